/*
 * Tests the byte helpers over a fixed eight-byte buffer: little- and big-endian reads, a zero
 * result when a read would pass the end or overflow its offset, a both-endian read that keeps the
 * little half and flags disagreement, and writes that refuse to go out of range.
 */
#include "foundation/kBytes.h"

#include <gtest/gtest.h>

#include <array>

namespace vt {
namespace {

constexpr std::array<uint8_t, 8> kBuf{0x01, 0x02, 0x03, 0x04, 0x04, 0x03, 0x02, 0x01};

TEST(Bytes, ReadsBothOrdersAndRefusesOutOfBounds) {
  ByteSpan b(kBuf);
  EXPECT_EQ(ReadLE16(b, 0), 0x0201);
  EXPECT_EQ(ReadBE16(b, 0), 0x0102);
  EXPECT_EQ(ReadLE32(b, 0), 0x04030201u);
  EXPECT_EQ(ReadBE32(b, 0), 0x01020304u);
  EXPECT_EQ(ReadLE64(b, 0), 0x0102030404030201ull);
  // Offset 5 plus 4 bytes needs 9 of the 8, so the read gives 0.
  EXPECT_EQ(ReadLE32(b, 5), 0u);           // straddles the end
  EXPECT_EQ(ReadLE16(b, SIZE_MAX), 0u);    // offset that would overflow
  EXPECT_FALSE(InBounds(8, 7, 2));
  EXPECT_TRUE(InBounds(8, 8, 0));
}

TEST(Bytes, BothEndianFieldsUseLittleHalfAndMarkDisagreement) {
  ByteSpan b(kBuf);
  auto v = ReadBoth32(b, 0);
  EXPECT_EQ(v.value, 0x04030201u);
  EXPECT_FALSE(v.damaged);
  std::array<uint8_t, 8> bad = kBuf;
  // Byte 7 lies in the big-endian half only, so the value holds but damaged is set.
  bad[7] = 0xFF;
  v = ReadBoth32(ByteSpan(bad), 0);
  EXPECT_EQ(v.value, 0x04030201u);
  EXPECT_TRUE(v.damaged);
}

TEST(Bytes, WritersRoundTripAndIgnoreOutOfBounds) {
  std::array<uint8_t, 4> out{};
  EXPECT_TRUE(WriteBE32(MutableByteSpan(out), 0, 0xA1B2C3D4));
  EXPECT_EQ(ReadBE32(ByteSpan(out), 0), 0xA1B2C3D4u);
  EXPECT_TRUE(WriteLE16(MutableByteSpan(out), 2, 0x1234));
  EXPECT_EQ(ReadLE16(ByteSpan(out), 2), 0x1234);
  // Offset 1 plus 4 bytes passes the 4-byte end, so nothing is written.
  EXPECT_FALSE(WriteLE32(MutableByteSpan(out), 1, 1));
}

}  // namespace
}  // namespace vt
