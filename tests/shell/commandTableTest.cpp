// Every command of the explorer window, run through the real coordinator in
// the real window, in each state a user meets: the volumes with a data disc
// selected or nothing selected, a disc's folder, an audio disc's tracks, a
// stored image's folder, and a window busy reading a folder. The selection is
// made right before the command, and a command with a shortcut is given by
// its keys, so the shortcut must follow the selection without a menu opening.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <set>
#include <string>
#include <vector>

#include "foundation/kMsgService.h"
#include "foundation/kOptions.h"
#include "foundation/kProgressApi.h"
#include "foundation/ui/kPropPag.h"
#include "shell/about/About.h"
#include "shell/coordinator/VolTrack.h"
#include "shell/explorer/Explorer.h"
#include "shell/preferences/dAePage.h"
#include "shell/preferences/dISOPage.h"
#include "shell/preferences/dResPage.h"
#include "shell/preferences/dTstPage.h"
#include "shell/preferences/dUDFPage.h"
#include "shell/preferences/kPrefers.h"
#include "shell/search/Search.h"
#include "tests/shell/sampleDiscs.h"
#include "tests/shell/shellRig.h"
#include "tests/shell/trackRig.h"
#include "tests/support/testEnv.h"

namespace vt {
namespace {

enum TState { sRootSelected, sRootNone, sFolder, sAudio, sImage, sBusy, sCount };
const char* const kStateNames[sCount] = {"RootWithDataDisc", "RootWithoutSelection", "Folder",
                                         "AudioTracks",      "StoredImage",          "Busy"};

// A command and what it does in each state: per state "Y" enabled with the
// effect, "y" enabled with nothing to act on there, "N" disabled (its keys do
// nothing).
struct TCommandRow {
  const char* command;
  const char* enabled;  // root-selected, root-none, folder, audio, image, busy
  const char* effect;   // a word of what is seen afterwards; "a|b" either
};

bool Shows(const std::string& seen, const std::string& expected) {
  size_t from = 0;
  for (size_t bar = expected.find('|'); ; bar = expected.find('|', from)) {
    if (seen.find(expected.substr(from, bar - from)) != std::string::npos) return true;
    if (bar == std::string::npos) return false;
    from = bar + 1;
  }
}

const TCommandRow kRows[] = {
    {"NewWindow1", "YYYYYN", "window:vt::TExplorerForm"},
    {"Session1", "NNNNNN", ""},
    {"SendTo1", "NNYYYN", "dialog:TSelectDialog"},
    {"Rescue1", "NNYNNN", "dialog:TSelectDialog"},
    {"Properties1", "YNYYYN", "window:vt::TPropertyForm"},
    {"SelectAll", "yYyyyN", "selected:"},
    {"DeselectAll", "YyYYYN", "selected:0"},
    {"InvertSelection", "YYYYYN", "selected:"},
    {"RefreshAll", "YYYYYN", "drive"},
    {"MainToolBar1", "YYYYYN", "bar"},
    {"ExtraToolBar1", "YYYYYN", "bar"},
    {"StatusBar1", "YYYYYN", "bar"},
    {"VLIcons", "YYYYYN", "view:0"},
    {"VList", "YYYYYN", "view:2"},
    {"SBSize", "YYYYYN", "sort:1"},
    {"SBReverse", "YYYYYN", "reverse"},
    {"Preferences", "YYYYYN", "dialog:vt::TPropertyPagesForm"},
    {"Find1", "YYYNYN", "window:vt::TSearchForm"},
    {"CreateDataCDImage2", "YYYNNN", "progress"},
    {"TestCDMedia2", "YYYYNN", "ask:1605|progress:CD Media Test"},
    {"ExtractToISOImageFile2", "YYYNNN", "ask:1609"},
    {"ScanUDFDisc1", "YYYNNN", "progress"},
    {"Contents", "YYYYYN", "help:0"},
    {"FAQs", "YYYYYN", "help:150"},
    {"TechnicalSupport1", "YYYYYN", "help:170"},
    {"HomePage1", "YYYYYN", "url"},
    {"About1", "YYYYYN", "dialog:FormAbout"},
    {"ThisDialogHelp", "YYYYYN", "help:3"},
    // Last: they close the window.
    {"CloseWindow1", "YYYYYN", "closed:vt::TExplorerForm"},
    {"Exit1", "YYYYYN", "closed:vt::TExplorerForm"},
};

// Records each progress run.
struct TRecordingRunner : THeadlessProgressRunner {
  int Execute(const TProgressRequest& request) override {
    runs.push_back(request.caption);
    return THeadlessProgressRunner::Execute(request);
  }
  std::vector<std::string> runs;
};

class CommandTableTest : public testing::TestWithParam<TState> {
 protected:
  static void SetUpTestSuite() { discs_ = new test::SampleDiscs; }
  static void TearDownTestSuite() {
    delete discs_;
    discs_ = nullptr;
  }

  void SetUp() override {
    rig = discs_->Rig(dir);
    SetProgressRunner(&runner);
    urlOpener = SetUrlOpener([this](const std::string&) {
      ++urls;
      return true;
    });
    // The preference pages, as the program makes them at start-up.
    pages.push_back(std::make_unique<TAudioExtractionPage>());
    pages.push_back(std::make_unique<TRescuePage>());
    pages.push_back(std::make_unique<TTestPageForm>());
    pages.push_back(std::make_unique<TISOReaderPageForm>());
    window = rig->Start(false);
    ASSERT_NE(window, nullptr);
    pages.push_back(std::make_unique<TPePage>(rig->track.get()));
    pages.push_back(std::make_unique<TUDFReaderPageForm>(rig->track.get()));
    // Every modal dialog a command opens is closed as Escape closes it.
    closer.setInterval(5);
    QObject::connect(&closer, &QTimer::timeout, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      if (!modal || !modal->isVisible()) return;
      dialogs.push_back(modal->objectName().isEmpty() ? modal->metaObject()->className()
                                                      : modal->objectName().toStdString());
      if (auto* d = qobject_cast<QDialog*>(modal)) d->reject();
      else modal->close();
    });
    closer.start();
  }
  void TearDown() override {
    closer.stop();
    CloseOthers();
    rig.reset();
    pages.clear();
    FreePropertyPages();
    SetUrlOpener(urlOpener);
  }

  TVTrack& Track() { return *rig->track; }

  // Selects the rows whose caption is one of names (all rows for none).
  static void Select(TViewer* v, std::initializer_list<std::string> names) {
    if (names.size() == 0) v->SelectAll();
    else test::SelectRows(v, names);
  }
  // Opens a root item in the window as a double click does.
  void OpenItem(const std::string& caption) {
    window->GoToRoot();
    test::SelectRows(window->RootViewer(), {caption});
    window->RootViewer()->DoubleClick();
  }
  void Enter(TState state) {
    window->SetBusy(false);
    switch (state) {
      case sRootSelected:
      case sRootNone:
        window->GoToRoot();
        window->RootViewer()->DeselectAll();
        if (state == sRootSelected) test::SelectRows(window->RootViewer(), {"DATADISC(D:)"});
        break;
      case sFolder:
      case sBusy:
        OpenItem("DATADISC(D:)");
        ASSERT_EQ(window->GetViewKind(), TExplorerForm::vkData);
        window->DataViewer()->SelectAll();
        if (state == sBusy) window->SetBusy(true);
        break;
      case sAudio:
        OpenItem("Audio CD(E:)");
        ASSERT_EQ(window->GetViewKind(), TExplorerForm::vkAudio);
        window->AudioViewer()->SelectAll();
        break;
      case sImage:
        OpenItem("IMGDISC");
        ASSERT_EQ(window->GetViewKind(), TExplorerForm::vkData);
        window->DataViewer()->SelectAll();
        break;
      default:
        break;
    }
    window->SetViewMode(3);
    window->SetSortMode(0);
    window->SetSortReverse(true);
    window->SetMainToolBarVisible(true);
    window->SetExtraToolBarVisible(true);
    window->SetStatusBarVisible(true);
    window->show();
    window->activateWindow();
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    window->CurrentViewer()->DetailsView()->setFocus();
  }

  struct TSeen {
    std::set<QWidget*> windows;
    size_t asked = 0, help = 0, runs = 0, dialogs = 0, drive = 0;
    int urls = 0, selected = 0, view = 0, sort = 0;
    bool reverse = false, bars[3] = {};
  };
  TSeen Look() {
    TSeen s;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible()) s.windows.insert(w);
    s.asked = rig->messages.asked.size();
    s.help = rig->messages.helpShown.size();
    s.runs = runner.runs.size();
    s.dialogs = dialogs.size();
    for (const auto& emu : rig->drives.emus) s.drive += emu->Log().size();
    s.urls = urls;
    s.selected = window->CurrentViewer()->SelectedCount();
    s.view = window->GetViewMode();
    s.sort = window->GetSortMode();
    s.reverse = window->GetSortReverse();
    s.bars[0] = window->MainToolBarVisible();
    s.bars[1] = window->ExtraToolBarVisible();
    s.bars[2] = window->StatusBarVisible();
    return s;
  }
  // What changed, as words.
  std::string Effect(const TSeen& a, const TSeen& b) {
    std::string out;
    const auto add = [&out](const std::string& word) { out += (out.empty() ? "" : " ") + word; };
    for (size_t i = a.dialogs; i < b.dialogs; ++i) add("dialog:" + dialogs[i]);
    for (QWidget* w : b.windows)
      if (!a.windows.count(w)) add(std::string("window:") + w->metaObject()->className());
    for (QWidget* w : a.windows)
      if (!b.windows.count(w) && !dialogsClosed(w)) add(std::string("closed:") + w->metaObject()->className());
    for (size_t i = a.asked; i < b.asked; ++i)
      add("ask:" + std::to_string(rig->messages.asked[i].request.helpContext));
    for (size_t i = a.help; i < b.help; ++i) add("help:" + std::to_string(rig->messages.helpShown[i]));
    for (size_t i = a.runs; i < b.runs; ++i) add("progress:" + runner.runs[i]);
    if (b.urls != a.urls) add("url");
    if (b.drive > a.drive) add("drive");
    if (b.selected != a.selected) add("selected:" + std::to_string(b.selected));
    if (b.view != a.view) add("view:" + std::to_string(b.view));
    if (b.sort != a.sort) add("sort:" + std::to_string(b.sort));
    if (b.reverse != a.reverse) add("reverse");
    for (int i = 0; i < 3; ++i)
      if (b.bars[i] != a.bars[i]) add("bar");
    return out;
  }
  static bool dialogsClosed(QWidget* w) { return qobject_cast<QDialog*>(w) != nullptr; }

  // Runs the command as the user gives it: its keys, else the menu item.
  void Give(QAction* action) {
    if (!action->shortcut().isEmpty()) QTest::keySequence(window, action->shortcut());
    else action->trigger();
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  }
  // Closes what a command opened besides the window.
  void CloseOthers() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w != window && w->isVisible() && !qobject_cast<QMenu*>(w) && w->isWindow()) {
        if (qobject_cast<TExplorerForm*>(w) || qobject_cast<TSearchForm*>(w) || w->testAttribute(Qt::WA_DeleteOnClose))
          w->close();
        else
          w->hide();
      }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  static test::SampleDiscs* discs_;
  test::OptionScope options;
  test::TempDir dir;
  std::unique_ptr<test::TrackRig> rig;
  TRecordingRunner runner;
  std::vector<std::unique_ptr<QWidget>> pages;
  TExplorerForm* window = nullptr;
  QTimer closer;
  std::vector<std::string> dialogs;
  int urls = 0;
  TUrlOpener urlOpener;
};

test::SampleDiscs* CommandTableTest::discs_ = nullptr;

TEST_P(CommandTableTest, EveryCommandDoesWhatItsStateAllows) {
  const TState state = GetParam();
  for (const TCommandRow& row : kRows) {
    SCOPED_TRACE(row.command);
    Enter(state);
    QAction* action = window->Action(row.command);
    ASSERT_NE(action, nullptr);
    const char mark = row.enabled[state];
    EXPECT_EQ(action->isEnabled(), mark != 'N');
    if (std::string(row.command) == "Session1") continue;  // a submenu: nothing to trigger
    const TSeen before = Look();
    Give(action);
    const std::string effect = Effect(before, Look());
    if (mark == 'Y') {
      EXPECT_TRUE(Shows(effect, row.effect)) << "seen: " << effect;
    } else if (mark == 'N') {
      EXPECT_EQ(effect, "");
    }
    CloseOthers();
  }
}

INSTANTIATE_TEST_SUITE_P(States, CommandTableTest,
                         testing::Values(sRootSelected, sRootNone, sFolder, sAudio, sImage, sBusy),
                         [](const auto& info) { return std::string(kStateNames[info.param]); });

}  // namespace
}  // namespace vt
