#pragma once
// The shared icon lists of explorer windows, viewers, path boxes and sheets:
// one 32-pixel and one 16-pixel list with a parallel list of type names. The
// first 13 entries are the program's own kinds (its resources); further ones
// come from the desktop on first use, one per file extension, for folders,
// per root folder and for the computer that lists them all. An index is the
// same in both lists and in the type names. TDrivesList is the list of root
// items a path box shows; TStdDrivesList holds the host's root folders.
#include <QIcon>
#include <QPixmap>
#include <memory>
#include <string>
#include <vector>

namespace vt {

// The program's own kinds (also the volume registry's entry kinds).
enum TShellIconKind : int {
  siNoDisc = 0,
  siAudioCD = 1,
  siDataCD = 2,
  siMixedCD = 3,
  siImage = 4,
  siReserved = 5,
  siMirror = 6,
  siDVD = 7,
  siFolder = 8,
  siMultiFolder = 9,
  siRoot = 10,
  siAudioTrack = 11,
  siInvalidFile = 12,
  siPredefinedCount = 13,
};

class TShellIcons {
 public:
  explicit TShellIcons(int size) : size_(size) {}
  int IconSize() const { return size_; }
  int Count() const { return int(pixmaps_.size()); }
  QPixmap Pixmap(int index) const;

  // The index of a key's icon, added to both lists on first use. "?" keys name
  // the predefined kinds (without regard to case) and "?CSIDL_DRIVES" the
  // computer; any other "?" key gives -1. Otherwise the key is a host path: a
  // file by its extension, a folder ("/" at the end) as "$FOLDER", a root folder
  // of the host (the file system, the home folder, a mounted volume) by itself.
  int GetIconIndex(const std::string& key);
  // The type name of an icon; empty for an index outside the list.
  std::string GetTypeName(int index) const;

 private:
  friend void AppendShellIcon(const std::string&, const std::string&, const QIcon&);
  friend bool LoadPredefinedIcons();
  int size_;
  // A predefined kind's picture is read from its resource when first asked
  // for (a start shows a few of the 26); unread ones keep the resource name.
  mutable std::vector<QPixmap> pixmaps_;
  mutable std::vector<QString> unread_;
};

TShellIcons& ShellIconsLarge();
TShellIcons& ShellIconsSmall();

// The description list's key of an entry ("?DATACD", "$FOLDER", "..txt", ...).
std::string ShellIconKey(int index);

class TDrivesList {
 public:
  virtual ~TDrivesList() = default;
  virtual int GetCount() const = 0;
  virtual TShellIcons* GetImages() const = 0;
  // Index -1 is the top item above all roots; -1 when unknown.
  virtual int GetImageIndex(int index) const = 0;
  virtual std::string GetCaption(int index) const = 0;
  // Empty when out of range.
  virtual std::string GetRootPath(int index) const = 0;
  // The root that `path` begins with; -1 when none or `path` is empty.
  virtual int IndexOfPath(const std::string& path) const = 0;
  // What separates the components of a path below a root: "/" for host
  // folders; a list of disc volumes uses the disc paths' "\".
  virtual char PathSeparator() const { return '/'; }
};

// Root folders of the host: "/" first, then the home folder and mounted volumes.
class TStdDrivesList : public TDrivesList {
 public:
  explicit TStdDrivesList(std::vector<std::string> roots);
  const std::vector<std::string>& Roots() const { return roots_; }

  int GetCount() const override { return int(roots_.size()); }
  TShellIcons* GetImages() const override { return &ShellIconsSmall(); }
  int GetImageIndex(int index) const override;
  std::string GetCaption(int index) const override;
  std::string GetRootPath(int index) const override;
  int IndexOfPath(const std::string& path) const override;

 private:
  std::vector<std::string> roots_;  // without a trailing "/" (except "/" itself)
};

// Drive types as the callers name them.
constexpr int kDriveRemovable = 2, kDriveFixed = 3, kDriveCDROM = 5;
// The host's roots for removable and fixed drives: "/", the home folder and
// every mounted volume of a block device that is a folder. Optical drives get
// their letters from the drive list, not from here.
std::unique_ptr<TStdDrivesList> CreateStdDrivesList(const std::vector<int>& driveTypes);

}  // namespace vt
