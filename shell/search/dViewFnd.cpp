/*
 * Shows the entries of a file collection as rows: negative indices are folders and non-negative
 * ones are files. FillList builds rows for every entry not flagged deleted and marks them all
 * shown, while AppendNewResults adds only indices past the foldersShown_ and filesShown_ counts
 * and then sorts. Sorting, the status line and the popup commands read the owner given to
 * SetFindOwner, so without it they do nothing or return early. Commands go to track_ with the
 * owner's window as the parent.
 */
#include "shell/search/dViewFnd.h"

#include <QAction>
#include <QApplication>
#include <ctime>

#include "foundation/kCfgFile.h"
#include "foundation/kSysUtil.h"
#include "foundation/ui/kImgList.h"
#include "shell/explorer/dViewExp.h"

namespace vt {

namespace {

const char kFindKey[] = "ViewerFind";

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

std::string SearchProgressText(const TSearchProgress& p) {
  // From a total of 100 on, the divisor is total / 100. For example, 120 of 250 gives 120 / 2 =
  // 60. But 150 of 199 gives a divisor of 1 and so 150, which is why the result is capped at 100.
  int64_t percent = 0;
  if (p.totalFolders > 99)
    percent = p.folderCounter / (p.totalFolders / 100);
  else if (p.totalFolders > 0)
    percent = int64_t(p.folderCounter) * 100 / p.totalFolders;
  if (percent > 100) percent = 100;
  return std::string(p.listing ? "Search in: " : "Reading: ") + p.currentPath + "  Folders processed: " +
         std::to_string(p.folderCounter) + " of " + std::to_string(p.totalFolders) + " (" +
         std::to_string(percent) + "%)";
}

TViewerFind::TViewerFind(TVTrackApi* track, QWidget* parent) : TViewer(track, kWidthRow, parent) {
  BuildMenu({"Open", "-", "Send To", "-", "Properties"});
  show();
}

void TViewerFind::SetFindOwner(TFindOwner* owner) {
  findOwner_ = owner;
  SetOwnerForm(owner);
}

QWidget* TViewerFind::CommandWindow() const { return findOwner_ ? findOwner_->Window() : nullptr; }

std::vector<TViewColumn> TViewerFind::BuildColumns() const {
  // Each viewer owns a row of ten widths, and this one uses row kWidthRow = 4. Its six columns
  // therefore read widths_[40] to widths_[45].
  const size_t b = size_t(kWidthRow) * 10;
  return {{"Name", widths_[b], false},        {"Size", widths_[b + 1], true},
          {"Type", widths_[b + 2], false},    {"Modified", widths_[b + 3], false, true},
          {"Volume", widths_[b + 4], false},  {"Path", widths_[b + 5], false}};
}

TViewRow TViewerFind::MakeRow(int32_t item, TPackedDate now) const {
  TFileCollection& c = *collection_;
  const TDirRecordEx& record = *c.GetItem(item);
  const std::string name = record.Name.Str();
  TViewRow r;
  r.index = item;
  r.folder = item < 0;
  r.size = record.Size;
  // An entry with no date takes the time of the listing, so it gets a date that can be sorted and
  // shown.
  r.date = record.Date ? record.Date : now;
  r.upperName = Q(UpperCaseName(name));
  if (record.Flags & efDeleted)
    r.icon = ShellIconsSmall().GetIconIndex("?INVALIDFILE");
  else
    r.icon = r.folder ? ShellIconsSmall().GetIconIndex("folder/") : DiscFileIcon(name);
  const TFolderId parent = record.ParentId;
  // Volume and Path come from the entry's parent folder id through track_. Without track_ they
  // stay empty.
  r.texts = {Q(name),
             Q(c.GetSizeText(item)),
             Q(ShellIconsSmall().GetTypeName(r.icon)),
             Q(c.GetDateText(item)),
             track_ ? Q(track_->GetEntryCaption(parent)) : QString(),
             track_ ? Q(track_->GetFolderPath(parent)) : QString()};
  return r;
}

std::vector<TViewRow> TViewerFind::FillList() {
  std::vector<TViewRow> rows;
  // The counts are reset before the early return, so a missing collection leaves nothing counted
  // as shown.
  foldersShown_ = filesShown_ = 0;
  if (!collection_) return rows;
  const TPackedDate now = PackedLocalNow();
  // With 3 folders and 5 files, the loop runs from -3 to 4, so folders come before files.
  for (int32_t i = -collection_->FolderCount(); i < collection_->FileCount(); ++i)
    if (!(collection_->GetFlags(i) & efDeleted)) rows.push_back(MakeRow(i, now));
  // Every entry has had its turn: a later append adds only what is found after.
  foldersShown_ = collection_->FolderCount();
  filesShown_ = collection_->FileCount();
  return rows;
}

void TViewerFind::Clear() {
  Model()->SetRows({});
  // The columns are rebuilt only when the model lacks the six this viewer defines.
  if (Model()->columnCount() != colCount) ApplyColumns();
  foldersShown_ = filesShown_ = 0;
}

void TViewerFind::AppendNewResults() {
  // Rows are added only when the collection holds more entries than have been shown. The sum is
  // taken in 64 bits.
  if (collection_ &&
      int64_t(foldersShown_) + filesShown_ < int64_t(collection_->FolderCount()) + collection_->FileCount()) {
    if (Model()->columnCount() != colCount) ApplyColumns();
    const TPackedDate now = PackedLocalNow();
    std::vector<TViewRow> rows;
    const int32_t folders = collection_->FolderCount(), files = collection_->FileCount();
    // Folders grow towards lower indices. With 2 shown and 5 now, the new ones are -5, -4 and -3.
    // Unlike FillList, neither loop skips deleted entries.
    for (int32_t i = -folders; i <= -foldersShown_ - 1; ++i) rows.push_back(MakeRow(i, now));
    for (int32_t i = filesShown_; i < files; ++i) rows.push_back(MakeRow(i, now));
    foldersShown_ = folders;
    filesShown_ = files;
    Model()->AppendRows(std::move(rows));
    Sort();
  }
  // Runs on every call, even when nothing was added, so the window repaints and takes input
  // between steps of a search.
  QApplication::processEvents();
}

int TViewerFind::CountByFlag(int kind, const std::vector<int32_t>& items) const {
  // The kind picks the flag. Any kind outside 0..2, or a missing track_ or collection, counts 0.
  static const uint32_t kFlag[] = {efEntryData, efEntryAudio, efEntryDrive};
  if (!track_ || !collection_ || kind < 0 || kind > 2) return 0;
  int n = 0;
  for (int32_t item : items) n += (track_->GetEntryFlags(collection_->GetParentId(item)) & kFlag[kind]) ? 1 : 0;
  return n;
}

int TViewerFind::CountByKind(int kind, const std::vector<int32_t>& items) const {
  if (!track_ || !collection_) return 0;
  int n = 0;
  for (int32_t item : items) n += track_->GetEntryKind(collection_->GetParentId(item)) == kind ? 1 : 0;
  return n;
}

int TViewerFind::CompareItems(const TViewRow& a, const TViewRow& b) const {
  // Without an owner or a collection, all rows compare equal.
  if (!findOwner_ || !collection_) return 0;
  // Folders stay on top in name order whichever way the files are sorted.
  if (a.folder != b.folder) return a.folder ? -1 : 1;
  if (a.folder) {
    const int c = CmpText(a.upperName, b.upperName);
    // Folders with the same name are ordered by path.
    return c != 0 ? c : CmpText(a.texts[colPath], b.texts[colPath]);
  }
  int c = 0;
  // Mode 0 (Name) falls to the default, so name and then path decide.
  switch (findOwner_->GetSortMode()) {
    case 1: c = CompareKeys(a.size, b.size); break;
    case 2: c = CmpText(a.texts[colType], b.texts[colType]); break;
    case 3: c = CompareKeys(a.date, b.date); break;
    case 4: c = CmpText(a.texts[colVolume], b.texts[colVolume]); break;
    case 5: c = CmpText(a.texts[colPath], b.texts[colPath]); break;
    default: break;
  }
  if (c == 0) c = CmpText(a.upperName, b.upperName);
  if (c == 0) c = CmpText(a.texts[colPath], b.texts[colPath]);
  // The reverse flag negates the tie-breaks as well. Folders keep their place on top because they
  // return before this line.
  return findOwner_->GetSortReverse() ? -c : c;
}

void TViewerFind::ColumnClick(int column) {
  if (!findOwner_ || column < 0) return;
  const int sort = column % 6;
  // Clicking the active sort column flips the direction. Any other column sets its mode and keeps
  // the current direction.
  if (sort == findOwner_->GetSortMode())
    findOwner_->SetSortReverse(!findOwner_->GetSortReverse());
  else
    findOwner_->SetSortMode(sort);
}

void TViewerFind::UpdateStatus() {
  if (!findOwner_) return;
  // While a search runs, the progress text replaces the count of objects found.
  if (findOwner_->Progress().running) {
    SetStatus(Q(SearchProgressText(findOwner_->Progress())));
    return;
  }
  SetStatus(CollectionStatus(GetSelection(), collection_.get(), "Objects found: ", "0"));
}

void TViewerFind::PreparePopup(int) {
  const TViewerSelection s = GetSelection();
  // Results of a volume whose disc has gone offer nothing.
  if (CountByFlag(0, s.folderIndices) == 0 && CountByFlag(0, s.fileIndices) == 0) {
    // Kind 0 counts entries whose volume has the data flag. When none of the selection has it, all
    // five items are hidden.
    for (int tag : {tagOpen, tagSep1, tagSendTo, tagSep3, tagProperties}) MenuItem(tag)->setVisible(false);
    return;
  }
}

void TViewerFind::PopupItemClick(int tag) {
  const TViewerSelection s = GetSelection();
  // Nothing happens unless something is selected and the collection, owner and track_ are all
  // present.
  if (s.FileCount() + s.FolderCount() == 0 || !collection_ || !findOwner_ || !track_) return;
  QWidget* window = CommandWindow();
  switch (tag) {
    case tagOpen:
      // A mixed selection does both: it opens the folders and sends the files.
      if (s.FolderCount() > 0) track_->OpenFoundFolders(window, s.folderIndices, collection_.get());
      if (s.FileCount() > 0) track_->SendViewerTo(window, this, ioOpenFiles);
      break;
    case tagSendTo: track_->SendViewerTo(window, this, ioSendTo); break;
    case tagProperties: track_->ShowViewerProperties(window, this); break;
    default: break;
  }
}

void TViewerFind::DoubleClick() {
  const std::vector<int> rows = SelectedRows();
  if (rows.empty() || !collection_ || !findOwner_ || !track_) return;
  // Only the first selected row decides between opening a folder and opening files.
  const TViewRow& r = RowAt(rows.front());
  if (r.folder)
    track_->OpenFoundFolders(CommandWindow(), {r.index}, collection_.get());
  else
    track_->SendViewerTo(CommandWindow(), this, ioOpenFiles);
}

bool TViewerFind::DropFiles() {
  return findOwner_ && track_ && track_->SendViewerTo(CommandWindow(), this, ioDragDrop);
}

void TViewerFind::SaveConfig() {
  // The current column widths are stored first, so the written record matches what is on screen.
  StoreColumnWidths();
  if (ConfigFile) ConfigFile->WriteIntegers(kFindKey, widths_.data(), int32_t(widths_.size()));
}

void TViewerFind::LoadConfig() {
  TColumnWidths w{};
  // A read that returns fewer integers than the record holds is not used. The defaults take its
  // place.
  if (ConfigFile && ConfigFile->ReadIntegers(kFindKey, w.data(), int32_t(w.size())) == int32_t(w.size()))
    widths_ = w;
  else
    widths_ = DefaultColumnWidths();
  ApplyColumns();
}

}  // namespace vt
