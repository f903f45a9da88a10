// The file and folder reading of TCDReader: directories for the volume model,
// file data chunk by chunk for the copy and rescue workers, small files and
// extents into memory, and the ISO 9660 path table locations. Every chunk
// comes from the current file-system reader's transfer buffer (at most 64 KB);
// copies let that buffer move along a larger block so that whole transfers
// reach the output together. A failed read or bad data that a reader throws
// reads as that folder or chunk unread; anything else goes on to the caller.
#include "disc/reader/dCdFile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "disc/fs/dFSRead.h"
#include "disc/fs/dISORead.h"
#include "disc/scsi/dScsiAll.h"
#include "foundation/kHelpContexts.h"
#include "foundation/kMsgService.h"
#include "foundation/kOptions.h"
#include "foundation/kStreams.h"
#include "foundation/kSysUtil.h"

namespace vt {

namespace {

// Whole transfers gathered before one write of copied file data.
constexpr uint32_t kGatherBytes = 4 * kTransferSize;

constexpr uint32_t kBlock = 2048;

bool Salvage() { return OptionValue(TOption::peReadDamagedSectorsAsIsCfgCheckBox) > 0; }

}  // namespace

uint8_t TCDReader::OpenDirectory(uint32_t dirRef) {
  // With a forced-scan format chosen on the UDF Reader page, folders are not read.
  if (IsForcedScanSelected()) return odFailed;
  TFSReader* fs = CurrentFSReader();
  if (!fs) return odFailed;
  fs->CloseDirectory();
  if (!rescueMode || quickRead) {
    uint8_t kept = 0;
    const bool restore = ctx.drive && !ReadRetryCountFixed(ctx) && TryGetReadRetryCount(ctx, kept);
    if (restore) SetReadRetryCount(ctx, quickRead ? 1 : 16);
    // The drive's count goes back however the reading ends.
    const TScopeExit putBack([&] {
      ClearCancelRequest();
      if (restore) SetReadRetryCount(ctx, kept);
    });
    try {
      return fs->OpenDirectory(ctx, dirRef, quickRead, Salvage());
    } catch (const EStreamError&) {
      return odFailed;
    }
  }
  chunkQuality = cqNotRead;
  uint8_t tolerant = otFailed;
  try {
    tolerant = fs->OpenDirectoryTolerant(ctx, dirRef, uint8_t(rescueTuning.retry), uint8_t(rescueTuning.force),
                                         uint8_t(rescueTuning.jump), rescueTuning.overread, Salvage());
  } catch (const EStreamError&) {
    tolerant = otFailed;
  }
  switch (tolerant) {
    case otComplete:
      chunkQuality = cqComplete;
      return odRead;
    case otPartial:
      chunkQuality = cqDamaged;
      return odRead;
    default:
      chunkQuality = cqNotRead;
      return odFailed;
  }
}

namespace {

// The road of a copy's chunks and of a rescue's, with the reader's settings.
TChunkRoad CopyRoad(bool quickRead) {
  TChunkRoad road;
  road.quickRead = quickRead;
  return road;
}

TChunkRoad RescueRoad(const TRescueTuning& tuning, bool salvage) {
  TChunkRoad road;
  road.tuned = true;
  road.retries = uint8_t(tuning.retry);
  road.recoverRetries = uint8_t(tuning.force);
  road.stepBackRetries = uint8_t(tuning.jump);
  road.salvage = salvage;
  return road;
}

// The room a file's transfers land in, one after another: a block lent by
// the caller, held while the reads fill it, or the reader's own gathering
// block (none: the drive's transfer buffer). What it holds reaches the
// output in one piece, with the lent block's hold; the reader's own bytes
// go out without one, for the output to copy. The drive's transfer buffer
// moves along the room and is put back however the read ends.
class TChunkRoom {
 public:
  // large: in a lent block, transfers as large as the room (the copy's);
  // else 64 KB ones (the rescue's tuned reads).
  TChunkRoom(TDriveContext& ctx, const TBlockLender* lender, const TBlockHold& own, bool large)
      : moving_(ctx), ctx_(ctx), lender_(lender), own_(own), transfer_(ctx.buffer), large_(large) {
    capacity_ = lender ? lender->bytes : own ? int64_t(kGatherBytes) : int64_t(kTransferSize);
    ctx.bufferBytes = Room();
  }

  // A block to read into, the transfer buffer at its free room; false when
  // none could be lent.
  bool Open() {
    if (!block_) {
      if (lender_) {
        block_ = lender_->take();
        if (!block_) return false;
      } else {
        block_ = own_;
      }
    }
    ctx_.buffer = Start() + held_;
    ctx_.bufferBytes = Room();
    return true;
  }
  // `bytes` landed at the free room.
  void Took(int64_t bytes) { held_ += bytes; }
  int64_t Held() const { return held_; }
  int64_t Capacity() const { return capacity_; }
  bool Lent() const { return lender_ != nullptr; }
  // The lent block being filled (empty for the reader's own).
  const TBlockHold& LentBlock() const { return lender_ ? block_ : none_; }
  // What is held goes to the output; a lent block is let go.
  bool Flush(const TChunkWriter& out) {
    const bool ok = held_ == 0 || (out && out(Start(), held_, LentBlock()));
    held_ = 0;
    if (lender_) block_.reset();
    return ok;
  }

 private:
  uint8_t* Start() const { return block_ ? block_.get() : transfer_; }
  // In a lent block a reader may take as much a command as the system lets
  // one carry (ReadLimit), as the extraction of a track does: a file costs
  // a command where 64 KB transfers cost two or three, and on a drive
  // behind an emulated ATA bus each command costs more than its bytes.
  uint32_t Room() const {
    return lender_ && large_ ? uint32_t(std::min<int64_t>(capacity_ - held_, UINT32_MAX)) : kTransferSize;
  }

  const TMovingTransfer moving_;
  TDriveContext& ctx_;
  const TBlockLender* lender_;
  TBlockHold own_;
  uint8_t* const transfer_;
  const bool large_;
  const TBlockHold none_;
  TBlockHold block_;
  int64_t held_ = 0;
  int64_t capacity_ = 0;
};

// A chunk the run's read ahead kept: what the room holds goes out first,
// then the chunk where the read ahead keeps it, with its hold on the block.
bool HandKeptChunk(TChunkRoom& room, const TChunkWriter& out, const TFSReader& fs, const TReadAhead& ahead,
                   int32_t bytes) {
  if (!room.Flush(out)) return false;
  return out && out(fs.Origin.kept, bytes, ahead.hold);
}

// A chunk read into the room: held there behind those before it. The
// sectors its read brought past it stay where they landed, the run's read
// ahead holding the block for them, and the room ends there, so that no
// later chunk lands on them. A chunk of a part of a page ends the room too,
// so that every transfer starts page-aligned, and so does a room without
// space for the largest transfer, and the file's last chunk.
bool GatherChunk(TChunkRoom& room, const TChunkWriter& out, TFSReader& fs, TReadAhead* ahead, int32_t bytes,
                 bool last, int64_t largest) {
  room.Took(bytes);
  const TKeptSectors& fetched = fs.Origin.fetched;
  const bool keep = ahead && fetched.count > 0 && room.LentBlock();
  if (keep) {
    ahead->kept = fetched;
    ahead->hold = room.LentBlock();
    ahead->by = &fs;
  }
  if (keep || bytes % 4096 != 0 || room.Held() + largest > room.Capacity() || last) return room.Flush(out);
  return true;
}

// What the rescue makes of a chunk by its mode: one the reader salvaged is
// damaged (as is), one that failed is zeros in the fill mode with overread
// set; a chunk read goes to the room, which goes out at once without a lent
// block, and in one when the next transfer would not fit behind it or a
// chunk was short. A chunk not read is left out (quality cqNotRead) and the
// rescue goes on (0); a write that failed ends it.
TDriveResult AcceptRescuedChunk(TDriveContext& ctx, const TFSReader& fs, TChunkRoom& room, const TChunkWriter& out,
                                uint8_t mode, bool overread, TDriveResult r, int32_t bytes, bool last,
                                uint8_t& quality, uint8_t& fileQuality) {
  if (mode == rsAsIs && fs.LastReadStatus == lrsSalvaged) quality = fileQuality = cqDamaged;
  if (mode == rsFillZeroes && !IsCommandOk(ctx.drive, r) && overread) {
    quality = fileQuality = cqDamaged;
    std::memset(ctx.buffer, 0, size_t(bytes));
    r = 0;
  }
  if (IsCommandOk(ctx.drive, r) && bytes > 0) {
    try {
      room.Took(bytes);
      const bool ends = !room.Lent() || bytes != int32_t(kTransferSize) ||
                        room.Held() + int64_t(kTransferSize) > room.Capacity() || last;
      if (ends && !room.Flush(out)) r = dr::kWriteFailed;
    } catch (const EStreamError&) {
      r = dr::kWriteFailed;
    }
  }
  if (!IsCommandOk(ctx.drive, r) && r != dr::kWriteFailed) {
    quality = fileQuality = cqNotRead;
    r = 0;
  }
  return r;
}

}  // namespace

TDriveResult TCDReader::CopyFileData(int32_t sector, const TChunkWriter& out, int64_t size,
                                     const TBytesEvent& onBytes, const TBlockLender* lender, TReadAhead* ahead) {
  TFSReader* fs = CurrentFSReader();
  if (!fs) return 0;
  if (!ctx.buffer) return dr::kCannotServe;
  if (size <= 0) return FindEmptyFile(*fs, sector, CopyRoad(quickRead));
  // Whole transfers land one after another in a larger block, the drive's
  // transfer buffer moving along it, and reach the output in one piece per
  // block (fewer and larger writes). The block is the caller's when it lends
  // them, else the reader's own.
  if (lender && (!lender->take || lender->bytes < int64_t(kTransferSize))) lender = nullptr;
  if (!lender && !gather_) gather_ = AllocateHeldBlock(kGatherBytes);
  TChunkRoom room(ctx, lender, gather_, true);
  fs->ResetFileState();
  // What the run's read ahead kept is served to this reader's chunks; a
  // chunk may read on only into a lent room whose rest is the reader's.
  if (!ctx.drive) ahead = nullptr;
  fs->Ahead = ahead;
  fs->MayReadOn = ahead && lender && lender->roomPastOutput;
  const TScopeExit readsAsAsked([fs] {
    fs->Ahead = nullptr;
    fs->MayReadOn = false;
  });
  const int64_t largest = int64_t(ReadLimit(ctx)) / 4096 * 4096;
  int64_t remaining = size;
  TDriveResult r = 0;
  do {
    int32_t bytes = 0;
    if (!room.Open()) {
      r = dr::kWriteFailed;
      break;
    }
    try {
      r = fs->ReadNextChunk(ctx, CopyRoad(quickRead), sector, remaining, bytes);
      bytes = std::clamp<int32_t>(bytes, 0, int32_t(ctx.bufferBytes));
      if (IsCommandOk(ctx.drive, r) && bytes > 0) {
        const bool written = fs->Origin.kept ? HandKeptChunk(room, out, *fs, *ahead, bytes)
                                             : GatherChunk(room, out, *fs, ahead, bytes, remaining <= 0, largest);
        if (!written) r = dr::kWriteFailed;
      }
    } catch (const EStreamError&) {
      r = dr::kCannotServe;
    }
    if (onBytes) onBytes(bytes);
    if (!IsCommandOk(ctx.drive, r)) break;
    if (bytes == 0 && remaining > 0) r = dr::kCannotServe;  // a reader that makes no progress
  } while (IsCommandOk(ctx.drive, r) && remaining > 0);
  // A file whose records lose its end was not read whole.
  if (IsCommandOk(ctx.drive, r) && fs->FileLacksTail()) r = dr::kCannotServe;
  // Chunks read before a failure are written too: a retry goes on from the
  // output's size.
  if (r != dr::kWriteFailed && !room.Flush(out)) r = dr::kWriteFailed;
  return r;
}

TDriveResult TCDReader::RescueFileData(int32_t sector, uint8_t mode, int64_t size, const TChunkWriter& out,
                                       const TBlockLender* lender) {
  TFSReader* fs = CurrentFSReader();
  if (!fs) return 0;
  chunkQuality = cqComplete;
  if (!ctx.buffer) return dr::kCannotServe;
  const TChunkRoad road = RescueRoad(rescueTuning, mode == rsAsIs);
  if (size <= 0) return RescueEmptyFile(*fs, sector, road);
  // With blocks lent, each chunk lands behind the last one kept in the
  // block, and the block reaches the output when the next transfer would not
  // fit or a chunk was short (so that every transfer starts aligned). A
  // chunk that is not kept is read over. The transfer buffer is put back and
  // the block let go however the loop ends.
  if (lender && (!lender->take || lender->bytes < int64_t(kTransferSize))) lender = nullptr;
  TChunkRoom room(ctx, lender, nullptr, false);
  fs->ResetFileState();
  int64_t remaining = size;
  TDriveResult r = 0;
  do {
    int32_t bytes = 0;
    const int64_t before = remaining;
    if (!room.Open()) return dr::kWriteFailed;
    try {
      r = fs->ReadNextChunk(ctx, road, sector, remaining, bytes);
    } catch (const EStreamError&) {
      r = dr::kCannotServe;
    }
    bytes = std::clamp<int32_t>(bytes, 0, int32_t(kTransferSize));
    if (!IsCommandOk(ctx.drive, r) && !IsDriveReady()) {
      ShowErrorBox(nullptr, kDriveNotReadyMessage, kDriveNotReadyHelp);
      r = dr::kStop;
    }
    if (r != dr::kStop && fs->LastReadStatus == lrsPastEnd) {
      // Bytes the disc does not hold: unrecovered at once, whatever the mode.
      chunkQuality = cqNotRead;
      if (onChunk) onChunk(cqPastEnd, before - remaining);
      if (remaining >= before) return dr::kCannotServe;
      r = 0;
      continue;
    }
    uint8_t quality = cqComplete;
    if (r != dr::kStop)
      r = AcceptRescuedChunk(ctx, *fs, room, out, mode, rescueTuning.overread, r, bytes, remaining <= 0, quality,
                             chunkQuality);
    if (onChunk) onChunk(quality, bytes);
    if (!IsCommandOk(ctx.drive, r)) break;
    // A failed chunk the reader did not step over cannot be skipped: end
    // rather than read it forever.
    if (remaining >= before) return dr::kCannotServe;
  } while (remaining > 0);
  // A file whose records lose its end: what they place was read, the rest of
  // the file is not there to be had.
  if (IsCommandOk(ctx.drive, r) && fs->FileLacksTail()) {
    chunkQuality = cqNotRead;
    if (onChunk) onChunk(cqNotRead, 0);
  }
  // What was kept before a stop reaches the output too.
  if (r != dr::kWriteFailed && !room.Flush(out)) r = dr::kWriteFailed;
  return r;
}

TDriveResult TCDReader::RescueEmptyFile(TFSReader& fs, int32_t sector, const TChunkRoad& road) {
  const TDriveResult r = FindEmptyFile(fs, sector, road);
  if (IsCommandOk(ctx.drive, r)) return r;
  chunkQuality = cqNotRead;
  if (r != dr::kStop && !IsDriveReady()) {
    ShowErrorBox(nullptr, kDriveNotReadyMessage, kDriveNotReadyHelp);
    return dr::kStop;
  }
  return r;
}

TDriveResult TCDReader::FindEmptyFile(TFSReader& fs, int32_t sector, const TChunkRoad& road) {
  fs.ResetFileState();
  int64_t remaining = 0;
  int32_t bytes = 0;
  try {
    return fs.ReadNextChunk(ctx, road, sector, remaining, bytes);
  } catch (const EStreamError&) {
    return dr::kCannotServe;
  }
}

TDriveResult TCDReader::ReadChunksToBuffer(TFSReader& fs, int32_t sector, int64_t remaining, uint8_t* buffer,
                                           uint64_t size, const std::function<void(int32_t, uint64_t)>& onChunk) {
  fs.ResetFileState();
  uint64_t copied = 0;
  TDriveResult r = 0;
  do {
    int32_t bytes = 0;
    try {
      r = fs.ReadNextChunk(ctx, CopyRoad(quickRead), sector, remaining, bytes);
    } catch (const EStreamError&) {
      r = dr::kCannotServe;
    }
    if (!IsCommandOk(ctx.drive, r)) break;
    // Form 2 sectors deliver more bytes than they count: copy no further
    // than the buffer reaches.
    bytes = std::clamp<int32_t>(bytes, 0, int32_t(kTransferSize));
    const uint64_t n = std::min<uint64_t>(uint64_t(bytes), size - copied);
    std::memcpy(buffer + copied, ctx.buffer, size_t(n));
    copied += n;
    if (onChunk) onChunk(bytes, n);
    if (bytes == 0 && remaining > 0) return dr::kCannotServe;  // no progress
  } while (remaining > 0 && copied < size);
  // A file whose records lose its end was not read whole.
  if (IsCommandOk(ctx.drive, r) && fs.FileLacksTail()) return dr::kCannotServe;
  return r;
}

TDriveResult TCDReader::ReadFileToBuffer(int32_t sector, uint32_t size, int64_t& total, uint8_t* buffer,
                                         const TBytesEvent& onBytes) {
  if (currentReader < 0 || currentReader >= ReaderCount() || size == 0) return 0;
  TFSReader* fs = CurrentFSReader();
  if (!fs || !buffer) return dr::kStop;
  if (!ctx.buffer) return dr::kCannotServe;
  return ReadChunksToBuffer(*fs, sector, size, buffer, size, [&](int32_t bytes, uint64_t n) {
    total += int64_t(n);
    if (uint32_t(bytes) < size && onBytes) onBytes(uint32_t(n));
  });
}

bool TCDReader::ReadExtentToBuffer(uint32_t dirRef, uint32_t blocks, uint8_t* buffer) {
  TFSReader* fs = CurrentFSReader();
  if (!fs || blocks == 0 || !buffer || !ctx.buffer) return false;
  const uint64_t size = uint64_t(blocks) * kBlock;
  const TDriveResult r = ReadChunksToBuffer(*fs, int32_t(dirRef >> 8), int64_t(size), buffer, size, {});
  return r != dr::kCannotServe && IsCommandOk(ctx.drive, r);
}

bool TCDReader::GetPathTableLocation(uint8_t kind, uint32_t& lTableRef, uint32_t& mTableRef, uint32_t& tableSize) {
  auto* iso = dynamic_cast<TISOReader*>(CurrentFSReader());
  if (!iso) return false;
  const TIsoVolumeInfo* v = kind == 2 && iso->Primary.DescriptorType == 1  ? &iso->Primary
                            : kind == 3 && iso->Joliet.DescriptorType == 2 ? &iso->Joliet
                                                                            : nullptr;
  if (!v) return false;
  const uint32_t joliet = kind == 3 ? uint32_t(efJoliet) : 0u;
  lTableRef = (uint32_t(v->LPathTable) << 8) | joliet;
  mTableRef = (uint32_t(v->MPathTable) << 8) | joliet;
  tableSize = uint32_t(v->PathTableSize);
  return true;
}

TIsoNames TCDReader::PrimaryNames() const {
  const auto* iso = dynamic_cast<const TISOReader*>(CurrentFSReader());
  return iso ? iso->PrimaryNames() : TIsoNames::Iso9660;
}

// --- Audio track files ----------------------------------------------------------

namespace {

constexpr int32_t kAudioFrameBytes = 2352;
// Results of the layout analysis that include audio tracks.
constexpr uint8_t kAnalysisAudio = 1;
constexpr uint8_t kAnalysisMixed = 3;

// The audio tracks of the table of contents in disc order.
std::vector<TAudioSpan> AudioTracksOf(const TCDReader& reader) {
  std::vector<TTrackEntry> table;
  for (int i = 0; i < std::min(reader.GetTrackCount(), kMaxTracks); ++i) table.push_back(reader.GetTrack(i));
  return AudioTracksOfTable(int32_t(table.size()), table.data(),
                            [&reader](int index) { return reader.GetSessionLeadOutSector(index); });
}

}  // namespace

int AddAudioTrackFiles(TFileCollection* collection, TFolderId parentId, const TCDReader* reader) {
  if (!collection || !reader) return 0;
  if (reader->GetLastAnalysis() != kAnalysisAudio && reader->GetLastAnalysis() != kAnalysisMixed) return 0;
  const TPackedDate date = FileTimeToPacked(TCDReader::GetAudioTime());
  const std::vector<TAudioSpan> tracks = AudioTracksOf(*reader);
  collection->Files().Reserve(int64_t(tracks.size()));
  for (size_t n = 1; n <= tracks.size(); ++n) {
    const TAudioSpan& t = tracks[n - 1];
    char name[32];
    std::snprintf(name, sizeof name, "Track%02zu.cda", n);
    TDirRecordEx& r = *collection->Files().AppendRecord();
    ClearRecord(r);
    r.Name.Assign(name);
    r.ShortName.Assign(UpperCaseName(name));
    r.Flags = MakeExtentWord(uint32_t(std::max(t.start, 0)));
    r.Size = int64_t(std::max(t.length, 0)) * kAudioFrameBytes;
    r.Date = date;
    r.ParentId = parentId;
    r.FolderId = kNoFolderId;
  }
  return 1;
}

// --- The volume model's view ---------------------------------------------

TVolumeInfo TCDVolumeDisc::GetVolumeInfo() {
  TVolumeInfo info;
  TFSReader* fs = reader_.CurrentFSReader();
  if (!fs) return info;
  info.volumeBytes = fs->GetVolumeBytes();
  if (!fs->GetCreationTime(info.creationTime)) info.creationTime = TCDReader::GetCreationTime();
  info.volumeLabel = fs->GetVolumeLabel();
  // Descriptor texts are blank-padded to their fields (ECMA-119 8.4); a
  // field of blanks holds nothing.
  const auto trimmed = [](std::string text) {
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  };
  info.publisher = trimmed(fs->GetPublisher());
  info.preparer = trimmed(fs->GetPreparer());
  info.application = trimmed(fs->GetApplication());
  info.copyrightFile = trimmed(fs->GetCopyrightFile());
  info.abstractFile = trimmed(fs->GetAbstractFile());
  info.bibliographicFile = trimmed(fs->GetBibliographicFile());
  return info;
}

std::vector<TSkippedRecord> TCDVolumeDisc::SkippedRecords(uint32_t extentWord) {
  TFSReader* fs = reader_.CurrentFSReader();
  return fs ? fs->SkippedRecords(extentWord) : std::vector<TSkippedRecord>();
}

bool TCDVolumeDisc::IsIso9660() { return dynamic_cast<TISOReader*>(reader_.CurrentFSReader()) != nullptr; }

bool TCDVolumeDisc::HasJoliet() {
  auto* iso = dynamic_cast<TISOReader*>(reader_.CurrentFSReader());
  return iso && iso->Joliet.DescriptorType == 2;
}

uint32_t TCDVolumeDisc::GetRootDirectory(uint8_t kind) {
  TFSReader* fs = reader_.CurrentFSReader();
  return fs ? fs->GetRootDirectory(kind) : 0;
}

TDriveResult TCDVolumeDisc::ReadSectors(uint32_t sector, uint32_t count, uint8_t* buffer) {
  TFSReader* fs = reader_.CurrentFSReader();
  if (!fs || !buffer || !reader_.Context().buffer) return dr::kCannotServe;
  for (uint32_t i = 0; i < count; ++i) {
    const TDriveResult r = fs->ReadSector(reader_.Context(), int32_t(sector + i), reader_.GetQuickRead(), false);
    if (!ReadOk(reader_.Context(), r)) return r;
    std::memcpy(buffer + size_t(i) * kBlock, reader_.Context().buffer, kBlock);
  }
  return 0;
}

TDriveResult TCDVolumeDisc::ProbeSectors(uint32_t sector, uint32_t count, uint8_t* buffer) {
  TFSReader* fs = reader_.CurrentFSReader();
  if (!fs || !buffer || !reader_.Context().buffer || count == 0 || count > kProbeRunSectors) return dr::kCannotServe;
  const TDriveResult r = fs->ReadRun(reader_.Context(), int32_t(sector), int32_t(count));
  if (!ReadOk(reader_.Context(), r)) return r;
  std::memcpy(buffer, reader_.Context().buffer, size_t(count) * kBlock);
  return 0;
}

uint32_t TCDVolumeDisc::VolumeEndSector() {
  TFSReader* fs = reader_.CurrentFSReader();
  if (auto* iso = dynamic_cast<TISOReader*>(fs)) return uint32_t(iso->VolumeEndSector());
  return fs ? uint32_t(reader_.GetVolumeStart() + reader_.GetVolumeSize()) : 0;
}

}  // namespace vt
