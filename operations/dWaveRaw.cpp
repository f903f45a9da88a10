/*
 * Passes each chunk unchanged to the buffered PCM output and names the format with the shared PCM
 * text.
 */
#include "operations/dWaveRaw.h"

#include "operations/dWaveInt.h"
#include "operations/kCopFil.h"

namespace vt {

void TWaveRaw::GetFormatText(std::string& text) { text = kPcmFormatText; }

bool TWaveRaw::WriteChunk(const uint8_t* buffer, uint32_t bytes, int fd) {
  // A null buffer fails without writing anything.
  return buffer && Written(output_.Write(fd, buffer, bytes));
}

}  // namespace vt
