/*
 * Identifies files starting with the little-endian words 0 or 1: icon directories, MPEG streams
 * and Windows or enhanced metafiles. Each rule sets a reliability, then the data length its header
 * records.
 */
#include "ident/iden0X.h"

#include <algorithm>

#include "ident/IdentMain.h"
#include "ident/IdentRead.h"

namespace ident {

namespace {

bool IdentifyIcon(TFileIdentifier& id) {
  const int64_t entries = id.WordAt(4);
  // A 6-byte header and one 16-byte entry per image; 2 entries give 38, which must lie inside the
  // file.
  const int64_t dirEnd = entries * 16 + 6;
  if (entries == 0 || dirEnd >= id.Size) return false;
  id.SetResult("ico", 100);
  TBReadBuffer dir;
  if (id.ReadBytes(dir, entries * 16, 6)) {
    uint64_t end = uint64_t(dirEnd);
    for (int64_t e = 0; e < entries; ++e) {
      const uint8_t* p = dir.data() + e * 16;
      // An entry holds the image size at 8 and its offset at 12; the farthest image end wins, e.g.
      // 38 + 1000 = 1038.
      end = std::max(end, uint64_t(LE32(p + 12)) + LE32(p + 8));
    }
    id.SetDataLength(int64_t(end));
  }
  return true;
}

}  // namespace

bool IdentifyZeroWord(TFileIdentifier& id) {
  switch (id.WordAt(2)) {
    case 1: return IdentifyIcon(id);
    case 0xBA01: return IdentifyMpegPack(id);
    case 0xB301:
      id.MatchPattern("mpeg", patterns::kMpegSequence);
      return true;
    default: return false;
  }
}

bool IdentifyWindowsMetafile(TFileIdentifier& id, int64_t offset) {
  uint8_t h[18];
  if (!id.ReadAt(h, 18, offset)) return false;
  if (LE16(h) > 1) return false;
  id.SetResult("wmf", LE16(h + 2) == 9 ? 100 : 80);
  const int64_t size = int64_t(LE32(h + 6)) * 2;  // in 16-bit words
  // A placeable header shifts the data by offset, unless the doubled word count alone already
  // equals the file size.
  id.SetDataLength(size == id.Size ? size : offset + size);
  return true;
}

bool IdentifyMetafile(TFileIdentifier& id) {
  const uint16_t w2 = id.WordAt(2);
  if (w2 == 9) return IdentifyWindowsMetafile(id, 0);
  if (w2 != 0) return false;
  const uint32_t recordSize = id.DWordAt(4);
  if (recordSize > id.Size || recordSize <= 67 || id.DWordAt(40) != 0x464D4520) return false;
  id.SetResult("emf", 100);
  id.SetDataLength(id.DWordAt(48));
  return true;
}

}  // namespace ident
