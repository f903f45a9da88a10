/*
 * Identifies an NE executable and chooses its extension, description key, rating and proposed
 * name. FindNeVersion walks the resource table that the header points to, reaches the first
 * version resource and parses it. The version's file type then picks a driver, font or device key;
 * otherwise the library flag chooses between DLL and EXE and replaces an extension that
 * contradicts it.
 */
#include "ident/iden5A4Dne.h"

#include <string>
#include <vector>

#include "ident/IdentMain.h"
#include "ident/IdentRead.h"
#include "ident/IdentUtils.h"
#include "ident/kStrUtils.h"

namespace ident {

namespace {

// Version resources of NE and LE files are read only up to this size.
constexpr int64_t kMaxNeVersion = 65535;
// Bounds the walk over type entries, so a table without a type-0 terminator cannot run on.
constexpr int kMaxResourceTypes = 1024;

// The NE resource table: an alignment shift, then type entries until type 0.
bool FindNeVersion(TFileIdentifier& id, int64_t newHeader, const uint8_t* h, TSimpleFileVersionInfo& info) {
  const int64_t table = newHeader + LE16(h + 36);
  uint8_t b[12];
  if (!id.ReadAt(b, 2, table)) return false;
  const int shift = LE16(b);
  // Offsets and lengths are stored in units of 1 << shift; e.g. shift 4 with a length word of 0x20
  // gives 512 bytes.
  if (shift > 16) return false;
  int64_t pos = table + 2;
  for (int t = 0; t < kMaxResourceTypes && id.ReadAt(b, 8, pos); ++t) {
    const uint16_t type = LE16(b), count = LE16(b + 2);
    if (type == 0) return false;
    pos += 8;
    // Low byte 16 marks version resources; only the first entry of that type is read, and a length
    // of 31 or less is refused.
    if ((type & 0xFF) == 16 && count > 0) {
      if (!id.ReadAt(b, 12, pos)) return false;
      const int64_t offset = int64_t(LE16(b)) << shift, length = int64_t(LE16(b + 2)) << shift;
      if (length <= 31) return false;
      std::vector<uint8_t> block;
      if (!id.ReadBytes(block, std::min(length, kMaxNeVersion), offset)) return false;
      return ScanVersionResource(block, false, info);
    }
    // Any other type is skipped past its count of 12-byte resource entries.
    pos += int64_t(count) * 12;
  }
  return false;
}

}  // namespace

bool IdentifyNeProgram(TFileIdentifier& id, long long newHeader) {
  uint8_t h[64];
  if (!id.ReadAt(h, 64, newHeader)) return false;
  const uint16_t flags = LE16(h + 12);
  if ((flags & 0x2000) != 0) return false;  // errors in image
  const bool library = (flags & 0x8000) != 0;
  TSimpleFileVersionInfo info;
  std::string name, ext;
  const int cls = FindNeVersion(id, newHeader, h, info) ? PickVersionName(info, name, ext) : 0;
  // Example: no extension gives 80, a class other than 2 gives 70, and a library whose version
  // file type is not 2 drops to 60.
  int r = ext.empty() ? 80 : 100;
  if (cls != 2) r -= 10;
  const char* key;
  switch (info.FileType) {
    case 3: key = "drv/ne"; break;
    case 4: key = "fon/ne"; break;
    case 5: key = "vxd/ne"; break;
    default:
      if (library) {
        key = "dll/ne";
        if (SameTextAscii(ext, ".exe")) ext = ".dll";
        if (info.FileType != 2) r -= 10;
      } else {
        key = "exe/ne";
        if (SameTextAscii(ext, ".dll")) ext = ".exe";
        if (info.FileType != 1) r -= 10;
      }
  }
  if (!ext.empty()) {
    id.SetResult(ext, r);
    id.SetDescriptionByKey(key);
  } else {
    // Without an extension the key itself becomes the result.
    id.SetResult(key, r);
  }
  if (cls == 2 && !name.empty()) id.SetProposedBase(name);
  return true;
}

}  // namespace ident
