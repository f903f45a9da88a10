/*
 * Holds the play command and the Browser and CD Library pages. PlayAudioFile passes the stored
 * player path to PlayFile. PlayFile starts that program with the file as its argument, or, for an
 * empty path or one beginning with a blank, hands the file to a replaceable shell player that by
 * default opens it through QDesktopServices. TPePage builds both panels, relabels the
 * access-method buttons for the system, and rewrites the older default-player entry. Its hooks
 * warn on the ASPI choice, let default folders pass before they exist, and apply date, time and
 * KByte settings at once. On OK they refresh windows or reset the temporary and execution folders
 * through the TVTrack.
 */
#include "shell/preferences/kPrefers.h"

#include <QDesktopServices>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QUrl>

#include "foundation/kAppPaths.h"
#include "foundation/kHelpContexts.h"
#include "foundation/kMsgService.h"
#include "foundation/kOptions.h"
#include "foundation/kSysUtil.h"
#include "foundation/ui/dControl.h"
#include "foundation/ui/kCfgCtrl.h"
#include "foundation/ui/kFileBox.h"
#include "foundation/ui/kPropPag.h"
#include "foundation/ui/kSysUtilUi.h"
#include "shell/coordinator/VolTrack.h"

namespace vt {

const char* const kAspiWarning =
    "ASPI access method can not provide an extra functionality,~~so it is not preferable. Some ASPI releases "
    "seem to be instable~~and partially malfunctional. We recommend you to try ASPI only~~if you have a serious "
    "problems using default access method.";
// Both default entries begin with a blank, which PlayFile and IsShellPlayerEntry treat as "play
// through the desktop".
const char* const kDefaultPlayerEntry = " Desktop default player";
const char* const kLegacyPlayerEntry = " Windows default Player";
const char* const kPlayWarning =
    "Currently, the program may not support the desktop's media player.^^Please do not consider this as a bug";
// Help context passed with the ASPI warning.
constexpr int kAccessMethodHelp = 1400;

namespace {

TShellPlayer& ShellPlayer() {
  // Made on first use. The default opens the file as a local URL with the desktop's handler and
  // returns whether that succeeded.
  static TShellPlayer player = [](const std::string& file) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(file)));
  };
  return player;
}

}  // namespace

// Two items for each system; only the first differs, and the ASPI-style item is shared.
std::vector<std::string> HardwareAccessItems(bool winNT) {
  if (winNT) return {"Native access (SG_IO)", "ASPI-style access (SCSI generic)"};
  return {"Vantorel proprietary driver", "ASPI-style access (SCSI generic)"};
}

bool IsAspiWarningDue(int32_t value, int32_t shownValue, bool winNT) {
  // True only for item 1 when it differs from what the page showed on entry and the system is
  // WinNT. For example, value 1 with shown value 0 warns, while value 1 with shown value 1 stays
  // silent, so reopening the page with ASPI already chosen shows no warning.
  return value == 1 && value != shownValue && winNT;
}

// A lone blank is not an entry: " " has size 1 and fails, while " x" passes.
bool IsShellPlayerEntry(const std::string& text) { return text.size() > 1 && text[0] == ' '; }

// Returns the player it replaced, so a caller can put it back later.
TShellPlayer SetShellPlayer(TShellPlayer player) {
  TShellPlayer before = std::move(ShellPlayer());
  ShellPlayer() = std::move(player);
  return before;
}

bool PlayFile(const std::string& fileName, const std::string& playerPath) {
  // An empty path or a leading blank, as in the default entries, goes to the shell player.
  if (playerPath.empty() || playerPath[0] == ' ') return PlayWithShell(fileName);
  // The player is started with the file as one argument and no shell, so a
  // track or file name can never become part of a command line.
  return StartProgram(playerPath, fileName).started;
}

bool PlayWithShell(const std::string& fileName) {
  // Only on WinNT does the play warning come up before the shell player runs.
  if (IsWinNT())
    ShowMessageBoxOnce(nullptr, kPlayWarning, mkWarning, mf::Ok | mf::Help, kOpenPlayHelp,
                       "DontPlayAudioWarningMessage");
  // False when the shell player is empty, e.g. after SetShellPlayer was given an empty one;
  // otherwise the player's own result.
  return ShellPlayer() && ShellPlayer()(fileName);
}

bool PlayAudioFile(const std::string& fileName) {
  // The player path is read from the options at every call, so a change on the Browser page
  // applies to the next play.
  return PlayFile(fileName, OptionText(TOption::pePlayerPath));
}

// ---- The page form ----------------------------------------------------------------------

namespace {

// Null until a page is made, and again after that page is destroyed; Instance returns it.
TPePage* g_pePage = nullptr;

// The fields whose help shows beside them: not a whole topic's context (a
// multiple of 10).
constexpr int kHardwareAccessHelp = 1381;
constexpr int kPlayerPathHelp = 1385;
constexpr int kImagesFolderHelp = 1391;
constexpr int kTempFolderHelp = 1392;

void Place(QWidget* control, int x, int y, int w, int h) { control->setGeometry(x, y, w, h); }

}  // namespace

TPePage::TPePage(TVTrack* track, QWidget* parent) : QWidget(parent), track_(track) {
  setObjectName("PePage");
  // Both panels exist before FormLoaded runs.
  BuildBrowserPage();
  BuildCdLibraryPage();
  FormLoaded(this);
  // FormCreate: the access items of this system (an empty text is skipped).
  const std::vector<std::string> items = HardwareAccessItems(IsWinNT());
  // Stops at the shorter of the button count and the item list; e.g. three buttons and two items
  // relabel only the first two.
  for (int i = 0; i < peHardwareAccess->ItemCount() && size_t(i) < items.size(); ++i)
    if (!items[size_t(i)].empty()) peHardwareAccess->Button(i)->setText(QString::fromStdString(items[size_t(i)]));
  // The default entry as earlier runs stored it shows under today's text; any
  // entry beginning with a blank plays through the desktop, so both mean the same.
  for (int i = 0; i < pePlayerPath->MruBox->count(); ++i)
    if (pePlayerPath->MruBox->itemText(i) == QLatin1String(kLegacyPlayerEntry))
      pePlayerPath->MruBox->setItemText(i, QString::fromLatin1(kDefaultPlayerEntry));
  // The current text is checked apart from the history list, since the loop above only renames
  // list items.
  if (pePlayerPath->GetFileName() == kLegacyPlayerEntry) pePlayerPath->MruBox->SetText(kDefaultPlayerEntry);
  ScaleFormControls(this);
  g_pePage = this;
}

TPePage::~TPePage() {
  if (g_pePage == this) g_pePage = nullptr;
}

TPePage* TPePage::Instance() { return g_pePage; }

void TPePage::BuildBrowserPage() {
  BrowserPagePanel = new TPropertyPagePanel("Preferences", "Browser", 1, this);
  BrowserPagePanel->setObjectName("BrowserPagePanel");
  BrowserPagePanel->HelpContext = 1380;
  BrowserPagePanel->resize(470, 300);
  QWidget* p = BrowserPagePanel;

  peHardwareAccess = new TCfgRadioGroup(TOption::peHardwareAccess, p);
  peHardwareAccess->setTitle("Hardware Access Method");
  SetHelpContext(peHardwareAccess, kHardwareAccessHelp);
  Place(peHardwareAccess, 8, 6, 454, 80);
  // The validate hook only ever shows a warning; it never refuses the choice.
  peHardwareAccess->OnValidate = [this](void*, bool& allow) { peHardwareAccessValidate(allow); };

  const struct {
    TCfgComboList** list;
    TOption option;
    const char* label;
  } lists[] = {{&peWhereToOpenFolder, TOption::peWhereToOpenFolder, "Open Folder in:"},
               {&peDateFormat, TOption::peDateFormat, "Date Format:"},
               {&peTimeFormat, TOption::peTimeFormat, "Time Format:"},
               {&peTreatKByteAs, TOption::peTreatKByteAs, "Treat KByte as:"}};
  // Rows 30 pixels apart from y 96, so the labels sit at 98, 128, 158 and 188.
  int y = 96;
  for (const auto& l : lists) {
    AddLabel(p, l.label, 8, y + 2, 98);
    *l.list = AddCfgComboList(p, l.option, 108, y, 120);
    y += 30;
  }
  peDateFormat->OnChange = [this](void*) { peDateFormatChange(); };
  peTimeFormat->OnChange = [this](void*) { peTimeFormatChange(); };
  peTreatKByteAs->OnChange = [this](void*) { peTreatKByteAsChange(); };

  const struct {
    TCfgCheckBox** box;
    TOption option;
    const char* caption;
  } boxes[] = {
      {&peSearchLostDataTracksCfgCheckBox, TOption::peSearchLostDataTracksCfgCheckBox, "Search of the lost data track"},
      {&peDetectCDInsertionByWindowsCfgCheckBox, TOption::peDetectCDInsertionByWindowsCfgCheckBox,
       "Detect CD insertion by udev"},
      {&peReadDamagedSectorsAsIsCfgCheckBox, TOption::peReadDamagedSectorsAsIsCfgCheckBox,
       "Read damaged sectors \"as is\""},
      {&peReadOnlyISOTracks, TOption::peReadOnlyISOTracks, "Read only ISO 9660 data tracks"},
      {&peAlwaysUseCDdriveCapabilities, TOption::peAlwaysUseCDdriveCapabilities, "Always use CD drive capabilities"},
      {&peDisplayDeletedFilesAndFolders, TOption::peDisplayDeletedFilesAndFolders,
       "Display deleted files and folders"},
      {&peApplyMRWReader, TOption::peApplyMRWReader, "Apply MRW reader"}};
  // Check boxes 20 pixels apart from y 94 in the right column; the seventh sits at 214, above the
  // player box at 242.
  y = 94;
  for (const auto& b : boxes) {
    *b.box = AddCfgCheckBox(p, b.option, QString::fromUtf8(b.caption), 240, y, 222);
    y += 20;
  }

  pePlayerPath = new TOpenFileBox(TOption::pePlayerPath, p);
  pePlayerPath->setTitle("Program to perform  \"Play\" command");
  SetHelpContext(pePlayerPath, kPlayerPathHelp);
  // The player entry may carry arguments, and the file must exist; blank-led default entries pass
  // through the changing handler.
  pePlayerPath->Options = os::AllowArgs | os::MustExist;
  pePlayerPath->OnChanging = [this](void*, bool& allow) { pePlayerPathChanging(allow); };
  pePlayerPath->SetOnLoadFails([this](void*) { pePlayerPathLoadFails(); });
  Place(pePlayerPath, 8, 242, 454, 52);

  BrowserPagePanel->OnShow = [this](void*) { BrowserPagePanelShow(); };
  BrowserPagePanel->OnHideOk = [this](void*) { BrowserPagePanelHideOk(); };
  BrowserPagePanel->OnHelp = [](void*) { MessageService().ShowHelp(1380); };
}

void TPePage::BuildCdLibraryPage() {
  CdLibraryPagePanel = new TPropertyPagePanel("Preferences", "CD Library", 4, this);
  CdLibraryPagePanel->setObjectName("CdLibraryPagePanel");
  CdLibraryPagePanel->HelpContext = 1390;
  CdLibraryPagePanel->resize(460, 244);
  QWidget* p = CdLibraryPagePanel;

  auto* apply = new QGroupBox("Apply to CD/DVD Images", p);
  apply->setObjectName("peApplyGroupBox");
  Place(apply, 8, 6, 444, 50);
  peApplyOpenToImage = AddCfgCheckBox(apply, TOption::peApplyOpenToImage, " \"Open\" ", 16, 22, 120);
  peApplySendToToImage = AddCfgCheckBox(apply, TOption::peApplySendToToImage, " \"Send To\"", 160, 22, 120);

  auto* create = new QGroupBox("Create New CD/DVD Image", p);
  create->setObjectName("peCreateGroupBox");
  Place(create, 8, 62, 444, 58);
  AddLabel(create, "File Name:", 16, 26, 70);
  peImageNameCreation = AddCfgComboList(create, TOption::peImageNameCreation, 88, 24, 130);
  peCreateImageWhenInserted = AddCfgCheckBox(create, TOption::peCreateImageWhenInserted,
                                             "When a new disc is inserted", 236, 26, 200);

  peImagesFolderPath = new TOpenFileBox(TOption::peImagesFolderPath, p);
  peImagesFolderPath->setTitle("Directory for CD/DVD Images");
  SetHelpContext(peImagesFolderPath, kImagesFolderHelp);
  peImagesFolderPath->Options = os::WantFolder | os::MustExist;
  peImagesFolderPath->SetOnLoadFails([this](void*) { peImagesFolderPathLoadFails(); });
  peImagesFolderPath->OnChanging = [this](void*, bool& allow) { peImagesFolderPathChanging(allow); };
  Place(peImagesFolderPath, 8, 128, 444, 52);

  peTempFolderPath = new TOpenFileBox(TOption::peTempFolderPath, p);
  peTempFolderPath->setTitle("Directory for Temporary Storage");
  SetHelpContext(peTempFolderPath, kTempFolderHelp);
  peTempFolderPath->Options = os::WantFolder | os::MustExist;
  peTempFolderPath->SetOnLoadFails([this](void*) { peTempFolderPathLoadFails(); });
  Place(peTempFolderPath, 8, 186, 444, 52);

  CdLibraryPagePanel->OnShow = [this](void*) { CdLibraryPagePanelShow(); };
  CdLibraryPagePanel->OnHideOk = [this](void*) { CdLibraryPagePanelHideOk(); };
  CdLibraryPagePanel->OnHelp = [](void*) { MessageService().ShowHelp(1390); };
}

// ---- Handlers ---------------------------------------------------------------------------

void TPePage::peHardwareAccessValidate(bool& /*allow*/) {
  // The choice is allowed in every case; the warning only advises.
  if (IsAspiWarningDue(peHardwareAccess->Value(), ShownHardwareAccess, IsWinNT()))
    ShowWarningBox(WindowRefOf(peHardwareAccess), kAspiWarning, kAccessMethodHelp);
}

void TPePage::pePlayerPathChanging(bool& allowChange) {
  // A blank-led entry names no file to check, so it always passes; any other text keeps the
  // verdict the box already set.
  if (IsShellPlayerEntry(pePlayerPath->GetFileName())) allowChange = true;
}

// A player path that fails to load falls back to the desktop default entry.
void TPePage::pePlayerPathLoadFails() { pePlayerPath->MruBox->SetText(kDefaultPlayerEntry); }
void TPePage::peImagesFolderPathChanging(bool& allowChange) {
  // The default images folder is made when the first image is saved, so it
  // passes before it exists.
  if (AddTrailingSlash(peImagesFolderPath->GetFileName()) == AddTrailingSlash(DefaultImagesFolder()))
    allowChange = true;
}

// Each folder box falls back to its default: the default images folder here, the system temp
// folder for temporary storage.
void TPePage::peImagesFolderPathLoadFails() { peImagesFolderPath->MruBox->SetText(DefaultImagesFolder()); }
void TPePage::peTempFolderPathLoadFails() { peTempFolderPath->MruBox->SetText(SystemTempFolder()); }

// These apply as soon as the combo changes, not only on OK.
void TPePage::peDateFormatChange() { DateFormatMode = uint8_t(peDateFormat->Value()); }
void TPePage::peTimeFormatChange() { TimeFormatMode = uint8_t(peTimeFormat->Value()); }
// Value 1 makes a KByte 1000 bytes; any other value makes it 1024.
void TPePage::peTreatKByteAsChange() { KByteSize = peTreatKByteAs->Value() == 1 ? 1000 : 1024; }

void TPePage::BrowserPagePanelShow() {
  // The access method as shown on entry, against which the ASPI warning and the OK hook compare.
  ShownHardwareAccess = peHardwareAccess->Value();
  pePlayerPath->MruBox->setProperty("helpContext", pePlayerPath->property("helpContext"));
  for (QWidget* child : peHardwareAccess->findChildren<QWidget*>())
    child->setProperty("helpContext", peHardwareAccess->property("helpContext"));
}

// Without a track nothing is refreshed.
void TPePage::BrowserPagePanelHideOk() {
  // A changed access method takes effect at the next start (the Preferences
  // command says so); otherwise the windows show the new settings at once.
  if (peHardwareAccess->Value() == ShownHardwareAccess && track_) track_->RefreshWindows();
}

void TPePage::CdLibraryPagePanelShow() {
  // Each folder box's MRU box takes the box's own help context.
  for (TOpenFileBox* box : {peImagesFolderPath, peTempFolderPath})
    box->MruBox->setProperty("helpContext", box->property("helpContext"));
}

void TPePage::CdLibraryPagePanelHideOk() {
  // Without a track the folder changes are not passed on.
  if (!track_) return;
  const std::string base = peTempFolderPath->GetFileName();
  // The same base goes to both resets, temporary storage first, so the execution folder follows
  // the temp folder path.
  track_->ResetTempStorageFolder(base);
  track_->ResetExecutionFolder(base);
}

}  // namespace vt
