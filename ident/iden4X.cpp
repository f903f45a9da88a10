/*
 * Identifies ZIP, Photoshop, GIF, TIFF, bitmap and RIFF files. WalkZipRecords follows ZIP records
 * from the identifier's cursor, so IdentifyZip sets the cursor to 0 and SearchZipSignature to the
 * first signature found before calling it.
 */
#include "ident/iden4X.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "ident/IdentMain.h"
#include "ident/IdentRead.h"

namespace ident {

TZipWalk WalkZipRecords(TFileIdentifier& id) {
  TZipWalk w;
  uint8_t h[42];
  while (id.ReadAt(h, 4, -1)) {
    const uint32_t sig = LE32(h);
    if (sig == 0x04034B50) {  // local file header
      if (!id.ReadAt(h, 26, -1)) break;
      // The 26 bytes after the signature hold the compressed size at 14 and the name and extra
      // lengths at 22 and 24; all three are skipped.
      const int64_t skip = int64_t(LE16(h + 22)) + LE16(h + 24) + int64_t(LE32(h + 14));
      if (!id.Skip(skip)) break;
      w.Score = 40;
    } else if (sig == 0x02014B50) {  // central directory header
      if (!id.ReadAt(h, 42, -1)) break;
      if (!id.Skip(int64_t(LE16(h + 24)) + LE16(h + 26) + LE16(h + 28))) break;
    } else if (sig == 0x06054B50) {  // end of central directory
      if (!id.ReadAt(h, 18, -1)) break;
      // The comment length is at 16; End lies after the comment, and only walks that saw a local
      // header get 100.
      id.Skip(LE16(h + 16));
      if (w.Score > 0) {
        w.End = id.Position;
        w.Score = 100;
      }
      break;
    } else {
      break;
    }
  }
  return w;
}

bool IdentifyZip(TFileIdentifier& id) {
  if (id.WordAt(2) != 0x0403) return false;
  id.Position = 0;
  const TZipWalk w = WalkZipRecords(id);
  if (w.Score <= 0) return false;
  id.SetResult("zip", w.Score);
  id.SetDataLength(w.End);
  return true;
}

// The first "PK" 03 04 anywhere in the file: a ZIP archive appended to a
// program (a self-extractor) or behind any other data. One linear pass in
// large blocks; the blocks overlap by three bytes so a signature that
// straddles two of them is seen.
bool SearchZipSignature(TFileIdentifier& id) {
  constexpr int64_t kBlock = 1 << 20;
  static const uint8_t kSig[4] = {'P', 'K', 3, 4};
  // One block of 1 MiB, or the whole file when smaller, but never under 4 bytes.
  std::vector<uint8_t> buf(size_t(std::min<int64_t>(kBlock, std::max<int64_t>(id.Size, 4))));
  int64_t found = -1;
  for (int64_t pos = 0; pos < id.Size && found < 0;) {
    const int64_t n = id.ReadFrom(buf.data(), int64_t(buf.size()), pos);
    if (n < 4) break;
    const auto it = std::search(buf.begin(), buf.begin() + n, std::begin(kSig), std::end(kSig));
    if (it != buf.begin() + n) found = pos + (it - buf.begin());
    if (n < int64_t(buf.size())) break;
    // Stepping back three bytes starts the next block inside this one; the second read begins at
    // 1048573.
    pos += n - 3;
  }
  if (found < 0) return false;
  id.Position = found;
  const TZipWalk w = WalkZipRecords(id);
  if (w.Score <= 0) return false;
  // A signature found later is less sure than one at offset 0: 100 becomes 80, 40 becomes 20.
  id.SetResult("zip", w.Score - 20);
  id.SetDataLength(w.End);
  return true;
}

bool IdentifyPsd(TFileIdentifier& id) {
  if (id.WordAt(2) != 0x5350) return false;
  return id.MatchPattern("psd", patterns::kPsd) > 70;
}

bool IdentifyGif(TFileIdentifier& id) {
  if (id.ByteAt(2) != 'F') return false;
  id.SetReliability(id.MatchPattern("gif", patterns::kGif) - 20);
  uint8_t last = 0;
  // The data length is set only when the last byte is the GIF trailer ';'.
  if (id.ReadAt(&last, 1, id.Size - 1) && last == ';') id.SetDataLength(id.Size);
  return true;
}

// TIFF 6.0 section 2: byte order, 42, the offset of the first directory.
bool IdentifyTiff(TFileIdentifier& id) {
  const bool bigEndian = id.WordAt(0) == 0x4D4D;
  // WordAt reads little-endian, so the big-endian 42 (bytes 00 2A) reads as 0x2A00.
  if (id.WordAt(2) != (bigEndian ? 0x2A00 : 42)) return false;
  uint8_t b[4];
  if (!id.ReadAt(b, 4, 4)) return false;
  const uint32_t dir = bigEndian ? BE32(b) : LE32(b);
  // The first directory offset must be even and below 2^31.
  if ((dir & 1) != 0 || (dir & 0x80000000u) != 0) return false;
  if (!id.ReadAt(b, 2, dir)) return false;
  const uint16_t count = bigEndian ? BE16(b) : LE16(b);
  // More than 256 entries is kept as a weak match without reading them.
  if (count > 256) {
    id.SetResult("tiff", 50);
    return true;
  }
  TBReadBuffer entries;
  // Each entry is 12 bytes; 10 entries need 120 readable bytes after the count.
  if (!id.ReadBytes(entries, int64_t(count) * 12, int64_t(dir) + 2)) return false;
  id.SetResult("tiff", 100);
  return true;
}

bool IdentifyBmp(TFileIdentifier& id) {
  if (id.WordAt(6) != 0 && id.WordAt(8) != 0) return false;
  id.MatchPattern("bmp", patterns::kBmp);
  id.SetDataLength(id.DWordAt(2));
  return true;
}

bool IdentifyRiff(TFileIdentifier& id) {
  if (id.WordAt(2) != 0x4646) return false;
  const uint32_t form = id.DWordAt(8);
  if (form == 0x20495641) {  // "AVI "
    id.MatchPattern("avi", patterns::kAvi);
  } else if (form == 0x45564157) {  // "WAVE"
    id.MatchPattern("wav", patterns::kWav);
  } else {
    return false;
  }
  // The RIFF size excludes the 8-byte chunk ID and size, so 1000 gives 1008.
  id.SetDataLength(int64_t(id.DWordAt(4)) + 8);
  return true;
}

}  // namespace ident
