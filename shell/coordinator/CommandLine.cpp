/*
 * Turns the words after the program name into a TCommandLine and builds the help and version
 * texts. Words are examined in order. After "--" every word is an image. Before it, known options
 * set flags, an access switch counts only while no image has been named, and any other word longer
 * than one character that starts with "-" records the first unknown-option error. Every remaining
 * word is an image.
 */
#include "shell/coordinator/CommandLine.h"

#include "shell/coordinator/VolTrack.h"
#include "vtVersion.h"

namespace vt {

TCommandLine ParseCommandLine(const std::vector<std::string>& args) {
  TCommandLine line;
  // Once set, no later word is examined as an option.
  bool optionsEnd = false;
  for (const std::string& word : args) {
    if (optionsEnd) {
      line.images.push_back(word);
    } else if (word == "--") {
      optionsEnd = true;
    } else if (word == "-h" || word == "--help") {
      line.help = true;
    } else if (word == "--version") {
      line.version = true;
    } else if (word == "--list-drives") {
      line.listDrives = true;
    } else if (word == "--empty-window") {
      line.emptyWindow = true;
    } else if (line.images.empty() && TVTrack::ParseAccessSwitch({word}) >= 0) {
      line.accessSwitch = word;
    } else if (word.size() > 1 && word[0] == '-') {
      // Kept on: --help anywhere on the line still answers.
      if (line.error.empty()) line.error = "unknown option: " + word;
    } else {
      line.images.push_back(word);
    }
  }
  return line;
}

// Major and minor are joined by a dot with no padding, so 2 and 5 give "2.5".
std::string ShownVersion() { return std::to_string(VT_VERSION_MAJOR) + "." + std::to_string(VT_VERSION_MINOR); }

std::string VersionText() { return std::string(VT_PRODUCT_NAME) + " " + ShownVersion() + "\n" + VT_COPYRIGHT + "\n"; }

std::string UsageText() {
  return "usage: vantorel [OPTION]... [/DEFAULT | /ASPI] [DISC IMAGE]...\n"
         "Explores CD and DVD discs and recovers data from them.\n"
         "\n"
         "Each disc image named (an ISO image, a cue sheet with its BIN files, a drive\n"
         "manifest) goes into an emulated drive after the optical drives. While\n"
         "Vantorel runs, a second start hands the images it names to the running\n"
         "program, which puts them into its drives and comes to the front.\n"
         "\n"
         "Access methods (stored with the settings: later runs use them too):\n"
         "  /DEFAULT        Vantorel's own: each command through the drive's node\n"
         "                  (/dev/sr0, ...)\n"
         "  /ASPI           the ASPI-style layer, through the SCSI generic nodes\n"
         "                  (/dev/sg0, ...)\n"
         "\n"
         "Options:\n"
         "  --list-drives   print the drives with their discs' sessions, tracks and\n"
         "                  volumes, and end; no window, nothing stored\n"
         "  -h, --help      print this help and end\n"
         "  --version       print the version and end\n"
         "  --              every word after it is a disc image\n"
         "\n"
         "Environment:\n"
         "  VANTOREL_EMULATED_DRIVES  disc images separated by \";\", each one more\n"
         "                  emulated drive before those named (an empty item is an\n"
         "                  empty drive)\n"
         "  VANTOREL_HOME   one folder for the settings file, the short images and\n"
         "                  the lock that lets one Vantorel run at a time\n"
         "  XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_RUNTIME_DIR  otherwise the settings\n"
         "                  go to vantorel/ of the first, the short images to\n"
         "                  vantorel/images/ of the second, the lock to the third\n"
         "\n"
         "The manual: man vantorel, and the help window (F1). discprobe runs the\n"
         "disc road without a window (discprobe --help).\n";
}

}  // namespace vt
