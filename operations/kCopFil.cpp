#include "operations/kCopFil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include "foundation/kHelpContexts.h"
#include "foundation/kSysUtil.h"
#include "platform/pUniqueFd.h"

namespace vt {

namespace {
thread_local int lastWriteError = 0;
}  // namespace

int LastWriteError() { return lastWriteError; }
void ClearLastWriteError() { lastWriteError = 0; }

bool WriteBufferToFile(int fd, const void* buffer, int64_t count) {
  if (fd < 0 || count < 0) {
    lastWriteError = EBADF;
    return false;
  }
  if (count == 0) return true;
  if (WriteAll(fd, buffer, size_t(count))) return true;
  lastWriteError = errno ? errno : EIO;
  return false;
}

bool WriteBufferAt(int fd, int64_t position, const void* buffer, int64_t count) {
  return position >= 0 && ::lseek(fd, off_t(position), SEEK_SET) == off_t(position) &&
         WriteBufferToFile(fd, buffer, count);
}

bool WriteZeroBlock(int fd, int64_t count) {
  if (count == 0) return true;
  if (count < 0) return false;
  // Written in pieces so that a long unreadable run does not need its size in memory.
  constexpr int64_t kPiece = 1 << 20;
  const std::vector<uint8_t> zeros(size_t(std::min(count, kPiece)), 0);
  for (int64_t left = count; left > 0;) {
    const int64_t n = std::min(left, kPiece);
    if (!WriteBufferToFile(fd, zeros.data(), n)) return false;
    left -= n;
  }
  return true;
}

bool OpenTempFile(TTempFile& temp, const std::string& folder) {
  temp.tooLong = false;
  temp.error = 0;
  if (temp.out.Open(AddTrailingSlash(folder), 0666, &temp.error)) return true;
  temp.tooLong = temp.error == ENAMETOOLONG;
  return false;
}

namespace {

bool Later(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

}  // namespace

struct TRunStart::TState {
  timespec start{};
  timespec at{};
  std::once_flag settled;
};

TRunStart::TRunStart() : state_(std::make_shared<TState>()) {
  ::clock_gettime(CLOCK_REALTIME, &state_->start);
}

TRunStart::TRunStart(const timespec& at) : state_(std::make_shared<TState>()) {
  state_->start = state_->at = at;
  std::call_once(state_->settled, [] {});
}

void TRunStart::Settle() const {
  std::call_once(state_->settled, [&s = *state_] {
    // Whatever was stamped before the run is not later than its start, by
    // either clock. Once the coarse clock has passed the start, whatever the
    // run makes is stamped later than it.
    timespec coarse{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &coarse);
    const timespec pause{0, 1000000};
    for (int i = 0; i < 200 && !Later(coarse, s.start); ++i) {
      ::nanosleep(&pause, nullptr);
      ::clock_gettime(CLOCK_REALTIME_COARSE, &coarse);
    }
    if (!Later(coarse, s.start)) {
      s.at = coarse;  // the clock was set back: the run's entries are not older than now
      return;
    }
    s.at = s.start;
    if (++s.at.tv_nsec == 1000000000) {
      s.at.tv_nsec = 0;
      ++s.at.tv_sec;
    }
  });
}

bool TRunStart::ChangedSince(const struct stat& entry) const {
  Settle();
  const timespec& at = state_->at;
  const auto notBefore = [&at](const timespec& t) {
    return t.tv_sec != at.tv_sec ? t.tv_sec > at.tv_sec : t.tv_nsec >= at.tv_nsec;
  };
  return notBefore(entry.st_ctim) || notBefore(entry.st_mtim);
}

namespace {

// Names tried for one file with "~1", "~2", ... and for one kept as "N.tmp".
constexpr int kMaxTails = 1000;

std::string FolderOfPath(const std::string& path) { return path.substr(0, path.rfind('/') + 1); }

// The name with tail k: "~k" at its end, the name cut to keep within a host name.
std::string NameWithTail(const std::string& name, int k) {
  return DistinctName(name, SIZE_MAX, kMaxHostName, [](const std::string&) { return false; }, k);
}

}  // namespace

std::string PlaceOutput(TNewOutput& out, const std::string& target, bool mayReplace, const TRunStart& run,
                        int& error) {
  // Nothing of the run is made before its start is settled.
  run.Settle();
  const std::string folder = FolderOfPath(target), name = target.substr(folder.size());
  // An entry of the run's own never gives way. A folder that was there is
  // not replaced either, but the file is not given another name beside it:
  // Place fails (EISDIR), and the caller asks what becomes of the file.
  const auto replaceable = [&run, mayReplace](const struct stat& entry) {
    return !run.ChangedSince(entry) && (mayReplace || S_ISDIR(entry.st_mode));
  };
  for (int k = 0; k < kMaxTails; ++k) {
    const std::string path = k == 0 ? target : folder + NameWithTail(name, k);
    if (!PathFits(path)) {
      error = ENAMETOOLONG;
      return {};
    }
    switch (k == 0 ? out.Place(path, replaceable, &error) : out.Place(path, {}, &error)) {
      case TNewOutput::placed:
        return path;
      case TNewOutput::taken:
        continue;
      case TNewOutput::failed:
        return {};
    }
  }
  error = EEXIST;
  return {};
}

std::string KeepUnplaced(TNewOutput& out, const std::string& folder) {
  const std::string base = AddTrailingSlash(folder);
  for (int n = 1; n <= kMaxTails; ++n) {
    const std::string path = base + std::to_string(n) + ".tmp";
    int error = 0;
    const TNewOutput::TPlaced placed = out.Place(path, nullptr, &error);
    if (placed == TNewOutput::placed) return path;
    if (placed == TNewOutput::failed) break;
  }
  out.Discard();
  return {};
}

bool IsWriteFailure(int error) {
  return error == EIO || error == ENOSPC || error == EDQUOT || error == EFBIG || error == EROFS;
}

bool IsNameRefused(int error) {
  return error == EPERM || error == EINVAL || error == ENOENT || error == EILSEQ || error == ENAMETOOLONG;
}

TPlacedOutput PlaceFinishedOutput(TNewOutput& out, const std::string& target, bool mayReplace,
                                  const TRunStart& run) {
  TPlacedOutput result;
  int error = 0;
  result.path = PlaceOutput(out, target, mayReplace, run, error);
  if (!result.path.empty()) {
    result.kind = TPlacedOutput::named;
    return result;
  }
  if (IsWriteFailure(error)) {
    out.Discard();
    result.kind = error == EFBIG ? TPlacedOutput::tooLarge : TPlacedOutput::writeFailed;
    result.reason = error == EFBIG ? kTooLargeReason : std::strerror(error);
    return result;
  }
  result.reason = error == EISDIR          ? std::string("a folder of its name is in the way")
                  : IsNameRefused(error)  ? std::string(kNameRefusedReason)
                                          : "it could not be given its name (" + std::string(std::strerror(error)) + ")";
  if (out.Lost()) {
    result.kind = TPlacedOutput::notWritten;
    result.reason += ", and the destination removed the file when it refused it";
    return result;
  }
  result.path = KeepUnplaced(out, FolderOfPath(target));
  if (result.path.empty()) {
    result.kind = TPlacedOutput::notWritten;
    result.reason += ", and it could not be kept under another name either";
    return result;
  }
  result.kind = error == EISDIR ? TPlacedOutput::unmoved : TPlacedOutput::kept;
  return result;
}

std::string KeptText(const std::string& discPath, const std::string& keptPath, const std::string& reason) {
  return discPath + " was kept as " + keptPath + ": " + reason;
}

void StartWriteback(int fd) {
  if (fd >= 0) ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

bool SyncDestinations(const std::vector<std::string>& folders, IProgressForm* form, int& error) {
  error = 0;
  std::vector<platform::UniqueFd> fds;
  std::set<dev_t> devices;
  for (const std::string& folder : folders) {
    platform::UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (fd && ::fstat(fd.Get(), &st) == 0 && devices.insert(st.st_dev).second) fds.push_back(std::move(fd));
  }
  if (fds.empty()) return true;
  if (IProgressPanel* panel = form ? form->GetPanel(0) : nullptr) {
    panel->SetText(kWritingToDestination);
    form->RefreshPanels();
  }
  std::promise<int> synced;
  std::future<int> result = synced.get_future();
  // The system call cannot be interrupted: it runs in a thread of its own
  // while the dialog is kept alive.
  std::thread syncer([&fds, &synced] {
    int failure = 0;
    for (const platform::UniqueFd& fd : fds)
      if (::syncfs(fd.Get()) != 0 && failure == 0) failure = errno;
    synced.set_value(failure);
  });
  while (result.wait_for(std::chrono::milliseconds(form ? 20 : 1000)) != std::future_status::ready)
    if (form) form->ProcessMessages();
  syncer.join();
  error = result.get();
  return error == 0;
}

std::string SyncFailedText(const std::string& destination, int error) {
  return "Fatal error. Unable to write to the destination " + destination + " (" + std::strerror(error) +
         ").^^Make sure the disk is not full or write-protected.";
}

std::string BranchLeftOutText(const std::string& discFolderPath) {
  return "The folder " + discFolderPath +
         " was left out, with everything in it: its path in the destination would be longer than the system "
         "allows.";
}

std::string NotWrittenText(const std::string& discPath, const std::string& reason) {
  return discPath + " was not written: " + reason;
}

namespace {

// The local time of the start of a recorded minute, as mktime gives it, and
// whether that names a real calendar minute. mktime consults the time-zone
// file on every call, which showed as a per-file cost in large copies; files
// of one disc mostly share their minutes, so the last answer is kept. Zone
// changes happen on whole minutes, so the seconds are added afterwards.
struct TMinuteTime {
  bool valid = false;
  time_t seconds = 0;
};

TMinuteTime LocalMinute(const TRecordingDate& d) {
  std::tm t{};
  t.tm_year = d.year;
  t.tm_mon = d.month - 1;
  t.tm_mday = d.day;
  t.tm_hour = d.hour;
  t.tm_min = d.minute;
  t.tm_isdst = -1;
  std::tm check = t;
  const time_t seconds = std::mktime(&check);
  return {seconds != time_t(-1) && check.tm_mday == t.tm_mday && check.tm_mon == t.tm_mon, seconds};
}

}  // namespace

uint64_t PackedDateToFileTimeOrNow(TPackedDate date) {
  const TRecordingDate d = PackedToDirRecordDate(date);
  const bool fields = date != 0 && d.month >= 1 && d.month <= 12 && d.hour < 24 && d.minute < 60 && d.second < 60;
  if (!fields) return UnixTimeToFileTime(int64_t(std::time(nullptr)));
  thread_local TPackedDate cachedMinute = 0;
  thread_local TMinuteTime cached;
  const TPackedDate minute = date - d.second;
  if (minute != cachedMinute || minute == 0) {
    cached = LocalMinute(d);
    cachedMinute = minute;
  }
  return UnixTimeToFileTime(cached.valid ? int64_t(cached.seconds) + d.second : int64_t(std::time(nullptr)));
}

bool SetFileDateFromRecord(int fd, TPackedDate date) {
  const auto unix = FileTimeToUnixTime(PackedDateToFileTimeOrNow(date));
  if (fd < 0 || !unix) return false;
  // The last-access time stays as it is; Linux keeps no creation time to set.
  const timespec times[2] = {{0, UTIME_OMIT}, {time_t(*unix), 0}};
  return ::futimens(fd, times) == 0;
}

void AskDeleteUnmovedTemp(TWindowRef owner, const std::string& tempPath) {
  const int answer = ShowMessageBox(owner, "Unable to rename temporary file: " + tempPath + ".^^Delete it?",
                                    mkError, mf::Yes | mf::No | mf::Help, kWriteFailedHelp);
  if (answer == mrYes) ::unlink(tempPath.c_str());
}

void SayUnplaced(TWindowRef owner, const std::string& discPath, const TPlacedOutput& placed) {
  switch (placed.kind) {
    case TPlacedOutput::unmoved:
      AskDeleteUnmovedTemp(owner, placed.path);
      return;
    case TPlacedOutput::kept:
      ShowErrorBox(owner, KeptText(discPath, placed.path, placed.reason), kWriteFailedHelp);
      return;
    default:
      ShowErrorBox(owner, NotWrittenText(discPath, placed.reason), kWriteFailedHelp);
      return;
  }
}

THostNames::THostNames(const std::vector<std::string>& names) {
  for (const std::string& name : names) names_.insert(MakeSafeFileName(name));
}

std::string THostNames::Propose(const std::string& name) const {
  const std::string safe = MakeSafeFileName(name);
  if (!claimed_.count(safe)) return safe;
  // Taken names stay taken: the search goes on from the first tail not yet
  // found taken, so that many entries of one name cost one try each.
  int& next = nextTail_[safe];
  int tried = 0;
  bool free = false;
  const std::string distinct = DistinctName(
      safe, SIZE_MAX, kMaxHostName,
      [&](const std::string& c) {
        ++tried;
        free = !claimed_.count(c) && !names_.count(c);
        return !free;
      },
      next);
  next = std::max(next, 1) + tried - (free ? 1 : 0);
  return distinct;
}

std::string TTargetNames::FileName(TFileCollection& work, int32_t index) const {
  if (index >= 0 && size_t(index) < files.size() && !files[size_t(index)].empty()) return files[size_t(index)];
  const TDirRecordEx* r = index >= 0 && index < work.FileCount() ? work.Files().Record(index) : nullptr;
  return MakeSafeFileName(r ? r->Name.Str() : std::string());
}

void SayDeletedEntryLeftOut(TWindowRef owner, const std::string& name) {
  ShowMessageBoxOnce(owner,
                     "File " + name +
                         "^^seems to be inaccessible and will be removed out of the copying list.^^"
                         "To retrieve the file data please try Scan UDF Disc.",
                     mkWarning, mf::Ok | mf::Help, kDeletedEntryHelp, "DontShowDontCopyInaccessibleFileMessage");
}

void DropDeletedEntries(TFileCollection& work, int32_t firstFile, int32_t firstFolder,
                        const std::function<void(const TDirRecordEx&)>& dropped) {
  for (TDirRecordExStream* stream : {&work.Files(), &work.Folders()}) {
    const int32_t count = stream->GetRecordCount();
    int32_t kept = std::max(stream == &work.Files() ? firstFile : firstFolder, 0);
    for (int32_t i = kept; i < count; ++i) {
      const TDirRecordEx record = *stream->Record(i);
      if (IsDeletedEntry(record)) {
        if (dropped) dropped(record);
        continue;
      }
      if (i != kept) *stream->Record(kept) = record;
      ++kept;
    }
    for (int32_t last = count - 1; last >= kept; --last) stream->DeleteRecord(last);
  }
}

void TTargetNames::AddSelected(bool folder, const std::string& name, bool existing) {
  (folder ? folders : files).push_back(name);
  (folder ? mergeFolders : replaceFiles).push_back(existing);
}

bool EntryExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool IsFolderEntry(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// Makes the folder `name` in parent. A folder there is merged into
// (`merged`) when it may be: it was there before anything of the run was
// written beside it (`merge`, and the user agreed for the selected folders)
// and has not changed since. Any other folder there, one the run made itself
// under a name the file system takes for this one, makes the new folder take
// the first free name with "~1", "~2", ... (`name` becomes it). A file or
// link of the name from before the run is not replaced: EEXIST. 0 when
// made or merged into; ENAMETOOLONG when its path would not fit.
int MakeTargetFolder(const std::string& parent, std::string& name, bool merge, const TRunStart& run, bool& merged) {
  merged = false;
  run.Settle();
  for (int k = 0; k < kMaxTails; ++k) {
    const std::string candidate = k == 0 ? name : NameWithTail(name, k);
    const std::string path = parent + candidate;
    if (!PathFits(path + "/")) return ENAMETOOLONG;
    if (::mkdir(path.c_str(), 0777) == 0) {
      name = candidate;
      return 0;
    }
    if (errno != EEXIST) return errno;
    if (k > 0) continue;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno;
    const bool older = !run.ChangedSince(st);
    if (S_ISDIR(st.st_mode) && merge && older) {
      merged = true;
      return 0;
    }
    if (!S_ISDIR(st.st_mode) && older) return EEXIST;
  }
  return EEXIST;
}

}  // namespace

bool CreateTargetFolders(TWindowRef owner, TFileCollection& work, std::vector<std::string>& folders,
                         TTargetNames& names, const TLeftOutProc& leftOut) {
  names.files.resize(size_t(work.FileCount()));
  names.folders.resize(size_t(work.FolderCount()));
  names.replaceFiles.resize(size_t(work.FileCount()));
  names.mergeFolders.resize(size_t(work.FolderCount()));
  std::unordered_map<TFolderId, std::vector<int32_t>> filesByParent, foldersByParent;
  for (int32_t i = 0; i < work.FileCount(); ++i)
    if (work.Files().Record(i)->TargetSlot == 0) filesByParent[TFolderId(work.Files().Record(i)->ParentId)].push_back(i);
  for (int32_t i = 0; i < work.FolderCount(); ++i)
    if (work.Folders().Record(i)->TargetSlot == 0)
      foldersByParent[TFolderId(work.Folders().Record(i)->ParentId)].push_back(i);
  // The entries of one folder get their host names together: its folders
  // first, as they are made first, then its files.
  const auto nameEntries = [&](const std::vector<int32_t>& subs, const std::vector<int32_t>& files) {
    std::vector<std::string> all;
    for (int32_t sub : subs) all.push_back(work.Folders().Record(sub)->Name.Str());
    for (int32_t f : files) all.push_back(work.Files().Record(f)->Name.Str());
    THostNames here(all);
    for (int32_t sub : subs) names.folders[size_t(sub)] = here.Next(work.Folders().Record(sub)->Name.Str());
    for (int32_t f : files) names.files[size_t(f)] = here.Next(work.Files().Record(f)->Name.Str());
  };
  // What a folder that was there holds under the entries' names, looked at
  // before anything of this run is written into it.
  const auto lookInto = [&](const std::string& path, const std::vector<int32_t>& subs,
                            const std::vector<int32_t>& files) {
    RemoveStaleTemporaries(path);
    for (int32_t sub : subs) names.mergeFolders[size_t(sub)] = IsFolderEntry(path + names.folders[size_t(sub)]);
    for (int32_t f : files) {
      struct stat st {};
      names.replaceFiles[size_t(f)] = ::lstat((path + names.files[size_t(f)]).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
    }
  };
  // Of each folder made (by slot): whether the run made it, whether it
  // holds anything that is written (a file whose path fits, a folder kept,
  // or nothing at all on the disc either) and the slot it lies in.
  struct TMade {
    bool own = false;
    bool holds = false;
    int32_t parent = 0;
  };
  std::vector<TMade> made(folders.size());
  const std::function<bool(int32_t, int32_t)> create = [&](int32_t folder, int32_t parentSlot) {
    const std::string parent = folders[size_t(parentSlot)];
    std::string& name = names.folders[size_t(folder)];
    if (name.empty()) name = MakeSafeFileName(work.Folders().Record(folder)->Name.Str());
    bool merged = false;
    const int error = MakeTargetFolder(parent, name, names.mergeFolders[size_t(folder)], names.run, merged);
    if (error == ENAMETOOLONG && leftOut) {
      // A branch deeper than the system's path limit: it is left, with
      // everything in it, and the rest is written.
      leftOut(*work.Folders().Record(folder));
      return true;
    }
    if (error != 0) {
      ShowErrorBox(owner, "Unable to create folder: " + parent + name, kWriteFailedHelp);
      return false;
    }
    const std::string path = parent + name + "/";
    folders.push_back(path);
    const int32_t slot = int32_t(folders.size() - 1);
    made.push_back({!merged, merged, parentSlot});
    const TFolderId id = work.Folders().Record(folder)->FolderId;
    const std::vector<int32_t>& subs = foldersByParent[id];
    const std::vector<int32_t>& files = filesByParent[id];
    nameEntries(subs, files);
    if (merged) lookInto(path, subs, files);
    if (subs.empty() && files.empty()) made[size_t(slot)].holds = true;
    for (int32_t f : files) {
      work.Files().Record(f)->TargetSlot = slot;
      if (PathFits(path + names.files[size_t(f)])) made[size_t(slot)].holds = true;
    }
    for (int32_t sub : subs) {
      work.Folders().Record(sub)->TargetSlot = slot;
      if (!create(sub, slot)) return false;
    }
    return true;
  };
  const size_t firstMade = folders.size();
  for (int32_t i = work.FolderCount() - 1; i >= 0; --i)
    if (work.Folders().Record(i)->TargetSlot == -1 && !create(i, 0)) return false;
  // Folders made only for what was left (a branch too deep, files whose
  // paths would not fit) go again, deepest first: a folder lies after the
  // one it is in.
  for (size_t slot = folders.size(); slot-- > firstMade;) {
    if (made[slot].holds) {
      made[size_t(made[slot].parent)].holds = true;
    } else if (made[slot].own) {
      ::rmdir(RemoveTrailingSlash(folders[slot]).c_str());
    }
  }
  return true;
}

namespace {
constexpr TMessageFlags kReplaceButtons = mf::Yes | mf::YesToAll | mf::No | mf::Cancel | mf::Help;


int AskReplaceExisting(TWindowRef owner, const std::string& path) {
  return ShowMessageBox(owner,
                        "File " + path + " already exists.^^Would you like to replace existing file with new one?",
                        mkWarning, kReplaceButtons, kReplaceHelp);
}
}  // namespace

int AskReplaceFile(TWindowRef owner, const std::string& path) {
  if (!EntryExists(path) || IsFolderEntry(path)) return mrYes;
  return AskReplaceExisting(owner, path);
}

int AskReplaceFolder(TWindowRef owner, const std::string& path) {
  if (!IsFolderEntry(path)) return mrYes;
  return ShowMessageBox(owner,
                        "Folder " + path +
                            " already exists.^^If the files or sub-folders in the existing folder have the same "
                            "names^^as files or sub-folders in the folder you are moving, they will be "
                            "replaced.^^Do you still want to move the folder?",
                        mkWarning, kReplaceButtons, kReplaceHelp);
}

bool CheckExistingTarget(TWindowRef owner, const std::string& targetPath, const TDirRecordEx& record,
                         TTargetBook& book, bool& replace) {
  replace = false;
  const int64_t size = record.Size;
  // A link (even one that points nowhere) or a FIFO under the name is there
  // as much as a file is.
  if (!EntryExists(targetPath)) {
    book.TotalSize = AddSizes(book.TotalSize, size);
    book.MaxSize = std::max(book.MaxSize, size);
    ++book.NewCount;
    return true;
  }
  // A folder of the target's name is in the way as much as a file is.
  if (!(book.AnswerFlags & 2)) {
    const int answer = AskReplaceExisting(owner, targetPath);
    if (answer == mrCancel) return false;
    if (answer == mrYesToAll) book.AnswerFlags |= 2;
    if (answer != mrYes && answer != mrYesToAll) return true;
  }
  replace = true;
  book.ReplacedSize = AddSizes(book.ReplacedSize, size);
  book.TotalSize = AddSizes(book.TotalSize, size);
  book.MaxSize = std::max(book.MaxSize, size);
  return true;
}

bool CheckFreeSpace(TWindowRef owner, int helpContext, const std::string& destinationPath,
                    int32_t fileCount, int64_t bytes) {
  if (destinationPath.empty() || destinationPath[0] != '/' || bytes <= 0) return false;
  TDiskSpace space;
  if (!GetDriveFreeSpace(destinationPath, space)) {
    ShowErrorBox(owner, destinationPath + ": is not legal drive", helpContext);
    return false;
  }
  const double cluster = double(space.sectorsPerCluster) * double(space.bytesPerSector);
  const double available = cluster * double(space.freeClusters);
  const double needed = double(bytes) + double(std::max(fileCount, 0)) * cluster;
  if (available >= needed) return true;
  return ConfirmProceed(owner,
                        "There may be no enough space in the destination " + destinationPath +
                            ":~~Space available : " + FormatSize(int64_t(available)) +
                            "~~Space required : " + FormatSize(bytes),
                        helpContext);
}

}  // namespace vt
