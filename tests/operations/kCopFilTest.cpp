// Output primitives: claimed temporary files, full disks, dates, moves,
// overwrite questions, the free-space check and distinct host names.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <tuple>

#include "operations/kCopFil.h"
#include "foundation/kMsgService.h"
#include "foundation/kSysUtil.h"
#include "tests/support/testEnv.h"

namespace vt {
namespace {

namespace fs = std::filesystem;

std::string Text(const fs::path& file) {
  const auto bytes = test::ReadFileBytes(file);
  return std::string(bytes.begin(), bytes.end());
}

timespec Now(time_t later) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  now.tv_sec += later;
  return now;
}

TFolder Held(const test::TempDir& dir) { return TFolder::Open(dir.path().string()); }

// A finished file takes its name, or, when the file system finds the name
// taken by what it may not replace, the first free name with "~1", ... An
// entry older than the run is replaced when the user agreed; one made during
// the run (the run's own) never is.
TEST(OutputFiles, FinishedFilesTakeTheirNamesOrOnesOfTheirOwn) {
  test::TempDir dir;
  test::WriteTextFile(dir / "a", "there before");
  test::WriteTextFile(dir / "a~1", "there too");
  const TRunStart after(Now(3600));  // everything there is older than this run
  const TRunStart before(timespec{0, 0});  // everything there was changed during this run
  struct Case {
    const char* what;
    bool mayReplace;
    const TRunStart* run;
    std::string placed;
  } cases[] = {
      {"not to be replaced", false, &after, "a~2"},
      {"the run's own", true, &before, "a~3"},
      {"agreed to", true, &after, "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TTempFile temp;
    ASSERT_TRUE(OpenTempFile(temp, Held(dir)));
    ASSERT_TRUE(WriteBufferToFile(temp.Fd(), c.what, int64_t(std::strlen(c.what))));
    int error = 0;
    EXPECT_EQ(PlaceOutput(temp.out, "a", c.mayReplace, *c.run, error), (dir / c.placed).string());
    EXPECT_EQ(Text(dir / c.placed), c.what);
  }
  EXPECT_EQ(Text(dir / "a~1"), "there too");
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 4u) << "a, a~1, a~2 and a~3, and nothing beside them";

  TTempFile missing;
  EXPECT_FALSE(OpenTempFile(missing, TFolder::Open((dir / "gone").string())));
  EXPECT_FALSE(missing.tooLong);
  EXPECT_EQ(missing.error, EBADF);
}

// The file system stamps entries with a clock a tick behind the time: a
// file made just before the run is still older than it, and the run's own
// first file, made at once, is still its own. Tried in many runs, so that
// some of them start within a tick of the stamps on either side.
TEST(OutputFiles, TheRunsStartPartsItsOwnEntriesFromOlderOnes) {
  test::TempDir dir;
  const auto place = [&](const TRunStart& run, const char* text) {
    TTempFile temp;
    EXPECT_TRUE(OpenTempFile(temp, Held(dir)));
    EXPECT_TRUE(WriteBufferToFile(temp.Fd(), text, int64_t(std::strlen(text))));
    int error = 0;
    return PlaceOutput(temp.out, "a", true, run, error);
  };
  for (int round = 0; round < 80; ++round) {
    SCOPED_TRACE(round);
    // Every other run finds the name free.
    if (round % 2) test::WriteTextFile(dir / "a", "before");
    const TRunStart run;
    EXPECT_EQ(place(run, "first"), (dir / "a").string()) << "the file from before the run is replaced";
    EXPECT_EQ(place(run, "second"), (dir / "a~1").string()) << "the run's own file stays";
    EXPECT_EQ(Text(dir / "a"), "first");
    EXPECT_EQ(Text(dir / "a~1"), "second");
    fs::remove(dir / "a");
    fs::remove(dir / "a~1");
  }
  // A copy of a run is the same run: what one settled holds for the other.
  test::WriteTextFile(dir / "b", "before");
  const TRunStart run;
  const TRunStart copy = run;
  struct stat st {};
  ASSERT_EQ(::stat((dir / "b").c_str(), &st), 0);
  EXPECT_FALSE(copy.ChangedSince(st));
  fs::remove(dir / "b");
  fs::create_directory(dir / "b");
  ASSERT_EQ(::stat((dir / "b").c_str(), &st), 0);
  EXPECT_TRUE(run.ChangedSince(st));
  EXPECT_TRUE(copy.ChangedSince(st));
}

TEST(OutputFiles, WritesReportFailuresAndFullDisks) {
  EXPECT_FALSE(WriteBufferToFile(-1, "x", 1));
  EXPECT_TRUE(WriteZeroBlock(-1, 0));  // nothing to write
  const int full = ::open("/dev/full", O_WRONLY);
  if (full >= 0) {
    EXPECT_FALSE(WriteBufferToFile(full, "abc", 3));
    EXPECT_FALSE(WriteZeroBlock(full, 10));
    ::close(full);
  }
  test::TempDir dir;
  const int fd = ::open((dir / "z").c_str(), O_RDWR | O_CREAT, 0644);
  EXPECT_TRUE(WriteBufferToFile(fd, "ab", 2));
  EXPECT_TRUE(WriteZeroBlock(fd, 3 << 20 | 5));
  ::close(fd);
  const auto bytes = test::ReadFileBytes(dir / "z");
  ASSERT_EQ(bytes.size(), size_t(2 + (3 << 20 | 5)));
  EXPECT_EQ(std::count(bytes.begin() + 2, bytes.end(), 0), int64_t(bytes.size() - 2));
  // A buffer written in several writes arrives whole and in order.
  std::vector<uint8_t> pattern(3 * 65536 + 4097);
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = uint8_t(i * 7 + (i >> 16) * 13);
  const int many = ::open((dir / "p").c_str(), O_RDWR | O_CREAT, 0644);
  EXPECT_TRUE(WriteBufferToFile(many, pattern.data(), int64_t(pattern.size())));
  ::close(many);
  EXPECT_EQ(test::ReadFileBytes(dir / "p"), pattern);
}

TEST(OutputFiles, FinishedFileTakesRecordDateAndItsPlaceInOneStep) {
  test::TempDir dir;
  test::WriteTextFile(dir / "target", "old");
  const TRunStart run(Now(3600));
  TTempFile t;
  ASSERT_TRUE(OpenTempFile(t, Held(dir)));
  ASSERT_TRUE(WriteBufferToFile(t.Fd(), "new", 3));
  const TPackedDate date = DirRecordDateToPacked({104, 2, 29, 13, 45, 7, 0});
  ASSERT_TRUE(SetFileDateFromRecord(t.Fd(), date));
  EXPECT_EQ(Text(dir / "target"), "old");
  int error = 0;
  ASSERT_EQ(PlaceOutput(t.out, "target", true, run, error), (dir / "target").string());
  struct stat st {};
  ASSERT_EQ(::stat((dir / "target").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1078062307);  // 2004-02-29 13:45:07 UTC
  EXPECT_EQ(Text(dir / "target"), "new");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  // A date that is no calendar date gives the current time.
  const uint64_t now = UnixTimeToFileTime(std::time(nullptr));
  EXPECT_NEAR(double(PackedDateToFileTimeOrNow(DirRecordDateToPacked({104, 2, 31, 0, 0, 0, 0}))),
              double(now), 5e7);
  EXPECT_NEAR(double(PackedDateToFileTimeOrNow(0)), double(now), 5e7);
  // Dates of one minute differ by their seconds; the next minute or an
  // invalid day of the same minute and hour is not taken for the last one.
  struct Case {
    TRecordingDate date;
    int64_t unix;  // -1: the current time
  };
  for (const Case& c : {Case{{104, 2, 29, 13, 45, 7, 0}, 1078062307}, Case{{104, 2, 29, 13, 45, 59, 0}, 1078062359},
                        Case{{104, 2, 29, 13, 46, 0, 0}, 1078062360}, Case{{104, 2, 31, 13, 46, 1, 0}, -1},
                        Case{{104, 2, 31, 13, 46, 2, 0}, -1}, Case{{104, 3, 1, 13, 46, 2, 0}, 1078148762}}) {
    const uint64_t got = PackedDateToFileTimeOrNow(DirRecordDateToPacked(c.date));
    if (c.unix < 0)
      EXPECT_NEAR(double(got), double(now), 5e7) << int(c.date.day);
    else
      EXPECT_EQ(got, UnixTimeToFileTime(c.unix)) << int(c.date.day) << " " << int(c.date.second);
  }
}

// A file that cannot take its name at all (a folder of the name is in the
// way) is kept under the first free "N.tmp" for the question whether it goes.
TEST(OutputFiles, AFileThatCannotTakeItsNameIsKeptAndAskedAbout) {
  test::TempDir dir;
  test::WriteTextFile(dir / "1.tmp", "the user's");
  fs::create_directories(dir / "target" / "inside");
  const TRunStart run(Now(3600));
  TTempFile t;
  ASSERT_TRUE(OpenTempFile(t, Held(dir)));
  ASSERT_TRUE(WriteBufferToFile(t.Fd(), "data", 4));
  int error = 0;
  EXPECT_EQ(PlaceOutput(t.out, "target", true, run, error), "");
  EXPECT_EQ(error, EISDIR);
  EXPECT_FALSE(EndsTheRun(error));
  EXPECT_TRUE(fs::exists(dir / "target" / "inside"));
  EXPECT_EQ(KeepUnplaced(t.out), (dir / "2.tmp").string());
  EXPECT_EQ(Text(dir / "2.tmp"), "data");
  EXPECT_EQ(Text(dir / "1.tmp"), "the user's");
  fs::rename(dir / "2.tmp", dir / "1.tmp");

  TScriptedMessageService boxes;
  boxes.Then(mrNo).Then(mrYes);
  TPlacedOutput kept;
  kept.kind = TPlacedOutput::unmoved;
  kept.path = (dir / "1.tmp").string();
  kept.file = TWrittenFile(Held(dir), "1.tmp");
  AskDeleteUnmovedTemp(nullptr, kept);
  EXPECT_TRUE(fs::exists(dir / "1.tmp"));
  AskDeleteUnmovedTemp(nullptr, kept);
  EXPECT_FALSE(fs::exists(dir / "1.tmp"));
  ASSERT_EQ(boxes.asked.size(), 2u);
  EXPECT_EQ(boxes.asked[0].request.msg,
            "Unable to rename temporary file: " + (dir / "1.tmp").string() + ".^^Delete it?");
  EXPECT_EQ(boxes.asked[0].request.kind, mkError);
  EXPECT_EQ(boxes.asked[0].request.flags, mf::Yes | mf::No | mf::Help);
}

// Makes `name` in the destination's folder of slot parent, as a run makes
// it, and adds it: its slot.
int32_t AddMadeFolder(TDestination& dest, int32_t parent, const std::string& name) {
  const TFolder parentFolder = dest.Folder(parent);
  EXPECT_EQ(::mkdirat(parentFolder.Fd(), name.c_str(), 0777), 0);
  return dest.Add(parent, name, parentFolder.Child(name), true);
}

// The destination is held from the folder chosen down. A folder of the run
// moved away and replaced by a link is found replaced where the files move
// on to it, once, with everything in it; a deep tree keeps few descriptors,
// and opens a folder let go again beneath its parent, only when it is still
// the folder the run made.
TEST(Destination, AFolderFoundReplacedIsSaidOnceWithEverythingInIt) {
  test::TempDir dir;
  fs::create_directories(dir / "dest");
  fs::create_directories(dir / "outside");
  TDestination dest;
  int error = 0;
  ASSERT_TRUE(dest.Open((dir / "dest").string(), error)) << error;
  // A chain a/b and 100 folders beside it: more than are kept open.
  const auto add = [&](int32_t parent, const std::string& name) { return AddMadeFolder(dest, parent, name); };
  const int32_t a = add(0, "a"), b = add(a, "b");
  std::vector<int32_t> many;
  for (int i = 0; i < 100; ++i) many.push_back(add(0, "f" + std::to_string(i)));
  for (int32_t slot : many) {
    int32_t newly = -1;
    EXPECT_TRUE(dest.FileFolder(slot, newly).Valid()) << slot;
    EXPECT_EQ(newly, -1);
  }
  int32_t newly = -1;
  EXPECT_TRUE(dest.FileFolder(b, newly).Valid());

  // a is swapped for a link: a file of b finds it, once.
  fs::rename(dir / "dest" / "a", dir / "dest" / "a.moved");
  fs::create_directory_symlink(dir / "outside", dir / "dest" / "a");
  // The files move on to another folder and back: b is looked at again.
  EXPECT_TRUE(dest.FileFolder(many[0], newly).Valid());
  EXPECT_FALSE(dest.FileFolder(b, newly).Valid());
  EXPECT_EQ(newly, a);
  EXPECT_FALSE(dest.FileFolder(b, newly).Valid());
  EXPECT_EQ(newly, -1) << "said once";
  EXPECT_TRUE(dest.Replaced(b));
  EXPECT_TRUE(dest.NewlyReplaced().empty()) << "already said";

  // A folder let go of and swapped meanwhile is not opened again.
  fs::rename(dir / "dest" / "f0", dir / "dest" / "f0.moved");
  fs::create_directory(dir / "dest" / "f0");
  EXPECT_EQ(dest.NewlyReplaced(), (std::vector<int32_t>{many[0]}));
  EXPECT_FALSE(dest.Folder(many[0]).Valid());
  EXPECT_TRUE(dest.Folder(many[99]).Valid());
  EXPECT_TRUE(fs::is_empty(dir / "outside"));
  EXPECT_EQ(FolderReplacedText(dest.Path(a), "\\A\\"),
            (dir / "dest" / "a").string() + " was replaced while the run wrote into it: what is left of \\A\\ was not "
                                            "written there.");
}

// A folder found replaced at the end takes back the files written into it
// and the folders below it: a run that only counts its files (by folder)
// ends with the counts of one that lists their paths.
TEST(Destination, AFolderReplacedAtTheEndTakesBackItsFilesCountedAsListed) {
  struct Counts {
    int32_t named = 0, notWritten = 0, taken = 0;
    size_t results = 0;
  };
  const auto run = [](bool listResults) {
    test::TempDir dir;
    fs::create_directories(dir / "dest");
    TDestination dest;
    int error = 0;
    EXPECT_TRUE(dest.Open((dir / "dest").string(), error)) << error;
    const int32_t a = AddMadeFolder(dest, 0, "a"), b = AddMadeFolder(dest, a, "b"), c = AddMadeFolder(dest, 0, "c");
    TScriptedMessageService boxes;
    boxes.fallback = {mrOk, false};
    TRunOutcome outcome;
    outcome.keepWritten = false;
    outcome.listResults = listResults;
    // Files in the root, a, a/b (one under a cut name) and c.
    for (const auto& [slot, name, cut] : {std::tuple{0, "r", false}, {a, "a1", false}, {a, "a2", false},
                                          {b, "b1", false}, {b, "b2", true}, {c, "c1", false}}) {
      TPlacedOutput placed;
      placed.kind = TPlacedOutput::named;
      placed.slot = slot;
      placed.path = dest.Path(slot) + name;
      placed.nameCut = cut;
      EXPECT_TRUE(TakeFinished(nullptr, "\\" + std::string(name), placed, dest, outcome));
    }
    fs::rename(dir / "dest" / "a", dir / "dest" / "a.moved");
    fs::create_directory(dir / "dest" / "a");
    Counts counts;
    counts.taken = SayFoldersReplacedAtEnd(nullptr, dest, outcome);
    counts.named = outcome.Named();
    counts.notWritten = outcome.notWritten;
    counts.results = outcome.results.size();
    return counts;
  };
  const Counts listed = run(true), counted = run(false);
  EXPECT_EQ(listed.taken, 4);
  EXPECT_EQ(listed.named, 2);
  EXPECT_EQ(listed.notWritten, 4) << "the cut name, and the three named files taken back";
  EXPECT_EQ(listed.results, 2u);
  EXPECT_EQ(counted.taken, listed.taken);
  EXPECT_EQ(counted.named, listed.named);
  EXPECT_EQ(counted.notWritten, listed.notWritten);
  EXPECT_EQ(counted.results, 0u);
}

// Where the files move on to another folder, the whole way down to it is
// looked at, not only the folders opened again: a folder above a held one,
// moved and replaced by a link that leads back to it, is found replaced;
// and a folder let go of, opened again, is the very folder the run made.
TEST(Destination, AFolderAboveAHeldOneIsFoundReplacedEvenByALinkBackToIt) {
  test::TempDir dir;
  fs::create_directories(dir / "dest");
  TDestination dest;
  int error = 0;
  ASSERT_TRUE(dest.Open((dir / "dest").string(), error)) << error;
  const auto add = [&](int32_t parent, const std::string& name) { return AddMadeFolder(dest, parent, name); };
  const int32_t a = add(0, "a"), b = add(a, "b"), c = add(b, "c"), other = add(0, "other");
  int32_t newly = -1;
  EXPECT_TRUE(dest.FileFolder(c, newly).Valid());
  EXPECT_TRUE(dest.FileFolder(other, newly).Valid());
  fs::rename(dir / "dest" / "a" / "b", dir / "dest" / "b.moved");
  fs::create_directory_symlink(dir / "dest" / "b.moved", dir / "dest" / "a" / "b");
  EXPECT_FALSE(dest.FileFolder(c, newly).Valid());
  EXPECT_EQ(newly, b);
  EXPECT_TRUE(dest.Replaced(c));
  EXPECT_FALSE(dest.Replaced(a));
  // The same at the end of the run, for a folder whose files went in before.
  fs::rename(dir / "dest" / "other", dir / "dest" / "other.moved");
  fs::create_directory_symlink(dir / "dest" / "other.moved", dir / "dest" / "other");
  EXPECT_EQ(dest.NewlyReplaced(), (std::vector<int32_t>{other}));
}

size_t OpenDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// However many folders a run makes, the destination keeps a bounded number
// of their descriptors; one let go is opened again when needed. When that
// fails for want of descriptors (EMFILE, as every other folder would), the
// folder is not taken for replaced: the caller hears the cause, and the
// folder is there again once descriptors are.
TEST(Destination, DescriptorsAreBoundedAndTheirShortageIsNoReplacement) {
  test::TempDir dir;
  fs::create_directories(dir / "dest");
  TDestination dest;
  int error = 0;
  ASSERT_TRUE(dest.Open((dir / "dest").string(), error)) << error;
  ASSERT_LE(dest.HeldLimit(), kHeldFolders);
  const size_t before = OpenDescriptors();
  std::vector<int32_t> slots;
  for (int i = 0; i < 300; ++i) {
    const std::string name = "d" + std::to_string(i);
    const TFolder root = dest.Folder(0);
    ASSERT_EQ(::mkdirat(root.Fd(), name.c_str(), 0777), 0);
    slots.push_back(dest.Add(0, name, root.Child(name), true));
  }
  // Every folder is reached (the first ones opened again), and the
  // descriptors held stay within the bound.
  for (int32_t slot : slots) {
    int32_t newly = -1;
    EXPECT_TRUE(dest.FileFolder(slot, newly, &error).Valid()) << slot;
    EXPECT_EQ(error, 0);
  }
  EXPECT_LE(OpenDescriptors(), before + dest.HeldLimit());

  // No descriptor left: the folder let go cannot be opened again.
  int32_t newly = -1;
  error = 0;
  bool opened = true;
  if (!test::RunOutOfDescriptors([&] { opened = dest.FileFolder(slots[0], newly, &error).Valid(); }))
    GTEST_SKIP() << "the system refuses the filter that takes the descriptors away";
  EXPECT_FALSE(opened);
  EXPECT_EQ(error, EMFILE);
  EXPECT_EQ(dest.Unopened(), slots[0]);
  EXPECT_EQ(newly, -1);
  EXPECT_FALSE(dest.Replaced(slots[0]));
  EXPECT_TRUE(dest.NewlyReplaced().empty());
  error = 0;
  EXPECT_TRUE(dest.FileFolder(slots[0], newly, &error).Valid());
  EXPECT_EQ(error, 0);
}

// While a run waits for the medium the first panel says what is going on,
// its bar full, the totals stay as the worker left them (a run stopped
// half-way is not shown as done), and Cancel is disabled: nothing can stop
// that wait. Cancel is enabled again once it is over.
TEST(Destination, TheWaitForTheMediumCannotBeCancelled) {
  test::TempDir dir;
  THeadlessProgressRunner runner;
  TProgressRequest request;
  request.text1 = "File: %%3 of %%4";
  request.text2 = "Total bytes transferred: %%3 of %%4 (%%5 %)";
  request.flags = mf::Cancel | mf::Estimation;
  THeadlessProgressForm form(runner, request);
  ASSERT_EQ(form.GetPanelCount(), 2);
  form.GetPanel(0)->SetValueMax(300);
  form.GetPanel(1)->SetValueMax(100000);
  form.GetPanel(1)->SetValue(40000);
  int looked = 0;
  runner.onProcessMessages = [&looked](THeadlessProgressForm& f) {
    ++looked;
    EXPECT_FALSE(f.CancelEnabled());
    EXPECT_EQ(f.GetPanel(0)->GetText(), kWritingToDestination);
    EXPECT_EQ(f.GetPanel(0)->GetValue(), 300);
    EXPECT_EQ(f.GetPanel(1)->GetValue(), 40000);
  };
  TDestination destination;
  int error = 0;
  ASSERT_TRUE(destination.Open(dir.path().string(), error));
  std::string which;
  EXPECT_TRUE(destination.Sync(&form, error, which)) << which << " " << error;
  EXPECT_GT(looked, 0);
  EXPECT_TRUE(form.CancelEnabled());
}

TEST(OutputFiles, OverwriteQuestionsOnlyForWhatExists) {
  test::TempDir dir;
  test::WriteTextFile(dir / "f", "x");
  fs::create_directory(dir / "d");
  TScriptedMessageService boxes;
  boxes.Then(mrNo).Then(mrYesToAll);
  EXPECT_EQ(AskReplaceFile(nullptr, Held(dir), "none"), mrYes);
  EXPECT_EQ(AskReplaceFolder(nullptr, Held(dir), "none"), mrYes);
  EXPECT_EQ(AskReplaceFile(nullptr, Held(dir), "f"), mrNo);
  EXPECT_EQ(AskReplaceFolder(nullptr, Held(dir), "d"), mrYesToAll);
  ASSERT_EQ(boxes.asked.size(), 2u);
  EXPECT_EQ(boxes.asked[0].request.msg, "File " + (dir / "f").string() +
                                            " already exists.^^Would you like to replace existing file with new one?");
  EXPECT_EQ(boxes.asked[0].request.flags, 0x827u);  // Yes, Yes to All, No, Cancel and Help
  EXPECT_EQ(boxes.asked[0].request.kind, mkWarning);
  EXPECT_EQ(boxes.asked[1].request.msg.rfind("Folder " + (dir / "d").string() + " already exists.^^", 0), 0u);
}

TEST(OutputFiles, CheckExistingTargetKeepsBooksAndMarksReplacements) {
  test::TempDir dir;
  test::WriteTextFile(dir / "a", "x");
  test::WriteTextFile(dir / "b", "x");
  std::filesystem::create_directory(dir / "d");
  TDirRecordEx r;
  ClearRecord(r);
  r.Size = 1000;
  struct Step {
    const char* target;
    int answer;  // 0: no question expected
    bool result, replace;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    TTargetBook book;
  } cases[] = {
      {"new file", {{"new", 0, true, false}}, {1, 1000, 1000, 0, 0}},
      {"Yes", {{"a", mrYes, true, true}}, {0, 1000, 1000, 1000, 0}},
      {"No", {{"a", mrNo, true, false}}, {0, 0, 0, 0, 0}},
      {"Cancel", {{"a", mrCancel, false, false}}, {0, 0, 0, 0, 0}},
      {"Yes to All covers later files", {{"a", mrYesToAll, true, true}, {"b", 0, true, true}}, {0, 1000, 2000, 2000, 2}},
      {"a folder in the way", {{"d", mrNo, true, false}}, {0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    TScriptedMessageService boxes;
    size_t questions = 0;
    for (const auto& s : c.steps)
      if (s.answer) {
        boxes.Then(s.answer);
        ++questions;
      }
    TTargetBook book;
    for (const auto& s : c.steps) {
      bool replace = !s.replace;
      EXPECT_EQ(CheckExistingTarget(nullptr, Held(dir), s.target, r, book, replace), s.result) << c.what;
      EXPECT_EQ(replace, s.replace) << c.what;
    }
    EXPECT_EQ(r.Flags, 0u) << c.what;  // the record's flags stay untouched
    EXPECT_EQ(boxes.asked.size(), questions) << c.what;
    EXPECT_EQ(book.NewCount, c.book.NewCount) << c.what;
    EXPECT_EQ(book.MaxSize, c.book.MaxSize) << c.what;
    EXPECT_EQ(book.TotalSize, c.book.TotalSize) << c.what;
    EXPECT_EQ(book.ReplacedSize, c.book.ReplacedSize) << c.what;
    EXPECT_EQ(book.AnswerFlags, c.book.AnswerFlags) << c.what;
  }
}

TEST(OutputFiles, FreeSpaceCheckOnPosixPaths) {
  test::TempDir dir;
  const std::string path = dir.path().string() + "/";
  TScriptedMessageService boxes;
  EXPECT_FALSE(CheckFreeSpace(nullptr, 7, "relative/dir/", 1, 100));
  EXPECT_FALSE(CheckFreeSpace(nullptr, 7, "", 1, 100));
  EXPECT_FALSE(CheckFreeSpace(nullptr, 7, path, 1, 0));
  EXPECT_TRUE(boxes.asked.empty());
  EXPECT_TRUE(CheckFreeSpace(nullptr, 7, path, 3, 4096));
  EXPECT_TRUE(boxes.asked.empty());

  boxes.Then(mrNo).Then(mrYes);
  const int64_t huge = int64_t(1) << 62;
  EXPECT_FALSE(CheckFreeSpace(nullptr, 7, path, 1, huge));
  EXPECT_TRUE(CheckFreeSpace(nullptr, 7, path, 1, huge));
  ASSERT_EQ(boxes.asked.size(), 2u);
  EXPECT_EQ(boxes.asked[0].request.msg.rfind("There may be no enough space in the destination " + path +
                                                 ":~~Space available : ", 0),
            0u);
  EXPECT_NE(boxes.asked[0].request.msg.find("~~Space required : " + FormatSize(huge)), std::string::npos);
  EXPECT_EQ(boxes.asked[0].request.helpContext, 7);

  boxes.Then(mrOk);
  EXPECT_FALSE(CheckFreeSpace(nullptr, 7, path + "missing/", 1, 10));
  EXPECT_EQ(boxes.asked.back().request.msg, path + "missing/: is not legal drive");
}

// The host names of one folder's entries, given in order: legal, distinct,
// and within the 255 bytes of a host name, cut on a character boundary; a
// file's tail goes before its extension, so that it still opens by its type.
TEST(OutputFiles, EntriesThatMeetGetHostNamesOfTheirOwn) {
  const std::string long255 = std::string(252, 'a') + "\xC3\xA9" + "z";  // "é" at bytes 252 and 253
  const std::string kanji = "\xE6\xBC\xA2";  // 3 bytes
  std::string longTxt;  // 104 characters, 310 bytes: cut to 255 with ".txt" kept
  for (int i = 0; i < 102; ++i) longTxt += kanji;
  longTxt += ".txt";
  std::string cutTxt;
  for (int i = 0; i < 83; ++i) cutTxt += kanji;
  struct Case {
    const char* what;
    bool file;
    std::vector<std::string> names, hostNames;
  } cases[] = {
      {"distinct names stay", true, {"A.TXT", "a.txt", "b"}, {"A.TXT", "a.txt", "b"}},
      {"versions stripped", true, {"FILE.TXT", "FILE.TXT", "FILE.TXT"}, {"FILE.TXT", "FILE~1.TXT", "FILE~2.TXT"}},
      {"a folder's tail at its end", false, {"DIR.D", "DIR.D"}, {"DIR.D", "DIR.D~1"}},
      {"never the name of another entry", true, {"a", "a", "a~1"}, {"a", "a~2", "a~1"}},
      {"made legal", true, {"x/y", "x_y", "..", "_", ".", ""}, {"x_y", "x_y~1", "_", "_~1", "_~2", "_~3"}},
      {"cut to the host's limit", true, {long255, long255}, {long255, std::string(252, 'a') + "~1"}},
      {"cut names that meet keep their extension",
       true,
       {longTxt, longTxt},
       {cutTxt + ".txt", cutTxt + "~1.txt"}},
      {"a dot that starts the name is no extension", true, {".profile", ".profile"}, {".profile", ".profile~1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    THostNames names(c.names);
    std::vector<std::string> got;
    for (const std::string& n : c.names) got.push_back(names.Next(n, c.file));
    EXPECT_EQ(got, c.hostNames);
    for (const std::string& n : got) EXPECT_LE(n.size(), kMaxHostName);
  }
  // A name only proposed (an item the user left out) is not taken: it is
  // the one given next; a later search skips what was claimed meanwhile.
  THostNames names({"a", "a"});
  EXPECT_EQ(names.Propose("a", true), "a");
  EXPECT_EQ(names.Next("a", true), "a");
  EXPECT_EQ(names.Propose("a", true), "a~1");
  EXPECT_EQ(names.Next("a", true), "a~1");
  names.Claim("a~3");
  EXPECT_EQ(names.Next("a", true), "a~2");
  EXPECT_EQ(names.Next("a", true), "a~4");
}

}  // namespace
}  // namespace vt
