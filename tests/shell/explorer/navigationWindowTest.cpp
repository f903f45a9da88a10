// The explorer window's navigation step against the coordinator double: the
// path box, the folder track and the last good path.
#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include "foundation/kCfgFile.h"
#include "foundation/kMsgService.h"
#include "foundation/ui/kPathBox.h"
#include "shell/explorer/Explorer.h"
#include "tests/shell/fakeTrack.h"
#include "tests/shell/viewerRows.h"

namespace vt {
namespace {

// Shows the root for id 0 and the data view for anything else it accepts:
// every folder holds the folders DIR and OTHER and a file.
class TNavTrack : public test::TFakeTrack {
 public:
  bool OpenFolder(TExplorerForm* w, TFolderId id, int index, bool newWindow) override {
    if (!TFakeTrack::OpenFolder(w, id, index, newWindow)) return false;
    if (newWindow && id != 0) return true;
    w->SetViewKind(id == 0 ? TExplorerForm::vkRoot : TExplorerForm::vkData);
    if (id != 0) {
      auto c = std::make_unique<TFileCollection>();
      for (const char* name : {"OTHER", "DIR", "file.txt"}) {
        const bool folder = name[0] != 'f';
        TDirRecordEx* r = folder ? c->Folders().AppendRecord() : c->Files().AppendRecord();
        ClearRecord(*r);
        r->Name.Assign(name);
        r->ParentId = id;
        r->FolderId = folder ? id + 1 + c->FolderCount() : kNoFolderId;
      }
      w->DataViewer()->SetCollection(std::move(c));
    }
    w->CurrentViewer()->Refill();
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

// The list has the keys after every step, as in a file manager: going up
// makes the folder or disc it came from the selected row, and Tab goes
// between the list and the path box only, past the tool bars' buttons.
TEST_F(NavigationWindowTest, TheListKeepsTheKeysAndGoingUpSelectsWhereItCameFrom) {
  w->show();
  QApplication::setActiveWindow(w);
  ASSERT_TRUE(QTest::qWaitForWindowActive(w));
  const auto selectedName = [this] {
    const std::vector<int32_t> rows = test::SelectedModelRows(*w->CurrentViewer());
    return rows.size() == 1 ? w->CurrentViewer()->RowAt(rows[0]).texts[0].toStdString() : std::string("?");
  };
  ASSERT_TRUE(w->Navigate(true, "E:\\", 0, false, 0x20000));
  ASSERT_TRUE(w->Navigate(true, "E:\\DIR\\", 0, false, 0x20003));
  QWidget* list = w->DataViewer()->DetailsView();
  EXPECT_EQ(QApplication::focusWidget(), list);

  QTest::keyClick(list, Qt::Key_Backspace);
  EXPECT_EQ(w->windowTitle(), "E:\\");
  EXPECT_EQ(QApplication::focusWidget(), list);
  EXPECT_EQ(selectedName(), "DIR");

  QTest::keyClick(list, Qt::Key_Up, Qt::AltModifier);
  EXPECT_EQ(w->windowTitle(), "Vantorel");
  QWidget* rootList = w->RootViewer()->DetailsView();
  EXPECT_EQ(QApplication::focusWidget(), rootList);
  EXPECT_EQ(w->RootViewer()->GetSelection().fileIndices, (std::vector<int32_t>{1})) << "the disc in E:";

  QTest::keyClick(rootList, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), w->PathBox());
  QTest::keyClick(w->PathBox(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), rootList);
  QTest::keyClick(rootList, Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(QApplication::focusWidget(), w->PathBox());
}

}  // namespace
}  // namespace vt
