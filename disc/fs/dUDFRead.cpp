#include "disc/fs/dUDFRead.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <set>

#include "disc/model/kCdRead.h"
#include "foundation/kUtf8.h"

namespace vt {

namespace {

constexpr int32_t kBlock = 2048;
constexpr int32_t kMaxPieceBlocks = 32;  // one 64 KB transfer

// Volume structure limits. A descriptor sequence is at least 16 sectors
// (ECMA-167 3/8.4.2) and rarely more; the limits only keep a damaged extent
// length or a looping chain from reading the disc without end.
constexpr uint32_t kMaxSequenceSectors = 1024;
constexpr int kMaxIntegrityDescriptors = 1024;
constexpr int32_t kFileSetSearchBlocks = 193;
// Allocation extent descriptors followed for one file entry, and extents kept.
constexpr int kMaxChainBlocks = 4096;
constexpr size_t kMaxExtents = size_t(1) << 20;
// Directory data read for one directory: 64 MB hold some million entries.
constexpr uint64_t kMaxDirectoryBytes = uint64_t(64) << 20;
// A directory reference keeps its sector in 24 bits.
constexpr int64_t kMaxReferencedSector = (int64_t(1) << 24) - 1;
// File identifier descriptors are searched in a window of three blocks.
constexpr size_t kFidWindow = 6144;
constexpr size_t kFidFixed = 38;  // ECMA-167 4/14.4 up to the implementation use

// Sectors of the VAT search window, and blocks of one VAT kept at most.
constexpr int32_t kVatSearch = 75;
constexpr size_t kMaxVatPieces = size_t(1) << 16;
constexpr char kVatIdText[] = "*UDF Virtual Alloc Tbl";
constexpr size_t kVatTrailer = 36;  // entity identifier and previous VAT location

// ECMA-167 3/10.1 primary volume descriptor, 3/10.5 partition descriptor,
// 3/10.6 logical volume descriptor, 3/10.10 integrity descriptor.
constexpr size_t kPvdRecordingTime = 376;
constexpr size_t kPdNumber = 22, kPdStart = 188, kPdLength = 192;
constexpr size_t kLvdCharset = 20, kLvdIdentifier = 84, kLvdBlockSize = 212, kLvdDomain = 216;
constexpr size_t kLvdMapTableLength = 264, kLvdMapCount = 268, kLvdImplementation = 272;
constexpr size_t kLvdIntegrity = 432, kLvdMaps = 440;
constexpr size_t kLvidTime = 16, kLvidType = 28, kLvidNext = 32, kLvidFreeSpace = 80;
constexpr size_t kFsdRootIcb = 400;
// ECMA-167 4/14.9 file entry and 4/14.17 extended file entry: the ICB tag
// and the information length at the same offsets, the rest by layout.
constexpr size_t kFeFileType = 27, kFeIcbFlags = 34, kFeInfoLength = 56;
constexpr TUdfEntryLayout kFileEntryLayout{84, 168, 172, 176};
constexpr TUdfEntryLayout kExtendedEntryLayout{92, 208, 212, 216};
// ECMA-167 4/14.5 allocation extent descriptor.
constexpr size_t kAedLengthAd = 20, kAedData = 24;

constexpr uint8_t kFileTypeVat150 = 0;
constexpr uint8_t kFileTypeVat200 = 248;

enum TFidCharacteristics : uint8_t { fcHidden = 0x01, fcDirectory = 0x02, fcDeleted = 0x04, fcParent = 0x08 };
enum TAdType : uint8_t { adShort = 0, adLong = 1, adExtended = 2, adEmbedded = 3 };
enum TExtentType : uint8_t { etRecorded = 0, etNextDescriptors = 3 };

// Where the embedded data or the allocation descriptors of an entry lie in
// its block: false when they do not fit it.
bool EntryData(ByteSpan e, size_t block, uint64_t& from, uint64_t& length) {
  const TUdfEntryLayout& l = UdfEntryLayout(e);
  from = uint64_t(l.data) + ReadLE32(e, l.lengthEa);
  length = ReadLE32(e, l.lengthAd);
  return from + length <= block;
}

// CRC-16 of ECMA-167 1/7.2.6 (polynomial 0x1021, most significant bit
// first), taken eight bytes at a step: table k gives the CRC of a byte
// followed by k zero bytes.
using TCrcTables = std::array<std::array<uint16_t, 256>, 8>;
const TCrcTables& CrcTables() {
  static const TCrcTables tables = [] {
    TCrcTables t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint16_t c = uint16_t(i << 8);
      for (int k = 0; k < 8; ++k) c = uint16_t(c & 0x8000 ? (c << 1) ^ 0x1021 : c << 1);
      t[0][i] = c;
    }
    for (size_t k = 1; k < t.size(); ++k)
      for (uint32_t i = 0; i < 256; ++i) t[k][i] = uint16_t(t[k - 1][i] << 8 ^ t[0][t[k - 1][i] >> 8]);
    return t;
  }();
  return tables;
}

uint16_t TagId(ByteSpan d) { return ReadLE16(d, 0); }

size_t AdSize(uint8_t adType) { return adType == adShort ? 8 : adType == adLong ? 16 : 20; }

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The length and location of one allocation descriptor (ECMA-167 4/14.14).
struct TAd {
  uint32_t length;  // bytes, the low 30 bits
  uint8_t type;     // the top two bits
  uint32_t lbn;
};
TAd ReadAd(ByteSpan d, size_t pos, uint8_t adType) {
  const uint32_t word = ReadLE32(d, pos);
  return {word & 0x3FFFFFFF, uint8_t(word >> 30), ReadLE32(d, pos + (adType == adExtended ? 12 : 4))};
}

}  // namespace

// --- Shared decoders -------------------------------------------------------------

uint16_t UdfCrc(ByteSpan data) {
  const TCrcTables& t = CrcTables();
  uint16_t crc = 0;
  const uint8_t* p = data.data();
  size_t n = data.size();
  for (; n >= 8; n -= 8, p += 8) {
    const uint16_t x = uint16_t(crc ^ (p[0] << 8 | p[1]));
    crc = uint16_t(t[7][x >> 8] ^ t[6][x & 0xFF] ^ t[5][p[2]] ^ t[4][p[3]] ^ t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^
                   t[0][p[7]]);
  }
  for (; n > 0; --n, ++p) crc = uint16_t(t[0][(crc >> 8 ^ *p) & 0xFF] ^ (crc << 8));
  return crc;
}

bool IsValidUdfTag(ByteSpan d) {
  if (d.size() < 16 || TagId(d) == 0) return false;
  uint8_t sum = 0;
  for (size_t i = 0; i < 16; ++i)
    if (i != 4) sum = uint8_t(sum + d[i]);
  if (sum != d[4]) return false;
  const size_t crcLength = ReadLE16(d, 10);
  if (!InBounds(d.size(), 16, crcLength)) return false;
  return UdfCrc(d.subspan(16, crcLength)) == ReadLE16(d, 8);
}

bool IsUdfFileEntryTag(uint16_t tagId) { return tagId == utFileEntry || tagId == utExtendedFileEntry; }

const TUdfEntryLayout& UdfEntryLayout(ByteSpan d) {
  return TagId(d) == utExtendedFileEntry ? kExtendedEntryLayout : kFileEntryLayout;
}

bool IsUdfAnchor(ByteSpan d) {
  return IsValidUdfTag(d) && (TagId(d) == utAnchor || TagId(d) == utAnchorAlternate);
}

std::string DecodeCs0(ByteSpan d) {
  std::string out;
  if (d.empty()) return out;
  if (d[0] == 8) {
    for (size_t i = 1; i < d.size() && d[i]; ++i) AppendUtf8(char32_t(d[i]), out);
  } else if (d[0] == 16) {
    size_t n = 1;
    while (n + 1 < d.size() && (d[n] || d[n + 1])) n += 2;
    out = DecodeUcs2BE(d.subspan(1, n - 1));
  }
  return out;
}

bool IsOstaCharspec(ByteSpan c) {
  static constexpr char kText[] = "OSTA Compressed Unicode";
  if (c.size() < 64 || c[0] != 0) return false;
  size_t n = 0;
  while (n < 63 && c[1 + n]) ++n;
  return n == sizeof kText - 1 && std::memcmp(&c[1], kText, n) == 0;
}

std::string EntityIdText(ByteSpan regid) {
  std::string text;
  for (size_t i = 1; i < 24 && i < regid.size() && regid[i]; ++i) text.push_back(char(regid[i]));
  return text;
}

TRecordingDate UdfTimeToRecordDate(ByteSpan s) {
  TRecordingDate r{};
  if (s.size() < 12) return r;
  // The low byte of the year less 108 is the year less 1900, modulo 256.
  r.year = uint8_t(s[2] - 108);
  r.month = s[4];
  r.day = s[5];
  r.hour = s[6];
  r.minute = s[7];
  r.second = s[8];
  r.offset = 0;
  return r;
}

bool UdfTimeToFileTime(ByteSpan s, uint64_t& fileTime) {
  static const uint8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (s.size() < 12) return false;
  const int year = ReadLE16(s, 2);
  const int month = s[4], day = s[5], hour = s[6], minute = s[7], second = s[8];
  if (year < 1601 || year > 9999 || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 ||
      second > 59)
    return false;
  if (day > kDays[month - 1] + (month == 2 && IsLeap(year) ? 1 : 0)) return false;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  // 1601-01-01 lies 11644473600 seconds before 1970-01-01.
  const int64_t since1601 = int64_t(t) + 11644473600LL;
  if (since1601 < 0) return false;
  fileTime = uint64_t(since1601) * 10000000ull;
  return true;
}

bool UdfTimeToFileTimeOrNow(ByteSpan s, uint64_t& fileTime) {
  if (UdfTimeToFileTime(s, fileTime)) return true;
  TFSReader now(0, 0, false);
  return now.TFSReader::GetCreationTime(fileTime);
}

std::string UdfRevisionText(uint16_t revision) {
  // Each byte written as two hexadecimal digits and read back as decimal.
  const auto decimal = [](uint8_t b) { return (b >> 4) > 9 || (b & 0x0F) > 9 ? -1 : (b >> 4) * 10 + (b & 0x0F); };
  const int major = decimal(uint8_t(revision >> 8)), minor = decimal(uint8_t(revision));
  if (major < 0 || minor < 0) return {};
  return std::to_string(major) + (minor > 9 ? "." : ".0") + std::to_string(minor);
}

// --- Mounting --------------------------------------------------------------------

TUDFReader::TUDFReader(int32_t startSector, uint8_t readMode, bool useDriveCapabilities)
    : TFSReader(startSector, readMode, useDriveCapabilities) {
  LogicalBlockSize = Partition->BlockSize;
}

TUDFReader::~TUDFReader() = default;

bool TUDFReader::Mount(TDriveContext& ctx, int32_t sector, bool quickRead, bool salvage) {
  PvdSector = LvdSector = PdSector = -1;
  AnchorSector = -1;
  HasVat = false;
  IsSparable = false;
  LogicalBlockSize = Partition->BlockSize;
  IntegrityClosed = false;
  FreeBlocks = 0;
  RootEntrySector = 0;
  std::memset(DomainId, 0, sizeof DomainId);
  std::memset(ImplementationId, 0, sizeof ImplementationId);
  std::memset(AnchorCopy, 0, sizeof AnchorCopy);
  std::memset(RecordingTime, 0, sizeof RecordingTime);
  Revision.clear();
  VolumeLabel.clear();
  Compressed = false;
  Sparing = TSparing{};
  if (!ctx.buffer) return false;

  // Only the anchor at the given place (ECMA-167 3/8.4.2.1: sector 256 of
  // the session) is tried.
  if (!ReadOk(ctx, ReadSector(ctx, sector, quickRead, salvage)) || !IsUdfAnchor(ByteSpan(ctx.buffer, kBlock)))
    return false;
  std::memcpy(AnchorCopy, ctx.buffer, sizeof AnchorCopy);
  AnchorSector = sector;
  const ByteSpan anchor(AnchorCopy, sizeof AnchorCopy);
  WalkSequence(ctx, ReadLE32(anchor, 20), ReadLE32(anchor, 16), quickRead, salvage);
  if (PdSector < 0 || LvdSector < 0)
    WalkSequence(ctx, ReadLE32(anchor, 28), ReadLE32(anchor, 24), quickRead, salvage);

  if (EntityIdText(ByteSpan(DomainId, sizeof DomainId)) == "*OSTA UDF Compliant")
    Revision = UdfRevisionText(ReadLE16(ByteSpan(DomainId, sizeof DomainId), 24));
  if (PdSector >= 0 && !HasVat) FindFileSet(ctx);
  if (PartitionLength == -1 && Partition->Length != 0) PartitionLength = Partition->Length;
  return PdSector >= 0 && LogicalBlockSize == Partition->BlockSize;
}

void TUDFReader::WalkSequence(TDriveContext& ctx, uint32_t location, uint32_t length, bool quickRead,
                              bool salvage) {
  const uint32_t sectors = std::min<uint32_t>(uint32_t((uint64_t(length) + kBlock - 1) / kBlock), kMaxSequenceSectors);
  uint8_t d[kBlock];
  for (uint32_t i = 0; i < sectors; ++i) {
    const int64_t s = int64_t(location) + i;
    if (s > INT32_MAX) break;
    if (!ReadOk(ctx, ReadSector(ctx, int32_t(s), quickRead, salvage))) continue;
    std::memcpy(d, ctx.buffer, sizeof d);
    const ByteSpan span(d, sizeof d);
    if (!IsValidUdfTag(span)) continue;
    switch (TagId(span)) {
      case utPrimaryVolume:
        if (PvdSector < 0) {
          PvdSector = int32_t(s);
          std::memcpy(RecordingTime, &d[kPvdRecordingTime], sizeof RecordingTime);
        }
        break;
      case utPartition:
        if (PdSector < 0) {
          PdSector = int32_t(s);
          PartitionStart = int32_t(ReadLE32(span, kPdStart));
          PartitionLength = int32_t(ReadLE32(span, kPdLength));
          PartitionNumber = ReadLE16(span, kPdNumber);
        }
        break;
      case utLogicalVolume:
        if (LvdSector < 0) {
          LvdSector = int32_t(s);
          ParseLogicalVolume(ctx, span, quickRead, salvage);
        }
        break;
      case utCompressedLogicalVolume:
        if (LvdSector < 0) {
          LvdSector = int32_t(s);
          Compressed = true;
          ParseLogicalVolume(ctx, span, quickRead, salvage);
        }
        break;
      case utTerminating:
        return;
      default:
        break;
    }
  }
}

void TUDFReader::ParseLogicalVolume(TDriveContext& ctx, ByteSpan d, bool quickRead, bool salvage) {
  VolumeLabel.clear();
  if (IsOstaCharspec(d.subspan(kLvdCharset, 64))) VolumeLabel = DecodeCs0(d.subspan(kLvdIdentifier, 128));
  LogicalBlockSize = int32_t(ReadLE32(d, kLvdBlockSize));
  std::memcpy(DomainId, &d[kLvdDomain], sizeof DomainId);
  std::memcpy(ImplementationId, &d[kLvdImplementation], sizeof ImplementationId);
  ParsePartitionMaps(d);
  FollowIntegrityChain(ctx, ReadLE32(d, kLvdIntegrity + 4), ReadLE32(d, kLvdIntegrity), quickRead, salvage);
}

void TUDFReader::ParsePartitionMaps(ByteSpan d) {
  // UDF 2.2.8 and 2.2.9: type 2 maps of 64 bytes name virtual and sparable
  // partitions by their partition type identifier.
  const uint32_t tableLength = ReadLE32(d, kLvdMapTableLength);
  if (ReadLE32(d, kLvdMapCount) == 0 || tableLength <= 5) return;
  const size_t end = std::min<uint64_t>(uint64_t(kLvdMaps) + tableLength, 65535);
  size_t pos = kLvdMaps;
  while (pos < end && InBounds(d.size(), pos, 2)) {
    const uint8_t type = d[pos], length = d[pos + 1];
    // A map of length 0 would never move the walk on.
    if ((type != 1 && type != 2) || length == 0) break;
    if (type == 2 && length == 64 && InBounds(d.size(), pos, 64)) {
      const std::string id = EntityIdText(d.subspan(pos + 4, 32));
      if (id == "*UDF Virtual Partition") {
        HasVat = true;
      } else if (id == "*UDF Sparable Partition") {
        IsSparable = true;
        const uint8_t tables = d[pos + 42];
        if (tables >= 1 && tables <= 4) {
          Sparing.PacketLength = ReadLE16(d, pos + 40);
          Sparing.TableCount = tables;
          Sparing.Reserved = d[pos + 43];
          Sparing.TableSize = ReadLE32(d, pos + 44);
          for (size_t i = 0; i < 4; ++i) Sparing.TableLocations[i] = ReadLE32(d, pos + 48 + 4 * i);
        }
      }
    }
    pos += length;
  }
}

void TUDFReader::FollowIntegrityChain(TDriveContext& ctx, uint32_t location, uint32_t length, bool quickRead,
                                      bool salvage) {
  // ECMA-167 3/10.10 and 3/8.8.2: each extent holds integrity descriptors one
  // after another, up to a terminating descriptor, an unreadable sector or
  // its end; the last descriptor may name a further extent. The values of
  // the last valid descriptor hold.
  std::set<uint32_t> seen;
  int read = 0;
  while (length != 0 && location != 0xFFFFFFFF) {
    uint32_t nextLength = 0, next = 0;
    const uint64_t sectors = (uint64_t(length) + kBlock - 1) / kBlock;
    for (uint64_t i = 0; i < sectors; ++i) {
      const uint64_t s = uint64_t(location) + i;
      if (s > uint64_t(INT32_MAX) || ++read > kMaxIntegrityDescriptors || !seen.insert(uint32_t(s)).second) return;
      if (!ReadOk(ctx, ReadSector(ctx, int32_t(s), quickRead, salvage))) break;
      const ByteSpan d(ctx.buffer, kBlock);
      if (!IsValidUdfTag(d) || TagId(d) != utIntegrity) break;
      std::memcpy(RecordingTime, &d[kLvidTime], sizeof RecordingTime);
      IntegrityClosed = ReadLE32(d, kLvidType) == 1;
      FreeBlocks = ReadLE32(d, kLvidFreeSpace);
      nextLength = ReadLE32(d, kLvidNext);
      next = ReadLE32(d, kLvidNext + 4);
    }
    if (seen.count(next)) return;
    length = nextLength;
    location = next;
  }
}

void TUDFReader::FindFileSet(TDriveContext& ctx) {
  if (PartitionLength == 0) return;
  const int64_t blocks = PartitionLength < 0 ? kFileSetSearchBlocks
                                             : std::min<int64_t>(kFileSetSearchBlocks, PartitionLength);
  for (int64_t i = 0; i < blocks; ++i) {
    const int64_t s = int64_t(PartitionStart) + i;
    if (s < 0 || s > INT32_MAX) return;
    if (!ReadOk(ctx, ReadOnce(ctx, int32_t(s), 1))) continue;
    const ByteSpan d(ctx.buffer, kBlock);
    if (!IsValidUdfTag(d) || TagId(d) != utFileSet) continue;
    // The root directory ICB (ECMA-167 4/14.1.7): a long allocation descriptor.
    if (ReadLE16(d, kFsdRootIcb + 8) != PartitionNumber) continue;
    const int64_t root = int64_t(PartitionStart) + ReadLE32(d, kFsdRootIcb + 4);
    if (root > kMaxReferencedSector) return;
    RootEntrySector = int32_t(root);
    return;
  }
}

// --- Volume information ----------------------------------------------------------

std::string TUDFReader::GetVolumeLabel() { return std::string(Utf8CutChars(VolumeLabel, 255)); }

int64_t TUDFReader::GetVolumeBytes() {
  if (HasVat) return int64_t(Partition->Length) * Partition->BlockSize;
  if (!IntegrityClosed) return 0;
  const int64_t used = int64_t(PartitionLength) - int64_t(FreeBlocks);
  return used < 0 ? 0 : used * LogicalBlockSize;
}

bool TUDFReader::GetCreationTime(uint64_t& fileTime) {
  return UdfTimeToFileTimeOrNow(ByteSpan(RecordingTime, sizeof RecordingTime), fileTime);
}

uint32_t TUDFReader::GetRootDirectory(uint8_t) {
  int64_t sector = 0;
  if (HasVat) {
    if (Vat.Count > 1 && Vat.Entries.size() > 1 && Vat.Entries[1] != 0xFFFFFFFF)
      sector = int64_t(Vat.Entries[1]) + PartitionStart;
  } else {
    sector = RootEntrySector;
  }
  if (sector < 0 || sector > kMaxReferencedSector) sector = 0;
  RootDirSector = int32_t(sector);
  return uint32_t(sector) << 8;
}

std::string TUDFReader::GetImplementationId() {
  return EntityIdText(ByteSpan(ImplementationId, sizeof ImplementationId));
}

int64_t TUDFReader::BlockSector(uint64_t lbn, uint64_t blocks) const {
  // Blocks outside the partition are not read: a damaged descriptor must
  // not send reads anywhere on the disc.
  if (PartitionLength > 0 && lbn + blocks > uint64_t(PartitionLength)) return -1;
  const int64_t s = int64_t(PartitionStart) + int64_t(lbn);
  return s < 0 || s + int64_t(blocks) - 1 > INT32_MAX ? -1 : s;
}

// --- Allocation descriptors ------------------------------------------------------

void TUDFReader::CollectExtents(TDriveContext& ctx, uint8_t adType, std::vector<TExtent>& extents) {
  if (adType == adEmbedded || !ctx.buffer) return;
  const size_t adSize = AdSize(adType);
  const size_t block = size_t(std::clamp<int32_t>(LogicalBlockSize, 0, kBlock));
  // Walks the descriptors of one block; the block where the list goes on,
  // or -1 when it ends here.
  const auto walk = [&](ByteSpan d, size_t from, uint32_t lengthAd) -> int64_t {
    const size_t end = std::min<uint64_t>(uint64_t(from) + lengthAd, block);
    for (size_t pos = from; pos < end && InBounds(end, pos, adSize); pos += adSize) {
      const TAd ad = ReadAd(d, pos, adType);
      if (ad.length == 0) return -1;
      if (ad.type == etNextDescriptors) return int64_t(PartitionStart) + ad.lbn;
      if (extents.size() < kMaxExtents) extents.push_back({ad.length, ad.lbn, ad.type});
    }
    return -1;
  };
  const ByteSpan entry(ctx.buffer, kBlock);
  const TUdfEntryLayout& layout = UdfEntryLayout(entry);
  const uint64_t from = uint64_t(layout.data) + ReadLE32(entry, layout.lengthEa);
  if (from >= block) return;
  int64_t next = walk(entry, size_t(from), ReadLE32(entry, layout.lengthAd));
  std::set<int64_t> seen;
  for (int step = 0; next >= 0; ++step) {
    if (step >= kMaxChainBlocks || next > INT32_MAX || !seen.insert(next).second ||
        !ReadOk(ctx, ReadOnce(ctx, int32_t(next), 1))) {
      ChainFailed = true;
      return;
    }
    const ByteSpan d(ctx.buffer, kBlock);
    if (!IsValidUdfTag(d) || TagId(d) != utAllocationExtent) {
      ChainFailed = true;
      return;
    }
    next = walk(d, kAedData, ReadLE32(d, kAedLengthAd));
  }
}

// --- Directories -----------------------------------------------------------------

uint8_t TUDFReader::OpenDirectory(TDriveContext& ctx, uint32_t dirRef, bool quickRead, bool salvage) {
  DirEntries.clear();
  DirCursor = 0;
  if (!ctx.buffer) return odFailed;
  const int32_t sector = int32_t(dirRef >> 8);
  if (!ReadOk(ctx, ReadSector(ctx, sector, quickRead, salvage)) || !IsValidUdfTag(ByteSpan(ctx.buffer, kBlock)))
    return odFailed;
  return ReadDirectoryEntry(ctx) ? odRead : odFailed;
}

uint8_t TUDFReader::OpenDirectoryTolerant(TDriveContext& ctx, uint32_t dirRef, uint8_t retries,
                                          uint8_t recoverRetries, uint8_t stepBackRetries, bool, bool salvage) {
  DirEntries.clear();
  DirCursor = 0;
  if (!ctx.buffer) return otFailed;
  const int32_t sector = int32_t(dirRef >> 8);
  if (!ReadOk(ctx, ReadSectorTuned(ctx, sector, retries, recoverRetries, stepBackRetries, salvage)) ||
      !IsValidUdfTag(ByteSpan(ctx.buffer, kBlock)))
    return otFailed;
  return ReadDirectoryEntry(ctx) ? otComplete : otFailed;
}

bool TUDFReader::ReadDirectoryEntry(TDriveContext& ctx) {
  std::vector<uint8_t> entry(ctx.buffer, ctx.buffer + kBlock);
  const ByteSpan e(entry);
  if (!IsUdfFileEntryTag(TagId(e))) return false;
  const uint8_t adType = ReadLE16(e, kFeIcbFlags) & 3;
  const size_t block = size_t(std::clamp<int32_t>(LogicalBlockSize, 0, kBlock));
  std::vector<uint8_t> window(kFidWindow, 0);
  int32_t carry = 0;
  if (adType == adEmbedded) {
    uint64_t from = 0, length = 0;
    if (!EntryData(e, block, from, length)) return false;
    ParseIdentifiers(ctx, entry.data() + from, int32_t(length), window, carry);
    return true;
  }
  std::vector<TExtent> extents;
  CollectExtents(ctx, adType, extents);
  // Extents without data hold no identifiers.
  std::erase_if(extents, [](const TExtent& x) { return !x.Recorded(); });
  if (extents.empty()) return false;
  uint64_t total = 0;
  uint8_t data[kBlock];
  for (const TExtent& x : extents) {
    const uint64_t blocks = (uint64_t(x.length) + kBlock - 1) / kBlock;
    int64_t left = x.length;
    for (uint64_t b = 0; b < blocks && total < kMaxDirectoryBytes; ++b) {
      const int32_t bytes = int32_t(std::min<int64_t>(kBlock, left));
      left -= bytes;
      total += uint64_t(bytes);
      const int64_t s = BlockSector(uint64_t(x.lbn) + b);
      if (s < 0 || !ReadOk(ctx, ReadSector(ctx, int32_t(s), false, false))) {
        carry = 0;  // a block without data ends what was carried over
        continue;
      }
      std::memcpy(data, ctx.buffer, sizeof data);
      ParseIdentifiers(ctx, data, bytes, window, carry);
    }
  }
  return true;
}

void TUDFReader::ParseIdentifiers(TDriveContext& ctx, const uint8_t* data, int32_t bytes,
                                  std::vector<uint8_t>& window, int32_t& carry) {
  // The window holds what the last block left over, then this block; a
  // descriptor cut by a block end is found once the next block follows.
  carry = std::clamp<int32_t>(carry, 0, kBlock - 1);
  bytes = std::clamp<int32_t>(bytes, 0, kBlock);
  std::memcpy(window.data() + carry, data, size_t(bytes));
  const size_t filled = size_t(carry) + size_t(bytes);
  std::memset(window.data() + filled, 0, window.size() - filled);
  const ByteSpan w(window);
  size_t pos = 0, consumed = 0;
  while (pos + 16 <= filled) {
    const ByteSpan at = w.subspan(pos);
    if (TagId(at) != utFileIdentifier || !IsValidUdfTag(at)) {
      ++pos;
      continue;
    }
    const uint8_t lengthFi = at[19];
    const uint16_t lengthIu = ReadLE16(at, 36);
    const size_t length = (kFidFixed + lengthIu + lengthFi + 3) & ~size_t(3);
    if (!InBounds(at.size(), 0, kFidFixed + lengthIu + lengthFi)) {
      ++pos;
      continue;
    }
    const uint8_t characteristics = at[18];
    if (!(characteristics & fcParent)) {
      TDirEntry entry;
      entry.Name = DecodeCs0(at.subspan(kFidFixed + lengthIu, lengthFi));
      if (entry.Name.empty()) entry.Name = " ";
      entry.Version = ReadLE16(at, 16);
      entry.Characteristics = characteristics;
      const uint32_t icbLbn = ReadLE32(at, 24);
      // Reading the entry's file entry reuses the transfer buffer only.
      ResolveEntry(ctx, icbLbn, entry);
      DirEntries.push_back(std::move(entry));
    }
    pos += length;
    consumed = pos;
  }
  // What follows the last descriptor waits for the next block; a whole
  // block without one is dropped.
  const int64_t left = int64_t(filled) - int64_t(consumed);
  if (left <= 0 || left >= kBlock) {
    carry = 0;
    return;
  }
  std::memmove(window.data(), window.data() + consumed, size_t(left));
  carry = int32_t(left);
}

void TUDFReader::ResolveEntry(TDriveContext& ctx, uint32_t icbLbn, TDirEntry& entry) {
  const bool directory = entry.Characteristics & fcDirectory;
  int64_t sector = 0;
  if (icbLbn == 0) {
    sector = 0;
  } else if (!HasVat || (GetImplementationId() == "*CEQUADRAT PacketCD" && !directory)) {
    // That writer records the entries of files by their physical block.
    sector = BlockSector(icbLbn);
  } else if (int64_t(icbLbn) < Vat.Count && icbLbn < Vat.Entries.size() && Vat.Entries[icbLbn] != 0xFFFFFFFF) {
    sector = int64_t(Vat.Entries[icbLbn]) + PartitionStart;
  }
  if (sector <= 0 || sector > kMaxReferencedSector) return;
  entry.Sector = uint32_t(sector);
  if (!ReadOk(ctx, ReadSector(ctx, int32_t(sector), false, false))) return;
  const ByteSpan d(ctx.buffer, kBlock);
  if (!directory) {
    const uint64_t size = ReadLE64(d, kFeInfoLength);
    entry.Size = (entry.Characteristics & fcDeleted) || size == ~uint64_t(0) ? 0 : size;
  }
  std::memcpy(entry.Time, &d[UdfEntryLayout(d).modified], sizeof entry.Time);
}

bool TUDFReader::NextEntry(TDirRecord& record) {
  if (DirCursor >= DirEntries.size()) return false;
  const TDirEntry& e = DirEntries[DirCursor++];
  ClearRecord(record);
  record.Extent = e.Sector << 8;
  record.Size = int64_t(std::min<uint64_t>(e.Size, uint64_t(INT64_MAX)));
  record.Date = UdfTimeToRecordDate(ByteSpan(e.Time, sizeof e.Time));
  uint16_t attributes = 0;
  if (e.Characteristics & fcDirectory) attributes |= daFolder;
  if (e.Characteristics & fcHidden) attributes |= daHidden;
  // A deleted folder is listed as a deleted file.
  if (e.Characteristics & fcDeleted) attributes = uint16_t((attributes & ~daFolder) | daDeleted);
  record.Attributes = attributes;
  record.Name.Assign(Utf8CutChars(e.Name, 130));
  if (!(attributes & daFolder) && (uint64_t(record.Size) >> 32)) LargeFileListed = true;
  return true;
}

void TUDFReader::CloseDirectory() {
  DirEntries.clear();
  DirCursor = 0;
}

// --- File data -------------------------------------------------------------------

void TUDFReader::ResetFileState() {
  FileStarted = false;
  FileExtents.clear();
  ExtentIndex = 0;
  ExtentLeft = 0;
  ChainFailed = false;
  EmbeddedBytes = -1;
}

template <typename ReadEntryFn>
TDriveResult TUDFReader::StartFile(TDriveContext& ctx, int32_t sector, ReadEntryFn&& readEntry) {
  const TDriveResult r = readEntry(sector);
  if (!ReadOk(ctx, r)) return r;
  const ByteSpan d(ctx.buffer, kBlock);
  if (!IsValidUdfTag(d)) return dr::kIllegalRequest;
  FileStarted = true;
  FileExtents.clear();
  if (!IsUdfFileEntryTag(TagId(d))) return dr::kIllegalRequest;
  const uint8_t adType = ReadLE16(d, kFeIcbFlags) & 3;
  if (adType == adEmbedded) {
    uint64_t from = 0, length = 0;
    if (!EntryData(d, size_t(std::clamp<int32_t>(LogicalBlockSize, 0, kBlock)), from, length))
      return dr::kIllegalRequest;
    std::memmove(ctx.buffer, ctx.buffer + from, size_t(length));
    EmbeddedBytes = int32_t(length);
    return dr::kOk;
  }
  CollectExtents(ctx, adType, FileExtents);
  return ChainFailed ? dr::kIllegalRequest : dr::kOk;
}

TDriveResult TUDFReader::StartFileInBuffer(TDriveContext& ctx, int32_t sector) {
  if (!ctx.buffer) return dr::kIllegalRequest;
  return StartFile(ctx, sector, [](int32_t) { return dr::kOk; });
}

template <typename OneBlockFn>
TDriveResult TUDFReader::ReadPiece(TDriveContext& ctx, int64_t& remaining, int32_t& bytes, bool tuned,
                                   OneBlockFn&& readOneBlock) {
  if (size_t(ExtentIndex) >= FileExtents.size()) return dr::kIllegalRequest;
  const TExtent& x = FileExtents[size_t(ExtentIndex)];
  if (ExtentLeft == 0) ExtentLeft = int32_t(x.length);
  const uint32_t done = x.length - uint32_t(ExtentLeft);
  const int64_t blocks = (int64_t(ExtentLeft) + LogicalBlockSize - 1) / LogicalBlockSize;
  const int32_t count = int32_t(std::min<int64_t>(blocks, kMaxPieceBlocks));
  bytes = blocks > kMaxPieceBlocks ? kMaxPieceBlocks * LogicalBlockSize : ExtentLeft;
  TDriveResult r = dr::kIllegalRequest;
  if (!x.Recorded()) {
    // An extent allocated and not recorded, or not allocated, holds no data:
    // it reads as zeros and keeps its place in the file (ECMA-167 4/12.1).
    std::memset(ctx.buffer, 0, size_t(bytes));
    r = dr::kOk;
  } else if (const int64_t start = BlockSector(uint64_t(x.lbn) + done / uint32_t(LogicalBlockSize), uint64_t(count));
             start >= 0) {
    r = ReadOnce(ctx, int32_t(start), count);
    if (!ReadOk(ctx, r) && r != dr::kStop) {
      bytes = std::min(LogicalBlockSize, ExtentLeft);
      r = readOneBlock(int32_t(start));
    }
  }
  if (r == dr::kStop) {
    bytes = 0;
    return r;
  }
  // A recorded extent longer than the file (its information length) adds
  // nothing to the copy.
  if (remaining > 0 && bytes > remaining) bytes = int32_t(remaining);
  if (ReadOk(ctx, r) || tuned) {
    remaining -= bytes;
    ExtentLeft -= bytes;
    if (ExtentLeft <= 0 || remaining <= 0) {
      ExtentLeft = 0;
      ++ExtentIndex;
    }
  }
  if (!ReadOk(ctx, r) && !tuned) bytes = 0;
  return r;
}

TDriveResult TUDFReader::ReadFileChunk(TDriveContext& ctx, int32_t& sector, int64_t& remaining, int32_t& bytes,
                                       bool quickRead) {
  bytes = 0;
  if (!ctx.buffer) return dr::kIllegalRequest;
  if (!FileStarted) {
    const TDriveResult r = StartFile(ctx, sector, [&](int32_t s) { return ReadSector(ctx, s, quickRead, false); });
    if (!ReadOk(ctx, r)) return r;
    if (EmbeddedBytes >= 0) {
      bytes = remaining >= 0 ? int32_t(std::min<int64_t>(EmbeddedBytes, remaining)) : EmbeddedBytes;
      remaining -= bytes;
      return dr::kOk;
    }
  }
  if (EmbeddedBytes >= 0 || FileExtents.empty() || LogicalBlockSize != kBlock) return dr::kIllegalRequest;
  return ReadPiece(ctx, remaining, bytes, false, [&](int32_t s) { return ReadSector(ctx, s, quickRead, false); });
}

TDriveResult TUDFReader::ReadFileChunkTuned(TDriveContext& ctx, uint8_t retries, uint8_t recoverRetries,
                                            uint8_t stepBackRetries, bool salvage, int32_t& sector,
                                            int64_t& remaining, int32_t& bytes) {
  bytes = 0;
  if (!ctx.buffer) return dr::kIllegalRequest;
  const auto tunedRead = [&](int32_t s) {
    return ReadSectorTuned(ctx, s, retries, recoverRetries, stepBackRetries, salvage);
  };
  LastReadStatus = lrsNormal;
  if (!FileStarted) {
    const TDriveResult r = StartFile(ctx, sector, tunedRead);
    if (!ReadOk(ctx, r)) return r;
    if (EmbeddedBytes >= 0) {
      bytes = remaining >= 0 ? int32_t(std::min<int64_t>(EmbeddedBytes, remaining)) : EmbeddedBytes;
      remaining -= bytes;
      return dr::kOk;
    }
  }
  if (EmbeddedBytes < 0 && LogicalBlockSize == kBlock && size_t(ExtentIndex) < FileExtents.size()) {
    const TDriveResult r = ReadPiece(ctx, remaining, bytes, true, tunedRead);
    if (r != dr::kStop && !ReadOk(ctx, r) && LastReadStatus == lrsNormal) LastReadStatus = lrsChunkFailed;
    return r;
  }
  // Past the recorded extents the rest of the file is stepped over, so that
  // a rescue still ends.
  bytes = int32_t(std::min<int64_t>(int64_t(kMaxPieceBlocks) * LogicalBlockSize, std::max<int64_t>(remaining, 0)));
  remaining -= bytes;
  ctx.Zero(kTransferSize);
  return dr::kIllegalRequest;
}

// --- Virtual allocation tables ---------------------------------------------------

void TUDFReader::AppendVatWords(const uint8_t* data, size_t from, size_t to) {
  to = std::min<size_t>(to, kBlock);
  for (size_t pos = from; pos + 4 <= to; pos += 4) Vat.Entries.push_back(ReadLE32(ByteSpan(data, kBlock), pos));
}

bool TUDFReader::LoadVatAt(TDriveContext& ctx, bool form200, bool quickRead, bool salvage) {
  uint8_t fe[kBlock];
  std::memcpy(fe, ctx.buffer, sizeof fe);
  const ByteSpan e(fe, sizeof fe);
  const uint8_t adType = ReadLE16(e, kFeIcbFlags) & 3;
  const size_t block = size_t(std::clamp<int32_t>(LogicalBlockSize, 0, kBlock));
  if (adType == adEmbedded) {
    uint64_t from = 0, length = 0;
    if (!EntryData(e, block, from, length)) return false;
    const size_t d = size_t(from), l = size_t(length);
    if (!form200) {
      // UDF 2.2.10: the 1.50 table ends in its identifier and the location
      // of the previous table.
      if (l < kVatTrailer + 1 || d + l - kVatTrailer >= block - kVatTrailer) return false;
      const ByteSpan id = e.subspan(d + l - kVatTrailer, 32);
      if (id[0] != 0 || EntityIdText(id) != kVatIdText) return false;
      std::memcpy(Vat.VatId, id.data(), 32);
      Vat.PreviousVat = int32_t(ReadLE32(e, d + l - 4));
      AppendVatWords(fe, d, d + l - kVatTrailer);
    } else {
      Vat.PreviousVat = int32_t(ReadLE32(e, d + 132));
      const size_t header = ReadLE16(e, d);
      if (d + header >= block || header > l) return true;
      AppendVatWords(fe, d + header, d + l);
    }
    Vat.Count = int32_t(Vat.Entries.size());
    return true;
  }

  std::vector<TExtent> extents;
  std::memcpy(ctx.buffer, fe, sizeof fe);
  CollectExtents(ctx, adType, extents);
  struct TPiece {
    uint32_t lbn;
    uint32_t length;
  };
  std::vector<TPiece> pieces;
  for (const TExtent& x : extents) {
    if (!x.Recorded()) continue;
    for (uint32_t done = 0; done < x.length && pieces.size() < kMaxVatPieces; done += kBlock)
      pieces.push_back({x.lbn + done / kBlock, std::min<uint32_t>(kBlock, x.length - done)});
  }
  if (pieces.empty()) return false;
  const auto readPiece = [&](const TPiece& p, bool once) {
    const int64_t s = BlockSector(p.lbn);
    if (s < 0) return false;
    return ReadOk(ctx, once ? ReadOnce(ctx, int32_t(s), 1) : ReadSector(ctx, int32_t(s), quickRead, salvage));
  };
  // A piece that cannot be read keeps its entries' places, marked unused,
  // so that the later virtual blocks still resolve.
  const auto unused = [&](size_t words) { Vat.Entries.insert(Vat.Entries.end(), words, 0xFFFFFFFF); };
  if (!form200) {
    const TPiece& last = pieces.back();
    if (last.length <= kVatTrailer || !readPiece(last, true)) return false;
    const ByteSpan id(ctx.buffer + last.length - kVatTrailer, 32);
    if (id[0] != 0 || EntityIdText(id) != kVatIdText) return false;
    std::memcpy(Vat.VatId, id.data(), 32);
    Vat.PreviousVat = int32_t(ReadLE32(ByteSpan(ctx.buffer, kBlock), last.length - 4));
    Vat.Entries.reserve(pieces.size() * (kBlock / 4));
    for (const TPiece& p : pieces) {
      const size_t words = p.length == kBlock ? kBlock / 4 : (p.length - std::min<size_t>(p.length, kVatTrailer)) / 4;
      if (!readPiece(p, false)) {
        unused(words);
        continue;
      }
      AppendVatWords(ctx.buffer, 0, words * 4);
    }
  } else {
    const TPiece& first = pieces.front();
    if (!readPiece(first, false)) return false;
    Vat.PreviousVat = int32_t(ReadLE32(ByteSpan(ctx.buffer, kBlock), 132));
    const size_t header = ReadLE16(ByteSpan(ctx.buffer, kBlock), 0);
    if (header < first.length) AppendVatWords(ctx.buffer, header, first.length);
    for (size_t i = 1; i < pieces.size(); ++i) {
      if (!readPiece(pieces[i], false)) {
        unused(pieces[i].length / 4);
        continue;
      }
      AppendVatWords(ctx.buffer, 0, pieces[i].length);
    }
  }
  Vat.Count = int32_t(Vat.Entries.size());
  return true;
}

void TUDFReader::LoadVat(TDriveContext& ctx, bool quickRead, bool salvage) {
  if (!HasVat || Partition->Length == 0 || !ctx.buffer) return;
  Vat = TVat{};
  const bool form200 = DomainId[25] == 2;
  const int64_t end = int64_t(Partition->StartSector) + Partition->Length;
  const int64_t last = std::max<int64_t>(end - kVatSearch, int64_t(Partition->StartSector) + 1);
  for (int64_t s = end - 1; s >= last; --s) {
    if (s < 0 || s > INT32_MAX) continue;
    if (!ReadOk(ctx, ReadOnce(ctx, int32_t(s), 1))) continue;
    const ByteSpan d(ctx.buffer, kBlock);
    if (!IsValidUdfTag(d) || !IsUdfFileEntryTag(TagId(d))) continue;
    if (d[kFeFileType] != (form200 ? kFileTypeVat200 : kFileTypeVat150)) continue;
    const bool loaded = LoadVatAt(ctx, form200, quickRead, salvage);
    if (loaded || form200) return;
    Vat = TVat{};
  }
}

void TUDFReader::FindOlderVats(TDriveContext& ctx, std::vector<std::string>& results,
                               const TVatProgress& onProgress) {
  if (PdSector < 0 || !HasVat || Partition->Length == 0) return;
  results.clear();
  const int32_t total = Partition->Length;
  int32_t window = total;
  int32_t lastPrevious = -1;
  bool done = false, cancelled = false;
  while (window > 0 && !done && !cancelled) {
    Partition->Length = window;
    LoadVat(ctx, false, false);
    const int32_t searched = window;
    int32_t step = 0;
    if (EntityIdText(ByteSpan(Vat.VatId, sizeof Vat.VatId)) == kVatIdText) {
      if (window != total) results.push_back(std::to_string(window));
      if (Vat.PreviousVat == -1 || Vat.PreviousVat == lastPrevious) {
        done = true;
      } else {
        lastPrevious = Vat.PreviousVat;
        const int64_t previous = int64_t(PartitionStart) + uint32_t(Vat.PreviousVat);
        const int64_t next = previous - Partition->StartSector + 1;
        // Each step must shorten the window, so that tables pointing at
        // later ones cannot keep the walk going.
        if (previous > Partition->StartSector && next < window) {
          step = window - int32_t(next);
          window = int32_t(next);
        } else {
          done = true;
        }
      }
    } else {
      window -= kVatSearch;
      step = kVatSearch;
    }
    if (window > 0 && !done) {
      const int64_t probe = int64_t(Partition->StartSector) + searched - 1;
      if (probe >= 0 && probe <= INT32_MAX && ReadOnce(ctx, int32_t(probe), 1) == dr::kStop) cancelled = true;
    }
    if (onProgress) onProgress(done || cancelled ? 0 : step, total, 0);
  }
}

}  // namespace vt
