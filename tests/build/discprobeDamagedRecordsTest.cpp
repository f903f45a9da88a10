// discprobe on ISO 9660 discs whose folder records are damaged by one byte,
// the way a scratch or a flipped bit leaves them: a record whose two byte
// orders disagree is left out, but said, and the other name tree's sound
// record of the same entry is used where there is one; a file recorded in
// pieces whose records do not chain is listed with the size its records
// claim and marked, the copy cannot read the part that is missing, the
// rescue keeps what it can and names the rest, and the media test counts
// both. Every case: list, copy, rescue (both overread modes) and test.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/build/discprobeRig.h"
#include "tests/disc/hostileDiscs.h"
#include "tests/support/isoImage.h"
#include "tests/support/testEnv.h"

namespace {

namespace fs = std::filesystem;
namespace t = vt::test;
namespace h = vt::test::hostile;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A file of three pieces, 129,024 + 129,024 + 4,232 bytes, and a small file
// before it in both name trees.
constexpr size_t kPiece = 129024, kTail = 4232, kWhole = 2 * kPiece + kTail;

const h::Bytes& Whole() {
  static const h::Bytes whole = t::PatternBytes(kWhole, 1);
  return whole;
}
const h::Bytes& Small() {
  static const h::Bytes small = t::PatternBytes(3000, 2);
  return small;
}

// genisoimage -J writes the three parts as files a.bin, b.bin and c.bin
// whose data and records follow each other; the records of b.bin and c.bin
// then take a.bin's name and the first two say that more follow (ECMA-119
// 9.1.6), in both trees: one file a.bin of three pieces, as xorriso
// records a file of 4 GB and more.
struct PiecesDisc {
  t::TempDir dir;
  h::Bytes bytes;
  PiecesDisc() {
    const h::Bytes& w = Whole();
    fs::create_directories(dir / "src");
    t::WriteFileBytes(dir / "src" / "0.txt", Small());
    t::WriteFileBytes(dir / "src" / "a.bin", h::Bytes(w.begin(), w.begin() + kPiece));
    t::WriteFileBytes(dir / "src" / "b.bin", h::Bytes(w.begin() + kPiece, w.begin() + 2 * kPiece));
    t::WriteFileBytes(dir / "src" / "c.bin", h::Bytes(w.begin() + 2 * kPiece, w.end()));
    if (t::IsoImage(dir / "src", dir / "disc.iso").Joliet().Label("PIECES").Make().empty()) return;
    bytes = t::ReadFileBytes(dir / "disc.iso");
    if (!h::IsoImage(bytes).JoinIntoPieces("", {"a.bin", "b.bin", "c.bin"})) bytes.clear();
  }
};

const PiecesDisc& TheDisc() {
  static const PiecesDisc disc;
  return disc;
}

// The records of the root in a tree: the small file, then the three pieces.
size_t RecordOf(h::Bytes& b, bool joliet, size_t index) {
  const std::vector<size_t> records = h::IsoImage(b).Records(joliet, "");
  return index < records.size() ? records[index] : 0;
}

using TPatch = std::function<void(h::Bytes&)>;

// Damages record `index` of the root (0 the small file, 1 to 3 the pieces)
// in the trees given.
TPatch Damage(size_t index, bool primary, bool joliet, void (h::IsoImage::*what)(size_t)) {
  return [=](h::Bytes& b) {
    for (const bool tree : {false, true})
      if (tree ? joliet : primary) (h::IsoImage(b).*what)(RecordOf(b, tree, index));
  };
}

struct DamageCase {
  const char* name;
  TPatch patch;
  std::string piecesMark;  // after a.bin's date in the listing: "" or "\tdamaged"
  long long piecesSize;    // as listed
  std::string small;       // the small file's name in the listing; empty when it is not listed
  bool skipped;            // a record was left out: said, and every verb but the test fails
  std::string said;        // what stderr says besides; empty when it says nothing
  bool piecesCopied;       // the copy writes a.bin, whole
  size_t missingFrom, missingTo;  // the bytes of a.bin (from 1) that cannot be read; 0 when none
  bool tailLost;           // the records of a.bin's end are lost, their size unknown
  size_t keyPiece;         // the piece whose block names the file (the first that has a sound record)
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

std::vector<DamageCase> Cases() {
  return {
      {"sound", [](h::Bytes&) {}, "", kWhole, "0.txt", false, "", true, 0, 0, false, 0},
      // The ISO 9660 record of the middle piece places it.
      {"joliet-middle-piece", Damage(2, false, true, &h::IsoImage::DamageExtent), "", kWhole, "0.txt", true,
       "Pieces of a.bin in the folder / are placed by their ISO 9660 records.", true, 0, 0, false, 0},
      {"middle-piece", Damage(2, true, true, &h::IsoImage::DamageExtent), "\tdamaged", kWhole, "0.txt", true, "",
       false, kPiece + 1, 2 * kPiece, false, 0},
      {"last-piece", Damage(3, true, true, &h::IsoImage::DamageSize), "\tdamaged", kWhole, "0.txt", true, "", false,
       2 * kPiece + 1, kWhole, false, 0},
      {"first-piece", Damage(1, true, true, &h::IsoImage::DamageExtent), "\tdamaged", kWhole, "0.txt", true, "",
       false, 1, kPiece, false, 1},
      // A record too short to be one ends its sector: the last piece's
      // record is lost, and what it claimed with it.
      {"last-record-cut",
       [](h::Bytes& b) {
         for (const bool tree : {false, true}) b[RecordOf(b, tree, 3)] = 1;
       },
       "\tdamaged", 2 * kPiece, "0.txt", true, "", false, 0, 0, true, 0},
      // The middle record says no more follow, the last one follows it with
      // the same name: the records are one file's all the same.
      {"run-broken",
       [](h::Bytes& b) {
         for (const bool tree : {false, true}) h::IsoImage(b).Flags(RecordOf(b, tree, 2)) &= 0x7F;
       },
       "\tdamaged", kWhole, "0.txt", false, "", true, 0, 0, false, 0},
      // The small file's Joliet record is damaged: its ISO 9660 record offers it.
      {"joliet-record", Damage(0, false, true, &h::IsoImage::DamageSize), "", kWhole, "0.TXT", true,
       "The ISO 9660 names hold sound records of 0.TXT, listed and copied as they give them.", true, 0, 0, false,
       0},
      {"record", Damage(0, true, true, &h::IsoImage::DamageSize), "", kWhole, "", true, "", true, 0, 0, false, 0},
  };
}

class DamagedRecords : public ::testing::TestWithParam<DamageCase> {
 protected:
  void SetUp() override {
    VT_REQUIRE_TOOL("genisoimage");
    ASSERT_FALSE(TheDisc().bytes.empty()) << "the disc could not be made";
    bytes = TheDisc().bytes;
    GetParam().patch(bytes);
    disc = (dir / "damaged.iso").string();
    t::WriteFileBytes(disc, bytes);
  }
  t::CommandResult Probe(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"timeout", "60", t::DiscProbe()};
    argv.insert(argv.end(), args.begin(), args.end());
    return t::Run(argv);
  }
  fs::path Out(const std::string& name) const {
    fs::create_directories(dir / name);
    return dir / name;
  }
  t::TempDir dir;
  h::Bytes bytes;
  std::string disc;
};

TEST_P(DamagedRecords, AreSaidAndCostOnlyWhatTheyDamage) {
  const DamageCase& c = GetParam();
  const std::string leftOut = "The folder / holds 1 damaged record, left out";

  const auto listed = Probe({disc, "list"});
  EXPECT_EQ(listed.exitCode, c.skipped ? 1 : 0) << listed.err;
  const t::ProbeListing listing = t::ParseProbe(listed.out);
  ASSERT_TRUE(listing.count("a.bin")) << listed.out;
  EXPECT_EQ(listing.at("a.bin").first, c.piecesSize);
  EXPECT_EQ(listing.at("a.bin").second.substr(19), c.piecesMark) << listed.out;
  EXPECT_EQ(listing.size(), c.small.empty() ? 1u : 2u) << listed.out;
  if (!c.small.empty()) {
    EXPECT_TRUE(listing.count(c.small)) << listed.out;
  }
  EXPECT_EQ(Has(listed.err, leftOut), c.skipped) << listed.err;
  EXPECT_TRUE(Has(listed.err, c.said)) << listed.err;
  // Said on one line, once however often the folder is read.
  EXPECT_EQ(std::count(listed.err.begin(), listed.err.end(), '\n'), c.skipped || !c.said.empty() ? 1 : 0)
      << listed.err;

  const fs::path copied = Out("copy");
  const auto copy = Probe({disc, "copy", copied.string()});
  EXPECT_EQ(copy.exitCode, c.skipped || !c.piecesCopied ? 1 : 0) << copy.out << copy.err;
  if (c.piecesCopied) {
    EXPECT_TRUE(t::ReadFileBytes(copied / "a.bin") == Whole());
  } else {
    EXPECT_TRUE(Has(copy.out, "skipped\ta.bin is not reading\n")) << copy.out;
    EXPECT_FALSE(fs::exists(copied / "a.bin")) << "never a file cut short in its place";
  }
  if (!c.small.empty()) {
    EXPECT_TRUE(t::ReadFileBytes(copied / c.small) == Small());
  }
  EXPECT_EQ(Has(copy.err, leftOut), c.skipped) << copy.err;
  EXPECT_TRUE(Has(copy.err, c.said)) << copy.err;

  // Not read: left out of the file ("Not used"), or zeros at its place.
  for (const int mode : {0, 2}) {
    SCOPED_TRACE(mode);
    const fs::path rescued = Out("rescue" + std::to_string(mode));
    const auto rescue =
        Probe({"--option", "RescueOverreadCfgComboList=" + std::to_string(mode), disc, "rescue", rescued.string()});
    const bool whole = c.missingFrom == 0 && !c.tailLost;
    EXPECT_EQ(rescue.exitCode, c.skipped || !whole ? 1 : 0) << rescue.out << rescue.err;
    h::Bytes expected = Whole();
    if (c.tailLost) expected.resize(2 * kPiece);
    if (c.missingFrom) {
      const auto from = expected.begin() + long(c.missingFrom - 1), to = expected.begin() + long(c.missingTo);
      if (mode == 0)
        expected.erase(from, to);
      else
        std::fill(from, to, 0);
      EXPECT_TRUE(Has(rescue.out, "Bytes " + std::to_string(c.missingFrom) + " ... " + std::to_string(c.missingTo) +
                                      (mode == 0 ? " unrecovered\n" : " filled by zeroes\n")))
          << rescue.out;
    }
    EXPECT_TRUE(t::ReadFileBytes(rescued / "a.bin") == expected) << rescue.out;
    // A root that lost a record is a folder recovered partially, and the
    // summary never says all was recovered.
    EXPECT_EQ(Has(rescue.out, "Start of the folders rescue...\n/ ... recovered partially\n"), c.skipped)
        << rescue.out;
    EXPECT_EQ(Has(rescue.out, "Some files recovered partially or unrecovered."),
              c.skipped || c.tailLost || (mode == 0 && c.missingFrom))
        << rescue.out;
  }

  const auto tested = Probe({disc, "test"});
  EXPECT_EQ(tested.exitCode, 0) << tested.err;
  EXPECT_EQ(Has(tested.out, "\nskipped\t1\t1\tD:\\\n"), c.skipped) << tested.out;
  const uint32_t key = h::IsoImage(bytes).Extent(RecordOf(bytes, true, 1 + c.keyPiece));
  EXPECT_EQ(Has(tested.out, "\ndamaged\t1\t" + std::to_string(key) + "\t" + std::to_string(c.piecesSize) +
                                "\tD:\\a.bin\n"),
            !c.piecesMark.empty())
      << tested.out;
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedRecords, ::testing::ValuesIn(Cases()), [](const auto& info) {
  std::string name = info.param.name;
  for (char& ch : name)
    if (!std::isalnum(uint8_t(ch))) ch = '_';
  return name;
});

// One byte of the first piece's identifier changed ("a.bin" becomes
// "a.bxn"): the run is cut in two, the first saying more follow that do
// not, the rest following a record that says so. Neither part is the whole
// file: where the other tree's records are sound both are read whole as it
// places them, and said; where they are cut too both are damaged.
TEST(DamagedRecordsCut, ARunCutByADamagedIdentifierIsNeverTwoWholeFiles) {
  VT_REQUIRE_TOOL("genisoimage");
  ASSERT_FALSE(TheDisc().bytes.empty());
  for (const bool primaryToo : {false, true}) {
    SCOPED_TRACE(primaryToo ? "both trees" : "Joliet");
    t::TempDir dir;
    h::Bytes bytes = TheDisc().bytes;
    bytes[RecordOf(bytes, true, 1) + 33 + 7] = 'x';  // UCS-2: the low byte of the fourth character
    if (primaryToo) bytes[RecordOf(bytes, false, 1) + 33 + 3] = 'X';
    const std::string disc = (dir / "cut.iso").string();
    t::WriteFileBytes(disc, bytes);
    const auto probe = [&](std::vector<std::string> args) {
      args.insert(args.begin(), {"timeout", "60", t::DiscProbe(), disc});
      return t::Run(args);
    };
    const h::Bytes& w = Whole();
    const h::Bytes head(w.begin(), w.begin() + kPiece), rest(w.begin() + kPiece, w.end());

    const auto listed = probe({"list"});
    const t::ProbeListing listing = t::ParseProbe(listed.out);
    ASSERT_TRUE(listing.count("a.bxn") && listing.count("a.bin")) << listed.out;
    const std::string mark = primaryToo ? "\tdamaged" : "";
    EXPECT_EQ(listing.at("a.bxn").first, primaryToo ? (long long)kPiece : (long long)kWhole);
    EXPECT_EQ(listing.at("a.bin").first, primaryToo ? (long long)(kWhole - kPiece) : (long long)kWhole);
    EXPECT_EQ(listing.at("a.bxn").second.substr(19), mark) << listed.out;
    EXPECT_EQ(listing.at("a.bin").second.substr(19), mark) << listed.out;
    EXPECT_EQ(Has(listed.err, "Pieces of a.bxn, a.bin in the folder / are placed by their ISO 9660 records."),
              !primaryToo)
        << listed.err;

    fs::create_directories(dir / "copy");
    const auto copy = probe({"copy", (dir / "copy").string()});
    EXPECT_EQ(copy.exitCode, primaryToo ? 1 : 0) << copy.out << copy.err;
    for (const char* name : {"a.bxn", "a.bin"}) {
      if (primaryToo) {
        EXPECT_FALSE(fs::exists(dir / "copy" / name)) << name;
      } else {
        EXPECT_TRUE(t::ReadFileBytes(dir / "copy" / name) == w) << name;
      }
    }

    // What the records place is kept, and the files are said not whole.
    fs::create_directories(dir / "rescue");
    const auto rescue = probe({"rescue", (dir / "rescue").string()});
    EXPECT_EQ(rescue.exitCode, primaryToo ? 1 : 0) << rescue.out << rescue.err;
    EXPECT_TRUE(t::ReadFileBytes(dir / "rescue" / "a.bxn") == (primaryToo ? head : w));
    EXPECT_TRUE(t::ReadFileBytes(dir / "rescue" / "a.bin") == (primaryToo ? rest : w));
    EXPECT_EQ(Has(rescue.out, "Some files recovered partially or unrecovered."), primaryToo) << rescue.out;

    const auto tested = probe({"test"});
    EXPECT_EQ(Has(tested.out, "\tD:\\a.bin\n") && Has(tested.out, "\tD:\\a.bxn\n"), primaryToo) << tested.out;
  }
}

// A folder's record damaged: the folder's other files keep their listing,
// and the folder is read from the record the other name tree keeps of it,
// or, where both trees' records are damaged, from the path table.
struct FolderCase {
  const char* name;
  bool joliet, primary;
  void (h::IsoImage::*what)(size_t);
  std::string said;
};

void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class DamagedFolderRecord : public ::testing::TestWithParam<FolderCase> {};

TEST_P(DamagedFolderRecord, LeavesTheFolderAndItsParentListed) {
  VT_REQUIRE_TOOL("genisoimage");
  const FolderCase& c = GetParam();
  t::TempDir dir;
  const std::vector<std::string> files = {"AAA/INAAA.TXT", "BBB/INBBB.TXT", "CCC/INCCC.TXT", "ROOT.TXT"};
  for (size_t i = 0; i < files.size(); ++i) {
    fs::create_directories((dir / "src" / files[i]).parent_path());
    t::WriteFileBytes(dir / "src" / files[i], t::PatternBytes(700 + i, int(i) + 3));
  }
  ASSERT_FALSE(t::IsoImage(dir / "src", dir / "disc.iso").Joliet().Label("FOLDERS").Make().empty());
  h::Bytes bytes = t::ReadFileBytes(dir / "disc.iso");
  h::IsoImage iso(bytes);
  for (const bool tree : {false, true})
    if (tree ? c.joliet : c.primary) {
      const size_t record = iso.Record(tree, "BBB");
      ASSERT_NE(record, 0u);
      (iso.*c.what)(record);
    }
  const std::string disc = (dir / "damaged.iso").string();
  t::WriteFileBytes(disc, bytes);
  const auto probe = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"timeout", "60", t::DiscProbe(), disc});
    return t::Run(args);
  };
  const std::string leftOut = "The folder / holds 1 damaged record, left out";

  const auto listed = probe({"list"});
  EXPECT_EQ(listed.exitCode, 1);
  const t::ProbeListing listing = t::ParseProbe(listed.out);
  for (const std::string& file : files) EXPECT_TRUE(listing.count(file)) << file << "\n" << listed.out;
  EXPECT_TRUE(Has(listed.err, leftOut)) << listed.err;
  EXPECT_TRUE(Has(listed.err, c.said)) << listed.err;
  EXPECT_FALSE(Has(listed.err, "could not be read")) << listed.err;

  fs::create_directories(dir / "copy");
  const auto copy = probe({"copy", (dir / "copy").string()});
  EXPECT_EQ(copy.exitCode, 1) << copy.out << copy.err;
  for (size_t i = 0; i < files.size(); ++i)
    EXPECT_TRUE(t::ReadFileBytes(dir / "copy" / files[i]) == t::PatternBytes(700 + i, int(i) + 3)) << files[i];

  const auto tested = probe({"test"});
  EXPECT_EQ(tested.exitCode, 0) << tested.err;
  EXPECT_TRUE(Has(tested.out, "\nskipped\t1\t1\tD:\\\n")) << tested.out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedFolderRecord,
    ::testing::Values(
        FolderCase{"joliet", true, false, &h::IsoImage::DamageExtent,
                   "The ISO 9660 names hold sound records of BBB, listed and copied as they give them."},
        FolderCase{"both_trees_extent", true, true, &h::IsoImage::DamageExtent,
                   "The path table names BBB in the folder /: listed as the table gives it."},
        FolderCase{"both_trees_size", true, true, &h::IsoImage::DamageSize,
                   "The path table names BBB in the folder /: listed as the table gives it."}),
    [](const auto& info) { return std::string(info.param.name); });

// The sound disc is read as two independent readers read it: xorriso
// extracts a.bin of the three pieces, isoinfo lists its three records.
TEST(DamagedRecordsOracle, TheSoundDiscIsOneFileOfThreePiecesToXorrisoAndIsoinfo) {
  VT_REQUIRE_TOOL("genisoimage");
  VT_REQUIRE_TOOL("xorriso");
  VT_REQUIRE_TOOL("isoinfo");
  ASSERT_FALSE(TheDisc().bytes.empty());
  t::TempDir dir;
  const std::string disc = (dir / "sound.iso").string();
  t::WriteFileBytes(disc, TheDisc().bytes);
  const auto extracted = t::Run({"xorriso", "-osirrox", "on", "-indev", disc, "-extract", "/", (dir / "x").string()});
  ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
  EXPECT_TRUE(t::ReadFileBytes(dir / "x" / "a.bin") == Whole());
  const auto listed = t::Run({"isoinfo", "-J", "-l", "-i", disc});
  size_t records = 0;
  for (size_t at = listed.out.find(" a.bin"); at != std::string::npos; at = listed.out.find(" a.bin", at + 1)) ++records;
  EXPECT_EQ(records, 3u) << listed.out;
}

}  // namespace
