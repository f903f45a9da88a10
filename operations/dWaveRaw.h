/*
 * Every sample goes through one TPcmOutput: BeginStream starts it, chunks are written or placed
 * through Room, and EndStream and WriteTrailer both flush it, each result passed through Written.
 */
#pragma once
// The raw writer: the bare sample stream, no header or trailer.
#include "operations/dAudio.h"
#include "operations/dWaveInt.h"

namespace vt {

class TWaveRaw : public TAudioEncoder {
 public:
  void GetFormatText(std::string& text) override;
  bool IsReady() override { return true; }
  bool BeginStream(int, uint32_t) override {
    output_.Start();
    return true;
  }
  bool EndStream(int fd) override { return Written(output_.Flush(fd)); }
  bool WriteTrailer(int fd) override { return Written(output_.Flush(fd)); }
  bool WriteChunk(const uint8_t* buffer, uint32_t bytes, int fd) override;
  uint8_t* Room(uint32_t bytes, int fd) override { return output_.Room(fd, bytes); }

 private:
  TPcmOutput output_;
};

}  // namespace vt
