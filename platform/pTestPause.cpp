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
#include <thread>

#include "platform/pUniqueFd.h"
#endif

namespace vt::platform {

#ifdef VT_TEST_PAUSES
namespace {

std::atomic<bool> paused{false};

// Read once: a copy passes here for every file, and the tests set the
// variable before the process starts, never during its run.
const char* Wanted() {
  static const char* const wanted = std::getenv("VANTOREL_TEST_PAUSE");
  return wanted;
}

}  // namespace

bool PauseWanted(const char* step) {
  const char* const wanted = Wanted();
  if (!wanted || paused.load()) return false;
  const size_t length = std::strlen(step);
  return std::strncmp(wanted, step, length) == 0 && (wanted[length] == '=' || wanted[length] == ':');
}

void PauseAt(const char* step, const std::string& detail) {
  const char* const wanted = Wanted();
  if (!wanted || paused.load()) return;
  const std::string spec = wanted;
  const size_t colon = spec.find(':');
  if (colon == std::string::npos) return;
  const std::string at = spec.substr(0, colon), prefix = spec.substr(colon + 1);
  const std::string here = detail.empty() ? std::string(step) : std::string(step) + "=" + detail;
  if (at != step && at != here) return;
  if (paused.exchange(true)) return;
  const std::string line = here + "\n";
  if (UniqueFd reached(::open((prefix + ".reached").c_str(), O_WRONLY | O_CLOEXEC)); reached) {
    [[maybe_unused]] const ssize_t n = ::write(reached.Get(), line.data(), line.size());
  }
  if (UniqueFd go(::open((prefix + ".go").c_str(), O_RDONLY | O_CLOEXEC)); go) {
    char byte = 0;
    while (::read(go.Get(), &byte, 1) > 0) {
    }
  }
}

void ShuffleTiming() {
  static const char* const seedText = std::getenv("VANTOREL_TEST_SHUFFLE");
  if (!seedText) return;
  // A sequence of each thread's own, from the seed and the thread.
  thread_local std::minstd_rand draw(uint32_t(std::strtoul(seedText, nullptr, 10)) ^
                                     uint32_t(std::hash<std::thread::id>{}(std::this_thread::get_id())));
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
