// The file-system reader base: read modes and the read ladder against the
// emulated drive with fault scripts, counting the exact commands of every
// path and checking that the drive and the reader are left as they were.
#include <gtest/gtest.h>

#include <cstring>

#include "disc/fs/dFSRead.h"
#include "disc/scsi/dScsiAll.h"
#include "tests/disc/discFixtures.h"
#include "tests/disc/emulatedRig.h"

namespace vt {
namespace {

using platform::FaultKind;
using platform::FaultRule;

// The sector every fault targets; kSector + 1 stays clean and is used to check the drive
// afterwards.
constexpr int32_t kSector = 20;

// Commands with an empty CDB are skipped before the opcode is read.
int CountOpcode(const platform::EmulatedDrive& emu, uint8_t opcode) {
  int n = 0;
  for (const auto& c : emu.Log()) n += !c.cdb.empty() && c.cdb[0] == opcode;
  return n;
}
// Counts both read commands, READ(10) (0x28) and READ CD (0xBE), since a reader may use either.
int Reads(const platform::EmulatedDrive& emu) { return CountOpcode(emu, 0x28) + CountOpcode(emu, 0xBE); }

class LadderRig {
 public:
  // If no image can be made, the rig is never created and Ready stays false; before records the
  // drive's mode before any reader touches it, the baseline each test compares with.
  LadderRig() {
    iso = test::MakeIso(dir);
    if (iso.empty()) return;
    image = test::ReadFileBytes(iso);
    rig = std::make_unique<test::EmulatedRig>("standard", iso);
    before = rig->emu->Mode();
  }
  bool Ready() const { return rig && rig->loaded && rig->opened && rig->ctx->buffer; }
  // Byte offset of a sector in the image: sector 20 starts at 20 × 2048 = 40960.
  const uint8_t* SectorData(int32_t s) const { return image.data() + size_t(s) * 2048; }

  test::TempDir dir;
  std::string iso;
  std::vector<uint8_t> image;
  std::unique_ptr<test::EmulatedRig> rig;
  platform::ModeState before;
};

// Skips the test when genisoimage is missing, then fails it if the emulated drive could not be
// prepared.
#define REQUIRE_RIG(r)                                   \
  VT_REQUIRE_TOOL("genisoimage");                        \
  ASSERT_TRUE((r).Ready()) << "emulated drive not ready"

enum class Path { Ladder, Quick, Tuned };

// The fields set up the fault (kind, count), the reader (caps, salvage, tuned counts) and the
// results expected: the return value, the number of read commands, whether the buffer holds the
// real sector, and LastReadStatus.
struct LadderCase {
  const char* name;
  Path path;
  bool hasFault;
  FaultKind kind;
  uint32_t count;  // FailTimes / NeedsRetries
  bool caps;
  bool salvage;
  uint8_t retries, recoverRetries, stepBackRetries;  // tuned reads
  TDriveResult result;
  int reads;
  bool dataIsSector;  // the buffer holds the sector's real user data
  uint8_t lastReadStatus;
};

std::ostream& operator<<(std::ostream& os, const LadderCase& c) { return os << c.name; }

constexpr TDriveResult kMedium = dr::kMediumError;

// Read counts follow the ladder order that the cancel cases locate: 1 plain read, 16 retries, 8
// recover reads, 8 step-back reads, then 1 salvage read. So a sector that never reads costs 33
// reads, or 34 when salvaged; without capabilities only the plain read is made. NeedsDriveRetries
// succeeds on the first recover read (18), and EarlierStart on the second step-back read (27).
const LadderCase kLadderCases[] = {
    {"CleanWithoutCapabilities", Path::Ladder, false, FaultKind::Sense, 0, false, false, 0, 0, 0, 0, 1, true, 0},
    {"BadWithoutCapabilitiesOneRead", Path::Ladder, true, FaultKind::Sense, 0, false, false, 0, 0, 0, kMedium, 1,
     false, 0},
    {"BadWholeLadder", Path::Ladder, true, FaultKind::Sense, 0, true, false, 0, 0, 0, kMedium, 1 + 16 + 8 + 8,
     false, 0},
    {"BadWholeLadderSalvaged", Path::Ladder, true, FaultKind::Sense, 0, true, true, 0, 0, 0, 0, 1 + 16 + 8 + 8 + 1,
     false, 0},
    {"FailsThreeTimes", Path::Ladder, true, FaultKind::FailTimes, 3, true, false, 0, 0, 0, 0, 4, true, 0},
    {"NeedsDriveRetries", Path::Ladder, true, FaultKind::NeedsRetries, 32, true, false, 0, 0, 0, 0, 1 + 16 + 1,
     true, 0},
    {"ReadableFromEarlierStart", Path::Ladder, true, FaultKind::EarlierStart, 0, true, false, 0, 0, 0, 0,
     1 + 16 + 8 + 2, true, 0},
    {"ReadableOnlyWithTb", Path::Ladder, true, FaultKind::NeedsTb, 0, true, true, 0, 0, 0, 0, 1 + 16 + 8 + 8 + 1,
     true, 0},
    {"QuickReadOneAttempt", Path::Quick, true, FaultKind::Sense, 0, true, true, 0, 0, 0, kMedium, 1, false, 0},
    {"QuickReadNeedsNoMoreRetries", Path::Quick, true, FaultKind::NeedsRetries, 2, true, false, 0, 0, 0, kMedium,
     1, false, 0},
    {"TunedNothingToDo", Path::Tuned, true, FaultKind::Sense, 0, true, false, 0, 0, 0, dr::kCannotServe, 0,
     false, 0},
    {"TunedRetriesOnly", Path::Tuned, true, FaultKind::FailTimes, 2, true, false, 3, 0, 0, 0, 3, true, 0},
    {"TunedRecoverUsesRetryCount", Path::Tuned, true, FaultKind::NeedsRetries, 40, true, false, 2, 40, 0, 0, 2 + 1,
     true, 0},
    {"TunedRecoverSixteenTriesWithoutRetries", Path::Tuned, true, FaultKind::Sense, 0, true, false, 0, 5, 0,
     kMedium, 16, false, 0},
    {"TunedStepBack", Path::Tuned, true, FaultKind::EarlierStart, 0, true, false, 1, 0, 4, 0, 1 + 2, true, 0},
    {"TunedStepBackOf32Skipped", Path::Tuned, true, FaultKind::Sense, 0, true, false, 1, 0, 32, kMedium, 1, false,
     0},
    {"TunedSalvage", Path::Tuned, true, FaultKind::NeedsTb, 0, true, true, 2, 0, 0, 0, 2 + 1, true, lrsSalvaged},
};

class ReadLadder : public ::testing::TestWithParam<LadderCase> {};

TEST_P(ReadLadder, CountsCommandsAndRestoresState) {
  const LadderCase& c = GetParam();
  LadderRig r;
  REQUIRE_RIG(r);
  if (c.hasFault) {
    FaultRule rule;
    rule.kind = c.kind;
    rule.first = rule.last = kSector;
    rule.count = c.count;
    r.rig->emu->AddFault(rule);
  }
  // Partition start 0, READ(10) mode and the case's capability flag; the tuned cases supply their
  // own counts instead of Tries.
  TFSReader reader(0, rmRead10, c.caps);
  TDriveContext& ctx = *r.rig->ctx;
  r.rig->emu->ClearLog();
  // Starts at -1, a value no path is expected to return, so a case that reached no branch would
  // fail the check.
  TDriveResult result = -1;
  switch (c.path) {
    case Path::Ladder: result = reader.ReadSector(ctx, kSector, false, c.salvage); break;
    case Path::Quick: result = reader.ReadSector(ctx, kSector, true, c.salvage); break;
    case Path::Tuned:
      result = reader.ReadSectorTuned(ctx, kSector, c.retries, c.recoverRetries, c.stepBackRetries, c.salvage);
      break;
  }
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(Reads(*r.rig->emu), c.reads);
  // Compares only the first 2048 bytes, one sector of user data, with the image.
  EXPECT_EQ(std::memcmp(ctx.buffer, r.SectorData(kSector), 2048) == 0, c.dataIsSector);
  EXPECT_EQ(reader.LastReadStatus, c.lastReadStatus);
  // The drive and the reader are left as they were found.
  EXPECT_EQ(r.rig->emu->Mode(), r.before);
  // Tries 16 and RecoveryCount 32 are expected after every path, so neither the ladder nor the
  // tuned counts may leave changed values in the reader.
  EXPECT_EQ(reader.Tries, 16);
  EXPECT_EQ(reader.RecoveryCount, 32);
  EXPECT_EQ(reader.ReadMode, rmRead10);
  r.rig->emu->ClearLog();
  // A clean read of the next sector through the partition must take exactly one command, showing
  // the drive reads normally again.
  EXPECT_EQ(reader.Partition->Read(ctx, kSector + 1, 1), dr::kOk);
  EXPECT_EQ(Reads(*r.rig->emu), 1) << "the partition reads once again";
}

INSTANTIATE_TEST_SUITE_P(Paths, ReadLadder, ::testing::ValuesIn(kLadderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A cancel refuses one command; the ladder ends with dr::kStop at once and still
// puts the drive's retry count back. The refused command is found by a dry
// run: the first read after `readsBefore` reads.
struct CancelCase {
  const char* name;
  bool tuned;
  int readsBefore;
};

class ReadLadderCancel : public ::testing::TestWithParam<CancelCase> {};

TEST_P(ReadLadderCancel, EndsAtOnceAndRestores) {
  const CancelCase& c = GetParam();
  LadderRig r;
  REQUIRE_RIG(r);
  FaultRule rule;
  rule.first = rule.last = kSector;
  r.rig->emu->AddFault(rule);
  TDriveContext& ctx = *r.rig->ctx;
  // The tuned run uses 4 retries, 4 recover retries and 4 step-back retries; both runs ask for
  // salvage.
  auto run = [&](TFSReader& reader) {
    return c.tuned ? reader.ReadSectorTuned(ctx, kSector, 4, 4, 4, true) : reader.ReadSector(ctx, kSector, false, true);
  };
  // refuseAt is a 1-based position in the whole command log, not among reads only, because the
  // hook counts every command. For example, if the read found sits at log index 8, refuseAt is 9
  // and the hook refuses its ninth call.
  size_t refuseAt = 0;
  // Both runs start from what the drive told of the medium, as the first
  // run after an analysis does: the same commands in the same order.
  {
    ctx.drive->ForgetMedium();
    TFSReader dry(0, rmRead10, true);
    r.rig->emu->ClearLog();
    run(dry);
    int reads = 0;
    const auto& log = r.rig->emu->Log();
    for (size_t i = 0; i < log.size() && !refuseAt; ++i)
      if ((log[i].cdb[0] == 0x28 || log[i].cdb[0] == 0xBE) && reads++ == c.readsBefore) refuseAt = i + 1;
    ASSERT_NE(refuseAt, 0u);
  }
  // The dry run must leave the drive as found, or the second run would send a different command
  // sequence.
  ASSERT_EQ(r.rig->emu->Mode(), r.before);
  size_t calls = 0;
  r.rig->list.Port()->commandHook = [&](TScsiDrive&) { return ++calls == refuseAt ? dr::kStop : dr::kOk; };
  TFSReader reader(0, rmRead10, true);
  // Cleared again so the real run sends the same commands, in the same order, as the dry run.
  ctx.drive->ForgetMedium();
  r.rig->emu->ClearLog();
  EXPECT_EQ(run(reader), dr::kStop);
  // Removed at once, since the hook captures calls and refuseAt, locals of this test, by
  // reference.
  r.rig->list.Port()->commandHook = nullptr;
  // Only the reads sent before the refusal appear, so the count equals readsBefore.
  EXPECT_EQ(Reads(*r.rig->emu), c.readsBefore);
  EXPECT_EQ(r.rig->emu->Mode(), r.before);
  EXPECT_EQ(reader.Tries, 16);
  EXPECT_EQ(reader.RecoveryCount, 32);
  EXPECT_EQ(reader.LastReadStatus, lrsNormal) << "a cancel is not salvaged";
}

// Relative to the ladder order above, read 5 falls among the retries, read 19 among the recover
// reads and read 28 among the step-back reads; the tuned run with 4 retries reaches recover by
// read 6.
INSTANTIATE_TEST_SUITE_P(Steps, ReadLadderCancel,
                         ::testing::Values(CancelCase{"InRetry", false, 5}, CancelCase{"InRecover", false, 19},
                                           CancelCase{"InStepBack", false, 28}, CancelCase{"TunedRecover", true, 6}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReadModes, TransferLimitAndReadCdFallback) {
  LadderRig r;
  REQUIRE_RIG(r);
  TDriveContext& ctx = *r.rig->ctx;
  TFSReader reader(0, rmReadCdMode1, false);
  r.rig->emu->ClearLog();
  // 32 sectors are served by one READ CD, while 33 are refused without sending any command, as the
  // single 0xBE count shows.
  EXPECT_EQ(reader.ReadSectors(ctx, 16, 32), dr::kOk);
  EXPECT_EQ(reader.ReadSectors(ctx, 16, 33), dr::kCannotServe);
  EXPECT_EQ(CountOpcode(*r.rig->emu, 0xBE), 1);
  EXPECT_EQ(std::memcmp(ctx.buffer, r.SectorData(16), 32 * 2048), 0);

  // A drive without READ CD: the READ(10) that follows makes the reader keep to READ(10).
  test::EmulatedRig old("vendor-d4", r.iso);
  ASSERT_TRUE(old.loaded && old.opened);
  TFSReader fallback(0, rmReadCdMode1, false);
  EXPECT_EQ(fallback.ReadSectors(*old.ctx, 16, 1), dr::kOk);
  // After the first read falls back to READ(10), the mode is changed, so the next read sends no
  // READ CD at all.
  EXPECT_EQ(fallback.ReadMode, rmRead10AfterReadCd);
  old.emu->ClearLog();
  EXPECT_EQ(fallback.ReadSectors(*old.ctx, 17, 1), dr::kOk);
  EXPECT_EQ(CountOpcode(*old.emu, 0xBE), 0);
  EXPECT_EQ(CountOpcode(*old.emu, 0x28), 1);

  // A read mode of 7 gets kCannotServe rather than a command.
  TFSReader unknown(0, 7, false);
  EXPECT_EQ(unknown.ReadSectors(ctx, 16, 1), dr::kCannotServe);
  // Pins the mapping from disc type and data mode to read mode.
  EXPECT_EQ(ReadModeFromDiscType(0), rmReadCdMode1);
  EXPECT_EQ(ReadModeFromDiscType(2), rmReadCdMode2Form1);
  EXPECT_EQ(ReadModeFromDiscType(3), rmRead10);
  EXPECT_EQ(ReadModeFromDataMode(2), rmReadCdMode2Form1);
  EXPECT_EQ(ReadModeFromDataMode(15), rmRead10);
}

TEST(ReadSteps, EdgesOfRetryStepBackSalvageAndScan) {
  LadderRig r;
  REQUIRE_RIG(r);
  TDriveContext& ctx = *r.rig->ctx;
  FaultRule rule;
  rule.first = 0;
  rule.last = 30;
  // Sectors 0 to 30 all fail, and the reader below has its partition start at 20.
  r.rig->emu->AddFault(rule);

  TFSReader reader(20, rmRead10, true);
  reader.Tries = 0;
  r.rig->emu->ClearLog();
  EXPECT_EQ(reader.ReadRetry(ctx, 25, 1), kMedium);
  EXPECT_EQ(Reads(*r.rig->emu), 1) << "Tries 0 still makes one attempt";

  reader.Tries = 8;
  r.rig->emu->ClearLog();
  // At the partition start the step-back read cannot move earlier, so it makes one read; from 22
  // with 2 sectors it returns kCannotServe.
  EXPECT_EQ(reader.ReadStepBack(ctx, 20, 1), kMedium);
  EXPECT_EQ(Reads(*r.rig->emu), 1) << "no widening below the partition start";
  EXPECT_EQ(reader.ReadStepBack(ctx, 22, 2), dr::kCannotServe);

  // Raw salvage in a READ CD mode: 28 sectors do not fit, 27 do.
  TFSReader raw(0, rmReadCdMode1, false);
  r.rig->emu->ClearLog();
  std::memset(ctx.buffer, 0xEE, kTransferSize);
  // A count that does not fit still returns kOk, but with no read and an all-zero buffer, while 33
  // sectors are refused.
  EXPECT_EQ(raw.ReadSalvage(ctx, 40, 28), dr::kOk);
  EXPECT_EQ(Reads(*r.rig->emu), 0);
  EXPECT_TRUE(std::all_of(ctx.buffer, ctx.buffer + kTransferSize, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(raw.ReadSalvage(ctx, 40, 27), dr::kOk);
  EXPECT_EQ(std::memcmp(ctx.buffer, r.SectorData(40), 27 * 2048), 0);
  EXPECT_EQ(raw.ReadSalvage(ctx, 40, 33), dr::kCannotServe);
  EXPECT_EQ(r.rig->emu->Mode(), r.before);

  // Surface scan: a full zone list still counts the failure.
  TScanZone zones[1];
  TZoneRecord record{0, zones};
  // Sectors 100 to 103 lie past the fault range and read.
  EXPECT_EQ(reader.ScanBlocks(ctx, 100, 4, 1, record), sbReadable);
  EXPECT_EQ(reader.ScanBlocks(ctx, 10, 4, 1, record), sbUnreadable);
  // Sectors 28 to 31 overlap the faulty 28 to 30; the range is not stored, yet count rises to 2
  // and zones[0] still holds the first range, 10 with 4 sectors.
  EXPECT_EQ(reader.ScanBlocks(ctx, 28, 4, 1, record), sbUnreadable);
  EXPECT_EQ(record.count, 2);
  EXPECT_EQ(zones[0].first, 10);
  EXPECT_EQ(zones[0].count, 4);
}

}  // namespace
}  // namespace vt
