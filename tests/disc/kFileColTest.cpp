#include "disc/model/kFileCol.h"

#include <ctime>

#include "foundation/kSysUtil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vt {
namespace {

// --- Dates -------------------------------------------------------------------

struct DateCase {
  TRecordingDate date;
  TPackedDate packed;
};

class DirRecordDate : public ::testing::TestWithParam<DateCase> {};

TEST_P(DirRecordDate, Packs) {
  EXPECT_EQ(DirRecordDateToPacked(GetParam().date), GetParam().packed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DirRecordDate,
    ::testing::Values(
        DateCase{{132, 12, 31, 23, 59, 59, 0}, 4274726399u},  // the last date that fits
        DateCase{{0, 1, 1, 0, 0, 1, 0}, 1},
        DateCase{{0, 2, 1, 0, 0, 0, 0}, 31 * 86400},         // every month has 31 days
        DateCase{{1, 1, 1, 0, 0, 0, 0}, 12 * 31 * 86400},
        DateCase{{100, 6, 15, 12, 30, 45, -48}, 3228726645u},  // the zone offset is ignored
        DateCase{{133, 1, 1, 0, 0, 0, 0}, 0},                // 2033
        DateCase{{100, 0, 1, 0, 0, 0, 0}, 0},
        DateCase{{100, 13, 1, 0, 0, 0, 0}, 0},
        DateCase{{100, 1, 0, 0, 0, 0, 0}, 0},
        DateCase{{100, 1, 32, 0, 0, 0, 0}, 0},
        DateCase{{100, 1, 1, 24, 0, 0, 0}, 0},
        DateCase{{100, 1, 1, 0, 60, 0, 0}, 0},
        DateCase{{100, 1, 1, 0, 0, 60, 0}, 0}));

TEST(PackedDate, RoundTripsEveryProducibleValue) {
  EXPECT_EQ(PackedToDirRecordDate(0), TRecordingDate{});
  // A stride through the whole producible range, plus its last value.
  for (uint64_t v = 1; v <= 4274726399u; v += 4274726399u / 200003) {
    const TRecordingDate d = PackedToDirRecordDate(TPackedDate(v));
    ASSERT_EQ(DirRecordDateToPacked(d), v);
    ASSERT_EQ(d.offset, 0);
  }
  EXPECT_EQ(DirRecordDateToPacked(PackedToDirRecordDate(4274726399u)), 4274726399u);
}

TEST(PackedDate, SystemFileAndDateTimeConversions) {
  const TPackedDate y2k = DirRecordDateToPacked({100, 1, 1, 12, 0, 0, 0});
  EXPECT_EQ(SystemTimeToPacked({2000, 1, 6, 1, 12, 0, 0, 500}), y2k);
  EXPECT_EQ(SystemTimeToPacked({1899, 12, 0, 31, 0, 0, 0, 0}), 0u);
  EXPECT_EQ(SystemTimeToPacked({2033, 1, 0, 1, 0, 0, 0, 0}), 0u);
  EXPECT_EQ(SystemTimeToPacked({2000, 257, 0, 1, 0, 0, 0, 0}), 0u);  // not narrowed to month 1

  // 36526 days after 1899-12-30 is 2000-01-01; half a day is noon.
  EXPECT_EQ(DateTimeToPacked(36526.5), y2k);
  EXPECT_EQ(DateTimeToPacked(-1.0), 0u);
  EXPECT_EQ(DateTimeToPacked(1.0e300), 0u);

  // Unix time 1e9 is 2001-09-09 01:46:40 UTC; the tests run with TZ=UTC.
  const uint64_t fileTime = (1000000000ULL + 11644473600ULL) * 10000000ULL;
  EXPECT_EQ(FileTimeToPacked(fileTime), DirRecordDateToPacked({101, 9, 9, 1, 46, 40, 0}));
  EXPECT_EQ(FileTimeToPacked(0), 0u);  // 1601
}

// --- Short strings -------------------------------------------------------------

TEST(ShortString, CutsOnCharacterBoundary) {
  TShortString<13> s{};
  s.Assign("abcdefghijklmnop");
  EXPECT_EQ(s.View(), "abcdefghijklm");
  // Twelve ASCII bytes and a two-byte character: the character does not fit.
  s.Assign("abcdefghijkl\xC3\xA9");
  EXPECT_EQ(s.View(), "abcdefghijkl");
  s.Assign("abcdefghijk\xC3\xA9x");
  EXPECT_EQ(s.View(), "abcdefghijk\xC3\xA9");
  s.Assign("");
  EXPECT_TRUE(s.Empty());
}

// A record's name keeps 130 characters of any length in bytes: four-byte ones
// (520 bytes), and stray bytes of invalid UTF-8 as one character each.
TEST(NameText, KeepsItsCharactersWhateverTheirBytes) {
  TNameText<kMaxFileNameChars> s{};
  std::string four, cjk;
  for (int i = 0; i < 131; ++i) four += "\xF0\x9F\x98\x80";
  for (int i = 0; i < 60; ++i) cjk += "\xE6\x96\x87";
  s.Assign(cjk);
  EXPECT_EQ(s.View(), cjk);
  s.Assign(four);
  EXPECT_EQ(s.View(), four.substr(0, 130 * 4));
  s.Assign(std::string(131, '\xFF'));
  EXPECT_EQ(s.View(), std::string(130, '\xFF'));
  s.Assign("");
  EXPECT_TRUE(s.Empty());
}

// --- Masks and the filter --------------------------------------------------------

struct MaskCase {
  const char* name;
  const char* mask;
  bool matches;
};

class Mask : public ::testing::TestWithParam<MaskCase> {};

TEST_P(Mask, Matches) {
  EXPECT_EQ(MatchesMask(GetParam().name, GetParam().mask), GetParam().matches)
      << GetParam().name << " ~ " << GetParam().mask;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Mask,
    ::testing::Values(MaskCase{"", "*", true}, MaskCase{"ANY.TXT", "*", true},
                      MaskCase{"README", "*.*", false}, MaskCase{"A", "A*", true},
                      MaskCase{"AB", "AB**", false},  // a used-up name takes only "" or "*"
                      MaskCase{"ABC", "AB**", true}, MaskCase{"", "**", false},
                      MaskCase{"", "", true}, MaskCase{"A", "", false},
                      MaskCase{"A", "?", true}, MaskCase{"", "?", false},
                      MaskCase{"AB", "?", false}, MaskCase{"ABC", "A?C", true},
                      MaskCase{"README.TXT", "*.TXT", true}, MaskCase{"A.TXT.BAK", "*.TXT", false},
                      MaskCase{"abc", "ABC", false},  // exact comparison; case is the caller's
                      MaskCase{"\xC3\xA9t\xC3\xA9", "?t?", true},  // "?" is one character
                      MaskCase{"MISSISSIPPI", "M*SS*PI", true},
                      MaskCase{"MISSISSIPPI", "M*SS*PX", false}));

TEST(Mask, ManyStarsStayPolynomial) {
  // The plain recursion backtracks exponentially on this pair.
  std::string mask;
  for (int i = 0; i < 40; ++i) mask += "*A";
  mask += "*B";
  EXPECT_FALSE(MatchesMask(std::string(200, 'A'), mask));
  EXPECT_TRUE(MatchesMask(std::string(200, 'A') + "B", mask));
  // Both are cut to 255 characters: the B beyond them is not seen.
  EXPECT_FALSE(MatchesMask(std::string(300, 'A') + "B", mask));
  EXPECT_TRUE(MatchesMask(std::string(255, 'A') + "XYZ", std::string(255, 'A')));
}

TDirRecordEx MakeRecord(const std::string& name, int64_t size, TPackedDate date, uint32_t flags) {
  TDirRecordEx r;
  ClearRecord(r);
  r.Name.Assign(name);
  r.Size = size;
  r.Date = date;
  r.Flags = flags;
  return r;
}

TEST(FileCollectionFilter, DefaultsAndWantedKinds) {
  TFileCollectionFilter f;
  EXPECT_EQ(f.Flags, 0x20);
  EXPECT_EQ(f.MaxSize, 2147483647);
  EXPECT_EQ(f.MaxDate, 0xFFFFFFFFu);
  EXPECT_TRUE(f.FilesWanted());
  EXPECT_TRUE(f.FoldersWanted());
  f.SetFlags(ffFoldersOnly);
  EXPECT_FALSE(f.FilesWanted());
  f.SetFlags(ffFilesOnly);
  EXPECT_FALSE(f.FoldersWanted());
  f.SetFlags(ffSizeWindow);
  EXPECT_FALSE(f.FoldersWanted());
}

TEST(FileCollectionFilter, MatchesInOrder) {
  const TPackedDate d2000 = DirRecordDateToPacked({100, 1, 1, 0, 0, 0, 0});
  TFileCollectionFilter f;
  EXPECT_TRUE(f.Matches(MakeRecord("X", 0, 0, efHidden)));
  f.SetFlags(0);
  EXPECT_FALSE(f.Matches(MakeRecord("X", 0, 0, efHidden)));
  EXPECT_TRUE(f.Matches(MakeRecord("X", 0, 0, 0)));

  // The default window rejects files of 2 GB and more.
  f.SetFlags(ffSizeWindow);
  EXPECT_TRUE(f.Matches(MakeRecord("X", 2147483647, 0, 0)));
  EXPECT_FALSE(f.Matches(MakeRecord("X", 2147483648LL, 0, 0)));
  EXPECT_FALSE(f.Matches(MakeRecord("X", -1, 0, 0)));

  // A date window above 0 rejects records without a date.
  f.SetFlags(ffDateWindow);
  EXPECT_TRUE(f.Matches(MakeRecord("X", 0, 0, 0)));
  f.MinDate = d2000;
  EXPECT_FALSE(f.Matches(MakeRecord("X", 0, 0, 0)));
  EXPECT_TRUE(f.Matches(MakeRecord("X", 0, d2000, 0)));
  f.MaxDate = d2000 - 1;
  EXPECT_FALSE(f.Matches(MakeRecord("X", 0, d2000, 0)));
}

TEST(FileCollectionFilter, MaskCaseRules) {
  TFileCollectionFilter f;
  f.SetMask("readme.*");
  f.SetFlags(ffMask);
  EXPECT_EQ(f.WorkMask, "README.*");
  EXPECT_TRUE(f.Matches(MakeRecord("README.TXT", 0, 0, 0)));
  EXPECT_TRUE(f.Matches(MakeRecord("ReadMe.txt", 0, 0, 0)));
  EXPECT_FALSE(f.Matches(MakeRecord("READ.ME", 0, 0, 0)));

  f.SetFlags(ffMask | ffCaseSensitive);
  EXPECT_EQ(f.WorkMask, "readme.*");
  EXPECT_TRUE(f.Matches(MakeRecord("readme.txt", 0, 0, 0)));
  EXPECT_FALSE(f.Matches(MakeRecord("README.TXT", 0, 0, 0)));
  EXPECT_FALSE(f.Matches(MakeRecord("ReadMe.txt", 0, 0, 0)));

  // Upper case follows Unicode, not only ASCII.
  f.SetFlags(ffMask);
  f.SetMask("\xC3\xA9T\xC3\xA9*");  // "été*"
  EXPECT_TRUE(f.Matches(MakeRecord("\xC3\x89t\xC3\xA9 2024", 0, 0, 0)));
}

// --- Collection ----------------------------------------------------------------

void AddRecord(TDirRecordExStream& s, const std::string& name, int64_t size) {
  TDirRecordEx* r = s.AppendRecord();
  *r = MakeRecord(name, size, 0, 0);
}

TEST(FileCollection, ItemIndexesAndZeroRecord) {
  TFileCollection c;
  AddRecord(c.Files(), "file0", 10);
  AddRecord(c.Files(), "file1", 11);
  AddRecord(c.Folders(), "dir0", 2048);
  c.Files().Record(1)->TargetSlot = -1;
  c.Folders().Record(0)->FolderId = 0x00010003;

  EXPECT_EQ(c.FileCount(), 2);
  EXPECT_EQ(c.FolderCount(), 1);
  EXPECT_EQ(c.GetName(0), "file0");
  EXPECT_EQ(c.GetSize(1), 11);
  EXPECT_EQ(c.GetTargetSlot(1), -1);
  EXPECT_EQ(c.GetName(-1), "dir0");
  EXPECT_EQ(c.GetFolderId(-1), 0x00010003);

  for (int32_t missing : {2, -2, INT32_MAX, INT32_MIN}) {
    // A caller that wrote through the shared record does not leak into the next answer.
    c.GetItem(missing)->Size = 99;
    EXPECT_EQ(c.GetSize(missing), 0) << missing;
    EXPECT_EQ(c.GetName(missing), "") << missing;
    EXPECT_EQ(c.GetDate(missing), TRecordingDate{}) << missing;
  }
}

TEST(FileCollection, AppendFromAppliesAcceptAndReplaceTakesOwnership) {
  TFileCollection source;
  AddRecord(source.Files(), "keep", 1);
  AddRecord(source.Files(), "drop", 2);
  AddRecord(source.Files(), "keep too", 3);
  AddRecord(source.Folders(), "dir", 2048);

  TFileCollection target;
  target.Files().OnAccept = [](const TDirRecordEx& r) { return r.Name.View().starts_with("keep"); };
  target.AppendFrom(source);
  ASSERT_EQ(target.FileCount(), 2);
  EXPECT_EQ(target.GetName(1), "keep too");
  EXPECT_EQ(target.FolderCount(), 1);

  // Through the callback a stream may take its own records.
  target.Files().AppendFrom(&target.Files());
  EXPECT_EQ(target.FileCount(), 4);
  EXPECT_EQ(target.GetSize(3), 3);
  target.Folders().AppendFrom(nullptr);
  EXPECT_EQ(target.FolderCount(), 1);

  auto fresh = std::make_unique<TDirRecordExStream>();
  AddRecord(*fresh, "new", 5);
  target.ReplaceFiles(std::move(fresh));
  EXPECT_EQ(target.FileCount(), 1);
  EXPECT_FALSE(target.Files().OnAccept);
  target.ReplaceFolders(nullptr);
  EXPECT_EQ(target.FolderCount(), 0);
}

}  // namespace
}  // namespace vt

namespace vt {
namespace {

TEST(FileCollection, SizeAndDateTexts) {
  TFileCollection c;
  AddRecord(c.Files(), "dated", 1536);
  AddRecord(c.Files(), "undated", 0);
  AddRecord(c.Files(), "31 February", 0);
  AddRecord(c.Folders(), "dir", 2048);
  c.Files().Record(0)->Date = DirRecordDateToPacked({101, 9, 9, 1, 46, 40, 0});
  c.Files().Record(2)->Date = DirRecordDateToPacked({101, 2, 31, 0, 0, 0, 0});

  EXPECT_EQ(c.GetSizeText(0), FormatSize(1536));
  EXPECT_EQ(c.GetSizeText(-1), "");
  // Read as local time (TZ=UTC here): unix time 1e9.
  EXPECT_EQ(c.GetDateText(0), FormatFileTime(UnixTimeToFileTime(1000000000)));
  ASSERT_FALSE(c.GetDateText(0).empty());

  // No date, or no real calendar date: unknown, no text.
  EXPECT_EQ(c.GetDateText(1), "");
  EXPECT_EQ(c.GetDateText(2), "");
}

}  // namespace
}  // namespace vt
