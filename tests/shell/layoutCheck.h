#pragma once
// The layout of a window, checked by relations only, so the verdict is the
// same at any font the machine has: every visible control lies inside its
// parent (and below a group box's title), no two visible controls of one
// parent overlap, and every caption, button text, tab and list item is wholly
// readable in its control at the control's own font; no text names what
// the Linux build replaces (Windows, Win32, a DLL, Administrator rights); the
// buttons stand in the program's one order; and the window can be made as
// small as a small screen holds.
#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionGroupBox>
#include <QTabBar>
#include <QTextDocument>
#include <QToolButton>
#include <QWidget>
#include <string>
#include <vector>

namespace vt::test {

namespace layout_detail {

inline std::string Name(const QWidget* w) {
  std::string name = w->metaObject()->className();
  if (!w->objectName().isEmpty()) name += " " + w->objectName().toStdString();
  if (const auto* b = qobject_cast<const QAbstractButton*>(w); b && !b->text().isEmpty())
    name += " \"" + b->text().toStdString() + "\"";
  if (const auto* l = qobject_cast<const QLabel*>(w); l && !l->text().isEmpty())
    name += " \"" + l->text().left(40).toStdString() + "\"";
  return name;
}

inline std::string Rect(const QRect& r) {
  return "(" + std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
         std::to_string(r.height()) + ")";
}

// Controls whose children are their own inner parts, laid out by them.
inline bool Composite(const QWidget* w) {
  return qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
         qobject_cast<const QAbstractScrollArea*>(w) || qobject_cast<const QTabBar*>(w) ||
         qobject_cast<const QAbstractSlider*>(w) || qobject_cast<const QMenuBar*>(w) ||
         qobject_cast<const QLineEdit*>(w) || qobject_cast<const QAbstractButton*>(w) ||
         qobject_cast<const QLabel*>(w) || qobject_cast<const QProgressBar*>(w);
}

inline QString Plain(QString text) {
  // "&&" shows one ampersand, "&x" underlines x.
  text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
  text.remove(QLatin1Char('&'));
  text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
  return text;
}

inline int TextWidth(const QFontMetrics& fm, const QString& text) {
  int widest = 0;
  for (const QString& line : text.split(QLatin1Char('\n'))) widest = std::max(widest, fm.horizontalAdvance(line));
  return widest;
}

inline QRect GroupTitle(const QGroupBox* box) {
  QStyleOptionGroupBox opt;
  opt.initFrom(box);
  opt.text = box->title();
  opt.lineWidth = 1;
  opt.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
  if (box->isCheckable()) opt.subControls |= QStyle::SC_GroupBoxCheckBox;
  opt.textAlignment = box->alignment();
  return box->title().isEmpty() ? QRect()
                                : box->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, box);
}

// Whether the control's own text is readable in it; what is wrong when not.
inline std::string TextProblem(const QWidget* w) {
  const QFontMetrics fm = w->fontMetrics();
  if (const auto* label = qobject_cast<const QLabel*>(w)) {
    if (label->text().isEmpty() || label->textFormat() == Qt::RichText ||
        (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text())))
      return {};
    if (label->wordWrap()) {
      const int need = label->heightForWidth(label->width());
      return need > label->height() ? "wrapped text needs " + std::to_string(need) + " high" : std::string();
    }
    const QSize need = label->sizeHint();
    if (need.width() > label->width() || need.height() > label->height())
      return "text needs " + std::to_string(need.width()) + "x" + std::to_string(need.height());
    return {};
  }
  if (const auto* button = qobject_cast<const QPushButton*>(w)) {
    if (button->text().isEmpty()) return {};
    QStyleOptionButton opt;
    opt.initFrom(button);
    opt.text = button->text();
    const QRect contents = button->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, button);
    const int need = fm.horizontalAdvance(Plain(button->text())) +
                     (button->icon().isNull() ? 0 : button->iconSize().width() + 4);
    if (need > contents.width() || fm.height() > contents.height())
      return "text needs " + std::to_string(need) + "x" + std::to_string(fm.height()) + " in " + Rect(contents);
    return {};
  }
  if (qobject_cast<const QCheckBox*>(w) || qobject_cast<const QRadioButton*>(w)) {
    const auto* button = static_cast<const QAbstractButton*>(w);
    if (button->text().isEmpty()) return {};
    const QSize need = button->sizeHint();
    if (need.width() > button->width() || fm.height() > button->height())
      return "text needs " + std::to_string(need.width()) + "x" + std::to_string(fm.height());
    return {};
  }
  if (const auto* box = qobject_cast<const QGroupBox*>(w)) {
    const QRect title = GroupTitle(box);
    if (!title.isEmpty() && (title.right() > box->rect().right() ||
                             fm.horizontalAdvance(Plain(box->title())) > title.width()))
      return "title needs " + std::to_string(fm.horizontalAdvance(Plain(box->title())));
    return {};
  }
  if (const auto* tabs = qobject_cast<const QTabBar*>(w)) {
    for (int i = 0; i < tabs->count(); ++i)
      if (!tabs->rect().contains(tabs->tabRect(i)) ||
          tabs->tabRect(i).width() < fm.horizontalAdvance(Plain(tabs->tabText(i))))
        return "tab \"" + tabs->tabText(i).toStdString() + "\" is cut";
    return {};
  }
  if (const auto* combo = qobject_cast<const QComboBox*>(w)) {
    if (fm.height() > combo->height()) return "too low for its text";
    if (combo->isEditable()) return {};
    QStyleOptionComboBox opt;
    opt.initFrom(combo);
    opt.editable = false;
    const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, combo);
    for (int i = 0; i < combo->count(); ++i)
      if (fm.horizontalAdvance(combo->itemText(i)) > field.width())
        return "item \"" + combo->itemText(i).toStdString() + "\" is cut in " + Rect(field);
    return {};
  }
  if (qobject_cast<const QLineEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w))
    return fm.height() > w->height() ? "too low for its text" : std::string();
  return {};
}

// A text the user reads that names what the Linux build replaces.
inline std::string ForeignName(const QString& text) {
  for (const char* word : {"Windows", "Win32", ".dll", "Administrator"})
    if (text.contains(QLatin1String(word), Qt::CaseInsensitive)) return word;
  if (text.contains(QLatin1String("DLL"))) return "DLL";
  return {};
}

// The texts a control shows.
inline QStringList ShownTexts(const QWidget* w) {
  QStringList texts;
  if (const auto* l = qobject_cast<const QLabel*>(w)) texts << l->text();
  if (const auto* b = qobject_cast<const QAbstractButton*>(w)) texts << b->text() << b->toolTip();
  if (const auto* g = qobject_cast<const QGroupBox*>(w)) texts << g->title();
  if (const auto* c = qobject_cast<const QComboBox*>(w))
    for (int i = 0; i < c->count(); ++i) texts << c->itemText(i);
  if (const auto* t = qobject_cast<const QTabBar*>(w))
    for (int i = 0; i < t->count(); ++i) texts << t->tabText(i);
  return texts;
}

inline void Walk(const QWidget* window, const QWidget* parent, std::vector<std::string>& out) {
  std::vector<const QWidget*> shown;
  for (const QObject* o : parent->children()) {
    const auto* w = qobject_cast<const QWidget*>(o);
    if (!w || w->isWindow() || !w->isVisibleTo(window) || w->objectName().startsWith(QStringLiteral("qt_")))
      continue;
    shown.push_back(w);
  }
  const QRect room = parent->rect();
  const auto* group = qobject_cast<const QGroupBox*>(parent);
  const QRect title = group ? GroupTitle(group) : QRect();
  for (size_t i = 0; i < shown.size(); ++i) {
    const QWidget* w = shown[i];
    const QRect r = w->geometry();
    if (!r.isEmpty() && !room.contains(r))
      out.push_back(Name(w) + " " + Rect(r) + " is not inside " + Name(parent) + " " + Rect(room));
    if (!title.isEmpty() && r.intersects(title))
      out.push_back(Name(w) + " covers the title of " + Name(parent));
    if (const std::string text = TextProblem(w); !text.empty())
      out.push_back(Name(w) + " " + Rect(r) + ": " + text);
    for (const QString& text : ShownTexts(w))
      if (const std::string word = ForeignName(text); !word.empty())
        out.push_back(Name(w) + " names " + word + ": " + text.toStdString());
    for (size_t j = i + 1; j < shown.size(); ++j) {
      const QWidget* v = shown[j];
      // Copies of one text laid over each other are an embossed title.
      const auto* a = qobject_cast<const QLabel*>(w);
      const auto* b = qobject_cast<const QLabel*>(v);
      if (a && b && a->text() == b->text()) continue;
      if (r.intersects(v->geometry()))
        out.push_back(Name(w) + " " + Rect(r) + " overlaps " + Name(v) + " " + Rect(v->geometry()));
    }
    if (!Composite(w)) Walk(window, w, out);
    // What a scroll area holds is laid out like any parent's controls.
    if (const auto* scroll = qobject_cast<const QScrollArea*>(w); scroll && scroll->widget())
      Walk(window, scroll->widget(), out);
  }
}

// The buttons of a window stand in one order, as in every box of the
// program: the one that goes ahead (OK, Yes, Select) left of Cancel, and
// Help last.
inline void ButtonOrder(const QWidget* window, std::vector<std::string>& out) {
  int ahead = -1, cancel = -1, help = -1;
  for (const QPushButton* b : window->findChildren<QPushButton*>()) {
    if (!b->isVisibleTo(window) || b->window() != window) continue;
    const QString text = Plain(b->text());
    const int x = b->mapTo(window, QPoint(0, 0)).x();
    if (text == QLatin1String("OK") || text == QLatin1String("Ok") || text == QLatin1String("Yes") ||
        text == QLatin1String("Select"))
      ahead = std::max(ahead, x);
    else if (text == QLatin1String("Cancel"))
      cancel = x;
    else if (text == QLatin1String("Help"))
      help = x;
  }
  if (ahead >= 0 && cancel >= 0 && ahead > cancel) out.push_back("Cancel stands left of the button that goes ahead");
  if (help >= 0 && ((cancel >= 0 && help < cancel) || (ahead >= 0 && help < ahead)))
    out.push_back("Help is not the last button");
}

}  // namespace layout_detail

// What is wrong with the window's layout and texts; empty when nothing is.
inline std::vector<std::string> LayoutProblems(const QWidget* window) {
  std::vector<std::string> out;
  if (const std::string word = layout_detail::ForeignName(window->windowTitle()); !word.empty())
    out.push_back("the title names " + word);
  layout_detail::Walk(window, window, out);
  layout_detail::ButtonOrder(window, out);
  return out;
}

// A screen of 1024 by 600 at 144 dpi (a scale of 1.5) holds 683 by 400 of
// the program's pixels; a window manager's title bar and borders take some
// of that.
inline const QSize kSmallScreen(683, 400);
constexpr int kFrameRoom = 32;

// Whether the window can be made as small as such a screen holds; what is
// wrong when not. A window is as small as its minimum size and, laid out,
// its layout's minimum.
inline std::string SmallScreenProblem(const QWidget* window) {
  QSize smallest = window->minimumSize();
  if (window->layout()) smallest = smallest.expandedTo(window->minimumSizeHint());
  const QSize room = kSmallScreen - QSize(kFrameRoom, kFrameRoom);
  if (smallest.width() <= room.width() && smallest.height() <= room.height()) return {};
  return "cannot be made smaller than " + std::to_string(smallest.width()) + "x" + std::to_string(smallest.height()) +
         ", and a small screen holds " + std::to_string(room.width()) + "x" + std::to_string(room.height());
}

inline std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "\n  " + line;
  return text;
}

}  // namespace vt::test
