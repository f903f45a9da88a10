#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "foundation/kLZpack.h"
#include "foundation/kLZunpk.h"
#include "tests/foundation/lhaArchive.h"
#include "tests/support/testEnv.h"

namespace vt {
namespace {

using Bytes = std::vector<uint8_t>;

enum class WriteMode { OneCall, ByteByByte, Blocks2048 };

Bytes Pack(const Bytes& data, WriteMode mode = WriteMode::OneCall, int maxMatch = 9) {
  Bytes out;
  std::vector<int32_t> blockSizes;
  {
    TLZpacker p(
        [&](const void* b, int32_t n) {
          blockSizes.push_back(n);
          out.insert(out.end(), static_cast<const uint8_t*>(b), static_cast<const uint8_t*>(b) + n);
        },
        maxMatch);
    switch (mode) {
      case WriteMode::OneCall: p.Write(data.data(), int64_t(data.size())); break;
      case WriteMode::ByteByByte:
        for (uint8_t b : data) p.Write(&b, 1);
        break;
      case WriteMode::Blocks2048:
        for (size_t i = 0; i < data.size(); i += 2048)
          p.Write(data.data() + i, int64_t(std::min<size_t>(2048, data.size() - i)));
        break;
    }
    EXPECT_EQ(p.TotalIn(), int64_t(data.size()));
    p.Finish();
  }
  // Output comes in whole 2048-byte blocks, the last one partly filled.
  for (size_t i = 0; i + 1 < blockSizes.size(); ++i) EXPECT_EQ(blockSizes[i], 2048);
  return out;
}

struct Source {
  const Bytes& data;
  size_t pos = 0;
  int restarts = 0;
  int32_t Read(void* b, int32_t n) {
    const size_t k = std::min(size_t(n), data.size() - pos);
    std::memcpy(b, data.data() + pos, k);
    pos += k;
    return int32_t(k);
  }
};

Bytes Unpack(const Bytes& packed, size_t length, int maxMatch = 9) {
  Source src{packed};
  TLZunPacker u([&](void* b, int32_t n) { return src.Read(b, n); }, maxMatch);
  Bytes out(length);
  u.Read(out.data(), int64_t(length));
  EXPECT_EQ(u.Position(), int64_t(length));
  return out;
}

Bytes MakeData(const std::string& kind, size_t size, uint32_t seed = 1) {
  Bytes d(size);
  std::mt19937 rng(seed);
  if (kind == "blank") {
    std::fill(d.begin(), d.end(), ' ');
  } else if (kind == "zero") {
    std::fill(d.begin(), d.end(), 0);
  } else if (kind == "random") {
    for (auto& b : d) b = uint8_t(rng());
  } else {  // text: words drawn from a small vocabulary, with line breaks
    static const char* words[] = {"disc ", "track ", "session ", "sector ", "volume ",
                                  "folder\r\n", "file ", "UDF ", "ISO 9660 ", "rescue "};
    std::string s;
    while (s.size() < size) s += words[rng() % 10];
    std::memcpy(d.data(), s.data(), size);
  }
  return d;
}

// Hand-derived: with every leaf at frequency 1 the initial tree pairs node 2i
// and 2i+1 under node 263 + i. "A" (leaf 65) climbs 65, 295, 410, 468, 497,
// 511, 518, 522 to the root: bits 1,1,0,0,1,1,0,0 from the leaf, so 0x33.
// Nine blanks match the blank-filled ring: symbol 262 (a match of 9) climbs
// 262, 394, 460, 493, 509, 517, 521, 523, so 11111000. Our encoder takes the
// nearest source (distance 1, position 0: 000 then 000000); an encoder that
// takes the farthest of the nine blanks before the start writes position 8
// (000 then 001000). Both streams must decode.
TEST(LZhuf, HandDerivedVectors) {
  EXPECT_EQ(Pack({'A'}), (Bytes{0x33}));
  EXPECT_EQ(Pack(Bytes(9, ' ')), (Bytes{0xF8, 0x00, 0x00}));
  EXPECT_TRUE(Pack({}).empty());
  EXPECT_EQ(Unpack({0x33}, 1), (Bytes{'A'}));
  EXPECT_EQ(Unpack({0xF8, 0x00, 0x00}, 9), Bytes(9, ' '));
  EXPECT_EQ(Unpack({0xF8, 0x04, 0x00}, 9), Bytes(9, ' '));
  // "AAAA": a literal, then a match of 3 at distance 1; decoding the copy
  // byte by byte repeats the one A.
  EXPECT_EQ(Unpack(Pack({'A', 'A', 'A', 'A'}), 4), (Bytes{'A', 'A', 'A', 'A'}));
}

// The published LZHUF position tables, copied by hand.
TEST(LZhuf, CanonicalPositionCodeTable) {
  static const uint8_t kLen[64] = {3, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,
                                   6, 6, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
                                   7, 7, 7, 7, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};
  static const uint8_t kCode[64] = {
      0x00, 0x20, 0x30, 0x40, 0x50, 0x58, 0x60, 0x68, 0x70, 0x78, 0x80, 0x88, 0x90,
      0x94, 0x98, 0x9C, 0xA0, 0xA4, 0xA8, 0xAC, 0xB0, 0xB4, 0xB8, 0xBC, 0xC0, 0xC2,
      0xC4, 0xC6, 0xC8, 0xCA, 0xCC, 0xCE, 0xD0, 0xD2, 0xD4, 0xD6, 0xD8, 0xDA, 0xDC,
      0xDE, 0xE0, 0xE2, 0xE4, 0xE6, 0xE8, 0xEA, 0xEC, 0xEE, 0xF0, 0xF1, 0xF2, 0xF3,
      0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF};
  const auto& t = lzhuf::PositionCodes();
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(t.len[size_t(i)], kLen[i]) << i;
    EXPECT_EQ(t.code[size_t(i)], kCode[i]) << i;
  }
  // Decoding side: 0x9D lies in the code 0x9C (6 bits) of upper value 15.
  EXPECT_EQ(t.dcode[0x9D], 15);
  EXPECT_EQ(t.dlen[0x9D], 6);
  EXPECT_EQ(t.dcode[0x1F], 0);
  EXPECT_EQ(t.dlen[0x1F], 3);
}

// 254 symbols left at frequency 1 form a subtree of depth 8; nine symbols with
// frequencies 260 times the Fibonacci numbers (less 2, to break ties) stack a
// chain of nine levels above it. Codes grow past 16 bits, and every bit of
// them must lead the decoder's walk from the root to the symbol.
TEST(LZhuf, CodesLongerThan16BitsLeadToTheirSymbol) {
  lzhuf::THuffModel m(9);
  const int fib[9] = {1, 1, 2, 3, 5, 8, 13, 21, 34};
  for (int sym = 0; sym < 9; ++sym)
    for (int i = 1; i < 260 * fib[sym] - 2; ++i) m.Update(sym);
  int longest = 0;
  for (int sym = 0; sym < m.symbols(); ++sym) {
    uint64_t code = 0;
    const int len = m.Code(sym, code);
    longest = std::max(longest, len);
    int c = m.son[size_t(m.root())];
    for (int bit = len - 1; bit >= 0; --bit) {
      ASSERT_LT(c, m.tableSize()) << "reached a leaf early, symbol " << sym;
      c = m.son[size_t(c + int((code >> bit) & 1))];
    }
    ASSERT_EQ(c - m.tableSize(), sym);
  }
  EXPECT_GT(longest, 16);
}

struct RoundTripCase {
  const char* kind;
  size_t size;
};
class LZRoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(LZRoundTrip, AllWriteModesGiveOneStreamThatDecodes) {
  const Bytes data = MakeData(GetParam().kind, GetParam().size);
  const Bytes packed = Pack(data);
  EXPECT_EQ(Pack(data, WriteMode::ByteByByte), packed);
  EXPECT_EQ(Pack(data, WriteMode::Blocks2048), packed);
  EXPECT_EQ(Unpack(packed, data.size()), data);
  // LZHUF cannot expand more than 8 times (one bit per byte at best).
  EXPECT_LE(data.size(), packed.size() * 8);
}

INSTANTIATE_TEST_SUITE_P(
    Data, LZRoundTrip,
    testing::Values(RoundTripCase{"blank", 0}, RoundTripCase{"text", 1},
                    RoundTripCase{"random", 8}, RoundTripCase{"text", 9},
                    RoundTripCase{"zero", 10}, RoundTripCase{"blank", 4097},
                    RoundTripCase{"random", 4096}, RoundTripCase{"text", 20000},
                    RoundTripCase{"zero", 72000}, RoundTripCase{"blank", 72000},
                    RoundTripCase{"random", 72000}, RoundTripCase{"text", 72000}),
    [](const auto& info) {
      return std::string(info.param.kind) + "_" + std::to_string(info.param.size);
    });

TEST(LZhuf, BlankTextMatchesTheRingFromTheFirstByte) {
  // 90 blanks: ten full-length matches; without the blank ring it would need
  // a literal first.
  const Bytes packed = Pack(Bytes(90, ' '));
  EXPECT_LE(packed.size(), 20u);
  EXPECT_EQ((packed[0] & 0xF8), 0xF8);  // the first symbol is the match of 9
}

TEST(LZhuf, SeekWithAndWithoutRestartAndReadLine) {
  const Bytes data = MakeData("text", 30000, 7);
  const Bytes packed = Pack(data);
  Source src{packed};
  TLZunPacker u([&](void* b, int32_t n) { return src.Read(b, n); });

  Bytes a(100);
  u.Seek(20000);
  u.Read(a.data(), 100);
  EXPECT_EQ(0, std::memcmp(a.data(), data.data() + 20000, 100));
  u.Seek(5);  // backward without a restart callback: ignored
  EXPECT_EQ(u.Position(), 20100);

  u.OnRestart = [&] {
    src.pos = 0;
    ++src.restarts;
  };
  u.Seek(5);
  EXPECT_EQ(src.restarts, 1);
  u.Read(a.data(), 100);
  EXPECT_EQ(0, std::memcmp(a.data(), data.data() + 5, 100));
  u.Seek(105);  // the same position: nothing happens
  EXPECT_EQ(src.restarts, 1);

  // ReadLine: a CR LF pair gives the line, then an empty line; at most 264 bytes.
  std::string text = "first\r\nsecond" + std::string(300, 'x') + "\x01tail";
  const Bytes lines(text.begin(), text.end());
  const Bytes packedLines = Pack(lines);
  Source s2{packedLines};
  TLZunPacker r([&](void* b, int32_t n) { return s2.Read(b, n); });
  std::string line;
  r.ReadLine(line);
  EXPECT_EQ(line, "first");
  r.ReadLine(line);
  EXPECT_EQ(line, "");
  r.ReadLine(line);
  EXPECT_EQ(line, "second" + std::string(258, 'x'));
  r.ReadLine(line);
  EXPECT_EQ(line, std::string(42, 'x'));
  r.ReadLine(line);
  EXPECT_EQ(line, "tail");
}

// --- The lhasa oracle: a longest match of 60 gives LHarc's "-lh1-" stream ------

TEST(LZhufOracle, LhasaUnpacksOurLh1StreamByteExact) {
  VT_REQUIRE_TOOL("lhasa");
  // Over 70 KB, mostly symbols that match little, so the root passes 0x8000
  // and the tree is rebuilt (twice) on the way.
  Bytes data = MakeData("random", 40000, 3);
  const Bytes text = MakeData("text", 30000, 4);
  const Bytes blanks(2000, ' ');
  data.insert(data.end(), text.begin(), text.end());
  data.insert(data.end(), blanks.begin(), blanks.end());
  const Bytes tail = MakeData("random", 3000, 5);
  data.insert(data.end(), tail.begin(), tail.end());
  ASSERT_GE(data.size(), 70000u);

  const Bytes packed = Pack(data, WriteMode::Blocks2048, 60);
  EXPECT_EQ(Unpack(packed, data.size(), 60), data);
  test::TempDir dir;
  test::WriteFileBytes(dir / "t.lzh", test::MakeLh1Archive("member.bin", packed, data));
  const auto r = test::Run({"lhasa", "pq", (dir / "t.lzh").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.size(), data.size());
  EXPECT_TRUE(r.out == std::string(data.begin(), data.end()));
  const auto t = test::Run({"lhasa", "t", (dir / "t.lzh").string()});
  EXPECT_EQ(t.exitCode, 0) << t.out << t.err;
}

}  // namespace
}  // namespace vt
