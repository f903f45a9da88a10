#pragma once
// The state of the running decode. One decode at a time: the state is the
// library's own, reset by each decode (the callers run one file after another
// on one thread).
#include <cstdint>
#include <memory>
#include <vector>

#include "vorna/vornaExports.h"
#include "vorna/vornaInflate.h"

namespace vorna {

using i128 = __int128;

// The check's bit in a check set; none for a number beyond the set.
inline uint32_t Bit(unsigned check) { return check < 32 ? uint32_t(1) << check : 0; }

struct TVornaState {
  uint32_t tolerated = 0;
  uint32_t failures = 0;
  // The header's fields and the block table.
  int64_t totalDecodedSize = 0;
  int64_t containerSize = 0;
  int64_t tableEnd = 0;
  std::vector<TCompressedBlockEntry> table;
  // The most output the file's bytes can honestly give.
  int64_t outputLimit = 0;
  // The zlib stream of one block, and one block of output.
  std::unique_ptr<uint8_t[]> streamBuffer;
  std::unique_ptr<uint8_t[]> blockBuffer;
  TBlockInflater inflater;

  void Reset(uint32_t tolerate) {
    tolerated = tolerate;
    failures = 0;
  }
  // Makes the buffers and the inflater on first use (throws std::bad_alloc).
  void EnsureBuffers();
};

extern TVornaState g_state;

}  // namespace vorna
