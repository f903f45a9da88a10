#pragma once
// Masked byte patterns of the identifier, written as the rules describe them
// and turned into words at compile time:
//   hh     the byte hh
//   hh/mm  the byte hh, the bits set in mm ignored
//   +n     skip n bytes (0..63), then compare again
//   alt    the following bytes are alternatives at one position; the first
//          that matches ends the pattern's comparison
// A data word holds the byte in its low half and the ignore mask in its high
// half; a control word has the high half $FF, the new matcher state in bits
// 7-6 and the skip in bits 5-0. A malformed pattern does not compile.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace ident {

using TPattern = std::span<const uint16_t>;

namespace pattern_detail {

template <size_t N>
struct Text {
  char s[N];
  consteval Text(const char (&t)[N]) {
    for (size_t i = 0; i < N; ++i) s[i] = t[i];
  }
  constexpr std::string_view view() const { return std::string_view(s, N - 1); }
};

consteval size_t CountItems(std::string_view t) {
  size_t n = 0;
  bool in = false;
  for (char c : t) {
    if (c == ' ') {
      in = false;
    } else if (!in) {
      in = true;
      ++n;
    }
  }
  return n;
}

consteval unsigned HexDigit(char c) {
  if (c >= '0' && c <= '9') return unsigned(c - '0');
  if (c >= 'A' && c <= 'F') return unsigned(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return unsigned(c - 'a' + 10);
  throw "pattern: not a hexadecimal digit";
}

consteval unsigned HexByte(std::string_view t) {
  if (t.size() != 2) throw "pattern: a byte is two hexadecimal digits";
  return HexDigit(t[0]) * 16 + HexDigit(t[1]);
}

consteval uint16_t ParseItem(std::string_view t) {
  if (t == "alt") return 0xFF40;
  if (t[0] == '+') {
    unsigned n = 0;
    if (t.size() < 2 || t.size() > 3) throw "pattern: bad skip";
    for (char c : t.substr(1)) {
      if (c < '0' || c > '9') throw "pattern: bad skip";
      n = n * 10 + unsigned(c - '0');
    }
    if (n > 63) throw "pattern: a skip is at most 63";
    return uint16_t(0xFF00 + n);
  }
  if (t.size() == 5 && t[2] == '/') {
    const unsigned mask = HexByte(t.substr(3));
    if (mask == 0xFF) throw "pattern: a mask of $FF would be a control word";
    return uint16_t(mask << 8 | HexByte(t.substr(0, 2)));
  }
  return uint16_t(HexByte(t));
}

}  // namespace pattern_detail

template <pattern_detail::Text T>
consteval auto MakePattern() {
  constexpr std::string_view t = T.view();
  std::array<uint16_t, pattern_detail::CountItems(t)> words{};
  size_t k = 0, i = 0;
  while (i < t.size()) {
    if (t[i] == ' ') {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < t.size() && t[j] != ' ') ++j;
    words[k++] = pattern_detail::ParseItem(t.substr(i, j - i));
    i = j;
  }
  return words;
}

// The matcher shared by the file and the quick identifier: a score from 0 to
// 100, the share of compared bytes (or groups of alternatives) that matched.
template <typename ByteAtFn>
int ScorePattern(TPattern pattern, ByteAtFn byteAt) {
  unsigned state = 0, matched = 0, mismatched = 0;
  int64_t pos = 0;
  for (uint16_t w : pattern) {
    const bool control = (w >> 8) == 0xFF;
    const uint8_t value = uint8_t(w), mask = uint8_t(w >> 8);
    const auto equal = [&] { return ((byteAt(pos) ^ value) & ~mask & 0xFF) == 0; };
    const auto applyControl = [&] {
      state = (w >> 6) & 3;
      if (state <= 1) pos += w & 0x3F;
    };
    if (state == 0) {
      if (control) {
        applyControl();
      } else {
        equal() ? ++matched : ++mismatched;
        ++pos;
      }
    } else if (state == 1) {
      if (control) {
        ++mismatched;  // none of the alternatives matched
        applyControl();
      } else if (equal()) {
        ++matched;
        state = 4;
      }
    }
  }
  const unsigned total = matched + mismatched;
  return total == 0 ? 0 : int(matched * 100 / total);
}

// Patterns shared by the full and the quick identification.
namespace patterns {
inline constexpr auto kPdf = MakePattern<"25 50 44 46 2D 31 2E 30/07">();
inline constexpr auto kRtf = MakePattern<"7B 5C 72 74 66 30/07 5C">();
inline constexpr auto kQdf = MakePattern<"AC 9E BD 8F 00 00">();
inline constexpr auto kAce = MakePattern<"+7 2A 2A 41 43 45 2A 2A">();
inline constexpr auto kXml = MakePattern<"3C 3F 58/20 4D/20 4C/20 20 56/20 45/20 52/20 53/20 49/20 4F/20 4E/20 3D">();
inline constexpr auto kTiffII = MakePattern<"49 49 2A 00 00/FE +2 00/3F">();
inline constexpr auto kTiffMM = MakePattern<"4D 4D 00 2A 00/3F +2 00/FE">();
inline constexpr auto kOle2 = MakePattern<"D0 CF 11 E0 A1 B1 1A E1">();
// Pictures
inline constexpr auto kPsd = MakePattern<"38 42 50 53 00 01 00 00 00 00 00 00">();
inline constexpr auto kGif = MakePattern<"47 49 46 38 alt 37 39 +1 61">();
inline constexpr auto kBmp = MakePattern<"42 4D +4 00 00 00 00 +2 00 00 +1 00 00 00 +2 00 00 +2 00 00 01 00">();
inline constexpr auto kPng = MakePattern<"89 50 4E 47 0D 0A 1A 0A 00 00 00 +1 49 48 44 52">();
inline constexpr auto kJfif = MakePattern<"FF D8 FF E0 00 10 4A 46 49 46 00 01">();
inline constexpr auto kExif = MakePattern<"FF D8 FF E1 +2 45 78 69 66 00 00 49 49 2A 00 08 00">();
// Audio and video
inline constexpr auto kAsf = MakePattern<"30 26 B2 75 8E 66 CF 11 A6 D9 00 AA 00 62 CE 6C">();
inline constexpr auto kAvi = MakePattern<"52 49 46 46 +4 41 56 49 20 4C 49 53 54 +4 68 64 72 6C 61 76 69 68">();
inline constexpr auto kWav = MakePattern<"52 49 46 46 +4 57 41 56 45 66 6D 74 20">();
inline constexpr auto kMpegPack = MakePattern<"00 00 01 BA 21 00 01 +2 80 +2 00 00 01 BB 00 0C 80">();
inline constexpr auto kVobPack = MakePattern<"00 00 01 BA +6 01 89 C3 F8 00 00 01">();
inline constexpr auto kMpegSequence = MakePattern<"00 00 01 B3 14 00 F0 +4 A4 00 00 01 B8 00 08 00 40 00 00 01 00">();
// Archives, documents, help and finance files
inline constexpr auto kRar = MakePattern<"52 61 72 21 1A 07 00 +2 73">();
inline constexpr auto kWinWord2 = MakePattern<"9B/40 A5 2D 00 +3 04 00 00">();
inline constexpr auto kHlp = MakePattern<"3F 5F 03 00 +2 00 00 FF FF FF FF">();
inline constexpr auto kChm = MakePattern<
    "49 54 53 46 03 00 00 00 60 00 00 00 01 00 00 00 +6 00 00 "
    "10 FD 01 7C AA 7B D0 11 9E 0C 00 A0 C9 22 E6 EC "
    "11 FD 01 7C AA 7B D0 11 9E 0C 00 A0 C9 22 E6 EC "
    "60 00 00 00 00 00 00 00">();
inline constexpr auto kQsd = MakePattern<"51 57 20 56 65 72 2E 20 30/07 2E 30/07">();
inline constexpr auto kQel = MakePattern<"+48 +44 51 45 4C 20 30/07 2E 30/07">();
}  // namespace patterns

// A pack header (ISO 11172-1 or ISO 13818-1): an MPEG-1 system stream or a
// DVD video object, whichever pattern fits better, lowered by half the
// other's score. The full and the quick identifier both answer through it.
template <class TIdentifier>
bool IdentifyMpegPack(TIdentifier& id) {
  const int m = id.MatchPattern("mpeg", patterns::kMpegPack, true);
  const int v = id.MatchPattern("vob", patterns::kVobPack, true);
  if (m <= 30 && v <= 30) return false;
  if (m > v) {
    id.SetResult("mpeg", m - v / 2);
  } else {
    id.SetResult("vob", v - m / 2);
  }
  return true;
}

}  // namespace ident
