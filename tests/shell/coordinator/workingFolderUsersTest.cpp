// A working folder in a folder that every user may write into (a temporary
// folder without the sticky bit, chosen as "Directory for Temporary
// Storage"): another user renames it away and puts a link to the victim's
// own files under its name. The victim's next Play must neither empty what
// the link leads to nor play from there, and the end of the run cleans only
// the folder the program made.
//
// The victim is a real user: this test program runs itself as that user
// (with VT_WORKING_FOLDER_VICTIM set) and plays the tracks through the real
// coordinator and windows, while the test, as root, has the attacker (a real
// user too) do the renaming with mv and ln between two Plays.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "foundation/kMsgService.h"
#include "foundation/kOptions.h"
#include "shell/coordinator/VolTrack.h"
#include "shell/explorer/Explorer.h"
#include "shell/explorer/dViewExp.h"
#include "shell/preferences/kPrefers.h"
#include "tests/shell/trackRig.h"
#include "tests/support/optionScope.h"
#include "tests/support/testEnv.h"
#include "tests/support/twoUsers.h"

namespace vt {
namespace {

namespace fs = std::filesystem;

constexpr const char* kVictimSide = "VT_WORKING_FOLDER_VICTIM";

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The victim's side, run as the victim: plays track 1, says from where, waits
// until the attacker has swapped the folder, plays again and ends the run.
void PlayTwiceAsTheVictim() {
  const fs::path base = Env("VT_WORK_BASE"), handshake = Env("VT_HANDSHAKE");
  test::OptionScope options;
  SetOptionText(TOption::peTempFolderPath, base.string() + "/");
  TScriptedMessageService messages;
  std::vector<std::string> played;
  TShellPlayer before = SetShellPlayer([&played](const std::string& file) {
    played.push_back(file);
    return true;
  });
  {
    test::DriveRig drives({Env("VT_DISC")});
    test::CoordinatorRig rig;
    TExplorerForm* w = rig.Start();
    ASSERT_NE(w, nullptr);
    rig.track->OpenAudioEntry(w, rig.track->MakeEntryId(0));
    TViewerAudio* audio = w->AudioViewer();
    audio->SelectAll();
    audio->PopupItemClick(TViewerAudio::tagPlay);
    ASSERT_EQ(played.size(), 1u);
    const fs::path first = fs::path(played[0]).parent_path();
    EXPECT_EQ(first.parent_path(), base);
    test::WriteTextFile(handshake / "played", first.string());
    ASSERT_TRUE(test::WaitFor([&] { return fs::exists(handshake / "swapped"); }, 60));

    audio->PopupItemClick(TViewerAudio::tagPlay);
    ASSERT_EQ(played.size(), 2u);
    EXPECT_NE(fs::path(played[1]).parent_path(), first) << "played through the link";
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(played[1]))) << played[1];
    test::WriteTextFile(handshake / "second", fs::path(played[1]).parent_path().string());
  }
  SetShellPlayer(std::move(before));
}

TEST(WorkingFolderOfAnotherUser, ALinkPutInItsPlaceIsNeitherEmptiedNorPlayedFrom) {
  if (!Env(kVictimSide).empty()) {
    PlayTwiceAsTheVictim();
    return;
  }
  VT_REQUIRE_TWO_USERS();
  VT_REQUIRE_TOOL("sox");
  test::TwoUsers users;
  ASSERT_TRUE(users.Error().empty()) << users.Error();
  const auto& victim = users.Victim();
  const auto& attacker = users.Attacker();

  // This very program, where the victim may run it; the disc beside it.
  const fs::path bin = users.Tree() / "bin";
  fs::create_directories(bin);
  ::chmod(bin.c_str(), 0755);
  fs::copy_file("/proc/self/exe", bin / "victimSide");
  ::chmod((bin / "victimSide").c_str(), 0755);
  const fs::path raw = bin / "audio.bin", cue = bin / "audio.cue";
  const auto made = test::Run({"sox", "-r", "44100", "-c", "2", "-n", "-b", "16", "-e", "signed-integer", "-L", "-t",
                               "raw", raw.string(), "synth", "44100s", "sine", "440"});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  test::WriteTextFile(cue, "FILE \"audio.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
  for (const fs::path& f : {raw, cue}) ::chmod(f.c_str(), 0644);

  // The victim's own files, and the folder every user may write into.
  const fs::path docs = victim.home / "docs";
  fs::create_directories(docs);
  test::WriteTextFile(docs / "letter.txt", "dear");
  for (const fs::path& p : {docs, docs / "letter.txt"}) users.Give(p, victim);
  const fs::path open = users.Shared() / "open", handshake = users.Shared() / "handshake";
  for (const fs::path& p : {open, handshake}) {
    fs::create_directories(p);
    ::chmod(p.c_str(), 0777);
  }

  const pid_t side = users.StartAs(
      &victim,
      users.Environment(victim, {std::string(kVictimSide) + "=1", "VT_WORK_BASE=" + open.string(),
                                 "VT_HANDSHAKE=" + handshake.string(), "VT_DISC=" + cue.string()}),
      {(bin / "victimSide").string(), "--gtest_filter=WorkingFolderOfAnotherUser.*"});
  ASSERT_TRUE(test::WaitFor([&] { return fs::exists(handshake / "played"); }, 60)) << users.Output(side);
  const std::vector<uint8_t> playedFrom = test::ReadFileBytes(handshake / "played");
  const std::string folder(playedFrom.begin(), playedFrom.end());
  const auto attack = users.RunAs(&attacker, users.Environment(attacker),
                                  {"sh", "-c", "mv \"$1\" \"$1.away\" && ln -s \"$2\" \"$1\"", "sh", folder,
                                   docs.string()});
  ASSERT_EQ(attack.exitCode, 0) << attack.err;
  test::WriteTextFile(handshake / "swapped", "");
  // The victim's side ends by itself once it played again and ended its run.
  EXPECT_EQ(users.Wait(side, 60), 0) << users.Output(side);
  EXPECT_NE(users.Output(side).find("[  PASSED  ] 1 test"), std::string::npos) << users.Output(side);

  EXPECT_EQ(test::TreeContents(docs), (std::map<std::string, std::string>{{"letter.txt", "dear"}}));
  EXPECT_TRUE(fs::is_symlink(folder)) << "the attacker's link stays as it is";
  // The folder the program made was emptied where it was moved to; the one
  // made for the second Play is gone.
  EXPECT_TRUE(fs::is_directory(folder + ".away"));
  EXPECT_TRUE(fs::is_empty(folder + ".away"));
  const std::vector<uint8_t> second = test::ReadFileBytes(handshake / "second");
  EXPECT_FALSE(fs::exists(std::string(second.begin(), second.end())));
}

}  // namespace
}  // namespace vt
