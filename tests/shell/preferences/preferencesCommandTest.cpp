/*
 * Exercises the explorer window's Preferences action against a fresh config store where three
 * Browser keys are "0", with the window built over a fake coordinator. AddBrowserPage registers a
 * "Preferences" page holding three option controls; without it the command has no page to show.
 * RunPreferences arms a handler for the next modal dialog that applies a change and clicks Ok,
 * then triggers the action, so the dialog's effects are checked after the action returns. The
 * tests cover the report when no page exists, where F1 help goes, and which changes bring a
 * warning on Ok.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <memory>

#include "foundation/kCfgFile.h"
#include "foundation/kMsgService.h"
#include "foundation/ui/kCfgCtrl.h"
#include "foundation/ui/kPropPag.h"
#include "shell/explorer/Explorer.h"
#include "tests/foundation/ui/modalHelper.h"
#include "tests/shell/fakeTrack.h"

namespace vt {
namespace {

const char* const kRefreshAdvice =
    "You should apply \"Refresh\" command from Edit menu^^before a new settings will take effect.";

class PreferencesCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The page registry is shared between tests, so it is emptied before a new store and window
    // are made.
    FreePropertyPages();  // no dialog that an earlier test left registered
    CreateConfigFile();
    for (const char* key : {"peReadOnlyISOTracks.Value", "peDateFormat.Value", "peHardwareAccess.Value"})
      ConfigFile->WriteString(key, "0");
    // The window is made after the keys are written, so it starts from a store where every Browser
    // control reads 0.
    window = new TExplorerForm(&track, nullptr, TExplorerForm::vkRoot, 0);
  }
  void TearDown() override {
    // The window goes first, then the page form, and only then the registry and the store those
    // controls read.
    delete window;
    pageForm.reset();
    FreePropertyPages();
    FreeConfigFile();
  }
  // A "Preferences" page with three of the Browser page's controls.
  void AddBrowserPage() {
    pageForm = std::make_unique<QWidget>();
    // The panel gets the "Browser" tab and help context 1380, which F1 on a control without its
    // own context falls back to.
    auto* page = new TPropertyPagePanel("Preferences", "Browser", 1, pageForm.get());
    page->HelpContext = 1380;
    readOnlyIso = new TCfgCheckBox(TOption::peReadOnlyISOTracks, page);
    dateFormat = new TCfgComboList(TOption::peDateFormat, page);
    access = new TCfgRadioGroup(TOption::peHardwareAccess, page);
    // Only after FormLoaded can the Preferences dialog show the new page.
    FormLoaded(pageForm.get());
  }
  // Runs the command; `change` acts on the open dialog before "Ok".
  void RunPreferences(std::function<void()> change) {
    // The action runs the dialog modally and does not return until it closes, so the handler has
    // to be armed before the trigger.
    test::WhenModal([change](QWidget* w) {
      change();
      static_cast<TPropertyPagesForm*>(w)->OkButton->click();
    });
    window->Action("Preferences")->trigger();
  }

  test::TFakeTrack track;
  TScriptedMessageService messages;
  TExplorerForm* window = nullptr;
  std::unique_ptr<QWidget> pageForm;
  TCfgCheckBox* readOnlyIso = nullptr;
  TCfgComboList* dateFormat = nullptr;
  TCfgRadioGroup* access = nullptr;
};

TEST_F(PreferencesCommandTest, WithoutPagesTheReportSaysSoAndNothingElse) {
  window->Action("Preferences")->trigger();
  ASSERT_EQ(messages.asked.size(), 1u);
  // With no page registered, the only message is the report for the inaccessible page.
  EXPECT_EQ(messages.asked[0].request.msg, ReportErrorText(2, 142, "This property page is unaccessible."));
}

// While the command's dialog is open, F1 on a field whose help context is
// not a whole topic's (not a multiple of 10) shows its topic beside the field;
// the page's own context shows in the help window. Afterwards the dialog's
// plain F1 is back.
TEST_F(PreferencesCommandTest, F1ShowsAFieldsHelpBesideItAndAPagesInTheWindow) {
  AddBrowserPage();
  // 1381 is not a multiple of 10, so F1 on the group's buttons shows a popup beside the field
  // instead of the help window.
  SetHelpContext(access, 1381);
  const auto pressF1 = [](QWidget* control) {
    control->setFocus();
    QTest::keyClick(control, Qt::Key_F1);
  };
  RunPreferences([&] {
    pressF1(access->Button(0));
    pressF1(dateFormat);
  });
  EXPECT_EQ(messages.helpPopups, std::vector<int>{1381});
  EXPECT_EQ(messages.helpShown, std::vector<int>{1380});

  test::WhenModal([&](QWidget* w) {
    pressF1(access->Button(0));
    static_cast<TPropertyPagesForm*>(w)->CancelButton->click();
  });
  // Opening the dialog directly, outside the command, shows that F1 on the same field now reaches
  // the help window with 1381.
  ShowPropertyPages(nullptr, "Preferences");
  EXPECT_EQ(messages.helpPopups, std::vector<int>{1381});
  EXPECT_EQ(messages.helpShown, (std::vector<int>{1380, 1381}));
}

TEST_F(PreferencesCommandTest, ReaderSettingsAdviseRefreshDisplaySettingsDoNot) {
  AddBrowserPage();
  // Changing the date format affects only the display, so Ok stores it and brings no advice.
  RunPreferences([this] { dateFormat->SetValue(1); });
  EXPECT_TRUE(messages.asked.empty());
  EXPECT_EQ(OptionValue(TOption::peDateFormat), 1);

  // Toggling the read-only ISO tracks box changes how discs are read, so Ok brings one Refresh
  // warning.
  RunPreferences([this] { readOnlyIso->click(); });
  ASSERT_EQ(messages.asked.size(), 1u);
  EXPECT_EQ(messages.asked[0].request.msg, kRefreshAdvice);
  EXPECT_EQ(messages.asked[0].request.kind, mkWarning);
}

TEST_F(PreferencesCommandTest, ChangedAccessMethodIsExplainedAndCancelChangesNothing) {
  AddBrowserPage();
  // On Cancel, neither the access method nor the reader setting is kept, and no advice or
  // explanation appears.
  test::WhenModal([this](QWidget* w) {
    access->SetValue(1);
    readOnlyIso->click();
    static_cast<TPropertyPagesForm*>(w)->CancelButton->click();
  });
  window->Action("Preferences")->trigger();
  EXPECT_TRUE(messages.asked.empty());
  EXPECT_EQ(access->Value(), 0);

  RunPreferences([this] { access->SetValue(1); });
  ASSERT_EQ(messages.asked.size(), 1u);
  // The explanation of a new access method carries help context 1400, and the new value is stored.
  EXPECT_EQ(messages.asked[0].request.helpContext, 1400);
  EXPECT_EQ(OptionValue(TOption::peHardwareAccess), 1);
}

}  // namespace
}  // namespace vt
