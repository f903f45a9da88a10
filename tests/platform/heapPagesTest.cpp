// The window's thread's heap goes on into a room the kernel is asked to give
// huge pages: on the boundary, advised, and where the next blocks land.
#include "platform/pHeapPages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vt::platform {
namespace {

struct TMapping {
  uintptr_t start = 0, end = 0;
  std::string flags;
};

// The mapping of this process that holds the address, from /proc/self/smaps.
TMapping MappingHolding(uintptr_t address) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  TMapping current, found;
  while (std::getline(smaps, line)) {
    uintptr_t start = 0, end = 0;
    char dash = 0;
    std::istringstream fields(line);
    if (line.rfind("VmFlags:", 0) == 0) {
      if (current.start <= address && address < current.end) found = {current.start, current.end, line};
    } else if ((fields >> std::hex >> start >> dash >> end) && dash == '-') {
      current = {start, end, {}};
    }
  }
  return found;
}

// The room is made once a process, by its first call: the checks run in a
// process of their own, whatever ran before in this one and however often.
void ChecksTheRoom() {
  constexpr uintptr_t kHuge = uintptr_t(2) << 20;
  void* room = PutHeapOnLargePages();
  ASSERT_NE(room, nullptr);
  const auto at = reinterpret_cast<uintptr_t>(room);
  EXPECT_EQ(at % kHuge, 0u);
  const TMapping mapping = MappingHolding(at);
  EXPECT_EQ(mapping.start, at);
  EXPECT_EQ(mapping.end, at + kHeapRoomBytes) << "the advice covers the room, the heap past it is left as it was";
  EXPECT_NE((mapping.flags + " ").find(" hg "), std::string::npos) << mapping.flags;
  // Blocks that free room elsewhere in the heap cannot hold are taken from
  // the top, which starts on the boundary now.
  std::vector<char*> blocks;
  bool inRoom = false;
  for (int i = 0; i < 64 && !inRoom; ++i) {
    auto* block = static_cast<char*>(std::malloc((64 << 10) + 24));
    ASSERT_NE(block, nullptr);
    std::memset(block, 0x5A, (64 << 10) + 24);
    blocks.push_back(block);
    const auto b = reinterpret_cast<uintptr_t>(block);
    inRoom = b >= at && b < at + kHeapRoomBytes;
  }
  EXPECT_TRUE(inRoom);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(blocks.back()), at + 16) << "the first block from the top starts the room";
  for (char* block : blocks) EXPECT_EQ(block[(64 << 10) + 23], 0x5A);
  for (char* block : blocks) std::free(block);
  EXPECT_EQ(PutHeapOnLargePages(), nullptr) << "once a run";
}

// Ends the death test's process with what failed in it on standard error,
// which the parent shows (a child's failures are not reported otherwise).
[[noreturn]] void ExitWithFailures() {
  const testing::TestResult* result = testing::UnitTest::GetInstance()->current_test_info()->result();
  for (int i = 0; i < result->total_part_count(); ++i) {
    const testing::TestPartResult& part = result->GetTestPartResult(i);
    if (part.failed())
      std::fprintf(stderr, "%s:%d: %s\n", part.file_name() ? part.file_name() : "", part.line_number(),
                   part.message());
  }
  std::exit(result->Failed() ? 1 : 0);
}

TEST(HeapPages, TheHeapGoesOnIntoARoomAdvisedHugePages) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  EXPECT_EQ(PutHeapOnLargePages(), nullptr) << "the sanitizer's allocator is left as it is";
  GTEST_SKIP() << "a sanitizer's allocator";
#endif
  if (AdvisedHugePageSize() != (size_t(2) << 20)) {
    EXPECT_EQ(PutHeapOnLargePages(), nullptr) << "no huge pages of 2 MB on advice here";
    GTEST_SKIP() << "transparent huge pages of 2 MB are not given on advice on this machine";
  }
  // A new process started from this program (not a fork of this one, whose
  // heap other tests have used and which may have made the room already).
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ChecksTheRoom();
        ExitWithFailures();
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vt::platform
