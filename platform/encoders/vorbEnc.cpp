// libvorb_enc.so: Ogg Vorbis through Debian's libvorbisenc, behind the encoder
// library interface. The record is the Vorbis kind (512); its texts become the
// stream's comments (TITLE, VERSION, ALBUM, ARTIST, GENRE, DATE).
#include <ogg/ogg.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/encoders/beEncoder.h"
#include "platform/encoders/beStreams.h"

namespace {

// Frames of one chunk, and the output buffer the caller provides. One chunk
// yields a few kilobytes even at the highest bitrates, the three header
// packets some more; pages that do not fit wait for the next call.
constexpr uint32_t kChunkFrames = 4096;
constexpr uint32_t kOutputBytes = 262144;

// A text of the record: an offset into the text area, zero-terminated inside
// it. False for an offset outside the area or a text without its zero.
bool TextAt(const TBeConfigBlock& block, uint32_t offset, std::string& text) {
  if (offset >= BE_TEXT_AREA_BYTES) return false;
  const char* start = block.texts + offset;
  const void* end = std::memchr(start, 0, BE_TEXT_AREA_BYTES - offset);
  if (!end) return false;
  text.assign(start, static_cast<const char*>(end));
  return true;
}

class TVorbisStream {
 public:
  ~TVorbisStream() {
    if (!open_) return;
    ogg_stream_clear(&os_);
    vorbis_block_clear(&vb_);
    vorbis_dsp_clear(&vd_);
    vorbis_comment_clear(&vc_);
    vorbis_info_clear(&vi_);
  }

  uint32_t Open(const TBeConfigBlock& block) {
    const TBeVorbisConfig& c = block.config.vorbis;
    if (c.channels < 1 || c.channels > 2 || c.sampleRate == 0 || c.bitrate == 0 || c.bitrate > 1000)
      return beErrInvalidFormatParameters;
    // The fields are read by name: the configuration is packed, and a read
    // through a member pointer would assume an aligned field.
    const struct {
      const char* tag;
      uint32_t offset;
    } texts[] = {{"TITLE", c.title}, {"VERSION", c.trackVersion}, {"ALBUM", c.album},
                 {"ARTIST", c.artist}, {"GENRE", c.genre}, {"DATE", c.date}};
    std::vector<std::pair<const char*, std::string>> comments;
    for (const auto& [tag, offset] : texts) {
      std::string text;
      if (!TextAt(block, offset, text)) return beErrInvalidFormatParameters;
      if (!text.empty()) comments.emplace_back(tag, std::move(text));
    }
    channels_ = int(c.channels);
    vorbis_info_init(&vi_);
    const long lowest = c.minBitrate > 0 ? long(c.minBitrate) * 1000 : -1;
    const long highest = c.maxBitrate > 0 ? long(c.maxBitrate) * 1000 : -1;
    if (!SetUp(long(c.sampleRate), lowest, long(c.bitrate) * 1000, highest)) {
      vorbis_info_clear(&vi_);
      return beErrInvalidFormatParameters;
    }
    vorbis_comment_init(&vc_);
    for (const auto& [tag, text] : comments) vorbis_comment_add_tag(&vc_, tag, text.c_str());
    vorbis_analysis_init(&vd_, &vi_);
    vorbis_block_init(&vd_, &vb_);
    const auto tick = std::chrono::steady_clock::now().time_since_epoch().count();
    ogg_stream_init(&os_, int(uint32_t(tick) ^ uint32_t(uint64_t(tick) >> 32)));
    open_ = true;
    ogg_packet header, comment, code;
    vorbis_analysis_headerout(&vd_, &vc_, &header, &comment, &code);
    ogg_stream_packetin(&os_, &header);
    ogg_stream_packetin(&os_, &comment);
    ogg_stream_packetin(&os_, &code);
    // The headers end their own pages, so the audio starts on a fresh page.
    TakePages(true);
    return beOk;
  }

  uint32_t ChunkSamples() const { return kChunkFrames * uint32_t(channels_); }

  uint32_t Encode(uint32_t samples, const int16_t* pcm, uint8_t* output, uint32_t* written) {
    if (!written) return beErrInvalidFormatParameters;
    *written = 0;
    if (!output || (samples && !pcm)) return beErrInvalidFormatParameters;
    if (samples > ChunkSamples()) return beErrBufferTooSmall;
    const int frames = int(samples) / channels_;
    if (frames > 0) {
      float** buffer = vorbis_analysis_buffer(&vd_, frames);
      for (int i = 0; i < frames; ++i)
        for (int ch = 0; ch < channels_; ++ch) buffer[ch][i] = float(pcm[i * channels_ + ch]) / 32768.0f;
      vorbis_analysis_wrote(&vd_, frames);
      Analyse();
      TakePages(false);
    }
    *written = Give(output);
    return beOk;
  }

  uint32_t Flush(uint8_t* output, uint32_t* written) {
    if (!written) return beErrInvalidFormatParameters;
    *written = 0;
    if (!output) return beErrInvalidFormatParameters;
    vorbis_analysis_wrote(&vd_, 0);
    Analyse();
    TakePages(true);
    *written = Give(output);
    return waiting_.size() > taken_ ? beErrBufferTooSmall : beOk;
  }

 private:
  // A bit rate alone is an average the stream keeps over its length: the
  // encoder sets itself up for it and then leaves each block the bits its
  // sound needs, as oggenc -b does. The bit-reservoir management behind
  // lowest and highest rates costs three to four times the encoding, so it
  // is kept for a caller that asks for such limits.
  bool SetUp(long rate, long lowest, long nominal, long highest) {
    if (lowest > 0 || highest > 0) return vorbis_encode_init(&vi_, channels_, rate, highest, nominal, lowest) == 0;
    if (vorbis_encode_setup_managed(&vi_, channels_, rate, -1, nominal, -1) != 0) return false;
    if (vorbis_encode_ctl(&vi_, OV_ECTL_RATEMANAGE2_SET, nullptr) != 0) return false;
    return vorbis_encode_setup_init(&vi_) == 0;
  }

  void Analyse() {
    while (vorbis_analysis_blockout(&vd_, &vb_) == 1) {
      vorbis_analysis(&vb_, nullptr);
      vorbis_bitrate_addblock(&vb_);
      ogg_packet packet;
      while (vorbis_bitrate_flushpacket(&vd_, &packet) == 1) ogg_stream_packetin(&os_, &packet);
    }
  }

  void TakePages(bool flush) {
    ogg_page page;
    while (flush ? ogg_stream_flush(&os_, &page) : ogg_stream_pageout(&os_, &page)) {
      waiting_.insert(waiting_.end(), page.header, page.header + page.header_len);
      waiting_.insert(waiting_.end(), page.body, page.body + page.body_len);
    }
  }

  // Moves what fits of the waiting output into the caller's buffer.
  uint32_t Give(uint8_t* output) {
    const size_t n = std::min<size_t>(waiting_.size() - taken_, kOutputBytes);
    std::memcpy(output, waiting_.data() + taken_, n);
    taken_ += n;
    if (taken_ == waiting_.size()) {
      waiting_.clear();
      taken_ = 0;
    }
    return uint32_t(n);
  }

  bool open_ = false;
  int channels_ = 2;
  vorbis_info vi_{};
  vorbis_comment vc_{};
  vorbis_dsp_state vd_{};
  vorbis_block vb_{};
  ogg_stream_state os_{};
  std::vector<uint8_t> waiting_;
  size_t taken_ = 0;
};

be::TStreamTable<TVorbisStream>& Streams() {
  static be::TStreamTable<TVorbisStream> table;
  return table;
}

}  // namespace

extern "C" {

BE_EXPORT void beVersion(TBeVersion* version) {
  if (!version) return;
  std::memset(version, 0, sizeof *version);
  version->dllMajor = 1;
  version->dllMinor = 0;
  // libvorbis 1.3
  version->engineMajor = 1;
  version->engineMinor = 3;
  std::strncpy(version->homePage, "https://xiph.org/vorbis/", BE_HOME_PAGE_BYTES - 1);
}

BE_EXPORT uint32_t beInitStream(const TBeConfigBlock* config, uint32_t* samples, uint32_t* outputBytes,
                                uint32_t* stream) {
  if (!samples || !outputBytes || !stream) return beErrInvalidFormatParameters;
  *samples = *outputBytes = *stream = 0;
  if (!config || config->config.kind != beConfigVorbis) return beErrInvalidFormat;
  try {
    auto s = std::make_unique<TVorbisStream>();
    if (const uint32_t code = s->Open(*config); code != beOk) return code;
    const uint32_t chunk = s->ChunkSamples();
    const uint32_t handle = Streams().Add(std::move(s));
    if (handle == 0) return beErrNoMoreHandles;
    *samples = chunk;
    *outputBytes = kOutputBytes;
    *stream = handle;
    return beOk;
  } catch (const std::bad_alloc&) {
    return beErrInvalidFormatParameters;
  }
}

BE_EXPORT uint32_t beEncodeChunk(uint32_t stream, uint32_t samples, const int16_t* pcm, uint8_t* output,
                                 uint32_t* written) {
  TVorbisStream* s = Streams().Find(stream);
  if (!s) return beErrInvalidHandle;
  try {
    return s->Encode(samples, pcm, output, written);
  } catch (const std::bad_alloc&) {
    return beErrBufferTooSmall;
  }
}

BE_EXPORT uint32_t beDeinitStream(uint32_t stream, uint8_t* output, uint32_t* written) {
  TVorbisStream* s = Streams().Find(stream);
  if (!s) return beErrInvalidHandle;
  try {
    return s->Flush(output, written);
  } catch (const std::bad_alloc&) {
    return beErrBufferTooSmall;
  }
}

BE_EXPORT uint32_t beCloseStream(uint32_t stream) { return Streams().Remove(stream) ? beOk : beErrInvalidHandle; }

}  // extern "C"
