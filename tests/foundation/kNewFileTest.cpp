// Creating output: exclusive names that never open or follow what is in the
// way, files that show under their names only when whole (on a folder with
// unnamed files and on a FAT stick without them), the file system's own idea
// of "the same name", and the removal of temporaries that a kill left.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/kNewFile.h"
#include "foundation/kStreams.h"
#include "foundation/kSysUtil.h"
#include "tests/support/fatStick.h"
#include "tests/support/testEnv.h"

namespace vt {
namespace {

namespace fs = std::filesystem;

std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

bool WriteText(int fd, const std::string& text) { return WriteAll(fd, text.data(), text.size()); }

std::string Text(const fs::path& file) {
  const auto bytes = test::ReadFileBytes(file);
  return std::string(bytes.begin(), bytes.end());
}

TEST(CreateExclusive, NeverOpensOrFollowsWhatIsInTheWay) {
  test::TempDir dir;
  // A dangling link, a FIFO and a folder hold the first names.
  ASSERT_EQ(::symlink((dir / "victim").c_str(), (dir / "n0").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "n1").c_str(), 0600), 0);
  fs::create_directory(dir / "n2");
  const TNameSource names = [&](uint32_t n) { return (dir / ("n" + std::to_string(n))).string(); };

  TNewEntry file = CreateExclusiveFile(names, 10);
  ASSERT_TRUE(file.Created()) << file.error;
  EXPECT_EQ(file.path, (dir / "n3").string());
  ::close(file.fd);
  EXPECT_FALSE(fs::exists(dir / "victim")) << "the link's target was created through it";
  TNewEntry folder = CreateExclusiveFolder(names, 10);
  EXPECT_EQ(folder.path, (dir / "n4").string());
  struct stat st {};
  ASSERT_EQ(::stat(folder.path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "a working folder is private";

  // Bounded: when every name tried is taken the search ends (no endless draw).
  EXPECT_EQ(CreateExclusiveFile(names, 4).error, EEXIST);
  EXPECT_EQ(CreateExclusiveFolder(names, 5).error, EEXIST);
  EXPECT_EQ(CreateExclusiveFile([](uint32_t) { return std::string(); }, 10).error, ENAMETOOLONG);
  EXPECT_EQ(CreateExclusiveFile([&](uint32_t) { return (dir / "none" / "x").string(); }, 10).error, ENOENT);
}

TEST(CreateExclusive, TemporaryNamesAreTheProgramsOwnAndVary) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string name = TemporaryName();
    EXPECT_TRUE(IsTemporaryName(name)) << name;
    seen.insert(name);
  }
  EXPECT_GT(seen.size(), 45u);
  for (const char* other : {"1.tmp", "TMP123.TMP", ".vantorel-abc.tmp", ".vantorel-abcdef.TMP", "vantorel-abcdef.tmp",
                            ".vantorel-abc/ef.tmp", ".VANTOREL.CFG.abcdef"})
    EXPECT_FALSE(IsTemporaryName(other)) << other;
}

// What lies in the way of the name a finished file is given, on a folder
// that has unnamed files: replaced only when the caller accepts it, and then
// as an entry (the link itself, never what it points to; a FIFO is never
// opened); refused, the file waits for another name.
TEST(NewOutput, PlacesWholeFilesAndReplacesOnlyWhatItMay) {
  test::TempDir dir;
  test::WriteTextFile(dir / "elsewhere", "keep me");
  test::WriteTextFile(dir / "readonly", "old");
  ::chmod((dir / "readonly").c_str(), 0444);
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;  // what is in the way; none: nothing
  } cases[] = {
      {"free", nullptr},
      {"file", [](const fs::path& p) { test::WriteTextFile(p, "old"); }},
      {"readonly", nullptr},
      {"dangling", [&](const fs::path& p) { fs::create_symlink(dir / "nowhere", p); }},
      {"link", [&](const fs::path& p) { fs::create_symlink(dir / "elsewhere", p); }},
      {"fifo", [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); }},
  };
  const auto any = [](const struct stat&) { return true; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = dir / c.name;
    if (c.make) c.make(target);
    const auto before = Names(dir.path());
    TNewOutput out;
    ASSERT_TRUE(out.Open(TFolder::Open(dir.path().string())));
    ASSERT_TRUE(WriteText(out.Fd(), std::string("new ") + c.name));
    EXPECT_EQ(Names(dir.path()), before) << "nothing shows while the file is written";
    EXPECT_EQ(out.Place(c.name, any), TNewOutput::placed);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
    EXPECT_EQ(Text(target), std::string("new ") + c.name);
    auto expected = before;
    expected.insert(c.name);
    EXPECT_EQ(Names(dir.path()), expected) << "no temporary file is left";
  }
  EXPECT_EQ(Text(dir / "elsewhere"), "keep me");
  EXPECT_FALSE(fs::exists(dir / "nowhere"));

  // Refused and then placed elsewhere; a folder in the way is not replaced.
  TNewOutput out;
  ASSERT_TRUE(out.Open(TFolder::Open(dir.path().string())));
  ASSERT_TRUE(WriteText(out.Fd(), "second"));
  EXPECT_EQ(out.Place("file"), TNewOutput::taken);
  EXPECT_EQ(out.Place("file", [](const struct stat&) { return false; }), TNewOutput::taken);
  fs::create_directory(dir / "folder");
  int error = 0;
  EXPECT_EQ(out.Place("folder", any, &error), TNewOutput::failed);
  EXPECT_EQ(error, EISDIR);
  EXPECT_EQ(Text(dir / "file"), "new file");
  EXPECT_EQ(out.Place("file~1"), TNewOutput::placed);
  EXPECT_EQ(Text(dir / "file~1"), "second");

  // Discarded, an unplaced file leaves nothing.
  const auto before = Names(dir.path());
  {
    TNewOutput dropped;
    ASSERT_TRUE(dropped.Open(TFolder::Open(dir.path().string())));
    ASSERT_TRUE(WriteText(dropped.Fd(), "dropped"));
  }
  EXPECT_EQ(Names(dir.path()), before);
}

// A dropped file of many megabytes, whose freeing may wait for the disk, is
// closed in a thread of its own: its name goes at once, named or not, and
// its descriptor soon after, leaking nothing.
TEST(NewOutput, ALargeDroppedFileGoesWithItsDescriptor) {
  test::TempDir dir;
  const std::string block(1 << 20, 'x');
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named" : "unnamed");
    TNewOutput out;
    ASSERT_TRUE(named ? out.OpenNamed(TFolder::Open(dir.path().string()))
                      : out.Open(TFolder::Open(dir.path().string())));
    for (int i = 0; i < 9; ++i) ASSERT_TRUE(WriteText(out.Fd(), block));
    const std::string link = "/proc/self/fd/" + std::to_string(out.Fd());
    const auto ours = [&] {
      std::error_code ec;
      const std::string target = fs::read_symlink(link, ec).string();
      return !ec && target.rfind(dir.path().string(), 0) == 0;
    };
    ASSERT_TRUE(ours());
    out.Discard();
    EXPECT_TRUE(Names(dir.path()).empty());
    EXPECT_TRUE(test::WaitFor([&] { return !ours(); }, 30)) << "the descriptor stays open";
  }
}

// FAT has no unnamed files and refuses a rename that must not replace: the
// file waits under a temporary name of the program's own, and whether its
// name is taken is the stick's answer, which folds case.
TEST(NewOutput, OnAFatStickTheStickDecidesWhatIsTheSameName) {
  test::FatStick stick;
  VT_REQUIRE_FAT_STICK(stick);
  const fs::path root = stick.Root();
  test::WriteTextFile(root / "readme.txt", "first");
  TNewOutput out;
  ASSERT_TRUE(out.Open(TFolder::Open(root.string())));
  ASSERT_TRUE(WriteText(out.Fd(), "second"));
  const auto during = Names(root);
  ASSERT_EQ(during.size(), 2u);
  for (const std::string& name : during) {
    if (name != "readme.txt") {
      EXPECT_TRUE(IsTemporaryName(name)) << name;
    }
  }
  EXPECT_EQ(out.Place("README.TXT"), TNewOutput::taken);
  EXPECT_EQ(Text(root / "readme.txt"), "first");
  EXPECT_EQ(out.Place("README.TXT~1"), TNewOutput::placed);
  EXPECT_EQ(Names(root), (std::set<std::string>{"readme.txt", "README.TXT~1"}));
  EXPECT_EQ(Text(root / "README.TXT~1"), "second");

  // Replacing, when allowed, replaces the entry of the folded name.
  TNewOutput again;
  ASSERT_TRUE(again.Open(TFolder::Open(root.string())));
  ASSERT_TRUE(WriteText(again.Fd(), "third"));
  EXPECT_EQ(again.Place("README.TXT", [](const struct stat&) { return true; }), TNewOutput::placed);
  EXPECT_EQ(Names(root).size(), 2u);
  EXPECT_EQ(Text(root / "readme.txt"), "third");
}

// A file given to a writer by its path waits under a name of the program's
// own even where the file system has unnamed files; one that cannot take its
// name can be kept under that name for the user.
TEST(NewOutput, ANamedFileCanBeKeptWhenItCannotBePlaced) {
  test::TempDir dir;
  fs::create_directory(dir / "folder");
  TNewOutput out;
  ASSERT_TRUE(out.OpenNamed(TFolder::Open(dir.path().string())));
  const std::string temporary = out.TemporaryPath();
  ASSERT_FALSE(temporary.empty());
  EXPECT_TRUE(IsTemporaryName(fs::path(temporary).filename().string())) << temporary;
  test::WriteTextFile(temporary, "by its path");
  int error = 0;
  EXPECT_EQ(out.Place("folder", [](const struct stat&) { return true; }, &error), TNewOutput::failed);
  EXPECT_EQ(error, EISDIR);
  EXPECT_EQ(out.Keep(), temporary);
  out.Discard();
  EXPECT_EQ(Text(temporary), "by its path");
  EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"folder", fs::path(temporary).filename().string()}));

  // An unnamed file has nothing to keep.
  TNewOutput unnamed;
  ASSERT_TRUE(unnamed.Open(TFolder::Open(dir.path().string())));
  if (unnamed.TemporaryPath().empty()) {
    EXPECT_EQ(unnamed.Keep(), "");
    EXPECT_FALSE(unnamed.IsOpen());
  }
}

// An existing file takes a new name as a new file does: what is in the way
// is replaced only when the caller accepts it, never a folder, and a file
// that cannot take the name keeps its own.
TEST(RenameEntry, ReplacesOnlyWhatItMayAndKeepsTheNameOtherwise) {
  test::TempDir dir;
  test::WriteTextFile(dir / "elsewhere", "keep me");
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;  // what is in the way; none: nothing
    bool accept;
    TNewOutput::TPlaced result;
    int error;
  } cases[] = {
      {"free", nullptr, false, TNewOutput::placed, 0},
      {"accepted", [](const fs::path& p) { test::WriteTextFile(p, "old"); }, true, TNewOutput::placed, 0},
      {"refused", [](const fs::path& p) { test::WriteTextFile(p, "old"); }, false, TNewOutput::taken, EEXIST},
      {"link", [&](const fs::path& p) { fs::create_symlink(dir / "elsewhere", p); }, false, TNewOutput::taken, EEXIST},
      {"folder", [](const fs::path& p) { fs::create_directory(p); }, true, TNewOutput::failed, EISDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path from = dir / (std::string(c.name) + ".src"), to = dir / c.name;
    test::WriteTextFile(from, c.name);
    if (c.make) c.make(to);
    int error = 0;
    EXPECT_EQ(RenameEntry(TFolder::Open(dir.path().string()), from.filename(), to.filename(),
                          [&c](const struct stat&) { return c.accept; }, &error),
              c.result);
    if (c.result == TNewOutput::placed) {
      EXPECT_FALSE(fs::exists(from));
      EXPECT_EQ(Text(to), c.name);
    } else {
      EXPECT_EQ(error, c.error);
      EXPECT_EQ(Text(from), c.name);
    }
  }
  EXPECT_EQ(Text(dir / "refused"), "old");
  EXPECT_EQ(Text(dir / "elsewhere"), "keep me");
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
  EXPECT_EQ(RenameEntry(TFolder::Open(dir.path().string()), "missing", "other"), TNewOutput::failed);
}

TEST(RemoveStaleTemporaries, RemovesOnlyTheProgramsOwnLeftovers) {
  test::TempDir dir;
  const std::string own = TemporaryName(), legacy = ".VANTOREL.CFG.ab12CD";
  for (const std::string& name : {own, legacy, std::string("1.tmp"), std::string("notes.txt")})
    test::WriteTextFile(dir / name, "x");
  // Of the program's own form but not a plain file of this user's: kept;
  // but a folder a run was killed making (empty) goes.
  const std::string link = TemporaryName(), folder = TemporaryName(), made = TemporaryName();
  fs::create_symlink(dir / "notes.txt", dir / link);
  fs::create_directory(dir / folder);
  test::WriteTextFile(dir / folder / "inside.txt", "x");
  fs::create_directory(dir / made);
  const auto isLegacy = [](std::string_view name) { return name.rfind(".VANTOREL.CFG.", 0) == 0; };

  // Made since this program started: a run still going may own them.
  EXPECT_EQ(RemoveStaleTemporaries(dir.path().string(), isLegacy), 0u);
  timespec later{};
  ::clock_gettime(CLOCK_REALTIME, &later);
  later.tv_sec += 2;
  EXPECT_EQ(RemoveStaleTemporaries(dir.path().string(), {}, later), 2u);
  EXPECT_EQ(RemoveStaleTemporaries(dir.path().string(), isLegacy, later), 1u);
  EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"1.tmp", "notes.txt", link, folder}));
  EXPECT_EQ(RemoveStaleTemporaries((dir / "missing").string(), {}, later), 0u);
}

// A run holds a lock on each temporary file it writes: a clean-up of the
// same folder (another run's, started later) leaves it, and takes it once
// the run has let go of it without placing it (a killed run).
TEST(RemoveStaleTemporaries, LeavesTheTemporaryARunIsWriting) {
  test::TempDir dir;
  const TFolder folder = TFolder::Open(dir.path().string());
  TNewOutput writing;
  ASSERT_TRUE(writing.OpenNamed(folder));
  ASSERT_TRUE(WriteText(writing.Fd(), "being written"));
  timespec later{};
  ::clock_gettime(CLOCK_REALTIME, &later);
  later.tv_sec += 2;
  EXPECT_EQ(RemoveStaleTemporaries(folder, {}, later), 0u);
  EXPECT_EQ(Text(writing.TemporaryPath()), "being written");
  // Let go of without being placed, as a killed run leaves it.
  const std::string left = writing.Keep();
  EXPECT_EQ(RemoveStaleTemporaries(folder, {}, later), 1u);
  EXPECT_FALSE(fs::exists(left));
}

// A temporary file removed by someone else while it was written is not
// there to be named: the placing says so, and does not take it for a name
// the file system refused.
TEST(NewOutput, ATemporaryRemovedWhileWrittenIsLostNotRefused) {
  test::TempDir dir;
  TNewOutput out;
  ASSERT_TRUE(out.OpenNamed(TFolder::Open(dir.path().string())));
  ASSERT_TRUE(WriteText(out.Fd(), "data"));
  ASSERT_EQ(::unlink(out.TemporaryPath().c_str()), 0);
  int error = 0;
  EXPECT_EQ(out.Place("target", {}, &error), TNewOutput::removed);
  EXPECT_EQ(error, ENOENT);
  EXPECT_TRUE(Names(dir.path()).empty());
}

// The temporary files a signal removes as it ends the process: every one
// of the process's that is open, and nothing else. The ending runs in a
// child, as it ends the process it runs in.
TEST(NewOutput, ASignalsCleanUpRemovesTheOpenTemporaries) {
  test::TempDir dir;
  const TFolder folder = TFolder::Open(dir.path().string());
  test::WriteTextFile(dir / "kept.txt", "the user's");
  TNewOutput a, b;
  ASSERT_TRUE(a.OpenNamed(folder));
  ASSERT_TRUE(b.OpenNamed(folder));
  ASSERT_EQ(Names(dir.path()).size(), 3u);
  const pid_t child = ::fork();
  if (child == 0) {
    RemoveOpenTemporariesNow();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"kept.txt"}));
}

// A held folder reaches its sub-folders beneath it and never through a
// link, and stays the folder it was when its name goes elsewhere.
TEST(Folder, SubFoldersAreOpenedBeneathWithoutFollowingALink) {
  test::TempDir dir;
  fs::create_directories(dir / "root" / "sub");
  fs::create_directories(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", dir / "root" / "link");
  test::WriteTextFile(dir / "root" / "file", "x");
  const TFolder root = TFolder::Open((dir / "root").string());
  ASSERT_TRUE(root.Valid());
  EXPECT_EQ(root.Path(), (dir / "root").string() + "/");
  const TFolder sub = root.Child("sub");
  ASSERT_TRUE(sub.Valid());
  EXPECT_EQ(sub.Path(), (dir / "root" / "sub").string() + "/");
  EXPECT_TRUE(sub.StillNamed(root, "sub"));
  for (const char* refused : {"link", "file", "..", "sub/..", "missing"}) {
    int error = 0;
    EXPECT_FALSE(root.Child(refused, &error).Valid()) << refused;
    EXPECT_NE(error, 0) << refused;
  }
  // Moved away and a link put in its place: the folder held is still the
  // one it was, and its name no longer leads to it.
  fs::rename(dir / "root" / "sub", dir / "root" / "moved");
  fs::create_directory_symlink(dir / "elsewhere", dir / "root" / "sub");
  EXPECT_FALSE(sub.StillNamed(root, "sub"));
  TNewOutput out;
  ASSERT_TRUE(out.Open(sub));
  ASSERT_TRUE(WriteText(out.Fd(), "held"));
  EXPECT_EQ(out.Place("inside"), TNewOutput::placed);
  EXPECT_EQ(Text(dir / "root" / "moved" / "inside"), "held");
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

// A folder deep beneath a held one is reached in one call, with its path,
// only through real folders: a link at any level (even one leading back to
// the very folder), a file, or a way out of the held folder is refused.
TEST(Folder, AFolderDeepBeneathIsReachedOnlyThroughRealFolders) {
  test::TempDir dir;
  fs::create_directories(dir / "root" / "a" / "b" / "c");
  fs::create_directories(dir / "root" / "moved" / "b");
  fs::create_directory_symlink(dir / "root" / "moved", dir / "root" / "back");
  fs::create_directory_symlink("b", dir / "root" / "a" / "linked");
  test::WriteTextFile(dir / "root" / "a" / "file", "x");
  const TFolder root = TFolder::Open((dir / "root").string());
  ASSERT_TRUE(root.Valid());
  int failure = 0;
  const TFolder c = root.Beneath("a/b/c", &failure);
  if (failure == ENOSYS) GTEST_SKIP() << "the kernel has no openat2";
  ASSERT_TRUE(c.Valid());
  EXPECT_EQ(c.Path(), (dir / "root" / "a" / "b" / "c").string() + "/");
  EXPECT_TRUE(c.StillNamed(root.Beneath("a/b"), "c"));
  const struct {
    const char* path;
    int error;
  } refused[] = {{"back/b", ELOOP},  {"a/linked", ENOTDIR}, {"a/linked/c", ELOOP}, {"a/file", ENOTDIR},
                 {"a/file/x", ENOTDIR}, {"a/missing", ENOENT}, {"a/../..", EXDEV}, {"/tmp", EINVAL}, {"", EINVAL}};
  for (const auto& r : refused) {
    int error = 0;
    EXPECT_FALSE(root.Beneath(r.path, &error).Valid()) << r.path;
    EXPECT_EQ(error, r.error) << r.path;
  }
}

// A folder is made so that the run holds the very folder made: it opens
// beneath its parent under its name, and an entry already there (a file, a
// link, a folder) is never taken for it nor disturbed. Nothing of the making
// (its temporary name) is left either way.
TEST(MakeFolderIn, HoldsTheFolderMadeAndNeverWhatIsInTheWay) {
  test::TempDir dir;
  fs::create_directories(dir / "elsewhere");
  test::WriteTextFile(dir / "file", "x");
  fs::create_directory_symlink(dir / "elsewhere", dir / "link");
  fs::create_directory(dir / "folder");
  test::WriteTextFile(dir / "folder" / "theirs.txt", "theirs");
  const TFolder parent = TFolder::Open(dir.path().string());
  const struct {
    const char* name;
    TFolderMade result;
  } cases[] = {{"new", TFolderMade::made}, {"file", TFolderMade::taken}, {"link", TFolderMade::taken},
               {"folder", TFolderMade::taken}, {"bad/name", TFolderMade::refused}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TFolder made;
    int error = 0;
    EXPECT_EQ(MakeFolderIn(parent, c.name, made, error), c.result);
    EXPECT_EQ(made.Valid(), c.result == TFolderMade::made);
    if (c.result == TFolderMade::made) {
      EXPECT_TRUE(made.StillNamed(parent, c.name));
      EXPECT_EQ(made.Path(), (dir / c.name).string() + "/");
    } else {
      EXPECT_NE(error, 0);
    }
  }
  EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"elsewhere", "file", "folder", "link", "new"}));
  EXPECT_EQ(Names(dir / "folder"), std::set<std::string>{"theirs.txt"});
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

// Saves of the program's own files: a link keeps pointing where it did, and
// only at a regular file is anything written.
TEST(SaveFileAtomically, ReplacesOrLeavesTheOldFile) {
  test::TempDir dir;
  const std::string target = (dir / "store.cfg").string();
  test::WriteTextFile(target, "old");
  ::chmod(target.c_str(), 0640);
  ASSERT_TRUE(SaveFileAtomically(target, "new", 3));
  EXPECT_EQ(test::ReadFileBytes(target), (std::vector<uint8_t>{'n', 'e', 'w'}));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // A writer that fails half way, one whose write throws, and a rename that
  // cannot happen (a folder in the way): the old contents stay, no temporary
  // remains. A fault of the writer is no failed save: it goes on to the
  // caller, and the old contents stay all the same.
  EXPECT_FALSE(SaveFileAtomically(target, [](int fd) { return WriteAll(fd, "xx", 2) && false; }));
  int thrown = 0;
  EXPECT_FALSE(SaveFileAtomically(target, [](int) -> bool { throw EStreamError("Stream write error"); }, &thrown));
  EXPECT_EQ(thrown, EIO);
  EXPECT_THROW(SaveFileAtomically(target, [](int fd) -> bool {
                 WriteAll(fd, "xx", 2);
                 throw std::logic_error("fault");
               }),
               std::logic_error);
  EXPECT_EQ(test::ReadFileBytes(target), (std::vector<uint8_t>{'n', 'e', 'w'}));
  fs::create_directory(dir / "folder");
  int err = 0;
  EXPECT_FALSE(SaveFileAtomically((dir / "folder").string(), "x", 1, &err));
  EXPECT_NE(err, 0);
  EXPECT_FALSE(SaveFileAtomically((dir / "missing" / "f").string(), "x", 1));
  int entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 2);  // store.cfg and folder
}

TEST(SaveFileAtomically, FollowsALinkOnlyToARegularFile) {
  test::TempDir dir;
  fs::create_directory(dir / "dotfiles");
  test::WriteTextFile(dir / "dotfiles" / "store", "old");
  ::chmod((dir / "dotfiles" / "store").c_str(), 0600);
  fs::create_symlink(dir / "dotfiles" / "store", dir / "store");
  ASSERT_TRUE(SaveFileAtomically((dir / "store").string(), "new", 3));
  EXPECT_TRUE(fs::is_symlink(dir / "store"));
  EXPECT_EQ(Text(dir / "dotfiles" / "store"), "new");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "dotfiles" / "store").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  for (const fs::path& pointee : {fs::path("/dev/null"), dir / "nowhere", dir / "dotfiles"}) {
    SCOPED_TRACE(pointee.string());
    fs::remove(dir / "other");
    fs::create_symlink(pointee, dir / "other");
    int error = 0;
    EXPECT_FALSE(SaveFileAtomically((dir / "other").string(), "x", 1, &error));
    EXPECT_NE(error, 0);
    EXPECT_EQ(fs::read_symlink(dir / "other"), pointee);
  }
  EXPECT_FALSE(fs::exists(dir / "nowhere"));

  // A new file gets the user's permissions; one that must not replace keeps
  // what is there.
  const mode_t old = ::umask(027);
  ASSERT_TRUE(SaveFileAtomically((dir / "fresh").string(), "a", 1));
  ::umask(old);
  ASSERT_EQ(::stat((dir / "fresh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  int error = 0;
  EXPECT_FALSE(SaveFileAtomically((dir / "fresh").string(), "b", 1, &error, false));
  EXPECT_EQ(error, EEXIST);
  EXPECT_EQ(Text(dir / "fresh"), "a");
  EXPECT_TRUE(SaveFileAtomically((dir / "second").string(), "b", 1, &error, false));
  EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"dotfiles", "store", "other", "fresh", "second"}));
}

}  // namespace
}  // namespace vt
