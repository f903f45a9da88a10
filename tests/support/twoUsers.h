#pragma once
// Two real users of this machine for the tests of what another local user
// (or root with a user's HOME) can do to a user of the program: a victim and
// an attacker, made with useradd for one test and removed, with every
// process the test started as them, when it ends, whether it passed or not.
// Each side runs as `runuser -u NAME -- env -i VAR=... PROGRAM ...`; what they
// share is a sticky folder of the test's own (never the machine's /tmp),
// given to both as TMPDIR. Only root can make users: SkipReason() says why a
// test cannot run.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/testEnv.h"

namespace vt::test {

class TwoUsers {
 public:
  struct User {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    std::filesystem::path home;  // in the test's tree, the user's own (0700)
  };

  // Why the users cannot be made here (not root, a tool missing), or empty.
  static std::string SkipReason();

  // Makes both users and the tree: Tree() (root's, readable by all) holding
  // Shared() (mode 1777) and the users' homes. Error() says what failed.
  TwoUsers();
  ~TwoUsers();
  TwoUsers(const TwoUsers&) = delete;
  TwoUsers& operator=(const TwoUsers&) = delete;

  const std::string& Error() const { return error_; }
  const User& Victim() const { return victim_; }
  const User& Attacker() const { return attacker_; }
  const std::filesystem::path& Tree() const { return tree_; }
  const std::filesystem::path& Shared() const { return shared_; }

  // Copies the named files of the build folder (the program, discprobe, the
  // libraries beside them, a test program) into Tree()/bin, where both users
  // may run them: the build folder itself may be closed to them. The folder.
  std::filesystem::path InstallFromBuild(const std::vector<std::string>& names);

  // What every side is given: PATH, HOME, TMPDIR=Shared(), the locale, the
  // time zone, an offscreen Qt. Further VAR=VALUE items add to it.
  std::vector<std::string> Environment(const User& user, const std::vector<std::string>& more = {}) const;
  // Runs argv as the user with exactly that environment (root: user null),
  // in workDir when given, ended after `seconds`.
  CommandResult RunAs(const User* user, const std::vector<std::string>& environment,
                      const std::vector<std::string>& argv, double seconds = 60,
                      const std::filesystem::path& workDir = {});
  // The same in the background: standard output and error go to a file read
  // by Output. Wait answers the exit status once it ended (SIGKILL after
  // `seconds`, then 128 + 9); Stop sends SIGTERM first.
  pid_t StartAs(const User* user, const std::vector<std::string>& environment, const std::vector<std::string>& argv);
  std::string Output(pid_t pid) const;
  int Wait(pid_t pid, double seconds = 20);
  int Stop(pid_t pid, double seconds = 20);

  // Gives a file, folder, link or FIFO to the user (chown, never following).
  void Give(const std::filesystem::path& path, const User& user) const;

 private:
  bool MakeUser(User& user, const std::string& name);
  std::filesystem::path tree_, shared_;
  User victim_, attacker_;
  std::vector<std::string> made_;
  struct TStarted {
    pid_t pid;
    std::string errorFile;
    bool running;
  };
  std::vector<TStarted> started_;
  std::string error_;
};

}  // namespace vt::test

// Skips the current test, with the reason printed, where two users cannot be made.
#define VT_REQUIRE_TWO_USERS()                                              \
  do {                                                                      \
    const std::string why = ::vt::test::TwoUsers::SkipReason();             \
    if (!why.empty()) GTEST_SKIP() << "two users cannot be made: " << why; \
  } while (0)
