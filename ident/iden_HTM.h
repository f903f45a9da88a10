#pragma once
// HTML, XHTML and XML documents (fall-back chain), read through the
// identifier's text stream with encoding detection.
namespace ident {
class TFileIdentifier;
bool IdentifyMarkup(TFileIdentifier& id);
}  // namespace ident
