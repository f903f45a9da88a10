/*
 * Recognises file types from an in-memory prefix, Info.Data. Identify presets a refusal, then
 * Dispatch switches on the first little-endian word and hands off to helpers that test further
 * bytes. Every decision goes through SetResult, directly or via Found, Scored, Accept or
 * MatchPattern, which fill reliability, state, description and extension in Info. ByteAt, WordAt
 * and DWordAt return 0 outside the data, so short inputs compare as zeros rather than fault.
 */
#include "ident/kQuickIdent.h"

#include <algorithm>

#include "ident/IdentUtils.h"
#include "ident/kStrUtils.h"

namespace ident {

uint8_t TQuickIdentifier::ByteAt(int64_t i) const {
  return (i >= 0 && i < Count()) ? Info.Data[i] : 0;
}

uint16_t TQuickIdentifier::WordAt(int64_t i) const {
  // Little-endian: the bytes 'M', 'Z' read as 0x5A4D.
  return (i >= 0 && i + 1 < Count()) ? uint16_t(Info.Data[i] | Info.Data[i + 1] << 8) : 0;
}

uint32_t TQuickIdentifier::DWordAt(int64_t i) const {
  if (i < 0 || i + 3 >= Count()) return 0;
  return uint32_t(Info.Data[i]) | uint32_t(Info.Data[i + 1]) << 8 |
         uint32_t(Info.Data[i + 2]) << 16 | uint32_t(Info.Data[i + 3]) << 24;
}

int TQuickIdentifier::MatchPattern(std::string_view key, TPattern pattern, bool testOnly) {
  // The pattern is scored through ByteAt, so pattern positions past the data see zeros.
  const int score = ScorePattern(pattern, [this](int64_t pos) { return ByteAt(pos); });
  if (!testOnly) SetResult(key, score);
  return score;
}

void TQuickIdentifier::SetResult(std::string_view key, int reliability) {
  // Reliability is clamped to 0-100. State becomes 2 when it is at least 1, otherwise 1.
  Info.Reliability = uint8_t(std::clamp(reliability, 0, 100));
  Info.State = Info.Reliability >= 1 ? 2 : 1;
  if (key.empty()) return;
  // A leading dot is dropped. The extension is the key up to '/', so "exe/peu" stores "exe".
  if (key.front() == '.') key.remove_prefix(1);
  std::string description;
  LookupTypeName(key, description);
  SetText(Info.Description, ReplacePlaceholder(description, 'm', {}));
  SetText(Info.Extension, key.substr(0, key.find('/')));
}

bool TQuickIdentifier::Accept(std::string_view key, TPattern pattern, int minScore) {
  // The result is stored even when the score falls short. Identify later replaces it when Dispatch
  // returns false.
  return MatchPattern(key, pattern) >= minScore;
}

// "QW Ver. n.n": a Quicken security data file or address book, told apart by
// the extension of the name stored in the header.
bool TQuickIdentifier::Quicken() {
  // The result is already stored as "qsd" here. A score of 80 or less refuses.
  const int score = MatchPattern("qsd", patterns::kQsd);
  if (score <= 80) return false;
  // Looks for the stored name's dot from offset 28 down to 23, and judges only the first dot
  // found. "abd" re-sets the key, "qsd" keeps it, and any other extension refuses. With no dot the
  // file stays "qsd".
  for (int i = 28; i >= 23; --i) {
    if (ByteAt(i) != '.') continue;
    std::string ext;
    for (int k = 1; k <= 3; ++k) ext += char(ByteAt(i + k));
    if (SameTextAscii(ext, "abd")) {
      SetResult("abd", score);
      return true;
    }
    return SameTextAscii(ext, "qsd");
  }
  return true;
}

bool TQuickIdentifier::Found(std::string_view key, int reliability) {
  SetResult(key, reliability);
  return true;
}

bool TQuickIdentifier::Scored(std::string_view key, TPattern pattern) {
  MatchPattern(key, pattern);
  return true;
}

// An icon directory, an MPEG video sequence or an MPEG pack header.
bool TQuickIdentifier::ZeroWord(uint16_t w2) {
  // An icon directory needs type 1 and an image count from 1 to 255.
  if (w2 == 1 && WordAt(4) >= 1 && WordAt(4) <= 255) return Found("ico", 100);
  if (w2 == 0xB301) return Scored("mpeg", patterns::kMpegSequence);
  if (w2 == 0xBA01) return IdentifyMpegPack(*this);
  return false;
}

// A Windows metafile, or an enhanced one (" EMF" at 40).
bool TQuickIdentifier::Metafile(uint16_t w2) {
  if (w2 == 9) return Found("wmf", 100);
  // An enhanced metafile needs a header size of at least 68 and the signature dword at 40.
  if (w2 == 0 && DWordAt(4) >= 68 && DWordAt(40) == 0x464D4520) return Found("emf", 100);
  return false;
}

bool TQuickIdentifier::Xml() {
  if (DWordAt(2) != 0x204C4D58 && DWordAt(2) != 0x206C6D78) return false;  // "XML " or "xml "
  return Accept("xml", patterns::kXml, 100);
}

bool TQuickIdentifier::Riff() {
  if (DWordAt(8) == 0x20495641) return Scored("avi", patterns::kAvi);  // "AVI "
  if (DWordAt(8) == 0x45564157) return Scored("wav", patterns::kWav);  // "WAVE"
  return false;
}

// An MZ header: a PE file when the new header's offset is plausible.
bool TQuickIdentifier::Executable() {
  if (Count() < 64) return false;
  const uint32_t lfanew = DWordAt(60);
  // The new-header offset must be from 1 to 1000000 and a multiple of 16; otherwise the file
  // counts as a DOS executable.
  return Found(lfanew >= 1 && lfanew <= 1000000 && lfanew % 16 == 0 ? "exe/peu" : "exe/dos", 100);
}

bool TQuickIdentifier::Jpeg(uint16_t w2) {
  if (w2 == 0xE0FF) return Scored("jpeg", patterns::kJfif);
  if (w2 == 0xE1FF) return Scored("jpeg", patterns::kExif);
  return false;
}

// One case per first two bytes (little-endian); the second two narrow it.
bool TQuickIdentifier::Dispatch() {
  using namespace patterns;
  const uint16_t w2 = WordAt(2);
  switch (WordAt(0)) {
    case 0x0000: return ZeroWord(w2);
    case 0x0001: return Metafile(w2);
    case 0x2630: return Accept("asf", kAsf, 100);
    case 0x3F3C: return Xml();                                     // "<?"
    case 0x4238: return w2 == 0x5350 && Accept("psd", kPsd, 81);   // "8BPS"
    case 0x4947: return Accept("gif", kGif, 100);                  // "GI"
    case 0x4949: return Accept("tiff", kTiffII, 100);              // "II"
    case 0x4D4D: return Accept("tiff", kTiffMM, 100);              // "MM"
    case 0x4952: return w2 == 0x4646 && Riff();                    // "RIFF"
    case 0x4B50: return w2 == 0x0403 && Found("zip", 100);         // "PK\3\4"
    // A bitmap also needs one of the reserved words at 6 or 8 to be zero.
    case 0x4D42: return (WordAt(6) == 0 || WordAt(8) == 0) && Scored("bmp", kBmp);  // "BM"
    case 0x5025: return Scored("pdf", kPdf);                       // "%P"
    case 0x5089: return Accept("png", kPng, 100);
    case 0x534D: return w2 == 0x4643 && Found("cab", 100);         // "MSCF"
    case 0x5449: return w2 == 0x4653 && Scored("chm", kChm);       // "ITSF"
    // The mask keeps byte 2 whole and only the high nibble of byte 3: byte 2 must be 'S' and byte
    // 3 below 16.
    case 0x5746: return (w2 & 0xF0FF) == 0x0053 && Found("swf", 100);  // "FWS"
    case 0x5751: return Quicken();                                 // "QW"
    case 0x5A4D: return Executable();                              // "MZ"
    case 0x5C7B: return Scored("rtf", kRtf);                       // "{\"
    case 0x5F3F: return w2 == 3 && Scored("hlp", kHlp);
    case 0x6152: return w2 == 0x2172 && Scored("rar/unk", kRar);   // "Rar!"
    case 0x8B1F: return Found("gz", 100);
    case 0x9EAC: return Scored("qdf", kQdf);
    case 0xA59B:
    case 0xA5DB: return Accept("doc/w2", kWinWord2, 51);
    case 0xCDD7:  // a placeable metafile
      // A placeable metafile also needs the embedded header's type 1 at 22 and size 9 at 24.
      return w2 == 0x9AC6 && WordAt(22) == 1 && WordAt(24) == 9 && Found("wmf", 100);
    case 0xCFD0: return Accept("ole2/unk", kOle2, 100);
    case 0xD8FF: return Jpeg(w2);
    case 0xEA60: return Found("arj", 100);
    default: return false;
  }
}

bool TQuickIdentifier::Identify() {
  // Preset so that input shorter than 32 bytes leaves this result.
  SetResult("refused/short", 0);
  if (Count() < 32) return false;
  const bool ok = Dispatch();
  if (!ok) SetResult("refused/unrec", 0);
  return ok;
}

}  // namespace ident
