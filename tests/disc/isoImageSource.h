/*
 * Two folder sources for the disc reader's tests. IsoImageSource keeps its own copy of an image,
 * finds the primary, Joliet and enhanced descriptors once when built, and then answers each
 * OpenDirectory by parsing that directory's records into a list that NextEntry hands out in order.
 * Its sector reads fail for any sector in failingSectors, and they are counted so tests can check
 * how much was read. FakeFolderSource instead serves directories from a map keyed by extent word,
 * logs every open, and can serve a path table from a fixed sector.
 */
#pragma once
// Test doubles of the disc reader's folder seam: an ISO 9660 image read
// straight from its bytes (primary and Joliet trees, ECMA-119 8.4 and 9.1),
// and a hand-made set of directories for the walk's consistency cases.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "disc/model/kCdRead.h"

namespace vt::test {

class IsoImageSource : public TFolderSource {
 public:
  IsoImageSource(std::vector<uint8_t> image, bool preferJoliet)
      : image_(std::move(image)), preferJoliet_(preferJoliet) {
    // Scans from sector 16 up to sector 63 and stops at the set terminator (type 255). A later
    // primary descriptor replaces an earlier one, and a Joliet descriptor counts only with one of
    // the three Joliet escape sequences.
    for (uint32_t s = 16; s < 64 && (s + 1) * kSectorBytes <= image_.size(); ++s) {
      const ByteSpan d = Sector(s);
      if (d[0] == 255) break;
      if (d[0] == 1) primary_ = Descriptor(d);
      if (d[0] == 2 && d[88] == 0x25 && d[89] == 0x2F && (d[90] == 0x40 || d[90] == 0x43 || d[90] == 0x45))
        joliet_ = Descriptor(d);
      // An enhanced descriptor (ISO 9660:1999 8.5).
      if (d[0] == 2 && d[6] == 2 && d[881] == 2) enhancedRoot_ = ReadLE32(d, 158);
    }
  }

  // Sectors that read as a medium error, for both directory opens and ReadSectors.
  std::set<uint32_t> failingSectors;
  int sectorReads = 0;
  int probes = 0;

  uint8_t OpenDirectory(uint32_t extentWord) override {
    entries_.clear();
    cursor_ = 0;
    const bool joliet = extentWord & efJoliet;
    const uint32_t first = ExtentSector(extentWord);
    uint32_t sectors = 1;
    int records = 0;
    for (uint32_t i = 0; i < sectors; ++i) {
      if (!Readable(first + i)) return Fail();
      const ByteSpan d = Sector(first + i);
      // The directory's length comes from its first record, the "." record at offset 0. A length
      // of 4096 gives 2 sectors, and a length of 0 or more than 64 sectors fails.
      if (i == 0) sectors = (ReadLE32(d, 10) + kSectorBytes - 1) / kSectorBytes;
      if (sectors == 0 || sectors > 64) return Fail();
      // Stops at a zero length byte or at a record that would cross the sector's end. The next
      // record of a multi-sector directory starts at the following sector.
      for (size_t pos = 0; pos + 34 <= kSectorBytes && d[pos] != 0 && pos + d[pos] <= kSectorBytes;
           pos += d[pos]) {
        // The count runs across all sectors, so only the first two records of the whole directory
        // are skipped.
        if (records++ < 2) continue;  // the directory itself and its parent
        const uint8_t flags = d[pos + 25];
        // Drops records with any of flag bits 2 to 6 set. Only the hidden, folder and multi-extent
        // bits pass.
        if (flags & 0x7C) continue;
        TDirRecord r;
        ClearRecord(r);
        r.Extent = MakeExtentWord(ReadLE32(d, pos + 2), joliet ? uint32_t(efJoliet) : 0u);
        r.Size = ReadLE32(d, pos + 10);
        std::memcpy(&r.Date, &d[pos + 18], 7);
        r.Attributes = uint16_t((flags & 1 ? daHidden : 0) | (flags & 2 ? daFolder : 0));
        const ByteSpan id = d.subspan(pos + 33, d[pos + 32]);
        r.Name.Assign(IsoIdentifierName(id, joliet ? TIsoNames::Joliet : PrimaryNames(), flags & 2));
        entries_.push_back(r);
      }
    }
    return 0;
  }
  bool NextEntry(TDirRecord& entry) override {
    if (cursor_ >= entries_.size()) return false;
    entry = entries_[cursor_++];
    return true;
  }
  void CloseDirectory() override { entries_.clear(); }
  uint32_t GetRootDirectory(uint8_t kind) override {
    // Kind 0 is the preferred tree and kind 1 the other one, which exists only when both trees do.
    // With preferJoliet and kind 0 the Joliet root is given; kind 1 then gives the primary root.
    // Without Joliet, kind 0 falls back to the primary root.
    const bool joliet = joliet_.root != 0 && (kind == 0) == preferJoliet_;
    if (kind > 1 || (kind == 1 && (joliet_.root == 0 || primary_.root == 0))) return 0;
    return joliet ? MakeExtentWord(joliet_.root, efJoliet) : MakeExtentWord(primary_.root);
  }
  bool GetPathTableLocation(uint8_t kind, uint32_t& l, uint32_t& m, uint32_t& size) override {
    const Desc& d = kind == 3 ? joliet_ : primary_;
    // Kind 2 is the primary descriptor's tables and kind 3 the Joliet one's.
    if ((kind != 2 && kind != 3) || d.root == 0) return false;
    const uint32_t flag = kind == 3 ? uint32_t(efJoliet) : 0u;
    l = MakeExtentWord(d.lTable, flag);
    m = MakeExtentWord(d.mTable, flag);
    size = d.tableSize;
    return true;
  }
  TDriveResult ReadSectors(uint32_t sector, uint32_t count, uint8_t* buffer) override {
    for (uint32_t i = 0; i < count; ++i) {
      ++sectorReads;
      // Stops at the first bad sector, leaving the earlier sectors already copied.
      if (!Readable(sector + i)) return 67;  // medium error
      std::memcpy(buffer + size_t(i) * kSectorBytes, Sector(sector + i).data(), kSectorBytes);
    }
    return 0;
  }
  TDriveResult ProbeSectors(uint32_t sector, uint32_t count, uint8_t* buffer) override {
    // Counts calls, not sectors; each probe also adds its sectors to sectorReads.
    ++probes;
    return ReadSectors(sector, count, buffer);
  }
  uint32_t VolumeEndSector() override { return primary_.volumeSize; }
  TIsoNames PrimaryNames() override {
    // ISO 9660:1999 names apply only when the enhanced descriptor's root is the same extent as the
    // primary root.
    return enhancedRoot_ != 0 && enhancedRoot_ == primary_.root ? TIsoNames::Iso1999 : TIsoNames::Iso9660;
  }

 private:
  struct Desc {
    uint32_t root = 0, lTable = 0, mTable = 0, tableSize = 0, volumeSize = 0;
  };
  static Desc Descriptor(ByteSpan d) {
    // Root extent inside the root record at 156, L table, big-endian M table, table size and
    // volume space size.
    return {ReadLE32(d, 158), ReadLE32(d, 140), ReadBE32(d, 148), ReadLE32(d, 132), ReadLE32(d, 80)};
  }
  ByteSpan Sector(uint32_t s) const { return ByteSpan(image_).subspan(size_t(s) * kSectorBytes, kSectorBytes); }
  bool Readable(uint32_t s) const {
    // The 64-bit product keeps a sector near the top of the range from wrapping.
    return (uint64_t(s) + 1) * kSectorBytes <= image_.size() && !failingSectors.count(s);
  }
  // Clears the list so NextEntry yields nothing after a failed open.
  uint8_t Fail() {
    entries_.clear();
    return 3;
  }

  std::vector<uint8_t> image_;
  bool preferJoliet_;
  Desc primary_, joliet_;
  uint32_t enhancedRoot_ = 0;
  std::vector<TDirRecord> entries_;
  size_t cursor_ = 0;
};

// Appends a path table record (ECMA-119 9.4) to `t`.
inline void AddPathRecord(std::vector<uint8_t>& t, bool bigEndian, uint32_t extent, uint16_t parent,
                          const std::vector<uint8_t>& id) {
  // Layout: identifier length, zero extended-attribute length, extent, parent number, identifier,
  // then a pad byte to keep records even.
  t.push_back(uint8_t(id.size()));
  t.push_back(0);
  for (int i = 0; i < 4; ++i)
    t.push_back(uint8_t(bigEndian ? extent >> (24 - 8 * i) : extent >> (8 * i)));
  t.push_back(uint8_t(bigEndian ? parent >> 8 : parent));
  t.push_back(uint8_t(bigEndian ? parent : parent >> 8));
  t.insert(t.end(), id.begin(), id.end());
  if (id.size() % 2) t.push_back(0);
}

// Directories by extent word, for walks over shapes no writer makes, and
// optionally a primary L path table (kept at sector kPathTableSector).
class FakeFolderSource : public TFolderSource {
 public:
  static constexpr uint32_t kPathTableSector = 5;
  std::map<uint32_t, std::vector<TDirRecord>> directories;
  uint32_t roots[2] = {0, 0};
  std::vector<uint32_t> opened;
  std::vector<uint8_t> pathTable;

  static TDirRecord Folder(const std::string& name, uint32_t sector, uint32_t flags = 0) {
    TDirRecord r;
    ClearRecord(r);
    r.Extent = MakeExtentWord(sector, flags);
    r.Size = kSectorBytes;
    r.Attributes = daFolder;
    r.Name.Assign(name);
    return r;
  }
  static TDirRecord File(const std::string& name, uint32_t sector, int64_t size) {
    TDirRecord r;
    ClearRecord(r);
    r.Extent = MakeExtentWord(sector);
    r.Size = size;
    r.Name.Assign(name);
    return r;
  }

  uint8_t OpenDirectory(uint32_t extentWord) override {
    opened.push_back(extentWord);
    current_ = directories.find(extentWord);
    cursor_ = 0;
    return current_ == directories.end() ? 3 : 0;
  }
  bool NextEntry(TDirRecord& entry) override {
    if (current_ == directories.end() || cursor_ >= current_->second.size()) return false;
    entry = current_->second[cursor_++];
    return true;
  }
  void CloseDirectory() override { current_ = directories.end(); }
  uint32_t GetRootDirectory(uint8_t kind) override { return kind < 2 ? roots[kind] : 0; }
  bool GetPathTableLocation(uint8_t kind, uint32_t& l, uint32_t& m, uint32_t& size) override {
    if (kind != 2 || pathTable.empty()) return false;
    // Both tables point at the one table, which is built in a single byte order.
    l = m = MakeExtentWord(kPathTableSector);
    size = uint32_t(pathTable.size());
    return true;
  }
  TDriveResult ReadSectors(uint32_t sector, uint32_t count, uint8_t* buffer) override {
    for (uint32_t i = 0; i < count; ++i) {
      const size_t at = size_t(sector + i - kPathTableSector) * kSectorBytes;
      // Each served sector is zero-filled past the table's end. With a 100-byte table, sector 5
      // gives 100 bytes then zeros, and sector 6 cannot be served.
      if (sector + i < kPathTableSector || at >= pathTable.size()) return dr::kCannotServe;
      std::memset(buffer + size_t(i) * kSectorBytes, 0, kSectorBytes);
      std::memcpy(buffer + size_t(i) * kSectorBytes, &pathTable[at], std::min<size_t>(kSectorBytes, pathTable.size() - at));
    }
    return 0;
  }
  uint32_t VolumeEndSector() override { return 0; }

 private:
  std::map<uint32_t, std::vector<TDirRecord>>::iterator current_ = directories.end();
  size_t cursor_ = 0;
};

}  // namespace vt::test
