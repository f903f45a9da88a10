/*
 * Provides the sample codecs that pAcm.cpp drives: G.711 A-law and mu-law companding of single
 * 16-bit samples, IMA ADPCM coding of whole blocks, and a rate converter. IMA blocks restart their
 * predictor from the first sample in each block header, while ImaEncoder carries each channel's
 * step index from one EncodeBlock to the next. Resampler filters with libsoxr when anti-aliasing
 * is asked for and the rate drops, and interpolates linearly otherwise. Either way, callers Push
 * frames, size their buffers with MaxOutput, and call Finish for the tail.
 */
#include "platform/acm/pAcmCodecs.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <new>

namespace vt::platform::acm {

namespace {

// ITU-T G.711 segment ends (13-bit A-law and 14-bit mu-law magnitudes).
constexpr int16_t kAlawSegmentEnd[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
constexpr int16_t kMulawSegmentEnd[8] = {0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF};
constexpr int kMulawBias = 0x84;
constexpr int kMulawClip = 8159;

// Index of the first segment whose end is at least value; 8 means past the last segment.
int Segment(int value, const int16_t (&ends)[8]) {
  for (int i = 0; i < 8; ++i)
    if (value <= ends[i]) return i;
  return 8;
}

constexpr int kImaIndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};
constexpr int kImaStepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// Predictor and step index of one channel; encoder and decoder both advance it through Update, so
// the encoder's predictor tracks what a decoder rebuilds.
struct ImaState {
  int predictor = 0;
  int index = 0;

  void Update(int nibble) {
    const int step = kImaStepTable[index];
    // delta is step / 4 times (magnitude + 0.5), built from the three magnitude bits with shifts
    // only.
    int delta = step >> 3;
    if (nibble & 4) delta += step;
    if (nibble & 2) delta += step >> 1;
    if (nibble & 1) delta += step >> 2;
    // Bit 3 is the sign; the predictor stays in 16-bit range and the index inside the step table.
    predictor = std::clamp(nibble & 8 ? predictor - delta : predictor + delta, -32768, 32767);
    index = std::clamp(index + kImaIndexTable[nibble & 15], 0, kImaMaxIndex);
  }

  int Encode(int sample) {
    // Sets the sign, then the three magnitude bits greedily against step, step / 2 and step / 4;
    // any remainder below step / 4 is lost.
    int diff = sample - predictor;
    int nibble = 0;
    if (diff < 0) {
      nibble = 8;
      diff = -diff;
    }
    int step = kImaStepTable[index];
    for (int bit = 4; bit; bit >>= 1, step >>= 1)
      if (diff >= step) {
        nibble |= bit;
        diff -= step;
      }
    // Updating from the chosen nibble, not the exact sample, keeps encoder and decoder in step.
    Update(nibble);
    return nibble;
  }
};

}  // namespace

uint8_t LinearToAlaw(int16_t sample) {
  // Works on a 13-bit magnitude; negatives take the one's complement, so sample >> 3 of -1 maps to
  // magnitude 0, and the mask XOR carries the sign.
  int value = sample >> 3;
  int mask = 0xD5;
  if (value < 0) {
    mask = 0x55;
    value = -value - 1;
  }
  const int seg = Segment(value, kAlawSegmentEnd);
  // Past the last segment the code saturates at the largest magnitude.
  if (seg >= 8) return uint8_t(0x7F ^ mask);
  int code = seg << 4;
  // Segments 0 and 1 share one step size, so both take their mantissa from value >> 1.
  code |= seg < 2 ? (value >> 1) & 0x0F : (value >> seg) & 0x0F;
  return uint8_t(code ^ mask);
}

int16_t AlawToLinear(uint8_t code) {
  code ^= 0x55;
  // Rebuilds the middle of the quantization step from the mantissa and segment; bit 7 gives the
  // sign.
  int t = (code & 0x0F) << 4;
  const int seg = (code & 0x70) >> 4;
  if (seg == 0) t += 8;
  else if (seg == 1) t += 0x108;
  else t = (t + 0x108) << (seg - 1);
  return int16_t(code & 0x80 ? t : -t);
}

uint8_t LinearToMulaw(int16_t sample) {
  // Works on a 14-bit magnitude, clipped and biased before the segment is found; the mask XOR
  // inverts the code and sets bit 7 for non-negative samples.
  int value = sample >> 2;
  int mask = 0xFF;
  if (value < 0) {
    value = -value;
    mask = 0x7F;
  }
  value = std::min(value, kMulawClip) + (kMulawBias >> 2);
  const int seg = Segment(value, kMulawSegmentEnd);
  if (seg >= 8) return uint8_t(0x7F ^ mask);
  return uint8_t(((seg << 4) | ((value >> (seg + 1)) & 0x0F)) ^ mask);
}

int16_t MulawToLinear(uint8_t code) {
  code = uint8_t(~code);
  // Undoes the inversion, adds the bias to the mantissa, scales by the segment and removes the
  // bias again.
  int t = ((code & 0x0F) << 3) + kMulawBias;
  t <<= (code & 0x70) >> 4;
  return int16_t(code & 0x80 ? kMulawBias - t : t - kMulawBias);
}

// Four header bytes per channel hold the first sample, and every other byte packs two samples.
// Example: 512 bytes mono give (512 - 4) * 8 / 4 + 1 = 1017, and 2048 bytes stereo give 2041. A
// block too small for its headers gives 0.
uint32_t ImaSamplesPerBlock(uint32_t blockAlign, uint32_t channels) {
  if (channels == 0 || blockAlign < 4 * channels) return 0;
  return (blockAlign - 4 * channels) * 8 / (4 * channels) + 1;
}

void ImaEncoder::EncodeBlock(const int16_t* frames, uint32_t channels, uint32_t samplesPerBlock, uint8_t* block) {
  // The predictor restarts at each block's first frame, stored whole in the header; only the step
  // index continues from index_.
  ImaState state[2];
  for (uint32_t c = 0; c < channels; ++c) {
    state[c].predictor = frames[c];
    state[c].index = index_[c];
    block[4 * c] = uint8_t(frames[c]);
    block[4 * c + 1] = uint8_t(uint16_t(frames[c]) >> 8);
    block[4 * c + 2] = uint8_t(index_[c]);
    block[4 * c + 3] = 0;
  }
  uint8_t* out = block + 4 * channels;
  // Samples after the first go in runs of eight per channel, four bytes each, low nibble first,
  // with channels taking turns; frames must hold samplesPerBlock interleaved frames.
  for (uint32_t first = 1; first + 8 <= samplesPerBlock; first += 8)
    for (uint32_t c = 0; c < channels; ++c)
      for (uint32_t k = 0; k < 8; k += 2) {
        const int lo = state[c].Encode(frames[(first + k) * channels + c]);
        const int hi = state[c].Encode(frames[(first + k + 1) * channels + c]);
        *out++ = uint8_t(lo | hi << 4);
      }
  // Carries the step index into the next block.
  for (uint32_t c = 0; c < channels; ++c) index_[c] = state[c].index;
}

bool ImaDecodeBlock(const uint8_t* block, uint32_t channels, uint32_t samplesPerBlock, int16_t* frames) {
  ImaState state[2];
  for (uint32_t c = 0; c < channels; ++c) {
    state[c].predictor = int16_t(block[4 * c] | block[4 * c + 1] << 8);
    state[c].index = block[4 * c + 2];
    // A header index past the step table makes the whole block undecodable.
    if (state[c].index > kImaMaxIndex) return false;
    frames[c] = int16_t(state[c].predictor);
  }
  const uint8_t* in = block + 4 * channels;
  for (uint32_t first = 1; first + 8 <= samplesPerBlock; first += 8)
    for (uint32_t c = 0; c < channels; ++c)
      for (uint32_t k = 0; k < 8; k += 2) {
        const uint8_t byte = *in++;
        state[c].Update(byte & 0x0F);
        frames[(first + k) * channels + c] = int16_t(state[c].predictor);
        state[c].Update(byte >> 4);
        frames[(first + k + 1) * channels + c] = int16_t(state[c].predictor);
      }
  return true;
}

Resampler::Resampler(uint32_t inRate, uint32_t outRate, uint32_t channels, bool antiAlias)
    : inRate_(inRate), outRate_(outRate), channels_(channels) {
  // Filtering is set up only for a falling rate with anti-aliasing asked for; otherwise soxr_
  // stays null and Push interpolates.
  if (antiAlias && outRate < inRate) {
    // Rounded, not dithered: the same input always gives the same output.
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    io.flags |= SOXR_NO_DITHER;
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_error_t error = nullptr;
    soxr_ = soxr_create(inRate, outRate, channels, &error, &io, &quality, nullptr);
    if (error) {
      soxr_delete(soxr_);
      // A creation error is reported by throwing std::bad_alloc.
      throw std::bad_alloc();
    }
  }
}

Resampler::~Resampler() { soxr_delete(soxr_); }

// The output frames that `inputFrames` input frames make in all.
uint64_t Resampler::FramesOwed(uint64_t inputFrames) const {
  // Rounds up: 3 frames from 44100 Hz to 22050 Hz owe ceil(1.5) = 2.
  return (inputFrames * outRate_ + inRate_ - 1) / inRate_;
}

size_t Resampler::MaxOutput(size_t inputFrames) const {
  // With soxr the bound is exact: the frames owed after this input minus those already given.
  // Interpolation adds two input frames and two output frames of slack.
  if (soxr_) return size_t(FramesOwed(seen_ + inputFrames) - produced_);
  const uint64_t in = uint64_t(inputFrames) + 2;
  return size_t(in * outRate_ / inRate_) + 2;
}

void Resampler::Produce(std::vector<int16_t>& out, bool atEnd) {
  const uint64_t available = history_.size() / channels_;
  // Output frame next_ lies at input position next_ * inRate / outRate, split into frame i and
  // fraction frac / outRate. Example: from 8000 to 11025 Hz, output 1 lies at frame 0 with
  // fraction 8000 / 11025.
  for (;; ++next_) {
    const uint64_t position = next_ * inRate_;
    const uint64_t i = position / outRate_;
    const uint64_t frac = position % outRate_;
    if (i < base_) continue;  // cannot happen: history keeps the frame in use
    const uint64_t at = i - base_;
    if (at >= available) break;
    const bool haveNext = at + 1 < available;
    // Without the following frame, an output between frames waits for more input, except at the
    // end, where the last frame is held.
    if (!haveNext && frac != 0 && !atEnd) break;
    for (uint32_t c = 0; c < channels_; ++c) {
      const int a = history_[at * channels_ + c];
      const int b = haveNext ? history_[(at + 1) * channels_ + c] : a;
      out.push_back(int16_t(a + int64_t(b - a) * int64_t(frac) / int64_t(outRate_)));
    }
  }
  // Keep from the frame the next output starts at.
  const uint64_t keepFrom = std::min<uint64_t>(next_ * inRate_ / outRate_, base_ + available);
  // base_ is the absolute input index of history_'s first frame; frames before the next output's
  // start are dropped.
  const uint64_t drop = keepFrom - base_;
  history_.erase(history_.begin(), history_.begin() + long(drop * channels_));
  base_ = keepFrom;
}

void Resampler::Interpolate(const int16_t* frames, size_t count, std::vector<int16_t>& out) {
  history_.insert(history_.end(), frames, frames + count * channels_);
  Produce(out, false);
}

// Runs `count` frames through libsoxr and appends what it gives, never more
// than the frames owed for the input so far; at the end (`frames` null) soxr
// gives the rest, and the last frame is repeated where its rounding of the
// length falls one short.
void Resampler::Filter(const int16_t* frames, size_t count, std::vector<int16_t>& out) {
  // Caps this call's output at the total owed for all input so far; seen_ already includes count.
  const uint64_t owed = FramesOwed(seen_);
  int16_t chunk[4096];
  // Frames that fit the chunk: 4096 mono, 2048 stereo.
  const size_t room = sizeof chunk / sizeof chunk[0] / channels_;
  for (;;) {
    size_t used = 0, given = 0;
    // An error from soxr ends the loop with what was given so far.
    if (soxr_process(soxr_, frames, count, &used, chunk, room, &given) != nullptr) break;
    const size_t keep = size_t(std::min<uint64_t>(given, owed - produced_));
    out.insert(out.end(), chunk, chunk + keep * channels_);
    if (keep) last_.assign(chunk + (keep - 1) * channels_, chunk + keep * channels_);
    produced_ += keep;
    if (frames) frames += used * channels_;
    count -= used;
    // Stops once all input is taken and soxr gave less than a full chunk.
    if (given < room && count == 0) break;
  }
  if (frames) return;
  last_.resize(channels_, 0);
  // At the end, the last frame given (silence if none) is repeated until the output reaches the
  // rounded-up count.
  for (; produced_ < owed; ++produced_) out.insert(out.end(), last_.begin(), last_.end());
}

void Resampler::Push(const int16_t* frames, size_t count, std::vector<int16_t>& out) {
  // seen_ counts the input before either path runs, and Filter's owed count relies on that.
  seen_ += count;
  if (soxr_) Filter(frames, count, out);
  else Interpolate(frames, count, out);
}

// After the last Push, soxr gets a null input as its end of input, and interpolation holds the
// last frame for the tail.
void Resampler::Finish(std::vector<int16_t>& out) {
  if (soxr_) Filter(nullptr, 0, out);
  else Produce(out, true);
}

}  // namespace vt::platform::acm
