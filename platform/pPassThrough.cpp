#include "platform/pPassThrough.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vt::platform {

namespace {

constexpr uint8_t kStatusGood = 0x00;
constexpr uint8_t kStatusCheckCondition = 0x02;

uint32_t SystemError(int err) {
  // A drive that was unplugged, or a node whose medium went away, must read
  // as "no disc" to the rest of the program, never as some other failure.
  if (err == ENODEV || err == ENXIO || err == ENOMEDIUM) return kErrorIoDevice;
  return err > 0 ? uint32_t(err) : uint32_t(EIO);
}

// The adapter's word on the request: 0 when the command reached the target.
uint32_t HostError(uint16_t host) {
  switch (host & 0xFF) {
    case kDidOk:
      return 0;
    case kDidNoConnect:
    case kDidBadTarget:
      return kErrorIoDevice;
    case kDidBusBusy:
      return EBUSY;
    case kDidTimeOut:
      return ETIMEDOUT;
    case kDidAbort:
      return ECANCELED;
    default:
      return EIO;
  }
}

uint32_t DriverError(uint16_t driver) {
  switch (driver & 0x0F) {
    case kDriverOk:
    case kDriverSense:
      return 0;
    case kDriverBusy:
      return EBUSY;
    case kDriverTimeout:
      return ETIMEDOUT;
    case kDriverInvalid:
      return EINVAL;
    default:
      return EIO;
  }
}

}  // namespace

uint32_t PassThroughDirect(ScsiDevice& device, ScsiPassThroughDirect& block) {
  const uint8_t senseRoom = std::min<uint8_t>(block.SenseInfoLength, sizeof block.Sense);
  std::memset(block.Sense, 0, sizeof block.Sense);
  sg_io_hdr_t hdr{};
  hdr.interface_id = 'S';
  hdr.cmdp = block.Cdb;
  hdr.cmd_len = std::min<uint8_t>(block.CdbLength, sizeof block.Cdb);
  hdr.sbp = block.Sense;
  hdr.mx_sb_len = senseRoom;
  hdr.dxferp = block.DataBuffer;
  hdr.dxfer_len = block.DataBuffer ? block.DataTransferLength : 0;
  if (hdr.dxfer_len == 0)
    hdr.dxfer_direction = SG_DXFER_NONE;
  else if (block.DataIn == kScsiIoctlDataOut)
    hdr.dxfer_direction = SG_DXFER_TO_DEV;
  else
    // "Direction not stated" with data: every such command of the program
    // reads (INQUIRY is sent that way), and SG_IO needs a direction.
    hdr.dxfer_direction = SG_DXFER_FROM_DEV;
  const uint64_t ms = uint64_t(block.TimeOutValue) * 1000;
  hdr.timeout = ms > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(ms);

  block.SenseInfoLength = 0;
  block.ScsiStatus = 0;
  if (const int err = device.SgIo(hdr)) return SystemError(err);

  block.SenseInfoLength = std::min<uint8_t>(hdr.sb_len_wr, senseRoom);
  block.BytesReturned = block.SenseInfoOffset + block.SenseInfoLength;
  const int32_t resid = std::clamp<int32_t>(hdr.resid, 0, int32_t(hdr.dxfer_len));
  block.DataTransferLength = hdr.dxfer_len - uint32_t(resid);

  uint8_t status = hdr.status & 0xFE;
  // Some bridges report a failed command only through the driver's "sense
  // valid" mark with a good status; the sense is what counts then.
  if (status == kStatusGood && (hdr.driver_status & 0x0F) == kDriverSense &&
      block.SenseInfoLength > 0)
    status = kStatusCheckCondition;
  if (const uint32_t e = HostError(hdr.host_status)) return e;
  if (status == kStatusGood && block.SenseInfoLength == 0)
    if (const uint32_t e = DriverError(hdr.driver_status)) return e;
  block.ScsiStatus = status;
  return 0;
}

uint32_t PassThroughDirect(int handle, ScsiPassThroughDirect& block) {
  auto device = DeviceTable::Instance().Device(handle);
  if (!device) return EBADF;
  return PassThroughDirect(*device, block);
}

bool GetScsiAddress(int handle, ScsiAddress& address) {
  auto device = DeviceTable::Instance().Device(handle);
  return device && device->GetAddress(address);
}

uint32_t GetMaxTransfer(int handle) {
  auto device = DeviceTable::Instance().Device(handle);
  return device ? device->MaxTransferBytes() : 0;
}

}  // namespace vt::platform
