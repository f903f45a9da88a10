/*
 * Runs the reader's search for older virtual allocation tables inside a progress dialog and
 * reports the outcome. Run stores the context, reader and result list in members so the dialog
 * callbacks can reach them, installs a command hook for the length of the search, and starts the
 * dialog. The dialog's execute callback records the form and drives FindOlderVats. The reader's
 * progress callback polls for Cancel and feeds OnProgress. After the dialog returns, the form
 * pointer is cleared, the hook is removed, and the user is told if anything was found.
 */
#include "disc/reader/dFndRoot.h"

#include <functional>

#include "disc/fs/dUDFRead.h"
#include "foundation/kMsgService.h"

namespace vt {

namespace {

constexpr TMessageFlags kProgressFlags = mf::Cancel | mf::Estimation;
constexpr int kFoundHelp = 1620;
constexpr int kInformation = 1;

// An empty list shows nothing; a non-empty one, including a partial list left by a Cancel, brings
// up the notice.
void TellFound(const std::vector<std::string>& results) {
  if (results.empty()) return;
  ShowMessageBox(nullptr,
                 "Some old Virtual Allocation Tables (VATs) are found.^^To view the previous backups, use Session "
                 "command.^^Click the Help button for more details.",
                 kInformation, mf::Ok | mf::Help, kFoundHelp);
}

// While the walk runs, a Cancel refuses every further drive command (dr::kStop),
// which ends the walk; the previous command hook is put back afterwards.
class TCancelHook {
 public:
  TCancelHook(TDriveContext& ctx, std::function<bool()> cancelled)
      : port_(ctx.drive ? ctx.drive->port : nullptr) {
    if (!port_) return;
    previous_ = port_->commandHook;
    // The hook captures this and reads previous_, so it must not outlive this object; copying is
    // deleted below so no second object can restore the same port.
    port_->commandHook = [this, cancelled = std::move(cancelled)](TScsiDrive& drive) -> TDriveResult {
      if (cancelled()) return dr::kStop;
      // When there was no earlier hook, every command passes while Cancel is unseen.
      return previous_ ? previous_(drive) : dr::kOk;
    };
  }
  ~TCancelHook() {
    if (port_) port_->commandHook = previous_;
  }
  TCancelHook(const TCancelHook&) = delete;
  TCancelHook& operator=(const TCancelHook&) = delete;

 private:
  TScsiAbstractPort* port_;
  TCommandHook previous_;
};

}  // namespace

bool TFindUDFRoot::CancelSeen() {
  // The form's result is read only until the first Cancel; after that the flag latches, so drive
  // commands stay refused even if the result code changes.
  if (!cancelled_ && form_ && form_->ResultCode() == mrCancel) cancelled_ = true;
  return cancelled_;
}

void TFindUDFRoot::OnProgress(int32_t step, int32_t total) {
  if (!cancelled_ && form_) {
    // step is an increment, so processed_ is a running sum: steps of 16, 16 and 8 against a total
    // of 40 reach 40 and trigger the refresh.
    processed_ += step;
    total_ = total;
    if (IProgressPanel* panel = form_->GetPanel(0)) {
      panel->SetValueMax(total_);
      panel->SetValue(processed_);
      if (processed_ == total_) form_->RefreshPanels();
    }
  }
  // Messages are pumped even after Cancel or without a panel, so the dialog keeps responding and
  // its Cancel can still be read by CancelSeen.
  if (form_) form_->ProcessMessages();
}

void TFindUDFRoot::Run(TDriveContext& ctx, TUDFReader& reader, std::vector<std::string>& results) {
  ctx_ = &ctx;
  reader_ = &reader;
  results_ = &results;
  processed_ = total_ = 0;
  cancelled_ = false;
  {
    // The hook lives only in this block, so it is removed before TellFound opens its message box.
    TCancelHook hook(ctx, [this] { return CancelSeen(); });
    TProgressRequest p;
    p.caption = "Searching Virtual Allocation Tables...";
    p.text1 = "~~Sectors processed: %%1 of %%2 (%%5 %)";
    p.flags = kProgressFlags;
    p.onUpdate = [this](IProgressPanel&, int) {
      CancelSeen();
      return std::string();
    };
    p.onExecute = [this](IProgressForm& form) {
      form_ = &form;
      cancelled_ = false;
      form.ProcessMessages();
      reader_->FindOlderVats(*ctx_, *results_, [this](int32_t step, int32_t total, int32_t) {
        CancelSeen();
        OnProgress(step, total);
      });
      return 1;
    };
    // The worker's own failures end in the progress dialog's handler.
    ExecuteProgress(p);
    // Cleared so that no later call to CancelSeen or OnProgress reaches a form that has closed.
    form_ = nullptr;
  }
  TellFound(results);
}

}  // namespace vt
