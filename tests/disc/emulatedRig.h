#pragma once
// One emulated drive reached through the drive list and the pass-through
// port, with a drive context on it: the whole command road of the program.
#include <memory>
#include <string>

#include "disc/scsi/dDrvList.h"
#include "disc/scsi/dScsiLib.h"
#include "platform/pDevices.h"
#include "platform/pEmulatedDrive.h"

namespace vt::test {

struct EmulatedRig {
  explicit EmulatedRig(const std::string& model = "standard", const std::string& disc = {})
      : emu(std::make_shared<platform::EmulatedDrive>()) {
    emu->SetModel(*platform::FindDriveModel(model));
    if (!disc.empty()) loaded = emu->LoadFile(disc);
    auto device = emu;
    platform::DeviceTable::Instance().SetSlots(
        {{'D', disc, true, [device]() -> std::shared_ptr<platform::ScsiDevice> { return device; }}});
    opened = list.Open();
    ctx = std::make_unique<TDriveContext>(list.GetDrive(0));
  }
  ~EmulatedRig() { platform::DeviceTable::Instance().Rescan(); }

  std::shared_ptr<platform::EmulatedDrive> emu;
  TCDDrivesList list;
  std::unique_ptr<TDriveContext> ctx;
  bool loaded = false;
  bool opened = false;
};

}  // namespace vt::test
