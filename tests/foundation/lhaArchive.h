#pragma once
// A level-0 LHA archive of one "-lh1-" member around an LZHUF stream packed
// with a longest match of 60, so that lhasa can unpack (and time) what our
// packer wrote. Shared by the LZHUF test and the LZHUF benchmark.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vt::test {

// CRC-16 of LHA: reflected polynomial 0xA001, starting at 0.
inline uint16_t LhaCrc16(const std::vector<uint8_t>& data) {
  static const std::array<uint16_t, 256> table = [] {
    std::array<uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
      uint16_t c = uint16_t(i);
      for (int k = 0; k < 8; ++k) c = (c & 1) ? uint16_t((c >> 1) ^ 0xA001) : uint16_t(c >> 1);
      t[i] = c;
    }
    return t;
  }();
  uint16_t crc = 0;
  for (uint8_t b : data) crc = uint16_t((crc >> 8) ^ table[(crc ^ b) & 0xFF]);
  return crc;
}

// The archive: the level-0 header (size, checksum, method, packed and
// original sizes, an MS-DOS date and time, attribute, level, name, CRC of the
// original), the packed bytes, and the end mark.
inline std::vector<uint8_t> MakeLh1Archive(const std::string& name, const std::vector<uint8_t>& packed,
                                           const std::vector<uint8_t>& original) {
  std::vector<uint8_t> h = {0, 0, '-', 'l', 'h', '1', '-'};  // header size and checksum set below
  auto le32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) h.push_back(uint8_t(v >> (8 * i)));
  };
  le32(uint32_t(packed.size()));
  le32(uint32_t(original.size()));
  le32(0x5A6B0000);   // an MS-DOS date and time
  h.push_back(0x20);  // attribute
  h.push_back(0);     // level 0
  h.push_back(uint8_t(name.size()));
  h.insert(h.end(), name.begin(), name.end());
  const uint16_t crc = LhaCrc16(original);
  h.push_back(uint8_t(crc));
  h.push_back(uint8_t(crc >> 8));
  h[0] = uint8_t(h.size() - 2);
  uint8_t sum = 0;
  for (size_t i = 2; i < h.size(); ++i) sum = uint8_t(sum + h[i]);
  h[1] = sum;
  h.insert(h.end(), packed.begin(), packed.end());
  h.push_back(0);  // end of archive
  return h;
}

}  // namespace vt::test
