#pragma once
// The drives of the device table as the stand-in transports (the ASPI-style
// layer and the 9x driver's stand-in) see them: one SCSI device per drive
// letter, taken once when the layer starts and kept for its lifetime.
#include <memory>
#include <string>
#include <vector>

#include "platform/pDevices.h"

namespace vt::platform {

struct LayerDrive {
  char letter = 0;
  std::shared_ptr<ScsiDevice> device;
  bool hasAddress = false;  // a real drive: the kernel's host, channel, target, LUN
  ScsiAddress address;
};

// Every drive of the device table that opens. A real drive is reached
// through its SCSI generic node (/dev/sgN) when it has one, else through its
// own node; an emulated drive through its emulated device.
std::vector<LayerDrive> CollectLayerDrives();

// The SCSI generic node of a block node ("/dev/sr0" -> "/dev/sg1"); empty
// when the kernel lists none.
std::string GenericNodeOf(const std::string& blockNode);

// The optical drive's block node ("/dev/srN") that a path names: the node
// itself, a link to it (/dev/cdrom), or the drive's SCSI generic node
// (/dev/sgN). Empty for anything else, an image file or another device.
std::string OpticalNodeOf(const std::string& path);

}  // namespace vt::platform
