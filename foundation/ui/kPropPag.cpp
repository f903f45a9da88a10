/*
 * Implements the property-pages dialog and the registry that maps owner names to dialogs. A page
 * joins through Join, which finds or creates the dialog under the lower-cased owner name and has
 * AddPage insert a record that keeps the pages sorted by name. Loaded then scales the page and
 * moves its controls into that record's container. ShowPropertyPages runs the maker, looks the
 * dialog up, moves any late controls and lists the visible pages. It then lays the dialog out,
 * fires OnShow, snapshots the Persistent controls, runs the dialog modally, restores the snapshot
 * unless "Ok", and fires one hide event per page.
 */
#include "foundation/ui/kPropPag.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMetaProperty>
#include <QPushButton>
#include <QScrollArea>
#include <QTabBar>
#include <algorithm>
#include <map>

#include "foundation/kHelpContexts.h"
#include "foundation/kMsgService.h"
#include "foundation/kSysUtil.h"
#include "foundation/ui/dControl.h"
#include "foundation/ui/kDialogs.h"
#include "foundation/ui/kSysUtilUi.h"

namespace vt {

namespace {

// Every registry key and page-name comparison goes through this, so "Preferences" and
// "preferences" name one dialog and one tab.
std::string Lower(const std::string& s) { return QString::fromStdString(s).toLower().toStdString(); }

// The registry: owner name (compared without regard to case) -> dialog.
struct TRegistry {
  std::map<std::string, TPropertyPagesForm*> dialogs;
};

// Stays null until Registry first runs, so FindPropertyPages, FreePropertyPages and the dialog
// destructor can test it without creating a registry.
TRegistry*& RegistryPtr() {
  static TRegistry* registry = nullptr;
  return registry;
}

// Set by SetPropertyPagesMaker; empty until then, and ShowPropertyPages skips it while empty.
std::function<void(const std::string&)>& PagesMaker() {
  static std::function<void(const std::string&)> maker;
  return maker;
}

// The post routine is added only on the call that creates the registry, so it is registered once.
TRegistry& Registry() {
  TRegistry*& r = RegistryPtr();
  if (!r) {
    r = new TRegistry;
    // The dialogs are widgets: they go before the application object does.
    qAddPostRoutine(FreePropertyPages);
  }
  return *r;
}

// A published Boolean property of that name.
bool HasBoolProperty(const QObject* object, const char* name) {
  // Only a property of type bool counts; one of the same name with another type is ignored.
  const int i = object->metaObject()->indexOfProperty(name);
  return i >= 0 && object->metaObject()->property(i).metaType().id() == QMetaType::Bool;
}

// Every widget inside `root` that publishes the property, depth first.
std::vector<QPointer<QWidget>> ControlsWith(const QWidget* root, const char* property) {
  std::vector<QPointer<QWidget>> found;
  // findChildren searches recursively, so controls nested in group boxes are found too.
  for (QWidget* w : root->findChildren<QWidget*>())
    if (HasBoolProperty(w, property)) found.emplace_back(w);
  return found;
}

// Validates the controls inside `parent` in child order, depth first; a
// control's children are checked only when it passed.
QWidget* FirstRefusing(QWidget* parent) {
  // Non-widget children are skipped; a widget without a Boolean "Validated" property counts as
  // passing, and its children are still searched.
  for (QObject* child : parent->children()) {
    auto* w = qobject_cast<QWidget*>(child);
    if (!w) continue;
    if (HasBoolProperty(w, "Validated") && !w->property("Validated").toBool()) return w;
    if (QWidget* inner = FirstRefusing(w)) return inner;
  }
  return nullptr;
}

// Visible unless explicitly hidden: the page forms themselves are never shown.
bool PanelVisible(const QWidget* panel) {
  // Tests the attributes rather than isVisible, because a panel sits on a form that is never shown
  // and isVisible would be false for every page.
  return !(panel->testAttribute(Qt::WA_WState_ExplicitShowHide) && panel->testAttribute(Qt::WA_WState_Hidden));
}

void Fire(const TNotifyEvent& event, TPropertyPagesForm* dialog) { FireNotifyEvent(dialog, event); }

// Design sizes in pixels, before ScaleFormControls scales the dialog by its font.
constexpr int kButtonBarHeight = 42;
constexpr int kButtonPanelWidth = 330;

}  // namespace

// ---- TPropertyPagePanel ----

TPropertyPagePanel::TPropertyPagePanel(QWidget* parent) : QFrame(parent) {
  // dControl's ScaleFormControls leaves pages to their dialog.
  setProperty("propertyPage", true);
}

// The owner is set before the name, so Join finds both set only inside SetPageName and joins once.
TPropertyPagePanel::TPropertyPagePanel(const std::string& pageOwner, const std::string& pageName, int pageOrder,
                                       QWidget* parent)
    : TPropertyPagePanel(parent) {
  SetPageOrder(pageOrder);
  SetPageOwner(pageOwner);
  SetPageName(pageName);
}

// RemovePage deletes the container and the controls moved into it, and aborts the dialog if it is
// running.
TPropertyPagePanel::~TPropertyPagePanel() {
  if (dialog_) dialog_->RemovePage(this);
}

void TPropertyPagePanel::SetPageOwner(const std::string& owner) {
  // After Loaded the setters are ignored, so a built page cannot move to another dialog or tab.
  if (read_) return;
  pageOwner_ = owner;
  Join();
}

void TPropertyPagePanel::SetPageName(const std::string& name) {
  if (read_) return;
  pageName_ = name;
  Join();
}

void TPropertyPagePanel::Join() {
  // Does nothing until both owner and name are set or once joined; when AddPage refuses a
  // duplicate name, dialog_ stays null and the page has no tab.
  if (pageOwner_.empty() || pageName_.empty() || dialog_) return;
  TRegistry& registry = Registry();
  auto it = registry.dialogs.find(Lower(pageOwner_));
  TPropertyPagesForm* dialog = it != registry.dialogs.end() ? it->second : nullptr;
  if (!dialog) {
    // The dialog has no parent widget; the registry owns it until FreePropertyPages or its own
    // deletion.
    dialog = new TPropertyPagesForm(pageOwner_);
    registry.dialogs[Lower(pageOwner_)] = dialog;
  }
  dialog->AddPage(this);
}

void TPropertyPagePanel::MoveControlsToContainer() {
  // Without a container the page never joined and its controls stay on the panel.
  if (!container_) return;
  const QSize charSize = ScalingCharSize(dialog_->font());
  // The widgets are collected first because reparenting changes the list of children being walked.
  std::vector<QWidget*> moving;
  for (QObject* child : children())
    if (auto* w = qobject_cast<QWidget*>(child); w && !w->isWindow()) moving.push_back(w);
  // The page's form leaves the page's controls to be scaled here.
  for (QWidget* w : DesignedControls(this)) ScaleControl(w, charSize);
  // setParent leaves a widget hidden, so each is shown again unless it had been explicitly hidden
  // before the move.
  for (QWidget* w : moving) {
    const bool hidden = w->testAttribute(Qt::WA_WState_ExplicitShowHide) && w->testAttribute(Qt::WA_WState_Hidden);
    w->setParent(container_);
    w->setVisible(!hidden);
  }
}

void TPropertyPagePanel::Loaded() {
  // The size the page needs, as built, scaled with its controls.
  if (!read_ && dialog_) ScaleControl(this, ScalingCharSize(dialog_->font()));
  read_ = true;
  MoveControlsToContainer();
}

// ---- TPropertyPagesForm ----

TPropertyPagesForm::TPropertyPagesForm(const std::string& ownerName)
    : QDialog(nullptr),
      TabControl(new QWidget(this)),
      Tabs(new QTabBar(TabControl)),
      PageArea(new QScrollArea(TabControl)),
      ButtonBar(new QWidget(this)),
      ButtonPanel(new QWidget(ButtonBar)),
      OkButton(new QPushButton(QStringLiteral("Ok"), ButtonPanel)),
      CancelButton(new QPushButton(QStringLiteral("Cancel"), ButtonPanel)),
      HelpButton(new QPushButton(QStringLiteral("&Help"), ButtonPanel)) {
  // The title doubles as the owner name: the destructor finds the registry entry by it, so
  // renaming the window would leave a stale entry.
  setWindowTitle(QString::fromStdString(ownerName));
  setWindowIcon(QApplication::windowIcon());
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  TabControl->setObjectName(QStringLiteral("TabControl"));
  PageArea->setObjectName(QStringLiteral("PageArea"));
  PageArea->setFrameStyle(QFrame::NoFrame);
  PageArea->setLineWidth(0);
  // Not resizable, so the Pages widget keeps the size LayOutPages gives it and the area scrolls
  // when it is smaller.
  PageArea->setWidgetResizable(false);
  // Not a stop of Tab: the keys go from control to control of the page.
  PageArea->setFocusPolicy(Qt::NoFocus);
  // Holds one container per page, each centred in it by LayOutPages.
  auto* pages = new QWidget;
  pages->setObjectName(QStringLiteral("Pages"));
  PageArea->setWidget(pages);
  ButtonBar->setObjectName(QStringLiteral("ButtonBar"));
  ButtonPanel->setObjectName(QStringLiteral("ButtonPanel"));
  OkButton->setObjectName(QStringLiteral("OkButton"));
  CancelButton->setObjectName(QStringLiteral("CancelButton"));
  HelpButton->setObjectName(QStringLiteral("HelpButton"));
  Tabs->setExpanding(false);
  Tabs->setUsesScrollButtons(false);
  Tabs->setElideMode(Qt::ElideNone);

  // The design: a 330 by 100 tab control over a 42 pixel button bar.
  TabControl->setGeometry(0, 0, kButtonPanelWidth, 100);
  ButtonBar->setGeometry(0, 100, kButtonPanelWidth, kButtonBarHeight);
  ButtonPanel->setGeometry(0, 0, kButtonPanelWidth, kButtonBarHeight);
  OkButton->setGeometry(8, 8, 100, 28);
  CancelButton->setGeometry(114, 8, 100, 28);
  HelpButton->setGeometry(220, 8, 100, 28);
  OkButton->setDefault(true);
  OkButton->setAutoDefault(true);
  CancelButton->setAutoDefault(false);
  HelpButton->setAutoDefault(false);
  // Tab order runs Help, then Cancel, then Ok.
  setTabOrder(HelpButton, CancelButton);
  setTabOrder(CancelButton, OkButton);
  resize(kButtonPanelWidth, 100 + kButtonBarHeight);
  ScaleFormControls(this);

  connect(OkButton, &QPushButton::clicked, this, [this] { OkClicked(); });
  connect(CancelButton, &QPushButton::clicked, this, [this] { done(mrCancel); });
  connect(HelpButton, &QPushButton::clicked, this, [this] { HelpClicked(); });
  connect(Tabs, &QTabBar::currentChanged, this, [this](int index) { TabChanged(index); });
  AddPageStepKeys(this, Tabs);
}

// Escape and the window's close button are Cancel.
void TPropertyPagesForm::reject() { done(mrCancel); }

// Erases only an entry that points at this dialog; FreePropertyPages erases before deleting, so
// this lookup then finds nothing.
TPropertyPagesForm::~TPropertyPagesForm() {
  if (TRegistry* registry = RegistryPtr()) {
    auto it = registry->dialogs.find(Lower(windowTitle().toStdString()));
    if (it != registry->dialogs.end() && it->second == this) registry->dialogs.erase(it);
  }
  // The pages' controls belong to their forms: they go back to their panels.
  for (TPageRecord& r : pages_) {
    // The controls are reparented back before QDialog deletes its children, so they survive with
    // their page.
    for (QObject* child : r.container->children())
      if (auto* w = qobject_cast<QWidget*>(child)) w->setParent(r.page);
    // Clearing dialog_ keeps the page's destructor from calling RemovePage on a dialog that is
    // gone.
    r.page->dialog_ = nullptr;
    r.page->container_ = nullptr;
  }
  pages_.clear();
}

bool TPropertyPagesForm::AddPage(TPropertyPagePanel* page) {
  const std::string key = Lower(page->PageName());
  // pages_ is kept sorted by lower-cased name, so lower_bound both finds a duplicate and gives the
  // insertion point; e.g. "editor" goes after "Browser".
  auto at = std::lower_bound(pages_.begin(), pages_.end(), key,
                             [](const TPageRecord& r, const std::string& k) { return Lower(r.name) < k; });
  // Duplicate name: the page is refused and does not join.
  if (at != pages_.end() && Lower(at->name) == key) return false;
  // Each container is a hidden child of the Pages widget until ShowPage shows it.
  auto* container = new QWidget(PageArea->widget());
  container->setObjectName(QString::fromStdString("Container" + page->PageName()));
  container->setAttribute(Qt::WA_OpaquePaintEvent, false);
  container->setFocusPolicy(Qt::NoFocus);
  container->hide();
  pages_.insert(at, TPageRecord{page->PageName(), page, container});
  page->dialog_ = this;
  page->container_ = container;
  return true;
}

void TPropertyPagesForm::RemovePage(TPropertyPagePanel* page) {
  auto it = std::find_if(pages_.begin(), pages_.end(), [page](const TPageRecord& r) { return r.page == page; });
  if (it == pages_.end()) return;
  QWidget* container = it->container;
  pages_.erase(it);
  // Erasing shifts the indices visible_ holds, so the list and the current page are dropped until
  // VisibleCount runs again.
  visible_.clear();
  current_ = -1;
  page->dialog_ = nullptr;
  page->container_ = nullptr;
  // The page's controls go with their page.
  delete container;
  // A page vanishing while the dialog is shown ends it with mrAbort (3).
  if (running_) done(mrAbort);
}

std::vector<TPropertyPagePanel*> TPropertyPagesForm::Pages() const {
  std::vector<TPropertyPagePanel*> pages;
  for (const TPageRecord& r : pages_) pages.push_back(r.page);
  return pages;
}

int TPropertyPagesForm::VisibleCount() {
  // Hides every container, so only the page ShowPage picks is ever shown.
  visible_.clear();
  for (size_t i = 0; i < pages_.size(); ++i) {
    pages_[i].container->hide();
    if (PanelVisible(pages_[i].page)) visible_.push_back(int(i));
  }
  // Stable: equal orders keep the order of the names.
  std::stable_sort(visible_.begin(), visible_.end(),
                   [this](int a, int b) { return pages_[size_t(a)].page->PageOrder() < pages_[size_t(b)].page->PageOrder(); });
  return int(visible_.size());
}

TPropertyPagePanel* TPropertyPagesForm::VisiblePage(int index) const {
  // -1 or any index past the list gives null, which callers take as "no current page".
  return index >= 0 && size_t(index) < visible_.size() ? pages_[size_t(visible_[size_t(index)])].page : nullptr;
}

QRect TPropertyPagesForm::DisplayArea() const {
  // Inset by 4 pixels under the tabs and at the sides and bottom; e.g. a 330 by 100 tab control
  // with 24-pixel tabs gives QRect(4, 28, 322, 68).
  const int tabsHeight = Tabs->sizeHint().height();
  return QRect(4, tabsHeight + 4, std::max(0, TabControl->width() - 8),
               std::max(0, TabControl->height() - tabsHeight - 8));
}

void TPropertyPagesForm::ArrangeChildren() {
  const int barHeight = ButtonBar->height();
  TabControl->setGeometry(0, 0, width(), std::max(0, height() - barHeight));
  ButtonBar->setGeometry(0, height() - barHeight, width(), barHeight);
  // Right-aligned; x is clamped at 0 when the dialog is narrower than the buttons.
  ButtonPanel->move(std::max(0, width() - ButtonPanel->width()), 0);
  // Tabs that do not all fit are reached with the tab bar's arrows (and Ctrl+Tab).
  Tabs->setUsesScrollButtons(TabControl->width() < Tabs->sizeHint().width());
  Tabs->setGeometry(0, 0, TabControl->width(), Tabs->sizeHint().height());
  PageArea->setGeometry(DisplayArea());
}

QSize TPropertyPagesForm::MinimumDialogSize() const {
  // The buttons whole, the tabs and a few lines of a page.
  return QSize(ButtonPanel->width(),
               Tabs->sizeHint().height() + 8 + 4 * fontMetrics().height() + ButtonBar->height());
}

void TPropertyPagesForm::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  ArrangeChildren();
}

void TPropertyPagesForm::LayOutPages() {
  {
    // Blocked so rebuilding the tabs does not reach TabChanged and validate a page.
    const QSignalBlocker block(Tabs);
    while (Tabs->count() > 0) Tabs->removeTab(0);
    for (int i = 0; i < int(visible_.size()); ++i)
      Tabs->addTab(QString::fromStdString(pages_[size_t(visible_[size_t(i)])].name));
  }
  // Drops the previous run's size limits, so the layout below starts from the dialog's free size.
  setMinimumSize(0, 0);
  setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  ArrangeChildren();
  const QRect area = DisplayArea();
  // Every tab stays readable: the page area is at least as wide as the tab
  // bar needs.
  int maxWidth = std::max(area.width(), Tabs->sizeHint().width() - (TabControl->width() - area.width()));
  int maxHeight = area.height();
  for (int v : visible_) {
    maxWidth = std::max(maxWidth, pages_[size_t(v)].page->width());
    maxHeight = std::max(maxHeight, pages_[size_t(v)].page->height());
  }
  PageArea->widget()->resize(maxWidth, maxHeight);
  for (int v : visible_) {
    const TPageRecord& r = pages_[size_t(v)];
    // Centres each page in the largest size; e.g. a 400-wide page in 434 starts at x 17.
    r.container->setGeometry((maxWidth - r.page->width()) / 2, (maxHeight - r.page->height()) / 2, r.page->width(),
                             r.page->height());
  }
  // It never shrinks by itself; a small screen may make it smaller, and the
  // page area then scrolls.
  const QSize grown(width() + maxWidth - area.width(), height() + maxHeight - area.height());
  resize(grown);
  // The minimum is bounded by the grown size so it never exceeds the maximum, which holds the
  // dialog at that size.
  setMinimumSize(MinimumDialogSize().boundedTo(grown));
  setMaximumSize(grown);
  // Places the children for the new size now, without waiting for a resize event.
  ArrangeChildren();
}

void TPropertyPagesForm::ShowPage(int index) {
  TPropertyPagePanel* page = VisiblePage(index);
  if (!page) return;
  for (const TPageRecord& r : pages_) r.container->hide();
  page->Container()->show();
  {
    // Blocked so selecting the tab here does not re-enter TabChanged.
    const QSignalBlocker block(Tabs);
    Tabs->setCurrentIndex(index);
  }
  current_ = index;
  // HelpContextOf walks up from a focused control to these, so a control without its own context
  // answers the shown page's.
  TabControl->setProperty("helpContext", page->HelpContext);
  ButtonPanel->setProperty("helpContext", page->HelpContext);
  // Fired after the page is shown and current_ updated.
  Fire(page->OnTabEnter, this);
}

bool TPropertyPagesForm::CheckCurrentPage() {
  TPropertyPagePanel* page = VisiblePage(current_);
  // With no current page, leaving is always allowed.
  if (!page) return true;
  // A refusing control gets focus and becomes the active control; OnTabLeave is then not fired.
  if (QWidget* refusing = FirstRefusing(page->Container())) {
    activeControl_ = refusing;
    refusing->setFocus();
    return false;
  }
  bool allow = true;
  // Starts true; the handler may clear it to keep the user on the page.
  FireChangeEvent(this, allow, page->OnTabLeave);
  return allow;
}

void TPropertyPagesForm::TabChanged(int index) {
  if (index == current_) return;
  if (!CheckCurrentPage()) {
    const QSignalBlocker block(Tabs);
    // On refusal the tab bar goes back to the old tab without signalling.
    Tabs->setCurrentIndex(current_);
    return;
  }
  ShowPage(index);
}

void TPropertyPagesForm::OkClicked() {
  if (CheckCurrentPage()) done(mrOk);
}

void TPropertyPagesForm::HelpClicked() {
  if (TPropertyPagePanel* page = VisiblePage(current_)) Fire(page->OnHelp, this);
}

namespace {
TFocusedHelpHandler& FocusedHelpHandler() {
  static TFocusedHelpHandler handler;
  return handler;
}
}  // namespace

TFocusedHelpHandler SetFocusedHelpHandler(TFocusedHelpHandler handler) {
  // The old handler is moved out and returned, so the caller can restore it.
  TFocusedHelpHandler previous = std::move(FocusedHelpHandler());
  FocusedHelpHandler() = std::move(handler);
  return previous;
}

void TPropertyPagesForm::ShowFocusedHelp() {
  QWidget* focused = focusWidget();
  int context = HelpContextOf(focused);
  // The handler is asked only for a positive context; when it answers false, or there is none, the
  // dialog's own help runs.
  if (context > 0 && FocusedHelpHandler() && FocusedHelpHandler()(context, focused)) return;
  // A focused control without a context, or no focused control at all, takes the current page's
  // HelpContext.
  if (context == 0)
    if (TPropertyPagePanel* page = VisiblePage(current_)) context = page->HelpContext;
  if (context != 0) MessageService().ShowHelp(context);
}

// A key the focused control leaves alone comes up to the dialog.
void TPropertyPagesForm::keyPressEvent(QKeyEvent* event) {
  // Only plain F1 is handled here; any other key, Escape included, goes to QDialog.
  if (event->key() == Qt::Key_F1 && event->modifiers() == Qt::NoModifier) {
    ShowFocusedHelp();
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void SetHelpContext(QWidget* control, int helpContext) {
  if (control) control->setProperty("helpContext", helpContext);
}

int HelpContextOf(const QWidget* control) {
  for (const QWidget* w = control; w; w = w->parentWidget()) {
    // Stops at the first non-zero context or at the window, so an owning window's context is never
    // used.
    if (const int context = w->property("helpContext").toInt(); context != 0) return context;
    if (w->isWindow()) break;
  }
  return 0;
}

// ---- The registry and ShowPropertyPages ----

TPropertyPagesForm* FindPropertyPages(const std::string& pageOwner) {
  // Answers none without creating a registry.
  TRegistry* registry = RegistryPtr();
  if (!registry) return nullptr;
  auto it = registry->dialogs.find(Lower(pageOwner));
  return it == registry->dialogs.end() ? nullptr : it->second;
}

void FreePropertyPages() {
  TRegistry* registry = RegistryPtr();
  if (!registry) return;
  // Each entry is erased before its dialog is deleted, so the destructor's own lookup finds
  // nothing.
  while (!registry->dialogs.empty()) {
    TPropertyPagesForm* dialog = registry->dialogs.begin()->second;
    registry->dialogs.erase(registry->dialogs.begin());
    delete dialog;
  }
}

void SetPropertyPagesMaker(std::function<void(const std::string& pageOwner)> maker) { PagesMaker() = std::move(maker); }

int ShowPropertyPages(QWidget* owner, const std::string& pageOwner) {
  const std::string unaccessible = "This property page is unaccessible.";
  // The maker is copied before the call, so the call is unaffected if it replaces or clears
  // itself.
  if (const std::function<void(const std::string&)> maker = PagesMaker()) maker(pageOwner);
  TRegistry* registry = RegistryPtr();
  // 142: nothing is registered under the name.
  const bool registered = registry && registry->dialogs.count(Lower(pageOwner)) > 0;
  if (!registered) {
    ReportError(WindowRefOf(owner), 2, 142, unaccessible, kInternalErrorHelp);
    return mrAbort;
  }
  // A null entry reports 143; the QPointer also becomes null if the dialog is deleted during the
  // run.
  QPointer<TPropertyPagesForm> dialog = registry->dialogs[Lower(pageOwner)];
  if (!dialog) {
    ReportError(WindowRefOf(owner), 2, 143, unaccessible, kInternalErrorHelp);
    return mrAbort;
  }
  // Controls placed on a panel after its form was built join it now.
  for (TPropertyPagePanel* page : dialog->Pages()) page->MoveControlsToContainer();
  const int count = dialog->VisibleCount();
  // 144: the dialog has no visible page.
  if (count == 0) {
    ReportError(WindowRefOf(owner), 2, 144, unaccessible, kInternalErrorHelp);
    return mrAbort;
  }

  // Pages are tracked by QPointer, so one deleted during the run gets no hide event.
  std::vector<QPointer<TPropertyPagePanel>> shown;
  for (int i = 0; i < count; ++i) shown.emplace_back(dialog->VisiblePage(i));
  std::vector<QPointer<QWidget>> persistent;
  int result = mrAbort;
  {
    // The dialog is not running once this is left, also when a page's
    // handler throws on the way to the internal-error handler.
    const TScopeExit stopped([&dialog] {
      if (dialog) dialog->running_ = false;
    });
    dialog->LayOutPages();
    for (auto& page : shown)
      if (page) Fire(page->OnShow, dialog.data());
    // The snapshot: each option control stores its value now.
    for (auto& page : shown)
      if (page && page->Container())
        for (auto& control : ControlsWith(page->Container(), "Persistent")) persistent.push_back(control);
    for (auto& control : persistent)
      if (control) control->setProperty("Persistent", true);
    dialog->activeControl_ = nullptr;
    dialog->ShowPage(0);
    // Set just before the modal run, so a page removed during it ends the run with mrAbort.
    dialog->running_ = true;
    result = ShowModalCentered(owner, dialog.data(), false);
    // Anything but "Ok" puts the snapshot back.
    if (result != mrOk)
      for (auto& control : persistent)
        if (control) control->setProperty("Persistent", false);
  }
  // The hide events run after the dialog has closed and running_ is cleared; which one each page
  // gets depends on the result.
  for (auto& page : shown) {
    if (!page) continue;
    if (result == mrOk)
      Fire(page->OnHideOk, dialog.data());
    else if (result == mrCancel)
      Fire(page->OnHideCancel, dialog.data());
    else
      Fire(page->OnHideAbort, dialog.data());
  }
  return result;
}

}  // namespace vt
