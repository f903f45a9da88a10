/*
 * Recognises MPEG audio by a frame header whose frame length leads to a second valid header. The
 * name comes from an ID3 version 1 tag in the last 128 bytes. With a tag, up to 512 start offsets
 * are tried and the result is rated 100, with the whole file as data. Without a tag only offset 0
 * is tried, rated 80.
 */
#include "ident/iden_MP3.h"

#include <cstring>
#include <string>

#include "ident/IdentMain.h"
#include "ident/IdentRead.h"
#include "ident/kMp3FileFormat.h"
#include "ident/kStrUtils.h"

namespace ident {

namespace {

// Tag fields have a fixed width, are cut at the first NUL and are right-trimmed.
std::string TagText(const uint8_t* p, size_t n) {
  std::string s(reinterpret_cast<const char*>(p), n);
  s = s.substr(0, s.find('\0'));
  return LegacyToUtf8(TrimRightText(s));
}

TkMp3Header HeaderAt(TFileIdentifier& id, int64_t pos) {
  uint8_t b[4];
  // An unreadable position yields a header built from 0.
  return TkMp3Header(id.ReadAt(b, 4, pos) ? LE32(b) : 0);
}

}  // namespace

bool IdentifyMpegAudio(TFileIdentifier& id) {
  if (id.Size < 133) return false;
  uint8_t tag[128];
  if (!id.ReadAt(tag, 128, id.Size - 128)) return false;
  const bool hasTag = std::memcmp(tag, "TAG", 3) == 0;
  std::string name;
  if (hasTag) {
    const std::string title = TagText(tag + 3, 30), artist = TagText(tag + 33, 30);
    // The name becomes "artist_title" when both are present, otherwise whichever one is.
    name = !title.empty() && !artist.empty() ? artist + "_" + title : title.empty() ? artist : title;
  }
  int layer = 0;
  for (int64_t p = 0; p < (hasTag ? 512 : 1) && layer == 0; ++p) {
    const TkMp3Header first = HeaderAt(id, p);
    const int length = first.FrameLength();
    // A frame length of 4 or less is refused before the following header is checked.
    if (length > 4 && HeaderAt(id, p + length).IsValid()) layer = first.Layer();
  }
  if (layer == 0) return false;
  const char* key = layer == 2 ? "mp2" : "mp3";
  if (hasTag) {
    id.SetResult(key, 100);
    id.SetDataLength(id.Size);
  } else {
    id.SetResult(key, 80);
  }
  if (!name.empty()) id.SetProposedBase(name);
  return true;
}

}  // namespace ident
