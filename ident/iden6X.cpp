#include "ident/iden6X.h"

#include "ident/IdentMain.h"
#include "ident/IdentRead.h"

namespace ident {

namespace {

// The RAR 1.5-4.x block chain: CRC (2), type (1), flags (2), header size
// (2), and with flag $8000 a 32-bit size of data that follows the header.
// The walk stops at a header shorter than 7 bytes, since a zero-filled
// sector of a damaged disc would otherwise never move it forward.
int64_t WalkRarBlocks(TFileIdentifier& id) {
  int64_t pos = 7;
  uint8_t h[7];
  while (id.ReadAt(h, 7, pos)) {
    const uint16_t flags = LE16(h + 3), headerSize = LE16(h + 5);
    if (headerSize < 7) return 0;
    int64_t next = pos + headerSize;
    if ((flags & 0x8000) != 0) {
      uint8_t add[4];
      if (!id.ReadAt(add, 4, pos + 7)) return 0;
      next += LE32(add);
    }
    if (h[2] == 0x7B) {  // end of archive
      id.SetDescriptionByKey("rar/3");
      return next;
    }
    if (next == id.Size) return next;
    pos = next;
  }
  return 0;
}

}  // namespace

bool IdentifyRar(TFileIdentifier& id) {
  if (id.WordAt(2) != 0x2172) return false;
  if (id.MatchPattern("rar/2", patterns::kRar) > 50) id.SetDataLength(WalkRarBlocks(id));
  return true;
}

}  // namespace ident
