// The writer behind the copy: jobs run in order, all of them in the writer's
// thread, a failure or a stop turns every later job into its clean-up, and
// blocks are handed out no more than there are. Where a thread must wait for
// the other one to wake it, the tests see it asleep in the kernel first, and
// fail when the wake-up never comes.
#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <numeric>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "operations/kWriteBehind.h"
#include "tests/support/testEnv.h"

namespace vt {
namespace {

// How long a wait for the other thread may take on a loaded machine.
constexpr double kWaitSeconds = 30;

// Whether the thread sleeps in the kernel (state S of /proc: a futex of a
// mutex or a condition variable, here).
bool Asleep(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t end = stat.rfind(')');  // "tid (name) S ..."; the name may hold anything
  return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'S';
}

// The writer's thread, from a job run in it; the writer is idle after.
pid_t WriterThread(TWriteBehind& writer) {
  pid_t tid = 0;
  writer.Post([&tid](bool) {
    tid = ::gettid();
    return true;
  });
  writer.Drain();
  return tid;
}

// Work in a thread of its own that has to wait until the writer or the test
// wakes it. A wake-up that never comes fails the test (Finished answers
// false); `rescue` then wakes it by another road, so that the test ends.
class TWaiter {
 public:
  TWaiter(std::function<void()> work, std::function<void()> rescue)
      : rescue_(std::move(rescue)), thread_([this, work = std::move(work)] {
          tid_ = ::gettid();
          work();
          done_ = true;
        }) {}
  ~TWaiter() {
    if (!done_) rescue_();
    thread_.join();
  }
  TWaiter(const TWaiter&) = delete;
  TWaiter& operator=(const TWaiter&) = delete;

  // Whether the work went to sleep before it was done: the wait is reached.
  bool Asleep() {
    return test::WaitFor([this] { return done_ || (tid_ != 0 && vt::Asleep(tid_)); }, kWaitSeconds, 1) && !done_;
  }
  bool Finished() {
    return test::WaitFor([this] { return done_.load(); }, kWaitSeconds, 1);
  }
  bool Done() const { return done_; }

 private:
  std::function<void()> rescue_;
  std::atomic<pid_t> tid_{0};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// Keeps the processor busy, without waiting, for about d.
void Spin(std::chrono::microseconds d) {
  const auto until = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < until) {
  }
}

TEST(WriteBehind, RunsInOrderAndCleansUpAfterAFailure) {
  std::vector<std::pair<int, bool>> seen;  // job, run
  TWriteBehind writer(2);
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

// Stopped (Cancel) while a job runs: that job goes on to its end, every job
// not begun yet only cleans up, and the writer has not failed.
TEST(WriteBehind, AStopTurnsEveryJobNotBegunIntoItsCleanUp) {
  TWriteBehind writer(8);
  std::vector<std::pair<int, bool>> seen;  // job, run; all in the one thread
  std::atomic<bool> begun{false}, stopped{false};
  writer.Post([&](bool run) {
    seen.emplace_back(0, run);
    begun = true;
    return test::WaitFor([&] { return stopped.load(); }, kWaitSeconds, 1);
  });
  // A batch's worth of jobs wakes the writer.
  for (int i = 1; i < 4; ++i)
    writer.Post([&seen, i](bool run) {
      seen.emplace_back(i, run);
      return true;
    });
  ASSERT_TRUE(test::WaitFor([&] { return begun.load(); }, kWaitSeconds, 1));
  writer.Stop();
  stopped = true;
  writer.Drain();
  EXPECT_FALSE(writer.Failed());
  const std::vector<std::pair<int, bool>> expected = {{0, true}, {1, false}, {2, false}, {3, false}};
  EXPECT_EQ(seen, expected);
}

// A job that throws (a fault of the program, not a write failure) fails the
// writer, and the next drain throws it on, once, on the worker's thread.
TEST(WriteBehind, AThrowingJobFailsTheWriterAndTheDrainThrowsItOn) {
  TWriteBehind writer(8);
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

TEST(WriteBehind, BlocksAreAlignedAndBoundedInNumber) {
  TWriteBehind writer(2);
  TBlockHold a = writer.AcquireBlock();
  TBlockHold b = writer.AcquireBlock();
  ASSERT_NE(a.get(), b.get());
  for (const TBlockHold& p : {a, b}) EXPECT_EQ(reinterpret_cast<uintptr_t>(p.get()) % 4096, 0u);
  a.get()[TWriteBehind::kBlockBytes - 1] = 1;  // the whole block is usable
  const uint8_t* const aAt = a.get();
  // A second hold on a block keeps it out when the first goes.
  TBlockHold shared = a;
  TBlockHold third;
  TWaiter waiter([&] { third = writer.AcquireBlock(); }, [&] { b.reset(); });
  a.reset();
  ASSERT_TRUE(waiter.Asleep()) << "a third block was handed out while both were out";
  // The writer's job lets the last hold go, and wakes the waiter.
  writer.Post([&](bool) {
    shared.reset();
    return true;
  });
  ASSERT_TRUE(waiter.Finished()) << "the block given back did not wake the waiter";
  EXPECT_EQ(third.get(), aAt);
  third.reset();
  b.reset();
  EXPECT_FALSE(writer.Failed());
}

// The writer is woken for several jobs at once and gives blocks back several
// at a time; whoever waits on the other side must still go on when fewer
// than that come.
TEST(WriteBehind, FewerJobsThanABatchStillRunForAWaiter) {
  TWriteBehind writer(8);
  const pid_t writerThread = WriterThread(writer);
  std::vector<TBlockHold> out;
  for (int i = 0; i < 8; ++i) out.push_back(writer.AcquireBlock());
  // The job that gives back a block of `out`.
  const auto giveBack = [&] {
    writer.Post([block = std::move(out.back())](bool) mutable {
      block.reset();
      return true;
    });
    out.pop_back();
  };
  // Another road to a free block, for a waiter never woken.
  const auto rescue = [&] {
    writer.Drain();
    if (!out.empty()) out.pop_back();
  };
  {
    SCOPED_TRACE("one job posted while a block is awaited");
    TWaiter waiter([&] { writer.AcquireBlock().reset(); }, rescue);
    ASSERT_TRUE(waiter.Asleep());
    giveBack();
    EXPECT_TRUE(waiter.Finished());
  }
  {
    SCOPED_TRACE("two jobs posted before the wait, the last blocks given back");
    giveBack();
    giveBack();
    // Fewer jobs than a batch need not wake the writer: asleep with them,
    // it must be woken by a reader that finds no block free.
    ASSERT_TRUE(test::WaitFor([&] { return Asleep(writerThread); }, kWaitSeconds, 1));
    std::vector<TBlockHold> taken;
    {
      TWaiter waiter([&] {
        for (int i = 0; i < 3; ++i) taken.push_back(writer.AcquireBlock());
      }, rescue);
      EXPECT_TRUE(waiter.Finished());
    }
    out.insert(out.end(), taken.begin(), taken.end());
  }
  {
    SCOPED_TRACE("a drain runs a job alone");
    std::atomic<bool> ran{false};
    writer.Post([&ran](bool) { return ran = true; });
    TWaiter drain([&] { writer.Drain(); }, [&] {
      for (int i = 0; i < 8; ++i) writer.Post([](bool) { return true; });
    });
    EXPECT_TRUE(drain.Finished());
    EXPECT_TRUE(ran);
  }
  out.clear();
  EXPECT_FALSE(writer.Failed());
}

TEST(WriteBehind, TheDestructorRunsWhatIsPosted) {
  int ran = 0;
  {
    TWriteBehind writer(8);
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

TEST(WriteBehindFile, CopiedAndLentBytesReachTheClaimedFileInOrder) {
  test::TempDir dir;
  TWriteBehind writer(3);
  std::string error;
  // Sizes across block boundaries, a lent block among copied chunks, and an
  // empty file whose claim comes with its end.
  for (const size_t lentAt : {size_t(0), size_t(1), size_t(3)}) {
    const fs::path target = dir / ("file" + std::to_string(lentAt));
    std::vector<uint8_t> expected;
    bool endRan = false, endSawRun = false;
    {
      TWriteBehindFile out(writer, error, "not written");
      out.Claim(TFolder::Open(dir.path().string()), "name", "not created");
      for (size_t chunk = 0; chunk < 4; ++chunk) {
        if (chunk == lentAt) {
          TBlockHold block = out.Lender()->take();
          ASSERT_NE(block, nullptr);
          const std::vector<uint8_t> bytes = Pattern(70000, uint8_t(chunk));
          std::memcpy(block.get() + 100, bytes.data(), bytes.size());
          ASSERT_TRUE(out.Write(block.get() + 100, int64_t(bytes.size()), block));
          expected.insert(expected.end(), bytes.begin(), bytes.end());
        } else {
          const std::vector<uint8_t> bytes = Pattern(TWriteBehind::kBlockBytes / 2 + 7 * chunk, uint8_t(chunk + 40));
          ASSERT_TRUE(out.Write(bytes.data(), int64_t(bytes.size()), TBlockHold()));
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
    out.Claim(TFolder::Open(dir.path().string()), "name", "not created");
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

// A claim that fails ends the run and makes the file's later jobs its
// clean-up. Its failure is said in the error text, or, for a caller that
// says it itself, noted with the file it names and nothing made of it.
TEST(WriteBehindFile, AFailedClaimTurnsTheFileIntoItsCleanUp) {
  test::TempDir dir;
  for (const bool noted : {false, true}) {
    SCOPED_TRACE(noted ? "noted" : "said");
    TWriteBehind writer(2);
    std::string error;
    TWriteFailure failure;
    bool endSawRun = true;
    {
      std::unique_ptr<TWriteBehindFile> out =
          noted ? std::make_unique<TWriteBehindFile>(writer, error, failure, TWriteFailure{"not written", 0, 7, 12}, 1)
                : std::make_unique<TWriteBehindFile>(writer, error, "not written");
      out->Claim(TFolder::Open((dir / "missing").string()), "name", "not created");
      const std::vector<uint8_t> bytes = Pattern(1000, 1);
      out->Write(bytes.data(), int64_t(bytes.size()), TBlockHold());
      out->Finish([&](bool run) {
        endSawRun = run;
        return true;
      });
    }
    writer.Drain();
    EXPECT_TRUE(writer.Failed());
    if (noted) {
      EXPECT_EQ(error, "");
      ASSERT_NE(failure.kind, nullptr);
      EXPECT_STREQ(failure.kind, "not created");
      EXPECT_NE(failure.error, 0);
      EXPECT_EQ(failure.file, 7);
      EXPECT_EQ(failure.seq, 12);
    } else {
      EXPECT_EQ(error, "not created");
      EXPECT_EQ(failure.kind, nullptr);
    }
    EXPECT_FALSE(endSawRun);
    // Every block came back: both are free.
    const TBlockHold a = writer.AcquireBlock(), b = writer.AcquireBlock();
  }
}

TEST(WriteBehindFile, ADroppedOrAbandonedFileLeavesNothing) {
  test::TempDir dir;
  TWriteBehind writer(2);
  std::string error;
  const std::vector<uint8_t> bytes = Pattern(TWriteBehind::kBlockBytes + 10, 3);
  {
    TWriteBehindFile out(writer, error, "not written");
    out.Claim(TFolder::Open(dir.path().string()), "name", "not created");
    out.Write(bytes.data(), int64_t(bytes.size()), TBlockHold());
    out.Drop();
  }
  {
    // Given up before anything reached the writer: no file is claimed for it.
    TWriteBehindFile out(writer, error, "not written");
    out.Claim(TFolder::Open(dir.path().string()), "name", "not created");
    out.Write(bytes.data(), 100, TBlockHold());
  }
  writer.Drain();
  EXPECT_FALSE(writer.Failed());
  EXPECT_TRUE(FilesIn(dir.path()).empty());
  const TBlockHold a = writer.AcquireBlock(), b = writer.AcquireBlock();
}

// Jobs of all lengths, some finding the writer busy and some finding it
// idle (a drain now and then): every one runs, once, in the order posted,
// and all of them in the writer's one thread, never in the posting one.
TEST(WriteBehind, JobsRunInOrderInTheWritersThread) {
  std::vector<int> order;
  std::vector<std::thread::id> where;
  {
    TWriteBehind writer(4);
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
  ASSERT_FALSE(where.empty());
  EXPECT_NE(where.front(), std::this_thread::get_id());
  EXPECT_EQ(size_t(std::count(where.begin(), where.end(), where.front())), where.size());
}

// Two lanes: each runs its own jobs in the order posted, in a thread of its
// own; a drain waits for both, and a failure in either turns the later jobs
// of both into their clean-up. With one processor the first lane's thread
// runs the jobs of both, in the order they were posted.
TEST(WriteBehind, EachLaneRunsItsJobsInOrderInItsOwnThreadAndTheFailureIsShared) {
  for (const int processors : {2, 1}) {
    SCOPED_TRACE(processors);
    std::mutex lock;
    std::vector<int> all;
    std::vector<int> order[TWriteBehind::kLanes];
    std::set<std::thread::id> where[TWriteBehind::kLanes];
    TWriteBehind writer(4, processors);
    for (int i = 0; i < 200; ++i) {
      const int lane = (i / 3) % TWriteBehind::kLanes;
      writer.Post([&, i, lane](bool run) {
        if (i % 11 == 0) Spin(std::chrono::microseconds(200));
        std::lock_guard<std::mutex> hold(lock);
        all.push_back(i);
        order[lane].push_back(i);
        where[lane].insert(std::this_thread::get_id());
        return run;
      }, lane);
    }
    writer.Drain();
    for (int lane = 0; lane < TWriteBehind::kLanes; ++lane) {
      SCOPED_TRACE(lane);
      std::vector<int> expected;
      for (int i = 0; i < 200; ++i)
        if ((i / 3) % TWriteBehind::kLanes == lane) expected.push_back(i);
      EXPECT_EQ(order[lane], expected);
      ASSERT_EQ(where[lane].size(), 1u);
      EXPECT_NE(*where[lane].begin(), std::this_thread::get_id());
    }
    if (processors == 1) {
      EXPECT_EQ(*where[0].begin(), *where[1].begin());
      std::vector<int> posted(200);
      std::iota(posted.begin(), posted.end(), 0);
      EXPECT_EQ(all, posted);
    } else {
      EXPECT_NE(*where[0].begin(), *where[1].begin());
    }
    EXPECT_FALSE(writer.Failed());
    writer.Post([](bool) { return false; }, 1);
    writer.Drain();
    EXPECT_TRUE(writer.Failed());
    std::vector<bool> later;
    writer.Post([&later](bool run) {
      later.push_back(run);
      return true;
    }, 0);
    writer.Drain();
    EXPECT_EQ(later, std::vector<bool>{false});
  }
}

}  // namespace
}  // namespace vt
