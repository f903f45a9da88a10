/*
 * Implements the explorer window's three list viewers: the volume entries, a data folder's files
 * and folders, and an audio disc's tracks. Each viewer supplies its columns and rows and orders
 * them in CompareItems by the owner's sort mode and reverse flag. It also writes its own status
 * line. PreparePopup shows, hides or enables menu items for the current selection before the popup
 * opens. PopupItemClick and DoubleClick then turn that selection into registry queries and
 * coordinator commands aimed at the owning explorer window. Data and audio rows come from one
 * shared collection helper.
 */
#include "shell/explorer/dViewExp.h"

#include <QAction>
#include <QMenu>
#include <ctime>

#include "foundation/kHelpContexts.h"
#include "foundation/kMsgService.h"
#include "foundation/kOptions.h"
#include "foundation/kSysUtil.h"
#include "foundation/ui/kImgList.h"
#include "foundation/ui/kSysUtilUi.h"
#include "operations/dCopFil.h"
#include "shell/explorer/VolTrackApi.h"

namespace vt {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

QString TypeOf(int icon) { return Q(ShellIconsSmall().GetTypeName(icon)); }

// Clicking the column already sorted by flips the direction; another column switches the mode. A
// null owner ignores the click.
void ApplySortClick(TViewerOwner* owner, int sortColumn) {
  if (!owner) return;
  if (sortColumn == owner->GetSortMode())
    owner->SetSortReverse(!owner->GetSortReverse());
  else
    owner->SetSortMode(sortColumn);
}

// A packed date as a chronological key; a record without a date counts as now.
uint64_t DateKey(TPackedDate date, TPackedDate now) { return date ? date : now; }

// `registry`, where given, tells the files recorded in pieces that their
// records do not chain.
std::vector<TViewRow> CollectionRows(TFileCollection* c, bool folders, bool showDeleted, bool audio,
                                     const TVolumeRegistry* registry = nullptr) {
  // A null collection gives no rows.
  std::vector<TViewRow> rows;
  if (!c) return rows;
  // One "now" serves the whole fill, so every dateless record gets the same key and they sort
  // together.
  const TPackedDate now = PackedLocalNow();
  auto add = [&](int32_t item) {
    const uint32_t flags = c->GetFlags(item);
    const bool deleted = flags & efDeleted, hidden = flags & efHidden, folder = item < 0;
    if (deleted && !showDeleted) return;
    TViewRow r;
    const std::string name = c->GetName(item);
    r.index = item;
    r.folder = folder;
    r.size = c->GetSize(item);
    r.date = DateKey(c->GetItem(item)->Date, now);
    r.upperName = Q(UpperCaseName(name));
    // A deleted data record gets the invalid-file icon and the "Deleted" mark. Audio rows never
    // show either.
    r.icon = deleted && !audio ? ShellIconsSmall().GetIconIndex("?INVALIDFILE") : (folder ? SmallFolderIcon() : DiscFileIcon(name));
    QString attributes;
    if (deleted && !audio) attributes = "Deleted";
    // Marks are joined with "; ": a deleted hidden file reads "Deleted; Hidden".
    if (hidden) attributes += attributes.isEmpty() ? "Hidden" : "; Hidden";
    // Only files are checked, and only when a registry was given. The item's flags word is passed
    // as the extent word.
    if (!folder && registry && registry->IsDamagedFile(c->GetParentId(item), flags))
      attributes += attributes.isEmpty() ? "Damaged" : "; Damaged";
    // Audio play time comes from the low 32 bits of the size: 1764000 bytes shows "00:10". A
    // deleted data record leaves its date text empty.
    if (audio)
      r.texts = {Q(name), Q(c->GetSizeText(item)), TypeOf(r.icon),
                 Q(FormatPlayTime(int32_t(uint32_t(uint64_t(r.size) & 0xFFFFFFFFu)))), attributes};
    else
      r.texts = {Q(name), Q(c->GetSizeText(item)), TypeOf(r.icon),
                 deleted ? QString() : Q(c->GetDateText(item)), attributes};
    rows.push_back(std::move(r));
  };
  // Folders come first with negative indices: 2 folders and 3 files give items -2, -1, 0, 1, 2.
  if (folders)
    for (int32_t i = -c->FolderCount(); i <= -1; ++i) add(i);
  for (int32_t i = 0; i < c->FileCount(); ++i) add(i);
  return rows;
}

// Empty when there are no files; otherwise e.g. "3 files ( " + FormatSize text + " )".
std::string FilePart(int64_t files, int64_t totalSize) {
  if (files == 0) return {};
  return (files == 1 ? std::string("1 file") : std::to_string(files) + " files") + " ( " + FormatSize(totalSize) +
         " )";
}

// 0 gives "", 1 gives "1 folder", 4 gives "4 folders".
std::string FolderPart(int64_t folders) {
  if (folders == 0) return {};
  return folders == 1 ? std::string("1 folder") : std::to_string(folders) + " folders";
}

}  // namespace

// Counts the selection. With nothing selected, it counts the whole collection instead and sums
// file sizes with AddSizes. Two files and one folder, unselected, read label + "2 files ( ... )
// and 1 folder". With withFolders false, folders are never counted. Nothing at all gives label +
// none.
QString CollectionStatus(const TViewerSelection& selection, TFileCollection* collection, const std::string& label,
                         const std::string& none, bool withFolders) {
  int64_t files = selection.FileCount(), folders = withFolders ? selection.FolderCount() : 0;
  int64_t size = selection.totalSize;
  const bool selected = files + folders > 0;
  if (!selected) {
    // A null collection gives zero files, so the size loop never dereferences it.
    files = collection ? collection->FileCount() : 0;
    folders = collection && withFolders ? collection->FolderCount() : 0;
    size = 0;
    for (int32_t i = 0; i < files; ++i) size = AddSizes(size, collection->GetSize(i));
  }
  const std::string filePart = FilePart(files, size), folderPart = FolderPart(folders);
  const std::string objects = filePart + (!filePart.empty() && !folderPart.empty() ? " and " : "") + folderPart;
  return Q((selected ? std::string("Objects selected: ") : label) + (objects.empty() ? none : objects));
}

// 176400 bytes make one second of CD audio (44100 Hz, 2 channels, 2 bytes). 10584000 bytes give 60
// s, "01:00"; a negative count gives "Unknown".
std::string FormatPlayTime(int32_t bytes) {
  if (bytes < 0) return "Unknown";
  const int64_t seconds = bytes / 176400;
  return FormatTwoDigits(seconds / 60) + ":" + FormatTwoDigits(seconds % 60);
}

// --- TViewerRoot -------------------------------------------------------------------

TViewerRoot::TViewerRoot(TVTrackApi* track, QWidget* parent) : TViewer(track, 0, parent) {
  // The separators sit at positions 5, 7, 9 and 11, where PreparePopup hides tagSep5, tagSep7,
  // tagSep9 and tagSep11 with their neighbours.
  BuildMenu({"&Open", "Open as &Audio", "&New Window", "&Session", "&Find", "-", "Short CD/DVD &Image", "-",
             "&Test CD Media", "-", "E&xtract To ISO Image File", "-", "Scan &UDF Disc", "-", "P&roperties"});
  // The Session submenu starts empty and is rebuilt by every PreparePopup.
  sessionMenu_ = new QMenu(this);
  MenuItem(tagSession)->setMenu(sessionMenu_);
}

// The root viewer uses widths_ slots 0 to 3; the data viewer uses 10 to 14 and the audio viewer 20
// to 24.
std::vector<TViewColumn> TViewerRoot::BuildColumns() const {
  return {{"Name", widths_[0], false}, {"Type", widths_[1], false}, {"Disk Size", widths_[2], true},
          {"Modified", widths_[3], false, true}};
}

// A row's index is the entry index, not its id. Its icon holds the entry kind, which CompareItems
// and PreparePopup read back.
std::vector<TViewRow> TViewerRoot::FillList() {
  std::vector<TViewRow> rows;
  if (!track_) return rows;
  for (int32_t i = 0; i < track_->GetEntryCount(); ++i) {
    const TFolderId id = track_->MakeEntryId(i);
    TViewRow r;
    r.index = i;
    r.icon = track_->GetEntryKind(id);
    r.size = track_->GetEntrySize(id);
    r.date = track_->GetEntryDate(id);
    const std::string caption = track_->GetEntryCaption(id);
    r.upperName = Q(UpperCaseName(caption));
    r.texts = {Q(caption), Q(track_->GetEntryKindText(id)), Q(FormatSize(r.size)), Q(FormatFileTime(r.date))};
    rows.push_back(std::move(r));
  }
  return rows;
}

// Mode 1 sorts by size, 2 by type text, 3 by date, anything else by name. Ties fall back to name,
// then size, before any reversal.
int TViewerRoot::CompareItems(const TViewRow& a, const TViewRow& b) const {
  // Kinds keep their order in both directions; only the order within a kind turns.
  if (a.icon != b.icon) return CompareKeys(a.icon, b.icon);
  int c = 0;
  switch (owner_ ? owner_->GetSortMode() : 0) {
    case 1: c = CompareKeys(a.size, b.size); break;
    case 2: c = CmpText(a.texts[colType], b.texts[colType]); break;
    case 3: c = CompareKeys(a.date, b.date); break;
    default: break;
  }
  if (c == 0) c = CmpText(a.upperName, b.upperName);
  if (c == 0) c = CompareKeys(a.size, b.size);
  return owner_ && owner_->GetSortReverse() ? -c : c;
}

// Entry indices are carried in fileIndices. Only positive sizes add to the total.
TViewerSelection TViewerRoot::GetSelection() const {
  TViewerSelection s;
  for (int row : SelectedRows()) {
    s.fileIndices.push_back(RowAt(row).index);
    if (RowAt(row).size > 0) s.totalSize = AddSizes(s.totalSize, RowAt(row).size);
  }
  return s;
}

// Kind 0 counts the data flag, 1 the audio flag and 2 the drive flag; any other kind counts 0.
int TViewerRoot::CountByFlag(int kind, const std::vector<int32_t>& entries) const {
  static const uint32_t kFlag[] = {efEntryData, efEntryAudio, efEntryDrive};
  if (!track_ || kind < 0 || kind > 2) return 0;
  int n = 0;
  for (int32_t e : entries) n += (track_->GetEntryFlags(track_->MakeEntryId(e)) & kFlag[kind]) ? 1 : 0;
  return n;
}

int TViewerRoot::CountByKind(int kind, const std::vector<int32_t>& entries) const {
  if (!track_) return 0;
  int n = 0;
  for (int32_t e : entries) n += track_->GetEntryKind(track_->MakeEntryId(e)) == kind ? 1 : 0;
  return n;
}

// Counts rows only, without sizes.
void TViewerRoot::UpdateStatus() {
  const int selected = SelectedCount();
  SetStatus(selected ? QString("Objects selected: %1").arg(selected) : QString("Objects: %1").arg(Model()->rowCount()));
}

// An empty selection counts as all empty (0 == 0). Then every item before Properties is hidden and
// only Properties remains.
void TViewerRoot::PreparePopup(int clickedRow) {
  sessionMenu_->clear();
  const std::vector<int32_t> entries = GetSelection().fileIndices;
  const bool allEmpty = CountByKind(siNoDisc, entries) == int(entries.size());
  auto hide = [this](std::initializer_list<int> tags) {
    for (int t : tags) MenuItem(t)->setVisible(false);
  };
  if (allEmpty) {
    for (int t = 0; t < tagProperties; ++t) MenuItem(t)->setVisible(false);
    return;
  }
  const bool valid = clickedRow >= 0 && clickedRow < Model()->rowCount();
  const TFolderId clickedId = valid && track_ ? track_->MakeEntryId(RowAt(clickedRow).index) : kNoFolderId;
  const int clickedKind = valid ? RowAt(clickedRow).icon : -1;
  // Open as Audio needs a single selected entry and a clicked row that is a mixed disc.
  if (entries.size() != 1 || clickedKind != siMixedCD) hide({tagOpenAsAudio});
  // Sessions are offered only for one selected data or mixed disc with more than one session.
  const bool sessions = entries.size() == 1 && (clickedKind == siDataCD || clickedKind == siMixedCD) && track_ &&
                        track_->GetSessionCount(clickedId) > 1;
  if (sessions) {
    const int32_t current = track_->GetCurrentSession(clickedId);
    for (int32_t i = 0; i < track_->GetSessionCount(clickedId); ++i) {
      const std::string caption = track_->GetSessionCaption(clickedId, i);
      // Items read "#1" plus the caption. An empty caption shows "#2 Invalid Session", disabled
      // and with no handler.
      QAction* item = sessionMenu_->addAction(
          QString("#%1").arg(i + 1) + (caption.empty() ? QString(" Invalid Session") : Q(caption)));
      item->setObjectName(QString("Session%1").arg(i));
      item->setData(i);
      item->setCheckable(true);
      item->setChecked(i == current);
      item->setEnabled(!caption.empty());
      if (!caption.empty())
        connect(item, &QAction::triggered, this, [this, clickedId, i] {
          // The current session is re-read at click time, and choosing it again does nothing.
          if (owner_ && track_ && i != track_->GetCurrentSession(clickedId))
            track_->SelectSession(owner_->Explorer(), clickedId, i);
        });
    }
  } else {
    hide({tagSession});
  }
  // Find needs at least one selected entry with the data flag.
  if (CountByFlag(0, entries) == 0) hide({tagFind});
  const int data = CountByKind(siDataCD, entries) + CountByKind(siMixedCD, entries);
  if (data == 0) hide({tagShortImage, tagSep5, tagExtract, tagSep9});
  if (data + CountByKind(siAudioCD, entries) == 0) hide({tagTest, tagSep7});
  // Scan UDF follows the clicked row, not the whole selection. An invalid clicked row passes
  // kNoFolderId.
  if (!track_ || !track_->IsUDFSession(clickedId)) hide({tagScanUDF, tagSep11});
}

void TViewerRoot::PopupItemClick(int tag) {
  const std::vector<int32_t> entries = GetSelection().fileIndices;
  if (entries.empty() || !owner_ || !track_) return;
  TExplorerForm* w = owner_->Explorer();
  // Entries without a disc are skipped, and each opened entry takes the next window index. Open
  // starts at 0, so three discs open here, then in new windows 1 and 2. New Window starts at 1, so
  // every entry gets a new window.
  auto openEach = [&](int32_t firstIndex) {
    int32_t windowIndex = firstIndex;
    for (int32_t e : entries) {
      const TFolderId id = track_->MakeEntryId(e);
      if (track_->GetEntryKind(id) == siNoDisc) continue;
      track_->Navigate(w, track_->GetRootPrefix(id) + "\\", id, windowIndex++);
    }
  };
  switch (tag) {
    case tagOpen: openEach(0); break;
    case tagOpenAsAudio:
      // Uses the clicked row, bounds-checked, rather than the selection.
      if (ClickedRow() >= 0 && ClickedRow() < Model()->rowCount())
        track_->OpenAudioEntry(w, track_->MakeEntryId(RowAt(ClickedRow()).index));
      break;
    case tagNewWindow: openEach(1); break;
    case tagFind: owner_->RunCommand(ecFind); break;
    case tagShortImage: owner_->RunCommand(ecShortImage); break;
    case tagTest: owner_->RunCommand(ecTestMedia); break;
    case tagExtract: owner_->RunCommand(ecExtractToIso); break;
    case tagScanUDF: owner_->RunCommand(ecScanUDF); break;
    case tagProperties:
      // With any no-disc entry selected, Properties runs only when the warning is answered Yes.
      if (CountByKind(siNoDisc, entries) > 0 && ConfirmVirtualDriveWarning(this) != mrYes) break;
      track_->ShowEntryProperties(w);
      break;
    default: break;
  }
}

// Opens only the first selected entry. peWhereToOpenFolder 1 opens a new window (index 1); any
// other value uses this window.
void TViewerRoot::DoubleClick() {
  const std::vector<int32_t> entries = GetSelection().fileIndices;
  if (entries.empty() || !owner_ || !track_) return;
  const TFolderId id = track_->MakeEntryId(entries.front());
  const int32_t windowIndex = OptionValue(TOption::peWhereToOpenFolder) == 1 ? 1 : 0;
  track_->Navigate(owner_->Explorer(), track_->GetRootPrefix(id) + "\\", id, windowIndex);
}

void TViewerRoot::ColumnClick(int column) {
  // Maps Name to 0, Type to 2, Disk Size to 1 and Modified to 3, the modes CompareItems reads.
  static const int kSortOf[colCount] = {0, 2, 1, 3};
  if (column >= 0 && column < colCount) ApplySortClick(owner_, kSortOf[column]);
}

// --- TViewerData -------------------------------------------------------------------

TViewerData::TViewerData(TVTrackApi* track, QWidget* parent) : TViewer(track, 1, parent) {
  BuildMenu({"&Open", "&New Window", "&Find", "-", "Send &To", "-", "Res&cue", "-", "P&roperties"});
}

std::vector<TViewColumn> TViewerData::BuildColumns() const {
  return {{"Name", widths_[10], false}, {"Size", widths_[11], true}, {"Type", widths_[12], false},
          {"Modified", widths_[13], false, true}, {"Attributes", widths_[14], false}};
}

// Folders are included, deleted records follow the option, and the registry is passed so damaged
// files are marked.
std::vector<TViewRow> TViewerData::FillList() {
  return CollectionRows(collection_.get(), true, OptionChecked(TOption::peDisplayDeletedFilesAndFolders), false,
                        track_);
}

// Folders always come before files and sort by name ascending, whatever the mode or reverse flag.
// Only files follow the mode and reversal.
int TViewerData::CompareItems(const TViewRow& a, const TViewRow& b) const {
  if (a.folder != b.folder) return a.folder ? -1 : 1;
  if (a.folder) return CmpText(a.upperName, b.upperName);
  int c = 0;
  switch (owner_ ? owner_->GetSortMode() : 0) {
    case 1: c = CompareKeys(a.size, b.size); break;
    case 2: c = CmpText(a.texts[colType], b.texts[colType]); break;
    case 3: c = CompareKeys(a.date, b.date); break;
    default: break;
  }
  if (c == 0) c = CmpText(a.upperName, b.upperName);
  return owner_ && owner_->GetSortReverse() ? -c : c;
}

void TViewerData::UpdateStatus() { SetStatus(CollectionStatus(GetSelection(), collection_.get(), "Objects: ", "")); }

// The shown folder is read from the parent id of its first item: folder -1 when there are folders,
// else file 0. An empty folder gives kNoFolderId.
TFolderId TViewerData::GetFolderId() const {
  if (!collection_ || collection_->FileCount() + collection_->FolderCount() == 0) return kNoFolderId;
  return collection_->GetParentId(collection_->FolderCount() > 0 ? -1 : 0);
}

// Rescue shows only for data or mixed discs, and then only when files are selected or the rescue
// option is 0.
void TViewerData::PreparePopup(int) {
  const TViewerSelection s = GetSelection();
  if (s.FolderCount() == 0) {
    MenuItem(tagNewWindow)->setVisible(false);
    MenuItem(tagFind)->setVisible(false);
  }
  const TFolderId folder = GetFolderId();
  const int32_t kind = folder >= 0 && track_ ? track_->GetEntryKind(folder) : -1;
  const bool rescue = (kind == siDataCD || kind == siMixedCD) &&
                      (s.FileCount() > 0 || OptionValue(TOption::RescueObjectsCfgComboList) == 0);
  MenuItem(tagRescue)->setVisible(rescue);
  MenuItem(tagSep5)->setVisible(rescue);
}

// Appends the name to the current path: "E:\\DIR\\" and "SUB" give "E:\\DIR\\SUB\\". Callers check
// owner_, collection_ and track_ first.
void TViewerData::OpenFolder(int32_t item, int32_t windowIndex) {
  const std::string path = owner_->CurrentPath() + collection_->GetName(item) + "\\";
  track_->Navigate(owner_->Explorer(), path, collection_->GetFolderId(item), windowIndex);
}

void TViewerData::PopupItemClick(int tag) {
  const TViewerSelection s = GetSelection();
  if (s.FileCount() + s.FolderCount() == 0 || !owner_ || !collection_ || !track_) return;
  TExplorerForm* w = owner_->Explorer();
  switch (tag) {
    // Selected files are handed over with mode 2. A single folder opens here; several folders each
    // open in a new window, from index 1 upward.
    case tagOpen:
      if (s.FileCount() > 0) track_->SendTo(w, 2);
      if (s.FolderCount() == 1) {
        OpenFolder(s.folderIndices[0], 0);
      } else {
        int32_t windowIndex = 1;
        for (int32_t f : s.folderIndices) OpenFolder(f, windowIndex++);
      }
      break;
    case tagNewWindow: {
      int32_t windowIndex = 1;
      for (int32_t f : s.folderIndices) OpenFolder(f, windowIndex++);
      break;
    }
    case tagFind: owner_->RunCommand(ecFind); break;
    case tagSendTo: track_->SendTo(w, 0); break;
    case tagRescue: track_->Rescue(w); break;
    case tagProperties: track_->ShowItemProperties(w); break;
    default: break;
  }
}

// Acts on the first selected row: a folder opens as DoubleClick on the root does, and a file hands
// over SendTo mode 2.
void TViewerData::DoubleClick() {
  const std::vector<int> rows = SelectedRows();
  if (rows.empty() || !owner_ || !collection_ || !track_) return;
  const TViewRow& r = RowAt(rows.front());
  if (r.folder)
    OpenFolder(r.index, OptionValue(TOption::peWhereToOpenFolder) == 1 ? 1 : 0);
  else
    track_->SendTo(owner_->Explorer(), 2);
}

bool TViewerData::DropFiles() { return owner_ && track_ && track_->SendTo(owner_->Explorer(), ioDragDrop); }

// column % 4 maps the Attributes column (4) to mode 0, name order.
void TViewerData::ColumnClick(int column) {
  if (column >= 0) ApplySortClick(owner_, column % 4);
}

// --- TViewerAudio ------------------------------------------------------------------

TViewerAudio::TViewerAudio(TVTrackApi* track, QWidget* parent) : TViewer(track, 2, parent) {
  BuildMenu({"&Play", "-", "Send &To", "-", "P&roperties"});
}

std::vector<TViewColumn> TViewerAudio::BuildColumns() const {
  return {{"Name", widths_[20], false}, {"Size", widths_[21], true}, {"Type", widths_[22], false},
          {"Play Time", widths_[23], false}, {"Attributes", widths_[24], false}};
}

// Audio rows: no folders, deleted records kept, no damage check.
std::vector<TViewRow> TViewerAudio::FillList() { return CollectionRows(collection_.get(), false, true, true); }

// Only mode 1 (size) differs; every other mode sorts by name.
int TViewerAudio::CompareItems(const TViewRow& a, const TViewRow& b) const {
  int c = owner_ && owner_->GetSortMode() == 1 ? CompareKeys(a.size, b.size) : 0;
  if (c == 0) c = CmpText(a.upperName, b.upperName);
  return owner_ && owner_->GetSortReverse() ? -c : c;
}

void TViewerAudio::UpdateStatus() {
  SetStatus(CollectionStatus(GetSelection(), collection_.get(), "Objects: ", "", false));
}

bool TViewerAudio::DropFiles() { return owner_ && track_ && track_->SendAudioTo(owner_->Explorer(), ioDragDrop); }

// Each track name is the temp storage folder plus the file-safe track name, passed through
// AudioTrackFileName.
std::vector<std::string> TViewerAudio::DragFileNames(const TViewerSelection& selection) const {
  std::vector<std::string> names;
  if (!collection_ || !track_) return names;
  const std::string folder = AddTrailingSlash(track_->GetTempStorageFolder());
  for (int32_t f : selection.fileIndices)
    names.push_back(AudioTrackFileName(folder + MakeSafeFileName(collection_->GetName(f))));
  return names;
}

// Out-of-range rows and a missing collection or coordinator count as not mixed.
bool TViewerAudio::IsOnMixedDisc(int row) const {
  if (!collection_ || !track_ || row < 0 || row >= Model()->rowCount()) return false;
  return track_->GetEntryKind(collection_->GetParentId(RowAt(row).index)) == siMixedCD;
}

// Play is disabled, not hidden, on a mixed disc; DoubleClick shows an error box there instead.
void TViewerAudio::PreparePopup(int clickedRow) {
  MenuItem(tagPlay)->setEnabled(!IsOnMixedDisc(clickedRow));
}

void TViewerAudio::PopupItemClick(int tag) {
  const TViewerSelection s = GetSelection();
  if (s.FileCount() == 0 || !owner_ || !collection_ || !track_) return;
  if (tag == tagPlay) track_->SendAudioTo(owner_->Explorer(), 2);
  if (tag == tagSendTo) track_->SendAudioTo(owner_->Explorer(), 0);
  if (tag == tagProperties) track_->ShowItemProperties(owner_->Explorer());
}

void TViewerAudio::DoubleClick() {
  const std::vector<int> rows = SelectedRows();
  if (rows.empty() || !owner_ || !collection_ || !track_) return;
  if (IsOnMixedDisc(rows.front()))
    ShowErrorBox(WindowRefOf(this), "Unable to play audio track on mixed CD", kOpenPlayHelp);
  else
    track_->SendAudioTo(owner_->Explorer(), 2);
}

// Play Time derives from the size, so that column sorts in size mode (1); other columns use column
// % 4.
void TViewerAudio::ColumnClick(int column) {
  if (column < 0) return;
  ApplySortClick(owner_, column == colPlayTime ? 1 : column % 4);
}

}  // namespace vt
