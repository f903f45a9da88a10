#pragma once
// Rules for the first bytes $38..$4D: ZIP archives (and the ZIP signature
// search of the fall-back chain), Photoshop, GIF, TIFF, bitmaps, RIFF.
#include <cstdint>

namespace ident {

class TFileIdentifier;

struct TZipWalk {
  int Score = 0;    // 0 no local header, 40 local headers only, 100 with an end record
  int64_t End = 0;  // just after the end record and its comment
};

// Walks ZIP records (APPNOTE 4.3) from the identifier's cursor.
TZipWalk WalkZipRecords(TFileIdentifier& id);

bool IdentifyZip(TFileIdentifier& id);
bool SearchZipSignature(TFileIdentifier& id);
bool IdentifyPsd(TFileIdentifier& id);
bool IdentifyGif(TFileIdentifier& id);
bool IdentifyTiff(TFileIdentifier& id);
bool IdentifyBmp(TFileIdentifier& id);
bool IdentifyRiff(TFileIdentifier& id);

}  // namespace ident
