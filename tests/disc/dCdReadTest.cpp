// The disc reader's state and accessors: track and session tables filled by
// hand, and the drive accessors against the emulated drive models.
#include <gtest/gtest.h>

#include "disc/reader/dCdRead.h"
#include "disc/scsi/dScsiAll.h"
#include "tests/disc/discFixtures.h"
#include "tests/disc/emulatedRig.h"

namespace vt {
namespace {

// Session 1: tracks 1 (data), 2 (data), 3 (audio); session 2: tracks 4 and 5 (data).
void FillTables(TCDReader& r) {
  const TTrackEntry t[] = {{0, 100, 1}, {100, 50, 1}, {150, 30, 0}, {11580, 40, 1}, {11620, 60, 1}};
  for (int i = 0; i < 5; ++i) r.tracks[i] = t[i];
  r.trackCount = 5;
  r.sessions.count = 2;
  r.sessions.entries[0] = {1, 3, 0x00, 0x004A1F05u, 0x023A10u, 0x4F3B4Au, 0x611B00u};
  r.sessions.entries[1] = {4, 5, 0x20, 0x023C0Au, kNoPoint, kNoPoint, kNoPoint};
}

TEST(CDReaderTables, TracksAndAreas) {
  TCDReader r(nullptr);
  FillTables(r);
  EXPECT_EQ(r.FindTrack(100), 1);
  EXPECT_EQ(r.FindTrack(11580), 3);
  EXPECT_EQ(r.FindTrack(0), 0);
  EXPECT_EQ(r.FindTrack(16), 0);  // no track starts there: the first track

  struct Area {
    int index;
    int32_t length;
  };
  for (Area a : {Area{0, 150},    // data, data, audio: the second is added, not the audio one
                 Area{1, 50},     // not the first track of a session
                 Area{2, 30},
                 Area{3, 100},    // up to the session's last track
                 Area{5, 0}, Area{-1, 0}})
    EXPECT_EQ(r.GetAreaLength(a.index), a.length) << a.index;

  EXPECT_EQ(r.GetTrackStart(4), 11620);
  EXPECT_EQ(r.GetTrackStart(5), 0);
  EXPECT_EQ(r.GetTrackKind(2), 0);
  EXPECT_EQ(r.GetTrackLength(-1), 0);
  r.ClearTracks();
  EXPECT_EQ(r.GetTrackCount(), 0);
  EXPECT_EQ(r.GetTrackStart(0), 0);
}

TEST(CDReaderTables, SessionsAndTheirTexts) {
  TCDReader r(nullptr);
  FillTables(r);
  EXPECT_EQ(r.GetSessionLeadOutText(0), "74:31:5");
  EXPECT_EQ(r.GetSessionNextStartText(0), "2:58:16");
  EXPECT_EQ(r.GetSessionNextStartText(1), "");  // no B0 point
  EXPECT_EQ(r.GetSessionLeadOutText(2), "");
  EXPECT_EQ(r.GetSessionFormat(1), 2);
  EXPECT_EQ(r.GetSessionFirstTrack(1), 4);
  EXPECT_EQ(r.GetMaxStartText(), "");
  EXPECT_FALSE(r.IsDiscAppendable());  // the last session lacks B0
  EXPECT_EQ(r.FindSessionOfTrack(2), 0);
  EXPECT_EQ(r.FindSessionOfTrack(3), 1);
  EXPECT_EQ(r.FindSessionOfTrack(7), -1);
  EXPECT_EQ(r.GetSessionLeadOutSector(2), 74 * 4500 + 31 * 75 + 5 - 150);
  EXPECT_EQ(r.GetSessionLeadOutSector(1), -1);  // track 2 ends no session
  EXPECT_EQ(r.GetSessionLeadOutSector(4), 2 * 4500 + 60 * 75 + 10 - 150);
  r.sessions.entries[1].leadOutStart = 0;  // the full table of contents had no point A2 for it
  EXPECT_EQ(r.GetSessionLeadOutSector(4), -1);

  r.sessions.entries[1].nextProgramArea = 0x023C0Au;
  r.sessions.entries[1].maxLeadOutStart = 0x4F3B4Au;
  EXPECT_TRUE(r.IsDiscAppendable());
  EXPECT_EQ(r.GetMaxStartText(), "79:59:74");
  r.sessions.entries[1].maxLeadOutStart = 0x023C09u;
  EXPECT_FALSE(r.IsDiscAppendable());
  TCDReader none(nullptr);
  EXPECT_FALSE(none.IsDiscAppendable());
  EXPECT_EQ(none.GetMaxStartText(), "");
}

TEST(CDReaderTables, ReadersAndRanges) {
  TCDReader r(nullptr);
  EXPECT_EQ(r.GetFileSystemKind(), 0);
  EXPECT_FALSE(r.HoldsRange(0, 0, 0));
  EXPECT_EQ(r.FindReaderForRange(0, 0, 0), -1);
  r.AddReader({"ISO_READER", nullptr, 0, 100});
  r.AddReader({"UDF_READER", nullptr, 11580, 100});
  r.SetCurrentReader(1);
  EXPECT_EQ(r.GetFileSystemKind(), 2);
  EXPECT_EQ(r.GetVolumeBytes(), 100 * 2048);
  for (int bad : {-1, 2}) {
    r.SetCurrentReader(bad);
    EXPECT_EQ(r.GetCurrentReader(), 1);
  }

  struct Range {
    int index;
    int64_t sector, size;
    bool holds;
  };
  for (Range c : {Range{0, 99, 0, true}, Range{0, 100, 0, false}, Range{0, 99, -5, true},
                  Range{0, 98, 2048, true}, Range{0, 98, 4096, true},
                  Range{0, 98, 4097, false},  // three blocks: past the end
                  Range{0, 99, 2049, false},  // 2049 bytes: the start and the one after
                  Range{0, 98, 2049, true}, Range{1, 11580, 1, true}, Range{1, 11579, 1, false},
                  Range{2, 0, 0, false}}) {
    EXPECT_EQ(r.HoldsRange(c.index, c.sector, c.size), c.holds) << c.index << " " << c.sector << " " << c.size;
    EXPECT_EQ(r.GetCurrentReader(), 1);
  }
  EXPECT_EQ(r.FindReaderForRange(1, 11600, 0), 1);
  EXPECT_EQ(r.FindReaderForRange(0, 11600, 0), -1);
  EXPECT_EQ(r.FindReaderForRange(1, 50, 0), 0);
  EXPECT_EQ(r.FindReaderForRange(2, 50, 0), -1);
  EXPECT_EQ(r.GetCurrentReader(), 1);

  r.ClearReaders();
  EXPECT_EQ(r.ReaderCount(), 0);
  EXPECT_EQ(r.GetCurrentReader(), 0);
  EXPECT_EQ(r.GetVolumeSize(), 0);
}

TEST(CDReaderTables, BootAndNames) {
  TCDReader r(nullptr);
  EXPECT_EQ(r.GetBootLoadSegment(), 1984);
  r.boot.loadSegment = 0x1000;
  EXPECT_EQ(r.GetBootLoadSegment(), 0x1000);
  EXPECT_STREQ(kTrackKindNames[1], "Data ");
  EXPECT_STREQ(kProfileNames[12], "DVD-RW");
  EXPECT_STREQ(kFeatureNames[15], "MRW");
  EXPECT_STREQ(kFeatureNames[28], "Disc Control Blocks");
  // The transfer buffer sits on a 4096-byte boundary inside the raw block.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(r.ctx.buffer) % 4096, 0u);
  EXPECT_GE(r.ctx.buffer, r.ctx.rawBlock.get());
  EXPECT_LE(r.ctx.buffer + kTransferSize, r.ctx.rawBlock.get() + kRawBlockSize);
  EXPECT_EQ(r.rescueRetry, -1);
  // 1601 to now, in 100-ns units: past 2020-01-01.
  EXPECT_GT(TCDReader::GetCreationTime(), 132223104000000000ull);
}

class CDReaderDrive : public ::testing::Test {
 protected:
  void SetUp() override { cue = test::MakeCueDisc(dir); }
  test::TempDir dir;
  std::string cue;
};

TEST_F(CDReaderDrive, CapabilityPagesOfEveryLengthGiveTheSpeeds) {
  for (const char* model : {"mmc1", "standard", "mmc3", "six-byte-mode"}) {
    test::EmulatedRig rig(model, cue);
    TCDReader r(rig.list.GetDrive(0));
    EXPECT_EQ(r.GetMaxReadSpeed(), rig.emu->Model().maxReadSpeed) << model;
    r.SetReadSpeed(1411);
    EXPECT_EQ(r.GetCurrentReadSpeed(), 1411u) << model;
    uint8_t page[40];
    uint32_t size = sizeof page;
    ASSERT_TRUE(r.GetCapabilities(page, size));
    EXPECT_EQ(size, rig.emu->Model().capabilitiesLength) << model;
    size = 20;
    ASSERT_TRUE(r.GetCapabilities(page, size));
    EXPECT_EQ(size, 20u);
  }
  test::EmulatedRig rig("standard", cue);
  TCDReader r(rig.list.GetDrive(0));
  rig.emu->ClearLog();
  EXPECT_FALSE(r.SetReadSpeed(0));
  EXPECT_TRUE(rig.emu->Log().empty());
}

TEST_F(CDReaderDrive, IdentityProfileFeaturesAndCatalogue) {
  test::EmulatedRig rig("mmc3", cue);
  TCDReader r(rig.list.GetDrive(0));
  EXPECT_EQ(r.GetVendor(), "VANTOREL");
  EXPECT_EQ(r.GetProduct(), "EMULATED MMC-3");
  EXPECT_EQ(r.GetProductRevision(), "3.00");
  EXPECT_EQ(r.GetProfileName(), "CD-ROM");
  EXPECT_EQ(r.GetMediaCatalogNumber(), "0012345678905");
  EXPECT_TRUE(r.IsDriveReady());
  EXPECT_TRUE(r.IsMRWCapable());
  std::vector<std::string> lines;
  ASSERT_TRUE(r.GetFeatureList(lines));
  ASSERT_EQ(lines.size(), 56u);
  EXPECT_EQ(lines[0], "Core");
  EXPECT_EQ(lines[1], "Yes");
  EXPECT_EQ(lines[28], "MRW");
  EXPECT_EQ(lines[29], "Yes");
  EXPECT_EQ(lines[14], "Random Writable");
  EXPECT_EQ(lines[15], "No");

  rig.emu->SetProfile(0x0014);
  EXPECT_EQ(r.GetProfileName(), "DVD-RW");
  rig.emu->SetProfile(0x0002);
  EXPECT_EQ(r.GetProfileName(), "");

  test::EmulatedRig old("mmc1");
  TCDReader o(old.list.GetDrive(0));
  EXPECT_FALSE(o.GetFeatureList(lines));
  EXPECT_EQ(o.GetProfileName(), "");
  EXPECT_FALSE(o.IsDriveReady());
  EXPECT_EQ(o.GetMediaCatalogNumber(), "");
}

TEST_F(CDReaderDrive, RescueModeAndMountRainierModeLeaveTheDriveAsFound) {
  test::EmulatedRig rig("mmc3", cue);
  const platform::ModeState before = rig.emu->Mode();
  {
    TCDReader r(rig.list.GetDrive(0));
    r.SetRescueMode(true);
    uint8_t flags = 0, retry = 0;
    ASSERT_TRUE(SetTransferBlockMode(r.ctx, flags, retry));
    ASSERT_TRUE(SetDensity(r.ctx, true, 0));
    EXPECT_NE(rig.emu->Mode(), before);
    r.SetRescueMode(false);
    EXPECT_EQ(rig.emu->Mode(), before);
    EXPECT_FALSE(r.rescueMode);

    ASSERT_TRUE(r.SetMRWMode(true));
    EXPECT_TRUE(rig.emu->Mode().GeneralApplicationArea());
  }
  EXPECT_EQ(rig.emu->Mode(), before);  // the reader switched the drive back when it went
}

}  // namespace
}  // namespace vt
