#include "vorna/vornaAdler32.h"

#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vorna {
namespace {

constexpr uint32_t kBase = 65521;
// The most bytes after which the 32-bit sums must be reduced (RFC 1950's
// NMAX: 255 n (n + 1) / 2 + (n + 1) (kBase - 1) <= 2^32 - 1).
constexpr size_t kNMax = 5552;

#if defined(__x86_64__)
__attribute__((target("avx2"))) uint32_t HorizontalSum(__m256i v) {
  __m128i x = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0x4E));
  x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0xB1));
  return uint32_t(_mm_cvtsi128_si32(x));
}

// 32 bytes per step: s1 gains their sum, s2 gains 32 times s1 before the step
// plus the bytes weighted 32 down to 1.
__attribute__((target("avx2"))) uint32_t Adler32Avx2(uint32_t adler, const uint8_t* p, size_t len) {
  uint32_t s1 = adler & 0xFFFF, s2 = adler >> 16;
  const __m256i weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19,
                                           18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3,
                                           2, 1);
  const __m256i ones = _mm256_set1_epi16(1);
  const __m256i zero = _mm256_setzero_si256();
  while (len >= 32) {
    size_t n = (len < kNMax ? len : kNMax) & ~size_t(31);
    len -= n;
    __m256i vs1 = _mm256_setr_epi32(int(s1), 0, 0, 0, 0, 0, 0, 0);
    __m256i vs2 = _mm256_setr_epi32(int(s2), 0, 0, 0, 0, 0, 0, 0);
    __m256i before = zero;  // the sum of s1 before each step
    for (; n != 0; n -= 32, p += 32) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      before = _mm256_add_epi32(before, vs1);
      vs1 = _mm256_add_epi32(vs1, _mm256_sad_epu8(v, zero));
      vs2 = _mm256_add_epi32(vs2, _mm256_madd_epi16(_mm256_maddubs_epi16(v, weights), ones));
    }
    vs2 = _mm256_add_epi32(vs2, _mm256_slli_epi32(before, 5));
    s1 = HorizontalSum(vs1) % kBase;
    s2 = HorizontalSum(vs2) % kBase;
  }
  for (; len != 0; --len) {
    s1 += *p++;
    s2 += s1;
  }
  return (s2 % kBase) << 16 | (s1 % kBase);
}
#endif

}  // namespace

uint32_t Adler32(uint32_t adler, const uint8_t* data, size_t len) {
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return Adler32Avx2(adler, data, len);
#endif
  return uint32_t(adler32_z(adler, data, len));
}

}  // namespace vorna
