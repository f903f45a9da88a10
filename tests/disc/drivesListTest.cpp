// The drive list over emulated drives: the whole road from the list through
// the pass-through port and the device layer to the emulated drive.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "disc/scsi/api_SPTI.h"
#include "disc/scsi/dDrvList.h"
#include "foundation/kCfgFile.h"
#include "foundation/kOptions.h"
#include "platform/pDevices.h"
#include "platform/pEmulatedDrive.h"
#include "tests/support/isoImage.h"
#include "tests/support/testEnv.h"

namespace vt {
namespace {

using Bytes = std::vector<uint8_t>;

class DrivesList : public ::testing::Test {
 protected:
  void SetUp() override {
    VT_REQUIRE_TOOL("genisoimage");
    for (const char* name : {"one", "two"}) {
      std::filesystem::create_directories(dir / name);
      test::WriteTextFile(dir / name / (std::string(name) + ".txt"), name);
      ASSERT_TRUE(test::IsoImage(dir / name, dir / (std::string(name) + ".iso")).Label(name).Made());
    }
    const std::string list = (dir / "one.iso").string() + ";;" + (dir / "two.iso").string();
    setenv("VANTOREL_EMULATED_DRIVES", list.c_str(), 1);
    platform::DeviceTable::Instance().Rescan();
    // The build machine may have optical drives of its own: they come first.
    realDrives = int(platform::OpticalDriveNodes().size());
  }
  void TearDown() override {
    unsetenv("VANTOREL_EMULATED_DRIVES");
    platform::DeviceTable::Instance().Rescan();
  }
  test::TempDir dir;
  int realDrives = 0;
};

TEST_F(DrivesList, OpensEmulatedDrivesAndReadsThroughTheWholeRoad) {
  TCDDrivesList list;
  ASSERT_TRUE(list.Open());
  ASSERT_EQ(list.Count(), realDrives + 3);
  EXPECT_EQ(list.GetDrive(-1), nullptr);
  EXPECT_EQ(list.GetDrive(list.Count()), nullptr);

  const int first = realDrives;
  TScsiDrive* one = list.GetDrive(first);
  TScsiDrive* empty = list.GetDrive(first + 1);
  TScsiDrive* two = list.GetDrive(first + 2);
  EXPECT_EQ(list.GetLetter(first + 2), std::string(1, char('D' + first + 2)));
  // Emulated drives have no kernel address: the letter stands in for it.
  EXPECT_EQ(one->adapter, uint8_t('D' + first));
  EXPECT_EQ(one->target, 1);
  EXPECT_EQ(one->pathId, 0);

  uint8_t buf[2048] = {};
  TDriveResult r = SendCdb6(*one, 0x12, 0, 36, buf, 36, sdNone, one->timeouts[0]);
  ASSERT_TRUE(IsCommandOk(one, r)) << r;
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf + 8), 8), "VANTOREL");

  r = SendCdb10(*two, 0x43, 0, 0, 0, 804, buf, 804, sdIn, two->timeouts[0]);
  ASSERT_EQ(r, 0);
  const Bytes iso = test::ReadFileBytes(dir / "two.iso");
  EXPECT_EQ(uint32_t(buf[16]) << 24 | buf[17] << 16 | buf[18] << 8 | buf[19], iso.size() / 2048);

  r = SendCdb10(*two, 0x28, 0, 16, 0, 1, buf, 2048, sdIn, two->timeouts[0]);
  ASSERT_EQ(r, 0);
  EXPECT_EQ(Bytes(buf, buf + 2048), Bytes(iso.begin() + 16 * 2048, iso.begin() + 17 * 2048));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf + 40), 3), "two");

  // The empty drive answers INQUIRY and is not ready.
  EXPECT_EQ(SendCdb6(*empty, 0x12, 0, 36, buf, 36, sdIn, 10000), 0);
  EXPECT_EQ(SendCdb6(*empty, 0x00, 0, 0, nullptr, 0, sdNone, 10000), dr::kNotReady);
  EXPECT_EQ(empty->sense[12], 0x3A);

  // A read past the end: illegal request, and the sense reaches the drive.
  EXPECT_EQ(SendCdb10(*one, 0x28, 0, 1000000, 0, 1, buf, 2048, sdIn, 10000), dr::kIllegalRequest);
  EXPECT_EQ(one->sense[12], 0x21);
}

TEST_F(DrivesList, HookReachesEveryCommandAndStopsThem) {
  TCDDrivesList list;
  list.SetCommandHook([](TScsiDrive&) { return dr::kStop; });  // no port yet: no effect
  ASSERT_TRUE(list.Open());
  TScsiDrive* one = list.GetDrive(realDrives);
  EXPECT_EQ(SendCdb6(*one, 0x00, 0, 0, nullptr, 0, sdNone, 10000), 0);

  auto emulated = platform::DeviceTable::Instance().EmulatedDriveOf(one->letter);
  ASSERT_TRUE(emulated);
  const size_t logged = emulated->Log().size();
  int calls = 0;
  list.SetCommandHook([&](TScsiDrive&) { return ++calls > 1 ? dr::kStop : dr::kOk; });
  EXPECT_EQ(SendCdb6(*one, 0x00, 0, 0, nullptr, 0, sdNone, 10000), 0);
  EXPECT_EQ(SendCdb6(*one, 0x00, 0, 0, nullptr, 0, sdNone, 10000), dr::kStop);
  EXPECT_EQ(emulated->Log().size(), logged + 1);
}

TEST_F(DrivesList, VanishedDeviceReadsAsDeviceIoError) {
  class Gone : public platform::ScsiDevice {
   public:
    int SgIo(sg_io_hdr_t&) override { return ENODEV; }
  };
  platform::DeviceTable::Instance().SetSlots(
      {{'D', "/dev/sr9", false, [] { return std::make_shared<Gone>(); }}});
  TCDDrivesList list;
  ASSERT_TRUE(list.Open());
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(SendCdb6(*list.GetDrive(0), 0x00, 0, 0, nullptr, 0, sdNone, 10000), dr::kDeviceIoError);

  // The emulated drive's device vanishing takes the same road.
  test::WriteTextFile(dir / "gone.vtdrive", "disc one.iso\nvanish-after 1\n");
  setenv("VANTOREL_EMULATED_DRIVES", (dir / "gone.vtdrive").c_str(), 1);
  platform::DeviceTable::Instance().Rescan();
  TCDDrivesList emulated;
  ASSERT_TRUE(emulated.Open());
  TScsiDrive* drive = emulated.GetDrive(realDrives);
  EXPECT_EQ(SendCdb6(*drive, 0x00, 0, 0, nullptr, 0, sdNone, 10000), 0);
  EXPECT_EQ(SendCdb6(*drive, 0x00, 0, 0, nullptr, 0, sdNone, 10000), dr::kDeviceIoError);
}

// A list whose port reports a chosen count, or that has no CD-ROM letter.
class ScriptedList : public TCDDrivesList {
 public:
  int count = 1;
  bool makePort = true;
  std::vector<char> letters;

 protected:
  std::unique_ptr<TScsiAbstractPort> CreatePort(int access, int& driveCount) override {
    if (access != kHardwareAccessOwn || !makePort) {
      driveCount = -1;
      return nullptr;
    }
    auto port = TCDDrivesList::CreatePort(access, driveCount);
    driveCount = count;
    return port;
  }
  std::vector<char> CdromLetters() override { return letters; }
};

TEST_F(DrivesList, OpenFailsWithoutPortDrivesOrLetters) {
  // The access method comes from the option when none is given.
  TConfigFile store((dir / "VANTOREL.CFG").string());
  TConfigFile* const saved = ConfigFile;
  ConfigFile = &store;
  EXPECT_TRUE(TCDDrivesList().Open());  // nothing stored: the default, 0
  SetOptionValue(TOption::peHardwareAccess, kHardwareAccessAspi);
  {
    TCDDrivesList aspi;
    EXPECT_TRUE(aspi.Open());
    EXPECT_EQ(aspi.Port()->Kind(), TScsiPortKind::Aspi);
  }
  SetOptionValue(TOption::peHardwareAccess, kHardwareAccessOwn);
  EXPECT_TRUE(TCDDrivesList().Open());
  ConfigFile = saved;
  EXPECT_FALSE(TCDDrivesList().Open(7));
  for (int count : {-1, 0}) {
    ScriptedList list;
    list.count = count;
    EXPECT_FALSE(list.Open());
    EXPECT_EQ(list.Count(), 0);
  }
  ScriptedList noLetters;
  noLetters.letters.clear();
  EXPECT_FALSE(noLetters.Open());

  // A letter the port cannot address is left out; the others keep their order.
  ScriptedList some;
  some.letters = {'A', char('D' + realDrives), 'Q', char('D' + realDrives + 2)};
  ASSERT_TRUE(some.Open());
  ASSERT_EQ(some.Count(), 2);
  EXPECT_EQ(some.GetLetter(0), std::string(1, char('D' + realDrives)));
  EXPECT_EQ(some.GetLetter(1), std::string(1, char('D' + realDrives + 2)));

  // No drives at all on the machine: the port is unusable.
  unsetenv("VANTOREL_EMULATED_DRIVES");
  platform::DeviceTable::Instance().SetSlots({});
  int count = 0;
  TScsiSptiPort port(count);
  EXPECT_EQ(count, -1);
  EXPECT_FALSE(TCDDrivesList().Open());
}

}  // namespace
}  // namespace vt
