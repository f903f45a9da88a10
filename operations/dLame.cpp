/*
 * Holds the settings of a LAME MP3 encoder, moves them between its options dialog and its fields,
 * and fills the LAME part of the encoder's config block from them.
 */
#include "operations/dLame.h"

namespace vt {

namespace {

// Indexed by Mode; a Mode of 4 or more is shown as "Stereo".
constexpr const char* kModeNames[] = {"Stereo", "J-Stereo", "FJ-Stereo", "Mono"};

// Set flags go into the config block as -1 and clear ones as 0.
int32_t FlagValue(bool set) { return set ? -1 : 0; }

}  // namespace

TLameMP3::TLameMP3(void* owner) { Construct(TEncoderDialogKind::Lame, owner, TOption::ldFirstShowCfgCheckBox); }

void TLameMP3::GetFormatText(std::string& text) {
  text = "MPEG Layer-3   " + std::to_string(Mp3BitrateKbps(BitrateIndex)) + " kbps; " +
         kModeNames[Mode < 4 ? Mode : 0];
}

void TLameMP3::ReadDialog() {
  IEncoderDialog* d = Dialog();
  if (!d) return;
  BitrateIndex = uint8_t(d->Value(TOption::ldBitRateCfgComboList));
  // A checkbox counts as set only when its value is above 0.
  PrivateFlag = d->Value(TOption::ldPrivateCfgCheckBox) > 0;
  ChecksumFlag = d->Value(TOption::ldChecksumCfgCheckBox) > 0;
  CopyrightFlag = d->Value(TOption::ldCopyrightCfgCheckBox) > 0;
  OriginalFlag = d->Value(TOption::ldOriginalCfgCheckBox) > 0;
  Mode = uint8_t(d->Value(TOption::ldModeCfgRadioGroup));
  Quality = uint8_t(d->Value(TOption::ldQualityCfgComboList));
  Vbr = uint8_t(d->Value(TOption::ldVBRCfgComboList));
}

void TLameMP3::WriteDialog() {
  IEncoderDialog* d = Dialog();
  if (!d) return;
  d->SetValue(TOption::ldBitRateCfgComboList, BitrateIndex);
  d->SetValue(TOption::ldPrivateCfgCheckBox, PrivateFlag);
  d->SetValue(TOption::ldChecksumCfgCheckBox, ChecksumFlag);
  d->SetValue(TOption::ldCopyrightCfgCheckBox, CopyrightFlag);
  d->SetValue(TOption::ldOriginalCfgCheckBox, OriginalFlag);
  d->SetValue(TOption::ldModeCfgRadioGroup, Mode);
  d->SetValue(TOption::ldQualityCfgComboList, Quality);
  d->SetValue(TOption::ldVBRCfgComboList, Vbr);
}

void TLameMP3::BuildConfig(TBeConfigBlock& block) {
  TBeLameConfig& c = block.config.lame;
  c.kind = beConfigLame;
  c.version = 1;
  c.size = BE_CONFIG_BYTES;
  // The sample rate is fixed at 44100 and maxBitrate at 320, whatever the dialog holds.
  c.sampleRate = 44100;
  c.outputRate = 0;
  c.mode = Mode;
  c.bitrate = uint32_t(GetBitrate());
  c.maxBitrate = 320;
  c.quality = Quality;
  c.mpegVersion = 1;
  c.psychoModel = 0;
  c.emphasis = 0;
  c.privateFlag = FlagValue(PrivateFlag);
  c.crc = FlagValue(ChecksumFlag);
  c.copyright = FlagValue(CopyrightFlag);
  c.original = FlagValue(OriginalFlag);
  // A Vbr of 0 turns VBR and its header off; any other n turns both on with quality n - 1, so a
  // Vbr of 3 writes vbrQuality 2.
  c.writeVbrHeader = FlagValue(Vbr != 0);
  c.enableVbr = FlagValue(Vbr != 0);
  c.vbrQuality = Vbr != 0 ? Vbr - 1 : 0;
}

}  // namespace vt
