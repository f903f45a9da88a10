#pragma once
// MPEG audio frame headers (ISO/IEC 11172-3 2.4.2.3, ISO/IEC 13818-3, and
// the unofficial MPEG-2.5 extension).
#include <cstdint>

namespace ident {

class TkMp3Header {
 public:
  // The four header bytes read little-endian; no frame sync gives 0.
  explicit TkMp3Header(uint32_t value) : Value((value & 0xE0FF) == 0xE0FF ? value : 0) {}

  int Version() const { return (Value >> 11) & 3; }  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5, 1 reserved
  int Layer() const { return 4 - int((Value >> 9) & 3); }  // 4: reserved
  int BitRate() const;     // kbit/s, 0 for free format and the bad index
  int SampleRate() const;  // Hz, 0 for the reserved index
  int Padding() const { return (Value >> 17) & 1; }
  bool IsValid() const;
  int FrameLength() const;  // bytes

  uint32_t Value;
};

}  // namespace ident
