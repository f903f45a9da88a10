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
  // The model starts as Reset leaves it: only the stream's state is set here.
  ResetStream();
}

void TLZunPacker::Reset() {
  model_.Reset();
  ResetStream();
}

void TLZunPacker::ResetStream() {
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

// Decodes at least 4084 bytes (4033 for the longest match of 60; a match may
// add a longest match more) behind the write position; called only when
// everything was delivered, so nothing undelivered is overwritten. The bit
// buffer and positions live in locals here: stores into the byte ring could
// otherwise alias them and force reloads on every bit.
void TLZunPacker::DecodeBatch(int64_t wanted) {
  // Decode what the caller asked for (a match may run a little past it), at
  // most what the ring holds unread. Decoding a whole ring for a short read
  // would spend most of the time on bytes nobody reads: the sections of a
  // short image are a few hundred bytes each.
  const int target = int(std::min<int64_t>(N - 3 - f_, std::max<int64_t>(wanted, 1)));
  const auto& tables = PositionCodes();
  const int t = model_.tableSize();
  const int rootNode = model_.root();
  uint64_t bits = bitBuf_;
  int count = bitCount_;
  int w = w_;
  int pending = pending_;
  uint8_t* ring = ring_.data();
  const auto refill = [&] {
    while (count <= 56) {
      bits = (bits << 8) | NextByte();
      count += 8;
    }
  };
  while (pending < target) {
    // Walk from the root: bit 0 takes the smaller child, bit 1 the bigger.
    int c = model_.son[size_t(rootNode)];
    while (c < t) {
      if (count == 0) refill();
      --count;
      c = model_.son[size_t(c + int((bits >> count) & 1u))];
    }
    c -= t;
    model_.Update(c);
    if (c < 256) {
      ring[w] = uint8_t(c);
      w = (w + 1) & (N - 1);
      ++pending;
      continue;
    }
    // The position: 8 bits through the decoding tables give the upper 6 bits
    // and how many more bits follow; the low 6 bits of the result complete it.
    if (count < 14) refill();
    count -= 8;
    unsigned i = unsigned(bits >> count) & 0xFFu;
    const unsigned upper = unsigned(tables.dcode[i]) << 6;
    const int extra = tables.dlen[i] - 2;
    count -= extra;
    i = (i << extra) | (unsigned(bits >> count) & ((1u << extra) - 1));
    int from = (w - int(upper | (i & 0x3F)) - 1) & (N - 1);
    const int len = c - 255 + kThreshold;
    for (int k = 0; k < len; ++k) {
      ring[w] = ring[from];
      w = (w + 1) & (N - 1);
      from = (from + 1) & (N - 1);
    }
    pending += len;
  }
  bitBuf_ = bits;
  bitCount_ = count;
  w_ = w;
  pending_ = pending;
}

void TLZunPacker::Read(void* buffer, int64_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    if (pending_ == 0) DecodeBatch(count);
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
