#pragma once
// UTF-8 text: encoding and decoding of characters, cutting and case folding.
// Text is UTF-8 everywhere inside the program; names and texts read from
// discs are decoded into it.
#include <cstddef>
#include <string>
#include <string_view>

namespace vt {

inline void AppendUtf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out.push_back(char(c));
  } else if (c < 0x800) {
    out.push_back(char(0xC0 | c >> 6));
    out.push_back(char(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(char(0xE0 | c >> 12));
    out.push_back(char(0x80 | (c >> 6 & 0x3F)));
    out.push_back(char(0x80 | (c & 0x3F)));
  } else {
    out.push_back(char(0xF0 | c >> 18));
    out.push_back(char(0x80 | (c >> 12 & 0x3F)));
    out.push_back(char(0x80 | (c >> 6 & 0x3F)));
    out.push_back(char(0x80 | (c & 0x3F)));
  }
}

// One decoded character: a Unicode scalar value, or a stray byte of invalid
// UTF-8 kept as kRawUtf8Byte | byte, so that it compares by itself and
// re-encodes exactly.
constexpr char32_t kRawUtf8Byte = 0x80000000u;
// Decodes the character at `pos` into `out` and answers its length in bytes
// (1 for a stray byte): overlong forms, surrogates, values beyond U+10FFFF
// and characters cut short are stray bytes (RFC 3629).
size_t DecodeUtf8Char(std::string_view s, size_t pos, char32_t& out);
// The first maxChars characters of s.
std::u32string DecodeUtf8(std::string_view s, size_t maxChars = std::u32string::npos);
// AppendUtf8, and a stray byte as itself.
void EncodeUtf8Char(char32_t c, std::string& out);

// Whether the bytes are well-formed UTF-8: no stray byte.
bool IsWellFormedUtf8(std::string_view s);

// The length of s cut to at most maxBytes without splitting a UTF-8 character.
size_t Utf8CutLength(std::string_view s, size_t maxBytes);
// s cut to its first maxChars characters (a stray invalid byte counts as one).
std::string_view Utf8CutChars(std::string_view s, size_t maxChars);

// Upper case by Unicode rules, character by character (independent of the
// process locale); invalid UTF-8 bytes are kept as they are.
std::string UpperCaseName(std::string_view name);
// Whether upper is UpperCaseName(name), without making it.
bool IsUpperCaseNameOf(std::string_view upper, std::string_view name);
// Case-insensitive comparison of two names: <0, 0 or >0.
int CompareNamesNoCase(std::string_view a, std::string_view b);

}  // namespace vt
