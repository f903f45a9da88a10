// The Rescue command from an explorer window, against an emulated drive
// holding a genisoimage disc with an unreadable sector: the button and menu
// item follow the selection, the folder comes from the selection dialog, and
// the rescue writes the files with the damaged sector filled by zeroes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <filesystem>
#include <functional>

#include "foundation/kOptions.h"
#include "foundation/kProgressApi.h"
#include "foundation/ui/kDialogs.h"
#include "foundation/ui/kProgres.h"
#include "shell/coordinator/VolTrack.h"
#include "shell/explorer/Explorer.h"
#include "tests/disc/hostileDiscs.h"
#include "tests/shell/folderChooser.h"
#include "tests/shell/shellRig.h"
#include "tests/shell/trackRig.h"
#include "tests/support/isoImage.h"
#include "tests/support/testEnv.h"

namespace vt {
namespace {

namespace fs = std::filesystem;

using test::FolderChooser;

using test::Pattern;

using test::SelectRows;

// One emulated drive with a genisoimage disc, the coordinator started on
// it and its explorer window showing the disc's root.
struct RescueShellRig : test::CoordinatorRig {
  test::OptionScope options;
  test::TempDir dir;
  std::string damaged = Pattern(30 * 2048 + 7);
  std::unique_ptr<test::DriveRig> drives;
  TExplorerForm* w = nullptr;
  fs::path out;

  // `damage` changes the disc image before the drive holds it.
  explicit RescueShellRig(const std::function<void(const std::string& iso)>& damage = {}) {
    for (const auto& [name, data] : std::map<std::string, std::string>{{"damaged.bin", damaged},
                                                                      {"big.bin", Pattern(2000000)},
                                                                      {"Docs/a.txt", "a text"},
                                                                      {"readme.txt", "hello"}}) {
      fs::create_directories((dir / "src" / name).parent_path());
      test::WriteTextFile(dir / "src" / name, data);
    }
    const std::string iso = (dir / "d.iso").string();
    test::IsoImage(dir / "src", iso).Joliet().Label("DISC").Make();
    test::UseWorkFolders(dir);
    SetOptionValue(TOption::RescueOverreadCfgComboList, 2);
    SetOptionValue(TOption::RetryBar, 150);
    SetOptionValue(TOption::ForceBar, 150);
    if (damage) damage(iso);
    drives = std::make_unique<test::DriveRig>(std::vector<std::string>{iso});
    EXPECT_TRUE(StartUp());
    w = KeepFirstWindow();
    SelectRows(w->RootViewer(), {"DISC(D:)"});
    w->RootViewer()->DoubleClick();
    EXPECT_EQ(w->GetViewKind(), TExplorerForm::vkData);
    out = dir / "out";
    fs::create_directories(out);
  }
  // The windows and the coordinator go before the drives.
  ~RescueShellRig() { Close(); }
  int32_t FirstSector(const std::string& name) {
    TFileCollection* c = w->DataViewer()->Collection();
    for (int32_t i = 0; i < c->FileCount(); ++i)
      if (c->GetName(i) == name) return int32_t(ExtentSector(c->GetFlags(i)));
    return -1;
  }
  std::vector<std::string> Leftovers() {
    std::vector<std::string> tmp;
    for (const auto& e : fs::recursive_directory_iterator(out))
      if (e.path().extension() == ".tmp") tmp.push_back(e.path().string());
    return tmp;
  }
};

TEST(RescueCommand, RescuesTheSelectionIntoTheChosenFolder) {
  VT_REQUIRE_TOOL("genisoimage");
  TScriptedMessageService messages;
  THeadlessProgressRunner runner;
  SetProgressRunner(&runner);
  RescueShellRig r;
  TExplorerForm* w = r.w;
  TViewer* data = w->DataViewer();
  SelectRows(data, {});
  w->UpdateSelectionButtons();
  EXPECT_FALSE(w->Button(btRescue)->isEnabled()) << "nothing selected";
  SelectRows(data, {"damaged.bin", "Docs", "readme.txt"});
  w->UpdateSelectionButtons();
  EXPECT_TRUE(w->Button(btRescue)->isEnabled());
  w->FileMenuOpening();
  EXPECT_TRUE(w->Action("Rescue1")->isEnabled());

  const int32_t sector = r.FirstSector("damaged.bin");
  ASSERT_GT(sector, 0);
  r.drives->emus[0]->AddFault({platform::FaultKind::Sense, sector + 3, sector + 3, {}, 0});
  {
    FolderChooser chooser(r.out.string());
    w->Button(btRescue)->click();
    EXPECT_EQ(chooser.shown, 1);
  }
  EXPECT_EQ(runner.lastCaption, "CD Data Rescue - Finished");
  EXPECT_EQ(r.track->GetLastDestination(), r.out.string() + "/");
  std::string expected = r.damaged;
  expected.replace(3 * 2048, 2048, std::string(2048, '\0'));
  const auto bytes = test::ReadFileBytes(r.out / "damaged.bin");
  EXPECT_TRUE(std::string(bytes.begin(), bytes.end()) == expected);
  EXPECT_EQ(test::ReadFileBytes(r.out / "readme.txt"), std::vector<uint8_t>({'h', 'e', 'l', 'l', 'o'}));
  EXPECT_EQ(test::ReadFileBytes(r.out / "Docs" / "a.txt").size(), 6u);
  const auto& log = runner.lastLog;
  EXPECT_NE(std::find(log.begin(), log.end(), "D:\\damaged.bin ... 96% recovered"), log.end())
      << testing::PrintToString(log);
  EXPECT_NE(std::find(log.begin(), log.end(), "Bytes 6145 ... 8192 filled by zeroes"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "D:\\Docs\\ ... recovered completely"), log.end());
  EXPECT_FALSE(r.track->CancelRequested);
  EXPECT_FALSE(r.track->OnBusyProgress);

  // Cancel in the folder dialog ends the command before anything is read.
  fs::remove_all(r.out);
  fs::create_directories(r.out);
  runner.lastCaption.clear();
  {
    QTimer cancel;
    cancel.setInterval(10);
    QObject::connect(&cancel, &QTimer::timeout, [] {
      if (auto* dialog = qobject_cast<TSelectDialog*>(QApplication::activeModalWidget())) dialog->reject();
    });
    cancel.start();
    r.track->Rescue(w);
  }
  EXPECT_EQ(runner.lastCaption, "");
  EXPECT_TRUE(fs::is_empty(r.out));
  SetProgressRunner(nullptr);
}

// Through the real progress dialog: it stays open at the end with the
// summary, every sentence of it whole, until Close; its Cancel stops the run
// and leaves no temporary file.
TEST(RescueCommand, TheDialogStaysOpenWithItsSummaryAndCancelStops) {
  VT_REQUIRE_TOOL("genisoimage");
  TScriptedMessageService messages;
  InstallProgressDialog();
  RescueShellRig r;
  // Every drive command falls in a new half-second slot, so events are pumped.
  int64_t clock = 0;
  r.track->ClockMs = [&clock] { return clock += 500; };
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancel" : "to the end");
    fs::remove_all(r.out);
    fs::create_directories(r.out);
    std::vector<std::string> titles, logs, shown;
    std::string panel;
    QTimer timer;
    timer.setInterval(0);
    QObject::connect(&timer, &QTimer::timeout, [&] {
      if (auto* dialog = qobject_cast<TSelectDialog*>(QApplication::activeModalWidget()); dialog && dialog->isVisible()) {
        dialog->MRUcombo->setCurrentText(QString::fromStdString(r.out.string()));
        dialog->ButtonSelect->click();
        return;
      }
      auto* form = qobject_cast<TProgressForm*>(QApplication::activeModalWidget());
      if (!form || !form->isVisible()) return;
      const std::string title = form->windowTitle().toStdString();
      if (titles.empty() || titles.back() != title) titles.push_back(title);
      if (title.find(" - Finished") != std::string::npos) {
        panel = form->Panel(0)->GetText();
        logs = form->LogLines();
        for (const TProgressLabel* label : form->Panel(0)->Pieces())
          if (label->code == 0) shown.push_back(label->text().toStdString());
        form->ButtonWithResult(mrCancel)->click();  // Close
      } else if (cancel && form->Panel(0)->GetText().find("big.bin") != std::string::npos) {
        form->ButtonWithResult(mrCancel)->click();
      }
    });
    timer.start();
    SelectRows(r.w->DataViewer(), {"big.bin", "readme.txt"});
    r.track->Rescue(r.w);
    timer.stop();
    ASSERT_FALSE(titles.empty());
    EXPECT_EQ(titles.back(), "CD Data Rescue - Finished");
    EXPECT_TRUE(r.Leftovers().empty());
    ASSERT_FALSE(logs.empty());
    if (cancel) {
      EXPECT_EQ(panel, "Recovering files ... terminated~~Total files processed: %%2");
      EXPECT_EQ(logs.back(), "CD Data Rescue is terminated");
      EXPECT_FALSE(fs::exists(r.out / "big.bin"));
    } else {
      EXPECT_EQ(panel, "Recovering files ... completed.~~All files recovered completely.~~Please click on Details "
                       "button to see more information.");
      EXPECT_EQ(shown, (std::vector<std::string>{"Recovering files ... completed.", "All files recovered completely.",
                                                 "Please click on Details button to see more information."}));
      EXPECT_EQ(fs::file_size(r.out / "big.bin"), 2000000u);
      EXPECT_EQ(fs::file_size(r.out / "readme.txt"), 5u);
    }
    EXPECT_FALSE(r.track->CancelRequested);
  }
  SetProgressRunner(nullptr);
}

// A root that lost a damaged record (the two byte orders of readme.txt's
// size disagree, in both name sets): the window lists and rescues the rest,
// and its report and summary say the root was recovered partially, as
// discprobe's do, never that all files were recovered.
TEST(RescueCommand, ARootThatLostADamagedRecordIsNotAllRecovered) {
  VT_REQUIRE_TOOL("genisoimage");
  TScriptedMessageService messages;
  THeadlessProgressRunner runner;
  SetProgressRunner(&runner);
  RescueShellRig r([](const std::string& iso) {
    auto bytes = test::ReadFileBytes(iso);
    for (const bool joliet : {false, true}) {
      const size_t record = test::hostile::IsoImage(bytes).Record(joliet, "readme.txt");
      ASSERT_NE(record, 0u);
      test::hostile::IsoImage(bytes).DamageSize(record);
    }
    test::WriteFileBytes(iso, bytes);
  });
  r.w->DataViewer()->SelectAll();
  {
    FolderChooser chooser(r.out.string());
    r.track->Rescue(r.w);
  }
  const auto& log = runner.lastLog;
  EXPECT_NE(std::find(log.begin(), log.end(), "D:\\ ... recovered partially"), log.end())
      << testing::PrintToString(log);
  ASSERT_FALSE(runner.lastRows.empty());
  ASSERT_GE(runner.lastRows[0].size(), 2u);
  EXPECT_EQ(runner.lastRows[0][1], std::vector<std::string>{"Some files recovered partially or unrecovered."});
  EXPECT_FALSE(fs::exists(r.out / "readme.txt"));
  const auto damaged = test::ReadFileBytes(r.out / "damaged.bin");
  EXPECT_TRUE(std::string(damaged.begin(), damaged.end()) == r.damaged);
  EXPECT_EQ(test::ReadFileBytes(r.out / "Docs" / "a.txt").size(), 6u);
  SetProgressRunner(nullptr);
}

}  // namespace
}  // namespace vt
