// Every form the program makes, laid out as the user sees it: each visible
// control inside its window and its parent, none overlapping another, and
// every caption, button, tab and list item readable at the machine's fonts
// (layoutCheck.h; relations only, no pixel constant a font changes).
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QScrollBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

#include "foundation/kMsgService.h"
#include "foundation/kProgressApi.h"
#include "foundation/ui/kAcmChooser.h"
#include "foundation/ui/kDialogs.h"
#include "foundation/ui/kHelpWin.h"
#include "foundation/ui/kProgres.h"
#include "foundation/ui/kPropPag.h"
#include "shell/about/About.h"
#include "shell/coordinator/VolTrack.h"
#include "shell/explorer/Explorer.h"
#include "shell/lost/NewExt.h"
#include "shell/lost/dListLst.h"
#include "shell/mediatest/dCDFS.h"
#include "shell/mediatest/dCDSur.h"
#include "shell/preferences/dAePage.h"
#include "shell/preferences/dEncDialog.h"
#include "shell/preferences/dISOPage.h"
#include "shell/preferences/dResPage.h"
#include "shell/preferences/dTstPage.h"
#include "shell/preferences/dUDFPage.h"
#include "shell/preferences/kPrefers.h"
#include "shell/properties/dMyProp.h"
#include "shell/search/Search.h"
#include "shell/search/dFindOpt.h"
#include "tests/foundation/ui/modalHelper.h"
#include "tests/shell/layoutCheck.h"
#include "tests/shell/sampleDiscs.h"
#include "tests/shell/trackRig.h"
#include "tests/support/testEnv.h"

namespace vt {
namespace {

using test::Joined;
using test::LayoutProblems;

// Shows the window as the user gets it and checks it.
void ExpectLaidOut(QWidget* window, const std::string& what) {
  // Showing the window and then running pending events lets the posted layout and resize events
  // place every control before any geometry is read. Without processEvents the checks could see
  // positions from before layout.
  window->show();
  QApplication::processEvents();
  // Each fault comes back as one line, and Joined puts each on its own indented line in the
  // failure message. EXPECT rather than ASSERT lets the small-screen check still run when the
  // layout check fails.
  const std::vector<std::string> problems = LayoutProblems(window);
  EXPECT_TRUE(problems.empty()) << what << ":" << Joined(problems);
  // An empty string means the window's smallest size fits 651x368, that is 683x400 minus 32 each
  // way for the frame.
  EXPECT_EQ(test::SmallScreenProblem(window), "") << what;
}

// Each page of a tabbed window in turn; the tables of its pages need no
// sideways scrolling.
void ExpectPagesLaidOut(QWidget* window, QTabWidget* tabs, const std::string& what) {
  // An ASSERT in a void helper returns from this helper only. The calling test goes on.
  ASSERT_NE(tabs, nullptr) << what;
  for (int i = 0; i < tabs->count(); ++i) {
    // Making page i current hides the other pages, so the walk, which keeps only controls visible
    // to the window, checks this page alone.
    tabs->setCurrentIndex(i);
    const std::string page = what + " / " + tabs->tabText(i).toStdString();
    ExpectLaidOut(window, page);
    // The page has just been shown and laid out. A visible horizontal scroll bar means a table's
    // columns are wider than the table.
    for (QTreeWidget* table : tabs->widget(i)->findChildren<QTreeWidget*>())
      EXPECT_FALSE(table->horizontalScrollBar()->isVisible()) << page;
  }
}

// The sample discs are built once for the whole suite. Each test gets a fresh rig in its own
// temporary directory.
class LayoutTest : public testing::Test {
 protected:
  // The suite owns this raw pointer, and TearDownTestSuite deletes it and nulls it.
  static void SetUpTestSuite() { discs_ = new test::SampleDiscs; }
  static void TearDownTestSuite() {
    delete discs_;
    discs_ = nullptr;
  }
  // dir is declared before rig, so the directory exists before the rig is made from it.
  void SetUp() override { rig = discs_->Rig(dir); }
  void TearDown() override {
    // Property and search windows a test left open are gathered as QPointers first. If deleting
    // one also deletes another, its pointer turns null, and deleting null does nothing.
    std::vector<QPointer<QWidget>> opened;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<TPropertyForm*>(w) || qobject_cast<TSearchForm*>(w)) opened.emplace_back(w);
    for (auto& w : opened) delete w.data();
    // The windows go before the rig is reset, and the property pages are freed last.
    rig.reset();
    FreePropertyPages();
  }
  // The result may be null, so each test asserts on it.
  TExplorerForm* Start() { return rig->Start(false); }
  // Opens a root item in the window as a double click does.
  static void OpenItem(TExplorerForm* w, const std::string& caption) {
    // Going to the root first lets the caption be found among the root rows.
    w->GoToRoot();
    test::SelectRows(w->RootViewer(), {caption});
    w->RootViewer()->DoubleClick();
  }
  // The properties dialogs the window's Properties command opens.
  std::vector<TPropertyForm*> PropertiesOf(TExplorerForm* w) {
    // Deleting the earlier property windows first leaves only the ones this trigger opens in the
    // list built afterwards.
    std::vector<QPointer<QWidget>> old;
    for (QWidget* t : QApplication::topLevelWidgets())
      if (qobject_cast<TPropertyForm*>(t)) old.emplace_back(t);
    for (auto& t : old) delete t.data();
    // The rig's message handling is set before the command runs, because the command may raise
    // messages while the dialogs open.
    rig->runner.onProcessMessages = nullptr;
    rig->messages.fallback = {mrYes, false};
    w->Action("Properties1")->trigger();
    std::vector<TPropertyForm*> forms;
    for (QWidget* t : QApplication::topLevelWidgets())
      if (auto* f = qobject_cast<TPropertyForm*>(t)) forms.push_back(f);
    return forms;
  }

  static test::SampleDiscs* discs_;
  test::OptionScope options;
  test::TempDir dir;
  std::unique_ptr<test::TrackRig> rig;
};

// This is the definition of the static member, which is null until SetUpTestSuite runs.
test::SampleDiscs* LayoutTest::discs_ = nullptr;

// Each OpenItem switches the explorer to another view, and each view is checked in turn.
TEST_F(LayoutTest, ExplorerInEveryView) {
  TExplorerForm* w = Start();
  ASSERT_NE(w, nullptr);
  ExpectLaidOut(w, "volumes");
  OpenItem(w, "DATADISC(D:)");
  ExpectLaidOut(w, "folder");
  OpenItem(w, "Audio CD(E:)");
  ExpectLaidOut(w, "tracks");
}

TEST_F(LayoutTest, PropertiesOfEveryKind) {
  TExplorerForm* w = Start();
  ASSERT_NE(w, nullptr);
  // Only the first row of each entry is selected, by caption from the root view.
  const std::pair<const char*, std::vector<std::string>> entries[] = {
      {"data disc", {"DATADISC(D:)"}}, {"audio disc", {"Audio CD(E:)"}}, {"empty drive", {"(F:)"}},
      {"stored image", {"IMGDISC"}}};
  for (const auto& [what, rows] : entries) {
    w->GoToRoot();
    test::SelectRows(w->RootViewer(), {rows[0]});
    const std::vector<TPropertyForm*> forms = PropertiesOf(w);
    // If no dialog opened, the loop below has nothing to check, so the emptiness is reported here.
    EXPECT_FALSE(forms.empty()) << what;
    for (TPropertyForm* f : forms) ExpectPagesLaidOut(f, f->PropertyPageControl, what);
  }
  OpenItem(w, "DATADISC(D:)");
  // These are a file and a folder inside the data disc just opened.
  for (const char* row : {"readme.txt", "Docs"}) {
    test::SelectRows(w->DataViewer(), {row});
    for (TPropertyForm* f : PropertiesOf(w)) ExpectPagesLaidOut(f, f->PropertyPageControl, row);
  }
  // Selecting everything gives the properties of a selection of many items.
  w->DataViewer()->SelectAll();
  for (TPropertyForm* f : PropertiesOf(w)) ExpectPagesLaidOut(f, f->PropertyPageControl, "a selection");
  OpenItem(w, "Audio CD(E:)");
  w->AudioViewer()->SelectAll();
  for (TPropertyForm* f : PropertiesOf(w)) ExpectPagesLaidOut(f, f->PropertyPageControl, "audio tracks");
}

TEST_F(LayoutTest, SearchAndLostObjectWindows) {
  TExplorerForm* w = Start();
  ASSERT_NE(w, nullptr);
  // The newest search window is the last in TSearchForm::Windows().
  rig->track->OpenSearchWindow(w, {rig->track->MakeEntryId(0)}, "DATADISC(D:)");
  ASSERT_FALSE(TSearchForm::Windows().empty());
  ExpectLaidOut(TSearchForm::Windows().back(), "search");

  auto c = std::make_unique<TFileCollection>();
  // The empty collection is moved in, so the lost-objects window takes ownership of it.
  TListLostFilesForm* lost = rig->track->OpenLostWindow("Lost objects detected on disc (D:)", std::move(c), nullptr, 0);
  ASSERT_NE(lost, nullptr);
  ExpectLaidOut(lost, "lost objects");
  // TearDown deletes only property and search forms, so this window is closed here.
  lost->close();

  // The lambda captures this and reads rig. The form lives on the stack and is destroyed when the
  // test body ends, before TearDown resets rig.
  TCDFSForm fileSystems(rig->track->Readers[0].get(),
                        [this](TFolderId id) { return rig->track->GetFolderPath(id); });
  ExpectLaidOut(&fileSystems, "file-system test results");
}

// The preference pages as the program makes them, and the search options.
TEST_F(LayoutTest, EveryPreferencePageAndTheSearchOptions) {
  // The last two pages need rig->track, so they are made after Start. The vector frees every page
  // at the end of the test.
  std::vector<std::unique_ptr<QWidget>> pages;
  pages.push_back(std::make_unique<TAudioExtractionPage>());
  pages.push_back(std::make_unique<TRescuePage>());
  pages.push_back(std::make_unique<TTestPageForm>());
  pages.push_back(std::make_unique<TdFindOptForm>());
  pages.push_back(std::make_unique<TISOReaderPageForm>());
  TExplorerForm* w = Start();
  ASSERT_NE(w, nullptr);
  pages.push_back(std::make_unique<TPePage>(rig->track.get()));
  pages.push_back(std::make_unique<TUDFReaderPageForm>(rig->track.get()));
  for (const char* owner : {"Preferences", "Search Options"}) {
    int checked = 0;
    // The handler has to be set before ShowPropertyPages, which opens the dialog modally. The
    // handler checks each tab and then clicks Cancel so the modal dialog closes.
    test::WhenModal([&](QWidget* modal) {
      auto* d = static_cast<TPropertyPagesForm*>(modal);
      // checked is bumped in the loop step, so it counts the tabs that were checked.
      for (int i = 0; i < d->Tabs->count(); ++i, ++checked) {
        d->Tabs->setCurrentIndex(i);
        ExpectLaidOut(d, std::string(owner) + " / " + d->Tabs->tabText(i).toStdString());
      }
      d->CancelButton->click();
    });
    ShowPropertyPages(w, owner);
    // If the dialog never showed, checked stays 0 and this fails. Preferences has 7 pages and
    // Search Options has 2.
    EXPECT_EQ(checked, std::string(owner) == "Preferences" ? 7 : 2);
  }
}

TEST(Layout, EncoderDialogs) {
  test::OptionScope options;
  TLameDialog lame;
  ExpectLaidOut(&lame, "LAME");
  TBladeDialog blade;
  ExpectLaidOut(&blade, "Blade");
  TVorbisDialog vorbis;
  ExpectLaidOut(&vorbis, "Ogg Vorbis");
}

TEST(Layout, AboutSplashAndSmallDialogs) {
  test::OptionScope options;
  TFormAbout about;
  // The version must load, or the About box is checked without its text.
  ASSERT_TRUE(about.LoadVersion(ProgramVersionInfo()));
  ExpectLaidOut(&about, "About");
  TSplashForm splash;
  ExpectLaidOut(&splash, "splash");
  TNewExtension extension(nullptr);
  ExpectLaidOut(&extension, "New Extension");
  TSelectDialog select;
  ExpectLaidOut(&select, "folder selection");
  TCDSurForm surface;
  ExpectLaidOut(&surface, "surface test results");
  platform::AcmChooserRequest request;
  request.title = "Select Wave Format";
  TAcmFormatChooser chooser(nullptr, request);
  ExpectLaidOut(&chooser, "wave format chooser");
}

// The help window with the manual of this build, on a topic with a table
// and on a search page.
TEST(Layout, HelpWindow) {
  // The manual is read from the build directory.
  SetHelpFile((test::BuildDir() / "manual").string());
  ASSERT_TRUE(ShowHelpTopic(1380));
  ExpectLaidOut(HelpWindow(), "help window, Browser page topic");
  HelpWindow()->ShowSearch("cdrom group");
  ExpectLaidOut(HelpWindow(), "help window, search");
  // The help window is freed and the help file reset after the test.
  FreeHelpWindow();
  SetHelpFile("");
}

// Message boxes of every shape, and the progress dialog.
TEST(Layout, MessageBoxesAndTheProgressDialog) {
  test::OptionScope options;
  // The long box carries 901 characters of unbroken words, to check how the box lays out text that
  // long.
  const std::pair<const char*, TMessageRequest> boxes[] = {
      {"short", {nullptr, "Done.", mkInformation, mf::Ok, 0}},
      {"five buttons", {nullptr, "Overwrite?", mkConfirm, mf::Yes | mf::YesToAll | mf::No | mf::NoToAll | mf::Cancel, 0}},
      {"long", {nullptr, std::string(600, 'w') + " " + std::string(300, 'x'), mkError, mf::Ok | mf::Help, 12}},
      {"caption and lines", {nullptr, "~~A caption~~First line~~Second line", mkWarning, mf::Ok | mf::Cancel, 0}},
  };
  for (const auto& [what, request] : boxes) {
    // A fresh form is made for each request, and BuildBox builds it from that request.
    TMessageForm form;
    form.BuildBox(request);
    ExpectLaidOut(&form, what);
  }
  TMessageRequest once{nullptr, "Lost objects detected.^^Please see the help.", mkApplication, mf::Ok | mf::Help, 1180};
  // This adds the Don't show again option, which is one more control that must fit.
  once.offerDontShowAgain = true;
  TMessageForm form;
  form.BuildBox(once);
  ExpectLaidOut(&form, "with Don't show again");

  TProgressRequest p;
  p.caption = "Copying...";
  p.text1 = "Copying file~~%%1 of %%2";
  p.text2 = std::string("Total");
  p.flags = mf::Cancel | mf::Estimation | mf::Help;
  p.helpContext = 10;
  TProgressForm progress(p);
  ExpectLaidOut(&progress, "progress");
  // The second form is made from the same request with Details added. A log line is added and the
  // Details button clicked, so the log is shown when it is checked.
  p.flags |= mf::Details;
  TProgressForm details(p);
  details.AddLog("with another settings on CD Data Rescue tab of the Preferences,");
  details.ButtonWithResult(mrDetails)->click();
  ExpectLaidOut(&details, "progress with its log");
}

}  // namespace
}  // namespace vt
