// "vantorel --list-drives" lists the drives it finds: emulated drives with vendor and
// product from INQUIRY and the analysed disc, or says that there is none.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/testEnv.h"

namespace {

TEST(Program, ListsEmulatedDrivesOrSaysThereIsNone) {
  VT_REQUIRE_TOOL("genisoimage");
  vt::test::TempDir dir;
  std::filesystem::create_directories(dir / "tree");
  vt::test::WriteTextFile(dir / "tree" / "a.txt", "a");
  ASSERT_EQ(vt::test::Run({"genisoimage", "-quiet", "-V", "LISTED", "-o", (dir / "a.iso").string(), (dir / "tree").string()}).exitCode, 0);
  const std::string program = (vt::test::BuildDir() / "vantorel").string();

  setenv("VANTOREL_EMULATED_DRIVES", ((dir / "a.iso").string() + ";").c_str(), 1);
  const auto listed = vt::test::Run({program, "--list-drives"});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_NE(listed.out.find((dir / "a.iso").string() + "  VANTOREL  EMULATED DRIVE"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("(empty)  VANTOREL  EMULATED DRIVE"), std::string::npos) << listed.out;
  // The disc is analysed: one data track from sector 0, and the empty drive holds nothing.
  EXPECT_NE(listed.out.find("data, 1 session(s), 1 track(s)\n    track 1  Data   start 0  length "), std::string::npos)
      << listed.out;
  EXPECT_NE(listed.out.find("no disc, 0 session(s), 0 track(s)"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("    volume 1  ISO_READER  start 0  \"LISTED\"\n"), std::string::npos) << listed.out;

  unsetenv("VANTOREL_EMULATED_DRIVES");
  if (std::filesystem::exists("/dev/sr0")) GTEST_SKIP() << "this machine has an optical drive";
  const auto none = vt::test::Run({program, "--list-drives"});
  EXPECT_NE(none.out.find("No CD or DVD drive was found."), std::string::npos) << none.out;
}

}  // namespace
