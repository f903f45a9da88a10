#include "disc/fs/dUDFLost.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "disc/fs/dUDFRead.h"

namespace vt {

namespace {

constexpr int32_t kBlock = 2048;
// A record's extent word keeps the sector in 24 bits.
constexpr int64_t kMaxRecordSector = (int64_t(1) << 24) - 1;
// ECMA-167 4/14.6 ICB tag: the file type byte of a file entry.
constexpr size_t kFeFileType = 27;
constexpr uint8_t kTypeDirectory = 4, kTypeFile = 5, kTypeRealTimeFile = 249;

// The tag identifier of either kind of file entry; whether the tag is sound
// (its checksum and the CRC over the descriptor) is asked only of entries
// that are not known.
bool HasFileEntryTag(const uint8_t* block) { return IsUdfFileEntryTag(ReadLE16(ByteSpan(block, kBlock), 0)); }

// Room for this many files waiting for their first data block is taken at
// once: grown step by step from the start, the list lands between the
// collection's growing records, which then have to move at every step.
constexpr size_t kWaitingFiles = 4096;

}  // namespace

std::string LostObjectName(bool folder, int32_t index) {
  char text[24];
  std::snprintf(text, sizeof text, "%s%04d", folder ? "Dir" : "File", int(index));
  return text;
}

int TUDFReader::ExamineLostBlock(TDriveContext& ctx, int32_t sector, TFileCollection& collection,
                                 TFolderId parentFolder, uint8_t kind, const TLostRun& run, TLostHeads& heads) {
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
  const int32_t index = stream.GetRecordCount() - 1;
  record->Name.Assign(LostObjectName(!file, index));
  if (file && IdentifyLostFiles) {
    // Identified from what the scan holds: embedded data now leads the
    // transfer buffer, as a read of the file's first chunk leaves it, and
    // the first data block may lie in the blocks just read. A first block
    // that the scan reads later waits for its run; one behind it is read
    // alone.
    const int64_t data = FirstDataSector();
    const uint8_t* head = embedded ? ctx.buffer : run.Block(data);
    if (head) {
      RecoverExtensionFrom(record, head);
    } else if (data >= heads.from && data < heads.end) {
      heads.Wait({data, index, FileExtents.front()});
    } else {
      IdentifyLostFileAlone(ctx, record, data);
    }
  }
  return file ? 1 : 2;
}

void TUDFReader::IdentifyLostFileAlone(TDriveContext& ctx, TDirRecordEx* record, int64_t data) {
  // The one block the identification looks at; when it cannot be read, the
  // file's first chunk is read as a copy reads it.
  if (data >= 0 && ReadOk(ctx, ReadSectors(ctx, int32_t(data), 1)))
    RecoverExtensionFrom(record, ctx.buffer);
  else
    RecoverExtension(ctx, record);
}

void TUDFReader::TLostHeads::Wait(const TLostHead& head) {
  if (waiting.capacity() == 0) waiting.reserve(kWaitingFiles);
  waiting.push_back(head);
  std::push_heap(waiting.begin(), waiting.end(), TNearerLast());
}

bool TUDFReader::TLostHeads::NextBefore(int64_t sector, TLostHead& head) {
  if (waiting.empty() || waiting.front().sector >= sector) return false;
  std::pop_heap(waiting.begin(), waiting.end(), TNearerLast());
  head = waiting.back();
  waiting.pop_back();
  return true;
}

int64_t TUDFReader::FirstDataSector() const {
  if (EmbeddedBytes >= 0 || FileExtents.empty() || LogicalBlockSize != kBlock) return -1;
  // The first piece of a read: as many blocks of the first extent as one
  // transfer holds, and only when all of them lie in the partition.
  const TExtent& x = FileExtents.front();
  const int64_t blocks = (int64_t(x.length) + kBlock - 1) / kBlock;
  // An extent without data reads as zeros, from no block.
  if (blocks == 0 || !x.Recorded()) return -1;
  return BlockSector(x.lbn, uint64_t(std::min<int64_t>(blocks, kTransferSize / kBlock)));
}

// The known sectors as numbers, searched without a text made per entry; a
// text that is not a sector's plain decimal matches no sector.
static std::vector<int64_t> KnownSectorNumbers(const std::vector<std::string>& knownSectors) {
  std::vector<int64_t> known;
  known.reserve(knownSectors.size());
  for (const std::string& text : knownSectors) {
    const bool plain = !text.empty() && text.size() <= 18 && (text[0] != '0' || text.size() == 1) &&
                       std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (plain) known.push_back(std::stoll(text));
  }
  std::sort(known.begin(), known.end());
  return known;
}

void TUDFReader::ScanLostObjects(TDriveContext& ctx, const std::vector<std::string>& knownSectors,
                                 TFileCollection& collection, TFolderId parentFolder, const TLostScanProgress&,
                                 uint8_t kind) {
  // Progress goes through LostScanProgress, which the caller installs with
  // the same callback it passes here.
  LostScanUnreadBlocks = 0;
  if (!ctx.buffer) return;
  if (ForcedScan && LogicalBlockSize != kBlock) LogicalBlockSize = kBlock;
  // Runs as long as one transfer holds; on sparable partitions of packets
  // of that length each run is one packet.
  const int32_t runBlocks = int32_t(kTransferSize / kBlock);
  static_assert(kTransferSize / kBlock <= 32, "a run's tags fit one word");
  const int64_t first = PartitionStart;
  const int64_t end = std::min<int64_t>(first + std::max<int32_t>(PartitionLength, 0), int64_t(INT32_MAX) + 1);
  // The root directory is known to every volume; a volume with a virtual
  // allocation table names it through the table, not the file set.
  int64_t vatRoot = -1;
  if (HasVat && Vat.Count > 1 && Vat.Entries.size() > 1 && Vat.Entries[1] != 0xFFFFFFFF)
    vatRoot = int64_t(PartitionStart) + Vat.Entries[1];
  // Entries are examined in a transfer buffer of their own (examining may
  // read: a chained descriptor block, a first data block), so the run stays
  // where the drive put it and lends its blocks to the identification.
  uint8_t* const transfer = ctx.buffer;
  const std::unique_ptr<uint8_t[]> spare(new uint8_t[kTransferSize + 4096]);
  uint8_t* const examine =
      reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(spare.get()) + 4095) & ~uintptr_t(4095));
  struct TRestore {
    TDriveContext& ctx;
    uint8_t* buffer;
    ~TRestore() { ctx.buffer = buffer; }
  } restore{ctx, transfer};
  const std::vector<int64_t> known = KnownSectorNumbers(knownSectors);
  std::vector<int32_t> entries;
  TLostHeads heads;
  heads.end = end;
  int64_t singleUntil = first;
  bool stopped = false;
  for (int64_t s = std::max<int64_t>(first, 0); s < end;) {
    int32_t step = int32_t(std::min<int64_t>(s < singleUntil ? 1 : runBlocks, end - s));
    TDriveResult r = ReadOnce(ctx, int32_t(s), step);
    if (step > 1 && r != dr::kStop && !ReadOk(ctx, r)) {
      // An unreadable run is gone through block by block, so that its
      // readable blocks are still examined.
      singleUntil = s + step;
      step = 1;
      r = ReadOnce(ctx, int32_t(s), 1);
    }
    // A block that could not be read may have held a lost entry: counted,
    // unless the disc has gone (that is said as such).
    if (!ReadOk(ctx, r) && r != dr::kStop && r != dr::kNotReady) LostScanUnreadBlocks += step;
    int32_t found = 0;
    // A forced-scan reader examines even what an unreadable block left in
    // the buffer: on discs without a volume it is all there is.
    if (r != dr::kStop && (ReadOk(ctx, r) || ForcedScan) && LogicalBlockSize == kBlock) {
      LostEntriesOfRun(ctx.buffer, s, step, known, vatRoot, entries);
      TLostRun run;
      if (ReadOk(ctx, r)) run = {transfer, s, step};
      heads.from = s + step;
      ctx.buffer = examine;
      for (const int32_t i : entries) {
        std::memcpy(ctx.buffer, transfer + size_t(i) * kBlock, kBlock);
        if (ExamineLostBlock(ctx, int32_t(s + i), collection, parentFolder, kind, run, heads)) ++found;
      }
      ctx.buffer = transfer;
    }
    // The files waiting for a block of this run: identified from it, or,
    // when it could not be read, read alone at the end.
    TLostHead head{};
    while (r != dr::kStop && heads.NextBefore(s + step, head)) {
      if (ReadOk(ctx, r))
        RecoverExtensionFrom(collection.Files().Record(head.record), transfer + size_t(head.sector - s) * kBlock);
      else
        heads.missed.push_back(head);
    }
    if (LostScanProgress) LostScanProgress(step, PartitionLength, found);
    if (r == dr::kStop) {
      stopped = true;
      break;
    }
    s += step;
  }
  // A stopped scan sends no more commands: the files still waiting keep
  // their plain names.
  if (stopped) return;
  ctx.buffer = examine;
  IdentifyMissedLostFiles(ctx, heads, collection);
  ctx.buffer = transfer;
}

void TUDFReader::LostEntriesOfRun(const uint8_t* blocks, int64_t first, int32_t count,
                                  const std::vector<int64_t>& known, int64_t vatRoot,
                                  std::vector<int32_t>& entries) const {
  // The tag of every block is looked at first, in one pass without
  // branches, so that the blocks' first bytes are fetched side by side.
  uint32_t tagged = 0;
  for (int32_t i = 0; i < count; ++i) tagged |= uint32_t(HasFileEntryTag(blocks + size_t(i) * kBlock)) << i;
  entries.clear();
  for (int32_t i = 0; tagged != 0 && i < count; ++i) {
    const int64_t sector = first + i;
    if (!(tagged >> i & 1) || sector > kMaxRecordSector || sector == RootEntrySector || sector == vatRoot) continue;
    if (std::binary_search(known.begin(), known.end(), sector)) continue;
    if (!IsValidUdfTag(ByteSpan(blocks + size_t(i) * kBlock, kBlock))) continue;
    entries.push_back(i);
  }
}

void TUDFReader::IdentifyMissedLostFiles(TDriveContext& ctx, TLostHeads& heads, TFileCollection& collection) {
  // Blocks the scan could not read are read alone, in the files' order,
  // each with its file's first extent as the first chunk of a read.
  heads.missed.insert(heads.missed.end(), heads.waiting.begin(), heads.waiting.end());
  std::sort(heads.missed.begin(), heads.missed.end(),
            [](const TLostHead& a, const TLostHead& b) { return a.record < b.record; });
  for (const TLostHead& head : heads.missed) {
    ResetFileState();
    FileStarted = true;
    FileExtents.assign(1, head.first);
    IdentifyLostFileAlone(ctx, collection.Files().Record(head.record), head.sector);
  }
}

}  // namespace vt
