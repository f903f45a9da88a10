#include "disc/scsi/api_hal.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <span>
#include <string>

#include "platform/pTestPause.h"

namespace vt {

TScsiDrive::TScsiDrive(TScsiAbstractPort* port, int32_t address, char letter, uint8_t adapter, uint8_t pathId,
                       uint8_t target, uint8_t lun)
    : address(address), letter(letter), adapter(adapter), pathId(pathId), target(target), lun(lun), port(port) {}

TScsiDrive::~TScsiDrive() {
  if (port) port->ReleaseDrive(*this);
}

std::unique_ptr<TScsiDrive> TScsiAbstractPort::OpenDrive(char letter) {
  uint8_t adapter = 0, pathId = 0, target = 0, lun = 0;
  int32_t address = -1;
  if (!GetDriveAddress(letter, adapter, pathId, target, lun, address)) return nullptr;
  auto drive = std::make_unique<TScsiDrive>(this, address, letter, adapter, pathId, target, lun);
  drive->maxTransfer = GetMaxTransfer(*drive);
  return drive;
}

namespace {

// Additional sense code of fixed (0x70/0x71) or descriptor (0x72/0x73) sense.
int AdditionalSenseCode(const uint8_t* sense) {
  const uint8_t code = sense[0] & 0x7E;
  if (code == 0x70) return sense[12];
  if (code == 0x72) return sense[2];
  return -1;
}

constexpr int kAscInvalidOpcode = 0x20;
constexpr int kAscInvalidFieldInCdb = 0x24;
constexpr int kAscIllegalModeForTrack = 0x64;

// The bytes of a reading command that name sectors and counts (MMC-5 6.15,
// 6.17, 6.18, and the vendor CD-DA reads): first and last, inclusive.
struct TFieldRange {
  uint8_t first, last;
};
// A fixed table: the memo looks the fields up before every command to a drive
// that refused something, so the lookup allocates nothing.
std::span<const TFieldRange> AddressFields(uint8_t opcode) {
  static constexpr TFieldRange kRead10[] = {{2, 5}, {7, 8}};  // READ(10), and the vendor read D4
  static constexpr TFieldRange kRead12[] = {{2, 9}};          // READ(12), and the vendor reads D8 and D9
  static constexpr TFieldRange kReadCd[] = {{2, 8}};          // READ CD
  static constexpr TFieldRange kReadCdMsf[] = {{3, 8}};       // READ CD MSF
  switch (opcode) {
    case 0x28:
    case 0xD4: return kRead10;
    case 0xA8:
    case 0xD8:
    case 0xD9: return kRead12;
    case 0xBE: return kReadCd;
    case 0xB9: return kReadCdMsf;
    default: return {};
  }
}

}  // namespace

std::array<uint8_t, 16> TRefusalMemo::Key(const uint8_t* cdb, uint8_t cdbLength, bool opcodeOnly) {
  std::array<uint8_t, 16> key{};
  const uint8_t length = std::min<uint8_t>(cdbLength, 16);
  if (length == 0) return key;
  if (opcodeOnly) {
    key[0] = cdb[0];
    return key;
  }
  std::memcpy(key.data(), cdb, length);
  for (const TFieldRange& f : AddressFields(cdb[0]))
    for (uint8_t i = f.first; i <= f.last && i < length; ++i) key[i] = 0;
  return key;
}

bool TRefusalMemo::Recall(const uint8_t* cdb, uint8_t cdbLength, TDriveResult& result, uint8_t* sense) const {
  if (refusals_.empty() || cdbLength == 0) return false;
  const std::array<uint8_t, 16> whole = Key(cdb, cdbLength, false), opcode = Key(cdb, cdbLength, true);
  for (const TRefusal& r : refusals_) {
    // An opcode refusal (length 0) holds for every command of that opcode.
    if (r.length == 0 ? r.key != opcode : r.length != cdbLength || r.key != whole) continue;
    result = r.result;
    if (sense) std::memcpy(sense, r.sense.data(), kSenseSize);
    return true;
  }
  return false;
}

bool TRefusalMemo::RefusesOpcode(uint8_t opcode) const {
  return std::any_of(refusals_.begin(), refusals_.end(),
                     [opcode](const TRefusal& r) { return r.length == 0 && r.key[0] == opcode; });
}

void TRefusalMemo::Note(const uint8_t* cdb, uint8_t cdbLength, TDriveResult result, const uint8_t* sense) {
  if (result != dr::kIllegalRequest || !sense || cdbLength == 0 || refusals_.size() >= kMaxRefusals) return;
  const int asc = AdditionalSenseCode(sense);
  const bool modeOfEverySector = noCdSectors && asc == kAscIllegalModeForTrack;
  if (asc != kAscInvalidOpcode && asc != kAscInvalidFieldInCdb && !modeOfEverySector) return;
  TRefusal r;
  const bool opcodeOnly = asc == kAscInvalidOpcode;
  r.key = Key(cdb, cdbLength, opcodeOnly);
  r.length = opcodeOnly ? 0 : std::min<uint8_t>(cdbLength, 16);
  r.result = result;
  std::memcpy(r.sense.data(), sense, kSenseSize);
  refusals_.push_back(r);
}

namespace {

// Commands that ask about the drive rather than its medium: still served
// once the held disc is lost (a rescue puts the drive's parameters back, a
// properties sheet reads its identity).
bool ReadsMedium(uint8_t opcode) {
  switch (opcode) {
    case 0x03:  // REQUEST SENSE
    case 0x12:  // INQUIRY
    case 0x15:  // MODE SELECT(6)
    case 0x1A:  // MODE SENSE(6)
    case 0x1B:  // START STOP UNIT
    case 0x1E:  // PREVENT ALLOW MEDIUM REMOVAL
    case 0x46:  // GET CONFIGURATION
    case 0x4A:  // GET EVENT STATUS NOTIFICATION
    case 0x55:  // MODE SELECT(10)
    case 0x5A:  // MODE SENSE(10)
    case 0xA0:  // REPORT LUNS
    case 0xAC:  // GET PERFORMANCE
    case 0xBB:  // SET CD SPEED
    case 0xBD:  // MECHANISM STATUS
      return false;
    default:
      return true;
  }
}

// READ(6), READ(10), READ(12), READ CD MSF, READ CD and the vendor CD-DA
// reads: the commands that read sectors of the disc.
bool ReadsSectors(uint8_t opcode) {
  switch (opcode) {
    case 0x08:
    case 0x28:
    case 0xA8:
    case 0xB9:
    case 0xBE:
    case 0xD4:
    case 0xD8:
    case 0xD9: return true;
    default: return false;
  }
}

// The first sector a reading command names by its logical address (bytes
// 2-5); -1 for the others.
int64_t FirstSectorOf(const uint8_t* cdb, uint8_t cdbLength) {
  switch (cdb[0]) {
    case 0x28:
    case 0xA8:
    case 0xBE:
    case 0xD4:
    case 0xD8:
      if (cdbLength < 6) return -1;
      return int64_t(uint32_t(cdb[2]) << 24 | uint32_t(cdb[3]) << 16 | uint32_t(cdb[4]) << 8 | cdb[5]);
    default: return -1;
  }
}

// What a command that would read the lost disc answers: NOT READY, medium
// not present, as a drive without the disc would.
TDriveResult RefuseLostMedium(TScsiDrive& drive) {
  std::memset(drive.sense, 0, sizeof drive.sense);
  drive.sense[0] = 0x70;
  drive.sense[2] = 0x02;
  drive.sense[7] = 10;
  drive.sense[12] = 0x3A;
  drive.transferred = 0;
  return dr::kNotReady;
}

void NoteLoss(TScsiDrive& drive, TMediumLoss why) {
  if (drive.LoseMedium(why) && drive.OnMediumLost) drive.OnMediumLost(drive);
}

// Whether the drive still holds the disc its reader analysed, asked by the
// reader; its commands go out as they are, unguarded.
bool HoldsSameMedium(TScsiDrive& drive) {
  if (!drive.medium.same) return false;
  struct Checking {
    TMediumHold& hold;
    explicit Checking(TMediumHold& h) : hold(h) { hold.checking = true; }
    ~Checking() { hold.checking = false; }
  } checking(drive.medium);
  return drive.medium.same();
}

TDriveResult Send(TScsiDrive& drive, const uint8_t* cdb, uint8_t cdbLength, void* data, uint32_t dataLength,
                  uint8_t direction, int32_t timeout) {
  TDriveResult result = dr::kFailed;
  if (drive.OnBeforeCommand) drive.OnBeforeCommand(drive, cdb, cdbLength, data, dataLength, direction, timeout);
  drive.transferred = dataLength;
  drive.port->SendCommand(drive, cdb, cdbLength, data, dataLength, direction, timeout, drive.sense, result);
  if (drive.OnAfterCommand) drive.OnAfterCommand(drive, cdb, cdbLength, data, dataLength, direction, timeout);
  // A unit attention tells of a medium change or a reset: what the drive
  // refused before may be served now.
  if (result == dr::kUnitAttention)
    drive.ForgetMedium();
  else
    drive.refusals.Note(cdb, cdbLength, result, drive.sense);
  return result;
}

// A held disc's reads answered "out of range" inside the disc are checked
// against the disc at the first and then at every this many.
constexpr uint32_t kOutOfRangeChecks = 8;
// A command that meets a reset or another attention after which the disc
// is the same is sent again, at most this many times.
constexpr int kAttentionsResent = 4;

}  // namespace

TMediumEvent MediumEventOf(TDriveResult result, const uint8_t* sense) {
  const int asc = sense ? AdditionalSenseCode(sense) : -1;
  if (result == dr::kNotReady) return asc == 0x3A ? TMediumEvent::Gone : TMediumEvent::None;
  if (result == dr::kUnitAttention)
    return asc == 0x3A ? TMediumEvent::Gone : asc == 0x28 ? TMediumEvent::Changed : TMediumEvent::Attention;
  if (result == dr::kIllegalRequest && asc == 0x21) return TMediumEvent::OutOfRange;
  return TMediumEvent::None;
}

void TScsiDrive::HoldMedium(const void* holder, int64_t end, std::function<bool()> same) {
  medium = TMediumHold{};
  medium.held = true;
  medium.holder = holder;
  medium.end = std::max<int64_t>(end, 0);
  medium.same = std::move(same);
}

void TScsiDrive::ReleaseMedium(const void* holder) {
  if (medium.holder == holder) medium = TMediumHold{};
}

bool TScsiDrive::LoseMedium(TMediumLoss why) {
  if (!medium.held || medium.lost) return false;
  medium.lost = true;
  medium.why = why;
  return true;
}

TDriveResult ExecCommand(TScsiDrive& drive, const uint8_t* cdb, uint8_t cdbLength, void* data,
                         uint32_t dataLength, uint8_t direction, int32_t timeout) {
  for (int attentions = 0;; ++attentions) {
    std::memset(drive.sense, 0, sizeof drive.sense);
    drive.transferred = 0;
    drive.stopped = false;
    if (!drive.port) return dr::kFailed;
    if (drive.port->commandHook && drive.port->commandHook(drive) == dr::kStop) {
      drive.stopped = true;
      return dr::kStop;
    }
    const bool guarded = drive.medium.held && !drive.medium.checking && cdbLength > 0;
    const bool readsMedium = cdbLength > 0 && ReadsMedium(cdb[0]);
    if (guarded && drive.medium.lost && readsMedium) return RefuseLostMedium(drive);
    TDriveResult result = dr::kFailed;
    if (drive.refusals.Recall(cdb, cdbLength, result, drive.sense)) return result;
    if (guarded && ReadsSectors(cdb[0])) {
      ++drive.medium.reads;
      if (platform::PauseWanted("read")) platform::PauseAt("read", std::to_string(drive.medium.reads));
    }
    result = Send(drive, cdb, cdbLength, data, dataLength, direction, timeout);
    if (!guarded) return result;
    switch (MediumEventOf(result, drive.sense)) {
      case TMediumEvent::None:
        return result;
      case TMediumEvent::OutOfRange: {
        // Reads inside the disc that fall outside the drive's medium: the
        // disc may be another, shorter one that no attention told of.
        const int64_t first = FirstSectorOf(cdb, cdbLength);
        if (first < 0 || first >= drive.medium.end || drive.medium.outOfRange++ % kOutOfRangeChecks != 0 ||
            HoldsSameMedium(drive))
          return result;
        NoteLoss(drive, TMediumLoss::Changed);
        return RefuseLostMedium(drive);
      }
      case TMediumEvent::Attention:
        // A reset or a power-on: the disc may be the one analysed, or not.
        if (attentions < kAttentionsResent && HoldsSameMedium(drive)) continue;
        NoteLoss(drive, TMediumLoss::Changed);
        break;
      case TMediumEvent::Gone:
        NoteLoss(drive, TMediumLoss::Removed);
        break;
      case TMediumEvent::Changed:
        NoteLoss(drive, TMediumLoss::Changed);
        break;
    }
    if (readsMedium) return RefuseLostMedium(drive);
    // A command about the drive itself that an attention kept from running
    // runs now; one the drive answered otherwise keeps its answer.
    if (result != dr::kUnitAttention || attentions >= kAttentionsResent) return result;
  }
}

void FrameCdb6(uint8_t cdb[6], uint8_t opcode, uint32_t field24, uint8_t byte4) {
  cdb[0] = opcode;
  cdb[1] = uint8_t((field24 >> 16) & 0x1F);
  cdb[2] = uint8_t(field24 >> 8);
  cdb[3] = uint8_t(field24);
  cdb[4] = byte4;
  cdb[5] = 0;
}

void FrameCdb10(uint8_t cdb[10], uint8_t opcode, uint8_t byte1, uint32_t field32, uint8_t byte6, uint16_t length16) {
  cdb[0] = opcode;
  cdb[1] = byte1 & 0x1F;
  for (int i = 0; i < 4; ++i) cdb[2 + i] = uint8_t(field32 >> (24 - 8 * i));
  cdb[6] = byte6;
  cdb[7] = uint8_t(length16 >> 8);
  cdb[8] = uint8_t(length16);
  cdb[9] = 0;
}

void FrameCdb12(uint8_t cdb[12], uint8_t opcode, uint8_t byte1, uint32_t field32, uint32_t length32,
                uint8_t byte10) {
  cdb[0] = opcode;
  cdb[1] = byte1 & 0x1F;
  for (int i = 0; i < 4; ++i) {
    cdb[2 + i] = uint8_t(field32 >> (24 - 8 * i));
    cdb[6 + i] = uint8_t(length32 >> (24 - 8 * i));
  }
  cdb[10] = byte10;
  cdb[11] = 0;
}

TDriveResult SendCdb6(TScsiDrive& drive, uint8_t opcode, uint32_t field24, uint8_t byte4, void* data,
                      uint32_t dataLength, uint8_t direction, int32_t timeout) {
  uint8_t cdb[6];
  FrameCdb6(cdb, opcode, field24, byte4);
  return ExecCommand(drive, cdb, 6, data, dataLength, direction, timeout);
}

TDriveResult SendCdb10(TScsiDrive& drive, uint8_t opcode, uint8_t byte1, uint32_t field32, uint8_t byte6,
                       uint16_t length16, void* data, uint32_t dataLength, uint8_t direction, int32_t timeout) {
  uint8_t cdb[10];
  FrameCdb10(cdb, opcode, byte1, field32, byte6, length16);
  return ExecCommand(drive, cdb, 10, data, dataLength, direction, timeout);
}

TDriveResult SendCdb12(TScsiDrive& drive, uint8_t opcode, uint8_t byte1, uint32_t field32, uint32_t length32,
                       uint8_t byte10, void* data, uint32_t dataLength, uint8_t direction, int32_t timeout) {
  uint8_t cdb[12];
  FrameCdb12(cdb, opcode, byte1, field32, length32, byte10);
  return ExecCommand(drive, cdb, 12, data, dataLength, direction, timeout);
}

bool IsCommandOk(const TScsiDrive* drive, TDriveResult result) {
  if (!drive || !drive->port) return false;
  if (result == dr::kOk || result == dr::kRecovered) return true;
  return result == dr::kDataOverrun && drive->port->Kind() != TScsiPortKind::Aspi;
}

namespace {

// Key 0 in fixed format (SPC 4.5.3): filemark, end of medium, incorrect
// length, then the top bit of the information field.
TDriveResult KeyZeroResult(bool filemark, bool eom, bool ili, bool infoTop) {
  if (filemark) return dr::kFilemark;
  if (eom) return dr::kEndOfMedium;
  if (ili) return dr::kIncorrectLength;
  if (infoTop) return dr::kInfoTopBit;
  return dr::kNoSenseKey;
}

// Descriptor format (SPC 4.5.2): key in byte 1; the key-0 marks come from the
// stream-commands descriptor (type 4) and the information descriptor (type 0).
TDriveResult DescriptorSenseToResult(const uint8_t* sense, size_t size) {
  const uint8_t key = size > 1 ? sense[1] & 0x0F : 0;
  if (key) return dr::kSenseBase + key;
  bool filemark = false, eom = false, ili = false, infoTop = false;
  const size_t end = size > 7 ? std::min<size_t>(size, 8 + size_t(sense[7])) : 0;
  for (size_t pos = 8; pos + 2 <= end;) {
    const uint8_t type = sense[pos], len = sense[pos + 1];
    if (type == 0x04 && pos + 3 < end) {
      filemark = sense[pos + 3] & 0x80;
      eom = sense[pos + 3] & 0x40;
      ili = sense[pos + 3] & 0x20;
    } else if (type == 0x00 && pos + 4 < end) {
      infoTop = (sense[pos + 2] & 0x80) && (sense[pos + 4] & 0x80);
    }
    pos += 2 + size_t(len);
  }
  return KeyZeroResult(filemark, eom, ili, infoTop);
}

}  // namespace

TDriveResult ScsiStatusToResult(uint8_t scsiStatus) {
  switch (scsiStatus) {
    case 0x04: return dr::kConditionMet;
    case 0x08: return dr::kStatusBusy;
    case 0x10: return dr::kIntermediate;
    case 0x14: return dr::kIntermediateConditionMet;
    case 0x18: return dr::kReservationConflict;
    case 0x22: return dr::kCommandTerminated;
    case 0x28: return dr::kTaskSetFull;
    default: return dr::kFailed;
  }
}

TDriveResult SenseToResult(const uint8_t* sense, size_t size, TScsiPortKind kind) {
  if (size == 0 || sense[0] == 0) {
    if (kind == TScsiPortKind::Aspi) return dr::kOk;
    if (kind == TScsiPortKind::VxD) return dr::kSenseEmpty;
    return dr::kNoFixedSense;
  }
  const uint8_t code = sense[0] & 0x7E;
  if (code == 0x72) return DescriptorSenseToResult(sense, size);
  if (code != 0x70) return dr::kNoFixedSense;
  const uint8_t b2 = size > 2 ? sense[2] : 0;
  if (b2 & 0x0F) return dr::kSenseBase + (b2 & 0x0F);
  return KeyZeroResult(b2 & 0x80, b2 & 0x40, b2 & 0x20, size > 3 && (sense[3] & 0x80));
}

}  // namespace vt
