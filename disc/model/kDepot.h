#pragma once
// Small routines around the folder of stored short images and the system's
// temporary storage: names of new short images, temporary folder names,
// emptying a folder tree, probing whether a file can be created, 64-bit file
// sizes, folder-id helpers and the names of operations that need an image's disc.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "disc/model/kFileCol.h"
#include "foundation/kMsgService.h"
#include "foundation/kPakedIO.h"
#include "platform/pUniqueFd.h"

namespace vt {

// The longest host path the program builds, in bytes (PATH_MAX less its NUL).
inline constexpr size_t kMaxHostPath = 4095;

class EFCreateError : public EFileError {
 public:
  using EFileError::EFileError;
};

// Folder (with or without its trailing "/") + "CDIM" + a number below 9999 +
// ".CDI", not yet present. Raises EFCreateError after 3000 draws.
std::string MakeRandomImageName(const std::string& folder);
// The file name is non-empty, and ends in a full stop (not its first
// character) and "CDI" in any case.
bool IsImageFileName(const std::string& path);
// What a new image is refused with: a name that cannot be used, and a
// volume without a name to give its image.
std::string InvalidImageNameText(const std::string& candidate);
inline constexpr const char* kImageWithoutNameText = "Unable to create Image for CD(DVD) that has no name";

// The save dialog of mode 2: answers the chosen path, empty when cancelled.
struct TImageSaveDialogRequest {
  TWindowRef owner = nullptr;
  std::string fileName;
  std::string extension;
  std::string initialFolder;
  std::string title;
};
using TImageSaveDialog = std::function<std::string(const TImageSaveDialogRequest&)>;
// The window layer registers its dialog; without one, mode 2 reads as cancelled.
void SetImageSaveDialog(TImageSaveDialog dialog);

// Mode 0: the volume name (made safe as a host file name) + ".CDI" in the
// folder; 1: a random name; 2: the save dialog. An unusable candidate shows
// the "Invalid image file name" box and leaves fileName empty.
void ChooseImageFileName(TWindowRef owner, const std::string& volumeName, const std::string& folder,
                         std::string& fileName, int mode);

// Whether a file of that name can be created in its folder, tried in a new
// temporary folder there so that no existing file is touched.
bool IsFolderWritable(const std::string& filePath);
// A new private folder (0700) in folder, claimed as mkdtemp claims one:
// folder + "/TMP" + six random letters and digits + "/", created in one step
// under a name nobody held, with a bounded number of tries. Empty when none
// could be made (the folder missing or not writable, a name too long).
std::string MakeTempFolder(const std::string& folder);
// The temporary file an earlier version's save of a short image left:
// "." + the image's file name + "." + six letters or digits.
bool IsLegacyImageTemporary(std::string_view name);
// Removes from the images folder the temporary files of saves that a kill
// cut short (the program's own, and those of earlier versions).
size_t RemoveStaleImageTemporaries(const std::string& folder);

// A working folder the program made for itself (MakeTempFolder) for files it
// hands to others: dragged files, files opened with their programs, tracks
// played. It lies in a folder others may write into, where the name can be
// renamed away and a link or another folder put in its place: the folder is
// held open from its making, emptied only through that descriptor, and
// reused or removed under its name only while the name still leads to it
// (the same device and inode, the user's, no link).
class TWorkingFolder {
 public:
  TWorkingFolder() = default;
  ~TWorkingFolder() = default;
  TWorkingFolder(const TWorkingFolder&) = delete;
  TWorkingFolder& operator=(const TWorkingFolder&) = delete;

  // Forgets the current folder (removing it as Remove does) and makes a new
  // private one in base; false when none could be made.
  bool Make(const std::string& base);
  // The folder's path, ending in "/"; empty when there is none.
  const std::string& Path() const { return path_; }
  // Whether the path still leads to the folder made.
  bool IsIntact() const;
  // Deletes everything in the folder made, wherever it is now.
  bool Empty();
  // Empties the folder and removes it under its name when that still leads
  // to it (a folder renamed away is left empty); then forgets it.
  void Remove();

 private:
  std::string path_;
  platform::UniqueFd fd_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};
// The size of an open file, -1 when the system cannot tell.
int64_t GetFileSize64(int fd);

inline void SplitFolderId(TFolderId id, uint16_t& volume, uint16_t& node) {
  volume = uint16_t(uint32_t(id) >> 16);
  node = uint16_t(uint32_t(id) & 0xFFFF);
}
// The ParentId shared by all items; -1 when they differ or nothing is given.
TFolderId CommonParentId(TFileCollection* collection, const int32_t* items, int32_t count);
// Appends to result (from resultCount on) the items whose ParentId lies in
// the volume of id, in input order; result grows as needed.
void SelectItemsOfVolume(TFolderId id, TFileCollection* collection, const int32_t* items,
                         int32_t count, std::vector<int32_t>& result, int32_t& resultCount);

}  // namespace vt
