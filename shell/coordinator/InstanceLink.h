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
  // Listens at `path`, in place of a socket a run that ended left there (the
  // caller holds the instance lock); false with `why` when it cannot.
  bool Listen(const std::string& path, std::string& why);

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
};

// The second start's end: hands `images` (absolute names) to the program
// listening at `path`, waiting at most `waitMs` for it. False with `why` when
// they were not handed over; else the answers, one an image.
bool HandOver(const std::string& path, const std::vector<std::string>& images, int waitMs,
              std::vector<THandOverAnswer>& answers, std::string& why);

}  // namespace vt
