#pragma once
// The data surface scan of TCDReader (its method lives in dCdScan.cpp): the
// media test probes a volume with reads of a few sectors at a fixed step and
// keeps the probes that failed as unreadable zones.
#include <cstdint>
#include <vector>

#include "disc/fs/dFSRead.h"

namespace vt {

// What a surface scan answers.
enum TSurfaceResult : uint8_t {
  ssNothingScanned = 1,
  ssLastReadable = 2,  // also a volume shorter than one step
  ssLastUnreadable = 3,
};

// The surface record of one volume. Before the scan ZoneCount is the
// capacity of the zone list; after it, the number of probes that failed
// (which may exceed the zones kept).
struct TSurfaceRecord {
  int32_t Start = 0;
  uint8_t Result = ssNothingScanned;
  int32_t ZoneCount = 0;
  std::vector<TScanZone> Zones;
};

// The step between two probes of `blocks` sectors at a scan ratio: blocks
// divided by the ratio, rounded down; 0 when the ratio cannot give a step.
int32_t SurfaceStep(int32_t blocks, double ratio);

}  // namespace vt
