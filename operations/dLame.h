#pragma once
// MPEG Layer-3 through a LAME encoder library (liblame_enc.so or
// liblameenc.so), with its options dialog "Lame MP3 Encoder".
#include "operations/dWaveMP3.h"

namespace vt {

class TLameMP3 : public TWaveMP3 {
 public:
  explicit TLameMP3(void* owner = nullptr);

  // "MPEG Layer-3   <kbps> kbps; <mode>"
  void GetFormatText(std::string& text) override;
  void ReadDialog() override;
  void WriteDialog() override;

  uint8_t BitrateIndex = 8;
  bool PrivateFlag = false, ChecksumFlag = false, CopyrightFlag = false, OriginalFlag = false;
  uint8_t Mode = 0;     // 0 stereo, 1 joint, 2 forced joint, 3 mono
  uint8_t Quality = 0;  // 0 normal, 1 low, 2 high, 3 voice
  uint8_t Vbr = 0;      // 0 none, n: VBR quality n - 1

 protected:
  std::vector<std::string> AcceptedNames() const override { return EncoderLibraryNames(TEncoderDialogKind::Lame); }
  // Engine 3.59 and library 1.5 at least.
  bool VersionAccepted(const TConversionMP3& binding) const override {
    return binding.EngineVersion() >= 827 && binding.DllVersion() >= 261;
  }
  void BuildConfig(TBeConfigBlock& config) override;
  bool MixesToMono() const override { return Mode == beModeMono; }
  TOption BitrateControl() const override { return TOption::ldBitRateCfgComboList; }
};

}  // namespace vt
