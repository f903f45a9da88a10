#pragma once
// Helpers shared by the identifier's tests: records over files in a
// temporary folder.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ident/IdentRecords.h"
#include "tests/support/testEnv.h"

namespace identtest {

inline ident::TIdentifierInfo InfoFor(const std::filesystem::path& file) {
  ident::TIdentifierInfo info;
  std::memset(&info, 0, sizeof info);
  ident::SetText(info.Folder, file.parent_path().string());
  ident::SetText(info.FileName, file.filename().string());
  return info;
}

inline std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

inline std::vector<uint8_t> Padded(std::vector<uint8_t> v, size_t size, uint8_t fill = 0) {
  if (v.size() < size) v.resize(size, fill);
  return v;
}

}  // namespace identtest

namespace identtest {

// The full identification of one file, as the program sees it.
struct Answer {
  bool result = false;
  int state = 0, reliability = 0;
  std::string description, proposed;
  int64_t dataLength = 0;
};

inline Answer Identify(const std::filesystem::path& file) {
  ident::TIdentifierInfo info = InfoFor(file);
  Answer a;
  a.result = IdentifierGetInfo(&info);
  a.state = info.State;
  a.reliability = info.Reliability;
  a.description = ident::GetText(info.Description);
  a.proposed = ident::GetText(info.ProposedName);
  a.dataLength = info.DataLength;
  return a;
}

inline void PutLE16(std::vector<uint8_t>& v, size_t pos, uint32_t x) {
  if (v.size() < pos + 2) v.resize(pos + 2);
  v[pos] = uint8_t(x);
  v[pos + 1] = uint8_t(x >> 8);
}
inline void PutLE32(std::vector<uint8_t>& v, size_t pos, uint32_t x) {
  PutLE16(v, pos, x & 0xFFFF);
  PutLE16(v, pos + 2, x >> 16);
}
inline void PutLE64(std::vector<uint8_t>& v, size_t pos, uint64_t x) {
  PutLE32(v, pos, uint32_t(x));
  PutLE32(v, pos + 4, uint32_t(x >> 32));
}
inline void PutBytes(std::vector<uint8_t>& v, size_t pos, const std::vector<uint8_t>& b) {
  if (v.size() < pos + b.size()) v.resize(pos + b.size());
  std::copy(b.begin(), b.end(), v.begin() + long(pos));
}
inline void PutText(std::vector<uint8_t>& v, size_t pos, std::string_view s) { PutBytes(v, pos, Bytes(s)); }
inline void Append(std::vector<uint8_t>& v, const std::vector<uint8_t>& b) { v.insert(v.end(), b.begin(), b.end()); }

// Identifies the file make(n) for every n from `from` to `to`, fully and
// quickly (the quick identification over a buffer of exactly the file's
// bytes). None may end in an exception (State 0) and, under AddressSanitizer,
// none may read a byte it was not given. When expected(n) is not empty the
// answer must have that description.
inline void ExpectEveryVariantAnswers(size_t from, size_t to,
                                      const std::function<std::vector<uint8_t>(size_t)>& make,
                                      const std::function<std::string(size_t)>& expected) {
  vt::test::TempDir dir;
  for (size_t n = from; n <= to; ++n) {
    // A new file each time: ext4 writes a file truncated and rewritten out to
    // disc as it is closed, which would make the loop wait on the disc.
    const auto file = dir / std::to_string(n);
    const std::vector<uint8_t> bytes = make(n);
    vt::test::WriteFileBytes(file, bytes);
    const Answer a = Identify(file);
    std::filesystem::remove(file);
    ASSERT_TRUE(a.state == 1 || a.state == 2) << "variant " << n << ": state " << a.state;
    ASSERT_FALSE(a.description.empty()) << "variant " << n;
    const std::string want = expected(n);
    if (!want.empty()) {
      ASSERT_EQ(a.description, want) << "variant " << n;
    }
    ident::TIdentifierQuickInfo q;
    std::memset(&q, 0, sizeof q);
    q.Data = bytes.data();
    q.Count = int32_t(bytes.size());
    IdentifierGetQuick(&q);
    ASSERT_TRUE(q.State == 1 || q.State == 2) << "variant " << n << ": quick state " << int(q.State);
  }
}

// Every cut of `full` from 32 bytes (the least that reaches the rules) up to
// its whole length; the whole must be `description`, so that the cuts pass
// through every field the rule reads.
inline void ExpectEveryCutAnswers(const std::vector<uint8_t>& full, const std::string& description) {
  ExpectEveryVariantAnswers(
      32, full.size(), [&](size_t n) { return std::vector<uint8_t>(full.begin(), full.begin() + long(n)); },
      [&](size_t n) { return n == full.size() ? description : std::string(); });
}

}  // namespace identtest
