#pragma once
// Small routines shared by the toolkit and the rest of the program: the display
// settings and the texts of sizes and file times, integer and rectangle
// helpers, path texts, starting a program with an argument, listing a folder,
// the free space of a file system, the device-access check, a clean-up at
// the end of a scope and buffers in large pages.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt {

// --- Display settings ----------------------------------------------------------
// Written by the Browser preference page when its controls load or change,
// read by the formatters below.
extern int32_t KByteSize;       // 1024 or 1000
extern uint8_t DateFormatMode;  // 0 short date, 1 long date, 2 no date
extern uint8_t TimeFormatMode;  // 0 short time, 1 long time, 2 no time

// --- Events --------------------------------------------------------------------
using TNotifyEvent = std::function<void(void* sender)>;
// A veto-able notification: Allow is true on entry; the handler clears it to refuse.
using TChangeEvent = std::function<void(void* sender, bool& allow)>;

void FireNotifyEvent(void* sender, const TNotifyEvent& event);
void FireChangeEvent(void* sender, bool& allow, const TChangeEvent& event);

// Runs its function when it goes out of scope, also when an exception passes
// on to the handler above: the clean-up of a step whose caller does not catch.
// A clean-up that throws in turn is left at that: an exception out of a
// destructor would end the program, and the one on its way says the fault.
class TScopeExit {
 public:
  explicit TScopeExit(std::function<void()> onExit) : onExit_(std::move(onExit)) {}
  ~TScopeExit() {
    try {
      if (onExit_) onExit_();
    } catch (...) {
    }
  }
  TScopeExit(const TScopeExit&) = delete;
  TScopeExit& operator=(const TScopeExit&) = delete;

 private:
  std::function<void()> onExit_;
};

// --- System queries --------------------------------------------------------------
// Linux counts as the "NT family" of the program's checks.
bool IsWinNT();
// Stands for the administrator check: true when every optical drive node of
// `devices` can be opened for pass-through (read/write, non-blocking), which on
// Debian means membership of the cdrom group. No devices: true.
bool CanAccessDevices(const std::vector<std::string>& devices);
// The same for the system's optical drives (/dev/sr*).
bool CanAccessOpticalDrives();

struct TDiskSpace {
  uint64_t bytesPerSector = 0;  // the file system's fragment size
  uint64_t sectorsPerCluster = 1;
  uint64_t freeClusters = 0;    // available to an unprivileged user
  uint64_t totalClusters = 0;
  uint64_t TotalBytes() const { return bytesPerSector * sectorsPerCluster * totalClusters; }
};
// The free-space query of the file system that holds `path`; false when it fails.
bool GetDriveFreeSpace(const std::string& path, TDiskSpace& space);

// --- Display texts ---------------------------------------------------------------
// "Unknown" for a negative value, "n bytes" below a kilobyte, else KB, MB or GB
// with 2, 1 or 0 decimals (at most 4 significant digits; never an exponent).
std::string FormatSize(int64_t value);
// A 64-bit count of 100-ns units since 1601-01-01 UTC, shown in local time by
// DateFormatMode and TimeFormatMode; empty for 0 or a time that cannot be converted.
std::string FormatFileTime(uint64_t fileTime);

// --- Integer and rectangle helpers ------------------------------------------------
constexpr bool IsInRange(int64_t value, int64_t low, int64_t high) {
  return low <= value && value <= high;
}
// Value limited to low..high; the midpoint (rounded toward zero) when high < low.
constexpr int32_t ClampToRange(int32_t value, int32_t low, int32_t high) {
  if (high < low) return int32_t((int64_t(low) + high) / 2);
  return value < low ? low : (value > high ? high : value);
}
// a + b, held at the ends of the 64-bit range instead of overflowing: byte
// totals add sizes read from a disc, which may claim up to 2^63 - 1 each.
constexpr int64_t AddSizes(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? INT64_MAX : INT64_MIN;
}

struct TRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  int32_t Width() const { return right - left; }
  int32_t Height() const { return bottom - top; }
  bool operator==(const TRect&) const = default;
};
struct TPoint {
  int32_t x = 0, y = 0;
  bool operator==(const TPoint&) const = default;
};

// Rect moved (not resized) into Bounds; centred on Bounds in a direction in
// which it is larger.
TRect FitRectInto(const TRect& rect, const TRect& bounds);
// Every edge moved `distance` inward; edges that cross meet at their midpoint.
TRect InsetRectBy(const TRect& rect, int32_t distance);

// --- Path texts --------------------------------------------------------------------
// Paths inside a disc keep the program's own form ("D:\DATA\", "\" the root).
std::string RemoveTrailingBackslash(const std::string& path);
// Host paths are POSIX paths: "/" separates, "/" alone is the root.
std::string AddTrailingSlash(const std::string& path);
std::string RemoveTrailingSlash(const std::string& path);
// A path typed as a shell reads it: "~" and "~/..." begin in the user's home
// ($HOME, else the home of the user database), "~name" and "~name/..." in
// that user's home. Anything else, and "~name" of no known user, unchanged.
std::string ExpandTilde(const std::string& path);
bool FileOrFolderExists(const std::string& path);
bool FolderExists(const std::string& path);
bool IsValidPathText(const std::string& text);

// Splits a command line into the longest leading part that exists as a file or
// folder and the rest; false (empty program, the whole line as parameters) when
// no leading part exists.
bool SplitCommandLine(const std::string& commandLine, std::string& programPath,
                      std::string& parameters);
// An existing folder (with a trailing "/"), or an existing file split into its
// folder and name.
bool SplitFolderAndFile(const std::string& path, std::string& folder, std::string& fileName);

// Splits parameter text into arguments at blanks; double quotes group blanks.
std::vector<std::string> SplitArguments(const std::string& text);

struct TStartResult {
  bool started = false;
  int error = 0;  // errno of the failure to start
};
// Starts the program of `commandTemplate` with `argument` as ONE argument at
// its placeholder (or at the end), with the program's folder as working
// folder. No shell is involved, so the argument is never interpreted. Does not
// wait for the program.
TStartResult StartProgram(const std::string& commandTemplate, const std::string& argument);

// A name from a disc, a short image, a list or a file's contents made safe to
// join a host path: "/" and NUL become "_", "." and ".." (and an empty name)
// become "_", and a name longer than the system's names (NAME_MAX, 255
// bytes) is cut before its extension (a last full stop and at most
// kMaxKeptExtension bytes) on a UTF-8 character boundary.
constexpr size_t kMaxHostName = 255;
constexpr size_t kMaxKeptExtension = 32;
std::string MakeSafeFileName(const std::string& name);

// A name of its own for an entry whose name another entry already has: name
// with "~1", "~2", ... at its end, the first that `taken` does not hold. The
// name is cut on a character boundary so that it and its tail keep within
// maxChars characters and maxBytes bytes. name itself when none is free.
// firstTail skips the tails below it (known to be taken).
std::string DistinctName(std::string_view name, size_t maxChars, size_t maxBytes,
                         const std::function<bool(const std::string&)>& taken, int firstTail = 1);

// Writes all of `size` bytes to fd (restarting after signals); false on error.
bool WriteAll(int fd, const void* data, size_t size);
// Makes a write past the process's file-size limit (ulimit -f) fail with
// EFBIG, as a write to a full disk fails, instead of ending the process with
// SIGXFSZ: what is being written then takes the full-disk path (said, and no
// temporary file left). Called first thing by the program and the tools.
// Programs started with StartProgram get the signal's default back; those
// the desktop opens for a file or an address (xdg-open and what it runs)
// keep it ignored, so a write of theirs past the limit fails with EFBIG.
void FailWritesPastFileSizeLimit();

// --- Folder listing ------------------------------------------------------------------
constexpr uint32_t kAttrReadOnly = 0x01;
constexpr uint32_t kAttrHidden = 0x02;
constexpr uint32_t kAttrDirectory = 0x10;
constexpr uint32_t kAttrArchive = 0x20;

struct TFileListEntry {
  std::string name;
  std::string shortName;  // the name cut to 15 bytes (Linux has no 8.3 names)
  uint64_t lastWrite = 0;  // file time (100 ns since 1601, UTC)
  uint64_t size = 0;
  uint32_t attributes = 0;
};

// The listing of one folder. Index >= 0 names file number Index; Index < 0 names
// folder number Index + FolderCount (so folders are -FolderCount .. -1).
class TFileList {
 public:
  virtual ~TFileList() = default;
  virtual int32_t GetFileCount() const { return int32_t(files_.size()); }
  virtual int32_t GetFolderCount() const { return int32_t(folders_.size()); }
  virtual std::string GetName(int32_t index) const;
  virtual std::string GetShortName(int32_t index) const;
  virtual uint64_t GetSize(int32_t index) const;
  virtual uint64_t GetFileTime(int32_t index) const;
  virtual uint32_t GetAttributes(int32_t index) const;

 private:
  friend std::unique_ptr<TFileList> ListFolder(const std::string& mask);
  const TFileListEntry* Entry(int32_t index) const;
  std::vector<TFileListEntry> folders_, files_;
};

// Mask: a folder path followed by a file-name pattern ("*" and "?", compared
// without regard to case). Null when the folder does not exist.
std::unique_ptr<TFileList> ListFolder(const std::string& mask);

// A path held one component per line; the text form ends every component with "\".
class TFilePathList {
 public:
  std::string GetText() const;
  void SetText(const std::string& text);
  std::string GetPathTo(int32_t index) const;
  std::vector<std::string>& Lines() { return lines_; }
  const std::vector<std::string>& Lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};

// File times: 100-ns units since 1601-01-01 UTC.
uint64_t UnixTimeToFileTime(int64_t seconds, uint32_t nanoseconds = 0);
std::optional<int64_t> FileTimeToUnixTime(uint64_t fileTime);
// The current time.
uint64_t CurrentFileTime();
// A calendar date and time read as local wall-clock time (year in full);
// nothing for a field out of its range, a day the month does not have, or a
// time before 1601.
std::optional<uint64_t> LocalTimeToFileTime(int year, int month, int day, int hour, int minute, int second);

// --- Large buffers -----------------------------------------------------------
// Room for streaming data (at least `bytes`, uncleared, page-aligned), in whole 2 MB
// pages where the system grants them. The first touch of each small page
// costs tens of microseconds on a virtual machine, which on a buffer of
// megabytes outweighs the reads it serves; one large page is mapped at once.
// Null when there is no memory.
struct TLargeBufferFree {
  void operator()(uint8_t* p) const;
};
using TLargeBuffer = std::unique_ptr<uint8_t[], TLargeBufferFree>;
TLargeBuffer AllocateLargeBuffer(size_t bytes);

// Room for a block of which a run mostly writes little (`bytes`, reading as
// zero): from the heap, whose fresh room the allocator hands out untouched
// (the window's thread's heap lies on huge pages, where a touch costs
// nothing; a block of fresh 4 KB pages is touched only where written).
// Null when there is no memory.
struct TZeroedPagesFree {
  void operator()(uint8_t* p) const;
};
using TZeroedPages = std::unique_ptr<uint8_t[], TZeroedPagesFree>;
TZeroedPages AllocateZeroedPages(size_t bytes);

// --- Blocks held by several owners ---------------------------------------------
// A hold on a block of memory that several owners may share (the block a
// read landed in, its bytes written by one job and read ahead for the next
// file): a counted hold, the block going back to where it came from (a
// writer's free blocks, the heap) when the last hold goes. It points at the
// block's first byte, or at a part of it while holding it whole.
using TBlockHold = std::shared_ptr<uint8_t>;
// A page-aligned block of `bytes` bytes from the heap, held; empty when there
// is no memory.
TBlockHold AllocateHeldBlock(size_t bytes);
// Whether two holds hold the same block (wherever in it they point).
inline bool SameBlock(const TBlockHold& a, const TBlockHold& b) {
  return a && b && !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace vt
