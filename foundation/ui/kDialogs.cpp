#include "foundation/ui/kDialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <cstdio>
#include <map>

#include "foundation/ui/kSysUtilUi.h"

namespace vt {

QSize MeasureAverageCharSize(const QFont& font) {
  const QFontMetrics fm(font);
  const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  return QSize(fm.horizontalAdvance(letters) / 52, fm.height());
}

int MulDivRound(int value, int numerator, int denominator) {
  const int64_t p = int64_t(value) * numerator;
  const int64_t half = denominator / 2;
  return int((p >= 0 ? p + half : p - half) / denominator);
}

// ---- TMessageForm ----

TMessageForm::TMessageForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("TMessageForm"));
  setModal(true);
  setFont(QApplication::font("QMessageBox"));
  const QSize c = MeasureAverageCharSize(font());
  const int cx = c.width(), cy = c.height();
  horzMargin = MulDivRound(8, cx, 4);
  vertMargin = MulDivRound(8, cy, 8);
  horzSpacing = MulDivRound(10, cx, 4);
  vertSpacing = MulDivRound(5, cy, 8);
  buttonWidth = MulDivRound(50, cx, 4);
  buttonHeight = MulDivRound(14, cy, 8);
  buttonSpacing = MulDivRound(4, cx, 4);
}

void TMessageForm::BuildButtons(TMessageFlags flags, int helpContext) {
  helpContext_ = helpContext;
  buttonBar_ = new QWidget(this);
  buttonBar_->setObjectName(QStringLiteral("ButtonBar"));
  buttonPanel_ = new QWidget(buttonBar_);
  buttonPanel_->setObjectName(QStringLiteral("ButtonPanel"));
  const int barHeight = vertSpacing + buttonHeight + vertMargin;
  int panelWidth = 2 * horzMargin - buttonSpacing;
  const TMessageFlags defaultBit = DefaultButtonOf(flags), cancelBit = CancelButtonOf(flags);
  for (const TMessageButton& b : ButtonsOf(flags, helpContext)) {
    panelWidth += buttonWidth + buttonSpacing;
    auto* button = new QPushButton(QString::fromUtf8(b.caption), buttonPanel_);
    button->setGeometry(panelWidth - buttonWidth - horzMargin, vertSpacing, buttonWidth,
                        buttonHeight);
    button->setProperty("result", b.result);
    button->setAutoDefault(false);
    connect(button, &QPushButton::clicked, this, [this, button] { ButtonClicked(button); });
    if (b.bit == defaultBit) defaultButton_ = button;
    if (b.bit == cancelBit) cancelButton_ = button;
    buttons_.push_back(button);
  }
  buttonPanel_->resize(panelWidth, barHeight);
  buttonBar_->resize(panelWidth, barHeight);
  if (defaultButton_) {
    defaultButton_->setDefault(true);
    defaultButton_->setFocus();
  }
}

QPushButton* TMessageForm::ButtonWithResult(int result) const {
  for (QPushButton* b : buttons_)
    if (b->property("result").toInt() == result) return b;
  return nullptr;
}

namespace {
QPixmap KindIcon(int kind, QStyle* style) {
  QIcon icon;
  switch (kind) {
    case mkPlain: return {};
    case mkApplication:
      icon = QIcon(QStringLiteral(":/vantorel/MAINICON.png"));
      if (icon.isNull()) icon = QApplication::windowIcon();
      break;
    case mkWarning: icon = style->standardIcon(QStyle::SP_MessageBoxWarning); break;
    case mkError: icon = style->standardIcon(QStyle::SP_MessageBoxCritical); break;
    case mkInformation: icon = style->standardIcon(QStyle::SP_MessageBoxInformation); break;
    case mkConfirm: icon = style->standardIcon(QStyle::SP_MessageBoxQuestion); break;
    default: icon = QIcon(QStringLiteral(":/vantorel/%1.png").arg(kind)); break;
  }
  return icon.isNull() ? QPixmap() : icon.pixmap(32, 32);
}

// Markers give "\n"; ReportError's "\n\r" and stray carriage returns are one break.
QString DisplayText(const std::string& text) {
  QString s = QString::fromUtf8(text);
  s.replace(QStringLiteral("\n\r"), QStringLiteral("\n"));
  s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  s.remove(QLatin1Char('\r'));
  return s;
}

QRect MeasureText(const QFont& font, const QString& text, int maxWidth) {
  return QFontMetrics(font).boundingRect(QRect(0, 0, maxWidth, 1 << 20),
                                         Qt::TextWordWrap | Qt::TextExpandTabs, text);
}

int HalfScreenWidth() {
  QScreen* screen = QGuiApplication::primaryScreen();
  return (screen ? screen->geometry().width() : 640) / 2;
}
}  // namespace

void TMessageForm::BuildBox(const TMessageRequest& request) {
  BuildButtons(request.flags, request.helpContext);

  const TMessageText parts = SplitMessageText(request.msg, "\n");
  setWindowTitle(QString::fromUtf8(parts.caption.empty() ? KindCaption(request.kind)
                                                         : parts.caption));
  const QString text = DisplayText(parts.text);
  const QRect measured = MeasureText(font(), text, HalfScreenWidth());
  int w = measured.width(), h = measured.height();

  const QPixmap icon = KindIcon(request.kind, style());
  int contentWidth = w;
  if (!icon.isNull()) {
    iconLabel_ = new QLabel(this);
    iconLabel_->setObjectName(QStringLiteral("Image"));
    iconLabel_->setPixmap(icon);
    iconLabel_->setGeometry(horzMargin, vertMargin, 32, 32);
    contentWidth = w + horzSpacing + 32;
    h = std::max(h, 32);
  }
  int clientWidth = 2 * horzMargin + contentWidth;
  if (clientWidth < buttonPanel_->width()) {
    w += buttonPanel_->width() - clientWidth;
    clientWidth = buttonPanel_->width();
  }
  const int barHeight = buttonBar_->height();
  const int clientHeight = h + vertMargin + vertSpacing + barHeight;

  textLabel_ = new QLabel(text, this);
  textLabel_->setObjectName(QStringLiteral("Message"));
  textLabel_->setWordWrap(true);
  textLabel_->setTextFormat(Qt::PlainText);
  Qt::Alignment align = Qt::AlignHCenter;
  if (request.flags & mf::RightJustify)
    align = Qt::AlignRight;
  else if (request.flags & mf::LeftJustify)
    align = Qt::AlignLeft;
  textLabel_->setAlignment(align | Qt::AlignTop);
  textLabel_->setGeometry(clientWidth - w - horzMargin, vertMargin, w, h);

  buttonBar_->setGeometry(0, clientHeight - barHeight, clientWidth, barHeight);
  buttonPanel_->move(clientWidth - buttonPanel_->width(), 0);
  setFixedSize(clientWidth, clientHeight);
  if (request.offerDontShowAgain) AddDontShowAgain();
  CenterControlAt(this, GetControlCenter(nullptr));
}

void TMessageForm::AddDontShowAgain() {
  dontShow_ = new QCheckBox(QStringLiteral("Don't show this message again"), this);
  dontShow_->setObjectName(QStringLiteral("DontShowAgain"));
  const int boxHeight = dontShow_->sizeHint().height();
  const QRect textRect = MeasureText(font(), dontShow_->text(), width());
  const int boxWidth = boxHeight + horzSpacing + textRect.width();
  int clientWidth = width();
  // A short message must not clip the box's own text.
  if (boxWidth + 2 * horzMargin > clientWidth) {
    const int grow = boxWidth + 2 * horzMargin - clientWidth;
    clientWidth += grow;
    textLabel_->move(textLabel_->x() + grow, textLabel_->y());
    buttonPanel_->move(buttonPanel_->x() + grow, 0);
  }
  const int grow = boxHeight + 2 * vertSpacing;
  const int barTop = buttonBar_->y();
  dontShow_->setGeometry(std::max(horzMargin, (clientWidth - boxWidth) / 2), barTop + vertSpacing,
                         boxWidth, boxHeight);
  buttonBar_->setGeometry(0, barTop + grow, clientWidth, buttonBar_->height());
  setFixedSize(clientWidth, height() + grow);
}

void TMessageForm::ButtonClicked(QPushButton* button) {
  const int result = button->property("result").toInt();
  if (result == mrNone) {
    MessageService().ShowHelp(helpContext_);
    return;
  }
  done(result);
}

void TMessageForm::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    // Escape presses the cancel button; a box without one ignores it.
    if (cancelButton_) cancelButton_->click();
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void TMessageForm::reject() { done(mrCancel); }

// ---- Placement records ----

namespace {
// Until a configuration file backs it, the records live for the run.
std::map<std::string, std::vector<int>>& RunRecords() {
  static std::map<std::string, std::vector<int>> records;
  return records;
}
TPlacementStore DefaultStore() {
  TPlacementStore s;
  s.readIntegers = [](const std::string& key, int* values, int count) {
    auto it = RunRecords().find(key);
    if (it == RunRecords().end()) return 0;
    const int n = std::min(count, int(it->second.size()));
    for (int i = 0; i < n; ++i) values[i] = it->second[size_t(i)];
    return n;
  };
  s.writeIntegers = [](const std::string& key, const int* values, int count) {
    RunRecords()[key].assign(values, values + count);
  };
  return s;
}
TPlacementStore& Store() {
  static TPlacementStore store = DefaultStore();
  return store;
}
}  // namespace

void SetPlacementStore(TPlacementStore store) {
  const TPlacementStore d = DefaultStore();
  Store().readIntegers = store.readIntegers ? store.readIntegers : d.readIntegers;
  Store().writeIntegers = store.writeIntegers ? store.writeIntegers : d.writeIntegers;
}

bool ReadPlacement(const std::string& key, TPlacement& placement) {
  TPlacement p{};
  if (Store().readIntegers(key, p.data(), 4) != 4) return false;
  placement = p;
  return true;
}

void WritePlacement(const std::string& key, const TPlacement& placement) {
  Store().writeIntegers(key, placement.data(), 4);
}

std::string PlacementKeyOf(const QWidget* form) {
  std::string name = form->metaObject()->className();
  const size_t colon = name.rfind(':');
  return colon == std::string::npos ? name : name.substr(colon + 1);
}

int ShowModalRemembered(QWidget* owner, QDialog* form, bool cancelOnDeactivate) {
  try {
    const std::string key = PlacementKeyOf(form);
    QPoint center = GetControlCenter(owner);
    TPlacement p;
    if (ReadPlacement(key, p)) {
      center += QPoint(p[0], p[1]);
      const bool sizeable = form->minimumSize() != form->maximumSize();
      if (sizeable && p[2] > 0 && p[3] > 0) form->resize(p[2], p[3]);
    }
    CenterControlAt(form, center);
    const int result = ShowModalGuarded(form, cancelOnDeactivate);
    const QPoint now = GetControlCenter(form) - GetControlCenter(owner);
    WritePlacement(key, TPlacement{now.x(), now.y(), form->width(), form->height()});
    return result;
  } catch (...) {
    return mrCancel;
  }
}

// ---- The windowed message service ----

namespace {
bool HaveWidgets() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }
}  // namespace

TMessageAnswer TQtMessageService::Ask(const TMessageRequest& request) {
  if (!HaveWidgets()) return THeadlessMessageService().Ask(request);
  TMessageForm form(OwnerWidget(request.owner));
  form.BuildBox(request);
  TMessageAnswer answer;
  answer.result = ShowModalRemembered(OwnerWidget(request.owner), &form,
                                      (request.flags & mf::CancelOnDeactivate) != 0);
  answer.dontShowAgain = form.DontShowAgainBox() && form.DontShowAgainBox()->isChecked();
  return answer;
}

void TQtMessageService::ShowSystemMessage(const std::string& caption, const std::string& text) {
  if (!HaveWidgets()) {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    return;
  }
  QMessageBox box(QMessageBox::Critical, QString::fromUtf8(caption), DisplayText(text),
                  QMessageBox::Ok);
  box.exec();
}

void TQtMessageService::RequestTerminate() {
  // The program ends once control is back in its event loop.
  if (QCoreApplication::instance())
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
}

void TQtMessageService::ShowHelp(int helpContext) {
  ShowMessageBox(nullptr,
                 "No help is installed for this topic (help context " +
                     std::to_string(helpContext) + ").",
                 mkInformation, mf::Ok, 0);
}

void InstallMessageBoxes() {
  static TQtMessageService service;
  SetMessageService(&service);
}

}  // namespace vt
