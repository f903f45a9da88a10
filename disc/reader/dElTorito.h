#pragma once
// The El Torito boot record of a disc (the "El Torito" Bootable CD-ROM Format,
// version 1.0): the boot record volume descriptor at sector 17 of the
// newest ISO 9660 volume, and the validation and default entries of its boot
// catalog, kept in the disc reader's boot data.
#include "disc/reader/dCdRead.h"

namespace vt {

// Fills the reader's boot data from its newest reader when that is an ISO
// 9660 reader with a bootable default entry; otherwise leaves the disc marked
// not bootable (catalog sector 0). Sends reads, never a message.
void ReadElTorito(TCDReader& reader);

}  // namespace vt
