// The search results viewer against a coordinator double: rows of several
// volumes, growing while a search runs, sorting, status texts, item menu,
// commands and its own column-width record.
#include <QAbstractItemModelTester>
#include <QAction>
#include <QItemSelectionModel>
#include <QTreeView>
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "foundation/kCfgFile.h"
#include "foundation/kSysUtil.h"
#include "foundation/ui/kImgList.h"
#include "shell/search/dViewFnd.h"
#include "tests/shell/fakeTrack.h"
#include "tests/shell/viewerRows.h"

namespace vt {
namespace {

using test::TFakeTrack;

// The entry number sits above bit 16; SetUp also gives kDiscB + 1 the path "BETA\SUB\".
constexpr TFolderId kDiscA = 1 << 16;  // entry 0, root
constexpr TFolderId kDiscB = 2 << 16;  // entry 1, root

// Keeps the sort mode and direction in plain fields, so tests set them before Sort() and read back
// what ColumnClick writes. `progress` feeds the status text.
class TFakeFindOwner : public TFindOwner {
 public:
  int32_t sortMode = 0;
  bool reverse = false;
  TSearchProgress progress;
  QWidget window;
  int32_t GetSortMode() const override { return sortMode; }
  bool GetSortReverse() const override { return reverse; }
  void SetSortMode(int32_t mode) override { sortMode = mode; }
  void SetSortReverse(bool r) override { reverse = r; }
  const TSearchProgress& Progress() const override { return progress; }
  QWidget* Window() override { return &window; }
};

// Appends to the folder or the file list. Flags pack 30 with `flags` through MakeExtentWord.
// Folders get a FolderId derived from `parent` and the current folder count; files get -1. `date`
// defaults to 1000, and 0 means no date.
void Add(TFileCollection& c, bool folder, const std::string& name, int64_t size, TFolderId parent,
         TPackedDate date = 1000, uint32_t flags = 0) {
  TDirRecordEx* r = folder ? c.Folders().AppendRecord() : c.Files().AppendRecord();
  ClearRecord(*r);
  r->Name.Assign(name);
  r->Size = size;
  r->Flags = MakeExtentWord(30, flags);
  r->ParentId = parent;
  r->FolderId = folder ? parent + 1 + c.FolderCount() : -1;
  r->Date = date;
}

using test::Names;
using test::SelectRows;

class FindViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateConfigFile();
    // ALPHA is a drive entry on letter D with data, and BETA has data but no drive flag. Hence the
    // volume texts "ALPHA(D:)" and "BETA".
    track.entries = {{"ALPHA", 'D', efEntryDrive | efEntryData, 2, 1000, 0},
                     {"BETA", '?', efEntryData, 4, 2000, 0}};
    // Maps each folder id to its path text and parent folder id, which the path column shows.
    track.folders = {{kDiscA, {"D:\\", -1}}, {kDiscB, {"BETA\\", -1}}, {kDiscB + 1, {"BETA\\SUB\\", kDiscB}}};
    viewer.SetFindOwner(&owner);
  }
  void TearDown() override { FreeConfigFile(); }
  // Two volumes: a folder on each (same name), files of several sizes and dates.
  std::unique_ptr<TFileCollection> Results() {
    // Record order fixes the row indexes. Files are 0 b.txt, 1 a.bin, 2 c.txt; folders are shown
    // as -1 for docs and -2 for Docs.
    auto c = std::make_unique<TFileCollection>();
    Add(*c, true, "docs", 2048, kDiscB);
    Add(*c, true, "Docs", 2048, kDiscA);
    Add(*c, false, "b.txt", 300, kDiscA, 500);
    Add(*c, false, "a.bin", 300, kDiscB + 1, 900);
    Add(*c, false, "c.txt", 100, kDiscB, 0);  // no date: counts as now
    return c;
  }
  TFakeTrack track;
  TFakeFindOwner owner;
  TViewerFind viewer{&track};
};

TEST_F(FindViewerTest, RowsNameTheirVolumeAndFolderAndLeaveOutDeletedEntries) {
  auto c = Results();
  // A deleted record appended last; Refill leaves it out, so five names remain.
  Add(*c, false, "gone.txt", 5, kDiscA, 100, efDeleted);
  viewer.SetCollection(std::move(c));
  viewer.Refill();
  // Any model-contract breach during the checks below fails the test at once.
  QAbstractItemModelTester tester(viewer.Model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  ASSERT_EQ(viewer.Model()->columnCount(), TViewerFind::colCount);
  // Folders come first, then files by name.
  EXPECT_EQ(Names(viewer), (std::vector<std::string>{"docs", "Docs", "a.bin", "b.txt", "c.txt"}));
  const TViewRow& a = viewer.RowAt(2);
  EXPECT_EQ(a.texts[TViewerFind::colVolume], "BETA");
  EXPECT_EQ(a.texts[TViewerFind::colPath], "BETA\\SUB\\");
  EXPECT_EQ(a.texts[TViewerFind::colSize].toStdString(), FormatSize(300));
  // a.bin is the second file record. Folder rows carry negative numbers instead: the first folder
  // -1, the second -2.
  EXPECT_EQ(a.index, 1);
  // Folders of the same name stand in the order of their paths: "BETA\" before "D:\".
  EXPECT_EQ(viewer.RowAt(0).texts[TViewerFind::colVolume], "BETA");
  EXPECT_EQ(viewer.RowAt(0).texts[TViewerFind::colSize], "");
  EXPECT_EQ(viewer.RowAt(0).index, -1);
  EXPECT_EQ(viewer.RowAt(1).texts[TViewerFind::colVolume], "ALPHA(D:)");
  EXPECT_EQ(viewer.RowAt(1).index, -2);
}

TEST_F(FindViewerTest, AppendingAddsOnlyNewEntriesDeletedOnesIncludedUntilARefill) {
  auto owned = std::make_unique<TFileCollection>();
  TFileCollection* c = owned.get();
  viewer.SetCollection(std::move(owned));
  viewer.Clear();
  QAbstractItemModelTester tester(viewer.Model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  // With nothing new in the collection, no rows are added.
  viewer.AppendNewResults();
  EXPECT_EQ(viewer.Model()->rowCount(), 0);
  Add(*c, true, "one", 2048, kDiscA);
  Add(*c, false, "x.txt", 1, kDiscA);
  // Only records added since the previous call are appended. The folder "two", added later, still
  // lands among the folders, before every file.
  viewer.AppendNewResults();
  Add(*c, true, "two", 2048, kDiscA);
  Add(*c, false, "gone.txt", 1, kDiscA, 100, efDeleted);
  Add(*c, false, "y.txt", 1, kDiscA);
  viewer.AppendNewResults();
  viewer.AppendNewResults();  // nothing new: nothing added
  EXPECT_EQ(Names(viewer), (std::vector<std::string>{"one", "two", "gone.txt", "x.txt", "y.txt"}));
  // Row 2 is gone.txt: a deleted entry stays listed, with the invalid-file icon, until a Refill.
  EXPECT_EQ(viewer.RowAt(2).icon, ShellIconsSmall().GetIconIndex("?INVALIDFILE"));
  // The counts include the deleted file.
  EXPECT_EQ(viewer.FoldersShown(), 2);
  EXPECT_EQ(viewer.FilesShown(), 3);
  viewer.Refill();
  EXPECT_EQ(Names(viewer), (std::vector<std::string>{"one", "two", "x.txt", "y.txt"}));
  viewer.Clear();
  EXPECT_EQ(viewer.Model()->rowCount(), 0);
  EXPECT_EQ(viewer.FoldersShown() + viewer.FilesShown(), 0);
}

TEST_F(FindViewerTest, FilesFollowTheSortColumnWhileFoldersStayOnTopAscending) {
  viewer.SetCollection(Results());
  viewer.Refill();
  struct TCase {
    int32_t column;
    bool reverse;
    std::vector<std::string> files;
  };
  // Columns 0, 1, 3, 4 and 5 are name, size, date, volume and path; the two folders keep "docs",
  // "Docs" even in reverse.
  const TCase cases[] = {
      {0, false, {"a.bin", "b.txt", "c.txt"}},
      {0, true, {"c.txt", "b.txt", "a.bin"}},
      {1, false, {"c.txt", "a.bin", "b.txt"}},  // equal sizes fall back to the names
      {3, false, {"b.txt", "a.bin", "c.txt"}},  // no date sorts as now
      {4, false, {"b.txt", "a.bin", "c.txt"}},  // "ALPHA(D:)" before "BETA", then names
      {4, true, {"c.txt", "a.bin", "b.txt"}},
      {5, false, {"c.txt", "a.bin", "b.txt"}},  // "BETA\" < "BETA\SUB\" < "D:\"
  };
  for (const TCase& t : cases) {
    // Labels any failure with the case's column and direction.
    SCOPED_TRACE(testing::Message() << "column " << t.column << (t.reverse ? " reverse" : ""));
    owner.sortMode = t.column;
    owner.reverse = t.reverse;
    viewer.Sort();
    std::vector<std::string> expected = {"docs", "Docs"};
    expected.insert(expected.end(), t.files.begin(), t.files.end());
    EXPECT_EQ(Names(viewer), expected);
  }
}

TEST_F(FindViewerTest, ColumnClickChoosesTheColumnAndAgainTurnsTheOrder) {
  // The first click on a column sets its sort mode (volume is 4) in ascending order; a second
  // click on the same column turns the order around.
  viewer.ColumnClick(TViewerFind::colVolume);
  EXPECT_EQ(owner.sortMode, 4);
  EXPECT_FALSE(owner.reverse);
  viewer.ColumnClick(TViewerFind::colVolume);
  EXPECT_EQ(owner.sortMode, 4);
  EXPECT_TRUE(owner.reverse);
  viewer.ColumnClick(TViewerFind::colPath);
  EXPECT_EQ(owner.sortMode, 5);
}

TEST_F(FindViewerTest, StatusTextOfResultsAndSelection) {
  // With no collection at all, the text still reads zero objects.
  viewer.UpdateStatus();
  EXPECT_EQ(viewer.StatusText(), "Objects found: 0");
  auto files = std::make_unique<TFileCollection>();
  Add(*files, false, "1", 10, kDiscA);
  Add(*files, false, "2", 20, kDiscA);
  Add(*files, false, "3", 30, kDiscA);
  viewer.SetCollection(std::move(files));
  viewer.Refill();
  // 10 + 20 + 30 bytes gives 60.
  EXPECT_EQ(viewer.StatusText().toStdString(), "Objects found: 3 files ( " + FormatSize(60) + " )");
  viewer.SetCollection(std::make_unique<TFileCollection>());
  viewer.Refill();
  EXPECT_EQ(viewer.StatusText(), "Objects found: 0");
  viewer.SetCollection(Results());
  viewer.Refill();
  // Only file sizes are summed: 300 + 300 + 100 = 700; the folders' 2048 bytes are not counted.
  EXPECT_EQ(viewer.StatusText().toStdString(), "Objects found: 3 files ( " + FormatSize(700) + " ) and 2 folders");
  SelectRows(viewer, {0});
  // A selection replaces the found text.
  EXPECT_EQ(viewer.StatusText(), "Objects selected: 1 folder");
  // With the first flag on, the progress text replaces the count: 5 of 250 truncates to 2%.
  owner.progress = {true, true, "D:\\DOCS\\", 5, 250};
  viewer.UpdateStatus();
  EXPECT_EQ(viewer.StatusText(), "Search in: D:\\DOCS\\  Folders processed: 5 of 250 (2%)");
}

TEST(SearchProgressText, PercentOfFoldersProcessed) {
  struct TCase {
    int32_t processed, total;
    bool listing;
    std::string expected;
  };
  // The percent is processed * 100 / total, truncated: 7 of 20 gives 35. A zero total gives 0, and
  // anything over the total is capped at 100.
  const TCase cases[] = {
      {5, 250, false, "Reading: P  Folders processed: 5 of 250 (2%)"},
      {0, 0, false, "Reading: P  Folders processed: 0 of 0 (0%)"},
      {7, 20, true, "Search in: P  Folders processed: 7 of 20 (35%)"},
      {30, 20, true, "Search in: P  Folders processed: 30 of 20 (100%)"},
      {199, 199, true, "Search in: P  Folders processed: 199 of 199 (100%)"},  // 199 / 1, limited
  };
  for (const TCase& t : cases)
    EXPECT_EQ(SearchProgressText({true, t.listing, "P", t.processed, t.total}), t.expected);
}

TEST_F(FindViewerTest, ItemMenuIsEmptyForResultsOfAnEjectedDisc) {
  viewer.SetCollection(Results());
  viewer.Refill();
  // Collects the tags 0 to 4 whose item is visible and not a separator.
  auto visible = [&] {
    std::vector<int> tags;
    for (int t = 0; t < 5; ++t)
      if (viewer.MenuItem(t)->isVisible() && !viewer.MenuItem(t)->isSeparator()) tags.push_back(t);
    return tags;
  };
  SelectRows(viewer, {0, 2});
  viewer.PreparePopup(0);
  EXPECT_EQ(visible(), (std::vector<int>{TViewerFind::tagOpen, TViewerFind::tagSendTo, TViewerFind::tagProperties}));
  // Neither entry keeps efEntryData now, so the results belong to no readable disc.
  track.entries[0].flags = efEntryDrive;  // disc A gone
  track.entries[1].flags = 0;
  // Shows every item again, so that an empty result comes from PreparePopup and not from the
  // previous call.
  for (int t = 0; t < 5; ++t) viewer.MenuItem(t)->setVisible(true);
  viewer.PreparePopup(0);
  EXPECT_TRUE(visible().empty());
}

TEST_F(FindViewerTest, CommandsGoToTheCoordinatorWithTheSearchWindow) {
  viewer.SetCollection(Results());
  viewer.Refill();
  // Rows 0 and 1 are the folders -1 and -2; row 3 is the file b.txt.
  SelectRows(viewer, {0, 1, 3});  // docs, Docs, b.txt
  viewer.PopupItemClick(TViewerFind::tagOpen);
  viewer.PopupItemClick(TViewerFind::tagSendTo);
  viewer.PopupItemClick(TViewerFind::tagProperties);
  SelectRows(viewer, {1});
  viewer.DoubleClick();
  SelectRows(viewer, {4});
  viewer.DoubleClick();
  EXPECT_TRUE(viewer.DropFiles());
  // Open passes only the folder numbers. Double-clicking the folder row opens it, and
  // double-clicking the file row sends it. The Send To and drop calls appear in this order.
  EXPECT_EQ(track.log, (std::vector<std::string>{"OpenFoundFolders -1 -2", "SendViewerTo 2", "SendViewerTo 0",
                                                 "ViewerProperties", "OpenFoundFolders -2", "SendViewerTo 2",
                                                 "SendViewerTo 1"}));
  track.log.clear();
  viewer.DeselectAll();
  viewer.PopupItemClick(TViewerFind::tagSendTo);
  viewer.DoubleClick();
  // With nothing selected, neither Send To nor a double click reaches the coordinator.
  EXPECT_TRUE(track.log.empty());
}

TEST_F(FindViewerTest, ColumnWidthsLiveUnderTheirOwnKey) {
  // A record of three numbers is too short, so the defaults stay, with the volume column at 100.
  ConfigFile->WriteString("ViewerFind", "1 2 3");
  viewer.LoadConfig();
  EXPECT_EQ(viewer.GetColumnWidths(), DefaultColumnWidths());
  EXPECT_EQ(viewer.DetailsView()->columnWidth(TViewerFind::colVolume), 100);
  TColumnWidths stored{};
  // In the 50-integer record the name column's width sits at 40, and the path's at 45, as read
  // back below.
  stored[40] = 33;
  stored[0] = 0;
  ConfigFile->WriteIntegers("ViewerFind", stored.data(), 50);
  viewer.LoadConfig();
  EXPECT_EQ(viewer.DetailsView()->columnWidth(TViewerFind::colName), 33);
  viewer.DetailsView()->setColumnWidth(TViewerFind::colPath, 222);
  // Snapshots the explorer's "Viewer" record to prove SaveConfig leaves it untouched.
  int32_t before[50] = {}, after[50] = {};
  const int32_t storedBefore = ConfigFile->ReadIntegers("Viewer", before, 50);
  viewer.SaveConfig();
  TColumnWidths saved{};
  ASSERT_EQ(ConfigFile->ReadIntegers("ViewerFind", saved.data(), 50), 50);
  EXPECT_EQ(saved[45], 222);
  EXPECT_EQ(saved[46], 0);
  EXPECT_EQ(saved[0], 0);  // not put back to its default, unlike "Viewer"
  // The explorer's own key is left as it was.
  EXPECT_EQ(ConfigFile->ReadIntegers("Viewer", after, 50), storedBefore);
  EXPECT_TRUE(std::equal(std::begin(before), std::end(before), std::begin(after)));
}

}  // namespace
}  // namespace vt
