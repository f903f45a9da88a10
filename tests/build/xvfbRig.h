#pragma once
// The real program under Xvfb, driven with xdotool as a user's keys drive it:
// a private X server on a free display (the bare one of desktopRig.h, without
// a window manager), the program started on it (ended with SIGTERM when the
// rig goes), and waiting for a window by its title.
#include <filesystem>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "tests/build/desktopRig.h"
#include "tests/support/testEnv.h"

namespace vt::test {

class TXvfbRig {
 public:
  static bool Available() { return HaveTool("Xvfb") && HaveTool("xdotool"); }

  // Starts the X server; Display() is empty when it did not come up.
  explicit TXvfbRig(const std::filesystem::path& work) : work_(work), x_(/*windowManager=*/false) {
    std::filesystem::create_directories(work_ / "home");
  }
  ~TXvfbRig() {
    desktop_detail::EndChild(program_, 5);  // before its display
  }
  TXvfbRig(const TXvfbRig&) = delete;
  TXvfbRig& operator=(const TXvfbRig&) = delete;
  const std::string& Display() const { return x_.Display(); }

  // Starts `program` on the display with a private home and these emulated drives.
  bool StartProgram(const std::string& program, const std::string& drives) {
    const std::string home = (work_ / "home").string();
    desktop_detail::EndChild(program_, 5);
    program_ = desktop_detail::Spawn(
        {program}, {"DISPLAY=" + Display(), "QT_QPA_PLATFORM=xcb", "VANTOREL_HOME=" + home,
                    "VANTOREL_EMULATED_DRIVES=" + drives, "TZ=UTC", "LC_ALL=C.UTF-8", "HOME=" + home},
        (work_ / "program.stderr").string());
    return program_ > 0;
  }
  // What the program printed on standard error so far.
  std::string ProgramErr() const {
    if (!std::filesystem::exists(work_ / "program.stderr")) return "";
    const std::vector<uint8_t> bytes = ReadFileBytes(work_ / "program.stderr");
    return std::string(bytes.begin(), bytes.end());
  }

  CommandResult Xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return x_.Tool(args);
  }

  // The first visible window whose title matches the pattern, waited for up
  // to 30 seconds; "" when none came. The splash, named after the program
  // while it starts, is not taken for its main window.
  std::string WaitForWindow(const std::string& title) {
    std::string window;
    WaitFor(
        [&] {
          const CommandResult found = Xdotool({"search", "--onlyvisible", "--name", title});
          std::istringstream ids(found.exitCode == 0 ? found.out : "");
          for (std::string id; window.empty() && ids >> id;)
            if (x_.WindowType(std::stoul(id)).find("= _NET_WM_WINDOW_TYPE_SPLASH") == std::string::npos) window = id;
          return !window.empty();
        },
        30, 100);
    return window;
  }

  // Focuses the window and presses the keys one after the other (they reach
  // the program in order; the test waits for what they open); false when
  // xdotool failed.
  bool Press(const std::string& window, std::initializer_list<const char*> keys) {
    bool ok = Xdotool({"windowfocus", "--sync", window}).exitCode == 0;
    for (const char* key : keys) ok = Xdotool({"key", key}).exitCode == 0 && ok;
    return ok;
  }

 private:
  std::filesystem::path work_;
  Desktop x_;
  pid_t program_ = -1;
};

}  // namespace vt::test
