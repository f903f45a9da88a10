#include "ident/kQuickIdent.h"

#include <algorithm>

#include "ident/IdentUtils.h"
#include "ident/kStrUtils.h"

namespace ident {

uint8_t TQuickIdentifier::ByteAt(int64_t i) const {
  return (i >= 0 && i < Count()) ? Info.Data[i] : 0;
}

uint16_t TQuickIdentifier::WordAt(int64_t i) const {
  return (i >= 0 && i + 1 < Count()) ? uint16_t(Info.Data[i] | Info.Data[i + 1] << 8) : 0;
}

uint32_t TQuickIdentifier::DWordAt(int64_t i) const {
  if (i < 0 || i + 3 >= Count()) return 0;
  return uint32_t(Info.Data[i]) | uint32_t(Info.Data[i + 1]) << 8 |
         uint32_t(Info.Data[i + 2]) << 16 | uint32_t(Info.Data[i + 3]) << 24;
}

int TQuickIdentifier::MatchPattern(std::string_view key, TPattern pattern, bool testOnly) {
  const int score = ScorePattern(pattern, [this](int64_t pos) { return ByteAt(pos); });
  if (!testOnly) SetResult(key, score);
  return score;
}

void TQuickIdentifier::SetResult(std::string_view key, int reliability) {
  Info.Reliability = uint8_t(std::clamp(reliability, 0, 100));
  Info.State = Info.Reliability >= 1 ? 2 : 1;
  if (key.empty()) return;
  if (key.front() == '.') key.remove_prefix(1);
  std::string description;
  LookupTypeName(key, description);
  SetText(Info.Description, ReplacePlaceholder(description, 'm', {}));
  SetText(Info.Extension, key.substr(0, key.find('/')));
}

bool TQuickIdentifier::Accept(std::string_view key, TPattern pattern, int minScore) {
  return MatchPattern(key, pattern) >= minScore;
}

// "QW Ver. n.n": a Quicken security data file or address book, told apart by
// the extension of the name stored in the header.
bool TQuickIdentifier::Quicken() {
  const int score = MatchPattern("qsd", patterns::kQsd);
  if (score <= 80) return false;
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

// A pack header: MPEG-1 system stream or DVD video object, whichever pattern
// fits better, lowered by half the other's score.
bool TQuickIdentifier::MpegPack() {
  const int m = MatchPattern("mpeg", patterns::kMpegPack, true);
  const int v = MatchPattern("vob", patterns::kVobPack, true);
  if (m <= 30 && v <= 30) return false;
  if (m > v) {
    SetResult("mpeg", m - v / 2);
  } else {
    SetResult("vob", v - m / 2);
  }
  return true;
}

bool TQuickIdentifier::Dispatch() {
  using namespace patterns;
  const uint16_t w2 = WordAt(2);
  switch (WordAt(0)) {
    case 0x0000:
      if (w2 == 1 && WordAt(4) >= 1 && WordAt(4) <= 255) {
        SetResult("ico", 100);
        return true;
      }
      if (w2 == 0xB301) {
        MatchPattern("mpeg", kMpegSequence);
        return true;
      }
      if (w2 == 0xBA01) return MpegPack();
      return false;
    case 0x0001:
      if (w2 == 9) {
        SetResult("wmf", 100);
        return true;
      }
      if (w2 == 0 && DWordAt(4) >= 68 && DWordAt(40) == 0x464D4520) {
        SetResult("emf", 100);
        return true;
      }
      return false;
    case 0x2630: return Accept("asf", kAsf, 100);
    case 0x3F3C:
      if (DWordAt(2) != 0x204C4D58 && DWordAt(2) != 0x206C6D78) return false;  // "XML " or "xml "
      return Accept("xml", kXml, 100);
    case 0x4238:  // "8B"
      return w2 == 0x5350 && Accept("psd", kPsd, 81);
    case 0x4947: return Accept("gif", kGif, 100);  // "GI"
    case 0x4949: return Accept("tiff", kTiffII, 100);
    case 0x4D4D: return Accept("tiff", kTiffMM, 100);
    case 0x4952:  // "RI"
      if (w2 != 0x4646) return false;
      if (DWordAt(8) == 0x20495641) {  // "AVI "
        MatchPattern("avi", kAvi);
        return true;
      }
      if (DWordAt(8) == 0x45564157) {  // "WAVE"
        MatchPattern("wav", kWav);
        return true;
      }
      return false;
    case 0x4B50:  // "PK"
      if (w2 != 0x0403) return false;
      SetResult("zip", 100);
      return true;
    case 0x4D42:  // "BM"
      if (WordAt(6) != 0 && WordAt(8) != 0) return false;
      MatchPattern("bmp", kBmp);
      return true;
    case 0x5025: MatchPattern("pdf", kPdf); return true;  // "%P"
    case 0x5089: return Accept("png", kPng, 100);
    case 0x534D:  // "MS"
      if (w2 != 0x4643) return false;
      SetResult("cab", 100);
      return true;
    case 0x5449:  // "IT"
      if (w2 != 0x4653) return false;
      MatchPattern("chm", kChm);
      return true;
    case 0x5746:  // "FW"
      if ((w2 & 0xF0FF) != 0x0053) return false;
      SetResult("swf", 100);
      return true;
    case 0x5751: return Quicken();  // "QW"
    case 0x5A4D: {                  // "MZ"
      if (Count() < 64) return false;
      const uint32_t lfanew = DWordAt(60);
      SetResult(lfanew >= 1 && lfanew <= 1000000 && lfanew % 16 == 0 ? "exe/peu" : "exe/dos", 100);
      return true;
    }
    case 0x5C7B: MatchPattern("rtf", kRtf); return true;  // "{\"
    case 0x5F3F:
      if (w2 != 3) return false;
      MatchPattern("hlp", kHlp);
      return true;
    case 0x6152:  // "Ra"
      if (w2 != 0x2172) return false;
      MatchPattern("rar/unk", kRar);
      return true;
    case 0x8B1F: SetResult("gz", 100); return true;
    case 0x9EAC: MatchPattern("qdf", kQdf); return true;
    case 0xA59B:
    case 0xA5DB: return Accept("doc/w2", kWinWord2, 51);
    case 0xCDD7:
      if (w2 != 0x9AC6 || WordAt(22) != 1 || WordAt(24) != 9) return false;
      SetResult("wmf", 100);
      return true;
    case 0xCFD0: return Accept("ole2/unk", kOle2, 100);
    case 0xD8FF:
      if (w2 == 0xE0FF) {
        MatchPattern("jpeg", kJfif);
        return true;
      }
      if (w2 == 0xE1FF) {
        MatchPattern("jpeg", kExif);
        return true;
      }
      return false;
    case 0xEA60: SetResult("arj", 100); return true;
    default: return false;
  }
}

bool TQuickIdentifier::Identify() {
  SetResult("refused/short", 0);
  if (Count() < 32) return false;
  const bool ok = Dispatch();
  if (!ok) SetResult("refused/unrec", 0);
  return ok;
}

}  // namespace ident
