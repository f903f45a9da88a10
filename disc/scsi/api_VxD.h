#pragma once
// The program's own access method on Windows 9x: drive commands through the
// program's kernel driver ("\\.\KORDAN"). For each command the port builds a
// request block in its own memory, has the driver lock it and the data
// buffer, allocate and prepare a driver request, executes it and waits for
// its completion event without a limit (the driver's time-out governs).
// On Linux the driver is a stand-in reachable only through a test switch.
#include <array>
#include <cstdint>
#include <memory>

#include "disc/scsi/api_hal.h"

namespace vt {

namespace platform {
class VxdDevice;
}

class TScsiVxDPort : public TScsiAbstractPort {
 public:
  // DriveCount: the driver's drive count; -1 when the device does not open,
  // -3 when the table cannot be read, -4 for a count above 32.
  explicit TScsiVxDPort(int& driveCount);
  ~TScsiVxDPort() override;

  bool GetDriveAddress(char letter, uint8_t& adapter, uint8_t& pathId, uint8_t& target, uint8_t& lun,
                       int32_t& address) override;
  void SendCommand(TScsiDrive& drive, const uint8_t* cdb, uint8_t cdbLength, void* data, uint32_t dataLength,
                   uint8_t direction, int32_t timeout, uint8_t* sense, TDriveResult& result) override;
  TScsiPortKind Kind() const override { return TScsiPortKind::VxD; }

 private:
  struct Request;  // one command's request block and locks
  bool Ioctl(uint32_t code, void* record, uint32_t size);
  TDriveResult Execute(int index, const uint8_t* cdb, uint8_t cdbLength, void* data, uint32_t dataLength,
                       uint8_t direction, int32_t timeout, uint8_t* sense, uint32_t& transferred,
                       uint8_t& scsiStatus);
  // The steps of Execute; each answers dr::kOk or why the command failed.
  TDriveResult Lock(Request& r);
  TDriveResult AllocateRequest(Request& r);
  TDriveResult PrepareRequest(Request& r, int index);
  TDriveResult Run(Request& r, uint8_t* sense, uint32_t& transferred, uint8_t& scsiStatus);
  void Release(Request& r);
  const uint8_t* Record(int index) const;

  std::unique_ptr<platform::VxdDevice> driver_;
  std::array<uint8_t, 9704> table_{};
  int count_ = 0;
};

// A driver request's status (low 6 bits of the request block's status byte,
// bit 7 sense valid) and SCSI status to a drive result.
TDriveResult VxdStatusToResult(uint8_t srbStatus, uint8_t scsiStatus, const uint8_t* sense, size_t senseSize);

}  // namespace vt
