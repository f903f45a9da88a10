// The viewers' drag out, extra list and stored-image check, against the
// coordinator double.
#include <QDrag>
#include <QItemSelectionModel>
#include <QTreeView>
#include <QUrl>
#include <gtest/gtest.h>

#include "foundation/kCfgFile.h"
#include "foundation/kMsgService.h"
#include "foundation/kOptions.h"
#include "foundation/ui/kImgList.h"
#include "shell/explorer/dViewExp.h"
#include "tests/shell/fakeTrack.h"

namespace vt {
namespace {

using test::TFakeTrack;

// A minimal owner: fixed sort settings, current path "E:\\", and calls that do nothing.
class TOwner : public TViewerOwner {
 public:
  int32_t GetSortMode() const override { return 0; }
  bool GetSortReverse() const override { return false; }
  void SetSortMode(int32_t) override {}
  void SetSortReverse(bool) override {}
  void UpdateToolButtons() override {}
  void UpdateSelectionButtons() override {}
  std::string CurrentPath() const override { return "E:\\"; }
  TExplorerForm* Explorer() override { return nullptr; }
  void RunCommand(TExplorerCommand) override {}
};

// Like AddItem but with size 10 and folder ids from 65537 + count, so the first folder is 65538.
void Add(TFileCollection& c, bool folder, const std::string& name, uint32_t flags = 0) {
  TDirRecordEx* r = folder ? c.Folders().AppendRecord() : c.Files().AppendRecord();
  ClearRecord(*r);
  r->Name.Assign(name);
  r->Size = 10;
  r->Flags = MakeExtentWord(30, flags);
  r->ParentId = 65536;
  r->FolderId = folder ? TFolderId(65537 + c.FolderCount()) : -1;
}

class DragOutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = std::make_unique<TFileCollection>();
    Add(*c, true, "DIR");
    Add(*c, false, "a.txt");
    Add(*c, false, "gone.txt", efDeleted);
    viewer.SetOwnerForm(&owner);
    viewer.SetCollection(std::move(c));
    viewer.Refill();
    // The static drag runner stands for the drop target. It counts drags and, when the target
    // reads, reads the URLs twice. It answers CopyAction only then, otherwise IgnoreAction.
    TViewer::SetDragRunner([this](QDrag& drag) {
      ++drags;
      if (targetReads) {
        urls = drag.mimeData()->urls();
        urls = drag.mimeData()->urls();  // a target may ask more than once
      }
      return targetReads ? Qt::CopyAction : Qt::IgnoreAction;
    });
  }
  // The runner is static, so it is cleared to keep it from reaching later tests.
  void TearDown() override { TViewer::SetDragRunner(nullptr); }
  void Select(std::initializer_list<std::string> names) {
    viewer.DeselectAll();
    for (int r = 0; r < viewer.Model()->rowCount(); ++r)
      for (const std::string& n : names)
        if (viewer.RowAt(r).texts[0].toStdString() == n)
          viewer.DetailsView()->selectionModel()->select(viewer.Model()->index(r, 0),
                                                         QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  // Turns the offered URLs into local paths for comparison.
  std::vector<std::string> Paths() const {
    std::vector<std::string> out;
    for (const QUrl& u : urls) out.push_back(u.toLocalFile().toStdString());
    return out;
  }
  TFakeTrack track;
  TOwner owner;
  TViewerData viewer{&track};
  int drags = 0;
  bool targetReads = true;
  QList<QUrl> urls;
};

TEST_F(DragOutTest, ADropCopiesOnceAndOffersTheDraggedItems) {
  Select({"DIR", "a.txt", "gone.txt"});
  viewer.MouseDown(Qt::LeftButton, Qt::NoModifier, {50, 50});
  // The move is 9 pixels on each axis, too little; 10 pixels along x starts the drag.
  EXPECT_FALSE(viewer.MouseMove(Qt::LeftButton, Qt::NoModifier, {59, 41}));  // 9 pixels: not yet
  EXPECT_TRUE(viewer.MouseMove(Qt::LeftButton, Qt::NoModifier, {60, 50}));
  EXPECT_EQ(drags, 1);
  // Two reads of the URLs still send the items once.
  EXPECT_EQ(track.log, (std::vector<std::string>{"SendTo 1"}));
  // Files first, then folders; the deleted file was filtered out without a message.
  EXPECT_EQ(Paths(), (std::vector<std::string>{"/tmp/vt-drag/a.txt", "/tmp/vt-drag/DIR"}));

  // One press starts at most one drag.
  EXPECT_FALSE(viewer.MouseMove(Qt::LeftButton, Qt::NoModifier, {90, 90}));
  // A new press, here with the right button, allows one more drag.
  viewer.MouseDown(Qt::RightButton, Qt::NoModifier, {50, 50});
  EXPECT_TRUE(viewer.MouseMove(Qt::RightButton, Qt::NoModifier, {50, 70}));
  EXPECT_EQ(drags, 2);
}

// The drag offers the names the copy gives: a folder and a file of one name,
// and names that meet once made legal, each get a name of their own.
TEST_F(DragOutTest, NamesThatMeetAreOfferedAsTheCopyWritesThem) {
  Add(*viewer.Collection(), true, "a.txt");
  Add(*viewer.Collection(), false, "x/y");
  Add(*viewer.Collection(), false, "x_y");
  viewer.Refill();
  Select({"a.txt", "x/y", "x_y"});
  viewer.MouseDown(Qt::LeftButton, Qt::NoModifier, {50, 50});
  EXPECT_TRUE(viewer.MouseMove(Qt::LeftButton, Qt::NoModifier, {60, 50}));
  EXPECT_EQ(Paths(), (std::vector<std::string>{"/tmp/vt-drag/a~1.txt", "/tmp/vt-drag/x_y", "/tmp/vt-drag/x_y~1",
                                               "/tmp/vt-drag/a.txt"}));
}

TEST_F(DragOutTest, NoDragWithoutTheRightButtonsOrWithOnlyDeletedItems) {
  Select({"a.txt"});
  // Both buttons, a Shift modifier, the middle button and no button each keep the move from
  // starting a drag.
  const std::pair<Qt::MouseButtons, Qt::KeyboardModifiers> states[] = {
      {Qt::LeftButton | Qt::RightButton, Qt::NoModifier},
      {Qt::LeftButton, Qt::ShiftModifier},
      {Qt::MiddleButton, Qt::NoModifier},
      {Qt::NoButton, Qt::NoModifier}};
  for (const auto& [buttons, modifiers] : states) {
    viewer.MouseDown(buttons, modifiers, {0, 0});
    EXPECT_FALSE(viewer.MouseMove(buttons, modifiers, {30, 30}));
  }
  EXPECT_EQ(drags, 0);

  TScriptedMessageService messages;
  // A selection of only deleted items starts no drag and shows no message.
  Select({"gone.txt"});
  viewer.MouseDown(Qt::LeftButton, Qt::NoModifier, {0, 0});
  viewer.MouseMove(Qt::LeftButton, Qt::NoModifier, {30, 30});
  EXPECT_EQ(drags, 0);
  EXPECT_TRUE(messages.asked.empty());
}

TEST_F(DragOutTest, ADragWithoutADropWritesNothingAndAFailedCopyOffersNothing) {
  Select({"a.txt"});
  // With targetReads false the target never asks for the URLs, so nothing is sent.
  targetReads = false;
  viewer.MouseDown(Qt::LeftButton, Qt::NoModifier, {0, 0});
  viewer.MouseMove(Qt::LeftButton, Qt::NoModifier, {0, 20});
  EXPECT_EQ(drags, 1);
  EXPECT_TRUE(track.log.empty());

  // Reading urls runs onDrop once; when it fails, both reads come back empty, onDrop is not run
  // again, and DropState reports 2.
  TDropFileSource source;
  source.files = {"/tmp/x"};
  int copies = 0;
  source.onDrop = [&] { return ++copies, false; };
  EXPECT_TRUE(source.urls().isEmpty());
  EXPECT_TRUE(source.data("text/uri-list").isEmpty());
  EXPECT_EQ(copies, 1);
  EXPECT_EQ(source.DropState(), 2);
}

TEST(ViewerExtraList, KeepsTheNonEmptyStringsOfTheLastNonEmptyList) {
  TFakeTrack track;
  TViewerData viewer(&track);
  // Empty strings are dropped, and an empty list leaves the previous list in place.
  viewer.SetExtraList({"/a", "", "/b"});
  EXPECT_EQ(viewer.GetExtraList(), (std::vector<std::string>{"/a", "/b"}));
  viewer.SetExtraList({});
  EXPECT_EQ(viewer.GetExtraList(), (std::vector<std::string>{"/a", "/b"}));
  viewer.SetExtraList({"/c"});
  EXPECT_EQ(viewer.GetExtraList(), (std::vector<std::string>{"/c"}));
}

// The stored-image check before Send To, drag and drop and Open.
struct TImageCase {
  const char* name;
  int32_t kind;
  uint32_t flags;
  int operation;
  // The option values for Send To images and Open images in each case.
  int sendToImages, openImages;
  // What the user does at the prompt: 0 Cancel; 1 OK after the image's own
  // disc arrived (the entry turns into a mirror); 2 OK after another disc arrived.
  int user;
  bool expected;
  int boxes;  // boxes shown
};

class ImageCheckTest : public ::testing::TestWithParam<TImageCase> {
 protected:
  void SetUp() override { CreateConfigFile(); }
  void TearDown() override { FreeConfigFile(); }
};

TEST_P(ImageCheckTest, AsksForTheDiscOnlyWhenTheCommandAppliesToImages) {
  const TImageCase& c = GetParam();
  TFakeTrack track;
  track.entries = {{"SHORT", '?', c.flags, c.kind, 12345}};
  int previousCalls = 0;
  // Counts calls to the handler installed before the check, which replaces it while it waits.
  track.onDiscArrived = [&] { ++previousCalls; };
  SetOptionValue(TOption::peApplySendToToImage, c.sendToImages);
  SetOptionValue(TOption::peApplyOpenToImage, c.openImages);
  TOwner owner;
  TViewerData viewer(&track);
  viewer.SetOwnerForm(&owner);
  TScriptedMessageService messages;
  // Each box answers Cancel, or first turns the entry into a mirror (user 1), then signals the
  // arrival through the handler the viewer installed.
  messages.Then([&](const TMessageRequest&) {
    if (c.user == 0) return TMessageAnswer{mrCancel, false};
    if (c.user == 1) track.entries[0].kind = siMirror;
    track.onDiscArrived();
    return TMessageAnswer{mrOk, false};
  });
  // 65536 is the root id of entry 0, the only entry.
  EXPECT_EQ(viewer.CheckImageDiscForOperation(65536, c.operation), c.expected);
  ASSERT_EQ(int(messages.asked.size()), c.boxes);
  if (c.boxes > 0) {
    const std::string& prompt = messages.asked[0].request.msg;
    // rfind at position 0 returning 0 checks that the prompt starts with this text.
    EXPECT_EQ(prompt.rfind("Insert the disk \"SHORT\" ^^to CD/DVD drive to perform^^", 0), 0u) << prompt;
  }
  if (c.user == 2) {
    EXPECT_EQ(messages.asked[1].request.msg,
              "Wrong CD(DVD) is inserted.^^Required disk has the name assigned as \"SHORT\" and the size of 12345 bytes");
    EXPECT_EQ(previousCalls, 1) << "the arrival reaches the handler installed before";
  }
  // The handler installed before is back.
  ASSERT_TRUE(track.onDiscArrived);
  const int before = previousCalls;
  track.onDiscArrived();
  EXPECT_EQ(previousCalls, before + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ImageCheckTest,
    ::testing::Values(TImageCase{"DiscInADrive", siDataCD, efEntryData | efEntryDrive, ioSendTo, 0, 0, 0, true, 0},
                      TImageCase{"NoData", siAudioCD, efEntryAudio | efEntryDrive, ioSendTo, 1, 1, 0, false, 0},
                      TImageCase{"ImageSendToOff", siImage, efEntryData, ioSendTo, 0, 1, 1, false, 0},
                      TImageCase{"ImageOpenOff", siImage, efEntryData, ioOpenFiles, 1, 0, 1, false, 0},
                      TImageCase{"MirrorAlreadyIn", siMirror, efEntryData, ioDragDrop, 1, 0, 0, true, 0},
                      TImageCase{"ImageCancelled", siImage, efEntryData, ioSendTo, 1, 0, 0, false, 1},
                      TImageCase{"ImageDiscArrives", siImage, efEntryData, ioOpenFiles, 0, 1, 1, true, 1},
                      TImageCase{"WrongDisc", siImage, efEntryData, ioDragDrop, 1, 0, 2, false, 2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vt
