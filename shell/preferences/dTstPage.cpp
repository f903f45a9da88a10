/*
 * Builds the CD Media Test page: two group boxes of check boxes and combo lists bound to options,
 * an audio overlap spin box (0 to 7), and a scan-ratio track bar (1 to 7) whose label shows the
 * ratio text of its position. FormCreate loads the bar and the spin box from their own option
 * keys, binds each through a TLiveOption, and records them as the accepted state. OK replaces the
 * accepted state and Cancel puts it back into the controls. Both values are written to the config
 * file when the form is destroyed.
 */
#include "shell/preferences/dTstPage.h"

#include <QGroupBox>
#include <QLabel>
#include <QSpinBox>

#include "foundation/kCfgFile.h"
#include "foundation/kMsgService.h"
#include "foundation/ui/dControl.h"
#include "foundation/ui/kCfgCtrl.h"
#include "foundation/ui/kPropPag.h"
#include "foundation/ui/kPageBind.h"

namespace vt {

namespace {

// Null until a form is made, and again after that form is destroyed; Instance returns it.
TTestPageForm* g_testPage = nullptr;

}  // namespace

TTestPageForm::TTestPageForm(QWidget* parent) : QWidget(parent) {
  setObjectName("TestPageForm");
  TestPagePanel = new TPropertyPagePanel("Preferences", "CD Media Test", 6, this);
  TestPagePanel->setObjectName("TestPagePanel");
  TestPagePanel->HelpContext = 1370;
  TestPagePanel->resize(460, 290);
  // There is no show hook; the accepted state is set at creation and at each OK, and Cancel
  // returns to it.
  TestPagePanel->OnHideOk = [this](void*) { TestPagePanelHideOk(); };
  TestPagePanel->OnHideCancel = [this](void*) { TestPagePanelHideCancel(); };
  TestPagePanel->OnHelp = [](void*) { MessageService().ShowHelp(1370); };
  QWidget* p = TestPagePanel;

  TestPageFileSystemTestGroupBox = new QGroupBox("File System Test", p);
  TestPageFileSystemTestGroupBox->setObjectName("TestPageFileSystemTestGroupBox");
  TestPageFileSystemTestGroupBox->setGeometry(8, 6, 444, 104);
  QWidget* fs = TestPageFileSystemTestGroupBox;
  TestPageShowFileDetailsCfgCheckBox = AddCfgCheckBox(fs, TOption::TestPageShowFileDetailsCfgCheckBox,
                                                      "Show the details of \"imported\" file", 12, 24, 240);
  TestPageFileSystemTestIncludedCfgCheckBox = AddCfgCheckBox(fs, TOption::TestPageFileSystemTestIncludedCfgCheckBox,
                                                             "Include to CD Media Test", 12, 48, 240);
  AddLabel(fs, "Check on the Data CD:", 260, 24, 170);
  TestPageCheckFileSystemIn = AddCfgComboList(fs, TOption::TestPageCheckFileSystemIn, 260, 46, 172);

  TestPageCDSurfaceGroupBox = new QGroupBox("Disc Surface Test", p);
  TestPageCDSurfaceGroupBox->setObjectName("TestPageCDSurfaceGroupBox");
  TestPageCDSurfaceGroupBox->setGeometry(8, 118, 444, 164);
  QWidget* sf = TestPageCDSurfaceGroupBox;
  AddLabel(sf, "Less", 14, 42, 40);
  AddLabel(sf, "More", 200, 42, 40);
  AddLabel(sf, "Scan Ratio:", 14, 80, 80);
  // Empty at first; ShowRatioText fills it from the bar position.
  TestPageScanRatioLabel = AddLabel(sf, "", 96, 80, 150);
  TestPageScanRatioLabel->setObjectName("TestPageScanRatioLabel");
  TestPageSurfaceTestIncludedCfgCheckBox = AddCfgCheckBox(sf, TOption::TestPageSurfaceTestIncludedCfgCheckBox,
                                                          "Include to CD Media Test", 260, 24, 176);
  AddLabel(sf, "Audio Read Overlap:", 260, 54, 130);
  TestPageAudioOverlapSpinEdit = new QSpinBox(sf);
  TestPageAudioOverlapSpinEdit->setObjectName("TestPageAudioOverlapSpinEdit");
  // Overlap runs from 0 to 7; its starting value comes from the stored option in FormCreate.
  TestPageAudioOverlapSpinEdit->setRange(0, 7);
  TestPageAudioOverlapSpinEdit->setGeometry(390, 50, 46, 24);
  AddLabel(sf, "Check on the Data CD:", 260, 84, 170);
  TestPageCheckSurfaceIn = AddCfgComboList(sf, TOption::TestPageCheckSurfaceIn, 260, 106, 172);

  // The scan-ratio bar is made in code and keeps a key of its own.
  ScanRatioBar = new TMyTrackBar(TestPageCDSurfaceGroupBox);
  ScanRatioBar->setObjectName("ScanRatioBar");
  ScanRatioBar->setGeometry(55, 30, 140, 40);
  // Seven positions, with step, page step and tick all one, so each key press moves one ratio.
  ScanRatioBar->setRange(1, 7);
  ScanRatioBar->setSingleStep(1);
  ScanRatioBar->setPageStep(1);
  ScanRatioBar->setTickInterval(1);
  ScanRatioBar->setTickPosition(QSlider::TicksBelow);
  ScanRatioBar->setFocusPolicy(Qt::StrongFocus);
  // Every bar move rewrites the label, including moves made by FormCreate and by Cancel.
  connect(ScanRatioBar, &TMyTrackBar::valueChanged, this, [this] { ShowRatioText(); });
  FormLoaded(this);
  // Runs after the bar is made and after FormLoaded, because it reads, binds and labels the bar.
  FormCreate();
  g_testPage = this;
}

TTestPageForm::~TTestPageForm() {
  // Only the form that Instance returns clears the pointer.
  if (g_testPage == this) g_testPage = nullptr;
  // A destructor must not throw: a fault loses these two values only.
  try {
    FormDestroy();
  } catch (...) {
  }
}

TTestPageForm* TTestPageForm::Instance() { return g_testPage; }

void TTestPageForm::FormCreate() {
  // Scaling is done first, before the stored values are applied.
  ScaleFormControls(this);
  // A stored position or overlap out of range is ignored.
  ScanRatioBar->setValue(OptionValue(TOption::ScanRatioBar));
  TestPageAudioOverlapSpinEdit->setValue(OptionValue(TOption::TestPageAudioOverlapSpinEdit));
  TMyTrackBar* bar = ScanRatioBar;
  QSpinBox* spin = TestPageAudioOverlapSpinEdit;
  live_.push_back(std::make_unique<TLiveOption>(
      TOption::ScanRatioBar, [bar] { return int32_t(bar->value()); }, [bar](int32_t v) { bar->setValue(v); }));
  live_.push_back(std::make_unique<TLiveOption>(
      TOption::TestPageAudioOverlapSpinEdit, [spin] { return int32_t(spin->value()); },
      [spin](int32_t v) { spin->setValue(v); }));
  // The accepted state is read back from the controls, not from the options, so it is whatever the
  // controls actually hold after loading.
  AcceptedPosition = ScanRatioBar->value();
  AcceptedOverlap = TestPageAudioOverlapSpinEdit->value();
  // Needed because setValue emits no valueChanged when the value does not change. For example,
  // with a stored position of 1 and the bar already at 1, the label would otherwise stay empty.
  ShowRatioText();
}

void TTestPageForm::FormDestroy() {
  // With no config file nothing is written, and both values of this run are lost.
  if (!ConfigFile) return;
  ConfigFile->WriteInteger(OptionEntry(TOption::ScanRatioBar).valueKey, ScanRatioBar->value());
  ConfigFile->WriteInteger(OptionEntry(TOption::TestPageAudioOverlapSpinEdit).valueKey,
                           TestPageAudioOverlapSpinEdit->value());
}

void TTestPageForm::ShowRatioText() {
  // The label always mirrors the bar's current position through ScanRatioTextOfPosition.
  TestPageScanRatioLabel->setText(QString::fromStdString(ScanRatioTextOfPosition(ScanRatioBar->value())));
}

void TTestPageForm::TestPagePanelHideOk() {
  // OK makes the current position and overlap the new point that Cancel returns to.
  AcceptedPosition = ScanRatioBar->value();
  AcceptedOverlap = TestPageAudioOverlapSpinEdit->value();
}

void TTestPageForm::TestPagePanelHideCancel() {
  ScanRatioBar->setValue(AcceptedPosition);
  TestPageAudioOverlapSpinEdit->setValue(AcceptedOverlap);
  // Repeated here because setValue emits nothing when the accepted position equals the current
  // one.
  ShowRatioText();
}

}  // namespace vt
