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
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/pUniqueFd.h"

namespace vt {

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
// this process, so those of a program still running are kept). Never follows
// a link and never enters a sub-folder. Answers how many went.
size_t RemoveStaleTemporaries(const std::string& folder, const std::function<bool(std::string_view)>& legacy = {},
                              timespec olderThan = ProgramStartTime());

// One new file, written where nobody sees it and placed under its name whole.
// In a folder whose file system has unnamed files (O_TMPFILE) it has no name
// at all until it is placed, so nothing is left behind by a kill; elsewhere
// (FAT, FUSE, NFS) it is a temporary file of the program's own name in the
// target's folder.
class TNewOutput {
 public:
  enum TPlaced { placed, taken, failed };

  TNewOutput() = default;
  ~TNewOutput() { Discard(); }
  TNewOutput(const TNewOutput&) = delete;
  TNewOutput& operator=(const TNewOutput&) = delete;

  // Opens the file in folder (the folder its target will be in). False with
  // errno in error; ENAMETOOLONG when a temporary name there would not fit.
  bool Open(const std::string& folder, mode_t mode = 0666, int* error = nullptr);
  // The same, always as a temporary file of the program's own name, for a
  // writer that is handed the file by its path (TemporaryPath).
  bool OpenNamed(const std::string& folder, mode_t mode = 0666, int* error = nullptr);
  int Fd() const { return fd_.Get(); }
  bool IsOpen() const { return fd_.Valid(); }
  // The temporary file's path; empty for an unnamed file.
  const std::string& TemporaryPath() const { return temp_; }

  // Gives the written file its name `target` (in the folder it was opened
  // in) and closes it. An entry of that name, as the file system judges
  // names the same, is replaced in one step only when `replaceable` accepts
  // it (given its lstat) and it is not a folder (failed, EISDIR); otherwise
  // the answer is `taken` and the file waits to be placed under another name.
  // A link or FIFO that is replaced is never followed or opened.
  TPlaced Place(const std::string& target, const std::function<bool(const struct stat&)>& replaceable = {},
                int* error = nullptr);
  // What was written without being placed goes; a placed file stays.
  void Discard();
  // A temporary file that could not be placed stays under its temporary
  // name, for the user to see; answers that path (empty for an unnamed file,
  // which goes as Discard has it).
  std::string Keep();
  // The file is gone without having been placed: the file system removed it
  // when it refused to give it a name (fusefat removes the source of a
  // rename it refuses). Nothing is left to keep.
  bool Lost() const { return lost_; }

 private:
  bool OpenTemporary(mode_t mode, int* error);
  bool PlaceUnnamed(const std::string& target, bool replace, int& error);
  bool CloseFile(int& error);

  platform::UniqueFd fd_;
  std::string folder_;
  std::string temp_;
  bool lost_ = false;
};

// Gives the file `from` the name `to` in the same folder in one step, as
// TNewOutput::Place names a new file: an entry of that name (as the file
// system judges names the same) is replaced only when `replaceable` accepts
// it (given its lstat) and it is not a folder (failed, EISDIR); otherwise the
// answer is `taken`. On any failure `from` keeps its name, unless the file
// system itself removed it (lost).
TNewOutput::TPlaced RenameEntry(const std::string& from, const std::string& to,
                                const std::function<bool(const struct stat&)>& replaceable = {}, int* error = nullptr,
                                bool* lost = nullptr);

// Saves a file of the program's own without ever destroying the old one:
// `write` fills a new file in the target's folder (TNewOutput), which is
// then synced and put in the target's place in one step. A target that is a
// symbolic link is saved to the regular file it points at, the link staying;
// a link to anything else, or a target that is not a regular file, is left
// alone (EINVAL, EISDIR for a folder). The file replaced keeps its
// permissions; a new one gets the umask's. With replace false an existing
// target is kept and the save fails with EEXIST. Any failure (the writer
// returns false or throws EStreamError, a write, sync or rename fails) leaves
// the target as it was and answers false with `error` set to the errno.
using TFileWriter = std::function<bool(int fd)>;
bool SaveFileAtomically(const std::string& target, const TFileWriter& write, int* error = nullptr,
                        bool replace = true);
bool SaveFileAtomically(const std::string& target, const void* data, size_t size, int* error = nullptr,
                        bool replace = true);

}  // namespace vt
