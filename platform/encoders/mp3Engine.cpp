/*
 * Keeps one libmp3lame encoder per stream in a table local to each library, turns shared settings
 * into LAME parameters, and encodes chunks of interleaved 16-bit samples into MP3 bytes.
 * Mp3InitStream opens a stream and returns its handle with the chunk size and output size.
 * Mp3EncodeChunk and Mp3DeinitStream look the handle up and forward to Encode and Flush.
 * Mp3CloseStream removes the stream, and the stream's destructor closes the encoder.
 */
#include "platform/encoders/mp3Engine.h"

#include <lame/lame.h>

#include <cstring>
#include <memory>
#include <new>

#include "platform/encoders/beStreams.h"

namespace be {

namespace {

// LAME's own rule for the output of one call: 1.25 times the samples of a
// channel plus 7200 bytes; the flush needs at most 7200.
constexpr uint32_t kFlushBytes = 7200;

// Applies to the bitrate in Open and to the VBR maximum; for example 0 or 384 kbps is refused.
bool ValidBitrate(uint32_t kbps) { return kbps >= 8 && kbps <= 320; }

// A function-local static, so each loaded library builds its one table on first use.
TStreamTable<TMp3Stream>& Streams() {
  static TStreamTable<TMp3Stream> table;
  return table;
}

}  // namespace

// A stream whose Open failed after lame_init still holds the encoder, so it is closed here too.
TMp3Stream::~TMp3Stream() {
  if (lame_) lame_close(lame_);
}

uint32_t TMp3Stream::Open(const TMp3Settings& s) {
  if (s.sampleRate == 0 || s.mode < beModeStereo || s.mode > beModeMono || !ValidBitrate(s.bitrate))
    return beErrInvalidFormatParameters;
  lame_ = lame_init();
  if (!lame_) return beErrInvalidFormatParameters;
  // The channel count follows from the mode alone: mono gives 1, and every other mode gives 2.
  channels_ = s.mode == beModeMono ? 1 : 2;
  lame_set_in_samplerate(lame_, int(s.sampleRate));
  if (s.outputRate != 0) lame_set_out_samplerate(lame_, int(s.outputRate));
  lame_set_num_channels(lame_, channels_);
  switch (s.mode) {
    case beModeStereo: lame_set_mode(lame_, STEREO); break;
    case beModeJointStereo: lame_set_mode(lame_, JOINT_STEREO); break;
    case beModeForcedJointStereo:
      lame_set_mode(lame_, JOINT_STEREO);
      lame_set_force_ms(lame_, 1);
      break;
    default: lame_set_mode(lame_, MONO); break;
  }
  // Lower LAME qualities search harder, so Low maps to 7 and High to 2; any unlisted value falls
  // to 5.
  switch (s.quality) {
    case beQualityLow: lame_set_quality(lame_, 7); break;
    case beQualityHigh: lame_set_quality(lame_, 2); break;
    case beQualityVoice:
      // Speech needs little above 12 kHz; the bits go to what is left.
      lame_set_quality(lame_, 5);
      lame_set_lowpassfreq(lame_, 12000);
      break;
    default: lame_set_quality(lame_, 5); break;
  }
  if (s.vbr) {
    lame_set_VBR(lame_, vbr_default);
    // Clamped to LAME's 0 to 9 range, so -3 becomes 0 and 12 becomes 9.
    lame_set_VBR_q(lame_, s.vbrQuality < 0 ? 0 : s.vbrQuality > 9 ? 9 : s.vbrQuality);
    lame_set_VBR_min_bitrate_kbps(lame_, int(s.bitrate));
    // A maximum below the minimum is ignored, so 128 with 96 leaves the ceiling to LAME.
    if (ValidBitrate(s.maxBitrate) && s.maxBitrate >= s.bitrate)
      lame_set_VBR_max_bitrate_kbps(lame_, int(s.maxBitrate));
  } else {
    lame_set_VBR(lame_, vbr_off);
    lame_set_brate(lame_, int(s.bitrate));
  }
  // The interface gives the library no way back to the start of the file, so
  // a VBR header frame could only stay a placeholder with wrong counts.
  lame_set_bWriteVbrTag(lame_, 0);
  lame_set_extension(lame_, s.privateFlag ? 1 : 0);
  lame_set_error_protection(lame_, s.crc ? 1 : 0);
  lame_set_copyright(lame_, s.copyright ? 1 : 0);
  lame_set_original(lame_, s.original ? 1 : 0);
  lame_set_emphasis(lame_, 0);
  if (lame_init_params(lame_) < 0) return beErrInvalidFormatParameters;
  const int frame = lame_get_framesize(lame_);
  if (frame <= 0) return beErrInvalidFormatParameters;
  // With 1152-sample frames in stereo, a chunk holds 2304 samples and needs 1440 + 7200 = 8640
  // output bytes.
  chunkSamples_ = uint32_t(frame) * uint32_t(channels_);
  outputBytes_ = uint32_t(frame) * 5 / 4 + kFlushBytes;
  return beOk;
}

uint32_t TMp3Stream::Encode(uint32_t samples, const int16_t* pcm, uint8_t* output, uint32_t* written) {
  if (!written) return beErrInvalidFormatParameters;
  *written = 0;
  if (!lame_ || !output || (samples && !pcm)) return beErrInvalidFormatParameters;
  // Anything above the count handed out by Mp3InitStream is refused before encoding.
  if (samples > chunkSamples_) return beErrBufferTooSmall;
  // A trailing odd sample of a stereo chunk is not part of any frame.
  const int frames = int(samples) / channels_;
  if (frames == 0) return beOk;
  // LAME takes the samples as writable but only reads them.
  short* in = const_cast<short*>(reinterpret_cast<const short*>(pcm));
  const int n = channels_ == 2 ? lame_encode_buffer_interleaved(lame_, in, frames, output, int(outputBytes_))
                               : lame_encode_buffer(lame_, in, in, frames, output, int(outputBytes_));
  // LAME reports an output buffer too small as -1; every other negative value counts as refused
  // parameters.
  if (n < 0) return n == -1 ? beErrBufferTooSmall : beErrInvalidFormatParameters;
  *written = uint32_t(n);
  return beOk;
}

uint32_t TMp3Stream::Flush(uint8_t* output, uint32_t* written) {
  if (!written) return beErrInvalidFormatParameters;
  *written = 0;
  if (!lame_ || !output) return beErrInvalidFormatParameters;
  const int n = lame_encode_flush(lame_, output, int(outputBytes_));
  if (n < 0) return beErrBufferTooSmall;
  *written = uint32_t(n);
  return beOk;
}

void FillEngineVersion(TBeVersion* version) {
  lame_version_t v{};
  get_lame_version_numerical(&v);
  version->engineMajor = uint8_t(v.major);
  version->engineMinor = uint8_t(v.minor);
  const char* url = get_lame_url();
  // Copies at most 128 bytes; the last byte stays zero only because beVersion clears the record
  // first.
  if (url) std::strncpy(version->homePage, url, BE_HOME_PAGE_BYTES - 1);
}

uint32_t Mp3InitStream(const TMp3Settings& settings, uint32_t* samples, uint32_t* outputBytes, uint32_t* stream) {
  if (!samples || !outputBytes || !stream) return beErrInvalidFormatParameters;
  *samples = *outputBytes = *stream = 0;
  try {
    auto s = std::make_unique<TMp3Stream>();
    if (const uint32_t code = s->Open(settings); code != beOk) return code;
    // Read before the move, because s is empty once Add owns the stream.
    const uint32_t chunk = s->ChunkSamples(), out = s->OutputBytes();
    const uint32_t handle = Streams().Add(std::move(s));
    // Add takes the pointer by value, so a full table destroys the new stream and closes its
    // encoder.
    if (handle == 0) return beErrNoMoreHandles;
    *samples = chunk;
    *outputBytes = out;
    *stream = handle;
    return beOk;
  } catch (const std::bad_alloc&) {
    return beErrInvalidFormatParameters;
  }
}

uint32_t Mp3EncodeChunk(uint32_t stream, uint32_t samples, const int16_t* pcm, uint8_t* output, uint32_t* written) {
  TMp3Stream* s = Streams().Find(stream);
  if (!s) return beErrInvalidHandle;
  return s->Encode(samples, pcm, output, written);
}

uint32_t Mp3DeinitStream(uint32_t stream, uint8_t* output, uint32_t* written) {
  TMp3Stream* s = Streams().Find(stream);
  if (!s) return beErrInvalidHandle;
  return s->Flush(output, written);
}

uint32_t Mp3CloseStream(uint32_t stream) { return Streams().Remove(stream) ? beOk : beErrInvalidHandle; }

}  // namespace be
