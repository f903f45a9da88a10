// discprobe on entries that do not map one to one onto host files: names
// that meet in one folder once versions are stripped, long names cut and
// names made legal, copied and rescued so that every file survives under a
// name of its own; and empty files that mastering libraries record without
// an extent, listed and copied as 7-Zip and isoinfo see them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <ostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/build/discprobeRig.h"
#include "tests/disc/hostileDiscs.h"
#include "tests/support/isoImage.h"
#include "tests/support/testEnv.h"

namespace {

namespace fs = std::filesystem;
namespace t = vt::test;
using Bytes = std::vector<uint8_t>;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// An interpreter that has pycdlib: python3 on PATH, else Debian's own.
std::string PycdlibPython() {
  for (const char* python : {"python3", "/usr/bin/python3"})
    if (t::Run({python, "-c", "import pycdlib"}).exitCode == 0) return python;
  return {};
}

// Runs a pycdlib script that writes the disc named by its first argument.
std::string PycdlibDisc(const t::TempDir& dir, const std::string& name, const std::string& body) {
  const std::string python = PycdlibPython();
  if (python.empty()) return {};
  const fs::path script = dir / (name + ".py");
  t::WriteTextFile(script, "import io, sys, pycdlib\n"
                           "iso = pycdlib.PyCdlib()\n"
                           "def add(path, data): iso.add_fp(io.BytesIO(data), len(data), path)\n" +
                               body + "iso.write(sys.argv[1])\n");
  const std::string iso = (dir / (name + ".iso")).string();
  const auto made = t::Run({python, script.string(), iso});
  EXPECT_EQ(made.exitCode, 0) << made.err;
  return made.exitCode == 0 ? iso : std::string();
}

// Replaces every UCS-2 big-endian copy of each name in the image by another
// of the same length: Joliet names no mastering tool writes ("x/y", "..").
void PatchJolietNames(const std::string& image, const std::vector<std::pair<std::string, std::string>>& names) {
  Bytes data = t::ReadFileBytes(image);
  for (const auto& [from, to] : names) {
    ASSERT_EQ(from.size(), to.size());
    Bytes a, b;
    for (size_t i = 0; i < from.size(); ++i) {
      a.insert(a.end(), {0, uint8_t(from[i])});
      b.insert(b.end(), {0, uint8_t(to[i])});
    }
    int found = 0;
    for (auto at = std::search(data.begin(), data.end(), a.begin(), a.end()); at != data.end();
         at = std::search(at + 1, data.end(), a.begin(), a.end())) {
      std::copy(b.begin(), b.end(), at);
      ++found;
    }
    ASSERT_GT(found, 0) << from;
  }
  t::WriteFileBytes(image, data);
}

// What a run left in its destination: every path (folders end in "/") and,
// apart, the contents of the files, so that it shows that no file was lost
// whichever of two meeting names kept the plain one.
struct Outcome {
  std::set<std::string> paths;
  std::multiset<std::string> contents;
  bool operator==(const Outcome&) const = default;
};

Outcome OutcomeOf(const fs::path& top) {
  Outcome o;
  for (const auto& [path, bytes] : t::TreeContents(top)) {
    o.paths.insert(path);
    if (path.back() != '/') o.contents.insert(bytes);
  }
  return o;
}

void PrintTo(const Outcome& o, std::ostream* os) {
  for (const std::string& p : o.paths) *os << "\n  " << p;
  *os << "\n  " << o.contents.size() << " file(s)";
}

TEST(DiscProbeNames, NamesThatMeetInAFolderAllSurviveCopyAndRescue) {
  VT_REQUIRE_TOOL("genisoimage");
  t::TempDir dir;
  const std::string n135(135, 'N'), d135(135, 'D');
  const std::string n130(130, 'N'), d130(130, 'D');  // a folder keeps as many
  const std::string big1(70000, '1'), big2(70001, '2');  // through temporary files
  struct Case {
    std::string what;
    std::string disc;
    std::set<std::string> paths;
    std::multiset<std::string> contents;
    // Names cut on the disc: each file and folder said, none under its name.
    bool cut = false;
  };
  std::vector<Case> cases;

  // Versions of one name in a tree without Joliet, and a file named as its
  // neighbouring folder once the lone full stop of "SAME." is dropped.
  const std::string versions =
      PycdlibDisc(dir, "versions",
                  "iso.new(vol_ident='VERSIONS')\n"
                  "add('/FILE.TXT;1', b'one'); add('/FILE.TXT;2', b'second')\n"
                  "add('/BIG.BIN;1', b'1' * 70000); add('/BIG.BIN;2', b'2' * 70001)\n"
                  "iso.add_directory('/DIR')\n"
                  "add('/DIR/A.TXT;1', b'first a'); add('/DIR/A.TXT;2', b'second a')\n"
                  "iso.add_directory('/DIR/SAME')\n"
                  "add('/DIR/SAME/IN.TXT;1', b'inside')\n"
                  "add('/DIR/SAME.;1', b'file named as the folder')\n");
  if (!versions.empty())
    cases.push_back({"versions (pycdlib)",
                     versions,
                     {"FILE.TXT", "FILE~1.TXT", "BIG.BIN", "BIG~1.BIN", "DIR/", "DIR/A.TXT", "DIR/A~1.TXT",
                      "DIR/SAME/", "DIR/SAME/IN.TXT", "DIR/SAME~1"},
                     {"one", "second", big1, big2, "first a", "second a", "inside", "file named as the folder"}});

  // Joliet names that are not legal host names: "x/y" meets "x_y", ".."
  // meets "_", and the folder "d/e" meets the folder "d_e" (one file each,
  // of the same name).
  {
    const fs::path src = dir / "joliet-src";
    fs::create_directories(src / "d_e");
    fs::create_directories(src / "dze");
    t::WriteTextFile(src / "x_y", "underscore");
    t::WriteTextFile(src / "xzy", "slash");
    t::WriteTextFile(src / "ab", "two dots");
    t::WriteTextFile(src / "_", "lone underscore");
    t::WriteTextFile(src / "d_e" / "f", "in d_e");
    t::WriteTextFile(src / "dze" / "f", "in d/e");
    const std::string iso = (dir / "joliet.iso").string();
    ASSERT_TRUE(t::IsoImage(src, iso).Joliet().Label("NAMES").Made());
    PatchJolietNames(iso, {{"xzy", "x/y"}, {"dze", "d/e"}, {"ab", ".."}});
    cases.push_back({"Joliet names made legal (genisoimage)",
                     iso,
                     {"x_y", "x_y~1", "_", "_~1", "d_e/", "d_e/f", "d_e~1/", "d_e~1/f"},
                     {"underscore", "slash", "two dots", "lone underscore", "in d_e", "in d/e"}});
  }

  // UDF names equal in the 130 characters a file record keeps, and folder
  // names equal in the 130 the folder tree keeps.
  {
    const fs::path src = dir / "udf-src";
    fs::create_directories(src / (d135 + "a"));
    fs::create_directories(src / (d135 + "b"));
    t::WriteTextFile(src / (n135 + "_one"), "one");
    t::WriteTextFile(src / (n135 + "_two"), big2);
    t::WriteTextFile(src / (d135 + "a") / "f", "in a");
    t::WriteTextFile(src / (d135 + "b") / "f", "in b");
    const std::string iso = (dir / "udf.iso").string();
    ASSERT_TRUE(t::IsoImage(src, iso).Udf().Label("LONG").Made());
    cases.push_back({"UDF names cut to 130 characters (genisoimage -udf)",
                     iso,
                     {n130, n130 + "~1", d130 + "/", d130 + "/f", d130 + "~1/", d130 + "~1/f"},
                     {"one", big2, "in a", "in b"},
                     true});
  }
  ASSERT_GE(cases.size(), 2u);

  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    for (const char* verb : {"copy", "rescue"}) {
      SCOPED_TRACE(c.what + ", " + verb);
      const fs::path out = dir / (std::to_string(i) + "-" + verb);
      fs::create_directories(out);
      const auto r = t::Run({t::DiscProbe(), c.disc, verb, out.string()});
      EXPECT_EQ(r.exitCode, c.cut ? 1 : 0) << r.out << r.err;
      const std::string written = std::to_string(c.contents.size());
      const std::string count = std::string(verb == std::string("copy") ? "copied" : "rescued") + "\t" +
                                (c.cut ? "0\nnotwritten\t" + written : written) + "\n";
      const std::string why = ": its name on the disc is longer than 130 characters\n";
      EXPECT_EQ(Has(r.err, "discprobe: " + d130 + "/ was written as " + (out / (d130 + "~1")).string() + why), c.cut)
          << r.err;
      EXPECT_NE(r.out.find(count), std::string::npos) << r.out;
      EXPECT_EQ(OutcomeOf(out), (Outcome{c.paths, c.contents}));
    }
  }
}

// pycdlib records an empty file without an extent (0 in both halves): it is
// an entry all the same, listed as 7-Zip lists it and copied and rescued as
// an empty file, in the primary tree and in the Joliet tree.
TEST(DiscProbeNames, EmptyFilesWithoutAnExtentListAndCopy) {
  VT_REQUIRE_TOOL("pycdlib-genisoimage");
  VT_REQUIRE_TOOL("isoinfo");
  VT_REQUIRE_TOOL("7z");
  t::TempDir dir;
  const fs::path src = dir / "src";
  fs::create_directories(src / "sub");
  t::WriteTextFile(src / "empty.txt", "");
  t::WriteTextFile(src / "hello.txt", "hello");
  t::WriteTextFile(src / "sub" / "zero.bin", "");
  t::WriteTextFile(src / "sub" / "data.bin", std::string(70000, 'd'));
  const std::string iso = (dir / "empty.iso").string();
  ASSERT_TRUE(t::IsoImage(src, iso).Tool("pycdlib-genisoimage").Talkative().Joliet().Made());
  // The fixture holds what it is made for: empty files at extent 0.
  const auto isoinfo = t::Run({"isoinfo", "-l", "-i", iso});
  ASSERT_NE(isoinfo.out.find("[      0 00]  EMPTY.TXT;1"), std::string::npos) << isoinfo.out;

  const auto sevenZip = t::Run({"7z", "l", "-slt", iso});
  ASSERT_EQ(sevenZip.exitCode, 0) << sevenZip.err;
  const t::ProbeListing expected = t::ParseSevenZip(sevenZip.out);
  ASSERT_EQ(expected.count("sub/zero.bin"), 1u) << sevenZip.out;
  const auto listed = t::Run({t::DiscProbe(), iso, "list"});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_EQ(t::WithoutFolderSizes(t::ParseProbe(listed.out)), expected);
  // The primary tree, upper-case names without their versions.
  const auto primary = t::Run({t::DiscProbe(), "--option", "irIgnoreJoliet=1", iso, "list"});
  ASSERT_EQ(primary.exitCode, 0) << primary.err;
  const t::ProbeListing primaryListing = t::ParseProbe(primary.out);
  EXPECT_EQ(primaryListing.count("EMPTY.TXT"), 1u) << primary.out;
  EXPECT_EQ(primaryListing.count("SUB/ZERO.BIN"), 1u) << primary.out;

  for (const char* verb : {"copy", "rescue"}) {
    SCOPED_TRACE(verb);
    const fs::path out = dir / verb;
    fs::create_directories(out);
    const auto r = t::Run({t::DiscProbe(), iso, verb, out.string()});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(std::string(verb == std::string("copy") ? "copied" : "rescued") + "\t4\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(t::TreeContents(out), t::TreeContents(src));
  }
}

// The same character `times` times.
std::string Repeat(const std::string& character, size_t times) {
  std::string s;
  for (size_t i = 0; i < times; ++i) s += character;
  return s;
}

// isoinfo's listing of the primary or the Joliet tree, as list prints
// paths ("A/B/" for a folder): from its "Directory listing of /A/" lines
// and each entry's name after the last "]  ".
std::set<std::string> IsoinfoPaths(const std::string& iso, bool joliet) {
  std::vector<std::string> command = {"isoinfo", "-l", "-i", iso};
  if (joliet) command.insert(command.begin() + 1, "-J");
  std::set<std::string> paths;
  std::istringstream in(t::Run(command).out);
  std::string line, at = "/";
  while (std::getline(in, line)) {
    if (line.rfind("Directory listing of ", 0) == 0) at = line.substr(21);
    const size_t name = line.rfind("]  ");
    if (name == std::string::npos) continue;
    std::string entry = line.substr(name + 3);
    entry.erase(entry.find_last_not_of(' ') + 1);
    if (entry != "." && entry != "..") paths.insert(at.substr(1) + entry + (line[0] == 'd' ? "/" : ""));
  }
  return paths;
}

// An ISO 9660:1999 tree (genisoimage -iso-level 4, alone and beside Joliet
// names) writes names whole: no version, ";" a character like any other,
// up to 207 bytes however many characters they are. Every name lists as
// isoinfo shows it and is copied under it with its own bytes: folders and
// files that differ only after a ";", 70 two-byte characters, 49 characters
// in 139 bytes, and a name the writer cut inside its 104th character (its
// bytes kept as they are, as isoinfo and the kernel show them). None is said
// to be cut.
TEST(DiscProbeNames, Iso9660_1999NamesAreWholeAsIsoinfoShowsThem) {
  VT_REQUIRE_TOOL("genisoimage");
  VT_REQUIRE_TOOL("isoinfo");
  t::TempDir dir;
  const std::string writerCut = Repeat("\u00e9", 103) + "\xC3";
  const std::map<std::string, std::string> files = {{"semi;colon52/f", "in 52"},
                                                    {"semi;colon53/f", "in 53"},
                                                    {"semi;colon10", "ten"},
                                                    {"semi;colon11", "eleven"},
                                                    {"ver;1", "no version"},
                                                    {Repeat("\u00ef", 70), "70"},
                                                    {Repeat("\u65e5\u672c\u8a9e", 15) + ".txt", "49"},
                                                    {Repeat("\u00e9", 110), "cut by the writer"}};
  std::map<std::string, std::string> disc = {{"semi;colon52/", ""}, {"semi;colon53/", ""}};
  std::set<std::string> listedPaths = {"semi;colon52/", "semi;colon53/"};
  for (const auto& [name, text] : files) {
    fs::create_directories((dir / "src" / name).parent_path());
    t::WriteTextFile(dir / "src" / name, text);
    const bool cut = text == "cut by the writer";
    disc[cut ? writerCut : name] = text;
    listedPaths.insert(cut ? Repeat("\u00e9", 103) + "\\xC3" : name);
  }
  for (const bool joliet : {false, true}) {
    SCOPED_TRACE(joliet ? "with Joliet names" : "alone");
    const std::string iso = (dir / (joliet ? "j.iso" : "l4.iso")).string();
    t::IsoImage image(dir / "src", iso);
    if (joliet) image.Joliet().JolietLong();
    ASSERT_TRUE(image.Option("-iso-level", "4").Made());
    std::set<std::string> discPaths;
    for (const auto& [path, text] : disc) discPaths.insert(path);
    ASSERT_EQ(IsoinfoPaths(iso, false), discPaths);
    // Beside Joliet names, the ISO 9660:1999 tree is the one not preferred.
    const std::vector<std::string> options = {"--option", std::string("irIgnoreJoliet=") + (joliet ? "1" : "0")};
    std::vector<std::string> list = {t::DiscProbe()};
    list.insert(list.end(), options.begin(), options.end());
    list.insert(list.end(), {iso, "list"});
    const auto listed = t::Run(list);
    EXPECT_EQ(listed.exitCode, 0);
    EXPECT_EQ(listed.err, "");
    std::set<std::string> paths;
    for (const auto& [path, entry] : t::ParseProbe(listed.out)) paths.insert(path);
    EXPECT_EQ(paths, listedPaths);
    const fs::path out = dir / (joliet ? "j" : "l4");
    fs::create_directories(out);
    std::vector<std::string> copy = {t::DiscProbe()};
    copy.insert(copy.end(), options.begin(), options.end());
    copy.insert(copy.end(), {iso, "copy", out.string()});
    const auto copied = t::Run(copy);
    EXPECT_EQ(copied.exitCode, 0) << copied.err;
    EXPECT_EQ(copied.err, "");
    EXPECT_EQ(t::TreeContents(out), disc);
  }
}

// A folder's identifier never carries a version, in a tree whose files'
// do (genisoimage -relaxed-filenames -allow-lowercase writes ";" into
// ECMA-119 names): folder "v;2" lists and copies as "v;2", as isoinfo shows
// it, while a file's ";1" is taken off and "x;5.;1" is file "x;5".
TEST(DiscProbeNames, FolderNamesKeepWhatLooksLikeAVersion) {
  VT_REQUIRE_TOOL("genisoimage");
  VT_REQUIRE_TOOL("isoinfo");
  t::TempDir dir;
  const std::map<std::string, std::string> disc = {
      {"v;2/", ""}, {"v;2/b.txt", "in v;2"}, {"w;10/", ""}, {"w;10/c", "c"}, {"x;5", "five"}};
  for (const auto& [path, text] : disc) {
    if (path.back() == '/') continue;
    fs::create_directories((dir / "src" / path).parent_path());
    t::WriteTextFile(dir / "src" / path, text);
  }
  const std::string iso = (dir / "relaxed.iso").string();
  ASSERT_TRUE(t::IsoImage(dir / "src", iso).Options({"-relaxed-filenames", "-allow-lowercase"}).Made());
  const std::set<std::string> shown = IsoinfoPaths(iso, false);
  ASSERT_TRUE(shown.count("v;2/") && shown.count("v;2/b.txt;1") && shown.count("x;5.;1"))
      << "isoinfo lists the folder whole and the files with their versions";
  const auto listed = t::Run({t::DiscProbe(), iso, "list"});
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  std::set<std::string> paths, expected;
  for (const auto& [path, entry] : t::ParseProbe(listed.out)) paths.insert(path);
  for (const auto& [path, text] : disc) expected.insert(path);
  EXPECT_EQ(paths, expected);
  const fs::path out = dir / "out";
  fs::create_directories(out);
  const auto copied = t::Run({t::DiscProbe(), iso, "copy", out.string()});
  EXPECT_EQ(copied.exitCode, 0) << copied.err;
  EXPECT_EQ(t::TreeContents(out), disc);
}

// One folder, one name: on a Joliet disc whose two trees name every folder
// apart (Joliet "q_dir", ISO 9660 "Q_DIR"; "Mixed Case Folder" and its
// folders, whose ISO 9660 names are cut to eight characters), each folder
// lists under its Joliet name, on its own line as in the paths of its files,
// as isoinfo -J lists them, and every listing gives the same bytes: many at
// once, twice as many as the machine has cores, every other one held to
// one core so that the scheduler cuts into it anywhere, most with their
// threads' timing shuffled (VANTOREL_TEST_SHUFFLE, a seed of its own for
// each run), through the pass-through road and through the ASPI-style
// layer, whose commands complete on a thread of their own while the listing
// waits for them.
TEST(DiscProbeNames, JolietFoldersKeepOneNameUnderLoad) {
  VT_REQUIRE_TOOL("genisoimage");
  VT_REQUIRE_TOOL("isoinfo");
  t::TempDir dir;
  for (const std::string file : {"q_dir/f.txt", "Mixed Case Folder/deep dir/Another Level/x.txt",
                                 "Mixed Case Folder/deep dir/y.txt", "Mixed Case Folder/q_dir/z.txt", "top.txt"}) {
    fs::create_directories((dir / "src" / file).parent_path());
    t::WriteTextFile(dir / "src" / file, file);
  }
  const std::string iso = (dir / "q.iso").string();
  ASSERT_TRUE(t::IsoImage(dir / "src", iso).Joliet().Made());
  const std::set<std::string> oracle = IsoinfoPaths(iso, true);
  ASSERT_TRUE(oracle.count("q_dir/f.txt")) << "isoinfo lists the Joliet tree";
  ASSERT_TRUE(IsoinfoPaths(iso, false).count("Q_DIR/F.TXT;1")) << "isoinfo lists the ISO 9660 tree";
  const bool pin = t::HaveTool("taskset");
  const unsigned runs = 2 * std::max(2u, std::thread::hardware_concurrency());
  const uint32_t seed = t::TestSeed();
  for (const char* access : {"0", "1"}) {
    SCOPED_TRACE(std::string("peHardwareAccess=") + access);
    const std::vector<std::string> list = {t::DiscProbe(), "--option", std::string("peHardwareAccess=") + access, iso,
                                           "list"};
    const auto first = t::Run(list);
    ASSERT_EQ(first.exitCode, 0) << first.err;
    std::set<std::string> paths;
    for (const auto& [path, entry] : t::ParseProbe(first.out)) paths.insert(path);
    ASSERT_EQ(paths, oracle);
    for (int round = 0; round < 3; ++round) {
      std::vector<t::CommandResult> results(runs);
      std::vector<std::thread> threads;
      for (unsigned k = 0; k < runs; ++k)
        threads.emplace_back([&, k] {
          std::vector<std::string> argv = list;
          if (k % 4 != 3)
            argv.insert(argv.begin(), {"env", "VANTOREL_TEST_SHUFFLE=" + std::to_string(seed + round * runs + k)});
          if (pin && k % 2) argv.insert(argv.begin(), {"taskset", "-c", "0"});
          results[k] = t::Run(argv);
        });
      for (std::thread& thread : threads) thread.join();
      for (const t::CommandResult& r : results) {
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, first.out);
      }
    }
  }
}

// Names whole in their characters whatever their length in bytes: two Joliet
// names of 60 CJK characters (180 bytes) that differ in their last one
// (xorriso), a UDF name of 127 two-byte characters (genisoimage -udf), and
// one of 130 (126 "\u00e9" and ".txt", 256 bytes: wrudf's name of as many
// ASCII characters, its 8-bit CS0 bytes changed to 0xE9). Listed whole and
// kept whole by a short image; copied and rescued whole where a host name
// holds them (255 bytes), the longest cut there on a character boundary,
// its extension kept, and said.
TEST(DiscProbeNames, NamesAreWholeInTheirCharacters) {
  VT_REQUIRE_TOOL("xorriso");
  VT_REQUIRE_TOOL("genisoimage");
  VT_REQUIRE_TOOL("mkudffs");
  VT_REQUIRE_TOOL("wrudf");
  t::TempDir dir;
  const std::string cjkA = Repeat("\u6587", 59) + "\u7532", cjkB = Repeat("\u6587", 59) + "\u4e59";
  const std::string accented = Repeat("\u00e9", 127);
  const fs::path joliet = dir / "joliet", udf = dir / "udf", plain = dir / "plain";
  for (const fs::path& folder : {joliet, udf, plain}) fs::create_directories(folder);
  t::WriteTextFile(joliet / cjkA, "first");
  t::WriteTextFile(joliet / cjkB, "second");
  t::WriteTextFile(udf / accented, "accented");
  const std::string placeholder = std::string(126, 'x') + ".txt";
  t::WriteTextFile(plain / placeholder, "long");
  const std::string jolietIso = (dir / "j.iso").string(), udfIso = (dir / "u.iso").string(),
                    wrudfImg = (dir / "w.img").string();
  ASSERT_TRUE(t::IsoImage(joliet, jolietIso).Xorriso().Joliet().Utf8Names().Label("WIDE").Made());
  ASSERT_TRUE(t::IsoImage(udf, udfIso).Udf().Utf8Names().Label("WIDE").Made());
  auto made = t::Run({"mkudffs", "-b", "2048", "--media-type=cdrw", "--udfrev=2.01", "--noefe", "--label=WIDE", wrudfImg, "3000"});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  made = t::Run({"wrudf", wrudfImg}, "y\ncp " + placeholder + " " + placeholder + "\nquit\n", plain);
  ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
  {
    Bytes image = t::ReadFileBytes(wrudfImg);
    vt::test::hostile::UdfImage udfImage(image);
    const auto fid = udfImage.Find(placeholder);
    ASSERT_TRUE(fid.has_value());
    ASSERT_TRUE(udfImage.SetName(*fid, std::string(126, '\xE9') + ".txt"));
    t::WriteFileBytes(wrudfImg, image);
  }
  const std::string longest = Repeat("\u00e9", 126) + ".txt";
  // 125 characters of 2 bytes and ".txt" are the most of it 255 bytes hold.
  const std::string longestCut = Repeat("\u00e9", 125) + ".txt";
  struct Case {
    std::string disc;
    std::set<std::string> listed;
    std::map<std::string, std::string> written;
    std::string cut;  // the name cut, said
  };
  const Case cases[] = {
      {jolietIso, {cjkA, cjkB}, {{cjkA, "first"}, {cjkB, "second"}}, {}},
      {udfIso, {accented}, {{accented, "accented"}}, {}},
      // A sparable CD-RW volume holds a hidden empty file of its own.
      {wrudfImg, {longest, "Non-Allocatable Space"}, {{longestCut, "long"}, {"Non-Allocatable Space", ""}}, longest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.disc);
    const auto listed = t::Run({t::DiscProbe(), c.disc, "list"});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    std::set<std::string> names;
    for (const auto& [path, entry] : t::ParseProbe(listed.out)) names.insert(path);
    EXPECT_EQ(names, c.listed);
    // A short image keeps them whole as well.
    const std::string cdi = (dir / "wide.cdi").string();
    ASSERT_EQ(t::Run({t::DiscProbe(), c.disc, "save-image", cdi}).exitCode, 0);
    EXPECT_EQ(t::Run({t::DiscProbe(), cdi, "list"}).out, listed.out);
    fs::remove(cdi);
    for (const char* verb : {"copy", "rescue"}) {
      SCOPED_TRACE(verb);
      const fs::path out = dir / (std::string(verb) + "-" + fs::path(c.disc).stem().string());
      fs::create_directories(out);
      const auto r = t::Run({t::DiscProbe(), c.disc, verb, out.string()});
      EXPECT_EQ(r.exitCode, c.cut.empty() ? 0 : 1) << r.out << r.err;
      EXPECT_EQ(t::TreeContents(out), c.written);
      if (!c.cut.empty()) {
        EXPECT_EQ(r.err, "discprobe: " + c.cut + " was written as " + (out / longestCut).string() +
                             ": the destination's names are at most 255 bytes\n");
        EXPECT_TRUE(Has(r.out, "\t1\nnotwritten\t1\n")) << r.out;
      }
    }
  }
}

// Discs mastered with long Joliet names (-joliet-long of genisoimage and of
// xorriso: names of 103 characters, two of which agree in their first 99,
// and a folder of 100): every name is listed whole, as isoinfo lists it,
// and copied under it. The Joliet path table holds them whole too and
// agrees with the folders: no warning, the disc reads with the forced scan
// off as well, and the media test finds nothing against the tables.
TEST(DiscProbeNames, LongJolietNamesAreReadWholeAndTheirPathTableAgrees) {
  VT_REQUIRE_TOOL("isoinfo");
  t::TempDir dir;
  const std::string folder(100, 'F'), stem(99, 'a');
  fs::create_directories(dir / "src" / folder);
  t::WriteTextFile(dir / "src" / folder / "in.txt", "in the folder");
  t::WriteTextFile(dir / "src" / (stem + ".tx1"), "one");
  t::WriteTextFile(dir / "src" / (stem + ".tx2"), "two");
  const std::map<std::string, std::string> tree = {{folder + "/", ""},
                                                   {folder + "/in.txt", "in the folder"},
                                                   {stem + ".tx1", "one"},
                                                   {stem + ".tx2", "two"}};
  for (const bool xorriso : {false, true}) {
    if (!t::HaveTool(xorriso ? "xorriso" : "genisoimage")) continue;
    SCOPED_TRACE(xorriso ? "xorriso" : "genisoimage");
    const std::string iso = (dir / (xorriso ? "x.iso" : "g.iso")).string();
    t::IsoImage image(dir / "src", iso);
    if (xorriso) image.Xorriso();
    ASSERT_TRUE(image.Joliet().JolietLong().Label("LONG").Made());
    const std::set<std::string> oracle = IsoinfoPaths(iso, true);
    ASSERT_EQ(oracle.size(), 4u);
    for (const char* forcedScan : {"1", "0"}) {
      SCOPED_TRACE(forcedScan);
      const auto listed = t::Run({t::DiscProbe(), "--option", std::string("irApplyForcedScan=") + forcedScan, iso, "list"});
      EXPECT_EQ(listed.exitCode, 0);
      EXPECT_EQ(listed.err, "");
      std::set<std::string> names;
      for (const auto& [path, entry] : t::ParseProbe(listed.out)) names.insert(path);
      EXPECT_EQ(names, oracle);
    }
    const auto tested = t::Run({t::DiscProbe(), iso, "test"});
    EXPECT_EQ(tested.exitCode, 0) << tested.err;
    EXPECT_EQ(tested.out.find("pathtable"), std::string::npos) << tested.out;
    const fs::path out = dir / (xorriso ? "x" : "g");
    fs::create_directories(out);
    const auto copied = t::Run({t::DiscProbe(), iso, "copy", out.string()});
    EXPECT_EQ(copied.exitCode, 0) << copied.err;
    EXPECT_EQ(copied.err, "");
    EXPECT_EQ(t::TreeContents(out), tree);
  }
}

// UDF names longer than a host name holds (126 characters of 0xE9 in 8-bit
// CS0 and ".txt" are 256 bytes of UTF-8): each is cut to fit, before its
// extension, and said; the two files that meet once cut are both written,
// the later one with "~1" before its extension, so that both still open by
// their type. Not under their names, they are counted so.
TEST(DiscProbeNames, NamesCutToFitAreSaidAndCounted) {
  VT_REQUIRE_TOOL("genisoimage");
  t::TempDir dir;
  const std::string a = std::string(126, 'a') + ".txt", b = std::string(126, 'b') + ".txt";
  const fs::path src = dir / "src";
  fs::create_directories(src);
  t::WriteTextFile(src / a, "one");
  t::WriteTextFile(src / b, "two");
  const std::string iso = (dir / "cut.iso").string();
  ASSERT_TRUE(t::IsoImage(src, iso).Udf().Label("CUT").Made());
  {
    Bytes image = t::ReadFileBytes(iso);
    vt::test::hostile::UdfImage udf(image);
    for (const std::string& from : {a, b}) {
      const auto fid = udf.Find(from);
      ASSERT_TRUE(fid.has_value()) << from;
      ASSERT_TRUE(udf.SetName(*fid, std::string(126, '\xE9') + ".txt"));
    }
    t::WriteFileBytes(iso, image);
  }
  const std::string file = Repeat("\u00e9", 126) + ".txt";
  // 125 characters of 2 bytes and ".txt" fill 254 of the 255 bytes; with
  // "~1" one character goes.
  const std::string cut = Repeat("\u00e9", 125) + ".txt", later = Repeat("\u00e9", 124) + "~1.txt";
  for (const std::string verb : {"copy", "rescue"}) {
    SCOPED_TRACE(verb);
    const fs::path out = dir / verb;
    fs::create_directories(out);
    const auto r = t::Run({t::DiscProbe(), iso, verb, out.string()});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_EQ(OutcomeOf(out), (Outcome{{cut, later}, {"one", "two"}}));
    const std::string bound = ": the destination's names are at most 255 bytes\n";
    EXPECT_EQ(r.err, "discprobe: " + file + " was written as " + (out / cut).string() + bound + "discprobe: " + file +
                         " was written as " + (out / later).string() + bound);
    EXPECT_TRUE(Has(r.out, (verb == "copy" ? "copied" : "rescued") + std::string("\t0\nnotwritten\t2\n"))) << r.out;
  }
}

// A RIFF file's bytes without its chunk `id` (each chunk: id, 32-bit size,
// and size bytes), its size field mended.
std::vector<uint8_t> WithoutChunk(const std::vector<uint8_t>& riff, const std::string& id) {
  const auto le32 = [&](size_t at) {
    return uint32_t(riff[at]) | uint32_t(riff[at + 1]) << 8 | uint32_t(riff[at + 2]) << 16 | uint32_t(riff[at + 3]) << 24;
  };
  std::vector<uint8_t> out(riff.begin(), riff.begin() + std::min<size_t>(12, riff.size()));
  for (size_t at = 12; at + 8 <= riff.size();) {
    const size_t next = std::min(riff.size(), at + 8 + le32(at + 4));
    if (std::string(riff.begin() + long(at), riff.begin() + long(at + 4)) != id)
      out.insert(out.end(), riff.begin() + long(at), riff.begin() + long(next));
    at = next;
  }
  const uint32_t size = uint32_t(out.size() - 8);
  for (int i = 0; i < 4 && out.size() >= 8; ++i) out[size_t(4 + i)] = uint8_t(size >> (8 * i));
  return out;
}

// Names longer than the 130 characters a record keeps: UDF names of 138
// characters (mkudffs + wrudf) and ISO 9660:1999 identifiers of 138
// (genisoimage -iso-level 4). Each is listed under its start, and said once
// for its folder; the two that differ only past the cut are both copied and
// rescued whole, the later with "~1", each said and counted as not under
// its name. A name that fits (130 characters) is no cut. A line break in a
// cut name (genisoimage keeps it in an ISO 9660:1999 identifier) is listed,
// said and copied as "_", as any line break in a name.
TEST(DiscProbeNames, NamesLongerThanARecordKeepsAreSaidAndNeverMeet) {
  VT_REQUIRE_TOOL("genisoimage");
  VT_REQUIRE_TOOL("mkudffs");
  VT_REQUIRE_TOOL("wrudf");
  t::TempDir dir;
  const std::string stem(130, 'n'), one = stem + "_one.txt", two = stem + "_two.txt";
  const std::string fits130 = std::string(126, 'e') + ".txt", fits128 = std::string(124, 'f') + ".txt";
  const fs::path src = dir / "src";
  fs::create_directories(src);
  const std::map<std::string, std::string> files = {
      {one, "one"}, {two, "two"}, {fits130, "fits 130"}, {fits128, "fits 128"}};
  std::string script = "y\n";
  for (const auto& [name, text] : files) {
    t::WriteTextFile(src / name, text);
    script += "cp " + name + " " + name + "\n";
  }
  const std::string udf = (dir / "w.img").string(), iso = (dir / "l4.iso").string();
  auto made = t::Run({"mkudffs", "-b", "2048", "--media-type=cdrw", "--udfrev=2.01", "--noefe", "--label=LONG", udf,
                      "3000"});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  made = t::Run({"wrudf", udf}, script + "quit\n", src);
  ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
  made = t::Run({"genisoimage", "-quiet", "-iso-level", "4", "-o", iso, src.string()});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const std::string broken = std::string(60, 'l') + "\n" + std::string(69, 'm'), unbroken = std::string(60, 'l') +
                                                                                            "_" + std::string(69, 'm');
  const fs::path brokenSrc = dir / "broken";
  fs::create_directories(brokenSrc);
  t::WriteTextFile(brokenSrc / (broken + "_one.txt"), "one");
  t::WriteTextFile(brokenSrc / (broken + "_two.txt"), "two");
  const std::string brokenIso = (dir / "lb.iso").string();
  made = t::Run({"genisoimage", "-quiet", "-iso-level", "4", "-o", brokenIso, brokenSrc.string()});
  ASSERT_EQ(made.exitCode, 0) << made.err;

  struct Case {
    std::string disc;
    std::string kept;                            // what is read of one and two
    std::map<std::string, std::string> written;  // as the destination holds them
    std::string said;                            // of the root, once
  };
  const Case cases[] = {
      // wrudf writes the files in the order given; a sparable CD-RW volume
      // holds a hidden empty file of its own.
      {udf, stem,
       {{stem, "one"}, {stem + "~1", "two"}, {fits130, "fits 130"}, {fits128, "fits 128"},
        {"Non-Allocatable Space", ""}},
       "The folder / holds 2 entries whose names are longer than 130 characters: listed and copied under their "
       "first 130 (" + stem + ")."},
      {iso, stem,
       {{stem, "one"}, {stem + "~1", "two"}, {fits130, "fits 130"}, {fits128, "fits 128"}},
       "The folder / holds 2 entries whose names are longer than 130 characters: listed and copied under their "
       "first 130 (" + stem + ")."},
      {brokenIso, unbroken,
       {{unbroken, "one"}, {unbroken + "~1", "two"}},
       "The folder / holds 2 entries whose names are longer than 130 characters: listed and copied under their "
       "first 130 (" + unbroken + ")."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.disc);
    const auto listed = t::Run({t::DiscProbe(), c.disc, "list"});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_EQ(listed.err, "discprobe: " + c.said + "\n");
    // Both files, under the same start.
    const std::string all = "\n" + listed.out, kept = "\n" + c.kept + "\t3\t";
    size_t times = 0;
    for (size_t at = all.find(kept); at != std::string::npos; at = all.find(kept, at + 1)) ++times;
    EXPECT_EQ(times, 2u) << listed.out;
    for (const std::string verb : {"copy", "rescue"}) {
      SCOPED_TRACE(verb);
      const fs::path out = dir / (verb + "_" + fs::path(c.disc).stem().string());
      fs::create_directories(out);
      const auto r = t::Run({t::DiscProbe(), c.disc, verb, out.string()});
      EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
      EXPECT_EQ(t::TreeContents(out), c.written);
      const std::string why = ": its name on the disc is longer than 130 characters\n";
      EXPECT_TRUE(Has(r.err, "discprobe: " + c.kept + " was written as " + (out / c.kept).string() + why)) << r.err;
      EXPECT_TRUE(Has(r.err, "discprobe: " + c.kept + " was written as " + (out / (c.kept + "~1")).string() + why))
          << r.err;
      EXPECT_TRUE(Has(r.out, "notwritten\t2\n")) << r.out;
      if (verb == "rescue") {
        EXPECT_TRUE(Has(r.out, "All files recovered, but some were not written under their names.")) << r.out;
      }
    }
    // A short image keeps the mark and says it as the disc does. Without the
    // chunk that holds it (an image of a build that kept none), the image
    // lists the same and says nothing of cut names.
    const std::string image = (dir / (fs::path(c.disc).stem().string() + ".cdi")).string();
    const auto saved = t::Run({t::DiscProbe(), c.disc, "save-image", image});
    ASSERT_EQ(saved.exitCode, 0) << saved.err;
    const auto browsed = t::Run({t::DiscProbe(), image, "list"});
    EXPECT_EQ(browsed.exitCode, 0);
    EXPECT_EQ(browsed.out, listed.out);
    EXPECT_EQ(browsed.err, listed.err);
    const std::vector<uint8_t> bytes = t::ReadFileBytes(image);
    const std::vector<uint8_t> older = WithoutChunk(bytes, "FCUT");
    ASSERT_LT(older.size(), bytes.size()) << "the image holds no FCUT chunk";
    // The chunk follows the others, which are as an image without cut names has them.
    EXPECT_TRUE(std::equal(older.begin() + 8, older.end(), bytes.begin() + 8));
    t::WriteFileBytes(image, older);
    const auto old = t::Run({t::DiscProbe(), image, "list"});
    EXPECT_EQ(old.exitCode, 0);
    EXPECT_EQ(old.out, listed.out);
    EXPECT_EQ(old.err, "");
  }
}

// Names with bytes a path cannot carry or would read otherwise (a "/", a
// NUL, a tab, a backslash, patched into Joliet names): list prints them
// escaped, and each printed path given back to copy takes exactly that file.
TEST(DiscProbeNames, ListedNamesGoBackToCopy) {
  VT_REQUIRE_TOOL("genisoimage");
  t::TempDir dir;
  const fs::path src = dir / "src";
  fs::create_directories(src);
  const std::map<std::string, std::string> files = {
      {"SLASHz.txt", "slash"}, {"aZb", "nul"}, {"tQb", "tab"}, {"bqs", "backslash"}, {"plain.txt", "plain"}};
  for (const auto& [name, text] : files) t::WriteTextFile(src / name, text);
  const std::string iso = (dir / "names.iso").string();
  ASSERT_TRUE(t::IsoImage(src, iso).Joliet().Label("NAMES").Made());
  PatchJolietNames(iso, {{"SLASHz.txt", "SLASH/.txt"}, {"aZb", std::string("a\0b", 3)}, {"tQb", "t\tb"},
                         {"bqs", "b\\s"}});
  const auto listed = t::Run({t::DiscProbe(), iso, "list"});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  // Each printed name and the file it stands for.
  const std::map<std::string, std::string> printed = {{"SLASH\\x2F.txt", "slash"}, {"a\\x00b", "nul"},
                                                      {"t\\x09b", "tab"},          {"b\\\\s", "backslash"},
                                                      {"plain.txt", "plain"}};
  std::set<std::string> names;
  for (const auto& [path, entry] : t::ParseProbe(listed.out)) names.insert(path);
  std::set<std::string> expected;
  for (const auto& [name, text] : printed) expected.insert(name);
  ASSERT_EQ(names, expected) << listed.out;
  for (const auto& [name, text] : printed) {
    SCOPED_TRACE(name);
    const fs::path out = dir / ("out-" + std::to_string(std::hash<std::string>{}(name)));
    fs::create_directories(out);
    const auto r = t::Run({t::DiscProbe(), iso, "copy", out.string(), name});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("copied\t1\n"), std::string::npos) << r.out;
    const auto contents = t::TreeContents(out);
    ASSERT_EQ(contents.size(), 1u);
    EXPECT_EQ(contents.begin()->second, text);
  }
  // An escape of a byte that no name holds there selects nothing.
  const auto missing = t::Run({t::DiscProbe(), iso, "copy", (dir / "out-missing").string(), "a\\x01b"});
  EXPECT_EQ(missing.exitCode, 1);
}

// Whatever discprobe prints names files the way list does: the rescue's
// report names the disc's files in list form (a backslash inside a name is
// no folder), a host path printed (DEST holding a tab and a line break)
// has its bytes escaped and leads back to the file, and a PATH with a byte
// that is not UTF-8 is echoed escaped, whatever the locale.
TEST(DiscProbeNames, EveryPathPrintedIsEscapedAsListEscapesNames) {
  VT_REQUIRE_TOOL("genisoimage");
  t::TempDir dir;
  fs::create_directories(dir / "src" / "Docs");
  t::WriteTextFile(dir / "src" / "Docs" / "bqslash.txt", "backslash");
  t::WriteTextFile(dir / "src" / "Docs" / "tQb", "tab");
  const std::string iso = (dir / "names.iso").string();
  ASSERT_TRUE(t::IsoImage(dir / "src", iso).Joliet().Label("NAMES").Made());
  PatchJolietNames(iso, {{"bqslash.txt", "b\\slash.txt"}, {"tQb", "t\tb"}});

  const fs::path out = dir / "out";
  fs::create_directories(out);
  const auto rescued = t::Run({t::DiscProbe(), iso, "rescue", out.string()});
  EXPECT_EQ(rescued.exitCode, 0) << rescued.err;
  EXPECT_TRUE(Has(rescued.out, "Docs/b\\\\slash.txt ... 100% recovered\n")) << rescued.out;
  EXPECT_TRUE(Has(rescued.out, "Docs/t\\x09b ... 100% recovered\n")) << rescued.out;
  EXPECT_TRUE(Has(rescued.out, "\nDocs/ ... ")) << rescued.out;

  const std::string odd = "au\tdio\nnl";
  fs::create_directories(dir / odd);
  const auto iso2 = t::Run({t::DiscProbe(), iso, "extract-iso", (dir / odd).string()});
  EXPECT_EQ(iso2.exitCode, 0) << iso2.err;
  const std::string printed = (dir / "au\\x09dio\\x0Anl" / "NAMES.ISO").string();
  EXPECT_EQ(iso2.out, "written\t" + printed + "\n");
  EXPECT_TRUE(fs::exists(dir / odd / "NAMES.ISO"));

  // A Latin-1 name is no name of the disc; its byte is echoed escaped.
  for (const char* locale : {"C.UTF-8", "en_US.ISO-8859-1"}) {
    SCOPED_TRACE(locale);
    const auto missing =
        t::Run({"env", std::string("LC_ALL=") + locale, t::DiscProbe(), iso, "copy", out.string(), "Docs/caf\xe9.txt"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(Has(missing.err, "discprobe: Docs/caf\\xE9.txt: not on the disc\n")) << missing.err;
  }
}

// A PATH whose name several entries of a folder share takes them all: UDF
// names equal in the 130 characters a record keeps, and, where pycdlib is
// there, two versions of an ISO 9660 file.
TEST(DiscProbeNames, APathOfASharedNameTakesEveryEntry) {
  VT_REQUIRE_TOOL("genisoimage");
  t::TempDir dir;
  const std::string n135(135, 'N'), n130(130, 'N');
  const fs::path src = dir / "udf-src";
  fs::create_directories(src);
  t::WriteTextFile(src / (n135 + "_one"), "one");
  t::WriteTextFile(src / (n135 + "_two"), "two");
  t::WriteTextFile(src / "other.txt", "other");
  const std::string udf = (dir / "udf.iso").string();
  ASSERT_TRUE(t::IsoImage(src, udf).Udf().Label("LONG").Made());
  std::vector<std::pair<std::string, std::string>> discs = {{udf, n130}};
  const std::string versions = PycdlibDisc(dir, "versions",
                                           "iso.new(vol_ident='VERSIONS')\n"
                                           "add('/FILE.TXT;1', b'one'); add('/FILE.TXT;2', b'two')\n"
                                           "add('/OTHER.TXT;1', b'other')\n");
  if (!versions.empty()) discs.push_back({versions, "FILE.TXT"});
  for (const auto& [disc, shared] : discs) {
    SCOPED_TRACE(disc);
    for (const char* verb : {"copy", "rescue"}) {
      SCOPED_TRACE(verb);
      const fs::path out = dir / (std::string(verb) + "-" + fs::path(disc).stem().string());
      fs::create_directories(out);
      const auto r = t::Run({t::DiscProbe(), disc, verb, out.string(), shared});
      // The UDF names are cut on the disc: said, and the run fails.
      EXPECT_EQ(r.exitCode, disc == udf ? 1 : 0) << r.out << r.err;
      // The later one's tail goes before its extension.
      const size_t dot = shared.rfind('.');
      const std::string later =
          dot == std::string::npos ? shared + "~1" : shared.substr(0, dot) + "~1" + shared.substr(dot);
      EXPECT_EQ(OutcomeOf(out), (Outcome{{shared, later}, {"one", "two"}}));
    }
  }
}

}  // namespace
