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
