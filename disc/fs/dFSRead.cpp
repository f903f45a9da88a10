#include "disc/fs/dFSRead.h"

#include <algorithm>
#include <cstring>

#include "disc/model/IdentAPI.h"
#include "disc/scsi/dScsiAll.h"
#include "foundation/kSysUtil.h"

namespace vt {

namespace {

constexpr int32_t kMaxTransfer = int32_t(kTransferSize);
// Whole sectors of 2352 bytes that fit one transfer.
constexpr int32_t kMaxRawSectors = kMaxTransfer / 2352;
constexpr uint32_t kRawSector = 2352;

// Puts back, on every way out, the fields that a ladder changes for its steps.
class TLadderState {
 public:
  explicit TLadderState(TFSReader& r)
      : r_(r), tries_(r.Tries), recovery_(r.RecoveryCount), callback_(r.Partition->ReadCallback) {}
  ~TLadderState() {
    r_.Tries = tries_;
    r_.RecoveryCount = recovery_;
    r_.Partition->ReadCallback = callback_;
  }
  TLadderState(const TLadderState&) = delete;
  TLadderState& operator=(const TLadderState&) = delete;

 private:
  TFSReader& r_;
  int32_t tries_;
  uint8_t recovery_;
  TPartitionRead callback_;
};

// Mode commands share the transfer buffer: this keeps its content across them.
template <typename F>
void KeepingBuffer(TDriveContext& ctx, F&& f) {
  std::vector<uint8_t> kept;
  if (ctx.buffer) kept.assign(ctx.buffer, ctx.buffer + kTransferSize);
  f();
  if (ctx.buffer) std::memcpy(ctx.buffer, kept.data(), kTransferSize);
}

// The name has an extension: a full stop after which no backslash or colon follows.
bool HasExtension(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot != std::string_view::npos && name.find_first_of("\\:", dot) == std::string_view::npos;
}

}  // namespace

bool ReadOk(const TDriveContext& ctx, TDriveResult result) { return IsCommandOk(ctx.drive, result); }

TDriveResult WholeRead(const TDriveContext& ctx, TDriveResult result, uint32_t bytes) {
  if (ReadOk(ctx, result) && ctx.drive && ctx.drive->transferred < bytes) return dr::kCannotServe;
  return result;
}

uint8_t ReadModeFromDiscType(uint8_t discType) {
  switch (discType) {
    case 0: return rmReadCdMode1;
    case 1:
    case 2: return rmReadCdMode2Form1;
    default: return rmRead10;
  }
}

uint8_t ReadModeFromDataMode(uint8_t dataMode) {
  return dataMode == 1 ? rmReadCdMode1 : dataMode == 2 ? rmReadCdMode2Form1 : rmRead10;
}

TFSReader::TFSReader(int32_t startSector, uint8_t readMode, bool useDriveCapabilities)
    : ReadMode(readMode), UseDriveCapabilities(useDriveCapabilities) {
  Partition = std::make_unique<TCDPartition>(startSector, 2048, Step(&TFSReader::ReadOnce));
  // The kinds initialise their own state in their constructors: a virtual
  // call from here would not reach them.
  TFSReader::Init();
}

TFSReader::~TFSReader() = default;

TPartitionRead TFSReader::Step(TReadStep step) {
  return [this, step](TDriveContext& ctx, int32_t sector, int32_t count) { return (this->*step)(ctx, sector, count); };
}

TDriveResult TFSReader::RunStep(TDriveContext& ctx, TReadStep step, int32_t sector) {
  Partition->ReadCallback = Step(step);
  return Partition->Read(ctx, sector, 1);
}

bool TFSReader::StopsLoop(TDriveContext& ctx, TDriveResult result) {
  return ReadOk(ctx, result) || result == dr::kStop;
}

TDriveResult TFSReader::ReadSectors(TDriveContext& ctx, int32_t sector, int32_t count) {
  const int64_t bytes = int64_t(count) * Partition->BlockSize;
  if (count <= 0 || bytes > int64_t(ReadLimit(ctx)) || count > 0xFFFF || !ctx.buffer) return dr::kCannotServe;
  switch (ReadMode) {
    case rmRead10:
    case rmRead10AfterReadCd:
      return WholeRead(ctx, Read10(ctx, false, false, uint32_t(sector), uint16_t(count), uint32_t(bytes)),
                       uint32_t(bytes));
    case rmReadCdMode1:
    case rmReadCdMode2Form1: {
      TReadCdFields user;
      const TDriveResult r = WholeRead(ctx, ReadCd(ctx, uint32_t(sector), uint32_t(count),
                                                   ReadMode == rmReadCdMode1 ? 2 : 4, 0, user, uint32_t(bytes)),
                                       uint32_t(bytes));
      if (ReadOk(ctx, r)) return r;
      const TDriveResult r10 = WholeRead(
          ctx, Read10(ctx, false, false, uint32_t(sector), uint16_t(count), uint32_t(bytes)), uint32_t(bytes));
      if (ReadOk(ctx, r10)) ReadMode = rmRead10AfterReadCd;
      return r10;
    }
    default:
      return dr::kCannotServe;
  }
}

void TFSReader::ZeroBeforeRead(TDriveContext& ctx) const {
  // All a read may fill: a larger lent block is cleared as far as one read
  // reaches, the drive's own buffer whole.
  if (!ReadSectorsZeroesFirst) ctx.Zero(ReadLimit(ctx));
}

TDriveResult TFSReader::ReadOnce(TDriveContext& ctx, int32_t sector, int32_t count) {
  ZeroBeforeRead(ctx);
  return ReadSectors(ctx, sector, count);
}

int32_t TFSReader::FullChunk(const TDriveContext& ctx) {
  return std::max<int32_t>(32, int32_t(ReadLimit(ctx) / 4096 * 4096 / 2048));
}

TDriveResult TFSReader::ReadNextChunk(TDriveContext& ctx, const TChunkRoad& road, int32_t& sector,
                                      int64_t& remaining, int32_t& bytes) {
  // Whatever the last chunk was, this one's bytes are where this read says.
  Origin = {};
  if (!road.tuned) return ReadFileChunk(ctx, sector, remaining, bytes, road.quickRead);
  return ReadFileChunkTuned(ctx, road.retries, road.recoverRetries, road.stepBackRetries, road.salvage, sector,
                            remaining, bytes);
}

TDriveResult TFSReader::BringChunk(TDriveContext& ctx, const TChunkPlace& place, bool tuned) {
  Origin = {};
  switch (place.lies) {
    case TChunkPlace::InEntry:
      return dr::kOk;
    case TChunkPlace::Zeros:
      if (!ctx.buffer) return dr::kCannotServe;
      std::memset(ctx.buffer, 0, size_t(std::clamp<int32_t>(place.zeros, 0, int32_t(ctx.bufferBytes))));
      return dr::kOk;
    case TChunkPlace::Sectors:
      break;
  }
  const int32_t sector = place.sector, count = place.count;
  TReadAhead* const ahead = tuned ? nullptr : Ahead;
  if (!ahead || !ctx.drive || Partition->BlockSize != 2048) return ReadOnce(ctx, sector, count);
  const uint32_t medium = ctx.drive->mediumChanges;
  // Only a chunk kept whole is served: one that goes on past what was kept
  // is read whole again, in as many commands, and reaches its output in one
  // piece rather than two.
  const TKeptSectors& kept = ahead->kept;
  if (ahead->by == this && kept.count > 0 && kept.medium == medium && kept.kind == place.kind &&
      sector >= kept.start && int64_t(sector) + count <= int64_t(kept.start) + kept.count) {
    Origin.kept = kept.data + size_t(sector - kept.start) * 2048;
    Origin.sector = sector;
    Origin.count = count;
    runEnd_ = int64_t(sector) + count;
    return dr::kOk;
  }
  // A chunk elsewhere: what was kept is not taken again.
  ahead->Drop();
  // Only a chunk that goes on from the one before (a file's next one, or
  // the next file's, past a few sectors of records) reads on: a copy of
  // files spread over the disc reads each as it asks.
  constexpr int64_t kNearby = 16;
  const bool onward = runEnd_ >= 0 && sector >= runEnd_ && sector - runEnd_ <= kNearby;
  runEnd_ = int64_t(sector) + count;
  const int32_t total =
      int32_t(std::clamp<int64_t>(place.end - sector, count, std::max(count, place.full)));
  if (!MayReadOn || ReadAheadFailed || !onward || total <= count) return ReadOnce(ctx, sector, count);
  const uint8_t mode = ReadMode;
  const size_t refusals = ctx.drive->refusals.Count();
  const TDriveResult r = ReadOnce(ctx, sector, total);
  if (r == dr::kStop) return r;
  // A read that needed another read mode is one the chunk alone might not
  // have needed; one that did not move all it was asked failed
  // (WholeRead).
  if (ReadOk(ctx, r) && ReadMode == mode) {
    Origin.fetched = {ctx.buffer + size_t(count) * 2048, sector + count, total - count, medium, place.kind};
    return r;
  }
  ReadAheadFailed = true;
  ReadMode = mode;
  ctx.drive->refusals.ForgetAfter(refusals);
  return ReadOnce(ctx, sector, count);
}

bool TFSReader::TakeKeptSector(TDriveContext& ctx, int32_t sector, uint8_t kind) {
  const TReadAhead* const ahead = Ahead;
  if (!ahead || ahead->by != this || !ctx.drive || !ctx.buffer) return false;
  const TKeptSectors& kept = ahead->kept;
  if (kept.count <= 0 || kept.medium != ctx.drive->mediumChanges || kept.kind != kind || sector < kept.start ||
      sector - kept.start >= kept.count)
    return false;
  std::memcpy(ctx.buffer, kept.data + size_t(sector - kept.start) * 2048, 2048);
  return true;
}

TDriveResult TFSReader::ReadRetry(TDriveContext& ctx, int32_t sector, int32_t count) {
  TDriveResult r;
  int32_t attempts = 0;
  do {
    ZeroBeforeRead(ctx);
    r = ReadSectors(ctx, sector, count);
  } while (!StopsLoop(ctx, r) && ++attempts < Tries);
  return r;
}

TDriveResult TFSReader::ReadRecover(TDriveContext& ctx, int32_t sector, int32_t count) {
  uint8_t previous = 0;
  // The drive's count is changed only when it could be read, so that it can
  // always be put back.
  const bool known = TryGetReadRetryCount(ctx, previous);
  struct Restore {
    TDriveContext& ctx;
    bool known;
    uint8_t previous;
    ~Restore() {
      if (known) KeepingBuffer(ctx, [&] { SetReadRetryCount(ctx, previous); });
    }
  } restore{ctx, known, previous};
  TDriveResult r;
  int32_t attempts = 0;
  do {
    if (known) SetReadRetryCount(ctx, RecoveryCount);
    ZeroBeforeRead(ctx);
    r = ReadSectors(ctx, sector, count);
  } while (!StopsLoop(ctx, r) && ++attempts < Tries);
  return r;
}

TDriveResult TFSReader::ReadStepBack(TDriveContext& ctx, int32_t sector, int32_t count) {
  if (count > 1) return dr::kCannotServe;
  const int32_t block = Partition->BlockSize;
  TDriveResult r;
  int32_t attempts = 0;
  for (;;) {
    ZeroBeforeRead(ctx);
    r = ReadSectors(ctx, sector, count);
    if (ReadOk(ctx, r)) {
      // The wanted block is the last one read.
      if (count > 1 && ctx.buffer) {
        std::memmove(ctx.buffer, ctx.buffer + size_t(count - 1) * block, size_t(block));
        std::memset(ctx.buffer + block, 0, size_t(count - 1) * block);
      }
      break;
    }
    if (r == dr::kStop || ++attempts >= Tries) break;
    --sector;
    ++count;
    if (sector < Partition->StartSector || int64_t(count) * block > kMaxTransfer) break;
  }
  return r;
}

TDriveResult TFSReader::ReadSalvage(TDriveContext& ctx, int32_t sector, int32_t count) {
  const int32_t block = Partition->BlockSize;
  if (int64_t(count) * block > kMaxTransfer) return dr::kCannotServe;
  if (!ctx.buffer) return dr::kCannotServe;
  uint8_t oldFlags = 0, oldRetries = 0;
  const bool known = SetTransferBlockMode(ctx, oldFlags, oldRetries);
  ctx.Zero(kTransferSize);
  if (count >= 1 && block > 0) {
    if ((ReadMode == rmReadCdMode1 || ReadMode == rmReadCdMode2Form1) && count <= kMaxRawSectors) {
      TReadCdFields raw;
      raw.sync = raw.header = raw.subHeader = raw.userData = raw.edcEcc = true;
      ReadCd(ctx, uint32_t(sector), uint32_t(count), 0, 0, raw, uint32_t(count) * kRawSector);
      // Whatever the drive moved is kept, also when it reported the error.
      std::vector<uint8_t> sectors(ctx.buffer, ctx.buffer + size_t(count) * kRawSector);
      ctx.Zero(kTransferSize);
      const size_t userAt = ReadMode == rmReadCdMode1 ? 16 : 24;
      const size_t take = std::min<size_t>(size_t(block), kRawSector - userAt);
      for (int32_t i = 0; i < count; ++i)
        std::memcpy(ctx.buffer + size_t(i) * block, sectors.data() + size_t(i) * kRawSector + userAt, take);
    } else if (ReadMode == rmRead10 || ReadMode == rmRead10AfterReadCd) {
      // Without a raw read the blocks still come through READ(10) with the
      // TB bit set, so the drive's own data are handed on, not zeros.
      Read10(ctx, false, false, uint32_t(sector), uint16_t(count), uint32_t(count * block));
    }
  }
  if (known) KeepingBuffer(ctx, [&] { SetErrorRecovery(ctx, oldFlags, oldRetries); });
  return dr::kOk;
}

TDriveResult TFSReader::ReadSector(TDriveContext& ctx, int32_t sector, bool quickRead, bool salvage) {
  TLadderState keep(*this);
  if (quickRead) {
    Tries = 1;
    RecoveryCount = 1;
    return RunStep(ctx, &TFSReader::ReadRecover, sector);
  }
  TDriveResult r = RunStep(ctx, &TFSReader::ReadOnce, sector);
  if (!UseDriveCapabilities || StopsLoop(ctx, r)) return r;
  Tries = 16;
  r = RunStep(ctx, &TFSReader::ReadRetry, sector);
  if (StopsLoop(ctx, r)) return r;
  Tries = 8;
  RecoveryCount = 32;
  r = RunStep(ctx, &TFSReader::ReadRecover, sector);
  if (StopsLoop(ctx, r)) return r;
  Tries = 8;
  r = RunStep(ctx, &TFSReader::ReadStepBack, sector);
  if (StopsLoop(ctx, r) || !salvage) return r;
  Tries = 1;
  RunStep(ctx, &TFSReader::ReadSalvage, sector);
  return dr::kOk;
}

TDriveResult TFSReader::ReadRun(TDriveContext& ctx, int32_t sector, int32_t count) {
  TLadderState keep(*this);
  Partition->ReadCallback = Step(&TFSReader::ReadOnce);
  return Partition->Read(ctx, sector, count);
}

TDriveResult TFSReader::ReadSectorTuned(TDriveContext& ctx, int32_t sector, uint8_t retries,
                                        uint8_t recoverRetries, uint8_t stepBackRetries, bool salvage) {
  TLadderState keep(*this);
  TDriveResult r = dr::kCannotServe;
  if (retries > 0) {
    Tries = retries;
    r = RunStep(ctx, &TFSReader::ReadRetry, sector);
    if (r == dr::kStop) return r;
  }
  // Only an exact 0 skips the next step: a recovered error is tried harder.
  if (r != dr::kOk && recoverRetries > 0) {
    Tries = retries ? retries : 16;
    RecoveryCount = recoverRetries;
    r = RunStep(ctx, &TFSReader::ReadRecover, sector);
    if (r == dr::kStop) return r;
  }
  if (r != dr::kOk && stepBackRetries > 0 && stepBackRetries < 32) {
    Tries = stepBackRetries;
    r = RunStep(ctx, &TFSReader::ReadStepBack, sector);
    if (r == dr::kStop) return r;
  }
  if (salvage && !ReadOk(ctx, r)) {
    LastReadStatus = lrsSalvaged;
    Tries = 1;
    RunStep(ctx, &TFSReader::ReadSalvage, sector);
    return dr::kOk;
  }
  return r;
}

uint8_t TFSReader::ScanBlocks(TDriveContext& ctx, int32_t sector, int32_t count, int32_t capacity,
                              TZoneRecord& zones) {
  const TDriveResult r = ReadOnce(ctx, sector, count);
  if (ReadOk(ctx, r)) return sbReadable;
  // A probe the user's Cancel refused says nothing of the disc.
  if (r == dr::kStop) return sbStopped;
  if (zones.zones && zones.count >= 0 && zones.count < capacity) zones.zones[zones.count] = {sector, count};
  ++zones.count;
  return sbUnreadable;
}

bool TFSReader::GetCreationTime(uint64_t& fileTime) {
  fileTime = CurrentFileTime();
  return true;
}

bool TFSReader::Mount(TDriveContext&, int32_t, bool, bool) { return false; }

uint8_t TFSReader::OpenDirectoryTolerant(TDriveContext&, uint32_t, uint8_t, uint8_t, uint8_t, bool, bool) {
  return otFailed;
}

uint8_t TFSReader::OpenDirectory(TDriveContext&, uint32_t, bool, bool) { return odFailed; }

bool TFSReader::NextEntry(TDirRecord&) { return false; }

TDriveResult TFSReader::ReadFileChunk(TDriveContext&, int32_t&, int64_t&, int32_t& bytes, bool) {
  bytes = 0;
  return dr::kCannotServe;
}

TDriveResult TFSReader::ReadFileChunkTuned(TDriveContext&, uint8_t, uint8_t, uint8_t, bool, int32_t&, int64_t&,
                                           int32_t& bytes) {
  bytes = 0;
  return dr::kCannotServe;
}

void TFSReader::ScanLostObjects(TDriveContext&, const std::vector<std::string>&, TFileCollection&, TFolderId,
                                const TLostScanProgress&, uint8_t) {}

namespace {

// A lost file is named by its type only when it has data and no extension.
bool WantsExtension(const TDirRecordEx* record) {
  return record && record->Size > 0 && !HasExtension(record->Name.View());
}

}  // namespace

void TFSReader::RecoverExtension(TDriveContext& ctx, TDirRecordEx* record) {
  if (!WantsExtension(record) || !ctx.buffer) return;
  // A copy: the record is packed, and std::min binds references.
  const int64_t size = record->Size;
  KeepingBuffer(ctx, [&] {
    const bool useCaps = UseDriveCapabilities;
    UseDriveCapabilities = false;
    int32_t sector = int32_t(record->Flags >> 8);
    int64_t remaining = std::min<int64_t>(size, 2048);
    int32_t bytes = 0;
    const TDriveResult r = ReadFileChunk(ctx, sector, remaining, bytes, false);
    UseDriveCapabilities = useCaps;
    if (ReadOk(ctx, r)) RecoverExtensionFrom(record, ctx.buffer);
  });
}

void TFSReader::RecoverExtensionFrom(TDirRecordEx* record, const uint8_t* head) {
  if (!WantsExtension(record) || !head) return;
  ident::TIdentifierQuickInfo info{};
  info.Data = head;
  info.Count = 2048;
  const int64_t size = record->Size;  // a copy: the record is packed
  info.FileSize = std::min<int64_t>(size, 2048);
  if (!IdentifyBuffer(info) || info.State != 2 || info.Reliability < 80 || info.Description.Length == 0) return;
  const std::string description(info.Description.Text, info.Description.Length);
  const std::string extension(info.Extension.Text, info.Extension.Length);
  record->Description.Assign(description);
  const std::string name = record->Name.Str() + "." + extension;
  record->Name.Assign(name);
}

int64_t TFSReader::ReadableEnd(int64_t volumeEnd) const {
  const int64_t window = Partition->Length > 0 ? int64_t(Partition->StartSector) + Partition->Length : 0;
  return std::max(window, DiscEnd > 0 ? DiscEnd : volumeEnd);
}

void TFSReader::StepOverPastEnd(int64_t run, int64_t& remaining) {
  remaining -= std::clamp<int64_t>(run, 0, std::max<int64_t>(remaining, 0));
  LastReadStatus = lrsPastEnd;
}

}  // namespace vt
