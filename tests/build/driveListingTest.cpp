// "vantorel --list-drives" lists the drives it finds: emulated drives with vendor and
// product from INQUIRY and the analysed disc, or says that there is none.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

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

// Images named after --list-drives go into emulated drives as
// VANTOREL_EMULATED_DRIVES puts them, after its own, each under the name it
// was given, taken from the folder the program was started in.
TEST(Program, ListsTheImagesNamedOnItsCommandLine) {
  VT_REQUIRE_TOOL("genisoimage");
  vt::test::TempDir dir;
  std::filesystem::create_directories(dir / "tree");
  vt::test::WriteTextFile(dir / "tree" / "a.txt", "a");
  ASSERT_EQ(vt::test::Run({"genisoimage", "-quiet", "-V", "NAMED", "-o", (dir / "a.iso").string(),
                           (dir / "tree").string()}).exitCode, 0);
  std::vector<uint8_t> audio(20 * 2352);
  for (size_t i = 0; i < audio.size(); ++i) audio[i] = uint8_t(i * 7);
  vt::test::WriteFileBytes(dir / "b.bin", audio);
  vt::test::WriteTextFile(dir / "b.cue", "FILE \"b.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
  const std::string program = (vt::test::BuildDir() / "vantorel").string();

  setenv("VANTOREL_EMULATED_DRIVES", ";", 1);
  const auto listed = vt::test::Run({program, "--list-drives", "a.iso", "b.cue"}, {}, dir.path());
  unsetenv("VANTOREL_EMULATED_DRIVES");
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  const std::string iso = (dir / "a.iso").string(), cue = (dir / "b.cue").string();
  const size_t first = listed.out.find(iso + "  VANTOREL  EMULATED DRIVE\n"),
               second = listed.out.find(cue + "  VANTOREL  EMULATED DRIVE\n");
  ASSERT_NE(first, std::string::npos) << listed.out;
  ASSERT_NE(second, std::string::npos) << listed.out;
  // The two empty drives of the variable come first; the images follow in order.
  EXPECT_NE(listed.out.find("(empty)  VANTOREL  EMULATED DRIVE"), std::string::npos) << listed.out;
  EXPECT_LT(listed.out.find("(empty)"), first);
  EXPECT_LT(first, second);
  EXPECT_NE(listed.out.find("    volume 1  ISO_READER  start 0  \"NAMED\"\n", first), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("audio, 1 session(s), 1 track(s)\n    track 1  Audio  start 0  length 20\n", second),
            std::string::npos)
      << listed.out;

  // A name that is no disc leaves its drive empty and says why.
  const auto missing = vt::test::Run({program, "--list-drives", "missing.iso"}, {}, dir.path());
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find((dir / "missing.iso").string()), std::string::npos) << missing.err;
}

}  // namespace
