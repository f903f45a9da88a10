/*
 * Exercises the disc model's ISO 9660 reading: it decodes identifiers, parses path tables from raw
 * bytes, reads tables sector by sector, indexes directory streams, pairs primary and Joliet trees,
 * looks up extents and walks folders breadth first. Tables are built in memory with AddPathRecord
 * and the Bytes and Ucs2 helpers. FakeFolderSource and its subclass TableSource answer the reads,
 * serving listings or sectors and recording what was opened or read. Extent words pair a sector
 * with flag bits in the low byte, as MakeExtentWord(20) matching an expected 20u << 8 shows.
 * Failure comes back as a null stream or a false return, and several tests check that nothing more
 * was read after a refusal or a stop.
 */
#include "disc/model/kCdRead.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/disc/isoImageSource.h"

namespace vt {
namespace {

using test::AddPathRecord;
using test::FakeFolderSource;

// --- Path tables from bytes --------------------------------------------------------

// One path-table record (ECMA-119 9.4) in L or M byte order.
std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }
// Writes each UTF-16 unit high byte first, the big-endian order Joliet identifiers use, so u"vu"
// becomes 00 76 00 75.
std::vector<uint8_t> Ucs2(const std::u16string& s) {
  std::vector<uint8_t> out;
  for (char16_t c : s) {
    out.push_back(uint8_t(c >> 8));
    out.push_back(uint8_t(c));
  }
  return out;
}

// A table holding only the root record: parent number 1 and the single zero identifier byte. The
// extent defaults to 20, and the path-table check against a walk passes 10 instead.
std::vector<uint8_t> RootOnly(bool bigEndian, uint32_t extent = 20) {
  std::vector<uint8_t> t;
  AddPathRecord(t, bigEndian, extent, 1, {0});
  return t;
}

// One parse case: names and extents are listed per record in table order. Each valid case is laid
// out so that record i's parent is record i-1, which Parses relies on.
struct TableCase {
  const char* what;
  std::vector<uint8_t> table;
  // Kind 2 is used with 8-bit identifiers and kind 3 with UCS-2 ones; under kind 3 an odd
  // identifier length is refused.
  uint8_t kind;
  bool bigEndian;
  bool valid;
  std::vector<std::string> names;   // when valid
  std::vector<uint32_t> extents;    // when valid
  // Only the ISO 9660:1999 case changes how kind-2 identifiers are read.
  TIsoNames primaryNames = TIsoNames::Iso9660;
};

// Valid tables come first, then malformed ones that must parse to a null stream.
std::vector<TableCase> TableCases() {
  std::vector<TableCase> cases;
  {
    auto t = RootOnly(false);
    AddPathRecord(t, false, 21, 1, Bytes("DOCS;1"));
    // Parent numbers in the bytes are 1-based and stored 0-based, so SUB's parent number 2 becomes
    // Parent 1, while the root gets kNoParent.
    AddPathRecord(t, false, 22, 2, Bytes("SUB"));
    // A folder's identifier carries no version: ";1" is part of its name.
    cases.push_back({"folder name whole, odd padding", t, 2, false, true, {"", "DOCS;1", "SUB"},
                     {20u << 8, 21u << 8, 22u << 8}});
  }
  {
    // Besides the extent, it holds length 1, no extended attribute sectors, parent number 1, a
    // zero identifier and a zero padding byte. The parsed word is 256 << 8 = 65536.
    std::vector<uint8_t> t = {1, 0, 0, 0, 1, 0, 0, 1, 0, 0};  // M table, extent 00 00 01 00
    cases.push_back({"M table extent 256", t, 2, true, true, {""}, {65536}});
  }
  {
    auto t = RootOnly(true);
    // 0x123456 fits in 24 bits, so it is kept as (0x123456 << 8) | 0x20; é and à come out as the
    // UTF-8 pairs C3 A9 and C3 A0.
    AddPathRecord(t, true, 0x123456, 1, Ucs2(u"D\u00e9j\u00e0 vu"));
    cases.push_back({"Joliet UCS-2", t, 3, true, true, {"", "D\xC3\xA9j\xC3\xA0 vu"},
                     {(20u << 8) | 0x20, (0x123456u << 8) | 0x20}});
  }
  {
    // A folder named by the long-Joliet option of a mastering tool: whole.
    auto t = RootOnly(true);
    // 100 UCS-2 units take 200 identifier bytes, yet all 100 characters are kept because the limit
    // counts characters.
    std::u16string name(100, u'N');
    AddPathRecord(t, true, 21, 1, Ucs2(name));
    cases.push_back({"100 Joliet characters", t, 3, true, true, {"", std::string(100, 'N')},
                     {(20u << 8) | 0x20, (21u << 8) | 0x20}});
  }
  {
    // An identifier of 8-bit text is read as a directory record's is: whole
    // up to the 130 characters a name keeps.
    auto t = RootOnly(false);
    // 140 single-byte characters are cut to the 130 a name keeps.
    AddPathRecord(t, false, 21, 1, Bytes(std::string(140, 'N')));
    cases.push_back({"140 bytes", t, 2, false, true, {"", std::string(130, 'N')}, {20u << 8, 21u << 8}});
  }
  {
    // An ISO 9660:1999 table names its folders whole, ";1" and all.
    auto t = RootOnly(false);
    AddPathRecord(t, false, 21, 1, Bytes("semi;colon52"));
    AddPathRecord(t, false, 22, 2, Bytes("DOCS;1"));
    cases.push_back({"ISO 9660:1999 names whole", t, 2, false, true, {"", "semi;colon52", "DOCS;1"},
                     {20u << 8, 21u << 8, 22u << 8}, TIsoNames::Iso1999});
  }
  // Adds a case that must fail; kind 2 unless given.
  auto bad = [&](const char* what, std::vector<uint8_t> t, uint8_t kind = 2) {
    cases.push_back({what, std::move(t), kind, false, false, {}, {}});
  };
  // The bytes match a little-endian root record at sector 20 with parent 1, except that the byte
  // after the one-byte identifier is 1 rather than 0.
  bad("root id 00 01", {1, 0, 20, 0, 0, 0, 1, 0, 0, 1});
  // The root's identifier must be exactly one zero byte; two zeros are refused.
  bad("root id of 2 bytes", [] { std::vector<uint8_t> t; AddPathRecord(t, false, 20, 1, {0, 0}); return t; }());
  {
    auto t = RootOnly(false);
    AddPathRecord(t, false, 21, 2, Bytes("SELF"));  // parent 2 is record 1 itself
    // Refused because a record's parent must come earlier in the table.
    bad("parent not before", t);
  }
  {
    auto t = RootOnly(false);
    AddPathRecord(t, false, 21, 0, Bytes("ZERO"));  // 0 - 1 wraps to 65535
    bad("parent number 0", t);
  }
  {
    auto t = RootOnly(false);
    // Three identifier bytes cannot be whole UCS-2 units, so the kind-3 parse refuses the table.
    AddPathRecord(t, false, 21, 1, {0, 'A', 0});
    bad("odd Joliet length", t, 3);
  }
  {
    auto t = RootOnly(false);
    AddPathRecord(t, false, 21, 1, Bytes("CUT"));
    // Dropping three bytes leaves the last record's three-byte identifier running past the end of
    // the table.
    t.resize(t.size() - 3);
    bad("record beyond the bytes", t);
  }
  {
    auto t = RootOnly(false);
    // 0x1000000 is 2^24, one past the largest sector that fits above the flag byte.
    AddPathRecord(t, false, 0x1000000, 1, Bytes("FAR"));
    bad("extent beyond 24 bits", t);
  }
  // An empty table has no root, so it is refused.
  bad("empty", {});
  return cases;
}

// Identifiers as each kind of tree writes them: a version is taken off only
// where a tree writes one (ECMA-119 and Joliet, never ISO 9660:1999), and
// only when it plainly is one; names are whole in their characters up to
// the 130 a record keeps, however many bytes those take.
TEST(IsoIdentifierNames, ReadAsTheirTreeWritesThem) {
  // Repeats s n times to build long UTF-8 names.
  const auto times = [](const std::string& s, int n) {
    std::string out;
    for (int k = 0; k < n; ++k) out += s;
    return out;
  };
  // i70 is 70 × 2 = 140 bytes but 70 characters. jp is 15 × 3 characters × 3 bytes plus ".txt",
  // which is 139 bytes and 49 characters. Both stay under 130 characters, so neither is cut.
  const std::string i70 = times("\u00ef", 70), jp = times("\u65e5\u672c\u8a9e", 15) + ".txt";
  // genisoimage cuts a long identifier at 207 bytes, inside a character:
  // its bytes stay as they are (isoinfo and the kernel show them so).
  const std::string writerCut = times("\u00ef", 103) + "\xC3";
  // cut is the expected truncation flag; folder marks the identifier as a folder's, which never
  // loses a ";n" ending.
  struct Case {
    const char* what;
    std::vector<uint8_t> id;
    TIsoNames names;
    std::string name;
    bool cut;
    bool folder = false;
  };
  const Case cases[] = {
      {"version", Bytes("FILE.TXT;1"), TIsoNames::Iso9660, "FILE.TXT", false},
      {"semicolon inside", Bytes("semi;colon10"), TIsoNames::Iso9660, "semi;colon10", false},
      {"semicolon inside, version", Bytes("semi;colon10;1"), TIsoNames::Iso9660, "semi;colon10", false},
      {"folder: never a version", Bytes("v;2"), TIsoNames::Iso9660, "v;2", false, true},
      {"Joliet folder: never a version", Ucs2(u"v;2"), TIsoNames::Joliet, "v;2", false, true},
      {"1999: semicolon", Bytes("semi;colon10"), TIsoNames::Iso1999, "semi;colon10", false},
      {"1999: no version", Bytes("ver;1"), TIsoNames::Iso1999, "ver;1", false},
      {"1999: up to the first zero", {'a', 'b', 0, 'c'}, TIsoNames::Iso1999, "ab", false},
      {"70 two-byte characters", Bytes(i70), TIsoNames::Iso1999, i70, false},
      {"49 characters of 139 bytes", Bytes(jp), TIsoNames::Iso1999, jp, false},
      {"138 characters", Bytes(std::string(138, 'n')), TIsoNames::Iso1999, std::string(130, 'n'), true},
      {"cut by the writer", Bytes(writerCut), TIsoNames::Iso1999, writerCut, false},
      {"Latin-1", {'c', 'a', 'f', 0xE9}, TIsoNames::Iso9660, "caf\u00e9", false},
      {"Joliet version", Ucs2(u"a;1"), TIsoNames::Joliet, "a", false},
      {"Joliet 110 characters", Ucs2(std::u16string(110, u'\ud55c')), TIsoNames::Joliet, times("\ud55c", 110), false},
      {"Joliet 140 characters", Ucs2(std::u16string(140, u'\ud55c')), TIsoNames::Joliet, times("\ud55c", 130), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts at the opposite of the expected flag, so a match proves IsoIdentifierName wrote it.
    bool cut = !c.cut;
    EXPECT_EQ(IsoIdentifierName(c.id, c.names, c.folder, &cut), c.name);
    EXPECT_EQ(cut, c.cut);
  }
}

class PathTableBytes : public ::testing::TestWithParam<TableCase> {};

TEST_P(PathTableBytes, Parses) {
  const TableCase& c = GetParam();
  // Takes the bytes, their length, the table kind, the byte order and the naming of kind-2
  // identifiers; a refused table gives null.
  auto s = ParsePathTable(c.table, uint32_t(c.table.size()), c.kind, c.bigEndian, c.primaryNames);
  ASSERT_EQ(s != nullptr, c.valid);
  if (!s) return;
  ASSERT_EQ(s->GetRecordCount(), int32_t(c.names.size()));
  for (int32_t i = 0; i < s->GetRecordCount(); ++i) {
    EXPECT_EQ(s->Record(i)->Name.View(), c.names[size_t(i)]) << i;
    EXPECT_EQ(s->Record(i)->Extent, c.extents[size_t(i)]) << i;
    // Parent is the 0-based index of the record before, matching how every valid case was built.
    EXPECT_EQ(s->Record(i)->Parent, i == 0 ? kNoParent : uint32_t(i - 1)) << i;
    // Parsing reads no directory, so no record has a listing attached yet.
    EXPECT_EQ(s->Record(i)->Directory, nullptr);
  }
}

// Names each instance from its what text, turning characters that are not alphanumeric into '_' as
// gtest requires. The uint8_t cast keeps isalnum defined for bytes above 127.
INSTANTIATE_TEST_SUITE_P(Cases, PathTableBytes, ::testing::ValuesIn(TableCases()),
                         [](const auto& info) {
                           std::string n = info.param.what;
                           for (char& ch : n)
                             if (!isalnum(uint8_t(ch))) ch = '_';
                           return n;
                         });

TEST(PathTableBytes, StopsAt65534Records) {
  auto t = RootOnly(false);
  // The root plus kMaxFolderRecords - 1 children gives exactly kMaxFolderRecords records, which
  // are accepted.
  for (int i = 1; i < kMaxFolderRecords; ++i) AddPathRecord(t, false, 100 + uint32_t(i), 1, {'A'});
  auto full = ParsePathTable(t, uint32_t(t.size()), 2, false);
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(full->GetRecordCount(), kMaxFolderRecords);
  // One record more and the whole table is refused, not cut.
  AddPathRecord(t, false, 99, 1, {'B'});
  EXPECT_EQ(ParsePathTable(t, uint32_t(t.size()), 2, false), nullptr);
}

// A path table served from memory at a chosen place in a volume.
class TableSource : public FakeFolderSource {
 public:
  // Sector images, indexed by sector × kSectorBytes; reads counts every ReadSectors call, refused
  // ones included.
  std::vector<uint8_t> volume;
  uint32_t tableSector = 20, tableSize = 0, volumeEnd = 0;
  int reads = 0;
  // Only the kind-2 table exists. The L and M locations both point at tableSector, so either byte
  // order finds the same bytes.
  bool GetPathTableLocation(uint8_t kind, uint32_t& l, uint32_t& m, uint32_t& size) override {
    if (kind != 2) return false;
    l = m = MakeExtentWord(tableSector);
    size = tableSize;
    return true;
  }
  TDriveResult ReadSectors(uint32_t sector, uint32_t count, uint8_t* buffer) override {
    ++reads;
    // Serves only one sector per call and refuses any sector whose end lies past the buffer; the
    // 64-bit product keeps a large sector number from wrapping.
    if (count != 1 || (uint64_t(sector) + 1) * kSectorBytes > volume.size()) return dr::kCannotServe;
    std::memcpy(buffer, volume.data() + size_t(sector) * kSectorBytes, kSectorBytes);
    return 0;
  }
  uint32_t VolumeEndSector() override { return volumeEnd; }
};

TEST(ReadPathTable, ReadsSectorBySectorInsideTheVolume) {
  TableSource src;
  auto t = RootOnly(false);
  for (int i = 1; i < 300; ++i) AddPathRecord(t, false, 100 + uint32_t(i), 1, Bytes("DIRECTORY_NAME"));
  // Each DIRECTORY_NAME record is 22 bytes, so 299 of them plus the root spill into a fourth
  // sector.
  src.tableSize = uint32_t(t.size());  // a little over 3 sectors
  ASSERT_EQ((src.tableSize + kSectorBytes - 1) / kSectorBytes, 4u);
  src.volume.resize(30 * kSectorBytes);
  // Placed at sector 20 to match the default tableSector.
  std::copy(t.begin(), t.end(), src.volume.begin() + 20 * kSectorBytes);
  src.volumeEnd = 30;

  auto s = TPathRecordExStream::ReadPathTable(src, 2, false);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->GetRecordCount(), 300);
  // One read per table sector: four.
  EXPECT_EQ(src.reads, 4);
  EXPECT_EQ(TPathRecordExStream::ReadPathTable(src, 3, false), nullptr);  // no Joliet table
  // Kind 1 is refused by GetPathTableLocation just as kind 3 is.
  EXPECT_EQ(TPathRecordExStream::ReadPathTable(src, 1, false), nullptr);

  // The table occupies sectors 20 to 23.
  src.volumeEnd = 23;  // the table's last sector lies beyond the volume
  EXPECT_EQ(TPathRecordExStream::ReadPathTable(src, 2, false), nullptr);
  src.volumeEnd = 0;
  // A size of 0xFFFFFFFF needs far more sectors than the volume holds; reads stays 0.
  src.tableSize = 0xFFFFFFFF;  // a damaged size is refused before anything is read
  src.reads = 0;
  EXPECT_EQ(TPathRecordExStream::ReadPathTable(src, 2, false), nullptr);
  EXPECT_EQ(src.reads, 0);
  src.tableSize = uint32_t(t.size());
  // Only sectors 0 to 21 remain, so the read of sector 22 returns kCannotServe and the whole table
  // is refused.
  src.volume.resize(22 * kSectorBytes);  // unreadable third sector
  EXPECT_EQ(TPathRecordExStream::ReadPathTable(src, 2, false), nullptr);
}

// --- Directory streams ---------------------------------------------------------------

struct NamesLineCase {
  // extentIn is the record's extent before indexing; extentOut is what BuildIndexes leaves in both
  // the record and its packed copy.
  const char* name;
  const char* shortName;
  uint16_t attributes;
  uint32_t extentIn;
  const char* line;
  uint32_t extentOut;
};

class NamesLine : public ::testing::TestWithParam<NamesLineCase> {};

TEST_P(NamesLine, Builds) {
  const NamesLineCase& c = GetParam();
  TDirRecordStream s(7);
  TDirRecord r = FakeFolderSource::File(c.name, 0, 5);
  r.ShortName.Assign(c.shortName);
  r.Attributes = c.attributes;
  r.Extent = c.extentIn;
  s.Append(r);
  s.BuildIndexes();
  // Each file adds one line ending in CRLF.
  EXPECT_EQ(s.NamesText, std::string(c.line) + "\r\n");
  EXPECT_EQ(s.Record(0)->Extent, c.extentOut);
  // One file packs into 12 bytes.
  ASSERT_EQ(s.PackedFiles.size(), 12u);
  EXPECT_EQ(TPackedFileRecord::ReadFrom(s.PackedFiles, 0).ExtentWord, c.extentOut);
}

// Short names matching the long name apart from case, and the 13-character one, are left out of
// the line; CR and LF become '_'. The low byte of the extent is rewritten, for example 0x1234FF to
// 0x123420, and a hidden file's 0x123400 to 0x123480.
INSTANTIATE_TEST_SUITE_P(
    Cases, NamesLine,
    ::testing::Values(
        NamesLineCase{"readme.txt", "README.TXT", 0, 0x1234A5, "readme.txt", 0x1234A5},
        NamesLineCase{"Long file name.doc", "LONG_FIL.DOC", 0, 0x1234A5,
                      "LONG_FIL.DOCLong file name.doc", 0x12342C},
        NamesLineCase{"plain", "", 0, 0x1234FF, "plain", 0x123420},
        NamesLineCase{"thirteen", "THIRTEEN_LONG", 0, 0x123400, "thirteen", 0x123400},
        NamesLineCase{"hidden", "", daHidden, 0x123400, "hidden", 0x123480},
        NamesLineCase{"gone", "", daDeleted, 0x123400, "gone", 0x123410},
        NamesLineCase{"two\r\nlines", "", 0, 0x123400, "two__lines", 0x123400}));

TEST(DirRecordStream, IndexesByNameAndPacksFiles) {
  TDirRecordStream s(3);
  // Lookups give null until BuildIndexes has run.
  EXPECT_EQ(s.GetFileRecord(0), nullptr);  // nothing before indexing
  s.Append(FakeFolderSource::File("beta", 40, 0x123456789LL));
  s.Append(FakeFolderSource::Folder("Zeta", 30));
  s.Append(FakeFolderSource::File("Alpha", 41, 1));
  s.Append(FakeFolderSource::Folder("alpha", 31));
  // After indexing, the deleted folder's extent carries efDeleted, as checked below.
  s.Record(3)->Attributes |= daDeleted;
  s.Record(0)->Date = {120, 5, 6, 7, 8, 9, 0};
  s.BuildIndexes();

  // The deleted folder still counts.
  EXPECT_EQ(s.FileCount, 2);
  EXPECT_EQ(s.FolderCount, 2);
  // Files are ordered without regard to case, so Alpha comes before beta whatever the append
  // order.
  EXPECT_EQ(s.Name(*s.GetFileRecord(0)), "Alpha");
  EXPECT_EQ(s.Name(*s.GetFileRecord(1)), "beta");
  EXPECT_EQ(s.GetFileRecord(2), nullptr);
  EXPECT_EQ(s.Name(*s.GetFolderRecord(0)), "alpha");
  EXPECT_EQ(s.GetFolderRecord(0)->Extent, MakeExtentWord(31, efDeleted));
  EXPECT_EQ(s.GetFolderRecord(-1), nullptr);
  // The lookup ignores efHidden but not efJoliet, and it finds only folders.
  EXPECT_EQ(s.Name(*s.FindFolderByExtent(MakeExtentWord(30, efHidden))), "Zeta");
  EXPECT_EQ(s.FindFolderByExtent(MakeExtentWord(30, efJoliet)), nullptr);
  EXPECT_EQ(s.FindFolderByExtent(MakeExtentWord(40)), nullptr);  // a file, not a folder

  // Only files appear in NamesText, in index order.
  EXPECT_EQ(s.NamesText, "Alpha\r\nbeta\r\n");
  // The second packed record begins at byte 12.
  const TPackedFileRecord beta = TPackedFileRecord::ReadFrom(s.PackedFiles, 12);
  EXPECT_EQ(beta.ExtentWord, MakeExtentWord(40));
  EXPECT_EQ(beta.Size, 0x23456789u);  // the low 32 bits
  EXPECT_EQ(beta.Date, DirRecordDateToPacked({120, 5, 6, 7, 8, 9, 0}));
  const std::vector<uint8_t> firstBytes(s.PackedFiles.begin(), s.PackedFiles.begin() + 12);
  // Alpha's record holds the extent word 41 << 8, little-endian, with 41 = 0x29 in the second
  // byte, then size 1 in four bytes, then a date of zero.
  EXPECT_EQ(firstBytes, (std::vector<uint8_t>{0x00, 41, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(MergeNameTrees, PairsTwinsAndRefusesUnequalCounts) {
  auto primary = [] {
    auto s = std::make_unique<TDirRecordStream>();
    s->Append(FakeFolderSource::Folder("ALPHA", 30));
    s->Append(FakeFolderSource::File("LONG_FIL.DOC", 40, 3));
    s->Append(FakeFolderSource::Folder("ZETA", 31));
    return s;
  };
  auto joliet = [](bool sameOrder) {
    auto s = std::make_unique<TDirRecordStream>();
    auto a = FakeFolderSource::Folder("alpha", 50, efJoliet);
    auto l = FakeFolderSource::File("Long file name.doc", 40, 3);
    // The Joliet file keeps sector 40 and adds only the Joliet bit.
    l.Extent |= efJoliet;
    auto z = FakeFolderSource::Folder("Zeta", 51, efJoliet);
    // Sorted by their own names, the Joliet entries come as Long, Zeta, alpha.
    for (const auto& r : sameOrder ? std::vector{a, l, z} : std::vector{l, z, a}) s->Append(r);
    return s;
  };
  for (bool sameOrder : {true, false}) {
    auto target = primary();
    auto other = joliet(sameOrder);
    // In both orders each primary record takes its twin's name as ShortName, its extent as Extent2
    // and its size as Size2.
    ASSERT_TRUE(MergeNameTrees(*target, other.get()));
    EXPECT_EQ(target->ShortName(*target->Record(0)), "alpha") << sameOrder;
    EXPECT_EQ(target->Record(0)->Extent2, MakeExtentWord(50, efJoliet)) << sameOrder;
    // The twin's long name is cut to 13 characters.
    EXPECT_EQ(target->ShortName(*target->Record(1)), "Long file nam") << sameOrder;  // 13 characters
    EXPECT_EQ(target->Record(1)->Size2, 3) << sameOrder;
    EXPECT_EQ(target->ShortName(*target->Record(2)), "Zeta") << sameOrder;
    EXPECT_EQ(target->Record(2)->Extent2, MakeExtentWord(51, efJoliet)) << sameOrder;
  }
  auto target = primary();
  auto other = joliet(true);
  // With an extra Joliet entry the counts differ, so the merge is refused; the loop below shows
  // the target was left untouched.
  other->Append(FakeFolderSource::File("extra", 60, 1));
  EXPECT_FALSE(MergeNameTrees(*target, other.get()));
  EXPECT_FALSE(MergeNameTrees(*target, nullptr));
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(target->ShortName(*target->Record(i)).empty());
    EXPECT_EQ(target->Record(i)->Extent2, 0u);
  }
}

// --- Path records and the folder walk -----------------------------------------------------

TEST(FindPathRecordByExtent, FirstRecordThenFirstField) {
  // FindPathRecordByExtent returns 0 for a match in Extent and 1 for a match in Extent2, with the
  // index; a miss returns 3 with index -1.
  TPathRecordExStream s;
  auto add = [&](uint32_t e, uint32_t e2) {
    TPathRecordEx* r = s.AppendRecord();
    r->Extent = e;
    r->Extent2 = e2;
  };
  add(MakeExtentWord(10), MakeExtentWord(50));
  add(MakeExtentWord(20), MakeExtentWord(10, efJoliet));
  add(MakeExtentWord(30), MakeExtentWord(20));
  add(MakeExtentWord(50), 0);
  struct {
    uint32_t word;
    uint8_t result;
    int32_t index;
  } const cases[] = {
      {MakeExtentWord(10), 0, 0},
      {MakeExtentWord(10, efJoliet), 1, 1},      // the tree bit tells the two apart
      {MakeExtentWord(20, efHidden), 0, 1},      // other flag bits do not
      {MakeExtentWord(50), 1, 0},                // record 0's second extent before record 3
      {MakeExtentWord(40), 3, -1},
      {0x000000FF, 3, -1},                       // sector 0 names no place
  };
  for (const auto& c : cases) {
    // Set to 99 so the check proves the call wrote the index.
    int32_t index = 99;
    EXPECT_EQ(FindPathRecordByExtent(s, c.word, index), c.result) << std::hex << c.word;
    EXPECT_EQ(index, c.index) << std::hex << c.word;
  }
  // A second extent set later is found at once.
  s.SetSecondExtent(3, MakeExtentWord(77), "SEVEN");
  int32_t index;
  // SetSecondExtent also sets ShortName, and lookups see the new extent immediately.
  EXPECT_EQ(FindPathRecordByExtent(s, MakeExtentWord(77), index), 1);
  EXPECT_EQ(index, 3);
  EXPECT_EQ(s.Record(3)->ShortName.View(), "SEVEN");
  // Deleting a record moves the ones behind it down, and lookups follow.
  s.DeleteRecord(0);
  // Old record 1 is now index 0. Plain sector 10 lived only in the deleted record's Extent, since
  // the moved record holds it with the Joliet bit, so it is no longer found.
  EXPECT_EQ(FindPathRecordByExtent(s, MakeExtentWord(20), index), 0);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(FindPathRecordByExtent(s, MakeExtentWord(10), index), 3);
}

// One callback report: the folder's path, its extent and how it was read.
struct Report {
  std::string path;
  uint32_t extent;
  uint8_t result;
};

// The callback returns false once stopAfter reports are in, which stops the walk. out is captured
// by reference and must outlive it.
TFolderReadProc Collect(std::vector<Report>& out, size_t stopAfter = SIZE_MAX) {
  return [&out, stopAfter](int16_t node, uint32_t extent, const std::string& path, uint8_t result) {
    // None of these walks passes a node.
    EXPECT_EQ(node, -1);
    out.push_back({path, extent, result});
    return out.size() < stopAfter;
  };
}

TEST(ReadFolders, WalksBreadthFirstInNameOrder) {
  FakeFolderSource src;
  src.roots[0] = MakeExtentWord(10);
  src.directories[MakeExtentWord(10)] = {FakeFolderSource::Folder("B", 12),
                                        FakeFolderSource::File("f", 90, 1),
                                        FakeFolderSource::Folder("a", 11)};
  src.directories[MakeExtentWord(11)] = {FakeFolderSource::Folder("c", 13)};
  src.directories[MakeExtentWord(12)] = {};
  src.directories[MakeExtentWord(13)] = {FakeFolderSource::File("g", 91, 1)};
  TPathRecordExStream s;
  std::vector<Report> reports;
  // false selects the primary tree, which starts at roots[0].
  ASSERT_TRUE(s.ReadFromRoot(src, false, Collect(reports)));
  ASSERT_EQ(reports.size(), 4u);
  // Breadth first: the root, then its folders ignoring case (a before B), then a's child c. The
  // file f gets no record.
  const char* paths[] = {"\\", "\\a\\", "\\B\\", "\\a\\c\\"};
  const uint32_t parents[] = {kNoParent, 0, 0, 1};
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(reports[size_t(i)].path, paths[i]);
    EXPECT_EQ(reports[size_t(i)].result, frRead);
    EXPECT_EQ(s.Record(i)->Parent, parents[i]);
    ASSERT_NE(s.Record(i)->Directory, nullptr);
    EXPECT_TRUE(s.Record(i)->Directory->Indexed);
    // Each directory's Tag is its record index.
    EXPECT_EQ(s.Record(i)->Directory->Tag, i);
  }
  EXPECT_EQ(s.Record(3)->Directory->Name(*s.Record(3)->Directory->GetFileRecord(0)), "g");
  // The stream already holds records, and record 0 must be the root, so a second walk fails.
  EXPECT_FALSE(s.ReadFromRoot(src, false, nullptr));  // record 0 must be the root
}

TEST(ReadFolders, UnreadableFoldersAndTheCallbackStop) {
  FakeFolderSource src;
  src.roots[0] = MakeExtentWord(10);
  // roots[1] is the Joliet tree's root.
  src.roots[1] = MakeExtentWord(10, efJoliet);
  // The root reads only in the Joliet tree; folder A in neither.
  src.directories[MakeExtentWord(10, efJoliet)] = {FakeFolderSource::Folder("A", 11, efJoliet),
                                                  FakeFolderSource::Folder("B", 12, efJoliet)};
  src.directories[MakeExtentWord(12, efJoliet)] = {};
  {
    TPathRecordExStream s;
    std::vector<Report> reports;
    // The root is reported frOtherTree.
    ASSERT_TRUE(s.ReadFromRoot(src, true, Collect(reports)));
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].result, frOtherTree);
    EXPECT_EQ(reports[1].path, "\\A\\");
    // A folder with no listing in either tree is reported frUnreadable and has no Directory, yet
    // the walk still reaches B.
    EXPECT_EQ(reports[1].result, frUnreadable);
    EXPECT_EQ(s.Record(1)->Directory, nullptr);
    EXPECT_EQ(reports[2].result, frRead);
  }
  {
    TPathRecordExStream s;
    std::vector<Report> reports;
    src.opened.clear();
    // The callback stops after the first report: the walk returns false and only sector 10 was
    // opened.
    EXPECT_FALSE(s.ReadFromRoot(src, true, Collect(reports, 1)));
    EXPECT_EQ(reports.size(), 1u);
    for (uint32_t e : src.opened) EXPECT_EQ(ExtentSector(e), 10u);  // no folder read after the stop
  }
}

TEST(ReadFolders, InconsistenciesEndTheWalk) {
  using F = FakeFolderSource;
  struct Case {
    const char* what;
    std::map<uint32_t, std::vector<TDirRecord>> directories;
  };
  const std::vector<Case> cases = {
      {"second parent",
       {{MakeExtentWord(10), {F::Folder("A", 11), F::Folder("B", 12)}},
        {MakeExtentWord(11), {F::Folder("X", 20)}},
        {MakeExtentWord(12), {F::Folder("Y", 20)}}}},
      {"folder listed twice", {{MakeExtentWord(10), {F::Folder("A", 11), F::Folder("A2", 11)}}}},
  };
  for (const auto& c : cases) {
    FakeFolderSource src;
    src.roots[0] = MakeExtentWord(10);
    src.directories = c.directories;
    TPathRecordExStream s;
    // Either inconsistency makes the walk return false.
    EXPECT_FALSE(s.ReadFromRoot(src, false, nullptr)) << c.what;
  }
}

// A folder whose record names its own place or one of its parents' would
// list the same folders inside itself for ever: it is kept, said
// unreadable and not read, and the walk goes on to the folders after it.
TEST(ReadFolders, LoopsAreKeptUnreadAndTheWalkGoesOn) {
  using F = FakeFolderSource;
  struct Case {
    const char* what;
    uint32_t target;  // the place the looping record names
  };
  // Targets 10, 11 and 12 are the root, A and B.
  for (const Case& c : {Case{"to the root", 10}, Case{"to its parent", 11}, Case{"to itself", 12}}) {
    SCOPED_TRACE(c.what);
    FakeFolderSource src;
    src.roots[0] = MakeExtentWord(10);
    src.directories[MakeExtentWord(10)] = {F::Folder("A", 11), F::Folder("Z", 13)};
    src.directories[MakeExtentWord(11)] = {F::Folder("B", 12)};
    src.directories[MakeExtentWord(12)] = {F::Folder("LOOP", c.target), F::File("b.txt", 40, 5)};
    src.directories[MakeExtentWord(13)] = {F::File("z.txt", 41, 3)};
    TPathRecordExStream s;
    std::vector<Report> reports;
    ASSERT_TRUE(s.ReadFromRoot(src, false, Collect(reports)));
    std::map<std::string, uint8_t> results;
    for (const Report& r : reports) results[r.path] = r.result;
    const std::map<std::string, uint8_t> expected = {{"\\", frRead},     {"\\A\\", frRead},
                                                     {"\\Z\\", frRead},  {"\\A\\B\\", frRead},
                                                     {"\\A\\B\\LOOP\\", frUnreadable}};
    EXPECT_EQ(results, expected);
    // Every directory was opened once.
    std::map<uint32_t, int> opened;
    for (uint32_t e : src.opened) ++opened[ExtentSector(e)];
    // The looping record's target is never reopened.
    EXPECT_EQ(opened, (std::map<uint32_t, int>{{10, 1}, {11, 1}, {12, 1}, {13, 1}}));
    // Five records: the root, A, Z, B and LOOP, with LOOP last because it sits in the deepest
    // level.
    ASSERT_EQ(s.GetRecordCount(), 5);
    EXPECT_EQ(s.Record(4)->Name.View(), "LOOP");
    EXPECT_EQ(s.Record(4)->Directory, nullptr);
  }
}

TEST(ReadFolders, ChecksFoldersAgainstAPathTable) {
  using F = FakeFolderSource;
  auto table = [] {
    // The table puts the root at sector 10 and DOCS at 11.
    auto t = RootOnly(false, 10);
    AddPathRecord(t, false, 11, 1, Bytes("DOCS"));
    return ParsePathTable(t, uint32_t(t.size()), 2, false);
  };
  FakeFolderSource src;
  // DOCS has an empty listing in all three runs.
  src.directories[MakeExtentWord(11)] = {};

  src.directories[MakeExtentWord(10)] = {F::Folder("DOCS", 11)};
  auto good = table();
  // ReadFolders walks from the parsed records. A listing that agrees with the table passes and
  // adds no records.
  EXPECT_TRUE(good->ReadFolders(src, nullptr));
  EXPECT_EQ(good->GetRecordCount(), 2);

  src.directories[MakeExtentWord(10)] = {F::Folder("OTHER", 11)};
  // The listing names OTHER where the table has DOCS, so the walk fails.
  EXPECT_FALSE(table()->ReadFolders(src, nullptr));

  // A second extent the record does not hold yet is taken; a different one
  // on a later visit ends the walk.
  auto withTwin = F::Folder("DOCS", 11);
  withTwin.Extent2 = MakeExtentWord(21, efJoliet);
  withTwin.ShortName.Assign("Docs");
  src.directories[MakeExtentWord(10)] = {withTwin};
  auto s = table();
  ASSERT_TRUE(s->ReadFolders(src, nullptr));
  EXPECT_EQ(s->Record(1)->Extent2, MakeExtentWord(21, efJoliet));
  EXPECT_EQ(s->Record(1)->ShortName.View(), "Docs");
  s->Record(0)->Extent |= efFolderRead;  // counts as read: its listing is walked again
  s->Record(0)->Directory->Record(0)->Extent2 = MakeExtentWord(22, efJoliet);
  // The listing now gives Extent2 22 where record 1 already holds 21, so the walk fails.
  EXPECT_FALSE(s->ReadFolders(src, nullptr));
}

TEST(ReadFolders, StopsAt65534Folders) {
  FakeFolderSource src;
  src.roots[0] = MakeExtentWord(10);
  auto& root = src.directories[MakeExtentWord(10)];
  // kMaxFolderRecords folders under the root, plus the root itself, exceed the limit by one.
  for (uint32_t i = 0; i < uint32_t(kMaxFolderRecords); ++i)
    root.push_back(FakeFolderSource::Folder("F" + std::to_string(i), 100 + i));
  TPathRecordExStream s;
  // The walk fails but keeps the kMaxFolderRecords records it made.
  EXPECT_FALSE(s.ReadFromRoot(src, false, nullptr));
  EXPECT_EQ(s.GetRecordCount(), kMaxFolderRecords);
}

}  // namespace
}  // namespace vt
