// discprobe against Debian's tools: its listings of genisoimage and xorriso
// discs name the same entries with the same sizes and dates as isoinfo, a
// short image lists as the disc did, and a copy of the whole tree equals the
// source tree and xorriso's extraction.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "tests/build/discprobeRig.h"
#include "tests/support/isoImage.h"
#include "tests/support/testEnv.h"

namespace {

namespace fs = std::filesystem;
namespace t = vt::test;

using Listing = t::ProbeListing;

constexpr time_t kBase = 981173106;  // 2001-02-03 04:05:06 UTC

struct Tree {
  t::TempDir dir;
  std::map<std::string, time_t> times;
  Tree() {
    const std::vector<std::pair<std::string, size_t>> files = {
        {"empty.bin", 0},           {"exact.bin", 65536},          {"over.bin", 65537},
        {"big.bin", 200001},        {"a b/with blanks.txt", 10},   {"Docs/Sub/Deep/deep.txt", 5000},
        {"Docs/Sub/s.bin", 70000},  {"Zeta/z.txt", 1}};
    times = t::WriteDatedFiles(Src(), files, kBase, 86400 + 3661, [](const std::string& name, size_t i) {
      return char((i * 37 + name.size() + i / 4096) % 253);
    });
  }
  fs::path Src() const { return dir / "src"; }
};

std::string MakeDisc(const Tree& tree, const std::string& maker) {
  const std::string iso = (tree.dir / (maker + ".iso")).string();
  if (maker == "genisoimage") return t::IsoImage(tree.Src(), iso).Joliet().RockRidge().Make();
  const auto r = t::Run({"xorriso", "-outdev", iso, "-joliet", "on", "-map", tree.Src().string(), "/"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return iso;
}

// isoinfo -l: "Directory listing of /A/" blocks with lines like
// "----------   0    0    0           65537 Feb  4 2001 [     69 00]  OVER.BIN;1".
// Dates become YYYY-MM-DD; versions and a lone trailing dot are dropped.
Listing ParseIsoinfo(const std::string& out) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  Listing listing;
  std::istringstream in(out);
  std::string line, folder;
  while (std::getline(in, line)) {
    if (line.rfind("Directory listing of /", 0) == 0) {
      folder = line.substr(22);
      continue;
    }
    const size_t close = line.find("]  ");
    if (line.size() < 10 || close == std::string::npos) continue;
    std::string name = line.substr(close + 3);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name == "." || name == ".." || name.empty()) continue;
    if (const size_t semi = name.rfind(";1"); semi != std::string::npos && semi + 2 == name.size()) name.resize(semi);
    if (!name.empty() && name.back() == '.') name.pop_back();
    std::istringstream fields(line.substr(10, close - 10));
    std::string user, group, links, month;
    long long size = 0;
    int day = 0, year = 0;
    fields >> user >> group >> links >> size >> month >> day >> year;
    int m = 0;
    while (m < 12 && month != kMonths[m]) ++m;
    char date[16];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", year, m + 1, day);
    const bool isFolder = line[0] == 'd';
    listing[folder + name + (isFolder ? "/" : "")] = {size, date};
  }
  return listing;
}

// Dates of a listing cut to the day, as isoinfo shows them.
Listing Days(Listing l) {
  for (auto& [path, v] : l) v.second = v.second.substr(0, 10);
  return l;
}

TEST(DiscProbe, ListingsMatchIsoinfoAndTheShortImage) {
  VT_REQUIRE_TOOL("genisoimage");
  VT_REQUIRE_TOOL("xorriso");
  VT_REQUIRE_TOOL("isoinfo");
  Tree tree;
  for (const std::string maker : {"genisoimage", "xorriso"}) {
    SCOPED_TRACE(maker);
    const std::string iso = MakeDisc(tree, maker);
    const auto joliet = t::Run({t::DiscProbe(), iso, "list"});
    ASSERT_EQ(joliet.exitCode, 0) << joliet.err;
    const Listing probed = t::ParseProbe(joliet.out);
    const auto isoJ = t::Run({"isoinfo", "-J", "-l", "-i", iso});
    ASSERT_EQ(isoJ.exitCode, 0) << isoJ.err;
    EXPECT_EQ(Days(probed), ParseIsoinfo(isoJ.out));
    ASSERT_EQ(probed.count("a b/with blanks.txt"), 1u) << joliet.out;
    EXPECT_EQ(probed.at("over.bin").first, 65537);

    // Times to the second: the source files' modification times (UTC here).
    for (const auto& [name, when] : tree.times) {
      ASSERT_EQ(probed.count(name), 1u) << name;
      EXPECT_EQ(probed.at(name).second, t::UtcTimeText(when)) << name;
    }

    const auto primary = t::Run({t::DiscProbe(), iso, "list", "--primary"});
    ASSERT_EQ(primary.exitCode, 0) << primary.err;
    const auto isoP = t::Run({"isoinfo", "-l", "-i", iso});
    EXPECT_EQ(Days(t::ParseProbe(primary.out)), ParseIsoinfo(isoP.out));
    EXPECT_NE(t::ParseProbe(primary.out), probed) << "--primary lists the ISO 9660 names";

    // A short image lists exactly as the disc did.
    const std::string cdi = (tree.dir / (maker + ".cdi")).string();
    ASSERT_NO_FATAL_FAILURE(t::ExpectShortImageListsAsDisc(iso, cdi, joliet.out));
  }
}

TEST(DiscProbe, CopyEqualsTheSourceAndXorrisoExtraction) {
  VT_REQUIRE_TOOL("genisoimage");
  VT_REQUIRE_TOOL("xorriso");
  Tree tree;
  const std::string iso = MakeDisc(tree, "genisoimage");
  const fs::path out = tree.dir / "out", extracted = tree.dir / "extracted";
  fs::create_directories(out);
  const auto copied = t::Run({t::DiscProbe(), iso, "copy", out.string()});
  ASSERT_EQ(copied.exitCode, 0) << copied.out << copied.err;
  EXPECT_NE(copied.out.find("copied\t8\n"), std::string::npos) << copied.out;
  const auto x = t::Run({"xorriso", "-osirrox", "on", "-indev", iso, "-extract", "/", extracted.string()});
  ASSERT_EQ(x.exitCode, 0) << x.err;
  const auto source = t::TreeContents(tree.Src());
  EXPECT_EQ(t::TreeContents(out), source);
  EXPECT_EQ(t::TreeContents(extracted), source);
  for (const auto& [name, when] : tree.times) {
    struct stat st {};
    ASSERT_EQ(::stat((out / name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mtime, when) << name << ": the record's date";
  }

  // Named paths, also inside folders; a missing one is reported.
  const fs::path some = tree.dir / "some";
  fs::create_directories(some);
  const auto part = t::Run({t::DiscProbe(), iso, "copy", some.string(), "Docs/Sub", "over.bin", "no/such"});
  EXPECT_EQ(part.exitCode, 1);
  EXPECT_NE(part.err.find("no/such"), std::string::npos) << part.err;
  std::map<std::string, std::string> expected;
  for (const auto& [rel, data] : source) {
    if (rel == "over.bin") expected[rel] = data;
    if (rel.rfind("Docs/Sub/", 0) == 0) expected[rel.substr(5)] = data;
  }
  EXPECT_EQ(t::TreeContents(some), expected);
}

TEST(DiscProbe, ListingMatchesSevenZip) {
  VT_REQUIRE_TOOL("genisoimage");
  VT_REQUIRE_TOOL("7z");
  Tree tree;
  const std::string iso = (tree.dir / "joliet.iso").string();
  ASSERT_TRUE(t::IsoImage(tree.Src(), iso).Joliet().Made());
  const auto probed = t::Run({t::DiscProbe(), iso, "list"});
  ASSERT_EQ(probed.exitCode, 0) << probed.err;
  const auto sevenZip = t::Run({"7z", "l", "-slt", iso});
  ASSERT_EQ(sevenZip.exitCode, 0) << sevenZip.err;
  const Listing expected = t::ParseSevenZip(sevenZip.out);
  ASSERT_EQ(expected.count("a b/with blanks.txt"), 1u) << sevenZip.out;
  EXPECT_EQ(t::WithoutFolderSizes(t::ParseProbe(probed.out)), expected);
}

// One folder of more files than a short image keeps (65,534), with UTF-8
// names, names that differ only in case and names that sort alike, and a
// folder "later" inside it whose Joliet directory cannot be read (read after
// its parent's, whatever the sectors): the listing is 7-Zip's, and
// save-image refuses the image as soon as the big folder is read, before
// "later" is reached, and leaves no file.
TEST(DiscProbe, OneFolderOfMoreFilesThanAnImageKeeps) {
  VT_REQUIRE_TOOL("genisoimage");
  VT_REQUIRE_TOOL("7z");
  VT_REQUIRE_TOOL("isoinfo");
  t::TempDir dir;
  const fs::path big = dir / "src" / "big";
  fs::create_directories(big);
  fs::create_directories(big / "later");
  t::WriteTextFile(big / "later" / "x.txt", "x");
  constexpr int kFiles = 65535;
  for (int i = 0; i < kFiles; ++i) {
    char name[64];
    if (i % 1000 == 1) std::snprintf(name, sizeof name, "FILE %05d.TXT", i - 1);  // "file %05d.txt" in upper case
    else if (i % 1000 == 2) std::snprintf(name, sizeof name, "f\xC3\xA9te %05d.txt", i);
    else std::snprintf(name, sizeof name, "file %05d.txt", i);
    std::ofstream(big / name) << (i % 97 == 0 ? std::string(size_t(i % 300), 'q') : std::string());
  }
  const std::string iso = (dir / "big.iso").string();
  // 31-character ISO 9660 names: 8.3 names cannot tell this many files apart.
  ASSERT_TRUE(t::IsoImage(dir / "src", iso).Joliet().JolietLong().Option("-l").Made());

  const auto probed = t::Run({t::DiscProbe(), iso, "list"});
  ASSERT_EQ(probed.exitCode, 0) << probed.err;
  const auto sevenZip = t::Run({"7z", "l", "-slt", iso});
  ASSERT_EQ(sevenZip.exitCode, 0) << sevenZip.err;
  const Listing listed = t::ParseProbe(probed.out);
  EXPECT_EQ(listed.size(), size_t(kFiles) + 3);
  EXPECT_EQ(listed.count("big/FILE 00000.TXT"), 1u);
  EXPECT_EQ(listed.count("big/f\xC3\xA9te 00002.txt"), 1u);
  EXPECT_EQ(t::WithoutFolderSizes(listed), t::ParseSevenZip(sevenZip.out));

  const auto joliet = t::Run({"isoinfo", "-J", "-l", "-i", iso});
  ASSERT_EQ(joliet.exitCode, 0) << joliet.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(joliet.out, m, std::regex("\\[ *([0-9]+) [0-9]+\\] +later *\n"))) << joliet.out;
  const fs::path drive = dir / "later-unreadable.vtdrive";
  t::WriteTextFile(drive, "disc " + iso + "\nsense " + std::string(m[1]) + " 3/11/00\n");
  const auto unreadable = t::Run({t::DiscProbe(), drive.string(), "list"});
  EXPECT_NE(unreadable.err.find("later"), std::string::npos) << unreadable.err;  // the fault is met by a full walk

  const std::string image = (dir / "big.cdi").string();
  const auto saved = t::Run({t::DiscProbe(), drive.string(), "save-image", image});
  EXPECT_EQ(saved.exitCode, 1);
  EXPECT_EQ(saved.err, "discprobe: " + image +
                           ": not saved: the folder big/ holds more than 65,534 files, the most a short image "
                           "keeps in one folder\n");
  EXPECT_FALSE(fs::exists(image));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);  // src, iso, drive
}

// True when the ISO 9660 root directory holds `name` (";1" included for files)
// with the existence bit (ECMA-119 9.1.6, bit 0 of the file flags) set.
bool RootEntryHidden(const std::vector<uint8_t>& iso, const std::string& name) {
  const size_t root = 16 * 2048 + 156;
  if (iso.size() < root + 34) return false;
  auto le32 = [&](size_t at) {
    return uint32_t(iso[at]) | uint32_t(iso[at + 1]) << 8 | uint32_t(iso[at + 2]) << 16 | uint32_t(iso[at + 3]) << 24;
  };
  const size_t start = size_t(le32(root + 2)) * 2048, end = start + le32(root + 10);
  for (size_t at = start; at + 33 < end && at + 33 < iso.size();) {
    const uint8_t length = iso[at];
    if (length == 0) {
      at = (at / 2048 + 1) * 2048;
      continue;
    }
    const size_t nameLength = iso[at + 32];
    if (at + 33 + nameLength <= iso.size() &&
        std::string(reinterpret_cast<const char*>(&iso[at + 33]), nameLength) == name)
      return iso[at + 25] & 0x01;
    at += length;
  }
  return false;
}

TEST(DiscProbe, HiddenFilesAreListedAndCopied) {
  VT_REQUIRE_TOOL("genisoimage");
  t::TempDir dir;
  const fs::path src = dir / "src";
  fs::create_directories(src / "Hidden folder");
  t::WriteTextFile(src / "plain.txt", "plain");
  t::WriteTextFile(src / "secret.txt", "secret");
  t::WriteTextFile(src / "Hidden folder" / "inner.txt", "inner");
  const std::string iso = (dir / "hidden.iso").string();
  ASSERT_TRUE(t::IsoImage(src, iso).Joliet().Hidden("secret.txt").Hidden("Hidden folder").Made());
  const auto bytes = t::ReadFileBytes(iso);
  ASSERT_TRUE(RootEntryHidden(bytes, "SECRET.TXT;1"));
  ASSERT_TRUE(RootEntryHidden(bytes, "HIDDEN_F"));
  ASSERT_FALSE(RootEntryHidden(bytes, "PLAIN.TXT;1"));

  for (const char* tree : {"", "--primary"}) {
    SCOPED_TRACE(tree);
    std::vector<std::string> argv = {t::DiscProbe(), iso, "list"};
    if (*tree) argv.push_back(tree);
    const auto listed = t::Run(argv);
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_EQ(t::ParseProbe(listed.out).size(), 4u) << listed.out;
  }
  const auto joliet = t::ParseProbe(t::Run({t::DiscProbe(), iso, "list"}).out);
  EXPECT_EQ(joliet.count("secret.txt"), 1u);
  EXPECT_EQ(joliet.count("Hidden folder/inner.txt"), 1u);

  const fs::path out = dir / "out";
  fs::create_directories(out);
  const auto copied = t::Run({t::DiscProbe(), iso, "copy", out.string()});
  ASSERT_EQ(copied.exitCode, 0) << copied.out << copied.err;
  EXPECT_EQ(t::TreeContents(out), t::TreeContents(src));
}

// --help is asked for: the usage on standard output and status 0, at once
// wherever it stands (no disc named before it is opened). A DEST that is
// missing or a file is said as such by every verb that writes into one,
// before anything is written; a drive without a disc, or a disc that does
// not load, is said before it (a user without a drive learns that first).
TEST(DiscProbe, HelpAndDestinationsThatAreNoFolder) {
  const auto help = t::Run({t::DiscProbe(), "--help"});
  EXPECT_EQ(help.exitCode, 0) << help.err;
  EXPECT_EQ(help.out.rfind("usage: discprobe [OPTIONS] DISC... analyse\n", 0), 0u) << help.out;
  EXPECT_NE(help.out.find("discprobe [OPTIONS] DISC lost\n"), std::string::npos) << help.out;
  EXPECT_EQ(help.err, "");
  const auto wrong = t::Run({t::DiscProbe(), "--bogus"});
  EXPECT_EQ(wrong.exitCode, 2);
  EXPECT_EQ(wrong.out, "");
  EXPECT_NE(wrong.err.find("usage: discprobe"), std::string::npos) << wrong.err;

  VT_REQUIRE_TOOL("genisoimage");
  t::TempDir dir;
  fs::create_directories(dir / "src");
  t::WriteTextFile(dir / "src" / "a.txt", "a");
  const std::string iso = (dir / "a.iso").string();
  ASSERT_TRUE(t::IsoImage(dir / "src", iso).Joliet().Label("DEST").Made());
  t::WriteFileBytes(dir / "t.bin", std::vector<uint8_t>(10 * 2352, 0x21));
  t::WriteTextFile(dir / "t.cue", "FILE \"t.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
  t::WriteTextFile(dir / "file", "not a folder");
  const std::string cue = (dir / "t.cue").string();
  const std::string missingDisc = (dir / "none.iso").string();
  const auto version = t::Run({t::DiscProbe(), "--version"});
  for (const auto& [line, expected] : std::vector<std::pair<std::vector<std::string>, t::CommandResult>>{
           {{iso, "--help"}, help},
           {{missingDisc, "-h"}, help},
           {{iso, "list", "--help"}, help},
           {{"--option", "AudioOverlap=1", iso, "copy", (dir / "file").string(), "--help"}, help},
           {{missingDisc, "--version"}, version}}) {
    std::vector<std::string> argv = {t::DiscProbe()};
    std::string shown;
    for (const std::string& word : line) {
      argv.push_back(word);
      shown += " " + word;
    }
    SCOPED_TRACE(shown);
    const auto r = t::Run(argv);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, expected.out);
    EXPECT_EQ(r.err, "");
  }
  for (const auto& [disc, verb] : std::vector<std::pair<std::string, std::string>>{
           {iso, "copy"}, {iso, "rescue"}, {iso, "extract-iso"}, {cue, "audio"}}) {
    SCOPED_TRACE(verb);
    const fs::path missing = dir / "missing" / "sub";
    const auto r = t::Run({t::DiscProbe(), disc, verb, missing.string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "discprobe: " + missing.string() + ": DEST does not exist\n");
    EXPECT_FALSE(fs::exists(dir / "missing"));
    const auto onFile = t::Run({t::DiscProbe(), disc, verb, (dir / "file").string()});
    EXPECT_EQ(onFile.exitCode, 1);
    EXPECT_EQ(onFile.err, "discprobe: " + (dir / "file").string() + ": DEST is not a folder\n");
    EXPECT_EQ(t::ReadFileBytes(dir / "file").size(), 12u);

    const auto noDisc = t::Run({t::DiscProbe(), missingDisc, verb, missing.string()});
    EXPECT_EQ(noDisc.exitCode, 1);
    EXPECT_NE(noDisc.err.find(missingDisc), std::string::npos) << noDisc.err;
    EXPECT_EQ(noDisc.err.find("DEST"), std::string::npos) << noDisc.err;
    // D: is an empty emulated drive where the machine has no optical one.
    if (fs::exists("/dev/sr0")) continue;
    const t::EnvScope emptyDrive("VANTOREL_EMULATED_DRIVES", ";");
    const auto empty = t::Run({t::DiscProbe(), "D:", verb, missing.string()});
    EXPECT_EQ(empty.exitCode, 1);
    EXPECT_EQ(empty.err, "discprobe: D: no disc\n");
  }
}

// A short image keeps at most 65,534 files in one folder: a disc with one
// more in a folder is refused, the folder and the limit said in words, and
// no image is left behind.
TEST(DiscProbe, AFolderOverTheImageLimitIsSaidInWords) {
  VT_REQUIRE_TOOL("genisoimage");
  t::TempDir dir;
  fs::create_directories(dir / "src" / "MANY");
  for (int i = 0; i < 65535; ++i) std::ofstream(dir / "src" / "MANY" / ("F" + std::to_string(i)));
  const std::string iso = (dir / "many.iso").string();
  ASSERT_TRUE(t::IsoImage(dir / "src", iso).Made());
  fs::remove_all(dir / "src");
  const std::string image = (dir / "many.CDI").string();
  const auto r = t::Run({t::DiscProbe(), iso, "save-image", image});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "discprobe: " + image +
                       ": not saved: the folder MANY/ holds more than 65,534 files, the most a short image keeps "
                       "in one folder\n");
  EXPECT_FALSE(fs::exists(image));
}

// save-image refuses what the window refuses, in its words: a name that
// does not end in ".CDI" (before the disc is read), and a volume without a
// name. No image is written; a named volume under a ".cdi" name is saved.
TEST(DiscProbe, AnImageIsRefusedWhereTheWindowRefusesIt) {
  VT_REQUIRE_TOOL("genisoimage");
  t::TempDir dir;
  fs::create_directories(dir / "src");
  t::WriteTextFile(dir / "src" / "a.txt", "a");
  for (const char* label : {"NAMED", ""})
    ASSERT_TRUE(t::IsoImage(dir / "src", dir / (std::string(label) + "disc.iso")).Label(label).Made());
  const std::string named = (dir / "NAMEDdisc.iso").string(), unnamed = (dir / "disc.iso").string();
  struct Case {
    std::string disc, image, said;
  };
  const std::string cdx = (dir / "t.cdx").string(), bare = (dir / "CDI").string();
  for (const Case& c : {Case{named, cdx, "Invalid image file name: " + cdx + " Please check the file name and try again"},
                        Case{named, bare, "Invalid image file name: " + bare + " Please check the file name and try again"},
                        Case{"missing.iso", cdx, "Invalid image file name: " + cdx + " Please check the file name and try again"},
                        Case{unnamed, (dir / "u.CDI").string(), "Unable to create Image for CD(DVD) that has no name"}}) {
    SCOPED_TRACE(c.image);
    const auto r = t::Run({t::DiscProbe(), c.disc, "save-image", c.image});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "discprobe: " + c.said + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(c.image));
  }
  const auto saved = t::Run({t::DiscProbe(), named, "save-image", (dir / "n.cdi").string()});
  EXPECT_EQ(saved.exitCode, 0) << saved.err;
  EXPECT_TRUE(fs::exists(dir / "n.cdi"));
}

}  // namespace
