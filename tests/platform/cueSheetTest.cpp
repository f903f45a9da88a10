// The emulated drive reads each cue sheet of the table as the disc it
// describes: its table of contents, and every sector the source file's own
// bytes (silence where the disc has sectors that no file holds). A broken
// sheet leaves the drive empty, with a message naming its line.
#include <gtest/gtest.h>

#include "platform/pEmulatedDrive.h"
#include "tests/platform/cueSheetCases.h"
#include "tests/platform/scsiSend.h"
#include "tests/support/testEnv.h"

namespace vt::platform {
namespace {

using test::Bytes;

// READ CD of one sector, any type, the whole 2352 bytes.
Bytes ReadRawSector(EmulatedDrive& drive, int32_t lba) {
  const uint32_t at = uint32_t(lba);
  const test::Answer a = test::Send(
      drive, {0xBE, 0, uint8_t(at >> 24), uint8_t(at >> 16), uint8_t(at >> 8), uint8_t(at), 0, 0, 1, 0xF8, 0, 0}, 2352);
  EXPECT_EQ(a.status, 0) << "sector " << lba;
  return a.data;
}

TEST(CueSheets, ReadAsTheDiscTheyDescribe) {
  for (const test::CueCase& c : test::CueCases()) {
    if (c.tracks.empty()) continue;
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const auto sheet = test::WriteCueCase(dir.path(), c);
    EmulatedDrive drive;
    ASSERT_TRUE(drive.LoadFile(sheet.string())) << drive.LoadError();

    std::vector<test::CueTrackRow> tracks;
    for (const DiscTrack& t : drive.Disc()->Tracks()) tracks.push_back({t.number, t.start, t.length});
    EXPECT_EQ(tracks, c.tracks);
    if (c.warning.empty()) {
      EXPECT_TRUE(drive.LoadWarnings().empty()) << drive.LoadWarnings().front();
    } else {
      ASSERT_EQ(drive.LoadWarnings().size(), 1u);
      EXPECT_NE(drive.LoadWarnings()[0].find(c.warning), std::string::npos) << drive.LoadWarnings()[0];
    }
    for (const test::CuePiece& p : c.layout) {
      for (int32_t i = 0; i < p.count; ++i) {
        const Bytes expected = p.source.empty() ? Bytes(2352, 0) : test::CueSourceSector(p.source, p.from + i);
        const Bytes read = ReadRawSector(drive, p.lba + i);
        if (read != expected) {
          ADD_FAILURE() << "sector " << p.lba + i << " is not " << (p.source.empty() ? "silence" : p.source) << " "
                        << p.from + i;
          break;
        }
      }
    }
  }
}

TEST(CueSheets, BrokenSheetsNameTheirLineAndLeaveTheDriveEmpty) {
  for (const test::CueCase& c : test::CueCases()) {
    if (!c.tracks.empty()) continue;
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const auto sheet = test::WriteCueCase(dir.path(), c);
    EmulatedDrive drive;
    EXPECT_FALSE(drive.LoadFile(sheet.string()));
    EXPECT_FALSE(drive.HasDisc());
    const std::string& error = drive.LoadError();
    const std::string where = c.errorLine ? ":" + std::to_string(c.errorLine) + ": " : std::string(": ");
    EXPECT_NE(error.find(c.name + ".cue" + where), std::string::npos) << error;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace vt::platform
