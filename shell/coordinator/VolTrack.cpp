// The volume registry: entries, lookups, the queries of the windows and the
// workers, the stored short images and renaming.
#include "shell/coordinator/VolTrack.h"
#include "foundation/kHelpContexts.h"
#include "shell/explorer/dFldList.h"

#include <QTimer>

#include <algorithm>
#include <ctime>
#include <system_error>

#include "disc/model/kDepot.h"
#include "foundation/kAppPaths.h"
#include "foundation/kMsgService.h"
#include "foundation/kOptions.h"
#include "foundation/kSysUtil.h"
#include "foundation/ui/kImgList.h"
#include "foundation/ui/kProgres.h"
#include "platform/pDevices.h"
#include "platform/pInputFile.h"

namespace vt {

namespace {

// Byte-by-byte tolower, so only single-byte letters fold; a multi-byte UTF-8 letter matches only
// its exact bytes. The cast to unsigned char keeps bytes above 127 from reaching tolower as
// negative values.
bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// An empty folder stays empty rather than becoming "/".
std::string WithSlash(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace

std::string CutName(const std::string& text) { return std::string(Utf8CutChars(text, kMaxEntryNameChars)); }

// ---- Lookups ----------------------------------------------------------------

TVolumeEntry* FindVolumeEntry(TFolderId id, const TVolumeEntries& entries) {
  // For example, id 0x00030005 has high half 3 and gives entries[2], while id 0x00000004 has high
  // half 0 and gives entries[4] when there are at least five entries. An index past the end gives
  // null, not a crash.
  const uint32_t high = uint32_t(id) >> 16, low = uint32_t(id) & 0xFFFF;
  if (high == 0) return low < entries.size() ? entries[low].get() : nullptr;
  return high <= entries.size() ? entries[high - 1].get() : nullptr;
}

bool SameVolume(TVolume* a, TVolume* b) {
  // Two null volumes are not the same volume.
  if (!a || !b) return false;
  if (a == b) return true;
  TVolumeSection& x = a->Header();
  TVolumeSection& y = b->Header();
  return x.Size == y.Size && x.GetVolumeLabel() == y.GetVolumeLabel() && x.CreationTime == y.CreationTime;
}

TVolumeEntry* FindSharedVolumeEntry(TVolume* volume, const TVolumeEntries& entries, size_t first) {
  if (!volume) return nullptr;
  for (size_t i = first; i < entries.size(); ++i) {
    TVolume* other = entries[i]->Volume.get();
    // The pointer test comes first, so the same model matches without reading either header.
    if (other && (other == volume || SameVolume(other, volume))) return entries[i].get();
  }
  return nullptr;
}

TVolumeEntry* FindImageEntryByLabel(int64_t size, const std::string& label, const TVolumeEntries& entries,
                                    size_t first) {
  // Label and size must both match exactly. The first match from `first` on wins, so the caller
  // picks the range searched.
  for (size_t i = first; i < entries.size(); ++i) {
    TVolume* volume = entries[i]->Volume.get();
    if (volume && volume->Header().GetVolumeLabel() == label && volume->Header().Size == size)
      return entries[i].get();
  }
  return nullptr;
}

int32_t FindImageByName(const std::string& name, const TVolumeEntries& entries, size_t first) {
  // Unnamed entries are skipped, and the size test in EqualNoCase means an empty `name` matches
  // nothing (-1).
  for (size_t i = first; i < entries.size(); ++i)
    if (!entries[i]->Name.empty() && EqualNoCase(entries[i]->Name, name)) return int32_t(i);
  return -1;
}

std::string GetImagesFolder() {
  const std::string folder = OptionText(TOption::peImagesFolderPath);
  // For example, a stored "/data/img" becomes "/data/img/", so callers can append file names
  // directly.
  return WithSlash(folder.empty() ? DefaultImagesFolder() : folder);
}

int32_t GetImageNameCreation() { return OptionValue(TOption::peImageNameCreation); }

// ---- The registry ---------------------------------------------------------------

TCDVolumeDisc* TVTrack::DiscOf(const TCDReader* reader) const {
  // Readers and discs_ are parallel by index; the loop stops at the shorter of the two, so a
  // reader without a disc view yields null.
  for (size_t i = 0; i < Readers.size() && i < discs_.size(); ++i)
    if (Readers[i].get() == reader) return discs_[i].get();
  return nullptr;
}

namespace {

// Many names are said in one box, not one box after another before the
// first window: the first names, a line each, and how many more.
std::string NamesShown(const std::vector<std::string>& names) {
  // Each name starts its own line with "^^". With 13 names, 10 are listed, then "^^and 3 more".
  constexpr size_t kNamesShown = 10;
  std::string text;
  for (size_t i = 0; i < names.size() && i < kNamesShown; ++i) text += "^^" + names[i];
  if (names.size() > kNamesShown) text += "^^and " + std::to_string(names.size() - kNamesShown) + " more";
  return text;
}

}  // namespace

std::string StoredImagesLoadMessage(const std::string& folder, const std::vector<std::string>& names) {
  if (names.empty()) return {};
  // One name gives its full printable path. With several names the folder is printed once,
  // followed by the names, each passed through PrintableText.
  if (names.size() == 1)
    return "Unable to load Short CD/DVD Image from: ^^" + platform::PrintableText(folder + names[0]) +
           "^^Image file is corrupt";
  std::vector<std::string> shown;
  for (const std::string& name : names) shown.push_back(platform::PrintableText(name));
  return "Unable to load " + std::to_string(names.size()) + " Short CD/DVD Images from: ^^" +
         platform::PrintableText(folder) + NamesShown(shown) + "^^Image files are corrupt";
}

std::string UnplacedDiscsMessage(const std::vector<std::string>& files) {
  if (files.empty()) return {};
  if (files.size() == 1) return platform::UnplacedDiscText(files[0]) + ".";
  std::vector<std::string> shown;
  // An empty file name is shown as "(an empty drive)" rather than as a blank line.
  for (const std::string& file : files) shown.push_back(file.empty() ? "(an empty drive)" : platform::PrintableText(file));
  return std::to_string(files.size()) + " disc images were not put into a drive: " + platform::kNoDriveLetterLeft +
         "." + NamesShown(shown);
}

// Static and reading no member, so it can run on the prefetch thread. Every listed *.CDI file
// yields one element, with a null volume when it did not load, so the caller can name the
// failures. Only EStreamError is caught here; any other exception leaves the function, and through
// the future it reaches LoadStoredImages.
std::vector<TVTrack::TStoredImage> TVTrack::ReadStoredImages(const std::string& folder) {
  std::vector<TStoredImage> images;
  std::unique_ptr<TFileList> list = ListFolder(folder + "*.CDI");
  if (!list) return images;
  for (int32_t i = 0; i < list->GetFileCount(); ++i) {
    TStoredImage image{list->GetName(i), std::make_shared<TVolume>()};
    int32_t result = ilNotImage;
    try {
      result = image.volume->LoadFromFile(folder + image.name);
    } catch (const EStreamError&) {
      // A read that failed or bad data: this image is not loaded.
      result = ilNotImage;
    }
    if (result != ilLoaded) image.volume.reset();
    images.push_back(std::move(image));
  }
  return images;
}

void TVTrack::PrefetchStoredImages() {
  // A read already pending is not started twice. The folder is recorded so that LoadStoredImages
  // can tell whether the images-folder option changed meanwhile.
  if (prefetchedImages_.valid()) return;
  prefetchedFolder_ = GetImagesFolder();
  try {
    // std::async throws system_error when it cannot start a thread; the future then stays invalid,
    // and LoadStoredImages reads the folder itself.
    prefetchedImages_ = std::async(std::launch::async, &TVTrack::ReadStoredImages, prefetchedFolder_);
  } catch (const std::system_error&) {
    // No thread to spare: LoadStoredImages reads them itself.
  }
}

void TVTrack::LoadStoredImages() {
  const std::string folder = GetImagesFolder();
  // Saves that a kill cut short leave their temporary files here; none of
  // them, nor any other name that does not end in ".CDI", is an image.
  RemoveStaleImageTemporaries(folder);
  std::vector<TStoredImage> images;
  // The prefetched result is used only for the same folder. A read of another folder is waited for
  // so it has ended, and its result is dropped by the reset below.
  if (prefetchedImages_.valid() && prefetchedFolder_ == folder) {
    images = prefetchedImages_.get();
  } else {
    if (prefetchedImages_.valid()) prefetchedImages_.wait();
    images = ReadStoredImages(folder);
  }
  // After wait() the future is still valid, so it is cleared here; otherwise a later
  // PrefetchStoredImages would return at once and prefetch nothing.
  prefetchedImages_ = {};
  std::vector<std::string> unloaded;
  for (TStoredImage& image : images) {
    if (!image.volume) {
      unloaded.push_back(image.name);
      continue;
    }
    // Image entries have no reader; their model reads only what the stored file holds.
    image.volume->AttachReader(nullptr);
    auto entry = std::make_unique<TVolumeEntry>();
    // The display label is preferred, and the volume label is used when that is empty.
    std::string name = image.volume->Header().GetDisplayLabel();
    if (name.empty()) name = image.volume->Header().GetVolumeLabel();
    entry->Volume = std::move(image.volume);
    entry->Kind = ekImage;
    entry->Flags = efEntryData;
    // '?' marks an entry with no drive letter, the same value GetEntryLetter answers for an
    // unknown id.
    entry->Letter = '?';
    entry->Name = CutName(name);
    Entries.push_back(std::move(entry));
  }
  // All failures are shown in one box, after every loaded image already has its entry.
  if (!unloaded.empty()) ShowErrorBox(nullptr, StoredImagesLoadMessage(folder, unloaded), kImageNotLoadedHelp);
}

void TVTrack::RenameVolume(TFolderId id, const std::string& name) {
  TVolumeEntry* entry = Entry(id);
  // Only data and mixed CD entries can be renamed; for any other kind or an unknown id nothing
  // changes and no refresh runs.
  if (!entry || (entry->Kind != ekDataCD && entry->Kind != ekMixedCD)) return;
  entry->Name = CutName(name);
  RefreshWindows();
}

// ---- Queries of the windows -----------------------------------------------------

int32_t TVTrack::GetEntryCount() const { return int32_t(Entries.size()); }

std::string TVTrack::GetEntryName(TFolderId id) const {
  const TVolumeEntry* entry = Entry(id);
  return entry ? entry->Name : std::string();
}

std::string TVTrack::GetEntryCaption(TFolderId id) const {
  const TVolumeEntry* entry = Entry(id);
  if (!entry) return {};
  // A label from a disc may hold control characters; captions show the safe form.
  const std::string name = MakeSafeRootName(entry->Name);
  // For example, a drive entry named "DATA" on letter E gets the caption "DATA(E:)".
  if (entry->Flags & efEntryDrive) return name + "(" + entry->Letter + ":)";
  return name;
}

std::string TVTrack::GetRootPrefix(TFolderId id) const {
  const TVolumeEntry* entry = Entry(id);
  if (!entry) return {};
  if (entry->Flags & efEntryDrive) return std::string(1, entry->Letter) + ":";
  // The path box's list of roots shows the same safe form of the name.
  return MakeSafeRootName(entry->Name);
}

char TVTrack::GetEntryLetter(TFolderId id) const {
  const TVolumeEntry* entry = Entry(id);
  return entry ? entry->Letter : '?';
}

uint32_t TVTrack::GetEntryFlags(TFolderId id) const {
  const TVolumeEntry* entry = Entry(id);
  return entry ? entry->Flags : 0;
}

int32_t TVTrack::GetEntryKind(TFolderId id) const {
  const TVolumeEntry* entry = Entry(id);
  return entry ? entry->Kind : 0;
}

std::string TVTrack::GetEntryKindText(TFolderId id) const {
  const TVolumeEntry* entry = Entry(id);
  if (!entry) return {};
  // A data CD whose reader has seen a DVD says "DVD"; every other kind takes the icon list's type
  // name.
  if (entry->Kind == ekDataCD && entry->Reader && entry->Reader->IsDvdSeen()) return "DVD";
  return ShellIconsSmall().GetTypeName(entry->Kind);
}

// -1 means unknown. A volume's header size comes first; an audio CD sums its track sizes and gives
// 0 when it has no track list.
int64_t TVTrack::GetEntrySize(TFolderId id) const {
  const TVolumeEntry* entry = Entry(id);
  if (!entry) return -1;
  if (entry->Volume) return entry->Volume->Header().Size;
  if ((entry->Flags & efEntryAudio) && entry->Kind == ekAudioCD && entry->Reader) {
    // The audio tracks' total, as the track list of the analysis has them.
    int64_t total = 0;
    if (entry->AudioTracks)
      for (int32_t i = 0; i < entry->AudioTracks->FileCount(); ++i) total += entry->AudioTracks->GetSize(i);
    return total;
  }
  return -1;
}

uint64_t TVTrack::GetEntryDate(TFolderId id) const {
  const TVolumeEntry* entry = Entry(id);
  if (!entry) return 0;
  if (entry->Volume) return entry->Volume->Header().CreationTime;
  if ((entry->Flags & efEntryAudio) && entry->Kind == ekAudioCD && entry->Reader)
    return UnixTimeToFileTime(int64_t(std::time(nullptr)));
  return 0;
}

bool TVTrack::IsMediaReady(TFolderId id) const {
  const TVolumeEntry* entry = Entry(id);
  if (!entry) return false;
  // Images and mirrors need no drive, so they are always ready.
  if (entry->Kind == ekImage || entry->Kind == ekMirror) return true;
  return entry->Reader && entry->Reader->IsDriveReady();
}

int32_t TVTrack::GetSessionCount(TFolderId id) const {
  const TVolumeEntry* entry = Entry(id);
  return entry && entry->Reader ? entry->Reader->ReaderCount() : 0;
}

int32_t TVTrack::GetCurrentSession(TFolderId id) const {
  const TVolumeEntry* entry = Entry(id);
  return entry && entry->Reader ? entry->Reader->GetCurrentReader() : -1;
}

std::string TVTrack::GetSessionCaption(TFolderId id, int32_t session) const {
  const TVolumeEntry* entry = Entry(id);
  if (!entry || !entry->Reader || session < 0 || session >= entry->Reader->ReaderCount()) return {};
  TCDReader& reader = *entry->Reader;
  const int current = reader.GetCurrentReader();
  // The reader's current session is switched only to read this session's label and creation time,
  // and is restored before returning. For example, a label "BACKUP" on letter F gives "
  // BACKUP(F:)   " followed by the formatted time.
  reader.SetCurrentReader(session);
  uint64_t created = 0;
  reader.GetCreationTime(created);
  std::string text = "  " + reader.GetVolumeLabel() + "(" + entry->Letter + ":)" + "   " + FormatFileTime(created);
  reader.SetCurrentReader(current);
  return CutName(text);
}

bool TVTrack::IsUDFSession(TFolderId id) const {
  const TVolumeEntry* entry = Entry(id);
  return entry && entry->Reader && entry->Reader->CanScanDisc();
}

bool TVTrack::IsDamagedFile(TFolderId id, uint32_t extentWord) const {
  const TVolumeEntry* entry = Entry(id);
  // Only a reader whose file-system kind is 1 is asked: the extent word is turned into a sector,
  // and the pieces at that sector say whether it is damaged.
  return entry && entry->Reader && entry->Reader->GetFileSystemKind() == 1 &&
         entry->Reader->PiecesOf(ExtentSector(extentWord)).damaged;
}

std::string TVTrack::GetFolderPath(TFolderId id) const {
  const TVolumeEntry* entry = Entry(id);
  if (!entry || !entry->Volume) return {};
  // The root prefix ("E:" for a drive, the safe name otherwise) is put before the volume's own
  // folder path.
  return GetRootPrefix(id) + entry->Volume->GetFolderPath(id);
}

TFolderId TVTrack::GetParentFolder(TFolderId id) const {
  const TVolumeEntry* entry = Entry(id);
  if (!entry || !entry->Volume) return kNoFolderId;
  return entry->Volume->GetParentFolderId(id);
}

int32_t TVTrack::GetSubfolderCount(TFolderId id) const {
  const TVolumeEntry* entry = Entry(id);
  if (!entry || !entry->Volume) return -1;
  // The low 16 bits of the id are the folder's number within its volume.
  return entry->Volume->GetSubtreeCount(uint16_t(uint32_t(id) & 0xFFFF));
}

// ---- Queries of the workers -----------------------------------------------------

std::string TVTrack::GetFolderPath(TFolderId id) { return std::as_const(*this).GetFolderPath(id); }
// The non-const overloads for the workers go through std::as_const so that they call the const
// versions instead of themselves.
int32_t TVTrack::GetSubfolderCount(TFolderId id) { return std::as_const(*this).GetSubfolderCount(id); }
std::string TVTrack::GetEntryName(TFolderId id) { return std::as_const(*this).GetEntryName(id); }
// -1 when the entry has no volume, as GetSubfolderCount answers.
int32_t TVTrack::GetListedFileCount(TFolderId id) {
  const TVolumeEntry* entry = Entry(id);
  return entry && entry->Volume ? entry->Volume->GetListedFileCount(uint16_t(uint32_t(id) & 0xFFFF)) : -1;
}
std::string TVTrack::GetDriveLetter(TFolderId id) { return std::string(1, GetEntryLetter(id)); }
// The worker interface wants an int, so the bool becomes 1 or 0.
int32_t TVTrack::IsMediaReady(TFolderId id) { return std::as_const(*this).IsMediaReady(id) ? 1 : 0; }

bool TVTrack::ReadFolder(TFolderId id, TFileCollection* collection, const TFolderListedProc& listedProc,
                         const TFolderReadProc& readProc, TFileCollectionFilter* filter) {
  TVolumeEntry* entry = Entry(id);
  if (!entry || !entry->Volume) return false;
  // The model stays alive for this listing even when its disc leaves meanwhile.
  std::shared_ptr<TVolume> volume = entry->Volume;
  // While the scope lives, disc changes and refreshes wait, so the registry does not change under
  // this listing.
  TOperationScope scope(*this);
  return volume->FillCollection(collection, id, filter, listedProc, readProc);
}

}  // namespace vt
