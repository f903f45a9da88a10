// Drives that refuse commands of the program's ladders as not for them (the
// ATAPI drive of a machine emulator, a drive without READ CD): every file
// still reads whole, and each command refused is refused once for a medium,
// never again before the next disc.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <vector>

#include "disc/model/kCdRead.h"
#include "disc/reader/dCdRead.h"
#include "tests/disc/emulatedRig.h"
#include "tests/support/isoImage.h"
#include "tests/support/testEnv.h"

namespace vt {
namespace {

namespace fs = std::filesystem;

// Every file below a folder, read through the reader, by path.
void ReadTree(TCDReader& reader, uint32_t dirRef, const std::string& prefix,
              std::map<std::string, std::string>& files) {
  ASSERT_EQ(reader.OpenDirectory(dirRef), 0) << prefix;
  std::vector<TDirRecord> entries;
  TDirRecord e;
  while (reader.NextEntry(e)) entries.push_back(e);
  reader.CloseDirectory();
  for (const TDirRecord& r : entries) {
    const std::string path = prefix + std::string(r.Name.View());
    if (r.Attributes & daFolder) {
      ReadTree(reader, r.Extent, path + "/", files);
      continue;
    }
    std::string bytes(size_t(r.Size), '\0');
    int64_t total = 0;
    EXPECT_TRUE(IsCommandOk(reader.GetDrive(),
                            reader.ReadFileToBuffer(int32_t(r.Extent >> 8), uint32_t(r.Size), total,
                                                    reinterpret_cast<uint8_t*>(bytes.data()), {})))
        << path;
    files[path] = bytes;
  }
}

// The commands the drive refused as not for it, each counted by the shape
// that the refusal names (the opcode, or the request whatever sectors it names).
std::map<std::vector<uint8_t>, int> RefusedShapes(const platform::EmulatedDrive& drive) {
  std::map<std::vector<uint8_t>, int> shapes;
  for (const platform::LoggedCommand& c : drive.Log()) {
    if (c.sense.key != 5 || (c.sense.asc != 0x20 && c.sense.asc != 0x24)) continue;
    const auto key = TRefusalMemo::Key(c.cdb.begin(), uint8_t(c.cdb.size()), c.sense.asc == 0x20);
    ++shapes[std::vector<uint8_t>(key.begin(), key.end())];
  }
  return shapes;
}

TEST(DriveRefusals, RefusedOncePerMediumAndEveryFileWhole) {
  VT_REQUIRE_TOOL("genisoimage");
  test::TempDir dir;
  const fs::path tree = dir / "tree";
  std::map<std::string, std::string> source;
  const auto file = [&](const std::string& path, size_t size, int seed) {
    fs::create_directories((tree / path).parent_path());
    source[path] = test::Pattern(size, seed);
    test::WriteTextFile(tree / path, source[path]);
  };
  file("A.TXT", 5, 1);
  file("BIG.BIN", 200000, 2);  // several chunks
  for (int f = 0; f < 4; ++f) file("D" + std::to_string(f) + "/F.BIN", 3000 + size_t(f) * 70000, 10 + f);
  const std::string iso = test::IsoImage(tree, dir / "disc.iso").Make();
  ASSERT_FALSE(iso.empty());

  for (const char* model : {"standard", "minimal-atapi", "no-read-cd", "toc-format-byte9"}) {
    SCOPED_TRACE(model);
    test::EmulatedRig rig(model, iso);
    ASSERT_TRUE(rig.loaded && rig.opened);
    TCDReader reader(rig.list.GetDrive(0));
    for (int medium = 0; medium < 2; ++medium) {
      rig.emu->ClearLog();
      ASSERT_EQ(reader.Analyse(), 2);
      EXPECT_EQ(reader.GetSessionCount(), 1);
      std::map<std::string, std::string> read;
      ReadTree(reader, reader.GetRootDirectory(0), "", read);
      EXPECT_EQ(read, source);
      const auto shapes = RefusedShapes(*rig.emu);
      for (const auto& [shape, times] : shapes) EXPECT_EQ(times, 1) << "opcode " << int(shape[0]);
      // The drives that lack something are refused at least once: the
      // count above holds a refusal, it is not empty by chance.
      EXPECT_EQ(shapes.empty(), std::string(model) == "standard" || std::string(model) == "toc-format-byte9");
    }
  }
}

// What the analysis learns of the medium decides what a refusal of a
// sector's mode says: of the request on a DVD or BD, of the sector on a CD.
TEST(DriveRefusals, OnlyAMediumWithoutCdSectorsKeepsARefusalOfTheSectorMode) {
  VT_REQUIRE_TOOL("genisoimage");
  test::TempDir dir;
  fs::create_directories(dir / "tree");
  test::WriteTextFile(dir / "tree" / "A.TXT", "a");
  const std::string iso = test::IsoImage(dir / "tree", dir / "disc.iso").Make();
  ASSERT_FALSE(iso.empty());
  for (const auto& [profile, kept] : {std::pair{uint16_t(0x0008), false}, std::pair{uint16_t(0x0010), true},
                                      std::pair{uint16_t(0x0041), true}}) {
    SCOPED_TRACE(profile);
    test::EmulatedRig rig("standard", iso);
    ASSERT_TRUE(rig.loaded && rig.opened);
    rig.emu->SetProfile(profile);
    TCDReader reader(rig.list.GetDrive(0));
    reader.Analyse();
    EXPECT_EQ(rig.list.GetDrive(0)->refusals.noCdSectors, kept);
  }
}

}  // namespace
}  // namespace vt
