/*
 * Forwards a partition's block reads to its callback, refusing unusable requests first.
 */
#include "disc/reader/dCDPart.h"

namespace vt {

TDriveResult TCDPartition::Read(TDriveContext& ctx, int32_t sector, int32_t count) const {
  if (BlockSize <= 0 || count <= 0 || !ReadCallback) return dr::kCannotServe;
  return ReadCallback(ctx, sector, count);
}

}  // namespace vt
