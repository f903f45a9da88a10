// libbladeenc.so: MPEG Layer-3 through libmp3lame behind the Blade form of the
// interface: the Blade record (kind 0) only, stereo or mono at a fixed bitrate.
#include <cstring>

#include "platform/encoders/beEncoder.h"
#include "platform/encoders/mp3Engine.h"

extern "C" {

BE_EXPORT void beVersion(TBeVersion* version) {
  if (!version) return;
  std::memset(version, 0, sizeof *version);
  version->dllMajor = 1;
  version->dllMinor = 0;
  be::FillEngineVersion(version);
}

BE_EXPORT uint32_t beInitStream(const TBeConfigBlock* config, uint32_t* samples, uint32_t* outputBytes,
                                uint32_t* stream) {
  if (!config || config->config.kind != beConfigMp3) return beErrInvalidFormat;
  const TBeMp3Config& m = config->config.mp3;
  // The Blade form knows stereo, joint stereo and mono, never a forced joint stereo.
  if (m.mode == beModeForcedJointStereo) return beErrInvalidFormatParameters;
  be::TMp3Settings s;
  s.sampleRate = m.sampleRate;
  s.mode = m.mode;
  s.bitrate = m.bitrate;
  s.privateFlag = m.privateFlag != 0;
  s.crc = m.crc != 0;
  s.copyright = m.copyright != 0;
  s.original = m.original != 0;
  return be::Mp3InitStream(s, samples, outputBytes, stream);
}

BE_EXPORT uint32_t beEncodeChunk(uint32_t stream, uint32_t samples, const int16_t* pcm, uint8_t* output,
                                 uint32_t* written) {
  return be::Mp3EncodeChunk(stream, samples, pcm, output, written);
}

BE_EXPORT uint32_t beDeinitStream(uint32_t stream, uint8_t* output, uint32_t* written) {
  return be::Mp3DeinitStream(stream, output, written);
}

BE_EXPORT uint32_t beCloseStream(uint32_t stream) { return be::Mp3CloseStream(stream); }

}  // extern "C"
