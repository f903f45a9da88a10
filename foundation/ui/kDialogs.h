#pragma once
// The program's own dialogs: the message box TMessageForm (every message goes
// through it, by way of the message service) and the placement records that
// bring each modal dialog back where the user last left one of its class.
#include <QDialog>
#include <QElapsedTimer>
#include <QModelIndex>
#include <QString>
#include <memory>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "foundation/kMsgService.h"

class QAbstractItemView;
class QCheckBox;
class QComboBox;
class QLabel;
class QListView;
class QPushButton;
class QStackedWidget;
class QStandardItem;
class QStandardItemModel;
class QTreeView;
class QWidget;

namespace vt {

// The average character of a font: the extent of "A".."Z" "a".."z" over 52.
QSize MeasureAverageCharSize(const QFont& font);
// Round(value * numerator / denominator), as the dialog units are computed.
int MulDivRound(int value, int numerator, int denominator);

class TMessageForm : public QDialog {
  Q_OBJECT
 public:
  // An empty form with the message font and its metrics (the progress dialog
  // builds on this); BuildBox then makes it a message box.
  explicit TMessageForm(QWidget* parent = nullptr);
  void BuildBox(const TMessageRequest& request);

  // Buttons in layout order, each with its result in the "result" property.
  void BuildButtons(TMessageFlags flags, int helpContext);
  const std::vector<QPushButton*>& Buttons() const { return buttons_; }
  QPushButton* ButtonWithResult(int result) const;
  QPushButton* DefaultButton() const { return defaultButton_; }
  QLabel* TextLabel() const { return textLabel_; }
  QLabel* IconLabel() const { return iconLabel_; }
  QCheckBox* DontShowAgainBox() const { return dontShow_; }
  QWidget* ButtonBar() const { return buttonBar_; }
  QWidget* ButtonPanel() const { return buttonPanel_; }
  int HelpContext() const { return helpContext_; }

  int horzMargin = 0, vertMargin = 0, horzSpacing = 0, vertSpacing = 0;
  int buttonWidth = 0, buttonHeight = 0, buttonSpacing = 0;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  // The window's close button answers 2 (Escape is handled apart).
  void reject() override;
  virtual void ButtonClicked(QPushButton* button);

  std::vector<QPushButton*> buttons_;
  QPushButton* defaultButton_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  QWidget* buttonBar_ = nullptr;
  QWidget* buttonPanel_ = nullptr;
  QLabel* textLabel_ = nullptr;
  QLabel* iconLabel_ = nullptr;
  QCheckBox* dontShow_ = nullptr;
  int helpContext_ = 0;

 private:
  void AddDontShowAgain();
};

// The placement record of a dialog class: the offset of its centre from its
// owner's centre, its width and its height.
using TPlacement = std::array<int, 4>;
// The records are kept in the configuration file's integer lists.
bool ReadPlacement(const std::string& key, TPlacement& placement);
void WritePlacement(const std::string& key, const TPlacement& placement);

// The key of a form's record: its class name.
std::string PlacementKeyOf(const QWidget* form);
// Shows any modal dialog at its remembered offset from its owner (and size,
// when sizeable), then records where the user left it, unless it was left
// maximised, minimised or full-screen.
int ShowModalRemembered(QWidget* owner, QDialog* form, bool cancelOnDeactivate);

// Shows every box in a TMessageForm; registered by InstallMessageBoxes.
class TQtMessageService : public TMessageService {
 public:
  TMessageAnswer Ask(const TMessageRequest& request) override;
  void ShowSystemMessage(const std::string& caption, const std::string& text) override;
  void RequestTerminate() override;
  // The topic in the program's help window (kHelpWin); without an installed
  // manual, or without a topic for the context, a box says so.
  void ShowHelp(int helpContext) override;
  void ShowHelpPopup(int helpContext, TWindowRef control) override;
};

// Makes the windowed message boxes the program's message service.
void InstallMessageBoxes();

// ---- The selection dialog ----

class TDrivesList;
class TPathBox;
class TExplorerToolbar;

using TSelectOptions = unsigned;
namespace os {
constexpr TSelectOptions WantFolder = 1, MustExist = 2, Silent = 4, AllowArgs = 8,
                         ShowAllItems = 16, ShowHidden = 32;
}

// The program's own chooser of a folder or a file: a path box and tool bar on
// top, the current folder's contents in the middle, the typed or chosen path
// with its history below. It follows a path as it is typed, creates and renames
// folders in place and offers to create a missing destination.
class TSelectDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TSelectDialog(QWidget* parent = nullptr);
  ~TSelectDialog() override;

  QWidget *Panel1, *Panel2, *Panel3, *Panel4, *Panel5, *Panel6;
  TPathBox* PathBox;
  TExplorerToolbar* EBar;
  QStackedWidget* kListView;  // the icon views and the details view share one model
  QComboBox* MRUcombo;
  QPushButton *ButtonSelect, *ButtonCancel;

  TSelectOptions options = 0;
  int helpContext = 0;
  const std::string& CurrentFolder() const { return currentFolder_; }

  void NavigateTo(const std::string& text);
  void LevelUp();
  void NewFolder();
  void SelectClicked();
  // Click, double click or Enter on an item.
  void ItemActivated(const QModelIndex& index);
  // The combo's text was typed.
  void ComboTyped(const QString& text);
  void SetView(int view);

  QStandardItemModel* Model() const { return model_; }
  QAbstractItemView* ActiveView() const;
  // The names shown (the column "Name"), in order.
  QStringList ListedNames() const;
  // The name relative to CurrentFolder that row stands for.
  std::string HiddenName(int row) const;
  int RowOf(const std::string& hiddenName) const;

 protected:
  // F1: the help of the dialog's help context (the destination folder's).
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildPathBar();
  void BuildListViews();
  void BuildBottomPanels();
  void ConnectControls();
  void ListRoots();
  void ListFolderContents(const std::string& folder, const std::string& fileName);
  void AppendRow(const QPixmap& icon, const QString& name, const QString& size,
                 const QString& type, const QString& modified, const std::string& hidden);
  void ItemRenamed(QStandardItem* item);
  // The deepest existing folder that `text` begins with, and the rest.
  void SplitExisting(const std::string& text, std::string& existing, std::string& rest) const;
  bool CreateMissingFolders(const std::string& text);
  bool ClickSettling() const;

  QStandardItemModel* model_;
  QListView* iconView_;
  QTreeView* detailView_;
  std::string currentFolder_;
  bool navigating_ = false;
  bool filling_ = false;
  QElapsedTimer lastClickOpen_;
};

// Runs the selection dialog. `path` brings the history (lines, newest first)
// and takes the chosen path; false (and an empty path) when cancelled. Without
// a drives list the host's roots are offered.
bool SelectFolder(QWidget* owner, const std::string& caption, std::unique_ptr<TDrivesList> drives,
                  std::string& path, TSelectOptions options, int helpContext);

}  // namespace vt
