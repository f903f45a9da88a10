/*
 * Provides the search options: a two-page form (general and time) whose controls are bound to
 * stored options, functions that convert dates and times to and from their stored text, and the
 * translation of the options into a TFileCollectionFilter. CurrentFindOptions reads the live form
 * when one exists, tracked by a file-level pointer the constructor sets and the destructor clears,
 * and otherwise reads the stored options with the same date and time fallbacks the form uses. Each
 * page keeps an accepted_ copy of its values: OK takes the current values into it and writes them
 * to the config file, and Cancel or abort puts them back into the controls. While the form exists,
 * its spin edits and pickers are registered as the sources of their options.
 */
#include "shell/search/dFindOpt.h"

#include <QDateEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLocale>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTimeEdit>

#include "foundation/kCfgFile.h"
#include "foundation/kMsgService.h"
#include "foundation/kOptions.h"
#include "foundation/kSysUtil.h"
#include "foundation/ui/dControl.h"
#include "foundation/ui/kCfgCtrl.h"
#include "foundation/ui/kPropPag.h"
#include "foundation/ui/kPageBind.h"

namespace vt {

namespace {

// Set by each constructor and cleared only by the destructor of the form it still points to, so
// the most recently built form is the one used.
TdFindOptForm* g_findOptForm = nullptr;

// The same owner name the search window passes to ShowPropertyPages.
constexpr const char* kOwner = "Search Options";
constexpr int kGeneralHelp = 1161;
constexpr int kDateAndTimeHelp = 1171;

// Without a stored window the time filter runs from before the first CD was
// made to the moment the program started: ticked as it is, it keeps every
// file of a disc (a window from that moment to itself would keep none).
const QDateTime kEarliestFrom(QDate(1980, 1, 1), QTime(0, 0, 0));

// Empty or unreadable stored text falls back to 1980-01-01 for the lower date and to the start-up
// date for the upper one.
QDate DateOf(TOption option) {
  const std::optional<QDate> d = StoredTextToDate(OptionText(option));
  if (d) return *d;
  return option == TOption::foDateAndTimeMinDate ? kEarliestFrom.date() : StartUpInstant().date();
}

// Same fallback as DateOf: midnight for the lower time, the start-up time for the upper one.
QTime TimeOf(TOption option) {
  const std::optional<QTime> t = StoredTextToTime(OptionText(option));
  if (t) return *t;
  return option == TOption::foDateAndTimeMinTime ? kEarliestFrom.time() : StartUpInstant().time();
}

// A bound after the last date a packed date can hold (2032) would pack to 0,
// "no date", and turn an upper bound into one that nothing passes.
TPackedDate PackBound(const QDate& date, const QTime& time) {
  const TPackedDate packed = DateTimeToPacked(ToDateTimeValue(date, time));
  // Only a valid date after 1900 that packs to 0 becomes the largest packed value; any other 0 is
  // kept as it is.
  if (packed == 0 && date.isValid() && date.year() > 1900) return 0xFFFFFFFFu;
  return packed;
}

QSpinBox* AddSpinEdit(QWidget* parent, TOption option, int x, int y, int w) {
  const TOptionEntry& e = OptionEntry(option);
  auto* spin = new QSpinBox(parent);
  spin->setObjectName(QString::fromStdString(e.component));
  // Range and default come from the option table; FormCreate later sets the stored value.
  spin->setRange(e.minValue, e.maxValue);
  spin->setValue(e.defaultValue);
  spin->setGeometry(x, y, w, 24);
  return spin;
}

template <class TPicker>
TPicker* AddPicker(QWidget* parent, TOption option, const QString& form, int x, int y, int w) {
  auto* picker = new TPicker(parent);
  // The object name is the option's component name.
  picker->setObjectName(QString::fromStdString(OptionEntry(option).component));
  picker->setDisplayFormat(form);
  picker->setGeometry(x, y, w, 24);
  return picker;
}

// A "From:"/"To:" group of the date and time filter at `y` on its panel.
QGroupBox* AddRangeGroup(QWidget* parent, const char* title, const char* name, int y) {
  auto* group = new QGroupBox(title, parent);
  group->setObjectName(name);
  // Both groups share this size; only y differs.
  group->setGeometry(8, y, 314, 86);
  AddLabel(group, "From:", 12, 26, 44);
  AddLabel(group, "To:", 12, 56, 44);
  return group;
}

// The picker of the group's first (0, "From:") or second (1, "To:") line.
template <class TPicker>
TPicker* AddRangePicker(QGroupBox* group, TOption option, const QString& form, int line) {
  // Lines are 30 pixels apart, so "From:" pickers sit at y 22 and "To:" pickers at y 52, beside
  // labels at 26 and 56.
  return AddPicker<TPicker>(group, option, form, 58, 22 + 30 * line, 140);
}

// A picker as the option queries see it: its value in the stored text form.
class TPickerOption : public TOptionSource {
 public:
  TPickerOption(TOption option, std::function<std::string()> get, std::function<void(const std::string&)> set)
      : option_(option), get_(std::move(get)), set_(std::move(set)) {
    // Bound for exactly the object's lifetime; copying is deleted so the registered pointer is
    // never duplicated.
    BindOption(option_, this);
  }
  ~TPickerOption() override { UnbindOption(option_, this); }
  TPickerOption(const TPickerOption&) = delete;
  TPickerOption& operator=(const TPickerOption&) = delete;

  // Pickers have no integer value; option queries use the text.
  int32_t BoundValue() const override { return 0; }
  std::string BoundText() const override { return get_(); }
  void SetBoundText(const std::string& text) override { set_(text); }

 private:
  TOption option_;
  std::function<std::string()> get_;
  std::function<void(const std::string&)> set_;
};

}  // namespace

// --- Stored forms ------------------------------------------------------------------------

QDateTime StartUpInstant() {
  // Computed once on the first call; every later call returns the same instant.
  static const QDateTime instant = [] {
    QDateTime now = QDateTime::currentDateTime();
    // The pickers show whole seconds.
    now.setTime(QTime(now.time().hour(), now.time().minute(), now.time().second()));
    return now;
  }();
  return instant;
}

// The short date form with the full year: a two-digit year would read back
// in the wrong century.
QString PickerDateForm() {
  QString form = QLocale().dateFormat(QLocale::ShortFormat);
  // Example: "M/d/yy" becomes "M/d/yyyy"; a form that already has "yyyy" is left alone.
  if (!form.contains(QLatin1String("yyyy"))) form.replace(QLatin1String("yy"), QLatin1String("yyyy"));
  return form;
}

// The long time form without the time zone, which would not read back.
QString PickerTimeForm() {
  QString form = QLocale().timeFormat(QLocale::LongFormat);
  // Removes each run of "t" with any whitespace before it, e.g. "h:mm:ss AP t" becomes "h:mm:ss
  // AP".
  form.remove(QRegularExpression(QStringLiteral("\\s*t+")));
  return form.trimmed();
}

// Stored as ISO 8601 ("2021-03-04", "16:05:09"), which reads back as the
// same day and time under every locale; a text stored by an earlier run in
// the locale's own form is still read in that form.
std::string DateToStoredText(const QDate& date) { return date.toString(Qt::ISODate).toStdString(); }

std::string TimeToStoredText(const QTime& time) { return time.toString(Qt::ISODate).toStdString(); }

std::optional<QDate> StoredTextToDate(const std::string& text) {
  if (text.empty()) return std::nullopt;
  const QString stored = QString::fromStdString(text);
  // ISO is tried first, then the locale's picker form; text readable in neither gives no date.
  QDate d = QDate::fromString(stored, QStringLiteral("yyyy-MM-dd"));
  if (!d.isValid()) d = QLocale().toDate(stored, PickerDateForm());
  if (!d.isValid()) return std::nullopt;
  return d;
}

std::optional<QTime> StoredTextToTime(const std::string& text) {
  if (text.empty()) return std::nullopt;
  const QString stored = QString::fromStdString(text);
  // The locale's picker form is tried when the ISO form fails; text readable in neither gives no
  // time.
  QTime t = QTime::fromString(stored, QStringLiteral("HH:mm:ss"));
  if (!t.isValid()) t = QLocale().toTime(stored, PickerTimeForm());
  if (!t.isValid()) return std::nullopt;
  return t;
}

double ToDateTimeValue(const QDate& date, const QTime& time) {
  static const QDate kDayZero(1899, 12, 30);
  // Days since 1899-12-30 plus the fraction of the day, e.g. 1900-01-01 at 12:00 gives 2.5.
  return double(kDayZero.daysTo(date)) + double(time.msecsSinceStartOfDay()) / 86400000.0;
}

// --- Options and filter ------------------------------------------------------------------

TFindOptions CurrentFindOptions() {
  // The live form wins over the store, so unsaved changes shown in it are used.
  if (const TdFindOptForm* form = TdFindOptForm::Instance()) return form->Options();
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
  // 1 means files only and 2 folders only; any other value sets neither flag.
  if (o.objects == 1) flags |= ffFilesOnly;
  if (o.objects == 2) flags |= ffFoldersOnly;
  if (o.includeSubfolders) flags |= ffRecursive;
  if (o.includeHidden) flags |= ffHidden;
  // The item limit is copied whether or not any filter is on.
  filter.MaxCount = o.itemsMax;
  if (o.sizeFilter) {
    // Widened to 64 bits before multiplying so large kilobyte counts do not overflow.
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
  // The caller's flags, such as mask and case, are kept and the option flags ORed onto them.
  filter.SetFlags(flags);
}

// --- The form ----------------------------------------------------------------------------

TdFindOptForm::TdFindOptForm(QWidget* parent) : QWidget(parent) {
  setObjectName("dFindOptForm");
  BuildGeneralPage();
  BuildDateAndTimePage();
  // Both pages exist before FormLoaded runs, and the values are set up before the form becomes the
  // instance that CurrentFindOptions reads.
  FormLoaded(this);
  FormCreate();
  g_findOptForm = this;
}

TdFindOptForm::~TdFindOptForm() {
  if (g_findOptForm == this) g_findOptForm = nullptr;
}

TdFindOptForm* TdFindOptForm::Instance() { return g_findOptForm; }

TPropertyPagePanel* TdFindOptForm::AddPage(const char* title, int order, const char* name, int helpContext,
                                           void (TdFindOptForm::*hideOk)(), void (TdFindOptForm::*hideCancel)(),
                                           void (TdFindOptForm::*help)()) {
  auto* page = new TPropertyPagePanel(kOwner, title, order, this);
  page->setObjectName(name);
  page->HelpContext = helpContext;
  page->resize(330, 226);
  // Member function pointers let one builder wire either page's handlers.
  page->OnHideOk = [this, hideOk](void*) { (this->*hideOk)(); };
  // An abort puts the values back as Cancel does.
  page->OnHideCancel = page->OnHideAbort = [this, hideCancel](void*) { (this->*hideCancel)(); };
  page->OnHelp = [this, help](void*) { (this->*help)(); };
  return page;
}

void TdFindOptForm::BuildGeneralPage() {
  foGeneralPanel = AddPage("General", 0, "foGeneralPanel", kGeneralHelp, &TdFindOptForm::foGeneralPanelHideOk,
                           &TdFindOptForm::foGeneralPanelHideCancel, &TdFindOptForm::foGeneralPanelHelp);
  QWidget* p = foGeneralPanel;

  AddLabel(p, "Objects:", 12, 14, 70);
  foGeneralObjectsToSearch = AddCfgComboList(p, TOption::foGeneralObjectsToSearch, 84, 10, 150);
  foGeneralIncludeSubfolders = AddCfgCheckBox(p, TOption::foGeneralIncludeSubfolders,
                                              "Include &Subfolders", 12, 44, 150);
  AddLabel(p, "Items Max:", 170, 46, 70);
  foGeneralItemsMax = AddSpinEdit(p, TOption::foGeneralItemsMax, 240, 42, 80);
  foGeneralIncludeHidden = AddCfgCheckBox(p, TOption::foGeneralIncludeHidden, "Include Hi&dden", 12, 70, 150);
  foGeneralApplySizeFilter = AddCfgCheckBox(p, TOption::foGeneralApplySizeFilter, "&Apply Size Filter", 12, 104, 150);

  foGeneralSizeGroupBox = new QGroupBox("Size", p);
  foGeneralSizeGroupBox->setObjectName("foGeneralSizeGroupBox");
  foGeneralSizeGroupBox->setGeometry(8, 130, 314, 88);
  QWidget* g = foGeneralSizeGroupBox;
  AddLabel(g, "From:", 12, 26, 44);
  foGeneralMinSize = AddSpinEdit(g, TOption::foGeneralMinSize, 58, 22, 100);
  AddLabel(g, "KBytes", 166, 26, 60);
  AddLabel(g, "To:", 12, 56, 44);
  foGeneralMaxSize = AddSpinEdit(g, TOption::foGeneralMaxSize, 58, 52, 100);
  AddLabel(g, "KBytes", 166, 56, 60);

  // Set before the form is loaded: the list calls it once while it loads.
  foGeneralObjectsToSearch->OnChange = [this](void*) { foGeneralObjectsToSearchChange(); };
}

void TdFindOptForm::BuildDateAndTimePage() {
  foDateAndTimePanel = AddPage("Time", 1, "foDateAndTimePanel", kDateAndTimeHelp,
                               &TdFindOptForm::foDateAndTimePanelHideOk, &TdFindOptForm::foDateAndTimePanelHideCancel,
                               &TdFindOptForm::foDateAndTimePanelHelp);
  QWidget* p = foDateAndTimePanel;

  foDateAndTimeApplyTimeFilter = AddCfgCheckBox(p, TOption::foDateAndTimeApplyTimeFilter,
                                                "&Apply Time Filter", 12, 12, 150);

  // Locale forms are computed once and shared by both pickers of each group.
  const QString dateForm = PickerDateForm(), timeForm = PickerTimeForm();
  foDateAndTimeDateGroupBox = AddRangeGroup(p, "Date", "foDateAndTimeDateGroupBox", 40);
  foDateAndTimeMinDate = AddRangePicker<QDateEdit>(foDateAndTimeDateGroupBox, TOption::foDateAndTimeMinDate, dateForm, 0);
  foDateAndTimeMaxDate = AddRangePicker<QDateEdit>(foDateAndTimeDateGroupBox, TOption::foDateAndTimeMaxDate, dateForm, 1);
  // Only the date pickers get a calendar pop-up.
  for (QDateEdit* picker : {foDateAndTimeMinDate, foDateAndTimeMaxDate}) picker->setCalendarPopup(true);

  foDateAndTimeTimeGroupBox = AddRangeGroup(p, "Time", "foDateAndTimeTimeGroupBox", 132);
  foDateAndTimeMinTime = AddRangePicker<QTimeEdit>(foDateAndTimeTimeGroupBox, TOption::foDateAndTimeMinTime, timeForm, 0);
  foDateAndTimeMaxTime = AddRangePicker<QTimeEdit>(foDateAndTimeTimeGroupBox, TOption::foDateAndTimeMaxTime, timeForm, 1);
}

void TdFindOptForm::FormCreate() {
  ScaleFormControls(this);
  // A stored integer outside a spin edit's range is limited to it; anything
  // else leaves the default.
  foGeneralMinSize->setValue(OptionValue(TOption::foGeneralMinSize));
  foGeneralMaxSize->setValue(OptionValue(TOption::foGeneralMaxSize));
  foGeneralItemsMax->setValue(OptionValue(TOption::foGeneralItemsMax));
  // Brings the subfolder box's enabled state in line with the loaded choice.
  foGeneralObjectsToSearchChange();
  // A missing or unreadable date or time gives the start-up instant.
  foDateAndTimeMinDate->setDate(DateOf(TOption::foDateAndTimeMinDate));
  foDateAndTimeMaxDate->setDate(DateOf(TOption::foDateAndTimeMaxDate));
  foDateAndTimeMinTime->setTime(TimeOf(TOption::foDateAndTimeMinTime));
  foDateAndTimeMaxTime->setTime(TimeOf(TOption::foDateAndTimeMaxTime));
  // Bound after the stored values are in place; the accepted copies are taken last, so a first
  // Cancel returns to the loaded values.
  BindLiveOptions();
  TakeAcceptedGeneral();
  TakeAcceptedDateAndTime();
}

void TdFindOptForm::BindLiveOptions() {
  // The spin edits are exposed as integer options through TLiveOption.
  for (auto [option, spin] : {std::pair{TOption::foGeneralItemsMax, foGeneralItemsMax},
                              std::pair{TOption::foGeneralMinSize, foGeneralMinSize},
                              std::pair{TOption::foGeneralMaxSize, foGeneralMaxSize}})
    live_.push_back(std::make_unique<TLiveOption>(
        option, [spin = spin] { return int32_t(spin->value()); }, [spin = spin](int32_t v) { spin->setValue(v); }));
  for (auto [option, picker] : {std::pair{TOption::foDateAndTimeMinDate, foDateAndTimeMinDate},
                                std::pair{TOption::foDateAndTimeMaxDate, foDateAndTimeMaxDate}})
    live_.push_back(std::make_unique<TPickerOption>(
        option, [picker = picker] { return DateToStoredText(picker->date()); },
        [picker = picker](const std::string& text) {
          // Text that reads as no date leaves the picker unchanged.
          if (const std::optional<QDate> d = StoredTextToDate(text)) picker->setDate(*d);
        }));
  for (auto [option, picker] : {std::pair{TOption::foDateAndTimeMinTime, foDateAndTimeMinTime},
                                std::pair{TOption::foDateAndTimeMaxTime, foDateAndTimeMaxTime}})
    live_.push_back(std::make_unique<TPickerOption>(
        option, [picker = picker] { return TimeToStoredText(picker->time()); },
        [picker = picker](const std::string& text) {
          // Text that reads as no time leaves the picker unchanged.
          if (const std::optional<QTime> t = StoredTextToTime(text)) picker->setTime(*t);
        }));
}

void TdFindOptForm::TakeAcceptedGeneral() {
  accepted_.itemsMax = foGeneralItemsMax->value();
  accepted_.minSize = foGeneralMinSize->value();
  accepted_.maxSize = foGeneralMaxSize->value();
}

void TdFindOptForm::TakeAcceptedDateAndTime() {
  accepted_.minDate = foDateAndTimeMinDate->date();
  accepted_.maxDate = foDateAndTimeMaxDate->date();
  accepted_.minTime = foDateAndTimeMinTime->time();
  accepted_.maxTime = foDateAndTimeMaxTime->time();
}

int32_t TdFindOptForm::GetObjectsToSearch() const { return foGeneralObjectsToSearch->Value(); }

bool TdFindOptForm::SizeFilterOn() const { return foGeneralApplySizeFilter->Value() != 0; }

bool TdFindOptForm::TimeFilterOn() const { return foDateAndTimeApplyTimeFilter->Value() != 0; }

TFindOptions TdFindOptForm::Options() const {
  TFindOptions o;
  o.objects = GetObjectsToSearch();
  // Disabled while "Files only" is chosen, the box still decides.
  o.includeSubfolders = foGeneralIncludeSubfolders->Value() != 0;
  o.includeHidden = foGeneralIncludeHidden->Value() != 0;
  o.itemsMax = foGeneralItemsMax->value();
  o.sizeFilter = SizeFilterOn();
  o.minSizeKB = foGeneralMinSize->value();
  o.maxSizeKB = foGeneralMaxSize->value();
  o.timeFilter = TimeFilterOn();
  o.minDate = foDateAndTimeMinDate->date();
  o.maxDate = foDateAndTimeMaxDate->date();
  o.minTime = foDateAndTimeMinTime->time();
  o.maxTime = foDateAndTimeMaxTime->time();
  return o;
}

void TdFindOptForm::FillFilter(TFileCollectionFilter& filter) const { vt::FillFilter(Options(), filter); }

void TdFindOptForm::foGeneralObjectsToSearchChange() {
  // Value 1 is files only, where subfolders do not apply.
  foGeneralIncludeSubfolders->setEnabled(foGeneralObjectsToSearch->Value() != 1);
}

void TdFindOptForm::foGeneralPanelHideOk() {
  TakeAcceptedGeneral();
  if (!ConfigFile) return;
  // Only the three spin values are written here; the combo and check boxes are not.
  for (auto [option, spin] : {std::pair{TOption::foGeneralMinSize, foGeneralMinSize},
                              std::pair{TOption::foGeneralMaxSize, foGeneralMaxSize},
                              std::pair{TOption::foGeneralItemsMax, foGeneralItemsMax}})
    ConfigFile->WriteInteger(OptionEntry(option).valueKey, spin->value());
}

void TdFindOptForm::foDateAndTimePanelHideOk() {
  TakeAcceptedDateAndTime();
  if (!ConfigFile) return;
  // Written in ISO form, which StoredTextToDate and StoredTextToTime read first.
  ConfigFile->WriteString(OptionEntry(TOption::foDateAndTimeMinDate).valueKey,
                          DateToStoredText(foDateAndTimeMinDate->date()));
  ConfigFile->WriteString(OptionEntry(TOption::foDateAndTimeMaxDate).valueKey,
                          DateToStoredText(foDateAndTimeMaxDate->date()));
  ConfigFile->WriteString(OptionEntry(TOption::foDateAndTimeMinTime).valueKey,
                          TimeToStoredText(foDateAndTimeMinTime->time()));
  ConfigFile->WriteString(OptionEntry(TOption::foDateAndTimeMaxTime).valueKey,
                          TimeToStoredText(foDateAndTimeMaxTime->time()));
}

void TdFindOptForm::foGeneralPanelHideCancel() {
  // Only the spin values are put back; the combo and check boxes keep what the user set.
  foGeneralItemsMax->setValue(accepted_.itemsMax);
  foGeneralMinSize->setValue(accepted_.minSize);
  foGeneralMaxSize->setValue(accepted_.maxSize);
}

void TdFindOptForm::foDateAndTimePanelHideCancel() {
  // All four pickers return to the values taken at the last OK or at creation.
  foDateAndTimeMinDate->setDate(accepted_.minDate);
  foDateAndTimeMaxDate->setDate(accepted_.maxDate);
  foDateAndTimeMinTime->setTime(accepted_.minTime);
  foDateAndTimeMaxTime->setTime(accepted_.maxTime);
}

void TdFindOptForm::foGeneralPanelHelp() { MessageService().ShowHelp(kGeneralHelp); }

void TdFindOptForm::foDateAndTimePanelHelp() { MessageService().ShowHelp(kDateAndTimeHelp); }

}  // namespace vt
