#pragma once
// Creating output. Every file and folder the program makes comes from here:
// a new name is claimed by creating it exclusively, so that an entry already
// there (a symbolic link, a FIFO, another user's file) is never opened,
// followed or replaced; names are tried a bounded number of times; and a file
// being written shows under its name only once it is whole, so that a run
// killed at any moment leaves either the old entry or the complete new file.
// Whether two names are "the same" is always the file system's answer (an
// exclusive create, a rename that refuses to replace), never a comparison of
// strings: a FAT stick folds case, a Linux folder does not.
//
// A destination is held, not named: the folder is opened once (TFolder) and
// every entry in it is made, opened, renamed and removed relative to that
// descriptor, each sub-folder opened beneath its parent without following a
// link. A path rebuilt at each step would let whatever swaps one of its
// folders for a link redirect the writes; paths remain only for messages.
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/pUniqueFd.h"

namespace vt {

// What MakeFolderIn made of a folder.
enum class TFolderMade {
  made,     // made and opened: the very folder made
  taken,    // an entry holds the name (EEXIST): nothing was made
  refused,  // it could not be made (error says why)
  notOwn,   // the name was made, but it no longer leads to the folder made (a link or
            // another folder put in its place as it was opened): nothing was opened
};

// A folder held open by its descriptor, with the path it had when opened
// (ending with "/", for messages only). Copies share the descriptor, which
// closes when the last copy goes. The descriptor is never listed (its
// position is shared by every copy): a listing opens "." of its own.
class TFolder {
 public:
  TFolder() = default;
  // The folder at path, opened once: a link there is followed (the folder
  // the user chose may be one, and the program's own folders are named by
  // the user's environment). Invalid, with errno in error, when it cannot be.
  static TFolder Open(const std::string& path, int* error = nullptr);
  // The sub-folder `name` (one component) beneath this one, never through a
  // link: openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS where the
  // kernel has it, else openat with O_NOFOLLOW | O_DIRECTORY. A link or any
  // other entry there gives ELOOP or ENOTDIR.
  TFolder Child(const std::string& name, int* error = nullptr) const;
  // The folder at `relative` (names joined by "/") beneath this one, reached
  // in one call that follows no link and never leaves this folder (openat2
  // with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS). Invalid, with errno in error,
  // when it cannot be: ENOSYS where the kernel lacks openat2, and the caller
  // then goes down one Child at a time.
  TFolder Beneath(const std::string& relative, int* error = nullptr) const;

  bool Valid() const { return fd_ && fd_->Valid(); }
  int Fd() const { return fd_ ? fd_->Get() : -1; }
  const std::string& Path() const { return path_; }
  std::string PathOf(const std::string& name) const { return path_ + name; }
  dev_t Device() const { return device_; }
  ino_t Inode() const { return inode_; }
  // Whether the folder lies on a FUSE file system: syncfs does not reach its
  // daemon there, a per-file fsync does.
  bool OnFuse() const { return fuse_; }
  // Whether the entry st (an lstat) is this very folder.
  bool Is(const struct stat& st) const {
    return S_ISDIR(st.st_mode) && st.st_dev == device_ && st.st_ino == inode_;
  }
  // Whether `name` in parent still leads to this folder (one fstatat).
  bool StillNamed(const TFolder& parent, const std::string& name) const;

 private:
  // Made under a name of its own, a folder takes its path with its name.
  friend TFolderMade MakeFolderIn(const TFolder& parent, const std::string& name, TFolder& made, int& error,
                                  mode_t mode);
  // Takes fd, learning its identity (and, on a new device, its file system).
  static TFolder Held(int fd, std::string path, const TFolder* parent, int* error);

  std::shared_ptr<platform::UniqueFd> fd_;
  std::string path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  bool fuse_ = false;
};

// A file a run wrote: its folder, known by its path and its identity but
// not held open (a run of thousands of folders keeps no descriptor for each
// of them), and its name there. The file is reached through its folder,
// opened again for it and only as that very folder.
struct TWrittenFile {
  TWrittenFile() = default;
  TWrittenFile(const TFolder& folder, std::string fileName)
      : folderPath(folder.Path()), device(folder.Device()), inode(folder.Inode()), name(std::move(fileName)) {}
  std::string folderPath;  // ends with "/"
  dev_t device = 0;
  ino_t inode = 0;
  std::string name;
  std::string Path() const { return folderPath + name; }
  bool Known() const { return !folderPath.empty(); }
  // The folder, opened again by its path: invalid, with errno in error
  // (ESTALE when its path now leads to another folder), when it is not
  // there as the run left it.
  TFolder OpenFolder(int* error = nullptr) const;
  bool SameFolder(const TWrittenFile& other) const { return device == other.device && inode == other.inode; }
  bool In(const TFolder& folder) const {
    return folder.Valid() && folder.Device() == device && folder.Inode() == inode;
  }
};

// The path by which a program handed a path reaches `name` of a held folder:
// through /proc/self/fd, which leads to the folder itself wherever it went,
// where /proc is there; else the folder's path.
std::string HeldPath(const TFolder& folder, const std::string& name);

// The n-th name to try (n counts from 0). An empty name ends the search with
// ENAMETOOLONG: the source gives one only when its names no longer fit.
using TNameSource = std::function<std::string(uint32_t n)>;

struct TNewEntry {
  int fd = -1;       // a file: open for reading and writing
  std::string path;  // empty when nothing was created
  int error = 0;     // errno of the failure
  bool Created() const { return !path.empty(); }
};
// The first name of `names` that no entry holds, created as a new file
// (O_CREAT | O_EXCL, which neither follows nor opens what is there). At most
// `tries` names; any failure other than a name being taken ends the search.
TNewEntry CreateExclusiveFile(const TNameSource& names, uint32_t tries, mode_t mode = 0666);
// The same for a folder (mkdir, private by default as mkdtemp makes them).
TNewEntry CreateExclusiveFolder(const TNameSource& names, uint32_t tries, mode_t mode = 0700);
// The same inside a held folder: the names are names of entries in it.
TNewEntry CreateExclusiveFileIn(const TFolder& folder, const TNameSource& names, uint32_t tries, mode_t mode = 0666);
// Makes the folders of path that are missing, each one a folder of the
// user's own making; an entry of a name that is no folder stops it.
bool MakeFolders(const std::string& path, mode_t mode = 0755);

// Six letters or digits drawn at random: 56 billion names, so that nobody
// can take them all in advance.
std::string RandomNameToken();
// The program's own temporary files: ".vantorel-" + a token + ".tmp", hidden
// in the destination's listings. Only names of exactly this form are ever
// removed as the program's leftovers.
std::string TemporaryName();
bool IsTemporaryName(std::string_view name);

// The moment this process started, as the file system's clock reads it.
timespec ProgramStartTime();
// Removes from folder the temporary files a run killed earlier left there:
// regular files of this user whose names are the program's own (or that
// `legacy` accepts), changed last before `olderThan` (by default the start of
// this process) and held by no run: a run holds a lock on each temporary
// file it writes (flock), so one still being written, even by a run that
// waits at a question, is left. An empty folder of the program's own name
// (one a run was killed making, MakeFolderIn) goes too. Never follows a link
// and never enters a sub-folder. Answers how many went.
size_t RemoveStaleTemporaries(const TFolder& folder, const std::function<bool(std::string_view)>& legacy = {},
                              timespec olderThan = ProgramStartTime());
size_t RemoveStaleTemporaries(const std::string& folder, const std::function<bool(std::string_view)>& legacy = {},
                              timespec olderThan = ProgramStartTime());

// Removes every temporary file of the program's own name that this process
// has open, from a signal handler: only calls a handler may make. The file
// of a write in progress goes with it.
void RemoveOpenTemporariesNow();

// One new file, written where nobody sees it and placed under its name whole.
// In a folder whose file system has unnamed files (O_TMPFILE) it has no name
// at all until it is placed, so nothing is left behind by a kill; elsewhere
// (FAT, FUSE, NFS) it is a temporary file of the program's own name in the
// target's folder, locked while it is written.
class TNewOutput {
 public:
  // What became of a file that was to take a name: one answer, read once.
  enum TPlaced {
    placed,  // it has the name
    taken,   // an entry it may not replace has it: the file waits, to take another
    failed,  // it could not take it (error says why): the file waits, to be kept or dropped
    // It is gone, nothing of it placed:
    closeFailed,        // its close failed (a write NFS or FUSE reports only then): what was written may not all be there
    removed,            // something else removed its temporary file while it was written
    refusedAndRemoved,  // the file system refused the name and removed the file with it (fusefat)
  };

  TNewOutput() = default;
  ~TNewOutput() { Discard(); }
  TNewOutput(const TNewOutput&) = delete;
  TNewOutput& operator=(const TNewOutput&) = delete;

  // Opens the file in folder (the folder its target will be in). False with
  // errno in error; ENAMETOOLONG when a temporary name there would not fit.
  bool Open(const TFolder& folder, mode_t mode = 0666, int* error = nullptr);
  // The same, always as a temporary file of the program's own name, for a
  // writer that is handed the file by its path (TemporaryName).
  bool OpenNamed(const TFolder& folder, mode_t mode = 0666, int* error = nullptr);
  int Fd() const { return fd_.Get(); }
  bool IsOpen() const { return fd_.Valid(); }
  const TFolder& Folder() const { return folder_; }
  // The temporary file's name in its folder, and its path for messages;
  // empty for an unnamed file.
  const std::string& TemporaryName() const { return temp_; }
  std::string TemporaryPath() const { return temp_.empty() ? std::string() : folder_.PathOf(temp_); }

  // Gives the written file the name `target` in its folder and closes it. An
  // entry of that name, as the file system judges names the same, is
  // replaced in one step only when `replaceable` accepts it (given its
  // lstat) and it is not a folder (failed, EISDIR); otherwise the answer is
  // `taken` and the file waits to be placed under another name. A link or
  // FIFO that is replaced is never followed or opened. The file is closed,
  // and its close checked, before anything of the user's is replaced: a
  // failed close leaves the old entry as it was (closeFailed). An unnamed
  // file that is to replace an entry is linked in beside it under a
  // temporary name first, known to the end-signal clean-up from the moment
  // it is there; when the rename over the entry then fails it waits under
  // that name.
  TPlaced Place(const std::string& target, const std::function<bool(const struct stat&)>& replaceable = {},
                int* error = nullptr);
  // What was written without being placed goes; a placed file stays.
  void Discard();
  // A temporary file that could not be placed stays under its temporary
  // name, for the user to see; answers that path (empty for an unnamed file,
  // which goes as Discard has it).
  std::string Keep();

 private:
  bool OpenTemporary(mode_t mode, int* error);
  bool PlaceUnnamed(const std::string& target, bool replace, int& error);
  bool CloseFile(int& error);
  void Forget();

  platform::UniqueFd fd_;
  TFolder folder_;
  std::string temp_;
  int slot_ = -1;  // in the list of open temporaries a signal removes
};

// Makes the folder `name` in parent and opens it beneath it (made), so that
// the folder held is the very one made, still empty: it is made
// under a temporary name of the program's own, opened, and only then given
// its name by a rename that replaces nothing; a folder renamed onto the name
// meanwhile is never taken for it. Where the file system has no such rename
// (FUSE without it, NFS) it is made under its name and opened at once, and
// must then be empty. From its making to its name the end
// signals' clean-up knows of it.
TFolderMade MakeFolderIn(const TFolder& parent, const std::string& name, TFolder& made, int& error, mode_t mode = 0777);

// Gives the file `from` of folder the name `to` in the same folder in one
// step, as TNewOutput::Place names a new file: an entry of that name (as the
// file system judges names the same) is replaced only when `replaceable`
// accepts it (given its lstat) and it is not a folder (failed, EISDIR);
// otherwise the answer is `taken`. On any failure `from` keeps its name,
// unless the file system itself removed it (lost).
TNewOutput::TPlaced RenameEntry(const TFolder& folder, const std::string& from, const std::string& to,
                                const std::function<bool(const struct stat&)>& replaceable = {}, int* error = nullptr,
                                bool* lost = nullptr);

// Saves a file of the program's own without ever destroying the old one:
// `write` fills a new file in the target's folder (TNewOutput), which is
// then synced and put in the target's place in one step, and the folder
// synced after it. A target that is a symbolic link is saved to the regular
// file it points at, the link staying; a link to anything else, or a target
// that is not a regular file, is left alone (EINVAL, EISDIR for a folder).
// The file replaced keeps its permissions; a new one gets the umask's. With
// replace false an existing target is kept and the save fails with EEXIST.
// Any failure (the writer returns false or throws EStreamError, a write,
// sync or rename fails) leaves the target as it was and answers false with
// `error` set to the errno; a folder whose sync fails answers false too, the
// new file in place.
using TFileWriter = std::function<bool(int fd)>;
bool SaveFileAtomically(const std::string& target, const TFileWriter& write, int* error = nullptr,
                        bool replace = true);
bool SaveFileAtomically(const std::string& target, const void* data, size_t size, int* error = nullptr,
                        bool replace = true);

}  // namespace vt
