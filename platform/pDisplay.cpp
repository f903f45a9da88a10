/*
 * Checks, before Qt starts, whether the window system Qt will try can be reached. It also preloads
 * fontconfig and image plugin libraries on background threads, and spots X close requests.
 * TDisplayCheck walks the platforms named in QT_QPA_PLATFORM, or xcb then wayland, and stops at
 * the first one that needs or opens a display; it holds that X connection until Done().
 * TFontConfigLoad and TImagePluginLoad each start their thread in the constructor and join it
 * before they go. TCloseRequestReader looks up its two atoms once, then matches each event against
 * them.
 */
#include "platform/pDisplay.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fontconfig/fontconfig.h>
#include <sys/stat.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <sstream>
#include <vector>

#include "platform/pTestPause.h"

namespace vt::platform {

namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The platforms Qt is told to try, in order ("xcb;wayland", "wayland:options").
std::vector<std::string> AskedPlatforms() {
  std::vector<std::string> names;
  // Example: "wayland:fullscreen;xcb" yields wayland then xcb. An unset variable yields no names,
  // so the constructor falls back to both platforms.
  std::istringstream list(Env("QT_QPA_PLATFORM"));
  std::string item;
  while (std::getline(list, item, ';')) {
    item = item.substr(0, item.find(':'));
    if (!item.empty()) names.push_back(item);
  }
  return names;
}

std::string XProblem(xcb_connection_t*& held) {
  const std::string display = Env("DISPLAY");
  if (display.empty()) return "DISPLAY is not set";
  // The connection must be disconnected even when it failed. On success it moves to `held`, and
  // the caller then owns it.
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(connection) != 0) {
    xcb_disconnect(connection);
    return "cannot open display " + display;
  }
  held = connection;
  return {};
}

std::string WaylandProblem() {
  std::string socket = Env("WAYLAND_DISPLAY");
  if (socket.empty()) return "WAYLAND_DISPLAY is not set";
  // A relative name lies in the runtime folder, so "wayland-0" becomes
  // "$XDG_RUNTIME_DIR/wayland-0". Only a socket at that path counts.
  if (socket[0] != '/') socket = Env("XDG_RUNTIME_DIR") + "/" + socket;
  struct stat info {};
  return ::stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) ? std::string()
                                                                       : "no Wayland display at " + socket;
}

}  // namespace

TDisplayCheck::TDisplayCheck() {
  std::vector<std::string> platforms = AskedPlatforms();
  if (platforms.empty()) platforms = {"xcb", "wayland"};
  std::string first;
  for (const std::string& name : platforms) {
    std::string problem;
    if (name == "xcb") problem = XProblem(connection_);
    else if (name == "wayland" || name.rfind("wayland-", 0) == 0) problem = WaylandProblem();
    // Any other platform (offscreen, a frame buffer, VNC) opens no display of a window system.
    if (problem.empty()) return;
    // Only the first platform's reason is kept; any later success returns with problem_ left
    // empty.
    if (first.empty()) first = problem;
  }
  problem_ = first;
}

TDisplayCheck::~TDisplayCheck() { Done(); }

void TDisplayCheck::Done() {
  // Done() also runs from the destructor, so nulling the pointer keeps a second call harmless.
  if (connection_) xcb_disconnect(connection_);
  connection_ = nullptr;
}

TFontConfigLoad::TFontConfigLoad()
    : thread_([] {
        PauseAt("font-configuration");
        // Release() calls FcFini only after joining this thread, so it never finalizes while the
        // load is still running.
        FcInit();
      }) {}

TFontConfigLoad::~TFontConfigLoad() { Wait(); }

void TFontConfigLoad::Wait() {
  if (thread_.joinable()) thread_.join();
}

void TFontConfigLoad::Release() {
  Wait();
  FcFini();
}

TImagePluginLoad::TImagePluginLoad(std::string folder)
    : thread_([folder = std::move(folder)] {
        DIR* dir = opendir(folder.c_str());
        if (!dir) return;
        while (const dirent* entry = readdir(dir)) {
          const std::string name = entry->d_name;
          // Skips ".", "..", a bare ".so" and anything without that suffix; "libqjpeg.so" passes.
          if (name.size() <= 3 || name.compare(name.size() - 3, 3, ".so") != 0) continue;
          // Never closed: Qt holds the same library from its own load on.
          dlopen((folder + "/" + name).c_str(), RTLD_LAZY | RTLD_LOCAL);
        }
        closedir(dir);
      }) {}

TImagePluginLoad::~TImagePluginLoad() {
  if (thread_.joinable()) thread_.join();
}

namespace {

uint32_t InternAtom(xcb_connection_t* connection, const std::string& name) {
  // only_if_exists is 1, so an atom nobody made gives 0 instead of being created, and
  // WindowToClose then matches nothing.
  const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 1, uint16_t(name.size()), name.c_str());
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
  const uint32_t atom = reply ? reply->atom : 0;
  std::free(reply);
  return atom;
}

}  // namespace

TCloseRequestReader::TCloseRequestReader(xcb_connection_t* connection) {
  if (!connection || xcb_connection_has_error(connection) != 0) return;
  protocols_ = InternAtom(connection, "WM_PROTOCOLS");
  deleteWindow_ = InternAtom(connection, "WM_DELETE_WINDOW");
}

uint32_t TCloseRequestReader::WindowToClose(const void* event) const {
  if (!event || protocols_ == 0 || deleteWindow_ == 0) return 0;
  const auto* generic = static_cast<const xcb_generic_event_t*>(event);
  // The high bit marks an event another client sent, as a window manager does.
  if ((generic->response_type & 0x7F) != XCB_CLIENT_MESSAGE) return 0;
  const auto* message = static_cast<const xcb_client_message_event_t*>(event);
  // Only a 32-bit WM_PROTOCOLS message whose first word is WM_DELETE_WINDOW names a window;
  // anything else returns 0.
  if (message->format != 32 || message->type != protocols_ || message->data.data32[0] != deleteWindow_) return 0;
  return message->window;
}

}  // namespace vt::platform
