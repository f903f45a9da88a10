#pragma once
// The raw writer: the bare sample stream, no header or trailer.
#include "operations/dAudio.h"

namespace vt {

class TWaveRaw : public TAudioEncoder {
 public:
  void GetFormatText(std::string& text) override;
  bool IsReady() override { return true; }
  bool BeginStream(int, uint32_t) override { return true; }
  bool WriteChunk(const uint8_t* buffer, uint32_t bytes, int fd) override;
};

}  // namespace vt
