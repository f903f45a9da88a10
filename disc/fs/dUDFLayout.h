#pragma once
// Where the UDF reader's units find the fields of the descriptors they read
// (ECMA-167 parts 3 and 4, UDF 2.01), the limits that keep a damaged volume
// from being read without end, and the small decoders of allocation
// descriptors they share. For the reader's own units only.
#include <cstddef>
#include <cstdint>

#include "disc/fs/dUDFRead.h"
#include "foundation/kBytes.h"

namespace vt::udf {

constexpr int32_t kBlock = 2048;
constexpr int32_t kMaxPieceBlocks = 32;  // one 64 KB transfer

// Volume structure limits. A descriptor sequence is at least 16 sectors
// (ECMA-167 3/8.4.2) and rarely more; the limits only keep a damaged extent
// length or a looping chain from reading the disc without end.
constexpr uint32_t kMaxSequenceSectors = 1024;
constexpr int kMaxIntegrityDescriptors = 1024;
constexpr int32_t kFileSetSearchBlocks = 193;
// ECMA-167 3/8.4.2.1: an anchor may lie 256 sectors before the last sector.
constexpr int64_t kEndAnchorDistance = 256;
// The run-out blocks a track written at once on a CD-R ends with.
constexpr int64_t kRunOutBlocks = 2;
// Allocation extent descriptors followed for one file entry, and extents kept.
constexpr int kMaxChainBlocks = 4096;
constexpr size_t kMaxExtents = size_t(1) << 20;
// Directory data read for one directory: 64 MB hold some million entries.
constexpr uint64_t kMaxDirectoryBytes = uint64_t(64) << 20;
// A directory reference keeps its sector in 24 bits.
constexpr int64_t kMaxReferencedSector = (int64_t(1) << 24) - 1;
// File identifier descriptors are searched in a window of three blocks.
constexpr size_t kFidWindow = 6144;
constexpr size_t kFidFixed = 38;  // ECMA-167 4/14.4 up to the implementation use

// Sectors of the VAT search window, and blocks of one VAT kept at most.
constexpr int32_t kVatSearch = 75;
constexpr size_t kMaxVatPieces = size_t(1) << 16;
constexpr char kVatIdText[] = "*UDF Virtual Alloc Tbl";
constexpr size_t kVatTrailer = 36;  // entity identifier and previous VAT location

// ECMA-167 3/10.1 primary volume descriptor, 3/10.5 partition descriptor,
// 3/10.6 logical volume descriptor, 3/10.10 integrity descriptor.
constexpr size_t kPvdRecordingTime = 376;
constexpr size_t kPdNumber = 22, kPdStart = 188, kPdLength = 192;
constexpr size_t kLvdCharset = 20, kLvdIdentifier = 84, kLvdBlockSize = 212, kLvdDomain = 216;
constexpr size_t kLvdMapTableLength = 264, kLvdMapCount = 268, kLvdImplementation = 272;
constexpr size_t kLvdIntegrity = 432, kLvdMaps = 440;
constexpr size_t kLvidTime = 16, kLvidType = 28, kLvidNext = 32, kLvidFreeSpace = 80;
constexpr size_t kFsdRootIcb = 400;
// ECMA-167 4/14.9 file entry and 4/14.17 extended file entry: the ICB tag
// and the information length at the same offsets, the rest by layout.
constexpr size_t kFeFileType = 27, kFeIcbFlags = 34, kFeInfoLength = 56;
constexpr TUdfEntryLayout kFileEntryLayout{84, 168, 172, 176};
constexpr TUdfEntryLayout kExtendedEntryLayout{92, 208, 212, 216};
// ECMA-167 4/14.5 allocation extent descriptor.
constexpr size_t kAedLengthAd = 20, kAedData = 24;

constexpr uint8_t kFileTypeVat150 = 0;
constexpr uint8_t kFileTypeVat200 = 248;

enum TFidCharacteristics : uint8_t { fcHidden = 0x01, fcDirectory = 0x02, fcDeleted = 0x04, fcParent = 0x08 };
enum TAdType : uint8_t { adShort = 0, adLong = 1, adExtended = 2, adEmbedded = 3 };
enum TExtentType : uint8_t { etRecorded = 0, etAllocated = 1, etNotAllocated = 2, etNextDescriptors = 3 };

// Where the embedded data or the allocation descriptors of an entry lie in
// its block: false when they do not fit it.
inline bool EntryData(ByteSpan e, size_t block, uint64_t& from, uint64_t& length) {
  const TUdfEntryLayout& l = UdfEntryLayout(e);
  from = uint64_t(l.data) + ReadLE32(e, l.lengthEa);
  length = ReadLE32(e, l.lengthAd);
  return from + length <= block;
}

inline uint16_t TagId(ByteSpan d) { return ReadLE16(d, 0); }

inline size_t AdSize(uint8_t adType) { return adType == adShort ? 8 : adType == adLong ? 16 : 20; }

// The length and location of one allocation descriptor (ECMA-167 4/14.14).
struct TAd {
  uint32_t length;  // bytes, the low 30 bits
  uint8_t type;     // the top two bits
  uint32_t lbn;
};
inline TAd ReadAd(ByteSpan d, size_t pos, uint8_t adType) {
  const uint32_t word = ReadLE32(d, pos);
  return {word & 0x3FFFFFFF, uint8_t(word >> 30), ReadLE32(d, pos + (adType == adExtended ? 12 : 4))};
}

}  // namespace vt::udf
