// The end signals: the first one wakes the run's loop and ends nothing by
// itself; a run that does not come to its end ends by the signal when the
// grace is over, or at a second signal, and its instance lock is free again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/pEndSignals.h"
#include "platform/pInstanceLock.h"
#include "tests/support/testEnv.h"

namespace vt::platform {
namespace {

struct Ended {
  bool ended = false;
  int status = 0;
};

// Waits up to `seconds` for `child`; killed and said as not ended after that.
Ended WaitEnd(pid_t child, double seconds) {
  Ended e;
  const auto reaped = [&] { return e.ended || (e.ended = ::waitpid(child, &e.status, WNOHANG) == child); };
  e.ended = test::WaitFor(reaped, seconds, 20);
  if (!e.ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &e.status, 0);
  }
  return e;
}

// A run that holds the lock at `lockPath` and, once ready, either answers the
// wake byte by ending as Exit does (status 0) or never looks at it.
pid_t StartRun(const std::string& lockPath, unsigned graceSeconds, bool answers) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    // Only system calls after the fork.
    int wake[2];
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::pipe(wake) != 0) ::_exit(3);
    EndOnSignals(wake[1], graceSeconds);
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(ready[1], &byte, 1);
    if (answers) {
      char got = 0;
      while (::read(wake[0], &got, 1) != 1) {
      }
      ::_exit(0);
    }
    for (;;) ::pause();
  }
  char byte = 0;
  const bool ok = child > 0 && ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  ::close(ready[1]);
  return ok ? child : -1;
}

TEST(EndSignals, TheFirstWakesTheRunWhichEndsAsItDoes) {
  test::TempDir dir;
  const std::string lock = (dir / "vantorel.lock").string();
  for (const int sig : {SIGTERM, SIGINT}) {
    const pid_t run = StartRun(lock, 60, true);
    ASSERT_GT(run, 0);
    ::kill(run, sig);
    const Ended e = WaitEnd(run, 10);
    EXPECT_TRUE(e.ended);
    EXPECT_TRUE(WIFEXITED(e.status) && WEXITSTATUS(e.status) == 0) << e.status;
  }
}

// The run waits on something and never reads the byte: it still ends, by
// the signal, and leaves the lock free.
TEST(EndSignals, ARunThatDoesNotAnswerEndsAfterTheGraceOrAtOnceAtASecondSignal) {
  test::TempDir dir;
  const std::string lock = (dir / "vantorel.lock").string();
  struct Case {
    const char* what;
    unsigned grace;
    int first, second;  // second 0: none
    int endedBy;
  };
  for (const Case& c : {Case{"grace over", 1, SIGTERM, 0, SIGTERM}, Case{"second signal", 600, SIGTERM, SIGINT, SIGINT},
                        Case{"Ctrl-C twice", 600, SIGINT, SIGINT, SIGINT}}) {
    SCOPED_TRACE(c.what);
    const pid_t run = StartRun(lock, c.grace, false);
    ASSERT_GT(run, 0);
    EXPECT_EQ(TInstanceLock::TryAcquire(lock), nullptr);
    ::kill(run, c.first);
    if (c.second) {
      // The first alone ends nothing.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      int status = 0;
      EXPECT_EQ(::waitpid(run, &status, WNOHANG), 0) << "the first signal ended it";
      ::kill(run, c.second);
    }
    const Ended e = WaitEnd(run, 10);
    EXPECT_TRUE(e.ended) << "it went on";
    EXPECT_TRUE(WIFSIGNALED(e.status) && WTERMSIG(e.status) == c.endedBy) << e.status;
    EXPECT_NE(TInstanceLock::TryAcquire(lock), nullptr);
  }
}

}  // namespace
}  // namespace vt::platform
