#pragma once
// The codecs behind the audio compression layer: CCITT G.711 A-law and
// mu-law, IMA ADPCM in the WAV block layout (format tag 0x11), and a
// streaming sample-rate converter for 16-bit PCM.
#include <cstddef>
#include <cstdint>
#include <vector>

struct soxr;  // libsoxr's converter

namespace vt::platform::acm {

uint8_t LinearToAlaw(int16_t sample);
int16_t AlawToLinear(uint8_t code);
uint8_t LinearToMulaw(int16_t sample);
int16_t MulawToLinear(uint8_t code);

// IMA ADPCM block (Multimedia Standards Update, 1992): per channel a 4-byte
// header (first sample, step index, 0), then groups of 4 bytes per channel,
// 8 samples each, low nibble first.
constexpr int kImaMaxIndex = 88;
uint32_t ImaSamplesPerBlock(uint32_t blockAlign, uint32_t channels);

class ImaEncoder {
 public:
  // `frames` holds samplesPerBlock interleaved frames of `channels` samples.
  void EncodeBlock(const int16_t* frames, uint32_t channels, uint32_t samplesPerBlock, uint8_t* block);

 private:
  int index_[2] = {0, 0};
};

// Decodes one block into samplesPerBlock interleaved frames; false when the
// block is damaged (a step index out of range).
bool ImaDecodeBlock(const uint8_t* block, uint32_t channels, uint32_t samplesPerBlock, int16_t* frames);

// Rate converter of interleaved 16-bit frames. By itself it interpolates
// linearly: output frame n stands at input position n * inRate / outRate
// exactly. With `antiAlias` a lower output rate goes through libsoxr's
// band-limited converter instead (linear phase, its delay taken out), so
// content the new rate cannot carry is removed instead of folding back as
// false tones, and timing is unchanged. Either way a stream of N input frames
// gives ceil(N * outRate / inRate) output frames.
class Resampler {
 public:
  Resampler(uint32_t inRate, uint32_t outRate, uint32_t channels, bool antiAlias = false);
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;
  // Takes input frames and appends every output frame it can produce now.
  void Push(const int16_t* frames, size_t count, std::vector<int16_t>& out);
  // At the end of the stream: the output frames up to the last input frame.
  void Finish(std::vector<int16_t>& out);
  // The most output frames that `inputFrames` more input can give.
  size_t MaxOutput(size_t inputFrames) const;

 private:
  void Interpolate(const int16_t* frames, size_t count, std::vector<int16_t>& out);
  void Produce(std::vector<int16_t>& out, bool atEnd);
  // The band-limited stage: `frames` null at the end of the stream.
  void Filter(const int16_t* frames, size_t count, std::vector<int16_t>& out);
  uint64_t FramesOwed(uint64_t inputFrames) const;
  uint32_t inRate_, outRate_, channels_;
  uint64_t next_ = 0;       // index of the next output frame
  uint64_t base_ = 0;       // input index of history_[0]
  std::vector<int16_t> history_;
  ::soxr* soxr_ = nullptr;
  uint64_t seen_ = 0;      // input frames taken
  uint64_t produced_ = 0;  // output frames given by the band-limited stage
  std::vector<int16_t> last_;  // the last of them
};

}  // namespace vt::platform::acm
