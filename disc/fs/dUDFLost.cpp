#include "disc/fs/dUDFLost.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "disc/fs/dUDFRead.h"

namespace vt {

namespace {

constexpr int32_t kBlock = 2048;
// Sparable partitions (UDF 2.2.9) of packet-written CD-RW use packets of 32
// blocks, the unit the drive writes; reading whole packets keeps one command
// per packet.
constexpr int32_t kPacketBlocks = 32;
// A record's extent word keeps the sector in 24 bits.
constexpr int64_t kMaxRecordSector = (int64_t(1) << 24) - 1;
// ECMA-167 4/14.6 ICB tag: the file type byte of a file entry.
constexpr size_t kFeFileType = 27;
constexpr uint8_t kTypeDirectory = 4, kTypeFile = 5, kTypeRealTimeFile = 249;

bool IsFileEntry(const uint8_t* block) {
  const ByteSpan d(block, kBlock);
  return IsUdfFileEntryTag(ReadLE16(d, 0)) && IsValidUdfTag(d);
}

}  // namespace

std::string LostObjectName(bool folder, int32_t index) {
  char text[24];
  std::snprintf(text, sizeof text, "%s%04d", folder ? "Dir" : "File", int(index));
  return text;
}

int TUDFReader::ExamineLostBlock(TDriveContext& ctx, int32_t sector, TFileCollection& collection,
                                 TFolderId parentFolder, uint8_t kind) {
  const uint8_t type = ctx.buffer[kFeFileType];
  const bool file = type == kTypeFile || type == kTypeRealTimeFile;
  if (!(file && kind != lkFoldersOnly) && !(type == kTypeDirectory && kind != lkFilesOnly)) return 0;
  uint8_t stamp[12];
  std::memcpy(stamp, ctx.buffer + UdfEntryLayout(ByteSpan(ctx.buffer, kBlock)).modified, sizeof stamp);
  int64_t size = 0;
  bool embedded = false;
  if (file) {
    // The size is what the entry records (embedded bytes or the sum of its
    // extents, those without data read as zeros): the information length of
    // a damaged or deleted entry is not to be trusted.
    ResetFileState();
    if (!ReadOk(ctx, StartFileInBuffer(ctx, sector))) return 0;
    embedded = EmbeddedBytes >= 0;
    if (embedded) {
      size = EmbeddedBytes;
    } else {
      for (const TExtent& x : FileExtents) size += x.length;
    }
  }
  TDirRecordExStream& stream = file ? collection.Files() : collection.Folders();
  TDirRecordEx* record = stream.AppendRecord();
  ClearRecord(*record);
  record->TargetSlot = 0;
  record->ParentId = parentFolder;
  record->Flags = uint32_t(sector) << 8;
  record->Date = DirRecordDateToPacked(UdfTimeToRecordDate(ByteSpan(stamp, sizeof stamp)));
  record->Size = size;
  record->Name.Assign(LostObjectName(!file, stream.GetRecordCount() - 1));
  if (file && IdentifyLostFiles) {
    // Embedded data was moved out of the entry; the extension recovery
    // reads the entry again. Extents stay collected and are read through.
    if (embedded) ResetFileState();
    RecoverExtension(ctx, record);
  }
  return file ? 1 : 2;
}

void TUDFReader::ScanLostObjects(TDriveContext& ctx, const std::vector<std::string>& knownSectors,
                                 TFileCollection& collection, TFolderId parentFolder, const TLostScanProgress&,
                                 uint8_t kind) {
  // Progress goes through LostScanProgress, which the caller installs with
  // the same callback it passes here.
  if (!ctx.buffer) return;
  if (ForcedScan && LogicalBlockSize != kBlock) LogicalBlockSize = kBlock;
  const int32_t packet = IsSparable && Sparing.PacketLength == kPacketBlocks ? kPacketBlocks : 1;
  const int64_t first = PartitionStart;
  const int64_t end = std::min<int64_t>(first + std::max<int32_t>(PartitionLength, 0), int64_t(INT32_MAX) + 1);
  // The root directory is known to every volume; a volume with a virtual
  // allocation table names it through the table, not the file set.
  int64_t vatRoot = -1;
  if (HasVat && Vat.Count > 1 && Vat.Entries.size() > 1 && Vat.Entries[1] != 0xFFFFFFFF)
    vatRoot = int64_t(PartitionStart) + Vat.Entries[1];
  std::vector<uint8_t> blocks(kTransferSize);
  int64_t singleUntil = first;
  for (int64_t s = std::max<int64_t>(first, 0); s < end;) {
    int32_t step = int32_t(std::min<int64_t>(s < singleUntil ? 1 : packet, end - s));
    TDriveResult r = ReadOnce(ctx, int32_t(s), step);
    if (step > 1 && r != dr::kStop && !ReadOk(ctx, r)) {
      // An unreadable packet is gone through block by block, so that its
      // readable blocks are still examined.
      singleUntil = s + step;
      step = 1;
      r = ReadOnce(ctx, int32_t(s), 1);
    }
    int32_t found = 0;
    // A forced-scan reader examines even what an unreadable block left in
    // the buffer: on discs without a volume it is all there is.
    if (r != dr::kStop && (ReadOk(ctx, r) || ForcedScan) && LogicalBlockSize == kBlock) {
      std::memcpy(blocks.data(), ctx.buffer, size_t(step) * kBlock);
      for (int32_t i = 0; i < step; ++i) {
        const int64_t sector = s + i;
        const uint8_t* block = blocks.data() + size_t(i) * kBlock;
        if (sector > kMaxRecordSector || sector == RootEntrySector || sector == vatRoot) continue;
        if (!IsFileEntry(block)) continue;
        if (std::binary_search(knownSectors.begin(), knownSectors.end(), std::to_string(sector))) continue;
        std::memcpy(ctx.buffer, block, kBlock);
        if (ExamineLostBlock(ctx, int32_t(sector), collection, parentFolder, kind)) ++found;
      }
    }
    if (LostScanProgress) LostScanProgress(step, PartitionLength, found);
    if (r == dr::kStop) break;
    s += step;
  }
}

}  // namespace vt
