#pragma once
// Whether the window system Qt will use can be reached, asked before the
// application object is made: Qt ends the process (SIGABRT) when it cannot
// open its platform, and says nothing a user can act on.
#include <string>

namespace vt::platform {

// Empty when a graphical display can be opened (or the platform Qt is told
// to use needs none, such as offscreen); otherwise why not, in a few words.
std::string DisplayProblem();

}  // namespace vt::platform
