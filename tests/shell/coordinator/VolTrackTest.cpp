// The coordinator against emulated drives: start-up with its entries and
// messages, the registry's lookups and queries, stored images and their
// mirrors, disc arrival and removal (also while an operation pumps events),
// the busy callback, the command-line switch and the working folders.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>

#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include "disc/scsi/api_ASPI.h"
#include "foundation/kCfgFile.h"
#include "foundation/kMsgService.h"
#include "foundation/kOptions.h"
#include "foundation/ui/kDialogs.h"
#include "foundation/ui/kPathBox.h"
#include "platform/pDevices.h"
#include "platform/pEmulatedDrive.h"
#include "platform/pInstanceLock.h"
#include "shell/coordinator/VolTrack.h"
#include "shell/explorer/Explorer.h"
#include "shell/explorer/dFldList.h"
#include "tests/shell/shellRig.h"
#include "tests/disc/udfImageBuilder.h"
#include "tests/shell/trackRig.h"
#include "tests/support/isoImage.h"
#include "tests/support/testEnv.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
using test::DriveRig;
using test::MakeNestedDisc;
using test::PumpDeferred;
using test::PumpUntil;
using test::OptionScope;

// The fixture's base provides dir and images, the folder the stored images are read from; listen
// decides whether a started coordinator hears the platform's disc notices.
class VolTrackTest : public test::OwnCoordinatorTest {
 protected:
  // The tests report disc changes themselves, unless they test the notices.
  std::unique_ptr<TVTrack> Start(const std::vector<std::string>& params = {}) const {
    return test::CoordinatorRig::StartedCoordinator(listen, params);
  }
  // Started as the program starts: the stored images read ahead, while
  // `meanwhile` runs (the splash, the drives).
  std::unique_ptr<TVTrack> StartWithImagesReadAhead(const std::function<void()>& meanwhile = {}) const {
    // The read-ahead is begun before meanwhile and StartUp, so whatever meanwhile changes (a
    // setting, the drives) happens after it and before the entries are listed. A failed start-up
    // is recorded, but the coordinator is still returned.
    std::unique_ptr<TVTrack> track = test::CoordinatorRig::NewCoordinator(listen);
    track->PrefetchStoredImages();
    if (meanwhile) meanwhile();
    EXPECT_TRUE(track->StartUp({}));
    return track;
  }
  // A short image of the disc, read whole and saved into the images folder.
  void SaveImageOf(const std::string& iso, const std::string& fileName) {
    // The helper's own drive rig and quiet message service end with it, so the caller's drives and
    // messages see nothing of this start-up.
    DriveRig drives({iso});
    TScriptedMessageService quiet;
    auto track = Start();
    ASSERT_GE(track->GetEntryCount(), 1);
    std::shared_ptr<TVolume> volume = track->Entries[0]->Volume;
    ASSERT_TRUE(volume);
    ASSERT_TRUE(volume->ReadSubtree(0, nullptr));
    ASSERT_EQ(volume->SaveToFile((images / fileName).string()), 0);
  }
  bool listen = false;
};

// The configuration is written at the very end of a run; when that fails the
// user is told, through the program's message boxes, which go only after it.
TEST(EndOfRun, AFailedConfigurationSaveIsTheLastMessage) {
  test::TempDir dir;
  test::WriteTextFile(dir / "file", "a file where a folder should be");
  TConfigFile* const saved = ConfigFile;
  // The configuration's path runs through a regular file, so writing it at the end of the run must
  // fail.
  ConfigFile = new TConfigFile((dir / "file" / "VANTOREL.CFG").string());
  ConfigFile->WriteString("peDateFormat.Value", "1");
  // The program's boxes are installed first and the scripted service over them. EndRun must delete
  // the configuration, report the failure once as a system message, and take the scripted service
  // away afterwards.
  InstallMessageBoxes();
  auto* boxes = new TScriptedMessageService;
  EndRun();
  EXPECT_EQ(ConfigFile, nullptr);
  ASSERT_EQ(boxes->systemMessages.size(), 1u);
  EXPECT_EQ(boxes->systemMessages[0].second,
            "Unable to save configuration data.\n\rPossible disk is write-protected.");
  EXPECT_NE(&MessageService(), boxes) << "the boxes go after the configuration";
  delete boxes;  // it puts back the boxes it found
  // The globals changed here are put back, ConfigFile to the object the test found.
  SetMessageService(nullptr);
  SetFatalErrorReporter(nullptr);
  ConfigFile = saved;
}

// The image is saved before the empty rig is made, since SaveImageOf needs a drive. Started with
// no drive at all, the coordinator lists no entry, not even the stored image, and still opens one
// window, which goes with it.
TEST_F(VolTrackTest, StartUpWithoutDrivesSaysSoAndLoadsNoImage) {
  VT_REQUIRE_TOOL("genisoimage");
  SaveImageOf(MakeNestedDisc(dir, "one", "ONE"), "one.CDI");
  DriveRig none({});
  TScriptedMessageService msgs;
  auto track = Start();
  EXPECT_EQ(track->GetEntryCount(), 0);
  ASSERT_EQ(msgs.asked.size(), 1u);
  EXPECT_EQ(msgs.asked[0].request.helpContext, 1600);
  EXPECT_NE(msgs.asked[0].request.msg.find("CD/DVD drive is not detected"), std::string::npos);
  EXPECT_EQ(TExplorerForm::Windows().size(), 1u);
  track.reset();
  EXPECT_TRUE(TExplorerForm::Windows().empty());
}

// Without access to the optical drives the program says so and ends: no window.
TEST_F(VolTrackTest, StartUpWithoutDriveAccessEndsWithTheRightsMessage) {
  // A drive without a disc. The coordinator is made directly so that RightsCheck can be replaced
  // before StartUp.
  DriveRig drives({""});
  TScriptedMessageService msgs;
  TVTrack track;
  track.RightsCheck = [] { return false; };
  EXPECT_FALSE(track.StartUp({}));
  ASSERT_EQ(msgs.asked.size(), 1u);
  // rfind with position 0 checks that the message begins with the text.
  EXPECT_EQ(msgs.asked[0].request.msg.rfind("Read and write access to the CD/DVD drives is necessary", 0), 0u);
  // A refused start-up asks once for the program to end and opens no window.
  EXPECT_EQ(msgs.terminateRequests, 1);
  EXPECT_TRUE(TExplorerForm::Windows().empty());
  EXPECT_EQ(track.GetEntryCount(), 0);
}

// A fault of the program while it starts reaches the one handler: its line on
// standard error, the fatal error said, and the program ends.
TEST_F(VolTrackTest, StartUpFaultIsSaidAsAFatalError) {
  DriveRig drives({""});
  TScriptedMessageService msgs;
  TVTrack track;
  // The check throws instead of answering, so StartUp must catch the exception itself; standard
  // error is captured around the call to find the handler's line.
  track.RightsCheck = []() -> bool { throw std::logic_error("broken check"); };
  testing::internal::CaptureStderr();
  EXPECT_FALSE(track.StartUp({}));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("The operation stopped on an internal error: broken check"), std::string::npos) << err;
  ASSERT_EQ(msgs.asked.size(), 1u);
  EXPECT_EQ(msgs.asked[0].request.msg.rfind("Fatal error. Unable to run Vantorel.", 0), 0u);
  EXPECT_EQ(msgs.terminateRequests, 1);
  EXPECT_TRUE(TExplorerForm::Windows().empty());
}

// The switch sets the stored access method, which holds for later runs.
TEST_F(VolTrackTest, StartUpSwitchChoosesTheStoredAccessMethod) {
  DriveRig drives({""});
  TScriptedMessageService msgs;
  // With 0 stored, /aspi stores 1, /Default stores 0, and an unknown word keeps what is stored.
  // Each coordinator is discarded at once; only the option matters.
  SetOptionValue(TOption::peHardwareAccess, 0);
  Start({"/aspi"});
  EXPECT_EQ(OptionValue(TOption::peHardwareAccess), 1);
  Start({"/Default"});
  EXPECT_EQ(OptionValue(TOption::peHardwareAccess), 0);
  Start({"/other"});
  EXPECT_EQ(OptionValue(TOption::peHardwareAccess), 0);
}

// Through the ASPI-style layer the program finds the same drives and discs.
TEST_F(VolTrackTest, StartUpThroughTheAspiLayerFindsTheDrivesAndTheirDiscs) {
  VT_REQUIRE_TOOL("genisoimage");
  // D: holds a disc and E: none; the entries follow the drives' order.
  DriveRig drives({MakeNestedDisc(dir, "one", "ONE"), ""});
  TScriptedMessageService msgs;
  auto track = Start({"/ASPI"});
  EXPECT_TRUE(AspiLayerLoaded());
  ASSERT_EQ(track->GetEntryCount(), 2);
  EXPECT_EQ(track->GetEntryKind(track->MakeEntryId(0)), ekDataCD);
  EXPECT_EQ(track->GetEntryCaption(track->MakeEntryId(0)), "ONE(D:)");
  EXPECT_EQ(track->GetEntryKind(track->MakeEntryId(1)), ekNoDisc);
  EXPECT_TRUE(msgs.asked.empty());
  // The layer is unloaded when the coordinator that loaded it is destroyed.
  track.reset();
  EXPECT_FALSE(AspiLayerLoaded());
}

TEST_F(VolTrackTest, StartUpBuildsDriveAndImageEntriesAndReportsBadImages) {
  VT_REQUIRE_TOOL("genisoimage");
  const std::string one = MakeNestedDisc(dir, "one", "ONE");
  const std::string two = MakeNestedDisc(dir, "two", "TWO");
  SaveImageOf(one, "one.CDI");
  // The images folder holds one good image, a file with the right extension but no image inside,
  // and a file whose name only contains the extension.
  test::WriteTextFile(images / "broken.CDI", "RIFF and nothing else");
  test::WriteTextFile(images / "x.CDI.bak", "notes kept beside the images");

  struct Case {
    std::vector<std::string> discs;
    std::vector<int32_t> kinds;
    std::vector<std::string> captions;
  };
  // Drive entries come first and the stored image last. When no drive holds its disc, as in the
  // second case, it stays a plain image entry.
  const Case cases[] = {
      // The disc of the stored image is in D: the image shows D: and the mirror icon.
      {{one}, {ekDataCD, ekMirror}, {"ONE(D:)", "ONE"}},
      {{two, ""}, {ekDataCD, ekNoDisc, ekImage}, {"TWO(D:)", "(E:)", "ONE"}},
  };
  // The images read ahead of the start-up (as the program reads them) are
  // listed and said as those read at their place.
  for (const bool readAhead : {false, true})
  for (const Case& c : cases) {
    SCOPED_TRACE(readAhead ? "read ahead" : "read in place");
    // Each run has its own drives and message service, so every combination must again give the
    // one message about broken.CDI.
    DriveRig drives(c.discs);
    TScriptedMessageService msgs;
    auto track = readAhead ? StartWithImagesReadAhead() : Start();
    ASSERT_EQ(track->GetEntryCount(), int32_t(c.kinds.size()));
    for (size_t i = 0; i < c.kinds.size(); ++i) {
      const TFolderId id = track->MakeEntryId(int32_t(i));
      EXPECT_EQ(track->GetEntryKind(id), c.kinds[i]) << i;
      EXPECT_EQ(track->GetEntryCaption(id), c.captions[i]) << i;
    }
    // broken.CDI is reported; one.CDI loads; x.CDI.bak, whose name goes on
    // after the extension, is no image and is left alone.
    ASSERT_EQ(msgs.asked.size(), 1u);
    EXPECT_NE(msgs.asked[0].request.msg.find("broken.CDI^^Image file is corrupt"), std::string::npos);
    // HelpContexts lists the help topic of every message asked; only that of the corrupt image is
    // expected.
    EXPECT_EQ(HelpContexts(msgs), (std::vector<int>{1718}));
    EXPECT_TRUE(fs::exists(images / "x.CDI.bak"));
    EXPECT_EQ(TExplorerForm::Windows().size(), 1u);
  }
}

// Images read ahead from a folder that is no longer the images folder when
// the start-up lists them (the setting changed meanwhile) are not listed:
// the start-up reads the folder of the setting.
TEST_F(VolTrackTest, ImagesReadAheadFromAnotherFolderAreNotListed) {
  VT_REQUIRE_TOOL("genisoimage");
  const std::string one = MakeNestedDisc(dir, "one", "ONE");
  const std::string two = MakeNestedDisc(dir, "two", "TWO");
  SaveImageOf(one, "one.CDI");
  const fs::path other = dir / "other";
  fs::create_directories(other);
  DriveRig drives({two});
  TScriptedMessageService msgs;
  // The images folder is changed after the read-ahead began and before StartUp. The new folder is
  // empty, so only the drive is listed and no message about the old images is given.
  auto track = StartWithImagesReadAhead([&] { SetOptionText(TOption::peImagesFolderPath, other.string() + "/"); });
  EXPECT_EQ(track->GetEntryCount(), 1);
  EXPECT_TRUE(msgs.asked.empty());
}

TEST_F(VolTrackTest, MirroredImageReturnsToItsKindWhenTheDiscLeaves) {
  VT_REQUIRE_TOOL("genisoimage");
  const std::string one = MakeNestedDisc(dir, "one", "ONE");
  SaveImageOf(one, "one.CDI");
  // Both drives hold the disc of the stored image, giving two drive entries and the image entry.
  DriveRig drives({one, one});
  TScriptedMessageService msgs;
  auto track = Start();
  ASSERT_EQ(track->GetEntryCount(), 3);
  const TFolderId d = track->MakeEntryId(0), e = track->MakeEntryId(1), image = track->MakeEntryId(2);
  // D: took the image over; E: holds the same disc but does not take it from D:.
  EXPECT_EQ(track->GetEntryKind(image), ekMirror);
  EXPECT_EQ(track->GetEntryLetter(image), 'D');
  // Mirroring shares one volume object between D: and the image entry; E: keeps a volume of its
  // own.
  EXPECT_EQ(track->Entries[0]->Volume, track->Entries[2]->Volume);
  EXPECT_NE(track->Entries[1]->Volume, track->Entries[2]->Volume);
  EXPECT_EQ(track->GetEntryKind(e), ekDataCD);
  EXPECT_EQ(track->GetFolderPath(image), "ONE\\");
  EXPECT_EQ(track->GetFolderPath(d), "D:\\");

  // A weak pointer shows whether E:'s volume is freed once its disc leaves, without keeping it
  // alive.
  std::weak_ptr<TVolume> second = track->Entries[1]->Volume;
  drives.emus[0]->RemoveDisc();
  drives.emus[1]->RemoveDisc();
  // One removal report covers both drives: each empties, and the image entry falls back to a plain
  // image with no letter. It keeps its volume without a disc, so it stays readable while its
  // drives are not.
  track->DeviceChange(false);
  EXPECT_EQ(track->GetEntryKind(d), ekNoDisc);
  EXPECT_EQ(track->GetEntryKind(e), ekNoDisc);
  EXPECT_EQ(track->GetEntryFlags(d), uint32_t(efEntryDrive));
  EXPECT_EQ(track->GetEntryCaption(d), "(D:)");
  EXPECT_EQ(track->GetEntryKind(image), ekImage);
  EXPECT_EQ(track->GetEntryLetter(image), '?');
  EXPECT_EQ(track->Entries[2]->Volume->Disc(), nullptr);
  EXPECT_TRUE(second.expired());
  EXPECT_TRUE(track->IsMediaReady(image));
  EXPECT_FALSE(track->IsMediaReady(d));

  // The disc comes back into E: this time, which now takes the image over.
  ASSERT_TRUE(drives.emus[1]->LoadFile(one));
  // Only E: holds the disc now, so it takes the image over.
  track->DeviceChange(true);
  EXPECT_EQ(track->GetEntryKind(image), ekMirror);
  EXPECT_EQ(track->GetEntryLetter(image), 'E');
  EXPECT_EQ(track->GetEntryCaption(e), "ONE(E:)");
  EXPECT_TRUE(msgs.asked.empty());
}

TEST_F(VolTrackTest, DiscChangesFollowTheDetectionOptionAndRefreshEveryWindow) {
  VT_REQUIRE_TOOL("genisoimage");
  const std::string one = MakeNestedDisc(dir, "one", "ONE");
  DriveRig drives({""});
  TScriptedMessageService msgs;
  auto track = Start();
  // A second explorer window, deleted at the end of the test, shows that disc changes reach every
  // window's drive list.
  auto* second = new TExplorerForm(track.get(), TExplorerForm::Windows()[0], TExplorerForm::vkRoot, 1);
  ASSERT_EQ(TExplorerForm::Windows().size(), 2u);
  const TFolderId d = track->MakeEntryId(0);

  ASSERT_TRUE(drives.emus[0]->LoadFile(one));
  // With detection off, an arrival report is ignored: the disc is loaded, but the entry stays
  // without one.
  SetOptionValue(TOption::peDetectCDInsertionByWindowsCfgCheckBox, 0);
  track->DeviceChange(true);
  EXPECT_EQ(track->GetEntryKind(d), ekNoDisc);

  SetOptionValue(TOption::peDetectCDInsertionByWindowsCfgCheckBox, 1);
  int arrived = 0;
  track->OnDiscArrived = [&] { ++arrived; };
  // With detection on, the same report analyses the disc and calls OnDiscArrived once.
  track->DeviceChange(true);
  EXPECT_EQ(track->GetEntryKind(d), ekDataCD);
  EXPECT_EQ(arrived, 1);
  for (TExplorerForm* w : TExplorerForm::Windows()) {
    auto* list = dynamic_cast<TFoldersList*>(w->PathBox()->Drives());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->GetCaption(0), "ONE(D:)");
  }

  // A removal report while the disc is still there keeps the entry and its session.
  int removed = 0;
  track->OnDiscRemoved = [&] { ++removed; };
  // The removal hook runs even though the disc is still in the drive; the entry keeps its kind and
  // its session 0.
  track->DeviceChange(false);
  EXPECT_EQ(removed, 1);
  EXPECT_EQ(track->GetEntryKind(d), ekDataCD);
  EXPECT_EQ(track->GetCurrentSession(d), 0);

  drives.emus[0]->RemoveDisc();
  // A report after the real removal empties the entry, and the caption without a name reaches both
  // windows.
  track->DeviceChange(false);
  EXPECT_EQ(track->GetEntryKind(d), ekNoDisc);
  for (TExplorerForm* w : TExplorerForm::Windows())
    EXPECT_EQ(dynamic_cast<TFoldersList*>(w->PathBox()->Drives())->GetCaption(0), "(D:)");
  delete second;
}

// Loads and ejects reach the coordinator as the platform's notices.
TEST_F(VolTrackTest, DiscNoticesOfThePlatformUpdateTheEntries) {
  VT_REQUIRE_TOOL("genisoimage");
  const std::string one = MakeNestedDisc(dir, "one", "ONE");
  DriveRig drives({""});
  TScriptedMessageService msgs;
  // Set before Start, so the coordinator listens for the platform's notices.
  listen = true;
  auto track = Start();
  const TFolderId d = track->MakeEntryId(0);
  ASSERT_TRUE(drives.emus[0]->LoadFile(one));
  // The notice is posted, not handled at once; PumpUntil runs events until the entry shows the
  // disc.
  platform::DeviceTable::Instance().PostDiscNotice('D', true);
  EXPECT_TRUE(PumpUntil([&] { return track->GetEntryKind(d) == ekDataCD; }));
  EXPECT_EQ(track->GetEntryName(d), "ONE");
  drives.emus[0]->RemoveDisc();
  platform::DeviceTable::Instance().PostDiscNotice('D', false);
  EXPECT_TRUE(PumpUntil([&] { return track->GetEntryKind(d) == ekNoDisc; }));
}

// A removal that arrives while a folder is read (events pumped from the busy
// callback) waits until the read has returned; the model the read uses lives on.
TEST_F(VolTrackTest, RemovalDuringAFolderReadIsDeferred) {
  VT_REQUIRE_TOOL("genisoimage");
  const std::string one = MakeNestedDisc(dir, "one", "ONE");
  DriveRig drives({one});
  TScriptedMessageService msgs;
  auto track = Start();
  const TFolderId d = track->MakeEntryId(0);
  ASSERT_EQ(track->GetEntryKind(d), ekDataCD);
  // Weak, so the test can see when the volume the read uses is freed, without holding it itself.
  std::weak_ptr<TVolume> model = track->Entries[0]->Volume;
  bool removedHook = false;
  track->OnDiscRemoved = [&] { removedHook = true; };

  TFileCollection collection;
  TFileCollectionFilter filter;
  // A recursive filter, so the read goes down into the subfolders and the callback runs again as
  // it goes.
  filter.SetFlags(ffRecursive);
  int folders = 0;
  const bool read = track->ReadFolder(
      d, &collection, nullptr,
      [&](int32_t, uint32_t, const std::string&, uint8_t) {
        // Only on the first folder: the disc leaves and is reported. The hook runs at once, but
        // the entry and its volume stay as they were until the read returns.
        if (++folders == 1) {
          drives.emus[0]->RemoveDisc();
          track->DeviceChange(false);
          EXPECT_TRUE(removedHook);
          EXPECT_EQ(track->GetEntryKind(d), ekDataCD);
          EXPECT_FALSE(model.expired());
          // A Refresh clicked meanwhile waits as well.
          track->RefreshAll(nullptr);
          EXPECT_EQ(track->GetEntryKind(d), ekDataCD);
        }
        return true;
      },
      &filter);
  (void)read;
  EXPECT_GE(folders, 1);
  // Two steps wait, the removal and the refresh. PumpDeferred runs them after the read, which
  // empties the entry and frees the volume.
  EXPECT_EQ(track->DeferredCount(), 2u);
  EXPECT_TRUE(PumpDeferred(*track));
  EXPECT_EQ(track->DeferredCount(), 0u);
  EXPECT_EQ(track->GetEntryKind(d), ekNoDisc);
  EXPECT_TRUE(model.expired());
}

TEST_F(VolTrackTest, RefreshAllReanalysesAndSessionSelectionKeepsTheDisc) {
  VT_REQUIRE_TOOL("genisoimage");
  const std::string one = MakeNestedDisc(dir, "one", "ONE");
  const std::string two = MakeNestedDisc(dir, "two", "TWO");
  DriveRig drives({one});
  TScriptedMessageService msgs;
  auto track = Start();
  const TFolderId d = track->MakeEntryId(0);
  drives.emus[0]->RemoveDisc();
  ASSERT_TRUE(drives.emus[0]->LoadFile(two));
  // Without a notice the entry still shows the old disc, until Refresh.
  EXPECT_EQ(track->GetEntryName(d), "ONE");
  track->RefreshAll(TExplorerForm::Windows()[0]);
  EXPECT_EQ(track->GetEntryName(d), "TWO");
  EXPECT_EQ(track->GetSessionCount(d), 1);

  // Choosing session 0 of a one-session disc keeps the same disc, its kind and its name.
  track->SelectSession(TExplorerForm::Windows()[0], d, 0);
  EXPECT_EQ(track->GetEntryName(d), "TWO");
  EXPECT_EQ(track->GetEntryKind(d), ekDataCD);
  EXPECT_EQ(track->GetCurrentSession(d), 0);
  // A session caption holds the entry's caption with spaces around it; an index past the sessions
  // gives an empty caption.
  EXPECT_NE(track->GetSessionCaption(d, 0).find("  TWO(D:)   "), std::string::npos);
  EXPECT_EQ(track->GetSessionCaption(d, 5), "");
  EXPECT_TRUE(msgs.asked.empty());
}

// Two sessions made by genisoimage -C/-M, the second after the usual gap.
std::string MakeTwoSessionDisc(const test::TempDir& dir) {
  // Each session is a Joliet image of one text file named after it; extra carries genisoimage's
  // options for the second session.
  const auto make = [&](const std::string& name, std::vector<std::string> extra) {
    fs::create_directories(dir / (name + "-src"));
    test::WriteTextFile(dir / (name + "-src") / (name + ".txt"), name);
    test::IsoImage(dir / (name + "-src"), dir / (name + ".iso")).Joliet().Label(name).Options(extra).Make();
    return dir / (name + ".iso");
  };
  const fs::path first = make("S1", {});
  // The second session starts after the first image's 2048-byte sectors plus the gap. -C takes the
  // previous session's start and this start; -M takes the previous image.
  const int32_t start = int32_t(fs::file_size(first) / 2048) + 11400;
  make("S2", {"-C", "0," + std::to_string(start), "-M", first.string()});
  // The cue sheet puts each image in a session of its own, one data track each, with the REM
  // SESSION line opening the second.
  test::WriteTextFile(dir / "two.cue",
                      "FILE \"S1.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n"
                      "REM SESSION 02\n"
                      "FILE \"S2.iso\" BINARY\n  TRACK 02 MODE1/2048\n    INDEX 01 00:00:00\n");
  return (dir / "two.cue").string();
}

TEST_F(VolTrackTest, SessionSelectionShowsTheChosenSession) {
  VT_REQUIRE_TOOL("genisoimage");
  const std::string disc = MakeTwoSessionDisc(dir);
  DriveRig drives({disc});
  TScriptedMessageService msgs;
  auto track = Start();
  const TFolderId d = track->MakeEntryId(0);
  // A disc of two sessions opens on the last one, index 1, whose volume is S2.
  ASSERT_EQ(track->GetSessionCount(d), 2);
  EXPECT_EQ(track->GetCurrentSession(d), 1);
  EXPECT_EQ(track->GetEntryName(d), "S2");
  EXPECT_EQ(track->GetSessionCaption(d, 0).rfind("  S1(D:)   ", 0), 0u);
  EXPECT_EQ(track->GetCurrentSession(d), 1);  // the query puts the current session back

  TExplorerForm* window = TExplorerForm::Windows()[0];
  // Choosing session 0 shows the first session's volume while the disc stays a data disc.
  track->SelectSession(window, d, 0);
  EXPECT_EQ(track->GetCurrentSession(d), 0);
  EXPECT_EQ(track->GetEntryName(d), "S1");
  EXPECT_EQ(track->GetEntryKind(d), ekDataCD);
  // A removal notice while the disc stays keeps the chosen session.
  track->DeviceChange(false);
  EXPECT_EQ(track->GetCurrentSession(d), 0);
  EXPECT_EQ(track->GetEntryName(d), "S1");
  // Choosing 1 again brings the last session's volume back.
  track->SelectSession(window, d, 1);
  EXPECT_EQ(track->GetEntryName(d), "S2");
  EXPECT_TRUE(msgs.asked.empty());
}

// A disc whose path tables (primary and Joliet, both byte orders) point past
// the end of the volume (ECMA-119 8.4.14 to 8.4.17).
std::string BreakPathTables(const std::string& iso) {
  // Sectors 16 and 17 hold the primary and the Joliet descriptors here; in each, the four 4-byte
  // fields from offset 140 are overwritten. The broken disc is written as a copy, so the source
  // image is left as it was.
  std::vector<uint8_t> bytes = test::ReadFileBytes(iso);
  for (size_t sector : {16u, 17u})
    for (size_t field : {140u, 144u, 148u, 152u}) std::memset(&bytes[sector * 2048 + field], 0x7F, 4);
  const std::string broken = iso + ".broken.iso";
  test::WriteFileBytes(broken, bytes);
  return broken;
}

TEST_F(VolTrackTest, InvalidPathTableScansTheFoldersOrReportsIt) {
  VT_REQUIRE_TOOL("genisoimage");
  const std::string disc = BreakPathTables(MakeNestedDisc(dir, "one", "ONE"));
  struct Case {
    int32_t forcedScan;
    int kind;
    int32_t entryKind;
  };
  // With the forced scan on, the disc is said with a warning and kept as scanned; with it off, it
  // is said as an error and the drive shows no disc.
  for (const Case& c : {Case{1, mkWarning, ekDataCD}, Case{0, mkError, ekNoDisc}}) {
    // The option is set before the drives are made and the start-up analyses the disc.
    SetOptionValue(TOption::irApplyForcedScan, c.forcedScan);
    DriveRig drives({disc});
    TScriptedMessageService msgs;
    // The message box is answered OK so that the start-up can go on.
    msgs.Then(mrOk);
    auto track = Start();
    const TFolderId d = track->MakeEntryId(0);
    ASSERT_EQ(msgs.asked.size(), 1u) << c.forcedScan;
    EXPECT_EQ(msgs.asked[0].request.msg.rfind("Disk in the drive D: seems to contain invalid Path Table.^^", 0), 0u);
    EXPECT_EQ(msgs.asked[0].request.kind, c.kind);
    EXPECT_EQ(msgs.asked[0].request.helpContext, 1401);
    EXPECT_EQ(track->GetEntryKind(d), c.entryKind);
    if (c.entryKind == ekDataCD) {
      // The scanned tree lists the disc's folders: the root, Docs, Docs/Deep and Empty folder.
      EXPECT_EQ(track->GetEntryName(d), "ONE");
      EXPECT_EQ(track->GetSubfolderCount(d), 4);
    }
  }
}

// A packet-written disc whose newest table (its last sector) cannot be read
// shows the state before, and says so once, when the disc is analysed;
// choosing its session again later says nothing more.
TEST_F(VolTrackTest, AnEarlierStateOfAPacketWrittenDiscIsSaidOnce) {
  VT_REQUIRE_TOOL("mkudffs");
  const std::string image = (dir / "states.img").string();
  // A UDF image of 3000 blocks of 2048 bytes, made as for a CD-R; two states are then appended,
  // the second adding new.txt.
  ASSERT_EQ(test::Run({"mkudffs", "-b", "2048", "--media-type=cdr", "--label=STATES", image, "3000"}).exitCode, 0);
  std::vector<uint8_t> bytes = test::ReadFileBytes(image);
  ASSERT_TRUE(test::AppendVatState(bytes, {{"old.txt", {'o'}}}));
  ASSERT_TRUE(test::AppendVatState(bytes, {{"old.txt", {'o'}}, {"new.txt", {'n'}}}));
  test::WriteFileBytes(image, bytes);
  // The index of the image's last 2048-byte sector, which the drive file's sense line makes
  // unreadable.
  const size_t last = bytes.size() / 2048 - 1;
  test::WriteTextFile(dir / "states.vtdrive",
                      "disc " + image + "\nsense " + std::to_string(last) + "-" + std::to_string(last) + " 3/11/00\n");
  DriveRig drives({(dir / "states.vtdrive").string()});
  TScriptedMessageService msgs;
  // Only the messages about the latest state are counted, so other messages at start-up do not
  // matter.
  const auto told = [&] {
    std::vector<const TMessageRequest*> out;
    for (const auto& a : msgs.asked)
      if (a.request.msg.rfind("The latest state", 0) == 0) out.push_back(&a.request);
    return out;
  };
  auto track = Start();
  const TFolderId d = track->MakeEntryId(0);
  ASSERT_EQ(told().size(), 1u);
  EXPECT_EQ(told()[0]->msg,
            "The latest state of the disc in D: could not be read; an earlier state is shown.^^The files of the "
            "latest state may still be found with Scan UDF Disc.");
  EXPECT_EQ(told()[0]->kind, mkWarning);
  EXPECT_EQ(track->GetEntryName(d), "STATES");
  TFileCollection root;
  ASSERT_TRUE(track->Entries[0]->Volume->FillCollection(&root, d, nullptr, nullptr, nullptr));
  // The root shows the earlier state: old.txt alone, without new.txt.
  ASSERT_EQ(root.FileCount(), 1);
  EXPECT_EQ(root.GetName(0), "old.txt");
  track->SelectSession(TExplorerForm::Windows()[0], d, track->GetCurrentSession(d));
  EXPECT_EQ(told().size(), 1u);
}

// A disc whose Joliet descriptor cannot be read is shown by its ISO 9660
// names, and says so when it is analysed, with the topic's help.
TEST_F(VolTrackTest, JolietNamesLostWithTheirDescriptorAreSaid) {
  VT_REQUIRE_TOOL("genisoimage");
  fs::create_directories(dir / "src" / "My Documents");
  test::WriteTextFile(dir / "src" / "My Documents" / "Quarterly report.txt", "figures");
  const std::string iso = test::IsoImage(dir / "src", dir / "joliet.iso").Joliet().Label("LOST").Make();
  // The drive file makes sector 17 unreadable, where this image keeps its Joliet descriptor.
  test::WriteTextFile(dir / "lost.vtdrive", "disc " + iso + "\nsense 17-17 3/11/00\n");
  DriveRig drives({(dir / "lost.vtdrive").string()});
  TScriptedMessageService msgs;
  auto track = Start();
  const TFolderId d = track->MakeEntryId(0);
  ASSERT_EQ(msgs.asked.size(), 1u);
  EXPECT_EQ(msgs.asked[0].request.msg,
            "The disc in D: holds a volume descriptor that could not be read or is damaged (sector 17): its long "
            "(Joliet) names, if it has them, are lost.^^Its files and folders are listed, copied and rescued under "
            "their ISO 9660 names, which may be short and in capitals.");
  EXPECT_EQ(msgs.asked[0].request.kind, mkWarning);
  EXPECT_EQ(msgs.asked[0].request.helpContext, 1728);
  TFileCollection root;
  ASSERT_TRUE(track->Entries[0]->Volume->FillCollection(&root, d, nullptr, nullptr, nullptr));
  ASSERT_EQ(root.FolderCount(), 1);
  // The folder is listed under its short ISO 9660 name: "My Documents" cut to eight capitals, with
  // the space as an underscore.
  EXPECT_EQ(root.GetName(-1), "MY_DOCUM");
}

TEST_F(VolTrackTest, DataDiscWithoutFileSystemIsReportedAndKeepsItsKind) {
  const std::string blank = (dir / "blank.iso").string();
  // 300 sectors of zeros: a data disc with no file system at all.
  test::WriteFileBytes(blank, std::vector<uint8_t>(300 * 2048, 0));
  DriveRig drives({blank});
  TScriptedMessageService msgs;
  auto track = Start();
  const TFolderId d = track->MakeEntryId(0);
  ASSERT_EQ(msgs.asked.size(), 1u);
  EXPECT_EQ(msgs.asked[0].request.msg,
            "Unknown file system or unreadable system area on disc in D: ^^Please click on Help button to see a "
            "possible solution.");
  EXPECT_EQ(msgs.asked[0].request.helpContext, 1607);
  // The entry stays a data disc, but it has no folder path and nothing to read.
  EXPECT_EQ(track->GetEntryKind(d), ekDataCD);
  EXPECT_EQ(track->GetFolderPath(d), "");
  EXPECT_FALSE(track->ReadFolder(d, nullptr, nullptr, nullptr, nullptr));
}

// An image of a hard disk's UDF volume (mkudffs --media-type=hd: 512-byte
// blocks) shows no file system, and the message says what the disc holds.
TEST_F(VolTrackTest, UdfVolumeOfOtherBlocksIsSaidNotRead) {
  VT_REQUIRE_TOOL("mkudffs");
  const std::string hd = (dir / "hd.img").string();
  // 4096 blocks of 512 bytes; the tool's error text is shown if mkudffs fails.
  const auto made = test::Run({"mkudffs", "--media-type=hd", "--label=HD", hd, "4096"});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  DriveRig drives({hd});
  TScriptedMessageService msgs;
  auto track = Start();
  ASSERT_EQ(msgs.asked.size(), 1u);
  EXPECT_EQ(msgs.asked[0].request.msg,
            "Unknown file system or unreadable system area on disc in D: ^^The disc holds a UDF volume of 512-byte "
            "blocks, which Vantorel does not read (it reads UDF volumes of 2048-byte blocks).^^Please click on Help "
            "button to see a possible solution.");
  EXPECT_EQ(msgs.asked[0].request.helpContext, 1607);
  EXPECT_EQ(track->GetEntryKind(track->MakeEntryId(0)), ekDataCD);
}

TEST_F(VolTrackTest, ForcedScanWithoutAReadyDriveSaysSo) {
  // A drive without a disc, so the forced scan has nothing to read.
  DriveRig drives({""});
  TScriptedMessageService msgs;
  auto track = Start();
  track->ForcedScan(TExplorerForm::Windows()[0]);
  ASSERT_EQ(msgs.asked.size(), 1u);
  EXPECT_EQ(msgs.asked[0].request.msg, "No disk is inserted or drive is not ready");
  EXPECT_EQ(msgs.asked[0].request.helpContext, 1708);
}

TEST_F(VolTrackTest, AudioAndMixedDiscsListTheirTracks) {
  VT_REQUIRE_TOOL("genisoimage");
  const std::string iso = MakeNestedDisc(dir, "one", "ONE");
  // 500 audio sectors of 2352 bytes, all zero, shared by both cue sheets.
  test::WriteFileBytes(dir / "audio.bin", std::vector<uint8_t>(500 * 2352, 0));
  // Two audio tracks whose numbers are filled in by snprintf, the second starting four seconds in.
  const std::string audioTracks =
      "FILE \"audio.bin\" BINARY\n  TRACK %d AUDIO\n    INDEX 01 00:00:00\n"
      "  TRACK %d AUDIO\n    INDEX 01 00:04:00\n";
  char text[512];
  std::snprintf(text, sizeof text, audioTracks.c_str(), 1, 2);
  test::WriteTextFile(dir / "audio.cue", text);
  // The mixed disc puts a data track first, so its audio tracks are numbered 2 and 3.
  std::snprintf(text, sizeof text, ("FILE \"one.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n" +
                                    audioTracks).c_str(), 2, 3);
  test::WriteTextFile(dir / "mixed.cue", text);

  DriveRig drives({(dir / "audio.cue").string(), (dir / "mixed.cue").string()});
  TScriptedMessageService msgs;
  auto track = Start();
  const TFolderId audio = track->MakeEntryId(0), mixed = track->MakeEntryId(1);
  EXPECT_EQ(track->GetEntryKind(audio), ekAudioCD);
  // An audio disc is flagged as audio, in a drive and analysed; its size is the audio file's whole
  // length, 500 * 2352 bytes.
  EXPECT_EQ(track->GetEntryFlags(audio), uint32_t(efEntryAudio | efEntryDrive | efEntryAnalysed));
  EXPECT_EQ(track->GetEntryCaption(audio), "Audio CD(D:)");
  ASSERT_TRUE(track->Entries[0]->AudioTracks);
  EXPECT_EQ(track->Entries[0]->AudioTracks->FileCount(), 2);
  EXPECT_EQ(track->Entries[0]->AudioTracks->GetName(0), "Track01.cda");
  EXPECT_EQ(track->GetEntrySize(audio), 500 * 2352);
  EXPECT_NE(track->GetEntryDate(audio), 0u);

  EXPECT_EQ(track->GetEntryKind(mixed), ekMixedCD);
  EXPECT_EQ(track->GetEntryFlags(mixed), uint32_t(efEntryData | efEntryAudio | efEntryDrive | efEntryAnalysed));
  EXPECT_EQ(track->GetEntryName(mixed), "ONE");
  ASSERT_TRUE(track->Entries[1]->AudioTracks);
  EXPECT_EQ(track->Entries[1]->AudioTracks->FileCount(), 2);
  EXPECT_GT(track->GetEntrySize(mixed), 0);  // the volume's size
  EXPECT_TRUE(msgs.asked.empty());

  // When the discs leave, the track lists go with them.
  drives.emus[0]->RemoveDisc();
  drives.emus[1]->RemoveDisc();
  track->DeviceChange(false);
  EXPECT_FALSE(track->Entries[0]->AudioTracks);
  EXPECT_FALSE(track->Entries[1]->AudioTracks);
  EXPECT_EQ(track->GetEntrySize(audio), -1);
}

// ---- Registry lookups and queries ---------------------------------------------------------

std::unique_ptr<TVolumeEntry> MakeEntry(const std::string& name, uint16_t kind, uint8_t flags, char letter,
                                        std::shared_ptr<TVolume> volume = nullptr) {
  // Builds an entry by hand, with no drive or reader behind it; the volume, if any, is moved in.
  auto e = std::make_unique<TVolumeEntry>();
  e->Name = name;
  e->Kind = kind;
  e->Flags = flags;
  e->Letter = letter;
  e->Volume = std::move(volume);
  return e;
}

std::shared_ptr<TVolume> MakeVolume(const std::string& label, int64_t size, uint64_t created) {
  auto v = std::make_shared<TVolume>();
  // Both header strings take the label; size, label and creation time are what SameVolume
  // compares.
  v->Header().Strings = {label, label};
  v->Header().Size = size;
  v->Header().CreationTime = created;
  return v;
}

TEST(VolumeRegistry, LookupsFollowTheIdAndNameRules) {
  TVolumeEntries entries;
  const auto backup = MakeVolume("BACKUP", 1000, 7);
  // Four entries: an empty drive D:, a data disc in E:, and two stored images, the last one equal
  // to E:'s volume in size, label and time but a different object.
  entries.push_back(MakeEntry("", ekNoDisc, efEntryDrive, 'D'));
  entries.push_back(MakeEntry("BACKUP", ekDataCD, efEntryDrive | efEntryData, 'E', backup));
  entries.push_back(MakeEntry("Photos", ekImage, efEntryData, '?', MakeVolume("PHOTOS", 500, 1)));
  entries.push_back(MakeEntry("Backup", ekImage, efEntryData, '?', MakeVolume("BACKUP", 1000, 7)));

  struct IdCase {
    TFolderId id;
    int expected;  // entry index, -1 none
  };
  // The cases show two forms of id. With the upper 16 bits set, the id names entry (upper - 1) and
  // the lower bits are ignored: 3 << 16 and (3 << 16) | 5 both give index 2. Otherwise the id is
  // the index itself. Indexes past the four entries, such as 4 and 5 << 16, and negative ids find
  // none.
  for (const IdCase& c : {IdCase{2, 2}, IdCase{3 << 16, 2}, IdCase{(3 << 16) | 5, 2}, IdCase{0, 0},
                          IdCase{-1, -1}, IdCase{4, -1}, IdCase{5 << 16, -1}, IdCase{1 << 16, 0}}) {
    TVolumeEntry* found = FindVolumeEntry(c.id, entries);
    EXPECT_EQ(found, c.expected < 0 ? nullptr : entries[size_t(c.expected)].get()) << c.id;
  }

  // The same disc: same size, label and creation time; never another date or label.
  EXPECT_TRUE(SameVolume(backup.get(), entries[3]->Volume.get()));
  auto otherDate = MakeVolume("BACKUP", 1000, 8);
  auto otherCase = MakeVolume("Backup", 1000, 7);
  EXPECT_FALSE(SameVolume(backup.get(), otherDate.get()));
  EXPECT_FALSE(SameVolume(backup.get(), otherCase.get()));
  EXPECT_FALSE(SameVolume(backup.get(), nullptr));
  // The search starts at the index given: from 2 it passes over E:, whose object is backup itself,
  // and finds the equal image at 3; from 4 nothing is left.
  EXPECT_EQ(FindSharedVolumeEntry(backup.get(), entries, 2), entries[3].get());
  EXPECT_EQ(FindSharedVolumeEntry(otherDate.get(), entries, 2), nullptr);
  EXPECT_EQ(FindSharedVolumeEntry(backup.get(), entries, 4), nullptr);
  EXPECT_EQ(FindSharedVolumeEntry(nullptr, entries, 0), nullptr);

  // Size and label must both match, and the label is compared with its case, so "photos" finds
  // nothing.
  EXPECT_EQ(FindImageEntryByLabel(1000, "BACKUP", entries, 2), entries[3].get());
  EXPECT_EQ(FindImageEntryByLabel(1001, "BACKUP", entries, 2), nullptr);
  EXPECT_EQ(FindImageEntryByLabel(500, "photos", entries, 2), nullptr);

  // Names are compared whole and without case: "BACKUP" from 2 finds "Backup" at 3, and "backup"
  // from 0 finds E:'s entry at 1 whatever its kind. Neither an empty name nor the prefix "Photo"
  // matches.
  EXPECT_EQ(FindImageByName("BACKUP", entries, 2), 3);
  EXPECT_EQ(FindImageByName("backup", entries, 0), 1);
  EXPECT_EQ(FindImageByName("", entries, 0), -1);
  EXPECT_EQ(FindImageByName("Photo", entries, 0), -1);
}

TEST(VolumeRegistry, QueriesAnswerTheirDefaultsAndRenameOnlyDataDiscs) {
  OptionScope options;
  TVTrack track;
  track.Entries.push_back(MakeEntry("BACKUP", ekDataCD, efEntryDrive | efEntryData, 'E',
                                    MakeVolume("BACKUP", 123456, 42)));
  track.Entries.push_back(MakeEntry("Photos", ekImage, efEntryData, '?', MakeVolume("PHOTOS", 500, 1)));
  track.Entries.push_back(MakeEntry("Audio CD", ekAudioCD, efEntryDrive | efEntryAudio, 'F'));
  // There are three entries, so MakeEntryId(3) lies past them and gives kNoFolderId.
  const TFolderId data = track.MakeEntryId(0), image = track.MakeEntryId(1), audio = track.MakeEntryId(2);
  const TFolderId none = track.MakeEntryId(3);
  EXPECT_EQ(none, kNoFolderId);

  EXPECT_EQ(track.GetEntryCaption(data), "BACKUP(E:)");
  EXPECT_EQ(track.GetEntryCaption(image), "Photos");
  // Backslash, CR and LF are each replaced by an underscore, so "A\\B\r\n" becomes "A_B__" in the
  // caption and in the root prefix alike.
  track.Entries.push_back(MakeEntry("A\\B\r\n", ekImage, efEntryData, '?', MakeVolume("X", 1, 1)));
  EXPECT_EQ(track.GetEntryCaption(track.MakeEntryId(3)), "A_B__");
  EXPECT_EQ(track.GetRootPrefix(track.MakeEntryId(3)), "A_B__");
  track.Entries.pop_back();
  // A drive's root prefix is its letter and a colon; an image's is its name.
  EXPECT_EQ(track.GetRootPrefix(data), "E:");
  EXPECT_EQ(track.GetRootPrefix(image), "Photos");
  EXPECT_EQ(track.GetEntrySize(data), 123456);
  EXPECT_EQ(track.GetEntryDate(data), 42u);
  EXPECT_EQ(track.GetEntrySize(audio), -1);  // no reader to ask
  EXPECT_TRUE(track.IsMediaReady(image));

  // An id that names no entry gives empty texts, '?', zero flags, size -1, date 0 and no media.
  EXPECT_EQ(track.GetEntryName(none), "");
  EXPECT_EQ(track.GetEntryCaption(none), "");
  EXPECT_EQ(track.GetEntryLetter(none), '?');
  EXPECT_EQ(track.GetEntryFlags(none), 0u);
  EXPECT_EQ(track.GetEntrySize(none), -1);
  EXPECT_EQ(track.GetEntryDate(none), 0u);
  EXPECT_FALSE(track.IsMediaReady(none));
  // With no reader behind the entries, the session and folder queries answer their defaults: 0
  // sessions, session -1, an empty path, no parent, -1 subfolders and a failed read.
  EXPECT_EQ(track.GetSessionCount(data), 0);  // no reader
  EXPECT_EQ(track.GetCurrentSession(data), -1);
  EXPECT_EQ(track.GetFolderPath(audio), "");
  EXPECT_EQ(track.GetParentFolder(audio), kNoFolderId);
  EXPECT_EQ(track.GetSubfolderCount(audio), -1);
  EXPECT_FALSE(track.ReadFolder(audio, nullptr, nullptr, nullptr, nullptr));

  // Only the data disc is renamed; the image and the audio disc keep their names, and a name over
  // 255 characters is cut to 255.
  track.RenameVolume(image, "New");
  track.RenameVolume(audio, "New");
  EXPECT_EQ(track.GetEntryName(image), "Photos");
  EXPECT_EQ(track.GetEntryName(audio), "Audio CD");
  track.RenameVolume(data, std::string(300, 'x'));
  EXPECT_EQ(track.GetEntryName(data), std::string(255, 'x'));
}

// ---- Busy callback ------------------------------------------------------------------------

TEST(BusyCallback, FiresOncePerHalfSecondSlotAndRefusesAfterCancel) {
  TVTrack track;
  int64_t now = 0;
  // The clock is injected, so each step sets the time the callback sees.
  track.ClockMs = [&] { return now; };
  int ticks = 0;
  track.OnBusyProgress = [&] { ++ticks; };
  struct Step {
    int64_t ms;
    int ticks;  // after the call
  };
  // 0 ms and 499 ms share a slot; 500 opens the next; a minute later the same slot number counts as unchanged.
  for (const Step& s : {Step{0, 1}, Step{499, 1}, Step{500, 2}, Step{999, 2}, Step{1000, 3}, Step{61'000, 3},
                        Step{61'600, 4}}) {
    now = s.ms;
    // The callback answers 0, to go on, while no cancel has been asked.
    EXPECT_EQ(track.BusyCallback(), 0);
    EXPECT_EQ(ticks, s.ticks) << s.ms;
  }
  // The steps fit slot = (ms / 500) mod 120. 61'000 ms is slot 122, taken as 2, the slot already
  // seen at 1000 ms, so it brings no tick. 61'600 ms is 123, taken as 3, the last slot kept.
  EXPECT_EQ(track.BusySlot, 3);

  // A Cancel clicked while events are pumped refuses the next command, not this one.
  track.OnBusyProgress = [&] { track.CancelRequested = true; };
  now = 70'000;
  // At 70'000 ms a new slot starts, so the progress hook runs and asks to cancel, yet this call
  // still answers 0. Every later call answers kStop, in the same slot or the next.
  EXPECT_EQ(track.BusyCallback(), 0);
  EXPECT_EQ(track.BusyCallback(), dr::kStop);
  now = 70'500;
  EXPECT_EQ(track.BusyCallback(), dr::kStop);
}

// ---- Command-line switch and working folders ----------------------------------------------

TEST(StartUpSwitch, WordsAreComparedWithoutRegardToCase) {
  struct Case {
    std::vector<std::string> params;
    int expected;
  };
  // The cases show that only the first parameter is looked at, as a whole word with a leading
  // slash: "/default" before "/aspi" gives 0, "x" before "/ASPI" gives -1, and "/ASPI2", "ASPI"
  // and no parameter all give -1.
  const Case cases[] = {
      {{"/aspi"}, 1}, {{"/ASPI"}, 1}, {{"/DeFault"}, 0}, {{"/default", "/aspi"}, 0}, {{"/"}, -1},
      {{"/other"}, -1}, {{"ASPI"}, -1}, {{}, -1}, {{"x", "/ASPI"}, -1}, {{"/ASPI2"}, -1},
  };
  // The count of parameters names the failing case.
  for (const Case& c : cases) EXPECT_EQ(TVTrack::ParseAccessSwitch(c.params), c.expected) << c.params.size();
}

TEST(WorkingFolders, MadeBelowTheSettingAndOnlyOwnFoldersRemoved) {
  OptionScope options;
  test::TempDir dir;
  const std::string base = (dir / "tmp").string();
  fs::create_directories(base);
  // A user's file in the base, which nothing the coordinator removes may touch.
  test::WriteTextFile(dir / "tmp" / "keep.txt", "user's file");
  SetOptionText(TOption::peTempFolderPath, base);
  TScriptedMessageService msgs;
  {
    TVTrack track;
    const std::string temp = track.GetTempStorageFolder();
    const std::string exec = track.GetExecutionFolder();
    ASSERT_FALSE(temp.empty());
    EXPECT_NE(temp, exec);
    // The working folder lies two levels below the base, in a folder whose name begins with TMP.
    EXPECT_EQ(fs::path(temp).parent_path().parent_path(), fs::path(base));
    EXPECT_EQ(fs::path(temp).parent_path().filename().string().substr(0, 3), "TMP");
    test::WriteTextFile(fs::path(temp) / "drag.bin", "x");
    // Deleted by hand: the next use makes a new one.
    fs::remove_all(temp);
    const std::string again = track.GetTempStorageFolder();
    EXPECT_TRUE(fs::is_directory(again));
    // Later calls give the same folder again.
    EXPECT_EQ(track.GetTempStorageFolder(), again);
    // ShutDown removes the temporary folder and the execution folder but leaves the base and its
    // user file.
    track.ShutDown();
    EXPECT_FALSE(fs::exists(again));
    EXPECT_FALSE(fs::exists(exec));
  }
  EXPECT_TRUE(fs::exists(dir / "tmp" / "keep.txt"));
  EXPECT_TRUE(msgs.asked.empty());

  // A base where no folder can be made: a message, no working folder, and
  // nothing of the base is touched.
  test::WriteTextFile(dir / "plainfile", "not a folder");
  TVTrack track;
  EXPECT_FALSE(track.ResetTempStorageFolder((dir / "plainfile").string()));
  EXPECT_EQ(msgs.asked.size(), 1u);
  // After the failed reset there is no working folder to remove, and ShutDown must leave the plain
  // file as it was.
  track.ShutDown();
  EXPECT_TRUE(fs::exists(dir / "plainfile"));
  EXPECT_TRUE(fs::exists(dir / "tmp" / "keep.txt"));
}

TEST(Splash, BorderlessPictureOfTitleVersionAndEmblem) {
  TSplashForm splash;
  // A fixed size and no frame; the three stacked title labels all carry the same text.
  EXPECT_EQ(splash.size(), QSize(219, 303));
  EXPECT_TRUE(splash.windowFlags() & Qt::FramelessWindowHint);
  for (const char* name : {"Label1", "Label2", "Label3"})
    EXPECT_EQ(splash.findChild<QLabel*>(name)->text(), "Vantorel") << name;
  EXPECT_TRUE(splash.findChild<QLabel*>("Label4")->text().startsWith("Ver. "));
  EXPECT_FALSE(splash.findChild<QLabel*>("Image2")->pixmap().isNull());
  EXPECT_EQ(splash.findChild<QLabel*>("Label2")->pos(), QPoint(23, 23));
  // One pixel of the grabbed picture must have a fixed colour, which checks what is drawn and not
  // only the widgets.
  EXPECT_EQ(splash.grab().toImage().pixelColor(110, 60 + 150), QColor(255, 232, 176));
}

TEST(InstanceGuard, ASecondInstanceIsRefused) {
  auto first = AcquireInstanceGuard();
  ASSERT_NE(first, nullptr);
  // While the first guard is held, a second is refused; once it is released, a new one can be had,
  // held only for that expression.
  EXPECT_EQ(AcquireInstanceGuard(), nullptr);
  first.reset();
  EXPECT_NE(AcquireInstanceGuard(), nullptr);
}

}  // namespace
}  // namespace vt
