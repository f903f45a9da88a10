#pragma once
// Ogg Vorbis through a Vorbis encoder library (libvorb_enc.so), with its
// options dialog "Ogg Vorbis Encoder" and the texts it writes into the stream.
#include "operations/dWaveMP3.h"

namespace vt {

class TWaveVorbis : public TWaveMP3 {
 public:
  explicit TWaveVorbis(void* owner = nullptr);

  // "Ogg Vorbis   <kbps> kbps"
  void GetFormatText(std::string& text) override;
  void ReadDialog() override;
  void WriteDialog() override;

  uint8_t BitrateIndex = 0;
  std::string Title, Version, Album, Artist, Genre, Date;

 protected:
  std::vector<std::string> AcceptedNames() const override { return EncoderLibraryNames(TEncoderDialogKind::Vorbis); }
  bool VersionAccepted(const TConversionMP3& binding) const override { return binding.DllVersion() >= 20; }
  void BuildConfig(TBeConfigBlock& config) override;
  TOption BitrateControl() const override { return TOption::vdBitRateCfgComboList; }
};

// Puts text into the record's text area at next (cut to 255 bytes on a
// character boundary, zero-terminated), moves next behind it and answers the
// text's offset.
uint32_t PutConfigText(TBeConfigBlock& block, uint32_t& next, const std::string& text);

}  // namespace vt
