#pragma once
// The abstract file-system reader: one object per mounted volume or partition
// of a disc. It defines the operations through which the disc reader, the
// directory streams, the volume model and the workers mount a volume, walk its
// directories and read its files, and it implements the sector reading that
// every kind shares: the read modes, the ladder of ever more insistent read
// strategies, the tuned read of the rescue worker, the raw salvage read of
// damaged sectors, the surface-scan step and the recovery of a lost file's
// extension through the identifier library.
//
// Every read lands in the drive context's 64 KB transfer buffer and answers a
// drive result; reads never throw on drive failures.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "disc/model/kCdRead.h"
#include "disc/model/kFileCol.h"
#include "disc/reader/dCDPart.h"
#include "disc/scsi/dScsiLib.h"
#include "foundation/kSysUtil.h"

namespace vt {

// How ReadSectors reads (READ CD expected sector types per MMC-3 6.1.15).
enum TReadMode : uint8_t {
  rmRead10 = 0,
  rmReadCdMode1 = 1,
  rmReadCdMode2Form1 = 2,
  rmRead10AfterReadCd = 3,  // READ CD failed once where READ(10) then worked
};

// What a tuned read did with the last sector.
enum TLastReadStatus : uint8_t {
  lrsNormal = 0,
  lrsSalvaged = 1,     // taken as the drive returned it
  lrsChunkFailed = 2,  // a chunk failed and was not salvaged
  // Nothing was read: the bytes stepped over lie past the end of the volume
  // or of the file's allocation, where nothing of the file can be.
  lrsPastEnd = 3,
};

// Results of OpenDirectoryTolerant.
enum TTolerantResult : uint8_t { otComplete = 0, otPartial = 1, otFailed = 2 };
// Results of OpenDirectory.
enum TOpenResult : uint8_t { odRead = 0, odFailed = 3 };
// Results of ScanBlocks; sbStopped: the read was refused because the user
// stopped the run (dr::kStop), and no zone is recorded for it.
enum TScanResult : uint8_t { sbReadable = 2, sbUnreadable = 3, sbStopped = 4 };

// The surface record of the media test: a zone counter that keeps counting
// past the capacity of the zone array.
struct TScanZone {
  int32_t first = 0;
  int32_t count = 0;
};
struct TZoneRecord {
  int32_t count = 0;
  TScanZone* zones = nullptr;
};

using TLostScanProgress = std::function<void(int32_t step, int32_t total, int32_t found)>;

class TFSReader;

// Sectors a copy read past a file's chunk, where they landed: a copy reads
// its files in disc order, and where they lie together the chunks that
// follow are taken from here instead of costing a command each.
struct TKeptSectors {
  const uint8_t* data = nullptr;  // sector `start`
  int32_t start = 0;
  int32_t count = 0;              // 0: nothing
  uint32_t medium = 0;            // the drive's mediumChanges when read
  uint8_t kind = 0;               // how the kind read them (the sector kind)
};

// What a run of copies keeps of the disc between its files: the sectors a
// read brought past a chunk, the hold on the block they lie in, and the
// reader that read them. Owned by the run, which drops it (giving the hold
// back) when it ends; a chunk read elsewhere drops it too.
struct TReadAhead {
  TKeptSectors kept;
  TBlockHold hold;
  const TFSReader* by = nullptr;
  void Drop() {
    kept = {};
    hold.reset();
    by = nullptr;
  }
};

// The road a file's chunks are read by: the copy's (ReadFileChunk, with
// its quick read) or the rescue's (ReadFileChunkTuned, with its retry
// counts and salvage).
struct TChunkRoad {
  bool tuned = false;
  bool quickRead = false;
  uint8_t retries = 0, recoverRetries = 0, stepBackRetries = 0;
  bool salvage = false;
};

// The read mode for a session's disc type (high nibble of the A0 format byte
// of the full table of contents: CD-DA or CD-ROM, CD-I, CD-ROM XA) and for a
// track's data mode (READ TRACK INFORMATION): READ CD expecting Mode 1 or
// Mode 2 Form 1, else READ(10).
uint8_t ReadModeFromDiscType(uint8_t discType);
uint8_t ReadModeFromDataMode(uint8_t dataMode);

class TFSReader {
 public:
  TFSReader(int32_t startSector, uint8_t readMode, bool useDriveCapabilities);
  virtual ~TFSReader();
  TFSReader(const TFSReader&) = delete;
  TFSReader& operator=(const TFSReader&) = delete;

  // --- Sector reading -----------------------------------------------------
  virtual TDriveResult ReadSectors(TDriveContext& ctx, int32_t sector, int32_t count);
  TDriveResult ReadOnce(TDriveContext& ctx, int32_t sector, int32_t count);
  TDriveResult ReadRetry(TDriveContext& ctx, int32_t sector, int32_t count);
  TDriveResult ReadRecover(TDriveContext& ctx, int32_t sector, int32_t count);
  virtual TDriveResult ReadStepBack(TDriveContext& ctx, int32_t sector, int32_t count);
  TDriveResult ReadSectorTuned(TDriveContext& ctx, int32_t sector, uint8_t retries, uint8_t recoverRetries,
                               uint8_t stepBackRetries, bool salvage);
  TDriveResult ReadSector(TDriveContext& ctx, int32_t sector, bool quickRead, bool salvage);
  // Count sectors (at most a transfer) read with one command and no retry:
  // for checks that can do without the sectors.
  TDriveResult ReadRun(TDriveContext& ctx, int32_t sector, int32_t count);
  TDriveResult ReadSalvage(TDriveContext& ctx, int32_t sector, int32_t count);
  uint8_t ScanBlocks(TDriveContext& ctx, int32_t sector, int32_t count, int32_t capacity, TZoneRecord& zones);

  // --- Volume -------------------------------------------------------------
  virtual void Init() {}
  virtual int32_t GetVolumeSize() { return 0; }
  virtual int32_t GetStartSector() { return 0; }
  virtual bool CanScanDisc() { return false; }
  virtual bool CanSaveImage() { return true; }
  // The file whose data begins at `sector`, as listed, is recorded in
  // several pieces (a short image cannot describe it).
  virtual bool IsFileInPieces(uint32_t sector) { (void)sector; return false; }
  // What the records say of the file in pieces whose listed first sector is
  // `sector` (ECMA-119 9.1.6); nothing for other files and kinds.
  virtual TPiecesState PiecesOf(uint32_t sector) { (void)sector; return {}; }
  virtual std::string GetVolumeLabel() { return {}; }
  virtual int64_t GetVolumeBytes() { return 0; }
  // 100-ns units since 1601-01-01 UTC; the base answers the current time.
  virtual bool GetCreationTime(uint64_t& fileTime);
  virtual uint32_t GetRootDirectory(uint8_t kind) { (void)kind; return 0; }
  virtual std::string GetPublisher() { return {}; }
  virtual std::string GetPreparer() { return {}; }
  virtual std::string GetApplication() { return {}; }
  virtual std::string GetCopyrightFile() { return {}; }
  virtual std::string GetAbstractFile() { return {}; }
  virtual std::string GetBibliographicFile() { return {}; }
  virtual std::string GetRevision() { return {}; }
  virtual bool IsCompressed() { return false; }
  virtual std::string GetImplementationId() { return {}; }
  virtual bool Mount(TDriveContext& ctx, int32_t sector, bool quickRead, bool salvage);

  // --- Directories --------------------------------------------------------
  virtual uint8_t OpenDirectoryTolerant(TDriveContext& ctx, uint32_t dirRef, uint8_t retries,
                                        uint8_t recoverRetries, uint8_t stepBackRetries, bool skipUnreadable,
                                        bool salvage);
  virtual uint8_t OpenDirectory(TDriveContext& ctx, uint32_t dirRef, bool quickRead, bool salvage);
  virtual bool NextEntry(TDirRecord& entry);
  virtual void CloseDirectory() {}
  // At most how many entries, and bytes of names, NextEntry still gives; 0 when not known.
  virtual void OpenDirectorySize(size_t& entries, size_t& nameBytes) { entries = nameBytes = 0; }
  // The records of the directory `dirRef` that its last reading left out as damaged.
  virtual std::vector<TSkippedRecord> SkippedRecords(uint32_t dirRef) { (void)dirRef; return {}; }

  // --- Files --------------------------------------------------------------
  virtual void ResetFileState() {}
  // After a file's chunks: whether the file goes on past what its records
  // place, so that what was read is not all of it (pieces at its end, or at
  // its start, whose records are lost).
  virtual bool FileLacksTail() { return false; }
  virtual TDriveResult ReadFileChunk(TDriveContext& ctx, int32_t& sector, int64_t& remaining, int32_t& bytes,
                                     bool quickRead);
  virtual TDriveResult ReadFileChunkTuned(TDriveContext& ctx, uint8_t retries, uint8_t recoverRetries,
                                          uint8_t stepBackRetries, bool salvage, int32_t& sector,
                                          int64_t& remaining, int32_t& bytes);

  // --- Where a chunk's bytes come from -----------------------------------------
  // Reads the next chunk of the file being read, by the copy's road
  // (ReadFileChunk) or the rescue's (ReadFileChunkTuned), and says where
  // its bytes lie (Origin), never what an earlier chunk said. Every caller
  // that reads a file's chunks reads them through here.
  TDriveResult ReadNextChunk(TDriveContext& ctx, const TChunkRoad& road, int32_t& sector, int64_t& remaining,
                             int32_t& bytes);
  // Where the last chunk's bytes lie: at the start of the transfer buffer,
  // or in the sectors a copy's read ahead kept (taken from there, not read
  // again; `sector` and `count` say which). `fetched`: sectors its read
  // brought past it, behind its bytes in the transfer buffer, for the
  // caller to keep.
  struct TChunkOrigin {
    const uint8_t* kept = nullptr;
    int32_t sector = 0;
    int32_t count = 0;
    TKeptSectors fetched;
  };
  TChunkOrigin Origin;
  // The read ahead of the copy whose chunk is being read; null otherwise.
  // Set by the caller around a copy's chunk reads (the copy's road only): a
  // chunk whose sectors it kept is taken from there. With MayReadOn too (the
  // caller keeps what lands past a chunk), a chunk shorter than a full
  // transfer that follows the one before reads on to one.
  TReadAhead* Ahead = nullptr;
  bool MayReadOn = false;
  // A read ahead failed on this reader: none is tried again, so that a
  // damaged disc costs one failed command, not one per file.
  bool ReadAheadFailed = false;

  // --- Lost objects -------------------------------------------------------
  virtual void ScanLostObjects(TDriveContext& ctx, const std::vector<std::string>& knownSectors,
                               TFileCollection& collection, TFolderId parentFolder,
                               const TLostScanProgress& onProgress, uint8_t kind);
  virtual void FinishLostScan() {}
  // Gives a lost file without an extension the one the identifier proposes
  // for its first 2048 bytes, read through the file's chunks.
  void RecoverExtension(TDriveContext& ctx, TDirRecordEx* record);
  // The same for a file whose first 2048 bytes the caller already holds.
  void RecoverExtensionFrom(TDirRecordEx* record, const uint8_t* head);

  int32_t Tries = 16;
  uint8_t RecoveryCount = 32;
  std::unique_ptr<TCDPartition> Partition;
  uint8_t ReadMode = 0;
  bool UseDriveCapabilities = false;
  uint8_t LastReadStatus = lrsNormal;
  // The first sector after the disc's last session, where no read succeeds;
  // 0 when unknown. The disc reader sets it once the volume is mounted.
  int64_t DiscEnd = 0;
  // The first sector no file of the volume can lie on: the end of the disc
  // when known, else `volumeEnd`, but never before the end of the window
  // (a disc whose last session is still open); 0 when nothing is known.
  int64_t ReadableEnd(int64_t volumeEnd) const;
  TLostScanProgress LostScanProgress;
  bool ForcedScan = false;
  bool IdentifyLostFiles = false;

 protected:
  // A callback that runs one of this reader's read operations.
  using TReadStep = TDriveResult (TFSReader::*)(TDriveContext&, int32_t, int32_t);
  TPartitionRead Step(TReadStep step);
  // A tuned read that meets bytes past the end of the volume or of the
  // file's allocation steps `run` bytes of `remaining` over at once, nothing
  // read, and says so in LastReadStatus.
  void StepOverPastEnd(int64_t run, int64_t& remaining);
  // One ladder step through the partition with Count 1.
  TDriveResult RunStep(TDriveContext& ctx, TReadStep step, int32_t sector);
  // The stop rule of the attempt loops.
  static bool StopsLoop(TDriveContext& ctx, TDriveResult result);
  // The zero fill of the transfer buffer before each ReadSectors of the read
  // steps; left out for a kind whose ReadSectors zero-fills first itself, as a
  // second fill of 64 KB per chunk only costs time.
  void ZeroBeforeRead(TDriveContext& ctx) const;
  bool ReadSectorsZeroesFirst = false;
  // Where the next chunk of a file lies, as the kind's map of the file
  // places it: recorded data of `count` sectors from `sector`, bytes
  // embedded in the file's entry (put at the start of the transfer buffer
  // by the kind), or `zeros` bytes that lie in no sector (an extent
  // allocated and not recorded, or not allocated: ECMA-167 4/14.14.1.1).
  struct TChunkPlace {
    enum TLies : uint8_t { Sectors, InEntry, Zeros };
    TLies lies = Sectors;
    int32_t sector = 0;
    int32_t count = 0;
    int32_t zeros = 0;
    // How far a copy's read may go on past a short chunk: up to `full`
    // sectors, never at or past `end`. `kind`: what else than the sector
    // numbers makes this kind's reads differ (what was kept is served only
    // to a read of the same).
    int32_t full = 0;
    int64_t end = 0;
    uint8_t kind = 0;
  };
  static TChunkPlace EntryBytes() { return {TChunkPlace::InEntry}; }
  static TChunkPlace ZeroBytes(int32_t bytes) { return {TChunkPlace::Zeros, 0, 0, bytes}; }
  // The one step that brings a chunk's bytes, on every road, and sets
  // Origin. Sectors: from what the copy's read ahead kept when it holds
  // them whole, else read as ReadOnce reads them; where the chunk is
  // shorter than `full` and follows the chunk read before, the copy reads
  // on and says what it brought in Origin.fetched. A read ahead that fails
  // is forgotten (the read mode and the drive's refusals as they were) and
  // the chunk read as asked at once. The tuned road reads as asked, never
  // from what was kept. Embedded bytes and zeros never come from what was
  // kept: they are in the transfer buffer, zeros put there here.
  TDriveResult BringChunk(TDriveContext& ctx, const TChunkPlace& place, bool tuned);
  // One sector of what the copy's read ahead kept into the transfer buffer
  // (a file's entry read with its data); false when not kept.
  bool TakeKeptSector(TDriveContext& ctx, int32_t sector, uint8_t kind);
  // The sectors a chunk of the copy takes at most: as many as one command
  // may carry into the room lent, in whole pages, and at least 32.
  static int32_t FullChunk(const TDriveContext& ctx);

 private:
  // Where the last chunk of sectors BringChunk brought ended; -1 none yet.
  int64_t runEnd_ = -1;
};

// Whether a result is a success on the context's drive.
bool ReadOk(const TDriveContext& ctx, TDriveResult result);
// A read the drive answered as done (GOOD, or a recovered error) that moved
// fewer than `bytes` bytes did not read the rest: such a read fails, with
// dr::kCannotServe, as if the drive had said its sectors were unreadable.
TDriveResult WholeRead(const TDriveContext& ctx, TDriveResult result, uint32_t bytes);

}  // namespace vt
