// discprobe's copy and rescue of discs of thousands of folders under the
// open-file limits desktops give (ulimit -n 1024, and 256): whole, with a
// bounded number of descriptors however many folders the disc has, and a
// folder that cannot be opened again said with the system's words, never
// taken for one replaced.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "foundation/kNewFile.h"
#include "tests/build/discprobeRig.h"
#include "tests/support/isoImage.h"
#include "tests/support/testEnv.h"
#include "tests/support/testPause.h"

namespace {

namespace fs = std::filesystem;
namespace t = vt::test;
using Tree = std::map<std::string, std::string>;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::string FolderName(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "d%04d", i);
  return name;
}

// A Joliet disc of `folders` folders with `files` small files in each (of a
// few sizes, so that a file read from the wrong place shows): its tree. The
// first file of the last folder, the last the disc holds, is named `last`
// when that is given.
Tree MakeDisc(const t::TempDir& dir, const std::string& tag, int folders, int files, std::string& iso,
              const std::string& last = {}) {
  const fs::path src = dir / ("src-" + tag);
  for (int i = 0; i < folders; ++i) {
    fs::create_directories(src / FolderName(i));
    for (int j = 0; j < files; ++j) {
      const bool named = i == folders - 1 && j == 0 && !last.empty();
      t::WriteTextFile(src / FolderName(i) / (named ? last : "f" + std::to_string(j) + ".bin"),
                       t::Pattern(40 + size_t((i * 7 + j * 13) % 3000), i * 31 + j));
    }
  }
  iso = t::IsoImage(src, dir / (tag + ".iso")).Joliet().JolietLong().Label("FOLDERS").Make();
  return t::TreeContents(src);
}

// discprobe run with its open-file limit set (soft and hard) to `limit`.
t::CommandResult RunLimited(int limit, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"sh", "-c", "ulimit -n " + std::to_string(limit) + " && exec \"$0\" \"$@\"",
                                   t::DiscProbe()};
  argv.insert(argv.end(), args.begin(), args.end());
  return t::Run(argv);
}

// Discs of thousands of folders, as photo and software archives are, copy
// and rescue whole under the limits desktops give: every file byte for byte,
// status 0, and no folder said replaced. (A folder each file of the disc
// lies in: more folders than either limit leaves descriptors for.)
TEST(DiscProbeDescriptors, DiscsOfThousandsOfFoldersCopyWholeUnderTheDesktopsLimits) {
  VT_REQUIRE_TOOL("genisoimage");
  t::TempDir dir;
  std::string iso;
  const Tree tree = MakeDisc(dir, "wide", 1500, 1, iso);
  for (const int limit : {1024, 256})
    for (const std::string verb : {"copy", "rescue"}) {
      SCOPED_TRACE(verb + " under ulimit -n " + std::to_string(limit));
      const fs::path out = dir / ("out-" + verb + std::to_string(limit));
      fs::create_directories(out);
      const auto r = RunLimited(limit, {iso, verb, out.string()});
      EXPECT_EQ(r.exitCode, 0) << r.err.substr(0, 2000);
      EXPECT_FALSE(Has(r.err, "replaced")) << r.err.substr(0, 2000);
      EXPECT_TRUE(t::TreeContents(out) == tree) << "not every file is there whole";
    }
}

// The descriptors discprobe holds while it is held at `steps` (each a step
// of its own FIFOs in folder, "step" or "step=detail"): counted in
// /proc/PID/fd once every step is reached; 0 when one was not. The run is
// then let go, and must end well.
size_t DescriptorsHeldAt(const fs::path& folder, const std::vector<std::string>& steps,
                         std::vector<std::string> args) {
  std::vector<t::PausedStep> pauses;
  std::string spec;
  for (size_t i = 0; i < steps.size(); ++i) {
    const fs::path own = folder / ("pause" + std::to_string(i));
    fs::create_directories(own);
    pauses.emplace_back(own);
    spec += (i ? ";" : "") + pauses.back().Spec(steps[i]);
  }
  std::vector<std::string> argv = {"/usr/bin/env", "VANTOREL_TEST_PAUSE=" + spec, t::DiscProbe()};
  argv.insert(argv.end(), args.begin(), args.end());
  const pid_t pid = t::StartQuiet(argv);
  if (pid < 0) {
    ADD_FAILURE() << "discprobe could not be started";
    return 0;
  }
  bool held = true;
  for (t::PausedStep& p : pauses) held = !p.Reached().empty() && held;
  size_t open = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) ++open;
  EXPECT_TRUE(held) << "the run was not held at every step";
  for (t::PausedStep& p : pauses) p.Go();
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return held ? open : 0;
}

// The descriptors of a run, counted at the writer's busiest: as the writer
// is held at the first file it places while the reads go on until every
// block of the writer is out and the reader waits for one (the files
// waiting for the writer, in as many folders as can be), and as it places
// the disc's last file (every file before it placed and waiting to be
// said). A disc of a few hundred folders and one of thousands (one small
// file in each) hold no more than a fixed number.
TEST(DiscProbeDescriptors, ARunHoldsABoundedNumberOfDescriptorsWhateverTheDisc) {
  VT_REQUIRE_TOOL("genisoimage");
  // The chosen folder's descriptors, 64 of the folders below it, the folders
  // of the files waiting for the writer and the files being written, the
  // disc, the standard streams and the test's FIFOs.
  constexpr size_t kBound = 128;
  t::TempDir dir;
  for (const int folders : {300, 1500}) {
    std::string iso;
    MakeDisc(dir, std::to_string(folders), folders, 1, iso, "last.bin");
    const struct {
      const char* moment;
      std::vector<std::string> steps;
    } moments[] = {{"queue full", {"placing", "block-wait"}}, {"last file", {"placing=last.bin"}}};
    for (const std::string verb : {"copy", "rescue"})
      for (const auto& m : moments) {
        const std::string tag = verb + "-" + std::to_string(folders) + "-" + (m.steps.size() == 1 ? "last" : "full");
        SCOPED_TRACE(verb + " of " + std::to_string(folders) + " folders, " + m.moment);
        const fs::path out = dir / ("out-" + tag);
        fs::create_directories(out);
        const size_t open = DescriptorsHeldAt(dir / ("pauses-" + tag), m.steps, {iso, verb, out.string()});
        EXPECT_GT(open, 0u);
        EXPECT_LE(open, kBound) << "descriptors open at the writer's busiest";
        EXPECT_EQ(t::TreeContents(out).size(), size_t(folders) * 2);
      }
  }
}

// Whether this kernel has openat2, through which the program opens every
// folder below the one chosen (where it has not, openat).
bool HaveOpenat2() {
  open_how how{};
  how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, ".", &how, sizeof how);
  if (fd >= 0) ::close(int(fd));
  return fd >= 0;
}

// A folder of the run that cannot be opened or looked at again is not one
// replaced. strace makes the opening of folders fail from the first one
// opened again (the disc's 200 folders are made and opened first, and only
// the last 64 stay open; the files are read in the order genisoimage laid
// them out), or the look at the first file's folder before the file goes in
// (the fstat of the folder just opened again by its name; its call number
// found by a run before): with no descriptor
// left (EMFILE, ENFILE) or a destination failing (EIO) the run ends once,
// saying why, where every folder was said "replaced" before; with another
// error (EACCES, once) that one folder is said with the system's words, its
// file is not written and the rest is.
TEST(DiscProbeDescriptors, AFolderThatCannotBeOpenedAgainIsSaidWithItsCause) {
  VT_REQUIRE_TOOL("genisoimage");
  VT_REQUIRE_TOOL("strace");
  if (!HaveOpenat2()) GTEST_SKIP() << "the kernel has no openat2: folders are opened with openat";
  t::TempDir dir;
  constexpr int kFolders = 200;
  std::string iso;
  const Tree tree = MakeDisc(dir, "two-hundred", kFolders, 1, iso);
  const struct {
    const char* call;
    const char* error;
    const char* when;  // empty: the first look at a folder of the disc opened by its name, and none after
    const char* words;
    bool ends;
  } cases[] = {{"openat2", "EMFILE", "201+", "Too many open files", true},
               {"openat2", "ENFILE", "201+", "Too many open files in system", true},
               {"openat2", "EACCES", "201", "Permission denied", false},
               {"newfstatat", "EIO", "", "Input/output error", true},
               {"newfstatat", "EACCES", "", "Permission denied", false}};
  for (const auto& c : cases)
    for (const std::string verb : {"copy", "rescue"}) {
      SCOPED_TRACE(verb + " " + c.call + " " + c.error);
      const std::string tag = verb + "-" + c.call + "-" + c.error;
      std::string when = c.when;
      if (when.empty()) {
        const fs::path dry = dir / ("dry-" + tag);
        fs::create_directories(dry);
        const auto traced =
            t::Run(t::UnderStrace({"-o", (dir / "trace").string(), "-e", std::string("trace=openat2,") + c.call},
                                  {t::DiscProbe(), iso, verb, dry.string()}));
        ASSERT_EQ(traced.exitCode, 0) << traced.err;
        const int first = t::StraceCallNumberAfter(dir / "trace", c.call, "openat2", "\"d0");
        if (first == 0) GTEST_SKIP() << "folders are not looked at with " << c.call << " here";
        when = std::to_string(first);
      }
      const fs::path out = dir / tag;
      fs::create_directories(out);
      const auto r = t::Run(t::UnderStrace({"-o", "/dev/null", "-e", std::string("trace=") + c.call, "-e",
                                            std::string("inject=") + c.call + ":error=" + c.error + ":when=" + when},
                                           {t::DiscProbe(), iso, verb, out.string()}));
      EXPECT_EQ(r.exitCode, 1) << r.err.substr(0, 2000);
      EXPECT_FALSE(Has(r.err, "replaced")) << r.err.substr(0, 2000);
      // The folder that failed first: where genisoimage put its file.
      std::smatch said;
      const std::string prefix = out.string() + "/";
      if (c.ends) {
        EXPECT_EQ(Count(r.err, c.words), 1u) << r.err.substr(0, 2000);
        ASSERT_TRUE(std::regex_search(r.err, said, std::regex("Unable to open the destination " + prefix +
                                                              "(d[0-9]{4}) \\(" + c.words + "\\)")))
            << r.err;
        EXPECT_FALSE(fs::exists(out / said[1].str() / "f0.bin"));
      } else {
        ASSERT_TRUE(std::regex_search(
            r.err, said, std::regex(prefix + "(d[0-9]{4}) could not be opened again \\(Permission denied\\)")))
            << r.err;
        EXPECT_TRUE(Has(r.out, "notwritten\t1\n")) << r.out;
        Tree expected = tree;
        expected.erase(said[1].str() + "/f0.bin");
        EXPECT_TRUE(t::TreeContents(out) == expected) << "not every other file is there whole";
      }
      for (const auto& e : fs::recursive_directory_iterator(out))
        EXPECT_FALSE(vt::IsTemporaryName(e.path().filename().string())) << e.path();
    }
}

}  // namespace
