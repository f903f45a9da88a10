#include "platform/pEmulatedControl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/pDevices.h"
#include "platform/pEmulatedDrive.h"
#include "platform/pInputFile.h"
#include "platform/pOwnFiles.h"

namespace vt::platform {

namespace {

// A path is at most the platform's 4096 bytes; a line holds a command, a
// letter and a path.
constexpr size_t kMaxPath = 4095;
constexpr size_t kMaxLine = kMaxPath + 64;
// What one Drain reads at most, so that a writer that never stops cannot
// hold the user-interface thread.
constexpr size_t kMaxDrain = 1 << 20;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

void Log(const std::string& text) { std::fprintf(stderr, "vantorel: emulated drive control: %s\n", text.c_str()); }

// "E" or "E:", either case.
char ParseLetter(const std::string& word) {
  if (word.empty() || word.size() > 2 || (word.size() == 2 && word[1] != ':')) return 0;
  char c = word[0];
  if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return c >= 'A' && c <= 'Z' ? c : 0;
}

bool CheckPath(const std::string& path, std::string& why) {
  if (path.empty()) {
    why = "no disc file given";
    return false;
  }
  if (path.size() > kMaxPath) {
    why = "the disc file path is too long";
    return false;
  }
  for (unsigned char c : path)
    if (c < 0x20 || c == 0x7F) {
      why = "the disc file path holds a control character";
      return false;
    }
  // A FIFO, a folder or a device is refused here already, before the drive
  // would try it; the sheet's or manifest's own files are checked as they load.
  if (!IsInputFile(path, why, true)) return false;
  if (::access(path.c_str(), R_OK) != 0) {
    why = "not a readable file: " + path;
    return false;
  }
  return true;
}

std::string WithoutControl() { return ": it is not taken, and the emulated drives go on without the control"; }

// "group read and write, others write" for the bits beyond the owner's.
std::string OthersAccess(mode_t mode) {
  std::string text;
  const auto add = [&text](const char* who, bool read, bool write) {
    if (!read && !write) return;
    if (!text.empty()) text += ", ";
    text += std::string(who) + (read && write ? " read and write" : read ? " read" : " write");
  };
  add("group", mode & S_IRGRP, mode & S_IWGRP);
  add("others", mode & S_IROTH, mode & S_IWOTH);
  return text.empty() ? std::string("group or others to search it") : text;
}

}  // namespace

bool CheckDiscFilePath(const std::string& path, std::string& why) { return CheckPath(path, why); }

TControlOutcome ApplyEmulatedControlLine(const std::string& line, std::string& why) {
  why.clear();
  size_t at = 0;
  auto skipBlanks = [&] {
    while (at < line.size() && IsBlank(line[at])) ++at;
  };
  auto word = [&] {
    skipBlanks();
    const size_t from = at;
    while (at < line.size() && !IsBlank(line[at])) ++at;
    return line.substr(from, at - from);
  };
  const std::string command = word();
  if (command.empty() || command[0] == '#') return TControlOutcome::Skipped;
  if (command != "eject" && command != "insert") {
    why = "unknown command: " + command;
    return TControlOutcome::UnknownCommand;
  }
  const std::string letterWord = word();
  const char letter = ParseLetter(letterWord);
  auto drive = letter ? DeviceTable::Instance().EmulatedDriveOf(letter) : nullptr;
  if (!drive) {
    why = "no emulated drive " + (letterWord.empty() ? std::string("given") : letterWord);
    return TControlOutcome::BadLetter;
  }
  skipBlanks();
  std::string rest = line.substr(at);
  if (command == "eject") {
    if (!rest.empty()) {
      why = "eject takes a drive letter only";
      return TControlOutcome::UnknownCommand;
    }
    drive->RemoveDisc();
    return TControlOutcome::Done;
  }
  if (!CheckPath(rest, why)) return TControlOutcome::BadPath;
  if (!drive->LoadFile(rest)) {
    why = drive->LoadError().empty() ? "cannot load " + rest : drive->LoadError();
    return TControlOutcome::LoadFailed;
  }
  return TControlOutcome::Done;
}

TEmulatedControl::TEmulatedControl(const std::string& path) : path_(path) {
  // Made private here when missing; one already there is looked at first, so
  // that no device or file is ever opened for the FIFO.
  if (::mkfifo(path.c_str(), 0600) == 0) {
    madeFifo_ = true;
  } else if (errno != EEXIST) {
    Log("cannot make the FIFO " + path + ": " + std::strerror(errno));
    return;
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) {
    Log(path + " is not a FIFO" + (S_ISLNK(st.st_mode) ? " but a symbolic link" : "") + WithoutControl());
    return;
  }
  // Read and write: the FIFO then always has a writer, so it never reads as
  // ended (and never polls as hung up) between two writers.
  fd_.Reset(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd_) {
    Log("cannot open " + path + ": " + std::strerror(errno) + WithoutControl());
    return;
  }
  // Whoever may write into it may eject and insert discs, and whoever may
  // read it reads what this user sends: only a FIFO of the user's own that no
  // one else may open is taken, as the descriptor shows it.
  std::string why;
  if (::fstat(fd_.Get(), &st) != 0 || !S_ISFIFO(st.st_mode))
    why = path + " is not a FIFO";
  else if (st.st_uid != ::geteuid())
    why = path + " belongs to " + UserName(st.st_uid);
  else if (st.st_mode & 077)
    why = path + " may be opened by other users (its permissions allow " + OthersAccess(st.st_mode) + ")";
  if (!why.empty()) {
    Log(why + WithoutControl());
    fd_.Reset();
    return;
  }
  device_ = st.st_dev;
  inode_ = st.st_ino;
}

TEmulatedControl::~TEmulatedControl() {
  fd_.Reset();
  // Only the FIFO made here goes, never one put under its name since.
  struct stat st {};
  if (madeFifo_ && ::lstat(path_.c_str(), &st) == 0 && S_ISFIFO(st.st_mode) && st.st_dev == device_ &&
      st.st_ino == inode_)
    ::unlink(path_.c_str());
}

void TEmulatedControl::Drain() {
  if (!fd_) return;
  char buffer[4096];
  size_t total = 0;
  while (total < kMaxDrain) {
    const ssize_t n = ::read(fd_.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    total += size_t(n);
    for (ssize_t i = 0; i < n; ++i) {
      const char c = buffer[i];
      if (c == '\n') {
        if (!overlong_) TakeLine(partial_);
        partial_.clear();
        overlong_ = false;
      } else if (!overlong_) {
        partial_.push_back(c);
        if (partial_.size() > kMaxLine) {
          Log("a line longer than " + std::to_string(kMaxLine) + " bytes is ignored");
          partial_.clear();
          overlong_ = true;
        }
      }
    }
  }
}

void TEmulatedControl::TakeLine(const std::string& line) {
  std::string text = line;
  if (!text.empty() && text.back() == '\r') text.pop_back();
  std::string why;
  const TControlOutcome outcome = ApplyEmulatedControlLine(text, why);
  if (outcome != TControlOutcome::Done && outcome != TControlOutcome::Skipped) Log(PrintableText(why) + " (ignored)");
}

}  // namespace vt::platform
