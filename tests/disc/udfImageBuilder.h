#pragma once
// Small UDF volumes built byte by byte for the reader's tests: what no
// writing tool makes on purpose (damaged tags, looping chains, names that are
// not CS0, descriptors cut by a block end, compressed-volume marks, VAT
// trailers), and what packet writers do to volumes that tools made (one
// more state, entries deleted). Sectors are 2048 bytes; the layout follows
// ECMA-167 3/8.4 and 4/14 at the positions the reader reads.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "disc/fs/dUDFRead.h"

namespace vt::test {

class UdfImage {
 public:
  static constexpr int32_t kAnchor = 256;
  static constexpr int32_t kMainSequence = 32;
  static constexpr int32_t kReserveSequence = 48;
  static constexpr int32_t kIntegrity = 64;
  static constexpr int32_t kPartitionStart = 300;

  explicit UdfImage(int32_t sectors = 400) : data(size_t(sectors) * 2048, 0) {}

  uint8_t* Sector(int64_t s) { return &data[size_t(s) * 2048]; }
  uint8_t* Block(int64_t lbn) { return Sector(kPartitionStart + lbn); }
  int32_t Sectors() const { return int32_t(data.size() / 2048); }

  static void Put16(uint8_t* d, size_t at, uint32_t v) {
    d[at] = uint8_t(v);
    d[at + 1] = uint8_t(v >> 8);
  }
  static void Put32(uint8_t* d, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) d[at + size_t(i)] = uint8_t(v >> (8 * i));
  }
  static void Put64(uint8_t* d, size_t at, uint64_t v) {
    Put32(d, at, uint32_t(v));
    Put32(d, at + 4, uint32_t(v >> 32));
  }
  // Tag of a descriptor of `length` bytes (ECMA-167 3/7.2): identifier,
  // version 2, CRC of the bytes after the tag, checksum last.
  static void Seal(uint8_t* d, uint16_t id, size_t length, uint32_t location = 0) {
    Put16(d, 0, id);
    Put16(d, 2, 2);
    Put32(d, 12, location);
    const size_t crcLength = length - 16;
    Put16(d, 10, uint32_t(crcLength));
    Put16(d, 8, UdfCrc(ByteSpan(d + 16, crcLength)));
    uint8_t sum = 0;
    for (int i = 0; i < 16; ++i)
      if (i != 4) sum = uint8_t(sum + d[i]);
    d[4] = sum;
  }
  static void EntityId(uint8_t* d, const std::string& text, uint16_t suffix = 0) {
    std::memset(d, 0, 32);
    std::memcpy(d + 1, text.data(), text.size());
    Put16(d, 24, suffix);
  }
  static void Timestamp(uint8_t* d, int year, int month, int day, int hour, int minute, int second) {
    std::memset(d, 0, 12);
    Put16(d, 0, 0x1000);  // local time, offset 0
    Put16(d, 2, uint32_t(year));
    d[4] = uint8_t(month);
    d[5] = uint8_t(day);
    d[6] = uint8_t(hour);
    d[7] = uint8_t(minute);
    d[8] = uint8_t(second);
  }
  static std::vector<uint8_t> Cs0(const std::string& name) {
    std::vector<uint8_t> out{8};
    out.insert(out.end(), name.begin(), name.end());
    return out;
  }

  struct Options {
    std::string label = "UDFTEST";
    uint16_t revision = 0x0150;
    uint16_t lvdTag = 6;
    int32_t partitionLength = 100;
    uint32_t rootLbn = 1;
    bool virtualMap = false;
    bool integrity = true;
    uint32_t integrityType = 1;  // close
    uint32_t freeBlocks = 40;
    uint32_t integrityNext = 0;  // 0: none
    // Integrity descriptors recorded one after another in the sequence; the
    // last holds the values above, the earlier ones an open volume of an
    // older time. With more than one, a terminating descriptor follows them,
    // and after it a stale descriptor that must not be taken.
    int integrityDescriptors = 1;
    std::string implementation = "*vantorel test";
  };

  // Anchor, main sequence (PVD, PD, LVD, terminator), integrity descriptor
  // and file set descriptor. The reserve sequence stays empty.
  void Volume(const Options& o) {
    uint8_t* a = Sector(kAnchor);
    Put32(a, 16, 16 * 2048);
    Put32(a, 20, kMainSequence);
    Put32(a, 24, 16 * 2048);
    Put32(a, 28, kReserveSequence);
    Seal(a, 2, 512, kAnchor);

    uint8_t* pvd = Sector(kMainSequence);
    Timestamp(pvd + 376, 2003, 4, 5, 6, 7, 8);
    Seal(pvd, 1, 512);

    uint8_t* pd = Sector(kMainSequence + 1);
    Put16(pd, 22, 0);
    Put32(pd, 188, kPartitionStart);
    Put32(pd, 192, uint32_t(o.partitionLength));
    Seal(pd, 5, 512);

    uint8_t* lvd = Sector(kMainSequence + 2);
    lvd[20] = 0;
    std::memcpy(lvd + 21, "OSTA Compressed Unicode", 23);
    const auto label = Cs0(o.label);
    std::memcpy(lvd + 84, label.data(), label.size());
    lvd[84 + 127] = uint8_t(label.size());
    Put32(lvd, 212, 2048);
    EntityId(lvd + 216, "*OSTA UDF Compliant", o.revision);
    EntityId(lvd + 272, o.implementation);
    size_t maps = 6;
    lvd[440] = 1;
    lvd[441] = 6;
    if (o.virtualMap) {
      lvd[446] = 2;
      lvd[447] = 64;
      EntityId(lvd + 446 + 4, "*UDF Virtual Partition", o.revision);
      maps += 64;
    }
    Put32(lvd, 264, uint32_t(maps));
    Put32(lvd, 268, o.virtualMap ? 2 : 1);
    const int descriptors = o.integrityDescriptors;
    if (o.integrity) {
      Put32(lvd, 432, uint32_t(descriptors > 1 ? descriptors + 2 : 1) * 2048);
      Put32(lvd, 436, kIntegrity);
    }
    Seal(lvd, o.lvdTag, 440 + maps);

    Seal(Sector(kMainSequence + 3), 8, 512);

    for (int i = 0; i < descriptors + (descriptors > 1 ? 2 : 0); ++i) {
      uint8_t* lvid = Sector(kIntegrity + i);
      if (i == descriptors) {
        Seal(lvid, 8, 512);
        continue;
      }
      const bool last = i == descriptors - 1;
      Timestamp(lvid + 16, last ? 2004 : 2002, 5, 6, 7, 8, 9);
      Put32(lvid, 28, last ? o.integrityType : 0);
      if (o.integrityNext && last) {
        Put32(lvid, 32, 2048);
        Put32(lvid, 36, o.integrityNext);
      }
      Put32(lvid, 80, last ? o.freeBlocks : 7);
      Seal(lvid, 9, 512);
    }

    if (!o.virtualMap) {
      uint8_t* fsd = Block(0);
      Put32(fsd, 400, 2048);
      Put32(fsd, 404, o.rootLbn);
      Seal(fsd, 256, 512);
    }
  }

  // A file entry (ECMA-167 4/14.9) at partition block lbn with the given
  // allocation descriptors or embedded bytes.
  void FileEntry(int64_t lbn, uint8_t fileType, uint8_t adType, uint64_t infoLength,
                 const std::vector<uint8_t>& descriptors, bool sectorNotBlock = false) {
    Entry(sectorNotBlock ? Sector(lbn) : Block(lbn), false, fileType, adType, infoLength, descriptors);
  }
  // The same as an extended file entry (4/14.17), as UDF 2.00 and later
  // volumes record them: its own offsets, and a creation time that differs
  // from the modification time.
  void ExtendedFileEntry(int64_t lbn, uint8_t fileType, uint8_t adType, uint64_t infoLength,
                         const std::vector<uint8_t>& descriptors) {
    Entry(Block(lbn), true, fileType, adType, infoLength, descriptors);
  }
  static void Entry(uint8_t* d, bool extended, uint8_t fileType, uint8_t adType, uint64_t infoLength,
                    const std::vector<uint8_t>& descriptors) {
    std::memset(d, 0, 2048);
    d[27] = fileType;
    Put16(d, 34, adType);
    Put64(d, 56, infoLength);
    const size_t modified = extended ? 92 : 84, lengthAd = extended ? 212 : 172, data = extended ? 216 : 176;
    Timestamp(d + modified, 2005, 6, 7, 8, 9, 10);
    if (extended) {
      Put64(d, 64, infoLength);                      // object size
      Timestamp(d + 80, 1999, 1, 1, 0, 0, 0);         // access time
      Timestamp(d + 104, 2001, 2, 3, 4, 5, 6);        // creation time
      EntityId(d + 168, "*vantorel test");            // implementation
    }
    Put32(d, lengthAd, uint32_t(descriptors.size()));
    if (!descriptors.empty()) std::memcpy(d + data, descriptors.data(), descriptors.size());
    Seal(d, extended ? 266 : 261, data + descriptors.size());
  }
  static std::vector<uint8_t> ShortAd(uint32_t length, uint32_t lbn, uint8_t type = 0) {
    std::vector<uint8_t> ad(8);
    Put32(ad.data(), 0, (uint32_t(type) << 30) | length);
    Put32(ad.data(), 4, lbn);
    return ad;
  }
  // A file identifier descriptor (ECMA-167 4/14.4) appended to `out`.
  static void Fid(std::vector<uint8_t>& out, uint8_t characteristics, uint32_t icbLbn,
                  const std::vector<uint8_t>& name) {
    const size_t length = (38 + name.size() + 3) & ~size_t(3);
    std::vector<uint8_t> f(length, 0);
    Put16(f.data(), 16, 1);
    f[18] = characteristics;
    f[19] = uint8_t(name.size());
    Put32(f.data(), 20, 2048);
    Put32(f.data(), 24, icbLbn);
    if (!name.empty()) std::memcpy(f.data() + 38, name.data(), name.size());
    Seal(f.data(), 257, 38 + name.size());
    out.insert(out.end(), f.begin(), f.end());
  }

  std::vector<uint8_t> data;
};

inline std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A write-once volume written three times: each table (UDF 1.50, embedded)
// names the one before, and each maps virtual block 1 to that state's root,
// whose files are "one", then "one" and "two", then all three. The tables
// lie at partition blocks 100, 200 and 299 (sectors 400, 500 and 599 of the
// 600); anchors at 256 and at 512 (UDF 2.2.3, an open disc).
inline UdfImage ThreeVatStates(int32_t newestPrevious = 200) {
  using Bytes = std::vector<uint8_t>;
  UdfImage::Options o;
  o.virtualMap = true;
  o.partitionLength = 300;
  UdfImage image(600);
  image.Volume(o);
  std::memcpy(image.Sector(512), image.Sector(UdfImage::kAnchor), 2048);
  const char* const names[] = {"one", "two", "three"};
  const int32_t vatLbn[] = {100, 200, 299};
  const int32_t previous[] = {-1, 100, newestPrevious};
  for (int state = 0; state < 3; ++state) {
    Bytes root;
    UdfImage::Fid(root, 0x0A, 0, {});
    for (int f = 0; f <= state; ++f) UdfImage::Fid(root, 0, uint32_t(2 + f), UdfImage::Cs0(names[f]));
    image.FileEntry(10 + state, 4, 3, root.size(), root);
    Bytes vat(8 + 4 * 3, 0);
    UdfImage::Put32(vat.data(), 4, uint32_t(10 + state));
    for (int f = 0; f < 3; ++f) UdfImage::Put32(vat.data(), size_t(8 + 4 * f), uint32_t(20 + f));
    Bytes trailer(36, 0);
    UdfImage::EntityId(trailer.data(), "*UDF Virtual Alloc Tbl");
    UdfImage::Put32(trailer.data(), 32, uint32_t(previous[state]));
    vat.insert(vat.end(), trailer.begin(), trailer.end());
    image.FileEntry(vatLbn[state], 0, 3, vat.size(), vat);
  }
  for (int f = 0; f < 3; ++f) image.FileEntry(20 + f, 5, 3, 1, {uint8_t('a' + f)});
  return image;
}

// One more state of a write-once volume whose newest table lies on its last
// sector, embedded in its file entry (as mkudffs writes a CD-R volume), the
// way packet-writing software records a change: a new root holding `files`
// (each embedded in an entry of its own), their entries, and a new table of
// the volume's own form (UDF 1.50 or 2.00, in a file entry or an extended
// one, as the table before) that names the table before as the previous one
// (UDF 2.2.10). False when the last sector holds no such table.
inline bool AppendVatState(std::vector<uint8_t>& bytes,
                           const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files) {
  using Bytes = std::vector<uint8_t>;
  if (bytes.size() % 2048 != 0 || bytes.size() < 2048 * 300) return false;
  const int32_t last = int32_t(bytes.size() / 2048) - 1;
  const int32_t count = int32_t(files.size());
  UdfImage image(last + 3 + count);
  std::copy(bytes.begin(), bytes.end(), image.data.begin());
  const uint8_t* old = image.Sector(last);
  const ByteSpan o(old, 2048);
  const uint16_t tag = ReadLE16(o, 0);
  if (!IsValidUdfTag(o) || !IsUdfFileEntryTag(tag) || (ReadLE16(o, 34) & 3) != 3) return false;
  const TUdfEntryLayout& layout = UdfEntryLayout(o);
  const uint32_t oldLbn = ReadLE32(o, 12);
  const uint8_t fileType = old[27];
  const size_t ea = ReadLE32(o, layout.lengthEa), ad = ReadLE32(o, layout.lengthAd), d = layout.data + ea;
  if (d + ad > 2048) return false;
  const Bytes data(old + d, old + d + ad);
  const bool form150 = fileType == 0;
  const size_t header = form150 ? 0 : ReadLE16(o, d);
  const size_t tail = form150 ? 36 : 0;
  if (header + tail > data.size()) return false;
  Bytes entries(data.begin() + std::ptrdiff_t(header), data.end() - std::ptrdiff_t(tail));
  if (entries.size() < 8) return false;
  // Virtual block 1 is the root; each file gets the next free virtual block.
  UdfImage::Put32(entries.data(), 4, oldLbn + 1);
  Bytes root;
  UdfImage::Fid(root, 0x0A, 1, {});
  for (int32_t i = 0; i < count; ++i) {
    UdfImage::Fid(root, 0, uint32_t(entries.size() / 4), UdfImage::Cs0(files[size_t(i)].first));
    entries.resize(entries.size() + 4);
    UdfImage::Put32(entries.data(), entries.size() - 4, oldLbn + 2 + uint32_t(i));
    const Bytes& content = files[size_t(i)].second;
    image.FileEntry(last + 2 + i, 5, 3, content.size(), content, true);
  }
  image.FileEntry(last + 1, 4, 3, root.size(), root, true);

  Bytes table;
  if (form150) {
    table = entries;
    table.insert(table.end(), data.end() - 36, data.end());
    UdfImage::Put32(table.data(), table.size() - 4, oldLbn);
  } else {
    table.assign(data.begin(), data.begin() + std::ptrdiff_t(header));
    UdfImage::Put32(table.data(), 132, oldLbn);
    table.insert(table.end(), entries.begin(), entries.end());
  }
  uint8_t* fe = image.Sector(last + 2 + count);
  std::memcpy(fe, old, d);
  std::memcpy(fe + d, table.data(), table.size());
  UdfImage::Put64(fe, 56, table.size());
  UdfImage::Put32(fe, layout.lengthAd, uint32_t(table.size()));
  UdfImage::Seal(fe, tag, d + table.size(), oldLbn + 2 + uint32_t(count));
  bytes = std::move(image.data);
  return true;
}

// Marks the file identifiers of these names (8-bit OSTA CS0) deleted, as a
// packet writer's delete leaves them (ECMA-167 4/14.4.3): their data and
// entries stay where they are. Each identifier's tag is sealed again, and
// so is the file entry of a directory that holds its identifiers embedded.
// The partition blocks of the marked entries' file entries, in disc order.
inline std::vector<uint32_t> MarkEntriesDeleted(std::vector<uint8_t>& image, const std::vector<std::string>& names) {
  const auto reseal = [](uint8_t* d) {
    const uint16_t length = uint16_t(d[10] | d[11] << 8);
    UdfImage::Put16(d, 8, UdfCrc(ByteSpan(d + 16, length)));
    uint8_t sum = 0;
    for (int i = 0; i < 16; ++i)
      if (i != 4) sum = uint8_t(sum + d[i]);
    d[4] = sum;
  };
  std::vector<uint32_t> marked;
  for (size_t sector = 0; sector + 1 <= image.size() / 2048; ++sector) {
    uint8_t* block = &image[sector * 2048];
    const bool entry = IsValidUdfTag(ByteSpan(block, 2048)) && IsUdfFileEntryTag(ReadLE16(ByteSpan(block, 2048), 0));
    bool changed = false;
    for (size_t at = 0; at + 38 <= 2048; at += 4) {
      uint8_t* f = block + at;
      const ByteSpan fid(f, 2048 - at);
      if (ReadLE16(fid, 0) != utFileIdentifier || !IsValidUdfTag(fid)) continue;
      const size_t lengthFi = f[19], lengthIu = ReadLE16(fid, 36);
      if (38 + lengthIu + lengthFi > 2048 - at || lengthFi < 2 || f[38 + lengthIu] != 8) continue;
      const std::string name(reinterpret_cast<const char*>(f + 39 + lengthIu), lengthFi - 1);
      if (std::find(names.begin(), names.end(), name) == names.end()) continue;
      f[18] |= 0x04;
      reseal(f);
      changed = true;
      marked.push_back(ReadLE32(fid, 24));
    }
    if (changed && entry) reseal(block);
  }
  return marked;
}

// The partition start of the volume's partition descriptor (ECMA-167
// 3/10.5) in its main sequence, -1 when none is found.
inline int64_t UdfPartitionStart(const std::vector<uint8_t>& image) {
  for (size_t sector = 16; sector < 512 && (sector + 1) * 2048 <= image.size(); ++sector) {
    const ByteSpan d(&image[sector * 2048], 2048);
    if (ReadLE16(d, 0) == utPartition && IsValidUdfTag(d)) return ReadLE32(d, 188);
  }
  return -1;
}

}  // namespace vt::test
