#pragma once
// The LZHUF packer: bytes written to it come out as an LZHUF stream (no
// header, no length, no end marker), handed to the owner in 2048-byte blocks.
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/kLZhuf.h"

namespace vt {

class TLZpacker {
 public:
  using TWriteEvent = std::function<void(const void* buffer, int32_t count)>;

  // maxMatch is the longest match (9 for our own files; 60 gives LHarc's
  // "-lh1-" stream, which the tests compare against lhasa).
  explicit TLZpacker(TWriteEvent onWrite, int maxMatch = lzhuf::kProductMatch);
  // A packer freed before Finish() hands nothing more to its owner: a fault
  // that unwinds a half-built stream adds no end to it.
  ~TLZpacker() = default;
  TLZpacker(const TLZpacker&) = delete;
  TLZpacker& operator=(const TLZpacker&) = delete;

  void Write(const void* buffer, int64_t count);
  // Codes what is left and hands over the last (partial) block. Idempotent.
  void Finish();
  int64_t TotalIn() const { return totalIn_; }

 private:
  static constexpr int N = lzhuf::kRingSize;
  static constexpr size_t kOutBlock = 2048;

  void Start();
  void CodeAvailable(bool final);
  void FirstStep();
  void Step();
  unsigned Hash(int r) const;
  void Insert(int r, int64_t abs);
  void FindAndInsert(int r, int64_t abs);
  void EncodeSymbol(int c);
  void EncodePosition(unsigned pos);
  void PutBits(int count, uint32_t bits);
  void PutByte(uint8_t b);

  TWriteEvent onWrite_;
  const int f_;  // longest match
  lzhuf::THuffModel model_;

  std::vector<uint8_t> in_;  // collected input not yet in the ring
  size_t inPos_ = 0;
  int64_t totalIn_ = 0;
  bool started_ = false;  // the first step has run
  bool finished_ = false;

  std::array<uint8_t, N + lzhuf::kMaxMatchLimit - 1> ring_{};
  int s_ = 0, r_ = 0, len_ = 0;
  int64_t abs_ = 0;  // position of r_ counted from the first byte of the stream
  int matchPos_ = 0, matchLen_ = 0;
  // Match finder: chains of earlier positions with the same first three
  // bytes, newest first (absolute positions; prev_ is indexed by ring position).
  // A chain is followed only through positions inside the window, each of
  // which wrote its prev_ entry when it was inserted, so prev_ is never
  // cleared: a packer of a few hundred bytes (the settings) touches one page
  // of it, not 32 KB.
  static constexpr int kHashBits = 13;
  std::array<int64_t, size_t(1) << kHashBits> head_;  // filled by Start()
  std::array<int64_t, N> prev_;

  uint64_t bitBuf_ = 0;  // pending bits, right-aligned
  int bitCount_ = 0;
  std::array<uint8_t, kOutBlock> out_;  // written before it is handed on
  size_t outCount_ = 0;
};

}  // namespace vt
