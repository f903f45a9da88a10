// The sample discs that run.sh starts with (scripts/make-samples.sh), made as
// a first run makes them and read back through discprobe: the data CD holds
// the repository's files, the audio CD's tracks extract byte for byte, and
// as MP3 and Ogg Vorbis with no option but the encoder's choice (the encoder
// libraries beside discprobe are the default), and the files deleted from the
// UDF CD-RW are found by the lost-object scan.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/build/discprobeRig.h"
#include "tests/operations/decodedAudio.h"
#include "tests/support/testEnv.h"

namespace {

namespace fs = std::filesystem;
namespace t = vt::test;
using Bytes = std::vector<uint8_t>;

constexpr size_t kSector = 2352;
// The tracks of audio.cue, in sectors.
const size_t kTrackSectors[] = {3000, 3000, 3000};

// The lines of a discprobe output that begin with `tag`, split at the tabs.
std::vector<std::vector<std::string>> Lines(const std::string& out, const std::string& tag) {
  std::vector<std::vector<std::string>> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    for (size_t at = 0;;) {
      const size_t tab = line.find('\t', at);
      fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
      if (tab == std::string::npos) break;
      at = tab + 1;
    }
    if (fields[0] == tag) lines.push_back(fields);
  }
  return lines;
}

class Samples : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new t::TempDir;
    made_ = t::Run({(t::SourceDir() / "scripts" / "make-samples.sh").string(), Folder().string()});
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    for (const char* tool : {"genisoimage", "sox", "mkudffs", "wrudf"})
      if (!t::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    ASSERT_EQ(made_.exitCode, 0) << made_.out << made_.err;
  }
  static fs::path Folder() { return dir_->path() / "samples"; }
  static std::string Disc(const char* name) { return (Folder() / name).string(); }
  static fs::path Out(const std::string& name) {
    const fs::path out = dir_->path() / name;
    fs::create_directories(out);
    return out;
  }
  // The audio of track `index` as audio.bin holds it.
  static Bytes Track(size_t index) {
    const Bytes all = t::ReadFileBytes(Folder() / "audio.bin");
    size_t start = 0;
    for (size_t i = 0; i < index; ++i) start += kTrackSectors[i] * kSector;
    return Bytes(all.begin() + long(start), all.begin() + long(start + kTrackSectors[index] * kSector));
  }

  static t::TempDir* dir_;
  static t::CommandResult made_;
};
t::TempDir* Samples::dir_ = nullptr;
t::CommandResult Samples::made_;

TEST_F(Samples, AreThreeDiscsMadeOnce) {
  const auto r = t::Run({t::DiscProbe(), Disc("sample.iso"), Disc("audio.cue"), Disc("udf-lost.img"), "analyse"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto drives = Lines(r.out, "drive"), tracks = Lines(r.out, "track"), volumes = Lines(r.out, "volume");
  ASSERT_EQ(drives.size(), 3u) << r.out;
  // A data track with an ISO 9660 volume, three audio tracks, a UDF volume.
  ASSERT_EQ(tracks.size(), 5u) << r.out;
  EXPECT_EQ(tracks[0][5], "data");
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(tracks[1 + i][5], "audio") << r.out;
    EXPECT_EQ(tracks[1 + i][4], std::to_string(kTrackSectors[i])) << r.out;
  }
  EXPECT_EQ(tracks[4][5], "data");
  ASSERT_EQ(volumes.size(), 2u) << r.out;
  EXPECT_EQ(volumes[0][2], "ISO_READER");
  EXPECT_EQ(volumes[0][6], "VANTOREL_SAMPLE");
  EXPECT_EQ(volumes[1][2], "UDF_READER");
  EXPECT_EQ(volumes[1][6], "Sample UDF");

  const auto listed = t::ParseProbe(t::Run({t::DiscProbe(), Disc("sample.iso"), "list"}).out);
  ASSERT_EQ(listed.count("README.md"), 1u);
  EXPECT_EQ(listed.at("README.md").first, (long long)fs::file_size(t::SourceDir() / "README.md"));

  // A second run keeps what the first one made.
  std::map<std::string, fs::file_time_type> times;
  for (const auto& e : fs::directory_iterator(Folder())) times[e.path().filename()] = e.last_write_time();
  EXPECT_EQ(times.size(), 4u);
  ASSERT_EQ(t::Run({(t::SourceDir() / "scripts" / "make-samples.sh").string(), Folder().string()}).exitCode, 0);
  for (const auto& e : fs::directory_iterator(Folder()))
    EXPECT_EQ(times[e.path().filename()], e.last_write_time()) << e.path();
}

TEST_F(Samples, TheAudioTracksExtractAsWavMp3AndOggOutOfTheBox) {
  const fs::path wavs = Out("wav");
  const auto r = t::Run({t::DiscProbe(), Disc("audio.cue"), "audio", wavs.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (size_t i = 0; i < 3; ++i) {
    const Bytes wav = t::ReadFileBytes(wavs / ("Track0" + std::to_string(i + 1) + ".wav"));
    const Bytes pcm = Track(i);
    ASSERT_GT(wav.size(), pcm.size());
    ASSERT_LT(wav.size() - pcm.size(), 64u);
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), wav.end() - long(pcm.size()))) << "track " << i + 1;
  }

  if (!t::HaveTool("mpg123") || !t::HaveTool("oggdec")) GTEST_SKIP() << "mpg123 or oggdec is not installed";
  // The encoder chosen, its library not: the one beside discprobe is used.
  // Without an extension of its own the encoder's is taken, as on the page.
  struct Case {
    const char* encoder;
    const char* extension;  // none: the encoder's own
    const char* name;
  };
  for (const Case c : {Case{"2", nullptr, "Track01.mp3"}, Case{"4", "3", "Track01.ogg"}}) {
    SCOPED_TRACE(c.name);
    const fs::path out = Out(c.name);
    std::vector<std::string> argv = {t::DiscProbe(), "--option", std::string("AeEncoderCfgComboList=") + c.encoder};
    if (c.extension) argv.insert(argv.end(), {"--option", std::string("AeFileExtensionCfgComboList=") + c.extension});
    argv.insert(argv.end(), {Disc("audio.cue"), "audio", out.string(), "1"});
    const auto encoded = t::Run(argv);
    ASSERT_EQ(encoded.exitCode, 0) << encoded.err;
    EXPECT_EQ(encoded.err, "");
    const t::DecodedAudio decoded = t::DecodeCompressed(out / c.name);
    ASSERT_EQ(decoded.channels, 2);
    EXPECT_GE(decoded.samples.size() / 2, kTrackSectors[0] * 588);
    // 440 Hz on the left, 660 Hz on the right: each channel is its own tone.
    const std::vector<double> correlations = t::ChannelCorrelations(Track(0), decoded);
    ASSERT_EQ(correlations.size(), 2u);
    for (double k : correlations) EXPECT_GT(k, 0.9) << testing::PrintToString(correlations);
  }
}

// The media test's audio part reads a sample of every track at the default
// scan ratio (20 sectors of 2000): the tracks are long enough to be read, and
// a steady drive gives no read or sync error on their tones.
TEST_F(Samples, TheMediaTestReadsEveryAudioTrack) {
  const auto r = t::Run({t::DiscProbe(), Disc("audio.cue"), "test"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto dae = Lines(r.out, "dae");
  ASSERT_EQ(dae.size(), 3u) << r.out;
  for (const auto& line : dae) {
    ASSERT_EQ(line.size(), 6u) << r.out;
    EXPECT_GT(std::stoi(line[3]), 0) << "track " << line[1] << " untested: " << r.out;
    EXPECT_EQ(line[4], "0") << r.out;
    EXPECT_EQ(line[5], "0") << r.out;
  }
}

TEST_F(Samples, TheLostObjectScanFindsTheDeletedFiles) {
  const auto listed = t::ParseProbe(t::Run({t::DiscProbe(), Disc("udf-lost.img"), "list"}).out);
  for (const char* kept : {"About.txt", "Pictures/vantorel.png", "Notes/plan.txt"})
    EXPECT_EQ(listed.count(kept), 1u) << kept;
  for (const char* deleted : {"chime.wav", "Pictures/icon.png", "Notes/README.md"})
    EXPECT_EQ(listed.count(deleted), 0u) << deleted;

  const auto r = t::Run({t::DiscProbe(), Disc("udf-lost.img"), "lost"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Found by their entries, each of its size, the picture and the sound with
  // the extension their contents give.
  std::map<long long, std::string> found;
  for (const auto& line : Lines(r.out, "lost")) {
    ASSERT_EQ(line.size(), 4u);
    found[std::stoll(line[2])] = line[1];
  }
  const fs::path icons = t::SourceDir() / "foundation" / "ui" / "icons" / "hicolor";
  const long long png = (long long)fs::file_size(icons / "vantorel-128.png");
  const long long wav = 44 + 22050 * 2;  // a second of 16-bit mono at 22,050 Hz
  const long long text = (long long)fs::file_size(t::SourceDir() / "README.md");
  ASSERT_EQ(found.size(), 3u) << r.out;
  ASSERT_EQ(found.count(png) + found.count(wav) + found.count(text), 3u) << r.out;
  EXPECT_EQ(fs::path(found[png]).extension(), ".png");
  EXPECT_EQ(fs::path(found[wav]).extension(), ".wav");
  EXPECT_EQ(Lines(r.out, "found").size(), 1u) << r.out;
}

}  // namespace
