#include "platform/pInstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vt::platform {

std::unique_ptr<TInstanceLock> TInstanceLock::TryAcquire(const std::string& path) {
  // A holder that is ending deletes the file before it lets go: a lock won
  // on a file that is no longer the one at path is tried again on the new one.
  for (int attempt = 0; attempt < 16; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return nullptr;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      return nullptr;
    }
    struct stat held {}, named {};
    if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino)
      return std::unique_ptr<TInstanceLock>(new TInstanceLock(path, fd));
    ::close(fd);
  }
  return nullptr;
}

TInstanceLock::~TInstanceLock() {
  ::unlink(path_.c_str());
  ::close(fd_);
}

}  // namespace vt::platform
