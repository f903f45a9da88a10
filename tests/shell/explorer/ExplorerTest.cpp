/*
 * Tests the explorer window against a fake track and a scripted message service. Each test builds
 * TExplorerForm windows, drives them through actions, viewers, menus and commands, and checks
 * three things: what the windows show, what they write to the config file's "Explorer" record, and
 * what the fake track logs or the message service counts (help topics, terminate requests). The
 * fixture gives every test a new config file and four root entries: a flagless drive, an audio
 * drive, a data drive and an image that is not a drive. It deletes any window still listed
 * afterwards. Windows built on the stack or held by unique_ptr turn off delete-on-close, so
 * closing them cannot make Qt delete them as well.
 */
#include "shell/explorer/Explorer.h"

#include <QAction>
#include <QApplication>
#include <QDirIterator>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QItemSelectionModel>
#include <QMenu>
#include <QScreen>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <algorithm>
#include <fstream>
#include <memory>
#include <gtest/gtest.h>

#include "foundation/kCfgFile.h"
#include "foundation/kMsgService.h"
#include "foundation/ui/kExplBar.h"
#include "foundation/ui/kPathBox.h"
#include "tests/shell/fakeTrack.h"
#include "tests/shell/viewerRows.h"
#include "tests/support/testEnv.h"

namespace vt {
namespace {

using test::TFakeTrack;

// The placement tests compare against the primary screen's available area, so their expected
// values follow the screen the tests run on.
QRect Screen() { return QGuiApplication::primaryScreen()->availableGeometry(); }

class ExplorerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a new config file with its Explorer record overwritten, so no placement from
    // an earlier test carries over.
    CreateConfigFile();
    ConfigFile->WriteString("Explorer", "");
    // The tests refer to these entries by position 0 to 3, not by their own fields. Only the data
    // drive's udf flag, set true here, is changed per case by the enable tests.
    track.entries = {{"", 'D', efEntryDrive, 0},
                     {"AUDIO", 'E', efEntryDrive | efEntryAudio, 1, 1000, 1},
                     {"DISC", 'F', efEntryDrive | efEntryData, 2, 2000, 2, 2, true},
                     {"IMG", '?', efEntryData, 4, 3000, 3}};
  }
  void TearDown() override {
    // Iterates a copy because deleting a window removes it from Windows(), as the busy-window test
    // shows.
    for (TExplorerForm* w : std::vector<TExplorerForm*>(TExplorerForm::Windows())) delete w;
    FreeConfigFile();
  }
  // Anything other than exactly ten integers gives an empty vector, which is how a test tells that
  // no placement was written.
  std::vector<int32_t> Stored() {
    int32_t v[10] = {};
    if (ConfigFile->ReadIntegers("Explorer", v, 10) != 10) return {};
    return std::vector<int32_t>(v, v + 10);
  }
  // Clears the current viewer's selection, then adds the whole row of each row whose entry index
  // is listed. Indices with no row are skipped, and an empty list leaves nothing selected.
  void Select(TExplorerForm& w, std::initializer_list<int> entries) {
    TViewer* v = w.CurrentViewer();
    v->DeselectAll();
    for (int e : entries)
      for (int r = 0; r < v->Model()->rowCount(); ++r)
        if (v->RowAt(r).index == e)
          v->DetailsView()->selectionModel()->select(v->Model()->index(r, 0),
                                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  TFakeTrack track;
  TScriptedMessageService messages;
};

TEST_F(ExplorerTest, FirstStartNewWindowAndThePlacementRecord) {
  auto* w = new TExplorerForm(&track, nullptr, TExplorerForm::vkRoot, 0);
  // With no record, the window is 550 by 400 and centred in the available area. For example, a
  // width of 1920 starting at x 0 puts the left edge at (1920 - 550) / 2 = 685.
  EXPECT_EQ(w->size(), QSize(550, 400));
  EXPECT_EQ(w->pos(), QPoint(Screen().x() + (Screen().width() - 550) / 2, Screen().y() + (Screen().height() - 400) / 2));
  EXPECT_EQ(w->GetViewMode(), 3);
  EXPECT_EQ(w->GetSortMode(), 0);
  EXPECT_FALSE(w->GetSortReverse());
  EXPECT_TRUE(w->MainToolBarVisible() && w->ExtraToolBarVisible() && w->StatusBarVisible());
  EXPECT_EQ(w->windowTitle(), "Vantorel");
  EXPECT_EQ(w->GetViewKind(), TExplorerForm::vkRoot);

  w->SetViewMode(1);
  // 6 modulo 4 gives 2, which the second window then copies.
  w->SetSortMode(6);  // taken modulo 4
  w->SetExtraToolBarVisible(false);
  // A window opened from w sits 24 pixels right of it and 24 below, and takes w's view mode, sort
  // mode and tool bar state.
  auto* second = new TExplorerForm(&track, w, TExplorerForm::vkRoot, 1);
  EXPECT_EQ(second->pos(), w->pos() + QPoint(24, 24));
  EXPECT_EQ(second->GetViewMode(), 1);
  EXPECT_EQ(second->GetSortMode(), 2);
  EXPECT_FALSE(second->ExtraToolBarVisible());
  EXPECT_TRUE(second->Action("SBType")->isChecked());

  // A maximised window leaves the record alone; the last one closed writes it and ends the run.
  second->showMaximized();
  delete second;
  EXPECT_TRUE(Stored().empty());
  EXPECT_EQ(messages.terminateRequests, 0);
  const QPoint at = w->pos();
  delete w;
  // Left, top, width, height, view mode 1 and sort mode 2 come first. The seventh value is the
  // reverse order (0 here), the ninth follows the hidden extra tool bar and the tenth the status
  // bar.
  EXPECT_EQ(Stored(), (std::vector<int32_t>{at.x(), at.y(), 550, 400, 1, 2, 0, 1, 0, 1}));
  EXPECT_EQ(messages.terminateRequests, 1);

  // A window without a parent opened after the record was written reopens at the stored position
  // with the stored view mode and tool bar.
  auto* again = new TExplorerForm(&track, nullptr, TExplorerForm::vkRoot, 0);
  EXPECT_EQ(again->pos(), at);
  EXPECT_EQ(again->GetViewMode(), 1);
  EXPECT_FALSE(again->ExtraToolBarVisible());
}

// A first start lists the tracks of an audio disc and the files of a folder
// by name, A to Z, with Reverse Order unchecked; Reverse Order lists them Z
// to A and is checked. A record of an earlier run keeps the order it showed.
TEST_F(ExplorerTest, FirstStartListsNamesAToZAndReverseOrderTurnsThem) {
  // Every record gets the same size and parent, so only the name can decide the order.
  const auto names = [](std::initializer_list<const char*> list) {
    auto c = std::make_unique<TFileCollection>();
    for (const char* name : list) {
      TDirRecordEx* r = c->Files().AppendRecord();
      ClearRecord(*r);
      r->Name.Assign(name);
      r->Size = 176400;
      r->ParentId = 2 << 16;
    }
    return c;
  };
  // A window opened as a start opens it, on an audio disc of four tracks.
  const auto audioWindow = [&] {
    auto w = std::make_unique<TExplorerForm>(&track, nullptr, TExplorerForm::vkAudio, 0);
    // Off so that the unique_ptr alone owns and deletes the window.
    w->setAttribute(Qt::WA_DeleteOnClose, false);
    w->AudioViewer()->SetCollection(names({"Track03.cda", "Track01.cda", "Track04.cda", "Track02.cda"}));
    w->AudioViewer()->Refill();
    return w;
  };
  const std::vector<std::string> tracks = {"Track01.cda", "Track02.cda", "Track03.cda", "Track04.cda"};
  const std::vector<std::string> backwards(tracks.rbegin(), tracks.rend());
  const std::unique_ptr<TExplorerForm> first = audioWindow();
  TExplorerForm& w = *first;
  EXPECT_EQ(test::Names(*w.AudioViewer()), tracks);
  EXPECT_FALSE(w.Action("SBReverse")->isChecked());
  EXPECT_TRUE(w.Action("SBName")->isChecked());
  w.Action("SBReverse")->trigger();
  EXPECT_EQ(test::Names(*w.AudioViewer()), backwards);
  EXPECT_TRUE(w.Action("SBReverse")->isChecked());
  w.SetViewKind(TExplorerForm::vkData);
  w.DataViewer()->SetCollection(names({"b.txt", "C.txt", "a.txt"}));
  w.DataViewer()->Refill();
  // Reverse order stays on after switching to the data view. Names compare without case: A to Z is
  // a, b, C, so reversed it is C, b, a.
  EXPECT_EQ(test::Names(*w.DataViewer()), (std::vector<std::string>{"C.txt", "b.txt", "a.txt"}));
  w.Action("SBReverse")->trigger();
  EXPECT_EQ(test::Names(*w.DataViewer()), (std::vector<std::string>{"a.txt", "b.txt", "C.txt"}));

  // An earlier run's record that stored the reverse order (1) opens Z to A, checked.
  ConfigFile->WriteString("Explorer", "10 10 550 400 3 0 1 1 1 1");
  // The window reads the record when it is built; the reverse flag of 1 makes the track list start
  // Z to A.
  const std::unique_ptr<TExplorerForm> stored = audioWindow();
  EXPECT_EQ(test::Names(*stored->AudioViewer()), backwards);
  EXPECT_TRUE(stored->Action("SBReverse")->isChecked());
}

// The data and audio viewers of a window are made when first shown: one made
// after the user chose the view, the order and the status bar in the volumes'
// view shows them as one made with the window would, and reads the stored
// column widths.
TEST_F(ExplorerTest, AViewerMadeWhenFirstShownTakesTheWindowsSettings) {
  TColumnWidths widths = DefaultColumnWidths();
  widths[10] = 123;  // the data viewer's first column
  widths[20] = 124;  // the audio viewer's
  ConfigFile->WriteIntegers("Viewer", widths.data(), int32_t(widths.size()));
  auto* w = new TExplorerForm(&track, nullptr, TExplorerForm::vkRoot, 0);
  // These actions change the window before either viewer exists: icons view, the status bar
  // toggled off, sort by size and reverse order. Each viewer made later must show the same: view
  // style 1, a hidden status bar, and the largest file first.
  w->Action("VSIcons")->trigger();
  w->Action("StatusBar1")->trigger();
  w->Action("SBSize")->trigger();
  w->Action("SBReverse")->trigger();
  const auto sized = [](std::initializer_list<std::pair<const char*, int64_t>> list) {
    auto c = std::make_unique<TFileCollection>();
    for (const auto& [name, size] : list) {
      TDirRecordEx* r = c->Files().AppendRecord();
      ClearRecord(*r);
      r->Name.Assign(name);
      r->Size = size;
      r->ParentId = 2 << 16;
    }
    return c;
  };
  // Switching to each kind for the first time creates that viewer. The loop checks that it took
  // the window's settings and the column widths written before the window was built.
  for (const int kind : {TExplorerForm::vkData, TExplorerForm::vkAudio}) {
    SCOPED_TRACE(kind);
    w->SetViewKind(kind);
    TViewer* v = w->CurrentViewer();
    ASSERT_EQ(v, kind == TExplorerForm::vkData ? static_cast<TViewer*>(w->DataViewer()) : w->AudioViewer());
    v->SetCollection(sized({{"small.cda", 176400}, {"large.cda", 3 * 176400}, {"middle.cda", 2 * 176400}}));
    v->Refill();
    EXPECT_TRUE(v->isVisible());
    EXPECT_FALSE(w->RootViewer()->isVisible());
    EXPECT_EQ(v->ViewStyle(), 1);
    EXPECT_TRUE(v->findChild<QLabel*>("StatusBar")->isHidden());
    EXPECT_EQ(test::Names(*v), (std::vector<std::string>{"large.cda", "middle.cda", "small.cda"}));
    EXPECT_EQ(v->GetColumnWidths()[10], 123);
    EXPECT_EQ(v->GetColumnWidths()[20], 124);
  }
  // Going back to the volumes' view hides both viewers made above.
  w->SetViewKind(TExplorerForm::vkRoot);
  EXPECT_FALSE(w->DataViewer()->isVisible() || w->AudioViewer()->isVisible());
  EXPECT_TRUE(w->RootViewer()->isVisible());
}

TEST_F(ExplorerTest, StoredPlacementIsLimitedToValidValuesAndTheScreen) {
  // Every value is out of range. Width 100000 is cut to the screen's width and left -5000 is moved
  // to the screen's left. Top 99999 is pulled back so the window ends on screen, and height 10 is
  // raised to at least 150. View mode 9 falls back to 3 and sort mode -3 to 0. The nonzero reverse
  // value 7 reads as true.
  ConfigFile->WriteString("Explorer", "-5000 99999 100000 10 9 -3 7 1 1 0");
  TExplorerPlacement p;
  ASSERT_TRUE(ReadExplorerPlacement(Screen(), p));
  EXPECT_EQ(p.width, Screen().width());
  EXPECT_GE(p.height, 150);
  EXPECT_EQ(p.left, Screen().left());
  EXPECT_LE(p.top + p.height, Screen().bottom() + 1);
  EXPECT_EQ(p.viewMode, 3);
  EXPECT_EQ(p.sortMode, 0);
  EXPECT_TRUE(p.reverse);
  EXPECT_FALSE(p.statusBar);
  // Nine values are not a full record, so the read fails.
  ConfigFile->WriteString("Explorer", "1 2 3 4 5 6 7 8 9");
  EXPECT_FALSE(ReadExplorerPlacement(Screen(), p));
}

TEST_F(ExplorerTest, BusyWindowRefusesToCloseAndExitLeavesIt) {
  auto* a = new TExplorerForm(&track, nullptr, 0, 0);
  auto* b = new TExplorerForm(&track, a, 0, 1);
  auto* c = new TExplorerForm(&track, a, 0, 2);
  b->SetBusy(true);
  // A busy window refuses an ordinary close.
  EXPECT_FALSE(b->close());
  a->ExitAll();
  // Runs the deletions posted for the windows ExitAll closed, so only the busy window is left
  // listed when the list is checked.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(TExplorerForm::Windows(), (std::vector<TExplorerForm*>{b}));
  (void)c;
}

// The enabling of the command buttons and of the Tools menu by viewer and selection.
struct TEnableCase {
  // The name also becomes the case's test name through the last argument of
  // INSTANTIATE_TEST_SUITE_P.
  const char* name;
  std::vector<int> selected;  // entry indices in the root viewer
  bool udf;
  // find, short image, test, extract, scan, properties
  std::array<bool, 6> buttons;
};

// Adds the parameter to the fixture, so each case gets the same four entries and the same cleanup.
class ExplorerEnableTest : public ExplorerTest, public ::testing::WithParamInterface<TEnableCase> {};

TEST_P(ExplorerEnableTest, RootViewerButtonsAndToolsMenu) {
  // Entry 2 is the data disc; only its udf flag varies between cases.
  track.entries[2].udf = GetParam().udf;
  TExplorerForm w(&track, nullptr, 0, 0);
  w.RootViewer()->Refill();
  // Clears the selection first; the loop below then selects the case's rows in the root viewer
  // directly.
  Select(w, std::initializer_list<int>());
  for (int e : GetParam().selected)
    for (int r = 0; r < w.RootViewer()->Model()->rowCount(); ++r)
      if (w.RootViewer()->RowAt(r).index == e)
        w.RootViewer()->DetailsView()->selectionModel()->select(
            w.RootViewer()->Model()->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  // The buttons are recomputed explicitly after the selection changes, before they are read.
  w.UpdateSelectionButtons();
  const std::array<bool, 6> got = {w.Button(btFind)->isEnabled(),      w.Button(btShortImage)->isEnabled(),
                                   w.Button(btTestMedia)->isEnabled(), w.Button(btExtractToIso)->isEnabled(),
                                   w.Button(btScanUDF)->isEnabled(),   w.Button(btProperties)->isEnabled()};
  EXPECT_EQ(got, GetParam().buttons);
  // The Tools menu items are refreshed when the menu opens, so this call comes before they are
  // compared with buttons 0, 2 and 4.
  w.ToolsMenuOpening();
  EXPECT_EQ(w.Action("Find1")->isEnabled(), GetParam().buttons[0]);
  EXPECT_EQ(w.Action("TestCDMedia2")->isEnabled(), GetParam().buttons[2]);
  EXPECT_EQ(w.Action("ScanUDFDisc1")->isEnabled(), GetParam().buttons[4]);
  // Send To stays disabled in every case.
  EXPECT_FALSE(w.Button(btSendTo)->isEnabled());
  w.setAttribute(Qt::WA_DeleteOnClose, false);
}

// With no selection, every button but Scan UDF and Properties is on, and Scan UDF follows the data
// disc's udf flag. An empty drive enables only Properties, an audio disc Test and Properties, and
// an image Find and Properties.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExplorerEnableTest,
    ::testing::Values(TEnableCase{"NoSelection", {}, false, {true, true, true, true, false, false}},
                      TEnableCase{"NoSelectionUdf", {}, true, {true, true, true, true, true, false}},
                      TEnableCase{"EmptyDrive", {0}, true, {false, false, false, false, false, true}},
                      TEnableCase{"AudioDisc", {1}, true, {false, false, true, false, false, true}},
                      TEnableCase{"Image", {3}, true, {true, false, false, false, false, true}},
                      TEnableCase{"DataDisc", {2}, false, {true, true, true, true, false, true}},
                      TEnableCase{"DataDiscUdf", {2}, true, {true, true, true, true, true, true}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExplorerTest, CommandsPassTheirIdsAndTheSessionMenuFollowsTheSelection) {
  TExplorerForm w(&track, nullptr, 0, 0);
  w.setAttribute(Qt::WA_DeleteOnClose, false);
  w.RunCommand(ecFind);
  w.RunCommand(ecTestMedia);
  w.RunCommand(ecShortImage);
  // With nothing selected, Find and Test receive several entry ids and ShortImage none.
  EXPECT_EQ(track.log, (std::vector<std::string>{"Find 196608 262144 [DISC(F:), ...]", "Test 131072 196608",
                                                 "ShortImage"}));
  track.log.clear();
  w.RootViewer()->Refill();
  Select(w, {1, 2});
  w.RunCommand(ecFind);
  w.RunCommand(ecShortImage);
  // With the audio disc and the data disc selected, Find and ShortImage receive only the data
  // disc's id; the audio disc is left out.
  EXPECT_EQ(track.log, (std::vector<std::string>{"Find 196608 [DISC(F:)]", "ShortImage 196608"}));

  // Selecting the data disc alone enables the Session item, whose submenu then holds two actions,
  // and Properties.
  Select(w, {2});
  w.FileMenuOpening();
  EXPECT_TRUE(w.Action("Session1")->isEnabled());
  ASSERT_EQ(w.SessionMenu()->actions().size(), 2);
  EXPECT_TRUE(w.Action("Properties1")->isEnabled());
}

TEST_F(ExplorerTest, ExtraBarButtonsAreGlyphsWithHintsAndTheMainBarHasRoom) {
  TExplorerForm w(&track, nullptr, 0, 0);
  w.setAttribute(Qt::WA_DeleteOnClose, false);
  // The hints are listed in TExplorerButton order, since button i is checked against hints[i].
  const char* hints[btCount] = {"Send To",       "Rescue",        "Properties",
                                "Refresh",       "Preferences",   "Find",
                                "Create Short CD/DVD Image", "Test CD Media", "Extract To ISO Image File",
                                "Scan UDF Disc", "Help Contents", "This Dialog Help"};
  std::vector<QImage> seen;
  for (int i = 0; i < btCount; ++i) {
    QToolButton* b = w.Button(TExplorerButton(i));
    EXPECT_EQ(b->toolTip(), hints[i]);
    EXPECT_EQ(b->size(), QSize(24, 24)) << hints[i];
    EXPECT_EQ(b->toolButtonStyle(), Qt::ToolButtonIconOnly) << hints[i];
    const QImage glyph = b->icon().pixmap(16, 16).toImage();
    ASSERT_FALSE(glyph.isNull()) << hints[i];
    // Each button's glyph must differ from every glyph before it.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), glyph), 0) << hints[i] << " repeats another glyph";
    seen.push_back(glyph);
  }

  // Every glyph has its twice-as-large partner, which Qt's icons take on a screen scaled by two.
  int glyphs = 0;
  // Each BUTTON image that is not itself @2x needs a 32 by 32 @2x file. A missing file loads as a
  // null image, whose size fails the check.
  for (QDirIterator it(":/vantorel"); it.hasNext();) {
    const QString name = it.next();
    if (!name.contains("/BUTTON") || name.contains("@2x")) continue;
    ++glyphs;
    const QImage twice(QString(name).replace(".png", "@2x.png"));
    EXPECT_EQ(twice.size(), QSize(32, 32)) << name.toStdString();
  }
  // At least one base glyph per button must have been found.
  EXPECT_GE(glyphs, btCount);

  // The item menus' separators are bare lines.
  for (TViewer* v : {static_cast<TViewer*>(w.RootViewer()), static_cast<TViewer*>(w.DataViewer()),
                     static_cast<TViewer*>(w.AudioViewer())}) {
    int separators = 0;
    // MenuItem returns null past the last tag, which ends the loop.
    for (int tag = 0; v->MenuItem(tag); ++tag)
      if (v->MenuItem(tag)->isSeparator()) {
        ++separators;
        EXPECT_TRUE(v->MenuItem(tag)->text().isEmpty()) << tag;
      }
    EXPECT_GE(separators, 2);
  }

  // The level-up and view buttons sit right of the path box, none of them squeezed out.
  w.layout()->activate();
  TExplorerToolbar* bar = w.Toolbar();
  EXPECT_EQ(bar->ButtonVisible(), ebe::LevelUp | ebe::Views);
  EXPECT_GE(bar->width(), 5 * 24);
  EXPECT_GE(bar->x(), w.PathBox()->x() + w.PathBox()->width());
  for (int i : {0, 2, 3, 4, 5}) {
    EXPECT_TRUE(bar->Button(i)->isVisibleTo(&w)) << i;
    EXPECT_LE(bar->Button(i)->geometry().right(), bar->width()) << i;
  }
}

TEST_F(ExplorerTest, ShortcutsOfTheMainMenu) {
  TExplorerForm w(&track, nullptr, 0, 0);
  w.setAttribute(Qt::WA_DeleteOnClose, false);
  // Contents is expected to have no key at all, which is the empty key sequence.
  const std::pair<const char*, QKeySequence> cases[] = {
      {"NewWindow1", QKeySequence(Qt::CTRL | Qt::Key_Return)}, {"SendTo1", QKeySequence(Qt::CTRL | Qt::Key_S)},
      {"Rescue1", QKeySequence(Qt::Key_F9)},                    {"Exit1", QKeySequence(Qt::ALT | Qt::Key_F4)},
      {"InvertSelection", QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_I)},
      {"RefreshAll", QKeySequence(Qt::Key_F5)},                 {"Find1", QKeySequence(Qt::Key_F3)},
      {"ScanUDFDisc1", QKeySequence(Qt::CTRL | Qt::Key_U)},     {"ThisDialogHelp", QKeySequence(Qt::Key_F1)},
      {"Contents", QKeySequence()}};
  for (const auto& [name, keys] : cases) {
    ASSERT_NE(w.Action(name), nullptr) << name;
    EXPECT_EQ(w.Action(name)->shortcut(), keys) << name;
  }
  // Refresh All is passed straight to the track, which logs it.
  w.Action("RefreshAll")->trigger();
  EXPECT_EQ(track.log, (std::vector<std::string>{"RefreshAll"}));
}

// F1 in the window shows the topic of the list it shows, as the This Dialog
// Help button does, whichever control has the keys; Help > Contents shows
// the contents page.
TEST_F(ExplorerTest, F1ShowsTheTopicOfTheViewShown) {
  TExplorerForm w(&track, nullptr, 0, 0);
  w.setAttribute(Qt::WA_DeleteOnClose, false);
  // The window must be shown and active for the key clicks to reach its focus widget.
  w.show();
  QApplication::setActiveWindow(&w);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  for (int kind : {TExplorerForm::vkRoot, TExplorerForm::vkData, TExplorerForm::vkAudio}) {
    w.SetViewKind(kind);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F1);
  }
  w.PathBox()->setFocus();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_F1);
  w.Action("Contents")->trigger();
  // Topics 33, 34 and 35 belong to the root, data and audio views. F1 in the path box still gives
  // 35, the view last shown, and Contents shows topic 0.
  EXPECT_EQ(messages.helpShown, (std::vector<int>{33, 34, 35, 35, 0}));
}

// The menu tables of the manual name each command's key as the menu shows
// it, and every key the menu shows.
TEST_F(ExplorerTest, TheManualsMenuTablesShowTheMenusKeys) {
  TExplorerForm w(&track, nullptr, 0, 0);
  w.setAttribute(Qt::WA_DeleteOnClose, false);
  int rows = 0;
  for (const char* topic : {"menu-file.md", "menu-edit.md", "menu-tools.md", "menu-help.md"}) {
    std::ifstream in(test::SourceDir() / "docs" / "manual" / topic);
    ASSERT_TRUE(in) << topic;
    for (std::string line; std::getline(in, line);) {
      // | **Command** | key | what it does |
      if (line.rfind("| **", 0) != 0) continue;
      // For a row like "| **Find** | F3 | ... |", the name is the text between the 4-character "|
      // **" and "** |", here "Find". The key is the trimmed text from after "** |" up to the next
      // '|', here "F3".
      const size_t nameEnd = line.find("** |", 4);
      ASSERT_NE(nameEnd, std::string::npos) << line;
      const QString name = QString::fromStdString(line.substr(4, nameEnd - 4));
      const size_t keyEnd = line.find('|', nameEnd + 4);
      const QString key = QString::fromStdString(line.substr(nameEnd + 4, keyEnd - nameEnd - 4)).trimmed();
      const QAction* action = nullptr;
      // Compares menu texts with the '&' markers removed. If several actions match, the last one
      // found is used.
      for (QAction* a : w.findChildren<QAction*>())
        if (QString(a->text()).remove(QLatin1Char('&')).trimmed() == name) action = a;
      ASSERT_NE(action, nullptr) << topic << ": " << name.toStdString();
      // NativeText gives the key as the menu shows it on this platform, which is how the manual is
      // expected to spell it.
      EXPECT_EQ(action->shortcut().toString(QKeySequence::NativeText).toStdString(), key.toStdString())
          << topic << ": " << name.toStdString();
      ++rows;
    }
  }
  // Guards against a parse that found no rows and so checked nothing.
  EXPECT_GE(rows, 15) << "the tables were read";
}

// F1 in an open menu closes it and shows the menu's help, or the help of the
// highlighted item when it has its own; a submenu takes its menu's.
TEST_F(ExplorerTest, F1InAnOpenMenuShowsThatMenusHelp) {
  TExplorerForm w(&track, nullptr, 0, 0);
  w.setAttribute(Qt::WA_DeleteOnClose, false);
  w.show();
  const auto pressF1In = [&](const char* menuName, const char* highlighted) {
    QMenu* menu = w.findChild<QMenu*>(menuName);
    EXPECT_NE(menu, nullptr) << menuName;
    if (!menu) return;
    // Opens the menu at a point inside the window; when a highlighted item is given, it becomes
    // the menu's active action.
    menu->popup(w.mapToGlobal(QPoint(10, 10)));
    if (highlighted) menu->setActiveAction(w.Action(highlighted));
    QTest::keyClick(menu, Qt::Key_F1);
    EXPECT_FALSE(menu->isVisible()) << menuName;
    // Lets the closed menu and the help request settle before the next menu opens.
    QApplication::processEvents();
  };
  pressF1In("File1", nullptr);
  pressF1In("Edit1", "SelectAll");
  pressF1In("View1", nullptr);
  pressF1In("SortBy", "SBName");
  pressF1In("Tools1", nullptr);
  pressF1In("Help1", "FAQs");
  pressF1In("Help1", "Contents");
  // The presses give, in order: File 1300; Edit with Select All highlighted 1310, the menu's own;
  // View 1320; Sort By 1320, taken from View; Tools 1325; FAQs 150, its own topic; Contents 1330,
  // Help's topic.
  EXPECT_EQ(messages.helpShown, (std::vector<int>{1300, 1310, 1320, 1320, 1325, 150, 1330}));
}

}  // namespace
}  // namespace vt
