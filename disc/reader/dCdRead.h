#pragma once
// The disc reader of one drive: its drive context, the track and session
// tables of the inserted disc, the boot data, the disc information, the
// file-system readers found on the disc and the digital audio reader, with
// the accessors that property sheets, viewers, workers and the volume model
// read. Accessors never throw and send no command unless they say so.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "disc/model/kCdRead.h"
#include "disc/model/kFileCol.h"
#include "disc/reader/dAudRead.h"
#include "disc/scsi/dScsiLib.h"
#include "foundation/kSysUtil.h"

namespace vt {

// Said when a read fails and the drive is no longer ready: the disc went.
inline constexpr const char* kDriveNotReadyMessage = "Drive is not ready. Process is terminated";

class TFSReader;
struct TReadAhead;
struct TChunkRoad;
struct TIsoVolumeInfo;
struct TDirRecord;
class TFileSystemSeam;
class TProbeReader;
struct TSurfaceRecord;

constexpr int kMaxTracks = 100;

// Track flags.
enum TTrackFlag : uint8_t {
  tfIsoVolume = 0x01,      // an ISO 9660 volume starts here
  tfPacketWritten = 0x02,  // packet-written (UDF) area
  tfAreaFirst = 0x04,      // first track of an area; a reader is mounted here
  tfAreaLast = 0x08,       // last track of a multi-track area
  tfSingleTrackArea = 0x10,
  tfMountRainier = 0x20,
};

struct TTrackEntry {
  int32_t start = 0;
  int32_t length = 0;
  uint8_t kind = 0;  // 1 data, 0 audio
  uint8_t flags = 0;
  uint8_t readMode = 0;
  int32_t descriptorOffset = 0;
  uint8_t preEmphasis = 0;
  uint8_t copyPermitted = 0;
};

// El Torito boot record data (catalog sector 0: not bootable).
struct TBootData {
  uint32_t catalogSector = 0;
  std::string id;  // up to 24 characters
  uint8_t platformId = 0;
  uint8_t mediaType = 0;
  uint16_t loadSegment = 0;
  uint16_t sectorCount = 0;
  uint32_t loadSector = 0;
};

// One mounted file-system reader: "ISO_READER" or "UDF_READER" (a Mount
// Rainier reader is listed as "UDF_READER"), with the volume it covers.
struct TReaderEntry {
  std::string name;
  std::shared_ptr<TFSReader> reader;
  // The window the analysis gave the volume; the reader, where there is one,
  // answers for it (its start and size may move after the mount).
  int64_t volumeStart = 0;
  int64_t volumeSize = 0;  // sectors
  int64_t VolumeStart() const;
  int64_t VolumeSize() const;
};

using TChunkEvent = std::function<void(uint8_t quality, int64_t bytes)>;
using TProgressEvent = std::function<void(int64_t step, int64_t total)>;
// Receives each chunk of file data that was read; false when it could not be
// written (the read then ends with dr::kWriteFailed). `in` holds the block
// the bytes lie in when they lie in a block lent or kept by a read ahead: an
// output may keep that hold and write the bytes later, where they lie. When
// it is empty the bytes lie in the reader's own memory, to be copied before
// the call returns.
using TChunkWriter = std::function<bool(const uint8_t* data, int64_t bytes, const TBlockHold& in)>;
using TBytesEvent = std::function<void(int64_t bytes)>;
// Blocks a caller lends to the file reads: whole transfers land in them, one
// after another, and each filled block reaches the output with its hold,
// without one more copy. `take` answers a page-aligned block of `bytes`
// bytes, held (an empty hold ends the read as a write failure).
struct TBlockLender {
  int64_t bytes = 0;
  std::function<TBlockHold()> take;
  // The room of a lent block past the output's bytes is the reader's: a
  // copy with a read ahead may read on past a short chunk into it and keep
  // what it brought there for the next files' chunks.
  bool roomPastOutput = false;
};

// While reads move the drive's transfer buffer along a larger block, they
// leave what lies past their request alone (only the bytes delivered count);
// this puts the buffer and the clearing back however the reads end.
class TMovingTransfer {
 public:
  explicit TMovingTransfer(TDriveContext& ctx)
      : ctx_(ctx), buffer_(ctx.buffer), bufferBytes_(ctx.bufferBytes) {
    ctx.zeroPastRequest = false;
  }
  ~TMovingTransfer() {
    ctx_.buffer = buffer_;
    ctx_.bufferBytes = bufferBytes_;
    ctx_.zeroPastRequest = true;
  }
  TMovingTransfer(const TMovingTransfer&) = delete;
  TMovingTransfer& operator=(const TMovingTransfer&) = delete;

 private:
  TDriveContext& ctx_;
  uint8_t* buffer_;
  uint32_t bufferBytes_;
};

// The drive's retry counts of a rescue read (passed to the file-system reader
// as Retries, RecoverRetries and StepBackRetries; -1 until the rescue worker
// sets them) and whether unreadable chunks are read past.
struct TRescueTuning {
  int32_t retry = -1;
  int32_t force = -1;
  int32_t jump = -1;
  bool overread = false;
};

// Rescue modes of RescueFileData: unreadable chunks left out, taken as the
// drive returned them, or filled with zeroes.
enum TRescueMode : uint8_t { rsSkip = 0, rsAsIs = 1, rsFillZeroes = 2 };
// Quality of a chunk or directory read in rescue mode. A chunk event of
// cqPastEnd steps over bytes past the end of the volume or of the file's
// allocation, which a rescue can neither read nor fill (the file's quality
// is then cqNotRead).
enum TChunkQuality : uint8_t { cqNotRead = 0, cqComplete = 1, cqDamaged = 2, cqPastEnd = 3 };

// Name tables of the drive and disc property sheets.
extern const char* const kSessionFormatNames[3];
extern const char* const kFileSystemKindNames[3];
extern const char* const kTrackKindNames[2];
extern const char* const kBootPlatformNames[3];
extern const char* const kBootMediaTypeNames[5];
extern const char* const kProfileNames[16];
extern const char* const kFeatureNames[29];

class TCDReader {
 public:
  explicit TCDReader(TScsiDrive* drive);
  ~TCDReader();
  TCDReader(const TCDReader&) = delete;
  TCDReader& operator=(const TCDReader&) = delete;

  // Layout analysis (dCdAnalyse.cpp): 0 nothing readable, 1 audio only,
  // 2 data only, 3 both; also kept in lastAnalysis.
  int Analyse();
  void DetectFileSystems();
  bool DetectDvdLayout();
  bool DetectMrwLayout();
  bool SearchPacketTracks(int32_t sector);
  bool SearchLostIsoTrack(int32_t sector);
  // 16 or 17 where a volume descriptor set begins after `start`, else 0.
  int ProbeIsoVolume(TProbeReader& reader, int32_t start);
  // The file-system readers the analysis creates and mounts.
  void SetFileSystemSeam(std::shared_ptr<TFileSystemSeam> seam);
  TFileSystemSeam& FileSystemSeam();

  void ClearTracks();
  void ClearReaders();
  bool SetMRWMode(bool on);

  // Drive accessors (these send commands).
  TScsiDrive* GetDrive() const { return ctx.drive; }
  static int32_t SectorSize(int kind) { return kind == 1 ? 2352 : 2048; }
  static int32_t TransferSize() { return int32_t(kTransferSize); }
  std::string GetVendor();
  std::string GetProduct();
  std::string GetProductRevision();
  uint32_t GetMaxReadSpeed();
  uint32_t GetCurrentReadSpeed();
  bool SetReadSpeed(uint16_t kbps);
  bool IsDriveReady();
  // Whether the drive still holds the disc the last analysis read: its table
  // of contents and the volume descriptors the analysis found, as they were
  // (read with a buffer of its own; the reader's transfer buffer is left
  // alone). The drive asks it after a reset, or after reads inside the disc
  // that fell outside it (TScsiDrive::HoldMedium).
  bool HoldsAnalysedDisc();
  // Why the drive lost the disc the analysis read (TMediumLoss::None while
  // it holds it).
  TMediumLoss MediumLoss() const { return ctx.drive ? ctx.drive->medium.why : TMediumLoss::None; }
  bool IsMRWCapable();
  // Page 2A from its byte 2 on into `buffer`; a page longer than `size` fills
  // the buffer, a shorter one sets `size` to its length.
  bool GetCapabilities(uint8_t* buffer, uint32_t& size);
  bool GetFeatureList(std::vector<std::string>& lines);
  std::string GetProfileName();
  std::string GetMediaCatalogNumber();

  // Volume accessors, on the current reader.
  int ReaderCount() const { return int(readers.size()); }
  int GetCurrentReader() const { return currentReader; }
  void SetCurrentReader(int index);
  int64_t GetVolumeSize() const;
  int64_t GetVolumeStart() const;
  int64_t GetVolumeBytes() const;
  // The bytes of the data track that holds the current volume, as a copy of
  // it sector by sector holds them: the window its reader was mounted on (the
  // track, or the packet-written area), whatever part of it the file system
  // counts as its own; the volume's bytes where the reader has no window. On
  // media written in place (IsOverwritableMedium) that one track is the
  // whole formatted disc, and the copy ends with the volume's extent
  // (GetVolumeExtentEnd).
  int64_t GetDataTrackBytes() const;
  // The first sector after what the volumes mounted on the current volume's
  // track claim as their own on the disc (the ISO 9660 volume space, the UDF
  // partition and the descriptor sequences its anchor names; a virtual
  // allocation table's volume claims its whole track): the largest end any
  // of them claims, never past the track. The end of the track when none
  // claims anything; 0 without a reader.
  int64_t GetVolumeExtentEnd() const;
  // Whether `sector` is one of the two run-out blocks that end a track
  // written at once on a CD-R or CD-RW: the disc plays one of these
  // profiles, the sector is one of the last two blocks of the current
  // volume's track and lies past the volume's extent, so it holds nothing of
  // the volume (drives cannot read these blocks).
  bool IsRunOutBlock(int64_t sector) const;
  int GetFileSystemKind() const;
  // The logical block size of a UDF volume that a data track holds and the
  // readers do not read (kUdfOtherBlockSizes), found by its first anchor;
  // 0 when none. Asked where no file system was found.
  int32_t UdfBlockSizeNotRead();
  bool HoldsRange(int index, int64_t sector, int64_t size);
  int FindReaderForRange(int maxIndex, int64_t sector, int64_t size);
  // Where the blocks of a file that volume `index` lists lie: in an earlier
  // volume (a file an earlier session wrote; `earlier` receives it), in the
  // track area of `areaLength` blocks from `areaStart`, or not recorded on
  // the disc there: outside that area, past the end of the disc among them
  // (no volume holds such a file). An empty file is recorded.
  enum class TFilePlace : uint8_t { Recorded, Earlier, NotRecorded };
  TFilePlace PlaceOfFile(int index, int64_t areaStart, int64_t areaLength, int64_t sector, int64_t size,
                         int* earlier = nullptr);
  // The same for a file of the current volume, whose area is the track area
  // from the volume's start.
  TFilePlace PlaceOfCurrentFile(int64_t sector, int64_t size);
  // The current time as 100-ns units since 1601-01-01 UTC.
  static uint64_t GetCreationTime();
  // The current volume's creation time, or the current time without a reader.
  void GetCreationTime(uint64_t& fileTime) const;

  // The current file-system reader (nullptr without one) and the volume texts
  // and flags it answers; without a reader they answer nothing.
  TFSReader* CurrentFSReader() const;
  bool HasJoliet() const;
  std::string GetRevision() const;
  bool IsCompressed() const;
  bool CanScanDisc() const;
  // The current volume is a packet-written disc whose newest table could
  // not be read: the state shown is an earlier one (EarlierStateMessage).
  bool ShowsEarlierState() const;
  // The current volume is an ISO 9660 volume shown by its ISO 9660 names
  // because a descriptor that may have held its Joliet names could not be
  // read or failed its checks (at `sector`), while the ISO Reader page asks
  // for Joliet names (JolietLostMessage).
  bool LostJolietNames(int32_t* sector = nullptr) const;
  // The file entry at `sector`, which a folder of the current volume names,
  // could not be read when the folder was: the file is listed without its
  // size and date.
  bool IsEntryUnread(uint32_t sector) const;
  bool CanSaveImage() const;
  // The file of the current volume whose data begins at `sector` is
  // recorded in several pieces.
  bool IsFileInPieces(uint32_t sector) const;
  // What the records of the file whose listed first sector is `sector` say
  // of its pieces: of the volume `index`, the current one by default.
  TPiecesState PiecesOf(uint32_t sector, int index = -1) const;
  std::string GetImplementationId() const;
  std::string GetVolumeLabel() const;
  uint32_t GetRootDirectory(uint8_t kind) const;
  std::string GetPublisher() const;
  std::string GetPreparer() const;
  std::string GetApplication() const;
  std::string GetCopyrightFile() const;
  std::string GetAbstractFile() const;
  std::string GetBibliographicFile() const;
  bool GetUseDriveCapabilities() const;
  void SetUseDriveCapabilities(bool value);
  bool NextEntry(TDirRecord& entry);
  void CloseDirectory();
  void OpenDirectorySize(size_t& entries, size_t& nameBytes);
  // The ISO reader's descriptors; the outputs stay as they are for any other.
  void GetIsoDescriptors(TIsoVolumeInfo& primary, TIsoVolumeInfo& joliet, bool& terminatorFound) const;

  void SetRescueMode(bool on);
  void SetQuickRead(bool on) { quickRead = on; }

  // File and folder data of the current volume (dCdFile.cpp). None of them
  // throws; results are drive results (done when IsCommandOk, dr::kStop
  // stopped, dr::kCannotServe a read that failed or made no progress or no
  // transfer buffer, dr::kWriteFailed a chunk not written).
  // 0 read, 3 not read.
  uint8_t OpenDirectory(uint32_t dirRef);
  // A copy of a run with a read ahead (`ahead`, the run's) takes the chunks
  // it kept from there; through a lender whose room past the output is the
  // reader's it reads on past a short chunk, where the next chunks lie, and
  // keeps what it brought (a hold on the block it landed in) for the next
  // files' chunks.
  TDriveResult CopyFileData(int32_t sector, const TChunkWriter& out, int64_t size, const TBytesEvent& onBytes,
                            const TBlockLender* lender = nullptr, TReadAhead* ahead = nullptr);
  TDriveResult RescueFileData(int32_t sector, uint8_t mode, int64_t size, const TChunkWriter& out,
                              const TBlockLender* lender = nullptr);
  // Reads a file into buffer, which holds `size` bytes: never more is copied,
  // also where Mode 2 Form 2 sectors deliver 2324 bytes each. total grows by
  // the bytes copied.
  TDriveResult ReadFileToBuffer(int32_t sector, uint32_t size, int64_t& total, uint8_t* buffer,
                                const TBytesEvent& onBytes);
  // blocks * 2048 bytes from the directory reference's sector into buffer.
  bool ReadExtentToBuffer(uint32_t dirRef, uint32_t blocks, uint8_t* buffer);
  // Kind 2 primary, 3 Joliet (ISO 9660 volumes only); outputs untouched on false.
  bool GetPathTableLocation(uint8_t kind, uint32_t& lTableRef, uint32_t& mTableRef, uint32_t& tableSize);
  // How the current ISO 9660 volume's primary tree writes its names.
  TIsoNames PrimaryNames() const;

  // Audio accessors, through the digital audio reader.
  static uint64_t GetAudioTime() { return GetCreationTime(); }
  int GetAudioTrackCount() const;
  // The track's start sector shifted left by 8 (a directory reference).
  uint64_t GetAudioTrackRef(int index) const;
  int64_t GetAudioTrackSize(int index) const;
  // Extracts a track through the digital audio reader (see TAudioReader::ExtractTrack).
  TDriveResult ExtractAudio(int32_t startSector, uint32_t byteCount, int fd, TAudioSink* sink,
                            const TAudioProgress& onProgress);
  // The blocks of the last extraction that could not be aligned (see
  // TAudioReader::LastSyncErrors).
  int32_t LastAudioSyncErrors() const { return audioReader ? audioReader->LastSyncErrors() : 0; }
  // Where they begin, in frames from the track's start (see TAudioReader::LastSyncPlaces).
  std::vector<int32_t> LastAudioSyncPlaces() const {
    return audioReader ? audioReader->LastSyncPlaces() : std::vector<int32_t>{};
  }

  // The data surface scan of the media test (dCdScan.cpp): from the current
  // volume's start, one read of `blocks` sectors every blocks / ratio
  // sectors, with a drive retry count of 1; the probes that fail become the
  // record's zones. Answers TSurfaceResult.
  uint8_t ScanSurface(int32_t blocks, TSurfaceRecord& record, double ratio);
  // The blocks of the current volume the surface scan covers: from its start
  // to the end it claims, no further than the table of contents' track area
  // where it starts (its track and the data tracks of its session after it):
  // a damaged descriptor's size must not send the scan past the disc's end.
  // `claimed` (optional) receives the blocks the volume claims from its start.
  int64_t GetSurfaceBlocks(int64_t* claimed = nullptr) const;
  // The audio quality test of the media test (dCdScan.cpp): `length` frames
  // of audio track `track` (0-based among the audio tracks) read in blocks of
  // 27 frames, each block again from `overlap` frames earlier, and every pair
  // compared. Answers TAudioTestResult; the counts are of frames (sync errors
  // of blocks).
  uint8_t TestAudioTrack(int track, int32_t overlap, int32_t length, int32_t& syncErrors, int32_t& tested,
                         int32_t& readErrors);

  // The lost-object scan of the current volume (dCdScan.cpp), when it is a
  // UDF volume: what a forced-scan profile or urLostObjectsComboList asks
  // for, reported through `onProgress` while it runs, with lost files
  // identified when urAlwaysTryToIdentify is checked and the identifier
  // library loads. knownSectors: sorted decimal sectors of the entries the
  // volume lists. Answers the number of the partition's blocks that could
  // not be read (lost objects in them were not found).
  int64_t ScanLostObjects(const std::vector<std::string>& knownSectors, TFileCollection& collection,
                          TFolderId parentFolder,
                          const std::function<void(int32_t step, int32_t total, int32_t found)>& onProgress);

  // Replaces the readers by one unmounted UDF reader made for a forced scan:
  // read mode 2, block size 2048 and the partition of the disc profile chosen
  // in urForceScanComboList (dCdScan.cpp).
  void ForceUDFScan();

  // Boot accessors.
  uint32_t GetBootCatalogSector() const { return boot.catalogSector; }
  const std::string& GetBootId() const { return boot.id; }
  uint8_t GetBootPlatform() const { return boot.platformId; }
  uint8_t GetBootMediaType() const { return boot.mediaType; }
  uint16_t GetBootLoadSegment() const { return boot.loadSegment ? boot.loadSegment : 0x07C0; }
  uint16_t GetBootSectorCount() const { return boot.sectorCount; }
  uint32_t GetBootLoadSector() const { return boot.loadSector; }

  // Track accessors (0-based; 0 outside the table).
  int GetTrackCount() const { return trackCount; }
  int32_t GetLeadOut() const { return leadOut; }
  int32_t GetTrackStart(int index) const;
  int32_t GetTrackLength(int index) const;
  uint8_t GetTrackKind(int index) const;
  uint8_t GetTrackFlags(int index) const;
  uint8_t GetTrackPreEmphasis(int index) const;
  uint8_t GetTrackCopyPermitted(int index) const;
  // The whole entry; a zeroed one outside the table.
  TTrackEntry GetTrack(int index) const;
  uint8_t GetTrackReadMode(int index) const;
  int32_t GetTrackDescriptorOffset(int index) const;
  int FindTrack(int32_t sector) const;
  int32_t GetAreaLength(int index) const;

  // Session accessors (0-based; 0 or empty outside the table).
  int GetSessionCount() const { return sessions.count; }
  int GetSessionFormat(int session) const;
  int GetSessionFirstTrack(int session) const;
  int GetSessionLastTrack(int session) const;
  std::string GetSessionLeadOutText(int session) const;
  std::string GetSessionNextStartText(int session) const;
  std::string GetMaxStartText() const;
  bool IsDiscAppendable() const;
  int FindSessionOfTrack(int index) const;
  // The disc's number of the track at a place of the track table.
  int TrackNumberAt(int index) const;
  int TrackIndexOf(int number) const;
  int32_t GetSessionLeadOutSector(int index) const;

  // The drive context: the first argument of every drive command and
  // file-system reader operation that reads this drive's disc.
  TDriveContext& Context() { return ctx; }
  const TDriveContext& Context() const { return ctx; }
  // What the last analysis found: 0 nothing readable, 1 audio only, 2 data
  // only, 3 both.
  uint8_t GetLastAnalysis() const { return lastAnalysis; }
  // The coordinator releases a disc by clearing the stored result (a check
  // with the stored results then finds it gone), and may give a kept result
  // back afterwards.
  void ClearLastAnalysis() { lastAnalysis = 0; }
  void RestoreLastAnalysis(uint8_t kept) { lastAnalysis = kept; }
  bool GetQuickRead() const { return quickRead; }
  bool GetRescueMode() const { return rescueMode; }
  // The drive's current profile was a DVD kind at the last analysis.
  bool IsDvdSeen() const { return dvdSeen; }
  // The MMC profile number the drive reported as current at the last
  // analysis (0x0008 CD-ROM, 0x001A DVD+RW, ...); 0 when it gave none.
  uint16_t GetCurrentProfileNumber() const { return currentProfile; }
  // The medium is written in place: a restricted-overwrite DVD-RW, a DVD+RW,
  // a DVD-RAM or a BD-RE, whose one track is its formatted capacity.
  bool IsOverwritableMedium() const;
  TAudioReader& AudioReader() const { return *audioReader; }
  // The mounted reader `index` with its name and the window the analysis
  // gave it; an empty entry outside the list.
  const TReaderEntry& GetReaderEntry(int index) const;

  // Rescue reads (dCdFile.cpp): the tuning the rescue worker sets from its
  // page, the event called after every chunk, and the quality of the last
  // damaged chunk (cqComplete after a read without one).
  void SetRescueTuning(const TRescueTuning& tuning) { rescueTuning = tuning; }
  const TRescueTuning& GetRescueTuning() const { return rescueTuning; }
  void SetChunkEvent(TChunkEvent event) { onChunk = std::move(event); }
  const TChunkEvent& GetChunkEvent() const { return onChunk; }
  uint8_t GetChunkQuality() const { return chunkQuality; }
  // A rescue run starts with nothing damaged.
  void ResetChunkQuality() { chunkQuality = cqComplete; }
  // Called with (step, total) by the surface scan and the audio quality test.
  void SetProgressEvent(TProgressEvent event) { onProgress = std::move(event); }
  const TProgressEvent& GetProgressEvent() const { return onProgress; }
  // The clearing of the cancel request after a directory read; optional,
  // set by the windows.
  void SetClearCancelRequest(std::function<void()> clear) { cancelClearer = std::move(clear); }
  void ClearCancelRequest() const {
    if (cancelClearer) cancelClearer();
  }

 private:
  friend void ReadElTorito(TCDReader& reader);

  void AddReader(TReaderEntry entry);
  // GET CONFIGURATION for the current profile, kept in currentProfile.
  bool AskCurrentProfile(int& kind);
  // The first and end sector of the current reader's window; false without
  // a reader or a window.
  bool CurrentWindow(int64_t& first, int64_t& end) const;

  TDriveContext ctx;
  uint8_t lastAnalysis = 0;
  bool quickRead = false;
  bool rescueMode = false;
  int32_t trackCount = 0;
  TTrackEntry tracks[kMaxTracks];
  int32_t leadOut = 0;
  TSessionTable sessions;
  TBootData boot;
  TDiscInfo discInfo;
  std::vector<TReaderEntry> readers;
  int32_t currentReader = 0;
  std::shared_ptr<TAudioReader> audioReader;
  TChunkEvent onChunk;
  TRescueTuning rescueTuning;
  uint8_t chunkQuality = 0;
  TProgressEvent onProgress;
  bool mrwModeSet = false;
  bool dvdSeen = false;
  uint16_t currentProfile = 0;
  bool profileAsked = false;  // GET CONFIGURATION was sent during this analysis
  std::shared_ptr<TFileSystemSeam> fsSeam;
  std::function<void()> cancelClearer;
  // What the analysis read that tells one disc from another: its table of
  // contents (when it could be read) and the first volume descriptors its
  // probes found, with how they were read.
  struct TDiscPrint {
    int32_t start = 0;
    uint8_t readMode = 0;
    int32_t sector = 0;
    std::vector<uint8_t> bytes;
  };
  static constexpr size_t kMaxDiscPrints = 4;
  bool analysedTocRead_ = false;
  TTocData analysedToc_;
  std::vector<TDiscPrint> discPrints_;
  // Keeps the sector the probe just read into the transfer buffer as a print.
  void KeepDiscPrint(int32_t start, uint8_t readMode, int32_t sector);
  // The drive holds the disc just analysed (TScsiDrive::HoldMedium).
  void HoldDisc();

  // A file of no bytes is found as any file is (a UDF file entry is read)
  // and nothing more: the result of its one chunk of no bytes.
  TDriveResult FindEmptyFile(TFSReader& fs, int32_t sector, const TChunkRoad& road);
  // The same for the rescue, which says a drive no longer ready and counts
  // a file that cannot be found unread.
  TDriveResult RescueEmptyFile(TFSReader& fs, int32_t sector, const TChunkRoad& road);
  // Reads the chunks of a file into `buffer`, never past `size` bytes, and
  // reports each chunk (bytes delivered, bytes copied).
  TDriveResult ReadChunksToBuffer(TFSReader& fs, int32_t sector, int64_t remaining, uint8_t* buffer,
                                  uint64_t size, const std::function<void(int32_t, uint64_t)>& onChunk);
  // The whole-track profiles of a forced scan: the one file they find, added
  // with an ISO reader to copy it through; false to scan as usual.
  bool AddWholeTrackFile(TFileCollection& collection, TFolderId parentFolder);
  std::string InquiryField(size_t from, size_t length);
  bool ValidSession(int session) const { return session >= 0 && session < sessions.count && session < kMaxTocEntries; }
  // Reads `sector` with a temporary reader at `start`; true when it holds a
  // UDF anchor (`udf`) or a valid volume descriptor. `readMode` becomes the
  // mode the reader ended with.
  bool Probe(int32_t start, uint8_t& readMode, bool useCaps, int32_t sector, bool quick, bool salvage, bool udf);
  // Looks for the anchor of a UDF area from `start` to `end` (exclusive):
  // at its sector 256, else at the two places of the standard at its end
  // (256 sectors before its last sector, and the last), so that an area
  // whose first anchor is lost is still found. `end` 0: only sector 256.
  // `offset` becomes the place of the anchor found, from `start`.
  bool ProbeUdfAnchor(uint8_t& readMode, bool useCaps, int32_t start, int64_t end, bool quick, bool salvage,
                      int32_t& offset);
  void MountReaders(bool useCaps, bool quick, bool salvage);
  void MountOlderStates(bool quick, bool salvage);
  bool ValidTrack(int index) const { return index >= 0 && index < trackCount && index < kMaxTracks; }
  // Whole transfers of a file read one after another into this block reach
  // the output in one piece, where no block is lent (allocated on first
  // use; see CopyFileData). Its hold is the reader's alone: the output
  // copies what it is handed from it.
  TBlockHold gather_;
};

// What is said after a lost-object scan of the disc in the drive of this
// letter that could not read `blocks` blocks of its partition.
std::string LostScanUnreadMessage(char driveLetter, int64_t blocks);

// What is said of a disc whose Joliet names were lost
// (TCDReader::LostJolietNames), in the drive of this letter, at `sector`.
std::string JolietLostMessage(char driveLetter, int32_t sector);

// What is said, once, of a disc whose volume shows an earlier state than
// its latest (TCDReader::ShowsEarlierState), in the drive of this letter.
std::string EarlierStateMessage(char driveLetter);

// Whether two tables of contents name the same tracks at the same places.
bool SameToc(const TTocData& a, const TTocData& b);

// minute:second:frame of a packed position, decimal without padding ("74:31:5").
std::string MsfText(uint32_t msf);

// The known sectors of a lost-object scan (TCDReader::ScanLostObjects) from
// the files and folders a volume lists (recursively, hidden ones too): those
// not marked deleted, sorted.
std::vector<std::string> KnownScanSectors(TFileCollection& listed);

}  // namespace vt
