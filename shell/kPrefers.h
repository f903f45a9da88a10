#pragma once
// The Browser and CD Library pages of the Preferences dialog, carried by a
// form that is made at start-up and never shown itself: its option controls
// are the program's general settings (the pe* part of the option catalogue).
// The unit also holds the Play command for audio track files.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vt {

// The two items of peHardwareAccess: item 0 the system's own access (the
// pass-through port on the NT family, the 9x driver otherwise), item 1 ASPI.
std::vector<std::string> HardwareAccessItems(bool winNT);

extern const char* const kAspiWarning;
// Switching to ASPI on the NT family warns, once per change away from the
// value the page showed with.
bool IsAspiWarningDue(int32_t value, int32_t shownValue, bool winNT);

// The player box's default entry (" Windows default Player") and any other
// text of more than one character that begins with a blank name no program:
// they pass the box's check and play through the desktop.
bool IsShellPlayerEntry(const std::string& text);
extern const char* const kDefaultPlayerEntry;

// ---- The Play command ----
// Opens a file with the desktop's player; tests replace it.
using TShellPlayer = std::function<bool(const std::string& file)>;
TShellPlayer SetShellPlayer(TShellPlayer player);
extern const char* const kPlayWarning;
// A chosen player (not empty, not beginning with a blank) is started with the
// file as one argument, without a shell; otherwise the desktop plays it.
bool PlayFile(const std::string& fileName, const std::string& playerPath);
// The once-only warning (kept under "DontPlayAudioWarningMessage") on the NT
// family, then the desktop's player.
bool PlayWithShell(const std::string& fileName);
// Plays with the player of the Browser page (its stored value without a page).
bool PlayAudioFile(const std::string& fileName);

}  // namespace vt
