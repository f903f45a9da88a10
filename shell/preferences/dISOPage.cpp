/*
 * Builds the ISO Reader page: a panel with a radio group and two check boxes bound to ir* options.
 * It then records a snapshot of those options so the Preferences command can later ask whether any
 * of them changed. The constructor also publishes the form through a file-level pointer, which
 * Instance returns and the destructor clears.
 */
#include "shell/preferences/dISOPage.h"

#include "foundation/kMsgService.h"
#include "foundation/ui/dControl.h"
#include "foundation/ui/kCfgCtrl.h"
#include "foundation/ui/kPropPag.h"

namespace vt {

namespace {
// Null until a form is made, and again after that form is destroyed.
TISOReaderPageForm* g_isoPage = nullptr;
}

TISOReaderPageForm::TISOReaderPageForm(QWidget* parent) : QWidget(parent), snapshot_(IsoReaderOptions()) {
  setObjectName("ISOReaderPageForm");
  irPagePanel = new TPropertyPagePanel("Preferences", "ISO Reader", 3, this);
  irPagePanel->setObjectName("irPagePanel");
  irPagePanel->HelpContext = 1590;
  irPagePanel->resize(460, 176);
  irPagePanel->OnHelp = [](void*) { MessageService().ShowHelp(1590); };

  irReadPathTable = new TCfgRadioGroup(TOption::irReadPathTable, irPagePanel);
  irReadPathTable->setTitle("Read Path Table");
  irReadPathTable->setGeometry(8, 6, 444, 104);
  irApplyForcedScan = AddCfgCheckBox(irPagePanel, TOption::irApplyForcedScan,
                                     "Apply forced scan if Path Table is invalid", 16, 118, 420);
  irIgnoreJoliet = AddCfgCheckBox(irPagePanel, TOption::irIgnoreJoliet,
                                  "Ignore Joliet file system (use only ISO 9660)", 16, 144, 420);

  FormLoaded(this);
  ScaleFormControls(this);
  // Taken only after the controls are built, loaded and scaled, so the snapshot holds what the
  // page starts with.
  snapshot_.TakeSnapshot();
  g_isoPage = this;
}

TISOReaderPageForm::~TISOReaderPageForm() {
  // Only the form that Instance returns clears the pointer, so destroying a different form leaves
  // the published one in place.
  if (g_isoPage == this) g_isoPage = nullptr;
}

TISOReaderPageForm* TISOReaderPageForm::Instance() { return g_isoPage; }

}  // namespace vt
