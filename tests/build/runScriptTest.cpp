// What ./run.sh builds and installs for a new user: the target "program" (the
// program, the libraries it loads and discprobe), no test, benchmark or fuzz
// target, and none of the packages only the tests or the fuzzing need. The
// build list is every command ninja would run for that target, in this build
// and in one configured as on a fresh machine, without GoogleTest. And what
// it hands the program, started from another folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/testEnv.h"

namespace {

namespace fs = std::filesystem;
namespace t = vt::test;

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// What the commands of a build list link or compile that only tests, fuzzing
// or benchmarks use; empty when nothing.
// The source and build folders are left out of the search: a checkout may
// lie below a folder named like a mark ("/work/my-tests/").
std::vector<std::string> ForeignCommands(const std::vector<std::string>& commands) {
  std::vector<std::string> foreign;
  for (std::string c : commands) {
    for (const std::string& folder : {t::BuildDir().string(), t::SourceDir().string()})
      for (size_t at; !folder.empty() && (at = c.find(folder)) != std::string::npos;) c.replace(at, folder.size(), "@");
    for (const char* mark : {"tests/", "gtest", "gmock", "benchmark", "Fuzz", "Bench", "identinfo", "seedMaker"})
      if (c.find(mark) != std::string::npos) foreign.push_back(c.substr(0, 200));
  }
  return foreign;
}

// The files the build list links: the words after "-o" that are no objects.
std::set<std::string> Linked(const std::vector<std::string>& commands) {
  std::set<std::string> linked;
  for (const std::string& c : commands) {
    std::istringstream words(c);
    std::string word, previous;
    while (words >> word) {
      if (previous == "-o" && word.size() > 2 && word.compare(word.size() - 2, 2, ".o") != 0 &&
          word.compare(word.size() - 2, 2, ".a") != 0)
        linked.insert(fs::path(word).filename().string());
      previous = word;
    }
  }
  return linked;
}

const std::set<std::string> kDeliverables = {"vantorel",       "discprobe",      "libident.so",   "libvorna.so",
                                             "liblame_enc.so", "libbladeenc.so", "libvorb_enc.so"};

TEST(RunScript, BuildsTheProgramItsLibrariesAndDiscprobeOnly) {
  VT_REQUIRE_TOOL("ninja");
  const auto script = t::ReadFileBytes(t::SourceDir() / "run.sh");
  const std::string text(script.begin(), script.end());
  EXPECT_NE(text.find("\nscripts/install-deps.sh build\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nscripts/build.sh --target program\n"), std::string::npos) << text;
  ASSERT_TRUE(fs::exists(t::BuildDir() / "build.ninja")) << "a build made with another generator";

  const auto listed = t::Run({"ninja", "-C", t::BuildDir().string(), "-t", "commands", "program"});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  const std::vector<std::string> commands = SplitLines(listed.out);
  EXPECT_EQ(ForeignCommands(commands), std::vector<std::string>{});
  EXPECT_EQ(Linked(commands), kDeliverables);
}

TEST(RunScript, ConfiguresAndBuildsTheProgramWithoutGoogleTest) {
  VT_REQUIRE_TOOL("ninja");
  t::TempDir dir;
  const auto configured = t::Run({VT_CMAKE_COMMAND, "-S", t::SourceDir().string(), "-B", dir.path().string(), "-G",
                                  "Ninja", "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON"});
  ASSERT_EQ(configured.exitCode, 0) << configured.out << configured.err;
  EXPECT_NE(configured.out.find("GoogleTest not found: the tests are left out"), std::string::npos)
      << configured.out;
  const auto listed = t::Run({"ninja", "-C", dir.path().string(), "-t", "commands", "program"});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  const std::vector<std::string> commands = SplitLines(listed.out);
  EXPECT_EQ(ForeignCommands(commands), std::vector<std::string>{});
  EXPECT_EQ(Linked(commands), kDeliverables);
  // No test program is even known to that build.
  const auto targets = t::Run({"ninja", "-C", dir.path().string(), "-t", "targets", "all"});
  EXPECT_EQ(targets.out.find("tests/test_"), std::string::npos);
}

// The packages of run.sh (the "build" set) hold nothing that only the tests,
// the benchmarks or the fuzzing need; test.sh's set holds all of them.
TEST(RunScript, InstallsOnlyThePackagesTheProgramNeeds) {
  const std::string deps = (t::SourceDir() / "scripts" / "install-deps.sh").string();
  const auto build = t::Run({deps, "--list", "build"});
  const auto test = t::Run({deps, "--list", "test"});
  ASSERT_EQ(build.exitCode, 0) << build.err;
  ASSERT_EQ(test.exitCode, 0) << test.err;
  const std::vector<std::string> forProgram = SplitLines(build.out), forTests = SplitLines(test.out);
  for (const char* only : {"libgtest-dev", "libgmock-dev", "googletest", "libbenchmark-dev", "clang", "xvfb"}) {
    EXPECT_EQ(std::count(forProgram.begin(), forProgram.end(), only), 0) << only;
    if (std::string(only) != "clang") {
      EXPECT_EQ(std::count(forTests.begin(), forTests.end(), only), 1) << only;
    }
  }
  // The sample discs are made with these.
  for (const char* tool : {"genisoimage", "sox", "udftools"})
    EXPECT_EQ(std::count(forProgram.begin(), forProgram.end(), tool), 1) << tool;
  for (const std::string& p : forProgram) EXPECT_EQ(std::count(forTests.begin(), forTests.end(), p), 1) << p;
}

// run.sh started from another folder, in a copy of the clone whose build
// steps are stubbed and whose "program" prints the folder it runs in and its
// words: the images named come to it as absolute names read from the
// caller's folder (blanks and UTF-8 kept), options and the access switch as
// they were, and it runs in the caller's folder. It says that the access
// method is stored only where the program stores it: not for a listing, nor
// for --help.
TEST(RunScript, HandsTheProgramTheImagesAgainstTheCallersFolder) {
  t::TempDir dir;
  const fs::path clone = dir / "my clone été", caller = dir / "disques à lire";
  fs::create_directories(clone / "scripts");
  fs::create_directories(clone / "build");
  fs::create_directories(caller);
  fs::copy_file(t::SourceDir() / "run.sh", clone / "run.sh");
  const auto script = [](const fs::path& file, const std::string& body) {
    t::WriteTextFile(file, "#!/usr/bin/env bash\n" + body);
    fs::permissions(file, fs::perms::owner_all, fs::perm_options::replace);
  };
  for (const char* step : {"install-deps.sh", "build.sh"}) script(clone / "scripts" / step, "exit 0\n");
  script(clone / "scripts" / "make-samples.sh", "printf 'samples into %s\\n' \"$1\"\n");
  script(clone / "build" / "vantorel", "printf '[%s]\\n' \"$PWD\" \"$@\"\n");
  const std::string in = caller.string(), samples = (clone / "build" / "samples").string();

  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> handed;  // the words the program gets
    bool stored = false;              // run.sh says the method is stored
  };
  std::vector<Case> cases = {
      {{"/ASPI", "disque été.iso", "/abs/x.cue"}, {"/ASPI", in + "/disque été.iso", "/abs/x.cue"}, true},
      {{"--list-drives", "sub/a.iso", "./b.cue"}, {"--list-drives", in + "/sub/a.iso", in + "/./b.cue"}},
      {{"/ASPI", "--list-drives", "a.iso"}, {"/ASPI", "--list-drives", in + "/a.iso"}},
      {{"--list-drives", "/Default", "a.iso"}, {"--list-drives", "/Default", in + "/a.iso"}},
      {{"/ASPI", "--help"}, {"/ASPI", "--help"}},
      {{"--", "-x.iso", "/DEFAULT"}, {"--", in + "/-x.iso", "/DEFAULT"}},
      // An image named first: the second word is its path, not the switch.
      {{"a.iso", "/aspi"}, {in + "/a.iso", "/aspi"}},
      {{"--version"}, {"--version"}},
  };
  if (!fs::exists("/dev/sr0"))
    cases.push_back({{"/default"},
                     {"/default", samples + "/sample.iso", samples + "/audio.cue", samples + "/udf-lost.img"},
                     true});
  for (const Case& c : cases) {
    std::string words;
    for (const std::string& a : c.args) words += " " + a;
    SCOPED_TRACE("run.sh" + words);
    std::vector<std::string> argv = {"env", "-u", "VANTOREL_BUILD", "-u", "VANTOREL_EMULATED_DRIVES", "bash",
                                     "../my clone été/run.sh"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto r = t::Run(argv, {}, caller);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    std::string expected = "[" + in + "]\n";
    for (const std::string& w : c.handed) expected += "[" + w + "]\n";
    EXPECT_EQ(r.out.substr(r.out.find("[" + in + "]")), expected) << r.out;
    EXPECT_EQ(r.out.find("samples into ") != std::string::npos, c.handed.size() > c.args.size()) << r.out;
    EXPECT_EQ(r.out.find("is stored with the settings") != std::string::npos, c.stored) << r.out;
  }
}

}  // namespace
