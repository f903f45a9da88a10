#pragma once
// LE executables: virtual device drivers and 32-bit DOS-extender programs.
namespace ident {
class TFileIdentifier;
bool IdentifyLeProgram(TFileIdentifier& id, long long newHeader);
}  // namespace ident
