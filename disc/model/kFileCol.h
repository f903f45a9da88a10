#pragma once
// Found-file records and the collections every list of files and folders is
// made of: the packed date, the folder id, the extent word, the record
// `TDirRecordEx`, its record stream, the collection and its filter, and the
// name-mask matcher.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/kStreams.h"
#include "foundation/kUtf8.h"

namespace vt {

// --- Dates -------------------------------------------------------------------

// Seconds since 1900-01-01 00:00 in a calendar of 12 months of 31 days, local
// wall-clock time as recorded; 0 means no date. Fits 32 bits up to 2032.
using TPackedDate = uint32_t;

// The recording date of an ISO 9660 directory record (ECMA-119 9.1.5): years
// since 1900, month, day, hour, minute, second, and a zone offset that this
// system writes 0 and ignores.
#pragma pack(push, 1)
struct TRecordingDate {
  uint8_t year = 0;
  uint8_t month = 0;
  uint8_t day = 0;
  uint8_t hour = 0;
  uint8_t minute = 0;
  uint8_t second = 0;
  int8_t offset = 0;
  bool operator==(const TRecordingDate&) const = default;
};
#pragma pack(pop)
static_assert(sizeof(TRecordingDate) == 7);

// The class library's broken-down time: full year, month, day of week, day,
// hour, minute, second, milliseconds.
struct TSystemTime {
  uint16_t year = 0;
  uint16_t month = 0;
  uint16_t dayOfWeek = 0;
  uint16_t day = 0;
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  uint16_t milliseconds = 0;
};

inline constexpr uint32_t kMaxPackedYear = 132;  // 2032: the last year that fits 32 bits

TPackedDate DirRecordDateToPacked(const TRecordingDate& date);
TPackedDate SystemTimeToPacked(const TSystemTime& time);
// fileTime: 100-ns units since 1601-01-01 UTC; converted to local time first.
TPackedDate FileTimeToPacked(uint64_t fileTime);
// dateTime: days since 1899-12-30 with the time of day as fraction; taken as
// it is, without a time-zone conversion.
TPackedDate DateTimeToPacked(double dateTime);
TRecordingDate PackedToDirRecordDate(TPackedDate packed);

// --- Folder ids and extent words ---------------------------------------------

// High 16 bits the 1-based volume entry number, low 16 bits the folder node
// index (0 the root); -1 none.
using TFolderId = int32_t;
inline constexpr TFolderId kNoFolderId = -1;

// Extent word: bits 8 to 31 the sector, the low byte flags.
enum TExtentFlags : uint32_t {
  efShortNameLength = 0x0F,  // length of the 8.3 name leading the stored names line
  efDeleted = 0x10,
  efJoliet = 0x20,           // the sector lies in the Joliet name tree
  efFolderRead = 0x40,
  efHidden = 0x80,
};

constexpr uint32_t MakeExtentWord(uint32_t sector, uint32_t flags = 0) {
  return sector << 8 | (flags & 0xFF);
}
constexpr uint32_t ExtentSector(uint32_t extentWord) { return extentWord >> 8; }
constexpr bool HasExtent(uint32_t extentWord) { return extentWord > 255; }
// Same place: the same sector (not 0) in the same name tree.
constexpr bool SameExtent(uint32_t a, uint32_t b) {
  return (a >> 8) != 0 && (a >> 8) == (b >> 8) && (a & efJoliet) == (b & efJoliet);
}
// The place an extent word names, as a key: its sector and its name tree.
constexpr uint32_t ExtentPlace(uint32_t extentWord) { return extentWord & (0xFFFFFF00u | efJoliet); }

// --- Short strings -------------------------------------------------------------

// A length followed by up to Bytes bytes of UTF-8 text, and at most MaxChars
// characters. Assigning cuts to both on a character boundary. Trivial, so
// that records holding it can be cleared and copied as bytes;
// value-initialise it ({}) for an empty string.
template <size_t Bytes, class TLength, size_t MaxChars>
struct TFixedText {
  static_assert(Bytes <= std::numeric_limits<TLength>::max());
  TLength length;
  char text[Bytes];

  std::string_view View() const { return {text, length <= Bytes ? length : Bytes}; }
  std::string Str() const { return std::string(View()); }
  bool Empty() const { return length == 0; }
  void Assign(std::string_view s) {
    if constexpr (MaxChars < Bytes) s = Utf8CutChars(s, MaxChars);
    const size_t n = Utf8CutLength(s, Bytes);
    std::memcpy(text, s.data(), n);
    if (n < Bytes) std::memset(text + n, 0, Bytes - n);
    length = TLength(n);
  }
  bool operator==(std::string_view s) const { return View() == s; }
};

// A length byte followed by up to N bytes of UTF-8 text.
template <size_t N>
using TShortString = TFixedText<N, uint8_t, N>;

// A name of up to MaxChars characters whatever their UTF-8 length (a
// character takes up to 4 bytes, a stray byte of invalid UTF-8 one), after
// a 16-bit length.
template <size_t MaxChars>
using TNameText = TFixedText<MaxChars * 4, uint16_t, MaxChars>;

// The most characters of a file's name that records hold.
inline constexpr size_t kMaxFileNameChars = 130;

// --- The found-file record -----------------------------------------------------

// Packed, yet aligned as its name's 16-bit length needs: a packed record
// alone could lie at any address (every second one of an array of records
// each followed by a flag byte), and its name's length would be read there.
#pragma pack(push, 1)
struct alignas(TNameText<kMaxFileNameChars>) TDirRecordEx {
  uint32_t Flags;            // extent word of the first name tree with the flag bits
  int64_t Size;              // bytes; a folder: its directory in the first tree
  TPackedDate Date;          // last modification
  TNameText<kMaxFileNameChars> Name;  // long name
  TShortString<13> ShortName;  // 8.3 name in upper case, or empty
  TFolderId ParentId;        // folder holding the entry (audio tracks: the disc entry)
  TFolderId FolderId;        // the folder's own id, -1 for files
  uint32_t Extent2;          // a folder's extent in the other tree, depth in bits 0-4; 0 for files
  int64_t Size2;             // a folder's directory size in the other tree; 0 for files
  TShortString<255> Description;  // type description of lost files
  int32_t TargetSlot;        // copy and rescue workers: 0 not placed, -1 top, else folder index
};
#pragma pack(pop)

// Kept in memory only: no file holds these records as they are.
static_assert(sizeof(TDirRecordEx) == 832);
static_assert(alignof(TDirRecordEx) == alignof(TNameText<kMaxFileNameChars>));
static_assert(offsetof(TDirRecordEx, Flags) == 0);
static_assert(offsetof(TDirRecordEx, Size) == 4);
static_assert(offsetof(TDirRecordEx, Date) == 12);
static_assert(offsetof(TDirRecordEx, Name) == 16);
static_assert(offsetof(TDirRecordEx, ShortName) == 538);
static_assert(offsetof(TDirRecordEx, ParentId) == 552);
static_assert(offsetof(TDirRecordEx, FolderId) == 556);
static_assert(offsetof(TDirRecordEx, Extent2) == 560);
static_assert(offsetof(TDirRecordEx, Size2) == 564);
static_assert(offsetof(TDirRecordEx, Description) == 572);
static_assert(offsetof(TDirRecordEx, TargetSlot) == 828);

// A record filled with zero bytes, as every producer starts one.
inline void ClearRecord(TDirRecordEx& r) { std::memset(&r, 0, sizeof r); }

// --- The record stream ---------------------------------------------------------

class TDirRecordExStream : public TMemoryStreamEx {
 public:
  using TAcceptProc = std::function<bool(const TDirRecordEx&)>;

  TDirRecordExStream();

  TDirRecordEx* Record(int32_t index) { return static_cast<TDirRecordEx*>(GetRecord(index)); }
  // A new last record, contents undefined (the spare-record idiom).
  TDirRecordEx* AppendRecord() { return static_cast<TDirRecordEx*>(TMemoryStreamEx::AppendRecord()); }
  // Appends source's records: through OnAccept one by one when it is set,
  // else in one block. A null source does nothing.
  void AppendFrom(TDirRecordExStream* source);
  // Makes room for `count` more records at once, so that a listing of known
  // size grows in one step instead of the stream's small large-block steps.
  void Reserve(int64_t count);

  TAcceptProc OnAccept;
};

// --- The collection ------------------------------------------------------------

// Item index i >= 0 is file i; i < 0 is folder ~i (so -1 is the first folder).
class TFileCollection {
 public:
  TFileCollection();

  TDirRecordExStream& Files() { return *files_; }
  TDirRecordExStream& Folders() { return *folders_; }

  // Take ownership of the given stream, or of a new empty one for null.
  void ReplaceFiles(std::unique_ptr<TDirRecordExStream> stream);
  void ReplaceFolders(std::unique_ptr<TDirRecordExStream> stream);
  void AppendFrom(TFileCollection& other);

  // The record of an item; for an index that names none, a shared record of
  // zero bytes that is cleared again at every such call (read it, never write).
  TDirRecordEx* GetItem(int32_t item);

  int32_t GetTargetSlot(int32_t item) { return GetItem(item)->TargetSlot; }
  TFolderId GetParentId(int32_t item) { return GetItem(item)->ParentId; }
  TFolderId GetFolderId(int32_t item) { return GetItem(item)->FolderId; }
  std::string GetName(int32_t item) { return GetItem(item)->Name.Str(); }
  std::string GetShortName(int32_t item) { return GetItem(item)->ShortName.Str(); }
  uint32_t GetFlags(int32_t item) { return GetItem(item)->Flags; }
  int64_t GetSize(int32_t item) { return GetItem(item)->Size; }
  TRecordingDate GetDate(int32_t item) { return PackedToDirRecordDate(GetItem(item)->Date); }
  std::string GetDescription(int32_t item) { return GetItem(item)->Description.Str(); }

  // Empty for a folder, else the size as FormatSize shows it.
  std::string GetSizeText(int32_t item);
  // The date read as local time and shown by FormatFileTime; empty for a
  // record without a valid calendar date (an unknown date).
  std::string GetDateText(int32_t item);

  int32_t FileCount() { return files_->GetRecordCount(); }
  int32_t FolderCount() { return folders_->GetRecordCount(); }

 private:
  std::unique_ptr<TDirRecordExStream> files_;
  std::unique_ptr<TDirRecordExStream> folders_;
  TDirRecordEx zero_{};
};

// --- The filter ----------------------------------------------------------------

enum TFilterFlags : uint16_t {
  ffRecursive = 0x0001,
  ffRefine = 0x0002,
  ffFilesOnly = 0x0008,
  ffFoldersOnly = 0x0010,
  ffHidden = 0x0020,
  ffMask = 0x0040,
  ffCaseSensitive = 0x0080,
  ffSizeWindow = 0x0100,
  ffDateWindow = 0x0200,
};

struct TFileCollectionFilter {
  uint16_t Flags = ffHidden;
  std::string WorkMask;
  std::string Mask;
  int64_t MinSize = 0;
  int64_t MaxSize = 2147483647;
  TPackedDate MinDate = 0;
  TPackedDate MaxDate = 0xFFFFFFFF;
  int32_t MaxCount = 2147483647;

  void SetFlags(uint16_t flags);
  void SetMask(std::string_view mask);
  bool FilesWanted() const { return !(Flags & ffFoldersOnly); }
  bool FoldersWanted() const { return !(Flags & (ffFilesOnly | ffSizeWindow)); }
  bool Matches(const TDirRecordEx& record) const;

 private:
  void DeriveWorkMask();
};

// --- Names ---------------------------------------------------------------------


// Name against a mask of "*" (any run) and "?" (one character); both are cut to
// their first 255 characters and compared character by character, exactly.
// A trailing run of two or more "*" does not match an empty rest of the name.
bool MatchesMask(std::string_view name, std::string_view mask);

}  // namespace vt
