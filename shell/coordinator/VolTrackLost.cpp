// The coordinator's side of the lost-object windows: opening a window for a
// list of lost objects, opening lost folders in further windows, and the
// Send To and Rescue commands of their viewers.
#include <QPoint>
#include <algorithm>

#include "disc/model/kCdRead.h"
#include "foundation/kHelpContexts.h"
#include "foundation/kMsgService.h"
#include "foundation/kOptions.h"
#include "foundation/ui/kSysUtilUi.h"
#include "shell/coordinator/VolTrack.h"
#include "shell/lost/dListLst.h"

namespace vt {

namespace {

// A lost directory is read from a damaged disc: its listing is bounded.
constexpr int32_t kMaxLostFolderEntries = 1 << 20;

// Reads the directory of a lost folder into a new collection; null when the
// directory cannot be opened.
std::unique_ptr<TFileCollection> ReadLostFolder(TCDReader& reader, TDirRecordEx& folder, TFolderId parent) {
  if (reader.OpenDirectory(folder.Flags) != 0) return nullptr;
  auto listing = std::make_unique<TFileCollection>();
  TDirRecord entry;
  ClearRecord(entry);
  for (int32_t n = 0; n < kMaxLostFolderEntries && reader.NextEntry(entry); ++n) {
    TDirRecordEx* r =
        (entry.Attributes & daFolder) ? listing->Folders().AppendRecord() : listing->Files().AppendRecord();
    ClearRecord(*r);
    r->Flags = entry.Extent | ((entry.Attributes & daHidden) ? uint32_t(efHidden) : 0u);
    r->Size = entry.Size;
    r->Date = DirRecordDateToPacked(entry.Date);
    r->Name.Assign(entry.Name.View());
    r->ParentId = parent;
    r->FolderId = kNoFolderId;
    ClearRecord(entry);
  }
  reader.CloseDirectory();
  return listing;
}

}  // namespace

TListLostFilesForm* TVTrack::OpenLostWindow(const std::string& caption, std::unique_ptr<TFileCollection> collection,
                                            QWidget* placeFrom, int shift) {
  auto* window = new TListLostFilesForm(this);
  window->setWindowTitle(QString::fromStdString(caption));
  window->LostViewer()->SetCollection(std::move(collection));
  if (placeFrom) window->move(placeFrom->pos() + QPoint(24 * shift, 24 * shift));
  std::erase_if(ResultWindows, [](const QPointer<QWidget>& w) { return w.isNull(); });
  ResultWindows.push_back(window);
  window->show();
  window->LostViewer()->show();
  window->LostViewer()->Refill();
  return window;
}

void TVTrack::OpenLostFolders(QWidget* window, const std::vector<int32_t>& folders, TFileCollection* collection) {
  if (!window || folders.empty() || !collection) return;
  const TFolderId parent = collection->GetParentId(folders.front());
  TVolumeEntry* entry = Entry(parent);
  const auto it = std::find_if(Entries.begin(), Entries.end(), [entry](const auto& e) { return e.get() == entry; });
  if (!entry || it == Entries.end()) return;
  TCDReader* reader = ReaderForCopy(size_t(it - Entries.begin()));
  if (!reader) return;
  // A lost directory is read as the disc lies, without what the drive reports of itself.
  struct TRestore {
    TCDReader* reader;
    bool saved;
    ~TRestore() { reader->SetUseDriveCapabilities(saved); }
  } restore{reader, reader->GetUseDriveCapabilities()};
  reader->SetUseDriveCapabilities(false);
  TOperationScope scope(*this);
  TListLostFilesForm* last = nullptr;
  int opened = 0;
  for (int32_t folder : folders) {
    if (folder >= 0 || -folder > collection->FolderCount()) continue;
    TDirRecordEx record = *collection->GetItem(folder);
    const std::string name = record.Name.Str();
    std::unique_ptr<TFileCollection> listing = ReadLostFolder(*reader, record, parent);
    if (!listing) {
      ShowErrorBox(WindowRefOf(window), name + " is not accessible.", kLostObjectsHelp);
      continue;
    }
    last = OpenLostWindow(kLostFolderCaption + name, std::move(listing), window, ++opened);
  }
  if (last && last->LostViewer()->Model()->rowCount() > 0) last->LostViewer()->FocusFirst();
}

bool TVTrack::SendViewerTo(QWidget* window, TViewer* viewer, int mode) { return SendSelection(window, viewer, mode); }

void TVTrack::RescueViewer(QWidget* window, TViewer* viewer) {
  if (dynamic_cast<TViewerLost*>(viewer) && OptionValue(TOption::RescueOverreadCfgComboList) == 1) {
    ShowErrorBox(WindowRefOf(window), "  \"As is\" mode is not available for rescue of lost UDF files.",
                 kLostObjectsHelp);
    return;
  }
  RescueSelection(window, viewer);
}

}  // namespace vt
