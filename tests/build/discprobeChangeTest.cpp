// A disc changed for another while discprobe reads it, in an emulated drive
// that tells it as real drives do (change-after): every verb ends with
// status 1 and the removal's message, leaves only whole files of the first
// disc and nothing of the second under any name; a reset with the same disc
// in lets the run go on to the result of an undisturbed one; and a change
// that no attention tells (the system's polling took it) to a shorter disc
// is found by the reads that fall outside it, and said.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/build/discprobeRig.h"
#include "tests/support/isoImage.h"
#include "tests/support/testEnv.h"

namespace {

namespace fs = std::filesystem;
namespace t = vt::test;

const char* const kGone = "Drive is not ready. Process is terminated";

std::string Text(const fs::path& file) {
  const std::vector<uint8_t> bytes = t::ReadFileBytes(file);
  return std::string(bytes.begin(), bytes.end());
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Two discs of one layout and label whose files hold other bytes (so that
// a run that read on would mix them unseen by any failure), and a third,
// shorter one.
struct SwappedDiscs {
  t::TempDir dir;
  std::map<std::string, std::string> first, second;  // path below the root -> bytes
  std::string one, other, shorter;

  SwappedDiscs() {
    const auto make = [&](const std::string& name, int seed, std::map<std::string, std::string>& files) {
      for (int f = 0; f < 10; ++f) {
        const std::string path = (f < 5 ? "Docs/" : "Media/") + std::string("file") + std::to_string(f) + ".bin";
        files[path] = t::Pattern(size_t(30000 + f * 61000), seed + f);
        fs::create_directories((dir / name / path).parent_path());
        t::WriteTextFile(dir / name / path, files[path]);
      }
      // The publisher tells the two discs' descriptors apart when a reset
      // is all the drive says of the change.
      return t::IsoImage(dir / name, dir / (name + ".iso")).Joliet().Label("SWAP").Publisher(name).Make();
    };
    one = make("one", 1, first);
    other = make("other", 100, second);
    fs::create_directories(dir / "short");
    t::WriteTextFile(dir / "short" / "a.txt", "short");
    shorter = t::IsoImage(dir / "short", dir / "short.iso").Joliet().Label("SWAP").Make();
  }

  std::string Manifest(const std::string& statements) const {
    t::WriteTextFile(dir / "swap.vtdrive", "disc one.iso\n" + statements);
    return (dir / "swap.vtdrive").string();
  }

  // Every file below `out` is a whole file of the first disc, or its image:
  // none is cut short, none holds a byte of another disc.
  void ExpectOnlyWholeFilesOfTheFirst(const fs::path& out) const {
    const std::string image = Text(one);
    for (const auto& e : fs::recursive_directory_iterator(out)) {
      if (!e.is_regular_file()) continue;
      const std::string rel = fs::relative(e.path(), out).string();
      const std::string bytes = Text(e.path());
      if (rel == "SWAP.ISO") {
        EXPECT_TRUE(bytes == image) << rel << ": not the first disc's image";
        continue;
      }
      const auto found = first.find(rel);
      ASSERT_NE(found, first.end()) << rel << ": no file of the first disc";
      EXPECT_TRUE(bytes == found->second) << rel << ": not the first disc's file, whole";
    }
  }
};

struct Verb {
  std::vector<std::string> args;
  bool writes;
};

const std::vector<Verb>& Verbs() {
  static const std::vector<Verb> verbs = {
      {{"copy"}, true}, {{"rescue"}, true}, {{"extract-iso"}, true}, {{"list"}, false}, {{"test"}, false}};
  return verbs;
}

// The command counts after which the disc is changed: from the analysis
// through the whole of every verb.
const int kAfter[] = {25, 40, 60, 90, 140, 220};

TEST(DiscProbeChange, AChangedDiscEndsEveryVerbWithOnlyWholeFilesOfTheFirst) {
  VT_REQUIRE_TOOL("genisoimage");
  SwappedDiscs discs;
  for (const char* style : {"atapi", "scsi", "reset"}) {
    for (const Verb& verb : Verbs()) {
      int changed = 0;
      for (const int after : kAfter) {
        SCOPED_TRACE(std::string(style) + " " + verb.args[0] + " after " + std::to_string(after));
        const std::string drive =
            discs.Manifest("change-after " + std::to_string(after) + " " + style + " other.iso\n");
        const fs::path out = discs.dir / "out";
        fs::remove_all(out);
        fs::create_directories(out);
        std::vector<std::string> argv = {t::DiscProbe(), drive};
        argv.insert(argv.end(), verb.args.begin(), verb.args.end());
        if (verb.writes) argv.push_back(out.string());
        const auto r = t::Run(argv);
        discs.ExpectOnlyWholeFilesOfTheFirst(out);
        if (r.exitCode == 0) continue;  // the verb ended before the change
        ++changed;
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(Count(r.err, kGone), 1u) << r.err;
        for (const auto& e : fs::recursive_directory_iterator(out))
          EXPECT_NE(e.path().extension(), ".tmp") << e.path();
      }
      EXPECT_GT(changed, 0) << style << " " << verb.args[0] << ": the disc never changed during it";
    }
  }
}

// A reset with the same disc in: each verb reads on, and its lines and
// files are those of a run that nothing disturbed.
TEST(DiscProbeChange, AResetWithTheSameDiscLetsEveryVerbGoOn) {
  VT_REQUIRE_TOOL("genisoimage");
  SwappedDiscs discs;
  for (const Verb& verb : Verbs()) {
    const auto run = [&](const std::string& statements, const fs::path& out) {
      fs::remove_all(out);
      fs::create_directories(out);
      std::vector<std::string> argv = {t::DiscProbe(), discs.Manifest(statements)};
      argv.insert(argv.end(), verb.args.begin(), verb.args.end());
      if (verb.writes) argv.push_back(out.string());
      return t::Run(argv);
    };
    const auto whole = run("", discs.dir / "whole");
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    for (const int after : kAfter) {
      SCOPED_TRACE(verb.args[0] + " reset after " + std::to_string(after));
      const auto r = run("change-after " + std::to_string(after) + " reset one.iso\n", discs.dir / "out");
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(r.out, verb.writes ? Replaced(whole.out, (discs.dir / "whole").string(),
                                                 (discs.dir / "out").string())
                                   : whole.out);
      if (verb.writes) discs.ExpectOnlyWholeFilesOfTheFirst(discs.dir / "out");
    }
  }
}

// The system's polling took the drive's attention: nothing tells the run of
// the change but reads of the first disc that fall outside the second, or
// fail on what the second holds there, after which the drive's table of
// contents is found to be another. The run stops there, says why once, and
// says no folder after it as unreadable. (What the run read of the shorter
// disc before, where both hold sectors, no drive can tell from the first.)
TEST(DiscProbeChange, AnUntoldChangeToAShorterDiscIsFoundAndSaid) {
  VT_REQUIRE_TOOL("genisoimage");
  SwappedDiscs discs;
  for (const Verb& verb : Verbs()) {
    int changed = 0;
    for (const int after : kAfter) {
      SCOPED_TRACE(verb.args[0] + " after " + std::to_string(after));
      const fs::path out = discs.dir / "out";
      fs::remove_all(out);
      fs::create_directories(out);
      std::vector<std::string> argv = {
          t::DiscProbe(), discs.Manifest("change-after " + std::to_string(after) + " quiet short.iso\n")};
      argv.insert(argv.end(), verb.args.begin(), verb.args.end());
      if (verb.writes) argv.push_back(out.string());
      const auto r = t::Run(argv);
      EXPECT_TRUE(std::none_of(fs::recursive_directory_iterator(out), fs::recursive_directory_iterator(),
                               [](const auto& e) { return e.path().extension() == ".tmp"; }));
      if (r.exitCode == 0) continue;  // the verb ended before the change, or read nothing after it
      EXPECT_EQ(r.exitCode, 1);
      ++changed;
      EXPECT_EQ(Count(r.err, "is not the one the run began with"), 1u) << r.err;
      EXPECT_EQ(Count(r.err, kGone), 1u) << r.err;
      EXPECT_EQ(Count(r.err, "could not be read"), 0u) << "stopped at the first read outside the disc: " << r.err;
    }
    EXPECT_GT(changed, 0) << verb.args[0] << ": the change was never found";
  }
}

}  // namespace
