#pragma once
// Discs whose structures are damaged the way badly written or scratched
// discs are, made from real ones: a genisoimage -J -R disc and a
// mkudffs/wrudf CD-RW volume of one small tree, patched at the records that
// name a path (in both name trees of the ISO disc, or in its path tables:
// IsoImage::SetPathTableExtents). The cases: a folder whose
// record names the root's place (a loop), a folder record past the end of
// the disc, and files whose recorded sizes claim more than the disc or their
// allocation holds. The tests and the fuzz seeds share them.
//
// Everything here reads the images by ECMA-119 and ECMA-167 itself, so that
// a fault of the readers under test cannot hide in the fixture.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vt::test::hostile {

using Bytes = std::vector<uint8_t>;

// The tree on both discs: path -> size.
inline const std::vector<std::pair<std::string, size_t>>& TreeFiles() {
  static const std::vector<std::pair<std::string, size_t>> files = {
      {"DIRA/a.txt", 600},   {"DIRA/DIRB/DIRC/deep.txt", 250}, {"DIRD/d.txt", 180},
      {"file1.bin", 20000},  {"file2.bin", 40000},             {"file3.bin", 60000}};
  return files;
}

// A file's bytes: no two files and no two sectors of one file alike.
inline Bytes FileBytes(const std::string& path, size_t size) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = uint8_t((i * 131 + path.size() * 17 + i / 2048 * 7) % 251);
  return b;
}

// The tree below `top`; files cut to `maxSize` bytes when given (the fuzz
// seeds need the structure, not the data).
inline void WriteTree(const std::filesystem::path& top, size_t maxSize = SIZE_MAX) {
  for (const auto& [path, size] : TreeFiles()) {
    std::filesystem::create_directories((top / path).parent_path());
    const Bytes b = FileBytes(path, std::min(size, maxSize));
    FILE* f = std::fopen((top / path).c_str(), "wb");
    if (!f) continue;
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
  }
}

// --- ISO 9660 -------------------------------------------------------------------

class IsoImage {
 public:
  explicit IsoImage(Bytes& image) : image_(image) {}

  // The root directory's extent and length in the primary or the Joliet
  // tree (ECMA-119 8.4.18); {0, 0} without that tree.
  std::pair<uint32_t, uint32_t> Root(bool joliet) const {
    const size_t d = Descriptor(joliet);
    if (!d) return {0, 0};
    return {Le32(&image_[d + 156 + 2]), Le32(&image_[d + 156 + 10])};
  }

  // The offset of the directory record of `path` ("DIRA/DIRB"), names
  // compared without regard to case and version; 0 when it is not there.
  size_t Record(bool joliet, const std::string& path) const {
    auto [extent, length] = Root(joliet);
    size_t found = 0;
    for (size_t at = 0, next; at <= path.size(); at = next + 1) {
      next = std::min(path.find('/', at), path.size());
      found = Find(extent, length, joliet, path.substr(at, next - at));
      if (!found) return 0;
      extent = Le32(&image_[found + 2]);
      length = Le32(&image_[found + 10]);
    }
    return found;
  }

  // Both-endian fields of a record (ECMA-119 9.1).
  void SetExtent(size_t record, uint32_t extent) { SetBoth(record + 2, extent); }
  void SetSize(size_t record, uint32_t size) { SetBoth(record + 10, size); }
  uint32_t Extent(size_t record) const { return Le32(&image_[record + 2]); }
  uint32_t Size(size_t record) const { return Le32(&image_[record + 10]); }
  // One byte of the big-endian copy of a record's extent or size changed:
  // the two copies disagree, as a scratch or a flipped bit leaves them.
  void DamageExtent(size_t record) { image_[record + 9] ^= 0x01; }
  void DamageSize(size_t record) { image_[record + 17] ^= 0x01; }
  // The file flags (ECMA-119 9.1.6): 0x80, more records of the file follow.
  uint8_t& Flags(size_t record) { return image_[record + 25]; }

  // The records of the folder `path` ("" for the root), "." and ".." left
  // out, in the order the directory holds them.
  std::vector<size_t> Records(bool joliet, const std::string& path) const {
    auto [extent, length] = Root(joliet);
    if (!path.empty()) {
      const size_t folder = Record(joliet, path);
      if (!folder) return {};
      extent = Le32(&image_[folder + 2]);
      length = Le32(&image_[folder + 10]);
    }
    std::vector<size_t> records;
    for (uint32_t s = 0; s < (length + 2047) / 2048; ++s)
      for (size_t at = size_t(extent + s) * 2048, end = at + 2048; at + 34 <= end && at + 34 <= image_.size() &&
                                                                    image_[at] != 0;
           at += image_[at])
        records.push_back(at);
    if (records.size() >= 2) records.erase(records.begin(), records.begin() + 2);
    return records;
  }

  // Makes the files `names` of the folder `path` (their records following
  // each other, their identifiers of one length) the pieces of one file
  // named as the first, in both name trees (ECMA-119 9.1.6): the others
  // take its identifier, and every record but the last says that another
  // follows. False when a tree lacks a name or the identifiers differ in length.
  bool JoinIntoPieces(const std::string& path, const std::vector<std::string>& names) {
    for (bool joliet : {false, true}) {
      std::vector<size_t> records;
      for (const std::string& name : names)
        if (const size_t r = Record(joliet, path.empty() ? name : path + "/" + name))
          records.push_back(r);
        else
          return false;
      const uint8_t length = image_[records[0] + 32];
      for (size_t i = 0; i < records.size(); ++i) {
        if (image_[records[i] + 32] != length) return false;
        std::copy_n(&image_[records[0] + 33], length, &image_[records[i] + 33]);
        if (i + 1 < records.size()) Flags(records[i]) |= 0x80;
      }
    }
    return true;
  }

  // Gives every record of a path table (ECMA-119 9.4: the L or the M table
  // of the primary or the Joliet descriptor, 8.4.14 to 8.4.17) the extent
  // `place` answers for its index (from 0) and its extent; false without
  // that table.
  bool SetPathTableExtents(bool joliet, bool bigEndian, const std::function<uint32_t(size_t, uint32_t)>& place) {
    const size_t d = Descriptor(joliet);
    if (!d) return false;
    const uint32_t size = Le32(&image_[d + 132]);
    const uint32_t at = bigEndian ? Be32(&image_[d + 148]) : Le32(&image_[d + 140]);
    size_t pos = size_t(at) * 2048;
    const size_t end = pos + size;
    if (at == 0 || end > image_.size()) return false;
    for (size_t index = 0; pos + 8 <= end; ++index) {
      const uint8_t length = image_[pos];
      const uint32_t extent = bigEndian ? Be32(&image_[pos + 2]) : Le32(&image_[pos + 2]);
      const uint32_t v = place(index, extent);
      for (int i = 0; i < 4; ++i) image_[pos + 2 + size_t(i)] = uint8_t(bigEndian ? v >> (8 * (3 - i)) : v >> (8 * i));
      pos += 8 + length + (length % 2);
    }
    return true;
  }

  // Shortens the path tables of the primary or the Joliet descriptor by
  // their last record (the size both tables share, ECMA-119 8.4.14): they
  // leave that folder out. False without those tables.
  bool DropLastPathRecord(bool joliet) {
    const size_t d = Descriptor(joliet);
    if (!d) return false;
    const uint32_t size = Le32(&image_[d + 132]);
    const size_t start = size_t(Le32(&image_[d + 140])) * 2048;
    if (start == 0 || start + size > image_.size()) return false;
    size_t last = 0;
    for (size_t pos = 0; pos + 8 <= size; pos += 8 + image_[start + pos] + (image_[start + pos] % 2)) last = pos;
    if (last == 0) return false;
    SetBoth(d + 132, uint32_t(last));
    return true;
  }

  // Applies `patch` to the record of `path` in both trees; false when a tree
  // lacks it.
  bool InBothTrees(const std::string& path, const std::function<void(size_t record, bool joliet)>& patch) {
    for (bool joliet : {false, true}) {
      const size_t record = Record(joliet, path);
      if (!record) return false;
      patch(record, joliet);
    }
    return true;
  }

 private:
  static uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
  static uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | uint32_t(p[3]); }
  // The offset of the primary or the Joliet volume descriptor; 0 without it.
  size_t Descriptor(bool joliet) const {
    for (size_t s = 16; (s + 1) * 2048 <= image_.size(); ++s) {
      const uint8_t* d = &image_[s * 2048];
      if (d[0] == 255) break;
      const bool isJoliet = d[0] == 2 && d[88] == 0x25 && d[89] == 0x2F;
      if ((d[0] == 1 && !joliet) || (isJoliet && joliet)) return s * 2048;
    }
    return 0;
  }
  void SetBoth(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
      image_[at + size_t(i)] = uint8_t(v >> (8 * i));
      image_[at + 4 + size_t(i)] = uint8_t(v >> (8 * (3 - i)));
    }
  }
  std::string Name(size_t record, bool joliet) const {
    const uint8_t length = image_[record + 32];
    std::string name;
    for (size_t i = 0; i < length; i += joliet ? 2 : 1) {
      const size_t at = record + 33 + i + (joliet ? 1 : 0);
      if (at >= image_.size()) break;
      name.push_back(char(std::toupper(image_[at])));
    }
    return name.substr(0, name.find(';'));
  }
  size_t Find(uint32_t extent, uint32_t length, bool joliet, std::string name) const {
    for (char& c : name) c = char(std::toupper(uint8_t(c)));
    for (uint32_t s = 0; s < (length + 2047) / 2048; ++s) {
      for (size_t at = size_t(extent + s) * 2048, end = at + 2048; at + 34 <= end && at + 34 <= image_.size() &&
                                                                   image_[at] != 0;
           at += image_[at])
        if (Name(at, joliet) == name) return at;
    }
    return 0;
  }
  Bytes& image_;
};

// --- UDF --------------------------------------------------------------------------

class UdfImage {
 public:
  // Finds the partition and the root through the anchor at sector 256,
  // the main volume descriptor sequence and the file set descriptor.
  explicit UdfImage(Bytes& image) : image_(image) {
    if (image_.size() < 257 * 2048) return;
    const uint8_t* anchor = &image_[256 * 2048];
    const uint32_t length = Le32(anchor + 16), location = Le32(anchor + 20);
    uint32_t fsd = 0;
    for (uint32_t s = 0; s < length / 2048 && size_t(location + s + 1) * 2048 <= image_.size(); ++s) {
      const uint8_t* d = &image_[size_t(location + s) * 2048];
      if (Le16(d) == 5) {
        partitionStart = Le32(d + 188);
        partitionLength = Le32(d + 192);
      }
      if (Le16(d) == 6) fsd = Le32(d + 248 + 4);  // logical volume contents use: the file set's long_ad
    }
    if (partitionStart && InImage(Block(fsd), 512)) rootLbn = Le32(&image_[Block(fsd) + 400 + 4]);
  }

  uint32_t partitionStart = 0, partitionLength = 0, rootLbn = 0;

  struct TFid {
    size_t at = 0;             // the file identifier descriptor
    uint32_t icbLbn = 0;       // its file entry
    size_t embeddedIn = 0;     // the directory's entry when the FIDs lie in it, else 0
  };

  // The file identifier descriptor of `path` ("DIRA/a.txt").
  std::optional<TFid> Find(const std::string& path) const {
    uint32_t lbn = rootLbn;
    std::optional<TFid> found;
    for (size_t at = 0, next; at <= path.size(); at = next + 1) {
      next = std::min(path.find('/', at), path.size());
      found = FindIn(lbn, path.substr(at, next - at));
      if (!found) return std::nullopt;
      lbn = found->icbLbn;
    }
    return found;
  }

  // Points a FID at another file entry; the tags it touches are sealed again.
  void SetIcb(const TFid& fid, uint32_t lbn) {
    Put32(fid.at + 24, lbn);
    Reseal(fid.at);
    if (fid.embeddedIn) Reseal(fid.embeddedIn);
  }
  // The information length of a file entry (ECMA-167 4/14.9.10), and the
  // object size of an extended one.
  void SetInformationLength(uint32_t entryLbn, uint64_t length) {
    const size_t at = Block(entryLbn);
    for (int i = 0; i < 8; ++i) image_[at + 56 + size_t(i)] = uint8_t(length >> (8 * i));
    if (Le16(&image_[at]) == 266)
      for (int i = 0; i < 8; ++i) image_[at + 64 + size_t(i)] = uint8_t(length >> (8 * i));
    Reseal(at);
  }
  // Gives a FID's 8-bit CS0 identifier other bytes of the same length; the
  // tags it touches are sealed again.
  bool SetName(const TFid& fid, const std::string& bytes) {
    const size_t id = fid.at + 38 + Le16(&image_[fid.at + 36]);
    if (!InImage(id, bytes.size() + 1) || image_[fid.at + 19] != bytes.size() + 1 || image_[id] != 8) return false;
    std::copy(bytes.begin(), bytes.end(), image_.begin() + long(id + 1));
    Reseal(fid.at);
    if (fid.embeddedIn) Reseal(fid.embeddedIn);
    return true;
  }
  size_t Block(uint32_t lbn) const { return size_t(partitionStart + lbn) * 2048; }

 private:
  static uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
  static uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
  void Put32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) image_[at + size_t(i)] = uint8_t(v >> (8 * i));
  }
  bool InImage(size_t at, size_t length) const { return at + length <= image_.size(); }
  // CRC-ITU-T of ECMA-167 1/7.2.6, bit by bit.
  static uint16_t Crc(const uint8_t* p, size_t n) {
    uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
      crc ^= uint16_t(p[i] << 8);
      for (int k = 0; k < 8; ++k) crc = uint16_t(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
  }
  // The descriptor tag (ECMA-167 3/7.2) over the CRC length it names.
  void Reseal(size_t at) {
    uint8_t* d = &image_[at];
    const size_t length = Le16(d + 10);
    if (!InImage(at + 16, length)) return;
    const uint16_t crc = Crc(d + 16, length);
    d[8] = uint8_t(crc);
    d[9] = uint8_t(crc >> 8);
    uint8_t sum = 0;
    for (int i = 0; i < 16; ++i)
      if (i != 4) sum = uint8_t(sum + d[i]);
    d[4] = sum;
  }
  // The FIDs of the directory whose (extended) file entry is at `lbn`,
  // embedded in it or in its short or long allocation descriptors' extents.
  std::optional<TFid> FindIn(uint32_t lbn, const std::string& name) const {
    const size_t entry = Block(lbn);
    if (!InImage(entry, 2048)) return std::nullopt;
    const uint8_t* e = &image_[entry];
    const bool extended = Le16(e) == 266;
    const uint32_t lengthEa = Le32(e + (extended ? 208 : 168)), lengthAd = Le32(e + (extended ? 212 : 172));
    const size_t data = entry + (extended ? 216 : 176) + lengthEa;
    const uint8_t adType = e[34] & 3;
    std::vector<std::pair<size_t, size_t>> regions;  // where FIDs lie: offset, length
    if (adType == 3) {
      regions.push_back({data, lengthAd});
    } else {
      const size_t adSize = adType == 0 ? 8 : 16;
      for (size_t ad = data; ad + adSize <= data + lengthAd && InImage(ad, adSize); ad += adSize) {
        const uint32_t length = Le32(&image_[ad]) & 0x3FFFFFFF;
        if (length) regions.push_back({Block(Le32(&image_[ad + 4])), length});
      }
    }
    for (const auto& [start, length] : regions) {
      for (size_t at = start; at + 38 <= start + length && InImage(at, 38) && Le16(&image_[at]) == 257;) {
        const uint8_t lengthFi = image_[at + 19];
        const uint16_t lengthIu = Le16(&image_[at + 36]);
        const size_t id = at + 38 + lengthIu;
        // CS0 of 8-bit characters (wrudf's): the compression byte, then the name.
        if (lengthFi > 1 && InImage(id, lengthFi) &&
            std::string(reinterpret_cast<const char*>(&image_[id + 1]), lengthFi - 1) == name)
          return TFid{at, Le32(&image_[at + 24]), adType == 3 ? entry : 0};
        at += (38 + lengthIu + lengthFi + 3) & ~size_t(3);
      }
    }
    return std::nullopt;
  }
  Bytes& image_;
};

// --- The cases ----------------------------------------------------------------------

enum class TMedium { Iso, Udf };

struct TCase {
  const char* name;
  TMedium medium;
  // The folder the damage makes unreadable ("\DIRA\DIRB\"), or empty.
  const char* unreadableFolder;
  // The file whose size lies, or empty.
  const char* lyingFile;
  // The files that lie inside the damage and cannot come out.
  std::vector<std::string> lost;
  std::function<bool(Bytes&)> patch;
};

// The patches, each of a real disc of TreeFiles(); every case names what
// the damage takes away, all other files must come out whole.
inline const std::vector<TCase>& Cases() {
  static const std::vector<TCase> cases = {
      {"iso-loop", TMedium::Iso, "\\DIRA\\DIRB\\", "", {"DIRA/DIRB/DIRC/deep.txt"},
       [](Bytes& b) {
         IsoImage iso(b);
         return iso.InBothTrees("DIRA/DIRB", [&](size_t r, bool joliet) { iso.SetExtent(r, iso.Root(joliet).first); });
       }},
      {"iso-folder-past-the-end", TMedium::Iso, "\\DIRD\\", "", {"DIRD/d.txt"},
       [](Bytes& b) {
         IsoImage iso(b);
         return iso.InBothTrees("DIRD", [&](size_t r, bool) { iso.SetExtent(r, 0x7FFFFFFF); });
       }},
      {"iso-size-past-the-end", TMedium::Iso, "", "file2.bin", {"file2.bin"},
       [](Bytes& b) {
         IsoImage iso(b);
         return iso.InBothTrees("file2.bin", [&](size_t r, bool) { iso.SetSize(r, 0xFFFFFFFF); });
       }},
      {"iso-multi-extent-8gb", TMedium::Iso, "", "file1.bin", {"file1.bin", "file2.bin", "file3.bin"},
       [](Bytes& b) {
         // file1 to file3 become the three extents of one file of 8 GB
         // (ECMA-119 9.1.6): the first two claim 4 GB less a sector each.
         IsoImage iso(b);
         return iso.InBothTrees("file1.bin", [&](size_t r, bool) { iso.SetSize(r, 0xFFFFF800); }) &&
                iso.InBothTrees("file2.bin", [&](size_t r, bool) { iso.SetSize(r, 0xFFFFF800); }) &&
                iso.JoinIntoPieces("", {"file1.bin", "file2.bin", "file3.bin"});
       }},
      {"udf-loop", TMedium::Udf, "\\DIRA\\DIRB\\", "", {"DIRA/DIRB/DIRC/deep.txt"},
       [](Bytes& b) {
         UdfImage udf(b);
         const auto fid = udf.Find("DIRA/DIRB");
         if (fid) udf.SetIcb(*fid, udf.rootLbn);
         return fid.has_value();
       }},
      {"udf-folder-past-the-end", TMedium::Udf, "\\DIRD\\", "", {"DIRD/d.txt"},
       [](Bytes& b) {
         UdfImage udf(b);
         const auto fid = udf.Find("DIRD");
         if (fid) udf.SetIcb(*fid, udf.partitionLength + 500);
         return fid.has_value();
       }},
      {"udf-size-2^63", TMedium::Udf, "", "file2.bin", {"file2.bin"},
       [](Bytes& b) {
         UdfImage udf(b);
         const auto fid = udf.Find("file2.bin");
         if (fid) udf.SetInformationLength(fid->icbLbn, uint64_t(1) << 63);
         return fid.has_value();
       }},
      {"udf-size-all-ones", TMedium::Udf, "", "file2.bin", {"file2.bin"},
       [](Bytes& b) {
         UdfImage udf(b);
         const auto fid = udf.Find("file2.bin");
         if (fid) udf.SetInformationLength(fid->icbLbn, ~uint64_t(0));
         return fid.has_value();
       }},
  };
  return cases;
}

// A Joliet disc (-J) made to lie twice: its Joliet M path table, the one
// read by default, names the block of the file `blockOf` for every folder,
// and the file `pastTheEnd` is recorded at block 5000 in both name trees;
// false when the disc lacks either file or that table.
inline bool LieInPathTableAndPastTheEnd(Bytes& image, const std::string& blockOf, const std::string& pastTheEnd) {
  IsoImage iso(image);
  const size_t record = iso.Record(true, blockOf);
  if (!record) return false;
  const uint32_t block = iso.Extent(record);
  return iso.SetPathTableExtents(true, true, [&](size_t, uint32_t) { return block; }) &&
         iso.InBothTrees(pastTheEnd, [&](size_t r, bool) { iso.SetExtent(r, 5000); });
}

inline const TCase* FindCase(const std::string& name) {
  for (const TCase& c : Cases())
    if (name == c.name) return &c;
  return nullptr;
}

// What makes the two discs of a folder holding TreeFiles(): genisoimage's
// options (test::IsoImage), and mkudffs' command followed by the script
// wrudf reads on its standard input.
inline std::vector<std::string> IsoOptions() { return {"-J", "-R", "-V", "HOSTILE"}; }
inline std::vector<std::string> UdfCommand(const std::string& image) {
  return {"mkudffs", "-b", "2048", "--media-type=cdrw", "--udfrev=1.50", "--label=HOSTILE", image, "3000"};
}
// Run in the source folder.
inline std::string WrudfScript() {
  return "y\nmkdir DIRA\ncp DIRA/a.txt a.txt\nmkdir DIRB\nmkdir DIRC\ncp DIRA/DIRB/DIRC/deep.txt deep.txt\n"
         "cdc /\nmkdir DIRD\ncp DIRD/d.txt d.txt\ncdc /\n"
         "cp file1.bin file1.bin\ncp file2.bin file2.bin\ncp file3.bin file3.bin\nquit\n";
}

}  // namespace vt::test::hostile
