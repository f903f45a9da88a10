// The folder reading worker: reading every folder before a short image, the
// track scan, folder totals, and the stops (No to an unreadable folder,
// Cancel, a removed disc, an unknown tree size).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <new>
#include <stdexcept>

#include "disc/reader/dCdFile.h"
#include "disc/reader/dCdRead.h"
#include "foundation/kOptions.h"
#include "foundation/kStreams.h"
#include "operations/dFldRead.h"
#include "tests/disc/sourceDisc.h"
#include "tests/support/emulatedVolume.h"
#include "tests/support/isoImage.h"
#include "tests/support/testEnv.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
// The upper 16 bits carry 1 and the low bits name a folder node: kEntry | 1 names node 1 (\BIG\)
// in the refusal test, and a reading started from kEntry | 3 still reads all five folders.
constexpr TFolderId kEntry = 1 << 16;

// Builds a disc image from a small source tree and loads its folder tree into volume. host holds
// volume's address, and runner is the global progress runner for as long as the rig lives.
struct Rig {
  test::TempDir dir;
  std::unique_ptr<test::IsoDisc> disc;
  TVolume volume;
  TSimpleWorkerHost host{&volume};
  THeadlessProgressRunner runner;

  Rig() {
    // Each file holds strlen(path) * 100 bytes of 'q', so "a/one.txt" holds 900 and
    // "a/b/c/.hidden_not" holds 1700; the totals test sums these lengths.
    for (const char* f : {"a/one.txt", "a/b/two.txt", "a/b/c/.hidden_not", "h/x.txt", "h/y.txt", "top.txt"}) {
      fs::create_directories((dir / "src" / f).parent_path());
      test::WriteTextFile(dir / "src" / f, std::string(std::strlen(f) * 100, 'q'));
    }
    // Only x.txt and y.txt get the hidden attribute; .hidden_not stays visible despite its name.
    test::IsoImage(dir / "src", dir / "d.iso").Joliet().Hidden("x.txt").Hidden("y.txt").Make();
    disc = std::make_unique<test::IsoDisc>(test::ReadFileBytes(dir / "d.iso"));
    EXPECT_EQ(volume.BuildFromDisc(*disc), TVolumeBuild::Built);
    // Readings show their progress through this global runner.
    SetProgressRunner(&runner);
  }
  // Clears the global so it never points at the runner of a rig that is gone.
  ~Rig() { SetProgressRunner(nullptr); }
  // Linear search over every tree node, comparing full paths such as "\a\b\"; returns kNoNode when
  // no folder matches.
  uint16_t Node(const std::string& path) {
    for (int32_t i = 0; i < volume.Tree()->GetCount(); ++i)
      if (volume.GetFolderPath(i) == path) return uint16_t(i);
    return kNoNode;
  }
  // Counts the nodes whose ExtentWord carries efFolderRead, that is, the folders read so far.
  int ReadCount() {
    int n = 0;
    for (int32_t i = 0; i < volume.Tree()->GetCount(); ++i)
      n += (volume.Tree()->GetNode(uint16_t(i))->ExtentWord & efFolderRead) != 0;
    return n;
  }
};

TEST(FolderReading, ReadsEveryFolderBeforeAnImage) {
  VT_REQUIRE_TOOL("genisoimage");
  Rig rig;
  // The five folders are the root, a, a\b, a\b\c and h.
  ASSERT_EQ(rig.volume.Tree()->GetCount(), 5);
  // A freshly built volume has read none of its folders.
  EXPECT_EQ(rig.ReadCount(), 0);
  TFolderReading reading(rig.host);
  EXPECT_TRUE(reading.ReadFoldersForImage(nullptr, kEntry | 3));
  EXPECT_EQ(rig.ReadCount(), 5);
  EXPECT_EQ(rig.runner.lastCaption, "Creating CD/DVD Image: Volume");
  // The reading clears the host's removal handler before it returns.
  EXPECT_FALSE(rig.host.OnDiscRemoved);

  // Unknown tree size: nothing is read.
  TSimpleWorkerHost none;
  // The host is built without a volume.
  TFolderReading unknown(none);
  EXPECT_FALSE(unknown.ReadFoldersForImage(nullptr, kEntry));
}

using test::FakeDisc;

// A folder of one file more than a short image keeps is refused when it is
// read, with the words that say the limit: its subfolder is never read.
TEST(FolderReading, FolderOfTooManyFilesRefusesTheImageWhenRead) {
  FakeDisc disc;
  auto& s = disc.source;
  const bool bigEndian = IsBigEndianPathTable();
  // Path-table records place the root, BIG (parent 1) and SUB (parent 2) at sectors 20, 21 and 22.
  test::AddPathRecord(s.pathTable, bigEndian, 20, 1, {0});
  test::AddPathRecord(s.pathTable, bigEndian, 21, 1, {'B', 'I', 'G'});
  test::AddPathRecord(s.pathTable, bigEndian, 22, 2, {'S', 'U', 'B'});
  s.roots[0] = MakeExtentWord(20);
  s.directories[MakeExtentWord(20)] = {test::FakeFolderSource::Folder("BIG", 21)};
  auto& big = s.directories[MakeExtentWord(21)];
  // One file more than kMaxFolderFiles, then SUB last, so a refusal at BIG leaves SUB unopened.
  for (int i = 0; i < kMaxFolderFiles + 1; ++i) big.push_back(test::FakeFolderSource::File("F" + std::to_string(i), 30, 1));
  big.push_back(test::FakeFolderSource::Folder("SUB", 22));
  s.directories[MakeExtentWord(22)] = {test::FakeFolderSource::File("X", 31, 1)};
  TVolume volume;
  ASSERT_EQ(volume.BuildFromDisc(disc), TVolumeBuild::Built);
  TSimpleWorkerHost host{&volume};
  THeadlessProgressRunner runner;
  SetProgressRunner(&runner);
  TScriptedMessageService boxes;
  TFolderReading reading(host);
  EXPECT_FALSE(reading.ReadFoldersForImage(nullptr, kEntry));
  SetProgressRunner(nullptr);
  ASSERT_EQ(boxes.asked.size(), 1u);
  EXPECT_EQ(boxes.asked[0].request.msg, "Unable to save CD/DVD Image: Volume^^" + ImageFolderLimitText("\\BIG\\"));
  EXPECT_EQ(boxes.asked[0].request.helpContext, 1615);
  // s.opened records every extent the fake disc opened; SUB's extent is never among them.
  EXPECT_EQ(std::count(s.opened.begin(), s.opened.end(), MakeExtentWord(22)), 0);

  // Browsed before, the folder is refused as it is met again, unread.
  TFileCollection browsed;
  // Listing node 1 (BIG) records its file count, so the next reading refuses it without opening
  // its extent again.
  ASSERT_TRUE(volume.FillCollection(&browsed, kEntry | 1, nullptr, nullptr, nullptr));
  EXPECT_EQ(volume.GetListedFileCount(1), kMaxFolderFiles + 1);
  // The count is kept so that an equal count afterwards shows the second refusal opened nothing.
  const size_t opened = s.opened.size();
  SetProgressRunner(&runner);
  EXPECT_FALSE(reading.ReadFoldersForImage(nullptr, kEntry));
  SetProgressRunner(nullptr);
  ASSERT_EQ(boxes.asked.size(), 2u);
  EXPECT_EQ(boxes.asked[1].request.msg, boxes.asked[0].request.msg);
  EXPECT_EQ(s.opened.size(), opened);
}

TEST(FolderReading, UnreadableFolderCancelAndRemovalStopTheReading) {
  VT_REQUIRE_TOOL("genisoimage");
  // No stops at the unreadable folder and Yes reads past it, so the result follows the answer.
  for (int answer : {mrNo, mrYes}) {
    Rig rig;
    // The first sector of \a\b\'s extent fails, so a reading from the root breaks two levels down.
    rig.disc->source.failingSectors.insert(ExtentSector(rig.volume.Tree()->GetExtentWord(rig.Node("\\a\\b\\"))));
    TScriptedMessageService boxes;
    boxes.Then(answer);
    TFolderReading reading(rig.host);
    EXPECT_EQ(reading.ReadFoldersForImage(nullptr, kEntry), answer == mrYes);
    ASSERT_EQ(boxes.asked.size(), 1u);
    EXPECT_NE(boxes.asked[0].request.msg.find("Proceed anyway ?"), std::string::npos);
    // The folder that failed, not the one the reading started from.
    EXPECT_EQ(boxes.asked[0].request.msg.rfind("Unable to read the folder \\a\\b\\~~", 0), 0u)
        << boxes.asked[0].request.msg;
  }
  {
    // Gathering the totals of \a: its sub-folder \a\b\ is the one named.
    Rig rig;
    rig.disc->source.failingSectors.insert(ExtentSector(rig.volume.Tree()->GetExtentWord(rig.Node("\\a\\b\\"))));
    TFileCollection root;
    ASSERT_TRUE(rig.volume.FillCollection(&root, kEntry, nullptr, nullptr, nullptr));
    int32_t a = 0;
    for (int32_t i = 0; i < root.FolderCount(); ++i)
      if (root.GetName(-1 - i) == "a") a = -1 - i;
    ASSERT_LT(a, 0);
    TScriptedMessageService boxes;
    boxes.Then(mrNo);
    TFolderTotals totals;
    TFolderReading reading(rig.host);
    EXPECT_FALSE(reading.GatherFoldersInfo(nullptr, root, {a}, totals));
    ASSERT_EQ(boxes.asked.size(), 1u);
    EXPECT_EQ(boxes.asked[0].request.msg.rfind("Unable to read the folder \\a\\b\\~~", 0), 0u)
        << boxes.asked[0].request.msg;
  }
  {
    Rig rig;
    // Cancel is pressed at the first message pump, before all five folders are read.
    rig.runner.onProcessMessages = [](THeadlessProgressForm& f) { f.PressButton(mrCancel); };
    TFolderReading reading(rig.host);
    EXPECT_FALSE(reading.ReadFoldersForImage(nullptr, kEntry));
    EXPECT_LT(rig.ReadCount(), 5);
    // The cancel request is cleared once the reading returns.
    EXPECT_FALSE(rig.host.CancelRequested);
  }
  {
    Rig rig;
    // Removal happens inside the reading: the media is marked not ready, then the host's handler
    // is fired.
    rig.runner.onProcessMessages = [&](THeadlessProgressForm&) {
      rig.host.mediaReady = false;
      rig.host.OnDiscRemoved();
    };
    TFolderReading reading(rig.host);
    EXPECT_FALSE(reading.ReadFoldersForImage(nullptr, kEntry));
    // The handler is cleared on this path too.
    EXPECT_FALSE(rig.host.OnDiscRemoved);
  }
}

TEST(FolderReading, TrackScanBuildsTheTree) {
  VT_REQUIRE_TOOL("genisoimage");
  Rig rig;
  TVolume scanned;
  TFolderReading reading(rig.host);
  // The last argument picks the track kind: 1 gives the ISO caption here and 2 the UDF caption
  // below. The scan fills a separate volume with all five folders.
  EXPECT_TRUE(reading.ScanTrackFolders(scanned, *rig.disc, kEntry | 4, 1));
  EXPECT_EQ(rig.runner.lastCaption, "Scanning ISO track...");
  ASSERT_NE(scanned.Tree(), nullptr);
  EXPECT_EQ(scanned.Tree()->GetCount(), 5);

  rig.runner.onProcessMessages = [](THeadlessProgressForm& f) { f.PressButton(mrCancel); };
  TVolume stopped;
  TFolderReading cancelled(rig.host);
  // The return value goes unchecked; Continued() says whether the scan ran to its end.
  cancelled.ScanTrackFolders(stopped, *rig.disc, kEntry, 2);
  EXPECT_FALSE(cancelled.Continued());
  EXPECT_EQ(rig.runner.lastCaption, "Scanning UDF track...");
}

TEST(FolderReading, GathersTotalsOfSelectedFolders) {
  VT_REQUIRE_TOOL("genisoimage");
  Rig rig;
  TFileCollection root;
  ASSERT_TRUE(rig.volume.FillCollection(&root, kEntry, nullptr, nullptr, nullptr));
  std::vector<int32_t> selected;
  // The negative indices select a and h. top.txt sits in the root and is not counted.
  for (int32_t i = 0; i < root.FolderCount(); ++i) selected.push_back(-1 - i);  // a and h
  TFolderTotals totals;
  TFolderReading reading(rig.host);
  ASSERT_TRUE(reading.GatherFoldersInfo(nullptr, root, selected, totals));
  EXPECT_EQ(totals.FolderCount, 2);  // b and c, not the selected folders themselves
  // one.txt, two.txt, .hidden_not, x.txt and y.txt.
  EXPECT_EQ(totals.FileCount, 5);
  EXPECT_EQ(totals.HiddenCount, 2);  // x.txt and y.txt, the only files of h
  EXPECT_EQ(totals.TotalBytes, (9 + 11 + 17 + 7 + 7) * 100);
  // An empty selection returns false and resets the totals.
  EXPECT_FALSE(reading.GatherFoldersInfo(nullptr, root, {}, totals));
  EXPECT_EQ(totals.FileCount, 0);
}

// Only a failed read met while a folder is read (what the readers throw for
// it, as a damaged disc makes them) is a folder that cannot be read; a fault
// of the program there (a bad_alloc, a logic error) ends the reading as an
// internal error, and is never asked about as damage.
TEST(FolderReading, OnlyAFailedReadIsAnUnreadableFolder) {
  VT_REQUIRE_TOOL("genisoimage");
  test::TempDir dir;
  for (const char* f : {"a/one.txt", "a/b/two.txt"}) {
    fs::create_directories((dir / "src" / f).parent_path());
    test::WriteTextFile(dir / "src" / f, f);
  }
  const std::string iso = (dir / "d.iso").string();
  ASSERT_TRUE(test::IsoImage(dir / "src", iso).Joliet().Made());
  // raise is thrown from inside the drive's command hook. log is the runner log expected
  // afterwards, and asked says whether a No box is expected.
  struct Case {
    std::function<void()> raise;
    std::vector<std::string> log;
    bool asked;
  };
  const Case cases[] = {
      {[] { throw EStreamError("Stream read error"); }, {}, true},
      {[] { throw std::bad_alloc(); }, {"The operation stopped on an internal error: std::bad_alloc"}, false},
      {[] { throw std::logic_error("broken invariant"); },
       {"The operation stopped on an internal error: broken invariant"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked ? "failed read" : c.log[0]);
    test::EmulatedVolume cd(iso);
    ASSERT_NO_FATAL_FAILURE(cd.Open(false));
    TSimpleWorkerHost host{&cd.volume};
    THeadlessProgressRunner runner;
    SetProgressRunner(&runner);
    TScriptedMessageService boxes;
    boxes.Then(mrNo);
    // The first read of a folder throws.
    bool armed = true;
    // Runs before each emulated command. Only the first command whose first byte is one of the
    // three listed throws; armed then stays false and later commands run normally.
    cd.rig.list.GetDrive(0)->OnBeforeCommand = [&](TScsiDrive&, const uint8_t* cdb, uint8_t, void*, uint32_t,
                                                   uint8_t, int32_t) {
      if (armed && (cdb[0] == 0x28 || cdb[0] == 0xA8 || cdb[0] == 0xBE)) {
        armed = false;
        c.raise();
      }
    };
    TFolderReading reading(host);
    EXPECT_FALSE(reading.ReadFoldersForImage(nullptr, kEntry));
    // The hook captures armed and c by reference, so it is removed before they go out of scope.
    cd.rig.list.GetDrive(0)->OnBeforeCommand = nullptr;
    SetProgressRunner(nullptr);
    // Shows the hook fired, so the reading really met the thrown exception.
    EXPECT_FALSE(armed);
    // A failed read logs nothing. An internal error logs one line ending in the exception's what()
    // text.
    EXPECT_EQ(runner.lastLog, c.log);
    ASSERT_EQ(boxes.asked.size(), c.asked ? 1u : 0u);
    if (c.asked) {
      EXPECT_EQ(boxes.asked[0].request.msg.rfind("Unable to read the folder \\", 0), 0u);
    }
  }
}

}  // namespace
}  // namespace vt
