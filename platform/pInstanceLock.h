#pragma once
// The one-instance-per-user guard: an exclusive flock on a lock file. The
// kernel drops the lock with the process, however it ends, so a run that
// crashed leaves no lock behind to detect and break; nothing is written or
// synced, so taking it costs a few system calls.
//
// The lock, and the socket beside it through which a second start reaches
// the running program, lie in a folder of the user's own, opened once and
// judged on what was opened, and reached through that descriptor from then
// on: $VANTOREL_HOME (held as the program starts), else $XDG_RUNTIME_DIR,
// else a private folder the program makes in the temporary folder ($TMPDIR
// or /tmp). A name in a folder all users share can be taken by anyone
// first, so that folder's name is "vantorel-UID-" and twelve random letters
// and digits, which nobody can take in advance; a second start finds it
// again as the first folder of that form that is this user's private one.
#include <sys/types.h>

#include <memory>
#include <string>

#include "platform/pOwnFiles.h"
#include "platform/pUniqueFd.h"

namespace vt::platform {

struct TInstancePlace {
  TOwnFolder folder;    // the folder of the lock and the socket; invalid when there is none
  std::string problem;  // why there is none, and what to set
};
// Where this user's lock lies, made when missing (mode 0700).
TInstancePlace FindInstancePlace();
// Makes $XDG_RUNTIME_DIR name a folder of the user's own before the
// toolkit asks for it: where it is not set (su, cron, some ssh and
// container sessions), or names no absolute folder that is there, it
// becomes the program's own folder in the temporary folder, the one the
// lock falls back to. The answer is that folder's place (or why there is
// none) when it was looked for, else an empty place.
TInstancePlace UseOwnRuntimeFolder();

class TInstanceLock {
 public:
  enum TResult {
    Acquired,
    Held,     // another run of this user holds it
    Refused,  // the lock file is another user's, a link or no file: `why` says so
  };
  // The lock "vantorel.lock" in the folder held, or nothing (with why it is
  // not Acquired); reached through the folder's descriptor.
  static std::unique_ptr<TInstanceLock> TryAcquire(const TOwnFolder& folder, TResult& result, std::string& why);
  // The lock on path, its folder opened as it is named now.
  static std::unique_ptr<TInstanceLock> TryAcquire(const std::string& path, TResult& result, std::string& why);
  static std::unique_ptr<TInstanceLock> TryAcquire(const std::string& path);
  // Deletes the file and lets go.
  ~TInstanceLock();
  TInstanceLock(const TInstanceLock&) = delete;
  TInstanceLock& operator=(const TInstanceLock&) = delete;

 private:
  TInstanceLock(TOwnFolder folder, std::string name, UniqueFd fd)
      : folder_(std::move(folder)), name_(std::move(name)), fd_(std::move(fd)) {}
  static std::unique_ptr<TInstanceLock> TryIn(const TOwnFolder& folder, const std::string& name, TResult& result,
                                              std::string& why);
  TOwnFolder folder_;
  std::string name_;
  UniqueFd fd_;
};

}  // namespace vt::platform
