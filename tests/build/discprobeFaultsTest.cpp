// discprobe on discs with a fault where a drive gives it: an unreadable
// sector at a UDF file entry, at a folder's file identifiers (all of them, one
// block of several, the root's) and at an ISO 9660 directory; a UDF disc that
// goes away at every command of a copy; a question closed; a path table that
// cannot be used. The discs come from genisoimage, mkudffs with wrudf, and
// pycdlib. A run that leaves anything of the disc behind ends with status 1
// and says what it left, and no file is written short or empty in place of
// the disc's data, nor anywhere outside the destination.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "tests/build/discprobeRig.h"
#include "tests/support/isoImage.h"
#include "tests/support/testEnv.h"

namespace {

namespace fs = std::filesystem;
namespace t = vt::test;
using Bytes = std::vector<uint8_t>;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The source tree of every disc: files with data, an empty one, folders two
// deep, and a folder of 120 files whose identifiers take several blocks.
struct SourceTree {
  t::TempDir dir;
  std::map<std::string, Bytes> files;  // path below src -> bytes
  explicit SourceTree(bool manyFiles = true) {
    const auto add = [&](const std::string& name, Bytes bytes) {
      fs::create_directories((Src() / name).parent_path());
      t::WriteFileBytes(Src() / name, bytes);
      files[name] = std::move(bytes);
    };
    const auto pattern = t::PatternBytes;
    add("a.bin", pattern(100000, 1));
    add("small.txt", {'h', 'e', 'l', 'l', 'o'});
    add("empty.bin", {});
    add("sub/s1.bin", pattern(70000, 2));
    add("sub/s2.txt", {'s', '2'});
    add("sub/deep/d.txt", {'d', 'e', 'e', 'p'});
    for (int i = 1; manyFiles && i <= 120; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "big/f%03d.txt", i);
      add(name, {uint8_t('0' + i % 10), '\n'});
    }
  }
  fs::path Src() const { return dir / "src"; }
  fs::path Out(const std::string& name) const {
    fs::remove_all(dir / name);
    fs::create_directories(dir / name);
    return dir / name;
  }
};

// --- The discs ---------------------------------------------------------------------

std::string MakeGenisoimage(const SourceTree& tree, bool udf) {
  t::IsoImage image(tree.Src(), tree.dir / (udf ? "genudf.iso" : "geniso.iso"));
  image.Label("FAULTS");
  if (udf) image.Udf();
  return image.Make();
}

// A CD-RW volume of mkudffs (UDF 2.01, plain file entries: wrudf writes no
// other kind) with the tree written into it by wrudf.
std::string MakeWrudf(const SourceTree& tree) {
  const std::string image = (tree.dir / "wrudf.img").string();
  const auto mk = t::Run({"mkudffs", "-b", "2048", "--media-type=cdrw", "--udfrev=2.01", "--noefe",
                          "--label=FAULTS", image, "3000"});
  EXPECT_EQ(mk.exitCode, 0) << mk.err;
  std::vector<std::string> names;
  for (const auto& [name, bytes] : tree.files) names.push_back(name);
  const auto written = t::Run({"wrudf", image}, "y\n" + t::WrudfCommands(names) + "quit\n", tree.Src());
  EXPECT_EQ(written.exitCode, 0) << written.out << written.err;
  return image;
}

// A UDF 2.60 volume of pycdlib (Debian's python3-pycdlib, under the system's python).
std::string MakePycdlib(const SourceTree& tree) {
  const std::string image = (tree.dir / "pycdlib.iso").string();
  std::string script =
      "import io, sys\nimport pycdlib\niso = pycdlib.PyCdlib()\niso.new(udf='2.60', vol_ident='FAULTS')\n"
      "src = sys.argv[1]\n";
  std::vector<std::string> folders;
  for (const auto& [name, bytes] : tree.files)
    for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
      if (std::find(folders.begin(), folders.end(), name.substr(0, slash)) == folders.end())
        folders.push_back(name.substr(0, slash));
  std::sort(folders.begin(), folders.end());
  for (const std::string& f : folders) script += "iso.add_directory(udf_path='/" + f + "')\n";
  for (const auto& [name, bytes] : tree.files)
    script += "d = open(src + '/" + name + "', 'rb').read()\niso.add_fp(io.BytesIO(d), len(d), udf_path='/" + name +
              "')\n";
  script += "iso.write(sys.argv[2])\niso.close()\n";
  const auto made = t::Run({"/usr/bin/python3", "-c", script, tree.Src().string(), image});
  EXPECT_EQ(made.exitCode, 0) << made.err;
  return image;
}

bool HavePycdlib() {
  return fs::exists("/usr/bin/python3") && t::Run({"/usr/bin/python3", "-c", "import pycdlib"}).exitCode == 0;
}

// --- Where the structures lie ---------------------------------------------------------

uint32_t Le16(const Bytes& b, size_t at) { return at + 2 <= b.size() ? uint32_t(b[at] | b[at + 1] << 8) : 0; }
uint32_t Le32(const Bytes& b, size_t at) { return at + 4 <= b.size() ? Le16(b, at) | Le16(b, at + 2) << 16 : 0; }

// A descriptor tag (ECMA-167 3/7.2) of this identifier with a right checksum.
bool IsTag(const Bytes& b, size_t at, uint32_t id) {
  if (at + 16 > b.size() || Le16(b, at) != id) return false;
  uint8_t sum = 0;
  for (size_t i = 0; i < 16; ++i)
    if (i != 4) sum = uint8_t(sum + b[at + i]);
  return sum == b[at + 4];
}

// The sectors of a UDF volume's file entries and folder identifiers, read
// from the image by ECMA-167 alone: the partition descriptor, the file set
// descriptor's root, and every folder's file identifier descriptors.
struct UdfPlaces {
  struct Item {
    uint32_t entry = 0;            // sector of the file entry
    std::vector<uint32_t> blocks;  // the sectors that hold a folder's identifiers or a file's data
  };
  std::map<std::string, Item> items;  // "" the root, "sub/" a folder, "sub/s1.bin" a file
  explicit UdfPlaces(const std::string& path) : image_(t::ReadFileBytes(path)) {
    for (uint32_t s = 16; s < 512 && !partition_; ++s)
      if (IsTag(image_, size_t(s) * 2048, 5)) partition_ = Le32(image_, size_t(s) * 2048 + 188);
    uint32_t fileSet = 0;
    for (uint32_t s = 16; s < 512 && !fileSet; ++s)
      if (IsTag(image_, size_t(s) * 2048, 6)) fileSet = partition_ + Le32(image_, size_t(s) * 2048 + 252);
    if (IsTag(image_, size_t(fileSet) * 2048, 256)) Walk("", partition_ + Le32(image_, size_t(fileSet) * 2048 + 404));
  }
  uint32_t Entry(const std::string& name) const { return items.count(name) ? items.at(name).entry : 0; }
  std::vector<uint32_t> Blocks(const std::string& folder) const {
    return items.count(folder) ? items.at(folder).blocks : std::vector<uint32_t>{};
  }

 private:
  // The data of the entry at `entry` and the sectors that hold it (the
  // entry itself for data embedded in it); false when it is no entry.
  bool Data(uint32_t entry, Bytes& data, std::vector<uint32_t>& blocks) const {
    const size_t at = size_t(entry) * 2048;
    const bool extended = IsTag(image_, at, 266);
    if (!extended && !IsTag(image_, at, 261)) return false;
    const size_t lengthEa = Le32(image_, at + (extended ? 208 : 168));
    const size_t lengthAd = Le32(image_, at + (extended ? 212 : 172));
    const size_t ads = at + (extended ? 216 : 176) + lengthEa;
    switch (Le16(image_, at + 34) & 3) {
      case 3:  // embedded in the entry
        blocks.push_back(entry);
        data.assign(image_.begin() + long(ads), image_.begin() + long(std::min(ads + lengthAd, image_.size())));
        return true;
      case 0:
      case 1:
        for (size_t d = 0; d + 8 <= lengthAd; d += (Le16(image_, at + 34) & 3) == 0 ? 8 : 16) {
          const uint32_t length = Le32(image_, ads + d) & 0x3FFFFFFF;
          const uint32_t first = partition_ + Le32(image_, ads + d + 4);
          for (uint32_t b = 0; b * 2048 < length; ++b) {
            blocks.push_back(first + b);
            const size_t from = size_t(first + b) * 2048, n = std::min<size_t>(2048, length - b * 2048);
            if (from + n <= image_.size()) data.insert(data.end(), image_.begin() + long(from), image_.begin() + long(from + n));
          }
        }
        return true;
      default:
        return false;
    }
  }
  void Walk(const std::string& folder, uint32_t entry) {
    Item& item = items[folder];
    item.entry = entry;
    Bytes data;
    if (!Data(entry, data, item.blocks)) return;
    for (size_t p = 0; p + 38 <= data.size() && IsTag(data, p, 257);) {
      const uint8_t characteristics = data[p + 18], lengthFi = data[p + 19];
      const size_t lengthIu = Le16(data, p + 36);
      if (!(characteristics & 0x08) && lengthFi > 1 && p + 38 + lengthIu + lengthFi <= data.size()) {
        // OSTA CS0 with 8-bit characters: the names of these trees are ASCII.
        const std::string name(data.begin() + long(p + 39 + lengthIu), data.begin() + long(p + 38 + lengthIu + lengthFi));
        const uint32_t child = partition_ + Le32(data, p + 24);
        if (characteristics & 0x02) {
          Walk(folder + name + "/", child);
        } else {
          Item& file = items[folder + name];
          file.entry = child;
          Bytes content;
          Data(child, content, file.blocks);
        }
      }
      p += (38 + lengthIu + lengthFi + 3) & ~size_t(3);
    }
  }
  Bytes image_;
  uint32_t partition_ = 0;
};

// The extents of an ISO 9660 image's root directory and of its folder "SUB"
// (ECMA-119 9.1), from isoinfo's listing.
std::map<std::string, uint32_t> IsoDirectoryExtents(const std::string& image) {
  const auto listed = t::Run({"isoinfo", "-l", "-i", image});
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  std::map<std::string, uint32_t> extents;
  std::smatch m;
  std::string in = listed.out;
  const std::regex root("Directory listing of /\n[^\n]*\\[ *([0-9]+) [0-9]+\\] +\\. \n");
  if (std::regex_search(in, m, root)) extents[""] = uint32_t(std::stoul(m[1]));
  const std::regex sub("\\[ *([0-9]+) [0-9]+\\] +SUB \n");
  if (std::regex_search(in, m, sub)) extents["SUB/"] = uint32_t(std::stoul(m[1]));
  return extents;
}

// The first sector of a file of an ISO 9660 image's root, from isoinfo's
// listing (its name as recorded, without the version: "A.BIN"); 0 when not
// listed.
uint32_t IsoFileExtent(const std::string& image, const std::string& name) {
  const auto listed = t::Run({"isoinfo", "-l", "-i", image});
  std::smatch m;
  const std::regex line("\\[ *([0-9]+) [0-9]+\\] +" + name + ";1 ");
  return std::regex_search(listed.out, m, line) ? uint32_t(std::stoul(m[1])) : 0;
}

// --- The checks -------------------------------------------------------------------

// A drive of the image whose sectors `bad` fail: unreadable (a medium error),
// or with the statement `fault` ("short", "short-recovered").
std::string Manifest(const SourceTree& tree, const std::string& image, const std::vector<uint32_t>& bad,
                     const std::string& name, const std::string& fault = "sense") {
  std::string text = "disc " + image + "\n";
  for (uint32_t s : bad)
    text += fault + " " + std::to_string(s) + "-" + std::to_string(s) + (fault == "sense" ? " 3/11/00" : "") + "\n";
  t::WriteTextFile(tree.dir / (name + ".vtdrive"), text);
  return (tree.dir / (name + ".vtdrive")).string();
}

// What a run left in `out`: every file is one of the source's, byte for byte
// (names compared as the disc holds them), nothing else is there, and the
// source files `lost` says cannot come out are not there.
void ExpectOnlyWholeFiles(const fs::path& out, const std::map<std::string, Bytes>& source,
                          const std::function<bool(const std::string&)>& lost, bool mayHaveLost = false) {
  std::set<std::string> present;
  for (const auto& e : fs::recursive_directory_iterator(out)) {
    if (e.is_directory()) continue;
    const std::string rel = fs::relative(e.path(), out).string();
    ASSERT_TRUE(source.count(rel)) << rel << " is none of the disc's files";
    EXPECT_TRUE(t::ReadFileBytes(e.path()) == source.at(rel)) << rel << " is not the disc's bytes";
    present.insert(rel);
  }
  for (const auto& [name, bytes] : source) {
    if (!lost(name)) {
      EXPECT_TRUE(present.count(name)) << name << " was readable and is missing";
    } else if (present.count(name)) {
      EXPECT_TRUE(mayHaveLost) << name << " came out of what could not be read";
    }
  }
}

std::map<std::string, Bytes> UpperCased(const std::map<std::string, Bytes>& files) {
  std::map<std::string, Bytes> out;
  for (const auto& [name, bytes] : files) {
    std::string upper = name;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    out[upper] = bytes;
  }
  return out;
}

bool Under(const std::string& name, const std::string& folder) { return name.rfind(folder, 0) == 0; }

std::vector<std::string> Rescue(int mode) {
  return {t::DiscProbe(), "--answer", "yes", "--option", "RescueOverreadCfgComboList=" + std::to_string(mode),
          "--option", "RetryBar=150", "--option", "ForceBar=150"};
}

// One fault of the table: the sectors it makes unreadable, what cannot come
// out, and what the copy, the rescue in each overread mode (0, 2) and the
// media test say about it.
struct Fault {
  std::string name;
  std::vector<uint32_t> sectors;
  std::function<bool(const std::string&)> lost;
  std::string copySays;
  std::string rescueSays[2];
  bool partlyRescued = false;  // in the zero-fill mode, some of what is lost comes out
  std::string testSays;        // a line of the media test of an ISO 9660 disc
  // Nothing of the disc is listed (a UDF root): no rescue runs, and none
  // says it recovered anything.
  bool nothingListed = false;
};

void RunFaults(const SourceTree& tree, const std::string& image, const std::map<std::string, Bytes>& source,
               const std::vector<Fault>& faults, bool udf) {
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.name);
    ASSERT_FALSE(f.sectors.empty() || f.sectors[0] == 0) << "not found on the disc";
    const std::string drive = Manifest(tree, image, f.sectors, "fault");
    const fs::path out = tree.Out("copy");
    const auto copied = t::Run({t::DiscProbe(), "--answer", "yes", drive, "copy", out.string()});
    EXPECT_EQ(copied.exitCode, 1) << copied.out << copied.err;
    EXPECT_TRUE(Has(copied.out + copied.err, f.copySays)) << copied.out << copied.err;
    ExpectOnlyWholeFiles(out, source, f.lost);
    for (const int mode : {0, 2}) {
      SCOPED_TRACE("overread mode " + std::to_string(mode));
      const fs::path rescued = tree.Out("rescue");
      std::vector<std::string> argv = Rescue(mode);
      argv.insert(argv.end(), {drive, "rescue", rescued.string()});
      const auto r = t::Run(argv);
      EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
      EXPECT_TRUE(Has(r.out + r.err, f.rescueSays[mode ? 1 : 0])) << r.out << r.err;
      if (f.nothingListed) {
        EXPECT_EQ(r.out, "rescued\t0\n");
      } else {
        EXPECT_TRUE(Has(r.out, "\nsummary\tRecovering files ... completed. Some files recovered partially or "
                               "unrecovered."))
            << r.out;
      }
      ExpectOnlyWholeFiles(rescued, source, f.lost, mode == 2 && f.partlyRescued);
    }
    // The media test, as the window's, tests no UDF disc.
    const auto tested = t::Run({t::DiscProbe(), drive, "test"});
    if (udf) {
      EXPECT_EQ(tested.exitCode, 1);
      EXPECT_EQ(tested.out, "");
      EXPECT_EQ(tested.err, "discprobe: CD Media Test is not available for the discs with UDF filesystem\n");
    } else {
      EXPECT_EQ(tested.exitCode, 0) << tested.err;
      EXPECT_TRUE(Has(tested.out, f.testSays)) << tested.out;
    }
  }
}

// The faults of a UDF volume, at the places its own structures give.
std::vector<Fault> UdfFaults(const UdfPlaces& at) {
  const auto inSub = [](const std::string& n) { return Under(n, "sub/"); };
  const auto inBig = [](const std::string& n) { return Under(n, "big/"); };
  const std::vector<uint32_t> big = at.Blocks("big/");
  return {
      {"a file's entry", {at.Entry("a.bin")}, [](const std::string& n) { return n == "a.bin"; },
       "skipped\ta.bin is not reading",
       {"a.bin ... not written: it could not be read", "a.bin ... not written: it could not be read"}, false,
       ""},
      {"a folder's identifiers", at.Blocks("sub/"), inSub, "Unable to read the folder sub/",
       {"sub/ ... unrecovered", "sub/ ... unrecovered"}, false, ""},
      {"one block of a folder's identifiers", {big.size() > 1 ? big[1] : 0}, inBig,
       "Unable to read the folder big/", {"big/ ... unrecovered", "big/ ... recovered partially"}, true,
       ""},
      {"the root's identifiers", at.Blocks(""), [](const std::string&) { return true; },
       "the folder / could not be read", {"the folder / could not be read", "the folder / could not be read"},
       false, "", true},
  };
}

TEST(DiscProbeFaults, UdfEntriesAndFoldersThatCannotBeReadAreFailures) {
  VT_REQUIRE_TOOL("genisoimage");
  VT_REQUIRE_TOOL("mkudffs");
  VT_REQUIRE_TOOL("wrudf");
  SourceTree tree;
  std::vector<std::pair<std::string, std::string>> discs = {{"genisoimage -udf", MakeGenisoimage(tree, true)},
                                                             {"mkudffs and wrudf", MakeWrudf(tree)}};
  if (HavePycdlib()) discs.push_back({"pycdlib", MakePycdlib(tree)});
  for (const auto& [maker, image] : discs) {
    SCOPED_TRACE(maker);
    const UdfPlaces at(image);
    ASSERT_EQ(at.items.count("big/f120.txt"), 1u) << "the tree is not where ECMA-167 says";
    // Sparable CD-RW volumes hold a hidden empty file of their own.
    std::map<std::string, Bytes> source = tree.files;
    if (at.items.count("Non-Allocatable Space")) source["Non-Allocatable Space"] = {};
    RunFaults(tree, image, source, UdfFaults(at), true);
  }
}

// One byte of a name in the UDF root's identifiers damaged: the identifier's
// tag no longer checks, the root is not read, and the rescue says that
// nothing was recovered rather than anything was.
TEST(DiscProbeFaults, AUdfRootWithADamagedByteIsNoRescueOfAnything) {
  VT_REQUIRE_TOOL("mkudffs");
  VT_REQUIRE_TOOL("wrudf");
  SourceTree tree(false);
  const std::string image = MakeWrudf(tree);
  const std::vector<uint32_t> root = UdfPlaces(image).Blocks("");
  ASSERT_FALSE(root.empty());
  Bytes bytes = t::ReadFileBytes(image);
  const std::string name = "small.txt";
  const auto block = bytes.begin() + long(root[0]) * 2048;
  const auto at = std::search(block, block + 2048, name.begin(), name.end());
  ASSERT_NE(at, block + 2048) << "the root's identifiers hold no small.txt";
  at[1] ^= 0x20;
  t::WriteFileBytes(image, bytes);
  for (const int mode : {0, 2}) {
    std::vector<std::string> argv = Rescue(mode);
    argv.insert(argv.end(), {image, "rescue", tree.Out("rescue").string()});
    const auto r = t::Run(argv);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_EQ(r.out, "rescued\t0\n");
    EXPECT_TRUE(Has(r.err, "the folder / could not be read")) << r.err;
  }
}

// An ISO 9660 folder or root whose directory cannot be read: the copy and
// the rescue leave out its files and fail, and the rescue's summary says so.
TEST(DiscProbeFaults, IsoFoldersThatCannotBeReadFailTheRescueToo) {
  VT_REQUIRE_TOOL("genisoimage");
  VT_REQUIRE_TOOL("isoinfo");
  SourceTree tree(false);
  const std::string image = MakeGenisoimage(tree, false);
  const auto extents = IsoDirectoryExtents(image);
  ASSERT_EQ(extents.size(), 2u);
  // The path table still names SUB's folders, whose files come out.
  const std::vector<Fault> faults = {
      {"a folder's directory", {extents.at("SUB/")},
       [](const std::string& n) { return Under(n, "SUB/") && !Under(n, "SUB/DEEP/"); },
       "Unable to read the folder SUB/", {"SUB/ ... unrecovered", "SUB/ ... unrecovered"}, false,
       "\tD:\\SUB\\\n"},
      // SUB, which the path table names, is rescued; the root's own files
      // are said not recovered.
      {"the root's directory", {extents.at("")}, [](const std::string& n) { return n.find('/') == std::string::npos; },
       "the folder / could not be read",
       {"Start of the folders rescue...\n/ ... unrecovered\n", "Start of the folders rescue...\n/ ... unrecovered\n"},
       false, "\tD:\\\n"},
  };
  RunFaults(tree, image, UpperCased(tree.files), faults, false);

  // list: SUB's folder DEEP is known only from the path table, which gives
  // no date: "-", where the folders and files read from directories have theirs.
  const auto listed = t::Run({t::DiscProbe(), Manifest(tree, image, {extents.at("SUB/")}, "list"), "list"});
  EXPECT_EQ(listed.exitCode, 1) << listed.err;
  EXPECT_TRUE(Has(listed.out, "SUB/\t2048\t20")) << listed.out;
  EXPECT_TRUE(Has(listed.out, "\nSUB/DEEP/\t0\t-\n")) << listed.out;
  EXPECT_TRUE(Has(listed.out, "\nSUB/DEEP/D.TXT\t4\t20")) << listed.out;
  EXPECT_FALSE(Has(listed.out, "1900")) << listed.out;
}

// A folder that cannot be read is said once, and named as list names it,
// whether the volume is read folder by folder as it is built (UDF: the
// folder's file entry unreadable) or from its path table (ISO 9660): the
// same line on both, whatever the command. The UDF build used to say it in
// its own walk's form as well ("\" or "\sub\").
TEST(DiscProbeFaults, AnUnreadableFolderIsSaidOnceAsListNamesIt) {
  VT_REQUIRE_TOOL("genisoimage");
  VT_REQUIRE_TOOL("isoinfo");
  VT_REQUIRE_TOOL("mkudffs");
  VT_REQUIRE_TOOL("wrudf");
  SourceTree tree(false);
  const std::string udf = MakeWrudf(tree), iso = MakeGenisoimage(tree, false);
  const UdfPlaces at(udf);
  const auto extents = IsoDirectoryExtents(iso);
  // A folder whose name holds a backslash, the separator of the walk's own paths.
  const std::string slashed = (tree.dir / "slashed.img").string();
  ASSERT_EQ(t::Run({"mkudffs", "-b", "2048", "--media-type=cdrw", "--udfrev=2.01", "--noefe", slashed, "3000"}).exitCode,
            0);
  ASSERT_EQ(t::Run({"wrudf", slashed}, "y\nmkdir a\\b\nquit\n").exitCode, 0);
  const std::string root = "discprobe: the folder / could not be read\n";
  const struct {
    std::string name, image;
    uint32_t sector;
    std::string said;      // by list, rescue and save-image
    std::string copySaid;  // the copy also asks, as the window does, for a folder it reads
  } cases[] = {
      {"UDF root's file entry", udf, at.Entry(""), root, root},
      {"ISO root's directory", iso, extents.count("") ? extents.at("") : 0, root, root},
      {"UDF folder's file entry", udf, at.Entry("sub/"), "discprobe: the folder sub/ could not be read\n",
       "discprobe: the folder sub/ could not be read\ndiscprobe: Unable to read the folder sub/ Proceed anyway ? "
       "[yes]\n"},
      {"UDF folder a\\b's file entry", slashed, UdfPlaces(slashed).Entry("a\\b/"),
       "discprobe: the folder a\\\\b/ could not be read\n",
       "discprobe: the folder a\\\\b/ could not be read\ndiscprobe: Unable to read the folder a\\\\b/ Proceed anyway ? "
       "[yes]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.sector, 0u) << "not found on the disc";
    const std::string drive = Manifest(tree, c.image, {c.sector}, "unreadable");
    for (const std::string verb : {"list", "copy", "rescue", "save-image"}) {
      SCOPED_TRACE(verb);
      std::vector<std::string> argv = {t::DiscProbe(), "--answer", "yes", drive, verb};
      if (verb == "save-image")
        argv.push_back((tree.Out("image") / "disc.cdi").string());
      else if (verb != "list")
        argv.push_back(tree.Out(verb).string());
      const auto r = t::Run(argv);
      EXPECT_EQ(r.exitCode, 1) << r.out;
      EXPECT_EQ(r.err, verb == "copy" ? c.copySaid : c.said);
    }
  }
}

size_t FilesIn(const fs::path& folder) {
  size_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(folder)) n += e.is_regular_file();
  return n;
}

// A copy or a rescue (`verb`, answering yes) into a folder of its own from
// `image`, whose disc goes away after `after` drive commands.
std::pair<fs::path, t::CommandResult> RunLosingTheDisc(const SourceTree& tree, const std::string& image, int after,
                                                       const std::string& verb) {
  t::WriteTextFile(tree.dir / "gone.vtdrive", "disc " + image + "\nremove-after " + std::to_string(after) + "\n");
  const fs::path out = tree.Out("gone");
  return {out, t::Run({t::DiscProbe(), "--answer", "yes", (tree.dir / "gone.vtdrive").string(), verb, out.string()})};
}

// The disc goes away after every number of commands of a copy, until the
// copy outlives it: each run that lost its disc ends with status 1 and the
// removal said once and nothing else (no question about a file or a folder
// of the disc that has gone), only whole files are left, and the count
// says how many: the files written whole before the disc went.
TEST(DiscProbeFaults, ADiscGoneAtAnyCommandOfACopyLeavesOnlyWholeFilesAndCountsThem) {
  VT_REQUIRE_TOOL("genisoimage");
  VT_REQUIRE_TOOL("mkudffs");
  VT_REQUIRE_TOOL("wrudf");
  SourceTree tree(false);
  std::vector<std::pair<std::string, std::string>> discs = {{"genisoimage", MakeGenisoimage(tree, false)},
                                                             {"genisoimage -udf", MakeGenisoimage(tree, true)},
                                                             {"mkudffs and wrudf", MakeWrudf(tree)}};
  if (HavePycdlib()) discs.push_back({"pycdlib", MakePycdlib(tree)});
  for (const auto& [maker, image] : discs) {
    SCOPED_TRACE(maker);
    const bool iso = maker == "genisoimage";
    std::map<std::string, Bytes> source = iso ? UpperCased(tree.files) : tree.files;
    if (!iso && UdfPlaces(image).items.count("Non-Allocatable Space")) source["Non-Allocatable Space"] = {};
    bool partly = false;  // a run that lost its disc after some files and before others
    int after = 1;
    for (; after < 300; ++after) {
      SCOPED_TRACE("gone after " + std::to_string(after) + " commands");
      const auto [out, r] = RunLosingTheDisc(tree, image, after, "copy");
      if (r.exitCode == 0) {
        ExpectOnlyWholeFiles(out, source, [](const std::string&) { return false; });
        EXPECT_EQ(r.out, "copied\t" + std::to_string(source.size()) + "\n");
        break;
      }
      ExpectOnlyWholeFiles(out, source, [](const std::string&) { return true; }, true);
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.err, "discprobe: Drive is not ready. Process is terminated\n");
      EXPECT_FALSE(Has(r.out, "skipped")) << r.out;
      // A disc gone before the copy began (while it was analysed) is said
      // alone.
      const size_t whole = FilesIn(out);
      EXPECT_TRUE(r.out == "copied\t" + std::to_string(whole) + "\n" || (r.out.empty() && whole == 0)) << r.out;
      partly = partly || (whole > 0 && whole < source.size());
    }
    EXPECT_GT(after, 20) << "the copy sends too few commands to sweep";
    EXPECT_LT(after, 300) << "the copy never outlived the disc";
    EXPECT_TRUE(partly) << "no run lost its disc between two files";
  }
}

// The same for the rescue: what a rescue the disc's removal ended wrote
// stays whole, and its count says how many files that is.
TEST(DiscProbeFaults, ARescueThatLostItsDiscCountsTheFilesItWrote) {
  VT_REQUIRE_TOOL("genisoimage");
  SourceTree tree(false);
  for (const bool udf : {false, true}) {
    SCOPED_TRACE(udf ? "genisoimage -udf" : "genisoimage");
    const std::string image = MakeGenisoimage(tree, udf);
    const std::map<std::string, Bytes> source = udf ? tree.files : UpperCased(tree.files);
    bool partly = false;
    int after = 1;
    for (; after < 300; ++after) {
      SCOPED_TRACE("gone after " + std::to_string(after) + " commands");
      const auto [out, r] = RunLosingTheDisc(tree, image, after, "rescue");
      ExpectOnlyWholeFiles(out, source, [&](const std::string&) { return r.exitCode != 0; }, true);
      const size_t files = FilesIn(out);
      const size_t at = r.out.find("rescued\t");
      EXPECT_TRUE(at != std::string::npos ? r.out.substr(at) == "rescued\t" + std::to_string(files) + "\n" : files == 0)
          << r.out;
      if (r.exitCode == 0) break;
      partly = partly || (files > 0 && files < source.size());
    }
    EXPECT_LT(after, 300) << "the rescue never outlived the disc";
    EXPECT_TRUE(partly) << "no run lost its disc between two files";
  }
}

// A question closed (what a run without --answer does) ends the command: the
// copy and the rescue into a folder that holds the tree already write
// nothing and fail; answered yes, they replace it and succeed.
TEST(DiscProbeFaults, AClosedQuestionEndsTheRunWithAFailure) {
  VT_REQUIRE_TOOL("genisoimage");
  SourceTree tree(false);
  const std::string image = MakeGenisoimage(tree, true);
  for (const std::string verb : {"copy", "rescue"}) {
    SCOPED_TRACE(verb);
    const fs::path out = tree.Out("again");
    ASSERT_EQ(t::Run({t::DiscProbe(), image, verb, out.string()}).exitCode, 0);
    const auto closed = t::Run({t::DiscProbe(), image, verb, out.string()});
    EXPECT_EQ(closed.exitCode, 1) << closed.out << closed.err;
    EXPECT_TRUE(Has(closed.err, "already exists")) << closed.err;
    EXPECT_TRUE(Has(closed.err, "[closed]")) << closed.err;
    EXPECT_TRUE(Has(closed.out, verb == "copy" ? "copied\t0\n" : "rescued\t0\n")) << closed.out;
    const auto yes = t::Run({t::DiscProbe(), "--answer", "yes", image, verb, out.string()});
    EXPECT_EQ(yes.exitCode, 0) << yes.out << yes.err;
    EXPECT_EQ(t::TreeContents(out), t::TreeContents(tree.Src()));
  }
}

// An ISO 9660 volume whose path tables cannot be used (a root record of the
// wrong length in both): read folder by folder after the window's warning,
// as when no path table is to be used; with the forced scan turned off it is
// not read at all, and the error is the window's.
TEST(DiscProbeFaults, AnUnusablePathTableIsReadAsTheWindowReadsIt) {
  VT_REQUIRE_TOOL("genisoimage");
  SourceTree tree(false);
  const std::string image = MakeGenisoimage(tree, false);
  const auto whole = t::Run({t::DiscProbe(), image, "list"});
  ASSERT_EQ(whole.exitCode, 0) << whole.err;
  ASSERT_TRUE(Has(whole.out, "SUB/DEEP/D.TXT\t4\t")) << whole.out;
  const auto folderByFolder = t::Run({t::DiscProbe(), "--option", "irReadPathTable=2", image, "list"});
  EXPECT_EQ(folderByFolder.exitCode, 0) << folderByFolder.err;
  EXPECT_EQ(folderByFolder.out, whole.out);
  EXPECT_EQ(folderByFolder.err, "");

  Bytes bytes = t::ReadFileBytes(image);
  const size_t pvd = 16 * 2048;
  const uint32_t lTable = Le32(bytes, pvd + 140);
  const uint32_t mTable = uint32_t(bytes[pvd + 148]) << 24 | uint32_t(bytes[pvd + 149]) << 16 |
                          uint32_t(bytes[pvd + 150]) << 8 | bytes[pvd + 151];
  ASSERT_EQ(bytes[size_t(lTable) * 2048], 1);
  ASSERT_EQ(bytes[size_t(mTable) * 2048], 1);
  bytes[size_t(lTable) * 2048] = bytes[size_t(mTable) * 2048] = 3;
  const std::string broken = (tree.dir / "broken.iso").string();
  t::WriteFileBytes(broken, bytes);
  const auto scanned = t::Run({t::DiscProbe(), broken, "list"});
  EXPECT_EQ(scanned.exitCode, 0) << scanned.err;
  EXPECT_EQ(scanned.out, whole.out);
  EXPECT_TRUE(Has(scanned.err, "seems to contain invalid Path Table. The program will completely scan")) << scanned.err;
  const auto refused = t::Run({t::DiscProbe(), "--option", "irApplyForcedScan=0", broken, "list"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_TRUE(Has(refused.err, "seems to contain invalid Path Table. You can try to read another type")) << refused.err;
  EXPECT_FALSE(Has(refused.err, "could not be read")) << refused.err;
}

// A read the drive answers as done (GOOD, or a recovered error) that moved
// less than it was asked reads nothing past what it moved: a short transfer
// at a file's data, a file's entry or a folder's directory comes out as an
// unreadable sector there does, in the listing, the copy and both rescues,
// line for line and file for file.
TEST(DiscProbeFaults, AShortTransferIsAnUnreadableSector) {
  VT_REQUIRE_TOOL("genisoimage");
  VT_REQUIRE_TOOL("isoinfo");
  VT_REQUIRE_TOOL("mkudffs");
  VT_REQUIRE_TOOL("wrudf");
  SourceTree tree(false);
  const std::string iso = MakeGenisoimage(tree, false), udf = MakeWrudf(tree);
  const UdfPlaces at(udf);
  const auto extents = IsoDirectoryExtents(iso);
  const std::vector<uint32_t> udfData = at.Blocks("a.bin");
  const struct {
    std::string name, image;
    uint32_t sector;
  } places[] = {
      {"ISO 9660 file data", iso, IsoFileExtent(iso, "A.BIN") + 20},
      {"ISO 9660 folder", iso, extents.count("SUB/") ? extents.at("SUB/") : 0},
      {"UDF file data", udf, udfData.size() > 20 ? udfData[20] : 0},
      {"UDF file entry", udf, at.Entry("sub/s1.bin")},
  };
  for (const auto& place : places) {
    SCOPED_TRACE(place.name);
    ASSERT_GT(place.sector, 20u) << "not found on the disc";
    for (const std::string verb : {"list", "copy", "rescue 0", "rescue 2"}) {
      SCOPED_TRACE(verb);
      // What the run says and writes with the sector in each fault.
      const auto run = [&](const std::string& fault) {
        const std::string drive = Manifest(tree, place.image, {place.sector}, "short", fault);
        std::vector<std::string> argv = {t::DiscProbe(), "--answer", "yes", drive, verb};
        if (verb.rfind("rescue", 0) == 0) {
          argv = Rescue(verb == "rescue 2" ? 2 : 0);
          argv.insert(argv.end(), {drive, "rescue"});
        }
        if (verb != "list") argv.push_back(tree.Out("out").string());
        const auto r = t::Run(argv);
        return std::make_tuple(r.exitCode, r.out, r.err, verb == "list" ? std::map<std::string, std::string>()
                                                                         : t::TreeContents(tree.dir / "out"));
      };
      const auto unreadable = run("sense");
      if (verb != "list") {
        EXPECT_EQ(std::get<0>(unreadable), 1) << std::get<1>(unreadable) << std::get<2>(unreadable);
      }
      EXPECT_EQ(run("short"), unreadable);
      EXPECT_EQ(run("short-recovered"), unreadable);
    }
  }
}

// The Joliet names of a disc live in a descriptor of their own: when it
// cannot be read, or fails its checks, the disc is shown and copied by its
// ISO 9660 names, and that is said, not passed over: list says it, the copy
// and the rescue say it and end with status 1, having written names other
// than the disc's own. With Joliet names not wanted nothing is said.
TEST(DiscProbeFaults, JolietNamesLostWithTheirDescriptorAreSaid) {
  VT_REQUIRE_TOOL("genisoimage");
  t::TempDir dir;
  fs::create_directories(dir / "src" / "My Documents");
  t::WriteTextFile(dir / "src" / "My Documents" / "Quarterly report.txt", "figures\n");
  const std::string iso = t::IsoImage(dir / "src", dir / "joliet.iso").Joliet().Make();
  const Bytes sound = t::ReadFileBytes(iso);
  ASSERT_GT(sound.size(), 18u * 2048);
  ASSERT_EQ(std::string(sound.begin() + 17 * 2048, sound.begin() + 17 * 2048 + 6), "\x02" "CD001")
      << "the Joliet descriptor is not at sector 17";
  const std::string said =
      "discprobe: The disc in D: holds a volume descriptor that could not be read or is damaged (sector 17): its long (Joliet) "
      "names, if it has them, are lost. Its files and folders are listed, copied and rescued under their ISO 9660 "
      "names, which may be short and in capitals.\n";
  Bytes damaged = sound;
  damaged[17 * 2048 + 136] ^= 0x01;  // the big-endian path table size no longer agrees
  t::WriteFileBytes(dir / "damaged.iso", damaged);
  t::WriteTextFile(dir / "unreadable.vtdrive", "disc " + iso + "\nsense 17-17 3/11/00\n");
  const struct {
    std::string name, disc;
  } cases[] = {{"unreadable", (dir / "unreadable.vtdrive").string()}, {"damaged", (dir / "damaged.iso").string()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto listed = t::Run({t::DiscProbe(), c.disc, "list"});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_TRUE(Has(listed.out, "MY_DOCUM/QUARTERL.TXT\t8\t")) << listed.out;
    EXPECT_EQ(listed.err, said);
    for (const std::string verb : {"copy", "rescue"}) {
      SCOPED_TRACE(verb);
      const fs::path out = dir / verb;
      fs::remove_all(out);
      fs::create_directories(out);
      const auto r = t::Run({t::DiscProbe(), "--answer", "yes", c.disc, verb, out.string()});
      EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
      EXPECT_TRUE(Has(r.err, said)) << r.err;
      EXPECT_EQ(t::TreeContents(out),
                (std::map<std::string, std::string>{{"MY_DOCUM/", ""}, {"MY_DOCUM/QUARTERL.TXT", "figures\n"}}));
    }
    const auto analysed = t::Run({t::DiscProbe(), c.disc, "analyse"});
    EXPECT_TRUE(Has(analysed.err, said)) << analysed.err;
    const auto tested = t::Run({t::DiscProbe(), c.disc, "test"});
    EXPECT_TRUE(Has(tested.out, "jolietlost\t1\t17\n")) << tested.out;
    // Names of the ISO 9660 tree asked for: nothing is lost.
    const auto primary = t::Run({t::DiscProbe(), "--option", "irIgnoreJoliet=1", c.disc, "list"});
    EXPECT_EQ(primary.exitCode, 0);
    EXPECT_EQ(primary.err, "");
  }
  // The sound disc: its long names, and nothing said.
  const auto listed = t::Run({t::DiscProbe(), iso, "list"});
  EXPECT_EQ(listed.err, "");
  EXPECT_TRUE(Has(listed.out, "My Documents/Quarterly report.txt\t8\t")) << listed.out;
}

}  // namespace
