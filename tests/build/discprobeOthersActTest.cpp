// discprobe's runs while others act in the destination: a folder swapped for
// a link to elsewhere the moment it is made (by the same user, and by
// another user in a folder they share), a second run cleaning up in the
// folder a first one writes into, signals at random moments, and a FUSE
// destination whose daemon must hear of every file; and its own output
// refused. The interleavings are made certain by pausing the run at a named
// step (tests/support/testPause.h), never by sleeps.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/kNewFile.h"
#include "tests/build/discprobeRig.h"
#include "tests/support/fatStick.h"
#include "tests/support/isoImage.h"
#include "tests/support/testEnv.h"
#include "tests/support/testPause.h"
#include "tests/support/twoUsers.h"

namespace {

namespace fs = std::filesystem;
namespace t = vt::test;
using Tree = std::map<std::string, std::string>;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A run of discprobe in the background: its output goes to files read once
// it has ended.
struct Started {
  pid_t pid = -1;
  fs::path out, err;
  int status = -1;
  // The exit status (128 + N for a signal), once the run has ended.
  int Wait() {
    int raw = 0;
    if (pid > 0 && ::waitpid(pid, &raw, 0) == pid)
      status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    pid = -1;
    return status;
  }
  std::string Out() const { return Text(out); }
  std::string Err() const { return Text(err); }
  static std::string Text(const fs::path& file) {
    const auto bytes = t::ReadFileBytes(file);
    return std::string(bytes.begin(), bytes.end());
  }
};

// Starts discprobe with `variables` added to the environment, under
// `wrapper` (strace) when one is given.
Started Start(const t::TempDir& dir, const std::string& tag, const std::vector<std::string>& variables,
              const std::vector<std::string>& args, const std::vector<std::string>& wrapper = {}) {
  Started run;
  run.out = dir / (tag + ".out");
  run.err = dir / (tag + ".err");
  std::vector<std::string> argv = wrapper;
  if (!argv.empty()) argv[0] = "/usr/bin/" + argv[0];
  argv.push_back("/usr/bin/env");
  argv.insert(argv.end(), variables.begin(), variables.end());
  argv.push_back(t::DiscProbe());
  argv.insert(argv.end(), args.begin(), args.end());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, run.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, run.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> raw;
  for (const std::string& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
  raw.push_back(nullptr);
  if (posix_spawn(&run.pid, raw[0], &actions, nullptr, raw.data(), environ) != 0) run.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return run;
}

// Every file below top (folders left out), by its path.
Tree Files(const fs::path& top) {
  Tree files;
  for (const auto& [path, bytes] : t::TreeContents(top))
    if (path.back() != '/') files[path] = bytes;
  return files;
}

std::vector<std::string> Temporaries(const fs::path& top) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(top))
    if (vt::IsTemporaryName(e.path().filename().string())) found.push_back(e.path().string());
  return found;
}

// A Joliet disc of the tree `files` (path below the disc's root, bytes).
std::string MakeDisc(const fs::path& folder, const Tree& files) {
  for (const auto& [path, bytes] : files) {
    fs::create_directories((folder / "src" / path).parent_path());
    t::WriteTextFile(folder / "src" / path, bytes);
  }
  return t::IsoImage(folder / "src", folder / "disc.iso").Joliet().JolietLong().Label("OTHERS").Make();
}

// The disc of the swaps: a folder R3 with a file large enough to go through
// the writer's blocks and small ones, a folder R3/sub, and files beside it.
Tree SwapDisc() {
  return {{"R3/big.bin", t::Pattern(300000, 1)},
          {"R3/small.txt", "small"},
          {"R3/sub/deep.txt", "deep"},
          {"a-first.txt", "first"},
          {"z-last.bin", t::Pattern(90000, 2)}};
}

// The files of the disc that lie outside R3, as they must land.
Tree OutsideR3(const Tree& disc) {
  Tree rest;
  for (const auto& [path, bytes] : disc)
    if (path.rfind("R3/", 0) != 0) rest[path] = bytes;
  return rest;
}

// The swap of a folder the moment the run made it: R3 is moved aside and a
// link to a folder outside the destination put in its place. Nothing lands
// outside, nothing of R3's goes through the link or into the folder moved
// aside, the folder is said as replaced, and the rest of the disc is copied
// whole. The same for the rescue.
TEST(DiscProbeOthersAct, AFolderSwappedForALinkAsItIsMadeLeavesItsBranchAndNothingLandsOutside) {
  VT_REQUIRE_TOOL("genisoimage");
  t::TempDir dir;
  const Tree disc = SwapDisc();
  const std::string iso = MakeDisc(dir.path(), disc);
  for (const char* verb : {"copy", "rescue"}) {
    SCOPED_TRACE(verb);
    const fs::path dest = dir / (std::string("dest-") + verb), outside = dir / (std::string("outside-") + verb);
    fs::create_directories(dest);
    fs::create_directories(outside);
    t::PausedStep pause(dir.path());
    Started run = Start(dir, verb, {pause.Variable("folder-made=R3")}, {iso, verb, dest.string()});
    ASSERT_GT(run.pid, 0);
    ASSERT_EQ(pause.Reached(), "folder-made=R3");
    fs::rename(dest / "R3", dest / "R3.moved");
    fs::create_directory_symlink(outside, dest / "R3");
    ASSERT_TRUE(pause.Go());
    EXPECT_EQ(run.Wait(), 1) << run.Err();
    EXPECT_TRUE(fs::is_empty(outside)) << "a file went through the link";
    EXPECT_TRUE(fs::is_empty(dest / "R3.moved")) << "a file went into the folder moved aside";
    EXPECT_TRUE(Has(run.Err(), (dest / "R3").string() + " was replaced while the run wrote into it")) << run.Err();
    Tree landed = Files(dest);
    EXPECT_EQ(landed, OutsideR3(disc));
    EXPECT_TRUE(Has(run.Out(), "notwritten\t3")) << run.Out();
    EXPECT_TRUE(Temporaries(dest).empty());
  }
}

// A folder renamed onto the one the run has just made (an empty folder gives
// way to a rename) is not the run's: nothing of the disc goes in beside what
// it holds, the folder is said as replaced, and the rest of the disc is
// copied whole.
TEST(DiscProbeOthersAct, AFolderRenamedOntoOneJustMadeIsNotWrittenInto) {
  VT_REQUIRE_TOOL("genisoimage");
  t::TempDir dir;
  const Tree disc = SwapDisc();
  const std::string iso = MakeDisc(dir.path(), disc);
  for (const std::string verb : {"copy", "rescue"}) {
    SCOPED_TRACE(verb);
    const fs::path dest = dir / ("dest-" + verb), theirs = dir / ("theirs-" + verb);
    fs::create_directories(dest);
    fs::create_directories(theirs);
    t::WriteTextFile(theirs / "theirs.txt", "theirs");
    t::PausedStep pause(dir.path());
    Started run = Start(dir, verb, {pause.Variable("folder-made=R3")}, {iso, verb, dest.string()});
    ASSERT_GT(run.pid, 0);
    ASSERT_EQ(pause.Reached(), "folder-made=R3");
    fs::rename(theirs, dest / "R3");
    ASSERT_TRUE(pause.Go());
    EXPECT_EQ(run.Wait(), 1) << run.Err();
    EXPECT_TRUE(Has(run.Err(), (dest / "R3").string() + " was replaced while the run wrote into it")) << run.Err();
    Tree landed = OutsideR3(disc);
    landed["R3/theirs.txt"] = "theirs";
    EXPECT_EQ(Files(dest), landed);
    EXPECT_TRUE(Has(run.Out(), "notwritten\t3")) << run.Out();
    EXPECT_TRUE(Temporaries(dest).empty());
  }
}

// Another user cannot swap a folder of a user's in a shared sticky folder,
// but can inside a folder of their own that the user's run merges into:
// there the attacker swaps the folder the run just made for a link to a
// folder of theirs. Nothing of the user's lands there.
TEST(DiscProbeOthersAct, AnotherUsersSwapInASharedFolderLeadsNothingToThem) {
  VT_REQUIRE_TWO_USERS();
  VT_REQUIRE_TOOL("genisoimage");
  t::TwoUsers users;
  ASSERT_TRUE(users.Error().empty()) << users.Error();
  const fs::path bin = users.InstallFromBuild({"discprobe", "libident.so", "libvorna.so"});
  const fs::path discFolder = users.Tree() / "disc";
  fs::create_directories(discFolder);
  const Tree disc = SwapDisc();
  Tree withSub = disc;
  withSub["R3/sub/two/last.txt"] = "last";
  const std::string iso = MakeDisc(discFolder, withSub);
  ::chmod(discFolder.c_str(), 0755);
  ::chmod(iso.c_str(), 0644);
  // The attacker's folder R3 in the shared folder, open to all, and a
  // folder of theirs to lead the user's writes to.
  const fs::path shared = users.Shared(), theirs = users.Shared() / "R3", trap = users.Tree() / "trap";
  fs::create_directories(theirs);
  fs::create_directories(trap);
  ::chmod(theirs.c_str(), 0777);
  ::chmod(trap.c_str(), 0777);
  users.Give(theirs, users.Attacker());
  users.Give(trap, users.Attacker());
  const fs::path pauses = users.Tree() / "pauses";
  fs::create_directories(pauses);
  ::chmod(pauses.c_str(), 0755);
  t::PausedStep pause(pauses);
  const pid_t victim =
      users.StartAs(&users.Victim(), users.Environment(users.Victim(), {pause.Variable("folder-made=sub")}),
                    {(bin / "discprobe").string(), "--answer", "all", iso, "copy", shared.string()});
  ASSERT_GT(victim, 0);
  ASSERT_EQ(pause.Reached(), "folder-made=sub");
  // The run merged into the attacker's R3 and made R3/sub: theirs to rename.
  const auto swapped = users.RunAs(&users.Attacker(), users.Environment(users.Attacker()),
                                   {"sh", "-c", "mv \"$1/sub\" \"$1/sub.moved\" && ln -s \"$2\" \"$1/sub\"", "swap",
                                    theirs.string(), trap.string()});
  EXPECT_EQ(swapped.exitCode, 0) << swapped.err;
  // The user's own folder in the sticky folder is not the attacker's to move.
  ASSERT_TRUE(pause.Go());
  const int status = users.Wait(victim, 120);
  const std::string said = users.Output(victim);
  EXPECT_EQ(status, 1) << said;
  EXPECT_TRUE(fs::is_empty(trap)) << "a file of the user's went to the attacker's folder";
  EXPECT_TRUE(Has(said, (theirs / "sub").string() + " was replaced while the run wrote into it")) << said;
  for (const auto& e : fs::recursive_directory_iterator(theirs / "sub.moved"))
    EXPECT_TRUE(e.is_directory()) << "nothing of the branch went into the folder moved aside: " << e.path();
  EXPECT_EQ(t::ReadFileBytes(shared / "z-last.bin"), t::PatternBytes(90000, 2));
  EXPECT_EQ(t::ReadFileBytes(theirs / "big.bin"), t::PatternBytes(300000, 1));
}

// A run that cleans up the leftovers of killed runs does not take the
// temporary file another run is writing (here one paused right after it
// made it, as a run waiting at a question is): the first run's file lands
// whole, and nothing is said of a removal. On a FAT stick, where every file
// being written has a name.
TEST(DiscProbeOthersAct, ASecondRunLeavesTheTemporaryAFirstRunIsWriting) {
  VT_REQUIRE_TOOL("genisoimage");
  t::FatStick stick;
  VT_REQUIRE_FAT_STICK(stick);
  t::TempDir dir;
  const std::string first = MakeDisc(dir / "one", {{"BIG.BIN", t::Pattern(400000, 3)}});
  const std::string second = MakeDisc(dir / "two", {{"other.txt", "other"}});
  t::PausedStep pause(dir.path());
  Started a = Start(dir, "first", {pause.Variable("temporary-made")}, {first, "copy", stick.Root().string()});
  ASSERT_GT(a.pid, 0);
  ASSERT_EQ(pause.Reached(), "temporary-made");
  ASSERT_EQ(Temporaries(stick.Root()).size(), 1u);
  // Run B starts after the first's temporary file was made: by its age
  // alone that file is a leftover.
  const auto b = t::Run({t::DiscProbe(), second, "copy", stick.Root().string()});
  EXPECT_EQ(b.exitCode, 0) << b.err;
  EXPECT_EQ(Temporaries(stick.Root()).size(), 1u) << "the second run removed the first's file";
  ASSERT_TRUE(pause.Go());
  EXPECT_EQ(a.Wait(), 0) << a.Err();
  EXPECT_FALSE(Has(a.Err(), "removed")) << a.Err();
  EXPECT_EQ(t::ReadFileBytes(stick.Root() / "BIG.BIN"), t::PatternBytes(400000, 3));
  EXPECT_EQ(t::ReadFileBytes(stick.Root() / "other.txt").size(), 5u);
  EXPECT_TRUE(Temporaries(stick.Root()).empty());
}

// A folder of the destination removed while the run writes into it, the
// moment its first file is to take its name (unnamed, that file does not
// keep the folder from going): the folder is said as removed, nothing of
// its files is written anywhere, and the run goes on with the rest. The
// chosen folder itself removed so: the file is said as not written for it,
// once, and the run ends, as nothing more can be written.
TEST(DiscProbeOthersAct, AFolderRemovedWhileTheRunWritesIsSaidAsGone) {
  VT_REQUIRE_TOOL("genisoimage");
  t::TempDir dir;
  const Tree disc = {{"Sub/a.txt", "a in Sub"},
                     {"Sub/b.bin", t::Pattern(200000, 4)},
                     {"first.txt", "first"},
                     {"z-last.bin", t::Pattern(90000, 5)}};
  const std::string iso = MakeDisc(dir / "sub", disc);
  const std::string flat = MakeDisc(dir / "flat", {{"a.txt", "a"}, {"b.bin", t::Pattern(200000, 6)}});
  for (const std::string verb : {"copy", "rescue"}) {
    SCOPED_TRACE(verb);
    const fs::path out = dir / ("out-" + verb);
    fs::create_directories(out);
    t::TempDir fifos;
    t::PausedStep pause(fifos.path());
    Started run = Start(fifos, verb, {pause.Variable("placing=a.txt")}, {iso, verb, out.string()});
    ASSERT_GT(run.pid, 0);
    ASSERT_EQ(pause.Reached(), "placing=a.txt");
    ASSERT_EQ(::rmdir((out / "Sub").c_str()), 0) << std::strerror(errno);
    ASSERT_TRUE(pause.Go());
    EXPECT_EQ(run.Wait(), 1) << run.Err();
    const std::string gone = (out / "Sub").string();
    EXPECT_TRUE(Has(run.Err(), "discprobe: " + gone +
                                   " was removed while the run wrote into it: what is left of Sub/ was not written "
                                   "there.\n"))
        << run.Err();
    EXPECT_FALSE(Has(run.Err(), "Fatal error")) << run.Err();
    EXPECT_EQ(Files(out), (Tree{{"first.txt", "first"}, {"z-last.bin", disc.at("z-last.bin")}}));
    EXPECT_TRUE(Has(run.Out(), "notwritten\t2\n")) << run.Out();
    if (verb == "rescue") {
      for (const char* file : {"Sub/a.txt", "Sub/b.bin"})
        EXPECT_TRUE(Has(run.Out(), std::string(file) + " ... not written: the destination folder " + gone + " is gone\n"))
            << run.Out();
    }

    SCOPED_TRACE("the chosen folder");
    const fs::path chosen = dir / ("chosen-" + verb);
    fs::create_directories(chosen);
    t::PausedStep again(fifos.path());
    Started second = Start(fifos, verb + "-chosen", {again.Variable("placing=a.txt")}, {flat, verb, chosen.string()});
    ASSERT_GT(second.pid, 0);
    ASSERT_EQ(again.Reached(), "placing=a.txt");
    ASSERT_EQ(::rmdir(chosen.c_str()), 0) << std::strerror(errno);
    ASSERT_TRUE(again.Go());
    EXPECT_EQ(second.Wait(), 1) << second.Err();
    const std::string said = "a.txt was not written: the destination folder " + chosen.string() + " is gone";
    EXPECT_TRUE(Has(second.Err(), "discprobe: " + said + "\n")) << second.Err();
    EXPECT_EQ(second.Err().find(" is gone"), second.Err().rfind(" is gone")) << "said once: " << second.Err();
    EXPECT_FALSE(fs::exists(chosen));
  }
}

// INT, TERM and HUP at random moments of copies and rescues onto a FAT
// stick, where every file being written is a named temporary: the run ends
// by the signal and leaves none of them; whatever carries a name of the
// disc is whole.
TEST(DiscProbeOthersAct, SignalsAtRandomMomentsLeaveNoTemporaryOnAStick) {
  VT_REQUIRE_TOOL("genisoimage");
  t::FatStick stick(64);
  VT_REQUIRE_FAT_STICK(stick);
  t::TempDir dir;
  Tree disc;
  for (int i = 0; i < 12; ++i) disc["f" + std::to_string(i) + ".bin"] = t::Pattern(200000 + size_t(i) * 10000, i);
  const std::string iso = MakeDisc(dir.path(), disc);
  const uint32_t seed = t::TestSeed();
  SCOPED_TRACE("seed " + std::to_string(seed) + ": VANTOREL_TEST_SEED=" + std::to_string(seed) +
               " sends these signals again");
  std::mt19937 random(seed);
  // How long a whole copy takes here, for the moments of the signals: the
  // shorter of two, as the first also loads the program and the image from
  // the disk, and its moments would fall after the end of the runs to come.
  auto whole = std::chrono::microseconds::max();
  for (const char* name : {"timed", "timed-again"}) {
    const fs::path timed = stick.Root() / name;
    fs::create_directory(timed);
    const auto begun = std::chrono::steady_clock::now();
    ASSERT_EQ(t::Run({t::DiscProbe(), iso, "copy", timed.string()}).exitCode, 0);
    whole = std::min(whole, std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begun));
  }
  int ended = 0;
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  for (int run = 0; run < 9; ++run) {
    const int sig = signals[run % 3];
    const char* verb = run % 2 ? "rescue" : "copy";
    const auto at = std::chrono::microseconds(random() % uint32_t(whole.count() + 1));
    SCOPED_TRACE(std::string(verb) + " signal " + std::to_string(sig) + " after " + std::to_string(at.count()) +
                 " us of " + std::to_string(whole.count()));
    const fs::path out = stick.Root() / ("out" + std::to_string(run));
    fs::create_directory(out);
    t::TempDir logs;
    Started started = Start(logs, "run", {}, {iso, verb, out.string()});
    ASSERT_GT(started.pid, 0);
    std::this_thread::sleep_for(at);
    ::kill(started.pid, sig);
    const int status = started.Wait();
    if (status == 128 + sig) ++ended;
    EXPECT_TRUE(status == 128 + sig || status == 0) << status << " " << started.Err();
    EXPECT_TRUE(Temporaries(out).empty()) << "left: " << Temporaries(out).front() << "\n" << started.Err();
    for (const auto& [path, bytes] : Files(out)) {
      const auto fromDisc = disc.find(path);
      ASSERT_NE(fromDisc, disc.end()) << path;
      EXPECT_TRUE(bytes == fromDisc->second) << path << " holds " << bytes.size() << " bytes";
    }
  }
  EXPECT_GT(ended, 0) << "every signal came after the run had ended";
}

// INT, TERM or HUP while an audio track is read, between one block and the
// next: the run stops as Cancel stops it, and says nothing of a disc that
// cannot be read (it can); no file of the track stays, and the run ends by
// the signal.
TEST(DiscProbeOthersAct, ASignalStopsAnAudioRunWithoutCallingTheDiscDamaged) {
  t::TempDir dir;
  t::WriteTextFile(dir / "a.bin", t::Pattern(150 * 2352, 7));
  t::WriteTextFile(dir / "a.cue",
                   "FILE \"a.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                   "  TRACK 02 AUDIO\n    INDEX 01 00:01:00\n");
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE("signal " + std::to_string(sig));
    const fs::path out = dir / ("out" + std::to_string(sig));
    fs::create_directories(out);
    t::TempDir fifos;
    t::PausedStep pause(fifos.path());
    Started run = Start(fifos, "audio", {pause.Variable("audio-block")},
                        {"--option", "AeEncoderCfgComboList=5", (dir / "a.cue").string(), "audio", out.string()});
    ASSERT_GT(run.pid, 0);
    ASSERT_EQ(pause.Reached(), "audio-block");
    ASSERT_EQ(::kill(run.pid, sig), 0);
    ASSERT_TRUE(pause.Go());
    EXPECT_EQ(run.Wait(), 128 + sig) << run.Err();
    EXPECT_EQ(run.Err(), "");
    EXPECT_EQ(run.Out(), "");
    EXPECT_TRUE(Files(out).empty());
    EXPECT_TRUE(Temporaries(out).empty());
  }

  // A sector that cannot be read is said so: the message's lines on one
  // line, one blank where the box breaks the line after "track: ".
  t::WriteTextFile(dir / "bad.vtdrive", "disc a.cue\nsense 60-60 3/11/00\n");
  const fs::path out = dir / "bad";
  fs::create_directories(out);
  const auto bad = t::Run({t::DiscProbe(), (dir / "bad.vtdrive").string(), "audio", out.string()});
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_EQ(bad.err, "discprobe: Fatal error. Unable to extract audio track: D:\\Track01.cda\n");
}

// The pid of the one child of `parent` (the program strace runs), or -1.
pid_t OnlyChild(pid_t parent) {
  pid_t child = -1;
  t::WaitFor(
      [&] {
        std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
        return bool(children >> child);
      },
      30);
  return child;
}

// Runs discprobe with args, held at `step` while the first end signal
// (SIGINT) is sent, and has strace deliver the second (SIGTERM, which ends
// the process at once) at the when-th call of `call`: status is how the run
// ended.
void EndBySecondSignal(const t::TempDir& dir, const std::string& step, const std::vector<std::string>& args,
                       const std::string& call, int when, int& status) {
  t::PausedStep pause(dir.path());
  Started run = Start(dir, "signalled", {pause.Variable(step)}, args,
                      t::UnderStrace({"-o", "/dev/null", "-e", "trace=" + call, "-e",
                                      "inject=" + call + ":signal=SIGTERM:when=" + std::to_string(when)}));
  ASSERT_GT(run.pid, 0);
  ASSERT_EQ(pause.Reached(), step);
  const pid_t probe = OnlyChild(run.pid);
  ASSERT_GT(probe, 0);
  ASSERT_EQ(::kill(probe, SIGINT), 0);
  ASSERT_TRUE(pause.Go());
  status = run.Wait();
}

// Two end signals while a copy replaces a file: the file written is linked
// in beside the one it replaces under a temporary name, then renamed over
// it. The second signal, which ends the process at once, comes as that link
// is made (strace delivers it at that call, found by a run before; the first
// is sent while the writer is held as it begins to place the file): the
// linked file goes with the other temporaries, and the old file stays whole.
TEST(DiscProbeOthersAct, TwoSignalsWhileAFileIsReplacedLeaveNoTemporary) {
  VT_REQUIRE_TOOL("genisoimage");
  VT_REQUIRE_TOOL("strace");
  t::TempDir dir;
  const Tree disc = {{"a.bin", t::Pattern(100000, 7)}};
  const std::string iso = MakeDisc(dir.path(), disc);
  const auto withOld = [&](const std::string& tag) {
    const fs::path out = dir / tag;
    fs::create_directories(out);
    t::WriteTextFile(out / "a.bin", "old");
    return out;
  };
  const fs::path traced = withOld("traced");
  const auto dry = t::Run(t::UnderStrace({"-o", (dir / "trace").string(), "-e", "trace=linkat"},
                                         {t::DiscProbe(), "--answer", "all", iso, "copy", traced.string()}));
  ASSERT_EQ(dry.exitCode, 0) << dry.err;
  const int link = t::StraceCallNumber(dir / "trace", "linkat", ".vantorel-");
  if (link == 0) GTEST_SKIP() << "the destination has no unnamed files: nothing is linked in beside the target";

  const fs::path out = withOld("out");
  int status = -1;
  ASSERT_NO_FATAL_FAILURE(
      EndBySecondSignal(dir, "placing=a.bin", {"--answer", "all", iso, "copy", out.string()}, "linkat", link, status));
  EXPECT_EQ(status, 128 + SIGTERM) << Started::Text(dir / "signalled.err");
  EXPECT_TRUE(Temporaries(out).empty()) << "left: " << Temporaries(out).front();
  EXPECT_EQ(Files(out), (Tree{{"a.bin", "old"}}));
}

// Two end signals while a copy makes its folders: the second, which ends the
// process at once, comes in the thread that makes a folder, as the folder of
// a temporary name it is made under is there (strace delivers it at that
// call, found by a run before; the first is sent while the run is held
// after the folder above was made). The end signals are not held while a
// folder is made: the clean-up runs there and then, the folder of a
// temporary name goes with the other temporaries, and nothing more is made.
TEST(DiscProbeOthersAct, TwoSignalsWhileAFolderIsMadeLeaveNoTemporary) {
  VT_REQUIRE_TOOL("genisoimage");
  VT_REQUIRE_TOOL("strace");
  t::TempDir dir;
  const Tree disc = {{"A/B/b.txt", "b"}, {"A/a.txt", "a"}};
  const std::string iso = MakeDisc(dir.path(), disc);
  const fs::path dry = dir / "dry";
  fs::create_directories(dry);
  const auto traced = t::Run(t::UnderStrace({"-o", (dir / "trace").string(), "-e", "trace=mkdirat"},
                                            {t::DiscProbe(), iso, "copy", dry.string()}));
  ASSERT_EQ(traced.exitCode, 0) << traced.err;
  // A's folder of a temporary name, then B's.
  const int first = t::StraceCallNumber(dir / "trace", "mkdirat", ".vantorel-");
  if (first == 0) GTEST_SKIP() << "the destination's folders are made under their names";

  const fs::path out = dir / "out";
  fs::create_directories(out);
  int status = -1;
  ASSERT_NO_FATAL_FAILURE(
      EndBySecondSignal(dir, "folder-made=A", {iso, "copy", out.string()}, "mkdirat", first + 1, status));
  EXPECT_EQ(status, 128 + SIGTERM) << Started::Text(dir / "signalled.err");
  EXPECT_TRUE(Temporaries(out).empty()) << "left: " << Temporaries(out).front();
  EXPECT_TRUE(fs::is_directory(out / "A"));
  EXPECT_FALSE(fs::exists(out / "A" / "B")) << "the folder was made and named before the signal was taken";
}

// On a FUSE destination a syncfs does not reach the daemon: every file the
// copy writes is synced itself before the run ends (the daemon logs an
// FSYNC for each; fusefat takes no FSYNCDIR, which the kernel then stops
// sending, so the folders' own syncs cannot be counted there).
TEST(DiscProbeOthersAct, OnAFuseDestinationTheDaemonHearsOfEveryFile) {
  VT_REQUIRE_TOOL("genisoimage");
  t::TempDir dir;
  const fs::path log = dir / "fusefat.log";
  t::FatStick stick(32, log);
  VT_REQUIRE_FAT_STICK(stick);
  Tree disc;
  for (int i = 0; i < 5; ++i) disc["d/f" + std::to_string(i) + ".bin"] = t::Pattern(1000 + size_t(i) * 70000, i);
  disc["top.txt"] = "top";
  const std::string iso = MakeDisc(dir.path(), disc);
  for (const char* verb : {"copy", "rescue"}) {
    SCOPED_TRACE(verb);
    const fs::path out = stick.Root() / verb;
    fs::create_directory(out);
    const size_t before = t::ReadFileBytes(log).size();
    const auto r = t::Run({t::DiscProbe(), iso, verb, out.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Files(out), disc);
    const auto bytes = t::ReadFileBytes(log);
    const std::string said(bytes.begin() + long(before), bytes.end());
    size_t fsyncs = 0;
    for (size_t at = said.find("opcode: FSYNC "); at != std::string::npos; at = said.find("opcode: FSYNC ", at + 1))
      ++fsyncs;
    EXPECT_GE(fsyncs, disc.size());
  }
}

// An output that cannot be written is a failed run: said on standard error
// (a full disk), or quietly for a reader that went away.
TEST(DiscProbeOthersAct, AnOutputThatCannotBeWrittenFailsTheRun) {
  VT_REQUIRE_TOOL("genisoimage");
  t::TempDir dir;
  Tree disc;
  // More lines than a pipe holds.
  for (int i = 0; i < 3000; ++i) disc["a file of a rather long name " + std::to_string(i) + ".txt"] = "x";
  const std::string iso = MakeDisc(dir.path(), disc);
  const std::string udf = t::IsoImage(dir / "src", dir / "udf.iso").Udf().Make();
  for (const char* verb : {"list", "analyse", "lost"}) {
    SCOPED_TRACE(verb);
    const auto full = t::Run(
        {"sh", "-c", "exec \"$@\" > /dev/full", "full", t::DiscProbe(), std::string(verb) == "lost" ? udf : iso, verb});
    EXPECT_NE(full.exitCode, 0);
    EXPECT_TRUE(Has(full.err, "discprobe: standard output: No space left on device")) << full.err;
  }
  // SIGPIPE ignored, as some shells and services leave it: the write fails
  // with EPIPE once head has gone.
  const auto piped = t::Run({"bash", "-c", "trap '' PIPE; \"$@\" | head -1 > /dev/null; exit ${PIPESTATUS[0]}",
                             "piped", t::DiscProbe(), iso, "list"});
  EXPECT_EQ(piped.exitCode, 1);
  EXPECT_EQ(piped.err, "");
}

}  // namespace
