// discprobe's options as the window's controls take them, each shown by what
// it changes in the output: the media test's parts in its lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/build/discprobeRig.h"
#include "tests/support/testEnv.h"

namespace {

namespace fs = std::filesystem;
namespace t = vt::test;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The media test's two parts, each switched off on its own, leave out their
// lines; both switched off, the test is refused with the window's words
// before the disc is read, and the run fails.
TEST(DiscProbeOptions, TheMediaTestRunsTheIncludedPartsOrRefuses) {
  VT_REQUIRE_TOOL("genisoimage");
  t::TempDir dir;
  fs::create_directories(dir / "tree" / "sub");
  t::WriteTextFile(dir / "tree" / "sub" / "a.txt", "a");
  const std::string iso = (dir / "t.iso").string();
  ASSERT_EQ(t::Run({"genisoimage", "-quiet", "-J", "-o", iso, (dir / "tree").string()}).exitCode, 0);
  const std::string fsOff = "TestPageFileSystemTestIncludedCfgCheckBox=0";
  const std::string surfaceOff = "TestPageSurfaceTestIncludedCfgCheckBox=0";
  auto r = t::Run({t::DiscProbe(), "--option", fsOff, iso, "test"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "surface\t1\t")) << r.out;
  EXPECT_FALSE(Has(r.out, "filesystem")) << r.out;
  r = t::Run({t::DiscProbe(), "--option", surfaceOff, iso, "test"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "filesystem\t1\t0\n");
  for (const std::string& disc : {iso, (dir / "missing.iso").string()}) {
    r = t::Run({t::DiscProbe(), "--option", fsOff, "--option", surfaceOff, disc, "test"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "discprobe: The program can not run CD Media Test. Please check the settings on the CD Media Page in the "
              "Preferences dialog and try again\n");
  }
}

}  // namespace
