/*
 * Turns the Vorbis encoder's settings into its configuration record and moves them to and from the
 * options dialog. Each tag text is packed into the record's shared text area, one after another,
 * as zero-terminated UTF-8, and each record field holds its text's offset. The bitrate is kept as
 * the index chosen in the dialog's list.
 */
#include "operations/dWaveOgg.h"

#include <cstring>

namespace vt {

namespace {

constexpr size_t kMaxTextBytes = 255;

// Cuts a UTF-8 text to at most max bytes without splitting a character.
size_t CutLength(const std::string& text, size_t max) {
  if (text.size() <= max) return text.size();
  size_t n = max;
  while (n > 0 && (uint8_t(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

}  // namespace

uint32_t PutConfigText(TBeConfigBlock& block, uint32_t& next, const std::string& text) {
  const size_t n = CutLength(text, kMaxTextBytes);
  // Without room the text stays empty: the area's last byte is always zero.
  if (next + n + 1 > BE_TEXT_AREA_BYTES) return BE_TEXT_AREA_BYTES - 1;
  const uint32_t at = next;
  std::memcpy(block.texts + at, text.data(), n);
  block.texts[at + n] = 0;
  // Texts lie end to end: "Abc" put at 0 leaves next at 4, where the following text begins.
  next = at + uint32_t(n) + 1;
  return at;
}

TWaveVorbis::TWaveVorbis(void* owner) { Construct(TEncoderDialogKind::Vorbis, owner, TOption::Count); }

void TWaveVorbis::GetFormatText(std::string& text) {
  text = "Ogg Vorbis   " + std::to_string(VorbisBitrateKbps(BitrateIndex)) + " kbps";
}

void TWaveVorbis::ReadDialog() {
  IEncoderDialog* d = Dialog();
  if (!d) return;
  // The list's selected position is stored, not kbps; VorbisBitrateKbps turns it into kbps for the
  // format text.
  BitrateIndex = uint8_t(d->Value(TOption::vdBitRateCfgComboList));
  Title = d->Text(TOption::vdTitleEdit);
  Version = d->Text(TOption::vdVersionEdit);
  Album = d->Text(TOption::vdAlbumEdit);
  Artist = d->Text(TOption::vdArtistEdit);
  Date = d->Text(TOption::vdDateCfgEdit);
  const int32_t genre = d->Value(TOption::vdGenreCfgComboList);
  const auto& names = GenreNames();
  // A negative genre value, or one past the names list, leaves Genre empty.
  Genre = genre >= 0 && size_t(genre) < names.size() ? names[size_t(genre)] : std::string();
}

void TWaveVorbis::WriteDialog() {
  IEncoderDialog* d = Dialog();
  if (!d) return;
  d->SetValue(TOption::vdBitRateCfgComboList, BitrateIndex);
  d->SetText(TOption::vdTitleEdit, Title);
  d->SetText(TOption::vdVersionEdit, Version);
  d->SetText(TOption::vdAlbumEdit, Album);
  d->SetText(TOption::vdArtistEdit, Artist);
  d->SetText(TOption::vdDateCfgEdit, Date);
  const auto& names = GenreNames();
  // A Genre that matches no name leaves the list as it was; with duplicate names the last match is
  // selected.
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == Genre) d->SetValue(TOption::vdGenreCfgComboList, int32_t(i));
}

void TWaveVorbis::BuildConfig(TBeConfigBlock& block) {
  TBeVorbisConfig& c = block.config.vorbis;
  c.kind = beConfigVorbis;
  c.version = 2;
  c.channels = 2;
  c.sampleRate = 44100;
  // Texts go in from the area's start in this order; one that does not fit points at the zero last
  // byte, and a shorter one after it may still fit.
  uint32_t next = 0;
  c.title = PutConfigText(block, next, Title);
  c.trackVersion = PutConfigText(block, next, Version);
  c.album = PutConfigText(block, next, Album);
  c.artist = PutConfigText(block, next, Artist);
  c.genre = PutConfigText(block, next, Genre);
  c.date = PutConfigText(block, next, Date);
  c.minBitrate = -1;
  c.maxBitrate = -1;
  c.bitrate = uint32_t(GetBitrate());
}

}  // namespace vt
