#pragma once
// The session bus where there is none. Qt's accessibility on X asks for the
// D-Bus session bus at the first widget; with no bus address known, the D-Bus
// library forks the whole process to run dbus-launch and waits for it, and
// on a system without dbus-launch that fork can only fail: some 10 ms of a
// start, and a fault for every page the program writes after it.
#include <functional>
#include <string>

namespace vt::platform {

// What the D-Bus library would do for the session bus: use the address
// given or the user's bus in the runtime folder (Given), launch one with
// dbus-launch on the X display (Launch), or fail without trying (None: no
// display, or no dbus-launch to run). getenv reads the environment; isSocket
// whether a path is a socket of this user's; isExecutable whether a file can
// be run.
enum class TSessionBus { Given, Launch, None };
TSessionBus SessionBusOutlook(const std::function<const char*(const char*)>& getenv,
                              const std::function<bool(const std::string&)>& isSocket,
                              const std::function<bool(const std::string&)>& isExecutable);

// Where no bus can be had and the library would still fork to find out
// (no dbus-launch, the X display set), the address "disabled:" is put in the
// environment, which the library refuses at once: the same outcome, no
// fork. Programs started from the run see it too, and would fail in the same
// way. Call it before any thread starts (it sets the environment).
void SkipSessionBusLaunchThatCannotStart();

}  // namespace vt::platform
