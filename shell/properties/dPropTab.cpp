/*
 * Provides the base property sheet, its table variant, and helpers for paths and lists. A
 * TPropSheet has a MainPanel that fills it and an empty, hidden BottomPanel. Subclasses place
 * labels on MainPanel through AddCaption, AddValue and AddBevel, fit their texts with SetValueText
 * once CharSize is set, and then call ScaleControls. TPropTable fills MainPanel with a read-only
 * list and watches its viewport: mouse moves record the cell under the pointer and its text when
 * that text is too wide, and tool tip events show it.
 */
#include "shell/properties/dPropTab.h"

#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QTabWidget>
#include <QTimer>
#include <QToolTip>
#include <QTextDocument>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cmath>

#include "foundation/kSysUtil.h"
#include "foundation/ui/dControl.h"
#include "foundation/ui/kImgList.h"

namespace vt {

namespace {

constexpr int kMaxCaption = 16;
constexpr int kValueWidth = 310;  // of the design's 7-pixel character
constexpr int kHintPause = 5000;

// The last component of a disc path without its trailing backslash, and the
// folder part (up to and including the last backslash) of the path as given.
std::string LastComponent(const std::string& trimmed) {
  const size_t slash = trimmed.rfind('\\');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

std::string FolderPart(const std::string& path) {
  const size_t slash = path.rfind('\\');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

std::string PathDisplayName(const std::string& path) {
  if (path.size() <= 1) return {};
  const std::string trimmed = RemoveTrailingBackslash(path);
  const std::string last = LastComponent(trimmed);
  // When trimming leaves no backslash, as for a root, the last component equals the whole trimmed
  // path and the folder part of the untrimmed path is shown instead; an empty last component leads
  // to the same result.
  if (last.empty() || last == trimmed) return FolderPart(path);
  return last;
}

std::string PathHintText(const std::string& path) {
  if (path.size() <= 1) return {};
  const std::string trimmed = RemoveTrailingBackslash(path);
  const std::string last = LastComponent(trimmed);
  // This is the same test as in PathDisplayName: such a path is hinted exactly as given, and any
  // other without its trailing backslash.
  if (last.empty() || last == trimmed) return path;
  return trimmed;
}

void FillListViewFromStrings(QTreeWidget* list, const std::vector<std::string>& strings) {
  if (!list || strings.empty() || list->columnCount() <= 0) return;
  const size_t columns = size_t(list->columnCount());
  // Integer division drops an incomplete last row: 7 strings in 3 columns give 2 rows, and the 7th
  // string is ignored.
  for (size_t row = 0; row < strings.size() / columns; ++row) {
    auto* item = new QTreeWidgetItem(list);
    for (size_t c = 0; c < columns; ++c) item->setText(int(c), QString::fromStdString(strings[row * columns + c]));
  }
}

// The list must be non-null for both the constructor and the destructor.
TListUpdate::TListUpdate(QTreeWidget* list) : list_(list) { list_->setUpdatesEnabled(false); }
TListUpdate::~TListUpdate() { list_->setUpdatesEnabled(true); }

int PageControlClientWidth(const QWidget* sheet) {
  if (!sheet) return 0;
  // A tab widget keeps its pages on an inner stack.
  const QWidget* stack = sheet->parentWidget();
  // So the tab widget is the sheet's grandparent; any other ancestry falls back to the sheet's own
  // width.
  auto* pages = qobject_cast<const QTabWidget*>(stack ? stack->parentWidget() : nullptr);
  return pages ? pages->contentsRect().width() : sheet->width();
}

// ---- TPropSheet ----------------------------------------------------------------------

TPropSheet::TPropSheet(QWidget* owner) : QWidget(owner) {
  // Pages scale themselves when they join their dialog.
  setProperty("propertyPage", true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  MainPanel = new QWidget(this);
  MainPanel->setObjectName("MainPanel");
  BottomPanel = new QWidget(this);
  BottomPanel->setObjectName("BottomPanel");
  // The bottom panel has no height and is hidden, so MainPanel, with stretch 1, takes the whole
  // sheet.
  BottomPanel->setFixedHeight(0);
  BottomPanel->hide();
  layout->addWidget(MainPanel, 1);
  layout->addWidget(BottomPanel);
  SheetIcon = new QLabel(MainPanel);
  SheetIcon->setObjectName("SheetIcon");
  SheetIcon->setGeometry(20, 20, 32, 32);
}

void TPropSheet::SetIcon(int index) {
  iconIndex_ = index;
  SheetIcon->setPixmap(ShellIconsLarge().Pixmap(index));
}

void TPropSheet::SetCaption(const std::string& text) {
  const QString q = QString::fromStdString(text);
  // Length counts QString units, not bytes: a 20-character caption keeps 16 characters and gains
  // "...", 19 in all.
  caption_ = q.size() <= kMaxCaption ? text : q.left(kMaxCaption).toStdString() + "...";
}

void TPropSheet::SetItems(const std::vector<std::string>* strings) {
  Items.clear();
  if (strings) Items = *strings;
}

void TPropSheet::SetValueText(QLabel* label, const std::string& text) {
  if (!label) return;
  if (text.empty()) {
    label->hide();
    return;
  }
  label->show();
  const int cx = CharSize.width();
  // E.g. if GetHorzScale gives 1 and a character is 7 pixels wide, available is 310 - 14 = 296
  // pixels; room then keeps space for the "..." appended after a cut.
  const int available = int(std::nearbyint(kValueWidth * GetHorzScale(CharSize))) - 2 * cx;
  const QFontMetrics fm(label->font());
  const int room = available - fm.horizontalAdvance(QStringLiteral("..."));
  QString shown = QString::fromStdString(text);
  bool cut = false;
  // Each pass removes one more character than the pass before (1, 2, 3, ...), so after n passes
  // n(n+1)/2 characters are gone; the loop stops when the text fits or is empty.
  for (int step = 1; !shown.isEmpty() && fm.horizontalAdvance(shown) > room; ++step) {
    shown.chop(step);
    cut = true;
  }
  if (cut) shown += QStringLiteral("...");
  label->setText(shown);
  label->adjustSize();
}

void TPropSheet::ScaleControls() {
  if (CharSize.width() == 0 || CharSize.height() == 0) return;
  // Only direct children are scaled; controls nested inside them are left to their own parents.
  for (QWidget* panel : {BottomPanel, MainPanel})
    for (QWidget* control : panel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      ScaleControl(control, CharSize);
  // The two panels themselves follow the sheet's layout.
  for (QWidget* control : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (control != MainPanel && control != BottomPanel) ScaleControl(control, CharSize);
}

QLabel* TPropSheet::AddCaption(const char* name, const QString& text, int x, int y) {
  auto* label = new QLabel(text, MainPanel);
  if (name) label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);
  label->move(x, y);
  label->adjustSize();
  return label;
}

QLabel* TPropSheet::AddValue(const char* name, int x, int y) {
  auto* label = new QLabel(MainPanel);
  label->setObjectName(name);
  // Names come from discs: never markup, never an accelerator.
  label->setTextFormat(Qt::PlainText);
  label->move(x, y);
  return label;
}

QWidget* TPropSheet::AddBevel(int x, int y) {
  auto* line = new QFrame(MainPanel);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  line->setGeometry(x, y, 410, 10);
  return line;
}

void TPropSheet::MoveUpBelow(int top, int by) {
  // Strictly below: controls whose top equals `top`, such as the row being hidden, stay put.
  for (QWidget* control : MainPanel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (control->y() > top) control->move(control->x(), control->y() - by);
}

// ---- TPropTable ----------------------------------------------------------------------

TPropTable::TPropTable(QWidget* owner) : TPropSheet(owner) {
  ListView = new QTreeWidget(MainPanel);
  ListView->setObjectName("ListView");
  auto* layout = new QVBoxLayout(MainPanel);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(ListView);
  ListView->setFrameShape(QFrame::Box);
  ListView->setFrameShadow(QFrame::Plain);
  ListView->setLineWidth(1);
  ListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListView->setFocusPolicy(Qt::NoFocus);
  ListView->setRootIsDecorated(false);
  ListView->setSelectionMode(QAbstractItemView::SingleSelection);
  ListView->setSortingEnabled(false);
  ListView->header()->setSectionsClickable(false);
  ListView->header()->setStretchLastSection(false);
  // Tracking on the viewport delivers MouseMove without a pressed button; the filters catch Show
  // on the list, and Resize, MouseMove and ToolTip on its viewport.
  ListView->setMouseTracking(true);
  ListView->viewport()->setMouseTracking(true);
  ListView->viewport()->installEventFilter(this);
  ListView->installEventFilter(this);
  SheetIcon->hide();
}

void TPropTable::GetCellHint(int x, int y, std::string& text, int& cellIndex, QRect& cellRect) const {
  text.clear();
  cellIndex = -1;
  const int columns = ListView->columnCount();
  if (columns <= 0 || ListView->topLevelItemCount() == 0) return;
  const QModelIndex first = ListView->model()->index(0, 0);
  const int firstLeft = ListView->visualRect(first).left();
  // The row is found at the first column's left edge, so only y chooses it; e.g. with 3 columns,
  // row 2 and column 1 give cell 7.
  const QModelIndex at = ListView->indexAt(QPoint(firstLeft, y));
  if (!at.isValid()) return;
  const int row = at.row();
  cellRect = ListView->visualRect(at);
  // Column edges start at minus the header's offset, so a horizontally scrolled list still maps x
  // to the right column; an x on a shared edge matches the left column.
  int sum = -ListView->header()->offset();
  for (int c = 0; c < columns; ++c) {
    const int width = ListView->header()->sectionSize(c);
    if (x >= sum && x <= sum + width) {
      cellRect.setLeft(sum);
      cellRect.setRight(sum + width);
      cellIndex = c + row * columns;
      const QString cell = ListView->topLevelItem(row)->text(c);
      const QFontMetrics fm(ListView->font());
      if (fm.horizontalAdvance(cell) > width - 2 * CharSize.width()) text = cell.toStdString();
      return;
    }
    sum += width;
  }
}

QString TPropTable::HintText() const { return ListView->property("cellHint").toString(); }

void TPropTable::TrackMouse(const QPoint& pos) {
  std::string text;
  int cell = -1;
  QRect rect;
  GetCellHint(pos.x(), pos.y(), text, cell, rect);
  if (cell == hintCell_) return;
  QToolTip::hideText();
  hintCell_ = cell;
  hintPoint_ = QPoint(pos.x(), std::max(pos.y(), rect.bottom()));
  // The text is kept as a property of the list; the ToolTip event reads it back through HintText.
  ListView->setProperty("cellHint", QString::fromStdString(text));
}

// The columns are laid out on the page's width; the list's own frame and
// scroll bar leave it a little less: the last column gives that back, so the
// table never scrolls sideways for it.
void TPropTable::FitLastColumn() {
  QHeaderView* header = ListView->header();
  const int last = ListView->columnCount() - 1;
  if (last < 0) return;
  // E.g. columns 460 pixels wide in a 440-pixel viewport narrow the last column by 20, but never
  // below the header's minimum section size.
  const int over = header->length() - ListView->viewport()->width();
  if (over > 0)
    ListView->setColumnWidth(last, std::max(header->minimumSectionSize(), header->sectionSize(last) - over));
}

bool TPropTable::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ListView && event->type() == QEvent::Show && !shownFromTop_) {
    // The list was filled before it had its size: it opens at its first
    // row, once its layout is done, whatever that left the scroll bar at.
    shownFromTop_ = true;
    // A zero-delay timer runs after pending layout events; with the list as its context, it is
    // dropped if the list is deleted first.
    QTimer::singleShot(0, ListView, [list = ListView] { list->scrollToTop(); });
  }
  if (watched == ListView->viewport()) {
    if (event->type() == QEvent::Resize) {
      FitLastColumn();
    } else if (event->type() == QEvent::MouseMove) {
      TrackMouse(static_cast<QMouseEvent*>(event)->position().toPoint());
    } else if (event->type() == QEvent::ToolTip) {
      const QString text = HintText();
      if (text.isEmpty()) QToolTip::hideText();
      else QToolTip::showText(ListView->viewport()->mapToGlobal(hintPoint_), PlainHint(text.toStdString()),
                              ListView->viewport(), {}, kHintPause);
      // Consuming the event keeps the viewport's own tool tip handling from showing anything else.
      return true;
    }
  }
  return TPropSheet::eventFilter(watched, event);
}

}  // namespace vt
