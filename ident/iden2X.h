#pragma once
// Rule for the first bytes 30 26: ASF files (Windows Media audio and video).
namespace ident {
class TFileIdentifier;
bool IdentifyAsf(TFileIdentifier& id);
}  // namespace ident
