// Disc layouts of the emulated drive beyond one closed session: a blank disc,
// a last session that the table of contents leaves out, and CD-ROM XA Mode 2
// sectors of both forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "platform/pCdSector.h"
#include "platform/pEmulatedDrive.h"
#include "tests/platform/scsiSend.h"
#include "tests/support/testEnv.h"

namespace vt::platform {
namespace {

using vt::test::Answer;
using vt::test::Bytes;
using vt::test::Send;

Bytes Read10(uint32_t lba) {
  return {0x28, 0, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8), uint8_t(lba), 0, 0, 1, 0};
}
Bytes ReadCd(uint32_t lba, uint8_t type, uint8_t fields) {
  return {0xBE, uint8_t(type << 2), uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8), uint8_t(lba),
          0, 0, 1, fields, 0, 0};
}
Bytes ReadToc(uint8_t format) { return {0x43, 0, format, 0, 0, 0, 0, 0x03, 0x24, 0}; }
Bytes TrackInfo(uint32_t track) {
  return {0x52, 1, uint8_t(track >> 24), uint8_t(track >> 16), uint8_t(track >> 8), uint8_t(track), 0, 0, 36, 0};
}
const Bytes kDiscInfo = {0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0};
uint32_t Be32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

TEST(EmulatedLayouts, BlankDiscHasOnlyTheInvisibleTrack) {
  test::TempDir dir;
  test::WriteTextFile(dir / "blank.vtdrive", "blank\n");
  EmulatedDrive drive;
  ASSERT_TRUE(drive.LoadFile((dir / "blank.vtdrive").string())) << drive.LoadError();

  Answer toc = Send(drive, ReadToc(0), 804);
  ASSERT_EQ(toc.status, 0);
  ASSERT_EQ(toc.data.size(), 12u);  // header and the lead-out only
  EXPECT_EQ(toc.data[2], 1);
  EXPECT_EQ(toc.data[3], 0);
  EXPECT_EQ(toc.data[6], 0xAA);
  EXPECT_EQ(Send(drive, ReadToc(2), 804).sense, (SenseCode{5, 0x24, 0}));

  Answer info = Send(drive, kDiscInfo, 34);
  ASSERT_EQ(info.status, 0);
  EXPECT_EQ(info.data[2], 0);  // empty disc, empty last session

  Answer invisible = Send(drive, TrackInfo(0xFF), 36);
  ASSERT_EQ(invisible.status, 0);
  EXPECT_EQ(invisible.data[2], 1);
  EXPECT_EQ(invisible.data[6] & 0x40, 0x40);  // blank
  EXPECT_EQ(Be32(invisible.data, 8), 0u);
  EXPECT_EQ(Send(drive, Read10(16), 2048).sense, (SenseCode{5, 0x21, 0}));
}

// Two sessions of Mode 1 data: 20 sectors of 'a', then 30 of 'b'.
class HiddenSession : public ::testing::Test {
 protected:
  void SetUp() override {
    test::WriteFileBytes(dir / "s1.iso", Bytes(20 * 2048, 'a'));
    test::WriteFileBytes(dir / "s2.iso", Bytes(30 * 2048, 'b'));
    test::WriteTextFile(dir / "disc.cue",
                        "FILE \"s1.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n"
                        "REM SESSION 02\n"
                        "FILE \"s2.iso\" BINARY\n  TRACK 02 MODE1/2048\n    INDEX 01 00:00:00\n");
    test::WriteTextFile(dir / "drive.vtdrive", "disc disc.cue\ntoc-omits-last-session\n");
    ASSERT_TRUE(drive.LoadFile((dir / "drive.vtdrive").string())) << drive.LoadError();
  }
  test::TempDir dir;
  EmulatedDrive drive;
  static constexpr int32_t kSecondStart = 20 + 11400;
};

TEST_F(HiddenSession, TocListsTheFirstSessionButEverySectorReads) {
  Answer toc = Send(drive, ReadToc(0), 804);
  ASSERT_EQ(toc.data.size(), 4u + 2 * 8);
  EXPECT_EQ(toc.data[3], 1);
  EXPECT_EQ(toc.data[4 + 8 + 2], 0xAA);
  EXPECT_EQ(Be32(toc.data, 4 + 8 + 4), 20u);

  // The full TOC holds one session whose B0 point names the hidden one.
  Answer full = Send(drive, ReadToc(2), 804);
  ASSERT_EQ(full.status, 0);
  EXPECT_EQ(full.data[3], 1);
  bool b0 = false;
  for (size_t at = 4; at + 11 <= full.data.size(); at += 11) {
    if (full.data[at + 3] != 0xB0) continue;
    b0 = true;
    EXPECT_EQ(full.data[at + 4] * 4500 + full.data[at + 5] * 75 + full.data[at + 6], kSecondStart);
  }
  EXPECT_TRUE(b0);

  Answer info = Send(drive, kDiscInfo, 34);
  EXPECT_EQ(info.data[4], 1);  // sessions
  EXPECT_EQ(info.data[6], 1);  // last track of the last session
  EXPECT_EQ(Send(drive, TrackInfo(2), 36).sense, (SenseCode{5, 0x24, 0}));
  EXPECT_EQ(Send(drive, TrackInfo(0xFF), 36).sense, (SenseCode{5, 0x24, 0}));
  EXPECT_EQ(Send(drive, Read10(kSecondStart + 16), 2048).data, Bytes(2048, 'b'));
}

TEST(EmulatedLayouts, Mode2FormsAreToldApartBySubHeader) {
  test::TempDir dir;
  Bytes bin(2 * 2352);
  Bytes form1(2048, 0x11), form2(2324, 0x22);
  BuildMode2Sector(0, false, 0x08, form1.data(), &bin[0]);
  BuildMode2Sector(1, true, 0x00, form2.data(), &bin[2352]);
  test::WriteFileBytes(dir / "xa.bin", bin);
  test::WriteTextFile(dir / "xa.cue", "FILE \"xa.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
  EmulatedDrive drive;
  ASSERT_TRUE(drive.LoadFile((dir / "xa.cue").string())) << drive.LoadError();

  // Form 1 EDC covers the sub-header and the user data (CD-ROM XA).
  EXPECT_EQ(CdEdc(0, &bin[16], 8 + 2048),
            uint32_t(bin[2072]) | uint32_t(bin[2073]) << 8 | uint32_t(bin[2074]) << 16 | uint32_t(bin[2075]) << 24);
  struct Case {
    uint32_t lba;
    uint8_t type;
    uint8_t fields;
    uint8_t status;
    Bytes data;
  };
  Bytes subAndForm1(8 + form1.size());
  const uint8_t subHeader[8] = {0, 0, 0x08, 0, 0, 0, 0x08, 0};
  std::copy(std::begin(subHeader), std::end(subHeader), subAndForm1.begin());
  std::copy(form1.begin(), form1.end(), subAndForm1.begin() + 8);
  const Case cases[] = {
      {0, 4, 0x10, 0, form1},         // Form 1 user data
      {0, 4, 0x50, 0, subAndForm1},   // with the sub-header
      {1, 5, 0x10, 0, form2},         // Form 2 user data
      {0, 5, 0x10, 2, {}},            // Form 2 asked of a Form 1 sector
      {1, 4, 0x10, 2, {}},            // Form 1 asked of a Form 2 sector
      {1, 2, 0x10, 2, {}},            // Mode 1 asked of a Mode 2 sector
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "lba " << c.lba << " type " << int(c.type));
    Answer a = Send(drive, ReadCd(c.lba, c.type, c.fields), 2352);
    EXPECT_EQ(a.status, c.status);
    if (c.status == 0) {
      EXPECT_EQ(a.data, c.data);
    } else {
      EXPECT_EQ(a.sense, (SenseCode{5, 0x64, 0}));
    }
  }
  EXPECT_EQ(Send(drive, Read10(0), 2048).data, form1);
}

}  // namespace
}  // namespace vt::platform
