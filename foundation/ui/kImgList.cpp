/*
 * Keeps two icon lists, 32 and 16 pixels, in step with one list of keys and descriptions, so an
 * index means the same kind in both lists. The first access through ShellIconsLarge,
 * ShellIconsSmall, GetTypeName, GetIconIndex or ShellIconKey loads the predefined entries from
 * compiled-in resources and records their resource names; each image is read only when Pixmap
 * first asks for it. GetIconIndex maps a key (a "?" name, a file by its extension, a root folder
 * or any other folder) to an index, and appends an entry the first time it meets a key.
 * TStdDrivesList holds the root folders shown as drives and gets their captions and icons through
 * the small list.
 */
#include "foundation/ui/kImgList.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QStorageInfo>
#include <QStyle>
#include <algorithm>
#include <cstdlib>

#include "foundation/kHelpContexts.h"
#include "foundation/kMsgService.h"
#include "foundation/kSysUtil.h"

// Q_INIT_RESOURCE is called outside namespace vt because the macro cannot be used inside a
// namespace.
static void InitIconResources() { Q_INIT_RESOURCE(icons); }

namespace vt {

bool LoadPredefinedIcons();
void AppendShellIcon(const std::string& key, const std::string& description, const QIcon& icon);

namespace {

struct TPredefined {
  const char* key;
  const char* resource;
  const char* description;
};
// Entry i is index i in both icon lists and in the descriptions, because LoadPredefinedIcons
// appends them in this order.
const TPredefined kPredefined[siPredefinedCount] = {
    {"?NODISK", "SHELLVOLUMEEMPTY", "CD/DVD Drive (no disc)"},
    {"?AUDIOCD", "SHELLVOLUMEAUDIO", "Audio CD"},
    {"?DATACD", "SHELLVOLUMEDATA", "Data CD"},
    {"?MIXEDCD", "SHELLVOLUMEMIXED", "Mixed CD"},
    {"?IMAGE", "SHELLVOLUMEIMAGE", "Short CD/DVD Image"},
    {"?RESVD1", "SHELLRESERVED", "Reserved"},
    {"?MIRROR", "SHELLVOLUMEIMGCD", "Short CD/DVD Mirror"},
    {"?DVDMEDIA", "SHELLVOLUMEDVD", "DVD"},
    {"?FOLDEROPEN", "SHELLOPENFOLDER", "Folder"},
    {"?MULTIFOLDER", "SHELLMULTIFOLDER", "MultiFolder"},
    {"?ROOT", "SHELLROOT", "All drives and images"},
    {"?AUDIOTRACK", "SHELLAUDIOTRACK", "Audio CD Track"},
    {"?INVALIDFILE", "SHELLINVALIDFILE", "Inaccessible File"},
};

struct TDescription {
  std::string key, description;
};
std::vector<TDescription>& Descriptions() {
  static std::vector<TDescription> list;
  return list;
}

bool SameKey(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The cast to unsigned char keeps tolower defined for bytes above 127.
           return std::tolower((unsigned char)x) == std::tolower((unsigned char)y);
         });
}

int FindKey(const std::string& key) {
  const auto& list = Descriptions();
  // A linear search that ignores case; the first matching key wins.
  for (size_t i = 0; i < list.size(); ++i)
    if (SameKey(list[i].key, key)) return int(i);
  return -1;
}

TShellIcons& LargeStore() {
  static TShellIcons icons(32);
  return icons;
}
TShellIcons& SmallStore() {
  static TShellIcons icons(16);
  return icons;
}

void EnsureLoaded() {
  static bool loaded = false;
  if (loaded) return;
  // The flag is set before loading, so a failure is reported once and never retried.
  loaded = true;
  if (!LoadPredefinedIcons())
    ReportError(nullptr, 3, 160,
                "One or more application resources are not found.~~Possible application file is "
                "damaged.",
                kInternalErrorHelp);
}

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  // HOME wins when it is set and not empty; the trailing slash is removed so the result compares
  // equal to folder paths stripped the same way.
  return RemoveTrailingSlash(home && *home ? home : QDir::homePath().toStdString());
}

// A root folder of the host: its display name, or nothing when it is none.
bool RootFolderName(const std::string& folder, std::string& name) {
  if (folder == "/") {
    name = "File System";
    return true;
  }
  if (folder == HomeFolder()) {
    name = "Home";
    return true;
  }
  const QStorageInfo storage(QString::fromStdString(folder));
  // A mount counts as a root only when the path is exactly its mount point, not a folder inside
  // it.
  if (storage.isValid() && storage.rootPath().toStdString() == folder) {
    name = storage.displayName().toStdString();
    // A volume without a label, or one whose label is its own path, is named by the last part of
    // its folder.
    if (name.empty() || name == folder) name = QFileInfo(QString::fromStdString(folder)).fileName().toStdString();
    return true;
  }
  return false;
}

QIcon StyleIcon(QStyle::StandardPixmap which) {
  return QApplication::style() ? QApplication::style()->standardIcon(which) : QIcon();
}
}  // namespace

void AppendShellIcon(const std::string& key, const std::string& description, const QIcon& icon) {
  Descriptions().push_back({key, description});
  for (TShellIcons* list : {&LargeStore(), &SmallStore()}) {
    // Each list renders the icon at its own size; the empty resource name makes Pixmap return this
    // pixmap as it is.
    list->pixmaps_.push_back(icon.pixmap(list->size_, list->size_));
    list->unread_.emplace_back();
  }
}

bool LoadPredefinedIcons() {
  InitIconResources();
  bool complete = true;
  for (TShellIcons* list : {&LargeStore(), &SmallStore()}) {
    const char* suffix = list == &LargeStore() ? "L" : "S";
    for (const TPredefined& p : kPredefined) {
      // After the first missing resource, no further entries are added to either list; the small
      // list's loop stops at once.
      if (!complete) break;
      const QString resource = QStringLiteral(":/vantorel/%1%2.png").arg(p.resource, suffix);
      if (!QFile::exists(resource)) {
        complete = false;
        break;
      }
      list->pixmaps_.emplace_back();
      list->unread_.push_back(resource);
    }
  }
  // The lists stay in step with the descriptions even when a resource is missing.
  for (TShellIcons* list : {&LargeStore(), &SmallStore()}) {
    // Missing slots become blank pixmaps of the list's size with empty resource names, so both
    // lists hold siPredefinedCount entries.
    list->pixmaps_.resize(siPredefinedCount, QPixmap(list->size_, list->size_));
    list->unread_.resize(siPredefinedCount);
  }
  // The descriptions are appended in table order, matching the icon indexes.
  for (const TPredefined& p : kPredefined) Descriptions().push_back({p.key, p.description});
  return complete;
}

TShellIcons& ShellIconsLarge() {
  EnsureLoaded();
  return LargeStore();
}

TShellIcons& ShellIconsSmall() {
  EnsureLoaded();
  return SmallStore();
}

QPixmap TShellIcons::Pixmap(int index) const {
  if (index < 0 || index >= Count()) return {};
  // The name is cleared after the first read, so each resource is read from disk at most once.
  QString& resource = unread_[size_t(index)];
  if (!resource.isEmpty()) {
    // A resource that is there but does not read is drawn as the missing
    // ones are: a blank of the list's size.
    QPixmap read(resource);
    pixmaps_[size_t(index)] = read.isNull() ? QPixmap(size_, size_) : read;
    resource.clear();
  }
  return pixmaps_[size_t(index)];
}

std::string TShellIcons::GetTypeName(int index) const {
  EnsureLoaded();
  const auto& list = Descriptions();
  if (index < 0 || index >= int(list.size())) return {};
  return list[size_t(index)].description;
}

std::string ShellIconKey(int index) {
  EnsureLoaded();
  const auto& list = Descriptions();
  if (index < 0 || index >= int(list.size())) return {};
  return list[size_t(index)].key;
}

int TShellIcons::GetIconIndex(const std::string& key) {
  EnsureLoaded();
  if (!key.empty() && key[0] == '?') {
    const int found = FindKey(key);
    if (found >= 0) return found;
    // Of the unknown "?" keys, only "?CSIDL_DRIVES" is made on demand; any other gives -1.
    if (!SameKey(key, "?CSIDL_DRIVES")) return -1;
    AppendShellIcon("?CSIDL_DRIVES", "Computer",
                    QFileIconProvider().icon(QFileIconProvider::Computer));
    return Count() - 1;
  }
  const size_t slash = key.rfind('/');
  // A key that ends in "/" has an empty name and is handled as a folder below.
  const std::string name = slash == std::string::npos ? key : key.substr(slash + 1);
  if (!name.empty()) {
    // A file, by its extension (with its own dot; "." alone for none).
    const size_t dot = name.rfind('.');
    // Example: "song.mp3" gives ext ".mp3" and lookup "..mp3"; "README" and ".bashrc" give ext ""
    // and lookup ".".
    const std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
    const std::string lookup = "." + ext;
    const int found = FindKey(lookup);
    if (found >= 0) return found;
    // Linux registers no type for the ".cda" names an audio CD's tracks get; they take the
    // program's own audio-track kind, as a Windows shell would show its CD audio track type.
    if (SameKey(ext, ".cda")) return FindKey("?AUDIOTRACK");
    // MatchExtension judges by the name alone, without opening the file.
    const QMimeType mime = QMimeDatabase().mimeTypeForFile(QString::fromStdString(name),
                                                           QMimeDatabase::MatchExtension);
    QIcon icon = QIcon::fromTheme(mime.iconName(), QIcon::fromTheme(mime.genericIconName()));
    // Without a theme icon for the type or its generic type, the style's plain file icon is used.
    if (icon.isNull()) icon = StyleIcon(QStyle::SP_FileIcon);
    // Kept under the extension key, so later files with the same extension reuse this index, with
    // the MIME comment as their type name.
    AppendShellIcon(lookup, mime.comment().toStdString(), icon);
    return Count() - 1;
  }
  const std::string folder = RemoveTrailingSlash(key);
  std::string rootName;
  if (!folder.empty() && RootFolderName(folder, rootName)) {
    const std::string lookup = AddTrailingSlash(folder);
    const int found = FindKey(lookup);
    if (found >= 0) return found;
    const QIcon icon = folder == HomeFolder() ? StyleIcon(QStyle::SP_DirHomeIcon)
                                              : QFileIconProvider().icon(QFileIconProvider::Drive);
    AppendShellIcon(lookup, rootName, icon);
    return Count() - 1;
  }
  // Every folder that is not a root shares the one "$FOLDER" entry.
  const int found = FindKey("$FOLDER");
  if (found >= 0) return found;
  AppendShellIcon("$FOLDER", "Folder", QFileIconProvider().icon(QFileIconProvider::Folder));
  return Count() - 1;
}

// ---- TStdDrivesList ----

TStdDrivesList::TStdDrivesList(std::vector<std::string> roots) : roots_(std::move(roots)) {
  // Roots other than "/" lose their trailing slash, so IndexOfPath can compare by prefix and then
  // check for a "/" boundary.
  for (std::string& r : roots_) r = r == "/" ? r : RemoveTrailingSlash(r);
}

int TStdDrivesList::GetImageIndex(int index) const {
  // Index -1 is the whole-computer entry above the drives.
  if (index == -1) return ShellIconsSmall().GetIconIndex("?CSIDL_DRIVES");
  if (index < 0 || index >= GetCount()) return -1;
  return ShellIconsSmall().GetIconIndex(AddTrailingSlash(roots_[size_t(index)]));
}

std::string TStdDrivesList::GetCaption(int index) const {
  return ShellIconsSmall().GetTypeName(GetImageIndex(index));
}

std::string TStdDrivesList::GetRootPath(int index) const {
  if (index < 0 || index >= GetCount()) return {};
  return roots_[size_t(index)];
}

int TStdDrivesList::IndexOfPath(const std::string& path) const {
  if (path.empty()) return -1;
  // The deepest root the path lies in, on a component boundary.
  int best = -1;
  size_t bestLength = 0;
  for (size_t i = 0; i < roots_.size(); ++i) {
    const std::string& r = roots_[i];
    // Example: with roots "/", "/home/u" and "/media/usb", the path "/home/u/doc" lies in "/" and
    // in "/home/u" and takes "/home/u", the longer one; "/home/user2" is not inside "/home/u"
    // because the next character is not "/".
    const bool inside = r == "/" ? path[0] == '/'
                                 : path.compare(0, r.size(), r) == 0 &&
                                       (path.size() == r.size() || path[r.size()] == '/');
    // When two roots have the same length, the earlier one is kept.
    if (inside && (best < 0 || r.size() > bestLength)) {
      best = int(i);
      bestLength = r.size();
    }
  }
  return best;
}

std::unique_ptr<TStdDrivesList> CreateStdDrivesList(const std::vector<int>& driveTypes) {
  // Only removable or fixed drive types produce roots; any other request gives an empty list.
  const bool wanted = std::any_of(driveTypes.begin(), driveTypes.end(), [](int t) {
    return t == kDriveRemovable || t == kDriveFixed;
  });
  std::vector<std::string> roots;
  if (wanted) {
    roots.push_back("/");
    const std::string home = HomeFolder();
    if (home != "/" && FolderExists(home)) roots.push_back(home);
    std::vector<std::string> mounts;
    for (const QStorageInfo& s : QStorageInfo::mountedVolumes()) {
      const std::string root = s.rootPath().toStdString();
      // "/" and home are already listed, so they are skipped here, along with volumes that are not
      // ready.
      if (!s.isValid() || !s.isReady() || root == "/" || root == home) continue;
      // Only volumes backed by a device under /dev/ whose mount point is a directory are kept; the
      // next test drops those under /boot.
      if (!s.device().startsWith("/dev/") || !QFileInfo(s.rootPath()).isDir()) continue;
      if (root.rfind("/boot", 0) == 0) continue;
      mounts.push_back(root);
    }
    // Mounts are sorted by path and repeated mount points removed; they follow "/" and home in the
    // list.
    std::sort(mounts.begin(), mounts.end());
    mounts.erase(std::unique(mounts.begin(), mounts.end()), mounts.end());
    roots.insert(roots.end(), mounts.begin(), mounts.end());
  }
  return std::make_unique<TStdDrivesList>(std::move(roots));
}

}  // namespace vt
