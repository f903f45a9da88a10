#pragma once
// The options of a search beyond the name mask: what to look for, subfolders,
// hidden entries, the maximum count, a size window and a time window. The
// "Search Options" dialog holds them; a search turns them into a filter.
#include <QDateTime>
#include <optional>
#include <string>

#include "disc/model/kFileCol.h"

namespace vt {

// The moment the program started (fixed by the first call): the date and time
// pickers show it when nothing usable is stored.
QDateTime StartUpInstant();

// Picker texts as stored: the locale's short date form (with the full year,
// so a stored date reads back as the same day) and its long time form.
std::string DateToStoredText(const QDate& date);
std::string TimeToStoredText(const QTime& time);
std::optional<QDate> StoredTextToDate(const std::string& text);
std::optional<QTime> StoredTextToTime(const std::string& text);

// Days since 1899-12-30 with the time of day as fraction.
double ToDateTimeValue(const QDate& date, const QTime& time);

// The search options as they stand, from the option catalogue (the dialog's
// controls while they exist, else the stored values and the defaults).
struct TFindOptions {
  int32_t objects = 0;  // 0 files and folders, 1 files only, 2 folders only
  bool includeSubfolders = true;
  bool includeHidden = false;
  int32_t itemsMax = 1000;
  bool sizeFilter = false;
  int32_t minSizeKB = 0, maxSizeKB = 1000000;
  bool timeFilter = false;
  QDate minDate, maxDate;
  QTime minTime, maxTime;
};
TFindOptions CurrentFindOptions();

// Adds the options to a filter: flags, the maximum count, the size window in
// kilobytes of KByteSize bytes and the time window from the first date and
// time to the second.
void FillFilter(const TFindOptions& options, TFileCollectionFilter& filter);

}  // namespace vt
