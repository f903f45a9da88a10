/*
 * Reads a compound file and its summary property set from a TkIdentStream. The constructor runs
 * ReadHeader once, which loads in order the DIFAT, FAT, directory entries, mini FAT and the root's
 * mini-stream chain into members. FindRootStream and ReadStream only consult those members and
 * read sector data on demand. ReadSummaryInformation combines both to pull text properties out of
 * one stream.
 */
#include "ident/kOle2Storages.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "ident/IdentRead.h"
#include "ident/IdentStream.h"
#include "ident/kStrUtils.h"

namespace ident {

namespace {

constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kNoStream = 0xFFFFFFFF;
// Caps on directory size and FAT sector counts, which bound memory when header fields are damaged.
constexpr size_t kMaxEntries = 1 << 16;
constexpr size_t kMaxFatSectors = 1 << 16;

}  // namespace

// FindRootStream and Root index fEntries[0] without a check, so callers must test IsOpen first.
TOle2Storage::TOle2Storage(TkIdentStream& file) : fFile(file) { fOpen = ReadHeader(); }

bool TOle2Storage::ReadSector(uint32_t sector, uint8_t* out) const {
  // Sector n lies at (n + 1) × sector size because the header occupies the first sector-sized
  // slot. Sector 0 of a 512-byte file starts at 512.
  const int64_t offset = (int64_t(sector) + 1) * fSectorSize;
  return fFile.ReadAt(out, fSectorSize, offset);
}

// A chain of the allocation table `fat` from `start`, at most `limit` long;
// a loop or a sector outside the table ends it as damage.
bool TOle2Storage::ReadChain(const std::vector<uint32_t>& fat, uint32_t start, size_t limit,
                             std::vector<uint32_t>& chain) const {
  chain.clear();
  // Returns false when the limit is reached with more links to follow, but `chain` keeps the
  // entries gathered so far. ReadStream relies on that.
  std::vector<bool> seen(fat.size(), false);
  for (uint32_t s = start; s != kEndOfChain;) {
    if (s >= fat.size() || seen[s] || chain.size() >= limit) return false;
    seen[s] = true;
    chain.push_back(s);
    s = fat[s];
  }
  return true;
}

bool TOle2Storage::ReadHeader() {
  uint8_t h[512];
  static const uint8_t kSig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  if (!fFile.ReadAt(h, 512, 0) || std::memcmp(h, kSig, 8) != 0) return false;
  const int shift = LE16(h + 30), miniShift = LE16(h + 32);
  // Only 512- or 4096-byte sectors with 64-byte mini sectors are accepted.
  if ((shift != 9 && shift != 12) || miniShift != 6) return false;
  fSectorSize = 1u << shift;
  fMiniSectorSize = 1u << miniShift;
  fMiniCutoff = LE32(h + 56);
  const uint32_t fatSectors = LE32(h + 44), dirStart = LE32(h + 48), miniFatStart = LE32(h + 60);
  const uint32_t miniFatSectors = LE32(h + 64), difatStart = LE32(h + 68), difatSectors = LE32(h + 72);
  if (fatSectors > kMaxFatSectors || miniFatSectors > kMaxFatSectors || difatSectors > kMaxFatSectors) return false;
  // A coarse bound: a sector number at or above it would start past the end of the file.
  const uint64_t sectorsInFile = uint64_t(fFile.Size) / fSectorSize + 1;

  // The DIFAT: 109 entries in the header, then a chain of DIFAT sectors.
  std::vector<uint32_t> fatList;
  // The header's DIFAT array starts at 76; only as many entries as the header's FAT sector count
  // are taken.
  for (int i = 0; i < 109 && fatList.size() < fatSectors; ++i) fatList.push_back(LE32(h + 76 + i * 4));
  std::vector<uint8_t> sec(fSectorSize);
  std::set<uint32_t> seen;
  // Each DIFAT sector holds sector-size/4 − 1 FAT sector numbers; its last dword links to the next
  // DIFAT sector. That is 127 numbers for 512-byte sectors.
  const uint32_t perDifat = fSectorSize / 4 - 1;
  // Values from 0xFFFFFFFA up are markers, not sectors, and end the walk. The set rejects a sector
  // visited twice.
  for (uint32_t s = difatStart; fatList.size() < fatSectors && s < 0xFFFFFFFA;) {
    if (!seen.insert(s).second || !ReadSector(s, sec.data())) return false;
    for (uint32_t i = 0; i < perDifat && fatList.size() < fatSectors; ++i) fatList.push_back(LE32(&sec[i * 4]));
    s = LE32(&sec[perDifat * 4]);
  }
  for (uint32_t s : fatList) {
    if (s >= sectorsInFile || !ReadSector(s, sec.data())) return false;
    for (uint32_t i = 0; i < fSectorSize / 4; ++i) fFat.push_back(LE32(&sec[i * 4]));
  }

  std::vector<uint32_t> chain;
  // The limit turns kMaxEntries 128-byte entries into sectors: 4 entries per 512-byte sector gives
  // 16384 sectors.
  if (!ReadChain(fFat, dirStart, kMaxEntries / (fSectorSize / 128), chain)) return false;
  for (uint32_t s : chain) {
    if (!ReadSector(s, sec.data())) return false;
    for (uint32_t k = 0; k < fSectorSize / 128; ++k) {
      const uint8_t* e = &sec[k * 128];
      TOle2Entry entry;
      // The stored length is in bytes, including the terminator, capped at 64 bytes (32 UTF-16
      // units). The name is then cut at its first NUL.
      const size_t nameBytes = std::min<size_t>(LE16(e + 64), 64);
      std::string name = Utf16LeToUtf8(e, nameBytes / 2);
      entry.Name = name.substr(0, name.find('\0'));
      entry.Type = e[66];
      entry.Left = LE32(e + 68);
      entry.Right = LE32(e + 72);
      entry.Child = LE32(e + 76);
      std::memcpy(entry.Clsid.data(), e + 80, 16);
      entry.Start = LE32(e + 116);
      // With 512-byte sectors only the low 32 bits of the size are read.
      entry.Size = fSectorSize == 512 ? LE32(e + 120) : LE64(e + 120);
      fEntries.push_back(entry);
    }
  }
  if (fEntries.empty() || fEntries[0].Type != 5) return false;

  // A bad mini FAT is not fatal. fMiniFat stays empty or partial, and reads of small streams then
  // fail in ReadStream.
  if (ReadChain(fFat, miniFatStart, miniFatSectors, chain)) {
    for (uint32_t s : chain) {
      if (!ReadSector(s, sec.data())) break;
      for (uint32_t i = 0; i < fSectorSize / 4; ++i) fMiniFat.push_back(LE32(&sec[i * 4]));
    }
  }
  // The root entry's own chain in the regular FAT is the mini stream that holds every small
  // stream's data.
  if (!ReadChain(fFat, fEntries[0].Start, fFat.size(), fMiniStreamChain)) fMiniStreamChain.clear();
  return true;
}

int TOle2Storage::FindRootStream(const std::string& name) const {
  // The root's children form a red-black tree; a visited set stops a loop.
  std::vector<uint32_t> stack = {fEntries[0].Child};
  std::set<uint32_t> seen;
  while (!stack.empty()) {
    const uint32_t i = stack.back();
    stack.pop_back();
    if (i == kNoStream || i >= fEntries.size() || !seen.insert(i).second) continue;
    const TOle2Entry& e = fEntries[i];
    if (e.Type == 2 && SameTextAscii(e.Name, name)) return int(i);
    stack.push_back(e.Left);
    stack.push_back(e.Right);
  }
  return -1;
}

bool TOle2Storage::ReadStream(int entry, uint64_t offset, uint64_t count, std::vector<uint8_t>& out) const {
  out.clear();
  if (entry < 0 || size_t(entry) >= fEntries.size()) return false;
  const TOle2Entry& e = fEntries[size_t(entry)];
  // An offset at or past the end succeeds, with empty output, only when nothing was asked for.
  if (offset >= e.Size) return count == 0;
  count = std::min({count, e.Size - offset, kMaxStreamRead});
  // Streams smaller than the cutoff are stored in mini sectors through the mini FAT; larger ones
  // use full sectors through the FAT.
  const bool mini = e.Size < fMiniCutoff;
  const uint32_t unit = mini ? fMiniSectorSize : fSectorSize;
  std::vector<uint32_t> chain;
  // Sectors covering the end of the wanted range. Offset 100 and count 500 in 64-byte units need
  // ceil(600 / 64) = 10.
  const size_t needed = size_t((offset + count + unit - 1) / unit);
  // With the limit equal to `needed`, ReadChain reports false on a longer chain while filling
  // exactly `needed` entries. So only a chain that is short or damaged before that point is
  // rejected.
  if (!ReadChain(mini ? fMiniFat : fFat, e.Start, needed, chain) && chain.size() < needed) return false;
  if (chain.size() < needed) return false;
  std::vector<uint8_t> sec(fSectorSize);
  for (uint64_t pos = offset; pos < offset + count;) {
    const uint64_t index = pos / unit, within = pos % unit;
    const uint64_t n = std::min<uint64_t>(unit - within, offset + count - pos);
    const uint32_t s = chain[size_t(index)];
    int64_t fileOffset;
    if (mini) {
      // Mini sectors live in the root's stream, itself a chain of sectors.
      const uint64_t inMini = uint64_t(s) * fMiniSectorSize + within;
      const uint64_t big = inMini / fSectorSize;
      if (big >= fMiniStreamChain.size()) return false;
      fileOffset = (int64_t(fMiniStreamChain[size_t(big)]) + 1) * fSectorSize + int64_t(inMini % fSectorSize);
    } else {
      fileOffset = (int64_t(s) + 1) * fSectorSize + int64_t(within);
    }
    const size_t at = out.size();
    out.resize(at + n);
    if (!fFile.ReadAt(out.data() + at, int64_t(n), fileOffset)) return false;
    pos += n;
  }
  return true;
}

namespace {

// A text property of a property set section: VT_LPSTR in the set's code
// page, or VT_BSTR/VT_LPWSTR in UTF-16.
std::string PropertyText(const std::vector<uint8_t>& b, size_t at, int codePage) {
  // Layout: 2-byte type, 2 bytes padding, 4-byte count, then the data at +8.
  if (at + 8 > b.size()) return {};
  const uint16_t type = LE16(&b[at]);
  const uint32_t count = LE32(&b[at + 4]);
  const size_t start = at + 8;
  if (type == 30) {  // VT_LPSTR
    if (count > b.size() - start) return {};
    // Code page 1200 marks UTF-16, so the byte count is halved into units.
    if (codePage == 1200) {
      std::string s = Utf16LeToUtf8(b.data() + start, count / 2);
      return s.substr(0, s.find('\0'));
    }
    std::string s(reinterpret_cast<const char*>(b.data() + start), count);
    return LegacyToUtf8(s.substr(0, s.find('\0')));
  }
  if (type == 8 || type == 31) {  // VT_BSTR (bytes), VT_LPWSTR (characters)
    // VT_LPWSTR counts characters, doubled here into bytes; VT_BSTR already counts bytes.
    const uint64_t bytes = type == 31 ? uint64_t(count) * 2 : count;
    if (bytes > b.size() - start) return {};
    std::string s = Utf16LeToUtf8(b.data() + start, size_t(bytes / 2));
    return s.substr(0, s.find('\0'));
  }
  return {};
}

}  // namespace

bool ReadSummaryInformation(const TOle2Storage& storage, TOle2Summary& summary) {
  const int entry = storage.FindRootStream("\x05SummaryInformation");
  std::vector<uint8_t> b;
  // At most 1 MiB of the stream is read. 48 bytes covers the 28-byte header, the first section's
  // 16-byte format identifier, and its 4-byte offset.
  if (entry < 0 || !storage.ReadStream(entry, 0, 1 << 20, b) || b.size() < 48) return false;
  static const uint8_t kFmtid[16] = {0xE0, 0x85, 0x9F, 0xF2, 0xF9, 0x4F, 0x68, 0x10,
                                     0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9};
  if (std::memcmp(&b[28], kFmtid, 16) != 0) return false;
  const size_t section = LE32(&b[44]);
  if (section > b.size() || b.size() - section < 8) return false;
  const uint32_t count = LE32(&b[section + 4]);
  // Each property identifier and offset pair takes 8 bytes, and all of them must fit after the
  // section's 8-byte header.
  if (count > (b.size() - section - 8) / 8) return false;
  int codePage = 1252;
  size_t offsets[32] = {};
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t pid = LE32(&b[section + 8 + i * 8]), off = LE32(&b[section + 12 + i * 8]);
    // Offsets are relative to the section start. Ones past the read bytes are skipped, and a
    // repeated pid overwrites the earlier offset.
    if (off > b.size() - section) continue;
    if (pid < 32) offsets[pid] = section + off;
    // Property 1 holds the code page as VT_I2, its value at +4 after type and padding; 1252 is
    // assumed when it is absent.
    if (pid == 1 && section + off + 6 <= b.size()) codePage = LE16(&b[section + off + 4]);  // VT_I2
  }
  // A zero slot means the property was not listed, giving an empty string.
  const auto text = [&](int pid) { return offsets[pid] ? PropertyText(b, offsets[pid], codePage) : std::string(); };
  summary.Title = text(2);
  summary.Author = text(4);
  summary.Template = text(7);
  summary.AppName = text(18);
  return true;
}

}  // namespace ident
