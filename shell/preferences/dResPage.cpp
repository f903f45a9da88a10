/*
 * Builds the CD Data Rescue page: two combo lists and a check box bound to options, a percentage
 * spin box, and four vertical track bars whose values are kept under keys of their own. Each bar
 * and the spin box get a TLiveOption that reads and writes the control, and their values go back
 * to the config file when the form is destroyed. The panel's OK hook copies the current bar
 * positions and percentage into the saved fields, and its Cancel hook puts the saved ones back.
 * The include-subfolders box is enabled only while the first rescue choice is selected.
 */
#include "shell/preferences/dResPage.h"

#include <QFrame>
#include <QLabel>
#include <QSpinBox>

#include "foundation/kCfgFile.h"
#include "foundation/kMsgService.h"
#include "foundation/kOptions.h"
#include "foundation/ui/dControl.h"
#include "foundation/ui/kCfgCtrl.h"
#include "foundation/ui/kPropPag.h"
#include "foundation/ui/kPageBind.h"

namespace vt {

namespace {

// Null until a page is made, and again after that page is destroyed; Instance returns it.
TRescuePage* g_rescuePage = nullptr;

// Same order as Bars(), so index i here is the option of bars[i]; loading, writing and the live
// bindings all pair them by position.
constexpr std::array<TOption, 4> kBarOptions = {TOption::RetryBar, TOption::ForceBar, TOption::JumpBar,
                                                TOption::SpeedBar};

// A sunken frame used as a separator: HLine draws a horizontal rule, VLine a vertical one.
QFrame* AddBevel(QWidget* parent, QFrame::Shape shape, int x, int y, int w, int h) {
  auto* line = new QFrame(parent);
  line->setFrameShape(shape);
  line->setFrameShadow(QFrame::Sunken);
  line->setGeometry(x, y, w, h);
  return line;
}

// One bar panel: the title, the label of the top end and of the bottom end,
// and a vertical bar whose minimum is at the top.
TMyTrackBar* AddBarPanel(QWidget* parent, QWidget*& panel, const char* name, int left, const char* title, const char* top,
                     const char* bottom) {
  // The panel is handed back through the reference, so the caller's field is set while the bar is
  // the return value. Every panel sits at y 122, the same top as the vertical bevels drawn between
  // them.
  panel = new QWidget(parent);
  panel->setObjectName(name);
  panel->setGeometry(left, 122, 100, 200);
  AddLabel(panel, title, 0, 0, 100, Qt::AlignHCenter);
  AddLabel(panel, top, 60, 30, 40);
  AddLabel(panel, bottom, 60, 162, 40);
  auto* bar = new TMyTrackBar(panel);
  bar->setOrientation(Qt::Vertical);
  bar->setGeometry(15, 30, 45, 150);
  bar->setRange(1, 150);
  bar->setSingleStep(5);
  // The page step equals the tick interval, so a page move jumps exactly one tick.
  bar->setPageStep(15);
  bar->setTickInterval(15);
  bar->setTickPosition(QSlider::TicksBothSides);
  // Position 1 at the top, as on the other platform's vertical track bar.
  bar->setInvertedAppearance(true);
  // Inverting the controls as well keeps keyboard and wheel moving the bar in the visible
  // direction.
  bar->setInvertedControls(true);
  // Top position until the constructor sets the stored value.
  bar->setValue(1);
  return bar;
}

}  // namespace

TRescuePage::TRescuePage(QWidget* parent) : QWidget(parent) {
  setObjectName("RescuePage");
  RescuePagePanel = new TPropertyPagePanel("Preferences", "CD Data Rescue", 7, this);
  RescuePagePanel->setObjectName("RescuePagePanel");
  RescuePagePanel->HelpContext = 1510;
  RescuePagePanel->resize(500, 330);
  RescuePagePanel->OnShow = [this](void*) { RescuePagePanelShow(); };
  RescuePagePanel->OnHideOk = [this](void*) { RescuePagePanelHideOk(); };
  RescuePagePanel->OnHideCancel = [this](void*) { RescuePagePanelHideCancel(); };
  RescuePagePanel->OnHelp = [](void*) { MessageService().ShowHelp(1510); };
  QWidget* p = RescuePagePanel;

  AddLabel(p, "Rescue:", 20, 14, 70);
  RescueObjectsCfgComboList = AddCfgComboList(p, TOption::RescueObjectsCfgComboList, 90, 10, 150);
  // A change of rescue choice re-applies the enable rule for the subfolder box at once.
  RescueObjectsCfgComboList->OnChange = [this](void*) { RescueObjectsChange(); };
  RescueIncludeSubCfgCheckBox = AddCfgCheckBox(p, TOption::RescueIncludeSubCfgCheckBox,
                                               "Include subfolders", 260, 12, 200);
  AddLabel(p, "Overread:", 20, 48, 70);
  RescueOverreadCfgComboList = AddCfgComboList(p, TOption::RescueOverreadCfgComboList, 90, 44, 150);
  AddLabel(p, "Recover ", 20, 82, 70);
  RescueRecoverPerSpinEdit = new QSpinBox(p);
  RescueRecoverPerSpinEdit->setObjectName("RescueRecoverPerSpinEdit");
  RescueRecoverPerSpinEdit->setRange(1, 100);
  RescueRecoverPerSpinEdit->setValue(100);
  RescueRecoverPerSpinEdit->setGeometry(90, 78, 60, 24);
  AddLabel(p, "%  of the file size", 156, 82, 150);
  AddBevel(p, QFrame::HLine, 8, 112, 484, 4);

  // Panels are 120 pixels apart from x 20, so the bevels at 130, 250 and 370 fall between
  // neighbours.
  RetryBar = AddBarPanel(p, RescueRetryPanel, "RescueRetryPanel", 20, "Retry ", "Max", "Min");
  ForceBar = AddBarPanel(p, RescueForcePanel, "RescueForcePanel", 140, "Force", "High", "Low");
  JumpBar = AddBarPanel(p, RescueJumpPanel, "RescueJumpPanel", 260, "Jump ", "Max", "Min");
  SpeedBar = AddBarPanel(p, RescueSpeedPanel, "RescueSpeedPanel", 380, "Speed", "Max", "Min");
  RetryBar->setObjectName("RetryBar");
  ForceBar->setObjectName("ForceBar");
  JumpBar->setObjectName("JumpBar");
  SpeedBar->setObjectName("SpeedBar");
  for (int x : {130, 250, 370}) AddBevel(p, QFrame::VLine, x, 122, 4, 200);

  FormLoaded(this);
  ScaleFormControls(this);
  // A stored position outside the bar's range is ignored: retry and force
  // start in the middle, jump at the bottom and speed at the top.
  const std::array<TMyTrackBar*, 4> bars = Bars();
  for (size_t i = 0; i < bars.size(); ++i) {
    // The bar takes its stored value before its binding is made.
    bars[i]->setValue(OptionValue(kBarOptions[i]));
    TMyTrackBar* bar = bars[i];
    // Capturing the bar pointer, not the local array, keeps each binding tied to its own control
    // after the constructor returns.
    live_.push_back(std::make_unique<TLiveOption>(
        kBarOptions[i], [bar] { return int32_t(bar->value()); }, [bar](int32_t v) { bar->setValue(v); }));
  }
  RescueRecoverPerSpinEdit->setValue(OptionValue(TOption::RescueRecoverPerSpinEdit));
  QSpinBox* spin = RescueRecoverPerSpinEdit;
  live_.push_back(std::make_unique<TLiveOption>(
      TOption::RescueRecoverPerSpinEdit, [spin] { return int32_t(spin->value()); },
      [spin](int32_t v) { spin->setValue(v); }));
  // Runs after the stored values are set, so a Cancel before any OK returns to the loaded values
  // rather than to position 1.
  TakeSaved();
  // Sets the check box state for the rescue choice that was just loaded.
  RescueObjectsChange();
  g_rescuePage = this;
}

TRescuePage::~TRescuePage() {
  if (g_rescuePage == this) g_rescuePage = nullptr;
  // A destructor must not throw: a fault loses these values only.
  try {
    FormDestroy();
  } catch (...) {
  }
}

TRescuePage* TRescuePage::Instance() { return g_rescuePage; }

void TRescuePage::FormDestroy() {
  // With no config file nothing is written, and the positions of this run are lost.
  if (!ConfigFile) return;
  const std::array<TMyTrackBar*, 4> bars = Bars();
  for (size_t i = 0; i < bars.size(); ++i)
    ConfigFile->WriteInteger(OptionEntry(kBarOptions[i]).valueKey, bars[i]->value());
  ConfigFile->WriteInteger(OptionEntry(TOption::RescueRecoverPerSpinEdit).valueKey, RescueRecoverPerSpinEdit->value());
}

void TRescuePage::TakeSaved() {
  const std::array<TMyTrackBar*, 4> bars = Bars();
  // Records the positions and percentage that Cancel will restore.
  for (size_t i = 0; i < bars.size(); ++i) SavedPositions[i] = bars[i]->value();
  SavedPercent = RescueRecoverPerSpinEdit->value();
}

void TRescuePage::RescueObjectsChange() {
  // Sub-folders only mean something while folders are rescued.
  RescueIncludeSubCfgCheckBox->setEnabled(RescueObjectsCfgComboList->Value() == 0);
}

// Re-applies the enable rule each time the page is shown.
void TRescuePage::RescuePagePanelShow() { RescueObjectsChange(); }

void TRescuePage::RescuePagePanelHideOk() { TakeSaved(); }

void TRescuePage::RescuePagePanelHideCancel() {
  const std::array<TMyTrackBar*, 4> bars = Bars();
  // Restores what TakeSaved last recorded: the values at construction or at the last OK.
  for (size_t i = 0; i < bars.size(); ++i) bars[i]->setValue(SavedPositions[i]);
  RescueRecoverPerSpinEdit->setValue(SavedPercent);
}

}  // namespace vt
