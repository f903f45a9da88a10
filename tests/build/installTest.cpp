// "cmake --install" into an empty prefix: the program and the libraries it
// loads in lib/vantorel/ with the launcher link bin/vantorel, the desktop entry,
// the program's icon in the hicolor sizes and the manual in
// share/doc/vantorel/, and nothing else. The program
// runs from there and finds its libraries beside itself.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/build/xvfbRig.h"
#include "tests/support/testEnv.h"

namespace {

namespace fs = std::filesystem;
namespace t = vt::test;

const char* const kLibraries[] = {"libident.so", "libvorna.so", "liblame_enc.so", "libbladeenc.so", "libvorb_enc.so"};
const int kIconSizes[] = {16, 32, 48, 64, 128, 256};

class Install : public testing::Test {
 protected:
  void SetUp() override {
    const auto run =
        t::Run({VT_CMAKE_COMMAND, "--install", t::BuildDir().string(), "--prefix", prefix.path().string()});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  }
  // Every file and link below the prefix, relative; folders left out.
  std::vector<std::string> Installed() const {
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(prefix.path()))
      if (!e.is_directory() || e.is_symlink()) files.push_back(e.path().lexically_relative(prefix.path()).string());
    std::sort(files.begin(), files.end());
    return files;
  }
  t::TempDir prefix;
};

TEST_F(Install, PutsTheProgramItsLibrariesTheEntryTheIconsAndTheManualAndNothingElse) {
  std::vector<std::string> expected = {"bin/vantorel", "lib/vantorel/vantorel", "share/applications/vantorel.desktop"};
  for (const char* lib : kLibraries) expected.push_back(std::string("lib/vantorel/") + lib);
  for (int size : kIconSizes)
    expected.push_back("share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) +
                       "/apps/vantorel.png");
  // The manual of the help window, every file of docs/manual.
  std::vector<fs::path> manual;
  for (const auto& e : fs::directory_iterator(t::SourceDir() / "docs/manual")) manual.push_back(e.path().filename());
  for (const fs::path& name : manual) expected.push_back("share/doc/vantorel/" + name.string());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Installed(), expected);

  // The launcher is a link to the program, which the program sees through.
  EXPECT_TRUE(fs::is_symlink(prefix / "bin/vantorel"));
  EXPECT_EQ(fs::canonical(prefix / "bin/vantorel"), fs::canonical(prefix / "lib/vantorel/vantorel"));
  // The files are the built ones, and each icon is as large as its folder says
  // (the PNG header's width and height, big-endian at 16 and 20).
  EXPECT_EQ(t::ReadFileBytes(prefix / "lib/vantorel/vantorel"), t::ReadFileBytes(t::BuildDir() / "vantorel"));
  for (const char* lib : kLibraries)
    EXPECT_EQ(t::ReadFileBytes(prefix / "lib/vantorel" / lib), t::ReadFileBytes(t::BuildDir() / lib)) << lib;
  for (const fs::path& name : manual)
    EXPECT_EQ(t::ReadFileBytes(prefix / "share/doc/vantorel" / name), t::ReadFileBytes(t::SourceDir() / "docs/manual" / name))
        << name;
  for (int size : kIconSizes) {
    const std::string side = std::to_string(size);
    const auto png = t::ReadFileBytes(prefix / ("share/icons/hicolor/" + side + "x" + side + "/apps/vantorel.png"));
    ASSERT_GT(png.size(), 24u);
    const auto be32 = [&](size_t at) {
      return uint32_t(png[at]) << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
    };
    EXPECT_EQ(be32(16), uint32_t(size));
    EXPECT_EQ(be32(20), uint32_t(size));
  }
}

TEST_F(Install, TheDesktopEntryValidates) {
  VT_REQUIRE_TOOL("desktop-file-validate");
  const fs::path entry = prefix / "share/applications/vantorel.desktop";
  const auto check = t::Run({"desktop-file-validate", entry.string()});
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
  EXPECT_EQ((check.out + check.err).find("error"), std::string::npos) << check.out << check.err;
}

TEST_F(Install, TheProgramRunsFromThereWithItsLibrariesBesideIt) {
  VT_REQUIRE_TOOL("genisoimage");
  t::TempDir dir;
  fs::create_directories(dir / "tree");
  t::WriteTextFile(dir / "tree" / "a.txt", "a");
  const auto made =
      t::Run({"genisoimage", "-quiet", "-V", "INSTALLED", "-o", (dir / "a.iso").string(), (dir / "tree").string()});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  setenv("VANTOREL_EMULATED_DRIVES", (dir / "a.iso").c_str(), 1);
  const std::string program = (prefix / "bin/vantorel").string();
  const auto listed = t::Run({program, "--list-drives"});
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_NE(listed.out.find("    volume 1  ISO_READER  start 0  \"INSTALLED\"\n"), std::string::npos) << listed.out;

  // Started through the link, the program binds the decoder library beside
  // itself (the dynamic loader's log names every library it loads).
  fs::create_directories(dir / "home");
  const auto started = t::Run({"env", "LD_DEBUG=files", "VANTOREL_EXIT_AFTER_START=1", "QT_QPA_PLATFORM=offscreen",
                               "VANTOREL_HOME=" + (dir / "home").string(), program});
  unsetenv("VANTOREL_EMULATED_DRIVES");
  EXPECT_EQ(started.exitCode, 0) << started.err;
  EXPECT_NE(started.out.find("first-window"), std::string::npos) << started.out;
  const std::string vorna = (fs::canonical(prefix.path()) / "lib/vantorel/libvorna.so").string();
  EXPECT_NE(started.err.find("file=" + vorna + " [0];  dynamically loaded by"), std::string::npos) << started.err;

  // The identifier library, in the folder the program finds itself in, loads
  // with its entry points.
  const fs::path ident = fs::canonical(program).parent_path() / "libident.so";
  void* h = dlopen(ident.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << ident << ": " << dlerror();
  for (const char* entry : {"IdentifierGetVersion", "IdentifierGetInfo", "IdentifierGetQuick"})
    EXPECT_NE(dlsym(h, entry), nullptr) << entry;
  dlclose(h);
}

// The installed program finds its manual in share/doc/vantorel/: Help in the
// box a user without a drive meets opens the help window on its topic.
TEST_F(Install, TheInstalledProgramShowsItsManual) {
  if (!t::TXvfbRig::Available()) GTEST_SKIP() << "Xvfb or xdotool missing";
  if (fs::exists("/dev/sr0")) GTEST_SKIP() << "this machine has an optical drive";
  t::TempDir work;
  t::TXvfbRig x(work.path());
  ASSERT_FALSE(x.Display().empty()) << "Xvfb did not start";
  ASSERT_TRUE(x.StartProgram((prefix / "bin/vantorel").string(), ""));
  const std::string box = x.WaitForWindow("^Error$");
  ASSERT_FALSE(box.empty());
  EXPECT_TRUE(x.Press(box, {"alt+h"}));
  EXPECT_FALSE(x.WaitForWindow("^No CD or DVD drive was found - Vantorel Help$").empty());
}

}  // namespace
