// Declared lengths across families: a file made by a Debian tool, then cut
// short and with bytes appended, shifts the reliability as the engine says
// (exact x3/2, longer x3/4, shorter /2, clamped to 0..100).
#include <gtest/gtest.h>

#include "tests/ident/identTestUtil.h"
#include "tests/support/testEnv.h"

namespace {

using namespace identtest;
using vt::test::ReadFileBytes;
using vt::test::TempDir;
using vt::test::WriteFileBytes;

struct VariantCase {
  const char* name;
  std::vector<std::string> make;  // writes "out" in the test's folder from "in.txt"
  std::string description;
  int exact, longer, shorter;
};
void PrintTo(const VariantCase& c, std::ostream* os) { *os << c.name; }

class LengthVariants : public testing::TestWithParam<VariantCase> {};

TEST_P(LengthVariants, ShiftReliability) {
  const auto& c = GetParam();
  VT_REQUIRE_TOOL(c.make[0]);
  TempDir dir;
  vt::test::WriteTextFile(dir / "in.txt", std::string(5000, 'x'));
  const auto r = vt::test::Run(c.make, {}, dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  if (std::filesystem::exists(dir / "out.zip")) std::filesystem::rename(dir / "out.zip", dir / "out");  // zip adds ".zip"
  const auto bytes = ReadFileBytes(dir / "out");

  auto a = Identify(dir / "out");
  EXPECT_EQ(a.description, c.description);
  EXPECT_EQ(a.reliability, c.exact);

  // One or two bytes more, leaving an odd size, so they cannot pass for padding.
  auto longer = bytes;
  longer.resize(bytes.size() + (bytes.size() % 2 == 0 ? 1 : 2), 0x5A);
  WriteFileBytes(dir / "longer", longer);
  a = Identify(dir / "longer");
  EXPECT_EQ(a.description, c.description);
  EXPECT_EQ(a.reliability, c.longer);

  std::vector<uint8_t> shorter(bytes.begin(), bytes.end() - 64);
  WriteFileBytes(dir / "shorter", shorter);
  a = Identify(dir / "shorter");
  EXPECT_EQ(a.description, c.description);
  EXPECT_EQ(a.reliability, c.shorter);
}

INSTANTIATE_TEST_SUITE_P(
    IdentFamilies, LengthVariants,
    testing::Values(
        VariantCase{"Wave", {"sox", "-n", "-r", "8000", "-c", "1", "-t", "wav", "out", "synth", "0.2", "sine", "300"}, "Wave Sound", 100, 75, 50},
        VariantCase{"Bitmap", {"convert", "-size", "33x17", "xc:red", "-type", "truecolor", "bmp3:out"}, "Windows Bitmap Picture", 100, 75, 50},
        VariantCase{"Icon", {"convert", "-size", "32x32", "gradient:red-blue", "ico:out"}, "Windows Icon", 100, 75, 50},
        // The chunk walk ends at IEND: appended bytes are surplus, a cut file has no end.
        VariantCase{"Png", {"convert", "-size", "40x40", "gradient:red-blue", "png:out"}, "Portable Network Graphics", 100, 75, 75},
        // 75 before the length.
        VariantCase{"Cabinet", {"gcab", "-c", "out", "in.txt"}, "Microsoft Cabinet Archive", 100, 56, 37},
        // Cut inside the end record: local headers only (40), and no length.
        VariantCase{"Zip", {"zip", "-q", "-X", "-0", "out", "in.txt"}, "ZIP Compressed Archive", 100, 75, 30}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
