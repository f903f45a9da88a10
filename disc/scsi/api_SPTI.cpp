/*
 * Reaches drives through the shared device table. Each letter is opened to learn its SCSI address,
 * and the open handle becomes the drive's address until ReleaseDrive closes it. SendCommand fills
 * a direct pass-through block from that handle and the drive's path, target and unit, then copies
 * back sense, status and byte count. A failed system call becomes an offset system error;
 * otherwise the SCSI status decides the result.
 */
#include "disc/scsi/api_SPTI.h"

#include <algorithm>
#include <cstring>

#include "platform/pDevices.h"
#include "platform/pPassThrough.h"

namespace vt {

namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

}  // namespace

TScsiSptiPort::TScsiSptiPort(int& driveCount) {
  auto& table = platform::DeviceTable::Instance();
  int count = 0;
  bool anyOpened = false;
  // Each letter is opened only to test it and closed again; every letter that opens counts toward
  // the -1 rule, but only CD-ROM drives add to the count.
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    const int handle = table.Open(letter);
    if (handle < 0) continue;
    anyOpened = true;
    if (table.DriveType(letter) == platform::kDriveCdrom) ++count;
    table.Close(handle);
  }
  driveCount = anyOpened ? count : -1;
}

bool TScsiSptiPort::GetDriveAddress(char letter, uint8_t& adapter, uint8_t& pathId, uint8_t& target, uint8_t& lun,
                                    int32_t& address) {
  // Preset so a letter that fails to open leaves 255 fields and address -1.
  adapter = pathId = target = lun = 255;
  address = -1;
  const int handle = platform::DeviceTable::Instance().Open(Upper(letter));
  if (handle < 0) return false;
  platform::ScsiAddress a;
  if (platform::GetScsiAddress(handle, a)) {
    adapter = a.host;
    pathId = a.channel;
    target = a.target;
    lun = a.lun;
  } else {
    // Without a SCSI address, the upper-case letter's code goes in adapter with target 1, so each
    // letter still yields a distinct address.
    adapter = uint8_t(Upper(letter));
    pathId = 0;
    target = 1;
    lun = 0;
  }
  // The handle stays open as the drive's address; ReleaseDrive closes it and writes -1.
  address = handle;
  return true;
}

uint32_t TScsiSptiPort::GetMaxTransfer(TScsiDrive& drive) { return platform::GetMaxTransfer(drive.address); }

void TScsiSptiPort::ReleaseDrive(TScsiDrive& drive) {
  platform::DeviceTable::Instance().Close(drive.address);
  drive.address = -1;
}

uint32_t SptiTimeoutSeconds(int32_t timeoutMs) {
  // Milliseconds are truncated to whole seconds: 2500 gives 2, anything below 1000 or non-positive
  // gives 0, and more than 108000 seconds is capped.
  const uint32_t seconds = timeoutMs > 0 ? uint32_t(timeoutMs) / 1000 : 0;
  return std::min<uint32_t>(seconds, 108000);
}

TDriveResult SptiStatusToResult(uint8_t scsiStatus, const uint8_t* sense, size_t senseSize) {
  switch (scsiStatus) {
    case 0x00: return dr::kOk;
    case 0x02: return SenseToResult(sense, senseSize, TScsiPortKind::Spti);
    default: return ScsiStatusToResult(scsiStatus);
  }
}

void TScsiSptiPort::SendCommand(TScsiDrive& drive, const uint8_t* cdb, uint8_t cdbLength, void* data,
                                uint32_t dataLength, uint8_t direction, int32_t timeout, uint8_t* sense,
                                TDriveResult& result) {
  platform::ScsiPassThroughDirect block;
  block.PathId = drive.pathId;
  block.TargetId = drive.target;
  block.Lun = drive.lun;
  block.CdbLength = std::min<uint8_t>(cdbLength, sizeof block.Cdb);
  block.SenseInfoLength = 127;
  block.DataIn = direction == sdIn    ? platform::kScsiIoctlDataIn
                 : direction == sdOut ? platform::kScsiIoctlDataOut
                                      : platform::kScsiIoctlDataUnspecified;
  block.DataTransferLength = dataLength;
  block.TimeOutValue = SptiTimeoutSeconds(timeout);
  block.DataBuffer = data;
  std::memcpy(block.Cdb, cdb, block.CdbLength);
  const uint32_t error = platform::PassThroughDirect(drive.address, block);
  // The sense copy is bounded by kSenseSize, whatever length the block reports.
  const size_t senseLength = std::min<size_t>(block.SenseInfoLength, kSenseSize);
  if (sense) std::memcpy(sense, block.Sense, senseLength);
  drive.status = block.ScsiStatus;
  // No bytes count as moved when the call failed; otherwise the reported length is capped at the
  // length asked for.
  drive.transferred = error ? 0 : std::min(block.DataTransferLength, dataLength);
  // A system error code is added to dr::kSystemErrorBase; only a successful call is judged by its
  // SCSI status and sense.
  result = error ? dr::kSystemErrorBase + TDriveResult(error)
                 : SptiStatusToResult(block.ScsiStatus, block.Sense, kSenseSize);
}

}  // namespace vt
