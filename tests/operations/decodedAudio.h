#pragma once
// Compressed audio checked against its source: the file decoded by Debian's
// decoder (mpg123 for MP3, oggdec for Ogg Vorbis) and compared channel by
// channel by correlation, at the delay where the two match best (an encoder
// adds a delay of its own, which a decoder may or may not take off).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/testEnv.h"

namespace vt::test {

struct DecodedAudio {
  int channels = 0;
  int rate = 0;
  std::vector<int16_t> samples;  // interleaved
};

// Decodes an .mp3 or .ogg file through a WAV file next to it; channels 0 when
// the decoder failed or its output could not be read.
inline DecodedAudio DecodeCompressed(const std::filesystem::path& file) {
  DecodedAudio d;
  const std::string wav = file.string() + ".decoded.wav";
  const bool ogg = file.extension() == ".ogg";
  const auto r = ogg ? Run({"oggdec", "-Q", "-o", wav, file.string()}) : Run({"mpg123", "-q", "-w", wav, file.string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  if (r.exitCode != 0) return d;
  const std::vector<uint8_t> b = ReadFileBytes(wav);
  const auto le16 = [&](size_t at) { return uint16_t(b[at] | b[at + 1] << 8); };
  const auto le32 = [&](size_t at) { return uint32_t(le16(at) | uint32_t(le16(at + 2)) << 16); };
  for (size_t at = 12; at + 8 <= b.size();) {
    const uint32_t size = le32(at + 4);
    if (std::memcmp(&b[at], "fmt ", 4) == 0 && at + 16 <= b.size()) {
      d.channels = le16(at + 10);
      d.rate = int(le32(at + 12));
    } else if (std::memcmp(&b[at], "data", 4) == 0) {
      const size_t n = std::min<size_t>(size, b.size() - at - 8) / 2;
      d.samples.resize(n);
      for (size_t i = 0; i < n; ++i) d.samples[i] = int16_t(le16(at + 8 + 2 * i));
      break;
    }
    at += 8 + size + (size & 1);
  }
  return d;
}

// The correlation of each decoded channel with the source (interleaved
// stereo 16-bit CD samples; a mono decode is compared with the mean of the
// two channels), at the delay from -1200 to maxLag samples that matches best.
inline std::vector<double> ChannelCorrelations(const std::vector<uint8_t>& source, const DecodedAudio& d,
                                               long maxLag = 4000) {
  std::vector<double> out;
  if (d.channels < 1 || d.channels > 2) return out;
  const size_t frames = source.size() / 4;
  const auto src = [&](size_t i, int ch) {
    const auto s = [&](int c) { return double(int16_t(uint16_t(source[4 * i + 2 * c] | source[4 * i + 2 * c + 1] << 8))); };
    return d.channels == 1 ? (s(0) + s(1)) / 2 : s(ch);
  };
  const size_t decodedFrames = d.samples.size() / size_t(d.channels);
  const auto dec = [&](long i, int ch) { return double(d.samples[size_t(i) * size_t(d.channels) + size_t(ch)]); };
  const auto correlation = [&](int ch, long lag, size_t from, size_t count) {
    double sd = 0, ss = 0, dd = 0;
    for (size_t i = from; i < from + count && i < frames; ++i) {
      const long j = long(i) + lag;
      if (j < 0 || size_t(j) >= decodedFrames) continue;
      const double a = src(i, ch), b = dec(j, ch);
      sd += a * b;
      ss += a * a;
      dd += b * b;
    }
    return ss > 0 && dd > 0 ? sd / std::sqrt(ss * dd) : 0.0;
  };
  for (int ch = 0; ch < d.channels; ++ch) {
    // The delay is found on a stretch after the start, then the whole is compared.
    long best = 0;
    double bestValue = -2;
    for (long lag = -1200; lag <= maxLag; ++lag) {
      const double c = correlation(ch, lag, std::min<size_t>(4096, frames / 4), 4096);
      if (c > bestValue) {
        bestValue = c;
        best = lag;
      }
    }
    out.push_back(correlation(ch, best, 0, frames));
  }
  return out;
}

}  // namespace vt::test
