#include "platform/pEndSignals.h"

#include <signal.h>
#include <unistd.h>

namespace vt::platform {

namespace {

// Only what a signal handler may touch.
volatile sig_atomic_t g_firstSignal = 0;
int g_wakeFd = -1;
unsigned g_graceSeconds = 0;

void Say(const char* text) {
  size_t length = 0;
  while (text[length]) ++length;
  [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, text, length);
}

// Ends the process by `sig` with its default action: its status says what
// ended it, as if no handler had been installed.
void EndBy(int sig) {
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void OnEndSignal(int sig) {
  if (g_firstSignal != 0) {
    Say("vantorel: ended at once, without saving the settings.\n");
    EndBy(sig);
    return;
  }
  g_firstSignal = sig;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(g_wakeFd, &byte, 1);
  ::alarm(g_graceSeconds);
}

void OnGraceOver(int) {
  Say("vantorel: the run did not come to its end in time: ended without saving the settings.\n");
  EndBy(g_firstSignal != 0 ? int(g_firstSignal) : SIGTERM);
}

}  // namespace

void EndOnSignals(int wakeFd, unsigned graceSeconds) {
  g_wakeFd = wakeFd;
  g_graceSeconds = graceSeconds;
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  action.sa_handler = OnGraceOver;
  sigaction(SIGALRM, &action, nullptr);
  // Either signal is held while the other's handler runs, so two at once are
  // still first and second.
  sigaddset(&action.sa_mask, SIGTERM);
  sigaddset(&action.sa_mask, SIGINT);
  action.sa_handler = OnEndSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

}  // namespace vt::platform
