// The one-instance guard: refused while held, by this process or another,
// free again once the holder lets go or is killed, and gone when released.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/pInstanceLock.h"
#include "tests/support/testEnv.h"

namespace vt::platform {
namespace {

namespace fs = std::filesystem;

TEST(InstanceLock, HeldOnceAndGoneWhenReleased) {
  test::TempDir dir;
  const std::string path = (dir / "vantorel.lock").string();
  auto first = TInstanceLock::TryAcquire(path);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(TInstanceLock::TryAcquire(path), nullptr);
  first.reset();
  EXPECT_FALSE(fs::exists(path));
  EXPECT_NE(TInstanceLock::TryAcquire(path), nullptr);
  EXPECT_EQ(TInstanceLock::TryAcquire((dir / "missing" / "vantorel.lock").string()), nullptr);
}

// Another process holds it; killed, it leaves its file but no lock.
TEST(InstanceLock, AKilledHolderLeavesItFree) {
  test::TempDir dir;
  const std::string path = (dir / "vantorel.lock").string();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only system calls after the fork: the holder takes the lock as the
    // guard does.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    const char byte = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 1 : 0;
    [[maybe_unused]] const ssize_t n = ::write(ready[1], &byte, 1);
    for (;;) ::pause();
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_EQ(byte, 1);
  EXPECT_EQ(TInstanceLock::TryAcquire(path), nullptr);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(fs::exists(path));
  EXPECT_NE(TInstanceLock::TryAcquire(path), nullptr);
}

}  // namespace
}  // namespace vt::platform
