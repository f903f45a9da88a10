#pragma once
// The options of a search beyond the name mask: what to look for, subfolders,
// hidden entries, the maximum count, a size window and a time window. They
// live on the two pages ("General", "Time") of the "Search Options" dialog,
// carried by TdFindOptForm, which the program makes at start-up and keeps for
// the run; a search turns them into a filter.
#include <QDate>
#include <QDateTime>
#include <QTime>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "disc/model/kFileCol.h"

class QDateEdit;
class QGroupBox;
class QSpinBox;
class QTimeEdit;

namespace vt {

class TCfgCheckBox;
class TCfgComboList;
class TOptionSource;
class TPropertyPagePanel;

// The moment the program started (fixed by the first call): the date and time
// pickers show it when nothing usable is stored.
QDateTime StartUpInstant();

// Picker texts as stored: ISO 8601 dates and times, the same day and time
// under every locale. Reading also takes the locale's short date form (with
// the full year) and long time form, which earlier runs stored.
std::string DateToStoredText(const QDate& date);
std::string TimeToStoredText(const QTime& time);
std::optional<QDate> StoredTextToDate(const std::string& text);
std::optional<QTime> StoredTextToTime(const std::string& text);
// The same forms for the pickers' display.
QString PickerDateForm();
QString PickerTimeForm();

// Days since 1899-12-30 with the time of day as fraction.
double ToDateTimeValue(const QDate& date, const QTime& time);

// The search options as they stand.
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
// The "Search Options" form's controls while it exists, else the stored
// values and the defaults (headless callers).
TFindOptions CurrentFindOptions();

// Adds the options to a filter: flags, the maximum count, the size window in
// kilobytes of KByteSize bytes and the time window from the first date and
// time to the second.
void FillFilter(const TFindOptions& options, TFileCollectionFilter& filter);

class TdFindOptForm : public QWidget {
  Q_OBJECT
 public:
  explicit TdFindOptForm(QWidget* parent = nullptr);
  ~TdFindOptForm() override;
  // The form made at start-up, or none (tests and tools without it).
  static TdFindOptForm* Instance();

  // "General" page.
  TPropertyPagePanel* foGeneralPanel;
  TCfgComboList* foGeneralObjectsToSearch;
  TCfgCheckBox* foGeneralIncludeSubfolders;
  QSpinBox* foGeneralItemsMax;
  TCfgCheckBox* foGeneralIncludeHidden;
  TCfgCheckBox* foGeneralApplySizeFilter;
  QGroupBox* foGeneralSizeGroupBox;
  QSpinBox* foGeneralMinSize;
  QSpinBox* foGeneralMaxSize;
  // "Time" page.
  TPropertyPagePanel* foDateAndTimePanel;
  TCfgCheckBox* foDateAndTimeApplyTimeFilter;
  QGroupBox* foDateAndTimeDateGroupBox;
  QDateEdit* foDateAndTimeMinDate;
  QDateEdit* foDateAndTimeMaxDate;
  QGroupBox* foDateAndTimeTimeGroupBox;
  QTimeEdit* foDateAndTimeMinTime;
  QTimeEdit* foDateAndTimeMaxTime;

  int32_t GetObjectsToSearch() const;
  bool SizeFilterOn() const;
  bool TimeFilterOn() const;
  // The live controls' values.
  TFindOptions Options() const;
  void FillFilter(TFileCollectionFilter& filter) const;

  void foGeneralObjectsToSearchChange();
  void foGeneralPanelHideOk();
  void foDateAndTimePanelHideOk();
  // Cancel and abort put back the values of the last Ok (or of the start).
  void foGeneralPanelHideCancel();
  void foDateAndTimePanelHideCancel();
  void foGeneralPanelHelp();
  void foDateAndTimePanelHelp();

 private:
  // A page of the form, with the handlers of its hiding and its help.
  TPropertyPagePanel* AddPage(const char* title, int order, const char* name, int helpContext,
                              void (TdFindOptForm::*hideOk)(), void (TdFindOptForm::*hideCancel)(),
                              void (TdFindOptForm::*help)());
  void BuildGeneralPage();
  void BuildDateAndTimePage();
  void FormCreate();
  void BindLiveOptions();
  void TakeAcceptedGeneral();
  void TakeAcceptedDateAndTime();

  struct TAccepted {
    int32_t itemsMax = 0, minSize = 0, maxSize = 0;
    QDate minDate, maxDate;
    QTime minTime, maxTime;
  } accepted_;
  std::vector<std::unique_ptr<TOptionSource>> live_;
};

}  // namespace vt
