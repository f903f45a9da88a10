#include "foundation/kLZpack.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vt {

using namespace lzhuf;

TLZpacker::TLZpacker(TWriteEvent onWrite, int maxMatch)
    : onWrite_(std::move(onWrite)),
      f_(std::clamp(maxMatch, kThreshold + 1, kMaxMatchLimit)),
      model_(f_) {
  Start();
}

void TLZpacker::Start() {
  model_.Reset();
  in_.clear();
  inPos_ = 0;
  totalIn_ = 0;
  started_ = false;
  finished_ = false;
  s_ = 0;
  r_ = N - f_;
  len_ = 0;
  matchPos_ = matchLen_ = 0;
  abs_ = r_;
  std::fill(ring_.begin(), ring_.begin() + r_, uint8_t(' '));
  head_.fill(INT64_MIN / 2);
  bitBuf_ = 0;
  bitCount_ = 0;
  outCount_ = 0;
}

void TLZpacker::Write(const void* buffer, int64_t count) {
  if (count <= 0 || !buffer) return;
  finished_ = false;
  const auto* p = static_cast<const uint8_t*>(buffer);
  // Collect in bounded pieces, so a huge write does not double its memory.
  constexpr int64_t kPiece = 65536;
  while (count > 0) {
    const int64_t n = std::min(count, kPiece);
    in_.erase(in_.begin(), in_.begin() + int64_t(inPos_));
    inPos_ = 0;
    in_.insert(in_.end(), p, p + n);
    totalIn_ += n;
    p += n;
    count -= n;
    CodeAvailable(false);
  }
}

void TLZpacker::Finish() {
  if (finished_) return;
  finished_ = true;
  if (totalIn_ == 0) return;  // an empty input gives an empty stream
  CodeAvailable(true);
  if (bitCount_ > 0) PutBits(8 - bitCount_, 0);  // complete the last byte with zeros
  if (outCount_ > 0 && onWrite_) onWrite_(out_.data(), int32_t(outCount_));
  outCount_ = 0;
  in_.clear();
  inPos_ = 0;
}

// Codes while the ring can be kept full ahead (a whole longest match of new
// bytes is waiting), or, when final, until the last byte has been coded.
void TLZpacker::CodeAvailable(bool final) {
  const auto waiting = [this] { return in_.size() - inPos_; };
  if (!started_) {
    if (!final && waiting() < size_t(f_)) return;
    FirstStep();
  }
  if (final) {
    while (len_ > 0) Step();
  } else {
    while (waiting() >= size_t(f_)) Step();
  }
}

void TLZpacker::FirstStep() {
  started_ = true;
  len_ = 0;
  while (len_ < f_ && inPos_ < in_.size()) ring_[size_t(r_ + len_++)] = in_[inPos_++];
  // The blanks just before the first byte are match sources from the start.
  for (int i = f_; i >= 1; --i) Insert(r_ - i, abs_ - i);
  FindAndInsert(r_, abs_);
}

void TLZpacker::Step() {
  if (matchLen_ > len_) matchLen_ = len_;
  if (matchLen_ <= kThreshold) {
    matchLen_ = 1;
    EncodeSymbol(ring_[size_t(r_)]);
  } else {
    EncodeSymbol(255 - kThreshold + matchLen_);
    EncodePosition(unsigned(matchPos_));
  }
  const int last = matchLen_;
  for (int i = 0; i < last; ++i) {
    if (inPos_ < in_.size()) {
      const uint8_t c = in_[inPos_++];
      ring_[size_t(s_)] = c;
      if (s_ < f_ - 1) ring_[size_t(s_ + N)] = c;  // mirror for comparisons past the end
    } else {
      --len_;
    }
    s_ = (s_ + 1) & (N - 1);
    r_ = (r_ + 1) & (N - 1);
    ++abs_;
    if (len_ == 0) break;
    // Only the last position's match is used; the others are only recorded.
    if (i + 1 == last)
      FindAndInsert(r_, abs_);
    else
      Insert(r_, abs_);
  }
}

namespace {
uint64_t LoadBE64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

// The number of leading bytes (from byte 1 on; byte 0 is the tree's) that key
// and node share, up to f, eight at a time; cmp gets the sign of the first
// difference, 0 when there is none.
inline int CompareFrom1(const uint8_t* key, const uint8_t* node, int f, int& cmp) {
  int i = 1;
  cmp = 0;
  while (i + 8 <= f) {
    const uint64_t a = LoadBE64(key + i), b = LoadBE64(node + i);
    if (a != b) {
      i += __builtin_clzll(a ^ b) / 8;
      cmp = int(key[i]) - int(node[i]);
      return i;
    }
    i += 8;
  }
  for (; i < f; ++i)
    if ((cmp = int(key[i]) - int(node[i])) != 0) break;
  return i;
}

// How many earlier positions a search looks at. With matches of at most 9
// bytes a longer search finds almost nothing more; it only costs time on
// repetitive data.
constexpr int kMaxChain = 48;
}  // namespace

unsigned TLZpacker::Hash(int r) const {
  const uint32_t v = uint32_t(ring_[size_t(r)]) | uint32_t(ring_[size_t(r + 1)]) << 8 |
                     uint32_t(ring_[size_t(r + 2)]) << 16;
  return (v * 2654435761u) >> (32 - kHashBits);
}

void TLZpacker::Insert(int r, int64_t abs) {
  const unsigned h = Hash(r);
  prev_[size_t(r)] = head_[h];
  head_[h] = abs;
}

// Finds the longest match for position r among the earlier positions of its
// chain, nearest first (so among equally long matches the nearest wins), then
// records r. Only sources whose bytes are still in the ring count: at most
// N - F - 1 back, since the F bytes ahead already overwrote the oldest ones.
void TLZpacker::FindAndInsert(int r, int64_t abs) {
  const unsigned h = Hash(r);
  const uint8_t* key = &ring_[size_t(r)];
  matchLen_ = 0;
  int steps = kMaxChain;
  for (int64_t c = head_[h]; steps-- > 0 && abs - c <= N - f_ - 1; c = prev_[size_t(c & (N - 1))]) {
    const int p = int(c & (N - 1));
    const uint8_t* node = &ring_[size_t(p)];
    if (node[0] != key[0]) continue;
    int cmp = 0;
    const int i = CompareFrom1(key, node, f_, cmp);
    if (i > kThreshold && i > matchLen_) {
      matchLen_ = i;
      matchPos_ = int(abs - c) - 1;
      if (i >= f_) break;
    }
  }
  prev_[size_t(r)] = head_[h];
  head_[h] = abs;
}

void TLZpacker::EncodeSymbol(int c) {
  uint64_t code = 0;
  int len = model_.Code(c, code);
  while (len > 32) {
    len -= 32;
    PutBits(32, uint32_t(code >> len));
  }
  PutBits(len, uint32_t(code & ((uint64_t(1) << len) - 1)));
  model_.Update(c);
}

void TLZpacker::EncodePosition(unsigned pos) {
  const auto& t = PositionCodes();
  const unsigned upper = pos >> 6;
  PutBits(t.len[upper], uint32_t(t.code[upper] >> (8 - t.len[upper])));
  PutBits(6, pos & 0x3F);
}

void TLZpacker::PutBits(int count, uint32_t bits) {
  bitBuf_ = (bitBuf_ << count) | bits;
  bitCount_ += count;
  while (bitCount_ >= 8) {
    bitCount_ -= 8;
    PutByte(uint8_t(bitBuf_ >> bitCount_));
  }
  bitBuf_ &= (uint64_t(1) << bitCount_) - 1;
}

void TLZpacker::PutByte(uint8_t b) {
  if (outCount_ == kOutBlock) {
    onWrite_(out_.data(), int32_t(outCount_));
    outCount_ = 0;
  }
  out_[outCount_++] = b;
}

}  // namespace vt
