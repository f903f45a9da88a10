/*
 * Locates and parses a PE file's version resource without system services. ReadVersionResource
 * follows the MZ header to the PE header, reads the optional header's resource directory entry,
 * maps RVAs through the section table, and descends three levels of the resource tree to copy the
 * raw block. ParseVersionInfo then walks that block's nodes with ReadNode and ForChildren: first
 * to choose a translation, then to read two names from the matching string table.
 * ReadFileVersionInfo chains the two.
 */
#include "ident/kPeVersion.h"

#include <cstdio>
#include <string>

#include "ident/IdentRead.h"
#include "ident/IdentStream.h"
#include "ident/kStrUtils.h"

namespace ident {

namespace {

constexpr uint32_t kMaxVersionBlock = 1 << 20;
constexpr int kMaxSections = 96;
constexpr int kMaxDirectoryEntries = 4096;

struct TSection {
  uint32_t virtualAddress, virtualSize, rawSize, rawPointer;
};

// The larger of virtual and raw size is taken as the section's extent, and the whole range must
// fit in one section. Section VA 0x3000 with raw pointer 0x1200 maps RVA 0x3010 to offset 0x1210.
bool RvaToOffset(const std::vector<TSection>& sections, uint32_t rva, uint32_t size, int64_t& offset) {
  for (const auto& s : sections) {
    const uint32_t span = std::max(s.virtualSize, s.rawSize);
    if (rva >= s.virtualAddress && uint64_t(rva) + size <= uint64_t(s.virtualAddress) + span) {
      offset = int64_t(s.rawPointer) + (rva - s.virtualAddress);
      return true;
    }
  }
  return false;
}

// The first entry of a resource directory (PE/COFF 6.9.1) whose identifier
// is `id` (any entry when id < 0); its OffsetToData, or -1.
int64_t FindResourceEntry(TkIdentStream& f, int64_t base, uint32_t dirOffset, int64_t id) {
  uint8_t h[16];
  if (!f.ReadAt(h, 16, base + dirOffset)) return -1;
  // Named entries come first, then ID entries; both counts are summed to scan all of them.
  const int count = LE16(h + 12) + LE16(h + 14);
  if (count > kMaxDirectoryEntries) return -1;
  for (int i = 0; i < count; ++i) {
    uint8_t e[8];
    if (!f.ReadAt(e, 8, base + dirOffset + 16 + int64_t(i) * 8)) return -1;
    const uint32_t name = LE32(e);
    // A set high bit means the entry is named, so it never matches an ID; with id < 0 the very
    // first entry is taken. In the returned OffsetToData a set high bit marks a subdirectory.
    if (id < 0 || ((name & 0x80000000u) == 0 && name == uint32_t(id))) return LE32(e + 4);
  }
  return -1;
}

}  // namespace

bool ReadVersionResource(TkIdentStream& f, std::vector<uint8_t>& block) {
  uint8_t b[4];
  // The PE header's offset is the dword at 60 of the MZ header.
  if (!f.ReadAt(b, 4, 60)) return false;
  const int64_t pe = LE32(b);
  uint8_t fh[24];
  // fh holds the 4-byte signature and the 20-byte COFF header: section count at +6 and optional
  // header size at +20.
  if (!f.ReadAt(fh, 24, pe) || LE32(fh) != 0x00004550) return false;
  const int sections = LE16(fh + 6), optSize = LE16(fh + 20);
  if (sections > kMaxSections || optSize < 2) return false;
  TBReadBuffer opt;
  if (!f.ReadBytes(opt, optSize, pe + 24)) return false;
  const uint16_t magic = LE16(opt.data());
  // Data directories start at 96 for PE32 (0x10B) and at 112 for PE32+ (0x20B). The resource entry
  // is the third, 16 bytes in, so three entries must fit.
  const size_t dirs = magic == 0x10B ? 96 : magic == 0x20B ? 112 : 0;
  if (dirs == 0 || opt.size() < dirs + 3 * 8) return false;
  const uint32_t resRva = LE32(opt.data() + dirs + 16), resSize = LE32(opt.data() + dirs + 20);
  if (resRva == 0 || resSize == 0) return false;

  std::vector<TSection> table;
  for (int i = 0; i < sections; ++i) {
    uint8_t s[40];
    if (!f.ReadAt(s, 40, pe + 24 + optSize + int64_t(i) * 40)) return false;
    table.push_back({LE32(s + 12), LE32(s + 8), LE32(s + 16), LE32(s + 20)});
  }
  int64_t base;
  if (!RvaToOffset(table, resRva, 16, base)) return false;

  // Type 16 (RT_VERSION), then its first name, then its first language.
  int64_t entry = FindResourceEntry(f, base, 0, 16);
  for (int level = 0; level < 2; ++level) {
    // The first two levels must lead to subdirectories (high bit set). The entry found at the
    // third level must be a data entry, holding the data's RVA and size.
    if (entry < 0 || (entry & 0x80000000) == 0) return false;
    entry = FindResourceEntry(f, base, uint32_t(entry & 0x7FFFFFFF), -1);
  }
  if (entry < 0 || (entry & 0x80000000) != 0) return false;
  uint8_t data[8];
  if (!f.ReadAt(data, 8, base + entry)) return false;
  const uint32_t size = LE32(data + 4);
  int64_t offset;
  if (size < 6 || size > kMaxVersionBlock || !RvaToOffset(table, LE32(data), size, offset)) return false;
  return f.ReadBytes(block, size, offset);
}

namespace {

// One node of the VS_VERSIONINFO tree: wLength, wValueLength, wType, the
// UTF-16 key, padding to 32 bits, the value, padding, the children.
struct TVersionNode {
  size_t start = 0, end = 0;
  std::string key;
  size_t valueStart = 0, valueBytes = 0;
  size_t childStart = 0;
};

// Rounds up to a multiple of 4: 13 gives 16 and 16 stays 16.
size_t Align4(size_t v) { return (v + 3) & ~size_t(3); }

bool ReadNode(const std::vector<uint8_t>& b, size_t pos, size_t limit, TVersionNode& n) {
  if (pos + 6 > limit) return false;
  const size_t length = LE16(&b[pos]), valueLength = LE16(&b[pos + 2]), type = LE16(&b[pos + 4]);
  // A node must fit inside its parent's range, and must cover at least its three header words.
  if (length < 6 || pos + length > limit) return false;
  n.start = pos;
  n.end = pos + length;
  size_t k = pos + 6;
  std::vector<uint8_t> key;
  // The key runs in UTF-16 units up to the first zero unit, never past the node's end.
  while (k + 1 < n.end && (b[k] | b[k + 1]) != 0) {
    key.push_back(b[k]);
    key.push_back(b[k + 1]);
    k += 2;
  }
  n.key = Utf16LeToUtf8(key.data(), key.size() / 2);
  // The value starts after the key's NUL, aligned to 4. The min calls keep every position inside
  // the node, so a damaged length yields empty parts rather than reads outside it.
  n.valueStart = std::min(Align4(k + 2), n.end);
  // For text nodes (type 1) wValueLength counts UTF-16 units, so it is doubled; otherwise it
  // counts bytes.
  n.valueBytes = std::min(type == 1 ? valueLength * 2 : valueLength, n.end - n.valueStart);
  n.childStart = std::min(Align4(n.valueStart + n.valueBytes), n.end);
  return true;
}

template <typename Fn>
void ForChildren(const std::vector<uint8_t>& b, const TVersionNode& parent, Fn fn) {
  size_t pos = parent.childStart;
  TVersionNode child;
  // Children start on 4-byte boundaries, and the walk stops at the first child that does not fit.
  while (pos < parent.end && ReadNode(b, pos, parent.end, child)) {
    fn(child);
    pos = Align4(child.end);
  }
}

std::string NodeText(const std::vector<uint8_t>& b, const TVersionNode& n) {
  std::string s = Utf16LeToUtf8(b.data() + n.valueStart, n.valueBytes / 2);
  return TrimRightText(s.substr(0, s.find('\0')));
}

}  // namespace

bool ParseVersionInfo(const std::vector<uint8_t>& b, TSimpleFileVersionInfo& info) {
  TVersionNode root;
  if (!ReadNode(b, 0, b.size(), root) || root.key != "VS_VERSION_INFO") return false;
  // The fixed information is used only when its signature matches and the value has 52 bytes.
  // dwFileOS is at 32 and dwFileType at 36.
  if (root.valueBytes >= 52 && LE32(&b[root.valueStart]) == 0xFEEF04BD) {
    info.OSKind = OSKindFromFileOS(LE32(&b[root.valueStart + 32]));
    info.FileType = int32_t(LE32(&b[root.valueStart + 36]));
  }
  std::string translation;
  ForChildren(b, root, [&](const TVersionNode& n) {
    if (n.key != "VarFileInfo") return;
    ForChildren(b, n, [&](const TVersionNode& v) {
      // Only the first translation is used. Language 0x0409 and code page 0x04B0 give "040904B0",
      // the key form of a string table.
      if (v.key == "Translation" && v.valueBytes >= 4 && translation.empty()) {
        char text[9];
        std::snprintf(text, sizeof text, "%04X%04X", LE16(&b[v.valueStart]), LE16(&b[v.valueStart + 2]));
        translation = text;
      }
    });
  });
  // Without a Translation value this key is assumed.
  if (translation.empty()) translation = "040904E4";
  ForChildren(b, root, [&](const TVersionNode& n) {
    if (n.key != "StringFileInfo") return;
    ForChildren(b, n, [&](const TVersionNode& table) {
      if (!SameTextAscii(table.key, translation)) return;
      ForChildren(b, table, [&](const TVersionNode& s) {
        if (s.key == "OriginalFilename") info.OriginalFilename = NodeText(b, s);
        if (s.key == "InternalName") info.InternalName = NodeText(b, s);
      });
    });
  });
  // Succeeds even when no string table matched, leaving both names as they were.
  ClassifyVersionNames(info);
  return true;
}

bool ReadFileVersionInfo(TkIdentStream& file, TSimpleFileVersionInfo& info) {
  std::vector<uint8_t> block;
  return ReadVersionResource(file, block) && ParseVersionInfo(block, info);
}

}  // namespace ident
