// The search of older virtual allocation tables under its progress dialog:
// what it lists and tells, Cancel part way, and the older states that the
// disc analysis mounts from it, on hand-built volumes written three times
// and on write-once volumes of mkudffs with one more state appended.
#include <gtest/gtest.h>

#include <filesystem>

#include "disc/fs/dUDFRead.h"
#include "disc/reader/dCdRead.h"
#include "disc/reader/dFndRoot.h"
#include "foundation/kCfgFile.h"
#include "foundation/kMsgService.h"
#include "foundation/kOptions.h"
#include "foundation/kProgressApi.h"
#include "tests/disc/emulatedRig.h"
#include "tests/disc/udfImageBuilder.h"
#include "tests/support/removalSweep.h"
#include "tests/support/testEnv.h"

namespace vt {
namespace {

using test::UdfImage;
using Bytes = std::vector<uint8_t>;

const char kFoundText[] =
    "Some old Virtual Allocation Tables (VATs) are found.^^To view the previous backups, use Session "
    "command.^^Click the Help button for more details.";

// The headless progress dialog of the test, put in place for one scope.
struct DialogScope {
  DialogScope() : previous(SetProgressRunner(&runner)) {}
  ~DialogScope() { SetProgressRunner(previous); }
  THeadlessProgressRunner runner;
  TProgressRunner* previous;
};

// "Search of all VATs" checked in a configuration store of the test's own.
struct AllVatsScope {
  AllVatsScope() : store((home / "VANTOREL.CFG").string()), saved(ConfigFile) {
    ConfigFile = &store;
    SetOptionValue(TOption::urReadAllVATs, 1);
  }
  ~AllVatsScope() { ConfigFile = saved; }
  test::TempDir home;
  TConfigFile store;
  TConfigFile* saved;
};

std::vector<std::string> RootNames(TCDReader& reader, int index) {
  reader.SetCurrentReader(index);
  std::vector<std::string> names;
  if (reader.OpenDirectory(reader.GetRootDirectory(0)) != odRead) return {"(unreadable)"};
  TDirRecord r;
  while (reader.NextEntry(r)) names.push_back(r.Name.Str());
  reader.CloseDirectory();
  return names;
}

TEST(FindUdfRoot, ListsOlderStatesInItsDialogAndTellsOnlyWhenItFoundSome) {
  struct Case {
    const char* what;
    int32_t newestPrevious;
    std::vector<std::string> lengths;
    int64_t processed;
  };
  const Case cases[] = {
      {"two older tables", 200, {"501", "401"}, 99 + 100},
      {"the newest names no previous table", -1, {}, 0},
      {"the newest names itself", 299, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const std::string path = (dir / "udf.iso").string();
    test::WriteFileBytes(path, test::ThreeVatStates(c.newestPrevious).data);
    test::EmulatedRig rig("standard", path);
    ASSERT_TRUE(rig.loaded);
    TUDFReader probe(0, rmReadCdMode2Form1, false);
    probe.Partition->Length = 600;
    ASSERT_TRUE(probe.Mount(*rig.ctx, 512, false, false));

    DialogScope dialog;
    int64_t value = -1, valueMax = -1;
    dialog.runner.onProcessMessages = [&](THeadlessProgressForm& form) {
      value = form.Panel(0).GetValue();
      valueMax = form.Panel(0).GetValueMax();
    };
    TScriptedMessageService messages;
    std::vector<std::string> lengths{"left from before"};
    TFindUDFRoot().Run(*rig.ctx, probe, lengths);

    EXPECT_EQ(lengths, c.lengths);
    EXPECT_TRUE(dialog.runner.lastShown);
    EXPECT_EQ(dialog.runner.lastCaption, "Searching Virtual Allocation Tables...");
    EXPECT_EQ(value, c.processed);
    EXPECT_EQ(valueMax, 600);
    if (c.lengths.empty()) {
      EXPECT_TRUE(messages.asked.empty());
      continue;
    }
    ASSERT_EQ(messages.asked.size(), 1u);
    const TMessageRequest& told = messages.asked[0].request;
    EXPECT_EQ(told.msg, kFoundText);
    EXPECT_EQ(told.kind, 1);
    EXPECT_EQ(told.flags, TMessageFlags(0x810));
    EXPECT_EQ(told.helpContext, 1620);
  }
}

// Cancel pressed once the first older table was listed (the walk lists a
// table when it searches the window that ends at it, the step that brings
// the count to 99 + 100): that state is still told and becomes a volume, and
// the drive takes commands again afterwards.
TEST(FindUdfRoot, CancelAfterTheFirstOlderTableStillGivesThatState) {
  test::TempDir dir;
  const std::string path = (dir / "udf.iso").string();
  test::WriteFileBytes(path, test::ThreeVatStates().data);
  AllVatsScope all;
  DialogScope dialog;
  dialog.runner.onProcessMessages = [](THeadlessProgressForm& form) {
    if (form.Panel(0).GetValue() > 99) form.PressButton(mrCancel);
  };
  TScriptedMessageService messages;
  test::EmulatedRig rig("standard", path);
  ASSERT_TRUE(rig.loaded);
  TCDReader reader(rig.list.GetDrive(0));
  ASSERT_EQ(reader.Analyse(), 2);
  ASSERT_EQ(reader.ReaderCount(), 2);
  EXPECT_EQ(reader.GetReaderEntry(0).volumeSize, 501);
  EXPECT_EQ(RootNames(reader, 0), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(RootNames(reader, 1), (std::vector<std::string>{"one", "two", "three"}));
  ASSERT_EQ(messages.asked.size(), 1u);
  EXPECT_EQ(messages.asked[0].request.msg, kFoundText);
}

// A write-once mkudffs volume of the revision with one more state appended;
// empty (after a failure) when it could not be made.
std::string MakeWrittenTwice(const test::TempDir& dir, const std::string& revision) {
  const std::string path = (dir / "udf.img").string();
  const auto made = test::Run({"mkudffs", "-b", "2048", "--media-type=cdr", "--udfrev=" + revision,
                               "--label=Written Twice", path, "3000"});
  EXPECT_EQ(made.exitCode, 0) << made.err;
  Bytes bytes = test::ReadFileBytes(path);
  if (made.exitCode != 0 || !test::AppendVatState(bytes, {{"added.txt", {'h', 'i'}}})) {
    ADD_FAILURE() << "no volume of revision " << revision;
    return {};
  }
  test::WriteFileBytes(path, bytes);
  return path;
}

// mkudffs writes its anchor at 256 only, so the older states are walked from
// there. A 1.50 table carries the identifier that the walk lists; a 2.00
// table does not, and the walk steps back to the start listing nothing.
TEST(FindUdfRoot, OlderStatesOfMkudffsVolumes) {
  VT_REQUIRE_TOOL("mkudffs");
  struct Case {
    const char* revision;
    std::vector<std::vector<std::string>> roots;  // oldest state first
  };
  const Case cases[] = {{"1.50", {{}, {"added.txt"}}}, {"2.01", {{"added.txt"}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.revision);
    test::TempDir dir;
    const std::string path = MakeWrittenTwice(dir, c.revision);
    ASSERT_FALSE(path.empty());
    const Bytes bytes = test::ReadFileBytes(path);

    AllVatsScope all;
    DialogScope dialog;
    TScriptedMessageService messages;
    test::EmulatedRig rig("standard", path);
    ASSERT_TRUE(rig.loaded);
    TCDReader reader(rig.list.GetDrive(0));
    ASSERT_EQ(reader.Analyse(), 2);
    EXPECT_TRUE(dialog.runner.lastShown);
    ASSERT_EQ(reader.ReaderCount(), int(c.roots.size()));
    for (size_t i = 0; i < c.roots.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(reader.GetReaderEntry(i).name, "UDF_READER");
      EXPECT_EQ(RootNames(reader, int(i)), c.roots[i]);
    }
    EXPECT_EQ(reader.GetCurrentReader(), int(c.roots.size()) - 1);
    EXPECT_EQ(messages.asked.size(), c.roots.size() > 1 ? 1u : 0u);
    if (c.roots.size() > 1) {
      EXPECT_EQ(reader.GetReaderEntry(0).volumeSize, int32_t(bytes.size() / 2048) - 3);
    }
  }
}

// The disc goes after every command count of an analysis that walks back to
// an older state: the analysis ends with no more states than the whole walk
// finds, the walk's message is said at most once, and nothing is left for a
// later read of the gone disc to trip over.
TEST(FindUdfRoot, RemovalAtEveryStepOfTheWalk) {
  VT_REQUIRE_TOOL("mkudffs");
  test::TempDir dir;
  const std::string path = MakeWrittenTwice(dir, "1.50");
  ASSERT_FALSE(path.empty());
  const auto run = [&](uint32_t removeAfter, int* used) {
    AllVatsScope all;
    DialogScope dialog;
    TScriptedMessageService messages;
    test::EmulatedRig rig("standard", path);
    ASSERT_TRUE(rig.loaded);
    TCDReader reader(rig.list.GetDrive(0));
    const size_t logged = rig.emu->Log().size();
    if (removeAfter) rig.emu->RemoveAfterCommands(removeAfter);
    reader.Analyse();
    if (used) *used = int(rig.emu->Log().size() - logged);
    if (!removeAfter) {
      EXPECT_EQ(reader.ReaderCount(), 2);
      return;
    }
    EXPECT_LE(reader.ReaderCount(), 2);
    EXPECT_LE(messages.asked.size(), 1u);
    for (int v = 0; v < reader.ReaderCount(); ++v) RootNames(reader, v);
  };
  test::SweepRemovals(run, 60, 11);
}

}  // namespace
}  // namespace vt
