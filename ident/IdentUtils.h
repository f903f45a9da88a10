#pragma once
// Shared services of the identifier's rules: the type-name table, the
// cleaning of proposed file names and the decoding of HTML character
// references. The tables are built once on first use and only read after.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>
#include <cstdint>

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

namespace ident {

// What the version resource of a program says about it.
struct TSimpleFileVersionInfo {
  int32_t OSKind = 0;  // 0 unknown, 1 MS-DOS, 2 16-bit OS/2, 3 32-bit OS/2, 4 16-bit Windows,
                       // 5 32-bit Windows on MS-DOS, 6 Windows NT
  int32_t FileType = 0;  // 1 application, 2 library, 3 driver, 4 font, 5 virtual device
  std::string OriginalFilename;
  std::string InternalName;
  int32_t OriginalClass = 0;
  int32_t InternalClass = 0;
  std::string OriginalExt;
  std::string InternalExt;
};

// OSKind from the fixed information's dwFileOS.
int32_t OSKindFromFileOS(uint32_t fileOS);

// 0 not a file name, 1 a long name, 2 an 8.3 name; `ext` gets a short
// extension (with its ".", lower case) when the name has one.
int ClassifyFileName(const std::string& name, std::string& ext);
void ClassifyVersionNames(TSimpleFileVersionInfo& info);

int PickVersionName(const TSimpleFileVersionInfo& info, std::string& name, std::string& ext);

// A version resource stored in an NE or LE file (8-bit strings). `leHeader`:
// the block begins with the LE resource header (type, name, flags, size).
bool ScanVersionResource(const std::vector<uint8_t>& bytes, bool leHeader, TSimpleFileVersionInfo& info);

}  // namespace ident
