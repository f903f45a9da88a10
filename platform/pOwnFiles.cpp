#include "platform/pOwnFiles.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

#include "platform/pInputFile.h"

namespace vt::platform {

namespace {

std::string PermissionText(mode_t mode) {
  std::string text = "---------";
  const char letters[] = "rwx";
  for (int i = 0; i < 9; ++i)
    if (mode & (0400 >> i)) text[size_t(i)] = letters[i % 3];
  return text;
}

std::string Parent(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : p.substr(0, slash);
}

// The names of the objects loaded in this process.
std::set<std::string> LoadedNames() {
  std::set<std::string> names;
  ::dl_iterate_phdr(
      [](struct dl_phdr_info* info, size_t, void* data) {
        if (info->dlpi_name && *info->dlpi_name) static_cast<std::set<std::string>*>(data)->insert(info->dlpi_name);
        return 0;
      },
      &names);
  return names;
}

// Loads the file open as fd through its name in /proc. The loader takes an
// object already loaded under the same name for the one asked: a library
// loaded earlier through a descriptor of this number (and kept, or not yet
// unloaded) would come back in place of this file, so the descriptor is
// copied to a number whose name no loaded object has.
void* LoadThroughDescriptor(int fd) {
  const std::set<std::string> loaded = LoadedNames();
  std::vector<UniqueFd> copies;
  int use = fd;
  for (int tries = 0; tries < 64 && use >= 0 && loaded.count("/proc/self/fd/" + std::to_string(use)); ++tries) {
    use = ::fcntl(fd, F_DUPFD_CLOEXEC, use + 1);
    if (use >= 0) copies.emplace_back(use);
  }
  void* handle = nullptr;
  if (use >= 0) {
    ::dlerror();
    handle = ::dlopen(("/proc/self/fd/" + std::to_string(use)).c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  return handle;
}

}  // namespace

std::string UserName(uid_t uid) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size_t(size > 0 ? size : 16384));
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name &&
      *found->pw_name)
    return found->pw_name;
  return "user " + std::to_string(uid);
}

std::string UntrustedFileReason(const std::string& path, const struct stat& st) {
  const uid_t me = ::geteuid();
  if (st.st_uid != 0 && st.st_uid != me)
    return path + " belongs to " + UserName(st.st_uid) +
           (me == 0 ? ", not to root" : ", neither to root nor to " + UserName(me));
  if (st.st_mode & (S_IWGRP | S_IWOTH))
    return path + " may be changed by other users than its owner (its permissions are " +
           PermissionText(st.st_mode) + ")";
  return {};
}

void* LoadOwnLibrary(const std::string& path, TLibraryLoad& result, std::string& why) {
  result = TLibraryLoad::Failed;
  why.clear();
  struct stat named {};
  if (::stat(path.c_str(), &named) != 0) {
    why = "cannot open " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  // Only a regular file is opened at all; the open never waits on a FIFO.
  const TInputFile in = OpenInputFile(path, why);
  if (!in.fd) {
    result = TLibraryLoad::Refused;
    return nullptr;
  }
  struct stat opened {};
  if (::fstat(in.fd.Get(), &opened) != 0) {
    why = "cannot open " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  why = UntrustedFileReason(path, opened);
  if (!why.empty()) {
    result = TLibraryLoad::Refused;
    return nullptr;
  }
  // The file judged is the file loaded: the loader opens the descriptor's
  // own file again, whatever the name leads to by now.
  void* handle = LoadThroughDescriptor(in.fd.Get());
  if (!handle) {
    const char* error = ::dlerror();
    why = path + " cannot be loaded" + (error ? std::string(": ") + error : std::string());
    return nullptr;
  }
  result = TLibraryLoad::Loaded;
  return handle;
}

namespace {

// A folder of the effective user's that no other user may write into.
bool IsOwnFolderStat(const std::string& folder, const struct stat& st, std::string& why) {
  const uid_t me = ::geteuid();
  if (st.st_uid != me) {
    why = folder + " belongs to " + UserName(st.st_uid) + ", not to " + UserName(me);
    return false;
  }
  if (st.st_mode & S_IWOTH) {
    why = folder + " may be written by every user (its permissions are " + PermissionText(st.st_mode) + ")";
    return false;
  }
  return true;
}

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

bool IsOwnFolder(const std::string& folder, std::string& why) {
  const uid_t me = ::geteuid();
  std::string path = WithoutTrailingSlash(folder);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return true;  // not a folder: making files in it fails, and says so
    return IsOwnFolderStat(folder, st, why);
  }
  // Not made yet: the program would make it inside its nearest existing
  // parent, which must then be the user's own or root's (the system's).
  for (int depth = 0; depth < 256 && path != "/" && path != "."; ++depth) {
    path = Parent(path);
    if (::stat(path.c_str(), &st) != 0) continue;
    if (st.st_uid != me && st.st_uid != 0) {
      why = folder + " would be made in " + path + ", which belongs to " + UserName(st.st_uid) + ", not to " +
            UserName(me);
      return false;
    }
    return true;
  }
  return true;
}

std::string PathThroughDescriptor(int fd, const std::string& name) {
  static const bool available = ::access("/proc/self/fd", X_OK) == 0;
  if (!available || fd < 0) return {};
  return "/proc/self/fd/" + std::to_string(fd) + "/" + name;
}

std::string TOwnFolder::PathOf(const std::string& name) const {
  return path + (!path.empty() && path.back() == '/' ? "" : "/") + name;
}

std::string TOwnFolder::Reach(const std::string& name) const {
  const std::string through = PathThroughDescriptor(Fd(), name);
  return through.empty() ? PathOf(name) : through;
}

TOwnFolder HoldOwnFolder(const std::string& folder, bool make, std::string& why) {
  why.clear();
  const std::string path = WithoutTrailingSlash(folder);
  if (path.empty() || path[0] != '/') {
    why = "\"" + folder + "\" is not an absolute path";
    return {};
  }
  // A folder not made yet is judged by the parent it would be made in.
  if (!IsOwnFolder(path, why)) return {};
  if (make)
    for (size_t at = 1; at <= path.size(); ++at)
      if (at == path.size() || path[at] == '/') ::mkdir(path.substr(0, at).c_str(), 0700);
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.Get(), &st) != 0) {
    why = "cannot open " + path + ": " + std::strerror(errno);
    return {};
  }
  // The folder opened is the one judged: a link swapped since the look
  // above leads to another user's folder in vain.
  if (!IsOwnFolderStat(path, st, why)) return {};
  TOwnFolder held;
  held.path = path;
  char target[4096];
  const std::string through = PathThroughDescriptor(fd.Get(), "");
  const ssize_t n = through.empty() ? -1 : ::readlink(through.substr(0, through.size() - 1).c_str(), target, sizeof target);
  if (n > 0 && size_t(n) < sizeof target && target[0] == '/') held.path.assign(target, size_t(n));
  held.fd = std::make_shared<UniqueFd>(std::move(fd));
  return held;
}

namespace {
TOwnFolder& HeldHome() {
  static TOwnFolder home;
  return home;
}
}  // namespace

const TOwnFolder& HomeFolder() { return HeldHome(); }
void SetHomeFolder(TOwnFolder folder) { HeldHome() = std::move(folder); }

}  // namespace vt::platform
