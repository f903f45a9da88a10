#pragma once
// Identification of a file from its first bytes held in the caller's memory
// (a lost file of a damaged disc, read as raw sectors): one dispatch on the
// first two bytes, no reads beyond the buffer, no name, no declared length.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "ident/IdentPattern.h"
#include "ident/IdentRecords.h"

namespace ident {

class TQuickIdentifier {
 public:
  explicit TQuickIdentifier(TIdentifierQuickInfo& info) : Info(info) {}

  bool Identify();

  uint8_t ByteAt(int64_t i) const;
  uint16_t WordAt(int64_t i) const;
  uint32_t DWordAt(int64_t i) const;
  int MatchPattern(std::string_view key, TPattern pattern, bool testOnly = false);
  void SetResult(std::string_view key, int reliability);

  TIdentifierQuickInfo& Info;

 private:
  int32_t Count() const { return Info.Data == nullptr ? 0 : std::max<int32_t>(Info.Count, 0); }
  bool Dispatch();
  bool Accept(std::string_view key, TPattern pattern, int minScore);
  // Sets the result and answers true.
  bool Found(std::string_view key, int reliability);
  // The pattern's score is the result, however well it fits; true.
  bool Scored(std::string_view key, TPattern pattern);
  bool Quicken();
  bool ZeroWord(uint16_t w2);
  bool Metafile(uint16_t w2);
  bool Xml();
  bool Riff();
  bool Executable();
  bool Jpeg(uint16_t w2);
};

}  // namespace ident
