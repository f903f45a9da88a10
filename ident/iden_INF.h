#pragma once
// Windows setup information files (fall-back chain).
namespace ident {
class TFileIdentifier;
bool IdentifySetupInfo(TFileIdentifier& id);
}  // namespace ident
