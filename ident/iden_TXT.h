#pragma once
// Plain text (fall-back chain): byte statistics of the first 8192 bytes and
// the style of the line ends.
namespace ident {
class TFileIdentifier;
bool IdentifyPlainText(TFileIdentifier& id);
}  // namespace ident
