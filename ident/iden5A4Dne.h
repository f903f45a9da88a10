#pragma once
// NE (16-bit Windows and OS/2) executables.
namespace ident {
class TFileIdentifier;
bool IdentifyNeProgram(TFileIdentifier& id, long long newHeader);
}  // namespace ident
