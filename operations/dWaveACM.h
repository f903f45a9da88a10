#pragma once
// The audio compression encoder: CD audio compressed with a codec of the
// audio compression layer (platform/acm) into a WAV file with a "fact"
// chunk. The target format is picked in the layer's format chooser
// ("ACM Encoder") and kept in the configuration store as 32-bit words.
// When the layer cannot go from CD audio to the target in one step, the
// encoder goes through a PCM format the layer suggests.
//
//   0 "RIFF", 4 file size - 8, 8 "WAVE", 12 "fmt ", 16 F, 20 the target
//   format (F bytes), 20+F "fact", 24+F 4, 28+F samples, 32+F "data",
//   36+F data bytes, 40+F the data; F = the largest format of the codecs.
#include <cstdint>
#include <string>
#include <vector>

#include "operations/dAudio.h"
#include "operations/dWaveInt.h"
#include "platform/acm/pAcm.h"

namespace vt {

// One conversion stream of the layer with its source and destination
// buffers; the source keeps a remainder too short for a whole block.
class TConversionACM {
 public:
  TConversionACM() = default;
  ~TConversionACM() { Close(); }
  TConversionACM(const TConversionACM&) = delete;
  TConversionACM& operator=(const TConversionACM&) = delete;

  // Opens the stream; the destination bytes that SrcBytes of source need, or -1.
  int64_t Open(const uint8_t* srcFormat, const uint8_t* dstFormat, uint32_t srcBytes);
  bool Prepare(uint8_t* srcBuffer, uint32_t srcSize, uint32_t dstSize, uint8_t* dstBuffer);
  bool Convert(uint32_t length, uint32_t flags);
  // Converts Bytes (fewer than the source size) behind the pending ones;
  // the bytes placed in the destination buffer, or -1.
  int64_t Feed(const uint8_t* data, uint32_t bytes);
  // Converts what is pending as the end of the stream, with what the codec
  // still holds; the bytes in the destination buffer, -1 on failure.
  int64_t Flush();
  void Close();

  bool NonRealtime = false;
  uint32_t Pending() const { return pending_; }

 private:
  platform::HACMSTREAM stream_ = nullptr;
  uint32_t srcSize_ = 0, dstSize_ = 0;
  platform::ACMSTREAMHEADER header_;
  bool prepared_ = false;
  uint32_t pending_ = 0;
  std::vector<uint8_t> work_;
};

// The chosen format in the configuration store: the number of 32-bit words,
// and the words, the format buffer's bytes little-endian (the last word
// padded with zeros).
inline constexpr const char* kAcmFormatNumKey = "KeyWaveFormatNum";
inline constexpr const char* kAcmFormatInfKey = "KeyWaveFormatInf";
std::vector<int32_t> StoredFormatWords(const std::vector<uint8_t>& format);

// Each format the format chooser offers, as the encoder stores it, with the
// text the encoder shows for it ("CCITT A-Law  22,050 Hz; 8 Bit; Stereo").
struct TAcmStoredFormat {
  std::vector<int32_t> words;
  std::string text;
};
std::vector<TAcmStoredFormat> AcmChooserFormats();

// Samples of DataBytes of a format (the "fact" value), truncated.
uint32_t FactSamples(uint32_t dataBytes, uint32_t avgBytesPerSecond, uint32_t samplesPerSecond);

class TWaveACM : public TAudioEncoder {
 public:
  TWaveACM();
  ~TWaveACM() override;

  void GetFormatText(std::string& text) override { text = tagText_ + "  " + detailsText_; }
  bool IsReady() override { return ready_; }
  void SetHighQuality(bool value) override { highQuality_ = value; }
  void SaveSettings() override;
  void ShowOptions(void* owner) override;
  bool WriteHeader(int fd) override;
  bool WriteTrailer(int fd) override;
  bool BeginStream(int fd, uint32_t maxChunkBytes) override;
  bool EndStream(int fd) override;
  bool WriteChunk(const uint8_t* buffer, uint32_t bytes, int fd) override;

  bool TwoStep() const { return twoStep_; }
  const std::vector<uint8_t>& TargetFormat() const { return targetFormat_; }
  uint32_t DataBytes() const { return dataBytes_; }

 private:
  void MakeTexts();
  bool QueryOneStep();
  bool WriteOut(int fd, int64_t bytes);

  bool ready_ = false;
  bool twoStep_ = false;
  uint32_t formatBytes_ = 0;
  std::vector<uint8_t> sourceFormat_, targetFormat_, midFormat_;
  std::string detailsText_, tagText_;
  TRiffChunk factChunk_, dataChunk_;
  uint32_t dataBytes_ = 0;
  std::vector<uint8_t> stageBuffer2_, outBuffer_, stageBuffer1_, midBuffer_;
  uint32_t outSize_ = 0, midSize_ = 0;
  std::unique_ptr<TConversionACM> final_, first_;
  bool highQuality_ = false;
};

}  // namespace vt
