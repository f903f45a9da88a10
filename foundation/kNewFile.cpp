#include "foundation/kNewFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <random>

namespace vt {

namespace {

// The longest path the program hands to the system (PATH_MAX less its NUL).
constexpr size_t kMaxPath = 4095;
constexpr std::string_view kTempPrefix = ".vantorel-";
constexpr std::string_view kTempSuffix = ".tmp";
constexpr size_t kTokenLength = 6;
// Names tried for one temporary file or folder: with random names, running
// out of them means that something other than chance takes them.
constexpr uint32_t kTemporaryTries = 100;

bool IsTokenChar(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool Before(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

// File times are stamped from the kernel's coarse clock; the start read from
// the same clock is never later than a stamp made after it.
const timespec kProgramStart = [] {
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &t);
  return t;
}();

// Errors of an O_TMPFILE open that mean only that the file system has no
// unnamed files (FAT, FUSE, NFS; EISDIR from kernels that predate them).
bool NoUnnamedFiles(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOSYS;
}

// Errors of a rename that refuses to replace meaning that the file system
// does not know the flag (FUSE without rename2, NFS).
bool NoReplaceRefused(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

// Whether /proc gives a name to an open descriptor: linkat names an unnamed
// file through it (naming it by descriptor alone needs a privilege).
bool ProcFdAvailable() {
  static const bool available = ::access("/proc/self/fd", X_OK) == 0;
  return available;
}

}  // namespace

TNewEntry CreateExclusiveFile(const TNameSource& names, uint32_t tries, mode_t mode) {
  TNewEntry entry;
  entry.error = EEXIST;
  for (uint32_t n = 0; n < tries; ++n) {
    const std::string path = names(n);
    if (path.empty()) {
      entry.error = ENAMETOOLONG;
      break;
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
      entry.fd = fd;
      entry.path = path;
      entry.error = 0;
      break;
    }
    entry.error = errno;
    if (entry.error != EEXIST) break;
  }
  return entry;
}

TNewEntry CreateExclusiveFolder(const TNameSource& names, uint32_t tries, mode_t mode) {
  TNewEntry entry;
  entry.error = EEXIST;
  for (uint32_t n = 0; n < tries; ++n) {
    const std::string path = names(n);
    if (path.empty()) {
      entry.error = ENAMETOOLONG;
      break;
    }
    if (::mkdir(path.c_str(), mode) == 0) {
      entry.path = path;
      entry.error = 0;
      break;
    }
    entry.error = errno;
    if (entry.error != EEXIST) break;
  }
  return entry;
}

std::string RandomNameToken() {
  static constexpr char kChars[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  thread_local std::mt19937_64 generator(
      (uint64_t(std::random_device{}()) << 32) ^
      uint64_t(std::chrono::high_resolution_clock::now().time_since_epoch().count()));
  std::uniform_int_distribution<size_t> pick(0, sizeof kChars - 2);
  std::string token(kTokenLength, '0');
  for (char& c : token) c = kChars[pick(generator)];
  return token;
}

std::string TemporaryName() {
  return std::string(kTempPrefix) + RandomNameToken() + std::string(kTempSuffix);
}

bool IsTemporaryName(std::string_view name) {
  if (name.size() != kTempPrefix.size() + kTokenLength + kTempSuffix.size()) return false;
  if (name.substr(0, kTempPrefix.size()) != kTempPrefix || name.substr(name.size() - kTempSuffix.size()) != kTempSuffix)
    return false;
  for (char c : name.substr(kTempPrefix.size(), kTokenLength))
    if (!IsTokenChar(c)) return false;
  return true;
}

timespec ProgramStartTime() { return kProgramStart; }

size_t RemoveStaleTemporaries(const std::string& folder, const std::function<bool(std::string_view)>& legacy,
                              timespec olderThan) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return 0;
  }
  const uid_t me = ::geteuid();
  size_t removed = 0;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (!IsTemporaryName(name) && !(legacy && legacy(name))) continue;
    struct stat st {};
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_uid != me) continue;
    // A file still being written has been changed since this program began.
    const timespec& last = Before(st.st_mtim, st.st_ctim) ? st.st_ctim : st.st_mtim;
    if (Before(last, olderThan) && ::unlinkat(fd, e->d_name, 0) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}

// --- TNewOutput ------------------------------------------------------------------

bool TNewOutput::Open(const std::string& folder, mode_t mode, int* error) {
  Discard();
  lost_ = false;
  folder_ = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  int failure = 0;
  if (ProcFdAvailable()) {
    fd_ = ::open(folder_.empty() ? "." : folder_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd_ >= 0) return true;
    failure = errno;
    if (!NoUnnamedFiles(failure)) {
      if (error) *error = failure;
      return false;
    }
  }
  const TNewEntry entry = CreateExclusiveFile(
      [this](uint32_t) {
        std::string path = folder_ + TemporaryName();
        return path.size() <= kMaxPath ? path : std::string();
      },
      kTemporaryTries, mode);
  if (!entry.Created()) {
    if (error) *error = entry.error;
    return false;
  }
  fd_ = entry.fd;
  temp_ = entry.path;
  return true;
}

bool TNewOutput::CloseFile(int& error) {
  const int fd = fd_;
  fd_ = -1;
  // Linux releases the descriptor even when close is interrupted.
  if (::close(fd) == 0 || errno == EINTR) return true;
  error = errno;
  return false;
}

bool TNewOutput::PlaceUnnamed(const std::string& target, bool replace, int& error) {
  char self[40];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_);
  if (!replace) {
    if (::linkat(AT_FDCWD, self, AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    error = errno;
    return false;
  }
  // Linked in beside the target under a name of its own, then renamed over
  // it in one step: the old entry stays until the new file is whole.
  for (uint32_t n = 0; n < kTemporaryTries; ++n) {
    const std::string beside = folder_ + TemporaryName();
    if (::linkat(AT_FDCWD, self, AT_FDCWD, beside.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      error = errno;
      if (error == EEXIST) continue;
      return false;
    }
    if (::rename(beside.c_str(), target.c_str()) == 0) return true;
    error = errno;
    ::unlink(beside.c_str());
    return false;
  }
  return false;
}

bool TNewOutput::PlaceNamed(const std::string& target, bool replace, int& error) {
  if (replace) {
    if (::rename(temp_.c_str(), target.c_str()) == 0) return true;
    error = errno;
    return false;
  }
  if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
  error = errno;
  if (!NoReplaceRefused(error)) return false;
  // A hard link refuses to replace as well.
  if (::link(temp_.c_str(), target.c_str()) == 0) {
    ::unlink(temp_.c_str());
    return true;
  }
  error = errno;
  if (error == EEXIST) return false;
  // Neither (FAT or exFAT under FUSE). There a rename cannot be trusted with
  // a name the file system refuses: fusefat removes the file it was asked to
  // rename. The name is claimed first, by creating it empty and exclusively:
  // a name that is taken or refused is known before the file is risked, and
  // the rename then replaces only that empty file of the program's own.
  const int claimed = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (claimed < 0) {
    error = errno;
    return false;
  }
  ::close(claimed);
  if (::rename(temp_.c_str(), target.c_str()) == 0) return true;
  error = errno;
  ::unlink(target.c_str());
  return false;
}

void TNewOutput::CheckStillThere() {
  if (temp_.empty()) return;
  struct stat st {};
  if (::lstat(temp_.c_str(), &st) == 0 || errno != ENOENT) return;
  temp_.clear();
  lost_ = true;
}

TNewOutput::TPlaced TNewOutput::Place(const std::string& target,
                                      const std::function<bool(const struct stat&)>& replaceable, int* error) {
  int failure = EBADF;
  const bool named = !temp_.empty();
  const auto fail = [&](TPlaced result) {
    if (error) *error = failure;
    return result;
  };
  if (!named && fd_ < 0) return fail(failed);
  // A temporary file is closed before it gets its name: a write that the
  // file system reports only at the close (NFS, FUSE) keeps it unplaced.
  if (named && fd_ >= 0 && !CloseFile(failure)) {
    Discard();
    return fail(failed);
  }
  bool done = false;
  // Twice at most: an entry in the way that goes before it is looked at
  // leaves the name free for a second try.
  for (int round = 0; round < 2 && !done; ++round) {
    if (named ? PlaceNamed(target, false, failure) : PlaceUnnamed(target, false, failure)) {
      done = true;
      break;
    }
    if (named) CheckStillThere();
    if (lost_) return fail(failed);
    if (failure != EEXIST) return fail(failed);
    if (!replaceable) return fail(taken);
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) {
      failure = errno;
      if (failure == ENOENT) continue;
      return fail(failed);
    }
    if (!replaceable(st)) return fail(taken);
    if (S_ISDIR(st.st_mode)) {
      failure = EISDIR;
      return fail(failed);
    }
    if (!(named ? PlaceNamed(target, true, failure) : PlaceUnnamed(target, true, failure))) {
      if (named) CheckStillThere();
      return fail(failed);
    }
    done = true;
  }
  if (!done) return fail(taken);
  if (named) {
    temp_.clear();
    return placed;
  }
  if (!CloseFile(failure)) {
    // What the file system could not keep is not left under the name.
    ::unlink(target.c_str());
    return fail(failed);
  }
  return placed;
}

void TNewOutput::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

}  // namespace vt
