#include "foundation/kNewFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <system_error>
#include <thread>
#include <vector>

#include "foundation/kStreams.h"
#include "foundation/kSysUtil.h"
#include "platform/pTestPause.h"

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
// file through it where the kernel does not take the descriptor alone.
bool ProcFdAvailable() {
  static const bool available = ::access("/proc/self/fd", X_OK) == 0;
  return available;
}

void SetError(int* error, int value) {
  if (error) *error = value;
}

// openat2 arrived with Linux 5.6; older kernels answer ENOSYS, and a
// seccomp filter may answer EPERM. Once refused it is not asked again.
std::atomic<bool> noOpenat2{false};

int OpenBeneath(int parent, const std::string& name) {
  // One component: a name that would lead anywhere else is none of a folder's.
  if (name.empty() || name.find('/') != std::string::npos || name == ".." || name == ".") {
    errno = EINVAL;
    return -1;
  }
  if (!noOpenat2.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, parent, name.c_str(), &how, sizeof how);
    if (fd >= 0) return int(fd);
    if (errno != ENOSYS && errno != EPERM) return -1;
    noOpenat2.store(true, std::memory_order_relaxed);
  }
  // One component, so O_NOFOLLOW refuses the only link there can be.
  return ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// --- The open temporaries a signal removes ------------------------------------

// Slots of fixed size that a signal handler reads without a lock: a slot is
// filled, then published; cleared, then released.
constexpr int kOpenTemporarySlots = 64;
struct TOpenTemporary {
  std::atomic<int> state{0};  // 0 free, 1 being filled, 2 published
  int folder = -1;
  std::atomic<int> file{-1};  // the file's descriptor, when open
  ino_t inode = 0;  // only this file under the name (0: any)
  int flags = 0;  // AT_REMOVEDIR for a folder being made
  char name[kMaxHostName + 1] = {};
};
TOpenTemporary openTemporaries[kOpenTemporarySlots];
// Set as the process ends by a signal: the other threads go on meanwhile,
// and make no file of which the ending knows nothing.
std::atomic<bool> ending{false};

int NoteOpenTemporary(int folder, const std::string& name, ino_t inode = 0, int flags = 0) {
  if (name.size() >= sizeof openTemporaries[0].name) return -1;
  for (int i = 0; i < kOpenTemporarySlots; ++i) {
    int expected = 0;
    if (!openTemporaries[i].state.compare_exchange_strong(expected, 1)) continue;
    openTemporaries[i].folder = folder;
    openTemporaries[i].file.store(-1);
    openTemporaries[i].inode = inode;
    openTemporaries[i].flags = flags;
    std::memcpy(openTemporaries[i].name, name.c_str(), name.size() + 1);
    openTemporaries[i].state.store(2);
    return i;
  }
  return -1;
}

void ForgetOpenTemporary(int slot) {
  if (slot < 0) return;
  openTemporaries[slot].state.store(1);
  openTemporaries[slot].folder = -1;
  openTemporaries[slot].file.store(-1);
  openTemporaries[slot].state.store(0);
}

// Threads in the middle of making a file of the program's own, and whether
// this one is (read by a signal's clean-up that runs in it: a variable of
// the program's own thread storage, which such a handler may read).
std::atomic<int> making{0};
thread_local int makingHere __attribute__((tls_model("initial-exec"))) = 0;

// The making of one file or folder of the program's own: a signal's clean-up
// running in another thread waits until it is made and known, or gone
// again. For a file the signals that end the process are held meanwhile in
// this thread too, so that the file's descriptor is known to the clean-up
// (closed before the file is removed) before it may run here. A folder has
// no descriptor to be known: a clean-up that runs in this thread as it is
// made waits for the others only, and removes the folder by its name noted
// before it was made, which spares two system calls a folder.
class TMaking {
 public:
  enum TWhat { file, folder };
  explicit TMaking(TWhat what = file) {
    if (what == file) HoldSignals();
    ++makingHere;
    making.fetch_add(1);
  }
  // The end signals wait in this thread from here on (a folder whose name
  // could not be noted: only the end of its making tells of it).
  void HoldSignals() {
    if (holds_) return;
    sigset_t ends;
    sigemptyset(&ends);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGALRM}) sigaddset(&ends, sig);
    ::pthread_sigmask(SIG_BLOCK, &ends, &saved_);
    holds_ = true;
  }
  ~TMaking() {
    making.fetch_sub(1);
    --makingHere;
    if (holds_) ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
  }
  TMaking(const TMaking&) = delete;
  TMaking& operator=(const TMaking&) = delete;
  // After the file (or, with AT_REMOVEDIR, the folder) was made (and
  // noted): when the process is ending by a signal meanwhile, it goes again
  // and this thread waits for the end, doing nothing more.
  void Made(int folder, const std::string& name, int fd = -1, int flags = 0) {
    if (!ending.load()) return;
    if (fd >= 0) ::close(fd);
    ::unlinkat(folder, name.c_str(), flags);
    making.fetch_sub(1);
    --makingHere;
    for (;;) ::pause();
  }

 private:
  bool holds_ = false;
  sigset_t saved_{};
};

}  // namespace

void RemoveOpenTemporariesNow() {
  ending.store(true);
  // The files being made in other threads are made first (a file system may
  // take a while to answer), within bounds; one this thread was making when
  // the signal came is not waited for.
  const int here = makingHere;
  const timespec pause{0, 1000000};
  for (int i = 0; i < 5000 && making.load() > here; ++i) ::nanosleep(&pause, nullptr);
  for (TOpenTemporary& t : openTemporaries) {
    if (t.state.load() != 2) continue;
    struct stat st {};
    if (t.inode != 0 && (::fstatat(t.folder, t.name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_ino != t.inode)) continue;
    // Closed first: a FUSE file system keeps a file that is still open
    // under a hidden name of its own instead of removing it.
    if (const int fd = t.file.exchange(-1); fd >= 0) ::close(fd);
    ::unlinkat(t.folder, t.name, t.flags);
  }
}

// --- TFolder ----------------------------------------------------------------------

TFolder TFolder::Held(int fd, std::string path, const TFolder* parent, int* error) {
  TFolder folder;
  platform::UniqueFd owned(fd);
  struct stat st {};
  if (!owned || ::fstat(owned.Get(), &st) != 0) {
    SetError(error, errno);
    return folder;
  }
  folder.device_ = st.st_dev;
  folder.inode_ = st.st_ino;
  if (parent && parent->Valid() && parent->device_ == st.st_dev) {
    folder.fuse_ = parent->fuse_;
  } else {
    struct statfs fs {};
    folder.fuse_ = ::fstatfs(owned.Get(), &fs) == 0 && fs.f_type == FUSE_SUPER_MAGIC;
  }
  folder.path_ = path.empty() || path.back() == '/' ? std::move(path) : path + "/";
  folder.fd_ = std::make_shared<platform::UniqueFd>(std::move(owned));
  return folder;
}

TFolder TFolder::Open(const std::string& path, int* error) {
  const int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    SetError(error, errno);
    return {};
  }
  return Held(fd, path, nullptr, error);
}

TFolder TFolder::Child(const std::string& name, int* error) const {
  if (!Valid()) {
    SetError(error, EBADF);
    return {};
  }
  const int fd = OpenBeneath(Fd(), name);
  if (fd < 0) {
    SetError(error, errno);
    return {};
  }
  return Held(fd, PathOf(name), this, error);
}

TFolder TFolder::Beneath(const std::string& relative, int* error) const {
  if (!Valid() || relative.empty() || relative.front() == '/') {
    SetError(error, Valid() ? EINVAL : EBADF);
    return {};
  }
  if (noOpenat2.load(std::memory_order_relaxed)) {
    SetError(error, ENOSYS);
    return {};
  }
  open_how how{};
  how.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, Fd(), relative.c_str(), &how, sizeof how);
  if (fd < 0) {
    const int failure = errno;
    // A seccomp filter's EPERM as OpenBeneath takes it: the kernel's call
    // is not asked again.
    if (failure == ENOSYS || failure == EPERM) noOpenat2.store(true, std::memory_order_relaxed);
    SetError(error, failure == EPERM ? ENOSYS : failure);
    return {};
  }
  return Held(int(fd), PathOf(relative), this, error);
}

std::string HeldPath(const TFolder& folder, const std::string& name) {
  if (!ProcFdAvailable() || !folder.Valid()) return folder.PathOf(name);
  return "/proc/self/fd/" + std::to_string(folder.Fd()) + "/" + name;
}

bool TFolder::StillNamed(const TFolder& parent, const std::string& name) const {
  struct stat st {};
  return parent.Valid() && ::fstatat(parent.Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && Is(st);
}

TFolder TWrittenFile::OpenFolder(int* error) const {
  if (folderPath.empty()) {
    SetError(error, ENOENT);
    return {};
  }
  TFolder folder = TFolder::Open(folderPath, error);
  if (folder.Valid() && !In(folder)) {
    SetError(error, ESTALE);
    return {};
  }
  return folder;
}

// --- Exclusive names -----------------------------------------------------------------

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

TNewEntry CreateExclusiveFileIn(const TFolder& folder, const TNameSource& names, uint32_t tries, mode_t mode) {
  TNewEntry entry;
  entry.error = folder.Valid() ? EEXIST : EBADF;
  for (uint32_t n = 0; n < tries && folder.Valid(); ++n) {
    const std::string name = names(n);
    if (name.empty() || folder.Path().size() + name.size() > kMaxPath) {
      entry.error = ENAMETOOLONG;
      break;
    }
    const int fd = ::openat(folder.Fd(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
      entry.fd = fd;
      entry.path = name;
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

bool MakeFolders(const std::string& path, mode_t mode) {
  if (path.empty()) return false;
  std::string folder = path;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  for (size_t pos = 1; pos <= folder.size(); ++pos) {
    if (pos != folder.size() && folder[pos] != '/') continue;
    // The program's own folders lie in the user's tree: a link the user
    // keeps there (a dotfile folder) is theirs to have.
    const std::string part = folder.substr(0, pos);
    if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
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

namespace {

// Whether the leftover `name` of folder fd may go: a regular file of this
// user's, unchanged since before `olderThan`, that no run holds locked. The
// lock is taken on the very file that is looked at; a run that created it
// an instant ago has changed it since.
bool Stale(int fd, const char* name, const timespec& olderThan, platform::UniqueFd& held) {
  held.Reset(::openat(fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st {};
  if (!held || ::fstat(held.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return false;
  const timespec& last = Before(st.st_mtim, st.st_ctim) ? st.st_ctim : st.st_mtim;
  if (!Before(last, olderThan)) return false;
  if (::flock(held.Get(), LOCK_EX | LOCK_NB) != 0) return false;
  // The name still leads to the file that was locked.
  struct stat now {};
  return ::fstatat(fd, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino;
}

}  // namespace

size_t RemoveStaleTemporaries(const TFolder& folder, const std::function<bool(std::string_view)>& legacy,
                              timespec olderThan) {
  if (!folder.Valid()) return 0;
  // A listing of its own: the folder's descriptor keeps its position for nobody.
  platform::UniqueFd listed(::openat(folder.Fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listed) return 0;
  DIR* dir = ::fdopendir(listed.Get());
  if (!dir) return 0;
  listed.Release();
  size_t removed = 0;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (!IsTemporaryName(name) && !(legacy && legacy(name))) continue;
    // A folder a run killed as it made it: empty, or rmdir leaves it.
    struct stat st {};
    if (IsTemporaryName(name) && ::fstatat(folder.Fd(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(st.st_mode)) {
      const timespec& last = Before(st.st_mtim, st.st_ctim) ? st.st_ctim : st.st_mtim;
      if (st.st_uid == ::geteuid() && Before(last, olderThan) &&
          ::unlinkat(folder.Fd(), e->d_name, AT_REMOVEDIR) == 0)
        ++removed;
      continue;
    }
    platform::UniqueFd held;
    if (!Stale(folder.Fd(), e->d_name, olderThan, held)) continue;
    // Closed before it goes: a FUSE file system keeps a file that is still
    // open under a hidden name of its own (fusefat leaves that behind).
    held.Reset();
    if (::unlinkat(folder.Fd(), e->d_name, 0) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}

size_t RemoveStaleTemporaries(const std::string& folder, const std::function<bool(std::string_view)>& legacy,
                              timespec olderThan) {
  return RemoveStaleTemporaries(TFolder::Open(folder), legacy, olderThan);
}

// --- TNewOutput ------------------------------------------------------------------

bool TNewOutput::Open(const TFolder& folder, mode_t mode, int* error) {
  Discard();
  folder_ = folder;
  if (!folder_.Valid()) {
    SetError(error, EBADF);
    return false;
  }
  if (ProcFdAvailable()) {
    fd_.Reset(::openat(folder_.Fd(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
    if (fd_) return true;
    const int failure = errno;
    if (!NoUnnamedFiles(failure)) {
      SetError(error, failure);
      return false;
    }
  }
  return OpenTemporary(mode, error);
}

bool TNewOutput::OpenNamed(const TFolder& folder, mode_t mode, int* error) {
  Discard();
  folder_ = folder;
  if (!folder_.Valid()) {
    SetError(error, EBADF);
    return false;
  }
  return OpenTemporary(mode, error);
}

bool TNewOutput::OpenTemporary(mode_t mode, int* error) {
  // Each name is noted before the file is made, so that a signal that ends
  // the process while it is made finds it among those to remove.
  TMaking guard;
  std::string name;
  const TNewEntry entry = CreateExclusiveFileIn(
      folder_,
      [&](uint32_t) {
        ForgetOpenTemporary(slot_);
        name = vt::TemporaryName();
        slot_ = NoteOpenTemporary(folder_.Fd(), name);
        return name;
      },
      kTemporaryTries, mode);
  if (!entry.Created()) {
    ForgetOpenTemporary(slot_);
    slot_ = -1;
    SetError(error, entry.error);
    return false;
  }
  guard.Made(folder_.Fd(), entry.path, entry.fd);
  fd_.Reset(entry.fd);
  temp_ = entry.path;
  if (slot_ >= 0) openTemporaries[slot_].file.store(entry.fd);
  // Held while it is written: a run that cleans up leftovers in the same
  // folder leaves it. A file system without locks takes none, and the age
  // of the file still keeps it.
  ::flock(fd_.Get(), LOCK_EX | LOCK_NB);
  platform::PauseAt("temporary-made");
  return true;
}

void TNewOutput::Forget() {
  ForgetOpenTemporary(slot_);
  slot_ = -1;
  temp_.clear();
}

bool TNewOutput::CloseFile(int& error) {
  // A signal's clean-up no longer closes what is closed here.
  if (slot_ >= 0) openTemporaries[slot_].file.store(-1);
  if (fd_.Close()) return true;
  error = errno;
  return false;
}

namespace {

// Whether linkat still takes an unnamed file by its descriptor alone: the
// kernel allows it to the process that opened the file from Linux 6.10 on
// (before, only with a privilege), and it spares the walk through /proc
// that the other way makes for every file.
std::atomic<bool> linkByDescriptor{true};

// Links the unnamed file fd into folder dir as name: by the descriptor, or
// else through /proc/self/fd. 0, or -1 with errno set.
int LinkUnnamed(int fd, int dir, const char* name) {
  const bool tried = linkByDescriptor.load(std::memory_order_relaxed);
  if (tried) {
    if (::linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0) return 0;
    // A kernel that refuses the descriptor answers ENOENT, as does a
    // folder that was removed: the other way tells them apart.
    if (errno != ENOENT) return -1;
  }
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), dir, name, AT_SYMLINK_FOLLOW) != 0) return -1;
  if (tried) linkByDescriptor.store(false, std::memory_order_relaxed);
  return 0;
}

}  // namespace

bool TNewOutput::PlaceUnnamed(const std::string& target, bool replace, int& error) {
  const int dir = folder_.Fd();
  if (!replace) {
    if (LinkUnnamed(fd_.Get(), dir, target.c_str()) != 0) {
      error = errno;
      return false;
    }
    // What the file system could not keep is not left under the name: the
    // entry was the file's own, made just now, and nothing was replaced.
    if (!CloseFile(error)) {
      ::unlinkat(dir, target.c_str(), 0);
      return false;
    }
    return true;
  }
  // Linked in beside the target under a name of its own and closed, then
  // renamed over it in one step: the old entry stays until the new file is
  // whole, and stays when the close reports a failure. From the link on, the
  // file has a name a signal's clean-up must know: it is noted as the
  // program's temporary file (this very file only) before the link is made,
  // while the signals that end the process wait.
  struct stat own {};
  if (::fstat(fd_.Get(), &own) != 0) {
    error = errno;
    return false;
  }
  for (uint32_t n = 0; n < kTemporaryTries; ++n) {
    const std::string beside = vt::TemporaryName();
    {
      TMaking guard;
      slot_ = NoteOpenTemporary(dir, beside, own.st_ino);
      if (LinkUnnamed(fd_.Get(), dir, beside.c_str()) != 0) {
        error = errno;
        Forget();
        if (error == EEXIST) continue;
        return false;
      }
      temp_ = beside;
      guard.Made(dir, beside);
    }
    if (!CloseFile(error)) {
      ::unlinkat(dir, beside.c_str(), 0);
      Forget();
      return false;
    }
    if (::renameat(dir, beside.c_str(), dir, target.c_str()) == 0) {
      Forget();
      return true;
    }
    // It waits under the name beside, a temporary file of the program's own
    // as on a file system without unnamed files, to be kept or dropped.
    error = errno;
    return false;
  }
  return false;
}

namespace {

// Renames from to target in folder dir, replacing an entry there only when
// replace is set.
bool RenameNamed(int dir, const std::string& from, const std::string& target, bool replace, int& error) {
  if (replace) {
    if (::renameat(dir, from.c_str(), dir, target.c_str()) == 0) return true;
    error = errno;
    return false;
  }
  if (::renameat2(dir, from.c_str(), dir, target.c_str(), RENAME_NOREPLACE) == 0) return true;
  error = errno;
  if (!NoReplaceRefused(error)) return false;
  // A hard link refuses to replace as well.
  if (::linkat(dir, from.c_str(), dir, target.c_str(), 0) == 0) {
    ::unlinkat(dir, from.c_str(), 0);
    return true;
  }
  error = errno;
  if (error == EEXIST) return false;
  // Neither (FAT or exFAT under FUSE). There a rename cannot be trusted with
  // a name the file system refuses: fusefat removes the file it was asked to
  // rename. The name is claimed first, by creating it empty and exclusively:
  // a name that is taken or refused is known before the file is risked, and
  // the rename then replaces only that empty file of the program's own.
  // The empty claim goes too when a signal ends the process before the
  // file takes its place: no empty file is left under the name.
  int slot = -1;
  {
    TMaking guard;
    platform::UniqueFd claim(
        ::openat(dir, target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!claim) {
      error = errno;
      return false;
    }
    struct stat claimed {};
    if (::fstat(claim.Get(), &claimed) == 0) slot = NoteOpenTemporary(dir, target, claimed.st_ino);
    claim.Reset();
    guard.Made(dir, target);
  }
  const bool renamed = ::renameat(dir, from.c_str(), dir, target.c_str()) == 0;
  error = errno;
  if (!renamed) ::unlinkat(dir, target.c_str(), 0);
  ForgetOpenTemporary(slot);
  return renamed;
}

// After a failed rename: whether the file is still there.
bool StillThere(int dir, const std::string& name) {
  struct stat st {};
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

// Gives a file its name target in folder dir: first without replacing
// anything, then, when an entry of that name is there and replaceable
// accepts it (never a folder), in its place. attempt(replace, error) makes
// one try; gone() tells, after a failed one, that the file itself is no
// longer there.
TNewOutput::TPlaced PlaceUnder(int dir, const std::string& target,
                               const std::function<bool(const struct stat&)>& replaceable,
                               const std::function<bool(bool, int&)>& attempt, const std::function<bool()>& gone,
                               int& failure) {
  // Twice at most: an entry in the way that goes before it is looked at
  // leaves the name free for a second try.
  for (int round = 0; round < 2; ++round) {
    if (attempt(false, failure)) return TNewOutput::placed;
    if (gone() || failure != EEXIST) return TNewOutput::failed;
    if (!replaceable) return TNewOutput::taken;
    struct stat st {};
    if (::fstatat(dir, target.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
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

// Errors with which a rename names a source that is not there.
bool SourceMissing(int error) { return error == ENOENT; }

}  // namespace

TNewOutput::TPlaced TNewOutput::Place(const std::string& target,
                                      const std::function<bool(const struct stat&)>& replaceable, int* error) {
  int failure = EBADF;
  const bool named = !temp_.empty();
  const auto fail = [&](TPlaced result) {
    SetError(error, failure);
    return result;
  };
  if ((!named && !fd_) || !folder_.Valid()) return fail(failed);
  if (named && fd_) {
    // A temporary file removed while it was written (by hand, or by another
    // program's clean-up) is not there to be named: nothing is renamed.
    struct stat st {};
    if (::fstat(fd_.Get(), &st) == 0 && st.st_nlink == 0) {
      Discard();
      failure = ENOENT;
      return fail(removed);
    }
    // A temporary file is closed before it gets its name: a write that the
    // file system reports only at the close (NFS, FUSE) keeps it unplaced.
    if (!CloseFile(failure)) {
      Discard();
      return fail(closeFailed);
    }
  }
  if (named) {
    bool lost = false;
    const TPlaced result = RenameEntry(folder_, temp_, target, replaceable, &failure, &lost);
    if (result == placed) {
      Forget();
      return placed;
    }
    if (!lost) return fail(result);
    // The file system removed it as it refused the name, unless the rename
    // found no file to rename: then something else had removed it.
    Forget();
    return fail(SourceMissing(failure) ? removed : refusedAndRemoved);
  }
  const TPlaced result = PlaceUnder(
      folder_.Fd(), target, replaceable, [&](bool replace, int& e) { return PlaceUnnamed(target, replace, e); },
      [this] { return !fd_; }, failure);
  if (result == placed) return placed;
  // A close that failed as the file was linked in dropped it; one that
  // waits beside its target under a name of its own is still there.
  if (!fd_ && temp_.empty()) return fail(closeFailed);
  return fail(result);
}

namespace {

// A dropped file this large may have had its writeback started as it was
// written (the copy starts it every 8 MB): freeing it waits for those pages
// to reach the disk, up to seconds on a busy one, which a stopped run does
// not wait for.
constexpr off_t kCloseAsideBytes = 8 << 20;

// Whether freeing fd's file may wait for the disk.
bool FreedSlowly(const platform::UniqueFd& fd) {
  struct stat st {};
  return fd.Valid() && ::fstat(fd.Get(), &st) == 0 && st.st_size >= kCloseAsideBytes;
}

// Closes fd, the last link to a dropped file, in a thread of its own.
void CloseAside(platform::UniqueFd fd) {
  try {
    std::thread([fd = std::move(fd)]() mutable { fd.Reset(); }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: fd closes here.
  }
}

}  // namespace

void TNewOutput::Discard() {
  const bool aside = FreedSlowly(fd_);
  if (!aside) fd_.Reset();
  if (!temp_.empty() && folder_.Valid()) ::unlinkat(folder_.Fd(), temp_.c_str(), 0);
  // Unlinked first, the file goes with its descriptor.
  if (aside) CloseAside(std::move(fd_));
  Forget();
}

std::string TNewOutput::Keep() {
  if (temp_.empty()) {
    Discard();
    return {};
  }
  fd_.Reset();
  const std::string kept = TemporaryPath();
  Forget();
  return kept;
}

namespace {

// Whether the folder open as fd may be the one just made: it is empty. A
// folder renamed onto the name meanwhile holds what its owner put there.
// (Its owner tells nothing: a FAT stick gives every entry the one owner of
// its mount; nor does its link count, which FUSE file systems make up.)
// Listed through fd itself, just opened: nothing lists a held folder's
// descriptor (a listing opens "." of its own), so the position it is left at
// matters to nobody. The listing goes on to its end, as a file system may
// answer in parts (a FUSE daemon gives what it likes a call).
bool FreshFolder(int fd) {
  alignas(8) char buffer[1024];
  for (;;) {
    const long n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    if (n < 0) return false;
    if (n == 0) return true;
    for (long at = 0; at < n;) {
      uint16_t length = 0;
      std::memcpy(&length, buffer + at + 16, sizeof length);
      const char* name = buffer + at + 19;
      if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) return false;
      if (length == 0) return false;
      at += length;
    }
  }
}

// Opens the folder name of dir just made (made): notOwn when what the name
// leads to is not a folder made just now (a link, a file, a folder holding
// something put in its place), refused with error when it cannot be opened.
TFolderMade OpenMade(const TFolder& parent, const std::string& name, TFolder& made, int& error) {
  made = parent.Child(name, &error);
  if (!made.Valid())
    return error == ELOOP || error == ENOTDIR || error == ENOENT ? TFolderMade::notOwn : TFolderMade::refused;
  if (!FreshFolder(made.Fd())) {
    made = TFolder();
    return TFolderMade::notOwn;
  }
  return TFolderMade::made;
}

// The file systems (by device) found without a rename that refuses to
// replace: their folders are made in place at once.
std::mutex noRenameLock;
std::vector<dev_t> noRenameDevices;

bool RenameRefusedOn(dev_t device) {
  std::lock_guard<std::mutex> hold(noRenameLock);
  return std::find(noRenameDevices.begin(), noRenameDevices.end(), device) != noRenameDevices.end();
}

// Where the file system gives a rename that refuses to replace: the folder
// made under a temporary name, opened, then named. nullopt where the rename
// is not there (the caller makes it in place).
std::optional<TFolderMade> MakeFolderBeside(const TFolder& parent, const std::string& name, TFolder& made, int& error,
                                            mode_t mode) {
  if (RenameRefusedOn(parent.Device())) return std::nullopt;
  const int dir = parent.Fd();
  TMaking guard(TMaking::folder);
  std::string temp;
  int slot = -1;
  bool madeTemp = false;
  for (uint32_t n = 0; n < kTemporaryTries && !madeTemp; ++n) {
    temp = vt::TemporaryName();
    slot = NoteOpenTemporary(dir, temp, 0, AT_REMOVEDIR);
    if (slot < 0) guard.HoldSignals();
    madeTemp = ::mkdirat(dir, temp.c_str(), mode) == 0;
    if (madeTemp) break;
    error = errno;
    ForgetOpenTemporary(slot);
    slot = -1;
    // A name of the program's own that the file system does not take: it
    // is made in place.
    if (error != EEXIST) return std::nullopt;
  }
  if (!madeTemp) return TFolderMade::refused;
  guard.Made(dir, temp, -1, AT_REMOVEDIR);
  const auto dropTemp = [&] {
    ::unlinkat(dir, temp.c_str(), AT_REMOVEDIR);
    ForgetOpenTemporary(slot);
  };
  const TFolderMade opened = OpenMade(parent, temp, made, error);
  if (opened != TFolderMade::made) {
    dropTemp();
    return opened;
  }
  if (::renameat2(dir, temp.c_str(), dir, name.c_str(), RENAME_NOREPLACE) == 0) {
    ForgetOpenTemporary(slot);
    guard.Made(dir, name, -1, AT_REMOVEDIR);
    return TFolderMade::made;
  }
  error = errno;
  made = TFolder();
  dropTemp();
  if (NoReplaceRefused(error)) {
    std::lock_guard<std::mutex> hold(noRenameLock);
    noRenameDevices.push_back(parent.Device());
    return std::nullopt;
  }
  return error == EEXIST ? TFolderMade::taken : TFolderMade::refused;
}

}  // namespace

TFolderMade MakeFolderIn(const TFolder& parent, const std::string& name, TFolder& made, int& error, mode_t mode) {
  made = TFolder();
  error = 0;
  if (!parent.Valid()) {
    error = EBADF;
    return TFolderMade::refused;
  }
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    error = EINVAL;
    return TFolderMade::refused;
  }
  TFolderMade result = TFolderMade::refused;
  if (const std::optional<TFolderMade> beside = MakeFolderBeside(parent, name, made, error, mode)) {
    result = *beside;
    if (result == TFolderMade::made) made.path_ = parent.PathOf(name) + "/";
  } else if (::mkdirat(parent.Fd(), name.c_str(), mode) != 0) {
    error = errno;
    return error == EEXIST ? TFolderMade::taken : TFolderMade::refused;
  } else {
    result = OpenMade(parent, name, made, error);
  }
  if (result == TFolderMade::made) platform::PauseAt("folder-made", name);
  return result;
}

TNewOutput::TPlaced RenameEntry(const TFolder& folder, const std::string& from, const std::string& to,
                                const std::function<bool(const struct stat&)>& replaceable, int* error, bool* lost) {
  int failure = EBADF;
  bool gone = false;
  TNewOutput::TPlaced result = TNewOutput::failed;
  if (folder.Valid()) {
    const int dir = folder.Fd();
    result = PlaceUnder(
        dir, to, replaceable, [&](bool replace, int& e) { return RenameNamed(dir, from, to, replace, e); },
        [&] { return gone = gone || !StillThere(dir, from); }, failure);
  }
  if (result != TNewOutput::placed) SetError(error, failure);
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
    SetError(error, err ? err : EIO);
    return false;
  };
  if (!SaveDestination(target, destination, existing, exists, err)) return fail();
  if (exists && !replace) {
    err = EEXIST;
    return fail();
  }
  // The folder is held from here: the file is made, named and synced in the
  // folder that was looked at.
  const size_t slash = destination.rfind('/');
  const TFolder folder = TFolder::Open(slash == std::string::npos ? std::string() : destination.substr(0, slash + 1), &err);
  if (!folder.Valid()) return fail();
  const std::string name = destination.substr(slash == std::string::npos ? 0 : slash + 1);
  // The file in the way is the one looked at, or the save is of another file.
  struct stat now {};
  const bool there = ::fstatat(folder.Fd(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0;
  if (there != exists || (there && (now.st_dev != existing.st_dev || now.st_ino != existing.st_ino))) {
    err = there && S_ISDIR(now.st_mode) ? EISDIR : EEXIST;
    return fail();
  }
  TNewOutput out;
  if (!out.Open(folder, 0666, &err)) return fail();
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
  // Only the file that was looked at is replaced.
  const auto same = [&existing](const struct stat& st) {
    return st.st_dev == existing.st_dev && st.st_ino == existing.st_ino;
  };
  const TNewOutput::TPlaced placed = replace && exists ? out.Place(name, same, &err) : out.Place(name, {}, &err);
  if (placed != TNewOutput::placed) {
    if (placed == TNewOutput::taken) err = EEXIST;
    return fail();
  }
  // The file's data is on the disk; its name is once its folder is.
  if (::fsync(folder.Fd()) != 0 && errno != EINVAL) {
    err = errno;
    return fail();
  }
  return true;
}

bool SaveFileAtomically(const std::string& target, const void* data, size_t size, int* error, bool replace) {
  return SaveFileAtomically(
      target, [&](int fd) { return WriteAll(fd, data, size); }, error, replace);
}

}  // namespace vt
