#pragma once
// Shared helpers of the test programs: the pinned environment, temporary
// folders, and running Debian's tools (never through a shell).
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vt::test {

// Sets TZ=UTC, LC_ALL=C.UTF-8 and a private, empty VANTOREL_HOME. Called by
// the test mains before any test runs.
void PinEnvironment();
// Empties that VANTOREL_HOME: the test mains do it before each test, so no
// test finds the settings, the short images or the lock another left there.
void EmptyHome();

// An environment variable set (or, with nullptr, unset) for one scope.
class EnvScope {
 public:
  EnvScope(const char* name, const char* value);
  ~EnvScope();
  EnvScope(const EnvScope&) = delete;
  EnvScope& operator=(const EnvScope&) = delete;

 private:
  std::string name_, saved_;
  bool had_ = false;
};

// The source tree and the build tree of this build.
std::filesystem::path SourceDir();
std::filesystem::path BuildDir();

// A fresh folder under the system's temporary folder, removed with its contents
// when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

struct CommandResult {
  int exitCode = -1;  // -1 when the program could not be started
  std::string out;    // standard output
  std::string err;    // standard error
  bool timedOut = false;  // RunWithin: killed at its limit
};

// Runs argv[0] (searched on PATH) with the given arguments and optional input.
CommandResult Run(const std::vector<std::string>& argv, const std::string& input = {},
                  const std::filesystem::path& workDir = {});
// The same, killed (SIGKILL) when it has not ended after `seconds`: for a
// program that must not wait on its input; a generous limit, not a timing.
CommandResult RunWithin(double seconds, const std::vector<std::string>& argv, const std::string& input = {},
                        const std::filesystem::path& workDir = {});

// Starts argv[0] (a path) with the given arguments, its output and errors
// thrown away, without waiting for it: its pid (the caller waits for it),
// -1 when it could not be started.
int StartQuiet(const std::vector<std::string>& argv);

// The words that run `argv` (or, left empty, a program put after them) under
// `strace -f -qq` with `options`. The leak checker of a sanitizer build does
// not run under ptrace, where it ends the program with a fatal error and
// status 1: it is turned off in the programs traced.
std::vector<std::string> UnderStrace(const std::vector<std::string>& options,
                                     const std::vector<std::string>& argv = {});

// What wrudf reads on its standard input to write the files named (paths
// relative to the folder it runs in, "/" between names) into a volume, each
// under its own name, the folders made as they are needed; without the
// answer to its first question and the closing "quit".
std::string WrudfCommands(const std::vector<std::string>& files, const std::string& folder = {});

// True when a program of this name is on PATH.
bool HaveTool(const std::string& name);

// Waits until done() holds, asking again every `everyMs` milliseconds, for up
// to `seconds`: a limit generous for a loaded machine, since the wait ends as
// soon as the condition holds. Whether it held.
bool WaitFor(const std::function<bool()>& done, double seconds, int everyMs = 50);

// Runs body on a thread of its own on which a new descriptor cannot be had
// for a file: open, openat, openat2, creat and dup fail with EMFILE, as in a
// process that has used up its descriptors; the threads body starts inherit
// it, the rest of the process does not. Pipes can still be made: the
// sanitizers' runtime makes one to test that memory can be read before it
// reads it (UBSan's vptr check), and with none to be had it reports a fault
// that is not there, which a process limit (RLIMIT_NOFILE) would bring
// about. False, without running body, when the system refuses the filter.
bool RunOutOfDescriptors(const std::function<void()>& body);

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& file);
void WriteFileBytes(const std::filesystem::path& file, const void* data, size_t size);
inline void WriteFileBytes(const std::filesystem::path& file, const std::vector<uint8_t>& data) {
  WriteFileBytes(file, data.data(), data.size());
}
void WriteTextFile(const std::filesystem::path& file, const std::string& text);

// Sets the access and modification times of a file or folder.
void SetFileTime(const std::filesystem::path& file, time_t when);
// A time as "YYYY-MM-DD hh:mm:ss" in UTC.
std::string UtcTimeText(time_t when);

// Writes each file (a path below top, and its size) with the bytes fill(name,
// i) makes, folders as needed, and dates it `step` seconds after the one
// before (the first: base + step). The date given to each file.
std::map<std::string, time_t> WriteDatedFiles(const std::filesystem::path& top,
                                              const std::vector<std::pair<std::string, size_t>>& files,
                                              time_t base, time_t step,
                                              const std::function<char(const std::string& name, size_t i)>& fill);

// Test data that is not text and differs from block to block (a 2048-byte
// sector), so that a piece read from the wrong place shows:
// byte i = (i * 131 + seed * 7 + i / 2048) % 251.
std::string Pattern(size_t size, int seed = 0);
std::vector<uint8_t> PatternBytes(size_t size, int seed = 0);

// The seed of a test that draws at random: VANTOREL_TEST_SEED when set (to
// replay a run), a new one otherwise. Recorded as the test's property "seed"
// (in the XML report) and printed, so that a failure can be run again.
uint32_t TestSeed();

// A whole tree for comparing: each folder below top as its relative path and
// "/" (with no contents), each file as its relative path and its bytes.
std::map<std::string, std::string> TreeContents(const std::filesystem::path& top);

}  // namespace vt::test

// Skips the current test when a Debian tool it compares against is missing
// (test.sh installs them all; this only helps a developer's partial machine).
#define VT_REQUIRE_TOOL(name)                                      \
  do {                                                             \
    if (!::vt::test::HaveTool(name)) GTEST_SKIP() << name << " is not installed"; \
  } while (0)
