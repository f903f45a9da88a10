#include "foundation/kLZhuf.h"

#include <algorithm>
#include <cstring>

namespace vt::lzhuf {

const TPositionCodes& PositionCodes() {
  static const TPositionCodes tables = [] {
    TPositionCodes t;
    // How many upper values get a code of each length 3..8.
    constexpr int kCount[6] = {1, 3, 8, 12, 24, 16};
    int value = 0;
    unsigned next = 0;  // canonical code, as an 8-bit left-aligned pattern
    for (int l = 3; l <= 8; ++l) {
      for (int k = 0; k < kCount[l - 3]; ++k, ++value) {
        t.len[size_t(value)] = uint8_t(l);
        t.code[size_t(value)] = uint8_t(next);
        const unsigned span = 1u << (8 - l);
        for (unsigned b = 0; b < span; ++b) {
          t.dcode[next + b] = uint8_t(value);
          t.dlen[next + b] = uint8_t(l);
        }
        next += span;
      }
    }
    return t;
  }();
  return tables;
}

THuffModel::THuffModel(int maxMatch)
    : nChar_(256 - kThreshold + std::clamp(maxMatch, kThreshold + 1, kMaxMatchLimit)),
      t_(2 * nChar_ - 1) {
  Reset();
}

void THuffModel::Reset() {
  for (int i = 0; i < nChar_; ++i) {
    freq[size_t(i)] = 1;
    son[size_t(i)] = int16_t(i + t_);
    prnt[size_t(i + t_)] = int16_t(i);
  }
  for (int i = 0, j = nChar_; j < t_; i += 2, ++j) {
    freq[size_t(j)] = uint16_t(freq[size_t(i)] + freq[size_t(i + 1)]);
    son[size_t(j)] = int16_t(i);
    prnt[size_t(i)] = prnt[size_t(i + 1)] = int16_t(j);
  }
  freq[size_t(t_)] = 0xFFFF;
  prnt[size_t(t_ - 1)] = 0;
}

// Halves the leaf frequencies (rounding up) and builds the tree anew, exactly
// as the published reconst(): stored streams depend on the resulting shape.
void THuffModel::Rebuild() {
  int j = 0;
  for (int i = 0; i < t_; ++i) {
    if (son[size_t(i)] >= t_) {
      freq[size_t(j)] = uint16_t((freq[size_t(i)] + 1) / 2);
      son[size_t(j)] = son[size_t(i)];
      ++j;
    }
  }
  for (int i = 0, n = nChar_; n < t_; i += 2, ++n) {
    const unsigned f = unsigned(freq[size_t(i)]) + freq[size_t(i + 1)];
    int k = n - 1;
    while (f < freq[size_t(k)]) --k;
    ++k;
    const size_t moved = size_t(n - k);
    std::memmove(&freq[size_t(k + 1)], &freq[size_t(k)], moved * sizeof(freq[0]));
    freq[size_t(k)] = uint16_t(f);
    std::memmove(&son[size_t(k + 1)], &son[size_t(k)], moved * sizeof(son[0]));
    son[size_t(k)] = int16_t(i);
  }
  for (int i = 0; i < t_; ++i) {
    const int k = son[size_t(i)];
    if (k >= t_) {
      prnt[size_t(k)] = int16_t(i);
    } else {
      prnt[size_t(k)] = prnt[size_t(k + 1)] = int16_t(i);
    }
  }
}

int THuffModel::Code(int symbol, uint64_t& code) const {
  code = 0;
  int len = 0;
  int k = prnt[size_t(symbol + t_)];
  do {
    if (len < 64) code |= uint64_t(k & 1) << len;
    ++len;
  } while ((k = prnt[size_t(k)]) != root());
  return len;
}

void THuffModel::Update(int symbol) {
  if (freq[size_t(root())] == kMaxFreq) Rebuild();
  int c = prnt[size_t(symbol + t_)];
  do {
    const unsigned k = ++freq[size_t(c)];
    // Keep the frequencies in order: swap with the last node of lower frequency.
    // They never fall with the index (the sentinel tops them), so that node is
    // found by a binary search; a fresh model has hundreds of equal ones.
    int l = c + 1;
    if (k > freq[size_t(l)]) {
      l = int(std::lower_bound(freq.begin() + l + 1, freq.begin() + t_ + 1, uint16_t(k)) - freq.begin()) - 1;
      freq[size_t(c)] = freq[size_t(l)];
      freq[size_t(l)] = uint16_t(k);
      const int i = son[size_t(c)];
      prnt[size_t(i)] = int16_t(l);
      if (i < t_) prnt[size_t(i + 1)] = int16_t(l);
      const int j2 = son[size_t(l)];
      son[size_t(l)] = int16_t(i);
      prnt[size_t(j2)] = int16_t(c);
      if (j2 < t_) prnt[size_t(j2 + 1)] = int16_t(c);
      son[size_t(c)] = int16_t(j2);
      c = l;
    }
    c = prnt[size_t(c)];
  } while (c != 0);
}

}  // namespace vt::lzhuf
