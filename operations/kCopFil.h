#pragma once
// What every worker that writes files shares: the writing primitives the
// disc reader calls, numbered temporary files next to the target, the record's
// date on the finished file, the move onto the target, the overwrite
// questions, and the free-space check of the extraction workers.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "disc/model/kDepot.h"
#include "disc/model/kFileCol.h"
#include "foundation/kMsgService.h"

namespace vt {

// The texts the workers show.
inline constexpr const char* kFileNameTooLong = "^^File name is too long. Unable to copy this file.";
inline constexpr const char* kTempNameTooLong =
    "^^Temporary file name is too long. Unable to copy this file.";
inline constexpr const char* kCannotCreateTempFiles =
    "Fatal error. Unable to create temporary file.^^Files Copying is terminated.";
inline constexpr const char* kCannotWriteTempFiles =
    "Fatal error. Unable to write in temporary file.^^Make sure the disk is not full or "
    "write-protected.^^Files Copying is terminated.";

// All of count bytes written; false for fd -1, a failure or a short write.
bool WriteBufferToFile(int fd, const void* buffer, int64_t count);
// count bytes written at position; the file position is then just past them.
bool WriteBufferAt(int fd, int64_t position, const void* buffer, int64_t count);
// Count zero bytes written through WriteBufferToFile; true at once for 0.
bool WriteZeroBlock(int fd, int64_t count);
// The folder exists or could be created (one level).
bool EnsureFolder(const std::string& path);

// True when the path fits the platform's limit.
inline bool PathFits(const std::string& path) { return path.size() <= kMaxHostPath; }

// A numbered temporary file claimed in one step: the first of folder + "1.tmp",
// "2.tmp", ... that could be created (O_CREAT|O_EXCL), so that no other file
// is ever opened or replaced. fd is -1 when it failed: tooLong when the
// candidate exceeds the path limit, else error holds errno.
struct TTempFile {
  int fd = -1;
  std::string path;
  bool tooLong = false;
  int error = 0;
};
TTempFile CreateNumberedTempFile(const std::string& folder);

// The 7-byte recording date of a packed date as a file time (100 ns since
// 1601, UTC); the date is local wall-clock time. The current time when the
// date is not a valid calendar date.
uint64_t PackedDateToFileTimeOrNow(TPackedDate date);
// Gives an open file the record's date as its modification time.
bool SetFileDateFromRecord(int fd, TPackedDate date);

// Moves a finished temporary file onto its target in one step (rename, which
// replaces the target). False with errno in error when the move failed; the
// temporary file is then left where it is.
bool MoveOntoTarget(const std::string& tempPath, const std::string& target, int* error = nullptr);
// The copy worker's answer to a failed move: asks whether to delete the
// temporary file (Yes deletes it).
void AskDeleteUnmovedTemp(TWindowRef owner, const std::string& tempPath);

// The host names of the entries a worker writes into one folder. Names that
// meet there once made legal (MakeSafeFileName, after the readers stripped
// versions and cut long names) would overwrite one another inside one run:
// a later one gets "~1", "~2", ... at its end, as a name the ISO reader cut
// does, never a name that another entry of the folder has.
class THostNames {
 public:
  // Every name the folder's entries have, so that none of them is given away.
  explicit THostNames(const std::vector<std::string>& names);
  // The host name the entry of this name gets now; Claim keeps it.
  std::string Propose(const std::string& name) const;
  void Claim(const std::string& hostName) { claimed_.insert(hostName); }
  std::string Next(const std::string& name) {
    std::string hostName = Propose(name);
    Claim(hostName);
    return hostName;
  }

 private:
  std::set<std::string> names_;
  std::set<std::string> claimed_;
  // By name made legal: the first "~N" tail not yet found taken.
  mutable std::map<std::string, int> nextTail_;
};

// The host name each record of a worker's collection is written under, by
// its index among the files or the folders.
struct TTargetNames {
  std::vector<std::string> files, folders;
  // File `index` of work: its name given, or else its name made legal.
  std::string FileName(TFileCollection& work, int32_t index) const;
};

// Recreates the trees of the selected folders (target slot -1, their names
// already in names) under folders[0]: each folder made is appended to
// folders, and every file and folder inside it gets its slot and its host
// name. False, after "Unable to create folder: " and the path, when one
// cannot be made (too long or refused); the rest is then left alone.
bool CreateTargetFolders(TWindowRef owner, TFileCollection& work, std::vector<std::string>& folders,
                         TTargetNames& names);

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

// The audio worker's temporary name: folder + "TMP" + a number below 99999 +
// ".TMP", claimed by creating it empty; empty when the name is too long or
// nothing could be created.
std::string MakeAudioTempName(const std::string& folder);

// The overwrite questions (Yes, Yes to All, No, Cancel). Asked only when the
// file or folder exists; otherwise the answer is Yes.
int AskReplaceFile(TWindowRef owner, const std::string& path);
int AskReplaceFolder(TWindowRef owner, const std::string& path);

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
bool CheckExistingTarget(TWindowRef owner, const std::string& targetPath, const TDirRecordEx& record,
                         TTargetBook& book, bool& replace);

// Whether bytes (plus one allocation unit of slack per new file) fit the file
// system holding destinationPath; asks to proceed when they may not. False
// without a question for an empty or relative path or no bytes.
bool CheckFreeSpace(TWindowRef owner, int helpContext, const std::string& destinationPath,
                    int32_t fileCount, int64_t bytes);

}  // namespace vt
