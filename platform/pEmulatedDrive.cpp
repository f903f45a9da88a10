#include "platform/pEmulatedDrive.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/pCdSector.h"

namespace vt::platform {

namespace {

constexpr uint8_t kStatusGood = 0x00;
constexpr uint8_t kStatusCheckCondition = 0x02;

// Sense keys and codes (SPC, MMC).
constexpr SenseCode kNoDisc{0x02, 0x3A, 0x00};
constexpr SenseCode kInvalidOpcode{0x05, 0x20, 0x00};
constexpr SenseCode kInvalidField{0x05, 0x24, 0x00};
constexpr SenseCode kLbaOutOfRange{0x05, 0x21, 0x00};
constexpr SenseCode kIllegalModeForTrack{0x05, 0x64, 0x00};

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
  static const std::vector<DriveModel> models = {
      {"standard", "VANTOREL", "EMULATED DRIVE", "1.00", kQuirkNone},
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
  bool failed = false;
  SenseCode sense;
  bool infoValid = false;
  uint32_t info = 0;

  void Fail(SenseCode s) {
    failed = true;
    sense = s;
  }
};

EmulatedDrive::EmulatedDrive(int index) : index_(index), model_(DriveModels().front()) {}
EmulatedDrive::~EmulatedDrive() = default;

const std::vector<EmulatedDrive::CommandRow>& EmulatedDrive::Commands() {
  static const std::vector<CommandRow> rows = {
      {0x00, 6, true, &EmulatedDrive::TestUnitReady},
      {0x03, 6, false, &EmulatedDrive::RequestSense},
      {0x12, 6, false, &EmulatedDrive::Inquiry},
      {0x28, 10, true, &EmulatedDrive::Read10},
      {0x43, 10, true, &EmulatedDrive::ReadToc},
      {0xBE, 12, true, &EmulatedDrive::ReadCd},
  };
  return rows;
}

bool EmulatedDrive::LoadFile(const std::string& path) {
  loadError_.clear();
  if (std::filesystem::path(path).extension() == ".vtdrive") return LoadManifest(path);
  auto disc = DiscImage::Load(path, loadError_);
  if (!disc) return false;
  InsertDisc(std::move(disc));
  return true;
}

bool EmulatedDrive::LoadManifest(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    loadError_ = "cannot open " + path;
    return false;
  }
  const auto dir = std::filesystem::path(path).parent_path();
  std::string line;
  int lineNo = 0;
  auto fail = [&](const std::string& why) {
    loadError_ = path + ":" + std::to_string(lineNo) + ": " + why;
    RemoveDisc();
    return false;
  };
  while (std::getline(in, line)) {
    ++lineNo;
    std::istringstream words(line);
    std::string key;
    if (!(words >> key) || key[0] == '#') continue;
    if (key == "disc") {
      std::string file;
      std::getline(words >> std::ws, file);
      std::filesystem::path p(file);
      if (p.is_relative()) p = dir / p;
      auto disc = DiscImage::Load(p.string(), loadError_);
      if (!disc) return fail(loadError_);
      InsertDisc(std::move(disc));
    } else if (key == "model") {
      std::string name;
      words >> name;
      const DriveModel* m = FindDriveModel(name);
      if (!m) return fail("unknown drive model " + name);
      SetModel(*m);
    } else if (key == "sense") {
      std::string range, code;
      words >> range >> code;
      FaultRule rule;
      unsigned k = 0, asc = 0, ascq = 0;
      long first = 0, last = 0;
      char dash = 0;
      std::istringstream r(range);
      if (!(r >> first)) return fail("bad sector range " + range);
      last = first;
      if (r >> dash && !(dash == '-' && r >> last)) return fail("bad sector range " + range);
      if (std::sscanf(code.c_str(), "%x/%x/%x", &k, &asc, &ascq) != 3) return fail("bad sense " + code);
      rule.first = int32_t(first);
      rule.last = int32_t(last);
      rule.sense = {uint8_t(k), uint8_t(asc), uint8_t(ascq)};
      AddFault(rule);
    } else if (key == "remove-after") {
      uint32_t n = 0;
      if (!(words >> n)) return fail("bad command count");
      RemoveAfterCommands(n);
    } else {
      return fail("unknown statement " + key);
    }
  }
  return true;
}

void EmulatedDrive::InsertDisc(std::unique_ptr<DiscImage> disc) {
  disc_ = std::move(disc);
  mode_ = ModeState{};
}

void EmulatedDrive::RemoveDisc() { disc_.reset(); }

int EmulatedDrive::SgIo(sg_io_hdr_t& hdr) {
  if (hdr.interface_id != 'S' || !hdr.cmdp || hdr.cmd_len == 0 || hdr.cmd_len > 16 ||
      (hdr.dxfer_len && !hdr.dxferp))
    return EINVAL;
  ++commandCount_;
  if (removeAfter_ && commandCount_ > removeAfter_) {
    RemoveDisc();
    removeAfter_ = 0;
  }
  Command c;
  c.cdb = {hdr.cmdp, hdr.cmd_len};
  if (hdr.dxfer_direction == SG_DXFER_TO_DEV)
    c.dataOut = {static_cast<const uint8_t*>(hdr.dxferp), hdr.dxfer_len};

  const auto& rows = Commands();
  const auto row = std::find_if(rows.begin(), rows.end(), [&](const CommandRow& r) { return r.opcode == c.cdb[0]; });
  if (row == rows.end() || hdr.cmd_len < row->cdbLength)
    c.Fail(kInvalidOpcode);
  else if (row->needsDisc && !disc_)
    c.Fail(kNoDisc);
  else
    (this->*row->handler)(c);

  uint32_t moved = 0;
  if (hdr.dxfer_direction == SG_DXFER_FROM_DEV || hdr.dxfer_direction == SG_DXFER_TO_FROM_DEV) {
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
  log_.push_back({std::vector<uint8_t>(c.cdb.begin(), c.cdb.end()), hdr.status, c.sense, moved});
  return 0;
}

bool EmulatedDrive::CheckFaults(Command& c, int32_t lba) {
  for (const auto& f : faults_) {
    if (f.kind == FaultKind::Sense && lba >= f.first && lba <= f.last) {
      c.Fail(f.sense);
      c.infoValid = true;
      c.info = uint32_t(lba);
      return false;
    }
  }
  return true;
}

void EmulatedDrive::TestUnitReady(Command&) {}

void EmulatedDrive::RequestSense(Command& c) {
  // The condition that still holds (no disc) wins over a latched one.
  SenseCode s = disc_ ? pending_ : kNoDisc;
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
  if (format == 0) format = c.cdb[9] >> 6;  // the older place of the format field
  const uint8_t startTrack = c.cdb[6];
  const uint32_t alloc = Be16(&c.cdb[7]);
  const auto& tracks = disc_->Tracks();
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
  a[2] = uint8_t(tracks.front().number);
  a[3] = uint8_t(tracks.back().number);
  auto descriptor = [&](uint8_t control, uint8_t number, int32_t lba) {
    const size_t at = a.size();
    a.resize(at + 8, 0);
    a[at + 1] = uint8_t(0x10 | control);
    a[at + 2] = number;
    address(&a[at + 4], lba);
  };
  if (format == 0) {
    if (startTrack > tracks.back().number && startTrack != 0xAA) return c.Fail(kInvalidField);
    for (const auto& t : tracks)
      if (t.number >= startTrack && startTrack != 0xAA) descriptor(t.control, uint8_t(t.number), t.start);
    descriptor(tracks.back().control & 0x04, 0xAA, disc_->LeadOut());
  } else if (format == 1) {
    // Session information: the first track of the last session.
    const auto& last = disc_->Sessions().back();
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

void EmulatedDrive::Read10(Command& c) {
  const int32_t lba = int32_t(Be32(&c.cdb[2]));
  const uint32_t count = Be16(&c.cdb[7]);
  const uint32_t block = mode_.blockLength;
  uint8_t raw[kRawSectorSize];
  for (uint32_t i = 0; i < count; ++i) {
    const int32_t at = lba + int32_t(i);
    if (!CheckFaults(c, at)) return;
    const DiscTrack* t = disc_->TrackAt(at);
    if (!t) return c.Fail(kLbaOutOfRange);
    if (t->mode == TrackMode::Audio && block != kRawSectorSize) return c.Fail(kIllegalModeForTrack);
    if (!disc_->ReadRaw(at, raw)) return c.Fail({0x03, 0x11, 0x00});
    // 2048: the user data (Mode 2 sectors are taken as Form 1, behind the
    // sub-header); 2336: everything after the header; 2352: the whole sector.
    const uint32_t from = block == kRawSectorSize ? 0 : block == 2336 ? 16 : t->mode == TrackMode::Mode2 ? 24 : 16;
    c.answer.insert(c.answer.end(), raw + from, raw + from + std::min(block, kRawSectorSize - from));
  }
}

bool EmulatedDrive::ReadSectorFields(Command& c, int32_t lba, uint8_t expectedType, uint8_t fields,
                                     uint8_t subChannel) {
  if (!CheckFaults(c, lba)) return false;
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
  uint8_t raw[kRawSectorSize];
  if (!disc_->ReadRaw(lba, raw)) {
    c.Fail({0x03, 0x11, 0x00});
    return false;
  }
  auto take = [&](uint32_t from, uint32_t to) { c.answer.insert(c.answer.end(), raw + from, raw + to); };
  if (t->mode == TrackMode::Audio) {
    if (fields & 0xF8) take(0, kRawSectorSize);
  } else {
    const bool mode2 = t->mode == TrackMode::Mode2;
    if (fields & 0x80) take(0, 12);
    if (fields & 0x20) take(12, 16);
    if (mode2 && (fields & 0x40) && expectedType >= 4) take(16, 24);
    const uint32_t userFrom = mode2 && expectedType >= 4 ? 24 : 16;
    const uint32_t userTo = mode2 ? (expectedType == 4 ? 2072 : kRawSectorSize) : 2064;
    if (fields & 0x10) take(userFrom, userTo);
    if ((fields & 0x08) && userTo < kRawSectorSize) take(userTo, kRawSectorSize);
  }
  const uint8_t c2 = (fields >> 1) & 3;
  if (c2 == 1) c.answer.insert(c.answer.end(), 294, 0);
  if (c2 == 2) c.answer.insert(c.answer.end(), 296, 0);
  if (subChannel == 2) {
    // Formatted Q: position of this sector in its track and on the disc.
    uint8_t q[16] = {};
    const Msf rel = LbaToMsf(lba - t->start - kLbaToMsfOffset);
    const Msf abs = LbaToMsf(lba);
    q[0] = uint8_t(t->control << 4 | 1);
    q[1] = ToBcd(uint8_t(t->number));
    q[2] = 1;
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

void EmulatedDrive::ReadCd(Command& c) {
  const uint8_t type = (c.cdb[1] >> 2) & 7;
  const int32_t lba = int32_t(Be32(&c.cdb[2]));
  const uint32_t count = Be24(&c.cdb[6]);
  for (uint32_t i = 0; i < count; ++i)
    if (!ReadSectorFields(c, lba + int32_t(i), type, c.cdb[9], c.cdb[10] & 7)) return;
}

}  // namespace vt::platform
