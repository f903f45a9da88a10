// Path tables and folder walks over ISO images made by genisoimage and
// xorriso, checked against isoinfo's view of the same images.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "disc/model/kCdRead.h"
#include "tests/disc/isoImageSource.h"
#include "tests/support/isoImage.h"
#include "tests/support/stdRegex.h"
#include "tests/support/testEnv.h"

namespace vt {
namespace {

namespace fs = std::filesystem;

// Every folder holds at least one file of its own content, so that a folder's
// twin in the other tree can be told from the files both trees share.
void MakeTree(const fs::path& root) {
  const std::vector<std::string> files = {
      "readme.txt", "Long file name.doc", "Docs/a.txt", "Docs/Sub/s.txt",
      "Docs/Sub/Deep/file one.txt", "alpha/z.bin", "Zeta/zz.txt", "My Folder/m.txt",
      "d1/f1.txt", "d1/d2/f2.txt", "d1/d2/d3/f3.txt", "d1/d2/d3/d4/f4.txt",
      "d1/d2/d3/d4/d5/f5.txt", "d1/d2/d3/d4/d5/d6/f6.txt"};
  for (const auto& f : files) {
    fs::create_directories((root / f).parent_path());
    test::WriteTextFile(root / f, "content of " + f + "\n");
  }
}

struct Generator {
  const char* name;               // genisoimage, or xorriso as mkisofs
  std::vector<std::string> hide;  // sets the existence bit of two files, when the tool can
};

const Generator kGenerators[] = {
    {"genisoimage", {"-hidden", "readme.txt", "-hidden", "a.txt"}},
    {"xorriso", {}},
};

std::vector<uint8_t> MakeIso(const test::TempDir& dir, const Generator& g,
                             const std::vector<std::string>& extra = {}) {
  test::IsoImage image(dir / "src", dir / "disc.iso");
  if (std::string(g.name) == "xorriso") image.Xorriso();
  image.Joliet().Options(extra).Make();
  return test::ReadFileBytes(dir / "disc.iso");
}

std::string Isoinfo(const test::TempDir& dir, bool joliet, const char* what) {
  std::vector<std::string> argv = {"isoinfo", what, "-i", (dir / "disc.iso").string()};
  if (joliet) argv.insert(argv.begin() + 1, "-J");
  const auto r = test::Run(argv);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out;
}

std::string WithoutVersion(const std::string& name) { return name.substr(0, name.find(';')); }

// isoinfo -l: "Directory listing of /A/" then one line per record, the
// extent in brackets and the name after it.
struct Listed {
  std::string name;
  int64_t size;
  uint32_t extent;
  bool folder;
  uint8_t flags;  // ECMA-119 9.1.6
};
struct Listing {
  std::map<std::string, std::vector<Listed>> entries;  // by folder path "/A/B/"
  std::map<std::string, uint32_t> folderExtent;
};

Listing ParseListing(const std::string& text) {
  Listing out;
  static const std::regex entry(R"(^([d-])\S*\s+\d+\s+\d+\s+\d+\s+(\d+)\s+\S+\s+\d+\s+\d+\s+\[\s*(\d+)\s+([0-9A-Fa-f]+)\]  (.*?) ?$)");
  std::istringstream in(text);
  std::string line, folder;
  std::smatch m;
  while (std::getline(in, line)) {
    if (line.rfind("Directory listing of ", 0) == 0) {
      folder = line.substr(21);
      out.entries[folder];
    } else if (std::regex_match(line, m, entry)) {
      Listed e{WithoutVersion(m[5]), std::stoll(m[2]), uint32_t(std::stoul(m[3])), m[1] == "d",
               uint8_t(std::stoul(m[4], nullptr, 16))};
      if (e.name == ".") out.folderExtent[folder] = e.extent;
      if (e.name != "." && e.name != "..") out.entries[folder].push_back(e);
    }
  }
  return out;
}

std::string SlashPath(const std::string& backslashPath) {
  std::string p = backslashPath;
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

TEST(IsoPathTables, MatchIsoinfoInBothByteOrders) {
  VT_REQUIRE_TOOL("isoinfo");
  static const std::regex row(R"(^\s*(\d+):\s+(\d+)\s+([0-9a-f]+) ?(.*)$)");
  for (const auto& g : kGenerators) {
    if (!test::HaveTool(g.name)) continue;
    test::TempDir dir;
    MakeTree(dir / "src");
    test::IsoImageSource src(MakeIso(dir, g), false);
    for (uint8_t kind : {2, 3}) {
      std::vector<std::smatch> rows;
      const std::string text = Isoinfo(dir, kind == 3, "-p");
      std::vector<std::string> lines;
      std::istringstream in(text);
      for (std::string line; std::getline(in, line);)
        if (std::regex_match(line, row)) lines.push_back(line);
      for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(std::string(g.name) + " kind " + std::to_string(kind) + (bigEndian ? " M" : " L"));
        auto s = TPathRecordExStream::ReadPathTable(src, kind, bigEndian);
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(size_t(s->GetRecordCount()), lines.size());
        ASSERT_GT(lines.size(), 10u);
        for (int32_t i = 0; i < s->GetRecordCount(); ++i) {
          std::smatch m;
          ASSERT_TRUE(std::regex_match(lines[size_t(i)], m, row));
          const TPathRecordEx& r = *s->Record(i);
          EXPECT_EQ(std::stoi(m[1]), i + 1);
          EXPECT_EQ(std::stoul(m[2]), i == 0 ? 1u : r.Parent + 1);
          EXPECT_EQ(std::stoul(m[3], nullptr, 16), ExtentSector(r.Extent));
          EXPECT_EQ((r.Extent & efJoliet) != 0, kind == 3);
          EXPECT_EQ(std::string(m[4]), r.Name.View());
        }
      }
    }
  }
}

// The tables genisoimage and xorriso write name their folders' own blocks,
// in both trees and byte orders, read in one probe where they lie close. A
// table that names for a folder another folder's block of another parent,
// one block for two folders, a block past the volume's end or one that
// holds no folder does not, nor one whose block its parent's record does
// not give; a root other than the descriptor's does not either; a folder
// whose block cannot be read is taken as the table gives it.
TEST(IsoPathTables, AgreeWithTheFoldersTheyName) {
  for (const auto& g : kGenerators) {
    if (!test::HaveTool(g.name)) continue;
    test::TempDir dir;
    MakeTree(dir / "src");
    test::IsoImageSource src(MakeIso(dir, g), false);
    for (uint8_t kind : {2, 3}) {
      for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(std::string(g.name) + " kind " + std::to_string(kind) + (bigEndian ? " M" : " L"));
        const uint32_t root = src.GetRootDirectory(kind == 3 ? 1 : 0);
        auto table = TPathRecordExStream::ReadPathTable(src, kind, bigEndian);
        ASSERT_NE(table, nullptr);
        // The folders' first blocks lie close together: one probe reads them.
        src.probes = 0;
        EXPECT_TRUE(PathTableAgrees(*table, src, root));
        EXPECT_EQ(src.probes, 1);
        EXPECT_FALSE(PathTableAgrees(*table, src, MakeExtentWord(ExtentSector(root) + 1)));

        // Sub (below Docs), Deep (below Sub) and Zeta (below the root, no
        // folder below it).
        std::map<std::string, int32_t> at;
        for (int32_t i = 1; i < table->GetRecordCount(); ++i) {
          std::string name(table->Record(i)->Name.View());
          for (char& c : name) c = char(std::toupper(uint8_t(c)));
          at[name] = i;
        }
        ASSERT_TRUE(at.count("SUB") && at.count("DEEP") && at.count("ZETA"));
        TPathRecordEx& sub = *table->Record(at["SUB"]);
        TPathRecordEx& deep = *table->Record(at["DEEP"]);
        TPathRecordEx& zeta = *table->Record(at["ZETA"]);
        // Told by the parents the ".." records name, and where those say
        // nothing (xorriso's Joliet directories name themselves there) by
        // the parents' records of their children.
        std::swap(sub.Extent, zeta.Extent);
        EXPECT_FALSE(PathTableAgrees(*table, src, root)) << "swapped";
        std::swap(sub.Extent, zeta.Extent);
        const uint32_t zetaPlace = zeta.Extent;
        zeta.Extent = deep.Extent;
        EXPECT_FALSE(PathTableAgrees(*table, src, root)) << "one block twice";
        zeta.Extent = MakeExtentWord(src.VolumeEndSector(), zetaPlace & efJoliet);
        EXPECT_FALSE(PathTableAgrees(*table, src, root)) << "past the end";
        // A block that holds no folder says so; one that cannot be read says
        // nothing, but the parent's record of the folder names its block.
        zeta.Extent = MakeExtentWord(src.VolumeEndSector() - 1, zetaPlace & efJoliet);
        EXPECT_FALSE(PathTableAgrees(*table, src, root)) << "no folder's block";
        src.failingSectors = {src.VolumeEndSector() - 1};
        EXPECT_FALSE(PathTableAgrees(*table, src, root)) << "unreadable, named elsewhere by its parent";
        zeta.Extent = zetaPlace;
        src.failingSectors = {ExtentSector(zetaPlace)};
        EXPECT_TRUE(PathTableAgrees(*table, src, root)) << "unreadable";
        zeta.Extent = MakeExtentWord(src.VolumeEndSector() - 1, zetaPlace & efJoliet);
        // After so many folders whose blocks cannot be read, the rest are
        // taken as the table gives them: a damaged disc is not read on.
        src.failingSectors.clear();
        std::vector<uint32_t> places;
        for (int32_t i = 0; i < table->GetRecordCount(); ++i) places.push_back(ExtentSector(table->Record(i)->Extent));
        std::sort(places.begin(), places.end());
        ASSERT_GT(places.size(), size_t(kPathTableProbeFailures));
        for (int i = 0; i < kPathTableProbeFailures - 1; ++i) src.failingSectors.insert(places[size_t(i)]);
        EXPECT_FALSE(PathTableAgrees(*table, src, root)) << "one failure short";
        src.failingSectors.insert(places[size_t(kPathTableProbeFailures - 1)]);
        EXPECT_TRUE(PathTableAgrees(*table, src, root)) << "as many failures as are read";
        src.failingSectors.clear();
      }
    }
  }
}

// Walks the whole volume (preferred tree plus its twin) and checks every
// folder and file against isoinfo, twins included.
void CheckWalk(const Generator& g, bool preferJoliet) {
  SCOPED_TRACE(std::string(g.name) + (preferJoliet ? " Joliet first" : " primary first"));
  test::TempDir dir;
  MakeTree(dir / "src");
  test::IsoImageSource src(MakeIso(dir, g, g.hide), preferJoliet);
  const Listing first = ParseListing(Isoinfo(dir, preferJoliet, "-l"));
  const Listing second = ParseListing(Isoinfo(dir, !preferJoliet, "-l"));

  TPathRecordExStream s;
  std::vector<std::string> reported;
  ASSERT_TRUE(s.ReadFromRoot(src, true, [&](int16_t, uint32_t, const std::string& path, uint8_t result) {
    EXPECT_EQ(result, frRead) << path;
    reported.push_back(SlashPath(path));
    return true;
  }));

  // The same folders and files, with the same sizes, as isoinfo lists.
  std::set<std::string> ours, theirs;
  for (int32_t i = 0; i < s.GetRecordCount(); ++i) {
    const std::string folder = SlashPath(s.PathOf(i));
    EXPECT_EQ(reported[size_t(i)], folder);
    TDirRecordStream* d = s.Record(i)->Directory;
    ASSERT_NE(d, nullptr) << folder;
    for (int32_t k = 0; k < d->GetRecordCount(); ++k) {
      const TDirRecord e = d->Get(k);
      ours.insert(folder + std::string(e.Name.View()) +
                  (e.Attributes & daFolder ? "/" : " " + std::to_string(e.Size)));
    }
  }
  for (const auto& [folder, entries] : first.entries)
    for (const auto& e : entries) theirs.insert(folder + e.name + (e.folder ? "/" : " " + std::to_string(e.size)));
  EXPECT_EQ(ours, theirs);
  EXPECT_EQ(size_t(s.GetRecordCount()), first.entries.size());

  // Twins, told from isoinfo alone: a file's twin has the same data extent,
  // a folder's twin holds the twins of its files.
  std::map<uint32_t, std::pair<std::string, std::string>> fileTwin;  // extent -> folder, name
  int hidden = 0;
  for (const auto& [folder, entries] : second.entries)
    for (const auto& e : entries)
      if (!e.folder && e.size > 0) fileTwin[e.extent] = {folder, e.name};
  for (int32_t i = 0; i < s.GetRecordCount(); ++i) {
    const std::string folder = SlashPath(s.PathOf(i));
    const TPathRecordEx& r = *s.Record(i);
    std::string twinFolder;
    for (const auto& e : first.entries.at(folder)) {
      if (e.folder || e.size == 0) continue;
      const auto& [otherFolder, otherName] = fileTwin.at(e.extent);
      twinFolder = otherFolder;
      const TDirRecordStream::TEntry* f = nullptr;
      for (int32_t k = 0; k < r.Directory->FileCount; ++k)
        if (r.Directory->Name(*r.Directory->GetFileRecord(k)) == e.name) f = r.Directory->GetFileRecord(k);
      ASSERT_NE(f, nullptr) << folder << e.name;
      EXPECT_EQ(r.Directory->ShortName(*f), Utf8CutChars(otherName, kMaxShortNameChars)) << folder << e.name;
      EXPECT_EQ(ExtentSector(f->Extent2), e.extent);
      EXPECT_EQ((f->Extent & efHidden) != 0, (e.flags & 1) != 0) << folder << e.name;
      hidden += (e.flags & 1) != 0;
    }
    ASSERT_FALSE(twinFolder.empty()) << folder;
    EXPECT_EQ(ExtentSector(r.Extent2), second.folderExtent.at(twinFolder)) << folder;
    EXPECT_EQ((r.Extent2 & efJoliet) != 0, !preferJoliet) << folder;
    if (i > 0) {
      const std::string base = fs::path(twinFolder.substr(0, twinFolder.size() - 1)).filename();
      EXPECT_EQ(r.ShortName.View(), Utf8CutChars(base, kMaxShortNameChars)) << folder;
    }
  }

  EXPECT_EQ(hidden, g.hide.empty() ? 0 : 2);

  // The path table of the preferred tree agrees with the directories.
  auto table = TPathRecordExStream::ReadPathTable(src, preferJoliet ? 3 : 2, false);
  ASSERT_NE(table, nullptr);
  const int32_t listed = table->GetRecordCount();
  EXPECT_TRUE(table->ReadFolders(src, nullptr));
  EXPECT_EQ(table->GetRecordCount(), listed);
}

TEST(IsoFolderWalk, MatchesIsoinfoInBothTrees) {
  VT_REQUIRE_TOOL("isoinfo");
  for (const auto& g : kGenerators) {
    if (!test::HaveTool(g.name)) continue;
    CheckWalk(g, false);
    CheckWalk(g, true);
  }
}

TEST(IsoFolderWalk, UnreadableFolderIsReportedAndSkipped) {
  VT_REQUIRE_TOOL("genisoimage");
  test::TempDir dir;
  MakeTree(dir / "src");
  test::IsoImageSource src(MakeIso(dir, kGenerators[0]), false);
  const Listing primary = ParseListing(Isoinfo(dir, false, "-l"));
  src.failingSectors.insert(primary.folderExtent.at("/DOCS/"));

  TPathRecordExStream s;
  std::map<std::string, uint8_t> results;
  ASSERT_TRUE(s.ReadFromRoot(src, false, [&](int16_t, uint32_t, const std::string& path, uint8_t r) {
    results[SlashPath(path)] = r;
    return true;
  }));
  EXPECT_EQ(results.at("/DOCS/"), frUnreadable);
  EXPECT_EQ(results.count("/DOCS/SUB/"), 0u);  // nothing below it is known
  EXPECT_EQ(results.at("/ZETA/"), frRead);
}

// Joliet names up to 103 characters, two folders of which agree in their
// first 64: the Joliet path table holds them whole, as the folders' records
// do, and the walk keeps them whole and two.
TEST(IsoFolderWalk, LongJolietNamesStayWholeAndDistinct) {
  VT_REQUIRE_TOOL("isoinfo");
  for (const auto& g : kGenerators) {
    if (!test::HaveTool(g.name)) continue;
    SCOPED_TRACE(g.name);
    test::TempDir dir;
    const std::string common(64, 'n');
    for (const char* tail : {" first", " second"}) {
      fs::create_directories(dir / "src" / (common + tail));
      test::WriteTextFile(dir / "src" / (common + tail) / "x.txt", tail);
    }
    test::IsoImageSource src(MakeIso(dir, g, {"-joliet-long"}), true);
    const auto table = TPathRecordExStream::ReadPathTable(src, 3, false);
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->GetRecordCount(), 3);
    EXPECT_EQ(table->Record(1)->Name.View(), common + " first");
    EXPECT_TRUE(PathTableAgrees(*table, src, src.GetRootDirectory(0)));

    TPathRecordExStream s;
    ASSERT_TRUE(s.ReadFromRoot(src, true, nullptr));
    ASSERT_EQ(s.GetRecordCount(), 3);
    EXPECT_EQ(s.Record(1)->Name.View(), common + " first");
    EXPECT_EQ(s.Record(2)->Name.View(), common + " second");
    EXPECT_NE(s.Record(1)->Directory, nullptr);
    EXPECT_NE(s.Record(2)->Directory, nullptr);
  }
}

}  // namespace
}  // namespace vt
