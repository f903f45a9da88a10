// The disc reader's volume accessors answer through the current file-system
// reader once a disc is analysed, and answer nothing without one.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "disc/fs/dISORead.h"
#include "disc/model/kCdRead.h"
#include "disc/reader/dCdAnalyse.h"
#include "disc/reader/dCdRead.h"
#include "tests/disc/emulatedRig.h"
#include "tests/support/isoImage.h"
#include "tests/support/testEnv.h"

namespace vt {
namespace {

std::string MakeIso(const test::TempDir& dir, bool joliet) {
  const auto tree = dir / "tree";
  std::filesystem::create_directories(tree / "sub");
  test::WriteTextFile(tree / "a.txt", "alpha");
  test::WriteTextFile(tree / "sub" / "b.txt", "beta");
  test::IsoImage image(tree, dir / "disc.iso");
  image.Label("VTLABEL").Publisher("VT PUBLISHER");
  if (joliet) image.Joliet();
  return image.Make();
}

TEST(ReaderVolumeAccessors, AnswerThroughTheMountedIsoReader) {
  VT_REQUIRE_TOOL("genisoimage");
  for (bool joliet : {true, false}) {
    SCOPED_TRACE(joliet ? "Joliet" : "primary only");
    test::TempDir dir;
    test::EmulatedRig rig("standard", MakeIso(dir, joliet));
    ASSERT_TRUE(rig.loaded);
    TCDReader reader(rig.list.GetDrive(0));
    ASSERT_EQ(reader.Analyse(), 2);
    ASSERT_NE(reader.CurrentFSReader(), nullptr);

    EXPECT_EQ(reader.GetFileSystemKind(), 1);
    EXPECT_EQ(reader.HasJoliet(), joliet);
    EXPECT_EQ(reader.GetVolumeLabel(), "VTLABEL");
    // The label is trimmed; the other texts keep the field's trailing blanks.
    const std::string publisher = reader.GetPublisher();
    EXPECT_EQ(publisher.substr(0, publisher.find_last_not_of(' ') + 1), "VT PUBLISHER");
    EXPECT_TRUE(reader.CanSaveImage());
    EXPECT_FALSE(reader.IsCompressed());

    TIsoVolumeInfo primary{}, jol{};
    bool terminator = false;
    reader.GetIsoDescriptors(primary, jol, terminator);
    EXPECT_EQ(primary.DescriptorType, 1);
    EXPECT_EQ(jol.DescriptorType, joliet ? 2 : 0);
    EXPECT_TRUE(terminator);

    reader.SetUseDriveCapabilities(true);
    EXPECT_TRUE(reader.GetUseDriveCapabilities());
    reader.SetUseDriveCapabilities(false);
    EXPECT_FALSE(reader.GetUseDriveCapabilities());

    // The root's entries come through the reader's NextEntry.
    const uint32_t root = reader.GetRootDirectory(0);
    ASSERT_NE(root, 0u);
    ASSERT_EQ(reader.CurrentFSReader()->OpenDirectory(reader.Context(), root, false, false), 0);
    std::set<std::string> names;
    TDirRecord entry;
    ClearRecord(entry);
    while (reader.NextEntry(entry)) names.insert(entry.Name.Str());
    reader.CloseDirectory();
    EXPECT_TRUE(names.count(joliet ? "a.txt" : "A.TXT")) << *names.begin();
    EXPECT_TRUE(names.count(joliet ? "sub" : "SUB"));
  }
}

TEST(ReaderVolumeAccessors, AnswerNothingWithoutAReader) {
  test::EmulatedRig rig("standard");
  TCDReader reader(rig.list.GetDrive(0));
  reader.Analyse();
  EXPECT_EQ(reader.CurrentFSReader(), nullptr);
  EXPECT_FALSE(reader.HasJoliet());
  EXPECT_EQ(reader.GetVolumeLabel(), "");
  EXPECT_EQ(reader.GetRootDirectory(0), 0u);
  TDirRecord entry;
  ClearRecord(entry);
  EXPECT_FALSE(reader.NextEntry(entry));
  TIsoVolumeInfo primary{}, joliet{};
  primary.DescriptorType = 7;
  bool terminator = true;
  reader.GetIsoDescriptors(primary, joliet, terminator);
  EXPECT_EQ(primary.DescriptorType, 7);  // left as they were
  EXPECT_TRUE(terminator);
  uint64_t when = 0;
  reader.GetCreationTime(when);
  EXPECT_GT(when, 116444736000000000ull);  // now, after 1970
}

}  // namespace
}  // namespace vt
