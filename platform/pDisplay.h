#pragma once
// Whether the window system Qt will use can be reached, asked before the
// application object is made: Qt ends the process (SIGABRT) when it cannot
// open its platform, and says nothing a user can act on.
#include <cstdint>
#include <string>
#include <thread>

struct xcb_connection_t;

namespace vt::platform {

// Asks on construction. An X connection that answered is held until Done()
// (or the end of the check): an X server that starts over once its last
// client leaves (Xvfb, Xorg outside a session) turns away every client for
// the moment it takes, so the check closing its connection before Qt opened
// its own would make Qt fail on a display that is there.
class TDisplayCheck {
 public:
  TDisplayCheck();
  ~TDisplayCheck();
  TDisplayCheck(const TDisplayCheck&) = delete;
  TDisplayCheck& operator=(const TDisplayCheck&) = delete;

  // Empty when a graphical display can be opened (or the platform Qt is told
  // to use needs none, such as offscreen); otherwise why not, in a few words.
  const std::string& Problem() const { return problem_; }
  // Lets the check's connection go: called once Qt holds its own.
  void Done();

 private:
  std::string problem_;
  xcb_connection_t* connection_ = nullptr;
};

// The font configuration loaded in a thread of its own while Qt opens the
// display: fontconfig parses its XML files and maps the caches of the
// installed fonts, some ten milliseconds that the first text drawn (the
// splash's) would otherwise wait for on the window's thread. Started after
// the check that the settings folders are the user's (a stale cache is
// written there). Wait() before the first font is asked for: fontconfig
// loads its configuration again in a caller that comes while another loads it.
class TFontConfigLoad {
 public:
  TFontConfigLoad();
  ~TFontConfigLoad();
  TFontConfigLoad(const TFontConfigLoad&) = delete;
  TFontConfigLoad& operator=(const TFontConfigLoad&) = delete;
  void Wait();
  // For a run that ends before Qt is made: waits for the load and frees the
  // configuration, which Qt's font database frees as it goes otherwise.
  void Release();

 private:
  std::thread thread_;
};

// The image format plugins of `folder` (Qt's, for this Qt) loaded in a
// thread of its own while Qt opens the display and the splash is made. The
// first picture read (the splash's emblem, the menu bar's own button) makes
// Qt offer it to every such plugin, loading each with the libraries it
// needs: some hundred page faults on the window's thread, where Qt now finds
// them loaded. They stay loaded for the run, as Qt keeps its plugins; one
// that does not load is left to Qt, which says why when it tries.
class TImagePluginLoad {
 public:
  explicit TImagePluginLoad(std::string folder);
  ~TImagePluginLoad();
  TImagePluginLoad(const TImagePluginLoad&) = delete;
  TImagePluginLoad& operator=(const TImagePluginLoad&) = delete;

 private:
  std::thread thread_;
};

// A window manager's request to close a window (the client message
// WM_PROTOCOLS with WM_DELETE_WINDOW that Alt+F4 or a frame's close button
// sends), read from the events of an X connection: Qt's own, whose events
// the program sees before Qt handles them. Qt drops such a request for a
// window that a modal dialog blocks; the program acts on it there.
class TCloseRequestReader {
 public:
  // Learns the two atoms on `connection` (nothing is read without one).
  explicit TCloseRequestReader(xcb_connection_t* connection);
  // The X window an event (an xcb_generic_event_t) asks to close; 0 for any
  // other event.
  uint32_t WindowToClose(const void* event) const;

 private:
  uint32_t protocols_ = 0;
  uint32_t deleteWindow_ = 0;
};

}  // namespace vt::platform
