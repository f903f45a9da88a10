// The track files of audio and mixed discs: one record per audio track of the
// analysed disc, numbered from 1 in disc order, with the track's start and its
// size in 2352-byte frames.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "disc/reader/dCdFile.h"
#include "disc/reader/dCdRead.h"
#include "tests/disc/discFixtures.h"
#include "tests/disc/emulatedRig.h"
#include "tests/support/isoImage.h"
#include "tests/support/testEnv.h"

namespace vt {
namespace {

// The CdExtra case puts its data session this many sectors after the audio ends, the usual gap
// between sessions: with two 300-frame songs it starts at 12000.
constexpr int32_t kFirstGap = 11400;

// One expected track record: its start frame on the disc and its length in 2352-byte frames.
struct Expected {
  int32_t start;
  int64_t frames;
};

// An empty track list means the disc must yield no track records at all.
struct Disc {
  std::string file;  // what the drive loads
  std::vector<Expected> tracks;
};

// The value that AddAudioTrackFiles must return: 1 when the disc has audio tracks, 0 for a
// data-only disc.
struct AudioCase {
  const char* name;
  std::function<Disc(const test::TempDir&)> build;
  int result;
};

// `count` audio tracks of `frames` frames each in one file, numbered from `first`.
std::string AudioSheet(const test::TempDir& dir, int first, int count, int frames) {
  // Every track shares one all-zero audio.bin. Only the returned sheet text refers to it, so the
  // caller must still write that text, through Cue.
  test::WriteFileBytes(dir / "audio.bin", std::vector<uint8_t>(size_t(count) * size_t(frames) * 2352, 0));
  std::string text = "FILE \"audio.bin\" BINARY\n";
  for (int i = 0; i < count; ++i) {
    char track[96];
    const int at = i * frames;
    // The index is in minutes, seconds and frames at 75 frames a second. For example, at = 300
    // gives 00:04:00.
    std::snprintf(track, sizeof track, "  TRACK %02d AUDIO\n    INDEX 01 %02d:%02d:%02d\n", first + i, at / 4500,
                  at / 75 % 60, at % 75);
    text += track;
  }
  return text;
}

// Always writes disc.cue, so each TempDir holds one sheet. The path it returns is what the drive
// loads.
std::string Cue(const test::TempDir& dir, const std::string& text) {
  test::WriteTextFile(dir / "disc.cue", text);
  return (dir / "disc.cue").string();
}

// The image is named without its folder, so it must sit beside the cue sheet. The track number is
// padded to two digits, for example 3 becomes "03".
std::string DataSheet(const std::string& iso, int number) {
  return "FILE \"" + std::filesystem::path(iso).filename().string() + "\" BINARY\n  TRACK " +
         (number < 10 ? "0" : "") + std::to_string(number) + " MODE1/2048\n    INDEX 01 00:00:00\n";
}

// Counts the image's 2048-byte sectors. In MixedMode the audio tracks follow right after them, at
// n and n + 300.
int32_t Sectors(const std::string& file) { return int32_t(std::filesystem::file_size(file) / 2048); }

const AudioCase kCases[] = {
    {"TwelveAudioTracks",
     [](const test::TempDir& dir) {
       Disc d{Cue(dir, AudioSheet(dir, 1, 12, 100)), {}};
       // Twelve back-to-back tracks, each 100 frames long, starting at 0, 100, …, 1100.
       for (int32_t i = 0; i < 12; ++i) d.tracks.push_back({i * 100, 100});
       return d;
     },
     1},
    // Data first: the audio tracks are still Track01 and Track02.
    {"MixedMode",
     [](const test::TempDir& dir) {
       const std::string iso = test::MakeIso(dir, "MIXED");
       const int32_t n = Sectors(iso);
       return Disc{Cue(dir, DataSheet(iso, 1) + AudioSheet(dir, 2, 2, 300)), {{n, 300}, {n + 300, 300}}};
     },
     1},
    // Audio, then a data session: the last audio track does not own the gap
    // before the data session.
    {"CdExtra",
     [](const test::TempDir& dir) {
       // The two 300-frame songs end at 600, so the data session begins at 600 + 11400 = 12000.
       const int32_t start = 600 + kFirstGap;
       const std::string tree = (dir / "extra_tree").string();
       std::filesystem::create_directories(tree);
       test::WriteTextFile(dir / "extra_tree" / "x.txt", "x");
       const std::string iso = (dir / "extra.iso").string();
       test::IsoImage(tree, iso).Joliet().Session(0, start).Make();
       // Both songs keep their 300 frames as the sheet gives them; neither is stretched up to
       // 12000.
       return Disc{Cue(dir, AudioSheet(dir, 1, 2, 300) + "REM SESSION 02\n" + DataSheet(iso, 3)),
                   {{0, 300}, {300, 300}}};
     },
     1},
    {"DataOnly", [](const test::TempDir& dir) { return Disc{test::MakeIso(dir, "DATA"), {}}; }, 0},
};

// Makes gtest print the case name instead of the struct's raw bytes.
void PrintTo(const AudioCase& c, std::ostream* os) { *os << c.name; }

class AudioTrackFiles : public testing::TestWithParam<AudioCase> {};

TEST_P(AudioTrackFiles, OneRecordPerAudioTrack) {
  VT_REQUIRE_TOOL("genisoimage");
  const AudioCase& c = GetParam();
  test::TempDir dir;
  const Disc disc = c.build(dir);
  test::EmulatedRig rig("standard", disc.file);
  ASSERT_TRUE(rig.loaded) << rig.emu->LoadError();
  TCDReader reader(rig.list.GetDrive(0));
  reader.Analyse();

  const std::vector<Expected>& want = disc.tracks;

  TFileCollection files;
  // Records already there stay, the tracks come after them.
  ClearRecord(*files.Files().AppendRecord());
  // A nonzero parent id, so the check that each record carries it means something.
  const TFolderId parent = 3 << 16;
  // The times taken around the call bound the date that each new record gets.
  const uint64_t before = TCDReader::GetAudioTime();
  ASSERT_EQ(AddAudioTrackFiles(&files, parent, &reader), c.result);
  const uint64_t after = TCDReader::GetAudioTime();
  // The one record added beforehand stays at item 0, so the tracks take items 1 to n.
  ASSERT_EQ(files.FileCount(), int32_t(want.size()) + 1);
  EXPECT_EQ(files.FolderCount(), 0);
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "track file " << i + 1);
    const int32_t item = int32_t(i) + 1;
    char name[32];
    std::snprintf(name, sizeof name, "Track%02zu.cda", i + 1);
    EXPECT_EQ(files.GetName(item), name);
    std::string upper = name;
    // The expected short name is the long name in upper case, for example TRACK01.CDA.
    for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(files.GetShortName(item), upper);
    // The flags hold the extent word made from the track's start frame.
    EXPECT_EQ(files.GetFlags(item), MakeExtentWord(uint32_t(want[i].start)));
    EXPECT_EQ(files.GetSize(item), want[i].frames * 2352);
    EXPECT_EQ(files.GetParentId(item), parent);
    EXPECT_EQ(files.GetFolderId(item), kNoFolderId);
    const TPackedDate date = files.GetItem(item)->Date;
    // One packed unit of slack below the time taken before the call.
    EXPECT_GE(date, FileTimeToPacked(before) - 1);
    EXPECT_LE(date, FileTimeToPacked(after));
  }
}

// Each case's name becomes its test's name suffix.
INSTANTIATE_TEST_SUITE_P(Discs, AudioTrackFiles, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<AudioCase>& info) { return info.param.name; });

TEST(AudioTrackFiles, NothingWithoutCollectionOrReader) {
  VT_REQUIRE_TOOL("genisoimage");
  test::TempDir dir;
  test::EmulatedRig rig("standard", Cue(dir, AudioSheet(dir, 1, 2, 100)));
  ASSERT_TRUE(rig.loaded) << rig.emu->LoadError();
  TCDReader reader(rig.list.GetDrive(0));
  reader.Analyse();
  TFileCollection files;
  // A null collection or a null reader makes the call return 0 and add nothing, as the empty
  // collection shows.
  EXPECT_EQ(AddAudioTrackFiles(nullptr, 0, &reader), 0);
  EXPECT_EQ(AddAudioTrackFiles(&files, 0, nullptr), 0);
  EXPECT_EQ(files.FileCount(), 0);
}

}  // namespace
}  // namespace vt
