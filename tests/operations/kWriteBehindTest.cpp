// The writer behind the copy: jobs run in order, a failure turns every later
// job into its clean-up, and blocks are handed out no more than there are,
// whether the jobs run in the writer's thread, in the posting one (no
// processor free) or in either as the load comes and goes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>
#include <memory>
#include <vector>

#include "operations/kWriteBehind.h"
#include "tests/support/testEnv.h"

namespace vt {
namespace {

enum class TWay { behind, here, changing };

// With VT_TEST_WRITER in the environment, every writer of this test binary
// made without an answer of its own writes one way only: behind the reads
// for "behind", in the reading thread for any other value.
// tests/CMakeLists.txt runs the workers' tests once each way, so that
// faults, removals and full disks are met by both.
void PinWriterFromEnvironment() {
  const char* way = std::getenv("VT_TEST_WRITER");
  if (!way) return TWriteBehind::SetDefaultSpareProcessor({});
  const bool behind = std::string(way) == "behind";
  TWriteBehind::SetDefaultSpareProcessor([behind] { return behind; });
}
const bool kPinned = (PinWriterFromEnvironment(), true);

// Where a job of a writer made without an answer runs: true, in the posting thread.
bool RunsInThePostingThread() {
  TWriteBehind writer(2);
  bool here = false;
  writer.Post([&here, poster = std::this_thread::get_id()](bool) {
    here = std::this_thread::get_id() == poster;
    return true;
  });
  writer.Drain();
  return here;
}

TEST(WriteBehindDefault, TheAnswerSetForAllIsAskedAndThePinHolds) {
  for (const bool spare : {true, false}) {
    TWriteBehind::SetDefaultSpareProcessor([spare] { return spare; });
    EXPECT_EQ(RunsInThePostingThread(), !spare);
  }
  PinWriterFromEnvironment();
  if (const char* way = std::getenv("VT_TEST_WRITER")) {
    EXPECT_EQ(RunsInThePostingThread(), std::string(way) != "behind") << way;
  }
}

std::string WayName(const ::testing::TestParamInfo<TWay>& info) {
  switch (info.param) {
    case TWay::behind:
      return "Behind";
    case TWay::here:
      return "InThePostingThread";
    case TWay::changing:
      return "AsTheLoadChanges";
  }
  return "";
}

// What the writer is told about free processors.
TWriteBehind::TSpareProcessor Spare(TWay way) {
  switch (way) {
    case TWay::behind:
      return [] { return true; };
    case TWay::here:
      return [] { return false; };
    case TWay::changing:
      break;
  }
  return [asked = std::make_shared<std::atomic<unsigned>>(0)] { return (asked->fetch_add(1) / 3) % 2 == 0; };
}

// Keeps the processor busy, without waiting, for about d.
void Spin(std::chrono::microseconds d) {
  const auto until = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < until) {
  }
}

class WriteBehind : public ::testing::TestWithParam<TWay> {
 protected:
  TWriteBehind::TSpareProcessor Spare() const { return vt::Spare(GetParam()); }
};
using WriteBehindFile = WriteBehind;

TEST_P(WriteBehind, RunsInOrderAndCleansUpAfterAFailure) {
  std::vector<std::pair<int, bool>> seen;  // job, run
  TWriteBehind writer(2, Spare());
  for (int i = 0; i < 6; ++i)
    writer.Post([&seen, i](bool run) {
      seen.emplace_back(i, run);
      return i != 2;
    });
  writer.Drain();
  EXPECT_TRUE(writer.Failed());
  const std::vector<std::pair<int, bool>> expected = {{0, true},  {1, true},  {2, true},
                                                      {3, false}, {4, false}, {5, false}};
  EXPECT_EQ(seen, expected);
}

// A job that throws (a fault of the program, not a write failure) fails the
// writer, and the next drain throws it on, once, on the worker's thread.
TEST_P(WriteBehind, AThrowingJobFailsTheWriterAndTheDrainThrowsItOn) {
  TWriteBehind writer(8, Spare());
  std::vector<bool> later;
  writer.Post([](bool) -> bool { throw std::logic_error("broken invariant"); });
  writer.Post([&later](bool run) {
    later.push_back(run);
    return true;
  });
  EXPECT_THROW(writer.Drain(), std::logic_error);
  EXPECT_TRUE(writer.Failed());
  EXPECT_EQ(later, std::vector<bool>{false});
  EXPECT_NO_THROW(writer.Drain());
}

TEST_P(WriteBehind, BlocksAreAlignedAndBoundedInNumber) {
  TWriteBehind writer(2, Spare());
  uint8_t* a = writer.AcquireBlock();
  uint8_t* b = writer.AcquireBlock();
  ASSERT_NE(a, b);
  for (uint8_t* p : {a, b}) EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4096, 0u);
  a[TWriteBehind::kBlockBytes - 1] = 1;  // the whole block is usable
  std::atomic<bool> third{false};
  std::thread waiter([&] {
    writer.ReleaseBlock(writer.AcquireBlock());
    third = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(third);  // both blocks are out
  writer.Post([&](bool) {
    writer.ReleaseBlock(a);
    return true;
  });
  waiter.join();
  EXPECT_TRUE(third);
  writer.ReleaseBlock(b);
  EXPECT_FALSE(writer.Failed());
}

// The writer is woken for several jobs at once and gives blocks back several
// at a time; whoever waits on the other side must still go on when fewer
// than that come.
TEST_P(WriteBehind, FewerJobsThanABatchStillRunForAWaiter) {
  TWriteBehind writer(8, Spare());
  std::vector<uint8_t*> out;
  for (int i = 0; i < 8; ++i) out.push_back(writer.AcquireBlock());
  {
    SCOPED_TRACE("one job posted while a block is awaited");
    std::thread waiter([&] { writer.ReleaseBlock(writer.AcquireBlock()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    writer.Post([&writer, block = out.back()](bool) {
      writer.ReleaseBlock(block);
      return true;
    });
    out.pop_back();
    waiter.join();
  }
  {
    SCOPED_TRACE("two jobs posted before the wait, the last blocks given back");
    for (int i = 0; i < 2; ++i) {
      writer.Post([&writer, block = out.back()](bool) {
        writer.ReleaseBlock(block);
        return true;
      });
      out.pop_back();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (int i = 0; i < 3; ++i) out.push_back(writer.AcquireBlock());
  }
  {
    SCOPED_TRACE("a drain runs a job alone");
    bool ran = false;
    writer.Post([&ran](bool) { return ran = true; });
    writer.Drain();
    EXPECT_TRUE(ran);
  }
  for (uint8_t* block : out) writer.ReleaseBlock(block);
  EXPECT_FALSE(writer.Failed());
}

TEST_P(WriteBehind, TheDestructorRunsWhatIsPosted) {
  int ran = 0;
  {
    TWriteBehind writer(8, Spare());
    for (int i = 0; i < 100; ++i)
      writer.Post([&ran](bool) {
        ++ran;
        return true;
      });
  }
  EXPECT_EQ(ran, 100);
}

// One output file: its bytes, copied and lent, reach the claimed temporary
// file in order, and the file's end sees it whole; a failed claim, a drop and
// a file given up before its end leave nothing behind.
namespace fs = std::filesystem;

std::vector<uint8_t> Pattern(size_t bytes, uint8_t seed) {
  std::vector<uint8_t> data(bytes);
  std::iota(data.begin(), data.end(), seed);
  return data;
}

std::vector<fs::path> FilesIn(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) files.push_back(entry.path());
  return files;
}

TEST_P(WriteBehindFile, CopiedAndLentBytesReachTheClaimedFileInOrder) {
  test::TempDir dir;
  TWriteBehind writer(3, Spare());
  std::string error;
  // Sizes across block boundaries, a lent block among copied chunks, and an
  // empty file whose claim comes with its end.
  for (const size_t lentAt : {size_t(0), size_t(1), size_t(3)}) {
    const fs::path target = dir / ("file" + std::to_string(lentAt));
    std::vector<uint8_t> expected;
    bool endRan = false, endSawRun = false;
    {
      TWriteBehindFile out(writer, error, "not written");
      out.Claim(dir.path().string() + "/", "too long", "not created");
      for (size_t chunk = 0; chunk < 4; ++chunk) {
        if (chunk == lentAt) {
          uint8_t* block = out.Lender()->take();
          ASSERT_NE(block, nullptr);
          const std::vector<uint8_t> bytes = Pattern(70000, uint8_t(chunk));
          std::memcpy(block + 100, bytes.data(), bytes.size());
          ASSERT_TRUE(out.Write(block + 100, int64_t(bytes.size())));
          out.Lender()->done(block);
          expected.insert(expected.end(), bytes.begin(), bytes.end());
        } else {
          const std::vector<uint8_t> bytes = Pattern(TWriteBehind::kBlockBytes / 2 + 7 * chunk, uint8_t(chunk + 40));
          ASSERT_TRUE(out.Write(bytes.data(), int64_t(bytes.size())));
          expected.insert(expected.end(), bytes.begin(), bytes.end());
        }
      }
      out.Finish([&, temp = out.Temp()](bool run) {
        endRan = true;
        endSawRun = run;
        return temp->out.Place(target.string()) == TNewOutput::placed;
      });
    }
    writer.Drain();
    EXPECT_TRUE(endRan && endSawRun);
    EXPECT_EQ(test::ReadFileBytes(target), expected) << lentAt;
  }
  {
    TWriteBehindFile out(writer, error, "not written");
    out.Claim(dir.path().string() + "/", "too long", "not created");
    out.Finish([&, temp = out.Temp()](bool run) {
      EXPECT_TRUE(run);
      EXPECT_GE(temp->Fd(), 0);  // claimed although nothing was written
      return temp->out.Place((dir / "empty").string()) == TNewOutput::placed;
    });
  }
  writer.Drain();
  EXPECT_FALSE(writer.Failed());
  EXPECT_EQ(fs::file_size(dir / "empty"), 0u);
  for (const fs::path& file : FilesIn(dir.path())) EXPECT_NE(file.extension(), ".tmp") << file;
}

TEST_P(WriteBehindFile, AFailedClaimTurnsTheFileIntoItsCleanUp) {
  test::TempDir dir;
  TWriteBehind writer(2, Spare());
  std::string error;
  bool endSawRun = true;
  {
    TWriteBehindFile out(writer, error, "not written");
    out.Claim((dir / "missing").string() + "/", "too long", "not created");
    const std::vector<uint8_t> bytes = Pattern(1000, 1);
    out.Write(bytes.data(), int64_t(bytes.size()));
    out.Finish([&](bool run) {
      endSawRun = run;
      return true;
    });
  }
  writer.Drain();
  EXPECT_TRUE(writer.Failed());
  EXPECT_EQ(error, "not created");
  EXPECT_FALSE(endSawRun);
  // Every block came back.
  uint8_t* a = writer.AcquireBlock();
  uint8_t* b = writer.AcquireBlock();
  writer.ReleaseBlock(a);
  writer.ReleaseBlock(b);
}

TEST_P(WriteBehindFile, ADroppedOrAbandonedFileLeavesNothing) {
  test::TempDir dir;
  TWriteBehind writer(2, Spare());
  std::string error;
  const std::vector<uint8_t> bytes = Pattern(TWriteBehind::kBlockBytes + 10, 3);
  {
    TWriteBehindFile out(writer, error, "not written");
    out.Claim(dir.path().string() + "/", "too long", "not created");
    out.Write(bytes.data(), int64_t(bytes.size()));
    out.Drop();
  }
  {
    // Given up before anything reached the writer: no file is claimed for it.
    TWriteBehindFile out(writer, error, "not written");
    out.Claim(dir.path().string() + "/", "too long", "not created");
    out.Write(bytes.data(), 100);
  }
  writer.Drain();
  EXPECT_FALSE(writer.Failed());
  EXPECT_TRUE(FilesIn(dir.path()).empty());
  uint8_t* a = writer.AcquireBlock();
  uint8_t* b = writer.AcquireBlock();
  writer.ReleaseBlock(a);
  writer.ReleaseBlock(b);
}

// Jobs of all lengths, some finding the writer busy and some finding it
// idle (a drain now and then) while the answer about free processors
// changes: every one runs, once, in the order posted, in both threads.
TEST_P(WriteBehind, JobsKeepTheirOrderWhereverTheyRun) {
  std::vector<int> order;
  std::vector<std::thread::id> where;
  {
    TWriteBehind writer(4, Spare());
    for (int i = 0; i < 300; ++i) {
      writer.Post([&, i](bool run) {
        if (i % 7 == 0) Spin(std::chrono::microseconds(200));
        order.push_back(i);
        where.push_back(std::this_thread::get_id());
        return run;
      });
      if (i % 10 == 9) writer.Drain();
    }
    writer.Drain();
    EXPECT_FALSE(writer.Failed());
  }
  std::vector<int> expected(300);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(order, expected);
  const auto here = size_t(std::count(where.begin(), where.end(), std::this_thread::get_id()));
  if (GetParam() == TWay::behind) {
    EXPECT_EQ(here, 0u);
  } else if (GetParam() == TWay::here) {
    EXPECT_EQ(here, where.size());
  } else {
    EXPECT_GT(here, 0u);
    EXPECT_LT(here, where.size());
  }
}

// With no processor free the jobs run in the posting thread, but not while
// they wait for the destination: after a job that waited (here: slept), the
// next ones go behind the reads again. A job that only kept its processor
// busy as long changes nothing.
TEST(WriteBehindWithoutASpareProcessor, JobsThatWaitForTheDestinationGoBehind) {
  TWriteBehind writer(4, [] { return false; });
  std::vector<bool> here;
  enum { fast, busy, waits };
  const auto post = [&](int kind) {
    writer.Post([&here, kind, poster = std::this_thread::get_id()](bool) {
      if (kind == busy) Spin(std::chrono::milliseconds(15));
      if (kind == waits) std::this_thread::sleep_for(std::chrono::milliseconds(15));
      here.push_back(std::this_thread::get_id() == poster);
      return true;
    });
    writer.Drain();
  };
  for (const int kind : {fast, busy, fast, waits, fast, fast}) post(kind);
  const std::vector<bool> expected = {true, true, true, true, false, false};
  EXPECT_EQ(here, expected);
}

INSTANTIATE_TEST_SUITE_P(Ways, WriteBehind, ::testing::Values(TWay::behind, TWay::here, TWay::changing), WayName);
INSTANTIATE_TEST_SUITE_P(Ways, WriteBehindFile, ::testing::Values(TWay::behind, TWay::here, TWay::changing),
                         WayName);

// A processor is free while fewer threads are runnable than there are
// processors to run them; a count that cannot be read keeps the writer.
TEST(SpareProcessorByLoad, ComesFromTheRunnableCount) {
  const struct {
    const char* text;
    int processors;
    bool spare;
  } cases[] = {
      {"0.52 0.58 0.59 3/467 12345\n", 8, true},
      {"8.10 8.00 7.90 8/467 12345\n", 8, false},
      {"9.00 9.00 9.00 12/467 12345\n", 8, false},
      {"1.00 1.00 1.00 1/90 12\n", 1, false},
      {"0.00 0.00 0.00 1/90 12\n", 2, true},
      {"", 8, true},
      {"garbage", 8, true},
      {"1 2 3 x/5 6", 8, true},
      {"1 2 3 99999999999999999999/5 6", 8, true},
      {"0.52 0.58 0.59 3/467 12345", 0, true},
  };
  for (const auto& c : cases) EXPECT_EQ(TSpareProcessorByLoad::FromLoadAvg(c.text, c.processors), c.spare) << c.text;
  TSpareProcessorByLoad probe;
  const bool first = probe();
  EXPECT_EQ(probe(), first) << "held between readings";
}

}  // namespace
}  // namespace vt
