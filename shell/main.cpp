// The program's entry point. For now it opens the drive list and prints the
// drives it found; the windows take over as the shell is built.
#include <cstdio>
#include <string>

#include "disc/reader/dCdRead.h"
#include "disc/scsi/dDrvList.h"
#include "platform/pDevices.h"
#include "vtVersion.h"

int main() {
  std::printf("%s %s\n", VT_PRODUCT_NAME, VT_VERSION_TEXT);
  vt::TCDDrivesList drives;
  if (!drives.Open() || drives.Count() == 0) {
    std::printf("No CD or DVD drive was found.\n");
    return 0;
  }
  for (int i = 0; i < drives.Count(); ++i) {
    vt::TScsiDrive* drive = drives.GetDrive(i);
    vt::TCDReader reader(drive);
    const std::string node = vt::platform::DeviceTable::Instance().NodeOf(drive->letter);
    std::printf("%c:  %s  %s  %s\n", drive->letter, node.empty() ? "(empty)" : node.c_str(),
                reader.GetVendor().c_str(), reader.GetProduct().c_str());
  }
  return 0;
}
