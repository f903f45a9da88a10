#pragma once
// The reader of UDF volumes (ECMA-167 with the OSTA UDF profile): plain UDF
// on CD and DVD, packet-written discs whose file entries are addressed
// through a virtual allocation table, sparable partitions, and volumes of
// packet-writing software whose files are compressed. It mounts the volume
// from the anchor at sector 256 of its session (or one of those at the end
// of its window when that one is lost), reads directories through
// their file entries and file identifier descriptors, and reads file data
// extent by extent. The mount is in dUDFMount.cpp, directories and file data
// in dUDFFiles.cpp, the virtual allocation tables in dUDFVat.cpp and the
// lost-object scan in dUDFLost.cpp; dUDFRead.cpp holds the small decoders
// that the other UDF code shares: the descriptor tag check, OSTA CS0 text,
// entity identifiers and timestamps.
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "disc/fs/dFSRead.h"
#include "foundation/kBytes.h"

namespace vt {

// ECMA-167 tag identifiers.
enum TUdfTagId : uint16_t {
  utPrimaryVolume = 1,
  utAnchor = 2,
  utPartition = 5,
  utLogicalVolume = 6,
  utTerminating = 8,
  utIntegrity = 9,
  utFileSet = 256,
  utFileIdentifier = 257,
  utAllocationExtent = 258,
  utFileEntry = 261,
  utExtendedFileEntry = 266,
  // The logical volume descriptor of volumes whose files packet-writing
  // software compressed carries this identifier instead of 6.
  utCompressedLogicalVolume = 0x9999,
  // Anchors of some packet-writing software.
  utAnchorAlternate = 0xFF02,
};

// CRC-ITU-T (polynomial 0x1021, initial value 0) of a descriptor body
// (ECMA-167 3/7.2.6).
uint16_t UdfCrc(ByteSpan data);
// A descriptor tag (ECMA-167 3/7.2) at the start of `d`: a non-zero
// identifier, the tag checksum, and the CRC of the CRC-length bytes after
// the 16-byte tag. Bytes that the CRC length names beyond `d` fail the check.
bool IsValidUdfTag(ByteSpan d);
// A valid tag with identifier 2 or 0xFF02.
bool IsUdfAnchor(ByteSpan d);
// Logical block sizes of UDF volumes that the reader does not read (it
// reads 2048-byte blocks, a disc's sector): mkudffs makes 512-byte blocks
// for hard disks (--media-type=hd), and 1024 and 4096 on request.
inline constexpr int32_t kUdfOtherBlockSizes[] = {512, 1024, 4096};
// A volume's first anchor at the start of `d`, whatever its block size: an
// anchor (IsUdfAnchor) whose tag says it lies at block 256 (ECMA-167 3/7.2.8).
bool IsUdfFirstAnchor(ByteSpan d);
// Such a volume as it is said where no file system was found: "a UDF
// volume of 512-byte blocks, which Vantorel does not read (...)".
std::string UdfBlockSizeNotReadText(int32_t blockSize);
// OSTA CS0 (compression 8 or 16) to UTF-8, up to the first zero character;
// any other compression gives no characters.
std::string DecodeCs0(ByteSpan d);
// The 64-byte charspec is character set type 0 with "OSTA Compressed Unicode".
bool IsOstaCharspec(ByteSpan charspec);
// Bytes 1 to 23 of a 32-byte entity identifier, up to the first zero.
std::string EntityIdText(ByteSpan regid);
// A 12-byte timestamp (ECMA-167 1/7.3) as the 7-byte recording date of the
// found-file records; the time zone is ignored.
TRecordingDate UdfTimeToRecordDate(ByteSpan stamp);
// A 12-byte timestamp taken as local time, as 100-ns units since 1601-01-01
// UTC; false for an impossible date. The OrNow form answers the current time
// instead.
bool UdfTimeToFileTime(ByteSpan stamp, uint64_t& fileTime);
bool UdfTimeToFileTimeOrNow(ByteSpan stamp, uint64_t& fileTime);
// Where a file entry (ECMA-167 4/14.9, tag 261) and an extended file entry
// (4/14.17, tag 266) keep the fields the reader uses; the ICB tag and the
// information length stand at the same offsets in both.
struct TUdfEntryLayout {
  size_t modified;  // 12-byte modification time
  size_t lengthEa;  // L_EA
  size_t lengthAd;  // L_AD
  size_t data;      // extended attributes, then allocation descriptors or embedded data
};
// A tag identifier of either kind of file entry.
bool IsUdfFileEntryTag(uint16_t tagId);
// The layout of the entry at the start of `d` (that of a file entry for any
// identifier but 266).
const TUdfEntryLayout& UdfEntryLayout(ByteSpan d);

// "1.02", "1.50", "2.01" from the binary-coded decimal revision of the
// domain identifier's suffix (minor byte first); empty when a byte is not
// two decimal digits.
std::string UdfRevisionText(uint16_t revision);

class TUDFReader : public TFSReader {
 public:
  TUDFReader(int32_t startSector, uint8_t readMode, bool useDriveCapabilities);
  ~TUDFReader() override;

  bool Mount(TDriveContext& ctx, int32_t sector, bool quickRead, bool salvage) override;
  TDriveResult ReadStepBack(TDriveContext&, int32_t, int32_t) override { return dr::kCannotServe; }
  int32_t GetVolumeSize() override { return Partition->Length; }
  int32_t GetStartSector() override { return Partition->StartSector; }
  bool CanScanDisc() override { return true; }
  std::string GetVolumeLabel() override;
  int64_t GetVolumeBytes() override;
  bool GetCreationTime(uint64_t& fileTime) override;
  uint32_t GetRootDirectory(uint8_t kind) override;
  std::string GetRevision() override { return Revision; }
  bool IsCompressed() override { return Compressed; }
  std::string GetImplementationId() override;
  // The compact listings of a short image keep 32-bit sizes: false once a
  // file of 4 GiB or more was listed.
  bool CanSaveImage() override { return !LargeFileListed; }
  // The first sector after what the volume claims on the disc: the end of
  // its partition, of the descriptor sequences its anchor names or of its
  // closing anchor, whichever lies later; the end of the window for a volume addressed
  // through a virtual allocation table (its table closes what was written).
  // 0 when no partition was found.
  int64_t VolumeEndSector() const;

  uint8_t OpenDirectory(TDriveContext& ctx, uint32_t dirRef, bool quickRead, bool salvage) override;
  uint8_t OpenDirectoryTolerant(TDriveContext& ctx, uint32_t dirRef, uint8_t retries, uint8_t recoverRetries,
                                uint8_t stepBackRetries, bool skipUnreadable, bool salvage) override;
  bool NextEntry(TDirRecord& entry) override;
  void CloseDirectory() override;
  void OpenDirectorySize(size_t& entries, size_t& nameBytes) override;

  void ResetFileState() override;
  TDriveResult ReadFileChunk(TDriveContext& ctx, int32_t& sector, int64_t& remaining, int32_t& bytes,
                             bool quickRead) override;
  TDriveResult ReadFileChunkTuned(TDriveContext& ctx, uint8_t retries, uint8_t recoverRetries,
                                  uint8_t stepBackRetries, bool salvage, int32_t& sector, int64_t& remaining,
                                  int32_t& bytes) override;

  // The lost-object scan (dUDFLost.cpp): every file entry of the partition
  // that no known sector names becomes a record of the collection. The
  // blocks it could not read are counted in LostScanUnreadBlocks.
  void ScanLostObjects(TDriveContext& ctx, const std::vector<std::string>& knownSectors,
                       TFileCollection& collection, TFolderId parentFolder, const TLostScanProgress& onProgress,
                       uint8_t kind) override;
  void FinishLostScan() override {}
  // Starts reading the file whose entry (read from `sector`) is at the start
  // of the transfer buffer, as the first chunk of a file read does: embedded
  // bytes are moved to the buffer's start (EmbeddedBytes), else the recorded
  // extents are collected (FileExtents). Fails on a broken chain.
  TDriveResult StartFileInBuffer(TDriveContext& ctx, int32_t sector);

  // Virtual allocation tables (UDF 2.2.10, dUDFVat.cpp): the newest of the
  // partition window, and the window lengths that end at older ones.
  // LoadVat sets LatestStateUnread when a sector after the table it took
  // could not be read for damage: a newer table may have stood there.
  void LoadVat(TDriveContext& ctx, bool quickRead, bool salvage);
  using TVatProgress = std::function<void(int32_t step, int32_t total, int32_t found)>;
  void FindOlderVats(TDriveContext& ctx, std::vector<std::string>& results, const TVatProgress& onProgress);

  // One extent of a file or directory's data: bytes, partition-relative
  // block, and its type (ECMA-167 4/14.14.1.1): 0 recorded; 1 allocated and
  // 2 not allocated hold no data and read as zeros.
  struct TExtent {
    uint32_t length;
    uint32_t lbn;
    uint8_t type;
    bool Recorded() const { return type == 0; }
  };
  // Collects the data extents of the file entry at the start of the transfer
  // buffer and of the allocation extent descriptors chained behind it: only
  // a descriptor of type 3 continues the list, in the block it names
  // (ECMA-167 4/12.1). Sets ChainFailed when a chained block is unreadable,
  // no allocation extent descriptor, or met twice.
  void CollectExtents(TDriveContext& ctx, uint8_t adType, std::vector<TExtent>& extents);

  struct TDirEntry {
    uint32_t Sector = 0;  // absolute sector of the entry's file entry; 0 unresolved
    uint64_t Size = 0;
    uint8_t Time[12] = {};
    std::string Name;
    uint16_t Version = 0;
    uint8_t Characteristics = 0;
  };
  struct TVat {
    int32_t Count = 0;
    std::vector<uint32_t> Entries;  // 0xFFFFFFFF unused
    uint8_t VatId[32] = {};
    int32_t PreviousVat = -1;
  };
  struct TSparing {
    uint16_t PacketLength = 0;
    uint8_t TableCount = 0;
    uint8_t Reserved = 0;
    uint32_t TableSize = 0;
    uint32_t TableLocations[4] = {};
  };

  uint8_t AnchorCopy[512] = {};
  // The sector of the anchor the last Mount read; -1 when it found none.
  int32_t AnchorSector = -1;
  // A volume without a virtual allocation table: the anchor that closes it
  // at the end of the window (-1 none found), or, when none was found there,
  // whether the window's last sector could not be read (VolumeEndSector then
  // counts it as the volume's).
  int32_t ClosingAnchorSector = -1;
  bool LastSectorUnread = false;
  int32_t PvdSector = -1;
  uint8_t RecordingTime[12] = {};
  uint8_t ImplementationId[32] = {};
  int32_t LvdSector = -1;
  std::string VolumeLabel;
  int32_t LogicalBlockSize = 2048;
  bool HasVat = false;
  bool IsSparable = false;
  uint8_t DomainId[32] = {};
  std::string Revision;
  bool Compressed = false;
  bool IntegrityClosed = false;
  uint32_t FreeBlocks = 0;
  int32_t PdSector = -1;
  int32_t PartitionStart = 0;
  int32_t PartitionLength = 0;
  uint16_t PartitionNumber = 0;
  TVat Vat;
  bool LatestStateUnread = false;
  TSparing Sparing;
  int32_t RootEntrySector = 0;
  int32_t RootDirSector = 0;
  std::vector<TDirEntry> DirEntries;
  size_t DirCursor = 0;
  // The file being read: extents collected once its entry was read.
  bool FileStarted = false;
  std::vector<TExtent> FileExtents;
  int32_t ExtentIndex = 0;
  int32_t ExtentLeft = 0;
  bool ChainFailed = false;
  // Bytes of a file embedded in its entry, handed out by the first chunk.
  int32_t EmbeddedBytes = -1;
  // A listed file does not fit the 32-bit sizes of a short image.
  bool LargeFileListed = false;
  // The sectors of the file entries that a directory named but that could
  // not be read: listed without their size and date.
  std::set<uint32_t> UnreadEntries;
  int64_t LostScanUnreadBlocks = 0;

 private:
  // Reads the anchor at `sector`, else at the end of the window; false when
  // none of them could be read as one.
  bool FindAnchor(TDriveContext& ctx, int32_t sector, bool quickRead, bool salvage);
  void FindClosingAnchor(TDriveContext& ctx);
  void WalkSequence(TDriveContext& ctx, uint32_t location, uint32_t length, bool quickRead, bool salvage);
  void ParseLogicalVolume(TDriveContext& ctx, ByteSpan d, bool quickRead, bool salvage);
  void ParsePartitionMaps(ByteSpan d);
  void FollowIntegrityChain(TDriveContext& ctx, uint32_t location, uint32_t length, bool quickRead,
                            bool salvage);
  void FindFileSet(TDriveContext& ctx);
  // Reading a directory from its file entry at the start of the transfer
  // buffer: otComplete, otPartial when some of its data blocks could not be
  // read (their entries are missing), otFailed when it is no directory that
  // can be read or none of its blocks could be.
  uint8_t ReadDirectoryEntry(TDriveContext& ctx);
  void ParseIdentifiers(TDriveContext& ctx, const uint8_t* data, int32_t bytes, std::vector<uint8_t>& window,
                        int32_t& carry);
  void ResolveEntry(TDriveContext& ctx, uint32_t icbLbn, TDirEntry& entry);
  // The absolute sector of a partition block, or -1 outside the partition
  // or beyond what a directory reference can hold.
  int64_t BlockSector(uint64_t lbn, uint64_t blocks = 1) const;
  // First chunk of a file: reads its entry and collects its extents.
  template <typename ReadEntryFn>
  TDriveResult StartFile(TDriveContext& ctx, int32_t sector, ReadEntryFn&& readEntry);
  // A tuned piece (the rescue's) is read as asked, never from what a read
  // ahead kept.
  template <typename OneBlockFn>
  TDriveResult ReadPiece(TDriveContext& ctx, int64_t& remaining, int32_t& bytes, bool tuned,
                         OneBlockFn&& readOneBlock);
  // The file's recorded length goes past its extents by bytes that lie in
  // the last allocated block of its last extent: that extent reaches them.
  void ReachLengthInLastBlock(uint64_t length);
  // The chunk of a file embedded in its entry: its bytes, at most
  // `remaining`, lie at the start of the transfer buffer.
  TDriveResult TakeEmbedded(TDriveContext& ctx, int64_t& remaining, int32_t& bytes, bool tuned);
  // The first sector a read ahead may not reach: the end of the partition,
  // of the track and of the disc, whichever comes first; 0 when unknown.
  int64_t AheadEnd() const;
  // VAT loading of the two forms (UDF 1.50 and 2.00).
  bool LoadVatAt(TDriveContext& ctx, bool form200, bool quickRead, bool salvage);
  void AppendVatWords(const uint8_t* data, size_t from, size_t to);
  // The blocks a lost-object scan read last: `count` blocks from `first`.
  struct TLostRun {
    const uint8_t* blocks = nullptr;
    int64_t first = 0;
    int32_t count = 0;
    // The block of a sector when the run holds it, else null.
    const uint8_t* Block(int64_t sector) const {
      return blocks && sector >= first && sector < first + count ? blocks + (sector - first) * 2048 : nullptr;
    }
  };
  // Lost files waiting to be identified: their first data block lies
  // ahead of the scan, which identifies them from the run that holds it.
  struct TLostHead {
    int64_t sector;  // the first data block
    int32_t record;  // index among the collection's files
    TExtent first;   // the file's first extent, for a read as a copy reads it
  };
  struct TLostHeads {
    // The sectors the scan still reads: [from, end).
    int64_t from = 0;
    int64_t end = 0;
    std::vector<TLostHead> waiting;  // a heap, the nearest block on top
    std::vector<TLostHead> missed;   // their block lay in a run not read
    void Wait(const TLostHead& head);
    // Takes the waiting file with the nearest block when that lies before
    // `sector`.
    bool NextBefore(int64_t sector, TLostHead& head);
    struct TNearerLast {
      bool operator()(const TLostHead& a, const TLostHead& b) const { return a.sector > b.sector; }
    };
  };
  // One block of a lost-object scan, at the start of the transfer buffer:
  // 1 a file or 2 a folder was appended to the collection, else 0. A file
  // whose first data block `run` holds is identified from it, one whose
  // block the scan reads later waits in `heads`.
  int ExamineLostBlock(TDriveContext& ctx, int32_t sector, TFileCollection& collection, TFolderId parentFolder,
                       uint8_t kind, const TLostRun& run, TLostHeads& heads);
  // The blocks of a scan's run (`count` blocks from sector `first`) that
  // hold a valid file entry not known already, as indexes into the run.
  void LostEntriesOfRun(const uint8_t* blocks, int64_t first, int32_t count, const std::vector<int64_t>& known,
                        int64_t vatRoot, std::vector<int32_t>& entries) const;
  // Identifies the lost files whose first data block the scan did not read.
  void IdentifyMissedLostFiles(TDriveContext& ctx, TLostHeads& heads, TFileCollection& collection);
  // The sector of the first block the first chunk of the file started last
  // reads, -1 when it is embedded or not read from the disc.
  int64_t FirstDataSector() const;
  // Identifies a lost file from its first data block read alone, or when
  // that cannot be read from the first chunk of the file started last.
  void IdentifyLostFileAlone(TDriveContext& ctx, TDirRecordEx* record, int64_t data);
};

}  // namespace vt
