#pragma once
// The property-pages framework: a tabbed dialog ("Preferences", "Search
// Options") that is not designed as a form of its own. Each page is a
// TPropertyPagePanel placed on a form of its own unit; naming its dialog
// (PageOwner) and its tab (PageName) while the form is built makes it join the
// dialog registered under that owner name (created on first use), and the
// controls placed on the panel move into a container inside the dialog's tab
// control. ShowPropertyPages shows a dialog by its owner name: "Ok" validates
// the current page's controls and keeps the new values of the pages' option
// controls; Cancel (or an abort) puts back the values they had when it opened.
//
// How a page is built:
//   auto* page = new TPropertyPagePanel("Preferences", "Browser", 1, form);  // joins now
//   page->resize(434, 300);              // the size the page needs (7 x 16 design)
//   auto* box = new TCfgCheckBox(TOption::peApplyMRWReader, page);
//   box->setGeometry(8, 8, 200, 17);
//   page->OnShow = [](void* dialog) { ... };   // also OnHideOk/Cancel/Abort, OnTabEnter,
//   page->OnTabLeave = [](void* dialog, bool& allow) { ... };  // OnHelp
//   FormLoaded(form);                    // the controls load and move into the dialog
// A panel explicitly hidden (hide()) has no tab at the next ShowPropertyPages.
#include <QDialog>
#include <QFrame>
#include <QPointer>
#include <functional>
#include <string>
#include <vector>

#include "foundation/kSysUtil.h"
#include "foundation/ui/kCfgCtrl.h"

class QPushButton;
class QScrollArea;
class QTabBar;

namespace vt {

class TPropertyPagesForm;

class TPropertyPagePanel : public QFrame, public TFormLoadable {
  Q_OBJECT
 public:
  explicit TPropertyPagePanel(QWidget* parent = nullptr);
  // Sets order, owner and name as a form description would, and so joins.
  TPropertyPagePanel(const std::string& pageOwner, const std::string& pageName, int pageOrder, QWidget* parent);
  ~TPropertyPagePanel() override;

  int PageOrder() const { return pageOrder_; }
  void SetPageOrder(int order) { pageOrder_ = order; }
  const std::string& PageOwner() const { return pageOwner_; }
  const std::string& PageName() const { return pageName_; }
  // Join while the panel is being built, once both are set; no effect afterwards.
  void SetPageOwner(const std::string& owner);
  void SetPageName(const std::string& name);

  // The dialog it has joined, and the container of its controls there (none
  // when it has not joined: no owner or name, or a name its dialog already had).
  TPropertyPagesForm* Dialog() const { return dialog_; }
  QWidget* Container() const { return container_; }
  // Moves the widgets placed on the panel into the container (scaled by the
  // dialog's character, as the panel was).
  void MoveControlsToContainer();
  // The end of the building: the controls move; PageOwner and PageName no
  // longer join.
  void Loaded() override;

  // The page's help context: the tab control and the button panel take it
  // while the page is shown.
  int HelpContext = 0;

  // Their sender is the dialog.
  TNotifyEvent OnShow, OnHideOk, OnHideCancel, OnHideAbort, OnHelp, OnTabEnter;
  // Before leaving the page (another tab or "Ok"); clearing Allow keeps the user on it.
  TChangeEvent OnTabLeave;

 private:
  friend class TPropertyPagesForm;
  void Join();
  TPropertyPagesForm* dialog_ = nullptr;
  int pageOrder_ = 0;
  std::string pageOwner_;
  std::string pageName_;
  QWidget* container_ = nullptr;
  bool read_ = false;
};

class TPropertyPagesForm : public QDialog {
  Q_OBJECT
 public:
  // Created by the first page of its owner name; owned by the registry.
  explicit TPropertyPagesForm(const std::string& ownerName);
  ~TPropertyPagesForm() override;

  QWidget* TabControl;   // the tab bar and the page area
  QTabBar* Tabs;
  // The page area under the tabs: it scrolls when the screen holds less of
  // the dialog than the largest page needs.
  QScrollArea* PageArea;
  QWidget* ButtonBar;    // the bottom bar
  QWidget* ButtonPanel;  // right-aligned in it
  QPushButton* OkButton;
  QPushButton* CancelButton;
  QPushButton* HelpButton;

  // Lists the visible pages in tab order (by PageOrder; equal orders by name,
  // without regard to case) and answers their number.
  int VisibleCount();
  TPropertyPagePanel* VisiblePage(int index) const;
  // Tabs, container sizes and places; the dialog grows to the largest page,
  // and may be made smaller (the pages then scroll) down to MinimumDialogSize.
  void LayOutPages();
  QSize MinimumDialogSize() const;
  // The page area inside the tab control (relative to the tab control).
  QRect DisplayArea() const;
  void ShowPage(int index);
  int CurrentPage() const { return current_; }
  // The current page's controls are validated (depth first; the first that
  // refuses becomes the active control), then its OnTabLeave decides.
  bool CheckCurrentPage();
  QWidget* ActiveControl() const { return activeControl_; }
  // The page records, sorted by name (without regard to case).
  std::vector<TPropertyPagePanel*> Pages() const;

  // "Ok": closes with 1 when the current page passes. "&Help": its OnHelp.
  void OkClicked();
  void HelpClicked();
  // F1: the help topic of the focused control (HelpContextOf), else of the
  // current page.
  void ShowFocusedHelp();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  // Escape and the window's close button answer as Cancel does (2).
  void reject() override;

 private:
  friend class TPropertyPagePanel;
  friend int ShowPropertyPages(QWidget* owner, const std::string& pageOwner);
  struct TPageRecord {
    std::string name;
    TPropertyPagePanel* page;
    QWidget* container;
  };
  // False for a name the dialog has (without regard to case).
  bool AddPage(TPropertyPagePanel* page);
  void RemovePage(TPropertyPagePanel* page);
  void TabChanged(int index);
  void ArrangeChildren();

  std::vector<TPageRecord> pages_;
  std::vector<int> visible_;
  int current_ = -1;
  bool running_ = false;
  QPointer<QWidget> activeControl_;
};

// A control's help context is kept in its "helpContext" property. The help
// context of a control: its own when it has one (not 0), else the nearest of
// its parents'; 0 when none has one.
void SetHelpContext(QWidget* control, int helpContext);
int HelpContextOf(const QWidget* control);

// The application's help handler: F1 in a property-pages dialog hands it the
// focused control's help context (when above 0) and the control; true when it
// showed the help, else the dialog's own help runs. None by default; the
// previous one is returned, so a command can put it back.
using TFocusedHelpHandler = std::function<bool(int helpContext, QWidget* control)>;
TFocusedHelpHandler SetFocusedHelpHandler(TFocusedHelpHandler handler);

// Shows the dialog registered under pageOwner: 1 confirmed, 2 cancelled, 3
// aborted (also when no such dialog or no visible page exists: a numbered
// report, codes 142 to 144, says so).
int ShowPropertyPages(QWidget* owner, const std::string& pageOwner);
// The dialog registered under an owner name (without regard to case), or none.
TPropertyPagesForm* FindPropertyPages(const std::string& pageOwner);
// Releases every registered dialog (the pages' controls go back to their
// panels); done at the latest when the application object is destroyed.
void FreePropertyPages();
// Makes the forms whose pages a dialog shows, for a program that builds them
// when their dialog is first asked for: ShowPropertyPages calls it with the
// owner name before it looks the dialog up. None by default; an empty
// function removes it.
void SetPropertyPagesMaker(std::function<void(const std::string& pageOwner)> maker);

}  // namespace vt
