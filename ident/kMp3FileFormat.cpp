/*
 * Decodes a four-byte MPEG audio frame header held as a little-endian word. The fields give
 * version, layer, bit rate and sample rate through two lookup tables, and FrameLength combines
 * them.
 */
#include "ident/kMp3FileFormat.h"

namespace ident {

namespace {

// Indexed [0 for MPEG-1, else 1][layer − 1][4-bit index]. Index 0 (free format) and index 15 hold
// 0, which makes IsValid fail.
constexpr int kBitRates[2][3][16] = {
    // MPEG-1: layers I, II, III
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
    // MPEG-2 and MPEG-2.5
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}},
};

// Indexed directly by the version field, so row 1 (reserved) is all zeros.
constexpr int kSampleRates[4][3] = {
    {11025, 12000, 8000},  // MPEG-2.5
    {0, 0, 0},             // reserved
    {22050, 24000, 16000}, // MPEG-2
    {44100, 48000, 32000}, // MPEG-1
};

}  // namespace

int TkMp3Header::BitRate() const {
  const int layer = Layer();
  if (Value == 0 || layer < 1 || layer > 3 || Version() == 1) return 0;
  // Bits 20-23 of Value are the high nibble of the third header byte, because the bytes were read
  // little-endian.
  return kBitRates[Version() == 3 ? 0 : 1][layer - 1][(Value >> 20) & 15];
}

int TkMp3Header::SampleRate() const {
  const int index = (Value >> 18) & 3;
  return (Value == 0 || index == 3) ? 0 : kSampleRates[Version()][index];
}

bool TkMp3Header::IsValid() const {
  return Value != 0 && Version() != 1 && Layer() != 4 && SampleRate() > 0 && BitRate() > 0;
}

int TkMp3Header::FrameLength() const {
  if (!IsValid()) return 0;
  const int br = BitRate(), sr = SampleRate();
  if (Layer() == 1) return (12 * br * 1000 / sr + Padding()) * 4;
  // At 128 kbit/s and 44100 Hz with padding: 18432000 / 44100 = 417, plus 1 gives 418. Layer III
  // of MPEG-2 and 2.5 falls to the next line with half the factor.
  if (Layer() == 2 || Version() == 3) return 144000 * br / sr + Padding();
  return 72000 * br / sr + Padding();
}

}  // namespace ident
