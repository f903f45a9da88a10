// liblame_enc.so: MPEG Layer-3 through libmp3lame, taking the LAME record
// (kind 256) and, like the encoders of this interface do, the Blade record.
#include <cstring>

#include "platform/encoders/beEncoder.h"
#include "platform/encoders/mp3Engine.h"

namespace {

// Fills only the fields the record carries; any kind other than 256 or 0 gives false.
bool SettingsOf(const TBeConfig& c, be::TMp3Settings& s) {
  if (c.kind == beConfigLame) {
    const TBeLameConfig& l = c.lame;
    // A size of 0 is accepted, but any other size below 331 is refused; for example, 100 makes
    // beInitStream answer beErrInvalidFormat.
    if (l.size != 0 && l.size < BE_CONFIG_BYTES) return false;
    s.sampleRate = l.sampleRate;
    s.outputRate = l.outputRate;
    s.mode = l.mode;
    s.bitrate = l.bitrate;
    s.maxBitrate = l.maxBitrate;
    s.quality = l.quality;
    s.privateFlag = l.privateFlag != 0;
    s.crc = l.crc != 0;
    s.copyright = l.copyright != 0;
    s.original = l.original != 0;
    s.vbr = l.enableVbr != 0;
    s.vbrQuality = l.vbrQuality;
    return true;
  }
  // The Blade record has no output rate, quality or VBR fields, so those keep the TMp3Settings
  // defaults: the encoder's own rate, normal quality and a fixed bitrate.
  if (c.kind == beConfigMp3) {
    const TBeMp3Config& m = c.mp3;
    s.sampleRate = m.sampleRate;
    s.mode = m.mode;
    s.bitrate = m.bitrate;
    s.privateFlag = m.privateFlag != 0;
    s.crc = m.crc != 0;
    s.copyright = m.copyright != 0;
    s.original = m.original != 0;
    return true;
  }
  return false;
}

}  // namespace

extern "C" {

BE_EXPORT void beVersion(TBeVersion* version) {
  if (!version) return;
  std::memset(version, 0, sizeof *version);
  // Major version 2 tells this library apart from the Blade library, which reports 1; both take
  // the engine version from libmp3lame.
  version->dllMajor = 2;
  version->dllMinor = 0;
  be::FillEngineVersion(version);
}

BE_EXPORT uint32_t beInitStream(const TBeConfigBlock* config, uint32_t* samples, uint32_t* outputBytes,
                                uint32_t* stream) {
  be::TMp3Settings settings;
  // A null block, an unknown kind and a short LAME record all give the same code.
  if (!config || !SettingsOf(config->config, settings)) return beErrInvalidFormat;
  return be::Mp3InitStream(settings, samples, outputBytes, stream);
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
