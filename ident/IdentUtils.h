#pragma once
// Shared services of the identifier's rules: the type-name table, the
// cleaning of proposed file names and the decoding of HTML character
// references. The tables are built once on first use and only read after.
#include <cstddef>
#include <string>
#include <string_view>

namespace ident {

inline constexpr size_t kTypeNameCount = 100;
inline constexpr size_t kHtmlEntityCount = 252;

// Looks a type key up without regard to case; a leading "." is ignored.
bool LookupTypeName(std::string_view key, std::string& description);

// 1-based position of the last "." (length + 1 when there is none).
size_t LastDotPos(std::string_view text);
// The text before the last "." (all of it when there is none).
std::string BaseName(std::string_view text);

// Turns a title, a stored name or a present name into a usable base name.
void CleanFileName(std::string& text);

std::string DecodeHtmlEntities(std::string_view text);

// Replaces the first "%" of `description` and the letter after it by `text`
// when that letter is `letter`. The description is never used as a format.
std::string ReplacePlaceholder(std::string_view description, char letter, std::string_view text);

// The HTML 4.01 character entities with short ASCII replacements; names are
// compared with regard to case.
class THtmlEntityList {
 public:
  static const THtmlEntityList& Instance();
  bool Lookup(std::string_view name, std::string& replacement) const;
  size_t Count() const;
};

}  // namespace ident
