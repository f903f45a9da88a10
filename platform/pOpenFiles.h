#pragma once
// The process's open-file limit. A desktop gives a process a soft limit of
// 1024 descriptors (some 256) beneath a hard one that is often far higher:
// the soft limit is raised toward the hard one as the program starts, as
// many programs do, but nothing relies on that: what holds descriptors per
// item of a disc bounds them itself, asking how much room the limit leaves.
#include <cstddef>

namespace vt::platform {

// Raises the soft limit of open files to the hard one, at most to
// kRaisedOpenFiles. Nothing is said when it cannot.
void RaiseOpenFileLimit();
inline constexpr size_t kRaisedOpenFiles = 65536;

// The soft limit of open files (SIZE_MAX for none), and the descriptors
// open in the process now (counted in /proc/self/fd; 0 where it cannot be).
size_t OpenFileLimit();
size_t OpenFilesNow();

}  // namespace vt::platform
