/*
 * Holds the one decode state and the check gate: a failed check sets its bit in failures and
 * returns false when that check is tolerated, otherwise it throws EVornaError.
 */
#include "vorna/vornaState.h"

#include "vorna/vornaFormat.h"

namespace vorna {

TVornaState g_state;

void TVornaState::EnsureBuffers() {
  if (!streamBuffer) streamBuffer.reset(new uint8_t[kMaxBlockSize]);
  if (!blockBuffer) blockBuffer.reset(new uint8_t[kMaxBlockSize]);
  inflater.Ensure();
}

bool Check(uint8_t check, bool passed) {
  if (passed) return true;
  // Checks numbered 32 or more have no bit, so they always throw.
  if (check < 32) {
    g_state.failures |= Bit(check);
    if (g_state.tolerated & Bit(check)) return false;
  }
  throw EVornaError(check);
}

uint32_t Failures() { return g_state.failures; }
void StartDecode(uint32_t tolerated) { g_state.Reset(tolerated); }

}  // namespace vorna
