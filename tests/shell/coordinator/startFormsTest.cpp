// The forms of the preference pages and search options, made after the first
// window: what the program reads before they exist is what they load, a
// dialog asked for first makes them, and they are made once.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QLocale>
#include <QPushButton>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "foundation/kCfgFile.h"
#include "foundation/kMsgService.h"
#include "foundation/kOptions.h"
#include "foundation/ui/kFileBox.h"
#include "foundation/ui/kPropPag.h"
#include "shell/coordinator/StartForms.h"
#include "shell/coordinator/VolTrack.h"
#include "shell/preferences/dUDFPage.h"
#include "shell/preferences/kPrefers.h"
#include "shell/search/dFindOpt.h"
#include "tests/foundation/ui/modalHelper.h"
#include "tests/support/optionScope.h"
#include "tests/support/testEnv.h"

namespace vt {
namespace {

struct FormsRig {
  test::OptionScope options;
  TScriptedMessageService msgs;
  TVTrack track;
  // The pages go first; their dialogs leave no trace for later tests.
  ~FormsRig() { FreePropertyPages(); }
};

// What the catalogue answers for every option: its value and text. A
// picker's text is left out: with nothing stored its control shows the
// start-up instant (the search reads that instant either way, see below).
std::vector<std::string> Settings() {
  std::vector<std::string> out;
  for (int i = 0; i < int(TOption::Count); ++i) {
    const TOption id = TOption(i);
    const TOptionEntry& e = OptionEntry(id);
    std::string line = e.component + " " + std::to_string(OptionValue(id));
    if (e.kind != TOptionKind::DatePicker && e.kind != TOptionKind::TimePicker) line += " " + OptionText(id);
    out.push_back(line);
  }
  return out;
}

TEST(StartUpForms, TheSettingsReadBeforeTheFormsAreTheOnesTheyLoad) {
  FormsRig rig;
  // Values in range, beyond their control's range, unreadable, a history
  // and a picker; everything else is not stored.
  const std::string day = QLocale().toString(QDate(2020, 2, 29), PickerDateForm()).toStdString();
  for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
           {"peDateFormat.Value", "1"},
           {"peTreatKByteAs.Value", "1"},
           {"urLostObjectsComboList.Value", "2"},
           {"RescueRetryValue", "900"},
           {"ScanRatio", "-4"},
           {"GeneralItemsMax", "abc"},
           {"AeEncoderCfgComboList.Value", "x"},
           {"foGeneralIncludeSubfolders.Value", "0"},
           {"pePlayerPathMru.Items", "/usr/bin/true,\" Desktop default player\""},
           {"DateAndTimeMinDate", day}})
    ConfigFile->WriteString(key, value);
  const std::vector<std::string> before = Settings();
  const std::vector<std::string> players = OptionHistory(TOption::pePlayerPath);
  const TFindOptions find = CurrentFindOptions();
  TStartUpForms forms(rig.track);
  forms.Make();
  EXPECT_EQ(Settings(), before);
  EXPECT_EQ(OptionHistory(TOption::pePlayerPath), players);
  const TFindOptions made = CurrentFindOptions();
  EXPECT_EQ(made.includeSubfolders, find.includeSubfolders);
  EXPECT_EQ(made.itemsMax, find.itemsMax);
  EXPECT_EQ(made.minDate, QDate(2020, 2, 29));
  EXPECT_EQ(made.minDate, find.minDate);
  EXPECT_EQ(made.maxDate, find.maxDate);
  EXPECT_EQ(made.minTime, find.minTime);
  EXPECT_EQ(made.maxTime, find.maxTime);
}

// A value the start-up writes before the forms exist (the access switch)
// is what they show; one written while they exist reaches the store when
// they go, as the program's end stores them.
TEST(StartUpForms, TheFormsStoreTheirValuesWhenTheyGo) {
  FormsRig rig;
  int32_t stored = -1;
  {
    TStartUpForms forms(rig.track);
    SetOptionValue(TOption::peHardwareAccess, 1);
    ASSERT_TRUE(ConfigFile->ReadInteger("peHardwareAccess.Value", stored));
    EXPECT_EQ(stored, 1);
    forms.Make();
    EXPECT_EQ(TPePage::Instance()->peHardwareAccess->Value(), 1);
    SetOptionValue(TOption::peTreatKByteAs, 1);
    EXPECT_FALSE(ConfigFile->ReadInteger("peTreatKByteAs.Value", stored));
    EXPECT_EQ(OptionValue(TOption::peTreatKByteAs), 1);
  }
  ASSERT_TRUE(ConfigFile->ReadInteger("peTreatKByteAs.Value", stored));
  EXPECT_EQ(stored, 1);
  ASSERT_TRUE(ConfigFile->ReadInteger("peHardwareAccess.Value", stored));
  EXPECT_EQ(stored, 1);
}

// A dialog asked for before the forms were made makes them all; they are
// made once.
TEST(StartUpForms, ADialogAskedForFirstMakesThemOnce) {
  for (const std::string owner : {"Preferences", "Search Options"}) {
    SCOPED_TRACE(owner);
    FormsRig rig;
    TStartUpForms forms(rig.track);
    int pages = 0;
    test::WhenModal([&pages](QWidget* w) {
      auto* dialog = qobject_cast<TPropertyPagesForm*>(w);
      ASSERT_NE(dialog, nullptr);
      pages = dialog->VisibleCount();
      dialog->CancelButton->click();
    });
    EXPECT_EQ(ShowPropertyPages(nullptr, owner), mrCancel);
    EXPECT_TRUE(rig.msgs.asked.empty());
    EXPECT_TRUE(forms.Made());
    EXPECT_EQ(pages, owner == "Preferences" ? 7 : 2);
    TPePage* page = TPePage::Instance();
    ASSERT_NE(page, nullptr);
    forms.Make();
    EXPECT_EQ(TPePage::Instance(), page);
    EXPECT_EQ(FindPropertyPages("Preferences")->VisibleCount(), 7);
  }
}

// The decoder bound at the start-up stays when the UDF Reader page is made
// afterwards: the page does not bind the stored path again.
TEST(StartUpForms, TheUdfReaderPageKeepsTheStartUpsDecoder) {
  FormsRig rig;
  const std::string library = (test::BuildDir() / "libvorna.so").string();
  SetOptionText(TOption::urPathToDecoderOpenFileBox, library);
  rig.track.BindStoredDecoder();
  TPacketDecoder* const bound = rig.track.Decoder.get();
  ASSERT_NE(bound, nullptr);
  TStartUpForms forms(rig.track);
  forms.Make();
  EXPECT_EQ(rig.track.Decoder.get(), bound);
  EXPECT_EQ(rig.track.DecoderPath, library);
  EXPECT_EQ(TUDFReaderPageForm::Instance()->urPathToDecoderOpenFileBox->GetFileName(), library);
}

}  // namespace
}  // namespace vt
