#pragma once
// The records exchanged between the program and libident.so, and the three
// entry points. This header is shared by both sides: the library fills the
// records, the program allocates and owns them.
//
// Text fields are length-prefixed strings of 256 bytes (one length byte, up
// to 255 bytes of UTF-8, not zero-terminated). Integers are little-endian.
// Both records are packed. The quick record's buffer address takes the
// platform's pointer size, so every field after it moves with it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace ident {

inline constexpr uint32_t kIdentifierVersion = 0x01000001;

#pragma pack(push, 1)

struct TShortText {
  uint8_t Length;
  char Text[255];
};

struct TIdentifierInfo {
  TShortText Folder;        // in: folder of the file
  TShortText FileName;      // in: name of the file inside the folder
  TShortText ProposedName;  // out: cleaned base, ".", proposed extension
  TShortText Description;   // out: description of the type
  int64_t DataLength;       // out: length the format declares (only with State 2)
  uint8_t State;            // out: 0 error, 1 not identified, 2 identified
  uint8_t Reliability;      // out: 0 to 100
  uint8_t Reserved;         // never touched by the library
};

struct TIdentifierQuickInfo {
  const uint8_t* Data;     // in: the first bytes of a file
  int32_t Count;           // in: valid bytes at Data
  TShortText Extension;    // out: proposed extension, no leading "."
  TShortText Description;  // out: description of the type
  int64_t FileSize;        // in: size of the whole file; not read by the library
  uint8_t State;           // out: 0 error, 1 not identified, 2 identified
  uint8_t Reliability;     // out: 0 to 100
  uint8_t Reserved;        // never touched by the library
};

#pragma pack(pop)

static_assert(sizeof(TShortText) == 256);
static_assert(offsetof(TIdentifierInfo, Folder) == 0);
static_assert(offsetof(TIdentifierInfo, FileName) == 256);
static_assert(offsetof(TIdentifierInfo, ProposedName) == 512);
static_assert(offsetof(TIdentifierInfo, Description) == 768);
static_assert(offsetof(TIdentifierInfo, DataLength) == 1024);
static_assert(offsetof(TIdentifierInfo, State) == 1032);
static_assert(offsetof(TIdentifierInfo, Reliability) == 1033);
static_assert(offsetof(TIdentifierInfo, Reserved) == 1034);
static_assert(sizeof(TIdentifierInfo) == 1035);

inline constexpr size_t kPtr = sizeof(void*);
static_assert(offsetof(TIdentifierQuickInfo, Data) == 0);
static_assert(offsetof(TIdentifierQuickInfo, Count) == kPtr);
static_assert(offsetof(TIdentifierQuickInfo, Extension) == kPtr + 4);
static_assert(offsetof(TIdentifierQuickInfo, Description) == kPtr + 260);
static_assert(offsetof(TIdentifierQuickInfo, FileSize) == kPtr + 516);
static_assert(offsetof(TIdentifierQuickInfo, State) == kPtr + 524);
static_assert(offsetof(TIdentifierQuickInfo, Reliability) == kPtr + 525);
static_assert(offsetof(TIdentifierQuickInfo, Reserved) == kPtr + 526);
static_assert(sizeof(TIdentifierQuickInfo) == kPtr + 527);

// The length of `s` cut to at most `max` bytes without splitting a UTF-8
// sequence (continuation bytes are 10xxxxxx).
inline size_t Utf8CutLength(std::string_view s, size_t max) {
  if (s.size() <= max) return s.size();
  size_t n = max;
  while (n > 0 && (uint8_t(s[n]) & 0xC0) == 0x80) --n;
  return n;
}

inline std::string GetText(const TShortText& t) { return std::string(t.Text, t.Length); }

inline void SetText(TShortText& t, std::string_view s) {
  const size_t n = Utf8CutLength(s, sizeof t.Text);
  std::memcpy(t.Text, s.data(), n);
  t.Length = uint8_t(n);
}

}  // namespace ident

// The entry points, C linkage, bound by name.
extern "C" {
using IdentifierGetVersionFn = uint32_t (*)();
using IdentifierGetInfoFn = bool (*)(ident::TIdentifierInfo*);
using IdentifierGetQuickFn = bool (*)(ident::TIdentifierQuickInfo*);
}

extern "C" {
uint32_t IdentifierGetVersion();
bool IdentifierGetInfo(ident::TIdentifierInfo* info);
bool IdentifierGetQuick(ident::TIdentifierQuickInfo* info);
}
