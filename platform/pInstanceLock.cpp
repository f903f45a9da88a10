#include "platform/pInstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/pOwnFiles.h"

namespace vt::platform {

namespace {

// Names tried in the temporary folder: "vantorel-UID", then ".1" to ".15".
constexpr int kPlaceNames = 16;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// A folder the user named for the lock ($VANTOREL_HOME, $XDG_RUNTIME_DIR):
// the user's own, made when missing.
TInstancePlace NamedPlace(const std::string& folder, const char* variable) {
  TInstancePlace place;
  std::string why;
  if (!IsOwnFolder(folder, why)) {
    place.problem = "the folder of the instance lock (" + std::string(variable) + "), " + why;
    return place;
  }
  std::string made;
  for (size_t at = 1; at <= folder.size(); ++at)
    if (at == folder.size() || folder[at] == '/') {
      made = folder.substr(0, at);
      ::mkdir(made.c_str(), 0700);
    }
  place.folder = WithoutTrailingSlash(folder);
  return place;
}

// Whether path is a private folder of this user (no link, no group or other
// bits), judged on the opened folder.
bool IsPrivateFolder(const std::string& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  return fd && ::fstat(fd.Get(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// The program's own folder in the temporary folder: the first of its names
// that is already this user's private folder, else the first free one, made
// now. A name something else holds (another user's folder, a file, a link,
// a socket) is passed over.
TInstancePlace TemporaryPlace() {
  std::string base = Env("TMPDIR");
  if (base.empty() || base[0] != '/') base = "/tmp";
  base = WithoutTrailingSlash(base);
  if (base == "/") base.clear();
  const std::string stem = base + "/vantorel-" + std::to_string(::geteuid());
  const auto nameOf = [&stem](int n) { return n == 0 ? stem : stem + "." + std::to_string(n); };
  TInstancePlace place;
  int makeError = 0;
  // Twice: a name made free or taken by another program in between is looked at again.
  for (int round = 0; round < 2 && place.folder.empty() && makeError == 0; ++round) {
    std::string free;
    for (int n = 0; n < kPlaceNames && place.folder.empty(); ++n) {
      const std::string name = nameOf(n);
      struct stat st {};
      if (::lstat(name.c_str(), &st) != 0) {
        if (errno == ENOENT && free.empty()) free = name;
        continue;
      }
      if (IsPrivateFolder(name)) place.folder = name;
    }
    if (!place.folder.empty() || free.empty()) continue;
    if (::mkdir(free.c_str(), 0700) != 0)
      makeError = errno == EEXIST ? 0 : errno;
    else if (IsPrivateFolder(free))
      place.folder = free;
  }
  const std::string shown = base.empty() ? std::string("/") : base;
  if (makeError != 0) {
    place.problem = "no folder for the instance lock can be made in " + shown + ": " + std::strerror(makeError);
  } else if (place.folder.empty()) {
    place.problem = "no folder of this user's own could be made for the instance lock in " + shown +
                    ": the names " + nameOf(0) + " to " + nameOf(kPlaceNames - 1) + " are held by others";
  } else if (place.folder != stem) {
    struct stat st {};
    const bool held = ::lstat(stem.c_str(), &st) == 0;
    place.note = stem + (held && st.st_uid != ::geteuid() ? " belongs to " + UserName(st.st_uid)
                                                           : std::string(" is not a private folder of this user")) +
                 "; the instance lock is kept in " + place.folder + " instead";
  }
  return place;
}

}  // namespace

namespace {
// A runtime folder that is gone (the session ended) is no place.
bool RuntimeFolderIsThere(const std::string& runtime) {
  struct stat st {};
  return !runtime.empty() && runtime[0] == '/' && ::stat(runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

TInstancePlace FindInstancePlace() {
  if (const std::string home = Env("VANTOREL_HOME"); !home.empty()) return NamedPlace(home, "VANTOREL_HOME");
  const std::string runtime = Env("XDG_RUNTIME_DIR");
  if (RuntimeFolderIsThere(runtime)) return NamedPlace(runtime, "XDG_RUNTIME_DIR");
  return TemporaryPlace();
}

TInstancePlace UseOwnRuntimeFolder() {
  if (RuntimeFolderIsThere(Env("XDG_RUNTIME_DIR"))) return {};
  TInstancePlace place = TemporaryPlace();
  if (!place.folder.empty()) ::setenv("XDG_RUNTIME_DIR", place.folder.c_str(), 1);
  return place;
}

std::unique_ptr<TInstanceLock> TInstanceLock::TryAcquire(const std::string& path, TResult& result,
                                                         std::string& why) {
  result = Refused;
  why.clear();
  // A holder that is ending deletes the file before it lets go: a lock won
  // on a file that is no longer the one at path is tried again on the new one.
  for (int attempt = 0; attempt < 16; ++attempt) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    if (!fd) {
      const int error = errno;
      struct stat st {};
      if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        why = "the instance lock " + path + " is a symbolic link";
      else if (::lstat(path.c_str(), &st) == 0 && st.st_uid != ::geteuid())
        why = "the instance lock " + path + " belongs to " + UserName(st.st_uid);
      else
        why = "the instance lock " + path + " cannot be opened: " + std::strerror(error);
      return nullptr;
    }
    struct stat held {};
    if (::fstat(fd.Get(), &held) != 0 || !S_ISREG(held.st_mode) || held.st_uid != ::geteuid()) {
      why = "the instance lock " + path +
            (S_ISREG(held.st_mode) ? " belongs to " + UserName(held.st_uid) : std::string(" is not a file"));
      return nullptr;
    }
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
      result = Held;
      return nullptr;
    }
    struct stat named {};
    if (::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      result = Acquired;
      return std::unique_ptr<TInstanceLock>(new TInstanceLock(path, std::move(fd)));
    }
  }
  result = Held;
  return nullptr;
}

std::unique_ptr<TInstanceLock> TInstanceLock::TryAcquire(const std::string& path) {
  TResult result = Refused;
  std::string why;
  return TryAcquire(path, result, why);
}

TInstanceLock::~TInstanceLock() {
  // The file goes while the lock is still held.
  ::unlink(path_.c_str());
}

}  // namespace vt::platform
