#pragma once
// The scans of TCDReader for the media test (their methods live in
// dCdScan.cpp): the data surface scan probes a volume with reads of a few
// sectors at a fixed step and keeps the probes that failed as unreadable
// zones; the audio quality test reads a sample of an audio track twice, the
// second time starting a few frames earlier, and compares the two reads.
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
  // The blocks the volume claims from its start, and those the scan covered:
  // no more than its track area holds (a claim past it is suspicious).
  int64_t Claimed = 0;
  int64_t Scanned = 0;
};

// The step between two probes of `blocks` sectors at a scan ratio: blocks
// divided by the ratio, rounded down; 0 when the ratio cannot give a step.
int32_t SurfaceStep(int32_t blocks, double ratio);

// What the audio quality test answers.
enum TAudioTestResult : uint8_t {
  atDone = 0,
  atNoReadCommand = 1,
  atFailed = 2,  // no such track, or a read failed after the read command was found
};

// Compares one block of the first read (firstCount frames) with the second
// read (count frames on entry), which started `lead` frames before it: frame
// `index` of the first read is searched in the second at 24-byte steps, from
// where it lies when the drive positioned exactly (frame lead + index), and
// the frames after it are compared with the frames after the match. Answers
// the frames that differ, with count set to the frames compared plus one; 0
// with count 0 for a silent frame, which cannot be located; -1 when the frame
// is not found, is found at two places equally near, or nothing follows it.
int32_t CompareOverlapBlock(const uint8_t* first, int32_t firstCount, int32_t index, int32_t& count,
                            const uint8_t* second, int32_t lead);

}  // namespace vt
