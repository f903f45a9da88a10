#pragma once
// Rule for the first bytes 3F 5F: Windows Help files.
namespace ident {
class TFileIdentifier;
bool IdentifyWinHelp(TFileIdentifier& id);
}  // namespace ident
