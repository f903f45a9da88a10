// The Play command of the Browser page: a chosen player gets the file as one
// argument without a shell; no player (or the default entry with its leading
// blank) plays through the desktop after a once-only warning.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/kMsgService.h"
#include "foundation/kOptions.h"
#include "shell/preferences/kPrefers.h"
#include "tests/shell/shellRig.h"
#include "tests/support/testEnv.h"

namespace vt {
namespace {

namespace fs = std::filesystem;

// Records the files the desktop was asked to play while it lives.
struct ShellPlayerRecorder {
  std::vector<std::string> played;
  TShellPlayer before;
  ShellPlayerRecorder() {
    before = SetShellPlayer([this](const std::string& f) {
      played.push_back(f);
      return true;
    });
  }
  ~ShellPlayerRecorder() { SetShellPlayer(std::move(before)); }
};

// A player script that writes each argument it gets on a line of `log`.
std::string MakePlayer(const fs::path& dir, const fs::path& log) {
  const fs::path script = dir / "my player.sh";
  test::WriteTextFile(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + log.string() +
                                  ".part'\nmv '" + log.string() + ".part' '" + log.string() + "'\n");
  ::chmod(script.c_str(), 0755);
  return script.string();
}

std::string WaitForFile(const fs::path& file) {
  test::WaitFor([&file] { return fs::exists(file); }, 30);
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(PlayCommand, ChosenPlayerGetsTheFileAsOneArgumentWithoutAShell) {
  test::OptionScope options;
  test::TempDir dir;
  TScriptedMessageService msgs;
  ShellPlayerRecorder shell;
  const fs::path log = dir / "args.txt";
  const std::string player = MakePlayer(dir.path(), log);
  // A name a shell would split and expand.
  const std::string file = (dir / "Track 01; rm -rf $HOME.wav").string();
  SetOptionText(TOption::pePlayerPath, player + " --queue");
  ASSERT_TRUE(PlayAudioFile(file));
  EXPECT_EQ(WaitForFile(log), "--queue\n" + file + "\n");
  EXPECT_TRUE(shell.played.empty());
  EXPECT_TRUE(msgs.asked.empty());
}

TEST(PlayCommand, NoPlayerOrDefaultEntryPlaysThroughTheDesktopWarningOnce) {
  test::OptionScope options;
  TScriptedMessageService msgs;
  ShellPlayerRecorder shell;
  // Stored nothing: the default entry " Desktop default player".
  EXPECT_TRUE(PlayAudioFile("/music/a.wav"));
  ASSERT_EQ(msgs.asked.size(), 1u);
  EXPECT_EQ(msgs.asked[0].request.msg, kPlayWarning);
  EXPECT_EQ(msgs.asked[0].request.kind, mkWarning);
  EXPECT_TRUE(msgs.asked[0].request.offerDontShowAgain);
  // Not ticked: asked again; ticked: never again.
  msgs.Then(mrOk, false).Then(mrOk, true);
  EXPECT_TRUE(PlayFile("/music/b.wav", " myplayer"));
  EXPECT_TRUE(PlayFile("/music/c.wav", ""));
  EXPECT_TRUE(PlayFile("/music/d.wav", ""));
  EXPECT_EQ(msgs.asked.size(), 3u);
  EXPECT_EQ(shell.played, (std::vector<std::string>{"/music/a.wav", "/music/b.wav", "/music/c.wav", "/music/d.wav"}));
}

TEST(PlayCommand, MissingPlayerFails) {
  test::OptionScope options;
  ShellPlayerRecorder shell;
  EXPECT_FALSE(PlayFile("/music/a.wav", "/nonexistent/player"));
  EXPECT_TRUE(shell.played.empty());
}

}  // namespace
}  // namespace vt
