// "cmake --install" into an empty prefix: the program, discprobe and the
// libraries they load in lib/vantorel/ with the launcher links bin/vantorel
// and bin/discprobe, the desktop entry with the desktop database that names
// it, the program's icon in the hicolor sizes, the manual in
// share/doc/vantorel/ and the manual pages, and nothing else. The program
// runs from there and finds its libraries beside itself, and so does
// discprobe its encoders.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "foundation/kCfgFile.h"
#include "tests/build/xvfbRig.h"
#include "tests/support/isoImage.h"
#include "tests/support/testEnv.h"
#include "vtVersion.h"

namespace {

namespace fs = std::filesystem;
namespace t = vt::test;

// The files mapped into the program while it runs (its /proc maps), by their
// own paths, whatever name it loaded them through: it is started with `env`
// (a VANTOREL_HOME among them), asked until the decoder library is among
// them (the start-up binds it), then ended with SIGTERM.
std::string MappedWhileRunning(const std::string& program, const fs::path& home, std::vector<std::string> env) {
  std::vector<std::string> line = {"/usr/bin/env", "QT_QPA_PLATFORM=offscreen", "VANTOREL_HOME=" + home.string()};
  line.insert(line.end(), env.begin(), env.end());
  line.push_back(program);
  const pid_t pid = t::StartQuiet(line);
  if (pid < 0) return {};
  // The program binds the decoder library as it starts up: its maps, once
  // they hold one (or as they are when none comes).
  std::string maps;
  t::WaitFor(
      [&] {
        std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
        std::stringstream text;
        text << in.rdbuf();
        maps = text.str();
        return maps.find("libvorna.so\n") != std::string::npos;
      },
      60);
  ::kill(pid, SIGTERM);
  int status = 0;
  if (!t::WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 30)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  return maps;
}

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
  std::vector<std::string> expected = {"bin/discprobe",
                                       "bin/vantorel",
                                       "lib/vantorel/discprobe",
                                       "lib/vantorel/vantorel",
                                       "share/applications/vantorel.desktop",
                                       "share/man/man1/discprobe.1",
                                       "share/man/man1/vantorel.1"};
  if (t::HaveTool("update-desktop-database")) expected.push_back("share/applications/mimeinfo.cache");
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

  // The launchers are links to the programs, which they see through.
  for (const char* program : {"vantorel", "discprobe"}) {
    EXPECT_TRUE(fs::is_symlink(prefix / "bin" / program));
    EXPECT_EQ(fs::canonical(prefix / "bin" / program), fs::canonical(prefix / "lib/vantorel" / program));
    // The files are the built ones.
    EXPECT_EQ(t::ReadFileBytes(prefix / "lib/vantorel" / program), t::ReadFileBytes(t::BuildDir() / program));
  }
  // So are the libraries, and the manual is the source's.
  for (const char* lib : kLibraries)
    EXPECT_EQ(t::ReadFileBytes(prefix / "lib/vantorel" / lib), t::ReadFileBytes(t::BuildDir() / lib)) << lib;
  for (const fs::path& name : manual)
    EXPECT_EQ(t::ReadFileBytes(prefix / "share/doc/vantorel" / name), t::ReadFileBytes(t::SourceDir() / "docs/manual" / name))
        << name;
  // Each icon is as large as its folder says (the PNG header's width and
  // height, big-endian at 16 and 20).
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

// The entry validates without a hint, and a file manager's "Open with"
// offers the program for ISO images and cue sheets, which it is given by name.
TEST_F(Install, TheDesktopEntryValidatesAndOpensDiscImages) {
  VT_REQUIRE_TOOL("desktop-file-validate");
  const fs::path entry = prefix / "share/applications/vantorel.desktop";
  const auto check = t::Run({"desktop-file-validate", entry.string()});
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
  EXPECT_EQ(check.out + check.err, "");
  const auto bytes = t::ReadFileBytes(entry);
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_NE(text.find("\nExec=vantorel %F\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nMimeType=application/x-cd-image;application/x-iso9660-image;application/x-cue;\n"),
            std::string::npos)
      << text;
}

// The desktop database of the prefix offers the program for the entry's
// types, so a file manager's "Open with" lists it right after the install.
TEST_F(Install, TheDesktopDatabaseNamesTheEntryForDiscImages) {
  VT_REQUIRE_TOOL("update-desktop-database");
  const auto bytes = t::ReadFileBytes(prefix / "share/applications/mimeinfo.cache");
  const std::string cache(bytes.begin(), bytes.end());
  for (const char* type : {"application/x-cd-image", "application/x-iso9660-image", "application/x-cue"})
    EXPECT_NE(cache.find(std::string("\n") + type + "=vantorel.desktop;\n"), std::string::npos) << cache;
}

// The manual pages render without a warning, name the version the About box
// shows, and describe what --help lists.
TEST_F(Install, TheManualPagesRenderWithoutWarnings) {
  VT_REQUIRE_TOOL("man");
  const std::string version = std::to_string(VT_VERSION_MAJOR) + "." + std::to_string(VT_VERSION_MINOR);
  const std::vector<std::pair<std::string, std::vector<std::string>>> pages = {
      {"vantorel", {"--list-drives", "--help", "--version", "/ASPI", "VANTOREL_EMULATED_DRIVES", "EXIT STATUS"}},
      {"discprobe", {"extract-iso", "save-image", "--option", "--answer", "Ogg Vorbis", "EXIT STATUS"}}};
  for (const auto& [name, mentions] : pages) {
    SCOPED_TRACE(name);
    const fs::path page = prefix / ("share/man/man1/" + name + ".1");
    const auto r = t::Run({"env", "MANWIDTH=80", "MAN_KEEP_FORMATTING=", "man", "--warnings", "-E", "UTF-8",
                           "-l", page.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("Vantorel " + version), std::string::npos) << r.out;
    for (const std::string& m : mentions) EXPECT_NE(r.out.find(m), std::string::npos) << m;
  }
}

// The installed discprobe answers --help, and with no library named it
// extracts MP3 and Ogg Vorbis through the encoder libraries beside it.
TEST_F(Install, DiscprobeRunsFromThereWithTheEncodersBesideIt) {
  const std::string probe = (prefix / "bin/discprobe").string();
  const auto help = t::Run({probe, "--help"});
  EXPECT_EQ(help.exitCode, 0) << help.err;
  EXPECT_EQ(help.out.rfind("usage: discprobe", 0), 0u) << help.out;

  VT_REQUIRE_TOOL("file");
  t::TempDir dir;
  std::vector<uint8_t> audio(75 * 2352);
  for (size_t i = 0; i < audio.size(); ++i) audio[i] = uint8_t((i * i) >> 5);
  t::WriteFileBytes(dir / "t.bin", audio);
  t::WriteTextFile(dir / "t.cue", "FILE \"t.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
  for (const auto& [encoder, extension, kind] :
       std::vector<std::tuple<std::string, std::string, std::string>>{{"2", "1", "MPEG ADTS, layer III"},
                                                                      {"4", "3", "Ogg data, Vorbis audio"}}) {
    SCOPED_TRACE(kind);
    const fs::path out = dir / ("out" + encoder);
    fs::create_directories(out);
    const auto r = t::Run({probe, "--option", "AeEncoderCfgComboList=" + encoder, "--option",
                           "AeFileExtensionCfgComboList=" + extension, (dir / "t.cue").string(), "audio",
                           out.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto written = fs::directory_iterator(out)->path();
    const auto type = t::Run({"file", "-b", written.string()});
    EXPECT_EQ(type.out.rfind(kind, 0), 0u) << type.out;
  }
}

TEST_F(Install, TheProgramRunsFromThereWithItsLibrariesBesideIt) {
  VT_REQUIRE_TOOL("genisoimage");
  t::TempDir dir;
  fs::create_directories(dir / "tree");
  t::WriteTextFile(dir / "tree" / "a.txt", "a");
  ASSERT_TRUE(t::IsoImage(dir / "tree", dir / "a.iso").Label("INSTALLED").Made());
  setenv("VANTOREL_EMULATED_DRIVES", (dir / "a.iso").c_str(), 1);
  const std::string program = (prefix / "bin/vantorel").string();
  const auto listed = t::Run({program, "--list-drives"});
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_NE(listed.out.find("    volume 1  ISO_READER  start 0  \"INSTALLED\"\n"), std::string::npos) << listed.out;

  // Started through the link, the program binds the decoder library beside
  // itself.
  fs::create_directories(dir / "home");
  const auto started = t::Run({"env", "VANTOREL_EXIT_AFTER_START=1", "QT_QPA_PLATFORM=offscreen",
                               "VANTOREL_HOME=" + (dir / "home").string(), program});
  EXPECT_EQ(started.exitCode, 0) << started.err;
  EXPECT_NE(started.out.find("first-window"), std::string::npos) << started.out;
  const std::string vorna = (fs::canonical(prefix.path()) / "lib/vantorel/libvorna.so").string();
  EXPECT_NE(MappedWhileRunning(program, dir / "home", {}).find(" " + vorna + "\n"), std::string::npos);
  unsetenv("VANTOREL_EMULATED_DRIVES");

  // The identifier library, in the folder the program finds itself in, loads
  // with its entry points.
  const fs::path ident = fs::canonical(program).parent_path() / "libident.so";
  void* h = dlopen(ident.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << ident << ": " << dlerror();
  for (const char* entry : {"IdentifierGetVersion", "IdentifierGetInfo", "IdentifierGetQuick"})
    EXPECT_NE(dlsym(h, entry), nullptr) << entry;
  dlclose(h);
}

// A library path stored by an install that was removed since: the library
// beside the program takes its place, and the user is told once. Here the
// decoder of the program, stored in its settings (which then hold "None",
// the library beside it). Named for a discprobe run, such a path is refused
// as the window's box refuses it when it is typed in: a run does what its
// command line says or nothing.
TEST_F(Install, AStoredLibraryThatIsGoneGivesWayToTheOneBesideTheProgram) {
  t::TempDir dir;
  const std::string gone = "/removed prefix/lib/vantorel/";
  const fs::path installed = fs::canonical(prefix.path()) / "lib/vantorel";
  std::vector<uint8_t> audio(75 * 2352);
  for (size_t i = 0; i < audio.size(); ++i) audio[i] = uint8_t((i * 7) >> 3);
  t::WriteFileBytes(dir / "t.bin", audio);
  t::WriteTextFile(dir / "t.cue", "FILE \"t.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
  fs::create_directories(dir / "out");
  const auto probe = t::Run({(prefix / "bin/discprobe").string(), "--option", "AeEncoderCfgComboList=2", "--option",
                             "ldOpenFileBox=" + gone + "liblame_enc.so", (dir / "t.cue").string(), "audio",
                             (dir / "out").string()});
  EXPECT_EQ(probe.exitCode, 2);
  EXPECT_EQ(probe.err.find("discprobe: ldOpenFileBox=" + gone + "liblame_enc.so: Invalid Parameter: " + gone +
                           "liblame_enc.so does not exist"),
            0u)
      << probe.err;
  EXPECT_FALSE(fs::exists(dir / "out/Track01.mp3"));

  fs::create_directories(dir / "home");
  {
    vt::TConfigFile settings((dir / "home/VANTOREL.CFG").string());
    settings.WriteString("urPathToDecoderOpenFileBoxMru.Items", vt::GetCommaText({gone + "libvorna.so"}));
    ASSERT_TRUE(settings.SaveToFile());
  }
  const auto start = [&] {
    return t::Run({"env", "VANTOREL_EXIT_AFTER_START=1", "QT_QPA_PLATFORM=offscreen", "VANTOREL_EMULATED_DRIVES=",
                   "VANTOREL_HOME=" + (dir / "home").string(), (prefix / "bin/vantorel").string()});
  };
  const std::string said = "The decoder library is no longer at:";
  const auto first = start();
  EXPECT_EQ(first.exitCode, 0) << first.err;
  EXPECT_NE(first.err.find(said), std::string::npos) << first.err;
  EXPECT_NE(first.err.find(gone + "libvorna.so"), std::string::npos) << first.err;
  EXPECT_NE(first.err.find("used in its place:\n" + (installed / "libvorna.so").string()), std::string::npos)
      << first.err;
  const auto second = start();
  EXPECT_EQ(second.err.find("is no longer at"), std::string::npos) << "said once: " << second.err;
  // The settings now hold "None": the library beside the program is bound.
  EXPECT_NE(MappedWhileRunning((prefix / "bin/vantorel").string(), dir / "home", {"VANTOREL_EMULATED_DRIVES=;"})
                .find(" " + (installed / "libvorna.so").string() + "\n"),
            std::string::npos);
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
  ASSERT_FALSE(box.empty()) << x.ProgramErr();
  EXPECT_TRUE(x.Press(box, {"alt+h"}));
  EXPECT_FALSE(x.WaitForWindow("^No CD or DVD drive was found - Vantorel Help$").empty());
}

}  // namespace
