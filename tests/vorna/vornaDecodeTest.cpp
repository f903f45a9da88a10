// Round trips through the built library, progress, the inflate bound, the
// checks that only a failing device shows (through the decoder's stream seam),
// and the library's exported surface.
#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>

#include "tests/support/testEnv.h"
#include "tests/vorna/vornaContainerBuilder.h"
#include "tests/vorna/vornaLibrary.h"

namespace vt::test::vorna {
namespace {

namespace fs = std::filesystem;

std::vector<int32_t> g_percents;
bool Record(int32_t p) {
  g_percents.push_back(p);
  return true;
}

struct MixCase {
  const char* name;
  std::vector<TBlockInput> blocks;
};
void PrintTo(const MixCase& c, std::ostream* os) { *os << c.name; }

std::vector<MixCase> Mixes() {
  std::vector<MixCase> m;
  m.push_back({"OneFullCompressedBlock", {{TextLike(131072, 10)}}});
  m.push_back({"OneStoredByte", {{{0x42}, false}}});
  std::vector<TBlockInput> mixed;
  for (uint32_t i = 0; i < 12; ++i) {
    const size_t size = i == 5 ? 1 : 131072 - (i * 7919) % 60000;
    switch (i % 4) {
      case 0: mixed.push_back({TextLike(size, i), true, 0, 9}); break;
      case 1: mixed.push_back({RandomBytes(size, i), false, i}); break;
      case 2: mixed.push_back({RandomBytes(size, i), true, 3, 1}); break;  // deflate's stored blocks
      case 3: mixed.push_back({std::vector<uint8_t>(size, uint8_t(i)), true, 2, 0}); break;
    }
  }
  mixed.push_back({{}, true});  // an empty zlib stream, nothing decoded
  mixed.push_back({TextLike(131072, 99), false, 17});
  m.push_back({"TwelveMixedBlocks", mixed});
  return m;
}

class VornaRoundTrip : public ::testing::TestWithParam<MixCase> {};

TEST_P(VornaRoundTrip, OutputEqualsPlainInputAndProgressRisesTo100) {
  auto& lib = VornaLibrary::Get();
  ASSERT_NE(lib.entry07, nullptr);
  const TBuiltContainer c = BuildContainer(GetParam().blocks);
  TempDir dir;
  c.WriteTo(dir / "packed");
  g_percents.clear();
  uint32_t checks = 0;
  ASSERT_TRUE(lib.entry07(Record, (dir / "packed").c_str(), (dir / "plain").c_str(), &checks));
  EXPECT_EQ(checks, 0u);
  EXPECT_TRUE(ReadFileBytes(dir / "plain") == c.plain);
  ASSERT_EQ(g_percents.size(), GetParam().blocks.size());
  EXPECT_TRUE(std::is_sorted(g_percents.begin(), g_percents.end()));
  EXPECT_EQ(g_percents.back(), 100);
}

INSTANTIATE_TEST_SUITE_P(Mixes, VornaRoundTrip, ::testing::ValuesIn(Mixes()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VornaProgress, PercentIsClampedAndSkippedWithoutATotal) {
  auto& lib = VornaLibrary::Get();
  ASSERT_NE(lib.entry07, nullptr);
  TBuiltContainer c = BuildContainer({{TextLike(50000, 1)}, {RandomBytes(30000, 2), false}});
  TempDir dir;
  struct {
    int64_t total;
    std::vector<int32_t> expected;
  } cases[] = {{1, {100, 100}}, {0, {}}, {-5, {}}, {160000, {31, 50}}};
  for (const auto& tc : cases) {
    c.SetLE64(kHdrTotalDecodedSize, tc.total);
    c.WriteTo(dir / "packed");
    g_percents.clear();
    uint32_t checks = 0;
    EXPECT_TRUE(lib.entry07(Record, (dir / "packed").c_str(), (dir / "plain").c_str(), &checks));
    EXPECT_EQ(g_percents, tc.expected) << "total " << tc.total;
  }
}

// A stream of 64 MB of zeros claims one block: it must stop after one block's
// worth of output.
TBuiltContainer Bomb() {
  TBuiltContainer c = BuildContainer({{TextLike(1000, 4)}, {TextLike(131072, 5)}, {TextLike(500, 6)}});
  const std::vector<uint8_t> bomb = ZlibCompress(std::vector<uint8_t>(64u << 20, 0), 9);
  EXPECT_LE(bomb.size(), 131072u);
  // Put the bomb in place of block 1; block 2's bytes move after it.
  TBuiltContainer b = BuildContainer({{TextLike(1000, 4)}, {std::vector<uint8_t>(bomb.size()), false},
                                      {TextLike(500, 6)}});
  std::copy(bomb.begin(), bomb.end(), b.bytes.begin() + long(b.sourceOffsets[1]));
  b.SetRecord(1, RecordField::Compressed, 1);
  b.SetRecord(1, RecordField::DecodedLength, 131072);
  b.SetRecord(2, RecordField::OutputOffset, 1000 + 131072);
  b.plain = c.plain;
  b.plainLengths = c.plainLengths;
  b.plainOffsets = c.plainOffsets;
  return b;
}

TEST(VornaInflateBound, BombFailsCheck17WithinOneBlock) {
  auto& lib = VornaLibrary::Get();
  ASSERT_NE(lib.entry07, nullptr);
  const TBuiltContainer b = Bomb();
  TempDir dir;
  b.WriteTo(dir / "packed");
  const auto out = dir / "plain";

  uint32_t checks = 0;
  EXPECT_FALSE(lib.entry07(nullptr, (dir / "packed").c_str(), out.c_str(), &checks));
  EXPECT_EQ(checks, 1u << 17);
  EXPECT_FALSE(fs::exists(out));

  // Tolerated: the block is 131072 zeros and the next block follows it.
  checks = 1u << 17;
  EXPECT_TRUE(lib.entry07(nullptr, (dir / "packed").c_str(), out.c_str(), &checks));
  EXPECT_EQ(checks, 1u << 17);
  EXPECT_TRUE(ReadFileBytes(out) == b.PlainWithZeroBlocks({1}));
}

// Records that all read one zlib stream of 128 KB of zeros; record i claims
// output offset i x 131072. With honest lengths (the stream's length, a whole
// block) 4000 of them make the 176 KB file that would decode to 524 MB. With
// wrong ones (stored 0, so a whole block is read, and decoded 0, so the table
// claims no output) the stream is followed by filler up to 128 KB of data.
std::vector<uint8_t> CopiesOfOneStream(size_t count, bool wrongLengths) {
  TBuiltContainer c = BuildContainer({});
  const auto stream = ZlibCompress(std::vector<uint8_t>(131072, 0), 9);
  c.tableEnd = 131 + 44 * count;
  c.bytes.resize(c.tableEnd, 0x5A);
  for (size_t i = 0; i < count; ++i) {
    c.SetRecord(i, RecordField::Compressed, 1);
    c.SetRecord(i, RecordField::OutputOffset, int64_t(i) * 131072);
    c.SetRecord(i, RecordField::DecodedLength, wrongLengths ? 0 : 131072);
    c.SetRecord(i, RecordField::SourceOffset, int64_t(c.tableEnd));
    c.SetRecord(i, RecordField::StoredLength, wrongLengths ? 0 : int64_t(stream.size()));
    c.SetRecord(i, RecordField::LengthAdjustment, 0);
  }
  c.bytes.insert(c.bytes.end(), stream.begin(), stream.end());
  if (wrongLengths) c.bytes.resize(c.tableEnd + 131072, 0);
  c.SetLE64(kHdrTotalDecodedSize, int64_t(count) * 131072);
  c.SetLE64(kHdrContainerSize, int64_t(c.bytes.size()));
  c.SetLE32(kHdrTableEnd, uint32_t(c.tableEnd));
  return c.bytes;
}

// An output that only counts what it is given.
class CountingStream : public ::vorna::TVornaStream {
 public:
  int64_t Size() override { return written; }
  size_t ReadAt(uint8_t*, size_t, int64_t) override { return 0; }
  size_t Write(const uint8_t*, size_t len) override {
    written += int64_t(len);
    return len;
  }
  int64_t Position() override { return written; }
  int64_t written = 0;
};

// Streams that fail where a real device would.
class MemStream : public ::vorna::TVornaStream {
 public:
  MemStream(std::vector<uint8_t> b, int64_t failFrom, int64_t failTo)
      : bytes_(std::move(b)), failFrom_(failFrom), failTo_(failTo) {}
  int64_t Size() override { return int64_t(bytes_.size()); }
  size_t ReadAt(uint8_t* buf, size_t len, int64_t offset) override {
    size_t n = 0;
    for (; n < len && offset + int64_t(n) < Size(); ++n) {
      const int64_t at = offset + int64_t(n);
      if (at >= failFrom_ && at < failTo_) break;
      buf[n] = bytes_[size_t(at)];
    }
    return n;
  }
  size_t Write(const uint8_t*, size_t) override { return 0; }
  int64_t Position() override { return 0; }

 private:
  std::vector<uint8_t> bytes_;
  int64_t failFrom_, failTo_;
};

class SinkStream : public ::vorna::TVornaStream {
 public:
  explicit SinkStream(size_t capacity) : capacity_(capacity) {}
  int64_t Size() override { return int64_t(data.size()); }
  size_t ReadAt(uint8_t*, size_t, int64_t) override { return 0; }
  size_t Write(const uint8_t* buf, size_t len) override {
    const size_t n = std::min(len, capacity_ - data.size());
    data.insert(data.end(), buf, buf + n);
    return n;
  }
  int64_t Position() override { return int64_t(data.size()); }
  std::vector<uint8_t> data;

 private:
  size_t capacity_;
};

struct StreamCase {
  const char* name;
  int64_t failFrom, failTo;  // unreadable bytes of the compressed file (by record/block)
  size_t outCapacity;
  uint32_t tolerated;
  int stopCheck;  // -1: completes
  uint32_t failed;
  std::function<std::vector<uint8_t>(const TBuiltContainer&)> output;
};
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class VornaStreams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(VornaStreams, DeviceFailuresBecomeChecks) {
  const StreamCase& tc = GetParam();
  const TBuiltContainer c =
      BuildContainer({{TextLike(131072, 7)}, {RandomBytes(9000, 8), false}, {TextLike(4000, 9)}});
  // Negative bounds pick a range relative to the layout: -1 the second
  // record, -2 the second block's bytes.
  int64_t from = tc.failFrom, to = tc.failTo;
  if (from == -1) from = 131 + 44, to = 131 + 88;
  if (from == -2) from = int64_t(c.sourceOffsets[1]) + 100, to = from + 1;
  MemStream in(c.bytes, from, to);
  SinkStream out(tc.outCapacity);

  ::vorna::StartDecode(tc.tolerated);
  int stopped = -1;
  try {
    ::vorna::DecodeAll(nullptr, in, out);
  } catch (const ::vorna::EVornaError& e) {
    stopped = e.check;
  }
  EXPECT_EQ(stopped, tc.stopCheck);
  EXPECT_EQ(::vorna::Failures(), tc.failed);
  if (tc.output) {
    EXPECT_TRUE(out.data == tc.output(c));
  }
}

const StreamCase kStreamCases[] = {
    {"TableUnreadable", -1, 0, 1 << 20, 0, 5, 1u << 5, nullptr},
    // Tolerated: the records that could not be read end the table.
    {"TableUnreadableTolerated", -1, 0, 1 << 20, 1u << 5, -1, 1u << 5,
     [](const TBuiltContainer& c) { return c.PlainThrough(0); }},
    {"BlockUnreadable", -2, 0, 1 << 20, 0, 15, 1u << 15, nullptr},
    {"BlockUnreadableTolerated", -2, 0, 1 << 20, 0x2FFC0, -1, 1u << 15,
     [](const TBuiltContainer& c) { return c.PlainWithZeroBlocks({1}); }},
    {"DiskFull", 0, 0, 131072 + 100, 0x2FFC0, 16, 1u << 16, nullptr},
    {"DiskFullTolerated", 0, 0, 131072 + 100, 1u << 16 | 1u << 11, -1, 1u << 16 | 1u << 11,
     [](const TBuiltContainer& c) {
       auto v = c.PlainThrough(1);
       v.resize(131072 + 100);
       return v;
     }},
};

INSTANTIATE_TEST_SUITE_P(Failures, VornaStreams, ::testing::ValuesIn(kStreamCases),
                         [](const auto& info) { return std::string(info.param.name); });

constexpr uint32_t kProgramMask = 0x2FFC0;  // checks 6 to 15 and 17
constexpr uint32_t kDamagedTable = 1u << 19;

// Runs a decode into a counting output; the check that stopped it, or -1.
int DecodeCounting(const std::vector<uint8_t>& bytes, uint32_t tolerated, CountingStream& out) {
  MemStream in(bytes, 0, 0);
  ::vorna::StartDecode(tolerated);
  try {
    ::vorna::DecodeAll(nullptr, in, out);
  } catch (const ::vorna::EVornaError& e) {
    return e.check;
  }
  return -1;
}

TEST(VornaTableBound, CopiesOfOneBlockAreRefusedBeforeAnyOutput) {
  const auto bomb = CopiesOfOneStream(4000, false);
  ASSERT_LT(bomb.size(), 180000u);
  CountingStream out;
  EXPECT_EQ(DecodeCounting(bomb, kProgramMask, out), 19);
  EXPECT_EQ(out.written, 0);

  // Tolerated: the first record decodes, the output stops at the limit the
  // one stream's bytes give (and the records after the first copy find the
  // output short of their offset).
  CountingStream all;
  EXPECT_EQ(DecodeCounting(bomb, 0xFFFFFFFF, all), -1);
  EXPECT_EQ(all.written, 131072);
  EXPECT_EQ(::vorna::Failures(), kDamagedTable | 1u << 11);

  // As the program decodes: refused, and no output file.
  auto& lib = VornaLibrary::Get();
  ASSERT_NE(lib.entry07, nullptr);
  TempDir dir;
  WriteFileBytes(dir / "packed", bomb);
  uint32_t checks = kProgramMask;
  EXPECT_FALSE(lib.entry07(nullptr, (dir / "packed").c_str(), (dir / "plain").c_str(), &checks));
  EXPECT_EQ(checks, kDamagedTable);
  EXPECT_FALSE(fs::exists(dir / "plain"));
}

TEST(VornaTableBound, OutputStopsAtWhatTheFileCanHold) {
  // Wrong lengths, tolerated, let every record inflate the one stream: the
  // output stops at 1032 bytes for each of the 131072 bytes of data.
  const auto bytes = CopiesOfOneStream(1040, true);
  constexpr int64_t kLimit = 1032 * int64_t(131072);
  constexpr uint32_t kLengths = 1u << 12 | 1u << 16;
  CountingStream out;
  EXPECT_EQ(DecodeCounting(bytes, kLengths, out), 19);
  EXPECT_EQ(out.written, kLimit);

  CountingStream tolerated;
  EXPECT_EQ(DecodeCounting(bytes, kLengths | kDamagedTable | 1u << 11, tolerated), -1);
  EXPECT_EQ(tolerated.written, kLimit);
  EXPECT_EQ(::vorna::Failures(), kLengths | kDamagedTable | 1u << 11);
}

// The output path names a link, a FIFO or a folder: the library neither
// writes through the link nor waits on the FIFO; it reports that the output
// could not be created and deletes nothing. A regular file there is replaced.
TEST(VornaOutput, OnlyARegularFileIsWrittenAndNothingElseIsDeleted) {
  auto& lib = VornaLibrary::Get();
  ASSERT_NE(lib.entry07, nullptr);
  TempDir dir;
  const TBuiltContainer packed = BuildContainer({{TextLike(50000, 3)}});
  WriteFileBytes(dir / "packed", packed.bytes);
  WriteTextFile(dir / "victim", "keep");
  fs::create_symlink(dir / "victim", dir / "link");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir / "folder");
  for (const char* name : {"link", "dangling", "fifo", "folder"}) {
    SCOPED_TRACE(name);
    uint32_t checks = kProgramMask;
    EXPECT_FALSE(lib.entry07(nullptr, (dir / "packed").c_str(), (dir / name).c_str(), &checks));
    EXPECT_EQ(checks, 1u << 1);
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir / name)));
  }
  EXPECT_EQ(ReadFileBytes(dir / "victim"), std::vector<uint8_t>({'k', 'e', 'e', 'p'}));
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  WriteTextFile(dir / "plain", "old");
  uint32_t checks = kProgramMask;
  EXPECT_TRUE(lib.entry07(nullptr, (dir / "packed").c_str(), (dir / "plain").c_str(), &checks));
  EXPECT_EQ(ReadFileBytes(dir / "plain"), packed.plain);
}

TEST(VornaExports, OnlyTheTenEntryPointsAreExported) {
  VT_REQUIRE_TOOL("nm");
  const auto r = vt::test::Run({"nm", "-D", "--defined-only", (BuildDir() / "libvorna.so").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::set<std::string> names;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) names.insert(line.substr(line.rfind(' ') + 1));
  }
  const std::set<std::string> expected = {"Entry01", "Entry02", "Entry03", "Entry04", "Entry05",
                                          "Entry06", "Entry07", "Entry08", "Entry09", "Entry0A"};
  EXPECT_EQ(names, expected);
}

// Entry06 then Entry03 per record, as a caller of the lower entries would,
// gives what Entry07 gives; Entry01 records failures without throwing.
TEST(VornaExports, LowerEntriesDecodeAndReport) {
  auto& lib = VornaLibrary::Get();
  ASSERT_TRUE(lib.entry06 && lib.entry03 && lib.entry01);
  for (const char* name : {"Entry02", "Entry04", "Entry05", "Entry08", "Entry09", "Entry0A"}) {
    auto fn = reinterpret_cast<void (*)()>(lib.Symbol(name));
    ASSERT_NE(fn, nullptr) << name;
    fn();
  }
  TBuiltContainer c = BuildContainer({{TextLike(20000, 1)}, {RandomBytes(5000, 2), false}},
                                     {.endRecord = true});
  TempDir dir;
  c.WriteTo(dir / "packed");
  const int in = open((dir / "packed").c_str(), O_RDONLY);
  const int out = open((dir / "plain").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(in, 0);
  ASSERT_GE(out, 0);

  uint32_t checks = 1u << 11;
  ASSERT_TRUE(lib.entry06(in, out, &checks));
  EXPECT_EQ(checks, 0u);
  size_t blocks = 0;
  for (size_t i = 0;; ++i) {
    TCompressedBlockEntry r{};
    r.compressed = uint32_t(c.Record(i, RecordField::Compressed));
    r.outputOffset = c.Record(i, RecordField::OutputOffset);
    r.decodedLength = c.Record(i, RecordField::DecodedLength);
    r.sourceOffset = c.Record(i, RecordField::SourceOffset);
    r.storedLength = c.Record(i, RecordField::StoredLength);
    r.lengthAdjustment = uint32_t(c.Record(i, RecordField::LengthAdjustment));
    if (!lib.entry03(in, out, &r, &checks)) break;
    ++blocks;
  }
  EXPECT_EQ(blocks, 2u);
  EXPECT_EQ(checks, 0u);
  close(in);
  close(out);
  EXPECT_TRUE(ReadFileBytes(dir / "plain") == c.plain);

  // Check 11 is still tolerated from Entry06: a passed check answers true, a
  // tolerated failure false and is recorded, and one that is not tolerated
  // answers false without letting anything escape.
  EXPECT_TRUE(lib.entry01(4, true));
  EXPECT_FALSE(lib.entry01(11, false));
  EXPECT_FALSE(lib.entry01(4, false));
  EXPECT_FALSE(lib.entry01(200, false));
  TBuiltContainer empty = BuildContainer({});
  empty.WriteTo(dir / "empty");
  const int e = open((dir / "empty").c_str(), O_RDONLY);
  checks = 0;
  EXPECT_FALSE(lib.entry06(e, -1, &checks));
  EXPECT_EQ(checks, 1u << 8);  // a bare header: the table end is the file end
  close(e);
}

}  // namespace
}  // namespace vt::test::vorna
