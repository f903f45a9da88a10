#pragma once
// Removal at every step: a worker is run again and again with the disc taken
// out of its emulated drive after 1, 2, 3, ... of the commands the whole run
// sends, and each run must end as a stopped one.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "foundation/kMsgService.h"

namespace vt::test {

// The command counts after which a sweep removes the disc: every count from 1
// to total - 1 when there are at most `most` of them, else `most` counts
// spread evenly over the run, the first and the last included.
inline std::vector<uint32_t> RemovalPoints(uint32_t total, uint32_t most = 60) {
  std::vector<uint32_t> points;
  if (total < 2) return points;
  const uint32_t last = total - 1;
  if (last <= most) {
    for (uint32_t n = 1; n <= last; ++n) points.push_back(n);
    return points;
  }
  for (uint32_t i = 0; i < most; ++i) {
    const uint32_t n = 1 + uint32_t(uint64_t(last - 1) * i / (most - 1));
    if (points.empty() || points.back() != n) points.push_back(n);
  }
  return points;
}

// Every file and folder below top with its size (folders: -1), except what
// lies in the destination folder `except` (relative to top), to show that a
// run touched nothing outside its destination.
inline std::map<std::string, int64_t> FolderState(const std::filesystem::path& top, const std::string& except = {}) {
  std::map<std::string, int64_t> state;
  for (const auto& e : std::filesystem::recursive_directory_iterator(top)) {
    const std::string rel = std::filesystem::relative(e.path(), top).string();
    if (!except.empty() && rel.rfind(except + "/", 0) == 0) continue;
    state[rel] = e.is_directory() ? -1 : int64_t(e.file_size());
  }
  return state;
}

// Runs `run` once whole (removeAfter 0), which tells the commands it sent,
// then once for every point of RemovalPoints over them; a run that sends
// fewer than `fewest` commands sweeps nothing worth the name.
inline void SweepRemovals(const std::function<void(uint32_t removeAfter, int* commandsSent)>& run, uint32_t most,
                          int fewest) {
  int total = 0;
  run(0, &total);
  ASSERT_GE(total, fewest);
  for (uint32_t n : RemovalPoints(uint32_t(total), most)) {
    SCOPED_TRACE("removed after " + std::to_string(n) + " commands");
    run(n, nullptr);
  }
}

// No message of a run was said more than once.
inline void ExpectNothingSaidTwice(const TScriptedMessageService& messages) {
  std::map<std::string, int> said;
  for (const auto& a : messages.asked) EXPECT_EQ(++said[a.request.msg], 1) << a.request.msg;
}

}  // namespace vt::test
