#pragma once
// A desktop as a user has one: an X server (Xvfb) with a window manager
// (openbox), on which the program runs with a home, drives and environment
// of its own. Its windows are found, read and driven with xdotool, xprop and
// xwininfo, with the keys a user presses; what it prints on standard error
// is kept for the test to read.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/kCfgFile.h"
#include "tests/support/testEnv.h"

namespace vt::test {

namespace desktop_detail {

// Starts argv with the environment given, its standard output thrown away
// and its standard error written to `err`; `fd3`, when given, is its
// descriptor 3. Its process id, -1 when it could not start.
inline pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const std::string& err = "/dev/null", int fd3 = -1) {
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (fd3 >= 0) posix_spawn_file_actions_adddup2(&actions, fd3, 3);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  const bool started = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) == 0;
  posix_spawn_file_actions_destroy(&actions);
  return started ? pid : -1;
}

// This process's environment without the variables named, then `extra`.
inline std::vector<std::string> EnvironmentWith(const std::vector<std::string>& drop,
                                                const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool dropped = false;
    for (const std::string& d : drop) dropped = dropped || name == d || (d.back() == '*' && name.rfind(d.substr(0, d.size() - 1), 0) == 0);
    if (!dropped) env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// Ends a child: SIGTERM, then SIGKILL after `seconds`; its exit status (128
// plus the signal when a signal ended it), -1 when there was none.
inline int EndChild(pid_t& pid, double seconds) {
  if (pid <= 0) return -1;
  ::kill(pid, SIGTERM);
  int status = 0;
  if (!WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, seconds)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace desktop_detail

// The integers a program on the desktop stored under `key` in the settings
// of its home; empty when there are not `count` of them.
inline std::vector<int32_t> StoredIntegers(const std::filesystem::path& home, const std::string& key, int count) {
  TConfigFile cfg((home / "VANTOREL.CFG").string());
  std::vector<int32_t> v(size_t(count), 0);
  if (cfg.ReadIntegers(key, v.data(), count) != count) return {};
  return v;
}

// Without the window manager (windowManager false), the bare X server; a
// screen of 1024 by 768 unless another size is given. With `auditTrail`, the
// server writes there a line for each client that connects (with its process
// id) and for each that leaves.
class Desktop {
 public:
  explicit Desktop(bool windowManager = true, int width = 1024, int height = 768, const std::string& auditTrail = "")
      : width_(width), height_(height) {
    using namespace desktop_detail;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    // Xvfb writes the number of the display it took on descriptor 3. Without
    // -noreset the server starts over each time its last client leaves, and
    // a client connecting meanwhile (the program while a tool's search just
    // ended) is turned away: "could not connect to display".
    std::vector<std::string> xvfb = {"Xvfb", "-displayfd", "3", "-screen", "0",
                                     std::to_string(width_) + "x" + std::to_string(height_) + "x24", "-nolisten", "tcp",
                                     "-noreset"};
    if (!auditTrail.empty()) xvfb.insert(xvfb.end(), {"-audit", "4"});
    xvfb_ = Spawn(xvfb, EnvironmentWith({}, {}), auditTrail.empty() ? "/dev/null" : auditTrail, fds[1]);
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    while (xvfb_ > 0 && ::poll(&p, 1, 10000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) return;
    display_ = ":" + number;
    ready_ = !windowManager;
    if (ready_) return;
    openbox_ = Spawn({"openbox"}, EnvironmentWith({"DISPLAY"}, {"DISPLAY=" + display_}));
    // The window manager is up once it names its check window on the root.
    ready_ = WaitFor(
        [this] { return Tool({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).out.find("window id") != std::string::npos; },
        30, 100);
  }
  ~Desktop() {
    desktop_detail::EndChild(openbox_, 5);
    desktop_detail::EndChild(xvfb_, 5);
  }
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // The X server is up, and the window manager when one was asked for.
  bool Ready() const { return ready_; }
  // The X server goes away, as when a session ends under the programs.
  void EndServer() {
    desktop_detail::EndChild(xvfb_, 5);
    xvfb_ = -1;
  }
  int Width() const { return width_; }
  int Height() const { return height_; }
  const std::string& Display() const { return display_; }

  // A tool run on this display.
  CommandResult Tool(std::vector<std::string> argv) const {
    argv.insert(argv.begin(), {"env", "DISPLAY=" + display_});
    return Run(argv);
  }

  // The top-level windows, bottom to top, as the window manager stacks them.
  std::vector<unsigned long> Stacking() const {
    std::vector<unsigned long> ids;
    const std::string out = Tool({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"}).out;
    for (size_t at = out.find("0x"); at != std::string::npos; at = out.find("0x", at + 2))
      ids.push_back(std::strtoul(out.c_str() + at, nullptr, 16));
    return ids;
  }
  std::string WindowType(unsigned long id) const {
    return Tool({"xprop", "-id", std::to_string(id), "_NET_WM_WINDOW_TYPE"}).out;
  }
  // The actions the window manager offers on a window, as it names them
  // (_NET_WM_ALLOWED_ACTIONS): what its frame's buttons and menu do.
  std::string AllowedActions(unsigned long id) const {
    return Tool({"xprop", "-id", std::to_string(id), "_NET_WM_ALLOWED_ACTIONS"}).out;
  }
  std::string WindowName(unsigned long id) const {
    std::string name = Tool({"xdotool", "getwindowname", std::to_string(id)}).out;
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
  }
  // The client area in screen pixels and the frame around it (left, right, top, bottom).
  struct TGeometry {
    int x = 0, y = 0, width = 0, height = 0;
    int frame[4] = {0, 0, 0, 0};
  };
  TGeometry Geometry(unsigned long id) const {
    TGeometry g;
    std::istringstream info(Tool({"xwininfo", "-id", std::to_string(id)}).out);
    std::string line;
    const auto value = [&line](const char* label, int& out) {
      const size_t at = line.find(label);
      if (at != std::string::npos) out = std::atoi(line.c_str() + at + std::strlen(label));
    };
    while (std::getline(info, line)) {
      value("Absolute upper-left X:", g.x);
      value("Absolute upper-left Y:", g.y);
      value("Width:", g.width);
      value("Height:", g.height);
    }
    const std::string extents = Tool({"xprop", "-id", std::to_string(id), "_NET_FRAME_EXTENTS"}).out;
    const size_t eq = extents.find('=');
    if (eq != std::string::npos)
      std::sscanf(extents.c_str() + eq + 1, " %d, %d, %d, %d", &g.frame[0], &g.frame[1], &g.frame[2], &g.frame[3]);
    return g;
  }
  // Whether a window has a size and stands with its frame on the screen.
  bool OnScreen(const TGeometry& g) const {
    return g.width > 0 && g.height > 0 && g.x - g.frame[0] >= 0 && g.y - g.frame[2] >= 0 &&
           g.x + g.width + g.frame[1] <= width_ && g.y + g.height + g.frame[3] <= height_;
  }
  // Keys pressed as a user does, in the window given (activated first). They
  // reach the program in order; where a key opens what the next one is for (a
  // menu, a dialog), the test waits for that window before it goes on.
  void Keys(unsigned long window, std::initializer_list<std::string> keys) const {
    Tool({"xdotool", "windowactivate", "--sync", std::to_string(window)});
    for (const std::string& key : keys) Tool({"xdotool", "key", "--clearmodifiers", key});
  }
  void Type(const std::string& text) const { Tool({"xdotool", "type", "--delay", "20", text}); }

 private:
  int width_, height_;
  pid_t xvfb_ = -1, openbox_ = -1;
  std::string display_;
  bool ready_ = false;
};

// The program on the desktop: VANTOREL_HOME `home`, the emulated drives given
// (";" between discs), opened at `openPath` when one is given, with `extraEnv`
// (NAME=value) on top of the test's environment and `args` on its command line.
class DesktopProgram {
 public:
  DesktopProgram(const Desktop& desktop, const std::filesystem::path& home, const std::string& drives,
                 const std::string& openPath = "", const std::vector<std::string>& extraEnv = {},
                 const std::vector<std::string>& args = {})
      : desktop_(desktop), err_(home.string() + ".stderr") {
    std::filesystem::create_directories(home / "runtime");
    ::chmod((home / "runtime").c_str(), 0700);
    std::vector<std::string> env = {"DISPLAY=" + desktop.Display(), "QT_QPA_PLATFORM=xcb",
                                    "XDG_RUNTIME_DIR=" + (home / "runtime").string(),
                                    "VANTOREL_EMULATED_DRIVES=" + drives};
    // The home may be named otherwise (relatively) in extraEnv.
    if (std::none_of(extraEnv.begin(), extraEnv.end(),
                     [](const std::string& e) { return e.rfind("VANTOREL_HOME=", 0) == 0; }))
      env.push_back("VANTOREL_HOME=" + home.string());
    if (!openPath.empty()) env.push_back("VANTOREL_OPEN_PATH=" + openPath);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<std::string> argv = {(BuildDir() / "vantorel").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = desktop_detail::Spawn(
        argv,
        desktop_detail::EnvironmentWith({"DISPLAY", "WAYLAND_DISPLAY", "QT_*", "VANTOREL_*", "XDG_RUNTIME_DIR"}, env),
        err_.string());
  }
  ~DesktopProgram() { End(); }
  DesktopProgram(const DesktopProgram&) = delete;
  DesktopProgram& operator=(const DesktopProgram&) = delete;

  bool Started() const { return pid_ > 0; }

  // The program's visible windows.
  std::vector<unsigned long> Windows() const {
    std::vector<unsigned long> ids;
    if (pid_ <= 0) return ids;
    std::istringstream out(desktop_.Tool({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid_)}).out);
    for (unsigned long id = 0; out >> id;) ids.push_back(id);
    return ids;
  }
  // A visible window of the program whose name is `name` and whose type is
  // `type` (DIALOG, NORMAL, SPLASH); 0 when none shows within the time. The
  // type is the first one the window names: Qt adds NORMAL after the others
  // for window managers that know no other, so the splash (also named after
  // the program) names NORMAL too.
  unsigned long WaitWindow(const std::string& name, const std::string& type, double seconds = 30) const {
    unsigned long found = 0;
    const std::string first = "= _NET_WM_WINDOW_TYPE_" + type;
    WaitFor(
        [&] {
          for (unsigned long id : Windows()) {
            const std::string types = desktop_.WindowType(id);
            const size_t at = types.find(first);
            const char after = at == std::string::npos ? 0 : types.c_str()[at + first.size()];
            if (desktop_.WindowName(id) == name && at != std::string::npos && (after == ',' || after == '\n' || after == 0))
              found = id;
          }
          return found != 0;
        },
        seconds, 200);
    return found;
  }
  // Waits until no visible window of the program is named `name`.
  bool WaitGone(const std::string& name, double seconds = 30) const {
    return WaitFor(
        [&] {
          for (unsigned long id : Windows())
            if (desktop_.WindowName(id) == name) return false;
          return true;
        },
        seconds, 200);
  }
  // Ends the run as the system's end signal does; its exit status.
  int End() { return desktop_detail::EndChild(pid_, 30); }
  // Sends the program a signal (the run goes on to its end: WaitEnd).
  void Signal(int sig) const {
    if (pid_ > 0) ::kill(pid_, sig);
  }
  // Waits for the program to end by itself (a window closed, Exit); its exit
  // status (128 plus the signal when a signal ended it), -1 while it runs.
  int WaitEnd(double seconds = 30) {
    if (pid_ <= 0) return -1;
    int status = 0;
    if (!WaitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, seconds)) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // What the program printed on standard error so far.
  std::string Err() const {
    std::ifstream in(err_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  const Desktop& desktop_;
  std::filesystem::path err_;
  pid_t pid_ = -1;
};

// A test on a desktop of its own with a folder of its own, skipped where a
// tool the desktop runs, or one of `tools` the test names, is not installed.
class DesktopFixture : public testing::Test {
 protected:
  explicit DesktopFixture(std::vector<std::string> tools = {}) : tools_(std::move(tools)) {}
  void SetUp() override {
    tools_.insert(tools_.begin(), {"Xvfb", "openbox", "xdotool", "xprop", "xwininfo"});
    for (const std::string& tool : tools_)
      if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    desktop = std::make_unique<Desktop>();
    ASSERT_TRUE(desktop->Ready()) << "no X server with a window manager";
  }

  TempDir dir;
  std::unique_ptr<Desktop> desktop;

 private:
  std::vector<std::string> tools_;
};

}  // namespace vt::test
