#pragma once
// The one-instance-per-user guard: an exclusive flock on a lock file. The
// kernel drops the lock with the process, however it ends, so a run that
// crashed leaves no lock behind to detect and break; nothing is written or
// synced, so taking it costs a few system calls.
//
// The lock, and the socket beside it through which a second start reaches
// the running program, lie in a folder of the user's own: $VANTOREL_HOME,
// else $XDG_RUNTIME_DIR, else one the program makes in the temporary folder
// ($TMPDIR or /tmp), "vantorel-UID", private to the user. Names in a folder
// all users share can be taken by anyone first: one taken by another user is
// passed over for "vantorel-UID.1" and on, which a second start finds the
// same way, and no fixed name there is ever used.
#include <sys/types.h>

#include <memory>
#include <string>

#include "platform/pUniqueFd.h"

namespace vt::platform {

struct TInstancePlace {
  std::string folder;   // the folder of the lock and the socket; empty when there is none
  std::string problem;  // why there is none: the place belongs to another user
  std::string note;     // a name in the temporary folder was another user's and was passed over
};
// Where this user's lock lies, made when missing (mode 0700).
TInstancePlace FindInstancePlace();
// Makes $XDG_RUNTIME_DIR name a folder of the user's own before the
// toolkit asks for it: where it is not set (su, cron, some ssh and
// container sessions), or names no absolute folder that is there, it
// becomes the program's own folder in the temporary folder, the one the
// lock falls back to. The answer is that folder's place (its note, or why
// there is none, when it was looked for), else an empty place.
TInstancePlace UseOwnRuntimeFolder();

class TInstanceLock {
 public:
  enum TResult {
    Acquired,
    Held,     // another run of this user holds it
    Refused,  // the lock file is another user's, a link or no file: `why` says so
  };
  // The lock on path, or nothing (with why it is not Acquired).
  static std::unique_ptr<TInstanceLock> TryAcquire(const std::string& path, TResult& result, std::string& why);
  static std::unique_ptr<TInstanceLock> TryAcquire(const std::string& path);
  // Deletes the file and lets go.
  ~TInstanceLock();
  TInstanceLock(const TInstanceLock&) = delete;
  TInstanceLock& operator=(const TInstanceLock&) = delete;

 private:
  TInstanceLock(std::string path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  std::string path_;
  UniqueFd fd_;
};

}  // namespace vt::platform
