/*
 * Plays audio files and supplies the hardware-access items and the ASPI warning rule for the
 * preferences page. PlayAudioFile passes the stored player path to PlayFile, which either starts
 * that program or falls back to PlayWithShell. PlayWithShell shows a once-only warning on the NT
 * family, then calls the shell player, a replaceable function kept in one function-local static
 * that SetShellPlayer swaps.
 */
#include "shell/kPrefers.h"

#include <QDesktopServices>
#include <QUrl>

#include "foundation/kMsgService.h"
#include "foundation/kOptions.h"
#include "foundation/kSysUtil.h"

namespace vt {

const char* const kAspiWarning =
    "ASPI access method can not provide an extra functionality,~~so it is not preferable. Some ASPI releases "
    "seem to be instable~~and partially malfunctional. We recommend you to try ASPI only~~if you have a serious "
    "problems using default access method.";
const char* const kDefaultPlayerEntry = " Windows default Player";
const char* const kPlayWarning =
    "Currently, the program may not support Windows NT Media Player.^^Please do not consider this as a bug";

namespace {

// The static is made on first use; by default it opens the file as a local URL through
// QDesktopServices.
TShellPlayer& ShellPlayer() {
  static TShellPlayer player = [](const std::string& file) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(file)));
  };
  return player;
}

}  // namespace

std::vector<std::string> HardwareAccessItems(bool winNT) {
  if (winNT) return {"Windows NT native access", "ASPI for Win32 interface"};
  return {"Vantorel proprietary driver", "ASPI for Win32 interface"};
}

// For example, shown 0 and chosen 1 on NT warns, while shown 1 and chosen 1 does not.
bool IsAspiWarningDue(int32_t value, int32_t shownValue, bool winNT) {
  return value == 1 && value != shownValue && winNT;
}

// A lone blank has size 1 and does not count.
bool IsShellPlayerEntry(const std::string& text) { return text.size() > 1 && text[0] == ' '; }

TShellPlayer SetShellPlayer(TShellPlayer player) {
  // The old player is handed back so a test can put it back afterwards.
  TShellPlayer before = std::move(ShellPlayer());
  ShellPlayer() = std::move(player);
  return before;
}

bool PlayFile(const std::string& fileName, const std::string& playerPath) {
  if (playerPath.empty() || playerPath[0] == ' ') return PlayWithShell(fileName);
  // The player is started with the file as one argument and no shell, so a
  // track or file name can never become part of a command line.
  return StartProgram(playerPath, fileName).started;
}

bool PlayWithShell(const std::string& fileName) {
  if (IsWinNT())
    ShowMessageBoxOnce(nullptr, kPlayWarning, mkWarning, mf::Ok, 0, "DontPlayAudioWarningMessage");
  // An empty player function gives false instead of throwing std::bad_function_call.
  return ShellPlayer() && ShellPlayer()(fileName);
}

bool PlayAudioFile(const std::string& fileName) {
  return PlayFile(fileName, OptionText(TOption::pePlayerPath));
}

}  // namespace vt
