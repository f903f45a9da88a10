// The writer behind the copy: jobs run in order, a failure turns every later
// job into its clean-up, and blocks are handed out no more than there are.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "operations/kWriteBehind.h"

namespace vt {
namespace {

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

TEST(WriteBehind, AThrowingJobCountsAsFailed) {
  TWriteBehind writer;
  writer.Post([](bool) -> bool { throw 1; });
  writer.Drain();
  EXPECT_TRUE(writer.Failed());
}

TEST(WriteBehind, BlocksAreAlignedAndBoundedInNumber) {
  TWriteBehind writer(2);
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

TEST(WriteBehind, TheDestructorRunsWhatIsPosted) {
  int ran = 0;
  {
    TWriteBehind writer;
    for (int i = 0; i < 100; ++i)
      writer.Post([&ran](bool) {
        ++ran;
        return true;
      });
  }
  EXPECT_EQ(ran, 100);
}

}  // namespace
}  // namespace vt
