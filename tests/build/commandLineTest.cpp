// The command lines of vantorel and discprobe as a user types them: --help
// and --version answer on standard output without a display, options come in
// any order before the disc images, and an unknown option is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/isoImage.h"
#include "tests/support/testEnv.h"
#include "vtVersion.h"

namespace {

namespace fs = std::filesystem;
namespace t = vt::test;

const std::string kShownVersion = std::to_string(VT_VERSION_MAJOR) + "." + std::to_string(VT_VERSION_MINOR);

// Runs a deliverable of the build with no display of any kind.
t::CommandResult RunHeadless(const char* program, const std::vector<std::string>& args,
                             const fs::path& workDir = {}) {
  std::vector<std::string> argv = {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM",
                                   (t::BuildDir() / program).string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return t::Run(argv, {}, workDir);
}

TEST(CommandLine, HelpAndVersionAnswerWithoutADisplay) {
  struct Case {
    const char* program;
    std::vector<std::string> args;
    std::string outStart;                   // what standard output begins with
    std::vector<std::string> outMentions;  // and holds
  };
  const std::vector<std::string> vantorelHelp = {"/DEFAULT", "/ASPI", "--list-drives", "--version",
                                                 "VANTOREL_EMULATED_DRIVES", "VANTOREL_HOME", "DISC IMAGE"};
  const std::vector<Case> cases = {
      {"vantorel", {"--help"}, "usage: vantorel ", vantorelHelp},
      {"vantorel", {"-h"}, "usage: vantorel ", vantorelHelp},
      // Among other words, anywhere before "--": the help, not a window.
      {"vantorel", {"/ASPI", "disc.iso", "--help"}, "usage: vantorel ", vantorelHelp},
      {"vantorel", {"--version"}, "Vantorel " + kShownVersion + "\n", {VT_COPYRIGHT}},
      {"discprobe",
       {"--help"},
       "usage: discprobe ",
       {"  analyse ", "  list ", "  copy ", "  rescue ", "  extract-iso ", "  audio ", "  test ", "  save-image ",
        "  lost ", "--option KEY=VALUE", "--answer yes|no|all",
        // The encoders by the numbers --option takes.
        "  0  Internal WAV\n  1  ACM Codecs\n  2  Lame MP3\n  3  Blade MP3\n  4  Ogg Vorbis\n  5  Raw Data\n"}},
      {"discprobe", {"--option", "AudioOverlap=2", "-h"}, "usage: discprobe ", {"  analyse "}},
      {"discprobe", {"--version"}, "discprobe (Vantorel) " + kShownVersion + "\n", {VT_COPYRIGHT}},
  };
  for (const Case& c : cases) {
    std::string args;
    for (const std::string& a : c.args) args += " " + a;
    SCOPED_TRACE(c.program + args);
    const auto r = RunHeadless(c.program, c.args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind(c.outStart, 0), 0u) << r.out;
    for (const std::string& mention : c.outMentions) EXPECT_NE(r.out.find(mention), std::string::npos) << mention;
  }
}

TEST(CommandLine, UnknownOptionsAreRefusedWithStatusTwo) {
  struct Case {
    const char* program;
    std::vector<std::string> args;
    std::string errMentions;
  };
  const std::vector<Case> cases = {
      {"vantorel", {"--frobnicate"}, "vantorel: unknown option: --frobnicate\nTry \"vantorel --help\".\n"},
      {"vantorel", {"--list-drives", "-x"}, "unknown option: -x"},
      {"discprobe", {"--frobnicate", "disc.iso", "analyse"}, "usage: discprobe "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + (" " + c.args[0]));
    const auto r = RunHeadless(c.program, c.args);
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.errMentions), std::string::npos) << r.err;
  }
}

// "--list-drives" and the access switch in either order: both are options,
// and only the image is a drive; after "--" a name that begins with "-" is an
// image too. Names are taken from the folder the program was started in.
TEST(CommandLine, OptionsComeInAnyOrderBeforeTheImages) {
  VT_REQUIRE_TOOL("genisoimage");
  if (fs::exists("/dev/sr0")) GTEST_SKIP() << "this machine has an optical drive";
  t::TempDir dir;
  fs::create_directories(dir / "tree");
  t::WriteTextFile(dir / "tree" / "a.txt", "a");
  ASSERT_TRUE(t::IsoImage(dir / "tree", dir / "-disc.iso").Label("ORDER").Made());
  const std::string drive = "D:  " + (dir / "-disc.iso").string() + "  ";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"/ASPI", "--list-drives", "--", "-disc.iso"},
           {"--list-drives", "/aspi", "--", "-disc.iso"},
           {"--list-drives", "--", "-disc.iso"}}) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    const auto r = RunHeadless("vantorel", args, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.rfind("Vantorel " + kShownVersion + "\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(drive), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"ORDER\""), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("E:"), std::string::npos) << "one drive only: " << r.out;
  }
}

}  // namespace
