/*
 * When VANTOREL_9X_DRIVER is "1" and the name is \\.\KORDAN, OpenVxdDevice gives a StandIn, which
 * answers the driver's control codes inside the process and carries each executed request to the
 * layer's drives over SG_IO. A caller locks its buffers for 32-bit addresses, allocates a request
 * inside a locked block, prepares it, executes it and frees it. Every address in a request is
 * resolved through the lock map. VxdScript is one shared object that counts locks and requests
 * held, records what the last execute saw, and can make chosen steps fail.
 */
#include "platform/pVxdDriver.h"

#include <scsi/sg.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "platform/pDevices.h"
#include "platform/pEvent.h"
#include "platform/pLayerDrives.h"

namespace vt::platform {

namespace {

// LastError values: an unknown code gives the first, any other failed call that set no error the
// second.
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorGenFailure = 31;

constexpr uint32_t kFirstAreaSize = 192;
constexpr uint8_t kExtraEntries = 2;
constexpr uint16_t kExtensionSize = 16;
// A drive's reference is this base plus 0x100 per index: drive 2 gets 0xC0010200, the value
// Prepare expects at offset 8 of the first area.
constexpr uint32_t kDeviceReferenceBase = 0xC0010000;
constexpr uint32_t kDriverTimeoutMs = 120000;  // for a request that carries no time-out

// Request statuses of a SCSI request block (Windows SRB_STATUS_*).
constexpr uint8_t kSrbSuccess = 0x01, kSrbAborted = 0x02, kSrbError = 0x04, kSrbBusy = 0x05, kSrbNoDevice = 0x08,
                  kSrbTimeout = 0x09, kSrbSelectionTimeout = 0x0A, kSrbCommandTimeout = 0x0B, kSrbFailure = 0x0C,
                  kSrbBusReset = 0x0E, kSrbParity = 0x0F, kSrbInvalidRequest = 0x22;

// The driver's memory: regions that the port locked, by the 32-bit
// addresses handed out for them.
struct Region {
  // The caller's memory, never freed here; size is the length given to Lock.
  uint8_t* p = nullptr;
  uint32_t size = 0;
};

class StandIn : public VxdDevice {
 public:
  // Keeps at most kVxdMaxDrives of the layer's drives in their order; the index here is the drive
  // index, target id and reference number.
  StandIn() {
    for (auto& d : CollectLayerDrives()) {
      if (drives_.size() >= kVxdMaxDrives) break;
      drives_.push_back(std::move(d));
    }
  }
  // Takes back from the shared counters what this device still holds, so they count only what open
  // devices hold.
  ~StandIn() override {
    VxdScript().locksHeld -= int(locks_.size());
    VxdScript().requestsHeld -= int(requests_.size());
  }

  uint32_t LastError() const override { return error_; }

  bool DeviceIoControl(uint32_t code, void* in, uint32_t inSize, void* out, uint32_t outSize, uint32_t* returned,
                       VxdOverlapped* overlapped) override {
    // Cleared on each call, so LastError speaks only of the latest one.
    error_ = 0;
    if (returned) *returned = 0;
    bool ok = false;
    switch (code) {
      case kVxdGetDriveTable: ok = DriveTable(out, outSize); break;
      case kVxdLock: ok = Lock(in, inSize, out, outSize); break;
      case kVxdUnlock: ok = Unlock(in, inSize); break;
      case kVxdAllocateRequest: ok = Allocate(in, inSize, out, outSize); break;
      case kVxdPrepareRequest: ok = Prepare(out, outSize); break;
      case kVxdExecute: ok = Execute(in, inSize); break;
      case kVxdFreeRequest: ok = Free(in, inSize); break;
      default: error_ = kErrorInvalidParameter; break;
    }
    // A success reports all of outSize as returned, even where a handler wrote less.
    if (!ok && !error_) error_ = kErrorGenFailure;
    if (ok && returned) *returned = outSize;
    // Every request is finished before returning, so an overlapped caller's event is set at once,
    // whether the call worked or not.
    if (overlapped && overlapped->event) overlapped->event->Set();
    return ok;
  }

 private:
  // Takes the region starting at or below `address` and checks that all `length` bytes fit in it:
  // with a 0x200-byte region at 0x80000000, 0x80000100 resolves for 0x100 bytes but not for 0x101.
  // An address in the gap after a region finds that region and fails the size check.
  uint8_t* Resolve(uint32_t address, uint32_t length) {
    auto it = locks_.upper_bound(address);
    if (it == locks_.begin()) return nullptr;
    --it;
    const uint32_t offset = address - it->first;
    // Comparing against size - offset, rather than adding offset and length, keeps the check free
    // of overflow.
    if (offset > it->second.size || length > it->second.size - offset) return nullptr;
    return it->second.p + offset;
  }

  // The count at offset 4 may come from reportCount, so the caller can be told of more or fewer
  // drives than there are records; references start at offset 8 and records at kVxdRecordsAt.
  bool DriveTable(void* out, uint32_t size) {
    if (!out || size < kVxdDriveTableSize) return false;
    auto* t = static_cast<uint8_t*>(out);
    PutLE16(t, 1);
    const int count = VxdScript().reportCount >= 0 ? VxdScript().reportCount : int(drives_.size());
    PutLE32(t + 4, uint32_t(count));
    for (size_t i = 0; i < drives_.size(); ++i) {
      PutLE32(t + 8 + 4 * i, kDeviceReferenceBase + uint32_t(i) * 0x100);
      uint8_t* r = t + kVxdRecordsAt + kVxdRecordSize * i;
      PutLE32(r + kRecFirstAreaSize, kFirstAreaSize);
      r[kRecLetterIndex] = uint8_t(drives_[i].letter - 'A');
      r[kRecRequestByte] = 0x01;
      r[kRecPathId] = 0;
      r[kRecEntries] = kExtraEntries;
      // Each drive is target `i` on path 0 at LUN 0.
      r[kRecTarget] = uint8_t(i);
      r[kRecLun] = 0;
      r[kRecMaxSense] = uint8_t(VxdScript().maxSense);
      PutLE16(r + kRecExtension, kExtensionSize);
    }
    return true;
  }

  bool Lock(void* in, uint32_t inSize, void* out, uint32_t outSize) {
    if (!in || inSize < sizeof(VxdLock) || !out || outSize < sizeof(VxdLock)) return false;
    // Copied before `out` is written, so `in` and `out` may be the same buffer.
    VxdLock record = *static_cast<VxdLock*>(in);
    if (!record.linear || record.size == 0) return false;
    // Every well-formed lock call is counted, the failing one too; the call whose number equals
    // failLockAt fails.
    if (++VxdScript().locksSeen == VxdScript().failLockAt) return false;
    const uint32_t address = next_;
    // Each region is rounded up to 4 KiB and followed by a 4 KiB gap: locking 100 and then 5000
    // bytes from 0x80000000 gives 0x80000000 and 0x80002000.
    next_ += (record.size + 0xFFFu) & ~0xFFFu;
    next_ += 0x1000;  // a guard gap between regions
    locks_[address] = {static_cast<uint8_t*>(record.linear), record.size};
    ++VxdScript().locksHeld;
    record.locked = address;
    *static_cast<VxdLock*>(out) = record;
    return true;
  }

  bool Unlock(void* in, uint32_t inSize) {
    if (!in || inSize < sizeof(VxdLock)) return false;
    // Found by the address Lock gave, not by the caller's pointer; a second unlock of the same
    // address fails.
    const auto it = locks_.find(static_cast<VxdLock*>(in)->locked);
    if (it == locks_.end()) return false;
    locks_.erase(it);
    --VxdScript().locksHeld;
    return true;
  }

  // The allocation record names the locked block; the driver request lives
  // in the block's driver part, right behind the control record.
  bool Allocate(void* in, uint32_t inSize, void* out, uint32_t outSize) {
    if (!in || inSize < kVxdAllocationSize || !out || outSize < kVxdAllocationSize) return false;
    auto* a = static_cast<uint8_t*>(out);
    if (in != out) std::memcpy(a, in, kVxdAllocationSize);
    // The answer at offset 14 is cleared first, so each failure below, and failAllocate, leave 0
    // there.
    PutLE32(a + 14, 0);
    const uint32_t block = GetLE32(a);
    const uint32_t driverSize = GetLE16(a + 8);
    if (VxdScript().failAllocate) return true;  // the call works, the answer is 0
    // The field at offset 4 must be 2, and the control record plus a driver part of the size at
    // offset 8 must fit in one locked region.
    if (GetLE16(a + 4) != 2 || !Resolve(block, uint32_t(sizeof(VxdControl)) + driverSize)) return false;
    // This base, right behind the control record, is the handle Free and Control look up.
    const uint32_t base = block + uint32_t(sizeof(VxdControl));
    requests_[base] = driverSize;
    ++VxdScript().requestsHeld;
    PutLE32(a + 14, base);
    return true;
  }

  bool Free(void* in, uint32_t inSize) {
    if (!in || inSize < 4) return false;
    const auto it = requests_.find(GetLE32(static_cast<uint8_t*>(in)));
    if (it == requests_.end()) return false;
    requests_.erase(it);
    --VxdScript().requestsHeld;
    return true;
  }

  // The control record of a whole request block, when the block is one the
  // port locked and its driver request is allocated.
  VxdControl* Control(void* block, uint32_t size) {
    if (!block || size < sizeof(VxdControl)) return nullptr;
    auto* c = static_cast<VxdControl*>(block);
    // lockedBlock, resolved for the whole size, must lead back to this very pointer, and its base
    // must be allocated and not yet freed.
    if (Resolve(c->lockedBlock, size) != block || !requests_.count(c->base)) return nullptr;
    return c;
  }

  bool Prepare(void* block, uint32_t size) {
    VxdControl* c = Control(block, size);
    if (!c || VxdScript().failPrepare) return false;
    uint8_t* first = Resolve(c->firstArea, 178);
    uint8_t* srb = Resolve(c->requestBlock, kSrbSize);
    if (!first || !srb || c->driveIndex >= drives_.size()) return false;
    const uint32_t reference = kDeviceReferenceBase + c->driveIndex * 0x100;
    // What the driver relies on: the first area names the device and the
    // request block, and the request block is a 64-byte SCSI_REQUEST_BLOCK.
    if (GetLE32(first + 8) != reference || GetLE32(first + 32) != c->requestBlock ||
        GetLE16(srb + srb::kLength) != 64 || GetLE32(srb + srb::kFirstArea) != c->firstArea)
      return false;
    // Execute runs only blocks that carry this mark.
    c->state |= kStatePrepared;
    return true;
  }

  bool Execute(void* block, uint32_t size) {
    VxdControl* c = Control(block, size);
    if (!c || !(c->state & kStatePrepared)) return false;
    uint8_t* srb = Resolve(c->requestBlock, kSrbSize);
    if (!srb) return false;
    const uint8_t cdbLength = std::min<uint8_t>(srb[srb::kCdbLength], 16);
    const uint8_t senseLength = srb[srb::kSenseLength];
    const uint32_t flags = GetLE32(srb + srb::kFlags);
    const uint32_t length = GetLE32(srb + srb::kDataLength);
    // A zero length asks for no buffer; otherwise the buffer must lie wholly in a locked region.
    uint8_t* data = length ? Resolve(GetLE32(srb + srb::kData), length) : nullptr;
    uint8_t* sense = senseLength ? Resolve(GetLE32(srb + srb::kSense), senseLength) : nullptr;
    VxdDriverScript& script = VxdScript();
    script.lastFlags = flags;
    script.lastTimeout = GetLE32(srb + srb::kTimeout);
    script.lastSenseLength = senseLength;
    script.lastDataLocked = data != nullptr;
    // A bad buffer or drive index ends the request through its status; the call itself still
    // succeeds.
    if ((length && !data) || (senseLength && !sense) || c->driveIndex >= drives_.size()) {
      srb[srb::kStatus] = kSrbInvalidRequest;
      return true;
    }
    // Room for any 8-bit sense length, so mx_sb_len never exceeds this buffer.
    uint8_t senseBuffer[255] = {};
    sg_io_hdr_t hdr{};
    hdr.interface_id = 'S';
    hdr.cmdp = srb + srb::kCdb;
    hdr.cmd_len = cdbLength;
    hdr.sbp = senseBuffer;
    hdr.mx_sb_len = senseLength;
    hdr.dxferp = data;
    hdr.dxfer_len = length;
    // Data goes to the device only when bit 0x10 is set without 0x08; any other flags with data
    // read.
    hdr.dxfer_direction = !length ? SG_DXFER_NONE : (flags & 0x10) && !(flags & 0x08) ? SG_DXFER_TO_DEV : SG_DXFER_FROM_DEV;
    const uint32_t timeout = GetLE32(srb + srb::kTimeout);
    // A time-out of 4 gives 2000 ms; 0 gives the 120-second default.
    hdr.timeout = timeout ? timeout * 500 : kDriverTimeoutMs;
    const int err = drives_[c->driveIndex].device->SgIo(hdr);
    uint8_t status = kSrbSuccess, scsi = 0;
    bool senseValid = false;
    if (err) {
      status = err == ENODEV || err == ENXIO ? kSrbNoDevice : err == ETIMEDOUT ? kSrbTimeout
               : err == EBUSY ? kSrbBusy : kSrbFailure;
    } else {
      switch (hdr.host_status & 0xFF) {
        case kDidOk: break;
        case kDidNoConnect: case kDidBadTarget: status = kSrbSelectionTimeout; break;
        case kDidBusBusy: status = kSrbBusy; break;
        case kDidTimeOut: status = kSrbCommandTimeout; break;
        case kDidAbort: status = kSrbAborted; break;
        case kDidReset: status = kSrbBusReset; break;
        case kDidParity: status = kSrbParity; break;
        default: status = kSrbFailure; break;
      }
      if (status == kSrbSuccess) {
        scsi = hdr.status & 0xFE;
        // Sense counts only when the kernel wrote some and kVxdNoSense is not among the flags.
        senseValid = hdr.sb_len_wr > 0 && !(flags & kVxdNoSense);
        if (scsi == 0 && senseValid && (hdr.driver_status & 0x0F) == kDriverSense) scsi = 0x02;
        // Sense that comes with a good status is dropped, so it never marks the status as
        // autosense valid.
        if (scsi != 0) status = kSrbError;
        else senseValid = false;
      }
    }
    // Copies no more than the kernel wrote and no more than the request's sense length.
    if (senseValid && sense) std::memcpy(sense, senseBuffer, std::min<size_t>(hdr.sb_len_wr, senseLength));
    srb[srb::kStatus] = uint8_t(status | (senseValid ? srb::kAutosenseValid : 0));
    srb[srb::kScsiStatus] = scsi;
    // After a failed SG_IO nothing counts as moved; otherwise 2048 asked with a residue of 512
    // leaves 1536.
    const int32_t resid = err ? int32_t(length) : std::clamp<int32_t>(hdr.resid, 0, int32_t(length));
    PutLE32(srb + srb::kDataLength, length - uint32_t(resid));
    return true;
  }

  std::vector<LayerDrive> drives_;
  std::map<uint32_t, Region> locks_;
  std::map<uint32_t, uint32_t> requests_;  // base -> driver part size
  // Lock hands out addresses upward from here.
  uint32_t next_ = 0x80000000;
  uint32_t error_ = 0;
};

}  // namespace

bool Win9xDriverSwitch() {
  // Only exactly "1" turns it on.
  const char* v = std::getenv("VANTOREL_9X_DRIVER");
  return v && std::string(v) == "1";
}

std::unique_ptr<VxdDevice> OpenVxdDevice(const std::string& name) {
  if (!Win9xDriverSwitch() || name != "\\\\.\\KORDAN") return nullptr;
  return std::make_unique<StandIn>();
}

// Made at the first call and shared by every device and caller, so its counters add up across
// devices.
VxdDriverScript& VxdScript() {
  static VxdDriverScript script;
  return script;
}

}  // namespace vt::platform
