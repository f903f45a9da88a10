#include "vorna/vornaInflate.h"

#include <new>

#include "vorna/vornaAdler32.h"
#include "vorna/vornaFormat.h"

namespace vorna {

TBlockInflater::~TBlockInflater() {
  if (ready_) inflateEnd(&z_);
}

void TBlockInflater::Ensure() {
  if (ready_) return;
  z_ = z_stream{};
  // zlib checks the header; the Adler-32 is checked in Inflate.
  if (inflateInit(&z_) != Z_OK || inflateValidate(&z_, 0) != Z_OK) throw std::bad_alloc();
  ready_ = true;
}

// zlib checks the header; the Adler-32 of the trailer is compared here, with
// a routine several times faster than zlib's own. A stream that would give
// more than a block's bytes fails, so a crafted stream cannot make the
// decoder produce more than kMaxBlockSize bytes per block.
bool TBlockInflater::Inflate(const uint8_t* src, size_t srcLen, uint8_t* dst, size_t& produced) {
  produced = 0;
  if (inflateReset(&z_) != Z_OK) return false;
  z_.next_in = const_cast<Bytef*>(src);
  z_.avail_in = uInt(srcLen);
  z_.next_out = dst;
  z_.avail_out = uInt(kMaxBlockSize);
  // Z_FINISH with room for the whole block lets zlib inflate straight into the
  // buffer without keeping a window; anything short of the stream's end
  // (no room left, input exhausted, bad data, a preset dictionary) is a failure.
  const int rc = inflate(&z_, Z_FINISH);
  produced = kMaxBlockSize - z_.avail_out;
  if (rc != Z_STREAM_END) return false;
  // At the stream's end zlib has consumed the trailer and nothing after it.
  const uint8_t* t = z_.next_in - 4;
  const uint32_t expected = uint32_t(t[0]) << 24 | uint32_t(t[1]) << 16 | uint32_t(t[2]) << 8 | t[3];
  return Adler32(1, dst, produced) == expected;
}

}  // namespace vorna
