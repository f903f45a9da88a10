// The preference pages: what each page does when it is made from the store,
// when its controls change, and when the Preferences dialog is confirmed or
// cancelled; the option queries of the disc code and workers read the pages'
// live controls.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabBar>
#include <QToolButton>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "foundation/kAppPaths.h"
#include "foundation/kCfgFile.h"
#include "foundation/kMsgService.h"
#include "foundation/kOptions.h"
#include "foundation/kSysUtil.h"
#include "foundation/ui/dControl.h"
#include "foundation/ui/kCfgCtrl.h"
#include "foundation/ui/kDialogs.h"
#include "foundation/ui/kFileBox.h"
#include "foundation/ui/kPropPag.h"
#include "shell/coordinator/VolTrack.h"
#include "shell/preferences/dISOPage.h"
#include "shell/preferences/dResPage.h"
#include "shell/preferences/dTstPage.h"
#include "shell/preferences/dUDFPage.h"
#include "shell/preferences/kPrefers.h"
#include "tests/foundation/ui/modalHelper.h"
#include "tests/shell/shellRig.h"
#include "tests/support/testEnv.h"

namespace vt {
namespace {

namespace fs = std::filesystem;

// True when any message the service was asked to show contains `part` anywhere in its text.
bool Asked(const TScriptedMessageService& msgs, const std::string& part) {
  for (const auto& a : msgs.asked)
    if (a.request.msg.find(part) != std::string::npos) return true;
  return false;
}

// A store of its own with the given integers, a scripted message service and
// a coordinator that was not started (the pages only call into it). Pages
// made after it go before it.
struct PageRig {
  // Declared first, so it is destroyed last and outlives both the message service and the
  // coordinator.
  test::OptionScope options;
  TScriptedMessageService msgs;
  TVTrack track;
  explicit PageRig(std::initializer_list<std::pair<const char*, int32_t>> stored = {}) {
    // Written after the option scope exists, so the integers go into this test's own store and not
    // a shared one.
    for (const auto& [key, value] : stored) ConfigFile->WriteInteger(key, value);
  }
  // The pages go first; their dialog leaves no trace for later tests.
  ~PageRig() { FreePropertyPages(); }
};

// ---- Browser and CD Library -------------------------------------------------------------

struct DisplayCase {
  // Integer keys written before the page is made; an empty list keeps the store's defaults.
  std::vector<std::pair<const char*, int32_t>> stored;
  // The KByteSize the page must set: 1024 or 1000.
  int32_t kbyte;
  // The DateFormatMode and TimeFormatMode the page must set.
  uint8_t date, time;
};

class DisplaySettingsTest : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(DisplaySettingsTest, LoadingThePageSetsThem) {
  PageRig rig;
  for (const auto& [key, value] : GetParam().stored) ConfigFile->WriteInteger(key, value);
  // Junk values make the checks below show that the constructor sets all three globals and not
  // just some.
  KByteSize = 7;
  DateFormatMode = TimeFormatMode = 9;
  TPePage page(&rig.track);
  EXPECT_EQ(KByteSize, GetParam().kbyte);
  EXPECT_EQ(DateFormatMode, GetParam().date);
  EXPECT_EQ(TimeFormatMode, GetParam().time);
  // A change on the page takes effect at once.
  page.peTreatKByteAs->SetValue(GetParam().kbyte == 1024 ? 1 : 0);
  page.peDateFormat->SetValue(2);
  EXPECT_EQ(KByteSize, GetParam().kbyte == 1024 ? 1000 : 1024);
  EXPECT_EQ(DateFormatMode, 2);
}

// The first case has nothing stored. The second takes in-range values as given. The third shows
// that a stored 5 for the kbyte switch still reads as 1000, and a date format of -1 falls back to
// 0.
INSTANTIATE_TEST_SUITE_P(
    Stores, DisplaySettingsTest,
    ::testing::Values(DisplayCase{{}, 1024, 0, 0},
                      DisplayCase{{{"peTreatKByteAs.Value", 1}, {"peDateFormat.Value", 1}, {"peTimeFormat.Value", 2}},
                                  1000, 1, 2},
                      DisplayCase{{{"peTreatKByteAs.Value", 5}, {"peDateFormat.Value", -1}}, 1000, 0, 0}));

TEST(BrowserPage, AspiWarnsOncePerChangeAndIsAlwaysAllowed) {
  PageRig rig;
  TPePage page(&rig.track);
  EXPECT_EQ(page.peHardwareAccess->Button(0)->text().toStdString(), "Native access (SG_IO)");
  // The warning is tied to the page being shown, so Show comes before the change.
  page.BrowserPagePanelShow();
  // Choosing ASPI warns once but is still accepted, as IsValidated shows.
  page.peHardwareAccess->SetValue(1);
  EXPECT_TRUE(page.peHardwareAccess->IsValidated());
  ASSERT_EQ(rig.msgs.asked.size(), 1u);
  EXPECT_EQ(rig.msgs.asked[0].request.msg, kAspiWarning);
  EXPECT_EQ(rig.msgs.asked[0].request.kind, mkWarning);
  // Ok records ASPI as the value the page was confirmed with.
  page.BrowserPagePanelHideOk();
  // Shown again with ASPI: confirming it, or going back, says nothing.
  page.BrowserPagePanelShow();
  EXPECT_TRUE(page.peHardwareAccess->IsValidated());
  page.peHardwareAccess->SetValue(0);
  EXPECT_TRUE(page.peHardwareAccess->IsValidated());
  EXPECT_EQ(rig.msgs.asked.size(), 1u);
  // The stored option follows the control back to native access.
  EXPECT_EQ(OptionValue(TOption::peHardwareAccess), 0);
}

TEST(BrowserPage, PlayerBoxTakesTheDefaultEntryButNoMissingProgram) {
  PageRig rig;
  TPePage page(&rig.track);
  EXPECT_EQ(page.pePlayerPath->GetFileName(), kDefaultPlayerEntry);
  // An entry beginning with a blank is accepted as the desktop entry; the program it names is not
  // checked and nothing is asked.
  EXPECT_TRUE(page.pePlayerPath->SetFileName(" myplayer"));
  EXPECT_TRUE(rig.msgs.asked.empty());
  EXPECT_EQ(OptionText(TOption::pePlayerPath), " myplayer");
  // The program before the arguments has to exist: a missing one is refused and an "Invalid
  // Parameter" message is shown.
  EXPECT_FALSE(page.pePlayerPath->SetFileName("/nonexistent/player --flag"));
  EXPECT_TRUE(Asked(rig.msgs, "Invalid Parameter"));
  // An existing program followed by arguments is accepted.
  EXPECT_TRUE(page.pePlayerPath->SetFileName("/bin/sh -c"));
}

// The default entry as an earlier run stored it shows under today's text.
TEST(BrowserPage, TheEarlierDefaultPlayerEntryShowsAsTheDesktopsPlayer) {
  PageRig rig;
  // An earlier run's wording of the default entry leads the history and is the selected item.
  ConfigFile->WriteString("pePlayerPathMru.Items", GetCommaText({" Windows default Player", "/usr/bin/mpv"}));
  ConfigFile->WriteInteger("pePlayerPathMru.Value", 0);
  TPePage page(&rig.track);
  EXPECT_EQ(page.pePlayerPath->GetFileName(), kDefaultPlayerEntry);
  // The old wording is replaced in the history list itself, not only in the box text.
  EXPECT_EQ(page.pePlayerPath->MruBox->Items(), (std::vector<std::string>{kDefaultPlayerEntry, "/usr/bin/mpv"}));
}

TEST(CdLibraryPage, OkMakesTheWorkingFoldersUnderTheChosenFolder) {
  PageRig rig;
  test::TempDir dir;
  TPePage page(&rig.track);
  const std::string before = rig.track.GetTempStorageFolder();
  ASSERT_FALSE(before.empty());
  // The trailing slash makes the prefix checks below match the folder itself and not a sibling
  // whose name starts the same.
  const std::string chosen = (dir / "work").string() + "/";
  fs::create_directories(chosen);
  ASSERT_TRUE(page.peTempFolderPath->SetFileName(chosen));
  // Ok moves the coordinator's working folders under the new folder and removes the old one.
  page.CdLibraryPagePanelHideOk();
  EXPECT_FALSE(fs::exists(before));  // the run's old working folder is gone
  // rfind with position 0 equals 0 only when the path starts with `chosen`.
  EXPECT_EQ(rig.track.GetTempStorageFolder().rfind(chosen, 0), 0u);
  EXPECT_EQ(rig.track.GetExecutionFolder().rfind(chosen, 0), 0u);
  // A folder that does not exist is refused, but for the default images
  // folder, which is made when the first image is saved.
  EXPECT_FALSE(page.peImagesFolderPath->SetFileName((dir / "missing").string()));
  // The home variable is saved so it can be put back once the default images folder has been
  // checked.
  const char* home = std::getenv("VANTOREL_HOME");
  const std::string savedHome = home ? home : "";
  ::setenv("VANTOREL_HOME", (dir / "home").c_str(), 1);
  // With the home pointed into the temp folder, the default images folder does not exist yet, and
  // it is still accepted.
  EXPECT_TRUE(page.peImagesFolderPath->SetFileName(DefaultImagesFolder()));
  ::setenv("VANTOREL_HOME", savedHome.c_str(), 1);
}

// ---- ISO Reader ------------------------------------------------------------------------

TEST(IsoReaderPage, OnlyJolietChangedIsASettingsChange) {
  PageRig rig;
  TISOReaderPageForm page;
  // The defaults with nothing stored: path table read big-endian, forced scan on, and name set
  // mode 3.
  EXPECT_TRUE(TISOReaderPageForm::UsePathTable());
  EXPECT_TRUE(TISOReaderPageForm::IsBigEndianPathTable());
  EXPECT_TRUE(TISOReaderPageForm::IsForcedScanEnabled());
  EXPECT_EQ(TISOReaderPageForm::GetNameSetMode(), 3);
  // SettingsChanged compares the controls against this snapshot.
  page.TakeSnapshot();
  EXPECT_FALSE(page.SettingsChanged());
  page.irIgnoreJoliet->SetValue(1);
  EXPECT_TRUE(page.SettingsChanged());
  // Ignoring Joliet drops the name set mode from 3 to 2.
  EXPECT_EQ(TISOReaderPageForm::GetNameSetMode(), 2);
  page.irIgnoreJoliet->SetValue(0);
  // Path-table reading setting 2 means no path table is used.
  page.irReadPathTable->SetValue(2);
  EXPECT_FALSE(TISOReaderPageForm::UsePathTable());
}

// ---- UDF Reader ------------------------------------------------------------------------

fs::path FakeVorna(const char* which) { return test::BuildDir() / "tests" / which / "libvorna.so"; }

struct DecoderCase {
  const char* name;
  // Names a folder under the build's tests directory that holds a prepared libvorna.so.
  const char* library;  // fakeVorna, unboundVorna, or null for nothing stored
  const char* copyAs;   // the file name the library is stored under
  // Whether the page must end up with a bound decoder.
  bool bound;
};

class UdfDecoderStartTest : public ::testing::TestWithParam<DecoderCase> {};

TEST_P(UdfDecoderStartTest, StoredPathBindsOnlyAnExistingLibvornaWithEntry07) {
  PageRig rig;
  test::TempDir dir;
  const DecoderCase& c = GetParam();
  std::string stored;
  if (c.library) {
    stored = (dir / c.copyAs).string();
    fs::copy_file(FakeVorna(c.library), stored);
    ConfigFile->WriteString("urPathToDecoderOpenFileBoxMru.Items", GetCommaText({stored}));
    ConfigFile->WriteInteger("urPathToDecoderOpenFileBoxMru.Value", 0);
  }
  TUDFReaderPageForm page(&rig.track);
  // Binding needs the library file to exist, its name to equal libvorna.so apart from case, and
  // entry 07 to be present, as the cases show.
  EXPECT_EQ(page.Decoder() != nullptr, c.bound);
  // Without a binding the decoder path is empty, even when something is stored.
  EXPECT_EQ(page.DecoderPath(), c.bound ? stored : std::string());
  // The text stays as stored; nothing stored shows "None".
  EXPECT_EQ(page.urPathToDecoderOpenFileBox->GetFileName(), c.library ? stored : std::string("None"));
}

// The fifth parameter names each case in the test output.
INSTANTIATE_TEST_SUITE_P(Cases, UdfDecoderStartTest,
                         ::testing::Values(DecoderCase{"Bound", "fakeVorna", "libvorna.so", true},
                                           DecoderCase{"NameComparedWithoutCase", "fakeVorna", "LibVorna.SO", true},
                                           DecoderCase{"OtherName", "fakeVorna", "libother.so", false},
                                           DecoderCase{"NoEntry07", "unboundVorna", "libvorna.so", false},
                                           DecoderCase{"NothingStored", nullptr, nullptr, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UdfReaderPage, NoneDropsTheBindingAndAnInvalidFileKeepsIt) {
  PageRig rig;
  TUDFReaderPageForm page(&rig.track);
  TOpenFileBox* box = page.urPathToDecoderOpenFileBox;
  const std::string good = FakeVorna("fakeVorna").string();
  // A library that has entry 07 binds, and the decoder path follows it.
  ASSERT_TRUE(box->SetFileName(good));
  TPacketDecoder* bound = page.Decoder();
  ASSERT_NE(bound, nullptr);
  EXPECT_EQ(page.DecoderPath(), good);
  // A library without entry 07 is refused with "Invalid Parameter", and the earlier binding and
  // path stay unchanged.
  EXPECT_FALSE(box->SetFileName(FakeVorna("unboundVorna").string()));
  EXPECT_TRUE(Asked(rig.msgs, "Invalid Parameter"));
  EXPECT_EQ(page.Decoder(), bound);
  EXPECT_EQ(page.DecoderPath(), good);
  // "None" is accepted, drops the binding, and becomes the newest history entry.
  EXPECT_TRUE(box->SetFileName("None"));
  EXPECT_EQ(page.Decoder(), nullptr);
  EXPECT_EQ(page.DecoderPath(), "");
  EXPECT_EQ(OptionHistory(TOption::urPathToDecoderOpenFileBox).front(), "None");
}

// A decoder library that another user could have changed (here one that
// belongs to nobody) is refused, and the box says why; the binding stays.
TEST(UdfReaderPage, ALibraryOfAnotherUserIsRefusedWithItsReason) {
  // Giving a file to another owner takes root, so the test does nothing for other users.
  if (::geteuid() != 0) GTEST_SKIP() << "a file of another user can be made only by root";
  PageRig rig;
  TUDFReaderPageForm page(&rig.track);
  test::TempDir dir;
  const std::filesystem::path theirs = dir / "libvorna.so";
  std::filesystem::copy_file(FakeVorna("fakeVorna"), theirs);
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  const TPacketDecoder* before = page.Decoder();
  EXPECT_FALSE(page.urPathToDecoderOpenFileBox->SetFileName(theirs.string()));
  // The refusal names the file and its owner, then asks for the entry again.
  EXPECT_TRUE(Asked(rig.msgs, "~~It is not loaded, as code another user could have changed: " + theirs.string() +
                                  " belongs to nobody, not to root.~~Please re-enter it and try again."));
  // The refusal leaves the earlier binding, if there was one, unchanged.
  EXPECT_EQ(page.Decoder(), before);
}

// The library beside the program is shown on the page without being in the
// stored history; Cancel or Escape on the dialog puts the history back, and
// the page still shows the library, which stays bound.
TEST(UdfReaderPage, CancelAndEscapeKeepTheShownDecoderPath) {
  PageRig rig;
  TUDFReaderPageForm page(&rig.track);
  const std::string library = FakeVorna("fakeVorna").string();
  // The library is bound through the coordinator directly, and the box text is set without
  // SetFileName, so the stored history never holds it.
  ASSERT_TRUE(rig.track.BindDecoder(library));
  page.urPathToDecoderOpenFileBox->MruBox->SetText(library);
  // Both ways of closing have to keep the shown path; the same page serves both rounds.
  for (bool escape : {false, true}) {
    test::WhenModal([escape](QWidget* w) {
      auto* dialog = static_cast<TPropertyPagesForm*>(w);
      if (escape) QTest::keyClick(dialog, Qt::Key_Escape);
      else dialog->CancelButton->click();
    });
    // ShowPropertyPages returns 2 when the dialog is cancelled and 1 on Ok.
    EXPECT_EQ(ShowPropertyPages(nullptr, "Preferences"), 2);
    EXPECT_EQ(page.urPathToDecoderOpenFileBox->GetFileName(), library) << (escape ? "Escape" : "Cancel");
    EXPECT_EQ(page.DecoderPath(), library);
  }
}

TEST(UdfReaderPage, ForcedScanProfileIsNotStoredAndCancelRestoresIt) {
  // Stored values for the profile and the unpack box are ignored when the form is made.
  PageRig rig({{"urForceScanComboList.Value", 5}, {"urForceUnpack.Value", 1}});
  auto page = std::make_unique<TUDFReaderPageForm>(&rig.track);
  EXPECT_FALSE(TUDFReaderPageForm::IsForcedScanSelected());
  // Profile index 18, set before Show, is the one that Cancel returns to.
  page->urForceScanComboList->setCurrentIndex(18);  // DragTo CD-MRW
  page->urPagePanelShow();
  EXPECT_TRUE(TUDFReaderPageForm::IsMRWProfileSelected());
  // Unpack is requested only while its box is ticked and the profile allows it.
  EXPECT_FALSE(TUDFReaderPageForm::IsUnpackRequested());  // unchecked, whatever the profile
  page->urForceUnpack->setChecked(true);
  EXPECT_TRUE(TUDFReaderPageForm::IsUnpackRequested());
  // Under profile 2 the ticked box no longer counts.
  page->urForceScanComboList->setCurrentIndex(2);
  EXPECT_FALSE(TUDFReaderPageForm::IsUnpackRequested());
  // Cancel puts the profile back to the one selected when the page was shown.
  page->urPagePanelHideCancel();
  EXPECT_EQ(page->urForceScanComboList->currentIndex(), 18);
  page.reset();
  // A new form starts at profile 0 and unticked, because neither was written when the old form was
  // destroyed.
  page = std::make_unique<TUDFReaderPageForm>(&rig.track);
  EXPECT_EQ(page->urForceScanComboList->currentIndex(), 0);
  EXPECT_FALSE(page->urForceUnpack->isChecked());
}

// ---- CD Data Rescue --------------------------------------------------------------------

struct BarCase {
  // Integer keys written before the page is made.
  std::vector<std::pair<const char*, int32_t>> stored;
  // Expected positions of the four bars; out-of-range stored values give the defaults 75, 75, 150
  // and 1.
  std::array<int, 4> positions;  // retry, force, jump, speed
  // The expected recovery percentage; 100 when nothing valid is stored.
  int percent;
};

class RescueBarsTest : public ::testing::TestWithParam<BarCase> {};

TEST_P(RescueBarsTest, PositionsComeFromTheirKeysWithinRange) {
  PageRig rig;
  for (const auto& [key, value] : GetParam().stored) ConfigFile->WriteInteger(key, value);
  TRescuePage page;
  EXPECT_EQ((std::array<int, 4>{page.RetryBar->value(), page.ForceBar->value(), page.JumpBar->value(),
                                page.SpeedBar->value()}),
            GetParam().positions);
  EXPECT_EQ(page.RescueRecoverPerSpinEdit->value(), GetParam().percent);
}

// The second case holds only out-of-range values, so it ends with the same positions as the empty
// store.
INSTANTIATE_TEST_SUITE_P(
    Stores, RescueBarsTest,
    ::testing::Values(BarCase{{}, {75, 75, 150, 1}, 100},
                      BarCase{{{"RescueJumpValue", 0}, {"RescueSpeedValue", 151}, {"RescueRecoverPerValue", 0}},
                              {75, 75, 150, 1}, 100},
                      BarCase{{{"RescueRetryValue", 1}, {"RescueForceValue", 150}, {"RescueJumpValue", 16},
                               {"RescueSpeedValue", 135}, {"RescueRecoverPerValue", 40}},
                              {1, 150, 16, 135}, 40}));

TEST(RescuePage, CancelGoesBackToTheLastOkAndTheWorkerSeesTheBars) {
  PageRig rig;
  auto page = std::make_unique<TRescuePage>();
  page->RetryBar->setValue(1);
  // The level is read from the live bar and fits (150 − position) / 15 rounded down: position 1
  // gives 9.
  EXPECT_EQ(RescueBarLevel(TOption::RetryBar), 9);  // read from the live bar
  // Ok records the current positions as the ones Cancel returns to.
  page->RescuePagePanelHideOk();
  page->RetryBar->setValue(140);
  page->SpeedBar->setValue(150);
  page->RescueRecoverPerSpinEdit->setValue(10);
  // Cancel gives back the values from the last Ok: retry 1, speed still at its default 1,
  // percentage 100.
  page->RescuePagePanelHideCancel();
  EXPECT_EQ(page->RetryBar->value(), 1);
  EXPECT_EQ(page->SpeedBar->value(), 1);
  EXPECT_EQ(page->RescueRecoverPerSpinEdit->value(), 100);
  // Destroying the form stores the bars and the percentage.
  page->JumpBar->setValue(31);
  // Destroying the form writes the current bars and percentage to the store, so jump 31 is
  // written, while the earlier Cancel kept 140 and 10 out of it.
  page.reset();
  int32_t v = 0;
  EXPECT_TRUE(ConfigFile->ReadInteger("RescueRetryValue", v) && v == 1);
  EXPECT_TRUE(ConfigFile->ReadInteger("RescueJumpValue", v) && v == 31);
  EXPECT_TRUE(ConfigFile->ReadInteger("RescueRecoverPerValue", v) && v == 100);
  // Position 31 gives (150 − 31) / 15 = 119 / 15, rounded down to 7.
  EXPECT_EQ(RescueBarLevel(TOption::JumpBar), (150 - 31) / 15);
}

TEST(RescuePage, FilesOnlyDisablesIncludeSubfolders) {
  // Objects value 1 is the files-only choice, so the subfolder box starts out disabled.
  PageRig rig({{"RescueObjectsCfgComboList.Value", 1}});
  TRescuePage page;
  EXPECT_FALSE(page.RescueIncludeSubCfgCheckBox->isEnabled());
  page.RescueObjectsCfgComboList->SetValue(0);
  EXPECT_TRUE(page.RescueIncludeSubCfgCheckBox->isEnabled());
  page.RescueObjectsCfgComboList->SetValue(1);
  EXPECT_FALSE(page.RescueIncludeSubCfgCheckBox->isEnabled());
}

// ---- CD Media Test ---------------------------------------------------------------------

TEST(MediaTestPage, ScanRatioFromItsKeyCancelAndStore) {
  // A stored 9 is out of range for the ratio bar and shows as position 1; the overlap of 3 is
  // taken as stored.
  PageRig rig({{"ScanRatio", 9}, {"AudioOverlap", 3}});
  auto page = std::make_unique<TTestPageForm>();
  EXPECT_EQ(page->ScanRatioBar->value(), 1);
  EXPECT_EQ(page->TestPageScanRatioLabel->text().toStdString(), "20 to 2000 sectors");
  EXPECT_EQ(page->TestPageAudioOverlapSpinEdit->value(), 3);
  page->ScanRatioBar->setValue(4);
  // The label follows the bar as it moves: 1 shows "20 to 2000 sectors" and 4 shows "20 to 200
  // sectors".
  EXPECT_EQ(page->TestPageScanRatioLabel->text().toStdString(), "20 to 200 sectors");
  EXPECT_DOUBLE_EQ(TTestPageForm::GetScanRatio(), 0.1);
  page->TestPagePanelHideCancel();
  EXPECT_EQ(page->ScanRatioBar->value(), 1);
  EXPECT_EQ(page->TestPageScanRatioLabel->text().toStdString(), "20 to 2000 sectors");
  page->ScanRatioBar->setValue(6);
  // Ok followed by Cancel keeps 6, because Cancel only returns to the last Ok.
  page->TestPagePanelHideOk();
  page->TestPagePanelHideCancel();
  EXPECT_EQ(TTestPageForm::GetScanRatioText(), "20 to 40 sectors");
  page.reset();
  int32_t v = 0;
  // Destroying the form stores the bar's position under ScanRatio.
  EXPECT_TRUE(ConfigFile->ReadInteger("ScanRatio", v) && v == 6);
}

TEST(MediaTestPage, NoTestIncludedWithBothBoxesCleared) {
  PageRig rig;
  TTestPageForm page;
  EXPECT_TRUE(TTestPageForm::IsAnyTestIncluded());
  page.TestPageFileSystemTestIncludedCfgCheckBox->SetValue(0);
  EXPECT_TRUE(TTestPageForm::IsAnyTestIncluded());
  page.TestPageSurfaceTestIncludedCfgCheckBox->SetValue(0);
  // Only with both the file system test and the surface test cleared is no test included.
  EXPECT_FALSE(TTestPageForm::IsAnyTestIncluded());
}

// ---- The Preferences dialog ------------------------------------------------------------

struct AllPages {
  // Both the Browser and UDF pages need the coordinator; the others are made without it.
  TPePage pe;
  TRescuePage rescue;
  TTestPageForm test;
  TUDFReaderPageForm udf;
  TISOReaderPageForm iso;
  explicit AllPages(TVTrack* track) : pe(track), udf(track) {}
};

std::vector<std::string> TabNames(TPropertyPagesForm* dialog) {
  std::vector<std::string> names;
  // The tab captions, in the order the dialog shows them.
  for (int i = 0; i < dialog->Tabs->count(); ++i) names.push_back(dialog->Tabs->tabText(i).toStdString());
  return names;
}

TEST(PreferencesDialog, CancelPutsEveryPageBack) {
  PageRig rig;
  AllPages pages(&rig.track);
  std::vector<std::string> tabs;
  test::WhenModal([&](QWidget* w) {
    auto* dialog = qobject_cast<TPropertyPagesForm*>(w);
    ASSERT_NE(dialog, nullptr);
    // Tab names are read inside the handler, while the dialog is still open.
    tabs = TabNames(dialog);
    pages.rescue.SpeedBar->setValue(150);
    pages.test.ScanRatioBar->setValue(4);
    pages.udf.urForceScanComboList->setCurrentIndex(3);
    pages.iso.irIgnoreJoliet->SetValue(1);
    pages.pe.peReadOnlyISOTracks->SetValue(1);
    dialog->CancelButton->click();
  });
  EXPECT_EQ(ShowPropertyPages(nullptr, "Preferences"), 2);
  EXPECT_EQ(tabs, (std::vector<std::string>{"Browser", "UDF Reader", "ISO Reader", "CD Library", "CD Media Test",
                                            "CD Data Rescue"}));
  EXPECT_EQ(pages.rescue.SpeedBar->value(), 1);
  EXPECT_EQ(pages.test.ScanRatioBar->value(), 1);
  // Cancel brings back the ratio label as well as the bar.
  EXPECT_EQ(pages.test.TestPageScanRatioLabel->text().toStdString(), "20 to 2000 sectors");
  EXPECT_EQ(pages.udf.urForceScanComboList->currentIndex(), 0);
  // The option queries read the live controls, so these show that the controls themselves went
  // back to 0.
  EXPECT_EQ(OptionValue(TOption::irIgnoreJoliet), 0);
  EXPECT_EQ(OptionValue(TOption::peReadOnlyISOTracks), 0);
}

// F1 on a control of a page reaches the help function with the page's help
// context, or with the context of the box or group that holds the control:
// the player box, the access method's group and the Scan UDF Disc group have
// their own.
TEST(PreferencesDialog, F1ShowsTheHelpOfTheFocusedControlsPage) {
  PageRig rig;
  AllPages pages(&rig.track);
  auto pressF1 = [](QWidget* control) {
    control->setFocus();
    // The key event is sent straight to the control, so the focus set just above only sets which
    // widget looks focused.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
    QApplication::sendEvent(control, &press);
  };
  test::WhenModal([&](QWidget* w) {
    auto* dialog = qobject_cast<TPropertyPagesForm*>(w);
    ASSERT_NE(dialog, nullptr);
    pressF1(pages.pe.peDateFormat);
    pressF1(pages.pe.pePlayerPath->MruBox);
    // The group's second radio button; F1 from it gives the group's context.
    pressF1(pages.pe.peHardwareAccess->findChildren<QRadioButton*>().value(1));
    // F1 on the UDF page's controls only counts once its tab is shown.
    dialog->ShowPage(1);  // UDF Reader
    pressF1(pages.udf.urReadAllVATs);
    pressF1(pages.udf.urLostObjectsComboList);
    // The Folder Selection of the decoder's box tells of that box.
    test::WhenModal(
        [&](QWidget* chooser) {
          auto* select = qobject_cast<TSelectDialog*>(chooser);
          ASSERT_NE(select, nullptr);
          pressF1(select->MRUcombo);
          select->ButtonCancel->click();
        },
        dialog);
    pages.udf.urPathToDecoderOpenFileBox->ButtonDlg->click();
    // The Help button shows the context of the page on show, the UDF page, which is the last 1570
    // in the list.
    dialog->HelpButton->click();
    dialog->CancelButton->click();
  });
  EXPECT_EQ(ShowPropertyPages(nullptr, "Preferences"), 2);
  // One entry per F1 press or Help click, in order: date format, player box, access group, the two
  // UDF controls, the decoder chooser, and the Help button.
  EXPECT_EQ(rig.msgs.helpShown, (std::vector<int>{1380, 1385, 1381, 1570, 1575, 1571, 1570}));
}

TEST(PreferencesDialog, OkKeepsTheNewValues) {
  PageRig rig;
  AllPages pages(&rig.track);
  test::WhenModal([&](QWidget* w) {
    auto* dialog = qobject_cast<TPropertyPagesForm*>(w);
    ASSERT_NE(dialog, nullptr);
    pages.rescue.SpeedBar->setValue(150);
    pages.udf.urForceScanComboList->setCurrentIndex(3);
    pages.iso.irIgnoreJoliet->SetValue(1);
    dialog->OkButton->click();
  });
  // Ok returns 1 and keeps every change.
  EXPECT_EQ(ShowPropertyPages(nullptr, "Preferences"), 1);
  // Speed 150 gives level (150 − 150) / 15 = 0.
  EXPECT_EQ(RescueBarLevel(TOption::SpeedBar), 0);
  // Index 3 of the saved positions is the speed bar, as Ok recorded it.
  EXPECT_EQ(pages.rescue.SavedPositions[3], 150);
  EXPECT_TRUE(TUDFReaderPageForm::IsForcedScanSelected());
  EXPECT_EQ(TISOReaderPageForm::GetNameSetMode(), 2);
}

}  // namespace
}  // namespace vt
