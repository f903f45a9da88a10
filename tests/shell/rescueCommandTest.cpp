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

#include "foundation/kOptions.h"
#include "foundation/kProgressApi.h"
#include "foundation/ui/kDialogs.h"
#include "shell/Explorer.h"
#include "shell/VolTrack.h"
#include "tests/shell/shellRig.h"
#include "tests/support/testEnv.h"

namespace vt {
namespace {

namespace fs = std::filesystem;

// Presses Select in the folder dialog once it shows `folder`.
class FolderChooser {
 public:
  // Polls every 10 ms for the active modal widget. On each tick that finds a visible
  // TSelectDialog, it counts the tick in `shown`, types `folder` into the MRU combo and presses
  // Select. The timer is a member, so the polling stops when the chooser goes out of scope.
  explicit FolderChooser(const std::string& folder) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this, folder] {
      auto* dialog = qobject_cast<TSelectDialog*>(QApplication::activeModalWidget());
      if (!dialog || !dialog->isVisible()) return;
      ++shown;
      dialog->MRUcombo->setCurrentText(QString::fromStdString(folder));
      dialog->ButtonSelect->click();
    });
    timer_.start();
  }
  // Number of dialogs answered; a second dialog opened by the same command would make this 2.
  int shown = 0;

 private:
  QTimer timer_;
};

// Byte i is (i * 131 + i / 2048) % 251, so byte 1 is 131 and the i / 2048 term shifts each
// 2048-byte sector against its neighbours. A sector that reads back as zeroes therefore differs
// from the pattern and shows up in the comparison.
std::string Pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = char((i * 131 + i / 2048) % 251);
  return s;
}

// Clears the selection, then selects the whole row of every model row whose first text equals one
// of `names`. An empty list leaves nothing selected, and names that match no row are ignored.
void Select(TViewer* v, std::initializer_list<std::string> names) {
  v->DeselectAll();
  for (int r = 0; r < v->Model()->rowCount(); ++r)
    for (const std::string& n : names)
      if (v->RowAt(r).texts[0].toStdString() == n)
        v->DetailsView()->selectionModel()->select(v->Model()->index(r, 0),
                                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

TEST(RescueCommand, RescuesTheSelectionIntoTheChosenFolder) {
  VT_REQUIRE_TOOL("genisoimage");
  test::OptionScope options;
  test::TempDir dir;
  // 30 whole sectors plus 7 bytes (61447 bytes), so the file ends in a partial sector.
  const std::string damaged = Pattern(30 * 2048 + 7);
  for (const auto& [name, data] : std::map<std::string, std::string>{
           {"damaged.bin", damaged}, {"Docs/a.txt", "a text"}, {"readme.txt", "hello"}}) {
    fs::create_directories((dir / "src" / name).parent_path());
    test::WriteTextFile(dir / "src" / name, data);
  }
  const std::string iso = (dir / "d.iso").string();
  // -J adds Joliet names and -V sets the label DISC, which the root viewer shows as "DISC(D:)".
  ASSERT_EQ(test::Run({"genisoimage", "-quiet", "-J", "-V", "DISC", "-o", iso, (dir / "src").string()}).exitCode, 0);
  SetOptionText(TOption::peTempFolderPath, (dir / "tmp").string() + "/");
  SetOptionText(TOption::peImagesFolderPath, (dir / "images").string() + "/");
  SetOptionValue(TOption::RescueOverreadCfgComboList, 2);
  SetOptionValue(TOption::RetryBar, 150);
  SetOptionValue(TOption::ForceBar, 150);
  test::DriveRig drives({iso});
  TScriptedMessageService messages;
  THeadlessProgressRunner runner;
  SetProgressRunner(&runner);

  auto track = std::make_unique<TVTrack>();
  // The rights check is answered with true.
  track->RightsCheck = [] { return true; };
  ASSERT_TRUE(track->StartUp({}));
  TExplorerForm* w = TExplorerForm::Windows().front();
  // Keeps the window alive when it is closed, so `w` stays valid; it is deleted explicitly at the
  // end.
  w->setAttribute(Qt::WA_DeleteOnClose, false);
  Select(w->RootViewer(), {"DISC(D:)"});
  // Opening the disc's row switches the window to the data view checked next.
  w->RootViewer()->DoubleClick();
  ASSERT_EQ(w->GetViewKind(), TExplorerForm::vkData);

  TViewer* data = w->DataViewer();
  Select(data, {});
  w->UpdateSelectionButtons();
  EXPECT_FALSE(w->Button(btRescue)->isEnabled()) << "nothing selected";
  Select(data, {"damaged.bin", "Docs", "readme.txt"});
  w->UpdateSelectionButtons();
  EXPECT_TRUE(w->Button(btRescue)->isEnabled());
  w->FileMenuOpening();
  EXPECT_TRUE(w->Action("Rescue1")->isEnabled());

  int32_t sector = -1;
  // The file's first sector comes from the extent packed in its flags; 0 or less would mean it was
  // not found.
  for (int32_t i = 0; i < data->Collection()->FileCount(); ++i)
    if (data->Collection()->GetName(i) == "damaged.bin") sector = int32_t(ExtentSector(data->Collection()->GetFlags(i)));
  ASSERT_GT(sector, 0);
  // A sense fault on the single sector sector + 3 makes the file's fourth sector unreadable. That
  // is why bytes 3*2048 to 4*2048-1 are expected as zeroes, and why the log reads 6145 ... 8192
  // (one-based). 59399 of 61447 bytes survive, which truncates to 96%.
  drives.emus[0]->AddFault({platform::FaultKind::Sense, sector + 3, sector + 3, {}, 0});

  const fs::path out = dir / "out";
  fs::create_directories(out);
  {
    // The chooser is scoped so its timer no longer answers dialogs in the Cancel part below.
    FolderChooser chooser(out.string());
    w->Button(btRescue)->click();
    EXPECT_EQ(chooser.shown, 1);
  }
  EXPECT_EQ(runner.lastCaption, "CD Data Rescue  - Finished");
  // The destination is kept with a trailing slash.
  EXPECT_EQ(track->GetLastDestination(), out.string() + "/");
  std::string expected = damaged;
  expected.replace(3 * 2048, 2048, std::string(2048, '\0'));
  const auto bytes = test::ReadFileBytes(out / "damaged.bin");
  EXPECT_TRUE(std::string(bytes.begin(), bytes.end()) == expected);
  EXPECT_EQ(test::ReadFileBytes(out / "readme.txt"), std::vector<uint8_t>({'h', 'e', 'l', 'l', 'o'}));
  // "a text" is 6 bytes.
  EXPECT_EQ(test::ReadFileBytes(out / "Docs" / "a.txt").size(), 6u);
  const auto& log = runner.lastLog;
  EXPECT_NE(std::find(log.begin(), log.end(), "D:\\damaged.bin ... 96% recovered"), log.end())
      << testing::PrintToString(log);
  EXPECT_NE(std::find(log.begin(), log.end(), "Bytes 6145 ... 8192 filled by zeroes"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "D:\\Docs\\ ... recovered completely"), log.end());
  EXPECT_FALSE(track->CancelRequested);
  EXPECT_FALSE(track->OnBusyProgress);

  // Cancel in the folder dialog ends the command before anything is read.
  fs::remove_all(out);
  fs::create_directories(out);
  runner.lastCaption.clear();
  {
    // Rejects the folder dialog as soon as it becomes the active modal widget; Rescue is then
    // called directly on the coordinator, not through the button.
    QTimer cancel;
    cancel.setInterval(10);
    QObject::connect(&cancel, &QTimer::timeout, [] {
      if (auto* dialog = qobject_cast<TSelectDialog*>(QApplication::activeModalWidget())) dialog->reject();
    });
    cancel.start();
    track->Rescue(w);
  }
  // An empty caption means no progress run was started.
  EXPECT_EQ(runner.lastCaption, "");
  EXPECT_TRUE(fs::is_empty(out));

  // The runner is detached before it goes out of scope. The windows are deleted from a copy of the
  // list in case deleting one changes Windows(), and the coordinator is reset last.
  SetProgressRunner(nullptr);
  for (TExplorerForm* e : std::vector<TExplorerForm*>(TExplorerForm::Windows())) delete e;
  track.reset();
}

}  // namespace
}  // namespace vt
