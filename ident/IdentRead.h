#pragma once
// Little- and big-endian field readers over byte buffers that the rules
// have already read in full (the length is checked by the bounded read), and
// over buffers whose length the file itself declared.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ident {

inline uint16_t LE16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t LE32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t LE64(const uint8_t* p) { return uint64_t(LE32(p)) | uint64_t(LE32(p + 4)) << 32; }
inline uint16_t BE16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t BE32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// A field of a buffer of declared length: 0 when the buffer ends before the
// field does (a field is read only from the bytes actually present).
inline uint16_t LE16In(const std::vector<uint8_t>& b, size_t pos) {
  return pos <= b.size() && b.size() - pos >= 2 ? LE16(b.data() + pos) : 0;
}

}  // namespace ident
