// discprobe on UDF discs that no longer hold all they once did, each loss at
// the exact sector where it happens: the anchor at sector 256, the last
// sector of the volume, the newest virtual allocation table, and entries
// deleted from their folder. The discs come from mkudffs with wrudf (its
// entries then marked deleted as packet writers delete them), from
// genisoimage -udf, and from mkudffs with states appended as packet-writing
// software records them. What the disc still holds comes out byte for byte; what
// it does not is never passed off as there, and the run ends with status 1.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/build/discprobeRig.h"
#include "tests/disc/udfImageBuilder.h"
#include "tests/support/isoImage.h"
#include "tests/support/testEnv.h"

namespace {

namespace fs = std::filesystem;
namespace t = vt::test;
using Bytes = std::vector<uint8_t>;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

constexpr size_t kBlock = 2048;

// A few files, one of them in a folder, and one large enough for several
// extents' worth of blocks.
struct Tree {
  t::TempDir dir;
  std::map<std::string, Bytes> files;
  Tree() {
    const auto add = [&](const std::string& name, size_t size, int seed) {
      Bytes b = t::PatternBytes(size, seed);
      fs::create_directories((Src() / name).parent_path());
      t::WriteFileBytes(Src() / name, b);
      files[name] = std::move(b);
    };
    add("a.bin", 100000, 1);
    add("small.txt", 5, 2);
    add("sub/s.bin", 10240, 3);
  }
  fs::path Src() const { return dir / "src"; }
  fs::path Out(const std::string& name) const {
    fs::remove_all(dir / name);
    fs::create_directories(dir / name);
    return dir / name;
  }
  // A drive manifest that plays `image` with these statements.
  std::string Drive(const std::string& image, const std::string& statements, const std::string& name) const {
    t::WriteTextFile(dir / (name + ".vtdrive"), "disc " + image + "\n" + statements);
    return (dir / (name + ".vtdrive")).string();
  }
};

std::string Sense(int64_t first, int64_t last, const std::string& sense = "3/11/00") {
  return "sense " + std::to_string(first) + "-" + std::to_string(last) + " " + sense + "\n";
}

// A CD-RW volume of mkudffs (anchors at sector 256 and on its last sector)
// with the tree written into it by wrudf.
std::string MakeWrudf(const Tree& tree) {
  const std::string image = (tree.dir / "wrudf.img").string();
  const auto mk = t::Run({"mkudffs", "-b", "2048", "--media-type=cdrw", "--udfrev=2.01", "--noefe", "--label=LOSS",
                          image, "3000"});
  EXPECT_EQ(mk.exitCode, 0) << mk.err;
  const std::string script =
      "y\ncp a.bin a.bin\ncp small.txt small.txt\nmkdir sub\ncp sub/s.bin s.bin\ncdc ..\nquit\n";
  const auto written = t::Run({"wrudf", image}, script, tree.Src());
  EXPECT_EQ(written.exitCode, 0) << written.out << written.err;
  return image;
}

std::string MakeGenisoimage(const Tree& tree) {
  return t::IsoImage(tree.Src(), tree.dir / "genudf.iso").Udf().Label("LOSS").Make();
}

int64_t Sectors(const std::string& image) { return int64_t(fs::file_size(image) / kBlock); }

// The tree a copy left, without what the writing tool adds of its own (the
// hidden empty file of a sparable CD-RW volume).
std::map<std::string, std::string> Copied(const fs::path& out) {
  auto tree = t::TreeContents(out);
  tree.erase("Non-Allocatable Space");
  return tree;
}

// ECMA-167 keeps the anchor in two or more places so that a volume survives
// the loss of one: with sector 256 unreadable the volume is found and read
// through the anchor at its end, as it lists and copies whole; with the
// last one gone too, no anchor is left.
TEST(DiscProbeUdfLoss, AVolumeWhoseFirstAnchorIsLostIsReadFromTheOneAtItsEnd) {
  VT_REQUIRE_TOOL("mkudffs");
  VT_REQUIRE_TOOL("wrudf");
  VT_REQUIRE_TOOL("genisoimage");
  Tree tree;
  for (const std::string& image : {MakeWrudf(tree), MakeGenisoimage(tree)}) {
    SCOPED_TRACE(image);
    const auto whole = t::Run({t::DiscProbe(), image, "list"});
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    ASSERT_TRUE(Has(whole.out, "sub/s.bin\t10240\t")) << whole.out;
    const std::string lost256 = tree.Drive(image, Sense(256, 256), "lost256");
    const auto analysed = t::Run({t::DiscProbe(), lost256, "analyse"});
    EXPECT_EQ(analysed.exitCode, 0) << analysed.err;
    EXPECT_TRUE(Has(analysed.out, "\tUDF_READER\t")) << analysed.out;
    const auto listed = t::Run({t::DiscProbe(), lost256, "list"});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_EQ(listed.out, whole.out);
    const fs::path out = tree.Out("copy");
    const auto copied = t::Run({t::DiscProbe(), lost256, "copy", out.string()});
    EXPECT_EQ(copied.exitCode, 0) << copied.out << copied.err;
    EXPECT_EQ(Copied(out), t::TreeContents(tree.Src()));
  }
  const std::string image = MakeWrudf(tree);
  const auto none = t::Run({t::DiscProbe(), tree.Drive(image, Sense(256, 256) + Sense(2999, 2999), "none"), "list"});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_TRUE(Has(none.err, "no file system was found")) << none.err;
}

// The last sector of a UDF volume is its closing anchor: unreadable, it is
// an unreadable sector of the image (asked about; accepted, a block of
// zeros; status 1) on a pressed CD, a DVD-ROM and a CD-R alike. Only the two
// run-out blocks a CD-R track written at once adds after the volume are left
// out unasked.
TEST(DiscProbeUdfLoss, AnUnreadableLastSectorOfAnImageIsAskedAbout) {
  VT_REQUIRE_TOOL("mkudffs");
  VT_REQUIRE_TOOL("wrudf");
  Tree tree;
  const std::string image = MakeWrudf(tree);
  const int64_t last = Sectors(image) - 1;
  const Bytes bytes = t::ReadFileBytes(image);
  Bytes zeroed = bytes;
  std::fill(zeroed.end() - kBlock, zeroed.end(), 0);
  const std::string question = "Unable to read block at address: " + std::to_string(last) + ".";
  for (const std::string profile : {"0008", "0010", "0009"}) {
    SCOPED_TRACE(profile);
    const std::string drive = tree.Drive(image, "profile " + profile + "\n" + Sense(last, last), "last" + profile);
    fs::path out = tree.Out("closed");
    auto r = t::Run({t::DiscProbe(), drive, "extract-iso", out.string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Has(r.err, question)) << r.err;
    EXPECT_FALSE(Has(r.out, "written\t")) << r.out;
    EXPECT_TRUE(fs::is_empty(out));
    out = tree.Out("accepted");
    r = t::Run({t::DiscProbe(), "--answer", "yes", drive, "extract-iso", out.string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "written\t" + (out / "LOSS.ISO").string() + "\n");
    EXPECT_TRUE(t::ReadFileBytes(out / "LOSS.ISO") == zeroed);
  }
  Bytes lengthened = bytes;
  lengthened.resize(bytes.size() + 2 * kBlock, 0x5A);
  t::WriteFileBytes(tree.dir / "tao.img", lengthened);
  const fs::path out = tree.Out("tao");
  const auto r = t::Run({t::DiscProbe(),
                         tree.Drive((tree.dir / "tao.img").string(),
                                    "profile 0009\n" + Sense(last + 1, last + 2, "5/64/00"), "tao"),
                         "extract-iso", out.string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(t::ReadFileBytes(out / "LOSS.ISO") == bytes);
}

// A write-once volume of mkudffs written twice more: first "old.txt", then
// "old.txt" and "new.txt", each state with its table on the last sector.
std::string MakeTwoStates(const t::TempDir& dir, const std::string& revision) {
  const std::string image = (dir / ("vat" + revision + ".img")).string();
  const auto mk = t::Run({"mkudffs", "-b", "2048", "--media-type=cdr", "--udfrev=" + revision, "--label=STATES",
                          image, "3000"});
  EXPECT_EQ(mk.exitCode, 0) << mk.err;
  Bytes bytes = t::ReadFileBytes(image);
  const Bytes old = {'o', 'l', 'd', '\n'}, fresh = {'n', 'e', 'w', '!', '\n'};
  EXPECT_TRUE(vt::test::AppendVatState(bytes, {{"old.txt", old}}));
  EXPECT_TRUE(vt::test::AppendVatState(bytes, {{"old.txt", old}, {"new.txt", fresh}}));
  t::WriteFileBytes(image, bytes);
  return image;
}

// The newest table of a packet-written disc is the last sector written:
// when it cannot be read, the table before it is taken, and the disc's
// earlier state is shown as it is, but said (once) for what it is, every
// verb on it failing; the newer file is not passed off as never written.
TEST(DiscProbeUdfLoss, AnEarlierStateShownForAnUnreadableNewestTableIsSaid) {
  VT_REQUIRE_TOOL("mkudffs");
  t::TempDir dir;
  const std::string said =
      "discprobe: The latest state of the disc in D: could not be read; an earlier state is shown. The files of "
      "the latest state may still be found with Scan UDF Disc.\n";
  for (const std::string revision : {"1.50", "2.01"}) {
    SCOPED_TRACE(revision);
    const std::string image = MakeTwoStates(dir, revision);
    const auto whole = t::Run({t::DiscProbe(), image, "list"});
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    ASSERT_TRUE(Has(whole.out, "new.txt\t5\t")) << whole.out;
    EXPECT_EQ(whole.err, "");
    const int64_t last = Sectors(image) - 1;
    t::WriteTextFile(dir / "newest.vtdrive", "disc " + image + "\n" + Sense(last, last));
    const std::string drive = (dir / "newest.vtdrive").string();

    const auto listed = t::Run({t::DiscProbe(), drive, "list"});
    EXPECT_EQ(listed.exitCode, 1);
    EXPECT_TRUE(Has(listed.out, "old.txt\t4\t")) << listed.out;
    EXPECT_FALSE(Has(listed.out, "new.txt")) << listed.out;
    EXPECT_EQ(listed.err, said);
    const fs::path out = dir / ("out" + revision);
    fs::create_directories(out);
    const auto copied = t::Run({t::DiscProbe(), drive, "copy", out.string()});
    EXPECT_EQ(copied.exitCode, 1);
    EXPECT_EQ(copied.err, said);
    EXPECT_EQ(t::TreeContents(out), (std::map<std::string, std::string>{{"old.txt", "old\n"}}));
    for (const std::vector<std::string>& verb :
         {std::vector<std::string>{"analyse"}, {"rescue", out.string()}, {"save-image", (dir / "s.cdi").string()},
          {"lost"}}) {
      SCOPED_TRACE(verb[0]);
      std::vector<std::string> argv = {t::DiscProbe(), "--answer", "yes", drive};
      argv.insert(argv.end(), verb.begin(), verb.end());
      const auto r = t::Run(argv);
      EXPECT_EQ(r.exitCode, 1) << r.out;
      EXPECT_TRUE(Has(r.err, said)) << r.err;
      EXPECT_EQ(r.err.find("The latest state"), r.err.rfind("The latest state")) << r.err;
    }
    // Damage elsewhere in the last sectors is no newer state.
    t::WriteTextFile(dir / "before.vtdrive", "disc " + image + "\n" + Sense(last - 40, last - 40));
    const auto before = t::Run({t::DiscProbe(), (dir / "before.vtdrive").string(), "list"});
    EXPECT_EQ(before.exitCode, 0) << before.err;
    EXPECT_EQ(before.out, whole.out);
  }
}

// A CD-RW volume of mkudffs and wrudf whose folder "Dir" held "gone.bin"
// (10,240 bytes) and an empty folder "OldDir", both deleted since as packet
// writers delete: their identifiers marked deleted, the file's data still on
// the disc. `goneEntry` receives the sector of the deleted file's entry.
std::string MakeWithDeletedEntries(Tree& tree, int64_t* goneEntry = nullptr) {
  Bytes gone(10240);
  for (size_t i = 0; i < gone.size(); ++i) gone[i] = uint8_t(i * 13 % 251);
  t::WriteFileBytes(tree.Src() / "gone.bin", gone);
  t::WriteTextFile(tree.Src() / "keep.txt", "keep\n");
  const std::string image = (tree.dir / "deleted.img").string();
  const auto mk = t::Run({"mkudffs", "-b", "2048", "--media-type=cdrw", "--udfrev=2.01", "--noefe", "--label=DELETED",
                          image, "3000"});
  EXPECT_EQ(mk.exitCode, 0) << mk.err;
  const auto written = t::Run(
      {"wrudf", image}, "y\nmkdir Dir\ncp gone.bin gone.bin\ncp keep.txt keep.txt\nmkdir OldDir\ncdc ..\ncdc ..\nquit\n",
      tree.Src());
  EXPECT_EQ(written.exitCode, 0) << written.out << written.err;
  Bytes bytes = t::ReadFileBytes(image);
  const std::vector<uint32_t> entries = vt::test::MarkEntriesDeleted(bytes, {"gone.bin", "OldDir"});
  EXPECT_EQ(entries.size(), 2u);
  if (goneEntry && !entries.empty()) *goneEntry = vt::test::UdfPartitionStart(bytes) + entries[0];
  t::WriteFileBytes(image, bytes);
  return image;
}

// A deleted entry is listed marked as deleted, never as a live file nor as a
// file in place of a folder; a copy or a rescue of its folder, or of the
// entry itself, never writes it, says it as the window's Send To does, and
// fails. Its data is still there for Scan UDF Disc to find.
TEST(DiscProbeUdfLoss, DeletedEntriesAreNeverWrittenAsFiles) {
  VT_REQUIRE_TOOL("mkudffs");
  VT_REQUIRE_TOOL("wrudf");
  Tree tree;
  const std::string image = MakeWithDeletedEntries(tree);
  const auto listed = t::Run({t::DiscProbe(), image, "list"});
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_TRUE(Has(listed.out, "Dir/keep.txt\t5\t")) << listed.out;
  for (const char* name : {"Dir/gone.bin", "Dir/OldDir"}) {
    const size_t at = listed.out.find(std::string(name) + "\t");
    ASSERT_NE(at, std::string::npos) << listed.out;
    const std::string line = listed.out.substr(at, listed.out.find('\n', at) - at);
    EXPECT_EQ(line.substr(line.size() - 8), "\tdeleted") << line;
  }
  EXPECT_FALSE(Has(listed.out, "OldDir/")) << listed.out;

  const auto said = [](const std::string& name) {
    return "discprobe: File " + name +
           " seems to be inaccessible and will be removed out of the copying list. To retrieve the file data "
           "please try Scan UDF Disc.\n";
  };
  const std::map<std::string, std::string> kept = {{"Dir/", ""}, {"Dir/keep.txt", "keep\n"}};
  for (const std::string verb : {"copy", "rescue"}) {
    SCOPED_TRACE(verb);
    const fs::path out = tree.Out(verb);
    const auto r = t::Run({t::DiscProbe(), image, verb, out.string()});
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_EQ(r.err, said("Dir/gone.bin") + said("Dir/OldDir"));
    EXPECT_FALSE(Has(r.out, "gone.bin") || Has(r.out, "OldDir")) << r.out;
    EXPECT_EQ(Copied(out), kept);
    const fs::path one = tree.Out(verb + "-one");
    const auto alone = t::Run({t::DiscProbe(), image, verb, one.string(), "Dir/gone.bin"});
    EXPECT_EQ(alone.exitCode, 1) << alone.out;
    EXPECT_EQ(alone.err, said("gone.bin"));
    EXPECT_TRUE(fs::is_empty(one));
  }
  const auto lost = t::Run({t::DiscProbe(), image, "lost"});
  EXPECT_EQ(lost.exitCode, 0) << lost.err;
  EXPECT_TRUE(Has(lost.out, "\t10240\t")) << lost.out;
}

// A lost-object scan skips the blocks it cannot read, and says how many it
// skipped: with the deleted file's entry unreadable, that file is not found,
// and the run fails.
TEST(DiscProbeUdfLoss, AScanSaysTheBlocksItCouldNotRead) {
  VT_REQUIRE_TOOL("mkudffs");
  VT_REQUIRE_TOOL("wrudf");
  Tree tree;
  int64_t entry = 0;
  const std::string image = MakeWithDeletedEntries(tree, &entry);
  ASSERT_GT(entry, 256);
  const auto whole = t::Run({t::DiscProbe(), image, "lost"});
  EXPECT_EQ(whole.exitCode, 0) << whole.err;
  EXPECT_TRUE(Has(whole.out, "lost\tFile0000\t10240\t")) << whole.out;
  EXPECT_TRUE(Has(whole.out, "found\t1\t1\n")) << whole.out;
  // Also the free blocks at the end of the partition (mkudffs puts it from
  // 1312 to 2943 on this CD-RW).
  for (const int64_t blocks : {1, 41}) {
    SCOPED_TRACE(blocks);
    const std::string more = blocks > 1 ? Sense(2900, 2939) : "";
    const auto r = t::Run({t::DiscProbe(), tree.Drive(image, Sense(entry, entry) + more, "scan"), "lost"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Has(r.out, "found\t0\t")) << r.out;
    EXPECT_EQ(r.err, "discprobe: " + std::to_string(blocks) + (blocks == 1 ? " block" : " blocks") +
                         " of the UDF partition on disc (D:) could not be read. Lost objects recorded there could "
                         "not be found.\n");
  }
}

// A file whose entry cannot be read is listed (and kept in a short image)
// without its size and date: list and save-image name it and fail, as copy
// and rescue fail for it.
TEST(DiscProbeUdfLoss, AFileWhoseEntryCannotBeReadIsNamed) {
  VT_REQUIRE_TOOL("mkudffs");
  VT_REQUIRE_TOOL("wrudf");
  Tree tree;
  const std::string image = MakeWrudf(tree);
  const Bytes bytes = t::ReadFileBytes(image);
  // The root's identifiers name "a.bin" first among the tree's files.
  int64_t entry = -1;
  for (size_t at = 0; entry < 0 && at + 64 <= bytes.size(); at += 4) {
    if (bytes[at] != 1 || bytes[at + 1] != 1 || std::string(bytes.begin() + long(at) + 39, bytes.begin() + long(at) + 44) != "a.bin")
      continue;
    entry = vt::test::UdfPartitionStart(bytes) + int64_t(bytes[at + 24] | bytes[at + 25] << 8);
  }
  ASSERT_GT(entry, 256);
  const std::string drive = tree.Drive(image, Sense(entry, entry), "entry");
  const std::string said =
      "discprobe: the entry of the file a.bin could not be read: its size and date are not known\n";
  const auto listed = t::Run({t::DiscProbe(), drive, "list"});
  EXPECT_EQ(listed.exitCode, 1);
  EXPECT_EQ(listed.err, said);
  EXPECT_TRUE(Has(listed.out, "a.bin\t0\t")) << listed.out;
  const std::string cdi = (tree.dir / "entry.cdi").string();
  const auto saved = t::Run({t::DiscProbe(), drive, "save-image", cdi});
  EXPECT_EQ(saved.exitCode, 1);
  EXPECT_EQ(saved.err, said);
  const auto reloaded = t::Run({t::DiscProbe(), cdi, "list"});
  EXPECT_EQ(reloaded.exitCode, 0) << reloaded.err;
  EXPECT_EQ(reloaded.out, listed.out);
}

// The disc goes after every number of commands of an image extraction, its
// analysis included (between the partition and the logical volume
// descriptors, the volume has no name yet): each run that lost its disc
// says that once and nothing else, ends with 1 and leaves no file but a
// whole image; the first run that outlives it writes the whole image.
TEST(DiscProbeUdfLoss, AUdfDiscGoneDuringAnImageExtractionIsSaidOnce) {
  VT_REQUIRE_TOOL("mkudffs");
  t::TempDir dir;
  const std::string image = (dir / "gone.img").string();
  ASSERT_EQ(t::Run({"mkudffs", "-b", "2048", "--label=GONE", image, "600"}).exitCode, 0);
  int after = 1;
  for (; after < 200; ++after) {
    SCOPED_TRACE("gone after " + std::to_string(after) + " commands");
    t::WriteTextFile(dir / "gone.vtdrive", "disc " + image + "\nremove-after " + std::to_string(after) + "\n");
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
    const auto r =
        t::Run({t::DiscProbe(), "--answer", "yes", (dir / "gone.vtdrive").string(), "extract-iso", (dir / "out").string()});
    if (r.exitCode == 0) {
      EXPECT_TRUE(t::ReadFileBytes(dir / "out" / "GONE.ISO") == t::ReadFileBytes(image));
      break;
    }
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "discprobe: Drive is not ready. Process is terminated\n");
    // Gone only after the last read, the disc leaves its whole image.
    if (r.out.empty())
      EXPECT_TRUE(fs::is_empty(dir / "out"));
    else
      EXPECT_TRUE(t::ReadFileBytes(dir / "out" / "GONE.ISO") == t::ReadFileBytes(image)) << r.out;
  }
  EXPECT_GT(after, 20) << "too few commands to sweep";
  EXPECT_LT(after, 200) << "the extraction never outlived the disc";
}

}  // namespace
