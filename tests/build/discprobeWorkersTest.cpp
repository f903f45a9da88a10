// discprobe's worker verbs on emulated discs: a rescue over an unreadable
// sector in each overread mode, the data track as an ISO image, audio tracks
// of repeating music, the media test, the run options and answers, a disc
// that goes away during each verb, and a disk that fills at every write of
// every worker: the target is never replaced by a short file and the user is
// told.
#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <csignal>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/build/discprobeRig.h"
#include "tests/disc/audioSignals.h"
#include "tests/support/isoImage.h"
#include "tests/support/stdRegex.h"
#include "tests/support/testEnv.h"

namespace {

namespace fs = std::filesystem;
namespace t = vt::test;
using Bytes = std::vector<uint8_t>;

constexpr size_t kDataSize = 300000;
constexpr int kBadSector = 40;  // of DATA.BIN's sectors

// A genisoimage disc of a large and a small file, the large one's first
// sector found by isoinfo.
struct DataDisc {
  t::TempDir dir;
  Bytes data = t::PatternBytes(kDataSize, 1);
  std::string iso = (dir / "d.iso").string();
  int firstSector = -1;
  DataDisc() {
    fs::create_directories(dir / "src");
    t::WriteFileBytes(dir / "src" / "data.bin", data);
    t::WriteTextFile(dir / "src" / "small.txt", "hello");
    t::IsoImage(dir / "src", iso).Joliet().Label("PROBE").Make();
    const auto listed = t::Run({"isoinfo", "-l", "-i", iso});
    const size_t at = listed.out.find("DATA.BIN");
    const size_t open = listed.out.rfind('[', at);
    if (at != std::string::npos && open != std::string::npos) firstSector = std::stoi(listed.out.substr(open + 1));
    EXPECT_GT(firstSector, 0) << listed.out;
  }
  // A drive manifest of the disc with extra statements.
  std::string Manifest(const std::string& name, const std::string& statements) const {
    t::WriteTextFile(dir / (name + ".vtdrive"), "disc d.iso\n" + statements);
    return (dir / (name + ".vtdrive")).string();
  }
  fs::path Out(const std::string& name) const {
    fs::create_directories(dir / name);
    return dir / name;
  }
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::string> TempFiles(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    const std::string ext = e.path().extension().string();
    if (ext == ".tmp" || ext == ".TMP") names.push_back(e.path().string());
  }
  return names;
}

// The same file on a mkudffs volume that wrudf wrote it into.
std::string UdfDataDisc(const DataDisc& disc) {
  const std::string image = (disc.dir / "d.img").string();
  const auto made = t::Run({"mkudffs", "-b", "2048", "--media-type=cdrw", "--udfrev=2.01", "--noefe", "--label=PROBE",
                            image, "3000"});
  EXPECT_EQ(made.exitCode, 0) << made.err;
  const auto written = t::Run({"wrudf", image}, "y\n" + t::WrudfCommands({"data.bin", "small.txt"}) + "quit\n",
                              disc.dir / "src");
  EXPECT_EQ(written.exitCode, 0) << written.out << written.err;
  return image;
}

// The sector of an image that holds these bytes, found by them; -1 when none does.
int SectorHolding(const std::string& image, const Bytes& bytes) {
  const Bytes disc = t::ReadFileBytes(image);
  for (size_t at = 0; at + bytes.size() <= disc.size(); at += 2048)
    if (std::equal(bytes.begin(), bytes.end(), disc.begin() + long(at))) return int(at / 2048);
  return -1;
}

// One unreadable sector of a file, on a Joliet and on a UDF disc: each mode
// writes the file, "Not used" without that sector's bytes, and the run fails.
TEST(DiscProbeRescue, EachOverreadModeWritesAndReportsTheUnreadableSector) {
  VT_REQUIRE_TOOL("genisoimage");
  VT_REQUIRE_TOOL("isoinfo");
  VT_REQUIRE_TOOL("mkudffs");
  VT_REQUIRE_TOOL("wrudf");
  DataDisc disc;
  const std::string range = "Bytes " + std::to_string(kBadSector * 2048 + 1) + " ... " + std::to_string((kBadSector + 1) * 2048);
  const Bytes piece(disc.data.begin() + kBadSector * 2048, disc.data.begin() + (kBadSector + 1) * 2048);
  for (const std::string& image : {disc.iso, UdfDataDisc(disc)}) {
    SCOPED_TRACE(image);
    const int bad = SectorHolding(image, piece);
    ASSERT_GT(bad, 0);
    t::WriteTextFile(disc.dir / "bad.vtdrive", "disc " + image + "\nsense " + std::to_string(bad) + " 3/11/00\n");
    const std::string drive = (disc.dir / "bad.vtdrive").string();
    // A sparable CD-RW volume holds a hidden empty file of its own.
    const int files = image == disc.iso ? 2 : 3;
    for (int mode : {2, 0}) {
      SCOPED_TRACE(mode);
      const fs::path out = disc.Out("rescue" + std::to_string(mode));
      const auto r = t::Run({t::DiscProbe(), "--option", "RescueOverreadCfgComboList=" + std::to_string(mode), "--option",
                             "RetryBar=150", "--option", "ForceBar=150", drive, "rescue", out.string()});
      EXPECT_TRUE(Has(r.out, "small.txt ... 100% recovered")) << r.out;
      EXPECT_EQ(t::ReadFileBytes(out / "small.txt"), Bytes({'h', 'e', 'l', 'l', 'o'}));
      // Either way the file is not the disc's bytes: a failure, also where
      // zeros stand in for the sector.
      EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
      Bytes expected = disc.data;
      if (mode == 2) {
        std::fill_n(expected.begin() + kBadSector * 2048, 2048, 0);
        EXPECT_TRUE(Has(r.out, "data.bin ... 99% recovered\n" + range + " filled by zeroes\n")) << r.out;
        EXPECT_TRUE(Has(r.out, "Some files recovered with sectors filled by zeroes.")) << r.out;
      } else {
        // Kept without the piece it could not read.
        expected.erase(expected.begin() + kBadSector * 2048, expected.begin() + (kBadSector + 1) * 2048);
        EXPECT_TRUE(Has(r.out, "data.bin ... 99% recovered\n" + range + " unrecovered\n")) << r.out;
        EXPECT_TRUE(Has(r.out, "Some files recovered partially or unrecovered.")) << r.out;
      }
      EXPECT_TRUE(t::ReadFileBytes(out / "data.bin") == expected);
      EXPECT_TRUE(Has(r.out, "\nrescued\t" + std::to_string(files) + "\n")) << r.out;
      EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '%'), files) << r.out;
      EXPECT_TRUE(TempFiles(out).empty());
      fs::remove_all(out);
    }
  }
}

// A file of the user's in the place of a folder the rescue makes is left
// alone: the folder is made as "1.dir", said, and everything in it is
// rescued there; the summary and the counts say that not every file is
// under its name, with no placeholder left in them.
TEST(DiscProbeRescue, AFolderWhosePlaceAFileTakesIsMadeUnderAnotherName) {
  VT_REQUIRE_TOOL("genisoimage");
  t::TempDir dir;
  fs::create_directories(dir / "src" / "sub");
  t::WriteTextFile(dir / "src" / "sub" / "a.txt", "a");
  t::WriteTextFile(dir / "src" / "top.txt", "top");
  const std::string iso = (dir / "d.iso").string();
  ASSERT_TRUE(t::IsoImage(dir / "src", iso).Joliet().Made());
  fs::create_directories(dir / "out");
  t::WriteTextFile(dir / "out" / "sub", "in the way");
  const auto r = t::Run({t::DiscProbe(), iso, "rescue", (dir / "out").string()});
  EXPECT_EQ(r.exitCode, 1);
  const std::string said = "sub/ was made as " + (dir / "out" / "1.dir").string() + ": a file of its name is in the way";
  EXPECT_EQ(r.err, "discprobe: " + said + "\n");
  EXPECT_TRUE(Has(r.out, "\n" + said + "\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "\nsummary\tRecovering files ... completed. All files recovered, but some were not written "
                         "under their names. Please click on Details button to see more information.\n"))
      << r.out;
  EXPECT_TRUE(Has(r.out, "\nrescued\t1\nnotwritten\t1\n")) << r.out;
  EXPECT_EQ(r.out.find("%%"), std::string::npos) << r.out;
  EXPECT_EQ(t::TreeContents(dir / "out"), (std::map<std::string, std::string>{{"1.dir/", ""},
                                                                              {"1.dir/a.txt", "a"},
                                                                              {"sub", "in the way"},
                                                                              {"top.txt", "top"}}));
}

TEST(DiscProbeIso, TheImageEqualsTheDiscAndAFolderInTheWayIsSaid) {
  VT_REQUIRE_TOOL("genisoimage");
  VT_REQUIRE_TOOL("isoinfo");
  DataDisc disc;
  const fs::path out = disc.Out("iso");
  auto r = t::Run({t::DiscProbe(), disc.iso, "extract-iso", out.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "written\t" + (out / "PROBE.ISO").string() + "\n");
  EXPECT_TRUE(t::ReadFileBytes(out / "PROBE.ISO") == t::ReadFileBytes(disc.iso));
  // An existing image: closing the question keeps it and fails; yes replaces it.
  t::WriteTextFile(out / "PROBE.ISO", "old");
  r = t::Run({t::DiscProbe(), disc.iso, "extract-iso", out.string()});
  EXPECT_NE(r.exitCode, 0);
  EXPECT_TRUE(Has(r.err, "already exists")) << r.err;
  EXPECT_EQ(t::ReadFileBytes(out / "PROBE.ISO"), Bytes({'o', 'l', 'd'}));
  r = t::Run({t::DiscProbe(), "--answer", "yes", disc.iso, "extract-iso", out.string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(t::ReadFileBytes(out / "PROBE.ISO") == t::ReadFileBytes(disc.iso));
  // A folder of the image's name: asked about, and the failed move is said.
  fs::remove(out / "PROBE.ISO");
  fs::create_directory(out / "PROBE.ISO");
  r = t::Run({t::DiscProbe(), "--answer", "yes", disc.iso, "extract-iso", out.string()});
  EXPECT_NE(r.exitCode, 0);
  EXPECT_TRUE(Has(r.err, "Unable to rename temporary file")) << r.err;
  EXPECT_TRUE(fs::is_directory(out / "PROBE.ISO"));
  EXPECT_TRUE(TempFiles(out).empty());  // "yes" to deleting it
}

// A disc of two sessions (genisoimage's second session over the first, in a
// cue sheet): refused as the window refuses it, and nothing is written.
TEST(DiscProbeIso, AMultisessionDiscIsRefusedAsTheWindowRefusesIt) {
  VT_REQUIRE_TOOL("genisoimage");
  VT_REQUIRE_TOOL("isoinfo");
  DataDisc disc;
  const std::string second = (disc.dir / "s2.iso").string();
  const int32_t start = int32_t(fs::file_size(disc.iso) / 2048) + 11400;
  ASSERT_TRUE(t::IsoImage(disc.dir / "src", second).Joliet().Label("LATER").Session(0, start).After(disc.iso).Made());
  t::WriteTextFile(disc.dir / "two.cue",
                   "FILE \"d.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\nREM SESSION 02\n"
                   "FILE \"s2.iso\" BINARY\n  TRACK 02 MODE1/2048\n    INDEX 01 00:00:00\n");
  const std::string cue = (disc.dir / "two.cue").string();
  const auto analysed = t::Run({t::DiscProbe(), cue, "analyse"});
  ASSERT_TRUE(Has(analysed.out, "session\t2\t")) << analysed.out;
  const fs::path out = disc.Out("multi");
  const auto r = t::Run({t::DiscProbe(), "--answer", "yes", cue, "extract-iso", out.string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "discprobe: Unable to extract data track from multisession CD.\n");
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(fs::is_empty(out));
}

// A CD-R track written at once ends with two run-out blocks that no drive
// reads: the image is the readable track, as dd gives it, and nothing is
// asked. A bad block inside the volume is still asked about. A DVD+RW is
// one track of its whole capacity: the image is the volume on it.
TEST(DiscProbeIso, TheRunOutIsNoFailureAndAnOverwritableDiscGivesItsVolume) {
  VT_REQUIRE_TOOL("genisoimage");
  VT_REQUIRE_TOOL("isoinfo");
  VT_REQUIRE_TOOL("dd");
  DataDisc disc;
  Bytes bytes = t::ReadFileBytes(disc.iso);
  const size_t v = bytes.size() / 2048;
  bytes.resize(bytes.size() + 500 * 2048, 0xA5);  // what an earlier, larger volume left
  t::WriteFileBytes(disc.dir / "rw.iso", bytes);
  bytes.resize((v + 2) * 2048);
  t::WriteFileBytes(disc.dir / "tao.iso", bytes);
  const auto manifest = [&](const std::string& name, const std::string& text) {
    t::WriteTextFile(disc.dir / name, text);
    return (disc.dir / name).string();
  };
  const std::string runOut = "sense " + std::to_string(v) + "-" + std::to_string(v + 1) + " 5/64/00\n";
  const std::string tao = manifest("tao.vtdrive", "disc tao.iso\nprofile 0009\n" + runOut);
  const int bad = disc.firstSector + kBadSector;
  const std::string damaged = manifest("bad.vtdrive", "disc tao.iso\nprofile 0009\n" + runOut + "sense " +
                                                          std::to_string(bad) + " 3/11/00\n");
  const std::string rw = manifest("rw.vtdrive", "disc rw.iso\nprofile 001A\n");
  const auto dd = t::Run({"dd", "if=" + (disc.dir / "tao.iso").string(), "bs=2048", "count=" + std::to_string(v),
                          "status=none"});
  const Bytes readable(dd.out.begin(), dd.out.end());
  ASSERT_TRUE(readable == t::ReadFileBytes(disc.iso));

  fs::path out = disc.Out("tao");
  auto r = t::Run({t::DiscProbe(), tao, "extract-iso", out.string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "written\t" + (out / "PROBE.ISO").string() + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(t::ReadFileBytes(out / "PROBE.ISO") == readable);

  out = disc.Out("bad");
  const std::string question = "Unable to read block at address: " + std::to_string(bad) + ".";
  r = t::Run({t::DiscProbe(), damaged, "extract-iso", out.string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(Has(r.err, question)) << r.err;
  EXPECT_FALSE(fs::exists(out / "PROBE.ISO"));
  r = t::Run({t::DiscProbe(), "--answer", "yes", damaged, "extract-iso", out.string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err.find(question), r.err.rfind(question)) << r.err;
  EXPECT_EQ(r.err.find("Unable to read block at address: " + std::to_string(v)), std::string::npos) << r.err;
  Bytes zeroed = readable;
  std::fill_n(zeroed.begin() + ptrdiff_t(bad) * 2048, 2048, 0);
  EXPECT_TRUE(t::ReadFileBytes(out / "PROBE.ISO") == zeroed);

  out = disc.Out("rw");
  r = t::Run({t::DiscProbe(), rw, "extract-iso", out.string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(t::ReadFileBytes(out / "PROBE.ISO") == readable);
  EXPECT_TRUE(TempFiles(disc.dir.path()).empty());
}

// The held 441 Hz tone of a cue/bin disc comes out as the .bin's samples,
// named as the program names tracks, in WAV and raw.
TEST(DiscProbeAudio, AHeldToneComesOutAsTheBinsSamples) {
  VT_REQUIRE_TOOL("sox");
  t::TempDir dir;
  const auto signals = t::RepeatingSignals(dir, 300);
  t::AudioBytes bin = signals[0].bytes;
  bin.insert(bin.end(), signals[1].bytes.begin(), signals[1].bytes.end());
  const std::string cue = t::AudioCueSheet(dir, bin, {0, 300});
  const fs::path out = dir / "out";
  fs::create_directories(out);
  auto r = t::Run({t::DiscProbe(), cue, "audio", out.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "written\t" + (out / "Track01.wav").string() + "\nwritten\t" + (out / "Track02.wav").string() + "\n");
  for (int track : {0, 1}) {
    const Bytes wav = t::ReadFileBytes(out / (track ? "Track02.wav" : "Track01.wav"));
    ASSERT_EQ(wav.size(), 46 + 300 * t::kCdFrameBytes);
    EXPECT_TRUE(Bytes(wav.begin() + 46, wav.end()) == signals[size_t(track)].bytes) << track;
  }
  // Raw data of the second track only, with the raw extension.
  r = t::Run({t::DiscProbe(), "--option", "AeEncoderCfgComboList=5", "--option", "AeFileExtensionCfgComboList=4", cue,
              "audio", out.string(), "2"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "written\t" + (out / "Track02.raw").string() + "\n");
  EXPECT_TRUE(t::ReadFileBytes(out / "Track02.raw") == signals[1].bytes);
  EXPECT_EQ(t::Run({t::DiscProbe(), cue, "audio", out.string(), "3"}).exitCode, 1);
}

// A mixed CD, a data track 1 and the audio tracks 2 and 3: TRACK numbers
// are the disc's, as analyse prints them, and the files are named as the
// window names the tracks, in disc order among the audio tracks (track 2 is
// Track01.wav); the data track's number and one the disc lacks are refused
// with a word, and nothing is written.
TEST(DiscProbeAudio, TrackNumbersAreTheDiscs) {
  VT_REQUIRE_TOOL("sox");
  VT_REQUIRE_TOOL("genisoimage");
  t::TempDir dir;
  const auto signals = t::RepeatingSignals(dir, 300);
  t::AudioBytes bin = signals[0].bytes;
  bin.insert(bin.end(), signals[3].bytes.begin(), signals[3].bytes.end());
  t::WriteFileBytes(dir / "audio.bin", bin);
  fs::create_directories(dir / "src");
  t::WriteTextFile(dir / "src" / "a.txt", "a");
  ASSERT_TRUE(t::IsoImage(dir / "src", dir / "data.iso").Label("MIXED").Made());
  t::WriteTextFile(dir / "mixed.cue",
                   "FILE \"data.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n"
                   "FILE \"audio.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n"
                   "  TRACK 03 AUDIO\n    INDEX 01 00:04:00\n");
  const std::string cue = (dir / "mixed.cue").string();
  const auto analysed = t::Run({t::DiscProbe(), cue, "analyse"});
  ASSERT_TRUE(std::regex_search(analysed.out, std::regex("\ntrack\t1\t1\t0\t[0-9]+\tdata\t"))) << analysed.out;
  ASSERT_TRUE(std::regex_search(analysed.out, std::regex("\ntrack\t3\t1\t[0-9]+\t300\taudio\t"))) << analysed.out;

  const fs::path out = dir / "out";
  fs::create_directories(out);
  const auto third = t::Run({t::DiscProbe(), "--option", "AeEncoderCfgComboList=5", cue, "audio", out.string(), "3"});
  ASSERT_EQ(third.exitCode, 0) << third.err;
  EXPECT_EQ(third.out, "written\t" + (out / "Track02.raw").string() + "\n");
  EXPECT_TRUE(t::ReadFileBytes(out / "Track02.raw") == signals[3].bytes);
  const auto second = t::Run({t::DiscProbe(), "--option", "AeEncoderCfgComboList=5", cue, "audio", out.string(), "2"});
  ASSERT_EQ(second.exitCode, 0) << second.err;
  EXPECT_EQ(second.out, "written\t" + (out / "Track01.raw").string() + "\n");
  EXPECT_TRUE(t::ReadFileBytes(out / "Track01.raw") == signals[0].bytes);

  struct Refused {
    const char* track;
    const char* said;
  };
  for (const Refused& r : {Refused{"1", "discprobe: 1: track 1 is a data track, not an audio track\n"},
                           Refused{"4", "discprobe: 4: no such track on the disc\n"},
                           Refused{"0", "discprobe: 0: no such track on the disc\n"},
                           Refused{"two", "discprobe: two: no such track on the disc\n"}}) {
    const fs::path none = dir / (std::string("none") + r.track);
    fs::create_directories(none);
    const auto refused = t::Run({t::DiscProbe(), cue, "audio", none.string(), "2", r.track});
    EXPECT_EQ(refused.exitCode, 1) << r.track;
    EXPECT_EQ(refused.err, r.said);
    EXPECT_EQ(refused.out, "");
    EXPECT_TRUE(fs::is_empty(none)) << r.track;
  }
}

// Music, 300 frames of constant -1 samples, music, on a drive that jitters
// from frame 30 (a manifest's "jitter"), through every sync method: the
// track is written byte for byte and the run succeeds, or the run says the
// audio could not be synchronised and ends with status 1; never a shifted
// file with status 0. The music before the passage and the passage are the
// disc's either way, and a drive that does not jitter gives every byte.
TEST(DiscProbeAudio, AConstantPassageUnderJitterIsExactOrASyncError) {
  VT_REQUIRE_TOOL("sox");
  constexpr int kFrames = 600, kAt = 150, kPassage = 300;
  t::TempDir dir;
  const Bytes audio = t::MusicWithPassage(dir, kFrames, kAt, kPassage, 0xFF);
  t::AudioCueSheet(dir, audio, {0});
  t::WriteTextFile(dir / "jitter.vtdrive", "disc audio.cue   # the passage track\njitter 30-" +
                                               std::to_string(kFrames) + "\n");
  const size_t certain = size_t(kAt + kPassage - 1) * t::kCdFrameBytes;
  for (const char* disc : {"jitter.vtdrive", "audio.cue"}) {
    for (const int method : {0, 2, 3, 4, 5, 6}) {
      SCOPED_TRACE(std::string(disc) + " method " + std::to_string(method));
      const fs::path out = dir / ("out-" + std::string(disc) + std::to_string(method));
      fs::create_directories(out);
      const auto r = t::Run({t::DiscProbe(), "--option", "AeExtractionMethodCfgComboList=" + std::to_string(method),
                             "--option", "AeEncoderCfgComboList=5", "--option", "AeFileExtensionCfgComboList=4",
                             (dir / disc).string(), "audio", out.string()});
      EXPECT_EQ(r.out, "written\t" + (out / "Track01.raw").string() + "\n");
      const Bytes written = t::ReadFileBytes(out / "Track01.raw");
      ASSERT_EQ(written.size(), audio.size());
      EXPECT_TRUE(std::equal(audio.begin(), audio.begin() + std::ptrdiff_t(certain), written.begin()));
      if (r.exitCode == 0) {
        EXPECT_TRUE(written == audio) << "shifted audio, and the run succeeded";
        EXPECT_EQ(r.err, "");
      } else {
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(Has(r.err, "Audio track could not be synchronised in ")) << r.err;
        EXPECT_TRUE(Has(r.err, "D:\\Track01.cda")) << r.err;
      }
      if (std::string(disc) == "audio.cue") {
        EXPECT_EQ(r.exitCode, 0) << r.err;
      }
    }
  }
}

// Songs ending in a second of digital silence, on a drive that jitters over
// the second one's start: a window the reads can start before gives it
// exactly; one across the start leaves nothing to place its first block,
// and the run says so, from the track's start, and ends with status 1.
TEST(DiscProbeAudio, ATrackStartUnderJitterIsExactOrSaidFromTheStart) {
  VT_REQUIRE_TOOL("sox");
  constexpr int kFrames = 150;
  t::TempDir dir;
  const Bytes audio = t::Songs(dir, 2, kFrames, 75);
  t::AudioCueSheet(dir, audio, {0, kFrames});
  const Bytes second(audio.begin() + std::ptrdiff_t(kFrames * t::kCdFrameBytes), audio.end());
  struct Case {
    int from, to;
    bool exact;
  };
  for (const Case c : {Case{kFrames, kFrames + 40, true}, Case{kFrames - 20, kFrames + 20, false}}) {
    SCOPED_TRACE(std::to_string(c.from) + "-" + std::to_string(c.to));
    t::WriteTextFile(dir / "jitter.vtdrive",
                     "disc audio.cue\njitter " + std::to_string(c.from) + "-" + std::to_string(c.to) + "\n");
    const fs::path out = dir / ("out" + std::to_string(c.from));
    fs::create_directories(out);
    const auto r = t::Run({t::DiscProbe(), "--option", "AeEncoderCfgComboList=5", "--option",
                           "AeFileExtensionCfgComboList=4", (dir / "jitter.vtdrive").string(), "audio", out.string(),
                           "2"});
    EXPECT_EQ(r.out, "written\t" + (out / "Track02.raw").string() + "\n");
    const Bytes written = t::ReadFileBytes(out / "Track02.raw");
    ASSERT_EQ(written.size(), second.size());
    if (c.exact) {
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_TRUE(written == second);
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_TRUE(Has(r.err, "Audio track could not be synchronised in ")) << r.err;
      EXPECT_TRUE(Has(r.err, "D:\\Track02.cda at 00:00:00")) << r.err;
    }
  }
}

// The media test's audio part on the same disc: a frame of the constant
// passage cannot be located, like silence, so it is no sync or read error
// of a drive whose reads land a few samples off; the music is compared.
TEST(DiscProbeTest, AConstantPassageUnderJitterIsNoFaultOfTheDrive) {
  VT_REQUIRE_TOOL("sox");
  t::TempDir dir;
  t::AudioCueSheet(dir, t::MusicWithPassage(dir, 600, 150, 300, 0xFF), {0});
  t::WriteTextFile(dir / "jitter.vtdrive", "disc audio.cue\njitter 30-600\n");
  const auto r = t::Run({t::DiscProbe(), "--option", "ScanRatio=7", "--option", "AudioOverlap=3",
                         (dir / "jitter.vtdrive").string(), "test"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::istringstream line(r.out);
  std::string kind;
  int track = 0, start = -1, tested = 0, readErrors = -1, syncErrors = -1;
  line >> kind >> track >> start >> tested >> readErrors >> syncErrors;
  EXPECT_EQ(kind, "dae") << r.out;
  EXPECT_GT(tested, 200) << r.out;
  EXPECT_EQ(readErrors, 0) << r.out;
  EXPECT_EQ(syncErrors, 0) << r.out;
}

// The media test of repeating music on a drive that reads exactly: every
// sampled frame found where it lies.
TEST(DiscProbeTest, ReportsTheQualityOfEveryAudioTrack) {
  VT_REQUIRE_TOOL("sox");
  t::TempDir dir;
  const auto signals = t::RepeatingSignals(dir, 200);
  t::AudioBytes bin;
  for (const auto& s : signals) bin.insert(bin.end(), s.bytes.begin(), s.bytes.end());
  const std::string cue = t::AudioCueSheet(dir, bin, {0, 200, 400, 600});
  const auto r = t::Run({t::DiscProbe(), "--option", "ScanRatio=7", "--option", "AudioOverlap=3", cue, "test"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // 200 frames in blocks of 27: 7 compared blocks, all but the first 3 frames
  // shorter; silence at a block's start cannot be located and is not compared.
  const int tested = 27 + 6 * 24;
  std::string expected;
  for (int i = 0; i < 4; ++i)
    expected += "dae\t" + std::to_string(i + 1) + "\t" + std::to_string(200 * i) + "\t" +
                std::to_string(signals[size_t(i)].name == "SilenceThenTone" ? tested - 27 : tested) + "\t0\t0\n";
  EXPECT_EQ(r.out, expected);
}

// A sector the drive cannot read in the second of three songs fails that
// track's test; the third is tested too, and the test ran to its end.
TEST(DiscProbeTest, AnUnreadableAudioTrackIsReportedAndTheTestGoesOn) {
  VT_REQUIRE_TOOL("sox");
  t::TempDir dir;
  t::AudioCueSheet(dir, t::Songs(dir, 3, 200, 0), {0, 200, 400});
  t::WriteTextFile(dir / "bad.vtdrive", "disc audio.cue\nsense 300 3/11/00\n");
  const auto r = t::Run({t::DiscProbe(), "--option", "ScanRatio=7", "--option", "AudioOverlap=3",
                         (dir / "bad.vtdrive").string(), "test"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "dae\t1\t0\t171\t0\t0\ndae\t2\t200\t0\t0\t0\ndaeunreadable\t2\t200\ndae\t3\t400\t171\t0\t0\n");
}

// Unknown keys and values the window's controls would not take are refused
// with status 2 before any disc is read: an out-of-range value is not
// limited to the nearest end (the README's promise), and the message names
// what the option takes.
TEST(DiscProbeOptions, UnknownKeysAndBadValuesAreRefused) {
  struct Case {
    const char* option;
    const char* said;
  };
  for (const Case& c : {
           Case{"NoSuchOption=1", "no such option"},
           Case{"RescueOverreadCfgComboList=two",
                "RescueOverreadCfgComboList=two: not a number: RescueOverreadCfgComboList has 3 entries, counted from "
                "0: 0 to 2"},
           Case{"RescueRetryValue=abc", "RescueRetryValue=abc: not a number: RescueRetryValue takes 1 to 150"},
           Case{"irIgnoreJoliet=", "irIgnoreJoliet=: not a number: irIgnoreJoliet is 0 (off) or 1 (on)"},
           Case{"RescueOverreadCfgComboList", "no such option"},
           Case{"RescueRecoverPerValue=0", "RescueRecoverPerValue=0: out of range: RescueRecoverPerValue takes 1 to 100"},
           Case{"RescueRecoverPerSpinEdit=101", "RescueRecoverPerSpinEdit takes 1 to 100"},
           Case{"ScanRatio=9", "ScanRatio takes 1 to 7"},
           Case{"AudioOverlap=-1", "AudioOverlap takes 0 to 7"},
           Case{"AeEncoderCfgComboList=99", "AeEncoderCfgComboList has 6 entries, counted from 0: 0 to 5"},
           Case{"AeEncoderCfgComboList.Value=-1", "has 6 entries, counted from 0: 0 to 5"},
           Case{"irIgnoreJoliet=2", "irIgnoreJoliet is 0 (off) or 1 (on)"},
           Case{"RetryBar=4294967297", "RetryBar takes 1 to 150"},
       }) {
    const auto r = t::Run({t::DiscProbe(), "--option", c.option, "x.iso", "list"});
    EXPECT_EQ(r.exitCode, 2) << c.option;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << c.option << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.option;
  }
  EXPECT_EQ(t::Run({t::DiscProbe(), "--answer", "maybe", "x.iso", "list"}).exitCode, 2);
}

// The disc goes away after a number of drive commands: whatever the verb was
// doing then, the run ends non-zero with the message, or, when the disc
// outlived the verb, with its complete result.
TEST(DiscProbeRemoval, ADiscThatGoesAwayEndsEveryVerbWithItsMessage) {
  VT_REQUIRE_TOOL("genisoimage");
  VT_REQUIRE_TOOL("isoinfo");
  VT_REQUIRE_TOOL("sox");
  DataDisc disc;
  t::TempDir audioDir;
  const auto signals = t::RepeatingSignals(audioDir, 100);
  const std::string cue = t::AudioCueSheet(audioDir, signals[0].bytes, {0});
  struct Verb {
    const char* name;
    bool audio;
  };
  for (const Verb verb : {Verb{"copy", false}, Verb{"rescue", false}, Verb{"extract-iso", false}, Verb{"audio", true},
                          Verb{"test", true}}) {
    int hit = 0;
    for (int after : {10, 25, 40, 60, 90, 140, 220, 400}) {
      SCOPED_TRACE(std::string(verb.name) + " after " + std::to_string(after));
      const std::string statement = "remove-after " + std::to_string(after) + "\n";
      std::string drive;
      if (verb.audio) {
        t::WriteTextFile(audioDir / "gone.vtdrive", "disc audio.cue\n" + statement);
        drive = (audioDir / "gone.vtdrive").string();
      } else {
        drive = disc.Manifest("gone", statement);
      }
      const fs::path out = disc.Out(std::string("gone-") + verb.name + std::to_string(after));
      std::vector<std::string> argv = {t::DiscProbe(), drive, verb.name};
      if (std::string(verb.name) != "test") argv.push_back(out.string());
      const auto r = t::Run(argv);
      if (r.exitCode == 0) continue;
      ++hit;
      EXPECT_TRUE(Has(r.err, "Drive is not ready. Process is terminated") || Has(r.err, "no drive could serve") ||
                  Has(r.err, "no file system") || Has(r.err, "no audio track"))
          << r.err;
      // Nothing short is left behind.
      for (const auto& e : fs::directory_iterator(out)) {
        const std::string name = e.path().filename().string();
        const Bytes now = t::ReadFileBytes(e.path());
        if (name == "data.bin") {
          EXPECT_TRUE(now == disc.data);
        } else if (name == "PROBE.ISO") {
          EXPECT_TRUE(now == t::ReadFileBytes(disc.iso));
        } else if (name == "Track01.wav") {
          EXPECT_EQ(now.size(), 46 + signals[0].bytes.size());
        }
        EXPECT_NE(e.path().extension(), ".tmp") << name;
        EXPECT_NE(e.path().extension(), ".TMP") << name;
      }
    }
    EXPECT_GT(hit, 0) << verb.name << ": the disc never went away during it";
  }
}

// The verbs that read the disc's structure and folders, with the disc gone
// after every command count until it outlives the verb: each run ends with
// status 1 and the removal said once and nothing else, prints only lines of
// the whole run (no half-read entry) where it lists, and save-image writes
// no image.
TEST(DiscProbeRemoval, EveryCommandOfTheFolderVerbsIsSwept) {
  VT_REQUIRE_TOOL("genisoimage");
  t::TempDir dir;
  for (const std::string folder : {"src/A/B/C", "src/D"}) fs::create_directories(dir / folder);
  t::WriteTextFile(dir / "src" / "top.txt", "top");
  t::WriteTextFile(dir / "src" / "A" / "B" / "C" / "deep.txt", "deep");
  t::WriteTextFile(dir / "src" / "D" / "d.txt", "d");
  ASSERT_TRUE(t::IsoImage(dir / "src", dir / "tree.iso").Joliet().Label("TREE").Made());
  const auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  };
  const std::string image = (dir / "out.CDI").string();
  // An analysis cut short may leave a track's read mode undetermined; a
  // listing prints only entries read whole.
  struct TVerb {
    std::vector<std::string> args;
    bool linesOfTheWhole;
  };
  const std::vector<TVerb> verbs = {
      {{"analyse"}, false}, {{"list"}, true}, {{"list", "--primary"}, true}, {{"save-image", image}, true}};
  for (const auto& [verb, linesOfTheWhole] : verbs) {
    SCOPED_TRACE(verb[0] + (verb.size() > 1 ? " " + verb[1] : ""));
    std::vector<std::string> argv = {t::DiscProbe(), (dir / "gone.vtdrive").string()};
    argv.insert(argv.end(), verb.begin(), verb.end());
    t::WriteTextFile(dir / "gone.vtdrive", "disc tree.iso\n");
    const auto whole = t::Run(argv);
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    const std::vector<std::string> wholeLines = lines(whole.out);
    fs::remove(image);
    int after = 1;
    for (; after < 400; ++after) {
      SCOPED_TRACE("removed after " + std::to_string(after) + " commands");
      t::WriteTextFile(dir / "gone.vtdrive", "disc tree.iso\nremove-after " + std::to_string(after) + "\n");
      const auto r = t::Run(argv);
      if (r.exitCode == 0) {
        EXPECT_EQ(r.out, whole.out);
        break;
      }
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.err, "discprobe: Drive is not ready. Process is terminated\n");
      if (linesOfTheWhole) {
        for (const std::string& line : lines(r.out))
          EXPECT_NE(std::find(wholeLines.begin(), wholeLines.end(), line), wholeLines.end()) << line;
      }
      EXPECT_FALSE(fs::exists(image));
      EXPECT_TRUE(TempFiles(dir.path()).empty());
    }
    EXPECT_GT(after, 5) << "the verb sends too few commands to sweep";
    EXPECT_LT(after, 400) << "the verb never outlived the disc";
  }
}

// A file-size limit of prlimit or of the shell's ulimit (the signal that
// would end discprobe is ignored), met by every worker at the first write,
// in the middle and at the last byte, which for the audio encoders is their
// flush or trailer: the file is too large for the destination, as a 4 GiB
// file is for FAT. The run fails and says which file and why, no temporary
// file stays, and an existing target keeps its old contents or is whole.
TEST(DiscProbeFileSizeLimit, EveryWorkerSaysItAndReplacesNothingWithAShortFile) {
  // The limit's signal keeps its default here, as in a shell, so that only
  // discprobe's own handling can turn it into a failed write.
  const auto previous = std::signal(SIGXFSZ, SIG_DFL);
  struct Restore {
    void (*handler)(int);
    ~Restore() { std::signal(SIGXFSZ, handler); }
  } restore{previous};
  VT_REQUIRE_TOOL("genisoimage");
  VT_REQUIRE_TOOL("isoinfo");
  VT_REQUIRE_TOOL("sox");
  VT_REQUIRE_TOOL("prlimit");
  DataDisc disc;
  const auto signals = t::RepeatingSignals(disc.dir, 100);
  const std::string cue = t::AudioCueSheet(disc.dir, signals[1].bytes, {0});
  const std::string lame = (t::BuildDir() / "liblame_enc.so").string();
  const std::string vorbis = (t::BuildDir() / "libvorb_enc.so").string();
  struct Worker {
    std::string name;
    std::vector<std::string> args;  // before DEST
    std::string target;             // the file whose size decides the limits
    std::vector<std::string> options;
  };
  const std::vector<Worker> workers = {
      {"copy", {disc.iso, "copy"}, "data.bin", {}},
      {"rescue", {disc.iso, "rescue"}, "data.bin", {}},
      {"extract-iso", {disc.iso, "extract-iso"}, "PROBE.ISO", {}},
      {"wav", {cue, "audio"}, "Track01.wav", {}},
      {"raw", {cue, "audio"}, "Track01.raw", {"AeEncoderCfgComboList=5", "AeFileExtensionCfgComboList=4"}},
      {"mp3", {cue, "audio"}, "Track01.mp3", {"AeEncoderCfgComboList=2", "AeFileExtensionCfgComboList=1", "ldOpenFileBox=" + lame}},
      {"ogg", {cue, "audio"}, "Track01.ogg", {"AeEncoderCfgComboList=4", "AeFileExtensionCfgComboList=3", "vdOpenFileBox=" + vorbis}},
  };
  for (const Worker& w : workers) {
    const auto command = [&](const fs::path& out) {
      std::vector<std::string> argv = {t::DiscProbe(), "--answer", "all"};
      for (const std::string& o : w.options) argv.insert(argv.end(), {"--option", o});
      argv.insert(argv.end(), w.args.begin(), w.args.end());
      argv.push_back(out.string());
      return argv;
    };
    // The whole output, with room enough.
    const fs::path whole = disc.Out(w.name + "-whole");
    const auto full = t::Run(command(whole));
    ASSERT_EQ(full.exitCode, 0) << w.name << ": " << full.err;
    const Bytes complete = t::ReadFileBytes(whole / w.target);
    ASSERT_GT(complete.size(), 100u) << w.name;
    for (const size_t limit : {size_t(0), size_t(30), complete.size() / 2, complete.size() - 1}) {
      SCOPED_TRACE(w.name + " full at " + std::to_string(limit));
      const fs::path out = disc.Out(w.name + "-" + std::to_string(limit));
      t::WriteTextFile(out / w.target, "old");
      // ulimit counts kilobytes: it makes the limit of 0 bytes.
      std::vector<std::string> argv = {"prlimit", "--fsize=" + std::to_string(limit)};
      if (limit == 0) argv = {"bash", "-c", "ulimit -f 0 && exec \"$@\"", "limited"};
      for (const std::string& a : command(out)) argv.push_back(a);
      const auto r = t::Run(argv);
      EXPECT_NE(r.exitCode, 0) << r.out;
      EXPECT_TRUE(Has(r.err, w.target + " was not written: it is too large for the destination's file system")) << r.err;
      // One line for the file beside the question about the old one, and
      // the count as the copy's.
      size_t lines = 0;
      std::istringstream said(r.err);
      for (std::string line; std::getline(said, line);)
        if (Has(line, w.target) && !Has(line, "already exists")) ++lines;
      EXPECT_EQ(lines, 1u) << r.err;
      // small.txt too meets a limit of nothing.
      const int left = 1 + int(limit < 5 && (w.name == "copy" || w.name == "rescue"));
      EXPECT_TRUE(Has(r.out, "notwritten\t" + std::to_string(left) + "\n")) << r.out;
      EXPECT_TRUE(TempFiles(out).empty());
      for (const auto& e : fs::directory_iterator(out)) {
        const Bytes now = t::ReadFileBytes(e.path());
        const std::string name = e.path().filename().string();
        const Bytes reference = name == w.target ? complete : t::ReadFileBytes(whole / name);
        EXPECT_TRUE(now == Bytes({'o', 'l', 'd'}) || now == reference) << name << " has " << now.size() << " bytes";
      }
    }
  }
}

}  // namespace
