// Directories and file data of a mounted UDF volume: allocation descriptors,
// file identifier descriptors and the chunks of a file read extent by extent.
#include "disc/fs/dUDFRead.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "disc/fs/dUDFLayout.h"
#include "foundation/kUtf8.h"

namespace vt {

using namespace udf;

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
  // A block of identifiers that could not be read loses entries: the
  // folder is not read, as an ISO 9660 directory with an unreadable sector.
  return ReadDirectoryEntry(ctx) == otComplete ? odRead : odFailed;
}

uint8_t TUDFReader::OpenDirectoryTolerant(TDriveContext& ctx, uint32_t dirRef, uint8_t retries,
                                          uint8_t recoverRetries, uint8_t stepBackRetries, bool skipUnreadable,
                                          bool salvage) {
  DirEntries.clear();
  DirCursor = 0;
  if (!ctx.buffer) return otFailed;
  const int32_t sector = int32_t(dirRef >> 8);
  if (!ReadOk(ctx, ReadSectorTuned(ctx, sector, retries, recoverRetries, stepBackRetries, salvage)) ||
      !IsValidUdfTag(ByteSpan(ctx.buffer, kBlock)))
    return otFailed;
  // The entries of the blocks that were read, when unreadable ones may be
  // skipped.
  const uint8_t read = ReadDirectoryEntry(ctx);
  return read == otPartial && !skipUnreadable ? uint8_t(otFailed) : read;
}

uint8_t TUDFReader::ReadDirectoryEntry(TDriveContext& ctx) {
  std::vector<uint8_t> entry(ctx.buffer, ctx.buffer + kBlock);
  const ByteSpan e(entry);
  if (!IsUdfFileEntryTag(TagId(e))) return otFailed;
  const uint8_t adType = ReadLE16(e, kFeIcbFlags) & 3;
  const size_t block = size_t(std::clamp<int32_t>(LogicalBlockSize, 0, kBlock));
  std::vector<uint8_t> window(kFidWindow, 0);
  int32_t carry = 0;
  if (adType == adEmbedded) {
    uint64_t from = 0, length = 0;
    if (!EntryData(e, block, from, length)) return otFailed;
    ParseIdentifiers(ctx, entry.data() + from, int32_t(length), window, carry);
    return otComplete;
  }
  std::vector<TExtent> extents;
  CollectExtents(ctx, adType, extents);
  // Extents without data hold no identifiers.
  std::erase_if(extents, [](const TExtent& x) { return !x.Recorded(); });
  if (extents.empty()) return otFailed;
  uint64_t total = 0;
  int64_t read = 0, missed = 0;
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
        ++missed;
        continue;
      }
      ++read;
      std::memcpy(data, ctx.buffer, sizeof data);
      ParseIdentifiers(ctx, data, bytes, window, carry);
    }
  }
  return missed == 0 ? otComplete : read > 0 ? otPartial : otFailed;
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
      if (entry.Name.empty()) entry.Name.push_back(' ');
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
  if (!ReadOk(ctx, ReadSector(ctx, int32_t(sector), false, false))) {
    // Listed without its size and date; a deleted entry has neither anyway.
    if (!(entry.Characteristics & fcDeleted)) UnreadEntries.insert(entry.Sector);
    return;
  }
  UnreadEntries.erase(entry.Sector);
  const ByteSpan d(ctx.buffer, kBlock);
  if (!directory) {
    const uint64_t size = ReadLE64(d, kFeInfoLength);
    // A length beyond what a size can hold (all ones among them) is damage:
    // the file keeps the most a size can say, so that reading it meets the
    // end of its allocation and says so, never an empty file.
    entry.Size = (entry.Characteristics & fcDeleted) ? 0 : size;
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
  record.Name.Assign(e.Name);
  record.NameCut = record.Name.View().size() < e.Name.size();
  if (!(attributes & daFolder) && (uint64_t(record.Size) >> 32)) LargeFileListed = true;
  return true;
}

void TUDFReader::OpenDirectorySize(size_t& entries, size_t& nameBytes) {
  entries = DirEntries.size() - std::min(DirCursor, DirEntries.size());
  nameBytes = 0;
  for (size_t i = DirCursor; i < DirEntries.size(); ++i) nameBytes += DirEntries[i].Name.size();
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
  if (!IsValidUdfTag(d)) return dr::kCannotServe;
  FileStarted = true;
  FileExtents.clear();
  if (!IsUdfFileEntryTag(TagId(d))) return dr::kCannotServe;
  const uint8_t adType = ReadLE16(d, kFeIcbFlags) & 3;
  if (adType == adEmbedded) {
    uint64_t from = 0, length = 0;
    if (!EntryData(d, size_t(std::clamp<int32_t>(LogicalBlockSize, 0, kBlock)), from, length))
      return dr::kCannotServe;
    std::memmove(ctx.buffer, ctx.buffer + from, size_t(length));
    EmbeddedBytes = int32_t(length);
    return dr::kOk;
  }
  const uint64_t length = ReadLE64(d, kFeInfoLength);
  CollectExtents(ctx, adType, FileExtents);
  if (ChainFailed) return dr::kCannotServe;
  ReachLengthInLastBlock(length);
  return dr::kOk;
}

void TUDFReader::ReachLengthInLastBlock(uint64_t length) {
  if (FileExtents.empty() || LogicalBlockSize <= 0) return;
  uint64_t recorded = 0;
  for (const TExtent& x : FileExtents) recorded += x.length;
  TExtent& last = FileExtents.back();
  if (last.type == etNotAllocated || recorded >= length) return;
  // Linux 6.1 records, after some appends, a length a byte or so past its
  // last extent (2,050 bytes in an extent of 2,049), and reads those bytes
  // from the extent's last block, allocated to the file: so does the copy.
  // A length that goes past that block (a damaged one among them) is read
  // as the extents record the file, the rest not there to be had.
  const uint64_t block = uint64_t(LogicalBlockSize);
  const uint64_t slack = (block - last.length % block) % block;
  if (length - recorded <= slack) last.length += uint32_t(length - recorded);
}

int64_t TUDFReader::AheadEnd() const {
  if (PartitionLength <= 0) return 0;
  int64_t end = int64_t(PartitionStart) + PartitionLength;
  if (Partition->Length > 0) end = std::min<int64_t>(end, int64_t(Partition->StartSector) + Partition->Length);
  if (const int64_t disc = ReadableEnd(0); disc > 0) end = std::min(end, disc);
  return end;
}

TDriveResult TUDFReader::StartFileInBuffer(TDriveContext& ctx, int32_t sector) {
  if (!ctx.buffer) return dr::kCannotServe;
  return StartFile(ctx, sector, [](int32_t) { return dr::kOk; });
}

template <typename OneBlockFn>
TDriveResult TUDFReader::ReadPiece(TDriveContext& ctx, int64_t& remaining, int32_t& bytes, bool tuned,
                                   OneBlockFn&& readOneBlock) {
  if (size_t(ExtentIndex) >= FileExtents.size()) return dr::kCannotServe;
  const TExtent& x = FileExtents[size_t(ExtentIndex)];
  if (ExtentLeft == 0) ExtentLeft = int32_t(x.length);
  const uint32_t done = x.length - uint32_t(ExtentLeft);
  const uint64_t firstBlock = uint64_t(x.lbn) + done / uint32_t(LogicalBlockSize);
  int64_t blocks = (int64_t(ExtentLeft) + LogicalBlockSize - 1) / LogicalBlockSize;
  bytes = ExtentLeft;
  // A recorded extent that runs past the end of the partition or of the disc
  // holds nothing of the file there: a rescue steps over that part at once.
  int64_t inside = -1;  // blocks of the extent's rest before that end; -1 no end known
  if (x.Recorded()) {
    if (PartitionLength > 0) inside = std::max<int64_t>(int64_t(PartitionLength) - int64_t(firstBlock), 0);
    if (const int64_t end = ReadableEnd(0); end > 0) {
      const int64_t before = std::max<int64_t>(end - int64_t(PartitionStart) - int64_t(firstBlock), 0);
      inside = inside < 0 ? before : std::min(inside, before);
    }
  }
  if (inside >= 0) {
    if (inside == 0) {
      bytes = 0;
      if (tuned) {
        StepOverPastEnd(ExtentLeft, remaining);
        ExtentLeft = 0;
        ++ExtentIndex;
      }
      return dr::kCannotServe;
    }
    if (blocks > inside) {
      blocks = inside;
      bytes = int32_t(blocks * LogicalBlockSize);
    }
  }
  const int32_t count = int32_t(std::min<int64_t>(blocks, kMaxPieceBlocks));
  if (blocks > kMaxPieceBlocks) bytes = kMaxPieceBlocks * LogicalBlockSize;
  TDriveResult r = dr::kCannotServe;
  if (!x.Recorded()) {
    // An extent allocated and not recorded, or not allocated, holds no data:
    // it reads as zeros and keeps its place in the file (ECMA-167 4/12.1),
    // whatever lies at its location.
    r = BringChunk(ctx, ZeroBytes(bytes), tuned);
  } else if (const int64_t start = BlockSector(firstBlock, uint64_t(count)); start >= 0) {
    // A read ahead stays within the partition, the track and the disc.
    TChunkPlace place;
    place.sector = int32_t(start);
    place.count = count;
    place.full = FullChunk(ctx);
    place.end = AheadEnd();
    r = BringChunk(ctx, place, tuned);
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

TDriveResult TUDFReader::TakeEmbedded(TDriveContext& ctx, int64_t& remaining, int32_t& bytes, bool tuned) {
  bytes = remaining >= 0 ? int32_t(std::min<int64_t>(EmbeddedBytes, remaining)) : EmbeddedBytes;
  remaining -= bytes;
  // Bytes of the entry, where StartFile put them: never from a read ahead.
  return BringChunk(ctx, EntryBytes(), tuned);
}

TDriveResult TUDFReader::ReadFileChunk(TDriveContext& ctx, int32_t& sector, int64_t& remaining, int32_t& bytes,
                                       bool quickRead) {
  bytes = 0;
  if (!ctx.buffer) return dr::kCannotServe;
  if (!FileStarted) {
    // The file's entry may lie in what the last file's read brought along.
    const TDriveResult r = StartFile(ctx, sector, [&](int32_t s) {
      return TakeKeptSector(ctx, s, 0) ? dr::kOk : ReadSector(ctx, s, quickRead, false);
    });
    // A file of no bytes is there once its entry was read.
    if (!ReadOk(ctx, r) || remaining == 0) return r;
    if (EmbeddedBytes >= 0) return TakeEmbedded(ctx, remaining, bytes, false);
  }
  if (EmbeddedBytes >= 0 || FileExtents.empty() || LogicalBlockSize != kBlock) return dr::kCannotServe;
  return ReadPiece(ctx, remaining, bytes, false, [&](int32_t s) { return ReadSector(ctx, s, quickRead, false); });
}

TDriveResult TUDFReader::ReadFileChunkTuned(TDriveContext& ctx, uint8_t retries, uint8_t recoverRetries,
                                            uint8_t stepBackRetries, bool salvage, int32_t& sector,
                                            int64_t& remaining, int32_t& bytes) {
  bytes = 0;
  if (!ctx.buffer) return dr::kCannotServe;
  const auto tunedRead = [&](int32_t s) {
    return ReadSectorTuned(ctx, s, retries, recoverRetries, stepBackRetries, salvage);
  };
  LastReadStatus = lrsNormal;
  if (!FileStarted) {
    const TDriveResult r = StartFile(ctx, sector, tunedRead);
    if (!ReadOk(ctx, r) || remaining == 0) return r;
    if (EmbeddedBytes >= 0) return TakeEmbedded(ctx, remaining, bytes, true);
  }
  if (EmbeddedBytes < 0 && LogicalBlockSize == kBlock && size_t(ExtentIndex) < FileExtents.size()) {
    const TDriveResult r = ReadPiece(ctx, remaining, bytes, true, tunedRead);
    if (r != dr::kStop && !ReadOk(ctx, r) && LastReadStatus == lrsNormal) LastReadStatus = lrsChunkFailed;
    return r;
  }
  // A size beyond what the extents hold (a damaged entry): nothing more of
  // the file is recorded, and the whole rest is stepped over at once.
  bytes = 0;
  remaining = 0;
  LastReadStatus = lrsPastEnd;
  ctx.Zero(kTransferSize);
  return dr::kCannotServe;
}

}  // namespace vt
