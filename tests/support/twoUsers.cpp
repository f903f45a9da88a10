/*
 * Makes two throwaway system users for one test and runs programs as them. The constructor first
 * removes users left by earlier test processes that were killed, then builds a tree under a
 * temporary folder holding a sticky shared folder and the two homes. The users are made through
 * useradd, retried while the user database is locked. RunAs and StartAs wrap a command line in
 * runuser and `env -i`; StartAs records each background pid in started_ together with its output
 * file. Wait and Stop reap those processes, and the destructor kills any still running before it
 * deletes the users and the tree.
 */
#include "tests/support/twoUsers.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>

extern char** environ;

namespace vt::test {

namespace fs = std::filesystem;

namespace {

// The system tools live in sbin, which a test's PATH may lack.
std::string SystemTool(const std::string& name) {
  // The sbin folders are tried before the bin folders; the result is empty when no folder holds an
  // executable of that name.
  for (const char* folder : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
    const std::string path = folder + name;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

// useradd and userdel lock the user database: other test programs running
// at the same time make them wait their turn.
CommandResult RunLocked(const std::vector<std::string>& argv) {
  CommandResult r;
  WaitFor(
      [&] {
        // Each attempt is bounded to 30 seconds and is retried every 50 ms, for up to 30 seconds
        // in all, while its error text mentions a lock; the last attempt's result is returned.
        r = RunWithin(30, argv);
        const bool busy = r.err.find("lock") != std::string::npos || r.err.find("try again") != std::string::npos;
        return !busy;
      },
      30, 50);
  return r;
}

// Whether every folder from path up to the root may be passed through by any user.
bool OpenToAll(fs::path path) {
  // A relative path ends the loop once parent_path() gives an empty path; an absolute one needs
  // the root check below, since the parent of "/" is "/" again.
  for (; !path.empty(); path = path.parent_path()) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) return false;
    if (path == path.root_path()) break;
  }
  return true;
}

fs::path MakeTree() {
  fs::path base = fs::temp_directory_path();
  // The users must be able to pass through every folder above their homes and the shared folder,
  // so a temporary folder closed to them is replaced by /tmp.
  if (!OpenToAll(base)) base = "/tmp";
  std::string templ = (base / "vt-users-XXXXXX").string();
  // mkdtemp fills in the Xs in place and makes the folder with mode 0700; the chmod opens it to
  // other users, who can read it but not write to it.
  if (!::mkdtemp(templ.data())) return {};
  ::chmod(templ.c_str(), 0755);
  return templ;
}

// The program runuser started: its only child.
pid_t ChildOf(pid_t pid) {
  // The children file lists child pids separated by spaces; only the first is read, and 0 means
  // there is none or the file could not be read.
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  pid_t child = 0;
  return in >> child ? child : 0;
}

// Whether a process has ended (it may wait to be reaped, as a zombie).
bool Ended(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  // With no stat file the process counts as ended, since it is already reaped or gone.
  if (!std::getline(in, line)) return true;
  // The command name in parentheses may itself contain spaces or ')', so the last ')' is searched;
  // the state letter is two characters after it.
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// Users a test program made before it was killed (a time limit, a closed
// pipe) have no process of their maker left: they go, with their tree.
void RemoveLeftUsers() {
  std::vector<std::pair<std::string, fs::path>> left;
  ::setpwent();
  while (const struct passwd* entry = ::getpwent()) {
    const std::string name = entry->pw_name;
    // The names are "vtv-PID-N" or "vta-PID-N", so the maker's pid lies between the fourth
    // character and the next dash: "vta-1234-2" gives 1234.
    if (name.size() < 6 || (name.rfind("vtv-", 0) != 0 && name.rfind("vta-", 0) != 0)) continue;
    const size_t dash = name.find('-', 4);
    if (dash == std::string::npos) continue;
    const pid_t maker = pid_t(std::atol(name.substr(4, dash - 4).c_str()));
    if (maker > 0 && Ended(maker)) left.emplace_back(name, entry->pw_dir);
  }
  ::endpwent();
  // The users are collected first and removed only after endpwent, so the user database is not
  // changed while it is being read.
  for (const auto& [name, home] : left) {
    RunLocked({SystemTool("userdel"), "-f", name});
    // A home is TREE/home/NAME, so its grandparent is the tree; only a folder named like the ones
    // MakeTree makes is removed.
    const fs::path tree = home.parent_path().parent_path();
    std::error_code ec;
    if (tree.filename().string().rfind("vt-users-", 0) == 0) fs::remove_all(tree, ec);
  }
}

}  // namespace

std::string TwoUsers::SkipReason() {
  if (::geteuid() != 0) return "the tests do not run as root";
  for (const char* tool : {"useradd", "userdel", "runuser"})
    if (SystemTool(tool).empty()) return std::string(tool) + " is not installed";
  return {};
}

TwoUsers::TwoUsers() {
  RemoveLeftUsers();
  // The static count keeps apart the users of several objects in one process; the pid keeps apart
  // processes and lets RemoveLeftUsers find the maker.
  static std::atomic<int> count{0};
  const std::string suffix = std::to_string(::getpid()) + "-" + std::to_string(++count);
  tree_ = MakeTree();
  if (tree_.empty()) {
    error_ = "no folder for the test's tree";
    return;
  }
  shared_ = tree_ / "shared";
  fs::create_directories(shared_);
  ::chmod(shared_.c_str(), 01777);
  fs::create_directories(tree_ / "home");
  // On failure error_ holds the reason, and any user already made is in made_, so the destructor
  // still removes it.
  if (!MakeUser(victim_, "vtv-" + suffix) || !MakeUser(attacker_, "vta-" + suffix)) return;
}

bool TwoUsers::MakeUser(User& user, const std::string& name) {
  user.name = name;
  user.home = tree_ / "home" / name;
  // With -M, useradd makes no home; the home is made below, with mode 0700, and then given to the
  // user.
  const CommandResult r = RunLocked({SystemTool("useradd"), "-M", "-d", user.home.string(), "-s",
                                     "/usr/sbin/nologin", "-c", "Vantorel test user", name});
  if (r.exitCode != 0) {
    error_ = "useradd " + name + " failed: " + r.err;
    return false;
  }
  // The name is recorded as soon as useradd succeeds, so the destructor removes the user even when
  // a later step fails.
  made_.push_back(name);
  const struct passwd* entry = ::getpwnam(name.c_str());
  if (!entry) {
    error_ = "no entry for the user " + name;
    return false;
  }
  user.uid = entry->pw_uid;
  user.gid = entry->pw_gid;
  fs::create_directories(user.home);
  ::chmod(user.home.c_str(), 0700);
  Give(user.home, user);
  return true;
}

TwoUsers::~TwoUsers() {
  for (const TStarted& started : started_) {
    if (!started.running) continue;
    // The program under runuser is killed first, then runuser itself, and runuser is reaped.
    if (const pid_t child = ChildOf(started.pid)) ::kill(child, SIGKILL);
    ::kill(started.pid, SIGKILL);
    int status = 0;
    ::waitpid(started.pid, &status, 0);
  }
  for (const std::string& name : made_) RunLocked({SystemTool("userdel"), "-f", name});
  std::error_code ec;
  if (!tree_.empty()) fs::remove_all(tree_, ec);
}

fs::path TwoUsers::InstallFromBuild(const std::vector<std::string>& names) {
  const fs::path bin = tree_ / "bin";
  fs::create_directories(bin);
  ::chmod(bin.c_str(), 0755);
  for (const std::string& name : names) {
    // Only the file name is kept, so "sub/tool" becomes bin/tool.
    fs::copy_file(BuildDir() / name, bin / fs::path(name).filename(), fs::copy_options::overwrite_existing);
    ::chmod((bin / fs::path(name).filename()).c_str(), 0755);
  }
  return bin;
}

std::vector<std::string> TwoUsers::Environment(const User& user, const std::vector<std::string>& more) const {
  std::vector<std::string> env = {"PATH=/usr/local/bin:/usr/bin:/bin",
                                  "HOME=" + user.home.string(),
                                  "USER=" + user.name,
                                  "LOGNAME=" + user.name,
                                  "TMPDIR=" + shared_.string(),
                                  "LC_ALL=C.UTF-8",
                                  "TZ=UTC",
                                  "QT_QPA_PLATFORM=offscreen"};
  env.insert(env.end(), more.begin(), more.end());
  return env;
}

namespace {
std::vector<std::string> AsUser(const TwoUsers::User* user, const std::vector<std::string>& environment,
                                const std::vector<std::string>& argv) {
  std::vector<std::string> line;
  // With a null user there is no runuser and the command runs as the caller; `env -i` drops the
  // inherited environment, so only the given variables reach the program.
  if (user) line = {SystemTool("runuser"), "-u", user->name, "--"};
  line.push_back("/usr/bin/env");
  line.push_back("-i");
  line.insert(line.end(), environment.begin(), environment.end());
  line.insert(line.end(), argv.begin(), argv.end());
  return line;
}
}  // namespace

CommandResult TwoUsers::RunAs(const User* user, const std::vector<std::string>& environment,
                              const std::vector<std::string>& argv, double seconds, const fs::path& workDir) {
  return RunWithin(seconds, AsUser(user, environment, argv), {}, workDir);
}

pid_t TwoUsers::StartAs(const User* user, const std::vector<std::string>& environment,
                        const std::vector<std::string>& argv) {
  const std::vector<std::string> line = AsUser(user, environment, argv);
  std::vector<char*> args;
  for (const std::string& a : line) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Each start gets its own file, numbered by the count of earlier starts: output-0, output-1, and
  // so on.
  const std::string errFile = (tree_ / ("output-" + std::to_string(started_.size()))).string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  // posix_spawn does not search PATH: args[0] is the full path of runuser or of env.
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return 0;
  started_.push_back({pid, errFile, true});
  return pid;
}

std::string TwoUsers::Output(pid_t pid) const {
  for (const TStarted& started : started_)
    if (started.pid == pid) {
      std::ifstream in(started.errorFile);
      std::stringstream text;
      text << in.rdbuf();
      return text.str();
    }
  return {};
}

int TwoUsers::Wait(pid_t pid, double seconds) {
  TStarted* started = nullptr;
  for (TStarted& s : started_)
    if (s.pid == pid && s.running) started = &s;
  if (!started) return -1;
  int status = 0;
  // The child is polled without blocking every 20 ms; running is cleared whatever the outcome, so
  // the destructor does not kill it a second time.
  const bool ended = WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, seconds, 20);
  started->running = false;
  if (!ended) {
    if (const pid_t still = ChildOf(pid)) ::kill(still, SIGKILL);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return 128 + SIGKILL;
  }
  // A death by signal is reported as 128 plus the signal number.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int TwoUsers::Stop(pid_t pid, double seconds) {
  // The program itself gets the signal: runuser would pass it on, but then
  // waits seconds more before it ends.
  for (const TStarted& s : started_)
    if (s.pid == pid && s.running) {
      // The signal goes to runuser's child when one is found, otherwise to runuser itself.
      const pid_t child = ChildOf(pid);
      ::kill(child ? child : pid, SIGTERM);
    }
  return Wait(pid, seconds);
}

void TwoUsers::Give(const fs::path& path, const User& user) const {
  ::lchown(path.c_str(), user.uid, user.gid);
}

}  // namespace vt::test
