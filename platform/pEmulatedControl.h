#pragma once
// Run-time control of the emulated drives from outside the process: the
// screenshot script, a developer's manual checks and tests of the running
// program load and eject discs as a user would at a real drive.
//
// VANTOREL_EMULATED_CONTROL names a FIFO (made when it does not exist); each
// line written to it is one command:
//   eject E                  the disc of the emulated drive E: leaves
//   insert E /path/disc.iso  the disc file is loaded into E: (an ISO image, a
//                            cue sheet or a drive manifest); the rest of the
//                            line is the path, blanks included, never parsed
//                            by a shell
// Empty lines and lines starting with "#" are skipped; anything else that
// cannot be done is ignored with a line on stderr.
#include <sys/types.h>

#include <string>

#include "platform/pUniqueFd.h"

namespace vt::platform {

enum class TControlOutcome {
  Done,            // the drive changed (or an eject found it empty already)
  Skipped,         // an empty line or a comment
  UnknownCommand,
  BadLetter,       // not a letter, or no emulated drive has it
  BadPath,         // empty, too long, control characters, not a readable regular file
                   // (a FIFO, a folder, a device)
  LoadFailed,      // the file is not a disc the drive can play
};

// The name of the environment variable that names the control FIFO.
constexpr const char* kEmulatedControlVariable = "VANTOREL_EMULATED_CONTROL";

// Whether a disc file can be loaded at all: a path of at most 4095 bytes
// without control characters that names a readable regular file; `why` says
// what is wrong.
bool CheckDiscFilePath(const std::string& path, std::string& why);

// Carries out one command line (without its line end) on the drives of
// DeviceTable::Instance(); `why` tells what was refused.
TControlOutcome ApplyEmulatedControlLine(const std::string& line, std::string& why);

// The FIFO end of the control channel.
class TEmulatedControl {
 public:
  // Opens (and makes, when missing) the FIFO at `path`; Fd() is -1 when that
  // fails (the reason went to stderr). Only a FIFO of the user's own with no
  // permission for group or others is taken: another user's, or one others
  // may open, is said with its path and left alone.
  explicit TEmulatedControl(const std::string& path);
  ~TEmulatedControl();
  TEmulatedControl(const TEmulatedControl&) = delete;
  TEmulatedControl& operator=(const TEmulatedControl&) = delete;

  // Readable when a writer sent something.
  int Fd() const { return fd_.Get(); }
  // Reads what is pending without blocking and carries out every complete
  // line; a partial line waits for its end.
  void Drain();

 private:
  void TakeLine(const std::string& line);

  std::string path_;
  UniqueFd fd_;
  bool madeFifo_ = false;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::string partial_;
  bool overlong_ = false;  // the rest of an overlong line is being dropped
};

}  // namespace vt::platform
