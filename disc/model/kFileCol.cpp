#include "disc/model/kFileCol.h"

#include "foundation/kSysUtil.h"
#include "foundation/kUtf8.h"

#include <locale.h>
#include <wctype.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <ctime>
#include <vector>

namespace vt {

// --- Dates -------------------------------------------------------------------

TPackedDate DirRecordDateToPacked(const TRecordingDate& d) {
  if (d.year > kMaxPackedYear || d.month < 1 || d.month > 12 || d.day < 1 || d.day > 31 ||
      d.hour > 23 || d.minute > 59 || d.second > 59)
    return 0;
  const uint32_t months = uint32_t(d.year) * 12 + d.month - 1;
  const uint32_t days = months * 31 + d.day - 1;
  return ((days * 24 + d.hour) * 60 + d.minute) * 60 + d.second;
}

TPackedDate SystemTimeToPacked(const TSystemTime& t) {
  if (t.year < 1900 || t.year > 1900 + kMaxPackedYear) return 0;
  // Fields beyond a byte cannot be valid; refuse them before narrowing.
  if (t.month > 255 || t.day > 255 || t.hour > 255 || t.minute > 255 || t.second > 255) return 0;
  TRecordingDate d;
  d.year = uint8_t(t.year - 1900);
  d.month = uint8_t(t.month);
  d.day = uint8_t(t.day);
  d.hour = uint8_t(t.hour);
  d.minute = uint8_t(t.minute);
  d.second = uint8_t(t.second);
  return DirRecordDateToPacked(d);
}

TPackedDate FileTimeToPacked(uint64_t fileTime) {
  const auto seconds = FileTimeToUnixTime(fileTime);
  if (!seconds) return 0;
  const time_t unixSeconds = time_t(*seconds);
  std::tm local{};
  if (!localtime_r(&unixSeconds, &local)) return 0;
  TSystemTime t;
  const int year = local.tm_year + 1900;
  if (year < 1900 || year > 1900 + int(kMaxPackedYear)) return 0;
  t.year = uint16_t(year);
  t.month = uint16_t(local.tm_mon + 1);
  t.day = uint16_t(local.tm_mday);
  t.hour = uint16_t(local.tm_hour);
  t.minute = uint16_t(local.tm_min);
  t.second = uint16_t(local.tm_sec > 59 ? 59 : local.tm_sec);  // a leap second stays in its minute
  return SystemTimeToPacked(t);
}

TPackedDate DateTimeToPacked(double dateTime) {
  constexpr int64_t kMsPerDay = 86400000;
  // Day 0 is 1899-12-30; anything before 1900 gives no date anyway.
  if (!std::isfinite(dateTime) || dateTime < 0 || dateTime > 100000) return 0;
  const int64_t ms = std::llround(dateTime * double(kMsPerDay));
  const int64_t days = ms / kMsPerDay;
  const int64_t timeMs = ms % kMsPerDay;
  using namespace std::chrono;
  // 1899-12-30 lies 25569 days before 1970-01-01.
  const year_month_day ymd{sys_days{std::chrono::days{days - 25569}}};
  TSystemTime t;
  const int year = int(ymd.year());
  if (year < 1900 || year > 1900 + int(kMaxPackedYear)) return 0;
  t.year = uint16_t(year);
  t.month = uint16_t(unsigned(ymd.month()));
  t.day = uint16_t(unsigned(ymd.day()));
  t.hour = uint16_t(timeMs / 3600000);
  t.minute = uint16_t(timeMs / 60000 % 60);
  t.second = uint16_t(timeMs / 1000 % 60);
  t.milliseconds = uint16_t(timeMs % 1000);
  return SystemTimeToPacked(t);
}

TRecordingDate PackedToDirRecordDate(TPackedDate v) {
  TRecordingDate d;
  if (v == 0) return d;
  d.second = uint8_t(v % 60);
  d.minute = uint8_t(v / 60 % 60);
  d.hour = uint8_t(v / 3600 % 24);
  d.day = uint8_t(v / 86400 % 31 + 1);
  d.month = uint8_t(v / 2678400 % 12 + 1);
  d.year = uint8_t(v / 32140800);
  return d;
}

// --- UTF-8 text --------------------------------------------------------------

namespace {

// One decoded character: a code point, or a stray byte of invalid UTF-8 kept
// as 0x80000000 | byte so that it compares by itself and re-encodes exactly.
constexpr char32_t kRawByte = 0x80000000u;

size_t DecodeOne(std::string_view s, size_t pos, char32_t& out) {
  const auto b0 = uint8_t(s[pos]);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  int len = b0 >= 0xF0 && b0 < 0xF5 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 && b0 < 0xE0 ? 2 : 0;
  if (b0 >= 0xF5) len = 0;
  if (len == 0 || pos + len > s.size()) {
    out = kRawByte | b0;
    return 1;
  }
  char32_t cp = b0 & (0x7F >> len);
  for (int i = 1; i < len; ++i) {
    const auto b = uint8_t(s[pos + i]);
    if ((b & 0xC0) != 0x80) {
      out = kRawByte | b0;
      return 1;
    }
    cp = cp << 6 | (b & 0x3F);
  }
  // Overlong forms, surrogates and values beyond Unicode are not characters.
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    out = kRawByte | b0;
    return 1;
  }
  out = cp;
  return size_t(len);
}

std::u32string Decode(std::string_view s, size_t maxChars = std::u32string::npos) {
  std::u32string out;
  out.reserve(std::min(s.size(), maxChars));
  for (size_t pos = 0; pos < s.size() && out.size() < maxChars;) {
    char32_t c;
    pos += DecodeOne(s, pos, c);
    out.push_back(c);
  }
  return out;
}

void Encode(char32_t c, std::string& out) {
  if (c & kRawByte)
    out.push_back(char(c & 0xFF));
  else
    AppendUtf8(c, out);
}

// Unicode case rules of the C.UTF-8 locale, whatever the process locale is.
char32_t UpperChar(char32_t c) {
  if (c & kRawByte) return c;
  if (c < 0x80) return c >= 'a' && c <= 'z' ? c - 32 : c;
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
  if (!utf8) return c;
  return char32_t(towupper_l(wint_t(c), utf8));
}

}  // namespace

size_t Utf8CutLength(std::string_view s, size_t maxBytes) {
  if (s.size() <= maxBytes) return s.size();
  size_t n = maxBytes;
  // Step back over continuation bytes to the lead byte of the cut character,
  // unless the bytes there are not a well-formed character to begin with.
  size_t lead = n;
  while (lead > 0 && n - lead < 3 && (uint8_t(s[lead]) & 0xC0) == 0x80) --lead;
  if (lead < n) {
    char32_t c;
    const size_t len = DecodeOne(s, lead, c);
    if (!(c & kRawByte) && lead + len > n) n = lead;
  }
  return n;
}

std::string_view Utf8CutChars(std::string_view s, size_t maxChars) {
  size_t pos = 0;
  for (size_t chars = 0; pos < s.size() && chars < maxChars; ++chars) {
    char32_t c;
    pos += DecodeOne(s, pos, c);
  }
  return s.substr(0, pos);
}

std::string UpperCaseName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t pos = 0; pos < name.size();) {
    char32_t c;
    pos += DecodeOne(name, pos, c);
    Encode(UpperChar(c), out);
  }
  return out;
}

int CompareNamesNoCase(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    char32_t x, y;
    i += DecodeOne(a, i, x);
    j += DecodeOne(b, j, y);
    x = UpperChar(x);
    y = UpperChar(y);
    if (x != y) return x < y ? -1 : 1;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

bool MatchesMask(std::string_view nameText, std::string_view maskText) {
  constexpr size_t kMaxChars = 255;
  const std::u32string name = Decode(nameText, kMaxChars);
  const std::u32string mask = Decode(maskText, kMaxChars);
  const size_t n = name.size(), m = mask.size();
  // M(i, j): does name[i..] match mask[j..]? The rules, in order: a rest of
  // the mask that is exactly "*" matches; a used-up name matches only a
  // used-up mask; "*" matches M(i, j+1) or M(i+1, j); "?" or an equal
  // character advances both; anything else fails. Filled row by row from the
  // end of the name, so a mask full of "*" costs n*m steps, not 2^n.
  auto restIsOneStar = [&](size_t j) { return j + 1 == m && mask[j] == U'*'; };
  std::vector<uint8_t> next(m + 1), row(m + 1);
  for (size_t j = 0; j <= m; ++j) next[j] = restIsOneStar(j) || j == m;
  for (size_t i = n; i-- > 0;) {
    for (size_t j = m + 1; j-- > 0;) {
      if (j < m && restIsOneStar(j))
        row[j] = 1;
      else if (j == m)
        row[j] = 0;
      else if (mask[j] == U'*')
        row[j] = row[j + 1] || next[j];
      else
        row[j] = (mask[j] == U'?' || mask[j] == name[i]) ? next[j + 1] : 0;
    }
    std::swap(row, next);
  }
  return next[0] != 0;
}

// --- TDirRecordExStream --------------------------------------------------------

TDirRecordExStream::TDirRecordExStream() {
  recordSize_ = int32_t(sizeof(TDirRecordEx));
  SetGrowth(20);
}

void TDirRecordExStream::Reserve(int64_t count) {
  if (count <= 0) return;
  const int64_t wanted = size_ + count * recordSize_;
  if (wanted > capacity_) SetCapacity(wanted);
}

void TDirRecordExStream::AppendFrom(TDirRecordExStream* source) {
  if (!source) return;
  if (!OnAccept) {
    AppendStream(source);
    return;
  }
  // Copy each record out first: the source may be this stream, whose memory
  // moves when it grows.
  const int32_t count = source->GetRecordCount();
  for (int32_t i = 0; i < count; ++i) {
    TDirRecordEx r;
    std::memcpy(&r, source->GetRecord(i), sizeof r);
    if (OnAccept(r)) std::memcpy(AppendRecord(), &r, sizeof r);
  }
}

// --- TFileCollection -----------------------------------------------------------

TFileCollection::TFileCollection()
    : files_(std::make_unique<TDirRecordExStream>()),
      folders_(std::make_unique<TDirRecordExStream>()) {}

void TFileCollection::ReplaceFiles(std::unique_ptr<TDirRecordExStream> stream) {
  files_ = stream ? std::move(stream) : std::make_unique<TDirRecordExStream>();
}

void TFileCollection::ReplaceFolders(std::unique_ptr<TDirRecordExStream> stream) {
  folders_ = stream ? std::move(stream) : std::make_unique<TDirRecordExStream>();
}

void TFileCollection::AppendFrom(TFileCollection& other) {
  files_->AppendFrom(other.files_.get());
  folders_->AppendFrom(other.folders_.get());
}

TDirRecordEx* TFileCollection::GetItem(int32_t item) {
  TDirRecordEx* r = item >= 0 ? files_->Record(item) : folders_->Record(~item);
  if (r) return r;
  ClearRecord(zero_);
  return &zero_;
}

std::string TFileCollection::GetSizeText(int32_t item) {
  if (item < 0) return {};
  return FormatSize(GetItem(item)->Size);
}

namespace {

// The recording date read as local wall-clock time, as a file time; nothing
// when it is not a real calendar date (mktime would roll 31 February over).
std::optional<uint64_t> LocalDateToFileTime(const TRecordingDate& d) {
  std::tm t{};
  t.tm_year = d.year;
  t.tm_mon = d.month - 1;
  t.tm_mday = d.day;
  t.tm_hour = d.hour;
  t.tm_min = d.minute;
  t.tm_sec = d.second;
  t.tm_isdst = -1;
  std::tm check = t;
  const time_t seconds = mktime(&check);
  if (seconds == time_t(-1) || check.tm_year != t.tm_year || check.tm_mon != t.tm_mon ||
      check.tm_mday != t.tm_mday || d.month < 1 || d.month > 12)
    return std::nullopt;
  return UnixTimeToFileTime(int64_t(seconds));
}

}  // namespace

std::string TFileCollection::GetDateText(int32_t item) {
  const auto fileTime = LocalDateToFileTime(PackedToDirRecordDate(GetItem(item)->Date));
  return FormatFileTime(fileTime ? *fileTime : UnixTimeToFileTime(int64_t(std::time(nullptr))));
}

// --- TFileCollectionFilter -----------------------------------------------------

void TFileCollectionFilter::DeriveWorkMask() {
  WorkMask = (Flags & ffCaseSensitive) ? Mask : UpperCaseName(Mask);
}

void TFileCollectionFilter::SetFlags(uint16_t flags) {
  Flags = flags;
  DeriveWorkMask();
}

void TFileCollectionFilter::SetMask(std::string_view mask) {
  Mask = std::string(mask);
  DeriveWorkMask();
}

bool TFileCollectionFilter::Matches(const TDirRecordEx& r) const {
  if ((r.Flags & efHidden) && !(Flags & ffHidden)) return false;
  if (Flags & ffSizeWindow) {
    const int64_t size = r.Size;
    if (size < MinSize || size > MaxSize) return false;
  }
  if (Flags & ffDateWindow) {
    const TPackedDate date = r.Date;
    if (date < MinDate || date > MaxDate) return false;
  }
  if (!(Flags & ffMask)) return true;
  const std::string_view name = r.Name.View();
  return MatchesMask((Flags & ffCaseSensitive) ? std::string(name) : UpperCaseName(name), WorkMask);
}

}  // namespace vt
