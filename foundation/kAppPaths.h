#pragma once
// Where the program keeps its own files: $VANTOREL_HOME when set, else the
// XDG folders. Every folder text ends in "/".
#include <string>

namespace vt {

// $VANTOREL_HOME/ or $XDG_CONFIG_HOME/vantorel/ (~/.config/vantorel/).
std::string ConfigFolder();
// The configuration file "VANTOREL.CFG" in the configuration folder.
std::string ConfigFilePath();
// $VANTOREL_HOME/images/ or $XDG_DATA_HOME/vantorel/images/ (~/.local/share/...).
std::string DefaultImagesFolder();
// The system's temporary folder ($TMPDIR or /tmp/).
std::string SystemTempFolder();
// The folder of the running executable (through /proc/self/exe).
std::string ExecutableFolder();
// The file a setting names as a library: a bare name (no "/") is the library
// beside the program, never one in the current folder or found through the
// library search path; a path is taken as it is.
std::string LibraryPath(const std::string& named);
// Why the program must not keep its files in its settings folder or its
// default images folder: one of them belongs to another user (root run with
// a user's HOME) or may be written by every user. Empty when both are fine.
std::string ForeignFoldersProblem();
// Creates a folder and its parents; true when it exists afterwards.
bool ForceFolders(const std::string& folder);
// A relative $VANTOREL_HOME is made absolute from the current folder, once,
// as the program starts: the settings, the lock and the socket beside it
// are the same folder's wherever a later step or a second start looks.
void MakeHomeAbsolute();
// $VANTOREL_HOME, when set, opened once (made when missing) and judged on
// the folder opened: the user's own, that no other user may write into
// (platform::HoldOwnFolder). It is held for the run (platform::HomeFolder):
// the settings, the lock and the socket are reached through it, and the
// variable becomes the path it leads to, so that a link named there and
// swapped later leads nowhere else. False with `why`.
bool HoldHomeFolder(std::string& why);

}  // namespace vt
