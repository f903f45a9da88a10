/*
 * Reads a Mount Rainier formatted disc through the UDF reader, mapping each logical block to its
 * physical sector. Mount reads the disc untranslated to find a SIP block, takes up to eight defect
 * table addresses from it, and loads each table's entries into the parallel DefectSectors and
 * ReplacementSectors lists. Only after that does it turn Translate on and mount UDF. ReadSectors
 * then maps every block through the layout and the tables, reading one run where the blocks are
 * contiguous and otherwise block by block.
 */
#include "disc/fs/dMRWRead.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace vt {

namespace {

constexpr int32_t kBlock = 2048;
constexpr int64_t kLead = 1280, kZoneData = 4352, kZoneSpare = 256;
// Where the management information of a zone lies (MRW): the SIP block in
// the 32 blocks before E + 1056, E = start + d * 4608 + 1024.
constexpr int64_t kZoneStep = 4608, kZoneOffset = 1024, kSipEnd = 1056;
constexpr int32_t kSipSearch = 32;
constexpr int32_t kTableBlocks = 32;
constexpr size_t kMaxSdtEntries = 336;  // 6-byte entries from byte 32 fill one block
// The eight table blocks of a defect table copy and their alternates.
constexpr int kTableAlternates[8][4] = {{0, 4, 16, 18}, {1, 5, 17, 19},   {2, 6, 20, 22},   {3, 7, 21, 23},
                                        {8, 12, 24, 26}, {9, 13, 25, 27}, {10, 14, 28, 30}, {11, 15, 29, 31}};

// A 20-bit big-endian address whose first byte gives only its low nibble: bytes 0x1F 0x02 0x03
// give 0xF0203.
uint32_t Address20(const uint8_t* b) { return uint32_t(b[0] & 0x0F) << 16 | uint32_t(b[1]) << 8 | b[2]; }

bool IsSipBlock(const uint8_t* d) {
  // A block is taken as SIP only with the three-byte signature and the fixed bytes at 17, 19 and
  // 21.
  return std::memcmp(d, "SIP", 3) == 0 && d[17] == 0x20 && d[19] == 0x08 && d[21] == 0x88;
}

// A block the formatting left blank: all 0x00 or all 0xAA.
bool IsBlankBlock(const uint8_t* d) {
  const uint8_t first = d[0];
  if (first != 0x00 && first != 0xAA) return false;
  for (int32_t i = 1; i < kBlock; ++i)
    if (d[i] != first) return false;
  return true;
}

}  // namespace

// Logical 4351 maps to 4351 + 1280 = 5631, and logical 4352 maps to 4352 + 1280 + 256 = 5888,
// passing over one zone's spare blocks.
int64_t MrwPhysicalBlock(int64_t logical) { return logical + kLead + kZoneSpare * (logical / kZoneData); }

TMRWReader::TMRWReader(int32_t startSector, uint8_t readMode, bool useDriveCapabilities)
    : TUDFReader(startSector, readMode, useDriveCapabilities) {
  std::fill(std::begin(TableAddresses), std::end(TableAddresses), -1);
}

TMRWReader::~TMRWReader() = default;

int64_t TMRWReader::Translated(int64_t logical) const {
  const int64_t physical = MrwPhysicalBlock(logical);
  // The tables apply only when both lists are the same length; the first matching defect wins, and
  // its replacement is returned as recorded.
  if (!DefectSectors.empty() && DefectSectors.size() == ReplacementSectors.size()) {
    for (size_t i = 0; i < DefectSectors.size(); ++i)
      if (DefectSectors[i] == physical) return ReplacementSectors[i];
  }
  return physical;
}

TDriveResult TMRWReader::ReadSectors(TDriveContext& ctx, int32_t sector, int32_t count) {
  if (int64_t(count) * Partition->BlockSize > int64_t(kTransferSize) || count <= 0 || sector < 0 || !ctx.buffer)
    return dr::kCannotServe;
  // Before Mount turns translation on, sectors are read as given.
  if (!Translate) return TUDFReader::ReadSectors(ctx, sector, count);
  std::vector<int64_t> physical(static_cast<size_t>(count), 0);
  bool consecutive = true;
  for (int32_t i = 0; i < count; ++i) {
    physical[size_t(i)] = Translated(int64_t(sector) + i);
    if (physical[size_t(i)] < 0 || physical[size_t(i)] > INT32_MAX) return dr::kCannotServe;
    if (i > 0 && physical[size_t(i)] != physical[size_t(i) - 1] + 1) consecutive = false;
  }
  // Logical 4350 to 4353 map to 5630, 5631, 5888 and 5889, which are not consecutive, so they take
  // the loop below.
  if (consecutive) return TUDFReader::ReadSectors(ctx, int32_t(physical[0]), count);
  // Blocks across a spare area or a replaced block are read one by one.
  const size_t block = size_t(Partition->BlockSize);
  // Each single read lands at the start of ctx.buffer, so the blocks are gathered here first; the
  // first failed block returns at once.
  std::vector<uint8_t> assembly(kTransferSize, 0);
  TDriveResult r = dr::kOk;
  for (int32_t i = 0; i < count; ++i) {
    r = TUDFReader::ReadSectors(ctx, int32_t(physical[size_t(i)]), 1);
    if (!ReadOk(ctx, r)) return r;
    std::memcpy(assembly.data() + size_t(i) * block, ctx.buffer, block);
  }
  std::memcpy(ctx.buffer, assembly.data(), kTransferSize);
  return r;
}

bool TMRWReader::FindSip(TDriveContext& ctx, int64_t zone) {
  const int64_t end = int64_t(Partition->StartSector) + Partition->Length;
  if (zone >= end) return false;
  const int64_t p = zone + kSipEnd;
  // Keeps the 32-block search window at sector 0 or later and its addresses within int32.
  if (p - kSipSearch < 0 || p > INT32_MAX) return false;
  // Unless the window ends at the partition's end, the block that ends it must be blank before the
  // search runs.
  if (p != end) {
    if (!ReadOk(ctx, ReadOnce(ctx, int32_t(p), 1)) || !IsBlankBlock(ctx.buffer)) return false;
  }
  for (int64_t s = p - kSipSearch; s < p; ++s) {
    if (!ReadOk(ctx, ReadOnce(ctx, int32_t(s), 1)) || !IsSipBlock(ctx.buffer)) continue;
    // Capped at 8, the size of TableAddresses.
    TableCount = std::min<uint8_t>(ctx.buffer[31], 8);
    for (int i = 0; i < 8; ++i) TableAddresses[i] = int32_t(Address20(ctx.buffer + 56 + 3 * i));
    return true;
  }
  return false;
}

void TMRWReader::AddTableBlock(const uint8_t* d) {
  if (std::memcmp(d, "SDT", 3) != 0) return;
  // Bytes 8 and 9 give the entry count, big-endian, capped at what one block holds.
  const size_t count = std::min<size_t>(size_t(d[8]) << 8 | d[9], kMaxSdtEntries);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* e = d + 32 + 6 * i;
    // An entry is skipped when the high nibble of byte 0 or the top two bits of byte 3 are set.
    if ((e[0] >> 4) != 0 || ((e[3] >> 4) & 0x0C) != 0) continue;
    DefectSectors.push_back(int32_t(Address20(e)));
    ReplacementSectors.push_back(int32_t(Address20(e + 3)));
  }
}

void TMRWReader::LoadTables(TDriveContext& ctx) {
  std::vector<uint8_t> copy(kBlock);
  for (int t = 0; t < TableCount && t < 8; ++t) {
    const int32_t at = TableAddresses[t];
    if (at < 0) continue;
    // When the whole 32-block copy reads, only the first block of each row of alternates is used.
    if (ReadOk(ctx, ReadOnce(ctx, at, kTableBlocks))) {
      const std::vector<uint8_t> blocks(ctx.buffer, ctx.buffer + size_t(kTableBlocks) * kBlock);
      for (const auto& alternates : kTableAlternates) AddTableBlock(blocks.data() + size_t(alternates[0]) * kBlock);
      continue;
    }
    // Otherwise each row's blocks are tried in order, and the first one that reads is taken.
    for (const auto& alternates : kTableAlternates) {
      for (int offset : alternates) {
        if (!ReadOk(ctx, ReadOnce(ctx, at + offset, 1))) continue;
        std::memcpy(copy.data(), ctx.buffer, kBlock);
        AddTableBlock(copy.data());
        break;
      }
    }
  }
}

bool TMRWReader::Mount(TDriveContext& ctx, int32_t sector, bool quickRead, bool salvage) {
  if (Partition->Length == 0 || !ctx.buffer) return false;
  std::fill(std::begin(TableAddresses), std::end(TableAddresses), -1);
  TableCount = 0;
  // Table lookups and the management reads address the disc as it is.
  Translate = false;
  const int64_t end = int64_t(Partition->StartSector) + Partition->Length;
  // With StartSector 0, the first zone is 5632 and its window ends at 6688; the search stops at
  // the first SIP found or once zones pass the partition's end.
  for (int64_t d = 1;; ++d) {
    const int64_t zone = int64_t(Partition->StartSector) + d * kZoneStep + kZoneOffset;
    if (FindSip(ctx, zone) || zone > end) break;
  }
  // Without a SIP, TableCount stays 0 and translation follows the layout alone.
  LoadTables(ctx);
  // This must be set before the UDF mount so that its reads are translated.
  Translate = true;
  return TUDFReader::Mount(ctx, sector, quickRead, salvage);
}

}  // namespace vt
