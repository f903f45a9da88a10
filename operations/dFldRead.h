#pragma once
// Reads folder trees of a volume under the progress dialog: the scan of a
// whole track whose path table is not used, the reading of every folder
// before a short image is written, and the totals of selected folders for
// the properties dialog. All of them count folders as they are read, ask
// whether to go on when a directory cannot be read, and stop on Cancel or
// when the disc goes.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "disc/model/kVolume.h"
#include "foundation/kProgressApi.h"
#include "operations/kWorkerHost.h"

namespace vt {

struct TFolderTotals {
  int32_t HiddenCount = 0;
  int64_t TotalBytes = 0;
  int32_t FileCount = 0;
  int32_t FolderCount = 0;
};

// Whether a volume whose tree its path table did not give is read folder by
// folder, as the disc analysis decides it: a UDF volume (no path table) and
// any other kind always; an ISO 9660 volume when the ISO Reader options say
// not to use the path table, or allow the forced scan (after a warning,
// shown once); otherwise not, after an error. `kind` is the reader's
// file-system kind (1 ISO 9660, 2 UDF), `letter` the drive's in the texts.
bool FolderScanWanted(int kind, char letter);

// Says what damaged records cost a folder's listing (FolderDamageText), as a
// warning that, like the path table's, the user may turn off. `path` is the
// folder's path as the window shows it.
void ShowFolderDamage(TWindowRef owner, const std::string& path, const TFolderDamage& damage,
                      const std::string& otherTree);

// The files of the folders the volume holds a listing of whose entries could
// not be read when their folder was (`entryUnread` of the entry's sector):
// they are listed, and kept in a short image, without their size and date.
// Deleted entries are left out. Paths from the volume's root ("\sub\a.bin"),
// folder by folder, or as `name` makes them of the folder and the file's
// name; nothing is read from the disc.
using TDiscFileNamer = std::function<std::string(TFolderId folder, const std::string& name)>;
std::vector<std::string> FilesWithUnreadEntries(TVolume& volume, const std::function<bool(uint32_t sector)>& entryUnread,
                                                const TDiscFileNamer& name = {});

// A short image keeps the low 32 bits of a file's size and the place of its
// first piece only: the files it cannot describe are those of this size or
// more, and those recorded in several pieces (`inPieces` of the sector of
// the first). Paths as FilesWithUnreadEntries gives them.
inline constexpr int64_t kImageFileSizeLimit = int64_t(1) << 32;
std::vector<std::string> FilesBeyondImage(TVolume& volume, const std::function<bool(uint32_t sector)>& inPieces,
                                          const TDiscFileNamer& name = {});
// Why such files keep a volume from being saved as a short image, then the
// first few of them, each after `prefix` (the drive's "D:" in the window),
// joined by `separator`, and how many more there are.
std::string ImageFileLimitText(const std::vector<std::string>& files, const std::string& prefix,
                               const std::string& separator);

class TFolderReading {
 public:
  explicit TFolderReading(TWorkerHost& host) : host_(host) {}

  // True when the volume's tree was built from its directories. kind: the
  // reader's file-system kind (1 ISO 9660, 2 UDF) for the caption.
  bool ScanTrackFolders(TVolume& volume, TVolumeDisc& disc, TFolderId id, int kind);
  // Reads every folder of the entry; true when all were read and nothing stopped it.
  bool ReadFoldersForImage(TWindowRef owner, TFolderId id);
  // Totals over the sub-trees of the selected folders (indices < 0 into source).
  bool GatherFoldersInfo(TWindowRef owner, TFileCollection& source, const std::vector<int32_t>& folders,
                         TFolderTotals& totals);
  // A folder callback that stops a listing at the first unreadable folder.
  bool StopOnUnreadable(bool unreadable);

  bool Continued() const { return continue_; }
  void SetContinue(bool value) { continue_ = value; }

 private:
  bool OnFolder(int16_t node, const std::string& path, uint8_t readResult);
  // False, said, when the folder just read holds more files than a short
  // image keeps: the image is refused then, not after every folder was read.
  bool FitsImage(int16_t node);
  bool OnScanFolder(uint8_t readResult, const std::string& path);
  std::string CancelPoll();
  void ShowCount();

  TWorkerHost& host_;
  TVolume* volume_ = nullptr;
  IProgressForm* form_ = nullptr;
  int32_t foldersRead_ = 0, foldersTotal_ = -1;
  TFolderId folderId_ = kNoFolderId;
  TVolumeBuild buildResult_ = TVolumeBuild::ReadFailed;
  bool continue_ = false;
  bool discPresent_ = true;
};

}  // namespace vt
