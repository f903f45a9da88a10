#include "foundation/kStreams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

namespace vt {
namespace {

void Fill(TMemoryStreamEx& s, int records, uint8_t seed) {
  for (int i = 0; i < records; ++i) {
    auto* r = static_cast<uint8_t*>(s.AppendRecord());
    std::memset(r, uint8_t(seed + i), size_t(s.RecordSize()));
  }
}

TEST(MemoryStreamEx, RecordAddressing) {
  TMemoryStreamEx s(441);
  Fill(s, 1, 7);
  EXPECT_EQ(s.GetRecord(0), s.Memory());
  EXPECT_EQ(s.GetRecord(1), nullptr);
  EXPECT_EQ(s.GetRecord(-1), nullptr);
  EXPECT_EQ(s.GetRecord(INT32_MAX), nullptr);  // offset beyond 32 bits
  EXPECT_EQ(s.GetRecordCount(), 1);
  EXPECT_THROW(TMemoryStreamEx(0), EStreamError);
}

TEST(MemoryStreamEx, AppendStreamRefusesMismatchAndCopiesInOneBlock) {
  TMemoryStreamEx a(4), other(5), empty(4);
  Fill(a, 3, 1);
  Fill(other, 2, 9);
  EXPECT_EQ(a.AppendStream(nullptr), nullptr);
  EXPECT_EQ(a.AppendStream(&other), nullptr);
  EXPECT_EQ(a.AppendStream(&empty), nullptr);
  EXPECT_EQ(a.GetRecordCount(), 3);

  TMemoryStreamEx b(4);
  Fill(b, 2, 50);
  auto* first = static_cast<uint8_t*>(a.AppendStream(&b));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, a.GetRecord(3));
  EXPECT_EQ(a.GetRecordCount(), 5);
  EXPECT_EQ(*static_cast<uint8_t*>(a.GetRecord(4)), 51);
}

TEST(MemoryStreamEx, AppendStreamOntoItselfDoublesContents) {
  TMemoryStreamEx s(441);
  Fill(s, 100, 0);  // large enough that growing moves the block
  ASSERT_NE(s.AppendStream(&s), nullptr);
  ASSERT_EQ(s.GetRecordCount(), 200);
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(std::memcmp(s.GetRecord(i), s.GetRecord(i + 100), 441), 0) << i;
}

TEST(MemoryStreamEx, DeleteRecord) {
  TMemoryStreamEx s(2);
  Fill(s, 4, 10);  // records 10, 11, 12, 13
  s.DeleteRecord(-1);
  s.DeleteRecord(4);
  EXPECT_EQ(s.GetRecordCount(), 4);
  s.DeleteRecord(1);
  ASSERT_EQ(s.GetRecordCount(), 3);
  EXPECT_EQ(*static_cast<uint8_t*>(s.GetRecord(1)), 12);
  s.DeleteRecord(2);  // the last: nothing moves
  EXPECT_EQ(s.Size(), 4);
  EXPECT_EQ(*static_cast<uint8_t*>(s.GetRecord(0)), 10);
  EXPECT_EQ(*static_cast<uint8_t*>(s.GetRecord(1)), 12);
}

TEST(MemoryStreamEx, GrowthRule) {
  TMemoryStreamEx s(10);
  s.SetGrowth(101);
  EXPECT_EQ(s.Growth(), 20);
  s.SetSize(100);  // below 40960: 120 bytes, whole records
  EXPECT_EQ(s.Capacity(), 120);
  EXPECT_FALSE(s.IsLargeBlock());
  s.SetSize(110);  // inside the capacity: nothing moves
  EXPECT_EQ(s.Capacity(), 120);

  TMemoryStreamEx exact(7);
  exact.SetGrowth(0);  // exact growth, rounded to records, always on the heap
  exact.SetSize(700);
  EXPECT_EQ(exact.Capacity(), 700);
  exact.SetSize(70000);
  EXPECT_EQ(exact.Capacity(), 70000);
  EXPECT_FALSE(exact.IsLargeBlock());

  TMemoryStreamEx odd(441);
  odd.SetGrowth(0);
  odd.SetSize(10);  // a request below one record is still granted whole
  EXPECT_GE(odd.Capacity(), 10);
}

TEST(MemoryStreamEx, LargeBlocksKeepContentsBothWays) {
  TMemoryStreamEx s(1);
  std::vector<uint8_t> data(50000);
  std::iota(data.begin(), data.end(), uint8_t(0));
  s.Write(data.data(), 30000);
  EXPECT_FALSE(s.IsLargeBlock());
  s.Write(data.data() + 30000, 20000);  // past 40960: 8 KB steps, large block
  EXPECT_TRUE(s.IsLargeBlock());
  EXPECT_EQ(s.Capacity() % 8192, 0);
  EXPECT_EQ(std::memcmp(s.Memory(), data.data(), data.size()), 0);
  s.SetSize(1000);  // back below the threshold: on the heap again
  EXPECT_FALSE(s.IsLargeBlock());
  EXPECT_EQ(s.Capacity(), 1200);
  EXPECT_EQ(std::memcmp(s.Memory(), data.data(), 1000), 0);
  EXPECT_EQ(s.Position(), 1000);  // kept within the new size
}

// A path table or folder of tens of thousands of records is appended one
// record at a time: the block must grow by a share of what it holds, not by
// a fixed step, or every step copies the whole stream. Each kind of stream
// is written in small pieces to 16 MB; its bytes survive every move and its
// capacity changes a logarithmic number of times (2,000 with 8 KB steps).
TEST(MemoryStreams, GrowGeometricallyAndKeepTheirBytes) {
  constexpr int64_t kTotal = 16 << 20;
  constexpr int kPiece = 97;  // odd, so pieces straddle every step
  std::vector<uint8_t> piece(kPiece);
  const auto fill = [&](TMemoryStream& s, auto&& append) {
    int changes = 0;
    int64_t last = s.Capacity(), written = 0;
    for (uint32_t n = 0; written < kTotal; ++n, written += kPiece) {
      for (int i = 0; i < kPiece; ++i) piece[size_t(i)] = uint8_t((n * 131 + uint32_t(i)) >> 3);
      append(piece.data());
      if (s.Capacity() != last) ++changes, last = s.Capacity();
      ASSERT_GE(s.Capacity(), s.Size());
    }
    EXPECT_EQ(s.Size(), written);
    EXPECT_EQ(s.Position(), written);
    EXPECT_LT(changes, 100);
    for (uint32_t n = 0; int64_t(n) * kPiece < written; ++n)
      for (int i = 0; i < kPiece; ++i)
        ASSERT_EQ(s.Memory()[size_t(n) * kPiece + size_t(i)], uint8_t((n * 131 + uint32_t(i)) >> 3))
            << "piece " << n << " byte " << i;
  };
  {
    TMemoryStream plain;
    fill(plain, [&](const uint8_t* p) { plain.WriteBuffer(p, kPiece); });
    plain.SetSize(1000);  // an explicit size is still the size asked for
    EXPECT_EQ(plain.Size(), 1000);
    EXPECT_EQ(plain.Position(), 1000);
    EXPECT_EQ(plain.Memory()[999], uint8_t((10u * 131 + 29) >> 3));
  }
  {
    TMemoryStreamEx records(kPiece);
    fill(records, [&](const uint8_t* p) {
      std::memcpy(records.AppendRecord(), p, kPiece);
      records.Seek(0, TSeekOrigin::soEnd);
    });
    EXPECT_TRUE(records.IsLargeBlock());
    EXPECT_EQ(records.Capacity() % 8192, 0);
    EXPECT_EQ(records.GetRecordCount(), int32_t(records.Size() / kPiece));
  }
}

TEST(MemoryStream, ReadWriteSeek) {
  TMemoryStream m;
  const char text[] = "record streams";
  m.WriteBuffer(text, sizeof text);
  m.SetPosition(7);
  char out[100] = {};
  EXPECT_EQ(m.Read(out, sizeof out), int64_t(sizeof text) - 7);
  EXPECT_STREQ(out, "streams");
  m.SetPosition(0);
  EXPECT_THROW(m.ReadBuffer(out, sizeof out), EStreamError);  // fewer bytes than asked
}

}  // namespace
}  // namespace vt
