// The disc reader's volume accessors answer through the current file-system
// reader once a disc is analysed, and answer nothing without one.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "disc/fs/dISORead.h"
#include "disc/model/kCdRead.h"
#include "disc/reader/dCdAnalyse.h"
#include "disc/reader/dCdFile.h"
#include "disc/reader/dCdRead.h"
#include "foundation/kCfgFile.h"
#include "foundation/kOptions.h"
#include "tests/disc/emulatedRig.h"
#include "tests/disc/hostileDiscs.h"
#include "tests/support/isoImage.h"
#include "tests/support/testEnv.h"

namespace vt {
namespace {

// Builds a two-level tree (a.txt at the root, b.txt in sub) and makes disc.iso from it with a set
// label and publisher; with joliet the image also gets the Joliet tree, whose names the first test
// expects in their original case.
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

// The same checks run on both images, so each accessor is seen with and without a Joliet
// descriptor.
TEST(ReaderVolumeAccessors, AnswerThroughTheMountedIsoReader) {
  VT_REQUIRE_TOOL("genisoimage");
  for (bool joliet : {true, false}) {
    SCOPED_TRACE(joliet ? "Joliet" : "primary only");
    test::TempDir dir;
    test::EmulatedRig rig("standard", MakeIso(dir, joliet));
    ASSERT_TRUE(rig.loaded);
    TCDReader reader(rig.list.GetDrive(0));
    // The checks below need Analyse to return 2 and a mounted file-system reader; without one the
    // accessors give the empty answers checked in the last test.
    ASSERT_EQ(reader.Analyse(), 2);
    ASSERT_NE(reader.CurrentFSReader(), nullptr);

    // The kind is expected to be 1 for both images, so only HasJoliet and the descriptors tell the
    // two apart.
    EXPECT_EQ(reader.GetFileSystemKind(), 1);
    EXPECT_EQ(reader.HasJoliet(), joliet);
    EXPECT_EQ(reader.GetVolumeLabel(), "VTLABEL");
    // The label is trimmed; the other texts keep the field's trailing blanks.
    const std::string publisher = reader.GetPublisher();
    // Trailing blanks are cut by keeping everything up to the last non-blank: for "VT PUBLISHER  "
    // find_last_not_of gives 11, so substr(0, 12) is compared.
    EXPECT_EQ(publisher.substr(0, publisher.find_last_not_of(' ') + 1), "VT PUBLISHER");
    EXPECT_TRUE(reader.CanSaveImage());
    EXPECT_FALSE(reader.IsCompressed());

    // Both structs start zeroed, so jol.DescriptorType stays 0 when there is no Joliet descriptor;
    // terminator starts false, so a true afterwards was written by the reader.
    TIsoVolumeInfo primary{}, jol{};
    bool terminator = false;
    reader.GetIsoDescriptors(primary, jol, terminator);
    EXPECT_EQ(primary.DescriptorType, 1);
    EXPECT_EQ(jol.DescriptorType, joliet ? 2 : 0);
    EXPECT_TRUE(terminator);

    // The flag is set both ways, so a getter that always returned one value would fail.
    reader.SetUseDriveCapabilities(true);
    EXPECT_TRUE(reader.GetUseDriveCapabilities());
    reader.SetUseDriveCapabilities(false);
    EXPECT_FALSE(reader.GetUseDriveCapabilities());

    // The root's entries come through the reader's NextEntry.
    const uint32_t root = reader.GetRootDirectory(0);
    // Without a file system the root is 0, as the last test shows, so a non-zero root means it
    // came from the mounted reader.
    ASSERT_NE(root, 0u);
    // The directory is opened on the file-system reader with the reader's context, but its entries
    // are then read through TCDReader's NextEntry and closed through its CloseDirectory; 0 is the
    // result expected for a successful open.
    ASSERT_EQ(reader.CurrentFSReader()->OpenDirectory(reader.Context(), root, false, false), 0);
    std::set<std::string> names;
    TDirRecord entry;
    // The record is cleared once, before the first NextEntry fills it.
    ClearRecord(entry);
    while (reader.NextEntry(entry)) names.insert(entry.Name.Str());
    reader.CloseDirectory();
    // The primary tree gives upper-case names ("A.TXT", "SUB"), while the Joliet tree keeps
    // "a.txt" and "sub".
    EXPECT_TRUE(names.count(joliet ? "a.txt" : "A.TXT")) << *names.begin();
    EXPECT_TRUE(names.count(joliet ? "sub" : "SUB"));
  }
}

// A volume is read from the tree it was built from, here the Joliet tree.
// Ignoring Joliet afterwards (applied when the disc is read again) changes
// nothing in a folder read later: a file whose Joliet record is damaged is
// offered by its ISO 9660 record as when the option stays, the other file
// keeps its Joliet name.
TEST(ReaderVolume, FoldersReadLaterFollowTheTreeTheVolumeWasBuiltFrom) {
  VT_REQUIRE_TOOL("genisoimage");
  test::TempDir dir;
  std::filesystem::create_directories(dir / "tree" / "sub");
  test::WriteTextFile(dir / "tree" / "sub" / "0.txt", "zero");
  test::WriteTextFile(dir / "tree" / "sub" / "one.txt", "one");
  // Only sub holds files, so every name checked below comes from one folder read after the volume
  // is built.
  const std::string iso = test::IsoImage(dir / "tree", dir / "disc.iso").Joliet().Make();
  ASSERT_FALSE(iso.empty());
  std::vector<uint8_t> bytes = test::ReadFileBytes(iso);
  test::hostile::IsoImage image(bytes);
  // Gives the offset in the image bytes of the record for sub/0.txt; 0 means no record was found,
  // and DamageSize would then corrupt nothing.
  const size_t damaged = image.Record(true, "sub/0.txt");
  ASSERT_NE(damaged, 0u);
  image.DamageSize(damaged);
  // The damaged bytes replace the image at the same path, so the rig below loads the damaged disc.
  test::WriteFileBytes(iso, bytes);
  // The global option store is pointed at a config file in the temp dir, so SetOptionValue writes
  // there; the saved pointer is put back after the loop.
  TConfigFile store((dir / "VANTOREL.CFG").string());
  TConfigFile* const saved = ConfigFile;
  ConfigFile = &store;
  for (const bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "Joliet ignored after the build" : "option kept");
    // Each pass starts with Joliet honoured, so both volumes are built from the Joliet tree; only
    // the second pass sets the option, and only after BuildFromDisc.
    SetOptionValue(TOption::irIgnoreJoliet, 0);
    test::EmulatedRig rig("standard", iso);
    ASSERT_TRUE(rig.loaded);
    TCDReader reader(rig.list.GetDrive(0));
    ASSERT_EQ(reader.Analyse(), 2);
    TCDVolumeDisc disc(reader);
    TVolume volume;
    ASSERT_EQ(volume.BuildFromDisc(disc), TVolumeBuild::Built);
    if (changed) SetOptionValue(TOption::irIgnoreJoliet, 1);
    // The folder number passed to ReadFolder is the low 16 bits of an id: 1 << 16 is 65536, whose
    // low half is 0, matching ReadFolder(0) for the root.
    constexpr TFolderId kRoot = 1 << 16;
    ASSERT_TRUE(volume.ReadFolder(0, nullptr));
    const std::unique_ptr<TDirRecordExStream> folders = volume.ListFolders(kRoot);
    ASSERT_TRUE(folders && folders->GetRecordCount() == 1);
    EXPECT_EQ(folders->Record(0)->Name.View(), "sub");
    const TFolderId sub = folders->Record(0)->FolderId;
    // The same split for sub: an id of 0x10003 would be read with ReadFolder(3).
    ASSERT_TRUE(volume.ReadFolder(uint16_t(uint32_t(sub) & 0xFFFF), nullptr));
    const std::unique_ptr<TDirRecordExStream> files = volume.ListFiles(sub);
    ASSERT_NE(files, nullptr);
    std::set<std::string> names;
    for (int32_t i = 0; i < files->GetRecordCount(); ++i) names.insert(files->Record(i)->Name.Str());
    // Both passes expect the same set: 0.TXT is the upper-case ISO 9660 name that replaces the
    // damaged record, and one.txt keeps its Joliet name.
    EXPECT_EQ(names, (std::set<std::string>{"0.TXT", "one.txt"}));
  }
  ConfigFile = saved;
}

TEST(ReaderVolumeAccessors, AnswerNothingWithoutAReader) {
  // No image is given, so Analyse finds no file system; its result is not checked.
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
  // GetIsoDescriptors must leave the structs untouched here, so an unchanged 7 shows that nothing
  // was written.
  primary.DescriptorType = 7;
  bool terminator = true;
  reader.GetIsoDescriptors(primary, joliet, terminator);
  EXPECT_EQ(primary.DescriptorType, 7);  // left as they were
  EXPECT_TRUE(terminator);
  uint64_t when = 0;
  // Even without a reader the call writes a time, which the check bounds from below only.
  reader.GetCreationTime(when);
  EXPECT_GT(when, 116444736000000000ull);  // now, after 1970
}

}  // namespace
}  // namespace vt
