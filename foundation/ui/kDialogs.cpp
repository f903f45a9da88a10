/*
 * Builds the program's windowed message boxes and its folder and file picker, and remembers where
 * each dialog was placed. TMessageForm lays out a fixed-size box from a request in a set order:
 * the buttons first, then the text and icon sized around them, then an optional "don't show again"
 * box inserted above the buttons. All spacing is scaled from the font's average character size.
 * TQtMessageService shows these boxes through ShowModalRemembered, which keeps each dialog class's
 * offset and size in the configuration file, or in a per-run map when there is no file, and falls
 * back to headless output when no QApplication runs. TSelectDialog lists drives and folders in two
 * views that share one model and one selection; NavigateTo is the single route by which the
 * listing changes, and SelectClicked checks the typed path before the dialog closes. SelectFolder
 * fills the history, opens the dialog and hands back the chosen path.
 */
#include "foundation/ui/kDialogs.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QListView>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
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

#include "foundation/kCfgFile.h"
#include "foundation/kHelpContexts.h"
#include "foundation/kNewFile.h"
#include "foundation/kSysUtil.h"
#include "foundation/ui/kExplBar.h"
#include "foundation/ui/kHelpWin.h"
#include "foundation/ui/kImgList.h"
#include "foundation/ui/kPathBox.h"
#include "foundation/ui/kSysUtilUi.h"

namespace vt {

QSize MeasureAverageCharSize(const QFont& font) {
  const QFontMetrics fm(font);
  const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  // Averages the advance over the 52 letters; the height is the font's full line height.
  return QSize(fm.horizontalAdvance(letters) / 52, fm.height());
}

int MulDivRound(int value, int numerator, int denominator) {
  const int64_t p = int64_t(value) * numerator;
  const int64_t half = denominator / 2;
  // Rounds half away from zero, using 64-bit arithmetic so the product cannot overflow. Example:
  // (8, 7, 4) gives 56 + 2 = 58, divided by 4 is 14. Another: (-5, 1, 2) gives -5 - 1 = -6,
  // divided by 2 is -3.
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
  // Horizontal values are in quarters of an average character width and vertical values in eighths
  // of the line height. With cx = 7, horzMargin is MulDivRound(8, 7, 4) = 14 and buttonWidth is
  // 88.
  horzMargin = MulDivRound(8, cx, 4);
  vertMargin = MulDivRound(8, cy, 8);
  horzSpacing = MulDivRound(10, cx, 4);
  vertSpacing = MulDivRound(5, cy, 8);
  buttonWidth = MulDivRound(50, cx, 4);
  buttonHeight = MulDivRound(14, cy, 8);
  buttonSpacing = MulDivRound(4, cx, 4);
}

// Must run before BuildBox's layout, which needs the button panel's width and the bar's height.
void TMessageForm::BuildButtons(TMessageFlags flags, int helpContext) {
  helpContext_ = helpContext;
  buttonBar_ = new QWidget(this);
  buttonBar_->setObjectName(QStringLiteral("ButtonBar"));
  buttonPanel_ = new QWidget(buttonBar_);
  buttonPanel_->setObjectName(QStringLiteral("ButtonPanel"));
  const int barHeight = vertSpacing + buttonHeight + vertMargin;
  // Starting at 2 * margin - spacing means each button's added width + spacing leaves exactly one
  // margin on each side. With margin 14, spacing 7 and width 88: the start is 21, the first button
  // sits at x = 116 - 88 - 14 = 14, the second at 109, and the panel ends 211 wide.
  int panelWidth = 2 * horzMargin - buttonSpacing;
  const TMessageFlags defaultBit = DefaultButtonOf(flags), cancelBit = CancelButtonOf(flags);
  for (const TMessageButton& b : ButtonsOf(flags, helpContext)) {
    panelWidth += buttonWidth + buttonSpacing;
    auto* button = new QPushButton(QString::fromUtf8(b.caption), buttonPanel_);
    button->setGeometry(panelWidth - buttonWidth - horzMargin, vertSpacing, buttonWidth,
                        buttonHeight);
    // ButtonClicked and ButtonWithResult read the result back from this property.
    button->setProperty("result", b.result);
    // autoDefault is off, so only the chosen default button responds to Return without having
    // focus.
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
    // A plain box has no icon, and BuildBox then creates no image label.
    case mkPlain: return {};
    case mkApplication:
      icon = QIcon(QStringLiteral(":/vantorel/MAINICON.png"));
      if (icon.isNull()) icon = QApplication::windowIcon();
      break;
    case mkWarning: icon = style->standardIcon(QStyle::SP_MessageBoxWarning); break;
    case mkError: icon = style->standardIcon(QStyle::SP_MessageBoxCritical); break;
    case mkInformation: icon = style->standardIcon(QStyle::SP_MessageBoxInformation); break;
    case mkConfirm: icon = style->standardIcon(QStyle::SP_MessageBoxQuestion); break;
    // Any other kind is looked up as a resource picture named by its number.
    default: icon = QIcon(QStringLiteral(":/vantorel/%1.png").arg(kind)); break;
  }
  return icon.isNull() ? QPixmap() : icon.pixmap(32, 32);
}

// Markers give "\n"; ReportError's "\n\r" and stray carriage returns are one break.
QString DisplayText(const std::string& text) {
  QString s = QString::fromUtf8(text);
  // "\n\r" is replaced before "\r\n", and any remaining lone '\r' is then dropped.
  s.replace(QStringLiteral("\n\r"), QStringLiteral("\n"));
  s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  s.remove(QLatin1Char('\r'));
  return s;
}

QRect MeasureText(const QFont& font, const QString& text, int maxWidth) {
  // The 1 << 20 height makes the rectangle effectively unbounded downward, so only maxWidth limits
  // the wrapped layout.
  return QFontMetrics(font).boundingRect(QRect(0, 0, maxWidth, 1 << 20),
                                         Qt::TextWordWrap | Qt::TextExpandTabs, text);
}

// A path or a name has no blank to wrap at: it may wrap after its
// separators, and a word still wider than a line anywhere, so a message
// never grows wider than the screen.
QString WrappableText(const QString& text, const QFont& font, int maxWidth) {
  constexpr QChar kBreak(0x200B);  // ZERO WIDTH SPACE: a break opportunity, drawn as nothing
  const QFontMetrics metrics(font);
  QString out;
  out.reserve(text.size() * 2);
  QString word;
  const auto flush = [&] {
    const bool tooWide = metrics.horizontalAdvance(word) > maxWidth;
    for (int i = 0; i < word.size(); ++i) {
      out += word[i];
      const bool last = i + 1 == word.size();
      // No break follows a word's last character. In a too-wide word every other character gets a
      // break. Otherwise a break goes only after each '\\' or '/', so "/usr/lib" becomes '/',
      // break, "usr/", break, "lib".
      if (!last && (tooWide || word[i] == u'\\' || word[i] == u'/')) out += kBreak;
    }
    word.clear();
  };
  for (QChar c : text) {
    if (c == u' ' || c == u'\n' || c == u'\t') {
      flush();
      // Blanks, newlines and tabs end a word and are copied as they are.
      out += c;
    } else {
      word += c;
    }
  }
  flush();
  return out;
}

int HalfScreenWidth() {
  QScreen* screen = QGuiApplication::primaryScreen();
  // Without a primary screen the width falls back to 640, giving 320.
  return (screen ? screen->geometry().width() : 640) / 2;
}
}  // namespace

void TMessageForm::BuildBox(const TMessageRequest& request) {
  // The buttons come first: their panel width can widen the box below.
  BuildButtons(request.flags, request.helpContext);

  const TMessageText parts = SplitMessageText(request.msg, "\n");
  // A caption taken from the message text wins; otherwise the kind's default caption is used.
  setWindowTitle(QString::fromUtf8(parts.caption.empty() ? KindCaption(request.kind)
                                                         : parts.caption));
  // The same half-screen width both wraps and measures, so the label's computed height matches its
  // drawn lines.
  const QString text = WrappableText(DisplayText(parts.text), font(), HalfScreenWidth());
  const QRect measured = MeasureText(font(), text, HalfScreenWidth());
  int w = measured.width(), h = measured.height();

  const QPixmap icon = KindIcon(request.kind, style());
  int contentWidth = w;
  if (!icon.isNull()) {
    iconLabel_ = new QLabel(this);
    iconLabel_->setObjectName(QStringLiteral("Image"));
    iconLabel_->setPixmap(icon);
    iconLabel_->setGeometry(horzMargin, vertMargin, 32, 32);
    // The icon adds its 32 pixels plus spacing to the width, and the text block is at least as
    // tall as the icon.
    contentWidth = w + horzSpacing + 32;
    h = std::max(h, 32);
  }
  int clientWidth = 2 * horzMargin + contentWidth;
  if (clientWidth < buttonPanel_->width()) {
    // When the buttons are wider than the text, the label takes up the extra width, so centred or
    // right-aligned text lines up across the full box.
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
  // The label is anchored from the right. With an icon its x works out to horzMargin + 32 +
  // horzSpacing, just right of the image.
  textLabel_->setGeometry(clientWidth - w - horzMargin, vertMargin, w, h);

  buttonBar_->setGeometry(0, clientHeight - barHeight, clientWidth, barHeight);
  // Keeps the buttons flush right in a bar that spans the whole box.
  buttonPanel_->move(clientWidth - buttonPanel_->width(), 0);
  setFixedSize(clientWidth, clientHeight);
  // Runs after setFixedSize because AddDontShowAgain grows the box from its current width and
  // height.
  if (request.offerDontShowAgain) AddDontShowAgain();
  CenterControlAt(this, GetControlCenter(nullptr));
}

void TMessageForm::AddDontShowAgain() {
  dontShow_ = new QCheckBox(QStringLiteral("Don't show this message again"), this);
  dontShow_->setObjectName(QStringLiteral("DontShowAgain"));
  const int boxHeight = dontShow_->sizeHint().height();
  const QRect textRect = MeasureText(font(), dontShow_->text(), width());
  // The box's indicator is taken as square, as wide as the box is tall, and followed by spacing
  // and its caption.
  const int boxWidth = boxHeight + horzSpacing + textRect.width();
  int clientWidth = width();
  // A short message must not clip the box's own text.
  if (boxWidth + 2 * horzMargin > clientWidth) {
    const int grow = boxWidth + 2 * horzMargin - clientWidth;
    clientWidth += grow;
    // Shifts the right-anchored label and button panel by the same amount, so they stay where
    // BuildBox placed them relative to the right edge.
    textLabel_->move(textLabel_->x() + grow, textLabel_->y());
    buttonPanel_->move(buttonPanel_->x() + grow, 0);
  }
  // Inserts a row of box height plus two spacings where the button bar was, and moves the bar down
  // by that amount.
  const int grow = boxHeight + 2 * vertSpacing;
  const int barTop = buttonBar_->y();
  // The box is centred but never starts left of the margin.
  dontShow_->setGeometry(std::max(horzMargin, (clientWidth - boxWidth) / 2), barTop + vertSpacing,
                         boxWidth, boxHeight);
  buttonBar_->setGeometry(0, barTop + grow, clientWidth, buttonBar_->height());
  setFixedSize(clientWidth, height() + grow);
}

void TMessageForm::ButtonClicked(QPushButton* button) {
  const int result = button->property("result").toInt();
  // mrNone marks the Help button: it opens help and leaves the box open.
  if (result == mrNone) {
    MessageService().ShowHelp(helpContext_);
    return;
  }
  done(result);
}

namespace {
// F1 shows the help of the dialog's context (none for 0); true when it did.
bool ShowHelpOnF1(QKeyEvent* event, int helpContext) {
  // Returns false, so the key goes on to normal handling, for any key other than bare F1 or when
  // there is no context.
  if (event->key() != Qt::Key_F1 || event->modifiers() != Qt::NoModifier || helpContext == 0) return false;
  MessageService().ShowHelp(helpContext);
  event->accept();
  return true;
}
}  // namespace

void TMessageForm::keyPressEvent(QKeyEvent* event) {
  // F1 shows the box's help, as its Help button does.
  if (ShowHelpOnF1(event, helpContext_)) return;
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    // Escape presses the cancel button; a box without one ignores it.
    if (cancelButton_) cancelButton_->click();
    event->accept();
    return;
  }
  const bool enter = (event->key() == Qt::Key_Return && event->modifiers() == Qt::NoModifier) ||
                     (event->key() == Qt::Key_Enter && (event->modifiers() & ~Qt::KeypadModifier) == 0);
  auto* focused = qobject_cast<QPushButton*>(focusWidget());
  // Only this box's own enabled buttons are pressed this way. Focus anywhere else falls through to
  // QDialog's handling of the default button.
  if (enter && focused && focused->isEnabled() && std::find(buttons_.begin(), buttons_.end(), focused) != buttons_.end()) {
    // Return presses the button that has the keys, as everywhere on the
    // desktop (a progress dialog's Cancel is no default button); with the
    // keys elsewhere it presses the default button.
    focused->click();
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

// Closing the window or rejecting by other means yields mrCancel instead of QDialog's 0.
void TMessageForm::reject() { done(mrCancel); }

// ---- Placement records ----

namespace {
// The configuration file keeps the records; before it exists (or without
// one, as in tools) they live for the run.
std::map<std::string, std::vector<int>>& RunRecords() {
  // A function-local static, created on first use and kept until the program exits.
  static std::map<std::string, std::vector<int>> records;
  return records;
}
int ReadRecord(const std::string& key, int* values, int count) {
  // Returns how many integers were read, which ReadPlacement requires to be exactly 4.
  if (ConfigFile) return int(ConfigFile->ReadIntegers(key, values, count));
  auto it = RunRecords().find(key);
  if (it == RunRecords().end()) return 0;
  const int n = std::min(count, int(it->second.size()));
  for (int i = 0; i < n; ++i) values[i] = it->second[size_t(i)];
  return n;
}
void WriteRecord(const std::string& key, const int* values, int count) {
  if (ConfigFile)
    ConfigFile->WriteIntegers(key, values, count);
  else
    RunRecords()[key].assign(values, values + count);
}
}  // namespace

bool ReadPlacement(const std::string& key, TPlacement& placement) {
  TPlacement p{};
  if (ReadRecord(key, p.data(), 4) != 4) return false;
  // The record comes from a file a user may edit: offsets and sizes are
  // kept within what any desktop can show, so that adding them to a
  // window's place cannot overflow.
  constexpr int kMaxPixels = 1 << 16;
  // The first two entries, the offsets, are clamped to ±65536. The last two, the sizes, are
  // clamped to 0..65536.
  for (size_t i = 0; i < p.size(); ++i) p[i] = std::clamp(p[i], i < 2 ? -kMaxPixels : 0, kMaxPixels);
  placement = p;
  return true;
}

void WritePlacement(const std::string& key, const TPlacement& placement) {
  WriteRecord(key, placement.data(), 4);
}

std::string PlacementKeyOf(const QWidget* form) {
  std::string name = form->metaObject()->className();
  const size_t colon = name.rfind(':');
  // Drops the namespace: "vt::TSelectDialog" becomes "TSelectDialog", so every dialog of one class
  // shares one record.
  return colon == std::string::npos ? name : name.substr(colon + 1);
}

int ShowModalRemembered(QWidget* owner, QDialog* form, bool cancelOnDeactivate) {
  const std::string key = PlacementKeyOf(form);
  // The record stores the offset from the owner's centre, so the dialog follows its owner to
  // wherever it is now.
  const QPoint ownerCenter = GetControlCenter(owner);
  QPoint offset(0, 0);
  QSize wanted;
  TPlacement p;
  if (ReadPlacement(key, p)) {
    offset = QPoint(p[0], p[1]);
    // Only a dialog whose minimum and maximum sizes differ gets a size restored; a zero or
    // negative recorded size is ignored.
    const bool sizeable = form->minimumSize() != form->maximumSize();
    if (sizeable && p[2] > 0 && p[3] > 0) {
      // A size the screen cannot hold (a larger font, a smaller screen) is
      // shown as large as it can, and kept for a screen that can.
      wanted = QSize(p[2], p[3]);
      // The size is bounded by the screen area at the target point but never made smaller than the
      // dialog's minimum.
      form->resize(wanted.boundedTo(WindowBounds(form, ownerCenter + offset).size()).expandedTo(form->minimumSize()));
    }
  }
  const QSize shown = form->size();
  CenterControlAt(form, ownerCenter + offset);
  const QPoint placed = form->geometry().topLeft();
  const int result = ShowModalGuarded(form, cancelOnDeactivate);
  // Only the user's moves change the record: a dialog that grew or shrank
  // while it was open, or that was kept inside the screen, keeps the offset
  // it was opened at, so it opens at the same place every time.
  // A dialog left maximised, minimised or full-screen keeps the record of
  // its normal place and size: the next one opens where that was.
  if (form->windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen)) return result;
  const QPoint moved = form->geometry().topLeft() - placed;
  // If the user did not resize, the wanted size is written back unchanged. Example: a recorded
  // 1200x900 shown as 1000x700 on a small screen is kept as 1200x900.
  const QSize size = wanted.isValid() && form->size() == shown ? wanted : form->size();
  // Example: offset (20, 0) and placed at (300, 200); the user moves it to (350, 180), so the new
  // offset is (70, -20).
  WritePlacement(key, TPlacement{offset.x() + moved.x(), offset.y() + moved.y(), size.width(), size.height()});
  return result;
}

// ---- The windowed message service ----

namespace {
bool HaveWidgets() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }
}  // namespace

TMessageAnswer TQtMessageService::Ask(const TMessageRequest& request) {
  // Without a QApplication, for instance under a bare QCoreApplication, the headless service
  // answers instead.
  if (!HaveWidgets()) return THeadlessMessageService().Ask(request);
  TMessageForm form(OwnerWidget(request.owner));
  form.BuildBox(request);
  TMessageAnswer answer;
  answer.result = ShowModalRemembered(OwnerWidget(request.owner), &form,
                                      (request.flags & mf::CancelOnDeactivate) != 0);
  // The check box exists only when the request offered it.
  answer.dontShowAgain = form.DontShowAgainBox() && form.DontShowAgainBox()->isChecked();
  return answer;
}

void TQtMessageService::ShowSystemMessage(const std::string& caption, const std::string& text) {
  if (!HaveWidgets()) {
    // Without widgets the message goes to stderr as "caption: text".
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    return;
  }
  // A stock QMessageBox, which needs no TMessageForm and no placement records.
  QMessageBox box(QMessageBox::Critical, QString::fromUtf8(caption), DisplayText(text),
                  QMessageBox::Ok);
  box.exec();
}

void TQtMessageService::RequestTerminate() {
  // The program ends once control is back in its event loop.
  if (QCoreApplication::instance())
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
}

namespace {
void SayNoHelp(int helpContext) {
  ShowMessageBox(nullptr,
                 "No help is installed for this topic (help context " + std::to_string(helpContext) + ").",
                 mkInformation, mf::Ok, 0);
}
}  // namespace

void TQtMessageService::ShowHelp(int helpContext) {
  // The fallback message box is also shown when there are no widgets; that box is then answered
  // through the headless path.
  if (!HaveWidgets() || !ShowHelpTopic(helpContext)) SayNoHelp(helpContext);
}

void TQtMessageService::ShowHelpPopup(int helpContext, TWindowRef control) {
  if (!HaveWidgets() || !vt::ShowHelpPopup(helpContext, OwnerWidget(control))) SayNoHelp(helpContext);
}

void InstallMessageBoxes() {
  // A function-local static, so the registered service outlives every caller.
  static TQtMessageService service;
  SetMessageService(&service);
  // The configuration store's last report (a failed save) becomes the
  // system's plain box, which needs none of the program's windows.
  SetFatalErrorReporter([](const std::string& text, const std::string& caption) {
    MessageService().ShowSystemMessage(caption, text);
  });
}


// ---- TSelectDialog ----

namespace {
// Holds each row's file-system name, separate from its displayed text. For drives it is the root
// path with a trailing slash.
constexpr int kHiddenNameRole = Qt::UserRole + 1;

bool IsHiddenName(const std::string& name) { return !name.empty() && name[0] == '.'; }

// A name the selection dialog may create: none of < > [ ] | ? * and no double quote.
bool IsValidNewName(const std::string& rest) {
  // The name may still contain '/': SelectClicked passes the whole missing tail, such as
  // "new/sub".
  return !rest.empty() && rest.find_first_of("<>[]|?*\"") == std::string::npos;
}

// One name for renaming in place: no separator, not "." or "..".
bool IsSingleName(const std::string& name) {
  // The check for an embedded NUL matters because newName comes from a QString, which can contain
  // one.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

std::string FirstComponent(const std::string& rest) {
  const size_t slash = rest.find('/');
  return slash == std::string::npos ? rest : rest.substr(0, slash);
}

QWidget* MakePanel(const char* name, QWidget* parent) {
  auto* w = new QWidget(parent);
  w->setObjectName(QString::fromLatin1(name));
  return w;
}
}  // namespace

// The Build* calls must run before ConnectControls and SetView, because both use the widgets those
// calls create.
TSelectDialog::TSelectDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("TSelectDialog"));
  setWindowTitle(QStringLiteral("SelectDialog"));
  resize(488, 353);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  Panel2 = MakePanel("Panel2", this);
  Panel2->setFixedHeight(8);
  BuildPathBar();
  BuildListViews();
  BuildBottomPanels();
  // From top to bottom: an 8-pixel spacer, the path bar, the list (the only stretching row), the
  // history box and the buttons.
  outer->addWidget(Panel2);
  outer->addWidget(Panel1);
  outer->addWidget(kListView, 1);
  outer->addWidget(Panel4);
  outer->addWidget(Panel3);
  setTabOrder(ButtonSelect, ButtonCancel);
  ConnectControls();
  SetView(EBar->Selected());
}

// The path box and the tool bar's buttons.
void TSelectDialog::BuildPathBar() {
  Panel1 = MakePanel("Panel1", this);
  Panel1->setFixedHeight(36);
  auto* top = new QHBoxLayout(Panel1);
  top->setContentsMargins(0, 0, 0, 0);
  Panel6 = MakePanel("Panel6", Panel1);
  PathBox = new TPathBox(Panel6);
  PathBox->setObjectName(QStringLiteral("PathBox"));
  auto* pathLayout = new QVBoxLayout(Panel6);
  pathLayout->setContentsMargins(8, 2, 8, 0);
  pathLayout->addWidget(PathBox);
  pathLayout->addStretch();
  EBar = new TExplorerToolbar(Panel1);
  EBar->setObjectName(QStringLiteral("EBar"));
  EBar->SetButtonVisible(ebe::Views | ebe::LevelUp | ebe::NewFolder);
  EBar->SetButtonEnable(ebe::Views | ebe::LevelUp | ebe::NewFolder);
  EBar->SetButtonLeft(16);
  EBar->SetButtonSpace(8);
  EBar->SetButtonTop(2);
  // At least 136 pixels wide, or wider if the toolbar already needs more.
  EBar->setFixedWidth(std::max(136, EBar->width()));
  top->addWidget(Panel6, 1);
  top->addWidget(EBar);
}

// The icon and the detail view of one model and one selection.
void TSelectDialog::BuildListViews() {
  model_ = new QStandardItemModel(0, 4, this);
  model_->setHorizontalHeaderLabels({"Name", "Size", "Type", "Modified"});
  kListView = new QStackedWidget(this);
  kListView->setObjectName(QStringLiteral("kListView"));
  iconView_ = new QListView(kListView);
  iconView_->setModel(model_);
  detailView_ = new QTreeView(kListView);
  detailView_->setModel(model_);
  // Both views share the model and the icon view's selection model, so switching views keeps the
  // current item and the selection.
  detailView_->setSelectionModel(iconView_->selectionModel());
  detailView_->setRootIsDecorated(false);
  detailView_->setItemsExpandable(false);
  detailView_->setColumnWidth(0, 150);
  detailView_->setColumnWidth(1, 60);
  detailView_->setColumnWidth(2, 140);
  detailView_->setColumnWidth(3, 100);
  for (QAbstractItemView* v : {static_cast<QAbstractItemView*>(iconView_),
                               static_cast<QAbstractItemView*>(detailView_)}) {
    // Editing starts only by the edit key, never by a click, since a click opens the item.
    v->setEditTriggers(QAbstractItemView::EditKeyPressed);
    // A click opens a folder at once, so the second half of a double click
    // (and its activation) would open whatever now lies under the mouse: for
    // the double-click time after a click opened a folder, the list ignores
    // further clicks and activations.
    connect(v, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
      if (ClickSettling()) return;
      const std::string before = currentFolder_;
      ItemActivated(index);
      // The timer restarts only when the click actually changed folders; a click on a file does
      // not begin the settling time.
      if (currentFolder_ != before) lastClickOpen_.start();
    });
    connect(v, &QAbstractItemView::activated, this, [this](const QModelIndex& index) {
      if (!ClickSettling()) ItemActivated(index);
    });
  }
  kListView->addWidget(iconView_);
  kListView->addWidget(detailView_);
}

// The recent-paths box, then the Select and Cancel buttons.
void TSelectDialog::BuildBottomPanels() {
  Panel4 = MakePanel("Panel4", this);
  Panel4->setFixedHeight(30);
  MRUcombo = new QComboBox(Panel4);
  MRUcombo->setObjectName(QStringLiteral("MRUcombo"));
  MRUcombo->setEditable(true);
  // NoInsert stops typed paths from being added to the history list.
  MRUcombo->setInsertPolicy(QComboBox::NoInsert);
  auto* comboLayout = new QVBoxLayout(Panel4);
  comboLayout->setContentsMargins(8, 0, 8, 2);
  comboLayout->addStretch();
  comboLayout->addWidget(MRUcombo);

  Panel3 = MakePanel("Panel3", this);
  Panel3->setFixedHeight(41);
  Panel5 = MakePanel("Panel5", Panel3);
  Panel5->setFixedWidth(240);
  ButtonSelect = new QPushButton(QStringLiteral("Select"), Panel5);
  ButtonSelect->setObjectName(QStringLiteral("ButtonSelect"));
  ButtonSelect->setGeometry(16, 8, 96, 28);
  ButtonCancel = new QPushButton(QStringLiteral("Cancel"), Panel5);
  ButtonCancel->setObjectName(QStringLiteral("ButtonCancel"));
  ButtonCancel->setGeometry(128, 8, 96, 28);
  auto* bottom = new QHBoxLayout(Panel3);
  bottom->setContentsMargins(0, 0, 0, 0);
  bottom->addStretch();
  bottom->addWidget(Panel5);
}

void TSelectDialog::ConnectControls() {
  // Each path change in the path box goes through NavigateTo, whose re-entry guard also stops
  // echoes of its own SetPath.
  connect(PathBox, &TPathBox::pathChanged, this, [this] { NavigateTo(PathBox->GetPath()); });
  EBar->onLevelUp = [this] { LevelUp(); };
  EBar->onNewFolder = [this] { NewFolder(); };
  EBar->onSelect = [this] { SetView(EBar->Selected()); };
  connect(MRUcombo, QOverload<int>::of(&QComboBox::activated), this,
          [this](int) { NavigateTo(MRUcombo->currentText().toStdString()); });
  connect(MRUcombo->lineEdit(), &QLineEdit::textEdited, this, &TSelectDialog::ComboTyped);
  MRUcombo->installEventFilter(this);
  MRUcombo->lineEdit()->installEventFilter(this);
  connect(ButtonSelect, &QPushButton::clicked, this, &TSelectDialog::SelectClicked);
  // No path, nothing to select: an empty box would close the dialog as
  // chosen with nothing chosen.
  connect(MRUcombo, &QComboBox::editTextChanged, this,
          [this](const QString& text) { ButtonSelect->setEnabled(!text.trimmed().isEmpty()); });
  // Select starts disabled until the edit text first changes to something non-blank.
  ButtonSelect->setEnabled(false);
  connect(ButtonCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
  // Any edit of a cell reaches ItemRenamed, which filters out the changes made while rows are
  // added or put back.
  connect(model_, &QStandardItemModel::itemChanged, this, &TSelectDialog::ItemRenamed);
}

TSelectDialog::~TSelectDialog() = default;

// Enter in the path box selects what it shows: the history's completion of
// the typed text is accepted and selected with one key, not two.
bool TSelectDialog::eventFilter(QObject* watched, QEvent* event) {
  if ((watched == MRUcombo || watched == MRUcombo->lineEdit()) && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    // With the popup open, Enter is left to the popup to pick an item.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !MRUcombo->view()->isVisible()) {
      QLineEdit* edit = MRUcombo->lineEdit();
      edit->deselect();
      // Deselecting and moving the caret to the end keeps the completed text as the box's value
      // before Select reads it.
      edit->setCursorPosition(int(edit->text().size()));
      ButtonSelect->click();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

bool TSelectDialog::ClickSettling() const {
  // A timer that has never been started is invalid, so before the first folder-opening click
  // nothing is ignored.
  return lastClickOpen_.isValid() && lastClickOpen_.elapsed() < QApplication::doubleClickInterval();
}

QAbstractItemView* TSelectDialog::ActiveView() const {
  return static_cast<QAbstractItemView*>(kListView->currentWidget());
}

void TSelectDialog::SetView(int view) {
  // 3 shows the detail view. 0, 1 and 2 reuse the list view: 0 is icon mode, top to bottom, with
  // 32-pixel icons; 1 is icon mode, left to right, with 16-pixel icons; 2 is list mode with
  // 16-pixel icons.
  if (view == 3) {
    kListView->setCurrentWidget(detailView_);
    return;
  }
  iconView_->setViewMode(view == 2 ? QListView::ListMode : QListView::IconMode);
  iconView_->setFlow(view == 1 ? QListView::LeftToRight : QListView::TopToBottom);
  iconView_->setWrapping(true);
  iconView_->setIconSize(view == 0 ? QSize(32, 32) : QSize(16, 16));
  iconView_->setResizeMode(QListView::Adjust);
  kListView->setCurrentWidget(iconView_);
}

void TSelectDialog::AppendRow(const QPixmap& icon, const QString& name, const QString& size,
                              const QString& type, const QString& modified,
                              const std::string& hidden) {
  auto* nameItem = new QStandardItem(QIcon(icon), name);
  nameItem->setData(QString::fromStdString(hidden), kHiddenNameRole);
  // Names can be edited only inside a folder, never in the list of roots.
  nameItem->setEditable(!currentFolder_.empty());
  auto* sizeItem = new QStandardItem(size);
  sizeItem->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
  QList<QStandardItem*> row{nameItem, sizeItem, new QStandardItem(type),
                            new QStandardItem(modified)};
  for (int i = 1; i < 4; ++i) row[i]->setEditable(false);
  // filling_ makes ItemRenamed ignore any change signals raised while the row is added.
  filling_ = true;
  model_->appendRow(row);
  filling_ = false;
}

std::string TSelectDialog::HiddenName(int row) const {
  QStandardItem* item = model_->item(row, 0);
  // Returns an empty string for a row that does not exist.
  return item ? item->data(kHiddenNameRole).toString().toStdString() : std::string();
}

int TSelectDialog::RowOf(const std::string& hiddenName) const {
  for (int r = 0; r < model_->rowCount(); ++r)
    if (HiddenName(r) == hiddenName) return r;
  // Returns the first matching row, or -1 if there is none.
  return -1;
}

QStringList TSelectDialog::ListedNames() const {
  QStringList out;
  for (int r = 0; r < model_->rowCount(); ++r) out << model_->item(r, 0)->text();
  return out;
}

void TSelectDialog::ListRoots() {
  // An empty currentFolder_ is the root list, which NewFolder, ItemRenamed and AppendRow test for.
  currentFolder_.clear();
  filling_ = true;
  model_->removeRows(0, model_->rowCount());
  filling_ = false;
  TDrivesList* drives = PathBox->Drives();
  for (int i = 0; drives && i < drives->GetCount(); ++i) {
    const int image = drives->GetImageIndex(i);
    const QPixmap pm = drives->GetImages() ? drives->GetImages()->Pixmap(image) : QPixmap();
    AppendRow(pm, QString::fromStdString(drives->GetCaption(i)), QString(),
              QString::fromStdString(ShellIconsSmall().GetTypeName(image)), QString(),
              AddTrailingSlash(drives->GetRootPath(i)));
  }
  // Folders are made only inside a shown folder.
  EBar->Button(1)->setEnabled(false);
  // When choosing a folder, the root list names none, so the box is cleared.
  if (options & os::WantFolder) MRUcombo->setEditText(QString());
}

void TSelectDialog::ListFolderContents(const std::string& folder, const std::string& fileName) {
  // The folder is expected to end with '/', since both the pattern and each file's path are built
  // by appending to it.
  const std::unique_ptr<TFileList> list = ListFolder(folder + "*");
  if (!list) return;  // a folder that cannot be listed leaves the list as it was
  currentFolder_ = folder;
  filling_ = true;
  model_->removeRows(0, model_->rowCount());
  filling_ = false;
  EBar->Button(1)->setEnabled(true);
  TShellIcons& icons = ShellIconsSmall();
  const bool showHidden = options & os::ShowHidden;
  const int folderIcon = icons.GetIconIndex("?FOLDEROPEN");
  // Folders have negative indices, from -GetFolderCount() to -1; files run from 0 upward.
  for (int i = -list->GetFolderCount(); i < 0; ++i) {
    const std::string name = list->GetName(i);
    if (!showHidden && (IsHiddenName(name) || (list->GetAttributes(i) & kAttrHidden))) continue;
    AppendRow(icons.Pixmap(folderIcon), QString::fromStdString(name), QString(),
              QString::fromStdString(icons.GetTypeName(folderIcon)),
              QString::fromStdString(FormatFileTime(list->GetFileTime(i))), name);
  }
  // Files are listed only when every item is wanted or a file, not a folder, is being chosen.
  if ((options & os::ShowAllItems) || !(options & os::WantFolder)) {
    int selectRow = -1;
    for (int i = 0; i < list->GetFileCount(); ++i) {
      const std::string name = list->GetName(i);
      if (!showHidden && (IsHiddenName(name) || (list->GetAttributes(i) & kAttrHidden))) continue;
      const int icon = icons.GetIconIndex(folder + name);
      // The file being navigated to is selected and scrolled into view once its row exists.
      if (name == fileName) selectRow = model_->rowCount();
      AppendRow(icons.Pixmap(icon), QString::fromStdString(name),
                QString::fromStdString(FormatSize(int64_t(list->GetSize(i)))),
                QString::fromStdString(icons.GetTypeName(icon)),
                QString::fromStdString(FormatFileTime(list->GetFileTime(i))), name);
    }
    if (selectRow >= 0) {
      const QModelIndex index = model_->index(selectRow, 0);
      ActiveView()->setCurrentIndex(index);
      ActiveView()->scrollTo(index);
    }
  }
}

void TSelectDialog::NavigateTo(const std::string& text) {
  // A nested call, such as one raised by the PathBox->SetPath below, returns at once.
  if (navigating_) return;
  navigating_ = true;
  if (text.empty()) {
    ListRoots();
  } else {
    std::string folder, fileName;
    if (SplitFolderAndFile(text, folder, fileName)) {
      // The same folder is not listed again. Choosing a file in it only updates the box.
      if (folder != currentFolder_) ListFolderContents(folder, fileName);
      // When a folder is wanted, the box shows just the folder part of the path.
      MRUcombo->setEditText(QString::fromStdString((options & os::WantFolder) ? folder : text));
    }
  }
  // Runs on every path through this function, so a failed split or listing puts the path box back
  // to the folder actually shown.
  PathBox->SetPath(currentFolder_);
  navigating_ = false;
}

void TSelectDialog::LevelUp() { NavigateTo(PathBox->GetParentPath()); }

void TSelectDialog::ItemActivated(const QModelIndex& index) {
  // An invalid index, as from a keyboard activation, falls back to the view's current item.
  QModelIndex target = index.isValid() ? index : ActiveView()->currentIndex();
  if (!target.isValid()) return;
  const std::string path = currentFolder_ + HiddenName(target.row());
  // When a folder is wanted, activating a file does nothing.
  if (FolderExists(path) || !(options & os::WantFolder)) NavigateTo(path);
}

void TSelectDialog::SplitExisting(const std::string& text, std::string& existing,
                                  std::string& rest) const {
  // Finds the longest leading run of existing folders and returns it with a trailing slash, along
  // with the rest of the text. Example: "/home/u/new/sub" with "/home/u" existing gives "/home/u/"
  // and "new/sub".
  existing.clear();
  size_t pos = 0;
  std::string prefix;
  if (!text.empty() && text[0] == '/') {
    prefix = "/";
    pos = 1;
  }
  if (!prefix.empty() && FolderExists(prefix)) existing = prefix;
  size_t restStart = existing.empty() ? 0 : pos;
  while (pos < text.size()) {
    const size_t slash = text.find('/', pos);
    const std::string part = text.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    const size_t next = slash == std::string::npos ? text.size() : slash + 1;
    // Empty parts from doubled slashes are skipped without ending the run.
    if (!part.empty()) {
      const std::string candidate = prefix + part + "/";
      // Stops at the first missing component; everything from it on is rest.
      if (!FolderExists(candidate)) break;
      prefix = candidate;
      existing = prefix;
    }
    pos = next;
    restStart = pos;
  }
  rest = restStart < text.size() ? text.substr(restStart) : std::string();
}

void TSelectDialog::ComboTyped(const QString& typed) {
  // The list follows "~/..." to the home, as a shell reads it; the box
  // keeps what was typed.
  const std::string text = ExpandTilde(typed.toStdString());
  std::string existing, rest;
  SplitExisting(text, existing, rest);
  const size_t slash = text.rfind('/');
  const std::string folderPart = slash == std::string::npos ? std::string() : text.substr(0, slash + 1);
  // Does nothing while the longest existing folder equals the text up to its last slash. Example:
  // "/usr/nosuch/x" has the folder part "/usr/nosuch/" but the existing part "/usr/", so /usr/ is
  // listed.
  if (existing == folderPart) return;
  QLineEdit* edit = MRUcombo->lineEdit();
  const int caret = edit->cursorPosition();
  if (!existing.empty()) NavigateTo(existing);
  // NavigateTo rewrites the edit text, so the typed text and caret are restored afterwards.
  edit->setText(typed);
  edit->setCursorPosition(caret);
}

bool TSelectDialog::CreateMissingFolders(const std::string& text) {
  // Every level from the outside in, at any depth, as the user's own folders.
  return MakeFolders(text, 0777);
}

void TSelectDialog::SelectClicked() {
  const std::string typed = MRUcombo->currentText().toStdString();
  // Blank text, which Select's disabling normally prevents, does nothing here.
  if (QString::fromStdString(typed).trimmed().isEmpty()) return;
  // "~/Recovered" is the folder a shell would take it for; the box shows
  // (and hands back) that full path.
  const std::string text = ExpandTilde(typed);
  if (text != typed) MRUcombo->setEditText(QString::fromStdString(text));
  TWindowRef self = WindowRefOf(this);
  if (options & os::WantFolder) {
    // A folder named from anywhere but the root would be looked for, and
    // made, wherever the program happens to run.
    if (text[0] != '/') {
      ShowErrorBox(self,
                   "~~Folder Selection~~The directory ~~" + text +
                       "~~is not a full path.~~Please type the path from the root folder (/).",
                   kFolderSelectionHelp);
      return;
    }
    std::string existing, rest;
    SplitExisting(text, existing, rest);
    // Nothing is missing, so the path is an existing folder and is accepted.
    if (rest.empty()) {
      done(mrOk);
      return;
    }
    // The whole path: the missing part alone, behind a slash, reads as a
    // folder at the root.
    const std::string shown = RemoveTrailingSlash(existing + rest);
    if (!IsValidNewName(rest)) {
      ShowErrorBox(self,
                   "~~Folder Selection~~The directory ~~" + shown +
                       "~~does not exists and can't be created due to illegal name.",
                   kFolderSelectionHelp);
      return;
    }
    const int answer = ShowMessageBox(
        self, "~~Folder Selection~~The directory ~~" + shown + "~~does not exists. Create it ?",
        mkConfirm, mf::Yes | mf::No | mf::Cancel | mf::Help, kFolderSelectionHelp);
    // No leaves the dialog open. Any answer other than Yes, such as Cancel or closing the box,
    // cancels the whole dialog.
    if (answer == mrNo) return;
    if (answer != mrYes) {
      done(mrCancel);
      return;
    }
    CreateMissingFolders(text);
    // Checks again rather than trusting the creation call. If anything is still missing, the first
    // missing folder is named and the list shows the deepest existing one.
    SplitExisting(text, existing, rest);
    if (!rest.empty()) {
      ShowErrorBox(self, "Unable to create directory " + existing + FirstComponent(rest), kFolderSelectionHelp);
      NavigateTo(existing);
      return;
    }
    done(mrOk);
    return;
  }
  if (options & os::MustExist) {
    bool found = false;
    if (options & os::AllowArgs) {
      std::string program, parameters;
      // With arguments allowed, only the program part of the command line must be an existing
      // entry that is not a folder.
      found = SplitCommandLine(text, program, parameters) && FileOrFolderExists(program) &&
              !FolderExists(program);
    } else {
      found = FileOrFolderExists(text) && !FolderExists(text);
    }
    if (found) {
      done(mrOk);
      return;
    }
    ShowErrorBox(self,
                 "~~File Selection~~File not found :~~" + text +
                     "~~Please check the file name and try again.",
                 kFolderSelectionHelp);
    return;
  }
  const size_t slash = text.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : text.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
  // A new file is accepted when its folder exists. Example: "/tmp/out.txt" passes if "/tmp/"
  // exists. Text without a slash has no folder and is refused.
  if (!folder.empty() && FolderExists(folder)) {
    done(mrOk);
    return;
  }
  ShowErrorBox(self,
               "~~File Selection~~Unable to create file~~" + name + "~~in non-existent directory~~" +
                   folder + "~~Please check the file path and try again.",
               kFolderSelectionHelp);
}

void TSelectDialog::NewFolder() {
  if (currentFolder_.empty()) return;
  // The first free name, claimed by making it.
  const TNewEntry made = CreateExclusiveFolder(
      [this](uint32_t n) { return currentFolder_ + (n == 0 ? "--------" : "--------(" + std::to_string(n + 1) + ")"); },
      1000, 0777);
  if (!made.Created()) {
    ShowErrorBox(WindowRefOf(this), "Unable to create directory here.", kFolderSelectionHelp);
    return;
  }
  const std::string name = made.path.substr(currentFolder_.size());
  TShellIcons& icons = ShellIconsSmall();
  const int folderIcon = icons.GetIconIndex("?FOLDEROPEN");
  AppendRow(icons.Pixmap(folderIcon), QString::fromStdString(name), QString(),
            QString::fromStdString(icons.GetTypeName(folderIcon)),
            QString::fromStdString(FormatFileTime(
                UnixTimeToFileTime(QDateTime::currentSecsSinceEpoch()))),
            name);
  const QModelIndex index = model_->index(model_->rowCount() - 1, 0);
  QAbstractItemView* view = ActiveView();
  view->setFocus();
  view->setCurrentIndex(index);
  // The new folder opens for in-place editing, and committing the edit reaches ItemRenamed.
  view->edit(index);
}

void TSelectDialog::ItemRenamed(QStandardItem* item) {
  // Ignores changes made while filling, changes to other columns, and any change in the root list.
  if (filling_ || item->column() != 0 || currentFolder_.empty()) return;
  const std::string oldName = item->data(kHiddenNameRole).toString().toStdString();
  const std::string newName = item->text().toStdString();
  if (newName == oldName) return;
  // Renaming onto an existing (even empty) folder is refused.
  const bool renamed = IsSingleName(newName) &&
                       RenameEntry(TFolder::Open(currentFolder_), oldName, newName) == TNewOutput::placed;
  // Held around the write-back so that changing the item here does not re-enter this function.
  filling_ = true;
  if (renamed)
    item->setData(QString::fromStdString(newName), kHiddenNameRole);
  else
    item->setText(QString::fromStdString(oldName));
  filling_ = false;
  if (!renamed) ShowErrorBox(WindowRefOf(this), "Unable to rename directory here.", kFolderSelectionHelp);
}

void TSelectDialog::keyPressEvent(QKeyEvent* event) {
  if (!ShowHelpOnF1(event, helpContext)) QDialog::keyPressEvent(event);
}

bool SelectFolder(QWidget* owner, const std::string& caption, std::unique_ptr<TDrivesList> drives,
                  std::string& path, TSelectOptions options, int helpContext) {
  TSelectDialog dialog(owner);
  // A caption of one character or less is replaced by "Folder Selection".
  dialog.setWindowTitle(QString::fromStdString(caption.size() > 1 ? caption : "Folder Selection"));
  if (!drives) drives = CreateStdDrivesList({kDriveRemovable, kDriveFixed});
  dialog.PathBox->SetDrivesList(std::move(drives));
  QStringList history;
  // The input path is a newline-separated history; lines are trimmed, blank ones dropped, and the
  // first is where the dialog opens.
  for (const QString& line : QString::fromStdString(path).split(QLatin1Char('\n')))
    if (!line.trimmed().isEmpty()) history << line.trimmed();
  dialog.MRUcombo->addItems(history);
  // Options and help context are set before NavigateTo, because listing reads options.
  dialog.options = options;
  dialog.helpContext = helpContext;
  dialog.NavigateTo(history.isEmpty() ? std::string() : history.first().toStdString());
  // A path typed at once goes into the box, over the history's suggestion.
  dialog.MRUcombo->setFocus();
  dialog.MRUcombo->lineEdit()->selectAll();
  if (ShowModalRemembered(owner, &dialog, false) == mrOk) {
    // On OK the combo's text is the result; on any other outcome path is emptied.
    path = dialog.MRUcombo->currentText().toStdString();
    return true;
  }
  path.clear();
  return false;
}

}  // namespace vt
