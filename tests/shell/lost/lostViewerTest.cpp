// The lost-object viewer over a collection filled by hand: rows and columns,
// the sort, renaming in place, the copy-list filter, the item menu and the
// column widths of its own.
#include <QAction>
#include <QMenu>
#include <QTreeView>
#include <gtest/gtest.h>

#include "foundation/kCfgFile.h"
#include "foundation/kMsgService.h"
#include "foundation/kSysUtil.h"
#include "shell/lost/dViewLst.h"
#include "tests/shell/fakeTrack.h"
#include "tests/shell/shellRig.h"

namespace vt {
namespace {

using test::TFakeTrack;

// The coordinator double with the commands of the lost-object windows.
class TLostTrack : public TFakeTrack {
 public:
  // Records the call with its mode and reports success, so a test can check which send mode a
  // command chose; a double-clicked file logs "SendViewerTo 2", Ctrl+S on a file logs
  // "SendViewerTo 0".
  bool SendViewerTo(QWidget*, TViewer*, int mode) override {
    log.push_back("SendViewerTo " + std::to_string(mode));
    return true;
  }
  // Only logs, so a test can see that the viewer reached the rescue path.
  void RescueViewer(QWidget*, TViewer*) override { log.push_back("RescueViewer"); }
  // Logs the collection indices of the folders asked for, in the order given; the folder DOC1.TXT
  // at index -2 gives "OpenLostFolders -2".
  void OpenLostFolders(QWidget*, const std::vector<int32_t>& folders, TFileCollection*) override {
    std::string s = "OpenLostFolders";
    for (int32_t f : folders) s += " " + std::to_string(f);
    log.push_back(s);
  }
};

// The window's side: sort settings and the four commands.
class TLostOwner : public TViewerOwner, public TLostWindowCommands {
 public:
  // Read by the viewer through GetSortMode and GetSortReverse; tests set these fields directly
  // before calling Sort and read them back after ColumnClick.
  int32_t sortMode = 0;
  bool reverse = false;
  std::vector<std::string> commands;
  int32_t GetSortMode() const override { return sortMode; }
  bool GetSortReverse() const override { return reverse; }
  void SetSortMode(int32_t mode) override { sortMode = mode; }
  void SetSortReverse(bool r) override { reverse = r; }
  void UpdateToolButtons() override {}
  void UpdateSelectionButtons() override {}
  std::string CurrentPath() const override { return {}; }
  TExplorerForm* Explorer() override { return nullptr; }
  void RunCommand(TExplorerCommand) override {}
  // Each command only appends its name, so the item-menu test can compare the order in which the
  // commands ran.
  void NewWindow1Click() override { commands.push_back("NewWindow"); }
  void Identify1Click() override { commands.push_back("Identify"); }
  void SendTo1Click() override { commands.push_back("SendTo"); }
  void Rescue1Click() override { commands.push_back("Rescue"); }
};

// Appends a folder or file record to c, starting from a cleared record; the sector goes into the
// extent word with any extra flags, and the File Entry column shows that sector.
void Add(TFileCollection& c, bool folder, const std::string& name, int64_t size, uint32_t sector,
         TPackedDate date = 1000, const std::string& description = "", uint32_t flags = 0) {
  TDirRecordEx* r = folder ? c.Folders().AppendRecord() : c.Files().AppendRecord();
  ClearRecord(*r);
  r->Name.Assign(name);
  r->Size = size;
  r->Flags = MakeExtentWord(sector, flags);
  r->ParentId = 0x20000;
  r->FolderId = kNoFolderId;
  r->Date = date;
  r->Description.Assign(description);
}

// The viewer is wired to a coordinator double and to an owner that holds the sort settings and
// receives the window commands.
class LostViewerTest : public ::testing::Test {
 protected:
  // The owner serves as both owner form and lost window, so sort queries and the four menu
  // commands both land in TLostOwner.
  void SetUp() override {
    viewer.SetOwnerForm(&owner);
    viewer.SetLostWindow(&owner);
  }
  // Folders DIRB, DOC1.TXT; files b.dat (300 bytes, entry 900), a.jpg (300, 40), empty (0, 77).
  void Fill() {
    // Records are indexed in order of appending: folders from -1 down (DIRB -1, DOC1.TXT -2),
    // files from 0 up (b.dat 0, a.jpg 1, empty 2); the assertions below rely on these indices.
    auto c = std::make_unique<TFileCollection>();
    Add(*c, true, "DIRB", 0, 500);
    Add(*c, true, "DOC1.TXT", 0, 600);
    Add(*c, false, "b.dat", 300, 900, 2000);
    Add(*c, false, "a.jpg", 300, 40, 3000, "JPEG picture");
    Add(*c, false, "empty", 0, 77, 1000, "", efDeleted);
    viewer.SetCollection(std::move(c));
    // Rows are only rebuilt by Refill, so it must follow SetCollection.
    viewer.Refill();
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const TViewRow& r : viewer.Model()->Rows()) names.push_back(r.texts[0].toStdString());
    return names;
  }
  // Linear search over the displayed rows by the first column; -1 when the name is not listed.
  int RowOf(const std::string& name) {
    for (int r = 0; r < viewer.Model()->rowCount(); ++r)
      if (viewer.RowAt(r).texts[0].toStdString() == name) return r;
    return -1;
  }
  // Selects whole rows straight through the selection model, after clearing any earlier selection.
  void Select(std::initializer_list<std::string> names) {
    viewer.DeselectAll();
    for (const std::string& n : names)
      viewer.DetailsView()->selectionModel()->select(viewer.Model()->index(RowOf(n), 0),
                                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  // Collects every tag from 0 through tagRename whose item is visible and not a separator.
  std::vector<int> VisibleTags() {
    std::vector<int> tags;
    for (int t = 0; t <= TViewerLost::tagRename; ++t)
      if (viewer.MenuItem(t)->isVisible() && !viewer.MenuItem(t)->isSeparator()) tags.push_back(t);
    return tags;
  }

  test::OptionScope options;
  TLostTrack track;
  TLostOwner owner;
  QWidget window;  // owns the viewer
  // Declared after window so the viewer is created with window as its Qt parent; members are
  // destroyed in reverse order, so window deletes the viewer while track and owner still exist.
  TViewerLost& viewer = *new TViewerLost(&track, &window);
};

TEST_F(LostViewerTest, ListsFoldersThenFilesWithEntryAndComments) {
  Fill();
  ASSERT_EQ(viewer.Model()->columnCount(), TViewerLost::colCount);
  EXPECT_EQ(viewer.Model()->headerData(TViewerLost::colFileEntry, Qt::Horizontal, Qt::DisplayRole).toString(),
            "File Entry");
  // Folders on top by name; files by name (reverse off); the deleted entry is listed too.
  EXPECT_EQ(Names(), (std::vector<std::string>{"DIRB", "DOC1.TXT", "a.jpg", "b.dat", "empty"}));
  const TViewRow& jpg = viewer.RowAt(RowOf("a.jpg"));
  EXPECT_EQ(jpg.texts[TViewerLost::colFileEntry], "40");
  EXPECT_EQ(jpg.texts[TViewerLost::colComments], "JPEG picture");
  EXPECT_EQ(jpg.index, 1);
  EXPECT_EQ(viewer.RowAt(RowOf("DOC1.TXT")).index, -2);
  EXPECT_TRUE(viewer.HasExtensions());
  // Three files of 300 + 300 + 0 = 600 bytes; the deleted entry counts as a file.
  EXPECT_EQ(viewer.StatusText().toStdString(), "Objects found: 3 files ( " + FormatSize(600) + " ) and 2 folders");
  Select({"a.jpg", "DIRB"});
  viewer.UpdateStatus();
  // Only the selected rows count: a.jpg's 300 bytes and the folder DIRB.
  EXPECT_EQ(viewer.StatusText().toStdString(), "Objects selected: 1 file ( " + FormatSize(300) + " ) and 1 folder");
}

// A scan that found nothing gives its number too.
TEST_F(LostViewerTest, NothingFoundSaysZero) {
  viewer.SetCollection(std::make_unique<TFileCollection>());
  viewer.Refill();
  EXPECT_EQ(viewer.StatusText().toStdString(), "Objects found: 0");
}

TEST_F(LostViewerTest, ExtensionsCountOnlyForFiles) {
  struct TCase {
    std::vector<std::pair<bool, std::string>> items;
    bool expected;
  };
  // Only a file with text after a dot counts: no dot, a dot in a folder's name, or a trailing dot
  // all give false.
  const TCase cases[] = {
      {{{false, "File0001"}, {false, "File0002"}}, false},
      {{{true, "dir.old"}, {false, "File0001"}}, false},  // a folder's dot does not count
      {{{false, "trailing."}}, false},
      {{{false, "File0001"}, {false, "photo.jpg"}}, true},
  };
  for (const TCase& tc : cases) {
    auto c = std::make_unique<TFileCollection>();
    for (const auto& [folder, name] : tc.items) Add(*c, folder, name, 10, 50);
    viewer.SetCollection(std::move(c));
    viewer.Refill();
    // The last item's name identifies the failing case.
    EXPECT_EQ(viewer.HasExtensions(), tc.expected) << tc.items.back().second;
  }
}

TEST_F(LostViewerTest, SortsFilesByTheWindowsColumnAndKeepsFoldersOnTop) {
  Fill();
  struct TCase {
    int32_t mode;
    bool reverse;
    std::vector<std::string> expected;
  };
  // Traced on Fill's data: size puts empty (0) first and breaks the 300-byte tie a.jpg before
  // b.dat; entries are 40, 77, 900; dates are 1000, 2000, 3000; folders keep their own order on
  // top even when reversed.
  const TCase cases[] = {
      {1, false, {"DIRB", "DOC1.TXT", "empty", "a.jpg", "b.dat"}},  // size, ties by name
      {2, false, {"DIRB", "DOC1.TXT", "a.jpg", "empty", "b.dat"}},  // file entry
      {2, true, {"DIRB", "DOC1.TXT", "b.dat", "empty", "a.jpg"}},
      {3, false, {"DIRB", "DOC1.TXT", "empty", "b.dat", "a.jpg"}},  // date
      {0, true, {"DIRB", "DOC1.TXT", "empty", "b.dat", "a.jpg"}},
  };
  for (const TCase& tc : cases) {
    owner.sortMode = tc.mode;
    owner.reverse = tc.reverse;
    viewer.Sort();
    EXPECT_EQ(Names(), tc.expected) << tc.mode << " " << tc.reverse;
  }
  // Column clicks: Comments (4) sorts by name; the current column toggles the direction.
  owner.sortMode = 1;
  owner.reverse = false;
  viewer.ColumnClick(TViewerLost::colComments);
  EXPECT_EQ(owner.sortMode, 0);
  viewer.ColumnClick(TViewerLost::colName);
  EXPECT_TRUE(owner.reverse);
  viewer.ColumnClick(TViewerLost::colFileEntry);
  EXPECT_EQ(owner.sortMode, 2);
}

TEST_F(LostViewerTest, RenameRefusesClashesAndBadCharactersAndRenamesTheRecord) {
  Fill();
  struct TCase {
    std::string row;
    std::string text;
    std::string message;  // empty: none
  };
  // Clashes are matched without regard to case, against folders as well as files, and against the
  // row's own name; an empty name is refused without any message.
  const TCase refused[] = {
      {"b.dat", "Doc1.txt", "Unable to rename Doc1.txt. Folder already exists."},
      {"b.dat", "B.DAT", "Unable to rename B.DAT. File already exists."},  // its own name, other case
      {"b.dat", "b.dat", "Unable to rename b.dat. File already exists."},  // no change at all
      {"b.dat", "x/y", "You can not use these characters in files names: \\ : / * ? \" > < |"},
      {"b.dat", "a.jpg|", "You can not use these characters in files names: \\ : / * ? \" > < |"},
      {"b.dat", "", ""},
  };
  for (const TCase& tc : refused) {
    TScriptedMessageService messages;
    EXPECT_FALSE(viewer.RenameEdited(RowOf(tc.row), QString::fromStdString(tc.text))) << tc.text;
    if (tc.message.empty()) {
      EXPECT_TRUE(messages.asked.empty());
    } else {
      ASSERT_EQ(messages.asked.size(), 1u) << tc.text;
      EXPECT_EQ(messages.asked[0].request.msg, tc.message);
    }
    // After every refused rename, record 0 must still be named b.dat.
    EXPECT_EQ(viewer.Collection()->GetName(0), "b.dat");
  }
  // Accepted through the list's own edit: the record gets the name and loses its deleted flag.
  TScriptedMessageService messages;
  const int row = RowOf("empty");
  // The model's setData goes through the same rename check; the record at index 2 is renamed and
  // its efDeleted flag cleared.
  EXPECT_TRUE(viewer.Model()->setData(viewer.Model()->index(row, 0), "found.txt", Qt::EditRole));
  EXPECT_EQ(viewer.Collection()->GetName(2), "found.txt");
  EXPECT_EQ(viewer.Collection()->GetFlags(2) & efDeleted, 0u);
  EXPECT_EQ(viewer.RowAt(row).texts[0], "found.txt");
  EXPECT_TRUE(messages.asked.empty());
  // FOUND.TXT clashes with found.txt regardless of case, so the edit is refused and the row text
  // stays.
  EXPECT_FALSE(viewer.Model()->setData(viewer.Model()->index(RowOf("a.jpg"), 0), "FOUND.TXT", Qt::EditRole));
  EXPECT_EQ(viewer.RowAt(RowOf("a.jpg")).texts[0], "a.jpg");
}

TEST_F(LostViewerTest, CopyListKeepsOnlyFilesWithData) {
  Fill();
  // Of four selected rows only a.jpg (file index 1, 300 bytes) survives: both folders and the
  // empty file each bring a message.
  Select({"DIRB", "DOC1.TXT", "a.jpg", "empty"});
  {
    TScriptedMessageService messages;
    TViewerSelection s = viewer.GetSelection();
    viewer.FilterCopyList(s, true, nullptr);
    EXPECT_EQ(s.fileIndices, std::vector<int32_t>{1});
    EXPECT_TRUE(s.folderIndices.empty());
    EXPECT_EQ(s.totalSize, 300);
    ASSERT_EQ(messages.asked.size(), 3u);
    EXPECT_EQ(messages.asked[0].request.msg.rfind("Folder DIRB will be removed out of the copying list.", 0), 0u);
    EXPECT_EQ(messages.asked[2].request.msg,
              "File empty^^seems to be inaccessible and will be removed out of the copying list.");
    EXPECT_EQ(messages.asked[2].request.kind, mkWarning);
  }
  // "Don't show again" on the folder message: later folders are dropped silently.
  {
    TScriptedMessageService messages;
    // The first answer ticks "Don't show again", which stores mrOk under
    // CopyFolder_Disable_FromLostWindow, so the second folder is dropped without a message.
    messages.Then(mrOk, true).Then(mrOk);
    TViewerSelection s = viewer.GetSelection();
    viewer.FilterCopyList(s, true, nullptr);
    EXPECT_EQ(messages.asked.size(), 2u);  // the first folder, then the empty file
    int32_t remembered = 0;
    EXPECT_TRUE(ConfigFile->ReadInteger("CopyFolder_Disable_FromLostWindow", remembered));
    EXPECT_EQ(remembered, mrOk);
  }
  TScriptedMessageService quiet;
  TViewerSelection s = viewer.GetSelection();
  // With the third argument false no message is shown, yet the same rows are still dropped.
  viewer.FilterCopyList(s, false, nullptr);
  EXPECT_EQ(s.fileIndices, std::vector<int32_t>{1});
  EXPECT_TRUE(quiet.asked.empty());
}

TEST_F(LostViewerTest, ItemMenuFollowsTheSelectionAndRunsTheWindowsCommands) {
  Fill();
  Select({"DIRB"});
  viewer.PreparePopup(RowOf("DIRB"));
  // A folder alone offers only New Window and Rename.
  EXPECT_EQ(VisibleTags(), (std::vector<int>{TViewerLost::tagNewWindow, TViewerLost::tagRename}));
  // Makes every action visible again, so the next PreparePopup must hide the unfitting items
  // itself.
  for (QAction* a : viewer.PopupMenu()->actions()) a->setVisible(true);
  Select({"a.jpg"});
  viewer.PreparePopup(RowOf("a.jpg"));
  EXPECT_EQ(VisibleTags(), (std::vector<int>{TViewerLost::tagIdentify, TViewerLost::tagSendTo,
                                             TViewerLost::tagRescue, TViewerLost::tagRename}));
  for (int tag : {TViewerLost::tagNewWindow, TViewerLost::tagIdentify, TViewerLost::tagSendTo,
                  TViewerLost::tagRescue})
    viewer.PopupItemClick(tag);
  EXPECT_EQ(owner.commands, (std::vector<std::string>{"NewWindow", "Identify", "SendTo", "Rescue"}));

  // Double click: a folder opens in a lost-object window, a file is opened with its program.
  Select({"DOC1.TXT"});
  viewer.DoubleClick();
  Select({"b.dat"});
  viewer.DoubleClick();
  // Double-click runs on the coordinator, not on the owner: the folder at index -2 opens as a lost
  // folder and the file is sent with mode 2.
  EXPECT_EQ(track.log, (std::vector<std::string>{"OpenLostFolders -2", "SendViewerTo 2"}));
  viewer.DeselectAll();
  viewer.PopupItemClick(TViewerLost::tagSendTo);
  // The count stays at four because the deselected click added nothing.
  EXPECT_EQ(owner.commands.size(), 4u) << "no command without a selection";
}

TEST_F(LostViewerTest, KeepsFiveColumnWidthsOfItsOwn) {
  // A record of four widths is not used: the defaults stay.
  const int32_t four[4] = {10, 20, 30, 40};
  ConfigFile->WriteIntegers("KeyLostFilesViewer", four, 4);
  viewer.LoadConfig();
  EXPECT_EQ(viewer.LostWidths(), DefaultLostColumnWidths());
  const int32_t five[5] = {111, 122, 133, 144, 155};
  ConfigFile->WriteIntegers("KeyLostFilesViewer", five, 5);
  viewer.LoadConfig();
  Fill();
  // colSize is the second column, so it takes the second stored value, 122.
  EXPECT_EQ(viewer.DetailsView()->columnWidth(TViewerLost::colSize), 122);
  viewer.DetailsView()->setColumnHidden(TViewerLost::colFileEntry, true);  // a width of 0
  viewer.SaveConfig();
  int32_t stored[5] = {};
  ASSERT_EQ(ConfigFile->ReadIntegers("KeyLostFilesViewer", stored, 5), 5);
  EXPECT_EQ(stored[1], 122);
  // The hidden column's width reads as 0, which is saved as that column's default of 80.
  EXPECT_EQ(stored[2], 80) << "a zero width goes back to its default";
  // The shared record of the other kinds is left alone.
  int32_t shared[50];
  // Saving writes only KeyLostFilesViewer, so fifty values cannot be read back from the shared
  // Viewer record.
  EXPECT_NE(ConfigFile->ReadIntegers("Viewer", shared, 50), 50);
}

}  // namespace
}  // namespace vt
