#include "shell/dFindOpt.h"

#include <QLocale>
#include <QRegularExpression>

#include "foundation/kOptions.h"
#include "foundation/kSysUtil.h"

namespace vt {

namespace {

// The short date form with the full year: a two-digit year would read back
// in the wrong century.
QString DateForm() {
  QString form = QLocale::system().dateFormat(QLocale::ShortFormat);
  if (!form.contains(QLatin1String("yyyy"))) form.replace(QLatin1String("yy"), QLatin1String("yyyy"));
  return form;
}

// The long time form without the time zone, which would not read back.
QString TimeForm() {
  QString form = QLocale::system().timeFormat(QLocale::LongFormat);
  form.remove(QRegularExpression(QStringLiteral("\\s*t+")));
  return form.trimmed();
}

QDate DateOf(TOption option) {
  const std::optional<QDate> d = StoredTextToDate(OptionText(option));
  return d ? *d : StartUpInstant().date();
}

QTime TimeOf(TOption option) {
  const std::optional<QTime> t = StoredTextToTime(OptionText(option));
  return t ? *t : StartUpInstant().time();
}

// A bound after the last date a packed date can hold (2032) would pack to 0,
// "no date", and turn an upper bound into one that nothing passes.
TPackedDate PackBound(const QDate& date, const QTime& time) {
  const TPackedDate packed = DateTimeToPacked(ToDateTimeValue(date, time));
  if (packed == 0 && date.isValid() && date.year() > 1900) return 0xFFFFFFFFu;
  return packed;
}

}  // namespace

QDateTime StartUpInstant() {
  static const QDateTime instant = [] {
    QDateTime now = QDateTime::currentDateTime();
    // The pickers show whole seconds.
    now.setTime(QTime(now.time().hour(), now.time().minute(), now.time().second()));
    return now;
  }();
  return instant;
}

std::string DateToStoredText(const QDate& date) { return QLocale::system().toString(date, DateForm()).toStdString(); }

std::string TimeToStoredText(const QTime& time) { return QLocale::system().toString(time, TimeForm()).toStdString(); }

std::optional<QDate> StoredTextToDate(const std::string& text) {
  if (text.empty()) return std::nullopt;
  const QDate d = QLocale::system().toDate(QString::fromStdString(text), DateForm());
  if (!d.isValid()) return std::nullopt;
  return d;
}

std::optional<QTime> StoredTextToTime(const std::string& text) {
  if (text.empty()) return std::nullopt;
  const QTime t = QLocale::system().toTime(QString::fromStdString(text), TimeForm());
  if (!t.isValid()) return std::nullopt;
  return t;
}

double ToDateTimeValue(const QDate& date, const QTime& time) {
  static const QDate kDayZero(1899, 12, 30);
  return double(kDayZero.daysTo(date)) + double(time.msecsSinceStartOfDay()) / 86400000.0;
}

TFindOptions CurrentFindOptions() {
  TFindOptions o;
  o.objects = OptionValue(TOption::foGeneralObjectsToSearch);
  o.includeSubfolders = OptionChecked(TOption::foGeneralIncludeSubfolders);
  o.includeHidden = OptionChecked(TOption::foGeneralIncludeHidden);
  o.itemsMax = OptionValue(TOption::foGeneralItemsMax);
  o.sizeFilter = OptionChecked(TOption::foGeneralApplySizeFilter);
  o.minSizeKB = OptionValue(TOption::foGeneralMinSize);
  o.maxSizeKB = OptionValue(TOption::foGeneralMaxSize);
  o.timeFilter = OptionChecked(TOption::foDateAndTimeApplyTimeFilter);
  o.minDate = DateOf(TOption::foDateAndTimeMinDate);
  o.maxDate = DateOf(TOption::foDateAndTimeMaxDate);
  o.minTime = TimeOf(TOption::foDateAndTimeMinTime);
  o.maxTime = TimeOf(TOption::foDateAndTimeMaxTime);
  return o;
}

void FillFilter(const TFindOptions& o, TFileCollectionFilter& filter) {
  uint16_t flags = filter.Flags;
  if (o.objects == 1) flags |= ffFilesOnly;
  if (o.objects == 2) flags |= ffFoldersOnly;
  if (o.includeSubfolders) flags |= ffRecursive;
  if (o.includeHidden) flags |= ffHidden;
  filter.MaxCount = o.itemsMax;
  if (o.sizeFilter) {
    filter.MinSize = int64_t(o.minSizeKB) * KByteSize;
    filter.MaxSize = int64_t(o.maxSizeKB) * KByteSize;
    flags |= ffSizeWindow;
  }
  if (o.timeFilter) {
    // One interval from the first instant to the second, not a daily window.
    filter.MinDate = PackBound(o.minDate, o.minTime);
    filter.MaxDate = PackBound(o.maxDate, o.maxTime);
    flags |= ffDateWindow;
  }
  filter.SetFlags(flags);
}

}  // namespace vt
