#pragma once
// What the discprobe tests share: the built program, its listings read back,
// and the check that a short image lists as its disc did.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <utility>

#include "tests/support/testEnv.h"

namespace vt::test {

inline std::string DiscProbe() { return (BuildDir() / "tools" / "discprobe").string(); }

// path -> (size, time); folders end with "/".
using ProbeListing = std::map<std::string, std::pair<long long, std::string>>;

// The lines of "discprobe <disc> list": path, size and time, separated by tabs.
inline ProbeListing ParseProbe(const std::string& out) {
  ProbeListing listing;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    const size_t a = line.find('\t'), b = line.find('\t', a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    listing[line.substr(0, a)] = {std::stoll(line.substr(a + 1, b - a - 1)), line.substr(b + 1)};
  }
  return listing;
}

// Saves a short image of the disc as `image`; listed again, it must give
// exactly `listed`, the disc's own listing.
inline void ExpectShortImageListsAsDisc(const std::string& disc, const std::string& image, const std::string& listed) {
  const auto saved = Run({DiscProbe(), disc, "save-image", image});
  ASSERT_EQ(saved.exitCode, 0) << saved.err;
  const auto reloaded = Run({DiscProbe(), image, "list"});
  ASSERT_EQ(reloaded.exitCode, 0) << reloaded.err;
  EXPECT_EQ(reloaded.out, listed);
}

}  // namespace vt::test
