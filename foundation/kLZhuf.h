#pragma once
// The parts of LZHUF (LZSS with adaptive Huffman coding, as published by
// Okumura and Yoshizaki) that the packer and the unpacker share: the
// parameters, the position code tables and the adaptive symbol model.
#include <array>
#include <cstdint>

namespace vt::lzhuf {

constexpr int kRingSize = 4096;      // N
constexpr int kThreshold = 2;        // matches of 3 bytes and more are coded
constexpr int kMaxFreq = 0x8000;     // the tree is rebuilt when the root reaches it
constexpr int kProductMatch = 9;     // the longest match of our stored files
constexpr int kMaxMatchLimit = 60;   // the longest match of LHarc's "-lh1-"

// The upper 6 bits of a match position (ECMA has no say here; these are the
// fixed tables of the published LZHUF): code lengths 3 to 8 bits, assigned
// canonically from the shortest code up.
struct TPositionCodes {
  std::array<uint8_t, 64> len{};   // bits of the code of upper value i
  std::array<uint8_t, 64> code{};  // the code, left-aligned in 8 bits
  std::array<uint8_t, 256> dcode{};  // decoding: upper value of a leading byte
  std::array<uint8_t, 256> dlen{};   // decoding: code length of a leading byte
};
const TPositionCodes& PositionCodes();

// The adaptive Huffman model over the symbols 0..255 (literals) and
// 256..(253 + longest match) (match lengths 3 and up).
class THuffModel {
 public:
  explicit THuffModel(int maxMatch);
  void Reset();
  void Update(int symbol);
  // The current code of a symbol: its path from the root, the root's branch
  // in the highest of `length` bits. An adaptive tree can grow deeper than 16
  // levels (a code of 16 bits would lose its top), so the code has 64 bits.
  int Code(int symbol, uint64_t& code) const;

  int symbols() const { return nChar_; }
  int tableSize() const { return t_; }
  int root() const { return t_ - 1; }

  // freq has one more entry than the table: a sentinel above every frequency.
  std::array<uint16_t, 2 * (256 + kMaxMatchLimit - kThreshold)> freq{};
  std::array<int16_t, 2 * (256 + kMaxMatchLimit - kThreshold) - 1 + 256 + kMaxMatchLimit> prnt{};
  std::array<int16_t, 2 * (256 + kMaxMatchLimit - kThreshold) - 1> son{};

 private:
  void Rebuild();
  int nChar_;
  int t_;
};

}  // namespace vt::lzhuf
