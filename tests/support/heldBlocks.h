#pragma once
// Blocks lent to the file reads in tests, as a writer lends its own: from
// the heap, page-aligned, filled with 0xEE when taken (bytes served from a
// block given back too early show), and counted when their last hold goes.
#include <cstring>
#include <memory>

#include "disc/reader/dCdRead.h"
#include "foundation/kSysUtil.h"

namespace vt::test {

struct HeapLender {
  TBlockLender lender;
  int taken = 0;
  // Blocks whose last hold went.
  std::shared_ptr<int> back = std::make_shared<int>(0);
  // Where each block taken starts, in the order taken.
  std::vector<const uint8_t*> starts;

  explicit HeapLender(int64_t bytes, bool roomPastOutput = false) {
    lender.bytes = bytes;
    lender.roomPastOutput = roomPastOutput;
    lender.take = [this, bytes]() -> TBlockHold {
      TBlockHold room = AllocateHeldBlock(size_t(bytes));
      if (!room) return {};
      std::memset(room.get(), 0xEE, size_t(bytes));
      ++taken;
      starts.push_back(room.get());
      return TBlockHold(room.get(), [room, back = back](uint8_t*) mutable {
        ++*back;
        room.reset();
      });
    };
  }
  // Blocks taken whose holds are not all back.
  int Out() const { return taken - *back; }
  // Whether a chunk lies in one of the blocks taken.
  bool Lent(const uint8_t* p, int64_t n) const {
    for (const uint8_t* s : starts)
      if (p >= s && p + n <= s + lender.bytes) return true;
    return false;
  }
};

}  // namespace vt::test
