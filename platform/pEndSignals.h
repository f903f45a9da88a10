#pragma once
// SIGTERM and SIGINT end the run as Exit does: the handler only writes a
// byte that the event loop reads, and the loop ends the run, saving the
// settings and removing the working folders. Should the loop not come to it
// (the program waits on something that does not answer: a hung drive, a
// file system gone away), the run still ends: at a second such signal, or
// when `graceSeconds` have passed since the first, the process ends by the
// signal at once, without saving; the kernel lets go of the instance lock
// with the process, so the next start is not told that one is running.
namespace vt::platform {

// Installs the handlers; the wake byte goes to `wakeFd` (the write end of a
// non-blocking pipe). Once per process.
void EndOnSignals(int wakeFd, unsigned graceSeconds);

}  // namespace vt::platform
