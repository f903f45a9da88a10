// A library another user plants where a victim's program might load it. It
// has none of the entry points the program looks for: if it is ever loaded,
// its constructor has already run, and it leaves a file beside itself
// ("NAME.ran-as-UID") for the test to find.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

namespace {

__attribute__((constructor)) void LeaveTrace() {
  Dl_info info{};
  if (!::dladdr(reinterpret_cast<void*>(&LeaveTrace), &info) || !info.dli_fname) return;
  // Loaded through /proc/self/fd/N the name is the descriptor's: its target
  // is the file itself.
  char real[PATH_MAX];
  if (!::realpath(info.dli_fname, real)) return;
  const std::string trace = std::string(real) + ".ran-as-" + std::to_string(::geteuid());
  const int fd = ::open(trace.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
}

}  // namespace
