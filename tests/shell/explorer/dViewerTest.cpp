/*
 * Checks the root, data and audio viewers against a fake coordinator track and the TFakeOwner
 * double. The checks cover rows, the item-model contract, sorting, column clicks, item menus,
 * keys, status text, selection, copy filtering, huge sizes, audio play, time formatting and stored
 * column widths. TFakeOwner holds the sort settings the viewers read and write and records the
 * calls they make back to it. AddItem builds the records that data and audio viewers receive
 * through SetCollection before Refill. Tests that read or store column widths create a config file
 * first and free it at the end.
 */
#include <QAbstractItemModelTester>
#include <QAction>
#include <QHeaderView>
#include <QMenu>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>

#include <optional>

#include "foundation/kCfgFile.h"
#include "foundation/kMsgService.h"
#include "foundation/kOptions.h"
#include "foundation/kSysUtil.h"
#include "shell/explorer/dViewExp.h"
#include "tests/shell/fakeTrack.h"
#include "tests/support/qtWarnings.h"
#include "tests/shell/viewerRows.h"

namespace vt {
namespace {

using test::TFakeEntry;
using test::TFakeTrack;

// Stands in for the window that owns a viewer: it stores sort mode and order, counts tool-button
// updates and level-ups, and collects run commands.
class TFakeOwner : public TViewerOwner {
 public:
  int32_t sortMode = 0;
  bool reverse = false;
  int toolUpdates = 0;
  // The override cursor while the last fill ran (the tool buttons are updated in it).
  std::optional<Qt::CursorShape> cursorInFill;
  int levelUps = 0;
  std::vector<TExplorerCommand> commands;
  int32_t GetSortMode() const override { return sortMode; }
  bool GetSortReverse() const override { return reverse; }
  void SetSortMode(int32_t mode) override { sortMode = mode; }
  void SetSortReverse(bool r) override { reverse = r; }
  // Records the override cursor at the moment of the call, since a fill updates the tool buttons
  // while its cursor is up.
  void UpdateToolButtons() override {
    ++toolUpdates;
    const QCursor* cursor = QGuiApplication::overrideCursor();
    cursorInFill = cursor ? std::optional<Qt::CursorShape>(cursor->shape()) : std::nullopt;
  }
  void UpdateSelectionButtons() override {}
  std::string CurrentPath() const override { return "E:\\DIR\\"; }
  TExplorerForm* Explorer() override { return nullptr; }
  void RunCommand(TExplorerCommand c) override { commands.push_back(c); }
  void LevelUp() override { ++levelUps; }
};

// Appends a folder or a file record. A folder's id is 65536 plus the folder count after appending,
// so the first folder gets 65537 and the second 65538. Files get -1. The flags are packed with
// MakeExtentWord(30, flags).
void AddItem(TFileCollection& c, bool folder, const std::string& name, int64_t size, uint32_t flags = 0,
             TFolderId parent = 65536, TPackedDate date = 1000) {
  TDirRecordEx* r = folder ? c.Folders().AppendRecord() : c.Files().AppendRecord();
  ClearRecord(*r);
  r->Name.Assign(name);
  r->Size = size;
  r->Flags = MakeExtentWord(30, flags);
  r->ParentId = parent;
  r->FolderId = folder ? TFolderId(65536 + c.FolderCount()) : -1;
  r->Date = date;
}

using test::Names;
using test::SelectRows;

// Collects the tags from 0 to count - 1 whose menu items are visible and are not separators.
std::vector<int> VisibleTags(const TViewer& v, int count) {
  std::vector<int> tags;
  for (int t = 0; t < count; ++t)
    if (v.MenuItem(t)->isVisible() && !v.MenuItem(t)->isSeparator()) tags.push_back(t);
  return tags;
}

class RootViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Kinds in mixed order so the sort has work: image, empty drive, mixed, audio, data, mirror, data.
    track.entries = {{"IMG", '?', efEntryData, 4, 500, 50},
                     {"", 'D', efEntryDrive, 0, -1, 0},
                     {"MIX", 'E', efEntryDrive | efEntryData | efEntryAudio, 3, 300, 30, 2},
                     {"AUDIO", 'F', efEntryDrive | efEntryAudio, 1, 100, 10},
                     {"BIG", 'G', efEntryDrive | efEntryData, 2, 900, 90, 1, true},
                     {"MIRROR", '?', efEntryData, 6, 200, 20},
                     {"SMALL", 'H', efEntryDrive | efEntryData, 2, 100, 95}};
    // The owner must be set before the first fill so that the fill's tool-button update reaches
    // TFakeOwner.
    viewer.SetOwnerForm(&owner);
    viewer.Refill();
  }
  TFakeTrack track;
  TFakeOwner owner;
  TViewerRoot viewer{&track};
};

TEST_F(RootViewerTest, RowsAndModelContract) {
  // The Fatal tester checks the model's invariants on every change made while it lives, including
  // the refill below.
  QAbstractItemModelTester tester(viewer.Model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  ASSERT_EQ(viewer.Model()->rowCount(), 7);
  // Sorted by kind first; the empty drive shows its size as unknown and no date.
  const TViewRow& empty = viewer.RowAt(0);
  EXPECT_EQ(empty.icon, 0);
  EXPECT_EQ(empty.texts[TViewerRoot::colName], "(D:)");
  EXPECT_EQ(empty.texts[TViewerRoot::colDiskSize], "Unknown");
  EXPECT_EQ(empty.texts[TViewerRoot::colModified], "");
  // ItemIndexRole maps a sorted row back to its entry: the empty D: drive sorts first but is entry
  // 1.
  EXPECT_EQ(viewer.Model()->data(viewer.Model()->index(0, 0), TViewerModel::ItemIndexRole).toInt(), 1);
  EXPECT_EQ(viewer.StatusText(), "Objects: 7");
  SelectRows(viewer, {1, 2});
  EXPECT_EQ(viewer.StatusText(), "Objects selected: 2");
  // The counter covers the SetUp fill and this one, so at least two updates.
  viewer.Refill();  // refilling with a selection keeps the model consistent
  EXPECT_GE(owner.toolUpdates, 2);
}

// The hourglass shows over a fill the user sees; the start-up's fill, made
// before its window is first drawn, shows none. Neither leaves it behind.
TEST_F(RootViewerTest, HourglassOnlyOverAWindowOnTheScreen) {
  // The SetUp fill ran before show, so no override cursor was up during it.
  EXPECT_EQ(owner.cursorInFill, std::nullopt);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  viewer.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewer));
  viewer.Refill();
  // Once the window is exposed, a fill runs under WaitCursor and restores the cursor afterwards.
  EXPECT_EQ(owner.cursorInFill, Qt::WaitCursor);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(RootViewerTest, KindOrderHoldsInReverseAndOnlyTheOrderWithinAKindTurns) {
  // Rows 2 and 3 hold the two data drives. Size order puts SMALL (100) before BIG (900), and
  // reverse turns only that pair. The date order puts BIG (90) before SMALL (95).
  owner.sortMode = 1;
  owner.reverse = true;
  viewer.Sort();
  EXPECT_EQ(Names(viewer), (std::vector<std::string>{"(D:)", "AUDIO(F:)", "BIG(G:)", "SMALL(H:)", "MIX(E:)", "IMG",
                                                 "MIRROR"}));
  owner.reverse = false;
  viewer.Sort();
  EXPECT_EQ(viewer.RowAt(2).texts[0], "SMALL(H:)");
  owner.sortMode = 3;  // by date
  viewer.Sort();
  EXPECT_EQ(viewer.RowAt(2).texts[0], "BIG(G:)");
}

TEST_F(RootViewerTest, ColumnClickSetsSortColumnOrTurnsTheOrder) {
  // The first click on a column selects its sort mode in normal order; clicking it again turns the
  // order; another column selects its own mode.
  viewer.ColumnClick(TViewerRoot::colDiskSize);
  EXPECT_EQ(owner.sortMode, 1);
  EXPECT_FALSE(owner.reverse);
  viewer.ColumnClick(TViewerRoot::colDiskSize);
  EXPECT_TRUE(owner.reverse);
  viewer.ColumnClick(TViewerRoot::colType);
  EXPECT_EQ(owner.sortMode, 2);
}

TEST_F(RootViewerTest, ItemMenuFollowsTheSelection) {
  auto rowOf = [&](const QString& name) {
    for (int r = 0; r < viewer.Model()->rowCount(); ++r)
      if (viewer.RowAt(r).texts[0] == name) return r;
    return -1;
  };
  // Makes all 15 items visible, selects the named rows and prepares the menu for the clicked row.
  // Each case then starts from the same menu state.
  auto popup = [&](std::initializer_list<QString> names, const QString& clicked) {
    std::vector<int> rows;
    viewer.DeselectAll();
    for (const QString& n : names)
      viewer.DetailsView()->selectionModel()->select(viewer.Model()->index(rowOf(n), 0),
                                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
    for (int t = 0; t < 15; ++t) viewer.MenuItem(t)->setVisible(true);
    viewer.PreparePopup(rowOf(clicked));
    return VisibleTags(viewer, 15);
  };
  using R = TViewerRoot;
  // An empty drive offers only Properties.
  EXPECT_EQ(popup({"(D:)"}, "(D:)"), (std::vector<int>{R::tagProperties}));
  EXPECT_EQ(popup({"MIX(E:)"}, "MIX(E:)"),
            (std::vector<int>{R::tagOpen, R::tagOpenAsAudio, R::tagNewWindow, R::tagSession, R::tagFind,
                              R::tagShortImage, R::tagTest, R::tagExtract, R::tagProperties}));
  // MIX's seventh field is 2, and its session menu has two actions: the first checked, the second
  // disabled and named invalid.
  ASSERT_EQ(viewer.SessionMenu()->actions().size(), 2);
  EXPECT_TRUE(viewer.SessionMenu()->actions()[0]->isChecked());
  EXPECT_FALSE(viewer.SessionMenu()->actions()[1]->isEnabled());
  EXPECT_EQ(viewer.SessionMenu()->actions()[1]->text(), "#2 Invalid Session");
  EXPECT_EQ(popup({"AUDIO(F:)"}, "AUDIO(F:)"),
            (std::vector<int>{R::tagOpen, R::tagNewWindow, R::tagTest, R::tagProperties}));
  // A selection of two adds tagScanUDF and drops tagOpenAsAudio and tagSession from the clicked
  // data drive's menu.
  EXPECT_EQ(popup({"BIG(G:)", "IMG"}, "BIG(G:)"),
            (std::vector<int>{R::tagOpen, R::tagNewWindow, R::tagFind, R::tagShortImage, R::tagTest, R::tagExtract,
                              R::tagScanUDF, R::tagProperties}));
}

TEST_F(RootViewerTest, OpenSkipsEmptyDrivesAndPropertiesWarnsFirst) {
  // The empty drive is skipped. AUDIO is entry 3 and opens with root id (3 + 1) * 65536 = 262144;
  // BIG is entry 4 and opens with 327680.
  SelectRows(viewer, {0, 1, 2});  // empty drive, audio, data
  viewer.PopupItemClick(TViewerRoot::tagOpen);
  EXPECT_EQ(track.log, (std::vector<std::string>{"Navigate F:\\ 262144 0", "Navigate G:\\ 327680 1"}));
  track.log.clear();
  TScriptedMessageService messages;
  // The first No stops Properties before it reaches the track; the second answer, Yes, lets it
  // through.
  messages.Then(mrNo).Then(mrYes);
  viewer.PopupItemClick(TViewerRoot::tagProperties);
  EXPECT_TRUE(track.log.empty());
  viewer.PopupItemClick(TViewerRoot::tagProperties);
  EXPECT_EQ(track.log, (std::vector<std::string>{"EntryProperties"}));
  EXPECT_EQ(messages.asked.size(), 2u);
}

// At the first start (no widths stored) the volumes' names are shown whole,
// drive letter included; once widths are stored they are kept.
TEST(RootViewer, NamesAreWholeUntilWidthsAreStored) {
  CreateConfigFile();
  TFakeTrack track;
  track.entries = {{"A_RATHER_LONG_VOLUME_LABEL_OF_A_SAMPLE_DISC", 'D', efEntryDrive | efEntryData, 2, 100}};
  {
    TViewerRoot viewer(&track);
    viewer.Refill();
    const QString caption = viewer.RowAt(0).texts[0];
    EXPECT_EQ(caption.toStdString(), "A_RATHER_LONG_VOLUME_LABEL_OF_A_SAMPLE_DISC(D:)");
    // At the first start the Name column is made wider than the caption's text width.
    EXPECT_GT(viewer.DetailsView()->columnWidth(0), viewer.DetailsView()->fontMetrics().horizontalAdvance(caption));
    viewer.SaveConfig();
  }
  // Fifty numbers make a valid stored record, and the next viewer takes column 0's stored width
  // instead of fitting the name.
  ConfigFile->WriteIntegers("Viewer", DefaultColumnWidths().data(), 50);
  TViewerRoot stored(&track);
  stored.Refill();
  EXPECT_EQ(stored.DetailsView()->columnWidth(0), DefaultColumnWidths()[0]);
  FreeConfigFile();
}

// The names change after the first fill (an empty drive listed first, a
// disc analysed or arriving later): every fill shows them whole, until the
// user sizes the Name column, which then keeps the user's width.
TEST(RootViewer, NamesStayWholeAsLaterFillsChangeThem) {
  CreateConfigFile();
  TFakeTrack track;
  track.entries = {{"", 'D', efEntryDrive, 0, -1, 0}, {"SMALL", 'E', efEntryDrive | efEntryData, 2, 100}};
  TViewerRoot viewer(&track);
  viewer.Refill();
  track.entries[1].name = "VANTOREL_SAMPLE_WITH_A_LONGER_LABEL";
  viewer.Refill();
  const QString caption = QStringLiteral("VANTOREL_SAMPLE_WITH_A_LONGER_LABEL(E:)");
  ASSERT_TRUE(viewer.RowAt(0).texts[0] == caption || viewer.RowAt(1).texts[0] == caption);
  EXPECT_GT(viewer.DetailsView()->columnWidth(0), viewer.DetailsView()->fontMetrics().horizontalAdvance(caption));

  // resizeSection stands for the user's drag; after it a refill keeps 90 even for a longer label.
  viewer.DetailsView()->header()->resizeSection(0, 90);  // as the user drags it
  track.entries[1].name = "ANOTHER_DISC_OF_AN_EVEN_LONGER_LABEL_THAN_BEFORE";
  viewer.Refill();
  EXPECT_EQ(viewer.DetailsView()->columnWidth(0), 90);
  FreeConfigFile();
}

class DataViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = std::make_unique<TFileCollection>();
    AddItem(*c, true, "zeta", 2048);
    AddItem(*c, true, "Alpha", 2048);
    AddItem(*c, false, "b.txt", 3000, 0, 65536, 500);
    AddItem(*c, false, "A.doc", 10, efHidden, 65536, 900);
    AddItem(*c, false, "gone.bin", 7, efDeleted);
    AddItem(*c, false, "c.txt", 3000, 0, 65536, 100);
    CreateConfigFile();
    // With this option at 0, gone.bin, marked efDeleted, is left out of the rows.
    SetOptionValue(TOption::peDisplayDeletedFilesAndFolders, 0);
    viewer.SetOwnerForm(&owner);
    viewer.SetCollection(std::move(c));
    viewer.Refill();
  }
  void TearDown() override { FreeConfigFile(); }
  TFakeTrack track;
  TFakeOwner owner;
  TViewerData viewer{&track};
};

TEST_F(DataViewerTest, FoldersStayOnTopInAscendingOrderWhateverTheSort) {
  QAbstractItemModelTester tester(viewer.Model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  // Folders come first, then files, each group by name without regard to case: Alpha before zeta,
  // A.doc before b.txt.
  EXPECT_EQ(Names(viewer), (std::vector<std::string>{"Alpha", "zeta", "A.doc", "b.txt", "c.txt"}));
  owner.sortMode = 1;
  owner.reverse = true;
  viewer.Sort();
  // Equal sizes fall back to the names, reversed with the files.
  EXPECT_EQ(Names(viewer), (std::vector<std::string>{"Alpha", "zeta", "c.txt", "b.txt", "A.doc"}));
  owner.sortMode = 3;
  owner.reverse = false;
  viewer.Sort();
  // By date, ascending: c.txt (100), b.txt (500), A.doc (900); the folders keep their order.
  EXPECT_EQ(Names(viewer), (std::vector<std::string>{"Alpha", "zeta", "c.txt", "b.txt", "A.doc"}));
  // Setting a null collection still leaves the viewer with a collection.
  viewer.SetCollection(nullptr);
  EXPECT_NE(viewer.Collection(), nullptr);
}

TEST_F(DataViewerTest, RowsStatusAndSelection) {
  const TViewRow& hidden = viewer.RowAt(2);
  EXPECT_EQ(hidden.texts[TViewerData::colAttributes], "Hidden");
  EXPECT_EQ(viewer.RowAt(0).texts[TViewerData::colSize], "");
  // Deleted entries are not listed but still counted without a selection.
  EXPECT_EQ(viewer.StatusText().toStdString(), "Objects: 4 files ( " + FormatSize(6017) + " ) and 2 folders");
  SelectRows(viewer, {0, 3});
  EXPECT_EQ(viewer.StatusText().toStdString(), "Objects selected: 1 file ( " + FormatSize(3000) + " ) and 1 folder");
  const TViewerSelection s = viewer.GetSelection();
  // Folders are reported as -(index + 1): Alpha, the second folder added, is -2. b.txt is file
  // index 0.
  EXPECT_EQ(s.folderIndices, (std::vector<int32_t>{-2}));
  EXPECT_EQ(s.fileIndices, (std::vector<int32_t>{0}));
  EXPECT_EQ(s.totalSize, 3000);
  SelectRows(viewer, {0});
  EXPECT_EQ(viewer.StatusText(), "Objects selected: 1 folder");
  // With one folder selected, GetFolderId gives the parent id all records were given.
  EXPECT_EQ(viewer.GetFolderId(), 65536);
}

TEST_F(DataViewerTest, OpenOneFolderInPlaceAndSeveralInNewWindows) {
  SelectRows(viewer, {0});
  viewer.PopupItemClick(TViewerData::tagOpen);
  SelectRows(viewer, {0, 1});
  viewer.PopupItemClick(TViewerData::tagOpen);
  // The path is the owner's CurrentPath plus the folder name, followed by the folder's id: Alpha
  // 65538, zeta 65537.
  EXPECT_EQ(track.log, (std::vector<std::string>{"Navigate E:\\DIR\\Alpha\\ 65538 0", "Navigate E:\\DIR\\Alpha\\ 65538 1",
                                                 "Navigate E:\\DIR\\zeta\\ 65537 2"}));
}

// The keys a file manager's list answers: Return opens the selection, or
// the current row when nothing is selected; BackSpace and Alt+Up go up;
// Shift+F10 opens the item menu of the current row. Other keys move.
TEST_F(DataViewerTest, ReturnOpensBackSpaceGoesUpShiftF10OpensTheMenu) {
  // Collects Qt warnings so the end can require that none was issued.
  test::QtWarnings warnings;
  viewer.resize(500, 300);
  viewer.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewer));
  QTreeView* list = viewer.DetailsView();
  viewer.FocusList();
  EXPECT_EQ(viewer.SelectedCount(), 0) << "the first row is current, not selected";
  // Nothing is selected, so Return opens the current row, Alpha. Keypad Enter on b.txt, row 3,
  // sends the file with SendTo instead.
  QTest::keyClick(list, Qt::Key_Return);
  list->selectionModel()->setCurrentIndex(viewer.Model()->index(3, 0),
                                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  QTest::keyClick(list, Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_EQ(track.log, (std::vector<std::string>{"Navigate E:\\DIR\\Alpha\\ 65538 0", "SendTo 2"}));

  QTest::keyClick(list, Qt::Key_Backspace);
  QTest::keyClick(list, Qt::Key_Up, Qt::AltModifier);
  // A plain Up moves the current row from b.txt to A.doc rather than going up, so levelUps stays
  // at 2.
  QTest::keyClick(list, Qt::Key_Up);
  EXPECT_EQ(owner.levelUps, 2);
  EXPECT_EQ(Names(viewer)[size_t(list->currentIndex().row())], "A.doc") << "Up moved to the row above";

  viewer.DeselectAll();
  // NoUpdate makes zeta current without selecting it; Shift+F10 then treats zeta as the selection,
  // folder index -1.
  list->selectionModel()->setCurrentIndex(viewer.Model()->index(1, 0), QItemSelectionModel::NoUpdate);
  QTest::keyClick(list, Qt::Key_F10, Qt::ShiftModifier);
  EXPECT_TRUE(viewer.PopupMenu()->isVisible());
  EXPECT_EQ(viewer.GetSelection().folderIndices, (std::vector<int32_t>{-1})) << "zeta, the current row";
  viewer.PopupMenu()->hide();
  EXPECT_EQ(track.log.size(), 2u) << "no key opened more";
  EXPECT_EQ(warnings.Text(), "");
}

TEST_F(DataViewerTest, CopyListDropsDeletedItems) {
  TViewerSelection s;
  s.fileIndices = {0, 2, 3};
  // File index 2 is gone.bin, the deleted file. Without a message it is dropped silently; with one
  // it is dropped after one box naming it.
  viewer.FilterCopyList(s, false, nullptr);
  EXPECT_EQ(s.fileIndices, (std::vector<int32_t>{0, 3}));
  TScriptedMessageService messages;
  s.fileIndices = {2};
  viewer.FilterCopyList(s, true, nullptr);
  EXPECT_TRUE(s.fileIndices.empty());
  ASSERT_EQ(messages.asked.size(), 1u);
  EXPECT_NE(messages.asked[0].request.msg.find("gone.bin"), std::string::npos);
}

// A UDF disc may claim a file of 2^63 - 1 bytes: the totals of the status
// line and of a selection stop at that limit instead of running over.
TEST(DataViewer, TotalsOfHugeClaimedSizesStopAtTheLimit) {
  TFakeTrack track;
  TFakeOwner owner;
  TViewerData viewer(&track);
  viewer.SetOwnerForm(&owner);
  auto c = std::make_unique<TFileCollection>();
  // Two sizes of INT64_MAX each would overflow a 64-bit sum; the totals stay at INT64_MAX.
  AddItem(*c, false, "a.bin", INT64_MAX);
  AddItem(*c, false, "b.bin", INT64_MAX);
  viewer.SetCollection(std::move(c));
  viewer.Refill();
  const std::string total = "2 files ( " + FormatSize(INT64_MAX) + " )";
  EXPECT_EQ(viewer.StatusText().toStdString(), "Objects: " + total);
  SelectRows(viewer, {0, 1});
  EXPECT_EQ(viewer.GetSelection().totalSize, INT64_MAX);
  EXPECT_EQ(viewer.StatusText().toStdString(), "Objects selected: " + total);
}

TEST(AudioViewer, PlayTimeColumnAndStatus) {
  TFakeTrack track;
  TFakeOwner owner;
  TViewerAudio viewer(&track);
  viewer.SetOwnerForm(&owner);
  auto c = std::make_unique<TFileCollection>();
  // At 176400 bytes a second, 176400 * 61 bytes play for 61 seconds, shown as "01:01"; both tracks
  // total 62 seconds.
  AddItem(*c, false, "Track02.cda", 176400 * 61, 0, 65536);
  AddItem(*c, false, "Track01.cda", 176400, 0, 65536);
  viewer.SetCollection(std::move(c));
  viewer.Refill();
  EXPECT_EQ(Names(viewer), (std::vector<std::string>{"Track01.cda", "Track02.cda"}));
  EXPECT_EQ(viewer.RowAt(1).texts[TViewerAudio::colPlayTime], "01:01");
  EXPECT_EQ(viewer.StatusText().toStdString(), "Objects: 2 files ( " + FormatSize(176400 * 62) + " )");
  viewer.ColumnClick(TViewerAudio::colPlayTime);
  EXPECT_EQ(owner.sortMode, 1);
}

// Play and double click hand the tracks to the coordinator's play (mode 2);
// the tracks of a mixed disc are not played.
TEST(AudioViewer, PlayAndDoubleClickPlayExceptOnAMixedDisc) {
  TScriptedMessageService messages;
  TFakeTrack track;
  // Root ids are (entry + 1) * 65536, so Track01 belongs to AUDIO, entry 0, and Track02 (parent 2
  // * 65536) belongs to MIX, entry 1.
  track.entries = {{"AUDIO", 'D', efEntryDrive | efEntryAudio, 1}, {"MIX", 'E', efEntryDrive | efEntryAudio, 3}};
  TFakeOwner owner;
  TViewerAudio viewer(&track);
  viewer.SetOwnerForm(&owner);
  auto c = std::make_unique<TFileCollection>();
  AddItem(*c, false, "Track01.cda", 176400, 0, 65536);
  AddItem(*c, false, "Track02.cda", 176400, 0, 2 * 65536);
  viewer.SetCollection(std::move(c));
  viewer.Refill();

  SelectRows(viewer, {0});
  viewer.PreparePopup(0);
  EXPECT_TRUE(viewer.MenuItem(TViewerAudio::tagPlay)->isEnabled());
  viewer.PopupItemClick(TViewerAudio::tagPlay);
  viewer.DoubleClick();
  EXPECT_EQ(track.log, (std::vector<std::string>{"SendAudioTo 2", "SendAudioTo 2"}));
  EXPECT_TRUE(messages.asked.empty());

  track.log.clear();
  SelectRows(viewer, {1});
  viewer.PreparePopup(1);
  // On the mixed disc Play is disabled while Send To stays enabled. A double click plays nothing
  // and shows one box with help context 1714.
  EXPECT_FALSE(viewer.MenuItem(TViewerAudio::tagPlay)->isEnabled());
  EXPECT_TRUE(viewer.MenuItem(TViewerAudio::tagSendTo)->isEnabled());
  viewer.DoubleClick();
  EXPECT_TRUE(track.log.empty());
  ASSERT_EQ(messages.asked.size(), 1u);
  EXPECT_EQ(messages.asked[0].request.msg, "Unable to play audio track on mixed CD");
  EXPECT_EQ(messages.asked[0].request.helpContext, 1714);
}

struct TTimeCase {
  std::string text;
  std::string expected;
};
class TimeTextTest : public ::testing::TestWithParam<TTimeCase> {};
TEST_P(TimeTextTest, Formats) { EXPECT_EQ(GetParam().text, GetParam().expected); }
// The MSF form adds 150 frames at 75 a second: LBA 0 shows 00:02:00, and 449850 + 150 = 450000
// frames is 6000 seconds, 100 minutes. Bytes-as-MSF adds no offset: 76 sectors is 1 second 1
// frame. Minutes are not capped at 99.
INSTANTIATE_TEST_SUITE_P(Cases, TimeTextTest,
                         ::testing::Values(TTimeCase{FormatLbaAsMsf(0), "00:02:00"},
                                           TTimeCase{FormatLbaAsMsf(449850), "100:00:00"},
                                           TTimeCase{FormatBytesAsMsf(2352 * 76, 2352), "00:01:01"},
                                           TTimeCase{FormatPlayTime(-1), "Unknown"},
                                           TTimeCase{FormatPlayTime(176400), "00:01"},
                                           TTimeCase{FormatPlayTime(176400 * 6000), "100:00"}));

TEST(ColumnWidths, StoredRecordNeedsFiftyNumbersAndZeroWidthsGoBack) {
  CreateConfigFile();
  // A record of three numbers is rejected whole, so the defaults are loaded.
  ConfigFile->WriteString("Viewer", "1 2 3");
  EXPECT_EQ(LoadColumnWidths(), DefaultColumnWidths());
  TColumnWidths w{};
  w[1] = 77;
  ConfigFile->WriteIntegers("Viewer", w.data(), 50);
  EXPECT_EQ(LoadColumnWidths()[1], 77);
  // Column 0's zero width comes back as 150, the set 77 is kept, and column 5 is 0 in the result.
  const TColumnWidths repaired = RepairColumnWidths(w);
  EXPECT_EQ(repaired[0], 150);
  EXPECT_EQ(repaired[1], 77);
  EXPECT_EQ(repaired[5], 0);
  FreeConfigFile();
}

}  // namespace
}  // namespace vt
