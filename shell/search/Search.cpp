/*
 * Implements the search window: the constructor registers the window in a process-wide list,
 * builds the options and view panels, restores geometry and view style from the config file and
 * loads the mask history. Go builds a TFileCollectionFilter from the mask, the case box and the
 * search options, then either reads each folder id into a fresh collection or refines the current
 * results. While a search runs, the host's disc-removal hook is swapped for this window's, and a
 * scope guard restores it, the status and the glyph on every way out. Progress callbacks from the
 * host's ReadFolder update counters and pump events so Stop and close requests can arrive; closing
 * during a search only clears continue_ and closes the window after the search returns.
 */
#include "shell/search/Search.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "foundation/kCfgFile.h"
#include "foundation/kHelpContexts.h"
#include "foundation/kMsgService.h"
#include "foundation/kOptions.h"
#include "foundation/ui/kExplBar.h"
#include "foundation/ui/kPropPag.h"
#include "foundation/ui/kSysUtilUi.h"
#include "shell/search/dFindOpt.h"

namespace vt {

namespace {

constexpr int kHelpContext = 1151;
// Only the number of rows the drop-down shows at once; nothing here limits how many masks the list
// holds.
constexpr int kMruCount = 16;
// Longest mask the edit accepts.
constexpr int kMaskLength = 260;
// Five integers under this key: x, y, width, height and view style.
const char kParamsKey[] = "SearchParams";
// SaveMru appends the item index to this prefix.
const char kMruKey[] = "SearchMRU";

// Function-local static created on first use; constructors add to it and destructors remove from
// it, so it holds exactly the live windows in creation order.
std::vector<TSearchForm*>& WindowList() {
  static std::vector<TSearchForm*> list;
  return list;
}

}  // namespace

const std::vector<TSearchForm*>& TSearchForm::Windows() { return WindowList(); }

TSearchForm::TSearchForm(TVTrackApi* track, TWorkerHost* host)
    : QWidget(nullptr, Qt::Window), track_(track), host_(host) {
  // The window deletes itself on close, so the destructor, which saves the window's state, runs
  // then.
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName("SearchForm");
  setProperty("HelpContext", kHelpContext);
  WindowList().push_back(this);
  BuildControls();
  CloseOnEscape(this);

  // Used only when all five values were read; a partial read falls back to the defaults.
  int32_t params[5] = {};
  if (ConfigFile && ConfigFile->ReadIntegers(kParamsKey, params, 5) == 5) {
    move(PositionFromStored(params[0], params[1]));
    resize(params[2], params[3]);
    KeepWindowOnScreen(this, QSize(params[2], params[3]));
    // The double modulo keeps a stored negative in range, e.g. -1 becomes 3 and 6 becomes 2.
    viewStyle_ = ((params[4] % 4) + 4) % 4;
  } else {
    resize(600, 300);
    CenterControlAt(this, GetControlCenter(nullptr));
    viewStyle_ = 3;
  }
  // The combo and check box were set from the stored options in BuildOptionsPanel, so these mirror
  // them.
  sortColumn_ = findSortBy_->currentIndex();
  reverse_ = findInReverse_->isChecked();

  // Created after BuildControls so the top layout exists and the viewer goes below the main panel.
  viewer_ = new TViewerFind(track_, this);
  viewer_->SetFindOwner(this);
  layout()->addWidget(viewer_);
  viewer_->SetViewStyle(viewStyle_);
  findToolbar_->SetSelected(viewStyle_);
  // A new window shows the Go glyph.
  SetGoStopGlyph(false);
  viewer_->LoadConfig();
  LoadMru();
}

TSearchForm::~TSearchForm() {
  viewer_->SaveConfig();
  // Geometry is stored only in the normal window state, so a maximized or minimized size is never
  // written.
  if (ConfigFile && !isMaximized() && !isMinimized()) {
    const QSize size = SizeToStore(this);
    const QPoint at = StoredPosition(this, pos());
    const int32_t params[5] = {at.x(), at.y(), size.width(), size.height(), viewStyle_};
    ConfigFile->WriteIntegers(kParamsKey, params, 5);
  }
  SaveMru();
  SetOptionValue(TOption::FindSortBy, findSortBy_->currentIndex());
  SetOptionValue(TOption::FindInReverse, findInReverse_->isChecked() ? 1 : 0);
  // A window freed during a search must not stay the coordinator's hook.
  if (progress_.running) host_->OnDiscRemoved = savedRemoved_;
  // std::erase removes this window from the list; no other window's entry is touched.
  std::erase(WindowList(), this);
}

void TSearchForm::BuildControls() {
  auto* top = new QVBoxLayout(this);
  top->setContentsMargins(0, 0, 0, 0);
  top->setSpacing(0);
  auto* mainPanel = new QWidget(this);
  mainPanel->setObjectName("FindMainPanel");
  mainPanel->setFixedHeight(125);
  top->addWidget(mainPanel);
  auto* mainRow = new QHBoxLayout(mainPanel);
  auto* options = new QWidget(mainPanel);
  options->setObjectName("FindOptionsPanel");
  options->setFixedWidth(420);
  auto* images = new QWidget(mainPanel);
  images->setObjectName("FindImagesPanel");
  mainRow->addWidget(options);
  mainRow->addWidget(images, 1);
  BuildOptionsPanel(options);
  BuildImagesPanel(images);
  // Connected only after both panels have created every control the handlers use.
  ConnectControls();
}

// The mask, its case, the search in the results found, the sort and the options button.
void TSearchForm::BuildOptionsPanel(QWidget* options) {
  auto* grid = new QGridLayout(options);
  auto* named = new QLabel("Named:", options);
  named->setObjectName("FindLabel1");
  findMruBox_ = new QComboBox(options);
  findMruBox_->setObjectName("FindMruBox");
  findMruBox_->setEditable(true);
  // Pressing Return never adds the typed text itself; MoveMaskToTop does that when a search
  // starts.
  findMruBox_->setInsertPolicy(QComboBox::NoInsert);
  findMruBox_->setMaxVisibleItems(kMruCount);
  findMruBox_->lineEdit()->setMaxLength(kMaskLength);
  findCaseMatch_ = new QCheckBox("&Case sensitive", options);
  findCaseMatch_->setObjectName("FindCaseMatch");
  auto* sortLabel = new QLabel("Sort by:", options);
  sortLabel->setObjectName("FindLabel2");
  findSortBy_ = new QComboBox(options);
  findSortBy_->setObjectName("FindSortBy");
  // Item texts come from the option table and the current index from the stored option value.
  for (const std::string& item : OptionEntry(TOption::FindSortBy).items) findSortBy_->addItem(QString::fromStdString(item));
  findSortBy_->setCurrentIndex(OptionValue(TOption::FindSortBy));
  findInReverse_ = new QCheckBox("In &Reverse ", options);
  findInReverse_->setObjectName("FindInReverse");
  findInReverse_->setChecked(OptionChecked(TOption::FindInReverse));
  findSearchInFound_ = new QCheckBox("In &Found", options);
  findSearchInFound_->setObjectName("FindSearchInFound");
  findOptionsButton_ = new QPushButton("&Options...", options);
  findOptionsButton_->setObjectName("FindOptionsButton");
  grid->addWidget(named, 0, 0);
  grid->addWidget(findMruBox_, 0, 1, 1, 3);
  grid->addWidget(findCaseMatch_, 1, 1);
  grid->addWidget(findSearchInFound_, 1, 2);
  grid->addWidget(sortLabel, 2, 0);
  grid->addWidget(findSortBy_, 2, 1);
  grid->addWidget(findInReverse_, 2, 2);
  grid->addWidget(findOptionsButton_, 2, 3);
}

// The view tool bar and the Go/Stop button.
void TSearchForm::BuildImagesPanel(QWidget* images) {
  auto* imageColumn = new QVBoxLayout(images);
  findToolbar_ = new TExplorerToolbar(images);
  findToolbar_->setObjectName("FindToolbar");
  findToolbar_->SetButtonVisible(ebe::Views);
  findToolbar_->SetButtonEnable(ebe::Views);
  goStopBitBtn_ = new QPushButton(images);
  goStopBitBtn_->setObjectName("GoStopBitBtn");
  goStopBitBtn_->setIconSize(QSize(32, 32));
  goStopBitBtn_->setMinimumSize(48, 40);
  searchGoBitBtn_ = new QPushButton(images);
  searchGoBitBtn_->setObjectName("SearchGoBitBtn");
  // The hidden Go and Stop buttons only hold icons; SetGoStopGlyph copies one of them onto the
  // visible button.
  searchGoBitBtn_->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
  searchGoBitBtn_->hide();
  searchStopBitBtn_ = new QPushButton(images);
  searchStopBitBtn_->setObjectName("SearchStopBitBtn");
  searchStopBitBtn_->setIcon(style()->standardIcon(QStyle::SP_MediaStop));
  searchStopBitBtn_->hide();
  imageColumn->addWidget(findToolbar_, 0, Qt::AlignRight);
  imageColumn->addStretch(1);
  imageColumn->addWidget(goStopBitBtn_, 0, Qt::AlignRight);
}

void TSearchForm::ConnectControls() {
  // One handler serves both Go and Stop; it decides by progress_.running.
  connect(goStopBitBtn_, &QPushButton::clicked, this, [this] { SearchGoBitBtnClick(); });
  // Return in the mask presses Go, and Stop while a search runs.
  connect(findMruBox_->lineEdit(), &QLineEdit::returnPressed, this, [this] { SearchGoBitBtnClick(); });
  connect(findOptionsButton_, &QPushButton::clicked, this, [this] { FindOptionsButtonClick(); });
  // activated fires only on a user choice; picking the current column again does not sort again.
  connect(findSortBy_, &QComboBox::activated, this, [this](int index) {
    if (index != sortColumn_) SetSortColumn(index);
  });
  connect(findInReverse_, &QCheckBox::clicked, this, [this](bool checked) { SetReverse(checked); });
  findToolbar_->onSelect = [this] { SetViewStyle(findToolbar_->Selected()); };
  auto* help = new QShortcut(QKeySequence::HelpContents, this);
  connect(help, &QShortcut::activated, this, [] { MessageService().ShowHelp(kHelpContext); });
}

void TSearchForm::LoadMru() {
  for (const std::string& mask : OptionHistory(TOption::FindMruBox)) findMruBox_->addItem(QString::fromStdString(mask));
  // No history entry is preselected, so the mask edit starts empty.
  findMruBox_->setCurrentIndex(-1);
  findMruBox_->setEditText(QString());
}

void TSearchForm::SaveMru() {
  if (!ConfigFile) return;
  // Keys are SearchMRU0, SearchMRU1 and so on in list order, most recent first.
  for (int i = 0; i < findMruBox_->count(); ++i)
    ConfigFile->WriteString(kMruKey + std::to_string(i), findMruBox_->itemText(i).toStdString());
}

void TSearchForm::MoveMaskToTop(const QString& mask) {
  // An entry differing only in letter case gives way to the mask as typed.
  for (int i = findMruBox_->count() - 1; i >= 0; --i)
    if (findMruBox_->itemText(i).compare(mask, Qt::CaseInsensitive) == 0) findMruBox_->removeItem(i);
  findMruBox_->insertItem(0, mask);
  findMruBox_->setCurrentIndex(0);
  // The history is written at once rather than only when the window closes.
  SaveMru();
}

void TSearchForm::SetFolderIds(const std::vector<TFolderId>& ids) {
  if (!ids.empty()) folderIds_ = ids;
}

void TSearchForm::SetSortColumn(int32_t column) {
  // Example: -1 becomes 5 and 7 becomes 1.
  sortColumn_ = ((column % 6) + 6) % 6;
  findSortBy_->setCurrentIndex(sortColumn_);
  viewer_->Sort();
}

void TSearchForm::SetReverse(bool reverse) {
  reverse_ = reverse;
  findInReverse_->setChecked(reverse);
  viewer_->Sort();
}

void TSearchForm::SetViewStyle(int32_t style) {
  viewStyle_ = ((style % 4) + 4) % 4;
  findToolbar_->SetSelected(viewStyle_);
  // The viewer is restyled only when its style actually differs.
  if (viewer_->ViewStyle() != viewStyle_) viewer_->SetViewStyle(viewStyle_);
}

void TSearchForm::SetGoStopGlyph(bool searching) {
  goStopBitBtn_->setIcon((searching ? searchStopBitBtn_ : searchGoBitBtn_)->icon());
  goStopBitBtn_->setToolTip(searching ? "Stop" : "Search");
  // repaint paints at once; the search runs on this thread and reaches the event loop only through
  // processEvents.
  goStopBitBtn_->repaint();
}

void TSearchForm::FindOptionsButtonClick() { ShowPropertyPages(this, "Search Options"); }

void TSearchForm::closeEvent(QCloseEvent* event) {
  // A running search does not let its window go; the request (Escape, the
  // frame's close button, the program's end) stops it, as Stop does, and
  // the window closes once the search has returned.
  if (progress_.running) {
    // Stops the search like Stop does and asks for the close to be repeated once it has returned.
    continue_ = false;
    closeWhenIdle_ = true;
  }
  // A busy window, or one still searching, ignores the request.
  if (progress_.running || busy_) event->ignore();
  else event->accept();
}

// --- The search -------------------------------------------------------------------------

void TSearchForm::SearchGoBitBtnClick() {
  if (progress_.running) {
    // Stops once the folder being read is done.
    continue_ = false;
    return;
  }
  const QString mask = findMruBox_->currentText();
  // An empty mask searches without a name filter and is not added to the history.
  if (!mask.isEmpty()) MoveMaskToTop(mask);

  TFileCollectionFilter filter;
  uint16_t flags = 0;  // hidden entries only when the options include them
  if (!mask.isEmpty()) {
    flags |= ffMask;
    filter.SetMask(mask.toStdString());
  }
  if (findCaseMatch_->isChecked()) flags |= ffCaseSensitive;
  // Only the mask and case flags are set here; FillFilter ORs the option flags onto them.
  filter.SetFlags(flags);
  // The options form made at start-up holds the options; without it (a
  // headless caller) they come from the store.
  FillFilter(CurrentFindOptions(), filter);

  continue_ = true;
  progress_.running = true;
  // The host's previous hook is kept so DiscRemoved can chain to it and the guard can put it back.
  savedRemoved_ = host_->OnDiscRemoved;
  host_->OnDiscRemoved = [this] { DiscRemoved(); };
  SetGoStopGlyph(true);
  // Column widths are stored before the results change.
  viewer_->StoreColumnWidths();
  // The guard's destructor runs on both returns below and resets the running state, the hook, the
  // status and the glyph. A pending close is posted with a zero timer so it runs from the event
  // loop after this method returns, when closeEvent sees no search running and accepts.
  struct TIdle {
    TSearchForm* form;
    ~TIdle() {
      form->continue_ = false;
      form->progress_.running = false;
      form->host_->OnDiscRemoved = std::move(form->savedRemoved_);
      form->savedRemoved_ = nullptr;
      form->viewer_->UpdateStatus();
      form->SetGoStopGlyph(false);
      if (std::exchange(form->closeWhenIdle_, false))
        QTimer::singleShot(0, form, [form = form] { form->close(); });
    }
  } idle{this};

  // In Found filters the current results instead of reading the folders into a new collection.
  if (findSearchInFound_->isChecked()) {
    RefineResults(filter);
    return;
  }
  SearchFolders(filter);
}

void TSearchForm::RefineResults(TFileCollectionFilter& filter) {
  TFileCollection* results = viewer_->Collection();
  // With no results, or no collection, there is nothing to refine.
  if (!results || results->FileCount() + results->FolderCount() == 0) return;
  // Clears ffRecursive and sets ffRefine, e.g. ffMask|ffRecursive becomes ffMask|ffRefine.
  filter.SetFlags(uint16_t((filter.Flags & ~ffRecursive) | ffRefine));
  for (TFolderId id : folderIds_) host_->ReadFolder(id, results, nullptr, nullptr, &filter);
  // Refilled once after every folder has been read, without progress callbacks.
  viewer_->Refill();
}

void TSearchForm::SearchFolders(TFileCollectionFilter& filter) {
  // Without folders the method returns before Clear, so the previous results stay shown.
  if (folderIds_.empty()) return;
  viewer_->Clear();
  // The cursor guard restores the cursor on every way out of this method.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  struct TCursor {
    ~TCursor() { QApplication::restoreOverrideCursor(); }
  } cursor;
  // The viewer owns the new collection; results points into it.
  viewer_->SetCollection(std::make_unique<TFileCollection>());
  TFileCollection* results = viewer_->Collection();
  for (TFolderId id : folderIds_) {
    // A stop takes effect before the next folder, after the current one has returned.
    if (!continue_) break;
    currentFolderId_ = id;
    progress_.currentPath = host_->GetFolderPath(id);
    // Counters restart for each folder; totalFolders comes from the host's subfolder count.
    progress_.folderCounter = 0;
    progress_.listing = false;
    progress_.totalFolders = host_->GetSubfolderCount(id);
    // A search stopped while the folders' entries are listed lists no more:
    // the listing ends where it has no room left for items.
    const bool read = host_->ReadFolder(
        id, results,
        [this, &filter](uint16_t, uint32_t, const std::string&) {
          FolderListed();
          // A MaxCount of 0 leaves the listing no room, so it ends there.
          if (!continue_) filter.MaxCount = 0;
        },
        [this](int16_t, uint32_t, const std::string& path, uint8_t result) { return FolderRead(path, result); },
        &filter);
    // A failed read also stops the remaining folders.
    continue_ = continue_ && read;
    // Appended after each folder so results appear while the search goes on.
    viewer_->AppendNewResults();
  }
  // Sorted once, after the last folder.
  viewer_->Sort();
}

bool TSearchForm::FolderRead(const std::string& path, uint8_t result) {
  ++progress_.folderCounter;
  viewer_->UpdateStatus();
  // The question is asked only while the search continues and the folder reported a nonzero
  // result; the root prefix is added only when track_ is set.
  if (continue_ && result != 0) {
    const std::string folder = (track_ ? track_->GetRootPrefix(currentFolderId_) : std::string()) + path;
    if (!ConfirmProceed(WindowRefOf(this), "The folder could not be read completely:~~" + folder,
                        kUnreadableFolderHelp))
      continue_ = false;
  }
  // Lets Stop, close requests and disc removal run in the middle of the read.
  QApplication::processEvents();
  // What the read callback hands back to ReadFolder.
  return continue_;
}

void TSearchForm::FolderListed() {
  // The first listing call switches to the listing phase and restarts the counter, so it counts
  // listed folders instead of read ones.
  if (!progress_.listing) {
    progress_.listing = true;
    progress_.folderCounter = 0;
  }
  ++progress_.folderCounter;
  viewer_->UpdateStatus();
  QApplication::processEvents();
}

void TSearchForm::DiscRemoved() {
  // Stops only when the media of the folder being searched is no longer ready; the saved hook
  // always runs afterwards, so the coordinator's own handling still happens.
  if (!host_->IsMediaReady(currentFolderId_)) continue_ = false;
  if (savedRemoved_) savedRemoved_();
}

}  // namespace vt
