#pragma once
// What every worker that writes files shares: the writing primitives the
// disc reader calls, the file written unseen in the target's folder, the
// record's date on the finished file, putting it in place under its name, the
// overwrite questions, and the free-space check of the extraction workers.
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "disc/model/kDepot.h"
#include "disc/model/kFileCol.h"
#include "foundation/kMsgService.h"
#include "foundation/kNewFile.h"
#include "foundation/kProgressApi.h"
#include "foundation/kSysUtil.h"

namespace vt {

class TVolume;

// The texts the workers show.
inline constexpr const char* kFileNameTooLong = "^^File name is too long. Unable to copy this file.";
inline constexpr const char* kTempNameTooLong =
    "^^Temporary file name is too long. Unable to copy this file.";
inline constexpr const char* kCannotCreateTempFiles =
    "Fatal error. Unable to create temporary file.^^Files Copying is terminated.";
inline constexpr const char* kCannotWriteTempFiles =
    "Fatal error. Unable to write in temporary file.^^Make sure the disk is not full or "
    "write-protected.^^Files Copying is terminated.";

// All of count bytes written, in writes of at most 64 KB (kCopFil.cpp says
// why); false for fd -1, a failure or a short write.
bool WriteBufferToFile(int fd, const void* buffer, int64_t count);
// count bytes written at position; the file position is then just past them.
bool WriteBufferAt(int fd, int64_t position, const void* buffer, int64_t count);
// Count zero bytes written through WriteBufferToFile; true at once for 0.
bool WriteZeroBlock(int fd, int64_t count);

// True when the path fits the platform's limit.
inline bool PathFits(const std::string& path) { return path.size() <= kMaxHostPath; }

// The file a worker writes while the disc is read (kNewFile.h): unnamed, or
// a temporary of the program's own name, in the target's folder. When it
// cannot be opened, tooLong tells a name that would not fit, else error
// holds errno.
struct TTempFile {
  TNewOutput out;
  bool tooLong = false;
  int error = 0;
  // A write the destination refused for this file alone (EndsTheRun false:
  // EFBIG past FAT's 4 GiB or ulimit -f, fusefat's EPERM past 4 GiB,
  // EINVAL, EOVERFLOW, ...): its errno. That file's fault, not the disk's:
  // it is read no further, dropped at its end and named, and the run goes on.
  std::atomic<int> refused{0};
  bool Refused() const { return refused.load(std::memory_order_acquire) != 0; }
  // Takes a failed write's errno: true when it is this file's alone (and
  // then noted), false when the run must end (failure then says why: a
  // refusal of a destination with no free block left becomes ENOSPC).
  bool NoteWriteFailure(int& failure);
  // It could not be opened because its folder was removed while the run
  // wrote: that folder's fault, said of the folder.
  bool gone = false;
  int Fd() const { return out.Fd(); }
};
bool OpenTempFile(TTempFile& temp, const TFolder& folder);

// Errors of a write, a sync or a close after which the destination takes
// nothing more: it is full, read-only, gone or failing. Any other refusal is
// the one file's.
bool EndsTheRun(int error);
// What is said of a file whose write the destination refused (error):
// "it is too large for the destination's file system" for EFBIG, else the
// system's words.
std::string RefusedWriteReason(int error);
// The message of a write that ends the run: the text of the worker's kind
// ("Fatal error. Unable to write in temporary file...") and the file that was
// being written, with the system's words, or, when folder is given and was
// removed, "the destination folder /x is gone".
std::string RunEndingWriteText(const std::string& text, const std::string& discPath, int error,
                               const TFolder* folder = nullptr);
// The reason of a file whose folder in the destination was removed while the
// run wrote: "the destination folder /x/y is gone".
std::string FolderGoneReason(const std::string& folderPath);
// Whether a held folder is no longer there (removed while the run wrote).
bool FolderGone(const TFolder& folder);
// Errors with which opening or looking at a folder of the destination by its
// name finds another entry there, or none: the folder was replaced (moved
// away, a link or a file put in its place) or removed. Any other error is
// the system's, said with its words.
inline bool NamesAnotherEntry(int error) { return error == ENOENT || error == ENOTDIR || error == ELOOP; }
// Errors of opening a folder of the destination that every other folder
// would meet too (no descriptor left, the destination failing): the run
// ends once, with that cause, instead of losing folder after folder.
bool FolderErrorEndsTheRun(int error);
// The reason of a file whose folder in the destination could not be opened
// again: "the destination folder /x/y could not be opened (Permission
// denied)".
std::string FolderNotOpenedReason(const std::string& folderPath, int error);

// Folder descriptors a run's destination keeps open at most, beside the
// chosen folder's: fewer when the soft limit of open files leaves less room
// beside what the writer may hold at once (kWriterDescriptors), never fewer
// than kFewestHeldFolders (a folder let go is opened again when needed).
inline constexpr size_t kHeldFolders = 64;
inline constexpr size_t kFewestHeldFolders = 8;
// What a writer may hold open at once besides: the folders of the files
// queued for it (a pack of small files names a few, and the queue holds a
// fixed number of blocks) and the files being written.
inline constexpr size_t kWriterDescriptors = 112;

// The destination of a run, held from the folder chosen down: slot 0 is that
// folder, opened once as the run starts (it may be a link, followed then),
// and every folder the run makes or merges into is a slot beneath its
// parent's, opened beneath it without following a link. Files are made in a
// slot's folder by its descriptor, never by a path; paths are kept for
// messages. However many folders the disc has, only the descriptors of the
// HeldLimit() folders used last stay open: one that was let go is opened
// again (by Intact, beneath the chosen folder in one call that follows no
// link; by Folder, beneath the nearest folder above it that is held) and
// must be the folder the run knew (its device and inode); below it, the
// descriptor held is trusted. A folder whose name in its parent no longer leads to it (moved
// away, a link put in its place) is found replaced, and so is everything in
// it; one that cannot be opened again for another reason is lost for the run
// with that reason, unless the reason ends the run (FolderErrorEndsTheRun:
// the caller is told, and nothing is marked). The descriptors to sync are
// opened when the run starts, so that a write error is reported to this run
// whoever syncs in between.
class TDestination {
 public:
  // Opens the chosen folder; false, with errno in error, when it cannot be.
  bool Open(const std::string& path, int& error);
  bool IsOpen() const { return !nodes_.empty(); }
  const TFolder& Root() const { return nodes_.front().held; }
  int32_t Count() const { return int32_t(nodes_.size()); }
  // A folder made (made) or merged into beneath slot parent: its new slot.
  int32_t Add(int32_t parent, const std::string& name, const TFolder& folder, bool made);
  // The folder's path, ending with "/", for messages.
  const std::string& Path(int32_t slot) const { return nodes_[size_t(slot)].path; }
  const std::string& Name(int32_t slot) const { return nodes_[size_t(slot)].name; }
  int32_t Parent(int32_t slot) const { return nodes_[size_t(slot)].parent; }
  // Removes the folder of slot, which the run made and left empty.
  void RemoveMade(int32_t slot);
  // The folder of slot, open; invalid when it or one above it was found
  // replaced or lost (replaced: that slot), or could not be opened for a
  // reason that ends the run (error: the errno; Unopened: that slot).
  TFolder Folder(int32_t slot, int32_t* replaced = nullptr, int* error = nullptr);
  // Whether the path of slot's folder, from the chosen one down, still leads
  // to it through no link: one openat2 beneath the chosen folder, which
  // leaves the folder held (one held already is opened again all the same:
  // its descriptor says nothing of its path). Where another entry is met,
  // every level is looked at (one fstatat each), to find which: false, with
  // the first found replaced; an error that is no other entry's (EACCES, EMFILE, EIO) is the
  // folder's, which is lost or, for one that ends the run, only told (error
  // set as Folder's).
  bool Intact(int32_t slot, int32_t& replaced, int* error = nullptr);
  // The folder that could not be opened or looked at, as last said in error.
  int32_t Unopened() const { return unopened_; }
  // The descriptors of folders below the chosen one kept open at most.
  size_t HeldLimit() const { return heldLimit_; }
  // Whether slot lies in (or is) a folder found replaced.
  bool Replaced(int32_t slot) const;
  // The folder of slot, found removed as a file was put in it: it is
  // replaced, and said so as removed.
  void MarkGone(int32_t slot);
  bool Gone(int32_t slot) const { return nodes_[size_t(slot)].gone; }
  // Why a file of slot, whose folder was found replaced or removed, is not
  // written: "its folder in the destination was replaced", "the
  // destination folder /x is gone", or that it could not be opened.
  std::string WhyLeft(int32_t slot) const;
  // The errno with which the folder of slot was lost, when it was not
  // replaced but could not be opened again (0: replaced).
  int LostBy(int32_t slot) const { return nodes_[size_t(slot)].error; }
  // The folder of slot was made under another name than the disc's (a
  // fallback, a cut name): what goes into it, or below it, is not under its
  // path.
  void SetRenamed(int32_t slot) { nodes_[size_t(slot)].renamed = true; }
  bool Renamed(int32_t slot) const;
  // The folder a file of slot goes into: checked (Intact) whenever the
  // files move on to another folder, so that a folder swapped while the run
  // writes is found before its next file goes in. Invalid when the folder
  // was found replaced; newly is then the slot found replaced when that was
  // not said before, else -1; or when it could not be opened (error, as
  // Folder's).
  TFolder FileFolder(int32_t slot, int32_t& newly, int* error = nullptr);
  // Checks every folder of the run, each once beneath its parent checked
  // just before (one fstatat from the chosen folder): the slots found
  // replaced that were not said before. A folder that cannot be looked at
  // now is passed over.
  std::vector<int32_t> NewlyReplaced();
  // True the first time it is asked of slot: a folder found replaced is said once.
  bool FirstNotice(int32_t slot);
  // What messages call the folder of slot: the disc's folder it holds.
  void SetLabel(int32_t slot, std::string label) { nodes_[size_t(slot)].label = std::move(label); }
  const std::string& Label(int32_t slot) const { return nodes_[size_t(slot)].label; }
  // What the run put into slot: its folder is synced at the end where a
  // FUSE daemon hears nothing else.
  void Touch(int32_t slot) { nodes_[size_t(slot)].touched = true; }
  // Puts what the run wrote on the medium: one syncfs for each file system
  // its folders lie on, and on a FUSE destination (whose daemon no syncfs
  // reaches: its files were synced as they were finished) an fsync of each
  // folder it wrote into. While it waits the form's first panel says that
  // the run is writing to the destination, with its bar full (the worker
  // shows its totals itself), Cancel is disabled (the system cannot be
  // stopped there) and the dialog stays alive.
  // False, with errno in error and the folder in which, when something
  // written did not reach the medium or a folder could not be synced.
  bool Sync(IProgressForm* form, int& error, std::string& which);

 private:
  struct TNode {
    int32_t parent = -1;
    std::string name, path;
    dev_t device = 0;
    ino_t inode = 0;
    TFolder held;  // may be let go (not the root's)
    uint64_t used = 0;
    std::string label;
    bool made = false;
    bool replaced = false;
    bool gone = false;  // replaced by nothing: removed
    int error = 0;      // lost with this errno, not replaced
    bool renamed = false;
    bool said = false;
    bool touched = false;
  };
  void Hold(int32_t slot, TFolder folder);
  // The path of slot's folder beneath the chosen one ("a/b").
  std::string Beneath(int32_t slot) const;
  // Whether slot's path beneath the chosen folder leads to it through no
  // link, in one openat2 (and the fstat of what it opened): held then.
  // False for anything else, with the errno met (0: another
  // folder there).
  bool StillThere(int32_t slot, int& failure);
  bool IntactByLevels(int32_t slot, int32_t& replaced, int* error);
  // The slot is replaced (error 0) or lost by error: nothing more goes there.
  void MarkReplaced(int32_t slot, int error = 0);
  // What a failure to open or look at the folder of slot makes of it: it is
  // marked replaced or lost (replaced: the slot), or, for an error that ends
  // the run, only told (error). False either way.
  bool Failed(int32_t slot, int failure, int32_t* replaced, int* error);
  std::vector<TNode> nodes_;
  std::vector<int32_t> open_;  // slots whose descriptors are held, not the root
  size_t heldLimit_ = kHeldFolders;
  uint64_t clock_ = 0;
  int32_t lastFileSlot_ = -1;
  int32_t unopened_ = -1;
  // One folder of each file system written to, opened when first met.
  std::vector<TFolder> devices_;
};

// What a copy or a rescue runs once its files are written and before it
// waits for the medium (the decoding of packed files), inside its dialog
// (owner), with the files written, each in its folder held.
using TAfterWrites = std::function<void(TWindowRef owner, const std::vector<TWrittenFile>& files)>;

struct TRunOutcome;

// The text of a folder found replaced (or removed: gone) while a run wrote
// into it.
std::string FolderReplacedText(const std::string& destinationPath, const std::string& discPath, bool gone = false);
// Says that the folder of slot was found replaced, or removed, or could not
// be opened again (with the system's words).
void SayFolderReplaced(TWindowRef owner, const TDestination& destination, int32_t slot);
// At the end of a run: says each folder found replaced after its last file
// went in, and takes the files placed there out of the outcome's results
// (they are where that folder went, not under their names), counting them
// as not written. Answers how many were taken out.
int32_t SayFoldersReplacedAtEnd(TWindowRef owner, TDestination& destination, TRunOutcome& outcome);

// When a worker's run began. An entry changed since then is the run's own,
// or another program's of this very moment: it is never replaced nor merged
// into, whatever name it answers to. The file system stamps entries with a
// clock that lags the time by up to a tick, so the run's first entry must
// not be made before that clock has passed the run's start: Settle waits for
// it (milliseconds at most, and nothing at all once a tick has gone by, as it
// has when the first file was read), and PlaceOutput and MakeTargetFolder
// settle before they make anything. Copies share one start.
class TRunStart {
 public:
  TRunStart();
  // A run whose start is known to the file system's clock as `at`.
  explicit TRunStart(const timespec& at);
  // Waits, once, until entries the run makes are stamped later than its
  // start; safe from any thread.
  void Settle() const;
  bool ChangedSince(const struct stat& entry) const;

 private:
  struct TState;
  std::shared_ptr<TState> state_;
};

// Puts a finished output in place under `name` in the folder it was opened
// in. An entry there (as the file system judges names the same) is replaced
// only when mayReplace and it is older than the run; a folder older than the
// run makes the placing fail (EISDIR); any other entry makes the file take
// the first name that is free with "~1", "~2", ... at its end. The path it
// got; empty, with error set, when it could not be placed (it then waits in
// out, unless outcome says it is gone).
std::string PlaceOutput(TNewOutput& out, const std::string& name, bool mayReplace, const TRunStart& run, int& error,
                        TNewOutput::TPlaced* outcome = nullptr);
// A finished file that could not take its name (a folder in the way, a name
// the file system refuses) is kept under the first free "N.tmp" of its
// folder; empty when it could not be kept either (it is then dropped).
std::string KeepUnplaced(TNewOutput& out);
// Errors with which a file system refuses a name it does not take (fusefat:
// EPERM for "*:<>?\| and non-ASCII; ntfs-3g with windows_names: EINVAL;
// exfat-fuse: ENOENT), or one too long for it.
bool IsNameRefused(int error);

// The reason given for a file that is not written because the destination's
// file system takes no file of its size (EFBIG: FAT's 4 GiB, ulimit -f).
inline constexpr const char* kTooLargeReason = "it is too large for the destination's file system";
inline constexpr const char* kNameRefusedReason = "the destination refuses its name";
inline constexpr const char* kNameCutReason = "the destination's names are at most 255 bytes";
// kMaxFileNameChars characters of a name are kept in the disc's records.
inline constexpr const char* kDiscNameCutReason = "its name on the disc is longer than 130 characters";
inline constexpr const char* kPathTooLongReason = "its path in the destination would be too long";
inline constexpr const char* kFolderReplacedReason = "its folder in the destination was replaced";
// What is said of a folder of the disc whose path in the destination would
// be longer than the system takes: it is left out, with all it holds.
std::string BranchLeftOutText(const std::string& discFolderPath);

// Where a finished output ended up.
struct TPlacedOutput {
  enum TKind : uint8_t {
    named,      // under its name, or one with "~1", ...: path
    kept,       // under "N.tmp" (path), since its name cannot be had: reason
    unmoved,    // under "N.tmp" (path) beside a folder of its name from before the run
    notWritten, // nothing of it is left: reason
    refused,    // a write the destination refused for this file alone: dropped, reason
    gone,       // its folder was removed while the run wrote: dropped, reason
    writeFailed // the destination takes no more (full, read-only, gone): dropped, error
  };
  TKind kind = notWritten;
  std::string path;
  std::string reason;
  // Where the file lies (named, kept), or the folder it was to go into
  // (gone): its folder, known and not held (what waits to be said holds no
  // descriptor), and its name there.
  TWrittenFile file;
  int error = 0;  // refused, writeFailed: errno
  // A file placed whose date could not be set (its data is whole, so it
  // stays): errno of that failure, said with the file.
  int dateError = 0;
  // From the policy (TFinishPolicy): the destination's slot of its folder,
  // and whether its name is the disc's cut to fit.
  int32_t slot = 0;
  bool nameCut = false;
  bool discNameCut = false;  // the disc's name is longer than a record keeps
};
// Gives a finished output its place (PlaceOutput); where it cannot take its
// name it is kept under the first free "N.tmp" of its folder, whatever the
// file system did with the name. Never drops a file that could be kept. On
// a FUSE destination the file is synced first: its daemon hears of a
// file's data only through its own fsync.
TPlacedOutput PlaceFinishedOutput(TNewOutput& out, const std::string& name, bool mayReplace, const TRunStart& run);

class TWriteback;

// How a finished file takes its place: policy as data, the same road for
// every worker.
struct TFinishPolicy {
  bool mayReplace = false;  // it may take the place of an entry from before the run
  const TRunStart* run = nullptr;
  bool dated = false;  // the record's date on the file (copy, rescue); else the time of its writing
  TPackedDate date = 0;
  // Where its writeback starts (a file whose writeback did not start as it
  // was written), or null.
  TWriteback* writeback = nullptr;
  int64_t bytes = -1;  // the file's size, when the caller knows it: else asked
  // Where it goes, for what is said of it: the destination's slot of its
  // folder, and whether its name is the disc's cut to fit the destination.
  int32_t slot = 0;
  bool nameCut = false;
  // Its name on the disc is longer than a record keeps (NameCutOnDisc).
  bool discNameCut = false;
};
// The road every finished file takes, on the thread that wrote it: a file
// whose write the destination refused is dropped (refused, with the
// reason); otherwise it gets its date, has its writeback started
// (TWriteback) and takes its place (PlaceFinishedOutput).
TPlacedOutput FinishFile(TTempFile& temp, const std::string& name, const TFinishPolicy& policy);

// What a run made of its files: those written whole with a name of their
// own (the paths, and each in its folder held), the number of files that are
// not there under their names (kept as "N.tmp", refused, left, lost; or
// written whole but renamed: a cut name, a folder made under another name),
// and which of the results are renamed.
struct TRunOutcome {
  std::vector<std::string> results;
  std::vector<TWrittenFile> written;
  std::vector<uint8_t> renamed;  // one for each of results
  int32_t notWritten = 0;
  // Whether written is filled: not when nobody asks for the files held.
  bool keepWritten = true;
  // Whether results and renamed are filled: a caller that only counts the
  // files has them counted by the destination's slot of their folder
  // instead, so that what a run keeps does not grow with its files.
  bool listResults = true;
  std::vector<int32_t> namedBySlot, renamedBySlot;
  // The files under their very names.
  int32_t Named() const {
    if (!listResults) return std::accumulate(namedBySlot.begin(), namedBySlot.end(), int32_t(0));
    return int32_t(std::count(renamed.begin(), renamed.end(), uint8_t(0)));
  }
};
// Takes what became of a finished file, back on the run's own thread, and
// says what the user must hear of it: a named one joins the results (a cut
// name said, NameCutText, and counted, as is one in a folder made under
// another name); one whose folder was removed is said once for its folder
// (SayFolderReplaced); any other but writeFailed is said (SayUnplaced) and
// counted. False when the run ends: for writeFailed (the caller says so,
// RunEndingWriteText), and when the chosen folder itself is gone (said
// here). A file whose date could not be set is said too (DateNotSetText),
// and stays. said, when given, receives the lines said of the file (for a
// report).
bool TakeFinished(TWindowRef owner, const std::string& discPath, const TPlacedOutput& placed,
                  TDestination& destination, TRunOutcome& outcome, std::vector<std::string>* said = nullptr);
// What is said of a file written whole whose date could not be set:
// "\Docs\a.txt was written as /dest/Docs/a.txt, but its date could not be
// set: " and the system's words.
std::string DateNotSetText(const std::string& discPath, const std::string& hostPath, int error);
// What is said of a disc file that is not under its name: "\Docs\q\"x.txt
// was kept as /dest/1.tmp: the destination refuses its name", or "... was not
// written: " and the reason.
std::string KeptText(const std::string& discPath, const std::string& keptPath, const std::string& reason);
std::string NotWrittenText(const std::string& discPath, const std::string& reason);
// Says what became of a finished output that is not under its name (any
// kind but named and writeFailed, which the worker says its own way): asks
// whether a file kept beside a folder of its name goes (AskDeleteUnmovedTemp),
// else shows where it was kept (KeptText) or that it was not written
// (NotWrittenText). The workers place their files on their writer and say
// this once the run is back on its own thread.
void SayUnplaced(TWindowRef owner, const std::string& discPath, const TPlacedOutput& placed);

// Starts writing a finished file's data to the disk without waiting for it,
// so that the wait at the end of the run (TDestination::Sync) is shorter: on
// the copy benchmark this took 7 to 10 % off the median time of a copy
// that ends with its files on the disk.
void StartWriteback(int fd);
// A file's writeback is started each time this much more of it is written.
inline constexpr int64_t kWritebackBytes = 8 << 20;

// Starts the writeback of a run's finished files by the bytes they hold
// together, not file by file: each start is a submission to the device of
// its own, and thousands of small files started one by one cost more than
// their bytes (a quarter of a copy of 20,000 small files). Every
// kWritebackBytes gathered, the file system of the last file is written out
// (syncfs) in a thread of its own, so that neither the writer nor the reads
// wait for the disk; a start asked for while one runs waits for it, and
// later ones go with it. A file of kWritebackBytes or more had its
// writeback started as it was written, and has the rest of it started now.
// Nothing is learnt here of a failure: errors of the writeback stay for the
// run's final sync of its destination (TDestination::Sync), which sees every
// error since the run opened it. A large file's writeback, started every
// kWritebackBytes as it is written, is started in that thread too, so that
// the writer goes on writing while the file system finds the file's blocks
// and sends them. Called by the writer's lanes.
class TWriteback {
 public:
  TWriteback() = default;
  // Waits for a start in flight; one asked for and not begun is left to the
  // run's final sync.
  ~TWriteback();
  TWriteback(const TWriteback&) = delete;
  TWriteback& operator=(const TWriteback&) = delete;

  // fd's file holds `bytes`, all written; onFuse: its file system is FUSE,
  // where each file is synced as it is placed instead.
  void Finished(int fd, int64_t bytes, bool onFuse);
  // fd's file, still being written, grew by kWritebackBytes since its
  // writeback was last started: it is started again (StartWriteback).
  void Grown(int fd);

 private:
  // Hands a copy of fd to the thread as `slot`'s descriptor.
  void Ask(int fd, int TWriteback::*slot);
  void Loop();

  int64_t gathered_ = 0;  // bytes of finished files since the last start
  std::mutex lock_;
  std::condition_variable asked_;
  int pending_ = -1;  // a descriptor of the file system to write out, owned
  int grown_ = -1;  // a descriptor of the file whose writeback to start, owned
  bool stop_ = false;
  std::thread thread_;
};
inline constexpr const char* kWritingToDestination = "Writing to the destination...~~Waiting until it is all on the disk";
// The message of a destination that did not take all that was written.
std::string SyncFailedText(const std::string& destination, int error);
// The message of a destination folder that cannot be opened as a run starts.
std::string DestinationNotOpenedText(const std::string& destination, int error);

// errno of the last WriteBufferToFile of this thread that failed since
// ClearLastWriteError (0: none).
int LastWriteError();
void ClearLastWriteError();

// The 7-byte recording date of a packed date as a file time (100 ns since
// 1601, UTC); the date is local wall-clock time. The current time when the
// date is not a valid calendar date.
uint64_t PackedDateToFileTimeOrNow(TPackedDate date);
// Gives an open file the record's date as its modification time; false,
// with errno set, when it cannot.
bool SetFileDateFromRecord(int fd, TPackedDate date);

// The answer to a file that could not take its name (KeepUnplaced): asks
// whether to delete it (Yes deletes it).
void AskDeleteUnmovedTemp(TWindowRef owner, const TPlacedOutput& kept);

// A host name with tail k ("~k"), cut on a character boundary to keep within
// a host name: a file's tail goes before its extension (a last full stop
// and at most kMaxKeptExtension bytes), so that it still opens by its type;
// a folder's at its end.
std::string HostNameWithTail(const std::string& name, int k, bool file);
// Whether the disc's name is longer than the destination takes (255 bytes),
// so that its host name is cut.
inline bool HostNameCut(const std::string& discName) { return discName.size() > kMaxHostName; }
// Whether the name of `file` is the start of a longer name on the disc: the
// listing of its folder in volume says so (TFolderDamage::cut).
bool NameCutOnDisc(const TVolume* volume, const TDirRecordEx& file);
// What is said of an entry whose name was cut to fit: "\Docs\<long> was
// written as /dest/Docs/<cut>: the destination's names are at most 255 bytes".
// reason: kDiscNameCutReason for a name the disc holds longer than a record
// keeps.
std::string NameCutText(const std::string& discPath, const std::string& hostPath,
                        const std::string& reason = kNameCutReason);
// Why a name was cut: on the disc (kDiscNameCutReason), by the destination
// (kNameCutReason), or both.
std::string CutReason(bool onDisc, bool byDestination);

// The host names of the entries a worker writes into one folder. Names that
// meet there once made legal (MakeSafeFileName, after the readers stripped
// versions and cut long names) would overwrite one another inside one run:
// a later one gets "~1", "~2", ... (a file's before its extension), as a name
// the ISO reader cut does, never a name that another entry of the folder has.
class THostNames {
 public:
  // Every name the folder's entries have, so that none of them is given away.
  explicit THostNames(std::vector<std::string> names);
  // The host name the entry of this name gets now (a file's, or a
  // folder's); Claim keeps it.
  std::string Propose(const std::string& name, bool file) const;
  void Claim(const std::string& hostName) { claimed_.insert(hostName); }
  std::string Next(const std::string& name, bool file) {
    std::string hostName = Propose(name, file);
    Claim(hostName);
    return hostName;
  }

 private:
  // The names as given, made legal into names_ only once two names meet.
  mutable std::vector<std::string> given_;
  mutable std::set<std::string> names_;
  std::set<std::string> claimed_;
  // By name made legal: the first "~N" tail not yet found taken.
  mutable std::map<std::string, int> nextTail_;
};

// The host name each record of a worker's collection is written under, by
// its index among the files or the folders, and what it may take the place
// of: an entry that was there before the run, one the user agreed to replace
// or merge into (the selected items) or one that lay in a folder merged into
// (those inside it). Whether two names are one is the destination's answer,
// so an entry is judged there before anything of the run is written beside it.
struct TTargetNames {
  std::vector<std::string> files, folders;
  std::vector<uint8_t> replaceFiles, mergeFolders;
  // The destination's slot of each folder made or merged into (0: none).
  std::vector<int32_t> folderSlots;
  TRunStart run;
  // Whether an entry's name is the start of a longer one on the disc
  // (NameCutOnDisc of the run's volume); unset: none is.
  std::function<bool(const TDirRecordEx&)> cutOnDisc;
  // File `index` of work: its name given, or else its name made legal.
  std::string FileName(TFileCollection& work, int32_t index) const;
  bool MayReplace(int32_t index) const {
    return index >= 0 && size_t(index) < replaceFiles.size() && replaceFiles[size_t(index)];
  }
  // A selected item: its host name and whether it may replace (a file) or
  // merge into (a folder) what is there: an entry the question was about.
  void AddSelected(bool folder, const std::string& name, bool existing);
};

// Whether an entry of this name is there in folder (a link is not
// followed), and whether it is a folder.
bool EntryExists(const TFolder& folder, const std::string& name);
bool IsFolderEntry(const TFolder& folder, const std::string& name);

// What became of a folder of the disc that is not under its path in the
// destination, for a run's report: the disc's folder (label), why, the text
// said, and whether nothing of it was written (lost) or it was made under
// another name.
struct TFolderNotice {
  std::string label, reason, text;
  bool lost = false;
};
using TFolderReport = std::function<void(const TFolderNotice&)>;
using TFolderLabel = std::function<std::string(const TDirRecordEx& folder)>;
// The name a folder of the disc gets when the destination refuses its own,
// or a file of its name from before the run is in the way: the first free
// "N.dir" of its parent, a form no file of the run takes.
inline constexpr const char* kKeptFolderSuffix = ".dir";
// What is said of a folder made under another name: "\Docs\<x> was made as
// /dest/Docs/1.dir: the destination refuses its name".
std::string FolderKeptText(const std::string& discFolderPath, const std::string& madePath, const std::string& reason);

// Recreates the trees of the selected folders (target slot -1, their names
// already in names) under the destination's root: each folder made is a
// slot of the destination, and every file and folder inside it gets its
// slot and its host name. A folder of its name that was there before the
// run is merged into when it may be (names); one the run made itself (two
// names the file system takes for one) makes the new folder take a name
// with "~1", "~2", ... A folder merged into is looked at before anything is
// written there: the entries whose names it holds may replace or merge into
// what it holds, and the temporary files of a run killed there go.
// Each folder that is not made under its own name is said (labelOf names
// the disc's folder; each folder made is labelled so) and handed to report,
// and the run goes on with the rest:
// - one whose name the destination refuses, or in whose place a file from
//   before the run lies, is made as "N.dir" (FolderKeptText); a cut name is
//   said (NameCutText); both are marked renamed in destination;
// - one that cannot be made even so, or whose path would be longer than the
//   system takes (PATH_MAX), is left with everything in it (its files keep
//   target slot 0, counted in outcome.notWritten);
// - one found replaced as it is made, or to be made in a folder found
//   replaced (a link put in its place, the folder moved away), is said
//   ("... was replaced while the run wrote into it") and left likewise.
// Folders made only for what was left (nothing in them fits) are removed
// again. False, after "Unable to create folder: " and the path, only when
// the destination takes no more (full, read-only, failing: EndsTheRun).
//
// A run whose collection holds the folders only, and takes their files later
// a batch at a time, gives filesOf: the names on the disc of a folder's
// files, in the order it takes them. Their host names are then made again as
// they are taken (FolderFileNamer), and what a folder merged into holds under
// them is looked at then.
using TFolderFileNames = std::function<std::vector<std::string>(const TDirRecordEx& folder)>;
bool CreateTargetFolders(TWindowRef owner, TFileCollection& work, TDestination& destination, TTargetNames& names,
                         const TFolderLabel& labelOf, TRunOutcome& outcome, const TFolderReport& report = {},
                         const TFolderFileNames& filesOf = {});
// The host names of one folder's entries, made in one order: its folders
// first, as they are made first, then its files (all given by their names on
// the disc). Answers the namer with the folders' names taken, into subNames
// when given; its Next(name, true), called for each file in turn, is the
// file's host name.
THostNames FolderFileNamer(const std::vector<std::string>& subs, const std::vector<std::string>& files,
                           std::vector<std::string>* subNames = nullptr);

// Takes the selected items (index >= 0 a file, < 0 a folder, of source) that
// are to be written into the destination's root into work (target slot -1)
// and names: an item whose name is taken there is asked about
// (AskReplaceFile, AskReplaceFolder; Yes to All asks no more), and only what
// was there before anything is written may be replaced or merged into.
// goOn, when given, is asked after each item (a disc gone ends the
// selection). False for Cancel or when goOn says no; work may be empty.
bool SelectTargets(TWindowRef owner, TFileCollection& source, const std::vector<int32_t>& indices,
                   const TFolder& root, TFileCollection& work, TTargetNames& names,
                   const std::function<bool()>& goOn = {});

// A deleted entry of a UDF folder (its file identifier marked deleted, a
// deleted folder listed as a file): the folder no longer holds it, whatever
// of its data the disc still has, so it is never written as a file.
inline bool IsDeletedEntry(const TDirRecordEx& record) { return (record.Flags & efDeleted) != 0; }
inline constexpr int kDeletedEntryHelp = 1082;
// Says that the deleted entry `name` is left out of what is copied; the
// user may tick "Don't show this message again".
void SayDeletedEntryLeftOut(TWindowRef owner, const std::string& name);
// Takes the deleted entries out of what a listing added to `work` (its files
// from `firstFile` on, its folders from `firstFolder` on), in order, each
// handed to `dropped` first.
void DropDeletedEntries(TFileCollection& work, int32_t firstFile, int32_t firstFolder,
                        const std::function<void(const TDirRecordEx&)>& dropped);

// The overwrite questions (Yes, Yes to All, No, Cancel) about `name` in
// folder. Asked only when an entry that is not a folder (a file, a link, a
// FIFO), or a folder, is there under that name (links are not followed);
// otherwise the answer is Yes.
int AskReplaceFile(TWindowRef owner, const TFolder& folder, const std::string& name);
int AskReplaceFolder(TWindowRef owner, const TFolder& folder, const std::string& name);

// Size bookkeeping of the extraction workers' free-space check.
struct TTargetBook {
  int32_t NewCount = 0;
  int64_t MaxSize = 0;
  int64_t TotalSize = 0;
  int64_t ReplacedSize = 0;
  uint32_t AnswerFlags = 0;  // bit 1: Yes to All was given
};
// For one record and its target: counts a new file, or asks whether to
// replace an existing one (a folder of that name is asked about as a file is;
// the move onto it fails later, and says so). replace tells whether the worker may overwrite it
// (a field of its own, so the record's flag bits keep their meaning). False
// means Cancel.
bool CheckExistingTarget(TWindowRef owner, const TFolder& folder, const std::string& name, const TDirRecordEx& record,
                         TTargetBook& book, bool& replace);

// Whether bytes (plus one allocation unit of slack per new file) fit the file
// system holding destinationPath; asks to proceed when they may not. False
// without a question for an empty or relative path or no bytes.
bool CheckFreeSpace(TWindowRef owner, int helpContext, const std::string& destinationPath,
                    int32_t fileCount, int64_t bytes);

}  // namespace vt
