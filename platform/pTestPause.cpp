/*
 * In a build with VT_TEST_PAUSES, reads VANTOREL_TEST_PAUSE once into a table of at most four step
 * and FIFO-prefix pairs, each taken at most once across all threads. PauseWanted answers from that
 * table without pausing, PauseAt holds the calling thread on the pair's FIFOs, and ShuffleTiming
 * delays each calling thread from a seed. Without the macro all three do nothing.
 */
#include "platform/pTestPause.h"

#ifdef VT_TEST_PAUSES
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "platform/pUniqueFd.h"
#endif

namespace vt::platform {

#ifdef VT_TEST_PAUSES
namespace {

// One step to pause at, and whether it was.
struct TWantedPause {
  std::string at, prefix;
  // Set by the first thread that matches, through exchange, so two threads reaching the same step
  // never both wait on its FIFOs; once set, PauseWanted stops counting the entry.
  std::atomic<bool> paused{false};
};
constexpr size_t kMostPauses = 4;
TWantedPause wantedPauses[kMostPauses];

// The steps wanted, read once: a copy passes here for every file, and the
// tests set the variable before the process starts, never during its run.
size_t WantedCount() {
  // Filled by a static's initializer, so threads that reach a step together still parse only once.
  // "write=a:/t/p;wait:/t/q" gives two entries; a spec without a colon is skipped, and specs past
  // the fourth kept one are never read.
  static const size_t count = [] {
    const char* const value = std::getenv("VANTOREL_TEST_PAUSE");
    size_t n = 0;
    for (std::string rest = value ? value : ""; !rest.empty() && n < kMostPauses;) {
      const size_t end = rest.find(';');
      const std::string spec = rest.substr(0, end);
      rest = end == std::string::npos ? std::string() : rest.substr(end + 1);
      const size_t colon = spec.find(':');
      if (colon == std::string::npos) continue;
      wantedPauses[n].at = spec.substr(0, colon);
      wantedPauses[n].prefix = spec.substr(colon + 1);
      ++n;
    }
    return n;
  }();
  return count;
}

}  // namespace

bool PauseWanted(const char* step) {
  const size_t length = std::strlen(step);
  for (size_t i = 0; i < WantedCount(); ++i) {
    const TWantedPause& w = wantedPauses[i];
    // The step must be the whole of `at` or be followed by '=': "open" matches "open" and "open=x"
    // but not "opened".
    if (!w.paused.load() && w.at.compare(0, length, step) == 0 && (w.at.size() == length || w.at[length] == '='))
      return true;
  }
  return false;
}

void PauseAt(const char* step, const std::string& detail) {
  const size_t count = WantedCount();
  if (count == 0) return;
  const std::string here = detail.empty() ? std::string(step) : std::string(step) + "=" + detail;
  for (size_t i = 0; i < count; ++i) {
    TWantedPause& w = wantedPauses[i];
    // An entry matches the bare step whatever the detail, or exactly step=detail.
    if ((w.at != step && w.at != here) || w.paused.exchange(true)) continue;
    const std::string line = here + "\n";
    // Opening a FIFO for writing blocks until the test opens it for reading; when either FIFO
    // cannot be opened, the pause passes without waiting.
    if (UniqueFd reached(::open((w.prefix + ".reached").c_str(), O_WRONLY | O_CLOEXEC)); reached) {
      [[maybe_unused]] const ssize_t n = ::write(reached.Get(), line.data(), line.size());
    }
    if (UniqueFd go(::open((w.prefix + ".go").c_str(), O_RDONLY | O_CLOEXEC)); go) {
      char byte = 0;
      // Read to end of file, which comes once the test's writer closes; any bytes written are
      // thrown away.
      while (::read(go.Get(), &byte, 1) > 0) {
      }
    }
    return;
  }
}

void ShuffleTiming() {
  static const char* const seedText = std::getenv("VANTOREL_TEST_SHUFFLE");
  if (!seedText) return;
  // A sequence of each thread's own, from the seed and the thread.
  thread_local std::minstd_rand draw(uint32_t(std::strtoul(seedText, nullptr, 10)) ^
                                     uint32_t(std::hash<std::thread::id>{}(std::this_thread::get_id())));
  // About a quarter of calls each: no delay, a yield, up to 49 µs, or up to 499 µs.
  switch (draw() % 4) {
    case 0: break;
    case 1: std::this_thread::yield(); break;
    case 2: std::this_thread::sleep_for(std::chrono::microseconds(draw() % 50)); break;
    default: std::this_thread::sleep_for(std::chrono::microseconds(draw() % 500)); break;
  }
}
#else
void PauseAt(const char*, const std::string&) {}
bool PauseWanted(const char*) { return false; }
void ShuffleTiming() {}
#endif

}  // namespace vt::platform
