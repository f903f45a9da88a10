#include "platform/pEmulatedDrive.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string_view>

#include "platform/pCdSector.h"
#include "platform/pInputFile.h"

namespace vt::platform {

namespace {

constexpr uint8_t kStatusGood = 0x00;
constexpr uint8_t kStatusCheckCondition = 0x02;

// Sense keys and codes (SPC, MMC).
constexpr SenseCode kNoDisc{0x02, 0x3A, 0x00};
constexpr SenseCode kMediumMayHaveChanged{0x06, 0x28, 0x00};
constexpr SenseCode kInvalidOpcode{0x05, 0x20, 0x00};
constexpr SenseCode kInvalidField{0x05, 0x24, 0x00};
constexpr SenseCode kLbaOutOfRange{0x05, 0x21, 0x00};
constexpr SenseCode kIllegalModeForTrack{0x05, 0x64, 0x00};
// RECOVERED DATA WITH RETRIES (SPC-4 annex D).
constexpr SenseCode kRecoveredWithRetries{0x01, 0x17, 0x01};

uint32_t Be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t Be24(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | Be24(p + 1); }
void PutBe16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
void PutBe32(uint8_t* p, uint32_t v) {
  PutBe16(p, v >> 16);
  PutBe16(p + 2, v);
}

void PutText(uint8_t* p, size_t n, const std::string& s) {
  std::memset(p, ' ', n);
  std::memcpy(p, s.data(), std::min(n, s.size()));
}

// CRC-16 of the Q sub-channel (polynomial x^16+x^12+x^5+1, sent inverted).
uint16_t QCrc(const uint8_t* q, size_t n) {
  uint16_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc ^= uint16_t(q[i]) << 8;
    for (int b = 0; b < 8; ++b) crc = uint16_t(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return uint16_t(~crc);
}

}  // namespace

const std::vector<DriveModel>& DriveModels() {
  // Each row plays one kind of drive the program meets in the field.
  static const std::vector<DriveModel> models = {
      {"standard", "VANTOREL", "EMULATED DRIVE", "1.00", kQuirkNone, 0x18, 7056},
      {"mmc1", "VANTOREL", "EMULATED MMC-1", "0.90", kQuirkNoGetConfiguration, 0x14, 5645},
      {"mmc2", "VANTOREL", "EMULATED MMC-2", "2.00", kQuirkShortTrackInfo, 0x18, 7056},
      {"mmc3", "VANTOREL", "EMULATED MMC-3", "3.00", kQuirkMountRainier, 0x1C, 8467},
      {"refuses-dbd-clear", "VANTOREL", "EMULATED DBD", "1.00", kQuirkRefusesDbdClear, 0x18, 7056},
      {"six-byte-mode", "VANTOREL", "EMULATED 6-BYTE", "1.00", kQuirkModeSixOnly, 0x14, 4234},
      {"strict-select", "VANTOREL", "EMULATED STRICT", "1.00",
       kQuirkRejectsModeDataLength | kQuirkRejectsPsBit, 0x18, 7056},
      {"fixed-recovery", "VANTOREL", "EMULATED FIXED", "1.00", kQuirkRetryCountFixed | kQuirkTbFixed, 0x18, 7056},
      {"bcd-full-toc", "VANTOREL", "EMULATED BCD TOC", "1.00", kQuirkBcdFullToc, 0x18, 7056},
      {"toc-format-ignored", "VANTOREL", "EMULATED OLD TOC", "1.00", kQuirkIgnoresTocFormat, 0x18, 7056},
      {"no-get-configuration", "VANTOREL", "EMULATED NO CFG", "1.00", kQuirkNoGetConfiguration, 0x18, 7056},
      {"track-info-alternate", "VANTOREL", "EMULATED TI 57", "1.00", kQuirkTrackInfoAlternate, 0x18, 7056},
      {"alternate-is-release", "VANTOREL", "EMULATED TI REL", "1.00", kQuirkAlternateIsRelease, 0x18, 7056},
      {"vendor-d8", "VANTOREL", "EMULATED D8", "1.00", kQuirkVendorD8, 0x18, 7056},
      {"vendor-d4", "VANTOREL", "EMULATED D4", "1.00", kQuirkVendorD4 | kQuirkNoReadCd, 0x14, 4234},
      {"fixed-block", "VANTOREL", "EMULATED FIXED BL", "1.00", kQuirkFixedBlockLength, 0x18, 7056},
      {"toc-format-byte9", "VANTOREL", "EMULATED ATAPI TOC", "1.00", kQuirkTocFormatByte9, 0x18, 7056},
      {"no-read-cd", "VANTOREL", "EMULATED NO READCD", "1.00", kQuirkNoReadCd, 0x18, 7056},
      // What the ATAPI drive of a machine emulator answers: the TOC format
      // from byte 9, READ CD of user data or whole sectors only, no
      // changeable or default mode values, and the 10-byte mode commands only.
      {"minimal-atapi", "VANTOREL", "EMULATED MIN ATAPI", "1.00",
       kQuirkTocFormatByte9 | kQuirkReadCdUserDataOnly | kQuirkNoChangeableValues | kQuirkModeTenOnly, 0x18, 7056},
  };
  return models;
}

const DriveModel* FindDriveModel(const std::string& name) {
  for (const auto& m : DriveModels())
    if (m.name == name) return &m;
  return nullptr;
}

// One command being answered.
struct EmulatedDrive::Command {
  std::span<const uint8_t> cdb;
  std::span<const uint8_t> dataOut;
  std::vector<uint8_t> answer;  // data in, cut to the transfer length afterwards
  // The initiator's data-in buffer, which a run of user data is read into
  // directly instead of through `answer`; `direct` bytes of it were filled.
  std::span<uint8_t> dataIn;
  size_t direct = 0;
  bool failed = false;
  SenseCode sense;
  bool infoValid = false;
  uint32_t info = 0;

  void Fail(SenseCode s) {
    failed = true;
    sense = s;
  }
};

EmulatedDrive::EmulatedDrive(int index) : index_(index), model_(DriveModels().front()) { ResetModes(); }

void EmulatedDrive::SetModel(const DriveModel& model) {
  model_ = model;
  ResetModes();
}

// Power-on mode pages of the model, and their changeable masks.
void EmulatedDrive::ResetModes() {
  mode_ = ModeState{};
  changeable_.clear();
  // Read/write error recovery (MMC 6.3.4): flags, read retry count, write retry count.
  mode_.pages[0x01] = {0x01, 0x0A, 0x00, 0x10, 0, 0, 0, 0, 0x10, 0, 0, 0};
  changeable_[0x01] = {0x01, 0x0A, uint8_t(Has(kQuirkTbFixed) ? 0xDF : 0xFF),
                       uint8_t(Has(kQuirkRetryCountFixed) ? 0x00 : 0xFF), 0, 0, 0, 0, 0xFF, 0, 0, 0};
  if (Has(kQuirkMountRainier)) {
    // Mount Rainier rewritable page: byte 3 bit 0 selects the general application area.
    mode_.pages[0x03] = {0x03, 0x06, 0, 0, 0, 0, 0, 0};
    changeable_[0x03] = {0x03, 0x06, 0, 0x01, 0, 0, 0, 0};
  }
  // CD capabilities and mechanical status: speeds in bytes 8-9 (maximum) and 14-15 (current).
  std::vector<uint8_t> caps(size_t(model_.capabilitiesLength) + 2, 0);
  caps[0] = 0x2A;
  caps[1] = model_.capabilitiesLength;
  caps[2] = 0x03;  // reads CD-R and CD-RW
  caps[4] = 0x71;
  caps[5] = 0x7F;  // CD-DA commands, accurate stream, sub-channel, C2
  caps[6] = 0x29;
  PutBe16(&caps[8], model_.maxReadSpeed);
  PutBe16(&caps[10], 256);
  PutBe16(&caps[12], 2048);
  PutBe16(&caps[14], model_.maxReadSpeed);
  mode_.pages[0x2A] = caps;
  changeable_[0x2A] = std::vector<uint8_t>(caps.size(), 0);
  changeable_[0x2A][0] = 0x2A;
  changeable_[0x2A][1] = model_.capabilitiesLength;
  defaults_ = mode_;
}
EmulatedDrive::~EmulatedDrive() = default;

const std::vector<EmulatedDrive::CommandRow>& EmulatedDrive::Commands() {
  using E = EmulatedDrive;
  // opcode, CDB length, needs a disc, handler, quirks that unmake it, quirk it needs.
  static const std::vector<CommandRow> rows = {
      {0x00, 6, true, &E::TestUnitReady},
      {0x03, 6, false, &E::RequestSense},
      {0x12, 6, false, &E::Inquiry},
      {0x15, 6, false, &E::ModeSelect, kQuirkModeTenOnly},
      {0x1A, 6, false, &E::ModeSense, kQuirkModeTenOnly},
      {0x28, 10, true, &E::Read10},
      {0x42, 10, true, &E::ReadSubChannel},
      {0x43, 10, true, &E::ReadToc},
      {0x46, 10, false, &E::GetConfiguration, kQuirkNoGetConfiguration},
      {0x4B, 10, true, &E::PauseResume},
      {0x51, 10, true, &E::ReadDiscInformation},
      {0x52, 10, true, &E::ReadTrackInformation, kQuirkTrackInfoAlternate | kQuirkAlternateIsRelease},
      {0x55, 10, false, &E::ModeSelect, kQuirkModeSixOnly},
      {0x57, 10, true, &E::ReadTrackInformation, 0, kQuirkTrackInfoAlternate},
      {0x57, 10, false, &E::Release10, 0, kQuirkAlternateIsRelease},
      {0x5A, 10, false, &E::ModeSense, kQuirkModeSixOnly},
      {0xB9, 12, true, &E::ReadCdMsf, kQuirkNoReadCd},
      {0xBB, 12, false, &E::SetCdSpeed},
      {0xBE, 12, true, &E::ReadCd, kQuirkNoReadCd},
      {0xD4, 10, true, &E::VendorReadD4, 0, kQuirkVendorD4},
      {0xD8, 12, true, &E::VendorReadD8, 0, kQuirkVendorD8},
      {0xD9, 12, true, &E::VendorReadD9, 0, kQuirkVendorD8},
  };
  return rows;
}

bool EmulatedDrive::LoadFile(const std::string& path) {
  loadError_.clear();
  const bool hadDisc = HasDisc();
  const uint64_t changes = discChanges_;
  loading_ = true;
  bool ok = false;
  if (HasExtension(path, ".vtdrive")) {
    ForgetDiscTraits();
    ok = LoadManifest(path);
  } else if (auto disc = DiscImage::Load(path, loadError_)) {
    ForgetDiscTraits();
    InsertDisc(std::move(disc));
    ok = true;
  }
  loading_ = false;
  // What a file that is no disc holds reaches a terminal and the window with
  // the reason: its control and non-UTF-8 bytes are shown escaped.
  loadError_ = PrintableText(loadError_);
  loadWarnings_.clear();
  if (ok && disc_)
    for (const std::string& warning : disc_->Warnings()) loadWarnings_.push_back(PrintableText(warning));
  if (discChanges_ != changes) DiscChanged(hadDisc);
  return ok;
}

namespace {

// A drive manifest is a few short lines; bounds as a cue sheet's.
constexpr size_t kMaxManifestBytes = 1 << 20;
constexpr size_t kMaxManifestLineBytes = 8192;

// A manifest line without its comment (from a "#" that begins a word on) and
// the blanks and carriage return around the rest: its keyword, the text after
// the keyword and that text's words.
struct ManifestLine {
  std::string key, rest;
  std::vector<std::string> words;
};

ManifestLine SplitManifestLine(std::string text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; };
  for (size_t at = 0; at < text.size(); ++at)
    if (text[at] == '#' && (at == 0 || blank(text[at - 1]))) {
      text.resize(at);
      break;
    }
  ManifestLine line;
  std::istringstream words(text);
  words >> line.key;
  for (std::string w; words >> w;) line.words.push_back(w);
  const size_t keyEnd = text.find(line.key) + line.key.size();
  size_t from = keyEnd, to = text.size();
  while (from < to && blank(text[from])) ++from;
  while (to > from && blank(text[to - 1])) --to;
  line.rest = text.substr(from, to - from);
  return line;
}

// A whole word of one to `digits` digits in `base` (no sign, blank or
// prefix), not above limit.
bool ParseNumber(std::string_view word, int base, size_t digits, uint64_t limit, uint64_t& value) {
  if (word.empty() || word.size() > digits) return false;
  const char* end = word.data() + word.size();
  const auto [stop, error] = std::from_chars(word.data(), end, value, base);
  return error == std::errc() && stop == end && value <= limit;
}

// FIRST or FIRST-LAST: sectors in decimal, FIRST not after LAST.
bool ParseSectorRange(const std::string& word, int32_t& first, int32_t& last) {
  const size_t dash = word.find('-');
  uint64_t a = 0, b = 0;
  if (!ParseNumber(word.substr(0, dash), 10, 10, INT32_MAX, a)) return false;
  b = a;
  if (dash != std::string::npos && !ParseNumber(word.substr(dash + 1), 10, 10, INT32_MAX, b)) return false;
  first = int32_t(a);
  last = int32_t(b);
  return a <= b;
}

// KEY/ASC/ASCQ, each one or two hex digits.
bool ParseSense(std::string_view word, SenseCode& sense) {
  uint64_t parts[3] = {};
  for (int i = 0; i < 3; ++i) {
    const size_t slash = i < 2 ? word.find('/') : word.size();
    if (slash == std::string_view::npos || !ParseNumber(word.substr(0, slash), 16, 2, 0xFF, parts[i])) return false;
    word.remove_prefix(std::min(slash + 1, word.size()));
  }
  sense = {uint8_t(parts[0]), uint8_t(parts[1]), uint8_t(parts[2])};
  return true;
}

}  // namespace

bool EmulatedDrive::LoadManifest(const std::string& path) {
  // A manifest is a few lines, as a cue sheet is: one that is larger is not
  // a manifest, and is not read whole.
  std::string text;
  if (!ReadBoundedFile(path, kMaxManifestBytes, "a drive manifest", text, loadError_)) return false;
  const auto dir = std::filesystem::path(path).parent_path();
  int lineNo = 0;
  for (size_t at = 0; at < text.size(); ++lineNo) {
    const size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view raw(text.data() + at, end - at);
    at = end + 1;
    std::string why;
    if (raw.size() > kMaxManifestLineBytes) {
      why = "line too long";
    } else {
      const ManifestLine line = SplitManifestLine(std::string(raw));
      if (line.key.empty() || ApplyStatement(line.key, line.rest, line.words, dir.string(), why)) continue;
    }
    loadError_ = path + ":" + std::to_string(lineNo + 1) + ": " + why;
    RemoveDisc();
    return false;
  }
  return true;
}

// One statement of a manifest; false with the reason when it cannot be done.
bool EmulatedDrive::ApplyStatement(const std::string& key, const std::string& rest,
                                   const std::vector<std::string>& words, const std::string& dir, std::string& why) {
  const auto fail = [&](std::string reason) {
    why = std::move(reason);
    return false;
  };
  // The statements and the number of words each takes ("disc" takes the
  // rest of the line, blanks and all).
  static const std::map<std::string, size_t> kWords = {
      {"disc", 0},          {"model", 1},        {"sense", 2},       {"jitter", 1},
      {"unstable", 1},      {"profile", 1},      {"appendable", 0},  {"blank", 0},
      {"toc-omits-last-session", 0}, {"open-session", 0}, {"remove-after", 1}, {"vanish-after", 1},
      {"change-after", 0},  {"short", 1},        {"short-recovered", 1}};
  const auto known = kWords.find(key);
  if (known == kWords.end()) return fail("unknown statement " + key);
  // "disc" and "change-after" take the rest of the line as a file name.
  const bool takesRest = key == "disc" || key == "change-after";
  if (!takesRest && words.size() > known->second)
    return fail("unexpected " + words[known->second] + " after " + key);
  if (words.size() < known->second) return fail(key + " without " + (words.empty() ? "a value" : "its second value"));
  const std::string word = words.empty() ? std::string() : words[0];
  if (key == "change-after") return ApplyChangeAfter(words, rest, dir, why);
  if (key == "disc") {
    if (rest.empty()) return fail("disc without a file");
    std::filesystem::path p(rest);
    if (p.is_relative()) p = std::filesystem::path(dir) / p;
    auto disc = DiscImage::Load(p.string(), why);
    if (!disc) return false;
    InsertDisc(std::move(disc));
  } else if (key == "model") {
    const DriveModel* m = FindDriveModel(word);
    if (!m) return fail("unknown drive model " + word);
    SetModel(*m);
  } else if (key == "sense" || key == "jitter" || key == "unstable") {
    FaultRule rule;
    rule.kind = key == "sense" ? FaultKind::Sense : key == "jitter" ? FaultKind::Jitter : FaultKind::Unstable;
    if (!ParseSectorRange(word, rule.first, rule.last)) return fail("bad sector range " + word);
    if (key == "sense" && !ParseSense(words[1], rule.sense)) return fail("bad sense " + words[1]);
    AddFault(rule);
  } else if (key == "short" || key == "short-recovered") {
    FaultRule rule;
    rule.kind = FaultKind::Short;
    if (!ParseSectorRange(word, rule.first, rule.last)) return fail("bad sector range " + word);
    if (key == "short-recovered") rule.sense = kRecoveredWithRetries;
    AddFault(rule);
  } else if (key == "profile") {
    uint64_t profile = 0;
    if (!ParseNumber(word, 16, 4, 0xFFFF, profile)) return fail("bad profile " + word);
    SetProfile(uint16_t(profile));
  } else if (key == "appendable") {
    SetAppendable(true);
  } else if (key == "blank") {
    InsertDisc(DiscImage::Blank());
    SetProfile(0x0009);
  } else if (key == "toc-omits-last-session") {
    SetTocOmitsLastSession(true);
  } else if (key == "open-session") {
    SetOpenSession(true);
  } else {
    uint64_t n = 0;
    if (!ParseNumber(word, 10, 10, UINT32_MAX, n)) return fail("bad command count " + word);
    if (key == "remove-after")
      RemoveAfterCommands(uint32_t(n));
    else
      VanishAfterCommands(uint32_t(n));
  }
  return true;
}

// change-after <n> <style> <file>: the file is the rest of the line after
// the two words, blanks and all, as for "disc".
bool EmulatedDrive::ApplyChangeAfter(const std::vector<std::string>& words, const std::string& rest,
                                     const std::string& dir, std::string& why) {
  uint64_t n = 0;
  ChangeStyle style = ChangeStyle::Atapi;
  if (words.empty()) return (why = "change-after without a command count"), false;
  if (!ParseNumber(words[0], 10, 10, UINT32_MAX, n)) return (why = "bad command count " + words[0]), false;
  if (words.size() < 2) return (why = "change-after without a style"), false;
  if (!ParseChangeStyle(words[1], style)) return (why = "unknown change style " + words[1]), false;
  size_t at = rest.find(words[1], rest.find(words[0]) + words[0].size()) + words[1].size();
  while (at < rest.size() && (rest[at] == ' ' || rest[at] == '\t')) ++at;
  const std::string file = rest.substr(std::min(at, rest.size()));
  if (file.empty()) return (why = "change-after without a file"), false;
  std::filesystem::path p(file);
  if (p.is_relative()) p = std::filesystem::path(dir) / p;
  auto disc = DiscImage::Load(p.string(), why);
  if (!disc) return false;
  ChangeAfterCommands(uint32_t(n), std::move(disc), style);
  return true;
}

bool ParseChangeStyle(const std::string& word, ChangeStyle& style) {
  static const std::map<std::string, ChangeStyle> kStyles = {
      {"atapi", ChangeStyle::Atapi}, {"scsi", ChangeStyle::Scsi}, {"reset", ChangeStyle::Reset},
      {"quiet", ChangeStyle::Quiet}};
  const auto found = kStyles.find(word);
  if (found == kStyles.end()) return false;
  style = found->second;
  return true;
}

void EmulatedDrive::ChangeAfterCommands(uint32_t count, std::unique_ptr<DiscImage> disc, ChangeStyle style) {
  changeAfter_ = count && disc ? commandCount_ + count : 0;
  changeDisc_ = changeAfter_ ? std::move(disc) : nullptr;
  changeStyle_ = style;
}

void EmulatedDrive::ChangeDisc() {
  changeAfter_ = 0;
  disc_ = std::move(changeDisc_);
  ++discChanges_;
  // The damage and a pending removal belonged to the disc that went.
  faults_.clear();
  removeAfter_ = 0;
  unitAttention_ = false;
  constexpr SenseCode kNoDiscAttention{0x06, 0x3A, 0x00}, kPowerOnReset{0x06, 0x29, 0x00};
  switch (changeStyle_) {
    case ChangeStyle::Atapi: attentions_ = {kNoDisc, kMediumMayHaveChanged}; break;
    case ChangeStyle::Scsi: attentions_ = {kNoDiscAttention, kMediumMayHaveChanged}; break;
    case ChangeStyle::Reset: attentions_ = {kPowerOnReset}; break;
    case ChangeStyle::Quiet: attentions_.clear(); break;
  }
}

// Damage, profile, open session and a pending removal or change belong to
// the disc that was loaded with them, not to the next one.
void EmulatedDrive::ForgetDiscTraits() {
  faults_.clear();
  profile_ = 0x0008;
  appendable_ = false;
  tocOmitsLast_ = false;
  openSession_ = false;
  removeAfter_ = 0;
  changeAfter_ = 0;
  changeDisc_.reset();
  attentions_.clear();
}

void EmulatedDrive::InsertDisc(std::unique_ptr<DiscImage> disc) {
  const bool hadDisc = HasDisc();
  disc_ = std::move(disc);
  ++discChanges_;
  if (!loading_) DiscChanged(hadDisc);
}

void EmulatedDrive::RemoveDisc() {
  const bool hadDisc = HasDisc();
  disc_.reset();
  ++discChanges_;
  if (!loading_) DiscChanged(hadDisc);
}

void EmulatedDrive::DiscChanged(bool hadDisc) {
  // SPC-4 and MMC: the unit attention is established when the unit goes from
  // not ready to ready, that is when a medium is loaded. A removal leaves the
  // unit not ready (02/3A/00, medium not present), which every command that
  // needs the medium reports by itself.
  if (HasDisc() && commandCount_ > 0) unitAttention_ = true;
  if (!discChangeHook_) return;
  if (hadDisc) discChangeHook_(false);
  if (HasDisc()) discChangeHook_(true);
}

int EmulatedDrive::SgIo(sg_io_hdr_t& hdr) {
  if (hdr.interface_id != 'S' || !hdr.cmdp || hdr.cmd_len == 0 || hdr.cmd_len > 16 ||
      (hdr.dxfer_len && !hdr.dxferp))
    return EINVAL;
  if (vanishAfter_ && commandCount_ >= vanishAfter_) return ENODEV;
  ++commandCount_;
  if (removeAfter_ && commandCount_ > removeAfter_) {
    RemoveDisc();
    removeAfter_ = 0;
  }
  if (changeAfter_ && commandCount_ > changeAfter_) ChangeDisc();
  Command c;
  c.answer.swap(answerRoom_);
  c.answer.clear();
  c.cdb = {hdr.cmdp, hdr.cmd_len};
  if (hdr.dxfer_direction == SG_DXFER_TO_DEV)
    c.dataOut = {static_cast<const uint8_t*>(hdr.dxferp), hdr.dxfer_len};
  else if (hdr.dxfer_direction == SG_DXFER_FROM_DEV || hdr.dxfer_direction == SG_DXFER_TO_FROM_DEV)
    c.dataIn = {static_cast<uint8_t*>(hdr.dxferp), hdr.dxfer_len};

  const auto& rows = Commands();
  const auto row = std::find_if(rows.begin(), rows.end(), [&](const CommandRow& r) {
    return r.opcode == c.cdb[0] && !(model_.quirks & r.unmadeBy) && (!r.needs || Has(r.needs));
  });
  // SPC-4 5.14: a pending unit attention answers the next command, once,
  // except INQUIRY and REPORT LUNS, which never report it, and REQUEST SENSE,
  // which returns it as its sense data.
  const uint8_t opcode = c.cdb[0];
  const bool reportsAttention = opcode != 0x12 && opcode != 0xA0 && opcode != 0x03;
  if (!attentions_.empty() && reportsAttention) {
    c.Fail(attentions_.front());
    attentions_.erase(attentions_.begin());
  } else if (unitAttention_ && reportsAttention) {
    unitAttention_ = false;
    c.Fail(kMediumMayHaveChanged);
  } else if (row == rows.end() || hdr.cmd_len < row->cdbLength)
    c.Fail(kInvalidOpcode);
  else if (row->needsDisc && !disc_)
    c.Fail(kNoDisc);
  else
    (this->*row->handler)(c);

  uint32_t moved = 0;
  if (c.direct) {
    moved = uint32_t(c.direct);
  } else if (hdr.dxfer_direction == SG_DXFER_FROM_DEV || hdr.dxfer_direction == SG_DXFER_TO_FROM_DEV) {
    moved = uint32_t(std::min<size_t>(c.answer.size(), hdr.dxfer_len));
    if (moved) std::memcpy(hdr.dxferp, c.answer.data(), moved);
  } else if (hdr.dxfer_direction == SG_DXFER_TO_DEV) {
    moved = hdr.dxfer_len;
  }
  hdr.resid = int(hdr.dxfer_len - moved);
  hdr.host_status = kDidOk;
  hdr.msg_status = 0;
  hdr.sb_len_wr = 0;
  if (c.failed) {
    uint8_t sense[18] = {};
    sense[0] = uint8_t(0x70 | (c.infoValid ? 0x80 : 0));
    sense[2] = c.sense.key;
    PutBe32(sense + 3, c.info);
    sense[7] = 10;
    sense[12] = c.sense.asc;
    sense[13] = c.sense.ascq;
    hdr.status = kStatusCheckCondition;
    hdr.masked_status = kStatusCheckCondition >> 1;
    hdr.driver_status = kDriverSense;
    if (hdr.sbp && hdr.mx_sb_len) {
      hdr.sb_len_wr = std::min<uint8_t>(hdr.mx_sb_len, sizeof sense);
      std::memcpy(hdr.sbp, sense, hdr.sb_len_wr);
    }
    pending_ = c.sense;
  } else {
    hdr.status = kStatusGood;
    hdr.masked_status = 0;
    hdr.driver_status = kDriverOk;
  }
  hdr.info = c.failed ? SG_INFO_CHECK : SG_INFO_OK;
  // Room for the whole log at the first command: a copy of many small files
  // logs tens of thousands, and a log that doubles as it grows would be
  // moved again and again.
  if (log_.capacity() == 0) log_.reserve(kLogLimit);
  if (log_.size() >= kLogLimit) log_.erase(log_.begin(), log_.begin() + kLogLimit / 2);
  log_.push_back({LoggedCdb(c.cdb.data(), c.cdb.size()), hdr.status, c.sense, moved});
  // Room for the largest answer of a usual read is kept; that of an
  // exceptional one (a huge READ(10) of raw sectors) is given back.
  constexpr size_t kKeptAnswerRoom = 256 * 1024;
  if (c.answer.capacity() <= kKeptAnswerRoom) answerRoom_.swap(c.answer);
  return 0;
}

bool EmulatedDrive::CheckFaults(Command& c, int32_t lba, int32_t start) {
  for (auto& f : faults_) {
    if (lba < f.first || lba > f.last) continue;
    bool fails = true;
    switch (f.kind) {
      case FaultKind::Sense:
        break;
      case FaultKind::FailTimes:
        fails = f.count > 0;
        if (fails) --f.count;
        break;
      case FaultKind::NeedsRetries:
        fails = mode_.ReadRetryCount() < f.count;
        break;
      case FaultKind::NeedsTb:
        fails = !(mode_.ErrorRecoveryFlags() & 0x20);
        break;
      case FaultKind::EarlierStart:
        fails = start >= f.first;
        break;
      case FaultKind::Jitter:
      case FaultKind::Unstable:
        fails = false;
        break;
      case FaultKind::Short:
        // The transfer ends before this sector, said as no fault or as a
        // recovered one.
        if (!(f.sense == SenseCode{})) c.Fail(f.sense);
        return false;
    }
    if (fails) {
      c.Fail(f.sense == SenseCode{} ? SenseCode{0x03, 0x11, 0x00} : f.sense);
      c.infoValid = true;
      c.info = uint32_t(lba);
      return false;
    }
  }
  return true;
}

void EmulatedDrive::TestUnitReady(Command&) {}

void EmulatedDrive::RequestSense(Command& c) {
  // A pending unit attention comes first; then the condition that still
  // holds (no disc) wins over a latched one.
  SenseCode s = !attentions_.empty() ? attentions_.front()
                : unitAttention_     ? kMediumMayHaveChanged
                : disc_              ? pending_
                                     : kNoDisc;
  if (!attentions_.empty())
    attentions_.erase(attentions_.begin());
  else
    unitAttention_ = false;
  pending_ = {};
  c.answer.assign(18, 0);
  c.answer[0] = 0x70;
  c.answer[2] = s.key;
  c.answer[7] = 10;
  c.answer[12] = s.asc;
  c.answer[13] = s.ascq;
  c.answer.resize(std::min<size_t>(18, c.cdb[4]));
}

void EmulatedDrive::Inquiry(Command& c) {
  const uint32_t alloc = c.cdb[4];
  if (c.cdb[1] & 0x01) {
    // Vital product data: the supported pages and the unit serial number.
    if (c.cdb[2] == 0x00) {
      c.answer = {0x05, 0x00, 0x00, 2, 0x00, 0x80};
    } else if (c.cdb[2] == 0x80) {
      const std::string serial = "EMU" + std::to_string(index_);
      c.answer = {0x05, 0x80, 0x00, uint8_t(serial.size())};
      c.answer.insert(c.answer.end(), serial.begin(), serial.end());
    } else {
      return c.Fail(kInvalidField);
    }
  } else {
    if (c.cdb[2] != 0) return c.Fail(kInvalidField);
    c.answer.assign(36, 0);
    c.answer[0] = 0x05;  // CD/DVD device
    c.answer[1] = 0x80;  // removable medium
    c.answer[2] = 0x00;
    c.answer[3] = 0x02;  // response data format 2
    c.answer[4] = 31;
    PutText(&c.answer[8], 8, model_.vendor);
    PutText(&c.answer[16], 16, model_.product);
    PutText(&c.answer[32], 4, model_.revision);
  }
  c.answer.resize(std::min<size_t>(c.answer.size(), alloc));
}

void EmulatedDrive::ReadToc(Command& c) {
  const bool msf = c.cdb[1] & 0x02;
  uint8_t format = c.cdb[2] & 0x0F;
  if (format == 0 || Has(kQuirkTocFormatByte9)) format = c.cdb[9] >> 6;  // the older place of the format field
  if (Has(kQuirkIgnoresTocFormat)) format = 0;
  if (format == 2) return FullToc(c, msf);
  const uint8_t startTrack = c.cdb[6];
  const uint32_t alloc = Be16(&c.cdb[7]);
  const auto& tracks = disc_->Tracks();
  // A disc whose only session is open has no table of contents yet.
  const bool noToc = disc_->IsBlank() || TocSessionCount() == 0;
  if (noToc && format != 0) return c.Fail(kInvalidField);
  auto address = [msf](uint8_t* p, int32_t lba) {
    if (!msf) return PutBe32(p, uint32_t(lba));
    const Msf m = LbaToMsf(lba);
    p[0] = 0;
    p[1] = m.minute;
    p[2] = m.second;
    p[3] = m.frame;
  };
  std::vector<uint8_t>& a = c.answer;
  a.assign(4, 0);
  auto descriptor = [&](uint8_t control, uint8_t number, int32_t lba) {
    const size_t at = a.size();
    a.resize(at + 8, 0);
    a[at + 1] = uint8_t(0x10 | control);
    a[at + 2] = number;
    address(&a[at + 4], lba);
  };
  if (format == 0 && noToc) {
    // A blank disc: first track 1, last track 0 and only the lead-out.
    a[2] = 1;
    descriptor(0, 0xAA, 0);
  } else if (format == 0) {
    const int lastTrack = TocLastTrack();
    a[2] = uint8_t(tracks.front().number);
    a[3] = uint8_t(lastTrack);
    if (startTrack > lastTrack && startTrack != 0xAA) return c.Fail(kInvalidField);
    for (const auto& t : tracks)
      if (t.number >= startTrack && t.number <= lastTrack && startTrack != 0xAA)
        descriptor(t.control, uint8_t(t.number), t.start);
    descriptor(disc_->TrackNumber(lastTrack)->control & 0x04, 0xAA, TocLeadOut());
  } else if (format == 1) {
    // Session information: the first track of the last session.
    const auto& last = disc_->Sessions()[TocSessionCount() - 1];
    a[2] = 1;
    a[3] = uint8_t(last.number);
    const DiscTrack* t = disc_->TrackNumber(last.firstTrack);
    descriptor(t->control, uint8_t(t->number), t->start);
  } else {
    return c.Fail(kInvalidField);
  }
  PutBe16(&a[0], uint32_t(a.size() - 2));
  a.resize(std::min<size_t>(a.size(), alloc));
}

// User data of Mode 1 sectors kept as 2048 bytes, straight from the image
// file into the initiator's buffer: the common read of an ISO file. The
// sectors before the first one a fault rule fails are transferred, as the
// sector-by-sector road does. False (nothing done) when the run does not
// qualify.
template <typename ReadFn>
void EmulatedDrive::ReadDirect(Command& c, int32_t lba, uint32_t count, int32_t start, uint32_t bytes, ReadFn&& read) {
  uint32_t good = 0;
  while (good < count && CheckFaults(c, lba + int32_t(good), start)) ++good;
  if (good > 0 && !read(lba, good, c.dataIn.data())) {
    // Find the sector the file would not give.
    uint32_t done = 0;
    while (done < good && read(lba + int32_t(done), 1, c.dataIn.data() + size_t(done) * bytes)) ++done;
    if (done < good) {
      good = done;
      c.Fail({0x03, 0x11, 0x00});
    }
  }
  c.direct = size_t(good) * bytes;
}

bool EmulatedDrive::ReadUserRun(Command& c, int32_t lba, uint32_t count, int32_t start) {
  if (!c.answer.empty() || uint64_t(count) * kUserDataSize > c.dataIn.size() || !disc_->IsMode1UserRun(lba, count))
    return false;
  ReadDirect(c, lba, count, start, kUserDataSize,
             [&](int32_t at, uint32_t n, uint8_t* out) { return disc_->ReadMode1UserRun(at, n, out); });
  return true;
}

bool EmulatedDrive::ReadAudioRun(Command& c, int32_t lba, uint32_t count) {
  if (!c.answer.empty() || uint64_t(count) * kRawSectorSize > c.dataIn.size() || !disc_->IsAudioRun(lba, count))
    return false;
  const int64_t last = int64_t(lba) + count - 1;
  for (const FaultRule& f : faults_)
    if ((f.kind == FaultKind::Jitter || f.kind == FaultKind::Unstable) && f.first <= last && f.last >= lba)
      return false;
  ReadDirect(c, lba, count, lba, kRawSectorSize,
             [&](int32_t at, uint32_t n, uint8_t* out) { return disc_->ReadAudioRun(at, n, out); });
  return true;
}

void EmulatedDrive::Read10(Command& c) {
  const int32_t lba = int32_t(Be32(&c.cdb[2]));
  const uint32_t count = Be16(&c.cdb[7]);
  const uint32_t block = mode_.blockLength;
  if (block == kUserDataSize && ReadUserRun(c, lba, count, lba)) return;
  uint8_t raw[kRawSectorSize];
  for (uint32_t i = 0; i < count; ++i) {
    const int32_t at = lba + int32_t(i);
    if (!CheckFaults(c, at, lba)) return;
    const DiscTrack* t = disc_->TrackAt(at);
    if (!t) return c.Fail(kLbaOutOfRange);
    if (t->mode == TrackMode::Audio && block != kRawSectorSize) return c.Fail(kIllegalModeForTrack);
    if (block == kUserDataSize && t->mode == TrackMode::Mode1 && t->fileSectorSize == kUserDataSize) {
      // Straight from the file: building EDC and ECC only to cut them off again
      // made copies from emulated ISO discs several times slower.
      const size_t at0 = c.answer.size();
      c.answer.resize(at0 + kUserDataSize);
      if (!disc_->ReadMode1User(at, c.answer.data() + at0)) return c.Fail({0x03, 0x11, 0x00});
      continue;
    }
    if (!disc_->ReadRaw(at, raw)) return c.Fail({0x03, 0x11, 0x00});
    // 2048: the user data (Mode 2 sectors are taken as Form 1, behind the
    // sub-header); 2336: everything after the header; 2352: the whole sector.
    const uint32_t from = block == kRawSectorSize ? 0 : block == 2336 ? 16 : t->mode == TrackMode::Mode2 ? 24 : 16;
    c.answer.insert(c.answer.end(), raw + from, raw + from + std::min(block, kRawSectorSize - from));
  }
  if (block == kRawSectorSize) ApplyJitter(c, lba, int32_t(count));
}

bool EmulatedDrive::ReadSectorFields(Command& c, int32_t lba, uint8_t expectedType, uint8_t fields,
                                     uint8_t subChannel) {
  if (!CheckFaults(c, lba, readStart_)) return false;
  const DiscTrack* t = disc_->TrackAt(lba);
  if (!t) {
    c.Fail(kLbaOutOfRange);
    return false;
  }
  // Expected sector type (MMC READ CD byte 1): 1 CD-DA, 2 Mode 1, 3 Mode 2
  // formless, 4 and 5 Mode 2 Form 1 and 2; 0 any.
  const bool typeOk = expectedType == 0 || (expectedType == 1 && t->mode == TrackMode::Audio) ||
                      (expectedType == 2 && t->mode == TrackMode::Mode1) ||
                      (expectedType >= 3 && expectedType <= 5 && t->mode == TrackMode::Mode2);
  if (!typeOk || expectedType > 5) {
    c.Fail(expectedType > 5 ? kInvalidField : kIllegalModeForTrack);
    return false;
  }
  if (!ReadMainChannel(c, lba, *t, expectedType, fields)) return false;
  const uint8_t c2 = (fields >> 1) & 3;
  if (c2 == 1) c.answer.insert(c.answer.end(), 294, 0);
  if (c2 == 2) c.answer.insert(c.answer.end(), 296, 0);
  return ReadSubChannel(c, lba, *t, subChannel);
}

// The fields of the sector's 2352 bytes that READ CD byte 9 asks for.
bool EmulatedDrive::ReadMainChannel(Command& c, int32_t lba, const DiscTrack& t, uint8_t expectedType,
                                    uint8_t fields) {
  if (t.mode == TrackMode::Mode1 && (fields & 0xF8) == 0x10 && t.fileSectorSize == kUserDataSize) {
    // User data only, straight from the file: building EDC and ECC only to
    // cut them off again made copies from emulated ISO discs several times slower.
    const size_t at0 = c.answer.size();
    c.answer.resize(at0 + kUserDataSize);
    if (disc_->ReadMode1User(lba, c.answer.data() + at0)) return true;
    c.Fail({0x03, 0x11, 0x00});
    return false;
  }
  if (t.mode == TrackMode::Mode1 && !(fields & 0x18) && t.fileSectorSize == kUserDataSize) {
    // Sync and header only (a reader asking a sector's mode before each file):
    // the header is the address, so neither the file nor the parity is needed.
    uint8_t head[16];
    WriteSyncAndHeader(lba, 1, head);
    if (fields & 0x80) c.answer.insert(c.answer.end(), head, head + 12);
    if (fields & 0x20) c.answer.insert(c.answer.end(), head + 12, head + 16);
    return true;
  }
  uint8_t raw[kRawSectorSize];
  if (!disc_->ReadRaw(lba, raw)) {
    c.Fail({0x03, 0x11, 0x00});
    return false;
  }
  // Mode 2 Form 1 and Form 2 (expected types 4 and 5) are told apart by the
  // form bit of the sub-header's submode byte (CD-ROM XA: byte 18, bit 5).
  const bool form2 = t.mode == TrackMode::Mode2 && (raw[18] & 0x20);
  if ((expectedType == 4 && form2) || (expectedType == 5 && t.mode == TrackMode::Mode2 && !form2)) {
    c.Fail(kIllegalModeForTrack);
    return false;
  }
  auto take = [&](uint32_t from, uint32_t to) { c.answer.insert(c.answer.end(), raw + from, raw + to); };
  if (t.mode == TrackMode::Audio) {
    if (fields & 0xF8) take(0, kRawSectorSize);
    return true;
  }
  const bool mode2 = t.mode == TrackMode::Mode2;
  if (fields & 0x80) take(0, 12);
  if (fields & 0x20) take(12, 16);
  if (mode2 && (fields & 0x40) && (expectedType == 0 || expectedType >= 4)) take(16, 24);
  const uint32_t userFrom = mode2 && expectedType >= 4 ? 24 : 16;
  const uint32_t userTo = mode2 ? (expectedType == 4 ? 2072 : expectedType == 5 ? 2348 : kRawSectorSize) : 2064;
  if (fields & 0x10) take(userFrom, userTo);
  if ((fields & 0x08) && userTo < kRawSectorSize) take(userTo, kRawSectorSize);
  return true;
}

// The sub-channel READ CD byte 10 asks for: none, formatted Q, or raw P-W and
// R-W (given as zeros).
bool EmulatedDrive::ReadSubChannel(Command& c, int32_t lba, const DiscTrack& t, uint8_t subChannel) {
  if (subChannel == 2) {
    // Formatted Q: position of this sector in its track and on the disc; in
    // the pre-gap (index 0) the relative time counts down to index 1.
    uint8_t q[16] = {};
    const bool pregap = lba < t.start;
    const Msf rel = LbaToMsf((pregap ? t.start - lba : lba - t.start) - kLbaToMsfOffset);
    const Msf abs = LbaToMsf(lba);
    q[0] = uint8_t(t.control << 4 | 1);
    q[1] = ToBcd(uint8_t(t.number));
    q[2] = pregap ? 0 : 1;
    q[3] = ToBcd(rel.minute);
    q[4] = ToBcd(rel.second);
    q[5] = ToBcd(rel.frame);
    q[7] = ToBcd(abs.minute);
    q[8] = ToBcd(abs.second);
    q[9] = ToBcd(abs.frame);
    const uint16_t crc = QCrc(q, 10);
    q[10] = uint8_t(crc >> 8);
    q[11] = uint8_t(crc);
    c.answer.insert(c.answer.end(), q, q + 16);
  } else if (subChannel == 1 || subChannel == 4) {
    c.answer.insert(c.answer.end(), 96, 0);
  } else if (subChannel != 0) {
    c.Fail(kInvalidField);
    return false;
  }
  return true;
}

void EmulatedDrive::ReadRange(Command& c, int32_t lba, int32_t count, uint8_t type, uint8_t fields, uint8_t sub) {
  if (count < 0) return c.Fail(kInvalidField);
  if (Has(kQuirkReadCdUserDataOnly) && (fields & 0xF8) != 0 && (fields & 0xF8) != 0x10 && (fields & 0xF8) != 0xF8)
    return c.Fail(kInvalidField);
  readStart_ = lba;
  // User data only of Mode 1 sectors (expected type any or Mode 1, no C2, no
  // sub-channel): the run reads straight from the file.
  if ((type == 0 || type == 2) && fields == 0x10 && sub == 0 && ReadUserRun(c, lba, uint32_t(count), lba)) return;
  // Whole CD-DA sectors (any main-channel field of an audio sector gives
  // all of it), no C2 and no sub-channel: the run reads straight from the file.
  if ((type == 0 || type == 1) && (fields & 0xF8) && !(fields & 0x06) && sub == 0 &&
      ReadAudioRun(c, lba, uint32_t(count)))
    return;
  for (int32_t i = 0; i < count; ++i)
    if (!ReadSectorFields(c, lba + i, type, fields, sub)) return;
  ApplyJitter(c, lba, count);
}

void EmulatedDrive::ApplyJitter(Command& c, int32_t lba, int32_t count) {
  if (c.failed || count <= 0 || c.answer.size() != size_t(count) * kRawSectorSize) return;
  for (FaultRule& f : faults_) {
    if (f.kind == FaultKind::Unstable && lba <= f.last && lba + count > f.first) {
      // One byte of the first damaged sector in the read changes with every read.
      const int32_t at = std::max(lba, f.first) - lba;
      c.answer[size_t(at) * kRawSectorSize + 100] ^= uint8_t(1 + f.count++ % 255);
    }
  }
  for (FaultRule& f : faults_) {
    if (f.kind != FaultKind::Jitter || lba < f.first || lba > f.last) continue;
    const DiscTrack* t = disc_->TrackAt(lba);
    if (!t || t->mode != TrackMode::Audio) return;
    // A new offset for every read, within two 24-byte steps either way.
    static constexpr int kSteps[] = {1, -2, 0, 2, -1, 1, 0};
    const int shift = kSteps[f.count++ % std::size(kSteps)] * 24;
    if (shift == 0) return;
    std::vector<uint8_t> run(kRawSectorSize, 0);
    uint8_t raw[kRawSectorSize];
    if (disc_->TrackAt(lba - 1) && disc_->ReadRaw(lba - 1, raw)) run.assign(raw, raw + kRawSectorSize);
    run.insert(run.end(), c.answer.begin(), c.answer.end());
    if (disc_->TrackAt(lba + count) && disc_->ReadRaw(lba + count, raw))
      run.insert(run.end(), raw, raw + kRawSectorSize);
    else
      run.insert(run.end(), kRawSectorSize, 0);
    const auto from = run.begin() + std::ptrdiff_t(kRawSectorSize) + shift;
    c.answer.assign(from, from + std::ptrdiff_t(c.answer.size()));
    return;
  }
}

void EmulatedDrive::ReadCd(Command& c) {
  ReadRange(c, int32_t(Be32(&c.cdb[2])), int32_t(Be24(&c.cdb[6])), (c.cdb[1] >> 2) & 7, c.cdb[9], c.cdb[10] & 7);
}

namespace {
int32_t MsfToLba(uint8_t m, uint8_t s, uint8_t f) {
  return int32_t(m) * kFramesPerMinute + int32_t(s) * kFramesPerSecond + f - kLbaToMsfOffset;
}
}  // namespace

void EmulatedDrive::ReadCdMsf(Command& c) {
  const int32_t start = MsfToLba(c.cdb[3], c.cdb[4], c.cdb[5]);
  const int32_t end = MsfToLba(c.cdb[6], c.cdb[7], c.cdb[8]);
  ReadRange(c, start, end - start, (c.cdb[1] >> 2) & 7, c.cdb[9], c.cdb[10] & 7);
}

// Vendor CD-DA reads answer whole 2352-byte sectors of any track.
void EmulatedDrive::VendorReadD8(Command& c) {
  ReadRange(c, int32_t(Be32(&c.cdb[2])), int32_t(Be32(&c.cdb[6])), 0, 0xF8, 0);
}

void EmulatedDrive::VendorReadD9(Command& c) {
  const int32_t start = MsfToLba(c.cdb[3], c.cdb[4], c.cdb[5]);
  const int32_t end = MsfToLba(c.cdb[7], c.cdb[8], c.cdb[9]);
  ReadRange(c, start, end - start, 0, 0xF8, 0);
}

void EmulatedDrive::VendorReadD4(Command& c) {
  ReadRange(c, int32_t(Be32(&c.cdb[2])), int32_t(Be16(&c.cdb[7])), 0, 0xF8, 0);
}

void EmulatedDrive::Release10(Command&) {}

void EmulatedDrive::PauseResume(Command&) {}

void EmulatedDrive::SetCdSpeed(Command& c) {
  uint32_t speed = Be16(&c.cdb[2]);
  speed = std::clamp<uint32_t>(speed, 176, model_.maxReadSpeed);
  PutBe16(&mode_.pages[0x2A][14], speed);
}

void EmulatedDrive::FullToc(Command& c, bool) {
  // READ TOC format 2 (MMC 6.26.3.4): per session the points A0, A1, A2,
  // the tracks, then B0 when another session can follow and C0 in the
  // first session of such a disc.
  const auto& sessions = disc_->Sessions();
  if (sessions.empty()) return c.Fail(kInvalidField);
  const size_t listed = TocSessionCount();
  if (listed == 0) return c.Fail(kInvalidField);
  const bool bcd = Has(kQuirkBcdFullToc);
  auto num = [bcd](uint8_t v) { return bcd ? ToBcd(v) : v; };
  std::vector<uint8_t>& a = c.answer;
  a.assign(4, 0);
  a[2] = uint8_t(sessions.front().number);
  a[3] = uint8_t(sessions[listed - 1].number);
  auto addRaw = [&](int session, uint8_t adrControl, uint8_t point, Msf at, uint8_t zero, Msf p) {
    a.insert(a.end(), {uint8_t(session), adrControl, 0, point, at.minute, at.second, at.frame, zero, p.minute,
                       p.second, p.frame});
  };
  auto add = [&](int session, uint8_t adrControl, uint8_t point, Msf at, Msf p, uint8_t zero = 0) {
    addRaw(session, adrControl, point, {num(at.minute), num(at.second), num(at.frame)}, zero,
           {num(p.minute), num(p.second), num(p.frame)});
  };
  const bool multi = sessions.size() > 1 || appendable_;
  for (size_t i = 0; i < listed; ++i) {
    const DiscSession& s = sessions[i];
    const DiscTrack* first = disc_->TrackNumber(s.firstTrack);
    const DiscTrack* last = disc_->TrackNumber(s.lastTrack);
    // A0 PSEC is the disc type, a code rather than a number.
    addRaw(s.number, uint8_t(0x10 | first->control), 0xA0, {}, 0, {num(uint8_t(s.firstTrack)), s.discType, 0});
    addRaw(s.number, uint8_t(0x10 | last->control), 0xA1, {}, 0, {num(uint8_t(s.lastTrack)), 0, 0});
    add(s.number, uint8_t(0x10 | last->control), 0xA2, {}, LbaToMsf(s.leadOut));
    for (int n = s.firstTrack; n <= s.lastTrack; ++n) {
      const DiscTrack* t = disc_->TrackNumber(n);
      add(s.number, uint8_t(0x10 | t->control), num(uint8_t(n)), {}, LbaToMsf(t->start));
    }
    const bool followed = i + 1 < sessions.size() || appendable_;
    if (followed) {
      const int32_t next = i + 1 < sessions.size() ? disc_->TrackNumber(sessions[i + 1].firstTrack)->start
                                                   : s.leadOut + (sessions.size() == 1 ? 11400 : 6900);
      add(s.number, 0x50, 0xB0, LbaToMsf(next - kLbaToMsfOffset), {79, 59, 74}, 2);
    }
    if (i == 0 && multi) add(s.number, 0x50, 0xC0, {}, {97, 27, 0});
  }
  PutBe16(&a[0], uint32_t(a.size() - 2));
  a.resize(std::min<size_t>(a.size(), Be16(&c.cdb[7])));
}

void EmulatedDrive::ModeSense(Command& c) {
  const bool six = c.cdb[0] == 0x1A;
  const bool dbd = c.cdb[1] & 0x08;
  if (!dbd && Has(kQuirkRefusesDbdClear)) return c.Fail(kInvalidField);
  const uint8_t pc = c.cdb[2] >> 6;
  if (pc != 0 && Has(kQuirkNoChangeableValues)) return c.Fail(kInvalidField);
  const uint8_t code = c.cdb[2] & 0x3F;
  const uint32_t alloc = six ? c.cdb[4] : Be16(&c.cdb[7]);
  std::vector<uint8_t> body;
  if (!dbd) {
    body.assign(8, 0);
    body[0] = mode_.density;
    body[5] = uint8_t(mode_.blockLength >> 16);
    PutBe16(&body[6], mode_.blockLength);
  }
  const size_t descriptorLength = body.size();
  bool found = false;
  for (const auto& [page, current] : mode_.pages) {
    if (code != 0x3F && code != page) continue;
    found = true;
    const std::vector<uint8_t>& bytes =
        pc == 0 ? current : pc == 1 ? changeable_.at(page) : defaults_.pages.at(page);
    body.insert(body.end(), bytes.begin(), bytes.end());
  }
  if (!found) return c.Fail(kInvalidField);
  std::vector<uint8_t>& a = c.answer;
  if (six) {
    a.assign(4, 0);
    a[3] = uint8_t(descriptorLength);
    a.insert(a.end(), body.begin(), body.end());
    a[0] = uint8_t(std::min<size_t>(a.size() - 1, 255));
  } else {
    a.assign(8, 0);
    a[7] = uint8_t(descriptorLength);
    a.insert(a.end(), body.begin(), body.end());
    PutBe16(&a[0], uint32_t(a.size() - 2));
  }
  a.resize(std::min<size_t>(a.size(), alloc));
}

void EmulatedDrive::ModeSelect(Command& c) {
  const bool six = c.cdb[0] == 0x15;
  const uint32_t length = std::min<uint32_t>(six ? c.cdb[4] : Be16(&c.cdb[7]), uint32_t(c.dataOut.size()));
  const uint8_t* d = c.dataOut.data();
  const uint32_t header = six ? 4 : 8;
  constexpr SenseCode kBadParameter{0x05, 0x26, 0x00};
  if (length < header) return c.Fail({0x05, 0x1A, 0x00});
  // The mode data length is reserved in MODE SELECT (SPC 7.4.3).
  if ((six ? d[0] : Be16(d)) != 0 && Has(kQuirkRejectsModeDataLength)) return c.Fail(kBadParameter);
  const uint32_t bdl = six ? d[3] : Be16(d + 6);
  ModeState next = mode_;
  uint32_t pos = header;
  if (bdl) {
    if (bdl < 8 || pos + bdl > length) return c.Fail(kBadParameter);
    const uint32_t block = Be24(d + pos + 5);
    if (block != 2048 && block != 2336 && block != kRawSectorSize) return c.Fail(kBadParameter);
    if (Has(kQuirkFixedBlockLength) && (block != mode_.blockLength || d[pos] != mode_.density))
      return c.Fail(kBadParameter);
    next.density = d[pos];
    next.blockLength = block;
    pos += bdl;
  }
  while (pos + 2 <= length) {
    const uint8_t code = d[pos] & 0x3F, len = d[pos + 1];
    if (code == 0 && len == 0) break;  // padding after the last page
    if ((d[pos] & 0x80) && Has(kQuirkRejectsPsBit)) return c.Fail(kBadParameter);
    auto page = next.pages.find(code);
    if (page == next.pages.end() || pos + 2u + len > length || len + 2u > page->second.size())
      return c.Fail(kBadParameter);
    const std::vector<uint8_t>& mask = changeable_.at(code);
    for (uint32_t i = 2; i < 2u + len; ++i)
      page->second[i] = uint8_t((page->second[i] & ~mask[i]) | (d[pos + i] & mask[i]));
    pos += 2u + len;
  }
  mode_ = next;
}

void EmulatedDrive::GetConfiguration(Command& c) {
  const uint8_t rt = c.cdb[1] & 3;
  const uint32_t start = Be16(&c.cdb[2]);
  if (rt == 3) return c.Fail(kInvalidField);
  const uint16_t current = disc_ ? profile_ : 0;
  const bool dvd = current >= 0x10 && current < 0x40;
  struct Feature {
    uint16_t code;
    bool current;
    std::vector<uint8_t> data;
  };
  std::vector<uint8_t> profiles;
  for (uint16_t p : {uint16_t(0x0010), uint16_t(0x000A), uint16_t(0x0009), uint16_t(0x0008)})
    profiles.insert(profiles.end(), {uint8_t(p >> 8), uint8_t(p), uint8_t(p == current), 0});
  std::vector<Feature> features = {
      {0x0000, true, profiles},
      {0x0001, true, {0, 0, 0, 2, 1, 0, 0, 0}},
      {0x0002, true, {0, 0, 0, 0}},
      {0x0003, true, {0x29, 0, 0, 0}},
      {0x0010, bool(disc_), {0, 0, 8, 0, 0, 1, 0, 0}},
      {0x001D, bool(disc_) && !dvd, {}},
      {0x001E, bool(disc_) && !dvd, {0x03, 0, 0, 0}},
      {0x001F, dvd, {}},
  };
  if (Has(kQuirkMountRainier)) features.push_back({0x0028, current == 0x000A, {0x01, 0, 0, 0}});
  features.push_back({0x0100, true, {}});
  features.push_back({0x0105, true, {0, 0, 0, 0}});
  features.push_back({0x0107, true, {0, 0, 0, 0}});
  std::vector<uint8_t>& a = c.answer;
  a.assign(8, 0);
  PutBe16(&a[6], current);
  for (const Feature& f : features) {
    if (f.code < start || (rt == 1 && !f.current) || (rt == 2 && f.code != start)) continue;
    a.insert(a.end(), {uint8_t(f.code >> 8), uint8_t(f.code), uint8_t(0x02 | f.current), uint8_t(f.data.size())});
    a.insert(a.end(), f.data.begin(), f.data.end());
  }
  PutBe32(&a[0], uint32_t(a.size() - 4));
  a.resize(std::min<size_t>(a.size(), Be16(&c.cdb[7])));
}

size_t EmulatedDrive::TocSessionCount() const {
  const size_t n = disc_->Sessions().size();
  if (openSession_ && n > 0) return n - 1;
  return tocOmitsLast_ && n > 1 ? n - 1 : n;
}

int EmulatedDrive::TocLastTrack() const { return disc_->Sessions()[TocSessionCount() - 1].lastTrack; }

int32_t EmulatedDrive::TocLeadOut() const { return disc_->Sessions()[TocSessionCount() - 1].leadOut; }

void EmulatedDrive::ReadDiscInformation(Command& c) {
  const auto& sessions = disc_->Sessions();
  const auto& tracks = disc_->Tracks();
  std::vector<uint8_t>& a = c.answer;
  a.assign(34, 0);
  PutBe16(&a[0], 32);
  std::memset(&a[16], 0xFF, 8);  // no lead-in or last lead-out known
  if (disc_->IsBlank()) {
    // Disc status 0 empty, last session 0 empty; track 1 is the invisible one.
    a[3] = a[4] = a[5] = a[6] = 1;
    a.resize(std::min<size_t>(a.size(), Be16(&c.cdb[7])));
    return;
  }
  if (openSession_) {
    // Disc status 1 incomplete, last session 1 incomplete: the open one.
    a[2] = 0x01 | 0x04;
    a[3] = uint8_t(tracks.front().number);
    a[4] = uint8_t(sessions.size());
    a[5] = uint8_t(sessions.back().firstTrack);
    a[6] = uint8_t(sessions.back().lastTrack);
    a[8] = sessions.front().discType;
    a.resize(std::min<size_t>(a.size(), Be16(&c.cdb[7])));
    return;
  }
  const size_t listed = TocSessionCount();
  // Disc status 2 complete or 1 incomplete; last session 3 complete or 0 empty.
  a[2] = appendable_ ? 0x01 : 0x0E;
  a[3] = uint8_t(tracks.front().number);
  const int invisible = TocLastTrack() + 1;
  a[4] = uint8_t(listed + (appendable_ ? 1 : 0));
  a[5] = uint8_t(appendable_ ? invisible : sessions[listed - 1].firstTrack);
  a[6] = uint8_t(appendable_ ? invisible : sessions[listed - 1].lastTrack);
  a[8] = sessions.front().discType;
  a.resize(std::min<size_t>(a.size(), Be16(&c.cdb[7])));
}

void EmulatedDrive::ReadTrackInformation(Command& c) {
  const uint8_t type = c.cdb[1] & 3;
  const uint32_t value = Be32(&c.cdb[2]);
  const bool blank = disc_->IsBlank();
  const size_t listed = blank ? 0 : TocSessionCount();
  const int lastTrack = listed ? TocLastTrack() : 0;
  // The tracks of an open session are known to the drive, not to the table
  // of contents; the last of them is the incomplete track (0xFF).
  const DiscSession* openSession = openSession_ && !blank ? &disc_->Sessions().back() : nullptr;
  const int visibleLast = openSession ? openSession->lastTrack : lastTrack;
  const DiscTrack* t = nullptr;
  if (type == 0)
    t = disc_->TrackAt(int32_t(value));
  else if (type == 1 && value == 0xFF && openSession)
    t = disc_->TrackNumber(openSession->lastTrack);
  else if (type == 1)
    t = disc_->TrackNumber(int(value));
  else if (type == 2 && value >= 1 && value <= (openSession ? listed + 1 : listed))
    t = disc_->TrackNumber(disc_->Sessions()[value - 1].firstTrack);
  if (t && t->number > visibleLast) t = nullptr;
  const bool open = appendable_ || blank;
  const bool invisible = !t && type == 1 && open && (value == 0xFF || value == uint32_t(lastTrack + 1));
  if (!t && !invisible) return c.Fail(kInvalidField);
  std::vector<uint8_t>& a = c.answer;
  a.assign(36, 0);
  PutBe16(&a[0], 34);
  if (invisible) {
    // The invisible track: where the next session would begin, blank.
    const int32_t start = blank ? 0 : TocLeadOut() + (listed == 1 ? 11400 : 6900);
    a[2] = uint8_t(lastTrack + 1);
    a[3] = uint8_t(listed + 1);
    a[5] = 0x04;
    a[6] = 0x40 | 0x01;
    a[7] = 0x01;
    PutBe32(&a[8], uint32_t(start));
    PutBe32(&a[12], uint32_t(start));
    PutBe32(&a[16], uint32_t(359849 - start));
    PutBe32(&a[24], uint32_t(359849 - start));
  } else {
    a[2] = uint8_t(t->number);
    a[3] = uint8_t(t->session);
    a[5] = t->control;
    a[6] = t->mode == TrackMode::Audio ? 0x0F : t->mode == TrackMode::Mode1 ? 0x01 : 0x02;
    a[7] = 0x02;
    PutBe32(&a[8], uint32_t(t->start));
    PutBe32(&a[24], uint32_t(t->length));
    PutBe32(&a[28], uint32_t(t->start + t->length - 1));
    if (openSession && t->session == openSession->number) {
      // An incomplete track written up to its end: the next writable address follows it.
      a[6] |= 0x20 | 0x10;  // packet, fixed packets of 32 blocks
      a[7] |= 0x01;
      PutBe32(&a[12], uint32_t(t->start + t->length));
      PutBe32(&a[20], 32);
    }
  }
  if (Has(kQuirkShortTrackInfo)) {
    // MMC-2 ends the answer after the track size: no last recorded address.
    a.resize(28);
    PutBe16(&a[0], 26);
    a[7] &= uint8_t(~0x02);
  }
  a.resize(std::min<size_t>(a.size(), Be16(&c.cdb[7])));
}

void EmulatedDrive::ReadSubChannel(Command& c) {
  const bool subQ = c.cdb[2] & 0x40;
  const uint8_t format = c.cdb[3];
  std::vector<uint8_t>& a = c.answer;
  a.assign(4, 0);
  a[1] = 0x15;  // no current audio status
  if (subQ) {
    if (format == 0x02) {
      // Media catalogue number (MMC 6.27.3.3): MCVAL and 13 digits.
      const std::string& mcn = disc_->CatalogNumber();
      a.resize(24, 0);
      a[4] = 0x02;
      if (!mcn.empty()) {
        a[8] = 0x80;
        std::memcpy(&a[9], mcn.data(), std::min<size_t>(13, mcn.size()));
      }
    } else if (format == 0x01 || format == 0x03) {
      a.resize(format == 0x01 ? 16 : 24, 0);
      a[4] = format;
    } else {
      return c.Fail(kInvalidField);
    }
  }
  PutBe16(&a[2], uint32_t(a.size() - 4));
  a.resize(std::min<size_t>(a.size(), Be16(&c.cdb[7])));
}

}  // namespace vt::platform
