#pragma once
// MPEG Layer-3 encoding over Debian's libmp3lame, shared by the LAME and the
// Blade libraries: both records are turned into one set of settings.
#include <cstdint>

#include "platform/encoders/beEncoder.h"

struct lame_global_struct;

namespace be {

struct TMp3Settings {
  uint32_t sampleRate = 44100;
  uint32_t outputRate = 0;  // 0: the encoder's choice
  int32_t mode = beModeStereo;
  uint32_t bitrate = 128;   // kbps; the lowest with VBR
  uint32_t maxBitrate = 320;
  int32_t quality = beQualityNormal;
  bool privateFlag = false, crc = false, copyright = false, original = false;
  bool vbr = false;
  int32_t vbrQuality = 4;
};

class TMp3Stream {
 public:
  ~TMp3Stream();
  // beOk, or the error code for settings the engine refuses.
  uint32_t Open(const TMp3Settings& settings);
  // 16-bit samples per chunk (both channels counted) and the output bytes a chunk needs.
  uint32_t ChunkSamples() const { return chunkSamples_; }
  uint32_t OutputBytes() const { return outputBytes_; }
  // Encodes up to ChunkSamples samples into output (OutputBytes long).
  uint32_t Encode(uint32_t samples, const int16_t* pcm, uint8_t* output, uint32_t* written);
  uint32_t Flush(uint8_t* output, uint32_t* written);

 private:
  lame_global_struct* lame_ = nullptr;
  int channels_ = 2;
  uint32_t chunkSamples_ = 0;
  uint32_t outputBytes_ = 0;
};

// The engine's version, for beVersion.
void FillEngineVersion(TBeVersion* version);

// The stream entry points of an MP3 library once its record became settings:
// each library keeps its own table of streams. None of them throws.
uint32_t Mp3InitStream(const TMp3Settings& settings, uint32_t* samples, uint32_t* outputBytes, uint32_t* stream);
uint32_t Mp3EncodeChunk(uint32_t stream, uint32_t samples, const int16_t* pcm, uint8_t* output, uint32_t* written);
uint32_t Mp3DeinitStream(uint32_t stream, uint8_t* output, uint32_t* written);
uint32_t Mp3CloseStream(uint32_t stream);

}  // namespace be
