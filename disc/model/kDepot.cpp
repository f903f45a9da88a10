#include "disc/model/kDepot.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <random>

#include "foundation/kNewFile.h"
#include "foundation/kSysUtil.h"

namespace vt {

namespace {

std::mt19937& Random() {
  static std::mt19937 generator(
      uint32_t(std::chrono::steady_clock::now().time_since_epoch().count()));
  return generator;
}

int RandomBelow(int limit) { return std::uniform_int_distribution<int>(0, limit - 1)(Random()); }

TImageSaveDialog& SaveDialog() {
  static TImageSaveDialog dialog;
  return dialog;
}

std::string FileNamePart(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FolderPart(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

// A folder opened as itself: a symbolic link in its place is not followed.
int OpenFolderNoLink(const std::string& folder) {
  std::string name = folder;
  // A trailing "/" would have the last link followed whatever the flags say.
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  return ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool IsDotEntry(const char* name) {
  return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// Empties the folder open as folder, which it closes.
bool DeleteContentsAt(platform::UniqueFd folder, int depth) {
  DIR* d = ::fdopendir(folder.Get());
  if (!d) return false;
  // The listing owns the descriptor from here.
  const int fd = folder.Release();
  bool ok = true;
  while (dirent* e = ::readdir(d)) {
    if (IsDotEntry(e->d_name)) continue;
    struct stat st {};
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      ok = false;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      // O_NOFOLLOW: a folder swapped for a link meanwhile is not entered.
      platform::UniqueFd sub(depth < 256 ? ::openat(fd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                                         : -1);
      if (!sub || !DeleteContentsAt(std::move(sub), depth + 1)) ok = false;
      if (::unlinkat(fd, e->d_name, AT_REMOVEDIR) != 0) ok = false;
    } else if (::unlinkat(fd, e->d_name, 0) != 0) {
      ok = false;
    }
  }
  ::closedir(d);
  return ok;
}

// A volume label as the base of a host file name that still takes ".CDI".
std::string SafeImageBaseName(const std::string& label) {
  if (label.empty()) return {};
  const std::string safe = MakeSafeFileName(label);
  return safe.substr(0, Utf8CutLength(safe, kMaxHostName - 4));
}

}  // namespace

std::string MakeRandomImageName(const std::string& folder) {
  const std::string base = AddTrailingSlash(folder);
  for (int draw = 1;; ++draw) {
    const std::string name = base + "CDIM" + std::to_string(RandomBelow(9999)) + ".CDI";
    if (draw >= 3000) throw EFCreateError("Unable to create image file name with " + name);
    if (!FileOrFolderExists(name)) return name;
  }
}

bool IsImageFileName(const std::string& path) {
  const std::string name = FileNamePart(path);
  const size_t dot = name.rfind('.');
  if (name.empty() || dot == std::string::npos || dot == 0 || name.size() - dot != 4) return false;
  return UpperCaseName(name.substr(dot + 1)) == "CDI";
}

std::string InvalidImageNameText(const std::string& candidate) {
  return "Invalid image file name: " + candidate + "^^Please check the file name and try again";
}

void SetImageSaveDialog(TImageSaveDialog dialog) { SaveDialog() = std::move(dialog); }

void ChooseImageFileName(TWindowRef owner, const std::string& volumeName, const std::string& folder,
                         std::string& fileName, int mode) {
  fileName.clear();
  std::string candidate;
  switch (mode) {
    case 0:
      // The label comes from the disc: as a host file name it cannot name
      // another folder.
      candidate = AddTrailingSlash(folder) + SafeImageBaseName(volumeName) + ".CDI";
      break;
    case 1:
      candidate = MakeRandomImageName(folder);
      break;
    case 2:
      if (SaveDialog())
        candidate = SaveDialog()({owner, volumeName, "CDI", folder,
                                  "Enter Image file name for CD(DVD): " + volumeName});
      break;
    default:
      break;
  }
  if (!candidate.empty() && candidate.size() <= kMaxHostPath && !FileOrFolderExists(candidate) &&
      IsImageFileName(candidate) && IsFolderWritable(candidate)) {
    fileName = candidate;
    return;
  }
  ShowErrorBox(owner, InvalidImageNameText(candidate), 469);
}

bool IsFolderWritable(const std::string& filePath) {
  if (filePath.empty()) return false;
  const std::string name = FileNamePart(filePath);
  if (name.empty() || name == "." || name == "..") return false;
  const std::string temp = MakeTempFolder(FolderPart(filePath));
  if (temp.empty()) return false;
  const TFolder held = TFolder::Open(temp);
  const TNewEntry probe = CreateExclusiveFileIn(held, [&name](uint32_t) { return name; }, 1, 0600);
  if (probe.Created()) {
    ::close(probe.fd);
    ::unlinkat(held.Fd(), name.c_str(), 0);
  }
  ::rmdir(temp.c_str());
  return probe.Created();
}

std::string MakeTempFolder(const std::string& folder) {
  const std::string base = AddTrailingSlash(folder);
  // Random names of six letters and digits cannot all be taken in advance;
  // the bound only ends a search that something other than chance defeats.
  const TNewEntry made = CreateExclusiveFolder(
      [&base](uint32_t) {
        std::string name = base + "TMP" + RandomNameToken();
        return name.size() < kMaxHostPath ? name : std::string();
      },
      100);
  return made.Created() ? made.path + "/" : std::string();
}

bool IsLegacyImageTemporary(std::string_view name) {
  // "." + the image's file name + "." + six letters or digits.
  constexpr size_t kToken = 6, kExtension = 4;  // ".CDI"
  if (name.size() < 1 + 1 + kExtension + 1 + kToken || name[0] != '.' || name[name.size() - kToken - 1] != '.')
    return false;
  for (char c : name.substr(name.size() - kToken))
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return IsImageFileName(std::string(name.substr(1, name.size() - kToken - 2)));
}

size_t RemoveStaleImageTemporaries(const std::string& folder) {
  return RemoveStaleTemporaries(folder, IsLegacyImageTemporary);
}

// --- TWorkingFolder ------------------------------------------------------------------

bool TWorkingFolder::Make(const std::string& base) {
  Remove();
  // A folder of the user's own, made now: one that another user renamed in
  // between (the base may be writable by all) is not taken, and another name
  // is drawn.
  for (int tries = 0; tries < 8; ++tries) {
    const std::string made = MakeTempFolder(base);
    if (made.empty()) return false;
    platform::UniqueFd fd(OpenFolderNoLink(made));
    struct stat st {};
    if (fd && ::fstat(fd.Get(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0) {
      path_ = made;
      fd_ = std::move(fd);
      device_ = st.st_dev;
      inode_ = st.st_ino;
      return true;
    }
  }
  return false;
}

bool TWorkingFolder::IsIntact() const {
  if (!fd_ || path_.empty()) return false;
  struct stat st {};
  const std::string name = path_.substr(0, path_.size() - 1);
  return ::lstat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == device_ && st.st_ino == inode_ &&
         st.st_uid == ::geteuid();
}

bool TWorkingFolder::Empty() {
  if (!fd_) return false;
  platform::UniqueFd fd(::dup(fd_.Get()));
  if (!fd) return false;
  // The listing starts from the folder's beginning on every emptying.
  ::lseek(fd.Get(), 0, SEEK_SET);
  return DeleteContentsAt(std::move(fd), 0);
}

void TWorkingFolder::Remove() {
  if (!fd_) {
    path_.clear();
    return;
  }
  Empty();
  if (!path_.empty()) {
    // Removed through its parent, by a name that was just seen to lead to it.
    const std::string name = path_.substr(0, path_.size() - 1);
    const platform::UniqueFd parent(::open(FolderPart(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    const std::string leaf = FileNamePart(name);
    if (parent && ::fstatat(parent.Get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
        st.st_dev == device_ && st.st_ino == inode_)
      ::unlinkat(parent.Get(), leaf.c_str(), AT_REMOVEDIR);
  }
  fd_.Reset();
  path_.clear();
}

int64_t GetFileSize64(int fd) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return -1;
  return int64_t(st.st_size);
}

TFolderId CommonParentId(TFileCollection* collection, const int32_t* items, int32_t count) {
  if (!collection || !items || count <= 0) return kNoFolderId;
  const TFolderId first = collection->GetParentId(items[0]);
  for (int32_t i = 1; i < count; ++i)
    if (collection->GetParentId(items[i]) != first) return kNoFolderId;
  return first;
}

void SelectItemsOfVolume(TFolderId id, TFileCollection* collection, const int32_t* items,
                         int32_t count, std::vector<int32_t>& result, int32_t& resultCount) {
  if (!collection || !items || count <= 0) return;
  const uint32_t volume = uint32_t(id) >> 16;
  if (resultCount < 0) resultCount = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (uint32_t(collection->GetParentId(items[i])) >> 16 != volume) continue;
    if (result.size() <= size_t(resultCount)) result.resize(size_t(resultCount) + 1);
    result[size_t(resultCount++)] = items[i];
  }
}

}  // namespace vt
