#pragma once
// The list of CD and DVD drives the program can command: it chooses and
// owns the one port that carries every drive command, holds one drive per
// CD-ROM letter, and installs the coordinator's command hook.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "disc/scsi/api_hal.h"

namespace vt {

// peHardwareAccess: 0 the program's own access method, 1 the ASPI layer.
constexpr int kHardwareAccessOwn = 0;
constexpr int kHardwareAccessAspi = 1;
constexpr int kDefaultHardwareAccess = kHardwareAccessOwn;

class TCDDrivesList {
 public:
  TCDDrivesList();
  virtual ~TCDDrivesList();
  TCDDrivesList(const TCDDrivesList&) = delete;
  TCDDrivesList& operator=(const TCDDrivesList&) = delete;

  // Creates the port of the chosen access method and one drive per CD-ROM
  // letter it can address. False when there is no port, the port reports no
  // drive, or the system has no CD-ROM letter (never an exception). Without an
  // argument the method is the option peHardwareAccess.
  bool Open();
  bool Open(int hardwareAccess);

  int Count() const { return int(entries_.size()); }
  // The drive of entry `index`; nullptr outside 0 .. Count() - 1.
  TScsiDrive* GetDrive(int index) const;
  // The drive letter of entry `index` as a one-character string.
  std::string GetLetter(int index) const;
  TScsiAbstractPort* Port() const { return port_.get(); }

  // One more drive, for a letter the system gained during the run (appended
  // after the others); without a port yet, the list is opened with every
  // letter. False when no port reaches it.
  bool AddDrive(char letter);

  // Stores the hook as the port's command hook; nothing without a port.
  void SetCommandHook(TCommandHook hook);

 protected:
  // The port for an access method, with the drive count its constructor
  // reported; nullptr for a method without a port on this system.
  virtual std::unique_ptr<TScsiAbstractPort> CreatePort(int hardwareAccess, int& driveCount);
  // The letters whose drive type is CD-ROM, A to Z.
  virtual std::vector<char> CdromLetters();

 private:
  void FreeDrives();

  std::vector<std::pair<std::string, std::unique_ptr<TScsiDrive>>> entries_;
  std::unique_ptr<TScsiAbstractPort> port_;
};

}  // namespace vt
