#include "disc/scsi/dScsiAll.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "foundation/kBytes.h"

namespace vt {

namespace {

constexpr uint8_t kPageErrorRecovery = 0x01;
constexpr uint8_t kPageMrw = 0x03;
constexpr uint8_t kPageCapabilities = 0x2A;
constexpr uint8_t kAllPages = 0x3F;
constexpr uint32_t kRawSector = 2352;

bool Ok(TDriveContext& ctx, TDriveResult r) { return IsCommandOk(ctx.drive, r); }

// The two forms of a mode parameter list (SPC-3 7.4.3): the header of the
// 10-byte commands (8 bytes, 16-bit lengths) or of the 6-byte ones (4 bytes,
// 8-bit lengths), then the block descriptors, then the pages. Everything
// else the routines below do is the same in both forms.
struct TModeList {
  TModeForm form;
  uint32_t header;            // bytes of the header: the block descriptors start here
  uint32_t descriptorLength;  // where the block descriptor length stands
  uint32_t kept;              // the medium type and device-specific bytes that a
  uint32_t keptLength;        // select carries over from the sense before it
  uint32_t allocation;        // the most bytes a sense asks for, and a select sends
  // The most a sense of one page asks for: the header, more block
  // descriptors than any drive sends (one, of 8 or 16 bytes) and the
  // largest page (its length is one byte). The buffer is cleared that far
  // before each, not the 64 KB of a whole list: the error-recovery page is
  // asked for around every folder a copy reads.
  uint32_t pageAllocation;
};
constexpr TModeList kModeList10{TModeForm::Ten, 8, 6, 2, 4, 0xFFFF, 8 + 255 + 257};
constexpr TModeList kModeList6{TModeForm::Six, 4, 3, 1, 2, 255, 255};

const TModeList& ListOf(TModeForm form) { return form == TModeForm::Ten ? kModeList10 : kModeList6; }
bool Ten(const TModeList& list) { return list.form == TModeForm::Ten; }

// A length field of the header (the mode data length at 0, the block
// descriptor length): two bytes big-endian in the 10-byte form, one byte in
// the 6-byte form.
uint32_t LengthAt(const uint8_t* data, const TModeList& list, uint32_t at) {
  return Ten(list) ? uint32_t(data[at]) << 8 | data[at + 1] : data[at];
}
void PutLength(uint8_t* data, const TModeList& list, uint32_t at, uint32_t value) {
  if (Ten(list)) data[at++] = uint8_t(value >> 8);
  data[at] = uint8_t(value);
}

// Where the first page of the answer in the buffer starts.
uint32_t FirstPage(const TDriveContext& ctx, const TModeList& list) {
  return list.header + LengthAt(ctx.buffer, list, list.descriptorLength);
}

// MODE SENSE with block descriptors allowed, then without (some drives
// refuse DBD clear), asking for at most allocation bytes.
bool Sense(TDriveContext& ctx, const TModeList& list, uint8_t pc, uint8_t page, uint32_t allocation) {
  for (bool dbd : {false, true})
    if (Ok(ctx, Ten(list) ? ModeSense10(ctx, dbd, pc, page, allocation) : ModeSense6(ctx, dbd, pc, page, allocation)))
      return true;
  return false;
}
bool SensePage(TDriveContext& ctx, const TModeList& list, uint8_t pc, uint8_t page) {
  return Sense(ctx, list, pc, page, list.pageAllocation);
}

// Builds a parameter list of `length` bytes in the zeroed buffer and sends
// it, with its mode data length set, then cleared, or the other way round;
// `fill` writes the list.
template <typename Fill>
bool SelectTwice(TDriveContext& ctx, const TModeList& list, uint32_t length, Fill fill, bool lengthFirst) {
  for (bool withLength : {lengthFirst, !lengthFirst}) {
    ctx.Zero(length);
    fill();
    PutLength(ctx.buffer, list, 0, withLength ? length - (Ten(list) ? 2 : 1) : 0);
    if (Ok(ctx, Ten(list) ? ModeSelect10(ctx, true, false, length) : ModeSelect6(ctx, true, false, length)))
      return true;
  }
  return false;
}

// Copies the header bytes a select carries over from `from` into the list being built.
void CarryHeader(uint8_t* list, const TModeList& form, const uint8_t* from) {
  std::memcpy(list + form.kept, from + form.kept, form.keptLength);
}

bool SetErrorRecoveryBy(TDriveContext& ctx, TModeForm form, uint8_t flags, uint8_t retryCount) {
  const TModeList& list = ListOf(form);
  uint8_t f = 0, r = 0, header[8];
  if (!GetErrorRecovery(ctx, form, 0, f, r)) return false;
  std::memcpy(header, ctx.buffer, list.header);
  uint8_t* b = ctx.buffer;
  const uint32_t page = list.header;
  return SelectTwice(
      ctx, list, page + 8,
      [&] {
        CarryHeader(b, list, header);
        b[page] = kPageErrorRecovery;
        b[page + 1] = 6;
        b[page + 2] = flags;
        b[page + 3] = retryCount;
      },
      true);
}

bool ReadRecovery(TDriveContext& ctx, uint8_t pc, uint8_t& flags, uint8_t& retry, TModeForm& form) {
  for (TModeForm f : {TModeForm::Ten, TModeForm::Six}) {
    form = f;
    if (GetErrorRecovery(ctx, f, pc, flags, retry)) return true;
  }
  return false;
}

// The block length of the block descriptor (and the density code), with the
// list's other bytes as the drive last reported them.
bool SetBlockLength(TDriveContext& ctx, TModeForm form, uint8_t density, uint16_t blockLength) {
  const TModeList& list = ListOf(form);
  if (!ctx.buffer || !Sense(ctx, list, 0, kAllPages, list.allocation)) return false;
  uint8_t header[8];
  std::memcpy(header, ctx.buffer, list.header);
  uint8_t* b = ctx.buffer;
  const uint32_t descriptor = list.header;
  return SelectTwice(
      ctx, list, descriptor + 8,
      [&] {
        CarryHeader(b, list, header);
        PutLength(b, list, list.descriptorLength, 8);
        b[descriptor] = density;
        b[descriptor + 6] = uint8_t(blockLength >> 8);
        b[descriptor + 7] = uint8_t(blockLength);
      },
      false);
}

// The mode parameters SaveModeParameters kept, with their form and size;
// null when none were kept.
const uint8_t* KeptList(const TDriveContext& ctx, const TModeList*& list, uint32_t& size) {
  if (ctx.kept10Valid) {
    list = &kModeList10;
    size = kTransferSize;
    return ctx.kept10.get();
  }
  if (ctx.kept6Valid) {
    list = &kModeList6;
    size = kKept6Size;
    return ctx.kept6;
  }
  return nullptr;
}

}  // namespace

bool GetErrorRecovery(TDriveContext& ctx, TModeForm form, uint8_t pc, uint8_t& flags, uint8_t& retryCount) {
  const TModeList& list = ListOf(form);
  if (!ctx.buffer || !SensePage(ctx, list, pc, kPageErrorRecovery)) return false;
  const uint32_t at = FirstPage(ctx, list);
  if (at + 3 >= list.pageAllocation || ctx.buffer[at] != kPageErrorRecovery) return false;
  flags = ctx.buffer[at + 2];
  retryCount = ctx.buffer[at + 3];
  if (pc == 1 && ctx.drive) ctx.drive->retryCountMask = retryCount;
  return true;
}

bool SetErrorRecovery(TDriveContext& ctx, uint8_t flags, uint8_t retryCount) {
  return SetErrorRecoveryBy(ctx, TModeForm::Ten, flags, retryCount) ||
         SetErrorRecoveryBy(ctx, TModeForm::Six, flags, retryCount);
}

bool SetTransferBlockMode(TDriveContext& ctx, uint8_t& oldFlags, uint8_t& oldRetryCount) {
  TModeForm form = TModeForm::Ten;
  if (!ReadRecovery(ctx, 0, oldFlags, oldRetryCount, form)) return false;
  uint8_t maskFlags = 0, maskRetry = 0;
  const bool masked = GetErrorRecovery(ctx, form, 1, maskFlags, maskRetry);
  if (masked && ((oldFlags | kErrorRecoveryTb) & maskFlags))
    SetErrorRecoveryBy(ctx, form, oldFlags | kErrorRecoveryTb, 0);
  return true;
}

bool TryGetReadRetryCount(TDriveContext& ctx, uint8_t& count) {
  uint8_t flags = 0;
  TModeForm form = TModeForm::Ten;
  return ReadRecovery(ctx, 0, flags, count, form);
}

uint8_t GetReadRetryCount(TDriveContext& ctx) {
  uint8_t count = 0;
  return TryGetReadRetryCount(ctx, count) ? count : 0;
}

bool ReadRetryCountFixed(const TDriveContext& ctx) { return ctx.drive && ctx.drive->retryCountMask == 0; }

bool SetReadRetryCount(TDriveContext& ctx, uint8_t count) {
  uint8_t flags = 0, retry = 0, maskFlags = 0, maskRetry = 0;
  // The drive said which bits it lets change: a count it would not take is
  // not asked for again around every folder.
  const int16_t known = ctx.drive ? ctx.drive->retryCountMask : int16_t(-1);
  if (known >= 0 && !(count & known)) return true;
  TModeForm form = TModeForm::Ten;
  if (!ReadRecovery(ctx, 0, flags, retry, form)) return false;
  // Already in place: the readers set and put back the count around every
  // folder, and the drive gains nothing from a MODE SELECT that changes nothing.
  if (retry == count) return true;
  if (known >= 0)
    maskRetry = uint8_t(known);
  else if (!GetErrorRecovery(ctx, form, 1, maskFlags, maskRetry))
    return false;
  if (!(count & maskRetry)) return true;
  return SetErrorRecoveryBy(ctx, form, flags, count);
}

TDriveResult GetMrwAddressSpace(TDriveContext& ctx, uint8_t& gaa) {
  const TDriveResult r = ModeSense10(ctx, true, 0, kPageMrw, 16);
  if (Ok(ctx, r)) gaa = ctx.buffer[11] & 1;
  return r;
}

bool SetMrwAddressSpace(TDriveContext& ctx, uint8_t gaa) {
  uint8_t current = 0;
  if (!Ok(ctx, GetMrwAddressSpace(ctx, current))) return false;
  if (current == (gaa & 1)) return true;
  uint8_t header[8];
  std::memcpy(header, ctx.buffer, kModeList10.header);
  uint8_t* b = ctx.buffer;
  return SelectTwice(
      ctx, kModeList10, 16,
      [&] {
        CarryHeader(b, kModeList10, header);
        b[8] = kPageMrw;
        b[9] = 6;
        b[11] = gaa & 1;
      },
      true);
}

bool ReadCapabilitiesPage(TDriveContext& ctx, TModeForm form) {
  const TModeList& list = ListOf(form);
  if (!ctx.buffer || !SensePage(ctx, list, 0, kPageCapabilities)) return false;
  const uint32_t at = FirstPage(ctx, list);
  // The page, header and all, lies within the answer.
  if (at + 2 > list.pageAllocation || ctx.buffer[at] != kPageCapabilities) return false;
  const uint32_t length = uint32_t(ctx.buffer[at + 1]) + 2;
  if (at + length > list.pageAllocation) return false;
  std::memmove(ctx.buffer, ctx.buffer + at, length);
  return true;
}

void SaveModeParameters(TDriveContext& ctx) {
  ctx.kept6Valid = ctx.kept10Valid = false;
  if (!ctx.buffer) return;
  if (!ctx.kept10) ctx.kept10.reset(new (std::nothrow) uint8_t[kTransferSize]);
  if (!ctx.kept10) return;
  if (Sense(ctx, kModeList10, 0, kPageErrorRecovery, kModeList10.allocation)) {
    std::memcpy(ctx.kept10.get(), ctx.buffer, kTransferSize);
    ctx.kept10Valid = true;
  } else if (Sense(ctx, kModeList6, 0, kPageErrorRecovery, kModeList6.allocation)) {
    std::memcpy(ctx.kept6, ctx.buffer, kKept6Size);
    ctx.kept6Valid = true;
  }
}

namespace {
// Mode data length and the pages' PS bits are reserved in MODE SELECT (SPC
// 7.4.3, 7.4.5); drives that check them refuse the whole list.
void ClearReserved(uint8_t* data, const TModeList& list, uint32_t pageStart, uint32_t end) {
  PutLength(data, list, 0, 0);
  for (uint32_t at = pageStart; at + 2 <= end && (data[at] || data[at + 1]); at += 2u + data[at + 1])
    data[at] &= 0x7F;
}
}  // namespace

bool RestoreModeParameters(TDriveContext& ctx) {
  if (!ctx.buffer) return false;
  const TModeList* list = nullptr;
  uint32_t size = 0;
  const uint8_t* kept = KeptList(ctx, list, size);
  if (!kept) return true;
  // The list as long as its mode data length says (at least the header, the
  // block descriptors and 8 bytes after them), then only that least.
  const uint32_t dataLength = LengthAt(kept, *list, 0) + (Ten(*list) ? 2 : 1);
  const uint32_t descriptors = LengthAt(kept, *list, list->descriptorLength);
  const uint32_t least = descriptors + list->header + 8;
  const uint32_t full = std::min(std::max(dataLength, least), list->allocation);
  for (uint32_t length : {full, std::min(least, list->allocation)}) {
    if (size < kTransferSize) ctx.Zero(kTransferSize);
    std::memcpy(ctx.buffer, kept, size);
    ClearReserved(ctx.buffer, *list, list->header + descriptors, length);
    if (Ok(ctx, Ten(*list) ? ModeSelect10(ctx, true, false, length) : ModeSelect6(ctx, true, false, length)))
      return true;
  }
  return false;
}

bool SetDensity(TDriveContext& ctx, bool useKept, uint8_t density, const uint8_t* extra, uint32_t extraLength) {
  if (!ctx.buffer) return false;
  const TModeList* list = nullptr;
  uint32_t size = 0;
  const uint8_t* kept = KeptList(ctx, list, size);
  if (!kept) return false;
  const uint32_t descriptor = list->header;
  const uint8_t keptDensity = LengthAt(kept, *list, list->descriptorLength) ? kept[descriptor] : 0;
  extraLength = std::min<uint32_t>(extraLength, list->allocation - (descriptor + 8));
  uint8_t* b = ctx.buffer;
  return SelectTwice(
      ctx, *list, descriptor + 8 + extraLength,
      [&] {
        CarryHeader(b, *list, kept);
        PutLength(b, *list, list->descriptorLength, 8);
        b[descriptor] = useKept ? keptDensity : density;
        b[descriptor + 6] = uint8_t(kRawSector >> 8);
        b[descriptor + 7] = uint8_t(kRawSector);
        if (extraLength) std::memcpy(b + descriptor + 8, extra, extraLength);
      },
      false);
}

bool RestoreBlockLength(TDriveContext& ctx) {
  const TModeList* list = nullptr;
  uint32_t size = 0;
  const uint8_t* kept = KeptList(ctx, list, size);
  // Nothing kept, or the drive had a block descriptor of its own: nothing to put back.
  if (!kept || LengthAt(kept, *list, list->descriptorLength)) return true;
  return SetBlockLength(ctx, list->form, 0, 2048);
}

bool ReadAudioSectors(TDriveContext& ctx, uint32_t lba, uint32_t count, int method) {
  const uint32_t length = count * kRawSector;
  TDriveResult r = dr::kFailed;
  switch (method) {
    case armReadCdRaw: {
      TReadCdFields f;
      f.sync = f.header = f.subHeader = f.userData = true;
      r = ReadCd(ctx, lba, count, 1, 0, f, length);
      break;
    }
    case armRead10:
      r = Read10(ctx, false, true, lba, uint16_t(count), length);
      break;
    case armVendorD8:
      r = ReadCdDaD8(ctx, lba, count, length);
      break;
    case armVendorD9:
      r = ReadCdDaD9(ctx, FramesToMsf(lba + 150), FramesToMsf(lba + count + 150), length);
      break;
    case armVendorD4:
      r = ReadCdDaD4(ctx, lba, uint16_t(count), length);
      break;
    default:
      r = ReadCd(ctx, lba, count, 1, 0, TReadCdFields{}, length);
      break;
  }
  // Good status with fewer bytes than the blocks hold is no read: the rest
  // of the buffer still holds the samples of an earlier command.
  return Ok(ctx, r) && ctx.drive->transferred >= length;
}

bool SameMsf(uint32_t a, uint32_t b) { return (a & 0xFFFFFF) == (b & 0xFFFFFF); }

uint32_t BcdToBin(uint32_t msf) {
  uint32_t out = 0;
  for (int shift = 16; shift >= 0; shift -= 8) {
    const uint8_t v = uint8_t(msf >> shift);
    const uint8_t hi = v >> 4, lo = v & 0x0F;
    const uint32_t bin = hi <= 9 && lo <= 9 ? hi * 10u + lo : 0;
    out |= bin << shift;
  }
  return out;
}

bool ReadTocAndSessions(TDriveContext& ctx, TSessionTable& sessions) {
  TTocData toc;
  if (!Ok(ctx, ReadTocMsf(ctx, toc))) return false;
  if (!Ok(ctx, ReadFullToc(ctx, sessions)) || sessions.count < 1) return false;
  TSessionEntry& last = sessions.entries[sessions.count - 1];
  if (SameMsf(last.leadOutStart, toc.leadOut)) return true;
  // Some drives answer the full TOC in BCD while the plain TOC is binary:
  // convert only when the converted lead-out matches the plain one.
  if (!SameMsf(BcdToBin(last.leadOutStart), toc.leadOut)) return false;
  for (int i = 0; i < sessions.count; ++i) {
    TSessionEntry& e = sessions.entries[i];
    e.firstTrack = int32_t(BcdToBin(uint32_t(e.firstTrack) & 0xFF));
    e.lastTrack = int32_t(BcdToBin(uint32_t(e.lastTrack) & 0xFF));
    e.leadOutStart = BcdToBin(e.leadOutStart);
    for (uint32_t* p : {&e.nextProgramArea, &e.maxLeadOutStart, &e.firstLeadInStart})
      if (*p != kNoPoint) *p = BcdToBin(*p);
  }
  return true;
}

namespace {

// Additional sense code of the drive's last answer (fixed or descriptor
// format); -1 without one.
int LastAsc(const TScsiDrive& drive) {
  const uint8_t code = drive.sense[0] & 0x7E;
  return code == 0x70 ? drive.sense[12] : code == 0x72 ? drive.sense[2] : -1;
}

// A drive that has just been given a disc may answer NOT READY before its
// unit attention (an ATAPI drive says "medium not present" once), or while
// it spins up ("becoming ready"). As the kernel's sr driver does, the drive
// is asked again with TEST UNIT READY until the attention has passed and it
// is ready, it says "medium not present" twice in a row (an empty drive), or
// the time is up. True when it became ready.
bool AwaitReady(TDriveContext& ctx) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kMostWait = std::chrono::seconds(8);
  constexpr auto kPause = std::chrono::milliseconds(100);
  const auto until = Clock::now() + kMostWait;
  bool noMedium = LastAsc(*ctx.drive) == 0x3A;
  for (;;) {
    const TDriveResult r = TestUnitReady(ctx);
    if (Ok(ctx, r)) return true;
    if (r == dr::kUnitAttention) {
      noMedium = false;
    } else if (r != dr::kNotReady) {
      return false;
    } else if (LastAsc(*ctx.drive) == 0x3A) {
      if (noMedium) return false;
      noMedium = true;
    } else if (LastAsc(*ctx.drive) == 0x04) {
      // Becoming ready: given a moment.
      noMedium = false;
      if (Clock::now() >= until) return false;
      std::this_thread::sleep_for(kPause);
    } else {
      return false;
    }
    if (Clock::now() >= until) return false;
  }
}

}  // namespace

bool IsDriveReady(TDriveContext& ctx) {
  TTocData toc;
  bool read = false;
  return IsDriveReady(ctx, toc, read);
}

bool IsDriveReady(TDriveContext& ctx, TTocData& toc, bool& tocRead) {
  // A unit attention (a disc was loaded, the drive was reset) answers the
  // first command after the event in place of running it, and says nothing
  // about the disc (SPC-4 5.14): ask again. A drive may have several queued.
  constexpr int kUnitAttentionRetries = 4;
  TDriveResult r = ReadToc(ctx, toc);
  for (int i = 0; r == dr::kUnitAttention && i < kUnitAttentionRetries; ++i) r = ReadToc(ctx, toc);
  if (r == dr::kNotReady && ctx.drive && AwaitReady(ctx)) {
    r = ReadToc(ctx, toc);
    for (int i = 0; r == dr::kUnitAttention && i < kUnitAttentionRetries; ++i) r = ReadToc(ctx, toc);
  }
  tocRead = Ok(ctx, r);
  if (tocRead) return true;
  return r != dr::kNotReady && r != dr::kDeviceIoError;
}

bool InquiryOk(TDriveContext& ctx) { return Ok(ctx, Inquiry(ctx, false, 0, 255)); }

void ReadDiscUpc(TDriveContext& ctx, std::string& text) {
  if (!Ok(ctx, ReadMediaCatalogNumber(ctx, text, 255))) text.clear();
}

bool SetReadSpeed(TDriveContext& ctx, uint16_t kbps) { return Ok(ctx, SetCdSpeed(ctx, kbps, 0)); }

}  // namespace vt
