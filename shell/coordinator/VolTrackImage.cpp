// The Short CD/DVD Image command: every folder of a disc's volume is read
// under the progress dialog, the volume is saved as a short image in the
// images folder, and the saved file, loaded back, becomes a new image entry
// that the disc's drive entry shares (the mirror).
#include <filesystem>
#include <system_error>

#include "disc/model/kDepot.h"
#include "foundation/kAppPaths.h"
#include "foundation/kHelpContexts.h"
#include "foundation/kMsgService.h"
#include "foundation/kSysUtil.h"
#include "foundation/ui/dControl.h"
#include "operations/dFldRead.h"
#include "shell/coordinator/VolTrack.h"
#include "shell/explorer/Explorer.h"

namespace vt {

namespace {

constexpr int kDuplicateImageHelp = 1403;
constexpr int kNoNameHelp = 1404;
constexpr int kSameNameHelp = 1402;
constexpr int kSaveFailedHelp = 1615;
// The files a message names before it only counts the rest.
constexpr size_t kNamedFiles = 10;

// The images folder; the default one is made on first use (a user's chosen
// folder is taken as it is).
std::string ImagesFolderForNewImage() {
  const std::string folder = GetImagesFolder();
  if (folder == AddTrailingSlash(DefaultImagesFolder()) && !FolderExists(folder)) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(folder), ec);
  }
  return folder;
}

// What the user is told of an image saved with files whose entries could not
// be read: it is kept (it still lists every other file as the disc does),
// but it is incomplete, and where.
std::string IncompleteImageText(const std::string& name, char letter, const std::vector<std::string>& files) {
  std::string text = "CD/DVD Image: " + name +
                     "^^is created, but it is incomplete: the entries of these files could not be read,^^"
                     "so the image keeps them without their sizes and dates:";
  for (size_t i = 0; i < files.size() && i < kNamedFiles; ++i) text += "^^" + std::string(1, letter) + ":" + files[i];
  if (files.size() > kNamedFiles) text += "^^and " + std::to_string(files.size() - kNamedFiles) + " more files";
  return text;
}

}  // namespace

void InstallImageSaveDialog() {
  SetImageSaveDialog([](const TImageSaveDialogRequest& r) {
    std::string chosen;
    ExecuteSaveDialog(static_cast<QWidget*>(r.owner), r.fileName, r.extension, r.title, r.initialFolder, chosen);
    return chosen;
  });
}

bool TVTrack::ImageNamed(const std::string& name) const {
  for (int32_t i = FindImageByName(name, Entries, 0); i >= 0; i = FindImageByName(name, Entries, size_t(i) + 1))
    if (!Entries[size_t(i)]->Reader) return true;
  return false;
}

TVTrack::TImageStep TVTrack::CreateImageOf(TExplorerForm* window, size_t index) {
  TWindowRef owner = window ? static_cast<QWidget*>(window) : nullptr;
  TVolumeEntry& entry = *Entries[index];
  const TFolderId rootId = MakeEntryId(int32_t(index));
  // The model stays with this command even if a viewer lets it go meanwhile.
  const std::shared_ptr<TVolume> volume = entry.Volume;
  const std::string name = entry.Name;

  if (!volume->ImagePath().empty()) {
    ShowErrorBox(owner, "Unable to duplicate Image for CD(DVD):^^" + name, kDuplicateImageHelp);
    return isSkipped;
  }
  if (name.empty()) {
    ShowErrorBox(owner, kImageWithoutNameText, kNoNameHelp);
    return isSkipped;
  }
  if (ImageNamed(name)) {
    ShowErrorBox(owner, "Unable to create Image^^with the name duplicated of existed one", kSameNameHelp);
    return isSkipped;
  }

  std::string fileName;
  try {
    ChooseImageFileName(owner, name, ImagesFolderForNewImage(), fileName, GetImageNameCreation());
  } catch (const EFCreateError& e) {
    // No free random name was found: said, and the image is not made.
    ShowErrorBox(owner, e.what(), kSaveFailedHelp);
    fileName.clear();
  }
  if (fileName.empty()) return isFailed;

  TFolderReading reading(*this);
  if (!reading.ReadFoldersForImage(owner, rootId)) return isFailed;

  volume->Header().SetDisplayLabel(name);
  int32_t saved = svNotWritten;
  // The name was found free; a file that took it meanwhile is not replaced.
  const TCDReader* reader = entry.Reader;
  if (reader && !reader->CanSaveImage()) {
    // Files the image cannot describe: named, with the limit.
    const std::vector<std::string> beyond =
        FilesBeyondImage(*volume, [reader](uint32_t sector) { return reader->IsFileInPieces(sector); });
    ShowErrorBox(owner,
                 "Unable to save CD/DVD Image: " + name +
                     (beyond.empty() ? std::string() : "^^" + ImageFileLimitText(beyond, std::string(1, entry.Letter) + ":", "^^")),
                 kSaveFailedHelp);
    return isFailed;
  }
  if (reader) saved = volume->SaveToFile(fileName, false);
  if (saved != svSaved) {
    ShowErrorBox(owner, "Unable to save CD/DVD Image: " + name, kSaveFailedHelp);
    return isFailed;
  }
  // Such files are saved as the folders list them: named after the image is made.
  const std::vector<std::string> unread =
      FilesWithUnreadEntries(*volume, [reader](uint32_t sector) { return reader->IsEntryUnread(sector); });

  auto image = std::make_shared<TVolume>();
  int32_t loaded = ilNotImage;
  try {
    loaded = image->LoadFromFile(fileName);
  } catch (const EStreamError&) {
    loaded = ilNotImage;
  }
  if (loaded != ilLoaded) return isDone;

  // The drive entry and the new image entry share the model read back from
  // the file; the disc's own model is let go.
  image->AttachReader(DiscOf(entry.Reader));
  auto imageEntry = std::make_unique<TVolumeEntry>();
  imageEntry->Volume = image;
  imageEntry->Kind = ekMirror;
  imageEntry->Flags = efEntryData;
  imageEntry->Letter = entry.Letter;
  imageEntry->Name = name;
  Entries.push_back(std::move(imageEntry));
  volume->AttachReader(nullptr);
  entry.Volume = image;
  if (unread.empty())
    ShowMessageBox(owner, "CD/DVD Image: " + name + "^^is created successfully", mkApplication, mf::Ok | mf::Help,
                   kImageMadeHelp);
  else
    ShowMessageBox(owner, IncompleteImageText(name, entry.Letter, unread), mkWarning, mf::Ok | mf::Help,
                   kImageMadeHelp);
  return isDone;
}

void TVTrack::CreateShortImage(TExplorerForm* window, const std::vector<TFolderId>& ids) {
  // Disc changes reported while the folders are read wait until the command
  // has ended, so the entries it works on stay as they are.
  TOperationScope scope(*this);
  std::vector<size_t> chosen;
  if (ids.empty()) {
    for (size_t i = 0; i < Entries.size(); ++i)
      if (Entries[i]->Reader && (Entries[i]->Kind == ekDataCD || Entries[i]->Kind == ekMixedCD)) chosen.push_back(i);
  } else {
    for (TFolderId id : ids) {
      const TVolumeEntry* entry = Entry(id);
      for (size_t i = 0; entry && i < Entries.size(); ++i)
        if (Entries[i].get() == entry) chosen.push_back(i);
    }
  }
  for (size_t index : chosen) {
    if (!Entries[index]->Volume) continue;
    if (CreateImageOf(window, index) == isFailed) {
      ShowErrorBox(window ? static_cast<QWidget*>(window) : nullptr,
                   "Fatal Error. Unable to create Image.^^Process is terminated.", kSaveFailedHelp);
      break;
    }
  }
  RefreshWindows();
}

}  // namespace vt
