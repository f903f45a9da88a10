// The digital audio reader: its track list, the alignment helpers, and the
// extraction of sox-made audio tracks from the emulated drive through every
// read method and extraction method, with drive jitter, damaged sectors,
// cancel and a refusing sink.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "disc/reader/dAudRead.h"
#include "disc/reader/dCdFile.h"
#include "disc/reader/dCdRead.h"
#include "disc/scsi/dScsiAll.h"
#include "foundation/kCfgFile.h"
#include "foundation/kOptions.h"
#include "tests/disc/audioSignals.h"
#include "tests/disc/emulatedRig.h"
#include "tests/support/isoImage.h"
#include "tests/support/optionScope.h"
#include "tests/support/testEnv.h"

namespace vt {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr size_t kFrame = 2352;

using test::OptionScope;

// --- Track list -----------------------------------------------------------------------

struct TListCase {
  const char* name;
  std::vector<TTrackEntry> table;
  std::vector<std::pair<int32_t, int32_t>> expected;  // start, frames
  // The lead-out of the session each entry ends (-1: none, or not known);
  // empty when the table of contents gives no sessions.
  std::vector<int32_t> sessionEnds = {};
};

TTrackEntry Track(int32_t start, int32_t length, uint8_t kind) {
  TTrackEntry t;
  t.start = start;
  t.length = length;
  t.kind = kind;
  return t;
}

class AudioTrackList : public testing::TestWithParam<TListCase> {};

TEST_P(AudioTrackList, KeepsTheAudioEntriesWithTheirSizes) {
  TAudioReader reader;
  const std::vector<int32_t>& ends = GetParam().sessionEnds;
  TSessionEndOf sessionEnd;
  if (!ends.empty()) sessionEnd = [&](int i) { return i >= 0 && size_t(i) < ends.size() ? ends[size_t(i)] : -1; };
  reader.LoadTracks(int32_t(GetParam().table.size()), GetParam().table.data(), sessionEnd);
  ASSERT_EQ(reader.TrackCount(), int32_t(GetParam().expected.size()));
  for (size_t i = 0; i < GetParam().expected.size(); ++i) {
    const auto [start, frames] = GetParam().expected[i];
    EXPECT_EQ(reader.TrackStart(int(i)), start) << i;
    EXPECT_EQ(reader.TrackSize(int(i)), int64_t(frames) * 2352) << i;
    EXPECT_EQ(reader.tracks[i].minutes * 4500 + reader.tracks[i].seconds * 75 + reader.tracks[i].frames, frames);
  }
  EXPECT_EQ(reader.TrackStart(100), 0);
  EXPECT_EQ(reader.TrackSize(-1), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, AudioTrackList,
    testing::Values(
        TListCase{"AudioOnly", {Track(0, 4500, 0), Track(4500, 333, 0)}, {{0, 4500}, {4500, 333}}},
        TListCase{"DataFirst", {Track(0, 900, 1), Track(900, 75, 0)}, {{900, 75}}},
        // CD-Extra: the gap before the data session is not part of the last song.
        TListCase{"CdExtra", {Track(0, 300, 0), Track(300, 20000, 0), Track(20300, 500, 1)}, {{0, 300}, {300, 8600}}},
        TListCase{"ShortTrackBeforeData", {Track(0, 11250, 0), Track(11250, 10, 1)}, {{0, 11250}}},
        // A data track declaring a 5 s pre-gap lengthens the gap by 225
        // sectors: the last song ends at its session's own lead-out.
        TListCase{"CdExtraLongerPregap",
                  {Track(0, 300, 0), Track(300, 11925, 0), Track(12225, 500, 1)},
                  {{0, 300}, {300, 300}},
                  {-1, 600, 12725}},
        // Two audio sessions: the first one's last song ends at its lead-out too.
        TListCase{"TwoAudioSessions",
                  {Track(0, 300, 0), Track(300, 11700, 0), Track(12000, 300, 0)},
                  {{0, 300}, {300, 300}, {12000, 300}},
                  {-1, 600, 12300}},
        // A lead-out outside the track is a damaged table's: the usual gap goes.
        TListCase{"LeadOutPastTheTrack",
                  {Track(0, 300, 0), Track(300, 20000, 0), Track(20300, 500, 1)},
                  {{0, 300}, {300, 8600}},
                  {-1, 40000, 20800}},
        // A damaged table: sizes stay within 32 bits and never go negative.
        TListCase{"DamagedLengths", {Track(0, 2000000000, 0), Track(5, -40, 0)}, {{0, 913045}, {5, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AudioTrackList, AnEmptyTableKeepsTheList) {
  TAudioReader reader;
  const TTrackEntry one = Track(150, 75, 0);
  reader.LoadTracks(1, &one);
  reader.LoadTracks(0, nullptr);
  EXPECT_EQ(reader.TrackCount(), 1);
  EXPECT_EQ(reader.TrackStart(0), 150);
}

// --- Alignment helpers -----------------------------------------------------------------

TEST(AudioSync, PatternsAreFoundOnlyAt24ByteSteps) {
  using namespace audiosync;
  Bytes data(5 * kFrame);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + i / 251);
  struct Case {
    size_t at;
    bool found;
  };
  for (const Case c : {Case{0, true}, Case{48, true}, Case{2400, true}, Case{10, false}, Case{3 * kFrame, false}}) {
    Bytes pattern(data.begin() + std::ptrdiff_t(c.at), data.begin() + std::ptrdiff_t(c.at + kPatternBytes));
    uint32_t end = 0, frames = 5;
    EXPECT_EQ(FindSectorOverlap(2, pattern.data(), data.data(), 0, end, frames), c.found ? omFound : omNone) << c.at;
    if (!c.found) continue;
    EXPECT_EQ(end, c.at + kPatternBytes);
    EXPECT_EQ(frames, (data.size() - end) / kFrame);
  }
  uint32_t end = 0, frames = 2;  // nothing may follow a pattern as long as the data
  EXPECT_EQ(FindSectorOverlap(2, data.data(), data.data(), 0, end, frames), omNone);
}

TEST(AudioSync, AnchorWindowsAreFoundFromEitherEnd) {
  using namespace audiosync;
  Bytes data(6 * kFrame, 0);
  EXPECT_TRUE(IsSilent(data.data(), 6));
  EXPECT_EQ(FirstAnchorWindow(data.data(), 6), -1);
  EXPECT_EQ(LastAnchorWindow(data.data(), 6), -1);
  data[2 * kFrame + 5] = 1;  // frame 2 holds sound
  EXPECT_FALSE(IsSilent(data.data(), 6));
  EXPECT_EQ(FirstAnchorWindow(data.data(), 6), 1);
  EXPECT_EQ(LastAnchorWindow(data.data(), 6), 2);
}

// A passage anchors an alignment only when it holds at one place within a
// drive's reach: not when it repeats at a shift of whole search steps up to
// twice the reach (384 bytes). Constant -1 samples repeat at every step; a
// period of 16 bytes at every 48.
TEST(AudioSync, ConstantAndShortPeriodPassagesCannotAnchor) {
  using namespace audiosync;
  struct Case {
    uint32_t period;  // bytes; 0: every sample -1
    bool anchors;
  };
  for (const Case c : {Case{0, false}, Case{16, false}, Case{96, false}, Case{384, false}, Case{160, true},
                       Case{400, true}, Case{408, true}}) {
    SCOPED_TRACE(c.period);
    Bytes data(6 * kFrame);
    for (size_t i = 0; i < data.size(); ++i) {
      const size_t k = c.period ? i % c.period : 0;
      data[i] = c.period ? uint8_t(k * 37 + k / 251 * 101 + 1) : 0xFF;
    }
    EXPECT_EQ(IsAnchor(data.data(), uint32_t(kPatternBytes)), c.anchors);
    EXPECT_EQ(FirstAnchorWindow(data.data(), 6), c.anchors ? 0 : -1);
    // A drive that landed as far off as it may: an anchor is still found
    // where it lies; a passage that cannot anchor matches within the reach
    // on both sides.
    uint32_t end = 0, frames = 6;
    EXPECT_EQ(FindSectorOverlap(2, data.data() + 1200, data.data(), 1200 + kJitterReach, end, frames),
              c.anchors ? omFound : omAmbiguous);
    if (c.anchors) {
      EXPECT_EQ(end, 1200 + kPatternBytes);
    }
  }
  // One sample that differs makes a constant window an anchor.
  Bytes constant(2 * kFrame, 0xFF);
  constant[3000] = 0x7F;
  EXPECT_TRUE(IsAnchor(constant.data(), uint32_t(constant.size())));
}

// Data that repeats every 400 bytes matches a pattern every 1200 bytes of
// the search grid: the match nearest the expected place is the one taken,
// and two equally near are ambiguous.
TEST(AudioSync, RepeatingDataMatchesNearestTheExpectedPlace) {
  using namespace audiosync;
  Bytes data(6 * kFrame);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t((i % 400) * 3 + 1);
  const uint8_t* pattern = data.data() + 2400;
  struct Case {
    uint32_t expected;
    TOverlapMatch match;
    uint32_t at;  // where the match starts
  };
  for (const Case c : {Case{2400, omFound, 2400}, Case{2448, omFound, 2400}, Case{0, omFound, 0},
                       Case{3576, omFound, 3600}, Case{3000, omAmbiguous, 0}, Case{20000, omFound, 8400}}) {
    uint32_t end = 0, frames = 6;
    EXPECT_EQ(FindSectorOverlap(2, pattern, data.data(), c.expected, end, frames), c.match) << c.expected;
    if (c.match != omFound) continue;
    EXPECT_EQ(end, c.at + kPatternBytes) << c.expected;
    EXPECT_EQ(frames, (data.size() - end) / kFrame) << c.expected;
  }
}

// --- Extraction from the emulated drive ----------------------------------------------------

Bytes Noise(const test::TempDir& dir, int frames) { return test::SoxNoise(dir, frames); }

std::string AudioCue(const test::TempDir& dir, const Bytes& audio, const std::vector<int>& starts) {
  return test::AudioCueSheet(dir, audio, starts);
}

struct TCapture : TAudioSink {
  Bytes data;
  std::vector<uint32_t> chunks;
  int refuseAt = -1;
  bool WriteChunk(const uint8_t* buffer, uint32_t bytes, int) override {
    if (int(chunks.size()) == refuseAt) return false;
    chunks.push_back(bytes);
    data.insert(data.end(), buffer, buffer + bytes);
    return true;
  }
};

Bytes Slice(const Bytes& b, int fromFrame, int frames) {
  return Bytes(b.begin() + std::ptrdiff_t(size_t(fromFrame) * kFrame),
               b.begin() + std::ptrdiff_t(size_t(fromFrame + frames) * kFrame));
}

struct TExtraction {
  TDriveResult result = 0;
  std::vector<int32_t> reports;
};

TExtraction Extract(TCDReader& reader, int32_t start, uint32_t bytes, TCapture& sink, int cancelAt = -1) {
  TExtraction e;
  e.result = reader.ExtractAudio(start, bytes, -1, &sink, [&](int32_t frames) {
    e.reports.push_back(frames);
    return int(e.reports.size()) != cancelAt;
  });
  return e;
}

struct TMethodCase {
  const char* name;
  const char* model;
  int32_t readFunction;      // AeCDReadFunctionCfgComboList
  int32_t extraction;        // AeExtractionMethodCfgComboList
  bool jitter;               // reads after the first block land off by 24-byte steps
  uint8_t detected;          // the read method the reader settles on
};

class AudioExtraction : public testing::TestWithParam<TMethodCase> {};

TEST_P(AudioExtraction, DeliversTheTrackExactlyAndLeavesTheDriveAsFound) {
  VT_REQUIRE_TOOL("sox");
  const TMethodCase& c = GetParam();
  OptionScope options{{TOption::AeCDReadFunctionCfgComboList, c.readFunction},
                      {TOption::AeExtractionMethodCfgComboList, c.extraction}};
  test::TempDir dir;
  const Bytes audio = Noise(dir, 400);
  test::EmulatedRig rig(c.model, AudioCue(dir, audio, {0, 150}));
  ASSERT_TRUE(rig.loaded);
  if (c.jitter) rig.emu->AddFault({platform::FaultKind::Jitter, 180, 400, {}, 0});
  TCDReader reader(rig.list.GetDrive(0));
  ASSERT_EQ(reader.Analyse(), 1);
  ASSERT_EQ(reader.GetAudioTrackCount(), 2);
  ASSERT_EQ(reader.GetAudioTrackRef(1), uint64_t(150) << 8);
  const platform::ModeState before = rig.emu->Mode();

  TCapture sink;
  const TExtraction e = Extract(reader, 150, uint32_t(reader.GetAudioTrackSize(1)), sink);
  EXPECT_EQ(e.result, 0);
  EXPECT_TRUE(sink.data == Slice(audio, 150, 250)) << sink.data.size();
  EXPECT_EQ(reader.AudioReader().readMethod, c.detected);
  EXPECT_EQ(rig.emu->Mode(), before);
  ASSERT_FALSE(e.reports.empty());
  EXPECT_EQ(e.reports.front(), 0);
  int32_t reported = 0;
  for (int32_t f : e.reports) reported += f;
  EXPECT_EQ(reported, 250);
}

INSTANTIATE_TEST_SUITE_P(
    Methods, AudioExtraction,
    testing::Values(TMethodCase{"AutodetectDynamicSync", "standard", 0, 0, false, amPlainReadCd},
                    TMethodCase{"ReadCdChosen", "standard", 1, 0, false, amReadCd},
                    TMethodCase{"Read10Chosen", "standard", 2, 0, false, amRead10},
                    TMethodCase{"AutodetectWithoutReadCd", "vendor-d4", 0, 2, false, amRead10},
                    TMethodCase{"BurstCopying", "standard", 0, 1, false, amPlainReadCd},
                    TMethodCase{"FixedSync5", "vendor-d8", 0, 6, false, amPlainReadCd},
                    TMethodCase{"DynamicSyncWithJitter", "standard", 0, 0, true, amPlainReadCd},
                    TMethodCase{"FixedSync1WithJitter", "standard", 1, 2, true, amReadCd},
                    TMethodCase{"Read10WithJitter", "standard", 2, 0, true, amRead10}),
    [](const auto& info) { return std::string(info.param.name); });

// Music that repeats within the overlap of two reads comes out exactly under
// every extraction method and every way the drive may jitter: not at all, on
// every read after the first block (whose position anchors the track), or
// on a stretch in the middle. Burst copying takes reads as they come, so it
// is exact only on a drive that does not jitter.
struct TJitterModel {
  const char* name;
  int32_t first, last;  // reads starting in [first, last] land off; none when first > last
};
constexpr TJitterModel kJitterModels[] = {{"Steady", 1, 0}, {"AfterTheFirstBlock", 1, 299}, {"Stretch", 90, 200}};

class RepeatingAudio : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir;
    signals_ = new std::vector<test::AudioSignal>(test::RepeatingSignals(*dir_, 300));
  }
  static void TearDownTestSuite() {
    delete signals_;
    delete dir_;
  }
  static test::TempDir* dir_;
  static std::vector<test::AudioSignal>* signals_;
};
test::TempDir* RepeatingAudio::dir_ = nullptr;
std::vector<test::AudioSignal>* RepeatingAudio::signals_ = nullptr;

TEST_F(RepeatingAudio, ComesOutExactlyUnderEveryMethodAndJitter) {
  VT_REQUIRE_TOOL("sox");
  for (const test::AudioSignal& signal : *signals_) {
    ASSERT_EQ(signal.bytes.size(), 300 * kFrame);
    test::TempDir discDir;
    const std::string cue = AudioCue(discDir, signal.bytes, {0});
    for (const TJitterModel& jitter : kJitterModels) {
      test::EmulatedRig rig("standard", cue);
      ASSERT_TRUE(rig.loaded);
      if (jitter.first <= jitter.last)
        rig.emu->AddFault({platform::FaultKind::Jitter, jitter.first, jitter.last, {}, 0});
      TCDReader reader(rig.list.GetDrive(0));
      ASSERT_EQ(reader.Analyse(), 1);
      for (int32_t method = 0; method <= 6; ++method) {
        if (method == 1 && jitter.first <= jitter.last) continue;
        SCOPED_TRACE(signal.name + " " + jitter.name + " method " + std::to_string(method));
        OptionScope options{{TOption::AeExtractionMethodCfgComboList, method}};
        TCapture sink;
        EXPECT_EQ(Extract(reader, 0, 300 * 2352, sink).result, 0);
        ASSERT_EQ(sink.data.size(), signal.bytes.size());
        size_t wrong = 0;
        for (size_t i = 0; i < sink.data.size(); ++i) wrong += sink.data[i] != signal.bytes[i];
        EXPECT_EQ(wrong, 0u);
      }
    }
  }
}

// Music, a passage that no read can anchor, music again: read by every sync
// method, on a drive that jitters from frame 30 and on one that does not. A
// passage that a read can bridge comes out exactly. After a longer one the
// music's place cannot be known under jitter: the track comes out exactly
// or a sync error is counted, never shifted without a word, and the audio
// up to a constant passage's end is the disc's either way. A drive that does not
// jitter gives every byte without a sync error, except for a long
// short-period passage, which nothing can place (it may be counted).
struct TPassageCase {
  const char* name;
  int frames;  // from frame 100
  uint8_t fill;
  size_t period;
  bool bridged;      // short enough to be bridged under jitter
  bool steadyClean;  // no sync error on a drive that does not jitter
};

class AudioPassages : public testing::TestWithParam<TPassageCase> {};

TEST_P(AudioPassages, ComeOutExactlyOrCountSyncErrors) {
  VT_REQUIRE_TOOL("sox");
  const TPassageCase& c = GetParam();
  constexpr int kFrames = 500, kAt = 100;
  test::TempDir dir;
  const Bytes audio = test::MusicWithPassage(dir, kFrames, kAt, c.frames, c.fill, c.period);
  const std::string cue = AudioCue(dir, audio, {0});
  // Certain whatever happens: a constant passage up to the frame before its
  // end, the music before a short-period one.
  const size_t certain = size_t(c.period ? kAt : kAt + c.frames - 1) * kFrame;
  for (const bool jitter : {true, false}) {
    test::EmulatedRig rig("standard", cue);
    ASSERT_TRUE(rig.loaded);
    if (jitter) rig.emu->AddFault({platform::FaultKind::Jitter, 30, kFrames, {}, 0});
    TCDReader reader(rig.list.GetDrive(0));
    ASSERT_EQ(reader.Analyse(), 1);
    for (const int32_t method : {0, 2, 3, 4, 5, 6}) {
      SCOPED_TRACE(std::string(jitter ? "jitter" : "steady") + " method " + std::to_string(method));
      OptionScope options{{TOption::AeExtractionMethodCfgComboList, method}};
      TCapture sink;
      ASSERT_EQ(Extract(reader, 0, kFrames * 2352, sink).result, 0);
      ASSERT_EQ(sink.data.size(), audio.size());
      const int32_t errors = reader.LastAudioSyncErrors();
      const bool exact = sink.data == audio;
      EXPECT_TRUE(std::equal(audio.begin(), audio.begin() + std::ptrdiff_t(certain), sink.data.begin()));
      if (jitter ? c.bridged : c.steadyClean) {
        EXPECT_TRUE(exact);
        EXPECT_EQ(errors, 0);
      } else {
        EXPECT_TRUE(exact || errors > 0) << "shifted without a sync error";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Passages, AudioPassages,
    testing::Values(TPassageCase{"ConstantLong", 300, 0xFF, 0, false, true},
                    TPassageCase{"SilenceLong", 300, 0x00, 0, false, true},
                    TPassageCase{"ConstantShort", 15, 0xFF, 0, true, true},
                    TPassageCase{"ShortPeriodShort", 15, 0, 16, true, true},
                    TPassageCase{"ShortPeriodLong", 150, 0, 16, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A drive that jitters over a window at, before or after the start of a
// track, on songs that end in a second of digital silence (as most CD
// tracks do) and on songs that run into each other, through every sync
// method. Silence before a track holds nothing to align its first block on:
// only two reads that landed alike place it. Every track comes out exactly,
// or its extraction counts a sync error placed no later than where its audio
// first differs from the disc; never shifted without a word. A window that
// reads starting a few frames before the track escape, or that begins after
// the track's first read, gives every track exactly.
struct TStartWindow {
  const char* name;
  int32_t from, to;  // frames from the second track's start
  bool exact;
};
constexpr TStartWindow kStartWindows[] = {
    {"AtTheStart", 0, 40, true},          {"InTheFirstBlock", 5, 45, true},
    {"AfterTheFirstBlock", 27, 67, true}, {"JustBefore", -5, 35, false},
    {"AcrossTheStart", -20, 20, false},   {"EndingAtTheStart", -40, 0, false},
    {"BeforeTheStart", -55, -15, true},
};

TEST(AudioTrackStarts, ComeOutExactlyOrSayWhereTheyCouldNotBeSynchronised) {
  VT_REQUIRE_TOOL("sox");
  constexpr int kTracks = 3, kFrames = 195, kStart = kFrames;
  for (const int silence : {75, 0}) {
    test::TempDir dir;
    const Bytes audio = test::Songs(dir, kTracks, kFrames, silence);
    const std::string cue = AudioCue(dir, audio, {0, kFrames, 2 * kFrames});
    for (const TStartWindow& w : kStartWindows) {
      test::EmulatedRig rig("standard", cue);
      ASSERT_TRUE(rig.loaded);
      rig.emu->AddFault({platform::FaultKind::Jitter, kStart + w.from, kStart + w.to, {}, 0});
      TCDReader reader(rig.list.GetDrive(0));
      ASSERT_EQ(reader.Analyse(), 1);
      for (const int32_t method : {0, 2, 3, 4, 5, 6}) {
        OptionScope options{{TOption::AeExtractionMethodCfgComboList, method}};
        for (int track = 0; track < kTracks; ++track) {
          SCOPED_TRACE(std::string(silence ? "silence " : "no silence ") + w.name + " method " +
                       std::to_string(method) + " track " + std::to_string(track + 1));
          TCapture sink;
          ASSERT_EQ(Extract(reader, track * kFrames, kFrames * 2352, sink).result, 0);
          const Bytes want = Slice(audio, track * kFrames, kFrames);
          ASSERT_EQ(sink.data.size(), want.size());
          const std::vector<int32_t> places = reader.LastAudioSyncPlaces();
          EXPECT_EQ(int32_t(places.size()), reader.LastAudioSyncErrors());
          if (w.exact) {
            EXPECT_TRUE(sink.data == want);
            EXPECT_EQ(reader.LastAudioSyncErrors(), 0);
          } else if (sink.data != want) {
            ASSERT_FALSE(places.empty()) << "shifted without a sync error";
            const size_t differs = size_t(std::mismatch(want.begin(), want.end(), sink.data.begin()).first - want.begin());
            EXPECT_GE(differs, size_t(places.front()) * kFrame) << "shifted before the first place said";
          }
        }
      }
    }
  }
}

// An Enhanced CD (CD-Extra): songs in the first session, then a data
// session whose track declares a pre-gap of 2, 3 or 5 seconds, which
// lengthens the gap between the sessions beyond the usual 11400 sectors.
// Every song, the last one too, is as long as the disc holds it, in the
// reader's list and in the track files, and comes out byte for byte.
TEST(EnhancedCd, EverySongComesOutWhateverTheDataTracksPregap) {
  VT_REQUIRE_TOOL("sox");
  VT_REQUIRE_TOOL("genisoimage");
  constexpr int kFrames = 150;
  test::TempDir dir;
  const Bytes audio = test::Songs(dir, 2, kFrames, 30);
  std::filesystem::create_directories(dir / "tree");
  test::WriteTextFile(dir / "tree" / "readme.txt", "extra");
  for (const int pregap : {2, 3, 5}) {
    SCOPED_TRACE(std::to_string(pregap) + " s pre-gap");
    const int32_t dataStart = 2 * kFrames + 11400 + (pregap - 2) * 75;
    const std::string iso = "extra" + std::to_string(pregap) + ".iso";
    ASSERT_TRUE(test::IsoImage(dir / "tree", dir / iso).Joliet().Session(0, dataStart).Made());
    const Bytes songs = test::ReadFileBytes(test::AudioCueSheet(dir, audio, {0, kFrames}));
    const std::string cue = (dir / "extra.cue").string();
    test::WriteTextFile(cue, std::string(songs.begin(), songs.end()) + "REM SESSION 02\nFILE \"" + iso +
                                 "\" BINARY\n  TRACK 03 MODE1/2048\n    PREGAP 00:0" + std::to_string(pregap) +
                                 ":00\n    INDEX 01 00:00:00\n");
    test::EmulatedRig rig("standard", cue);
    ASSERT_TRUE(rig.loaded) << rig.emu->LoadError();
    TCDReader reader(rig.list.GetDrive(0));
    ASSERT_EQ(reader.Analyse(), 3);
    ASSERT_EQ(reader.GetTrackStart(2), dataStart);
    ASSERT_EQ(reader.GetAudioTrackCount(), 2);
    TFileCollection files;
    ASSERT_EQ(AddAudioTrackFiles(&files, 0, &reader), 1);
    ASSERT_EQ(files.FileCount(), 2);
    for (int track = 0; track < 2; ++track) {
      SCOPED_TRACE(track + 1);
      EXPECT_EQ(reader.GetAudioTrackSize(track), kFrames * 2352);
      EXPECT_EQ(files.GetSize(track), kFrames * 2352);
      TCapture sink;
      ASSERT_EQ(Extract(reader, track * kFrames, uint32_t(reader.GetAudioTrackSize(track)), sink).result, 0);
      EXPECT_TRUE(sink.data == Slice(audio, track * kFrames, kFrames));
    }
  }
}

// Four seconds of a sox tone between music, on a drive that reads exactly.
// A period of 40 samples comes back onto the reads' 6-sample grid only after
// 120 samples: it anchors and comes out exactly without a word. One of 32
// samples does after 96: nothing places it once the music before is out of
// reach, and the extraction says so although every byte is right.
TEST(AudioTones, APeriodMeetingTheSearchGridWithin96SamplesIsToldEvenOnAnExactDrive) {
  VT_REQUIRE_TOOL("sox");
  test::TempDir dir;
  for (const int period : {40, 32}) {
    SCOPED_TRACE(std::to_string(period) + "-sample period");
    Bytes audio = test::Songs(dir, 1, 75, 0);
    const Bytes tone = test::SoxSynth(dir, 300 * test::kCdFrameSamples, {"sine", std::to_string(44100.0 / period)},
                                      "tone" + std::to_string(period));
    const Bytes after = test::Songs(dir, 1, 75, 0);
    audio.insert(audio.end(), tone.begin(), tone.end());
    audio.insert(audio.end(), after.begin(), after.end());
    test::TempDir discDir;
    test::EmulatedRig rig("standard", AudioCue(discDir, audio, {0}));
    ASSERT_TRUE(rig.loaded);
    TCDReader reader(rig.list.GetDrive(0));
    ASSERT_EQ(reader.Analyse(), 1);
    OptionScope options{};
    TCapture sink;
    ASSERT_EQ(Extract(reader, 0, 450 * 2352, sink).result, 0);
    EXPECT_TRUE(sink.data == audio);
    if (period == 40) {
      EXPECT_EQ(reader.LastAudioSyncErrors(), 0);
    } else {
      ASSERT_GT(reader.LastAudioSyncErrors(), 0);
      // Told in the tone, once the music before it is out of a read's reach.
      EXPECT_GT(reader.LastAudioSyncPlaces().front(), 75);
      EXPECT_LT(reader.LastAudioSyncPlaces().back(), 375);
    }
  }
}

class AudioExtractionEdges : public testing::Test {
 protected:
  void Load(const Bytes& audio, const std::vector<int>& starts, const std::string& model = "standard") {
    rig = std::make_unique<test::EmulatedRig>(model, AudioCue(dir, audio, starts));
    ASSERT_TRUE(rig->loaded);
    reader = std::make_unique<TCDReader>(rig->list.GetDrive(0));
    ASSERT_EQ(reader->Analyse(), 1);
  }
  test::TempDir dir;
  std::unique_ptr<test::EmulatedRig> rig;
  std::unique_ptr<TCDReader> reader;
};

TEST_F(AudioExtractionEdges, BurstCopyingWritesWholeBlocksAndTheRest) {
  VT_REQUIRE_TOOL("sox");
  OptionScope options{{TOption::AeExtractionMethodCfgComboList, 1}};
  const Bytes audio = Noise(dir, 160);
  Load(audio, {0, 100});
  TCapture sink;
  const TExtraction e = Extract(*reader, 100, 60 * 2352, sink);
  EXPECT_EQ(e.result, 0);
  EXPECT_EQ(sink.chunks, (std::vector<uint32_t>{27 * 2352, 27 * 2352, 6 * 2352}));
  EXPECT_EQ(e.reports, (std::vector<int32_t>{0, 0, 27, 27, 6}));
  EXPECT_TRUE(sink.data == Slice(audio, 100, 60));
}

// The jitter of the emulated drive is real: taken as it comes, it shows.
TEST_F(AudioExtractionEdges, BurstCopyingKeepsTheJitter) {
  VT_REQUIRE_TOOL("sox");
  OptionScope options{{TOption::AeExtractionMethodCfgComboList, 1}};
  const Bytes audio = Noise(dir, 200);
  Load(audio, {0});
  rig->emu->AddFault({platform::FaultKind::Jitter, 0, 200, {}, 0});
  TCapture sink;
  ASSERT_EQ(Extract(*reader, 0, 200 * 2352, sink).result, 0);
  ASSERT_EQ(sink.data.size(), audio.size());
  EXPECT_FALSE(sink.data == audio);
}

// Reads that never agree: after the last try the block is written as the
// second read gave it, and the next block starts a new pattern.
TEST_F(AudioExtractionEdges, BlocksThatNeverAgreeAreWrittenUnaligned) {
  VT_REQUIRE_TOOL("sox");
  OptionScope options{};
  const Bytes audio = Noise(dir, 120);
  Load(audio, {0});
  rig->emu->AddFault({platform::FaultKind::Unstable, 40, 40, {}, 0});
  rig->emu->ClearLog();
  TCapture sink;
  ASSERT_EQ(Extract(*reader, 0, 120 * 2352, sink).result, 0);
  ASSERT_EQ(sink.data.size(), audio.size());
  size_t reads = 0;
  for (const auto& cmd : rig->emu->Log()) reads += cmd.cdb[0] == 0xBE;
  EXPECT_GE(reads, 60u);  // 30 tries of two reads for the block holding sector 40
  // Only the damaged sector differs from the disc.
  for (int f = 0; f < 120; ++f)
    EXPECT_EQ(Slice(sink.data, f, 1) == Slice(audio, f, 1), f != 40) << f;
}

TEST_F(AudioExtractionEdges, LessThanAFrameReadsAndWritesNothing) {
  VT_REQUIRE_TOOL("sox");
  OptionScope options{};
  Load(Noise(dir, 100), {0});
  rig->emu->ClearLog();
  TCapture sink;
  EXPECT_EQ(Extract(*reader, 10, 1000, sink).result, 0);
  EXPECT_TRUE(sink.chunks.empty());
  for (const auto& cmd : rig->emu->Log()) EXPECT_NE(cmd.cdb[0], 0xBE) << "a READ CD was sent";
  EXPECT_EQ(Extract(*reader, 10, 0, sink).result, kAudioNothing);
}

TEST_F(AudioExtractionEdges, ChannelsAndByteOrderAreSwappedAsAsked) {
  VT_REQUIRE_TOOL("sox");
  OptionScope options{{TOption::AeSwapStereoChannelsCfgCheckBox, 1}, {TOption::AeBigEndianCfgCheckBox, 1}};
  const Bytes audio = Noise(dir, 80);
  Load(audio, {0});
  TCapture sink;
  ASSERT_EQ(Extract(*reader, 0, 80 * 2352, sink).result, 0);
  ASSERT_EQ(sink.data.size(), audio.size());
  // Left and right exchanged, each sample then big-endian: bytes 3 2 1 0.
  for (size_t i = 0; i < audio.size(); i += 4) {
    ASSERT_EQ(sink.data[i], audio[i + 3]) << i;
    ASSERT_EQ(sink.data[i + 1], audio[i + 2]) << i;
    ASSERT_EQ(sink.data[i + 2], audio[i + 1]) << i;
    ASSERT_EQ(sink.data[i + 3], audio[i]) << i;
  }
}

TEST_F(AudioExtractionEdges, SilenceInTheMiddleComesOutExactly) {
  VT_REQUIRE_TOOL("sox");
  OptionScope options{};
  Bytes audio = Noise(dir, 240);
  std::fill(audio.begin() + 60 * kFrame, audio.begin() + 150 * kFrame, 0);
  Load(audio, {0});
  TCapture sink;
  ASSERT_EQ(Extract(*reader, 0, 240 * 2352, sink).result, 0);
  EXPECT_TRUE(sink.data == audio);
}

struct TFailureCase {
  const char* name;
  const char* model;
  int32_t readFunction;
  int32_t badSector;  // -1: none
  TDriveResult expected;
};

class AudioExtractionFailures : public testing::TestWithParam<TFailureCase> {};

TEST_P(AudioExtractionFailures, EndWithTheirResultAndTheDriveRestored) {
  VT_REQUIRE_TOOL("sox");
  const TFailureCase& c = GetParam();
  OptionScope options{{TOption::AeCDReadFunctionCfgComboList, c.readFunction}};
  test::TempDir dir;
  test::EmulatedRig rig(c.model, AudioCue(dir, Noise(dir, 200), {0}));
  if (c.badSector >= 0) rig.emu->AddFault({platform::FaultKind::Sense, c.badSector, c.badSector, {}, 0});
  TCDReader reader(rig.list.GetDrive(0));
  ASSERT_EQ(reader.Analyse(), 1);
  const platform::ModeState before = rig.emu->Mode();
  TCapture sink;
  EXPECT_EQ(Extract(reader, 0, 200 * 2352, sink).result, c.expected);
  EXPECT_EQ(rig.emu->Mode(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AudioExtractionFailures,
    testing::Values(TFailureCase{"UnreadableAfterDetection", "standard", 0, 100, kAudioNothing},
                    TFailureCase{"NothingReadsTheFirstBlock", "standard", 0, 0, kAudioNoCommand},
                    TFailureCase{"ChosenReadCdCannotReadIt", "standard", 1, 3, kAudioChosenFails},
                    TFailureCase{"Read10WithoutDensityChange", "fixed-block", 2, -1, kAudioChosenFails}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AudioExtractionEdges, CancelAndARefusingSinkEndTheExtraction) {
  VT_REQUIRE_TOOL("sox");
  OptionScope options{{TOption::AeCDReadFunctionCfgComboList, 2}};
  Load(Noise(dir, 200), {0});
  const platform::ModeState before = rig->emu->Mode();
  TCapture cancelled;
  const TExtraction e = Extract(*reader, 0, 200 * 2352, cancelled, 3);
  EXPECT_EQ(e.result, dr::kStop);
  EXPECT_EQ(e.reports.size(), 3u);
  EXPECT_LT(cancelled.data.size(), 200 * kFrame);
  EXPECT_EQ(rig->emu->Mode(), before);

  TCapture refusing;
  refusing.refuseAt = 1;
  EXPECT_EQ(Extract(*reader, 0, 200 * 2352, refusing).result, kAudioSinkFailed);
  EXPECT_EQ(refusing.chunks.size(), 1u);
  EXPECT_EQ(rig->emu->Mode(), before);
}

TEST_F(AudioExtractionEdges, QualityTestReadsFindACommand) {
  VT_REQUIRE_TOOL("sox");
  OptionScope options{};
  const Bytes audio = Noise(dir, 100);
  Load(audio, {0}, "vendor-d4");
  // The media test keeps the drive's parameters first, as an extraction does.
  SaveModeParameters(reader->Context());
  bool detected = false;
  TAudioReader& audioReader = reader->AudioReader();
  EXPECT_TRUE(audioReader.ReadAudioBlock(reader->Context(), 10, 5, true, detected));
  EXPECT_TRUE(detected);
  EXPECT_EQ(audioReader.readMethod, amRead10);
  EXPECT_EQ(std::memcmp(reader->Context().buffer, audio.data() + 10 * kFrame, 5 * kFrame), 0);
  EXPECT_TRUE(audioReader.ReadAudioBlock(reader->Context(), 20, 5, true, detected));
  EXPECT_EQ(std::memcmp(reader->Context().buffer, audio.data() + 20 * kFrame, 5 * kFrame), 0);
}

}  // namespace
}  // namespace vt
