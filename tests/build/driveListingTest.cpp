// "vantorel --list-drives" lists the drives it finds: emulated drives with vendor and
// product from INQUIRY and the analysed disc, or says that there is none; the
// disc images past the letter Z it names, as discprobe does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/isoImage.h"
#include "tests/support/testEnv.h"

namespace {

bool HasText(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(Program, ListsEmulatedDrivesOrSaysThereIsNone) {
  VT_REQUIRE_TOOL("genisoimage");
  vt::test::TempDir dir;
  std::filesystem::create_directories(dir / "tree");
  vt::test::WriteTextFile(dir / "tree" / "a.txt", "a");
  ASSERT_TRUE(vt::test::IsoImage(dir / "tree", dir / "a.iso").Label("LISTED").Made());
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
  ASSERT_TRUE(vt::test::IsoImage(dir / "tree", dir / "a.iso").Label("NAMED").Made());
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

// Drives take D: to Z:: of 26 disc images, the last three get none. The
// program's drive listing and discprobe's analyse list the 23 drives, name
// each image left out on a line of its own, and end with status 1.
TEST(Program, NamesTheDiscImagesPastTheLetterZ) {
  VT_REQUIRE_TOOL("genisoimage");
  if (std::filesystem::exists("/dev/sr0")) GTEST_SKIP() << "this machine has an optical drive";
  vt::test::TempDir dir;
  std::filesystem::create_directories(dir / "tree");
  vt::test::WriteTextFile(dir / "tree" / "a.txt", "a");
  std::vector<std::string> images = {(dir / "disc10.iso").string()};
  ASSERT_TRUE(vt::test::IsoImage(dir / "tree", images[0]).Made());
  std::string drives = images[0];
  for (int i = 11; i < 36; ++i) {
    images.push_back((dir / ("disc" + std::to_string(i) + ".iso")).string());
    std::filesystem::create_hard_link(images[0], images.back());
    drives += ";" + images.back();
  }
  const auto leftOut = [&](const std::string& program) {
    std::string lines;
    for (size_t i = 23; i < images.size(); ++i)
      lines += program + ": " + images[i] + " was not put into a drive: no drive letter up to Z is left for another "
               "drive\n";
    return lines;
  };

  setenv("VANTOREL_EMULATED_DRIVES", drives.c_str(), 1);
  const auto listed = vt::test::Run({(vt::test::BuildDir() / "vantorel").string(), "--list-drives"});
  unsetenv("VANTOREL_EMULATED_DRIVES");
  EXPECT_EQ(listed.exitCode, 1);
  EXPECT_EQ(listed.err, leftOut("vantorel"));
  EXPECT_TRUE(HasText(listed.out, "Z:  " + images[22] + "  ")) << listed.out;
  EXPECT_FALSE(HasText(listed.out, images[23])) << listed.out;

  std::vector<std::string> argv = {(vt::test::BuildDir() / "discprobe").string()};
  argv.insert(argv.end(), images.begin(), images.end());
  argv.push_back("analyse");
  const auto analysed = vt::test::Run(argv);
  EXPECT_EQ(analysed.exitCode, 1);
  EXPECT_EQ(analysed.err, leftOut("discprobe"));
  EXPECT_TRUE(HasText(analysed.out, "drive\tZ\t" + images[22] + "\n")) << analysed.out;
  EXPECT_FALSE(HasText(analysed.out, images[23])) << analysed.out;
}

}  // namespace

namespace {

// An optical drive's node that is not there (a machine without a drive):
// every verb says so in the same one line, whichever node names it; a node
// whose drive the access method cannot open is said alike by every verb.
TEST(Program, DiscprobeSaysADriveThatIsNotThereAlikeForEveryVerb) {
  if (std::filesystem::exists("/dev/sr0") || std::filesystem::exists("/dev/cdrom"))
    GTEST_SKIP() << "this machine has an optical drive";
  vt::test::TempDir dir;
  const std::string probe = (vt::test::BuildDir() / "discprobe").string();
  for (const std::string node : {"/dev/sr0", "/dev/cdrom"}) {
    SCOPED_TRACE(node);
    std::string said;
    for (const std::vector<std::string>& verb :
         std::vector<std::vector<std::string>>{{"analyse"}, {"list"}, {"copy", dir.path().string()}, {"test"}}) {
      SCOPED_TRACE(verb[0]);
      std::vector<std::string> argv = {probe, node};
      argv.insert(argv.end(), verb.begin(), verb.end());
      const auto r = vt::test::Run(argv);
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_TRUE(HasText(r.err, node)) << r.err;
      if (said.empty()) said = r.err;
      EXPECT_EQ(r.err, said);
    }
  }
}

// discprobe takes the window's drives by the letter --list-drives prints
// (here emulated ones: the real drives are the QEMU rig's), through either
// access method; an empty drive says "no disc" and fails, a letter no drive
// has is refused, and a disc file named beside them takes the next letter.
TEST(Program, DiscprobeTakesTheDrivesOfTheWindowByLetter) {
  VT_REQUIRE_TOOL("genisoimage");
  if (std::filesystem::exists("/dev/sr0")) GTEST_SKIP() << "this machine has an optical drive";
  vt::test::TempDir dir;
  std::filesystem::create_directories(dir / "tree");
  vt::test::WriteTextFile(dir / "tree" / "a.txt", "alpha");
  ASSERT_TRUE(vt::test::IsoImage(dir / "tree", dir / "a.iso").Label("LETTERED").Made());
  ASSERT_TRUE(vt::test::IsoImage(dir / "tree", dir / "b.iso").Label("NAMED").Made());
  const std::string iso = (dir / "a.iso").string(), probe = (vt::test::BuildDir() / "discprobe").string();
  const auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), probe);
    return vt::test::Run(args, {}, dir.path());
  };

  setenv("VANTOREL_EMULATED_DRIVES", (";" + iso).c_str(), 1);
  const auto byImage = run({iso, "analyse"});
  for (const char* access : {"0", "1"}) {
    SCOPED_TRACE(std::string("peHardwareAccess=") + access);
    const auto byLetter = run({"--option", std::string("peHardwareAccess=") + access, "e:", "analyse"});
    EXPECT_EQ(byLetter.exitCode, 0) << byLetter.err;
    // The same lines as the disc file in a drive of its own, under the letter the window gives it.
    std::string expected = byImage.out;
    expected.replace(expected.find("drive\tD\t"), 8, "drive\tE\t");
    EXPECT_EQ(byLetter.out, expected);
    const auto listed = run({"--option", std::string("peHardwareAccess=") + access, "E:", "list"});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_TRUE(HasText(listed.out, "A.TXT\t5\t")) << listed.out;

    for (const char* verb : {"analyse", "list", "test"}) {
      const auto empty = run({"--option", std::string("peHardwareAccess=") + access, "D:", verb});
      EXPECT_EQ(empty.exitCode, 1) << verb;
      EXPECT_EQ(empty.err, "discprobe: D: no disc\n") << verb;
    }
  }
  const auto mixed = run({"E:", "b.iso", "analyse"});
  EXPECT_EQ(mixed.exitCode, 0) << mixed.err;
  EXPECT_TRUE(HasText(mixed.out, "drive\tE\t" + iso + "\n")) << mixed.out;
  EXPECT_TRUE(HasText(mixed.out, "drive\tF\tb.iso\n")) << mixed.out;
  EXPECT_LT(mixed.out.find("drive\tE"), mixed.out.find("drive\tF"));
  EXPECT_TRUE(HasText(mixed.out, "\tNAMED\n")) << mixed.out;

  const auto none = run({"Q:", "analyse"});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_TRUE(HasText(none.err, "no such drive: Q:")) << none.err;
  unsetenv("VANTOREL_EMULATED_DRIVES");
}

}  // namespace
