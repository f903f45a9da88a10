#pragma once
// The LZHUF unpacker: pulls packed bytes from its owner in 2048-byte blocks
// and delivers the decoded bytes on demand, with skipping and re-positioning.
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "foundation/kLZhuf.h"

namespace vt {

class TLZunPacker {
 public:
  // Supplies up to count packed bytes; 0 at the end of the input.
  using TReadEvent = std::function<int32_t(void* buffer, int32_t count)>;
  // Rewinds the owner's input to the start of the packed stream.
  using TRestartEvent = std::function<void()>;

  explicit TLZunPacker(TReadEvent onRead, int maxMatch = lzhuf::kProductMatch);
  TLZunPacker(const TLZunPacker&) = delete;
  TLZunPacker& operator=(const TLZunPacker&) = delete;

  TRestartEvent OnRestart;

  // Delivers the next count decoded bytes. Past the end of the packed input
  // zero bits are decoded; callers never read beyond the length they know.
  void Read(void* buffer, int64_t count);
  // Bytes up to the first byte below 0x20 (consumed, not stored), at most 264.
  void ReadLine(std::string& text);
  void Skip(int64_t count);
  // Backward only with OnRestart set; otherwise a backward seek is ignored.
  void Seek(int64_t position);
  int64_t Position() const { return position_; }

 private:
  static constexpr int N = lzhuf::kRingSize;

  // Back to the start of the stream: the model as new, then ResetStream.
  void Reset();
  // The input, bit buffer and ring as at the start, the model left as it is.
  void ResetStream();
  void DecodeBatch(int64_t wanted);
  uint8_t NextByte();

  TReadEvent onRead_;
  const int f_;
  lzhuf::THuffModel model_;
  int64_t position_ = 0;

  std::array<uint8_t, 2048> in_{};
  int32_t inPos_ = 0, inCount_ = 0;
  uint64_t bitBuf_ = 0;
  int bitCount_ = 0;

  std::array<uint8_t, N> ring_{};
  int w_ = 0;        // decoder's write position
  int rd_ = 0;       // consumer's read position
  int pending_ = 0;  // decoded bytes not yet delivered
};

}  // namespace vt
