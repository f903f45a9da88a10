#pragma once
// The pass-through request block that the program's own access method sends
// for every command (the SCSI_PASS_THROUGH_DIRECT block: length 44, sense
// area at offset 48), and its carriage over Linux SG_IO.
#include <cstdint>

#include "platform/pDevices.h"

namespace vt::platform {

// DataIn values of the block.
constexpr uint8_t kScsiIoctlDataOut = 0;
constexpr uint8_t kScsiIoctlDataIn = 1;
constexpr uint8_t kScsiIoctlDataUnspecified = 2;

struct ScsiPassThroughDirect {
  uint16_t Length = 44;
  uint8_t ScsiStatus = 0;
  uint8_t PathId = 0;
  uint8_t TargetId = 0;
  uint8_t Lun = 0;
  uint8_t CdbLength = 0;
  uint8_t SenseInfoLength = 0;  // room offered; the sense length on return
  uint8_t DataIn = kScsiIoctlDataUnspecified;
  uint32_t DataTransferLength = 0;  // bytes asked; bytes moved on return
  uint32_t TimeOutValue = 0;        // seconds
  void* DataBuffer = nullptr;
  uint32_t SenseInfoOffset = 48;
  uint8_t Cdb[16] = {};
  uint32_t BytesReturned = 0;
  uint8_t Sense[128] = {};
};

// Carries the block to the device. Answers 0 when the request was carried
// (ScsiStatus, SenseInfoLength, Sense and DataTransferLength then hold its
// outcome), otherwise the system error: the errno of a failed SG_IO, an
// errno standing for an adapter or driver failure (ETIMEDOUT, EBUSY, EIO,
// ...), or kErrorIoDevice when the device is gone.
uint32_t PassThroughDirect(ScsiDevice& device, ScsiPassThroughDirect& block);

// The same through an open handle of the device table (EBADF for an unknown
// handle).
uint32_t PassThroughDirect(int handle, ScsiPassThroughDirect& block);

// The kernel's address of the device behind a handle.
bool GetScsiAddress(int handle, ScsiAddress& address);
// The most bytes one request to the device behind a handle may carry; 0
// when the system does not say.
uint32_t GetMaxTransfer(int handle);

}  // namespace vt::platform
