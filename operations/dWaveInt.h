#pragma once
// The internal WAV writer: a plain PCM RIFF file of CD audio. The header goes
// out with sizes of 0; the trailer writes the sample count and the file size
// once the track is complete.
//
//   0 "RIFF", 4 file size - 8, 8 "WAVE", 12 "fmt ", 16 18, 20 the 18-byte
//   format block (WAVEFORMATEX), 38 "data", 42 sample bytes, 46 the samples.
#include <array>
#include <cstdint>
#include <vector>

#include "foundation/kBytes.h"
#include "foundation/kSysUtil.h"
#include "operations/dAudio.h"

namespace vt {

inline constexpr const char* kPcmFormatText = "PCM  44,100 Hz; 16 Bit; Stereo";

// A RIFF chunk as written: header at Position, Id and Size, then Size bytes of Data.
struct TRiffChunk {
  uint32_t Position = 0;
  char Id[4] = {};
  uint32_t Size = 0;
  const uint8_t* Data = nullptr;
};

// The 18-byte WAVEFORMATEX of CD audio into format: PCM, 2 channels, 44100
// samples a second, 176400 bytes a second, block align 4, 16 bits a sample,
// no extra bytes. False (nothing written) when format is shorter.
bool WriteCdAudioFormat(MutableByteSpan format);

// Writes Id and Size, then Size bytes of Data when there are any; true when
// every write was complete.
bool WriteRiffChunk(int fd, const TRiffChunk& chunk);

// The start of a WAV file: "RIFF" with a size of 0, "WAVE" and the format
// chunk of formatBytes bytes; true when every write was complete.
bool WriteWaveStart(int fd, const uint8_t* format, uint32_t formatBytes);

// Writes chunk at the end of the file and notes that place in its Position,
// where the trailer finds it again.
bool AppendRiffChunk(int fd, TRiffChunk& chunk);

// The sizes a WAV file learns only once the samples are out: dataBytes into
// the data chunk's header at dataPosition, the file's size less 8 into the
// RIFF header. Leaves the file position at the end, where a caller would go on
// writing.
bool WriteWaveSizes(int fd, uint32_t dataPosition, uint32_t dataBytes);

// Samples of a stream gathered into writes of a megabyte: written as each
// read gave them (some 60 kilobytes), the writes cost half as much again as
// the copying of a track. Outside a stream every write goes out at once.
class TPcmOutput {
 public:
  static constexpr size_t kWriteBytes = 1024 * 1024;
  static constexpr int64_t kWritebackBytes = 8 << 20;
  void Start();
  // False when a write failed (this one, or the gathered bytes it sent).
  bool Write(int fd, const uint8_t* data, uint32_t bytes);
  // Room behind what is gathered for the next `bytes` of the stream (and a
  // whole drive transfer), so that writing them from there costs no copy;
  // what is gathered may be sent first, and a failed send is answered by
  // the next Write. nullptr outside a stream.
  uint8_t* Room(int fd, uint32_t bytes);
  // Sends what is gathered and ends the stream.
  bool Flush(int fd);

 private:
  // Writes what is gathered and starts its writeback every few megabytes,
  // so that the disk works beside the reads and the wait for it at the
  // run's end is short.
  bool Send(int fd, const uint8_t* data, int64_t bytes);
  TLargeBuffer pending_;  // kWriteBytes and a transfer's room, in a stream
  size_t used_ = 0;
  bool gathering_ = false;
  bool sendFailed_ = false;
  int64_t unsynced_ = 0;  // bytes sent since the last writeback was started
};

class TWaveInt : public TAudioEncoder {
 public:
  TWaveInt();
  void GetFormatText(std::string& text) override { text = kPcmFormatText; }
  bool IsReady() override { return true; }
  bool WriteHeader(int fd) override;
  bool WriteTrailer(int fd) override;
  bool BeginStream(int, uint32_t) override {
    output_.Start();
    return true;
  }
  bool EndStream(int fd) override { return Written(output_.Flush(fd)); }
  bool WriteChunk(const uint8_t* buffer, uint32_t bytes, int fd) override;
  uint8_t* Room(uint32_t bytes, int fd) override { return output_.Room(fd, bytes); }

  uint32_t DataBytes() const { return dataBytes_; }

 private:
  std::array<uint8_t, 18> format_{};  // PCM, 2 channels, 44100 Hz, 16 bits
  TRiffChunk dataChunk_;
  uint32_t dataBytes_ = 0;
  TPcmOutput output_;
};

}  // namespace vt
