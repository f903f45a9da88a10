/*
 * Converts text among Windows-1252, UTF-8, UTF-16LE and UTF-32, and tests letters and digits with
 * a table lookup instead of the locale. Utf8SequenceLength is the one UTF-8 validator:
 * IsValidUtf8, DecodeUtf8 and AppendSanitizedUtf8 step through their text with it. AppendUtf8 is
 * the one encoder: EncodeUtf8, Cp1252ToUtf8 and Utf16LeToUtf8 emit through it. The trimming and
 * ASCII case helpers work on bytes and leave every byte of 0x80 and above as it is.
 */
#include "ident/kStrUtils.h"

#include <algorithm>
#include <iterator>

namespace ident {

namespace {

// An inclusive range; the table below must stay sorted by first and free of overlaps, or the
// binary search in IsCharAlphaNumeric misses letters.
struct CharRange {
  char32_t first, last;
};

// Blocks of letters and decimal digits beyond ASCII. Deliberately coarse: the
// identifier needs the test for name cleaning and text statistics, where a
// letter of any script must count as a letter.
constexpr CharRange kAlnumRanges[] = {
    {0x00AA, 0x00AA}, {0x00B5, 0x00B5}, {0x00BA, 0x00BA}, {0x00C0, 0x00D6}, {0x00D8, 0x00F6},
    {0x00F8, 0x02C1}, {0x02C6, 0x02D1}, {0x02E0, 0x02E4}, {0x0370, 0x0374}, {0x0376, 0x037D},
    {0x0386, 0x0386}, {0x0388, 0x03F5}, {0x03F7, 0x0481}, {0x048A, 0x052F}, {0x0531, 0x0556},
    {0x0561, 0x0587}, {0x05D0, 0x05EA}, {0x05F0, 0x05F2}, {0x0620, 0x064A}, {0x0660, 0x0669},
    {0x066E, 0x06D3}, {0x06F0, 0x06FF}, {0x0900, 0x0DFF}, {0x0E01, 0x0E30}, {0x0E40, 0x0E46},
    {0x0E50, 0x0E59}, {0x10A0, 0x10FF}, {0x1100, 0x11FF}, {0x1E00, 0x1FBC}, {0x1FC2, 0x1FCC},
    {0x1FD0, 0x1FDB}, {0x1FE0, 0x1FEC}, {0x1FF2, 0x1FFC}, {0x2071, 0x2071}, {0x207F, 0x207F},
    {0x2090, 0x209C}, {0x2102, 0x2102}, {0x2107, 0x2107}, {0x210A, 0x2113}, {0x2115, 0x2115},
    {0x2119, 0x211D}, {0x2124, 0x2124}, {0x2126, 0x2126}, {0x2128, 0x2128}, {0x212A, 0x212D},
    {0x212F, 0x2139}, {0x2C00, 0x2CE4}, {0x3041, 0x3096}, {0x309D, 0x309F}, {0x30A1, 0x30FA},
    {0x30FC, 0x30FF}, {0x3105, 0x312F}, {0x3131, 0x318E}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF},
    {0xA000, 0xA48C}, {0xAC00, 0xD7A3}, {0xF900, 0xFAFF}, {0xFF10, 0xFF19}, {0xFF21, 0xFF3A},
    {0xFF41, 0xFF5A}, {0xFF66, 0xFFDC}, {0x20000, 0x2FA1F},
};

// Windows-1252 0x80..0x9F; 0 marks the five unassigned positions, which map
// to the C1 control of the same value (as the system's own conversion does).
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

}  // namespace

char32_t Cp1252Char(uint8_t b) {
  // Only 0x80..0x9F goes through the table; a zero entry falls through, so every byte maps to some
  // character and the call never fails (0x41 gives 0x41).
  if (b >= 0x80 && b < 0xA0 && kCp1252High[b - 0x80] != 0) return kCp1252High[b - 0x80];
  return b;
}

bool IsCharAlphaNumeric(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  // upper_bound finds the first range starting above c, so the range before it is the only one
  // that can hold c. For example, 0x80 lies below the first range's start, the iterator is begin,
  // and the answer is false.
  const auto it = std::upper_bound(std::begin(kAlnumRanges), std::end(kAlnumRanges), c,
                                   [](char32_t v, const CharRange& r) { return v < r.first; });
  if (it == std::begin(kAlnumRanges)) return false;
  return c <= std::prev(it)->last;
}

void AppendUtf8(std::string& out, char32_t c) {
  // The byte count follows from the thresholds. For example, 0xE9 is below 0x800, so the bytes are
  // 0xC0|(0xE9>>6)=0xC3 and 0x80|(0xE9&0x3F)=0xA9.
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

int Utf8SequenceLength(std::string_view s, size_t pos) {
  const auto at = [&](size_t i) { return uint8_t(s[i]); };
  // pos must be below s.size(): the lead byte is read with no check.
  const uint8_t b = at(pos);
  int len;
  // The narrowed second-byte ranges reject overlong forms (after E0 and F0), surrogates (after ED)
  // and values past U+10FFFF (after F4). Leads 0x80..0xC1 and 0xF5 and above fall to the final
  // else and answer 0.
  uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte (RFC 3629)
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (int i = 1; i < len; ++i) {
    // Bytes are checked in order, so a bad byte before the text's end answers 0; -1 means every
    // byte present was valid.
    if (pos + i >= s.size()) return -1;
    const uint8_t c = at(pos + i);
    if (i == 1 ? (c < lo || c > hi) : (c & 0xC0) != 0x80) return 0;
  }
  return len;
}

bool IsValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const int n = Utf8SequenceLength(s, i);
    // A sequence cut by the end fails too (-1), as a bad one does (0). An empty text is valid.
    if (n <= 0) return false;
    i += size_t(n);
  }
  return true;
}

std::u32string DecodeUtf8(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const int n = Utf8SequenceLength(s, i);
    const uint8_t b = uint8_t(s[i]);
    // Only the one byte is taken as Windows-1252 and the scan resumes right after it, so each
    // stray continuation byte of a broken sequence becomes a character of its own.
    if (n <= 0) {
      out += Cp1252Char(b);
      ++i;
      continue;
    }
    // The lead's payload bits are masked by length and six bits are shifted in per continuation
    // byte. For example, C3 A9 gives 0xC3&0x1F=3, then (3<<6)|0x29=0xE9.
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < n; ++k) c = (c << 6) | (uint8_t(s[i + k]) & 0x3F);
    out += c;
    i += size_t(n);
  }
  return out;
}

std::string EncodeUtf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) AppendUtf8(out, c);
  return out;
}

std::string Cp1252ToUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) AppendUtf8(out, Cp1252Char(uint8_t(c)));
  return out;
}

std::string LegacyToUtf8(std::string_view s) {
  // The decision covers the whole text: a single invalid byte makes every byte Windows-1252,
  // including valid multi-byte sequences, which then come out as several characters each.
  return IsValidUtf8(s) ? std::string(s) : Cp1252ToUtf8(s);
}

// data must hold 2*count bytes.
std::string Utf16LeToUtf8(const uint8_t* data, size_t count) {
  std::string out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    char32_t c = char32_t(data[2 * i] | data[2 * i + 1] << 8);
    // A high surrogate followed by a low one is combined. For example, D83D DE00 gives
    // 0x10000+(0x3D<<10)+0x200=0x1F600, and the low unit is skipped.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count) {
      const char32_t d = char32_t(data[2 * i + 2] | data[2 * i + 3] << 8);
      if (d >= 0xDC00 && d <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00));
        ++i;
        continue;
      }
    }
    // This covers a lone low surrogate, or a high one not followed by a low one (also when it is
    // the last unit).
    if (c >= 0xD800 && c <= 0xDFFF) c = '?';
    AppendUtf8(out, c);
  }
  return out;
}

size_t AppendSanitizedUtf8(std::string_view block, bool final, std::string& out) {
  size_t i = 0;
  while (i < block.size()) {
    const int n = Utf8SequenceLength(block, i);
    if (n > 0) {
      out.append(block.substr(i, size_t(n)));
      i += size_t(n);
    } else if (n < 0 && !final) {
      break;  // cut by the block's end: the caller reads it again with the next block
    } else {
      out += '?';
      ++i;
    }
  }
  // The index of the first byte not consumed is returned, which is the start of the cut sequence
  // when the loop broke.
  return i;
}

std::string TrimText(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && uint8_t(s[b]) <= 32) ++b;
  while (e > b && uint8_t(s[e - 1]) <= 32) --e;
  return std::string(s.substr(b, e - b));
}

std::string TrimRightText(std::string_view s) {
  size_t e = s.size();
  while (e > 0 && uint8_t(s[e - 1]) <= 32) --e;
  return std::string(s.substr(0, e));
}

std::string UpperAscii(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = UpperAsciiChar(c);
  return r;
}

std::string LowerAscii(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return r;
}

bool SameTextAscii(std::string_view a, std::string_view b) {
  // The comparison is of byte lengths, and only ASCII letters fold, so é and É differ.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpperAsciiChar(a[i]) != UpperAsciiChar(b[i])) return false;
  return true;
}

bool StartsTextAscii(std::string_view s, std::string_view prefix) {
  // An empty prefix always matches.
  return s.size() >= prefix.size() && SameTextAscii(s.substr(0, prefix.size()), prefix);
}

}  // namespace ident
