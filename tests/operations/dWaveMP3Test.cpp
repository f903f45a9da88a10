// The encoder libraries and the LAME, Blade and Ogg Vorbis encoders that bind
// them by path: chunk buffering, the configuration records as the libraries
// receive them, the dialogs' settings and library choice, and the output
// checked by Debian's decoders (mpg123, oggdec, ogginfo, vorbiscomment, sox).
#include <fcntl.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "foundation/kBytes.h"
#include "foundation/kCfgFile.h"
#include "foundation/kOptions.h"
#include "operations/dBlade.h"
#include "operations/dLame.h"
#include "operations/dWaveMP3.h"
#include "operations/dWaveOgg.h"
#include "tests/operations/decodedAudio.h"
#include "tests/support/optionScope.h"
#include "tests/support/testEnv.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
constexpr uint32_t kSector = 2352;

std::string Lib(const char* name) { return (test::BuildDir() / name).string(); }
std::string OldLame() { return (test::BuildDir() / "tests" / "oldLameEncoder" / "liblame_enc.so").string(); }

using test::OptionScope;

// Stereo CD audio: 440 Hz on the left, 660 Hz on the right.
Bytes Sine(size_t frames) {
  Bytes b(frames * 4);
  for (size_t i = 0; i < frames; ++i) {
    const auto l = int16_t(8000 * std::sin(2 * M_PI * 440 * double(i) / 44100));
    const auto r = int16_t(8000 * std::sin(2 * M_PI * 660 * double(i) / 44100));
    WriteLE16(b, 4 * i, uint16_t(l));
    WriteLE16(b, 4 * i + 2, uint16_t(r));
  }
  return b;
}

// Stereo CD audio that never repeats: a sweep from 200 Hz up on the left and
// from 3000 Hz down on the right, so that a shifted or swapped channel shows.
Bytes Sweep(size_t frames) {
  Bytes b(frames * 4);
  const double seconds = double(frames) / 44100;
  for (size_t i = 0; i < frames; ++i) {
    const double t = double(i) / 44100;
    const auto l = int16_t(8000 * std::sin(2 * M_PI * (200 * t + 700 * t * t / seconds)));
    const auto r = int16_t(8000 * std::sin(2 * M_PI * (3000 * t - 600 * t * t / seconds)));
    WriteLE16(b, 4 * i, uint16_t(l));
    WriteLE16(b, 4 * i + 2, uint16_t(r));
  }
  return b;
}

int OpenNew(const fs::path& p) { return ::open(p.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644); }

TBeConfigBlock LameRecord(int32_t mode = beModeStereo) {
  TBeConfigBlock block;
  std::memset(&block, 0, sizeof block);
  block.config.lame.kind = beConfigLame;
  block.config.lame.size = BE_CONFIG_BYTES;
  block.config.lame.sampleRate = 44100;
  block.config.lame.mode = mode;
  block.config.lame.bitrate = 128;
  return block;
}

// Runs a whole stream through an encoder the way the extraction does: chunks
// of 27 sectors, then the end.
bool Encode(TAudioEncoder& encoder, const fs::path& file, const Bytes& pcm) {
  const int fd = OpenNew(file);
  bool ok = encoder.BeginStream(fd, 65536);
  for (size_t at = 0; ok && at < pcm.size(); at += 27 * kSector) {
    Bytes chunk(pcm.begin() + std::ptrdiff_t(at), pcm.begin() + std::ptrdiff_t(std::min(pcm.size(), at + 27 * kSector)));
    ok = encoder.WriteChunk(chunk.data(), uint32_t(chunk.size()), fd);
  }
  encoder.EndStream(fd);
  ::close(fd);
  return ok;
}

// --- The libraries and the binding ---------------------------------------------------------

TEST(EncoderLibraries, BindByPathAndReportVersionsTheEncodersAccept) {
  TConversionMP3 lame(Lib("liblame_enc.so")), blade(Lib("libbladeenc.so")), vorbis(Lib("libvorb_enc.so"));
  ASSERT_TRUE(lame.Bound());
  ASSERT_TRUE(blade.Bound());
  ASSERT_TRUE(vorbis.Bound());
  EXPECT_GE(lame.EngineVersion(), 827);
  EXPECT_GE(lame.DllVersion(), 261);
  EXPECT_GE(vorbis.DllVersion(), 20);
  // A library without the entry points, and a path that is not there.
  EXPECT_FALSE(TConversionMP3(Lib("libvorna.so")).Bound());
  EXPECT_FALSE(TConversionMP3(Lib("nothing.so")).Bound());
  // A FIFO chosen as the library is refused, not waited on.
  test::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "liblame_enc.so").c_str(), 0600), 0);
  EXPECT_FALSE(TConversionMP3((dir / "liblame_enc.so").string()).Bound());
  // Each library encodes its own kind of record only.
  EXPECT_FALSE(vorbis.BeginStream(LameRecord(), 65536));
  EXPECT_FALSE(blade.BeginStream(LameRecord(), 65536));
}

TEST(ConversionMP3, FeedsWholeChunksAndKeepsTheRest) {
  test::TempDir dir;
  TConversionMP3 lame(Lib("liblame_enc.so"));
  const int fd = OpenNew(dir / "a.mp3");
  const Bytes pcm = Sine(27 * 588 + 252);
  EXPECT_FALSE(lame.WriteChunk(pcm.data(), 2352, fd));  // no stream yet
  ASSERT_TRUE(lame.BeginStream(LameRecord(), 65536));
  // 1152 stereo frames a chunk: 27 sectors are 13 chunks and 3600 bytes.
  EXPECT_EQ(lame.ChunkBytes(), 4608u);
  ASSERT_TRUE(lame.WriteChunk(pcm.data(), 27 * kSector, fd));
  EXPECT_EQ(lame.Pending(), 3600u);
  ASSERT_TRUE(lame.WriteChunk(pcm.data() + 27 * kSector, 1008, fd));
  EXPECT_EQ(lame.Pending(), 0u);
  // More than one chunk's room beyond what was promised is refused.
  Bytes tooMuch(65536 + 4608, 0);
  EXPECT_FALSE(lame.WriteChunk(tooMuch.data(), uint32_t(tooMuch.size()), fd));
  ASSERT_TRUE(lame.WriteChunk(pcm.data(), 100, fd));
  EXPECT_TRUE(lame.EndStream(fd));
  EXPECT_FALSE(lame.HoldsBuffers());
  EXPECT_EQ(lame.Pending(), 0u);
  EXPECT_GT(::lseek(fd, 0, SEEK_END), 0);
  ::close(fd);
  // A file that cannot be written fails the chunk that has output to write.
  const int readOnly = ::open((dir / "a.mp3").c_str(), O_RDONLY);
  ASSERT_TRUE(lame.BeginStream(LameRecord(), 65536));
  EXPECT_EQ(lame.Pending(), 0u);
  EXPECT_FALSE(lame.WriteChunk(pcm.data(), 27 * kSector, readOnly));
  EXPECT_FALSE(lame.EndStream(readOnly));
  ::close(readOnly);
  // A stream that cannot be finished is closed all the same: the library's
  // handles never run out.
  for (int i = 0; i < 70; ++i) {
    ASSERT_TRUE(lame.BeginStream(LameRecord(), 65536)) << i;
    EXPECT_FALSE(lame.EndStream(-1));
  }
}

struct TMonoCase {
  std::vector<int16_t> stereo;
  std::vector<int16_t> mono;
};

class MonoMix : public testing::TestWithParam<TMonoCase> {};

TEST_P(MonoMix, AveragesEachPairTruncatingTowardZero) {
  Bytes b(GetParam().stereo.size() * 2);
  for (size_t i = 0; i < GetParam().stereo.size(); ++i) WriteLE16(b, 2 * i, uint16_t(GetParam().stereo[i]));
  uint32_t bytes = uint32_t(b.size());
  MixToMono(b.data(), bytes);
  ASSERT_EQ(bytes, GetParam().mono.size() * 2);
  for (size_t i = 0; i < GetParam().mono.size(); ++i) EXPECT_EQ(int16_t(ReadLE16(b, 2 * i)), GetParam().mono[i]) << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, MonoMix,
                         testing::Values(TMonoCase{{100, -101}, {0}}, TMonoCase{{32767, 32767}, {32767}},
                                         TMonoCase{{-32768, -32768}, {-32768}}, TMonoCase{{-3, 0, 5, 8}, {-1, 6}}));

TEST(EncoderDllNames, TheFileNameCountsWithoutRegardToCase) {
  test::TempDir dir;
  struct Case {
    const char* file;
    const char* expected;
    bool accepted;
  };
  for (const Case c : {Case{"LIBLAME_ENC.SO", "liblame_enc.so", true}, Case{"LibLame_Enc.so", "liblame_enc.so", true},
                       Case{"liblame_enc.so.0", "liblame_enc.so", false}, Case{"lame_enc.so", "liblame_enc.so", false},
                       Case{"libvorb_enc.so", "liblame_enc.so", false}}) {
    fs::create_directory(dir / c.file);
    const fs::path file = dir / c.file / c.file;
    test::WriteTextFile(file, "x");
    EXPECT_EQ(IsEncoderDllName(file.string(), c.expected), c.accepted) << c.file;
  }
  EXPECT_FALSE(IsEncoderDllName((dir / "liblame_enc.so").string(), "liblame_enc.so"));  // a folder
  EXPECT_FALSE(IsEncoderDllName("", "liblame_enc.so"));
}

// --- The encoders --------------------------------------------------------------------------

TEST(LameEncoder, StartsAt128KbpsAndKeepsAChangedBitrate) {
  OptionScope options;
  {
    TLameMP3 lame;
    std::string text;
    lame.GetFormatText(text);
    EXPECT_EQ(text, "MPEG Layer-3   128 kbps; Stereo");
    EXPECT_FALSE(lame.IsReady());
    EXPECT_EQ(lame.Dialog()->GetFileName(), "None");
    lame.Dialog()->SetValue(TOption::ldBitRateCfgComboList, 10);
    lame.Dialog()->SetValue(TOption::ldModeCfgRadioGroup, 1);
    EXPECT_EQ(lame.GetBitrate(), 192);  // the dialog's list, read now
    lame.ReadDialog();
  }
  TLameMP3 again;
  std::string text;
  again.GetFormatText(text);
  EXPECT_EQ(text, "MPEG Layer-3   192 kbps; J-Stereo");
}

struct TLameRecordCase {
  int32_t vbr, quality, mode;
  bool flags;
  int32_t at64, at68, at72;
};

class LameRecordBytes : public testing::TestWithParam<TLameRecordCase> {};

TEST_P(LameRecordBytes, CarriesTheSettingsAtTheirOffsets) {
  OptionScope options;
  const TLameRecordCase& c = GetParam();
  test::TempDir dir;
  TLameMP3 lame;
  IEncoderDialog& d = *lame.Dialog();
  d.SetFileName(Lib("liblame_enc.so"));
  ASSERT_TRUE(lame.IsReady());
  d.SetValue(TOption::ldVBRCfgComboList, c.vbr);
  d.SetValue(TOption::ldQualityCfgComboList, c.quality);
  d.SetValue(TOption::ldModeCfgRadioGroup, c.mode);
  for (TOption f : {TOption::ldPrivateCfgCheckBox, TOption::ldChecksumCfgCheckBox, TOption::ldCopyrightCfgCheckBox,
                    TOption::ldOriginalCfgCheckBox})
    d.SetValue(f, c.flags);
  lame.ReadDialog();
  const int fd = OpenNew(dir / "a.mp3");
  ASSERT_TRUE(lame.BeginStream(fd, 65536));
  Bytes r(BE_CONFIG_BYTES);
  std::memcpy(r.data(), &lame.Binding()->Config().config, r.size());
  lame.EndStream(fd);
  ::close(fd);
  const int32_t flag = c.flags ? -1 : 0;
  const std::vector<std::pair<size_t, int32_t>> expected = {
      {0, 256}, {4, 1}, {8, 331}, {12, 44100}, {16, 0}, {20, c.mode}, {24, 128}, {28, 320}, {32, c.quality},
      {36, 1},  {40, 0}, {44, 0}, {48, flag},  {52, flag}, {56, flag}, {60, flag}, {64, c.at64}, {68, c.at68},
      {72, c.at72}};
  for (const auto& [offset, value] : expected) EXPECT_EQ(int32_t(ReadLE32(r, offset)), value) << "offset " << offset;
  EXPECT_TRUE(std::all_of(r.begin() + 76, r.end(), [](uint8_t b) { return b == 0; }));
}

// "VBR 4" is the sixth item of the VBR list (after "None" and "VBR 0" to "VBR 3").
INSTANTIATE_TEST_SUITE_P(Cases, LameRecordBytes,
                         testing::Values(TLameRecordCase{0, 0, 0, false, 0, 0, 0},
                                         TLameRecordCase{5, 2, 1, true, -1, -1, 4},
                                         TLameRecordCase{1, 3, 3, false, -1, -1, 0},
                                         TLameRecordCase{10, 1, 2, false, -1, -1, 9}));

TEST(BladeEncoder, MonoSendsTheMixedHalfWithModeThree) {
  OptionScope options;
  test::TempDir dir;
  TBladeMP3 blade;
  blade.Dialog()->SetFileName(Lib("libbladeenc.so"));
  blade.Dialog()->SetValue(TOption::bdModeCfgRadioGroup, 1);
  blade.Dialog()->SetValue(TOption::bdChecksumCfgCheckBox, 1);
  blade.ReadDialog();
  std::string text;
  blade.GetFormatText(text);
  EXPECT_EQ(text, "MPEG Layer-3   128 kbps; Mono");
  const int fd = OpenNew(dir / "a.mp3");
  ASSERT_TRUE(blade.BeginStream(fd, 65536));
  Bytes r(BE_CONFIG_BYTES);
  std::memcpy(r.data(), &blade.Binding()->Config().config, r.size());
  EXPECT_EQ(ReadLE32(r, 0), 0u);
  EXPECT_EQ(ReadLE32(r, 4), 44100u);
  EXPECT_EQ(r[8], 3);
  EXPECT_EQ(ReadLE16(r, 9), 128);
  EXPECT_EQ(int32_t(ReadLE32(r, 11)), 0);
  EXPECT_EQ(int32_t(ReadLE32(r, 15)), -1);
  // 1152 mono samples a chunk: 27 sectors mixed are 31752 bytes, 13 chunks
  // and 1800 left (unmixed they would leave 1296).
  const Bytes pcm = Sine(27 * 588);
  ASSERT_TRUE(blade.WriteChunk(pcm.data(), uint32_t(pcm.size()), fd));
  EXPECT_EQ(blade.Binding()->Pending(), 1800u);
  EXPECT_EQ(pcm, Sine(27 * 588));  // the reader's buffer is left as it was
  blade.EndStream(fd);
  ::close(fd);
}

TEST(VorbisEncoder, TextsAndGenreNameReachTheLibrary) {
  OptionScope options;
  test::TempDir dir;
  TWaveVorbis vorbis;
  IEncoderDialog& d = *vorbis.Dialog();
  d.SetFileName(Lib("libvorb_enc.so"));
  d.SetValue(TOption::vdGenreCfgComboList, 17);
  d.SetValue(TOption::vdBitRateCfgComboList, 4);
  d.SetText(TOption::vdArtistEdit, "Ärger & Co");
  d.SetText(TOption::vdDateCfgEdit, "2026");
  vorbis.ReadDialog();
  EXPECT_EQ(vorbis.Genre, "Rock");
  std::string text;
  vorbis.GetFormatText(text);
  EXPECT_EQ(text, "Ogg Vorbis   350 kbps");
  const int fd = OpenNew(dir / "a.ogg");
  ASSERT_TRUE(vorbis.BeginStream(fd, 65536));
  const TBeConfigBlock& block = vorbis.Binding()->Config();
  Bytes r(BE_CONFIG_BYTES);
  std::memcpy(r.data(), &block.config, r.size());
  for (const auto& [offset, value] : std::vector<std::pair<size_t, int32_t>>{
           {0, 512}, {4, 2}, {8, 2}, {12, 44100}, {32, 0}, {36, 0}, {60, -1}, {64, -1}, {68, 350}})
    EXPECT_EQ(int32_t(ReadLE32(r, offset)), value) << "offset " << offset;
  auto textAt = [&](size_t offset) {
    const uint32_t at = ReadLE32(r, offset);
    EXPECT_LT(at, uint32_t(BE_TEXT_AREA_BYTES));
    return std::string(block.texts + std::min<uint32_t>(at, BE_TEXT_AREA_BYTES - 1));
  };
  EXPECT_EQ(textAt(16), "");  // an empty title is an empty text, not none
  EXPECT_EQ(textAt(28), "Ärger & Co");
  EXPECT_EQ(textAt(40), "Rock");
  EXPECT_EQ(textAt(44), "2026");
  vorbis.EndStream(fd);
  ::close(fd);
}

// A bit rate of the Options is the average oggenc -b aims at: the stream
// says it as its nominal rate without limits, and its real rate is the one
// oggenc's gives the same sound (libvorbis's rate management, which ends
// nearer the figure, costs three to four times the encoding).
TEST(VorbisEncoder, BitRateIsTheAverageOfOggencB) {
  VT_REQUIRE_TOOL("oggenc");
  VT_REQUIRE_TOOL("ogginfo");
  const auto averageOf = [](const fs::path& file, int kbps) {
    const std::string info = test::Run({"ogginfo", file.string()}).out;
    EXPECT_NE(info.find("Nominal bitrate: " + std::to_string(kbps) + ".000000 kb/s"), std::string::npos) << info;
    EXPECT_NE(info.find("Upper bitrate not set"), std::string::npos) << info;
    EXPECT_NE(info.find("Lower bitrate not set"), std::string::npos) << info;
    const size_t at = info.find("Average bitrate: ");
    return at == std::string::npos ? 0.0 : std::atof(info.c_str() + at + 17);
  };
  OptionScope options;
  test::TempDir dir;
  const Bytes source = Sweep(5 * 44100);
  test::WriteFileBytes(dir / "source.raw", source);
  for (const auto& [index, kbps] : {std::pair{0, 128}, std::pair{4, 350}}) {
    SCOPED_TRACE(kbps);
    TWaveVorbis vorbis;
    vorbis.Dialog()->SetFileName(Lib("libvorb_enc.so"));
    vorbis.Dialog()->SetValue(TOption::vdBitRateCfgComboList, index);
    vorbis.ReadDialog();
    ASSERT_TRUE(Encode(vorbis, dir / "ours.ogg", source));
    ASSERT_EQ(test::Run({"oggenc", "-Q", "-r", "-b", std::to_string(kbps), "-o", (dir / "oggenc.ogg").string(),
                         (dir / "source.raw").string()})
                  .exitCode,
              0);
    const double ours = averageOf(dir / "ours.ogg", kbps), theirs = averageOf(dir / "oggenc.ogg", kbps);
    EXPECT_GT(theirs, 0.0);
    EXPECT_NEAR(ours, theirs, theirs * 0.02);
  }
}

TEST(VorbisEncoder, LongTextsAreCutOnACharacterBoundary) {
  TBeConfigBlock block;
  std::memset(&block, 0, sizeof block);
  uint32_t next = 0;
  std::string accents;
  for (int i = 0; i < 200; ++i) accents += "é";  // 400 bytes
  EXPECT_EQ(PutConfigText(block, next, accents), 0u);
  EXPECT_EQ(std::string(block.texts), accents.substr(0, 254));
  EXPECT_EQ(next, 255u);
  // When the area is full a text becomes the empty text at its end.
  for (int i = 0; i < 5; ++i) PutConfigText(block, next, std::string(255, 'x'));
  EXPECT_EQ(PutConfigText(block, next, "late"), uint32_t(BE_TEXT_AREA_BYTES - 1));
  EXPECT_EQ(block.texts[BE_TEXT_AREA_BYTES - 1], 0);
}

// A dialog whose modal run is a script.
class ScriptedDialog : public TStoredEncoderDialog {
 public:
  using TStoredEncoderDialog::TStoredEncoderDialog;
  int ShowModal(void*) override { return script ? script(*this) : 2; }
  std::function<int(ScriptedDialog&)> script;
};

class DialogFactoryScope {
 public:
  DialogFactoryScope() {
    SetEncoderDialogFactory([this](TEncoderDialogKind kind, void*) {
      auto d = std::make_unique<ScriptedDialog>(kind);
      last = d.get();
      return d;
    });
  }
  ~DialogFactoryScope() { SetEncoderDialogFactory(nullptr); }
  ScriptedDialog* last = nullptr;
};

TEST(LibraryEncoders, CancelBindsThePreviousLibraryAndOkNeedsAnAcceptedOne) {
  OptionScope options;
  DialogFactoryScope dialogs;
  test::TempDir dir;
  fs::copy_file(Lib("liblame_enc.so"), dir / "LIBLAMEENC.SO");
  const std::string first = Lib("liblame_enc.so"), second = (dir / "LIBLAMEENC.SO").string();
  TLameMP3 lame;
  lame.Dialog()->SetFileName(first);
  dialogs.last->script = [&](ScriptedDialog& d) {
    d.SetFileName(second);
    d.SetValue(TOption::ldBitRateCfgComboList, 13);
    return 2;
  };
  lame.ShowOptions(nullptr);
  std::string path;
  lame.GetDllPath(path);
  EXPECT_EQ(path, first);
  EXPECT_EQ(lame.GetBitrate(), 128);  // the controls are back as they were
  // OK: a refused library keeps the dialog open, an accepted one closes it.
  dialogs.last->script = [&](ScriptedDialog& d) {
    d.SetFileName(Lib("libvorb_enc.so"));
    EXPECT_FALSE(d.OnOk());
    d.SetFileName(second);
    d.SetValue(TOption::ldBitRateCfgComboList, 13);
    EXPECT_TRUE(d.OnOk());
    return 1;
  };
  lame.ShowOptions(nullptr);
  lame.GetDllPath(path);
  EXPECT_EQ(path, second);
  std::string text;
  lame.GetFormatText(text);
  EXPECT_EQ(text, "MPEG Layer-3   320 kbps; Stereo");
  // "None" drops the binding.
  dialogs.last->script = [&](ScriptedDialog& d) {
    d.SetFileName("None");
    return d.OnOk() ? 1 : 2;
  };
  lame.ShowOptions(nullptr);
  EXPECT_FALSE(lame.IsReady());
}

TEST(LibraryEncoders, AWrongOrOldLibraryIsRefused) {
  OptionScope options;
  test::TempDir dir;
  fs::create_directory(dir / "x");
  fs::copy_file(Lib("libvorna.so"), dir / "x" / "liblame_enc.so");
  TLameMP3 lame;
  const int fd = OpenNew(dir / "a.mp3");
  const Bytes pcm = Sine(588);
  EXPECT_FALSE(lame.BeginStream(fd, 65536));
  EXPECT_FALSE(lame.WriteChunk(pcm.data(), kSector, fd));
  // Entry points missing: not bound, the previous binding stays.
  EXPECT_TRUE(lame.LoadDll(Lib("liblame_enc.so")));
  EXPECT_FALSE(lame.LoadDll((dir / "x" / "liblame_enc.so").string()));
  EXPECT_FALSE(lame.LoadDll(Lib("libbladeenc.so")));
  std::string path;
  lame.GetDllPath(path);
  EXPECT_EQ(path, Lib("liblame_enc.so"));
  // Too old an engine: bound, but no stream opens.
  EXPECT_TRUE(lame.LoadDll(OldLame()));
  EXPECT_TRUE(lame.IsReady());
  EXPECT_FALSE(lame.BeginStream(fd, 65536));
  ::close(fd);
  // A stored library path is bound when the encoder is made.
  SetOptionText(TOption::bdOpenFileBox, Lib("libbladeenc.so"));
  EXPECT_TRUE(TBladeMP3().IsReady());
}

// --- The output, read back by Debian's decoders --------------------------------------------

enum class TKind { Lame, LameMono, LameVbr, Blade, Vorbis };

struct TOutputCase {
  const char* name;
  TKind kind;
};

class EncoderOutput : public testing::TestWithParam<TOutputCase> {};

TEST_P(EncoderOutput, DecodesToTheSamplesThatWentIn) {
  const TKind kind = GetParam().kind;
  const bool ogg = kind == TKind::Vorbis;
  if (ogg) {
    VT_REQUIRE_TOOL("oggdec");
    VT_REQUIRE_TOOL("ogginfo");
  } else {
    VT_REQUIRE_TOOL("mpg123");
  }
  VT_REQUIRE_TOOL("sox");
  OptionScope options;
  test::TempDir dir;
  std::unique_ptr<TWaveMP3> encoder;
  switch (kind) {
    case TKind::Blade: encoder = std::make_unique<TBladeMP3>(); break;
    case TKind::Vorbis: encoder = std::make_unique<TWaveVorbis>(); break;
    default: encoder = std::make_unique<TLameMP3>(); break;
  }
  IEncoderDialog& d = *encoder->Dialog();
  d.SetFileName(Lib(kind == TKind::Blade ? "libbladeenc.so" : ogg ? "libvorb_enc.so" : "liblame_enc.so"));
  if (kind == TKind::LameMono) d.SetValue(TOption::ldModeCfgRadioGroup, 3);
  if (kind == TKind::LameVbr) d.SetValue(TOption::ldVBRCfgComboList, 3);
  if (ogg) {
    d.SetText(TOption::vdTitleEdit, "Two seconds");
    d.SetValue(TOption::vdGenreCfgComboList, 17);
  }
  encoder->ReadDialog();
  const fs::path file = dir / (ogg ? "a.ogg" : "a.mp3");
  const size_t frames = 150 * 588;  // two seconds
  const Bytes source = Sweep(frames);
  ASSERT_TRUE(Encode(*encoder, file, source));
  const test::DecodedAudio decoded = test::DecodeCompressed(file);
  EXPECT_EQ(decoded.rate, 44100);
  ASSERT_EQ(decoded.channels, kind == TKind::LameMono ? 1 : 2);
  const size_t samples = decoded.samples.size() / size_t(decoded.channels);
  // Every channel is its source channel (or, mono, their mean), heard again.
  const std::vector<double> correlations = test::ChannelCorrelations(source, decoded);
  ASSERT_EQ(correlations.size(), size_t(decoded.channels));
  for (double c : correlations) EXPECT_GT(c, 0.95) << testing::PrintToString(correlations);
  if (ogg) {
    // Vorbis keeps the exact length; the texts are the stream's comments.
    EXPECT_EQ(samples, frames);
    EXPECT_EQ(test::Run({"ogginfo", file.string()}).exitCode, 0);
    const std::string comments = test::Run({"vorbiscomment", "-l", file.string()}).out;
    EXPECT_NE(comments.find("TITLE=Two seconds"), std::string::npos) << comments;
    EXPECT_NE(comments.find("GENRE=Rock"), std::string::npos) << comments;
  } else {
    // MPEG frames add the encoder's delay and pad the last frame.
    EXPECT_GE(samples, frames);
    EXPECT_LE(samples, frames + 3 * 1152);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, EncoderOutput,
                         testing::Values(TOutputCase{"Lame", TKind::Lame}, TOutputCase{"LameMono", TKind::LameMono},
                                         TOutputCase{"LameVbr", TKind::LameVbr}, TOutputCase{"Blade", TKind::Blade},
                                         TOutputCase{"Vorbis", TKind::Vorbis}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vt
