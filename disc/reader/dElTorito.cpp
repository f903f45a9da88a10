/*
 * Fills the disc reader's boot data from the El Torito boot record of the newest reader's ISO 9660
 * volume. It reads the descriptor 17 sectors past the volume start, checks it, and follows its
 * catalog pointer. It copies fields only after the catalog's validation and default entries pass;
 * any failed read or check returns early.
 */
#include "disc/reader/dElTorito.h"

#include <cstring>

#include "disc/fs/dISORead.h"
#include "foundation/kBytes.h"

namespace vt {

namespace {
constexpr char kBootSystemId[] = "EL TORITO SPECIFICATION";
}

void ReadElTorito(TCDReader& cd) {
  // Reset first, so each early return leaves default boot data.
  cd.boot = TBootData{};
  if (cd.trackCount <= 0 || cd.readers.empty() || !cd.ctx.buffer) return;
  auto* iso = dynamic_cast<TISOReader*>(cd.readers.back().reader.get());
  if (!iso) return;
  uint8_t sector[2048];
  const ByteSpan d(sector, sizeof sector);
  if (!ReadOk(cd.ctx, iso->ReadSector(cd.ctx, iso->GetStartSector() + 17, cd.quickRead, false))) return;
  // The sector is copied because d views this local copy, which ReadLE32 and ReadLE16 read.
  std::memcpy(sector, cd.ctx.buffer, sizeof sector);
  // Boot record volume descriptor: type 0, "CD001", version 1, and the boot
  // system identifier up to its first zero byte.
  size_t idLength = 0;
  while (idLength < 32 && sector[7 + idLength]) ++idLength;
  if (sector[0] != 0 || std::memcmp(&sector[1], "CD001", 5) != 0 || sector[6] != 1 ||
      idLength != sizeof kBootSystemId - 1 || std::memcmp(&sector[7], kBootSystemId, idLength) != 0)
    return;
  // The catalog pointer is read as an absolute sector; the volume start is not added.
  const uint32_t catalog = ReadLE32(d, 71);
  if (!ReadOk(cd.ctx, iso->ReadSector(cd.ctx, int32_t(catalog), cd.quickRead, false))) return;
  std::memcpy(sector, cd.ctx.buffer, sizeof sector);
  // Validation entry (header 1, key 55 AA) and a bootable default entry (88).
  if (sector[0] != 1 || sector[30] != 0x55 || sector[31] != 0xAA || sector[32] != 0x88) return;
  size_t n = 0;
  while (n < 24 && sector[4 + n]) ++n;
  cd.boot.catalogSector = catalog;
  cd.boot.id.assign(reinterpret_cast<const char*>(&sector[4]), n);
  cd.boot.platformId = sector[1];
  cd.boot.mediaType = sector[33];
  cd.boot.loadSegment = ReadLE16(d, 34);
  cd.boot.sectorCount = ReadLE16(d, 38);
  cd.boot.loadSector = ReadLE32(d, 40);
}

}  // namespace vt
