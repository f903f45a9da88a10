#pragma once
// The rescue worker behind the Rescue command: copies the selected files and
// folders of a damaged disc into a host folder, reading every sector with the
// insistent strategy of the file-system readers and the retry, force, jump
// and speed levels of the CD Data Rescue options. It takes what can be read,
// fills or accepts damaged sectors when asked, can stop each file at a
// percentage of its size, and writes a report of what was recovered into the
// progress dialog's log, which stays open at the end with a summary.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "disc/model/kVolume.h"
#include "disc/reader/dCdRead.h"
#include "foundation/kProgressApi.h"
#include "operations/kCopFil.h"
#include "operations/kWorkerHost.h"
#include "operations/kWriteBehind.h"

namespace vt {

// --- Tuning tables (indexed by a bar's level 0 to 9) -----------------------------
int32_t RescueRetries(int32_t level);
int32_t RescueRecoverRetries(int32_t level);
int32_t RescueStepBackRetries(int32_t level);
// The drive class 0..9 of a maximum read speed in kB/s (4x, 6x, 8x, 12x, 16x,
// 20x, 24x, 32x, 40x, 52x).
int32_t SpeedClass(uint32_t maxSpeed);
// The read speed in kB/s for a drive class and a speed level; -1 asks for the
// drive's maximum.
int32_t RescueReadSpeed(int32_t speedClass, int32_t level);
// The part of a file read under a recover percentage (1 to 100).
int64_t RecoverSize(int64_t size, int32_t percent);

// --- Report --------------------------------------------------------------------
// Damaged byte ranges of one file: start and end (exclusive) of every chunk
// that was not read completely, in reading order.
using TBadRanges = std::vector<std::pair<int64_t, int64_t>>;
// The percentage recovered of a file of `size` bytes of which
// RecoverSize(size, percent) were read and `bad` were damaged.
int32_t RecoveredPercent(int64_t size, int32_t percent, const TBadRanges& bad);
// The word after a range line for the overread mode (0, 1, 2).
std::string OverreadWord(int32_t mode);
// The range lines of a file: adjacent damaged chunks joined into one range,
// byte numbers from 1 with both ends included.
std::vector<std::string> BadRangeLines(const TBadRanges& bad, int32_t overreadMode);
// The per-file report: the path, the percentage, then the range lines.
// `beyond` holds the ranges past the end of the disc or of the file's
// allocation, which no mode reads or fills: they count as damaged and are
// said unrecovered after the others.
std::vector<std::string> RescuedFileLines(const std::string& path, int64_t size, int32_t percent,
                                          const TBadRanges& bad, int32_t overreadMode,
                                          const TBadRanges& beyond = {});

// The report of a file that was not written: the path and the reason, then
// the damaged ranges (all of them unrecovered). Never a percentage: nothing
// of the file is on disk.
std::vector<std::string> NotWrittenLines(const std::string& path, const std::string& reason, const TBadRanges& bad);

// Summary states of the file step.
enum TRescueState : uint8_t {
  rsAllComplete = 1,
  rsSomeUnrecovered = 2,
  rsSomeZeroFilled = 3,
  rsSomeAsIs = 4,
  // Every byte read, but some files are not under their names (kept as
  // "N.tmp", refused, left with a branch too deep or replaced).
  rsSomeNotWritten = 5,
};
// The state after one more file of the given quality (TChunkQuality).
uint8_t NextRescueState(uint8_t state, uint8_t quality, int32_t overreadMode);
// The one-line summary of a state.
std::string RescueSummary(uint8_t state, int32_t percent);

// --- The worker ------------------------------------------------------------------
struct TRescueRequest {
  TWindowRef owner = nullptr;
  TVolume* volume = nullptr;
  TCDReader* reader = nullptr;  // the volume's disc reader
  TWorkerHost* host = nullptr;
  std::string destination;  // host folder
  TFileCollection* source = nullptr;
  std::vector<int32_t> fileIndices;    // file items of source
  std::vector<int32_t> folderIndices;  // folder items of source (negative)
  // Run once the files are written, before the rescue waits for the medium
  // and gives its summary, when it was not stopped and wrote a file:
  // decodes the files written in place (owner: the rescue's dialog).
  TAfterWrites afterWrites;
};

// The entry point of the Rescue command. results receives the paths of the
// files written under their names; it is empty when the run was stopped.
// notWritten, when given, counts the files not there under their names.
// Answers how many files were written under their names, also when the run
// was stopped (those files stay).
size_t RescueSelectedObjects(const TRescueRequest& request, std::vector<std::string>& results,
                             int32_t* notWritten = nullptr);

class TRescueData {
 public:
  TRescueData(const TRescueRequest& request, std::vector<std::string>& results);
  // Opens the destination, said when it cannot be.
  bool OpenDestination();
  // Takes the selection before the dialog opens; false when nothing is to be
  // done (Cancel, nothing taken, the drive gone).
  bool SelectItems();
  int Execute(IProgressForm& form);
  void ChunkRead(uint8_t quality, int64_t bytes);
  void DiscRemoved();
  void BusyProgress();
  // Whether the dialog's Cancel came (its result is 2): the rescue then
  // reads nothing more.
  bool CancelSeen();
  bool Continued() const { return continue_; }
  // Files not there under their names: kept as "N.tmp", refused, too
  // deep, renamed, or not kept at all.
  int32_t NotWritten() const { return outcome_.notWritten; }
  // The files written whole under their very names.
  int32_t Named() const { return outcome_.Named(); }
  // The panel's value texts that differ from the defaults: after a stop in
  // the file step, %%2 counts the files processed while the bar shows them
  // against all the files to rescue.
  std::string ValueText(int code) const;
  bool HoldsFolders() { return work_.FolderCount() > 0; }

 private:
  void SetSpeed();
  void SetTuning();
  void RescueFolders();
  // The lines of the folders the selection was listed from whose records
  // could not all be read (the root's among them): their unlisted entries
  // are not recovered either.
  std::vector<std::string> SourceFolderLines();
  bool FolderRead(int16_t node, uint8_t readResult);
  void CreateFolders();
  // A file read, whose end the writer has yet to reach: what its report
  // says once it has.
  struct TRescuedFile {
    std::string path;  // on the disc, for the report
    int64_t size = 0;
    TBadRanges bad;
    TBadRanges beyond;  // past the end of the disc or of the allocation
    uint8_t quality = cqComplete;  // the reader's chunk quality after it
    // Something of it was read and handed to the writer (else it is not
    // written: nothing of it could be read).
    bool read = false;
    // Set by the writer: its writes, and every one before them, went
    // through.
    bool written = false;
    // Where the writer put it (FinishFile).
    TPlacedOutput placed;
    std::atomic<bool> ended{false};
  };
  void RescueFiles();
  // Reads Current into a new file that the writer gives the name `name` in
  // folder once it is whole; mayReplace: it may take the place of what was
  // there before the run.
  std::shared_ptr<TRescuedFile> RescueOneFile(const TFolder& folder, const std::string& name, bool mayReplace,
                                              const std::string& discPath, int32_t slot);
  // Reports the files whose writes have ended, in reading order; a failed
  // one says why and stops the run.
  void LogEndedFiles();
  // Waits for the writer and reports every file.
  void SettleWrites();
  void SayWriteFailure();
  void FinishFiles(bool stopped);
  void SetPanelText(const std::string& text, bool names = false);  // names: SetNameText
  void Log(const std::string& line);

  TRescueRequest request_;
  std::vector<std::string>& results_;
  TRunOutcome outcome_;
  TDestination dest_;  // slot 0 the destination, then every folder created
  TTargetNames names_;
  TFileCollection work_;
  IProgressForm* form_ = nullptr;
  const TDirRecordEx* current_ = nullptr;
  TFolderId currentFolderId_ = kNoFolderId;
  int64_t value_ = 0, valueMax_ = 0;
  int32_t processed_ = 0;
  int32_t filesToRescue_ = 0;
  int32_t processedWhenStopped_ = -1;
  bool continue_ = true;
  bool discPresent_ = true;
  // Bytes of the current file that reached its output: a file of which
  // nothing could be read is not written at all.
  int64_t keptBytes_ = 0;
  uint8_t fileState_ = 0;
  // A folder whose entries were not all recovered: its missing files are
  // files not recovered.
  bool foldersIncomplete_ = false;
  int32_t overreadMode_ = 0;
  int32_t percent_ = 100;
  TBadRanges badRanges_;
  // Bytes of the current file past the end of the disc or its allocation.
  TBadRanges beyond_;
  std::unique_ptr<TWriteBehind> writer_;
  TStepPump filesPump_;
  std::string writeError_;  // the writer's, read after a drain
  bool writeFailureSaid_ = false;
  std::deque<std::shared_ptr<TRescuedFile>> ended_;
};

}  // namespace vt
