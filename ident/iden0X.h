#pragma once
// Rules for the first bytes 00 00 and 01 00: icons, MPEG program and
// elementary streams, DVD video objects, Windows and enhanced metafiles.
#include <cstdint>

namespace ident {

class TFileIdentifier;

bool IdentifyZeroWord(TFileIdentifier& id);  // 00 00
bool IdentifyMetafile(TFileIdentifier& id);  // 01 00
// A Windows metafile header at `offset` (0, or 22 behind a placeable header).
bool IdentifyWindowsMetafile(TFileIdentifier& id, int64_t offset);

}  // namespace ident
