/*
 * Lets a second start hand disc images to the running program over a local socket. Every number on
 * the wire is a little-endian 32-bit value. A request is a four-byte magic, a version and a count,
 * then length-prefixed paths; a reply is a starting flag and a count of answers, each holding a
 * kind, a letter and a length-prefixed text. The decoders accept partial input and report it as
 * incomplete rather than wrong, so both ends feed them all bytes received so far. TInstanceServer
 * accepts same-user peers, decodes their requests, runs the take callback for one request at a
 * time and writes the reply, while HandOver connects, sends and waits for that reply.
 */
#include "shell/coordinator/InstanceLink.h"

#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <QVariant>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace vt {

namespace {

constexpr char kMagic[4] = {'V', 'T', 'H', 'O'};
constexpr uint32_t kVersion = 1;
// A peer that has not sent its whole request by then is dropped, and so are
// connections beyond these many at once.
constexpr int kRequestWaitMs = 10000;
constexpr int kMaxPeers = 8;
// The largest well-formed request: 12 header bytes plus, for each image, a four-byte length and a
// path of the longest allowed size; a bigger buffer is refused before decoding.
constexpr size_t kMaxRequestBytes = 12 + kMaxHandOverImages * (4 + kMaxHandOverPath);

// Low byte first, so 1 becomes the bytes 01 00 00 00.
void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += char(uint8_t(v >> (8 * i)));
}

// Reads bytes from a buffer that may still be incomplete.
class TReader {
 public:
  explicit TReader(const std::string& bytes) : bytes_(bytes) {}
  // False when the bytes end before the number.
  bool U32(uint32_t& v) {
    // at_ never passes the size, so the subtraction cannot wrap.
    if (bytes_.size() - at_ < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(bytes_[at_ + size_t(i)])) << (8 * i);
    at_ += 4;
    return true;
  }
  bool Bytes(size_t n, std::string& out) {
    if (bytes_.size() - at_ < n) return false;
    out = bytes_.substr(at_, n);
    at_ += n;
    return true;
  }
  bool AtEnd() const { return at_ == bytes_.size(); }

 private:
  // Only a reference is held, so the string must outlive the reader.
  const std::string& bytes_;
  size_t at_ = 0;
};

// One length-prefixed text of at most `limit` bytes: false when malformed,
// with `complete` false when bytes are missing.
bool Text(TReader& in, uint32_t limit, bool& complete, std::string& out) {
  uint32_t length = 0;
  // The comma expression sets complete to false and returns true, meaning nothing is wrong yet and
  // more bytes are needed.
  if (!in.U32(length)) return complete = false, true;
  // A length over the limit fails at once, without waiting for its bytes to arrive.
  if (length > limit) return false;
  if (!in.Bytes(length, out)) return complete = false, true;
  return true;
}

}  // namespace

std::string EncodeHandOverRequest(const std::vector<std::string>& images) {
  std::string out(kMagic, sizeof kMagic);
  PutU32(out, kVersion);
  PutU32(out, uint32_t(images.size()));
  for (const std::string& image : images) {
    PutU32(out, uint32_t(image.size()));
    out += image;
  }
  return out;
}

bool DecodeHandOverRequest(const std::string& bytes, bool& complete, std::vector<std::string>& images) {
  images.clear();
  complete = true;
  TReader in(bytes);
  std::string magic;
  uint32_t version = 0, count = 0;
  if (!in.Bytes(sizeof kMagic, magic)) {
    complete = false;
    // With fewer than four bytes the received prefix is compared to the magic: "VT" is incomplete
    // but acceptable, "XY" is malformed, and an empty buffer is incomplete.
    return bytes.compare(0, bytes.size(), kMagic, bytes.size()) == 0;
  }
  if (magic != std::string(kMagic, sizeof kMagic)) return false;
  if (!in.U32(version) || !in.U32(count)) return complete = false, true;
  // An unknown version or a count above kMaxHandOverImages is refused before any path is read.
  if (version != kVersion || count > kMaxHandOverImages) return false;
  for (uint32_t i = 0; i < count; ++i) {
    std::string image;
    if (!Text(in, kMaxHandOverPath, complete, image)) return false;
    if (!complete) return true;
    images.push_back(std::move(image));
  }
  // Bytes left after the last image make the request malformed.
  return in.AtEnd();
}

std::string EncodeHandOverReply(const THandOverReply& reply) {
  std::string out;
  PutU32(out, reply.starting ? 1 : 0);
  PutU32(out, uint32_t(reply.answers.size()));
  for (const THandOverAnswer& a : reply.answers) {
    // Kind 2 means later, 1 means put into a drive, 0 means neither; later wins when both flags
    // are set.
    PutU32(out, a.later ? 2 : a.put ? 1 : 0);
    PutU32(out, uint32_t(uint8_t(a.letter)));
    // The text is cut to kMaxHandOverText so that it passes the decoder's limit on the other end.
    const std::string text = a.text.substr(0, kMaxHandOverText);
    PutU32(out, uint32_t(text.size()));
    out += text;
  }
  return out;
}

bool DecodeHandOverReply(const std::string& bytes, bool& complete, THandOverReply& reply) {
  std::vector<THandOverAnswer>& answers = reply.answers;
  answers.clear();
  complete = true;
  TReader in(bytes);
  uint32_t starting = 0, count = 0;
  if (!in.U32(starting) || !in.U32(count)) return complete = false, true;
  if (starting > 1 || count > kMaxHandOverImages) return false;
  reply.starting = starting == 1;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t put = 0, letter = 0;
    if (!in.U32(put) || !in.U32(letter)) return complete = false, true;
    // Rejects kinds above 2 and letters above 'Z', a put whose letter is below 'A', and a later
    // answer carrying any letter; kind 0 accepts any value up to 'Z'.
    if (put > 2 || letter > 'Z' || (put == 1 && letter < 'A') || (put == 2 && letter != 0)) return false;
    THandOverAnswer a;
    a.put = put == 1;
    a.later = put == 2;
    a.letter = char(letter);
    if (!Text(in, kMaxHandOverText, complete, a.text)) return false;
    if (!complete) return true;
    answers.push_back(std::move(a));
  }
  return in.AtEnd();
}

std::string HandOverSocketPath(const std::string& folder) {
  // A slash is added only when missing: "/run/x" and "/run/x/" both give "/run/x/vantorel.socket",
  // and an empty folder gives "/vantorel.socket".
  return folder + (!folder.empty() && folder.back() == '/' ? "" : "/") + "vantorel.socket";
}

std::vector<std::string> HandOverSocketNames(const platform::TOwnFolder& folder) {
  std::vector<std::string> names;
  // An invalid folder gives no names, which Listen and HandOver both treat as failure.
  if (!folder.Valid()) return names;
  // Qt refuses a path that fills the address less one byte (107 of 108),
  // which the kernel takes: the bound is Qt's, and a listen that fails at
  // the first name goes on to the next.
  if (const std::string through = platform::PathThroughDescriptor(folder.Fd(), "vantorel.socket");
      !through.empty() && through.size() <= kMaxSocketPath)
    names.push_back(through);
  // The path beside the folder is added only when it fits kMaxSocketPath, after the descriptor
  // path when that one fits.
  if (const std::string beside = HandOverSocketPath(folder.path); beside.size() <= kMaxSocketPath)
    names.push_back(beside);
  return names;
}

bool PeerIsSameUser(int socketFd) {
  struct ucred credentials {};
  socklen_t length = sizeof credentials;
  // A negative descriptor, a failed SO_PEERCRED query or a short result all count as another user.
  if (socketFd < 0 || ::getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
      length != sizeof credentials)
    return false;
  return credentials.uid == ::getuid();
}

// ---- The running program's end ---------------------------------------------------

TInstanceServer::TInstanceServer(TTake take, QObject* parent) : QObject(parent), take_(std::move(take)) {
  server_ = new QLocalServer(this);
  // Caps the connections Qt queues before Accept takes them.
  server_->setMaxPendingConnections(kMaxPeers);
  connect(server_, &QLocalServer::newConnection, this, [this] { Accept(); });
}

TInstanceServer::~TInstanceServer() { server_->close(); }

bool TInstanceServer::Listen(const std::vector<std::string>& names, std::string& why) {
  why = "no name for a local socket fits";
  // The socket file itself is the user's alone, as the folder it lies in.
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  for (const std::string& socket : names) {
    const QString name = QString::fromLocal8Bit(socket.c_str());
    // A leftover socket file of the same name would make listen fail, so it is removed first.
    QLocalServer::removeServer(name);
    if (server_->listen(name)) {
      // listening_ keeps the name that worked; on failure, why keeps the error of the last name
      // tried.
      listening_ = socket;
      return true;
    }
    why = server_->errorString().toStdString() + " (" + socket + ")";
  }
  return false;
}

void TInstanceServer::TakeNextWaiting() {
  // Takes at most one live waiting peer and skips any that were already destroyed. Its Read is
  // posted to the event loop so it does not run nested inside the Read that just finished.
  while (!waiting_.empty()) {
    const QPointer<QLocalSocket> next = waiting_.front();
    waiting_.pop_front();
    if (!next) continue;
    QTimer::singleShot(0, this, [this, next] {
      if (next) Read(next.data());
    });
    break;
  }
}

void TInstanceServer::Accept() {
  while (QLocalSocket* peer = server_->nextPendingConnection()) {
    // Once kMaxPeers peers are tracked, or when the peer belongs to another user, the connection
    // is aborted and deleted.
    if (requests_.size() >= size_t(kMaxPeers) || !PeerIsSameUser(int(peer->socketDescriptor()))) {
      peer->abort();
      peer->deleteLater();
      continue;
    }
    // operator[] creates an empty buffer for the peer, and the destroyed handler below erases it,
    // so no entry outlives its socket.
    requests_[peer];
    connect(peer, &QLocalSocket::readyRead, this, [this, peer] { Read(peer); });
    connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
    connect(peer, &QObject::destroyed, this, [this, peer] { requests_.erase(peer); });
    // A peer that has not sent its whole request in time is dropped; one
    // whose request waits for the program to be ready stays.
    QTimer::singleShot(kRequestWaitMs, peer, [peer] {
      // "received" is set only after a whole request decodes; without it, the peer is aborted
      // after 10 seconds.
      if (peer->property("received").isNull()) peer->abort();
    });
    // Bytes that arrived before readyRead was connected would otherwise wait for the next signal.
    if (peer->bytesAvailable() > 0) Read(peer);
  }
}

void TInstanceServer::Read(QLocalSocket* peer) {
  auto request = requests_.find(peer);
  // Untracked peers and peers already answered are ignored, and their further bytes stay unread.
  if (request == requests_.end() || !peer->property("answered").isNull()) return;
  // Reads at most one byte past the limit, so an oversized request shows on the next check: with
  // 100 bytes held, it asks for kMaxRequestBytes - 99.
  const QByteArray bytes = peer->read(qint64(kMaxRequestBytes + 1 - request->second.size()));
  request->second.append(bytes.constData(), size_t(bytes.size()));
  bool complete = false;
  std::vector<std::string> images;
  if (request->second.size() > kMaxRequestBytes || !DecodeHandOverRequest(request->second, complete, images)) {
    peer->abort();
    return;
  }
  if (!complete) return;
  peer->setProperty("received", true);
  if (taking_) {
    // Another request is being taken, and taking may pump events: this one
    // follows.
    if (std::find(waiting_.begin(), waiting_.end(), QPointer<QLocalSocket>(peer)) == waiting_.end())
      waiting_.push_back(peer);
    return;
  }
  peer->setProperty("answered", true);
  // taking_ brackets take_, so a Read that fires while take_ runs queues its peer instead of
  // calling take_ again.
  taking_ = true;
  const THandOverReply answered = take_(images);
  taking_ = false;
  // The peer may have been destroyed during take_, erasing its entry; then no reply is written.
  if (requests_.count(peer)) {
    const std::string reply = EncodeHandOverReply(answered);
    peer->write(reply.data(), qint64(reply.size()));
    peer->disconnectFromServer();
  }
  // Each finished request starts the next queued one, if any.
  TakeNextWaiting();
}

// ---- The second start's end ------------------------------------------------------

bool HandOver(const std::vector<std::string>& names, const std::vector<std::string>& images, int connectMs,
              int answerMs, THandOverReply& answered, std::string& why) {
  answered = {};
  if (names.empty()) {
    why = "no local socket can be had to reach it (the path of its folder is too long for one)";
    return false;
  }
  QElapsedTimer clock;
  clock.start();
  // Milliseconds left of a budget counted from the start of HandOver, never below zero; the
  // connect and answer budgets share this clock.
  const auto left = [&clock](int limit) { return int(std::max<qint64>(0, limit - clock.elapsed())); };
  QLocalSocket socket;
  // The running program listens from the moment it holds the lock; one that
  // has only just taken it gets a moment more.
  const std::string* reached = nullptr;
  while (!reached) {
    for (const std::string& name : names) {
      socket.connectToServer(QString::fromLocal8Bit(name.c_str()));
      // Each attempt waits at most one second or the connect time left. After every name fails,
      // all names are tried again 100 ms later until the budget runs out.
      if (socket.waitForConnected(std::min(left(connectMs), 1000))) {
        reached = &name;
        break;
      }
    }
    if (reached) break;
    if (left(connectMs) == 0) {
      why = "it did not answer (" + socket.errorString().toStdString() + ")";
      return false;
    }
    ::usleep(100 * 1000);
  }
  const auto answerLeft = [&] { return left(answerMs); };
  // The listener's user is checked too, so the images are not sent to a socket held by another
  // user.
  if (!PeerIsSameUser(int(socket.socketDescriptor()))) {
    why = "the program listening at " + *reached + " is not one of this user";
    return false;
  }
  const std::string request = EncodeHandOverRequest(images);
  socket.write(request.data(), qint64(request.size()));
  // Flushes the request within the answer budget; a timeout only stops the flush, and the read
  // loop below decides the outcome.
  while (socket.bytesToWrite() > 0)
    if (!socket.waitForBytesWritten(answerLeft())) break;
  std::string reply;
  bool complete = false;
  while (!complete) {
    // Reads until the reply decodes as complete; a timeout or a closed link ends the loop with
    // complete still false.
    if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(answerLeft())) break;
    const QByteArray bytes = socket.readAll();
    reply.append(bytes.constData(), size_t(bytes.size()));
    if (!DecodeHandOverReply(reply, complete, answered)) {
      why = "its answer could not be read";
      answered = {};
      return false;
    }
  }
  // A reply must answer every image sent, so a count mismatch counts as no answer.
  if (!complete || answered.answers.size() != images.size()) {
    why = answerLeft() == 0 ? "it did not answer in time" : "it ended the link without an answer";
    answered = {};
    return false;
  }
  return true;
}

}  // namespace vt
