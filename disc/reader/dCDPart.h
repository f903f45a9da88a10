#pragma once
// A file-system reader's window on the disc: where its volume or partition
// starts, how long it is, its block size, and the read operation that serves
// its sector reads. The reader points the callback at each step of its read
// ladder in turn.
#include <cstdint>
#include <functional>

#include "disc/scsi/dScsiLib.h"

namespace vt {

// (Ctx, Sector, Count) -> drive result.
using TPartitionRead = std::function<TDriveResult(TDriveContext&, int32_t, int32_t)>;

class TCDPartition {
 public:
  TCDPartition(int32_t startSector, int32_t blockSize, TPartitionRead readCallback)
      : StartSector(startSector), BlockSize(blockSize), ReadCallback(std::move(readCallback)) {}

  // Count blocks at an absolute sector through the callback; dr::kCannotServe
  // when there is no block size, no count or no callback.
  TDriveResult Read(TDriveContext& ctx, int32_t sector, int32_t count) const;

  int32_t StartSector = 0;
  int32_t Length = 0;  // blocks; 0 until the disc reader sets it
  int32_t BlockSize = 0;
  TPartitionRead ReadCallback;
};

}  // namespace vt
