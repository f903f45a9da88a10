// The help of the real program, under Xvfb, reached with the keys a user
// presses: the Help button of the box a user without a drive meets first, F1
// on a page of the Preferences and F1 in the explorer window, each open the
// help window on its topic (the window's title names the topic).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "tests/build/xvfbRig.h"
#include "tests/support/isoImage.h"
#include "tests/support/testEnv.h"

namespace {

namespace fs = std::filesystem;
namespace t = vt::test;

class HelpWindow : public testing::Test {
 protected:
  void SetUp() override {
    if (!t::TXvfbRig::Available()) GTEST_SKIP() << "Xvfb or xdotool missing";
    x = std::make_unique<t::TXvfbRig>(dir.path());
    ASSERT_FALSE(x->Display().empty()) << "Xvfb did not start";
  }
  const std::string program = (t::BuildDir() / "vantorel").string();
  t::TempDir dir;
  std::unique_ptr<t::TXvfbRig> x;
};

TEST_F(HelpWindow, HelpInTheNoDriveBoxShowsTheNoDriveTopicAndLeavesTheBoxOpen) {
  if (fs::exists("/dev/sr0")) GTEST_SKIP() << "this machine has an optical drive";
  ASSERT_TRUE(x->StartProgram(program, ""));
  const std::string box = x->WaitForWindow("^Error$");
  ASSERT_FALSE(box.empty()) << "the no-drive box did not show: " << x->ProgramErr();
  EXPECT_TRUE(x->Press(box, {"alt+h"}));
  EXPECT_FALSE(x->WaitForWindow("^No CD or DVD drive was found - Vantorel Help$").empty());
  EXPECT_FALSE(x->WaitForWindow("^Error$").empty()) << "the box went away with its Help";
}

// A disc of one file, made in the test's folder.
std::string OneFileDisc(const fs::path& dir) {
  fs::create_directories(dir / "tree");
  t::WriteTextFile(dir / "tree" / "a.txt", "a");
  return t::IsoImage(dir / "tree", dir / "a.iso").Joliet().Label("HELP").Make();
}

TEST_F(HelpWindow, F1OnAPreferencePageShowsThatPagesTopic) {
  VT_REQUIRE_TOOL("genisoimage");
  ASSERT_TRUE(x->StartProgram(program, OneFileDisc(dir.path())));
  const std::string explorer = x->WaitForWindow("^Vantorel$");
  ASSERT_FALSE(explorer.empty()) << x->ProgramErr();
  EXPECT_TRUE(x->Press(explorer, {"ctrl+p"}));
  const std::string preferences = x->WaitForWindow("^Preferences$");
  ASSERT_FALSE(preferences.empty());
  // The second page, UDF Reader, and F1 on it.
  EXPECT_TRUE(x->Press(preferences, {"ctrl+Tab", "F1"}));
  EXPECT_FALSE(x->WaitForWindow("^Preferences: UDF Reader - Vantorel Help$").empty());
}

// F1 in the explorer window shows the topic of the list it shows: the
// volumes, then the files of the disc opened with Return.
TEST_F(HelpWindow, F1InTheExplorerShowsTheTopicOfTheListShown) {
  VT_REQUIRE_TOOL("genisoimage");
  ASSERT_TRUE(x->StartProgram(program, OneFileDisc(dir.path())));
  const std::string explorer = x->WaitForWindow("^Vantorel$");
  ASSERT_FALSE(explorer.empty()) << x->ProgramErr();
  EXPECT_TRUE(x->Press(explorer, {"F1"}));
  const std::string help = x->WaitForWindow("^Volumes \\(the root view\\) - Vantorel Help$");
  ASSERT_FALSE(help.empty());
  EXPECT_TRUE(x->Press(help, {"Escape"}));
  EXPECT_TRUE(x->Press(explorer, {"Home", "Return"}));
  const std::string folder = x->WaitForWindow("^D:");
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(x->Press(folder, {"F1"}));
  EXPECT_FALSE(x->WaitForWindow("^Files and folders of a disc - Vantorel Help$").empty());
}

}  // namespace
