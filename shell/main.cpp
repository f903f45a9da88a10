// The program's entry point. For now it opens the drive list, analyses the
// disc in every drive and prints the drives with their sessions, tracks and
// volumes; the windows take over as the shell is built.
#include <cstdio>
#include <string>

#include "disc/fs/dFSRead.h"
#include "disc/reader/dCdAnalyse.h"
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
    static const char* const kContents[] = {"no disc", "audio", "data", "data and audio"};
    const int contents = reader.Analyse();
    std::printf("    %s, %d session(s), %d track(s)\n", kContents[contents], reader.GetSessionCount(),
                reader.GetTrackCount());
    for (int t = 0; t < reader.GetTrackCount(); ++t)
      std::printf("    track %d  %s  start %d  length %d\n", t + 1, vt::kTrackKindNames[reader.GetTrackKind(t) ? 1 : 0],
                  reader.GetTrackStart(t), reader.GetTrackLength(t));
    for (int v = 0; v < reader.ReaderCount(); ++v) {
      const vt::TReaderEntry& volume = reader.readers[size_t(v)];
      std::printf("    volume %d  %s  start %lld  \"%s\"\n", v + 1, volume.name.c_str(),
                  static_cast<long long>(volume.volumeStart),
                  volume.reader ? volume.reader->GetVolumeLabel().c_str() : "");
    }
  }
  return 0;
}
