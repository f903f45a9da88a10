/*
 * Builds and keeps the set of drives the program commands. Open picks a port through CreatePort,
 * then asks that port for a drive for each CD-ROM letter that CdromLetters returns, and stores
 * each letter with its owned drive in entries_. The drives are always freed before the port, both
 * in the destructor and when a new port replaces the old one. AddDrive appends a letter found
 * later, or opens the whole list when there is no port yet.
 */
#include "disc/scsi/dDrvList.h"

#include <exception>

#include "disc/scsi/api_ASPI.h"
#include "disc/scsi/api_SPTI.h"
#include "disc/scsi/api_VxD.h"
#include "foundation/kSysUtil.h"
#include "foundation/kOptions.h"
#include "platform/pDevices.h"
#include "platform/pVxdDriver.h"

namespace vt {

TCDDrivesList::TCDDrivesList() = default;

TCDDrivesList::~TCDDrivesList() {
  FreeDrives();  // each drive lets the port release it, so before the port goes
  port_.reset();
}

void TCDDrivesList::FreeDrives() { entries_.clear(); }

std::unique_ptr<TScsiAbstractPort> TCDDrivesList::CreatePort(int hardwareAccess, int& driveCount) {
  // -1 stands for a count the port's constructor never set; Open treats it like zero and gives up.
  driveCount = -1;
  if (hardwareAccess == kHardwareAccessAspi) return std::make_unique<TScsiAspiPort>(driveCount);
  if (hardwareAccess != kHardwareAccessOwn) return nullptr;
  // Linux is of the "NT family": the pass-through port is the own method;
  // the 9x driver's stand-in is reached through its test switch only.
  if (!IsWinNT() || platform::Win9xDriverSwitch()) return std::make_unique<TScsiVxDPort>(driveCount);
  return std::make_unique<TScsiSptiPort>(driveCount);
}

std::vector<char> TCDDrivesList::CdromLetters() {
  auto& table = platform::DeviceTable::Instance();
  std::vector<char> letters;
  for (char letter : table.Letters())
    if (table.DriveType(letter) == platform::kDriveCdrom) letters.push_back(letter);
  return letters;
}

bool TCDDrivesList::Open() {
  return Open(OptionValue(TOption::peHardwareAccess));
}

bool TCDDrivesList::Open(int hardwareAccess) {
  int count = -1;
  auto port = CreatePort(hardwareAccess, count);
  // When no port is made or it reports no drive, the previous port and drives stay as they were.
  if (!port || count <= 0) return false;
  FreeDrives();
  port_ = std::move(port);
  const std::vector<char> letters = CdromLetters();
  // By now the old drives are gone and the new port is kept, so this false leaves an opened, empty
  // list.
  if (letters.empty()) return false;
  for (char letter : letters)
    if (auto drive = port_->OpenDrive(letter)) entries_.emplace_back(std::string(1, letter), std::move(drive));
  return true;
}

TScsiDrive* TCDDrivesList::GetDrive(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return entries_[size_t(index)].second.get();
}

std::string TCDDrivesList::GetLetter(int index) const {
  if (index < 0 || index >= Count()) return {};
  return entries_[size_t(index)].first;
}

bool TCDDrivesList::AddDrive(char letter) {
  const auto known = [&] {
    for (const auto& entry : entries_)
      if (entry.first == std::string(1, letter)) return true;
    return false;
  };
  if (known()) return true;
  // With no port, the whole list is opened, and the letter counts only if that pass found it.
  if (!port_) return Open() && known();
  std::unique_ptr<TScsiDrive> drive = port_->OpenDrive(letter);
  // A first miss gets one retry after the port rescans, for a drive that appeared after the port
  // was made.
  if (!drive && port_->Rescan()) drive = port_->OpenDrive(letter);
  if (!drive) return false;
  entries_.emplace_back(std::string(1, letter), std::move(drive));
  return true;
}

void TCDDrivesList::SetCommandHook(TCommandHook hook) {
  if (port_) port_->commandHook = std::move(hook);
}

}  // namespace vt
