#pragma once
// What the coordinator tests share: a configuration store of their own for
// one scope, and emulated drives in the device table for one scope.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/kCfgFile.h"
#include "foundation/kOptions.h"
#include "platform/pDevices.h"
#include "platform/pEmulatedDrive.h"
#include "tests/support/optionScope.h"
#include "tests/support/testEnv.h"

namespace vt::test {

// The temporary folder and the images folder of the options, inside dir.
inline void UseWorkFolders(const TempDir& dir) {
  SetOptionText(TOption::peTempFolderPath, (dir / "tmp").string() + "/");
  SetOptionText(TOption::peImagesFolderPath, (dir / "images").string() + "/");
}

// One emulated drive per item, from D: on; an empty item is an empty drive.
struct DriveRig {
  explicit DriveRig(const std::vector<std::string>& discs) {
    std::vector<platform::DriveSlot> driveSlots;
    char letter = 'D';
    for (const std::string& disc : discs) {
      auto emu = std::make_shared<platform::EmulatedDrive>(int(emus.size()));
      if (!disc.empty()) {
        EXPECT_TRUE(emu->LoadFile(disc)) << emu->LoadError();
      }
      emus.push_back(emu);
      driveSlots.push_back({letter++, disc, true, [emu]() -> std::shared_ptr<platform::ScsiDevice> { return emu; }});
    }
    platform::DeviceTable::Instance().SetSlots(std::move(driveSlots));
  }
  ~DriveRig() { platform::DeviceTable::Instance().Rescan(); }
  DriveRig(const DriveRig&) = delete;
  DriveRig& operator=(const DriveRig&) = delete;
  std::vector<std::shared_ptr<platform::EmulatedDrive>> emus;
};

}  // namespace vt::test
