/*
 * Implements the lost-object viewer on top of TViewer. FillList turns the collection into rows,
 * folders first under negative indices and then files; CompareItems sorts them using the sort mode
 * and direction the owner keeps. FilterCopyList cuts a copy selection down to files that have
 * data. RenameEdited checks an in-place edit and then writes the new name into the collection's
 * record. The item menu forwards its commands to the window set by SetLostWindow, so it does
 * nothing until that call is made; the five column widths are kept in the configuration file.
 */
#include "shell/lost/dViewLst.h"

#include <QAction>
#include <QTreeView>
#include <ctime>

#include "foundation/kCfgFile.h"
#include "foundation/kHelpContexts.h"
#include "foundation/kMsgService.h"
#include "foundation/kSysUtil.h"
#include "foundation/ui/kImgList.h"
#include "foundation/ui/kSysUtilUi.h"
#include "shell/explorer/VolTrackApi.h"
#include "shell/explorer/dViewExp.h"

namespace vt {

namespace {

// These defaults are used when no full set of widths is stored, and they replace any zero width at
// save time.
constexpr TLostColumnWidths kDefaultLostWidths = {150, 80, 80, 100, 230};
const char kLostWidthsKey[] = "KeyLostFilesViewer";
const char kInvalidNameCharacters[] = "\\:/*?\"><|";

QString Q(const std::string& s) { return QString::fromStdString(s); }

// A remembered warning of the copy-list filter: read before, written back after.
void WarnOnce(QWidget* owner, const std::string& msg, const char* key) {
  int32_t remembered = 0;
  // If the read fails, the remembered answer falls back to 0; with no configuration file it also
  // stays 0.
  if (ConfigFile && !ConfigFile->ReadInteger(key, remembered)) remembered = 0;
  int answer = remembered;
  // answer carries the remembered state into the box, and whatever the box leaves in it is written
  // back under the same key.
  ShowMessageBoxOnce(WindowRefOf(owner), msg, mkWarning, mf::Ok | mf::Help, kLostObjectsHelp, answer);
  if (ConfigFile) ConfigFile->WriteInteger(key, answer);
}

}  // namespace

const TLostColumnWidths& DefaultLostColumnWidths() { return kDefaultLostWidths; }

bool NameHasExtension(const std::string& name) {
  const size_t dot = name.rfind('.');
  // "a.txt" gives dot 1 and 2 < 5, so true; "a." gives 2 < 2, so false; ".x" is true; a name with
  // no dot is false.
  return dot != std::string::npos && dot + 1 < name.size();
}

TViewerLost::TViewerLost(TVTrackApi* track, QWidget* window)
    : TViewer(track, 3, window), window_(window), lostWidths_(kDefaultLostWidths) {
  // Editing starts from the edit key or from a click on a row that is already selected.
  DetailsView()->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
  // The handler's result decides whether the edited caption is kept.
  Model()->SetRenameHandler([this](int row, const QString& caption) { return RenameEdited(row, caption); });
  BuildMenu({"&New Window", "-", "Copy and &Identify", "-", "Send &To", "R&escue", "-", "Re&name"});
}

std::vector<TViewColumn> TViewerLost::BuildColumns() const {
  return {{"Name", lostWidths_[0], false}, {"Size", lostWidths_[1], true}, {"File Entry", lostWidths_[2], false},
          {"Modified", lostWidths_[3], false, true}, {"Comments", lostWidths_[4], false}};
}

std::vector<TViewRow> TViewerLost::FillList() {
  // The flag is cleared before each fill so it describes only the current collection; it stays
  // false when there is no collection.
  hasExtensions_ = false;
  std::vector<TViewRow> rows;
  TFileCollection* c = collection_.get();
  if (!c) return rows;
  // The time is read once, so every undated item in one fill gets the same date.
  const TPackedDate now = PackedLocalNow();
  auto add = [&](int32_t item) {
    TViewRow r;
    const std::string name = c->GetName(item);
    r.index = item;
    r.folder = item < 0;
    r.size = c->GetSize(item);
    const TPackedDate date = c->GetItem(item)->Date;
    r.date = date ? date : now;
    r.upperName = Q(UpperCaseName(name));
    r.icon = r.folder ? SmallFolderIcon() : DiscFileIcon(name);
    r.texts = {Q(name), Q(c->GetSizeText(item)), QString::number(ExtentSector(c->GetFlags(item))),
               Q(c->GetDateText(item)), Q(c->GetDescription(item))};
    if (!r.folder && NameHasExtension(name)) hasExtensions_ = true;
    rows.push_back(std::move(r));
  };
  // With 2 folders and 3 files, the indices are -2, -1, 0, 1, 2.
  for (int32_t i = -c->FolderCount(); i <= -1; ++i) add(i);
  for (int32_t i = 0; i < c->FileCount(); ++i) add(i);
  return rows;
}

int TViewerLost::CompareItems(const TViewRow& a, const TViewRow& b) const {
  if (!owner_ || !collection_) return 0;
  // Folders always come before files and sort by name ascending, because they return before the
  // reverse step is applied.
  if (a.folder != b.folder) return a.folder ? -1 : 1;
  if (a.folder) return CmpText(a.upperName, b.upperName);
  int c = 0;
  switch (owner_->GetSortMode()) {
    // Mode 1 sorts by size, 2 by the sector of the file entry, 3 by date; mode 0 or any other
    // value leaves c at 0, so the name decides.
    case 1: c = CompareKeys(a.size, b.size); break;
    case 2:
      c = CompareKeys(ExtentSector(collection_->GetFlags(a.index)), ExtentSector(collection_->GetFlags(b.index)));
      break;
    case 3: c = CompareKeys(a.date, b.date); break;
    default: break;
  }
  if (c == 0) c = CmpText(a.upperName, b.upperName);
  // Reverse flips the whole file order, the name tie-break included.
  return owner_->GetSortReverse() ? -c : c;
}

void TViewerLost::UpdateStatus() {
  SetStatus(CollectionStatus(GetSelection(), collection_.get(), "Objects found: ", "0"));
}

TFolderId TViewerLost::GetFolderId() const {
  // The parent is that of the first folder (-1) when there is one, else that of the first file
  // (0).
  if (!collection_ || collection_->FileCount() + collection_->FolderCount() == 0) return kNoFolderId;
  return collection_->GetParentId(collection_->FolderCount() > 0 ? -1 : 0);
}

void TViewerLost::FilterCopyList(TViewerSelection& selection, bool showMessages, QWidget* owner) const {
  if (!collection_) return;
  if (showMessages)
    for (int32_t folder : selection.folderIndices)
      WarnOnce(owner,
               "Folder " + collection_->GetName(folder) +
                   " will be removed out of the copying list.^^Copy operations in this window are available for "
                   "files only. ^^Please try to open the found folders. This may give you a chance^^to detect and "
                   "recover the files with original names shortly.",
               "CopyFolder_Disable_FromLostWindow");
  // Every folder is removed, whether or not the warnings are shown.
  selection.folderIndices.clear();
  std::vector<int32_t> kept;
  for (int32_t file : selection.fileIndices) {
    // Only zero-size files are dropped; each one gets its own warning.
    if (collection_->GetSize(file) != 0) {
      kept.push_back(file);
      continue;
    }
    if (showMessages)
      WarnOnce(owner,
               "File " + collection_->GetName(file) +
                   "^^seems to be inaccessible and will be removed out of the copying list.",
               "CopyZeroSize_Disable_FromLostWindow");
  }
  selection.fileIndices = std::move(kept);
  // The total is summed again over the files that remain.
  selection.totalSize = 0;
  for (int32_t file : selection.fileIndices)
    selection.totalSize = AddSizes(selection.totalSize, collection_->GetSize(file));
}

void TViewerLost::PreparePopup(int) {
  const TViewerSelection s = GetSelection();
  // With no files selected, the file commands and their separators are hidden; Rename always stays
  // visible.
  if (s.FileCount() == 0)
    for (int tag : {tagIdentify, tagSendTo, tagRescue, tagSep3, tagSep6}) MenuItem(tag)->setVisible(false);
  if (s.FolderCount() == 0)
    for (int tag : {tagNewWindow, tagSep1}) MenuItem(tag)->setVisible(false);
}

void TViewerLost::PopupItemClick(int tag) {
  // Nothing runs without a selection, without the window's commands or without a collection.
  if (SelectedCount() == 0 || !commands_ || !collection_) return;
  switch (tag) {
    case tagNewWindow: commands_->NewWindow1Click(); break;
    case tagIdentify: commands_->Identify1Click(); break;
    case tagSendTo: commands_->SendTo1Click(); break;
    case tagRescue: commands_->Rescue1Click(); break;
    case tagRename: EditRow(ClickedRow()); break;
    default: break;
  }
}

void TViewerLost::EditRow(int row) {
  // Rows outside the model are ignored.
  if (row < 0 || row >= Model()->rowCount()) return;
  const QModelIndex index = Model()->index(row, colName);
  DetailsView()->setCurrentIndex(index);
  DetailsView()->edit(index);
}

void TViewerLost::DoubleClick() {
  const std::vector<int> rows = SelectedRows();
  // Only the first selected row decides: a folder opens in another window, while a file sends the
  // viewer's selection to be opened.
  if (rows.empty() || !collection_ || !track_ || !window_) return;
  const TViewRow& r = RowAt(rows.front());
  if (r.folder)
    track_->OpenLostFolders(window_, {r.index}, collection_.get());
  else
    track_->SendViewerTo(window_, this, ioOpenFiles);
}

bool TViewerLost::DropFiles() { return window_ && track_ && track_->SendViewerTo(window_, this, ioDragDrop); }

void TViewerLost::ColumnClick(int column) {
  if (!owner_ || column < 0) return;
  // Columns 0–3 map to modes 0–3, and column 4 (Comments) maps to mode 0. Clicking the current
  // mode again toggles the direction; choosing a new mode leaves the direction as it is.
  const int mode = column % 4;  // Comments sorts by name
  if (mode == owner_->GetSortMode())
    owner_->SetSortReverse(!owner_->GetSortReverse());
  else
    owner_->SetSortMode(mode);
}

bool TViewerLost::RenameEdited(int row, const QString& caption) {
  if (caption.isEmpty() || !collection_ || row < 0 || row >= Model()->rowCount()) return false;
  const std::string text = caption.toStdString();
  // Any one of these characters refuses the whole name.
  if (text.find_first_of(kInvalidNameCharacters) != std::string::npos) {
    ShowErrorBox(WindowRefOf(this),
                 "You can not use these characters in files names: \\ : / * ? \" > < |", kLostObjectsHelp);
    return false;
  }
  // Every entry counts, the renamed one included: a change of letter case alone is refused.
  const std::string upper = UpperCaseName(text);
  for (int32_t item = -collection_->FolderCount(); item < collection_->FileCount(); ++item) {
    if (UpperCaseName(collection_->GetName(item)) != upper) continue;
    ShowErrorBox(WindowRefOf(this),
                 "Unable to rename " + text + (item < 0 ? ". Folder already exists." : ". File already exists."),
                 kLostObjectsHelp);
    return false;
  }
  TViewRow& r = Model()->MutableRows()[size_t(row)];
  TDirRecordEx* record = collection_->GetItem(r.index);
  // The row's index must still fall inside the collection's folder or file range.
  if (!record || (r.index < 0 ? -r.index > collection_->FolderCount() : r.index >= collection_->FileCount()))
    return false;
  record->Name.Assign(text);
  // The renamed record loses its efDeleted bit.
  record->Flags &= ~uint32_t(efDeleted);
  // The row's sort key and icon are rebuilt from the new name.
  r.upperName = Q(UpperCaseName(record->Name.Str()));
  r.icon = r.folder ? SmallFolderIcon() : DiscFileIcon(record->Name.Str());
  return true;
}

void TViewerLost::StoreColumnWidths() {
  // The widths are taken only while the model shows all five columns; otherwise the old ones stay.
  if (Model()->columnCount() != colCount) return;
  for (int c = 0; c < colCount; ++c) lostWidths_[size_t(c)] = DetailsView()->columnWidth(c);
}

void TViewerLost::SaveConfig() {
  StoreColumnWidths();
  TLostColumnWidths widths = lostWidths_;
  // A zero width is written as its default.
  for (size_t c = 0; c < widths.size(); ++c)
    if (widths[c] == 0) widths[c] = kDefaultLostWidths[c];
  if (ConfigFile) ConfigFile->WriteIntegers(kLostWidthsKey, widths.data(), int32_t(widths.size()));
}

void TViewerLost::LoadConfig() {
  // The defaults stay unless all five stored integers are read; a partial read changes nothing.
  lostWidths_ = kDefaultLostWidths;
  TLostColumnWidths stored{};
  if (ConfigFile && ConfigFile->ReadIntegers(kLostWidthsKey, stored.data(), int32_t(stored.size())) ==
                        int32_t(stored.size()))
    lostWidths_ = stored;
}

}  // namespace vt
