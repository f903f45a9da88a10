// Every numbered check of the decoder, failing while tolerated or not (also
// with the program's own tolerated set), through the built library's Entry07:
// the result, the returned set and what is left on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>

#include "tests/support/testEnv.h"
#include "tests/vorna/vornaContainerBuilder.h"
#include "tests/vorna/vornaLibrary.h"

namespace vt::test::vorna {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kNone = 0;
constexpr uint32_t kAll = 0xFFFFFFFF;
// What the program tolerates when it does not insist on integrity: 6 to 15, 17.
constexpr uint32_t kProgramMask = 0x2FFC0;

uint32_t Set(std::initializer_list<int> checks) {
  uint32_t s = 0;
  for (int c : checks) s |= 1u << c;
  return s;
}

enum class Fx { Base, WithEndRecord, BlocksBeyond32MB, SharedBlocks };
enum class Paths { Normal, MissingInput, MissingOutputFolder, OutputIsInput };
enum class Progress { None, Stop, Throw };

using Expect = std::function<std::optional<std::vector<uint8_t>>(const TBuiltContainer&)>;
const Expect kNoFile = [](const TBuiltContainer&) { return std::nullopt; };
const Expect kPlain = [](const TBuiltContainer& c) { return c.plain; };
const Expect kEmpty = [](const TBuiltContainer&) { return std::vector<uint8_t>{}; };
Expect Zeros(std::vector<size_t> blocks) {
  return [blocks](const TBuiltContainer& c) { return c.PlainWithZeroBlocks(blocks); };
}
Expect Through(size_t last) {
  return [last](const TBuiltContainer& c) { return c.PlainThrough(last); };
}

struct CheckCase {
  const char* name;
  std::function<void(TBuiltContainer&)> mutate;
  uint32_t tolerated;
  bool ok;
  uint32_t failed;
  Expect output;
  Fx fixture = Fx::Base;
  Progress progress = Progress::None;
  Paths paths = Paths::Normal;
};
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

// Three blocks: text compressed, random bytes stored with padding, text
// compressed with padding. SharedBlocks: four, the last two the same as the
// first two, and their records read the first two's bytes, as a writer that
// stores identical blocks once writes them.
TBuiltContainer MakeFixture(Fx fx) {
  std::vector<TBlockInput> blocks = {
      {TextLike(131072, 1), true, 0},
      {RandomBytes(40000, 2), false, 12},
      {TextLike(70000, 3), true, 8},
  };
  if (fx == Fx::SharedBlocks) blocks = {blocks[0], blocks[1], blocks[0], blocks[1]};
  TBuildOptions opt;
  opt.endRecord = fx != Fx::Base;
  if (fx == Fx::BlocksBeyond32MB) opt.dataStart = 0x2000000 + 4096;
  TBuiltContainer c = BuildContainer(blocks, opt);
  if (fx == Fx::SharedBlocks) {
    for (size_t copy : {2, 3})
      for (RecordField f : {RecordField::SourceOffset, RecordField::StoredLength, RecordField::LengthAdjustment})
        c.SetRecord(copy, f, c.Record(copy - 2, f));
  }
  return c;
}

bool StopAtOnce(int32_t) { return false; }
bool Throws(int32_t) { throw std::runtime_error("callback failed"); }

void Letter(TBuiltContainer& c, size_t at) { c.bytes[at] = 'X'; }
void SetRec(TBuiltContainer& c, size_t r, RecordField f, int64_t v) { c.SetRecord(r, f, v); }
const auto kIntact = [](TBuiltContainer&) {};

class VornaChecks : public ::testing::TestWithParam<CheckCase> {};

TEST_P(VornaChecks, ResultSetAndOutput) {
  const CheckCase& tc = GetParam();
  auto& lib = VornaLibrary::Get();
  ASSERT_NE(lib.entry07, nullptr);

  TBuiltContainer c = MakeFixture(tc.fixture);
  tc.mutate(c);
  TempDir dir;
  fs::path in = dir / "packed.bin", out = dir / "plain.bin";
  c.WriteTo(in);
  if (tc.paths == Paths::MissingInput) in = dir / "absent.bin";
  if (tc.paths == Paths::MissingOutputFolder) out = dir / "no-such-folder" / "plain.bin";
  if (tc.paths == Paths::OutputIsInput) out = in;

  TDecodeProgressProc progress = tc.progress == Progress::Stop    ? StopAtOnce
                                 : tc.progress == Progress::Throw ? Throws
                                                                  : nullptr;
  uint32_t checks = tc.tolerated;
  const bool ok = lib.entry07(progress, in.c_str(), out.c_str(), &checks);
  EXPECT_EQ(ok, tc.ok);
  EXPECT_EQ(checks, tc.failed) << std::hex << "returned 0x" << checks << ", expected 0x" << tc.failed;

  if (tc.paths == Paths::OutputIsInput) {
    EXPECT_EQ(ReadFileBytes(in), c.bytes) << "the compressed file was touched";
    return;
  }
  const auto expected = tc.output(c);
  if (!expected) {
    EXPECT_FALSE(fs::exists(out)) << "an output file was left behind";
  } else {
    ASSERT_TRUE(fs::exists(out));
    const auto got = ReadFileBytes(out);
    ASSERT_EQ(got.size(), expected->size());
    EXPECT_TRUE(got == *expected) << "output differs from the expected bytes";
  }
}

using RF = RecordField;

const CheckCase kCases[] = {
    {"Intact", kIntact, kNone, true, 0, kPlain},
    {"IntactWithEverythingTolerated", kIntact, kAll, true, 0, kPlain},
    {"EndRecordStopsAfterFirstBlock",
     [](auto& c) { SetRec(c, 1, RF::OutputOffset, 0), SetRec(c, 1, RF::SourceOffset, 0); }, kNone,
     true, 0, Through(0)},
    // A stored block shorter than its decoded length: its bytes, then zeros
    // (not what the block before left in the buffer).
    {"StoredShorterThanDecoded", [](auto& c) { SetRec(c, 2, RF::Compressed, 0); }, kNone, true, 0,
     [](const TBuiltContainer& c) {
       auto v = c.PlainThrough(1);
       const auto stream = c.bytes.begin() + long(c.sourceOffsets[2]);
       v.insert(v.end(), stream, stream + long(c.streamLengths[2]));
       v.resize(c.plain.size(), 0);
       return std::optional(v);
     }},

    // 0, 1 and 2: the files, and an error that is no check.
    {"C0_MissingInput", kIntact, kNone, false, Set({0}), kNoFile, Fx::Base, Progress::None,
     Paths::MissingInput},
    {"C0_MissingInputAllTolerated", kIntact, kAll, false, Set({0}), kNoFile, Fx::Base,
     Progress::None, Paths::MissingInput},
    {"C1_OutputFolderMissing", kIntact, kProgramMask, false, Set({1}), kNoFile, Fx::Base,
     Progress::None, Paths::MissingOutputFolder},
    {"C1_OutputIsTheInput", kIntact, kProgramMask, false, Set({1}), kNoFile, Fx::Base,
     Progress::None, Paths::OutputIsInput},
    {"C2_CallbackThrows", kIntact, kProgramMask, false, Set({2}), kNoFile, Fx::Base, Progress::Throw},

    // 3: short header.
    {"C3_ShortHeader", [](auto& c) { c.Truncate(120); }, kNone, false, Set({3}), kNoFile},
    {"C3_ShortHeaderProgramMask", [](auto& c) { c.Truncate(120); }, kProgramMask, false, Set({3}),
     kNoFile},
    {"C3_ShortHeaderAllTolerated", [](auto& c) { c.Truncate(120); }, kAll, true,
     Set({3, 6, 8, 10}), kEmpty},

    // 4: each signature letter.
    {"C4_Letter3", [](auto& c) { Letter(c, 3); }, kNone, false, Set({4}), kNoFile},
    {"C4_Letter7", [](auto& c) { Letter(c, 7); }, kNone, false, Set({4}), kNoFile},
    {"C4_Letter9ProgramMask", [](auto& c) { Letter(c, 9); }, kProgramMask, false, Set({4}), kNoFile},
    {"C4_Letter13", [](auto& c) { Letter(c, 13); }, kNone, false, Set({4}), kNoFile},
    {"C4_Tolerated", [](auto& c) { Letter(c, 9); }, Set({4}), true, Set({4}), kPlain},

    // 6 and 14: truncated inside the last block.
    {"C6_Truncated", [](auto& c) { c.Truncate(c.bytes.size() - 1000); }, kNone, false, Set({6}),
     kNoFile},
    {"C6_TruncatedOnly6Tolerated", [](auto& c) { c.Truncate(c.bytes.size() - 1000); }, Set({6}),
     false, Set({6, 14}), kNoFile},
    {"C6_TruncatedTolerated", [](auto& c) { c.Truncate(c.bytes.size() - 1000); }, Set({6, 14}), true,
     Set({6, 14}), Zeros({2})},
    {"C6_TruncatedProgramMask", [](auto& c) { c.Truncate(c.bytes.size() - 1000); }, kProgramMask,
     true, Set({6, 14}), Zeros({2})},
    {"C6_ClaimedSizeLarger",
     [](auto& c) { c.SetLE64(kHdrContainerSize, int64_t(c.bytes.size()) + 1); }, kProgramMask, true,
     Set({6}), kPlain},

    // 7: appended bytes.
    {"C7_Appended", [](auto& c) { c.Append(100); }, kNone, false, Set({7}), kNoFile},
    {"C7_AppendedTolerated", [](auto& c) { c.Append(100); }, Set({7}), true, Set({7}), kPlain},
    {"C7_AppendedProgramMask", [](auto& c) { c.Append(1); }, kProgramMask, true, Set({7}), kPlain},

    // 8: table end not below the container size; every block then lies
    // inside the table.
    {"C8_TableEndAtFileEnd", [](auto& c) { c.SetLE32(kHdrTableEnd, uint32_t(c.bytes.size())); },
     kNone, false, Set({8}), kNoFile, Fx::WithEndRecord},
    {"C8_Only8Tolerated", [](auto& c) { c.SetLE32(kHdrTableEnd, uint32_t(c.bytes.size())); },
     Set({8}), false, Set({8, 14}), kNoFile, Fx::WithEndRecord},
    {"C8_ProgramMask", [](auto& c) { c.SetLE32(kHdrTableEnd, 0xFFFFFFFF); }, kProgramMask, true,
     Set({8, 14}), Zeros({0, 1, 2}), Fx::WithEndRecord},

    // 9: table end above 32 MB in a file larger than that.
    {"C9_TableEndAbove32MB", [](auto& c) { c.SetLE32(kHdrTableEnd, 0x2000000 + 100); }, kNone,
     false, Set({9}), kNoFile, Fx::BlocksBeyond32MB},
    {"C9_ProgramMask", [](auto& c) { c.SetLE32(kHdrTableEnd, 0x2000000 + 100); }, kProgramMask,
     true, Set({9}), kPlain, Fx::BlocksBeyond32MB},

    // 10: no record.
    {"C10_TableEndAtHeader", [](auto& c) { c.SetLE32(kHdrTableEnd, 131); }, kNone, false, Set({10}),
     kNoFile},
    {"C10_Tolerated", [](auto& c) { c.SetLE32(kHdrTableEnd, 131); }, Set({10}), true, Set({10}),
     kEmpty},
    {"C10_LessThanOneRecordProgramMask", [](auto& c) { c.SetLE32(kHdrTableEnd, 131 + 43); },
     kProgramMask, true, Set({10}), kEmpty},
    {"C10_TableEndInsideHeader", [](auto& c) { c.SetLE32(kHdrTableEnd, 7); }, Set({10}), true,
     Set({10}), kEmpty},

    // 11: a block whose output offset is not where the output stands; the
    // blocks after it no longer fit either.
    {"C11_OutputOffset", [](auto& c) { SetRec(c, 1, RF::OutputOffset, 131073); }, kNone, false,
     Set({11}), kNoFile},
    {"C11_ProgramMask", [](auto& c) { SetRec(c, 1, RF::OutputOffset, 131073); }, kProgramMask, true,
     Set({11}), Through(0)},

    // 12: adjusted stored length outside 1..131072.
    {"C12_AdjustmentEatsAll",
     [](auto& c) { SetRec(c, 1, RF::LengthAdjustment, c.Record(1, RF::StoredLength)); }, kNone,
     false, Set({12}), kNoFile},
    {"C12_Only12Tolerated",
     [](auto& c) { SetRec(c, 1, RF::LengthAdjustment, c.Record(1, RF::StoredLength) + 5); },
     Set({12}), false, Set({12, 14}), kNoFile},
    {"C12_ProgramMask",
     [](auto& c) { SetRec(c, 1, RF::LengthAdjustment, c.Record(1, RF::StoredLength)); },
     kProgramMask, true, Set({12, 14}), Zeros({1})},
    {"C12_TooLongProgramMask", [](auto& c) { SetRec(c, 0, RF::StoredLength, 131073); },
     kProgramMask, true, Set({12, 14}), Zeros({0})},
    {"C12_HugeStoredLength", [](auto& c) { SetRec(c, 0, RF::StoredLength, INT64_MAX); }, kNone,
     false, Set({12}), kNoFile},

    // 13: decoded length outside 0..131072. Tolerated, the stored block of
    // 40000 bytes becomes a whole block: its bytes, then zeros.
    {"C13_Negative", [](auto& c) { SetRec(c, 1, RF::DecodedLength, -1); }, kNone, false, Set({13}),
     kNoFile},
    {"C13_TooLong", [](auto& c) { SetRec(c, 1, RF::DecodedLength, 131073); }, kNone, false,
     Set({13}), kNoFile},
    {"C13_ProgramMask", [](auto& c) { SetRec(c, 1, RF::DecodedLength, -1); }, kProgramMask, true,
     Set({11, 13}),
     [](const TBuiltContainer& c) {
       auto v = c.PlainThrough(1);
       v.resize(2 * 131072, 0);
       return std::optional(v);
     }},

    // 14: block bytes outside table end .. container size.
    {"C14_InsideTable", [](auto& c) { SetRec(c, 2, RF::SourceOffset, int64_t(c.tableEnd) - 1); },
     kNone, false, Set({14}), kNoFile},
    {"C14_Tolerated", [](auto& c) { SetRec(c, 2, RF::SourceOffset, int64_t(c.tableEnd) - 1); },
     Set({14}), true, Set({14}), Zeros({2})},
    {"C14_PastEndProgramMask",
     [](auto& c) {
       SetRec(c, 2, RF::SourceOffset, c.Record(2, RF::SourceOffset) + 9);  // one past the end
     },
     kProgramMask, true, Set({14}), Zeros({2})},
    {"C14_NegativeSource", [](auto& c) { SetRec(c, 1, RF::SourceOffset, INT64_MIN); },
     kProgramMask, true, Set({14}), Zeros({1})},

    // 16: a compressed block that gives more than its record says.
    {"C16_DecodedLengthShort", [](auto& c) { SetRec(c, 0, RF::DecodedLength, 1000); }, kNone, false,
     Set({16}), kNoFile},
    {"C16_ProgramMask", [](auto& c) { SetRec(c, 0, RF::DecodedLength, 1000); }, kProgramMask, false,
     Set({16}), kNoFile},
    {"C16_Tolerated", [](auto& c) { SetRec(c, 0, RF::DecodedLength, 1000); }, Set({16}), true,
     Set({16}), kPlain},

    // 17: streams that do not inflate. Tolerated, the block is zeros of its
    // decoded length and the blocks after it stay in place.
    {"C17_Corrupt", [](auto& c) { c.CorruptBlock(2); }, kNone, false, Set({17}), kNoFile},
    {"C17_CorruptProgramMask", [](auto& c) { c.CorruptBlock(0); }, kProgramMask, true, Set({17}),
     Zeros({0})},
    {"C17_IncompleteStream",
     [](auto& c) { SetRec(c, 2, RF::LengthAdjustment, 8 + int64_t(c.streamLengths[2] / 2)); },
     kProgramMask, true, Set({17}), Zeros({2})},
    {"C17_WrongAdler32",
     [](auto& c) { c.bytes[c.sourceOffsets[2] + c.streamLengths[2] - 1] ^= 0x01; }, kProgramMask,
     true, Set({17}), Zeros({2})},
    {"C17_NoAdler32", [](auto& c) { SetRec(c, 2, RF::LengthAdjustment, 8 + 4); }, kProgramMask,
     true, Set({17}), Zeros({2})},
    {"C17_NotDeflate", [](auto& c) { c.bytes[c.sourceOffsets[0]] = 0x79; }, kProgramMask, true,
     Set({17}), Zeros({0})},
    {"C17_HeaderCheckBits", [](auto& c) { c.bytes[c.sourceOffsets[0] + 1] ^= 0x01; }, kProgramMask,
     true, Set({17}), Zeros({0})},
    {"C17_PresetDictionary",
     [](auto& c) {
       // FDICT set, with a check field that keeps the header a multiple of 31.
       const unsigned cmf = c.bytes[c.sourceOffsets[0]];
       unsigned flg = 0x20;
       flg += (31 - ((cmf << 8) | flg) % 31) % 31;
       c.bytes[c.sourceOffsets[0] + 1] = uint8_t(flg);
     },
     kProgramMask, true, Set({17}), Zeros({0})},
    {"C17_StoredBlockMarkedCompressed", [](auto& c) { SetRec(c, 1, RF::Compressed, 1); },
     kProgramMask, true, Set({17}), Zeros({1})},

    // Records that read the same stored bytes are no damage: the file decodes
    // whole, with integrity checking and without.
    {"SharedStoredBytes", kIntact, kNone, true, 0, kPlain, Fx::SharedBlocks},
    {"SharedStoredBytesProgramMask", kIntact, kProgramMask, true, 0, kPlain, Fx::SharedBlocks},

    // 19: a damaged table, refused before anything is written. Records whose
    // output the file's bytes cannot hold: nothing is left of the blocks.
    // Tolerated, no block is written (and the records after the first no
    // longer find the output at their offset).
    {"C19_NoBytesLeftForTheBlocks", [](auto& c) { c.Truncate(c.tableEnd); }, kProgramMask, false,
     Set({6, 8, 19}), kNoFile},
    {"C19_NoBytesLeftTolerated", [](auto& c) { c.Truncate(c.tableEnd); }, kProgramMask | Set({19}),
     true, Set({6, 8, 11, 14, 19}), kEmpty},

    // 18: the progress callback says stop.
    {"C18_Stop", kIntact, kProgramMask, false, Set({18}), kNoFile, Fx::Base, Progress::Stop},
    {"C18_StopTolerated", kIntact, Set({18}), true, Set({18}), kPlain, Fx::Base, Progress::Stop},
};

INSTANTIATE_TEST_SUITE_P(AllChecks, VornaChecks, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vt::test::vorna
