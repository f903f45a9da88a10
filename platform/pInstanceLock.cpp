#include "platform/pInstanceLock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

namespace vt::platform {

namespace {

// The random part of the folder's name in the temporary folder: 36^12
// names, so that nobody can take them all, nor guess the one made.
constexpr size_t kTokenLength = 12;
constexpr char kTokenChars[] = "0123456789abcdefghijklmnopqrstuvwxyz";
// Names made before one is free: only a name another start made that
// very moment is taken.
constexpr int kMakeTries = 16;
constexpr const char* kWhatToSet = "set XDG_RUNTIME_DIR or VANTOREL_HOME to a folder of your own";

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string RandomToken() {
  std::random_device device;
  std::uniform_int_distribution<size_t> pick(0, sizeof kTokenChars - 2);
  std::string token(kTokenLength, '0');
  for (char& c : token) c = kTokenChars[pick(device)];
  return token;
}

bool IsPlaceName(const std::string& name, const std::string& prefix) {
  if (name.size() != prefix.size() + kTokenLength || name.compare(0, prefix.size(), prefix) != 0) return false;
  for (size_t at = prefix.size(); at < name.size(); ++at)
    if (!std::strchr(kTokenChars, name[at]) || name[at] == 0) return false;
  return true;
}

// A folder the user named for the lock ($VANTOREL_HOME, $XDG_RUNTIME_DIR):
// the user's own, made when missing, held.
TInstancePlace NamedPlace(const std::string& folder, const char* variable, bool make) {
  TInstancePlace place;
  std::string why;
  place.folder = HoldOwnFolder(folder, make, why);
  if (!place.folder.Valid()) place.problem = "the folder of the instance lock (" + std::string(variable) + "), " + why;
  return place;
}

// The entry `name` of the folder open as base, when it is a private folder
// of this user's (no link, no group or other bits): opened, else nothing.
UniqueFd OpenPrivateFolder(int base, const std::string& name) {
  UniqueFd fd(::openat(base, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.Get(), &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) return UniqueFd();
  return fd;
}

// The first name (in byte order) of the program's form that is a private
// folder of this user's: every start of the user finds the same one.
std::string FirstPrivateFolder(int base, const std::string& prefix, UniqueFd& held) {
  std::string first;
  const int listed = ::openat(base, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = listed >= 0 ? ::fdopendir(listed) : nullptr;
  if (!dir) {
    if (listed >= 0) ::close(listed);
    return first;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (!IsPlaceName(name, prefix) || (!first.empty() && name >= first)) continue;
    if (UniqueFd fd = OpenPrivateFolder(base, name)) {
      first = name;
      held = std::move(fd);
    }
  }
  ::closedir(dir);
  return first;
}

// Makes a folder of the program's form under a name of chance; the name
// made, else empty with errno.
std::string MakePrivateFolder(int base, const std::string& prefix) {
  for (int tries = 0; tries < kMakeTries; ++tries) {
    const std::string name = prefix + RandomToken();
    if (::mkdirat(base, name.c_str(), 0700) == 0) {
      // A default ACL of the temporary folder may have given the group more.
      if (UniqueFd fd{::openat(base, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)})
        ::fchmod(fd.Get(), 0700);
      return name;
    }
    if (errno != EEXIST) return {};
  }
  errno = EEXIST;
  return {};
}

// The program's own folder in the temporary folder: the first that is there
// already, else one made now. Two starts that both make one keep the same
// (the first of the two) and the other goes again.
TInstancePlace TemporaryPlace() {
  std::string base = Env("TMPDIR");
  if (base.empty() || base[0] != '/') base = "/tmp";
  base = WithoutTrailingSlash(base);
  const std::string prefix = "vantorel-" + std::to_string(::geteuid()) + "-";
  TInstancePlace place;
  const UniqueFd baseFd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  UniqueFd held;
  std::string name;
  int error = baseFd ? 0 : errno;
  if (baseFd) name = FirstPrivateFolder(baseFd.Get(), prefix, held);
  if (baseFd && name.empty()) {
    const std::string made = MakePrivateFolder(baseFd.Get(), prefix);
    error = errno;
    if (!made.empty()) {
      name = FirstPrivateFolder(baseFd.Get(), prefix, held);
      if (name != made) ::unlinkat(baseFd.Get(), made.c_str(), AT_REMOVEDIR);
    }
  }
  if (name.empty()) {
    place.problem = "no folder of this user's own can be made for the instance lock in " + base + " (" +
                    std::strerror(error ? error : EACCES) + "); " + kWhatToSet;
    return place;
  }
  place.folder.fd = std::make_shared<UniqueFd>(std::move(held));
  place.folder.path = (base == "/" ? "" : base) + "/" + name;
  return place;
}

// A runtime folder that is gone (the session ended) is no place.
bool RuntimeFolderIsThere(const std::string& runtime) {
  struct stat st {};
  return !runtime.empty() && runtime[0] == '/' && ::stat(runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

TInstancePlace FindInstancePlace() {
  if (const std::string home = Env("VANTOREL_HOME"); !home.empty()) {
    if (HomeFolder().Valid()) return {HomeFolder(), {}};
    return NamedPlace(home, "VANTOREL_HOME", true);
  }
  const std::string runtime = Env("XDG_RUNTIME_DIR");
  if (RuntimeFolderIsThere(runtime)) return NamedPlace(runtime, "XDG_RUNTIME_DIR", false);
  return TemporaryPlace();
}

TInstancePlace UseOwnRuntimeFolder() {
  if (RuntimeFolderIsThere(Env("XDG_RUNTIME_DIR"))) return {};
  TInstancePlace place = TemporaryPlace();
  if (place.folder.Valid()) ::setenv("XDG_RUNTIME_DIR", place.folder.path.c_str(), 1);
  return place;
}

std::unique_ptr<TInstanceLock> TInstanceLock::TryIn(const TOwnFolder& folder, const std::string& name,
                                                    TResult& result, std::string& why) {
  result = Refused;
  why.clear();
  const std::string shown = folder.PathOf(name);
  // A holder that is ending deletes the file before it lets go: a lock won
  // on a file that is no longer the one of that name is tried again on the new one.
  for (int attempt = 0; attempt < 16; ++attempt) {
    UniqueFd fd(::openat(folder.Fd(), name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    if (!fd) {
      const int error = errno;
      struct stat st {};
      const bool there = ::fstatat(folder.Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
      if (there && S_ISLNK(st.st_mode))
        why = "the instance lock " + shown + " is a symbolic link";
      else if (there && st.st_uid != ::geteuid())
        why = "the instance lock " + shown + " belongs to " + UserName(st.st_uid);
      else
        why = "the instance lock " + shown + " cannot be opened: " + std::strerror(error);
      return nullptr;
    }
    struct stat held {};
    if (::fstat(fd.Get(), &held) != 0 || !S_ISREG(held.st_mode) || held.st_uid != ::geteuid()) {
      why = "the instance lock " + shown +
            (S_ISREG(held.st_mode) ? " belongs to " + UserName(held.st_uid) : std::string(" is not a file"));
      return nullptr;
    }
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
      result = Held;
      return nullptr;
    }
    struct stat named {};
    if (::fstatat(folder.Fd(), name.c_str(), &named, 0) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      result = Acquired;
      return std::unique_ptr<TInstanceLock>(new TInstanceLock(folder, name, std::move(fd)));
    }
  }
  result = Held;
  return nullptr;
}

std::unique_ptr<TInstanceLock> TInstanceLock::TryAcquire(const TOwnFolder& folder, TResult& result,
                                                         std::string& why) {
  return TryIn(folder, "vantorel.lock", result, why);
}

std::unique_ptr<TInstanceLock> TInstanceLock::TryAcquire(const std::string& path, TResult& result,
                                                         std::string& why) {
  const size_t slash = path.rfind('/');
  TOwnFolder folder;
  folder.path = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  UniqueFd fd(::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) {
    result = Refused;
    why = "the instance lock " + path + " cannot be opened: " + std::strerror(errno);
    return nullptr;
  }
  folder.fd = std::make_shared<UniqueFd>(std::move(fd));
  return TryIn(folder, name, result, why);
}

std::unique_ptr<TInstanceLock> TInstanceLock::TryAcquire(const std::string& path) {
  TResult result = Refused;
  std::string why;
  return TryAcquire(path, result, why);
}

TInstanceLock::~TInstanceLock() {
  // The file goes while the lock is still held.
  ::unlinkat(folder_.Fd(), name_.c_str(), 0);
}

}  // namespace vt::platform
