#pragma once
// Rules for the first bytes $50..$5A other than executables: cabinets, PNG,
// Shockwave Flash, compiled HTML help, Quicken security data and address books.
namespace ident {

class TFileIdentifier;

bool IdentifyCabinet(TFileIdentifier& id);
bool IdentifyPng(TFileIdentifier& id);
bool IdentifyFlash(TFileIdentifier& id);
bool IdentifyCompiledHelp(TFileIdentifier& id);
bool IdentifyQuicken(TFileIdentifier& id);

}  // namespace ident
