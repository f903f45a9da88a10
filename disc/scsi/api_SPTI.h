#pragma once
// The program's own access method: every CD-ROM drive letter opened as a
// device and each CDB carried by the system's SCSI pass-through request
// (on Linux, SG_IO on the drive's device node or on an emulated drive).
#include "disc/scsi/api_hal.h"

namespace vt {

class TScsiSptiPort : public TScsiAbstractPort {
 public:
  // DriveCount: the letters C to Z that open and are CD-ROM drives; -1 when
  // no letter could be opened at all.
  explicit TScsiSptiPort(int& driveCount);

  bool GetDriveAddress(char letter, uint8_t& adapter, uint8_t& pathId, uint8_t& target, uint8_t& lun,
                       int32_t& address) override;
  void ReleaseDrive(TScsiDrive& drive) override;
  void SendCommand(TScsiDrive& drive, const uint8_t* cdb, uint8_t cdbLength, void* data, uint32_t dataLength,
                   uint8_t direction, int32_t timeout, uint8_t* sense, TDriveResult& result) override;
  TScsiPortKind Kind() const override { return TScsiPortKind::Spti; }
  uint32_t GetMaxTransfer(TScsiDrive& drive) override;
};

// The pass-through time-out in whole seconds, capped at the interface's
// limit of 30 hours.
uint32_t SptiTimeoutSeconds(int32_t timeoutMs);

// The SCSI status of a carried request to a drive result (check condition
// goes through the sense rule).
TDriveResult SptiStatusToResult(uint8_t scsiStatus, const uint8_t* sense, size_t senseSize);

}  // namespace vt
