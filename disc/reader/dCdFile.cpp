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

TDriveResult TCDReader::CopyFileData(int32_t sector, const TChunkWriter& out, int64_t size,
                                     const TBytesEvent& onBytes, const TBlockLender* lender) {
  TFSReader* fs = CurrentFSReader();
  if (!fs) return 0;
  if (!ctx.buffer) return dr::kCannotServe;
  if (size <= 0) return FindEmptyFile(*fs, sector, false);
  // Whole transfers land one after another in a larger block, the drive's
  // transfer buffer moving along it, and reach the output in one piece per
  // block (fewer and larger writes). The block is the caller's when it lends
  // them, else the reader's own. A short chunk ends the run, so that every
  // transfer starts on an aligned address. The transfer buffer is put back
  // however the loop ends.
  if (lender && (!lender->take || lender->bytes < int64_t(kTransferSize))) lender = nullptr;
  if (!lender && !gather_) {
    gatherBlock_.reset(new (std::nothrow) uint8_t[kGatherBytes + 4096]);
    if (gatherBlock_)
      gather_ = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(gatherBlock_.get()) + 4095) &
                                           ~uintptr_t(4095));
  }
  // Only the bytes delivered reach the output, so nothing past a request
  // needs clearing.
  uint8_t* const transfer = ctx.buffer;
  uint8_t* block = nullptr;
  const TMovingTransfer moving(ctx, lender, block);
  const int64_t capacity = lender ? lender->bytes : gather_ ? int64_t(kGatherBytes) : int64_t(kTransferSize);
  // In a lent block a reader may take as much a command as the system lets
  // one carry (ReadLimit), as the extraction of a track does: a file costs
  // a command where 64 KB transfers cost two or three, and on a drive behind
  // an emulated ATA bus each command costs more than its bytes.
  const auto room = [&](int64_t held) {
    return lender ? uint32_t(std::min<int64_t>(capacity - held, UINT32_MAX)) : kTransferSize;
  };
  ctx.bufferBytes = room(0);
  const int64_t largest = int64_t(ReadLimit(ctx)) / 4096 * 4096;
  int64_t held = 0;
  const auto flush = [&] {
    const bool ok = held == 0 || (out && out(block, held));
    held = 0;
    if (lender && lender->done) lender->done(block);
    if (lender) block = nullptr;
    return ok;
  };
  fs->ResetFileState();
  // What a read ahead kept is served by the reader that kept it, while its
  // block is held; a lender that shares its blocks lets the reads read on.
  if (keptBlock_ && keptBy_ != fs) DropReadAhead();
  if (!keptBlock_) fs->Kept = {};
  const bool shares = lender && lender->share && lender->release;
  fs->ServeKept = ctx.drive != nullptr;
  fs->MayReadAhead = shares && lender->roomPastOutput && ctx.drive;
  const TScopeExit readsAsAsked([fs] { fs->ServeKept = fs->MayReadAhead = false; });
  int64_t remaining = size;
  TDriveResult r = 0;
  do {
    int32_t bytes = 0;
    if (!block) block = lender ? lender->take() : gather_ ? gather_ : transfer;
    if (!block) {
      r = dr::kWriteFailed;
      break;
    }
    ctx.buffer = block + held;
    ctx.bufferBytes = room(held);
    try {
      r = fs->ReadFileChunk(ctx, sector, remaining, bytes, quickRead);
      // A chunk read elsewhere, or a read that failed, dropped what was kept.
      if (keptBlock_ && fs->Kept.count == 0) DropReadAhead();
      bytes = std::clamp<int32_t>(bytes, 0, int32_t(ctx.bufferBytes));
      if (IsCommandOk(ctx.drive, r) && bytes > 0 && fs->ServedAt) {
        // The chunk lies in the kept block: what is held goes out first,
        // then the chunk where it lies, with a hold of its own on the block
        // for an output that keeps lent blocks.
        if (block && !flush()) {
          r = dr::kWriteFailed;
        } else {
          const bool adopt = shares && lender->adopt && keptBlock_ && lender->share(keptBlock_);
          if (adopt) lender->adopt(keptBlock_);
          const bool ok = out && out(fs->ServedAt, bytes);
          if (adopt && lender->done) lender->done(keptBlock_);
          if (!ok) r = dr::kWriteFailed;
        }
      } else if (IsCommandOk(ctx.drive, r) && bytes > 0) {
        held += bytes;
        // The sectors read past the chunk stay where they landed, the block
        // held for them; the block ends here, so that no later chunk lands
        // on them.
        const bool fetched = fs->Fetched.count > 0 && fs->MayReadAhead && lender->share(block);
        if (fetched) {
          keptBlock_ = block;
          keptRelease_ = lender->release;
          keptBy_ = fs;
          fs->Kept = fs->Fetched;
        }
        // A chunk of a part of a page ends the run, so that every transfer
        // starts page-aligned; so does a block without room for the largest.
        if ((fetched || bytes % 4096 != 0 || held + largest > capacity || remaining <= 0) && !flush())
          r = dr::kWriteFailed;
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
  if (r != dr::kWriteFailed && block && !flush()) r = dr::kWriteFailed;
  return r;
}

void TCDReader::DropReadAhead() {
  if (keptBy_ && keptBy_ == CurrentFSReader()) CurrentFSReader()->Kept = {};
  if (keptBlock_ && keptRelease_) keptRelease_(keptBlock_);
  keptBlock_ = nullptr;
  keptRelease_ = nullptr;
  keptBy_ = nullptr;
}

TDriveResult TCDReader::RescueFileData(int32_t sector, uint8_t mode, int64_t size, const TChunkWriter& out,
                                       const TBlockLender* lender) {
  TFSReader* fs = CurrentFSReader();
  if (!fs) return 0;
  chunkQuality = cqComplete;
  if (!ctx.buffer) return dr::kCannotServe;
  if (size <= 0) {
    const TDriveResult r = FindEmptyFile(*fs, sector, true, mode == rsAsIs);
    if (IsCommandOk(ctx.drive, r)) return r;
    chunkQuality = cqNotRead;
    if (r != dr::kStop && !IsDriveReady()) {
      ShowErrorBox(nullptr, kDriveNotReadyMessage, kDriveNotReadyHelp);
      return dr::kStop;
    }
    return r;
  }
  // With blocks lent, each chunk lands behind the last one kept in the
  // block, and the block reaches the output when the next transfer would not
  // fit or a chunk was short (so that every transfer starts aligned). A
  // chunk that is not kept is read over. The transfer buffer is put back and
  // the block handed back however the loop ends.
  if (lender && (!lender->take || lender->bytes < int64_t(kTransferSize))) lender = nullptr;
  uint8_t* block = nullptr;
  const TMovingTransfer moving(ctx, lender, block);
  int64_t held = 0;
  const auto flush = [&] {
    if (!block) return true;
    const bool ok = held == 0 || (out && out(block, held));
    held = 0;
    if (lender->done) lender->done(block);
    block = nullptr;
    return ok;
  };
  fs->ResetFileState();
  int64_t remaining = size;
  TDriveResult r = 0;
  do {
    uint8_t quality = cqComplete;
    int32_t bytes = 0;
    const int64_t before = remaining;
    if (lender) {
      if (!block) block = lender->take();
      if (!block) return dr::kWriteFailed;
      ctx.buffer = block + held;
    }
    try {
      r = fs->ReadFileChunkTuned(ctx, uint8_t(rescueTuning.retry), uint8_t(rescueTuning.force),
                                 uint8_t(rescueTuning.jump), mode == rsAsIs, sector, remaining, bytes);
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
    if (r != dr::kStop) {
      if (mode == rsAsIs && fs->LastReadStatus == lrsSalvaged) quality = chunkQuality = cqDamaged;
      if (mode == rsFillZeroes && !IsCommandOk(ctx.drive, r) && rescueTuning.overread) {
        quality = chunkQuality = cqDamaged;
        std::memset(ctx.buffer, 0, size_t(bytes));
        r = 0;
      }
      if (IsCommandOk(ctx.drive, r) && bytes > 0) {
        try {
          if (!lender) {
            if (!(out && out(ctx.buffer, bytes))) r = dr::kWriteFailed;
          } else {
            held += bytes;
            if ((bytes != int32_t(kTransferSize) || held + int64_t(kTransferSize) > lender->bytes ||
                 remaining <= 0) && !flush())
              r = dr::kWriteFailed;
          }
        } catch (const EStreamError&) {
          r = dr::kWriteFailed;
        }
      }
      if (!IsCommandOk(ctx.drive, r) && r != dr::kWriteFailed) {
        quality = chunkQuality = cqNotRead;
        r = 0;
      }
    }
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
  if (r != dr::kWriteFailed && !flush()) r = dr::kWriteFailed;
  return r;
}

TDriveResult TCDReader::FindEmptyFile(TFSReader& fs, int32_t sector, bool tuned, bool salvage) {
  fs.ResetFileState();
  int64_t remaining = 0;
  int32_t bytes = 0;
  try {
    return tuned ? fs.ReadFileChunkTuned(ctx, uint8_t(rescueTuning.retry), uint8_t(rescueTuning.force),
                                         uint8_t(rescueTuning.jump), salvage, sector, remaining, bytes)
                 : fs.ReadFileChunk(ctx, sector, remaining, bytes, quickRead);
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
      r = fs.ReadFileChunk(ctx, sector, remaining, bytes, quickRead);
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
