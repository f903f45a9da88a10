#pragma once
// The second access method: drive commands through an ASPI for Win32-style
// layer ("WNASPI32.DLL"). The port loads the layer, finds the CD-ROM devices
// of every host adapter and their drive letters, and runs each CDB as an
// execute request that sets an event on completion; it waits at most the
// drive's time-out and aborts the request when that expires.
#include <cstdint>

#include "disc/scsi/api_hal.h"

namespace vt {

namespace platform {
struct SRB_ExecSCSICmd;
}

class TScsiAspiPort : public TScsiAbstractPort {
 public:
  // DriveCount: the CD-ROM devices the layer reports (with or without a
  // letter); -1 when the layer is missing, too old or has no adapter.
  explicit TScsiAspiPort(int& driveCount);
  ~TScsiAspiPort() override;

  bool GetDriveAddress(char letter, uint8_t& adapter, uint8_t& pathId, uint8_t& target, uint8_t& lun,
                       int32_t& address) override;
  void SendCommand(TScsiDrive& drive, const uint8_t* cdb, uint8_t cdbLength, void* data, uint32_t dataLength,
                   uint8_t direction, int32_t timeout, uint8_t* sense, TDriveResult& result) override;
  TScsiPortKind Kind() const override { return TScsiPortKind::Aspi; }
  // Loads the layer again, which then reaches the drives of the device table
  // as it is now, and learns their letters anew.
  bool Rescan() override;

  // The packed address of a letter C to Z, -1 without a device.
  int32_t TableEntry(char letter) const;

 private:
  // The CD-ROM devices of the loaded layer into the letter table; their count.
  int LearnDrives();

  int32_t table_[24];
};

// Whether the ASPI layer is loaded in this process.
bool AspiLayerLoaded();

// Packed address: bits 24-31 host adapter, 16-23 target, 13-15 logical
// unit, 8-12 letter index (the letter's code and 31).
int32_t PackAspiAddress(uint8_t adapter, uint8_t target, uint8_t lun, uint8_t letterIndex);
void UnpackAspiAddress(int32_t address, uint8_t& adapter, uint8_t& target, uint8_t& lun, char& letter);

// GetASPI32SupportInfo to the adapter count, -1 for a failure.
int AspiAdapterCount(uint32_t supportInfo);
// GetASPI32DLLVersion to major * 100 + minor, 0 when it is not a version.
int AspiVersionNumber(uint32_t version);

// A completed execute request's statuses (and sense area) to a drive result.
TDriveResult AspiStatusToResult(const platform::SRB_ExecSCSICmd& srb);

}  // namespace vt
