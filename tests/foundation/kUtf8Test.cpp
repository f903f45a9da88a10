#include "foundation/kUtf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vt {
namespace {

// Names that mix what the comparisons treat apart: ASCII, letters that have
// an upper case beyond ASCII, characters without case, stray bytes, and
// names that share a long ASCII start before they differ.
const std::vector<std::string>& Names() {
  static const std::vector<std::string> names = {
      "",         "a",          "A",          "readme.txt", "README.TXT", "ReadMe.txt", "readme.tx",
      "Zeta",     "alpha",      "_under",     "~tilde",     "[x]",        "{y}",        "\xC3\xA9t\xC3\xA9",
      "\xC3\x89T\xC3\x89",      "file number 000001.txt",   "file number 00000\xC3\xA9.txt",
      "FILE NUMBER 000001.TXT", "\xCE\xB1\xCE\xB2",        "\xCE\x91\xCE\x92",          "\xE6\x97\xA5\xE6\x9C\xAC",
      "a\xFF",    "A\xFF",      "\xFF",       "a\xC3",      "stra\xC3\x9F" "e"};
  return names;
}

// The definition: both names upper-cased, then compared character by character.
int ReferenceCompare(const std::string& a, const std::string& b) {
  const std::u32string x = DecodeUtf8(UpperCaseName(a), SIZE_MAX), y = DecodeUtf8(UpperCaseName(b), SIZE_MAX);
  return x < y ? -1 : x > y ? 1 : 0;
}

TEST(CompareNamesNoCase, AgreesWithUpperCasedCharacterOrder) {
  for (const std::string& a : Names())
    for (const std::string& b : Names()) {
      const int got = CompareNamesNoCase(a, b);
      EXPECT_EQ((got > 0) - (got < 0), ReferenceCompare(a, b)) << a << " | " << b;
    }
}

TEST(IsUpperCaseNameOf, AgreesWithUpperCaseName) {
  for (const std::string& name : Names())
    for (const std::string& upper : Names())
      EXPECT_EQ(IsUpperCaseNameOf(upper, name), UpperCaseName(name) == upper) << name << " | " << upper;
  EXPECT_TRUE(IsUpperCaseNameOf("\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"));
  EXPECT_FALSE(IsUpperCaseNameOf("README.TX", "readme.txt"));
  EXPECT_FALSE(IsUpperCaseNameOf("README.TXTX", "readme.txt"));
}

}  // namespace
}  // namespace vt
