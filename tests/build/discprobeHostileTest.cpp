// discprobe on discs whose structures lie (tests/disc/hostileDiscs.h): a
// folder that loops, a folder record past the end of the disc, and sizes
// that claim more than the disc or the allocation holds, on a genisoimage
// disc (through its path table and by reading its folders) and on a
// mkudffs/wrudf volume. Every verb ends within seconds, every file outside
// the damage comes out byte for byte, the damage is said and the status is 1.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/build/discprobeRig.h"
#include "tests/disc/hostileDiscs.h"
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
    const auto madeIso = t::Run(h::IsoCommand((dir / "src").string(), (dir / "disc.iso").string()));
    EXPECT_EQ(madeIso.exitCode, 0) << madeIso.err;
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
  const std::string folder = c.unreadableFolder, lying = c.lyingFile;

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
    std::string entry = folder.substr(1);
    std::replace(entry.begin(), entry.end(), '\\', '/');
    EXPECT_TRUE(listing.count(entry)) << listed.out;
  }

  const fs::path copied = Out("copy");
  const auto copy = Probe(Args({"copy", copied.string()}));
  EXPECT_EQ(copy.exitCode, 1) << copy.out << copy.err;
  ExpectHealthyFiles(FilesBelow(copied), c);
  if (!folder.empty()) {
    EXPECT_TRUE(Has(copy.err, "Unable to read the folder " + folder)) << copy.err;
  }
  if (!lying.empty()) {
    EXPECT_TRUE(Has(copy.out, "skipped\t\\" + lying + " is not reading")) << copy.out;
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
    const h::Bytes real = h::FileBytes(lying, 40000);
    if (c.name == std::string("iso-multi-extent-8gb")) {
      // The first two extents run past the end, the third is whole: data
      // follows the bytes that are not there, so the file is not written.
      EXPECT_TRUE(Has(rescue.out, "\\" + lying + " ... not written")) << rescue.out;
      EXPECT_TRUE(Has(rescue.out, " ... " + std::to_string(2 * 0xFFFFF800LL) + " unrecovered\n")) << rescue.out;
    } else {
      EXPECT_TRUE(Has(rescue.out, " ... " + claimed + " unrecovered\n")) << rescue.out;
      // What the disc holds of it is kept: the real file leads.
      ASSERT_TRUE(files.count(lying)) << rescue.out;
      const h::Bytes& kept = files.at(lying);
      ASSERT_GE(kept.size(), real.size());
      EXPECT_TRUE(std::equal(real.begin(), real.end(), kept.begin()));
      if (c.medium == h::TMedium::Udf) {
        EXPECT_EQ(kept.size(), real.size()) << "its allocation ends there";
      }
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
      EXPECT_TRUE(Has(tested.out, "\tD:" + folder + "\n")) << tested.out;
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
  } else if (c.name == std::string("iso-multi-extent-8gb")) {
    EXPECT_EQ(saved.exitCode, 1);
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
