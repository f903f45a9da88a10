#include "operations/kWorkerHost.h"

namespace vt {

THostHooksGuard::THostHooksGuard(TWorkerHost& host, THostHook removed, THostHook busy)
    : host_(host), savedRemoved_(host.OnDiscRemoved), savedBusy_(host.OnBusyProgress) {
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
  host_.CancelRequested = false;
  host_.OnDiscRemoved = savedRemoved_;
  host_.OnBusyProgress = savedBusy_;
}

}  // namespace vt
