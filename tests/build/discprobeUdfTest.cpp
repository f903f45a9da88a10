// discprobe on UDF bridge discs made by genisoimage -udf (with and without
// Joliet): the UDF volume is the one mounted, its listing names every file
// and folder of the source tree with its size and time, a copy of the whole
// tree equals the source, and a short image lists as the disc did.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "tests/support/testEnv.h"

namespace {

namespace fs = std::filesystem;
namespace t = vt::test;

std::string Program() { return (t::BuildDir() / "tools" / "discprobe").string(); }

constexpr time_t kBase = 1012615506;  // 2002-02-02 02:05:06 UTC

// path -> (size, time); folders end with "/" and list size 0.
using Listing = std::map<std::string, std::pair<long long, std::string>>;

std::string TimeText(time_t when) {
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", std::gmtime(&when));
  return text;
}

struct UdfTree {
  t::TempDir dir;
  Listing expected;
  UdfTree() {
    const std::vector<std::pair<std::string, size_t>> files = {
        {"empty.bin", 0},           {"exact.bin", 65536},        {"over.bin", 65537},
        {"big.bin", 300001},        {"a b/with blanks.txt", 10}, {"Docs/Sub/Deep/deep.txt", 5000},
        {"Docs/Sub/s.bin", 70000},  {"Long name of a file that goes on for a while.text", 77},
        {"Zeta/z.txt", 1}};
    time_t when = kBase;
    for (const auto& [name, size] : files) {
      const fs::path p = Src() / name;
      fs::create_directories(p.parent_path());
      std::string data(size, '\0');
      for (size_t i = 0; i < size; ++i) data[i] = char((i * 31 + name.size() + i / 2048) % 251);
      t::WriteTextFile(p, data);
      when += 86400 + 3723;
      const timespec ts[2] = {{when, 0}, {when, 0}};
      ::utimensat(AT_FDCWD, p.c_str(), ts, 0);
      expected[name] = {(long long)size, TimeText(when)};
    }
    // Folders last, once nothing more is written into them.
    for (const auto& e : fs::recursive_directory_iterator(Src())) {
      if (!e.is_directory()) continue;
      when += 600;
      const timespec ts[2] = {{when, 0}, {when, 0}};
      ::utimensat(AT_FDCWD, e.path().c_str(), ts, 0);
    }
    for (const auto& e : fs::recursive_directory_iterator(Src())) {
      if (!e.is_directory()) continue;
      struct stat st {};
      ::stat(e.path().c_str(), &st);
      expected[fs::relative(e.path(), Src()).string() + "/"] = {0, TimeText(st.st_mtime)};
    }
  }
  fs::path Src() const { return dir / "src"; }
};

Listing ParseProbe(const std::string& out) {
  Listing listing;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    const size_t a = line.find('\t'), b = line.find('\t', a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    listing[line.substr(0, a)] = {std::stoll(line.substr(a + 1, b - a - 1)), line.substr(b + 1)};
  }
  return listing;
}

std::map<std::string, std::string> Contents(const fs::path& top) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(top)) {
    const std::string rel = fs::relative(e.path(), top).string();
    if (e.is_directory()) {
      out[rel + "/"] = "";
    } else {
      const auto bytes = t::ReadFileBytes(e.path());
      out[rel] = std::string(bytes.begin(), bytes.end());
    }
  }
  return out;
}

TEST(DiscProbeUdf, BridgeDiscsListCopyAndSaveAsTheSourceTree) {
  VT_REQUIRE_TOOL("genisoimage");
  UdfTree tree;
  for (const bool joliet : {false, true}) {
    SCOPED_TRACE(joliet ? "with Joliet" : "without Joliet");
    const std::string iso = (tree.dir / (joliet ? "udfj.iso" : "udf.iso")).string();
    std::vector<std::string> argv = {"genisoimage", "-quiet", "-udf", "-V", "UDF_BRIDGE"};
    if (joliet) argv.push_back("-J");
    argv.insert(argv.end(), {"-o", iso, tree.Src().string()});
    const auto made = t::Run(argv);
    ASSERT_EQ(made.exitCode, 0) << made.err;

    const auto analysed = t::Run({Program(), iso, "analyse"});
    ASSERT_EQ(analysed.exitCode, 0) << analysed.err;
    EXPECT_NE(analysed.out.find("\tUDF_READER\t"), std::string::npos) << analysed.out;
    EXPECT_NE(analysed.out.find("\tUDF_BRIDGE\n"), std::string::npos) << analysed.out;

    const auto listed = t::Run({Program(), iso, "list"});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_EQ(ParseProbe(listed.out), tree.expected) << listed.out;

    const fs::path out = tree.dir / (joliet ? "outj" : "out");
    fs::create_directories(out);
    const auto copied = t::Run({Program(), iso, "copy", out.string()});
    ASSERT_EQ(copied.exitCode, 0) << copied.out << copied.err;
    EXPECT_EQ(Contents(out), Contents(tree.Src()));
    for (const auto& [name, value] : tree.expected) {
      if (name.back() == '/') continue;
      struct stat st {};
      ASSERT_EQ(::stat((out / name).c_str(), &st), 0) << name;
      EXPECT_EQ(TimeText(st.st_mtime), value.second) << name;
    }

    const std::string cdi = (tree.dir / (joliet ? "udfj.cdi" : "udf.cdi")).string();
    const auto saved = t::Run({Program(), iso, "save-image", cdi});
    ASSERT_EQ(saved.exitCode, 0) << saved.err;
    const auto reloaded = t::Run({Program(), cdi, "list"});
    ASSERT_EQ(reloaded.exitCode, 0) << reloaded.err;
    EXPECT_EQ(reloaded.out, listed.out);
  }
}

}  // namespace
