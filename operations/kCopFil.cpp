#include "operations/kCopFil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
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
#include <utility>
#include <vector>

#include "disc/model/kVolume.h"
#include "foundation/kHelpContexts.h"
#include "foundation/kSysUtil.h"
#include "platform/pOpenFiles.h"
#include "platform/pTestPause.h"
#include "platform/pUniqueFd.h"

namespace vt {

namespace {
thread_local int lastWriteError = 0;
}  // namespace

int LastWriteError() { return lastWriteError; }
void ClearLastWriteError() { lastWriteError = 0; }

// The most one write() is given. The kernel makes the page cache's folio of
// a new file as large as the write (ext4 since Linux 6.16, XFS), and copies a
// write into it in one pass: on the test machine a copy of 3.8 GB written
// 256 KB at a time spent 4.2 s of processor time in that copy, 64 KB at a
// time 2.3 s (1 MB writes: 6 s). Smaller pieces saved nothing more that
// showed.
constexpr int64_t kWritePieceBytes = 64 * 1024;

bool WriteBufferToFile(int fd, const void* buffer, int64_t count) {
  if (fd < 0 || count < 0) {
    lastWriteError = EBADF;
    return false;
  }
  const auto* at = static_cast<const uint8_t*>(buffer);
  while (count > 0) {
    const int64_t piece = std::min<int64_t>(count, kWritePieceBytes);
    if (!WriteAll(fd, at, size_t(piece))) {
      lastWriteError = errno ? errno : EIO;
      return false;
    }
    at += piece;
    count -= piece;
  }
  return true;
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

bool EndsTheRun(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EROFS:
    case EIO:
    case ENODEV:
    case ENXIO:
    case ENOTCONN:  // a FUSE daemon that went away
    case ESHUTDOWN:
    case ESTALE:
    case EBADF:
    case ENOMEM:
      return true;
    default:
      return false;
  }
}

bool TTempFile::NoteWriteFailure(int& failure) {
  // fusefat answers a write past its free space with EPERM, as one past
  // FAT's 4 GiB: a destination without a free block is full, whatever it
  // said.
  struct statvfs fs {};
  if (!EndsTheRun(failure) && out.IsOpen() && ::fstatvfs(out.Fd(), &fs) == 0 && fs.f_bavail == 0) failure = ENOSPC;
  if (EndsTheRun(failure)) return false;
  int none = 0;
  refused.compare_exchange_strong(none, failure ? failure : EIO, std::memory_order_acq_rel);
  return true;
}

std::string RefusedWriteReason(int error) {
  if (error == EFBIG) return kTooLargeReason;
  return "the destination refused to write it (" + std::string(std::strerror(error)) + ")";
}

std::string RunEndingWriteText(const std::string& text, const std::string& discPath, int error,
                               const TFolder* folder) {
  if (discPath.empty()) return text;
  if (folder && FolderGone(*folder)) return text + "^^" + discPath + " could not be written: " +
                                            FolderGoneReason(folder->Path()) + ".";
  return text + "^^" + discPath + " could not be written" + (error ? ": " + std::string(std::strerror(error)) : "") +
         ".";
}

std::string FolderGoneReason(const std::string& folderPath) {
  return "the destination folder " + RemoveTrailingSlash(folderPath) + " is gone";
}

bool FolderGone(const TFolder& folder) {
  struct stat st {};
  return folder.Valid() && ::fstat(folder.Fd(), &st) == 0 && st.st_nlink == 0;
}

bool OpenTempFile(TTempFile& temp, const TFolder& folder) {
  temp.tooLong = false;
  temp.gone = false;
  temp.error = 0;
  if (temp.out.Open(folder, 0666, &temp.error)) return true;
  temp.tooLong = temp.error == ENAMETOOLONG;
  // A folder removed answers ENOENT, or EPERM where the unnamed file is
  // refused there: whatever was said, a folder gone is the folder's fault.
  temp.gone = !temp.tooLong && FolderGone(folder);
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

}  // namespace

std::string HostNameWithTail(const std::string& name, int k, bool file) {
  const std::string tail = "~" + std::to_string(k);
  const size_t dot = file ? name.rfind('.') : std::string::npos;
  const bool extension = dot != std::string::npos && dot > 0 && name.size() - dot <= kMaxKeptExtension;
  const std::string ext = extension ? name.substr(dot) : std::string();
  const std::string_view stem = std::string_view(name).substr(0, extension ? dot : name.size());
  const size_t room = kMaxHostName > tail.size() + ext.size() ? kMaxHostName - tail.size() - ext.size() : 0;
  return std::string(stem.substr(0, Utf8CutLength(stem, room))) + tail + ext;
}

std::string NameCutText(const std::string& discPath, const std::string& hostPath, const std::string& reason) {
  return discPath + " was written as " + hostPath + ": " + reason;
}

std::string CutReason(bool onDisc, bool byDestination) {
  if (!onDisc) return kNameCutReason;
  return byDestination ? std::string(kDiscNameCutReason) + ", and " + kNameCutReason : kDiscNameCutReason;
}

bool NameCutOnDisc(const TVolume* volume, const TDirRecordEx& file) {
  const TFolderDamage* damage = volume ? volume->FolderDamage(uint16_t(uint32_t(file.ParentId) & 0xFFFF)) : nullptr;
  return damage && std::find(damage->cut.begin(), damage->cut.end(), file.Name.View()) != damage->cut.end();
}

std::string PlaceOutput(TNewOutput& out, const std::string& name, bool mayReplace, const TRunStart& run, int& error,
                        TNewOutput::TPlaced* outcome) {
  TNewOutput::TPlaced ignored = TNewOutput::failed;
  TNewOutput::TPlaced& placed = outcome ? *outcome : ignored;
  // Nothing of the run is made before its start is settled.
  run.Settle();
  const std::string& folder = out.Folder().Path();
  // An entry of the run's own never gives way. A folder that was there is
  // not replaced either, but the file is not given another name beside it:
  // Place fails (EISDIR), and the caller asks what becomes of the file.
  const auto replaceable = [&run, mayReplace](const struct stat& entry) {
    return !run.ChangedSince(entry) && (mayReplace || S_ISDIR(entry.st_mode));
  };
  for (int k = 0; k < kMaxTails; ++k) {
    const std::string candidate = k == 0 ? name : HostNameWithTail(name, k, true);
    if (!PathFits(folder + candidate)) {
      error = ENAMETOOLONG;
      return {};
    }
    placed = k == 0 ? out.Place(candidate, replaceable, &error) : out.Place(candidate, {}, &error);
    if (placed == TNewOutput::placed) return folder + candidate;
    if (placed != TNewOutput::taken) return {};
  }
  error = EEXIST;
  return {};
}

std::string KeepUnplaced(TNewOutput& out) {
  for (int n = 1; n <= kMaxTails; ++n) {
    const std::string name = std::to_string(n) + ".tmp";
    int error = 0;
    const TNewOutput::TPlaced placed = out.Place(name, nullptr, &error);
    if (placed == TNewOutput::placed) return out.Folder().PathOf(name);
    if (placed == TNewOutput::failed) break;
  }
  out.Discard();
  return {};
}

bool IsNameRefused(int error) {
  return error == EPERM || error == EINVAL || error == ENOENT || error == EILSEQ || error == ENAMETOOLONG;
}

TPlacedOutput PlaceFinishedOutput(TNewOutput& out, const std::string& name, bool mayReplace, const TRunStart& run) {
  platform::PauseAt("placing", name);
  TPlacedOutput result;
  int error = 0;
  const TFolder& folder = out.Folder();
  // A FUSE daemon hears of the data only through the file's own sync: it is
  // on the medium before the file takes its name.
  const bool synced = !(out.IsOpen() && folder.OnFuse() && ::fsync(out.Fd()) != 0);
  if (!synced) error = errno;
  TNewOutput::TPlaced placed = synced ? TNewOutput::failed : TNewOutput::closeFailed;
  if (synced) result.path = PlaceOutput(out, name, mayReplace, run, error, &placed);
  if (!result.path.empty()) {
    result.kind = TPlacedOutput::named;
    result.file = TWrittenFile(folder, result.path.substr(folder.Path().size()));
    return result;
  }
  // The folder itself is gone: nothing more can go there.
  if (FolderGone(folder)) {
    out.Discard();
    result.kind = TPlacedOutput::gone;
    result.error = ENOENT;
    result.file = TWrittenFile(folder, {});
    result.reason = FolderGoneReason(folder.Path());
    return result;
  }
  // The data did not all reach the medium (its sync or its close failed),
  // or the destination takes no more: the file is dropped, and the run ends
  // unless the refusal is this file's alone.
  if (placed == TNewOutput::closeFailed || EndsTheRun(error)) {
    out.Discard();
    result.error = error;
    result.kind = EndsTheRun(error) ? TPlacedOutput::writeFailed : TPlacedOutput::refused;
    result.reason = RefusedWriteReason(error);
    return result;
  }
  if (placed == TNewOutput::removed) {
    result.kind = TPlacedOutput::notWritten;
    result.reason = "its temporary file in " + RemoveTrailingSlash(folder.Path()) +
                    " was removed by another program while it was written";
    return result;
  }
  result.reason = error == EISDIR          ? std::string("a folder of its name is in the way")
                  : IsNameRefused(error)  ? std::string(kNameRefusedReason)
                                          : "it could not be given its name (" + std::string(std::strerror(error)) + ")";
  if (placed == TNewOutput::refusedAndRemoved) {
    result.kind = TPlacedOutput::notWritten;
    result.reason += ", and the destination removed the file when it refused it";
    return result;
  }
  result.path = KeepUnplaced(out);
  if (result.path.empty()) {
    result.kind = TPlacedOutput::notWritten;
    result.reason += ", and it could not be kept under another name either";
    return result;
  }
  result.file = TWrittenFile(folder, result.path.substr(folder.Path().size()));
  result.kind = error == EISDIR ? TPlacedOutput::unmoved : TPlacedOutput::kept;
  return result;
}

TPlacedOutput FinishFile(TTempFile& temp, const std::string& name, const TFinishPolicy& policy) {
  TPlacedOutput result;
  const auto placed = [&policy](TPlacedOutput r) {
    r.slot = policy.slot;
    r.nameCut = policy.nameCut;
    r.discNameCut = policy.discNameCut;
    return r;
  };
  if (temp.gone) {
    result.kind = TPlacedOutput::gone;
    result.error = ENOENT;
    result.file = TWrittenFile(temp.out.Folder(), {});
    result.reason = FolderGoneReason(temp.out.Folder().Path());
    return placed(std::move(result));
  }
  if (const int refused = temp.refused.load(std::memory_order_acquire); refused != 0) {
    temp.out.Discard();
    result.kind = TPlacedOutput::refused;
    result.error = refused;
    result.reason = RefusedWriteReason(refused);
    return placed(std::move(result));
  }
  if (!temp.out.IsOpen() && temp.out.TemporaryName().empty()) {
    result.kind = TPlacedOutput::writeFailed;
    result.error = EBADF;
    return placed(std::move(result));
  }
  // A date that cannot be set leaves the data whole: the file takes its
  // place, and the failure is said with it.
  int dateError = 0;
  if (policy.dated && !SetFileDateFromRecord(temp.Fd(), policy.date)) dateError = errno;
  if (policy.writeback) {
    const int64_t bytes = policy.bytes >= 0 ? policy.bytes : int64_t(::lseek(temp.Fd(), 0, SEEK_CUR));
    policy.writeback->Finished(temp.Fd(), bytes, temp.out.Folder().OnFuse());
  }
  result = PlaceFinishedOutput(temp.out, name, policy.mayReplace, policy.run ? *policy.run : TRunStart());
  if (result.kind == TPlacedOutput::named || result.kind == TPlacedOutput::kept) result.dateError = dateError;
  return placed(std::move(result));
}

bool TakeFinished(TWindowRef owner, const std::string& discPath, const TPlacedOutput& placed,
                  TDestination& destination, TRunOutcome& outcome, std::vector<std::string>* said) {
  const bool known = placed.slot >= 0 && placed.slot < destination.Count();
  const auto say = [&](const std::string& text) {
    ShowErrorBox(owner, text, kWriteFailedHelp);
    if (said) said->push_back(text);
  };
  // The data is whole and stays; what went wrong is said with it.
  if (placed.dateError != 0) say(DateNotSetText(discPath, placed.path, placed.dateError));
  switch (placed.kind) {
    case TPlacedOutput::named: {
      const bool renamed = placed.nameCut || placed.discNameCut || (known && destination.Renamed(placed.slot));
      if (outcome.listResults) {
        outcome.results.push_back(placed.path);
        outcome.renamed.push_back(renamed);
      } else {
        std::vector<int32_t>& counts = renamed ? outcome.renamedBySlot : outcome.namedBySlot;
        const size_t slot = size_t(known ? placed.slot : 0);
        if (counts.size() <= slot) counts.resize(size_t(destination.Count()) > slot ? size_t(destination.Count()) : slot + 1);
        ++counts[slot];
      }
      if (outcome.keepWritten) outcome.written.push_back(placed.file);
      if (renamed) ++outcome.notWritten;
      // A folder made under another name was said as it was made.
      if (placed.nameCut || placed.discNameCut)
        say(NameCutText(discPath, placed.path, CutReason(placed.discNameCut, placed.nameCut)));
      return true;
    }
    case TPlacedOutput::writeFailed:
      return false;
    case TPlacedOutput::gone:
      ++outcome.notWritten;
      if (known && placed.slot > 0) {
        // Said of its folder, once: what is left of it goes nowhere.
        destination.MarkGone(placed.slot);
        if (destination.FirstNotice(placed.slot)) SayFolderReplaced(owner, destination, placed.slot);
        if (said) said->push_back(NotWrittenText(discPath, placed.reason));
        return true;
      }
      // The chosen folder itself: nothing more can be written, and that is
      // said once, of the first file it took away.
      {
        const std::string text = NotWrittenText(discPath, placed.reason);
        if (destination.FirstNotice(0)) ShowErrorBox(owner, text, kWriteFailedHelp);
        if (said) said->push_back(text);
      }
      return false;
    default:
      ++outcome.notWritten;
      SayUnplaced(owner, discPath, placed);
      if (said)
        said->push_back(placed.kind == TPlacedOutput::kept ? KeptText(discPath, placed.path, placed.reason)
                                                           : NotWrittenText(discPath, placed.reason));
      return true;
  }
}

std::string DateNotSetText(const std::string& discPath, const std::string& hostPath, int error) {
  return discPath + " was written as " + hostPath + ", but its date could not be set: " + std::strerror(error);
}

std::string KeptText(const std::string& discPath, const std::string& keptPath, const std::string& reason) {
  return discPath + " was kept as " + keptPath + ": " + reason;
}

void StartWriteback(int fd) {
  if (fd >= 0) ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

TWriteback::~TWriteback() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;
  }
  asked_.notify_one();
  if (thread_.joinable()) thread_.join();
  for (const int fd : {pending_, grown_})
    if (fd >= 0) ::close(fd);
}

void TWriteback::Finished(int fd, int64_t bytes, bool onFuse) {
  if (fd < 0 || bytes <= 0 || onFuse) return;
  if (bytes >= kWritebackBytes) return Grown(fd);
  {
    std::lock_guard<std::mutex> hold(lock_);
    gathered_ += bytes;
    if (gathered_ < kWritebackBytes) return;
    gathered_ = 0;
  }
  Ask(fd, &TWriteback::pending_);
}

void TWriteback::Grown(int fd) {
  if (fd >= 0) Ask(fd, &TWriteback::grown_);
}

void TWriteback::Ask(int fd, int TWriteback::*slot) {
  const int other = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (other < 0) return;
  int older = -1;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // A start asked for and not begun goes with this one.
    older = std::exchange(this->*slot, other);
    if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
  }
  if (older >= 0) ::close(older);
  asked_.notify_one();
}

void TWriteback::Loop() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    asked_.wait(hold, [this] { return stop_ || pending_ >= 0 || grown_ >= 0; });
    if (stop_) return;
    const int file = std::exchange(grown_, -1);
    const int system = std::exchange(pending_, -1);
    hold.unlock();
    // Their answers are the final sync's to give (see the class).
    if (file >= 0) {
      StartWriteback(file);
      ::close(file);
    }
    if (system >= 0) {
      ::syncfs(system);
      ::close(system);
    }
    hold.lock();
  }
}

bool FolderErrorEndsTheRun(int error) { return error == EMFILE || error == ENFILE || EndsTheRun(error); }

std::string FolderNotOpenedReason(const std::string& folderPath, int error) {
  return "the destination folder " + RemoveTrailingSlash(folderPath) + " could not be opened (" +
         std::strerror(error) + ")";
}

namespace {

// The folder descriptors a destination may keep: what the soft limit leaves
// beside those open already and what the writer may hold, at most
// kHeldFolders.
size_t HeldFolderRoom() {
  const size_t limit = platform::OpenFileLimit(), open = platform::OpenFilesNow();
  const size_t used = open + kWriterDescriptors;
  const size_t room = limit > used ? limit - used : 0;
  return std::clamp(room, kFewestHeldFolders, kHeldFolders);
}

}  // namespace

bool TDestination::Open(const std::string& path, int& error) {
  nodes_.clear();
  open_.clear();
  devices_.clear();
  unopened_ = -1;
  lastFileSlot_ = -1;
  error = 0;
  TFolder root = TFolder::Open(path, &error);
  if (!root.Valid()) return false;
  heldLimit_ = HeldFolderRoom();
  TNode node;
  node.path = root.Path();
  node.device = root.Device();
  node.inode = root.Inode();
  node.held = root;
  nodes_.push_back(std::move(node));
  devices_.push_back(std::move(root));
  return true;
}

int32_t TDestination::Add(int32_t parent, const std::string& name, const TFolder& folder, bool made) {
  TNode node;
  node.parent = parent;
  node.name = name;
  node.path = nodes_[size_t(parent)].path + name + "/";
  node.device = folder.Device();
  node.inode = folder.Inode();
  node.made = made;
  nodes_.push_back(std::move(node));
  const int32_t slot = int32_t(nodes_.size() - 1);
  Hold(slot, folder);
  // A folder merged into may lie on a file system of its own (a mount point).
  bool known = false;
  for (const TFolder& d : devices_) known = known || d.Device() == folder.Device();
  if (!known) devices_.push_back(folder);
  return slot;
}

void TDestination::Hold(int32_t slot, TFolder folder) {
  TNode& node = nodes_[size_t(slot)];
  node.used = ++clock_;
  if (slot == 0 || node.held.Valid()) {
    node.held = std::move(folder);
    return;
  }
  // A file system's copy is mostly read folder by folder: the descriptors
  // used last are those needed again.
  if (open_.size() >= heldLimit_) {
    size_t oldest = 0;
    for (size_t i = 1; i < open_.size(); ++i)
      if (nodes_[size_t(open_[i])].used < nodes_[size_t(open_[oldest])].used) oldest = i;
    nodes_[size_t(open_[oldest])].held = TFolder();
    open_[oldest] = open_.back();
    open_.pop_back();
  }
  node.held = std::move(folder);
  open_.push_back(slot);
}

void TDestination::MarkReplaced(int32_t slot, int error) {
  nodes_[size_t(slot)].replaced = true;
  nodes_[size_t(slot)].error = error;
  nodes_[size_t(slot)].held = TFolder();
  open_.erase(std::remove(open_.begin(), open_.end(), slot), open_.end());
}

bool TDestination::Failed(int32_t slot, int failure, int32_t* replaced, int* error) {
  if (FolderErrorEndsTheRun(failure)) {
    // Every other folder would fail alike: the run ends, and nothing of
    // this folder is taken for lost.
    unopened_ = slot;
    if (error) *error = failure;
    return false;
  }
  // Removed, not moved: what the run holds of it is linked nowhere.
  if (failure == ENOENT && FolderGone(nodes_[size_t(slot)].held)) nodes_[size_t(slot)].gone = true;
  MarkReplaced(slot, NamesAnotherEntry(failure) ? 0 : failure);
  if (replaced) *replaced = slot;
  return false;
}

void TDestination::MarkGone(int32_t slot) {
  if (slot <= 0 || slot >= Count()) return;
  nodes_[size_t(slot)].gone = true;
  MarkReplaced(slot);
}

std::string TDestination::WhyLeft(int32_t slot) const {
  for (int32_t s = slot; s > 0; s = nodes_[size_t(s)].parent) {
    const TNode& node = nodes_[size_t(s)];
    if (!node.replaced) continue;
    if (node.gone) return FolderGoneReason(node.path);
    if (node.error != 0) return FolderNotOpenedReason(node.path, node.error);
    return kFolderReplacedReason;
  }
  return kFolderReplacedReason;
}

bool TDestination::Renamed(int32_t slot) const {
  for (int32_t s = slot; s > 0; s = nodes_[size_t(s)].parent)
    if (nodes_[size_t(s)].renamed) return true;
  return false;
}

bool TDestination::Replaced(int32_t slot) const {
  for (int32_t s = slot; s > 0; s = nodes_[size_t(s)].parent)
    if (nodes_[size_t(s)].replaced) return true;
  return false;
}

TFolder TDestination::Folder(int32_t slot, int32_t* replaced, int* error) {
  if (slot < 0 || slot >= Count()) return {};
  // Up to the nearest folder still held (the chosen one always is): the
  // folders between are opened again from there down, each beneath the one
  // above it, and each must be the very folder the run knew. Only two
  // descriptors are open at once besides those held.
  std::vector<int32_t> down;
  int32_t s = slot;
  for (; !nodes_[size_t(s)].held.Valid(); s = nodes_[size_t(s)].parent) {
    if (nodes_[size_t(s)].replaced) {
      if (replaced) *replaced = s;
      return {};
    }
    down.push_back(s);
  }
  if (nodes_[size_t(s)].replaced) {
    if (replaced) *replaced = s;
    return {};
  }
  nodes_[size_t(s)].used = ++clock_;
  TFolder at = nodes_[size_t(s)].held;
  for (size_t i = down.size(); i-- > 0;) {
    const int32_t here = down[i];
    const TNode& node = nodes_[size_t(here)];
    int failure = 0;
    TFolder again = at.Child(node.name, &failure);
    if (!again.Valid()) {
      Failed(here, failure, replaced, error);
      return {};
    }
    if (again.Device() != node.device || again.Inode() != node.inode) {
      MarkReplaced(here);
      if (replaced) *replaced = here;
      return {};
    }
    Hold(here, again);
    at = std::move(again);
  }
  return at;
}

std::string TDestination::Beneath(int32_t slot) const {
  // Every folder's path is the chosen folder's followed by the names down to
  // it, each with its "/".
  const std::string& path = nodes_[size_t(slot)].path;
  const size_t root = nodes_.front().path.size();
  return path.substr(root, path.size() - root - 1);
}

bool TDestination::StillThere(int32_t slot, int& failure) {
  failure = 0;
  const TNode& node = nodes_[size_t(slot)];
  // Held or not, the path is opened again: a look at it by name (fstatat)
  // would follow a link put in place of a folder above, and tells nothing
  // the opening does not.
  TFolder found = nodes_.front().held.Beneath(Beneath(slot), &failure);
  if (!found.Valid()) return false;
  if (found.Device() != node.device || found.Inode() != node.inode) return false;
  Hold(slot, std::move(found));
  return true;
}

bool TDestination::Intact(int32_t slot, int32_t& replaced, int* error) {
  for (int32_t s = slot; s > 0; s = nodes_[size_t(s)].parent)
    if (nodes_[size_t(s)].replaced) {
      replaced = s;
      return false;
    }
  if (slot <= 0) return true;
  int failure = 0;
  if (StillThere(slot, failure)) return true;
  // An error that says nothing of which entry is where (no descriptor left,
  // no permission, the destination failing) is the folder's, as opening it
  // again would meet it. Anything else is looked for level by level, to
  // find which folder was replaced, and how.
  const bool elsewhere =
      failure == 0 || NamesAnotherEntry(failure) || failure == EXDEV || failure == ENAMETOOLONG || failure == ENOSYS;
  return elsewhere ? IntactByLevels(slot, replaced, error) : Failed(slot, failure, &replaced, error);
}

bool TDestination::IntactByLevels(int32_t slot, int32_t& replaced, int* error) {
  for (int32_t s = slot; s > 0; s = nodes_[size_t(s)].parent) {
    const TNode& node = nodes_[size_t(s)];
    const TFolder parent = Folder(node.parent, &replaced, error);
    if (!parent.Valid()) return false;
    struct stat st {};
    if (::fstatat(parent.Fd(), node.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      const int failure = errno;
      return Failed(s, failure, &replaced, error);
    }
    if (!S_ISDIR(st.st_mode) || st.st_dev != node.device || st.st_ino != node.inode) {
      // Another entry has its name (even one renamed onto it, which removed
      // the run's): replaced.
      MarkReplaced(s);
      replaced = s;
      return false;
    }
  }
  return true;
}

TFolder TDestination::FileFolder(int32_t slot, int32_t& newly, int* error) {
  newly = -1;
  int32_t replaced = -1;
  const bool checked = (slot == lastFileSlot_ && !Replaced(slot)) || Intact(slot, replaced, error);
  const TFolder folder = checked ? Folder(slot, &replaced, error) : TFolder();
  // A folder that could not be looked at is looked at again for the next file.
  lastFileSlot_ = folder.Valid() ? slot : -1;
  if (!folder.Valid() && replaced >= 0 && FirstNotice(replaced)) newly = replaced;
  return folder;
}

bool TDestination::FirstNotice(int32_t slot) {
  if (slot < 0 || slot >= Count() || nodes_[size_t(slot)].said) return false;
  nodes_[size_t(slot)].said = true;
  return true;
}

std::vector<int32_t> TDestination::NewlyReplaced() {
  std::vector<int32_t> found;
  // A folder lies after the one it is in: once its parent's path was found
  // to lead to the parent through no link, its own path leads to it when
  // its last name is no link and names it (one fstatat from the chosen
  // folder). Anything else is looked at as a file's folder is.
  std::vector<uint8_t> there(size_t(Count()), 0);
  there[0] = 1;
  const int root = nodes_.front().held.Fd();
  for (int32_t slot = 1; slot < Count(); ++slot) {
    const TNode& node = nodes_[size_t(slot)];
    if (node.replaced) continue;
    struct stat st {};
    if (there[size_t(node.parent)] && ::fstatat(root, Beneath(slot).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(st.st_mode) && st.st_dev == node.device && st.st_ino == node.inode) {
      there[size_t(slot)] = 1;
      continue;
    }
    int32_t replaced = -1;
    int error = 0;
    if (Replaced(slot)) continue;
    if (Intact(slot, replaced, &error)) {
      there[size_t(slot)] = 1;
      continue;
    }
    if (replaced < 0) continue;
    // Lost by an error, it was not moved: what the run placed there is
    // under its names.
    if (nodes_[size_t(replaced)].error != 0) continue;
    if (!nodes_[size_t(replaced)].said) found.push_back(replaced);
    nodes_[size_t(replaced)].said = true;
  }
  // What was not found by a check at its own time (a folder the run made
  // and removed again) is not said either.
  for (int32_t slot = 1; slot < Count(); ++slot)
    if (nodes_[size_t(slot)].replaced && !nodes_[size_t(slot)].said && nodes_[size_t(slot)].touched &&
        nodes_[size_t(slot)].error == 0) {
      nodes_[size_t(slot)].said = true;
      found.push_back(slot);
    }
  return found;
}

void TDestination::RemoveMade(int32_t slot) {
  TNode& node = nodes_[size_t(slot)];
  if (!node.made || node.replaced) return;
  const TFolder parent = Folder(node.parent);
  node.held = TFolder();
  open_.erase(std::remove(open_.begin(), open_.end(), slot), open_.end());
  // Gone on purpose: nothing is said of it.
  node.said = true;
  // Only the folder the run made: an empty folder put in its place stays.
  struct stat st {};
  if (parent.Valid() && ::fstatat(parent.Fd(), node.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISDIR(st.st_mode) && st.st_dev == node.device && st.st_ino == node.inode)
    ::unlinkat(parent.Fd(), node.name.c_str(), AT_REMOVEDIR);
  node.replaced = true;
}

bool TDestination::Sync(IProgressForm* form, int& error, std::string& which) {
  error = 0;
  which.clear();
  if (nodes_.empty()) return true;
  // The folders a FUSE daemon is told of: those the run wrote into, opened
  // one after another as they are synced.
  std::vector<int32_t> folders;
  const auto onFuse = [this](dev_t device) {
    return std::any_of(devices_.begin(), devices_.end(), [device](const TFolder& d) {
      return d.Device() == device && d.OnFuse();
    });
  };
  for (int32_t slot = 0; slot < Count(); ++slot)
    if (nodes_[size_t(slot)].touched && !Replaced(slot) && onFuse(nodes_[size_t(slot)].device)) folders.push_back(slot);
  if (form) {
    // The first panel's file is written (handed to the system): its bar says
    // so while the medium catches up; the totals below stay as the worker
    // left them. Nothing can stop that wait.
    if (IProgressPanel* panel = form->GetPanel(0)) {
      panel->SetValue(panel->GetValueMax());
      panel->SetText(kWritingToDestination);
    }
    form->SetCancelEnabled(false);
    // Shown before the wait, however short it is.
    form->ProcessMessages();
  }
  std::promise<std::pair<int, std::string>> synced;
  std::future<std::pair<int, std::string>> result = synced.get_future();
  // The system calls cannot be interrupted: they run in a thread of their
  // own while the dialog is kept alive.
  std::thread syncer([this, &folders, &synced] {
    platform::PauseAt("syncing");
    std::pair<int, std::string> failure{0, {}};
    const auto note = [&failure](const TFolder& f) {
      if (failure.first == 0) failure = {errno, f.Path()};
    };
    // The run's own thread only keeps its dialog alive meanwhile: the
    // destination is this thread's until the wait is over.
    for (const int32_t slot : folders)
      if (const TFolder f = Folder(slot); f.Valid() && ::fsync(f.Fd()) != 0 && errno != EINVAL && errno != ENOSYS)
        note(f);
    for (const TFolder& d : devices_)
      if (::syncfs(d.Fd()) != 0) note(d);
    synced.set_value(std::move(failure));
  });
  while (result.wait_for(std::chrono::milliseconds(form ? 20 : 1000)) != std::future_status::ready)
    if (form) form->ProcessMessages();
  syncer.join();
  if (form) form->SetCancelEnabled(true);
  std::tie(error, which) = result.get();
  return error == 0;
}

std::string FolderReplacedText(const std::string& destinationPath, const std::string& discPath, bool gone) {
  return RemoveTrailingSlash(destinationPath) + (gone ? " was removed" : " was replaced") +
         " while the run wrote into it: what is left of " + discPath + " was not written there.";
}

void SayFolderReplaced(TWindowRef owner, const TDestination& destination, int32_t slot) {
  const std::string& label = destination.Label(slot);
  const std::string& disc = label.empty() ? destination.Path(slot) : label;
  if (const int error = destination.LostBy(slot); error != 0) {
    ShowErrorBox(owner,
                 RemoveTrailingSlash(destination.Path(slot)) + " could not be opened again (" + std::strerror(error) +
                     "): what is left of " + disc + " was not written there.",
                 kWriteFailedHelp);
    return;
  }
  ShowErrorBox(owner, FolderReplacedText(destination.Path(slot), disc, destination.Gone(slot)), kWriteFailedHelp);
}

int32_t SayFoldersReplacedAtEnd(TWindowRef owner, TDestination& destination, TRunOutcome& outcome) {
  int32_t taken = 0;
  for (int32_t slot : destination.NewlyReplaced()) {
    SayFolderReplaced(owner, destination, slot);
    const std::string& prefix = destination.Path(slot);
    const auto inside = [&prefix](const std::string& path) { return path.compare(0, prefix.size(), prefix) == 0; };
    if (!outcome.listResults) {
      // Counted by folder: the folders whose paths lie inside it.
      for (int32_t s = 0; s < destination.Count(); ++s) {
        if (!inside(destination.Path(s))) continue;
        for (std::vector<int32_t>* counts : {&outcome.namedBySlot, &outcome.renamedBySlot}) {
          if (size_t(s) >= counts->size()) continue;
          taken += (*counts)[size_t(s)];
          // A renamed file was counted as not written already.
          if (counts == &outcome.namedBySlot) outcome.notWritten += (*counts)[size_t(s)];
          (*counts)[size_t(s)] = 0;
        }
      }
    }
    size_t kept = 0;
    for (size_t i = 0; i < outcome.results.size(); ++i) {
      if (inside(outcome.results[i])) {
        ++taken;
        // A renamed file was counted as not written already.
        if (!outcome.renamed[i]) ++outcome.notWritten;
        continue;
      }
      if (kept != i) {
        outcome.results[kept] = std::move(outcome.results[i]);
        outcome.renamed[kept] = outcome.renamed[i];
      }
      ++kept;
    }
    outcome.results.resize(kept);
    outcome.renamed.resize(kept);
    auto& written = outcome.written;
    written.erase(std::remove_if(written.begin(), written.end(),
                                 [&inside](const TWrittenFile& f) { return inside(f.Path()); }),
                  written.end());
  }
  return taken;
}

std::string SyncFailedText(const std::string& destination, int error) {
  return "Fatal error. Unable to write to the destination " + destination + " (" + std::strerror(error) +
         ").^^Make sure the disk is not full or write-protected.";
}

std::string DestinationNotOpenedText(const std::string& destination, int error) {
  return "Fatal error. Unable to open the destination " + destination + " (" + std::strerror(error) + ").";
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
  if (fd < 0 || !unix) {
    errno = fd < 0 ? EBADF : EINVAL;
    return false;
  }
  // The last-access time stays as it is; Linux keeps no creation time to set.
  const timespec times[2] = {{0, UTIME_OMIT}, {time_t(*unix), 0}};
  return ::futimens(fd, times) == 0;
}

void AskDeleteUnmovedTemp(TWindowRef owner, const TPlacedOutput& kept) {
  const int answer = ShowMessageBox(owner, "Unable to rename temporary file: " + kept.path + ".^^Delete it?",
                                    mkError, mf::Yes | mf::No | mf::Help, kWriteFailedHelp);
  if (answer != mrYes) return;
  // Its folder, opened again: only the very folder it was kept in.
  if (const TFolder folder = kept.file.OpenFolder(); folder.Valid()) ::unlinkat(folder.Fd(), kept.file.name.c_str(), 0);
}

void SayUnplaced(TWindowRef owner, const std::string& discPath, const TPlacedOutput& placed) {
  switch (placed.kind) {
    case TPlacedOutput::unmoved:
      AskDeleteUnmovedTemp(owner, placed);
      return;
    case TPlacedOutput::kept:
      ShowErrorBox(owner, KeptText(discPath, placed.path, placed.reason), kWriteFailedHelp);
      return;
    default:
      ShowErrorBox(owner, NotWrittenText(discPath, placed.reason), kWriteFailedHelp);
      return;
  }
}

THostNames::THostNames(std::vector<std::string> names) : given_(std::move(names)) {}

std::string THostNames::Propose(const std::string& name, bool file) const {
  std::string safe = MakeSafeFileName(name);
  if (!claimed_.count(safe)) return safe;
  // Two names meet: only now are the folder's names made legal and kept,
  // once, for the tails to keep clear of.
  if (!given_.empty()) {
    for (const std::string& given : given_) names_.insert(MakeSafeFileName(given));
    given_.clear();
    given_.shrink_to_fit();
  }
  // Taken names stay taken: the search goes on from the first tail not yet
  // found taken, so that many entries of one name cost one try each.
  int& next = nextTail_[safe];
  for (int k = std::max(next, 1); k < 100000; ++k) {
    const std::string candidate = HostNameWithTail(safe, k, file);
    if (claimed_.count(candidate) || names_.count(candidate)) continue;
    next = k;
    return candidate;
  }
  return safe;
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

bool EntryExists(const TFolder& folder, const std::string& name) {
  struct stat st {};
  return folder.Valid() && ::fstatat(folder.Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool IsFolderEntry(const TFolder& folder, const std::string& name) {
  struct stat st {};
  return folder.Valid() && ::fstatat(folder.Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

std::string FolderKeptText(const std::string& discFolderPath, const std::string& madePath, const std::string& reason) {
  return discFolderPath + " was made as " + RemoveTrailingSlash(madePath) + ": " + reason;
}

namespace {

// What became of a folder the run was to make.
enum TMadeFolder {
  folderMade,
  folderMerged,
  folderKept,
  folderTooLong,
  folderReplaced,
  folderRefused,
  folderUnopened,  // a folder there could not be opened or looked at (error)
  folderFailed
};

// What a failure of the system to open or look at a folder makes of it
// (error): the entry there is another (replaced), the run ends (failed), or
// the system's reason is said (unopened).
TMadeFolder FolderFailure(int error) {
  if (NamesAnotherEntry(error)) return folderReplaced;
  return FolderErrorEndsTheRun(error) ? folderFailed : folderUnopened;
}

// Makes a folder of the first free "N.dir" in parent for one that cannot
// have its name (made, name): folderKept; folderRefused, with error, when
// none can be made.
TMadeFolder MakeKeptFolder(const TFolder& parent, std::string& name, TFolder& made, int& error) {
  for (int n = 1; n <= kMaxTails; ++n) {
    const std::string candidate = std::to_string(n) + kKeptFolderSuffix;
    if (!PathFits(parent.PathOf(candidate) + "/")) break;
    switch (MakeFolderIn(parent, candidate, made, error)) {
      case TFolderMade::made:
        name = candidate;
        return folderKept;
      case TFolderMade::taken:
        continue;
      case TFolderMade::notOwn:
        return folderReplaced;
      case TFolderMade::refused:
        return FolderErrorEndsTheRun(error) ? folderFailed : folderRefused;
    }
  }
  return folderRefused;
}

// A folder of the name `candidate` is in parent (it was there, or appeared
// as the run made its own): merged into when it may be (merge, and it was
// there before the run), kept aside for a file of the name from before the
// run; folderRefused tells that another name is to be tried (one the run
// made itself, or that changed since it began).
TMadeFolder MeetEntry(const TFolder& parent, const std::string& candidate, bool merge, const TRunStart& run,
                      TFolder& made, int& error, std::string& why) {
  struct stat st {};
  if (::fstatat(parent.Fd(), candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    error = errno;
    return FolderFailure(error);
  }
  const bool older = !run.ChangedSince(st);
  if (S_ISDIR(st.st_mode) && merge && older) {
    made = parent.Child(candidate, &error);
    if (!made.Valid()) return FolderFailure(error);
    return made.Is(st) ? folderMerged : folderReplaced;
  }
  if (!S_ISDIR(st.st_mode) && older) {
    why = "a file of its name is in the way";
    return folderKept;
  }
  return folderRefused;
}

// Makes the folder `name` in parent and opens it beneath it (made), as the
// very folder made (MakeFolderIn). A folder there is merged into (merged)
// when it may be: it was there before anything of the run was written
// beside it (`merge`, and the user agreed for the selected folders) and has
// not changed since. Any other folder there, one the run made itself under
// a name the file system takes for this one, makes the new folder take the
// first free name with "~1", "~2", ... (`name` becomes it). A name the
// destination refuses, or a file or link of the name from before the run
// (never replaced), makes it a kept folder (MakeKeptFolder; why: the
// reason). A folder that is not the one made or looked at once it is opened
// (a link put in its place) is replaced; one whose path would not fit is too
// long; one that cannot be opened for another reason is unopened (error);
// an error after which the destination takes nothing (FolderErrorEndsTheRun)
// fails.
TMadeFolder MakeTargetFolder(const TFolder& parent, std::string& name, bool merge, const TRunStart& run,
                             TFolder& made, int& error, std::string& why) {
  run.Settle();
  error = EEXIST;
  for (int k = 0; k < kMaxTails; ++k) {
    const std::string candidate = k == 0 ? name : HostNameWithTail(name, k, false);
    if (!PathFits(parent.PathOf(candidate) + "/")) return folderTooLong;
    switch (MakeFolderIn(parent, candidate, made, error)) {
      case TFolderMade::made:
        name = candidate;
        return folderMade;
      case TFolderMade::notOwn:
        // What was put in the made folder's place is not the run's.
        return folderReplaced;
      case TFolderMade::refused:
        if (FolderErrorEndsTheRun(error)) return folderFailed;
        // The parent removed meanwhile (exFAT's daemon says ENOENT for a
        // name it refuses too): nothing goes there.
        if (FolderGone(parent)) return folderReplaced;
        why = IsNameRefused(error) ? std::string(kNameRefusedReason)
                                   : "the destination refused to make it (" + std::string(std::strerror(error)) + ")";
        return MakeKeptFolder(parent, name, made, error);
      case TFolderMade::taken:
        break;
    }
    if (k > 0) continue;
    const TMadeFolder met = MeetEntry(parent, candidate, merge, run, made, error, why);
    if (met == folderKept) return MakeKeptFolder(parent, name, made, error);
    if (met != folderRefused) return met;
  }
  return folderRefused;
}

// The recreation of the selected folders' trees (CreateTargetFolders), in
// its steps. No descriptor is held from one folder to the next: each folder
// is asked of the destination, which keeps a bounded number open.
class TFolderMaker {
 public:
  TFolderMaker(TWindowRef owner, TFileCollection& work, TDestination& destination, TTargetNames& names,
               const TFolderLabel& labelOf, const TFolderReport& report, const TFolderFileNames& filesOf)
      : owner_(owner),
        work_(work),
        destination_(destination),
        names_(names),
        labelOf_(labelOf),
        report_(report),
        filesOf_(filesOf) {}

  // False when the run ends.
  bool Run(TRunOutcome& outcome);

 private:
  // Of each folder made (by slot): whether the run made it, whether it
  // holds anything that is written (a file whose path fits, a folder kept,
  // or nothing at all on the disc either) and the slot it lies in.
  struct TMade {
    bool own = false;
    bool holds = false;
    int32_t parent = 0;
  };
  void IndexByParent();
  // The entries of one folder get their host names together: its folders
  // first, as they are made first, then its files.
  void NameEntries(const std::vector<int32_t>& subs, const std::vector<int32_t>& files);
  // What a folder that was there holds under the entries' names, looked at
  // before anything of this run is written into it.
  void LookInto(const TFolder& folder, const std::vector<int32_t>& subs, const std::vector<int32_t>& files);
  std::string Label(const TDirRecordEx& record, const std::string& path) const {
    return labelOf_ ? labelOf_(record) : RemoveTrailingSlash(path);
  }
  // Says a folder that is not under its path, and hands it to report.
  void Notice(TFolderNotice n);
  void Leave(const std::string& disc, const std::string& reason, std::string text = {}) {
    Notice({disc, reason, text.empty() ? NotWrittenText(disc, reason) : std::move(text), true});
  }
  // The folder that folder of work is made in, when it may still be used:
  // one found replaced is said once, and what it held left.
  TFolder UsableParent(int32_t folder, int32_t parentSlot);
  // Makes the folder of work in parentSlot: its slot, or 0 when it is not
  // made (said, or the run ends).
  int32_t MakeOne(int32_t folder, int32_t parentSlot);
  // Says what is not as the disc has it of a folder made (renamed, cut).
  void SayRenamed(const TDirRecordEx& record, const std::string& disc, int32_t slot, TMadeFolder result,
                  const std::string& why);
  // Gives the entries of a folder made their slot, its sub-folders made in turn.
  void Fill(int32_t folder, int32_t slot, const TFolder& held, bool merged);
  // The same for a folder whose files are not in work_ (filesOf_): its
  // folders named and given their slot, its files only named to know
  // whether one fits.
  void FillFolders(int32_t folder, int32_t slot, const TFolder& held, bool merged);
  void Create(int32_t folder, int32_t parentSlot);
  // Folders made only for what was left (a branch too deep or refused,
  // files whose paths would not fit) go again, deepest first.
  void RemoveUnused(int32_t firstMade);

  TWindowRef owner_;
  TFileCollection& work_;
  TDestination& destination_;
  TTargetNames& names_;
  const TFolderLabel& labelOf_;
  const TFolderReport& report_;
  const TFolderFileNames& filesOf_;
  std::unordered_map<TFolderId, std::vector<int32_t>> filesByParent_, foldersByParent_;
  std::vector<TMade> made_;
  bool ended_ = false;
};

void TFolderMaker::IndexByParent() {
  names_.files.resize(size_t(work_.FileCount()));
  names_.folders.resize(size_t(work_.FolderCount()));
  names_.replaceFiles.resize(size_t(work_.FileCount()));
  names_.mergeFolders.resize(size_t(work_.FolderCount()));
  names_.folderSlots.assign(size_t(work_.FolderCount()), 0);
  for (int32_t i = 0; i < work_.FileCount(); ++i)
    if (work_.Files().Record(i)->TargetSlot == 0)
      filesByParent_[TFolderId(work_.Files().Record(i)->ParentId)].push_back(i);
  for (int32_t i = 0; i < work_.FolderCount(); ++i)
    if (work_.Folders().Record(i)->TargetSlot == 0)
      foldersByParent_[TFolderId(work_.Folders().Record(i)->ParentId)].push_back(i);
}

}  // namespace

THostNames FolderFileNamer(const std::vector<std::string>& subs, const std::vector<std::string>& files,
                           std::vector<std::string>* subNames) {
  std::vector<std::string> all;
  all.reserve(subs.size() + files.size());
  all.insert(all.end(), subs.begin(), subs.end());
  all.insert(all.end(), files.begin(), files.end());
  THostNames here(std::move(all));
  for (const std::string& sub : subs) {
    std::string name = here.Next(sub, false);
    if (subNames) subNames->push_back(std::move(name));
  }
  return here;
}

namespace {

void TFolderMaker::NameEntries(const std::vector<int32_t>& subs, const std::vector<int32_t>& files) {
  std::vector<std::string> subNames, fileNames, hostNames;
  for (int32_t sub : subs) subNames.push_back(work_.Folders().Record(sub)->Name.Str());
  for (int32_t f : files) fileNames.push_back(work_.Files().Record(f)->Name.Str());
  THostNames here = FolderFileNamer(subNames, fileNames, &hostNames);
  for (size_t k = 0; k < subs.size(); ++k) names_.folders[size_t(subs[k])] = std::move(hostNames[k]);
  for (size_t k = 0; k < files.size(); ++k) names_.files[size_t(files[k])] = here.Next(fileNames[k], true);
}

void TFolderMaker::LookInto(const TFolder& folder, const std::vector<int32_t>& subs, const std::vector<int32_t>& files) {
  RemoveStaleTemporaries(folder);
  for (int32_t sub : subs) names_.mergeFolders[size_t(sub)] = IsFolderEntry(folder, names_.folders[size_t(sub)]);
  for (int32_t f : files) {
    struct stat st {};
    names_.replaceFiles[size_t(f)] =
        ::fstatat(folder.Fd(), names_.files[size_t(f)].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode);
  }
}

void TFolderMaker::Notice(TFolderNotice n) {
  ShowErrorBox(owner_, n.text, kWriteFailedHelp);
  if (report_) report_(n);
}

TFolder TFolderMaker::UsableParent(int32_t folder, int32_t parentSlot) {
  // Nothing is made in a folder that is no longer the run's: its path is
  // looked at first (Intact), once a folder.
  int32_t lost = -1;
  int error = 0;
  TFolder parent;
  if (destination_.Intact(parentSlot, lost, &error)) parent = destination_.Folder(parentSlot, &lost, &error);
  if (parent.Valid()) return parent;
  if (lost < 0) {
    // A failure every folder would meet: the run ends, said once.
    const int32_t unopened = std::max(destination_.Unopened(), 0);
    ShowErrorBox(owner_, DestinationNotOpenedText(RemoveTrailingSlash(destination_.Path(unopened)), error),
                 kWriteFailedHelp);
    ended_ = true;
    return {};
  }
  if (destination_.FirstNotice(lost)) SayFolderReplaced(owner_, destination_, lost);
  const TDirRecordEx& record = *work_.Folders().Record(folder);
  if (report_)
    report_({Label(record, destination_.Path(parentSlot) + names_.folders[size_t(folder)]),
             destination_.WhyLeft(parentSlot), {}, true});
  return {};
}

int32_t TFolderMaker::MakeOne(int32_t folder, int32_t parentSlot) {
  const TDirRecordEx& record = *work_.Folders().Record(folder);
  std::string& name = names_.folders[size_t(folder)];
  if (name.empty()) name = MakeSafeFileName(record.Name.Str());
  const TFolder parent = UsableParent(folder, parentSlot);
  if (!parent.Valid()) return 0;
  const std::string disc = Label(record, parent.PathOf(name));
  TFolder held;
  int error = 0;
  std::string why;
  const TMadeFolder result =
      MakeTargetFolder(parent, name, names_.mergeFolders[size_t(folder)], names_.run, held, error, why);
  const std::string path = parent.PathOf(name);
  switch (result) {
    case folderTooLong:
      // A branch deeper than the system's path limit: it is left, with
      // everything in it, and the rest is written.
      Leave(disc, kPathTooLongReason, BranchLeftOutText(disc));
      return 0;
    case folderReplaced:
      // A link or another folder in the place of the one made: nothing of
      // the branch goes through it.
      Leave(disc, kFolderReplacedReason, FolderReplacedText(path, disc));
      return 0;
    case folderUnopened:
      Leave(disc, FolderNotOpenedReason(path, error));
      return 0;
    case folderRefused:
      Leave(disc, (why.empty() ? std::string(kNameRefusedReason) : why) +
                      ", and no folder could be made for it under another name either");
      return 0;
    case folderFailed:
      ShowErrorBox(owner_, "Unable to create folder: " + path + "^^" + std::strerror(error) + ".", kWriteFailedHelp);
      ended_ = true;
      return 0;
    default:
      break;
  }
  const bool merged = result == folderMerged;
  const int32_t slot = destination_.Add(parentSlot, name, held, !merged);
  destination_.SetLabel(slot, disc);
  names_.folderSlots[size_t(folder)] = slot;
  destination_.Touch(parentSlot);
  made_.push_back({!merged, merged, parentSlot});
  SayRenamed(record, disc, slot, result, why);
  Fill(folder, slot, held, merged);
  return slot;
}

void TFolderMaker::SayRenamed(const TDirRecordEx& record, const std::string& disc, int32_t slot, TMadeFolder result,
                              const std::string& why) {
  if (result == folderKept) {
    destination_.SetRenamed(slot);
    Notice({disc, why, FolderKeptText(disc, destination_.Path(slot), why), false});
    return;
  }
  const bool onDisc = names_.cutOnDisc && names_.cutOnDisc(record);
  if (!onDisc && !HostNameCut(record.Name.Str())) return;
  destination_.SetRenamed(slot);
  const std::string reason = CutReason(onDisc, HostNameCut(record.Name.Str()));
  Notice({disc, reason, NameCutText(disc, RemoveTrailingSlash(destination_.Path(slot)), reason), false});
}

void TFolderMaker::FillFolders(int32_t folder, int32_t slot, const TFolder& held, bool merged) {
  const TDirRecordEx& record = *work_.Folders().Record(folder);
  const std::vector<int32_t>& subs = foldersByParent_[record.FolderId];
  std::vector<std::string> subNames, hostNames;
  for (int32_t sub : subs) subNames.push_back(work_.Folders().Record(sub)->Name.Str());
  const std::vector<std::string> files = filesOf_(record);
  THostNames here = FolderFileNamer(subNames, files, &hostNames);
  for (size_t k = 0; k < subs.size(); ++k) names_.folders[size_t(subs[k])] = std::move(hostNames[k]);
  // What it holds under the files' names is looked at as they are written.
  if (merged) LookInto(held, subs, {});
  bool& holds = made_[size_t(slot)].holds;
  if (subs.empty() && files.empty()) holds = true;
  const size_t folderPath = destination_.Path(slot).size();
  for (size_t k = 0; k < files.size() && !holds; ++k)
    if (folderPath + here.Next(files[k], true).size() <= kMaxHostPath) holds = true;
  for (int32_t sub : subs) work_.Folders().Record(sub)->TargetSlot = slot;
}

void TFolderMaker::Fill(int32_t folder, int32_t slot, const TFolder& held, bool merged) {
  if (filesOf_) {
    FillFolders(folder, slot, held, merged);
    return;
  }
  const TFolderId id = work_.Folders().Record(folder)->FolderId;
  const std::vector<int32_t>& subs = foldersByParent_[id];
  const std::vector<int32_t>& files = filesByParent_[id];
  NameEntries(subs, files);
  if (merged) LookInto(held, subs, files);
  if (subs.empty() && files.empty()) made_[size_t(slot)].holds = true;
  const size_t folderPath = destination_.Path(slot).size();
  for (int32_t f : files) {
    work_.Files().Record(f)->TargetSlot = slot;
    if (folderPath + names_.files[size_t(f)].size() <= kMaxHostPath) made_[size_t(slot)].holds = true;
  }
  for (int32_t sub : subs) work_.Folders().Record(sub)->TargetSlot = slot;
}

void TFolderMaker::Create(int32_t folder, int32_t parentSlot) {
  const int32_t slot = MakeOne(folder, parentSlot);
  if (slot == 0) return;
  const std::vector<int32_t>& subs = foldersByParent_[work_.Folders().Record(folder)->FolderId];
  for (int32_t sub : subs) {
    if (ended_) return;
    Create(sub, slot);
  }
}

void TFolderMaker::RemoveUnused(int32_t firstMade) {
  // A folder lies after the one it is in.
  for (int32_t slot = destination_.Count(); slot-- > firstMade;) {
    if (made_[size_t(slot)].holds) {
      made_[size_t(made_[size_t(slot)].parent)].holds = true;
    } else if (made_[size_t(slot)].own) {
      destination_.RemoveMade(slot);
    }
  }
}

bool TFolderMaker::Run(TRunOutcome& outcome) {
  IndexByParent();
  made_.assign(size_t(destination_.Count()), TMade());
  const int32_t firstMade = destination_.Count();
  for (int32_t i = work_.FolderCount() - 1; i >= 0 && !ended_; --i)
    if (work_.Folders().Record(i)->TargetSlot == -1) Create(i, 0);
  if (ended_) return false;
  RemoveUnused(firstMade);
  // The files of the branches left: not written.
  for (int32_t i = 0; i < work_.FileCount(); ++i)
    if (work_.Files().Record(i)->TargetSlot == 0) ++outcome.notWritten;
  return true;
}

}  // namespace

bool CreateTargetFolders(TWindowRef owner, TFileCollection& work, TDestination& destination, TTargetNames& names,
                         const TFolderLabel& labelOf, TRunOutcome& outcome, const TFolderReport& report,
                         const TFolderFileNames& filesOf) {
  return TFolderMaker(owner, work, destination, names, labelOf, report, filesOf).Run(outcome);
}

bool SelectTargets(TWindowRef owner, TFileCollection& source, const std::vector<int32_t>& indices,
                   const TFolder& root, TFileCollection& work, TTargetNames& names,
                   const std::function<bool()>& goOn) {
  bool yesToAll = false;
  std::vector<std::string> selected;
  for (int32_t index : indices)
    if (const TDirRecordEx* item = source.GetItem(index)) selected.push_back(item->Name.Str());
  THostNames top(selected);
  for (int32_t index : indices) {
    const TDirRecordEx* item = source.GetItem(index);
    if (item) {
      TDirRecordEx record = *item;
      const bool folder = index < 0;
      const std::string name = top.Propose(record.Name.Str(), !folder);
      // Only what is there before anything is written may be replaced.
      const bool existing = folder ? IsFolderEntry(root, name) : EntryExists(root, name) && !IsFolderEntry(root, name);
      int answer = mrYes;
      if (!yesToAll) {
        answer = folder ? AskReplaceFolder(owner, root, name) : AskReplaceFile(owner, root, name);
        if (answer == mrCancel) return false;
        if (answer == mrYesToAll) yesToAll = true;
      }
      if (answer == mrYes || answer == mrYesToAll) {
        top.Claim(name);
        record.TargetSlot = -1;
        *(folder ? work.Folders() : work.Files()).AppendRecord() = record;
        names.AddSelected(folder, name, existing);
      }
    }
    if (goOn && !goOn()) return false;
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

int AskReplaceFile(TWindowRef owner, const TFolder& folder, const std::string& name) {
  if (!EntryExists(folder, name) || IsFolderEntry(folder, name)) return mrYes;
  return AskReplaceExisting(owner, folder.PathOf(name));
}

int AskReplaceFolder(TWindowRef owner, const TFolder& folder, const std::string& name) {
  if (!IsFolderEntry(folder, name)) return mrYes;
  return ShowMessageBox(owner,
                        "Folder " + folder.PathOf(name) +
                            " already exists.^^If the files or sub-folders in the existing folder have the same "
                            "names^^as files or sub-folders in the folder you are moving, they will be "
                            "replaced.^^Do you still want to move the folder?",
                        mkWarning, kReplaceButtons, kReplaceHelp);
}

bool CheckExistingTarget(TWindowRef owner, const TFolder& folder, const std::string& name, const TDirRecordEx& record,
                         TTargetBook& book, bool& replace) {
  replace = false;
  const int64_t size = record.Size;
  // A link (even one that points nowhere) or a FIFO under the name is there
  // as much as a file is.
  if (!EntryExists(folder, name)) {
    book.TotalSize = AddSizes(book.TotalSize, size);
    book.MaxSize = std::max(book.MaxSize, size);
    ++book.NewCount;
    return true;
  }
  // A folder of the target's name is in the way as much as a file is.
  if (!(book.AnswerFlags & 2)) {
    const int answer = AskReplaceExisting(owner, folder.PathOf(name));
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
