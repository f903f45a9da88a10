#pragma once
// Text helpers of the identifier: UTF-8 is the library's text form; legacy
// 8-bit texts found inside files are taken as UTF-8 when valid, else as
// Windows-1252; UTF-16 texts are converted. The letter/digit test is a
// Unicode test independent of the process locale.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ident {

// Letters and digits of Unicode (the classes L* and Nd, approximated by the
// blocks that hold them).
bool IsCharAlphaNumeric(char32_t c);

void AppendUtf8(std::string& out, char32_t c);

// Length in bytes of a valid UTF-8 sequence at s[pos], 0 when the bytes there
// are not one (bad lead, bad continuation, overlong, surrogate, beyond U+10FFFF);
// -1 when the sequence is valid so far but cut by the end of the text.
int Utf8SequenceLength(std::string_view s, size_t pos);

bool IsValidUtf8(std::string_view s);

// Decodes UTF-8; an invalid byte decodes as its Windows-1252 character.
std::u32string DecodeUtf8(std::string_view s);
std::string EncodeUtf8(std::u32string_view s);

// The Unicode character of one Windows-1252 byte.
char32_t Cp1252Char(uint8_t b);
std::string Cp1252ToUtf8(std::string_view s);
// A legacy 8-bit text: kept when it is valid UTF-8, else read as Windows-1252.
std::string LegacyToUtf8(std::string_view s);

// UTF-16 little-endian to UTF-8; an unpaired surrogate becomes "?". `count`
// is in 16-bit units.
std::string Utf16LeToUtf8(const uint8_t* data, size_t count);

// Appends the valid UTF-8 sequences of `block` to `out`, each invalid byte
// replaced by "?". An incomplete sequence at the end is not consumed unless
// `final`: the returned count tells how many bytes were used, so the caller
// carries the rest over to its next block.
size_t AppendSanitizedUtf8(std::string_view block, bool final, std::string& out);

// Trimming of blanks and control characters (code 32 and below).
std::string TrimText(std::string_view s);
std::string TrimRightText(std::string_view s);

inline char UpperAsciiChar(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }
std::string UpperAscii(std::string_view s);
std::string LowerAscii(std::string_view s);
bool SameTextAscii(std::string_view a, std::string_view b);
bool StartsTextAscii(std::string_view s, std::string_view prefix);

}  // namespace ident
