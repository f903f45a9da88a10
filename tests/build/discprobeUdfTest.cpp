// discprobe on UDF bridge discs made by genisoimage -udf (with and without
// Joliet): the UDF volume is the one mounted, its listing names every file
// and folder of the source tree with its size and time, a copy of the whole
// tree equals the source, and a short image lists as the disc did.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/build/discprobeRig.h"
#include "tests/support/isoImage.h"
#include "tests/support/testEnv.h"

namespace {

namespace fs = std::filesystem;
namespace t = vt::test;

constexpr time_t kBase = 1012615506;  // 2002-02-02 02:05:06 UTC

// The source tree; `expected` lists its files, and its folders with size 0.
struct UdfTree {
  t::TempDir dir;
  t::ProbeListing expected;
  UdfTree() {
    const std::vector<std::pair<std::string, size_t>> files = {
        {"empty.bin", 0},           {"exact.bin", 65536},        {"over.bin", 65537},
        {"big.bin", 300001},        {"a b/with blanks.txt", 10}, {"Docs/Sub/Deep/deep.txt", 5000},
        {"Docs/Sub/s.bin", 70000},  {"Long name of a file that goes on for a while.text", 77},
        {"Zeta/z.txt", 1}};
    const auto dates = t::WriteDatedFiles(Src(), files, kBase, 86400 + 3723, [](const std::string& name, size_t i) {
      return char((i * 31 + name.size() + i / 2048) % 251);
    });
    for (const auto& [name, size] : files) expected[name] = {(long long)size, t::UtcTimeText(dates.at(name))};
    // Folders last, once nothing more is written into them.
    time_t when = dates.at(files.back().first);
    for (const auto& e : fs::recursive_directory_iterator(Src())) {
      if (!e.is_directory()) continue;
      when += 600;
      t::SetFileTime(e.path(), when);
    }
    for (const auto& e : fs::recursive_directory_iterator(Src())) {
      if (!e.is_directory()) continue;
      struct stat st {};
      ::stat(e.path().c_str(), &st);
      expected[fs::relative(e.path(), Src()).string() + "/"] = {0, t::UtcTimeText(st.st_mtime)};
    }
  }
  fs::path Src() const { return dir / "src"; }
};

TEST(DiscProbeUdf, BridgeDiscsListCopyAndSaveAsTheSourceTree) {
  VT_REQUIRE_TOOL("genisoimage");
  UdfTree tree;
  for (const bool joliet : {false, true}) {
    SCOPED_TRACE(joliet ? "with Joliet" : "without Joliet");
    const std::string iso = (tree.dir / (joliet ? "udfj.iso" : "udf.iso")).string();
    t::IsoImage image(tree.Src(), iso);
    image.Udf().Label("UDF_BRIDGE");
    if (joliet) image.Joliet();
    ASSERT_TRUE(image.Made());

    const auto analysed = t::Run({t::DiscProbe(), iso, "analyse"});
    ASSERT_EQ(analysed.exitCode, 0) << analysed.err;
    EXPECT_NE(analysed.out.find("\tUDF_READER\t"), std::string::npos) << analysed.out;
    EXPECT_NE(analysed.out.find("\tUDF_BRIDGE\n"), std::string::npos) << analysed.out;

    const auto listed = t::Run({t::DiscProbe(), iso, "list"});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_EQ(t::ParseProbe(listed.out), tree.expected) << listed.out;

    const fs::path out = tree.dir / (joliet ? "outj" : "out");
    fs::create_directories(out);
    const auto copied = t::Run({t::DiscProbe(), iso, "copy", out.string()});
    ASSERT_EQ(copied.exitCode, 0) << copied.out << copied.err;
    EXPECT_EQ(t::TreeContents(out), t::TreeContents(tree.Src()));
    for (const auto& [name, value] : tree.expected) {
      if (name.back() == '/') continue;
      struct stat st {};
      ASSERT_EQ(::stat((out / name).c_str(), &st), 0) << name;
      EXPECT_EQ(t::UtcTimeText(st.st_mtime), value.second) << name;
    }

    const std::string cdi = (tree.dir / (joliet ? "udfj.cdi" : "udf.cdi")).string();
    ASSERT_NO_FATAL_FAILURE(t::ExpectShortImageListsAsDisc(iso, cdi, listed.out));
  }
}

// UDF volumes made for hard disks (mkudffs --media-type=hd: 512-byte blocks
// unless --blocksize says otherwise): one of 2048-byte blocks, a disc's
// sector, is read; one of 512, 1024 or 4096 is no file system the program
// reads, and list and the media test say so, naming its block size as
// udfinfo reports it.
TEST(DiscProbeUdf, VolumesOfOtherBlockSizesAreSaidNotRead) {
  VT_REQUIRE_TOOL("mkudffs");
  VT_REQUIRE_TOOL("udfinfo");
  t::TempDir dir;
  for (const std::string blockSize : {"", "1024", "4096", "2048"}) {
    SCOPED_TRACE(blockSize.empty() ? "mkudffs's own" : blockSize);
    const std::string image = (dir / ("hd" + blockSize + ".img")).string();
    std::vector<std::string> make = {"mkudffs", "--media-type=hd", "--label=HD"};
    if (!blockSize.empty()) make.push_back("--blocksize=" + blockSize);
    // 2 MiB whatever the block.
    make.insert(make.end(), {image, std::to_string(2097152 / (blockSize.empty() ? 512 : std::stoi(blockSize)))});
    const auto made = t::Run(make);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const auto info = t::Run({"udfinfo", image});
    const size_t at = info.out.find("\nblocksize=");
    ASSERT_NE(at, std::string::npos) << info.out;
    const std::string size = info.out.substr(at + 11, info.out.find('\n', at + 1) - at - 11);
    const auto listed = t::Run({t::DiscProbe(), image, "list"});
    const auto tested = t::Run({t::DiscProbe(), image, "test"});
    if (size == "2048") {
      EXPECT_EQ(listed.exitCode, 0) << listed.err;
      EXPECT_EQ(listed.err, "");
      EXPECT_EQ(tested.err.find("no file system"), std::string::npos) << tested.err;
      continue;
    }
    const std::string said = "discprobe: " + image + ": no file system was found: it holds a UDF volume of " +
                             size + "-byte blocks, which Vantorel does not read (it reads UDF volumes of " +
                             "2048-byte blocks)";
    EXPECT_EQ(listed.exitCode, 1);
    EXPECT_EQ(listed.err, said + "\n");
    EXPECT_NE(tested.err.find(said + "; its data track was not tested\n"), std::string::npos) << tested.err;
  }
}

}  // namespace
