#pragma once
// Saves cut short by the end of the process: the save runs in a child
// process whose files may not grow past a limit, so that its first write past
// the limit ends it (SIGXFSZ) as a kill in the middle of the save would. Swept
// over every part of the file, this shows that the target always holds
// either the old file or the whole new one.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/testEnv.h"

namespace vt::test {

// Runs save() in a child whose files may grow to `limit` bytes. True when the
// child finished the save; false when a write past the limit ended it.
inline bool SaveUnderFileSizeLimit(const std::function<bool()>& save, uint64_t limit) {
  const pid_t child = fork();
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_DFL);
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    const rlimit small{rlim_t(limit), rlim_t(limit)};
    setrlimit(RLIMIT_FSIZE, &small);
    _exit(save() ? 0 : 1);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Saves over a target that holds `oldBytes`, cut after 0, `step`, 2 x `step`,
// ... bytes and just before the end of the new file (`newSize` bytes), and
// once without a cut. After each cut the target holds the old bytes; after
// the whole save it holds a new file that `isNew` accepts.
inline void ExpectSaveIsWholeOrNothing(const std::filesystem::path& target, const std::vector<uint8_t>& oldBytes,
                                       const std::function<bool()>& save,
                                       const std::function<bool(const std::vector<uint8_t>&)>& isNew,
                                       uint64_t newSize, uint64_t step) {
  namespace fs = std::filesystem;
  ASSERT_GT(newSize, 1u);
  std::set<uint64_t> cuts = {newSize - 1};
  for (uint64_t at = 0; at < newSize; at += step) cuts.insert(at);
  const fs::path folder = target.parent_path();
  for (uint64_t cut : cuts) {
    WriteFileBytes(target, oldBytes);
    EXPECT_FALSE(SaveUnderFileSizeLimit(save, cut)) << "the save should have been cut after " << cut << " bytes";
    EXPECT_EQ(ReadFileBytes(target), oldBytes) << "cut after " << cut << " bytes";
    // What a cut save leaves beside the target is its unfinished temporary file.
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path() != target) fs::remove(e.path());
  }
  WriteFileBytes(target, oldBytes);
  ASSERT_TRUE(SaveUnderFileSizeLimit(save, newSize)) << "a limit of the new file's size lets the save end";
  const std::vector<uint8_t> saved = ReadFileBytes(target);
  EXPECT_EQ(saved.size(), newSize);
  EXPECT_TRUE(isNew(saved));
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++entries;
  EXPECT_EQ(entries, 1u) << "a finished save leaves only the target";
}

}  // namespace vt::test
