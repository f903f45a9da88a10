#pragma once
// The explorer window's memory of the folder ids along the path it went down
// (TFolderTrack), and the path box's list of roots, one per volume entry
// (TFoldersList).
#include <string>
#include <vector>

#include "disc/model/kFileCol.h"
#include "foundation/ui/kImgList.h"

namespace vt {

class TVolumeRegistry;

// A volume's name as it may stand as a root of disc paths and in captions: a
// "\\" or "/" would split the root into components and a control character
// would garble the caption, so each becomes "_".
std::string MakeSafeRootName(const std::string& name);

class TFolderTrack {
 public:
  void Clear();
  // Ignored when the id's decimal text is longer than 8 characters.
  void Push(const std::string& path, TFolderId id);
  void Assign(const TFolderTrack* other);
  // The id stored for a path (compared without regard to case), -1 when none;
  // a found level becomes the deepest one (every later level is dropped).
  TFolderId Find(const std::string& path);
  // The whole track of a folder, from its volume's root down.
  void SetFromFolder(const TVolumeRegistry& registry, TFolderId id);

  const std::vector<std::string>& Paths() const { return paths_; }
  const std::string& Ids() const { return ids_; }

 private:
  std::vector<std::string> paths_;
  std::string ids_;  // 8 decimal characters per path, zero-padded
};

class TFoldersList : public TDrivesList {
 public:
  void Refresh(const TVolumeRegistry& registry);
  const std::vector<std::string>& Items() const { return items_; }

  int GetCount() const override { return int(items_.size()); }
  TShellIcons* GetImages() const override { return &ShellIconsSmall(); }
  int GetImageIndex(int index) const override;
  std::string GetCaption(int index) const override;
  std::string GetRootPath(int index) const override;
  int IndexOfPath(const std::string& path) const override;
  // Disc paths: "E:\\DIR\\SUB\\".
  char PathSeparator() const override { return '\\'; }

 private:
  // Kind digit, then the drive letter or "?", then the entry's name.
  std::vector<std::string> items_;
};

}  // namespace vt
