// The MMC command set: decoders against hand-built answers and the same
// records from the emulated drive, CDB bytes of every routine, and the
// drive models that answer differently.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "disc/scsi/dScsiLib.h"
#include "tests/disc/discFixtures.h"
#include "tests/disc/emulatedRig.h"

namespace vt {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds a READ TOC answer: a 4-byte header, then one 8-byte descriptor per entry with ADR/control
// 0x14, the track number and a big-endian address. Three entries give 4 + 24 = 28 bytes and a
// length field of 26.
Bytes TocAnswer(std::vector<std::pair<uint8_t, uint32_t>> tracks, uint16_t lengthField = 0) {
  Bytes a(4, 0);
  a[2] = 1;
  // The last-track byte counts every entry but one, so it is right only when the lead-out is
  // passed as the last entry; {{1, 0}, {2, 1000}} writes 1.
  a[3] = uint8_t(tracks.size() - 1);
  for (auto [number, address] : tracks)
    a.insert(a.end(), {0, uint8_t(number == 0xAA ? 0x14 : 0x14), number, 0, uint8_t(address >> 24),
                       uint8_t(address >> 16), uint8_t(address >> 8), uint8_t(address)});
  // A nonzero lengthField replaces the computed length, so a test can claim more bytes than the
  // buffer holds.
  const uint16_t len = lengthField ? lengthField : uint16_t(a.size() - 2);
  a[0] = uint8_t(len >> 8);
  a[1] = uint8_t(len);
  return a;
}

TEST(TocDecoding, EdgeCasesOfHandBuiltAnswers) {
  TTocData toc;
  // A length field of 2 covers only the first/last track bytes, so no descriptor is read even
  // though the buffer is padded with zeros.
  Bytes empty = {0, 2, 1, 1};
  // 804 bytes is the 4-byte header plus room for 100 eight-byte descriptors.
  empty.resize(804, 0);
  DecodeToc(empty.data(), 804, toc);
  EXPECT_EQ(toc.count, 0);
  EXPECT_EQ(toc.leadOut, 0u);

  // Without an 0xAA entry both descriptors are tracks and no lead-out is found.
  Bytes noLeadOut = TocAnswer({{1, 0}, {2, 1000}});
  noLeadOut.resize(804, 0);
  toc = {};
  DecodeToc(noLeadOut.data(), 804, toc);
  EXPECT_EQ(toc.count, 2);
  EXPECT_EQ(toc.addresses[1], 1000u);
  EXPECT_EQ(toc.leadOut, 0u);

  // The 0xAA entry becomes the lead-out and is not counted as a track, so trackNumbers[2] stays 0;
  // control 0x14 decodes to ADR 1 and a data track.
  Bytes normal = TocAnswer({{1, 0}, {2, 1000}, {0xAA, 5000}});
  normal.resize(804, 0);
  toc = {};
  DecodeToc(normal.data(), 804, toc);
  EXPECT_EQ(toc.count, 2);
  EXPECT_EQ(toc.leadOut, 5000u);
  EXPECT_EQ(toc.trackNumbers[2], 0);
  EXPECT_TRUE(toc.control[0].dataTrack);
  EXPECT_EQ(toc.control[0].adr, 1);

  // A length field claiming more than was transferred or than the table holds.
  Bytes lying = TocAnswer({{1, 0}, {2, 1000}, {0xAA, 5000}}, 0xFFF0);
  toc = {};
  // The transferred size is 28 bytes while the length field claims 0xFFF0, so decoding stops at
  // the bytes that are really there and still finds both tracks and the lead-out.
  DecodeToc(lying.data(), uint32_t(lying.size()), toc);
  EXPECT_EQ(toc.count, 2);
  EXPECT_EQ(toc.leadOut, 5000u);
  // 150 descriptors numbered 1 to 150 with a matching length field of 1202; the count is capped at
  // kMaxTocEntries.
  Bytes many(4 + 150 * 8, 0);
  many[0] = uint8_t((150 * 8 + 2) >> 8);
  many[1] = uint8_t(150 * 8 + 2);
  for (int i = 0; i < 150; ++i) many[4 + i * 8 + 2] = uint8_t(i + 1);
  toc = {};
  DecodeToc(many.data(), uint32_t(many.size()), toc);
  EXPECT_EQ(toc.count, kMaxTocEntries);

  // The low nibble is control: in 0x43 bits 0 and 1 give pre-emphasis and copy permission, and in
  // 0x08 bit 3 gives four channels.
  EXPECT_EQ(DecodeTocControl(0x14).adr, 1);
  EXPECT_EQ(DecodeTocControl(0x43).adr, 4);  // 64 and above
  EXPECT_TRUE(DecodeTocControl(0x43).preEmphasis);
  EXPECT_TRUE(DecodeTocControl(0x43).copyPermitted);
  EXPECT_TRUE(DecodeTocControl(0x08).fourChannel);
}

// Builds a full-TOC answer from raw 11-byte descriptors and pads it with zeros to 0xFFFF bytes, so
// only the length field bounds what is decoded.
Bytes FullTocAnswer(std::vector<Bytes> descriptors) {
  Bytes a(4, 0);
  a[2] = 1;
  for (auto& d : descriptors) a.insert(a.end(), d.begin(), d.end());
  a[0] = uint8_t((a.size() - 2) >> 8);
  a[1] = uint8_t(a.size() - 2);
  a.resize(0xFFFF, 0);
  return a;
}

TEST(FullTocDecoding, SessionsPointsAndMissingB0) {
  // Each descriptor is session, ADR/control, TNO, POINT, MIN, SEC, FRAME, zero, PMIN, PSEC,
  // PFRAME; A0 carries the first track and the disc type, A1 the last track, A2 the lead-out.
  const Bytes a = FullTocAnswer({
      {1, 0x14, 0, 0xA0, 0, 0, 0, 0, 1, 0x20, 0},
      {1, 0x14, 0, 0xA1, 0, 0, 0, 0, 2, 0, 0},
      {1, 0x14, 0, 0xA2, 0, 0, 0, 0, 10, 20, 30},
      {1, 0x14, 0, 0x01, 0, 0, 0, 0, 0, 2, 0},
      {1, 0x54, 0, 0xB0, 13, 1, 2, 2, 79, 59, 74},
      {1, 0x54, 0, 0xC0, 0, 0, 0, 0, 97, 27, 0},
      {2, 0x14, 0, 0xA0, 0, 0, 0, 0, 3, 0, 0},
      {2, 0x14, 0, 0xA1, 0, 0, 0, 0, 3, 0, 0},
      {2, 0x14, 0, 0xA2, 0, 0, 0, 0, 20, 0, 1},
      {0, 0x14, 0, 0xA1, 0, 0, 0, 0, 4, 0, 0},  // session 0 counts for the current one
  });
  TSessionTable s;
  DecodeFullToc(a.data(), uint32_t(a.size()), s);
  ASSERT_EQ(s.count, 2);
  EXPECT_EQ(s.entries[0].firstTrack, 1);
  EXPECT_EQ(s.entries[0].lastTrack, 2);
  EXPECT_EQ(s.entries[0].discType, 0x20);
  // Addresses are packed as minute << 16 | second << 8 | frame, so A2's 10:20:30 becomes 0x0A141E.
  EXPECT_EQ(s.entries[0].leadOutStart, 0x0A141Eu);
  // B0's MIN:SEC:FRAME 13:01:02 gives the next program area, and its PMIN:PSEC:PFRAME 79:59:74
  // gives the maximum lead-out start.
  EXPECT_EQ(s.entries[0].nextProgramArea, 0x0D0102u);
  EXPECT_EQ(s.entries[0].maxLeadOutStart, 0x4F3B4Au);
  EXPECT_EQ(s.entries[0].firstLeadInStart, 0x611B00u);
  // The last descriptor, which has session 0, changes session 2's last track from 3 to 4; session
  // 2 has no B0 or C0, so those fields stay kNoPoint.
  EXPECT_EQ(s.entries[1].lastTrack, 4);
  EXPECT_EQ(s.entries[1].nextProgramArea, kNoPoint);
  EXPECT_EQ(s.entries[1].maxLeadOutStart, kNoPoint);
  EXPECT_EQ(s.entries[1].firstLeadInStart, kNoPoint);

  // Nothing before the first valid session is stored.
  TSessionTable none;
  // With session 0 first there is no current session to credit, so nothing is stored.
  const Bytes orphan = FullTocAnswer({{0, 0x14, 0, 0xA0, 0, 0, 0, 0, 1, 0, 0}});
  DecodeFullToc(orphan.data(), uint32_t(orphan.size()), none);
  EXPECT_EQ(none.count, 0);
}

TEST(SmallDecoders, CatalogueFeaturesProfiles) {
  // Byte 3 is the sub-channel data length, bit 7 of byte 8 marks the catalogue number valid, and
  // the digits start at byte 9.
  Bytes mcn(24, 0);
  mcn[3] = 20;
  mcn[8] = 0x80;
  std::memcpy(&mcn[9], "12345\x01" "7890123", 13);
  // The result ends before the 0x01 byte at the sixth digit position; a limit of 3 cuts it to
  // three characters.
  EXPECT_EQ(DecodeCatalogNumber(mcn.data(), 255), "12345");
  EXPECT_EQ(DecodeCatalogNumber(mcn.data(), 3), "123");
  mcn[8] = 0;
  EXPECT_EQ(DecodeCatalogNumber(mcn.data(), 255), "");
  mcn[8] = 0x80;
  // A data length of 19 is too short, so nothing is returned.
  mcn[3] = 19;
  EXPECT_EQ(DecodeCatalogNumber(mcn.data(), 255), "");

  Bytes cfg(65536, 0);
  // Each feature descriptor is a 2-byte code, a version byte and an additional length; the Mount
  // Rainier one carries 4 more bytes, and the unknown code sets no bit.
  const Bytes features = {0x00, 0x28, 0x03, 0x04, 1, 0, 0, 0,  // Mount Rainier
                          0x01, 0x0A, 0x03, 0x00,              // Disc Control Blocks
                          0x00, 0x30, 0x03, 0x00};             // unknown code
  std::memcpy(&cfg[8], features.data(), features.size());
  // The data length counts from byte 4, so 4 + 16 covers all three descriptors.
  cfg[3] = uint8_t(4 + features.size());
  EXPECT_EQ(DecodeFeatureSet(cfg.data(), 65536), 1u << 15 | 1u << 28);
  // Bytes 4 to 15 end right after the first descriptor, which starts at byte 8 and is 8 bytes
  // long.
  cfg[3] = 4 + 8;  // the data length ends after the first descriptor
  EXPECT_EQ(DecodeFeatureSet(cfg.data(), 65536), 1u << 15);

  struct P {
    uint16_t profile;
    int kind;
  };
  // Profiles 0x0013 and 0x0014 share kind 12, and unlisted profiles such as 0x0006 and 0x0040 give
  // 0.
  for (P p : {P{0x0001, 1}, P{0x0005, 5}, P{0x0008, 6}, P{0x0009, 7}, P{0x000A, 8}, P{0x0010, 9}, P{0x0011, 10},
              P{0x0012, 11}, P{0x0013, 12}, P{0x0014, 12}, P{0x001A, 13}, P{0x001B, 14}, P{0xFFFF, 15},
              P{0x0006, 0}, P{0x0040, 0}})
    EXPECT_EQ(ProfileKind(p.profile), p.kind) << p.profile;
}

// Each test builds an ISO image and a cue disc in a temporary directory, and is skipped through
// VT_REQUIRE_TOOL when genisoimage is absent.
class DriveCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    VT_REQUIRE_TOOL("genisoimage");
    iso = test::MakeIso(dir);
    ASSERT_FALSE(iso.empty());
    cue = test::MakeCueDisc(dir);
  }
  Bytes LastCdb(test::EmulatedRig& rig) { return rig.emu->Log().back().cdb; }
  test::TempDir dir;
  std::string iso, cue;
};

TEST_F(DriveCommands, TocRecordsFromTheDriveMatchHandBuiltOnes) {
  test::EmulatedRig rig("standard", cue);
  ASSERT_TRUE(rig.opened && rig.loaded);
  TTocData toc, msf;
  ASSERT_EQ(ReadToc(*rig.ctx, toc), 0);
  // The allocation length 0x0324 is 804 bytes, the size the decoding tests pad to.
  EXPECT_EQ(LastCdb(rig), (Bytes{0x43, 0, 0, 0, 0, 0, 0, 0x03, 0x24, 0}));
  ASSERT_EQ(ReadTocMsf(*rig.ctx, msf), 0);
  EXPECT_EQ(LastCdb(rig)[1], 0x02);
  EXPECT_FALSE(rig.ctx->alternate);
  EXPECT_EQ(msf.alternate, 1);
  EXPECT_EQ(toc.count, 3);
  EXPECT_EQ(toc.addresses[1], 10u);
  EXPECT_FALSE(toc.control[1].dataTrack);
  EXPECT_EQ(toc.addresses[2], 11560u);
  EXPECT_EQ(toc.leadOut, 11565u);
  EXPECT_EQ(msf.addresses[1], 0x00020Au);  // 00:02:10
  // MSF adds 150 frames: 11565 + 150 = 11715 frames, which is 2 × 4500 + 36 × 75 + 15, so
  // 02:36:15.
  EXPECT_EQ(msf.leadOut, uint32_t(2 << 16 | 36 << 8 | 15));  // 11715 frames = 02:36:15

  TTocData hand;
  Bytes built = TocAnswer({{1, 0}, {2, 10}, {3, 11560}, {0xAA, 11565}});
  // Byte 13 is the ADR/control byte of the second descriptor (4 + 8 + 1); 0x10 clears the data
  // bit.
  built[13] = 0x10;  // track 2 is audio
  built.resize(804, 0);
  DecodeToc(built.data(), 804, hand);
  EXPECT_EQ(std::memcmp(&hand.addresses, &toc.addresses, sizeof toc.addresses), 0);
  EXPECT_EQ(hand.count, toc.count);
  EXPECT_EQ(hand.leadOut, toc.leadOut);

  TSessionTable s;
  ASSERT_EQ(ReadFullToc(*rig.ctx, s), 0);
  // The format in byte 2, and in bits 6-7 of byte 9 for ATAPI drives of SFF-8020.
  EXPECT_EQ(LastCdb(rig), (Bytes{0x43, 0x02, 0x02, 0, 0, 0, 0, 0xFF, 0xFF, 0x80}));
  ASSERT_EQ(s.count, 2);
  EXPECT_EQ(s.entries[0].lastTrack, 2);
  EXPECT_EQ(s.entries[0].leadOutStart, 0x00040Au);  // LBA 160 is 00:04:10
  EXPECT_EQ(s.entries[0].nextProgramArea, uint32_t(2 << 16 | 34 << 8 | 10));  // the pre-gap of track 3
  EXPECT_EQ(s.entries[0].firstLeadInStart, 0x611B00u);
  EXPECT_EQ(s.entries[1].firstTrack, 3);
  EXPECT_EQ(s.entries[1].leadOutStart, uint32_t(2 << 16 | 36 << 8 | 15));
  EXPECT_EQ(s.entries[1].nextProgramArea, kNoPoint);  // closed disc: no B0 in the last session

  // A drive that reads the format from byte 9 only answers the full TOC.
  test::EmulatedRig atapi("toc-format-byte9", cue);
  TSessionTable fromByte9;
  ASSERT_EQ(ReadFullToc(*atapi.ctx, fromByte9), 0);
  ASSERT_EQ(fromByte9.count, 2);
  // Byte-for-byte the same table as the one from a drive that reads byte 2.
  EXPECT_EQ(std::memcmp(&fromByte9, &s, sizeof s), 0);

  // A drive that ignores the format field answers the plain TOC again: one
  // session of all its tracks and its lead-out, never none.
  test::EmulatedRig old("toc-format-ignored", cue);
  ASSERT_EQ(ReadFullToc(*old.ctx, s), 0);
  ASSERT_EQ(s.count, 1);
  EXPECT_EQ(s.entries[0].firstTrack, 1);
  EXPECT_EQ(s.entries[0].lastTrack, 3);
  EXPECT_EQ(s.entries[0].discType, 0);
  EXPECT_EQ(s.entries[0].leadOutStart, msf.leadOut);
  EXPECT_EQ(s.entries[0].nextProgramArea, kNoPoint);
  EXPECT_EQ(s.entries[0].maxLeadOutStart, kNoPoint);
  EXPECT_EQ(s.entries[0].firstLeadInStart, kNoPoint);
  // A blank disc's plain TOC makes no session.
  SessionOfPlainToc(TocAnswer({{0xAA, 0}}).data(), 12, s);
  EXPECT_EQ(s.count, 0);
}

TEST_F(DriveCommands, TrackInformationAndItsAlternateOpcode) {
  struct Case {
    const char* model;
    TDriveResult result;
    std::vector<uint8_t> opcodes;
  };
  // The track-info-alternate model refuses 0x52, so the routine retries with 0x57; when that also
  // fails, the result is kCannotServe.
  for (const Case& c : {Case{"standard", 0, {0x52}}, Case{"track-info-alternate", 0, {0x52, 0x57}},
                        Case{"alternate-is-release", dr::kCannotServe, {0x52, 0x57}}}) {
    test::EmulatedRig rig(c.model, cue);
    TTrackInfo info;
    EXPECT_EQ(ReadTrackInformation(*rig.ctx, 2, info), c.result) << c.model;
    std::vector<uint8_t> sent;
    for (const auto& l : rig.emu->Log()) sent.push_back(l.cdb[0]);
    EXPECT_EQ(sent, c.opcodes) << c.model;
    // Byte 1 of 0x01 addresses the track by its number.
    EXPECT_EQ(rig.emu->Log().back().cdb[1], 0x01);
    if (c.result == 0) {
      EXPECT_EQ(info.track, 2);
      EXPECT_EQ(info.session, 1);
      EXPECT_EQ(info.start, 10u);
      EXPECT_EQ(info.size, 150u);
      // The last recorded block is 10 + 150 - 1 = 159.
      EXPECT_EQ(info.lastRecorded, 159u);
      EXPECT_EQ(info.lastRecordedValid, 1);
      EXPECT_EQ(info.blank, 0);
    } else {
      EXPECT_EQ(info.track, 0) << "nothing decoded from an empty answer";
    }
  }
  // The invisible track of an appendable disc.
  test::EmulatedRig open("standard", iso);
  open.emu->SetAppendable(true);
  TTrackInfo info;
  ASSERT_EQ(ReadTrackInformation(*open.ctx, 2, info), 0);
  EXPECT_EQ(info.blank, 1);
  EXPECT_EQ(info.nextWritableValid, 1);
  EXPECT_EQ(info.session, 2);
  // Track 5 is past the appendable disc's invisible track, so the drive refuses it.
  EXPECT_EQ(ReadTrackInformation(*open.ctx, 5, info), dr::kIllegalRequest);
}

TEST_F(DriveCommands, ConfigurationDiscInformationAndCatalogue) {
  test::EmulatedRig rig("mmc3", cue);
  int kind = -1;
  ASSERT_EQ(GetCurrentProfile(*rig.ctx, kind), 0);
  EXPECT_EQ(kind, 6);
  // GET CONFIGURATION with byte 1 set to 2 and an allocation length of 0xFFFF.
  EXPECT_EQ(LastCdb(rig), (Bytes{0x46, 2, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0}));
  uint32_t bits = 0;
  ASSERT_EQ(GetFeatureSet(*rig.ctx, bits), 0);
  EXPECT_EQ(LastCdb(rig)[3], 1);
  for (int bit : {1, 2, 3, 4, 5, 6, 15, 19, 24, 26}) EXPECT_TRUE(bits & (1u << bit)) << bit;
  EXPECT_TRUE(HasMRWFeature(*rig.ctx));

  test::EmulatedRig plain("standard", cue);
  EXPECT_FALSE(HasMRWFeature(*plain.ctx));
  test::EmulatedRig mmc1("mmc1", cue);
  EXPECT_EQ(GetCurrentProfile(*mmc1.ctx, kind), dr::kIllegalRequest);
  // On failure the profile kind is reset to 0, not left at its earlier value.
  EXPECT_EQ(kind, 0);
  EXPECT_FALSE(HasMRWFeature(*mmc1.ctx));

  TDiscInfo info;
  ASSERT_EQ(ReadDiscInformation(*rig.ctx, info), 0);
  EXPECT_EQ(info.discStatus, 2);
  EXPECT_EQ(info.lastSessionState, 3);
  EXPECT_EQ(info.sessions, 2);
  EXPECT_EQ(info.firstTrack, 1);
  EXPECT_EQ(info.firstTrackLastSession, 3);
  EXPECT_EQ(info.lastTrackLastSession, 3);

  std::string mcn;
  ASSERT_EQ(ReadMediaCatalogNumber(*rig.ctx, mcn, 255), 0);
  // READ SUB-CHANNEL asking for Q data (byte 2 = 0x40) in format 2 with a 24-byte allocation.
  EXPECT_EQ(LastCdb(rig), (Bytes{0x42, 0, 0x40, 0x02, 0, 0, 0, 0, 24, 0}));
  EXPECT_EQ(mcn, "0012345678905");
  test::EmulatedRig noMcn("standard", iso);
  ASSERT_EQ(ReadMediaCatalogNumber(*noMcn.ctx, mcn, 255), 0);
  EXPECT_EQ(mcn, "");

  // Without a disc: the decoded record is all zeros, whatever the result.
  test::EmulatedRig empty("standard");
  info.sessions = 9;
  EXPECT_EQ(ReadDiscInformation(*empty.ctx, info), dr::kNotReady);
  EXPECT_EQ(info.sessions, 0);
}

TEST_F(DriveCommands, CdbBytesOfTheOtherCommands) {
  test::EmulatedRig rig("vendor-d8", cue);
  struct Case {
    const char* name;
    std::function<TDriveResult()> send;
    Bytes cdb;
  };
  TDriveContext& ctx = *rig.ctx;
  const std::vector<Case> cases = {
      {"Inquiry", [&] { return Inquiry(ctx, false, 0, 255); }, {0x12, 0, 0, 0, 0xFF, 0}},
      {"InquiryVpd", [&] { return Inquiry(ctx, true, 0x80, 64); }, {0x12, 1, 0x80, 0, 64, 0}},
      {"ModeSense6", [&] { return ModeSense6(ctx, true, 1, 0x2A, 255); }, {0x1A, 0x08, 0x6A, 0, 0xFF, 0}},
      {"ModeSense10", [&] { return ModeSense10(ctx, false, 0, 0x01, 0xFFFF); },
       {0x5A, 0, 0x01, 0, 0, 0, 0, 0xFF, 0xFF, 0}},
      {"Read10", [&] { return Read10(ctx, true, true, 3, 2, 4096); }, {0x28, 0x18, 0, 0, 0, 3, 0, 0, 2, 0}},
      {"ReadCd", [&] {
         TReadCdFields f;
         f.sync = f.header = f.edcEcc = true;
         return ReadCd(ctx, 2, 1, 2, 0, f, 2352);
       }, {0xBE, 0x08, 0, 0, 0, 2, 0, 0, 1, 0xB8, 0, 0}},
      {"SetCdSpeed", [&] { return SetCdSpeed(ctx, 1411, 0x1234); }, {0xBB, 0, 0x05, 0x83, 0, 0x34, 0, 0, 0, 0, 0, 0}},
      {"Pause", [&] { return PauseAudio(ctx); }, {0x4B, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"D8", [&] { return ReadCdDaD8(ctx, 10, 2, 4704); }, {0xD8, 0, 0, 0, 0, 10, 0, 0, 0, 2, 0, 0}},
      {"D9", [&] { return ReadCdDaD9(ctx, 0x00020A, 0x00020C, 4704); }, {0xD9, 0, 0, 0, 2, 10, 0, 0, 2, 12, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.send(), 0) << c.name;
    EXPECT_EQ(LastCdb(rig), c.cdb) << c.name;
  }
  EXPECT_FALSE(ctx.alternate);
  EXPECT_EQ(rig.emu->Mode().CurrentReadSpeed(), 1411);

  // The same audio from READ CD, READ CD MSF and both vendor reads.
  ASSERT_EQ(ReadCd(ctx, 10, 2, 1, 0, TReadCdFields{}, 4704), 0);
  const Bytes viaReadCd(ctx.buffer, ctx.buffer + 4704);
  EXPECT_EQ(viaReadCd[0], 0);
  EXPECT_EQ(viaReadCd[1], 1);
  // With alternate set, the same READ CD call goes out as READ CD MSF (0xB9) with start 00:02:10
  // and end 00:02:12.
  ctx.alternate = true;
  ASSERT_EQ(ReadCd(ctx, 10, 2, 1, 0, TReadCdFields{}, 4704), 0);
  ctx.alternate = false;
  EXPECT_EQ(LastCdb(rig), (Bytes{0xB9, 0x04, 0, 0, 2, 10, 0, 2, 12, 0x10, 0, 0}));
  EXPECT_EQ(Bytes(ctx.buffer, ctx.buffer + 4704), viaReadCd);
  ASSERT_EQ(ReadCdDaD8(ctx, 10, 2, 4704), 0);
  EXPECT_EQ(Bytes(ctx.buffer, ctx.buffer + 4704), viaReadCd);
  ASSERT_EQ(ReadCdDaD9(ctx, 0x00020A, 0x00020C, 4704), 0);
  EXPECT_EQ(Bytes(ctx.buffer, ctx.buffer + 4704), viaReadCd);

  test::EmulatedRig d4("vendor-d4", cue);
  ASSERT_EQ(ReadCdDaD4(*d4.ctx, 10, 2, 4704), 0);
  EXPECT_EQ(d4.emu->Log().back().cdb, (Bytes{0xD4, 0, 0, 0, 0, 10, 0, 0, 2, 0}));
  EXPECT_EQ(Bytes(d4.ctx->buffer, d4.ctx->buffer + 4704), viaReadCd);
  // The D4 model refuses the D8 command.
  EXPECT_EQ(ReadCdDaD8(*d4.ctx, 10, 2, 4704), dr::kIllegalRequest);
}

}  // namespace
}  // namespace vt

namespace vt {
namespace {

TEST(InformationDecoding, DiscAndTrackFieldsFromHandBuiltAnswers) {
  // Byte 2 0x0D gives disc status 1 (bits 0-1) and last session state 3 (bits 2-3); byte 7 0x05
  // gives background format 1 and the dirty bit; byte 8 is the disc type.
  uint8_t disc[34] = {0, 32, 0x0D, 1, 3, 4, 6, 0x05, 0x20};
  TDiscInfo d;
  DecodeDiscInfo(disc, d);
  EXPECT_EQ(d.discStatus, 1);
  EXPECT_EQ(d.lastSessionState, 3);
  EXPECT_EQ(d.backgroundFormat, 1);
  EXPECT_EQ(d.dirty, 1);
  EXPECT_EQ(d.sessions, 3);
  EXPECT_EQ(d.firstTrackLastSession, 4);
  EXPECT_EQ(d.lastTrackLastSession, 6);
  EXPECT_EQ(d.discType, 0x20);
  disc[7] = 0x04;  // dirty bit without a background format status is not taken
  DecodeDiscInfo(disc, d);
  EXPECT_EQ(d.dirty, 0);

  // Byte 6 0x52 gives the blank bit 0x40 and data mode 2; byte 7 0x03 marks both the next-writable
  // and the last-recorded addresses valid; bytes 20-23 hold the fixed packet size 32 and bytes
  // 24-27 the size 256.
  uint8_t track[36] = {0, 34, 7, 2, 0, 0x07, 0x52, 0x03, 0, 0, 0x10, 0, 0, 0, 0x20, 0, 0, 0, 0, 0,
                       0, 0, 0, 32, 0, 0, 1, 0, 0, 0, 0x1F, 0xFF};
  TTrackInfo t;
  DecodeTrackInfo(track, t);
  EXPECT_EQ(t.track, 7);
  EXPECT_EQ(t.session, 2);
  EXPECT_EQ(t.start, 0x1000u);
  EXPECT_EQ(t.nextWritable, 0x2000u);
  EXPECT_EQ(t.fixedPacketSize, 32u);
  EXPECT_EQ(t.size, 256u);
  EXPECT_EQ(t.lastRecorded, 0x1FFFu);
  EXPECT_EQ(t.blank, 1);
  EXPECT_EQ(t.dataMode, 2);
  EXPECT_EQ(t.lastRecordedValid, 1);
  EXPECT_EQ(t.nextWritableValid, 1);
}

}  // namespace
}  // namespace vt
