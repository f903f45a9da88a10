// The explorer window's navigation step against the coordinator double: the
// path box, the folder track and the last good path.
#include <gtest/gtest.h>

#include "foundation/kCfgFile.h"
#include "foundation/kMsgService.h"
#include "foundation/ui/kPathBox.h"
#include "shell/explorer/Explorer.h"
#include "tests/shell/fakeTrack.h"

namespace vt {
namespace {

// Shows the root for id 0 and the data view for anything else it accepts.
class TNavTrack : public test::TFakeTrack {
 public:
  bool OpenFolder(TExplorerForm* w, TFolderId id, int index, bool newWindow) override {
    if (!TFakeTrack::OpenFolder(w, id, index, newWindow)) return false;
    if (!newWindow || id == 0) w->SetViewKind(id == 0 ? TExplorerForm::vkRoot : TExplorerForm::vkData);
    return true;
  }
};

class NavigationWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateConfigFile();
    track.entries = {{"", 'D', efEntryDrive, 0},
                     {"DISC", 'E', efEntryDrive | efEntryData, 2, 2000},
                     {"DATA", '?', efEntryData, 4, 3000},
                     {"DATA2", '?', efEntryData, 4, 3000}};
    w = new TExplorerForm(&track, nullptr, TExplorerForm::vkRoot, 0);
    w->setAttribute(Qt::WA_DeleteOnClose, false);
  }
  void TearDown() override {
    delete w;
    FreeConfigFile();
  }
  // Picks the path box item whose path is `path`.
  void PickPath(const std::string& path) {
    for (int i = 0; i < w->PathBox()->count(); ++i)
      if (w->PathBox()->ItemPath(i) == path) return w->PathBox()->Pick(i);
    ADD_FAILURE() << "no item " << path;
  }
  TNavTrack track;
  TScriptedMessageService messages;
  TExplorerForm* w = nullptr;
};

TEST_F(NavigationWindowTest, DownUpAndAcrossThroughThePathBox) {
  EXPECT_TRUE(w->Navigate(true, "E:\\", 0, false, 0x20000));
  EXPECT_TRUE(w->Navigate(true, "E:\\DIR\\", 0, false, 0x20003));
  EXPECT_TRUE(w->Navigate(true, "E:\\DIR\\SUB\\", 0, false, 0x20007));
  EXPECT_EQ(w->CurrentPath(), "E:\\DIR\\SUB\\");
  EXPECT_EQ(w->windowTitle(), "E:\\DIR\\SUB\\");
  EXPECT_EQ(w->LastGoodPath(), "E:\\DIR\\SUB\\");
  EXPECT_EQ(w->FolderTrack().Paths(), (std::vector<std::string>{"E:\\", "E:\\DIR\\", "E:\\DIR\\SUB\\"}));
  EXPECT_EQ(w->PathBox()->PathLines(), (std::vector<std::string>{"E:\\", "DIR", "SUB"}));

  track.log.clear();
  w->ToolbarLevelUp();
  EXPECT_EQ(w->CurrentPath(), "E:\\DIR\\");
  EXPECT_EQ(w->FolderTrack().Paths().size(), 2u) << "going up cuts the deeper level";
  PickPath("E:\\");
  EXPECT_EQ(w->LastGoodPath(), "E:\\");
  // An image root not on the track: its entry's root id; DATA does not capture DATA2.
  PickPath("DATA2\\");
  EXPECT_EQ(w->FolderTrack().Paths(), (std::vector<std::string>{"DATA2\\"}));
  EXPECT_EQ(track.log, (std::vector<std::string>{"OpenFolder 131075 0", "OpenFolder 131072 0", "OpenFolder 262144 0"}));

  w->GoToRoot();
  EXPECT_EQ(w->GetViewKind(), TExplorerForm::vkRoot);
  EXPECT_EQ(w->CurrentPath(), "");
  EXPECT_EQ(w->windowTitle(), "Vantorel");
  EXPECT_EQ(w->FolderTrack().Paths(), (std::vector<std::string>{""}));  // only the root's level
  track.log.clear();
  w->ToolbarLevelUp();  // nothing above the root
  EXPECT_TRUE(track.log.empty());
}

TEST_F(NavigationWindowTest, AFailedOrNewWindowOpenLeavesTheWindowAtItsLastGoodPath) {
  ASSERT_TRUE(w->Navigate(true, "E:\\", 0, false, 0x20000));
  track.unreadable = {0x20005, 0x10000};
  EXPECT_FALSE(w->Navigate(true, "E:\\BAD\\", 0, false, 0x20005));
  EXPECT_EQ(w->CurrentPath(), "E:\\");
  EXPECT_EQ(w->windowTitle(), "E:\\");

  EXPECT_TRUE(w->Navigate(true, "E:\\OTHER\\", 2, true, 0x20006));
  EXPECT_EQ(track.log.back(), "OpenFolder 131078 2 new");
  EXPECT_EQ(w->CurrentPath(), "E:\\");
  EXPECT_EQ(w->LastGoodPath(), "E:\\");

  // The drive without a disc cannot be shown: the box goes back.
  PickPath("D:\\");
  EXPECT_EQ(track.log.back(), "OpenFolder 65536 0");
  EXPECT_EQ(w->CurrentPath(), "E:\\");
  // A path of a drive the window does not know is not taken at all.
  track.log.clear();
  EXPECT_FALSE(w->Navigate(true, "Z:\\X\\", 0, false, 0x90001));
  EXPECT_TRUE(track.log.empty());
  EXPECT_EQ(w->CurrentPath(), "E:\\");
  EXPECT_EQ(w->FolderTrack().Find("Z:\\X\\"), -1);
}

}  // namespace
}  // namespace vt
