#include "foundation/kLZunpk.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vt {

using namespace lzhuf;

TLZunPacker::TLZunPacker(TReadEvent onRead, int maxMatch)
    : onRead_(std::move(onRead)),
      f_(std::clamp(maxMatch, kThreshold + 1, kMaxMatchLimit)),
      model_(f_) {
  Reset();
}

void TLZunPacker::Reset() {
  model_.Reset();
  position_ = 0;
  inPos_ = inCount_ = 0;
  bitBuf_ = 0;
  bitCount_ = 0;
  std::fill(ring_.begin(), ring_.begin() + (N - f_), uint8_t(' '));
  std::fill(ring_.begin() + (N - f_), ring_.end(), uint8_t(0));
  w_ = rd_ = N - f_;
  pending_ = 0;
}

uint8_t TLZunPacker::NextByte() {
  if (inPos_ >= inCount_) {
    inPos_ = 0;
    inCount_ = onRead_ ? onRead_(in_.data(), int32_t(in_.size())) : 0;
    inCount_ = std::clamp(inCount_, 0, int32_t(in_.size()));
    if (inCount_ == 0) return 0;  // past the end: zero bits
  }
  return in_[size_t(inPos_++)];
}

// Tops the bit buffer up to at least 56 bits.
void TLZunPacker::Refill() {
  while (bitCount_ <= 56) {
    bitBuf_ = (bitBuf_ << 8) | NextByte();
    bitCount_ += 8;
  }
}

int TLZunPacker::DecodeSymbol() {
  const int t = model_.tableSize();
  int c = model_.son[size_t(model_.root())];
  // Walk from the root: bit 0 takes the smaller child, bit 1 the bigger.
  while (c < t) c = model_.son[size_t(c + int(GetBit()))];
  c -= t;
  model_.Update(c);
  return c;
}

unsigned TLZunPacker::DecodePosition() {
  const auto& tables = PositionCodes();
  unsigned i = GetByte();
  const unsigned upper = unsigned(tables.dcode[i]) << 6;
  int extra = tables.dlen[i] - 2;
  while (extra-- > 0) i = (i << 1) + GetBit();
  return upper | (i & 0x3F);
}

// Decodes at least 4084 bytes (4033 for the longest match of 60; a match may
// add a longest match more) behind the write position; called only when
// everything was delivered, so nothing undelivered is overwritten.
void TLZunPacker::DecodeBatch() {
  const int target = N - 3 - f_;
  while (pending_ < target) {
    const int c = DecodeSymbol();
    if (c < 256) {
      ring_[size_t(w_)] = uint8_t(c);
      w_ = (w_ + 1) & (N - 1);
      ++pending_;
    } else {
      int from = (w_ - int(DecodePosition()) - 1) & (N - 1);
      const int len = c - 255 + kThreshold;
      for (int k = 0; k < len; ++k) {
        ring_[size_t(w_)] = ring_[size_t(from)];
        w_ = (w_ + 1) & (N - 1);
        from = (from + 1) & (N - 1);
      }
      pending_ += len;
    }
  }
}

void TLZunPacker::Read(void* buffer, int64_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    if (pending_ == 0) DecodeBatch();
    const int64_t run = std::min<int64_t>({count, pending_, N - rd_});
    if (out) {
      std::memcpy(out, &ring_[size_t(rd_)], size_t(run));
      out += run;
    }
    rd_ = (rd_ + int(run)) & (N - 1);
    pending_ -= int(run);
    position_ += run;
    count -= run;
  }
}

void TLZunPacker::ReadLine(std::string& text) {
  text.clear();
  constexpr size_t kMaxLine = 264;
  while (text.size() < kMaxLine) {
    uint8_t b = 0;
    Read(&b, 1);
    if (b < 0x20) return;
    text += char(b);
  }
}

void TLZunPacker::Skip(int64_t count) {
  // Discarding needs no copy: Read without a buffer only advances.
  while (count > 0) {
    const int64_t n = std::min<int64_t>(count, 1024);
    Read(nullptr, n);
    count -= n;
  }
}

void TLZunPacker::Seek(int64_t position) {
  if (position == position_ || position < 0) return;
  if (position > position_) {
    Skip(position - position_);
    return;
  }
  if (!OnRestart) return;
  Reset();
  OnRestart();
  Skip(position);
}

}  // namespace vt
