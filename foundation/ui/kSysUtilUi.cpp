#include "foundation/ui/kSysUtilUi.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QMargins>
#include <QPalette>
#include <QScreen>
#include <QShortcut>
#include <QTabBar>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "foundation/kHelpContexts.h"
#include "foundation/kProgressApi.h"

namespace vt {

QFont FontOfFamilies(const QStringList& families) {
  // The installed families are asked once and searched here: asking whether
  // one family is there (QFontDatabase::hasFamily) has fontconfig resolve it
  // as an alias when it is not, which costs more than the rest of a start.
  const QStringList installed = QFontDatabase::families();
  QString family;
  for (const QString& wanted : families)
    if (installed.contains(wanted, Qt::CaseInsensitive)) {
      family = wanted;
      break;
    }
  if (family.isEmpty()) family = QFontInfo(QApplication::font()).family();
  QFont font(family);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

void AddPageStepKeys(QWidget* dialog, QTabBar* tabs) {
  const auto step = [tabs](int by) {
    const int count = tabs->count();
    if (count > 1) tabs->setCurrentIndex(((tabs->currentIndex() + by) % count + count) % count);
  };
  auto* next = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Tab), dialog);
  QObject::connect(next, &QShortcut::activated, tabs, [step] { step(1); });
  auto* previous = new QShortcut(dialog);
  // The window system reports Shift+Tab as Backtab or as Tab with Shift.
  previous->setKeys({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab)});
  QObject::connect(previous, &QShortcut::activated, tabs, [step] { step(-1); });
}

void CloseOnEscape(QWidget* window) {
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), window);
  escape->setContext(Qt::WindowShortcut);
  QObject::connect(escape, &QShortcut::activated, window, &QWidget::close);
}

void ShowHelpOnF1Key(QWidget* window, std::function<int()> context) {
  auto* help = new QShortcut(QKeySequence(Qt::Key_F1), window);
  help->setContext(Qt::WindowShortcut);
  QObject::connect(help, &QShortcut::activated, window, [context = std::move(context)] {
    if (const int c = context ? context() : 0; c != 0) MessageService().ShowHelp(c);
  });
}

void AddEmbossedText(QWidget* parent, const QString& text, int firstLabel, int x, int y, int right) {
  const struct {
    int dx, dy;
    QColor colour;
  } layers[] = {{1, 1, Qt::black}, {-1, -1, Qt::white}, {0, 0, Qt::gray}};
  QFont font = FontOfFamilies({QStringLiteral("Impact")});
  // Impact is narrow; a wider stand-in font is made smaller to fit, down to
  // 24 pixels. Each size measured loads a font of its own (a match by
  // fontconfig, a face opened), so the sizes are not searched: the width
  // grows with the size in near proportion, and the size that one measure
  // at 47 pixels gives is the one taken, made smaller only while the text
  // does not fit at it (the rounding of each glyph's advance may take a
  // pixel more there). That is the largest size that fits or one short of
  // it, in two fonts loaded where a search took three. The three layers
  // share the size found.
  const int room = right - x;
  const auto fits = [&](int size) {
    font.setPixelSize(size);
    return QFontMetrics(font).horizontalAdvance(text) <= room;
  };
  font.setPixelSize(47);
  if (const int wide = QFontMetrics(font).horizontalAdvance(text); wide > room) {
    int size = std::clamp(room * 47 / wide, 24, 46);
    while (size > 24 && !fits(size)) --size;
    font.setPixelSize(size);
  }
  for (const auto& layer : layers) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("Label%1").arg(firstLabel++));
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, layer.colour);
    label->setPalette(palette);
    label->setAttribute(Qt::WA_TranslucentBackground);
    label->adjustSize();
    label->move(x + layer.dx, y + layer.dy);
  }
}

QRect WorkAreaAt(const QPoint& at) {
  QScreen* screen = QGuiApplication::screenAt(at);
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return QRect(0, 0, 640, 480);
  const QRect area = screen->availableGeometry();
  return area.isEmpty() ? screen->geometry() : area;
}

QPoint GetControlCenter(const QWidget* control) {
  if (!control) {
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect g = screen ? screen->geometry() : QRect(0, 0, 640, 480);
    return QPoint(g.width() / 2, g.height() / 2);
  }
  const QRect client = control->rect();
  return control->mapToGlobal(QPoint(client.width() / 2, client.height() / 2));
}

QMargins FrameMarginsOf(const QWidget* window) {
  const auto marginsOf = [](const QWidget* w) {
    return w && w->isVisible() && w->windowHandle() ? w->windowHandle()->frameMargins() : QMargins();
  };
  QMargins margins = marginsOf(window);
  if (!margins.isNull()) return margins;
  // A window not shown yet gets the frame of its kind: the one the window
  // manager put around a window already shown.
  margins = marginsOf(QApplication::activeWindow());
  for (const QWidget* other : QApplication::topLevelWidgets()) {
    if (!margins.isNull()) break;
    if (other != window && other->windowType() != Qt::SplashScreen) margins = marginsOf(other);
  }
  return margins;
}

QRect WindowBounds(const QWidget* window, const QPoint& at) {
  const QRect area = WorkAreaAt(at).marginsRemoved(FrameMarginsOf(window));
  return ToQRect(InsetRectBy(FromQRect(area), kWorkAreaMargin));
}

QPoint CenterControlAt(QWidget* control, const QPoint& center) {
  if (!control) return QPoint(-1, -1);
  QSize size = control->size();
  TRect bounds = control->isWindow() ? FromQRect(WindowBounds(control, center))
                                     : InsetRectBy(FromQRect(WorkAreaAt(center)), kWorkAreaMargin);
  if (control->isWindow()) {
    // A window larger than the screen holds is made smaller, as far as it
    // can be; one that still does not fit gives up the margin and shows its
    // top left corner (its title bar, its first controls) rather than its centre.
    const QSize room(bounds.Width(), bounds.Height());
    size = size.boundedTo(room).expandedTo(control->minimumSize());
    if (size.width() > room.width() || size.height() > room.height()) {
      const QRect area = WorkAreaAt(center).marginsRemoved(FrameMarginsOf(control));
      bounds = FromQRect(area);
      if (size.width() > area.width()) bounds.right = bounds.left + size.width();
      if (size.height() > area.height()) bounds.bottom = bounds.top + size.height();
    }
  }
  QRect r(QPoint(center.x() - size.width() / 2, center.y() - size.height() / 2), size);
  r = ToQRect(FitRectInto(FromQRect(r), bounds));
  // Client coordinates throughout: a window's frame is not known before it is shown.
  if (control->isWindow())
    control->setGeometry(r);
  else if (control->parentWidget())
    control->move(control->parentWidget()->mapFromGlobal(r.topLeft()));
  return GetControlCenter(control);
}

namespace {
qreal ScreenScale(const QWidget* window) {
  if (window && window->windowHandle()) return window->devicePixelRatioF();
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->devicePixelRatio() : 1.0;
}
}  // namespace

QPoint StoredPosition(const QWidget* window, const QPoint& at) {
  const qreal scale = ScreenScale(window);
  return QPoint(qRound(at.x() * scale), qRound(at.y() * scale));
}

QPoint PositionFromStored(int x, int y) {
  const qreal scale = ScreenScale(nullptr);
  return QPoint(qRound(x / scale), qRound(y / scale));
}

namespace {

// Kept as a child of the window it keeps on its screen.
class TScreenFit : public QObject {
 public:
  TScreenFit(QWidget* window, const QSize& wanted) : QObject(window), window_(window), wanted_(wanted) {
    setObjectName(QStringLiteral("ScreenFit"));
    framed_ = window->isVisible() && window->windowHandle() && window->windowHandle()->isExposed();
    Fit();
    window->installEventFilter(this);
  }
  // A size the window manager rounded (at a fractional scale) is still the one shown.
  QSize Stored() const {
    const QSize now = window_->size();
    const bool kept = std::abs(now.width() - shown_.width()) <= 2 && std::abs(now.height() - shown_.height()) <= 2;
    return wanted_.isValid() && kept ? wanted_ : now;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The frame is known once the window is mapped (first exposed).
    if (watched == window_ && event->type() == QEvent::Show && window_->windowHandle() && !framed_)
      window_->windowHandle()->installEventFilter(this);
    else if (watched == window_->windowHandle() && event->type() == QEvent::Expose && !framed_ &&
             window_->windowHandle()->isExposed()) {
      framed_ = true;
      window_->windowHandle()->removeEventFilter(this);
      Fit();
    }
    return false;
  }

 private:
  void Fit() {
    const QRect client = window_->geometry();
    QMargins frame = FrameMarginsOf(window_);
    // At a fractional scale the frame's pixels round either way.
    const qreal ratio = window_->devicePixelRatioF();
    if (ratio != qreal(int(ratio))) frame += QMargins(1, 1, 1, 1);
    const QRect area = WorkAreaAt(client.center());
    const QSize room = area.size().shrunkBy(frame);
    // The layout's minimum too: a window made larger by its layout when it
    // is shown would lose the place of its frame.
    QSize smallest = window_->minimumSize();
    if (window_->layout()) smallest = smallest.expandedTo(window_->minimumSizeHint());
    const QSize size = (wanted_.isValid() ? wanted_ : client.size()).boundedTo(room).expandedTo(smallest);
    const int left = std::clamp(client.left(), area.left() + frame.left(),
                                std::max(area.left() + frame.left(), area.right() + 1 - frame.right() - size.width()));
    const int top = std::clamp(client.top(), area.top() + frame.top(),
                               std::max(area.top() + frame.top(), area.bottom() + 1 - frame.bottom() - size.height()));
    shown_ = size;
    // Until the window is framed, its place is where its frame goes (as
    // stored): only the size is given now, the place is kept within the
    // screen once the frame is known. A client rectangle set now would put
    // the client where the frame was meant to be, a title bar lower every
    // start.
    if (!framed_) {
      if (size != client.size()) window_->resize(size);
      return;
    }
    const QRect fitted(left, top, size.width(), size.height());
    if (fitted != client) window_->setGeometry(fitted);
  }

  QWidget* window_;
  QSize wanted_, shown_;
  bool framed_ = false;
};

}  // namespace

void KeepWindowOnScreen(QWidget* window, const QSize& wanted) {
  if (!window) return;
  delete window->findChild<TScreenFit*>(QStringLiteral("ScreenFit"), Qt::FindDirectChildrenOnly);
  new TScreenFit(window, wanted);
}

QSize SizeToStore(const QWidget* window) {
  if (!window) return {};
  const auto* fit = window->findChild<TScreenFit*>(QStringLiteral("ScreenFit"), Qt::FindDirectChildrenOnly);
  return fit ? fit->Stored() : window->size();
}

TModalShowMan::TModalShowMan(QDialog* form, bool cancelOnDeactivate)
    : form_(form), cancelOnDeactivate_(cancelOnDeactivate) {
  qApp->installEventFilter(this);
}

TModalShowMan::~TModalShowMan() {
  if (qApp) qApp->removeEventFilter(this);
}

bool TModalShowMan::eventFilter(QObject* watched, QEvent* event) {
  if (watched == qApp && form_ && form_->isVisible()) {
    if (event->type() == QEvent::ApplicationActivate) {
      form_->activateWindow();
      form_->raise();
      form_->update();
    } else if (event->type() == QEvent::ApplicationDeactivate && cancelOnDeactivate_) {
      form_->done(mrCancel);
    }
  }
  return false;
}

namespace {
void HideSplashScreens() {
  for (QWidget* window : QApplication::topLevelWidgets())
    if (window->windowType() == Qt::SplashScreen && window->isVisible()) window->hide();
}
}  // namespace

int ShowModalGuarded(QDialog* form, bool cancelOnDeactivate) {
  // A splash stays on top of every other window: a box shown while it is up
  // (a question of the start-up) would wait unseen beneath it.
  HideSplashScreens();
  // The guard removes its filter when it goes, also when exec() unwinds.
  TModalShowMan guard(form, cancelOnDeactivate);
  return form->exec();
}

int ShowModalCentered(QWidget* owner, QDialog* form, bool cancelOnDeactivate) {
  CenterControlAt(form, GetControlCenter(owner));
  return ShowModalGuarded(form, cancelOnDeactivate);
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  bool handled = false;
  if (const std::exception_ptr error = RunCatchingAll([&] { handled = QApplication::notify(receiver, event); })) {
    const std::string line = InternalErrorLine(error);
    std::fprintf(stderr, "%s\n", line.c_str());
    QTimer::singleShot(0, [line] { ShowErrorBox(nullptr, line, kInternalErrorHelp); });
  }
  return handled;
}

QStringList WrapToWidth(const QString& text, const QFontMetrics& metrics, int width) {
  QStringList lines;
  QString rest = text;
  while (!rest.isEmpty()) {
    int fit = 0;  // characters of rest that fit
    while (fit < rest.size() && metrics.horizontalAdvance(rest.left(fit + 1)) <= width) ++fit;
    if (fit == rest.size()) {
      lines << rest;
      break;
    }
    fit = std::max(fit, 1);
    int cut = fit;
    for (int i = fit; i > fit / 2; --i)
      if (QStringLiteral("\\/ .-").contains(rest[i - 1])) {
        cut = i;
        break;
      }
    lines << rest.left(cut);
    rest = rest.mid(cut);
  }
  return lines;
}

QString PlainHint(const std::string& text) {
  if (text.empty()) return QString();
  const QStringList lines = WrapToWidth(QString::fromStdString(text), QFontMetrics(QToolTip::font()), kHintMaxWidth);
  return Qt::convertFromPlainText(lines.join(QLatin1Char('\n')), Qt::WhiteSpacePre);
}

}  // namespace vt
