// The "Search Options" dialog: its form's live controls become the search's
// filter; Ok stores the spin edits and pickers under their own keys, which a
// new form reads back; Cancel puts every control back; "Files only" disables
// the subfolders box without dropping its value; unreadable stored values
// give the defaults.
#include <gtest/gtest.h>

#include <QDateEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTimeEdit>

#include <memory>

#include "foundation/kCfgFile.h"
#include "foundation/kMsgService.h"
#include "foundation/kOptions.h"
#include "foundation/kSysUtil.h"
#include "foundation/ui/kCfgCtrl.h"
#include "foundation/ui/kPropPag.h"
#include "shell/search/dFindOpt.h"
#include "tests/foundation/ui/modalHelper.h"
#include "tests/shell/shellRig.h"

namespace vt {
namespace {

class SearchOptionsTest : public testing::Test {
 protected:
  // A fresh form for each test; its controls are the live values that Filter() and the option
  // queries read.
  void SetUp() override { form = std::make_unique<TdFindOptForm>(); }
  // The form goes first, then the global KByteSize changed by the filter cases is put back.
  void TearDown() override {
    form.reset();
    KByteSize = savedKByte;
  }
  TFileCollectionFilter Filter() const {
    // Flags start at zero, so only what FillFilter sets appears in the checks.
    TFileCollectionFilter filter;
    filter.SetFlags(0);
    form->FillFilter(filter);
    return filter;
  }
  // Runs the dialog; `act` changes the pages while it is shown and closes it.
  int RunDialog(std::function<void(TPropertyPagesForm*)> act) {
    // WhenModal runs `act` on the modal widget. The result of ShowPropertyPages is checked by the
    // tests: 1 after Ok, 2 after Cancel.
    test::WhenModal([act](QWidget* w) {
      auto* dialog = qobject_cast<TPropertyPagesForm*>(w);
      ASSERT_NE(dialog, nullptr);
      act(dialog);
    });
    return ShowPropertyPages(nullptr, "Search Options");
  }

  test::OptionScope options;
  // Records the help contexts shown, read in the Ok test.
  TScriptedMessageService msgs;
  // Taken when the fixture is built, before any case changes KByteSize.
  const int32_t savedKByte = KByteSize;
  std::unique_ptr<TdFindOptForm> form;
};

// ---- Options to filter ----------------------------------------------------------------

struct TGeneralCase {
  // Name of the case, printed by PrintTo in place of the whole struct.
  const char* what;
  // 0 all objects, 1 files only, 2 folders only, as the expected flags show.
  int32_t objects;
  int32_t subfolders, hidden, itemsMax;
  int32_t sizeFilter, minKB, maxKB;
  int32_t kbyte;
  uint16_t flags;
  int64_t minSize, maxSize;
  int32_t maxCount;
};

void PrintTo(const TGeneralCase& c, std::ostream* os) { *os << c.what; }

class SearchOptionsFilterTest : public SearchOptionsTest, public testing::WithParamInterface<TGeneralCase> {};

// Sets each General control and the kilobyte size, then checks the flags, size window and count
// FillFilter derives from them.
TEST_P(SearchOptionsFilterTest, LiveControlsBecomeFlagsCountAndSizeWindow) {
  const TGeneralCase& c = GetParam();
  form->foGeneralObjectsToSearch->SetValue(c.objects);
  form->foGeneralIncludeSubfolders->SetValue(c.subfolders);
  form->foGeneralIncludeHidden->SetValue(c.hidden);
  form->foGeneralItemsMax->setValue(c.itemsMax);
  form->foGeneralApplySizeFilter->SetValue(c.sizeFilter);
  form->foGeneralMinSize->setValue(c.minKB);
  form->foGeneralMaxSize->setValue(c.maxKB);
  // The size window is kilobytes times KByteSize: 100 and 1000 at 1024 give 102400 and 1024000.
  KByteSize = c.kbyte;
  const TFileCollectionFilter filter = Filter();
  EXPECT_EQ(filter.Flags, c.flags);
  EXPECT_EQ(filter.MinSize, c.minSize);
  EXPECT_EQ(filter.MaxSize, c.maxSize);
  // MaxCount is the items-max spin value, even when it is 0.
  EXPECT_EQ(filter.MaxCount, c.maxCount);
  // The option queries of the catalogue read the same live controls.
  EXPECT_EQ(OptionValue(TOption::foGeneralItemsMax), c.itemsMax);
  EXPECT_EQ(OptionValue(TOption::foGeneralMaxSize), c.maxKB);
}

// With the size filter off, the window is 0 to 2147483647. With it on, 1000000 KB of 1000 bytes
// gives 1000000000.
INSTANTIATE_TEST_SUITE_P(
    Cases, SearchOptionsFilterTest,
    testing::Values(
        TGeneralCase{"defaults", 0, 1, 0, 1000, 0, 0, 1000000, 1024, ffRecursive, 0, 2147483647, 1000},
        // The disabled subfolders box still decides.
        TGeneralCase{"files only, subfolders", 1, 1, 0, 1000, 0, 0, 1000000, 1024, ffFilesOnly | ffRecursive, 0,
                     2147483647, 1000},
        TGeneralCase{"files only, no subfolders", 1, 0, 0, 1000, 0, 0, 1000000, 1024, ffFilesOnly, 0, 2147483647,
                     1000},
        TGeneralCase{"folders and hidden, none wanted", 2, 1, 1, 0, 0, 0, 1000000, 1024,
                     ffRecursive | ffFoldersOnly | ffHidden, 0, 2147483647, 0},
        // The window is ignored while the size filter is off.
        TGeneralCase{"size window off", 0, 1, 0, 1000, 0, 5, 6, 1024, ffRecursive, 0, 2147483647, 1000},
        TGeneralCase{"whole range in 1000-byte kilobytes", 0, 1, 0, 1000000, 1, 0, 1000000, 1000,
                     ffRecursive | ffSizeWindow, 0, 1000000000, 1000000},
        TGeneralCase{"100 to 1000 in 1024-byte kilobytes", 0, 0, 0, 5, 1, 100, 1000, 1024, ffSizeWindow, 102400,
                     1024000, 5}),
    [](const testing::TestParamInfo<TGeneralCase>& info) { return "Case" + std::to_string(info.index); });

TEST_F(SearchOptionsTest, TimeWindowIsOneIntervalAndALateEndStaysTheLargestDate) {
  // The minimum date and time join into one instant, and so do the maximum ones: Jan 1 23:00 to
  // Jan 3 01:00. It is one interval, not a daily hour range, so noon on Jan 2 matches.
  form->foDateAndTimeApplyTimeFilter->SetValue(1);
  form->foDateAndTimeMinDate->setDate(QDate(2001, 1, 1));
  form->foDateAndTimeMinTime->setTime(QTime(23, 0));
  form->foDateAndTimeMaxDate->setDate(QDate(2001, 1, 3));
  form->foDateAndTimeMaxTime->setTime(QTime(1, 0));
  TFileCollectionFilter filter = Filter();
  EXPECT_EQ(filter.Flags, ffRecursive | ffDateWindow);
  EXPECT_EQ(filter.MinDate, SystemTimeToPacked({2001, 1, 0, 1, 23, 0, 0, 0}));
  EXPECT_EQ(filter.MaxDate, SystemTimeToPacked({2001, 1, 0, 3, 1, 0, 0, 0}));
  TDirRecordEx noon{};
  noon.Date = SystemTimeToPacked({2001, 1, 0, 2, 12, 0, 0, 0});
  EXPECT_TRUE(filter.Matches(noon));
  // After 2032 a packed date would be 0, "no date", which nothing passes.
  form->foDateAndTimeMaxDate->setDate(QDate(2040, 1, 1));
  EXPECT_EQ(Filter().MaxDate, 0xFFFFFFFFu);
  // With the filter off the pickers do not count.
  form->foDateAndTimeApplyTimeFilter->SetValue(0);
  filter = Filter();
  EXPECT_EQ(filter.Flags, ffRecursive);
  EXPECT_EQ(filter.MinDate, 0u);
  EXPECT_EQ(filter.MaxDate, 0xFFFFFFFFu);
}

// Files only disables the subfolders box but keeps its value 1, which FillFilter still uses.
TEST_F(SearchOptionsTest, FilesOnlyDisablesTheSubfoldersBoxAndKeepsItsValue) {
  EXPECT_TRUE(form->foGeneralIncludeSubfolders->isEnabled());
  form->foGeneralObjectsToSearch->SetValue(1);
  EXPECT_FALSE(form->foGeneralIncludeSubfolders->isEnabled());
  EXPECT_EQ(form->foGeneralIncludeSubfolders->Value(), 1);
  form->foGeneralObjectsToSearch->SetValue(2);
  EXPECT_TRUE(form->foGeneralIncludeSubfolders->isEnabled());
  // A form made with "Files only" stored starts with the box disabled.
  form->foGeneralObjectsToSearch->SetValue(1);
  // The objects choice reaches a new form without any Ok, unlike the spin edits, which stay
  // unstored before Ok.
  form.reset();
  form = std::make_unique<TdFindOptForm>();
  EXPECT_EQ(form->GetObjectsToSearch(), 1);
  EXPECT_FALSE(form->foGeneralIncludeSubfolders->isEnabled());
}

// ---- The dialog --------------------------------------------------------------------------

TEST_F(SearchOptionsTest, OkStoresSpinEditsAndPickersAndANewFormReadsThemBack) {
  std::vector<std::string> tabs;
  std::vector<int> helpContexts;
  EXPECT_EQ(RunDialog([&](TPropertyPagesForm* dialog) {
              // Collects the tab names, and presses Help on each page so each page's help context
              // is recorded.
              for (int i = 0; i < dialog->Tabs->count(); ++i) tabs.push_back(dialog->Tabs->tabText(i).toStdString());
              dialog->HelpButton->click();
              dialog->ShowPage(1);
              dialog->HelpButton->click();
              form->foGeneralItemsMax->setValue(77);
              form->foGeneralMinSize->setValue(12);
              form->foGeneralMaxSize->setValue(3456);
              form->foDateAndTimeMinDate->setDate(QDate(1999, 2, 3));
              form->foDateAndTimeMaxDate->setDate(QDate(2031, 11, 30));
              form->foDateAndTimeMinTime->setTime(QTime(4, 5, 6));
              form->foDateAndTimeMaxTime->setTime(QTime(22, 33, 44));
              form->foDateAndTimeApplyTimeFilter->SetValue(1);
              // Nothing is stored before Ok.
              int32_t v = 0;
              EXPECT_FALSE(ConfigFile->ReadInteger("GeneralItemsMax", v));
              dialog->OkButton->click();
            }),
            1);
  EXPECT_EQ(tabs, (std::vector<std::string>{"General", "Time"}));
  EXPECT_EQ(msgs.helpShown, (std::vector<int>{1161, 1171}));

  // The spin edits are stored under their names without the "fo" prefix.
  for (const auto& [key, value] : {std::pair{"GeneralItemsMax", 77}, std::pair{"GeneralMinSize", 12},
                                   std::pair{"GeneralMaxSize", 3456}}) {
    int32_t stored = -1;
    EXPECT_TRUE(ConfigFile->ReadInteger(key, stored)) << key;
    EXPECT_EQ(stored, value) << key;
  }
  std::string text;
  ASSERT_TRUE(ConfigFile->ReadString("DateAndTimeMinDate", text));
  // Dates and times are stored in the text forms of DateToStoredText and TimeToStoredText.
  EXPECT_EQ(text, DateToStoredText(QDate(1999, 2, 3)));
  ASSERT_TRUE(ConfigFile->ReadString("DateAndTimeMaxTime", text));
  EXPECT_EQ(text, TimeToStoredText(QTime(22, 33, 44)));

  form.reset();
  // A new form starts from the stored values.
  form = std::make_unique<TdFindOptForm>();
  EXPECT_EQ(form->foGeneralItemsMax->value(), 77);
  EXPECT_EQ(form->foGeneralMinSize->value(), 12);
  EXPECT_EQ(form->foGeneralMaxSize->value(), 3456);
  EXPECT_EQ(form->foDateAndTimeMinDate->date(), QDate(1999, 2, 3));
  EXPECT_EQ(form->foDateAndTimeMaxDate->date(), QDate(2031, 11, 30));
  EXPECT_EQ(form->foDateAndTimeMinTime->time(), QTime(4, 5, 6));
  EXPECT_EQ(form->foDateAndTimeMaxTime->time(), QTime(22, 33, 44));
  EXPECT_TRUE(form->TimeFilterOn());
}

TEST_F(SearchOptionsTest, CancelPutsEveryControlBack) {
  form->foGeneralItemsMax->setValue(50);
  form->foDateAndTimeMinDate->setDate(QDate(2010, 5, 6));
  form->foDateAndTimeMaxTime->setTime(QTime(8, 9, 10));
  // This first Ok stores 50 and the two picker values, which the cancelled run below must return
  // to.
  EXPECT_EQ(RunDialog([&](TPropertyPagesForm* dialog) { dialog->OkButton->click(); }), 1);

  EXPECT_EQ(RunDialog([&](TPropertyPagesForm* dialog) {
              form->foGeneralObjectsToSearch->SetValue(2);
              form->foGeneralApplySizeFilter->SetValue(1);
              form->foGeneralItemsMax->setValue(7);
              form->foGeneralMaxSize->setValue(9);
              form->foDateAndTimeApplyTimeFilter->SetValue(1);
              form->foDateAndTimeMinDate->setDate(QDate(2020, 1, 1));
              form->foDateAndTimeMaxTime->setTime(QTime(1, 2, 3));
              // Cancel returns 2 and restores every control, including the choice boxes and the
              // size filter's maximum, whose default is 1000000; the store keeps 50.
              dialog->CancelButton->click();
            }),
            2);
  EXPECT_EQ(form->GetObjectsToSearch(), 0);
  EXPECT_FALSE(form->SizeFilterOn());
  EXPECT_FALSE(form->TimeFilterOn());
  EXPECT_EQ(form->foGeneralItemsMax->value(), 50);
  EXPECT_EQ(form->foGeneralMaxSize->value(), 1000000);
  EXPECT_EQ(form->foDateAndTimeMinDate->date(), QDate(2010, 5, 6));
  EXPECT_EQ(form->foDateAndTimeMaxTime->time(), QTime(8, 9, 10));
  int32_t stored = 0;
  ASSERT_TRUE(ConfigFile->ReadInteger("GeneralItemsMax", stored));
  EXPECT_EQ(stored, 50);
}

// ---- Stored values at creation -----------------------------------------------------------

TEST_F(SearchOptionsTest, UnreadableStoredValuesGiveTheDefaults) {
  // The form is dropped first, so the new form reads the written texts at creation.
  form.reset();
  ConfigFile->WriteString("DateAndTimeMinDate", "not a date");
  ConfigFile->WriteString("DateAndTimeMaxDate", "31 Feb 2001");  // the form of the C locale, no such day
  ConfigFile->WriteString("DateAndTimeMinTime", "25:61:00");
  // A date text where a time is expected is just as unreadable.
  ConfigFile->WriteString("DateAndTimeMaxTime", DateToStoredText(QDate(2001, 1, 1)));
  ConfigFile->WriteString("GeneralItemsMax", "many");
  ConfigFile->WriteInteger("GeneralMaxSize", 5000000);  // an integer beyond the range is limited
  form = std::make_unique<TdFindOptForm>();
  const QDateTime start = StartUpInstant();
  // Each unreadable value falls back on its own. The minimum date becomes 1980-01-01, the maximum
  // date and time become the start-up instant, the minimum time becomes midnight, and items
  // becomes 1000.
  EXPECT_EQ(form->foDateAndTimeMinDate->date(), QDate(1980, 1, 1));
  EXPECT_EQ(form->foDateAndTimeMaxDate->date(), start.date());
  EXPECT_EQ(form->foDateAndTimeMinTime->time(), QTime(0, 0, 0));
  EXPECT_EQ(form->foDateAndTimeMaxTime->time(), start.time());
  EXPECT_EQ(form->foGeneralItemsMax->value(), 1000);
  EXPECT_EQ(form->foGeneralMaxSize->value(), 1000000);
  // With the time filter on, the window runs from before the first CD to
  // the start: a file of a disc written in 2001 is found.
  form->foDateAndTimeApplyTimeFilter->SetValue(1);
  const TFileCollectionFilter filter = Filter();
  TSystemTime written;
  written.year = 2001;
  written.month = 6;
  written.day = 15;
  written.hour = 12;
  const TPackedDate date = SystemTimeToPacked(written);
  EXPECT_LE(filter.MinDate, date);
  EXPECT_GE(filter.MaxDate, date);
  EXPECT_NE(filter.MinDate, 0u);
}

// The search asks CurrentFindOptions: the live form while it exists, else the
// store (a caller without windows).
TEST_F(SearchOptionsTest, WithoutTheFormTheStoredValuesDecide) {
  // CurrentFindOptions reads the live form while it exists, even before anything is stored.
  form->foGeneralItemsMax->setValue(5);
  form->foDateAndTimeMinDate->setDate(QDate(2003, 4, 5));
  EXPECT_EQ(CurrentFindOptions().itemsMax, 5);  // not stored yet, but live
  EXPECT_EQ(CurrentFindOptions().minDate, QDate(2003, 4, 5));
  form.reset();
  // Nothing was stored, so once the form is gone the default 1000 returns.
  EXPECT_EQ(CurrentFindOptions().itemsMax, 1000);
  ConfigFile->WriteInteger("GeneralItemsMax", 5);
  // The objects choice is stored under the control's name plus ".Value".
  ConfigFile->WriteInteger("foGeneralObjectsToSearch.Value", 2);
  ConfigFile->WriteString("DateAndTimeMinDate", DateToStoredText(QDate(2003, 4, 5)));
  ConfigFile->WriteString("DateAndTimeMaxDate", "garbage");
  const TFindOptions o = CurrentFindOptions();
  EXPECT_EQ(o.itemsMax, 5);
  EXPECT_EQ(o.objects, 2);
  EXPECT_EQ(o.minDate, QDate(2003, 4, 5));
  // An unreadable stored date falls back to the start-up date, as on the form.
  EXPECT_EQ(o.maxDate, StartUpInstant().date());
}

// Earlier runs stored the locale's short date and long time forms: read
// back as before under that locale.
TEST_F(SearchOptionsTest, AnEarlierRunsLocaleFormsAreStillRead) {
  const QLocale before;
  // Under a day-first locale "04/03/2021" reads as 4 March; the ISO text is still accepted, and
  // the previous default locale is put back at the end.
  QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
  form.reset();
  ConfigFile->WriteString("DateAndTimeMinDate", "04/03/2021");
  ConfigFile->WriteString("DateAndTimeMinTime", "16:05:09");
  ConfigFile->WriteString("DateAndTimeMaxDate", "2021-03-10");
  form = std::make_unique<TdFindOptForm>();
  EXPECT_EQ(form->foDateAndTimeMinDate->date(), QDate(2021, 3, 4));
  EXPECT_EQ(form->foDateAndTimeMinTime->time(), QTime(16, 5, 9));
  EXPECT_EQ(form->foDateAndTimeMaxDate->date(), QDate(2021, 3, 10));
  QLocale::setDefault(before);
}

TEST(SearchOptionsTexts, PickerTextsReadBackAsTheSameDayAndTime) {
  // The stored forms are ISO year-month-day and zero-padded 24-hour time.
  EXPECT_EQ(DateToStoredText(QDate(2021, 3, 4)), "2021-03-04");
  EXPECT_EQ(TimeToStoredText(QTime(7, 5, 9)), "07:05:09");
  for (const QDate& d : {QDate(2026, 12, 14), QDate(1999, 1, 2), QDate(2031, 7, 31)})
    EXPECT_EQ(StoredTextToDate(DateToStoredText(d)), std::optional<QDate>(d)) << DateToStoredText(d);
  EXPECT_EQ(StoredTextToTime(TimeToStoredText(QTime(17, 5, 9))), std::optional<QTime>(QTime(17, 5, 9)));
  // Unreadable or empty text gives no value rather than a default.
  EXPECT_FALSE(StoredTextToDate("not a date"));
  EXPECT_FALSE(StoredTextToTime(""));
}

}  // namespace
}  // namespace vt
