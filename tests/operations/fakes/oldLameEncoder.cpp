// A stand-in LAME encoder library (built as liblame_enc.so in a folder of its
// own) that reports engine 3.0 and library 1.0, older than the LAME encoder
// accepts; its stream calls would succeed.
#include <cstring>

#include "platform/encoders/beEncoder.h"

extern "C" {

__attribute__((visibility("default"))) void beVersion(TBeVersion* v) {
  std::memset(v, 0, sizeof *v);
  v->dllMajor = 1;
  v->engineMajor = 3;
}

__attribute__((visibility("default"))) uint32_t beInitStream(const TBeConfigBlock*, uint32_t* samples,
                                                             uint32_t* outputBytes, uint32_t* stream) {
  *samples = 2304;
  *outputBytes = 16;
  *stream = 1;
  return beOk;
}

__attribute__((visibility("default"))) uint32_t beEncodeChunk(uint32_t, uint32_t, const int16_t*, uint8_t*,
                                                              uint32_t* written) {
  *written = 0;
  return beOk;
}

__attribute__((visibility("default"))) uint32_t beDeinitStream(uint32_t, uint8_t*, uint32_t* written) {
  *written = 0;
  return beOk;
}

__attribute__((visibility("default"))) uint32_t beCloseStream(uint32_t) { return beOk; }

}  // extern "C"
