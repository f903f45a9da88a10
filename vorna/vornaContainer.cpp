#include "vorna/vornaContainer.h"

#include <algorithm>
#include <array>
#include <iterator>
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

// A table is damaged (check 19) when two records' bytes overlap, or when its
// records decode to more than the file's bytes after the header and the
// records can hold: either would let a small file write without bound.
// Checked before anything is written; tolerated, DecodeBlock skips each
// record that overlaps an earlier one and stops the output at the limit.
void CheckTable() {
  TVornaState& s = g_state;
  const auto& t = s.table;
  size_t inUse = 0;
  while (inUse < t.size() && !(t[inUse].sourceOffset == 0 && t[inUse].outputOffset == 0)) ++inUse;
  const i128 dataBytes = i128(s.containerSize) - i128(kHeaderSize) -
                         i128(std::min(inUse + 1, t.size())) * i128(kRecordSize);
  const i128 limit = dataBytes <= 0 ? 0 : dataBytes * kMaxInflateRatio;
  s.outputLimit = limit > INT64_MAX ? INT64_MAX : int64_t(limit);
  s.claimed.clear();

  bool overlap = false;
  i128 total = 0;
  std::map<int64_t, int64_t> claimed;
  for (size_t i = 0; i < inUse; ++i) {
    const TCompressedBlockEntry& r = t[i];
    total += EffectiveDecodedLength(r);
    const int64_t stored = ValidStoredLength(r);
    if (stored > 0 && InFile(r.sourceOffset, stored) && !Claim(claimed, r.sourceOffset, r.sourceOffset + stored))
      overlap = true;
  }
  Check(vcTableDamaged, !overlap && total <= s.outputLimit);
}

}  // namespace

int64_t ValidStoredLength(const TCompressedBlockEntry& r) {
  const i128 stored = i128(r.storedLength) - i128(r.lengthAdjustment);
  return stored > 0 && stored <= i128(kMaxBlockSize) ? int64_t(stored) : 0;
}

bool InFile(int64_t source, int64_t length) {
  return g_state.tableEnd <= source && i128(source) <= i128(g_state.containerSize) - length;
}

bool Claim(std::map<int64_t, int64_t>& claimed, int64_t start, int64_t end) {
  const auto next = claimed.lower_bound(start);
  if (next != claimed.end() && next->first < end) return false;
  if (next != claimed.begin() && std::prev(next)->second > start) return false;
  claimed.emplace_hint(next, start, end);
  return true;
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
