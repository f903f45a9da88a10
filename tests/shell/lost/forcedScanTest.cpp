// The forced scan on Refresh: a disc without a file system that the
// analysis cannot read gets a UDF reader of the chosen disc profile, the user
// is asked, and the lost-object scan finds the file entries left on it.
#include <gtest/gtest.h>

#include <QWidget>

#include "foundation/kMsgService.h"
#include "foundation/kOptions.h"
#include "foundation/kProgressApi.h"
#include "shell/coordinator/VolTrack.h"
#include "shell/explorer/Explorer.h"
#include "shell/lost/UnDelete.h"
#include "tests/disc/udfImageBuilder.h"
#include "tests/shell/shellRig.h"
#include "tests/shell/trackRig.h"

namespace vt {
namespace {

TEST(ForcedScan, RefreshScansADiscWithoutFileSystemByItsProfile) {
  test::OptionScope options;
  test::TempDir dir;
  SetOptionText(TOption::peImagesFolderPath, (dir / "images").string() + "/");
  SetOptionValue(TOption::urAlwaysTryToIdentify, 0);
  // No volume structures at all: a file entry and a folder's entry left at
  // sectors 100 and 101.
  test::UdfImage image(600);
  image.FileEntry(100, 5, 3, 3, {'a', 'b', 'c'}, true);
  image.FileEntry(101, 4, 3, 0, {}, true);
  const std::string path = (dir / "bare.iso").string();
  test::WriteFileBytes(path, image.data);
  test::DriveRig drives({path});

  THeadlessProgressRunner runner;
  SetProgressRunner(&runner);
  std::vector<std::unique_ptr<TFileCollection>> lists;
  std::vector<std::unique_ptr<QWidget>> windows;
  LostWindowSeam().open = [&](TVTrack&, const std::string&, std::unique_ptr<TFileCollection> c, QWidget*, int) {
    windows.push_back(std::make_unique<QWidget>());
    const bool any = c->FileCount() + c->FolderCount() > 0;
    lists.push_back(std::move(c));
    return TLostWindowOpened{windows.back().get(), any, false};
  };

  TScriptedMessageService msgs;
  auto track = test::CoordinatorRig::NewCoordinator(false);
  ASSERT_TRUE(track->StartUp({}));
  msgs.asked.clear();

  // "Sony Mavica CD": a partition of 90000 blocks from sector 0. The scan is
  // cancelled once the disc's own sectors are behind it.
  SetOptionValue(TOption::urForceScanComboList, 2);
  msgs.Then(mrYes);
  int pumps = 0;
  runner.onProcessMessages = [&](THeadlessProgressForm& form) {
    if (++pumps < 700) return;
    form.PressButton(mrCancel);
    form.RefreshPanels();
  };
  track->RefreshAll(TExplorerForm::Windows().front());

  ASSERT_FALSE(msgs.asked.empty());
  EXPECT_EQ(msgs.asked[0].request.helpContext, 1613);
  EXPECT_EQ(runner.lastCaption, "Scanning UDF partition on disc (D:)");
  ASSERT_EQ(lists.size(), 1u);
  ASSERT_EQ(lists[0]->FileCount(), 1) << "a forced scan looks for files only";
  EXPECT_EQ(lists[0]->FolderCount(), 0);
  EXPECT_EQ(ExtentSector(lists[0]->GetFlags(0)), 100u);
  EXPECT_EQ(lists[0]->GetSize(0), 3);
  EXPECT_EQ(track->GetEntryKind(track->MakeEntryId(0)), ekDataCD);
  EXPECT_EQ(msgs.asked.back().request.helpContext, 1180);
  EXPECT_FALSE(track->CancelRequested);

  LostWindowSeam() = DefaultLostWindowSeam();
  SetProgressRunner(nullptr);
}

}  // namespace
}  // namespace vt
