// The disc layout analysis over discs built at test time and played by the
// emulated drive: one row per layout, each checking the exact track table,
// the sessions, the volumes mounted with their labels and the result.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "disc/fs/dFSRead.h"
#include "disc/reader/dCdAnalyse.h"
#include "disc/reader/dCdRead.h"
#include "foundation/kBytes.h"
#include "platform/pCdSector.h"
#include "tests/disc/emulatedRig.h"
#include "tests/support/isoImage.h"
#include "tests/support/testEnv.h"

namespace vt {
namespace {

using Bytes = std::vector<uint8_t>;
// Gap added after the end of one session's image to place the start of the next: kFirstGap after
// the first session, kLaterGap after each later one. For example, CdExtra puts its data session at
// 500 + 11400 = 11900.
constexpr int32_t kFirstGap = 11400, kLaterGap = 6900;

// One expected track-table entry; each field is compared with the TTrackEntry that GetTrack
// returns (start, length, kind, flags, readMode, descriptorOffset).
struct Track {
  int32_t start, length;
  uint8_t kind, flags, readMode;
  int32_t offset;
};

// The file to load plus everything the analysis must report for it; the zero defaults are what the
// NoDisc row expects.
struct Built {
  std::string file;  // empty: no disc in the drive
  std::vector<Track> tracks;
  int32_t leadOut = 0;
  int sessions = 0;
  std::vector<int64_t> volumes;  // starts of the mounted volumes, in list order
  std::vector<std::string> labels;
  bool bootable = false;  // the newest volume carries an El Torito boot catalog
};

// One parameter row: name becomes the test's name suffix, build writes the disc into the temp dir,
// and result is what Analyse must return. The rows pair 0 with no or blank disc, 1 with audio
// only, 2 with data only and 3 with audio plus data.
struct LayoutCase {
  const char* name;
  std::function<Built(const test::TempDir&)> build;
  int result;
};

// The 4000-byte file gives the image some bulk, and the long name in "sub" needs Joliet; extra
// options such as -C/-M or boot flags are passed through to genisoimage unchanged.
std::string Iso(const test::TempDir& dir, const std::string& name, std::vector<std::string> extra = {}) {
  const auto tree = dir / (name + "_tree");
  std::filesystem::create_directories(tree / "sub");
  test::WriteTextFile(tree / (name + ".txt"), std::string(4000, 'x'));
  test::WriteTextFile(tree / "sub" / "A file with a long Joliet name.txt", name);
  return test::IsoImage(tree, dir / (name + ".iso")).Joliet().Label(name).Options(extra).Make();
}

// Whole 2048-byte sectors; a partial last sector is dropped.
int32_t Sectors(const std::string& file) { return int32_t(std::filesystem::file_size(file) / 2048); }

// 300 and 200 sectors of silence.
std::string AudioTracks(const test::TempDir& dir, int firstNumber, const std::string& session = {}) {
  // Both tracks share one file of 500 raw 2352-byte sectors; the second INDEX 01 at 00:04:00 is 4
  // × 75 = 300 sectors in, which gives 300 and 200.
  test::WriteFileBytes(dir / "audio.bin", Bytes(500 * 2352, 0));
  char text[256];
  std::snprintf(text, sizeof text,
                "%sFILE \"audio.bin\" BINARY\n  TRACK %02d AUDIO\n    INDEX 01 00:00:00\n"
                "  TRACK %02d AUDIO\n    INDEX 01 00:04:00\n",
                session.c_str(), firstNumber, firstNumber + 1);
  return text;
}

// Only the file name is written, so the image must lie in the same directory as the cue sheet.
std::string DataTrack(const std::string& file, int number, const std::string& mode = "MODE1/2048") {
  char text[512];
  std::snprintf(text, sizeof text, "FILE \"%s\" BINARY\n  TRACK %02d %s\n    INDEX 01 00:00:00\n",
                std::filesystem::path(file).filename().c_str(), number, mode.c_str());
  return text;
}

// Expected entry for an ISO data track; offset 16 is where ISO 9660 puts its first volume
// descriptor, and the shifted-descriptor row passes 17.
Track IsoTrack(int32_t start, int32_t length, uint8_t mode = 1, int32_t offset = 16) {
  return {start, length, 1, 0x0D, mode, offset};
}

// Sessions made by genisoimage -C/-M, each image placed at its start; the
// image that -M reads holds every earlier session at its own place.
struct Multisession {
  std::vector<std::string> images;
  std::vector<int32_t> starts;
};
// Each pass builds one session and then rewrites merged.img, so the next pass's -M sees every
// session so far.
Multisession MakeSessions(const test::TempDir& dir, int count, bool firstBootable = false) {
  Multisession m;
  // The boot file must be in s1_tree before Iso builds that tree; later sessions get no boot
  // options.
  if (firstBootable) {
    // A no-emulation boot image in the first session only (El Torito).
    std::filesystem::create_directories(dir / "s1_tree");
    test::WriteFileBytes(dir / "s1_tree" / "boot.img", Bytes(2048, 0xB0));
  }
  const auto merged = dir / "merged.img";
  for (int s = 0; s < count; ++s) {
    const std::string name = "s" + std::to_string(s + 1);
    std::vector<std::string> extra;
    int32_t start = 0;
    if (s > 0) {
      // The next session starts after the previous image plus a gap. For example, with a first
      // image of n sectors, session 2 starts at n + 11400.
      start = m.starts.back() + Sectors(m.images.back()) + (s == 1 ? kFirstGap : kLaterGap);
      // -C gives the previous session's start and the new start; -M points at the merged image
      // holding the earlier sessions.
      extra = {"-C", std::to_string(m.starts.back()) + "," + std::to_string(start), "-M", merged.string()};
    } else if (firstBootable) {
      extra = {"-b", "boot.img", "-no-emul-boot", "-boot-load-size", "4"};
    }
    m.images.push_back(Iso(dir, name, extra));
    m.starts.push_back(start);
    // Lay the new session into the merged image at its start sector.
    Bytes all;
    // Rebuilt from scratch each time: the buffer is zero-padded up to each start and the image
    // appended. This works because each start lies past the end of the previous image.
    for (size_t i = 0; i < m.images.size(); ++i) {
      const Bytes part = test::ReadFileBytes(m.images[i]);
      all.resize(size_t(m.starts[i]) * 2048, 0);
      all.insert(all.end(), part.begin(), part.end());
    }
    // Must be written before the next loop pass, whose -M reads it.
    test::WriteFileBytes(merged, all);
  }
  return m;
}

// Without a manifest the cue sheet itself is loaded. With one, a drive file naming disc.cue plus
// the manifest lines is loaded instead.
std::string WriteCue(const test::TempDir& dir, const std::string& text, const std::string& manifest = {}) {
  test::WriteTextFile(dir / "disc.cue", text);
  if (manifest.empty()) return (dir / "disc.cue").string();
  test::WriteTextFile(dir / "drive.vtdrive", "disc disc.cue\n" + manifest);
  return (dir / "drive.vtdrive").string();
}

const LayoutCase kLayouts[] = {
    {"NoDisc", [](const test::TempDir&) { return Built{}; }, 0},
    {"BlankDisc",
     [](const test::TempDir& dir) {
       // Unlike NoDisc, the file name is non-empty, so the test requires the blank drive file to
       // load, yet expects no tracks and result 0.
       test::WriteTextFile(dir / "blank.vtdrive", "blank\n");
       return Built{(dir / "blank.vtdrive").string(), {}, 0, 0, {}, {}};
     },
     0},
    {"Audio",
     [](const test::TempDir& dir) {
       return Built{WriteCue(dir, AudioTracks(dir, 1)), {{0, 300, 0, 0, 0, 0}, {300, 200, 0, 0, 0, 0}}, 500, 1, {}, {}};
     },
     1},
    {"MixedMode",
     [](const test::TempDir& dir) {
       // Data track first, then the two audio tracks at n and n + 300; the lead-out falls at n +
       // 500.
       const std::string iso = Iso(dir, "MIXED");
       const int32_t n = Sectors(iso);
       return Built{WriteCue(dir, DataTrack(iso, 1) + AudioTracks(dir, 2)),
                    {IsoTrack(0, n), {n, 300, 0, 0, 0, 0}, {n + 300, 200, 0, 0, 0, 0}},
                    n + 500,
                    1,
                    {0},
                    {"MIXED"}};
     },
     3},
    {"CdExtra",
     [](const test::TempDir& dir) {
       // The ISO is made with -C so its addresses begin at sector 11900. The second audio track
       // runs up to that start, giving a length of 11900 - 300 = 11600.
       const int32_t start = 500 + kFirstGap;
       const std::string iso = Iso(dir, "EXTRA", {"-C", "0," + std::to_string(start)});
       const int32_t n = Sectors(iso);
       return Built{WriteCue(dir, AudioTracks(dir, 1) + "REM SESSION 02\n" + DataTrack(iso, 3)),
                    {{0, 300, 0, 0, 0, 0}, {300, start - 300, 0, 0, 0, 0}, IsoTrack(start, n)},
                    start + n,
                    2,
                    {start},
                    {"EXTRA"}};
     },
     3},
    {"IsoWithJoliet",
     [](const test::TempDir& dir) {
       const std::string iso = Iso(dir, "JOLIET");
       const int32_t n = Sectors(iso);
       return Built{iso, {IsoTrack(0, n)}, n, 1, {0}, {"JOLIET"}};
     },
     2},
    {"DescriptorsOneSectorLate",
     [](const test::TempDir& dir) {
       // One zero sector in front moves every descriptor one sector on, so the expected offset is
       // 17 and n counts the extra sector.
       Bytes image(2048, 0);
       const Bytes iso = test::ReadFileBytes(Iso(dir, "SHIFTED"));
       image.insert(image.end(), iso.begin(), iso.end());
       test::WriteFileBytes(dir / "shifted.img", image);
       const int32_t n = int32_t(image.size() / 2048);
       return Built{(dir / "shifted.img").string(), {IsoTrack(0, n, 1, 17)}, n, 1, {0}, {"SHIFTED"}};
     },
     2},
    {"ModeTwoXaTrack",
     [](const test::TempDir& dir) {
       // Each 2048-byte ISO sector is wrapped into a raw 2352-byte Mode 2 sector, so the track's
       // expected read mode is 2.
       const Bytes iso = test::ReadFileBytes(Iso(dir, "XA"));
       const int32_t n = int32_t(iso.size() / 2048);
       Bytes bin(size_t(n) * 2352);
       for (int32_t i = 0; i < n; ++i)
         platform::BuildMode2Sector(i, false, 0x08, &iso[size_t(i) * 2048], &bin[size_t(i) * 2352]);
       test::WriteFileBytes(dir / "xa.bin", bin);
       return Built{WriteCue(dir, DataTrack((dir / "xa.bin").string(), 1, "MODE2/2352")), {IsoTrack(0, n, 2)}, n,
                    1, {0}, {"XA"}};
     },
     2},
    {"ThreeSessionsNewestCurrent",
     [](const test::TempDir& dir) {
       // Each earlier track runs up to the next session's start, gap included; only the last track
       // is the bare image length.
       const Multisession m = MakeSessions(dir, 3);
       const int32_t n3 = Sectors(m.images[2]);
       return Built{WriteCue(dir, DataTrack(m.images[0], 1) + "REM SESSION 02\n" + DataTrack(m.images[1], 2) +
                                      "REM SESSION 03\n" + DataTrack(m.images[2], 3)),
                    {IsoTrack(0, m.starts[1]), IsoTrack(m.starts[1], m.starts[2] - m.starts[1]),
                     IsoTrack(m.starts[2], n3)},
                    m.starts[2] + n3,
                    3,
                    {0, m.starts[1], m.starts[2]},
                    {"s1", "s2", "s3"}};
     },
     2},
    {"ElToritoInSessionOneOnly",
     [](const test::TempDir& dir) {
       // The boot catalog is only in session 1, and the newest volume decides, so bootable stays
       // false.
       const Multisession m = MakeSessions(dir, 2, true);
       const int32_t n2 = Sectors(m.images[1]);
       return Built{WriteCue(dir, DataTrack(m.images[0], 1) + "REM SESSION 02\n" + DataTrack(m.images[1], 2)),
                    {IsoTrack(0, m.starts[1]), IsoTrack(m.starts[1], n2)},
                    m.starts[1] + n2,
                    2,
                    {0, m.starts[1]},
                    {"s1", "s2"},
                    false};
     },
     2},
    {"ElToritoSingleSession",
     [](const test::TempDir& dir) {
       const Multisession m = MakeSessions(dir, 1, true);
       const int32_t n = Sectors(m.images[0]);
       return Built{m.images[0], {IsoTrack(0, n)}, n, 1, {0}, {"s1"}, true};
     },
     2},
    {"LastSessionMissingFromToc",
     [](const test::TempDir& dir) {
       // The ISO 9660 volume space size is read little-endian at byte 80 of the descriptor in
       // sector 16.
       const Multisession m = MakeSessions(dir, 2);
       // The lost track's length is the volume space size of its descriptor.
       const Bytes s2 = test::ReadFileBytes(m.images[1]);
       const int32_t space = int32_t(ReadLE32(ByteSpan(s2), 16 * 2048 + 80));
       // The TOC lists one session and no lead-out (0). The first track is only the image's
       // length, and the recovered second track expects read mode 3; both volumes are still
       // mounted.
       return Built{WriteCue(dir, DataTrack(m.images[0], 1) + "REM SESSION 02\n" + DataTrack(m.images[1], 2),
                             "toc-omits-last-session\n"),
                    {IsoTrack(0, Sectors(m.images[0])), IsoTrack(m.starts[1], space, 3)},
                    0,
                    1,
                    {0, m.starts[1]},
                    {"s1", "s2"}};
     },
     2},
    {"OpenLastSession",
     [](const test::TempDir& dir) {
       const std::string iso = Iso(dir, "OPEN");
       const int32_t n = Sectors(iso);
       // Iso writes name + ".iso", so the drive file refers to OPEN.iso. The session is marked
       // appendable, yet the same table as a closed disc is expected.
       test::WriteTextFile(dir / "open.vtdrive", "disc OPEN.iso\nappendable\n");
       return Built{(dir / "open.vtdrive").string(), {IsoTrack(0, n)}, n, 1, {0}, {"OPEN"}};
     },
     2},
    {"DvdProfile",
     [](const test::TempDir& dir) {
       const std::string iso = Iso(dir, "DVD");
       const int32_t n = Sectors(iso);
       // The drive reports the given profile, while the expected table is the same as for a plain
       // ISO.
       test::WriteTextFile(dir / "dvd.vtdrive", "disc DVD.iso\nprofile 0010\n");
       return Built{(dir / "dvd.vtdrive").string(), {IsoTrack(0, n)}, n, 1, {0}, {"DVD"}};
     },
     2},
};

class Layouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(Layouts, TrackTableVolumesAndResult) {
  // Every row builds at least one image with genisoimage; without the tool the test is skipped.
  VT_REQUIRE_TOOL("genisoimage");
  const LayoutCase& c = GetParam();
  test::TempDir dir;
  const Built want = c.build(dir);
  // An empty file name opens the drive with no disc loaded.
  test::EmulatedRig rig("standard", want.file);
  ASSERT_TRUE(rig.opened);
  if (!want.file.empty()) {
    ASSERT_TRUE(rig.loaded) << rig.emu->LoadError();
  }
  // Snapshot of the drive's mode pages, compared after the analysis.
  const platform::ModeState before = rig.emu->Mode();

  TCDReader reader(rig.list.GetDrive(0));
  EXPECT_EQ(reader.Analyse(), c.result);
  EXPECT_EQ(reader.GetLastAnalysis(), c.result);

  // Asserted so the loop below indexes only existing tracks.
  ASSERT_EQ(reader.GetTrackCount(), int(want.tracks.size()));
  for (size_t i = 0; i < want.tracks.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "track " << i + 1);
    const Track& w = want.tracks[i];
    const TTrackEntry t = reader.GetTrack(int(i));
    EXPECT_EQ(t.start, w.start);
    EXPECT_EQ(t.length, w.length);
    EXPECT_EQ(t.kind, w.kind);
    EXPECT_EQ(t.flags, w.flags);
    EXPECT_EQ(t.readMode, w.readMode);
    EXPECT_EQ(t.descriptorOffset, w.offset);
  }
  EXPECT_EQ(reader.GetLeadOut(), want.leadOut);
  EXPECT_EQ(reader.GetSessionCount(), want.sessions);

  // Asserted before labels and readers are indexed by the same positions.
  ASSERT_EQ(reader.ReaderCount(), int(want.volumes.size()));
  for (size_t i = 0; i < want.volumes.size(); ++i) {
    EXPECT_EQ(reader.GetReaderEntry(int(i)).name, "ISO_READER");
    EXPECT_EQ(reader.GetReaderEntry(int(i)).volumeStart, want.volumes[i]);
    ASSERT_TRUE(reader.GetReaderEntry(int(i)).reader);
    EXPECT_EQ(reader.GetReaderEntry(int(i)).reader->GetVolumeLabel(), want.labels[i]);
  }
  if (!want.volumes.empty()) {
    // The current reader is the last one listed, the newest volume.
    EXPECT_EQ(reader.GetCurrentReader(), int(want.volumes.size()) - 1);
  }
  // Only the newest volume's boot record counts.
  EXPECT_EQ(reader.GetBootCatalogSector() != 0, want.bootable);
  // The analysis leaves the drive's retry count and every mode page as it found them.
  EXPECT_EQ(rig.emu->Mode(), before);
}

INSTANTIATE_TEST_SUITE_P(Discs, Layouts, ::testing::ValuesIn(kLayouts),
                         [](const testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

TEST(Analysis, RetryCountIsPutBackAndAnEarlierDiscIsForgotten) {
  VT_REQUIRE_TOOL("genisoimage");
  test::TempDir dir;
  test::EmulatedRig rig("standard", Iso(dir, "FIRST"));
  ASSERT_TRUE(rig.loaded);
  TCDReader reader(rig.list.GetDrive(0));
  ASSERT_EQ(reader.Analyse(), 2);
  ASSERT_EQ(reader.ReaderCount(), 1);

  // The drive's own retry count (5 here) was changed for the analysis and put back.
  rig.emu->ClearLog();
  // Page 0x01 byte 3 is the read retry count in the MMC error recovery page; the analysis must
  // restore this value.
  rig.emu->Mode().pages[0x01][3] = 5;
  ASSERT_EQ(reader.Analyse(), 2);
  int selects = 0;
  for (const auto& cmd : rig.emu->Log())
    if (cmd.cdb[0] == 0x55 || cmd.cdb[0] == 0x15) ++selects;
  EXPECT_GE(selects, 2);
  EXPECT_EQ(rig.emu->Mode().ReadRetryCount(), 5);
  EXPECT_EQ(reader.ReaderCount(), 1);

  // After the disc is removed, a new analysis must drop the earlier tracks and readers rather than
  // keep them.
  rig.emu->RemoveDisc();
  EXPECT_EQ(reader.Analyse(), 0);
  EXPECT_EQ(reader.GetTrackCount(), 0);
  EXPECT_EQ(reader.ReaderCount(), 0);
}

TEST(Analysis, LostTrackIsNotAppendedToAFullTable) {
  VT_REQUIRE_TOOL("genisoimage");
  test::TempDir dir;
  const Multisession m = MakeSessions(dir, 2);
  const std::string file = WriteCue(dir, DataTrack(m.images[0], 1) + "REM SESSION 02\n" + DataTrack(m.images[1], 2),
                                    "toc-omits-last-session\n");
  test::EmulatedRig rig("standard", file);
  ASSERT_TRUE(rig.loaded) << rig.emu->LoadError();
  TCDReader reader(rig.list.GetDrive(0));
  // No Analyse has run, so the table starts empty. A descriptor at session start + 16 appends one
  // track beginning at that session's start.
  EXPECT_TRUE(reader.SearchLostIsoTrack(m.starts[1] + 16));
  EXPECT_EQ(reader.GetTrackCount(), 1);
  EXPECT_EQ(reader.GetTrackStart(0), m.starts[1]);

  // Each search appends one more track, until the table is full.
  while (reader.GetTrackCount() < kMaxTracks) ASSERT_TRUE(reader.SearchLostIsoTrack(m.starts[1] + 16));
  EXPECT_FALSE(reader.SearchLostIsoTrack(m.starts[1] + 16));
  EXPECT_EQ(reader.GetTrackCount(), kMaxTracks);
  // Not a descriptor: nothing is appended.
  reader.ClearTracks();
  ASSERT_TRUE(reader.SearchLostIsoTrack(m.starts[1] + 16));
  EXPECT_FALSE(reader.SearchLostIsoTrack(m.starts[1] + 15));
  EXPECT_EQ(reader.GetTrackCount(), 1);
}

}  // namespace
}  // namespace vt
