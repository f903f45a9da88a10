#pragma once
// Our own reader of the version resource of a PE file (PE/COFF section
// table, resource directory, VS_VERSIONINFO with its fixed information,
// translation and string tables), in place of the system's version services.
#include <cstdint>
#include <vector>

#include "ident/IdentUtils.h"

namespace ident {

class TkIdentStream;

// The raw VS_VERSIONINFO block of the file's first version resource.
bool ReadVersionResource(TkIdentStream& file, std::vector<uint8_t>& block);
// The fixed information, the translation and the two names of a block.
bool ParseVersionInfo(const std::vector<uint8_t>& block, TSimpleFileVersionInfo& info);
bool ReadFileVersionInfo(TkIdentStream& file, TSimpleFileVersionInfo& info);

}  // namespace ident
