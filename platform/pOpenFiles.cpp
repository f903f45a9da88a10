/*
 * Reads and raises the process's limit of open descriptors, and counts the descriptors open now.
 */
#include "platform/pOpenFiles.h"

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>

namespace vt::platform {

void RaiseOpenFileLimit() {
  rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  // A hard limit of 4096 gives 4096; an unlimited one or 100000 gives 65536.
  const rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? rlim_t(kRaisedOpenFiles)
                                                        : std::min<rlim_t>(limit.rlim_max, kRaisedOpenFiles);
  // The soft limit is only ever raised, never lowered.
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) return;
  limit.rlim_cur = wanted;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

size_t OpenFileLimit() {
  rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  return size_t(limit.rlim_cur);
}

size_t OpenFilesNow() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return 0;
  // Entries starting with a dot, "." and "..", are skipped, since descriptor entries are numbers.
  size_t count = 0;
  while (const dirent* e = ::readdir(dir))
    if (e->d_name[0] != '.') ++count;
  ::closedir(dir);
  // The listing's own descriptor is not the process's.
  return count > 0 ? count - 1 : 0;
}

}  // namespace vt::platform
