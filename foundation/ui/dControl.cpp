#include "foundation/ui/dControl.h"

#include <QPainter>
#include <QStyle>
#include "foundation/ui/kSysUtilUi.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QTabBar>
#include <QScreen>
#include <QTreeWidget>
#include <cmath>
#include <vector>

#include "foundation/kCfgFile.h"
#include "foundation/kSysUtil.h"
#include "foundation/ui/kDialogs.h"

namespace vt {

namespace {

bool RunTypedDialog(QWidget* owner, bool save, const std::string& fileName, const std::string& extension,
                    const std::string& title, const std::string& initialFolder, std::string& result) {
  result.clear();
  QFileDialog dialog(owner, QString::fromStdString(title),
                     QString::fromStdString(initialFolder.size() > 1 ? RemoveTrailingSlash(initialFolder)
                                                                     : initialFolder));
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  dialog.setDefaultSuffix(QString::fromStdString(extension));
  dialog.setNameFilter(QString::fromStdString(TypedFileFilter(extension)));
  // The suggestion often comes from a disc's label: as a file name it names
  // no other folder.
  if (!fileName.empty()) dialog.selectFile(QString::fromStdString(MakeSafeFileName(fileName)));
  if (dialog.exec() != QDialog::Accepted) return false;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty() || chosen.front().isEmpty()) return false;
  result = chosen.front().toStdString();
  return true;
}

// Round half to even, as the class library rounds.
int RoundEven(double value) { return int(std::nearbyint(value)); }

bool KeepsItsSize(const QWidget* control) {
  // A picture is a label that shows a pixmap; neither is stretched.
  return qobject_cast<const QLabel*>(control) != nullptr;
}

}  // namespace

QLabel* AddLabel(QWidget* parent, const QString& text, int x, int y, int width, Qt::Alignment align) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QStringLiteral("Label"));
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(align | Qt::AlignVCenter);
  const QSize text_ = label->sizeHint();
  label->setGeometry(x, y, std::max(width, text_.width()), std::max(kDesignCharHeight + 2, text_.height()));
  return label;
}

double GetHorzScale(const QSize& charSize) { return double(charSize.width()) / kDesignCharWidth; }

void ScaleControl(QWidget* control, const QSize& charSize) {
  if (!control) return;
  const double sx = double(charSize.width()) / kDesignCharWidth;
  const double sy = double(charSize.height()) / kDesignCharHeight;
  const QRect r = control->geometry();
  const int left = RoundEven(r.x() * sx), top = RoundEven(r.y() * sy);
  if (KeepsItsSize(control)) {
    control->move(left, top);
    // A label is as large as its text: at a larger font it grows with it.
    if (auto* label = qobject_cast<QLabel*>(control); label && !label->wordWrap() && label->pixmap().isNull())
      label->resize(label->size().expandedTo(label->sizeHint()));
    return;
  }
  control->setGeometry(left, top, RoundEven(r.width() * sx), RoundEven(r.height() * sy));
}

QSize ScalingCharSize(const QFont& font) {
  const QSize measured = MeasureAverageCharSize(font);
  return QSize(std::max(measured.width(), kDesignCharWidth), std::max(measured.height(), kDesignCharHeight));
}

namespace {

// Controls whose children are their own inner parts, laid out by them.
bool LaysOutItsChildren(const QWidget* w) {
  return qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
         qobject_cast<const QAbstractScrollArea*>(w) || qobject_cast<const QTabBar*>(w) ||
         qobject_cast<const QAbstractSlider*>(w) || qobject_cast<const QLineEdit*>(w) ||
         qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QLabel*>(w) ||
         qobject_cast<const QProgressBar*>(w) || qobject_cast<const QMenuBar*>(w);
}

void CollectDesigned(QWidget* parent, std::vector<QWidget*>& out) {
  for (QObject* o : parent->children()) {
    auto* w = qobject_cast<QWidget*>(o);
    if (!w || w->isWindow() || w->objectName().startsWith(QStringLiteral("qt_"))) continue;
    // Property pages scale when they join their dialog.
    if (w->property("propertyPage").toBool()) continue;
    // A layout places its widgets itself.
    if (parent->layout() && parent->layout()->indexOf(w) >= 0) continue;
    out.push_back(w);
    if (!LaysOutItsChildren(w)) CollectDesigned(w, out);
  }
}

}  // namespace

std::vector<QWidget*> DesignedControls(QWidget* root) {
  std::vector<QWidget*> controls;
  if (root) CollectDesigned(root, controls);
  return controls;
}

void ScaleFormControls(QWidget* form) {
  if (!form) return;
  const QSize charSize = ScalingCharSize(form->font());
  // Collected first: scaling a control lets its layout move its own parts.
  for (QWidget* control : DesignedControls(form)) ScaleControl(control, charSize);
  ScaleControl(form, charSize);
}

std::string TypedFileFilter(const std::string& extension) {
  const std::string lower = QString::fromStdString(extension).toLower().toStdString();
  return extension + " Files (*." + lower + ")";
}

bool ExecuteSaveDialog(QWidget* owner, const std::string& fileName, const std::string& extension,
                       const std::string& title, const std::string& initialFolder, std::string& result) {
  return RunTypedDialog(owner, true, fileName, extension, title, initialFolder, result);
}

bool ExecuteOpenDialog(QWidget* owner, const std::string& fileName, const std::string& extension,
                       const std::string& title, const std::string& initialFolder, std::string& result) {
  return RunTypedDialog(owner, false, fileName, extension, title, initialFolder, result);
}

void SaveListViewColumns(const QTreeWidget* list, const std::string& key) {
  if (!list || key.empty() || list->columnCount() <= 0 || !ConfigFile) return;
  std::vector<int32_t> widths;
  for (int i = 0; i < list->columnCount(); ++i) widths.push_back(list->columnWidth(i));
  ConfigFile->WriteIntegers(key, widths.data(), int32_t(widths.size()));
}

void LoadListViewColumns(QTreeWidget* list, const std::string& key) {
  if (!list || key.empty() || list->columnCount() <= 0 || !ConfigFile) return;
  // One more slot than columns: a list of another length is not applied.
  std::vector<int32_t> widths(size_t(list->columnCount()) + 1);
  if (ConfigFile->ReadIntegers(key, widths.data(), int32_t(widths.size())) != list->columnCount()) return;
  for (int i = 0; i < list->columnCount(); ++i) list->setColumnWidth(i, widths[size_t(i)]);
}

bool RestoreWindowPlacement(QWidget* window, const std::string& key) {
  int32_t v[4] = {};
  if (!window || !ConfigFile || ConfigFile->ReadIntegers(key, v, 4) < 4 || v[2] <= 0 || v[3] <= 0) return false;
  window->setGeometry(QRect(PositionFromStored(v[0], v[1]), QSize(v[2], v[3])));
  KeepWindowOnScreen(window, QSize(v[2], v[3]));
  return true;
}

void StoreWindowPlacement(const QWidget* window, const std::string& key) {
  // Only the normal state is a place to open at again.
  if (!window || !ConfigFile ||
      (window->windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen)))
    return;
  const QPoint at = StoredPosition(window, window->geometry().topLeft());
  const QSize size = SizeToStore(window);
  const int32_t v[4] = {at.x(), at.y(), size.width(), size.height()};
  ConfigFile->WriteIntegers(key, v, 4);
}

void CentreOnScreen(QWidget* window) {
  QScreen* screen = window ? window->screen() : nullptr;
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!window || !screen) return;
  QRect r = window->frameGeometry();
  r.moveCenter(screen->availableGeometry().center());
  window->move(r.topLeft());
  // A screen smaller than the window's design takes it at the size it holds.
  KeepWindowOnScreen(window, window->size());
}

QStyleOptionSlider TMyTrackBar::GrooveOption() const {
  QStyleOptionSlider option;
  initStyleOption(&option);
  option.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
  if (invertedAppearance()) {
    // Drawn from the other end: the handle stays in its place, the fill
    // goes to the other side of it.
    option.upsideDown = !option.upsideDown;
    option.sliderPosition = option.minimum + option.maximum - option.sliderPosition;
    option.sliderValue = option.minimum + option.maximum - option.sliderValue;
  }
  return option;
}

void TMyTrackBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QStyleOptionSlider groove = GrooveOption();
  style()->drawComplexControl(QStyle::CC_Slider, &groove, &painter, this);
  if (tickPosition() == NoTicks) return;
  // The ticks as the bar's own positions give them.
  QStyleOptionSlider ticks;
  initStyleOption(&ticks);
  ticks.subControls = QStyle::SC_SliderTickmarks;
  style()->drawComplexControl(QStyle::CC_Slider, &ticks, &painter, this);
}

}  // namespace vt
