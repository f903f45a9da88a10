// The packet-written branches of the layout analysis: UDF areas found by
// their anchors, the DVD layout from the track information, older states of
// a volume and the ISO-only preference. The anchors are small marker sectors
// (a descriptor tag with identifier 2, ECMA-167 3/7.2) that a recording seam
// recognises; what it mounts, moves and loads is recorded.
#include <gtest/gtest.h>

#include <filesystem>

#include "disc/reader/dCdAnalyse.h"
#include "disc/reader/dCdRead.h"
#include "disc/scsi/dScsiLib.h"
#include "foundation/kCfgFile.h"
#include "foundation/kOptions.h"
#include "tests/disc/emulatedRig.h"
#include "tests/disc/udfImageBuilder.h"
#include "tests/support/isoImage.h"
#include "tests/support/optionScope.h"
#include "tests/support/testEnv.h"

namespace vt {
namespace {

using Bytes = std::vector<uint8_t>;

class UdfSeam : public TFileSystemSeam {
 public:
  bool IsUdfAnchor(const uint8_t* sector) override { return sector[0] == 2 && sector[1] == 0 && sector[5] == 0xA5; }
  bool MountReader(TDriveContext&, TReaderKind kind, const TTrackEntry& track, int32_t length, bool, int32_t sector,
                   bool, bool, TReaderEntry& out) override {
    if (kind == TReaderKind::Iso) return false;
    mounts.push_back({kind, sector});
    out.volumeStart = track.start;
    out.volumeSize = length;
    return true;
  }
  bool IsUdfReader(const TReaderEntry& e) override { return e.name == "UDF_READER"; }
  bool HasVat(const TReaderEntry&) override { return true; }
  void MovePartition(TReaderEntry& e, int32_t start, int32_t length) override {
    moves.push_back({start, length});
    TFileSystemSeam::MovePartition(e, start, length);
  }
  bool LoadVat(TDriveContext&, TReaderEntry&, bool, bool) override {
    ++vatLoads;
    return true;
  }
  std::vector<TReaderEntry> MountOlderStates(TDriveContext&, const TReaderEntry& newest, bool, bool) override {
    // Most recent older state first, as the walk of the tables collects them.
    TReaderEntry recent, oldest;
    recent.volumeStart = oldest.volumeStart = newest.volumeStart;
    recent.volumeSize = 2;
    oldest.volumeSize = 1;
    return {recent, oldest};
  }
  struct Mount {
    TReaderKind kind;
    int32_t sector;
  };
  std::vector<Mount> mounts;
  std::vector<std::pair<int32_t, int32_t>> moves;
  int vatLoads = 0;
};

using test::OptionScope;

std::string Image(const test::TempDir& dir, const std::string& name, int32_t sectors, int32_t anchorAt) {
  Bytes data(size_t(sectors) * 2048, 0);
  if (anchorAt >= 0) {
    data[size_t(anchorAt) * 2048] = 2;
    data[size_t(anchorAt) * 2048 + 5] = 0xA5;
  }
  test::WriteFileBytes(dir / name, data);
  return name;
}

std::string Track(const std::string& file, int number) {
  return "FILE \"" + file + "\" BINARY\n  TRACK 0" + std::to_string(number) + " MODE1/2048\n    INDEX 01 00:00:00\n";
}

struct Analysed {
  explicit Analysed(const std::string& disc) : rig("standard", disc), reader(rig.list.GetDrive(0)) {
    seam = std::make_shared<UdfSeam>();
    reader.SetFileSystemSeam(seam);
  }
  test::EmulatedRig rig;
  TCDReader reader;
  std::shared_ptr<UdfSeam> seam;
};

TEST(PacketWritten, AreaOverThreeTracksIsOneReaderEndingAtTheSessionLeadOut) {
  test::TempDir dir;
  test::WriteTextFile(dir / "disc.cue", Track(Image(dir, "t1.img", 600, 256), 1) + Track(Image(dir, "t2.img", 300, -1), 2) +
                                            Track(Image(dir, "t3.img", 400, -1), 3));
  Analysed a((dir / "disc.cue").string());
  ASSERT_TRUE(a.rig.loaded) << a.rig.emu->LoadError();
  EXPECT_EQ(a.reader.Analyse(), 2);
  ASSERT_EQ(a.reader.GetTrackCount(), 3);
  EXPECT_EQ(a.reader.GetTrackFlags(0), 0x06);
  EXPECT_EQ(a.reader.GetTrackDescriptorOffset(0), 256);
  EXPECT_EQ(a.reader.GetTrackReadMode(0), 1);
  EXPECT_EQ(a.reader.GetTrackFlags(1), 0);
  EXPECT_EQ(a.reader.GetTrackFlags(2), 0x0A);
  EXPECT_EQ(a.reader.GetTrackReadMode(2), 1);

  ASSERT_EQ(a.seam->mounts.size(), 1u);
  EXPECT_EQ(a.seam->mounts[0].kind, TReaderKind::Udf);
  EXPECT_EQ(a.seam->mounts[0].sector, 256);
  ASSERT_EQ(a.reader.ReaderCount(), 1);
  EXPECT_EQ(a.reader.GetReaderEntry(0).name, "UDF_READER");
  // The window moves to the last track and ends at the session's lead-out.
  ASSERT_EQ(a.seam->moves.size(), 1u);
  EXPECT_EQ(a.seam->moves[0], std::make_pair(900, 400));
  EXPECT_EQ(a.seam->vatLoads, 1);
}

TEST(PacketWritten, SingleTrackAreaLoadsItsTableAtOnceUnlessOnlyIsoIsWanted) {
  test::TempDir dir;
  const std::string disc = (dir / Image(dir, "one.img", 700, 256)).string();
  {
    Analysed a(disc);
    EXPECT_EQ(a.reader.Analyse(), 2);
    EXPECT_EQ(a.reader.GetTrackFlags(0), 0x16);
    ASSERT_EQ(a.reader.ReaderCount(), 1);
    EXPECT_EQ(a.seam->vatLoads, 1);
    EXPECT_TRUE(a.seam->moves.empty());
  }
  {
    OptionScope only({{TOption::peReadOnlyISOTracks, 1}});
    Analysed a(disc);
    EXPECT_EQ(a.reader.Analyse(), 2);  // the data track still counts
    EXPECT_EQ(a.reader.GetTrackFlags(0), 0);
    EXPECT_EQ(a.reader.ReaderCount(), 0);
    EXPECT_TRUE(a.seam->mounts.empty());
  }
}

TEST(PacketWritten, OlderStatesRunFromTheOldestToTheNewestVolume) {
  test::TempDir dir;
  OptionScope all({{TOption::urReadAllVATs, 1}});
  Analysed a((dir / Image(dir, "one.img", 700, 256)).string());
  EXPECT_EQ(a.reader.Analyse(), 2);
  ASSERT_EQ(a.reader.ReaderCount(), 3);
  EXPECT_EQ(a.reader.GetReaderEntry(0).volumeSize, 1);
  EXPECT_EQ(a.reader.GetReaderEntry(1).volumeSize, 2);
  EXPECT_EQ(a.reader.GetReaderEntry(2).volumeSize, 700);
  for (int i = 0; i < a.reader.ReaderCount(); ++i) EXPECT_EQ(a.reader.GetReaderEntry(i).name, "UDF_READER");
  EXPECT_EQ(a.reader.GetCurrentReader(), 2);
}

TEST(PacketWritten, DvdLayoutComesFromTheTrackInformation) {
  test::TempDir dir;
  Image(dir, "dvd.img", 800, 256);
  test::WriteTextFile(dir / "dvd.vtdrive", "disc dvd.img\nprofile 0010\n");
  Analysed a((dir / "dvd.vtdrive").string());
  ASSERT_TRUE(a.rig.loaded) << a.rig.emu->LoadError();
  EXPECT_EQ(a.reader.Analyse(), 2);
  EXPECT_TRUE(a.reader.IsDvdSeen());
  ASSERT_EQ(a.reader.GetTrackCount(), 1);
  const TTrackEntry t = a.reader.GetTrack(0);
  EXPECT_EQ(t.start, 0);
  EXPECT_EQ(t.length, 800);  // last recorded address + 1 of a complete session
  EXPECT_EQ(t.flags, 0x16);
  EXPECT_EQ(t.descriptorOffset, 256);
  EXPECT_EQ(t.readMode, 1);
  ASSERT_EQ(a.seam->mounts.size(), 1u);
  EXPECT_EQ(a.seam->mounts[0].sector, 256);

  // Without an anchor the DVD layout is not taken, but the DVD was seen.
  Image(dir, "dvd.img", 800, -1);
  Analysed plain((dir / "dvd.vtdrive").string());
  EXPECT_EQ(plain.reader.Analyse(), 2);
  EXPECT_TRUE(plain.reader.IsDvdSeen());
  EXPECT_EQ(plain.reader.GetTrackFlags(0), 0);
}

// A disc whose only session is still open (packet writing in progress):
// no table of contents, and the packet-written track is known only to READ
// TRACK INFORMATION, as the incomplete track 0xFF. Every drive model that
// knows the command answers it, MMC-2 drives with 28 bytes; the track then
// spans the recorded blocks and its volume mounts with its newest table.
TEST(PacketWritten, OpenSessionIsFoundThroughTheIncompleteTrackOnEveryDriveModel) {
  test::TempDir dir;
  const test::UdfImage image = test::ThreeVatStates();
  test::WriteFileBytes(dir / "packet.img", image.data);
  test::WriteTextFile(dir / "open.vtdrive", "disc packet.img\nopen-session\nprofile 0009\n");
  for (const platform::DriveModel& model : platform::DriveModels()) {
    SCOPED_TRACE(model.name);
    test::EmulatedRig rig(model.name, (dir / "open.vtdrive").string());
    ASSERT_TRUE(rig.loaded) << rig.emu->LoadError();
    TTrackInfo incomplete;
    const bool knowsTrackInfo = IsCommandOk(rig.ctx->drive, ReadTrackInformation(*rig.ctx, 0xFF, incomplete));
    TCDReader reader(rig.list.GetDrive(0));
    EXPECT_EQ(reader.Analyse(), 2);
    ASSERT_EQ(reader.GetTrackCount(), 1);
    ASSERT_EQ(reader.ReaderCount(), 1);
    EXPECT_EQ(reader.GetTrackFlags(0), tfPacketWritten | tfAreaFirst | tfSingleTrackArea);
    EXPECT_EQ(reader.GetTrackDescriptorOffset(0), 512);
    if (model.quirks & platform::kQuirkAlternateIsRelease) {
      // No READ TRACK INFORMATION at all: the anchor alone is found, the
      // track's length stays unknown.
      EXPECT_FALSE(knowsTrackInfo);
      EXPECT_EQ(reader.GetTrackLength(0), 0);
      continue;
    }
    ASSERT_TRUE(knowsTrackInfo);
    EXPECT_EQ(incomplete.track, 1);
    EXPECT_TRUE(incomplete.nextWritableValid);
    EXPECT_EQ(incomplete.nextWritable, uint32_t(image.Sectors()));
    EXPECT_EQ(reader.GetTrackLength(0), image.Sectors()) << "up to the next writable address";
    std::vector<std::string> names;
    TDirRecord r;
    if (reader.OpenDirectory(reader.GetRootDirectory(0)) == odRead)
      while (reader.NextEntry(r)) names.push_back(r.Name.Str());
    EXPECT_EQ(names, (std::vector<std::string>{"one", "two", "three"})) << "the newest state";
  }
}

// An ISO volume in a disc's only, open session: the lost-track search reads
// its descriptor the way the incomplete track's data mode says (READ CD of a
// Mode 1 sector), not with a plain READ(10).
TEST(PacketWritten, LostIsoTrackOfAnOpenSessionIsReadInItsDataMode) {
  VT_REQUIRE_TOOL("genisoimage");
  test::TempDir dir;
  std::filesystem::create_directories(dir / "tree");
  test::WriteTextFile(dir / "tree" / "a.txt", "a");
  ASSERT_TRUE(test::IsoImage(dir / "tree", dir / "open.iso").Made());
  test::WriteTextFile(dir / "open.vtdrive", "disc open.iso\nopen-session\n");
  test::EmulatedRig rig("standard", (dir / "open.vtdrive").string());
  ASSERT_TRUE(rig.loaded) << rig.emu->LoadError();
  TCDReader reader(rig.list.GetDrive(0));
  rig.emu->ClearLog();
  EXPECT_EQ(reader.Analyse(), 2);
  ASSERT_EQ(reader.GetTrackCount(), 1);
  EXPECT_EQ(reader.GetTrackFlags(0), tfIsoVolume | tfAreaFirst | tfAreaLast);
  ASSERT_EQ(reader.ReaderCount(), 1);
  EXPECT_EQ(reader.GetReaderEntry(0).name, "ISO_READER");
  bool readCdOf16 = false, read10Of16 = false;
  for (const auto& entry : rig.emu->Log()) {
    const auto& cdb = entry.cdb;
    const uint32_t lba = uint32_t(cdb[2]) << 24 | uint32_t(cdb[3]) << 16 | uint32_t(cdb[4]) << 8 | cdb[5];
    if (cdb[0] == 0xBE && lba == 16) readCdOf16 = true;
    if (cdb[0] == 0x28 && lba == 16 && !readCdOf16) read10Of16 = true;
  }
  EXPECT_TRUE(readCdOf16);
  EXPECT_FALSE(read10Of16);
}

}  // namespace
}  // namespace vt
