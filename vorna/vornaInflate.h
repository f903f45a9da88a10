#pragma once
// Inflating one block's zlib stream (RFC 1950).
#include <zlib.h>

#include <cstddef>
#include <cstdint>

namespace vorna {

// One zlib inflater, made on first use and reset for every block.
class TBlockInflater {
 public:
  TBlockInflater() = default;
  TBlockInflater(const TBlockInflater&) = delete;
  TBlockInflater& operator=(const TBlockInflater&) = delete;
  ~TBlockInflater();

  // Makes the inflater when it is not made yet (throws std::bad_alloc).
  void Ensure();
  // Inflates `srcLen` bytes into `dst`, which holds kMaxBlockSize bytes;
  // `produced` answers the bytes written. False on a damaged or incomplete
  // stream, a wrong Adler-32, and a stream that would give more than a block.
  bool Inflate(const uint8_t* src, size_t srcLen, uint8_t* dst, size_t& produced);

 private:
  z_stream z_{};
  bool ready_ = false;
};

}  // namespace vorna
