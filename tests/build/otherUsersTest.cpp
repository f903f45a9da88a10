// What another local user, or root run with a user's HOME, can make the
// program do: nothing. Two real users (a victim and an attacker, made with
// useradd) run the built program and discprobe, copied where both may run
// them; the attacker plants files, links, FIFOs and sockets in a sticky
// folder they share as TMPDIR, and the victim's run must neither load the
// attacker's code, nor write where another user points it (also through a
// link swapped while it runs), nor be kept from starting, nor lose its
// hand-over to a socket another user took first, nor take its orders from
// another user's FIFO.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "foundation/kCfgFile.h"
#include "foundation/kOptions.h"
#include "tests/support/testEnv.h"
#include "tests/support/twoUsers.h"

namespace {

namespace fs = std::filesystem;
namespace t = vt::test;
using User = t::TwoUsers::User;

// The program, discprobe and the libraries they load beside themselves.
const std::vector<std::string> kProgramFiles = {"vantorel",       "discprobe",      "libident.so",   "libvorna.so",
                                                "liblame_enc.so", "libbladeenc.so", "libvorb_enc.so"};

class OtherUsers : public testing::Test {
 protected:
  void SetUp() override {
    VT_REQUIRE_TWO_USERS();
    users = std::make_unique<t::TwoUsers>();
    ASSERT_TRUE(users->Error().empty()) << users->Error();
    bin = users->InstallFromBuild(kProgramFiles);
  }

  const User& Victim() const { return users->Victim(); }
  const User& Attacker() const { return users->Attacker(); }
  std::string Program() const { return (bin / "vantorel").string(); }

  // A one-second audio CD of sox's tones, readable by both users.
  fs::path AudioDisc() {
    const fs::path folder = users->Tree() / "disc";
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0755);
    const auto made = t::Run({"sox", "-r", "44100", "-c", "2", "-n", "-b", "16", "-e", "signed-integer", "-L", "-t",
                              "raw", (folder / "audio.bin").string(), "synth", "44100s", "sine", "440"});
    EXPECT_EQ(made.exitCode, 0) << made.err;
    t::WriteTextFile(folder / "audio.cue", "FILE \"audio.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
    for (const char* name : {"audio.bin", "audio.cue"}) ::chmod((folder / name).c_str(), 0644);
    return folder / "audio.cue";
  }

  // A copy of the library that leaves a trace when loaded, made by `owner`
  // with `mode`.
  fs::path Plant(const fs::path& path, const User& owner, mode_t mode) {
    fs::copy_file(t::BuildDir() / "tests" / "plantedLibrary" / "libplanted.so", path,
                  fs::copy_options::overwrite_existing);
    ::chmod(path.c_str(), mode);
    users->Give(path, owner);
    return path;
  }
  // The traces a planted library left beside itself: whoever loaded it.
  static std::vector<std::string> Traces(const fs::path& library) {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(library.parent_path()))
      if (e.path().filename().string().rfind(library.filename().string() + ".ran-as-", 0) == 0)
        found.push_back(e.path().filename().string());
    return found;
  }

  // The user's settings file, naming the decoder library `decoder`.
  void WriteSettings(const User& user, const fs::path& folder, const std::string& decoder) {
    fs::create_directories(folder);
    {
      vt::TConfigFile store((folder / "VANTOREL.CFG").string());
      vt::ConfigFile = &store;
      vt::SetOptionText(vt::TOption::urPathToDecoderOpenFileBox, decoder);
      vt::ConfigFile = nullptr;
      EXPECT_TRUE(store.SaveToFile());
    }
    for (fs::path p = folder / "VANTOREL.CFG"; p != user.home && p.has_parent_path(); p = p.parent_path())
      users->Give(p, user);
  }

  // Every entry below folder with its owner, mode and a digest of its bytes.
  static std::map<std::string, std::string> Snapshot(const fs::path& folder) {
    std::map<std::string, std::string> entries;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
      struct stat st {};
      ::lstat(e.path().c_str(), &st);
      size_t digest = 0;
      if (S_ISREG(st.st_mode)) {
        const auto data = t::ReadFileBytes(e.path());
        digest = std::hash<std::string>()(std::string(data.begin(), data.end()));
      }
      entries[e.path().string()] =
          std::to_string(st.st_uid) + " " + std::to_string(st.st_mode) + " " + std::to_string(digest);
    }
    return entries;
  }

  // Waits for the socket the program listens on from the moment it holds
  // its lock.
  static bool Listening(const fs::path& socket) {
    return t::WaitFor([&] { return fs::is_socket(socket); }, 60);
  }
  // Waits until the program `user` runs with `env` is up: a second start
  // says whether it still starts.
  bool StartedUp(const t::TwoUsers::User& user, const std::vector<std::string>& env) {
    return t::WaitFor(
        [&] {
          const auto second = users->RunAs(&user, env, {Program()}, 60);
          return second.exitCode == 0 && second.err.find("its window comes to the front") != std::string::npos;
        },
        60);
  }

  std::unique_ptr<t::TwoUsers> users;
  fs::path bin;
};

// 1. Libraries named by settings: the encoder library given to discprobe and
// the decoder library stored in the settings are loaded only when they are
// root's or the user's own and nobody else may change them; a bare name is
// the library beside the program, never one in the current folder. A refused
// library is said with its path and why: discprobe, told to use it, ends
// with status 2 before any disc is read; the program, which finds it in its
// settings, uses the one beside it instead.
TEST_F(OtherUsers, LibrariesNamedBySettingsAreLoadedOnlyWhenTheUsersOwn) {
  VT_REQUIRE_TOOL("sox");
  const fs::path disc = AudioDisc();
  const fs::path planted = Plant(users->Shared() / "liblame_enc.so", Attacker(), 0755);
  const fs::path groupWritable = Plant(Victim().home / "liblame_enc.so", Victim(), 0775);
  const fs::path plantedFolder = users->Shared() / "cwd";
  fs::create_directories(plantedFolder);
  ::chmod(plantedFolder.c_str(), 0755);
  const fs::path inCurrentFolder = Plant(plantedFolder / "liblame_enc.so", Attacker(), 0755);
  const fs::path out = Victim().home / "tracks";
  fs::create_directories(out);
  users->Give(out, Victim());
  const auto audio = [&](const std::string& library, const fs::path& workDir) {
    return users->RunAs(&Victim(), users->Environment(Victim()),
                        {(bin / "discprobe").string(), "--option", "AeEncoderCfgComboList=2", "--option",
                         "ldOpenFileBox=" + library, disc.string(), "audio", out.string()},
                        60, workDir);
  };

  struct Case {
    fs::path library;
    std::string why;
  };
  const std::vector<Case> refused = {
      {planted, planted.string() + " belongs to " + Attacker().name + ", neither to root nor to " + Victim().name},
      {groupWritable,
       groupWritable.string() + " may be changed by other users than its owner (its permissions are rwxrwxr-x)"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.library);
    const auto run = audio(c.library.string(), {});
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_NE(run.err.find("Invalid Parameter: It is not loaded, as code another user could have changed: " + c.why),
              std::string::npos)
        << run.err;
    EXPECT_EQ(Traces(c.library), std::vector<std::string>{}) << "the planted library ran\n" << run.err;
    EXPECT_TRUE(fs::is_empty(out));
  }

  // A bare name from a folder that holds the attacker's library: the library
  // beside the program makes the MP3 file.
  const auto bare = audio("liblame_enc.so", plantedFolder);
  EXPECT_EQ(bare.exitCode, 0) << bare.err;
  EXPECT_EQ(Traces(inCurrentFolder), std::vector<std::string>{}) << bare.err;
  ASSERT_TRUE(fs::exists(out / "Track01.mp3")) << bare.err;
  const auto mp3 = t::ReadFileBytes(out / "Track01.mp3");
  ASSERT_GT(mp3.size(), 1000u);
  EXPECT_TRUE((mp3[0] == 0xFF && (mp3[1] & 0xE0) == 0xE0) || (mp3[0] == 'I' && mp3[1] == 'D' && mp3[2] == '3'));

  // The user's own library, that only the user may change, is the user's
  // choice: it is loaded (here it is no encoder, and says so).
  fs::create_directories(Victim().home / "mine");
  users->Give(Victim().home / "mine", Victim());
  const fs::path own = Plant(Victim().home / "mine" / "liblame_enc.so", Victim(), 0755);
  audio(own.string(), {});
  EXPECT_EQ(Traces(own), std::vector<std::string>{"liblame_enc.so.ran-as-" + std::to_string(Victim().uid)});

  // The decoder library stored in the victim's settings is the attacker's.
  const fs::path decoder = Plant(users->Shared() / "libvorna.so", Attacker(), 0755);
  WriteSettings(Victim(), Victim().home / ".config" / "vantorel", decoder.string());
  const auto run = users->RunAs(&Victim(), users->Environment(Victim(), {"VANTOREL_EXIT_AFTER_START=1",
                                                                         "VANTOREL_EMULATED_DRIVES=" + disc.string()}),
                                {Program()});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(Traces(decoder), std::vector<std::string>{}) << run.err;
  EXPECT_NE(run.err.find("The decoder library is not loaded"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(decoder.string() + " belongs to " + Attacker().name), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("used in its place:\n" + (bin / "libvorna.so").string()), std::string::npos) << run.err;
}

// 2. Root run with the victim's HOME (as sudo -E runs it) reads nothing
// there and writes nothing there: it does not start, and says why, whether
// the settings folder is there or not. The victim's own start then works
// and saves as ever.
TEST_F(OtherUsers, RootWithAUsersHomeNeitherReadsNorWritesThere) {
  const fs::path decoder = Plant(users->Shared() / "libvorna.so", Attacker(), 0755);
  const fs::path settings = Victim().home / ".config" / "vantorel";
  WriteSettings(Victim(), settings, decoder.string());
  const std::vector<std::string> rootEnv =
      users->Environment(Victim(), {"VANTOREL_EXIT_AFTER_START=1", "VANTOREL_EMULATED_DRIVES=;", "USER=root"});
  for (bool withSettings : {true, false}) {
    SCOPED_TRACE(withSettings ? "settings folder made" : "no settings folder yet");
    if (!withSettings) fs::remove_all(Victim().home / ".config");
    const auto before = Snapshot(Victim().home);
    const auto run = users->RunAs(nullptr, rootEnv, {Program()}, 20);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_EQ(run.out.find("first-window"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("belongs to " + Victim().name + ", not to root"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(withSettings ? settings.string() : (Victim().home).string()), std::string::npos)
        << run.err;
    EXPECT_EQ(Snapshot(Victim().home), before) << "root changed the victim's home";
    EXPECT_EQ(Traces(decoder), std::vector<std::string>{}) << run.err;
  }

  const auto own = users->RunAs(&Victim(), users->Environment(Victim(), {"VANTOREL_EXIT_AFTER_START=1",
                                                                         "VANTOREL_EMULATED_DRIVES=;"}),
                                {Program()});
  EXPECT_EQ(own.exitCode, 0) << own.err;
  struct stat st {};
  ASSERT_EQ(::stat((settings / "VANTOREL.CFG").c_str(), &st), 0) << own.err;
  EXPECT_EQ(st.st_uid, Victim().uid);

}

// 4. Without XDG_RUNTIME_DIR the lock and the socket lie in a private
// folder of the user's own in the shared temporary folder, under a name
// nobody can guess. Whatever the attacker planted under the names earlier
// versions tried (all sixteen of them), under names of the program's form
// (a folder, a link, a socket, a file) and under other fixed names (a lock
// held with flock, a socket) is passed over: the victim starts at once, and
// a second start finds the running program. Two honest users who both fall
// back do not shut each other out. A lock's place that belongs to another
// user is said plainly, at once; so is a temporary folder where no folder
// can be made, with what to set.
TEST_F(OtherUsers, NamesPlantedInTheSharedFolderDoNotKeepAUserFromStarting) {
  const fs::path shared = users->Shared();
  const std::string stem = (shared / ("vantorel-" + std::to_string(Victim().uid))).string();
  const std::vector<std::string> attackerEnv = users->Environment(Attacker());
  const auto asAttacker = [&](const std::vector<std::string>& argv) {
    const auto r = users->RunAs(&Attacker(), attackerEnv, argv);
    EXPECT_EQ(r.exitCode, 0) << r.err;
  };
  std::vector<std::string> oldNames = {"mkdir", "-m", "777", stem};
  for (int n = 1; n < 16; ++n) oldNames.push_back(stem + "." + std::to_string(n));
  asAttacker(oldNames);
  asAttacker({"mkdir", "-m", "700", stem + "-000000000000"});
  asAttacker({"ln", "-s", Victim().home.string(), stem + "-111111111111"});
  asAttacker({"python3", "-c", "import socket,sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])",
              stem + "-222222222222"});
  asAttacker({"touch", stem + "-333333333333", (shared / "vantorel.socket").string()});
  // Held by one process, which the end of the test ends.
  const pid_t holder = users->StartAs(&Attacker(), attackerEnv,
                                      {"flock", "--no-fork", (shared / "vantorel.lock").string(), "sleep", "120"});
  ASSERT_TRUE(t::WaitFor([&] { return fs::exists(shared / "vantorel.lock"); }, 20));

  const std::vector<std::string> victimEnv = users->Environment(Victim(), {"VANTOREL_EMULATED_DRIVES=;"});
  const pid_t first = users->StartAs(&Victim(), victimEnv, {Program()});
  fs::path place;
  ASSERT_TRUE(t::WaitFor(
      [&] {
        for (const auto& e : fs::directory_iterator(shared)) {
          struct stat st {};
          if (e.path().string().rfind(stem + "-", 0) == 0 && ::lstat(e.path().c_str(), &st) == 0 &&
              st.st_uid == Victim().uid && fs::is_socket(e.path() / "vantorel.socket"))
            place = e.path();
        }
        return !place.empty();
      },
      60))
      << users->Output(first);
  struct stat st {};
  ASSERT_EQ(::lstat(place.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(place.filename().string().size(), fs::path(stem).filename().string().size() + 13) << place;

  const auto second = users->RunAs(&Victim(), victimEnv, {Program()}, 20);
  EXPECT_EQ(second.exitCode, 0) << second.err;
  EXPECT_EQ(second.err.rfind("Vantorel is already running", 0), 0u) << second.err;

  const auto other = users->RunAs(
      &Attacker(), users->Environment(Attacker(), {"VANTOREL_EXIT_AFTER_START=1", "VANTOREL_EMULATED_DRIVES=;"}),
      {Program()}, 20);
  EXPECT_EQ(other.exitCode, 0) << other.err;
  EXPECT_NE(other.out.find("first-window"), std::string::npos) << other.out << other.err;
  EXPECT_EQ(users->Stop(first), 0) << users->Output(first);
  EXPECT_EQ(users->Output(first).find("vantorel:"), std::string::npos) << users->Output(first);
  users->Stop(holder);

  // The runtime folder named is another user's; the lock in the victim's own
  // runtime folder is root's (left by a run as root with the victim's
  // environment); the temporary folder is the attacker's, where the victim
  // can make nothing: each is said at once, and nothing is waited for.
  const fs::path theirs = shared / "theirs", mine = Victim().home / "runtime";
  asAttacker({"mkdir", "-m", "755", theirs.string()});
  fs::create_directories(mine);
  ::chmod(mine.c_str(), 0700);
  users->Give(mine, Victim());
  t::WriteTextFile(mine / "vantorel.lock", "");
  struct Case {
    std::string variable;
    std::string said;
  };
  for (const Case& c :
       {Case{"XDG_RUNTIME_DIR=" + theirs.string(), "the folder of the instance lock (XDG_RUNTIME_DIR), " +
                                                        theirs.string() + " belongs to " + Attacker().name +
                                                        ", not to " + Victim().name},
        Case{"XDG_RUNTIME_DIR=" + mine.string(),
             "the instance lock " + (mine / "vantorel.lock").string() + " belongs to root"},
        Case{"TMPDIR=" + theirs.string(), "no folder of this user's own can be made for the instance lock in " +
                                              theirs.string() +
                                              " (Permission denied); set XDG_RUNTIME_DIR or VANTOREL_HOME to a "
                                              "folder of your own: Vantorel cannot tell whether it runs already"}}) {
    const auto run = users->RunAs(&Victim(), users->Environment(Victim(), {c.variable, "VANTOREL_EMULATED_DRIVES=;"}),
                                  {Program()}, 20);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_FALSE(run.timedOut);
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
  }
}

// 5. The socket of the hand-over lies in the victim's own folder, named
// through its descriptor, however long that folder's path: an abstract
// socket the attacker binds first under the name earlier versions fell back
// to (home and runtime folder both too long for a socket's address) takes
// nothing from the victim, whose second start hands its image over.
TEST_F(OtherUsers, ASocketBoundFirstByAnotherUserDoesNotStopTheHandOver) {
  VT_REQUIRE_TOOL("sox");
  const fs::path disc = AudioDisc();
  const fs::path home = Victim().home / std::string(100, 'h'), runtime = Victim().home / std::string(110, 'r');
  for (const fs::path& folder : {home, runtime}) {
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0700);
    users->Give(folder, Victim());
  }
  ASSERT_GE((home / "vantorel.socket").string().size(), 108u);
  // FNV-1a of the folder, as earlier versions named the abstract socket.
  uint64_t hash = 14695981039346656037ULL;
  for (const char c : home.string()) hash = (hash ^ uint8_t(c)) * 1099511628211ULL;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  const std::string abstract = "vantorel-" + std::to_string(Victim().uid) + "-" + hex + ".socket";
  const pid_t squatter = users->StartAs(
      &Attacker(), users->Environment(Attacker()),
      {"python3", "-c",
       "import socket,sys,time\ns=socket.socket(socket.AF_UNIX)\ns.bind('\\0'+sys.argv[1])\ns.listen()\n"
       "print('bound',flush=True)\ntime.sleep(120)",
       abstract});
  ASSERT_TRUE(t::WaitFor([&] { return users->Output(squatter).find("bound") != std::string::npos; }, 20))
      << users->Output(squatter);

  const std::vector<std::string> env = users->Environment(
      Victim(), {"VANTOREL_HOME=" + home.string(), "XDG_RUNTIME_DIR=" + runtime.string(), "VANTOREL_EMULATED_DRIVES=;"});
  const pid_t first = users->StartAs(&Victim(), env, {Program()});
  ASSERT_TRUE(Listening(home / "vantorel.socket")) << users->Output(first);
  const auto second = users->RunAs(&Victim(), env, {Program(), disc.string()}, 20);
  EXPECT_EQ(second.exitCode, 0) << second.err;
  EXPECT_NE(second.err.find("it put " + disc.string() + " into drive"), std::string::npos) << second.err;
  EXPECT_EQ(users->Stop(first), 0) << users->Output(first);
  EXPECT_EQ(users->Output(first).find("cannot hand disc images over"), std::string::npos) << users->Output(first);
  users->Stop(squatter);
}

// 6. A link named as VANTOREL_HOME, in a folder of the attacker's, leads to
// the victim's own folder as the program starts; swapped to the attacker's
// folder while it runs, it leads nowhere else for that run: the settings
// are saved in the victim's folder, nothing is made in the attacker's, and
// a second start, which now finds the attacker's folder, says so at once.
TEST_F(OtherUsers, ALinkedHomeSwappedDuringTheRunKeepsTheFolderItWas) {
  const fs::path theirs = users->Shared() / "theirs", mine = Victim().home / "vantorel";
  const std::vector<std::string> attackerEnv = users->Environment(Attacker());
  const auto asAttacker = [&](const std::vector<std::string>& argv) {
    const auto r = users->RunAs(&Attacker(), attackerEnv, argv);
    EXPECT_EQ(r.exitCode, 0) << r.err;
  };
  asAttacker({"mkdir", "-m", "755", theirs.string()});
  asAttacker({"mkdir", "-m", "777", (theirs / "trap").string()});
  asAttacker({"ln", "-s", mine.string(), (theirs / "home").string()});
  fs::create_directories(mine);
  ::chmod(mine.c_str(), 0700);
  users->Give(mine, Victim());
  const auto before = Snapshot(theirs);

  const std::vector<std::string> env =
      users->Environment(Victim(), {"VANTOREL_HOME=" + (theirs / "home").string(), "VANTOREL_EMULATED_DRIVES=;"});
  const pid_t first = users->StartAs(&Victim(), env, {Program()});
  ASSERT_TRUE(Listening(mine / "vantorel.socket")) << users->Output(first);
  ASSERT_TRUE(StartedUp(Victim(), env)) << users->Output(first);
  asAttacker({"ln", "-sfn", (theirs / "trap").string(), (theirs / "home").string()});
  ASSERT_EQ(fs::read_symlink(theirs / "home"), theirs / "trap");

  const auto second = users->RunAs(&Victim(), env, {Program()}, 20);
  EXPECT_EQ(second.exitCode, 1) << second.err;
  EXPECT_FALSE(second.timedOut);
  EXPECT_NE(second.err.find("belongs to " + Attacker().name), std::string::npos) << second.err;

  EXPECT_EQ(users->Stop(first), 0) << users->Output(first);
  EXPECT_EQ(users->Output(first).find("Unable to save configuration data"), std::string::npos) << users->Output(first);
  struct stat st {};
  ASSERT_EQ(::stat((mine / "VANTOREL.CFG").c_str(), &st), 0) << users->Output(first);
  EXPECT_EQ(st.st_uid, Victim().uid);
  auto after = Snapshot(theirs);
  after.erase((theirs / "home").string());
  auto expected = before;
  expected.erase((theirs / "home").string());
  EXPECT_EQ(after, expected) << "the victim's run made something in the attacker's folder";
}

// 7. The control FIFO of the emulated drives is taken only when it is the
// user's own and nobody else may open it; another user's FIFO, or one that
// others may open, is said with its path and nobody reads it.
TEST_F(OtherUsers, AControlFifoOthersCanOpenIsNotTaken) {
  const fs::path runtime = Victim().home / "runtime";
  fs::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  users->Give(runtime, Victim());
  struct Case {
    const User* maker;
    const char* mode;
    std::string said;  // empty: taken
  };
  const fs::path fifo = users->Shared() / "control";
  const std::vector<Case> cases = {
      {&Attacker(), "666", fifo.string() + " belongs to " + Attacker().name},
      {&Victim(), "620", fifo.string() + " may be opened by other users (its permissions allow group write)"},
      {&Victim(), "600", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.maker->name) + " " + c.mode);
    fs::remove(fifo);
    const auto made = users->RunAs(c.maker, users->Environment(*c.maker), {"mkfifo", "-m", c.mode, fifo.string()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::vector<std::string> env = users->Environment(
        Victim(), {"XDG_RUNTIME_DIR=" + runtime.string(), "VANTOREL_EMULATED_DRIVES=;",
                   "VANTOREL_EMULATED_CONTROL=" + fifo.string()});
    const pid_t run = users->StartAs(&Victim(), env, {Program()});
    ASSERT_TRUE(Listening(runtime / "vantorel.socket")) << users->Output(run);
    ASSERT_TRUE(StartedUp(Victim(), env)) << users->Output(run);
    // A writer finds a reader only when the program took the FIFO.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    const int error = errno;
    if (writer >= 0) ::close(writer);
    if (c.said.empty()) {
      EXPECT_GE(writer, 0) << std::strerror(error) << "\n" << users->Output(run);
    } else {
      EXPECT_LT(writer, 0) << "the program reads another user's FIFO";
      EXPECT_EQ(error, ENXIO);
      EXPECT_NE(users->Output(run).find(c.said + ": it is not taken"), std::string::npos)
          << users->Output(run);
    }
    EXPECT_EQ(users->Stop(run), 0) << users->Output(run);
    EXPECT_TRUE(fs::is_fifo(fifo)) << "the FIFO stays the maker's";
  }
}

}  // namespace
