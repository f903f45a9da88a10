// The 9x driver's port against the driver's stand-in over an emulated drive:
// the drive table, the request it builds (flags, time-out, sense length),
// every failure while a request is set up releasing what was acquired, and
// the mapping of request statuses.
#include <gtest/gtest.h>

#include <cstdlib>

#include "disc/scsi/api_VxD.h"
#include "disc/scsi/dDrvList.h"
#include "platform/pDevices.h"
#include "platform/pEmulatedDrive.h"
#include "platform/pVxdDriver.h"
#include "tests/support/testEnv.h"

namespace vt {
namespace {

using namespace platform;

class VxdPort : public ::testing::Test {
 protected:
  void SetUp() override {
    VxdScript() = VxdDriverScript();
    setenv("VANTOREL_9X_DRIVER", "1", 1);
    emu = std::make_shared<EmulatedDrive>();
    auto device = emu;
    DeviceTable::Instance().SetSlots(
        {{'F', "", true, [device]() -> std::shared_ptr<ScsiDevice> { return device; }}});
  }
  void TearDown() override {
    unsetenv("VANTOREL_9X_DRIVER");
    VxdScript() = VxdDriverScript();
    DeviceTable::Instance().Rescan();
  }
  std::shared_ptr<EmulatedDrive> emu;
};

TEST_F(VxdPort, DriveTableCounts) {
  struct Case { int reported; int count; };
  for (const Case c : {Case{-1, 1}, Case{0, 0}, Case{33, -4}}) {
    VxdScript().reportCount = c.reported;
    int count = 99;
    TScsiVxDPort port(count);
    EXPECT_EQ(count, c.count) << c.reported;
  }
  VxdScript().reportCount = 0;
  EXPECT_FALSE(TCDDrivesList().Open(kHardwareAccessOwn));  // no drives: the list has none

  unsetenv("VANTOREL_9X_DRIVER");  // without the switch there is no such device
  int count = 0;
  TScsiVxDPort port(count);
  EXPECT_EQ(count, -1);
}

TEST_F(VxdPort, BuildsTheRequestFromTheDriveRecord) {
  VxdScript().maxSense = 18;
  TCDDrivesList list;
  ASSERT_TRUE(list.Open(kHardwareAccessOwn));
  ASSERT_EQ(list.Port()->Kind(), TScsiPortKind::VxD);
  ASSERT_EQ(list.Count(), 1);
  TScsiDrive* drive = list.GetDrive(0);
  EXPECT_EQ(drive->address, 0);
  EXPECT_EQ(drive->adapter, 255);

  // No data: flags 0, nothing locked but the block; time-out in 500 ms units.
  EXPECT_EQ(SendCdb6(*drive, 0x00, 0, 0, nullptr, 0, sdIn, 10000), dr::kNotReady);
  EXPECT_EQ(VxdScript().lastFlags, 0u);
  EXPECT_FALSE(VxdScript().lastDataLocked);
  EXPECT_EQ(VxdScript().lastTimeout, 20u);
  EXPECT_EQ(VxdScript().lastSenseLength, 18u);
  EXPECT_EQ(drive->sense[12], 0x3A);  // medium not present, within the 18 bytes

  uint8_t buf[96] = {};
  EXPECT_EQ(SendCdb6(*drive, 0x12, 0, 96, buf, 96, sdIn, 10000), 0);
  EXPECT_EQ(VxdScript().lastFlags, uint32_t(sdIn));
  EXPECT_TRUE(VxdScript().lastDataLocked);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf + 8), 8), "VANTOREL");
  EXPECT_EQ(drive->transferred, 36u);  // the drive answered less than was asked
  EXPECT_EQ(VxdScript().locksHeld, 0);
  EXPECT_EQ(VxdScript().requestsHeld, 0);

  // A drive outside the table, and data without a buffer.
  TScsiDrive outside(list.Port(), 1, 'G', 255, 0, 0, 0);
  EXPECT_EQ(SendCdb6(outside, 0x00, 0, 0, nullptr, 0, sdNone, 10000), dr::kNoDevice);
  EXPECT_EQ(SendCdb6(*drive, 0x12, 0, 96, nullptr, 96, sdIn, 10000), 96);
}

TEST_F(VxdPort, FailuresWhileSettingUpReleaseWhatWasAcquired) {
  TCDDrivesList list;
  ASSERT_TRUE(list.Open(kHardwareAccessOwn));
  TScsiDrive* drive = list.GetDrive(0);
  struct Case { const char* name; int failLockAt; bool failAllocate, failPrepare; TDriveResult result; };
  const Case cases[] = {
      {"data lock", 1, false, false, 98},
      {"block lock", 2, false, false, 98},
      {"allocation", 0, true, false, 99},
      {"preparation", 0, false, true, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VxdScript().locksSeen = 0;
    VxdScript().failLockAt = c.failLockAt;
    VxdScript().failAllocate = c.failAllocate;
    VxdScript().failPrepare = c.failPrepare;
    uint8_t buf[36];
    const size_t logged = emu->Log().size();
    EXPECT_EQ(SendCdb6(*drive, 0x12, 0, 36, buf, 36, sdIn, 10000), c.result);
    EXPECT_EQ(emu->Log().size(), logged);  // nothing reached the drive
    EXPECT_EQ(VxdScript().locksHeld, 0);
    EXPECT_EQ(VxdScript().requestsHeld, 0);
  }
}

struct StatusCase {
  uint8_t srbStatus, scsiStatus;
  std::vector<uint8_t> sense;
  TDriveResult result;
};

class VxdStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(VxdStatus, MapsToTheDriveResult) {
  const StatusCase& c = GetParam();
  EXPECT_EQ(VxdStatusToResult(c.srbStatus, c.scsiStatus, c.sense.data(), c.sense.size()), c.result);
}

const std::vector<uint8_t> kMedium = {0x70, 0, 0x03};
const std::vector<uint8_t> kEmpty = {0, 0, 0};

INSTANTIATE_TEST_SUITE_P(Table, VxdStatus, ::testing::Values(
    StatusCase{0x00, 0, {}, 0}, StatusCase{0x01, 0, {}, 0}, StatusCase{0x03, 0, {}, 0},  // abort failed: success
    StatusCase{0x84, 0x02, kMedium, 67}, StatusCase{0x84, 0x00, kEmpty, 64}, StatusCase{0x04, 0x02, kMedium, 80},
    StatusCase{0x04, 0x04, {}, 51}, StatusCase{0x04, 0x08, {}, 48}, StatusCase{0x04, 0x10, {}, 52},
    StatusCase{0x04, 0x14, {}, 53}, StatusCase{0x04, 0x18, {}, 49}, StatusCase{0x04, 0x22, {}, 54},
    StatusCase{0x04, 0x28, {}, 50}, StatusCase{0x04, 0x30, {}, 1},
    StatusCase{0x0C, 0, {}, 1}, StatusCase{0x17, 0, {}, 1}, StatusCase{0x1F, 0, {}, 1}, StatusCase{0x24, 0, {}, 1},
    StatusCase{0x3F, 0, {}, 1}, StatusCase{0x11, 0, {}, 3}, StatusCase{0x15, 0, {}, 3}, StatusCase{0x20, 0, {}, 3},
    StatusCase{0x21, 0, {}, 3}, StatusCase{0x22, 0, {}, 6}, StatusCase{0x02, 0, {}, 2}, StatusCase{0x09, 0, {}, 9},
    StatusCase{0x12, 0, {}, 18}, StatusCase{0x16, 0, {}, 22}, StatusCase{0x23, 0, {}, 35}));

}  // namespace
}  // namespace vt
