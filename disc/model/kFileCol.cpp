#include "disc/model/kFileCol.h"

#include "foundation/kSysUtil.h"
#include "foundation/kUtf8.h"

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

bool MatchesMask(std::string_view nameText, std::string_view maskText) {
  constexpr size_t kMaxChars = 255;
  const std::u32string name = DecodeUtf8(nameText, kMaxChars);
  const std::u32string mask = DecodeUtf8(maskText, kMaxChars);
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


std::string TFileCollection::GetDateText(int32_t item) {
  // Read as local wall-clock time. A date that is not a real calendar date
  // (0 among them: a folder known only from the path table, an entry that
  // could not be read) is unknown and shows nothing, not some other time.
  const TRecordingDate d = PackedToDirRecordDate(GetItem(item)->Date);
  const auto fileTime = LocalTimeToFileTime(1900 + d.year, d.month, d.day, d.hour, d.minute, d.second);
  return fileTime ? FormatFileTime(*fileTime) : std::string();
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
