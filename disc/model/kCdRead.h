#pragma once
// Directory-record and path-table streams: the entries of one directory as
// the file-system readers deliver them (with the primary and Joliet trees of
// the same directory merged, sorted indexes and the compact form kept in
// short images), and the list of all folders of a volume, read from an
// ISO 9660 path table (ECMA-119 9.4) or by walking every directory.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "disc/model/kFileCol.h"
#include "disc/scsi/api_hal.h"
#include "foundation/kBytes.h"
#include "foundation/kStreams.h"

namespace vt {

inline constexpr uint32_t kSectorBytes = 2048;
// The most sectors one probe of a folder source reads (one transfer).
inline constexpr uint32_t kProbeRunSectors = 32;
// Folder records are addressed by 16-bit indexes and 0xFFFF marks the root's
// parent, so a volume holds at most this many folders.
inline constexpr int32_t kMaxFolderRecords = 65534;
// Longest folder name kept, in characters: as long as a file's, so that a
// folder's name in the path table, in its parent's records and in the tree
// is one and the same (a Joliet record holds up to 110 characters).
inline constexpr size_t kMaxFolderNameChars = kMaxFileNameChars;
// The other tree's name kept beside an entry, in characters.
inline constexpr size_t kMaxShortNameChars = 13;

// --- Directory entries ---------------------------------------------------------

enum TDirAttributes : uint16_t {
  daHidden = 0x01,
  daFolder = 0x02,
  daDeleted = 0x40,
};

// One directory entry as a file-system reader fills it, one at a time
// (a TDirRecordStream keeps it more compactly). Names are UTF-8, whole up to
// a file name's most characters whatever their length in bytes. Kept in
// memory only, so laid out naturally.
struct TDirRecord {
  uint32_t Extent;   // extent word in this tree (0x20 for Joliet)
  uint32_t Extent2;  // the same entry in the other tree, set by the merge
  int64_t Size;
  int64_t Size2;     // size in the other tree, set by the merge
  TRecordingDate Date;
  uint16_t Attributes;  // TDirAttributes
  TNameText<kMaxFileNameChars> Name;
  TShortString<52> ShortName;  // the other tree's name, at most 13 characters
  // The disc's name is longer than Name keeps: Name is its start.
  bool NameCut;
};
static_assert(sizeof(TDirRecord) % alignof(TDirRecord) == 0);

inline void ClearRecord(TDirRecord& r) { std::memset(static_cast<void*>(&r), 0, sizeof r); }

// The 12-byte compact file record of folder listings and of the FREC chunk of
// short images: extent word, low 32 bits of the size, packed date (LE).
struct TPackedFileRecord {
  static constexpr size_t kBytes = 12;
  uint32_t ExtentWord = 0;
  uint32_t Size = 0;
  TPackedDate Date = 0;

  void WriteTo(MutableByteSpan out, size_t pos) const;
  static TPackedFileRecord ReadFrom(ByteSpan in, size_t pos);
  bool operator==(const TPackedFileRecord&) const = default;
};

// The entries of one directory. An entry keeps the fixed fields of its
// TDirRecord and its names in one name store of the stream: the fixed-size
// name fields of TDirRecord (309 bytes of an entry) held mostly padding, and
// a folder of hundreds of thousands of files cost that much per file, twice
// (one stream per name tree), while it was read.
class TDirRecordStream {
 public:
  struct TEntry {
    uint32_t Extent;   // extent word in this tree (0x20 for Joliet)
    uint32_t Extent2;  // the same entry in the other tree, set by the merge
    int64_t Size;
    int64_t Size2;     // size in the other tree, set by the merge
    TRecordingDate Date;
    uint16_t Attributes;  // TDirAttributes
    uint16_t NameBytes;   // a name of 130 characters takes up to 520
    uint8_t ShortNameBytes;
    uint32_t NameAt;       // in the name store
    uint32_t ShortNameAt;  // the other tree's name, at most 13 characters
  };

  explicit TDirRecordStream(uint16_t tag = 0);

  int32_t GetRecordCount() const { return int32_t(entries_.size()); }
  // Null out of range.
  TEntry* Record(int32_t index);
  const TEntry* Record(int32_t index) const;
  // Appends an entry as a file-system reader filled it.
  void Append(const TDirRecord& entry);
  // Room for this many more entries and bytes of names.
  void Reserve(size_t entries, size_t nameBytes);
  // Gives back room that growing left over.
  void Trim();
  std::string_view Name(const TEntry& e) const { return {names_.data() + e.NameAt, e.NameBytes}; }
  std::string_view ShortName(const TEntry& e) const { return {names_.data() + e.ShortNameAt, e.ShortNameBytes}; }
  // Cut to 52 bytes on a character boundary, as TDirRecord keeps it.
  void SetShortName(TEntry& e, std::string_view name);
  // The entry as a TDirRecord.
  TDirRecord Get(int32_t index) const;

  // Builds, once, the name-sorted folder and file indexes, the packed file
  // records and the names text.
  void BuildIndexes();
  // The i-th folder or file in name order; null without an index or out of range.
  TEntry* GetFolderRecord(int32_t i);
  TEntry* GetFileRecord(int32_t i);
  // The first folder in name order whose extent names the same place.
  TEntry* FindFolderByExtent(uint32_t extentWord);

  uint16_t Tag = 0;  // the folder listed: path-record index, later folder-node index
  // Records of the directory the reader left out as damaged, and what the
  // other name tree gave in their place (MendFromOtherTree) or the folder
  // tree placed (PlaceLostFolders).
  int32_t Skipped = 0;
  std::vector<std::string> Offered, Mended, Placed;
  // Entries whose names are longer than a record keeps, as they are kept and
  // listed (a line break as "_").
  std::vector<std::string> Cut;
  bool Indexed = false;
  std::vector<int32_t> FolderIndex;
  std::vector<int32_t> FileIndex;
  int32_t FolderCount = 0;
  int32_t FileCount = 0;
  std::vector<uint8_t> PackedFiles;  // TPackedFileRecord per file, in file-index order
  std::string NamesText;             // one CR LF-terminated line per file, same order

 private:
  uint32_t StoreName(std::string_view name);

  std::vector<TEntry> entries_;
  std::string names_;
};

// Pairs the records of target with their twins in other (the same directory
// in the other name tree): each target record takes its twin's extent, size
// and name (cut to 13 characters) as its second extent, second size and short
// name. Twins are taken by position when every pair agrees (same kind, same
// file data, folder names that fold alike); otherwise by content, and an
// entry without a sure twin is left unpaired. False, changing nothing, when
// other is null or holds another number of records.
bool MergeNameTrees(TDirRecordStream& target, TDirRecordStream* other);

// How a tree writes its identifiers.
enum class TIsoNames : uint8_t {
  Iso9660,  // ECMA-119: 8-bit, a file's ending in ";" and its version
  Joliet,   // UCS-2 big-endian, versions as ECMA-119's
  Iso1999,  // ISO 9660:1999 (the tree of an enhanced volume descriptor): 8-bit, no version
};

// Decoders of on-disc names, shared with the ISO reader so that path-table
// and directory names compare equal: 8-bit identifiers (well-formed UTF-8
// as it is, also when its last character was cut short by the writer, else
// every byte as Latin-1) and Joliet UCS-2 big-endian (ECMA-119 with the
// Joliet extension; an unpaired surrogate becomes U+FFFD).
std::string DecodeIsoName8(ByteSpan bytes);
std::string DecodeUcs2BE(ByteSpan bytes);
// The name an identifier of a directory record or of a path-table record
// gives (ECMA-119 9.1.11, 9.4.5), read one way for both: 8-bit text up to
// its first zero, or Joliet UCS-2 (an odd last byte left out); a file's
// without the version that ends it (";1"), except in an ISO 9660:1999 tree,
// whose names carry none; a folder's as it stands; whole up to
// kMaxFileNameChars characters. cut, when given, tells whether the name is
// longer than that.
std::string IsoIdentifierName(ByteSpan identifier, TIsoNames names, bool folder, bool* cut = nullptr);

// --- The reader seam -------------------------------------------------------------

// A record of a directory that a reader left out as damaged: its two byte
// orders disagree or it names no extent (ECMA-119 9.1), its reserved flags
// are set, or it cannot be parsed at all. What can still be read of it
// lets the other name tree's record of the same entry be told.
struct TSkippedRecord {
  uint32_t extentLE = 0, extentBE = 0;
  uint32_t sizeLE = 0, sizeBE = 0;
  uint8_t flags = 0;
  TRecordingDate date{};
  std::string name;  // as a sound record's name reads; empty when the record could not be parsed
};

// What the records of a file recorded in several pieces (ECMA-119 9.1.6)
// say of it, once its folder was listed.
struct TPiecesState {
  bool inPieces = false;
  // The pieces do not chain: a piece's record is damaged or missing, or the
  // records' multi-extent flags break the run. Parts of the file may be lost.
  bool damaged = false;
  // A piece that the listed tree's records lack was placed by the other
  // name tree's sound record of it.
  bool mended = false;
  int64_t size = 0;  // what the records claim, damaged pieces included
};

// What directory streams and path tables need from a disc reader: the disc
// reader (`TCDReader`) answers through it once a file system is mounted, and
// tests answer from an image file.
class TFolderSource {
 public:
  virtual ~TFolderSource() = default;
  // Reads a whole directory into the reader: 0 read, 3 not read.
  virtual uint8_t OpenDirectory(uint32_t extentWord) = 0;
  // The next entry (without the directory itself and its parent); false at the end.
  virtual bool NextEntry(TDirRecord& entry) = 0;
  virtual void CloseDirectory() = 0;
  // At most how many entries, and bytes of names, the open directory still
  // gives; 0 when not known. Lets a listing take its room at once.
  virtual void OpenDirectorySize(size_t& entries, size_t& nameBytes) { entries = nameBytes = 0; }
  // Kind 0 the preferred tree's root, 1 the other tree's root (0 when none).
  virtual uint32_t GetRootDirectory(uint8_t kind) = 0;
  // Kind 2 primary, 3 Joliet: the L and M table locations as extent words
  // (0x20 for Joliet) and the table size in bytes; false without such a table.
  virtual bool GetPathTableLocation(uint8_t kind, uint32_t& lTableRef, uint32_t& mTableRef,
                                    uint32_t& tableSize) = 0;
  // Reads count 2048-byte sectors into buffer (count * 2048 bytes).
  virtual TDriveResult ReadSectors(uint32_t sector, uint32_t count, uint8_t* buffer) = 0;
  // Reads count sectors (at most kProbeRunSectors) once, with one command
  // where the reader can, without the retries that reading a folder tries:
  // for checks that can do without them.
  virtual TDriveResult ProbeSectors(uint32_t sector, uint32_t count, uint8_t* buffer) {
    return ReadSectors(sector, count, buffer);
  }
  // The first sector after the volume; 0 when unknown.
  virtual uint32_t VolumeEndSector() = 0;
  // How the primary tree writes its names (the Joliet tree's are Joliet).
  virtual TIsoNames PrimaryNames() { return TIsoNames::Iso9660; }
  // The records of the directory `extentWord` that its last reading left
  // out as damaged.
  virtual std::vector<TSkippedRecord> SkippedRecords(uint32_t extentWord) {
    (void)extentWord;
    return {};
  }
  // What the records say of the file whose listed first sector is that of
  // `extentWord`, as far as the folders listed so far tell.
  virtual TPiecesState PiecesOf(uint32_t extentWord) {
    (void)extentWord;
    return {};
  }
};

// Reads one directory into a new stream tagged `tag`; false (stream null) when
// the reader cannot open it.
bool ReadDirectory(uint16_t tag, uint32_t extentWord, TFolderSource& reader,
                   std::unique_ptr<TDirRecordStream>& stream);

// Read results of a folder.
enum TFolderReadResult : uint8_t {
  frRead = 0,       // the first tree (merged with the second when it could be)
  frOtherTree = 1,  // only the second tree could be read
  frUnreadable = 3,
};

// Reads a folder's directory in the first tree and merges the second tree's
// into it; falls back to the second tree alone. `ancestors` (optional), the
// first-tree extents of the folders from the root down to the folder's
// parent, lets a listing that lost damaged records be mended from the other
// name tree (MendFromOtherTree).
uint8_t ReadFolderExtents(uint16_t tag, uint32_t extent, uint32_t secondExtent,
                          std::unique_ptr<TDirRecordStream>& stream, TFolderSource& reader,
                          const std::vector<uint32_t>* ancestors = nullptr);

// When the listing `dir` of the folder `extent` (its first tree) lost
// records that the reader skipped as damaged, or holds a file whose pieces
// do not chain, the folder's twin in the other name tree is found (from the
// root down through `ancestors`, pairing each folder with its twin as
// MergeNameTrees pairs entries) and read: an entry of it that a skipped
// record stands for (a file whose place and size one byte order of the
// record gives, an empty file or a folder whose name it gives) is added to
// `dir` as the other tree gives it, and the reader places missing pieces
// from the other tree's records as it reads them. The names of the entries
// added and of the files whose pieces were placed so go into dir.Offered
// and dir.Mended. Nothing is read when the folder lost nothing, or the
// volume has one name tree only.
void MendFromOtherTree(TDirRecordStream& dir, uint32_t extent, const std::vector<uint32_t>& ancestors,
                       TFolderSource& reader);

// A subfolder as the folder tree knows it (from the path table): its place
// in the first name tree, in the other (0 when not known), and its name.
struct TKnownFolder {
  uint32_t extentWord = 0;
  uint32_t extent2 = 0;
  std::string name;
};

// When the listing `dir` of the folder `extent` (its first tree) lost the
// record of a subfolder that the tree knows (`unlisted`: the tree's children
// of the folder that dir does not name at their places) to damage, the
// subfolder is listed at the place the tree gives it: the other name tree's
// record offered in its place (MendFromOtherTree) is pointed there, or an
// entry is added as the tree names it. A skipped record stands for a
// subfolder when it is a folder's and either byte order of its extent gives
// one of the subfolder's places. The names of the entries added go into
// dir.Placed; the sound files of the folder keep their listing.
void PlaceLostFolders(TDirRecordStream& dir, uint32_t extent, const std::vector<TKnownFolder>& unlisted,
                      TFolderSource& reader);

// --- Path records ----------------------------------------------------------------

// One folder of a volume; in memory only, laid out naturally like TDirRecord.
struct TPathRecordEx {
  uint32_t Extent;   // the folder's directory in the preferred tree (0x20 Joliet)
  uint32_t Extent2;  // the same folder in the other tree, or 0
  TNameText<kMaxFolderNameChars> Name;  // empty for the root
  TShortString<52> ShortName;  // the other tree's name, up to 13 characters
  uint32_t Parent;   // index of the parent record; 0xFFFF for the root
  TDirRecordStream* Directory;  // owned by the stream; null until read
};
static_assert(sizeof(TPathRecordEx) % alignof(TPathRecordEx) == 0);

inline constexpr uint32_t kNoParent = 0xFFFF;

// Called once per folder read (or found read already): node index (-1 while no
// tree exists), the folder's extent word, its path from the root ("\" ...
// "\"), and its read result. False stops the walk.
using TFolderReadProc =
    std::function<bool(int16_t nodeIndex, uint32_t extentWord, const std::string& path,
                       uint8_t readResult)>;

class TPathRecordExStream : public TMemoryStreamEx {
 public:
  TPathRecordExStream();
  ~TPathRecordExStream() override;

  TPathRecordEx* Record(int32_t index) { return static_cast<TPathRecordEx*>(GetRecord(index)); }
  // A new last record filled with zero bytes (no directory).
  TPathRecordEx* AppendRecord();
  // Removes a record with its directory.
  void DeleteRecord(int32_t index);
  // Records own their directories: a byte copy of them would free one twice.
  void* AppendStream(TMemoryStreamEx*) = delete;
  // Gives record index its directory, freeing the one it had.
  void SetDirectory(int32_t index, std::unique_ptr<TDirRecordStream> directory);
  // Sets a record's second extent and short name. Extents of records already
  // in the stream change only through here, so that lookups stay right.
  void SetSecondExtent(int32_t index, uint32_t extentWord, std::string_view shortName);
  // FindPathRecordByExtent.
  uint8_t Find(uint32_t extentWord, int32_t& index);

  // A path table of the current session: kind 2 primary, 3 Joliet; the L
  // table unless bigEndian. Null when there is none or it is damaged.
  static std::unique_ptr<TPathRecordExStream> ReadPathTable(TFolderSource& reader, uint8_t kind,
                                                            bool bigEndian);
  // Appends the root (preferred tree, and the other tree when asked) and walks
  // every folder from it.
  bool ReadFromRoot(TFolderSource& reader, bool withSecondTree, const TFolderReadProc& callback);
  // Walks the records breadth-first, reading each folder and appending the
  // folders it holds; false on an inconsistency, a stop by the callback, or
  // more than kMaxFolderRecords folders. A folder whose extent is that of a
  // folder on its own path is kept and reported unreadable, not walked.
  bool ReadFolders(TFolderSource& reader, const TFolderReadProc& callback);

  // The path of record index from the root, "\" for the root, "\A\B\" below.
  std::string PathOf(int32_t index);

 private:
  struct TExtentIndex;
  bool WalkFolder(int32_t current, TFolderSource& reader, uint8_t& readResult);
  bool AppendChild(int32_t parent, const TDirRecordStream::TEntry& entry, std::string_view name,
                   std::string_view shortName);
  // Whether record `ancestor` is record `index` or one of its parents.
  bool IsOnPath(int32_t ancestor, int32_t index);
  // A record of a folder found inside itself (never read).
  bool IsLoop(int32_t index);
  std::unique_ptr<TExtentIndex> index_;
};

// Parses a path table (ECMA-119 9.4) of kind 2 (8-bit names) or 3 (Joliet),
// in little- (L table) or big-endian (M table) order. The records must lie in
// `table`; `tableSize` bytes of it are records. Null on any damage or more than
// kMaxFolderRecords records.
// A kind 2 table's names are read as primaryNames says.
std::unique_ptr<TPathRecordExStream> ParsePathTable(ByteSpan table, uint32_t tableSize, uint8_t kind,
                                                    bool bigEndian, TIsoNames primaryNames = TIsoNames::Iso9660);

// Whether a path table names the folders it lists: its root is rootExtentWord
// (the volume descriptor's root record), no two records name one place,
// none lies past the volume's end, and each folder's directory begins with
// its "." record naming the folder's place and its ".." record naming the
// parent's (the root's its own; a ".." naming its own folder, as some
// writers' Joliet trees have it, is taken too), and each folder's records
// name exactly its children in the table, each by its name at its place (a
// damaged record of a child, either of its byte orders naming the child's
// place, does not count against the table). Directories are read once,
// sectors close together in one probe (ProbeSectors); a directory with a
// sector that cannot be read is taken as the table gives it, and so is
// every later one after kPathTableProbeFailures such sectors, so that a
// damaged disc is not read over and over.
inline constexpr int kPathTableProbeFailures = 8;
bool PathTableAgrees(TPathRecordExStream& table, TFolderSource& source, uint32_t rootExtentWord);

// Where a path record names the place of extentWord: 0 its extent (index set),
// 1 its second extent, 3 none (index -1). Records are searched from 0, and
// within a record the extent before the second extent.
uint8_t FindPathRecordByExtent(TPathRecordExStream& stream, uint32_t extentWord, int32_t& index);

}  // namespace vt
