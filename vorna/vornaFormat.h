#pragma once
// Layout of the compressed-file container (all fields little-endian): a
// 131-byte header, then block records of 44 bytes from offset 131 up to the
// table end, then the blocks' bytes.
#include <cstddef>
#include <cstdint>

namespace vorna {

constexpr size_t kHeaderSize = 131;
constexpr size_t kRecordSize = 44;
// Most plain bytes one block holds, and most bytes read for one block.
constexpr size_t kMaxBlockSize = 131072;
// The table may reach at most this far into the file (about 760000 records).
constexpr int64_t kMaxTableEnd = 0x2000000;

// Header: the signature letters and the fields that are read.
constexpr size_t kSigH = 3, kSigF = 7, kSigL = 9, kSigS = 13;
constexpr size_t kHdrTotalDecodedSize = 83;  // s64, used only for progress
constexpr size_t kHdrContainerSize = 91;     // s64, the size the file should have
constexpr size_t kHdrTableEnd = 103;         // u32, offset just after the table

// Block record.
constexpr size_t kRecCompressed = 4;         // u32
constexpr size_t kRecOutputOffset = 8;       // s64
constexpr size_t kRecDecodedLength = 16;     // s64
constexpr size_t kRecSourceOffset = 24;      // s64
constexpr size_t kRecStoredLength = 32;      // s64
constexpr size_t kRecLengthAdjustment = 40;  // u32

}  // namespace vorna
