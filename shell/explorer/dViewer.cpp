/*
 * Implements the shared base of the explorer viewers: a flat table model of prebuilt rows
 * (TViewerModel) shown through a details tree and an icon/list view that share one selection
 * model, plus a status label, a tag-indexed context menu and drag out of the selection as a
 * uri-list. Subclasses supply columns, rows, ordering and menu handling through virtual methods,
 * and Refill runs them in order: build columns if their count changed, fill rows, then update the
 * status and sort. Column widths live in one flat array with ten slots per viewer row, loaded from
 * and saved to the config file under the "Viewer" key. Helpers cover icon lookup, local time, MSF
 * time text and waiting for an image's disc to arrive.
 */
#include "shell/explorer/dViewer.h"

#include <QAction>
#include <QApplication>
#include <QDrag>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QUrl>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <ctime>
#include <numeric>
#include <optional>
#include <utility>

#include "foundation/kCfgFile.h"
#include "foundation/kHelpContexts.h"
#include "foundation/kMsgService.h"
#include "foundation/kOptions.h"
#include "foundation/kSysUtil.h"
#include "foundation/ui/kImgList.h"
#include "foundation/ui/kSysUtilUi.h"
#include "operations/kCopFil.h"
#include "shell/explorer/VolTrackApi.h"

namespace vt {

namespace {

// Each of the five viewer rows owns ten slots starting at row * 10; only the first six are set
// here and the rest stay zero, e.g. row 1, column 2 lands at index 12.
constexpr TColumnWidths MakeDefaults() {
  TColumnWidths w{};
  const int32_t rows[5][6] = {{150, 180, 80, 100, 0, 0},
                              {150, 80, 150, 100, 50, 0},
                              {150, 80, 150, 100, 50, 0},
                              {250, 250, 0, 0, 0, 0},
                              {120, 60, 120, 100, 100, 80}};
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 6; ++c) w[size_t(r * 10 + c)] = rows[r][c];
  return w;
}

constexpr TColumnWidths kDefaultWidths = MakeDefaults();
const char kViewerKey[] = "Viewer";

// The list keeps the selection when a press lands on a selected row (so a
// multiple selection can be dragged) but never starts a drag of its own: the
// viewer's drag out does, by its own rule.
class TMyTreeView : public QTreeView {
 public:
  using QTreeView::QTreeView;

 protected:
  // Left empty so the view never starts a drag itself; MouseMove, fed by the event filter, starts
  // it instead.
  void startDrag(Qt::DropActions) override {}
};

class TMyListView : public QListView {
 public:
  using QListView::QListView;

 protected:
  void startDrag(Qt::DropActions) override {}
};

// The default runner offers only a copy, and copy is also the default action.
Qt::DropAction RunDragOnDesktop(QDrag& drag) { return drag.exec(Qt::CopyAction, Qt::CopyAction); }

// A function-local static shared by every viewer; returning a reference lets SetDragRunner assign
// a replacement in place.
TViewer::TDragRunner& DragRunner() {
  static TViewer::TDragRunner runner = RunDragOnDesktop;
  return runner;
}

// A drag needs exactly one of the left or right buttons and no modifier key.
bool IsDragState(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) {
  // Both buttons held together fail, and so does Shift with the left button.
  return (buttons == Qt::LeftButton || buttons == Qt::RightButton) && modifiers == Qt::NoModifier;
}


// Large icons wrap their names beneath the icon; a disc label or file name often has no blank,
// so the wrap may also fall after "_", "." or "-" and before "(", as a file manager's would.
class TIconNameDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  // Breaks are inserted only when wrapping is on, which SetViewStyle enables for large icons
  // alone. E.g. "disc_1(a).iso" becomes "disc_|1|(a).|iso", with | as the invisible break; a "("
  // that starts the text gets no break, so no empty first line appears.
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    if (!(option->features & QStyleOptionViewItem::WrapText)) return;
    constexpr QChar kBreak(0x200B);  // ZERO WIDTH SPACE: a break opportunity, drawn as nothing
    QString text;
    // At most one break is added per character, so twice the length always suffices.
    text.reserve(option->text.size() * 2);
    for (QChar c : option->text) {
      if (c == u'(' && !text.isEmpty()) text += kBreak;
      text += c;
      if (c == u'_' || c == u'.' || c == u'-') text += kBreak;
    }
    option->text = text;
  }
};
}  // namespace

const TColumnWidths& DefaultColumnWidths() { return kDefaultWidths; }

// Stored widths are used only when every slot reads back; a partial read falls back to all the
// defaults.
TColumnWidths LoadColumnWidths() {
  TColumnWidths w{};
  // ColumnWidthsStored checks ConfigFile first, so the dereference after && only runs when the
  // file exists.
  if (ColumnWidthsStored() && ConfigFile->ReadIntegers(kViewerKey, w.data(), int32_t(w.size())) == int32_t(w.size()))
    return w;
  return kDefaultWidths;
}

// True only with a config file whose stored list has exactly as many integers as the width array.
bool ColumnWidthsStored() {
  TColumnWidths w{};
  return ConfigFile && ConfigFile->ReadIntegers(kViewerKey, w.data(), int32_t(w.size())) == int32_t(w.size());
}

// A zero or negative slot is reset only where its default is positive; slots whose default is
// zero, which no column uses, keep whatever was stored.
TColumnWidths RepairColumnWidths(TColumnWidths widths) {
  for (size_t i = 0; i < widths.size(); ++i)
    if (widths[i] < 1 && kDefaultWidths[i] > 0) widths[i] = kDefaultWidths[i];
  return widths;
}

// An empty name looks up "_", and each "/" becomes "_", so no file's key carries the slash that
// the folder key "folder/" ends with.
int DiscFileIcon(const std::string& name) {
  std::string key = name.empty() ? std::string("_") : name;
  for (char& c : key)
    if (c == '/') c = '_';
  return ShellIconsSmall().GetIconIndex(key);
}

int SmallFolderIcon() { return ShellIconsSmall().GetIconIndex("folder/"); }

TPackedDate PackedLocalNow() {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  // localtime_r is the POSIX reentrant form; tm_year counts from 1900 and tm_mon from zero, hence
  // the adjustments below.
  localtime_r(&t, &local);
  TSystemTime st;
  st.year = uint16_t(local.tm_year + 1900);
  st.month = uint16_t(local.tm_mon + 1);
  st.day = uint16_t(local.tm_mday);
  st.hour = uint16_t(local.tm_hour);
  st.minute = uint16_t(local.tm_min);
  st.second = uint16_t(local.tm_sec);
  return SystemTimeToPacked(st);
}

// localeAwareCompare may return any magnitude; this clamps it to -1, 0 or 1 for comparers that
// expect the sign only.
int CmpText(const QString& a, const QString& b) {
  const int c = QString::localeAwareCompare(a, b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Pads 0 to 9 to two digits, e.g. 7 gives "07" and 12 gives "12"; negative values are left
// unpadded.
std::string FormatTwoDigits(int64_t n) { return (n >= 0 && n <= 9 ? "0" : "") + std::to_string(n); }

// CD minute:second:frame with 75 frames a second and 4500 a minute, after the 150-sector offset of
// MSF addressing: sector 0 gives "00:02:00", sector 4350 gives "01:00:00".
std::string FormatLbaAsMsf(int64_t sector) {
  const int64_t s = sector + 150;
  return FormatTwoDigits(s / 4500) + ":" + FormatTwoDigits(s / 75 % 60) + ":" + FormatTwoDigits(s % 75);
}

// The same layout without the offset; a non-positive sector size returns an empty string. E.g.
// 352800 bytes at 2352 a sector is 150 sectors, "00:02:00".
std::string FormatBytesAsMsf(int64_t bytes, int64_t bytesPerSector) {
  if (bytesPerSector <= 0) return {};
  const int64_t s = bytes / bytesPerSector;
  return FormatTwoDigits(s / 4500) + ":" + FormatTwoDigits(s / 75 % 60) + ":" + FormatTwoDigits(s % 75);
}

int ConfirmVirtualDriveWarning(QWidget* owner) {
  int32_t remembered = 0;
  // The "don't show again" state goes through the config under this key: read before the box,
  // passed in by reference, and written back afterwards.
  if (ConfigFile) ConfigFile->ReadInteger("DontShowWarningDriveProperties", remembered);
  const int result = ShowMessageBoxOnce(
      WindowRefOf(owner),
      "This option may hang up your system when applying to Virtual Drive.^^Please check out selected CD/DVD drive "
      "in the system's device list^^and make sure that it is not a virtual one. Continue?",
      mkWarning, mf::Yes | mf::No | mf::Help, kVirtualDriveHelp, remembered);
  if (ConfigFile) ConfigFile->WriteInteger("DontShowWarningDriveProperties", remembered);
  return result;
}

// --- TViewerModel ----------------------------------------------------------------

int TViewerModel::rowCount(const QModelIndex& parent) const {
  // A flat table: any valid parent has no children, so rows and columns exist only at the root.
  return parent.isValid() ? 0 : int(rows_.size());
}

int TViewerModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(columns_.size());
}

QVariant TViewerModel::data(const QModelIndex& index, int role) const {
  // Invalid or child indexes yield an empty variant, which also keeps the columns_ lookup below in
  // range.
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
  const TViewRow& row = rows_[size_t(index.row())];
  const size_t column = size_t(index.column());
  switch (role) {
    case Qt::DisplayRole:
      // A column beyond the row's texts shows empty text, although every setter resizes texts to
      // the column count.
      return column < row.texts.size() ? row.texts[column] : QString();
    case Qt::EditRole:
      // A rename in place starts from the caption as it stands.
      return column == 0 && !row.texts.empty() ? row.texts[0] : QVariant();
    case Qt::DecorationRole:
      // Only the first column carries an icon, and a negative icon index means the row has none.
      if (column != 0 || row.icon < 0) return {};
      return largeIcons_ ? ShellIconsLarge().Pixmap(row.icon) : ShellIconsSmall().Pixmap(row.icon);
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(Qt::Alignment(
          (columns_[column].rightAligned ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter));
    // The custom roles expose each row's raw values: its collection index, size, packed date, icon
    // index and folder flag.
    case ItemIndexRole:
      return row.index;
    case SizeRole:
      return qlonglong(row.size);
    case DateRole:
      return qulonglong(row.date);
    case IconIndexRole:
      return row.icon;
    case IsFolderRole:
      return row.folder;
    default:
      return {};
  }
}

QVariant TViewerModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= int(columns_.size())) return {};
  if (role == Qt::DisplayRole) return columns_[size_t(section)].caption;
  if (role == Qt::TextAlignmentRole)
    return QVariant::fromValue(Qt::Alignment(
        (columns_[size_t(section)].rightAligned ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter));
  return {};
}

Qt::ItemFlags TViewerModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = QAbstractTableModel::flags(index);
  // A cell is editable only when a rename callback is set and only in the Name column.
  if (rename_ && index.isValid() && index.column() == 0) f |= Qt::ItemIsEditable;
  return f;
}

// The rename callback decides whether the change is accepted; only then is the caption stored and
// dataChanged emitted, otherwise the view keeps the old text.
bool TViewerModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || !rename_ || !checkIndex(index, CheckIndexOption::IndexIsValid) || index.column() != 0)
    return false;
  const QString caption = value.toString();
  if (!rename_(index.row(), caption)) return false;
  rows_[size_t(index.row())].texts[0] = caption;
  emit dataChanged(index, index);
  return true;
}

void TViewerModel::SetColumns(std::vector<TViewColumn> columns) {
  beginResetModel();
  columns_ = std::move(columns);
  // Every row keeps exactly one text per column, so a column added later starts as empty text.
  for (TViewRow& row : rows_) row.texts.resize(columns_.size());
  endResetModel();
}

void TViewerModel::SetRows(std::vector<TViewRow> rows) {
  beginResetModel();
  rows_ = std::move(rows);
  // Incoming rows are padded or cut to the column count as well.
  for (TViewRow& row : rows_) row.texts.resize(columns_.size());
  endResetModel();
}

void TViewerModel::AppendRows(std::vector<TViewRow> rows) {
  // Empty input returns early, since beginInsertRows needs a last row not before the first.
  if (rows.empty()) return;
  beginInsertRows({}, int(rows_.size()), int(rows_.size() + rows.size()) - 1);
  for (TViewRow& row : rows) {
    row.texts.resize(columns_.size());
    rows_.push_back(std::move(row));
  }
  endInsertRows();
}

// Sorts a permutation of row numbers, breaking ties by original position so equal rows keep their
// order. Persistent indexes such as the selection and current row are then moved to the new
// places: rows [B, A] give order [1, 0], so an index on row 0 (B) moves to row 1.
void TViewerModel::SortRows(const TCompare& compare) {
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  std::vector<size_t> order(rows_.size());
  std::iota(order.begin(), order.end(), size_t(0));
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const int c = compare(rows_[a], rows_[b]);
    return c != 0 ? c < 0 : a < b;
  });
  std::vector<int> newPlace(rows_.size());
  std::vector<TViewRow> sorted;
  sorted.reserve(rows_.size());
  for (size_t i = 0; i < order.size(); ++i) {
    newPlace[order[i]] = int(i);
    sorted.push_back(std::move(rows_[order[i]]));
  }
  rows_ = std::move(sorted);
  QModelIndexList from = persistentIndexList(), to;
  for (const QModelIndex& index : from)
    to.push_back(index.isValid() ? createIndex(newPlace[size_t(index.row())], index.column()) : QModelIndex());
  changePersistentIndexList(from, to);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void TViewerModel::SetLargeIcons(bool large) {
  if (large == largeIcons_) return;
  largeIcons_ = large;
  // Only the decoration of column 0 changes, so just that column is signalled.
  if (!rows_.empty()) emit dataChanged(index(0, 0), index(int(rows_.size()) - 1, 0), {Qt::DecorationRole});
}

// --- TViewer ---------------------------------------------------------------------

TViewer::TViewer(TVTrackApi* track, int widthRow, QWidget* parent)
    : QWidget(parent), track_(track), widths_(LoadColumnWidths()), widthRow_(widthRow),
      // Before the user set any width (the first start), the volumes' names
      // are shown whole: a disc's label with its drive letter.
      fitNames_(widthRow == 0 && !ColumnWidthsStored()) {
  setObjectName("MainPanel");
  // The model and every widget below are children of this viewer and are deleted with it.
  model_ = new TViewerModel(this);
  stack_ = new QStackedWidget(this);
  details_ = new TMyTreeView(stack_);
  details_->setObjectName("ListView");
  details_->setRootIsDecorated(false);
  details_->setItemsExpandable(false);
  details_->setUniformRowHeights(true);
  details_->setModel(model_);
  details_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  details_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  details_->header()->setSectionsClickable(true);
  details_->header()->setSortIndicatorShown(false);
  // A Name column the user sized keeps that width.
  connect(details_->header(), &QHeaderView::sectionResized, this, [this](int section, int, int) {
    if (section == 0 && !sizingColumns_) fitNames_ = false;
  });
  icons_ = new TMyListView(stack_);
  icons_->setModel(model_);
  icons_->setItemDelegate(new TIconNameDelegate(icons_));
  // Both views share the details view's selection model, so a selection survives a view change,
  // and every selection read here goes through details_.
  icons_->setSelectionModel(details_->selectionModel());
  icons_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  icons_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  stack_->addWidget(details_);
  stack_->addWidget(icons_);
  status_ = new QLabel(this);
  status_->setObjectName("StatusBar");
  status_->setFixedHeight(24);
  status_->setIndent(4);
  popup_ = new QMenu(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(stack_);
  layout->addWidget(status_);
  // Both views get the same context menu, double-click and filters: keys arrive at the view itself
  // and mouse events at its viewport.
  for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(details_), static_cast<QAbstractItemView*>(icons_)}) {
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view, &QWidget::customContextMenuRequested, this, [this, view](const QPoint& p) { ShowContextMenu(p, view); });
    connect(view, &QAbstractItemView::doubleClicked, this, [this] { DoubleClick(); });
    view->setDragEnabled(true);
    view->viewport()->installEventFilter(this);
    view->installEventFilter(this);
  }
  connect(details_->header(), &QHeaderView::sectionClicked, this, [this](int column) { ColumnClick(column); });
  // Any selection change refreshes the status line and the owner's selection buttons.
  connect(details_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    UpdateStatus();
    if (owner_) owner_->UpdateSelectionButtons();
  });
  // Mode 3 is the details view.
  SetViewStyle(3);
}

TViewer::~TViewer() = default;

void TViewer::SetCollection(std::unique_ptr<TFileCollection> collection) {
  // A null collection leaves the current one in place.
  if (collection) collection_ = std::move(collection);
}

void TViewer::Refill() {
  // The hourglass is for a fill the user sees. The start-up's first fill
  // comes before its window is first drawn, and the hourglass costs an X
  // display more than the fill itself there (the cursor theme's animated
  // cursor read and sent to the server), for a shape shown a few milliseconds.
  const QWindow* shownIn = window()->windowHandle();
  const bool hourglass = shownIn && shownIn->isExposed();
  if (hourglass) QApplication::setOverrideCursor(Qt::WaitCursor);
  // The destructor runs on every exit from Refill, so the status, the sort and the cursor are
  // handled even if the fill throws.
  struct TRestore {
    TViewer* v;
    bool hourglass;
    ~TRestore() {
      v->UpdateStatus();
      v->Sort();
      if (hourglass) QApplication::restoreOverrideCursor();
    }
  } restore{this, hourglass};
  // Columns are rebuilt, and their widths reapplied, only when their count differs from the
  // model's.
  if (model_->columnCount() != int(BuildColumns().size())) ApplyColumns();
  // The model is emptied before FillList runs, so the fill never sees the old rows through the
  // model, e.g. through RowAt or FindRow.
  model_->SetRows({});
  model_->SetRows(FillList());
  // At every fill, not only the first: the names a fill shows change as
  // discs are analysed, arrive and go (an empty drive listed first, the
  // disc's label after it).
  if (fitNames_ && model_->rowCount() > 0) {
    // The guard keeps this resize from clearing fitNames_ through the sectionResized handler.
    const TScopeExit sizing = SizingColumns();
    const int shown = details_->columnWidth(0);
    details_->resizeColumnToContents(0);
    // The Name column only grows to fit its contents, never narrowing below the width it already
    // had.
    details_->setColumnWidth(0, std::max(shown, details_->columnWidth(0)));
  }
  if (owner_) owner_->UpdateToolButtons();
}

int DateColumnWidth(const QFontMetrics& metrics) {
  // Every month (its day 22 to 28 falls on each day of the week), in the
  // morning and the evening: the widest names and hours of a long date or
  // a 12-hour clock.
  int widest = 0;
  for (int month = 1; month <= 12; ++month)
    for (int day = 22; day <= 28; ++day)
      for (int hour : {10, 22})
        if (const std::optional<uint64_t> t = LocalTimeToFileTime(2028, month, day, hour, 58, 58))
          widest = std::max(widest, metrics.horizontalAdvance(QString::fromStdString(FormatFileTime(*t))));
  // The cell's margins on both sides, and a character's room to spare.
  return widest + 2 * metrics.averageCharWidth() + metrics.averageCharWidth();
}

// Returns a guard that restores the earlier value, so nested sizing keeps the flag set until the
// outermost guard ends.
TScopeExit TViewer::SizingColumns() {
  const bool was = std::exchange(sizingColumns_, true);
  return TScopeExit([this, was] { sizingColumns_ = was; });
}

void TViewer::ApplyColumns() {
  const TScopeExit sizing = SizingColumns();
  const std::vector<TViewColumn> columns = BuildColumns();
  model_->SetColumns(columns);
  for (size_t c = 0; c < columns.size(); ++c) {
    int width = columns[c].width;
    // A Modified column the user has not sized holds the locale's dates
    // whole ("04.03.2021 16:05", "03/04/2021 04:05:09 PM").
    if (columns[c].dates && width == kDesignedDateColumnWidth)
      width = std::max(width, DateColumnWidth(details_->fontMetrics()));
    details_->setColumnWidth(int(c), width);
  }
}

void TViewer::Sort() {
  model_->SortRows([this](const TViewRow& a, const TViewRow& b) { return CompareItems(a, b); });
}

// Folders and files go to separate lists in row order; only files add to the total size.
TViewerSelection TViewer::GetSelection() const {
  TViewerSelection s;
  for (int row : SelectedRows()) {
    const TViewRow& r = RowAt(row);
    if (r.folder) {
      s.folderIndices.push_back(r.index);
    } else {
      s.fileIndices.push_back(r.index);
      s.totalSize = AddSizes(s.totalSize, r.size);
    }
  }
  return s;
}

// Drops deleted entries from both lists, with one message per dropped entry when asked; without a
// collection the selection is left unchanged.
void TViewer::FilterCopyList(TViewerSelection& selection, bool showMessages, QWidget* owner) const {
  if (!collection_) return;
  auto filter = [&](std::vector<int32_t>& items) {
    std::vector<int32_t> kept;
    for (int32_t item : items) {
      if (!IsDeletedEntry(*collection_->GetItem(item))) {
        kept.push_back(item);
        continue;
      }
      if (showMessages) SayDeletedEntryLeftOut(WindowRefOf(owner), collection_->GetName(item));
    }
    items = std::move(kept);
  };
  filter(selection.folderIndices);
  filter(selection.fileIndices);
}

// Mode 3 is details, 0 is large icons, 2 is a top-to-bottom list, and any other mode is small
// icons filled left to right.
void TViewer::SetViewStyle(int mode) {
  viewStyle_ = mode;
  model_->SetLargeIcons(mode == 0);
  if (mode == 3) {
    stack_->setCurrentWidget(details_);
    return;
  }
  stack_->setCurrentWidget(icons_);
  icons_->setViewMode(mode == 0 ? QListView::IconMode : QListView::ListMode);
  // Icon mode would let the user move icons around; items stay where the sort puts them.
  icons_->setMovement(QListView::Static);
  icons_->setDragEnabled(true);
  // Icons and small icons fill rows left to right; the list fills columns top to bottom.
  icons_->setFlow(mode == 2 ? QListView::TopToBottom : QListView::LeftToRight);
  icons_->setWrapping(true);
  icons_->setResizeMode(QListView::Adjust);
  const int size = mode == 0 ? 32 : 16;
  // Large icons stand in even cells with their names wrapped beneath, as in a file manager.
  const int line = icons_->fontMetrics().height();
  icons_->setWordWrap(mode == 0);
  // Large-icon cells are at least 75 pixels or 15 average characters wide, whichever is more, and
  // as tall as the icon plus two text lines plus 12, e.g. 32 + 2 * 16 + 12 = 76 for a 16-pixel
  // font; other modes clear the grid.
  icons_->setGridSize(mode == 0 ? QSize(std::max(75, 15 * icons_->fontMetrics().averageCharWidth()),
                                        size + 2 * line + 12)
                                : QSize());
  icons_->setIconSize(QSize(size, size));
}

// Selecting through details_ also selects in the icon view, which shares its selection model.
void TViewer::SelectAll() { details_->selectAll(); }
void TViewer::DeselectAll() { details_->clearSelection(); }

void TViewer::InvertSelection() {
  if (model_->rowCount() == 0) return;
  // Toggles every row over all columns; an empty list is left alone because an index range over no
  // rows is invalid.
  QItemSelection all(model_->index(0, 0), model_->index(model_->rowCount() - 1, model_->columnCount() - 1));
  details_->selectionModel()->select(all, QItemSelectionModel::Toggle | QItemSelectionModel::Rows);
}

void TViewer::SetStatusVisible(bool visible) { status_->setVisible(visible); }

int TViewer::SelectedCount() const { return int(SelectedRows().size()); }

QAbstractItemView* TViewer::ShownView() const {
  return viewStyle_ == 3 ? static_cast<QAbstractItemView*>(details_) : icons_;
}

void TViewer::FocusFirst() { FocusList(-1); }

// A row out of range makes the first row current without selecting it; an empty list only takes
// the focus.
void TViewer::FocusList(int row) {
  QAbstractItemView* view = ShownView();
  view->setFocus();
  QItemSelectionModel* selection = details_->selectionModel();
  if (row >= 0 && row < model_->rowCount()) {
    selection->setCurrentIndex(model_->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    view->scrollTo(model_->index(row, 0));
  } else if (model_->rowCount() > 0) {
    selection->setCurrentIndex(model_->index(0, 0), QItemSelectionModel::NoUpdate);
  }
}

// A linear search returning the first matching row number, or -1 when none matches.
int TViewer::FindRow(const std::function<bool(const TViewRow&)>& match) const {
  const std::vector<TViewRow>& rows = model_->Rows();
  for (size_t i = 0; i < rows.size(); ++i)
    if (match(rows[i])) return int(i);
  return -1;
}

bool TViewer::ListKey(int key, Qt::KeyboardModifiers modifiers) {
  // The keypad flag is masked out so keypad Enter counts as Return.
  const Qt::KeyboardModifiers mods = modifiers & ~Qt::KeypadModifier;
  QAbstractItemView* view = ShownView();
  const QModelIndex current = details_->selectionModel()->currentIndex();
  if ((key == Qt::Key_Return || key == Qt::Key_Enter) && mods == Qt::NoModifier) {
    // With nothing selected, Return first selects the current row so that DoubleClick acts on it.
    if (SelectedRows().empty() && current.isValid())
      details_->selectionModel()->select(current, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    DoubleClick();
    return true;
  }
  // Backspace or Alt+Up goes one level up; the key is consumed even without an owner.
  if ((key == Qt::Key_Backspace && mods == Qt::NoModifier) || (key == Qt::Key_Up && mods == Qt::AltModifier)) {
    if (owner_) owner_->LevelUp();
    return true;
  }
  if (key == Qt::Key_F10 && mods == Qt::ShiftModifier) {
    // The menu of the current row, as the Menu key opens it; a current row
    // outside the selection becomes the selection first.
    if (!current.isValid()) return true;
    if (!details_->selectionModel()->isRowSelected(current.row(), {}))
      details_->selectionModel()->select(current, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    view->scrollTo(current);
    ShowContextMenu(view->visualRect(model_->index(current.row(), 0)).center(), view);
    return true;
  }
  // Keys not handled here go on to the view's own handling.
  return false;
}

// One entry per selected row, in ascending order whichever view made the selection.
std::vector<int> TViewer::SelectedRows() const {
  std::vector<int> rows;
  for (const QModelIndex& index : details_->selectionModel()->selectedRows()) rows.push_back(index.row());
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Writes this viewer's ten slots, with zero for slots past its column count: widthRow_ 2 with five
// columns fills slots 20 to 24 and zeroes 25 to 29.
void TViewer::StoreColumnWidths() {
  const size_t base = size_t(widthRow_) * 10;
  for (size_t c = 0; c < 10; ++c)
    widths_[base + c] = int(c) < model_->columnCount() ? details_->columnWidth(int(c)) : 0;
}

void TViewer::SaveConfig() {
  StoreColumnWidths();
  // Repair runs after storing, so a column left at zero width is saved with its default instead.
  widths_ = RepairColumnWidths(widths_);
  if (ConfigFile) ConfigFile->WriteIntegers(kViewerKey, widths_.data(), int32_t(widths_.size()));
}

QString TViewer::StatusText() const { return status_->text(); }
void TViewer::SetStatus(const QString& text) { status_->setText(text); }

// Out-of-range tags give nullptr; separators are items too, so a tag is the caption's position.
QAction* TViewer::MenuItem(int tag) const {
  return tag >= 0 && tag < int(items_.size()) ? items_[size_t(tag)] : nullptr;
}

void TViewer::BuildMenu(const std::vector<QString>& captions) {
  for (size_t tag = 0; tag < captions.size(); ++tag) {
    // A separator carries no text: some styles would draw the "-" beside the line.
    QAction* item = captions[tag] == "-" ? popup_->addSeparator() : popup_->addAction(captions[tag]);
    connect(item, &QAction::triggered, this, [this, tag] { PopupItemClick(int(tag)); });
    items_.push_back(item);
  }
}

// No menu opens with nothing selected or on empty space; otherwise every item is first enabled and
// shown again, so each PreparePopup starts from the full menu.
void TViewer::ShowContextMenu(const QPoint& pos, QWidget* view) {
  UpdateStatus();
  if (owner_) owner_->UpdateSelectionButtons();
  if (SelectedRows().empty()) return;
  const QModelIndex under = static_cast<QAbstractItemView*>(view)->indexAt(pos);
  if (!under.isValid()) return;
  for (QAction* item : items_) {
    item->setEnabled(true);
    item->setVisible(true);
  }
  clickedRow_ = under.row();
  PreparePopup(clickedRow_);
  popup_->popup(static_cast<QAbstractItemView*>(view)->viewport()->mapToGlobal(pos));
}

// --- Drag out ----------------------------------------------------------------------

QStringList TDropFileSource::formats() const { return {QStringLiteral("text/uri-list")}; }

bool TDropFileSource::hasFormat(const QString& mimeType) const { return mimeType == QLatin1String("text/uri-list"); }

// state_ is 0 before the first request, 2 while copying or after a failed copy, and 1 after
// success; DropFiles runs at most once and later requests reuse the result.
bool TDropFileSource::Render() const {
  if (state_ == 0) {
    // Marked first: the copy pumps events, and a second request meanwhile must not copy again.
    state_ = 2;
    if (onDrop && onDrop()) state_ = 1;
  }
  return state_ == 1;
}

QVariant TDropFileSource::retrieveData(const QString& mimeType, QMetaType type) const {
  // Any other format, or a failed copy, yields no data.
  if (mimeType != QLatin1String("text/uri-list") || !Render()) return {};
  QList<QUrl> urls;
  for (const std::string& f : files) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(f)));
  if (type.id() == QMetaType::QByteArray || type.id() == QMetaType::QString) {
    QByteArray text;
    // The text form is one encoded URL a line, each ended by CRLF as text/uri-list requires.
    for (const QUrl& u : urls) text += u.toEncoded() + "\r\n";
    return text;
  }
  QVariantList list;
  for (const QUrl& u : urls) list.push_back(u);
  return list;
}

// A null runner restores the default desktop drag.
void TViewer::SetDragRunner(TDragRunner runner) { DragRunner() = runner ? std::move(runner) : RunDragOnDesktop; }

bool TViewer::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && (watched == details_ || watched == icons_)) {
    // A key the caption editor passed on (its Return ends a rename) is the
    // edit's, not the list's: it must not open the item.
    const QWidget* focus = QApplication::focusWidget();
    if (focus && focus != watched && static_cast<QWidget*>(watched)->isAncestorOf(focus)) return false;
    const auto* e = static_cast<QKeyEvent*>(event);
    if (ListKey(e->key(), e->modifiers())) return true;
  } else if (event->type() == QEvent::MouseButtonPress) {
    auto* e = static_cast<QMouseEvent*>(event);
    MouseDown(e->buttons(), e->modifiers(), e->position().toPoint());
  } else if (event->type() == QEvent::MouseMove) {
    auto* e = static_cast<QMouseEvent*>(event);
    // Returning true once a drag has started keeps the view from also handling the move.
    if (MouseMove(e->buttons(), e->modifiers(), e->position().toPoint())) return true;
  }
  return QWidget::eventFilter(watched, event);
}

void TViewer::MouseDown(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers, const QPoint& pos) {
  // Each press resets dragging_, so the next move beyond the threshold may start a new drag.
  downPos_ = pos;
  dragging_ = false;
  downButtons_ = buttons;
  downModifiers_ = modifiers;
}

// Each name lies in the track's temporary storage folder; names are taken folders first, as the
// copy takes them, but the result lists the files first and the folders after them.
std::vector<std::string> TViewer::DragFileNames(const TViewerSelection& selection) const {
  std::vector<std::string> names;
  if (!collection_ || !track_) return names;
  std::string folder = AddTrailingSlash(track_->GetTempStorageFolder());
  // Named as the copy names them: the folders first, then the files, and a
  // name that meets another's gets a name of its own.
  std::vector<std::string> all;
  for (int32_t f : selection.folderIndices) all.push_back(collection_->GetName(f));
  for (int32_t f : selection.fileIndices) all.push_back(collection_->GetName(f));
  THostNames hostNames(all);
  std::vector<std::string> folders;
  for (int32_t f : selection.folderIndices) folders.push_back(folder + hostNames.Next(collection_->GetName(f), false));
  for (int32_t f : selection.fileIndices) names.push_back(folder + hostNames.Next(collection_->GetName(f), true));
  names.insert(names.end(), folders.begin(), folders.end());
  return names;
}

bool TViewer::MouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers, const QPoint& pos) {
  if (!HasDragOut() || dragging_ || SelectedRows().empty() || !IsDragState(buttons, modifiers)) return false;
  // The pointer must move more than 9 pixels along either axis, e.g. 10 pixels right starts the
  // drag.
  if (std::abs(pos.x() - downPos_.x()) <= 9 && std::abs(pos.y() - downPos_.y()) <= 9) return false;
  if (!owner_ || !collection_ || !track_) return false;
  // Set before the drag runs, so further moves during the same press start no second drag.
  dragging_ = true;
  TViewerSelection selection = GetSelection();
  FilterCopyList(selection, false, nullptr);
  // A selection made only of deleted entries still counts as handled, but no drag starts.
  if (selection.FileCount() + selection.FolderCount() == 0) return true;
  auto* source = new TDropFileSource;
  source->files = DragFileNames(selection);
  // The copy runs only when a drop target asks for the data, through TDropFileSource::Render.
  source->onDrop = [this] { return DropFiles(); };
  QDrag drag(this);
  // QDrag takes ownership of the mime data, so the source needs no separate delete.
  drag.setMimeData(source);
  DragRunner()(drag);
  return true;
}

void TViewer::SetExtraList(const std::vector<std::string>& strings) {
  // An empty list leaves the current lists alone; otherwise both lists are replaced, and empty
  // strings are skipped.
  if (strings.empty()) return;
  extraList_.clear();
  writtenFiles_.clear();
  for (const std::string& s : strings)
    if (!s.empty()) extraList_.push_back(s);
}

// --- Stored-image disc check ------------------------------------------------------

bool TViewer::CheckImageDiscForOperation(TFolderId id, int operation) {
  // Only data entries qualify; data and mixed CDs pass at once, images and mirrors depend on the
  // option, and any other kind fails.
  if (!track_ || !(track_->GetEntryFlags(id) & efEntryData)) return false;
  const int32_t kind = track_->GetEntryKind(id);
  if (kind == siDataCD || kind == siMixedCD) return true;
  if (kind != siImage && kind != siMirror) return false;
  static const char* const kOperations[] = {"\"Send To\" command", "\"Drag&&Drop\" operation",
                                            "\"Files Execution\""};
  // The range check guards the kOperations lookup below.
  if (operation < ioSendTo || operation > ioOpenFiles) return false;
  const TOption applied = operation == ioOpenFiles ? TOption::peApplyOpenToImage : TOption::peApplySendToToImage;
  // The option for the operation must be positive, or the operation is refused for an image.
  if (OptionValue(applied) <= 0) return false;
  const std::string prompt = "Insert the disk \"" + track_->GetEntryName(id) + "\" ^^to CD/DVD drive to perform^^" +
                             kOperations[operation];
  return WaitForImageDisc(id, prompt);
}

bool TViewer::WaitForImageDisc(TFolderId id, const std::string& prompt) {
  // Cleared first, so an early return never leaves an earlier arrival in place.
  discArrived_ = false;
  if (!owner_ || prompt.empty() || !track_) return false;
  // The viewer's hook replaces the track's arrival callback until TRestore puts the previous one
  // back, on every return path.
  savedArrived_ = track_->ExchangeOnDiscArrived([this] { DiscArrivedHook(); });
  struct TRestore {
    TViewer* v;
    ~TRestore() { v->track_->ExchangeOnDiscArrived(std::exchange(v->savedArrived_, nullptr)); }
  } restore{this};
  if (track_->GetEntryKind(id) == siMirror) return true;
  const std::string name = track_->GetEntryName(id);
  const int64_t size = track_->GetEntrySize(id);
  int answer = mrCancel;
  // The prompt repeats until the user cancels or a disc has arrived.
  do {
    answer = ShowMessageBox(WindowRefOf(this), prompt, mkApplication, mf::Ok | mf::Cancel | mf::Help, kInsertDiscHelp);
  } while (answer != mrCancel && !discArrived_);
  // Success then needs OK together with an arrival, and the entry must have become a mirror; any
  // other disc gets the error naming the expected label and size, read before waiting.
  if (answer != mrOk || !discArrived_) return false;
  if (track_->GetEntryKind(id) == siMirror) return true;
  ShowErrorBox(WindowRefOf(this),
               "Wrong CD(DVD) is inserted.^^Required disk has the name assigned as \"" + name +
                   "\" and the size of " + std::to_string(size) + " bytes",
               kInsertDiscHelp);
  return false;
}

// Flags the arrival, then passes it on to the callback this hook replaced.
void TViewer::DiscArrivedHook() {
  discArrived_ = true;
  if (savedArrived_) savedArrived_();
}

}  // namespace vt
