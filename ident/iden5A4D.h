#pragma once
// Rules for the first bytes "MZ": MS-DOS programs and the programs with a
// PE, NE or LE new header.
namespace ident {
class TFileIdentifier;
bool IdentifyExecutable(TFileIdentifier& id);
bool IdentifyDosProgram(TFileIdentifier& id);
bool IdentifyPeProgram(TFileIdentifier& id, long long newHeader);
}  // namespace ident
