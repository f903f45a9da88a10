#pragma once
// Helpers shared by the identifier's tests: records over files in a
// temporary folder.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ident/IdentRecords.h"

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

}  // namespace identtest
