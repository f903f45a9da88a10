// The forms of the preference pages and search options, made when their
// dialog is first asked for: what the program reads before they exist is what
// they load, each dialog makes its own forms, once, and a dialog never shown
// leaves its settings as they were stored.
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

// A run on the settings file in ConfigFile.
struct RunRig {
  TScriptedMessageService msgs;
  TVTrack track;
  // The pages go first; their dialogs leave no trace for later tests.
  ~RunRig() {
    FreePropertyPages();
    ResetSessionOptions();
  }
};

struct FormsRig {
  test::OptionScope options;
  RunRig run;
  TScriptedMessageService& msgs = run.msgs;
  TVTrack& track = run.track;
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

// A dialog asked for makes the forms whose pages it shows, once; the other
// dialog's form is not made with them.
TEST(StartUpForms, ADialogMakesItsOwnFormsOnce) {
  for (const std::string owner : {"Preferences", "Search Options"}) {
    SCOPED_TRACE(owner);
    const bool preferences = owner == "Preferences";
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
    EXPECT_EQ(pages, preferences ? 7 : 2);
    EXPECT_EQ(forms.PreferencesMade(), preferences);
    EXPECT_EQ(forms.SearchOptionsMade(), !preferences);
    EXPECT_EQ(TPePage::Instance() != nullptr, preferences);
    EXPECT_EQ(TdFindOptForm::Instance() != nullptr, !preferences);
    const TPePage* page = TPePage::Instance();
    forms.Make(owner);
    EXPECT_EQ(TPePage::Instance(), page);
    forms.Make();
    ASSERT_NE(TPePage::Instance(), nullptr);
    if (preferences) {
      EXPECT_EQ(TPePage::Instance(), page);
    }
    EXPECT_EQ(FindPropertyPages("Preferences")->VisibleCount(), 7);
    EXPECT_EQ(FindPropertyPages("Search Options")->VisibleCount(), 2);
  }
}

// Two runs on one settings file. The first confirms a choice in the
// Preferences dialog and never shows the search options: the choice reaches
// the file, and the search options' key keeps the text it had, which their
// control would have stored again as its default. The second run reads the
// choice before any form exists, and its page shows it.
TEST(StartUpForms, AChoiceOfOneRunIsShownByTheNextAndADialogNeverShownKeepsItsKeys) {
  test::TempDir dir;
  const std::string path = (dir / "VANTOREL.CFG").string();
  TConfigFile* const before = ConfigFile;
  {
    TConfigFile store(path);
    ConfigFile = &store;
    store.WriteString("GeneralItemsMax", "abc");
    {
      RunRig rig;
      TStartUpForms forms(rig.track);
      test::WhenModal([](QWidget* w) {
        auto* dialog = qobject_cast<TPropertyPagesForm*>(w);
        ASSERT_NE(dialog, nullptr);
        TPePage::Instance()->peTreatKByteAs->SetValue(1);
        dialog->OkButton->click();
      });
      EXPECT_EQ(ShowPropertyPages(nullptr, "Preferences"), mrOk);
    }
    EXPECT_TRUE(store.SaveToFile());
  }
  {
    TConfigFile store(path);
    ASSERT_TRUE(store.LoadFromFile());
    ConfigFile = &store;
    std::string items;
    EXPECT_TRUE(store.ReadString("GeneralItemsMax", items));
    EXPECT_EQ(items, "abc");
    RunRig rig;
    EXPECT_EQ(OptionValue(TOption::peTreatKByteAs), 1);
    TStartUpForms forms(rig.track);
    int shown = -1;
    test::WhenModal([&shown](QWidget* w) {
      auto* dialog = qobject_cast<TPropertyPagesForm*>(w);
      ASSERT_NE(dialog, nullptr);
      shown = TPePage::Instance()->peTreatKByteAs->Value();
      dialog->CancelButton->click();
    });
    EXPECT_EQ(ShowPropertyPages(nullptr, "Preferences"), mrCancel);
    EXPECT_EQ(shown, 1);
  }
  ConfigFile = before;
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
