/*
 * Checks the system utility helpers with literal inputs and parameterised tables: size and
 * file-time text, integer and rectangle fitting, Windows-style and host paths, starting programs,
 * listing folders, safe file names, scope clean-up and page-aligned buffers. Tests that change the
 * global display settings (KByteSize, DateFormatMode, TimeFormatMode) hold a DisplayGuard, which
 * puts back 1024-byte units and mode 0 when they end. Host path tests build a temporary folder
 * tree and read it back. Program tests start real processes and poll for the files those write,
 * since a started program runs on its own.
 */
#include "foundation/kSysUtil.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "tests/support/testEnv.h"

namespace vt {
namespace {

namespace fs = std::filesystem;

// Resets the global display settings when the test's scope ends, even when a failed ASSERT returns
// early, so a changed unit or format mode cannot reach the next test.
struct DisplayGuard {
  ~DisplayGuard() {
    KByteSize = 1024;
    DateFormatMode = 0;
    TimeFormatMode = 0;
  }
};

// One row of the size table: the kilobyte base to set, the byte count, and the exact text
// expected.
struct SizeCase {
  int32_t k;
  int64_t value;
  const char* text;
};
class FormatSizeTest : public testing::TestWithParam<SizeCase> {};
TEST_P(FormatSizeTest, Text) {
  DisplayGuard g;
  // FormatSize reads this global, so it must be set before the call.
  KByteSize = GetParam().k;
  EXPECT_EQ(FormatSize(GetParam().value), GetParam().text);
}
constexpr int64_t kGiB = 1024LL * 1024 * 1024;
// The rows show about three to four significant digits: 1536 / 1024 = 1.5 reads "1.50 KB",
// 12900000 / 1048576 = 12.30 reads "12.3 MB", 123456 GB reads "123500 GB", and a negative size
// reads "Unknown".
INSTANTIATE_TEST_SUITE_P(
    Sizes, FormatSizeTest,
    testing::Values(SizeCase{1024, -1, "Unknown"}, SizeCase{1024, 0, "0 bytes"},
                    SizeCase{1024, 1023, "1023 bytes"}, SizeCase{1024, 1024, "1.00 KB"},
                    SizeCase{1024, 1536, "1.50 KB"}, SizeCase{1024, 1048576, "1.00 MB"},
                    SizeCase{1000, 1000, "1.00 KB"}, SizeCase{1000, 999, "999 bytes"},
                    SizeCase{1024, 12900000, "12.3 MB"}, SizeCase{1024, 640 * kGiB, "640 GB"},
                    SizeCase{1024, 1048575, "1024 KB"},  // 1023.999 at 4 significant digits
                    SizeCase{1024, 10239, "10.00 KB"},    // 9.999 rounds up, keeping its decimals
                    SizeCase{1024, 10000 * kGiB, "10000 GB"},
                    SizeCase{1024, 123456 * kGiB, "123500 GB"},
                    SizeCase{1024, INT64_MAX, "8590000000 GB"}));

TEST(FormatFileTime, ModesAndZero) {
  DisplayGuard g;
  // 2001-09-09 01:46:40 UTC (TZ is pinned to UTC).
  const uint64_t ft = UnixTimeToFileTime(1000000000);
  // A zero file time gives empty text instead of a date.
  EXPECT_EQ(FormatFileTime(0), "");
  EXPECT_EQ(FormatFileTime(ft), "09/09/01 01:46");
  TimeFormatMode = 1;
  EXPECT_EQ(FormatFileTime(ft), "09/09/01 01:46:40");
  DateFormatMode = 1;
  EXPECT_EQ(FormatFileTime(ft), "Sunday, September 09, 2001 01:46:40");
  DateFormatMode = 2;
  EXPECT_EQ(FormatFileTime(ft), "01:46:40");  // no leading blank
  TimeFormatMode = 2;
  // With the date in mode 2 and the time in mode 2, neither part is shown.
  EXPECT_EQ(FormatFileTime(ft), "");
  DateFormatMode = 0;
  EXPECT_EQ(FormatFileTime(ft), "09/09/01");
  // The conversion back yields the same Unix seconds the file time was made from.
  EXPECT_EQ(*FileTimeToUnixTime(ft), 1000000000);
}

TEST(IntegerAndRect, ClampFitInset) {
  EXPECT_EQ(ClampToRange(5, 0, 3), 3);
  EXPECT_EQ(ClampToRange(-5, 0, 3), 0);
  // The midpoint of 10 and 3 is 6.5, truncated to 6.
  EXPECT_EQ(ClampToRange(1, 10, 3), 6);  // high < low: midpoint
  EXPECT_EQ(ClampToRange(1, -3, -10), -6);  // midpoint rounds toward zero
  // The bounds are the two extremes, and their midpoint is 0.
  EXPECT_EQ(ClampToRange(0, INT32_MAX, INT32_MIN + 1), 0);
  const TRect bounds{0, 0, 100, 100};
  // A rectangle that overhangs keeps its size and is shifted inside: 20 by 10 at 90,95 moves to
  // end at 100,100.
  EXPECT_EQ(FitRectInto({90, 95, 110, 105}, bounds), (TRect{80, 90, 100, 100}));
  EXPECT_EQ(FitRectInto({-10, 10, 10, 20}, bounds), (TRect{0, 10, 20, 20}));
  // A rectangle wider than the bounds is centred on them: width 200 in 100 spans -50 to 150.
  EXPECT_EQ(FitRectInto({0, 0, 200, 50}, bounds), (TRect{-50, 0, 150, 50}));  // centred
  EXPECT_EQ(InsetRectBy({0, 0, 100, 50}, 10), (TRect{10, 10, 90, 40}));
  // An inset larger than half the width meets in the middle: both sides of a width of 10 land on
  // 5.
  EXPECT_EQ(InsetRectBy({0, 0, 10, 50}, 10), (TRect{5, 10, 5, 40}));
}

struct PathCase {
  const char* in;
  const char* removed;
};
class ProgramPathTest : public testing::TestWithParam<PathCase> {};
TEST_P(ProgramPathTest, TrailingBackslash) {
  EXPECT_EQ(RemoveTrailingBackslash(GetParam().in), GetParam().removed);
}
// Only a trailing backslash after a folder name is removed; a drive root "C:\\" and a lone "\\"
// keep theirs.
INSTANTIATE_TEST_SUITE_P(Paths, ProgramPathTest,
                         testing::Values(PathCase{"C:", "C:"}, PathCase{"c", "c"}, PathCase{"", ""},
                                         PathCase{"C:\\", "C:\\"}, PathCase{"C:\\Data\\", "C:\\Data"},
                                         PathCase{"\\", "\\"}, PathCase{"D:\\DATA", "D:\\DATA"}));

// The folder and file names hold blanks, so each helper must treat a blank as part of a path.
TEST(HostPaths, FoldersAndSplitting) {
  test::TempDir dir;
  const std::string base = dir.path().string();
  fs::create_directories(dir / "my tools");
  test::WriteTextFile(dir / "my tools" / "play er", "x");
  EXPECT_TRUE(FolderExists(base));
  EXPECT_TRUE(FolderExists(base + "/"));
  // A regular file is not a folder.
  EXPECT_FALSE(FolderExists(base + "/my tools/play er"));
  EXPECT_EQ(AddTrailingSlash("/a"), "/a/");
  EXPECT_EQ(RemoveTrailingSlash("/"), "/");

  std::string prog, params;
  const std::string player = base + "/my tools/play er";
  // The program is found although its path holds a blank, because that file exists; params lose
  // their outer blanks but keep the inner double blank.
  EXPECT_TRUE(SplitCommandLine("  " + player + " -a  b ", prog, params));
  EXPECT_EQ(prog, player);
  EXPECT_EQ(params, "-a  b");
  // With no existing program the call fails, prog is left empty and params hold the whole line,
  // leading blank included.
  EXPECT_FALSE(SplitCommandLine(" /nonexistent/x y z", prog, params));
  EXPECT_EQ(prog, "");
  EXPECT_EQ(params, " /nonexistent/x y z");

  std::string folder, file;
  // The folder keeps its trailing slash, and the text after the program is dropped.
  EXPECT_TRUE(SplitFolderAndFile(player + " --x", folder, file));
  EXPECT_EQ(folder, base + "/my tools/");
  EXPECT_EQ(file, "play er");
  // A path that is itself a folder gives that folder with a slash and no file.
  EXPECT_TRUE(SplitFolderAndFile(base, folder, file));
  EXPECT_EQ(folder, base + "/");
  EXPECT_EQ(file, "");

  EXPECT_TRUE(IsValidPathText("/a b/c"));
  EXPECT_FALSE(IsValidPathText("a|b"));
}

// "~" as a shell reads it: the home, and "~name" that user's home; the rest
// of the path is kept, and a "~" anywhere else, or of no known user, stays.
TEST(HostPaths, TildeIsTheHomeAsAShellReadsIt) {
  // The current user's database entry, to compare "~name" against.
  const passwd* me = ::getpwuid(::getuid());
  ASSERT_NE(me, nullptr);
  const std::string myName = me->pw_name;
  // The home with "/x" after it, as a path ("/" and "/x" make "/x").
  const std::string myHomeX = (std::string(me->pw_dir) == "/" ? "" : std::string(me->pw_dir)) + "/x";
  {
    test::EnvScope home("HOME", "/home/someone");
    EXPECT_EQ(ExpandTilde("~"), "/home/someone");
    EXPECT_EQ(ExpandTilde("~/Recovered"), "/home/someone/Recovered");
    EXPECT_EQ(ExpandTilde("~/"), "/home/someone/");
    // A tilde that does not begin the path is left as it is.
    EXPECT_EQ(ExpandTilde("/out/~/x"), "/out/~/x");
    EXPECT_EQ(ExpandTilde("x~"), "x~");
    EXPECT_EQ(ExpandTilde(""), "");
    // A user's own name is that user's home in the user database, not $HOME.
    EXPECT_EQ(ExpandTilde("~" + myName + "/x"), myHomeX);
    EXPECT_EQ(ExpandTilde("~no_such_user_of_vantorel/x"), "~no_such_user_of_vantorel/x");
  }
  {
    // With HOME unset, "~" falls back to the home in the user database.
    test::EnvScope home("HOME", nullptr);
    EXPECT_EQ(ExpandTilde("~/x"), myHomeX);
  }
  {
    // A home of "/" gives "/x", not "//x".
    test::EnvScope home("HOME", "/");
    EXPECT_EQ(ExpandTilde("~"), "/");
    EXPECT_EQ(ExpandTilde("~/x"), "/x");
  }
}

// Polls until the file appears or the wait helper gives up at its limit of 30.
bool WaitForFile(const fs::path& p) {
  return test::WaitFor([&p] { return fs::exists(p); }, 30);
}

TEST(StartProgram, PassesTheArgumentWholeAndReportsFailure) {
  test::TempDir dir;
  // The argument holds blanks and shell syntax that must stay inert.
  const std::string src = (dir / "a b; touch pwned $(x)").string();
  const std::string dest = (dir / "copy").string();
  test::WriteTextFile(src, "payload");
  // The "%1" in the command takes the argument as one word: cp must copy the file of that exact
  // name, and no "pwned" file appears, so no shell read the semicolon or "$(x)".
  EXPECT_TRUE(StartProgram("/bin/cp %1 " + dest, src).started);
  ASSERT_TRUE(WaitForFile(dest));
  EXPECT_FALSE(fs::exists(dir / "pwned"));

  EXPECT_FALSE(StartProgram("/nonexistent/player %1", "x").started);
  test::WriteTextFile(dir / "notexec", "data");
  ::chmod((dir / "notexec").c_str(), 0644);
  // A file without execute permission is not started, and a nonzero error code is reported.
  const auto bad = StartProgram((dir / "notexec").string(), "x");
  EXPECT_FALSE(bad.started);
  EXPECT_NE(bad.error, 0);
}

// The program ignores the file-size signal (a write past ulimit -f fails as
// on a full disk); a program it starts has the signal's default again.
TEST(StartProgram, TheStartedProgramKeepsTheFileSizeSignalsDefault) {
  test::TempDir dir;
  // Setting the default first proves that FailWritesPastFileSizeLimit itself installs SIG_IGN; the
  // previous handler is kept to restore it.
  const auto previous = std::signal(SIGXFSZ, SIG_DFL);
  FailWritesPastFileSizeLimit();
  struct sigaction now {};
  ::sigaction(SIGXFSZ, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  const std::string status = (dir / "status").string();
  // cp copies its own /proc/self/status, whose SigIgn line holds the child's ignored signals as 16
  // hex digits.
  EXPECT_TRUE(StartProgram("/bin/cp /proc/self/status %1", status).started);
  std::signal(SIGXFSZ, previous);
  std::string text;
  size_t at = std::string::npos;
  test::WaitFor(
      [&] {
        const auto bytes = fs::exists(status) ? test::ReadFileBytes(status) : std::vector<uint8_t>{};
        text.assign(bytes.begin(), bytes.end());
        at = text.find("SigIgn:\t");
        // Waits until the 8-character tag and its 16 digits have all been written: 8 + 16 = 24.
        return at != std::string::npos && text.size() >= at + 24;
      },
      30);
  ASSERT_NE(at, std::string::npos) << text;
  const uint64_t ignored = std::stoull(text.substr(at + 8, 16), nullptr, 16);
  // Signal numbers start at 1, so SIGXFSZ is bit SIGXFSZ - 1, which must be clear in the child.
  EXPECT_EQ(ignored & (uint64_t(1) << (SIGXFSZ - 1)), 0u) << text.substr(at, 24);
}

TEST(ListFolder, SortsFoldersAndFilesWithCaseInsensitiveMask) {
  test::TempDir dir;
  const std::string base = dir.path().string();
  // A missing folder gives no list, while an empty folder gives a list with no entries.
  EXPECT_EQ(ListFolder(base + "/missing/*"), nullptr);
  auto empty = ListFolder(base + "/*");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->GetFileCount() + empty->GetFolderCount(), 0);

  fs::create_directory(dir / "b");
  fs::create_directory(dir / "A dir");
  test::WriteTextFile(dir / "A.txt", "12345");
  test::WriteTextFile(dir / "c.TXT", "");
  test::WriteTextFile(dir / "d.bin", "");
  {  // a sparse file beyond 32 bits
    FILE* f = std::fopen((dir / "big.TXT").c_str(), "w");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(::ftruncate(fileno(f), 5 * kGiB), 0);
    std::fclose(f);
  }
  auto all = ListFolder(base + "/*");
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all->GetFolderCount(), 2);
  // Folders take negative indices counting back from -1 and files start at 0, each sorted without
  // regard to case ("A dir" before "b").
  EXPECT_EQ(all->GetName(-2), "A dir");
  EXPECT_EQ(all->GetName(-1), "b");
  EXPECT_EQ(all->GetAttributes(-1) & kAttrDirectory, kAttrDirectory);
  EXPECT_EQ(all->GetName(0), "A.txt");
  EXPECT_EQ(all->GetSize(0), 5u);
  // An index before the first folder gives an empty name.
  EXPECT_EQ(all->GetName(-3), "");  // outside the folders

  // The mask matches without regard to case and excludes folders, and the 5 GiB size comes back
  // whole, beyond 32 bits.
  auto txt = ListFolder(base + "/*.txt");
  ASSERT_NE(txt, nullptr);
  ASSERT_EQ(txt->GetFileCount(), 3);
  EXPECT_EQ(txt->GetFolderCount(), 0);
  EXPECT_EQ(txt->GetName(0), "A.txt");
  EXPECT_EQ(txt->GetName(1), "big.TXT");
  EXPECT_EQ(txt->GetSize(1), uint64_t(5 * kGiB));
  EXPECT_EQ(txt->GetName(2), "c.TXT");
  EXPECT_NE(txt->GetFileTime(0), 0u);
}

// SetText splits a backslash path into one line per drive or folder; GetPathTo joins lines up to
// the index, gives the whole path for an index past the end and an empty one for a negative index.
TEST(FilePathList, TextForm) {
  TFilePathList p;
  p.SetText("C:\\Data\\Sub\\");
  ASSERT_EQ(p.Lines().size(), 3u);
  EXPECT_EQ(p.GetText(), "C:\\Data\\Sub\\");
  EXPECT_EQ(p.GetPathTo(0), "C:\\");
  EXPECT_EQ(p.GetPathTo(9), "C:\\Data\\Sub\\");
  EXPECT_EQ(p.GetPathTo(-1), "");
}

std::string Repeat(const std::string& piece, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += piece;
  return s;
}

struct NameCase {
  std::string in, out;
};
class SafeNameTest : public testing::TestWithParam<NameCase> {};
TEST_P(SafeNameTest, Made) { EXPECT_EQ(MakeSafeFileName(GetParam().in), GetParam().out); }
// Slashes and NUL become "_", and ".", ".." and "" become "_" while "..." stays. Names over 255
// bytes are cut without splitting a UTF-8 character and keep an extension where one fits: 83
// three-byte characters plus ".txt" make 253 bytes, and 84 would make 256.
INSTANTIATE_TEST_SUITE_P(
    Names, SafeNameTest,
    testing::Values(NameCase{"plain.txt", "plain.txt"}, NameCase{"a/b", "a_b"},
                    NameCase{std::string("a\0b", 3), "a_b"}, NameCase{".", "_"},
                    NameCase{"..", "_"}, NameCase{"", "_"}, NameCase{"...", "..."},
                    NameCase{"../../etc", ".._.._etc"},
                    NameCase{std::string(300, 'x'), std::string(255, 'x')},
                    // 254 ASCII bytes then a 2-byte character: cut before it.
                    NameCase{std::string(254, 'x') + "\xC3\xA9" + "z", std::string(254, 'x')},
                    // 130 three-byte characters (390 bytes) and an extension:
                    // cut on a character boundary before the extension.
                    NameCase{Repeat("\xE6\x96\x87", 130) + ".txt", Repeat("\xE6\x96\x87", 83) + ".txt"},
                    // A "extension" longer than any: cut as a name without one.
                    NameCase{"a." + std::string(300, 'y'), "a." + std::string(253, 'y')},
                    // Whole where it fits: 85 three-byte characters and ".txt".
                    NameCase{Repeat("\xE6\x96\x87", 83) + ".txt", Repeat("\xE6\x96\x87", 83) + ".txt"}));

// Transfers start on page boundaries inside these rooms, and the whole size
// asked is usable, in large pages or small ones.
// The clean-up runs however the scope is left; one that throws in turn does
// not end the program, and the exception on its way arrives unchanged.
TEST(ScopeExit, RunsOnEveryWayOutAndAFailingCleanUpEndsNothing) {
  int runs = 0;
  { const TScopeExit cleanUp([&runs] { ++runs; }); }
  EXPECT_EQ(runs, 1);
  try {
    const TScopeExit cleanUp([&runs] { ++runs; });
    throw std::runtime_error("on its way");
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "on its way");
  }
  EXPECT_EQ(runs, 2);
  try {
    // The clean-up throws while another exception unwinds the scope; the catch still receives the
    // original one.
    const TScopeExit cleanUp([&runs] {
      ++runs;
      throw std::logic_error("in the clean-up");
    });
    throw std::runtime_error("on its way");
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "on its way");
  }
  EXPECT_EQ(runs, 3);
  {
    // A throw escaping a destructor, which is noexcept by default, would end the program, so
    // reaching the count check shows TScopeExit keeps the clean-up's exception inside.
    const TScopeExit cleanUp([&runs] {
      ++runs;
      throw std::logic_error("on a normal way out");
    });
  }
  EXPECT_EQ(runs, 4);
}

TEST(LargeBuffer, PageAlignedAndWholeForEverySize) {
  // The sizes are one byte, one page plus one byte, an odd size above 1 MiB, exactly 2 MiB, and 2
  // MiB plus one byte.
  for (const size_t bytes : {size_t(1), size_t(4097), size_t(1024 * 1024 + 65536), size_t(2) << 20,
                             size_t(8) * 256 * 1024 + 1}) {
    const TLargeBuffer room = AllocateLargeBuffer(bytes);
    ASSERT_NE(room, nullptr) << bytes;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(room.get()) % 4096, 0u) << bytes;
    // Writing every byte checks that the whole size asked for is usable.
    std::memset(room.get(), 0xA5, bytes);
    EXPECT_EQ(room[bytes - 1], 0xA5) << bytes;
  }
  // A size that cannot be met gives a null buffer instead of throwing.
  EXPECT_EQ(AllocateLargeBuffer(SIZE_MAX), nullptr);
}

}  // namespace
}  // namespace vt
