// Inputs that users and scripts hand over by mistake, at every place that
// opens a file: a FIFO, a folder, a link to /dev/zero or /dev/urandom, a file
// far too large for what it is said to be, and lines that are not UTF-8. Each
// run ends well within its limit (nothing waits on a FIFO or reads without
// end), with a message that names the path (and the sheet's or manifest's
// line) and its status; what is echoed from a file never reaches the
// terminal as raw control or non-UTF-8 bytes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/build/discprobeRig.h"
#include "tests/support/isoImage.h"
#include "tests/support/testEnv.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace t = vt::test;

// Generous: a run that ends ends in well under a second; one that waits on a
// FIFO never ends.
constexpr double kLimit = 20;

// Whether text could reach a terminal as it is: well-formed UTF-8 without
// escape or other C0 control bytes (line ends aside).
bool TerminalSafe(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const uint8_t c = uint8_t(text[i]);
    if (c < 0x80) {
      if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) return false;
      ++i;
      continue;
    }
    const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k)
      if ((uint8_t(text[i + k]) & 0xC0) != 0x80) return false;
    i += length;
  }
  return true;
}

// The inputs, each made under `dir` with the name given.
enum class Input { Fifo, Folder, ZeroLink, UrandomLink, Oversized };

struct InputCase {
  Input input;
  const char* name;
  const char* said;  // what the message says of it (after its path)
};

const std::vector<InputCase>& Inputs() {
  static const std::vector<InputCase> inputs = {
      {Input::Fifo, "fifo", " is a FIFO (named pipe), not a file"},
      {Input::Folder, "folder", " is a folder, not a file"},
      {Input::ZeroLink, "zero", " is a character device, not a file"},
      {Input::UrandomLink, "urandom", " is a character device, not a file"},
  };
  return inputs;
}

void Make(Input input, const fs::path& path) {
  switch (input) {
    case Input::Fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
    case Input::Folder: fs::create_directories(path); break;
    case Input::ZeroLink: fs::create_symlink("/dev/zero", path); break;
    case Input::UrandomLink: fs::create_symlink("/dev/urandom", path); break;
    case Input::Oversized:
      // Sparse: three gigabytes that take no room.
      std::ofstream(path).close();
      fs::resize_file(path, 3ull << 30);
      break;
  }
}

t::CommandResult Probe(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {t::DiscProbe()};
  argv.insert(argv.end(), args.begin(), args.end());
  return t::RunWithin(kLimit, argv);
}

void ExpectRefused(const t::CommandResult& r, const std::string& said) {
  EXPECT_FALSE(r.timedOut) << "it waited";
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(TerminalSafe(r.err)) << r.err;
}

const char* const kSheet = "FILE \"%s\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n";

std::string SheetOf(const std::string& file) {
  std::string text = kSheet;
  text.replace(text.find("%s"), 2, file);
  return text;
}

// discprobe on each input as the disc, as a cue sheet's FILE, as a
// manifest's disc and as a short image: refused at once, naming it.
TEST(HostileInputs, DiscprobeRefusesEveryInputAtEveryPlace) {
  t::TempDir dir;
  for (const InputCase& c : Inputs()) {
    SCOPED_TRACE(c.name);
    const fs::path input = dir / (std::string(c.name) + ".iso");
    Make(c.input, input);
    const std::string said = input.string() + c.said;
    ExpectRefused(Probe({input.string(), "list"}), said);

    const fs::path sheet = dir / (std::string(c.name) + ".cue");
    t::WriteTextFile(sheet, SheetOf(input.filename().string()));
    ExpectRefused(Probe({sheet.string(), "list"}), sheet.string() + ":1: " + said);

    const fs::path manifest = dir / (std::string(c.name) + ".vtdrive");
    t::WriteTextFile(manifest, "model standard\ndisc " + input.filename().string() + "\n");
    ExpectRefused(Probe({manifest.string(), "list"}), manifest.string() + ":2: " + said);

    const fs::path image = dir / (std::string(c.name) + ".CDI");
    Make(c.input, image);
    ExpectRefused(Probe({image.string(), "list"}), image.string() + c.said);
    // A sheet or manifest that is itself no file.
    const fs::path asSheet = dir / (std::string(c.name) + "-itself.cue");
    Make(c.input, asSheet);
    ExpectRefused(Probe({asSheet.string(), "list"}), asSheet.string() + c.said);
    const fs::path asManifest = dir / (std::string(c.name) + "-itself.vtdrive");
    Make(c.input, asManifest);
    ExpectRefused(Probe({asManifest.string(), "list"}), asManifest.string() + c.said);
  }
}

// Sheets and manifests far larger than any are not read at all; a short
// image that is no RIFF file is not read whole either. A large track or
// image file is a large disc, not an error of its own.
TEST(HostileInputs, OversizedSheetsManifestsAndImagesAreNotReadWhole) {
  t::TempDir dir;
  for (const char* name : {"big.cue", "big.vtdrive"}) {
    Make(Input::Oversized, dir / name);
    ExpectRefused(Probe({(dir / name).string(), "list"}),
                  (dir / name).string() + " is too large to be a " +
                      (std::string(name) == "big.cue" ? "cue sheet" : "drive manifest"));
  }
  Make(Input::Oversized, dir / "big.iso");
  t::WriteTextFile(dir / "track.cue", SheetOf("big.iso"));
  for (const char* disc : {"big.iso", "track.cue"}) {
    SCOPED_TRACE(disc);
    ExpectRefused(Probe({(dir / disc).string(), "list"}), "no file system was found");
  }
  Make(Input::Oversized, dir / "big.CDI");
  ExpectRefused(Probe({(dir / "big.CDI").string(), "list"}), "no file system was found");
}

// Lines that are not UTF-8, or hold a terminal's escape sequences, are
// echoed escaped, with their line.
TEST(HostileInputs, LinesOfBinaryNoiseAreEchoedEscaped) {
  t::TempDir dir;
  t::WriteFileBytes(dir / "t.bin", std::vector<uint8_t>(10 * 2048, 0));
  t::WriteTextFile(dir / "noise.cue", "FILE \"t.bin\" BINARY\n  TRACK \xFF\x1B[2J MODE1/2048\n");
  ExpectRefused(Probe({(dir / "noise.cue").string(), "list"}),
                (dir / "noise.cue").string() + ":2: bad track number \\xFF\\x1B[2J");
  t::WriteTextFile(dir / "noise.vtdrive", "model standard\n\x9B\x31m\xC2\x9B\x1B]0;title\x07\n");
  ExpectRefused(Probe({(dir / "noise.vtdrive").string(), "list"}),
                (dir / "noise.vtdrive").string() + ":2: unknown statement \\x9B1m\\xC2\\x9B\\x1B]0;title\\x07");
  // A FILE whose name is noise is said escaped too.
  t::WriteTextFile(dir / "name.cue", SheetOf("a\xFF\x1B[2J.bin"));
  ExpectRefused(Probe({(dir / "name.cue").string(), "list"}), "missing file " + dir.path().string() + "/a\\xFF\\x1B[2J.bin");
}

class HostileStart : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home / "images");
    ::setenv("VANTOREL_HOME", home.c_str(), 1);
    ::setenv("VANTOREL_EXIT_AFTER_START", "1", 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("VANTOREL_EMULATED_DRIVES", "", 1);
  }
  void TearDown() override {
    ::unsetenv("VANTOREL_EXIT_AFTER_START");
    ::unsetenv("VANTOREL_EMULATED_DRIVES");
    ::unsetenv("VANTOREL_EMULATED_CONTROL");
  }
  // The window's start, to its first window.
  t::CommandResult Start(const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    const t::CommandResult r = t::RunWithin(kLimit, argv);
    EXPECT_FALSE(r.timedOut) << "it waited";
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("first-window"), std::string::npos) << r.out << r.err;
    return r;
  }
  t::TempDir dir;
  const fs::path home = dir / "home";
  const fs::path config = home / "VANTOREL.CFG";
  const std::string program = (t::BuildDir() / "vantorel").string();
};

// A disc image named on the window's command line that is no file leaves
// its drive empty and says why.
TEST_F(HostileStart, AnImageOnTheCommandLineThatIsNoFileIsSaid) {
  for (const InputCase& c : Inputs()) {
    SCOPED_TRACE(c.name);
    const fs::path input = dir / (std::string(c.name) + ".iso");
    Make(c.input, input);
    const auto r = Start({input.string()});
    EXPECT_NE(r.err.find("holds no disc."), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(input.string() + c.said), std::string::npos) << r.err;
  }
}

// A settings file that cannot be read (no file, far too large, noise) is
// kept beside the new one and said once; the next start finds the new one
// and says nothing. A link to a device is the user's way to keep no
// settings: it stays, and nothing is said.
TEST_F(HostileStart, AnUnreadableSettingsFileIsKeptAsideAndSaidOnce) {
  for (const InputCase& c : Inputs()) {
    if (c.input != Input::ZeroLink && c.input != Input::UrandomLink) continue;
    SCOPED_TRACE(c.name);
    Make(c.input, config);
    const auto r = Start();
    EXPECT_EQ(r.err.find("settings file"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_symlink(config));
    EXPECT_FALSE(fs::exists(fs::symlink_status(config.string() + ".bad")));
    fs::remove(config);
  }
  const std::vector<InputCase> cases = {
      {Input::Fifo, "fifo", " is a FIFO (named pipe), not a file"},
      {Input::Folder, "folder", " is a folder, not a file"},
      {Input::Oversized, "oversized", " is too large to be a settings file"},
  };
  for (const InputCase& c : cases) {
    SCOPED_TRACE(c.name);
    Make(c.input, config);
    const auto first = Start();
    const fs::path kept = config.string() + ".bad";
    EXPECT_NE(first.err.find("The settings file could not be read: " + config.string() + c.said), std::string::npos)
        << first.err;
    EXPECT_NE(first.err.find("It is kept as " + kept.string()), std::string::npos) << first.err;
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(config))) << "a new settings file is written";
    const auto second = Start();
    EXPECT_EQ(second.err.find("settings file"), std::string::npos) << second.err;
    fs::remove_all(kept);
    fs::remove(config);
  }
  // Noise, and a file cut short, are kept byte for byte; a second one beside
  // the first kept file takes the next name.
  const std::vector<uint8_t> noise = {0xA1, 0xB0, 0xB9, 0x12, 1, 2, 3, 0xFF, 0x1B, '['};
  t::WriteFileBytes(config, noise);
  Start();
  t::WriteFileBytes(config, std::vector<uint8_t>(noise.begin(), noise.begin() + 4));
  const auto r = Start();
  EXPECT_NE(r.err.find("is damaged or not a settings file"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("It is kept as " + config.string() + ".bad2"), std::string::npos) << r.err;
  EXPECT_EQ(t::ReadFileBytes(config.string() + ".bad"), noise);
  EXPECT_EQ(t::ReadFileBytes(config.string() + ".bad2"), std::vector<uint8_t>(noise.begin(), noise.begin() + 4));
  EXPECT_TRUE(TerminalSafe(r.err)) << r.err;
}

// Short images in the images folder that do not load are said in one box:
// the folder, the first ten names and how many more; a FIFO among them is
// not waited on.
TEST_F(HostileStart, BrokenStoredImagesAreSaidInOneBox) {
  VT_REQUIRE_TOOL("genisoimage");
  fs::create_directories(dir / "tree");
  t::WriteTextFile(dir / "tree" / "a.txt", "a");
  ASSERT_TRUE(t::IsoImage(dir / "tree", dir / "a.iso").Made());
  ::setenv("VANTOREL_EMULATED_DRIVES", (dir / "a.iso").c_str(), 1);
  for (int i = 0; i < 12; ++i) t::WriteTextFile(home / "images" / ("B" + std::to_string(10 + i) + ".CDI"), "RIFF");
  Make(Input::Fifo, home / "images" / "A1.CDI");
  Make(Input::ZeroLink, home / "images" / "A2.CDI");
  Make(Input::Oversized, home / "images" / "A3.CDI");
  const auto r = Start();
  const std::string folder = (home / "images").string() + "/";
  EXPECT_NE(r.err.find("Unable to load 15 Short CD/DVD Images from: \n" + folder +
                       "\nA1.CDI\nA2.CDI\nA3.CDI\nB10.CDI\nB11.CDI\nB12.CDI\nB13.CDI\nB14.CDI\nB15.CDI\nB16.CDI\n"
                       "and 5 more\nImage files are corrupt"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("Unable to load Short CD/DVD Image from"), std::string::npos) << r.err;
  // One alone is said as it always was.
  for (const auto& e : fs::directory_iterator(home / "images"))
    if (e.path().filename() != "B10.CDI") fs::remove(e.path());
  const auto one = Start();
  EXPECT_NE(one.err.find("Unable to load Short CD/DVD Image from: \n" + folder + "B10.CDI\nImage file is corrupt"),
            std::string::npos)
      << one.err;
}

// The running window, started with a FIFO as its settings file: it starts,
// refuses every control-FIFO insert of a file that is none (or of a sheet or
// manifest that names one) with the reason, and ends on SIGTERM.
TEST_F(HostileStart, TheRunningWindowRefusesInsertsThatAreNoFileAndEndsOnSigterm) {
  VT_REQUIRE_TOOL("genisoimage");
  if (fs::exists("/dev/sr0")) GTEST_SKIP() << "this machine has an optical drive: the emulated one is not D:";
  fs::create_directories(dir / "tree");
  t::WriteTextFile(dir / "tree" / "a.txt", "a");
  ASSERT_TRUE(t::IsoImage(dir / "tree", dir / "a.iso").Made());
  ::unsetenv("VANTOREL_EXIT_AFTER_START");
  ::setenv("VANTOREL_EMULATED_DRIVES", (dir / "a.iso").c_str(), 1);
  const fs::path control = dir / "control";
  ::setenv("VANTOREL_EMULATED_CONTROL", control.c_str(), 1);
  Make(Input::Fifo, config);
  std::vector<std::string> lines, said;
  for (const InputCase& c : Inputs()) {
    const fs::path input = dir / (std::string(c.name) + ".iso");
    Make(c.input, input);
    lines.push_back("insert D " + input.string());
    said.push_back(input.string() + c.said);
    const fs::path sheet = dir / (std::string(c.name) + ".cue");
    t::WriteTextFile(sheet, SheetOf(input.filename().string()));
    lines.push_back("insert D " + sheet.string());
    said.push_back(sheet.string() + ":1: " + input.string() + c.said);
    const fs::path manifest = dir / (std::string(c.name) + ".vtdrive");
    t::WriteTextFile(manifest, "disc " + input.filename().string() + "\n");
    lines.push_back("insert D " + manifest.string());
    said.push_back(manifest.string() + ":1: " + input.string() + c.said);
  }

  const fs::path errFile = dir / "stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  const auto readErr = [&] {
    std::ifstream in(errFile);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const auto waitFor = [](const std::function<bool()>& done) { return t::WaitFor(done, kLimit); };
  // The program makes the control FIFO as it starts.
  EXPECT_TRUE(waitFor([&] { return fs::is_fifo(control); })) << readErr();
  if (fs::is_fifo(control)) {
    const int fd = ::open(control.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    EXPECT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size()));
    ::close(fd);
    const auto allSaid = [&] {
      const std::string err = readErr();
      for (const std::string& s : said)
        if (err.find(s) == std::string::npos) return false;
      return true;
    };
    EXPECT_TRUE(waitFor(allSaid)) << readErr();
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  bool reaped = false;
  const bool ended = waitFor([&] { return reaped = reaped || ::waitpid(pid, &status, WNOHANG) == pid; });
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  EXPECT_TRUE(ended) << "the program went on after SIGTERM";
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_TRUE(fs::is_fifo(config.string() + ".bad"));
  EXPECT_TRUE(fs::is_regular_file(config)) << "it ended as Exit does, saving its settings";
  EXPECT_TRUE(TerminalSafe(readErr()));
}

}  // namespace
