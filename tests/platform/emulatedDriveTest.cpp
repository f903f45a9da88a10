// The emulated drive against discs built at test time: an ISO from
// genisoimage and a raw BIN with a cue sheet (data, audio from sox, a second
// session).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "platform/pCdSector.h"
#include "platform/pEmulatedDrive.h"
#include "tests/platform/scsiSend.h"
#include "tests/support/isoImage.h"
#include "tests/support/testEnv.h"

namespace vt::platform {
namespace {

using vt::test::Answer;
using vt::test::Bytes;
using vt::test::Send;

Bytes Read10(uint32_t lba, uint16_t count) {
  return {0x28, 0, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8), uint8_t(lba), 0,
          uint8_t(count >> 8), uint8_t(count), 0};
}
Bytes ReadCd(uint32_t lba, uint32_t count, uint8_t type, uint8_t fields, uint8_t sub = 0) {
  return {0xBE, uint8_t(type << 2), uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8), uint8_t(lba),
          uint8_t(count >> 16), uint8_t(count >> 8), uint8_t(count), fields, sub, 0};
}
Bytes ReadToc(bool msf, uint8_t format = 0, uint8_t start = 0) {
  return {0x43, uint8_t(msf ? 2 : 0), format, 0, 0, 0, start, 0x03, 0x24, 0};
}

// One ISO made by genisoimage; its sectors are the reference.
class IsoDisc : public ::testing::Test {
 protected:
  void SetUp() override {
    VT_REQUIRE_TOOL("genisoimage");
    std::filesystem::create_directories(dir / "tree");
    test::WriteTextFile(dir / "tree" / "readme.txt", std::string(5000, 'r'));
    ASSERT_TRUE(test::IsoImage(dir / "tree", dir / "disc.iso").Joliet().Made());
    iso = test::ReadFileBytes(dir / "disc.iso");
    ASSERT_TRUE(drive.LoadFile((dir / "disc.iso").string())) << drive.LoadError();
  }
  test::TempDir dir;
  Bytes iso;
  EmulatedDrive drive;
};

TEST_F(IsoDisc, InquiryTocAndRead10ReturnTheImage) {
  Answer inq = Send(drive, {0x12, 0, 0, 0, 96, 0}, 96);
  ASSERT_EQ(inq.status, 0);
  ASSERT_EQ(inq.data.size(), 36u);
  EXPECT_EQ(inq.data[0], 0x05);
  EXPECT_EQ(std::string(inq.data.begin() + 8, inq.data.begin() + 16), "VANTOREL");

  const int32_t sectors = int32_t(iso.size() / 2048);
  Answer toc = Send(drive, ReadToc(false), 804);
  ASSERT_EQ(toc.status, 0);
  ASSERT_EQ(toc.data.size(), 20u);
  EXPECT_EQ(Bytes(toc.data.begin(), toc.data.begin() + 4), (Bytes{0, 18, 1, 1}));
  EXPECT_EQ(toc.data[5], 0x14);  // ADR 1, data track
  EXPECT_EQ(toc.data[14], 0xAA);
  EXPECT_EQ(uint32_t(toc.data[16]) << 24 | toc.data[17] << 16 | toc.data[18] << 8 | toc.data[19], uint32_t(sectors));

  Answer msf = Send(drive, ReadToc(true), 804);
  const Msf lo = LbaToMsf(sectors);
  EXPECT_EQ(Bytes(msf.data.begin() + 8, msf.data.begin() + 12), (Bytes{0, 0, 2, 0}));
  EXPECT_EQ(Bytes(msf.data.begin() + 16, msf.data.end()), (Bytes{0, lo.minute, lo.second, lo.frame}));

  Answer pvd = Send(drive, Read10(16, 2), 4096);
  ASSERT_EQ(pvd.status, 0);
  EXPECT_EQ(pvd.data, Bytes(iso.begin() + 16 * 2048, iso.begin() + 18 * 2048));
}

// A single sector read fills the image's read-ahead of 32 sectors; a
// transfer after it that lies partly inside it must still be the image.
TEST_F(IsoDisc, TransfersAroundTheReadAheadReturnTheImage) {
  ASSERT_GE(iso.size() / 2048, 70u);
  struct Case {
    const char* what;
    uint32_t lba;
    uint16_t count;
  };
  for (const Case& c : {Case{"starts inside, ends past", 30, 32}, Case{"the read-ahead itself", 20, 32},
                        Case{"last sector inside, one past", 51, 2}, Case{"starts before it", 19, 2},
                        Case{"inside entirely", 25, 4}}) {
    const Answer small = Send(drive, Read10(20, 1), 2048);
    ASSERT_EQ(small.data, Bytes(iso.begin() + 20 * 2048, iso.begin() + 21 * 2048)) << c.what;
    const Answer big = Send(drive, Read10(c.lba, c.count), uint32_t(c.count) * 2048);
    ASSERT_EQ(big.status, 0) << c.what;
    EXPECT_EQ(big.data, Bytes(iso.begin() + c.lba * 2048, iso.begin() + (c.lba + c.count) * 2048)) << c.what;
  }
}

// An image cut short while it is loaded: the read-ahead holds only what its
// read returned, so a sector the file no longer has is a read error, never
// the bytes of an earlier read-ahead.
TEST_F(IsoDisc, ASectorPastAShortenedImageDoesNotReadAsAnEarlierOne) {
  ASSERT_GE(iso.size() / 2048, 70u);
  ASSERT_EQ(Send(drive, Read10(20, 1), 2048).data, Bytes(iso.begin() + 20 * 2048, iso.begin() + 21 * 2048));
  std::filesystem::resize_file(dir / "disc.iso", 45 * 2048);
  const Answer last = Send(drive, Read10(44, 1), 2048);  // still in the read-ahead taken before
  EXPECT_EQ(last.data, Bytes(iso.begin() + 44 * 2048, iso.begin() + 45 * 2048));
  for (const uint32_t lba : {60u, 45u, 21u + 32u}) {
    const Answer gone = Send(drive, Read10(lba, 1), 2048);
    EXPECT_NE(gone.status, 0) << lba;
  }
  // A read-ahead that the file's end cuts short, then a sector past it.
  ASSERT_EQ(Send(drive, Read10(43, 1), 2048).data, Bytes(iso.begin() + 43 * 2048, iso.begin() + 44 * 2048));
  EXPECT_EQ(Send(drive, Read10(44, 1), 2048).data, Bytes(iso.begin() + 44 * 2048, iso.begin() + 45 * 2048));
  EXPECT_NE(Send(drive, Read10(45, 1), 2048).status, 0);
}

TEST_F(IsoDisc, ReadCdRawSectorCarriesHeaderEdcAndUserData) {
  Answer raw = Send(drive, ReadCd(16, 1, 2, 0xF8), 2352);
  ASSERT_EQ(raw.status, 0);
  ASSERT_EQ(raw.data.size(), 2352u);
  EXPECT_EQ(Bytes(raw.data.begin(), raw.data.begin() + 16),
            (Bytes{0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0x00, 0x02, 0x16, 0x01}));
  EXPECT_EQ(Bytes(raw.data.begin() + 16, raw.data.begin() + 2064), Bytes(iso.begin() + 16 * 2048, iso.begin() + 17 * 2048));
  // The EDC closes the CRC: running it over the data and the stored EDC leaves 0.
  EXPECT_EQ(CdEdc(0, raw.data.data(), 2068), 0u);
  EXPECT_NE(CdEdc(0, raw.data.data(), 2064), 0u);

  // Field selections: user data only, header only, a wrong expected type.
  EXPECT_EQ(Send(drive, ReadCd(16, 2, 0, 0x10), 4096).data.size(), 4096u);
  EXPECT_EQ(Send(drive, ReadCd(16, 1, 0, 0x20), 2352).data, (Bytes{0x00, 0x02, 0x16, 0x01}));
  // Sync and header of two sectors: the first 16 bytes of each raw sector.
  Bytes heads(raw.data.begin(), raw.data.begin() + 16);
  const Bytes raw17 = Send(drive, ReadCd(17, 1, 2, 0xF8), 2352).data;
  ASSERT_EQ(raw17.size(), 2352u);
  heads.insert(heads.end(), raw17.begin(), raw17.begin() + 16);
  EXPECT_EQ(Send(drive, ReadCd(16, 2, 0, 0xA0), 4704).data, heads);
  Answer wrongType = Send(drive, ReadCd(16, 1, 1, 0x10), 2352);
  EXPECT_EQ(wrongType.status, 2);
  EXPECT_EQ(wrongType.sense, (SenseCode{5, 0x64, 0}));
  Answer q = Send(drive, ReadCd(16, 1, 0, 0x10, 2), 2064);
  ASSERT_EQ(q.data.size(), 2064u);
  EXPECT_EQ(Bytes(q.data.begin() + 2048, q.data.begin() + 2058),
            (Bytes{0x41, 0x01, 0x01, 0x00, 0x00, 0x16, 0x00, 0x00, 0x02, 0x16}));
}

TEST_F(IsoDisc, ErrorsOfRangesFieldsAndOpcodes) {
  const uint32_t past = uint32_t(iso.size() / 2048);
  struct Case {
    Bytes cdb;
    SenseCode sense;
  };
  for (const Case& c : {Case{Read10(past, 1), {5, 0x21, 0}},
                        Case{ReadToc(false, 0, 2), {5, 0x24, 0}},
                        Case{ReadToc(false, 7), {5, 0x24, 0}},
                        Case{{0xA8, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, {5, 0x20, 0}},
                        Case{{0x12, 1, 0x83, 0, 96, 0}, {5, 0x24, 0}}}) {
    Answer a = Send(drive, c.cdb, 2048);
    EXPECT_EQ(a.status, 2) << int(c.cdb[0]);
    EXPECT_EQ(a.sense, c.sense) << int(c.cdb[0]);
  }
  // The failure stays pending for REQUEST SENSE, once.
  Answer rs = Send(drive, {0x03, 0, 0, 0, 18, 0}, 18);
  EXPECT_EQ(rs.data[2], 5);
  EXPECT_EQ(rs.data[12], 0x24);
  EXPECT_EQ(Send(drive, {0x03, 0, 0, 0, 18, 0}, 18).data[2], 0);
}

TEST_F(IsoDisc, SenseRangeRemovalAndCommandLog) {
  drive.AddFault({FaultKind::Sense, 20, 22, {3, 0x11, 0x05}});
  drive.ClearLog();
  Answer bad = Send(drive, Read10(18, 4), 8192);
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.sense, (SenseCode{3, 0x11, 0x05}));
  EXPECT_EQ(bad.info, 20u);             // the first sector that failed
  EXPECT_EQ(bad.data, Bytes(iso.begin() + 18 * 2048, iso.begin() + 20 * 2048));  // the two good sectors before it
  EXPECT_EQ(Send(drive, Read10(23, 1), 2048).status, 0);
  EXPECT_EQ(Send(drive, ReadCd(22, 1, 0, 0x10), 2048).status, 2);
  Answer badCd = Send(drive, ReadCd(17, 4, 2, 0x10), 8192);
  EXPECT_EQ(badCd.status, 2);
  EXPECT_EQ(badCd.data, Bytes(iso.begin() + 17 * 2048, iso.begin() + 20 * 2048));

  drive.RemoveAfterCommands(2);
  EXPECT_EQ(Send(drive, {0, 0, 0, 0, 0, 0}).status, 0);
  EXPECT_EQ(Send(drive, {0, 0, 0, 0, 0, 0}).status, 0);
  Answer gone = Send(drive, {0, 0, 0, 0, 0, 0});
  EXPECT_EQ(gone.sense, (SenseCode{2, 0x3A, 0}));
  EXPECT_EQ(Send(drive, {0x03, 0, 0, 0, 18, 0}, 18).data[12], 0x3A);
  EXPECT_EQ(Send(drive, {0x12, 0, 0, 0, 36, 0}, 36).status, 0);  // INQUIRY needs no disc

  const auto& log = drive.Log();
  ASSERT_EQ(log.size(), 9u);
  EXPECT_EQ(log[0].cdb, Read10(18, 4));
  EXPECT_EQ(log[0].status, 2);
  EXPECT_EQ(log[0].transferred, 4096u);
  EXPECT_EQ(log[6].sense, (SenseCode{2, 0x3A, 0}));
}

TEST(EmulatedDrive, EmptyDriveIsNotReady) {
  EmulatedDrive drive;
  for (const Bytes& cdb : {Bytes{0, 0, 0, 0, 0, 0}, Read10(0, 1), ReadToc(false)}) {
    Answer a = Send(drive, cdb, 2048);
    EXPECT_EQ(a.status, 2);
    EXPECT_EQ(a.sense, (SenseCode{2, 0x3A, 0}));
  }
}

// A raw BIN: track 1 Mode 1/2352 (10 sectors), track 2 audio (300 sectors,
// INDEX 00 two seconds before INDEX 01), then session 2 with a Mode 1 track.
class CueDisc : public ::testing::Test {
 protected:
  void SetUp() override {
    VT_REQUIRE_TOOL("sox");
    Bytes bin(10 * 2352);
    for (int i = 0; i < 10; ++i) {
      uint8_t user[2048];
      std::memset(user, 'a' + i, sizeof user);
      BuildMode1Sector(i, user, &bin[size_t(i) * 2352]);
    }
    auto r = test::Run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "-e", "signed", "-t", "raw",
                        (dir / "audio.raw").string(), "synth", "4", "sine", "440"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    pcm = test::ReadFileBytes(dir / "audio.raw");
    ASSERT_EQ(pcm.size(), 300u * 2352);
    bin.insert(bin.end(), pcm.begin(), pcm.end());
    test::WriteFileBytes(dir / "disc.bin", bin);
    Bytes s2(5 * 2048, 'z');
    test::WriteFileBytes(dir / "s2.iso", s2);
    test::WriteTextFile(dir / "disc.cue",
                        "CATALOG 0012345678905\r\n"
                        "REM SESSION 01\r\n"
                        "FILE \"disc.bin\" BINARY\r\n"
                        "  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n"
                        "  TRACK 02 AUDIO\r\n    FLAGS DCP\r\n    INDEX 00 00:00:10\r\n    INDEX 01 00:02:10\r\n"
                        "REM SESSION 02\r\n"
                        "FILE \"s2.iso\" BINARY\r\n"
                        "  TRACK 03 MODE1/2048\r\n    INDEX 01 00:00:00\r\n");
  }
  test::TempDir dir;
  Bytes pcm;
};

TEST_F(CueDisc, LaysOutTracksAndSessions) {
  std::string error;
  auto disc = DiscImage::LoadCue((dir / "disc.cue").string(), error);
  ASSERT_TRUE(disc) << error;
  const auto& t = disc->Tracks();
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].start, 0);
  EXPECT_EQ(t[0].length, 160);  // up to INDEX 01 of track 2, its pre-gap included
  EXPECT_EQ(t[1].start, 160);
  EXPECT_EQ(t[1].length, 150);
  EXPECT_EQ(t[1].control, 2);
  EXPECT_EQ(t[2].start, 310 + 11400);
  EXPECT_EQ(t[2].session, 2);
  ASSERT_EQ(disc->Sessions().size(), 2u);
  EXPECT_EQ(disc->Sessions()[0].leadOut, 310);
  EXPECT_EQ(disc->LeadOut(), 310 + 11400 + 5);
  EXPECT_EQ(disc->CatalogNumber(), "0012345678905");

  // A first track whose file holds audio before its INDEX 01 keeps it as its
  // pre-gap from sector 0; its PREGAP lies before sector 0.
  test::WriteTextFile(dir / "pregap.cue",
                      "FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    PREGAP 00:01:00\n    INDEX 00 00:00:00\n"
                      "    INDEX 01 00:02:00\n  TRACK 02 AUDIO\n    INDEX 01 00:03:00\n");
  auto pregap = DiscImage::LoadCue((dir / "pregap.cue").string(), error);
  ASSERT_TRUE(pregap) << error;
  EXPECT_EQ(pregap->Tracks()[0].start, 150);
  EXPECT_EQ(pregap->Tracks()[0].length, 75);
  EXPECT_EQ(pregap->Tracks()[1].start, 225);
  EXPECT_EQ(pregap->LeadOut(), 310);
  const Bytes bin = test::ReadFileBytes(dir / "disc.bin");
  for (int32_t lba : {0, 149, 225}) {
    uint8_t raw[2352];
    ASSERT_TRUE(pregap->ReadRaw(lba, raw)) << lba;
    EXPECT_EQ(Bytes(raw, raw + 2352), Bytes(bin.begin() + lba * 2352, bin.begin() + (lba + 1) * 2352)) << lba;
  }

  std::string bad;
  test::WriteTextFile(dir / "bad.cue", "FILE \"disc.bin\" BINARY\n  TRACK 01 CDG\n");
  EXPECT_FALSE(DiscImage::LoadCue((dir / "bad.cue").string(), bad));
  EXPECT_NE(bad.find("CDG"), std::string::npos);
  test::WriteTextFile(dir / "missing.cue", "FILE \"nothere.bin\" BINARY\n  TRACK 01 AUDIO\n INDEX 01 00:00:00\n");
  EXPECT_FALSE(DiscImage::LoadCue((dir / "missing.cue").string(), bad));
}

TEST_F(CueDisc, ReadsEveryTrackKind) {
  EmulatedDrive drive;
  ASSERT_TRUE(drive.LoadFile((dir / "disc.cue").string())) << drive.LoadError();
  Answer toc = Send(drive, ReadToc(false), 804);
  ASSERT_EQ(toc.data.size(), 4u + 4 * 8);
  EXPECT_EQ(toc.data[3], 3);
  EXPECT_EQ(toc.data[5 + 8], 0x12);  // audio, copy permitted
  EXPECT_EQ(toc.data[4 + 16 + 7], uint8_t((310 + 11400) & 0xFF));

  Answer data = Send(drive, Read10(3, 1), 2048);
  EXPECT_EQ(data.data, Bytes(2048, 'd'));

  // Audio by READ CD: the PCM of the file; INDEX 00 sectors belong to track 1's range.
  Answer audio = Send(drive, ReadCd(160, 2, 1, 0x10), 2 * 2352);
  ASSERT_EQ(audio.status, 0);
  EXPECT_EQ(audio.data, Bytes(pcm.begin() + 150 * 2352, pcm.begin() + 152 * 2352));
  Answer audioByRead10 = Send(drive, Read10(160, 1), 2048);
  EXPECT_EQ(audioByRead10.sense, (SenseCode{5, 0x64, 0}));
  drive.Mode().blockLength = 2352;
  EXPECT_EQ(Send(drive, Read10(160, 1), 2352).data, Bytes(pcm.begin() + 150 * 2352, pcm.begin() + 151 * 2352));
  drive.Mode().blockLength = 2048;

  Answer gap = Send(drive, Read10(400, 1), 2048);
  EXPECT_EQ(gap.sense, (SenseCode{5, 0x21, 0}));
  EXPECT_EQ(Send(drive, Read10(310 + 11400 + 4, 1), 2048).data, Bytes(2048, 'z'));
  Answer sessions = Send(drive, ReadToc(false, 1), 12);
  EXPECT_EQ(sessions.data[3], 2);
  EXPECT_EQ(sessions.data[6], 3);
}

// A manifest as docs/DEVELOPING.md writes one: comments after statements and on
// lines of their own, CR LF line ends, a name whose extension is in capitals.
TEST_F(CueDisc, ManifestAddsModelFaultsAndRemoval) {
  test::WriteTextFile(dir / "DRIVE.VTDRIVE",
                      "# a scratched disc\r\n"
                      "disc disc.cue          # the ISO image or cue sheet, relative to the manifest\r\n"
                      "model standard         # the drive model to play (standard, mmc1, mmc2, mmc3, six-byte-mode,\r\n"
                      "                       # strict-select, fixed-recovery, bcd-full-toc, vendor-d8, ...)\r\n"
                      "sense 5-6 3/11/00      # reads touching sectors 5 to 6 fail with this sense (hex)\r\n"
                      "\r\n"
                      "remove-after 3 #then gone\r\n");
  EmulatedDrive drive;
  ASSERT_TRUE(drive.LoadFile((dir / "DRIVE.VTDRIVE").string())) << drive.LoadError();
  EXPECT_EQ(Send(drive, Read10(6, 1), 2048).sense, (SenseCode{3, 0x11, 0}));
  EXPECT_EQ(Send(drive, Read10(7, 1), 2048).status, 0);
  EXPECT_EQ(Send(drive, Read10(7, 1), 2048).status, 0);
  EXPECT_EQ(Send(drive, Read10(7, 1), 2048).sense, (SenseCode{2, 0x3A, 0}));

  test::WriteTextFile(dir / "bad.vtdrive", "disc disc.cue\nmodel nosuch\n");
  EmulatedDrive other;
  EXPECT_FALSE(other.LoadFile((dir / "bad.vtdrive").string()));
  EXPECT_FALSE(other.HasDisc());
  EXPECT_NE(other.LoadError().find("nosuch"), std::string::npos);
}

// Runs of whole CD-DA sectors are read straight from the file: they answer
// what the disc holds sector by sector, a failing sector ends the transfer
// before it as on every read, and the answer room one command leaves behind
// never reaches the next one's answer.
TEST_F(CueDisc, AudioRunsAnswerAsTheDiscHoldsThem) {
  test::WriteTextFile(dir / "audio.vtdrive", "disc disc.cue\nsense 230 3/11/00\n");
  EmulatedDrive drive;
  ASSERT_TRUE(drive.LoadFile((dir / "audio.vtdrive").string())) << drive.LoadError();
  // Audio sector s holds the PCM's frame s - 10 (INDEX 00 from sector 150).
  const auto pcmAt = [&](int32_t lba, int32_t count) {
    return Bytes(pcm.begin() + (lba - 10) * 2352, pcm.begin() + (lba - 10 + count) * 2352);
  };
  for (const uint8_t fields : {uint8_t(0x10), uint8_t(0xF8), uint8_t(0x80)})
    EXPECT_EQ(Send(drive, ReadCd(150, 27, 0, fields), 27 * 2352).data, pcmAt(150, 27)) << int(fields);
  Answer failing = Send(drive, ReadCd(225, 10, 1, 0x10), 10 * 2352);
  EXPECT_EQ(failing.status, 2);
  EXPECT_EQ(failing.info, 230u);
  EXPECT_EQ(failing.data, pcmAt(225, 5));
  // C2 pointers and sub-channel data go sector by sector, the audio in place.
  Answer withC2 = Send(drive, ReadCd(280, 2, 1, 0x12), 2 * (2352 + 294));
  ASSERT_EQ(withC2.data.size(), 2u * (2352 + 294));
  EXPECT_EQ(Bytes(withC2.data.begin(), withC2.data.begin() + 2352), pcmAt(280, 1));
  EXPECT_EQ(Bytes(withC2.data.begin() + 2352 + 294, withC2.data.end() - 294), pcmAt(281, 1));
  // A run past the audio track's end reads up to it, then fails there.
  Answer past = Send(drive, ReadCd(305, 10, 1, 0x10), 10 * 2352);
  EXPECT_EQ(past.status, 2);
  EXPECT_EQ(past.data, pcmAt(305, 5));
  Answer inquiry = Send(drive, {0x12, 0, 0, 0, 36, 0}, 36);
  EXPECT_EQ(inquiry.data.size(), 36u);
  EXPECT_EQ(inquiry.data[0], 0x05);
}

// "jitter" and "unstable" reach the drive's CD-DA faults: reads that start in
// a jittery range land a few 24-byte steps off, reads that touch an unstable
// sector never give the same bytes twice; reads elsewhere are the file's.
TEST_F(CueDisc, ManifestJitterAndUnstableReachAudioReads) {
  test::WriteTextFile(dir / "audio.vtdrive", "disc disc.cue\njitter 200-220 # a worn stretch\nunstable 250\n");
  EmulatedDrive drive;
  ASSERT_TRUE(drive.LoadFile((dir / "audio.vtdrive").string())) << drive.LoadError();
  // Audio sector s holds the PCM's frame s - 10.
  const auto pcmAt = [&](int32_t lba, int32_t count) {
    return Bytes(pcm.begin() + (lba - 10) * 2352, pcm.begin() + (lba - 10 + count) * 2352);
  };
  std::set<Bytes> jittered, unstable;
  for (int i = 0; i < 6; ++i) {
    jittered.insert(Send(drive, ReadCd(205, 2, 1, 0x10), 2 * 2352).data);
    unstable.insert(Send(drive, ReadCd(249, 3, 1, 0x10), 3 * 2352).data);
    EXPECT_EQ(Send(drive, ReadCd(180, 2, 1, 0x10), 2 * 2352).data, pcmAt(180, 2));
    EXPECT_EQ(Send(drive, ReadCd(251, 2, 1, 0x10), 2 * 2352).data, pcmAt(251, 2));
  }
  EXPECT_GT(jittered.size(), 2u);
  EXPECT_EQ(unstable.size(), 6u);
  EXPECT_EQ(unstable.count(pcmAt(249, 3)), 0u);
}

// change-after: once its commands are answered the drive holds the other
// image (a name with blanks, the rest of the line), and the next commands
// but INQUIRY tell the change as the style says; nothing is posted to the
// disc change hook.
TEST(Manifests, ChangeAfterTellsTheChangeAsItsStyleDoes) {
  test::TempDir dir;
  test::WriteFileBytes(dir / "disc.iso", Bytes(40 * 2048, 'a'));
  test::WriteFileBytes(dir / "other disc.iso", Bytes(30 * 2048, 'b'));
  const Bytes tur = {0, 0, 0, 0, 0, 0}, inquiry = {0x12, 0, 0, 0, 36, 0};
  const std::map<std::string, std::vector<SenseCode>> told = {
      {"atapi", {{2, 0x3A, 0}, {6, 0x28, 0}}}, {"scsi", {{6, 0x3A, 0}, {6, 0x28, 0}}},
      {"reset", {{6, 0x29, 0}}}, {"quiet", {}}};
  for (const auto& [style, senses] : told) {
    SCOPED_TRACE(style);
    test::WriteTextFile(dir / "change.vtdrive", "disc disc.iso\nchange-after 1 " + style + " other disc.iso\n");
    EmulatedDrive drive;
    ASSERT_TRUE(drive.LoadFile((dir / "change.vtdrive").string())) << drive.LoadError();
    int notices = 0;
    drive.SetDiscChangeHook([&](bool) { ++notices; });
    EXPECT_EQ(Send(drive, Read10(0, 1), 2048).data, Bytes(2048, 'a'));
    EXPECT_EQ(Send(drive, inquiry, 36).status, 0);
    for (const SenseCode& sense : senses) EXPECT_EQ(Send(drive, tur).sense, sense);
    EXPECT_EQ(Send(drive, Read10(0, 1), 2048).data, Bytes(2048, 'b'));
    EXPECT_EQ(Send(drive, Read10(35, 1), 2048).sense, (SenseCode{5, 0x21, 0}));
    EXPECT_EQ(notices, 0);
  }
}

// A statement that cannot be done names its line and leaves the drive empty.
TEST(Manifests, BadStatementsNameTheirLine) {
  test::TempDir dir;
  test::WriteFileBytes(dir / "disc.iso", Bytes(20 * 2048, 'i'));
  struct Case {
    std::string text;
    int line;
    std::string error;
  };
  const Case cases[] = {
      {"disc disc.iso\nremove-after -5\n", 2, "bad command count -5"},
      {"vanish-after 4294967296\n", 1, "bad command count 4294967296"},
      {"disc disc.iso\njitter 30\nunstable 40-20\n", 3, "bad sector range 40-20"},
      {"sense -5 3/11/00\n", 1, "bad sector range -5"},
      {"sense 5 3/11\n", 1, "bad sense 3/11"},
      {"sense 5 3/111/0\n", 1, "bad sense 3/111/0"},
      {"remove-after 5 10\n", 1, "unexpected 10 after remove-after"},
      {"remove-after 3#4\n", 1, "bad command count 3#4"},  // a comment begins a word
      {"appendable yes\n", 1, "unexpected yes after appendable"},
      {"disc disc.iso\r\njitter\r\n", 2, "jitter without a value"},
      {"jiter 5-10\n", 1, "unknown statement jiter"},
      {"disc # the file is missing\n", 1, "disc without a file"},
      {"profile 1000A\n", 1, "bad profile 1000A"},
      {"change-after 5\n", 1, "change-after without a style"},
      {"change-after 5 ide disc.iso\n", 1, "unknown change style ide"},
      {"change-after x atapi disc.iso\n", 1, "bad command count x"},
      {"change-after 5 atapi # no file\n", 1, "change-after without a file"},
      {"change-after 5 scsi missing.iso\n", 1, "cannot open "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    test::WriteTextFile(dir / "drive.vtdrive", c.text);
    EmulatedDrive drive;
    EXPECT_FALSE(drive.LoadFile((dir / "drive.vtdrive").string()));
    EXPECT_FALSE(drive.HasDisc());
    EXPECT_NE(drive.LoadError().find("drive.vtdrive:" + std::to_string(c.line) + ": " + c.error), std::string::npos)
        << drive.LoadError();
  }
}

}  // namespace
}  // namespace vt::platform
