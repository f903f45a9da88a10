/*
 * Opens a regular file read-only and serves the identifier's reads from it with pread(), so the
 * kernel file offset never matters. TkFileStream keeps a handle position only for its own Read and
 * Seek. TkIdentStream adds a cursor (Position) bounded by the size taken at open; CanRead checks
 * that bound and, when given an offset, moves the cursor there before any read. TkTextStream reads
 * the owner's file in 8 KiB blocks from its own FilePos and detects a byte-order mark on the first
 * block after Reset. It converts UTF-16 or UTF-8 blocks and pushes back an incomplete tail, which
 * is read again at the start of the next block.
 */
#include "ident/IdentStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "ident/kStrUtils.h"

namespace ident {

// O_NONBLOCK keeps open() from waiting on a FIFO, and fstat then refuses anything but a regular
// file. On any failure fHandle stays -1, so GetSize() is 0 and every read returns 0.
TkFileStream::TkFileStream(const std::string& fileName) {
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return;
  }
  fHandle = fd;
  fFileSize = int64_t(st.st_size);
}

TkFileStream::~TkFileStream() {
  if (fHandle >= 0) ::close(fHandle);
}

// Loops because pread may return fewer bytes than asked. An interrupted call is retried, while end
// of file or an error ends the loop, so the result may be short. The handle position is neither
// used nor moved.
int64_t TkFileStream::ReadFrom(void* buffer, int64_t count, int64_t position) const {
  if (fHandle < 0 || count <= 0 || position < 0) return 0;
  auto* p = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(fHandle, p + done, size_t(count - done), off_t(position + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

int64_t TkFileStream::Read(void* buffer, int64_t count) {
  const int64_t n = ReadFrom(buffer, count, fHandlePos);
  fHandlePos += n;
  return n;
}

// An offset that would overflow past INT64_MAX, or a target before the start, leaves the position
// where it was; a target past the end is accepted.
int64_t TkFileStream::Seek(int64_t offset, int origin) {
  int64_t base = origin == 1 ? fHandlePos : origin == 2 ? GetSize() : 0;
  if (offset > 0 ? base > INT64_MAX - offset : false) return fHandlePos;
  const int64_t target = base + offset;
  if (target >= 0) fHandlePos = target;
  return fHandlePos;
}

// Size is taken once here, so CanRead never sees later growth of the file.
TkIdentStream::TkIdentStream(const std::string& fileName)
    : TkFileStream(fileName), Path(fileName) {
  Size = GetSize();
  Text = std::make_unique<TkTextStream>(*this);
}

TkIdentStream::~TkIdentStream() = default;

// Given a position, the check also moves the cursor there although nothing is read yet; ReadAt
// relies on this. Writing count > Size - position avoids overflow: with Size 100 and position 90,
// a count of 10 passes and 11 fails.
bool TkIdentStream::CanRead(int64_t count, int64_t position) {
  if (count < 0) return false;
  if (position >= 0) {
    if (position > Size || count > Size - position) return false;
    Position = position;
    return true;
  }
  return Position <= Size && count <= Size - Position;
}

bool TkIdentStream::ReadAt(void* buffer, int64_t count, int64_t position) {
  if (!CanRead(count, position)) return false;
  // Positioned reads: the cursor alone says where, whatever read the file last.
  const int64_t n = ReadFrom(buffer, count, Position);
  // On a short read the cursor stays at the requested start and is not advanced.
  if (n < count) return false;
  Position += count;
  // Keeping fHandlePos equal to the cursor lets Read and Seek continue from where the bounded read
  // ended.
  fHandlePos = Position;
  return true;
}

bool TkIdentStream::ReadBytes(TBReadBuffer& buffer, int64_t count, int64_t position) {
  // The count is checked before resize, so a huge length field never allocates; on refusal the
  // buffer is left empty.
  if (count > kMaxReadCount || !CanRead(count, position)) {
    buffer.clear();
    return false;
  }
  buffer.resize(size_t(count));
  return ReadAt(buffer.data(), count, position);
}

bool TkIdentStream::ReadZString(std::string& s, int maxLen, int64_t position) {
  s.clear();
  if (maxLen < 0) return false;
  int64_t start = Position;
  if (position >= 0) {
    if (position >= Size) return false;
    start = position;
  }
  if (start < 0 || start > Size) return false;
  // One byte more than maxLen is read, so a string of exactly maxLen bytes can be told apart from
  // a shorter one.
  const int64_t want = std::min<int64_t>(int64_t(maxLen) + 1, Size - start);
  std::string raw(size_t(want), '\0');
  const int64_t got = ReadFrom(raw.data(), want, start);
  raw.resize(size_t(got));
  const size_t zero = raw.find('\0');
  s = zero == std::string::npos ? raw : raw.substr(0, zero);
  // The string must be shorter than maxLen. With maxLen 4, "abc\0" passes and moves the cursor
  // past the zero (start + 4), while "abcd\0" fails, clears s and leaves the cursor where it was.
  // A string that reaches the end of the file without a zero is also accepted when it is short
  // enough.
  bool ok = int64_t(s.size()) < maxLen;
  if (ok) {
    Position = start + int64_t(s.size()) + 1;
  } else {
    s.clear();
  }
  fHandlePos = Position;
  return ok;
}

bool TkIdentStream::Skip(int64_t count) {
  if (count < 0 || Position > Size || count > Size - Position) return false;
  Position += count;
  return true;
}

void TkIdentStream::SetPosition(int64_t position) {
  // A position outside 0..Size is ignored without any report.
  if (position >= 0 && position <= Size) Position = position;
}

TkTextStream::TkTextStream(TkIdentStream& owner) : Owner(owner) { Buffer.reserve(kBlockSize); }

// With kDetect the next Fill looks for a byte-order mark again; setting Filled to 0 forces that
// Fill on the next ReadChar.
void TkTextStream::Reset(uint8_t encoding, int64_t filePosition) {
  Encoding = encoding;
  FilePos = filePosition;
  Filled = 0;
  Index = 0;
  AtEnd = false;
  Buffer.clear();
}

void TkTextStream::ConvertUtf16(int32_t count) {
  // An odd byte, or the first half of a surrogate pair, waits for the next block.
  int32_t bytes = count - Index;
  // An odd last byte is held back by stepping FilePos back one. If it is the only byte, it is
  // dropped instead, so the same byte is not read again forever.
  if (bytes % 2 != 0) {
    --bytes;
    if (bytes > 0) --FilePos;
  }
  if (bytes >= 4) {
    const uint16_t last = uint16_t(Buffer[size_t(Index + bytes - 2)] | Buffer[size_t(Index + bytes - 1)] << 8);
    // A high surrogate at the end waits for the next block. Example: a block of 8192 bytes ending
    // in 3D D8 converts 8190 bytes and moves FilePos back 2. A two-byte block is converted as it
    // is, so it cannot stall.
    if (last >= 0xD800 && last <= 0xDBFF) {
      bytes -= 2;
      FilePos -= 2;
    }
  }
  std::string text = Utf16LeToUtf8(Buffer.data() + Index, size_t(bytes / 2));
  Buffer.assign(text.begin(), text.end());
}

void TkTextStream::ConvertUtf8(int32_t count) {
  const std::string_view block(reinterpret_cast<const char*>(Buffer.data()) + Index, size_t(count - Index));
  std::string text;
  size_t used = AppendSanitizedUtf8(block, false, text);
  // Without this retry, a block consumed to nothing would be pushed back whole and read again from
  // the same place forever.
  if (used == 0 && !block.empty()) {
    // Only an incomplete sequence is left: the file ends inside it.
    used = AppendSanitizedUtf8(block, true, text);
  }
  // Bytes that were not consumed are pushed back by lowering FilePos, so the next Fill starts with
  // them.
  FilePos -= int64_t(block.size() - used);
  Buffer.assign(text.begin(), text.end());
}

// Loops until a block yields at least one byte or the file ends. AtEnd is set only here, when a
// read returns nothing.
bool TkTextStream::Fill() {
  while (true) {
    Buffer.resize(kBlockSize);
    const int64_t n = Owner.ReadFrom(Buffer.data(), kBlockSize, FilePos);
    Filled = int32_t(n);
    Index = 0;
    AtEnd = Filled == 0;
    if (AtEnd) {
      Buffer.clear();
      return false;
    }
    FilePos += n;
    // Only the first block after a Reset with kDetect is checked. EF BB BF selects UTF-8 and FF FE
    // selects UTF-16, with Index moved past the mark; anything else passes through byte for byte
    // as kAnsi.
    if (Encoding == kDetect) {
      if (Filled >= 3 && Buffer[0] == 0xEF && Buffer[1] == 0xBB && Buffer[2] == 0xBF) {
        Encoding = kUtf8;
        Index = 3;
      } else if (Filled >= 2 && Buffer[0] == 0xFF && Buffer[1] == 0xFE) {
        Encoding = kUtf16;
        Index = 2;
      } else {
        Encoding = kAnsi;
      }
    }
    if (Encoding == kUtf16 || Encoding == kUtf8) {
      Encoding == kUtf16 ? ConvertUtf16(Filled) : ConvertUtf8(Filled);
      // Filled becomes the length of the converted UTF-8, not the number of bytes read.
      Filled = int32_t(Buffer.size());
      Index = 0;
    }
    if (Index < Filled) return true;
    // A block that converted to nothing: go on with the next one.
  }
}

uint8_t TkTextStream::ReadChar() {
  // A result of 0 is ambiguous, since the file may contain zero bytes, so callers test AtEnd.
  if (Index >= Filled && !Fill()) return 0;
  return Buffer[size_t(Index++)];
}

// Only ASCII letters are upper-cased; UTF-8 bytes pass unchanged.
uint8_t TkTextStream::ReadUpperChar() {
  const uint8_t c = ReadChar();
  return (c >= 'a' && c <= 'z') ? uint8_t(c - 32) : c;
}

// Leading zeros, CR and LF are skipped, so an empty line is never returned, and the terminator
// after a line is consumed. When maxLen is reached, the next byte stays unread: with maxLen 3,
// "\r\nabcdef" gives "abc" and the next ReadChar returns 'd'.
std::string TkTextStream::ReadLine(int maxLen) {
  std::string line;
  uint8_t c;
  do {
    c = ReadChar();
    if (AtEnd) return line;
  } while (c == 0 || c == 13 || c == 10);
  while (true) {
    line += char(c);
    if (int(line.size()) >= maxLen) break;
    c = ReadChar();
    if (AtEnd || c == 0 || c == 13 || c == 10) break;
  }
  return line;
}

// The found character is consumed, so the reader stands just after it.
bool TkTextStream::FindChar(uint8_t c, bool ignoreCase) {
  if (ignoreCase && c >= 'a' && c <= 'z') c = uint8_t(c - 32);
  while (true) {
    const uint8_t r = ignoreCase ? ReadUpperChar() : ReadChar();
    if (AtEnd) return false;
    if (r == c) return true;
  }
}

// When ignoring case, both sides are upper-cased in ASCII. An empty text succeeds without reading.
// On success the reader stands after the text's last character.
bool TkTextStream::FindString(const std::string& text, bool ignoreCase) {
  const std::string t = ignoreCase ? UpperAscii(text) : text;
  if (t.empty()) return true;
  const uint8_t first = uint8_t(t[0]);
  while (FindChar(first, ignoreCase)) {
    size_t i = 1;
    while (true) {
      if (i == t.size()) return true;
      const uint8_t c = ignoreCase ? ReadUpperChar() : ReadChar();
      if (AtEnd) return false;
      if (c == uint8_t(t[i])) {
        ++i;
      } else if (c == first) {
        i = 1;  // the differing character may begin the text again
      } else {
        break;
      }
    }
  }
  return false;
}

}  // namespace ident
