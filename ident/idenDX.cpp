/*
 * Accepts JPEG files whose bytes at offset 2 are FF E0 or FF E1, read as a little-endian word, and
 * matches them against the JFIF or Exif pattern.
 */
#include "ident/idenDX.h"

#include "ident/IdentMain.h"

namespace ident {

bool IdentifyJpeg(TFileIdentifier& id) {
  const uint16_t marker = id.WordAt(2);
  if (marker == 0xE0FF) {
    id.MatchPattern("jpeg", patterns::kJfif);
  } else if (marker == 0xE1FF) {
    id.MatchPattern("jpeg", patterns::kExif);
  } else {
    return false;
  }
  return true;
}

}  // namespace ident
