// The program's entry point. For now it opens the drive list and prints the
// drives it found; the windows take over as the shell is built.
#include <cstdio>
#include <string>

#include "disc/scsi/api_hal.h"
#include "disc/scsi/dDrvList.h"
#include "platform/pDevices.h"
#include "vtVersion.h"

namespace {

std::string InquiryText(const uint8_t* p, size_t n) {
  std::string s;
  for (size_t i = 0; i < n && p[i]; ++i) s += char(p[i] >= 32 && p[i] < 127 ? p[i] : '?');
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace

int main() {
  std::printf("%s %s\n", VT_PRODUCT_NAME, VT_VERSION_TEXT);
  vt::TCDDrivesList drives;
  if (!drives.Open() || drives.Count() == 0) {
    std::printf("No CD or DVD drive was found.\n");
    return 0;
  }
  for (int i = 0; i < drives.Count(); ++i) {
    vt::TScsiDrive* drive = drives.GetDrive(i);
    uint8_t answer[96] = {};
    const vt::TDriveResult r =
        vt::SendCdb6(*drive, 0x12, 0, sizeof answer, answer, sizeof answer, vt::sdIn, drive->timeouts[0]);
    const std::string node = vt::platform::DeviceTable::Instance().NodeOf(drive->letter);
    if (vt::IsCommandOk(drive, r))
      std::printf("%c:  %s  %s  %s\n", drive->letter, node.empty() ? "(empty)" : node.c_str(),
                  InquiryText(answer + 8, 8).c_str(), InquiryText(answer + 16, 16).c_str());
    else
      std::printf("%c:  %s  (no answer to INQUIRY, result %d)\n", drive->letter, node.c_str(), int(r));
  }
  return 0;
}
