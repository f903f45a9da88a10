// The program starts to its explorer window with an emulated drive and writes
// its configuration when it ends; without a drive it says so and goes on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/build/desktopRig.h"
#include "tests/support/isoImage.h"
#include "tests/support/testEnv.h"
#include "tests/support/testPause.h"

namespace {

namespace fs = std::filesystem;

class ProgramStart : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "home");
    setenv("VANTOREL_HOME", (dir / "home").c_str(), 1);
    setenv("VANTOREL_EXIT_AFTER_START", "1", 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  void TearDown() override {
    unsetenv("VANTOREL_EXIT_AFTER_START");
    unsetenv("VANTOREL_EMULATED_DRIVES");
  }
  vt::test::TempDir dir;
  const std::string program = (vt::test::BuildDir() / "vantorel").string();
};

TEST_F(ProgramStart, ReachesTheExplorerAndSavesItsConfiguration) {
  VT_REQUIRE_TOOL("genisoimage");
  fs::create_directories(dir / "tree");
  vt::test::WriteTextFile(dir / "tree" / "a.txt", "a");
  ASSERT_TRUE(vt::test::IsoImage(dir / "tree", dir / "a.iso").Joliet().Label("START").Made());
  setenv("VANTOREL_EMULATED_DRIVES", (dir / "a.iso").c_str(), 1);
  const auto run = vt::test::Run({program});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("first-window"), std::string::npos) << run.out << run.err;
  EXPECT_TRUE(fs::exists(dir / "home" / "VANTOREL.CFG"));
  EXPECT_FALSE(fs::exists(dir / "home" / "vantorel.lock"));
}

// A file-size limit (ulimit -f) is a full disk to the program, not the end of
// it: the configuration, longer than the limit, cannot be saved, the old one
// stays as it was, no temporary file is left, and the run ends normally.
TEST_F(ProgramStart, AFileSizeLimitFailsTheSaveNotTheProgram) {
  VT_REQUIRE_TOOL("prlimit");
  setenv("VANTOREL_EMULATED_DRIVES", "", 1);
  const fs::path config = dir / "home" / "VANTOREL.CFG";
  ASSERT_EQ(vt::test::Run({program}).exitCode, 0);
  const auto saved = vt::test::ReadFileBytes(config);
  ASSERT_GT(saved.size(), 64u);
  // The limit's signal keeps its default here, as in a shell.
  const auto previous = std::signal(SIGXFSZ, SIG_DFL);
  const auto run = vt::test::Run({"prlimit", "--fsize=" + std::to_string(saved.size() / 2), program});
  std::signal(SIGXFSZ, previous);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("first-window"), std::string::npos) << run.out << run.err;
  EXPECT_EQ(vt::test::ReadFileBytes(config), saved);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir / "home")) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"VANTOREL.CFG"});
}

// Saves cut short by a kill in an earlier run leave temporary files beside the
// settings and the images: the next start removes them (and says nothing of
// them), and leaves alone what is not the program's. A settings file linked
// to /dev/null stays that link.
TEST_F(ProgramStart, RemovesTheTemporariesOfKilledSavesAndKeepsALinkedSettingsFile) {
  VT_REQUIRE_TOOL("genisoimage");
  fs::create_directories(dir / "tree");
  vt::test::WriteTextFile(dir / "tree" / "a.txt", "a");
  ASSERT_TRUE(vt::test::IsoImage(dir / "tree", dir / "a.iso").Joliet().Label("START").Made());
  setenv("VANTOREL_EMULATED_DRIVES", (dir / "a.iso").c_str(), 1);
  const fs::path home = dir / "home", images = home / "images";
  fs::create_directories(images);
  const std::vector<std::string> stale = {".VANTOREL.CFG.a1B2c3", ".vantorel-Zx81Qa.tmp"};
  const std::vector<std::string> staleImages = {".START.CDI.Q9w8E7", ".vantorel-7Hh2kk.tmp"};
  // Left by an earlier run, a minute ago.
  const time_t earlier = std::time(nullptr) - 60;
  const auto leave = [earlier](const fs::path& file, const std::string& text) {
    vt::test::WriteTextFile(file, text);
    vt::test::SetFileTime(file, earlier);
  };
  for (const std::string& name : stale) leave(home / name, "cut short");
  for (const std::string& name : staleImages) leave(images / name, "RIFF cut short");
  leave(home / "notes.txt", "mine");
  leave(images / "START.CDI.bak", "mine too");
  fs::create_symlink("/dev/null", home / "VANTOREL.CFG");

  const auto run = vt::test::Run({program});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("first-window"), std::string::npos) << run.out << run.err;
  EXPECT_EQ(run.err.find("Unable to load"), std::string::npos) << run.err;
  std::vector<std::string> left, leftImages;
  for (const auto& e : fs::directory_iterator(home)) left.push_back(e.path().filename().string());
  for (const auto& e : fs::directory_iterator(images)) leftImages.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"VANTOREL.CFG", "images", "notes.txt"}));
  EXPECT_EQ(leftImages, std::vector<std::string>{"START.CDI.bak"});
  EXPECT_TRUE(fs::is_symlink(home / "VANTOREL.CFG"));
  EXPECT_EQ(fs::read_symlink(home / "VANTOREL.CFG"), fs::path("/dev/null"));
}

// A cue sheet that is no disc leaves its drive empty, and the window says why
// (the sheet's line) as it starts.
TEST_F(ProgramStart, SaysWhyADiscImageDidNotLoad) {
  vt::test::WriteFileBytes(dir / "audio.bin", std::vector<uint8_t>(10 * 2352, 0));
  vt::test::WriteTextFile(dir / "bad.cue", "FILE \"audio.bin\" BINARY\n  TRACK 01 MODE3_FORM1\n");
  setenv("VANTOREL_EMULATED_DRIVES", (dir / "bad.cue").c_str(), 1);
  const auto run = vt::test::Run({program});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("first-window"), std::string::npos) << run.out << run.err;
  EXPECT_NE(run.err.find("holds no disc."), std::string::npos) << run.err;
  EXPECT_NE(run.err.find((dir / "bad.cue").string() + ":2: unsupported track mode MODE3_FORM1"), std::string::npos)
      << run.err;
}

// Drives take D: to Z:: of 40 disc images, the last 17 get no drive, and the
// window names them in one box as it starts (the first ten, and how many
// more), not in a box each.
TEST_F(ProgramStart, NamesTheDiscImagesPastTheLetterZInOneBox) {
  VT_REQUIRE_TOOL("genisoimage");
  if (fs::exists("/dev/sr0")) GTEST_SKIP() << "this machine has an optical drive";
  fs::create_directories(dir / "tree");
  vt::test::WriteTextFile(dir / "tree" / "a.txt", "a");
  std::vector<std::string> images = {(dir / "disc10.iso").string()};
  ASSERT_TRUE(vt::test::IsoImage(dir / "tree", images[0]).Made());
  std::string drives = images[0];
  for (int i = 11; i < 50; ++i) {
    images.push_back((dir / ("disc" + std::to_string(i) + ".iso")).string());
    fs::create_hard_link(images[0], images.back());
    drives += ";" + images.back();
  }
  setenv("VANTOREL_EMULATED_DRIVES", drives.c_str(), 1);
  const auto run = vt::test::Run({program});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("first-window"), std::string::npos) << run.out << run.err;
  std::string box = "17 disc images were not put into a drive: no drive letter up to Z is left for another drive.";
  for (size_t i = 23; i < 33; ++i) box += "\n" + images[i];
  box += "\nand 7 more\n";
  EXPECT_NE(run.err.find(box), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("not put into a drive"), run.err.rfind("not put into a drive")) << run.err;
  EXPECT_EQ(run.err.find(images[33]), std::string::npos) << run.err;
}

// "vantorel /DEFAULT a.iso missing.cue": the switch is no image; each image
// named after it gets a drive of its own, and one that does not load says why.
TEST_F(ProgramStart, PutsTheImagesNamedAfterTheAccessSwitchIntoDrives) {
  VT_REQUIRE_TOOL("genisoimage");
  if (fs::exists("/dev/sr0")) GTEST_SKIP() << "this machine has an optical drive";
  fs::create_directories(dir / "tree");
  vt::test::WriteTextFile(dir / "tree" / "a.txt", "a");
  ASSERT_TRUE(vt::test::IsoImage(dir / "tree", dir / "a.iso").Joliet().Label("NAMED").Made());
  unsetenv("VANTOREL_EMULATED_DRIVES");
  const auto run = vt::test::Run({program, "/default", "a.iso", "missing.cue"}, {}, dir.path());
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("first-window"), std::string::npos) << run.out << run.err;
  EXPECT_EQ(run.err.find("not detected"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("Drive D: holds no disc"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Drive E: holds no disc."), std::string::npos) << run.err;
  EXPECT_NE(run.err.find((dir / "missing.cue").string()), std::string::npos) << run.err;
}

TEST_F(ProgramStart, WithoutDrivesSaysSoAndStillOpensTheExplorer) {
  setenv("VANTOREL_EMULATED_DRIVES", "", 1);
  if (fs::exists("/dev/sr0")) GTEST_SKIP() << "this machine has an optical drive";
  const auto run = vt::test::Run({program});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("first-window"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("CD/DVD drive is not detected"), std::string::npos) << run.err;
}

// SIGTERM ends the run also while a box waits for an answer, here the
// start-up's box about the missing drive, before the main event loop runs:
// the signal goes once that box is on the screen.
TEST_F(ProgramStart, TheEndSignalClosesAnOpenBoxAndEndsTheRun) {
  for (const char* tool : {"Xvfb", "xdotool", "xprop"})
    if (!vt::test::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  if (fs::exists("/dev/sr0")) GTEST_SKIP() << "this machine has an optical drive";
  vt::test::Desktop desktop(/*windowManager=*/false);
  ASSERT_TRUE(desktop.Ready()) << "Xvfb did not start";
  vt::test::DesktopProgram run(desktop, dir / "home", "");
  ASSERT_TRUE(run.Started());
  ASSERT_NE(run.WaitWindow("Error", "DIALOG", 60), 0u) << "the no-drive box did not show\n" << run.Err();
  // Ended by itself, neither by the signal's default nor by the SIGKILL that
  // follows when it goes on.
  EXPECT_LT(run.End(), 128) << "the program went on after SIGTERM, or the signal ended it\n" << run.Err();
  EXPECT_TRUE(fs::exists(dir / "home" / "VANTOREL.CFG")) << "it ended as Exit does";
}

// Start after start on an X server, each reaches its window. A server that
// starts over once its last client leaves (Xvfb, Xorg outside a session)
// turns away the clients that come meanwhile, so a start must never leave
// it without a connection of its own between its first and its last: the
// server's audit trail says, by process, when each connection came and went.
TEST_F(ProgramStart, AHundredStartsInARowOnAnXServerOpenTheirWindow) {
  VT_REQUIRE_TOOL("Xvfb");
  const fs::path trail = dir / "audit.txt";
  vt::test::Desktop desktop(/*windowManager=*/false, 1024, 768, trail.string());
  ASSERT_TRUE(desktop.Ready()) << "Xvfb did not start";
  vt::test::EnvScope platform("QT_QPA_PLATFORM", "xcb");
  vt::test::EnvScope display("DISPLAY", desktop.Display().c_str());
  for (int i = 1; i <= 100; ++i) {
    const auto run = vt::test::Run({program, "--empty-window"});
    ASSERT_EQ(run.exitCode, 0) << "start " << i << "\n" << run.err;
    ASSERT_EQ(run.out, "first-window\n") << "start " << i << "\n" << run.err;
  }
  // "client 3 connected from local host ( uid=0 gid=0 pid=1234 )", "client 3 disconnected".
  std::map<int, int> processOf, open;  // client -> process, process -> connections open
  std::set<int> seen, leftAlone;
  const std::vector<uint8_t> bytes = vt::test::ReadFileBytes(trail);
  std::istringstream lines(std::string(bytes.begin(), bytes.end()));
  for (std::string line; std::getline(lines, line);) {
    int client = 0, pid = 0;
    const size_t at = line.find("client ");
    if (at == std::string::npos) continue;
    if (std::sscanf(line.c_str() + at, "client %d connected from local host ( uid=%*d gid=%*d pid=%d )", &client,
                    &pid) == 2) {
      if (open[pid] == 0 && seen.count(pid)) leftAlone.insert(pid);
      seen.insert(pid);
      processOf[client] = pid;
      ++open[pid];
    } else if (std::sscanf(line.c_str() + at, "client %d disconnected", &client) == 1 && processOf.count(client)) {
      --open[processOf[client]];
      processOf.erase(client);
    }
  }
  EXPECT_GE(seen.size(), 100u) << "the server's audit trail names every start";
  EXPECT_TRUE(leftAlone.empty()) << leftAlone.size() << " starts closed every connection before opening the next";
}

// Without any display the program says so in one line, names what works
// without one, and ends with 1 (Qt alone would abort).
TEST_F(ProgramStart, WithoutADisplaySaysSoInOneLine) {
  struct Case {
    const char* platform;  // QT_QPA_PLATFORM, null for none
    const char* display;   // DISPLAY, null for none
    const char* reason;
  };
  const std::string keptDisplay = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  const std::string keptWayland = std::getenv("WAYLAND_DISPLAY") ? std::getenv("WAYLAND_DISPLAY") : "";
  unsetenv("WAYLAND_DISPLAY");
  for (const Case& c : {Case{nullptr, nullptr, "DISPLAY is not set"}, Case{"xcb", ":987", "cannot open display :987"},
                        Case{"wayland", nullptr, "WAYLAND_DISPLAY is not set"}}) {
    c.platform ? setenv("QT_QPA_PLATFORM", c.platform, 1) : unsetenv("QT_QPA_PLATFORM");
    c.display ? setenv("DISPLAY", c.display, 1) : unsetenv("DISPLAY");
    const auto run = vt::test::Run({program});
    EXPECT_EQ(run.exitCode, 1) << c.reason << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("--list-drives"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("discprobe"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
  keptDisplay.empty() ? unsetenv("DISPLAY") : setenv("DISPLAY", keptDisplay.c_str(), 1);
  if (!keptWayland.empty()) setenv("WAYLAND_DISPLAY", keptWayland.c_str(), 1);
}

// Without XDG_RUNTIME_DIR (su, cron, some ssh sessions) Qt is given the
// program's own runtime folder: no word of Qt's on standard error, and no
// folder of Qt's own left in the temporary folder. A relative VANTOREL_HOME
// is taken from the folder the program starts in.
TEST_F(ProgramStart, WithoutARuntimeFolderQtTakesTheProgramsOwn) {
  setenv("VANTOREL_EMULATED_DRIVES", "", 1);
  const fs::path tmp = dir / "tmp";
  fs::create_directories(tmp);
  fs::create_directories(dir / "relhome");
  vt::test::EnvScope runtime("XDG_RUNTIME_DIR", nullptr);
  vt::test::EnvScope temporary("TMPDIR", tmp.c_str());
  vt::test::EnvScope home("VANTOREL_HOME", "relhome");
  const auto run = vt::test::Run({program}, {}, dir.path());
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err.find("XDG_RUNTIME_DIR"), std::string::npos) << run.err;
  std::vector<std::string> made;
  for (const auto& e : fs::directory_iterator(tmp)) made.push_back(e.path().filename().string());
  ASSERT_EQ(made.size(), 1u);
  const std::string prefix = "vantorel-" + std::to_string(::geteuid()) + "-";
  EXPECT_EQ(made[0].rfind(prefix, 0), 0u) << made[0];
  EXPECT_EQ(made[0].size(), prefix.size() + 12) << made[0];
  EXPECT_TRUE(fs::exists(dir / "relhome" / "VANTOREL.CFG")) << "the home, from the folder it started in";
}

// A second start reaches the running program whatever the length of the
// socket's path beside the lock: 106 bytes, 107 (which the kernel takes and
// Qt refuses) and 108 (too long for a socket's address).
TEST_F(ProgramStart, ASecondStartReachesTheProgramAtEverySocketPathLength) {
  namespace desktop = vt::test::desktop_detail;
  unsetenv("VANTOREL_EXIT_AFTER_START");
  setenv("VANTOREL_EMULATED_DRIVES", ";", 1);
  const size_t besideLength = (dir / "x" / "vantorel.socket").string().size() - 1;
  for (const size_t length : {size_t(106), size_t(107), size_t(108)}) {
    SCOPED_TRACE(length);
    const fs::path home = dir / std::string(length - besideLength, 'h');
    fs::create_directories(home);
    ASSERT_EQ((home / "vantorel.socket").string().size(), length);
    vt::test::EnvScope homeScope("VANTOREL_HOME", home.c_str());
    const std::string err = (dir / "first.err").string();
    pid_t first = desktop::Spawn({program}, desktop::EnvironmentWith({}, {}), err);
    ASSERT_GT(first, 0);
    EXPECT_TRUE(vt::test::WaitFor([&] { return fs::is_socket(home / "vantorel.socket"); }, 60));
    const auto second = vt::test::RunWithin(60, {program});
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(second.err.rfind("Vantorel is already running", 0), 0u) << second.err;
    EXPECT_EQ(desktop::EndChild(first, 30), 0);
    std::ifstream said(err);
    const std::string firstSaid((std::istreambuf_iterator<char>(said)), std::istreambuf_iterator<char>());
    EXPECT_EQ(firstSaid.find("cannot hand disc images over"), std::string::npos) << firstSaid;
  }
}

// A start that ends early (here on a lock folder every user may write; a
// second start handing over to the running program ends the same way) waits
// for the thread that loads the font configuration before Qt goes: Qt's font
// database frees that configuration as it goes, loading it first where it is
// not loaded yet, and two threads loading it at once leave fontconfig's
// memory in a mess. The thread is held before it loads; fontconfig says each
// load it makes (FC_DEBUG): one, by the thread.
TEST_F(ProgramStart, AnEarlyEndWaitsForTheFontConfigurationBeforeQtGoes) {
  const fs::path open = dir / "open", output = dir / "output";
  fs::create_directories(open);
  ::chmod(open.c_str(), 0777);
  fs::create_directories(dir / "userhome");
  vt::test::PausedStep pause(dir.path());
  const std::string paused = pause.Variable("font-configuration");
  vt::test::EnvScope home("VANTOREL_HOME", nullptr);
  vt::test::EnvScope userHome("HOME", (dir / "userhome").c_str());
  vt::test::EnvScope runtime("XDG_RUNTIME_DIR", open.c_str());
  vt::test::EnvScope debug("FC_DEBUG", "1024");
  vt::test::EnvScope pauseAt("VANTOREL_TEST_PAUSE", paused.substr(paused.find('=') + 1).c_str());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ASSERT_EQ(spawned, 0);
  const auto text = [&] {
    std::ifstream in(output);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  int status = -1;
  const auto ended = [&] { return ::waitpid(pid, &status, WNOHANG) == pid; };
  EXPECT_EQ(pause.Reached(), "font-configuration");
  // Said as the start ends: the rest of it is the end of main.
  EXPECT_TRUE(vt::test::WaitFor(
      [&] { return text().find("Vantorel cannot tell whether it runs already, and does not start.") != std::string::npos; },
      120))
      << text();
  EXPECT_TRUE(pause.Go());
  if (!vt::test::WaitFor(ended, 120)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << text();
  // The first file loaded is the configuration's own: each load ends with it.
  const std::string all = text(), loading = "Loading config file from ";
  const size_t first = all.find(loading);
  ASSERT_NE(first, std::string::npos) << all;
  const std::string done = all.substr(first, all.find('\n', first) - first) + " done\n";
  size_t loads = 0;
  for (size_t at = all.find(done); at != std::string::npos; at = all.find(done, at + 1)) ++loads;
  EXPECT_EQ(loads, 1u) << all;
}

}  // namespace
