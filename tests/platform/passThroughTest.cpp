// The SG_IO outcome of a request (errno, host, driver and SCSI status, sense)
// mapped onto the pass-through block, through a scripted device.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/pDevices.h"
#include "platform/pPassThrough.h"
#include "tests/support/testEnv.h"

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

// A drive node the user may not open is said in the system's words, with
// the group that owns it when that group may read it; a node that opens, or
// is missing, is no refusal. The user is played by an unprivileged
// effective user id (root opens every node).
TEST(DeviceTable, NodeAccessRefusalNamesTheGroupThatHasAccess) {
  if (::geteuid() != 0) GTEST_SKIP() << "nodes of another owner can be made only by root";
  const group* cdrom = ::getgrnam("cdrom");
  const gid_t gid = cdrom ? cdrom->gr_gid : 24;
  const std::string name = cdrom ? cdrom->gr_name : "";
  test::TempDir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
  struct Case {
    const char* file;
    gid_t group;
    mode_t mode;
    std::string said;  // after "cannot open NODE: Permission denied"
  };
  const std::string need = " (read and write access to the CD/DVD drives is necessary";
  const std::vector<Case> cases = {
      {"sr0", gid, 0660,
       need + (name.empty() ? ")" : ": the group " + name + " has it; add the user to that group and log in again)")},
      {"sr1", 0, 0660, need + ")"},       // root's group: no group to join
      {"sr2", gid, 0600, need + ")"},     // the group may not read it either
      {"sr3", gid, 0666, ""},             // opens
      {"missing", gid, 0, ""},            // does not exist: said otherwise
  };
  for (const Case& c : cases) {
    const std::string node = (dir / c.file).string();
    if (c.mode) {
      test::WriteTextFile(node, "");
      ASSERT_EQ(::chown(node.c_str(), 0, c.group), 0);
      ASSERT_EQ(::chmod(node.c_str(), c.mode), 0);
    }
  }
  // The user's groups are none of the nodes' (root's own among them).
  std::vector<gid_t> groups(size_t(std::max(::getgroups(0, nullptr), 0)));
  ASSERT_EQ(::getgroups(int(groups.size()), groups.data()), int(groups.size()));
  const gid_t egid = ::getegid();
  ASSERT_EQ(::setgroups(0, nullptr), 0);
  ASSERT_EQ(::setegid(65534), 0);
  ASSERT_EQ(::seteuid(65534), 0);
  std::vector<std::string> said;
  for (const Case& c : cases) said.push_back(NodeAccessRefusal((dir / c.file).string()));
  ASSERT_EQ(::seteuid(0), 0);
  ASSERT_EQ(::setegid(egid), 0);
  ASSERT_EQ(::setgroups(groups.size(), groups.data()), 0);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].file);
    const std::string node = (dir / cases[i].file).string();
    EXPECT_EQ(said[i], cases[i].said.empty() ? "" : "cannot open " + node + ": Permission denied" + cases[i].said);
  }
}

}  // namespace
}  // namespace vt::platform
