#pragma once
// The program's command line: options first, in any order, then the disc
// images. Plain C++, so --help and --version answer without a display.
//
//   vantorel [OPTION]... [/DEFAULT | /ASPI] [DISC IMAGE]...
//
// A word that begins with "-" is an option until "--", which makes every
// word after it an image; the access switch is one too, while no image has
// been named (after that, "/ASPI" is the path of a file).
#include <string>
#include <vector>

namespace vt {

struct TCommandLine {
  bool help = false;        // -h, --help
  bool version = false;     // --version
  bool listDrives = false;  // --list-drives
  bool emptyWindow = false; // --empty-window: the start-up benchmark's yardstick
  // The access switch as it was written ("/aspi"), empty when none.
  std::string accessSwitch;
  std::vector<std::string> images;
  // What is wrong with the line ("unknown option: --x"), empty when nothing.
  std::string error;
};

// args: the words after the program's name, as they came.
TCommandLine ParseCommandLine(const std::vector<std::string>& args);

// The text of "vantorel --help" (ends with a line break).
std::string UsageText();
// The text of "vantorel --version": the version the About box and the splash
// show, and the copyright.
std::string VersionText();
// The version as the About box shows it: major.minor.
std::string ShownVersion();

}  // namespace vt
