#include "operations/dFldRead.h"

#include "foundation/kHelpContexts.h"
#include "foundation/kOptions.h"
#include "foundation/kSysUtil.h"

namespace vt {

namespace {
constexpr TMessageFlags kFlags = mf::Cancel | mf::Estimation;
constexpr const char* kCountText = "Total folders processed: %%1 of %%2 (%%5 %)";
constexpr int kImageNotSavedHelp = 1615;

TFolderId EntryOf(TFolderId id) { return TFolderId(uint32_t(id) & 0xFFFF0000u); }
}  // namespace

bool FolderScanWanted(int kind, char letter) {
  if (kind != 1 || !UsePathTable()) return true;
  const std::string t = "Disk in the drive " + std::string(1, letter) + ": seems to contain invalid Path Table.^^";
  if (IsForcedScanEnabled()) {
    ShowMessageBoxOnce(nullptr,
                       t + "The program will completely scan the directory structure.^^You can also try to "
                           "read another type of Path Table.^^Please click Help button to see more details.",
                       mkWarning, mf::Ok | mf::Help, 1401, "DontWarningAboutInvalidPathTable");
    return true;
  }
  ShowErrorBox(nullptr,
               t + "You can try to read another type of Path Table or^^apply the forced scan of directory "
                   "structure ^^Please click Help button to see more details.",
               1401);
  return false;
}

void ShowFolderDamage(TWindowRef owner, const std::string& path, const TFolderDamage& damage,
                      const std::string& otherTree) {
  ShowMessageBoxOnce(owner, FolderDamageText(path, damage, otherTree), mkWarning, mf::Ok | mf::Help,
                     kDamagedRecordsHelp, "DontWarnAboutDamagedRecords");
}

namespace {

// The files of the folders listed so far that `wanted` picks, by path.
std::vector<std::string> FilesWhere(TVolume& volume, const std::function<bool(const TDirRecordEx&)>& wanted,
                                    const TDiscFileNamer& name) {
  std::vector<std::string> files;
  if (!volume.Tree()) return files;
  for (int32_t node = 0; node < volume.Tree()->GetCount() && node <= 0xFFFF; ++node) {
    TFileListing listing;
    if (!volume.GetFileListing(TFolderId(node), listing)) continue;
    std::string folder;
    listing.Visit([&](const TDirRecordEx& f) {
      if (!wanted(f)) return true;
      if (name) {
        files.push_back(name(TFolderId(node), f.Name.Str()));
        return true;
      }
      if (folder.empty()) folder = volume.GetFolderPath(TFolderId(node));
      files.push_back(folder + f.Name.Str());
      return true;
    });
  }
  return files;
}

// Files a message names before it only counts the rest.
constexpr size_t kNamedFiles = 10;

}  // namespace

std::vector<std::string> FilesWithUnreadEntries(TVolume& volume, const std::function<bool(uint32_t sector)>& entryUnread,
                                                const TDiscFileNamer& name) {
  if (!entryUnread) return {};
  return FilesWhere(
      volume, [&](const TDirRecordEx& f) { return !(f.Flags & efDeleted) && entryUnread(ExtentSector(f.Flags)); },
      name);
}

std::vector<std::string> FilesBeyondImage(TVolume& volume, const std::function<bool(uint32_t sector)>& inPieces,
                                          const TDiscFileNamer& name) {
  return FilesWhere(
      volume,
      [&](const TDirRecordEx& f) {
        return !(f.Flags & efDeleted) && (f.Size >= kImageFileSizeLimit || (inPieces && inPieces(ExtentSector(f.Flags))));
      },
      name);
}

std::string ImageFileLimitText(const std::vector<std::string>& files, const std::string& prefix,
                               const std::string& separator) {
  static_assert(kImageFileSizeLimit == 4294967296, "the words below say the limit");
  std::string text = std::string("A short image describes only files smaller than 4 GB (4,294,967,296 bytes), each "
                                 "recorded in one piece; ") +
                     (files.size() == 1 ? "this file is not:" : "these files are not:");
  for (size_t i = 0; i < files.size() && i < kNamedFiles; ++i) text += separator + prefix + files[i];
  if (files.size() > kNamedFiles) text += separator + "and " + std::to_string(files.size() - kNamedFiles) + " more files";
  return text;
}

std::string TFolderReading::CancelPoll() {
  if (form_ && form_->ResultCode() == mrCancel) {
    continue_ = false;
    host_.CancelRequested = true;
  }
  return {};
}

void TFolderReading::ShowCount() {
  if (IProgressPanel* p = form_->GetPanel(0)) {
    p->SetValueMax(foldersTotal_);
    p->SetValue(std::min(foldersRead_, foldersTotal_));
  }
  form_->ProcessMessages();
  CancelPoll();
}

bool TFolderReading::OnFolder(int16_t node, const std::string& path, uint8_t readResult) {
  ++foldersRead_;
  // The folder that failed, not the one the reading started from: its node
  // within the entry of folderId_, or the path the listing gave without one.
  if (continue_ && readResult == frUnreadable)
    continue_ = ConfirmProceed(
        form_->Window(),
        "Unable to read the folder " +
            (node >= 0 ? host_.DiscFolderPath(TFolderId((uint32_t(folderId_) & 0xFFFF0000u) | uint16_t(node))) : path),
        kUnreadableFolderHelp);
  ShowCount();
  return continue_ && discPresent_;
}

bool TFolderReading::FitsImage(int16_t node) {
  if (node < 0) return true;
  const TFolderId id = TFolderId((uint32_t(folderId_) & 0xFFFF0000u) | uint16_t(node));
  if (host_.GetListedFileCount(id) <= kMaxFolderFiles) return true;
  continue_ = false;
  ShowErrorBox(form_ ? form_->Window() : nullptr,
               "Unable to save CD/DVD Image: " + host_.GetEntryName(id) + "^^" +
                   ImageFolderLimitText(host_.DiscFolderPath(id)),
               kImageNotSavedHelp);
  return false;
}

bool TFolderReading::OnScanFolder(uint8_t readResult, const std::string& path) {
  const int32_t known = volume_->GetSubtreeCount(0);
  if (known == -1) return continue_;
  ++foldersRead_;
  foldersTotal_ = known;
  if (continue_ && readResult == frUnreadable)
    continue_ = ConfirmProceed(form_->Window(),
                               "Unable to read the folder " + host_.GetDriveLetter(folderId_) + ":" + path,
                               kUnreadableFolderHelp);
  ShowCount();
  return continue_;
}

bool TFolderReading::StopOnUnreadable(bool unreadable) {
  if (!unreadable) return true;
  continue_ = false;
  return false;
}

bool TFolderReading::ScanTrackFolders(TVolume& volume, TVolumeDisc& disc, TFolderId id, int kind) {
  volume_ = &volume;
  folderId_ = EntryOf(id);
  foldersRead_ = foldersTotal_ = 0;
  TProgressRequest p;
  p.caption = kind == 1 ? "Scanning ISO track..." : kind == 2 ? "Scanning UDF track..." : "";
  p.text1 = kCountText;
  p.flags = kFlags;
  p.onUpdate = [&](IProgressPanel&, int) { return CancelPoll(); };
  p.onExecute = [&](IProgressForm& form) {
    form_ = &form;
    continue_ = true;
    form.ProcessMessages();
    buildResult_ = volume.BuildFromFolderReading(
        disc, [&](int16_t, uint32_t, const std::string& path, uint8_t result) { return OnScanFolder(result, path); });
    if (continue_) continue_ = buildResult_ == TVolumeBuild::Built;
    return 1;
  };
  ExecuteProgress(p);
  host_.CancelRequested = false;
  form_ = nullptr;
  return buildResult_ == TVolumeBuild::Built;
}

bool TFolderReading::ReadFoldersForImage(TWindowRef owner, TFolderId id) {
  THostHooksGuard hooks(host_, [&] {
    if (host_.IsMediaReady(folderId_) == 0) discPresent_ = continue_ = false;
  }, nullptr);
  folderId_ = EntryOf(id);
  foldersRead_ = 0;
  foldersTotal_ = host_.GetSubfolderCount(folderId_);
  bool result = false;
  TProgressRequest p;
  p.owner = owner;
  p.caption = "Creating CD/DVD Image: " + host_.GetEntryName(id);
  p.text1 = kCountText;
  p.flags = kFlags;
  p.onUpdate = [&](IProgressPanel&, int) { return CancelPoll(); };
  p.onExecute = [&](IProgressForm& form) {
    if (foldersTotal_ < 0) return 1;
    form_ = &form;
    continue_ = true;
    const bool read = host_.ReadFolder(folderId_, nullptr, nullptr,
                                       [&](int16_t node, uint32_t, const std::string& path, uint8_t r) {
                                         return OnFolder(node, path, r) && FitsImage(node);
                                       },
                                       nullptr);
    continue_ = continue_ && discPresent_ && read;
    result = continue_;
    return 1;
  };
  ExecuteProgress(p);
  form_ = nullptr;
  return result;
}

bool TFolderReading::GatherFoldersInfo(TWindowRef owner, TFileCollection& source, const std::vector<int32_t>& folders,
                                       TFolderTotals& totals) {
  totals = {};
  if (folders.empty()) return false;
  THostHooksGuard hooks(host_, [&] {
    if (host_.IsMediaReady(folderId_) == 0) discPresent_ = continue_ = false;
  }, nullptr);
  TFolderTotals found;
  TProgressRequest p;
  p.owner = owner;
  p.caption = "Searching Folders Info";
  p.text1 = "Reading directory: ~~Total folders processed: %%1 of %%2 (%%5 %)";
  p.flags = kFlags;
  p.onUpdate = [&](IProgressPanel&, int) { return CancelPoll(); };
  p.onExecute = [&](IProgressForm& form) {
    form_ = &form;
    continue_ = discPresent_ = true;
    TFileCollectionFilter filter;
    filter.SetFlags(ffRecursive | ffHidden);
    for (int32_t index : folders) {
      if (!continue_ || !discPresent_) break;
      const TDirRecordEx folder = *source.GetItem(index);
      folderId_ = folder.FolderId;
      foldersRead_ = 0;
      foldersTotal_ = host_.GetSubfolderCount(folderId_);
      if (IProgressPanel* panel = form.GetPanel(0))
        panel->SetNameText("Reading directory: " + folder.Name.Str() + "~~" + kCountText);
      TFileCollection listing;
      const bool read = host_.ReadFolder(folderId_, &listing, nullptr,
                                         [&](int16_t node, uint32_t, const std::string& path, uint8_t r) { return OnFolder(node, path, r); },
                                         &filter);
      continue_ = continue_ && read;
      if (!continue_) break;
      found.FolderCount += listing.FolderCount();
      found.FileCount += listing.FileCount();
      for (int32_t i = 0; i < listing.FileCount(); ++i)
        found.TotalBytes = AddSizes(found.TotalBytes, listing.Files().Record(i)->Size);
      for (auto* stream : {&listing.Files(), &listing.Folders()})
        for (int32_t i = 0; i < stream->GetRecordCount(); ++i)
          if (static_cast<TDirRecordExStream*>(stream)->Record(i)->Flags & efHidden) ++found.HiddenCount;
    }
    return 1;
  };
  ExecuteProgress(p);
  form_ = nullptr;
  if (!continue_ || !discPresent_) return false;
  totals = found;
  return true;
}

}  // namespace vt
