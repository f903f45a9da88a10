#pragma once
// What the program takes from the file system only when it is the user's
// own, so that another local user, or root run with a user's HOME, gains
// nothing from it: code (a library named by a setting), the folders where
// the program keeps its settings, images, lock and socket. Each is judged
// on what was opened, or by its owner and permissions, never by its name.
#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <string>

#include "platform/pUniqueFd.h"

namespace vt::platform {

// A user's login name for a message, or "user N" when it has none.
std::string UserName(uid_t uid);

// Why a file that is to run code in this process cannot be trusted: it
// belongs to someone other than root and the effective user, or its group or
// others may write it (as sudo and ssh judge their files). Empty when it can.
std::string UntrustedFileReason(const std::string& path, const struct stat& st);

enum class TLibraryLoad {
  Loaded,
  Refused,  // not the user's or root's, writable by others, or not a file
  Failed,   // missing, or not a library with what the program needs
};

// Loads the library at `path` (which names a folder: no look-up through the
// library search path): the file is opened (a FIFO never waited on), the
// opened file is judged (a regular file, UntrustedFileReason), and that very
// file is loaded through its descriptor, so no other can be swapped in
// between. The handle, or null with `why` ("PATH belongs to NAME, neither to
// root nor to you").
void* LoadOwnLibrary(const std::string& path, TLibraryLoad& result, std::string& why);

// Whether the program may keep its own files (settings, images, lock) in
// `folder`: a folder (followed when a link) of the effective user that no
// other user may write into. A folder not made yet is judged by its nearest
// existing parent, which must be the user's or root's, so that the program
// never makes its folder inside another user's. False with `why`.
bool IsOwnFolder(const std::string& folder, std::string& why);

// The path that reaches `name` in the folder open as `fd` through
// /proc/self/fd: the folder itself, wherever its name leads by now, and a
// short path however long the folder's own is. Empty where /proc is not there.
std::string PathThroughDescriptor(int fd, const std::string& name);

// A folder of the user's own, held open since it was judged: the program
// reaches what lies in it through the descriptor, so that a link swapped
// or a folder renamed under its name later leads nowhere else. Copies share
// the descriptor.
struct TOwnFolder {
  std::shared_ptr<UniqueFd> fd;
  std::string path;  // its path when it was opened, no link in its last part; for messages
  bool Valid() const { return fd && fd->Valid(); }
  int Fd() const { return fd ? fd->Get() : -1; }
  std::string PathOf(const std::string& name) const;
  // PathThroughDescriptor, else PathOf.
  std::string Reach(const std::string& name) const;
};

// Opens `folder` (made first, with the parents it lacks, private, when
// `make` and it is not there; a link followed, as IsOwnFolder follows it)
// and judges the folder opened as IsOwnFolder does. Its path becomes the
// one the descriptor leads to. Invalid, with `why`, when it is no folder of
// the user's own or cannot be opened.
TOwnFolder HoldOwnFolder(const std::string& folder, bool make, std::string& why);

// The folder $VANTOREL_HOME named as the program started, held for the run
// (HoldHomeFolder); invalid when there is none.
const TOwnFolder& HomeFolder();
void SetHomeFolder(TOwnFolder folder);

}  // namespace vt::platform
