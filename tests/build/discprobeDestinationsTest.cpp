// discprobe's copy into destinations as users have them: killed at random
// moments (no file under its final name differs from the disc's, and a file
// being replaced stays whole until the new one is), a FAT stick that folds
// case (nothing replaced, every file written), and folders that hold links,
// FIFOs and read-only files under the names to be written.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/kNewFile.h"
#include "tests/build/discprobeRig.h"
#include "tests/disc/audioSignals.h"
#include "tests/support/fatStick.h"
#include "tests/support/testEnv.h"

namespace {

namespace fs = std::filesystem;
namespace t = vt::test;
using Tree = std::map<std::string, std::string>;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A Joliet disc made by genisoimage from the tree `write` fills.
std::string MakeDisc(const t::TempDir& dir, const std::function<void(const fs::path&)>& write) {
  fs::create_directories(dir / "src");
  write(dir / "src");
  const std::string iso = (dir / "disc.iso").string();
  const auto made = t::Run({"genisoimage", "-quiet", "-J", "-joliet-long", "-V", "DEST", "-o", iso, (dir / "src").string()});
  EXPECT_EQ(made.exitCode, 0) << made.err;
  return iso;
}

std::string Contents(size_t size, int seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = char((i * 31 + size_t(seed) * 17 + i / 4096) % 253);
  return s;
}

// The program's own temporary files left in a tree.
std::vector<std::string> Temporaries(const fs::path& top) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(top))
    if (vt::IsTemporaryName(e.path().filename().string()) || e.path().extension() == ".tmp")
      found.push_back(e.path().string());
  return found;
}

// Starts argv with its output thrown away; the child's id.
pid_t Spawn(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// kill -9 at random moments of copies of many small files, into an empty
// folder and over a folder that holds older versions of every file (the
// question answered with "replace"): under every final name lies either the
// old file or the disc's, whole. A later run finishes the copy and leaves no
// temporary file, also none of those the kills left.
TEST(DiscProbeDestinations, KilledCopiesLeaveNoFileCutShort) {
  VT_REQUIRE_TOOL("genisoimage");
  t::TempDir dir;
  constexpr int kFiles = 500;
  constexpr size_t kSize = 40000;
  const auto name = [](int i) { return "set " + std::to_string(i % 8) + "/file " + std::to_string(i) + ".bin"; };
  const std::string iso = MakeDisc(dir, [&](const fs::path& src) {
    for (int i = 0; i < kFiles; ++i) {
      fs::create_directories((src / name(i)).parent_path());
      t::WriteTextFile(src / name(i), Contents(kSize - size_t(i % 3) * 4000, i));
    }
  });
  const Tree disc = t::TreeContents(dir / "src");
  Tree old;
  for (const auto& [path, bytes] : disc) old[path] = bytes.empty() || path.back() == '/' ? bytes : "old " + path;

  // How long a whole copy takes here, for the moments of the kills.
  const fs::path timed = dir / "timed";
  fs::create_directory(timed);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(t::Run({t::DiscProbe(), iso, "copy", timed.string()}).exitCode, 0);
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  ASSERT_EQ(t::TreeContents(timed), disc);

  std::mt19937 random(20240611);
  int interrupted = 0;
  constexpr int kRuns = 8;
  for (int run = 0; run < kRuns; ++run) {
    const bool replacing = run % 2 == 1;
    SCOPED_TRACE("kill " + std::to_string(run) + (replacing ? " over older files" : " into an empty folder"));
    const fs::path out = dir / ("out" + std::to_string(run));
    fs::create_directory(out);
    if (replacing)
      for (const auto& [path, bytes] : old) {
        if (path.back() == '/') continue;
        fs::create_directories((out / path).parent_path());
        t::WriteTextFile(out / path, bytes);
      }
    const pid_t child = Spawn({t::DiscProbe(), "--answer", "all", iso, "copy", out.string()});
    ASSERT_GT(child, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % uint32_t(whole.count() + 1)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    bool complete = true;
    for (const auto& [path, bytes] : t::TreeContents(out)) {
      if (path.back() == '/' || vt::IsTemporaryName(fs::path(path).filename().string())) continue;
      const auto fromDisc = disc.find(path);
      ASSERT_NE(fromDisc, disc.end()) << path;
      if (bytes == fromDisc->second) continue;
      complete = false;
      EXPECT_TRUE(replacing && bytes == old.at(path)) << path << " holds " << bytes.size() << " bytes";
    }
    if (!complete || t::TreeContents(out).size() != disc.size()) ++interrupted;
    // The last runs are followed by one that is not killed: it writes every
    // file, and what the kill left is gone.
    if (run < kRuns - 2) continue;
    const auto again = t::Run({t::DiscProbe(), "--answer", "all", iso, "copy", out.string()});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(t::TreeContents(out), disc);
    EXPECT_TRUE(Temporaries(out).empty());
  }
  EXPECT_GT(interrupted, 0) << "every kill came after the copy had ended";
}

// A FAT stick folds case: "readme.txt" and "README.TXT" of one folder on a
// Joliet disc are one name there, as are the folders "Data" and "DATA". No
// file replaces another: the later one gets a name with "~1", and the count
// says what was written.
TEST(DiscProbeDestinations, AFatStickFoldsCaseAndEveryFileIsWritten) {
  VT_REQUIRE_TOOL("genisoimage");
  t::FatStick stick;
  VT_REQUIRE_FAT_STICK(stick);
  t::TempDir dir;
  const std::string iso = MakeDisc(dir, [](const fs::path& src) {
    fs::create_directories(src / "Docs");
    fs::create_directories(src / "Data");
    fs::create_directories(src / "DATA");
    t::WriteTextFile(src / "Docs" / "readme.txt", "lower case");
    t::WriteTextFile(src / "Docs" / "README.TXT", "upper case");
    t::WriteTextFile(src / "Data" / "a.bin", Contents(70000, 1));
    t::WriteTextFile(src / "DATA" / "A.BIN", Contents(70000, 2));
    t::WriteTextFile(src / "top.txt", "top");
  });
  const auto r = t::Run({t::DiscProbe(), iso, "copy", stick.Root().string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "copied\t5")) << r.out;
  // Every file of the disc is on the stick once, whole, under its own name
  // or one with "~1".
  std::multiset<std::string> want, got;
  for (const auto& [path, bytes] : t::TreeContents(dir / "src"))
    if (path.back() != '/') want.insert(bytes);
  for (const auto& [path, bytes] : t::TreeContents(stick.Root()))
    if (path.back() != '/') got.insert(bytes);
  EXPECT_EQ(got, want);
  EXPECT_TRUE(Temporaries(stick.Root()).empty());
  size_t folders = 0;
  for (const auto& e : fs::directory_iterator(stick.Root())) folders += e.is_directory();
  EXPECT_EQ(folders, 3u) << "Docs, and Data and DATA under names of their own";
}

// A folder that already holds, under the names the copy writes, a dangling
// link, a link to a file elsewhere, a FIFO and a read-only file: each is
// replaced as an entry (the link, never what it points to; the FIFO never
// opened), nothing stops, and the count is what was written. Temporaries a
// killed run left there go; a file of the user's named like one stays.
TEST(DiscProbeDestinations, LinksFifosAndReadOnlyFilesInTheWayAreReplaced) {
  VT_REQUIRE_TOOL("genisoimage");
  t::TempDir dir;
  const std::string iso = MakeDisc(dir, [](const fs::path& src) {
    fs::create_directories(src / "tree");
    for (int i = 0; i < 12; ++i) t::WriteTextFile(src / "tree" / ("f" + std::to_string(i) + ".txt"), Contents(1000 + size_t(i), i));
    t::WriteTextFile(src / "tree" / "big link.bin", Contents(200000, 20));
    t::WriteTextFile(src / "tree" / "big fifo.bin", Contents(100000, 21));
    t::WriteTextFile(src / "top.txt", "top");
  });
  const fs::path out = dir / "out", tree = out / "tree";
  fs::create_directories(tree);
  t::WriteTextFile(dir / "elsewhere.txt", "not to be touched");
  fs::create_symlink(dir / "nowhere.txt", tree / "f1.txt");
  fs::create_symlink(dir / "elsewhere.txt", tree / "f2.txt");
  fs::create_symlink(dir / "elsewhere.txt", tree / "big link.bin");
  ASSERT_EQ(::mkfifo((tree / "f3.txt").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((tree / "big fifo.bin").c_str(), 0600), 0);
  t::WriteTextFile(tree / "f4.txt", "read-only");
  ::chmod((tree / "f4.txt").c_str(), 0444);
  fs::create_symlink(dir / "nowhere.txt", out / "top.txt");
  const std::string stale = vt::TemporaryName();
  // Left a minute before discprobe runs.
  const time_t earlier = std::time(nullptr) - 60;
  t::WriteTextFile(tree / stale, "a killed run's");
  t::SetFileTime(tree / stale, earlier);
  t::WriteTextFile(tree / "1.tmp", "the user's");
  t::SetFileTime(tree / "1.tmp", earlier);

  const auto r = t::Run({t::DiscProbe(), "--answer", "all", iso, "copy", out.string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "copied\t15")) << r.out;
  // Nothing left that reading would follow or wait on.
  for (const auto& e : fs::recursive_directory_iterator(out)) {
    ASSERT_FALSE(e.is_symlink()) << e.path();
    ASSERT_FALSE(fs::is_fifo(e.symlink_status())) << e.path();
  }
  Tree want = t::TreeContents(dir / "src");
  want["tree/1.tmp"] = "the user's";
  EXPECT_EQ(t::TreeContents(out), want);
  const auto kept = t::ReadFileBytes(dir / "elsewhere.txt");
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "not to be touched");
  EXPECT_FALSE(fs::exists(dir / "nowhere.txt"));

  // The image of the disc under a name a dangling link or a FIFO holds: asked
  // about as a file is, and replaced.
  for (const bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "FIFO" : "dangling link");
    const fs::path images = dir / (fifo ? "fifo" : "link");
    fs::create_directory(images);
    if (fifo)
      ASSERT_EQ(::mkfifo((images / "DEST.ISO").c_str(), 0600), 0);
    else
      fs::create_symlink(dir / "nowhere.iso", images / "DEST.ISO");
    const auto extracted = t::Run({t::DiscProbe(), "--answer", "yes", iso, "extract-iso", images.string()});
    EXPECT_EQ(extracted.exitCode, 0) << extracted.err;
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(images / "DEST.ISO")));
    EXPECT_TRUE(t::ReadFileBytes(images / "DEST.ISO") == t::ReadFileBytes(iso));
    EXPECT_FALSE(fs::exists(dir / "nowhere.iso"));
  }
}

// The rescue and the audio tracks meet the same entries in the way: a link
// (dangling or to a file elsewhere) and a FIFO under the names they write are
// replaced as entries, the FIFO never opened, what a link points to never
// touched, and every file holds the disc's bytes.
TEST(DiscProbeDestinations, RescueAndAudioReplaceLinksAndFifosInTheWay) {
  VT_REQUIRE_TOOL("genisoimage");
  VT_REQUIRE_TOOL("sox");
  t::TempDir dir;
  const std::string iso = MakeDisc(dir, [](const fs::path& src) {
    for (int i = 0; i < 3; ++i) t::WriteTextFile(src / ("small" + std::to_string(i) + ".txt"), Contents(3000, i));
    t::WriteTextFile(src / "large.bin", Contents(150000, 9));
  });
  const t::AudioBytes noise = t::SoxNoise(dir, 40);
  const std::string cue = t::AudioCueSheet(dir, noise, {0, 20});
  t::WriteTextFile(dir / "elsewhere.txt", "not to be touched");
  // What each writer writes, and what lies under three of its names.
  const struct {
    std::string verb, disc;
    std::vector<std::string> names;
  } writers[] = {
      {"rescue", iso, {"small0.txt", "small1.txt", "large.bin"}},
      {"audio", cue, {"Track01.wav", "Track02.wav"}},
  };
  for (const auto& w : writers) {
    SCOPED_TRACE(w.verb);
    const fs::path out = dir / ("out-" + w.verb);
    fs::create_directories(out);
    fs::create_symlink(dir / ("nowhere-" + w.verb), out / w.names[0]);
    ASSERT_EQ(::mkfifo((out / w.names[1]).c_str(), 0600), 0);
    if (w.names.size() > 2) fs::create_symlink(dir / "elsewhere.txt", out / w.names[2]);
    const auto r = t::Run({t::DiscProbe(), "--answer", "all", w.disc, w.verb, out.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (const auto& e : fs::directory_iterator(out))
      EXPECT_TRUE(fs::is_regular_file(e.symlink_status())) << e.path();
    EXPECT_FALSE(fs::exists(dir / ("nowhere-" + w.verb)));
    if (w.verb == "rescue") {
      EXPECT_EQ(t::TreeContents(out), t::TreeContents(dir / "src"));
    } else {
      for (size_t track = 0; track < 2; ++track) {
        const auto wav = t::ReadFileBytes(out / w.names[track]);
        ASSERT_EQ(wav.size(), 46 + 20 * t::kCdFrameBytes);
        const auto from = noise.begin() + std::ptrdiff_t(track * 20 * t::kCdFrameBytes);
        EXPECT_TRUE(std::equal(wav.begin() + 46, wav.end(), from));
      }
    }
  }
  const auto kept = t::ReadFileBytes(dir / "elsewhere.txt");
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "not to be touched");
}

}  // namespace
