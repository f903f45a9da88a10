#pragma once
// A full disk at a chosen byte: while a FileSizeLimit lives, a write that
// would take any file of this process past `bytes` fails with EFBIG, as a
// write to a full disk fails (RLIMIT_FSIZE, with SIGXFSZ ignored so that the
// write fails instead of ending the process).
#include <sys/resource.h>

#include <csignal>

namespace vt::test {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limit = previous_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previousHandler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit previous_{};
  void (*previousHandler_)(int) = SIG_DFL;
};

}  // namespace vt::test
