#pragma once
// The real program under Xvfb, driven with xdotool as a user's keys drive it:
// a private X server on a free display, the program started on it (ended with
// SIGTERM when the rig goes), and waiting for a window by its title.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/testEnv.h"

namespace vt::test {

// A process of ours, its output thrown away, ended (SIGTERM, then SIGKILL)
// when the object goes.
class TChild {
 public:
  TChild(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), envp.data()) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~TChild() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;
  bool Started() const { return pid_ > 0; }

 private:
  pid_t pid_ = 0;
};

class TXvfbRig {
 public:
  static bool Available() { return HaveTool("Xvfb") && HaveTool("xdotool"); }

  // Starts the X server; Display() is empty when it did not come up.
  explicit TXvfbRig(const std::filesystem::path& work) : work_(work) {
    const std::string displayFile = (work_ / "display").string();
    const char* path = std::getenv("PATH");
    xvfb_ = std::make_unique<TChild>(
        std::vector<std::string>{"sh", "-c",
                                 "exec Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>" + displayFile},
        std::vector<std::string>{"PATH=" + std::string(path ? path : "/usr/bin:/bin")});
    for (int i = 0; i < 100 && display_.empty() && xvfb_->Started(); ++i) {
      std::ifstream in(displayFile);
      std::string number;
      if (in >> number)
        display_ = ":" + number;
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::filesystem::create_directories(work_ / "home");
  }
  ~TXvfbRig() {
    program_.reset();  // before its display
  }
  const std::string& Display() const { return display_; }

  // Starts `program` on the display with a private home and these emulated drives.
  bool StartProgram(const std::string& program, const std::string& drives) {
    const std::string home = (work_ / "home").string();
    program_ = std::make_unique<TChild>(
        std::vector<std::string>{program},
        std::vector<std::string>{"DISPLAY=" + display_, "QT_QPA_PLATFORM=xcb", "VANTOREL_HOME=" + home,
                                 "VANTOREL_EMULATED_DRIVES=" + drives, "TZ=UTC", "LC_ALL=C.UTF-8", "HOME=" + home});
    return program_->Started();
  }

  CommandResult Xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), {"env", "DISPLAY=" + display_, "xdotool"});
    return Run(args);
  }

  // The first visible window whose title matches the pattern, waited for up
  // to 20 seconds; "" when none came.
  std::string WaitForWindow(const std::string& title) {
    for (int i = 0; i < 200; ++i) {
      const CommandResult found = Xdotool({"search", "--onlyvisible", "--name", title});
      if (found.exitCode == 0 && !found.out.empty()) return found.out.substr(0, found.out.find('\n'));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return {};
  }

  // Focuses the window and presses the keys one after the other; false when
  // xdotool failed.
  bool Press(const std::string& window, std::initializer_list<const char*> keys) {
    bool ok = Xdotool({"windowfocus", "--sync", window}).exitCode == 0;
    for (const char* key : keys) {
      ok = Xdotool({"key", key}).exitCode == 0 && ok;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    return ok;
  }

 private:
  std::filesystem::path work_;
  std::unique_ptr<TChild> xvfb_;
  std::unique_ptr<TChild> program_;
  std::string display_;
};

}  // namespace vt::test
