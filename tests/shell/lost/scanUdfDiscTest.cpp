// Scan UDF Disc and lost-object list files: the list format written and read
// back (with damaged objects), and the command against an emulated drive
// holding a UDF volume built byte by byte with lost entries: the scan in its
// progress dialog, the windows it opens through the lost-object window hooks,
// Cancel, and the loading of list files instead of scanning.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QWidget>
#include <filesystem>
#include <sstream>

#include "foundation/kMsgService.h"
#include "foundation/kOptions.h"
#include "foundation/kProgressApi.h"
#include "shell/coordinator/VolTrack.h"
#include "shell/explorer/Explorer.h"
#include "shell/lost/UnDelete.h"
#include "shell/lost/dListLst.h"
#include "shell/lost/dViewLst.h"
#include "tests/disc/udfImageBuilder.h"
#include "tests/shell/lostObjects.h"
#include "tests/shell/shellRig.h"
#include "tests/shell/trackRig.h"
#include "tests/support/killedSave.h"
#include "tests/support/removalSweep.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
using test::UdfImage;
using test::AddLostObject;
using Bytes = std::vector<uint8_t>;

TEST(LostObjectList, WrittenAndReadBack) {
  TFileCollection c;
  AddLostObject(c, false, "File0000.gif", 305u << 8, 300, 4000000000u, "GIF Picture");
  AddLostObject(c, false, "big\r\nname", 306u << 8 | efHidden, 5000000000LL, 7, "two\nlines");
  for (int i = 0; i < 3; ++i)
    AddLostObject(c, true, "Dir000" + std::to_string(i), uint32_t(310 + i) << 8, 0, 9, "");
  std::vector<std::string> lines;
  WriteLostObjectRecord(lines, 1, c);
  WriteLostObjectRecord(lines, -3, c);
  WriteLostObjectRecord(lines, 0, c);
  EXPECT_EQ(lines, (std::vector<std::string>{"1", "big__name", std::to_string(306u << 8 | efHidden), "5000000000",
                                             "7", "two_lines", "-3", "Dir0002", std::to_string(312u << 8), "0", "9",
                                             "", "0", "File0000.gif", std::to_string(305u << 8), "300",
                                             "4000000000", "GIF Picture"}));

  test::TempDir dir;
  const std::string path = (dir / "d.LST").string();
  ASSERT_TRUE(SaveLostObjectTable(path, lines));
  const Bytes bytes = test::ReadFileBytes(path);
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_EQ(text.substr(0, 14), "1\r\nbig__name\r\n");
  EXPECT_EQ(text.substr(text.size() - 13), "GIF Picture\r\n");

  TFileCollection back;
  std::istringstream in(text);
  ReadLostObjectTable(0x20000, back, in);
  ASSERT_EQ(back.FileCount(), 2);
  ASSERT_EQ(back.FolderCount(), 1);
  EXPECT_EQ(back.GetName(0), "big__name");
  EXPECT_EQ(back.GetSize(0), 5000000000LL) << "sizes above 32 bits are kept";
  EXPECT_EQ(back.GetFlags(0), 306u << 8 | efHidden);
  EXPECT_EQ(TPackedDate(back.GetItem(0)->Date), 7u);
  EXPECT_EQ(back.GetDescription(0), "two_lines");
  EXPECT_EQ(back.GetName(-1), "Dir0002") << "a negative index is a folder";
  EXPECT_EQ(back.GetParentId(-1), 0x20000);
  EXPECT_EQ(back.GetName(1), "File0000.gif");
  EXPECT_EQ(TPackedDate(back.GetItem(1)->Date), 4000000000u);
  EXPECT_EQ(back.GetTargetSlot(1), 0);
}

// A name is kept whole up to 130 characters whatever its bytes: 80 CJK
// characters (240 bytes, more than the 130 a record held before, within the
// 255 of a host name) are written and read back whole. A list stays lines
// of text that earlier builds read.
TEST(LostObjectList, LongNamesInManyBytesComeBackWhole) {
  std::string wide;
  for (int i = 0; i < 80; ++i) wide += "\u6587";
  TFileCollection c;
  AddLostObject(c, false, wide, 305u << 8, 300, 7, "");
  EXPECT_EQ(c.GetName(0), wide);
  std::vector<std::string> lines;
  WriteLostObjectRecord(lines, 0, c);
  EXPECT_EQ(lines[1], wide);
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  TFileCollection back;
  std::istringstream in(text);
  ReadLostObjectTable(0x20000, back, in);
  ASSERT_EQ(back.FileCount(), 1);
  EXPECT_EQ(back.GetName(0), wide);
}

// A run killed while it saves a list (a write past a file-size limit ends it)
// leaves the old list, at whatever byte of the new one the kill comes.
TEST(LostObjectList, SaveKilledMidwayLeavesTheOldList) {
  TFileCollection c;
  for (int i = 0; i < 40; ++i)
    AddLostObject(c, i % 5 == 0, "File" + std::to_string(1000 + i), uint32_t(400 + i) << 8, 100 * i, 9, "Text");
  std::vector<std::string> lines;
  for (int32_t i = -c.FolderCount(); i < c.FileCount(); ++i) WriteLostObjectRecord(lines, i, c);
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  const Bytes newBytes(text.begin(), text.end());
  test::TempDir dir;
  const fs::path path = dir / "disc.LST";
  test::ExpectSaveIsWholeOrNothing(
      path, {'-', '1', '\r', '\n'}, [&] { return SaveLostObjectTable(path.string(), lines); },
      [&](const Bytes& saved) { return saved == newBytes; }, newBytes.size(), newBytes.size() / 40 + 1);
}

TEST(LostObjectList, DamagedObjectsAreSkippedOrMended) {
  const std::string name131(131, 'n');
  // Object 1: index not a number (dropped); 2: flags not a number; 3: size
  // not a number, date not a number, a name with a slash; 4: a name that is
  // too long; then a 25th line that makes no whole object. LF alone and a
  // lone CR end lines too.
  const std::string text =
      "x1\r\nlost\r\n1\r\n1\r\n1\r\nd\r\n"
      "7\r\nseven\r\nabc\r\n99\r\n5\r\n\r\n"
      "-3\nsub/dir\n256\n1e3\nnow\ndesc\n"
      "2\r" + name131 + "\r512\r10\r11\rend\r"
      "extra\r\n";
  TFileCollection c;
  std::istringstream in(text);
  ReadLostObjectTable(0x10000, c, in);
  ASSERT_EQ(c.FileCount(), 2);
  ASSERT_EQ(c.FolderCount(), 1);
  EXPECT_EQ(c.GetName(0), "seven");
  EXPECT_EQ(c.GetFlags(0), 0u);
  EXPECT_EQ(c.GetSize(0), 0);
  EXPECT_EQ(TPackedDate(c.GetItem(0)->Date), 5u);
  EXPECT_EQ(c.GetName(-1), "sub_dir");
  EXPECT_EQ(c.GetFlags(-1), 0u);
  EXPECT_EQ(c.GetSize(-1), 0);
  // The current time as a packed date: after 2020 in the packed calendar.
  EXPECT_GT(TPackedDate(c.GetItem(-1)->Date), TPackedDate(120u * 12 * 31 * 86400));
  EXPECT_EQ(c.GetName(1), std::string(130, 'n'));
  EXPECT_EQ(c.GetFlags(1), 512u);
  EXPECT_EQ(c.GetSize(1), 10);
  EXPECT_EQ(c.GetDescription(1), "end");
}

// A UDF volume whose root lists one file; three file entries (two files and a
// folder) are named by no folder.
std::string MakeLostDisc(const test::TempDir& dir) {
  UdfImage image;
  image.Volume({});
  Bytes root;
  UdfImage::Fid(root, 0x0A, 0, {});
  UdfImage::Fid(root, 0, 2, UdfImage::Cs0("known.txt"));
  image.FileEntry(1, 4, 3, root.size(), root);
  image.FileEntry(2, 5, 3, 4, {'k', 'n', 'o', 'w'});
  image.FileEntry(5, 5, 3, 3, {'a', 'b', 'c'});
  image.FileEntry(6, 5, 0, 4096, UdfImage::ShortAd(4096, 60));
  Bytes sub;
  UdfImage::Fid(sub, 0x0A, 1, {});
  image.FileEntry(7, 4, 3, sub.size(), sub);
  const std::string path = (dir / "lost.udf").string();
  test::WriteFileBytes(path, image.data);
  return path;
}

class ScanUdfDiscTest : public testing::Test {
 protected:
  void SetUp() override {
    SetOptionText(TOption::peImagesFolderPath, (dir / "images").string() + "/");
    SetOptionValue(TOption::urAlwaysTryToIdentify, 0);
    SetProgressRunner(&runner);
    LostWindowSeam().open = [this](TVTrack&, const std::string& caption, std::unique_ptr<TFileCollection> c,
                                   QWidget* first, int index) {
      windows.push_back(std::make_unique<QWidget>());
      opened.push_back({caption, std::move(c), first, index});
      return TLostWindowOpened{windows.back().get(), opened.back().collection->FileCount() +
                                                             opened.back().collection->FolderCount() > 0,
                               false};
    };
    LostWindowSeam().focusFirstItem = [this](QWidget* w) { focused.push_back(w); };
  }
  void TearDown() override {
    LostWindowSeam() = DefaultLostWindowSeam();
    LostTableChooser() = {};
    SetProgressRunner(nullptr);
  }
  static std::unique_ptr<TVTrack> Start() { return test::CoordinatorRig::StartedCoordinator(false); }

  test::OptionScope options;
  test::TempDir dir;
  THeadlessProgressRunner runner;
  struct Opened {
    std::string caption;
    std::unique_ptr<TFileCollection> collection;
    QWidget* first;
    int index;
  };
  std::vector<Opened> opened;
  std::vector<std::unique_ptr<QWidget>> windows;
  std::vector<QWidget*> focused;
};

TEST_F(ScanUdfDiscTest, FindsTheLostObjectsOfADiscAndOpensTheirWindow) {
  test::DriveRig drives({MakeLostDisc(dir)});
  TScriptedMessageService messages;
  auto track = Start();
  ASSERT_TRUE(track->Entries[0]->Volume);
  messages.asked.clear();
  TExplorerForm* w = TExplorerForm::Windows().front();
  track->ScanUDFDisc(w, {track->MakeEntryId(0)});

  EXPECT_EQ(runner.captions, std::vector<std::string>{"Scanning UDF partition on disc (D:)"});
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].caption, "Lost objects detected on disc (D:)");
  EXPECT_EQ(opened[0].index, 0);
  TFileCollection& found = *opened[0].collection;
  // The file the root lists is known; the root itself is never lost.
  ASSERT_EQ(found.FileCount(), 2);
  ASSERT_EQ(found.FolderCount(), 1);
  EXPECT_EQ(found.GetName(0), "File0000");
  EXPECT_EQ(ExtentSector(found.GetFlags(0)), 305u);
  EXPECT_EQ(found.GetSize(1), 4096);
  EXPECT_EQ(ExtentSector(found.GetFlags(-1)), 307u);
  EXPECT_EQ(found.GetParentId(0), track->MakeEntryId(0));
  EXPECT_EQ(runner.lastRows.at(0).at(0).at(0), "Total lost objects found: 3");
  EXPECT_EQ(focused, std::vector<QWidget*>{windows[0].get()});
  ASSERT_EQ(messages.asked.size(), 1u);
  EXPECT_EQ(messages.asked[0].request.msg.substr(0, 70),
            "Lost objects detected. You can try to browse through the found folders");
  EXPECT_EQ(messages.asked[0].request.owner, static_cast<void*>(windows[0].get()));
  EXPECT_EQ(messages.asked[0].request.helpContext, 1180);
  EXPECT_FALSE(track->CancelRequested);
  EXPECT_FALSE(track->OnDiscRemoved);
}

// A block the scan cannot read is skipped, and said with the others over the
// disc's window before what was found: an entry in it is not found.
TEST_F(ScanUdfDiscTest, UnreadableBlocksAreSaidOverTheirWindow) {
  test::DriveRig drives({MakeLostDisc(dir)});
  platform::FaultRule rule;
  rule.first = rule.last = 305;
  drives.emus[0]->AddFault(rule);
  TScriptedMessageService messages;
  auto track = Start();
  messages.asked.clear();
  track->ScanUDFDisc(TExplorerForm::Windows().front(), {track->MakeEntryId(0)});
  ASSERT_EQ(opened.size(), 1u);
  ASSERT_EQ(opened[0].collection->FileCount(), 1);
  EXPECT_EQ(ExtentSector(opened[0].collection->GetFlags(0)), 306u);
  ASSERT_EQ(messages.asked.size(), 2u);
  EXPECT_EQ(messages.asked[0].request.msg,
            "1 block of the UDF partition on disc (D:) could not be read.^^Lost objects recorded there could not be "
            "found.");
  EXPECT_EQ(messages.asked[0].request.kind, mkWarning);
  EXPECT_EQ(messages.asked[0].request.owner, static_cast<void*>(windows[0].get()));
  EXPECT_EQ(messages.asked[1].request.helpContext, 1180);
}

// The disc goes after every command count of a scan: the scan ends, at most
// one window opens with no more than the whole scan finds, no message is
// said twice, and the coordinator gets its hooks back.
TEST_F(ScanUdfDiscTest, RemovalAtEveryStepEndsTheScan) {
  const std::string disc = MakeLostDisc(dir);
  const auto run = [&](uint32_t removeAfter, int* used) {
    opened.clear();
    test::DriveRig drives({disc});
    TScriptedMessageService messages;
    auto track = Start();
    messages.asked.clear();
    test::RelayRemovalsAtPumps(*drives.emus[0], *track, runner);
    const size_t logged = drives.emus[0]->Log().size();
    if (removeAfter) drives.emus[0]->RemoveAfterCommands(removeAfter);
    track->ScanUDFDisc(TExplorerForm::Windows().front(), {track->MakeEntryId(0)});
    runner.onProcessMessages = nullptr;
    if (used) *used = int(drives.emus[0]->Log().size() - logged);
    EXPECT_FALSE(track->CancelRequested);
    EXPECT_FALSE(track->OnDiscRemoved);
    if (!removeAfter) {
      ASSERT_EQ(opened.size(), 1u);
      EXPECT_EQ(opened[0].collection->FileCount() + opened[0].collection->FolderCount(), 3);
      return;
    }
    EXPECT_LE(opened.size(), 1u);
    if (!opened.empty()) {
      EXPECT_LE(opened[0].collection->FileCount() + opened[0].collection->FolderCount(), 3);
    }
    test::ExpectNothingSaidTwice(messages);
  };
  test::SweepRemovals(run, 40, 4);
}

TEST_F(ScanUdfDiscTest, CancelAtOnceStillOpensAWindowAndSaysNothing) {
  test::DriveRig drives({MakeLostDisc(dir)});
  TScriptedMessageService messages;
  auto track = Start();
  messages.asked.clear();
  runner.onProcessMessages = [](THeadlessProgressForm& form) { form.PressButton(mrCancel); };
  size_t commands = drives.emus[0]->Log().size();
  track->ScanUDFDisc(TExplorerForm::Windows().front(), {track->MakeEntryId(0)});
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].collection->FileCount() + opened[0].collection->FolderCount(), 0);
  EXPECT_TRUE(messages.asked.empty());
  EXPECT_TRUE(focused.empty());
  EXPECT_FALSE(track->CancelRequested);
  // No partition read went to the drive after the Cancel.
  size_t reads = 0;
  for (size_t i = commands; i < drives.emus[0]->Log().size(); ++i) reads += drives.emus[0]->Log()[i].cdb[0] == 0x28;
  EXPECT_EQ(reads, 0u);
}

TEST_F(ScanUdfDiscTest, ForcedScanQuestionAndLoadingListsInstead) {
  test::DriveRig drives({MakeLostDisc(dir)});
  TScriptedMessageService messages;
  auto track = Start();
  const TFolderId id = track->MakeEntryId(0);
  TExplorerForm* w = TExplorerForm::Windows().front();

  // A forced-scan profile: the question first; No does nothing.
  SetOptionValue(TOption::urForceScanComboList, 1);
  messages.asked.clear();
  messages.Then(mrNo);
  track->ScanUDFDisc(w, {id});
  ASSERT_EQ(messages.asked.size(), 1u);
  EXPECT_EQ(messages.asked[0].request.helpContext, 1613);
  EXPECT_TRUE(runner.captions.empty());
  EXPECT_TRUE(opened.empty());

  // With urLoadTableOfContents the list file is asked for instead, and no
  // question about the forced scan comes.
  SetOptionValue(TOption::urLoadTableOfContents, 1);
  TFileCollection saved;
  AddLostObject(saved, false, "File0003.txt", 305u << 8, 3, 5, "Text");
  AddLostObject(saved, true, "Dir0000", 307u << 8, 0, 5, "");
  std::vector<std::string> lines;
  WriteLostObjectRecord(lines, 0, saved);
  WriteLostObjectRecord(lines, -1, saved);
  const std::string list = (dir / "disc.LST").string();
  ASSERT_TRUE(SaveLostObjectTable(list, lines));
  std::vector<std::string> titles;
  std::string answer = list;
  LostTableChooser() = [&](QWidget* owner, const std::string& name, const std::string& extension,
                           const std::string& title, const std::string&, std::string& result) {
    EXPECT_EQ(owner, w);
    EXPECT_EQ(name, track->Entries[0]->Name);
    EXPECT_EQ(extension, "LST");
    titles.push_back(title);
    result = answer;
    return true;
  };
  messages.asked.clear();
  track->ScanUDFDisc(w, {id});
  EXPECT_TRUE(messages.asked.empty());
  EXPECT_EQ(titles, std::vector<std::string>{"Load Table Of Contents of the found objects (D:)"});
  EXPECT_TRUE(runner.captions.empty()) << "nothing is scanned";
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].caption, "Lost objects detected on disc (D:)");
  ASSERT_EQ(opened[0].collection->FileCount(), 1);
  EXPECT_EQ(opened[0].collection->GetName(0), "File0003.txt");
  EXPECT_EQ(opened[0].collection->GetParentId(0), id);
  EXPECT_EQ(opened[0].collection->FolderCount(), 1);
  EXPECT_EQ(track->GetLastDestination(), dir.path().string() + "/");

  // A file that cannot be opened is reported; a FIFO chosen in its place is
  // not waited on.
  answer = (dir / "missing.LST").string();
  track->ScanUDFDisc(w, {id});
  ASSERT_EQ(messages.asked.size(), 1u);
  EXPECT_EQ(messages.asked[0].request.msg, "Can not open file: " + answer);
  answer = (dir / "fifo.LST").string();
  ASSERT_EQ(::mkfifo(answer.c_str(), 0600), 0);
  track->ScanUDFDisc(w, {id});
  ASSERT_EQ(messages.asked.size(), 2u);
  EXPECT_EQ(messages.asked[1].request.msg, "Can not open file: " + answer);
  EXPECT_EQ(opened.size(), 1u);
}

// Without a test's hooks the findings go to a lost-object window of the
// coordinator, with the list focused on its first item.
TEST_F(ScanUdfDiscTest, FindingsOpenALostObjectWindow) {
  LostWindowSeam() = DefaultLostWindowSeam();
  test::DriveRig drives({MakeLostDisc(dir)});
  TScriptedMessageService messages;
  auto track = Start();
  track->ResultWindows.clear();
  track->ScanUDFDisc(TExplorerForm::Windows().front(), {track->MakeEntryId(0)});
  ASSERT_EQ(track->ResultWindows.size(), 1u);
  auto* w = dynamic_cast<TListLostFilesForm*>(track->ResultWindows[0].data());
  ASSERT_TRUE(w);
  EXPECT_EQ(w->windowTitle().toStdString(), "Lost objects detected on disc (D:)");
  EXPECT_EQ(w->LostViewer()->Model()->rowCount(), 3);
  ASSERT_FALSE(messages.asked.empty());
  EXPECT_EQ(messages.asked.back().request.owner, static_cast<void*>(w));
  delete w;
}

}  // namespace
}  // namespace vt
