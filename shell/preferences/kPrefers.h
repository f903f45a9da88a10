#pragma once
// The Browser and CD Library pages of the Preferences dialog, carried by a
// form that is made at start-up and never shown itself: its option controls
// are the program's general settings (the pe* part of the option catalogue).
// The unit also holds the Play command for audio track files.
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vt {

class TCfgCheckBox;
class TCfgComboList;
class TCfgRadioGroup;
class TOpenFileBox;
class TPropertyPagePanel;
class TVTrack;

// The two items of peHardwareAccess: item 0 the system's own access (the
// pass-through port on the NT family, the 9x driver otherwise), item 1 ASPI.
std::vector<std::string> HardwareAccessItems(bool winNT);

extern const char* const kAspiWarning;
// Switching to ASPI on the NT family warns, once per change away from the
// value the page showed with.
bool IsAspiWarningDue(int32_t value, int32_t shownValue, bool winNT);

// The player box's default entry (" Desktop default player") and any other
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

// The form that carries the Browser and CD Library pages. Made once at
// start-up; its controls are the live values of the pe* options.
class TPePage : public QWidget {
  Q_OBJECT
 public:
  explicit TPePage(TVTrack* track, QWidget* parent = nullptr);
  ~TPePage() override;
  // The one page form of the run, or null.
  static TPePage* Instance();

  // Browser page
  TPropertyPagePanel* BrowserPagePanel;
  TCfgRadioGroup* peHardwareAccess;
  TCfgComboList* peWhereToOpenFolder;
  TCfgComboList* peDateFormat;
  TCfgComboList* peTimeFormat;
  TCfgComboList* peTreatKByteAs;
  TCfgCheckBox* peSearchLostDataTracksCfgCheckBox;
  TCfgCheckBox* peDetectCDInsertionByWindowsCfgCheckBox;
  TCfgCheckBox* peReadDamagedSectorsAsIsCfgCheckBox;
  TCfgCheckBox* peReadOnlyISOTracks;
  TCfgCheckBox* peAlwaysUseCDdriveCapabilities;
  TCfgCheckBox* peDisplayDeletedFilesAndFolders;
  TOpenFileBox* pePlayerPath;
  TCfgCheckBox* peApplyMRWReader;

  // CD Library page
  TPropertyPagePanel* CdLibraryPagePanel;
  TCfgCheckBox* peApplyOpenToImage;
  TCfgCheckBox* peApplySendToToImage;
  TCfgComboList* peImageNameCreation;
  TCfgCheckBox* peCreateImageWhenInserted;
  TOpenFileBox* peImagesFolderPath;
  TOpenFileBox* peTempFolderPath;

  // The hardware access value seen when the Browser page was last shown.
  int32_t ShownHardwareAccess = 0;

  // Handlers of the controls and the two pages.
  void peHardwareAccessValidate(bool& allow);
  void pePlayerPathChanging(bool& allowChange);
  void pePlayerPathLoadFails();
  void peImagesFolderPathChanging(bool& allowChange);
  void peImagesFolderPathLoadFails();
  void peTempFolderPathLoadFails();
  void peDateFormatChange();
  void peTimeFormatChange();
  void peTreatKByteAsChange();
  void BrowserPagePanelShow();
  void BrowserPagePanelHideOk();
  void CdLibraryPagePanelShow();
  void CdLibraryPagePanelHideOk();

 private:
  void BuildBrowserPage();
  void BuildCdLibraryPage();
  TVTrack* track_;
};

}  // namespace vt
