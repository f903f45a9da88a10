// The ACM encoder: WAV files with a "fact" chunk in every format of the
// compression layer, one step or through the suggested PCM format, read
// back by sox; the chosen format kept in the configuration store; Cancel in
// the chooser changing nothing; every frame of a track there, whatever the
// format and the quality.
#include <fcntl.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <tuple>

#include "foundation/kBytes.h"
#include "foundation/kCfgFile.h"
#include "operations/dAudio.h"
#include "operations/dWaveACM.h"
#include "platform/acm/pAcm.h"
#include "tests/operations/fileSizeLimit.h"
#include "tests/support/optionScope.h"
#include "tests/support/testEnv.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using namespace platform;

constexpr uint32_t kChunk = 27 * 2352;  // what the audio reader hands over at most

double Left(double t) { return 10000 * std::sin(2 * M_PI * 440 * t); }
double Right(double t) { return -8000 * std::sin(2 * M_PI * 660 * t); }

Bytes CdSine(size_t frames) {
  Bytes pcm(frames * 4);
  for (size_t i = 0; i < frames; ++i) {
    WriteLE16(pcm, 4 * i, uint16_t(int16_t(std::lround(Left(i / 44100.0)))));
    WriteLE16(pcm, 4 * i + 2, uint16_t(int16_t(std::lround(Right(i / 44100.0)))));
  }
  return pcm;
}

using test::OptionScope;

// The chooser answers with the catalogue's format of a tag and text, or Cancel.
class ChooserScope {
 public:
  explicit ChooserScope(uint16_t tag = 0, std::string text = {}) {
    SetAcmChooser([this, tag, text](AcmChooserRequest& r) {
      ++shown;
      title = r.title;
      const auto& catalog = AcmFormatCatalog();
      for (size_t t = 0; t < catalog.size(); ++t)
        for (size_t f = 0; f < catalog[t].formats.size(); ++f)
          if (catalog[t].tag == tag && catalog[t].formats[f].text == text) {
            r.tag = int(t);
            r.format = int(f);
            return true;
          }
      return false;
    });
  }
  ~ChooserScope() { SetAcmChooser(nullptr); }
  int shown = 0;
  std::string title;
};

void Encode(TWaveACM& acm, const Bytes& pcm, const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(acm.WriteHeader(fd));
  ASSERT_TRUE(acm.BeginStream(fd, 65536));
  for (size_t at = 0; at < pcm.size(); at += kChunk) {
    const auto n = uint32_t(std::min<size_t>(kChunk, pcm.size() - at));
    ASSERT_TRUE(acm.WriteChunk(pcm.data() + at, n, fd));
  }
  acm.EndStream(fd);
  ASSERT_TRUE(acm.WriteTrailer(fd));
  ::close(fd);
}

struct FormatCase {
  const char* name;
  uint16_t tag;
  const char* text;
  bool twoStep;
  const char* soxEncoding;
  uint32_t rate, channels;
  double tolerance;  // relative RMS error of what sox decodes
};
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class AcmFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(AcmFormats, SoxReadsTheTrackBack) {
  VT_REQUIRE_TOOL("sox");
  const FormatCase& c = GetParam();
  OptionScope store;
  ChooserScope chooser(c.tag, c.text);
  test::TempDir dir;
  TWaveACM acm;
  ASSERT_TRUE(acm.IsReady());
  acm.ShowOptions(nullptr);
  EXPECT_EQ(chooser.title, "ACM Encoder");
  EXPECT_EQ(acm.TwoStep(), c.twoStep);
  std::string text;
  acm.GetFormatText(text);
  EXPECT_NE(text.find(std::string("  ") + c.text), std::string::npos) << text;

  constexpr size_t kFrames = 44100 + 1234;
  const Bytes pcm = CdSine(kFrames);
  const fs::path wav = dir / "t.wav";
  Encode(acm, pcm, wav);

  // The layout: fmt of F = 20 bytes, fact, data sized to the end of file.
  const Bytes file = test::ReadFileBytes(wav);
  ASSERT_GT(file.size(), 60u);
  EXPECT_EQ(ReadLE32(file, 4), file.size() - 8);
  EXPECT_EQ(std::string(file.begin() + 12, file.begin() + 16), "fmt ");
  EXPECT_EQ(ReadLE32(file, 16), 20u);
  EXPECT_EQ(std::string(file.begin() + 40, file.begin() + 44), "fact");
  EXPECT_EQ(ReadLE32(file, 44), 4u);
  EXPECT_EQ(std::string(file.begin() + 52, file.begin() + 56), "data");
  EXPECT_EQ(ReadLE32(file, 56), file.size() - 60);
  EXPECT_EQ(ReadLE32(file, 56), acm.DataBytes());
  const double seconds = double(kFrames) / 44100;
  EXPECT_NEAR(double(ReadLE32(file, 48)), seconds * c.rate, c.tag == WAVE_FORMAT_IMA_ADPCM ? 2100 : 2);

  auto info = test::Run({"sox", "--i", "-e", wav.string()});
  EXPECT_EQ(info.out, std::string(c.soxEncoding) + "\n") << info.err;
  info = test::Run({"sox", "--i", "-r", wav.string()});
  EXPECT_EQ(info.out, std::to_string(c.rate) + "\n");
  const fs::path raw = dir / "t.raw";
  const auto decoded = test::Run({"sox", wav.string(), "-t", "raw", "-e", "signed-integer", "-b", "16", "-L", raw.string()});
  ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
  const Bytes got = test::ReadFileBytes(raw);
  const size_t frames = got.size() / (2 * c.channels);
  EXPECT_NEAR(double(frames), seconds * c.rate, c.tag == WAVE_FORMAT_IMA_ADPCM ? 2100 : 2);
  if (c.tolerance == 0) {
    EXPECT_EQ(got, pcm);
    return;
  }
  double err = 0, sig = 0;
  for (size_t i = 0; i < std::min<size_t>(frames, size_t(seconds * c.rate) - 1); ++i) {
    const double t = double(i) / c.rate;
    for (uint32_t ch = 0; ch < c.channels; ++ch) {
      const double want = c.channels == 1 ? (Left(t) + Right(t)) / 2 : ch == 0 ? Left(t) : Right(t);
      const double have = int16_t(ReadLE16(got, 2 * (i * c.channels + ch)));
      err += (have - want) * (have - want);
      sig += want * want;
    }
  }
  EXPECT_LT(std::sqrt(err / sig), c.tolerance);
}

INSTANTIATE_TEST_SUITE_P(Formats, AcmFormats, ::testing::Values(
    FormatCase{"CdPcm", WAVE_FORMAT_PCM, "44,100 Hz; 16 Bit; Stereo", false, "Signed Integer PCM", 44100, 2, 0},
    FormatCase{"Alaw", WAVE_FORMAT_ALAW, "44,100 Hz; 8 Bit; Stereo", false, "A-law", 44100, 2, 0.03},
    FormatCase{"MulawPhone", WAVE_FORMAT_MULAW, "8,000 Hz; 8 Bit; Mono", true, "u-law", 8000, 1, 0.03},
    FormatCase{"Ima", WAVE_FORMAT_IMA_ADPCM, "44,100 Hz; 4 Bit; Stereo", false, "IMA ADPCM", 44100, 2, 0.05},
    FormatCase{"Ima22Mono", WAVE_FORMAT_IMA_ADPCM, "22,050 Hz; 4 Bit; Mono", true, "IMA ADPCM", 22050, 1, 0.05},
    FormatCase{"Pcm8Low", WAVE_FORMAT_PCM, "11,025 Hz; 8 Bit; Mono", false, "Unsigned Integer PCM", 11025, 1, 0.03}),
    [](const auto& info) { return std::string(info.param.name); });

// Every frame of a track arrives, whatever the format and the quality: the
// length at the new rate, rounded up (every output frame whose time lies
// inside the track; sox's own conversion rounds to the nearest frame, so it
// may give one fewer), and the music where sox has it, to the end. A
// converter that keeps its filter's last output until the end of the stream
// must give it then: High Quality once cut some 74 ms off every track.
struct EveryFrameCase {
  const char* name;
  uint16_t tag;
  const char* text;
  uint32_t rate, channels;
  double tolerance;  // relative RMS difference from sox's conversion
};
void PrintTo(const EveryFrameCase& c, std::ostream* os) { *os << c.name; }

class AcmEveryFrame : public ::testing::TestWithParam<std::tuple<EveryFrameCase, bool>> {};

TEST_P(AcmEveryFrame, AsManyFramesAsSoxGivesAndTheEndIsTheMusic) {
  VT_REQUIRE_TOOL("sox");
  const auto& [c, highQuality] = GetParam();
  OptionScope store;
  ChooserScope chooser(c.tag, c.text);
  test::TempDir dir;
  TWaveACM acm;
  acm.ShowOptions(nullptr);
  acm.SetHighQuality(highQuality);
  constexpr size_t kFrames = 3 * 44100 + 1237;  // no whole number of frames at any rate
  const Bytes pcm = CdSine(kFrames);
  const fs::path wav = dir / "t.wav", cd = dir / "cd.raw", ours = dir / "ours.raw", sox = dir / "sox.raw";
  Encode(acm, pcm, wav);
  test::WriteFileBytes(cd, pcm);
  const std::vector<std::string> raw16 = {"-t", "raw", "-e", "signed-integer", "-b", "16", "-L"};
  std::vector<std::string> decode = {"sox", wav.string()};
  decode.insert(decode.end(), raw16.begin(), raw16.end());
  decode.push_back(ours.string());
  std::vector<std::string> reference = {"sox", "-r", "44100", "-c", "2"};
  reference.insert(reference.end(), raw16.begin(), raw16.end());
  reference.insert(reference.end(), {cd.string(), "-r", std::to_string(c.rate), "-c", std::to_string(c.channels)});
  reference.insert(reference.end(), raw16.begin(), raw16.end());
  reference.push_back(sox.string());
  for (const auto& argv : {decode, reference}) {
    const auto r = test::Run(argv);
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  const Bytes got = test::ReadFileBytes(ours), want = test::ReadFileBytes(sox);
  const size_t frameBytes = 2 * c.channels, owed = (kFrames * c.rate + 44099) / 44100;
  const size_t soxFrames = want.size() / frameBytes;
  ASSERT_TRUE(soxFrames == owed || soxFrames + 1 == owed) << soxFrames << " frames from sox, " << owed << " owed";
  if (c.tag == WAVE_FORMAT_IMA_ADPCM) {
    // The last block is whole: its end repeats the track's last sample.
    const uint32_t perBlock = ReadLE16(acm.TargetFormat(), 18);
    EXPECT_GE(got.size(), owed * frameBytes);
    EXPECT_LT(got.size(), (owed + perBlock) * frameBytes);
  } else {
    EXPECT_EQ(got.size(), owed * frameBytes);
  }
  // The music where sox has it, up to 10 ms from either end (where the two
  // converters' filters meet the silence around the track differently).
  const size_t margin = c.rate / 100;
  double err = 0, sig = 0;
  for (size_t i = margin * c.channels; i + margin * c.channels < soxFrames * c.channels && 2 * i + 1 < got.size();
       ++i) {
    const double have = int16_t(ReadLE16(got, 2 * i)), ref = int16_t(ReadLE16(want, 2 * i));
    err += (have - ref) * (have - ref);
    sig += ref * ref;
  }
  ASSERT_GT(sig, 0);
  EXPECT_LT(std::sqrt(err / sig), c.tolerance);
}

INSTANTIATE_TEST_SUITE_P(Formats, AcmEveryFrame, ::testing::Combine(::testing::Values(
    EveryFrameCase{"Pcm8kMono", WAVE_FORMAT_PCM, "8,000 Hz; 16 Bit; Mono", 8000, 1, 0.02},
    EveryFrameCase{"Pcm22kStereo", WAVE_FORMAT_PCM, "22,050 Hz; 16 Bit; Stereo", 22050, 2, 0.02},
    EveryFrameCase{"Pcm11k8BitMono", WAVE_FORMAT_PCM, "11,025 Hz; 8 Bit; Mono", 11025, 1, 0.03},
    EveryFrameCase{"CdPcm", WAVE_FORMAT_PCM, "44,100 Hz; 16 Bit; Stereo", 44100, 2, 0.0001},
    EveryFrameCase{"Alaw22kStereo", WAVE_FORMAT_ALAW, "22,050 Hz; 8 Bit; Stereo", 22050, 2, 0.04},
    EveryFrameCase{"Mulaw8kMono", WAVE_FORMAT_MULAW, "8,000 Hz; 8 Bit; Mono", 8000, 1, 0.04},
    EveryFrameCase{"Ima22kMono", WAVE_FORMAT_IMA_ADPCM, "22,050 Hz; 4 Bit; Mono", 22050, 1, 0.06},
    EveryFrameCase{"Ima44kStereo", WAVE_FORMAT_IMA_ADPCM, "44,100 Hz; 4 Bit; Stereo", 44100, 2, 0.06}),
    ::testing::Bool()),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "HighQuality" : "");
    });

// IMA ADPCM holds the last part of a block until the end of the stream: a
// disk that fills at the flush fails EndStream, as a write failure.
TEST(AcmEncoder, AFlushThatCannotBeWrittenFailsTheStream) {
  OptionScope store;
  ChooserScope chooser(WAVE_FORMAT_IMA_ADPCM, "44,100 Hz; 4 Bit; Stereo");
  test::TempDir dir;
  TWaveACM acm;
  acm.ShowOptions(nullptr);
  const Bytes pcm = CdSine(44100 + 1234);
  for (bool full : {false, true}) {
    SCOPED_TRACE(full ? "full at the flush" : "room enough");
    const fs::path wav = dir / "t.wav";
    const int fd = ::open(wav.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    acm.ClearOutputFailed();
    ASSERT_TRUE(acm.WriteHeader(fd));
    ASSERT_TRUE(acm.BeginStream(fd, 65536));
    for (size_t at = 0; at < pcm.size(); at += kChunk)
      ASSERT_TRUE(acm.WriteChunk(pcm.data() + at, uint32_t(std::min<size_t>(kChunk, pcm.size() - at)), fd));
    const off_t before = ::lseek(fd, 0, SEEK_END);
    bool ended = false;
    {
      std::unique_ptr<test::FileSizeLimit> limit;
      if (full) limit = std::make_unique<test::FileSizeLimit>(rlim_t(before));
      ended = acm.EndStream(fd);
    }
    EXPECT_EQ(ended, !full);
    EXPECT_EQ(acm.OutputFailed(), full);
    EXPECT_EQ(::lseek(fd, 0, SEEK_END) > before, !full) << "the flush writes the rest of the last block";
    ::close(fd);
  }
}

TEST(AcmEncoder, TheChosenFormatIsKeptAndCancelChangesNothing) {
  OptionScope store;
  {
    TWaveACM acm;  // nothing stored: CD audio as PCM
    std::string text;
    acm.GetFormatText(text);
    EXPECT_EQ(text, "PCM  44,100 Hz; 16 Bit; Stereo");
    EXPECT_FALSE(acm.TwoStep());
    ChooserScope chooser(WAVE_FORMAT_MULAW, "8,000 Hz; 8 Bit; Mono");
    acm.ShowOptions(nullptr);
    acm.SaveSettings();
  }
  int32_t words = 0;
  ASSERT_TRUE(store.Store().ReadInteger("KeyWaveFormatNum", words));
  EXPECT_EQ(words, 5);
  {
    TWaveACM acm;
    std::string text;
    acm.GetFormatText(text);
    EXPECT_EQ(text, "CCITT u-Law  8,000 Hz; 8 Bit; Mono");
    EXPECT_TRUE(acm.TwoStep());
    const Bytes before = acm.TargetFormat();
    ChooserScope cancel;  // answers Cancel
    acm.ShowOptions(nullptr);
    EXPECT_EQ(cancel.shown, 1);
    EXPECT_EQ(acm.TargetFormat(), before);
    acm.GetFormatText(text);
    EXPECT_EQ(text, "CCITT u-Law  8,000 Hz; 8 Bit; Mono");
    EXPECT_TRUE(acm.IsReady());
    EXPECT_TRUE(acm.TwoStep());
  }

  // More words than the codecs' largest format: cut to its 20 bytes.
  const int32_t ima[7] = {0x00010011, 0x00005622, 0x00002B5C, 0x00040200, 0x03F90002, 0x7777, 0x7777};
  store.Store().WriteIntegers("KeyWaveFormatInf", ima, 7);
  store.Store().WriteInteger("KeyWaveFormatNum", 7);
  {
    TWaveACM acm;
    std::string text;
    acm.GetFormatText(text);
    EXPECT_EQ(text, "IMA ADPCM  22,050 Hz; 4 Bit; Mono");
    EXPECT_EQ(acm.TargetFormat().size(), 20u);
  }
  // A format no codec knows, or a word count that is damage: CD audio again.
  for (int32_t count : {5, 1 << 30}) {
    const int32_t unknown[5] = {0x00020055, 0, 0, 0, 0};
    store.Store().WriteIntegers("KeyWaveFormatInf", unknown, 5);
    store.Store().WriteInteger("KeyWaveFormatNum", count);
    TWaveACM acm;
    std::string text;
    acm.GetFormatText(text);
    EXPECT_EQ(text, "PCM  44,100 Hz; 16 Bit; Stereo") << count;
    EXPECT_TRUE(acm.IsReady());
  }
  EXPECT_TRUE(dynamic_cast<TWaveACM*>(CreateAudioEncoder(aeWindowsAcm).get()));
}

TEST(AcmEncoder, FactValues) {
  struct Case { uint32_t bytes, avg, rate, fact; };
  for (const Case c : {Case{16000, 16000, 44100, 44100}, Case{176400, 176400, 44100, 44100},
                       Case{1000, 16000, 44100, 2756}, Case{5000, 0, 44100, 0}})
    EXPECT_EQ(FactSamples(c.bytes, c.avg, c.rate), c.fact) << c.bytes << " " << c.avg;
}

TEST(AcmEncoder, ConversionRefusesAChunkAsLargeAsItsSource) {
  TConversionACM conversion;
  Bytes cd(20, 0), alaw(20, 0);
  WriteLE16(cd, 0, 1), WriteLE16(cd, 2, 2), WriteLE32(cd, 4, 44100), WriteLE32(cd, 8, 176400), WriteLE16(cd, 12, 4),
      WriteLE16(cd, 14, 16);
  alaw = cd;
  WriteLE16(alaw, 0, WAVE_FORMAT_ALAW), WriteLE32(alaw, 8, 88200), WriteLE16(alaw, 12, 2), WriteLE16(alaw, 14, 8);
  const int64_t out = conversion.Open(cd.data(), alaw.data(), 4096);
  ASSERT_GT(out, 0);
  Bytes src(4096), dst(static_cast<size_t>(out));
  ASSERT_TRUE(conversion.Prepare(src.data(), 4096, uint32_t(out), dst.data()));
  const Bytes chunk(4096, 0);
  EXPECT_EQ(conversion.Feed(chunk.data(), 4096), -1);
  EXPECT_EQ(conversion.Feed(chunk.data(), 4094), 2046);  // 1023 frames; half a frame stays pending
  EXPECT_EQ(conversion.Pending(), 2u);
  EXPECT_EQ(conversion.Flush(), 0);  // half a frame makes no sample
  EXPECT_EQ(conversion.Feed(nullptr, 4), -1);
}

}  // namespace
}  // namespace vt
