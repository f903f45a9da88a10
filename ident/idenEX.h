#pragma once
// Rule for the first bytes 60 EA: ARJ archives.
namespace ident {
class TFileIdentifier;
bool IdentifyArj(TFileIdentifier& id);
}  // namespace ident
