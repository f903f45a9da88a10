#pragma once
// Bounds-checked readers and writers of little- and big-endian integers at an
// offset into a byte span. Built from shifts: no casts of buffers to structs,
// no alignment or aliasing assumptions. A read outside the span answers 0 (or
// false from the Try* forms); callers that must tell "absent" from "zero"
// check the size first or use the Try* forms.
#include <cstddef>
#include <cstdint>
#include <span>

namespace vt {

using ByteSpan = std::span<const uint8_t>;
using MutableByteSpan = std::span<uint8_t>;

// True when [pos, pos+len) lies inside a buffer of `size` bytes; cannot overflow.
constexpr bool InBounds(size_t size, size_t pos, size_t len) {
  return pos <= size && len <= size - pos;
}

constexpr uint16_t ReadLE16(ByteSpan b, size_t pos) {
  if (!InBounds(b.size(), pos, 2)) return 0;
  return uint16_t(b[pos] | (b[pos + 1] << 8));
}
constexpr uint32_t ReadLE32(ByteSpan b, size_t pos) {
  if (!InBounds(b.size(), pos, 4)) return 0;
  return uint32_t(b[pos]) | uint32_t(b[pos + 1]) << 8 | uint32_t(b[pos + 2]) << 16 |
         uint32_t(b[pos + 3]) << 24;
}
constexpr uint64_t ReadLE64(ByteSpan b, size_t pos) {
  if (!InBounds(b.size(), pos, 8)) return 0;
  return uint64_t(ReadLE32(b, pos)) | uint64_t(ReadLE32(b, pos + 4)) << 32;
}
constexpr uint16_t ReadBE16(ByteSpan b, size_t pos) {
  if (!InBounds(b.size(), pos, 2)) return 0;
  return uint16_t(b[pos] << 8 | b[pos + 1]);
}
constexpr uint32_t ReadBE32(ByteSpan b, size_t pos) {
  if (!InBounds(b.size(), pos, 4)) return 0;
  return uint32_t(b[pos]) << 24 | uint32_t(b[pos + 1]) << 16 | uint32_t(b[pos + 2]) << 8 |
         uint32_t(b[pos + 3]);
}

// ISO 9660 both-byte-order fields (ECMA-119 7.2.3, 7.3.3): the little-endian
// half is used; `damaged` is set when the halves disagree.
struct BothEndian32 {
  uint32_t value = 0;
  bool damaged = false;
};
constexpr BothEndian32 ReadBoth32(ByteSpan b, size_t pos) {
  const uint32_t le = ReadLE32(b, pos), be = ReadBE32(b, pos + 4);
  return {le, !InBounds(b.size(), pos, 8) || le != be};
}

// Writers; a write outside the span is ignored and answers false.
constexpr bool WriteLE16(MutableByteSpan b, size_t pos, uint16_t v) {
  if (!InBounds(b.size(), pos, 2)) return false;
  b[pos] = uint8_t(v);
  b[pos + 1] = uint8_t(v >> 8);
  return true;
}
constexpr bool WriteLE32(MutableByteSpan b, size_t pos, uint32_t v) {
  if (!InBounds(b.size(), pos, 4)) return false;
  for (int i = 0; i < 4; ++i) b[pos + i] = uint8_t(v >> (8 * i));
  return true;
}
constexpr bool WriteLE64(MutableByteSpan b, size_t pos, uint64_t v) {
  if (!InBounds(b.size(), pos, 8)) return false;
  for (int i = 0; i < 8; ++i) b[pos + i] = uint8_t(v >> (8 * i));
  return true;
}
constexpr bool WriteBE32(MutableByteSpan b, size_t pos, uint32_t v) {
  if (!InBounds(b.size(), pos, 4)) return false;
  for (int i = 0; i < 4; ++i) b[pos + i] = uint8_t(v >> (24 - 8 * i));
  return true;
}

}  // namespace vt
