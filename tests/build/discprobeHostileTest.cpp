// discprobe on discs whose structures lie (tests/disc/hostileDiscs.h): a
// folder that loops, a folder record past the end of the disc, and sizes
// that claim more than the disc or the allocation holds, on a genisoimage
// disc (through its path table and by reading its folders) and on a
// mkudffs/wrudf volume. Every verb ends within seconds, every file outside
// the damage comes out byte for byte, the damage is said and the status is 1.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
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

// The two healthy discs, made once for every case.
struct Discs {
  t::TempDir dir;
  h::Bytes iso, udf;
  Discs() {
    h::WriteTree(dir / "src");
    t::IsoImage(dir / "src", dir / "disc.iso").Options(h::IsoOptions()).Make();
    const auto madeUdf = t::Run(h::UdfCommand((dir / "disc.udf").string()));
    EXPECT_EQ(madeUdf.exitCode, 0) << madeUdf.err;
    const auto written = t::Run({"wrudf", (dir / "disc.udf").string()}, h::WrudfScript(), dir / "src");
    EXPECT_EQ(written.exitCode, 0) << written.err;
    iso = t::ReadFileBytes(dir / "disc.iso");
    udf = t::ReadFileBytes(dir / "disc.udf");
  }
};

const Discs& TheDiscs() {
  static const Discs discs;
  return discs;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A verb of discprobe that must end within seconds whatever the disc says.
t::CommandResult Probe(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"timeout", "30", t::DiscProbe()};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto r = t::Run(argv);
  EXPECT_NE(r.exitCode, 124) << "did not end: " << args.back();
  return r;
}

// The files below `top`, relative path -> bytes.
std::map<std::string, h::Bytes> FilesBelow(const fs::path& top) {
  std::map<std::string, h::Bytes> out;
  for (const auto& e : fs::recursive_directory_iterator(top))
    if (e.is_regular_file()) out[fs::relative(e.path(), top).string()] = t::ReadFileBytes(e.path());
  return out;
}

// Every file of the tree outside the damage is there with its bytes; one
// inside may be there too (a path table reaches past a damaged record),
// but then whole as well, unless its size is the lie.
void ExpectHealthyFiles(const std::map<std::string, h::Bytes>& got, const h::TCase& c) {
  const std::set<std::string> lost(c.lost.begin(), c.lost.end());
  for (const auto& [path, size] : h::TreeFiles()) {
    const auto it = got.find(path);
    if (lost.count(path) && (it == got.end() || path == c.lyingFile)) continue;
    ASSERT_NE(it, got.end()) << path;
    EXPECT_TRUE(it->second == h::FileBytes(path, size)) << path;
  }
}

struct Run {
  const h::TCase* c;
  bool walked;  // an ISO disc read folder by folder, not through its path table
};

class HostileDisc : public ::testing::TestWithParam<Run> {
 protected:
  void SetUp() override {
    for (const char* tool : {"genisoimage", "mkudffs", "wrudf", "timeout"})
      if (!t::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    const h::TCase& c = *GetParam().c;
    image = c.medium == h::TMedium::Iso ? TheDiscs().iso : TheDiscs().udf;
    ASSERT_TRUE(c.patch(image)) << "the disc lacks what the case patches";
    disc = (dir / (c.medium == h::TMedium::Iso ? "hostile.iso" : "hostile.udf")).string();
    t::WriteFileBytes(disc, image);
  }
  std::vector<std::string> Args(const std::vector<std::string>& verb) const {
    std::vector<std::string> args;
    if (GetParam().walked) args = {"--option", "irReadPathTable=2"};
    args.insert(args.end(), {"--answer", "yes", disc});
    args.insert(args.end(), verb.begin(), verb.end());
    return args;
  }
  fs::path Out(const std::string& name) const {
    fs::create_directories(dir / name);
    return dir / name;
  }

  t::TempDir dir;
  h::Bytes image;
  std::string disc;
};

TEST_P(HostileDisc, ListCopyRescueAndSaveEndAndSayTheDamage) {
  const h::TCase& c = *GetParam().c;
  const std::string lying = c.lyingFile;
  // The folder as discprobe names it, as list does ("a/b/" for "\\a\\b\\").
  const std::string shown = c.unreadableFolder;
  std::string folder = shown.empty() ? std::string() : shown.substr(1);
  std::replace(folder.begin(), folder.end(), '\\', '/');

  const auto listed = Probe(Args({"list"}));
  const t::ProbeListing listing = t::ParseProbe(listed.out);
  for (const auto& [path, size] : h::TreeFiles()) {
    const bool lost = std::count(c.lost.begin(), c.lost.end(), path) > 0;
    if (path == lying) {
      ASSERT_TRUE(listing.count(path)) << listed.out;
      EXPECT_GE(listing.at(path).first, 0xFFFFFFFFLL) << "the size the disc claims";
    } else if (!lost) {
      ASSERT_TRUE(listing.count(path)) << path << "\n" << listed.out << listed.err;
      EXPECT_EQ(listing.at(path).first, (long long)size) << path;
    }
  }
  if (!folder.empty()) {
    EXPECT_EQ(listed.exitCode, 1);
    EXPECT_TRUE(Has(listed.err, "the folder " + folder + " could not be read")) << listed.err;
    // The folder itself is listed, where its parent says it is.
    EXPECT_TRUE(listing.count(folder)) << listed.out;
  }

  const fs::path copied = Out("copy");
  const auto copy = Probe(Args({"copy", copied.string()}));
  EXPECT_EQ(copy.exitCode, 1) << copy.out << copy.err;
  ExpectHealthyFiles(FilesBelow(copied), c);
  if (!folder.empty()) {
    EXPECT_TRUE(Has(copy.err, "Unable to read the folder " + folder)) << copy.err;
  }
  if (!lying.empty()) {
    EXPECT_TRUE(Has(copy.out, "skipped\t" + lying + " is not reading")) << copy.out;
    EXPECT_FALSE(fs::exists(copied / lying)) << "never a short file in its place";
  }

  const fs::path rescued = Out("rescue");
  const auto rescue = Probe(Args({"rescue", rescued.string()}));
  EXPECT_EQ(rescue.exitCode, 1) << rescue.out << rescue.err;
  const auto files = FilesBelow(rescued);
  ExpectHealthyFiles(files, c);
  if (!folder.empty()) {
    EXPECT_TRUE(Has(rescue.out, folder + " ... unrecovered\n")) << rescue.out;
  }
  if (!lying.empty()) {
    EXPECT_TRUE(Has(rescue.out, "Some files recovered partially or unrecovered.")) << rescue.out;
    // The bytes past the end of the disc or the allocation are counted
    // unrecovered at once, up to the size claimed.
    const std::string claimed = std::to_string(listing.count(lying) ? listing.at(lying).first : 0);
    size_t realSize = 0;
    for (const auto& [path, size] : h::TreeFiles())
      if (path == lying) realSize = size;
    const h::Bytes real = h::FileBytes(lying, realSize);
    if (c.name == std::string("iso-multi-extent-8gb")) {
      // The first two extents run past the end, the third is whole: what
      // the disc holds of the file is kept, without the bytes that are not
      // there.
      EXPECT_TRUE(Has(rescue.out, " ... " + std::to_string(2 * 0xFFFFF800LL) + " unrecovered\n")) << rescue.out;
    } else {
      EXPECT_TRUE(Has(rescue.out, " ... " + claimed + " unrecovered\n")) << rescue.out;
    }
    // What the disc holds of it is kept: the real file leads.
    ASSERT_TRUE(files.count(lying)) << rescue.out;
    const h::Bytes& kept = files.at(lying);
    ASSERT_GE(kept.size(), real.size());
    EXPECT_TRUE(std::equal(real.begin(), real.end(), kept.begin()));
    if (c.medium == h::TMedium::Udf) {
      EXPECT_EQ(kept.size(), real.size()) << "its allocation ends there";
    }
  }

  // The media test names the folder among its findings; as the window's,
  // it tests no UDF disc.
  const auto tested = Probe(Args({"test"}));
  if (c.medium == h::TMedium::Udf) {
    EXPECT_EQ(tested.exitCode, 1);
    EXPECT_TRUE(Has(tested.err, "CD Media Test is not available for the discs with UDF filesystem")) << tested.err;
  } else {
    EXPECT_EQ(tested.exitCode, 0) << tested.out << tested.err;
    if (!folder.empty()) {
      // The test's lines name folders as its result window does.
      EXPECT_TRUE(Has(tested.out, "\tD:" + shown + "\n")) << tested.out;
    }
  }

  const std::string cdi = (dir / "image.cdi").string();
  const auto saved = Probe(Args({"save-image", cdi}));
  if (!folder.empty()) {
    // The image keeps what was read and the run says which branch it lacks.
    EXPECT_EQ(saved.exitCode, 1);
    EXPECT_TRUE(Has(saved.err, "the folder " + folder + " could not be read")) << saved.err;
    const auto reloaded = Probe({cdi, "list"});
    const t::ProbeListing fromImage = t::ParseProbe(reloaded.out);
    for (const auto& [path, size] : h::TreeFiles()) {
      if (!std::count(c.lost.begin(), c.lost.end(), path)) {
        EXPECT_TRUE(fromImage.count(path)) << path;
      }
    }
  } else if (c.name == std::string("iso-multi-extent-8gb") || c.name == std::string("udf-size-2^63")) {
    // A file whose size needs more than 32 bits, or recorded in pieces:
    // named with the limit, and no image.
    EXPECT_EQ(saved.exitCode, 1);
    EXPECT_TRUE(Has(saved.err, "discprobe: " + cdi + ": not saved: a short image describes only files smaller than "
                                                     "4 GB (4,294,967,296 bytes), each recorded in one piece; this "
                                                     "file is not: " + lying + "\n"))
        << saved.err;
    EXPECT_FALSE(fs::exists(cdi));
  }
}

// A disc whose every sector fails: nothing is mounted, and the media test
// says that its data track went untested instead of ending silently.
TEST(DiscProbeHostile, AWhollyUnreadableDiscFailsTheMediaTest) {
  VT_REQUIRE_TOOL("genisoimage");
  t::TempDir dir;
  t::WriteFileBytes(dir / "disc.iso", TheDiscs().iso);
  t::WriteTextFile(dir / "bad.vtdrive", "disc disc.iso\nsense 0-100000 3/11/00\n");
  const auto r = Probe({(dir / "bad.vtdrive").string(), "test"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(Has(r.err, "no file system was found; its data track was not tested")) << r.err;
}

// A path table whose records name other blocks than their folders' own, in
// the M table the disc is read through (the primary's of a plain disc, the
// Joliet one of a Joliet disc): every record a file's block, as a table that
// points past the folders does, or two folders of different parents
// swapped. The volume is read folder by folder after the window's warning
// and lists as the intact disc does; with the forced scan off it is refused
// as the window refuses it; through the intact L table it is read without a
// word; and the media test names the table, which it does not for the
// intact disc.
TEST(DiscProbeHostile, APathTableThatNamesOtherBlocksIsNotUsed) {
  VT_REQUIRE_TOOL("genisoimage");
  t::TempDir dir;
  h::WriteTree(dir / "src");
  ASSERT_TRUE(t::IsoImage(dir / "src", dir / "plain.iso").RockRidge().Label("HOSTILE").Made());
  struct Disc {
    const char* name;
    h::Bytes bytes;
    bool joliet;
  };
  for (const Disc& disc : {Disc{"plain", t::ReadFileBytes(dir / "plain.iso"), false},
                           Disc{"Joliet", TheDiscs().iso, true}}) {
    SCOPED_TRACE(disc.name);
    const std::string intact = (dir / "intact.iso").string();
    t::WriteFileBytes(intact, disc.bytes);
    const auto whole = Probe({intact, "list"});
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    ASSERT_TRUE(Has(whole.out, "/DIRB/DIRC/")) << whole.out;
    const auto tested = Probe({intact, "test"});
    EXPECT_EQ(tested.exitCode, 0) << tested.err;
    EXPECT_FALSE(Has(tested.out, "pathtable")) << tested.out;

    h::Bytes probe = disc.bytes;
    h::IsoImage iso(probe);
    const uint32_t file = iso.Extent(iso.Record(disc.joliet, "file1.bin"));
    const uint32_t b = iso.Extent(iso.Record(disc.joliet, "DIRA/DIRB")), d = iso.Extent(iso.Record(disc.joliet, "DIRD"));
    ASSERT_TRUE(file && b && d);
    const std::vector<std::pair<const char*, std::function<uint32_t(size_t, uint32_t)>>> patches = {
        {"every record a file's block", [&](size_t, uint32_t) { return file; }},
        {"two folders swapped", [&](size_t, uint32_t e) { return e == b ? d : e == d ? b : e; }},
    };
    for (const auto& [what, place] : patches) {
      SCOPED_TRACE(what);
      h::Bytes bytes = disc.bytes;
      ASSERT_TRUE(h::IsoImage(bytes).SetPathTableExtents(disc.joliet, true, place));
      const std::string lying = (dir / "lying.iso").string();
      t::WriteFileBytes(lying, bytes);
      const auto scanned = Probe({lying, "list"});
      EXPECT_EQ(scanned.exitCode, 0) << scanned.err;
      EXPECT_EQ(scanned.out, whole.out);
      EXPECT_TRUE(Has(scanned.err, "seems to contain invalid Path Table. The program will completely scan"))
          << scanned.err;
      const auto refused = Probe({"--option", "irApplyForcedScan=0", lying, "list"});
      EXPECT_EQ(refused.exitCode, 1);
      EXPECT_EQ(refused.out, "");
      EXPECT_TRUE(Has(refused.err, "seems to contain invalid Path Table. You can try to read another type"))
          << refused.err;
      const auto throughL = Probe({"--option", "irReadPathTable=1", lying, "list"});
      EXPECT_EQ(throughL.exitCode, 0) << throughL.err;
      EXPECT_EQ(throughL.out, whole.out);
      EXPECT_EQ(throughL.err, "");
      const auto named = Probe({lying, "test"});
      EXPECT_EQ(named.exitCode, 0) << named.err;
      EXPECT_EQ(named.out, tested.out + "pathtable\t1\t" + (disc.joliet ? "joliet" : "primary") + "\tM\tdisagrees\n");
    }
  }
}

// Joliet path tables that the first blocks of the folders they name cannot
// tell from the intact ones: the M table with the records of two sibling
// folders swapped (each block still begins with the folder's "." and its
// parent's ".."), and both tables short by their last folder. Only the
// parents' records name the children by name and block: the volume is read
// folder by folder after the window's warning and lists as the intact disc
// does, and the media test names the tables, which it does not for the
// intact disc.
TEST(DiscProbeHostile, APathTableThatSwapsSiblingsOrLeavesAFolderOutIsNotUsed) {
  VT_REQUIRE_TOOL("genisoimage");
  t::TempDir dir;
  for (const std::string folder : {"AAA", "BBB", "CCC"}) {
    fs::create_directories(dir / "src" / folder);
    t::WriteTextFile(dir / "src" / folder / ("IN" + folder + ".TXT"), "in " + folder);
  }
  const std::string intact = (dir / "intact.iso").string();
  ASSERT_TRUE(t::IsoImage(dir / "src", intact).Joliet().Label("SIBLINGS").Made());
  const auto whole = Probe({intact, "list"});
  ASSERT_EQ(whole.exitCode, 0) << whole.err;
  ASSERT_TRUE(Has(whole.out, "AAA/INAAA.TXT\t") && Has(whole.out, "CCC/INCCC.TXT\t")) << whole.out;
  const auto tested = Probe({intact, "test"});
  ASSERT_EQ(tested.exitCode, 0) << tested.err;
  EXPECT_FALSE(Has(tested.out, "pathtable")) << tested.out;

  const h::Bytes bytes = t::ReadFileBytes(intact);
  h::Bytes copy = bytes;
  const uint32_t a = h::IsoImage(copy).Extent(h::IsoImage(copy).Record(true, "AAA"));
  const uint32_t b = h::IsoImage(copy).Extent(h::IsoImage(copy).Record(true, "BBB"));
  ASSERT_TRUE(a && b);
  struct Patch {
    const char* what;
    std::function<bool(h::Bytes&)> apply;
    std::vector<const char*> tables;  // the tables that no longer agree
  };
  const std::vector<Patch> patches = {
      {"siblings swapped",
       [&](h::Bytes& bs) {
         return h::IsoImage(bs).SetPathTableExtents(true, true, [&](size_t, uint32_t e) { return e == a ? b : e == b ? a : e; });
       },
       {"M"}},
      {"a folder left out", [](h::Bytes& bs) { return h::IsoImage(bs).DropLastPathRecord(true); }, {"L", "M"}},
  };
  for (const Patch& patch : patches) {
    SCOPED_TRACE(patch.what);
    h::Bytes lyingBytes = bytes;
    ASSERT_TRUE(patch.apply(lyingBytes));
    const std::string lying = (dir / "lying.iso").string();
    t::WriteFileBytes(lying, lyingBytes);
    const auto scanned = Probe({lying, "list"});
    EXPECT_EQ(scanned.exitCode, 0) << scanned.err;
    EXPECT_EQ(scanned.out, whole.out);
    EXPECT_TRUE(Has(scanned.err, "seems to contain invalid Path Table. The program will completely scan"))
        << scanned.err;
    const fs::path out = dir / patch.what;
    fs::create_directories(out);
    const auto copied = Probe({lying, "copy", out.string()});
    EXPECT_EQ(copied.exitCode, 0) << copied.err;
    for (const std::string folder : {"AAA", "BBB", "CCC"}) {
      const std::string text = "in " + folder;
      EXPECT_EQ(t::ReadFileBytes(out / folder / ("IN" + folder + ".TXT")), h::Bytes(text.begin(), text.end()));
    }
    std::string named = tested.out;
    for (const char* table : patch.tables) named += std::string("pathtable\t1\tjoliet\t") + table + "\tdisagrees\n";
    const auto found = Probe({lying, "test"});
    EXPECT_EQ(found.exitCode, 0) << found.err;
    EXPECT_EQ(found.out, named);
  }
}

// Descriptors that claim 2,139,062,143 blocks for a volume of some 180: the
// surface test probes the track, no further, and says that the volume's
// size is suspicious, with both numbers.
TEST(DiscProbeHostile, TheSurfaceTestStopsWhereTheTrackEnds) {
  VT_REQUIRE_TOOL("genisoimage");
  t::TempDir dir;
  h::Bytes bytes = TheDiscs().iso;
  const size_t blocks = bytes.size() / 2048;
  // The volume space size (ECMA-119 8.4.8), in both byte orders, of both descriptors.
  for (size_t s = 16; s < 20; ++s) {
    uint8_t* d = &bytes[s * 2048];
    if (d[0] != 1 && d[0] != 2) continue;
    const uint32_t v = 2139062143;
    for (int i = 0; i < 4; ++i) {
      d[80 + i] = uint8_t(v >> (8 * i));
      d[84 + i] = uint8_t(v >> (8 * (3 - i)));
    }
  }
  const std::string disc = (dir / "claims.iso").string();
  t::WriteFileBytes(disc, bytes);
  const auto tested = Probe({"--option", "ScanRatio=7", disc, "test"});
  EXPECT_EQ(tested.exitCode, 0) << tested.err;
  EXPECT_TRUE(Has(tested.out, "surface\t1\t0\t0\nsuspicious\t1\t2139062143\t" + std::to_string(blocks) + "\n"))
      << tested.out;
  EXPECT_FALSE(Has(tested.out, "zone\t")) << tested.out.substr(0, 2000);
}

// A file whose record places it past the disc's last block (file2.bin at
// block 5000, in both name trees, of a disc of some 100 blocks): list marks
// it "not recorded", the media test names it, and the copy skips it, as the
// window warns of it and counts it out; every other file comes out whole.
TEST(DiscProbeHostile, AFileRecordedPastTheDiscsEndIsMarkedAndNamed) {
  VT_REQUIRE_TOOL("genisoimage");
  t::TempDir dir;
  h::Bytes bytes = TheDiscs().iso;
  h::IsoImage iso(bytes);
  ASSERT_TRUE(iso.InBothTrees("file2.bin", [&](size_t r, bool) { iso.SetExtent(r, 5000); }));
  ASSERT_LT(bytes.size(), size_t(5000) * 2048);
  const std::string disc = (dir / "past.iso").string();
  t::WriteFileBytes(disc, bytes);

  const auto listed = Probe({disc, "list"});
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  const t::ProbeListing listing = t::ParseProbe(listed.out);
  ASSERT_TRUE(listing.count("file2.bin")) << listed.out;
  EXPECT_EQ(listing.at("file2.bin").first, 40000);
  EXPECT_TRUE(Has(listing.at("file2.bin").second, "\tnot recorded")) << listed.out;
  int marked = 0;
  for (const auto& [path, entry] : listing) marked += Has(entry.second, "not recorded");
  EXPECT_EQ(marked, 1) << listed.out;

  const auto tested = Probe({disc, "test"});
  EXPECT_EQ(tested.exitCode, 0) << tested.err;
  EXPECT_TRUE(Has(tested.out, "\nnotrecorded\t1\t5000\t40000\tD:\\file2.bin\n")) << tested.out;

  const fs::path out = dir / "out";
  fs::create_directories(out);
  const auto copied = Probe({disc, "copy", out.string()});
  EXPECT_EQ(copied.exitCode, 1);
  EXPECT_TRUE(Has(copied.out, "skipped\tfile2.bin is not reading\n")) << copied.out;
  EXPECT_TRUE(Has(copied.out, "copied\t5\n")) << copied.out;
  const auto files = FilesBelow(out);
  EXPECT_FALSE(files.count("file2.bin"));
  for (const auto& [path, size] : h::TreeFiles())
    if (path != "file2.bin") {
      ASSERT_TRUE(files.count(path)) << path;
      EXPECT_TRUE(files.at(path) == h::FileBytes(path, size)) << path;
    }
}

std::vector<Run> AllRuns() {
  std::vector<Run> runs;
  for (const h::TCase& c : h::Cases()) {
    runs.push_back({&c, false});
    if (c.medium == h::TMedium::Iso) runs.push_back({&c, true});
  }
  return runs;
}

std::string RunName(const ::testing::TestParamInfo<Run>& info) {
  std::string name = std::string(info.param.c->name) + (info.param.walked ? "_walked" : "");
  for (char& ch : name)
    if (!std::isalnum(uint8_t(ch))) ch = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileDisc, ::testing::ValuesIn(AllRuns()), RunName);

}  // namespace
