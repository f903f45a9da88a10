// discprobe's copy into destinations as users have them: killed at random
// moments (no file under its final name differs from the disc's, and a file
// being replaced stays whole until the new one is), a FAT stick that folds
// case (nothing replaced, every file written), folders that hold links,
// FIFOs and read-only files under the names to be written, FAT, NTFS and
// exFAT drives that refuse names, a file-size limit, a destination whose
// own path is near the system's limit, and what is on the disk when a run
// says it is done.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/kNewFile.h"
#include "tests/build/discprobeRig.h"
#include "tests/disc/audioSignals.h"
#include "tests/support/fatStick.h"
#include "tests/support/isoImage.h"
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
  return t::IsoImage(dir / "src", dir / "disc.iso").Joliet().JolietLong().Label("DEST").Make();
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

  const uint32_t seed = t::TestSeed();
  SCOPED_TRACE("seed " + std::to_string(seed) + ": VANTOREL_TEST_SEED=" + std::to_string(seed) +
               " draws these kills again");
  std::mt19937 random(seed);
  int interrupted = 0;
  constexpr int kRuns = 8;
  for (int run = 0; run < kRuns; ++run) {
    const bool replacing = run % 2 == 1;
    // In the first half of the run: the second may be taken by the wait until
    // the files are on the disk, when every file is whole already.
    const auto killAt = std::chrono::microseconds(random() % uint32_t(whole.count() / 2 + 1));
    SCOPED_TRACE("kill " + std::to_string(run) + (replacing ? " over older files" : " into an empty folder") +
                 " after " + std::to_string(killAt.count()) + " us of " + std::to_string(whole.count()));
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
    std::this_thread::sleep_for(killAt);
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
  // Its change time cannot be dated back: discprobe starts once the coarse
  // clock it reads its start from has passed it, as a later run does.
  struct stat st {};
  ASSERT_EQ(::stat((tree / stale).c_str(), &st), 0);
  EXPECT_TRUE(t::WaitFor([&] {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now.tv_sec != st.st_ctim.tv_sec ? now.tv_sec > st.st_ctim.tv_sec : now.tv_nsec > st.st_ctim.tv_nsec;
  }, 5));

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
    if (fifo) {
      ASSERT_EQ(::mkfifo((images / "DEST.ISO").c_str(), 0600), 0);
    } else {
      fs::create_symlink(dir / "nowhere.iso", images / "DEST.ISO");
    }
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

// Named as list names it: "/" between folders, a "\\" inside a name doubled.
std::string Listed(const std::string& path) {
  std::string listed;
  for (const char c : path) listed += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return listed;
}

// Where a file of the disc lies when a folder above it was made under
// another name ("Docs/ was made as /out/1.dir: ..." on standard error):
// that folder's path with the rest of its own; empty when none was.
std::string InAFolderMadeAs(const std::string& path, const std::string& err) {
  for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string said = ": " + Listed(path.substr(0, slash + 1)) + " was made as ";
    const size_t at = err.find(said);
    if (at == std::string::npos) continue;
    const size_t from = at + said.size();
    return err.substr(from, err.find(": ", from) - from) + "/" + path.substr(slash + 1);
  }
  return {};
}

// The files of a disc that each verb must account for: every one is on the
// destination under its own name, byte for byte, or is named on standard
// error, and when it was kept under another name, or lies in a folder made
// under another name, that file holds its bytes.
void ExpectEveryFileAccountedFor(const std::map<std::string, std::string>& disc, const fs::path& out,
                                 const t::CommandResult& r, const std::string& tool) {
  const Tree got = t::TreeContents(out);
  size_t notUnderItsName = 0;
  for (const auto& [path, bytes] : disc) {
    if (path.back() == '/') continue;
    SCOPED_TRACE(tool + ": " + path);
    const auto there = got.find(path);
    if (there != got.end()) {
      EXPECT_TRUE(there->second == bytes) << "not the disc's bytes";
      continue;
    }
    ++notUnderItsName;
    if (const std::string moved = InAFolderMadeAs(path, r.err); !moved.empty()) {
      const auto movedBytes = t::ReadFileBytes(moved);
      EXPECT_TRUE(std::string(movedBytes.begin(), movedBytes.end()) == bytes) << "not the disc's bytes: " << moved;
      continue;
    }
    const std::string disc = Listed(path);
    const size_t said = r.err.find(disc + " was ");
    ASSERT_NE(said, std::string::npos) << "neither written nor named: " << r.err;
    const std::string line = r.err.substr(said, r.err.find('\n', said) - said);
    const std::string keptAs = " was kept as ";
    if (line.compare(disc.size(), keptAs.size(), keptAs) == 0) {
      const size_t colon = line.find(": the destination refuses its name");
      ASSERT_NE(colon, std::string::npos) << line;
      const std::string kept = line.substr(disc.size() + keptAs.size(), colon - disc.size() - keptAs.size());
      const auto keptBytes = t::ReadFileBytes(kept);
      EXPECT_TRUE(std::string(keptBytes.begin(), keptBytes.end()) == bytes) << "the kept file is not the disc's: " << kept;
    } else {
      EXPECT_NE(line.find(" was not written: "), std::string::npos) << line;
    }
  }
  EXPECT_EQ(r.exitCode, notUnderItsName > 0 ? 1 : 0) << r.out << r.err;
  if (notUnderItsName > 0) {
    EXPECT_TRUE(Has(r.out, "notwritten\t" + std::to_string(notUnderItsName))) << r.out;
  }
}

// Names that FAT (through fusefat: EPERM), NTFS with windows_names (EINVAL)
// and exFAT (ENOENT) refuse, on a Joliet and a UDF disc, small files and one
// that goes through the writer in blocks: the copy and the rescue keep each
// refused file as "N.tmp", and make a refused folder as "N.dir" with all it
// holds, say which disc file or folder it holds, and end with status 1; so
// does the extraction of a volume whose name is refused. fusefat removes
// the file whose rename it refuses: nothing may be lost for it. No empty
// folder is left.
TEST(DiscProbeDestinations, NamesTheDestinationRefusesAreKeptAndSaid) {
  VT_REQUIRE_TOOL("genisoimage");
  t::TempDir dir;
  const auto fill = [](const fs::path& src) {
    fs::create_directories(src / "Docs");
    t::WriteTextFile(src / "plain.txt", "plain");
    t::WriteTextFile(src / "\xc3\x9cn\xc3\xaf.txt", "umlauts");
    t::WriteTextFile(src / "Docs" / "q\"x.txt", Contents(3000, 4));
    t::WriteTextFile(src / "Docs" / "big<1>.bin", Contents(300000, 5));
    t::WriteTextFile(src / "Docs" / "fine.bin", Contents(100000, 6));
    // A folder every one of them refuses, with a folder in it, and one only
    // FAT refuses.
    fs::create_directories(src / "D\xc3\xa4t");
    t::WriteTextFile(src / "D\xc3\xa4t" / "x.txt", "in D\xc3\xa4t");
    fs::create_directories(src / "pipe|dir" / "inner");
    t::WriteTextFile(src / "pipe|dir" / "in.txt", "in the refused folder");
    t::WriteTextFile(src / "pipe|dir" / "inner" / "deep.bin", Contents(200000, 7));
  };
  fs::create_directories(dir / "src");
  fill(dir / "src");
  const Tree disc = t::TreeContents(dir / "src");
  const std::string joliet = (dir / "joliet.iso").string(), udf = (dir / "udf.iso").string();
  ASSERT_TRUE(t::IsoImage(dir / "src", joliet).Label("NAMES").Joliet().JolietLong().Made());
  ASSERT_TRUE(t::IsoImage(dir / "src", udf).Label("NAMES").Udf().Made());
  const std::string labelled = (dir / "labelled.iso").string();
  ASSERT_TRUE(t::IsoImage(dir / "src", labelled).Label("Q\"LABEL").Made());
  t::FatStick fat;
  t::WindowsDrive ntfs(t::WindowsDrive::ntfs), exfat(t::WindowsDrive::exfat);
  const struct {
    const char* name;
    const std::string& skip;
    fs::path root;
  } drives[] = {{"FAT", fat.SkipReason(), fat.Root()},
                {"NTFS", ntfs.SkipReason(), ntfs.Root()},
                {"exFAT", exfat.SkipReason(), exfat.Root()}};
  int tried = 0;
  for (const auto& d : drives) {
    if (!d.skip.empty()) {
      std::printf("%s: skipped: %s\n", d.name, d.skip.c_str());
      continue;
    }
    ++tried;
    for (const std::string& image : {joliet, udf})
      for (const char* verb : {"copy", "rescue"}) {
        const std::string tool = std::string(d.name) + " " + verb + (image == udf ? " UDF" : " Joliet");
        SCOPED_TRACE(tool);
        const fs::path out = d.root / (std::string(verb) + (image == udf ? "-udf" : "-joliet"));
        fs::create_directories(out);
        const auto r = t::Run({t::DiscProbe(), image, verb, out.string()});
        ExpectEveryFileAccountedFor(disc, out, r, tool);
        EXPECT_TRUE(Has(r.err, "the destination refuses its name")) << r.err;
        const std::string madeAs = "discprobe: pipe|dir/ was made as " + out.string() + "/";
        const size_t at = r.err.find(madeAs);
        ASSERT_NE(at, std::string::npos) << r.err;
        const std::string rest = r.err.substr(at + madeAs.size(), r.err.find('\n', at) - at - madeAs.size());
        EXPECT_TRUE(std::regex_match(rest, std::regex("[0-9]+\\.dir: the destination refuses its name"))) << rest;
        EXPECT_FALSE(Has(r.err, "was not written")) << "every refused file could be kept: " << r.err;
        for (const auto& e : fs::recursive_directory_iterator(out))
          if (e.is_directory()) {
            EXPECT_FALSE(fs::is_empty(e.path())) << "left empty: " << e.path();
          }
      }
    // An image named after a volume whose name the destination refuses.
    SCOPED_TRACE(std::string(d.name) + " extract-iso");
    const fs::path out = d.root / "image";
    fs::create_directories(out);
    const auto r = t::Run({t::DiscProbe(), labelled, "extract-iso", out.string()});
    EXPECT_EQ(r.exitCode, 1);
    const std::string said = (out / "Q\"LABEL.ISO").string() + " was kept as " + (out / "1.tmp").string() +
                             ": the destination refuses its name";
    EXPECT_TRUE(Has(r.err, said)) << r.err;
    EXPECT_TRUE(t::ReadFileBytes(out / "1.tmp") == t::ReadFileBytes(labelled));
  }
  if (tried == 0) GTEST_SKIP() << "no FAT, NTFS or exFAT drive could be mounted here";
}

// A file larger than the destination takes (here over ulimit -f, as a
// 4.6 GB file meets a FAT32 stick) is that file's fault, not the disk's:
// it is named as too large, the files after it are written, and the status
// is 1; the rescue's report names it. On ISO and UDF, as the only file and
// among others.
TEST(DiscProbeDestinations, AFileTooLargeForTheDestinationIsLeftAndTheRunGoesOn) {
  VT_REQUIRE_TOOL("genisoimage");
  t::TempDir dir;
  fs::create_directories(dir / "src" / "Docs");
  t::WriteTextFile(dir / "src" / "a-first.txt", "first");
  t::WriteTextFile(dir / "src" / "Docs" / "huge.bin", Contents(600000, 7));
  t::WriteTextFile(dir / "src" / "Docs" / "middle.bin", Contents(40000, 8));
  t::WriteTextFile(dir / "src" / "z-last.txt", Contents(90000, 9));
  const Tree disc = t::TreeContents(dir / "src");
  for (const bool udf : {false, true}) {
    const std::string image = (dir / (udf ? "udf.iso" : "iso.iso")).string();
    ASSERT_TRUE(t::IsoImage(dir / "src", image).Joliet().Option(udf ? "-udf" : "-r").Made());
    for (const char* verb : {"copy", "rescue"}) {
      const std::string tool = std::string(verb) + (udf ? " UDF" : " ISO");
      SCOPED_TRACE(tool);
      const fs::path out = dir / (std::string("out-") + verb + (udf ? "-udf" : "-iso"));
      fs::create_directories(out);
      // ulimit counts kilobytes: 500 KB lets every file but huge.bin in.
      const auto r = t::Run({"bash", "-c", "ulimit -f 500 && exec \"$@\"", "limited", t::DiscProbe(), image, verb,
                             out.string()});
      ExpectEveryFileAccountedFor(disc, out, r, tool);
      EXPECT_TRUE(Has(r.err, "Docs/huge.bin was not written: it is too large for the destination's file system"))
          << r.err;
      EXPECT_FALSE(Has(r.err, "Fatal error")) << r.err;
      EXPECT_TRUE(Has(r.out, "notwritten\t1")) << r.out;
      if (std::string(verb) == "rescue") {
        EXPECT_TRUE(Has(r.out, "Docs/huge.bin ... not written: it is too large for the destination's file system"))
            << r.out;
      }
      EXPECT_TRUE(Temporaries(out).empty());
    }
  }
}

// discprobe's `verb` from `iso` into `out` (made here), with strace making the
// run's third write fail with `error` (an errno name such as "ENOSPC").
t::CommandResult RunWithThirdWriteFailing(const std::string& error, const std::string& iso, const std::string& verb,
                                          const fs::path& out) {
  fs::create_directories(out);
  return t::Run(t::UnderStrace({"-o", "/dev/null", "-e", "trace=write", "-e",
                                "inject=write:error=" + error + ":when=3"},
                               {t::DiscProbe(), iso, verb, out.string()}));
}

// A write the destination refuses for one file (fusefat answers EPERM past
// FAT's 4 GiB, others EINVAL or EOVERFLOW) is that file's: it is named with
// the system's words, and the files after it are written. Only a
// destination that takes nothing more (full, failing) ends the run, and the
// message names the file that did not fit. The kernel's answer is put in by
// strace at the writer's third write: the large file's second block, after
// the first file went in one write.
TEST(DiscProbeDestinations, AWriteRefusedForOneFileLeavesOnlyIt) {
#ifdef __SANITIZE_ADDRESS__
  // The sanitizer probes memory with writes of its own, which the injected
  // error reaches too (and counts among the first three).
  GTEST_SKIP() << "strace's injected write errors reach the address sanitizer's own writes";
#endif
  VT_REQUIRE_TOOL("genisoimage");
  VT_REQUIRE_TOOL("strace");
  t::TempDir dir;
  const std::string iso = MakeDisc(dir, [](const fs::path& src) {
    t::WriteTextFile(src / "a-first.txt", "first");
    t::WriteTextFile(src / "b-big.bin", Contents(3000000, 1));
    t::WriteTextFile(src / "c-last.txt", Contents(20000, 2));
  });
  const struct {
    const char* error;
    const char* words;
    bool ends;
  } cases[] = {{"EPERM", "Operation not permitted", false},
               {"EINVAL", "Invalid argument", false},
               {"EOVERFLOW", "Value too large for defined data type", false},
               {"ENOSPC", "No space left on device", true},
               {"EIO", "Input/output error", true}};
  for (const auto& c : cases)
    for (const std::string verb : {"copy", "rescue"}) {
      SCOPED_TRACE(verb + " " + c.error);
      const fs::path out = dir / (verb + "-" + c.error);
      const auto r = RunWithThirdWriteFailing(c.error, iso, verb, out);
      EXPECT_EQ(r.exitCode, 1) << r.err;
      EXPECT_EQ(t::ReadFileBytes(out / "a-first.txt").size(), 5u);
      EXPECT_FALSE(fs::exists(out / "b-big.bin"));
      if (c.ends) {
        EXPECT_TRUE(Has(r.err, "b-big.bin could not be written: " + std::string(c.words) + ".")) << r.err;
        EXPECT_FALSE(fs::exists(out / "c-last.txt"));
      } else {
        EXPECT_TRUE(Has(r.err, "discprobe: b-big.bin was not written: the destination refused to write it (" +
                                   std::string(c.words) + ")\n"))
            << r.err;
        EXPECT_FALSE(Has(r.err, "Fatal error")) << r.err;
        EXPECT_EQ(t::ReadFileBytes(out / "c-last.txt").size(), 20000u);
        EXPECT_TRUE(Has(r.out, (verb == "copy" ? "copied\t2\n" : "rescued\t2\n") + std::string("notwritten\t1\n")))
            << r.out;
        if (verb == "rescue") {
          EXPECT_TRUE(Has(r.out, "b-big.bin ... not written: the destination refused to write it")) << r.out;
        }
      }
      EXPECT_TRUE(Temporaries(out).empty());
    }
}

// Small files go to the writer many at a time, and a write that fails amid
// them is still that file's: a full destination or a spent quota ends the
// run naming the file that did not fit, with the files before it whole and
// none after it; a file too large for the destination leaves only itself.
// strace puts the kernel's answer in at the third write of each thread, the
// third file's. The files of a folder all go to one of the writer's two
// threads: the files at the top go to the first, those of the one folder
// below it to the second, and a file at the top beside that folder is the
// first thread's only write, whole whatever the second met (or, once the run
// has ended, not there at all).
TEST(DiscProbeDestinations, AWriteFailingAmidSmallFilesWrittenTogetherIsThatFiles) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "strace's injected write errors reach the address sanitizer's own writes";
#endif
  cpu_set_t processors;
  CPU_ZERO(&processors);
  if (::sched_getaffinity(0, sizeof processors, &processors) == 0 && CPU_COUNT(&processors) < 2)
    GTEST_SKIP() << "with one processor the writer makes every file on one thread";
  VT_REQUIRE_TOOL("genisoimage");
  VT_REQUIRE_TOOL("strace");
  const std::vector<std::string> names = {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"};
  const auto bytes = [](size_t i) { return Contents(1000 + 700 * i, int(i)); };
  const std::string beside = Contents(3000, 9);
  const struct {
    const char* error;
    std::string said;
    bool ends;
  } cases[] = {{"ENOSPC", "c.txt could not be written: No space left on device.", true},
               {"EDQUOT", "c.txt could not be written: Disk quota exceeded.", true},
               {"EFBIG", "c.txt was not written: it is too large for the destination's file system\n", false}};
  for (const std::string folder : {"", "sub"}) {
    SCOPED_TRACE("folder '" + folder + "'");
    t::TempDir dir;
    const std::string iso = MakeDisc(dir, [&](const fs::path& src) {
      fs::create_directories(src / folder);
      for (size_t i = 0; i < names.size(); ++i) t::WriteTextFile(src / folder / names[i], bytes(i));
      if (!folder.empty()) t::WriteTextFile(src / "z.txt", beside);
    });
    for (const auto& c : cases) {
      SCOPED_TRACE(c.error);
      const fs::path out = dir / (std::string("out-") + c.error);
      const auto r = RunWithThirdWriteFailing(c.error, iso, "copy", out);
      EXPECT_EQ(r.exitCode, 1) << r.err;
      EXPECT_TRUE(Has(r.err, c.said)) << r.err;
      for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        if (i < 2 || (!c.ends && i > 2)) {
          const auto got = t::ReadFileBytes(out / folder / names[i]);
          EXPECT_TRUE(std::string(got.begin(), got.end()) == bytes(i));
        } else {
          EXPECT_FALSE(fs::exists(out / folder / names[i]));
        }
      }
      if (!folder.empty() && (!c.ends || fs::exists(out / "z.txt"))) {
        const auto got = t::ReadFileBytes(out / "z.txt");
        EXPECT_TRUE(std::string(got.begin(), got.end()) == beside);
      }
      if (!c.ends) {
        EXPECT_TRUE(Has(r.out, folder.empty() ? "copied\t4\nnotwritten\t1\n" : "copied\t5\nnotwritten\t1\n"))
            << r.out;
      }
      EXPECT_TRUE(Temporaries(out).empty());
    }
  }
}

// A file whose date cannot be set (the system answers EIO) is whole and
// stays under its name, and that is said: the run is no success. strace puts
// the error in at the writer's first date, the first file's.
TEST(DiscProbeDestinations, AFileWhoseDateCannotBeSetIsSaidAndKept) {
  VT_REQUIRE_TOOL("genisoimage");
  VT_REQUIRE_TOOL("strace");
  t::TempDir dir;
  const std::string first = "first", second = Contents(300000, 3);
  const std::string iso = MakeDisc(dir, [&](const fs::path& src) {
    t::WriteTextFile(src / "a-first.txt", first);
    t::WriteTextFile(src / "b-second.bin", second);
  });
  for (const std::string verb : {"copy", "rescue"}) {
    SCOPED_TRACE(verb);
    const fs::path out = dir / ("dated-" + verb);
    fs::create_directories(out);
    const auto r = t::Run(t::UnderStrace({"-o", "/dev/null", "-e", "trace=utimensat", "-e",
                                          "inject=utimensat:error=EIO:when=1"},
                                         {t::DiscProbe(), iso, verb, out.string()}));
    EXPECT_EQ(r.exitCode, 1) << r.err;
    const std::string said =
        "a-first.txt was written as " + (out / "a-first.txt").string() + ", but its date could not be set: " +
        "Input/output error";
    EXPECT_TRUE(Has(r.err, "discprobe: " + said + "\n")) << r.err;
    EXPECT_FALSE(Has(r.err, "b-second.bin was written as")) << r.err;
    EXPECT_TRUE(Has(r.out, (verb == "copy" ? "copied\t2\n" : "rescued\t2\n"))) << r.out;
    if (verb == "rescue") {
      EXPECT_TRUE(Has(r.out, said)) << r.out;
    }
    const auto a = t::ReadFileBytes(out / "a-first.txt"), b = t::ReadFileBytes(out / "b-second.bin");
    EXPECT_TRUE(std::string(a.begin(), a.end()) == first);
    EXPECT_TRUE(std::string(b.begin(), b.end()) == second);
  }
}

// A file being written that cannot be made ends the run in the worker's own
// words: the copy's "Files Copying is terminated.", the rescue's "CD Data
// Rescue is terminated". strace refuses the first unnamed file's creation
// (its thread's openat of that number, found by a run before).
TEST(DiscProbeDestinations, ATemporaryFileThatCannotBeMadeEndsTheRunInTheWorkersWords) {
  VT_REQUIRE_TOOL("genisoimage");
  VT_REQUIRE_TOOL("strace");
  t::TempDir dir;
  const std::string iso = MakeDisc(dir, [](const fs::path& src) {
    t::WriteTextFile(src / "a-first.txt", "first");
    t::WriteTextFile(src / "b-second.txt", "second");
  });
  const struct {
    const char* verb;
    const char* said;
  } cases[] = {{"copy", "Fatal error. Unable to create temporary file. Files Copying is terminated."},
               {"rescue", "Fatal error. Unable to create temporary file. CD Data Rescue is terminated"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.verb);
    const fs::path dry = dir / (std::string("dry-") + c.verb), out = dir / (std::string("out-") + c.verb);
    fs::create_directories(dry);
    fs::create_directories(out);
    const auto traced = t::Run(t::UnderStrace({"-o", (dir / "trace").string(), "-e", "trace=openat"},
                                              {t::DiscProbe(), iso, c.verb, dry.string()}));
    ASSERT_EQ(traced.exitCode, 0) << traced.err;
    const int made = t::StraceCallNumber(dir / "trace", "openat", "O_TMPFILE");
    if (made == 0) GTEST_SKIP() << "the destination has no unnamed files";
    const auto r = t::Run(t::UnderStrace({"-o", "/dev/null", "-e", "trace=openat", "-e",
                                          "inject=openat:error=EACCES:when=" + std::to_string(made)},
                                         {t::DiscProbe(), iso, c.verb, out.string()}));
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_TRUE(Has(r.err, std::string("discprobe: ") + c.said + " a-first.txt could not be written: Permission denied."))
        << r.err;
    EXPECT_FALSE(fs::exists(out / "a-first.txt"));
    EXPECT_TRUE(Temporaries(out).empty());
  }
}

// Audio tracks onto a FAT stick that fills with the second: the first stays
// whole and is printed as written, the message names the track that did not
// fit, and nothing of it or the next is left.
TEST(DiscProbeDestinations, AudioOntoADestinationThatFillsKeepsTheTracksWritten) {
  VT_REQUIRE_TOOL("sox");
  t::FatStick stick(2);
  VT_REQUIRE_FAT_STICK(stick);
  t::TempDir dir;
  const t::AudioBytes noise = t::SoxNoise(dir, 1500);
  const std::string cue = t::AudioCueSheet(dir, noise, {0, 500, 1000});
  // The free-space question is answered yes: the stick takes one track.
  const auto r = t::Run({t::DiscProbe(), "--answer", "yes", cue, "audio", stick.Root().string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "written\t" + (stick.Root() / "Track01.wav").string() + "\n");
  EXPECT_TRUE(Has(r.err, (stick.Root() / "Track02.wav").string() + " could not be written: No space left on device."))
      << r.err;
  const auto wav = t::ReadFileBytes(stick.Root() / "Track01.wav");
  ASSERT_EQ(wav.size(), 46 + 500 * t::kCdFrameBytes);
  EXPECT_TRUE(std::equal(wav.begin() + 46, wav.end(), noise.begin()));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(stick.Root())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"Track01.wav"});
}

// A destination whose own path is near the system's limit (PATH_MAX): the
// disc's branch that does not fit is named and left, every file that fits
// is copied, and no folder made only for the branch is left behind.
TEST(DiscProbeDestinations, ABranchDeeperThanThePathLimitIsLeftAndTheRestCopied) {
  VT_REQUIRE_TOOL("genisoimage");
  t::TempDir dir;
  const std::string part(60, 'd');
  fs::path deep = dir / "src" / "Tree";
  fs::create_directories(deep);
  t::WriteTextFile(deep / "near.txt", "near");
  for (int level = 0; level < 6; ++level) {
    deep /= part + std::to_string(level);
    fs::create_directories(deep);
  }
  t::WriteTextFile(deep / "deep.txt", "too deep");
  t::WriteTextFile(dir / "src" / "top.txt", "top");
  fs::create_directories(dir / "src" / "Empty");
  // ISO 9660 with deep folders allowed, and UDF, which has no depth limit.
  const std::string iso = (dir / "deep.iso").string(), udf = (dir / "deep-udf.iso").string();
  ASSERT_TRUE(t::IsoImage(dir / "src", iso).Option("-D").Joliet().JolietLong().Made());
  ASSERT_TRUE(t::IsoImage(dir / "src", udf).Option("-D").Udf().Made());
  // Room for "Tree/<62>/<62>/" and little more.
  fs::path out = dir.path();
  while (out.string().size() < 4095 - 300) out /= std::string(std::min<size_t>(200, 4095 - 300 - out.string().size()), 'p');
  fs::create_directories(out);
  ASSERT_GT(out.string().size(), 3700u);
  for (const std::string& image : {iso, udf})
  for (const char* verb : {"copy", "rescue"}) {
    SCOPED_TRACE(std::string(verb) + (image == udf ? " UDF" : " ISO"));
    const fs::path to = out / ((std::string(verb) == "copy" ? "c" : "r") + std::string(image == udf ? "u" : "i"));
    fs::create_directories(to);
    const auto r = t::Run({t::DiscProbe(), image, verb, to.string()});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_TRUE(Has(r.err, "was left out, with everything in it: its path in the destination would be longer than "
                           "the system allows"))
        << r.err;
    EXPECT_FALSE(Has(r.err, "Unable to create folder")) << r.err;
    EXPECT_EQ(t::ReadFileBytes(to / "top.txt").size(), 3u);
    EXPECT_EQ(t::ReadFileBytes(to / "Tree" / "near.txt").size(), 4u);
    EXPECT_TRUE(fs::is_directory(to / "Empty")) << "an empty folder of the disc is made";
    // Nothing below Tree but what fits and holds something.
    for (const auto& e : fs::recursive_directory_iterator(to / "Tree")) {
      if (e.is_directory()) {
        EXPECT_FALSE(fs::is_empty(e.path())) << "left behind: " << e.path().string().size();
      }
    }
    EXPECT_TRUE(Has(r.out, "notwritten\t1")) << r.out;
  }
}

// Before a run says it is done, what it wrote is on the disk: one syncfs
// of the destination's file system, after the last file took its name.
TEST(DiscProbeDestinations, ARunIsDoneOnlyOnceItsFilesAreOnTheDisk) {
  VT_REQUIRE_TOOL("genisoimage");
  VT_REQUIRE_TOOL("strace");
  t::TempDir dir;
  const auto underStrace = [](std::vector<std::string> argv) { return t::Run(t::UnderStrace({"-e"}, argv)); };
  const std::string iso = MakeDisc(dir, [](const fs::path& src) {
    for (int i = 0; i < 4; ++i) t::WriteTextFile(src / ("f" + std::to_string(i) + ".bin"), Contents(80000, i));
  });
  VT_REQUIRE_TOOL("sox");
  const std::string cue = t::AudioCueSheet(dir, t::SoxNoise(dir, 40), {0, 20});
  for (const char* verb : {"copy", "rescue", "extract-iso", "audio"}) {
    SCOPED_TRACE(verb);
    const fs::path out = dir / (std::string("out-") + verb);
    fs::create_directories(out);
    const auto r = underStrace({"trace=syncfs,linkat,renameat2,rename", "-o", (dir / "trace").string(), t::DiscProbe(),
                           std::string(verb) == "audio" ? cue : iso, verb, out.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto traced = t::ReadFileBytes(dir / "trace");
    const std::string trace(traced.begin(), traced.end());
    size_t syncs = 0, lastSync = 0, lastPlace = 0;
    for (size_t at = 0, line = 0; at < trace.size(); at = trace.find('\n', at) + 1, ++line) {
      const std::string l = trace.substr(at, trace.find('\n', at) - at);
      if (Has(l, "syncfs(") && Has(l, "= 0")) {
        ++syncs;
        lastSync = line;
      } else if ((Has(l, "linkat(") || Has(l, "rename")) && Has(l, "= 0")) {
        lastPlace = line;
      }
      if (trace.find('\n', at) == std::string::npos) break;
    }
    EXPECT_EQ(syncs, 1u) << trace;
    EXPECT_GT(lastSync, lastPlace) << trace;
  }
  // A short image: its data before it takes its name, its folder after.
  const std::string image = (dir / "short.cdi").string();
  const auto r = underStrace({"trace=fsync,linkat,renameat2,rename", "-o", (dir / "trace").string(), t::DiscProbe(), iso,
                         "save-image", image});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto traced = t::ReadFileBytes(dir / "trace");
  std::vector<std::string> calls;
  const std::string trace(traced.begin(), traced.end());
  for (size_t at = 0; at < trace.size();) {
    const size_t end = trace.find('\n', at);
    const std::string l = trace.substr(at, end - at);
    if (Has(l, "= 0")) calls.push_back(Has(l, "fsync(") ? "fsync" : "place");
    if (end == std::string::npos) break;
    at = end + 1;
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"fsync", "place", "fsync"})) << trace;
}

}  // namespace
