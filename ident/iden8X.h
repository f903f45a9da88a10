#pragma once
// Rule for the first bytes 1F 8B: GZIP files.
namespace ident {
class TFileIdentifier;
bool IdentifyGzip(TFileIdentifier& id);
}  // namespace ident
