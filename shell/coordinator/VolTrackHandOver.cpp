// Disc images a second start hands to the running program: each goes into an
// emulated drive, as a disc into a real one, and the drive's disc arrives as
// any disc does; a new drive joins the registry after the entries there are.
#include <algorithm>

#include "foundation/kHelpContexts.h"
#include "foundation/kMsgService.h"
#include "foundation/kOptions.h"
#include "platform/pDevices.h"
#include "platform/pEmulatedControl.h"
#include "platform/pEmulatedDrive.h"
#include "shell/coordinator/VolTrack.h"
#include "shell/explorer/Explorer.h"

namespace vt {

std::vector<THandOverAnswer> TVTrack::TakeHandedImages(const std::vector<std::string>& images) {
  std::vector<THandOverAnswer> answers;
  for (const std::string& image : images) answers.push_back(PutIntoDrive(image));
  // The registry changes from the event loop, never under a running worker.
  if (std::any_of(answers.begin(), answers.end(), [](const THandOverAnswer& a) { return a.put; }))
    Defer(dcHandOver);
  return answers;
}

THandOverAnswer TVTrack::PutIntoDrive(const std::string& image) {
  THandOverAnswer answer;
  if (shutDown_) {
    answer.text = "Vantorel is ending";
    return answer;
  }
  if (image.empty() || image[0] != '/') {
    answer.text = "not an absolute path: " + image;
    return answer;
  }
  if (!platform::CheckDiscFilePath(image, answer.text)) return answer;
  auto& table = platform::DeviceTable::Instance();
  std::shared_ptr<platform::EmulatedDrive> drive;
  for (const auto& entry : Entries) {
    auto emulated = entry->Reader ? table.EmulatedDriveOf(entry->Letter) : nullptr;
    if (emulated && !emulated->HasDisc()) {
      drive = emulated;
      answer.letter = entry->Letter;
      break;
    }
  }
  const bool added = !drive;
  if (added) drive = std::make_shared<platform::EmulatedDrive>(table.EmulatedDriveCount());
  if (!drive->LoadFile(image)) {
    answer.letter = 0;
    answer.text = drive->LoadError().empty() ? "cannot load " + image : drive->LoadError();
    return answer;
  }
  if (added && (answer.letter = table.AddEmulatedDrive(drive, image)) == 0) {
    answer.text = platform::kNoDriveLetterLeft;
    return answer;
  }
  for (const std::string& warning : drive->LoadWarnings()) answer.text += (answer.text.empty() ? "" : "; ") + warning;
  answer.put = true;
  // A drive that was there tells of its new disc itself, as a disc inserted
  // into it by hand would; the arrival is made here when nothing listens, or
  // the setting ignores it, and for a new drive.
  if (added || !discEvents_ || !OptionChecked(TOption::peDetectCDInsertionByWindowsCfgCheckBox))
    handOverArrival_ = true;
  return answer;
}

void TVTrack::AttachHandedDrives() {
  auto& table = platform::DeviceTable::Instance();
  const auto inRegistry = [this](char letter) {
    return std::any_of(Entries.begin(), Entries.end(),
                       [letter](const auto& e) { return e->Reader && e->Letter == letter; });
  };
  for (char letter : table.Letters()) {
    if (!table.EmulatedDriveOf(letter) || inRegistry(letter)) continue;
    const bool first = Readers.empty();
    if (!driveList_ || !driveList_->AddDrive(letter)) {
      ShowErrorBox(nullptr,
                   std::string("The disc image given to drive ") + letter +
                       ": cannot be read: the hardware access method cannot reach a drive added while "
                       "Vantorel runs.^^Start Vantorel again with the image named.",
                   kDiscImageNotLoadedHelp);
      continue;
    }
    // A list opened just now holds every drive of the table.
    for (int i = 0; i < driveList_->Count(); ++i)
      if (TScsiDrive* drive = driveList_->GetDrive(i); drive && !inRegistry(drive->letter)) AppendDriveEntry(drive);
    if (first && !Readers.empty()) {
      driveList_->SetCommandHook([this](TScsiDrive&) { return BusyCallback(); });
      StartDiscEvents();
      // The stored images are listed from the first drive on.
      LoadStoredImages();
    }
  }
  if (handOverArrival_) {
    handOverArrival_ = false;
    ApplyDeviceChange(true);
  } else {
    RefreshWindows();
  }
}

void TVTrack::BringToFront() {
  const std::vector<TExplorerForm*> windows = TExplorerForm::Windows();
  if (windows.empty()) return;
  TExplorerForm* window = windows.front();
  if (window->isMinimized()) window->showNormal();
  window->raise();
  window->activateWindow();
}

}  // namespace vt
