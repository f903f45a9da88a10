#include "disc/reader/dAudRead.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <utility>

#include "disc/reader/dCdRead.h"
#include "disc/scsi/dScsiAll.h"
#include "foundation/kOptions.h"

namespace vt {

namespace {

// Tries per block and the overlap range (frames) of each extraction method:
// dynamic sync, burst copying, fixed sync 1 to 5.
struct TMethodSettings {
  int tries;
  int32_t minOverlap;
  int32_t maxOverlap;
};
constexpr TMethodSettings kMethodSettings[] = {{30, 3, 15},  {1, 0, 0},    {30, 3, 3},  {30, 6, 6},
                                               {30, 9, 9},   {30, 12, 12}, {30, 15, 15}};
constexpr int kBurstCopying = 1;

// A read "succeeds" only when the drive really moved data: the buffer is
// filled with 0xAA first and at most this many 32-bit words may keep it.
constexpr uint8_t kFillByte = 0xAA;
constexpr int kMaxFillWords = 7;
// The lead-out, lead-in and pregap between the audio session of a CD-Extra
// disc and its data session.
constexpr int32_t kSessionGap = 11400;
constexpr int32_t kSessionGapThreshold = 11250;
constexpr int kProbeTries = 3;

// Vendor pages sent after the block descriptor by the READ(10) probe.
const std::vector<uint8_t> kVendorPage4 = {0x23, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80};
const std::vector<uint8_t> kVendorPage5 = {0x01, 0x06, 0x20, 0x07, 0x00, 0x00, 0x00, 0x00};
const std::vector<uint8_t> kVendorPage6 = {0x20, 0x01, 0x00, 0x08};
const std::vector<uint8_t> kNoPage;

void Fill(TDriveContext& ctx, int32_t count) {
  std::memset(ctx.buffer, kFillByte, size_t(count) * kAudioFrameSize);
}

bool Delivered(const TDriveContext& ctx, int32_t count) {
  int untouched = 0;
  const size_t words = size_t(count) * kAudioFrameSize / 4;
  for (size_t w = 0; w < words; ++w) {
    const uint8_t* p = ctx.buffer + w * 4;
    if (p[0] == kFillByte && p[1] == kFillByte && p[2] == kFillByte && p[3] == kFillByte && ++untouched > kMaxFillWords)
      return false;
  }
  return true;
}

}  // namespace

// --- Track list ---------------------------------------------------------------------

std::vector<TAudioSpan> AudioTracksOfTable(int32_t count, const TTrackEntry* table) {
  std::vector<TAudioSpan> list;
  if (!table) return list;
  count = std::min<int32_t>(count, kMaxTracks);
  for (int32_t i = 0; i < count; ++i) {
    if (table[i].kind == 0)
      list.push_back({table[i].start, table[i].length});
    else if (i > 0 && table[i - 1].kind == 0 && !list.empty() && table[i - 1].length > kSessionGapThreshold)
      list.back().length -= kSessionGap;
  }
  return list;
}

void TAudioReader::LoadTracks(int32_t count, const TTrackEntry* table) {
  if (count <= 0 || !table) return;
  trackCount = 0;
  for (auto& t : tracks) t = TAudioTrackInfo{};
  int32_t lengths[kMaxAudioTracks] = {};
  for (const TAudioSpan& span : AudioTracksOfTable(count, table)) {
    if (trackCount >= kMaxAudioTracks) break;
    tracks[trackCount].start = span.start;
    lengths[trackCount] = span.length;
    ++trackCount;
  }
  // A damaged table can claim any length: sizes stay within 32 bits.
  constexpr int32_t kMaxFrames = std::numeric_limits<int32_t>::max() / int32_t(kAudioFrameSize);
  for (int32_t i = 0; i < trackCount; ++i) {
    const int32_t l = std::clamp(lengths[i], 0, kMaxFrames);
    tracks[i].size = l * int32_t(kAudioFrameSize);
    tracks[i].minutes = l / 4500;
    tracks[i].seconds = (l / 75) % 60;
    tracks[i].frames = l % 75;
  }
}

int32_t TAudioReader::TrackStart(int index) const {
  return index >= 0 && index < kMaxAudioTracks ? tracks[index].start : 0;
}

int32_t TAudioReader::TrackSize(int index) const {
  return index >= 0 && index < kMaxAudioTracks ? tracks[index].size : 0;
}

int64_t TAudioReader::TotalBytes() const {
  int64_t total = 0;
  for (int32_t i = 0; i < trackCount && i < kMaxAudioTracks; ++i) total += tracks[i].size;
  return total;
}

uint64_t TAudioReader::GetDiscTime() { return TCDReader::GetCreationTime(); }

// --- Finding a read command ------------------------------------------------------------

void TAudioReader::ResetModeFields() {
  modeChanged = false;
  useKeptDensity = false;
  density = 0;
  extraPageLength = 0;
  std::memset(extraPage, 0, sizeof extraPage);
}

bool TAudioReader::Read(TDriveContext& ctx, int32_t sector, int32_t count) {
  // The reader's methods are ReadAudioSectors' shifted by one; the plain
  // READ CD (6) is its "any value above 5".
  return sector >= 0 && count > 0 && ReadAudioSectors(ctx, uint32_t(sector), uint32_t(count), readMethod);
}

bool TAudioReader::ReadWithDensity(TDriveContext& ctx, bool useKept, uint8_t value, const std::vector<uint8_t>& page,
                                   int32_t sector, int32_t count) {
  useKeptDensity = useKept;
  density = value;
  extraPageLength = uint8_t(std::min(page.size(), sizeof extraPage));
  if (extraPageLength) std::memcpy(extraPage, page.data(), extraPageLength);  // an empty page has no data
  SetDensity(ctx, useKept, value, extraPageLength ? extraPage : nullptr, extraPageLength);
  return Read(ctx, sector, count);
}

bool TAudioReader::Probe(TDriveContext& ctx, uint8_t method, int32_t sector, int32_t count) {
  ResetModeFields();
  readMethod = method;
  switch (method) {
    case amReadCd:
      if (Read(ctx, sector, count)) return true;
      modeChanged = true;
      return ReadWithDensity(ctx, false, 0xFF, kNoPage, sector, count) ||
             ReadWithDensity(ctx, false, 0x82, kNoPage, sector, count);
    case amRead10:
      modeChanged = true;
      return ReadWithDensity(ctx, true, 0, kNoPage, sector, count) ||
             ReadWithDensity(ctx, false, 0x00, kNoPage, sector, count) ||
             ReadWithDensity(ctx, false, 0x82, kNoPage, sector, count) ||
             ReadWithDensity(ctx, false, 0x04, kNoPage, sector, count) ||
             ReadWithDensity(ctx, false, 0x00, kVendorPage4, sector, count) ||
             ReadWithDensity(ctx, false, 0x00, kVendorPage5, sector, count) ||
             ReadWithDensity(ctx, false, 0x00, kVendorPage6, sector, count);
    case amVendorD8:
      modeChanged = true;
      return Read(ctx, sector, count) || ReadWithDensity(ctx, true, 0, kNoPage, sector, count) ||
             ReadWithDensity(ctx, false, 0, kNoPage, sector, count) ||
             ReadWithDensity(ctx, false, 4, kNoPage, sector, count);
    case amVendorD9:
      modeChanged = true;
      return Read(ctx, sector, count);
    case amVendorD4:
      modeChanged = true;
      return Read(ctx, sector, count) || ReadWithDensity(ctx, true, 0, kNoPage, sector, count) ||
             ReadWithDensity(ctx, false, 0, kNoPage, sector, count);
    default:
      return false;
  }
}

bool TAudioReader::DetectReadCommand(TDriveContext& ctx, int32_t sector, int32_t count) {
  ResetModeFields();
  PauseAudio(ctx);
  if (readMethod >= amReadCd && readMethod <= amVendorD4) {
    const uint8_t chosen = readMethod;
    for (int t = 0; t < kProbeTries; ++t) {
      Fill(ctx, count);
      if (Probe(ctx, chosen, sector, count)) return Delivered(ctx, count);
    }
    return false;
  }
  Fill(ctx, count);
  readMethod = amPlainReadCd;
  if (Read(ctx, sector, count)) return Delivered(ctx, count);
  for (uint8_t method = amReadCd; method <= amVendorD4; ++method) {
    for (int t = 0; t < kProbeTries; ++t) {
      Fill(ctx, count);
      if (Probe(ctx, method, sector, count)) return Delivered(ctx, count);
    }
  }
  readMethod = amAutodetect;
  return false;
}

bool TAudioReader::ReadBlock(TDriveContext& ctx, int32_t sector, int32_t count, bool& detected, uint8_t& error) {
  error = reNone;
  if (!ctx.buffer || count <= 0 || count > kAudioBlockFrames) {
    error = reReadFailed;
    return false;
  }
  if (detected) {
    if (Read(ctx, sector, count)) return true;
    error = reReadFailed;
    return false;
  }
  if (DetectReadCommand(ctx, sector, count)) {
    detected = true;
    return true;
  }
  error = readMethod != amAutodetect ? reChosenFails : reNoCommand;
  return false;
}

bool TAudioReader::ReadAudioBlock(TDriveContext& ctx, int32_t sector, int32_t count, bool tryReadCdFirst,
                                  bool& detected) {
  uint8_t error = reNone;
  if (detected) return ReadBlock(ctx, sector, count, detected, error) && error == reNone;
  if (tryReadCdFirst) {
    readMethod = amReadCd;
    if (ReadBlock(ctx, sector, count, detected, error) && error == reNone) return true;
  }
  readMethod = amAutodetect;
  return ReadBlock(ctx, sector, count, detected, error) && error == reNone;
}

// --- Alignment helpers --------------------------------------------------------------

namespace audiosync {

TOverlapMatch FindSectorOverlap(uint32_t n, const uint8_t* pattern, const uint8_t* data, uint32_t expected,
                                uint32_t& end, uint32_t& frames) {
  constexpr uint32_t kStep = 24;
  if (n == 0 || frames < n + 1) return omNone;
  const uint32_t patternBytes = n * kAudioFrameSize;
  const uint32_t searched = (frames - n) * kAudioFrameSize;  // positions before it leave a whole frame
  const uint32_t total = frames * kAudioFrameSize;
  const auto matches = [&](int64_t at) {
    return at >= 0 && at < int64_t(searched) && std::memcmp(data + at, pattern, patternBytes) == 0;
  };
  // Positions at the same distance from the expected place are tried in
  // pairs, the nearest first: the first pair with a match decides.
  const int64_t centre = std::min<int64_t>(expected, searched) / kStep * kStep;
  for (int64_t distance = 0; centre - distance >= 0 || centre + distance < int64_t(searched); distance += kStep) {
    const bool before = matches(centre - distance);
    const bool after = distance > 0 && matches(centre + distance);
    if (!before && !after) continue;
    if (before && after) return omAmbiguous;
    end = uint32_t((before ? centre - distance : centre + distance) + patternBytes);
    frames = (total - end) / kAudioFrameSize;
    return omFound;
  }
  return omNone;
}

bool IsSilent(const uint8_t* data, uint32_t frames) {
  const size_t bytes = size_t(frames) * kAudioFrameSize;
  return std::all_of(data, data + bytes, [](uint8_t b) { return b == 0; });
}

int32_t FirstSoundWindow(const uint8_t* data, uint32_t frames) {
  for (uint32_t i = 0; i + kPatternFrames <= frames; ++i)
    if (!IsSilent(data + size_t(i) * kAudioFrameSize, kPatternFrames)) return int32_t(i);
  return -1;
}

int32_t LastSoundWindow(const uint8_t* data, uint32_t frames) {
  for (uint32_t i = frames; i >= kPatternFrames; --i) {
    const uint32_t at = i - kPatternFrames;
    if (!IsSilent(data + size_t(at) * kAudioFrameSize, kPatternFrames)) return int32_t(at);
  }
  return -1;
}

}  // namespace audiosync

// --- Extraction ----------------------------------------------------------------------

namespace {

using namespace audiosync;

// One extraction of a track: the loop of blocks, with the state that the
// alignment carries from one block to the next.
class TAudioExtraction {
 public:
  using TReadBlock = std::function<bool(int32_t sector, int32_t count, uint8_t& error)>;
  TAudioExtraction(TDriveContext& ctx, TReadBlock readBlock, int32_t start, int32_t end, int fd, TAudioSink* sink,
                   const TAudioProgress& onProgress)
      : ctx_(ctx), readBlock_(std::move(readBlock)), start_(start), end_(end), current_(start), fd_(fd),
        sink_(sink), onProgress_(onProgress), first_(size_t(kAudioBlockFrames) * kAudioFrameSize),
        out_(size_t(kAudioBlockFrames) * kAudioFrameSize), pattern_(kPatternBytes) {
    const int32_t method = std::clamp(OptionValue(TOption::AeExtractionMethodCfgComboList), 0, 6);
    burst_ = method == kBurstCopying;
    settings_ = kMethodSettings[method];
    swapChannels_ = OptionValue(TOption::AeSwapStereoChannelsCfgCheckBox) > 0;
    bigEndian_ = OptionValue(TOption::AeBigEndianCfgCheckBox) > 0;
  }

  void Run() {
    while (!done_ && !failed_ && !cancelled_) Block();
    if (!failed_ && !cancelled_) Report();
  }

  bool failed_ = false, cancelled_ = false;
  uint8_t readError_ = 0;

 private:
  void Block() {
    const int32_t chunk = std::min(kAudioBlockFrames, end_ - current_);
    if (chunk <= 0) {
      done_ = true;
      return;
    }
    for (int tries = settings_.tries; tries > 0 && !failed_ && !cancelled_; --tries) {
      const int32_t count = end_ - current_ >= kAudioBlockFrames ? chunk : std::min(chunk + overlap_, kAudioBlockFrames);
      const int32_t readStart = std::max(current_ - overlap_, start_);
      if (!ReadTwice(readStart, count)) return;
      if (burst_) return Burst(count);
      if (Aligned(readStart, uint32_t(count))) return;
      overlap_ = std::min(overlap_ + 1, settings_.maxOverlap);
      if (tries == 1) Unaligned(readStart, count, chunk);
    }
  }

  // The first read is kept aside and the same frames read again; then the
  // frames written by the previous block are reported.
  bool ReadTwice(int32_t sector, int32_t count) {
    if (!burst_) {
      if (!readBlock_(sector, count, readError_)) return Fail();
      std::memcpy(first_.data(), ctx_.buffer, size_t(count) * kAudioFrameSize);
    }
    if (!readBlock_(sector, count, readError_)) return Fail();
    return Report();
  }

  bool Fail() {
    failed_ = true;
    return false;
  }

  bool Report() {
    const int32_t frames = std::exchange(written_, 0);
    if (!onProgress_(frames)) cancelled_ = true;
    return !cancelled_;
  }

  void Burst(int32_t count) {
    const int32_t n = std::min(count, end_ - current_);
    Write(ctx_.buffer, n);
    if (count < kAudioBlockFrames || current_ >= end_) done_ = true;
  }

  // Compares the two reads; on agreement writes what is certain and sets the
  // pattern for the next block.
  bool Aligned(int32_t readStart, uint32_t count) {
    uint32_t offset = 0;
    const uint8_t* data = ctx_.buffer;
    if (!Sync(readStart, offset, count, data)) return false;
    const uint8_t* block = data + offset;
    if (int64_t(current_) + count >= end_) {
      Write(block, end_ - current_);
      done_ = true;
      return true;
    }
    if (IsSilent(block, count)) {
      // Nothing to align on in silence: the next block starts over, and
      // without a pattern the last frames are read again with it.
      const int32_t n = havePattern_ || count <= 3 ? int32_t(count) : int32_t(count) - 3;
      havePattern_ = false;
      resync_ = true;
      overlap_ = 0;
      Write(block, n);
      return true;
    }
    const int32_t window = LastSoundWindow(block, count);
    const int32_t n = window < 0 ? int32_t(count) : window + int32_t(kPatternFrames);
    if (window >= 0) {
      std::memcpy(pattern_.data(), block + size_t(window) * kAudioFrameSize, kPatternBytes);
      havePattern_ = true;
    }
    overlap_ = overlap_ > settings_.minOverlap ? overlap_ - 1 : settings_.minOverlap;
    resync_ = false;
    Write(block, n);
    return true;
  }

  // SyncBlocks: offset and count of the agreeing frames in `data`.
  bool Sync(int32_t readStart, uint32_t& offset, uint32_t& count, const uint8_t*& data) {
    if (havePattern_ && !resync_) {
      // The pattern ends where the written audio ends: at the current
      // position, which both reads passed `current_ - readStart` frames in.
      const int64_t expected = int64_t(current_ - readStart) * kAudioFrameSize - int64_t(kPatternBytes);
      const uint32_t at = uint32_t(std::max<int64_t>(expected, 0));
      uint32_t endNew = 0, endFirst = 0, framesNew = count, framesFirst = count;
      // A pattern that stands out nowhere, or at two places equally, is no
      // agreement: the block is read again with a larger overlap.
      if (FindSectorOverlap(kPatternFrames, pattern_.data(), ctx_.buffer, at, endNew, framesNew) != omFound ||
          FindSectorOverlap(kPatternFrames, pattern_.data(), first_.data(), at, endFirst, framesFirst) != omFound)
        return false;
      const uint32_t m = std::min(framesNew, framesFirst);
      if (m == 0 || std::memcmp(ctx_.buffer + endNew, first_.data() + endFirst, size_t(m) * kAudioFrameSize) != 0)
        return false;
      if (m < kPatternFrames && int64_t(current_) + m < end_) return false;
      count = m;
      offset = endNew;
      return true;
    }
    uint32_t agreed = 0;
    if (!SyncFresh(count, agreed, data)) return false;
    // Frames in front of the current position were read only to overlap; the
    // frames from the current position on are the ones to write.
    const uint32_t skip = uint32_t(current_ - readStart);
    if (agreed <= skip) return false;
    offset = skip * kAudioFrameSize;
    count = agreed - skip;
    return true;
  }

  // Without a pattern (first block, or after a resync).
  bool SyncFresh(uint32_t count, uint32_t& agreed, const uint8_t*& data) {
    data = ctx_.buffer;
    agreed = count;
    if (IsSilent(ctx_.buffer, count)) return true;
    if (IsSilent(first_.data(), count)) {
      data = first_.data();
      return true;
    }
    if (Matches(ctx_.buffer, first_.data(), count, agreed)) return true;
    if (Matches(first_.data(), ctx_.buffer, count, agreed)) {
      data = first_.data();
      return true;
    }
    return false;
  }

  // The first sound window of `from` found in `in`, and the frames after it agreeing.
  static bool Matches(const uint8_t* from, const uint8_t* in, uint32_t count, uint32_t& agreed) {
    const int32_t window = FirstSoundWindow(from, count);
    if (window < 0) return false;
    uint32_t end = 0, frames = count;
    const uint8_t* pattern = from + size_t(window) * kAudioFrameSize;
    // Both reads started at the same sector: the window lies where it lies in `from`.
    if (FindSectorOverlap(kPatternFrames, pattern, in, uint32_t(window) * kAudioFrameSize, end, frames) != omFound)
      return false;
    const uint32_t after = uint32_t(window) + kPatternFrames;
    const uint32_t m = std::min(frames, count - after);
    if (std::memcmp(in + end, pattern + kPatternBytes, size_t(m) * kAudioFrameSize) != 0) return false;
    agreed = after + m;
    return true;
  }

  // The last try: the second read as it is, from the current position on.
  void Unaligned(int32_t readStart, int32_t count, int32_t chunk) {
    const int32_t skip = current_ - readStart;
    // chunk is never more than what is left up to End.
    const int32_t n = std::min(chunk, count - skip);
    havePattern_ = false;
    resync_ = true;
    overlap_ = 0;
    Write(ctx_.buffer + size_t(skip) * kAudioFrameSize, n);
    if (current_ >= end_) done_ = true;
  }

  // Channel swap, then byte order, then the sink.
  void Write(const uint8_t* data, int32_t frames) {
    if (frames <= 0) return;
    const size_t bytes = size_t(frames) * kAudioFrameSize;
    std::memcpy(out_.data(), data, bytes);
    if (swapChannels_)
      for (size_t i = 0; i + 4 <= bytes; i += 4) {
        std::swap(out_[i], out_[i + 2]);
        std::swap(out_[i + 1], out_[i + 3]);
      }
    if (bigEndian_)
      for (size_t i = 0; i + 2 <= bytes; i += 2) std::swap(out_[i], out_[i + 1]);
    if (!sink_->WriteChunk(out_.data(), uint32_t(bytes), fd_)) {
      readError_ = 0;
      failed_ = true;
      return;
    }
    current_ += frames;
    written_ += frames;
  }

  TDriveContext& ctx_;
  TReadBlock readBlock_;
  int32_t start_, end_, current_;
  int fd_;
  TAudioSink* sink_;
  const TAudioProgress& onProgress_;
  std::vector<uint8_t> first_, out_, pattern_;
  TMethodSettings settings_{};
  bool burst_ = false, swapChannels_ = false, bigEndian_ = false;
  int32_t overlap_ = 0, written_ = 0;
  bool resync_ = true, havePattern_ = false, done_ = false;
};

}  // namespace

TDriveResult TAudioReader::ExtractTrack(TDriveContext& ctx, int32_t startSector, uint32_t byteCount, int fd,
                                        TAudioSink* sink, const TAudioProgress& onProgress) {
  if (byteCount == 0 || !sink || !onProgress || !ctx.buffer || startSector < 0) return kAudioNothing;
  const int32_t end = int32_t(std::min<int64_t>(int64_t(startSector) + byteCount / kAudioFrameSize,
                                                std::numeric_limits<int32_t>::max()));
  readMethod = uint8_t(std::clamp(OptionValue(TOption::AeCDReadFunctionCfgComboList), 0, 2));
  bool detected = false;
  TAudioExtraction run(
      ctx, [&](int32_t sector, int32_t count, uint8_t& error) { return ReadBlock(ctx, sector, count, detected, error); },
      startSector, end, fd, sink, onProgress);
  const bool started = onProgress(0);
  SaveModeParameters(ctx);
  struct TRestore {
    TDriveContext& ctx;
    const bool& changed;
    ~TRestore() {
      RestoreModeParameters(ctx);
      if (changed) RestoreBlockLength(ctx);
    }
  } restore{ctx, modeChanged};
  if (!started) return dr::kStop;
  run.Run();
  if (run.failed_) {
    switch (run.readError_) {
      case reChosenFails: return kAudioChosenFails;
      case reNoCommand: return kAudioNoCommand;
      case reReadFailed: return kAudioNothing;
      default: return kAudioSinkFailed;
    }
  }
  return run.cancelled_ ? dr::kStop : dr::kOk;
}

}  // namespace vt
