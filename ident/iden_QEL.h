#pragma once
// Quicken electronic lists (fall-back chain): "QEL n.n" at offset 92.
namespace ident {
class TFileIdentifier;
bool IdentifyQuickenList(TFileIdentifier& id);
}  // namespace ident
