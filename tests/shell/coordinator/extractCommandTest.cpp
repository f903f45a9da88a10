// Extract To ISO Image File through the coordinator and the explorer window:
// the tool button of the root view extracts every data disc into the folder
// chosen in the destination dialog, and multisession, nameless and UDF discs
// are refused with their messages before any folder is asked for.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <filesystem>

#include "foundation/kMsgService.h"
#include "foundation/kOptions.h"
#include "foundation/ui/kDialogs.h"
#include "foundation/ui/kProgres.h"
#include "shell/coordinator/VolTrack.h"
#include "shell/explorer/Explorer.h"
#include "tests/shell/folderChooser.h"
#include "tests/shell/shellRig.h"
#include "tests/shell/trackRig.h"
#include "tests/support/isoImage.h"
#include "tests/support/testEnv.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
using test::DriveRig;
using test::OptionScope;

using test::FolderChooser;

class ExtractCommandTest : public testing::Test, protected test::CoordinatorRig {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "images");
    fs::create_directories(out);
    SetOptionText(TOption::peImagesFolderPath, (dir / "images").string() + "/");
  }
  void TearDown() override {
    SetProgressRunner(nullptr);
    Close();
  }
  // A genisoimage disc of one file; an empty label gives a disc without a name.
  std::string MakeDisc(const std::string& file, const std::string& label, std::vector<std::string> extra = {},
                       size_t bytes = 70000) {
    const fs::path src = dir / (file + "-src");
    fs::create_directories(src);
    test::WriteTextFile(src / (file + ".txt"), std::string(bytes, char('a' + file.size() % 26)));
    return test::IsoImage(src, dir / (file + ".iso")).Label(label).Options(extra).Make();
  }
  // Two sessions made by genisoimage -C/-M, the second after the usual gap.
  std::string MakeTwoSessionDisc() {
    const std::string first = MakeDisc("s1", "S1");
    const int32_t start = int32_t(fs::file_size(first) / 2048) + 11400;
    MakeDisc("s2", "S2", {"-C", "0," + std::to_string(start), "-M", first});
    test::WriteTextFile(dir / "two.cue",
                        "FILE \"s1.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n"
                        "REM SESSION 02\n"
                        "FILE \"s2.iso\" BINARY\n  TRACK 02 MODE1/2048\n    INDEX 01 00:00:00\n");
    return (dir / "two.cue").string();
  }
  // The tests report disc changes themselves.
  TExplorerForm* Start() { return CoordinatorRig::Start(false); }
  std::vector<std::string> OutNames() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  OptionScope options;
  test::TempDir dir;
  fs::path out = dir / "out";
  TScriptedMessageService messages;
};

TEST_F(ExtractCommandTest, ToolButtonExtractsEveryDataDiscIntoTheChosenFolder) {
  VT_REQUIRE_TOOL("genisoimage");
  const std::string one = MakeDisc("one", "ONE"), two = MakeDisc("two", "Two");
  DriveRig drives({one, "", two});
  TExplorerForm* w = Start();
  ASSERT_EQ(w->CurrentViewer(), w->RootViewer());
  QToolButton* button = w->Button(btExtractToIso);
  ASSERT_TRUE(button->isEnabled());
  FolderChooser chooser(out.string());
  button->click();
  EXPECT_EQ(chooser.shown, 1);
  EXPECT_TRUE(messages.asked.empty());
  ASSERT_EQ(OutNames(), (std::vector<std::string>{"ONE.ISO", "TWO.ISO"}));
  EXPECT_TRUE(test::ReadFileBytes(out / "ONE.ISO") == test::ReadFileBytes(one));
  EXPECT_TRUE(test::ReadFileBytes(out / "TWO.ISO") == test::ReadFileBytes(two));
  EXPECT_EQ(track->GetLastDestination(), out.string() + "/");
  // The coordinator's hooks are its own again.
  EXPECT_FALSE(track->CancelRequested);
  EXPECT_FALSE(track->OnBusyProgress);
}

// Cancel reaches the worker through the coordinator's busy callback: the
// reading stops and the temporary file goes.
TEST_F(ExtractCommandTest, CancelInTheProgressDialogLeavesNoFile) {
  VT_REQUIRE_TOOL("genisoimage");
  DriveRig drives({MakeDisc("big", "BIG", {}, 3000000)});
  TExplorerForm* w = Start();
  InstallProgressDialog();
  int64_t now = 0;
  track->ClockMs = [&now] { return now += 600; };  // every command starts a new half-second slot
  std::string shown;
  QTimer canceller;
  canceller.setInterval(0);
  QObject::connect(&canceller, &QTimer::timeout, [&shown] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* form = qobject_cast<TProgressForm*>(widget);
      if (!form || !form->isVisible() || !shown.empty()) continue;
      const std::string text = form->Panel(0)->GetText();
      if (text.rfind("File: ", 0) != 0) continue;
      shown = text;
      form->ButtonWithResult(mrCancel)->click();
    }
  });
  canceller.start();
  FolderChooser chooser(out.string());
  track->ExtractToIsoImage(w, {track->MakeEntryId(0)});
  EXPECT_EQ(shown, "File: BIG.ISO~~Bytes transferred: %%3 of %%4");
  EXPECT_TRUE(messages.asked.empty());
  EXPECT_TRUE(OutNames().empty());
  EXPECT_FALSE(track->CancelRequested);
}

TEST_F(ExtractCommandTest, DiscsThatCannotBeImagedAreRefusedWithTheirMessages) {
  VT_REQUIRE_TOOL("genisoimage");
  struct Case {
    const char* what;
    std::string disc;
    bool udf;
    std::string msg;
    int help;
  };
  const Case cases[] = {
      {"multisession", MakeTwoSessionDisc(), false, "Unable to extract data track from multisession CD.", 1411},
      {"no name", MakeDisc("nameless", ""), false, "Unable to extract data track for CD has no name", 1412},
      {"UDF", MakeDisc("udf", "UDF", {"-udf"}), true, "Extract To ISO Image File is not available for UDF disc.",
       1609},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DriveRig drives({c.disc});
    TExplorerForm* w = Start();
    const TFolderId d = track->MakeEntryId(0);
    ASSERT_EQ(track->GetEntryKind(d), ekDataCD);
    // The file-system kind is what the command asks of the reader: the UDF
    // reader mounts the bridge disc's volume, which answers 2.
    ASSERT_EQ(track->Entries[0]->Reader->GetFileSystemKind(), c.udf ? 2 : 1);
    FolderChooser chooser(out.string());
    messages.asked.clear();
    track->ExtractToIsoImage(w, {d});
    ASSERT_EQ(messages.asked.size(), 1u);
    EXPECT_EQ(messages.asked[0].request.msg, c.msg);
    EXPECT_EQ(messages.asked[0].request.kind, mkError);
    EXPECT_EQ(messages.asked[0].request.helpContext, c.help);
    EXPECT_EQ(chooser.shown, 0);
    EXPECT_TRUE(OutNames().empty());
    TearDown();
  }
}

}  // namespace
}  // namespace vt
