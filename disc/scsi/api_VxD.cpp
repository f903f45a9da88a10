#include "disc/scsi/api_VxD.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/pEvent.h"
#include "platform/pVxdDriver.h"

namespace vt {

namespace {

using namespace platform;

constexpr TDriveResult kRequestInvalid = 96;
constexpr TDriveResult kNoMemory = 97;
constexpr TDriveResult kLockFailed = 98;
constexpr TDriveResult kAllocateFailed = 99;
constexpr TDriveResult kPrepareFailed = 100;

// A command as the port was given it.
struct VxdCommand {
  const uint8_t* cdb;
  uint8_t cdbLength;
  void* data;
  uint32_t dataLength;
  uint8_t direction;
  int32_t timeout;
  uint8_t* sense;
};

// The request block: the control record, then the driver part of D bytes,
// in memory of the port's own that the driver locks.
struct RequestBlock {
  explicit RequestBlock(uint32_t driverSize) : size(uint32_t(sizeof(VxdControl)) + driverSize) {
    raw = static_cast<uint8_t*>(::operator new(size, std::align_val_t(alignof(VxdControl)), std::nothrow));
    if (!raw) return;
    std::memset(raw, 0, size);
    control = new (raw) VxdControl;
  }
  ~RequestBlock() {
    if (raw) ::operator delete(raw, std::align_val_t(alignof(VxdControl)));
  }
  uint8_t* DriverPart() const { return raw + sizeof(VxdControl); }
  uint32_t size;
  uint8_t* raw = nullptr;
  VxdControl* control = nullptr;
};

}  // namespace

TScsiVxDPort::TScsiVxDPort(int& driveCount) {
  driveCount = -1;
  driver_ = OpenVxdDevice("\\\\.\\KORDAN");
  if (!driver_) return;
  table_.fill(0);
  PutLE32(table_.data() + 4, uint32_t(-2));
  if (!Ioctl(kVxdGetDriveTable, table_.data(), uint32_t(table_.size()))) {
    driveCount = -3;
    return;
  }
  const auto count = int32_t(GetLE32(table_.data() + 4));
  if (count > int32_t(kVxdMaxDrives)) {
    driveCount = -4;
    return;
  }
  if (count == 0 || (count > 0 && GetLE16(table_.data()) == 1)) {
    count_ = count;
    driveCount = count;
  }
}

TScsiVxDPort::~TScsiVxDPort() = default;

// Every request but the execution goes with its record as input and output
// and an event of its own; a pending call is waited for.
bool TScsiVxDPort::Ioctl(uint32_t code, void* record, uint32_t size) {
  if (!driver_) return false;
  Event event;
  VxdOverlapped overlapped{&event};
  uint32_t returned = 0;
  if (driver_->DeviceIoControl(code, record, size, record, size, &returned, &overlapped)) return true;
  if (driver_->LastError() != kErrorIoPending) return false;
  event.Wait(kInfinite);
  return true;
}

const uint8_t* TScsiVxDPort::Record(int index) const {
  return table_.data() + kVxdRecordsAt + kVxdRecordSize * size_t(index);
}

bool TScsiVxDPort::GetDriveAddress(char letter, uint8_t& adapter, uint8_t& pathId, uint8_t& target, uint8_t& lun,
                                   int32_t& address) {
  const uint8_t wanted = uint8_t((letter - 65) & 0xDF);
  for (int i = 0; i < count_; ++i) {
    const uint8_t* r = Record(i);
    if (r[kRecLetterIndex] != wanted) continue;
    adapter = 255;
    pathId = r[kRecPathId];
    target = r[kRecTarget];
    lun = r[kRecLun];
    address = i;
    return true;
  }
  return false;
}

TDriveResult VxdStatusToResult(uint8_t srbStatus, uint8_t scsiStatus, const uint8_t* sense, size_t senseSize) {
  const uint8_t s = srbStatus & 0x3F;
  const bool senseValid = srbStatus & srb::kAutosenseValid;
  switch (s) {
    case 0x00: case 0x01: case 0x03: return dr::kOk;
    case 0x04: break;
    case 0x0C: return dr::kFailed;
    case 0x11: case 0x15: case 0x20: case 0x21: return dr::kNotDeliverable;
    case 0x22: return dr::kInvalidRequest;
    default:
      if ((s >= 0x17 && s <= 0x1F) || s >= 0x24) return dr::kFailed;
      return s;
  }
  switch (scsiStatus) {
    case 0x00:
    case 0x02:
      if (!senseValid) return dr::kNoFixedSense;
      return SenseToResult(sense, senseSize, TScsiPortKind::VxD);
    default: return ScsiStatusToResult(scsiStatus);
  }
}

void TScsiVxDPort::SendCommand(TScsiDrive& drive, const uint8_t* cdb, uint8_t cdbLength, void* data,
                               uint32_t dataLength, uint8_t direction, int32_t timeout, uint8_t* sense,
                               TDriveResult& result) {
  if (drive.address < 0 || drive.address >= count_) {
    result = dr::kNoDevice;
    return;
  }
  uint32_t moved = dataLength;
  uint8_t scsiStatus = 0;
  result = Execute(drive.address, cdb, cdbLength, data, dataLength, direction, timeout, sense, moved, scsiStatus);
  drive.transferred = moved;
  drive.status = scsiStatus;
}

namespace {

// 1. The control record: the command, and where the first area (A), the SCSI
// request block (B) and the sense area (C) lie in the driver part of D bytes.
// False when D does not fit in the allocation record's 16 bits.
bool DescribeCommand(const uint8_t* record, const VxdCommand& command, VxdControl& c) {
  c.flags = command.dataLength ? command.direction : 0;
  c.timeout = command.timeout > 0 ? uint32_t(command.timeout) / 500 : 0;
  c.cdbLength = std::min<uint8_t>(command.cdbLength, 16);
  if (command.cdb) std::memcpy(c.cdb, command.cdb, c.cdbLength);
  c.data = command.data;
  c.dataLength = command.dataLength;
  if (!command.sense) {
    c.flags |= kVxdNoSense;
  } else {
    c.sense = command.sense;
    c.senseLength = std::min<uint32_t>(kSenseSize, record[kRecMaxSense]);
    if (c.senseLength == 0) {
      c.flags |= kVxdNoSense;
      c.sense = nullptr;
    }
  }
  const uint32_t a = GetLE32(record + kRecFirstAreaSize);
  const uint32_t b = a + 188 + 16 * uint32_t(record[kRecEntries]);
  const uint32_t cOff = b + kSrbSize + GetLE16(record + kRecExtension);
  const uint32_t d = cOff + c.senseLength;
  if (d > 0xFFFF) return false;
  c.firstArea = a;
  c.requestBlock = b;
  c.senseArea = cOff;
  c.driverSize = d;
  return true;
}

// The first area of the driver request, in the block's own memory.
void FillFirstArea(const VxdControl& k, const uint8_t* record, uint32_t deviceReference) {
  uint8_t* f = k.ownFirstArea;
  PutLE32(f + 4, 0);
  PutLE32(f + 8, deviceReference);
  PutLE16(f + 12, 0);
  PutLE16(f + 14, 0);
  PutLE32(f + 32, k.requestBlock);
  PutLE32(f + 100, 0);
  PutLE16(f + 104, 0x000F);
  PutLE16(f + 106, 0x0012);
  PutLE32(f + 108, 0x0000C600);
  PutLE32(f + 112, k.reserved108);
  PutLE32(f + 124, k.dataLength);
  PutLE32(f + 128, k.lockedData);
  PutLE32(f + 144, k.base);
  PutLE32(f + 164, k.lockedBlock);
  PutLE32(f + 168, 0);
  PutLE32(f + 172, k.firstArea + 188);
  f[177] = record[kRecRequestByte];
}

// The SCSI request block, with the driver addresses of the data, the sense
// area and the extension.
void FillRequestBlock(const VxdControl& k, const uint8_t* record) {
  uint8_t* s = k.ownRequestBlock;
  PutLE16(s + srb::kLength, 64);
  s[srb::kFunction] = 0;
  s[srb::kPathId] = record[kRecPathId];
  s[srb::kTarget] = record[kRecTarget];
  s[srb::kLun] = record[kRecLun];
  s[srb::kCdbLength] = uint8_t(k.cdbLength);
  s[srb::kSenseLength] = uint8_t(k.senseLength);
  PutLE32(s + srb::kFlags, k.flags);
  PutLE32(s + srb::kDataLength, k.dataLength);
  PutLE32(s + srb::kTimeout, k.timeout);
  PutLE32(s + srb::kData, k.lockedData);
  PutLE32(s + srb::kSense, k.senseLength ? k.senseArea : 0);
  PutLE32(s + srb::kExtension, k.requestBlock + kSrbSize);
  std::memcpy(s + srb::kCdb, k.cdb, 16);
  PutLE32(s + srb::kFirstArea, k.firstArea);
}

}  // namespace

// One command on its way through the driver: the request block and the two
// locks, whose state record says what to give back.
struct TScsiVxDPort::Request {
  explicit Request(const VxdControl& c) : block(c.driverSize) {
    if (!block.raw) return;
    VxdControl& k = *block.control;
    k = c;
    k.blockSize = block.size;
    k.ownFirstArea = block.DriverPart() + c.firstArea;
    k.ownRequestBlock = block.DriverPart() + c.requestBlock;
    k.ownSenseArea = block.DriverPart() + c.senseArea;
    k.state = kStateBlockAllocated;
    dataLock = {c.data, c.dataLength, 0};
    blockLock = {block.raw, block.size, 0};
  }
  RequestBlock block;
  VxdLock dataLock, blockLock;
};

// 2 to 9: the block, the locks, the driver request, its preparation and
// execution, then everything given back in order.
TDriveResult TScsiVxDPort::Execute(int index, const uint8_t* cdb, uint8_t cdbLength, void* data,
                                   uint32_t dataLength, uint8_t direction, int32_t timeout, uint8_t* sense,
                                   uint32_t& transferred, uint8_t& scsiStatus) {
  if (!driver_ || (dataLength && !data)) return kRequestInvalid;
  VxdControl c;
  c.driveIndex = uint32_t(index);
  if (!DescribeCommand(Record(index), {cdb, cdbLength, data, dataLength, direction, timeout, sense}, c))
    return kRequestInvalid;
  Request request(c);
  if (!request.block.raw) return kNoMemory;
  TDriveResult result = Lock(request);
  if (result == dr::kOk) result = AllocateRequest(request);
  if (result == dr::kOk) result = PrepareRequest(request, index);
  if (result == dr::kOk) result = Run(request, sense, transferred, scsiStatus);
  Release(request);
  return result;
}

// 3. The data, when there is any, and the block.
TDriveResult TScsiVxDPort::Lock(Request& r) {
  VxdControl& k = *r.block.control;
  if (k.dataLength) {
    if (!Ioctl(kVxdLock, &r.dataLock, sizeof r.dataLock)) return kLockFailed;
    k.state |= kStateDataLocked;
    k.lockedData = r.dataLock.locked;
  }
  if (!Ioctl(kVxdLock, &r.blockLock, sizeof r.blockLock)) return kLockFailed;
  k.state |= kStateBlockLocked;
  k.lockedBlock = r.blockLock.locked;
  return dr::kOk;
}

// 4. The driver request: D bytes at the locked block; the areas' offsets
// become driver addresses.
TDriveResult TScsiVxDPort::AllocateRequest(Request& r) {
  VxdControl& k = *r.block.control;
  uint8_t allocation[kVxdAllocationSize] = {};
  PutLE32(allocation, k.lockedBlock);
  PutLE16(allocation + 4, 2);
  PutLE16(allocation + 6, 0);
  PutLE16(allocation + 8, uint16_t(k.driverSize));
  PutLE32(allocation + 10, k.firstArea + 100);
  allocation[18] = 2;
  if (!Ioctl(kVxdAllocateRequest, allocation, sizeof allocation) || GetLE32(allocation + 14) == 0)
    return kAllocateFailed;
  k.state |= kStateRequestAllocated;
  k.base = GetLE32(allocation + 14);
  k.firstArea += k.base;
  k.requestBlock += k.base;
  k.senseArea += k.base;
  return dr::kOk;
}

// 5. First area and SCSI request block, then the driver's preparation.
TDriveResult TScsiVxDPort::PrepareRequest(Request& r, int index) {
  VxdControl& k = *r.block.control;
  const uint32_t deviceReference = GetLE32(table_.data() + 8 + 4 * size_t(index));
  FillFirstArea(k, Record(index), deviceReference);
  FillRequestBlock(k, Record(index));
  if (!Ioctl(kVxdPrepareRequest, r.block.raw, r.block.size) || !(k.state & kStatePrepared)) return kPrepareFailed;
  k.deviceReference = deviceReference + 195;
  return dr::kOk;
}

// 6. Execution; the driver's own time-out governs, so no limit here. 7, 8.
// Status and sense.
TDriveResult TScsiVxDPort::Run(Request& r, uint8_t* sense, uint32_t& transferred, uint8_t& scsiStatus) {
  VxdControl& k = *r.block.control;
  std::unique_ptr<Event> event(new (std::nothrow) Event);
  if (!event) return kLockFailed;
  k.event = event.get();
  VxdOverlapped overlapped{event.get()};
  uint32_t returned = 0;
  const bool sent = driver_->DeviceIoControl(kVxdExecute, r.block.raw, r.block.size, r.block.raw, r.block.size,
                                             &returned, &overlapped);
  if (sent || driver_->LastError() == kErrorIoPending) event->Wait(kInfinite);
  k.event = nullptr;

  const uint8_t* s = k.ownRequestBlock;
  const uint8_t status = s[srb::kStatus];
  uint8_t senseBytes[kSenseSize] = {};
  const bool senseValid = status & srb::kAutosenseValid;
  if (senseValid) std::memcpy(senseBytes, k.ownSenseArea, k.senseLength);
  if (sense) {
    std::memset(sense, 0, kSenseSize);
    if (senseValid) std::memcpy(sense, senseBytes, k.senseLength);
  }
  scsiStatus = s[srb::kScsiStatus];
  transferred = sent ? std::min(GetLE32(s + srb::kDataLength), k.dataLength) : 0;
  // A request the driver refused outright never ran, whatever its status
  // byte says.
  return sent ? VxdStatusToResult(status, s[srb::kScsiStatus], senseBytes, k.senseLength) : dr::kFailed;
}

// 9. What was acquired, given back in order.
void TScsiVxDPort::Release(Request& r) {
  VxdControl& k = *r.block.control;
  if (k.state & kStateRequestAllocated) {
    uint8_t base[4];
    PutLE32(base, k.base);
    Ioctl(kVxdFreeRequest, base, sizeof base);
  }
  if (k.state & kStateBlockLocked) Ioctl(kVxdUnlock, &r.blockLock, sizeof r.blockLock);
  if (k.state & kStateDataLocked) Ioctl(kVxdUnlock, &r.dataLock, sizeof r.dataLock);
}

}  // namespace vt
