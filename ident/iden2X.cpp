/*
 * Identifies ASF files by walking the objects from offset 30, just past the header object's own
 * fields, collecting stream kinds, the recorded file size and a name from the content description.
 * The media found picks wmv, wma or asf, and a usable file size raises the reliability from 80 to
 * 100.
 */
#include "ident/iden2X.h"

#include <cstring>
#include <string>

#include "ident/IdentMain.h"
#include "ident/IdentRead.h"
#include "ident/kAsfFileFormat.h"
#include "ident/kStrUtils.h"

namespace ident {

namespace {

bool SameGuid(const uint8_t* p, const TGuid& g) { return std::memcmp(p, g.data(), 16) == 0; }

size_t CharCount(const std::string& s) { return DecodeUtf8(s).size(); }

// The content description object (ASF 3.10): five 16-bit byte lengths, then
// the five UTF-16 strings. Read no further than those lengths allow.
bool ReadContentDescription(TFileIdentifier& id, int64_t remaining, TAsfContentDescription& cd) {
  // The most that five 16-bit lengths and their 10-byte prefix can describe, so a huge object size
  // never forces a huge read.
  constexpr int64_t kMost = 10 + 5 * 65535;
  if (remaining <= 0) return false;
  TBReadBuffer b;
  if (!id.ReadBytes(b, std::min(remaining, kMost), -1)) return false;
  if (b.size() < 10) return false;
  size_t lengths[5], total = 10;
  for (int i = 0; i < 5; ++i) total += lengths[i] = LE16(b.data() + 2 * i);
  if (b.size() < total) return false;
  std::string* fields[5] = {&cd.Title, &cd.Author, &cd.Copyright, &cd.Description, &cd.Rating};
  size_t pos = 10;
  for (int i = 0; i < 5; ++i) {
    // Lengths count bytes, so half of each is UTF-16 units; the text is cut at its first NUL while
    // pos still advances by the whole length.
    std::string s = Utf16LeToUtf8(b.data() + pos, lengths[i] / 2);
    *fields[i] = TrimRightText(s.substr(0, s.find('\0')));
    pos += lengths[i];
  }
  return true;
}

}  // namespace

bool IdentifyAsf(TFileIdentifier& id) {
  if (id.MatchPattern("asf", patterns::kAsf) < 100) return false;
  bool video = false, audio = false;
  int64_t fileSize = 0;
  std::string name;
  int64_t pos = 30;
  uint8_t h[80];
  while (id.ReadAt(h, 24, pos)) {
    // Kept before a body is read into h, which overwrites the object header.
    const uint64_t size = LE64(h + 16);
    // An unknown GUID or a size below its own 24-byte header ends the walk, so pos only moves
    // forward.
    if (AsfGuidNumber(h) == 0 || size < 24) break;
    if (SameGuid(h, asf::kContentDescription)) {
      TAsfContentDescription cd;
      if (ReadContentDescription(id, int64_t(std::min<uint64_t>(size - 24, INT64_MAX)), cd)) {
        const bool title = !cd.Title.empty(), author = !cd.Author.empty();
        // The parts are joined only while together under 48 characters; 20 + 30 falls back to the
        // title alone.
        if (title && author && CharCount(cd.Author) + CharCount(cd.Title) < 48) {
          name = cd.Author + "_" + cd.Title;
        } else if (title) {
          name = cd.Title;
        } else if (author) {
          name = cd.Author;
        }
      }
    } else if (SameGuid(h, asf::kFileProperties)) {
      if (!id.ReadAt(h, 80, -1)) break;
      // The file size follows the 16-byte file ID; it is taken only when flag bit 0, broadcast, is
      // clear.
      if ((LE32(h + 64) & 1) == 0) fileSize = int64_t(LE64(h + 16) & INT64_MAX);  // not broadcast
    } else if (SameGuid(h, asf::kStreamProperties)) {
      if (!id.ReadAt(h, 55, -1)) break;
      video = video || SameGuid(h, asf::kVideoMedia);
      audio = audio || SameGuid(h, asf::kAudioMedia);
    }
    if (size > uint64_t(INT64_MAX - pos)) break;
    pos += int64_t(size);
  }
  const char* key = video ? "wmv" : audio ? "wma" : "asf";
  if (fileSize == 0) {
    id.SetResult(key, 80);
  } else {
    id.SetResult(key, 100);
    id.SetDataLength(fileSize);
  }
  if (!name.empty()) id.SetProposedBase(name);
  return true;
}

}  // namespace ident
