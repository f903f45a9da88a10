#pragma once
// The one-instance-per-user guard: an exclusive flock on a lock file. The
// kernel drops the lock with the process, however it ends, so a run that
// crashed leaves no lock behind to detect and break; nothing is written or
// synced, so taking it costs a few system calls.
#include <memory>
#include <string>

namespace vt::platform {

class TInstanceLock {
 public:
  // The lock on path, or nothing when another holder has it or the file
  // cannot be made.
  static std::unique_ptr<TInstanceLock> TryAcquire(const std::string& path);
  // Deletes the file and lets go.
  ~TInstanceLock();
  TInstanceLock(const TInstanceLock&) = delete;
  TInstanceLock& operator=(const TInstanceLock&) = delete;

 private:
  TInstanceLock(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string path_;
  int fd_;
};

}  // namespace vt::platform
