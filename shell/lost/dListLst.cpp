/*
 * A lost-object window: a main window around a lost-object viewer whose menu commands act on the
 * found objects it lists. Placement and sort order come from the configuration store when it is
 * built and are written back when it is destroyed. Rename and New Extension change only records in
 * the viewer's collection. Save Table Of Contents writes the selected objects, or all of them,
 * through the list-file functions. Copy and Identify sends the selected files through the
 * coordinator, runs the identifier library over each written file, and then renames the record and
 * the written file to the proposed name.
 */
#include "shell/lost/dListLst.h"

#include <QAction>
#include <QActionGroup>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMenuBar>
#include <QTreeView>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "disc/model/IdentAPI.h"
#include "foundation/kCfgFile.h"
#include "foundation/kHelpContexts.h"
#include "foundation/kMsgService.h"
#include "foundation/kNewFile.h"
#include "foundation/kSysUtil.h"
#include "foundation/ui/kSysUtilUi.h"
#include "shell/explorer/VolTrackApi.h"
#include "shell/lost/NewExt.h"
#include "shell/lost/UnDelete.h"

namespace vt {

namespace {

// Six integers are stored under this key: x, y, width, height, sort mode and reverse flag.
const char kPlacementKey[] = "LostFilesExplorer";
constexpr int kDefaultWidth = 658, kDefaultHeight = 432;
constexpr int kLowReliabilityHelp = 1617;
constexpr int kIdentifyFailedHelp = 1618;

// Only ASCII A to Z change; other bytes, UTF-8 ones included, stay as they are.
std::string LowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// The extension of a proposed name with its leading ".", in small letters.
std::string ProposedExtension(const std::string& name) {
  // The last dot counts: "a.tar.GZ" gives ".gz", and "README" gives an empty text.
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : LowerAscii(name.substr(dot));
}

struct TIdentifierBatch {
  // Unloads the identifier when Identify1Click leaves, on every return path, including the one
  // after a failed version check.
  ~TIdentifierBatch() { UnloadIdentifier(); }
};

}  // namespace

std::string ReplaceExtension(const std::string& name, const std::string& extension) {
  // Empty names and names starting with "." are returned unchanged, so ".hidden" keeps its name.
  if (name.empty() || name[0] == '.') return name;
  const size_t dot = name.rfind('.');
  // "photo" with "jpg" gives "photo.jpg".
  if (dot == std::string::npos) return name + "." + extension;
  // Only the part after the last dot changes: "a.b.txt" gives "a.b.jpg", and "a." gives "a.jpg".
  return name.substr(0, dot + 1) + extension;
}

std::function<std::string(QWidget*)>& TListLostFilesForm::NewExtensionDialog() {
  // Empty by default, so AskNewExtension shows the real dialog; a filled hook answers in its
  // place.
  static std::function<std::string(QWidget*)> dialog;
  return dialog;
}

TListLostFilesForm::TListLostFilesForm(TVTrackApi* track) : QMainWindow(nullptr), track_(track) {
  // The window frees itself when closed; its destructor then stores the placement.
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName("ListLostFilesForm");
  setWindowTitle(kLostWindowCaption);
  setWindowFlags(Qt::Window | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
  // The viewer exists before the menus, so its early calls to UpdateCommands reach the guard
  // there.
  viewer_ = new TViewerLost(track_, this);
  viewer_->setObjectName("LostViewer");
  viewer_->SetOwnerForm(this);
  viewer_->SetLostWindow(this);
  viewer_->LoadConfig();
  setCentralWidget(viewer_);
  BuildMenus();
  resize(kDefaultWidth, kDefaultHeight);
  int32_t v[6] = {};
  // Stored values are used only when all six are read; otherwise the default size and sort apply.
  if (ConfigFile && ConfigFile->ReadIntegers(kPlacementKey, v, 6) == 6) {
    move(PositionFromStored(v[0], v[1]));
    // Stored sizes are raised to at least 100 by 80.
    resize(std::max(v[2], 100), std::max(v[3], 80));
    KeepWindowOnScreen(this, size());
    sortMode_ = v[4];
    sortReverse_ = v[5] != 0;
  } else {
    KeepWindowOnScreen(this, size());
    // By name, A to Z; Reverse Order (checked) lists Z to A.
    sortMode_ = 0;
    sortReverse_ = false;
  }
  // The reverse action is checked before SetSortMode sorts, so the first sort already uses the
  // stored direction.
  Action("SBReverse")->setChecked(sortReverse_);
  SetSortMode(sortMode_);
  UpdateCommands();
}

TListLostFilesForm::~TListLostFilesForm() {
  // The viewer stores its own settings whatever the window state.
  viewer_->SaveConfig();
  // Geometry is not stored while minimized, maximized or full screen, so the last stored normal
  // placement stays.
  if (!(windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)) && ConfigFile) {
    const QSize size = SizeToStore(this);
    const QPoint at = StoredPosition(this, pos());
    const int32_t v[6] = {at.x(), at.y(), size.width(), size.height(), sortMode_, sortReverse_ ? 1 : 0};
    ConfigFile->WriteIntegers(kPlacementKey, v, 6);
  }
}

QAction* TListLostFilesForm::Action(const std::string& name) const { return commands_.Find(name); }

void TListLostFilesForm::BuildMenus() {
  using W = TListLostFilesForm;
  // Turns a member-function pointer into a slot that calls it on this window.
  const auto call = [this](void (W::*handler)()) { return [this, handler] { (this->*handler)(); }; };
  QMenuBar* bar = menuBar();
  QMenu* file = bar->addMenu("&File");
  file->setObjectName("File1");
  commands_.AddTo(file, "NewWindow1", "&New Window", QKeySequence(Qt::CTRL | Qt::Key_Return), call(&W::NewWindow1Click));
  file->addSeparator();
  commands_.AddTo(file, "Identify1", "Copy and &Identify", QKeySequence(Qt::CTRL | Qt::Key_I), call(&W::Identify1Click));
  commands_.AddTo(file, "Rename1", "&Rename", QKeySequence(Qt::CTRL | Qt::Key_R), call(&W::Rename1Click));
  commands_.AddTo(file, "NewExtension1", "New E&xtension", QKeySequence(Qt::CTRL | Qt::Key_X),
                  call(&W::NewExtension1Click));
  file->addSeparator();
  commands_.AddTo(file, "SendTo1", "Send &To", QKeySequence(Qt::CTRL | Qt::Key_S), call(&W::SendTo1Click));
  commands_.AddTo(file, "Rescue1", "R&escue", QKeySequence(Qt::Key_F9), call(&W::Rescue1Click));
  file->addSeparator();
  commands_.AddTo(file, "SaveListToFile1", "&Save Table Of Contents ", QKeySequence(Qt::CTRL | Qt::Key_F),
                  call(&W::SaveListToFile1Click));
  file->addSeparator();
  commands_.AddTo(file, "Exit1", "&Close Window", QKeySequence(Qt::CTRL | Qt::Key_F4), call(&W::Exit1Click));
  // File1Click runs each time the File menu is about to open.
  connect(file, &QMenu::aboutToShow, this, &TListLostFilesForm::File1Click);

  QMenu* edit = bar->addMenu("&Edit");
  edit->setObjectName("Edit1");
  commands_.AddTo(edit, "SelectAll1", "Select &All", QKeySequence(Qt::CTRL | Qt::Key_A),
                  [this] { ChangeSelection(&TViewer::SelectAll); });
  commands_.AddTo(edit, "DeselectAll1", "&Deselect All", QKeySequence(Qt::CTRL | Qt::Key_D),
                  [this] { ChangeSelection(&TViewer::DeselectAll); });
  commands_.AddTo(edit, "InvertSelection1", "&Invert Selection", QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_I),
                  [this] { ChangeSelection(&TViewer::InvertSelection); });

  QMenu* view = bar->addMenu("&View");
  view->setObjectName("View1");
  QMenu* sortBy = view->addMenu("S&ort By");
  sortBy->setObjectName("SortBy1");
  auto* group = new QActionGroup(this);
  // Each action's position is its sort mode, 0 to 3, matching kNames in SetSortMode.
  const char* names[4] = {"SBName", "SBSize", "SBFileEntry", "SBDate"};
  const char* captions[4] = {"&Name", "&Size", "File &Entry", "&Date"};
  for (int tag = 0; tag < 4; ++tag) {
    QAction* a = commands_.AddTo(sortBy, names[tag], captions[tag], {}, [this, tag] { SetSortMode(tag); });
    a->setCheckable(true);
    group->addAction(a);
  }
  sortBy->addSeparator();
  QAction* reverse = commands_.AddTo(sortBy, "SBReverse", "&Reverse Order");
  reverse->setCheckable(true);
  // triggered passes the new checked state, which becomes the sort direction.
  connect(reverse, &QAction::triggered, this, [this](bool on) { SetSortReverse(on); });
  view->addSeparator();
  commands_.AddTo(view, "Refresh1", "&Refresh", QKeySequence(Qt::Key_F5), call(&W::Refresh1Click));

  QMenu* help = bar->addMenu("&Help");
  help->setObjectName("Help1");
  commands_.AddTo(help, "Contents1", "&Contents", QKeySequence(Qt::Key_F1), call(&W::Contents1Click), kHelpContext);
}

void TListLostFilesForm::SetSortMode(int32_t mode) {
  // Any mode wraps into 0 to 3: -1 gives 3, and 5 gives 1.
  sortMode_ = ((mode % 4) + 4) % 4;
  static const char* kNames[4] = {"SBName", "SBSize", "SBFileEntry", "SBDate"};
  // Checking one action of the exclusive group unchecks the others.
  Action(kNames[sortMode_])->setChecked(true);
  viewer_->Sort();
}

void TListLostFilesForm::SetSortReverse(bool reverse) {
  sortReverse_ = reverse;
  Action("SBReverse")->setChecked(reverse);
  // Re-sorts the list in the kept mode with the new direction.
  SetSortMode(sortMode_);
}

void TListLostFilesForm::ChangeSelection(void (TViewer::*change)()) {
  (viewer_->*change)();
  viewer_->UpdateStatus();
}

void TListLostFilesForm::UpdateCommands() {
  // Returns while the menus do not exist yet.
  if (!Action("SaveListToFile1")) return;  // the viewer reports before the menus exist
  const TViewerSelection s = viewer_->GetSelection();
  // Saving needs only a non-empty list; without a selection, ObjectsToSave takes every object.
  Action("SaveListToFile1")->setEnabled(viewer_->Model()->rowCount() > 0);
  Action("Rename1")->setEnabled(s.FileCount() + s.FolderCount() > 0);
  Action("NewWindow1")->setEnabled(s.FolderCount() > 0);
  for (const char* name : {"NewExtension1", "Identify1", "SendTo1", "Rescue1"})
    Action(name)->setEnabled(s.FileCount() > 0);
}

void TListLostFilesForm::NewWindow1Click() {
  const TViewerSelection s = viewer_->GetSelection();
  // The selected folders open through the coordinator, which receives this viewer's collection.
  if (s.FolderCount() == 0 || !track_ || !viewer_->Collection()) return;
  track_->OpenLostFolders(this, s.folderIndices, viewer_->Collection());
}

void TListLostFilesForm::Rename1Click() {
  QTreeView* list = viewer_->DetailsView();
  const QModelIndex current = list->currentIndex();
  // Editing starts only when the current row is also selected.
  if (current.isValid() && list->selectionModel()->isRowSelected(current.row(), {}))
    viewer_->EditRow(current.row());
}

void TListLostFilesForm::NewExtension1Click() {
  TFileCollection* c = viewer_->Collection();
  const TViewerSelection s = viewer_->GetSelection();
  // Folders count toward going on, but only file records get the new extension below.
  if (!c || s.FileCount() + s.FolderCount() == 0) return;
  const std::string extension = AskNewExtension();
  // An empty answer means the dialog was cancelled or gave no usable text.
  if (extension.empty()) return;
  // Only the records change; nothing on a disc or in a folder is renamed.
  for (int32_t file : s.fileIndices)
    c->GetItem(file)->Name.Assign(ReplaceExtension(c->GetName(file), extension));
  viewer_->Refill();
}

std::string TListLostFilesForm::AskNewExtension() {
  // A filled hook answers in place of the dialog.
  if (auto& dialog = NewExtensionDialog()) return dialog(this);
  TNewExtension form(this);
  ShowModalCentered(this, &form, false);
  // Empty unless OK was pressed with a usable text.
  return form.Extension;
}

void TListLostFilesForm::SendTo1Click() {
  if (track_) track_->SendViewerTo(this, viewer_, 0);
}

void TListLostFilesForm::Rescue1Click() {
  if (track_) track_->RescueViewer(this, viewer_);
}

void TListLostFilesForm::SaveListToFile1Click() {
  TFileCollection* c = viewer_->Collection();
  if (!c) return;
  const std::vector<int32_t> objects = ObjectsToSave();
  std::vector<std::string> lines;
  for (int32_t index : objects) WriteLostObjectRecord(lines, index, *c);
  // Nothing to write means no chooser is shown.
  if (lines.empty()) return;
  // The first object's parent names the disc entry, which gives the default file name.
  const TFolderId parent = c->GetParentId(objects.front());
  std::string path;
  if (!LostTableSaveChooser()(this, track_ ? track_->GetEntryName(parent) : std::string(), "LST",
                              "Save Table Of Contents of the found objects in:",
                              track_ ? track_->GetLastDestination() : std::string(), path) ||
      path.empty())
    return;
  int error = 0;
  // Written beside the target and renamed over it: a failed save leaves an
  // existing list as it was.
  if (!SaveLostObjectTable(path, lines, &error)) {
    ShowErrorBox(WindowRefOf(this), "Cannot create file \"" + path + "\". " + std::strerror(error), kLostObjectsHelp);
    return;
  }
  // The saved file's folder becomes a recent destination.
  if (track_) track_->AddDestinationMru(std::filesystem::path(path).parent_path().string() + "/");
}

std::vector<int32_t> TListLostFilesForm::ObjectsToSave() const {
  std::vector<int32_t> objects;
  TFileCollection* c = viewer_->Collection();
  if (!c) return objects;
  const QItemSelectionModel* selection = viewer_->DetailsView()->selectionModel();
  for (int row = 0; row < viewer_->Model()->rowCount(); ++row)
    if (selection->isRowSelected(row, {})) objects.push_back(viewer_->RowAt(row).index);
  if (!objects.empty()) return objects;
  // No selection: every object, the folders from -(folder count) up, then the files.
  for (int32_t i = -c->FolderCount(); i < 0; ++i) objects.push_back(i);
  for (int32_t i = 0; i < c->FileCount(); ++i) objects.push_back(i);
  return objects;
}

void TListLostFilesForm::Exit1Click() { close(); }

void TListLostFilesForm::Refresh1Click() {
  // Column widths are stored before the refill, so the refill keeps them.
  viewer_->StoreColumnWidths();
  viewer_->Refill();
}

void TListLostFilesForm::Contents1Click() { MessageService().ShowHelp(kHelpContext); }

// --- Copy and Identify -------------------------------------------------------------

void TListLostFilesForm::Identify1Click() {
  TFileCollection* c = viewer_->Collection();
  const TViewerSelection s = viewer_->GetSelection();
  if (!c || s.FileCount() + s.FolderCount() == 0 || !track_) return;
  const TIdentifierBatch batch;
  // Version 0 means the identifier library could not be loaded.
  if (GetIdentifierVersion() == 0) {
    ShowErrorBox(WindowRefOf(this), "Unable to identify the files. libident.so is not found", kIdentifyFailedHelp);
    return;
  }
  // The copy names its files as the records do (made safe for the host);
  // for equal names the first file counts.
  std::map<std::string, int32_t> indexOfName;
  // Keys are upper-case safe names; emplace keeps the first file of equal names.
  for (int32_t file : s.fileIndices)
    indexOfName.emplace(UpperCaseName(MakeSafeFileName(c->GetName(file))), file);
  // The copy itself; if it fails or is cancelled, nothing is identified.
  if (!track_->SendViewerTo(this, viewer_, 0)) return;
  // The files as the copy wrote them, in the folders it held.
  std::vector<TWrittenFile> written = viewer_->GetWrittenFiles();
  // With no written files reported, the extra list's paths are split at their last "/":
  // "/x/y/a.bin" gives folder "/x/y/" and name "a.bin".
  if (written.empty())
    for (const std::string& path : viewer_->GetExtraList()) {
      const size_t slash = path.rfind('/');
      written.emplace_back(TFolder::Open(path.substr(0, slash + 1)), path.substr(slash + 1));
    }
  for (const TWrittenFile& file : written)
    if (!IdentifyWritten(file, indexOfName, written)) break;
  viewer_->Refill();
}

bool TListLostFilesForm::IdentifyWritten(const TWrittenFile& file, const std::map<std::string, int32_t>& indexOfName,
                                         const std::vector<TWrittenFile>& written) {
  const std::string& name = file.name;
  // The folder the copy wrote into, opened again: only that very folder.
  const TFolder folder = file.OpenFolder();
  // A folder that cannot be opened again skips just this file.
  if (!folder.Valid()) return true;
  ident::TIdentifierInfo info;
  std::memset(&info, 0, sizeof info);
  // The library opens the file by its folder and name: the folder held.
  const std::string held = HeldPath(folder, name);
  // The folder text is the held path without its last "/" and name.
  ident::SetText(info.Folder, held.substr(0, held.rfind('/')));
  ident::SetText(info.FileName, name);
  const bool identified = IdentifyFile(info);
  if (!identified || info.State != 2) {
    const int answer = ShowMessageBox(WindowRefOf(this),
                                      "Unable to identify file: " + name +
                                          ". File seems to be extremely damaged,^^or file type is not currently "
                                          "supported.",
                                      mkError, mf::Ok | mf::Cancel | mf::Help, kIdentifyFailedHelp);
    // Ok goes on with the next file; only Cancel ends the loop in Identify1Click.
    return answer != mrCancel;
  }
  const std::string proposed = ident::GetText(info.ProposedName);
  // Reliabilities from 1 to 99 ask first; 0, or 100 and above, are accepted without asking.
  if (info.Reliability >= 1 && info.Reliability <= 99) {
    const int answer = ShowMessageBoxOnce(
        WindowRefOf(this),
        "Not sure the file " + name + " is identified correctly.^^File type suggested: " +
            ProposedExtension(proposed) + ", identification reliability: " + std::to_string(info.Reliability) +
            "%.^^Accept?",
        mkWarning, mf::Yes | mf::No | mf::Help, kLowReliabilityHelp, "Ask_User_About_Low_Rating");
    // Any answer but Yes leaves this file and its record as they are.
    if (answer != mrYes) return true;
  }
  const auto it = indexOfName.find(UpperCaseName(name));
  // A library that proposes no name leaves the file as it is.
  if (it == indexOfName.end() || proposed.empty()) return true;
  TFileCollection* c = viewer_->Collection();
  TDirRecordEx* record = c->GetItem(it->second);
  // The record is renamed before the file; a failed file rename below leaves the record with its
  // new name.
  record->Name.Assign(proposed);
  record->Description.Assign(ident::GetText(info.Description));
  const std::string target = MakeSafeFileName(record->Name.Str());
  // A written file that already has the target name needs no rename.
  if (target == name) return true;
  // The file takes its new name in one step, in the folder it was written
  // to. Only a file this command wrote itself may be replaced; any other
  // entry of the name keeps it.
  const auto writtenHere = [&written, &file, &target](const struct stat&) {
    // Given the entry that already has the target name, replacement is allowed only if a file this
    // command wrote has that name in the same folder.
    return std::any_of(written.begin(), written.end(), [&](const TWrittenFile& w) {
      return w.name == target && w.SameFolder(file);
    });
  };
  // A rename that does not place the file shows an error, but the next files are still identified.
  if (RenameEntry(folder, name, target, writtenHere) != TNewOutput::placed)
    ShowErrorBox(WindowRefOf(this), "Fatal error. Unable to identify the file: " + name, kIdentifyFailedHelp);
  return true;
}

}  // namespace vt
