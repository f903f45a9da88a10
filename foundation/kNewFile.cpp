#include "foundation/kNewFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "foundation/kStreams.h"
#include "foundation/kSysUtil.h"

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
  platform::UniqueFd opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!opened) return 0;
  DIR* dir = ::fdopendir(opened.Get());
  if (!dir) return 0;
  // The listing owns the descriptor from here.
  const int fd = opened.Release();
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
  if (ProcFdAvailable()) {
    fd_.Reset(::open(folder_.empty() ? "." : folder_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
    if (fd_) return true;
    const int failure = errno;
    if (!NoUnnamedFiles(failure)) {
      if (error) *error = failure;
      return false;
    }
  }
  return OpenTemporary(mode, error);
}

bool TNewOutput::OpenNamed(const std::string& folder, mode_t mode, int* error) {
  Discard();
  lost_ = false;
  folder_ = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  return OpenTemporary(mode, error);
}

bool TNewOutput::OpenTemporary(mode_t mode, int* error) {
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
  fd_.Reset(entry.fd);
  temp_ = entry.path;
  return true;
}

bool TNewOutput::CloseFile(int& error) {
  if (fd_.Close()) return true;
  error = errno;
  return false;
}

bool TNewOutput::PlaceUnnamed(const std::string& target, bool replace, int& error) {
  char self[40];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_.Get());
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

namespace {

// Renames the file from to target, replacing an entry there only when
// replace is set.
bool RenameNamed(const std::string& from, const std::string& target, bool replace, int& error) {
  if (replace) {
    if (::rename(from.c_str(), target.c_str()) == 0) return true;
    error = errno;
    return false;
  }
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
  error = errno;
  if (!NoReplaceRefused(error)) return false;
  // A hard link refuses to replace as well.
  if (::link(from.c_str(), target.c_str()) == 0) {
    ::unlink(from.c_str());
    return true;
  }
  error = errno;
  if (error == EEXIST) return false;
  // Neither (FAT or exFAT under FUSE). There a rename cannot be trusted with
  // a name the file system refuses: fusefat removes the file it was asked to
  // rename. The name is claimed first, by creating it empty and exclusively:
  // a name that is taken or refused is known before the file is risked, and
  // the rename then replaces only that empty file of the program's own.
  if (!platform::UniqueFd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600))) {
    error = errno;
    return false;
  }
  if (::rename(from.c_str(), target.c_str()) == 0) return true;
  error = errno;
  ::unlink(target.c_str());
  return false;
}

// After a failed rename: whether the file is still there.
bool StillThere(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// Gives a file its name target: first without replacing anything, then, when
// an entry of that name is there and replaceable accepts it (never a
// folder), in its place. attempt(replace, error) makes one try; gone() tells,
// after a failed one, that the file itself is no longer there.
TNewOutput::TPlaced PlaceUnder(const std::string& target, const std::function<bool(const struct stat&)>& replaceable,
                               const std::function<bool(bool, int&)>& attempt, const std::function<bool()>& gone,
                               int& failure) {
  // Twice at most: an entry in the way that goes before it is looked at
  // leaves the name free for a second try.
  for (int round = 0; round < 2; ++round) {
    if (attempt(false, failure)) return TNewOutput::placed;
    if (gone() || failure != EEXIST) return TNewOutput::failed;
    if (!replaceable) return TNewOutput::taken;
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) {
      failure = errno;
      if (failure == ENOENT) continue;
      return TNewOutput::failed;
    }
    if (!replaceable(st)) return TNewOutput::taken;
    if (S_ISDIR(st.st_mode)) {
      failure = EISDIR;
      return TNewOutput::failed;
    }
    if (attempt(true, failure)) return TNewOutput::placed;
    gone();
    return TNewOutput::failed;
  }
  return TNewOutput::taken;
}

}  // namespace

TNewOutput::TPlaced TNewOutput::Place(const std::string& target,
                                      const std::function<bool(const struct stat&)>& replaceable, int* error) {
  int failure = EBADF;
  const bool named = !temp_.empty();
  const auto fail = [&](TPlaced result) {
    if (error) *error = failure;
    return result;
  };
  if (!named && !fd_) return fail(failed);
  // A temporary file is closed before it gets its name: a write that the
  // file system reports only at the close (NFS, FUSE) keeps it unplaced.
  if (named && fd_ && !CloseFile(failure)) {
    Discard();
    return fail(failed);
  }
  if (named) {
    bool lost = false;
    const TPlaced result = RenameEntry(temp_, target, replaceable, &failure, &lost);
    if (lost) {
      temp_.clear();
      lost_ = true;
    }
    if (result != placed) return fail(result);
    temp_.clear();
    return placed;
  }
  const TPlaced result = PlaceUnder(
      target, replaceable, [&](bool replace, int& e) { return PlaceUnnamed(target, replace, e); },
      [] { return false; }, failure);
  if (result != placed) return fail(result);
  if (!CloseFile(failure)) {
    // What the file system could not keep is not left under the name.
    ::unlink(target.c_str());
    return fail(failed);
  }
  return placed;
}

void TNewOutput::Discard() {
  fd_.Reset();
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

std::string TNewOutput::Keep() {
  if (temp_.empty()) {
    Discard();
    return {};
  }
  fd_.Reset();
  std::string kept;
  kept.swap(temp_);
  return kept;
}

TNewOutput::TPlaced RenameEntry(const std::string& from, const std::string& to,
                                const std::function<bool(const struct stat&)>& replaceable, int* error, bool* lost) {
  int failure = 0;
  bool gone = false;
  const TNewOutput::TPlaced result = PlaceUnder(
      to, replaceable, [&](bool replace, int& e) { return RenameNamed(from, to, replace, e); },
      [&] { return gone = gone || !StillThere(from); }, failure);
  if (result != TNewOutput::placed && error) *error = failure;
  if (lost) *lost = gone;
  return result;
}

namespace {

// Where a save writes: the target itself, or, for a symbolic link, the
// regular file it points at (so that a linked dotfile keeps its link). A link
// to anything else, and any entry that is not a regular file, is not written
// (EINVAL; EISDIR for a folder). `existing` tells whether a file is there.
bool SaveDestination(const std::string& target, std::string& destination, struct stat& existing, bool& exists,
                     int& error) {
  destination = target;
  exists = false;
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    error = errno;
    return false;
  }
  if (S_ISLNK(st.st_mode)) {
    char* resolved = ::realpath(target.c_str(), nullptr);
    if (!resolved || ::stat(resolved, &st) != 0) {
      std::free(resolved);
      error = EINVAL;
      return false;
    }
    destination = resolved;
    std::free(resolved);
  }
  if (!S_ISREG(st.st_mode)) {
    error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return false;
  }
  existing = st;
  exists = true;
  return true;
}

}  // namespace

bool SaveFileAtomically(const std::string& target, const TFileWriter& write, int* error, bool replace) {
  int err = 0;
  std::string destination;
  struct stat existing {};
  bool exists = false;
  const auto fail = [&] {
    if (error) *error = err ? err : EIO;
    return false;
  };
  if (!SaveDestination(target, destination, existing, exists, err)) return fail();
  if (exists && !replace) {
    err = EEXIST;
    return fail();
  }
  const size_t slash = destination.rfind('/');
  TNewOutput out;
  if (!out.Open(slash == std::string::npos ? std::string() : destination.substr(0, slash + 1), 0666, &err))
    return fail();
  bool ok = false;
  try {
    errno = 0;
    ok = write(out.Fd());
    if (!ok) err = errno ? errno : EIO;
  } catch (const EStreamError&) {
    err = EIO;
  }
  // The file being replaced keeps its permissions; a new one gets the
  // user's (the umask's), as any file the user makes.
  if (ok && exists && ::fchmod(out.Fd(), existing.st_mode & 07777) != 0) {
    ok = false;
    err = errno;
  }
  if (ok && ::fsync(out.Fd()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) return fail();
  const auto anyFile = [](const struct stat&) { return true; };
  const TNewOutput::TPlaced placed = replace ? out.Place(destination, anyFile, &err) : out.Place(destination, {}, &err);
  if (placed == TNewOutput::placed) {
    // The file's data is on the disk; its name is once its folder is.
    const platform::UniqueFd folder(::open(
        slash == std::string::npos ? "." : destination.substr(0, slash + 1).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder) ::fsync(folder.Get());
    return true;
  }
  if (placed == TNewOutput::taken) err = EEXIST;
  return fail();
}

bool SaveFileAtomically(const std::string& target, const void* data, size_t size, int* error, bool replace) {
  return SaveFileAtomically(
      target, [&](int fd) { return WriteAll(fd, data, size); }, error, replace);
}

}  // namespace vt
