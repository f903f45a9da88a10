#include "foundation/kCfgFile.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "foundation/kAppPaths.h"
#include "foundation/kBytes.h"
#include "foundation/kPakedIO.h"
#include "foundation/kSysUtil.h"
#include "platform/pOwnFiles.h"
#include "tests/support/killedSave.h"
#include "tests/support/testEnv.h"

namespace vt {
namespace {

using Bytes = std::vector<uint8_t>;

struct CommaCase {
  std::vector<std::string> items;
  std::string text;
};
class CommaTextTest : public testing::TestWithParam<CommaCase> {};
TEST_P(CommaTextTest, BothWays) {
  EXPECT_EQ(GetCommaText(GetParam().items), GetParam().text);
  EXPECT_EQ(SetCommaText(GetParam().text), GetParam().items);
}
INSTANTIATE_TEST_SUITE_P(
    Lists, CommaTextTest,
    testing::Values(CommaCase{{}, ""}, CommaCase{{""}, "\"\""}, CommaCase{{"a", "b"}, "a,b"},
                    CommaCase{{"/my folder/", "x"}, "\"/my folder/\",x"},
                    CommaCase{{"say \"hi\"", "a,b"}, "\"say \"\"hi\"\"\",\"a,b\""},
                    CommaCase{{"a", "", "b"}, "a,,b"}));

TEST(CommaText, ReadingSplitsAtBlanksToo) {
  EXPECT_EQ(SetCommaText("10 20  30"), (std::vector<std::string>{"10", "20", "30"}));
  EXPECT_EQ(SetCommaText(" a , b,"), (std::vector<std::string>{"a", "b", ""}));
  EXPECT_EQ(SetCommaText("\"open"), (std::vector<std::string>{"open"}));
}

TEST(ConfigFile, ValuesAndNames) {
  test::TempDir dir;
  TConfigFile c((dir / "VANTOREL.CFG").string());
  EXPECT_FALSE(c.Loaded());
  c.WriteString("explorer", "1 2 3");
  std::string v;
  EXPECT_TRUE(c.ReadString("Explorer", v));
  EXPECT_EQ(v, "1 2 3");
  c.WriteString("EXPLORER", "");
  EXPECT_FALSE(c.ReadString("explorer", v));
  EXPECT_EQ(v, "");
  EXPECT_TRUE(c.Lines().empty());

  c.WriteString("A", "5");
  c.WriteString("Hex", "$FF");
  c.WriteString("Neg", "-2147483648");
  c.WriteString("Big", "2147483648");
  c.WriteString("Bad", "12x");
  int32_t i = 77;
  EXPECT_TRUE(c.ReadInteger("a", i));
  EXPECT_EQ(i, 5);
  EXPECT_TRUE(c.ReadInteger("hex", i));
  EXPECT_EQ(i, 255);
  EXPECT_TRUE(c.ReadInteger("Neg", i));
  EXPECT_EQ(i, INT32_MIN);
  i = 77;
  EXPECT_FALSE(c.ReadInteger("Big", i));
  EXPECT_FALSE(c.ReadInteger("Bad", i));
  EXPECT_FALSE(c.ReadInteger("Missing", i));
  EXPECT_EQ(i, 77);

  const int32_t three[] = {10, 20, 30};
  c.WriteIntegers("List", three, 3);
  EXPECT_TRUE(c.ReadString("List", v));
  EXPECT_EQ(v, "10 20 30");
  c.WriteString("Mixed", "10 20 x");
  int32_t out[3] = {0, 0, 0};
  EXPECT_EQ(c.ReadIntegers("Mixed", out, 3), 0);
  EXPECT_EQ(out[1], 20);  // converted before the bad item: kept
  EXPECT_EQ(c.ReadIntegers("Mixed", out, 2), 2);
  EXPECT_EQ(c.ReadIntegers("Missing", out, 2), 0);

  // A value with line breaks cannot make a second line.
  c.WriteString("Text", "a\r\nInjected=1");
  EXPECT_TRUE(c.ReadString("Text", v));
  EXPECT_EQ(v, "a  Injected=1");
  EXPECT_FALSE(c.ReadString("Injected", v));
}

TEST(ConfigFile, SavedFileLoadsBackInAnyOrder) {
  test::TempDir dir;
  const std::string path = (dir / "VANTOREL.CFG").string();
  std::map<std::string, std::string> values;
  {
    TConfigFile c(path);
    for (int i = 0; i < 30; ++i) {
      values["Key" + std::to_string(i)] = "value " + std::to_string(i * 7);
      c.WriteString("Key" + std::to_string(i), values["Key" + std::to_string(i)]);
    }
    EXPECT_TRUE(c.SaveToFile());
    EXPECT_TRUE(c.SaveToFile());  // again, in another order
  }
  const Bytes file = test::ReadFileBytes(path);
  ASSERT_GT(file.size(), 20u);
  EXPECT_EQ((Bytes(file.begin(), file.begin() + 4)), (Bytes{0xA1, 0xB0, 0xB9, 0x12}));
  EXPECT_EQ(ReadLE32(file, 4), file.size() - 8);
  EXPECT_EQ((Bytes(file.begin() + 12, file.begin() + 16)), (Bytes{0x9C, 0xFF, 0xFF, 0xFF}));

  TConfigFile a(path);
  ASSERT_TRUE(a.Loaded());
  const auto firstOrder = a.Lines();
  EXPECT_TRUE(a.SaveToFile());
  TConfigFile b(path);
  ASSERT_TRUE(b.Loaded());
  EXPECT_NE(b.Lines(), firstOrder);  // 30 lines: the same order again is one in 30!
  for (const auto& [k, v] : values) {
    std::string got;
    EXPECT_TRUE(b.ReadString(k, got)) << k;
    EXPECT_EQ(got, v);
  }
}

TEST(ConfigFile, ForeignOrDamagedFilesGiveAnEmptyStore) {
  test::TempDir dir;
  const std::string path = (dir / "VANTOREL.CFG").string();
  Bytes good;
  {
    TConfigFile c(path);
    c.WriteString("Name", "Value");
    c.SaveToFile();
  }
  good = test::ReadFileBytes(path);
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
  };
  const std::vector<Case> cases = {
      {"size field off", [](Bytes& b) { WriteLE32(b, 4, uint32_t(b.size() - 4)); }},
      {"other id", [](Bytes& b) { b[0] ^= 1; }},
      {"plain parameter", [](Bytes& b) { WriteLE32(b, 12, 0); }},
      {"header only", [](Bytes& b) { b.resize(16); }},
      {"empty", [](Bytes& b) { b.clear(); }},
      {"length bomb", [](Bytes& b) { WriteLE32(b, 16, 0x7FFFFFFF); }},
  };
  for (const auto& c : cases) {
    Bytes b = good;
    c.damage(b);
    test::WriteFileBytes(path, b);
    TConfigFile store(path);
    EXPECT_FALSE(store.Loaded()) << c.name;
    EXPECT_TRUE(store.Lines().empty()) << c.name;
    EXPECT_EQ(store.LoadProblem(), path + " is damaged or not a settings file") << c.name;
  }
  // A missing file is no problem: it is a first start.
  EXPECT_EQ(TConfigFile((dir / "none.CFG").string()).LoadProblem(), "");
  // An empty store writes nothing: the damaged file is still there.
  EXPECT_TRUE(std::filesystem::exists(path));
}

// An unreadable file is moved aside under the first free name, so that the
// save at the end never destroys it; when no name is free it stays as it is
// and is not saved over.
TEST(ConfigFile, AnUnreadableFileIsKeptAsideNeverSavedOver) {
  test::TempDir dir;
  const std::string path = (dir / "VANTOREL.CFG").string();
  const Bytes noise = {0xA1, 0xB0, 0xB9, 0x12, 0xFF};
  test::WriteFileBytes(path, noise);
  test::WriteTextFile(path + ".bad", "an older one");
  {
    TConfigFile store(path);
    const std::string said = KeepUnreadableConfigFile(store);
    EXPECT_NE(said.find("It is kept as " + path + ".bad2,"), std::string::npos) << said;
    store.WriteString("Name", "Value");
    store.SaveToFile();
  }
  EXPECT_EQ(test::ReadFileBytes(path + ".bad2"), noise);
  EXPECT_EQ(test::ReadFileBytes(path + ".bad").size(), 12u);
  EXPECT_TRUE(TConfigFile(path).Loaded());

  for (int n = 3; n <= 99; ++n) test::WriteTextFile(path + ".bad" + std::to_string(n), "taken");
  test::WriteFileBytes(path, noise);
  {
    TConfigFile store(path);
    const std::string said = KeepUnreadableConfigFile(store);
    EXPECT_NE(said.find("could not be kept aside"), std::string::npos) << said;
    EXPECT_NE(said.find("none is saved"), std::string::npos) << said;
    store.WriteString("Name", "Value");
    store.SaveToFile();
  }
  EXPECT_EQ(test::ReadFileBytes(path), noise);
  // A store that was read keeps nothing aside and says nothing.
  std::filesystem::remove(path);
  {
    TConfigFile store(path);
    store.WriteString("Name", "Value");
    store.SaveToFile();
  }
  TConfigFile read(path);
  EXPECT_EQ(KeepUnreadableConfigFile(read), "");
  EXPECT_TRUE(std::filesystem::exists(path));

  // A link to an unreadable file elsewhere: neither is moved, nor saved over.
  std::filesystem::remove(path);
  test::WriteFileBytes(dir / "elsewhere", noise);
  std::filesystem::create_symlink(dir / "elsewhere", path);
  {
    TConfigFile store(path);
    EXPECT_NE(KeepUnreadableConfigFile(store).find("It is a link, left as it is"), std::string::npos);
    store.WriteString("Name", "Value");
    store.SaveToFile();
  }
  EXPECT_TRUE(std::filesystem::is_symlink(path));
  EXPECT_EQ(test::ReadFileBytes(dir / "elsewhere"), noise);
}

// Only SaveToFile writes: a store freed while a fault unwinds leaves the
// file byte for byte as it was; the program's end (FreeConfigFile) saves.
TEST(ConfigFile, OnlyAnExplicitSaveWritesTheFile) {
  test::TempDir dir;
  const std::string path = (dir / "VANTOREL.CFG").string();
  {
    TConfigFile c(path);
    c.WriteString("Kept", "1");
    ASSERT_TRUE(c.SaveToFile());
  }
  const Bytes before = test::ReadFileBytes(path);
  EXPECT_THROW(
      {
        TConfigFile c(path);
        c.WriteString("Half", "done");
        throw std::runtime_error("a fault half-way");
      },
      std::runtime_error);
  EXPECT_EQ(test::ReadFileBytes(path), before);
  TConfigFile* const saved = ConfigFile;
  ConfigFile = new TConfigFile(path);
  ConfigFile->WriteString("AtTheEnd", "2");
  FreeConfigFile();
  ConfigFile = saved;
  std::string value;
  EXPECT_TRUE(TConfigFile(path).ReadString("AtTheEnd", value));
  EXPECT_EQ(value, "2");
}

TEST(ConfigFile, FailedSaveReportsAndKeepsTheOldFile) {
  test::TempDir dir;
  const std::string path = (dir / "VANTOREL.CFG").string();
  {
    TConfigFile c(path);
    c.WriteString("Old", "1");
    c.SaveToFile();
  }
  const Bytes old = test::ReadFileBytes(path);

  std::vector<std::pair<std::string, std::string>> reports;
  SetFatalErrorReporter([&](const std::string& t, const std::string& c) { reports.emplace_back(t, c); });
  {
    TConfigFile c(path);
    std::string noise;  // text that does not pack below the limit
    for (uint32_t x = 1; noise.size() < 5000; x = x * 1103515245u + 12345u)
      noise += char('a' + (x >> 16) % 26);
    c.WriteString("New", noise);
    // A file size limit makes every write beyond it fail, even for root.
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 64;
    setrlimit(RLIMIT_FSIZE, &small);
    const bool ok = c.SaveToFile();
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(ok);
    c.WriteString("New", "");
    c.WriteString("Old", "");
  }  // the store goes unsaved: nothing more is written
  SetFatalErrorReporter(nullptr);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].first, "Unable to save configuration data.\n\rPossible disk is write-protected.");
  EXPECT_EQ(reports[0].second, "Fatal Error");
  EXPECT_EQ(test::ReadFileBytes(path), old);
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);  // no temporary file left behind
}

// A run killed while it saves (a write past a file-size limit ends it) leaves
// the old file, at whatever byte of the new one the kill comes.
TEST(ConfigFile, SaveKilledMidwayLeavesTheOldFile) {
  test::TempDir dir;
  const std::string path = (dir / "VANTOREL.CFG").string();
  {
    TConfigFile old(path);
    old.WriteString("Old", "1");
    old.SaveToFile();
  }
  // One line, so that every save writes the same bytes (lines are shuffled).
  std::string noise;
  for (uint32_t x = 7; noise.size() < 6000; x = x * 1103515245u + 12345u) noise += char('a' + (x >> 16) % 26);
  TConfigFile c(path);  // loads the old file
  c.WriteString("Old", "");
  c.WriteString("New", noise);
  const std::string reference = (dir / "reference" / "VANTOREL.CFG").string();
  {
    TConfigFile r(reference);
    r.WriteString("New", noise);
    r.SaveToFile();
  }
  const Bytes newBytes = test::ReadFileBytes(reference);
  std::filesystem::remove_all(dir / "reference");
  test::ExpectSaveIsWholeOrNothing(
      path, test::ReadFileBytes(path), [&] { return c.SaveToFile(); },
      [&](const Bytes& saved) { return saved == newBytes; }, newBytes.size(), newBytes.size() / 40 + 1);
}

// A settings file linked to /dev/null (the usual way to keep none) stays
// that link, and nothing is said; one linked to a regular file (a managed
// dotfile) is saved where it points, the link kept. A new settings file gets
// the user's permissions, whatever /dev/null's are.
TEST(ConfigFile, ALinkedSettingsFileKeepsItsLink) {
  namespace fs = std::filesystem;
  test::TempDir dir;
  std::vector<std::string> reports;
  SetFatalErrorReporter([&](const std::string& t, const std::string&) { reports.push_back(t); });
  const fs::path path = dir / "VANTOREL.CFG";
  for (const fs::path& pointee : {fs::path("/dev/null"), dir / "nowhere"}) {
    SCOPED_TRACE(pointee.string());
    fs::remove(path);
    fs::create_symlink(pointee, path);
    {
      TConfigFile c(path.string());
      c.WriteString("Player", "x");
      EXPECT_FALSE(c.SaveToFile());
    }
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_EQ(fs::read_symlink(path), pointee);
  }
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  EXPECT_TRUE(reports.empty());
  SetFatalErrorReporter(nullptr);

  fs::remove(path);
  fs::create_directory(dir / "dotfiles");
  const fs::path kept = dir / "dotfiles" / "VANTOREL.CFG";
  {
    TConfigFile c(kept.string());
    c.WriteString("Player", "mine");
    c.SaveToFile();
  }
  ::chmod(kept.c_str(), 0600);
  fs::create_symlink(kept, path);
  {
    TConfigFile c(path.string());
    std::string v;
    EXPECT_TRUE(c.ReadString("Player", v));
    c.WriteString("Player", "changed");
    c.SaveToFile();
  }
  EXPECT_TRUE(fs::is_symlink(path));
  EXPECT_EQ(TConfigFile(kept.string()).Lines(), (std::vector<std::string>{"Player=changed"}));
  struct stat st {};
  ASSERT_EQ(::stat(kept.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const mode_t old = ::umask(022);
  {
    TConfigFile c((dir / "fresh" / "VANTOREL.CFG").string());
    c.WriteString("Player", "x");
    c.SaveToFile();
  }
  ::umask(old);
  ASSERT_EQ(::stat((dir / "fresh" / "VANTOREL.CFG").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// The save judges the path again as the start did: a link put in place of
// the file during the run (to a file only the program's user may write) is
// not written through, nor is a folder that has become another user's; both
// are said, and nothing changes. A link that was there at the start is
// still followed (above).
TEST(ConfigFile, ASaveWritesNothingThroughWhatChangedDuringTheRun) {
  namespace fs = std::filesystem;
  test::TempDir dir;
  std::vector<std::string> reports;
  SetFatalErrorReporter([&](const std::string& t, const std::string&) { reports.push_back(t); });
  const fs::path secret = dir / "secret", path = dir / "settings" / "VANTOREL.CFG";
  test::WriteTextFile(secret, "keep");
  ::chmod(secret.c_str(), 0600);
  fs::create_directories(path.parent_path());
  {
    TConfigFile c(path.string());
    c.WriteString("Player", "x");
    fs::create_symlink(secret, path);
    EXPECT_FALSE(c.SaveToFile());
    c.Clear();
  }
  EXPECT_EQ(test::ReadFileBytes(secret), Bytes({'k', 'e', 'e', 'p'}));
  EXPECT_EQ(fs::read_symlink(path), secret);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "Unable to save configuration data.\n\r" + path.string() +
                            " became a symbolic link while Vantorel ran; it is not followed and stays as it is.");
  if (::geteuid() == 0) {
    fs::remove(path);
    TConfigFile c(path.string());
    c.WriteString("Player", "x");
    ASSERT_EQ(::chown(path.parent_path().c_str(), 65534, 65534), 0);
    EXPECT_FALSE(c.SaveToFile());
    c.Clear();
    EXPECT_FALSE(fs::exists(path));
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_NE(reports[1].find(path.parent_path().string() + "/ belongs to nobody, not to root"), std::string::npos)
        << reports[1];
  }
  SetFatalErrorReporter(nullptr);
}

// Reached through its folder held open, the store reads and saves that very
// folder, whatever the name it was opened by leads to by now (a link swapped
// to another folder). A settings file of another user is not read, and is
// kept aside.
TEST(ConfigFile, AStoreReachedThroughAHeldFolderStaysInIt) {
  namespace fs = std::filesystem;
  test::TempDir dir;
  const fs::path mine = dir / "mine", other = dir / "other", link = dir / "home";
  fs::create_directories(mine);
  fs::create_directories(other);
  fs::create_directory_symlink(mine, link);
  {
    TConfigFile first((mine / "VANTOREL.CFG").string());
    first.WriteString("Player", "mine");
    ASSERT_TRUE(first.SaveToFile());
  }
  std::string why;
  const platform::TOwnFolder held = platform::HoldOwnFolder(link.string(), false, why);
  ASSERT_TRUE(held.Valid()) << why;
  EXPECT_EQ(held.path, mine.string());
  fs::remove(link);
  fs::create_directory_symlink(other, link);
  const std::string shown = held.PathOf("VANTOREL.CFG");
  {
    TConfigFile store(shown, kConfigSectionId, kConfigSectionParameter, held.Reach("VANTOREL.CFG"));
    std::string value;
    EXPECT_TRUE(store.ReadString("Player", value));
    EXPECT_EQ(value, "mine");
    store.WriteString("Player", "saved");
    EXPECT_TRUE(store.SaveToFile());
  }
  EXPECT_TRUE(fs::is_empty(other));
  std::string value;
  EXPECT_TRUE(TConfigFile((mine / "VANTOREL.CFG").string()).ReadString("Player", value));
  EXPECT_EQ(value, "saved");

  if (::geteuid() != 0) return;
  ASSERT_EQ(::chown((mine / "VANTOREL.CFG").c_str(), 65534, 65534), 0);
  TConfigFile store(shown, kConfigSectionId, kConfigSectionParameter, held.Reach("VANTOREL.CFG"));
  EXPECT_FALSE(store.Loaded());
  EXPECT_EQ(store.LoadProblem(), shown + " belongs to nobody, not to root");
  const std::string said = KeepUnreadableConfigFile(store);
  EXPECT_NE(said.find("It is kept as " + shown + ".bad,"), std::string::npos) << said;
  EXPECT_TRUE(fs::exists(mine / "VANTOREL.CFG.bad"));
}

class FakeControl : public TPublishedObject {
 public:
  std::string ComponentName() const override { return "peDateFormat"; }
  std::optional<TPropertyKind> FindPublishedProperty(const std::string& n) const override {
    if (n == "Value") return TPropertyKind::Ordinal;
    if (n == "Text") return TPropertyKind::String;
    if (n == "Items") return TPropertyKind::StringList;
    return std::nullopt;
  }
  int64_t GetOrdinal(const std::string&) const override { return value; }
  void SetOrdinal(const std::string&, int64_t v) override { value = v; }
  std::string GetString(const std::string&) const override { return text; }
  void SetString(const std::string&, const std::string& v) override { text = v; }
  std::vector<std::string> GetStrings(const std::string&) const override { return items; }
  void SetStrings(const std::string&, const std::vector<std::string>& v) override { items = v; }
  int64_t value = 0;
  std::string text;
  std::vector<std::string> items;
};

TEST(ConfigFile, PropertiesUnderComponentKeys) {
  test::TempDir dir;
  TConfigFile c((dir / "VANTOREL.CFG").string());
  FakeControl ctl;
  ctl.value = 2;
  ctl.text = "x y";
  ctl.items = {"/a b/", "/c/"};
  c.SaveProperty(ctl, "Value");
  c.SaveProperty(ctl, "Text");
  c.SaveProperty(ctl, "Items");
  std::string v;
  EXPECT_TRUE(c.ReadString("peDateFormat.Value", v));
  EXPECT_EQ(v, "2");
  EXPECT_TRUE(c.ReadString("peDateFormat.Items", v));
  EXPECT_EQ(v, "\"/a b/\",/c/");

  FakeControl back;
  EXPECT_TRUE(c.LoadProperty(back, "Value"));
  EXPECT_TRUE(c.LoadProperty(back, "Text"));
  EXPECT_TRUE(c.LoadProperty(back, "Items"));
  EXPECT_FALSE(c.LoadProperty(back, "Missing"));
  EXPECT_EQ(back.value, 2);
  EXPECT_EQ(back.text, "x y");
  EXPECT_EQ(back.items, ctl.items);

  ctl.text.clear();
  c.SaveProperty(ctl, "Text");  // an empty text removes the key
  EXPECT_FALSE(c.LoadProperty(back, "Text"));
  c.WriteString("peDateFormat.Value", "abc");
  EXPECT_FALSE(c.LoadProperty(back, "Value"));
  c.WriteString("peDateFormat.Value", "");
  c.WriteString("peDateFormat.Items", "");
}

TEST(ConfigFile, GlobalStoreLivesInVantorelHome) {
  // The test main points VANTOREL_HOME at a private folder.
  const std::string home = std::getenv("VANTOREL_HOME");
  EXPECT_EQ(ConfigFilePath(), AddTrailingSlash(home) + "VANTOREL.CFG");
  CreateConfigFile();
  ASSERT_NE(ConfigFile, nullptr);
  ConfigFile->WriteInteger("GlobalTest", 42);
  FreeConfigFile();
  EXPECT_EQ(ConfigFile, nullptr);
  CreateConfigFile();
  int32_t v = 0;
  EXPECT_TRUE(ConfigFile->ReadInteger("GlobalTest", v));
  EXPECT_EQ(v, 42);
  ConfigFile->WriteString("GlobalTest", "");
  FreeConfigFile();
}

}  // namespace
}  // namespace vt
