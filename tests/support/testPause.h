#pragma once
// A program paused at a named step of its run (VANTOREL_TEST_PAUSE, read by
// a build with the tests): the test learns that the step is reached, acts
// (swaps a folder, starts a second run) and lets the program go on. Two
// FIFOs carry it, so the order is certain without a sleep: the program
// writes the step to PREFIX.reached and then waits for PREFIX.go to be
// opened and closed. Every wait of the test is bounded.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/testEnv.h"

namespace vt::test {

class PausedStep {
 public:
  // The FIFOs in folder, open to every user (a run of another user too).
  explicit PausedStep(const std::filesystem::path& folder) : prefix_((folder / "pause").string()) {
    for (const char* end : {".reached", ".go"}) {
      const std::string fifo = prefix_ + end;
      ::mkfifo(fifo.c_str(), 0666);
      ::chmod(fifo.c_str(), 0666);
    }
  }
  // The variable that makes a run stop at `step` ("step" or "step=detail").
  std::string Variable(const std::string& step) const { return "VANTOREL_TEST_PAUSE=" + Spec(step); }
  // What the variable holds for `step`: several, joined by ";", pause a run
  // at each of them.
  std::string Spec(const std::string& step) const { return step + ":" + prefix_; }
  // Waits until the program has reached the step; what it wrote there
  // ("step=detail"), empty when it did not come within `seconds`.
  std::string Reached(double seconds = 120) {
    const int fd = ::open((prefix_ + ".reached").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    std::string line;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, int(seconds * 1000)) > 0) {
      char buffer[256];
      // The program writes its one line and closes: read to its end.
      WaitFor(
          [&] {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) line.append(buffer, size_t(n));
            return n == 0 || (!line.empty() && line.back() == '\n');
          },
          seconds, 1);
    }
    ::close(fd);
    while (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  }
  // Lets the program go on; false when it did not wait for that.
  bool Go(double seconds = 60) {
    int fd = -1;
    // The program opens its end right after it wrote the step.
    WaitFor([&] { return (fd = ::open((prefix_ + ".go").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; },
            seconds, 5);
    if (fd < 0) return false;
    ::close(fd);
    return true;
  }

 private:
  std::string prefix_;
};

}  // namespace vt::test
