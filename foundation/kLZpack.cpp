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

TLZpacker::~TLZpacker() {
  try {
    Finish();
  } catch (...) {
    // A destructor cannot report; owners that must know call Finish() first.
  }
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
  std::fill(ring_.begin(), ring_.begin() + r_, uint8_t(' '));
  std::fill(rson_.begin() + N + 1, rson_.end(), int16_t(kNil));
  std::fill(dad_.begin(), dad_.begin() + N, int16_t(kNil));
  bitBuf_ = 0;
  bitCount_ = 0;
  outCount_ = 0;
}

void TLZpacker::Restart(TWriteEvent onWrite) {
  Finish();
  onWrite_ = std::move(onWrite);
  Start();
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
  for (int i = 1; i <= f_; ++i) InsertNode(r_ - i);
  InsertNode(r_);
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
    DeleteNode(s_);
    if (inPos_ < in_.size()) {
      const uint8_t c = in_[inPos_++];
      ring_[size_t(s_)] = c;
      if (s_ < f_ - 1) ring_[size_t(s_ + N)] = c;  // mirror for comparisons past the end
      s_ = (s_ + 1) & (N - 1);
      r_ = (r_ + 1) & (N - 1);
      InsertNode(r_);
    } else {
      s_ = (s_ + 1) & (N - 1);
      r_ = (r_ + 1) & (N - 1);
      if (--len_) InsertNode(r_);
    }
  }
}

// Inserts ring position r into the search tree of its first byte and finds the
// longest match among the positions already there. Among equally long
// matches the first node met wins; a full-length match replaces its node.
void TLZpacker::InsertNode(int r) {
  const uint8_t* key = &ring_[size_t(r)];
  int p = N + 1 + key[0];
  int cmp = 1;
  rson_[size_t(r)] = lson_[size_t(r)] = kNil;
  matchLen_ = 0;
  for (;;) {
    if (cmp >= 0) {
      if (rson_[size_t(p)] != kNil) {
        p = rson_[size_t(p)];
      } else {
        rson_[size_t(p)] = int16_t(r);
        dad_[size_t(r)] = int16_t(p);
        return;
      }
    } else {
      if (lson_[size_t(p)] != kNil) {
        p = lson_[size_t(p)];
      } else {
        lson_[size_t(p)] = int16_t(r);
        dad_[size_t(r)] = int16_t(p);
        return;
      }
    }
    const uint8_t* node = &ring_[size_t(p)];
    int i = 1;
    for (; i < f_; ++i)
      if ((cmp = int(key[i]) - int(node[i])) != 0) break;
    if (i > kThreshold && i > matchLen_) {
      matchPos_ = ((r - p) & (N - 1)) - 1;
      matchLen_ = i;
      if (i >= f_) break;
    }
  }
  // Replace node p by r.
  dad_[size_t(r)] = dad_[size_t(p)];
  lson_[size_t(r)] = lson_[size_t(p)];
  rson_[size_t(r)] = rson_[size_t(p)];
  dad_[size_t(lson_[size_t(p)])] = int16_t(r);
  dad_[size_t(rson_[size_t(p)])] = int16_t(r);
  if (rson_[size_t(dad_[size_t(p)])] == p)
    rson_[size_t(dad_[size_t(p)])] = int16_t(r);
  else
    lson_[size_t(dad_[size_t(p)])] = int16_t(r);
  dad_[size_t(p)] = kNil;
}

void TLZpacker::DeleteNode(int p) {
  if (dad_[size_t(p)] == kNil) return;
  int q;
  if (rson_[size_t(p)] == kNil) {
    q = lson_[size_t(p)];
  } else if (lson_[size_t(p)] == kNil) {
    q = rson_[size_t(p)];
  } else {
    q = lson_[size_t(p)];
    if (rson_[size_t(q)] != kNil) {
      do {
        q = rson_[size_t(q)];
      } while (rson_[size_t(q)] != kNil);
      rson_[size_t(dad_[size_t(q)])] = lson_[size_t(q)];
      dad_[size_t(lson_[size_t(q)])] = dad_[size_t(q)];
      lson_[size_t(q)] = lson_[size_t(p)];
      dad_[size_t(lson_[size_t(p)])] = int16_t(q);
    }
    rson_[size_t(q)] = rson_[size_t(p)];
    dad_[size_t(rson_[size_t(p)])] = int16_t(q);
  }
  dad_[size_t(q)] = dad_[size_t(p)];
  if (rson_[size_t(dad_[size_t(p)])] == p)
    rson_[size_t(dad_[size_t(p)])] = int16_t(q);
  else
    lson_[size_t(dad_[size_t(p)])] = int16_t(q);
  dad_[size_t(p)] = kNil;
}

// The code of a symbol is its path from the root to its leaf. An adaptive
// tree can grow deeper than 16 levels, so the path is gathered in 64 bits.
void TLZpacker::EncodeSymbol(int c) {
  uint64_t code = 0;
  int len = 0;
  const int rootNode = model_.root();
  int k = model_.prnt[size_t(c + model_.tableSize())];
  do {
    code |= uint64_t(k & 1) << len;
    ++len;
  } while ((k = model_.prnt[size_t(k)]) != rootNode);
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
