#pragma once
// An open file descriptor with one owner, closed when the owner goes: the
// descriptors the program opens for a while (a file looked at, a folder
// synced, a lock held) are held in one, so that no way out of a function
// leaks them. A descriptor whose close must be checked (the last close of a
// file written, where NFS and FUSE report a failed write) is closed with
// Close, which answers what close said.
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace vt::platform {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  explicit operator bool() const { return Valid(); }
  // Hands the descriptor over; this one then holds none.
  int Release() { return std::exchange(fd_, -1); }
  // Closes what is held and holds fd instead.
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes what is held; false, with errno set, when close reports a
  // failure. Linux releases the descriptor even when close is interrupted,
  // which is no failure.
  bool Close() {
    const int fd = Release();
    return fd < 0 || ::close(fd) == 0 || errno == EINTR;
  }

 private:
  int fd_ = -1;
};

}  // namespace vt::platform
