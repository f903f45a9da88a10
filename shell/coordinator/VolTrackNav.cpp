// Navigation between folders and the Send To commands of the explorer
// windows: reading a folder for a window, the audio-track view, New Window,
// and copying a selection into a chosen folder, the drag-and-drop folder or
// the "Open" folder.
#include <QDesktopServices>
#include <QPointer>
#include <QUrl>
#include <algorithm>

#include "disc/model/kDepot.h"
#include "foundation/kHelpContexts.h"
#include "foundation/kMsgService.h"
#include "foundation/kOptions.h"
#include "foundation/kSysUtil.h"
#include "foundation/ui/kDialogs.h"
#include "foundation/ui/kPathBox.h"
#include "foundation/ui/kSysUtilUi.h"
#include "operations/dCdData.h"
#include "operations/dCopFil.h"
#include "operations/dFldRead.h"
#include "operations/dPackDec.h"
#include "operations/dRescue.h"
#include "shell/coordinator/VolTrack.h"
#include "shell/explorer/Explorer.h"
#include "shell/preferences/kPrefers.h"

namespace vt {

namespace {

constexpr size_t kMaxDestinations = 8;
constexpr TSelectOptions kDestinationOptions = 17;
constexpr int kDestinationHelp = 1131;

// The widths of the viewer shown so far go with the view to the next viewer.
void CopyColumnWidths(TViewer* from, TViewer* to) {
  if (!from || !to) return;
  from->StoreColumnWidths();
  to->SetColumnWidths(from->GetColumnWidths());
}

bool HasInvalidNameCharacter(const std::string& name) {
  return name.find_first_of("\\:/*?\"><|") != std::string::npos;
}

// A root is told by its id (node 0), not by the length of its path text: an
// image's root path is its name, of any length.
bool IsRootFolder(TFolderId id) { return id > 0 && (uint32_t(id) & 0xFFFF) == 0; }

bool OpenWithDesktop(const std::string& file) {
  return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(file)));
}

}  // namespace

// --- Folders ---------------------------------------------------------------------------

void TVTrack::EnableExplorerWindows(bool enable) {
  for (TExplorerForm* w : TExplorerForm::Windows()) w->setEnabled(enable);
}

void TVTrack::Navigate(TExplorerForm* window, const std::string& path, TFolderId id, int32_t windowIndex) {
  if (TExplorerForm::IsOpen(window)) window->Navigate(true, path, windowIndex, windowIndex > 0, id);
}

bool TVTrack::ReadFolderForWindow(TExplorerForm* window, TFolderId id, TFileCollection& collection) {
  window->SetBusy(true);
  EnableExplorerWindows(false);
  struct TRestore {
    TVTrack* track;
    TExplorerForm* window;
    ~TRestore() {
      window->SetBusy(false);
      track->EnableExplorerWindows(true);
    }
  } restore{this, window};
  return ReadFolderListing(id, collection);
}

bool TVTrack::ReadFolderListing(TFolderId id, TFileCollection& collection) {
  TFolderReading worker(*this);
  worker.SetContinue(true);
  TOperationScope scope(*this);
  const bool read = ReadFolder(
      id, &collection, nullptr,
      [&worker](int16_t, uint32_t, const std::string&, uint8_t result) {
        return worker.StopOnUnreadable(result == frUnreadable);
      },
      nullptr);
  return read && worker.Continued();
}

bool TVTrack::OpenFolder(TExplorerForm* window, TFolderId id, int index, bool newWindow) {
  if (!TExplorerForm::IsOpen(window)) return false;
  TViewer* previous = window->CurrentViewer();
  TExplorerForm* target = window;
  if (id == 0) {
    window->SetViewKind(TExplorerForm::vkRoot);
    window->RebuildDrivesList();
  } else {
    TVolumeEntry* entry = id > 0 ? Entry(id) : nullptr;
    if (entry && entry->Kind == ekAudioCD) return OpenAudioEntry(window, id, false, index, newWindow);
    if (!entry || !entry->Volume) {
      ShowErrorBox(WindowRefOf(window), window->CurrentPath() + " is not accessible.", kUnreadableFolderHelp);
      return false;
    }
    auto collection = std::make_unique<TFileCollection>();
    if (!ReadFolderForWindow(window, id, *collection)) {
      if (IsRootFolder(id))
        ShowErrorBox(WindowRefOf(window),
                     "Unable to read the root folder. You can use the built-in Session selector^^to access to the "
                     "previous session(s) on multisession disk, Scan UDF Disc^^for the disk with UDF file system, "
                     "or try the different settings on^^ISO Reader tab in the Preferences dialog for ISO disk. "
                     "^^Please click on Help button for more details.",
                     1603);
      else
        ShowErrorBox(WindowRefOf(window), "Unable to read the folder " + GetFolderPath(id), kUnreadableFolderHelp);
      return false;
    }
    if (newWindow) {
      target = new TExplorerForm(this, window, TExplorerForm::vkData, index);
    } else {
      window->SetViewKind(TExplorerForm::vkData);
      window->RebuildDrivesList();
    }
    target->DataViewer()->SetCollection(std::move(collection));
  }
  CopyColumnWidths(previous, target->CurrentViewer());
  target->CurrentViewer()->Refill();
  if (id != 0) CheckFolder(window, target->CurrentViewer()->Collection(), id);
  return true;
}

// The checks of a folder just shown: what its listing lost or cut, and, of
// an ISO 9660 volume, names that the host cannot take and files whose
// extents lie outside the track area.
void TVTrack::CheckFolder(TExplorerForm* owner, TFileCollection* collection, TFolderId id) {
  TVolumeEntry* entry = Entry(id);
  TCDReader* reader = entry ? entry->Reader : nullptr;
  if (!entry || !collection) return;
  // What the folder's listing lost to damaged records, or names it keeps
  // cut (a UDF volume's too, and a short image's of either), is said once
  // per folder.
  if (entry->Volume)
    if (const TFolderDamage* damage = entry->Volume->TakeUnsaidDamage(uint16_t(uint32_t(id) & 0xFFFF)))
      ShowFolderDamage(WindowRefOf(owner), GetFolderPath(id), *damage, entry->Volume->OtherTreeName());
  if (!reader || reader->GetFileSystemKind() != 1) return;
  const int32_t files = collection->FileCount(), folders = collection->FolderCount();
  if (files + folders == 0) return;
  for (int32_t item = -folders; item < files; ++item) {
    if (!HasInvalidNameCharacter(collection->GetName(item))) continue;
    ShowMessageBoxOnce(WindowRefOf(owner),
                       "The current folder seems to contain invalid files names. Please select^^Preferences option "
                       "from the View menu and try another settings^^on the ISO Reader tab in the Preferences dialog.",
                       mkApplication, mf::Ok | mf::Help, kInvalidNamesHelp, "DontShowInvalidFilesNamesMessage");
    break;
  }
  // A file whose blocks no session holds (recorded past the disc's end)
  // cannot be read either, nor all of one whose pieces do not chain.
  bool inaccessible = false;
  for (int32_t i = 0; i < files && !inaccessible; ++i)
    inaccessible = reader->PlaceOfCurrentFile(ExtentSector(collection->GetFlags(i)), collection->GetSize(i)) ==
                       TCDReader::TFilePlace::NotRecorded ||
                   reader->PiecesOf(ExtentSector(collection->GetFlags(i))).damaged;
  if (!inaccessible) return;
  if (reader->GetSessionCount() < 2)
    ShowWarningBox(WindowRefOf(owner),
                   "The current folder seems to contain inaccessible (unrecovered) files.^^Please click the Help "
                   "button to see the base recommendations.",
                   1621);
  else
    ShowWarningBox(WindowRefOf(owner),
                   "The current folder seems to contain inaccessible (unrecovered) files.^^You can try to read the "
                   "files from another session(s)^^with the help of built-in Session Selector. ^^Please click the "
                   "Help button to see the base recommendations.",
                   1622);
}

bool TVTrack::OpenAudioEntry(TExplorerForm* window, TFolderId id, bool setPath, int index, bool newWindow) {
  if (!TExplorerForm::IsOpen(window)) return false;
  TVolumeEntry* entry = id > 0 ? Entry(id) : nullptr;
  if (!entry || !entry->AudioTracks) return false;
  TViewer* previous = window->CurrentViewer();
  auto collection = std::make_unique<TFileCollection>();
  collection->AppendFrom(*entry->AudioTracks);
  TExplorerForm* target = window;
  if (newWindow) {
    target = new TExplorerForm(this, window, TExplorerForm::vkAudio, index);
  } else {
    window->SetViewKind(TExplorerForm::vkAudio);
    window->RebuildDrivesList();
  }
  target->AudioViewer()->SetCollection(std::move(collection));
  CopyColumnWidths(previous, target->CurrentViewer());
  if (setPath) {
    const std::string path = GetFolderPath(id);
    target->PathBox()->SetPath(path);
    target->SetLastGoodPath(target->CurrentPath());
    target->UpdateCaption();
  }
  target->CurrentViewer()->Refill();
  return true;
}

void TVTrack::OpenAudioEntry(TExplorerForm* window, TFolderId id) { OpenAudioEntry(window, id, true, 1, false); }

void TVTrack::NewWindow(TExplorerForm* window) {
  if (!TExplorerForm::IsOpen(window) || !window->CurrentViewer()) return;
  const int kind = window->GetViewKind();
  auto* created = new TExplorerForm(this, window, kind, 1);
  TViewer* from = window->CurrentViewer();
  if (kind != TExplorerForm::vkRoot && from->Collection()) {
    auto copy = std::make_unique<TFileCollection>();
    copy->AppendFrom(*from->Collection());
    created->CurrentViewer()->SetCollection(std::move(copy));
  }
  CopyColumnWidths(from, created->CurrentViewer());
  created->CurrentViewer()->Refill();
}

// --- Send To ---------------------------------------------------------------------------

std::string TVTrack::GetDestinationMru() {
  std::string text;
  for (const std::string& folder : DestinationMru) text += folder + "\n";
  return text;
}

void TVTrack::AddDestinationMru(const std::string& folder) {
  if (folder.size() <= 2) return;
  auto same = [&folder](const std::string& f) { return CompareNamesNoCase(f, folder) == 0; };
  const auto it = std::find_if(DestinationMru.begin(), DestinationMru.end(), same);
  if (it != DestinationMru.end())
    DestinationMru.erase(it);
  else if (DestinationMru.size() >= kMaxDestinations)
    DestinationMru.resize(kMaxDestinations - 1);
  DestinationMru.insert(DestinationMru.begin(), folder);
}

std::string TVTrack::GetLastDestination() { return DestinationMru.empty() ? std::string() : DestinationMru.front(); }

// The disc reader a copy of an entry reads through: the entry's own, or for a
// stored image whose disc is in a drive, that drive's.
TCDReader* TVTrack::ReaderForCopy(size_t index) {
  TVolumeEntry& entry = *Entries[index];
  if (entry.Reader) return entry.Reader;
  if (!entry.Volume) return nullptr;
  for (const auto& other : Entries)
    if (other->Volume == entry.Volume && other->Reader) return other->Reader;
  return nullptr;
}

std::string TVTrack::SendToDestination(QWidget* window, int mode) {
  std::string destination;
  if (mode == 0) {
    destination = GetDestinationMru();
    if (!SelectFolder(window, "", nullptr, destination, kDestinationOptions, kDestinationHelp)) return {};
    if (destination.size() > 2) {
      destination = AddTrailingSlash(destination);
      AddDestinationMru(destination);
    }
    return destination;
  }
  // Only the program's own working folder is emptied, never a folder the
  // user chose, and only through the folder it made.
  return UseWorkingFolder(mode == 1 ? tempStorageFolder_ : executionFolder_, true);
}

bool TVTrack::SendTo(TExplorerForm* window, int mode) {
  if (!TExplorerForm::IsOpen(window)) return false;
  TViewer* viewer = window->CurrentViewer();
  if (viewer == window->RootViewer() || window->IsAudioViewer(viewer)) return false;
  return SendSelection(window, viewer, mode);
}

bool TVTrack::SendSelection(QWidget* window, TViewer* viewer, int mode) {
  if (!window || mode < 0 || mode > 2 || !viewer || !viewer->Collection()) return false;
  TViewerSelection selection = viewer->GetSelection();
  if (selection.FileCount() + selection.FolderCount() == 0) return false;
  viewer->FilterCopyList(selection, true, window);
  if (selection.FileCount() + selection.FolderCount() == 0) return false;
  const std::string destination = SendToDestination(window, mode);
  if (destination.empty()) return false;

  TFileCollection* source = viewer->Collection();
  std::vector<std::string> written;
  std::vector<TWrittenFile> writtenFiles;
  bool failed = false;
  for (size_t i = 0; i < Entries.size() && !failed; ++i) {
    const TFolderId root = MakeEntryId(int32_t(i));
    std::vector<int32_t> items;
    int32_t count = 0;
    // Open starts files only: folders are not copied for it.
    if (mode != 2)
      SelectItemsOfVolume(root, source, selection.folderIndices.data(), selection.FolderCount(), items, count);
    SelectItemsOfVolume(root, source, selection.fileIndices.data(), selection.FileCount(), items, count);
    items.resize(size_t(count));
    if (items.empty() || !viewer->CheckImageDiscForOperation(root, mode)) continue;
    // Held for the copy: the model outlives a disc change that arrives meanwhile.
    const std::shared_ptr<TVolume> volume = Entries[i]->Volume;
    TCDReader* reader = ReaderForCopy(i);
    if (!reader || !volume) continue;
    TCDFileDataReader data(*reader);
    TCopyRequest request;
    request.owner = WindowRefOf(window);
    request.volume = volume.get();
    request.reader = &data;
    request.host = this;
    request.destination = destination;
    request.source = source;
    request.indices = items;
    request.toRealFolder = mode == 0;
    bool unpacked = true;
    request.afterWrites = UnpackAfterWrites(reader, unpacked);
    std::vector<std::string> results;
    std::vector<TWrittenFile> files;
    request.written = &files;
    {
      TOperationScope scope(*this);
      CopySelectedObjects(request, results);
      // A decoding that fails or is cancelled fails the volume's run.
      failed = results.empty() || !unpacked;
    }
    written.insert(written.end(), results.begin(), results.end());
    writtenFiles.insert(writtenFiles.end(), files.begin(), files.end());
  }
  if (failed) {
    written.clear();
    writtenFiles.clear();
  }
  if (mode == 2)
    for (const std::string& file : written)
      if (!(FileOpener ? FileOpener(file) : OpenWithDesktop(file))) {
        // The desktop says nothing when it has no program for a file: we do.
        ShowErrorBox(WindowRefOf(window), "No program could open the file^^" + file, kOpenPlayHelp);
        break;
      }
  if (written.empty()) return false;
  viewer->SetExtraList(written);
  viewer->SetWrittenFiles(std::move(writtenFiles));
  return true;
}

// Rescue from an explorer window: the data viewer's selection, rescued from
// the volume of the folder it shows into a folder chosen as for Send To.
// The lost-object window's branch is RescueViewer.
void TVTrack::Rescue(TExplorerForm* window) {
  if (!TExplorerForm::IsOpen(window)) return;
  TViewer* viewer = window->CurrentViewer();
  if (viewer == window->RootViewer() || window->IsAudioViewer(viewer)) return;
  RescueSelection(window, viewer);
}

void TVTrack::RescueSelection(QWidget* window, TViewer* viewer) {
  if (!window || !viewer || !viewer->Collection()) return;
  TViewerSelection selection = viewer->GetSelection();
  if (selection.FileCount() + selection.FolderCount() == 0) return;
  viewer->FilterCopyList(selection, true, window);
  if (selection.FileCount() + selection.FolderCount() == 0) return;
  const std::string destination = SendToDestination(window, 0);
  if (destination.empty()) return;

  const TVolumeEntry* entry = Entry(viewer->GetFolderId());
  const auto it = std::find_if(Entries.begin(), Entries.end(), [entry](const auto& e) { return e.get() == entry; });
  if (!entry || it == Entries.end()) return;
  // Held for the run: the model outlives a disc change that arrives meanwhile.
  const std::shared_ptr<TVolume> volume = entry->Volume;
  TCDReader* reader = ReaderForCopy(size_t(it - Entries.begin()));
  if (!volume || !reader) return;
  TRescueRequest request;
  request.owner = WindowRefOf(window);
  request.volume = volume.get();
  request.reader = reader;
  request.host = this;
  request.destination = destination;
  request.source = viewer->Collection();
  request.fileIndices = selection.fileIndices;
  request.folderIndices = selection.folderIndices;
  bool unpacked = true;
  request.afterWrites = UnpackAfterWrites(reader, unpacked);
  std::vector<std::string> results;
  TOperationScope scope(*this);
  RescueSelectedObjects(request, results);
}

TAfterWrites TVTrack::UnpackAfterWrites(TCDReader* reader, bool& unpacked) {
  return vt::UnpackAfterWrites(reader && reader->IsCompressed(), Decoder.get(), unpacked);
}

// Mode 2 plays: a track is no file of the host, so the selected tracks are
// extracted as WAV files into the program's working folder and each is handed
// to the Browser page's player.
bool TVTrack::SendAudioTo(TExplorerForm* window, int mode) {
  if (!TExplorerForm::IsOpen(window) || mode < 0 || mode > 2) return false;
  TViewer* viewer = window->CurrentViewer();
  if (!viewer || !window->IsAudioViewer(viewer) || !viewer->Collection()) return false;
  const TViewerSelection selection = viewer->GetSelection();
  if (selection.FileCount() == 0) return false;
  TFileCollection* source = viewer->Collection();
  TVolumeEntry* entry = FindVolumeEntry(source->GetParentId(selection.fileIndices.front()), Entries);
  if (!entry || !entry->Reader) return false;
  // The viewers refuse to play the audio tracks of a mixed disc.
  if (mode == 2 && entry->Kind == ekMixedCD) return false;
  const std::string destination = SendToDestination(window, mode);
  if (destination.empty()) return false;
  TAudioExtractRequest request;
  request.owner = WindowRefOf(window);
  request.reader = entry->Reader;
  request.destination = destination;
  request.source = source;
  request.indices = selection.fileIndices;
  request.toRealFolder = mode == 0;
  request.asWav = mode == 2;
  request.rootPrefix = [this](TFolderId id) { return GetRootPrefix(id); };
  std::vector<std::string> results;
  {
    TOperationScope scope(*this);
    ExtractAudioTracks(request, results);
  }
  if (mode == 2)
    for (const std::string& file : results)
      if (!PlayAudioFile(file)) {
        // As for Open: without a player the desktop says nothing, so we do.
        ShowErrorBox(WindowRefOf(window), "No program could play the file^^" + file, kOpenPlayHelp);
        break;
      }
  return !results.empty();
}


std::function<void()> TVTrack::ExchangeOnDiscArrived(std::function<void()> handler) {
  std::swap(handler, OnDiscArrived);
  return handler;
}

}  // namespace vt
