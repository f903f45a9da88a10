// The audio compression layer's contract with the encoder: which conversions
// run in one step and which need the suggested PCM format, the G.711 code
// points, IMA ADPCM blocks that decode back to their samples, a header that
// must get back its prepared lengths, and the chooser's answer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/acm/pAcm.h"
#include "platform/acm/pAcmCodecs.h"

namespace vt::platform {
namespace {

using Bytes = std::vector<uint8_t>;

// The catalogue's format of a tag with this text.
Bytes FormatOf(uint16_t tag, const std::string& text) {
  for (const auto& t : AcmFormatCatalog())
    if (t.tag == tag)
      for (const auto& f : t.formats)
        if (f.text == text) return f.format;
  ADD_FAILURE() << "no format " << text;
  return Bytes(20, 0);
}

const Bytes kCd = FormatOf(WAVE_FORMAT_PCM, "44,100 Hz; 16 Bit; Stereo");

struct PairCase {
  const char* name;
  uint16_t tag;
  const char* text;
  bool oneStep;             // CD audio converts to it directly
  const char* suggested;    // the PCM format suggested for it
};
void PrintTo(const PairCase& c, std::ostream* os) { *os << c.name; }

class AcmPairs : public ::testing::TestWithParam<PairCase> {};

TEST_P(AcmPairs, OneStepOrThroughTheSuggestedPcm) {
  const PairCase& c = GetParam();
  const Bytes target = FormatOf(c.tag, c.text);
  EXPECT_EQ(acmStreamOpen(nullptr, nullptr, kCd.data(), target.data(), nullptr, 0, 0, ACM_STREAMOPENF_QUERY) ==
                MMSYSERR_NOERROR,
            c.oneStep);
  Bytes mid(20, 0);
  mid[0] = 1;
  ASSERT_EQ(acmFormatSuggest(nullptr, target.data(), mid.data(), uint32_t(mid.size()), ACM_FORMATSUGGESTF_WFORMATTAG),
            MMSYSERR_NOERROR);
  EXPECT_EQ(Bytes(mid.begin(), mid.begin() + 18), FormatOf(WAVE_FORMAT_PCM, c.suggested));
  // Both stages of the two-step road run.
  EXPECT_EQ(acmStreamOpen(nullptr, nullptr, kCd.data(), mid.data(), nullptr, 0, 0, ACM_STREAMOPENF_QUERY),
            MMSYSERR_NOERROR);
  EXPECT_EQ(acmStreamOpen(nullptr, nullptr, mid.data(), target.data(), nullptr, 0, 0, ACM_STREAMOPENF_QUERY),
            MMSYSERR_NOERROR);
}

INSTANTIATE_TEST_SUITE_P(Formats, AcmPairs, ::testing::Values(
    PairCase{"AlawCd", WAVE_FORMAT_ALAW, "44,100 Hz; 8 Bit; Stereo", true, "44,100 Hz; 16 Bit; Stereo"},
    PairCase{"MulawPhone", WAVE_FORMAT_MULAW, "8,000 Hz; 8 Bit; Mono", false, "8,000 Hz; 16 Bit; Mono"},
    PairCase{"ImaCd", WAVE_FORMAT_IMA_ADPCM, "44,100 Hz; 4 Bit; Stereo", true, "44,100 Hz; 16 Bit; Stereo"},
    PairCase{"Ima22", WAVE_FORMAT_IMA_ADPCM, "22,050 Hz; 4 Bit; Mono", false, "22,050 Hz; 16 Bit; Mono"},
    PairCase{"Pcm8", WAVE_FORMAT_PCM, "11,025 Hz; 8 Bit; Mono", true, "11,025 Hz; 8 Bit; Mono"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AcmLayer, RefusesFormatsThatAreNotSelfConsistent) {
  Bytes bad = kCd;
  bad[8] ^= 1;  // average bytes per second
  EXPECT_EQ(acmStreamOpen(nullptr, nullptr, bad.data(), kCd.data(), nullptr, 0, 0, ACM_STREAMOPENF_QUERY),
            ACMERR_NOTPOSSIBLE);
  Bytes alaw48 = FormatOf(WAVE_FORMAT_ALAW, "44,100 Hz; 8 Bit; Mono");
  alaw48[4] = 0x80, alaw48[5] = 0xBB, alaw48[6] = 0, alaw48[8] = 0x80, alaw48[9] = 0xBB, alaw48[10] = 0;  // 48000 Hz
  ACMFORMATDETAILSA details;
  details.dwFormatTag = WAVE_FORMAT_ALAW;
  details.pwfx = alaw48.data();
  details.cbwfx = 18;
  EXPECT_EQ(acmFormatDetailsA(nullptr, &details, ACM_FORMATDETAILSF_FORMAT), ACMERR_NOTPOSSIBLE);
  uint32_t largest = 0;
  ASSERT_EQ(acmMetrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &largest), MMSYSERR_NOERROR);
  EXPECT_EQ(largest, 20u);  // IMA ADPCM with its samples per block
}

TEST(AcmCodecs, G711CodePoints) {
  struct Case { int16_t linear; uint8_t alaw, mulaw; };
  // ITU-T G.711 tables: the smallest positive and negative steps and both ends.
  for (const Case c : {Case{0, 0xD5, 0xFF}, Case{-1, 0x55, 0x7E}, Case{32767, 0xAA, 0x80}, Case{-32768, 0x2A, 0x00},
                       Case{1000, 0xFA, 0xCE}}) {
    EXPECT_EQ(acm::LinearToAlaw(c.linear), c.alaw) << c.linear;
    EXPECT_EQ(acm::LinearToMulaw(c.linear), c.mulaw) << c.linear;
  }
  // Decoding then encoding gives every code back (0x7F and 0xFF of mu-law
  // are both zero).
  for (int code = 0; code < 256; ++code) {
    EXPECT_EQ(acm::LinearToAlaw(acm::AlawToLinear(uint8_t(code))), code);
    if (code != 0x7F) {
      EXPECT_EQ(acm::LinearToMulaw(acm::MulawToLinear(uint8_t(code))), code);
    }
  }
}

TEST(AcmCodecs, ImaBlocksDecodeCloseToTheirSamples) {
  constexpr uint32_t kChannels = 2, kAlign = 2048;
  const uint32_t spb = acm::ImaSamplesPerBlock(kAlign, kChannels);
  ASSERT_EQ(spb, 2041u);
  std::vector<int16_t> in(spb * kChannels), out(in.size());
  for (uint32_t i = 0; i < spb; ++i) {
    in[2 * i] = int16_t(12000 * std::sin(i * 0.0627));
    in[2 * i + 1] = int16_t(-9000 * std::sin(i * 0.0941));
  }
  Bytes block(kAlign);
  acm::ImaEncoder encoder;
  encoder.EncodeBlock(in.data(), kChannels, spb, block.data());
  ASSERT_TRUE(acm::ImaDecodeBlock(block.data(), kChannels, spb, out.data()));
  EXPECT_EQ(out[0], in[0]);
  EXPECT_EQ(out[1], in[1]);
  double err = 0, sig = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    err += double(out[i] - in[i]) * (out[i] - in[i]);
    sig += double(in[i]) * in[i];
  }
  EXPECT_LT(std::sqrt(err / sig), 0.05);
  block[2] = 89;  // a step index out of range is damage
  EXPECT_FALSE(acm::ImaDecodeBlock(block.data(), kChannels, spb, out.data()));
}

TEST(AcmCodecs, ResamplerPlacesEveryOutputFrameExactly) {
  // A ramp of 4 frames; at half the rate the outputs stand at 0 and 2, at
  // twice the rate at 0, 0.5, 1, ...
  const std::vector<int16_t> ramp = {0, 100, 200, 300};
  std::vector<int16_t> out;
  acm::Resampler down(44100, 22050, 1);
  down.Push(ramp.data(), 4, out);
  down.Finish(out);
  EXPECT_EQ(out, (std::vector<int16_t>{0, 200}));
  out.clear();
  acm::Resampler up(8000, 16000, 1);
  up.Push(ramp.data(), 2, out);
  up.Push(ramp.data() + 2, 2, out);
  up.Finish(out);
  // The last input frame holds for the half step after it: twice the frames.
  EXPECT_EQ(out, (std::vector<int16_t>{0, 50, 100, 150, 200, 250, 300, 300}));
}

// The band-limited converter gives as many frames as the interpolating one,
// whatever the length and however the input is cut, and no more than its
// bound promised before the input came.
TEST(AcmCodecs, FilteredConversionKeepsTheLengthOfTheInterpolatingOne) {
  for (const size_t frames : {size_t(1), size_t(3), size_t(4417), size_t(44100)}) {
    SCOPED_TRACE(frames);
    std::vector<int16_t> in(frames * 2);
    for (size_t i = 0; i < in.size(); ++i) in[i] = int16_t(8000 * std::sin(double(i) * 0.01));
    std::vector<int16_t> linear, filtered;
    acm::Resampler plain(44100, 8000, 2), aa(44100, 8000, 2, true);
    const size_t bound = aa.MaxOutput(frames);
    for (size_t at = 0; at < frames; at += 1000) {
      const size_t n = std::min<size_t>(1000, frames - at);
      plain.Push(in.data() + 2 * at, n, linear);
      aa.Push(in.data() + 2 * at, n, filtered);
    }
    plain.Finish(linear);
    aa.Finish(filtered);
    EXPECT_EQ(filtered.size(), linear.size());
    EXPECT_LE(filtered.size(), 2 * bound);
  }
}

// Lowering the rate: a tone above the new Nyquist frequency folds back as a
// false tone in a real-time conversion; a non-real-time one filters it out
// and keeps a tone below it, in length and timing.
TEST(AcmLayer, NonRealtimeConversionFiltersWhatTheLowerRateCannotCarry) {
  const Bytes mono8k = FormatOf(WAVE_FORMAT_PCM, "8,000 Hz; 16 Bit; Mono");
  constexpr size_t kFrames = 44100;
  const auto convert = [&](double hz, uint32_t flags) {
    Bytes src(kFrames * 4);
    for (size_t i = 0; i < kFrames; ++i) {
      const auto v = int16_t(std::lround(12000 * std::sin(2 * M_PI * hz * double(i) / 44100)));
      for (int c = 0; c < 2; ++c) src[4 * i + 2 * c] = uint8_t(v), src[4 * i + 2 * c + 1] = uint8_t(uint16_t(v) >> 8);
    }
    HACMSTREAM stream = nullptr;
    EXPECT_EQ(acmStreamOpen(&stream, nullptr, kCd.data(), mono8k.data(), nullptr, 0, 0, flags), MMSYSERR_NOERROR);
    uint32_t size = 0;
    EXPECT_EQ(acmStreamSize(stream, uint32_t(src.size()), &size, ACM_STREAMSIZEF_SOURCE), MMSYSERR_NOERROR);
    Bytes dst(size);
    ACMSTREAMHEADER h;
    h.pbSrc = src.data();
    h.cbSrcLength = uint32_t(src.size());
    h.pbDst = dst.data();
    h.cbDstLength = size;
    EXPECT_EQ(acmStreamPrepareHeader(stream, &h, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(acmStreamConvert(stream, &h, ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_END), MMSYSERR_NOERROR);
    EXPECT_EQ(h.cbSrcLengthUsed, src.size());
    std::vector<double> out;
    for (uint32_t i = 0; i + 1 < h.cbDstLengthUsed; i += 2) out.push_back(int16_t(dst[i] | dst[i + 1] << 8));
    acmStreamUnprepareHeader(stream, &h, 0);
    acmStreamClose(stream, 0);
    return out;
  };
  // RMS over the middle, and how far the samples are from the tone itself.
  const auto rms = [](const std::vector<double>& v) {
    double sum = 0;
    for (size_t i = 1000; i < v.size() - 1000; ++i) sum += v[i] * v[i];
    return std::sqrt(sum / double(v.size() - 2000));
  };
  const double full = 12000 / std::sqrt(2.0);
  EXPECT_GT(rms(convert(6000, 0)), 0.9 * full);  // folded back to 2 kHz
  EXPECT_LT(rms(convert(6000, ACM_STREAMOPENF_NONREALTIME)), 0.01 * full);
  const std::vector<double> kept = convert(1000, ACM_STREAMOPENF_NONREALTIME);
  EXPECT_EQ(kept.size(), 8000u);
  double err = 0;
  for (size_t i = 1000; i < kept.size() - 1000; ++i)
    err += std::pow(kept[i] - 12000 * std::sin(2 * M_PI * 1000 * double(i) / 8000), 2);
  EXPECT_LT(std::sqrt(err / double(kept.size() - 2000)), 0.02 * full);
}

TEST(AcmLayer, AHeaderIsUnpreparedOnlyWithItsPreparedLengths) {
  HACMSTREAM stream = nullptr;
  const Bytes alaw = FormatOf(WAVE_FORMAT_ALAW, "44,100 Hz; 8 Bit; Stereo");
  ASSERT_EQ(acmStreamOpen(&stream, nullptr, kCd.data(), alaw.data(), nullptr, 0, 0, 0), MMSYSERR_NOERROR);
  uint32_t size = 0;
  ASSERT_EQ(acmStreamSize(stream, 4096, &size, ACM_STREAMSIZEF_SOURCE), MMSYSERR_NOERROR);
  EXPECT_GE(size, 2048u);
  Bytes src(4096), dst(size);
  for (size_t i = 0; i < src.size(); i += 2) src[i + 1] = 0x10;  // 4096 in every sample
  ACMSTREAMHEADER h;
  h.pbSrc = src.data();
  h.cbSrcLength = 4096;
  h.pbDst = dst.data();
  h.cbDstLength = size;
  EXPECT_EQ(acmStreamConvert(stream, &h, 0), ACMERR_UNPREPARED);
  ASSERT_EQ(acmStreamPrepareHeader(stream, &h, 0), MMSYSERR_NOERROR);
  h.cbSrcLength = 1002;  // a part of a frame stays unused
  ASSERT_EQ(acmStreamConvert(stream, &h, ACM_STREAMCONVERTF_BLOCKALIGN), MMSYSERR_NOERROR);
  EXPECT_EQ(h.cbSrcLengthUsed, 1000u);
  EXPECT_EQ(h.cbDstLengthUsed, 500u);
  EXPECT_EQ(dst[0], acm::LinearToAlaw(4096));
  EXPECT_EQ(acmStreamUnprepareHeader(stream, &h, 0), MMSYSERR_INVALPARAM);
  h.cbSrcLength = 4096;
  EXPECT_EQ(acmStreamUnprepareHeader(stream, &h, 0), MMSYSERR_NOERROR);
  EXPECT_EQ(acmStreamClose(stream, 0), MMSYSERR_NOERROR);
}

TEST(AcmLayer, ChooserAnswersAndCancels) {
  Bytes format(20, 0xEE);
  std::memcpy(format.data(), FormatOf(WAVE_FORMAT_IMA_ADPCM, "8,000 Hz; 4 Bit; Mono").data(), 20);
  ACMFORMATCHOOSEA choose;
  choose.fdwStyle = ACMFORMATCHOOSE_STYLEF_INITTOWFXSTRUCT;
  choose.pwfx = format.data();
  choose.cbwfx = 20;
  choose.pszTitle = "Windows Encoder";
  SetAcmChooser(nullptr);
  EXPECT_EQ(acmFormatChooseA(&choose), MMSYSERR_NOTSUPPORTED);

  AcmChooserRequest seen;
  SetAcmChooser([&](AcmChooserRequest& r) {
    seen = r;
    r.tag = 0;  // PCM
    r.format = 0;
    return true;
  });
  ASSERT_EQ(acmFormatChooseA(&choose), MMSYSERR_NOERROR);
  EXPECT_EQ(seen.title, "Windows Encoder");
  EXPECT_EQ(AcmFormatCatalog()[size_t(seen.tag)].formats[size_t(seen.format)].text, "8,000 Hz; 4 Bit; Mono");
  Bytes expected = FormatOf(WAVE_FORMAT_PCM, "8,000 Hz; 8 Bit; Mono");
  expected.resize(20, 0);  // the IMA format's extra bytes do not stay behind
  EXPECT_EQ(format, expected);
  EXPECT_STREQ(choose.szFormatTag, "PCM");
  EXPECT_STREQ(choose.szFormat, "8,000 Hz; 8 Bit; Mono");

  SetAcmChooser([](AcmChooserRequest&) { return false; });
  EXPECT_EQ(acmFormatChooseA(&choose), ACMERR_CANCELED);
  EXPECT_EQ(format, expected);
  SetAcmChooser(nullptr);
}

}  // namespace
}  // namespace vt::platform
