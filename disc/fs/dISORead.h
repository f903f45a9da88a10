#pragma once
// The reader of ISO 9660 volumes (ECMA-119), with or without a Joliet
// supplementary volume descriptor: it keeps the primary and the Joliet
// descriptor side by side, answers the volume information from them, reads
// directories by walking their extents, and reads file data, also of files
// recorded in several extents and of Mode 2 Form 2 sectors (2324 user bytes).
// It also holds the conversion of ISO 9660 dates to file times.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "disc/fs/dFSRead.h"
#include "foundation/kBytes.h"

namespace vt {

#pragma pack(push, 1)
// One volume descriptor as the reader keeps it (byte positions of ECMA-119
// 8.4). Text is UTF-8; the Joliet fields come from UCS-2. Dates: years since
// 1900, month, day, hour, minute, second, 0.
struct TIsoVolumeInfo {
  TShortString<32> VolumeId;
  TShortString<32> SystemId;
  int32_t VolumeSpaceSize;
  int32_t VolumeSetSize;
  int32_t VolumeSequence;
  int32_t LogicalBlockSize;
  int32_t PathTableSize;
  int32_t LPathTable;
  int32_t LPathTableOptional;
  int32_t MPathTable;
  int32_t MPathTableOptional;
  int32_t RootExtent;
  TShortString<28> VolumeSetId;
  TShortString<128> PublisherId;
  TShortString<128> PreparerId;
  TShortString<128> ApplicationId;
  TShortString<37> CopyrightFileId;
  TShortString<37> AbstractFileId;
  TShortString<37> BibliographicFileId;
  TRecordingDate CreationDate;
  TRecordingDate ModificationDate;
  TRecordingDate ExpirationDate;
  TRecordingDate EffectiveDate;
  int32_t VolumeSpaceSizeBE;
  int32_t VolumeSetSizeBE;
  int32_t VolumeSequenceBE;
  int32_t LogicalBlockSizeBE;
  int32_t PathTableSizeBE;
  int32_t RootExtentBE;
  uint8_t DescriptorType;  // 1 primary, 2 Joliet, 0 not found
};
#pragma pack(pop)

inline void ClearVolumeInfo(TIsoVolumeInfo& v) { std::memset(static_cast<void*>(&v), 0, sizeof v); }

// Fills a volume information record from a 2048-byte descriptor; Joliet
// text is decoded as UCS-2 big-endian.
void ReadVolumeInfo(ByteSpan descriptor, bool joliet, TIsoVolumeInfo& info);
// The 17-byte digit form of a volume date (ECMA-119 8.4.26.1) in 7 bytes.
TRecordingDate VolumeDateFromDigits(ByteSpan digits);

bool IsValidVolumeDescriptor(ByteSpan sector);
bool IsValidIsoDirRecord(ByteSpan sector, size_t offset);
// A file without data whose record names no extent (both halves 0), as
// pycdlib and other mastering libraries record empty files: a valid entry.
// A folder always has an extent, so this is never a folder's record.
bool IsEmptyIsoFileRecord(ByteSpan sector, size_t offset);
// Bytes 88 to 90 of a supplementary descriptor name a Joliet UCS-2 level.
bool IsJolietEscape(ByteSpan descriptor);
// An enhanced volume descriptor (ISO 9660:1999 8.5): a supplementary one of
// version 2 and file structure version 2, whose tree writes names whole.
bool IsEnhancedDescriptor(ByteSpan descriptor);

// Local recording time to 100-ns units since 1601-01-01 UTC; false for an
// impossible date. The OrNow form answers the current time instead.
bool IsoDateToFileTime(const TRecordingDate& date, uint64_t& fileTime);
bool IsoDateToFileTimeOrNow(const TRecordingDate& date, uint64_t& fileTime);

// READ CD expected sector types of a file's sectors.
enum TSectorKind : uint8_t { skMode1 = 2, skMode2Form1 = 4, skMode2Form2 = 5 };

class TISOReader : public TFSReader {
 public:
  TISOReader(int32_t startSector, uint8_t readMode, bool useDriveCapabilities);
  ~TISOReader() override;

  void Init() override;
  void ResetFileState() override;
  TDriveResult ReadSectors(TDriveContext& ctx, int32_t sector, int32_t count) override;
  bool Mount(TDriveContext& ctx, int32_t sector, bool quickRead, bool salvage) override;

  int32_t GetVolumeSize() override;
  int32_t GetStartSector() override { return Partition->StartSector; }
  std::string GetVolumeLabel() override;
  int64_t GetVolumeBytes() override;
  bool GetCreationTime(uint64_t& fileTime) override;
  uint32_t GetRootDirectory(uint8_t kind) override;
  std::string GetPublisher() override { return Preferred().PublisherId.Str(); }
  std::string GetPreparer() override { return Preferred().PreparerId.Str(); }
  std::string GetApplication() override { return Preferred().ApplicationId.Str(); }
  std::string GetCopyrightFile() override { return Preferred().CopyrightFileId.Str(); }
  std::string GetAbstractFile() override { return Preferred().AbstractFileId.Str(); }
  std::string GetBibliographicFile() override { return Preferred().BibliographicFileId.Str(); }
  bool CanSaveImage() override { return ExtentMap.empty(); }
  bool IsFileInPieces(uint32_t sector) override { return ExtentMap.count(sector) > 0; }
  TPiecesState PiecesOf(uint32_t sector) override;
  std::vector<TSkippedRecord> SkippedRecords(uint32_t dirRef) override;
  bool FileLacksTail() override;

  uint8_t OpenDirectory(TDriveContext& ctx, uint32_t dirRef, bool quickRead, bool salvage) override;
  uint8_t OpenDirectoryTolerant(TDriveContext& ctx, uint32_t dirRef, uint8_t retries, uint8_t recoverRetries,
                                uint8_t stepBackRetries, bool skipUnreadable, bool salvage) override;
  bool NextEntry(TDirRecord& entry) override;
  void CloseDirectory() override;
  void OpenDirectorySize(size_t& entries, size_t& nameBytes) override {
    entries = Entries.size() - std::min(Cursor, Entries.size());
    nameBytes = NameStore.size();
  }

  TDriveResult ReadFileChunk(TDriveContext& ctx, int32_t& sector, int64_t& remaining, int32_t& bytes,
                             bool quickRead) override;
  TDriveResult ReadFileChunkTuned(TDriveContext& ctx, uint8_t retries, uint8_t recoverRetries,
                                  uint8_t stepBackRetries, bool salvage, int32_t& sector, int64_t& remaining,
                                  int32_t& bytes) override;

  // The first sector after the volume: the volume space size counts from the
  // disc's first sector, as the extents do; 0 when not mounted.
  int32_t VolumeEndSector();
  // The first sector that no file of the volume can reach (ReadableEnd of
  // the volume space); 0 when unknown.
  int64_t DataEndSector();

  struct TExtent {
    uint32_t start;
    uint32_t length;  // bytes
    // No sound record says where the piece lies: its bytes cannot be read
    // (a length of 0: pieces of unknown size at the file's end or start).
    bool missing = false;
  };
  // A file recorded in pieces, as one name tree's records give it.
  struct TFilePieces {
    std::vector<TExtent> extents;
    bool joliet = false;       // from the Joliet tree's records
    bool flagsBroken = false;  // the multi-extent flags do not chain the records
    bool mended = false;       // a piece was placed by the other tree's record
    bool Damaged() const;
    int64_t Size() const;
  };
  // One record of the open directory; its name, at most kMaxFileNameChars
  // characters, lies in NameStore (a name a piece would cost a heap block an
  // entry). A damaged record is kept in its place, not listed, so that the
  // pieces of a file around it are known to be broken.
  struct TNode {
    uint32_t ExtentWord;  // the little-endian extent
    uint32_t Size;        // the little-endian size
    uint8_t Flags;
    TRecordingDate Date;
    uint32_t NameAt;
    uint32_t NameBytes;
    uint32_t IdHash;  // of the identifier's bytes, version and all; 0 when none could be read
    bool Damaged;
    bool NameCut;  // the identifier is longer than the name kept
    uint32_t ExtentBE, SizeBE;  // the other byte order, for damaged records
  };
  std::string_view NodeName(const TNode& n) const { return {NameStore.data() + n.NameAt, n.NameBytes}; }

  TIsoVolumeInfo Primary;
  TIsoVolumeInfo Joliet;
  bool TerminatorSeen = false;
  // The root extent of an enhanced volume descriptor (ISO 9660:1999); 0 when none.
  int32_t EnhancedRoot = 0;
  // How the primary tree writes its names: whole (ISO 9660:1999) where an
  // enhanced descriptor shares its root, as genisoimage -iso-level 4 writes
  // it; a tree of its own beside an enhanced one (xorriso) is ECMA-119's.
  TIsoNames PrimaryNames() const {
    return EnhancedRoot != 0 && EnhancedRoot == Primary.RootExtent ? TIsoNames::Iso1999 : TIsoNames::Iso9660;
  }
  // No Joliet descriptor was taken, and one may have been lost: a sector of
  // the descriptor set before its terminator could not be read (its sector
  // in JolietLostAt), or a descriptor of Joliet's form failed its checks.
  // The names shown are then the ISO 9660 ones, perhaps not the disc's own.
  bool JolietLost = false;
  int32_t JolietLostAt = -1;
  std::vector<TNode> Entries;
  std::string NameStore;
  size_t Cursor = 0;
  // First sector of every multi-extent file listed so far -> its pieces
  // (where the first piece's record is lost, the first sector of the first
  // piece that has one).
  std::map<uint32_t, TFilePieces> ExtentMap;
  // Directories (their extent words) whose last reading left damaged
  // records out, with what could be read of those records.
  std::map<uint32_t, std::vector<TSkippedRecord>> SkippedByDirectory;
  const std::vector<TExtent>* CurrentExtents = nullptr;
  int32_t ExtentIndex = -1;
  int64_t ExtentLeft = 0;
  bool KindProbed = false;
  uint8_t SectorKind = skMode1;
  // The probe found a Mode 1 sector in this reader's own track. A track
  // holds one mode, so the files that start in it need no probe of their
  // own; a Mode 2 track may mix Form 1 and Form 2 sectors (CD-ROM XA), so
  // there every file is still asked about, and so is every file that starts
  // outside the track (an earlier session's).
  bool TrackIsMode1 = false;

 private:
  const TIsoVolumeInfo& Preferred() const { return Joliet.DescriptorType == 2 ? Joliet : Primary; }
  // Walks a directory; readSector reads one sector into the transfer buffer.
  // 0 complete, 1 partly read (unreadable sectors skipped), 2 failed.
  template <typename ReadFn>
  uint8_t WalkDirectory(TDriveContext& ctx, uint32_t dirRef, bool skipUnreadable, ReadFn&& readSector);
  void ProbeSectorKind(TDriveContext& ctx, int32_t sector);
  bool InOwnTrack(int32_t sector) const;
  static bool ReadCdUnknown(const TDriveContext& ctx);
  // Lists the records first to last (one file's pieces) as one file;
  // `headLost`: the record before them says that more of its file follow,
  // so that the file's first pieces, of unknown size, lie before them.
  void ListPieces(size_t first, size_t last, bool headLost, TDirRecord& entry);
  // Keeps a file's pieces under `key`, each piece one tree's records lack
  // placed by the other tree's record of the same file where one is kept.
  void NotePieces(uint32_t key, TFilePieces pieces);
  // Whether record `n` is a piece of the same file as record `head`.
  bool SamePiece(const TNode& n, const TNode& head) const;
  // Multi-extent files kept with pieces that do not chain.
  size_t damagedFiles_ = 0;
  // One chunk read at sector for remaining bytes: count and bytes of the chunk.
  // A tuned chunk (the rescue's) is read as asked, never from what a read
  // ahead kept.
  template <typename OneSectorFn>
  TDriveResult ChunkStep(TDriveContext& ctx, int32_t sector, int64_t remaining, bool tuned, int32_t& count,
                         int32_t& bytes, OneSectorFn&& readOneSector);
  // The first sector a read ahead from `sector` may not reach: the end of
  // this reader's track, of its volume and of the disc, whichever comes
  // first; 0 (none) outside the track or where they are not known.
  int64_t AheadEnd(int32_t sector);
  template <typename OneSectorFn>
  TDriveResult ReadChunk(TDriveContext& ctx, int32_t& sector, int64_t& remaining, int32_t& bytes, bool tuned,
                         OneSectorFn&& readOneSector);
  // The part of `bytes` from `sector` on that lies before DataEndSector.
  int64_t ReadableBytes(int64_t sector, int64_t bytes);
  // True, with nothing read, when `sector` lies at or past DataEndSector; a
  // tuned read then also steps `run` bytes of `remaining` over.
  bool PastEnd(int64_t sector, bool tuned, int64_t run, int64_t& remaining, int32_t& bytes);
};

// The folder seam of the directory streams and path tables over a mounted
// ISO reader of a drive.
class TIsoFolderSource : public TFolderSource {
 public:
  TIsoFolderSource(TISOReader& reader, TDriveContext& ctx, bool quickRead = false)
      : reader_(reader), ctx_(ctx), quickRead_(quickRead) {}

  uint8_t OpenDirectory(uint32_t extentWord) override;
  bool NextEntry(TDirRecord& entry) override { return reader_.NextEntry(entry); }
  void CloseDirectory() override { reader_.CloseDirectory(); }
  void OpenDirectorySize(size_t& entries, size_t& nameBytes) override { reader_.OpenDirectorySize(entries, nameBytes); }
  uint32_t GetRootDirectory(uint8_t kind) override { return reader_.GetRootDirectory(kind); }
  bool GetPathTableLocation(uint8_t kind, uint32_t& lTableRef, uint32_t& mTableRef, uint32_t& tableSize) override;
  TDriveResult ReadSectors(uint32_t sector, uint32_t count, uint8_t* buffer) override;
  uint32_t VolumeEndSector() override { return uint32_t(reader_.VolumeEndSector()); }
  TIsoNames PrimaryNames() override { return reader_.PrimaryNames(); }
  std::vector<TSkippedRecord> SkippedRecords(uint32_t extentWord) override { return reader_.SkippedRecords(extentWord); }
  TPiecesState PiecesOf(uint32_t extentWord) override { return reader_.PiecesOf(ExtentSector(extentWord)); }

 private:
  TISOReader& reader_;
  TDriveContext& ctx_;
  bool quickRead_;
};

}  // namespace vt
