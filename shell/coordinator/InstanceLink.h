#pragma once
// The link between a second start and the running program of the same user:
// the running program listens on a local socket beside its instance lock
// (a folder only the user can enter), and a second start hands it the disc
// images it was given. Both ends check that the other is a process of the
// same user (SO_PEERCRED), and every size read from the peer is bounded
// before use. A path received is only ever put into a drive as a disc image.
//
// A request: "VTHO", version 1, the number of images, then each image as its
// length and its bytes (the name as the file system has it, not necessarily
// UTF-8). The reply: whether the program is still starting (1) or runs (0),
// the number of images, then for each a status (1 put into a drive, 0 not, 2
// taken by a program still starting, which puts it into a drive once its
// window is up), the drive's letter (status 1), and a text (what failed, or
// the warnings of the disc's loading). Numbers are 32-bit little-endian.
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/pOwnFiles.h"

class QLocalServer;
class QLocalSocket;

namespace vt {

// What became of one image handed over.
struct THandOverAnswer {
  bool put = false;   // it went into drive `letter`
  char letter = 0;
  std::string text;   // why it did not; or what loading it warned of
  bool later = false;  // not put yet: the program, still starting, puts it into a drive once its window is up
};

// The running program's reply to one request: one answer an image.
struct THandOverReply {
  bool starting = false;  // still starting: its window is not up yet
  std::vector<THandOverAnswer> answers;
};

constexpr uint32_t kMaxHandOverImages = 64;
constexpr uint32_t kMaxHandOverPath = 4095;
constexpr uint32_t kMaxHandOverText = 8192;

// The wire format, for both ends and the tests. The parsers answer false for
// anything malformed or over a bound, and set `complete` false (with true
// returned) while bytes are still missing.
std::string EncodeHandOverRequest(const std::vector<std::string>& images);
bool DecodeHandOverRequest(const std::string& bytes, bool& complete, std::vector<std::string>& images);
std::string EncodeHandOverReply(const THandOverReply& reply);
bool DecodeHandOverReply(const std::string& bytes, bool& complete, THandOverReply& reply);

// Where the running program of the instance lock in `folder` listens, best
// first: the socket beside the lock, named through the folder's descriptor
// (/proc/self/fd/N/vantorel.socket: short whatever the folder's path, and
// the folder judged, whatever its name leads to by now); then the socket's
// own path, where it is no longer than Qt takes (kMaxSocketPath). The
// running program listens at the first that works, a second start tries
// each in turn. None is in a folder others may write into, and none is an
// abstract name, which anyone could take first. Empty when no name fits.
// The names lead to the socket while `folder` (its descriptor) is held.
constexpr size_t kMaxSocketPath = 106;
std::vector<std::string> HandOverSocketNames(const platform::TOwnFolder& folder);
// The socket beside the instance lock in `folder`.
std::string HandOverSocketPath(const std::string& folder);

// Whether the process at the other end of a connected local socket runs as
// this process's user.
bool PeerIsSameUser(int socketFd);

// The running program's end. `take` puts the images of one request into
// drives and answers for each, at once; it runs on the user-interface thread.
class TInstanceServer : public QObject {
  Q_OBJECT
 public:
  using TTake = std::function<THandOverReply(const std::vector<std::string>& images)>;
  explicit TInstanceServer(TTake take, QObject* parent = nullptr);
  ~TInstanceServer() override;
  // Listens at the first of `names` where it can, in place of a socket a
  // run that ended left there (the caller holds the instance lock); false
  // with `why` when it cannot at any. The name listened at, else empty.
  bool Listen(const std::vector<std::string>& names, std::string& why);
  const std::string& ListeningAt() const { return listening_; }

 private:
  void Accept();
  void Read(QLocalSocket* peer);
  void TakeNextWaiting();

  TTake take_;
  QLocalServer* server_ = nullptr;
  // The bytes each connected peer has sent; the peers whose request waits
  // while another is being taken.
  std::map<QLocalSocket*, std::string> requests_;
  std::deque<QPointer<QLocalSocket>> waiting_;
  bool taking_ = false;
  std::string listening_;
};

// The second start's end: hands `images` (absolute names) to the program
// listening at one of `names` (HandOverSocketNames). A program that cannot
// be reached (nothing listens there: it could not listen, or has hung
// before it did) is given up after `connectMs`; one that took the link has
// `answerMs` in all to answer, which it does at once, starting or not.
// False with `why` when they were not handed over (at once when there is
// no name); else its reply, one answer an image.
bool HandOver(const std::vector<std::string>& names, const std::vector<std::string>& images, int connectMs,
              int answerMs, THandOverReply& reply, std::string& why);

}  // namespace vt
