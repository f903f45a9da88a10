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

bool IsOwnFolder(const std::string& folder, std::string& why) {
  const uid_t me = ::geteuid();
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return true;  // not a folder: making files in it fails, and says so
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

}  // namespace vt::platform
