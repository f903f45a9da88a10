// The ASPI port: loading and enumeration against a scripted layer, the
// mapping of request statuses, and the system's layer over a scripted device
// (a command that outlives the drive's time-out is aborted and never writes
// into the caller's buffer).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "disc/scsi/api_ASPI.h"
#include "disc/scsi/dDrvList.h"
#include "platform/pAspiLayer.h"
#include "platform/pDevices.h"
#include "platform/pEvent.h"

namespace vt {
namespace {

using namespace platform;

// A layer that answers from a script: one adapter, devices at chosen
// targets, and execute requests completed at once or left pending.
struct ScriptedLayer {
  // Bind hands out plain function pointers with no object behind them, so the script lives in
  // static members; Reset in SetUp gives each test a fresh copy.
  static inline uint32_t version = kAspiLayerVersion;
  // Support info carries the status in bits 8 to 15 and the adapter count in the low byte: SS_COMP
  // with one adapter here.
  static inline uint32_t supportInfo = uint32_t(SS_COMP) << 8 | 1;
  // int13 is what SC_GET_DISK_INFO reports, read by the port as a letter index from 'A': 3 is D, 1
  // is B, 5 is F, and 0 counts as no drive information.
  struct Device { uint8_t target, type, int13; };
  static inline std::vector<Device> devices;
  static inline bool leavePending = false;
  static inline uint8_t status = SS_COMP, haStat = 0, targStat = 0;
  static inline std::vector<uint8_t> sense;
  static inline void* aborted = nullptr;

  static void Reset() {
    version = kAspiLayerVersion;
    supportInfo = uint32_t(SS_COMP) << 8 | 1;
    // Three CD-ROM devices at targets 1 to 3 and one device of type 0 at target 4.
    devices = {{1, kDeviceTypeCdrom, 3}, {2, kDeviceTypeCdrom, 0}, {3, kDeviceTypeCdrom, 1}, {4, 0, 4}};
    leavePending = false;
    status = SS_COMP;
    haStat = targStat = 0;
    sense.clear();
    aborted = nullptr;
  }
  // Devices exist only on adapter 0 and LUN 0; any other address answers SS_NO_DEVICE.
  static const Device* Find(uint8_t ha, uint8_t target, uint8_t lun) {
    for (const auto& d : devices)
      if (ha == 0 && lun == 0 && d.target == target) return &d;
    return nullptr;
  }
  static uint32_t Version() { return version; }
  static uint32_t Support() { return supportInfo; }
  // Like the ASPI entry point, each command both stores its status in the request block and
  // returns it.
  static uint32_t Send(void* block) {
    auto* h = static_cast<SRB_Header*>(block);
    switch (h->SRB_Cmd) {
      case SC_HA_INQUIRY: return h->SRB_Status = h->SRB_HaId == 0 ? SS_COMP : SS_INVALID_HA;
      case SC_GET_DEV_TYPE: {
        auto* b = static_cast<SRB_GDEVBlock*>(block);
        const Device* d = Find(b->SRB_HaId, b->SRB_Target, b->SRB_Lun);
        if (d) b->SRB_DeviceType = d->type;
        return h->SRB_Status = d ? SS_COMP : SS_NO_DEVICE;
      }
      case SC_GET_DISK_INFO: {
        auto* b = static_cast<SRB_GetDiskInfo*>(block);
        const Device* d = Find(b->SRB_HaId, b->SRB_Target, b->SRB_Lun);
        if (d) b->SRB_Int13HDriveInfo = d->int13;
        return h->SRB_Status = d ? SS_COMP : SS_NO_DEVICE;
      }
      case SC_ABORT_SRB: aborted = static_cast<SRB_Abort*>(block)->SRB_ToAbort; return h->SRB_Status = SS_COMP;
      // With leavePending set, the request stays SS_PENDING and its event is never signalled, so
      // the caller has to time out. Otherwise the statuses and sense are filled in, the
      // SRB_PostProc event is set, and SS_PENDING is returned, so the port always completes
      // through the event.
      case SC_EXEC_SCSI_CMD: {
        auto* b = static_cast<SRB_ExecSCSICmd*>(block);
        if (leavePending) return h->SRB_Status = SS_PENDING;
        b->SRB_HaStat = haStat;
        b->SRB_TargStat = targStat;
        if (!sense.empty()) std::memcpy(b->SenseArea, sense.data(), sense.size());
        b->SRB_Status = status;
        static_cast<Event*>(b->SRB_PostProc)->Set();
        return SS_PENDING;
      }
      default: return h->SRB_Status = SS_INVALID_CMD;
    }
  }
};

class ScriptedLibrary : public AspiLibrary {
 public:
  // Resolves only the three entry points the port asks for by name; any other name gets null.
  void* Bind(const char* name) override {
    const std::string n = name;
    if (n == "GetASPI32DLLVersion") return reinterpret_cast<void*>(&ScriptedLayer::Version);
    if (n == "GetASPI32SupportInfo") return reinterpret_cast<void*>(&ScriptedLayer::Support);
    if (n == "SendASPI32Command") return reinterpret_cast<void*>(&ScriptedLayer::Send);
    return nullptr;
  }
};

class AspiPort : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptedLayer::Reset();
    // Records the library name the port asks for; TearDown puts the default loader back.
    SetAspiLoader([this](const char* name) -> std::unique_ptr<AspiLibrary> {
      loadedName = name;
      return std::make_unique<ScriptedLibrary>();
    });
  }
  void TearDown() override { SetAspiLoader(nullptr); }
  std::string loadedName;
};

// The version keeps the major number in the low byte and the minor in the next byte, so 4 | 56 <<
// 8 is 4.56. The support word must report SS_COMP together with at least one adapter.
TEST_F(AspiPort, LoadsTheLayerOnlyFromVersion456WithAdapters) {
  struct Case { uint32_t version, support; int count; };
  const Case cases[] = {
      {4 | 55 << 8, uint32_t(SS_COMP) << 8 | 1, -1},   // 4.55: too old
      {4 | 56 << 8, uint32_t(SS_COMP) << 8 | 1, 3},    // 4.56
      {4 | 60 << 8, uint32_t(SS_COMP) << 8 | 0, -1},   // no adapter
      {4 | 60 << 8, uint32_t(SS_NO_ADAPTERS) << 8, -1},
      {4 | 100 << 8, uint32_t(SS_COMP) << 8 | 1, -1},  // minor above 99: not a version
      {0x10004, uint32_t(SS_COMP) << 8 | 1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    ScriptedLayer::version = c.version;
    ScriptedLayer::supportInfo = c.support;
    int count = 0;
    {
      // count comes back -1 when the layer is refused and otherwise holds the number of CD-ROM
      // devices found.
      TScsiAspiPort port(count);
      EXPECT_EQ(count, c.count);
      EXPECT_EQ(AspiLayerLoaded(), c.count >= 0);
    }
    EXPECT_FALSE(AspiLayerLoaded());  // the port's end unloads the layer
  }
  EXPECT_EQ(loadedName, "WNASPI32.DLL");
}

TEST_F(AspiPort, EveryCdromDeviceCountsButOnlyLettersCToZGetAnEntry) {
  int count = 0;
  TScsiAspiPort port(count);
  // Target 1 is D:, target 2 has no drive information, target 3 is B:,
  // target 4 is not a CD-ROM device.
  EXPECT_EQ(count, 3);
  // The last packed field is the letter masked with 31: 'D' is 0x44, and 0x44 & 31 is 4.
  EXPECT_EQ(port.TableEntry('D'), PackAspiAddress(0, 1, 0, 4));
  for (char letter = 'C'; letter <= 'Z'; ++letter)
    if (letter != 'D') {
      EXPECT_EQ(port.TableEntry(letter), -1) << letter;
    }

  uint8_t adapter = 9, path = 9, target = 9, lun = 9;
  int32_t address = 0;
  // A lowercase letter finds the same entry as its uppercase form.
  EXPECT_TRUE(port.GetDriveAddress('d', adapter, path, target, lun, address));
  EXPECT_EQ(adapter, 0);
  EXPECT_EQ(path, 0);
  EXPECT_EQ(target, 1);
  EXPECT_EQ(lun, 0);
  // A and B fall below C, E has no device, and '[' is the character right after Z.
  for (char letter : {'A', 'B', 'E', '['}) EXPECT_FALSE(port.GetDriveAddress(letter, adapter, path, target, lun, address));

  // The drive list takes the ASPI port for access method 1.
  ScriptedLayer::devices = {{5, kDeviceTypeCdrom, 'F' - 'A'}};
  // The list offers only D, E and F as CD-ROM letters; the single device, with int13 index 5,
  // becomes F.
  struct OnlyLetters : TCDDrivesList {
    std::vector<char> CdromLetters() override { return {'D', 'E', 'F'}; }
  } list;
  ASSERT_TRUE(list.Open(kHardwareAccessAspi));
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.GetLetter(0), "F");
  EXPECT_EQ(list.Port()->Kind(), TScsiPortKind::Aspi);
}

TEST(AspiAddress, PacksAndUnpacks) {
  // Traced: adapter 0xC3 in the top byte, target 0x15 next, then lun 5 << 5 | 17 ('Q' & 31) =
  // 0xB1, and a zero low byte; unpacking turns 17 back into 'Q'.
  const int32_t a = PackAspiAddress(0xC3, 0x15, 5, 'Q' & 31);
  EXPECT_EQ(uint32_t(a), 0xC315B100u);
  uint8_t adapter, target, lun;
  char letter;
  UnpackAspiAddress(a, adapter, target, lun, letter);
  EXPECT_EQ(adapter, 0xC3);
  EXPECT_EQ(target, 0x15);
  EXPECT_EQ(lun, 5);
  EXPECT_EQ(letter, 'Q');
}

struct StatusCase {
  const char* name;
  uint8_t status, haStat, targStat;
  std::vector<uint8_t> sense;
  TDriveResult result;
  bool ok;  // IsCommandOk on this port
};
// Lets gtest print the case name in failure messages instead of the raw bytes.
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class AspiStatus : public AspiPort, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(AspiStatus, MapsToTheDriveResult) {
  const StatusCase& c = GetParam();
  ScriptedLayer::status = c.status;
  ScriptedLayer::haStat = c.haStat;
  ScriptedLayer::targStat = c.targStat;
  ScriptedLayer::sense = c.sense;
  int count = 0;
  TScsiAspiPort port(count);
  auto drive = port.OpenDrive('D');
  ASSERT_TRUE(drive);
  uint8_t buf[8];
  // Sends TEST UNIT READY (opcode 0x00) as an 8-byte read with a 1000 ms wait; the scripted layer
  // completes it at once.
  const TDriveResult r = SendCdb6(*drive, 0x00, 0, 0, buf, sizeof buf, sdIn, 1000);
  EXPECT_EQ(r, c.result);
  EXPECT_EQ(IsCommandOk(drive.get(), r), c.ok);
  // Sense bytes the layer returns are copied into the drive's sense area.
  if (!c.sense.empty()) {
    EXPECT_EQ(drive->sense[0], c.sense[0]);
  }
}

// Fixed-format sense data: key 3 (medium error) in byte 2, additional length 10, and ASC 0x11 in
// byte 12. kRecovered is deferred sense with key 1, and kEom has only the end-of-medium bit set
// with key 0.
const std::vector<uint8_t> kMedium = {0x70, 0, 0x03, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x11};
const std::vector<uint8_t> kRecovered = {0x71, 0, 0x01};
const std::vector<uint8_t> kEom = {0x70, 0, 0x40};

// SS_ERR is decided by the target status, then the sense data, then the adapter status. A check
// condition with empty sense counts as success, recovered-error sense is still OK, and any
// unlisted status, target or adapter code maps to 1.
INSTANTIATE_TEST_SUITE_P(Table, AspiStatus, ::testing::Values(
    StatusCase{"complete", SS_COMP, 0, 0, {}, 0, true},
    StatusCase{"aborted", SS_ABORTED, 0, 0, {}, 2, false},
    StatusCase{"abortFailed", SS_ABORT_FAIL, 0, 0, {}, 2, false},
    StatusCase{"invalidCommand", SS_INVALID_CMD, 0, 0, {}, 6, false},
    StatusCase{"invalidAdapter", SS_INVALID_HA, 0, 0, {}, 7, false},
    StatusCase{"noDevice", SS_NO_DEVICE, 0, 0, {}, 8, false},
    StatusCase{"invalidSrb", SS_INVALID_SRB, 0, 0, {}, 3, false},
    StatusCase{"oldManager", SS_OLD_MANAGER, 0, 0, {}, 36, false},
    StatusCase{"busy", SS_ASPI_IS_BUSY, 0, 0, {}, 5, false},
    StatusCase{"tooBig", SS_BUFFER_TOO_BIG, 0, 0, {}, 37, false},
    StatusCase{"unknownStatus", 0x55, 0, 0, {}, 1, false},
    StatusCase{"checkEmptySense", SS_ERR, 0, 2, {}, 0, true},
    StatusCase{"checkMedium", SS_ERR, 0, 2, kMedium, 67, false},
    StatusCase{"checkRecovered", SS_ERR, 0, 2, kRecovered, 65, true},
    StatusCase{"goodWithKeyZeroSense", SS_ERR, 0, 0, kEom, 82, false},
    StatusCase{"targetBusy", SS_ERR, 0, 8, {}, 22, false},
    StatusCase{"reservation", SS_ERR, 0, 0x18, {}, 49, false},
    StatusCase{"taskSetFull", SS_ERR, 0, 0x28, {}, 50, false},
    StatusCase{"otherTarget", SS_ERR, 0, 0x30, {}, 1, false},
    StatusCase{"haTimeout", SS_ERR, 0x09, 0, {}, 11, false},
    StatusCase{"haCommandTimeout", SS_ERR, 0x0B, 0, {}, 11, false},
    StatusCase{"messageReject", SS_ERR, 0x0D, 0, {}, 13, false},
    StatusCase{"requestSense", SS_ERR, 0x10, 0, {}, 16, false},
    StatusCase{"selection", SS_ERR, 0x11, 0, {}, 10, false},
    StatusCase{"underrun", SS_ERR, 0x12, 0, {}, 18, false},
    StatusCase{"busFree", SS_ERR, 0x13, 0, {}, 19, false},
    StatusCase{"phase", SS_ERR, 0x14, 0, {}, 20, false},
    StatusCase{"otherAdapter", SS_ERR, 0x42, 0, {}, 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The request stays pending, so the 20 ms wait runs out: the port sends SC_ABORT_SRB, which the
// script records, and answers dr::kCommandTimeout.
TEST_F(AspiPort, AnExpiredWaitAbortsTheRequestAndAnswers11) {
  ScriptedLayer::leavePending = true;
  int count = 0;
  TScsiAspiPort port(count);
  auto drive = port.OpenDrive('D');
  ASSERT_TRUE(drive);
  uint8_t buf[8];
  EXPECT_EQ(SendCdb6(*drive, 0x00, 0, 0, buf, sizeof buf, sdIn, 20), dr::kCommandTimeout);
  EXPECT_NE(ScriptedLayer::aborted, nullptr);
}

TEST(AspiPortWithoutLayer, AnswersNoDrivesAnd38) {
  // A loader that returns null leaves the layer unloaded; a drive built by hand on this port then
  // answers 38 to every command.
  SetAspiLoader([](const char*) { return nullptr; });
  int count = 0;
  TScsiAspiPort port(count);
  EXPECT_EQ(count, -1);
  TScsiDrive drive(&port, PackAspiAddress(0, 0, 0, 4), 'D', 0, 0, 0, 0);
  EXPECT_EQ(SendCdb6(drive, 0x00, 0, 0, nullptr, 0, sdNone, 1000), 38);
  // This test has no fixture, so it restores the default loader itself.
  SetAspiLoader(nullptr);
}

// The system's layer over the device table.
class SlowDevice : public ScsiDevice {
 public:
  // READ(10) (opcode 0x28) sleeps for 300 ms; every command fills its transfer buffer with 0x5A
  // and reports good status.
  int SgIo(sg_io_hdr_t& hdr) override {
    if (hdr.cmdp[0] == 0x28) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::memset(hdr.dxferp, 0x5A, hdr.dxfer_len);
    hdr.resid = 0;
    hdr.status = 0;
    return 0;
  }
};

TEST(AspiLayer, AnAbortedRequestNeverTouchesTheCallersBufferAndTheNextOneRuns) {
  auto device = std::make_shared<SlowDevice>();
  // A single slot, E, whose factory returns the same slow device each time.
  DeviceTable::Instance().SetSlots({{'E', "", true, [device]() -> std::shared_ptr<ScsiDevice> { return device; }}});
  {
    TCDDrivesList list;
    ASSERT_TRUE(list.Open(kHardwareAccessAspi));
    ASSERT_EQ(list.Count(), 1);
    TScsiDrive* drive = list.GetDrive(0);
    EXPECT_EQ(list.GetLetter(0), "E");
    std::vector<uint8_t> slow(2048, 0x11);
    // The 50 ms wait is shorter than the 300 ms read, so the command times out. The buffer still
    // holding 0x11 afterwards shows the layer never copied the late data into it.
    EXPECT_EQ(SendCdb10(*drive, 0x28, 0, 0, 0, 1, slow.data(), 2048, sdIn, 50), dr::kCommandTimeout);
    // The next command waits for the device behind the aborted one, then runs.
    uint8_t quick[36] = {};
    // INQUIRY (opcode 0x12) for 36 bytes, given 5000 ms so that it can outlast the read still
    // running on the device.
    EXPECT_EQ(SendCdb6(*drive, 0x12, 0, 36, quick, 36, sdIn, 5000), 0);
    EXPECT_EQ(quick[0], 0x5A);
    EXPECT_EQ(slow, std::vector<uint8_t>(2048, 0x11));
  }
  // Runs after the list has been destroyed at the end of the inner scope.
  DeviceTable::Instance().Rescan();
}

}  // namespace
}  // namespace vt
