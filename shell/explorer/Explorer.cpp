/*
 * Runs the explorer main windows. Every window registers in one process-wide list that its
 * destructor leaves, and the last one leaving requests program end. Construction builds the
 * commands first, then the two bars and the root viewer, then menus that find commands by name. A
 * window is placed from its parent window, from the ten stored "Explorer" integers, or centred by
 * default. Navigation runs through the path box, a history of path and id pairs in folderTrack_,
 * and the track interface that opens folders. UpdateCommands derives every command's enabled state
 * from the view, the selection and the busy flag.
 */
#include "shell/explorer/Explorer.h"

#include <QAction>
#include <QApplication>
#include <QActionGroup>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "foundation/kCfgFile.h"
#include "foundation/kHelpContexts.h"
#include "foundation/kMsgService.h"
#include "foundation/kOptions.h"
#include "foundation/ui/kExplBar.h"
#include "foundation/ui/kImgList.h"
#include "foundation/ui/kPathBox.h"
#include "foundation/ui/kProgres.h"
#include "foundation/ui/kPropPag.h"
#include "foundation/ui/kSysUtilUi.h"
#include "shell/about/About.h"

namespace vt {

namespace {

// Ten integers are stored under this key: x, y, width, height, view mode, sort mode, reverse flag,
// then the main bar, extra bar and status bar flags, in the order the destructor writes them.
const char kExplorerKey[] = "Explorer";
constexpr int kMinWidth = 200, kMinHeight = 150;
// No screen is larger; a stored size beyond it is damage.
constexpr int kMaxStoredSize = 16384;
// How often a window closed during a run looks whether the run has ended.
constexpr int kCloseAfterRunMs = 50;

// Each constructor adds its window here and each destructor removes it; IsOpen, ExitAll and the
// destructor's termination check read it.
std::vector<TExplorerForm*>& WindowList() {
  static std::vector<TExplorerForm*> windows;
  return windows;
}

// C++ remainder keeps the sign: 6 gives 2, but -1 gives -1, after which SetViewMode returns before
// touching the toolbar or menu.
int Mod4(int v) { return v % 4; }

// Clearing the low 16 bits maps a folder id to the id of its entry: 0x00030005 gives 0x00030000.
// PathEntry and RunCommand use that id for the entry kind; a negative id gives kNoFolderId.
TFolderId EntryOf(TFolderId id) { return id < 0 ? kNoFolderId : TFolderId(uint32_t(id) & 0xFFFF0000u); }

// Without a primary screen, a 1024 by 768 area stands in so placement always has a rectangle.
QRect ScreenArea() {
  QScreen* s = QGuiApplication::primaryScreen();
  return s ? s->availableGeometry() : QRect(0, 0, 1024, 768);
}

}  // namespace

// Centres a 550 by 400 area: on a 1024 by 768 screen at the origin that gives left 237, top 184;
// every other field keeps its TExplorerPlacement default.
TExplorerPlacement DefaultExplorerPlacement(const QRect& screen) {
  TExplorerPlacement p;
  p.left = screen.x() + (screen.width() - 550) / 2;
  p.top = screen.y() + (screen.height() - 400) / 2;
  return p;
}

bool ReadExplorerPlacement(const QRect& screen, TExplorerPlacement& p) {
  int32_t v[10] = {};
  // Anything but exactly ten integers fails before p is touched, and the constructor falls back to
  // the default placement.
  if (!ConfigFile || ConfigFile->ReadIntegers(kExplorerKey, v, 10) != 10) return false;
  // The stored sizes are only bounded to sane limits and are written back later, while width and
  // height must fit the current screen. A stored width of 3000 on a 1024-wide screen keeps 3000 to
  // store but opens at 1024; a stored 100 gives 200 for both.
  p.storedWidth = std::clamp(v[2], kMinWidth, kMaxStoredSize);
  p.storedHeight = std::clamp(v[3], kMinHeight, kMaxStoredSize);
  p.width = std::clamp(v[2], std::min(kMinWidth, screen.width()), std::max(screen.width(), 1));
  p.height = std::clamp(v[3], std::min(kMinHeight, screen.height()), std::max(screen.height(), 1));
  // The whole window stays on the screen, whatever a changed screen left stored.
  const QPoint at = PositionFromStored(v[0], v[1]);
  // The upper bound leaves room for the whole width: a 1024-wide screen, an 800-wide window and a
  // stored x of 900 give 224. A window as wide as the screen lands at screen.left().
  p.left = std::clamp(at.x(), screen.left(), screen.left() + screen.width() - p.width);
  p.top = std::clamp(at.y(), screen.top(), screen.top() + screen.height() - p.height);
  // A view mode outside 0 to 3 falls back to 3 and a sort mode outside 0 to 3 falls back to 0; any
  // nonzero flag counts as on.
  p.viewMode = v[4] >= 0 && v[4] <= 3 ? v[4] : 3;
  p.sortMode = v[5] >= 0 && v[5] <= 3 ? v[5] : 0;
  p.reverse = v[6] != 0;
  p.mainBar = v[7] != 0;
  p.extraBar = v[8] != 0;
  p.statusBar = v[9] != 0;
  return true;
}

const std::vector<TExplorerForm*>& TExplorerForm::Windows() { return WindowList(); }

bool TExplorerForm::IsOpen(const TExplorerForm* window) {
  const auto& all = WindowList();
  // Compares addresses only, so a destroyed window's stale pointer gives false without being
  // dereferenced.
  return window && std::find(all.begin(), all.end(), window) != all.end();
}

TExplorerForm::TExplorerForm(TVTrackApi* track, TExplorerForm* parent, int kind, int index)
    : QMainWindow(nullptr), track_(track) {
  // Closing destroys the window, so the destructor's store of settings and removal from the list
  // follow every close.
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName("ExplorerForm");
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // BuildBars and BuildMenus look up commands by name through commands_, so this call must come
  // first.
  BuildCommands();
  BuildBars();
  layout->addWidget(mainBar_);
  layout->addWidget(extraBar_);
  // AddViewer adds into viewerLayout_, so the layout must be set before the root viewer is made;
  // the viewers sit below both bars.
  viewerLayout_ = layout;
  root_ = AddViewer(new TViewerRoot(track_, central));
  setCentralWidget(central);
  BuildMenus();
  WindowList().push_back(this);
  RebuildDrivesList();

  TExplorerPlacement p;
  // A window opened from another copies its size, modes, bar visibility, path and folder history.
  // It is shifted 24 pixels right and down per index, so index 0 opens exactly over the parent.
  if (parent) {
    const int shift = 24 * index;
    p.left = parent->x() + shift;
    p.top = parent->y() + shift;
    p.width = p.storedWidth = parent->width();
    p.height = p.storedHeight = parent->height();
    p.sortMode = parent->sortMode_;
    p.viewMode = parent->viewMode_;
    p.reverse = parent->sortReverse_;
    p.mainBar = parent->MainToolBarVisible();
    p.extraBar = parent->ExtraToolBarVisible();
    p.statusBar = parent->StatusBarVisible();
    const std::string path = parent->CurrentPath();
    pathBox_->SetPath(path);
    lastGoodPath_ = path;
    folderTrack_.Assign(&parent->folderTrack_);
  } else if (!ReadExplorerPlacement(ScreenArea(), p)) {
    p = DefaultExplorerPlacement(ScreenArea());
  }
  move(p.left, p.top);
  resize(p.width, p.height);
  KeepWindowOnScreen(this, QSize(p.storedWidth, p.storedHeight));
  sortMode_ = p.sortMode;
  sortReverse_ = p.reverse;
  // The reverse check mark is set directly, since SetSortReverse would also trigger a sort through
  // SetSortMode.
  Action("SBReverse")->setChecked(sortReverse_);
  SetViewMode(p.viewMode);
  SetSortMode(sortMode_);
  UpdateCaption();
  SetMainToolBarVisible(p.mainBar);
  SetExtraToolBarVisible(p.extraBar);
  show();
  SetViewKind(kind);
  SetStatusBarVisible(p.statusBar);
  UpdateCommands();
}

TExplorerForm::~TExplorerForm() {
  // The shown viewer saves its own configuration before the window's placement is written.
  if (current_) current_->SaveConfig();
  // Only a normal window state is stored, and only with a config file, so a minimized, maximized
  // or full-screen geometry never becomes the next start's placement.
  if (!(windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)) && ConfigFile) {
    const QSize size = SizeToStore(this);
    const QPoint at = StoredPosition(this, pos());
    const int32_t v[10] = {at.x(), at.y(), size.width(), size.height(), viewMode_, sortMode_, sortReverse_ ? 1 : 0,
                           MainToolBarVisible() ? 1 : 0, ExtraToolBarVisible() ? 1 : 0, statusVisible_ ? 1 : 0};
    ConfigFile->WriteIntegers(kExplorerKey, v, 10);
  }
  auto& list = WindowList();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  // When the last window leaves the list, the message service is asked to end the program.
  if (list.empty()) MessageService().RequestTerminate();
}

// --- Components --------------------------------------------------------------------

// The data and audio viewers are made when first shown or asked for: a
// window that shows only the volumes never pays for them. One made late
// takes the window's view, sort and status bar settings when it is shown,
// as one made with the window does.
template <class TKind>
TKind* TExplorerForm::AddViewer(TKind* viewer) {
  viewer->SetOwnerForm(this);
  // Each viewer starts hidden with stretch 1 in the layout; SetViewKind shows one at a time.
  viewer->hide();
  viewerLayout_->addWidget(viewer, 1);
  return viewer;
}

TViewerData* TExplorerForm::DataViewer() {
  // data_ stays null until this first call, which is why code reading data_ directly, such as
  // CurrentFolderId, checks it for null.
  if (!data_) data_ = AddViewer(new TViewerData(track_, centralWidget()));
  return data_;
}

TViewerAudio* TExplorerForm::AudioViewer() {
  if (!audio_) audio_ = AddViewer(new TViewerAudio(track_, centralWidget()));
  return audio_;
}

void TExplorerForm::BuildCommands() {
  using W = TExplorerForm;
  // Wraps a member function pointer into a parameterless callable bound to this window, so each
  // Add call can name its handler directly.
  const auto call = [this](void (W::*handler)()) { return [this, handler] { (this->*handler)(); }; };
  commands_.Add("NewWindow1", "&New Window", QKeySequence(Qt::CTRL | Qt::Key_Return), call(&W::NewWindowClick));
  QAction* session = commands_.Add("Session1", "&Session");
  sessionMenu_ = new QMenu(this);
  session->setMenu(sessionMenu_);
  commands_.Add("SendTo1", "Send &To", QKeySequence(Qt::CTRL | Qt::Key_S), call(&W::SendToClick));
  commands_.Add("Rescue1", "R&escue", QKeySequence(Qt::Key_F9), call(&W::RescueClick));
  commands_.Add("Properties1", "P&roperties", {}, call(&W::PropertiesClick));
  commands_.Add("CloseWindow1", "&Close Window", QKeySequence(Qt::CTRL | Qt::Key_F4), call(&W::CloseWindowClick));
  commands_.Add("Exit1", "E&xit", QKeySequence(Qt::ALT | Qt::Key_F4), call(&W::ExitClick));
  commands_.Add("SelectAll", "Select &All", QKeySequence(Qt::CTRL | Qt::Key_A), call(&W::SelectAllClick));
  commands_.Add("DeselectAll", "&Deselect All", QKeySequence(Qt::CTRL | Qt::Key_D), call(&W::DeselectAllClick));
  commands_.Add("InvertSelection", "&Invert Selection", QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_I),
                call(&W::InvertSelectionClick));
  commands_.Add("RefreshAll", "&Refresh", QKeySequence(Qt::Key_F5), call(&W::RefreshClick));
  QAction* mainBar = commands_.Add("MainToolBar1", "Main ToolBar");
  QAction* extraBar = commands_.Add("ExtraToolBar1", "Extra ToolBar");
  QAction* statusBar = commands_.Add("StatusBar1", "Status Bar");
  // The three bar commands are check items: the triggered state is the new visibility, and the
  // setters update the check mark when visibility is changed in code.
  for (QAction* a : {mainBar, extraBar, statusBar}) a->setCheckable(true);
  connect(mainBar, &QAction::triggered, this, [this](bool on) { SetMainToolBarVisible(on); });
  connect(extraBar, &QAction::triggered, this, [this](bool on) { SetExtraToolBarVisible(on); });
  connect(statusBar, &QAction::triggered, this, [this](bool on) { SetStatusBarVisible(on); });
  auto* viewGroup = new QActionGroup(this);
  const char* viewNames[4] = {"VLIcons", "VSIcons", "VList", "VDetail"};
  const char* viewCaptions[4] = {"Lar&ge Icons", "S&mall Icons", "&List", "&Details"};
  const char* viewHints[4] = {"View as Large Icons", "View as Small Icons", "View as List", "View as Report"};
  // The tag is the view mode handed to SetViewMode: 0 large icons, 1 small icons, 2 list, 3
  // details. The same order is used by the kNames table in SetViewMode and by the toolbar's
  // selection index.
  for (int tag = 0; tag < 4; ++tag) {
    QAction* a = commands_.Add(viewNames[tag], viewCaptions[tag], {}, [this, tag] { SetViewMode(tag); });
    a->setCheckable(true);
    a->setStatusTip(viewHints[tag]);
    viewGroup->addAction(a);
  }
  auto* sortGroup = new QActionGroup(this);
  // The menu shows Name, Type, Size, Date, but the tags are 0 name, 1 size, 2 type, 3 date;
  // SetSortMode receives the tag, not the menu position.
  const std::pair<const char*, int> sortItems[4] = {{"SBName", 0}, {"SBType", 2}, {"SBSize", 1}, {"SBDate", 3}};
  const char* sortCaptions[4] = {"&Name", "&Type", "&Size", "&Date"};
  for (int i = 0; i < 4; ++i) {
    const int tag = sortItems[i].second;
    QAction* a = commands_.Add(sortItems[i].first, sortCaptions[i], {}, [this, tag] { SetSortMode(tag); });
    a->setCheckable(true);
    sortGroup->addAction(a);
  }
  // Reverse stays outside the sort group, so it toggles on its own without unchecking the chosen
  // key.
  QAction* reverse = commands_.Add("SBReverse", "&Reverse Order");
  reverse->setCheckable(true);
  connect(reverse, &QAction::triggered, this, [this](bool on) { SetSortReverse(on); });
  commands_.Add("Preferences", "&Preferences", QKeySequence(Qt::CTRL | Qt::Key_P), call(&W::PreferencesClick));
  commands_.Add("Find1", "&Find", QKeySequence(Qt::Key_F3), call(&W::FindClick));
  commands_.Add("CreateDataCDImage2", "Short CD/DVD &Image", QKeySequence(Qt::CTRL | Qt::Key_I),
                call(&W::ShortImageClick));
  commands_.Add("TestCDMedia2", "&Test CD Media", QKeySequence(Qt::CTRL | Qt::Key_T), call(&W::TestMediaClick));
  commands_.Add("ExtractToISOImageFile2", "&Extract To ISO Image File", QKeySequence(Qt::CTRL | Qt::Key_E),
                call(&W::ExtractClick));
  commands_.Add("ScanUDFDisc1", "Scan &UDF Disc", QKeySequence(Qt::CTRL | Qt::Key_U), call(&W::ScanUDFClick));
  commands_.Add("Contents", "&Contents", {}, call(&W::ContentsClick));
  commands_.Add("FAQs", "&FAQs", {}, call(&W::FAQsClick), 150);
  commands_.Add("TechnicalSupport1", "Technical &Support", {}, call(&W::TechnicalSupportClick), 170);
  commands_.Add("HomePage1", "&Home Page", {}, call(&W::HomePageClick));
  commands_.Add("About1", "&About Vantorel", {}, call(&W::AboutClick));
  // The help of the viewer shown: the last button, and F1 as in every other
  // window of the program.
  commands_.Add("ThisDialogHelp", "This Dialog Help", QKeySequence(Qt::Key_F1), call(&W::ThisDialogHelpClick));
}

void TExplorerForm::BuildBars() {
  mainBar_ = new QWidget(this);
  mainBar_->setObjectName("MainToolBarPanel");
  auto* mainLayout = new QHBoxLayout(mainBar_);
  mainLayout->setContentsMargins(2, 2, 2, 2);
  pathBox_ = new TPathBox(mainBar_);
  pathBox_->setObjectName("PathBox");
  toolbar_ = new TExplorerToolbar(mainBar_);
  toolbar_->setObjectName("Toolbar");
  // Only the level-up and view buttons are shown and enabled. Selection 2 is the list view until
  // the constructor's SetViewMode replaces it.
  toolbar_->SetButtonVisible(ebe::LevelUp | ebe::Views);
  toolbar_->SetButtonEnable(ebe::LevelUp | ebe::Views);
  toolbar_->SetSelected(2);
  // A view picked on the toolbar goes through SetViewMode, which writes the selection back to the
  // toolbar and checks the matching menu item.
  toolbar_->onSelect = [this] { SetViewMode(toolbar_->Selected()); };
  toolbar_->onLevelUp = [this] { ToolbarLevelUp(); };
  connect(pathBox_, &TPathBox::pathChanged, this, &TExplorerForm::PathBoxChange);
  mainLayout->addWidget(pathBox_, 1);
  mainLayout->addWidget(toolbar_);

  extraBar_ = new QWidget(this);
  extraBar_->setObjectName("ExtraToolBarPanel");
  auto* extraLayout = new QHBoxLayout(extraBar_);
  extraLayout->setContentsMargins(2, 0, 2, 2);
  extraLayout->setSpacing(1);
  struct TButtonDef {
    const char* name;
    const char* command;
    const char* glyph;
    const char* hint;
  };
  // One row per extra-bar button, in bar order. Each command name must match one added in
  // BuildCommands, because MakeButton binds the button to that command.
  static const TButtonDef kButtons[btCount] = {
      {"SendToButton", "SendTo1", "BUTTONSENDTO", "Send To"},
      {"RescueButton", "Rescue1", "BUTTONRESCUE", "Rescue"},
      {"PropertiesButton", "Properties1", "BUTTONPROPERTIES", "Properties"},
      {"RefreshButton", "RefreshAll", "BUTTONREFRESH", "Refresh"},
      {"PreferencesButton", "Preferences", "BUTTONPREFERENCES", "Preferences"},
      {"FindButton", "Find1", "BUTTONFIND", "Find"},
      {"CreateDataCDImageButton", "CreateDataCDImage2", "BUTTONSHORTIMAGE", "Create Short CD/DVD Image"},
      {"TestCDMediaButton", "TestCDMedia2", "BUTTONTESTMEDIA", "Test CD Media"},
      {"ExtractToIsoImageFileButton", "ExtractToISOImageFile2", "BUTTONEXTRACTISO", "Extract To ISO Image File"},
      {"ScanUDFDiscButton", "ScanUDFDisc1", "BUTTONSCANUDF", "Scan UDF Disc"},
      {"HelpContentsButton", "Contents", "BUTTONHELPCONTENTS", "Help Contents"},
      {"ThisDialogHelpButton", "ThisDialogHelp", "BUTTONTHISHELP", "This Dialog Help"},
  };
  for (int i = 0; i < btCount; ++i) {
    // Glyph only, like the view buttons of the main bar; the hint is the tool tip and the accessible name.
    QToolButton* b = commands_.MakeButton(extraBar_, kButtons[i].name, kButtons[i].command, kButtons[i].glyph,
                                          kButtons[i].hint);
    b->setFixedSize(24, 24);
    extraLayout->addWidget(b);
    buttons_[size_t(i)] = b;
  }
  extraLayout->addStretch(1);
}

void TExplorerForm::BuildMenus() {
  QMenuBar* bar = menuBar();
  // An empty name adds a separator; any other name must be a command from BuildCommands.
  const auto add = [this](QMenu* menu, std::initializer_list<const char*> names) {
    for (const char* name : names) {
      if (*name) menu->addAction(Action(name));
      else menu->addSeparator();
    }
  };
  QMenu* file = bar->addMenu("&File");
  file->setObjectName("File1");
  // Each top menu carries a help context number as a property; the InstallMenuHelp loop at the end
  // hooks help into all five menus.
  file->menuAction()->setProperty("helpContext", 1300);
  add(file, {"NewWindow1", "", "Session1", "SendTo1", "Rescue1", "Properties1", "", "CloseWindow1", "Exit1"});
  // Opening the File menu rebuilds the session submenu, and opening the Tools menu re-runs the
  // enabling rule, so both menus show the current state.
  connect(file, &QMenu::aboutToShow, this, &TExplorerForm::FileMenuOpening);

  QMenu* edit = bar->addMenu("&Edit");
  edit->setObjectName("Edit1");
  edit->menuAction()->setProperty("helpContext", 1310);
  add(edit, {"SelectAll", "DeselectAll", "InvertSelection", "", "RefreshAll"});

  QMenu* view = bar->addMenu("&View");
  view->setObjectName("View1");
  view->menuAction()->setProperty("helpContext", 1320);
  add(view, {"MainToolBar1", "ExtraToolBar1", "StatusBar1", "", "VLIcons", "VSIcons", "VList", "VDetail", ""});
  QMenu* sortBy = view->addMenu("S&ort By");
  sortBy->setObjectName("SortBy");
  add(sortBy, {"SBName", "SBType", "SBSize", "SBDate", "", "SBReverse"});
  add(view, {"", "Preferences"});

  QMenu* tools = bar->addMenu("&Tools");
  tools->setObjectName("Tools1");
  tools->menuAction()->setProperty("helpContext", 1325);
  add(tools, {"Find1", "CreateDataCDImage2", "TestCDMedia2", "ExtractToISOImageFile2", "ScanUDFDisc1"});
  connect(tools, &QMenu::aboutToShow, this, &TExplorerForm::ToolsMenuOpening);

  QMenu* help = bar->addMenu("&Help       ");
  help->setObjectName("Help1");
  help->menuAction()->setProperty("helpContext", 1330);
  add(help, {"Contents", "FAQs", "TechnicalSupport1", "HomePage1", "", "About1"});
  for (QMenu* menu : {file, edit, view, tools, help}) InstallMenuHelp(menu);
}

// Callers dereference the result without a check, so every name they pass must exist in commands_.
QAction* TExplorerForm::Action(const std::string& name) const { return commands_.Find(name); }

// --- Views and settings ----------------------------------------------------------------

int TExplorerForm::GetViewKind() const {
  // Data is checked before audio; anything else counts as the root view.
  if (Showing(data_)) return vkData;
  if (Showing(audio_)) return vkAudio;
  return vkRoot;
}

// An unknown kind, or the viewer already shown, changes nothing. Otherwise the old viewer hides,
// the new one takes the window's status bar setting and view style, takes focus only in an enabled
// window, and the commands are re-evaluated for it.
void TExplorerForm::SetViewKind(int kind) {
  TViewer* next = kind == vkRoot ? static_cast<TViewer*>(root_)
                  : kind == vkData ? static_cast<TViewer*>(DataViewer())
                  : kind == vkAudio ? static_cast<TViewer*>(AudioViewer())
                                    : nullptr;
  if (!next || next == current_) return;
  if (current_) current_->hide();
  current_ = next;
  current_->SetStatusVisible(statusVisible_);
  current_->show();
  current_->SetViewStyle(viewMode_);
  if (isEnabled()) current_->FocusFirst();
  UpdateCommands();
}

void TExplorerForm::SetSortMode(int32_t mode) {
  // Tags wrap modulo 4, so 5 becomes 1 (size); kNames is indexed by tag, not by menu position.
  sortMode_ = mode % 4;
  static const char* kNames[4] = {"SBName", "SBSize", "SBType", "SBDate"};
  if (sortMode_ >= 0) Action(kNames[sortMode_])->setChecked(true);
  // Re-sorts only the viewer currently shown.
  if (current_) current_->Sort();
}

void TExplorerForm::SetSortReverse(bool reverse) {
  Action("SBReverse")->setChecked(reverse);
  sortReverse_ = reverse;
  // The flag is stored first, then SetSortMode re-sorts with the unchanged key.
  SetSortMode(sortMode_);
}

void TExplorerForm::SetViewMode(int mode) {
  // Mod4 maps 4 to 0; the mode then drives the toolbar selection, the shown viewer's style when it
  // differs, and the menu check mark.
  viewMode_ = Mod4(mode);
  if (viewMode_ < 0) return;
  toolbar_->SetSelected(viewMode_);
  if (current_ && current_->ViewStyle() != viewMode_) current_->SetViewStyle(viewMode_);
  static const char* kNames[4] = {"VLIcons", "VSIcons", "VList", "VDetail"};
  Action(kNames[viewMode_])->setChecked(true);
}

void TExplorerForm::UpdateCaption() {
  const std::string path = pathBox_->GetPath();
  // A label from a disc may carry control characters; the caption shows them as blanks.
  QString caption = QString::fromStdString(path.empty() ? "Vantorel" : path);
  for (QChar& c : caption)
    if (c.category() == QChar::Other_Control) c = u' ';
  setWindowTitle(caption);
}

void TExplorerForm::RebuildDrivesList() {
  auto list = std::make_unique<TFoldersList>();
  // Without a track the list stays empty. At the root, the folder history is cleared because it is
  // tied to the previous drives.
  if (track_) list->Refresh(*track_);
  pathBox_->SetDrivesList(std::move(list));
  if (current_ == root_) folderTrack_.Clear();
  UpdateCommands();
}

void TExplorerForm::GoToRoot() {
  folderTrack_.Clear();
  pathBox_->SetPath("");
  // With the history cleared, Navigate finds nothing for the empty path and opens folder id 0
  // through the track.
  Navigate(false, "", 0, false, kNoFolderId);
}

// --- Navigation ----------------------------------------------------------------------

bool TExplorerForm::Navigate(bool pathGiven, const std::string& path, int32_t windowIndex, bool newWindow,
                             TFolderId id) {
  // Without a track interface nothing can be opened.
  if (!track_) return false;
  bool shown = false;
  if (pathGiven) {
    const std::string before = CurrentPath();
    pathBox_->SetPath(path);
    // A path whose root the box does not know leaves the box where it was;
    // the track must not learn the old path under the new id.
    if (CompareNamesNoCase(CurrentPath(), path) != 0) {
      pathBox_->SetPath(before);
      return false;
    }
    UpdateCaption();
    const std::string pushed = CurrentPath();
    // The given id is recorded with the path before the folder is opened.
    folderTrack_.Push(pushed, id);
    shown = track_->OpenFolder(this, id, windowIndex, newWindow);
    // A new window or a failed open puts the box back to lastGoodPath_, so this window keeps its
    // previous folder; only a successful in-place open updates lastGoodPath_.
    if (newWindow || !shown) {
      folderTrack_.Find(pushed);
      pathBox_->SetPath(lastGoodPath_);
    } else {
      lastGoodPath_ = pushed;
    }
    UpdateCaption();
    FocusListAfterNavigation();
    return shown;
  }
  UpdateCaption();
  const std::string p = CurrentPath();
  // Without a given path, the box's own path is resolved: a path in the history gives its id;
  // otherwise a matching drive entry gives that entry's id, and no match gives id 0.
  TFolderId target = folderTrack_.Find(p);
  if (target == kNoFolderId) {
    target = 0;
    const int entry = p.empty() || !pathBox_->Drives() ? -1 : pathBox_->Drives()->IndexOfPath(p);
    if (entry >= 0) target = track_->MakeEntryId(entry);
    shown = track_->OpenFolder(this, target, windowIndex, newWindow);
    // A successful open reached this way restarts the history at the path just opened.
    if (shown && target >= 0) {
      folderTrack_.Clear();
      folderTrack_.Push(p, target);
    }
  } else {
    shown = track_->OpenFolder(this, target, windowIndex, newWindow);
  }
  // After a failure the box returns to the last path that opened.
  if (shown) lastGoodPath_ = p;
  else pathBox_->SetPath(lastGoodPath_);
  UpdateCaption();
  FocusListAfterNavigation();
  return shown;
}

void TExplorerForm::FocusListAfterNavigation(const std::string& from) {
  // A closed window or a window without a viewer has nothing to focus.
  if (!IsOpen(this) || !current_) return;
  int row = -1;
  // Row -1 is passed when from is empty or matches nothing. At the root the row is the drive entry
  // of from; in the data view it is the folder row named like from's last component.
  if (!from.empty() && current_ == root_ && pathBox_->Drives()) {
    const int entry = pathBox_->Drives()->IndexOfPath(from);
    if (entry >= 0) row = root_->FindRow([entry](const TViewRow& r) { return r.index == entry; });
  } else if (!from.empty() && Showing(data_) && data_->Collection()) {
    // The last name of the path ("E:\DIR\SUB\" gives "SUB").
    std::string name = from.substr(0, from.size() - 1);
    // With no backslash left, npos plus 1 wraps to 0 and the whole text is kept.
    name = name.substr(name.rfind('\\') + 1);
    TFileCollection* c = data_->Collection();
    row = data_->FindRow([c, &name](const TViewRow& r) { return r.folder && c->GetName(r.index) == name; });
  }
  current_->FocusList(row);
}

void TExplorerForm::PathBoxChange() { Navigate(false, "", 0, false, kNoFolderId); }

void TExplorerForm::ToolbarLevelUp() {
  // The root has no level above it.
  if (current_ == root_) return;
  const std::string from = CurrentPath();
  pathBox_->SetPath(pathBox_->GetParentPath());
  // Navigate already focused the list without a row; this second call focuses the folder just left
  // within its parent.
  if (Navigate(false, "", 0, false, kNoFolderId)) FocusListAfterNavigation(from);
}

std::string TExplorerForm::CurrentPath() const { return pathBox_->GetPath(); }

// isHidden follows the bar's own setting whether or not the window is shown, so the destructor and
// a child window's constructor read the intended state.
bool TExplorerForm::MainToolBarVisible() const { return !mainBar_->isHidden(); }
void TExplorerForm::SetMainToolBarVisible(bool visible) {
  mainBar_->setVisible(visible);
  Action("MainToolBar1")->setChecked(visible);
}
bool TExplorerForm::ExtraToolBarVisible() const { return !extraBar_->isHidden(); }
void TExplorerForm::SetExtraToolBarVisible(bool visible) {
  extraBar_->setVisible(visible);
  Action("ExtraToolBar1")->setChecked(visible);
}
void TExplorerForm::SetStatusBarVisible(bool visible) {
  // Kept in a member rather than in a viewer, because SetViewKind hands it to each viewer that is
  // newly shown.
  statusVisible_ = visible;
  if (current_) current_->SetStatusVisible(visible);
  Action("StatusBar1")->setChecked(visible);
}

// --- Enabling ------------------------------------------------------------------------

int32_t TExplorerForm::EntryKind(TFolderId id) const { return track_ && id >= 0 ? track_->GetEntryKind(id) : -1; }

std::vector<int32_t> TExplorerForm::RootEntries(bool selectedOnly) const {
  std::vector<int32_t> entries = root_->GetSelection().fileIndices;
  // Selected root entry indices; with none selected and selectedOnly false, every index from 0 to
  // the entry count minus 1.
  if (entries.empty() && !selectedOnly)
    for (int32_t i = 0; track_ && i < track_->GetEntryCount(); ++i) entries.push_back(i);
  return entries;
}

TExplorerForm::TToolState TExplorerForm::ToolsForAll() const {
  TToolState s;
  // Entries without a disc are skipped. Find needs any entry with data; short image and extract
  // need a data or mixed disc, and scan needs such a disc with a UDF session. Test needs a kind in
  // the range from siAudioCD to siMixedCD.
  for (int32_t i = 0; track_ && i < track_->GetEntryCount(); ++i) {
    const TFolderId id = track_->MakeEntryId(i);
    const int32_t kind = track_->GetEntryKind(id);
    if (kind == siNoDisc) continue;
    if (track_->GetEntryFlags(id) & efEntryData) s.find = true;
    if (kind == siDataCD || kind == siMixedCD) {
      s.shortImage = s.extract = true;
      if (track_->IsUDFSession(id)) s.scan = true;
    }
    if (kind >= siAudioCD && kind <= siMixedCD) s.test = true;
  }
  return s;
}

TExplorerForm::TToolState TExplorerForm::ToolsForSelection(const std::vector<int32_t>& entries) const {
  TToolState s;
  // No track, an empty list, or a selection where every entry lacks a disc leaves every tool off.
  if (!track_ || root_->CountByKind(siNoDisc, entries) == int(entries.size())) return s;
  const int audio = root_->CountByKind(siAudioCD, entries);
  // Images count siImage entries, or siMirror ones only when there are none; data works the same
  // way with siDataCD and siMixedCD. One mixed CD plus one audio CD gives data 1 and audio 1:
  // find, short image, extract and test go on, and scan goes on if either entry has a UDF session.
  int images = root_->CountByKind(siImage, entries);
  if (images == 0) images = root_->CountByKind(siMirror, entries);
  int data = root_->CountByKind(siDataCD, entries);
  if (data == 0) data = root_->CountByKind(siMixedCD, entries);
  s.find = images + data > 0;
  if (data > 0) {
    s.shortImage = s.extract = true;
    for (int32_t e : entries) s.scan = s.scan || track_->IsUDFSession(track_->MakeEntryId(e));
  }
  s.test = data + audio > 0;
  return s;
}

TFolderId TExplorerForm::CurrentFolderId() {
  // The history entry for the current path comes first; without one, the data viewer's folder is
  // used if that viewer exists.
  const TFolderId id = folderTrack_.Find(CurrentPath());
  if (id >= 0) return id;
  return data_ ? data_->GetFolderId() : kNoFolderId;
}

TFolderId TExplorerForm::PathEntry() { return EntryOf(CurrentFolderId()); }

TExplorerForm::TToolState TExplorerForm::ToolsForData() const {
  TToolState s;
  // PathEntry is not const, hence the cast.
  const TFolderId entry = const_cast<TExplorerForm*>(this)->PathEntry();
  // In a data view, an entry without the data flag enables nothing.
  if (!track_ || entry < 0 || !(track_->GetEntryFlags(entry) & efEntryData)) return s;
  s.find = true;
  const int32_t kind = track_->GetEntryKind(entry);
  if (kind == siDataCD || kind == siMixedCD) {
    s.shortImage = s.test = s.extract = true;
    s.scan = track_->IsUDFSession(entry);
  }
  return s;
}

TExplorerForm::TToolState TExplorerForm::ToolsForAudio() const {
  TToolState s;
  // Test is always enabled in the audio view. Short image is enabled only when the first track's
  // folder lies in a mixed CD entry; ToolsForMenu calls this only while audio_ is shown.
  s.test = true;
  TFileCollection* c = audio_->Collection();
  if (c && c->FileCount() > 0) s.shortImage = EntryKind(EntryOf(c->GetParentId(0))) == siMixedCD;
  return s;
}

TExplorerForm::TToolState TExplorerForm::ToolsForMenu() const {
  if (Showing(data_)) return ToolsForData();
  if (Showing(audio_)) return ToolsForAudio();
  if (current_ == root_) {
    const std::vector<int32_t> selected = root_->GetSelection().fileIndices;
    // At the root, no selection means the tools cover all entries; otherwise only the selected
    // ones.
    return selected.empty() ? ToolsForAll() : ToolsForSelection(selected);
  }
  return {};
}

// The one enabling rule of the window's commands, run whenever the view, the
// selection, the busy state or the drives change, and when a menu opens: the
// menu items, the tool buttons and the shortcuts follow it together.
void TExplorerForm::UpdateCommands() {
  if (busy_) {
    // A window reading a folder starts nothing else.
    commands_.EnableAll(false);
    return;
  }
  // Everything is enabled first and only the commands named below are narrowed, so the rest stay
  // enabled while the window is not busy.
  commands_.EnableAll(true);
  const TViewerSelection sel = current_ ? current_->GetSelection() : TViewerSelection{};
  const bool any = sel.FileCount() + sel.FolderCount() > 0;
  bool session = false, sendTo = false, rescue = false;
  // Session needs exactly one selected root entry that is a data or mixed disc with more than one
  // session. Send To needs a selection in a data or audio view, and Rescue additionally needs a
  // data view on a data or mixed disc.
  if (current_ == root_ && sel.fileIndices.size() == 1 && track_) {
    const TFolderId id = track_->MakeEntryId(sel.fileIndices[0]);
    const int32_t kind = track_->GetEntryKind(id);
    session = (kind == siDataCD || kind == siMixedCD) && track_->GetSessionCount(id) > 1;
  } else if (current_ && current_ != root_ && any) {
    sendTo = true;
    if (Showing(data_)) {
      const int32_t kind = EntryKind(PathEntry());
      rescue = kind == siDataCD || kind == siMixedCD;
    }
  }
  Action("Session1")->setEnabled(session);
  Action("SendTo1")->setEnabled(sendTo);
  Action("Rescue1")->setEnabled(rescue);
  Action("Properties1")->setEnabled(current_ && any);
  Action("NewWindow1")->setEnabled(current_ != nullptr);
  const TToolState tools = ToolsForMenu();
  Action("Find1")->setEnabled(tools.find);
  Action("CreateDataCDImage2")->setEnabled(tools.shortImage);
  Action("TestCDMedia2")->setEnabled(tools.test);
  Action("ExtractToISOImageFile2")->setEnabled(tools.extract);
  Action("ScanUDFDisc1")->setEnabled(tools.scan);
}

// Both callers share the single enabling rule.
void TExplorerForm::UpdateToolButtons() { UpdateCommands(); }

void TExplorerForm::UpdateSelectionButtons() { UpdateCommands(); }

void TExplorerForm::SetBusy(bool busy) {
  busy_ = busy;
  UpdateCommands();
}

void TExplorerForm::FileMenuOpening() {
  // Rebuilt on each opening. UpdateCommands runs first so Session1 matches the current selection,
  // and an enabled Session1 means exactly one selected root entry, so fileIndices[0] exists.
  sessionMenu_->clear();
  UpdateCommands();
  if (!Action("Session1")->isEnabled()) return;
  const TFolderId id = track_->MakeEntryId(root_->GetSelection().fileIndices[0]);
  const int32_t count = track_->GetSessionCount(id);
  const int32_t current = track_->GetCurrentSession(id);
  for (int32_t i = 0; i < count; ++i) {
    const std::string caption = track_->GetSessionCaption(id, i);
    // Items read "#1" followed by the caption; an empty caption gives " Invalid Session" and a
    // disabled item. The current session is checked, and picking it again selects nothing.
    QAction* a = sessionMenu_->addAction(QString("#%1").arg(i + 1) +
                                         (caption.empty() ? QString(" Invalid Session") : QString::fromStdString(caption)));
    a->setObjectName(QString("Session%1").arg(i));
    a->setCheckable(true);
    a->setChecked(i == current);
    a->setEnabled(!caption.empty());
    connect(a, &QAction::triggered, this, [this, id, i] {
      if (i != track_->GetCurrentSession(id)) track_->SelectSession(this, id, i);
    });
  }
}

void TExplorerForm::ToolsMenuOpening() { UpdateCommands(); }

// --- Commands ------------------------------------------------------------------------

void TExplorerForm::RunCommand(TExplorerCommand command) {
  if (!track_ || !current_) return;
  std::vector<TFolderId> ids;
  std::string caption;
  // At the root, the candidates are the selected entries, or every entry when none is selected,
  // filtered by kind for the command.
  if (current_ == root_) {
    for (int32_t e : RootEntries(false)) {
      const TFolderId id = track_->MakeEntryId(e);
      const int32_t kind = track_->GetEntryKind(id);
      bool take = false;
      switch (command) {
        case ecFind: take = kind != siNoDisc && (track_->GetEntryFlags(id) & efEntryData); break;
        case ecShortImage: take = kind == siDataCD || kind == siMixedCD; break;
        case ecTestMedia: take = kind >= siAudioCD && kind <= siMixedCD; break;
        case ecExtractToIso: take = kind == siDataCD || kind == siMixedCD; break;
        case ecScanUDF: take = track_->IsUDFSession(id); break;
      }
      if (take) ids.push_back(id);
    }
    // Without a selection the short image covers every data disc: it takes no ids then.
    if (command == ecShortImage && root_->SelectedCount() == 0) ids.clear();
    if (command == ecFind && !ids.empty()) caption = track_->GetEntryCaption(ids[0]);
  } else if (Showing(data_)) {
    const TFolderId folder = CurrentFolderId();
    const int32_t kind = EntryKind(EntryOf(folder));
    // In a data view the target is the current folder, and dataDisc requires a positive id on a
    // data or mixed disc. Find takes the selected subfolders with the first one's path as caption,
    // or the shown folder when no subfolder is selected.
    const bool dataDisc = folder > 0 && (kind == siDataCD || kind == siMixedCD);
    switch (command) {
      case ecFind: {
        const TViewerSelection sel = data_->GetSelection();
        TFileCollection* c = data_->Collection();
        if (!sel.folderIndices.empty() && c) {
          for (int32_t f : sel.folderIndices) ids.push_back(c->GetFolderId(f));
          caption = CurrentPath() + c->GetName(sel.folderIndices[0]) + "\\";
        } else if (data_->GetFolderId() >= 0) {
          ids.push_back(data_->GetFolderId());
          caption = CurrentPath();
        }
        break;
      }
      case ecShortImage:
      case ecTestMedia:
      case ecExtractToIso:
        if (dataDisc) ids.push_back(folder);
        break;
      case ecScanUDF:
        if (folder > 0 && track_->IsUDFSession(EntryOf(folder))) ids.push_back(folder);
        break;
    }
  } else {
    // In the audio view the target is the folder of the first track: test accepts any such folder,
    // while short image requires it to be on a mixed CD.
    TFileCollection* c = audio_->Collection();
    const TFolderId parent = c && c->FileCount() > 0 ? c->GetParentId(0) : kNoFolderId;
    if (command == ecShortImage && parent > 0 && EntryKind(EntryOf(parent)) == siMixedCD) ids.push_back(parent);
    if (command == ecTestMedia && parent > 0) ids.push_back(parent);
  }
  switch (command) {
    case ecFind:
      // A Find without ids does nothing.
      if (ids.empty()) return;
      if (ids.size() > 1) caption += ", ...";
      track_->OpenSearchWindow(this, ids, caption);
      break;
    case ecShortImage:
      // Only a root view without a selection hands over no ids (every data disc).
      if (ids.empty() && (current_ != root_ || root_->SelectedCount() > 0)) return;
      track_->CreateShortImage(this, ids);
      break;
    case ecTestMedia:
      // Test, extract and scan do nothing without ids.
      if (!ids.empty()) track_->TestMedia(this, ids);
      break;
    case ecExtractToIso:
      if (!ids.empty()) track_->ExtractToIsoImage(this, ids);
      break;
    case ecScanUDF:
      if (!ids.empty()) track_->ScanUDFDisc(this, ids);
      break;
  }
}

void TExplorerForm::NewWindowClick() {
  // A new window needs a shown viewer to copy from.
  if (current_ && track_) track_->NewWindow(this);
}

void TExplorerForm::SendToClick() {
  if (!track_) return;
  if (Showing(data_)) track_->SendTo(this, 0);
  else if (Showing(audio_)) track_->SendAudioTo(this, 0);
}

void TExplorerForm::RescueClick() {
  if (track_ && Showing(data_)) track_->Rescue(this);
}

void TExplorerForm::PropertiesClick() {
  if (!track_ || !current_) return;
  if (current_ != root_) {
    track_->ShowItemProperties(this);
    return;
  }
  const std::vector<int32_t> sel = root_->GetSelection().fileIndices;
  // When the selection includes an entry without a disc, the user must confirm the warning before
  // properties open.
  if (root_->CountByKind(siNoDisc, sel) > 0 && ConfirmVirtualDriveWarning(this) != mrYes) return;
  track_->ShowEntryProperties(this);
}

void TExplorerForm::closeEvent(QCloseEvent* event) {
  // A busy window refuses every close request; CloseAfterRun handles closing once the run ends.
  if (busy_) event->ignore();
  else event->accept();
}

bool TExplorerForm::CloseAfterRun() {
  bool open = false;
  // Every visible progress dialog is asked to close. Returns false when none was open, and the
  // timer is created once and restarted on later calls.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* form = qobject_cast<TProgressForm*>(w); form && form->isVisible()) {
      open = true;
      form->close();
    }
  if (!open) return false;
  if (!closeAfterRun_) {
    // Looked at from the event loop: the window goes only once the command
    // that ran the dialog has returned, never from under it. What the run
    // shows as it ends (a finished dialog's report, a notice, a question) is
    // closed as its close button would, as an end signal does.
    closeAfterRun_ = new QTimer(this);
    closeAfterRun_->setInterval(kCloseAfterRunMs);
    connect(closeAfterRun_, &QTimer::timeout, this, [this] {
      // On each tick, an open modal window is closed first. While the track reports an operation,
      // the timer keeps waiting; after that it stops and closes this window.
      if (QWidget* modal = QApplication::activeModalWidget()) {
        modal->close();
        return;
      }
      if (track_ && track_->OperationRunning()) return;
      closeAfterRun_->stop();
      close();
    });
  }
  closeAfterRun_->start();
  return true;
}

void TExplorerForm::CloseWindowClick() {
  // Ignored while a folder is being read.
  if (!busy_) close();
}

void TExplorerForm::ExitAll() {
  // Deletes every other window that is not busy; busy ones stay. Each destructor erases its window
  // from the list, which is why the scan restarts after each delete. This window stays in the
  // list, so the list only empties when this window itself closes.
  for (bool freed = true; freed;) {
    freed = false;
    for (TExplorerForm* w : WindowList()) {
      if (w == this || w->busy_) continue;
      delete w;
      freed = true;
      break;  // the list changed: scan it again from the start
    }
  }
  if (!busy_) close();
}

void TExplorerForm::SelectAllClick() {
  if (!current_) return;
  // After each selection change, the status line and the command states are refreshed.
  current_->SelectAll();
  current_->UpdateStatus();
  UpdateSelectionButtons();
}

void TExplorerForm::DeselectAllClick() {
  if (!current_) return;
  current_->DeselectAll();
  current_->UpdateStatus();
  UpdateSelectionButtons();
}

void TExplorerForm::InvertSelectionClick() {
  if (!current_) return;
  current_->InvertSelection();
  current_->UpdateStatus();
  UpdateSelectionButtons();
}

void TExplorerForm::RefreshClick() {
  // Refresh is delegated to the track with this window as the caller.
  if (track_) track_->RefreshAll(this);
}

void TExplorerForm::ContentsClick() { MessageService().ShowHelp(0); }
void TExplorerForm::FAQsClick() { MessageService().ShowHelp(150); }
void TExplorerForm::PreferencesClick() {
  // The settings that the disc readers take when a disc is analysed: a change
  // shows only after a Refresh.
  static constexpr TOption kReaderOptions[] = {
      TOption::peReadOnlyISOTracks, TOption::peAlwaysUseCDdriveCapabilities,
      TOption::peSearchLostDataTracksCfgCheckBox, TOption::urApplyDVDReader, TOption::urReadAllVATs};
  // Values read before the dialog opens, so changes can be detected after it closes: the hardware
  // access method, the five reader options, the forced-scan choice and the ISO reader snapshot.
  const int32_t access = OptionValue(TOption::peHardwareAccess);
  std::vector<int32_t> before;
  for (TOption o : kReaderOptions) before.push_back(OptionValue(o));
  const bool forcedScan = IsForcedScanSelected();
  const TOptionSnapshot isoReader(IsoReaderOptions());

  {
    // While the Preferences are open, F1 on a field whose help context is not
    // a whole topic's (a multiple of 10) shows its topic beside the field.
    const TFocusedHelpHandler previous = SetFocusedHelpHandler([](int context, QWidget* control) {
      if (context % 10 == 0)
        MessageService().ShowHelp(context);
      else
        MessageService().ShowHelpPopup(context, WindowRefOf(control));
      // Returning true reports that F1 was handled here.
      return true;
    });
    // TRestore puts the previous F1 handler back when the block ends, including when
    // ShowPropertyPages throws.
    struct TRestore {
      const TFocusedHelpHandler& handler;
      ~TRestore() { SetFocusedHelpHandler(handler); }
    } restore{previous};
    ShowPropertyPages(this, "Preferences");
  }

  // A changed access method gives its own warning; reader-setting changes give the Refresh warning
  // separately, and both can appear after one visit.
  if (OptionValue(TOption::peHardwareAccess) != access)
    ShowWarningBox(WindowRefOf(this),
                   "The hardware access method was changed.^^The running program keeps the current one; "
                   "the new method is used from the next start.",
                   1400);
  bool changed = IsForcedScanSelected() != forcedScan || isoReader.SettingsChanged();
  // Each reader option is compared to its value from before the dialog; any difference sets
  // changed.
  for (size_t i = 0; i < before.size(); ++i) changed = changed || OptionValue(kReaderOptions[i]) != before[i];
  if (changed)
    ShowWarningBox(WindowRefOf(this),
                   "You should apply \"Refresh\" command from Edit menu^^before a new settings will take effect.",
                   kRefreshNeededHelp);
}

void TExplorerForm::HomePageClick() { OpenHomePageOrSay(this); }
void TExplorerForm::AboutClick() { TFormAbout::ShowAbout(this); }
void TExplorerForm::TechnicalSupportClick() { MessageService().ShowHelp(170); }

void TExplorerForm::ThisDialogHelpClick() {
  // Help topic 33 serves the root view, 34 the data view and 35 the audio view.
  MessageService().ShowHelp(Showing(audio_) ? 35 : Showing(data_) ? 34 : 33);
}

}  // namespace vt
