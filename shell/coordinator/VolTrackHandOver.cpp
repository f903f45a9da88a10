// Disc images a second start hands to the running program: each goes into an
// emulated drive, as a disc into a real one, and the drive's disc arrives as
// any disc does; a new drive joins the registry after the entries there are.
// While the program starts, they wait for the start-up to be done: the
// second start is answered at once, never after a box it cannot see.
#include <algorithm>
#include <utility>

#include "foundation/kHelpContexts.h"
#include "foundation/kMsgService.h"
#include "foundation/kOptions.h"
#include "platform/pDevices.h"
#include "platform/pEmulatedControl.h"
#include "platform/pEmulatedDrive.h"
#include "shell/coordinator/VolTrack.h"
#include "shell/explorer/Explorer.h"

namespace vt {

namespace {

// Why a name handed over is not taken as it is, else empty.
std::string NameProblem(const std::string& image) {
  if (image.empty() || image[0] != '/') return "not an absolute path: " + image;
  std::string why;
  return platform::CheckDiscFilePath(image, why) ? std::string() : why;
}

// Loads `image` into drive: false with why in the answer, else the loading's
// warnings there.
bool LoadHanded(platform::EmulatedDrive& drive, const std::string& image, THandOverAnswer& answer) {
  if (!drive.LoadFile(image)) {
    answer.text = drive.LoadError().empty() ? "cannot load " + image : drive.LoadError();
    return false;
  }
  for (const std::string& warning : drive.LoadWarnings()) answer.text += (answer.text.empty() ? "" : "; ") + warning;
  return true;
}

}  // namespace

std::vector<THandOverAnswer> TVTrack::TakeHandedImages(const std::vector<std::string>& images) {
  std::vector<THandOverAnswer> answers;
  if (!takesImages_ && !shutDown_) {
    // The start-up analyses the drives and may wait at a box: the registry
    // is not to change under it.
    for (const std::string& image : images) {
      answers.push_back(CheckHandedImage(image));
      if (answers.back().later) waitingImages_.push_back(image);
    }
    return answers;
  }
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
  if (answer.text = NameProblem(image); !answer.text.empty()) return answer;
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
  if (!LoadHanded(*drive, image, answer)) {
    answer.letter = 0;
    return answer;
  }
  if (added && (answer.letter = table.AddEmulatedDrive(drive, image)) == 0) {
    answer.text = platform::kNoDriveLetterLeft;
    return answer;
  }
  answer.put = true;
  // A drive that was there tells of its new disc itself, as a disc inserted
  // into it by hand would; the arrival is made here when nothing listens, or
  // the setting ignores it, and for a new drive.
  if (added || !discEvents_ || !OptionChecked(TOption::peDetectCDInsertionByWindowsCfgCheckBox))
    handOverArrival_ = true;
  return answer;
}

THandOverAnswer TVTrack::CheckHandedImage(const std::string& image) {
  THandOverAnswer answer;
  if (answer.text = NameProblem(image); !answer.text.empty()) return answer;
  // Loaded once as a drive would, so that what would fail then is said now.
  platform::EmulatedDrive trial;
  answer.later = LoadHanded(trial, image, answer);
  return answer;
}

void TVTrack::TakeWaitingImages() {
  takesImages_ = true;
  const std::vector<std::string> images = std::exchange(waitingImages_, {});
  if (images.empty()) return;
  const std::vector<THandOverAnswer> answers = TakeHandedImages(images);
  BringToFront();
  // The second start said they were taken; one whose file changed since is said here.
  std::string failed;
  for (size_t i = 0; i < images.size(); ++i)
    if (!answers[i].put) failed += "^^" + images[i] + ": " + answers[i].text;
  if (failed.empty()) return;
  const std::vector<TExplorerForm*> windows = TExplorerForm::Windows();
  ShowErrorBox(windows.empty() ? nullptr : static_cast<QWidget*>(windows.front()),
               "The disc images handed over while Vantorel started were not put into a drive:" + failed,
               kDiscImageNotLoadedHelp);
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
