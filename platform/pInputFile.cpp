#include "platform/pInputFile.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vt::platform {

namespace {

// What a file that is not taken is, for the message.
const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO (named pipe)";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "not a regular file";
}

bool Taken(mode_t mode, bool blockDeviceToo) { return S_ISREG(mode) || (blockDeviceToo && S_ISBLK(mode)); }

bool Refuse(const std::string& path, mode_t mode, std::string& error) {
  error = path + " is " + KindOf(mode) + ", not a file";
  return false;
}

}  // namespace

bool IsInputFile(const std::string& path, std::string& error, bool blockDeviceToo) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  return Taken(st.st_mode, blockDeviceToo) || Refuse(path, st.st_mode, error);
}

TInputFile OpenInputFile(const std::string& path, std::string& error, bool blockDeviceToo) {
  // Looked at before it is opened, so that no device is ever opened for a
  // file (opening some has effects of its own), and again on the open file,
  // which is what is read whatever the name points to by then. O_NONBLOCK
  // keeps the open itself from waiting on a FIFO put in between.
  if (!IsInputFile(path, error, blockDeviceToo)) return {};
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return {};
  }
  struct stat st {};
  uint64_t size = 0;
  if (::fstat(fd.Get(), &st) != 0 || !Taken(st.st_mode, blockDeviceToo)) {
    Refuse(path, st.st_mode, error);
    return {};
  }
  size = uint64_t(st.st_size);
  if (S_ISBLK(st.st_mode) && ::ioctl(fd.Get(), BLKGETSIZE64, &size) != 0) size = 0;
  // Reads of what was taken wait as reads of a file do.
  ::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK);
  return {std::move(fd), size};
}

bool ReadBoundedFile(const std::string& path, size_t maxBytes, const std::string& what, std::string& text,
                     std::string& error) {
  const TInputFile in = OpenInputFile(path, error);
  if (!in.fd) return false;
  text.clear();
  bool ok = in.size <= maxBytes;
  // The size said at the open is checked again while reading: a file that
  // grows meanwhile is still read no further than the bound.
  char block[16384];
  while (ok) {
    const ssize_t n = ::read(in.fd.Get(), block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "cannot read " + path + ": " + std::strerror(errno);
      return false;
    }
    if (n == 0) break;
    text.append(block, size_t(n));
    ok = text.size() <= maxBytes;
  }
  if (!ok) error = path + " is too large to be " + what;
  return ok;
}

namespace {

// The length of the well-formed UTF-8 character at text[at] (RFC 3629: no
// overlong form, no surrogate, nothing past U+10FFFF), 0 when there is none.
size_t Utf8Length(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return i < text.size() ? uint8_t(text[i]) : uint8_t(0); };
  const uint8_t lead = byte(at);
  size_t length = 0;
  uint8_t low = 0x80, high = 0xBF;  // the second byte's range
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (size_t i = 2; i < length; ++i)
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  return length;
}

}  // namespace

std::string PrintableText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const uint8_t c = uint8_t(text[at]);
    const size_t length = Utf8Length(text, at);
    // C0 and C1 controls move a terminal's cursor or start its commands.
    const bool control = c < 0x20 || c == 0x7F || (c == 0xC2 && length == 2 && uint8_t(text[at + 1]) < 0xA0);
    if (length == 0 || control) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
      ++at;
      if (control && length == 2) {
        std::snprintf(escaped, sizeof escaped, "\\x%02X", uint8_t(text[at]));
        out += escaped;
        ++at;
      }
      continue;
    }
    out.append(text.substr(at, length));
    at += length;
  }
  return out;
}

}  // namespace vt::platform
