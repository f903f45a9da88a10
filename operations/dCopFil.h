#pragma once
// The copy worker behind Send To, drag and drop, Open and "Copy and
// Identify": copies the selected files and folders of one volume into a host
// folder, inside the progress dialog. It asks before replacing what exists,
// recreates the selected folders' trees, reads files in disc order (small
// files whole into memory, larger ones in blocks), writes each where nobody
// sees it until it takes its name whole, and hands back the paths of the
// files it wrote. It takes the folders' files a bounded batch at a time
// from the volume's listings, so that what it keeps does not grow with the
// number of files.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "disc/fs/dFSRead.h"
#include "disc/model/kVolume.h"
#include "disc/reader/dAudRead.h"
#include "disc/reader/dCdRead.h"
#include "foundation/kProgressApi.h"
#include "operations/kCopFil.h"
#include "operations/kWorkerHost.h"
#include "operations/kWriteBehind.h"

namespace vt {

class TCDReader;

// What the copy reads file data through: the disc reader of the volume's
// track. Offsets are byte offsets into the data the file's sectors deliver,
// which is more than the record counts on Mode 2 Form 2 sectors (2324 bytes
// for every 2048), so a read resumed after an error lands right also there
// and for files whose data is not one run of sectors. Results: done when
// IsCommandOk, dr::kStop stopped by the user or the host, dr::kWriteFailed a
// chunk could not be written, anything else a read failure.
class TFileDataReader {
 public:
  using TChunkProc = std::function<void(int64_t bytes)>;
  // Takes the next bytes of the file, with the hold of the block they lie
  // in when there is one (TChunkWriter); false when they could not be
  // written.
  using TChunkSink = TChunkWriter;
  virtual ~TFileDataReader() = default;
  // Hands the file's data from offset to its end to out, chunk by chunk in
  // file order. A reader may read into the blocks that lender lends (may be
  // null) and hand out chunks that lie in them; with the run's read ahead
  // (may be null) it may take chunks from what it kept for the run, and
  // keep what it read past a chunk there.
  virtual TDriveResult CopyFileData(const TDirRecordEx& file, int64_t offset, const TChunkSink& out,
                                    const TChunkProc& onChunk, const TBlockLender* lender,
                                    TReadAhead* ahead = nullptr) = 0;
  virtual bool IsDriveReady() = 0;
};

inline bool IsCommandOk(TDriveResult r) { return r == dr::kOk || r == dr::kRecovered; }
inline constexpr int64_t kDirectCopyLimit = 65536;

struct TCopyRequest {
  TWindowRef owner = nullptr;
  TVolume* volume = nullptr;
  TFileDataReader* reader = nullptr;
  TWorkerHost* host = nullptr;
  std::string destination;  // host folder
  TFileCollection* source = nullptr;
  std::vector<int32_t> indices;  // files >= 0, folders < 0
  bool toRealFolder = true;
  // Run once the files are written, before the copy waits for the medium,
  // when the copy was not stopped and wrote a file: decodes the files
  // written in place (owner: the copy's dialog). The files stay held.
  TAfterWrites afterWrites;
  // Receives the files written, each with its folder held, as results does.
  std::vector<TWrittenFile>* written = nullptr;
  // The caller only counts the files (the answer of CopySelectedObjects):
  // results stays empty, and no path is kept for it.
  bool countOnly = false;
};

// Copies the selection; results receives every file written whole with a
// name of its own (or one with "~1", ..., a cut one, or in a folder made
// under another name), and is empty when the copy was stopped. notWritten,
// when given, counts the files of the selection that are not there under
// their names: kept as "N.tmp", refused by the destination, too deep for its
// path limit, lost, or renamed. Answers how many files were written whole
// under their names, also when the copy stopped (those files stay).
size_t CopySelectedObjects(const TCopyRequest& request, std::vector<std::string>& results,
                           int32_t* notWritten = nullptr);

class TCopyData {
 public:
  TCopyData(const TCopyRequest& request, std::vector<std::string>& results);
  int Execute(IProgressForm& form);
  void DiscRemoved();
  void BusyProgress();
  // Whether the dialog's Cancel came (its result is 2): the copy then stops
  // where it is and its writer with it.
  bool CancelSeen();
  // CancelSeen before a file, the dialog's events taken first now and then.
  bool CancelBetweenFiles();
  bool Continued() const { return continue_; }
  // The most files a batch takes from the folders; lowered by tests to
  // make small discs span several batches.
  static inline int32_t batchFiles = 2048;
  int32_t NotWritten() const { return outcome_.notWritten; }
  // The files written whole under their very names.
  int32_t Named() const { return outcome_.Named(); }
  const std::vector<TWrittenFile>& Written() const { return outcome_.written; }

 private:
  // What the copy takes of a folder's files, known from its listing before
  // they are taken: how many, their bytes, and the first sector of their
  // data, in whose order the folders are taken.
  struct TFolderFiles {
    int32_t count = 0;
    int64_t bytes = 0;
    int32_t first = INT32_MAX;
  };
  void SelectItems();
  void ReadSubtrees();
  // The folders of the subtree of a selected folder, appended to work_,
  // and what the copy takes of each's files (TFolderFiles), into files.
  bool ListSubtree(TFolderId id, const TFolderReadProc& onFolder,
                   std::unordered_map<TFolderId, TFolderFiles>& files);
  void CreateFolders();
  void CopyFiles();
  // The order the folders' files are taken in and the bytes of all; false
  // when there is no file.
  bool PlanBatches();
  // The next batch of files into batch_: the selection's own files first,
  // then the folders' in order, a folder of more than a batch split; false
  // when none is left.
  bool TakeBatch();
  // Takes the files of folder `folder` of work_ into batch_ from where the
  // last batch left it; true when it has no more.
  bool TakeFolderFiles(int32_t folder);
  // Copies the files of batch_ in the order they lie on the disc; false
  // when the run ends.
  bool CopyBatch();
  // Whether a file of a listing is copied: what the filter of the folders'
  // reading takes, a deleted entry never.
  bool Copied(const TDirRecordEx& file) const { return filter_.Matches(file) && !IsDeletedEntry(file); }
  // At the end: the folders found replaced after their last file went in.
  void CheckFolders();
  // A file of at most kDirectCopyLimit recorded bytes: read whole into the
  // pack, then written at once and given its name (`name` in folder) with
  // the pack's other files. mayReplace: it may take the place of an entry
  // that was there before the run (TTargetNames).
  bool CopyDirect(const TFolder& folder, const std::string& name, bool mayReplace);
  class TDirectBytes;
  // Reads the current file's bytes into `bytes`, asking about what does not
  // read: true when they are all there; else goOn says whether the copy
  // goes on with the next file.
  bool ReadDirect(TDirectBytes& bytes, bool& goOn);
  // A file handed to the writer: its index in batch_, its place in the
  // order of the reads and the writer's lane it goes to (that of its
  // folder). Its path on the disc is made only for a message about it, on
  // the run's own thread (DiscPath).
  struct TQueued {
    int32_t file = -1;
    int64_t seq = 0;
    int lane = 0;
  };
  TQueued Queued();
  // Whether the current file may take the place of an entry of its name.
  bool MayReplace(int32_t file, const TFolder& folder) const;
  // Hands the pack of a lane (or of all when lane < 0) to the writer, as one
  // job, in the order they were read: before any other job is posted to
  // that lane and before every wait for the writer, so that a lane writes
  // its files in the order they were read.
  void PostPack(int lane = -1);
  bool WriteSmallFile(const TFolder& folder, const std::string& name, const uint8_t* data, int64_t size,
                      const TFinishPolicy& policy, const TQueued& queued);
  // How the current file takes its place.
  TFinishPolicy Policy(bool mayReplace) const;
  // The disc's path of file `file` of batch_, for messages.
  std::string DiscPath(int32_t file);
  // A larger file: read through the writer into a new file that the writer
  // gives its name once the last block is written.
  bool CopyThroughTemp(const TFolder& folder, const std::string& name, bool mayReplace);
  // A finished file takes its name (or one with "~1", ...) on the one road
  // (FinishFile); what became of it is noted for the run's own thread.
  // False when the destination takes no more.
  bool PlaceFinished(TTempFile& temp, const std::string& name, const TFinishPolicy& policy, const TQueued& queued);
  // Reads the file's data into the writer, asking about what does not read.
  // False when the data did not all get there (the temporary file is then
  // dropped); goOn says whether the copy goes on with the next file.
  bool ReadIntoTemp(TWriteBehindFile& out, bool& goOn);
  // A retry: waits for the writer and goes on from the end of the temporary
  // file. False, the file dropped, when that cannot be done.
  bool ResumeFromTemp(TWriteBehindFile& out, int64_t& done);
  // The file's last job: its date, closing it and giving it its name; `run`
  // false when an earlier job failed and it only cleans up.
  bool MoveTempOntoTarget(TTempFile& temp, const std::string& name, const TFinishPolicy& policy, bool run,
                          const TQueued& queued);
  // What is said at the end of a file that is not there under its name.
  void Note(const TQueued& queued, TPlacedOutput placed);
  // A write that ends the run, said at the next wait for the writer: the
  // text of its kind (RunEndingWriteText) with the file's path on the disc
  // and the system's words for error, or a text made already.
  void NoteFailure(const TQueued& queued, const char* kind, int error);
  void NoteFailure(const TQueued& queued, std::string text);
  // Says the files not under their names, noted so far.
  void SayNotices();
  // Waits for the writer; false (after saying why) when a write failed.
  bool FinishWrites();
  // Abort without asking when the disc is gone.
  int AskUnreadable();
  // Whether the disc is gone, asking the drive while it is thought present.
  bool DiscGone();
  // Whether the answer to AskUnreadable asks for, and the disc allows, another read.
  bool RetryWanted(int answer);
  void SetPanelText(int panel, const std::string& text, bool names = false);  // names: SetNameText
  // The current file's name and bytes, and the total, on the panels.
  void ShowFileProgress();
  // The bytes written of all, once the files are: shown while they reach the
  // medium.
  void ShowTotal();

  TCopyRequest request_;
  std::vector<std::string>& results_;
  TRunOutcome outcome_;
  TDestination dest_;  // slot 0 the destination, then every folder created
  // The selection's own files, and every folder below it: the folders'
  // files are not kept here, but taken from the volume a batch at a time.
  TFileCollection work_;
  TTargetNames names_;
  TFileCollectionFilter filter_;
  std::vector<TFolderFiles> folderFiles_;  // by folder of work_
  // Files of folders the copy does not take (a deleted folder's own).
  int32_t filesLeft_ = 0;
  // The batch of files being copied: each record (its target slot set),
  // host name, and whether it may replace an entry of that name (1), must
  // ask its folder merged into (2), or may not (0).
  std::vector<TDirRecordEx> batch_;
  std::vector<std::string> batchNames_;
  std::vector<uint8_t> batchReplace_;
  std::vector<int32_t> folderOrder_;  // of work_'s folders, by their files' first sector
  size_t nextFolder_ = 0;  // in folderOrder_
  int32_t selectionNext_ = 0;  // the selection's next file of work_
  // The folder whose files are being taken: its listing, the files of it
  // taken so far (of the listing's), and the namer of its files.
  int32_t listedFolder_ = -1;
  TFileListing listing_;
  size_t listed_ = 0;
  std::unique_ptr<THostNames> namer_;
  std::unordered_map<TFolderId, std::vector<int32_t>> subsOf_;  // folders of work_ by parent
  IProgressForm* form_ = nullptr;
  const TDirRecordEx* current_ = nullptr;
  int32_t foldersRead_ = 0, foldersTotal_ = 0;
  TFolderId currentFolderId_ = kNoFolderId;
  int64_t fileDone_ = 0, totalDone_ = 0, totalSize_ = 0;
  bool copying_ = false;
  bool continue_ = true;
  bool discPresent_ = true;
  TStepPump filesPump_;
  // What became of a file, noted by the writer. Nearly every file takes its
  // very name in its folder: that is all a notice holds then (the name it
  // got, its folder's slot), and the results' path is made from them as the
  // notice is said. Any other end, or every end when the caller wants the
  // files held (TWrittenFile), keeps the whole TPlacedOutput in the lane's
  // `placed`, at index `placed`.
  struct TNotice {
    int64_t seq;  // in the order of the reads
    int32_t file;  // in batch_
    int32_t slot;  // its folder's in the destination
    int32_t placed = -1;  // in TLaneNotes::placed, or -1: named `name`
    std::string name;
  };
  // Filled by the jobs of one lane of the writer, read after
  // TWriteBehind::Drain: what became of each file, in the order of the
  // reads, and what ended the run: its text, or its kind and errno with
  // the file it names (made into the text on the run's thread), with the
  // place of its file in that order when known.
  struct TLaneNotes {
    std::vector<TNotice> notices;
    std::vector<TPlacedOutput> placed;
    std::string error;
    TWriteFailure failure;
    bool Failed() const { return !error.empty() || failure.kind; }
  };
  // Whether the files written are wanted held (the caller's `written`, the
  // decoding after the writes).
  bool keepWritten_ = true;
  TLaneNotes lanes_[TWriteBehind::kLanes];
  int32_t currentIndex_ = -1;  // current_ in batch_
  int64_t currentSeq_ = 0;  // its place in the order of the reads
  int32_t currentSlot_ = 0;  // the destination's slot of its folder
  std::unique_ptr<TWriteBehind> writer_;
  // The small files read whole and not handed to the writer yet, their
  // bytes one after another in one of its blocks: a pack for each lane.
  // A pack's files name their folder by its index in the pack's folders:
  // the files of one folder come one after another.
  struct TPacked {
    int32_t folder = 0;
    std::string name;
    int64_t at = 0, size = 0;  // in the block
    TFinishPolicy policy;
    TQueued queued;
    // A file whose bytes lie in a block the reader kept them in (read
    // together with the file before): there, with a hold on that block
    // until the pack's job has written them; nothing of it in the pack's
    // block.
    const uint8_t* data = nullptr;
    TBlockHold held;
  };
  struct TPack {
    TBlockHold block;
    int64_t used = 0;
    std::vector<TPacked> files;
    std::vector<TFolder> folders;
  };
  static constexpr size_t kPackFiles = 256;  // a pack of empty files is posted too
  // The folders a pack's files go into, held open while it waits for the
  // writer: with the blocks of the writer, this bounds the descriptors of
  // folders that wait (a disc of a small file in each of thousands of
  // folders would hold them all).
  static constexpr size_t kPackFolders = 8;
  TPack packs_[TWriteBehind::kLanes];
  // The pack of a lane with room for `room` more bytes and a file of
  // `folder`: a full one is posted and a new block taken.
  TPack& PackWithRoom(int lane, int64_t room, const TFolder& folder);
  // What the run's reads brought past a file's chunks for the next files,
  // held in the writer's blocks: dropped before the writer goes.
  TReadAhead ahead_;
};

// Extract To ISO Image File: copies the data track of one or more
// single-session discs sector by sector into image files, one per disc,
// inside the progress dialog. Each entry is a target name in the destination
// folder and the disc reader of the drive holding the disc. A block that
// cannot be read is written as zeros only when the user accepts the error,
// so an image keeps its size and every later sector its offset.
class TExtractDataTrackList {
 public:
  explicit TExtractDataTrackList(TWorkerHost& host) : host_(host) {}

  void Add(const std::string& targetName, TCDReader* reader);
  int32_t Count() const { return int32_t(names_.size()); }
  // Nothing for an empty list; otherwise runs the worker under the dialog.
  void Extract(TWindowRef owner, const std::string& destinationFolder);
  // Writes the current image unseen in the destination and gives it the name
  // `name` there once it is whole.
  void WriteTrackImage(const std::string& name);
  bool Stopped() const { return stopped_; }
  // The images written under their names; the count of those that are not
  // (kept under another name, refused), each said.
  const std::vector<std::string>& Written() const { return outcome_.results; }
  int32_t NotWritten() const { return outcome_.notWritten; }

  static constexpr int32_t BlockSize = 2048;

 private:
  struct TImage {
    TDirRecordEx record;
    TCDReader* reader = nullptr;
    bool replace = false;  // an existing target the user agreed to replace
    std::string target;  // its path, while it is written
    std::shared_ptr<TTempFile> temp;  // its file, while it is written
  };
  int Execute(IProgressForm& form);
  void CheckTargets();
  void WriteImages();
  void BusyProgress();
  // Whether the dialog's Cancel came (its result is 2): the next drive
  // command is then refused and the image dropped.
  bool CancelSeen();
  // CancelSeen after a chunk of the track, the dialog's events taken first
  // now and then.
  void CancelBetweenChunks();
  // Asks about the unreadable block at `address`; the answer's effect on the
  // temporary file. False ends the image.
  bool AcceptUnreadable(int fd, int64_t address, bool& acceptAll);
  // The destination takes no more: said (naming the image) and the run ends.
  void WriteFailed(int error);
  // WriteFailed once for the image.
  void SayWriteFailed(int error);
  // The image's new file in the destination; false, after saying why, when
  // none can be made.
  bool CreateImageTemp(const std::string& targetPath, TTempFile& temp);
  // The current image's data track into the open file; whether it got there
  // whole.
  bool ReadTrackIntoTemp(const std::shared_ptr<TTempFile>& temp);
  bool ReadTrack(TWriteBehind& writer, TWriteBehindFile& out, int fd);
  // Waits for the writer; false (said once) when a write failed.
  bool Settle(TWriteBehind& writer, TWriteBehindFile& out, const std::string& writeError);
  // After a failed read: asks about `failed`, the first block not yet in the
  // file; `done` answers the file's size once the answer is applied.
  bool PassUnreadable(int fd, int64_t failed, bool& acceptAll, int64_t& done);

  TWorkerHost& host_;
  std::vector<std::string> names_;
  std::vector<TCDReader*> readers_;
  std::vector<TImage> images_;
  IProgressForm* form_ = nullptr;
  std::string destination_;
  TDestination dest_;
  bool stopped_ = false;
  bool copying_ = false;
  TImage* current_ = nullptr;
  int64_t fileDone_ = 0, totalDone_ = 0, totalSize_ = 0;
  bool writeFailureSaid_ = false;
  std::string writeError_;  // the writer's, read after a drain
  TStepPump chunkPump_;
  TRunStart run_;
  TRunOutcome outcome_;
};

// --- Audio extraction ------------------------------------------------------------

class TAudioEncoder;

// Failures of the extraction besides the audio reader's.
inline constexpr TDriveResult kAudioStreamFailed = 146;
inline constexpr TDriveResult kAudioFormatUnknown = 147;

struct TAudioExtractRequest {
  TWindowRef owner = nullptr;
  TCDReader* reader = nullptr;
  std::string destination;  // host folder
  TFileCollection* source = nullptr;
  std::vector<int32_t> indices;  // track files (>= 0); others are ignored
  bool toRealFolder = true;      // false for the drag-and-drop folder
  // Playing: the internal WAV encoder and ".wav", whatever the Audio
  // Extraction page chose, so that any player takes the files.
  bool asWav = false;
  // How messages name the disc of a track ("D:" for a drive); the parent id
  // stands in without it.
  std::function<std::string(TFolderId)> rootPrefix;
};

// The output name of a track: the extension chosen on the Audio Extraction
// page in place of the first ".cda" after the name's first character; any
// other name is kept.
std::string AudioTrackFileName(const std::string& sourcePath);
// The same with ".wav" in place of ".cda" (the names of tracks to play).
std::string WavTrackFileName(const std::string& sourcePath);
// What the encoded tracks will take on disc: the bytes themselves for WAV
// and raw output, 1 for the kinds whose size cannot be told, 0 for nothing.
int64_t EstimateOutputSize(int64_t bytes, int32_t trackCount, uint32_t sectorBytes, TAudioEncoder* encoder);

// Where a track could not be synchronised, for its message: "at 00:00:00,
// 00:03:05 (minutes:seconds:frames from the track's start)", the first few of
// `count` places given in frames from the track's start.
std::string SyncPlacesText(const std::vector<int32_t>& frames, int32_t count);

// Extracts the selected tracks; results receives every file written, and is
// empty when the extraction was stopped or failed. Answers how many tracks
// were written whole under their names, also when it stopped (those files
// stay, and `whole` receives them); notWritten counts the tracks not there
// under their names (kept, refused), each said.
size_t ExtractAudioTracks(const TAudioExtractRequest& request, std::vector<std::string>& results,
                          int32_t* notWritten = nullptr, std::vector<std::string>* whole = nullptr);

class TExtractAudio {
 public:
  struct TTrack {
    TDirRecordEx record;
    bool replace = false;  // an existing target may be overwritten
  };
  TExtractAudio(std::vector<TTrack> tracks, TCDReader* reader, int32_t totalSectors);
  void Execute(const TAudioExtractRequest& request, TAudioEncoder* encoder, std::vector<std::string>& results,
               TDestination& destination);
  // One track into a new file that takes the place of `name` in the
  // destination whole; replace: it may take the place of what was there
  // before the run.
  bool ExtractTrack(const std::string& name, const TDirRecordEx& record, bool replace);
  bool Continued() const { return continue_; }
  // Tracks not there under their names: kept as "N.tmp", too large, lost.
  int32_t NotWritten() const { return outcome_.notWritten; }

 private:
  int Run(IProgressForm& form);
  TDriveResult Encode(int fd, const TDirRecordEx& record);
  bool Progress(int32_t sectors);
  void ShowFailure(TDriveResult code, const TDirRecordEx& record);
  void ShowSyncErrors(const TDirRecordEx& record);
  std::string TrackPath(const TDirRecordEx& record) const;

  std::vector<TTrack> tracks_;
  TCDReader* reader_;
  int32_t totalSectors_;
  TAudioEncoder* encoder_ = nullptr;
  const TAudioExtractRequest* request_ = nullptr;
  TDestination* dest_ = nullptr;
  std::vector<std::string>* results_ = nullptr;
  IProgressForm* form_ = nullptr;
  int32_t trackDone_ = 0, trackSectors_ = 0, totalDone_ = 0, totalMax_ = 0;
  TRunOutcome outcome_;
  bool continue_ = true;
  TRunStart run_;
};

}  // namespace vt
