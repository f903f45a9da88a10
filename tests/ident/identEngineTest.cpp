// The identifier engine: pattern matching, result setters, the declared-length
// adjustment and the dispatch of the full identification.
#include <gtest/gtest.h>

#include "ident/IdentMain.h"
#include "tests/ident/identTestUtil.h"
#include "tests/support/testEnv.h"

namespace {

using ident::GetText;
using ident::TFileIdentifier;
using ident::TIdentifierInfo;
using identtest::Bytes;
using identtest::InfoFor;
using identtest::Padded;
using vt::test::TempDir;
using vt::test::WriteFileBytes;

// An identifier over a file of the given bytes, kept alive with its record.
struct Fixture {
  // Members are destroyed in reverse order: the identifier goes first, then the record it writes
  // into, and the directory with the file last.
  TempDir dir;
  TIdentifierInfo info;
  std::unique_ptr<TFileIdentifier> id;
  explicit Fixture(const std::vector<uint8_t>& bytes, const std::string& name = "sample.bin") {
    WriteFileBytes(dir / name, bytes);
    // The tests read results from info after calling id, so the identifier writes to this record;
    // info is filled before id is made from it.
    info = InfoFor(dir / name);
    id = std::make_unique<TFileIdentifier>(info);
  }
};

// A header text, a pattern to match against it, and the score MatchPattern must return.
struct PatternCase {
  const char* name;
  std::string header;
  std::vector<uint16_t> pattern;
  int score;
};
void PrintTo(const PatternCase& c, std::ostream* os) { *os << c.name; }


class MatchPatternTable : public testing::TestWithParam<PatternCase> {};

TEST_P(MatchPatternTable, Scores) {
  const auto& c = GetParam();
  Fixture f(Padded(Bytes(c.header), 64));
  EXPECT_EQ(f.id->MatchPattern("gif", c.pattern, true), c.score);
  EXPECT_EQ(f.info.State, 0) << "test-only leaves the result alone";
}

const auto kGif = ident::patterns::kGif;
INSTANTIATE_TEST_SUITE_P(
    IdentEngine, MatchPatternTable,
    testing::Values(
        PatternCase{"Gif89a", "GIF89a", {kGif.begin(), kGif.end()}, 100},
        PatternCase{"Gif87a", "GIF87a", {kGif.begin(), kGif.end()}, 100},
        PatternCase{"Gif8xa", "GIF8xa", {kGif.begin(), kGif.end()}, 83},
        PatternCase{"MaskAcceptsDigits", "%PDF-1.7", {ident::patterns::kPdf.begin(), ident::patterns::kPdf.end()}, 100},
        PatternCase{"MaskRejectsEight", "%PDF-1.8", {ident::patterns::kPdf.begin(), ident::patterns::kPdf.end()}, 87},
        PatternCase{"SkipsAdd", std::string("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"
                                            "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 64),
                    {ident::patterns::kQel.begin(), ident::patterns::kQel.end()}, 0},
        PatternCase{"Empty", "x", {}, 0}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(IdentEngine, SkipsReachBeyondTheHeaderAsZeros) {
  // "QEL" at offset 128, just past the 128 cached bytes: a pattern that skips
  // there compares zeros, whatever the file holds.
  std::vector<uint8_t> b(300, ' ');
  // The copy at 128 lies just past the 128 cached bytes, 0 to 127; the copy at 92 lies inside
  // them.
  const std::string q = "QEL 1.2";
  std::copy(q.begin(), q.end(), b.begin() + 128);
  std::copy(q.begin(), q.end(), b.begin() + 92);
  Fixture f(b);
  // The skips +63 +63 +2 add up to 128, one past the end of the cache.
  static constexpr auto kQelAt128 = ident::MakePattern<"+63 +63 +2 51 45 4C">();
  static constexpr auto kZerosAt128 = ident::MakePattern<"+63 +63 +2 00 00 00">();
  EXPECT_EQ(f.id->MatchPattern("qel", kQelAt128, true), 0);
  EXPECT_EQ(f.id->MatchPattern("qel", kZerosAt128, true), 100);
  // Skips add up: the two of the electronic-list pattern land on offset 92.
  EXPECT_EQ(f.id->MatchPattern("qel", ident::patterns::kQel, true), 100);

  // A file shorter than the cache: the bytes it lacks compare as zeros too.
  Fixture shortFile(std::vector<uint8_t>(b.begin(), b.begin() + 95));
  // 100 * 3 / 7 is 42 in integer arithmetic; the 95-byte file ends three bytes into the copy at
  // 92.
  EXPECT_EQ(shortFile.id->MatchPattern("qel", ident::patterns::kQel, true), 100 * 3 / 7);
}

// File size, the length the rule declares, the reliability set first, and the reliability expected
// after SetDataLength.
struct LengthCase {
  int64_t fileSize;
  int64_t declared;
  int reliability;
  int expected;
};

class DataLengthTable : public testing::TestWithParam<LengthCase> {};

TEST_P(DataLengthTable, AdjustsReliability) {
  const auto& c = GetParam();
  Fixture f(std::vector<uint8_t>(size_t(c.fileSize), 'x'));
  // SetDataLength adjusts the reliability already set, so it has to come second.
  f.id->SetReliability(c.reliability);
  f.id->SetDataLength(c.declared);
  EXPECT_EQ(f.info.Reliability, c.expected);
  EXPECT_EQ(int64_t{f.info.DataLength}, c.declared);  // a copy: the record is packed
}

// 80 rises to 120 on a matching length and is clamped to 100. It falls by a quarter to 60 when the
// file is longer and by half to 40 when it is shorter; a file twice the declared length also gives
// 60.
INSTANTIATE_TEST_SUITE_P(IdentEngine, DataLengthTable,
                         testing::Values(LengthCase{1000, 1000, 80, 100},  // 120 clamped
                                         LengthCase{1000, 900, 80, 60},    // longer file
                                         LengthCase{1000, 1100, 80, 40},   // shorter file
                                         LengthCase{4096, 4000, 80, 100},  // 96 bytes of padding
                                         LengthCase{4100, 4000, 80, 60},   // not a block multiple
                                         LengthCase{1000, 0, 80, 60},      // no length costs a quarter
                                         LengthCase{200000, 100000, 80, 60}));

TEST(IdentEngine, SetResultWritesKeyDescriptionAndName) {
  Fixture f(Padded({}, 64), "report.final.bin");
  // The key brings the table's description and the extension doc; only the last extension of the
  // file name is replaced, so report.final.bin becomes report.final.doc.
  f.id->SetResult(".doc/%", 90);
  EXPECT_EQ(GetText(f.info.Description), "Microsoft Word %d.0 Document");
  EXPECT_EQ(GetText(f.info.ProposedName), "report.final.doc");
  EXPECT_EQ(f.info.State, 2);
  EXPECT_EQ(f.info.Reliability, 90);

  // A key missing from the table leaves an empty description and State 1, yet its part before the
  // slash still becomes the extension.
  f.id->SetResult("nokey/x", 0);
  EXPECT_EQ(GetText(f.info.Description), "");
  EXPECT_EQ(GetText(f.info.ProposedName), "report.final.nokey");
  EXPECT_EQ(f.info.State, 1);
}

TEST(IdentEngine, ProposedNames) {
  Fixture f(Padded({}, 64), "README");
  f.id->SetResult("txt/unix", 50);
  EXPECT_EQ(GetText(f.info.ProposedName), "README.txt");
  // Leading and trailing spaces go, the colon becomes a space and the question mark leaves
  // nothing, giving a base with two spaces; the extension from the result stays.
  f.id->SetProposedBase("  Annual: report?  ");
  EXPECT_EQ(GetText(f.info.ProposedName), "Annual  report.txt");
  f.id->SetProposedBase("***");  // cleans to nothing: the base is kept
  EXPECT_EQ(GetText(f.info.ProposedName), "Annual  report.txt");
  // SetProposedFileName replaces the whole name, extension included, keeping its case;
  // SetProposedName joins a base and an extension that may hold several dots.
  f.id->SetProposedFileName("ARCHIVE.ARJ");
  EXPECT_EQ(GetText(f.info.ProposedName), "ARCHIVE.ARJ");
  f.id->SetProposedName("x", ".tar.gz");
  EXPECT_EQ(GetText(f.info.ProposedName), "x.tar.gz");
}

TEST(IdentEngine, ProposedNameNeverHidden) {
  // Leading dots are not kept in the proposed base; .profile, whose base is empty without them,
  // gets noname instead.
  Fixture f(Padded({}, 64), "..archive.old");
  f.id->SetResult("zip", 100);
  EXPECT_EQ(GetText(f.info.ProposedName), "archive.zip");
  Fixture g(Padded({}, 64), ".profile");
  g.id->SetResult("zip", 100);
  EXPECT_EQ(GetText(g.info.ProposedName), "noname.zip");
}

TEST(IdentEngine, EncodingNoteInDescriptions) {
  Fixture f(Bytes("\xEF\xBB\xBF<html>"));
  // Resetting the text reader and reading one character takes in the UTF-8 byte order mark, and
  // SetResult then adds the encoding note to the description.
  f.id->Text->Reset(0, 0);
  f.id->Text->ReadChar();
  f.id->SetResult("html", 100);
  EXPECT_EQ(GetText(f.info.Description), "HTML Document (UTF-8 encoded) ");
}

// One whole-identification case: the file bytes, the return value, State, reliability, description
// and proposed name.
struct IdentifyCase {
  const char* name;
  std::vector<uint8_t> file;
  bool result;
  int state;
  int reliability;
  std::string description;
  std::string proposed;
};
void PrintTo(const IdentifyCase& c, std::ostream* os) { *os << c.name; }


class IdentifyTable : public testing::TestWithParam<IdentifyCase> {};

TEST_P(IdentifyTable, Answers) {
  const auto& c = GetParam();
  TempDir dir;
  WriteFileBytes(dir / "doc.dat", c.file);
  TIdentifierInfo info = InfoFor(dir / "doc.dat");
  // Reserved and DataLength are preset to values the call must leave unchanged.
  info.Reserved = 0xAB;
  info.DataLength = 777;
  EXPECT_EQ(IdentifierGetInfo(&info), c.result);
  EXPECT_EQ(info.State, c.state);
  EXPECT_EQ(info.Reliability, c.reliability);
  EXPECT_EQ(GetText(info.Description), c.description);
  EXPECT_EQ(GetText(info.ProposedName), c.proposed);
  EXPECT_EQ(info.Reserved, 0xAB);
  EXPECT_EQ(int64_t{info.DataLength}, 777) << "no rule here declares a length";
}

// 31 bytes are refused as too short, and 32 zero bytes reach the rules but match none. Both return
// false with State 1 and a .refused name, while even a 25-point PDF match counts as identified.
INSTANTIATE_TEST_SUITE_P(
    IdentEngine, IdentifyTable,
    testing::Values(
        IdentifyCase{"Short31", std::vector<uint8_t>(31, 'a'), false, 1, 0, "File is too short to proceed", "doc.refused"},
        IdentifyCase{"Zeros32", std::vector<uint8_t>(32, 0), false, 1, 0, "Unable to recognise file type", "doc.refused"},
        IdentifyCase{"PdfLowScoreStillIdentified", Padded(Bytes("%PB"), 32), true, 2, 25, "Adobe Acrobat Document", "doc.pdf"},
        IdentifyCase{"Pdf", Padded(Bytes("%PDF-1.4\n"), 64), true, 2, 100, "Adobe Acrobat Document", "doc.pdf"},
        IdentifyCase{"Rtf", Padded(Bytes("{\\rtf1\\ansi"), 64), true, 2, 100, "Rich Text Format Document", "doc.rtf"},
        IdentifyCase{"Qdf", Padded({0xAC, 0x9E, 0xBD, 0x8F}, 64), true, 2, 100, "Quicken Data File", "doc.qdf"},
        IdentifyCase{"Ace", Padded(Bytes("\x12\x34\x56\x78\x9A\xBC\xDE**ACE**"), 64), true, 2, 100, "ACE Compressed Archive", "doc.ace"}),
    [](const auto& i) { return std::string(i.param.name); });

// A file that does not exist is treated like an empty one and gets the too-short answer.
TEST(IdentEngine, MissingFileCountsAsEmpty) {
  TempDir dir;
  TIdentifierInfo info = InfoFor(dir / "gone.txt");
  EXPECT_FALSE(IdentifierGetInfo(&info));
  EXPECT_EQ(info.State, 1);
  EXPECT_EQ(GetText(info.Description), "File is too short to proceed");
  EXPECT_EQ(GetText(info.ProposedName), "gone.refused");
}

TEST(IdentEngine, FolderWithTrailingSeparatorJoinsOnce) {
  TempDir dir;
  WriteFileBytes(dir / "a.rtf", Padded(Bytes("{\\rtf1\\"), 64));
  TIdentifierInfo info = InfoFor(dir / "a.rtf");
  // The folder already ends in a slash, and FullPath must not add a second one.
  ident::SetText(info.Folder, dir.path().string() + "/");
  EXPECT_TRUE(IdentifierGetInfo(&info));
  ident::TFileIdentifier id(info);
  EXPECT_EQ(id.FullPath(), dir.path().string() + "/a.rtf");
}

TEST(IdentEngine, ExportsSurviveNullAndKeepVersion) {
  // Both info entry points return false on a null record.
  EXPECT_FALSE(IdentifierGetInfo(nullptr));
  EXPECT_FALSE(IdentifierGetQuick(nullptr));
  EXPECT_EQ(IdentifierGetVersion(), 0x01000001u);
}

}  // namespace
