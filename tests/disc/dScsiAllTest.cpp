// Drive operations: every drive model comes back to the mode state it had
// after save, change and restore (also when a step in between fails), the
// quirks each routine must survive, CD-DA read methods, the table of contents
// with BCD sessions, and the helpers.
#include <gtest/gtest.h>

#include <cstring>

#include "disc/scsi/dScsiAll.h"
#include "tests/disc/discFixtures.h"
#include "tests/disc/emulatedRig.h"

namespace vt {
namespace {

using Bytes = std::vector<uint8_t>;
using platform::DriveModels;

class DriveOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    VT_REQUIRE_TOOL("genisoimage");
    iso = test::MakeIso(dir);
    ASSERT_FALSE(iso.empty());
    cue = test::MakeCueDisc(dir);
  }
  static int Count(test::EmulatedRig& rig, uint8_t opcode) {
    int n = 0;
    for (const auto& l : rig.emu->Log()) n += l.cdb[0] == opcode;
    return n;
  }
  test::TempDir dir;
  std::string iso, cue;
};

// What a rescue or an audio extraction does to a drive, and how it undoes it.
struct Change {
  bool tbRead = false;
  uint8_t oldFlags = 0, oldRetry = 0;
};
Change ChangeEverything(TDriveContext& ctx) {
  Change c;
  SaveModeParameters(ctx);
  c.tbRead = SetTransferBlockMode(ctx, c.oldFlags, c.oldRetry);
  SetReadRetryCount(ctx, 1);
  SetDensity(ctx, false, 0);
  SetMrwAddressSpace(ctx, 1);
  return c;
}
bool UndoEverything(TDriveContext& ctx, const Change& c) {
  bool ok = true;
  if (c.tbRead) ok &= SetErrorRecovery(ctx, c.oldFlags, c.oldRetry);
  ok &= RestoreModeParameters(ctx);
  ok &= RestoreBlockLength(ctx);
  SetMrwAddressSpace(ctx, 0);
  return ok;
}

TEST_F(DriveOperations, EveryModelComesBackToItsModeState) {
  for (const auto& model : DriveModels()) {
    test::EmulatedRig rig(model.name, cue);
    const platform::ModeState before = rig.emu->Mode();
    const Change c = ChangeEverything(*rig.ctx);
    EXPECT_TRUE(c.tbRead) << model.name;
    // A drive that cannot change its block length keeps it.
    EXPECT_EQ(rig.emu->Mode().blockLength, model.quirks & platform::kQuirkFixedBlockLength ? 2048u : 2352u)
        << model.name;
    EXPECT_TRUE(UndoEverything(*rig.ctx, c)) << model.name;
    EXPECT_EQ(rig.emu->Mode(), before) << model.name;
  }
}

TEST_F(DriveOperations, RestoreHoldsWhenAStepInBetweenFails) {
  for (const char* model : {"standard", "strict-select", "six-byte-mode", "refuses-dbd-clear"}) {
    for (int refused = 1; refused <= 16; ++refused) {
      test::EmulatedRig rig(model, cue);
      const platform::ModeState before = rig.emu->Mode();
      int n = 0;
      rig.list.SetCommandHook([&](TScsiDrive&) { return ++n == refused + 4 ? dr::kStop : dr::kOk; });
      const Change c = ChangeEverything(*rig.ctx);
      rig.list.SetCommandHook(nullptr);
      UndoEverything(*rig.ctx, c);
      EXPECT_EQ(rig.emu->Mode(), before) << model << " with command " << refused + 4 << " refused";
    }
  }
}

TEST_F(DriveOperations, QuirksEachRoutineSurvives) {
  uint8_t flags = 0, retry = 0;
  {
    test::EmulatedRig rig("refuses-dbd-clear", cue);
    ASSERT_TRUE(GetErrorRecovery(*rig.ctx, TModeForm::Ten, 0, flags, retry));
    EXPECT_EQ(retry, 0x10);
    EXPECT_TRUE(ReadCapabilitiesPage(*rig.ctx, TModeForm::Ten));
  }
  {
    // The first MODE SELECT carries a mode data length and is refused; the second is not.
    test::EmulatedRig rig("strict-select", cue);
    rig.emu->ClearLog();
    ASSERT_TRUE(SetErrorRecovery(*rig.ctx, 0x04, 3));
    EXPECT_EQ(Count(rig, 0x55), 2);
    EXPECT_EQ(rig.emu->Mode().ErrorRecoveryFlags(), 0x04);
    EXPECT_EQ(rig.emu->Mode().ReadRetryCount(), 3);
    // A kept answer with the PS bit and a mode data length still goes back.
    SaveModeParameters(*rig.ctx);
    rig.ctx->kept10[8 + rig.ctx->kept10[7]] |= 0x80;
    ASSERT_TRUE(SetErrorRecovery(*rig.ctx, 0, 0));
    ASSERT_TRUE(RestoreModeParameters(*rig.ctx));
    EXPECT_EQ(rig.emu->Mode().ReadRetryCount(), 3);
  }
  {
    test::EmulatedRig rig("six-byte-mode", cue);
    ASSERT_TRUE(SetErrorRecovery(*rig.ctx, 0x01, 7));
    EXPECT_EQ(rig.emu->Mode().ReadRetryCount(), 7);
    EXPECT_EQ(GetReadRetryCount(*rig.ctx), 7);
  }
  for (const char* model : {"standard", "six-byte-mode"}) {
    // The count already in place: nothing written; another one is written.
    test::EmulatedRig rig(model, cue);
    const uint8_t current = rig.emu->Mode().ReadRetryCount();
    rig.emu->ClearLog();
    EXPECT_TRUE(SetReadRetryCount(*rig.ctx, current)) << model;
    EXPECT_EQ(Count(rig, 0x55) + Count(rig, 0x15), 0) << model;
    EXPECT_TRUE(SetReadRetryCount(*rig.ctx, uint8_t(current ^ 1))) << model;
    EXPECT_EQ(Count(rig, 0x55) + Count(rig, 0x15), 1) << model;
    EXPECT_EQ(rig.emu->Mode().ReadRetryCount(), current ^ 1) << model;
  }
  {
    // Retry count not changeable: nothing written, and true.
    test::EmulatedRig rig("fixed-recovery", cue);
    rig.emu->ClearLog();
    EXPECT_TRUE(SetReadRetryCount(*rig.ctx, 16));
    EXPECT_EQ(Count(rig, 0x55) + Count(rig, 0x15), 0);
    EXPECT_EQ(rig.emu->Mode().ReadRetryCount(), 0x10);
  }
  {
    // No drive at all answering: the retry count is unknown, not 0.
    test::EmulatedRig rig("standard", cue);
    rig.list.SetCommandHook([](TScsiDrive&) { return dr::kStop; });
    uint8_t count = 99;
    EXPECT_FALSE(TryGetReadRetryCount(*rig.ctx, count));
    EXPECT_EQ(GetReadRetryCount(*rig.ctx), 0);
    EXPECT_FALSE(SetTransferBlockMode(*rig.ctx, flags, retry));
  }
  {
    test::EmulatedRig rig("mmc3", cue);
    uint8_t gaa = 9;
    ASSERT_EQ(GetMrwAddressSpace(*rig.ctx, gaa), 0);
    EXPECT_EQ(gaa, 0);
    ASSERT_TRUE(SetMrwAddressSpace(*rig.ctx, 1));
    EXPECT_TRUE(rig.emu->Mode().GeneralApplicationArea());
    rig.emu->ClearLog();
    ASSERT_TRUE(SetMrwAddressSpace(*rig.ctx, 1));
    EXPECT_EQ(Count(rig, 0x55), 0);  // already there: nothing written
  }
}

TEST_F(DriveOperations, CapabilitiesPageOfEveryLength) {
  struct Case {
    const char* model;
    uint8_t length;
    bool six;
  };
  for (Case c : {Case{"mmc1", 0x14, false}, Case{"standard", 0x18, false}, Case{"mmc3", 0x1C, false},
                 Case{"six-byte-mode", 0x14, true}}) {
    test::EmulatedRig rig(c.model, cue);
    EXPECT_EQ(ReadCapabilitiesPage(*rig.ctx, TModeForm::Ten), !c.six) << c.model;
    ASSERT_TRUE(ReadCapabilitiesPage(*rig.ctx, c.six ? TModeForm::Six : TModeForm::Ten)) << c.model;
    EXPECT_EQ(rig.ctx->buffer[0], 0x2A);
    EXPECT_EQ(rig.ctx->buffer[1], c.length);
    EXPECT_EQ(rig.ctx->buffer[8] << 8 | rig.ctx->buffer[9], rig.emu->Model().maxReadSpeed);
  }
}

TEST_F(DriveOperations, AudioSectorsByEveryMethod) {
  test::EmulatedRig ref("standard", cue);
  ASSERT_TRUE(ReadAudioSectors(*ref.ctx, 10, 3, armReadCd));
  const Bytes expected(ref.ctx->buffer, ref.ctx->buffer + 3 * 2352);
  EXPECT_EQ(expected[2352], uint8_t(2352));

  struct Case {
    const char* model;
    int method;
    Bytes cdbStart;
  };
  for (const Case& c : {Case{"standard", armReadCd, {0xBE, 0x04}}, Case{"standard", armReadCdRaw, {0xBE, 0x04}},
                        Case{"standard", 9, {0xBE, 0x04}}, Case{"vendor-d8", armVendorD8, {0xD8, 0, 0, 0, 0, 10}},
                        Case{"vendor-d8", armVendorD9, {0xD9, 0, 0, 0, 2, 10, 0, 0, 2, 13}},
                        Case{"vendor-d4", armVendorD4, {0xD4, 0, 0, 0, 0, 10}}}) {
    test::EmulatedRig rig(c.model, cue);
    ASSERT_TRUE(ReadAudioSectors(*rig.ctx, 10, 3, c.method)) << c.model << c.method;
    EXPECT_EQ(Bytes(rig.ctx->buffer, rig.ctx->buffer + expected.size()), expected) << c.model << c.method;
    const Bytes& cdb = rig.emu->Log().back().cdb;
    EXPECT_EQ(Bytes(cdb.begin(), cdb.begin() + c.cdbStart.size()), c.cdbStart) << c.model << c.method;
  }
  // READ(10) needs the 2352-byte block length first.
  test::EmulatedRig rig("standard", cue);
  EXPECT_FALSE(ReadAudioSectors(*rig.ctx, 10, 3, armRead10));
  SaveModeParameters(*rig.ctx);
  ASSERT_TRUE(SetDensity(*rig.ctx, true, 0));
  ASSERT_TRUE(ReadAudioSectors(*rig.ctx, 10, 3, armRead10));
  EXPECT_EQ(rig.emu->Log().back().cdb[1], 0x08);  // FUA
  EXPECT_EQ(Bytes(rig.ctx->buffer, rig.ctx->buffer + expected.size()), expected);
  // Method 4 at LBA 0 starts at 00:02:00.
  test::EmulatedRig d9("vendor-d8", iso);
  ReadAudioSectors(*d9.ctx, 0, 1, armVendorD9);
  EXPECT_EQ(Bytes(d9.emu->Log().back().cdb.begin(), d9.emu->Log().back().cdb.begin() + 10),
            (Bytes{0xD9, 0, 0, 0, 2, 0, 0, 0, 2, 1}));
}

TEST_F(DriveOperations, AudioSectorsAnsweredShortAreNotRead) {
  // A drive may end a transfer early with good status, reporting the residue.
  for (int method : {armReadCd, armReadCdRaw, armVendorD8, armVendorD4}) {
    test::EmulatedRig rig(method == armVendorD8 ? "vendor-d8" : method == armVendorD4 ? "vendor-d4" : "standard", cue);
    ASSERT_TRUE(ReadAudioSectors(*rig.ctx, 10, 3, method)) << method;
    rig.ctx->drive->OnAfterCommand = [](TScsiDrive& d, const uint8_t*, uint8_t, void*, uint32_t length, uint8_t,
                                        int32_t) { d.transferred = length - 2352; };
    EXPECT_FALSE(ReadAudioSectors(*rig.ctx, 13, 3, method)) << method;
    rig.ctx->drive->OnAfterCommand = nullptr;
    EXPECT_TRUE(ReadAudioSectors(*rig.ctx, 13, 3, method)) << method;
  }
}

TEST_F(DriveOperations, TocAndSessionsConvertABcdFullToc) {
  test::EmulatedRig binary("standard", cue);
  TSessionTable plain;
  ASSERT_TRUE(ReadTocAndSessions(*binary.ctx, plain));
  test::EmulatedRig bcd("bcd-full-toc", cue);
  TSessionTable converted;
  ASSERT_TRUE(ReadTocAndSessions(*bcd.ctx, converted));
  ASSERT_EQ(converted.count, 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(converted.entries[i].firstTrack, plain.entries[i].firstTrack);
    EXPECT_EQ(converted.entries[i].lastTrack, plain.entries[i].lastTrack);
    EXPECT_EQ(converted.entries[i].leadOutStart, plain.entries[i].leadOutStart);
    EXPECT_EQ(converted.entries[i].nextProgramArea, plain.entries[i].nextProgramArea);
    EXPECT_EQ(converted.entries[i].maxLeadOutStart, plain.entries[i].maxLeadOutStart);
  }
  EXPECT_EQ(converted.entries[1].nextProgramArea, kNoPoint);

  // The plain TOC answered for the full one is one session whose lead-out
  // is the TOC's.
  test::EmulatedRig ignored("toc-format-ignored", cue);
  TSessionTable one;
  ASSERT_TRUE(ReadTocAndSessions(*ignored.ctx, one));
  EXPECT_EQ(one.count, 1);
  EXPECT_EQ(one.entries[0].lastTrack, plain.entries[1].lastTrack);
  EXPECT_EQ(one.entries[0].leadOutStart, plain.entries[1].leadOutStart);
  test::EmulatedRig empty("standard");
  EXPECT_FALSE(ReadTocAndSessions(*empty.ctx, plain));
}

// A port that answers READ TOC from hand-built buffers and everything else
// with a fixed result.
class ScriptedTocPort : public TScsiAbstractPort {
 public:
  bool GetDriveAddress(char, uint8_t&, uint8_t&, uint8_t&, uint8_t&, int32_t& address) override {
    address = 0;
    return true;
  }
  void SendCommand(TScsiDrive& drive, const uint8_t* cdb, uint8_t, void* data, uint32_t length, uint8_t, int32_t,
                   uint8_t*, TDriveResult& result) override {
    const Bytes& answer = (cdb[2] & 0x0F) == 2 ? full : toc;
    drive.transferred = uint32_t(std::min<size_t>(answer.size(), length));
    // A command that moves no data (TEST UNIT READY) comes without a buffer.
    if (drive.transferred != 0) std::memcpy(data, answer.data(), drive.transferred);
    result = cdb[0] == 0x43 ? tocResult : dr::kOk;
  }
  TScsiPortKind Kind() const override { return TScsiPortKind::Spti; }
  Bytes toc, full;
  TDriveResult tocResult = 0;
};

TEST(TocAndSessions, BcdLeadOutMustMatchExactly) {
  ScriptedTocPort port;
  auto drive = port.OpenDrive('D');
  TDriveContext ctx(drive.get());
  // Plain TOC: one track, lead-out 74:31:05 (MSF).
  port.toc = {0, 18, 1, 1, 0, 0x14, 1, 0, 0, 0, 2, 0, 0, 0x14, 0xAA, 0, 0, 74, 31, 5};
  auto full = [](uint8_t m, uint8_t s, uint8_t f) {
    Bytes a = {0, 35, 1, 1,
               1, 0x14, 0, 0xA0, 0, 0, 0, 0, 0x01, 0, 0,
               1, 0x14, 0, 0xA1, 0, 0, 0, 0, 0x01, 0, 0,
               1, 0x14, 0, 0xA2, 0, 0, 0, 0, m, s, f};
    return a;
  };
  TSessionTable s;
  port.full = full(0x74, 0x31, 0x05);
  ASSERT_TRUE(ReadTocAndSessions(ctx, s));
  EXPECT_EQ(s.entries[0].leadOutStart, uint32_t(74 << 16 | 31 << 8 | 5));
  EXPECT_EQ(s.entries[0].nextProgramArea, kNoPoint);  // absent points stay absent

  port.full = full(74, 31, 5);
  ASSERT_TRUE(ReadTocAndSessions(ctx, s));
  port.full = full(0x74, 0x31, 0x06);  // differs otherwise
  EXPECT_FALSE(ReadTocAndSessions(ctx, s));
  port.full = full(0x74, 0x3A, 0x05);  // not BCD
  EXPECT_FALSE(ReadTocAndSessions(ctx, s));

  // A length field that claims more than the drive moved: only what came is read.
  port.toc[1] = 0xFF;
  TTocData toc;
  ASSERT_EQ(ReadToc(ctx, toc), 0);
  EXPECT_EQ(toc.count, 1);
  EXPECT_EQ(toc.leadOut, uint32_t(74 << 16 | 31 << 8 | 5));

  // The ready test: only "not ready" and the device I/O error mean no disc.
  for (auto [result, ready] : {std::pair{0, true}, std::pair{dr::kIllegalRequest, true}, std::pair{1, true}, std::pair{dr::kNotReady, false},
                               std::pair{dr::kDeviceIoError, false}}) {
    port.tocResult = result;
    EXPECT_EQ(IsDriveReady(ctx), ready) << result;
  }
}

TEST_F(DriveOperations, ReadyInquiryCatalogueAndSpeed) {
  test::EmulatedRig rig("standard", cue);
  EXPECT_TRUE(IsDriveReady(*rig.ctx));
  EXPECT_TRUE(InquiryOk(*rig.ctx));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rig.ctx->buffer + 8), 8), "VANTOREL");
  std::string upc = "old";
  ReadDiscUpc(*rig.ctx, upc);
  EXPECT_EQ(upc, "0012345678905");
  EXPECT_TRUE(SetReadSpeed(*rig.ctx, 706));
  EXPECT_EQ(rig.emu->Mode().CurrentReadSpeed(), 706);

  test::EmulatedRig empty("standard");
  EXPECT_FALSE(IsDriveReady(*empty.ctx));
  ReadDiscUpc(*empty.ctx, upc);
  EXPECT_EQ(upc, "");
}

TEST(Helpers, BcdAndMsf) {
  struct B {
    uint32_t in, out;
  };
  for (B b : {B{0x743105, 0x4A1F05}, B{0x000000, 0}, B{0x995974, 0x633B4A}, B{0x7A3105, 0x001F05},
              B{0xFF743105, 0x4A1F05}})
    EXPECT_EQ(BcdToBin(b.in), b.out) << std::hex << b.in;
  EXPECT_TRUE(SameMsf(0xFF010203, 0x00010203));
  EXPECT_FALSE(SameMsf(0x010203, 0x010204));
}

}  // namespace
}  // namespace vt
