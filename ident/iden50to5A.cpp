#include "ident/iden50to5A.h"

#include <cstring>
#include <string>

#include "ident/IdentMain.h"
#include "ident/IdentRead.h"
#include "ident/kStrUtils.h"

namespace ident {

bool IdentifyCabinet(TFileIdentifier& id) {
  if (id.WordAt(2) != 0x4643) return false;
  id.SetResult("cab", 75);
  id.SetDataLength(id.DWordAt(8));
  return true;
}

// PNG (ISO 15948): the signature and IHDR, then the chunk walk to IEND.
bool IdentifyPng(TFileIdentifier& id) {
  if (id.WordAt(2) != 0x474E) return false;
  if (id.MatchPattern("png", patterns::kPng) != 100) return false;
  int64_t end = 0;
  id.Position = 8;
  uint8_t c[12];
  while (id.ReadAt(c, 12, -1) && id.Skip(BE32(c))) {
    if (std::memcmp(c + 4, "IEND", 4) == 0) {
      end = id.Position;
      break;
    }
  }
  id.SetDataLength(end);
  return true;
}

bool IdentifyFlash(TFileIdentifier& id) {
  if (id.ByteAt(2) != 'S' || id.ByteAt(3) >= 16) return false;
  id.SetResult("swf", 75);
  id.SetDataLength(id.DWordAt(4));
  return true;
}

bool IdentifyCompiledHelp(TFileIdentifier& id) {
  if (id.WordAt(2) != 0x4653) return false;
  id.MatchPattern("chm", patterns::kChm);
  // The file size recorded in the header section that follows the header.
  uint8_t b[8];
  const bool ok = id.ReadAt(b, 8, int64_t(id.DWordAt(8)) + 8);
  id.SetDataLength(ok ? int64_t(LE64(b) & 0x7FFFFFFFFFFFFFFF) : 0);
  return true;
}

// "QW Ver. n.n", the stored file name telling the security data from the
// address book.
bool IdentifyQuicken(TFileIdentifier& id) {
  if (id.MatchPattern("qsd", patterns::kQsd) < 80) return false;
  int dot = -1;
  for (int i = 28; i >= 23 && dot < 0; --i)
    if (id.ByteAt(i) == '.') dot = i;
  if (dot < 0) return false;
  std::string ext;
  for (int k = 1; k <= 3; ++k) ext += char(id.ByteAt(dot + k));
  if (SameTextAscii(ext, "abd")) {
    id.MatchPattern("abd", patterns::kQsd);
  } else if (!SameTextAscii(ext, "qsd")) {
    return false;
  }
  int start = dot;
  while (start > 16 && id.ByteAt(start - 1) >= '0') --start;
  std::string name;
  for (int i = start; i < dot; ++i) name += char(id.ByteAt(i));
  if (!name.empty()) id.SetProposedBase(LegacyToUtf8(name));
  return true;
}

}  // namespace ident
