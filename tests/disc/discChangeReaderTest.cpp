// The disc reader after a disc change: the drive answers the first command
// after it with a unit attention, which neither the ready test nor the
// analysis may take for an answer about the disc.
#include <gtest/gtest.h>

#include "disc/reader/dCdRead.h"
#include "disc/scsi/dScsiAll.h"
#include "tests/disc/discFixtures.h"
#include "tests/disc/emulatedRig.h"

namespace vt {
namespace {

int UnitAttentionsAnswered(const platform::EmulatedDrive& drive) {
  int n = 0;
  for (const auto& c : drive.Log())
    if (c.status == 2 && c.sense == platform::SenseCode{6, 0x28, 0}) ++n;
  return n;
}

TEST(DiscChange, ReaderAnalysesAFreshlyInsertedDisc) {
  VT_REQUIRE_TOOL("genisoimage");
  test::TempDir dir;
  const std::string first = test::MakeIso(dir, "FIRST");
  const std::string second = test::MakeIso(dir, "SECOND");
  test::EmulatedRig rig("standard");
  TCDReader reader(rig.list.GetDrive(0));
  EXPECT_EQ(reader.Analyse(), 0);  // an empty drive, already running

  ASSERT_TRUE(rig.emu->LoadFile(first));
  rig.emu->ClearLog();
  ASSERT_EQ(reader.Analyse(), 2);
  EXPECT_EQ(reader.GetTrackCount(), 1);
  EXPECT_EQ(reader.ReaderCount(), 1);
  EXPECT_EQ(reader.GetVolumeLabel(), "FIRST");
  EXPECT_EQ(UnitAttentionsAnswered(*rig.emu), 1);
  EXPECT_FALSE(rig.emu->UnitAttentionPending());

  // Another disc in place of the first: the analysis finds the new one.
  ASSERT_TRUE(rig.emu->LoadFile(second));
  rig.emu->ClearLog();
  ASSERT_EQ(reader.Analyse(), 2);
  EXPECT_EQ(reader.GetVolumeLabel(), "SECOND");
  EXPECT_EQ(UnitAttentionsAnswered(*rig.emu), 1);
}

TEST(DiscChange, ReadyTestLooksPastTheUnitAttention) {
  VT_REQUIRE_TOOL("genisoimage");
  test::TempDir dir;
  const std::string iso = test::MakeIso(dir);
  test::EmulatedRig rig("standard", iso);
  ASSERT_TRUE(IsDriveReady(*rig.ctx));

  // Loaded: ready, and the next command is answered as usual.
  rig.emu->RemoveDisc();
  ASSERT_TRUE(rig.emu->LoadFile(iso));
  EXPECT_TRUE(IsDriveReady(*rig.ctx));
  TTocData toc;
  EXPECT_EQ(ReadToc(*rig.ctx, toc), 0);

  // Loaded and taken out before any command: the attention alone would read
  // as "ready"; behind it the drive has no disc.
  ASSERT_TRUE(rig.emu->LoadFile(iso));
  rig.emu->RemoveDisc();
  ASSERT_TRUE(rig.emu->UnitAttentionPending());
  EXPECT_FALSE(IsDriveReady(*rig.ctx));
  TCDReader reader(rig.list.GetDrive(0));
  EXPECT_EQ(reader.Analyse(), 0);
}

}  // namespace
}  // namespace vt
