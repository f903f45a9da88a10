/*
 * Identifies a file's type from its first bytes and records the result in the caller's info
 * record, which the identifier holds by reference. The constructor reads up to kHeaderSize bytes
 * of the joined path into Header; ByteAt, WordAt and DWordAt read little-endian values from it and
 * give 0 past what was read. Identify first marks the record refused/short, then switches on the
 * first 16-bit word and, failing that, tries a chain of content tests ending in a search for a zip
 * signature. The extern "C" entry points catch every exception and set State to 0.
 */
#include "ident/IdentMain.h"

#include <algorithm>
#include <bit>

#include "ident/IdentUtils.h"
#include "ident/iden0X.h"
#include "ident/iden2X.h"
#include "ident/iden4X.h"
#include "ident/iden50to5A.h"
#include "ident/iden5A4D.h"
#include "ident/iden5Ato5F.h"
#include "ident/iden6X.h"
#include "ident/iden8X.h"
#include "ident/idenAX.h"
#include "ident/idenCX.h"
#include "ident/idenDX.h"
#include "ident/idenEX.h"
#include "ident/iden_EML.h"
#include "ident/iden_HTM.h"
#include "ident/iden_INF.h"
#include "ident/iden_MP3.h"
#include "ident/iden_QEL.h"
#include "ident/iden_TXT.h"
#include "ident/kQuickIdent.h"

namespace ident {

// A separator is added only when folder is non-empty and lacks a trailing '/': ("a", "b") gives
// "a/b", ("", "b") gives "b".
std::string JoinPath(std::string_view folder, std::string_view fileName) {
  std::string path(folder);
  if (!path.empty() && path.back() != '/') path += '/';
  path += fileName;
  return path;
}

// The note that SetDescriptionByKey puts in place of the 'm' placeholder; empty for any other
// encoding.
std::string EncodingNote(uint8_t encoding) {
  if (encoding == TkTextStream::kUtf8) return " (UTF-8 encoded) ";
  if (encoding == TkTextStream::kUtf16) return " (Unicode) ";
  return {};
}

TFileIdentifier::TFileIdentifier(TIdentifierInfo& info)
    : TkIdentStream(JoinPath(GetText(info.Folder), GetText(info.FileName))), Info(info) {
  // A file shorter than kHeaderSize fills only part of Header; HeaderCount is what ReadFrom
  // returned, so the accessors stay within the bytes actually read.
  HeaderCount = int32_t(ReadFrom(Header, std::min<int64_t>(kHeaderSize, Size), 0));
}

uint8_t TFileIdentifier::ByteAt(int64_t i) const {
  return (i >= 0 && i < HeaderCount) ? Header[i] : 0;
}

uint16_t TFileIdentifier::WordAt(int64_t i) const {
  // Bytes 'P', 'K' (0x50, 0x4B) give 0x4B50, the form the switch in DispatchOnFirstWord compares
  // against.
  return (i >= 0 && i + 1 < HeaderCount) ? uint16_t(Header[i] | Header[i + 1] << 8) : 0;
}

uint32_t TFileIdentifier::DWordAt(int64_t i) const {
  if (i < 0 || i + 3 >= HeaderCount) return 0;
  return uint32_t(Header[i]) | uint32_t(Header[i + 1]) << 8 | uint32_t(Header[i + 2]) << 16 |
         uint32_t(Header[i + 3]) << 24;
}

// With testOnly the score is returned and Info is left alone, so the caller decides, as
// RunFallBackChain does for ace.
int TFileIdentifier::MatchPattern(std::string_view key, TPattern pattern, bool testOnly) {
  const int score = ScorePattern(pattern, [this](int64_t pos) { return ByteAt(pos); });
  if (!testOnly) SetResult(key, score);
  return score;
}

void TFileIdentifier::SetReliability(int64_t value) {
  Info.Reliability = uint8_t(std::clamp<int64_t>(value, 0, 100));
}

// State is 2 for a positive reliability, 1 otherwise. The part of the key before '/' becomes the
// extension: ".pdf" gives "pdf", "refused/unrec" gives "refused".
void TFileIdentifier::SetResult(std::string_view key, int reliability) {
  SetReliability(reliability);
  Info.State = Info.Reliability > 0 ? 2 : 1;
  std::string ext;
  if (!key.empty()) {
    if (key.front() == '.') key.remove_prefix(1);
    SetDescriptionByKey(key);
    ext = std::string(key.substr(0, key.find('/')));
  }
  SetProposedName(BaseName(GetText(Info.FileName)), ext);
}

bool TFileIdentifier::SetDescriptionByKey(std::string_view key) {
  std::string description;
  // The description is written even when the key is not found; only the return value tells the
  // caller.
  const bool found = LookupTypeName(key, description);
  description = ReplacePlaceholder(description, 'm', EncodingNote(Text->Encoding));
  SetText(Info.Description, description);
  return found;
}

void TFileIdentifier::SetDescriptionText(std::string_view text) { SetText(Info.Description, text); }

void TFileIdentifier::SetProposedName(std::string_view base, std::string_view ext) {
  std::string b(base);
  CleanFileName(b);
  const std::string current = GetText(Info.ProposedName);
  // When cleaning leaves nothing, the base of the name already proposed is reused.
  if (b.empty()) b = BaseName(current);
  // A name that begins with "." would become a hidden file.
  b.erase(0, b.find_first_not_of('.') == std::string::npos ? b.size() : b.find_first_not_of('.'));
  if (b.empty()) b = "noname";
  std::string e;
  if (ext.empty()) {
    const size_t dot = LastDotPos(current);
    // LastDotPos is treated as 1-based, above the size when there is no dot, so substr(dot - 1)
    // keeps the dot itself.
    if (dot <= current.size()) e = current.substr(dot - 1);
  } else if (ext.front() == '.') {
    e = std::string(ext);
  } else {
    e = "." + std::string(ext);
  }
  SetText(Info.ProposedName, b + e);
}

void TFileIdentifier::SetProposedFileName(std::string_view fileName) {
  const size_t dot = LastDotPos(fileName);
  if (dot > fileName.size()) {
    SetProposedName(fileName, {});
  } else {
    // The part before the dot is the base, the dot and what follows the extension.
    SetProposedName(fileName.substr(0, dot - 1), fileName.substr(dot - 1));
  }
}

// Size 1024, length 1000: diff 24, top 16, 1024 % 32 == 0, so the tail counts as padding and
// reliability rises by half (clamped at 100). Size 1000, length 900: diff 100, top 64, 1000 % 128
// is 104, so reliability drops to three quarters. A length beyond Size halves it.
void TFileIdentifier::SetDataLength(int64_t length) {
  Info.DataLength = length;
  int64_t diff = Size - length;
  if (length != 0 && diff > 0 && diff < 65536) {
    // Surplus bytes up to the next power-of-two block are padding.
    const int64_t top = int64_t(std::bit_floor(uint64_t(diff)));
    if (Size % (2 * top) == 0) diff = 0;
  }
  const int64_t r = Info.Reliability;
  SetReliability(diff == 0 ? r * 3 / 2 : diff > 0 ? r * 3 / 4 : r / 2);
}

bool TFileIdentifier::PatternRow(std::string_view key, TPattern pattern) {
  MatchPattern(key, pattern);
  return true;  // identified whatever the score; the chain is not tried
}

// A handler returning false sends Identify on to the fall-back chain.
bool TFileIdentifier::DispatchOnFirstWord() {
  switch (WordAt(0)) {
    case 0x0000: return IdentifyZeroWord(*this);
    case 0x0001: return IdentifyMetafile(*this);
    case 0x2630: return IdentifyAsf(*this);
    case 0x4238: return IdentifyPsd(*this);       // "8B"
    case 0x4947: return IdentifyGif(*this);       // "GI"
    case 0x4949: return IdentifyTiff(*this);      // "II"
    case 0x4952: return IdentifyRiff(*this);      // "RI"
    case 0x4B50: return IdentifyZip(*this);       // "PK"
    case 0x4D42: return IdentifyBmp(*this);       // "BM"
    case 0x4D4D: return IdentifyTiff(*this);      // "MM"
    case 0x5025: return PatternRow("pdf", patterns::kPdf);
    case 0x5089: return IdentifyPng(*this);
    case 0x534D: return IdentifyCabinet(*this);   // "MS"
    case 0x5449: return IdentifyCompiledHelp(*this);  // "IT"
    case 0x5746: return IdentifyFlash(*this);     // "FW"
    case 0x5751: return IdentifyQuicken(*this);   // "QW"
    case 0x5A4D: return IdentifyExecutable(*this);  // "MZ"
    case 0x5C7B: return PatternRow("rtf", patterns::kRtf);
    case 0x5F3F: return IdentifyWinHelp(*this);
    case 0x6152: return IdentifyRar(*this);       // "Ra"
    case 0x8B1F: return IdentifyGzip(*this);
    case 0x9EAC: return PatternRow("qdf", patterns::kQdf);
    case 0xA59B:
    case 0xA5DB: return IdentifyWinWord2(*this);
    case 0xCDD7: return IdentifyPlaceableMetafile(*this);
    case 0xCFD0: return IdentifyOle2(*this);
    case 0xD8FF: return IdentifyJpeg(*this);
    case 0xEA60: return IdentifyArj(*this);
    default: return false;
  }
}

// The first test that returns true ends the chain. Ace is scored without writing, so anything
// below 100 leaves the earlier result in place.
bool TFileIdentifier::RunFallBackChain() {
  if (IdentifyMarkup(*this) || IdentifySetupInfo(*this) || IdentifyMailMessage(*this) ||
      IdentifyMpegAudio(*this) || IdentifyQuickenList(*this) || IdentifyPlainText(*this))
    return true;
  if (MatchPattern("ace", patterns::kAce, true) == 100) {
    SetResult("ace", 100);
    return true;
  }
  return SearchZipSignature(*this);
}

bool TFileIdentifier::Identify() {
  // Set first, so a file under kMinimumSize returns with this result already recorded.
  SetResult("refused/short", 0);
  if (Size < kMinimumSize) return false;
  bool ok = DispatchOnFirstWord() || RunFallBackChain();
  if (ok) {
    // Forced to 2 even where a handler left a reliability of 0, as PatternRow may.
    Info.State = 2;
  } else {
    SetResult("refused/unrec", 0);
  }
  return ok;
}

}  // namespace ident

using ident::TIdentifierInfo;
using ident::TIdentifierQuickInfo;

// The three entry points. Nothing may leave them: a damaged file from a
// damaged disc must never bring down the program that loaded the library.
extern "C" {

__attribute__((visibility("default"))) uint32_t IdentifierGetVersion() {
  return ident::kIdentifierVersion;
}

// A null record is refused untouched; after an exception, fields written before it stay and only
// State is reset.
__attribute__((visibility("default"))) bool IdentifierGetInfo(TIdentifierInfo* info) {
  if (info == nullptr) return false;
  try {
    ident::TFileIdentifier identifier(*info);
    return identifier.Identify();
  } catch (...) {
    info->State = 0;
    return false;
  }
}

__attribute__((visibility("default"))) bool IdentifierGetQuick(TIdentifierQuickInfo* info) {
  if (info == nullptr) return false;
  try {
    ident::TQuickIdentifier identifier(*info);
    return identifier.Identify();
  } catch (...) {
    info->State = 0;
    return false;
  }
}

}  // extern "C"
