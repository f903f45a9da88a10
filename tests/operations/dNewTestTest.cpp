// The CD media test on emulated discs: the file-system and surface tests of a
// clean and of a damaged genisoimage disc (unreadable folders and zones where
// the faults lie), the probe step of every scan ratio, Cancel and a removed
// disc in the middle of a test, and the audio quality test of a sox-made
// audio disc.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "disc/reader/dCdFile.h"
#include "disc/reader/dCdScan.h"
#include "tests/disc/audioSignals.h"
#include "tests/operations/mediaTestRig.h"
#include "tests/support/removalSweep.h"

namespace vt {
namespace {

using test::FolderSector;
using test::MediaTestRig;

uint32_t FileSector(TCDReader& reader, const std::string& name) {
  TCDVolumeDisc disc(reader);
  TVolume volume;
  EXPECT_EQ(volume.BuildFromDisc(disc), TVolumeBuild::Built);
  TFileCollection root;
  TFileCollectionFilter all;
  all.SetFlags(ffRecursive | ffHidden);
  EXPECT_TRUE(volume.FillCollection(&root, 1 << 16, &all, nullptr, nullptr));
  for (int32_t i = 0; i < root.FileCount(); ++i)
    if (root.GetName(i) == name) return ExtentSector(root.GetFlags(i));
  ADD_FAILURE() << name;
  return 0;
}

size_t ProbeReads(const platform::EmulatedDrive& emu) {
  // READ(10) or READ CD of exactly 20 sectors: the probes of the surface scan.
  return size_t(std::count_if(emu.Log().begin(), emu.Log().end(), [](const platform::LoggedCommand& c) {
    if (c.cdb.size() >= 10 && c.cdb[0] == 0x28) return (c.cdb[7] << 8 | c.cdb[8]) == 20;
    if (c.cdb.size() >= 12 && c.cdb[0] == 0xBE) return (c.cdb[6] << 16 | c.cdb[7] << 8 | c.cdb[8]) == 20;
    return false;
  }));
}

TEST(SurfaceStep, EveryScanRatioOfThePage) {
  const std::pair<int32_t, int32_t> steps[] = {{1, 2000}, {2, 1000}, {3, 400}, {4, 200}, {5, 100}, {6, 40}, {7, 20}};
  for (const auto& [position, step] : steps) EXPECT_EQ(SurfaceStep(20, ScanRatioOfPosition(position)), step) << position;
  EXPECT_EQ(SurfaceStep(20, 0), 0);
  EXPECT_EQ(SurfaceStep(20, 40), 0);  // a ratio above the block count gives no step
}

TEST(CDMediaTest, CleanDiscPassesBothDataTests) {
  VT_REQUIRE_TOOL("genisoimage");
  test::TempDir dir;
  MediaTestRig rig(test::MakeTestIso(dir));
  ASSERT_EQ(rig.analysis, 2);
  ASSERT_EQ(rig.reader->ReaderCount(), 1);
  SetOptionValue(TOption::ScanRatioBar, 7);
  const uint8_t retries = rig.rig.emu->Mode().ReadRetryCount();
  rig.rig.emu->ClearLog();

  TCDMediaTest& t = rig.RunTest();
  EXPECT_TRUE(t.Running);
  EXPECT_FALSE(rig.list->Cancelled);
  EXPECT_EQ(rig.runner.captions, (std::vector<std::string>{"CD Media Test", "Testing CD File System (D:)",
                                                            "Testing Data CD Surface (D:)"}));
  const int64_t size = rig.reader->GetVolumeSize();
  EXPECT_EQ(ProbeReads(*rig.rig.emu), size_t(size / 20));
  EXPECT_EQ(t.SurfaceCount(), 1);
  EXPECT_FALSE(t.IsSurfaceInterrupted());
  EXPECT_EQ(t.SurfaceZoneCount(0), 0);
  EXPECT_EQ(t.Surface(0)->Result, ssLastReadable);
  EXPECT_EQ(t.TotalMax, uint32_t(size / 20 * 20));
  EXPECT_EQ(t.TotalValue, t.TotalMax);
  EXPECT_EQ(rig.rig.emu->Mode().ReadRetryCount(), retries);

  TFileSystemSessionReport* report = t.GetSessionReport(0);
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(t.GetSessionReport(1), nullptr);
  EXPECT_TRUE(report->Valid);
  EXPECT_FALSE(report->Terminated);
  EXPECT_EQ(report->UnreadableFolderCount(), 0);
  EXPECT_TRUE(report->HasPrimary());
  EXPECT_TRUE(report->HasJoliet());
  EXPECT_TRUE(report->TerminatorSeen);
  EXPECT_EQ(report->GetVolumeId(), "MEDIA");
  EXPECT_EQ(report->GetApplicationId(), "TEST APP");
  EXPECT_EQ(report->GetVolumeSpaceSize(), size);
  EXPECT_EQ(report->VolumeStart, 0);
  EXPECT_EQ(report->AreaLength, rig.reader->GetAreaLength(0));
  ASSERT_TRUE(report->Files);
  EXPECT_EQ(report->Files->FileCount(), 4);
  EXPECT_EQ(report->Files->FolderCount(), 3);
  EXPECT_EQ(report->Files->GetItem(0)->ParentId >> 16, 1);
}

TEST(CDMediaTest, DamagedDiscRecordsUnreadableFoldersAndZones) {
  VT_REQUIRE_TOOL("genisoimage");
  test::TempDir dir;
  MediaTestRig rig(test::MakeTestIso(dir));
  SetOptionValue(TOption::ScanRatioBar, 7);
  const uint32_t folder = FolderSector(*rig.reader, "\\A\\B\\");
  // A sector inside a file (each is 15 sectors long) that another probe reads.
  uint32_t file = 0;
  for (const char* name : {"one.txt", "two.bin", "three.txt", "top.txt"})
    if (const uint32_t s = FileSector(*rig.reader, name) + 10; s / 20 != folder / 20) file = s;
  ASSERT_NE(file, 0u);
  for (uint32_t s : {folder, file})
    rig.rig.emu->AddFault({platform::FaultKind::Sense, int32_t(s), int32_t(s), {3, 0x11, 0}, 0});

  TCDMediaTest& t = rig.RunTest();
  EXPECT_TRUE(t.Running);
  TFileSystemSessionReport* report = t.GetSessionReport(0);
  ASSERT_NE(report, nullptr);
  ASSERT_EQ(report->UnreadableFolderCount(), 1);
  EXPECT_EQ(report->GetUnreadableFolderSector(0), int32_t(folder));
  EXPECT_EQ(report->GetUnreadableFolderPath(0), "D:\\A\\B\\");
  ASSERT_TRUE(report->Files);
  EXPECT_EQ(report->Files->FileCount(), 3);  // one.txt lies in the folder that cannot be read

  // One zone per probe that touches a bad sector, at the probe's start.
  const std::set<int32_t> starts = {int32_t(folder / 20 * 20), int32_t(file / 20 * 20)};
  ASSERT_EQ(t.SurfaceZoneCount(0), 2);
  const auto zones = t.SurfaceZones(0);
  ASSERT_EQ(zones.size(), 2u);
  std::set<int32_t> found;
  for (const TScanZone& z : zones) {
    found.insert(z.first);
    EXPECT_EQ(z.count, 20);
  }
  EXPECT_EQ(found, starts);
}

TEST(CDMediaTest, ScanRatioBelowOneVolumeStepScansNothing) {
  VT_REQUIRE_TOOL("genisoimage");
  test::TempDir dir;
  MediaTestRig rig(test::MakeTestIso(dir));
  ASSERT_LT(rig.reader->GetVolumeSize(), 2000);
  SetOptionValue(TOption::TestPageFileSystemTestIncludedCfgCheckBox, 0);
  rig.rig.emu->ClearLog();
  TCDMediaTest& t = rig.RunTest();  // the default ratio: 20 sectors every 2000
  EXPECT_EQ(rig.runner.captions, (std::vector<std::string>{"CD Media Test", "Testing Data CD Surface (D:)"}));
  EXPECT_EQ(ProbeReads(*rig.rig.emu), 0u);
  EXPECT_EQ(t.Surface(0)->Result, ssLastReadable);
  EXPECT_EQ(t.SurfaceCount(), 1);
  EXPECT_EQ(t.GetSessionReport(0), nullptr);
}

TEST(CDMediaTest, CancelDuringTheSurfaceScanInterruptsIt) {
  VT_REQUIRE_TOOL("genisoimage");
  test::TempDir dir;
  MediaTestRig rig(test::MakeTestIso(dir));
  SetOptionValue(TOption::ScanRatioBar, 7);
  const uint8_t retries = rig.rig.emu->Mode().ReadRetryCount();
  rig.onPump = [&](THeadlessProgressForm& f) {
    if (rig.runner.lastCaption == "Testing Data CD Surface (D:)" && f.Panel(0).GetValue() >= 40)
      f.PressButton(mrCancel);
  };
  TCDMediaTest& t = rig.RunTest();
  EXPECT_TRUE(rig.list->Cancelled);
  EXPECT_FALSE(t.Running);
  EXPECT_TRUE(t.IsSurfaceInterrupted());
  EXPECT_EQ(t.SurfaceCount(), 0);
  EXPECT_EQ(rig.rig.emu->Mode().ReadRetryCount(), retries);
  // The file-system test before it had finished.
  ASSERT_NE(t.GetSessionReport(0), nullptr);
  EXPECT_FALSE(t.GetSessionReport(0)->Terminated);
}

TEST(CDMediaTest, RemovedDiscStopsEitherTest) {
  VT_REQUIRE_TOOL("genisoimage");
  for (const char* caption : {"Testing CD File System (D:)", "Testing Data CD Surface (D:)"}) {
    SCOPED_TRACE(caption);
    test::TempDir dir;
    MediaTestRig rig(test::MakeTestIso(dir));
    SetOptionValue(TOption::ScanRatioBar, 7);
    rig.onPump = [&](THeadlessProgressForm& f) {
      if (rig.runner.lastCaption == caption && f.Panel(0).GetValue() >= 2 && rig.rig.emu->HasDisc())
        rig.rig.emu->RemoveDisc();
    };
    TCDMediaTest& t = rig.RunTest();
    EXPECT_FALSE(rig.list->Cancelled);
    EXPECT_FALSE(t.Running);
    ASSERT_NE(t.GetSessionReport(0), nullptr);
    const bool inFileSystem = std::string(caption).find("System") != std::string::npos;
    EXPECT_EQ(t.GetSessionReport(0)->Terminated, inFileSystem);
    EXPECT_EQ(t.IsSurfaceInterrupted(), !inFileSystem);
    EXPECT_EQ(rig.runner.captions.size(), inFileSystem ? 2u : 3u);
  }
}

TEST(CDMediaTest, AudioDiscGetsTheQualityTestOnly) {
  VT_REQUIRE_TOOL("sox");
  struct Case {
    int32_t overlap;
    int32_t tested;  // 7 blocks of 27 frames; with an overlap every block but the first compares fewer
  };
  for (const Case& c : {Case{0, 7 * 27}, Case{3, 27 + 6 * 24}}) {
    SCOPED_TRACE(c.overlap);
    test::TempDir dir;
    MediaTestRig rig(test::MakeAudioDisc(dir), 2);
    ASSERT_EQ(rig.analysis, 1);
    ASSERT_EQ(rig.reader->GetAudioTrackCount(), 2);
    SetOptionValue(TOption::ScanRatioBar, 7);
    SetOptionValue(TOption::TestPageAudioOverlapSpinEdit, c.overlap);
    TCDMediaTest& t = rig.RunTest();
    EXPECT_TRUE(t.Running);
    EXPECT_EQ(rig.runner.captions, (std::vector<std::string>{"CD Media Test", "Testing DAE Quality (D:)"}));
    EXPECT_EQ(t.SurfaceCount(), 0);
    EXPECT_EQ(t.GetSessionReport(0), nullptr);
    ASSERT_EQ(t.DaeCount(), 2);
    EXPECT_FALSE(t.IsDaeInterrupted());
    EXPECT_EQ(t.DaeStart(0), 0);
    EXPECT_EQ(t.DaeStart(1), 200);
    EXPECT_EQ(t.DaeTested(0), c.tested);
    EXPECT_EQ(t.DaeReadErrors(0), 0);
    EXPECT_EQ(t.DaeSyncErrors(0), 0);
    // Silence cannot be located: nothing is compared, and nothing counts as an error.
    EXPECT_EQ(t.DaeTested(1), 0);
    EXPECT_EQ(t.DaeSyncErrors(1), 0);
    // Both reads of every sampled frame were counted, and the step shows frames once.
    EXPECT_EQ(t.TotalMax, 2u * 400);
    EXPECT_EQ(t.TotalValue, t.TotalMax);
    EXPECT_EQ(t.StepMax / uint32_t(t.Divisor), 200u);
  }
}

// A held tone matches itself every 1200 bytes of the search grid: on a drive
// that reads exactly, every frame is found where it lies and nothing differs.
TEST(CDMediaTest, RepeatingMusicOnAPerfectDriveHasNoErrors) {
  VT_REQUIRE_TOOL("sox");
  test::TempDir dir;
  const auto signals = test::RepeatingSignals(dir, 200);
  test::AudioBytes audio = signals[0].bytes;  // held tone, then tone turning into noise
  audio.insert(audio.end(), signals[1].bytes.begin(), signals[1].bytes.end());
  for (int32_t overlap : {1, 3, 7}) {
    SCOPED_TRACE(overlap);
    MediaTestRig rig(test::AudioCueSheet(dir, audio, {0, 200}), 2);
    SetOptionValue(TOption::ScanRatioBar, 7);
    SetOptionValue(TOption::TestPageAudioOverlapSpinEdit, overlap);
    TCDMediaTest& t = rig.RunTest();
    ASSERT_EQ(t.DaeCount(), 2);
    for (int track : {0, 1}) {
      EXPECT_EQ(t.DaeTested(track), 27 + 6 * (27 - overlap)) << track;
      EXPECT_EQ(t.DaeReadErrors(track), 0) << track;
      EXPECT_EQ(t.DaeSyncErrors(track), 0) << track;
    }
  }
}

// Sectors the drive cannot read in the second of three songs end that
// track's test only, whether they lie in its middle or where it starts (its
// first read then finds no command, but the other tracks read): the track
// keeps what was compared before them and is marked failed, the third is
// tested too, the progress reaches its end, and no box stops the test. A
// disc of which no track reads meets a drive without a command: the fatal
// message, and the test ends without results.
TEST(CDMediaTest, AnUnreadableSectorFailsItsTrackAndTheTestGoesOn) {
  VT_REQUIRE_TOOL("sox");
  struct Case {
    const char* name;
    int32_t first, last;  // unreadable sectors
    bool fatal;
  };
  test::TempDir dir;
  const std::string cue = test::AudioCueSheet(dir, test::Songs(dir, 3, 200, 0), {0, 200, 400});
  for (const Case& c : {Case{"Middle", 300, 300, false}, Case{"Start", 200, 205, false}, Case{"All", 0, 599, true}}) {
    SCOPED_TRACE(c.name);
    MediaTestRig rig(cue, 2);
    ASSERT_EQ(rig.reader->GetAudioTrackCount(), 3);
    rig.rig.emu->AddFault({platform::FaultKind::Sense, c.first, c.last, {}, 0});
    SetOptionValue(TOption::ScanRatioBar, 7);
    SetOptionValue(TOption::TestPageAudioOverlapSpinEdit, 3);
    TScriptedMessageService boxes;
    boxes.fallback = {mrOk, false};
    TCDMediaTest& t = rig.RunTest();
    EXPECT_EQ(t.TotalValue, t.TotalMax);
    if (c.fatal) {
      ASSERT_EQ(boxes.asked.size(), 1u);
      EXPECT_EQ(boxes.asked[0].request.msg, "Fatal error. The program can not process Digital Audio Extraction.");
      EXPECT_EQ(boxes.asked[0].request.helpContext, 1409);
      EXPECT_FALSE(t.Running);
      EXPECT_TRUE(t.IsDaeInterrupted());
      EXPECT_EQ(t.DaeCount(), 0);
      continue;
    }
    EXPECT_TRUE(boxes.asked.empty());
    EXPECT_TRUE(t.Running);
    EXPECT_FALSE(t.IsDaeInterrupted());
    ASSERT_EQ(t.DaeCount(), 3);
    for (int track = 0; track < 3; ++track) {
      SCOPED_TRACE(track + 1);
      EXPECT_EQ(t.DaeStart(track), 200 * track);
      EXPECT_EQ(t.DaeFailed(track), track == 1);
      EXPECT_EQ(t.DaeReadErrors(track), 0);
      EXPECT_EQ(t.DaeSyncErrors(track), 0);
      // 200 frames in blocks of 27: 7 compared blocks, all but the first 3
      // frames shorter. The second track's reads fail before any block was
      // compared.
      EXPECT_EQ(t.DaeTested(track), track == 1 ? 0 : 27 + 6 * 24);
    }
    EXPECT_FALSE(t.DaeFailed(3));  // no track there
  }
}

TEST(CDMediaTest, RatioSamplesTheAudioTrack) {
  VT_REQUIRE_TOOL("sox");
  test::TempDir dir;
  MediaTestRig rig(test::MakeAudioDisc(dir), 2);
  SetOptionValue(TOption::ScanRatioBar, 4);  // 0.1: 20 of the 200 frames, fewer than one block
  TCDMediaTest& t = rig.RunTest();
  ASSERT_EQ(t.DaeCount(), 2);
  EXPECT_EQ(t.DaeTested(0), 0);
  EXPECT_EQ(t.TotalMax, 2u * 40);
  EXPECT_EQ(t.TotalValue, t.TotalMax);
}

TEST(CompareOverlapBlock, FindsTheFrameAndCountsDifferingFrames) {
  constexpr size_t kFrame = 2352;
  // Frame 0 is silence, -1 a constant passage; the others noise of their own.
  auto frames = [](std::initializer_list<int> ids) {
    std::vector<uint8_t> data;
    for (int id : ids) {
      uint32_t x = uint32_t(id) * 2654435761u;
      for (size_t i = 0; i < kFrame; ++i) {
        x = x * 1103515245u + 12345u;
        data.push_back(id > 0 ? uint8_t(x >> 24) : id < 0 ? 0xFF : 0);
      }
    }
    return data;
  };
  const auto first = frames({1, 2, 3, 4});
  struct Case {
    std::vector<uint8_t> second;
    int32_t answer, count;
  };
  const Case cases[] = {
      {frames({9, 1, 2, 3, 4}), 0, 4},  // found one frame in: all three that follow agree
      {frames({1, 2, 5, 4}), 1, 4},     // one frame differs
      {frames({8, 8, 1, 2}), 0, 2},     // only one frame follows the match
      {frames({8, 8, 8, 1}), -1, 4},    // nothing follows it
      {frames({5, 6, 7, 8}), -1, 4},    // not found
  };
  for (const Case& c : cases) {
    int32_t count = int32_t(c.second.size() / kFrame);
    EXPECT_EQ(CompareOverlapBlock(first.data(), 4, 0, count, c.second.data(), 1), c.answer);
    EXPECT_EQ(count, c.count);
  }
  // Neither silence nor a constant frame can be located: nothing is compared.
  for (const auto& unplaceable : {frames({0, 1}), frames({-1, 1})}) {
    int32_t count = 2;
    EXPECT_EQ(CompareOverlapBlock(unplaceable.data(), 2, 0, count, frames({-1, -1, 2, 1}).data(), 1), 0);
    EXPECT_EQ(count, 0);
  }
}

// The disc goes after every command count of a media test: the test ends
// interrupted, in the file-system test or the surface test, and no message
// is shown more than once.
TEST(CDMediaTest, RemovalAtEveryStepInterruptsTheTest) {
  VT_REQUIRE_TOOL("genisoimage");
  test::TempDir dir;
  const std::string iso = test::MakeTestIso(dir);
  const auto run = [&](uint32_t removeAfter, int* used) {
    MediaTestRig rig(iso);
    SetOptionValue(TOption::ScanRatioBar, 7);
    int commands = 0;
    rig.beforeCommand = [&] { ++commands; };
    TScriptedMessageService boxes;
    boxes.fallback = {mrOk, false};
    if (removeAfter) rig.rig.emu->RemoveAfterCommands(removeAfter);
    TCDMediaTest& t = rig.RunTest();
    if (used) *used = commands;
    if (!removeAfter) {
      EXPECT_TRUE(t.Running);
      return;
    }
    EXPECT_FALSE(t.Running);
    const bool terminated = t.GetSessionReport(0) && t.GetSessionReport(0)->Terminated;
    EXPECT_TRUE(terminated || t.IsSurfaceInterrupted() || !t.GetSessionReport(0));
    test::ExpectNothingSaidTwice(boxes);
  };
  test::SweepRemovals(run, 60, 11);
}

}  // namespace
}  // namespace vt
