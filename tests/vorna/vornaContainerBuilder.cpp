/*
 * Builds test containers and computes the output a decoder should give for them. BuildContainer
 * fills the header and record table with a 0x5A pattern and sets the marker letters. It then
 * appends each block's bytes, zlib-compressed or stored and followed by padding, and writes one
 * 44-byte record per block. Alongside, it keeps the plain file and each block's offsets and
 * lengths. The little-endian accessors let tests overwrite header and record fields afterwards.
 * CorruptBlock, PlainWithZeroBlocks and PlainThrough use the offsets kept at build time, not any
 * later edits.
 */
#include "tests/vorna/vornaContainerBuilder.h"

#include <zlib.h>

#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

namespace vt::test::vorna {

// Low byte first, so 0x01020304 is stored as 04 03 02 01; at() throws std::out_of_range past the
// end instead of growing the container.
void TBuiltContainer::SetLE32(size_t offset, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) bytes.at(offset + i) = uint8_t(value >> (8 * i));
}
// A negative value goes in as two's complement: -5 is stored as FB followed by seven FF bytes.
void TBuiltContainer::SetLE64(size_t offset, int64_t value) {
  const auto v = uint64_t(value);
  for (size_t i = 0; i < 8; ++i) bytes.at(offset + i) = uint8_t(v >> (8 * i));
}
int64_t TBuiltContainer::GetLE64(size_t offset) const {
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) v |= uint64_t(bytes.at(offset + i)) << (8 * i);
  return int64_t(v);
}
uint32_t TBuiltContainer::GetLE32(size_t offset) const {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v |= uint32_t(bytes.at(offset + i)) << (8 * i);
  return v;
}

// Only these two record fields are 4 bytes wide; all the others are 8.
static bool IsWord(RecordField f) {
  return f == RecordField::Compressed || f == RecordField::LengthAdjustment;
}

// Each field's enum value is its byte offset inside the record, so record 1's source offset sits
// at 131 + 44 + 24 = 199; word fields keep only the low 32 bits of value.
void TBuiltContainer::SetRecord(size_t record, RecordField field, int64_t value) {
  const size_t at = RecordOffset(record) + size_t(field);
  if (IsWord(field)) {
    SetLE32(at, uint32_t(value));
  } else {
    SetLE64(at, value);
  }
}

int64_t TBuiltContainer::Record(size_t record, RecordField field) const {
  const size_t at = RecordOffset(record) + size_t(field);
  // Word fields are zero-extended, so a stored 0xFFFFFFFF reads back as 4294967295, not -1.
  return IsWord(field) ? int64_t(GetLE32(at)) : GetLE64(at);
}

void TBuiltContainer::CorruptBlock(size_t block) {
  // Past the 2-byte zlib header, inside the deflate data: a run of 0xFF bytes
  // makes an invalid block type or code lengths, or a wrong Adler-32 at least.
  const size_t start = sourceOffsets.at(block) + 2, len = streamLengths.at(block) - 2;
  // For a 300-byte stream this flips bytes 100 to 115 after the header; shorter streams stop at
  // their end.
  for (size_t i = len / 3; i < len / 3 + 16 && i < len; ++i) bytes.at(start + i) ^= 0xFF;
}

std::vector<uint8_t> TBuiltContainer::PlainWithZeroBlocks(const std::vector<size_t>& blocks) const {
  std::vector<uint8_t> out = plain;
  // Uses the block's plain offset and length from build time, so later record edits do not move
  // the zeroed range.
  for (size_t b : blocks) std::fill_n(out.begin() + long(plainOffsets.at(b)), plainLengths.at(b), 0);
  return out;
}

std::vector<uint8_t> TBuiltContainer::PlainThrough(size_t last) const {
  // PlainThrough(0) returns just the first block's plain bytes.
  return {plain.begin(), plain.begin() + long(plainOffsets.at(last) + plainLengths.at(last))};
}

void TBuiltContainer::WriteTo(const std::filesystem::path& file) const {
  std::ofstream f(file, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  // Checked after the write, so a file that failed to open also lands here.
  if (!f) throw std::runtime_error("cannot write " + file.string());
}

TBuiltContainer BuildContainer(const std::vector<TBlockInput>& blocks, const TBuildOptions& options) {
  TBuiltContainer c;
  const size_t records = blocks.size() + (options.endRecord ? 1 : 0);
  // Two blocks plus an end record give 131 + 44 * 3 = 263.
  c.tableEnd = 131 + 44 * records;
  // Fields the decoder does not read get a pattern, so none of them can
  // pass for a value it expects.
  c.bytes.assign(c.tableEnd, 0x5A);
  c.bytes[3] = 'h';
  c.bytes[7] = 'f';
  c.bytes[9] = 'l';
  c.bytes[13] = 's';
  if (options.endRecord) std::fill_n(c.bytes.begin() + long(c.RecordOffset(blocks.size())), 44, 0);
  // A dataStart at or below the table end changes nothing.
  if (options.dataStart > c.bytes.size()) c.bytes.resize(options.dataStart, 0);

  for (size_t i = 0; i < blocks.size(); ++i) {
    const TBlockInput& b = blocks[i];
    std::vector<uint8_t> data = b.compressed ? ZlibCompress(b.plain, b.level) : b.plain;
    c.plainOffsets.push_back(c.plain.size());
    c.plainLengths.push_back(b.plain.size());
    c.sourceOffsets.push_back(c.bytes.size());
    c.streamLengths.push_back(data.size());
    c.SetRecord(i, RecordField::Compressed, b.compressed ? 1 : 0);
    c.SetRecord(i, RecordField::OutputOffset, int64_t(c.plain.size()));
    c.SetRecord(i, RecordField::DecodedLength, int64_t(b.plain.size()));
    // The source offset is the container size before appending, which packs blocks back to back
    // after the table or the dataStart gap.
    c.SetRecord(i, RecordField::SourceOffset, int64_t(c.bytes.size()));
    // Stored length counts the padding, and the length adjustment below records how much of it to
    // drop.
    c.SetRecord(i, RecordField::StoredLength, int64_t(data.size() + b.padding));
    c.SetRecord(i, RecordField::LengthAdjustment, b.padding);
    c.plain.insert(c.plain.end(), b.plain.begin(), b.plain.end());
    c.bytes.insert(c.bytes.end(), data.begin(), data.end());
    c.bytes.insert(c.bytes.end(), b.padding, 0xC3);
  }
  // Header totals are written last because they depend on every block appended above.
  c.SetLE64(kHdrTotalDecodedSize, int64_t(c.plain.size()));
  c.SetLE64(kHdrContainerSize, int64_t(c.bytes.size()));
  c.SetLE32(kHdrTableEnd, uint32_t(c.tableEnd));
  return c;
}

std::vector<uint8_t> ZlibCompress(const std::vector<uint8_t>& data, int level) {
  // compressBound gives the worst-case size; compress2 sets len to the actual size, and the buffer
  // is then shrunk to it.
  uLongf len = compressBound(uLong(data.size()));
  std::vector<uint8_t> out(len);
  if (compress2(out.data(), &len, data.data(), uLong(data.size()), level) != Z_OK)
    throw std::runtime_error("compress2 failed");
  out.resize(len);
  return out;
}

std::vector<uint8_t> TextLike(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"sector ", "track ", "session ", "volume ", "packet ",
                                       "disc ",   "UDF ",   "block ",   "file ",   "folder\n",
                                       "data ",   "lead-in ", "CRC ",   "0x1F ",   "table "};
  std::mt19937 rng(seed);
  std::vector<uint8_t> out;
  out.reserve(size + 16);
  // Whole words are appended until size is reached, then the result is truncated, so the last word
  // may be cut off.
  while (out.size() < size) {
    const std::string w = kWords[rng() % std::size(kWords)];
    out.insert(out.end(), w.begin(), w.end());
    if (rng() % 7 == 0) out.push_back(uint8_t('0' + rng() % 10));
  }
  out.resize(size);
  return out;
}

std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(size);
  // Keeps only the low byte of each 32-bit generator output.
  for (auto& b : out) b = uint8_t(rng());
  return out;
}

}  // namespace vt::test::vorna
