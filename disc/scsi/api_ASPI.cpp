/*
 * Loads a process-wide ASPI layer, keeps it only if all three entry points bind, at least one
 * adapter is reported, and the version is at least the minimum. It then scans every adapter,
 * target and logical unit for CD-ROM devices. Each device whose letter falls between C and Z is
 * packed into the port's letter table. SendCommand unpacks a drive's address into an execute
 * request that signals an event. It waits for that event, aborting on expiry, and maps the
 * request's status bytes to a drive result.
 */
#include "disc/scsi/api_ASPI.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "platform/pAspiLayer.h"
#include "platform/pEvent.h"

namespace vt {

namespace {

using namespace platform;

constexpr int kMinimumVersion = 456;  // ASPI for Win32 4.56
constexpr uint8_t kSenseLength = 62;
constexpr uint8_t kTypeUnknown = 10;

// The layer is loaded once per process, as a library is.
struct AspiModule {
  std::unique_ptr<AspiLibrary> library;
  GetASPI32DLLVersionProc getVersion = nullptr;
  GetASPI32SupportInfoProc getSupportInfo = nullptr;
  SendASPI32CommandProc sendCommand = nullptr;
  int adapters = 0;
};

// A function-local static shared by every port, so a port's destructor or Rescan unloads the layer
// for all of them.
AspiModule& Module() {
  static AspiModule module;
  return module;
}

void UnloadLayer() {
  AspiModule& m = Module();
  m.library.reset();
  // Overwriting the whole struct also clears the bound pointers and adapter count, so a later
  // LoadLayer binds from scratch.
  m = AspiModule();
}

bool LoadLayer() {
  AspiModule& m = Module();
  // Already loaded: the earlier bindings and adapter count are reused.
  if (m.library) return true;
  m.library = LoadAspiLibrary("WNASPI32.DLL");
  if (!m.library) return false;
  m.getVersion = reinterpret_cast<GetASPI32DLLVersionProc>(m.library->Bind("GetASPI32DLLVersion"));
  m.getSupportInfo = reinterpret_cast<GetASPI32SupportInfoProc>(m.library->Bind("GetASPI32SupportInfo"));
  m.sendCommand = reinterpret_cast<SendASPI32CommandProc>(m.library->Bind("SendASPI32Command"));
  bool ok = m.getVersion && m.getSupportInfo && m.sendCommand;
  if (ok) {
    m.adapters = AspiAdapterCount(m.getSupportInfo());
    ok = m.adapters > 0 && AspiVersionNumber(m.getVersion()) >= kMinimumVersion;
  }
  // Any failed check unloads again, so no half-bound module is left behind.
  if (!ok) UnloadLayer();
  return ok;
}

// Device type of (adapter, target, unit); a failed query or a type above 10
// reads as 10.
uint8_t DeviceType(uint8_t adapter, uint8_t target, uint8_t lun) {
  SRB_GDEVBlock b{};
  b.SRB_Cmd = SC_GET_DEV_TYPE;
  b.SRB_HaId = adapter;
  b.SRB_Target = target;
  b.SRB_Lun = lun;
  if (Module().sendCommand(&b) != SS_COMP || b.SRB_DeviceType > kTypeUnknown) return kTypeUnknown;
  return b.SRB_DeviceType;
}

// The letter index the layer knows for a device, 0 for none.
uint8_t LetterIndex(uint8_t adapter, uint8_t target, uint8_t lun) {
  SRB_GetDiskInfo b{};
  b.SRB_Cmd = SC_GET_DISK_INFO;
  b.SRB_HaId = adapter;
  b.SRB_Target = target;
  b.SRB_Lun = lun;
  if (Module().sendCommand(&b) != SS_COMP || b.SRB_Int13HDriveInfo == 0) return 0;
  // Worked case: drive info 2 gives (2 + 65) & 31 = 3, and the caller's 0x40 | 3 is 'C'.
  return uint8_t((b.SRB_Int13HDriveInfo + 65) & 31);
}

}  // namespace

bool AspiLayerLoaded() { return Module().library != nullptr; }

int32_t PackAspiAddress(uint8_t adapter, uint8_t target, uint8_t lun, uint8_t letterIndex) {
  // Example: adapter 1, target 2, lun 0, index 3 pack to 0x01020300. Masks keep the logical unit
  // to 3 bits and the index to 5, so fields never overlap. Bits 0-7 stay zero, so no packed
  // address equals -1, the table's empty mark.
  return int32_t(uint32_t(adapter) << 24 | uint32_t(target) << 16 | uint32_t(lun & 7) << 13 |
                 uint32_t(letterIndex & 31) << 8);
}

void UnpackAspiAddress(int32_t address, uint8_t& adapter, uint8_t& target, uint8_t& lun, char& letter) {
  const auto a = uint32_t(address);
  adapter = uint8_t(a >> 24);
  target = uint8_t(a >> 16);
  lun = uint8_t(a >> 13 & 7);
  // The letter is rebuilt from the index alone: index 3 gives 'C'.
  letter = char(0x40 | (a >> 8 & 31));
}

int AspiAdapterCount(uint32_t supportInfo) {
  // Values of 512 and above count as failure; below that the low byte is the count, so 0x105 gives
  // 5.
  if (supportInfo >= 512) return -1;
  return int(supportInfo & 0xFF);
}

int AspiVersionNumber(uint32_t version) {
  if (version >= 0x10000) return 0;
  // The low byte is the major version and the next byte the minor: 0x3804 gives 4 and 56, so 456,
  // which just meets the minimum; a byte above 99 yields 0 and fails it.
  const uint32_t major = version & 0xFF, minor = version >> 8 & 0xFF;
  if (major > 99 || minor > 99) return 0;
  return int(major * 100 + minor);
}

TScsiAspiPort::TScsiAspiPort(int& driveCount) {
  // Every letter is marked empty before loading, so a failed load leaves a table of -1 entries.
  std::fill(std::begin(table_), std::end(table_), -1);
  driveCount = -1;
  if (!LoadLayer()) return;
  driveCount = LearnDrives();
}

// The layer numbers its adapters and targets in the order of the device
// table, emulated drives last, so a drive added at the table's end leaves
// the addresses of the others as they were.
bool TScsiAspiPort::Rescan() {
  // Unloading first keeps LoadLayer from reusing the old module, so the layer is bound and asked
  // for its adapters again.
  UnloadLayer();
  std::fill(std::begin(table_), std::end(table_), -1);
  if (!LoadLayer()) return false;
  LearnDrives();
  return true;
}

int TScsiAspiPort::LearnDrives() {
  int count = 0;
  const int adapters = Module().adapters;
  for (int ha = 0; ha < adapters; ++ha) {
    SRB_HAInquiry inquiry{};
    inquiry.SRB_Cmd = SC_HA_INQUIRY;
    inquiry.SRB_HaId = uint8_t(ha);
    if (Module().sendCommand(&inquiry) != SS_COMP) continue;
    // When the adapter reports 0 here, 8 targets are scanned.
    const int targets = inquiry.HA_Unique[3] ? inquiry.HA_Unique[3] : 8;
    for (int target = 0; target < targets; ++target)
      for (int lun = 0; lun < 8; ++lun) {
        if (DeviceType(uint8_t(ha), uint8_t(target), uint8_t(lun)) != kDeviceTypeCdrom) continue;
        const uint8_t index = LetterIndex(uint8_t(ha), uint8_t(target), uint8_t(lun));
        const char letter = char(0x40 | index);
        // Devices without a letter, or with one outside C to Z, are still counted but not stored;
        // a later device with the same letter overwrites an earlier one.
        if (letter >= 'C' && letter <= 'Z')
          table_[letter - 'C'] = PackAspiAddress(uint8_t(ha), uint8_t(target), uint8_t(lun), index);
        ++count;
      }
  }
  return count;
}

TScsiAspiPort::~TScsiAspiPort() { UnloadLayer(); }

int32_t TScsiAspiPort::TableEntry(char letter) const {
  // Lower case is folded, so 'e' and 'E' read the same entry.
  if (letter >= 'a' && letter <= 'z') letter = char(letter - 'a' + 'A');
  return letter >= 'C' && letter <= 'Z' ? table_[letter - 'C'] : -1;
}

bool TScsiAspiPort::GetDriveAddress(char letter, uint8_t& adapter, uint8_t& pathId, uint8_t& target, uint8_t& lun,
                                    int32_t& address) {
  if (!AspiLayerLoaded()) return false;
  if (letter >= 'a' && letter <= 'z') letter = char(letter - 'a' + 'A');
  if (letter < 'C' || letter > 'Z') return false;
  address = table_[letter - 'C'];
  // This port has no path id; it is always 0.
  pathId = 0;
  char unpacked = 0;
  UnpackAspiAddress(address, adapter, target, lun, unpacked);
  return address != -1;
}

TDriveResult AspiStatusToResult(const SRB_ExecSCSICmd& srb) {
  switch (srb.SRB_Status) {
    // Only SS_ERR falls through to the adapter and target statuses below.
    case SS_PENDING:
    case SS_COMP: return dr::kOk;
    case SS_ABORTED:
    case SS_ABORT_FAIL: return dr::kAborted;
    case SS_INVALID_CMD: return dr::kInvalidRequest;
    case SS_INVALID_HA: return dr::kInvalidAdapter;
    case SS_NO_DEVICE: return dr::kNoDevice;
    case SS_INVALID_SRB: return dr::kNotDeliverable;
    case SS_OLD_MANAGER: return 36;
    case SS_ASPI_IS_BUSY: return dr::kBusy;
    case SS_BUFFER_TOO_BIG: return 37;
    case SS_ERR: break;
    default: return dr::kFailed;
  }
  switch (srb.SRB_HaStat) {
    case HASTAT_OK:
      switch (srb.SRB_TargStat) {
        // Target statuses 0x00 and 0x02 both go through the sense rule.
        case 0x00:
        case 0x02: return SenseToResult(srb.SenseArea, sizeof srb.SenseArea, TScsiPortKind::Aspi);
        case 0x08: return 22;
        case 0x18: return dr::kReservationConflict;
        case 0x28: return dr::kTaskSetFull;
        default: return dr::kFailed;
      }
    case HASTAT_TIMEOUT:
    case HASTAT_COMMAND_TIMEOUT: return dr::kCommandTimeout;
    case HASTAT_MESSAGE_REJECT:
    case HASTAT_BUS_RESET:
    case HASTAT_PARITY_ERROR:
    // These adapter statuses are returned as their own values.
    case HASTAT_REQUEST_SENSE_FAILED: return srb.SRB_HaStat;
    case HASTAT_SEL_TO: return dr::kSelectionTimeout;
    case HASTAT_DO_DU: return dr::kDataOverrun;
    case HASTAT_BUS_FREE: return 19;
    case HASTAT_PHASE_ERR: return 20;
    default: return dr::kFailed;
  }
}

void TScsiAspiPort::SendCommand(TScsiDrive& drive, const uint8_t* cdb, uint8_t cdbLength, void* data,
                                uint32_t dataLength, uint8_t direction, int32_t timeout, uint8_t* sense,
                                TDriveResult& result) {
  if (!AspiLayerLoaded()) {
    result = 38;
    return;
  }
  // A fresh event for each command; the nothrow allocation turns failure into a result instead of
  // an exception.
  std::unique_ptr<Event> event(new (std::nothrow) Event);
  if (!event) {
    result = 98;
    return;
  }
  event->Reset();
  SRB_ExecSCSICmd srb{};
  char letter = 0;
  UnpackAspiAddress(drive.address, srb.SRB_HaId, srb.SRB_Target, srb.SRB_Lun, letter);
  srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
  srb.SRB_Flags = uint8_t(direction | SRB_EVENT_NOTIFY);
  srb.SRB_BufLen = dataLength;
  srb.SRB_BufPointer = static_cast<uint8_t*>(data);
  srb.SRB_SenseLen = kSenseLength;
  // CDBs longer than 16 bytes are cut to 16, and the copy below uses the same length.
  srb.SRB_CDBLen = std::min<uint8_t>(cdbLength, 16);
  srb.SRB_PostProc = event.get();
  if (cdb) std::memcpy(srb.CDBByte, cdb, srb.SRB_CDBLen);

  bool done = false;
  const uint32_t sent = Module().sendCommand(&srb);
  if (sent == SS_PENDING) {
    // A non-positive time-out becomes a zero-length wait.
    const uint32_t wait = timeout > 0 ? uint32_t(timeout) : 0;
    // On expiry the request is aborted and a time-out is reported; status and sense are not
    // copied.
    if (event->Wait(wait) != kWaitObject0) {
      SRB_Abort abort{};
      abort.SRB_Cmd = SC_ABORT_SRB;
      abort.SRB_HaId = srb.SRB_HaId;
      abort.SRB_ToAbort = &srb;
      Module().sendCommand(&abort);
      result = dr::kCommandTimeout;
      done = true;
    }
  } else if (sent != SS_COMP) {
    result = dr::kNoDevice;
    done = true;
  }
  event.reset();
  if (done) return;
  // Copies the smaller of the request's sense area and kSenseSize.
  if (sense) std::memcpy(sense, srb.SenseArea, std::min(sizeof srb.SenseArea, kSenseSize));
  drive.status = srb.SRB_TargStat;
  result = AspiStatusToResult(srb);
}

}  // namespace vt
