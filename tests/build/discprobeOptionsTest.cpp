// discprobe's options as the window's controls take them, each shown by what
// it changes in the output: the encoders' bit rates and modes in the MP3
// frames, the ACM format and High Quality in the WAV file, the media test's
// parts in its lines; the paths and formats the window refuses, refused with
// status 2.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/build/discprobeRig.h"
#include "tests/disc/audioSignals.h"
#include "tests/support/isoImage.h"
#include "tests/support/testEnv.h"
#include "tests/vorna/vornaContainerBuilder.h"

namespace {

namespace fs = std::filesystem;
namespace t = vt::test;
using Bytes = std::vector<uint8_t>;

constexpr int kTrackFrames = 300;  // 4 seconds

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

uint32_t Le(const Bytes& b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b.at(at + size_t(i));
  return v;
}

// The first MPEG-1 Layer III frame header: its bit rate in kbps and its
// channel mode (3 is mono). At 64 kbps and more the encoders keep 44.1 kHz,
// and so MPEG-1.
struct Mp3Frame {
  int kbps = -1, mode = -1;
};
Mp3Frame FirstFrame(const Bytes& mp3) {
  static const int kRates[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
  for (size_t i = 0; i + 3 < mp3.size(); ++i)
    if (mp3[i] == 0xFF && (mp3[i + 1] & 0xFE) == 0xFA) return {kRates[mp3[i + 2] >> 4], mp3[i + 3] >> 6};
  return {};
}

// The ACM encoder's WAV file: its format (a 20-byte "fmt " chunk) and data.
struct AcmWave {
  uint32_t tag = 0, channels = 0, rate = 0, bits = 0;
  Bytes data;
};
AcmWave ReadAcmWave(const Bytes& wav) {
  AcmWave w;
  if (wav.size() < 60 || Le(wav, 16, 4) != 20) return w;
  w.tag = Le(wav, 20, 2);
  w.channels = Le(wav, 22, 2);
  w.rate = Le(wav, 24, 4);
  w.bits = Le(wav, 34, 2);
  w.data.assign(wav.begin() + 60, wav.end());
  EXPECT_EQ(Le(wav, 56, 4), w.data.size());
  return w;
}

double Rms16(const Bytes& pcm) {
  double sum = 0;
  for (size_t i = 0; i + 1 < pcm.size(); i += 2) sum += std::pow(double(int16_t(Le(pcm, i, 2))), 2);
  return pcm.empty() ? 0 : std::sqrt(sum / double(pcm.size() / 2));
}

// The words of an ACM format as discprobe --help lists them.
std::string HelpWords(const std::string& format) {
  const auto help = t::Run({t::DiscProbe(), "--help"});
  const size_t at = help.out.find("  " + format + "  ");
  if (at == std::string::npos) return "not listed: " + format;
  const size_t start = help.out.find_first_not_of(' ', at + 2 + format.size());
  return help.out.substr(start, help.out.find('\n', start) - start);
}

// A 6 kHz tone of kTrackFrames frames, above what 8,000 Hz can carry.
struct ToneDisc {
  t::TempDir dir;
  std::string cue = t::AudioCueSheet(dir, t::SoxSynth(dir, kTrackFrames * t::kCdFrameSamples, {"sine", "6000"}, "tone"),
                                     {0});
  // The track with these options; the file's bytes, empty when none came.
  Bytes Extract(const std::vector<std::string>& options, const std::string& file) const {
    static int runs = 0;
    const fs::path out = dir / ("out" + std::to_string(++runs));
    fs::create_directories(out);
    std::vector<std::string> argv = {t::DiscProbe()};
    for (const std::string& o : options) argv.insert(argv.end(), {"--option", o});
    argv.insert(argv.end(), {cue, "audio", out.string()});
    const auto r = t::Run(argv);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return fs::exists(out / file) ? t::ReadFileBytes(out / file) : Bytes();
  }
};

// Each encoder option as the window's dialogs and Audio Extraction page set
// it: the LAME and Blade bit rates given are the ones written (their dialogs'
// first showing sets 128 kbps, which a run without settings always is), the
// ACM format given is the one written, every frame of the track in it.
TEST(DiscProbeOptions, EachEncoderOptionChangesTheFileWritten) {
  VT_REQUIRE_TOOL("sox");
  const ToneDisc disc;
  struct Mp3Case {
    std::vector<std::string> options;
    const char* file;
    int kbps, mode;
  };
  for (const Mp3Case& c : {
           Mp3Case{{"AeEncoderCfgComboList=2"}, "Track01.mp3", 128, 0},
           Mp3Case{{"AeEncoderCfgComboList=2", "ldBitRateCfgComboList=13"}, "Track01.mp3", 320, 0},
           Mp3Case{{"ldBitRateCfgComboList.Value=4", "ldModeCfgRadioGroup=3", "AeEncoderCfgComboList=2"},
                   "Track01.mp3", 64, 3},
           Mp3Case{{"AeEncoderCfgComboList=3"}, "Track01.mp3", 128, 0},
           Mp3Case{{"AeEncoderCfgComboList=3", "bdBitRateCfgComboList=13"}, "Track01.mp3", 320, 0},
           Mp3Case{{"AeEncoderCfgComboList=3", "bdBitRateCfgComboList=4", "bdModeCfgRadioGroup=1"}, "Track01.mp3", 64,
                   3},
       }) {
    std::string name;
    for (const std::string& o : c.options) name += o + " ";
    SCOPED_TRACE(name);
    const Mp3Frame frame = FirstFrame(disc.Extract(c.options, c.file));
    EXPECT_EQ(frame.kbps, c.kbps);
    EXPECT_EQ(frame.mode, c.mode);
  }

  // The ACM format, by the words --help gives it, with and without High
  // Quality: every frame of the 4 seconds at the new rate.
  const std::string alaw = HelpWords("CCITT A-Law  22,050 Hz; 8 Bit; Stereo");
  const std::string pcm8k = HelpWords("PCM  8,000 Hz; 16 Bit; Mono");
  EXPECT_EQ(alaw, "131078,22050,44100,524290,0");
  EXPECT_EQ(pcm8k, "65537,8000,16000,1048578,0");
  const size_t frames = kTrackFrames * t::kCdFrameSamples;
  for (const char* quality : {"0", "1"}) {
    SCOPED_TRACE(std::string("High Quality ") + quality);
    const std::string hq = std::string("AeHighQualityCfgCheckBox=") + quality;
    AcmWave w = ReadAcmWave(disc.Extract({"AeEncoderCfgComboList=1", "KeyWaveFormatInf=" + alaw, hq}, "Track01.wav"));
    EXPECT_EQ(w.tag, 6u);
    EXPECT_EQ(w.rate, 22050u);
    EXPECT_EQ(w.channels, 2u);
    EXPECT_EQ(w.data.size(), frames / 2 * 2);
    w = ReadAcmWave(disc.Extract({"KeyWaveFormatNum=5", "KeyWaveFormatInf=" + pcm8k, "AeEncoderCfgComboList=1", hq},
                                 "Track01.wav"));
    EXPECT_EQ(w.tag, 1u);
    EXPECT_EQ(w.rate, 8000u);
    EXPECT_EQ(w.channels, 1u);
    EXPECT_EQ(w.bits, 16u);
    EXPECT_EQ(w.data.size(), frames * 8000 / 44100 * 2);
    // The 6 kHz tone folds back to 2 kHz in a real-time conversion; High
    // Quality filters it out. 0.35 of full scale is sox's sine.
    const Bytes middle(w.data.begin() + 2000, w.data.end() - 2000);
    if (quality[0] == '1') {
      EXPECT_LT(Rms16(middle), 0.01 * 32767 * 0.35);
    } else {
      EXPECT_GT(Rms16(middle), 0.3 * 32767 * 0.35);
    }
  }
  // Without a format: CD audio, as a new settings file has it.
  const AcmWave cd = ReadAcmWave(disc.Extract({"AeEncoderCfgComboList=1"}, "Track01.wav"));
  EXPECT_EQ(cd.rate, 44100u);
  EXPECT_EQ(cd.data.size(), frames * 4);
}

// The media test's two parts, each switched off on its own, leave out their
// lines; both switched off, the test is refused with the window's words
// before the disc is read, and the run fails.
TEST(DiscProbeOptions, TheMediaTestRunsTheIncludedPartsOrRefuses) {
  VT_REQUIRE_TOOL("genisoimage");
  t::TempDir dir;
  fs::create_directories(dir / "tree" / "sub");
  t::WriteTextFile(dir / "tree" / "sub" / "a.txt", "a");
  const std::string iso = (dir / "t.iso").string();
  ASSERT_TRUE(t::IsoImage(dir / "tree", iso).Joliet().Made());
  const std::string fsOff = "TestPageFileSystemTestIncludedCfgCheckBox=0";
  const std::string surfaceOff = "TestPageSurfaceTestIncludedCfgCheckBox=0";
  auto r = t::Run({t::DiscProbe(), "--option", fsOff, iso, "test"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "surface\t1\t")) << r.out;
  EXPECT_FALSE(Has(r.out, "filesystem")) << r.out;
  r = t::Run({t::DiscProbe(), "--option", surfaceOff, iso, "test"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "filesystem\t1\t0\n");
  for (const std::string& disc : {iso, (dir / "missing.iso").string()}) {
    r = t::Run({t::DiscProbe(), "--option", fsOff, "--option", surfaceOff, disc, "test"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "discprobe: The program can not run CD Media Test. Please check the settings on the CD Media Page in the "
              "Preferences dialog and try again\n");
  }
}

// A path or a format the window's controls refuse ends the run with status 2
// before the disc is read, and the message names the option and the path;
// what they take, the run takes.
TEST(DiscProbeOptions, PathsAndFormatsAreCheckedAsTheWindowChecksThem) {
  VT_REQUIRE_TOOL("genisoimage");
  t::TempDir dir;
  fs::create_directories(dir / "tree");
  t::WriteTextFile(dir / "tree" / "a.txt", "a");
  const std::string iso = (dir / "t.iso").string();
  ASSERT_TRUE(t::IsoImage(dir / "tree", iso).Made());
  // A text file under a library's name, and a real library under another's.
  fs::create_directories(dir / "libs");
  t::WriteTextFile(dir / "libs" / "liblame_enc.so", "not a library");
  const std::string fake = (dir / "libs" / "liblame_enc.so").string(), file = (dir / "tree" / "a.txt").string();
  const std::string blade = (t::BuildDir() / "libbladeenc.so").string();
  struct Case {
    std::string option, said;
  };
  const std::vector<Case> refused = {
      {"ldOpenFileBox=/nonexistent", "ldOpenFileBox=/nonexistent: Invalid Parameter: /nonexistent does not exist; "
                                     "ldOpenFileBox takes None or an encoder library named liblame_enc.so or "
                                     "liblameenc.so"},
      {"bdOpenFileBox=/nonexistent", "/nonexistent does not exist"},
      {"ldOpenFileBox=" + blade, blade + " is not named liblame_enc.so or liblameenc.so"},
      {"ldOpenFileBox=" + fake, fake + " does not load as an encoder library"},
      {"vdOpenFileBox=" + dir.path().string(), dir.path().string() + " is a folder"},
      {"urPathToDecoderOpenFileBox=/nonexistent", "urPathToDecoderOpenFileBox=/nonexistent: Invalid Parameter: "
                                                  "/nonexistent does not exist"},
      {"urPathToDecoderOpenFileBox=" + blade, "is not named libvorna.so"},
      {"peImagesFolderPath=/nonexistent", "peImagesFolderPath=/nonexistent: Invalid Parameter: /nonexistent does "
                                          "not exist; peImagesFolderPath takes a folder that exists"},
      {"peImagesFolderPathMru.Items=" + file, file + " is not a folder"},
      {"peTempFolderPath=/nonexistent", "/nonexistent does not exist"},
      {"pePlayerPath=/nonexistent/player --loop", "/nonexistent/player --loop names no program that exists"},
      {"KeyWaveFormatInf=1,2,3", "KeyWaveFormatInf=1,2,3: not a format the ACM format chooser offers"},
      {"KeyWaveFormatInf=a b", "KeyWaveFormatInf=a b: not a list of numbers"},
      {"KeyWaveFormatNum=5", "KeyWaveFormatInf, the format's words, is needed"},
  };
  for (const Case& c : refused) {
    const auto r = t::Run({t::DiscProbe(), "--option", c.option, iso, "list"});
    EXPECT_EQ(r.exitCode, 2) << c.option;
    EXPECT_TRUE(Has(r.err, c.said)) << c.option << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.option;
  }
  const auto words = t::Run({t::DiscProbe(), "--option", "KeyWaveFormatNum=4", "--option",
                             "KeyWaveFormatInf=65537 8000 16000 1048578 0", iso, "list"});
  EXPECT_EQ(words.exitCode, 2);
  EXPECT_TRUE(Has(words.err, "KeyWaveFormatNum=4: KeyWaveFormatInf holds 5 words")) << words.err;

  for (const std::string& option :
       std::vector<std::string>{"ldOpenFileBox=None", "bdOpenFileBox=" + blade, "urPathToDecoderOpenFileBox=None",
        "urPathToDecoderOpenFileBox=" + (t::BuildDir() / "libvorna.so").string(),
        "peImagesFolderPath=" + dir.path().string(), "peTempFolderPath=" + dir.path().string(),
        "pePlayerPath= Desktop default player", "pePlayerPath=" + file + " --loop",
        "KeyWaveFormatInf=65537 8000 16000 1048578 0"}) {
    const auto r = t::Run({t::DiscProbe(), "--option", option, iso, "list"});
    EXPECT_EQ(r.exitCode, 0) << option << ": " << r.err;
    EXPECT_EQ(r.out.substr(0, 6), "A.TXT\t") << option;
  }
}

// The UDF Reader page's unpacking options do in discprobe what they do in the
// window: copy and rescue decode what they wrote, a file that does not decode
// is said with the window's message and stays as copied, and the run fails.
TEST(DiscProbeOptions, TheUnpackOptionsDecodeWhatCopyAndRescueWrite) {
  VT_REQUIRE_TOOL("genisoimage");
  t::TempDir dir;
  const auto text = t::vorna::BuildContainer({{t::vorna::TextLike(120000, 1)}, {t::vorna::TextLike(20000, 2)}});
  auto torn = t::vorna::BuildContainer({{t::vorna::TextLike(30000, 3)}});
  torn.bytes.resize(torn.bytes.size() - 100);  // its last block cut short
  fs::create_directories(dir / "src" / "Sub");
  t::WriteFileBytes(dir / "src" / "TEXT.TXT", text.bytes);
  t::WriteFileBytes(dir / "src" / "Sub" / "TORN.DOC", torn.bytes);
  for (const char* plain : {"PLAIN1.TXT", "PLAIN2.TXT"}) t::WriteTextFile(dir / "src" / plain, "not compressed");
  const std::string iso = t::IsoImage(dir / "src", dir / "packed.iso").Joliet().Label("PACKED").Make();
  const std::vector<std::string> unpack = {"--option", "urForceUnpack=1", "--option", "urLoadTableOfContents=1",
                                           "--option",
                                           "urPathToDecoderOpenFileBox=" + (t::BuildDir() / "libvorna.so").string()};
  const auto run = [&](const std::vector<std::string>& options, const std::string& verb, const fs::path& out,
                       const std::vector<std::string>& paths) {
    fs::create_directories(out);
    std::vector<std::string> argv = {t::DiscProbe()};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {iso, verb, out.string()});
    argv.insert(argv.end(), paths.begin(), paths.end());
    return t::Run(argv);
  };

  // Without them: copied as the disc holds it.
  auto r = run({}, "copy", dir / "plain", {"TEXT.TXT"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(t::ReadFileBytes(dir / "plain" / "TEXT.TXT"), text.bytes);

  for (const char* verb : {"copy", "rescue"}) {
    SCOPED_TRACE(verb);
    const fs::path out = dir / verb;
    r = run(unpack, verb, out, {"TEXT.TXT"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(t::ReadFileBytes(out / "TEXT.TXT"), text.plain);
    for (const auto& e : fs::recursive_directory_iterator(out)) EXPECT_NE(e.path().extension(), ".tmp") << e.path();
  }

  // A container cut short decodes only while integrity is not checked; checked
  // (the default), it is said as the window says it, and stays as copied.
  // (A file chosen by its PATH is copied to the top of DEST.)
  r = run(unpack, "copy", dir / "torn", {"Sub/TORN.DOC"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(Has(r.err, "Integrity check error. File seems to be corrupted.")) << r.err;
  EXPECT_EQ(t::ReadFileBytes(dir / "torn" / "TORN.DOC"), torn.bytes);
  std::vector<std::string> tolerant = unpack;
  tolerant.insert(tolerant.end(), {"--option", "urCheckFileHeaderCheckBox=0"});
  r = run(tolerant, "copy", dir / "tolerated", {"Sub/TORN.DOC"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  for (const auto& e : fs::directory_iterator(dir / "tolerated")) EXPECT_NE(e.path().extension(), ".tmp") << e.path();
  EXPECT_NE(t::ReadFileBytes(dir / "tolerated" / "TORN.DOC"), torn.bytes) << "decoded";

  // Files that are no containers, decoded as the options ask: each is named
  // in its one line, also when every box is answered and the run goes on.
  std::vector<std::string> answered = {"--answer", "yes"};
  answered.insert(answered.end(), unpack.begin(), unpack.end());
  r = run(answered, "copy", dir / "plain-unpacked", {"PLAIN1.TXT", "PLAIN2.TXT"});
  EXPECT_EQ(r.exitCode, 1);
  const std::string words =
      " Invalid file format. File seems to be incorrectly packed or extremely damaged. Decoding is not available.\n";
  size_t said = 0;
  for (size_t at = r.err.find("Invalid file format"); at != std::string::npos; at = r.err.find("Invalid file format", at + 1))
    ++said;
  EXPECT_EQ(said, 2u) << r.err;
  for (const char* plain : {"PLAIN1.TXT", "PLAIN2.TXT"}) {
    EXPECT_TRUE(Has(r.err, "discprobe: " + (dir / "plain-unpacked" / plain).string() + words)) << r.err;
    EXPECT_EQ(t::ReadFileBytes(dir / "plain-unpacked" / plain), t::ReadFileBytes(dir / "src" / plain));
  }
}

}  // namespace
