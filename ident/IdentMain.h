#pragma once
// The identifier of one file on disk: the header cache and its accessors,
// the pattern matcher, the result setters through which every rule reports,
// and the dispatch on the first two bytes with its fall-back chain.
#include <cstdint>
#include <string>
#include <string_view>

#include "ident/IdentPattern.h"
#include "ident/IdentRecords.h"
#include "ident/IdentStream.h"

namespace ident {

class TFileIdentifier : public TkIdentStream {
 public:
  static constexpr int kHeaderSize = 128;
  // Files shorter than this are refused without running any rule.
  static constexpr int64_t kMinimumSize = 32;

  explicit TFileIdentifier(TIdentifierInfo& info);

  bool Identify();
  const std::string& FullPath() const { return Path; }

  // Header accessors, little-endian; 0 for anything beyond what was read.
  uint8_t ByteAt(int64_t i) const;
  uint16_t WordAt(int64_t i) const;
  uint32_t DWordAt(int64_t i) const;

  int MatchPattern(std::string_view key, TPattern pattern, bool testOnly = false);
  void SetResult(std::string_view key, int reliability);
  void SetReliability(int64_t value);
  void SetDataLength(int64_t length);
  bool SetDescriptionByKey(std::string_view key);
  void SetDescriptionText(std::string_view text);
  void SetProposedName(std::string_view base, std::string_view ext);
  void SetProposedBase(std::string_view name) { SetProposedName(name, {}); }
  void SetProposedFileName(std::string_view fileName);

  TIdentifierInfo& Info;
  uint8_t Header[kHeaderSize] = {};
  int32_t HeaderCount = 0;

 private:
  bool DispatchOnFirstWord();
  bool RunFallBackChain();
  bool PatternRow(std::string_view key, TPattern pattern);
};

// "(UTF-8 encoded)" and the like, for a "%m" in a description.
std::string EncodingNote(uint8_t encoding);
// The joined path of a record's folder and file name.
std::string JoinPath(std::string_view folder, std::string_view fileName);

}  // namespace ident
