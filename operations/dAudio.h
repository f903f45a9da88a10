#pragma once
// The audio encoder interface shared by every output format of the audio
// extraction: what the format is, whether the encoder is usable, the "High
// Quality" flag, its settings and options dialog, the WAV header and trailer,
// and the stream of CD audio chunks that the digital audio reader feeds.
// Input is always CD audio: 44100 Hz, 16-bit signed little-endian, two
// channels interleaved, whole 2352-byte frames, at most 65536 bytes a chunk.
#include <cstdint>
#include <memory>
#include <string>

#include "disc/reader/dAudRead.h"

namespace vt {

class TAudioEncoder : public TAudioSink {
 public:
  TAudioEncoder() = default;
  ~TAudioEncoder() override = default;
  TAudioEncoder(const TAudioEncoder&) = delete;
  TAudioEncoder& operator=(const TAudioEncoder&) = delete;

  virtual void GetFormatText(std::string& text) { text.clear(); }
  virtual bool IsReady() { return false; }
  virtual void SetHighQuality(bool) {}
  virtual void SaveSettings() {}
  // The owner is the window the options dialog belongs to.
  virtual void ShowOptions(void* owner) { (void)owner; }
  virtual bool WriteHeader(int fd) { (void)fd; return true; }
  virtual bool WriteTrailer(int fd) { (void)fd; return true; }
  virtual bool BeginStream(int fd, uint32_t maxChunkBytes) {
    (void)fd;
    (void)maxChunkBytes;
    return false;
  }
  // Converts and writes what the stream still holds and closes it; false
  // when something of it could not be converted or written.
  virtual bool EndStream(int fd) {
    (void)fd;
    return true;
  }
  bool WriteChunk(const uint8_t* buffer, uint32_t bytes, int fd) override {
    (void)buffer;
    (void)bytes;
    (void)fd;
    return false;
  }

  // Whether a write to the output file failed (a full disk, a medium that
  // takes no writes) since ClearOutputFailed, as against a conversion.
  virtual bool OutputFailed() const { return outputFailed_; }
  void ClearOutputFailed() { outputFailed_ = false; }

 protected:
  // Passes on whether a write was complete, noting a failed one.
  bool Written(bool complete) {
    if (!complete) outputFailed_ = true;
    return complete;
  }

 private:
  bool outputFailed_ = false;
};

// Encoder kinds by the value of AeEncoderCfgComboList.
enum TAudioEncoderKind : int32_t {
  aeInternalWav = 0,
  aeWindowsAcm = 1,
  aeLameMp3 = 2,
  aeBladeMp3 = 3,
  aeOggVorbis = 4,
  aeRawData = 5,
};

// The encoder of a kind; the kinds with an options dialog get owner as the
// dialog's owner window. Kinds this build does not carry get the base
// encoder, which is never ready: the extraction then says it cannot detect
// the compression format.
std::unique_ptr<TAudioEncoder> CreateAudioEncoder(int32_t kind, void* owner = nullptr);

}  // namespace vt
