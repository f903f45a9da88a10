/*
 * Utility routines for a Unix host: event firing, checks for device access and free space, display
 * texts for sizes and file times, rectangle fitting, path text handling, program start, safe file
 * names, sorted folder listing, backslash path lists and aligned buffers. File times are counts of
 * 100-nanosecond ticks since 1601-01-01, produced by UnixTimeToFileTime and read back by
 * FormatFileTime. The globals KByteSize, DateFormatMode and TimeFormatMode are shared settings
 * read by FormatSize and FormatFileTime. FailWritesPastFileSizeLimit changes SIGXFSZ for the whole
 * process, and StartProgram puts it back to the default in the programs it starts.
 */
#include "foundation/kSysUtil.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <glob.h>
#include <pwd.h>
#include <langinfo.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "foundation/kUtf8.h"
#include "platform/pUniqueFd.h"

// The process environment, handed as it is to every program StartProgram starts.
extern char** environ;

namespace vt {

// Divisor of FormatSize; FormatSize uses 1024 instead when this is zero or negative.
int32_t KByteSize = 1024;
// Date part of FormatFileTime: 0 is the locale's date format, 1 is weekday, month name, day and
// year, and any other value leaves the date out.
uint8_t DateFormatMode = 0;
// Time part of FormatFileTime: 0 is 24-hour hours and minutes, 1 is the locale's time format, and
// any other value leaves the time out. With both parts off, FormatFileTime answers an empty text.
uint8_t TimeFormatMode = 0;

void FireNotifyEvent(void* sender, const TNotifyEvent& event) {
  if (event) event(sender);
}

// allow goes to the handler by reference so it can veto; with no handler it keeps the caller's
// value.
void FireChangeEvent(void* sender, bool& allow, const TChangeEvent& event) {
  if (event) event(sender, allow);
}

bool IsWinNT() { return true; }

// Answers false only when some device refuses with EACCES, EPERM or EROFS. Other failures, such as
// a missing node, do not count, and an empty list answers true.
bool CanAccessDevices(const std::vector<std::string>& devices) {
  for (const auto& dev : devices) {
    // A drive without a disc still opens; refused access is what counts.
    if (!platform::UniqueFd(::open(dev.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)) &&
        (errno == EACCES || errno == EPERM || errno == EROFS))
      return false;
  }
  return true;
}

bool CanAccessOpticalDrives() {
  std::vector<std::string> devices;
  // g starts zeroed, so globfree below runs the same way whether or not glob matched.
  glob_t g{};
  if (::glob("/dev/sr[0-9]*", 0, nullptr, &g) == 0)
    for (size_t i = 0; i < g.gl_pathc; ++i) devices.emplace_back(g.gl_pathv[i]);
  ::globfree(&g);
  return CanAccessDevices(devices);
}

bool GetDriveFreeSpace(const std::string& path, TDiskSpace& space) {
  struct statvfs st {};
  if (path.empty() || ::statvfs(path.c_str(), &st) != 0) return false;
  // A cluster here is one fragment of f_frsize bytes, or f_bsize when that is zero. Free bytes are
  // therefore bytesPerSector * freeClusters, counting only the blocks open to unprivileged users.
  space.bytesPerSector = st.f_frsize ? st.f_frsize : st.f_bsize;
  space.sectorsPerCluster = 1;
  space.freeClusters = st.f_bavail;
  space.totalClusters = st.f_blocks;
  return true;
}

// --- Display texts -------------------------------------------------------------

namespace {

std::string DecimalPoint() {
  const lconv* lc = std::localeconv();
  // Answers "." when the locale gives no separator or an empty one.
  return (lc && lc->decimal_point && *lc->decimal_point) ? lc->decimal_point : ".";
}

// X with `decimals` decimals, but rounded to at most 4 significant digits; a
// value of 10000 or more is written as a whole number.
std::string FormatReal(double x, int decimals) {
  // Counts the digits before the point: 1 for any value below 1, otherwise floor(log10) + 1. For
  // example, 523.4 gives 3.
  int intDigits = x < 1 ? 1 : int(std::floor(std::log10(x))) + 1;
  // Keeps the total to four significant digits. For 523.4 with 2 decimals, min(2, 4 - 3) gives 1,
  // so the text is "523.4".
  int places = std::min(decimals, std::max(0, 4 - intDigits));
  double rounded = x;
  // A value with five or more integer digits is rounded to four significant ones. For 12345, the
  // scale is 10, the result is 12350 and no decimals are shown.
  if (intDigits > 4) {
    const double scale = std::pow(10.0, intDigits - 4);
    rounded = std::round(x / scale) * scale;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", places, rounded);
  std::string s = buf;
  const std::string dp = DecimalPoint();
  // A '.' in the formatted text is replaced by the locale's separator when that separator is
  // something else.
  if (dp != ".") {
    const auto pos = s.find('.');
    if (pos != std::string::npos) s.replace(pos, 1, dp);
  }
  return s;
}

std::string FormatScaled(double x, const char* unit) {
  // Below 10 gives two decimals, below 100 gives one, otherwise none. So 1.5 KB reads "1.50 KB"
  // and 150 KB reads "150 KB".
  const int decimals = x < 10 ? 2 : (x < 100 ? 1 : 0);
  return FormatReal(x, decimals) + unit;
}

}  // namespace

std::string FormatSize(int64_t value) {
  // Negative values mean an unknown size.
  if (value < 0) return "Unknown";
  const int64_t k = KByteSize > 0 ? KByteSize : 1024;
  if (value < k) return std::to_string(value) + " bytes";
  // Each unit step is an integer division, so MB and GB are computed from whole KB and whole MB.
  // With k = 1024, 1536 gives q1 = 1 and the text "1.50 KB".
  const int64_t q1 = value / k;
  if (q1 < k) return FormatScaled(double(value) / double(k), " KB");
  const int64_t q2 = q1 / k;
  if (q2 < k) return FormatScaled(double(q1) / double(k), " MB");
  // There is no unit above GB; for example, 2048 GB stays "2048 GB".
  return FormatScaled(double(q2) / double(k), " GB");
}

uint64_t UnixTimeToFileTime(int64_t seconds, uint32_t nanoseconds) {
  constexpr int64_t kEpochDelta = 11644473600LL;  // 1601-01-01 to 1970-01-01
  const int64_t s = seconds + kEpochDelta;
  // Times before 1601 give 0, which FormatFileTime treats as "no time".
  if (s < 0) return 0;
  // Ten million ticks per second, and nanoseconds are truncated to whole 100 ns ticks. A Unix time
  // of 0 gives 11644473600 * 10^7.
  return uint64_t(s) * 10000000ULL + nanoseconds / 100;
}

uint64_t CurrentFileTime() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return UnixTimeToFileTime(int64_t(now.tv_sec), uint32_t(now.tv_nsec));
}

std::optional<uint64_t> LocalTimeToFileTime(int year, int month, int day, int hour, int minute, int second) {
  static const uint8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian leap rule: 2000 is a leap year, 1900 is not. Only February uses it, in the day check
  // below.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (year < 1601 || year > 9999 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 59 || day > kDays[month - 1] + (month == 2 && leap ? 1 : 0))
    return std::nullopt;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // -1 lets mktime decide whether daylight saving applies to the given local time.
  tm.tm_isdst = -1;
  // 1601-01-01 lies 11644473600 seconds before 1970-01-01.
  const int64_t since1601 = int64_t(std::mktime(&tm)) + 11644473600LL;
  if (since1601 < 0) return std::nullopt;
  // The result holds whole seconds only.
  return uint64_t(since1601) * 10000000ull;
}

std::optional<int64_t> FileTimeToUnixTime(uint64_t fileTime) {
  constexpr int64_t kEpochDelta = 11644473600LL;
  // The division drops ticks below one second.
  return int64_t(fileTime / 10000000ULL) - kEpochDelta;
}

std::string FormatFileTime(uint64_t fileTime) {
  // Zero stands for "no time" and gives an empty text.
  if (fileTime == 0) return {};
  const auto unixTime = FileTimeToUnixTime(fileTime);
  if (!unixTime) return {};
  const time_t t = time_t(*unixTime);
  // A time that does not fit time_t also gives an empty text.
  if (int64_t(t) != *unixTime) return {};
  struct tm tm {};
  if (!::localtime_r(&t, &tm)) return {};

  std::string pattern;
  switch (DateFormatMode) {
    case 0: pattern = ::nl_langinfo(D_FMT); break;
    case 1: pattern = "%A, %B %d, %Y"; break;
    default: break;
  }
  std::string timePattern;
  switch (TimeFormatMode) {
    case 0: timePattern = "%H:%M"; break;
    case 1: timePattern = ::nl_langinfo(T_FMT); break;
    default: break;
  }
  // The blank separating date and time is added only when both parts are present.
  if (!pattern.empty() && !timePattern.empty()) pattern += ' ';
  pattern += timePattern;
  if (pattern.empty()) return {};
  char buf[256];
  // strftime answers 0 when the text does not fit 256 bytes, and the result is then empty.
  const size_t n = std::strftime(buf, sizeof buf, pattern.c_str(), &tm);
  return std::string(buf, n);
}

// --- Rectangles ----------------------------------------------------------------

TRect FitRectInto(const TRect& rect, const TRect& bounds) {
  // Keeps width and height and moves the left and top edges into the range where the opposite
  // edges stay within bounds.
  const int32_t w = rect.Width(), h = rect.Height();
  TRect r;
  r.left = ClampToRange(rect.left, bounds.left, bounds.right - w);
  r.top = ClampToRange(rect.top, bounds.top, bounds.bottom - h);
  r.right = r.left + w;
  r.bottom = r.top + h;
  return r;
}

TRect InsetRectBy(const TRect& rect, int32_t distance) {
  TRect r{rect.left + distance, rect.top + distance, rect.right - distance,
          rect.bottom - distance};
  // When the inset makes the edges cross, both collapse to their midpoint, summed in 64 bits. For
  // example, left 0 and right 10 inset by 6 give 6 and 4, which become 5 and 5.
  if (r.right < r.left) r.left = r.right = int32_t((int64_t(r.left) + r.right) / 2);
  if (r.bottom < r.top) r.top = r.bottom = int32_t((int64_t(r.top) + r.bottom) / 2);
  return r;
}

// --- Path texts ----------------------------------------------------------------

namespace {
// ASCII letters only; other bytes, including UTF-8 ones, are not letters here.
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsAlnum(char c) { return IsLetter(c) || (c >= '0' && c <= '9'); }

// Only blanks are trimmed; tabs stay.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && s[b] == ' ') ++b;
  while (e > b && s[e - 1] == ' ') --e;
  return s.substr(b, e - b);
}
}  // namespace

std::string RemoveTrailingBackslash(const std::string& path) {
  // A lone backslash keeps it.
  if (path.size() <= 1 || path.back() != '\\') return path;
  // A drive root such as "C:\" also keeps its backslash.
  if (path.size() == 3 && IsLetter(path[0]) && path[1] == ':') return path;
  return path.substr(0, path.size() - 1);
}

std::string AddTrailingSlash(const std::string& path) {
  // An empty path stays empty rather than becoming "/".
  if (path.empty() || path.back() == '/') return path;
  return path + "/";
}

std::string RemoveTrailingSlash(const std::string& path) {
  // "/" stays the root.
  if (path.size() <= 1 || path.back() != '/') return path;
  return path.substr(0, path.size() - 1);
}

bool FileOrFolderExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool FolderExists(const std::string& path) {
  if (path.empty()) return false;
  struct stat st {};
  // The trailing slash is removed first, so "dir/" and "dir" are tested alike.
  return ::stat(RemoveTrailingSlash(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsValidPathText(const std::string& text) {
  // Only these six characters are refused; an empty text passes.
  return text.find_first_of("<>\"[]|") == std::string::npos;
}

// Finds the longest leading part of the trimmed line that names an existing file or folder by
// cutting at blanks from the right. "/usr/bin/foo -a b" tries the whole line, then "/usr/bin/foo
// -a", then "/usr/bin/foo", with parameters "-a b". Parameters are always the rest of the trimmed
// line after the last cut.
bool SplitCommandLine(const std::string& commandLine, std::string& programPath,
                      std::string& parameters) {
  const std::string line = Trim(commandLine);
  programPath = line;
  parameters.clear();
  while (!FileOrFolderExists(programPath)) {
    const size_t blank = programPath.rfind(' ');
    if (blank == std::string::npos || blank == 0 || blank + 1 == programPath.size()) {
      programPath.clear();
      // On failure the program path is empty and the parameters get the untrimmed command line.
      parameters = commandLine;
      return false;
    }
    programPath = Trim(programPath.substr(0, blank));
    parameters = line.substr(blank + 1);
  }
  return true;
}

std::string ExpandTilde(const std::string& path) {
  // "~" alone or "~/x" means the current user, taken from HOME first. "~name/x" means that user's
  // entry in the user database.
  if (path.empty() || path[0] != '~') return path;
  const size_t slash = path.find('/');
  const std::string name = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  const std::string rest = slash == std::string::npos ? std::string() : path.substr(slash);
  std::string home;
  if (name.empty()) {
    if (const char* env = std::getenv("HOME")) home = env;
  }
  if (home.empty()) {
    // The user database answers into a buffer of the size it suggests; a
    // larger one is tried once when that is too small.
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size_t(suggested > 0 ? suggested : 16384));
    passwd entry{};
    passwd* found = nullptr;
    for (int attempt = 0; attempt < 2 && !found; ++attempt) {
      const int error = name.empty() ? ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)
                                     : ::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
      // Only ERANGE, a buffer too small, leads to the retry with four times the room; any other
      // result ends the lookup.
      if (error != ERANGE) break;
      buffer.resize(buffer.size() * 4);
    }
    if (found && found->pw_dir) home = found->pw_dir;
  }
  // An unknown user, or one without a home, leaves the path as given.
  if (home.empty()) return path;
  // "~/" in a home of "/" is "/", not "//".
  if (!rest.empty() && home.back() == '/') home.pop_back();
  return home + rest;
}

bool SplitFolderAndFile(const std::string& path, std::string& folder, std::string& fileName) {
  // A path that is itself a folder answers true with a trailing slash and an empty file name.
  folder = AddTrailingSlash(path);
  fileName.clear();
  if (FolderExists(folder)) return true;
  std::string found, params;
  // Otherwise the existing prefix found by SplitCommandLine is split at its last slash; a bare
  // name is taken as lying in "./".
  if (!SplitCommandLine(path, found, params)) return false;
  const size_t slash = found.rfind('/');
  if (slash == std::string::npos) {
    folder = "./";
    fileName = found;
  } else {
    folder = found.substr(0, slash + 1);
    fileName = found.substr(slash + 1);
  }
  // The answer is true only when the folder part exists.
  return FolderExists(folder);
}

// Splits at unquoted blanks. Quotes toggle and are dropped, "" yields an empty argument, and runs
// of blanks yield none. For example, a "b c" "" gives a, b c and an empty argument.
std::vector<std::string> SplitArguments(const std::string& text) {
  std::vector<std::string> args;
  std::string cur;
  bool inArg = false, quoted = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
      inArg = true;
    } else if (c == ' ' && !quoted) {
      if (inArg) args.push_back(cur);
      cur.clear();
      inArg = false;
    } else {
      cur += c;
      inArg = true;
    }
  }
  if (inArg) args.push_back(cur);
  return args;
}

TStartResult StartProgram(const std::string& commandTemplate, const std::string& argument) {
  // The argument is never spliced into text that is split again: it goes in
  // as one argv element where the template's placeholder stands.
  std::string before = commandTemplate, after;
  bool hasPlaceholder = false;
  // The placeholder is the first '%' and the letters and digits that follow it, e.g. "%1". Only
  // the text before it is searched for the program.
  if (const size_t pct = commandTemplate.find('%'); pct != std::string::npos) {
    size_t end = pct + 1;
    while (end < commandTemplate.size() && IsAlnum(commandTemplate[end])) ++end;
    before = commandTemplate.substr(0, pct);
    after = commandTemplate.substr(end);
    hasPlaceholder = true;
  }
  std::string program, params;
  // ENOENT when no leading part of the text names an existing file.
  if (!SplitCommandLine(before, program, params)) return {false, ENOENT};
  std::vector<std::string> args{program};
  for (auto& a : SplitArguments(params)) args.push_back(a);
  // The argument goes after the template's parameters, or last when there is no placeholder; an
  // empty argument adds nothing.
  if (!argument.empty()) args.push_back(argument);
  if (hasPlaceholder)
    for (auto& a : SplitArguments(after)) args.push_back(a);

  std::vector<char*> argv;
  // argv points into the strings of args, which therefore must not change until the spawn is done.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const size_t slash = program.rfind('/');
  // The program runs in its own folder, or in the current one when given without a folder.
  const std::string workDir = slash == std::string::npos ? "." : program.substr(0, slash + 1);

  // An intermediate child starts the program and reports the outcome, so the
  // program is not left as our zombie and a failed exec is seen here. All
  // allocation happens before the fork: the child of a threaded process may
  // only do what cannot need another thread's lock.
  posix_spawn_file_actions_t fa;
  if (posix_spawn_file_actions_init(&fa) != 0) return {false, ENOMEM};
  // posix_spawn_file_actions_addchdir_np is a glibc extension.
  if (posix_spawn_file_actions_addchdir_np(&fa, workDir.c_str()) != 0) {
    posix_spawn_file_actions_destroy(&fa);
    return {false, ENOMEM};
  }
  const pid_t mid = ::fork();
  if (mid < 0) {
    const int err = errno;
    posix_spawn_file_actions_destroy(&fa);
    return {false, err};
  }
  if (mid == 0) {
    // The program keeps the file-size signal's default (ours is ignored).
    ::signal(SIGXFSZ, SIG_DFL);
    pid_t child = 0;
    const int rc = ::posix_spawn(&child, program.c_str(), &fa, nullptr, argv.data(), environ);
    ::_exit(rc == 0 ? 0 : (rc & 0x7f) | 0x80);
  }
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  // Waits again when a signal interrupts the wait.
  while (::waitpid(mid, &status, 0) < 0 && errno == EINTR) {
  }
  // An intermediate child that did not exit normally gives ECHILD.
  if (!WIFEXITED(status)) return {false, ECHILD};
  const int code = WEXITSTATUS(status);
  if (code == 0) return {true, 0};
  // Strips the high bit to recover the error number the child reported.
  return {false, code & 0x7f};
}

// --- Host names and saving -----------------------------------------------------

std::string MakeSafeFileName(const std::string& name) {
  // Replaces '/' and NUL bytes with '_', and maps an empty name, "." and ".." to "_". Names over
  // kMaxHostName bytes are cut at a UTF-8 character boundary.
  std::string s = name;
  for (auto& c : s)
    if (c == '/' || c == '\0') c = '_';
  if (s.empty() || s == "." || s == "..") return "_";
  if (s.size() > kMaxHostName) {
    // Its extension stays, so that the file still opens with its program.
    const size_t dot = s.rfind('.');
    // The kept extension includes its dot and is at most kMaxKeptExtension bytes. A name that
    // starts with its only dot, such as ".profile", counts as all stem.
    const bool extension = dot != std::string::npos && dot > 0 && s.size() - dot <= kMaxKeptExtension;
    const std::string tail = extension ? s.substr(dot) : std::string();
    const std::string_view stem = std::string_view(s).substr(0, extension ? dot : s.size());
    s = std::string(stem.substr(0, Utf8CutLength(stem, kMaxHostName - tail.size()))) + tail;
  }
  return s;
}

// Tries name~k from firstTail, at least 1, upward, cutting the name so that the candidate fits
// both maxChars characters and maxBytes bytes. The first candidate taken rejects is the answer.
// For "report" with maxChars 8, the first candidate is "report~1". When the tail alone fills a
// limit, or k reaches 100000, the name comes back unchanged.
std::string DistinctName(std::string_view name, size_t maxChars, size_t maxBytes,
                         const std::function<bool(const std::string&)>& taken, int firstTail) {
  for (int k = std::max(firstTail, 1); k < 100000; ++k) {
    const std::string tail = "~" + std::to_string(k);
    if (tail.size() >= maxChars || tail.size() >= maxBytes) break;
    const std::string_view stem = Utf8CutChars(name, maxChars - tail.size());
    std::string candidate(stem.substr(0, Utf8CutLength(stem, maxBytes - tail.size())));
    candidate += tail;
    if (!taken(candidate)) return candidate;
  }
  return std::string(name);
}

// With SIGXFSZ ignored, a write past the file-size limit fails with EFBIG instead of ending the
// process.
void FailWritesPastFileSizeLimit() { ::signal(SIGXFSZ, SIG_IGN); }

// Loops over partial writes and retries after EINTR. A write of zero bytes is reported as ENOSPC;
// other failures leave write's errno.
bool WriteAll(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    p += n;
    size -= size_t(n);
  }
  return true;
}

// --- Folder listing ------------------------------------------------------------

const TFileListEntry* TFileList::Entry(int32_t index) const {
  // Non-negative indexes address files. Negative ones address folders counted from the end: -1 is
  // the last folder and -folders_.size() the first. Anything out of range answers nullptr.
  if (index >= 0) return size_t(index) < files_.size() ? &files_[size_t(index)] : nullptr;
  const int64_t f = int64_t(index) + int64_t(folders_.size());
  return f >= 0 ? &folders_[size_t(f)] : nullptr;
}

std::string TFileList::GetName(int32_t index) const {
  const auto* e = Entry(index);
  return e ? e->name : std::string();
}
std::string TFileList::GetShortName(int32_t index) const {
  const auto* e = Entry(index);
  return e ? e->shortName : std::string();
}
uint64_t TFileList::GetSize(int32_t index) const {
  const auto* e = Entry(index);
  return e ? e->size : 0;
}
uint64_t TFileList::GetFileTime(int32_t index) const {
  const auto* e = Entry(index);
  return e ? e->lastWrite : 0;
}
uint32_t TFileList::GetAttributes(int32_t index) const {
  const auto* e = Entry(index);
  return e ? e->attributes : 0;
}

namespace {
std::string LowerAscii(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}
}  // namespace

// The mask is split at its last slash into folder and pattern. The pattern is a shell wildcard
// matched ignoring case (FNM_CASEFOLD, a GNU extension), and an empty pattern matches everything.
std::unique_ptr<TFileList> ListFolder(const std::string& mask) {
  const size_t slash = mask.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : mask.substr(0, slash + 1);
  const std::string pattern = slash == std::string::npos ? mask : mask.substr(slash + 1);
  // nullptr when the folder does not exist; an empty list when it exists but cannot be opened.
  if (!FolderExists(folder)) return nullptr;
  auto list = std::make_unique<TFileList>();
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return list;
  struct Keyed {
    std::string key;
    TFileListEntry entry;
    bool isFolder;
  };
  std::vector<Keyed> items;
  {
    const TScopeExit close([dir] { ::closedir(dir); });
    while (const dirent* d = ::readdir(dir)) {
      const std::string name = d->d_name;
      if (name.empty() || name == "." || name == "..") continue;
      if (!pattern.empty() && ::fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) != 0)
        continue;
      struct stat st {};
      // Symbolic links are followed first. A dangling link falls back to the link itself, and
      // entries that fail both are left out.
      if (::fstatat(::dirfd(dir), name.c_str(), &st, 0) != 0 &&
          ::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        continue;
      Keyed k;
      k.isFolder = S_ISDIR(st.st_mode);
      k.entry.name = name;
      // The first at most 15 bytes, cut at a UTF-8 character boundary.
      k.entry.shortName = name.substr(0, Utf8CutLength(name, 15));
      k.entry.lastWrite = UnixTimeToFileTime(st.st_mtim.tv_sec, uint32_t(st.st_mtim.tv_nsec));
      k.entry.size = k.isFolder ? 0 : uint64_t(st.st_size);
      k.entry.attributes = k.isFolder ? kAttrDirectory : kAttrArchive;
      // Read-only means the owner's write bit is clear, whoever the caller is.
      if (!(st.st_mode & S_IWUSR)) k.entry.attributes |= kAttrReadOnly;
      k.key = LowerAscii(name);
      items.push_back(std::move(k));
    }
  }
  // Sorts by the locale's collation of the ASCII-lowercased names, with byte order breaking ties.
  // Folders and files then keep that order in their own lists.
  std::stable_sort(items.begin(), items.end(), [](const Keyed& a, const Keyed& b) {
    const int c = std::strcoll(a.key.c_str(), b.key.c_str());
    return c != 0 ? c < 0 : a.key < b.key;
  });
  for (auto& k : items) (k.isFolder ? list->folders_ : list->files_).push_back(std::move(k.entry));
  return list;
}

// --- TFilePathList -------------------------------------------------------------

std::string TFilePathList::GetText() const { return GetPathTo(int32_t(lines_.size()) - 1); }

void TFilePathList::SetText(const std::string& text) {
  lines_.clear();
  std::string t = text;
  // One trailing backslash is dropped, so "a\b\" and "a\b" both give the lines a and b. Empty
  // segments inside the text are kept.
  if (!t.empty() && t.back() == '\\') t.pop_back();
  if (t.empty()) return;
  size_t start = 0;
  while (true) {
    const size_t bs = t.find('\\', start);
    lines_.push_back(t.substr(start, bs == std::string::npos ? std::string::npos : bs - start));
    if (bs == std::string::npos) break;
    start = bs + 1;
  }
}

std::string TFilePathList::GetPathTo(int32_t index) const {
  if (index < 0 || lines_.empty()) return {};
  const size_t last = std::min(size_t(index), lines_.size() - 1);
  std::string s;
  for (size_t i = 0; i <= last; ++i) s += lines_[i] + "\\";
  return s;
}

// free matches aligned_alloc.
void TLargeBufferFree::operator()(uint8_t* p) const { std::free(p); }

TLargeBuffer AllocateLargeBuffer(size_t bytes) {
  constexpr size_t kLargePage = size_t(2) << 20;
  // Sizes this close to SIZE_MAX answer null, so rounding up below cannot overflow.
  if (bytes > SIZE_MAX - kLargePage) return nullptr;
  const size_t size = std::max<size_t>(bytes, 1);
  constexpr size_t kPage = 4096;
  // Below 1 MB the block is 4 KB aligned and rounded up to whole pages, as aligned_alloc needs a
  // size that is a multiple of the alignment. Zero bytes are treated as one.
  if (size < kLargePage / 2)
    return TLargeBuffer(static_cast<uint8_t*>(std::aligned_alloc(kPage, (size + kPage - 1) / kPage * kPage)));
  // From 1 MB up, the block is 2 MB aligned and made of whole 2 MB units, so huge pages can back
  // it.
  const size_t whole = (size + kLargePage - 1) / kLargePage * kLargePage;
  auto* p = static_cast<uint8_t*>(std::aligned_alloc(kLargePage, whole));
  // Only advice: without large pages the room is as good, in small ones.
  if (p) madvise(p, whole, MADV_HUGEPAGE);
  return TLargeBuffer(p);
}

void TZeroedPagesFree::operator()(uint8_t* p) const { std::free(p); }

TZeroedPages AllocateZeroedPages(size_t bytes) {
  // calloc gives zero-filled memory; at least one byte is asked for, so success never returns
  // null.
  return TZeroedPages(static_cast<uint8_t*>(std::calloc(1, std::max<size_t>(bytes, 1))));
}

TBlockHold AllocateHeldBlock(size_t bytes) {
  void* room = nullptr;
  // 4 KB aligned; a failure answers an empty hold.
  if (::posix_memalign(&room, 4096, std::max<size_t>(bytes, 1)) != 0) return {};
  // Should the hold's count not be made, the room is freed at once.
  return TBlockHold(static_cast<uint8_t*>(room), [](uint8_t* p) { std::free(p); });
}

}  // namespace vt
