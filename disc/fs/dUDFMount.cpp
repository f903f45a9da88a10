// Mounting a UDF volume: the anchor, the volume descriptor sequence, the
// partition maps, the integrity sequence and the file set descriptor, and the
// volume information they give.
#include "disc/fs/dUDFRead.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "disc/fs/dUDFLayout.h"
#include "foundation/kUtf8.h"

namespace vt {

using namespace udf;

bool TUDFReader::Mount(TDriveContext& ctx, int32_t sector, bool quickRead, bool salvage) {
  PvdSector = LvdSector = PdSector = -1;
  AnchorSector = ClosingAnchorSector = -1;
  LastSectorUnread = false;
  UnreadEntries.clear();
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

  if (!FindAnchor(ctx, sector, quickRead, salvage)) return false;
  const ByteSpan anchor(AnchorCopy, sizeof AnchorCopy);
  WalkSequence(ctx, ReadLE32(anchor, 20), ReadLE32(anchor, 16), quickRead, salvage);
  if (PdSector < 0 || LvdSector < 0)
    WalkSequence(ctx, ReadLE32(anchor, 28), ReadLE32(anchor, 24), quickRead, salvage);

  if (EntityIdText(ByteSpan(DomainId, sizeof DomainId)) == "*OSTA UDF Compliant")
    Revision = UdfRevisionText(ReadLE16(ByteSpan(DomainId, sizeof DomainId), 24));
  if (PdSector >= 0 && !HasVat) FindFileSet(ctx);
  if (PartitionLength == -1 && Partition->Length != 0) PartitionLength = Partition->Length;
  const bool mounted = PdSector >= 0 && LogicalBlockSize == Partition->BlockSize;
  if (mounted && !HasVat) FindClosingAnchor(ctx);
  return mounted;
}

bool TUDFReader::FindAnchor(TDriveContext& ctx, int32_t sector, bool quickRead, bool salvage) {
  // ECMA-167 3/8.4.2.1 records the anchor at two or more of sector 256 of
  // the volume, 256 sectors before its last sector, and its last sector, so
  // that a volume survives the loss of one: the given place (sector 256 of
  // the session) first, then the two at the end of the window.
  std::vector<int64_t> places = {sector};
  const int64_t last = int64_t(Partition->StartSector) + Partition->Length - 1;
  if (Partition->Length > 0)
    for (const int64_t s : {last - kEndAnchorDistance, last})
      if (s > sector && s <= INT32_MAX) places.push_back(s);
  for (const int64_t s : places) {
    const TDriveResult r = ReadSector(ctx, int32_t(s), quickRead, salvage);
    if (r == dr::kStop) return false;
    if (!ReadOk(ctx, r) || !IsUdfAnchor(ByteSpan(ctx.buffer, kBlock))) continue;
    std::memcpy(AnchorCopy, ctx.buffer, sizeof AnchorCopy);
    AnchorSector = int32_t(s);
    return true;
  }
  return false;
}

void TUDFReader::FindClosingAnchor(TDriveContext& ctx) {
  // The anchor that closes a volume lies on its last sector; a track written
  // at once on a CD-R puts its two run-out blocks after the volume, which
  // leaves that anchor three sectors before the track's end. Where the last
  // sector cannot be read and no anchor lies there either, that sector is
  // taken as the closing anchor: the volume is not to lose its last sector
  // to a guess that it is run-out.
  const int64_t last = int64_t(Partition->StartSector) + Partition->Length - 1;
  if (Partition->Length <= 0 || last > INT32_MAX || last <= AnchorSector) {
    if (last == AnchorSector) ClosingAnchorSector = AnchorSector;
    return;
  }
  const TDriveResult r = ReadOnce(ctx, int32_t(last), 1);
  if (ReadOk(ctx, r)) {
    if (IsUdfAnchor(ByteSpan(ctx.buffer, kBlock))) ClosingAnchorSector = int32_t(last);
    return;
  }
  if (r == dr::kStop) return;
  const int64_t beforeRunOut = last - kRunOutBlocks;
  if (beforeRunOut > AnchorSector && ReadOk(ctx, ReadOnce(ctx, int32_t(beforeRunOut), 1)) &&
      IsUdfAnchor(ByteSpan(ctx.buffer, kBlock))) {
    ClosingAnchorSector = int32_t(beforeRunOut);
    return;
  }
  LastSectorUnread = true;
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

int64_t TUDFReader::VolumeEndSector() const {
  if (PdSector < 0) return 0;
  if (HasVat) return int64_t(Partition->StartSector) + std::max(Partition->Length, 0);
  int64_t end = int64_t(uint32_t(PartitionStart)) + std::max(PartitionLength, 0);
  // The main and the reserve sequence (ECMA-167 3/10.2.2, 3/10.2.3): extent
  // lengths in bytes, locations in sectors. mkudffs puts the reserve one
  // past the partition.
  const ByteSpan anchor(AnchorCopy, sizeof AnchorCopy);
  for (size_t at : {size_t(16), size_t(24)}) {
    const uint32_t bytes = ReadLE32(anchor, at), location = ReadLE32(anchor, at + 4);
    if (bytes != 0) end = std::max<int64_t>(end, int64_t(location) + (int64_t(bytes) + kBlock - 1) / kBlock);
  }
  if (AnchorSector >= 0) end = std::max<int64_t>(end, int64_t(AnchorSector) + 1);
  if (ClosingAnchorSector >= 0) end = std::max<int64_t>(end, int64_t(ClosingAnchorSector) + 1);
  if (LastSectorUnread) end = std::max<int64_t>(end, int64_t(Partition->StartSector) + Partition->Length);
  return end;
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

}  // namespace vt
