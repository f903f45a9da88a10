/*
 * Lets a worker chain its hooks before the host's earlier ones for a scope and puts them back
 * afterwards. A simple host answers folder queries from one volume, giving empty or -1 while none
 * is set.
 */
#include "operations/kWorkerHost.h"

namespace vt {

THostHooksGuard::THostHooksGuard(TWorkerHost& host, THostHook removed, THostHook busy)
    : host_(host), savedRemoved_(host.OnDiscRemoved), savedBusy_(host.OnBusyProgress) {
  // The worker's hook runs first, then the saved one; either may be empty.
  host_.OnDiscRemoved = [removed, saved = savedRemoved_] {
    if (removed) removed();
    if (saved) saved();
  };
  host_.OnBusyProgress = [busy, saved = savedBusy_] {
    if (busy) busy();
    if (saved) saved();
  };
}

THostHooksGuard::~THostHooksGuard() {
  // Clearing the flag lets the next worker start without a cancel left from this one.
  host_.CancelRequested = false;
  host_.OnDiscRemoved = savedRemoved_;
  host_.OnBusyProgress = savedBusy_;
}

std::string TSimpleWorkerHost::GetFolderPath(TFolderId id) {
  return volume_ ? volume_->GetFolderPath(id) : std::string();
}

int32_t TSimpleWorkerHost::GetSubfolderCount(TFolderId id) {
  // Only the low 16 bits of the id go to the volume, e.g. 0x00030005 gives 5.
  return volume_ ? volume_->GetSubtreeCount(uint16_t(uint32_t(id) & 0xFFFF)) : -1;
}

int32_t TSimpleWorkerHost::GetListedFileCount(TFolderId id) {
  return volume_ ? volume_->GetListedFileCount(uint16_t(uint32_t(id) & 0xFFFF)) : -1;
}

bool TSimpleWorkerHost::ReadFolder(TFolderId id, TFileCollection* collection, const TFolderListedProc& listedProc,
                                   const TFolderReadProc& readProc, TFileCollectionFilter* filter) {
  return volume_ && volume_->FillCollection(collection, id, filter, listedProc, readProc);
}

}  // namespace vt
