/*
 * Checks the folder track and the folders list against the fake track. The folder track keeps one
 * path and one id per level and renders the ids as eight-digit zero-padded text. Find cuts the
 * levels below a hit, and SetFromFolder rebuilds the track by following parent links. The folders
 * list turns the fake track's entries into items, captions, root paths, image indices and path
 * lookups.
 */
#include "shell/explorer/dFldList.h"

#include <gtest/gtest.h>

#include "tests/shell/fakeTrack.h"

namespace vt {
namespace {

using test::TFakeTrack;

TEST(FolderTrack, PushStoresPaddedIdsAndFindCutsDeeperLevels) {
  TFolderTrack t;
  t.Push("E:\\", 65536);
  t.Push("E:\\A\\", 65537);
  t.Push("E:\\A\\B\\", 65538);
  // Nine digits do not fit the eight-digit field, so the whole push is rejected: Paths still has
  // three levels and Ids three ids.
  t.Push("E:\\A\\B\\C\\", 123456789);  // nine digits: not stored
  // Each id is padded to eight digits, so 65536 becomes "00065536" and three levels make 24
  // characters.
  EXPECT_EQ(t.Ids(), "000655360006553700065538");
  ASSERT_EQ(t.Paths().size(), 3u);

  // Matching ignores case: "e:\\a\\" finds "E:\\A\\" below, and a miss returns -1 without cutting
  // anything.
  EXPECT_EQ(t.Find("e:\\x\\"), -1);
  EXPECT_EQ(t.Paths().size(), 3u) << "a miss leaves the track alone";

  // A hit returns that level's id and drops every level under it, so B goes and only two levels
  // remain.
  EXPECT_EQ(t.Find("e:\\a\\"), 65537);
  EXPECT_EQ(t.Paths(), (std::vector<std::string>{"E:\\", "E:\\A\\"}));
  EXPECT_EQ(t.Ids(), "0006553600065537");
  EXPECT_EQ(t.Find("E:\\A\\B\\"), -1);

  TFolderTrack empty;
  EXPECT_EQ(empty.Find("E:\\"), -1);
  // Assigning from nullptr must not disturb the empty track; assigning t afterwards copies its
  // ids.
  empty.Assign(nullptr);
  empty.Assign(&t);
  EXPECT_EQ(empty.Ids(), t.Ids());
}

TEST(FolderTrack, SetFromFolderWalksUpToTheRoot) {
  TFakeTrack track;
  track.folders[65536] = {"E:\\", -1};
  track.folders[65537] = {"E:\\A\\", 65536};
  track.folders[65540] = {"E:\\A\\D\\", 65537};
  TFolderTrack t;
  // The junk level must not survive: SetFromFolder replaces the whole track.
  t.Push("junk", 1);
  // The walk goes 65540, then parent 65537, then 65536, whose parent -1 ends it; paths come out
  // root first.
  t.SetFromFolder(track, 65540);
  EXPECT_EQ(t.Paths(), (std::vector<std::string>{"E:\\", "E:\\A\\", "E:\\A\\D\\"}));
  EXPECT_EQ(t.Ids(), "000655360006553700065540");
  // Id -1 leaves the track as it was.
  t.SetFromFolder(track, -1);
  EXPECT_EQ(t.Paths().size(), 3u);

  // A tree that links back on itself ends instead of looping.
  track.folders[65536] = {"E:\\", 65540};
  // With 65536's parent now 65540 the links form a cycle; the walk must still end, with more than
  // three levels.
  t.SetFromFolder(track, 65540);
  EXPECT_GT(t.Paths().size(), 3u);
}

class FoldersListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    track.entries = {{"BACKUP", 'e', efEntryDrive | efEntryData, 2},
                     {"", 'F', efEntryDrive, 0},
                     {"DATA", '?', efEntryData, 4},
                     {"DATA2", '?', efEntryData, 6}};
    list.Refresh(track);
  }
  TFakeTrack track;
  TFoldersList list;
};

TEST_F(FoldersListTest, ItemsCaptionsAndRootPaths) {
  // Each item is the entry's fourth field, its letter upper-cased, then its name, so {"BACKUP",
  // 'e', ..., 2} gives "2EBACKUP".
  EXPECT_EQ(list.Items(), (std::vector<std::string>{"2EBACKUP", "0F", "4?DATA", "6?DATA2"}));
  // A drive with a label shows "label(E:)" and roots at "E:\\"; an entry with '?' shows its name
  // and roots at name plus "\\".
  EXPECT_EQ(list.GetCaption(0), "BACKUP(E:)");
  EXPECT_EQ(list.GetRootPath(0), "E:\\");
  EXPECT_EQ(list.GetCaption(2), "DATA");
  EXPECT_EQ(list.GetRootPath(2), "DATA\\");
  // Index 4 is past the four entries, so it gives -1 and an empty root path; a negative index
  // gives an empty caption.
  EXPECT_EQ(list.GetImageIndex(3), 6);
  EXPECT_EQ(list.GetImageIndex(4), -1);
  EXPECT_EQ(list.GetRootPath(4), "");
  EXPECT_EQ(list.GetCaption(-2), "");
}

struct TIndexCase {
  const char* path;
  int expected;
};

class IndexOfPathTest : public FoldersListTest, public ::testing::WithParamInterface<TIndexCase> {};

TEST_P(IndexOfPathTest, FindsTheEntryOfAPath) { EXPECT_EQ(list.IndexOfPath(GetParam().path), GetParam().expected); }

// Drive letters match without regard to case, with or without a backslash. "DATA2\\X\\" goes to
// entry 3, not to DATA. "XDATA\\" and a bare "E" match nothing.
INSTANTIATE_TEST_SUITE_P(Paths, IndexOfPathTest,
                         ::testing::Values(TIndexCase{"e:\\folder", 0}, TIndexCase{"", -1}, TIndexCase{"F:", 1},
                                           TIndexCase{"G:\\", -1}, TIndexCase{"DATA\\X\\", 2},
                                           TIndexCase{"DATA", 2}, TIndexCase{"DATA2\\X\\", 3},
                                           TIndexCase{"XDATA\\", -1}, TIndexCase{"E", -1}));

TEST(FoldersList, EmptyRegistryGivesNoRoots) {
  TFakeTrack track;
  TFoldersList list;
  list.Refresh(track);
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(list.IndexOfPath("E:\\"), -1);
}

}  // namespace
}  // namespace vt
