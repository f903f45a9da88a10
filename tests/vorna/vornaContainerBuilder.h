#pragma once
// Builds compressed-file containers for the decoder's tests, written from the
// container's layout on its own (not from the library's constants), and the
// mutators that break one thing at a time.
//
// Layout (little-endian): a 131-byte header with the letters "h" "f" "l" "s"
// at 3, 7, 9, 13, the total decoded size (s64) at 83, the container size (s64)
// at 91 and the table end (u32) at 103; 44-byte block records from 131 up to
// the table end: compressed flag (u32) at 4, output offset (s64) at 8, decoded
// length (s64) at 16, source offset (s64) at 24, stored length (s64) at 32,
// length adjustment (u32) at 40; then the blocks' bytes.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace vt::test::vorna {

struct TBlockInput {
  std::vector<uint8_t> plain;
  bool compressed = true;
  // Bytes appended after the block's bytes and taken off again by the length
  // adjustment.
  uint32_t padding = 0;
  int level = 6;
};

struct TBuildOptions {
  // Adds a record with both offsets 0 after the block records.
  bool endRecord = false;
  // When non-zero, the blocks' bytes start here (the gap is zeros).
  size_t dataStart = 0;
};

enum class RecordField : size_t {
  Compressed = 4,
  OutputOffset = 8,
  DecodedLength = 16,
  SourceOffset = 24,
  StoredLength = 32,
  LengthAdjustment = 40,
};

constexpr size_t kHdrTotalDecodedSize = 83, kHdrContainerSize = 91, kHdrTableEnd = 103;

struct TBuiltContainer {
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> plain;              // the plain file it decodes to
  std::vector<size_t> plainOffsets;        // each block's offset in the plain file
  std::vector<size_t> plainLengths;        // each block's plain length
  std::vector<size_t> sourceOffsets;       // each block's bytes in the container
  std::vector<size_t> streamLengths;       // each block's bytes without padding
  size_t tableEnd = 0;

  // Mutators.
  void SetLE32(size_t offset, uint32_t value);
  void SetLE64(size_t offset, int64_t value);
  int64_t GetLE64(size_t offset) const;
  uint32_t GetLE32(size_t offset) const;
  static size_t RecordOffset(size_t record) { return 131 + 44 * record; }
  void SetRecord(size_t record, RecordField field, int64_t value);
  int64_t Record(size_t record, RecordField field) const;
  // Flips bytes in the middle of a block's stream.
  void CorruptBlock(size_t block);
  void Truncate(size_t size) { bytes.resize(size); }
  void Append(size_t count, uint8_t value = 0xA5) { bytes.insert(bytes.end(), count, value); }

  // The plain file with the given blocks replaced by zeros of their length.
  std::vector<uint8_t> PlainWithZeroBlocks(const std::vector<size_t>& blocks) const;
  // The plain file up to the end of block `last`.
  std::vector<uint8_t> PlainThrough(size_t last) const;
  void WriteTo(const std::filesystem::path& file) const;
};

TBuiltContainer BuildContainer(const std::vector<TBlockInput>& blocks, const TBuildOptions& options = {});

// zlib (RFC 1950) stream of data.
std::vector<uint8_t> ZlibCompress(const std::vector<uint8_t>& data, int level = 6);
// Deterministic test data: words of a small vocabulary (compresses about 3:1),
// and bytes that do not compress.
std::vector<uint8_t> TextLike(size_t size, uint32_t seed);
std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed);

}  // namespace vt::test::vorna
