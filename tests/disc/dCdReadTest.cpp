// The disc reader's state and accessors: track and session tables of an
// analysed disc, and the drive accessors against the emulated drive models.
#include <gtest/gtest.h>

#include <cstdio>

#include "disc/reader/dCdRead.h"
#include "disc/scsi/dScsiAll.h"
#include "tests/disc/discFixtures.h"
#include "tests/disc/emulatedRig.h"
#include "tests/support/isoImage.h"

namespace vt {
namespace {

// Session 1: tracks 1 (data, 100 sectors), 2 (data, 50) and 3 (audio, 30);
// session 2: tracks 4 (data, 40) and 5 (data, 60) in Mode 2 (CD-ROM XA), the
// last session left open for another one when `appendable`. The reader
// analyses it as the program does.
struct TableDisc {
  // first: the number of the disc's first track (a disc may begin with 4).
  explicit TableDisc(bool appendable = false, int first = 1) {
    const auto mode1 = [&](const char* name, int sectors) {
      test::WriteFileBytes(dir / name, std::vector<uint8_t>(size_t(sectors) * 2048, 'd'));
    };
    const auto mode2 = [&](const char* name, int32_t start, int sectors) {
      std::vector<uint8_t> raw(size_t(sectors) * 2352);
      const std::vector<uint8_t> user(2048, 'x');
      for (int i = 0; i < sectors; ++i)
        platform::BuildMode2Sector(start + i, false, 0x08, user.data(), &raw[size_t(i) * 2352]);
      test::WriteFileBytes(dir / name, raw);
    };
    mode1("t1.iso", 100);
    mode1("t2.iso", 50);
    test::WriteFileBytes(dir / "t3.bin", std::vector<uint8_t>(30 * 2352, 0x11));
    // The second session starts after the first one's lead-out (6750
    // sectors), the next lead-in (4500) and the pause of its first track.
    mode2("t4.bin", 11580, 40);
    mode2("t5.bin", 11620, 60);
    const auto track = [first](int n, const char* file, const char* mode) {
      char line[96];
      std::snprintf(line, sizeof line, "FILE \"%s\" BINARY\n  TRACK %02d %s\n    INDEX 01 00:00:00\n", file,
                    first + n - 1, mode);
      return std::string(line);
    };
    test::WriteTextFile(dir / "tables.cue", track(1, "t1.iso", "MODE1/2048") + track(2, "t2.iso", "MODE1/2048") +
                                                track(3, "t3.bin", "AUDIO") + "REM SESSION 02\n" +
                                                track(4, "t4.bin", "MODE2/2352") + track(5, "t5.bin", "MODE2/2352"));
    test::WriteTextFile(dir / "tables.vtdrive",
                        std::string("disc tables.cue\n") + (appendable ? "appendable\n" : ""));
    rig = std::make_unique<test::EmulatedRig>("standard", (dir / "tables.vtdrive").string());
    reader = std::make_unique<TCDReader>(rig->list.GetDrive(0));
    analysed = rig->loaded ? reader->Analyse() : -1;
  }
  test::TempDir dir;
  std::unique_ptr<test::EmulatedRig> rig;
  std::unique_ptr<TCDReader> reader;
  int analysed = -1;
};

TEST(CDReaderTables, TracksAndAreas) {
  for (const int first : {1, 4}) {
    SCOPED_TRACE(first);
    TableDisc d(false, first);
    TCDReader& r = *d.reader;
    ASSERT_EQ(d.analysed, 3);
    EXPECT_EQ(r.TrackNumberAt(0), first);
    EXPECT_EQ(r.TrackIndexOf(first + 4), 4);
    ASSERT_EQ(r.GetTrackCount(), 5);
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
                   Area{2, 11430},  // the audio track runs on to the second session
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
}

TEST(CDReaderTables, SessionsAndTheirTexts) {
  TableDisc d;
  TCDReader& r = *d.reader;
  ASSERT_EQ(d.analysed, 3);
  // Positions are counted from 150 frames before sector 0: the first lead-out
  // at sector 180 is 330 frames, the second session's start 11580 frames.
  EXPECT_EQ(r.GetSessionLeadOutText(0), "0:4:30");
  EXPECT_EQ(r.GetSessionNextStartText(0), "2:34:30");
  EXPECT_EQ(r.GetSessionNextStartText(1), "");  // no B0 point
  EXPECT_EQ(r.GetSessionLeadOutText(2), "");
  EXPECT_EQ(r.GetSessionFormat(1), 2);
  EXPECT_EQ(r.GetSessionFirstTrack(1), 4);
  EXPECT_EQ(r.GetMaxStartText(), "");
  EXPECT_FALSE(r.IsDiscAppendable());  // the last session lacks B0
  // Tracks are asked for by their place on the disc, whatever number the
  // disc's first track has.
  for (const int first : {1, 4}) {
    SCOPED_TRACE(first);
    TableDisc numbered(false, first);
    TCDReader& n = *numbered.reader;
    ASSERT_EQ(numbered.analysed, 3);
    EXPECT_EQ(n.GetSessionFirstTrack(1), first + 3);
    EXPECT_EQ(n.FindSessionOfTrack(0), 0);
    EXPECT_EQ(n.FindSessionOfTrack(2), 0);
    EXPECT_EQ(n.FindSessionOfTrack(3), 1);
    EXPECT_EQ(n.FindSessionOfTrack(4), 1);
    EXPECT_EQ(n.FindSessionOfTrack(5), -1);
    EXPECT_EQ(n.FindSessionOfTrack(-1), -1);
    EXPECT_EQ(n.GetSessionLeadOutSector(2), 180);
    EXPECT_EQ(n.GetSessionLeadOutSector(1), -1);  // track 2 ends no session
    EXPECT_EQ(n.GetSessionLeadOutSector(4), 11680);
  }

  TableDisc open(true);
  ASSERT_EQ(open.analysed, 3);
  EXPECT_TRUE(open.reader->IsDiscAppendable());
  EXPECT_EQ(open.reader->GetMaxStartText(), "79:59:74");
  TCDReader none(nullptr);
  EXPECT_FALSE(none.IsDiscAppendable());
  EXPECT_EQ(none.GetMaxStartText(), "");
}

// The lead-out sector and the room for another session, from the points of
// one session of the full table of contents.
TEST(CDReaderTables, SessionPoints) {
  struct Case {
    const char* name;
    TSessionEntry entry;
    int32_t leadOutSector;
    bool appendable;
  };
  const Case cases[] = {
      {"closed", {1, 3, 0x00, 0x004A1F05u, kNoPoint, kNoPoint, kNoPoint}, 74 * 4500 + 31 * 75 + 5 - 150, false},
      {"no A2 point", {1, 3, 0x00, 0, kNoPoint, kNoPoint, kNoPoint}, -1, false},
      {"room left", {4, 5, 0x20, 0x023C0Au, 0x023C0Au, 0x4F3B4Au, 0x611B00u}, 2 * 4500 + 60 * 75 + 10 - 150, true},
      {"full", {4, 5, 0x20, 0x023C0Au, 0x023C0Au, 0x023C09u, 0x611B00u}, 2 * 4500 + 60 * 75 + 10 - 150, false},
      {"no maximum", {4, 5, 0x20, 0x023C0Au, 0x023C0Au, kNoPoint, 0x611B00u}, 2 * 4500 + 60 * 75 + 10 - 150, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SessionLeadOutSector(c.entry), c.leadOutSector) << c.name;
    EXPECT_EQ(SessionAppendable(c.entry), c.appendable) << c.name;
  }
  for (uint32_t frames : {0u, 74u, 75u, 4499u, 4500u, 449999u})
    EXPECT_EQ(MsfFrames(FramesToMsf(frames)), int64_t(frames)) << frames;
  EXPECT_EQ(FramesToMsf(74 * 4500 + 31 * 75 + 5), 0x004A1F05u);
}

TEST(CDReaderTables, ReadersAndRanges) {
  VT_REQUIRE_TOOL("genisoimage");
  TCDReader none(nullptr);
  EXPECT_EQ(none.GetFileSystemKind(), 0);
  EXPECT_FALSE(none.HoldsRange(0, 0, 0));
  EXPECT_EQ(none.FindReaderForRange(0, 0, 0), -1);

  // An ISO 9660 volume in session 1 and a UDF bridge volume in session 2,
  // each as large as its image (genisoimage -C / -M).
  test::TempDir dir;
  std::filesystem::create_directories(dir / "t");
  test::WriteTextFile(dir / "t" / "a.txt", "a");
  const std::string s1 = (dir / "s1.iso").string(), s2 = (dir / "s2.iso").string();
  ASSERT_TRUE(test::IsoImage(dir / "t", s1).Label("S1").Made());
  const int32_t size0 = int32_t(std::filesystem::file_size(s1) / 2048);
  const int32_t start1 = size0 + 11400;
  ASSERT_TRUE(test::IsoImage(dir / "t", s2).Udf().Label("S2").Session(0, start1).After(s1).Made());
  const int32_t size1 = int32_t(std::filesystem::file_size(s2) / 2048);
  test::WriteTextFile(dir / "two.cue",
                      "FILE \"s1.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n"
                      "REM SESSION 02\n"
                      "FILE \"s2.iso\" BINARY\n  TRACK 02 MODE1/2048\n    INDEX 01 00:00:00\n");
  test::EmulatedRig rig("standard", (dir / "two.cue").string());
  TCDReader r(rig.list.GetDrive(0));
  ASSERT_EQ(r.Analyse(), 2);
  ASSERT_EQ(r.ReaderCount(), 2);
  ASSERT_EQ(r.GetCurrentReader(), 1) << "the newest volume is current";
  EXPECT_EQ(r.GetFileSystemKind(), 2);
  EXPECT_EQ(r.GetVolumeStart(), start1);
  EXPECT_EQ(r.GetVolumeSize(), size1);
  for (int bad : {-1, 2}) {
    r.SetCurrentReader(bad);
    EXPECT_EQ(r.GetCurrentReader(), 1);
  }

  struct Range {
    int index;
    int64_t sector, size;
    bool holds;
  };
  const int32_t last0 = size0 - 1;
  for (Range c : {Range{0, last0, 0, true}, Range{0, size0, 0, false}, Range{0, last0, -5, true},
                  Range{0, last0 - 1, 2048, true}, Range{0, last0 - 1, 4096, true},
                  Range{0, last0 - 1, 4097, false},  // three blocks: past the end
                  Range{0, last0, 2049, false},      // 2049 bytes: the start and the one after
                  Range{0, last0 - 1, 2049, true}, Range{1, start1, 1, true}, Range{1, start1 - 1, 1, false},
                  Range{2, 0, 0, false}}) {
    EXPECT_EQ(r.HoldsRange(c.index, c.sector, c.size), c.holds) << c.index << " " << c.sector << " " << c.size;
    EXPECT_EQ(r.GetCurrentReader(), 1);
  }
  EXPECT_EQ(r.FindReaderForRange(1, start1 + 20, 0), 1);
  EXPECT_EQ(r.FindReaderForRange(0, start1 + 20, 0), -1);
  EXPECT_EQ(r.FindReaderForRange(1, 50, 0), 0);
  EXPECT_EQ(r.FindReaderForRange(2, 50, 0), -1);
  EXPECT_EQ(r.GetCurrentReader(), 1);
  r.SetCurrentReader(0);
  EXPECT_EQ(r.GetFileSystemKind(), 1);

  r.ClearReaders();
  EXPECT_EQ(r.ReaderCount(), 0);
  EXPECT_EQ(r.GetCurrentReader(), 0);
  EXPECT_EQ(r.GetVolumeSize(), 0);
}

TEST(CDReaderTables, BootAndNames) {
  TCDReader r(nullptr);
  EXPECT_EQ(r.GetBootLoadSegment(), 1984);
  EXPECT_STREQ(kTrackKindNames[1], "Data ");
  EXPECT_STREQ(kProfileNames[12], "DVD-RW");
  EXPECT_STREQ(kFeatureNames[15], "MRW");
  EXPECT_STREQ(kFeatureNames[28], "Disc Control Blocks");
  // The transfer buffer sits on a 4096-byte boundary inside the raw block.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(r.Context().buffer) % 4096, 0u);
  EXPECT_GE(r.Context().buffer, r.Context().rawBlock.get());
  EXPECT_LE(r.Context().buffer + kTransferSize, r.Context().rawBlock.get() + kRawBlockSize);
  EXPECT_EQ(r.GetRescueTuning().retry, -1);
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
    ASSERT_TRUE(SetTransferBlockMode(r.Context(), flags, retry));
    ASSERT_TRUE(SetDensity(r.Context(), true, 0));
    EXPECT_NE(rig.emu->Mode(), before);
    r.SetRescueMode(false);
    EXPECT_EQ(rig.emu->Mode(), before);
    EXPECT_FALSE(r.GetRescueMode());

    ASSERT_TRUE(r.SetMRWMode(true));
    EXPECT_TRUE(rig.emu->Mode().GeneralApplicationArea());
  }
  EXPECT_EQ(rig.emu->Mode(), before);  // the reader switched the drive back when it went
}

}  // namespace
}  // namespace vt
