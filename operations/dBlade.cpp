/*
 * Holds the Blade MP3 settings. ReadDialog copies the dialog's values into the fields, and
 * WriteDialog copies them back; both do nothing without a dialog, and the fields then keep their
 * values. GetFormatText describes the fields, and BuildConfig fills the library's MP3 block from
 * them, always at 44100 Hz.
 */
#include "operations/dBlade.h"

namespace vt {

namespace {

// Set flags go to the library as -1, not 1.
int32_t FlagValue(bool set) { return set ? -1 : 0; }

}  // namespace

TBladeMP3::TBladeMP3(void* owner) { Construct(TEncoderDialogKind::Blade, owner, TOption::bdFirstShowCfgCheckBox); }

void TBladeMP3::GetFormatText(std::string& text) {
  // Only Mode 1 reads "Mono"; any other value reads "Stereo". The index is shown as its kbps
  // value.
  text = "MPEG Layer-3   " + std::to_string(Mp3BitrateKbps(BitrateIndex)) + " kbps; " +
         (Mode == 1 ? "Mono" : "Stereo");
}

void TBladeMP3::ReadDialog() {
  IEncoderDialog* d = Dialog();
  if (!d) return;
  // A checkbox counts as set only when its value is above zero.
  BitrateIndex = uint8_t(d->Value(TOption::bdBitRateCfgComboList));
  PrivateFlag = d->Value(TOption::bdPrivateCfgCheckBox) > 0;
  ChecksumFlag = d->Value(TOption::bdChecksumCfgCheckBox) > 0;
  CopyrightFlag = d->Value(TOption::bdCopyrightCfgCheckBox) > 0;
  OriginalFlag = d->Value(TOption::bdOriginalCfgCheckBox) > 0;
  Mode = uint8_t(d->Value(TOption::bdModeCfgRadioGroup));
}

void TBladeMP3::WriteDialog() {
  IEncoderDialog* d = Dialog();
  if (!d) return;
  d->SetValue(TOption::bdBitRateCfgComboList, BitrateIndex);
  d->SetValue(TOption::bdPrivateCfgCheckBox, PrivateFlag);
  d->SetValue(TOption::bdChecksumCfgCheckBox, ChecksumFlag);
  d->SetValue(TOption::bdCopyrightCfgCheckBox, CopyrightFlag);
  d->SetValue(TOption::bdOriginalCfgCheckBox, OriginalFlag);
  d->SetValue(TOption::bdModeCfgRadioGroup, Mode);
}

void TBladeMP3::BuildConfig(TBeConfigBlock& block) {
  TBeMp3Config& c = block.config.mp3;
  c.kind = beConfigMp3;
  c.sampleRate = 44100;
  c.mode = Mode == 1 ? beModeMono : beModeStereo;
  // The rate comes from GetBitrate, not from BitrateIndex directly.
  c.bitrate = uint16_t(GetBitrate());
  c.privateFlag = FlagValue(PrivateFlag);
  c.crc = FlagValue(ChecksumFlag);
  c.copyright = FlagValue(CopyrightFlag);
  c.original = FlagValue(OriginalFlag);
}

}  // namespace vt
