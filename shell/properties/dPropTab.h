#pragma once
// The tabs of the properties dialog. A TPropSheet is a tab with a panel of
// captions and values, a large icon and an optional bottom panel; the
// coordinator hands it its values as a list of strings (sheets read them by
// position) and lets it fill itself. TPropTable adds a list whose cells show
// their whole text as a tool tip when it does not fit the column.
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "disc/model/kFileCol.h"
#include "foundation/ui/kSysUtilUi.h"

class QFontMetrics;
class QLabel;
class QTreeWidget;

namespace vt {

class TCDReader;

// The name shown for a folder path of the disc ("D:\DATA\" gives "DATA"); a
// root keeps its backslash ("D:\"). Empty for a path of 0 or 1 characters.
std::string PathDisplayName(const std::string& path);
// The full path as a hint: without its trailing backslash, except for a root.
std::string PathHintText(const std::string& path);

// Strings.size() / columns rows of consecutive strings (a row's caption, then
// its other columns in order); strings left after the last whole row are
// ignored. Nothing for no strings or a list without columns.
void FillListViewFromStrings(QTreeWidget* list, const std::vector<std::string>& strings);

// Keeps a sheet's list from repainting while its rows go in: it is repainted
// once, when the scope ends.
class TListUpdate {
 public:
  explicit TListUpdate(QTreeWidget* list);
  ~TListUpdate();
  TListUpdate(const TListUpdate&) = delete;
  TListUpdate& operator=(const TListUpdate&) = delete;

 private:
  QTreeWidget* list_;
};

// The client width of the page control a sheet is placed on (the sheet's own
// width while it is on none); table sheets size their columns from it.
int PageControlClientWidth(const QWidget* sheet);

class TPropSheet : public QWidget {
  Q_OBJECT
 public:
  using TApplyHandler = std::function<void(QObject* sender)>;

  explicit TPropSheet(QWidget* owner = nullptr);

  QLabel* SheetIcon;
  QWidget* BottomPanel;
  QWidget* MainPanel;
  std::vector<std::string> Items;
  TApplyHandler ApplyHandler;
  QSize CharSize{0, 0};
  TFolderId FolderId = kNoFolderId;
  std::string Title;
  TCDReader* Reader = nullptr;

  // Fits Text into the sheet's value width (cutting its end behind "...");
  // an empty text hides the label.
  virtual void SetValueText(QLabel* label, const std::string& text);
  // Scales the controls of both panels and those placed directly on the
  // sheet by the character size, when both of its numbers are non-zero.
  virtual void ScaleControls();
  virtual std::string GetEditedText() const { return {}; }
  virtual bool IsModified() const { return false; }
  virtual std::string GetCaption() const { return caption_; }
  // At most 16 characters; a longer caption shows its first 16 and "...".
  virtual void SetCaption(const std::string& text);
  virtual void SetItems(const std::vector<std::string>* strings);
  virtual void Fill() {}
  virtual void SaveLayout() {}
  virtual void LoadLayout() {}

  void SetIcon(int index);
  int IconIndex() const { return iconIndex_; }
  int HelpContext() const { return helpContext_; }
  void SetHelpContext(int helpContext) { helpContext_ = helpContext; }

 protected:
  // A caption label of the design (7 by 16 character) at (x, y) on MainPanel.
  QLabel* AddCaption(const char* name, const QString& text, int x, int y);
  // A value label named `name` at (x, y) on MainPanel.
  QLabel* AddValue(const char* name, int x, int y);
  // A bottom line across the sheet at (x, y), 410 x 10.
  QWidget* AddBevel(int x, int y);
  // Each control on MainPanel whose top lies below `top` moves up by `by`.
  void MoveUpBelow(int top, int by);

 private:
  std::string caption_;
  int iconIndex_ = -1;
  int helpContext_ = 0;
};

class TPropTable : public TPropSheet {
  Q_OBJECT
 public:
  explicit TPropTable(QWidget* owner = nullptr);

  QTreeWidget* ListView;

  // The cell at (x, y) of the list's viewport: its text when the text is
  // wider than its column less two average characters, else empty; the
  // cell's number (column + row * columns, -1 none) and its rectangle.
  virtual void GetCellHint(int x, int y, std::string& text, int& cellIndex, QRect& cellRect) const;
  void Fill() override {}
  QString HintText() const;
  // Narrows the last column by what the columns exceed the list's width.
  void FitLastColumn();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void TrackMouse(const QPoint& pos);
  QPoint hintPoint_;
  int hintCell_ = -1;
  bool shownFromTop_ = false;
};

}  // namespace vt
