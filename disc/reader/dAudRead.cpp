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
// The lead-out, lead-in and pre-gap between the audio session of a CD-Extra
// disc and its data session when the data track declares no longer pre-gap.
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

std::vector<TAudioSpan> AudioTracksOfTable(int32_t count, const TTrackEntry* table, const TSessionEndOf& sessionEnd) {
  std::vector<TAudioSpan> list;
  if (!table) return list;
  count = std::min<int32_t>(count, kMaxTracks);
  bool endedBySession = false;  // the last audio track ends at its session's lead-out
  for (int32_t i = 0; i < count; ++i) {
    const TTrackEntry& t = table[i];
    if (t.kind == 0) {
      TAudioSpan span{t.start, t.length};
      // A lead-out outside the track is a damaged table's: the track keeps
      // what the table gives it.
      const int32_t leadOut = sessionEnd ? sessionEnd(i) : -1;
      endedBySession = leadOut > t.start && int64_t(leadOut) <= int64_t(t.start) + t.length;
      if (endedBySession) span.length = leadOut - t.start;
      list.push_back(span);
    } else if (i > 0 && table[i - 1].kind == 0 && !list.empty() && !endedBySession &&
               table[i - 1].length > kSessionGapThreshold) {
      list.back().length -= kSessionGap;
    }
  }
  return list;
}

void TAudioReader::LoadTracks(int32_t count, const TTrackEntry* table, const TSessionEndOf& sessionEnd) {
  if (count <= 0 || !table) return;
  trackCount = 0;
  for (auto& t : tracks) t = TAudioTrackInfo{};
  int32_t lengths[kMaxAudioTracks] = {};
  for (const TAudioSpan& span : AudioTracksOfTable(count, table, sessionEnd)) {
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

int32_t TAudioReader::ReadFloor(int32_t startSector) const {
  for (int32_t i = 1; i < trackCount && i < kMaxAudioTracks; ++i) {
    const TAudioTrackInfo& previous = tracks[i - 1];
    if (tracks[i].start != startSector) continue;
    if (int64_t(previous.start) + previous.size / int32_t(kAudioFrameSize) != startSector) break;
    return std::max(previous.start, startSector - kAudioBlockFrames);
  }
  return startSector;
}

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

bool TAudioReader::Stopped(const TDriveContext& ctx) { return ctx.drive && ctx.drive->stopped; }

bool TAudioReader::ReadBlock(TDriveContext& ctx, int32_t sector, int32_t count, bool& detected, uint8_t& error) {
  error = reNone;
  if (!ctx.buffer || count <= 0 || count > kAudioBlockFrames) {
    error = reReadFailed;
    return false;
  }
  if (detected) {
    if (Read(ctx, sector, count)) return true;
    error = Stopped(ctx) ? reStopped : reReadFailed;
    return false;
  }
  if (DetectReadCommand(ctx, sector, count)) {
    detected = true;
    return true;
  }
  // A stop refuses every command of the search too: no command failed.
  if (Stopped(ctx))
    error = reStopped;
  else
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
  if (n == 0 || frames < n + 1) return omNone;
  const uint32_t patternBytes = n * kAudioFrameSize;
  const uint32_t searched = (frames - n) * kAudioFrameSize;  // positions before it leave a whole frame
  const uint32_t total = frames * kAudioFrameSize;
  const auto matches = [&](int64_t at) {
    return at >= 0 && at < int64_t(searched) && std::memcmp(data + at, pattern, patternBytes) == 0;
  };
  // Positions at the same distance from the expected place are tried in
  // pairs, the nearest first. A match within the jitter reach is taken only
  // when no other lies within the reach too; beyond it the nearest decides.
  const int64_t centre = std::min<int64_t>(expected, searched) / kSearchStep * kSearchStep;
  int64_t found = -1;
  for (int64_t distance = 0; centre - distance >= 0 || centre + distance < int64_t(searched);
       distance += kSearchStep) {
    if (found >= 0 && distance > int64_t(kJitterReach)) break;
    const bool before = matches(centre - distance);
    const bool after = distance > 0 && matches(centre + distance);
    if (!before && !after) continue;
    if ((before && after) || found >= 0) return omAmbiguous;
    found = before ? centre - distance : centre + distance;
    if (distance > int64_t(kJitterReach)) break;
  }
  if (found < 0) return omNone;
  end = uint32_t(found + patternBytes);
  frames = (total - end) / kAudioFrameSize;
  return omFound;
}

bool IsSilent(const uint8_t* data, uint32_t frames) {
  const size_t bytes = size_t(frames) * kAudioFrameSize;
  return std::all_of(data, data + bytes, [](uint8_t b) { return b == 0; });
}

bool IsAnchor(const uint8_t* data, uint32_t bytes) {
  // Two matches within the reach of the expected place lie at most twice
  // the reach apart, and the bytes repeat themselves at that distance.
  for (uint32_t shift = kSearchStep; shift <= 2 * kJitterReach && shift < bytes; shift += kSearchStep)
    if (std::memcmp(data, data + shift, bytes - shift) == 0) return false;
  return bytes > 0;
}

int32_t FirstAnchorWindow(const uint8_t* data, uint32_t frames) {
  for (uint32_t i = 0; i + kPatternFrames <= frames; ++i)
    if (IsAnchor(data + size_t(i) * kAudioFrameSize, kPatternBytes)) return int32_t(i);
  return -1;
}

int32_t LastAnchorWindow(const uint8_t* data, uint32_t frames) {
  for (uint32_t i = frames; i >= kPatternFrames; --i) {
    const uint32_t at = i - kPatternFrames;
    if (IsAnchor(data + size_t(at) * kAudioFrameSize, kPatternBytes)) return int32_t(at);
  }
  return -1;
}

}  // namespace audiosync

// --- Extraction ----------------------------------------------------------------------

namespace {

using namespace audiosync;

// The furthest the anchor may lie behind the current position for a read of
// 27 frames to hold the pattern with a frame before it (for a drive that
// lands early), the frames written after it, and two new frames with one
// more that a drive landing late may cut short.
constexpr int32_t kMaxAnchorLag = kAudioBlockFrames - (1 + int32_t(kPatternFrames)) - (int32_t(kPatternFrames) + 1);
// Without an anchor, the last frames of a block that holds nothing to anchor
// on are read again with the next one.
constexpr int32_t kHeldBackFrames = 3;

// Whether every read of `frames` frames is alike wherever a drive lands on
// the search grid: they repeat themselves one search step on (a constant
// passage, silence).
bool IsGridInvariant(const uint8_t* data, uint32_t frames) {
  const size_t bytes = size_t(frames) * kAudioFrameSize;
  return bytes > kSearchStep && std::memcmp(data, data + kSearchStep, bytes - kSearchStep) == 0;
}

// One extraction of a track: the loop of blocks, with the state that the
// alignment carries from one block to the next.
//
// A block's two reads are aligned on the pattern, the last two-frame window
// written before that can anchor (one found at one place only within a
// drive's jitter). Silence, a constant passage and very short periods cannot
// anchor; aligned on the pattern before them they are written as read, and
// that pattern stays the anchor, with reads reaching back to it, as long as
// a read can. After a longer passage only the drive's own positioning places
// what follows: two reads must show an anchor alike (they landed alike), or
// hold nothing but what reads alike wherever a drive lands. Where no
// alignment is found the block is written as the drive gave it, counted as a
// sync error, and its last anchor becomes the pattern for the rest.
class TAudioExtraction {
 public:
  using TReadBlock = std::function<bool(int32_t sector, int32_t count, uint8_t& error)>;
  TAudioExtraction(TDriveContext& ctx, TReadBlock readBlock, int32_t start, int32_t end, int32_t floor, int fd,
                   TAudioSink* sink, const TAudioProgress& onProgress)
      : ctx_(ctx), readBlock_(std::move(readBlock)), start_(start), end_(end), current_(start), floor_(floor), fd_(fd),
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
  // Where each block that no alignment could place begins, in frames from
  // the track's start (the first kMaxSyncPlaces of them).
  std::vector<int32_t> syncPlaces_;
  int32_t syncErrors_ = 0;

 private:
  void Block() {
    const int32_t chunk = std::min(kAudioBlockFrames, end_ - current_);
    if (chunk <= 0) {
      done_ = true;
      return;
    }
    if (havePattern_ && current_ - anchorEnd_ > kMaxAnchorLag) {
      // No read reaches back to the anchor any more.
      havePattern_ = false;
      overlap_ = 0;
    }
    for (int tries = settings_.tries; tries > 0 && !failed_ && !cancelled_; --tries) {
      const int32_t lead = Lead();
      const int32_t count = end_ - current_ >= kAudioBlockFrames ? chunk : std::min(chunk + lead, kAudioBlockFrames);
      const int32_t readStart = std::max(current_ - lead, floor_);
      // A burst copy whose samples go out as read is read straight into the
      // sink's room where it offers one.
      uint8_t* const room =
          burst_ && !swapChannels_ && !bigEndian_ ? sink_->Room(uint32_t(count) * kAudioFrameSize, fd_) : nullptr;
      bool read = false;
      {
        const TReadInto into(ctx_, room);
        read = ReadTwice(readStart, count);
      }
      if (!read) {
        // Sectors before the track were read only to widen the overlap; a
        // track whose reads fail there is read from its own start on.
        if (!failed_ || readStart >= start_) return;
        failed_ = false;
        floor_ = start_;
        continue;
      }
      if (burst_) return Burst(room ? room : ctx_.buffer, count);
      if (Aligned(readStart, uint32_t(count))) return;
      overlap_ = std::min(overlap_ + 1, settings_.maxOverlap);
      if (tries == 1 || unplaceable_) return Unaligned(readStart, count, chunk);
    }
  }

  // Frames read before the current position: the overlap, and while a
  // pattern is held, enough to hold it with a frame before it.
  int32_t Lead() const {
    if (!havePattern_) return overlap_;
    return std::max(overlap_, current_ - anchorEnd_ + int32_t(kPatternFrames) + 1);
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

  // The drive's buffer is `room` for a read while there is one.
  struct TReadInto {
    TReadInto(TDriveContext& ctx, uint8_t* room) : ctx(ctx), own(ctx.buffer) {
      if (room) ctx.buffer = room;
    }
    ~TReadInto() { ctx.buffer = own; }
    TDriveContext& ctx;
    uint8_t* const own;
  };

  void Burst(const uint8_t* block, int32_t count) {
    const int32_t n = std::min(count, end_ - current_);
    Write(block, n);
    if (count < kAudioBlockFrames || current_ >= end_) done_ = true;
  }

  // Compares the two reads; on agreement writes what is certain and sets the
  // pattern for the next block.
  bool Aligned(int32_t readStart, uint32_t count) {
    const uint8_t* data = ctx_.buffer;
    uint32_t offset = 0;
    int32_t from = 0;
    unplaceable_ = false;
    if (!Sync(readStart, count, data, offset, from)) return false;
    Take(data + offset, from, from + int32_t(count));
    return true;
  }

  // SyncBlocks: the frames both reads agree on, `count` from frame `from`
  // (no later than the current position) at `data + offset`.
  bool Sync(int32_t readStart, uint32_t& count, const uint8_t*& data, uint32_t& offset, int32_t& from) {
    if (havePattern_) {
      // The pattern ends at the anchor, which both reads passed
      // `anchorEnd_ - readStart` frames in when the drive positioned exactly.
      const int64_t expected = int64_t(anchorEnd_ - readStart) * kAudioFrameSize - int64_t(kPatternBytes);
      const uint32_t at = uint32_t(std::max<int64_t>(expected, 0));
      uint32_t endNew = 0, endFirst = 0, framesNew = count, framesFirst = count;
      if (FindSectorOverlap(kPatternFrames, pattern_.data(), ctx_.buffer, at, endNew, framesNew) != omFound ||
          FindSectorOverlap(kPatternFrames, pattern_.data(), first_.data(), at, endFirst, framesFirst) != omFound)
        return false;
      const uint32_t m = std::min(framesNew, framesFirst);
      if (m == 0 || std::memcmp(ctx_.buffer + endNew, first_.data() + endFirst, size_t(m) * kAudioFrameSize) != 0)
        return false;
      // Frames between the anchor and the current position are written
      // already; at least two new ones must follow, except at the end.
      const int64_t fresh = int64_t(m) - (current_ - anchorEnd_);
      if (fresh < 1 || (fresh < int64_t(kPatternFrames) && int64_t(current_) + fresh < end_)) return false;
      count = m;
      offset = endNew;
      from = anchorEnd_;
      return true;
    }
    // Frames in front of the current position were read only to overlap; the
    // frames from the current position on are the ones to write.
    const uint32_t skip = uint32_t(current_ - readStart);
    uint32_t agreed = 0;
    if (!(placed_ ? SyncAfterLostAnchor(count, skip, agreed, data) : SyncFresh(count, agreed, data))) return false;
    if (agreed <= skip) return false;
    offset = skip * kAudioFrameSize;
    count = agreed - skip;
    from = current_;
    return true;
  }

  // Without a pattern, before any audio was placed (the first block of the
  // track, or after silence or a constant passage at its start): nothing but
  // the drive's positioning places the track's audio, so the two reads must
  // have landed alike. Frames that they hold alike show it only when those
  // hold an anchor; the same music found at another place within a drive's
  // reach is two reads that landed apart, whichever of them landed right. A
  // read of nothing but silence is silence wherever it landed.
  bool SyncFresh(uint32_t count, uint32_t& agreed, const uint8_t*& data) {
    data = ctx_.buffer;
    agreed = AlikeFrames(count);
    if (agreed == count) return true;
    if (IsSilent(ctx_.buffer, count) || IsSilent(first_.data(), count)) {
      if (!IsSilent(ctx_.buffer, count)) data = first_.data();
      agreed = count;
      return true;
    }
    return FirstAnchorWindow(ctx_.buffer, agreed) >= 0;
  }

  // Audio was placed, but no anchor lies within reach of a read (a passage
  // without one, longer than a read can bridge): nothing but the drive's own
  // positioning places what follows. Frames that both reads hold alike place
  // it when they hold an anchor: the reads landed alike. Frames that read
  // alike wherever the drive lands (constant on the search grid) are taken
  // as they are, a whole read of them or the ones before the first that
  // differs, short of the last few (Take holds them back). A short-period
  // passage that no anchor places is no agreement.
  bool SyncAfterLostAnchor(uint32_t count, uint32_t skip, uint32_t& agreed, const uint8_t*& data) {
    const uint32_t alike = AlikeFrames(count);
    data = ctx_.buffer;
    agreed = alike;
    if (alike > skip && FirstAnchorWindow(ctx_.buffer + size_t(skip) * kAudioFrameSize, alike - skip) >= 0)
      return true;
    for (const uint8_t* read : {static_cast<const uint8_t*>(ctx_.buffer), static_cast<const uint8_t*>(first_.data())})
      if (IsGridInvariant(read, count)) {
        data = read;
        agreed = count;
        return true;
      }
    if (alike > skip + uint32_t(kHeldBackFrames) && IsGridInvariant(ctx_.buffer, alike)) return true;
    // Two reads alike that hold neither: reading again shows nothing new.
    unplaceable_ = alike == count;
    return false;
  }

  // The frames from the first that both reads hold alike.
  uint32_t AlikeFrames(uint32_t count) const {
    uint32_t alike = 0;
    while (alike < count && std::memcmp(ctx_.buffer + size_t(alike) * kAudioFrameSize,
                                        first_.data() + size_t(alike) * kAudioFrameSize, kAudioFrameSize) == 0)
      ++alike;
    return alike;
  }

  // Writes the agreed frames from frame `from` (at `data`) to frame `to`
  // that lie after the current position: all of them up to the end of the
  // track; otherwise up to the end of their last anchor window, which
  // becomes the pattern of the next block. Frames after the last anchor
  // read alike wherever the drive lands: with a pattern held they are
  // written and the pattern stays; without one the last few are read again.
  void Take(const uint8_t* data, int32_t from, int32_t to) {
    const uint8_t* block = data + size_t(current_ - from) * kAudioFrameSize;
    if (to >= end_) {
      Write(block, end_ - current_);
      done_ = true;
      return;
    }
    int32_t upTo = to;
    const int32_t window = LastAnchorWindow(data, uint32_t(to - from));
    if (window >= 0) {
      SetPattern(data + size_t(window) * kAudioFrameSize, from + window + int32_t(kPatternFrames));
      if (anchorEnd_ > current_) upTo = anchorEnd_;
      overlap_ = overlap_ > settings_.minOverlap ? overlap_ - 1 : settings_.minOverlap;
    } else if (!havePattern_) {
      if (upTo - current_ > kHeldBackFrames) upTo -= kHeldBackFrames;
      overlap_ = 0;
    }
    Write(block, upTo - current_);
  }

  void SetPattern(const uint8_t* window, int32_t end) {
    std::memcpy(pattern_.data(), window, kPatternBytes);
    havePattern_ = true;
    anchorEnd_ = end;
  }

  // The last try: the second read as it is, from the current position on. It
  // is counted as a sync error and becomes the reference for what follows.
  void Unaligned(int32_t readStart, int32_t count, int32_t chunk) {
    const int32_t skip = current_ - readStart;
    // chunk is never more than what is left up to End.
    const int32_t n = std::min(chunk, count - skip);
    const uint8_t* block = ctx_.buffer + size_t(skip) * kAudioFrameSize;
    ++syncErrors_;
    if (syncPlaces_.size() < size_t(kMaxSyncPlaces)) syncPlaces_.push_back(current_ - start_);
    havePattern_ = false;
    overlap_ = 0;
    const int32_t window = LastAnchorWindow(block, uint32_t(std::max(n, 0)));
    if (window >= 0) SetPattern(block + size_t(window) * kAudioFrameSize, current_ + window + int32_t(kPatternFrames));
    Write(block, n);
    if (current_ >= end_) done_ = true;
  }

  // Channel swap, then byte order, then the sink.
  void Write(const uint8_t* data, int32_t frames) {
    if (frames <= 0) return;
    const size_t bytes = size_t(frames) * kAudioFrameSize;
    // Samples go to the sink where they were read unless they are turned
    // first: a copy of every byte would cost a burst copy some tenth of its
    // time.
    const uint8_t* samples = data;
    if (swapChannels_ || bigEndian_) {
      std::memcpy(out_.data(), data, bytes);
      if (swapChannels_)
        for (size_t i = 0; i + 4 <= bytes; i += 4) {
          std::swap(out_[i], out_[i + 2]);
          std::swap(out_[i + 1], out_[i + 3]);
        }
      if (bigEndian_)
        for (size_t i = 0; i + 2 <= bytes; i += 2) std::swap(out_[i], out_[i + 1]);
      samples = out_.data();
    }
    if (!sink_->WriteChunk(samples, uint32_t(bytes), fd_)) {
      readError_ = 0;
      failed_ = true;
      return;
    }
    // Audio whose place matters (anything but a constant passage) sets
    // where the rest of the track must lie.
    placed_ = placed_ || !IsGridInvariant(data, uint32_t(frames));
    current_ += frames;
    written_ += frames;
  }

  TDriveContext& ctx_;
  TReadBlock readBlock_;
  int32_t start_, end_, current_;
  // The first sector a read may start at: up to a block before the track
  // when the audio before it is the previous track's.
  int32_t floor_;
  int fd_;
  TAudioSink* sink_;
  const TAudioProgress& onProgress_;
  std::vector<uint8_t> first_, out_, pattern_;
  TMethodSettings settings_{};
  bool burst_ = false, swapChannels_ = false, bigEndian_ = false;
  int32_t overlap_ = 0, written_ = 0;
  // The pattern and the frame where it ends; whether audio whose place
  // matters was written.
  bool havePattern_ = false, placed_ = false, done_ = false;
  bool unplaceable_ = false;  // the last reads were alike but nothing could place them
  int32_t anchorEnd_ = 0;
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
      startSector, end, ReadFloor(startSector), fd, sink, onProgress);
  syncPlaces_.clear();
  syncErrors_ = 0;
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
  syncPlaces_ = run.syncPlaces_;
  syncErrors_ = run.syncErrors_;
  if (run.failed_) {
    switch (run.readError_) {
      case reChosenFails: return kAudioChosenFails;
      case reNoCommand: return kAudioNoCommand;
      case reReadFailed: return kAudioNothing;
      case reStopped: return dr::kStop;
      default: return kAudioSinkFailed;
    }
  }
  return run.cancelled_ ? dr::kStop : dr::kOk;
}

}  // namespace vt
