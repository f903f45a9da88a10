// discprobe on discs as other tools write them: ISO 9660 names in UTF-8 and
// without an extension listed as 7-Zip shows them, a tree 40 folders deep,
// UDF volumes of every revision and media type that mkudffs makes, with
// files added by wrudf, compared with udfinfo and the source tree, and our
// own UDF volume of extended file entries and extents without data. Every
// file copies out byte for byte; a folder that cannot be read makes the exit
// status non-zero.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>

#include "tests/build/discprobeRig.h"
#include "tests/disc/udfImageBuilder.h"
#include "tests/support/isoImage.h"
#include "tests/support/testEnv.h"

namespace {

namespace fs = std::filesystem;
namespace t = vt::test;
using t::ProbeListing;
using Bytes = std::vector<uint8_t>;

// Writes files of the given sizes below top, each byte from its name and place.
void WriteTree(const fs::path& top, const std::vector<std::pair<std::string, size_t>>& files) {
  for (const auto& [name, size] : files) {
    fs::create_directories((top / name).parent_path());
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = char((i * 29 + name.size() * 7 + i / 1000) % 251);
    t::WriteTextFile(top / name, data);
  }
}

// "key=value" lines of udfinfo.
std::map<std::string, std::string> UdfInfo(const std::string& image) {
  const auto r = t::Run({"udfinfo", image});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::map<std::string, std::string> values;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line))
    if (const size_t eq = line.find('='); eq != std::string::npos) values.emplace(line.substr(0, eq), line.substr(eq + 1));
  return values;
}

// The copy of a whole disc into a fresh folder: its tree (TreeContents form).
std::map<std::string, std::string> CopyAll(const t::TempDir& dir, const std::string& disc, const std::string& name) {
  const fs::path out = dir / name;
  fs::create_directories(out);
  const auto copied = t::Run({t::DiscProbe(), disc, "copy", out.string()});
  EXPECT_EQ(copied.exitCode, 0) << copied.out << copied.err;
  return t::TreeContents(out);
}

// Listing lines of files and folders only (sizes and times left out).
std::map<std::string, long long> Sizes(const ProbeListing& l) {
  std::map<std::string, long long> out;
  for (const auto& [path, v] : l) out[path] = path.back() == '/' ? -1 : v.first;
  return out;
}

std::map<std::string, long long> SourceSizes(const fs::path& top) {
  std::map<std::string, long long> out;
  for (const auto& e : fs::recursive_directory_iterator(top)) {
    const std::string rel = fs::relative(e.path(), top).string();
    out[e.is_directory() ? rel + "/" : rel] = e.is_directory() ? -1 : (long long)e.file_size();
  }
  return out;
}

TEST(DiscProbeRealMedia, IsoNamesListAsSevenZipShowsThem) {
  VT_REQUIRE_TOOL("genisoimage");
  VT_REQUIRE_TOOL("7z");
  t::TempDir dir;
  const fs::path src = dir / "src";
  WriteTree(src, {{"Ünïcødé/café.txt", 10},
                  {"naïve résumé.tar.gz", 70000},
                  {"日本語.txt", 3},
                  {"COPYING", 1200},
                  {"Makefile", 40},
                  {"docs/README", 5}});
  // Level 4 (ISO 9660:1999) keeps the UTF-8 names as they are; level 1
  // makes 8.3 names, "COPYING.;1" among them.
  for (const std::vector<std::string>& level : {std::vector<std::string>{"-iso-level", "4"}, std::vector<std::string>{}}) {
    const std::string name = level.empty() ? "level1" : "level4";
    SCOPED_TRACE(name);
    const std::string iso = (dir / (name + ".iso")).string();
    ASSERT_TRUE(t::IsoImage(src, iso).Options(level).Made());
    const auto listed = t::Run({t::DiscProbe(), iso, "list"});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    const auto sevenZip = t::Run({"7z", "l", "-slt", iso});
    ASSERT_EQ(sevenZip.exitCode, 0) << sevenZip.err;
    const ProbeListing expected = t::ParseSevenZip(sevenZip.out);
    ASSERT_EQ(expected.count("COPYING"), 1u) << sevenZip.out;
    EXPECT_EQ(t::WithoutFolderSizes(t::ParseProbe(listed.out)), expected);
    if (!level.empty()) {
      EXPECT_EQ(expected.count("Ünïcødé/café.txt"), 1u) << sevenZip.out;
      EXPECT_EQ(CopyAll(dir, iso, name + "-out"), t::TreeContents(src));
    }
  }
}

// 40 folders deep: listed and copied in full; its short image keeps the
// 32 levels the image can hold and says that the rest is left out.
TEST(DiscProbeRealMedia, FortyLevelTreeListsCopiesAndSavesWhatAnImageHolds) {
  VT_REQUIRE_TOOL("genisoimage");
  VT_REQUIRE_TOOL("7z");
  t::TempDir dir;
  const fs::path src = dir / "src";
  std::string deep;
  for (int i = 1; i <= 40; ++i) deep += "level" + std::to_string(i) + "/";
  WriteTree(src, {{deep + "bottom.bin", 3000}, {"level1/level2/middle.txt", 12}, {"top.txt", 7}});
  const std::string iso = (dir / "deep.iso").string();
  ASSERT_TRUE(t::IsoImage(src, iso).Udf().Option("-D").Label("DEEP").Made());

  const auto listed = t::Run({t::DiscProbe(), iso, "list"});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  const ProbeListing disc = t::ParseProbe(listed.out);
  EXPECT_EQ(disc.count(deep + "bottom.bin"), 1u) << listed.out;
  const auto sevenZip = t::Run({"7z", "l", "-slt", iso});
  ASSERT_EQ(sevenZip.exitCode, 0) << sevenZip.err;
  // 7z shows UDF times with their microseconds.
  ProbeListing sevenZipped = t::ParseSevenZip(sevenZip.out);
  for (auto& [path, v] : sevenZipped) v.second = v.second.substr(0, 19);
  EXPECT_EQ(t::WithoutFolderSizes(disc), sevenZipped);
  EXPECT_EQ(CopyAll(dir, iso, "out"), t::TreeContents(src));

  const std::string cdi = (dir / "deep.cdi").string();
  const auto saved = t::Run({t::DiscProbe(), iso, "save-image", cdi});
  ASSERT_EQ(saved.exitCode, 0) << saved.err;
  EXPECT_NE(saved.err.find("8 folder(s) nested more than 32 levels deep are not kept"), std::string::npos)
      << saved.err;
  const auto reloaded = t::Run({t::DiscProbe(), cdi, "list"});
  ASSERT_EQ(reloaded.exitCode, 0) << reloaded.err;
  ProbeListing kept;
  for (const auto& [path, value] : disc)
    if (std::count(path.begin(), path.end(), '/') <= 32) kept[path] = value;
  EXPECT_EQ(kept.size() + 9, disc.size()) << "8 folders and the file below them";
  EXPECT_EQ(t::ParseProbe(reloaded.out), kept);
}

// Empty volumes of every revision and media type mkudffs makes (extended
// file entries from 2.00 on, virtual allocation tables on write-once media)
// list what udfinfo counts under the label udfinfo reads. CD-RW volumes get
// files through wrudf (it adds a second integrity descriptor); they list and
// copy as the source tree.
TEST(DiscProbeRealMedia, MkudffsVolumesOfEveryRevisionAndMediaType) {
  VT_REQUIRE_TOOL("mkudffs");
  VT_REQUIRE_TOOL("udfinfo");
  VT_REQUIRE_TOOL("wrudf");
  t::TempDir dir;
  int made = 0;
  for (const char* revision : {"1.01", "1.02", "1.50", "2.00", "2.01", "2.50", "2.60"}) {
    for (const char* media : {"hd", "dvd", "dvdram", "dvdrw", "dvdr", "worm", "mo", "cdrw", "cdr", "cd", "bdr"}) {
      SCOPED_TRACE(std::string(revision) + " " + media);
      const std::string image = (dir / (std::string(media) + revision + ".img")).string();
      const auto mk = t::Run({"mkudffs", "-b", "2048", "--media-type=" + std::string(media),
                              "--udfrev=" + std::string(revision), "--label=Empty " + std::string(media), image,
                              "3000"});
      if (mk.exitCode != 0) continue;  // a combination mkudffs does not make
      ++made;
      const auto info = UdfInfo(image);
      const auto analysed = t::Run({t::DiscProbe(), image, "analyse"});
      ASSERT_EQ(analysed.exitCode, 0) << analysed.err;
      EXPECT_NE(analysed.out.find("\tUDF_READER\t"), std::string::npos) << analysed.out;
      EXPECT_NE(analysed.out.find("\t" + info.at("label") + "\n"), std::string::npos) << analysed.out;
      const auto listed = t::Run({t::DiscProbe(), image, "list"});
      ASSERT_EQ(listed.exitCode, 0) << listed.err;
      int files = 0, folders = 1;  // the root
      for (const auto& [path, v] : t::ParseProbe(listed.out)) ++(path.back() == '/' ? folders : files);
      EXPECT_EQ(std::to_string(files), info.at("numfiles")) << listed.out;
      EXPECT_EQ(std::to_string(folders), info.at("numdirs")) << listed.out;
    }
  }
  EXPECT_GE(made, 30);

  const fs::path src = dir / "src";
  WriteTree(src, {{"d/a.bin", 100000}, {"d/b.txt", 5}, {"top.txt", 3000}});
  for (const char* revision : {"1.50", "2.00", "2.01"}) {
    SCOPED_TRACE(std::string("wrudf ") + revision);
    const std::string image = (dir / (std::string("written") + revision + ".img")).string();
    // wrudf writes file entries only; on 2.00 and later it needs a volume of them.
    std::vector<std::string> argv = {"mkudffs", "-b", "2048", "--media-type=cdrw", "--udfrev=" + std::string(revision),
                                     "--label=Written", image, "3000"};
    if (std::string(revision) != "1.50") argv.push_back("--noefe");
    ASSERT_EQ(t::Run(argv).exitCode, 0);
    const auto written =
        t::Run({"wrudf", image}, "y\nmkdir d\ncdc d\ncp d/a.bin a.bin\ncp d/b.txt b.txt\ncdc ..\ncp top.txt top.txt\nquit\n",
               src);
    ASSERT_EQ(written.exitCode, 0) << written.out << written.err;
    const auto info = UdfInfo(image);
    const auto listed = t::Run({t::DiscProbe(), image, "list"});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    std::map<std::string, long long> sizes = Sizes(t::ParseProbe(listed.out));
    // Sparable media of UDF 1.50 also hold the hidden "Non-Allocatable Space" file.
    const bool spaceFile = sizes.erase("Non-Allocatable Space") == 1;
    EXPECT_EQ(sizes, SourceSizes(src)) << listed.out;
    EXPECT_EQ(std::to_string(3 + (spaceFile ? 1 : 0)), info.at("numfiles"));
    EXPECT_EQ("2", info.at("numdirs"));
    auto copied = CopyAll(dir, image, std::string("out") + revision);
    if (spaceFile) {
      EXPECT_EQ(copied["Non-Allocatable Space"], "");
      copied.erase("Non-Allocatable Space");
    }
    EXPECT_EQ(copied, t::TreeContents(src));
  }
}

// Our own volume (UDF 2.01): extended file entries, extents allocated but
// not recorded and not allocated in the middle and at the end of files, and
// a file of 5 GiB that is one run of unallocated extents. Everything copies
// byte for byte, holes as zeros; the short image is refused for the large file.
TEST(DiscProbeRealMedia, ExtendedEntriesAndHolesCopyByteForByte) {
  t::TempDir dir;
  using vt::test::UdfImage;
  UdfImage::Options o;
  o.revision = 0x0201;
  o.label = "HOLES";
  UdfImage image(400);
  image.Volume(o);
  Bytes a(2 * 2048);
  for (size_t i = 0; i < a.size(); ++i) a[i] = uint8_t(i * 7 + 1);
  std::memcpy(image.Block(40), a.data(), a.size());
  const auto join = [](std::initializer_list<Bytes> parts) { return vt::test::Concat(parts); };
  struct File {
    std::string name;
    Bytes descriptors;
    Bytes content;
  };
  const std::vector<File> files = {
      {"holes.bin",
       join({UdfImage::ShortAd(4096, 40), UdfImage::ShortAd(3 * 2048, 7777, 1), UdfImage::ShortAd(100, 40),
             UdfImage::ShortAd(70000, 0, 2)}),
       join({a, Bytes(3 * 2048), Bytes(a.begin(), a.begin() + 100), Bytes(70000)})},
      {"plain.bin", UdfImage::ShortAd(4096, 40), a},
  };
  Bytes root;
  UdfImage::Fid(root, 0x0A, 0, {});
  for (size_t f = 0; f < files.size(); ++f) {
    UdfImage::Fid(root, 0, uint32_t(10 + f), UdfImage::Cs0(files[f].name));
    image.ExtendedFileEntry(int64_t(10 + f), 5, 0, files[f].content.size(), files[f].descriptors);
  }
  image.ExtendedFileEntry(1, 4, 3, root.size(), root);
  const std::string disc = (dir / "holes.img").string();
  t::WriteFileBytes(disc, image.data);

  const auto listed = t::Run({t::DiscProbe(), disc, "list"});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  const auto copied = CopyAll(dir, disc, "out");
  ASSERT_EQ(copied.size(), files.size());
  for (const File& f : files) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(t::ParseProbe(listed.out).at(f.name).first, (long long)f.content.size());
    EXPECT_TRUE(copied.at(f.name) == std::string(f.content.begin(), f.content.end()));
  }

  // Five unallocated extents of 1 GiB each: a file no short image can size.
  Bytes huge;
  for (int i = 0; i < 5; ++i) huge = join({huge, UdfImage::ShortAd(1u << 30, 0, 2)});
  UdfImage::Fid(root, 0, 20, UdfImage::Cs0("huge.bin"));
  image.ExtendedFileEntry(20, 5, 0, uint64_t(5) << 30, huge);
  image.ExtendedFileEntry(1, 4, 3, root.size(), root);
  t::WriteFileBytes(disc, image.data);
  const auto big = t::Run({t::DiscProbe(), disc, "list"});
  ASSERT_EQ(big.exitCode, 0) << big.err;
  EXPECT_EQ(t::ParseProbe(big.out).at("huge.bin").first, 5LL << 30);
  const std::string cdi = (dir / "holes.cdi").string();
  const auto saved = t::Run({t::DiscProbe(), disc, "save-image", cdi});
  EXPECT_NE(saved.exitCode, 0);
  EXPECT_NE(saved.err.find("not saved"), std::string::npos) << saved.err;
  EXPECT_FALSE(fs::exists(cdi));

  // Without its file set descriptor the volume mounts but has no root.
  image.Block(0)[0] ^= 1;
  t::WriteFileBytes(disc, image.data);
  const auto rootless = t::Run({t::DiscProbe(), disc, "list"});
  EXPECT_NE(rootless.exitCode, 0);
  EXPECT_EQ(rootless.err, "discprobe: the folder / could not be read\n");
  fs::create_directories(dir / "none");
  EXPECT_NE(t::Run({t::DiscProbe(), disc, "copy", (dir / "none").string()}).exitCode, 0);
}

// A folder whose Joliet directory has an unreadable sector: listing and
// copying say so and end with a non-zero status.
TEST(DiscProbeRealMedia, UnreadableFolderMakesTheStatusNonZero) {
  VT_REQUIRE_TOOL("genisoimage");
  t::TempDir dir;
  std::vector<std::pair<std::string, size_t>> files;
  for (int i = 1; i <= 120; ++i) files.push_back({"big/file" + std::to_string(i) + ".txt", 2});
  WriteTree(dir / "src", files);
  const std::string iso = (dir / "j.iso").string();
  ASSERT_TRUE(t::IsoImage(dir / "src", iso).Joliet().Made());
  // The Joliet directory of "big" follows the Joliet root; its second sector fails.
  const auto listed = t::Run({t::DiscProbe(), iso, "list"});
  ASSERT_EQ(listed.exitCode, 0);
  const Bytes bytes = t::ReadFileBytes(iso);
  uint32_t jolietRoot = 0;
  for (size_t s = 16; s < 32 && !jolietRoot; ++s)
    if (bytes[s * 2048] == 2) jolietRoot = uint32_t(bytes[s * 2048 + 158]) | uint32_t(bytes[s * 2048 + 159]) << 8;
  ASSERT_NE(jolietRoot, 0u);
  t::WriteTextFile(dir / "bad.vtdrive", "disc j.iso\nsense " + std::to_string(jolietRoot + 2) + " 3/11/00\n");
  const std::string bad = (dir / "bad.vtdrive").string();
  const auto failed = t::Run({t::DiscProbe(), bad, "list"});
  EXPECT_NE(failed.exitCode, 0);
  EXPECT_NE(failed.err.find("the folder big/ could not be read"), std::string::npos) << failed.err;
  fs::create_directories(dir / "out");
  const auto copied = t::Run({t::DiscProbe(), bad, "copy", (dir / "out").string()});
  EXPECT_NE(copied.exitCode, 0);
  EXPECT_NE(copied.err.find("Unable to read the folder big/"), std::string::npos) << copied.err;
}

}  // namespace
