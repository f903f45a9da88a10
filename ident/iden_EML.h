#pragma once
// E-mail messages (fall-back chain): the headers of RFC 822 and its heirs.
namespace ident {
class TFileIdentifier;
bool IdentifyMailMessage(TFileIdentifier& id);
}  // namespace ident
