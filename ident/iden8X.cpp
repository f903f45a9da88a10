/*
 * Walks the GZIP member header through its optional extra field, name, comment and header CRC. It
 * fails as soon as any present part cannot be read, and it proposes the stored file name as the
 * base name.
 */
#include "ident/iden8X.h"

#include <string>

#include "ident/IdentMain.h"
#include "ident/IdentRead.h"
#include "ident/kStrUtils.h"

namespace ident {

// RFC 1952 2.3: the member header and its optional parts.
bool IdentifyGzip(TFileIdentifier& id) {
  uint8_t h[10];
  if (!id.ReadAt(h, 10, 0)) return false;
  const uint8_t flags = h[3];
  if ((flags & 0x04) != 0) {  // FEXTRA
    uint8_t len[2];
    // The little-endian length counts the extra-field bytes that are skipped.
    if (!id.ReadAt(len, 2, -1) || !id.Skip(LE16(len))) return false;
  }
  std::string name, comment;
  // The stored name is read up to 252 characters and the comment up to 8192.
  if ((flags & 0x08) != 0 && !id.ReadZString(name, 252, -1)) return false;      // FNAME
  if ((flags & 0x10) != 0 && !id.ReadZString(comment, 8192, -1)) return false;  // FCOMMENT
  if ((flags & 0x02) != 0 && !id.Skip(2)) return false;                         // FHCRC
  if (id.Position == 0) return false;
  id.SetResult("gz", 100);
  if (!name.empty()) id.SetProposedBase(LegacyToUtf8(name));
  return true;
}

}  // namespace ident
