/*
 * Builds the modeless properties dialog, places it and shows it with its sheets. The constructor
 * lays out fixed panels and scales them. It then puts the main panel in a scroll area above a
 * right-aligned button strip and places the dialog at the stored position or the screen's centre.
 * The coordinator adds sheets with AddSheet and then calls ShowPropertyForm. OK runs the apply
 * handlers and closes the dialog; closing deletes it, and the destructor stores its position and
 * each sheet's layout.
 */
#include "shell/properties/dMyProp.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QScreen>
#include <QTabWidget>
#include <QVBoxLayout>

#include "foundation/kCfgFile.h"
#include "foundation/kMsgService.h"
#include "foundation/ui/dControl.h"
#include "foundation/ui/kDialogs.h"
#include "foundation/ui/kSysUtilUi.h"
#include "shell/properties/dPropTab.h"

namespace vt {

namespace {

const char* const kPlacementKey = "PropertiesParams";
constexpr int kCascade = 24;

QWidget* Panel(QWidget* parent, const char* name, const QRect& r) {
  auto* panel = new QWidget(parent);
  panel->setObjectName(name);
  panel->setGeometry(r);
  return panel;
}

QPushButton* Button(QWidget* parent, const char* name, const QString& caption, const QRect& r) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(name);
  button->setGeometry(r);
  return button;
}

}  // namespace

TPropertyForm::TPropertyForm(QWidget* owner) : QDialog(owner) {
  setObjectName("PropertyForm");
  // Closing deletes the dialog, so the destructor's storing runs on every close, including the one
  // OK makes.
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(false);
  setWindowTitle(QStringLiteral("Properties: "));
  resize(476, 475);
  PropertyStatusPanel = Panel(this, "PropertyStatusPanel", {0, 433, 476, 42});
  PropertyButtonsPanel = Panel(PropertyStatusPanel, "PropertyButtonsPanel", {146, 0, 330, 42});
  PropertyOkButton = Button(PropertyButtonsPanel, "PropertyOkButton", "OK", {114, 8, 100, 28});
  PropertyHelpButton = Button(PropertyButtonsPanel, "PropertyHelpButton", "&Help", {222, 8, 100, 28});
  PropertyOkButton->setDefault(true);
  PropertyMainPanel = Panel(this, "PropertyMainPanel", {0, 0, 476, 433});
  PropertyPanel1 = Panel(PropertyMainPanel, "PropertyPanel1", {0, 8, 476, 425});
  PropertyPanel2 = Panel(PropertyPanel1, "PropertyPanel2", {8, 0, 468, 425});
  PropertyPageControl = new QTabWidget(PropertyPanel2);
  PropertyPageControl->setObjectName("PropertyPageControl");
  PropertyPageControl->setGeometry(0, 0, 460, 425);
  // This keeps helpContext_ on the active sheet's context; F1 and Help read it when they are used,
  // not when they are connected.
  connect(PropertyPageControl, &QTabWidget::currentChanged, this, [this] { PropertyPageControlChange(); });
  AddPageStepKeys(this, PropertyPageControl->tabBar());
  connect(PropertyOkButton, &QPushButton::clicked, this, [this] { PropertyOkButtonClick(); });
  connect(PropertyHelpButton, &QPushButton::clicked, this, [this] { PropertyHelpButtonClick(); });
  ShowHelpOnF1Key(this, [this] { return helpContext_; });

  ScaleFormControls(this);
  // The sheets scroll when the screen holds less of the dialog than its
  // design; the buttons stay whole below them, on the right.
  const QSize designed = size();
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName("PropertyScroll");
  scroll->setFrameStyle(QFrame::NoFrame);
  // The main panel keeps its designed size; a smaller dialog scrolls it instead of squeezing the
  // sheets.
  scroll->setWidgetResizable(false);
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setWidget(PropertyMainPanel);
  auto* buttons = new QHBoxLayout(PropertyStatusPanel);
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->addStretch(1);
  // A fixed size keeps the buttons whole, and the stretch before them pushes them to the right.
  PropertyButtonsPanel->setFixedSize(PropertyButtonsPanel->size());
  buttons->addWidget(PropertyButtonsPanel);
  PropertyStatusPanel->setFixedHeight(PropertyStatusPanel->height());
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(scroll, 1);
  layout->addWidget(PropertyStatusPanel);
  // The dialog can shrink to the button strip's width and three strip heights, and never grow
  // beyond the size it had after scaling.
  setMinimumSize(PropertyButtonsPanel->width(), 3 * PropertyStatusPanel->height());
  setMaximumSize(designed);
  resize(designed);
  KeepWindowOnScreen(this, designed);
  int32_t place[3] = {};
  // A stored place counts only when exactly two integers are read, matching the two the destructor
  // writes; otherwise the dialog is centred on its owner's screen, e.g. a 476 by 475 dialog in an
  // area from (0, 0) to (1919, 1039) goes to (959 - 238, 519 - 237) = (721, 282).
  if (ConfigFile && ConfigFile->ReadIntegers(kPlacementKey, place, 3) == 2) {
    move(PositionFromStored(place[0], place[1]));
  } else {
    QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
    if (screen) move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
  }
  designedPos_ = pos();
}

TPropertyForm::~TPropertyForm() {
  if (ConfigFile) {
    const QPoint at = StoredPosition(this, pos());
    const int32_t place[2] = {at.x(), at.y()};
    ConfigFile->WriteIntegers(kPlacementKey, place, 2);
  }
  for (int i = 0; i < SheetCount(); ++i) Sheet(i)->SaveLayout();
}

void TPropertyForm::AddSheet(TPropSheet* sheet, int icon, TFolderId id, const std::vector<std::string>& strings) {
  if (!sheet) return;
  sheet->SetIcon(icon);
  sheet->FolderId = id;
  sheet->SetItems(&strings);
  QString caption = QString::fromStdString(sheet->GetCaption());
  // Ampersands are doubled so that the tab shows them rather than taking them as a shortcut mark.
  PropertyPageControl->addTab(sheet, caption.replace('&', QStringLiteral("&&")));
  // CharSize is set before Fill because SetValueText's width and ScaleControls depend on it; with
  // a zero size, ScaleControls does nothing.
  sheet->CharSize = MeasureAverageCharSize(font());
  sheet->Fill();
}

int TPropertyForm::SheetCount() const { return PropertyPageControl->count(); }

TPropSheet* TPropertyForm::Sheet(int index) const {
  return qobject_cast<TPropSheet*>(PropertyPageControl->widget(index));
}

TPropSheet* TPropertyForm::ActiveSheet() const {
  return qobject_cast<TPropSheet*>(PropertyPageControl->currentWidget());
}

void TPropertyForm::PropertyPageControlChange() {
  TPropSheet* sheet = ActiveSheet();
  helpContext_ = sheet ? sheet->HelpContext() : 0;
}

void TPropertyForm::PropertyHelpButtonClick() { MessageService().ShowHelp(helpContext_); }

void TPropertyForm::PropertyOkButtonClick() {
  // Each sheet with a handler gets the OK button as its sender, in tab order, before close deletes
  // the dialog.
  for (int i = 0; i < SheetCount(); ++i)
    if (TPropSheet* sheet = Sheet(i); sheet && sheet->ApplyHandler) sheet->ApplyHandler(PropertyOkButton);
  close();
}

void ShowPropertyForm(TPropertyForm* dialog, const std::string& caption, int k) {
  if (!dialog) return;
  if (dialog->SheetCount() == 0) {
    dialog->deleteLater();
    return;
  }
  dialog->PropertyPageControl->setCurrentIndex(0);
  // Called directly because setCurrentIndex emits no signal when tab 0 is already current, as it
  // is after the first addTab.
  dialog->PropertyPageControlChange();
  // A caption holds names from discs; "[*]" in one is text, not Qt's modified mark.
  dialog->setWindowTitle(QString::fromStdString(caption).replace(QStringLiteral("[*]"), QStringLiteral("[[*]]")));
  // E.g. k = 2 moves the dialog 48 pixels right of DesignedPos and 48 pixels below it.
  dialog->move(dialog->DesignedPos() + QPoint(kCascade * k, kCascade * k));
  dialog->show();
}

}  // namespace vt
