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
// UTF-8). The answer: the number of images, then for each a status (1 put
// into a drive, 0 not), the drive's letter, and a text (what failed, or the
// warnings of the disc's loading). Numbers are 32-bit little-endian.
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

class QLocalServer;
class QLocalSocket;

namespace vt {

// What became of one image handed over.
struct THandOverAnswer {
  bool put = false;   // it went into drive `letter`
  char letter = 0;
  std::string text;   // why it did not; or what loading it warned of
};

constexpr uint32_t kMaxHandOverImages = 64;
constexpr uint32_t kMaxHandOverPath = 4095;
constexpr uint32_t kMaxHandOverText = 8192;

// The wire format, for both ends and the tests. The parsers answer false for
// anything malformed or over a bound, and set `complete` false (with true
// returned) while bytes are still missing.
std::string EncodeHandOverRequest(const std::vector<std::string>& images);
bool DecodeHandOverRequest(const std::string& bytes, bool& complete, std::vector<std::string>& images);
std::string EncodeHandOverAnswers(const std::vector<THandOverAnswer>& answers);
bool DecodeHandOverAnswers(const std::string& bytes, bool& complete, std::vector<THandOverAnswer>& answers);

// Where the running program of the instance lock in `folder` listens: the
// socket beside the lock, or, where that path is longer than a local
// socket's address holds (108 bytes), a short name of the user's own: a
// socket named after a hash of the folder in the user's runtime folder
// ($XDG_RUNTIME_DIR, which the program always sets), else an abstract
// socket of that name, which has no file (both ends check the peer's user).
struct TSocketName {
  std::string name;
  bool abstract = false;
};
TSocketName HandOverSocketName(const std::string& folder);
// The socket beside the instance lock in `folder`.
std::string HandOverSocketPath(const std::string& folder);

// Whether the process at the other end of a connected local socket runs as
// this process's user.
bool PeerIsSameUser(int socketFd);

// The running program's end. `take` puts the images of one request into
// drives and answers for each; it runs on the user-interface thread.
class TInstanceServer : public QObject {
  Q_OBJECT
 public:
  using TTake = std::function<std::vector<THandOverAnswer>(const std::vector<std::string>& images)>;
  explicit TInstanceServer(TTake take, QObject* parent = nullptr);
  ~TInstanceServer() override;
  // Listens at `socket`, in place of a socket a run that ended left there
  // (the caller holds the instance lock); false with `why` when it cannot.
  // Requests that arrive before Ready are answered once it is called.
  bool Listen(const TSocketName& socket, std::string& why);
  // The program can take images now: the requests that waited are taken.
  void Ready();

 private:
  void Accept();
  void Read(QLocalSocket* peer);

  TTake take_;
  QLocalServer* server_ = nullptr;
  // The bytes each connected peer has sent; the peers whose request waits
  // while another is being taken.
  std::map<QLocalSocket*, std::string> requests_;
  std::deque<QPointer<QLocalSocket>> waiting_;
  bool taking_ = false;
  bool ready_ = false;
};

// The second start's end: hands `images` (absolute names) to the program
// listening at `socket`. A program that cannot be reached (nothing listens
// there: it could not listen, or has hung before it did) is given up after
// `connectMs`; one that took the link has `answerMs` in all to answer (it
// may still be starting). False with `why` when they were not handed over;
// else the answers, one an image.
bool HandOver(const TSocketName& socket, const std::vector<std::string>& images, int connectMs, int answerMs,
              std::vector<THandOverAnswer>& answers, std::string& why);

}  // namespace vt
