#pragma once
// The list that fills an explorer window: a model over the rows a viewer kind
// produces (volume entries or the items of a TFileCollection), a details view
// and an icon/list view sharing it, a status line and an item menu. TViewer
// is the base of the kinds; the window it sits in is a TViewerOwner.
#include <QAbstractTableModel>
#include <QMimeData>
#include <QPoint>
#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "disc/model/kFileCol.h"
#include "foundation/kNewFile.h"
#include "foundation/kSysUtil.h"
#include "shell/explorer/VolTrackApi.h"

class QAbstractItemView;
class QFontMetrics;
class QLabel;
class QListView;
class QMenu;
class QAction;
class QDrag;
class QStackedWidget;
class QTreeView;

namespace vt {

class TVTrackApi;
class TExplorerForm;

// Column widths of all kinds, 5 rows of 10; key "Viewer".
using TColumnWidths = std::array<int32_t, 50>;
const TColumnWidths& DefaultColumnWidths();
// The stored record when exactly 50 integers are stored, else the defaults.
TColumnWidths LoadColumnWidths();
// Whether such a record is stored (no: the first start).
bool ColumnWidthsStored();
// Widths below 1 whose default is above 0 go back to the default.
TColumnWidths RepairColumnWidths(TColumnWidths widths);

// One row: the visible texts, the icon, and the keys the comparisons read.
struct TViewRow {
  std::vector<QString> texts;  // caption, then the sub-items of the columns
  int icon = -1;
  int64_t size = 0;
  uint64_t date = 0;           // chronological key
  int32_t index = 0;           // entry index (root) or collection index
  bool folder = false;
  QString upperName;
};

struct TViewColumn {
  QString caption;
  int width = 0;
  bool rightAligned = false;
  bool dates = false;  // the Modified column: dates and times in the locale's form
};

// The width every viewer's Modified column was designed with; at that width
// the column is widened to hold the locale's dates (DateColumnWidth).
constexpr int kDesignedDateColumnWidth = 100;
// The width that holds every date and time FormatFileTime writes in the
// program's locale and display settings, in the given font.
int DateColumnWidth(const QFontMetrics& metrics);

class TViewerModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum TRole {
    ItemIndexRole = Qt::UserRole,  // entry or collection index
    SizeRole,
    DateRole,
    IconIndexRole,
    IsFolderRole,
  };
  using TCompare = std::function<int(const TViewRow&, const TViewRow&)>;

  explicit TViewerModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  void SetColumns(std::vector<TViewColumn> columns);
  const std::vector<TViewColumn>& Columns() const { return columns_; }
  void SetRows(std::vector<TViewRow> rows);
  // Adds rows after the last one; the rows already shown keep their places.
  void AppendRows(std::vector<TViewRow> rows);
  const std::vector<TViewRow>& Rows() const { return rows_; }
  std::vector<TViewRow>& MutableRows() { return rows_; }
  // Captions of the first column become editable when a rename handler is
  // set; it answers whether the new caption is taken (the row's caption then
  // changes, else it stays).
  using TRename = std::function<bool(int row, const QString& caption)>;
  void SetRenameHandler(TRename handler) { rename_ = std::move(handler); }
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  // Reorders the rows by compare, ties broken by the row's place before the
  // sort, so the order is a strict weak one whatever compare answers.
  void SortRows(const TCompare& compare);
  void SetLargeIcons(bool large);

 private:
  std::vector<TViewColumn> columns_;
  std::vector<TViewRow> rows_;
  bool largeIcons_ = false;
  TRename rename_;
};

// The selection summary the coordinator collects.
struct TViewerSelection {
  std::vector<int32_t> folderIndices;  // negative collection indices
  std::vector<int32_t> fileIndices;    // file indices, or entry indices (root)
  int64_t totalSize = 0;
  int32_t FileCount() const { return int32_t(fileIndices.size()); }
  int32_t FolderCount() const { return int32_t(folderIndices.size()); }
};

// The explorer window's own commands that viewer menus reach.
enum TExplorerCommand { ecFind, ecShortImage, ecTestMedia, ecExtractToIso, ecScanUDF };

// What a viewer needs of the window that shows it.
class TViewerOwner {
 public:
  virtual ~TViewerOwner() = default;
  virtual int32_t GetSortMode() const = 0;
  virtual bool GetSortReverse() const = 0;
  virtual void SetSortMode(int32_t mode) = 0;
  virtual void SetSortReverse(bool reverse) = 0;
  virtual void UpdateToolButtons() = 0;
  virtual void UpdateSelectionButtons() = 0;
  // The path box's path; the explorer window itself for commands.
  virtual std::string CurrentPath() const = 0;
  virtual TExplorerForm* Explorer() = 0;
  virtual void RunCommand(TExplorerCommand command) = 0;
  // BackSpace or Alt+Up in the list: one level up, where the window has levels.
  virtual void LevelUp() {}
};

std::string FormatTwoDigits(int64_t n);
// -1, 0 or 1 as a is below, equal to or above b: the viewers' row comparisons.
template <typename T>
int CompareKeys(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}
// -1, 0 or 1: two texts of the lists (names, types, volumes, paths) in the
// order of the user's locale, as every viewer sorts them.
int CmpText(const QString& a, const QString& b);
// The small icon of a name from a disc: only its extension matters, and a
// "/" in it must not turn it into a folder key.
int DiscFileIcon(const std::string& name);
int SmallFolderIcon();
// The current local time as a packed date: the key of records without a
// date, which sort as made now.
TPackedDate PackedLocalNow();
// Asks before drive properties of a drive that may be virtual; the button result.
int ConfirmVirtualDriveWarning(QWidget* owner);
std::string FormatLbaAsMsf(int64_t sector);
std::string FormatBytesAsMsf(int64_t bytes, int64_t bytesPerSector);

// The files a drag out offers, as "text/uri-list". Nothing is written when
// the drag starts: the first time a drop target asks for the data, onDrop
// writes the files (a copy into the drag-and-drop folder) and the files are
// offered only when it succeeded. A drag that ends without a drop copies nothing.
class TDropFileSource : public QMimeData {
  Q_OBJECT
 public:
  std::vector<std::string> files;  // host paths
  std::function<bool()> onDrop;
  // 0 not asked yet, 1 written, 2 the copy failed.
  int DropState() const { return state_; }
  QStringList formats() const override;
  bool hasFormat(const QString& mimeType) const override;

 protected:
  QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

 private:
  bool Render() const;
  mutable int state_ = 0;
};

// Operations of the stored-image check: Send To, drag and drop, open files.
enum TImageOperation { ioSendTo = 0, ioDragDrop = 1, ioOpenFiles = 2 };

class TViewer : public QWidget {
  Q_OBJECT
 public:
  TViewer(TVTrackApi* track, int widthRow, QWidget* parent = nullptr);
  ~TViewer() override;

  void SetOwnerForm(TViewerOwner* owner) { owner_ = owner; }
  // Null keeps the collection held so far; call Refill afterwards.
  void SetCollection(std::unique_ptr<TFileCollection> collection);
  TFileCollection* Collection() const { return collection_.get(); }

  void Refill();
  virtual void Sort();
  virtual void UpdateStatus() = 0;
  virtual TViewerSelection GetSelection() const;
  virtual TFolderId GetFolderId() const { return kNoFolderId; }
  // Drops items carrying the deleted flag from a copy list.
  virtual void FilterCopyList(TViewerSelection& selection, bool showMessages, QWidget* owner) const;

  // 0 large icons, 1 small icons, 2 list, 3 details.
  void SetViewStyle(int mode);
  int ViewStyle() const { return viewStyle_; }

  void SelectAll();
  void DeselectAll();
  void InvertSelection();
  int SelectedCount() const;
  void FocusFirst();
  // Focuses the list; the row given (a model row) becomes the current and
  // only selected one, else the first row the current one with nothing selected.
  void FocusList(int row = -1);
  // The first model row that `match` accepts, -1 when none.
  int FindRow(const std::function<bool(const TViewRow&)>& match) const;
  // The keys of the list as a file manager's: Return opens the selection (the
  // current row when nothing is selected) as a double click does,
  // BackSpace and Alt+Up go one level up, Shift+F10 opens the item menu as
  // the Menu key does. True when the key was one of them.
  bool ListKey(int key, Qt::KeyboardModifiers modifiers);
  void SetStatusVisible(bool visible);

  void SetColumnWidths(const TColumnWidths& widths) { widths_ = widths; }
  const TColumnWidths& GetColumnWidths() const { return widths_; }
  // The list's widths into the kind's row; a kind with widths of its own
  // keeps them itself.
  virtual void StoreColumnWidths();
  // Stores the widths and writes them to the configuration store.
  virtual void SaveConfig();
  // Reads a kind's own width key ("Viewer" is read at creation).
  virtual void LoadConfig() {}

  QString StatusText() const;
  void SetStatusText(const QString& text) { SetStatus(text); }
  QMenu* PopupMenu() const { return popup_; }
  QAction* MenuItem(int tag) const;
  TViewerModel* Model() const { return model_; }
  QTreeView* DetailsView() const { return details_; }
  // Row of the view (in display order) for a model row index.
  const TViewRow& RowAt(int row) const { return model_->Rows()[size_t(row)]; }

  // The item menu for the selection, as opened on the given row; public so the
  // window and tests can ask for it without a mouse.
  virtual void PreparePopup(int clickedRow) = 0;
  virtual void PopupItemClick(int tag) = 0;
  virtual void DoubleClick() = 0;
  virtual void ColumnClick(int column) = 0;

  // The drag out, as the list's viewports report the mouse (client coordinates).
  void MouseDown(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers, const QPoint& pos);
  // True when the move started a drag.
  bool MouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers, const QPoint& pos);
  // A copy drop: writes the dragged files; true when files were written.
  virtual bool DropFiles() { return false; }
  // How a drag is carried out; tests stand in for the desktop's drop target.
  using TDragRunner = std::function<Qt::DropAction(QDrag& drag)>;
  static void SetDragRunner(TDragRunner runner);

  // The files the last Send To of this viewer wrote.
  const std::vector<std::string>& GetExtraList() const { return extraList_; }
  // Empty input keeps the list; otherwise it becomes the non-empty strings.
  void SetExtraList(const std::vector<std::string>& strings);
  // The same files with their folders held, when the run gave them: what is
  // done with them later (Identify renames them) is done in those folders.
  const std::vector<TWrittenFile>& GetWrittenFiles() const { return writtenFiles_; }
  void SetWrittenFiles(std::vector<TWrittenFile> files) { writtenFiles_ = std::move(files); }

  // Before a command that needs the real disc of a stored image: true for a
  // disc in a drive, and for a stored image only when the command is applied
  // to images and its disc is (or gets) inserted.
  bool CheckImageDiscForOperation(TFolderId id, int operation);
  bool WaitForImageDisc(TFolderId id, const std::string& prompt);
  // The coordinator's disc-arrival event while WaitForImageDisc waits.
  void DiscArrivedHook();

 protected:
  virtual std::vector<TViewColumn> BuildColumns() const = 0;
  virtual std::vector<TViewRow> FillList() = 0;
  virtual int CompareItems(const TViewRow& a, const TViewRow& b) const = 0;
  void BuildMenu(const std::vector<QString>& captions);
  // The kind's columns with the widths of its row, built anew.
  void ApplyColumns();
  void SetStatus(const QString& text);
  std::vector<int> SelectedRows() const;  // model rows, top to bottom
  int ClickedRow() const { return clickedRow_; }
  // The root viewer has no drag out.
  virtual bool HasDragOut() const { return true; }
  // The host paths a drag of the selection offers (drag-and-drop folder + name).
  virtual std::vector<std::string> DragFileNames(const TViewerSelection& selection) const;
  bool eventFilter(QObject* watched, QEvent* event) override;

  TVTrackApi* track_;
  TViewerOwner* owner_ = nullptr;
  std::unique_ptr<TFileCollection> collection_;
  TColumnWidths widths_;
  int widthRow_;

 private:
  void ShowContextMenu(const QPoint& pos, QWidget* view);
  QAbstractItemView* ShownView() const;

  TViewerModel* model_;
  QStackedWidget* stack_;
  QTreeView* details_;
  QListView* icons_;
  QLabel* status_;
  QMenu* popup_;
  std::vector<QAction*> items_;
  int viewStyle_ = 3;
  int clickedRow_ = -1;
  // The Name column grows to the names at every fill until the user sizes
  // it (or widths were stored).
  bool fitNames_ = false;
  // The viewer sizes its columns itself: no size the user chose.
  bool sizingColumns_ = false;
  // Sets sizingColumns_ until the returned guard goes.
  TScopeExit SizingColumns();
  std::vector<std::string> extraList_;
  std::vector<TWrittenFile> writtenFiles_;
  bool dragging_ = false;
  Qt::MouseButtons downButtons_;
  Qt::KeyboardModifiers downModifiers_;
  QPoint downPos_;
  std::function<void()> savedArrived_;
  bool discArrived_ = false;
};

}  // namespace vt
