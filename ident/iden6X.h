#pragma once
// Rule for the first bytes "Ra": RAR archives.
namespace ident {
class TFileIdentifier;
bool IdentifyRar(TFileIdentifier& id);
}  // namespace ident
