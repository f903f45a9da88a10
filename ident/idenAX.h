#pragma once
// Rule for the first bytes 9B A5 and DB A5: WinWord 2 documents and templates.
namespace ident {
class TFileIdentifier;
bool IdentifyWinWord2(TFileIdentifier& id);
}  // namespace ident
