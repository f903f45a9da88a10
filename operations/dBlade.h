#pragma once
// MPEG Layer-3 through a Blade encoder library (libbladeenc.so), with its
// options dialog "Blade MP3 Encoder".
#include "operations/dWaveMP3.h"

namespace vt {

class TBladeMP3 : public TWaveMP3 {
 public:
  explicit TBladeMP3(void* owner = nullptr);

  // "MPEG Layer-3   <kbps> kbps; <mode>"
  void GetFormatText(std::string& text) override;
  void ReadDialog() override;
  void WriteDialog() override;

  uint8_t BitrateIndex = 8;
  bool PrivateFlag = false, ChecksumFlag = false, CopyrightFlag = false, OriginalFlag = false;
  uint8_t Mode = 0;  // 0 stereo, 1 mono

 protected:
  std::vector<std::string> AcceptedNames() const override { return EncoderLibraryNames(TEncoderDialogKind::Blade); }
  void BuildConfig(TBeConfigBlock& config) override;
  bool MixesToMono() const override { return Mode == 1; }
  TOption BitrateControl() const override { return TOption::bdBitRateCfgComboList; }
};

}  // namespace vt
