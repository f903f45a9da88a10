/*
 * Implements the file stream with POSIX calls: reads and writes retry on EINTR and stop short at
 * end of file or on an error, and writes advance the cached position once Position has asked for
 * it.
 */
#include "vorna/vornaStream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace vorna {

size_t TFileStream::ReadAt(uint8_t* buf, size_t len, int64_t offset) {
  const int fd = fd_;
  size_t done = 0;
  if (offset < 0) return 0;
  while (done < len) {
    // pread leaves the descriptor's offset unmoved, so reads do not disturb the followed output
    // position.
    const ssize_t n = pread(fd, buf + done, len - done, offset + int64_t(done));
    if (n > 0) {
      done += size_t(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  return done;
}

size_t TFileStream::Write(const uint8_t* buf, size_t len) {
  const int fd = fd_;
  size_t done = 0;
  while (done < len) {
    const ssize_t n = write(fd, buf + done, len - done);
    if (n > 0) {
      done += size_t(n);
      // Until Position first asks lseek, position_ stays -1 and is not followed.
      if (position_ >= 0) position_ += n;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  return done;
}

int64_t TFileStream::Size() {
  struct stat st{};
  if (fstat(fd_, &st) != 0) throw std::runtime_error("fstat");
  return st.st_size;
}

int64_t TFileStream::Position() {
  if (position_ < 0) {
    position_ = lseek(fd_, 0, SEEK_CUR);
    if (position_ < 0) throw std::runtime_error("lseek");
  }
  return position_;
}

}  // namespace vorna
