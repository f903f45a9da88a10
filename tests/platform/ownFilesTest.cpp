// What the program takes only when it is the user's own: libraries named by
// settings, the folders of its files and lock, the control FIFO. Another
// user is played by chown to "nobody" where the tests run as root; the
// tests with real users are in tests/build/otherUsersTest.cpp.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/pEmulatedControl.h"
#include "platform/pInstanceLock.h"
#include "platform/pOwnFiles.h"
#include "tests/support/testEnv.h"

namespace vt::platform {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

#define VT_REQUIRE_ROOT() \
  if (::geteuid() != 0) GTEST_SKIP() << "files of another user can be made only by root"

fs::path Planted() { return test::BuildDir() / "tests" / "plantedLibrary" / "libplanted.so"; }

// A copy of a library of the build with the owner and mode given.
fs::path CopyLibrary(const fs::path& from, const fs::path& to, uid_t owner, mode_t mode) {
  fs::create_directories(to.parent_path());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  EXPECT_EQ(::chmod(to.c_str(), mode), 0);
  EXPECT_EQ(::chown(to.c_str(), owner, owner), 0);
  return to;
}

bool Ran(const fs::path& library) { return fs::exists(library.string() + ".ran-as-" + std::to_string(::geteuid())); }

TEST(OwnLibrary, OnlyAFileOfRootOrTheUserThatNobodyElseMayChangeIsLoaded) {
  VT_REQUIRE_ROOT();
  test::TempDir dir;
  struct Case {
    const char* name;
    uid_t owner;
    mode_t mode;
    TLibraryLoad result;
    std::string said;
  };
  const Case cases[] = {
      {"mine.so", 0, 0755, TLibraryLoad::Loaded, ""},
      {"nobodys.so", kNobody, 0755, TLibraryLoad::Refused, " belongs to nobody, not to root"},
      {"group.so", 0, 0775, TLibraryLoad::Refused, " may be changed by other users than its owner (its permissions are rwxrwxr-x)"},
      {"others.so", 0, 0757, TLibraryLoad::Refused,
       " may be changed by other users than its owner (its permissions are rwxr-xrwx)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path library = CopyLibrary(Planted(), dir / c.name, c.owner, c.mode);
    TLibraryLoad result = TLibraryLoad::Failed;
    std::string why;
    void* handle = LoadOwnLibrary(library.string(), result, why);
    EXPECT_EQ(result, c.result) << why;
    EXPECT_EQ(handle != nullptr, c.result == TLibraryLoad::Loaded);
    EXPECT_EQ(Ran(library), c.result == TLibraryLoad::Loaded);
    if (!c.said.empty()) {
      EXPECT_EQ(why, library.string() + c.said);
    }
    if (handle) ::dlclose(handle);
  }
  // A FIFO is refused without waiting for a writer; a missing file fails.
  ASSERT_EQ(::mkfifo((dir / "fifo.so").c_str(), 0600), 0);
  TLibraryLoad result = TLibraryLoad::Loaded;
  std::string why;
  EXPECT_EQ(LoadOwnLibrary((dir / "fifo.so").string(), result, why), nullptr);
  EXPECT_EQ(result, TLibraryLoad::Refused);
  EXPECT_NE(why.find("FIFO"), std::string::npos) << why;
  EXPECT_EQ(LoadOwnLibrary((dir / "missing.so").string(), result, why), nullptr);
  EXPECT_EQ(result, TLibraryLoad::Failed);
}

// The loader takes an object loaded earlier under the same name for the one
// asked; two libraries loaded one after the other through descriptors of the
// same number must still each be itself.
TEST(OwnLibrary, EachLibraryLoadedThroughADescriptorIsItself) {
  const fs::path lame = test::BuildDir() / "liblame_enc.so", vorna = test::BuildDir() / "libvorna.so";
  TLibraryLoad result = TLibraryLoad::Failed;
  std::string why;
  void* first = LoadOwnLibrary(lame.string(), result, why);
  ASSERT_NE(first, nullptr) << why;
  void* second = LoadOwnLibrary(vorna.string(), result, why);
  ASSERT_NE(second, nullptr) << why;
  EXPECT_NE(first, second);
  EXPECT_NE(::dlsym(first, "beInitStream"), nullptr);
  EXPECT_NE(::dlsym(second, "Entry07"), nullptr);
  EXPECT_EQ(::dlsym(second, "beInitStream"), nullptr);
  ::dlclose(second);
  ::dlclose(first);
}

TEST(OwnFolder, TheUsersOwnOrOneItWouldMakeInItsOwnOrRoots) {
  VT_REQUIRE_ROOT();
  test::TempDir dir;
  fs::create_directories(dir / "mine");
  fs::create_directories(dir / "nobodys" / "inside");
  ASSERT_EQ(::chown((dir / "nobodys").c_str(), kNobody, kNobody), 0);
  fs::create_directories(dir / "open");
  ::chmod((dir / "open").c_str(), 01777);
  struct Case {
    fs::path folder;
    std::string said;  // empty: own
  };
  const Case cases[] = {
      {dir / "mine", ""},
      {dir / "mine" / "new" / "deeper", ""},
      {dir / "nobodys", (dir / "nobodys").string() + " belongs to nobody, not to root"},
      {dir / "nobodys" / "new", (dir / "nobodys" / "new").string() + " would be made in " +
                                    (dir / "nobodys").string() + ", which belongs to nobody, not to root"},
      {dir / "open", (dir / "open").string() + " may be written by every user (its permissions are rwxrwxrwx)"},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(IsOwnFolder(c.folder.string(), why), c.said.empty()) << c.folder;
    EXPECT_EQ(why, c.said);
  }
}

// Without a runtime folder the lock lies in a private folder of the user's
// own in the temporary folder, under a name nobody can guess: what another
// user planted (the fixed names of earlier versions, names of the program's
// form) and what is not private (a link, an open folder) are passed over,
// and a second look finds the same folder. A lock file of another user in
// it is said, never waited on; where no folder can be made, what to set is.
TEST(InstancePlace, APrivateFolderOfTheUsersOwnInTheTemporaryFolder) {
  VT_REQUIRE_ROOT();
  test::TempDir dir;
  test::EnvScope home("VANTOREL_HOME", nullptr);
  test::EnvScope runtime("XDG_RUNTIME_DIR", nullptr);
  test::EnvScope temporary("TMPDIR", dir.path().c_str());
  const std::string stem = (dir / "vantorel-0").string();
  std::vector<std::string> planted = {stem, stem + "-aaaaaaaaaaaa"};
  for (int n = 1; n < 16; ++n) planted.push_back(stem + "." + std::to_string(n));
  for (const std::string& name : planted) {
    fs::create_directories(name);
    ::chmod(name.c_str(), 0700);
    ASSERT_EQ(::chown(name.c_str(), kNobody, kNobody), 0);
  }
  const std::string open = stem + "-000000000000", own = (dir / "own").string();
  fs::create_directories(open);
  ::chmod(open.c_str(), 0755);
  fs::create_directories(own);
  ::chmod(own.c_str(), 0700);
  fs::create_directory_symlink(own, stem + "-111111111111");

  const TInstancePlace place = FindInstancePlace();
  ASSERT_TRUE(place.folder.Valid()) << place.problem;
  const std::string name = fs::path(place.folder.path).filename().string();
  EXPECT_EQ(fs::path(place.folder.path).parent_path(), dir.path());
  ASSERT_EQ(name.size(), std::string("vantorel-0-").size() + 12) << name;
  EXPECT_EQ(name.rfind("vantorel-0-", 0), 0u) << name;
  EXPECT_EQ(name.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz", 11), std::string::npos) << name;
  struct stat st {};
  ASSERT_EQ(::lstat(place.folder.path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(FindInstancePlace().folder.path, place.folder.path) << "a second start looks elsewhere";

  test::WriteTextFile(fs::path(place.folder.path) / "vantorel.lock", "");
  ASSERT_EQ(::chown((place.folder.path + "/vantorel.lock").c_str(), kNobody, kNobody), 0);
  TInstanceLock::TResult result = TInstanceLock::Acquired;
  std::string why;
  EXPECT_EQ(TInstanceLock::TryAcquire(place.folder, result, why), nullptr);
  EXPECT_EQ(result, TInstanceLock::Refused);
  EXPECT_EQ(why, "the instance lock " + place.folder.path + "/vantorel.lock belongs to nobody");

  test::WriteTextFile(dir / "file", "");
  test::EnvScope noFolder("TMPDIR", (dir / "file").c_str());
  const TInstancePlace none = FindInstancePlace();
  EXPECT_FALSE(none.folder.Valid());
  EXPECT_EQ(none.problem, "no folder of this user's own can be made for the instance lock in " +
                              (dir / "file").string() +
                              " (Not a directory); set XDG_RUNTIME_DIR or VANTOREL_HOME to a folder of your own");
}

TEST(ControlFifo, OnlyTheUsersOwnThatNobodyElseMayOpenIsTaken) {
  VT_REQUIRE_ROOT();
  test::TempDir dir;
  struct Case {
    uid_t owner;
    mode_t mode;
    std::string said;  // empty: taken
  };
  const std::string fifo = (dir / "control").string();
  const Case cases[] = {
      {0, 0600, ""},
      {kNobody, 0600, fifo + " belongs to nobody"},
      {0, 0604, fifo + " may be opened by other users (its permissions allow others read)"},
      {0, 0660, fifo + " may be opened by other users (its permissions allow group read and write)"},
  };
  for (const Case& c : cases) {
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), c.mode), 0);
    ASSERT_EQ(::chmod(fifo.c_str(), c.mode), 0);
    ASSERT_EQ(::chown(fifo.c_str(), c.owner, c.owner), 0);
    testing::internal::CaptureStderr();
    {
      TEmulatedControl control(fifo);
      EXPECT_EQ(control.Fd() >= 0, c.said.empty()) << fifo;
    }
    const std::string said = testing::internal::GetCapturedStderr();
    if (!c.said.empty()) {
      EXPECT_NE(said.find(c.said + ": it is not taken, and the emulated drives go on without the control"),
                std::string::npos)
          << said;
    }
    EXPECT_TRUE(fs::is_fifo(fifo)) << "a FIFO it did not make stays";
  }
}

}  // namespace
}  // namespace vt::platform
