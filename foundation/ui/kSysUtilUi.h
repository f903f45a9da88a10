#pragma once
// The window half of the support routines: centring a window on a point inside
// the work area, the guarded modal loop every dialog is shown through, and
// the program's application object.
#include <QApplication>
#include <QMargins>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QStringList>

#include <functional>
#include <string>

#include "foundation/kMsgService.h"
#include "foundation/kSysUtil.h"

class QDialog;
class QFont;
class QFontMetrics;

class QString;
class QTabBar;
class QWidget;

namespace vt {

inline QWidget* OwnerWidget(TWindowRef ref) { return static_cast<QWidget*>(ref); }
inline TWindowRef WindowRefOf(QWidget* widget) { return static_cast<void*>(widget); }

inline QRect ToQRect(const TRect& r) { return QRect(r.left, r.top, r.Width(), r.Height()); }
inline TRect FromQRect(const QRect& r) {
  return TRect{r.x(), r.y(), r.x() + r.width(), r.y() + r.height()};
}

// Dialogs are kept this far inside the work area.
constexpr int kWorkAreaMargin = 10;

// The available area of the screen around `at` (the primary screen's when none holds it).
QRect WorkAreaAt(const QPoint& at);
// The frame the window manager puts around the window; for a window not
// shown yet, the frame of a window shown (none while no window is shown).
QMargins FrameMarginsOf(const QWidget* window);
// Where the client area of a window near `at` may lie: the work area less
// the margin, its frame included.
QRect WindowBounds(const QWidget* window, const QPoint& at);
// The centre of the control's client area in screen coordinates; the screen's
// centre for no control.
QPoint GetControlCenter(const QWidget* control);
// Moves a window so its centre lies on `center`, kept inside the work area less
// the margin (a window with its frame); returns the resulting centre, (-1, -1)
// for no control.
QPoint CenterControlAt(QWidget* control, const QPoint& center);

// Gives a top-level window the size it stored (`wanted`) as far as its screen
// holds it, and keeps the window with its frame inside the screen's work
// area: at once, and again when the window manager has framed it. A larger
// font or a smaller screen thus never puts a window off the screen.
void KeepWindowOnScreen(QWidget* window, const QSize& wanted);
// The size to store for such a window: the one it stored while the user has
// not resized it (the screen may have held less), else its size.
QSize SizeToStore(const QWidget* window);

// Window positions are stored in the screen's own pixels: at another scale
// (a larger font, which makes every window larger) a window comes back
// where the user left it on the screen, not that many of the new, larger
// units from the corner.
QPoint StoredPosition(const QWidget* window, const QPoint& at);
QPoint PositionFromStored(int x, int y);

// Shows the dialog modally, any splash screen hidden first. While it is
// open, the application coming back to the front focuses and repaints it;
// with cancelOnDeactivate, the application going to the back closes it with 2.
int ShowModalGuarded(QDialog* form, bool cancelOnDeactivate);
// Centres the dialog on its owner first. A fault in a handler of the dialog
// is the application object's to report (TApplication); it is not a Cancel.
int ShowModalCentered(QWidget* owner, QDialog* form, bool cancelOnDeactivate);

// A font of the first family of the list that the machine has, else of the
// family the application's default font resolves to, which surely exists.
// A family asked for by name alone may be mapped by fontconfig to any font it
// likes, a symbol font among them.
QFont FontOfFamilies(const QStringList& families);

// Hints are at most this wide; a longer text takes more lines.
constexpr int kHintMaxWidth = 250;
// The lines of text no wider than `width` at the metrics: broken after a
// path separator, blank, dot or dash where one falls in the line, else
// anywhere.
QStringList WrapToWidth(const QString& text, const QFontMetrics& metrics, int width);
// A hint (tool tip) that shows the text as it is (names from discs are never
// markup), in lines of at most kHintMaxWidth pixels at the hint's font.
QString PlainHint(const std::string& text);

// Ctrl+Tab and Ctrl+Shift+Tab move between the pages of a tabbed dialog,
// wherever the focus is in it, and wrap around.
void AddPageStepKeys(QWidget* dialog, QTabBar* tabs);

// Escape closes the window as its close button does, wherever the focus is
// in it (for windows that are not dialogs, which Escape does not close).
void CloseOnEscape(QWidget* window);

// F1 anywhere in the window shows the help of the context that `context`
// answers at that moment, as the window's Help button does (nothing for 0).
void ShowHelpOnF1Key(QWidget* window, std::function<int()> context);

// One embossed line in Impact of 47 pixels at (x, y): black, white and grey
// copies one pixel apart, named Label<first> to Label<first + 2>. A wider
// stand-in font is made smaller, down to 24 pixels, until the text ends left
// of `right`: to the largest size at which it does or one pixel less.
void AddEmbossedText(QWidget* parent, const QString& text, int firstLabel, int x, int y, int right);

// The bookkeeping of one guarded show: watches the application's activation
// while the form is open. Filters nest, so an outer dialog's guard still runs.
class TModalShowMan : public QObject {
  Q_OBJECT
 public:
  TModalShowMan(QDialog* form, bool cancelOnDeactivate);
  ~TModalShowMan() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QDialog> form_;
  bool cancelOnDeactivate_;
};

// The program's application object. An exception cannot pass through the
// event loop: one that escapes the handling of an event is an internal error
// (RunCatchingAll of kProgressApi.h). It ends the handling of that event
// only; the line goes to standard error at once, and into an error box once
// the event loop is back, so that no box opens inside a paint or a resize.
class TApplication : public QApplication {
 public:
  TApplication(int& argc, char** argv) : QApplication(argc, argv) {}
  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace vt
