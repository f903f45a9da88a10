#include "vorna/vornaContainer.h"

#include <algorithm>
#include <array>
#include <vector>

#include "vorna/vornaFormat.h"
#include "vorna/vornaState.h"

namespace vorna {
namespace {

int64_t GetLE64s(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return static_cast<int64_t>(v);
}
uint32_t GetLE32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

TCompressedBlockEntry ParseRecord(const uint8_t* p) {
  TCompressedBlockEntry r{};
  r.compressed = GetLE32(p + kRecCompressed);
  r.outputOffset = GetLE64s(p + kRecOutputOffset);
  r.decodedLength = GetLE64s(p + kRecDecodedLength);
  r.sourceOffset = GetLE64s(p + kRecSourceOffset);
  r.storedLength = GetLE64s(p + kRecStoredLength);
  r.lengthAdjustment = GetLE32(p + kRecLengthAdjustment);
  return r;
}

// Reads up to `count` records from offset kHeaderSize; answers whether all of
// them were read whole. Records that could not be read are left out: an
// absent record ends the table like an empty one.
bool ReadTable(TVornaStream& in, size_t count) {
  constexpr size_t kChunkRecords = 2048;
  std::vector<uint8_t> chunk(kChunkRecords * kRecordSize);
  g_state.table.reserve(std::min<size_t>(count, kChunkRecords));
  size_t done = 0;
  while (done < count) {
    const size_t want = std::min(kChunkRecords, count - done);
    const size_t got =
        in.ReadAt(chunk.data(), want * kRecordSize, int64_t(kHeaderSize + done * kRecordSize));
    const size_t whole = got / kRecordSize;
    for (size_t i = 0; i < whole; ++i) g_state.table.push_back(ParseRecord(&chunk[i * kRecordSize]));
    done += whole;
    if (whole < want) return false;
  }
  return true;
}

// Deflate gives at most 1032 bytes for one (a 258-byte match in 2 bits).
constexpr int64_t kMaxInflateRatio = 1032;

int64_t EffectiveDecodedLength(const TCompressedBlockEntry& r) {
  return r.decodedLength >= 0 && r.decodedLength <= int64_t(kMaxBlockSize) ? r.decodedLength
                                                                           : int64_t(kMaxBlockSize);
}

// A table is damaged (check 19) when its records decode to more than the
// file's bytes after the header and the records can hold: a small file would
// write without bound. Checked before anything is written; tolerated,
// DecodeBlock stops the output at the limit. Records may read the same
// stored bytes (a writer may store identical blocks once); the limit bounds
// what copies give, as it bounds everything else.
void CheckTable() {
  TVornaState& s = g_state;
  const auto& t = s.table;
  size_t inUse = 0;
  while (inUse < t.size() && !(t[inUse].sourceOffset == 0 && t[inUse].outputOffset == 0)) ++inUse;
  const i128 dataBytes = i128(s.containerSize) - i128(kHeaderSize) -
                         i128(std::min(inUse + 1, t.size())) * i128(kRecordSize);
  const i128 limit = dataBytes <= 0 ? 0 : dataBytes * kMaxInflateRatio;
  s.outputLimit = limit > INT64_MAX ? INT64_MAX : int64_t(limit);
  i128 total = 0;
  for (size_t i = 0; i < inUse; ++i) total += EffectiveDecodedLength(t[i]);
  Check(vcTableDamaged, total <= s.outputLimit);
}

}  // namespace

bool InFile(int64_t source, int64_t length) {
  return g_state.tableEnd <= source && i128(source) <= i128(g_state.containerSize) - length;
}

void ReadContainer(TVornaStream& in) {
  TVornaState& s = g_state;
  s.EnsureBuffers();
  s.table.clear();

  std::array<uint8_t, kHeaderSize> h{};
  const size_t got = in.ReadAt(h.data(), kHeaderSize, 0);
  Check(vcHeaderRead, got == kHeaderSize);
  Check(vcSignature, h[kSigH] == 'h' && h[kSigF] == 'f' && h[kSigL] == 'l' && h[kSigS] == 's');
  s.totalDecodedSize = GetLE64s(&h[kHdrTotalDecodedSize]);
  s.containerSize = GetLE64s(&h[kHdrContainerSize]);
  s.tableEnd = GetLE32(&h[kHdrTableEnd]);

  const int64_t fileSize = in.Size();
  Check(vcFileLonger, fileSize <= s.containerSize);
  if (!Check(vcFileShorter, fileSize >= s.containerSize)) s.containerSize = fileSize;
  if (!Check(vcTableEndBeyondFile, s.tableEnd < s.containerSize)) s.tableEnd = s.containerSize;
  if (!Check(vcTableEndTooLarge, s.tableEnd <= kMaxTableEnd)) s.tableEnd = kMaxTableEnd;

  const size_t count =
      s.tableEnd < int64_t(kHeaderSize) ? 0 : size_t((s.tableEnd - int64_t(kHeaderSize)) / kRecordSize);
  Check(vcTableEmpty, count > 0);
  Check(vcTableRead, ReadTable(in, count));
  CheckTable();
}

}  // namespace vorna
