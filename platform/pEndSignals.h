#pragma once
// SIGTERM, SIGINT and SIGHUP (the terminal the program was started from
// closing) end the run as Exit does: the handler only writes a byte that
// the event loop reads, and the loop ends the run, saving the settings and
// removing the working folders. Should the loop not come to it (the program
// waits on something that does not answer: a hung drive, a file system gone
// away), the run still ends: at a second such signal, or when
// `graceSeconds` have passed since the first, the process ends by the
// signal at once, without saving; the kernel lets go of the instance lock
// with the process, so the next start is not told that one is running.
namespace vt::platform {

// What is done as the process ends at once by a signal (the temporary files
// of writes in progress removed): only calls a signal handler may make.
using TSignalCleanup = void (*)();

// Installs the handlers; the wake byte goes to `wakeFd` (the write end of a
// non-blocking pipe). Once per process.
void EndOnSignals(int wakeFd, unsigned graceSeconds, TSignalCleanup cleanup = nullptr);

// For a program without an event loop (discprobe): the first of SIGINT,
// SIGTERM and SIGHUP is only noted (EndSignalReceived), for the run to stop
// as Cancel stops it, cleaning up as it goes, and the process then to end by
// it (EndByReceivedSignal); a second ends the process at once, by the
// signal, once cleanup has run.
void StopOnSignals(TSignalCleanup cleanup);
// The signal noted, or 0.
int EndSignalReceived();
// Ends the process by the signal noted, as its default action does; returns
// only when none was.
void EndByReceivedSignal();

}  // namespace vt::platform
