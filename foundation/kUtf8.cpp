#include "foundation/kUtf8.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cstdint>

namespace vt {

size_t DecodeUtf8Char(std::string_view s, size_t pos, char32_t& out) {
  const auto b0 = uint8_t(s[pos]);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  int len = b0 >= 0xF0 && b0 < 0xF5 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 && b0 < 0xE0 ? 2 : 0;
  if (b0 >= 0xF5) len = 0;
  if (len == 0 || pos + len > s.size()) {
    out = kRawUtf8Byte | b0;
    return 1;
  }
  char32_t cp = b0 & (0x7F >> len);
  for (int i = 1; i < len; ++i) {
    const auto b = uint8_t(s[pos + i]);
    if ((b & 0xC0) != 0x80) {
      out = kRawUtf8Byte | b0;
      return 1;
    }
    cp = cp << 6 | (b & 0x3F);
  }
  // Overlong forms, surrogates and values beyond Unicode are not characters.
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    out = kRawUtf8Byte | b0;
    return 1;
  }
  out = cp;
  return size_t(len);
}

std::u32string DecodeUtf8(std::string_view s, size_t maxChars) {
  std::u32string out;
  out.reserve(std::min(s.size(), maxChars));
  for (size_t pos = 0; pos < s.size() && out.size() < maxChars;) {
    char32_t c;
    pos += DecodeUtf8Char(s, pos, c);
    out.push_back(c);
  }
  return out;
}

void EncodeUtf8Char(char32_t c, std::string& out) {
  if (c & kRawUtf8Byte)
    out.push_back(char(c & 0xFF));
  else
    AppendUtf8(c, out);
}

bool IsWellFormedUtf8(std::string_view s) {
  for (size_t pos = 0; pos < s.size();) {
    char32_t c;
    pos += DecodeUtf8Char(s, pos, c);
    if (c & kRawUtf8Byte) return false;
  }
  return true;
}

namespace {

// Unicode case rules of the C.UTF-8 locale, whatever the process locale is.
char32_t UpperChar(char32_t c) {
  if (c & kRawUtf8Byte) return c;
  if (c < 0x80) return c >= 'a' && c <= 'z' ? c - 32 : c;
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
  if (!utf8) return c;
  return char32_t(towupper_l(wint_t(c), utf8));
}

}  // namespace

size_t Utf8CutLength(std::string_view s, size_t maxBytes) {
  if (s.size() <= maxBytes) return s.size();
  size_t n = maxBytes;
  // Step back over continuation bytes to the lead byte of the cut character,
  // unless the bytes there are not a well-formed character to begin with.
  size_t lead = n;
  while (lead > 0 && n - lead < 3 && (uint8_t(s[lead]) & 0xC0) == 0x80) --lead;
  if (lead < n) {
    char32_t c;
    const size_t len = DecodeUtf8Char(s, lead, c);
    if (!(c & kRawUtf8Byte) && lead + len > n) n = lead;
  }
  return n;
}

std::string_view Utf8CutChars(std::string_view s, size_t maxChars) {
  // Every character takes a byte at least: a text of no more bytes than that
  // is whole, and is not decoded (every name of a folder listing comes here).
  if (s.size() <= maxChars) return s;
  size_t pos = 0;
  for (size_t chars = 0; pos < s.size() && chars < maxChars; ++chars) {
    char32_t c;
    pos += DecodeUtf8Char(s, pos, c);
  }
  return s.substr(0, pos);
}

std::string UpperCaseName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t pos = 0; pos < name.size();) {
    char32_t c;
    pos += DecodeUtf8Char(name, pos, c);
    EncodeUtf8Char(UpperChar(c), out);
  }
  return out;
}

bool IsUpperCaseNameOf(std::string_view upper, std::string_view name) {
  size_t at = 0;
  std::string one;
  for (size_t pos = 0; pos < name.size();) {
    const auto b = uint8_t(name[pos]);
    if (b < 0x80) {
      if (at >= upper.size() || upper[at] != char(b >= 'a' && b <= 'z' ? b - 32 : b)) return false;
      ++at;
      ++pos;
      continue;
    }
    char32_t c;
    pos += DecodeUtf8Char(name, pos, c);
    one.clear();
    EncodeUtf8Char(UpperChar(c), one);
    if (upper.substr(at, one.size()) != one) return false;
    at += one.size();
  }
  return at == upper.size();
}

namespace {

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }

}  // namespace

int CompareNamesNoCase(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  // Names are mostly ASCII: byte by byte while both are, which orders as the
  // characters do.
  while (i < a.size() && j < b.size() && uint8_t(a[i]) < 0x80 && uint8_t(b[j]) < 0x80) {
    const char x = AsciiUpper(a[i]), y = AsciiUpper(b[j]);
    if (x != y) return uint8_t(x) < uint8_t(y) ? -1 : 1;
    ++i;
    ++j;
  }
  while (i < a.size() && j < b.size()) {
    char32_t x, y;
    i += DecodeUtf8Char(a, i, x);
    j += DecodeUtf8Char(b, j, y);
    x = UpperChar(x);
    y = UpperChar(y);
    if (x != y) return x < y ? -1 : 1;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

}  // namespace vt
