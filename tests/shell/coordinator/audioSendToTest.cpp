// Send To, drag out and Play of audio tracks from the explorer's audio view,
// through the coordinator and the real windows, against an audio CD made
// with sox in an emulated drive.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDrag>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QUrl>

#include <filesystem>

#include "foundation/kBytes.h"
#include "foundation/kMsgService.h"
#include "foundation/kOptions.h"
#include "foundation/kSysUtil.h"
#include "foundation/ui/kDialogs.h"
#include "shell/coordinator/VolTrack.h"
#include "shell/explorer/Explorer.h"
#include "shell/explorer/dViewExp.h"
#include "shell/preferences/kPrefers.h"
#include "tests/shell/folderChooser.h"
#include "tests/shell/shellRig.h"
#include "tests/shell/trackRig.h"
#include "tests/support/testEnv.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
constexpr size_t kFrame = 2352;

using test::FolderChooser;

class AudioSendToTest : public testing::Test, protected test::CoordinatorRig {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "tmp");
    fs::create_directories(dir / "images");
    test::UseWorkFolders(dir);
  }
  void TearDown() override {
    Close();
    TViewer::SetDragRunner(nullptr);
  }
  // Two tracks of sox noise (150 and 100 frames) in one BIN with a cue sheet.
  std::string AudioDisc() {
    const std::string raw = (dir / "audio.bin").string();
    const auto r = test::Run({"sox", "-r", "44100", "-c", "2", "-n", "-b", "16", "-e", "signed-integer", "-L", "-t",
                              "raw", raw, "synth", std::to_string(250 * 588) + "s", "whitenoise"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    pcm = test::ReadFileBytes(raw);
    test::WriteTextFile(dir / "audio.cue",
                        "FILE \"audio.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                        "  TRACK 02 AUDIO\n    INDEX 01 00:02:00\n");
    return (dir / "audio.cue").string();
  }
  // The samples of a WAV file written for track 0 or 1, after checking its header.
  void ExpectTrackWav(const fs::path& file, int track) {
    const Bytes wav = test::ReadFileBytes(file);
    const size_t from = track == 0 ? 0 : 150 * kFrame, bytes = (track == 0 ? 150 : 100) * kFrame;
    ASSERT_EQ(wav.size(), 46 + bytes) << file;
    EXPECT_EQ(ReadLE32(wav, 42), bytes);
    EXPECT_TRUE(std::equal(wav.begin() + 46, wav.end(), pcm.begin() + std::ptrdiff_t(from))) << file;
  }

  test::OptionScope options;
  test::TempDir dir;
  TScriptedMessageService messages;
  Bytes pcm;
};

TEST_F(AudioSendToTest, SendToAndDragOutWriteTheTracksAsWavFiles) {
  VT_REQUIRE_TOOL("sox");
  test::DriveRig drives({AudioDisc()});
  TExplorerForm* w = Start();
  track->OpenAudioEntry(w, track->MakeEntryId(0));
  ASSERT_EQ(w->GetViewKind(), TExplorerForm::vkAudio);
  w->AudioViewer()->SelectAll();

  const fs::path out = dir / "out";
  fs::create_directories(out);
  {
    FolderChooser chooser(out.string());
    EXPECT_TRUE(track->SendAudioTo(w, 0));
    EXPECT_EQ(chooser.shown, 1);
  }
  ExpectTrackWav(out / "Track01.wav", 0);
  ExpectTrackWav(out / "Track02.wav", 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 2);
  EXPECT_EQ(track->GetLastDestination(), out.string() + "/");

  // Dragged out: the drop target is offered the WAV names in the drag-and-drop
  // folder, and reading them extracts the tracks there.
  QList<QUrl> urls;
  TViewer::SetDragRunner([&](QDrag& drag) {
    urls = drag.mimeData()->urls();
    return Qt::CopyAction;
  });
  TViewerAudio* audio = w->AudioViewer();
  audio->MouseDown(Qt::LeftButton, Qt::NoModifier, {50, 50});
  EXPECT_TRUE(audio->MouseMove(Qt::LeftButton, Qt::NoModifier, {70, 50}));
  ASSERT_EQ(urls.size(), 2);
  const std::string folder = AddTrailingSlash(track->GetTempStorageFolder());
  std::vector<std::string> paths;
  for (const QUrl& u : urls) paths.push_back(u.toLocalFile().toStdString());
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{folder + "Track01.wav", folder + "Track02.wav"}));
  ExpectTrackWav(paths[0], 0);
  ExpectTrackWav(paths[1], 1);
  EXPECT_TRUE(messages.asked.empty());
}

// Play extracts the tracks as WAV files into the working folder, whatever the
// Audio Extraction page chose, and hands each to the player.
TEST_F(AudioSendToTest, PlayHandsEachTrackAsAWavFileToThePlayer) {
  VT_REQUIRE_TOOL("sox");
  test::DriveRig drives({AudioDisc()});
  TExplorerForm* w = Start();
  track->OpenAudioEntry(w, track->MakeEntryId(0));
  ASSERT_EQ(w->GetViewKind(), TExplorerForm::vkAudio);
  // Raw data as ".raw" on the Audio Extraction page: playing still writes WAV.
  SetOptionValue(TOption::AeEncoderCfgComboList, 5);
  SetOptionValue(TOption::AeFileExtensionCfgComboList, 4);
  struct TPlayed {
    std::string path;
    Bytes data;
  };
  std::vector<TPlayed> played;
  TShellPlayer before = SetShellPlayer([&](const std::string& file) {
    played.push_back({file, test::ReadFileBytes(file)});
    return true;
  });
  TViewerAudio* audio = w->AudioViewer();
  audio->SelectAll();
  audio->PopupItemClick(TViewerAudio::tagPlay);
  ASSERT_EQ(played.size(), 2u);
  const std::string folder = AddTrailingSlash(track->GetExecutionFolder());
  std::sort(played.begin(), played.end(), [](const TPlayed& a, const TPlayed& b) { return a.path < b.path; });
  EXPECT_EQ(played[0].path, folder + "Track01.wav");
  EXPECT_EQ(played[1].path, folder + "Track02.wav");
  for (int t = 0; t < 2; ++t) {
    test::WriteFileBytes(dir / "played.wav", played[size_t(t)].data);
    ExpectTrackWav(dir / "played.wav", t);
  }
  // The desktop's player comes with its once-only warning; nothing else is asked.
  ASSERT_EQ(messages.asked.size(), 2u);
  EXPECT_EQ(messages.asked[0].request.msg, kPlayWarning);

  // A double click plays the track under it; the folder holds only that one.
  played.clear();
  audio->DeselectAll();
  audio->DetailsView()->selectionModel()->select(audio->Model()->index(1, 0),
                                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
  audio->DoubleClick();
  ASSERT_EQ(played.size(), 1u);
  const std::string name = audio->RowAt(1).texts[0].toStdString();
  EXPECT_EQ(played[0].path, folder + name.substr(0, name.size() - 4) + ".wav");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  SetShellPlayer(std::move(before));
}

// With no program to play a track (the desktop has none), Play says which
// file could not be played, once, as Open does.
TEST_F(AudioSendToTest, PlayWithoutAPlayerSaysWhichFile) {
  VT_REQUIRE_TOOL("sox");
  test::DriveRig drives({AudioDisc()});
  TExplorerForm* w = Start();
  track->OpenAudioEntry(w, track->MakeEntryId(0));
  TShellPlayer before = SetShellPlayer([](const std::string&) { return false; });
  messages.Then(mrOk, true);  // the desktop player's warning, not again
  w->AudioViewer()->SelectAll();
  w->AudioViewer()->PopupItemClick(TViewerAudio::tagPlay);
  SetShellPlayer(std::move(before));
  ASSERT_EQ(messages.asked.size(), 2u);
  EXPECT_EQ(messages.asked[1].request.kind, mkError);
  const std::string prefix = "No program could play the file^^" + AddTrailingSlash(track->GetExecutionFolder());
  const std::string& said = messages.asked[1].request.msg;
  ASSERT_EQ(said.rfind(prefix, 0), 0u) << said;
  const std::string name = said.substr(prefix.size());
  EXPECT_TRUE(name == "Track01.wav" || name == "Track02.wav") << name;
  EXPECT_TRUE(fs::exists(track->GetExecutionFolder() + "/" + name)) << "the file it names is there";
}

TEST_F(AudioSendToTest, NothingHappensOutsideTheAudioViewOrWithoutSelection) {
  VT_REQUIRE_TOOL("sox");
  test::DriveRig drives({AudioDisc()});
  TExplorerForm* w = Start();
  // The root view is not the audio view.
  EXPECT_FALSE(track->SendAudioTo(w, 0));
  track->OpenAudioEntry(w, track->MakeEntryId(0));
  w->AudioViewer()->DeselectAll();
  EXPECT_FALSE(track->SendAudioTo(w, 0));  // nothing selected
  EXPECT_TRUE(messages.asked.empty());
}

}  // namespace
}  // namespace vt
