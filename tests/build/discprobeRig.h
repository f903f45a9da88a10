#pragma once
// What the discprobe tests share: the built program, its listings read back,
// and the check that a short image lists as its disc did.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "tests/support/testEnv.h"

namespace vt::test {

inline std::string DiscProbe() { return (BuildDir() / "discprobe").string(); }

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

// 7z l -slt: blocks of "Key = value" lines, one per entry, after the "----------"
// line. Folders end with "/" and keep only their date; 7z shows local times,
// which are UTC here.
inline ProbeListing ParseSevenZip(const std::string& out) {
  ProbeListing listing;
  std::istringstream in(out);
  std::string line, path, size, modified;
  bool folder = false, entries = false;
  const auto flush = [&] {
    if (!path.empty()) listing[folder ? path + "/" : path] = {folder ? -1 : std::stoll(size), modified};
    path.clear();
    size = "0";
    modified.clear();
    folder = false;
  };
  while (std::getline(in, line)) {
    if (line == "----------") {
      entries = true;
      continue;
    }
    if (!entries) continue;
    if (line.empty()) {
      flush();
      continue;
    }
    const size_t eq = line.find(" = ");
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 3);
    if (key == "Path") path = value;
    if (key == "Size") size = value.empty() ? "0" : value;
    if (key == "Modified") modified = value;
    if (key == "Folder") folder = value == "+";
  }
  flush();
  return listing;
}

// Folder sizes out: 7z shows none, discprobe the directory's extent.
inline ProbeListing WithoutFolderSizes(ProbeListing l) {
  for (auto& [path, v] : l)
    if (path.back() == '/') v.first = -1;
  return l;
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

// In the log of strace -f (each line begins with the thread's id): the
// number of the call of `call`, counted in its thread as strace's "when="
// counts, of the first one that succeeded and whose line holds `part`; 0
// when none did.
inline int StraceCallNumber(const std::filesystem::path& log, const std::string& call, const std::string& part) {
  const auto bytes = ReadFileBytes(log);
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  std::map<std::string, int> calls;
  std::string line;
  while (std::getline(in, line)) {
    const size_t blank = line.find(' ');
    if (blank == std::string::npos || line.find(call + "(", blank) == std::string::npos) continue;
    const int n = ++calls[line.substr(0, blank)];
    if (line.find(part) != std::string::npos && line.find("= -1 ") == std::string::npos) return n;
  }
  return 0;
}

// The same of the first call of `call` that a thread made after a call of
// `after` that succeeded and whose line holds `part` (the look at what that
// call opened, whatever its own line holds); 0 when none did.
inline int StraceCallNumberAfter(const std::filesystem::path& log, const std::string& call, const std::string& after,
                                 const std::string& part) {
  const auto bytes = ReadFileBytes(log);
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  std::map<std::string, int> calls;
  std::set<std::string> met;
  std::string line;
  while (std::getline(in, line)) {
    const size_t blank = line.find(' ');
    if (blank == std::string::npos) continue;
    const std::string thread = line.substr(0, blank);
    if (line.find(after + "(", blank) != std::string::npos) {
      if (line.find(part) != std::string::npos && line.find("= -1 ") == std::string::npos) met.insert(thread);
      continue;
    }
    if (line.find(call + "(", blank) == std::string::npos) continue;
    const int n = ++calls[thread];
    if (met.count(thread)) return n;
  }
  return 0;
}

}  // namespace vt::test
