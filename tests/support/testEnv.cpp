/*
 * Gives the tests a fixed environment and process helpers. PinEnvironment fixes the time zone, the
 * locale and a private home folder that is removed at exit; EnvScope and TempDir undo what they
 * set when they end. RunWithin starts a program with its three standard streams on pipes, collects
 * its output and can kill it at a deadline. RunOutOfDescriptors runs a body on a thread where
 * every call that makes a descriptor fails with EMFILE. The rest writes, reads, dates and lists
 * files and folders, makes repeatable byte patterns and builds a wrudf script from a list of
 * files.
 */
#include "tests/support/testEnv.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

// The current environment, passed to each spawned program so it inherits what PinEnvironment and
// EnvScope set.
extern char** environ;

namespace vt::test {
namespace fs = std::filesystem;

namespace {
fs::path MakeUniqueDir(const std::string& prefix) {
  // mkdtemp replaces the six X in place, which is why the template is a writable string; it
  // creates the folder or the call throws.
  std::string templ = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  return templ;
}

// Stays empty until PinEnvironment runs, so RemoveHome and EmptyHome do nothing before then.
fs::path g_home;
void RemoveHome() {
  std::error_code ec;
  if (!g_home.empty()) fs::remove_all(g_home, ec);
}
}  // namespace

void PinEnvironment() {
  setenv("TZ", "UTC", 1);
  // tzset makes the C library read the new TZ at once, so later time conversions use UTC.
  tzset();
  setenv("LC_ALL", "C.UTF-8", 1);
  g_home = MakeUniqueDir("vt-home-");
  setenv("VANTOREL_HOME", g_home.c_str(), 1);
  std::atexit(RemoveHome);
#ifdef VT_LSAN_SUPPRESSIONS
  // The sanitizer build: the programs the tests start (the real program,
  // discprobe) leave the system's libraries' leaks of lsan.supp unsaid (and
  // uncounted on standard error), and UBSan prints the stack of a report. A
  // value given from outside is kept.
  setenv("LSAN_OPTIONS", "suppressions=" VT_LSAN_SUPPRESSIONS ":print_suppressions=0", 0);
  setenv("UBSAN_OPTIONS", "print_stacktrace=1", 0);
#endif
}

// Removes what the home folder holds but keeps the folder itself, so VANTOREL_HOME still names an
// existing folder; errors are ignored through ec.
void EmptyHome() {
  if (g_home.empty()) return;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(g_home, ec)) fs::remove_all(entry.path(), ec);
}

EnvScope::EnvScope(const char* name, const char* value) : name_(name) {
  // The old value is copied because the pointer getenv returns may change with the next setenv; a
  // null value unsets the variable.
  if (const char* old = std::getenv(name)) {
    had_ = true;
    saved_ = old;
  }
  if (value) ::setenv(name, value, 1);
  else ::unsetenv(name);
}

EnvScope::~EnvScope() {
  // Restores the state from before: the saved text if the variable existed, even an empty one, or
  // no variable at all.
  if (had_) ::setenv(name_.c_str(), saved_.c_str(), 1);
  else ::unsetenv(name_.c_str());
}

// Both come from the build (compile definitions), so a test program finds
// them wherever it is started from.
fs::path SourceDir() { return VT_SOURCE_DIR; }

fs::path BuildDir() { return VT_BUILD_DIR; }

TempDir::TempDir() : path_(MakeUniqueDir("vt-test-")) {}
TempDir::~TempDir() {
  // The error code keeps the destructor from throwing when the folder is already gone.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// Follows child processes quietly and turns off leak detection in the traced program while keeping
// any ASAN_OPTIONS already set. For example, with ASAN_OPTIONS=a=1 the second word is
// ASAN_OPTIONS=a=1:detect_leaks=0.
std::vector<std::string> UnderStrace(const std::vector<std::string>& options, const std::vector<std::string>& argv) {
  const char* const asan = std::getenv("ASAN_OPTIONS");
  const std::string untracedLeaks = "ASAN_OPTIONS=" + (asan ? std::string(asan) + ":" : "") + "detect_leaks=0";
  std::vector<std::string> words = {"env", untracedLeaks, "strace", "-f", "-qq"};
  words.insert(words.end(), options.begin(), options.end());
  words.insert(words.end(), argv.begin(), argv.end());
  return words;
}

// Starts argv[0] by its path, with no PATH lookup, and with standard output and error on
// /dev/null. It returns the pid, or -1 when the spawn fails; the caller waits for the child. The
// copy gives writable words that stay valid through the spawn.
int StartQuiet(const std::vector<std::string>& argv) {
  std::vector<std::string> line = argv;
  std::vector<char*> raw;
  for (std::string& a : line) raw.push_back(a.data());
  raw.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? int(pid) : -1;
}

CommandResult Run(const std::vector<std::string>& argv, const std::string& input,
                  const fs::path& workDir) {
  return RunWithin(0, argv, input, workDir);
}

CommandResult RunWithin(double seconds, const std::vector<std::string>& argv, const std::string& input,
                        const fs::path& workDir) {
  CommandResult r;
  int inPipe[2], outPipe[2], errPipe[2];
  // The pipes are close-on-exec, so the child keeps only the ends copied onto 0, 1 and 2. When a
  // pipe or the spawn fails, r is returned as it was built.
  if (pipe2(inPipe, O_CLOEXEC) || pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC)) return r;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
  if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&fa, workDir.c_str());
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent closes the child's ends so that its reads see end of file once the child closes its
  // outputs.
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  if (rc != 0) {
    close(inPipe[1]);
    close(outPipe[0]);
    close(errPipe[0]);
    return r;
  }
  // Feed the input and drain both outputs together, so neither side blocks.
  size_t inPos = 0;
  int inFd = inPipe[1];
  // Empty input closes standard input at once, so the child reads end of file instead of waiting.
  if (input.empty()) {
    close(inFd);
    inFd = -1;
  }
  bool outOpen = true, errOpen = true;
  char buf[65536];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (outOpen || errOpen || inFd >= 0) {
    pollfd fds[3];
    int n = 0;
    if (outOpen) fds[n++] = {outPipe[0], POLLIN, 0};
    if (errOpen) fds[n++] = {errPipe[0], POLLIN, 0};
    if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
    // A wait of -1 blocks until an event. It is used when there is no limit (seconds 0 or less),
    // and also after a timeout, since the killed child's pipes will close.
    int wait = -1;
    if (seconds > 0 && !r.timedOut) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      wait = int(std::max<int64_t>(left.count(), 0));
    }
    const int ready = poll(fds, n, wait);
    // An EINTR just goes round the loop again; any other poll error stops collecting.
    if (ready < 0 && errno != EINTR) break;
    if (ready == 0 && wait >= 0) {
      // Past the limit: the program is ended, and what it wrote is still read.
      r.timedOut = true;
      kill(pid, SIGKILL);
      continue;
    }
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == inFd) {
        // A partial write advances inPos; a failed write, as when the child has closed its input,
        // drops the rest of the input.
        ssize_t w = write(inFd, input.data() + inPos, input.size() - inPos);
        if (w > 0) inPos += size_t(w);
        if (w < 0 || inPos == input.size()) {
          close(inFd);
          inFd = -1;
        }
        continue;
      }
      // A read of 0 (end of file) or an error marks that stream closed, which a hang-up also
      // reaches through this read.
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      bool isOut = fds[i].fd == outPipe[0];
      if (got > 0) {
        (isOut ? r.out : r.err).append(buf, size_t(got));
      } else {
        (isOut ? outOpen : errOpen) = false;
      }
    }
  }
  close(outPipe[0]);
  close(errPipe[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A program ended by a signal gives 128 plus the signal's number, as shells do: the SIGKILL
  // after a timeout gives 137.
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// Returns false, without running body, on other architectures or when the flag or filter cannot be
// set.
bool RunOutOfDescriptors(const std::function<void()>& body) {
#if defined(__x86_64__)
  constexpr uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
  return false;
#endif
  // The #ifdef guards leave out calls this architecture does not have.
  static const int kNewDescriptor[] = {
#ifdef __NR_open
      __NR_open,
#endif
#ifdef __NR_creat
      __NR_creat,
#endif
#ifdef __NR_openat2
      __NR_openat2,
#endif
      __NR_openat, __NR_dup};
  // The filter checks the architecture first, because call numbers differ between architectures:
  // any other architecture's call is allowed. Then it loads the call's number.
  std::vector<sock_filter> program = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  for (const int nr : kNewDescriptor) {
    // On a match the filter falls through to the EMFILE return; otherwise it skips that return and
    // tests the next call.
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, uint32_t(nr), 0, 1));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EMFILE));
  }
  // Any call not in the list is allowed.
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  const sock_fprog filter{uint16_t(program.size()), program.data()};
  bool filtered = false;
  // The filter (and the no-new-privileges flag it needs) holds for the
  // thread that sets it and the threads it starts, and ends with them.
  std::thread worker([&] {
    filtered = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
               ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) == 0;
    if (filtered) body();
  });
  worker.join();
  return filtered;
}

bool WaitFor(const std::function<bool()>& done, double seconds, int everyMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    // done is asked once more at the deadline, so a condition met during the last sleep still
    // counts.
    if (std::chrono::steady_clock::now() >= until) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(everyMs));
  }
  return true;
}

std::string Pattern(size_t size, int seed) {
  std::string s(size, '\0');
  // Depends only on size, seed and position: i * 131 mod 251 repeats every 251 bytes, and i / 2048
  // shifts the sequence every 2048 bytes. For example, size 4 and seed 0 give the bytes 0, 131,
  // 11, 142.
  for (size_t i = 0; i < size; ++i) s[i] = char((i * 131 + size_t(seed) * 7 + i / 2048) % 251);
  return s;
}

std::vector<uint8_t> PatternBytes(size_t size, int seed) {
  const std::string s = Pattern(size, seed);
  return std::vector<uint8_t>(s.begin(), s.end());
}

uint32_t TestSeed() {
  // A given seed repeats an earlier run. Otherwise a random seed is drawn, printed and recorded as
  // a test property, so a failing run can be repeated.
  const char* given = getenv("VANTOREL_TEST_SEED");
  uint32_t seed = 0;
  if (given && *given)
    seed = uint32_t(std::strtoul(given, nullptr, 10));
  else
    seed = std::random_device{}();
  ::testing::Test::RecordProperty("seed", std::to_string(seed));
  std::printf("seed %u (run again with VANTOREL_TEST_SEED=%u)\n", seed, seed);
  return seed;
}

bool HaveTool(const std::string& name) {
  const char* path = getenv("PATH");
  if (!path) return false;
  std::string p = path;
  size_t start = 0;
  // An empty PATH entry gives a relative candidate, which is checked in the working folder. The
  // loop runs until start passes the end, so a trailing colon counts as such an entry.
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    fs::path candidate = fs::path(p.substr(start, end - start)) / name;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

std::vector<uint8_t> ReadFileBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  // Throws when the file cannot be opened, so a missing file fails the test instead of comparing
  // as empty.
  if (!in) throw std::runtime_error("cannot open " + file.string());
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFileBytes(const fs::path& file, const void* data, size_t size) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot create " + file.string());
  out.write(static_cast<const char*>(data), std::streamsize(size));
}

void WriteTextFile(const fs::path& file, const std::string& text) {
  WriteFileBytes(file, text.data(), text.size());
}

void SetFileTime(const fs::path& file, time_t when) {
  // Sets both access and modification times to `when`, to the second.
  const timespec times[2] = {{when, 0}, {when, 0}};
  if (::utimensat(AT_FDCWD, file.c_str(), times, 0) != 0) throw std::runtime_error("cannot date " + file.string());
}

std::string UtcTimeText(time_t when) {
  char text[32];
  // gmtime gives UTC text whatever TZ says.
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", std::gmtime(&when));
  return text;
}

// Each file's time is base plus step times its 1-based position: with base 1000 and step 10, the
// first file gets 1010 and the second 1020. Parent folders are created as needed, and fill gives
// each byte.
std::map<std::string, time_t> WriteDatedFiles(const fs::path& top,
                                              const std::vector<std::pair<std::string, size_t>>& files,
                                              time_t base, time_t step,
                                              const std::function<char(const std::string& name, size_t i)>& fill) {
  std::map<std::string, time_t> dates;
  time_t when = base;
  for (const auto& [name, size] : files) {
    const fs::path p = top / name;
    fs::create_directories(p.parent_path());
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = fill(name, i);
    WriteTextFile(p, data);
    when += step;
    SetFileTime(p, when);
    dates[name] = when;
  }
  return dates;
}

// folder is empty or ends with a slash. Direct files get a cp each. Then each subfolder, in
// first-seen order, gets mkdir, cdc into it, its own commands by recursion, and cdc .. back out.
// For example, a and d/b with folder "" give cp a a, mkdir d, cdc d, cp d/b b, cdc ..
std::string WrudfCommands(const std::vector<std::string>& files, const std::string& folder) {
  std::string script;
  std::vector<std::string> subfolders;
  for (const std::string& name : files) {
    if (name.rfind(folder, 0) != 0) continue;
    const std::string rest = name.substr(folder.size());
    const size_t slash = rest.find('/');
    if (slash == std::string::npos)
      script += "cp " + name + " " + rest + "\n";
    else if (std::find(subfolders.begin(), subfolders.end(), rest.substr(0, slash)) == subfolders.end())
      subfolders.push_back(rest.substr(0, slash));
  }
  for (const std::string& sub : subfolders)
    script += "mkdir " + sub + "\ncdc " + sub + "\n" + WrudfCommands(files, folder + sub + "/") + "cdc ..\n";
  return script;
}

std::map<std::string, std::string> TreeContents(const fs::path& top) {
  std::map<std::string, std::string> contents;
  for (const auto& e : fs::recursive_directory_iterator(top)) {
    const std::string rel = fs::relative(e.path(), top).string();
    if (e.is_directory()) {
      // A folder's key ends with a slash and holds empty content, so empty folders are compared
      // too.
      contents[rel + "/"] = "";
    } else {
      const auto bytes = ReadFileBytes(e.path());
      contents[rel] = std::string(bytes.begin(), bytes.end());
    }
  }
  return contents;
}

}  // namespace vt::test
