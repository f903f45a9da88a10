#include "disc/reader/dCdScan.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include <cstring>

#include "disc/fs/dISORead.h"
#include "disc/fs/dUDFLost.h"
#include "disc/fs/dUDFRead.h"
#include "disc/model/IdentAPI.h"
#include "disc/reader/dAudRead.h"
#include "disc/reader/dCdRead.h"
#include "disc/scsi/dScsiAll.h"
#include "foundation/kOptions.h"

namespace vt {

namespace {

// A cancel request stops every drive command, so it is cleared before the
// kept retry count is written back.
class TScanEnd {
 public:
  explicit TScanEnd(TCDReader& reader) : reader_(reader) {
    kept_ = reader.Context().drive && TryGetReadRetryCount(reader.Context(), count_);
  }
  ~TScanEnd() {
    reader_.ClearCancelRequest();
    if (kept_) SetReadRetryCount(reader_.Context(), count_);
  }
  TScanEnd(const TScanEnd&) = delete;
  TScanEnd& operator=(const TScanEnd&) = delete;

 private:
  TCDReader& reader_;
  uint8_t count_ = 0;
  bool kept_ = false;
};

// Partition start and length of the forced-scan disc profiles, by the item
// index of urForceScanComboList: where each packet-writing program or
// recorder puts the partition on the media it formats.
struct TForcedScanProfile {
  int32_t start;
  int32_t length;
};
constexpr TForcedScanProfile kForcedScanProfiles[] = {
    {0, 0},          {0, 332743},     {0, 90000},      {547, 332196},   {2464, 272864},  {2464, 292480},
    {1824, 271712},  {1824, 293120},  {513, 359336},   {384, 258048},   {288, 276224},   {288, 294272},
    {1376, 275136},  {1344, 293600},  {1344, 2296256}, {1344, 2293472}, {320, 276192},   {2464, 292480},
    {384, 276128},   {2464, 2295136}, {2464, 2292352}, {547, 2297084},  {547, 2294300},  {528, 2294576},
    {528, 2294576},  {272, 536048},   {272, 536048},   {272, 684752},   {320, 2294768},  {320, 2294768},
    {272, 2236160},  {272, 2236160},  {288, 2294576},  {288, 2294576}};
constexpr int32_t kForcedScanProfileCount = int32_t(std::size(kForcedScanProfiles));
static_assert(kForcedScanProfileCount == 34);

}  // namespace

int64_t TCDReader::GetSurfaceBlocks(int64_t* claimed) const {
  TFSReader* fs = CurrentFSReader();
  const int64_t start = GetVolumeStart();
  // An ISO 9660 volume of a later session counts its size from the disc's
  // first sector, as its extents do.
  int64_t end = start + GetVolumeSize();
  if (auto* iso = dynamic_cast<TISOReader*>(fs); iso && iso->VolumeEndSector() > 0) end = iso->VolumeEndSector();
  const int64_t blocks = std::max<int64_t>(end - start, 0);
  if (claimed) *claimed = blocks;
  const int32_t area = GetAreaLength(FindTrack(int32_t(start)));
  return area > 0 ? std::min<int64_t>(blocks, area) : blocks;
}

int32_t SurfaceStep(int32_t blocks, double ratio) {
  if (blocks <= 0 || !(ratio > 0)) return 0;
  const double step = std::floor(double(blocks) / ratio);
  return step >= 1 && step <= double(std::numeric_limits<int32_t>::max()) ? int32_t(step) : 0;
}

uint8_t TCDReader::ScanSurface(int32_t blocks, TSurfaceRecord& record, double ratio) {
  TFSReader* fs = CurrentFSReader();
  const int32_t capacity = record.ZoneCount;
  const int32_t step = SurfaceStep(blocks, ratio);
  if (capacity <= 0 || !fs || step == 0) return ssNothingScanned;
  record.ZoneCount = 0;
  record.Start = int32_t(GetVolumeStart());
  record.Scanned = GetSurfaceBlocks(&record.Claimed);
  const int64_t runs = record.Scanned / step;
  if (runs <= 0) return ssLastReadable;

  // Every run can add one zone at most.
  record.Zones.assign(size_t(std::min<int64_t>(capacity, runs)), TScanZone{});
  TZoneRecord zones{0, record.Zones.data()};
  uint8_t result = ssLastReadable;
  TScanEnd end(*this);
  // One try per probe: the scan measures what the disc gives at once.
  if (ctx.drive) SetReadRetryCount(ctx, 1);
  const int64_t total = int64_t(blocks) * runs;
  int64_t sector = record.Start;
  for (int64_t run = 0; run < runs; ++run, sector += step) {
    const uint8_t probe = fs->ScanBlocks(ctx, int32_t(sector), blocks, int32_t(record.Zones.size()), zones);
    // Cancel ends the scan at the probe it refused: the thousands left would
    // each be refused too, and each would still pump the dialog's events.
    if (probe == sbStopped) break;
    result = probe;
    record.ZoneCount = zones.count;
    if (onProgress) onProgress(blocks, total);
    if (ctx.drive) SetReadRetryCount(ctx, 1);
  }
  return result;
}

namespace {

// Slots of one round of the audio test: 32 blocks are read, then read again.
constexpr int32_t kAudioTestSlots = 32;

struct TAudioTestArea {
  int32_t start = 0;
  int32_t count = 0;
  std::vector<uint8_t> data = std::vector<uint8_t>(kTransferSize);
};

}  // namespace

int32_t CompareOverlapBlock(const uint8_t* first, int32_t firstCount, int32_t index, int32_t& count,
                            const uint8_t* second, int32_t lead) {
  if (!first || !second || index < 0 || index >= firstCount || count <= 0 || lead < 0) return -1;
  const uint8_t* frame = first + size_t(index) * kAudioFrameSize;
  // Silence cannot be located, nor can a constant or very short-period
  // frame (digital silence that is not zero, a test tone): it would match
  // anywhere within a drive's jitter and blame the drive for the music.
  if (!audiosync::IsAnchor(frame, kAudioFrameSize)) {
    count = 0;
    return 0;
  }
  uint32_t end = 0, following = uint32_t(count);
  const uint32_t expected = uint32_t(std::min<int64_t>(int64_t(lead) + index, count)) * kAudioFrameSize;
  if (audiosync::FindSectorOverlap(1, frame, second, expected, end, following) != audiosync::omFound ||
      following == 0)
    return -1;
  const int32_t d = std::min(firstCount - index - 1, int32_t(following));
  count = d + 1;
  int32_t differing = 0;
  for (int32_t i = 0; i < d; ++i)
    if (std::memcmp(frame + size_t(i + 1) * kAudioFrameSize, second + end + size_t(i) * kAudioFrameSize,
                    kAudioFrameSize) != 0)
      ++differing;
  return differing;
}

uint8_t TCDReader::TestAudioTrack(int track, int32_t overlap, int32_t length, int32_t& syncErrors, int32_t& tested,
                                  int32_t& readErrors) {
  syncErrors = tested = readErrors = 0;
  if (!audioReader || !ctx.drive || !ctx.buffer || track < 0 || track >= audioReader->TrackCount()) return atFailed;
  const int64_t trackStart = audioReader->TrackStart(track);
  const int64_t end = trackStart + std::max(length, 0);
  overlap = std::max(overlap, 0);
  // Drives that report their capabilities page are asked with READ CD first.
  uint8_t caps[20] = {};
  uint32_t capsSize = sizeof caps;
  const bool capsRead = GetCapabilities(caps, capsSize);
  std::vector<TAudioTestArea> firstReads(kAudioTestSlots), secondReads(kAudioTestSlots);
  SaveModeParameters(ctx);
  bool detected = false;
  // The drive's parameters go back on every way out, after the cancel request
  // is cleared (a pending cancel would stop the mode commands).
  struct TAudioTestEnd {
    TCDReader& r;
    ~TAudioTestEnd() {
      r.ClearCancelRequest();
      RestoreModeParameters(r.ctx);
      if (r.audioReader->modeChanged) RestoreBlockLength(r.ctx);
    }
  } restore{*this};

  const int64_t total = 2 * int64_t(std::max(length, 0));
  int64_t framesRead = 0;
  auto readInto = [&](TAudioTestArea& area, int64_t start) {
    std::fill(area.data.begin(), area.data.end(), uint8_t(0));
    const int32_t n = int32_t(std::min<int64_t>(end - start, kAudioBlockFrames));
    if (!audioReader->ReadAudioBlock(ctx, int32_t(start), n, capsRead, detected)) return false;
    std::memcpy(area.data.data(), ctx.buffer, size_t(n) * kAudioFrameSize);
    area.start = int32_t(start);
    area.count = n;
    framesRead += n;
    if (onProgress) onProgress(n, total);
    return true;
  };

  // The progress reaches its end also when a read fails: the media test
  // goes on with the next track.
  auto failed = [&] {
    if (framesRead < total && onProgress) onProgress(total - framesRead, total);
    return detected ? atFailed : atNoReadCommand;
  };
  int64_t position = trackStart;
  while (end - kAudioBlockFrames >= position) {
    const int32_t slots = int32_t(std::clamp<int64_t>((end - position) / kAudioBlockFrames, 1, kAudioTestSlots));
    for (int32_t s = 0; s < slots; ++s) {
      if (!readInto(firstReads[size_t(s)], position)) return failed();
      position += firstReads[size_t(s)].count;
    }
    for (int32_t s = 0; s < slots; ++s) {
      const int64_t start = std::max<int64_t>(firstReads[size_t(s)].start - overlap, trackStart);
      if (!readInto(secondReads[size_t(s)], start)) return failed();
    }
    for (int32_t s = 0; s < slots; ++s) {
      int32_t count = secondReads[size_t(s)].count;
      const int32_t lead = int32_t(firstReads[size_t(s)].start - secondReads[size_t(s)].start);
      const int32_t differing = CompareOverlapBlock(firstReads[size_t(s)].data.data(), firstReads[size_t(s)].count,
                                                    0, count, secondReads[size_t(s)].data.data(), lead);
      if (differing < 0) {
        ++syncErrors;
      } else {
        tested += count;
        readErrors += differing;
      }
    }
  }
  if (framesRead < total && onProgress) onProgress(total - framesRead, total);
  return atDone;
}

std::vector<std::string> KnownScanSectors(TFileCollection& listed) {
  std::vector<std::string> known;
  for (TDirRecordExStream* s : {&listed.Folders(), &listed.Files()})
    for (int32_t i = 0; i < s->GetRecordCount(); ++i) {
      const uint32_t flags = s->Record(i)->Flags;
      if (!(flags & efDeleted)) known.push_back(std::to_string(ExtentSector(flags)));
    }
  std::sort(known.begin(), known.end());
  return known;
}

std::string LostScanUnreadMessage(char driveLetter, int64_t blocks) {
  return std::to_string(blocks) + (blocks == 1 ? " block" : " blocks") + " of the UDF partition on disc (" +
         std::string(1, driveLetter) + ":) could not be read.^^Lost objects recorded there could not be found.";
}

int64_t TCDReader::ScanLostObjects(const std::vector<std::string>& knownSectors, TFileCollection& collection,
                                   TFolderId parentFolder, const TLostScanProgress& onProgress) {
  auto* udf = dynamic_cast<TUDFReader*>(CurrentFSReader());
  if (!udf) return 0;
  if (IsForcedScanSelected() && AddWholeTrackFile(collection, parentFolder)) return 0;
  // A forced scan looks for files only: without a volume, folders found
  // cannot be opened.
  const uint8_t kind = IsForcedScanSelected() ? uint8_t(lkFilesOnly)
                                              : uint8_t(OptionValue(TOption::urLostObjectsComboList));
  const bool identify = OptionChecked(TOption::urAlwaysTryToIdentify) && GetIdentifierVersion() != 0;
  // The reader's progress event and identification are the scan's only for
  // its duration, also when it fails.
  struct TRestore {
    TUDFReader& reader;
    TLostScanProgress kept;
    bool identify;
    ~TRestore() {
      reader.LostScanProgress = std::move(kept);
      reader.IdentifyLostFiles = false;
      if (identify) UnloadIdentifier();
    }
  } restore{*udf, udf->LostScanProgress, identify};
  udf->LostScanProgress = onProgress;
  udf->IdentifyLostFiles = identify;
  udf->ScanLostObjects(ctx, knownSectors, collection, parentFolder, onProgress, kind);
  udf->FinishLostScan();
  return udf->LostScanUnreadBlocks;
}

bool TCDReader::AddWholeTrackFile(TFileCollection& collection, TFolderId parentFolder) {
  // Video recorders of these profiles write a title as one track: from a
  // fixed sector (or the track start) to the track's end it is one file.
  const int32_t profile = OptionValue(TOption::urForceScanComboList);
  uint32_t track = 0;
  switch (profile) {
    case 26: track = 4; break;
    case 29: case 31: track = 1; break;
    case 24: case 33: track = 2; break;
    default: return false;
  }
  TTrackInfo info;
  if (!ReadOk(ctx, ReadTrackInformation(ctx, track, info))) return false;
  int64_t start = 0, count = 0;
  if (profile == 26) {
    start = info.start;
    if (info.lastRecordedValid && info.lastRecorded > info.start)
      count = int64_t(info.lastRecorded) - info.start + 1;
    else if (!info.lastRecordedValid && info.size != 0)
      count = info.size;
  } else if (profile == 31) {
    start = 1024;
    if (info.size > 1024) count = int64_t(info.size) - 1024;
  } else {
    start = 16384;
    if (info.size > 16384) count = int64_t(info.size) - (profile == 29 ? 16384 : 496);
  }
  // The record's extent word keeps the start in 24 bits.
  if (count <= 0 || start > 0xFFFFFF) return false;
  TDirRecordEx* record = collection.Files().AppendRecord();
  ClearRecord(*record);
  record->TargetSlot = 0;
  record->ParentId = parentFolder;
  record->Size = int64_t(2048) * count;
  record->Name.Assign("VTS_01_1.VOB");
  record->Date = FileTimeToPacked(GetCreationTime());
  record->Flags = uint32_t(start) << 8;
  // The file is copied through a plain reader of the disc's sectors.
  ClearReaders();
  AddReader({"ISO_READER",
             std::make_shared<TISOReader>(0, rmReadCdMode1, OptionChecked(TOption::peAlwaysUseCDdriveCapabilities)),
             0, 0});
  currentReader = 0;
  return true;
}

void TCDReader::ForceUDFScan() {
  ClearReaders();
  int32_t index = OptionValue(TOption::urForceScanComboList);
  if (index < 0 || index >= kForcedScanProfileCount) index = 1;
  const TForcedScanProfile& profile = kForcedScanProfiles[index];
  auto udf = std::make_shared<TUDFReader>(0, rmReadCdMode2Form1,
                                          OptionChecked(TOption::peAlwaysUseCDdriveCapabilities));
  udf->ForcedScan = true;
  udf->LogicalBlockSize = 2048;
  udf->PartitionStart = profile.start;
  udf->PartitionLength = profile.length;
  AddReader({"UDF_READER", std::move(udf), 0, 0});
  currentReader = 0;
}

}  // namespace vt
