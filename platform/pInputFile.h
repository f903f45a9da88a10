#pragma once
// Opening the files a user or a script names for the program to read (disc
// images, cue sheets and their track files, drive manifests, short images,
// the settings file, lost-object lists) without ever waiting on them: a FIFO
// blocks an open or a read until a writer comes, and a folder, /dev/zero or
// /dev/urandom never ends. Only a regular file is taken (and a block device
// where a disc device is meant); anything else is refused at once, with a
// message that names the path and what it is.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/pUniqueFd.h"

namespace vt::platform {

struct TInputFile {
  UniqueFd fd;        // read-only, close-on-exec
  uint64_t size = 0;  // bytes (a block device's whole size)
};

// Opens `path` for reading. On refusal the answer holds no descriptor and `error` says
// why ("PATH is a FIFO (named pipe), not a file", "cannot open PATH: No such
// file or directory").
TInputFile OpenInputFile(const std::string& path, std::string& error, bool blockDeviceToo = false);

// Whether `path` names what OpenInputFile takes, without opening it; false
// with the same message when it does not.
bool IsInputFile(const std::string& path, std::string& error, bool blockDeviceToo = false);

// The whole of a text file of at most `maxBytes` bytes; false with the
// reason when it cannot be opened or is larger ("PATH is too large to be " +
// `what`), so that a file that is not what it is said to be is never read whole.
bool ReadBoundedFile(const std::string& path, size_t maxBytes, const std::string& what, std::string& text,
                     std::string& error);

// Text from a file or a line of one as it may be shown on a terminal or in a
// box: well-formed UTF-8 stays, a control character or a byte that is not
// UTF-8 becomes \xNN, so that a sheet of binary noise prints as text.
std::string PrintableText(std::string_view text);

}  // namespace vt::platform
