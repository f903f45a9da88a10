// Every command of the user's README works. The test reads the README's
// command blocks (fenced, or indented by four spaces) and, in the README's
// order, runs each command against this build: in a temporary home and
// working folder, with the README's names mapped to this build (build/...,
// vantorel, discprobe, the sample discs made into a temporary folder, a
// temporary install prefix for /usr/local) and its placeholders (DISC, DEST,
// ...) to real discs and folders, and checks its status and output. A
// command that cannot run here is on the table below with the test that runs
// it elsewhere. A README command that matches no entry fails, and so does an
// entry that no README command uses any more.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/kAppPaths.h"
#include "tests/support/stdRegex.h"
#include "tests/support/testEnv.h"

namespace {

namespace fs = std::filesystem;
namespace t = vt::test;

// The code lines of a Markdown text: inside ``` fences, or indented by four
// spaces after a blank line (or another code line), outside any fence.
std::vector<std::string> CodeLines(const std::string& markdown) {
  std::vector<std::string> lines;
  std::istringstream in(markdown);
  std::string line;
  bool fenced = false, previousBlankOrCode = true;
  while (std::getline(in, line)) {
    if (line.rfind("```", 0) == 0) {
      fenced = !fenced;
      previousBlankOrCode = true;
      continue;
    }
    const bool indented = line.rfind("    ", 0) == 0 || line.rfind("\t", 0) == 0;
    const bool code = fenced || (indented && previousBlankOrCode);
    if (code) lines.push_back(line);
    previousBlankOrCode = code || line.find_first_not_of(" \t") == std::string::npos;
  }
  return lines;
}

// The commands of code lines: a comment (a "#" that begins a word) and the
// blanks around are cut off; lines left empty are no command.
std::vector<std::string> Commands(const std::vector<std::string>& codeLines) {
  std::vector<std::string> commands;
  for (std::string line : codeLines) {
    for (size_t at = line.find('#'); at != std::string::npos; at = line.find('#', at + 1))
      if (at == 0 || line[at - 1] == ' ' || line[at - 1] == '\t') {
        line.erase(at);
        break;
      }
    const size_t first = line.find_first_not_of(" \t"), last = line.find_last_not_of(" \t");
    if (first != std::string::npos) commands.push_back(line.substr(first, last - first + 1));
  }
  return commands;
}

std::string ReadText(const fs::path& file) {
  const auto bytes = t::ReadFileBytes(file);
  return std::string(bytes.begin(), bytes.end());
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

std::vector<std::string> SplitWords(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

size_t CountLinesStarting(const std::string& out, const std::string& prefix) {
  size_t n = 0;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) n += line.rfind(prefix, 0) == 0;
  return n;
}

// Where the README's commands run: a home, a working folder holding the
// images the README names by example, the sample discs of run.sh, and an
// install prefix, all temporary.
class ReadmeCommands : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"genisoimage", "sox", "mkudffs", "wrudf", "bash"})
      if (!t::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    for (const char* folder : {"home", "work", "prefix", "runtime"}) fs::create_directories(root / folder);
    fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    const auto made = t::Run({(t::SourceDir() / "scripts" / "make-samples.sh").string(), Samples().string()});
    ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
    // The README's example names: disc.iso, other.cue, /path/disc.iso,
    // /path/audio.cue (a cue sheet finds its BIN file beside itself).
    for (const auto& [name, sample] : std::map<std::string, std::string>{{"disc.iso", "sample.iso"},
                                                                          {"other.cue", "audio.cue"},
                                                                          {"audio.cue", "audio.cue"},
                                                                          {"audio.bin", "audio.bin"},
                                                                          {"udf-lost.img", "udf-lost.img"}})
      fs::copy_file(Samples() / sample, Work() / name);
  }

  fs::path Samples() const { return root / "samples"; }
  fs::path Work() const { return root / "work"; }
  fs::path Home() const { return root / "home"; }
  fs::path Prefix() const { return root / "prefix"; }
  std::string Program(const char* name) const { return (t::BuildDir() / name).string(); }

  // A README command as it runs here.
  std::string Mapped(std::string command) const {
    if (command.rfind("sudo ", 0) == 0) command.erase(0, 5);
    for (const char* program : {"vantorel ", "discprobe "})
      if (command.rfind(program, 0) == 0) command = "build/" + command;
    ReplaceAll(command, "cmake --install build ", std::string(VT_CMAKE_COMMAND) + " --install " +
                                                      t::BuildDir().string() + " ");
    ReplaceAll(command, "build/samples/", Samples().string() + "/");
    ReplaceAll(command, "build/vantorel", Program("vantorel"));
    ReplaceAll(command, "build/discprobe", Program("discprobe"));
    ReplaceAll(command, "/usr/local", Prefix().string());
    ReplaceAll(command, "/path/", Work().string() + "/");
    return command;
  }

  // Runs a mapped command through bash in the working folder, as a user
  // would: their home, the XDG defaults, no private VANTOREL_HOME, the
  // program ending once its first window is up.
  t::CommandResult Shell(const std::string& command) const {
    return t::Run({"env", "-u", "VANTOREL_HOME", "-u", "XDG_CONFIG_HOME", "-u", "XDG_DATA_HOME", "-u",
                   "VANTOREL_EMULATED_DRIVES", "-u", "TMPDIR", "HOME=" + Home().string(),
                   "XDG_RUNTIME_DIR=" + (root / "runtime").string(), "VANTOREL_EXIT_AFTER_START=1",
                   "QT_QPA_PLATFORM=offscreen", "bash", "-c", command},
                  {}, Work());
  }

  // The folder a kAppPaths function gives for the temporary home.
  std::string InHome(std::string (*folder)()) const {
    const std::map<std::string, const char*> saved = {{"HOME", std::getenv("HOME")},
                                                      {"VANTOREL_HOME", std::getenv("VANTOREL_HOME")},
                                                      {"XDG_CONFIG_HOME", std::getenv("XDG_CONFIG_HOME")},
                                                      {"XDG_DATA_HOME", std::getenv("XDG_DATA_HOME")}};
    std::map<std::string, std::string> values;
    for (const auto& [name, value] : saved)
      if (value) values[name] = value;
    setenv("HOME", Home().c_str(), 1);
    for (const char* name : {"VANTOREL_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) unsetenv(name);
    const std::string result = folder();
    for (const auto& [name, value] : saved) {
      if (values.count(name)) setenv(name.c_str(), values[name].c_str(), 1);
      else unsetenv(name.c_str());
    }
    return result;
  }

  // Runs "discprobe PLACEHOLDERS VERB ..." of the README's synopsis with its
  // placeholders filled in, once without its [optional] parts and once with
  // them, and checks what the verb did.
  void RunSynopsis(const std::string& line);

  t::TempDir root;
  int dests = 0;
};

void ReadmeCommands::RunSynopsis(const std::string& line) {
  const std::vector<std::string> words = SplitWords(line);
  ASSERT_GE(words.size(), 3u);
  const std::string disc = words[1], verb = words[2];
  const std::map<std::string, std::string> discOfVerb = {{"audio", "other.cue"}, {"lost", "udf-lost.img"}};
  const fs::path image = root / "image.CDI";
  for (const bool optional : {false, true}) {
    SCOPED_TRACE(line + (optional ? " (with its optional parts)" : ""));
    std::vector<std::string> argv = {Program("discprobe")};
    if (disc == "DISC...") {
      for (const char* d : {"disc.iso", "other.cue", "udf-lost.img"}) argv.push_back((Work() / d).string());
    } else if (disc == "DISC") {
      argv.push_back((Work() / (discOfVerb.count(verb) ? discOfVerb.at(verb) : "disc.iso")).string());
    } else {
      ASSERT_EQ(disc, "IMAGE.CDI");
      argv.push_back(image.string());
    }
    argv.push_back(verb);
    const fs::path dest = root / ("dest" + std::to_string(++dests));
    bool inOptional = false, tookOptional = false;
    for (size_t i = 3; i < words.size(); ++i) {
      std::string w = words[i];
      if (w.front() == '[') inOptional = true;
      const bool closes = w.back() == ']';
      w.erase(std::remove(w.begin(), w.end(), '['), w.end());
      w.erase(std::remove(w.begin(), w.end(), ']'), w.end());
      if (!inOptional || optional) {
        tookOptional |= inOptional;
        if (w == "DEST") {
          fs::create_directories(dest);
          argv.push_back(dest.string());
        } else if (w == "OUT.CDI") {
          argv.push_back(image.string());
        } else if (w == "N") {
          argv.push_back("1");
        } else if (w == "PATH...") {
          argv.push_back("Samples/About.txt");
        } else if (w == "TRACK...") {
          argv.push_back("2");
        } else {
          ASSERT_TRUE(w.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos || w.rfind("--", 0) == 0)
              << "a placeholder this test does not know: " << w;
          argv.push_back(w);
        }
      }
      if (closes) inOptional = false;
    }
    if (optional && !tookOptional) break;  // nothing optional: run once
    const auto r = t::Run(argv, {}, Work());
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const bool partial = optional && tookOptional;
    if (verb == "analyse") {
      EXPECT_EQ(CountLinesStarting(r.out, "drive\t"), 3u) << r.out;
      EXPECT_EQ(CountLinesStarting(r.out, "volume\t"), 2u) << r.out;
      EXPECT_NE(r.out.find("\taudio\t"), std::string::npos) << r.out;
    } else if (verb == "list") {
      static const std::regex kLine(R"([^\t]+\t[0-9]+\t[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2})");
      std::istringstream in(r.out);
      size_t lines = 0;
      for (std::string l; std::getline(in, l); ++lines) EXPECT_TRUE(std::regex_match(l, kLine)) << l;
      EXPECT_GT(lines, 5u);
      if (disc == "IMAGE.CDI") {
        // The short image lists as its disc did.
        const auto fromDisc = t::Run({Program("discprobe"), (Work() / "disc.iso").string(), "list"});
        EXPECT_EQ(r.out, fromDisc.out);
      } else {
        EXPECT_NE(r.out.find(partial ? "README.MD" : "README.md\t"), std::string::npos) << r.out;
      }
    } else if (verb == "copy" || verb == "rescue") {
      if (partial) {
        EXPECT_EQ(t::ReadFileBytes(dest / "About.txt"), t::ReadFileBytes(t::SourceDir() / "samples/disc/About.txt"));
      } else {
        EXPECT_EQ(t::ReadFileBytes(dest / "README.md"), t::ReadFileBytes(t::SourceDir() / "README.md"));
        EXPECT_TRUE(fs::exists(dest / "Samples" / "Nested folder" / "Deeper" / "deep.txt"));
      }
      if (verb == "rescue") {
        EXPECT_EQ(CountLinesStarting(r.out, "summary\t"), 1u) << r.out;
        EXPECT_EQ(CountLinesStarting(r.out, "rescued\t"), 1u) << r.out;
      }
    } else if (verb == "extract-iso") {
      EXPECT_EQ(t::ReadFileBytes(dest / "VANTOREL_SAMPLE.ISO"), t::ReadFileBytes(Samples() / "sample.iso"));
    } else if (verb == "audio") {
      std::set<std::string> written;
      for (const auto& e : fs::directory_iterator(dest)) written.insert(e.path().filename().string());
      const std::set<std::string> expected =
          partial ? std::set<std::string>{"Track02.wav"}
                  : std::set<std::string>{"Track01.wav", "Track02.wav", "Track03.wav"};
      EXPECT_EQ(written, expected);
      for (const std::string& name : written) EXPECT_EQ(ReadText(dest / name).substr(0, 4), "RIFF") << name;
    } else if (verb == "test") {
      EXPECT_EQ(CountLinesStarting(r.out, "surface\t"), 1u) << r.out;
      EXPECT_EQ(CountLinesStarting(r.out, "filesystem\t"), 1u) << r.out;
    } else if (verb == "save-image") {
      EXPECT_EQ(ReadText(image).substr(0, 4), "RIFF");
    } else if (verb == "lost") {
      EXPECT_EQ(CountLinesStarting(r.out, "lost\t"), 3u) << r.out;
      EXPECT_EQ(CountLinesStarting(r.out, "found\t3\t"), 1u) << r.out;
    } else {
      ADD_FAILURE() << "a verb this test has no check for: " << verb;
    }
  }
}

TEST_F(ReadmeCommands, EveryCommandWorks) {
  const std::string readme = ReadText(t::SourceDir() / "README.md");
  const std::vector<std::string> commands = Commands(CodeLines(readme));
  bool installed = false;

  struct Entry {
    const char* pattern;  // the whole command line
    const char* ranBy;    // not run here: the test that runs it
    std::function<void(const std::string& line)> run;
    bool used = false;
  };
  std::vector<Entry> table = {
      {R"(\./run\.sh)", "RunScript.* (tests/build/runScriptTest.cpp): what it builds and installs", {}},
      {R"(\./test\.sh)", "CI: .ci/run runs ./test.sh in a clean clone", {}},
      // Not run: it changes the machine's groups. The group and the command
      // it names exist on Debian.
      {R"(sudo adduser \$USER cdrom)", nullptr,
       [&](const std::string&) {
         EXPECT_TRUE(fs::exists("/usr/sbin/adduser"));
         EXPECT_EQ(t::Run({"getent", "group", "cdrom"}).exitCode, 0);
       }},
      {R"((build/)?vantorel --list-drives( \S+)+)", nullptr,
       [&](const std::string& line) {
         const auto r = Shell(Mapped(line));
         EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
         for (const std::string& word : SplitWords(line)) {
           if (fs::path(word).has_extension()) {
             EXPECT_NE(r.out.find((Work() / word).string()), std::string::npos) << r.out;
           }
         }
         EXPECT_EQ(r.out.find("no disc"), std::string::npos) << r.out;
         EXPECT_EQ(r.err, "");
       }},
      // The window, up to its first explorer window: every disc named is
      // in its drive, and no box said otherwise.
      {R"((VANTOREL_EMULATED_DRIVES="[^"]*" )?(build/)?vantorel( \S+)*)", nullptr,
       [&](const std::string& line) {
         const auto r = Shell(Mapped(line));
         EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
         EXPECT_NE(r.out.find("first-window"), std::string::npos) << r.out << r.err;
         for (const char* trouble : {"holds no disc", "cannot", "not detected", "Error"})
           EXPECT_EQ(r.err.find(trouble), std::string::npos) << r.err;
       }},
      // The usage, with every verb the README's synopsis shows.
      {R"(discprobe --help)", nullptr,
       [&](const std::string& line) {
         const auto r = Shell(Mapped(line));
         EXPECT_EQ(r.exitCode, 0) << r.err;
         EXPECT_EQ(r.out.rfind("usage: discprobe", 0), 0u) << r.out;
         static const std::regex kVerb(R"(discprobe (DISC\.\.\.|DISC|IMAGE\.CDI) ([a-z-]+).*)");
         for (const std::string& c : commands) {
           if (std::smatch m; std::regex_match(c, m, kVerb)) {
             EXPECT_NE(r.out.find(" " + m[2].str()), std::string::npos) << m[2];
           }
         }
       }},
      // As written, after the README's commands before it, with the sample
      // disc in an emulated drive that takes the place of /dev/sr0 (D:)
      // where the machine has no optical drive; RealDrives.*
      // (tests/build/realDrivesTest.cpp) copies from real drives of a QEMU
      // guest.
      {R"(discprobe /dev/sr0 copy ~/saved)", nullptr,
       [&](const std::string& line) {
         if (fs::exists("/dev/sr0")) return;
         std::string command = Mapped(line);
         ReplaceAll(command, "/dev/sr0", "D:");
         const auto r = Shell("VANTOREL_EMULATED_DRIVES=" + (Work() / "disc.iso").string() + " " + command);
         EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
         EXPECT_EQ(t::ReadFileBytes(Home() / "saved" / "README.md"), t::ReadFileBytes(t::SourceDir() / "README.md"));
       }},
      {R"(discprobe (DISC\.\.\.|DISC|IMAGE\.CDI) [a-z-]+.*)", nullptr,
       [&](const std::string& line) { RunSynopsis(line); }},
      {R"(mkdir -p ~/[^ ]+)", nullptr,
       [&](const std::string& line) {
         const auto r = Shell(Mapped(line));
         EXPECT_EQ(r.exitCode, 0) << r.err;
       }},
      {R"(build/discprobe build/samples/udf-lost\.img lost)", nullptr,
       [&](const std::string& line) {
         const auto r = Shell(Mapped(line));
         EXPECT_EQ(r.exitCode, 0) << r.err;
         EXPECT_EQ(CountLinesStarting(r.out, "lost\t"), 3u) << r.out;
       }},
      // MP3 files: an MPEG frame's sync bits first.
      {R"(build/discprobe (--option \S+ )+build/samples/audio\.cue audio ~/(\S+))", nullptr,
       [&](const std::string& line) {
         const auto r = Shell(Mapped(line));
         EXPECT_EQ(r.exitCode, 0) << r.err;
         const fs::path out = Home() / line.substr(line.rfind("~/") + 2);
         for (const char* track : {"Track01.mp3", "Track02.mp3", "Track03.mp3"}) {
           const auto bytes = t::ReadFileBytes(out / track);
           ASSERT_GT(bytes.size(), 1000u) << track;
           EXPECT_TRUE(bytes[0] == 0xFF && (bytes[1] & 0xE0) == 0xE0) << track;
         }
       }},
      // The settings file the program wrote in this home (the runs above).
      {R"(rm ~/\.config/vantorel/VANTOREL\.CFG)", nullptr,
       [&](const std::string& line) {
         const fs::path file = Home() / ".config/vantorel/VANTOREL.CFG";
         EXPECT_EQ(InHome(vt::ConfigFilePath), file.string());
         ASSERT_TRUE(fs::exists(file));
         const auto r = Shell(Mapped(line));
         EXPECT_EQ(r.exitCode, 0) << r.err;
         EXPECT_FALSE(fs::exists(file));
       }},
      // The program's images folder in this home, holding an image.
      {R"(rm ~/\.local/share/vantorel/images/\*\.CDI)", nullptr,
       [&](const std::string& line) {
         const fs::path folder = Home() / ".local/share/vantorel/images";
         EXPECT_EQ(InHome(vt::DefaultImagesFolder), folder.string() + "/");
         fs::create_directories(folder);
         const auto saved =
             t::Run({Program("discprobe"), (Work() / "disc.iso").string(), "save-image", (folder / "A.CDI").string()});
         ASSERT_EQ(saved.exitCode, 0) << saved.err;
         const auto r = Shell(Mapped(line));
         EXPECT_EQ(r.exitCode, 0) << r.err;
         EXPECT_FALSE(fs::exists(folder / "A.CDI"));
       }},
      {R"(sudo cmake --install build --prefix /usr/local)", nullptr,
       [&](const std::string& line) {
         const auto r = Shell(Mapped(line));
         ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
         installed = true;
         const auto help = t::Run({(Prefix() / "bin/discprobe").string(), "--help"});
         EXPECT_EQ(help.exitCode, 0) << help.err;
       }},
      // The prefix's desktop database: after the install it names the entry
      // for disc images, after the uninstall nothing of Vantorel.
      {R"(sudo update-desktop-database /usr/local/share/applications)", nullptr,
       [&](const std::string& line) {
         ASSERT_TRUE(installed) << "the install comes first";
         if (!t::HaveTool("update-desktop-database")) return;
         const auto r = Shell(Mapped(line));
         EXPECT_EQ(r.exitCode, 0) << r.err;
         const bool entry = fs::exists(Prefix() / "share/applications/vantorel.desktop");
         const std::string cache = ReadText(Prefix() / "share/applications/mimeinfo.cache");
         EXPECT_EQ(cache.find("application/x-cd-image=vantorel.desktop;") != std::string::npos, entry) << cache;
       }},
      // The uninstall; once every README command has run, the prefix holds
      // no file but a desktop database that names nothing (checked below).
      {R"(sudo rm (-r )?(/usr/local/\S+ ?)+)", nullptr,
       [&](const std::string& line) {
         ASSERT_TRUE(installed) << "the install comes first";
         const auto r = Shell(Mapped(line));
         EXPECT_EQ(r.exitCode, 0) << r.err;
       }},
  };

  ASSERT_FALSE(commands.empty());
  for (const std::string& command : commands) {
    SCOPED_TRACE("README: " + command);
    Entry* entry = nullptr;
    for (Entry& e : table)
      if (std::regex_match(command, std::regex(e.pattern))) {
        entry = &e;
        break;
      }
    if (!entry) {
      ADD_FAILURE() << "a README command that no test runs: " << command;
      continue;
    }
    entry->used = true;
    if (entry->run) entry->run(command);
  }
  for (const Entry& e : table) EXPECT_TRUE(e.used) << "no README command is " << e.pattern;

  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(Prefix()))
    if (!e.is_directory() || e.is_symlink()) left.push_back(e.path().lexically_relative(Prefix()).string());
  const std::string database = "share/applications/mimeinfo.cache";
  if (std::count(left.begin(), left.end(), database) == 1 &&
      ReadText(Prefix() / database).find("vantorel") == std::string::npos)
    left.erase(std::find(left.begin(), left.end(), database));
  EXPECT_EQ(left, std::vector<std::string>{}) << "files the README's uninstall leaves behind";
}

// The reading of command blocks: fences, indented blocks, comments; an
// indented line that continues a paragraph or a list item is no code.
TEST(ReadmeCommandBlocks, AreReadFromFencesAndIndentedBlocks) {
  const std::string markdown =
      "Text\n"
      "    still text\n"
      "\n"
      "    indented one   # a comment\n"
      "    # a comment line\n"
      "\n"
      "- item\n"
      "  continued\n"
      "\n"
      "```sh\n"
      "fenced a#b  # comment\n"
      "\n"
      "```\n";
  EXPECT_EQ(Commands(CodeLines(markdown)), (std::vector<std::string>{"indented one", "fenced a#b"}));
}

}  // namespace
