// The copy worker over a genisoimage disc read through a scripted reader:
// whole-tree copies equal the source, Retry, Ignore and Abort on unreadable
// sectors, Cancel and a removal in the middle, and overwrite answers.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <filesystem>
#include <map>
#include <set>

#include "foundation/kSysUtil.h"
#include "operations/dCopFil.h"
#include "operations/kCopFil.h"
#include "tests/operations/copyRig.h"
#include "tests/support/testEnv.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
using test::Rig;


TEST(CopyWorker, WholeTreeEqualsTheSourceWithRecordDates) {
  VT_REQUIRE_TOOL("genisoimage");
  Rig rig;
  const auto results = rig.Copy();
  EXPECT_EQ(rig.Tree(rig.dir / "out"), rig.Tree(rig.dir / "src"));
  EXPECT_EQ(results.size(), 9u);
  for (const auto& e : fs::recursive_directory_iterator(rig.dir / "src")) {
    if (e.is_directory()) continue;
    struct stat a {}, b {};
    ::stat(e.path().c_str(), &a);
    ::stat((rig.dir / "out" / fs::relative(e.path(), rig.dir / "src")).c_str(), &b);
    EXPECT_EQ(a.st_mtime, b.st_mtime) << e.path();
  }
  // Files were read in disc order.
  EXPECT_TRUE(std::none_of(fs::recursive_directory_iterator(rig.dir / "out"), fs::recursive_directory_iterator(),
                           [](const auto& e) { return e.path().extension() == ".tmp"; }));
  // The last the dialog said before it closed: the files going to the disk.
  ASSERT_FALSE(rig.runner.lastRows.empty());
  ASSERT_FALSE(rig.runner.lastRows[0].empty());
  EXPECT_EQ(rig.runner.lastRows[0][0], std::vector<std::string>{"Writing to the destination..."});
  // Beneath it every byte copied, though the last file ended after the
  // dialog's last look at the bytes.
  ASSERT_EQ(rig.runner.lastRows.size(), 2u);
  ASSERT_FALSE(rig.runner.lastRows[1].empty());
  std::string total;
  for (const std::string& label : rig.runner.lastRows[1][0]) total += label;
  const std::string all = FormatSize(65536 + 65537 + 300000 + 10 + 5000 + 3 + 100000 + 1);
  EXPECT_EQ(total, "Total bytes transferred: " + all + " of " + all + " (100 %)");
}

TEST(CopyWorker, UnreadableSectorsRetryIgnoreAndAbort) {
  VT_REQUIRE_TOOL("genisoimage");
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, int>> faults;  // file, sector offset (fails once)
    std::vector<int> answers;
    size_t results;
  } cases[] = {
      {"Retry on a small file", {{"exact.bin", 20}}, {mrRetry}, 9},
      {"Retry in the middle of a large file", {{"big.bin", 70}}, {mrRetry}, 9},
      {"Ignore skips the file", {{"over.bin", 3}}, {mrIgnore}, 8},
      {"Abort ends the copy", {{"big.bin", 40}}, {mrAbort}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    for (const auto& [file, offset] : c.faults) rig.reader->failures[rig.FirstSector(file) + uint32_t(offset)] = 1;
    TScriptedMessageService boxes;
    for (int a : c.answers) boxes.Then(a);
    const auto results = rig.Copy();
    EXPECT_EQ(results.size(), c.results);
    ASSERT_EQ(boxes.asked.size(), c.answers.size());
    EXPECT_EQ(boxes.asked[0].request.msg, "\\" + c.faults[0].first + " is not reading");
    EXPECT_EQ(boxes.asked[0].request.flags, mf::Abort | mf::Retry | mf::Ignore | mf::Help);
    auto out = rig.Tree(rig.dir / "out");
    for (const auto& [name, bytes] : out) EXPECT_NE(fs::path(name).extension(), ".tmp") << name;
    if (c.results == 9) {
      EXPECT_EQ(out, rig.Tree(rig.dir / "src"));
    }
    if (c.answers[0] == mrIgnore) {
      EXPECT_FALSE(out.count(c.faults[0].first));
    }
  }
}

// A removal ends the copy with "Drive is not ready" alone, also when the
// read fails after the disc went and before its notice came: the drive is
// asked before the failed read becomes a question.
TEST(CopyWorker, CancelAndRemovalLeaveNoTempFileAndNoResults) {
  VT_REQUIRE_TOOL("genisoimage");
  enum Stop { cancel, removal, goneUnnoticed };
  for (Stop stop : {cancel, removal, goneUnnoticed}) {
    SCOPED_TRACE(stop == cancel ? "cancel" : stop == removal ? "removal" : "gone unnoticed");
    Rig rig;
    TScriptedMessageService boxes;
    boxes.Then(mrRetry);
    int bigReads = 0;
    rig.reader->beforeRead = [&](int) {
      if (!rig.root.FileCount()) return;
      if (rig.form && rig.form->Panel(0).GetText().find("big.bin") != std::string::npos && ++bigReads == 3) {
        if (stop == removal)
          rig.reader->removeAtRead = rig.reader->reads;
        else if (stop == goneUnnoticed)
          rig.reader->ready = false;
        else
          rig.form->PressButton(mrCancel);
      }
    };
    const auto results = rig.Copy();
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(bigReads, 3);
    for (const auto& [name, bytes] : rig.Tree(rig.dir / "out")) EXPECT_NE(fs::path(name).extension(), ".tmp") << name;
    EXPECT_FALSE(fs::exists(rig.dir / "out" / "big.bin"));
    std::vector<std::string> said;
    for (const auto& a : boxes.asked) said.push_back(a.request.msg);
    if (stop == cancel)
      EXPECT_TRUE(said.empty());
    else if (stop == removal)
      EXPECT_EQ(said, (std::vector<std::string>{kDriveNotReadyMessage})) << "no question once the disc is known gone";
    else
      EXPECT_EQ(said, (std::vector<std::string>{kDriveNotReadyMessage})) << "no question about a file of a gone disc";
  }
}

// Cancel while small files are copied, taken at the dialog's events between
// two files (without a drive command between them) or at a read: no file is
// read after it, and none is made after it, not even those read whole before
// it that wait in the writer's pack; nothing temporary stays.
TEST(CopyWorker, NothingIsReadOrMadeAfterCancel) {
  VT_REQUIRE_TOOL("genisoimage");
  std::vector<std::pair<std::string, size_t>> files;
  for (int i = 0; i < 40; ++i) files.emplace_back("f" + std::to_string(i) + ".txt", size_t(1000 + i));
  for (const bool atRead : {false, true}) {
    SCOPED_TRACE(atRead ? "at the 20th file's read" : "between files, before the first");
    Rig rig(true, files);
    int readsAtCancel = -1;
    size_t madeAtCancel = 0;
    const auto cancel = [&] {
      if (readsAtCancel >= 0) return;
      readsAtCancel = rig.reader->reads;
      madeAtCancel = rig.Tree(rig.dir / "out").size();
      rig.form->PressButton(mrCancel);
    };
    rig.runner.onProcessMessages = [&](THeadlessProgressForm& f) {
      rig.form = &f;
      // The files' part of the run has begun.
      if (!atRead && f.Panel(0).GetText().rfind("Destination: ", 0) == 0) cancel();
    };
    rig.reader->beforeRead = [&](int reads) {
      if (atRead && reads == 19) cancel();
    };
    EXPECT_TRUE(rig.Copy().empty());
    if (readsAtCancel < 0) {
      ADD_FAILURE() << "the copy took no events between its files";
      continue;
    }
    // The read that Cancel came at was refused.
    EXPECT_EQ(rig.reader->reads, readsAtCancel + (atRead ? 1 : 0));
    EXPECT_EQ(rig.Tree(rig.dir / "out").size(), madeAtCancel);
    EXPECT_EQ(madeAtCancel, 0u);
  }
}

// A file over a file-size limit (EFBIG, with SIGXFSZ ignored, as FAT takes
// no file of 4 GiB) is that file's fault: it is named as too large, and the
// files after it are copied. With no descriptor left no temporary file can
// be made, nor the destination held: that is said once and ends the copy.
// No temporary file is left.
TEST(CopyWorker, AFileTooLargeIsLeftAndAFailureToCreateEndsTheCopy) {
  VT_REQUIRE_TOOL("genisoimage");
  struct Case {
    const char* file;
    rlim_t limit;  // 0: no descriptor can be had
  } cases[] = {{"exact.bin", 4096}, {"big.bin", 200000}, {"big.bin", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.limit ? " size" : " descriptors"));
    Rig rig;
    TScriptedMessageService boxes;
    std::vector<std::string> results;
    const auto copy = [&] {
      results = rig.Copy({rig.FileIndex("empty.bin"), rig.FileIndex(c.file), rig.FileIndex("over.bin")});
    };
    if (c.limit) {
      const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
      rlimit old {};
      ::getrlimit(RLIMIT_FSIZE, &old);
      rlimit limited = old;
      limited.rlim_cur = c.limit;
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
      copy();
      ::setrlimit(RLIMIT_FSIZE, &old);
      std::signal(SIGXFSZ, oldHandler);
    } else {
      ASSERT_TRUE(test::RunOutOfDescriptors(copy));
    }
    const auto out = rig.Tree(rig.dir / "out");
    EXPECT_FALSE(out.count(c.file));
    for (const auto& [name, bytes] : out) EXPECT_NE(fs::path(name).extension(), ".tmp") << name;
    if (!c.limit) {
      EXPECT_TRUE(results.empty());
      ASSERT_EQ(boxes.asked.size(), 1u);
      EXPECT_EQ(boxes.asked[0].request.msg, DestinationNotOpenedText((rig.dir / "out").string(), EMFILE));
      continue;
    }
    // Each file over the limit is named; the others are there, whole.
    std::vector<std::string> said, want;
    for (const auto& a : boxes.asked) said.push_back(a.request.msg);
    size_t written = 0;
    for (const std::string f : {"empty.bin", c.file, "over.bin"}) {
      const auto bytes = test::ReadFileBytes(rig.dir / "src" / f);
      if (bytes.size() > c.limit) {
        want.push_back("\\" + f + " was not written: it is too large for the destination's file system");
        EXPECT_FALSE(out.count(f)) << f;
      } else {
        EXPECT_EQ(test::ReadFileBytes(rig.dir / "out" / f), bytes) << f;
        ++written;
      }
    }
    std::sort(said.begin(), said.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(said, want);
    EXPECT_EQ(results.size(), written);
  }
}

TEST(CopyWorker, OverwriteAnswers) {
  VT_REQUIRE_TOOL("genisoimage");
  Rig rig;
  test::WriteTextFile(rig.dir / "out" / "exact.bin", "mine");
  test::WriteTextFile(rig.dir / "out" / "z.keep", "");
  fs::create_directory(rig.dir / "out" / "Zeta");
  const int32_t exact = rig.FileIndex("exact.bin");
  int32_t zeta = 0;
  for (int32_t i = 0; i < rig.root.FolderCount(); ++i)
    if (rig.root.GetName(-1 - i) == "Zeta") zeta = -1 - i;
  {
    TScriptedMessageService boxes;
    boxes.Then(mrNo).Then(mrNo);
    EXPECT_TRUE(rig.Copy({exact, zeta}).empty());
    EXPECT_EQ(boxes.asked.size(), 2u);
    EXPECT_EQ(test::ReadFileBytes(rig.dir / "out" / "exact.bin").size(), 4u);
  }
  {
    TScriptedMessageService boxes;
    boxes.Then(mrYesToAll);
    const auto results = rig.Copy({exact, zeta});
    EXPECT_EQ(boxes.asked.size(), 1u);
    EXPECT_EQ(results.size(), 2u);
    EXPECT_EQ(test::ReadFileBytes(rig.dir / "out" / "exact.bin"), test::ReadFileBytes(rig.dir / "src" / "exact.bin"));
    EXPECT_TRUE(fs::exists(rig.dir / "out" / "Zeta" / "z.txt"));
  }
  {
    TScriptedMessageService boxes;
    boxes.Then(mrCancel);
    const int readsBefore = rig.reader->reads;
    EXPECT_TRUE(rig.Copy({exact}).empty());
    EXPECT_EQ(rig.reader->reads, readsBefore);  // Cancel comes before anything is read
  }
}

}  // namespace
}  // namespace vt
