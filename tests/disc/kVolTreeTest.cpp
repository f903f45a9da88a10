// The folder tree: building from path records, links and queries, recording
// listings, and its TREE/TNAM/FREC/FNAM chunks in short image files.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "disc/model/kVolTree.h"
#include "tests/support/testEnv.h"

namespace vt {
namespace {

// One path-table entry as the tests state it: the index of its parent record (kNoParent for the
// root), the sector its extent starts at, and an optional 8.3 name that stays empty unless given.
struct PathRec {
  std::string name;
  uint32_t parent;
  uint32_t sector;
  std::string shortName = {};
};

// Appends the entries in the given order, so record indexes match vector indexes; each Extent is
// MakeExtentWord of the bare sector, with no flag bits, and the caller owns the returned stream.
std::unique_ptr<TPathRecordExStream> MakeRecords(const std::vector<PathRec>& recs) {
  auto s = std::make_unique<TPathRecordExStream>();
  for (const auto& p : recs) {
    TPathRecordEx* r = s->AppendRecord();
    r->Name.Assign(p.name);
    r->ShortName.Assign(p.shortName);
    r->Parent = p.parent;
    r->Extent = MakeExtentWord(p.sector);
  }
  return s;
}

// Root children keep record order (zeta before Alpha); deeper children sort
// by name without regard to case.
const std::vector<PathRec> kVolume = {
    {"", kNoParent, 20},     // 0 root
    {"zeta", 0, 21},         // 1
    {"Alpha", 0, 22},        // 2
    {"sub", 1, 23},          // 3 below zeta
    {"beta", 2, 24},         // 4 below Alpha
    {"Able", 2, 25, "ABLE_1"},  // 5 below Alpha, an 8.3 name of its own
    {"x", 4, 26},            // 6 below beta
};

// Lists GetPath for node indexes 0 to GetCount()-1, so comparing two results compares both the
// paths and the node order of two trees.
std::vector<std::string> AllPaths(const TTreeSection& t) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < t.GetCount(); ++i) out.push_back(t.GetPath(i));
  return out;
}

// Node order is pre-order and differs from record order: root, zeta, sub, Alpha, Able, beta, x.
// Record 5 (Able) becomes node 4 ahead of record 4 (beta) because Alpha's children sort by name
// without case, while the root's children zeta and Alpha keep record order.
TEST(TreeSection, BuildsPreOrderTreeWithLinksNamesAndQueries) {
  auto recs = MakeRecords(kVolume);
  TTreeSection t;
  ASSERT_TRUE(t.BuildFromPathRecords(*recs));
  EXPECT_EQ(AllPaths(t), (std::vector<std::string>{"\\", "\\zeta\\", "\\zeta\\sub\\", "\\Alpha\\",
                                                    "\\Alpha\\Able\\", "\\Alpha\\beta\\",
                                                    "\\Alpha\\beta\\x\\"}));
  // Depth bits: root 31, then 0, 1, 2.
  const std::vector<int32_t> depths = {31, 0, 1, 0, 1, 1, 2};
  // The depth sits in the kDepthMask bits of the second extent word: the root holds 31 and the
  // root's children 0.
  for (int32_t i = 0; i < t.GetCount(); ++i)
    EXPECT_EQ(t.GetSecondExtentWord(i) & kDepthMask, uint32_t(depths[size_t(i)])) << i;
  // Node 3 is Alpha, whose first child is Able (4) followed by beta (5); zeta's next sibling is
  // Alpha (3), skipping its own child sub (2); x (6) hangs below beta (5).
  EXPECT_EQ(t.GetNode(3)->FirstChild, 4);
  EXPECT_EQ(t.GetNode(4)->NextSibling, 5);
  EXPECT_EQ(t.GetNode(1)->NextSibling, 3);
  EXPECT_EQ(t.GetNode(6)->Parent, 5);

  // Names line: the 8.3 name leads only when it differs from the upper-cased name.
  EXPECT_EQ(t.Names()[4], "ABLE_1Able");
  // The efShortNameLength bits hold 6, the length of "ABLE_1", which is where "ABLE_1Able" splits
  // into short and long name. beta has no stored 8.3 name, so its short name is its upper-cased
  // name, and the root's long name is empty.
  EXPECT_EQ(t.GetExtentWord(4) & efShortNameLength, 6u);
  EXPECT_EQ(t.GetLongName(4), "Able");
  EXPECT_EQ(t.GetShortName(4), "ABLE_1");
  EXPECT_EQ(t.GetShortName(5), "BETA");
  EXPECT_EQ(t.GetLongName(0), "");

  // A folder id carries the volume in its high 16 bits and the node in its low 16. GetParentId
  // keeps the volume, turning 2<<16|6 into 2<<16|5, and gives kNoFolderId for the root and for
  // node 99, which is past the count.
  const TFolderId volume2 = 2 << 16;
  EXPECT_EQ(t.GetParentId(volume2 | 6), volume2 | 5);
  EXPECT_EQ(t.GetParentId(volume2 | 0), kNoFolderId);
  EXPECT_EQ(t.GetParentId(volume2 | 99), kNoFolderId);
  EXPECT_EQ(t.GetPath(99), "");

  // A subtree count includes the node itself: zeta plus sub gives 2, Alpha with Able, beta and x
  // gives 4, and beta with x gives 2. Index 7 equals the count and gives 0.
  EXPECT_EQ(t.GetSubtreeCount(0), 7);
  EXPECT_EQ(t.GetSubtreeCount(1), 2);
  EXPECT_EQ(t.GetSubtreeCount(3), 4);  // the root's last child: to the end
  EXPECT_EQ(t.GetSubtreeCount(5), 2);
  EXPECT_EQ(t.GetSubtreeCount(7), 0);

  // Sector 24 finds beta even with efHidden set, so the hidden bit is not compared; with efJoliet
  // set the lookup fails, so that bit is part of the match.
  EXPECT_EQ(t.FindNodeByExtent(MakeExtentWord(24, efHidden)), 5);
  EXPECT_EQ(t.FindNodeByExtent(MakeExtentWord(24, efJoliet)), kNoNode);
}

// A root at sector 20 and a single line of folders d1 to dN, where each one is the child of the
// record before it and sits at sector 20+i.
std::vector<PathRec> Chain(int levels) {
  std::vector<PathRec> recs = {{"", kNoParent, 20}};
  for (int i = 1; i <= levels; ++i) recs.push_back({"d" + std::to_string(i), uint32_t(i - 1), uint32_t(20 + i)});
  return recs;
}

// Each case builds a fresh tree. A refused build must leave no nodes, and an accepted one has one
// node per record. In the first case "b" names record 4 as its parent, which comes later in the
// stream.
TEST(TreeSection, BuildRefusesBadRecordsAndLeavesTreeEmpty) {
  struct Case {
    const char* what;
    std::vector<PathRec> recs;
    bool ok;
  } cases[] = {
      {"parent named before it exists", {{"", kNoParent, 20}, {"a", 0, 21}, {"b", 4, 22}, {"c", 0, 23}, {"d", 1, 24}}, false},
      {"parent out of range", {{"", kNoParent, 20}, {"a", 9, 21}}, false},
      {"empty name below the root", {{"", kNoParent, 20}, {"", 0, 21}}, false},
      {"8.3 name of 13 characters", {{"", kNoParent, 20}, {"a", 0, 21, "ABCDEFGHIJKLM"}}, false},
      {"root only", {{"", kNoParent, 20}}, true},
  };
  for (const auto& c : cases) {
    auto recs = MakeRecords(c.recs);
    TTreeSection t;
    EXPECT_EQ(t.BuildFromPathRecords(*recs), c.ok) << c.what;
    EXPECT_EQ(t.GetCount(), c.ok ? int32_t(c.recs.size()) : 0) << c.what;
  }
}

// The tree holds folders of any depth; a short image holds 32 levels below
// the root, so deeper branches are left out of it (counted, the first one
// named) while the rest, listings included, is kept.
TEST(TreeSection, DeepBranchesAreReadInFullAndLeftOutOfTheImage) {
  // Chain(40) plus z below the root gives 42 nodes; pre-order puts d1 to d40 at nodes 1 to 40 and
  // z at node 41.
  test::TempDir dir;
  std::vector<PathRec> recs = Chain(40);
  recs.push_back({"z", 0, 99});
  auto stream = MakeRecords(recs);
  TTreeSection t;
  ASSERT_TRUE(t.BuildFromPathRecords(*stream));
  ASSERT_EQ(t.GetCount(), 42);
  std::string deepest = "\\";
  for (int i = 1; i <= 40; ++i) deepest += "d" + std::to_string(i) + "\\";
  EXPECT_EQ(t.GetPath(40), deepest);
  EXPECT_EQ(t.GetParentId(40), 39);
  EXPECT_EQ(t.GetSubtreeCount(1), 40);
  EXPECT_EQ(t.GetPath(41), "\\z\\");

  // Both sections hold one string per node: that folder's file records at 12 bytes each, and its
  // names as CRLF-ended lines.
  TSectionCreator records(kFileRecordsChunk, kPackedChunk), names(kFileNamesChunk, kPackedChunk);
  records.SetCount(42);
  names.SetCount(42);
  // Node 32 is d32, 32 levels below the root and the deepest folder the image keeps. Node 33 is
  // d33, the first one left out.
  records.SetString(32, std::string(12, 'k'));  // a file in the deepest folder kept
  names.SetString(32, "kept\r\n");
  records.SetString(33, std::string(12, 'g'));  // one in the first folder left out
  names.SetString(33, "gone\r\n");
  records.SetString(41, std::string(12, 'z'));
  names.SetString(41, "zed\r\n");
  const std::string file = (dir / "deep.cdi").string();
  // SaveSections fills in the number of nodes dropped, d33 to d40, which is 8, and the path of the
  // first dropped node.
  int32_t leftOut = 0;
  std::string first;
  {
    TRiffFileWriter w(file);
    ASSERT_EQ(t.SaveSections(w, records, names, &leftOut, &first), trDone);
    w.Commit();
  }
  EXPECT_EQ(leftOut, 8);
  EXPECT_EQ(first, t.GetPath(33));

  // The loaded tree has 42 - 8 = 34 nodes: d32 loses its child, and z moves from node 41 to node
  // 33, taking its file records and names with it.
  TRiffFileReader r(file);
  ASSERT_TRUE(r.Valid());
  TTreeSection loaded;
  std::unique_ptr<TSectionCreator> lr, ln;
  ASSERT_EQ(loaded.LoadSections(r, lr, ln), trDone);
  ASSERT_EQ(loaded.GetCount(), 34);
  EXPECT_EQ(loaded.GetPath(32), t.GetPath(32));
  EXPECT_EQ(loaded.GetNode(32)->FirstChild, kNoNode);
  EXPECT_EQ(loaded.GetPath(33), "\\z\\");
  EXPECT_EQ(lr->GetString(32), std::string(12, 'k'));
  EXPECT_EQ(ln->GetString(32), "kept\r\n");
  EXPECT_EQ(lr->GetString(33), std::string(12, 'z'));
  EXPECT_EQ(ln->GetString(33), "zed\r\n");
}

// Each line-break byte becomes '_', so "\r\n" turns into two underscores; a name can then never
// split a line of the CRLF-separated names chunk.
TEST(TreeSection, NamesWithLineBreaksStayOneLine) {
  auto recs = MakeRecords({{"", kNoParent, 20}, {"a\r\nb", 0, 21}, {"c\nd", 0, 22}});
  TTreeSection t;
  ASSERT_TRUE(t.BuildFromPathRecords(*recs));
  EXPECT_EQ(t.GetLongName(1), "a__b");
  EXPECT_EQ(t.GetLongName(2), "c_d");
}

// A directory entry with the folder attribute, the hidden attribute when asked, and the fixed date
// 1999-12-31 23:59:58, where the year counts from 1900. Extent2 and Size2 describe the same folder
// in the second tree.
TDirRecord FolderRecord(const std::string& name, uint32_t extent, int64_t size, bool hidden,
                        uint32_t extent2 = 0, int64_t size2 = 0) {
  TDirRecord r;
  ClearRecord(r);
  r.Extent = extent;
  r.Extent2 = extent2;
  r.Size = size;
  r.Size2 = size2;
  r.Attributes = uint16_t(daFolder | (hidden ? daHidden : 0));
  r.Date = {99, 12, 31, 23, 59, 58, 0};
  r.Name.Assign(name);
  return r;
}

// The listing is Alpha's (node 3) and is matched to Alpha's children by extent word. beta's 3 *
// 2048 + 5 bytes give DirSize 3, so a part sector is dropped. Its 200000 sectors in the second
// tree exceed 16 bits and are held at 0xFFFF. A record without the folder attribute is ignored.
TEST(TreeSection, ApplyDirectoryDetailsMatchesChildrenByExtent) {
  auto recs = MakeRecords(kVolume);
  TTreeSection t;
  ASSERT_TRUE(t.BuildFromPathRecords(*recs));

  // Alpha (node 3) lists Able (25) and beta (24), and a file that does not count.
  TDirRecordStream dir(3);
  dir.Append(FolderRecord("beta", MakeExtentWord(24), 3 * 2048 + 5, true,
                                     MakeExtentWord(90, efJoliet), 200000 * 2048LL));
  dir.Append(FolderRecord("Able", MakeExtentWord(25), 2048, false));
  TDirRecord file = FolderRecord("f", MakeExtentWord(30), 10, false);
  file.Attributes = 0;
  dir.Append(file);
  ASSERT_TRUE(t.ApplyDirectoryDetails(dir));
  const TFolderNode* beta = t.GetNode(5);
  EXPECT_EQ(beta->DirSize, 3);
  EXPECT_EQ(beta->DirSize2, 0xFFFF);  // capped
  EXPECT_TRUE(beta->ExtentWord & efHidden);
  EXPECT_TRUE(beta->Extent2 & efHidden);
  EXPECT_EQ(beta->Date, DirRecordDateToPacked({99, 12, 31, 23, 59, 58, 0}));
  EXPECT_FALSE(t.GetNode(4)->ExtentWord & efHidden);
  EXPECT_TRUE(t.GetNode(3)->ExtentWord & efFolderRead);
  EXPECT_TRUE(t.GetNode(3)->Extent2 & efFolderRead);
  EXPECT_EQ(t.GetNode(5)->Extent2 & kDepthMask, 1u);  // the depth survives

  // A directory read from the other tree matches through the second extent.
  t.GetNode(2)->Extent2 |= MakeExtentWord(77, efJoliet);  // sub, below zeta
  TDirRecordStream other(1);
  other.Append(FolderRecord("SUB", MakeExtentWord(77, efJoliet), 4096, false));
  ASSERT_TRUE(t.ApplyDirectoryDetails(other));
  EXPECT_EQ(t.GetNode(2)->DirSize, 0);
  EXPECT_EQ(t.GetNode(2)->DirSize2, 2);
}

// A listing must hold exactly the folders the tree has below that node. One missing or one extra
// makes the call fail, and the parent is not marked read.
TEST(TreeSection, ApplyDirectoryDetailsRefusesListingsThatDisagree) {
  auto recs = MakeRecords(kVolume);
  TTreeSection t;
  ASSERT_TRUE(t.BuildFromPathRecords(*recs));
  TDirRecordStream missing(3);  // beta is gone from the re-read directory
  missing.Append(FolderRecord("Able", MakeExtentWord(25), 2048, false));
  EXPECT_FALSE(t.ApplyDirectoryDetails(missing));
  EXPECT_FALSE(t.GetNode(3)->ExtentWord & efFolderRead);

  TDirRecordStream extra(3);  // one folder more than the tree knows
  extra.Append(FolderRecord("Able", MakeExtentWord(25), 2048, false));
  extra.Append(FolderRecord("beta", MakeExtentWord(24), 2048, false));
  extra.Append(FolderRecord("new", MakeExtentWord(40), 2048, false));
  EXPECT_FALSE(t.ApplyDirectoryDetails(extra));
  EXPECT_FALSE(t.GetNode(3)->ExtentWord & efFolderRead);
}

// A folder not to be read: its record names a place on its own path from
// the root, no place at all, or its parent's listing names it elsewhere
// than the path table. The rest of the tree, its parent included, is fine.
TEST(TreeSection, LoopsMissingPlacesAndMisplacedRecordsMarkOnlyTheirFolder) {
  // The nodes in pre-order: root 0, zeta 1, sub 2, Alpha 3, Able 4, beta 5,
  // x 6, y 7, nowhere 8.
  const std::vector<PathRec> recs = {
      {"", kNoParent, 20},
      {"zeta", 0, 21},
      {"Alpha", 0, 22},
      {"sub", 1, 20},      // below zeta: the root again
      {"beta", 2, 24},
      {"Able", 2, 25},
      {"x", 4, 22},        // below beta: its grandparent again
      {"y", 4, 21},        // below beta: zeta, not on its path
      {"nowhere", 2, 0},   // below Alpha: no place
  };
  // sub points at the root's sector and x at Alpha's, each a folder on its own path from the root;
  // nowhere has sector 0. y points at zeta, which is not one of its ancestors, so y stays
  // undamaged.
  auto records = MakeRecords(recs);
  TTreeSection t;
  ASSERT_TRUE(t.BuildFromPathRecords(*records));
  std::vector<std::string> damaged;
  for (int32_t i = 0; i < t.GetCount(); ++i)
    if (t.IsDamaged(uint16_t(i))) damaged.push_back(t.GetPath(i));
  EXPECT_EQ(damaged, (std::vector<std::string>{"\\zeta\\sub\\", "\\Alpha\\beta\\x\\",
                                               "\\Alpha\\nowhere\\"}));

  // The marks come back with a short image of the tree.
  test::TempDir dir;
  // Empty file sections with one slot per node are enough for the tree to save; the damaged marks
  // must come back on load.
  TSectionCreator names(kFileNamesChunk, kPackedChunk), files(kFileRecordsChunk, kPackedChunk);
  names.SetCount(t.GetCount());
  files.SetCount(t.GetCount());
  const std::string file = (dir / "v.cdi").string();
  {
    TRiffFileWriter w(file);
    ASSERT_EQ(t.SaveSections(w, files, names), trDone);
    w.Commit();
  }
  TRiffFileReader r(file);
  TTreeSection loaded;
  std::unique_ptr<TSectionCreator> lr, ln;
  ASSERT_EQ(loaded.LoadSections(r, lr, ln), trDone);
  for (int32_t i = 0; i < t.GetCount(); ++i) EXPECT_EQ(loaded.IsDamaged(uint16_t(i)), t.IsDamaged(uint16_t(i))) << i;

  // Alpha's listing names beta at sector 99: beta is the damaged one, with
  // the date of its record; Alpha is read.
  const uint16_t alpha = 3, able = 4, beta = 5, nowhere = 8;
  ASSERT_EQ(t.GetPath(beta), "\\Alpha\\beta\\");
  // Alpha's listing names Able at its own sector, beta at 99 instead of 24, and nowhere at sector
  // 0. FitsListing still holds, but both beta and nowhere are reported as not listed, so a record
  // at sector 0 matches no child.
  TDirRecordStream listing(alpha);
  listing.Append(FolderRecord("Able", MakeExtentWord(25), 2048, false));
  listing.Append(FolderRecord("beta", MakeExtentWord(99), 2048, true));
  listing.Append(FolderRecord("nowhere", MakeExtentWord(0), 2048, false));
  EXPECT_TRUE(t.FitsListing(alpha, listing));
  EXPECT_EQ(t.ChildrenNotListed(alpha, listing), (std::vector<uint16_t>{beta, nowhere}));
  // Applying the listing still succeeds: Alpha is marked read, and beta is marked damaged while
  // taking the hidden bit and the date from its record. Its DirSize stays 0.
  ASSERT_TRUE(t.ApplyDirectoryDetails(listing));
  EXPECT_TRUE(t.GetNode(alpha)->ExtentWord & efFolderRead);
  EXPECT_TRUE(t.IsDamaged(beta));
  EXPECT_FALSE(t.IsDamaged(able));
  EXPECT_EQ(t.GetNode(beta)->Date, DirRecordDateToPacked({99, 12, 31, 23, 59, 58, 0}));
  EXPECT_TRUE(t.GetNode(beta)->ExtentWord & efHidden);
  EXPECT_EQ(t.GetNode(beta)->DirSize, 0);
}

// --- Chunks -------------------------------------------------------------------

std::vector<uint8_t> SectionData(const TRiffFileReader& r, uint32_t id) {
  // The raw bytes of one chunk. ReadData runs only for a non-empty chunk.
  TSectionReader s(r.FindSection(id));
  std::vector<uint8_t> out(size_t(s.DataSize()));
  if (!out.empty()) s.ReadData(out.data(), int64_t(out.size()));
  return out;
}

// A tree with only the root saves a single 24-byte node and a names chunk holding one empty CRLF
// line, with kPackedChunk in the chunk header.
TEST(TreeSection, RootOnlyTreeSavesOneNodeAndOneEmptyLine) {
  test::TempDir dir;
  auto recs = MakeRecords({{"", kNoParent, 20}});
  TTreeSection t;
  ASSERT_TRUE(t.BuildFromPathRecords(*recs));
  TSectionCreator records(kFileRecordsChunk, kPackedChunk), names(kFileNamesChunk, kPackedChunk);
  records.SetCount(1);
  names.SetCount(1);
  const std::string file = (dir / "root.cdi").string();
  {
    TRiffFileWriter w(file);
    ASSERT_EQ(t.SaveSections(w, records, names), trDone);
    w.Commit();
  }
  TRiffFileReader r(file);
  ASSERT_TRUE(r.Valid());
  EXPECT_EQ(SectionData(r, kTreeChunk).size(), 24u);
  EXPECT_EQ(SectionData(r, kTreeNamesChunk), (std::vector<uint8_t>{'\r', '\n'}));
  EXPECT_EQ(TSectionReader(r.FindSection(kTreeChunk)).Header().parameter, kPackedChunk);
}

// The DirSize and Date set on beta (node 5) must survive the save and load.
TEST(TreeSection, SavedChunksLoadBackToTheSameTreeAndListings) {
  test::TempDir dir;
  auto recs = MakeRecords(kVolume);
  TTreeSection t;
  ASSERT_TRUE(t.BuildFromPathRecords(*recs));
  t.GetNode(5)->DirSize = 7;
  t.GetNode(5)->Date = 123456;
  TSectionCreator records(kFileRecordsChunk, kPackedChunk), names(kFileNamesChunk, kPackedChunk);
  records.SetCount(7);
  names.SetCount(7);
  // Node 3 (Alpha) holds two 12-byte file records and 10 bytes of names; node 6 holds one record.
  records.SetString(3, std::string(24, 'r'));  // two files in Alpha
  names.SetString(3, "one\r\ntwo\r\n");
  records.SetString(6, std::string(12, 's'));  // one in x, the last node
  names.SetString(6, "three\r\n");
  const std::string file = (dir / "v.cdi").string();
  {
    TRiffFileWriter w(file);
    ASSERT_EQ(t.SaveSections(w, records, names), trDone);
    w.Commit();
  }
  TRiffFileReader r(file);
  ASSERT_TRUE(r.Valid());
  // In the chunk, bytes 18-23 hold the file count and names length.
  const auto tree = SectionData(r, kTreeChunk);
  // Node 3 starts at byte 3 * 24 = 72; its file count is 2, taken from 24 / 12, and its names
  // length is 10.
  EXPECT_EQ(ReadLE16(tree, 3 * 24 + 18), 2);
  EXPECT_EQ(ReadLE32(tree, 3 * 24 + 20), 10u);

  TTreeSection loaded;
  std::unique_ptr<TSectionCreator> lr, ln;
  ASSERT_EQ(loaded.LoadSections(r, lr, ln), trDone);
  EXPECT_EQ(AllPaths(loaded), AllPaths(t));
  for (uint16_t i = 0; i < 7; ++i) {
    EXPECT_EQ(loaded.GetNode(i)->Parent, t.GetNode(i)->Parent) << i;
    EXPECT_EQ(loaded.GetNode(i)->FirstChild, t.GetNode(i)->FirstChild) << i;
    EXPECT_EQ(loaded.GetNode(i)->NextSibling, t.GetNode(i)->NextSibling) << i;
    EXPECT_EQ(loaded.GetExtentWord(i), t.GetExtentWord(i)) << i;
  }
  EXPECT_EQ(loaded.GetNode(5)->DirSize, 7);
  EXPECT_EQ(loaded.GetNode(5)->Date, 123456u);
  EXPECT_EQ(lr->GetString(3), std::string(24, 'r'));
  EXPECT_EQ(ln->GetString(3), "one\r\ntwo\r\n");
  EXPECT_EQ(lr->GetString(6), std::string(12, 's'));
  EXPECT_EQ(ln->GetString(6), "three\r\n");
  // Node 4 was never given a string and loads with length 0.
  EXPECT_EQ(lr->GetLength(4), 0);
}

// 13 bytes is not a whole number of 12-byte records. 65534 records are accepted and 65535 refused.
// A tree with no nodes has nothing to save, whatever its sections hold.
TEST(TreeSection, SaveRefusesWhatTheChunksCannotHold) {
  test::TempDir dir;
  auto recs = MakeRecords(kVolume);
  TTreeSection t;
  ASSERT_TRUE(t.BuildFromPathRecords(*recs));
  struct Case {
    const char* what;
    std::string records;
    int32_t code;
  } cases[] = {
      {"records not whole", std::string(13, 'x'), trBadRecords},
      {"65534 files", std::string(65534 * 12, 'x'), trDone},
      {"65535 files", std::string(65535 * 12, 'x'), trTooManyRecords},
  };
  for (const auto& c : cases) {
    TSectionCreator records(kFileRecordsChunk, kPackedChunk), names(kFileNamesChunk, kPackedChunk);
    records.SetCount(7);
    names.SetCount(7);
    records.SetString(2, c.records);
    TRiffFileWriter w((dir / "x.cdi").string());
    EXPECT_EQ(t.SaveSections(w, records, names), c.code) << c.what;
  }
  TTreeSection empty;
  TSectionCreator records(kFileRecordsChunk, kPackedChunk), names(kFileNamesChunk, kPackedChunk);
  TRiffFileWriter w((dir / "e.cdi").string());
  EXPECT_EQ(empty.SaveSections(w, records, names), trNothingToSave);
}

// A short image written chunk by chunk, each chunk present only when given.
struct Chunks {
  // A nullopt chunk is left out of the file, while an empty vector writes the chunk with no data.
  std::optional<std::vector<uint8_t>> tree, tnam, frec, fnam;
};

// Builds 24-byte little-endian nodes: node i has the extent word of sector 20+i at offset 0, its
// depth word at 4, its file count at 18 and its names length at 20. All other bytes are zero.
std::vector<uint8_t> NodeBytes(const std::vector<std::pair<uint32_t, uint16_t>>& depthsAndFiles,
                               uint32_t namesLength = 0) {
  std::vector<uint8_t> out(depthsAndFiles.size() * 24);
  for (size_t i = 0; i < depthsAndFiles.size(); ++i) {
    WriteLE32(out, i * 24, MakeExtentWord(uint32_t(20 + i)));
    WriteLE32(out, i * 24 + 4, depthsAndFiles[i].first);
    WriteLE16(out, i * 24 + 18, depthsAndFiles[i].second);
    WriteLE32(out, i * 24 + 20, namesLength);
  }
  return out;
}

// The string's bytes with no terminator.
std::vector<uint8_t> Text(const std::string& s) { return {s.begin(), s.end()}; }

// Writes the present chunks in the order TREE, TNAM, FREC, FNAM, commits, and loads them back. Any
// code other than trDone must leave the tree empty with no records section returned.
int32_t LoadChunks(const Chunks& c) {
  test::TempDir dir;
  const std::string file = (dir / "c.cdi").string();
  {
    TRiffFileWriter w(file);
    auto put = [&](uint32_t id, const std::optional<std::vector<uint8_t>>& data) {
      if (!data) return;
      TSectionWriter s(id, kPackedChunk);
      s.WriteData(data->data(), int64_t(data->size()));
      s.SaveToStream(w);
    };
    put(kTreeChunk, c.tree);
    put(kTreeNamesChunk, c.tnam);
    put(kFileRecordsChunk, c.frec);
    put(kFileNamesChunk, c.fnam);
    w.Commit();
  }
  TRiffFileReader r(file);
  EXPECT_TRUE(r.Valid());
  TTreeSection t;
  std::unique_ptr<TSectionCreator> records, names;
  const int32_t code = t.LoadSections(r, records, names);
  if (code != trDone) {
    EXPECT_EQ(t.GetCount(), 0);
    EXPECT_EQ(records, nullptr);
  }
  return code;
}

TEST(TreeSection, CorruptChunksGiveTheirResultCodes) {
  // Three nodes: the root at depth 31, "a" at depth 0 and "b" at depth 1 below "a", none holding
  // files. Their names are three CRLF lines, the root's empty.
  const auto three = NodeBytes({{31, 0}, {0, 0}, {1, 0}});
  const auto threeNames = Text("\r\na\r\nb\r\n");
  const std::vector<uint8_t> none;
  struct Case {
    const char* what;
    Chunks chunks;
    int32_t code;
  } cases[] = {
      {"intact", {three, threeNames, none, none}, trDone},
      {"FNAM missing", {three, threeNames, none, std::nullopt}, trReadFailed},
      {"TREE missing", {std::nullopt, threeNames, none, none}, trReadFailed},
      {"TREE not whole nodes", {std::vector<uint8_t>(three.begin(), three.end() - 1), threeNames, none, none}, trTooManyRecords},
      {"names and nodes differ", {three, Text("\r\na\r\n"), none, none}, trTooManyRecords},
      {"depth jumps by two", {NodeBytes({{31, 0}, {0, 0}, {2, 0}}), threeNames, none, none}, trBadTree},
      {"first child below depth 0", {NodeBytes({{31, 0}, {1, 0}, {1, 0}}), threeNames, none, none}, trBadTree},
      {"no nodes", {none, none, none, none}, trBadTree},
      {"FREC reaches the last folder", {NodeBytes({{31, 2}, {0, 1}, {0, 0}}), threeNames, std::vector<uint8_t>(36), none}, trDone},
      {"FREC ends before the last folder", {NodeBytes({{31, 2}, {0, 1}, {0, 0}}), threeNames, std::vector<uint8_t>(24), none}, trRecordsShort},
      {"FNAM short", {NodeBytes({{31, 0}, {0, 0}, {0, 0}}, 4), threeNames, none, std::vector<uint8_t>(4)}, trNamesShort},
  };
  // With files of 2, 1 and 0 per node, 36 bytes is three whole records; 24 bytes leaves node 1's
  // record missing. In the last case each of three nodes claims 4 bytes of names, 12 in all, but
  // only 4 are given.
  for (const auto& c : cases) EXPECT_EQ(LoadChunks(c.chunks), c.code) << c.what;
}

}  // namespace
}  // namespace vt
