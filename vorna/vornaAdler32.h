#pragma once
// Adler-32 (RFC 1950, 8.2), the check value that ends every zlib stream.
#include <cstddef>
#include <cstdint>

namespace vorna {

// Continues `adler` (1 for a new stream) over len bytes. Uses AVX2 when the
// processor has it: zlib's own routine is a fifth of the time of inflating.
uint32_t Adler32(uint32_t adler, const uint8_t* data, size_t len);

}  // namespace vorna
