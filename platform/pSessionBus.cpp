#include "platform/pSessionBus.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace vt::platform {

namespace {

// The program the D-Bus library runs, by its full name and then along PATH
// (execvp: an unset PATH is "/bin:/usr/bin").
constexpr const char* kLauncher = "/usr/bin/dbus-launch";

bool LauncherOnPath(const char* path, const std::function<bool(const std::string&)>& isExecutable) {
  const std::string_view list = path ? path : "/bin:/usr/bin";
  size_t start = 0;
  while (start <= list.size()) {
    const size_t end = std::min(list.find(':', start), list.size());
    const std::string_view folder = end > start ? list.substr(start, end - start) : std::string_view(".");
    if (isExecutable(std::string(folder) + "/dbus-launch")) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

TSessionBus SessionBusOutlook(const std::function<const char*(const char*)>& getenv,
                              const std::function<bool(const std::string&)>& isSocket,
                              const std::function<bool(const std::string&)>& isExecutable) {
  // An address given, even an empty one, is the one the library tries.
  if (getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr) return TSessionBus::Given;
  if (const char* runtime = getenv("XDG_RUNTIME_DIR"); runtime && *runtime && isSocket(std::string(runtime) + "/bus"))
    return TSessionBus::Given;
  const char* display = getenv("DISPLAY");
  if (!display || !*display) return TSessionBus::None;
  if (isExecutable(kLauncher) || LauncherOnPath(getenv("PATH"), isExecutable)) return TSessionBus::Launch;
  return TSessionBus::None;
}

void SkipSessionBusLaunchThatCannotStart() {
  const auto isSocket = [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::getuid();
  };
  const auto isExecutable = [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
  };
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return;  // the library does not fork without one
  if (SessionBusOutlook([](const char* name) { return std::getenv(name); }, isSocket, isExecutable) ==
      TSessionBus::None)
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 0);
}

}  // namespace vt::platform
