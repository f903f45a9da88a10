#pragma once
// A stand-in of the Windows 9x kernel driver that the program's own access
// method uses on that system ("\\.\KORDAN"): it answers the driver's device
// requests (drive table, memory locks, allocation, preparation and execution
// of a driver request) for the drives of the device table over SG_IO.
//
// Linux is of the "NT family", so the program reaches this driver only
// through a test switch: the environment variable VANTOREL_9X_DRIVER=1.
//
// Addresses in the driver's own memory (locked addresses, the base of a
// driver request) are 32-bit values the driver hands out; the port's own
// pointers take the platform's pointer size, so the control record keeps
// the field order of the original but not every offset.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vt::platform {

class Event;

// Device requests.
constexpr uint32_t kVxdGetDriveTable = 0xCD012004;
constexpr uint32_t kVxdAllocateRequest = 0xCD012008;
constexpr uint32_t kVxdPrepareRequest = 0xCD01200C;
constexpr uint32_t kVxdExecute = 0xCD012010;
constexpr uint32_t kVxdLock = 0xCD012014;
constexpr uint32_t kVxdUnlock = 0xCD012018;
constexpr uint32_t kVxdFreeRequest = 0xCD012024;

constexpr uint32_t kErrorIoPending = 997;

// Drive table block: format (2) at 0, count (4) at 4, device references at
// 8 + 4i, drive records of 299 bytes at 136 + 299i.
constexpr size_t kVxdDriveTableSize = 9704;
constexpr size_t kVxdMaxDrives = 32;
constexpr size_t kVxdRecordSize = 299;
constexpr size_t kVxdRecordsAt = 136;
// Offsets within a drive record.
constexpr size_t kRecFirstAreaSize = 4;  // 4 bytes
constexpr size_t kRecLetterIndex = 20;
constexpr size_t kRecRequestByte = 21;
constexpr size_t kRecPathId = 117;
constexpr size_t kRecEntries = 119;
constexpr size_t kRecTarget = 124;
constexpr size_t kRecLun = 125;
constexpr size_t kRecMaxSense = 127;
constexpr size_t kRecExtension = 128;  // 2 bytes

// State bits of a request.
constexpr uint32_t kStateBlockAllocated = 0x01;
constexpr uint32_t kStateBlockLocked = 0x02;
constexpr uint32_t kStateDataLocked = 0x04;
constexpr uint32_t kStateRequestAllocated = 0x08;
constexpr uint32_t kStatePrepared = 0x10;

constexpr uint32_t kVxdNoSense = 0x20;

// The control record at the start of a request block.
struct VxdControl {
  uint32_t driveIndex = 0;
  uint32_t flags = 0;    // direction (8 in, 16 out), or 0x20 for no sense
  uint32_t timeout = 0;  // units of 500 ms
  uint8_t cdb[16] = {};
  uint32_t cdbLength = 0;
  void* data = nullptr;
  uint32_t dataLength = 0;
  uint8_t* sense = nullptr;
  uint32_t senseLength = 0;
  uint32_t reserved48 = 0;
  Event* event = nullptr;
  uint32_t reserved56 = 0;
  uint32_t state = 0;
  uint32_t base = 0;  // driver address of the driver request
  uint32_t firstArea = 0, requestBlock = 0, senseArea = 0;  // offsets A, B, C, then driver addresses
  uint32_t driverSize = 0;  // D
  uint32_t blockSize = 0;   // D + the control record
  uint32_t lockedBlock = 0;
  uint8_t* ownFirstArea = nullptr;
  uint8_t* ownRequestBlock = nullptr;
  uint8_t* ownSenseArea = nullptr;
  uint32_t lockedData = 0;
  uint32_t reserved108 = 0;
  uint32_t deviceReference = 0;  // the drive's device reference + 195
};

// Lock record of kVxdLock and kVxdUnlock.
struct VxdLock {
  void* linear = nullptr;
  uint32_t size = 0;
  uint32_t locked = 0;
};

constexpr size_t kVxdAllocationSize = 20;

// The SCSI request block of a driver request (SCSI_REQUEST_BLOCK, 64 bytes,
// then the extension).
constexpr size_t kSrbSize = 80;
namespace srb {
constexpr size_t kLength = 0, kFunction = 2, kStatus = 3, kScsiStatus = 4, kPathId = 5, kTarget = 6, kLun = 7,
                 kCdbLength = 10, kSenseLength = 11, kFlags = 12, kDataLength = 16, kTimeout = 20, kData = 24,
                 kSense = 28, kExtension = 40, kCdb = 48, kFirstArea = 64;
constexpr uint8_t kAutosenseValid = 0x80;
}  // namespace srb

struct VxdOverlapped {
  Event* event = nullptr;
};

inline void PutLE16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void PutLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline uint16_t GetLE16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t GetLE32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// An open handle of the driver's device.
class VxdDevice {
 public:
  virtual ~VxdDevice() = default;
  // DeviceIoControl: true when the request completed; false with LastError()
  // kErrorIoPending when it goes on and will set the overlapped event.
  virtual bool DeviceIoControl(uint32_t code, void* in, uint32_t inSize, void* out, uint32_t outSize,
                               uint32_t* returned, VxdOverlapped* overlapped) = 0;
  virtual uint32_t LastError() const = 0;
};

// Opens "\\.\KORDAN"; nullptr (no such device) unless the 9x-driver switch is on.
std::unique_ptr<VxdDevice> OpenVxdDevice(const std::string& name);

// Whether VANTOREL_9X_DRIVER asks for the 9x driver.
bool Win9xDriverSwitch();

// What tests may script and see of the stand-in.
struct VxdDriverScript {
  int maxSense = 32;             // largest sense length of every drive record
  int reportCount = -1;          // >= 0: the count the table reports in place of the drives
  int failLockAt = 0;  // the lock request of this number (counted in locksSeen) fails
  bool failAllocate = false;
  bool failPrepare = false;
  // Seen by the driver.
  uint32_t lastFlags = 0, lastTimeout = 0, lastSenseLength = 0;
  bool lastDataLocked = false;
  int locksSeen = 0, locksHeld = 0, requestsHeld = 0;
};
VxdDriverScript& VxdScript();

}  // namespace vt::platform
