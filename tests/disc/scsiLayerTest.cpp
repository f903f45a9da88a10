// The SCSI command layer: the sense rule of the three port kinds, CDB
// framing, command execution with its hook and events, and IsCommandOk.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "disc/scsi/api_SPTI.h"
#include "disc/scsi/api_hal.h"

namespace vt {
namespace {

using Bytes = std::vector<uint8_t>;

// A port that records what reaches it and answers a fixed result.
class RecordingPort : public TScsiAbstractPort {
 public:
  explicit RecordingPort(TScsiPortKind kind = TScsiPortKind::Spti) : kind_(kind) {}
  bool GetDriveAddress(char, uint8_t& a, uint8_t& p, uint8_t& t, uint8_t& l, int32_t& address) override {
    a = p = t = l = 0;
    address = 7;
    return true;
  }
  void ReleaseDrive(TScsiDrive&) override { ++released; }
  void SendCommand(TScsiDrive&, const uint8_t* cdb, uint8_t len, void*, uint32_t dataLength, uint8_t direction,
                   int32_t timeout, uint8_t* sense, TDriveResult& result) override {
    sent.emplace_back(cdb, cdb + len);
    lastLength = dataLength;
    lastDirection = direction;
    lastTimeout = timeout;
    sense[0] = 0x70;
    result = answer;
  }
  TScsiPortKind Kind() const override { return kind_; }

  std::vector<Bytes> sent;
  uint32_t lastLength = 0;
  uint8_t lastDirection = 0xFF;
  int32_t lastTimeout = 0;
  TDriveResult answer = 0;
  int released = 0;

 private:
  TScsiPortKind kind_;
};

struct SenseCase {
  const char* name;
  Bytes sense;
  TDriveResult spti, aspi, vxd;
};

void PrintTo(const SenseCase& c, std::ostream* os) { *os << c.name; }

class SenseRuleTest : public ::testing::TestWithParam<SenseCase> {};

TEST_P(SenseRuleTest, PerPortKind) {
  const SenseCase& c = GetParam();
  Bytes s = c.sense;
  s.resize(kSenseSize, 0);
  EXPECT_EQ(SenseToResult(s.data(), s.size(), TScsiPortKind::Spti), c.spti);
  EXPECT_EQ(SenseToResult(s.data(), s.size(), TScsiPortKind::Aspi), c.aspi);
  EXPECT_EQ(SenseToResult(s.data(), s.size(), TScsiPortKind::VxD), c.vxd);
}

std::vector<SenseCase> SenseCases() {
  std::vector<SenseCase> cases = {
      {"Empty", {}, 80, 0, 64},
      {"VendorCode", {0x7F, 0, 0x05}, 80, 80, 80},
      {"DeferredFixed", {0x71, 0, 0x03}, 67, 67, 67},
      {"ValidBitFixed", {0xF0, 0, 0x02}, 66, 66, 66},
      {"Filemark", {0x70, 0, 0x80}, 81, 81, 81},
      {"EndOfMedium", {0x70, 0, 0x40}, 82, 82, 82},
      {"IncorrectLength", {0x70, 0, 0x20}, 83, 83, 83},
      {"FilemarkWinsOverIli", {0x70, 0, 0xE0}, 81, 81, 81},
      {"InfoTopBit", {0x70, 0, 0x00, 0x80}, 84, 84, 84},
      {"KeyZeroPlain", {0x70, 0, 0x00, 0x7F}, 85, 85, 85},
      {"KeyWinsOverBits", {0x70, 0, 0xE5}, 69, 69, 69},
      // Descriptor format: the key is in byte 1.
      {"DescriptorKey", {0x72, 0x03, 0x11, 0x00}, 67, 67, 67},
      {"DescriptorDeferred", {0x73, 0x06, 0x28}, 70, 70, 70},
      {"DescriptorStreamEom", {0x72, 0, 0, 0, 0, 0, 0, 4, 0x04, 0x02, 0, 0x40}, 82, 82, 82},
      {"DescriptorNoKey", {0x72, 0, 0, 0, 0, 0, 0, 0}, 85, 85, 85},
  };
  for (uint8_t key = 1; key <= 15; ++key)
    cases.push_back({"Key", {0x70, 0, key}, 64 + key, 64 + key, 64 + key});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, SenseRuleTest, ::testing::ValuesIn(SenseCases()), [](const auto& info) {
  return std::string(info.param.name) + std::to_string(info.index);
});

struct StatusCase {
  uint8_t status;
  TDriveResult result;
};

TEST(SptiPort, StatusMappingAndTimeout) {
  uint8_t sense[kSenseSize] = {0x70, 0, 0x02};
  uint8_t empty[kSenseSize] = {};
  for (StatusCase c : {StatusCase{0x00, 0}, StatusCase{0x02, 66}, StatusCase{0x04, 51}, StatusCase{0x08, 48},
                       StatusCase{0x10, 52}, StatusCase{0x14, 53}, StatusCase{0x18, 49}, StatusCase{0x22, 54},
                       StatusCase{0x28, 50}, StatusCase{0x30, 1}, StatusCase{0x40, 1}})
    EXPECT_EQ(SptiStatusToResult(c.status, sense, kSenseSize), c.result) << int(c.status);
  // Good status with sense present: the sense is not examined.
  EXPECT_EQ(SptiStatusToResult(0x00, sense, kSenseSize), 0);
  // Check condition with an empty buffer.
  EXPECT_EQ(SptiStatusToResult(0x02, empty, kSenseSize), 80);

  EXPECT_EQ(SptiTimeoutSeconds(10000), 10u);
  EXPECT_EQ(SptiTimeoutSeconds(999), 0u);
  EXPECT_EQ(SptiTimeoutSeconds(200000000), 108000u);
}

struct FrameCase {
  const char* name;
  int size;
  uint8_t opcode, byte1;
  uint32_t field, length;
  uint8_t last;
  Bytes expected;
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class FramingTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FramingTest, Bytes) {
  const FrameCase& c = GetParam();
  uint8_t cdb[12];
  if (c.size == 6) FrameCdb6(cdb, c.opcode, c.field, c.last);
  if (c.size == 10) FrameCdb10(cdb, c.opcode, c.byte1, c.field, c.last, uint16_t(c.length));
  if (c.size == 12) FrameCdb12(cdb, c.opcode, c.byte1, c.field, c.length, c.last);
  EXPECT_EQ(Bytes(cdb, cdb + c.size), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FramingTest,
    ::testing::Values(
        FrameCase{"Inquiry", 6, 0x12, 0, 0, 0, 36, {0x12, 0, 0, 0, 36, 0}},
        FrameCase{"Field24", 6, 0x08, 0, 0x1ABCDE, 0, 1, {0x08, 0x1A, 0xBC, 0xDE, 1, 0}},
        // Above 0x1FFFFF only bits 0-20 remain; the unit bits stay clear.
        FrameCase{"Field24Overflow", 6, 0x08, 0, 0xFFFFFF, 0, 2, {0x08, 0x1F, 0xFF, 0xFF, 2, 0}},
        FrameCase{"Read10", 10, 0x28, 0x18, 0x01020304, 0x0506, 0x07, {0x28, 0x18, 1, 2, 3, 4, 7, 5, 6, 0}},
        FrameCase{"Byte1HighBitsDropped", 10, 0x43, 0xE2, 0, 804, 0, {0x43, 0x02, 0, 0, 0, 0, 0, 0x03, 0x24, 0}},
        FrameCase{"ReadCd", 12, 0xBE, 0x04, 0x11223344, 0x00000010, 0x02,
                  {0xBE, 0x04, 0x11, 0x22, 0x33, 0x44, 0, 0, 0, 0x10, 0x02, 0}},
        FrameCase{"Length32", 12, 0xA8, 0xFF, 0, 0xA1B2C3D4, 0, {0xA8, 0x1F, 0, 0, 0, 0, 0xA1, 0xB2, 0xC3, 0xD4, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExecCommand, LogicalUnitNeverEntersTheCdb) {
  RecordingPort port;
  TScsiDrive drive(&port, 1, 'D', 0, 0, 0, /*lun=*/5);
  SendCdb6(drive, 0x12, 0, 36, nullptr, 0, sdIn, drive.timeouts[0]);
  SendCdb10(drive, 0x28, 0, 0, 0, 1, nullptr, 0, sdIn, drive.timeouts[0]);
  SendCdb12(drive, 0xBE, 0, 0, 1, 0, nullptr, 0, sdIn, drive.timeouts[0]);
  ASSERT_EQ(port.sent.size(), 3u);
  for (const Bytes& cdb : port.sent) EXPECT_EQ(cdb[1] & 0xE0, 0) << int(cdb[0]);
  EXPECT_EQ(port.lastTimeout, 10000);
  EXPECT_EQ(port.lastDirection, sdIn);
}

TEST(ExecCommand, HookThatAnswersStopSendsNothing) {
  RecordingPort port;
  TScsiDrive drive(&port, 1, 'D', 0, 0, 0, 0);
  int before = 0, after = 0;
  drive.OnBeforeCommand = [&](TScsiDrive&, const uint8_t*, uint8_t, void*, uint32_t, uint8_t, int32_t) { ++before; };
  drive.OnAfterCommand = [&](TScsiDrive&, const uint8_t*, uint8_t, void*, uint32_t, uint8_t, int32_t) { ++after; };
  drive.sense[5] = 0x99;
  port.commandHook = [](TScsiDrive&) { return dr::kStop; };
  EXPECT_EQ(SendCdb6(drive, 0x00, 0, 0, nullptr, 0, sdNone, 10000), dr::kStop);
  EXPECT_EQ(SendCdb6(drive, 0x00, 0, 0, nullptr, 0, sdNone, 10000), dr::kStop);
  EXPECT_TRUE(port.sent.empty());
  EXPECT_EQ(before + after, 0);
  EXPECT_EQ(drive.sense[5], 0);  // cleared all the same

  for (TDriveResult other : {0, 1, 53, 55, 69, 4096}) {
    port.commandHook = [other](TScsiDrive&) { return other; };
    port.answer = 67;
    EXPECT_EQ(SendCdb6(drive, 0x00, 0, 0, nullptr, 0, sdNone, 10000), 67);
  }
  EXPECT_EQ(port.sent.size(), 6u);
  EXPECT_EQ(before, 6);
  EXPECT_EQ(after, 6);
  EXPECT_EQ(drive.sense[0], 0x70);  // the port's sense lands in the drive
}

// A port whose drive refuses what `refuse` names, with fixed-format sense
// 05/asc/00, and serves everything else.
class RefusingPort : public RecordingPort {
 public:
  void SendCommand(TScsiDrive& d, const uint8_t* cdb, uint8_t len, void* data, uint32_t dataLength, uint8_t direction,
                   int32_t timeout, uint8_t* sense, TDriveResult& result) override {
    RecordingPort::SendCommand(d, cdb, len, data, dataLength, direction, timeout, sense, result);
    const int asc = refuse ? refuse(Bytes(cdb, cdb + len)) : 0;
    if (asc == 0) {
      sense[0] = 0;
      result = answer;
      return;
    }
    sense[2] = asc == 0x28 ? 0x06 : 0x05;
    sense[7] = 10;
    sense[12] = uint8_t(asc);
    result = asc == 0x28 ? dr::kUnitAttention : dr::kIllegalRequest;
  }
  std::function<int(const Bytes&)> refuse;
};

TEST(ExecCommand, RefusalsOfTheCommandItselfAreNotSentAgain) {
  RefusingPort port;
  TScsiDrive drive(&port, 1, 'D', 0, 0, 0, 0);
  int hooked = 0;
  port.commandHook = [&](TScsiDrive&) { return ++hooked, dr::kOk; };
  // READ CD (0xBE) of a header only is an invalid field; MODE SENSE(6) an
  // invalid opcode; READ(10) past the disc's end (LBA out of range, 0x21)
  // and READ CD of an audio sector as data (illegal mode, 0x64) say
  // something of the sector, not of the command.
  port.refuse = [](const Bytes& cdb) {
    if (cdb[0] == 0xBE && cdb[9] == 0x20) return 0x24;
    if (cdb[0] == 0xBE && cdb[1] == 0x08 && cdb[5] == 99) return 0x64;
    if (cdb[0] == 0x1A) return 0x20;
    if (cdb[0] == 0x28 && cdb[5] >= 200) return 0x21;
    return 0;
  };
  const auto readCd = [&](uint32_t lba, uint8_t byte9) {
    const uint8_t cdb[12] = {0xBE, 0x08, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8), uint8_t(lba),
                             0, 0, 1, byte9, 0, 0};
    return ExecCommand(drive, cdb, 12, nullptr, 4, sdIn, 10000);
  };
  const auto sent = [&](uint8_t opcode) {
    return std::count_if(port.sent.begin(), port.sent.end(), [&](const Bytes& c) { return c[0] == opcode; });
  };
  for (uint32_t lba : {16u, 17u, 40000u}) EXPECT_EQ(readCd(lba, 0x20), dr::kIllegalRequest) << lba;
  EXPECT_EQ(sent(0xBE), 1) << "one header read refused, whatever sector it names";
  EXPECT_EQ(drive.sense[12], 0x24) << "the remembered refusal answers with the drive's sense";
  EXPECT_EQ(readCd(16, 0x10), dr::kOk) << "user data is another request";
  for (int i = 0; i < 2; ++i) EXPECT_EQ(readCd(99, 0x10), dr::kIllegalRequest);
  EXPECT_EQ(sent(0xBE), 4) << "a refusal of the sector's mode is asked again";
  // A DVD or BD holds no CD sectors: there the refusal of the mode is one
  // of the request, whatever sector it names.
  drive.refusals.noCdSectors = true;
  for (uint32_t lba : {99u, 99u, 16u}) EXPECT_EQ(readCd(lba, 0x10), dr::kIllegalRequest) << lba;
  EXPECT_EQ(sent(0xBE), 5);
  EXPECT_EQ(drive.sense[12], 0x64);
  for (uint8_t page : {0x01, 0x2A})
    EXPECT_EQ(SendCdb6(drive, 0x1A, uint32_t(page) << 8, 255, nullptr, 255, sdIn, 10000), dr::kIllegalRequest);
  EXPECT_EQ(sent(0x1A), 1) << "an unknown opcode is unknown with any fields";
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(SendCdb10(drive, 0x28, 0, 200, 0, 1, nullptr, 2048, sdIn, 10000), dr::kIllegalRequest);
  EXPECT_EQ(sent(0x28), 2);
  EXPECT_EQ(hooked, 3 + 1 + 2 + 3 + 2 + 2) << "the hook sees every command, sent or remembered";

  // A new medium, told by a unit attention or by its analysis, may take
  // what the last one was refused.
  port.refuse = [](const Bytes& cdb) { return cdb[0] == 0x00 ? 0x28 : cdb[0] == 0x1A ? 0x20 : 0; };
  EXPECT_EQ(SendCdb6(drive, 0x00, 0, 0, nullptr, 0, sdNone, 10000), dr::kUnitAttention);
  EXPECT_FALSE(drive.refusals.noCdSectors);
  EXPECT_EQ(readCd(16, 0x20), dr::kOk);
  EXPECT_EQ(SendCdb6(drive, 0x1A, 0x0100, 255, nullptr, 255, sdIn, 10000), dr::kIllegalRequest);
  EXPECT_EQ(drive.refusals.Count(), 1u);
  drive.refusals.Forget();
  EXPECT_EQ(SendCdb6(drive, 0x1A, 0x0100, 255, nullptr, 255, sdIn, 10000), dr::kIllegalRequest);
  EXPECT_EQ(sent(0x1A), 3);
}

// A port whose drive answers the next commands with the check conditions
// queued (sense key, additional sense code), then serves every command.
class ConditionPort : public RecordingPort {
 public:
  void SendCommand(TScsiDrive& d, const uint8_t* cdb, uint8_t len, void* data, uint32_t dataLength, uint8_t direction,
                   int32_t timeout, uint8_t* sense, TDriveResult& result) override {
    RecordingPort::SendCommand(d, cdb, len, data, dataLength, direction, timeout, sense, result);
    if (conditions.empty()) {
      sense[0] = 0;
      result = dr::kOk;
      return;
    }
    const auto [key, asc] = conditions.front();
    conditions.erase(conditions.begin());
    sense[2] = key;
    sense[7] = 10;
    sense[12] = asc;
    result = dr::kSenseBase + key;
  }
  std::vector<std::pair<uint8_t, uint8_t>> conditions;
};

struct HoldCase {
  const char* name;
  std::vector<std::pair<uint8_t, uint8_t>> conditions;  // what the drive answers the read
  bool sameDisc;                                        // what the reader's check finds
  TDriveResult result;
  TMediumLoss loss;
  int sent, checks;  // times the read went out, and the reader was asked
};

void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.name; }

class MediumHoldTest : public ::testing::TestWithParam<HoldCase> {};

// A read of a held disc (sector 100 of 1000) meets what the drive says of
// its medium: a change or a removal loses the disc at once, a reset or reads
// outside it ask the reader whether the disc is the same, and whatever else
// fails is the read's own failure. Once lost, no read reaches the drive.
TEST_P(MediumHoldTest, ReadOfAHeldDisc) {
  const HoldCase& c = GetParam();
  ConditionPort port;
  TScsiDrive drive(&port, 1, 'D', 0, 0, 0, 0);
  int checks = 0, told = 0;
  drive.HoldMedium(this, 1000, [&] { return ++checks, c.sameDisc; });
  drive.OnMediumLost = [&](TScsiDrive&) { ++told; };
  port.conditions = c.conditions;
  EXPECT_EQ(SendCdb10(drive, 0x28, 0, 100, 0, 1, nullptr, 2048, sdIn, 10000), c.result);
  EXPECT_EQ(int(port.sent.size()), c.sent);
  EXPECT_EQ(checks, c.checks);
  EXPECT_EQ(drive.medium.why, c.loss);
  EXPECT_EQ(told, c.loss == TMediumLoss::None ? 0 : 1);
  const bool lost = c.loss != TMediumLoss::None;
  port.conditions.clear();
  port.sent.clear();
  EXPECT_EQ(SendCdb10(drive, 0x28, 0, 101, 0, 1, nullptr, 2048, sdIn, 10000), lost ? dr::kNotReady : dr::kOk);
  EXPECT_EQ(port.sent.size(), lost ? 0u : 1u);
  if (lost) {
    EXPECT_EQ(drive.sense[2], 0x02) << "answered as a drive without the disc";
    EXPECT_EQ(drive.sense[12], 0x3A);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Conditions, MediumHoldTest,
    ::testing::Values(
        HoldCase{"AtapiChange", {{0x02, 0x3A}, {0x06, 0x28}}, true, dr::kNotReady, TMediumLoss::Removed, 1, 0},
        HoldCase{"ScsiChange", {{0x06, 0x3A}, {0x06, 0x28}}, true, dr::kNotReady, TMediumLoss::Removed, 1, 0},
        HoldCase{"MediumMayHaveChanged", {{0x06, 0x28}}, true, dr::kNotReady, TMediumLoss::Changed, 1, 0},
        HoldCase{"ResetSameDisc", {{0x06, 0x29}}, true, dr::kOk, TMediumLoss::None, 2, 1},
        HoldCase{"ResetOtherDisc", {{0x06, 0x29}}, false, dr::kNotReady, TMediumLoss::Changed, 1, 1},
        HoldCase{"AttentionsQueuedSameDisc", {{0x06, 0x29}, {0x06, 0x2A}}, true, dr::kOk, TMediumLoss::None, 3, 2},
        HoldCase{"OutOfRangeSameDisc", {{0x05, 0x21}}, true, dr::kIllegalRequest, TMediumLoss::None, 1, 1},
        HoldCase{"OutOfRangeOtherDisc", {{0x05, 0x21}}, false, dr::kNotReady, TMediumLoss::Changed, 1, 1},
        HoldCase{"MediumError", {{0x03, 0x11}}, false, dr::kMediumError, TMediumLoss::None, 1, 0},
        HoldCase{"BecomingReady", {{0x02, 0x04}}, false, dr::kNotReady, TMediumLoss::None, 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MediumHold, OnlyAHeldDiscIsGuardedAndTheDriveIsStillAsked) {
  ConditionPort port;
  TScsiDrive drive(&port, 1, 'D', 0, 0, 0, 0);
  const auto read = [&](uint32_t lba) { return SendCdb10(drive, 0x28, 0, lba, 0, 1, nullptr, 2048, sdIn, 10000); };
  // Before an analysis holds the disc, an attention is the caller's to see.
  port.conditions = {{0x06, 0x28}};
  EXPECT_EQ(read(5), dr::kUnitAttention);
  EXPECT_EQ(read(5), dr::kOk);

  int checks = 0;
  drive.HoldMedium(&port, 1000, [&] { return ++checks, true; });
  // Past the disc's end a read may fail so on any disc; inside it, the disc
  // is asked about at the first and at every eighth such answer only.
  port.conditions = {{0x05, 0x21}};
  EXPECT_EQ(read(1000), dr::kIllegalRequest);
  for (int i = 0; i < 9; ++i) port.conditions.push_back({0x05, 0x21});
  for (int i = 0; i < 9; ++i) EXPECT_EQ(read(999), dr::kIllegalRequest);
  EXPECT_EQ(checks, 2);

  // An attention that a command about the drive meets loses the disc and
  // the command is sent again; such commands still reach the drive.
  port.sent.clear();
  port.conditions = {{0x06, 0x28}};
  EXPECT_EQ(SendCdb10(drive, 0x55, 0x10, 0, 0, 16, nullptr, 16, sdOut, 10000), dr::kOk);
  EXPECT_TRUE(drive.medium.lost);
  EXPECT_EQ(SendCdb6(drive, 0x12, 0, 36, nullptr, 36, sdIn, 10000), dr::kOk);
  EXPECT_EQ(SendCdb10(drive, 0x43, 0, 0, 0, 12, nullptr, 12, sdIn, 10000), dr::kNotReady) << "READ TOC reads the disc";
  EXPECT_EQ(SendCdb6(drive, 0x00, 0, 0, nullptr, 0, sdNone, 10000), dr::kNotReady) << "so does TEST UNIT READY";
  EXPECT_EQ(port.sent.size(), 3u);

  // Only the holder lets go of the disc; then the drive is asked again.
  drive.ReleaseMedium(&checks);
  EXPECT_TRUE(drive.medium.lost);
  drive.ReleaseMedium(&port);
  EXPECT_EQ(read(5), dr::kOk);
  EXPECT_EQ(port.sent.size(), 4u);
}

TEST(IsCommandOk, PerPortKindAndMissingDriveOrPort) {
  RecordingPort spti(TScsiPortKind::Spti), aspi(TScsiPortKind::Aspi), vxd(TScsiPortKind::VxD);
  TScsiDrive onSpti(&spti, 1, 'D', 0, 0, 0, 0), onAspi(&aspi, 1, 'D', 0, 0, 0, 0), onVxd(&vxd, 1, 'D', 0, 0, 0, 0);
  TScsiDrive noPort(nullptr, 1, 'D', 0, 0, 0, 0);
  for (TDriveResult r : {0, 1, 2, 18, 54, 64, 65, 66, 69, 80, 85, 4096 + 1117}) {
    const bool base = r == dr::kOk || r == dr::kRecovered;
    EXPECT_EQ(IsCommandOk(&onSpti, r), base || r == 18) << r;
    EXPECT_EQ(IsCommandOk(&onVxd, r), base || r == 18) << r;
    EXPECT_EQ(IsCommandOk(&onAspi, r), base) << r;
    EXPECT_FALSE(IsCommandOk(nullptr, r)) << r;
    EXPECT_FALSE(IsCommandOk(&noPort, r)) << r;
  }
}

TEST(ScsiDrive, OpenedWithDefaultsAndReleasedByItsPort) {
  RecordingPort port;
  {
    auto drive = port.OpenDrive('E');
    ASSERT_TRUE(drive);
    EXPECT_EQ(drive->letter, 'E');
    EXPECT_EQ(drive->address, 7);
    for (int32_t t : drive->timeouts) EXPECT_EQ(t, 10000);
    EXPECT_EQ(drive->status, 0);
  }
  EXPECT_EQ(port.released, 1);
}

}  // namespace
}  // namespace vt
