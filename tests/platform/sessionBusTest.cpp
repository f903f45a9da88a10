// The session bus the D-Bus library would find: a bus given is left alone,
// dbus-launch found anywhere the library looks for it is left to run, and
// only where the library's fork could do nothing but fail is it skipped.
#include "platform/pSessionBus.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace vt::platform {
namespace {

// Each case gives an environment, the paths that are to count as sockets and as executable
// programs, and the outlook expected. SessionBusOutlook learns all three only through the
// callbacks, so nothing of the real machine is consulted.
TEST(SessionBus, OnlyAFutileLaunchIsSkipped) {
  struct TCase {
    const char* what;
    std::map<std::string, std::string> env;
    std::set<std::string> sockets, programs;
    TSessionBus expected;
  };
  const std::string display = ":0";
  // The cases show the rules: an address counts as given even when empty; /usr/bin/dbus-launch is
  // found whatever PATH says; an empty PATH item stands for the working folder; with no PATH at
  // all /bin is searched; without DISPLAY no launch is tried; and dbus-daemon alone does not
  // count.
  const TCase cases[] = {
      {"an address given", {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/x"}, {"DISPLAY", display}}, {}, {}, TSessionBus::Given},
      {"an empty address given", {{"DBUS_SESSION_BUS_ADDRESS", ""}, {"DISPLAY", display}}, {}, {}, TSessionBus::Given},
      {"the user's bus in the runtime folder", {{"XDG_RUNTIME_DIR", "/run/user/7"}, {"DISPLAY", display}},
       {"/run/user/7/bus"}, {}, TSessionBus::Given},
      {"no bus, no display", {{"PATH", "/usr/bin"}}, {}, {"/usr/bin/dbus-launch"}, TSessionBus::None},
      {"dbus-launch where the library runs it first", {{"DISPLAY", display}, {"PATH", "/opt/bin"}}, {},
       {"/usr/bin/dbus-launch"}, TSessionBus::Launch},
      {"dbus-launch along PATH", {{"DISPLAY", display}, {"PATH", "/opt/a:/opt/b"}}, {}, {"/opt/b/dbus-launch"},
       TSessionBus::Launch},
      {"an empty PATH item is the working folder", {{"DISPLAY", display}, {"PATH", "/opt/a::/opt/b"}}, {},
       {"./dbus-launch"}, TSessionBus::Launch},
      {"no PATH: /bin and /usr/bin", {{"DISPLAY", display}}, {}, {"/bin/dbus-launch"}, TSessionBus::Launch},
      {"a runtime folder without a bus, no dbus-launch", {{"XDG_RUNTIME_DIR", "/run/user/7"}, {"DISPLAY", display},
       {"PATH", "/usr/local/bin:/usr/bin:/bin"}}, {}, {"/usr/bin/dbus-daemon"}, TSessionBus::None},
  };
  for (const TCase& c : cases) {
    // A name absent from the case's map gives nullptr, not an empty string, so an unset variable
    // and the empty address of the second case stay apart.
    const auto getenv = [&c](const char* name) -> const char* {
      const auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    const auto isSocket = [&c](const std::string& path) { return c.sockets.count(path) > 0; };
    const auto isExecutable = [&c](const std::string& path) { return c.programs.count(path) > 0; };
    // c.what names the failing case in the message.
    EXPECT_EQ(SessionBusOutlook(getenv, isSocket, isExecutable), c.expected) << c.what;
  }
}

// The environment of this process, put back as it was after the test.
class TEnvironment {
 public:
  // Each name is saved with its value, or as nullopt when unset, so the destructor can tell what
  // to put back from what to remove.
  explicit TEnvironment(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      const char* value = ::getenv(name);
      saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }
  }
  // Only the saved names are touched: each is set again with overwrite on, or unset if it was
  // unset before.
  ~TEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(SessionBus, TheAddressIsSetOnlyWhereNoBusCanBeHad) {
  // It is the first local, so it is destroyed last and the environment is restored even when an
  // ASSERT ends the test early.
  const TEnvironment kept({"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "DISPLAY", "PATH"});
  // The process id keeps this folder apart from that of another test run at the same time.
  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       ("vt-session-bus-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder / "bin");
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
  ::setenv("DISPLAY", ":99", 1);
  ::setenv("PATH", (folder / "bin").c_str(), 1);
  // Where the machine has /usr/bin/dbus-launch the library would run it whatever PATH holds, so
  // the address must stay unset and the remaining steps, which need that program absent, cannot
  // run.
  if (::access("/usr/bin/dbus-launch", X_OK) == 0) {
    SkipSessionBusLaunchThatCannotStart();
    EXPECT_EQ(::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "dbus-launch is installed here";
  } else {
    // A dbus-launch along PATH: the library would run it.
    const std::filesystem::path launcher = folder / "bin" / "dbus-launch";
    // The script's content does not matter, only that it exists and is executable; owner_all gives
    // the execute bit that the check looks for.
    std::ofstream(launcher) << "#!/bin/sh\nexit 1\n";
    std::filesystem::permissions(launcher, std::filesystem::perms::owner_all);
    SkipSessionBusLaunchThatCannotStart();
    EXPECT_EQ(::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr);
    // None to run, and no bus in the runtime folder: refused at once.
    std::filesystem::remove(launcher);
    // Now neither a program nor a socket is there, which is the one case where "disabled:" is
    // written.
    SkipSessionBusLaunchThatCannotStart();
    ASSERT_NE(::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr);
    EXPECT_STREQ(::getenv("DBUS_SESSION_BUS_ADDRESS"), "disabled:");
    // The user's bus in the runtime folder is the library's to use.
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // Binding a Unix socket at folder/bus makes the socket file the check looks for; it is closed
    // only after the check.
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string bus = (folder / "bus").string();
    // The zeroed sun_path must keep its last byte for the terminating zero, which the strict
    // comparison leaves room for.
    ASSERT_LT(bus.size(), sizeof address.sun_path);
    std::copy(bus.begin(), bus.end(), address.sun_path);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    SkipSessionBusLaunchThatCannotStart();
    EXPECT_EQ(::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr);
    ::close(s);
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace vt::platform
