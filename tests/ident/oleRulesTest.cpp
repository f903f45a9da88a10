// Compound documents: the compound-file reader agrees with olefile, and the
// OLE2 rule tells Office documents, templates and other compound files apart.
#include <gtest/gtest.h>

#include <sstream>

#include "ident/IdentStream.h"
#include "ident/idenCX.h"
#include "ident/kOle2Storages.h"
#include "tests/ident/cfbBuilder.h"
#include "tests/support/testEnv.h"

namespace {

using namespace identtest;
using vt::test::TempDir;
using vt::test::WriteFileBytes;

constexpr const char* kWord97 = "00020906-0000-0000-C000-000000000046";
constexpr const char* kExcel97 = "00020820-0000-0000-C000-000000000046";

// 5000 zero bytes, with a 16-bit value at 0 and a flag at offset 10 that is 1 for a template. The
// template cases show that the flag changes the description.
std::vector<uint8_t> WordStream(bool templ) {
  std::vector<uint8_t> w(5000, 0);
  PutLE16(w, 0, 0xA5EC);
  PutLE16(w, 10, templ ? 1 : 0);
  return w;
}

// PutLE16 grows the vector only to 22 bytes. The word at 20 differs between template and
// worksheet, and the resize gives a 300-byte stream.
std::vector<uint8_t> WorkbookStream(bool templ) {
  std::vector<uint8_t> w;
  PutLE16(w, 0, 0x0809);  // BOF
  PutLE16(w, 2, 16);
  PutLE16(w, 20, templ ? 0x0060 : 0x00E1);
  w.resize(300);
  return w;
}

struct OleCase {
  const char* name;
  std::string clsid;
  std::vector<CfbStream> streams;
  std::string description;
  std::string proposed;
};
void PrintTo(const OleCase& c, std::ostream* os) { *os << c.name; }

class OleRules : public testing::TestWithParam<OleCase> {};

TEST_P(OleRules, Identify) {
  const auto& c = GetParam();
  TempDir dir;
  WriteFileBytes(dir / "doc.bin", BuildCompoundFile(c.clsid, c.streams));
  const auto a = Identify(dir / "doc.bin");
  EXPECT_EQ(a.description, c.description);
  EXPECT_EQ(a.proposed, c.proposed);
  // Reliability is 100 whenever identification succeeds and 0 otherwise.
  EXPECT_EQ(a.reliability, a.result ? 100 : 0);
}

// The proposed name is the summary title cleaned, "Report: Q1" giving "Report  Q1". Without a
// title it is the author, and without either it is the file's base name "doc". A template name
// ending in ".WIZ" makes a wizard. For an unknown class the application name decides. A null class
// without an application is refused, and so is the installer class.
std::vector<OleCase> OleCases() {
  return {

        OleCase{"Word97", kWord97,
                {{"WordDocument", WordStream(false)}, {"\x05SummaryInformation", SummaryInformation("Report: Q1", "Ann", "Normal.dot", "Microsoft Word 9.0")}},
                "Microsoft Word 9.0 Document", "Report  Q1.doc"},
        OleCase{"Word97Template", kWord97,
                {{"WordDocument", WordStream(true)}, {"\x05SummaryInformation", SummaryInformation("", "Ann", "Normal.dot", "Microsoft Word 9.0")}},
                "Microsoft Word 8.0 Document Template", "Ann.dot"},
        OleCase{"Word97Wizard", kWord97,
                {{"WordDocument", WordStream(true)}, {"\x05SummaryInformation", SummaryInformation("", "", "Letter.WIZ", "")}},
                "Microsoft Word 8.0 Wizard", "doc.wiz"},
        OleCase{"ExcelTemplate", kExcel97,
                {{"Workbook", WorkbookStream(true)}, {"\x05SummaryInformation", SummaryInformation("Budget", "", "", "Microsoft Excel")}},
                "Microsoft Excel 8.0 Worksheet Template", "Budget.xlt"},
        OleCase{"UnknownClassExcelApp", "11111111-2222-3333-4444-555555555555",
                {{"\x05SummaryInformation", SummaryInformation("", "", "", "Microsoft Excel")}},
                "Microsoft Excel Worksheet", "doc.xls"},
        OleCase{"NullClassNoApp", "00000000-0000-0000-0000-000000000000",
                {{"Contents", std::vector<uint8_t>(100, 1)}}, "Unable to recognise file type", "doc.refused"},
        OleCase{"WindowsInstaller", "000C1084-0000-0000-C000-000000000046",
                {{"\x05SummaryInformation", SummaryInformation("Installation Database", "", "Intel;1033", "Windows Installer XML")}},
                "Unable to recognise file type", "doc.refused"}};
}

INSTANTIATE_TEST_SUITE_P(OleRulesTable, OleRules, testing::ValuesIn(OleCases()),
                         [](const auto& i) { return std::string(i.param.name); });

// A Word document (its text stream in the big sectors, the summary in the
// mini stream) cut at every length.
TEST(OleRules, EveryCutOfTheHeaders) {
  // The first case is the Word document. Its bytes are cut at every length from 32 up to the
  // whole.
  const OleCase word = OleCases().front();
  ExpectEveryCutAnswers(BuildCompoundFile(word.clsid, word.streams), word.description);
}

TEST(OleRules, ApplicationNames) {
  // Empty gives 0, an unknown application gives -1, and the match ignores case.
  EXPECT_EQ(ident::AppNameCode(""), 0);
  EXPECT_EQ(ident::AppNameCode("Microsoft Word 9.0"), 0x109);
  EXPECT_EQ(ident::AppNameCode("microsoft excel"), 0x400);
  EXPECT_EQ(ident::AppNameCode("Microsoft PowerPoint 40"), 0x900);
  EXPECT_EQ(ident::AppNameCode("LibreOffice/7.4"), -1);
}

// olefile's view of a compound file: the root class, each stream's name and
// size, and the summary's title, author and application.
std::string OlefileListing(const std::filesystem::path& file) {
  // The script prints, one item per line, the root class in upper case (all zeros when empty),
  // each stream path with its size in sorted order, then title, author and application decoded as
  // cp1252. ReaderListing must produce the same lines.
  static const char* kScript =
      "import sys, olefile\n"
      "o = olefile.OleFileIO(sys.argv[1])\n"
      "print(o.root.clsid.upper() or '00000000-0000-0000-0000-000000000000')\n"
      "for e in sorted(o.listdir()):\n"
      "    print('/'.join(e), o.get_size('/'.join(e)))\n"
      "m = o.get_metadata()\n"
      "for v in (m.title, m.author, m.creating_application):\n"
      "    print((v or b'').decode('cp1252'))\n";
  const auto r = vt::test::Run({"/usr/bin/python3", "-c", kScript, file.string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out;
}

std::string ReaderListing(const std::filesystem::path& file) {
  ident::TkIdentStream s(file.string());
  ident::TOle2Storage storage(s);
  if (!storage.IsOpen()) return "not open";
  std::ostringstream out;
  const auto& c = storage.Root().Clsid;
  char clsid[40];
  // The first three fields of a class identifier are stored little-endian, so bytes 3..0, 5..4 and
  // 7..6 print reversed and the last eight in order.
  std::snprintf(clsid, sizeof clsid, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", c[3], c[2], c[1],
                c[0], c[5], c[4], c[7], c[6], c[8], c[9], c[10], c[11], c[12], c[13], c[14], c[15]);
  out << clsid << "\n";
  std::vector<std::pair<std::string, uint64_t>> names;
  for (const auto& e : storage.Entries())
    if (e.Type == 2) names.push_back({e.Name, e.Size});
  std::sort(names.begin(), names.end());
  for (const auto& [n, size] : names) {
    // Each stream is found from the root and read whole, so the listing also checks that
    // ReadStream returns every byte.
    const int i = storage.FindRootStream(n);
    std::vector<uint8_t> data;
    EXPECT_TRUE(storage.ReadStream(i, 0, size, data)) << n;
    EXPECT_EQ(data.size(), size) << n;
    out << n << " " << size << "\n";
  }
  ident::TOle2Summary sum;
  ident::ReadSummaryInformation(storage, sum);
  out << sum.Title << "\n" << sum.Author << "\n" << sum.AppName << "\n";
  return out.str();
}

TEST(OleRules, ReaderAgreesWithOlefile) {
  // The test is skipped when either python3 or its olefile module is not available.
  if (!std::filesystem::exists("/usr/bin/python3") ||
      vt::test::Run({"/usr/bin/python3", "-c", "import olefile"}).exitCode != 0)
    GTEST_SKIP() << "python3-olefile is not installed";
  TempDir dir;
  std::vector<std::pair<std::string, std::vector<CfbStream>>> files;
  for (const auto& c : OleCases()) files.push_back({c.clsid, c.streams});
  // An extra workbook file adds a 9000-byte stream and a 70-byte stream.
  files.push_back({kExcel97, {{"Workbook", WorkbookStream(true)}, {"1Table", std::vector<uint8_t>(9000, 7)}, {"Data", std::vector<uint8_t>(70, 3)}}});
  int n = 0;
  for (const auto& [clsid, streams] : files) {
    const auto file = dir / ("f" + std::to_string(n++));
    WriteFileBytes(file, BuildCompoundFile(clsid, streams));
    EXPECT_EQ(ReaderListing(file), OlefileListing(file)) << file;
  }
}

TEST(OleRules, DamagedChainsEndQuickly) {
  auto f = BuildCompoundFile(kWord97, {{"WordDocument", WordStream(false)}});
  // The directory's FAT entry points at itself: a loop.
  const uint32_t dirStart = uint32_t(f[48] | f[49] << 8);
  PutLE32(f, 512 + dirStart * 4, dirStart);
  TempDir dir;
  WriteFileBytes(dir / "loop", f);
  const auto a = Identify(dir / "loop");
  // The loop must end the identification with a false result.
  EXPECT_FALSE(a.result);

  // A stream whose chain runs into a loop cannot be read whole.
  auto g = BuildCompoundFile(kWord97, {{"WordDocument", WordStream(true)}});
  WriteFileBytes(dir / "g", g);
  ident::TkIdentStream gs((dir / "g").string());
  // The undamaged file is opened first, only to learn the stream's index and first sector. Those
  // index the copy damaged below.
  ident::TOle2Storage storage(gs);
  ASSERT_TRUE(storage.IsOpen());
  const int w = storage.FindRootStream("WordDocument");
  const uint32_t start = storage.Entries()[size_t(w)].Start;
  // The entry for the sector after the start now points back to the start, so the chain cycles.
  // ReadStream must fail instead of delivering the 5000 bytes.
  PutLE32(g, 512 + (start + 1) * 4, start);
  WriteFileBytes(dir / "g", g);
  ident::TkIdentStream gs2((dir / "g").string());
  ident::TOle2Storage damaged(gs2);
  std::vector<uint8_t> data;
  EXPECT_FALSE(damaged.ReadStream(w, 0, 5000, data));
}

}  // namespace
