// The Find command: search windows over the folders selected in an explorer
// window, and the found folders a search window opens in explorer windows.
#include <QPointer>
#include <algorithm>

#include "foundation/kHelpContexts.h"
#include "foundation/kMsgService.h"
#include "foundation/ui/kPathBox.h"
#include "foundation/ui/kSysUtilUi.h"
#include "shell/coordinator/VolTrack.h"
#include "shell/explorer/Explorer.h"
#include "shell/search/Search.h"

namespace vt {

namespace {

// Returns the open search window that is this widget, or null when it is none, e.g. an explorer
// window or one already closed.
TSearchForm* SearchWindowOf(QWidget* window) {
  const auto& all = TSearchForm::Windows();
  const auto it = std::find_if(all.begin(), all.end(), [window](TSearchForm* w) { return w == window; });
  return it == all.end() ? nullptr : *it;
}

}  // namespace

void TVTrack::EnableSearchWindows(bool enable) {
  for (TSearchForm* w : TSearchForm::Windows()) w->setEnabled(enable);
}

// Nothing opens for an empty id list; the window is centered on the explorer window and filled
// after it is shown.
void TVTrack::OpenSearchWindow(TExplorerForm* window, const std::vector<TFolderId>& ids, const std::string& caption) {
  if (ids.empty()) return;
  auto* form = new TSearchForm(this, this);
  CenterControlAt(form, GetControlCenter(window));
  form->setWindowTitle(QString::fromStdString("Search in: " + caption));
  form->SetFolderIds(ids);
  form->show();
  form->Viewer()->Refill();
}

void TVTrack::OpenFoundFolders(QWidget* window, const std::vector<int32_t>& folders, TFileCollection* collection) {
  QPointer<TSearchForm> form = SearchWindowOf(window);
  if (!form || folders.empty() || !collection) return;
  // The form is marked busy and every search window disabled for the whole call; TRestore undoes
  // both on every return, clearing busy only if the form still exists.
  form->SetBusy(true);
  EnableSearchWindows(false);
  struct TRestore {
    TVTrack* track;
    QPointer<TSearchForm>& form;
    ~TRestore() {
      if (form) form->SetBusy(false);
      track->EnableSearchWindows(true);
    }
  } restore{this, form};
  // The ids are taken first: reading pumps events.
  std::vector<TFolderId> ids;
  for (int32_t item : folders) ids.push_back(collection->GetFolderId(item));
  QPointer<TExplorerForm> previous;
  for (size_t i = 0; i < ids.size(); ++i) {
    const TFolderId id = ids[i];
    // Only positive ids with an entry holding a volume are opened; others are skipped without a
    // message.
    const TVolumeEntry* entry = id > 0 ? Entry(id) : nullptr;
    if (!entry || !entry->Volume) continue;
    auto listing = std::make_unique<TFileCollection>();
    // A folder that cannot be read gets an error box over the search window, and the rest are
    // still opened.
    if (!ReadFolderListing(id, *listing)) {
      ShowErrorBox(WindowRefOf(form), "Unable to read the folder " + GetFolderPath(id), kUnreadableFolderHelp);
      continue;
    }
    auto* target = new TExplorerForm(this, nullptr, TExplorerForm::vkData, int(i));
    // The windows of one call stand like a deck, each 24 pixels past the one before.
    if (previous) target->move(previous->x() + 24, previous->y() + 24);
    previous = target;
    target->PathBox()->SetPath(GetFolderPath(id));
    target->SetLastGoodPath(target->CurrentPath());
    target->UpdateCaption();
    target->FolderTrack().SetFromFolder(*this, id);
    // The listing is moved into the data viewer, which then refills from it.
    target->DataViewer()->SetCollection(std::move(listing));
    target->DataViewer()->Refill();
  }
}

}  // namespace vt
