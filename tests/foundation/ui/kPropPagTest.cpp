/*
 * Checks how property pages gather into one tabbed dialog per owner name, which is found without
 * regard to case. The fixture gives each page its own parent form and hands every form to
 * FormLoaded. The tests then either lay a dialog out directly or open it through
 * ShowPropertyPages, acting on it inside a test::WhenModal callback. Afterwards they read back tab
 * order, geometry, page events, help contexts, modal results and stored option values. Teardown
 * destroys the forms (and so the pages) first, then frees every dialog, then the base fixture's
 * store.
 */
#include "foundation/ui/kPropPag.h"

#include <gtest/gtest.h>

#include <QScrollArea>
#include <QScrollBar>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <functional>
#include <memory>
#include <stdexcept>

#include "foundation/kMsgService.h"
#include "tests/foundation/ui/cfgStore.h"
#include "tests/foundation/ui/modalHelper.h"

namespace vt {
namespace {

class PropPagTest : public test::CfgStoreTest {
 protected:
  // Order matters: the forms, and with them their pages, go before the dialogs are freed, and the
  // base fixture's stored configuration is torn down last.
  void TearDown() override {
    forms_.clear();
    FreePropertyPages();
    CfgStoreTest::TearDown();
  }
  // A page form of its own, as each preference page has.
  TPropertyPagePanel* AddPage(const std::string& owner, const std::string& name, int order, QSize size = {70, 32}) {
    forms_.push_back(std::make_unique<QWidget>());
    // The page's parent is the new form held in forms_, so clearing or popping forms_ destroys the
    // page with it.
    auto* page = new TPropertyPagePanel(owner, name, order, forms_.back().get());
    // Names come from the running count of forms, so pages in one test get Page1, Page2 and so on,
    // never the same name twice.
    page->setObjectName(QString::fromStdString("Page" + std::to_string(forms_.size())));
    // This size is what the dialog has to make room for; it defaults to 70 by 32.
    page->resize(size);
    return page;
  }
  // Tests add all their pages first and load afterwards. The duplicate-name test reads Dialog()
  // without loading, so a page joins its dialog when constructed; the checks on containers,
  // controls and shown dialogs come after loading.
  void LoadForms() {
    for (auto& f : forms_) FormLoaded(f.get());
  }
  // Tab texts read left to right, for comparing with an expected order.
  static std::vector<std::string> TabNames(TPropertyPagesForm* dialog) {
    std::vector<std::string> names;
    for (int i = 0; i < dialog->Tabs->count(); ++i) names.push_back(dialog->Tabs->tabText(i).toStdString());
    return names;
  }
  std::vector<std::unique_ptr<QWidget>> forms_;
};

struct OrderCase {
  std::vector<std::pair<std::string, int>> pages;  // name, order; a name beginning with '-' is hidden
  // The expected tab texts, left to right, after layout.
  std::vector<std::string> tabs;
};

class PropPagOrderTest : public PropPagTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(PropPagOrderTest, TabsFollowPageOrderThenName) {
  for (const auto& [name, order] : GetParam().pages) {
    // A leading '-' marks a hidden page; the page is created under the name without it and hidden
    // before loading.
    const bool hidden = name[0] == '-';
    TPropertyPagePanel* page = AddPage("Order Test", hidden ? name.substr(1) : name, order);
    if (hidden) page->hide();
  }
  LoadForms();
  TPropertyPagesForm* dialog = FindPropertyPages("order test");  // without regard to case
  ASSERT_NE(dialog, nullptr);
  // VisibleCount counts only shown pages: in the third case, three pages with one hidden give 2.
  EXPECT_EQ(dialog->VisibleCount(), int(GetParam().tabs.size()));
  dialog->LayOutPages();
  EXPECT_EQ(TabNames(dialog), GetParam().tabs);
}

// Case one lists its pages out of order and expects them sorted by order 1 to 7. Case two puts
// "Time" and "general" at the same order 1, and "general" comes first although lower case, so the
// tie falls to the name without regard to case; "Beta" at order 0 leads. Case three expects the
// hidden page to be left out.
INSTANTIATE_TEST_SUITE_P(
    Cases, PropPagOrderTest,
    ::testing::Values(
        OrderCase{{{"CD Library", 4}, {"Browser", 1}, {"UDF Reader", 2}, {"ISO Reader", 3},
                   {"Audio Extraction", 5}, {"CD Media Test", 6}, {"CD Data Rescue", 7}},
                  {"Browser", "UDF Reader", "ISO Reader", "CD Library", "Audio Extraction", "CD Media Test",
                   "CD Data Rescue"}},
        OrderCase{{{"Time", 1}, {"general", 1}, {"Beta", 0}}, {"Beta", "general", "Time"}},
        OrderCase{{{"General", 1}, {"-Time", 2}, {"Extra", 3}}, {"General", "Extra"}}));

TEST_F(PropPagTest, DuplicateNameLeavesThePageOut) {
  TPropertyPagePanel* first = AddPage("Dup Test", "General", 1);
  // "GENERAL" differs from "General" only in case, so it counts as the same name and the page gets
  // no dialog.
  TPropertyPagePanel* second = AddPage("Dup Test", "GENERAL", 2);
  EXPECT_EQ(first->Dialog(), FindPropertyPages("Dup Test"));
  EXPECT_EQ(second->Dialog(), nullptr);
  // An empty name also keeps a page out, leaving the dialog with its single first page.
  TPropertyPagePanel* unnamed = AddPage("Dup Test", "", 3);
  EXPECT_EQ(unnamed->Dialog(), nullptr);
  EXPECT_EQ(FindPropertyPages("Dup Test")->Pages().size(), 1u);
}

TEST_F(PropPagTest, DialogGrowsToTheLargestPageAndCentresASmallerOne) {
  TPropertyPagePanel* big = AddPage("Size Test", "Big", 1, {490, 400});
  TPropertyPagePanel* small = AddPage("Size Test", "Small", 2, {70, 32});
  LoadForms();
  TPropertyPagesForm* dialog = big->Dialog();
  // VisibleCount is called before LayOutPages here, as in every test that lays a dialog out
  // directly.
  dialog->VisibleCount();
  dialog->LayOutPages();
  const QRect area = dialog->DisplayArea();
  // The page area takes the size of the largest page, 490 by 400.
  EXPECT_EQ(area.size(), big->size());
  // Where a page stands in the tab control, the page area not scrolled.
  const auto placed = [&area](TPropertyPagePanel* page) { return page->Container()->geometry().translated(area.topLeft()); };
  EXPECT_EQ(placed(big), area);
  // The smaller page is centred: (490 - 70) / 2 = 210 across and (400 - 32) / 2 = 184 down from
  // the area's corner.
  EXPECT_EQ(placed(small),
            QRect(area.left() + (big->width() - small->width()) / 2, area.top() + (big->height() - small->height()) / 2,
                  small->width(), small->height()));
  const QSize grown = dialog->size();
  dialog->LayOutPages();
  EXPECT_EQ(dialog->size(), grown);  // laid out again: no further growth

  // A screen that holds less: the dialog may be made smaller, its buttons
  // stay whole and the page scrolls.
  EXPECT_EQ(dialog->maximumSize(), grown);
  // The minimum is below the page's size in both directions, which is what lets the page scroll
  // instead of the buttons being cut.
  EXPECT_LT(dialog->minimumWidth(), big->width());
  EXPECT_LT(dialog->minimumHeight(), big->height());
  dialog->show();
  dialog->resize(dialog->minimumSize());
  // Events are processed so that the resize and the layout take effect before any geometry is
  // read.
  QApplication::processEvents();
  // Each button's rectangle, mapped into dialog coordinates, must lie wholly inside the dialog at
  // its minimum size.
  for (QPushButton* b : {dialog->OkButton, dialog->CancelButton, dialog->HelpButton})
    EXPECT_TRUE(dialog->rect().contains(QRect(b->mapTo(dialog, QPoint(0, 0)), b->size()))) << b->text().toStdString();
  EXPECT_TRUE(dialog->PageArea->verticalScrollBar()->isVisible());
  EXPECT_TRUE(dialog->PageArea->horizontalScrollBar()->isVisible());
  dialog->hide();
  // Once hidden and laid out again, the dialog returns to the full size it grew to before.
  dialog->LayOutPages();
  EXPECT_EQ(dialog->size(), grown) << "laid out again at full size";
}

TEST_F(PropPagTest, CancelEscapeAndCloseButtonPutBackTheOldValuesAndOkKeepsTheNew) {
  // The option is stored as "0" before the page exists, so the check box starts unchecked.
  Store("peApplyMRWReader.Value", "0");
  TPropertyPagePanel* page = AddPage("Preferences Test", "Browser", 1);
  auto* box = new TCfgCheckBox(TOption::peApplyMRWReader, page);
  auto* list = new TCfgComboList(TOption::peDateFormat, page);
  std::string events;
  void* sender = nullptr;
  // The sender passed to OnShow is kept to check that page events come from the dialog, not from
  // the page.
  page->OnShow = [&](void* s) {
    sender = s;
    events += "show;";
  };
  page->OnTabEnter = [&](void*) { events += "enter;"; };
  page->OnHideOk = [&](void*) { events += "ok;"; };
  page->OnHideCancel = [&](void*) { events += "cancel;"; };
  LoadForms();
  EXPECT_EQ(box->parentWidget(), page->Container());  // the controls live in the dialog

  // Cancel, Escape and the window's close button answer alike.
  const std::pair<const char*, std::function<void(TPropertyPagesForm*)>> ways[] = {
      {"Cancel", [](TPropertyPagesForm* d) { d->CancelButton->click(); }},
      {"Escape", [](TPropertyPagesForm* d) { QTest::keyClick(d, Qt::Key_Escape); }},
      {"close button", [](TPropertyPagesForm* d) { d->close(); }},
  };
  for (const auto& [way, press] : ways) {
    SCOPED_TRACE(way);
    events.clear();
    // The init-capture copies the bound function, since structured bindings cannot be captured by
    // name before C++20; the callback is registered again for each way because every
    // ShowPropertyPages call is its own modal run.
    test::WhenModal([&, press = press](QWidget* w) {
      box->click();
      list->SetValue(2);
      press(static_cast<TPropertyPagesForm*>(w));
    });
    EXPECT_EQ(ShowPropertyPages(nullptr, "Preferences Test"), mrCancel);
    // Both changes made in the dialog are undone, and the store still holds "0".
    EXPECT_EQ(box->Value(), 0);
    EXPECT_EQ(list->Value(), 0);
    EXPECT_EQ(Stored("peApplyMRWReader.Value"), "0");
    // Each run gives one show, one enter and one cancel, and never an ok.
    EXPECT_EQ(events, "show;enter;cancel;");
    EXPECT_EQ(sender, static_cast<void*>(page->Dialog()));
  }

  events.clear();
  test::WhenModal([&](QWidget* w) {
    box->click();
    static_cast<TPropertyPagesForm*>(w)->OkButton->click();
  });
  EXPECT_EQ(ShowPropertyPages(nullptr, "Preferences Test"), mrOk);
  EXPECT_EQ(box->Value(), 1);
  EXPECT_TRUE(OptionChecked(TOption::peApplyMRWReader));  // seen at once through the live control
  EXPECT_EQ(events, "show;enter;ok;");
  // The stored value is checked as "1" only after the forms are destroyed; the checks before that
  // read the live control.
  forms_.clear();
  EXPECT_EQ(Stored("peApplyMRWReader.Value"), "1");
}

// The tab bar of the seven preference pages is wider than any page: the
// dialog widens so that every tab is whole and inside it, and Ctrl+Tab and
// Ctrl+Shift+Tab go round the pages.
TEST_F(PropPagTest, EveryTabIsWholeAndCtrlTabGoesRoundThePages) {
  const char* names[] = {"Browser", "UDF Reader", "ISO Reader", "CD Library", "Audio Extraction",
                         "CD Media Test", "CD Data Rescue"};
  int order = 0;
  for (const char* name : names) AddPage("Tabs Test", name, ++order);
  LoadForms();
  std::vector<int> seen;
  test::WhenModal([&](QWidget* w) {
    auto* d = static_cast<TPropertyPagesForm*>(w);
    // The tab bar's rectangle in dialog coordinates.
    const QRect bar = QRect(d->Tabs->mapTo(d, QPoint(0, 0)), d->Tabs->size());
    EXPECT_TRUE(d->rect().contains(bar)) << "the tab bar lies inside the dialog";
    for (int i = 0; i < d->Tabs->count(); ++i) {
      // Each tab must lie within the bar and be at least as wide as its text.
      EXPECT_TRUE(d->Tabs->rect().contains(d->Tabs->tabRect(i))) << names[i];
      EXPECT_GE(d->Tabs->tabRect(i).width(), d->Tabs->fontMetrics().horizontalAdvance(d->Tabs->tabText(i)))
          << names[i];
    }
    // Shortcuts act in the active window.
    QApplication::setActiveWindow(d);
    EXPECT_TRUE(QTest::qWaitForWindowActive(d));
    seen.push_back(d->CurrentPage());
    // Seven Ctrl+Tab presses from page 0 visit 1 to 6 and then wrap back to 0; one Ctrl+Shift+Tab
    // from 0 wraps to 6.
    for (int i = 0; i < 7; ++i) {
      QTest::keyClick(d, Qt::Key_Tab, Qt::ControlModifier);
      seen.push_back(d->CurrentPage());
    }
    QTest::keyClick(d, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    seen.push_back(d->CurrentPage());
    d->CancelButton->click();
  });
  // The result is not checked here; the callback ends the run with Cancel.
  ShowPropertyPages(nullptr, "Tabs Test");
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 0, 6}));
}

// F1 shows the help of the focused control: its own context, else its
// group's, else the page's; the Help button shows the page's help.
TEST_F(PropPagTest, F1ShowsTheHelpOfTheFocusedControlElseOfThePage) {
  // Records every help request in helpShown, in order.
  TScriptedMessageService messages;
  TPropertyPagePanel* page = AddPage("Help Test", "Browser", 1, {200, 120});
  page->HelpContext = 1380;
  page->OnHelp = [](void*) { MessageService().ShowHelp(1380); };
  auto* edit = new QLineEdit(page);
  SetHelpContext(edit, 4242);
  auto* group = new QGroupBox("Group", page);
  SetHelpContext(group, 77);
  auto* inGroup = new QCheckBox("in group", group);
  auto* list = new TCfgComboList(TOption::peDateFormat, page);
  auto* plain = new QCheckBox("plain", page);
  // The second page has a HelpContext but no OnHelp, so its 1570 can only come from that context.
  TPropertyPagePanel* second = AddPage("Help Test", "Other", 2, {200, 120});
  second->HelpContext = 1570;
  auto* other = new QCheckBox("other", second);
  LoadForms();

  // The key press is sent straight to the focused control, so the dialog has to find the help for
  // that control.
  auto pressF1 = [&](QWidget* control) {
    control->setFocus();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
    QApplication::sendEvent(control, &press);
  };
  test::WhenModal([&](QWidget* w) {
    auto* dialog = static_cast<TPropertyPagesForm*>(w);
    // Expected per control: the edit's own 4242; the check box inside the group takes the group's
    // 77; the combo list and the plain check box have no context and take the page's 1380.
    for (QWidget* control : std::initializer_list<QWidget*>{edit, inGroup, list, plain}) pressF1(control);
    // The Help button reaches the page's OnHelp, giving 1380 a fifth time.
    dialog->HelpButton->click();
    dialog->ShowPage(1);
    pressF1(other);
    // On the second page both its check box and the tab bar give that page's 1570.
    pressF1(dialog->Tabs);
    dialog->CancelButton->click();
  });
  EXPECT_EQ(ShowPropertyPages(nullptr, "Help Test"), mrCancel);
  EXPECT_EQ(messages.helpShown, (std::vector<int>{4242, 77, 1380, 1380, 1380, 1570, 1570}));
}

TEST_F(PropPagTest, OkValidatesOnlyTheCurrentPage) {
  TPropertyPagePanel* first = AddPage("Check Test", "First", 1);
  TPropertyPagePanel* second = AddPage("Check Test", "Second", 2);
  auto* edit = new TCfgEdit(first);
  edit->setObjectName("FirstEdit");
  bool editAllows = false;
  // The first page's edit refuses until editAllows is set.
  edit->OnValidate = [&](void*, bool& allow) { allow = editAllows; };
  auto* other = new TCfgEdit(second);
  other->setObjectName("SecondEdit");
  // The edit on the second page always refuses, yet it is never asked because that page is not
  // current.
  other->OnValidate = [](void*, bool& allow) { allow = false; };
  LoadForms();

  bool stayedOpen = false;
  QWidget* active = nullptr;
  test::WhenModal([&](QWidget* w) {
    auto* dialog = static_cast<TPropertyPagesForm*>(w);
    // The refused Ok keeps the dialog open, and the refusing edit becomes the active control.
    dialog->OkButton->click();
    stayedOpen = dialog->isVisible();
    active = dialog->ActiveControl();
    editAllows = true;
    dialog->OkButton->click();  // the refusing edit on the other page does not matter
  });
  EXPECT_EQ(ShowPropertyPages(nullptr, "Check Test"), mrOk);
  EXPECT_TRUE(stayedOpen);
  EXPECT_EQ(active, edit);
}

TEST_F(PropPagTest, LeavingATabAsksTheCurrentPage) {
  TPropertyPagePanel* first = AddPage("Tab Test", "First", 1);
  TPropertyPagePanel* second = AddPage("Tab Test", "Second", 2);
  second->HelpContext = 1234;
  bool mayLeave = false;
  first->OnTabLeave = [&](void*, bool& allow) { allow = mayLeave; };
  int entered = 0, helped = 0;
  second->OnTabEnter = [&](void*) { ++entered; };
  second->OnHelp = [&](void*) { ++helped; };
  LoadForms();
  TPropertyPagesForm* dialog = first->Dialog();
  dialog->VisibleCount();
  // The dialog is laid out and shown on page 0 without any modal run, so tab changes can be
  // checked step by step.
  dialog->LayOutPages();
  dialog->ShowPage(0);
  // While OnTabLeave refuses, the change is undone: both CurrentPage and the tab bar stay at 0 and
  // the second page stays hidden.
  dialog->Tabs->setCurrentIndex(1);
  EXPECT_EQ(dialog->CurrentPage(), 0);
  EXPECT_EQ(dialog->Tabs->currentIndex(), 0);
  EXPECT_FALSE(second->Container()->isVisibleTo(dialog));
  mayLeave = true;
  dialog->Tabs->setCurrentIndex(1);
  EXPECT_EQ(dialog->CurrentPage(), 1);
  EXPECT_TRUE(second->Container()->isVisibleTo(dialog));
  EXPECT_FALSE(first->Container()->isVisibleTo(dialog));
  // Only the allowed change entered the second page; the refused attempt did not.
  EXPECT_EQ(entered, 1);
  // The button panel's helpContext property follows the current page's HelpContext.
  EXPECT_EQ(dialog->ButtonPanel->property("helpContext").toInt(), 1234);
  dialog->HelpButton->click();
  EXPECT_EQ(helped, 1);
}

TEST_F(PropPagTest, UnknownOrEmptyDialogIsReportedAndAborted) {
  TScriptedMessageService script;
  // An unknown name and a dialog whose only page is hidden both abort, and each is reported with
  // its own code.
  EXPECT_EQ(ShowPropertyPages(nullptr, "No Such Dialog"), mrAbort);
  TPropertyPagePanel* page = AddPage("Hidden Test", "Only", 1);
  page->hide();
  EXPECT_EQ(ShowPropertyPages(nullptr, "Hidden Test"), mrAbort);
  ASSERT_EQ(script.asked.size(), 2u);
  EXPECT_EQ(script.asked[0].request.msg, ReportErrorText(2, 142, "This property page is unaccessible."));
  EXPECT_EQ(script.asked[1].request.msg, ReportErrorText(2, 144, "This property page is unaccessible."));
}

TEST_F(PropPagTest, RemovingAShownPageAbortsAndRestores) {
  Store("peReadOnlyISOTracks.Value", "0");
  TPropertyPagePanel* kept = AddPage("Abort Test", "Kept", 1);
  auto* box = new TCfgCheckBox(TOption::peReadOnlyISOTracks, kept);
  AddPage("Abort Test", "Removed", 2);
  int aborted = 0;
  kept->OnHideAbort = [&](void*) { ++aborted; };
  LoadForms();
  test::WhenModal([&](QWidget*) {
    box->click();
    // Destroying the second page's form while the dialog is shown removes that page from the open
    // dialog.
    forms_.pop_back();  // the second page's form goes away
  });
  EXPECT_EQ(ShowPropertyPages(nullptr, "Abort Test"), mrAbort);
  EXPECT_EQ(aborted, 1);
  // The abort puts the kept page's check box back to its stored value of 0.
  EXPECT_EQ(box->Value(), 0);
  EXPECT_EQ(kept->Dialog()->Pages().size(), 1u);
}

// A page's handler that throws is a fault of the program: it goes on to the
// internal-error handler, not passed off as an aborted dialog, and the
// dialog opens again the next time.
TEST_F(PropPagTest, AThrowingPageHandlerIsNotTakenForAnAbort) {
  TPropertyPagePanel* page = AddPage("Fault Test", "Only", 1);
  bool fail = true;
  std::string events;
  page->OnShow = [&](void*) {
    if (fail) throw std::logic_error("page fault");
  };
  page->OnHideOk = [&](void*) { events += "ok;"; };
  page->OnHideAbort = [&](void*) { events += "abort;"; };
  LoadForms();
  // The exception leaves ShowPropertyPages as it is, and neither OnHideOk nor OnHideAbort runs.
  EXPECT_THROW(ShowPropertyPages(nullptr, "Fault Test"), std::logic_error);
  EXPECT_EQ(events, "");
  fail = false;
  test::WhenModal([](QWidget* w) { static_cast<TPropertyPagesForm*>(w)->OkButton->click(); });
  // With the fault gone, the same dialog opens again and closes with Ok normally.
  EXPECT_EQ(ShowPropertyPages(nullptr, "Fault Test"), mrOk);
  EXPECT_EQ(events, "ok;");
}

TEST_F(PropPagTest, FreeingTheDialogsGivesThePagesTheirControlsBack) {
  TPropertyPagePanel* page = AddPage("Free Test", "Only", 1);
  auto* box = new TCfgCheckBox(TOption::peReadOnlyISOTracks, page);
  LoadForms();
  ASSERT_EQ(box->parentWidget(), page->Container());
  // Freeing drops the dialog from the lookup, clears the page's Dialog() and returns the box to
  // the page as its parent.
  FreePropertyPages();
  EXPECT_EQ(FindPropertyPages("Free Test"), nullptr);
  EXPECT_EQ(page->Dialog(), nullptr);
  EXPECT_EQ(box->parentWidget(), page);
}

}  // namespace
}  // namespace vt
