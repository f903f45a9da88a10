// The Test CD Media command from an explorer window, against an emulated
// drive holding a genisoimage disc with an unreadable folder: the button runs
// the test and opens the file-system and surface result windows, cascaded,
// with the findings; with no test included the command is refused. An audio
// disc gets the audio quality page only.
#include <gtest/gtest.h>

#include <QApplication>

#include <QPointer>

#include <QTest>

#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>

#include <filesystem>

#include "disc/reader/dCdFile.h"
#include "foundation/kOptions.h"
#include "foundation/kProgressApi.h"
#include "shell/coordinator/VolTrack.h"
#include "shell/explorer/Explorer.h"
#include "shell/explorer/dViewer.h"
#include "shell/mediatest/dCDFS.h"
#include "shell/mediatest/dCDSur.h"
#include "tests/disc/audioSignals.h"
#include "tests/disc/hostileDiscs.h"
#include "tests/operations/mediaTestRig.h"
#include "tests/shell/trackRig.h"
#include "tests/support/isoImage.h"

namespace vt {
namespace {

// Collects the text of every column of one top-level row. topLevelItem(row) must exist, which is
// why the callers assert the item count first.
std::vector<std::string> Row(QTreeWidget* list, int row) {
  std::vector<std::string> texts;
  for (int c = 0; c < list->columnCount(); ++c) texts.push_back(list->topLevelItem(row)->text(c).toStdString());
  return texts;
}

// Each test: the options in a store of its own, and a folder for its discs.
class TestMediaCommand : public ::testing::Test {
 protected:
  // Each test gets a fresh option store, so options set here do not leak into other tests.
  test::OptionScope options;
  // Holds the disc images and drive files made for this test.
  test::TempDir dir;
};

// A zero first argument gives "No". Zero for both of the last two gives "100". A third argument
// much larger than the first gives "0" rather than a negative value.
TEST(DaeQuality, EstimatedQualityText) {
  EXPECT_EQ(DaeQualityText(1000, 30, 20), "95");
  EXPECT_EQ(DaeQualityText(1000, 30, 2000), "0");
  EXPECT_EQ(DaeQualityText(1000, 0, 0), "100");
  EXPECT_EQ(DaeQualityText(0, 0, 0), "No");
}

TEST_F(TestMediaCommand, OpensTheResultWindowsOfADamagedDisc) {
  VT_REQUIRE_TOOL("genisoimage");
  // With the bar at 7, the memos below report "20 to 20 sectors", and surface zones come in steps
  // of 20.
  SetOptionValue(TOption::ScanRatioBar, 7);
  test::TrackRig rig(dir, {test::MakeTestIso(dir)});
  ASSERT_TRUE(rig.StartUp());
  const uint32_t folder = test::FolderSector(*rig.track->Readers[0], "\\A\\B\\");
  ASSERT_GT(folder, 0u);
  // A sense fault covering exactly one sector (first and last are the same), so reading that one
  // folder fails while the rest of the disc reads normally.
  rig.drives.emus[0]->AddFault({platform::FaultKind::Sense, int32_t(folder), int32_t(folder), {3, 0x11, 0}, 0});
  TExplorerForm* w = TExplorerForm::Windows().front();
  w->setAttribute(Qt::WA_DeleteOnClose, false);
  // FileMenuOpening updates the menu action and UpdateSelectionButtons updates the toolbar button.
  // Both must run before their enabled state is checked.
  w->FileMenuOpening();
  EXPECT_TRUE(w->Action("TestCDMedia2")->isEnabled());
  w->UpdateSelectionButtons();
  ASSERT_TRUE(w->Button(btTestMedia)->isEnabled());
  // The click runs the whole test synchronously through the rig's runner. The runner's last
  // caption shows which progress run was started.
  w->Button(btTestMedia)->click();

  EXPECT_EQ(rig.runner.lastCaption, "Testing Data CD Surface (D:)");
  EXPECT_FALSE(rig.track->CancelRequested);
  EXPECT_FALSE(rig.track->OnDiscRemoved);
  EXPECT_FALSE(rig.track->Readers[0]->GetQuickRead());
  // The file-system window comes first in ResultWindows and the surface window second. The surface
  // window is cascaded 24 pixels right and down from the first.
  ASSERT_EQ(rig.track->ResultWindows.size(), 2u);
  auto* fsForm = qobject_cast<TCDFSForm*>(rig.track->ResultWindows[0].data());
  auto* surForm = qobject_cast<TCDSurForm*>(rig.track->ResultWindows[1].data());
  ASSERT_TRUE(fsForm && surForm);
  EXPECT_EQ(fsForm->windowTitle().toStdString(), "CD File System Test, disc inserted into the drive D:");
  EXPECT_EQ(surForm->windowTitle().toStdString(), "CD Surface Test Results, disc inserted into the drive D:");
  EXPECT_EQ(surForm->pos(), fsForm->pos() + QPoint(24, 24));

  // The file-system window: the unreadable folder and the general verdict.
  ASSERT_EQ(fsForm->CDFSBadFoldersListView->topLevelItemCount(), 1);
  // A bad-folder row holds the sector number padded with three spaces, the same sector as MSF, the
  // folder's own name, and its parent path with the drive letter.
  EXPECT_EQ(Row(fsForm->CDFSBadFoldersListView, 0),
            (std::vector<std::string>{"   " + std::to_string(folder), FormatLbaAsMsf(folder), "B", "D:\\A\\"}));
  const std::string general = fsForm->CDFSGeneralMemo->toPlainText().toStdString();
  // The general memo is searched line by line. Each missing line reports itself alongside the
  // whole memo.
  for (const char* line : {"TOC's track number is 01.", "The volume identifier is \"MEDIA\".",
                           "The track has an application identifier of \"TEST APP\".",
                           "There are 3 accessible files and 3 directories contained in the track.",
                           "The track contains data in ISO-9660 format and also contains Joliet format directory "
                           "information."})
    EXPECT_NE(general.find(line), std::string::npos) << line << "\n" << general;
  EXPECT_NE(fsForm->CDFSBadFoldersMemo->toPlainText().toStdString().find("Total unreadable folders detected: 1"),
            std::string::npos);
  EXPECT_TRUE(fsForm->CDFSPageControl->isTabVisible(fsForm->CDFSPageControl->indexOf(fsForm->CDFS_Joliet)));
  // Only a lower bound on the ISO volume descriptor rows is checked, not an exact count.
  EXPECT_GT(fsForm->CDFS_ISOVolumeListView->topLevelItemCount(), 20);

  // The surface window: the probe over the folder's sector is the one zone.
  EXPECT_TRUE(surForm->CDSurPageControl->isTabVisible(0));
  // Tab 0 holds the data-track results and tab 1 the audio quality page. For a data disc only tab
  // 0 is shown.
  EXPECT_FALSE(surForm->CDSurPageControl->isTabVisible(1));
  ASSERT_EQ(surForm->CDSurDataTracksListView->topLevelItemCount(), 1);
  // The zone start is the failed sector rounded down to a multiple of 20, the scan step. For
  // example, sector 27 gives zone 20 and sector 260 stays 260.
  const int32_t zone = int32_t(folder / 20 * 20);
  EXPECT_EQ(Row(surForm->CDSurDataTracksListView, 0),
            (std::vector<std::string>{"   01", std::to_string(zone), FormatLbaAsMsf(zone), "00:00:20", ""}));
  EXPECT_EQ(surForm->CDSurDataTracksMemo->toPlainText().toStdString(),
            "Scan Ratio selected: 20 to 20 sectors\nTotal unreadable zones detected: 1\n"
            "Disc seems to be a bad CD (with unreadable zones)");

  // F1 shows either window's help as its Help button does; Escape closes
  // it, as its close button does; closed in its normal state, the surface
  // window keeps its place and widths.
  QPointer<QWidget> fsAlive(fsForm), surAlive(surForm);
  // Surface window first, then file-system. The key goes to the focused widget if there is one,
  // otherwise to the form. Sending posted DeferredDelete events makes any deleteLater take effect
  // now, so the QPointers below can become null.
  for (QWidget* form : {static_cast<QWidget*>(surForm), static_cast<QWidget*>(fsForm)}) {
    QApplication::setActiveWindow(form);
    ASSERT_TRUE(QTest::qWaitForWindowActive(form));
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : form, Qt::Key_F1);
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : form, Qt::Key_Escape);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // The help contexts are recorded in the order the windows were visited: the surface window's
  // first, then the file-system window's.
  EXPECT_EQ(rig.messages.helpShown, (std::vector<int>{1540, 1542}));
  EXPECT_FALSE(surAlive) << "Escape closes the CD Surface Test Results window";
  EXPECT_FALSE(fsAlive) << "Escape closes the CD File System Test window";
  // Closing the surface window stored its placement as four integers. Its column widths were
  // stored as five values, so reading six returns 5.
  int32_t place[4] = {};
  EXPECT_EQ(ConfigFile->ReadIntegers("CDCapParams", place, 4), 4);
  int32_t widths[6] = {};
  EXPECT_EQ(ConfigFile->ReadIntegers("DataTracksSurfaceColumns", widths, 6), 5);

  // With no test included the command is refused.
  SetOptionValue(TOption::TestPageFileSystemTestIncludedCfgCheckBox, 0);
  // The caption is cleared first so a caption left from the earlier run cannot satisfy the check
  // below. With both tests excluded, one message with help context 1410 is shown and no run
  // starts.
  SetOptionValue(TOption::TestPageSurfaceTestIncludedCfgCheckBox, 0);
  rig.runner.lastCaption.clear();
  w->Button(btTestMedia)->click();
  ASSERT_EQ(rig.messages.asked.size(), 1u);
  EXPECT_EQ(rig.messages.asked[0].request.helpContext, 1410);
  EXPECT_EQ(rig.runner.lastCaption, "");
}

// Uses a sox-made audio disc with two tracks. The second track's "No" matches what DaeQualityText
// returns for a zero first argument.
TEST_F(TestMediaCommand, AudioDiscShowsTheQualityPageOnly) {
  VT_REQUIRE_TOOL("sox");
  SetOptionValue(TOption::ScanRatioBar, 7);
  test::TrackRig rig(dir, {test::MakeAudioDisc(dir)});
  ASSERT_TRUE(rig.StartUp());
  // Calls the coordinator directly rather than through the explorer button, passing the folder id
  // 1 << 16.
  rig.track->TestMedia(TExplorerForm::Windows().front(), {TFolderId(1 << 16)});

  EXPECT_TRUE(rig.messages.asked.empty());
  ASSERT_EQ(rig.track->ResultWindows.size(), 1u);
  auto* form = qobject_cast<TCDSurForm*>(rig.track->ResultWindows[0].data());
  ASSERT_TRUE(form);
  EXPECT_FALSE(form->CDSurPageControl->isTabVisible(0));
  EXPECT_TRUE(form->CDSurPageControl->isTabVisible(1));
  // The audio page is not only visible but also made the current tab, since tab 0 is hidden.
  EXPECT_EQ(form->CDSurPageControl->currentIndex(), 1);
  ASSERT_EQ(form->CDSurDAEQualityListView->topLevelItemCount(), 2);
  EXPECT_EQ(Row(form->CDSurDAEQualityListView, 0),
            (std::vector<std::string>{"   01", "00:02:39", "0", "00:00:00", "100"}));
  EXPECT_EQ(Row(form->CDSurDAEQualityListView, 1), (std::vector<std::string>{"   02", "00:00:00", "0", "00:00:00", "No"}));
  EXPECT_EQ(form->CDSurDAEQualityMemo->toPlainText().toStdString(),
            "Scan Ratio selected: 20 to 20 sectors\n"
            "Disc seems to be a normal CD (tracks may be extracted without any problems)");
}

// A sector the drive cannot read in the second of three songs: its row says
// so, the third song is tested too, and the note does not call the disc normal.
TEST_F(TestMediaCommand, AnUnreadableTrackIsSaidInItsRow) {
  // Song starts are at 0, 200 and 400, so the fault at 300 lies inside the second song (200 to
  // 400). The first and third songs read cleanly.
  VT_REQUIRE_TOOL("sox");
  SetOptionValue(TOption::ScanRatioBar, 7);
  test::AudioCueSheet(dir, test::Songs(dir, 3, 200, 0), {0, 200, 400});
  // The drive file names the cue sheet and adds one sense fault at position 300.
  test::WriteTextFile(dir / "bad.vtdrive", "disc audio.cue\nsense 300 3/11/00\n");
  test::TrackRig rig(dir, {(dir / "bad.vtdrive").string()});
  ASSERT_TRUE(rig.StartUp());
  rig.track->TestMedia(TExplorerForm::Windows().front(), {TFolderId(1 << 16)});

  EXPECT_TRUE(rig.messages.asked.empty());
  ASSERT_EQ(rig.track->ResultWindows.size(), 1u);
  auto* form = qobject_cast<TCDSurForm*>(rig.track->ResultWindows[0].data());
  ASSERT_TRUE(form);
  ASSERT_EQ(form->CDSurDAEQualityListView->topLevelItemCount(), 3);
  // The unreadable song's row says "Unreadable" in place of a quality figure. The memo lists its
  // number, 02.
  EXPECT_EQ(Row(form->CDSurDAEQualityListView, 1),
            (std::vector<std::string>{"   02", "00:00:00", "0", "00:00:00", "Unreadable"}));
  EXPECT_EQ(Row(form->CDSurDAEQualityListView, 2),
            (std::vector<std::string>{"   03", "00:02:39", "0", "00:00:00", "100"}));
  EXPECT_EQ(form->CDSurDAEQualityMemo->toPlainText().toStdString(),
            "Scan Ratio selected: 20 to 20 sectors\n"
            "Audio tracks with unreadable sectors: 02\n"
            "Disc seems to be a bad CD (with unreadable zones)");
}

// Two sessions made by genisoimage -C/-M: the second one keeps old.txt of the
// first and adds new.txt.
std::string MakeTwoSessions(const test::TempDir& dir) {
  // The two folders become the two sessions: t1 holds old.txt in the first session and t2 holds
  // new.txt in the second.
  std::filesystem::create_directories(dir / "t1");
  std::filesystem::create_directories(dir / "t2");
  test::WriteTextFile(dir / "t1" / "old.txt", std::string(5000, 'o'));
  test::WriteTextFile(dir / "t2" / "new.txt", std::string(7000, 'n'));
  const std::string s1 = (dir / "s1.iso").string(), s2 = (dir / "s2.iso").string();
  test::IsoImage(dir / "t1", s1).Joliet().Label("S1").Make();
  // The second session's start is the first image's size in 2048-byte blocks plus 11400. For
  // example, a 180-block s1 puts it at block 11580.
  const int64_t start = int64_t(std::filesystem::file_size(s1) / 2048) + 11400;
  // The second image is built after s1 and starts at that block, so it keeps old.txt from the
  // first session.
  test::IsoImage(dir / "t2", s2).Joliet().Label("S2").Session(0, start).After(s1).Make();
  test::WriteTextFile(dir / "two.cue",
                      "FILE \"s1.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n"
                      "REM SESSION 02\nFILE \"s2.iso\" BINARY\n  TRACK 02 MODE1/2048\n    INDEX 01 00:00:00\n");
  return (dir / "two.cue").string();
}

TEST_F(TestMediaCommand, SecondSessionListsTheFilesOfTheFirst) {
  VT_REQUIRE_TOOL("genisoimage");
  // With the surface test off, the command opens one file-system window per session and no surface
  // window.
  SetOptionValue(TOption::TestPageSurfaceTestIncludedCfgCheckBox, 0);
  test::TrackRig rig(dir, {MakeTwoSessions(dir)});
  ASSERT_TRUE(rig.StartUp());
  // The cue sheet's REM SESSION line must have produced two sessions before the test is run.
  ASSERT_EQ(rig.track->GetSessionCount(1 << 16), 2);
  rig.track->TestMedia(TExplorerForm::Windows().front(), {TFolderId(1 << 16)});

  ASSERT_EQ(rig.track->ResultWindows.size(), 2u);
  auto* first = qobject_cast<TCDFSForm*>(rig.track->ResultWindows[0].data());
  auto* second = qobject_cast<TCDFSForm*>(rig.track->ResultWindows[1].data());
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->windowTitle().toStdString(), "CD File System Test, session #01, disc inserted into the drive D:");
  EXPECT_EQ(second->windowTitle().toStdString(), "CD File System Test, session #02, disc inserted into the drive D:");
  const std::string one = first->CDFSGeneralMemo->toPlainText().toStdString();
  // The first session has nothing from earlier sessions, so its details list is empty.
  EXPECT_NE(one.find("No files that came from another sessions."), std::string::npos) << one;
  EXPECT_EQ(first->CDFSGeneralFileDetailsListView->topLevelItemCount(), 0);
  const std::string two = second->CDFSGeneralMemo->toPlainText().toStdString();
  EXPECT_NE(two.find("TOC's track number is 02."), std::string::npos) << two;
  // The second session counts both files, new.txt and the kept old.txt, and has no folders.
  EXPECT_NE(two.find("There are 2 accessible files and 0 directories contained in the track."), std::string::npos)
      << two;
  EXPECT_NE(two.find("Some accessible files (1) in this session came from another sessions"), std::string::npos)
      << two;
  ASSERT_EQ(second->CDFSGeneralFileDetailsListView->topLevelItemCount(), 1);
  const auto row = Row(second->CDFSGeneralFileDetailsListView, 0);
  // The file name is compared after lowercasing, so only the letters must match and not their
  // case.
  EXPECT_EQ(QString::fromStdString(row[0]).toLower().toStdString(), "old.txt");
  EXPECT_EQ(row[4], "came from session #01");
}

// A Joliet disc whose M path table names a file's block for every folder,
// and one of whose files is recorded past the disc's end: the general page
// names the table and counts the file out, and its row says so.
TEST_F(TestMediaCommand, ALyingPathTableAndAFilePastTheEndAreReported) {
  // The same test ISO as above under another label, with its bytes changed in place before the
  // drive uses it.
  VT_REQUIRE_TOOL("genisoimage");
  SetOptionValue(TOption::TestPageSurfaceTestIncludedCfgCheckBox, 0);
  const std::string iso = test::MakeTestIso(dir, "LYING");
  std::vector<uint8_t> bytes = test::ReadFileBytes(iso);
  // Rewrites the Joliet M path table to name a file's block for each folder, and moves top.txt
  // past the disc's end.
  ASSERT_TRUE(test::hostile::LieInPathTableAndPastTheEnd(bytes, "A/two.bin", "top.txt"));
  test::WriteFileBytes(iso, bytes);
  test::TrackRig rig(dir, {iso});
  ASSERT_TRUE(rig.StartUp());
  rig.track->TestMedia(TExplorerForm::Windows().front(), {TFolderId(1 << 16)});

  ASSERT_EQ(rig.track->ResultWindows.size(), 1u);
  auto* form = qobject_cast<TCDFSForm*>(rig.track->ResultWindows[0].data());
  ASSERT_TRUE(form);
  const std::string general = form->CDFSGeneralMemo->toPlainText().toStdString();
  for (const char* line :
       {"Joliet Type M Path Table does not agree with the directories: the blocks it gives are not the folders' own. "
        "This may cause some problems.",
        "There are 3 accessible files and 3 directories contained in the track.",
        "There are 1 files that seems to be placed on this track but really are not recorded on any CD track, or "
        "volume size is incorrectly recorded."})
    EXPECT_NE(general.find(line), std::string::npos) << line << "\n" << general;
  // Only the Joliet M table is reported. Neither the L table nor an unprefixed "Type M" line at
  // the start of a memo line may appear.
  EXPECT_EQ(general.find("Type L Path Table does not"), std::string::npos) << general;
  EXPECT_EQ(general.find("\nType M Path Table does not"), std::string::npos) << general;
  ASSERT_EQ(form->CDFSGeneralFileDetailsListView->topLevelItemCount(), 1);
  const auto row = Row(form->CDFSGeneralFileDetailsListView, 0);
  // The row gives the file's name, its size of 5000, and "not recorded" in column 4.
  EXPECT_EQ(row[0], "top.txt");
  EXPECT_EQ(row[1], "5000");
  EXPECT_EQ(row[4], "not recorded");
}

// A Joliet disc whose descriptors claim 2,139,062,143 blocks, with a file of
// three pieces whose middle record is damaged in both name trees: the
// file-system window counts the damaged record of the root and names the
// file "damaged"; the surface window says that the volume's size is
// suspicious, the track having been scanned as far as it goes.
TEST_F(TestMediaCommand, DamagedRecordsAndASuspiciousVolumeSizeAreReported) {
  // Builds its own tree of four 6000-byte files, each filled with its name's second character.
  VT_REQUIRE_TOOL("genisoimage");
  SetOptionValue(TOption::ScanRatioBar, 7);
  const auto tree = dir / "tree";
  std::filesystem::create_directories(tree);
  for (const char* f : {"p1.bin", "p2.bin", "p3.bin", "top.txt"}) test::WriteTextFile(tree / f, std::string(6000, f[1]));
  const std::string iso = test::IsoImage(tree, dir / "pieces.iso").Joliet().Label("PIECES").Make();
  ASSERT_FALSE(iso.empty());
  std::vector<uint8_t> bytes = test::ReadFileBytes(iso);
  // The real track length in blocks, taken before the descriptors are changed, is the figure the
  // surface memo must report.
  const size_t blocks = bytes.size() / 2048;
  test::hostile::IsoImage image(bytes);
  // Makes p1.bin, p2.bin and p3.bin in the root one file recorded in three pieces.
  ASSERT_TRUE(image.JoinIntoPieces("", {"p1.bin", "p2.bin", "p3.bin"}));
  for (const bool joliet : {false, true}) {
    // In both the ISO and the Joliet root listings, the record right after p1.bin's is the middle
    // piece. Its extent is damaged, so both name trees lose the same piece.
    const std::vector<size_t> records = image.Records(joliet, "");
    const auto first = std::find(records.begin(), records.end(), image.Record(joliet, "p1.bin"));
    ASSERT_TRUE(first != records.end() && first + 1 != records.end());
    image.DamageExtent(*(first + 1));
  }
  // Volume descriptors of type 1 or 2 among sectors 16 to 19 get the new size.
  for (size_t s = 16; s < 20; ++s)  // the volume space size of both descriptors (ECMA-119 8.4.8)
    if (bytes[s * 2048] == 1 || bytes[s * 2048] == 2)
      for (int i = 0; i < 4; ++i) {
        // The size is written little-endian at offset 80 and big-endian at offset 84, the
        // both-byte order the standard uses.
        bytes[s * 2048 + 80 + size_t(i)] = uint8_t(2139062143u >> (8 * i));
        bytes[s * 2048 + 84 + size_t(i)] = uint8_t(2139062143u >> (8 * (3 - i)));
      }
  test::WriteFileBytes(iso, bytes);
  test::TrackRig rig(dir, {iso});
  ASSERT_TRUE(rig.StartUp());
  rig.track->TestMedia(TExplorerForm::Windows().front(), {TFolderId(1 << 16)});

  ASSERT_EQ(rig.track->ResultWindows.size(), 2u);
  auto* fsForm = qobject_cast<TCDFSForm*>(rig.track->ResultWindows[0].data());
  auto* surForm = qobject_cast<TCDSurForm*>(rig.track->ResultWindows[1].data());
  ASSERT_TRUE(fsForm && surForm);
  EXPECT_EQ(fsForm->CDFSBadFoldersListView->topLevelItemCount(), 0);
  EXPECT_EQ(fsForm->CDFSBadFoldersMemo->toPlainText().toStdString(),
            "The disc (session) seems to have File System without unreadable folders\n"
            "The folder D:\\ holds 1 damaged record, left out of its listing.\nTotal damaged records detected: 1");
  const std::string general = fsForm->CDFSGeneralMemo->toPlainText().toStdString();
  EXPECT_NE(general.find("There are 1 files recorded in pieces whose records are damaged: parts of them cannot be "
                         "read."),
            std::string::npos)
      << general;
  ASSERT_EQ(fsForm->CDFSGeneralFileDetailsListView->topLevelItemCount(), 1);
  const auto row = Row(fsForm->CDFSGeneralFileDetailsListView, 0);
  EXPECT_EQ(row[0], "p1.bin");
  EXPECT_EQ(row[4], "damaged");

  // The whole track reads, so no zones are listed. The claimed size exceeds the real length, so
  // the memo calls the volume size suspicious.
  EXPECT_EQ(surForm->CDSurDataTracksListView->topLevelItemCount(), 0);
  EXPECT_EQ(surForm->CDSurDataTracksMemo->toPlainText().toStdString(),
            "Scan Ratio selected: 20 to 20 sectors\nVolume size seems to be suspicious, descriptor says 2139062143 "
            "blocks while length of the track(s) is " +
                std::to_string(blocks) +
                " blocks.\nTotal unreadable zones detected: 0\nDisc seems to be a normal CD (without unreadable zones)");
}

TEST_F(TestMediaCommand, UdfDiscIsRefused) {
  VT_REQUIRE_TOOL("mkudffs");
  const std::string path = (dir / "udf.img").string();
  // Makes a 3000-block UDF image with a 2048-byte block size.
  ASSERT_EQ(test::Run({"mkudffs", "-b", "2048", "--media-type=hd", "--udfrev=2.01", "--noefe", "--label=UDF", path,
                       "3000"})
                .exitCode,
            0);
  test::TrackRig rig(dir, {path});
  ASSERT_TRUE(rig.StartUp());
  ASSERT_TRUE(rig.track->IsUDFSession(1 << 16));
  // Messages and caption are cleared after start-up, so only what TestMedia does is counted below.
  rig.messages.asked.clear();
  rig.runner.lastCaption.clear();
  rig.track->TestMedia(TExplorerForm::Windows().front(), {TFolderId(1 << 16)});
  ASSERT_EQ(rig.messages.asked.size(), 1u);
  EXPECT_EQ(rig.messages.asked[0].request.msg, "CD Media Test is not available^^for the discs with UDF filesystem");
  EXPECT_EQ(rig.messages.asked[0].request.helpContext, 1605);
  // The refusal comes before any run: no caption is recorded and no result window opens.
  EXPECT_EQ(rig.runner.lastCaption, "");
  EXPECT_TRUE(rig.track->ResultWindows.empty());
}

}  // namespace
}  // namespace vt
