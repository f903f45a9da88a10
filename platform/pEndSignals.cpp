#include "platform/pEndSignals.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace vt::platform {

namespace {

// Only what a signal handler may touch.
volatile sig_atomic_t g_firstSignal = 0;
int g_wakeFd = -1;
unsigned g_graceSeconds = 0;
TSignalCleanup g_cleanup = nullptr;

constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

void Say(const char* text) {
  size_t length = 0;
  while (text[length]) ++length;
  [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, text, length);
}

// Ends the process by `sig` with its default action: its status says what
// ended it, as if no handler had been installed. What writes were in
// progress leave no temporary file.
void EndBy(int sig) {
  if (g_cleanup) g_cleanup();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void OnEndSignal(int sig) {
  // The code the handler interrupted may be about to read errno.
  const int saved = errno;
  if (g_firstSignal != 0) {
    Say("vantorel: ended at once, without saving the settings.\n");
    EndBy(sig);
    errno = saved;
    return;
  }
  g_firstSignal = sig;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(g_wakeFd, &byte, 1);
  ::alarm(g_graceSeconds);
  errno = saved;
}

void OnGraceOver(int) {
  Say("vantorel: the run did not come to its end in time: ended without saving the settings.\n");
  EndBy(g_firstSignal != 0 ? int(g_firstSignal) : SIGTERM);
}

void OnStopSignal(int sig) {
  const int saved = errno;
  if (g_firstSignal != 0)
    EndBy(sig);
  else
    g_firstSignal = sig;
  errno = saved;
}

// Installs handler for every end signal; each is held while another's
// handler runs, so two at once are still first and second. A signal the
// program was started with ignored (nohup's SIGHUP, SIGINT of a job started
// in the background) stays ignored.
void InstallForEndSignals(void (*handler)(int)) {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  for (const int sig : kEndSignals) sigaddset(&action.sa_mask, sig);
  action.sa_flags = SA_RESTART;
  action.sa_handler = handler;
  for (const int sig : kEndSignals) {
    struct sigaction now {};
    if (sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) continue;
    sigaction(sig, &action, nullptr);
  }
}

}  // namespace

void EndOnSignals(int wakeFd, unsigned graceSeconds, TSignalCleanup cleanup) {
  g_wakeFd = wakeFd;
  g_graceSeconds = graceSeconds;
  g_cleanup = cleanup;
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  action.sa_handler = OnGraceOver;
  sigaction(SIGALRM, &action, nullptr);
  InstallForEndSignals(OnEndSignal);
}

void StopOnSignals(TSignalCleanup cleanup) {
  g_cleanup = cleanup;
  InstallForEndSignals(OnStopSignal);
}

int EndSignalReceived() { return g_firstSignal; }

void EndByReceivedSignal() {
  if (const int sig = g_firstSignal; sig != 0) EndBy(sig);
}

}  // namespace vt::platform
