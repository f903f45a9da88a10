// The decoder's Adler-32 against zlib's: lengths around the vector width and
// the reduction interval, all-0xFF data (the largest sums) and random data,
// from a fresh and from the largest running value.
#include <gtest/gtest.h>
#include <zlib.h>

#include "tests/vorna/vornaContainerBuilder.h"
#include "vorna/vornaAdler32.h"

namespace {

struct AdlerCase {
  size_t length;
  uint32_t start;
  bool ones;  // all 0xFF, else random
};
void PrintTo(const AdlerCase& c, std::ostream* os) {
  *os << c.length << (c.ones ? " x 0xFF" : " random") << " from " << std::hex << c.start;
}

class Adler32Test : public ::testing::TestWithParam<AdlerCase> {};

TEST_P(Adler32Test, MatchesZlib) {
  const AdlerCase& tc = GetParam();
  const auto data = tc.ones ? std::vector<uint8_t>(tc.length, 0xFF)
                            : vt::test::vorna::RandomBytes(tc.length, uint32_t(tc.length));
  // zlib answers 1 for a null buffer, so an empty one gets a real address.
  const uint8_t none = 0;
  const uint8_t* p = data.empty() ? &none : data.data();
  EXPECT_EQ(vorna::Adler32(tc.start, p, data.size()), uint32_t(adler32_z(tc.start, p, data.size())));
}

std::vector<AdlerCase> Cases() {
  std::vector<AdlerCase> v;
  const uint32_t largest = 65520u << 16 | 65520u;
  for (size_t len : {0, 1, 31, 32, 33, 95, 5535, 5536, 5552, 5553, 11104, 65543, 131072}) {
    for (uint32_t start : {1u, largest}) {
      v.push_back({len, start, true});
      v.push_back({len, start, false});
    }
  }
  return v;
}

INSTANTIATE_TEST_SUITE_P(Lengths, Adler32Test, ::testing::ValuesIn(Cases()));

}  // namespace
