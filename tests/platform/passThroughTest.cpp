// The SG_IO outcome of a request (errno, host, driver and SCSI status, sense)
// mapped onto the pass-through block, through a scripted device.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "platform/pPassThrough.h"

namespace vt::platform {
namespace {

struct ScriptedOutcome {
  int error = 0;
  uint8_t status = 0;
  uint16_t host = 0;
  uint16_t driver = 0;
  uint8_t senseLength = 0;
  int resid = 0;
};

class ScriptedDevice : public ScsiDevice {
 public:
  explicit ScriptedDevice(ScriptedOutcome o) : o_(o) {}
  int SgIo(sg_io_hdr_t& hdr) override {
    seen = hdr;
    if (o_.error) return o_.error;
    hdr.status = o_.status;
    hdr.host_status = o_.host;
    hdr.driver_status = o_.driver;
    hdr.resid = o_.resid;
    for (uint8_t i = 0; i < o_.senseLength && i < hdr.mx_sb_len; ++i) hdr.sbp[i] = uint8_t(0x70 + i);
    hdr.sb_len_wr = std::min<uint8_t>(o_.senseLength, hdr.mx_sb_len);
    return 0;
  }
  sg_io_hdr_t seen{};

 private:
  ScriptedOutcome o_;
};

struct OutcomeCase {
  const char* name;
  ScriptedOutcome outcome;
  uint32_t error;       // answer of PassThroughDirect
  uint8_t scsiStatus;   // block status when carried
};

void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class SgOutcomeTest : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(SgOutcomeTest, MapsOntoTheBlock) {
  const OutcomeCase& c = GetParam();
  ScriptedDevice dev(c.outcome);
  uint8_t data[64];
  ScsiPassThroughDirect block;
  block.CdbLength = 10;
  block.SenseInfoLength = 127;
  block.DataIn = kScsiIoctlDataIn;
  block.DataBuffer = data;
  block.DataTransferLength = sizeof data;
  EXPECT_EQ(PassThroughDirect(dev, block), c.error);
  if (c.error == 0) {
    EXPECT_EQ(block.ScsiStatus, c.scsiStatus);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SgOutcomeTest,
    ::testing::Values(
        OutcomeCase{"Good", {}, 0, 0x00},
        OutcomeCase{"CheckCondition", {0, 0x02, 0, kDriverSense, 18}, 0, 0x02},
        OutcomeCase{"Busy", {0, 0x08}, 0, 0x08},
        OutcomeCase{"ReservationConflict", {0, 0x18}, 0, 0x18},
        // Sense marked valid by the driver under a good status is a failure.
        OutcomeCase{"SenseUnderGoodStatus", {0, 0x00, 0, kDriverSense, 18}, 0, 0x02},
        OutcomeCase{"ErrnoPassesThrough", {EACCES}, EACCES, 0},
        OutcomeCase{"EnodevIsDeviceIoError", {ENODEV}, kErrorIoDevice, 0},
        OutcomeCase{"EnxioIsDeviceIoError", {ENXIO}, kErrorIoDevice, 0},
        OutcomeCase{"EnomediumIsDeviceIoError", {ENOMEDIUM}, kErrorIoDevice, 0},
        OutcomeCase{"HostNoConnect", {0, 0, kDidNoConnect}, kErrorIoDevice, 0},
        OutcomeCase{"HostBadTarget", {0, 0, kDidBadTarget}, kErrorIoDevice, 0},
        OutcomeCase{"HostTimeOut", {0, 0, kDidTimeOut}, ETIMEDOUT, 0},
        OutcomeCase{"HostBusBusy", {0, 0, kDidBusBusy}, EBUSY, 0},
        OutcomeCase{"HostAbort", {0, 0, kDidAbort}, ECANCELED, 0},
        OutcomeCase{"HostReset", {0, 0x02, kDidReset, kDriverSense, 18}, EIO, 0},
        OutcomeCase{"DriverTimeout", {0, 0, 0, kDriverTimeout}, ETIMEDOUT, 0},
        OutcomeCase{"DriverBusy", {0, 0, 0, kDriverBusy}, EBUSY, 0},
        OutcomeCase{"DriverHard", {0, 0, 0, kDriverHard}, EIO, 0},
        // A driver error beside a check condition: the sense says more.
        OutcomeCase{"DriverErrorWithSense", {0, 0x02, 0, kDriverError | kDriverSense, 18}, 0, 0x02}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PassThroughDirect, CarriesDirectionTimeoutSenseAndResidue) {
  ScriptedDevice dev({0, 0x02, 0, kDriverSense, 200, 24});
  uint8_t data[100];
  ScsiPassThroughDirect block;
  block.Cdb[0] = 0x28;
  block.CdbLength = 10;
  block.SenseInfoLength = 127;
  block.TimeOutValue = 10;
  block.DataBuffer = data;
  block.DataTransferLength = sizeof data;

  struct Dir {
    uint8_t dataIn;
    int expected;
  };
  for (Dir d : {Dir{kScsiIoctlDataIn, SG_DXFER_FROM_DEV}, Dir{kScsiIoctlDataOut, SG_DXFER_TO_DEV},
                Dir{kScsiIoctlDataUnspecified, SG_DXFER_FROM_DEV}}) {
    block.DataIn = d.dataIn;
    block.SenseInfoLength = 127;
    block.DataTransferLength = sizeof data;
    ASSERT_EQ(PassThroughDirect(dev, block), 0u);
    EXPECT_EQ(dev.seen.dxfer_direction, d.expected);
  }
  EXPECT_EQ(dev.seen.timeout, 10000u);
  EXPECT_EQ(dev.seen.cmd_len, 10);
  EXPECT_EQ(dev.seen.cmdp[0], 0x28);
  EXPECT_EQ(dev.seen.mx_sb_len, 127);
  EXPECT_EQ(block.SenseInfoLength, 127);  // never more than offered
  EXPECT_EQ(block.Sense[0], 0x70);
  EXPECT_EQ(block.DataTransferLength, 76u);

  block.DataTransferLength = 0;
  block.DataIn = kScsiIoctlDataIn;
  PassThroughDirect(dev, block);
  EXPECT_EQ(dev.seen.dxfer_direction, SG_DXFER_NONE);
}

TEST(PassThroughDirect, UnknownHandleIsBadDescriptor) {
  ScsiPassThroughDirect block;
  EXPECT_EQ(PassThroughDirect(-1, block), uint32_t(EBADF));
}

TEST(DeviceTable, SplitsEmulatedDriveList) {
  using V = std::vector<std::string>;
  EXPECT_EQ(SplitEmulatedDrives(""), V{});
  EXPECT_EQ(SplitEmulatedDrives("a.iso"), V{"a.iso"});
  EXPECT_EQ(SplitEmulatedDrives("a.iso;;b.cue"), (V{"a.iso", "", "b.cue"}));
  EXPECT_EQ(SplitEmulatedDrives("a.iso;"), (V{"a.iso", ""}));
}

}  // namespace
}  // namespace vt::platform
