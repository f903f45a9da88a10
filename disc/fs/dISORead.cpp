#include "disc/fs/dISORead.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "disc/scsi/dScsiAll.h"
#include "foundation/kOptions.h"
#include "foundation/kSysUtil.h"

namespace vt {

namespace {

constexpr size_t kSector = 2048;
constexpr int32_t kForm2Raw = 2328;   // sub-header copy, user data, EDC
constexpr int32_t kForm2User = 2324;  // user data of a Mode 2 Form 2 sector
// The smallest directory record: 33 bytes and a one-byte identifier (ECMA-119 9.1).
constexpr size_t kMinDirRecord = 34;
// File flags (ECMA-119 9.1.6): an associated file, a record format and
// protection make a record no entry of its own; the two reserved bits set
// are damage.
constexpr uint8_t kNotAnEntryFlags = 0x1C;
constexpr uint8_t kReservedFlags = 0x60;

// FNV-1a of an identifier's bytes, never 0: the records of one file's
// pieces carry the same identifier.
uint32_t IdentifierHash(ByteSpan id) {
  uint32_t h = 2166136261u;
  for (uint8_t b : id) h = (h ^ b) * 16777619u;
  return h ? h : 1;
}

// An identifier field: primary text up to the first zero (at most 128 bytes),
// Joliet text as UCS-2 big-endian up to the first zero character.
std::string DescriptorText(ByteSpan d, size_t pos, size_t length, bool joliet) {
  const ByteSpan field = d.subspan(pos, std::min(length, d.size() - std::min(pos, d.size())));
  if (!joliet) {
    size_t n = 0;
    while (n < field.size() && n < 128 && field[n]) ++n;
    return DecodeIsoName8(field.first(n));
  }
  size_t n = 0;
  while (n + 1 < field.size() && n / 2 < 128 && (field[n] || field[n + 1])) n += 2;
  return DecodeUcs2BE(field.first(n));
}

template <size_t N>
void AssignText(TShortString<N>& s, ByteSpan d, size_t pos, size_t length, bool joliet) {
  s.Assign(Utf8CutChars(DescriptorText(d, pos, length, joliet), N));
}

int DigitsValue(ByteSpan d, size_t pos, size_t count) {
  int v = 0;
  for (size_t i = 0; i < count; ++i) {
    if (!InBounds(d.size(), pos + i, 1) || d[pos + i] < '0' || d[pos + i] > '9') return 0;
    v = v * 10 + (d[pos + i] - '0');
  }
  return v;
}

std::string TrimLabel(std::string s) {
  auto blank = [](unsigned char c) { return c <= ' ' || c == 0x7F; };
  size_t a = 0, b = s.size();
  while (a < b && blank(s[a])) ++a;
  while (b > a && blank(s[b - 1])) --b;
  return s.substr(a, b - a);
}

}  // namespace

TRecordingDate VolumeDateFromDigits(ByteSpan d) {
  TRecordingDate r{};
  if (d.size() < 14) return r;
  r.year = uint8_t((DigitsValue(d, 0, 4) - 1900) & 0xFF);
  r.month = uint8_t(DigitsValue(d, 4, 2));
  r.day = uint8_t(DigitsValue(d, 6, 2));
  r.hour = uint8_t(DigitsValue(d, 8, 2));
  r.minute = uint8_t(DigitsValue(d, 10, 2));
  r.second = uint8_t(DigitsValue(d, 12, 2));
  return r;
}

void ReadVolumeInfo(ByteSpan d, bool joliet, TIsoVolumeInfo& v) {
  ClearVolumeInfo(v);
  AssignText(v.VolumeId, d, 40, 32, joliet);
  AssignText(v.SystemId, d, 8, 32, joliet);
  v.VolumeSpaceSize = int32_t(ReadLE32(d, 80));
  v.VolumeSetSize = int32_t(ReadLE16(d, 120));
  v.VolumeSequence = int32_t(ReadLE16(d, 124));
  v.LogicalBlockSize = int32_t(ReadLE16(d, 128));
  v.PathTableSize = int32_t(ReadLE32(d, 132));
  v.LPathTable = int32_t(ReadLE32(d, 140));
  v.LPathTableOptional = int32_t(ReadLE32(d, 144));
  v.MPathTable = int32_t(ReadBE32(d, 148));
  v.MPathTableOptional = int32_t(ReadBE32(d, 152));
  v.RootExtent = int32_t(ReadLE32(d, 158));
  AssignText(v.VolumeSetId, d, 190, 128, joliet);
  AssignText(v.PublisherId, d, 318, 128, joliet);
  AssignText(v.PreparerId, d, 446, 128, joliet);
  AssignText(v.ApplicationId, d, 574, 128, joliet);
  AssignText(v.CopyrightFileId, d, 702, 37, joliet);
  AssignText(v.AbstractFileId, d, 739, 37, joliet);
  AssignText(v.BibliographicFileId, d, 776, 37, joliet);
  v.CreationDate = VolumeDateFromDigits(d.subspan(std::min<size_t>(813, d.size())));
  v.ModificationDate = VolumeDateFromDigits(d.subspan(std::min<size_t>(830, d.size())));
  v.ExpirationDate = VolumeDateFromDigits(d.subspan(std::min<size_t>(847, d.size())));
  v.EffectiveDate = VolumeDateFromDigits(d.subspan(std::min<size_t>(864, d.size())));
  v.VolumeSpaceSizeBE = int32_t(ReadBE32(d, 84));
  v.VolumeSetSizeBE = int32_t(ReadBE16(d, 122));
  v.VolumeSequenceBE = int32_t(ReadBE16(d, 126));
  v.LogicalBlockSizeBE = int32_t(ReadBE16(d, 130));
  v.PathTableSizeBE = int32_t(ReadBE32(d, 136));
  v.RootExtentBE = int32_t(ReadBE32(d, 162));
  v.DescriptorType = joliet ? 2 : 1;
}

bool IsValidVolumeDescriptor(ByteSpan d) {
  if (d.size() < kSector || std::memcmp(&d[1], "CD001", 5) != 0) return false;
  const uint8_t type = d[0];
  if (type == 255) return true;
  if (type != 1 && type != 2) return false;
  const uint32_t ptLE = ReadLE32(d, 132), ptBE = ReadBE32(d, 136), mTable = ReadBE32(d, 148);
  const uint32_t rootLE = ReadLE32(d, 158), rootBE = ReadBE32(d, 162);
  const uint32_t lenLE = ReadLE32(d, 166), lenBE = ReadBE32(d, 170);
  if (ptBE == 0 && mTable == 0 && rootBE == 0 && lenBE == 0) return true;
  if ((ptLE || ptBE || mTable) && ptLE != ptBE) return false;
  if ((rootBE || lenBE) && (rootLE != rootBE || lenLE != lenBE)) return false;
  return true;
}

bool IsValidIsoDirRecord(ByteSpan d, size_t offset) {
  if (!InBounds(d.size(), offset, 18)) return false;
  const uint32_t extent = ReadLE32(d, offset + 2);
  return extent != 0 && extent == ReadBE32(d, offset + 6) && ReadLE32(d, offset + 10) == ReadBE32(d, offset + 14);
}

bool IsEmptyIsoFileRecord(ByteSpan d, size_t offset) {
  if (!InBounds(d.size(), offset, 26)) return false;
  return ReadLE32(d, offset + 2) == 0 && ReadBE32(d, offset + 6) == 0 && ReadLE32(d, offset + 10) == 0 &&
         ReadBE32(d, offset + 14) == 0 && !(d[offset + 25] & 0x02);
}

bool IsJolietEscape(ByteSpan d) {
  return d.size() > 90 && d[88] == 0x25 && d[89] == 0x2F && (d[90] == 0x40 || d[90] == 0x43 || d[90] == 0x45);
}

bool IsEnhancedDescriptor(ByteSpan d) { return d.size() > 881 && d[0] == 2 && d[6] == 2 && d[881] == 2; }

bool IsoDateToFileTime(const TRecordingDate& date, uint64_t& fileTime) {
  const auto t = LocalTimeToFileTime(1900 + date.year, date.month, date.day, date.hour, date.minute, date.second);
  if (t) fileTime = *t;
  return t.has_value();
}

bool IsoDateToFileTimeOrNow(const TRecordingDate& date, uint64_t& fileTime) {
  if (IsoDateToFileTime(date, fileTime)) return true;
  fileTime = CurrentFileTime();
  return true;
}

// --- The reader ----------------------------------------------------------------

TISOReader::TISOReader(int32_t startSector, uint8_t readMode, bool useDriveCapabilities)
    : TFSReader(startSector, readMode, useDriveCapabilities) {
  ReadSectorsZeroesFirst = true;
  ClearVolumeInfo(Primary);
  ClearVolumeInfo(Joliet);
  Init();
}

TISOReader::~TISOReader() = default;

void TISOReader::Init() {
  ExtentMap.clear();
  ResetFileState();
}

void TISOReader::ResetFileState() {
  CurrentExtents = nullptr;
  ExtentIndex = -1;
  ExtentLeft = 0;
  KindProbed = false;
  SectorKind = ReadMode == rmReadCdMode2Form1 ? skMode2Form1 : skMode1;
}

TDriveResult TISOReader::ReadSectors(TDriveContext& ctx, int32_t sector, int32_t count) {
  if (!ctx.buffer) return dr::kCannotServe;
  const int64_t bytes = int64_t(count) * (SectorKind == skMode2Form2 ? kForm2Raw : int32_t(kSector));
  if (count <= 0 || bytes > int64_t(ReadLimit(ctx))) {
    ctx.Zero(kTransferSize);
    return dr::kCannotServe;
  }
  // The buffer ends up as if zeroed before the read: what lies past the
  // request is zeroed now (unless the caller never looks there), what the
  // drive did not deliver of it afterwards. Zeroing the part the drive
  // overwrites anyway cost as much as a copy of every byte read.
  if (ctx.zeroPastRequest && bytes < int64_t(kTransferSize))
    std::memset(ctx.buffer + bytes, 0, size_t(kTransferSize - bytes));
  TReadCdFields user;
  // A Form 2 sector's user data field is 2324 bytes (MMC READ CD); with its
  // 4 EDC bytes every sector takes a fixed 2328, so the data of sector i
  // always starts at i * 2328.
  user.edcEcc = SectorKind == skMode2Form2;
  TDriveResult r = dr::kIllegalRequest;
  if (!ReadCdUnknown(ctx))
    r = WholeRead(ctx, ReadCd(ctx, uint32_t(sector), uint32_t(count), SectorKind, 0, user, uint32_t(bytes)),
                  uint32_t(bytes));
  if (!ReadOk(ctx, r)) {
    // The plain read of the same sectors. The buffer is not cleared before
    // it (a drive that refuses READ CD would have 64 KB cleared before every
    // read): what it does not deliver, and what the failed READ CD may have
    // left there, is cleared after it.
    if (ctx.drive) ctx.drive->transferred = 0;
    r = TFSReader::ReadSectors(ctx, sector, count);
    if (!ReadOk(ctx, r)) {
      ctx.Zero(uint32_t(std::max<int64_t>(bytes, kTransferSize)));
      return r;
    }
  }
  // Past what the drive moved nothing was read: cleared, and the read fails
  // (WholeRead) rather than deliver zeros as the sectors' bytes.
  const uint32_t moved = ctx.drive ? std::min<uint32_t>(ctx.drive->transferred, uint32_t(bytes)) : 0;
  std::memset(ctx.buffer + moved, 0, size_t(bytes - moved));
  return WholeRead(ctx, r, uint32_t(bytes));
}

bool TISOReader::Mount(TDriveContext& ctx, int32_t sector, bool quickRead, bool salvage) {
  ClearVolumeInfo(Primary);
  ClearVolumeInfo(Joliet);
  TerminatorSeen = false;
  EnhancedRoot = 0;
  JolietLost = false;
  JolietLostAt = -1;
  if (!ctx.buffer) return false;
  const TRequestOnly copiedOut(ctx);
  uint8_t copy[kSector];
  int32_t unread = -1, damaged = -1;
  for (int32_t s = sector; s <= Partition->StartSector + 31; ++s) {
    std::memset(copy, 0, sizeof copy);
    if (!ReadOk(ctx, ReadSector(ctx, s, quickRead, salvage))) {
      if (unread < 0) unread = s;
      continue;
    }
    std::memcpy(copy, ctx.buffer, sizeof copy);
    const ByteSpan d(copy, sizeof copy);
    if (IsValidVolumeDescriptor(d)) {
      if (d[0] == 1) ReadVolumeInfo(d, false, Primary);
      if (d[0] == 2 && IsJolietEscape(d)) ReadVolumeInfo(d, true, Joliet);
      if (d[0] == 2 && IsEnhancedDescriptor(d)) EnhancedRoot = int32_t(ReadLE32(d, 158));
      if (d[0] == 255) TerminatorSeen = true;
    } else if (d[0] == 2 && IsJolietEscape(d) && damaged < 0) {
      damaged = s;
    }
    if (d[0] == 255) break;
  }
  // A set whose descriptors all read and passed holds no Joliet names to lose.
  if (Joliet.DescriptorType != 2 && (unread >= 0 || damaged >= 0)) {
    JolietLost = true;
    JolietLostAt = damaged >= 0 ? damaged : unread;
  }
  return Primary.DescriptorType == 1 || Joliet.DescriptorType == 2;
}

int32_t TISOReader::GetVolumeSize() {
  return Primary.DescriptorType == 1 ? Primary.VolumeSpaceSize : Joliet.VolumeSpaceSize;
}

int32_t TISOReader::VolumeEndSector() {
  const int64_t size = std::max(GetVolumeSize(), 0);
  if (size == 0) return 0;
  // Extents are absolute; a volume space size that ends before the start of
  // its own track was counted from that track.
  const int64_t end = size > Partition->StartSector ? size : int64_t(Partition->StartSector) + size;
  return int32_t(std::min<int64_t>(end, INT32_MAX));
}

int64_t TISOReader::DataEndSector() { return ReadableEnd(VolumeEndSector()); }

std::string TISOReader::GetVolumeLabel() { return TrimLabel(Preferred().VolumeId.Str()); }

int64_t TISOReader::GetVolumeBytes() {
  const TIsoVolumeInfo& v = Preferred();
  return int64_t(v.VolumeSpaceSize) * v.LogicalBlockSize;
}

bool TISOReader::GetCreationTime(uint64_t& fileTime) {
  return IsoDateToFileTimeOrNow(Preferred().ModificationDate, fileTime);
}

uint32_t TISOReader::GetRootDirectory(uint8_t kind) {
  const bool primary = Primary.DescriptorType == 1, joliet = Joliet.DescriptorType == 2;
  if (kind == 0) {
    if (joliet && GetNameSetMode() == 3) return uint32_t(Joliet.RootExtent) << 8 | efJoliet;
    return primary ? uint32_t(Primary.RootExtent) << 8 : 0;
  }
  if (kind == 1) return primary && joliet ? uint32_t(Primary.RootExtent) << 8 : 0;
  return 0;
}

template <typename ReadFn>
uint8_t TISOReader::WalkDirectory(TDriveContext& ctx, uint32_t dirRef, bool skipUnreadable, ReadFn&& readSector) {
  CloseDirectory();
  if (!ctx.buffer) return otFailed;
  const bool joliet = dirRef & efJoliet;
  const TIsoNames names = joliet ? TIsoNames::Joliet : PrimaryNames();
  const int32_t first = int32_t(dirRef >> 8);
  int64_t sectors = 1;
  int records = 0;
  bool partial = false;
  const TRequestOnly copiedOut(ctx);
  uint8_t d[kSector];
  for (int64_t i = 0; i < sectors; ++i) {
    const TDriveResult r = readSector(first + int32_t(i));
    std::memset(d, 0, sizeof d);
    const bool ok = ReadOk(ctx, r);
    if (ok) std::memcpy(d, ctx.buffer, sizeof d);
    if (!ok || !IsValidIsoDirRecord(ByteSpan(d, sizeof d), 0)) {
      if (i > 0 && skipUnreadable && r != dr::kStop) {
        partial = true;
        continue;
      }
      CloseDirectory();
      return otFailed;
    }
    if (i == 0) {
      sectors = (int64_t(ReadLE32(ByteSpan(d, sizeof d), 10)) + int64_t(kSector) - 1) / int64_t(kSector);
      // The length comes from the disc: a damaged record must not make the
      // walk run past the volume or the window of the partition.
      int64_t end = VolumeEndSector();
      if (Partition->Length > 0)
        end = end ? std::min<int64_t>(end, int64_t(Partition->StartSector) + Partition->Length)
                  : int64_t(Partition->StartSector) + Partition->Length;
      if (end > 0) sectors = std::min<int64_t>(sectors, std::max<int64_t>(end - first, 1));
      // Room for as many records as the directory can hold (34 bytes at
      // least each, a name at most twice its bytes once decoded), taken
      // once: growing a huge folder's lists step by step touched every page
      // of them several times. What is not used stays untouched. The bound
      // keeps a damaged length from asking for gigabytes.
      constexpr int64_t kMostReserved = int64_t(64) << 20;
      const int64_t bytes = std::min(sectors, kMostReserved / int64_t(kSector)) * int64_t(kSector);
      Entries.reserve(size_t(bytes / kMinDirRecord));
      NameStore.reserve(size_t(bytes * 2));
    }
    for (size_t pos = 0; pos + kMinDirRecord <= kSector;) {
      const size_t length = d[pos];
      if (length == 0) break;
      const size_t at = pos;
      // A length shorter than a record or crossing the sector's end is
      // damaged, and the records after it in the sector are lost with it.
      if (length < kMinDirRecord || pos + length > kSector) {
        if (++records > 2) Entries.push_back(TNode{0, 0, 0, {}, 0, 0, 0, true, 0, 0});
        break;
      }
      pos += length;
      if (++records <= 2) continue;  // the directory itself and its parent
      const ByteSpan span(d, sizeof d);
      const uint8_t flags = d[at + 25];
      const size_t idLength = d[at + 32];
      const bool parsed = 33 + idLength <= length;
      const bool sound = parsed && (IsValidIsoDirRecord(span, at) || IsEmptyIsoFileRecord(span, at)) &&
                         !(flags & kReservedFlags);
      // Associated files and the records of record formats and protection
      // are no entries of their own (ECMA-119 9.1.6).
      if (sound && (flags & kNotAnEntryFlags)) continue;
      TNode node{};
      node.ExtentWord = ReadLE32(span, at + 2) << 8 | (joliet ? uint32_t(efJoliet) : 0u);
      node.Size = ReadLE32(span, at + 10);
      node.ExtentBE = ReadBE32(span, at + 6);
      node.SizeBE = ReadBE32(span, at + 14);
      node.Flags = flags;
      node.Damaged = !sound;
      std::memcpy(&node.Date, &d[at + 18], sizeof node.Date);
      node.NameAt = uint32_t(NameStore.size());
      if (parsed) {
        const ByteSpan id = span.subspan(at + 33, idLength);
        node.IdHash = IdentifierHash(id);
        bool cut = false;
        const std::string name = IsoIdentifierName(id, names, flags & 0x02, &cut);
        node.NameCut = cut;
        std::string_view bare = name;
        // In an ECMA-119 file identifier the full stop separates name and
        // extension (7.5.1): with no extension it is no part of the name.
        if (names == TIsoNames::Iso9660 && !(flags & 0x02) && bare.size() > 1 && bare.back() == '.')
          bare.remove_suffix(1);
        node.NameBytes = uint32_t(bare.size());
        NameStore += bare;
      }
      Entries.push_back(node);
    }
  }
  std::vector<TSkippedRecord> skipped;
  for (const TNode& n : Entries)
    if (n.Damaged)
      skipped.push_back({n.ExtentWord >> 8, n.ExtentBE, n.Size, n.SizeBE, n.Flags, n.Date, std::string(NodeName(n))});
  if (skipped.empty())
    SkippedByDirectory.erase(ExtentPlace(dirRef));
  else
    SkippedByDirectory[ExtentPlace(dirRef)] = std::move(skipped);
  Cursor = 0;
  return partial ? otPartial : otComplete;
}

uint8_t TISOReader::OpenDirectory(TDriveContext& ctx, uint32_t dirRef, bool quickRead, bool salvage) {
  const uint8_t r =
      WalkDirectory(ctx, dirRef, false, [&](int32_t s) { return ReadSector(ctx, s, quickRead, salvage); });
  return r == otComplete ? odRead : odFailed;
}

uint8_t TISOReader::OpenDirectoryTolerant(TDriveContext& ctx, uint32_t dirRef, uint8_t retries,
                                          uint8_t recoverRetries, uint8_t stepBackRetries, bool skipUnreadable,
                                          bool salvage) {
  return WalkDirectory(ctx, dirRef, skipUnreadable, [&](int32_t s) {
    return ReadSectorTuned(ctx, s, retries, recoverRetries, stepBackRetries, salvage);
  });
}

bool TISOReader::SamePiece(const TNode& n, const TNode& head) const {
  // A sound folder's record is no piece; a damaged record's flags may lie.
  if (!n.Damaged && (n.Flags & 0x02)) return false;
  return n.IdHash != 0 && n.IdHash == head.IdHash && NodeName(n) == NodeName(head);
}

bool TISOReader::NextEntry(TDirRecord& entry) {
  while (Cursor < Entries.size()) {
    const size_t first = Cursor;
    const TNode& head = Entries[first];
    if (!head.Damaged && (head.Flags & 0x02)) {
      ClearRecord(entry);
      entry.Extent = head.ExtentWord;
      entry.Date = head.Date;
      entry.Name.Assign(NodeName(head));
      entry.NameCut = head.NameCut;
      entry.Size = head.Size;
      entry.Attributes = uint16_t((head.Flags & 0x01 ? daHidden : 0) | daFolder);
      ++Cursor;
      return true;
    }
    // The records of a file recorded in several pieces follow each other and
    // carry its identifier (ECMA-119 9.1.6); so does a damaged record among them.
    size_t last = first;
    while (last + 1 < Entries.size() && SamePiece(Entries[last + 1], head)) ++last;
    Cursor = last + 1;
    // A sound file record before these that says more of its file follow,
    // though these carry another identifier: the run was cut by a damaged
    // identifier, and these may be the end of that file.
    const bool headLost = first > 0 && !Entries[first - 1].Damaged && (Entries[first - 1].Flags & 0x82) == 0x80;
    bool sound = false;
    for (size_t k = first; k <= last; ++k) sound = sound || !Entries[k].Damaged;
    // A damaged record that no sound one joins is no entry: it was counted
    // as skipped.
    if (!sound) continue;
    if (last == first && !(head.Flags & 0x80) && !headLost) {
      ClearRecord(entry);
      entry.Extent = head.ExtentWord;
      entry.Date = head.Date;
      entry.Name.Assign(NodeName(head));
      entry.NameCut = head.NameCut;
      entry.Size = head.Size;
      entry.Attributes = uint16_t(head.Flags & 0x01 ? daHidden : 0);
      return true;
    }
    ListPieces(first, last, headLost, entry);
    return true;
  }
  return false;
}

void TISOReader::ListPieces(size_t first, size_t last, bool headLost, TDirRecord& entry) {
  TFilePieces pieces;
  pieces.joliet = (Entries[first].ExtentWord & efJoliet) != 0;
  if (headLost) pieces.extents.push_back({0, 0, true});
  const TNode* named = nullptr;
  for (size_t k = first; k <= last; ++k) {
    const TNode& n = Entries[k];
    // A damaged record's place is not trusted; the size it claims (its
    // little-endian half) keeps the pieces after it at their places.
    pieces.extents.push_back({n.ExtentWord >> 8, n.Size, n.Damaged});
    if (!n.Damaged && !named) named = &n;
    // Every piece but the last says that another follows.
    if (k < last && !(n.Flags & 0x80)) pieces.flagsBroken = true;
  }
  // The last record says more follow, but none does: the records of the
  // file's end are lost, their size unknown.
  if (Entries[last].Flags & 0x80) pieces.extents.push_back({0, 0, true});
  ClearRecord(entry);
  entry.Extent = named->ExtentWord;
  entry.Date = named->Date;
  entry.Name.Assign(NodeName(*named));
  entry.NameCut = named->NameCut;
  entry.Attributes = uint16_t(named->Flags & 0x01 ? daHidden : 0);
  entry.Size = pieces.Size();
  NotePieces(named->ExtentWord >> 8, std::move(pieces));
}

bool TISOReader::TFilePieces::Damaged() const {
  return flagsBroken || std::any_of(extents.begin(), extents.end(), [](const TExtent& e) { return e.missing; });
}

int64_t TISOReader::TFilePieces::Size() const {
  int64_t size = 0;
  for (const TExtent& e : extents) size += e.length;
  return size;
}

namespace {

// A piece of unknown size that no record places: the file's first pieces
// before a cut run, or its last ones after it.
bool Unknown(const TISOReader::TExtent& e) { return e.missing && e.length == 0; }

// The pieces of `a`, one tree's records of a file, lined up with `b`, the
// other tree's records of the same file, each piece `a` lacks taken from
// `b`: as many pieces, or `a` short of an unknown start or end that `b`'s
// first or last pieces fill; at least one piece placed alike by both and
// none placed otherwise. Nothing when they are not one file's, or `b` has
// pieces of unknown size too.
std::optional<std::vector<TISOReader::TExtent>> LinedUp(const TISOReader::TFilePieces& a,
                                                        const TISOReader::TFilePieces& b) {
  using TExtent = TISOReader::TExtent;
  if (a.joliet == b.joliet || a.extents.empty() || std::any_of(b.extents.begin(), b.extents.end(), Unknown))
    return std::nullopt;
  const bool head = Unknown(a.extents.front()), tail = a.extents.size() > 1 && Unknown(a.extents.back());
  if (head && tail) return std::nullopt;  // placed nowhere for sure
  const std::vector<TExtent> known(a.extents.begin() + (head ? 1 : 0), a.extents.end() - (tail ? 1 : 0));
  const size_t m = b.extents.size(), k = known.size();
  if (k == 0 || (head || tail ? m <= k : m != k)) return std::nullopt;
  const size_t offset = head ? m - k : 0;
  std::vector<TExtent> lined = b.extents;
  bool shared = false;
  for (size_t i = 0; i < k; ++i) {
    const TExtent &x = known[i], &y = b.extents[offset + i];
    if (x.missing || y.missing) {
      if (y.missing) lined[offset + i] = x;
      continue;
    }
    if (x.start != y.start || x.length != y.length) return std::nullopt;
    shared = true;
  }
  if (!shared) return std::nullopt;
  return lined;
}

// Two trees' records of one file (LinedUp either way).
bool SameFile(const TISOReader::TFilePieces& a, const TISOReader::TFilePieces& b) {
  return LinedUp(a, b) || LinedUp(b, a);
}

// Places a's missing pieces from b.
void TakePieces(TISOReader::TFilePieces& a, const TISOReader::TFilePieces& b) {
  if (auto lined = LinedUp(a, b)) {
    const auto missing = [](const std::vector<TISOReader::TExtent>& v) {
      return std::count_if(v.begin(), v.end(), [](const TISOReader::TExtent& e) { return e.missing; });
    };
    if (missing(*lined) < missing(a.extents)) a.mended = true;
    a.extents = std::move(*lined);
  }
  // One tree's records chain the pieces that the other's flags break.
  if (a.flagsBroken && !b.flagsBroken && !a.Damaged()) a.mended = true;
  if (!b.flagsBroken) a.flagsBroken = false;
}

}  // namespace

void TISOReader::NotePieces(uint32_t key, TFilePieces pieces) {
  // Only a damaged file, or one the other tree's records have left damaged,
  // is mended; the search over every file kept costs only then.
  if (pieces.Damaged() || damagedFiles_ > 0) {
    for (auto& [otherKey, other] : ExtentMap) {
      if (otherKey == key || !SameFile(pieces, other)) continue;
      const bool wasDamaged = other.Damaged();
      TakePieces(pieces, other);
      TakePieces(other, pieces);
      if (wasDamaged && !other.Damaged()) --damagedFiles_;
    }
  }
  // The same tree's records of a file read again replace what they gave.
  auto [it, added] = ExtentMap.try_emplace(key);
  if (!added && it->second.Damaged()) --damagedFiles_;
  if (!added && it->second.joliet != pieces.joliet && SameFile(pieces, it->second)) {
    // Both trees' records of the file are kept under its first sector, as
    // one: whichever tree is listed, the pieces either placed are read, and
    // what one placed for the other stays said.
    TakePieces(pieces, it->second);
    TakePieces(it->second, pieces);
    pieces.mended = pieces.mended || it->second.mended;
  }
  if (pieces.Damaged()) ++damagedFiles_;
  it->second = std::move(pieces);
}

TPiecesState TISOReader::PiecesOf(uint32_t sector) {
  TPiecesState state;
  const auto it = ExtentMap.find(sector);
  if (it == ExtentMap.end()) return state;
  state.inPieces = true;
  state.damaged = it->second.Damaged();
  state.mended = it->second.mended;
  state.size = it->second.Size();
  return state;
}

std::vector<TSkippedRecord> TISOReader::SkippedRecords(uint32_t dirRef) {
  const auto it = SkippedByDirectory.find(ExtentPlace(dirRef));
  return it == SkippedByDirectory.end() ? std::vector<TSkippedRecord>() : it->second;
}

bool TISOReader::FileLacksTail() {
  return CurrentExtents && std::any_of(CurrentExtents->begin(), CurrentExtents->end(), Unknown);
}

void TISOReader::CloseDirectory() {
  // The room of a huge folder is given back; that of a usual one kept for the next.
  constexpr size_t kKeptEntries = 4096;
  if (Entries.capacity() > kKeptEntries) {
    std::vector<TNode>().swap(Entries);
    std::string().swap(NameStore);
  }
  Entries.clear();
  NameStore.clear();
  Cursor = 0;
}

// --- File data -----------------------------------------------------------------

bool TISOReader::InOwnTrack(int32_t sector) const {
  const int64_t start = Partition->StartSector;
  return Partition->Length > 0 && sector >= start && sector < start + Partition->Length;
}

bool TISOReader::ReadCdUnknown(const TDriveContext& ctx) {
  // A drive that does not know READ CD (virtio-scsi in QEMU) is not asked
  // again, not even for the answer it gave: the reads take READ(10) at once.
  return ctx.drive && ctx.drive->refusals.RefusesOpcode(0xBE);
}

void TISOReader::ProbeSectorKind(TDriveContext& ctx, int32_t sector) {
  if (KindProbed || !ctx.buffer) return;
  KindProbed = true;
  if (TrackIsMode1 && InOwnTrack(sector)) {
    SectorKind = skMode1;
    return;
  }
  // Without READ CD the file's sectors are read as the read mode says.
  if (ReadCdUnknown(ctx)) return;
  // Only the bytes the probes transfer are looked at; every data read that
  // follows defines the whole transfer buffer itself.
  ctx.Zero(8);
  TReadCdFields header;
  header.userData = false;
  header.header = true;
  const TDriveResult r = ReadCd(ctx, uint32_t(sector), 1, 0, 0, header, 4);
  const uint8_t mode = ctx.buffer[3];
  if (mode == 1) {
    SectorKind = skMode1;
    // Only a header the drive read without fault speaks for the track.
    TrackIsMode1 = TrackIsMode1 || (ReadOk(ctx, r) && ctx.drive && ctx.drive->transferred >= 4 && InOwnTrack(sector));
  } else if (mode == 2) {
    SectorKind = skMode2Form1;
    TReadCdFields sub;
    sub.userData = false;
    sub.subHeader = true;
    ctx.Zero(8);
    if (ReadOk(ctx, ReadCd(ctx, uint32_t(sector), 1, 0, 0, sub, 8)) &&
        std::memcmp(ctx.buffer, ctx.buffer + 4, 4) == 0 && (ctx.buffer[2] & 0x20))
      SectorKind = skMode2Form2;
  } else {
    KindProbed = false;
  }
}

int64_t TISOReader::AheadEnd(int32_t sector) {
  const int64_t volume = VolumeEndSector();
  if (!InOwnTrack(sector) || volume <= 0) return 0;
  int64_t end = std::min<int64_t>(int64_t(Partition->StartSector) + Partition->Length, volume);
  if (DiscEnd > 0) end = std::min(end, DiscEnd);
  return end;
}

template <typename OneSectorFn>
TDriveResult TISOReader::ChunkStep(TDriveContext& ctx, int32_t sector, int64_t remaining, bool tuned,
                                   int32_t& count, int32_t& bytes, OneSectorFn&& readOneSector) {
  const bool form2 = SectorKind == skMode2Form2;
  // 32 sectors fill the drive's transfer buffer; a caller that lends a
  // larger one (the copy) has as many read as one command may carry, in
  // whole pages. Form 2 sectors stay within the 64 KB they are compacted in.
  const int64_t cap = form2 ? 28 : std::max<int64_t>(32, int64_t(ReadLimit(ctx)) / 4096 * 4096 / int64_t(kSector));
  const int64_t wanted = (std::max<int64_t>(remaining, 0) + int64_t(kSector) - 1) / int64_t(kSector);
  const bool capped = wanted > cap;
  count = int32_t(capped ? cap : wanted);
  bytes = capped ? count * int32_t(kSector) : int32_t(remaining);
  if (form2) bytes = count * kForm2User;
  // Form 2 sectors are compacted in the transfer buffer: never kept.
  TChunkPlace place;
  place.sector = sector;
  place.count = count;
  place.full = int32_t(cap);
  place.end = AheadEnd(sector);
  place.kind = SectorKind;
  TDriveResult r = BringChunk(ctx, place, tuned || form2);
  if (!ReadOk(ctx, r) && r != dr::kStop) {
    count = 1;
    bytes = int32_t(std::min<int64_t>(std::max<int64_t>(remaining, 0), form2 ? kForm2User : int32_t(kSector)));
    r = readOneSector(sector);
  }
  if (ReadOk(ctx, r) && form2) {
    for (int32_t i = 0; i < count; ++i)
      std::memmove(ctx.buffer + size_t(i) * kForm2User, ctx.buffer + size_t(i) * kForm2Raw, kForm2User);
    std::memset(ctx.buffer + size_t(count) * kForm2User, 0, kTransferSize - size_t(count) * kForm2User);
  }
  return r;
}

int64_t TISOReader::ReadableBytes(int64_t sector, int64_t bytes) {
  const int64_t end = DataEndSector();
  if (end <= 0 || sector >= end) return bytes;
  return std::min(bytes, (end - sector) * int64_t(kSector));
}

bool TISOReader::PastEnd(int64_t sector, bool tuned, int64_t run, int64_t& remaining, int32_t& bytes) {
  const int64_t end = DataEndSector();
  if (end <= 0 || sector < end) return false;
  // A size that claims more than the disc holds: the rest of the run cannot
  // be read, and a rescue steps over it at once instead of chunk by chunk.
  bytes = 0;
  if (tuned) StepOverPastEnd(run, remaining);
  return true;
}

template <typename OneSectorFn>
TDriveResult TISOReader::ReadChunk(TDriveContext& ctx, int32_t& sector, int64_t& remaining, int32_t& bytes,
                                   bool tuned, OneSectorFn&& readOneSector) {
  if (!ctx.buffer) {
    bytes = 0;
    return dr::kCannotServe;
  }
  // A file of no bytes has nothing on the disc to find.
  if (remaining == 0) {
    bytes = 0;
    return dr::kOk;
  }
  ProbeSectorKind(ctx, sector);
  if (tuned) LastReadStatus = lrsNormal;
  const bool form2 = SectorKind == skMode2Form2;
  int32_t count = 0;
  TDriveResult r;
  const bool multi = !ExtentMap.empty() && ((CurrentExtents && ExtentIndex >= 0) || ExtentMap.count(uint32_t(sector)));
  if (multi) {
    if (!CurrentExtents || ExtentIndex < 0) {
      const auto found = ExtentMap.find(uint32_t(sector));
      if (found == ExtentMap.end()) {
        CurrentExtents = nullptr;
        bytes = 0;
        return dr::kCannotServe;
      }
      CurrentExtents = &found->second.extents;
      ExtentIndex = 0;
      ExtentLeft = 0;
    }
    // Pieces of unknown size are no bytes to step over: a rescue reads on
    // from the next piece placed, and the file is said not whole after it.
    while (tuned && ExtentLeft == 0 && size_t(ExtentIndex) < CurrentExtents->size() &&
           Unknown((*CurrentExtents)[size_t(ExtentIndex)]))
      ++ExtentIndex;
    if (size_t(ExtentIndex) >= CurrentExtents->size()) {
      if (!tuned) {
        bytes = 0;
        return dr::kCannotServe;
      }
      bytes = int32_t(std::min<int64_t>(kTransferSize, std::max<int64_t>(remaining, 0)));
      remaining -= bytes;
      ctx.Zero(kTransferSize);
      return dr::kCannotServe;
    }
    const TExtent& e = (*CurrentExtents)[size_t(ExtentIndex)];
    if (ExtentLeft == 0) ExtentLeft = e.length;
    if (e.missing) {
      // No sound record places this piece: its bytes cannot be read. A
      // rescue steps over them a transfer at a time, so that they are filled
      // or left out at their place in the file.
      bytes = 0;
      if (!tuned) return dr::kCannotServe;
      const int64_t n = std::min<int64_t>({int64_t(kTransferSize), ExtentLeft, std::max<int64_t>(remaining, 0)});
      bytes = int32_t(n);
      remaining -= n;
      ExtentLeft -= n;
      if (ExtentLeft <= 0 || n == 0) {
        ExtentLeft = 0;
        ++ExtentIndex;
      }
      ctx.Zero(uint32_t(n));
      LastReadStatus = lrsChunkFailed;
      return dr::kCannotServe;
    }
    const int64_t at = int64_t(e.start) + (int64_t(e.length) - ExtentLeft) / int64_t(kSector);
    if (PastEnd(at, tuned, ExtentLeft, remaining, bytes)) {
      if (tuned) {
        ExtentLeft = 0;
        ++ExtentIndex;
      }
      return dr::kCannotServe;
    }
    r = ChunkStep(ctx, int32_t(at), ReadableBytes(at, ExtentLeft), tuned, count, bytes, readOneSector);
    const bool keep = tuned ? r != dr::kStop : ReadOk(ctx, r);
    if (keep) {
      const int64_t amount = form2 ? int64_t(count) * int64_t(kSector) : bytes;
      remaining = std::max<int64_t>(remaining - amount, 0);
      ExtentLeft -= amount;
      if (ExtentLeft <= 0) {
        ExtentLeft = 0;
        ++ExtentIndex;
      }
    } else {
      bytes = 0;
    }
  } else {
    if (PastEnd(sector, tuned, remaining, remaining, bytes)) return dr::kCannotServe;
    r = ChunkStep(ctx, sector, ReadableBytes(sector, remaining), tuned, count, bytes, readOneSector);
    const bool keep = tuned ? r != dr::kStop : ReadOk(ctx, r);
    if (keep) {
      sector += count;
      remaining = std::max<int64_t>(remaining - (form2 ? int64_t(count) * int64_t(kSector) : bytes), 0);
    } else {
      bytes = 0;
    }
  }
  if (tuned && !ReadOk(ctx, r) && LastReadStatus == lrsNormal) LastReadStatus = lrsChunkFailed;
  return r;
}

TDriveResult TISOReader::ReadFileChunk(TDriveContext& ctx, int32_t& sector, int64_t& remaining, int32_t& bytes,
                                       bool quickRead) {
  return ReadChunk(ctx, sector, remaining, bytes, false,
                   [&](int32_t s) { return ReadSector(ctx, s, quickRead, false); });
}

TDriveResult TISOReader::ReadFileChunkTuned(TDriveContext& ctx, uint8_t retries, uint8_t recoverRetries,
                                            uint8_t stepBackRetries, bool salvage, int32_t& sector,
                                            int64_t& remaining, int32_t& bytes) {
  return ReadChunk(ctx, sector, remaining, bytes, true, [&](int32_t s) {
    return ReadSectorTuned(ctx, s, retries, recoverRetries, stepBackRetries, salvage);
  });
}

// --- The folder seam -----------------------------------------------------------

uint8_t TIsoFolderSource::OpenDirectory(uint32_t extentWord) {
  return reader_.OpenDirectory(ctx_, extentWord, quickRead_, false);
}

bool TIsoFolderSource::GetPathTableLocation(uint8_t kind, uint32_t& lTableRef, uint32_t& mTableRef,
                                            uint32_t& tableSize) {
  const TIsoVolumeInfo* v = kind == 2 && reader_.Primary.DescriptorType == 1   ? &reader_.Primary
                            : kind == 3 && reader_.Joliet.DescriptorType == 2 ? &reader_.Joliet
                                                                              : nullptr;
  if (!v) return false;
  const uint32_t flag = kind == 3 ? uint32_t(efJoliet) : 0u;
  lTableRef = uint32_t(v->LPathTable) << 8 | flag;
  mTableRef = uint32_t(v->MPathTable) << 8 | flag;
  tableSize = uint32_t(v->PathTableSize);
  return true;
}

TDriveResult TIsoFolderSource::ReadSectors(uint32_t sector, uint32_t count, uint8_t* buffer) {
  const TRequestOnly copiedOut(ctx_);
  for (uint32_t i = 0; i < count; ++i) {
    const TDriveResult r = reader_.ReadSector(ctx_, int32_t(sector + i), quickRead_, false);
    if (!ReadOk(ctx_, r)) return r;
    std::memcpy(buffer + size_t(i) * kSector, ctx_.buffer, kSector);
  }
  return dr::kOk;
}

}  // namespace vt
