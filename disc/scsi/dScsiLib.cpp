/*
 * Builds single MMC commands, sends them through the context's aligned transfer buffer and decodes
 * the answers into tables: the plain and full TOC with their sessions, the media catalog number,
 * features and the current profile, disc and track information, and the CD reads. Each command
 * first checks Ready, clears the part of the buffer the answer may fill, and sends through
 * SendCdb6/10/12 with the drive's first timeout. It then decodes no more than the bytes the drive
 * reports as transferred. The context's alternate flag, set for one call by AlternateFor, switches
 * the TOC to MSF addresses and the reads to their MSF opcodes.
 */
#include "disc/scsi/dScsiLib.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/kBytes.h"

namespace vt {

namespace {

constexpr uint32_t kTocAllocation = 804;  // 4 + 100 descriptors of 8 bytes
constexpr uint32_t kCatalogAllocation = 24;
constexpr uint32_t kDiscInfoAllocation = 34;
constexpr uint32_t kTrackInfoAllocation = 36;
// READ TRACK INFORMATION answers: MMC-2 ends after the track size (28
// bytes), MMC-3 has the last recorded address in bytes 28-31.
constexpr uint32_t kTrackInfoMmc2 = 28, kTrackInfoMmc3 = 32;
constexpr uint32_t kInvisibleTrack = 0xFF;

// There is no null check on the drive here: every caller has passed Ready or a drive test first.
int32_t Timeout(const TDriveContext& ctx) { return ctx.drive->timeouts[0]; }

// Sets the alternate-addressing flag for one command, and clears it again
// whatever happens.
class AlternateFor {
 public:
  explicit AlternateFor(TDriveContext& ctx) : ctx_(ctx) { ctx_.alternate = true; }
  // The flag is set to false whatever it was before, so a nested AlternateFor would also end
  // alternate addressing for the outer one.
  ~AlternateFor() { ctx_.alternate = false; }

 private:
  TDriveContext& ctx_;
};

// Commands with a data phase need both the drive and the buffer; a context whose buffer could not
// be aligned fails here with kFailed.
bool Ready(const TDriveContext& ctx) { return ctx.drive && ctx.buffer; }

}  // namespace

// There are 75 frames a second and 4500 a minute. For example, 00:02:00 gives 150, which is sector
// 0 of the program area.
int64_t MsfFrames(uint32_t msf) {
  return int64_t((msf >> 16) & 0xFF) * 4500 + int64_t((msf >> 8) & 0xFF) * 75 + int64_t(msf & 0xFF);
}

// This is the inverse of MsfFrames, with minute, second and frame in bytes 2, 1 and 0. For
// example, 4650 frames give 01:02:00. Callers add the 150-frame offset themselves.
uint32_t FramesToMsf(uint32_t frames) {
  return uint32_t(frames / 4500) << 16 | uint32_t((frames / 75) % 60) << 8 | uint32_t(frames % 75);
}

int32_t SessionLeadOutSector(const TSessionEntry& session) {
  // A session without point A2 keeps a lead-out of 0 (00:00:00), which no
  // lead-out can have: it lies after the 2-second pause of a first track.
  const int64_t sector = MsfFrames(session.leadOutStart) - 150;
  // For example, 01:00:00 gives sector 4350, while kNoPoint or any time at or before 00:02:00
  // gives -1.
  return session.leadOutStart == kNoPoint || sector <= 0 ? -1 : int32_t(sector);
}

bool SessionAppendable(const TSessionEntry& session) {
  // Both B0 times must have been reported. A session counts as appendable when its next program
  // area starts at or before the latest possible lead-out start.
  if (session.maxLeadOutStart == kNoPoint || session.nextProgramArea == kNoPoint) return false;
  return MsfFrames(session.maxLeadOutStart) >= MsfFrames(session.nextProgramArea);
}

// The pages come zeroed, so the buffer starts out cleared.
TDriveContext::TDriveContext(TScsiDrive* d) : drive(d) {
  rawBlock = AllocateZeroedPages(kRawBlockSize);
  if (!rawBlock) return;
  const uintptr_t base = reinterpret_cast<uintptr_t>(rawBlock.get());
  // This rounds up to the next 4096-byte boundary; a base ending in 0x100 moves on by 3840 bytes.
  const uintptr_t aligned = (base + 4095) & ~uintptr_t(4095);
  // The transfer buffer must fit after the skipped bytes. Otherwise the block is released and
  // buffer stays null, so every Ready check fails.
  if (aligned - base + kTransferSize <= kRawBlockSize)
    buffer = rawBlock.get() + (aligned - base);
  else
    rawBlock.reset();
}

void TDriveContext::Zero(uint32_t count) {
  // Clearing never goes past bufferBytes, so callers may ask for more than the buffer holds.
  if (buffer) std::memset(buffer, 0, std::min(count, bufferBytes));
}

uint32_t ReadLimit(const TDriveContext& ctx) {
  // A drive limit below kTransferSize is raised to it, and the result is then capped by the buffer
  // size.
  const uint32_t drive = ctx.drive ? std::max(ctx.drive->maxTransfer, kTransferSize) : kTransferSize;
  return std::min(ctx.bufferBytes, drive);
}

TTocControl DecodeTocControl(uint8_t b) {
  TTocControl c;
  // The high nibble is ADR; bytes of 64 and more, whose ADR would be above 3, report 4. The low
  // nibble holds the four control bits.
  c.adr = b < 64 ? uint8_t(b >> 4) : 4;
  c.preEmphasis = b & 0x01;
  c.copyPermitted = b & 0x02;
  c.dataTrack = b & 0x04;
  c.fourChannel = b & 0x08;
  return c;
}

void DecodeToc(const uint8_t* answer, uint32_t size, TTocData& toc) {
  const ByteSpan a(answer, size);
  // The TOC data length counts the bytes after its own two.
  const uint32_t length = ReadBE16(a, 0);
  toc.firstTrack = size > 2 ? a[2] : 0;
  toc.lastTrack = size > 3 ? a[3] : 0;
  // Descriptors that the answer holds, never past what was transferred nor
  // beyond the table's 100 entries.
  const uint32_t end = std::min<uint32_t>(length + 2, size);
  // A data length of 26 gives (26 - 2) / 8 = 3 descriptors. The transferred size can lower this
  // further: a size of 20 allows only 2.
  int32_t count = length >= 10 ? int32_t((length - 2) / 8) : 0;
  count = std::min<int32_t>({count, kMaxTocEntries, end >= 4 ? int32_t((end - 4) / 8) : 0});
  for (int32_t i = 0; i < count; ++i) {
    const size_t at = 4 + size_t(i) * 8;
    toc.trackNumbers[i] = a[at + 2];
    toc.control[i] = DecodeTocControl(a[at + 1]);
    toc.addresses[i] = ReadBE32(a, at + 4);
  }
  // A final track AA descriptor is the lead-out. It moves into leadOut and its row is cleared, so
  // count holds tracks only; in the example, 3 becomes 2.
  if (count > 0 && toc.trackNumbers[count - 1] == 0xAA) {
    --count;
    toc.leadOut = toc.addresses[count];
    toc.trackNumbers[count] = 0;
    toc.control[count] = {};
    toc.addresses[count] = 0;
  }
  toc.count = count;
}

TDriveResult ReadToc(TDriveContext& ctx, TTocData& toc) {
  // The table is reset and the addressing recorded before anything can fail, so a failed call
  // leaves an empty table.
  toc = TTocData{};
  toc.alternate = ctx.alternate;
  if (!Ready(ctx)) return dr::kFailed;
  // The buffer is cleared first so that the bytes past a short answer are zeros, not data from an
  // earlier command.
  ctx.Zero(kTocAllocation);
  // Byte 1 value 0x02 is the MSF bit: with alternate set, the addresses come back as minute,
  // second and frame instead of LBA.
  const TDriveResult r = SendCdb10(*ctx.drive, 0x43, ctx.alternate ? 0x02 : 0x00, 0, 0, kTocAllocation, ctx.buffer,
                                   kTocAllocation, sdIn, Timeout(ctx));
  if (!IsCommandOk(ctx.drive, r)) return r;
  DecodeToc(ctx.buffer, std::min(ctx.drive->transferred, kTocAllocation), toc);
  return r;
}

TDriveResult TestUnitReady(TDriveContext& ctx) {
  if (!ctx.drive) return dr::kFailed;
  // This command needs no buffer, so it works even on a context whose buffer could not be aligned.
  return SendCdb6(*ctx.drive, 0x00, 0, 0, nullptr, 0, sdNone, Timeout(ctx));
}

TDriveResult ReadTocMsf(TDriveContext& ctx, TTocData& toc) {
  // ReadToc runs with the MSF bit set, and the flag is cleared again on return.
  AlternateFor msf(ctx);
  return ReadToc(ctx, toc);
}

void DecodeFullToc(const uint8_t* answer, uint32_t size, TSessionTable& sessions) {
  sessions = TSessionTable{};
  const ByteSpan a(answer, size);
  const uint32_t length = ReadBE16(a, 0);
  const uint32_t end = std::min<uint32_t>(length + 2, size);
  // Full TOC descriptors are 11 bytes each after the 4-byte header, so a data length of 46 gives
  // 4. A descriptor that would pass the transferred end stops the loop.
  const uint32_t count = length >= 2 ? (length - 2) / 11 : 0;
  int current = 0;
  auto msf = [&](size_t at) { return uint32_t(a[at]) << 16 | uint32_t(a[at + 1]) << 8 | a[at + 2]; };
  for (uint32_t i = 0; i < count; ++i) {
    const size_t pos = 4 + size_t(i) * 11;
    if (pos + 11 > end) break;
    const uint8_t session = a[pos];
    // A new session number in range starts its entry and marks the B0 and C0 fields as not
    // reported. An out-of-range number leaves the current session unchanged.
    if (session >= 1 && session <= kMaxTocEntries && session != current) {
      current = session;
      TSessionEntry& e = sessions.entries[current - 1];
      e.nextProgramArea = e.maxLeadOutStart = e.firstLeadInStart = kNoPoint;
    }
    // Descriptors that come before the first valid session number have no entry to fill.
    if (current == 0) continue;
    TSessionEntry& e = sessions.entries[current - 1];
    // Byte 3 is POINT. A0, A1 and A2 carry their values in bytes 8-10, and B0 uses both bytes 4-6
    // and 8-10.
    switch (a[pos + 3]) {
      case 0xA0:
        e.firstTrack = a[pos + 8];
        e.discType = a[pos + 9];
        break;
      case 0xA1:
        e.lastTrack = a[pos + 8];
        break;
      case 0xA2:
        e.leadOutStart = msf(pos + 8);
        break;
      case 0xB0:
        e.nextProgramArea = msf(pos + 4);
        e.maxLeadOutStart = msf(pos + 8);
        break;
      case 0xC0:
        e.firstLeadInStart = msf(pos + 8);
        break;
      default:
        break;
    }
  }
  // The count is the last session number seen, not the number of distinct sessions.
  sessions.count = current;
}

void SessionOfPlainToc(const uint8_t* answer, uint32_t size, TSessionTable& sessions) {
  sessions = TSessionTable{};
  TTocData toc;
  DecodeToc(answer, size, toc);
  // A TOC with no track, an impossible track range or no lead-out yields an empty table.
  if (toc.count < 1 || toc.firstTrack < 1 || toc.lastTrack < toc.firstTrack || toc.leadOut == 0) return;
  TSessionEntry& e = sessions.entries[0];
  e.firstTrack = toc.firstTrack;
  e.lastTrack = toc.lastTrack;
  // Only the 24 MSF bits are kept, in the same form DecodeFullToc stores.
  e.leadOutStart = toc.leadOut & 0xFFFFFF;
  e.nextProgramArea = e.maxLeadOutStart = e.firstLeadInStart = kNoPoint;
  sessions.count = 1;
}

TDriveResult ReadFullToc(TDriveContext& ctx, TSessionTable& sessions) {
  sessions = TSessionTable{};
  if (!Ready(ctx)) return dr::kFailed;
  ctx.Zero(kTocAllocation);
  // This first command reads the plain TOC in MSF form; its answer is kept to tell later whether
  // the drive honoured the full TOC format.
  TDriveResult r = SendCdb10(*ctx.drive, 0x43, 0x02, 0, 0, kTocAllocation, ctx.buffer, kTocAllocation, sdIn,
                             Timeout(ctx));
  if (!IsCommandOk(ctx.drive, r)) return r;
  const uint32_t plainSize = std::min(ctx.drive->transferred, kTocAllocation);
  uint8_t plain[kTocAllocation];
  // The whole allocation is copied, past plainSize too, because the comparison below covers all of
  // it. Both reads clear the buffer first, so the bytes after two short answers compare equal.
  std::memcpy(plain, ctx.buffer, kTocAllocation);
  ctx.Zero(kTransferSize);
  // The format goes in byte 2 (MMC) and in bits 6-7 of byte 9, where drives
  // of the older ATAPI specification (SFF-8020) read it and nowhere else.
  uint8_t cdb[10];
  // Format 2 in byte 2 and the MSF bit ask for the full TOC, allowing an answer of up to 65535
  // bytes.
  FrameCdb10(cdb, 0x43, 0x02, 0x02000000, 0, 0xFFFF);
  cdb[9] = 2 << 6;
  r = ExecCommand(*ctx.drive, cdb, sizeof cdb, ctx.buffer, 0xFFFF, sdIn, Timeout(ctx));
  if (!IsCommandOk(ctx.drive, r)) return r;
  // A drive that still answered the plain TOC has one session at least:
  // the one its tracks and lead-out make, never none.
  if (std::memcmp(plain, ctx.buffer, kTocAllocation) == 0) {
    // The plain answer is decoded with the size it actually had.
    SessionOfPlainToc(plain, plainSize, sessions);
    return r;
  }
  DecodeFullToc(ctx.buffer, std::min<uint32_t>(ctx.drive->transferred, 0xFFFF), sessions);
  return r;
}

TDriveResult Inquiry(TDriveContext& ctx, bool evpd, uint8_t pageCode, uint32_t allocLen) {
  if (!Ready(ctx)) return dr::kFailed;
  // EVPD is bit 0 of byte 1 and the page code is byte 2; without EVPD both stay 0.
  const uint32_t field24 = evpd ? (1u << 16 | uint32_t(pageCode) << 8) : 0;
  // Only the low 8 bits of allocLen are sent and used as the length.
  return SendCdb6(*ctx.drive, 0x12, field24, uint8_t(allocLen), ctx.buffer, allocLen & 0xFF, sdNone, Timeout(ctx));
}

namespace {
// PF is bit 4 and SP is bit 0 of byte 1.
uint8_t SelectByte1(bool pf, bool sp) { return uint8_t((pf ? 0x10 : 0) | (sp ? 0x01 : 0)); }
}  // namespace

TDriveResult ModeSelect6(TDriveContext& ctx, bool pf, bool sp, uint32_t paramLen) {
  if (!Ready(ctx)) return dr::kFailed;
  // The 6-byte form carries only an 8-bit parameter list length, so only the low byte of paramLen
  // is used.
  return SendCdb6(*ctx.drive, 0x15, uint32_t(SelectByte1(pf, sp)) << 16, uint8_t(paramLen), ctx.buffer,
                  paramLen & 0xFF, sdOut, Timeout(ctx));
}

TDriveResult ModeSelect10(TDriveContext& ctx, bool pf, bool sp, uint32_t paramLen) {
  if (!Ready(ctx)) return dr::kFailed;
  return SendCdb10(*ctx.drive, 0x55, SelectByte1(pf, sp), 0, 0, uint16_t(paramLen), ctx.buffer, paramLen & 0xFFFF,
                   sdOut, Timeout(ctx));
}

TDriveResult ModeSense6(TDriveContext& ctx, bool dbd, uint8_t pageControl, uint8_t pageCode, uint32_t allocLen) {
  if (!Ready(ctx)) return dr::kFailed;
  // The buffer is cleared to the allocation so that a short answer leaves zeros where a page would
  // follow.
  ctx.Zero(allocLen & 0xFF);
  // DBD is bit 3 of byte 1; byte 2 holds the page control in bits 6-7 and the page code in bits
  // 0-5.
  const uint32_t field24 = uint32_t(dbd ? 0x08 : 0) << 16 | uint32_t(uint8_t(pageControl << 6 | (pageCode & 0x3F))) << 8;
  return SendCdb6(*ctx.drive, 0x1A, field24, uint8_t(allocLen), ctx.buffer, allocLen & 0xFF, sdIn, Timeout(ctx));
}

TDriveResult ModeSense10(TDriveContext& ctx, bool dbd, uint8_t pageControl, uint8_t pageCode, uint32_t allocLen) {
  if (!Ready(ctx)) return dr::kFailed;
  // The length is clamped to the 16-bit allocation field before the buffer is cleared that far.
  allocLen = std::min<uint32_t>(allocLen, 0xFFFF);
  ctx.Zero(allocLen);
  const uint32_t field32 = uint32_t(uint8_t(pageControl << 6 | (pageCode & 0x3F))) << 24;
  return SendCdb10(*ctx.drive, 0x5A, dbd ? 0x08 : 0, field32, 0, uint16_t(allocLen), ctx.buffer, allocLen, sdIn,
                   Timeout(ctx));
}

TDriveResult Read10(TDriveContext& ctx, bool dpo, bool fua, uint32_t lba, uint16_t blocks, uint32_t dataLen) {
  if (!Ready(ctx)) return dr::kFailed;
  // DPO and FUA go in byte 1. The transfer length is capped by ReadLimit, however many blocks are
  // asked for.
  return SendCdb10(*ctx.drive, 0x28, uint8_t((dpo ? 0x10 : 0) | (fua ? 0x08 : 0)), lba, 0, blocks, ctx.buffer,
                   std::min(dataLen, ReadLimit(ctx)), sdIn, Timeout(ctx));
}

std::string DecodeCatalogNumber(const uint8_t* a, uint32_t maxLen) {
  std::string text;
  // An answer with fewer than 20 bytes of sub-channel data, or without the MCVAL bit, gives an
  // empty text.
  if (ReadBE16(ByteSpan(a, kCatalogAllocation), 2) < 20 || !(a[8] & 0x80)) return text;
  // At most the 13 catalog bytes 9-21 are taken, stopping at a control byte or at maxLen.
  for (int i = 9; i <= 21 && text.size() < maxLen && a[i] >= 32; ++i) text += char(a[i]);
  return text;
}

TDriveResult ReadMediaCatalogNumber(TDriveContext& ctx, std::string& text, uint32_t maxLen) {
  text.clear();
  if (!Ready(ctx)) return dr::kFailed;
  ctx.Zero(kCatalogAllocation);
  // Bytes 2 and 3 of the CDB carry the SubQ bit and data format 2, the media catalog number.
  const TDriveResult r = SendCdb10(*ctx.drive, 0x42, 0, 0x40020000, 0, kCatalogAllocation, ctx.buffer,
                                   kCatalogAllocation, sdIn, Timeout(ctx));
  if (IsCommandOk(ctx.drive, r)) text = DecodeCatalogNumber(ctx.buffer, maxLen);
  return r;
}

TDriveResult GetConfiguration(TDriveContext& ctx, uint8_t rt, uint16_t startFeature) {
  if (!Ready(ctx)) return dr::kFailed;
  ctx.Zero(kTransferSize);
  // RT goes in byte 1 and the starting feature in bytes 2-3; the full 64 KB answer is allowed and
  // cleared beforehand.
  return SendCdb10(*ctx.drive, 0x46, rt, uint32_t(startFeature) << 16, 0, 0xFFFF, ctx.buffer, 0xFFFF, sdIn,
                   Timeout(ctx));
}

// Profile codes missing from this table give 0, and 0x0013 and 0x0014 share one kind.
int ProfileKind(uint16_t profile) {
  switch (profile) {
    case 0x0001: return 1;
    case 0x0002: return 2;
    case 0x0003: return 3;
    case 0x0004: return 4;
    case 0x0005: return 5;
    case 0x0008: return 6;
    case 0x0009: return 7;
    case 0x000A: return 8;
    case 0x0010: return 9;
    case 0x0011: return 10;
    case 0x0012: return 11;
    case 0x0013:
    case 0x0014: return 12;
    case 0x001A: return 13;
    case 0x001B: return 14;
    case 0xFFFF: return 15;
    default: return 0;
  }
}

TDriveResult GetCurrentProfile(TDriveContext& ctx, int& kind, uint16_t* profile) {
  kind = 0;
  if (profile) *profile = 0;
  // RT 2 with feature 0 asks for that one feature alone, which is enough for the header's current
  // profile.
  const TDriveResult r = GetConfiguration(ctx, 2, 0);
  if (!IsCommandOk(ctx.drive, r)) return r;
  // The feature header holds the current profile in bytes 6 and 7.
  const uint16_t current = ReadBE16(ByteSpan(ctx.buffer, kTransferSize), 6);
  kind = ProfileKind(current);
  if (profile) *profile = current;
  return r;
}

int FeatureBit(uint16_t feature) {
  static constexpr uint16_t kCodes[] = {0x0001, 0x0002, 0x0003, 0x0010, 0x001D, 0x001E, 0x001F,
                                        0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026,
                                        0x0028, 0x002D, 0x002E, 0x002F, 0x0100, 0x0101, 0x0102,
                                        0x0103, 0x0104, 0x0105, 0x0106, 0x0107, 0x0108, 0x010A};
  // A feature's bit is its table index plus one, so bit 0 is never set and the 28 codes fill bits
  // 1 to 28.
  for (int i = 0; i < int(std::size(kCodes)); ++i)
    if (kCodes[i] == feature) return i + 1;
  return -1;
}

uint32_t DecodeFeatureSet(const uint8_t* answer, uint32_t size) {
  const ByteSpan a(answer, size);
  uint32_t bits = 0;
  // The header's data length excludes its own four bytes. Subtracting the other four header bytes
  // leaves only the descriptor bytes; for example, a length of 12 leaves 8.
  int64_t remaining = int64_t(ReadBE32(a, 0)) - 4;
  for (size_t pos = 8; remaining > 0 && pos + 3 < size;) {
    const int bit = FeatureBit(ReadBE16(a, pos));
    if (bit > 0) bits |= 1u << bit;
    // Each descriptor is 4 bytes plus the additional length at byte 3. A length of 4 takes 8
    // bytes, which uses up the 8 in the example and ends the loop.
    const uint32_t descriptor = uint32_t(a[pos + 3]) + 4;
    remaining -= descriptor;
    pos += descriptor;
  }
  return bits;
}

TDriveResult GetFeatureSet(TDriveContext& ctx, uint32_t& bits) {
  bits = 0;
  // RT 0 from feature 1 lists every feature from 1 on, whether current or not.
  const TDriveResult r = GetConfiguration(ctx, 0, 1);
  if (IsCommandOk(ctx.drive, r)) bits = DecodeFeatureSet(ctx.buffer, kTransferSize);
  return r;
}

bool HasMRWFeature(TDriveContext& ctx) {
  uint32_t bits = 0;
  // Bit 15 belongs to the fifteenth code in FeatureBit's table.
  return IsCommandOk(ctx.drive, GetFeatureSet(ctx, bits)) && (bits & (1u << 15));
}

void DecodeDiscInfo(const uint8_t* a, TDiscInfo& info) {
  info.discStatus = a[2] & 0x03;
  info.lastSessionState = (a[2] >> 2) & 0x03;
  info.backgroundFormat = a[7] & 0x03;
  // The dirty bit counts only while a background format exists, so it reads 0 otherwise.
  info.dirty = info.backgroundFormat ? uint8_t((a[7] >> 2) & 1) : 0;
  info.firstTrack = a[3];
  info.sessions = a[4];
  info.firstTrackLastSession = a[5];
  info.lastTrackLastSession = a[6];
  info.discType = a[8];
}

TDriveResult ReadDiscInformation(TDriveContext& ctx, TDiscInfo& info) {
  info = TDiscInfo{};
  if (!Ready(ctx)) return dr::kFailed;
  ctx.Zero(kTransferSize);
  const TDriveResult r = SendCdb10(*ctx.drive, 0x51, 0, 0, 0, kDiscInfoAllocation, ctx.buffer, kDiscInfoAllocation,
                                   sdIn, Timeout(ctx));
  DecodeDiscInfo(ctx.buffer, info);
  return r;
}

void DecodeTrackInfo(const uint8_t* answer, TTrackInfo& info) {
  const ByteSpan a(answer, kTrackInfoAllocation);
  info.track = a[2];
  info.session = a[3];
  info.start = ReadBE32(a, 8);
  info.nextWritable = ReadBE32(a, 12);
  info.lastRecorded = ReadBE32(a, 28);
  info.fixedPacketSize = ReadBE32(a, 20);
  info.size = ReadBE32(a, 24);
  info.blank = (a[6] >> 6) & 1;
  info.lastRecordedValid = (a[7] >> 1) & 1;
  info.nextWritableValid = a[7] & 1;
  info.dataMode = a[6] & 0x0F;
}

TDriveResult ReadTrackInformation(TDriveContext& ctx, uint32_t track, TTrackInfo& info) {
  info = TTrackInfo{};
  if (!Ready(ctx)) return dr::kFailed;
  ctx.Zero(kTransferSize);
  TDriveResult r = SendCdb10(*ctx.drive, 0x52, 0x01, track, 0, kTrackInfoAllocation, ctx.buffer,
                             kTrackInfoAllocation, sdIn, Timeout(ctx));
  // A drive that rejects opcode 0x52 is asked again under 0x57 with the same fields.
  if (r == dr::kIllegalRequest) {
    ctx.Zero(kTransferSize);
    r = SendCdb10(*ctx.drive, 0x57, 0x01, track, 0, kTrackInfoAllocation, ctx.buffer, kTrackInfoAllocation, sdIn,
                  Timeout(ctx));
  }
  if (!IsCommandOk(ctx.drive, r)) return r;
  // On some drives 0x57 is RELEASE(10): good status and no data. An answer
  // too short for the fields read here, or about another track, is none.
  // MMC-2 drives answer 28 bytes, without the last recorded address; track
  // 0xFF, the invisible or incomplete track, is answered with its own number.
  const ByteSpan a(ctx.buffer, kTrackInfoAllocation);
  // The answered length is the smaller of the bytes transferred and the data length plus its own
  // two. For example, 36 transferred with a data length of 26 gives 28, an MMC-2 answer.
  const uint32_t answered = std::min<uint32_t>(ctx.drive->transferred, uint32_t(ReadBE16(a, 0)) + 2);
  if (answered < kTrackInfoMmc2 || (track != kInvisibleTrack && a[2] != (track & 0xFF))) return dr::kCannotServe;
  DecodeTrackInfo(ctx.buffer, info);
  // A 28-to-31-byte answer has no last recorded address, so its validity bit is cleared whatever
  // the buffer held.
  if (answered < kTrackInfoMmc3) info.lastRecordedValid = 0;
  return r;
}

uint8_t ReadCdFieldByte(const TReadCdFields& f) {
  // The header codes are 0x20 for the header alone, 0x40 for the sub-header alone and 0x60 for
  // both. C2 alone sets 0x02; C2 with block errors sets 0x06.
  return uint8_t((f.sync ? 0x80 : 0) | (f.header ? 0x20 : 0) | (f.subHeader ? 0x40 : 0) | (f.userData ? 0x10 : 0) |
                 (f.edcEcc ? 0x08 : 0) | (f.c2 ? 0x02 : 0) | (f.c2Block ? 0x06 : 0));
}

TDriveResult ReadCd(TDriveContext& ctx, uint32_t lba, uint32_t count, uint8_t sectorType, uint8_t subChannel,
                    const TReadCdFields& fields, uint32_t dataLen) {
  if (!Ready(ctx)) return dr::kFailed;
  const uint8_t byte9 = ReadCdFieldByte(fields);
  // Only the transfer length is capped by ReadLimit; the block count sent stays as asked.
  dataLen = std::min(dataLen, ReadLimit(ctx));
  // The sector type goes in bits 2-4 of byte 1, and the 24-bit count comes just before field byte
  // 9.
  if (!ctx.alternate)
    return SendCdb12(*ctx.drive, 0xBE, uint8_t(sectorType << 2), lba, (count & 0xFFFFFF) << 8 | byte9, subChannel,
                     ctx.buffer, dataLen, sdIn, Timeout(ctx));
  // READ CD MSF addresses the first sector and the one after the last as
  // minute, second, frame (MMC 6.18).
  const uint32_t start = FramesToMsf(lba + 150), end = FramesToMsf(lba + count + 150);
  return SendCdb12(*ctx.drive, 0xB9, uint8_t(sectorType << 2), start, end << 8 | byte9, subChannel, ctx.buffer,
                   dataLen, sdIn, Timeout(ctx));
}

TDriveResult SetCdSpeed(TDriveContext& ctx, uint16_t readSpeed, uint16_t writeSpeed) {
  if (!Ready(ctx)) return dr::kFailed;
  return SendCdb12(*ctx.drive, 0xBB, 0, uint32_t(readSpeed) << 16 | (writeSpeed & 0xFF), 0, 0, nullptr, 0, sdNone,
                   Timeout(ctx));
}

TDriveResult PauseAudio(TDriveContext& ctx) {
  if (!Ready(ctx)) return dr::kFailed;
  // All CDB fields are zero, the resume bit included, which asks the drive to pause.
  return SendCdb10(*ctx.drive, 0x4B, 0, 0, 0, 0, nullptr, 0, sdNone, Timeout(ctx));
}

TDriveResult ReadCdDaD4(TDriveContext& ctx, uint32_t lba, uint16_t blocks, uint32_t dataLen) {
  if (!Ready(ctx)) return dr::kFailed;
  // These vendor reads cap the transfer at kTransferSize rather than at ReadLimit.
  return SendCdb10(*ctx.drive, 0xD4, 0, lba, 0, blocks, ctx.buffer, std::min(dataLen, kTransferSize), sdIn,
                   Timeout(ctx));
}

TDriveResult ReadCdDaD8(TDriveContext& ctx, uint32_t lba, uint32_t count, uint32_t dataLen) {
  if (!Ready(ctx)) return dr::kFailed;
  // With alternate set, the same fields go out under opcode 0xD9 instead.
  return SendCdb12(*ctx.drive, ctx.alternate ? 0xD9 : 0xD8, 0, lba, count, 0, ctx.buffer,
                   std::min(dataLen, kTransferSize), sdIn, Timeout(ctx));
}

TDriveResult ReadCdDaD9(TDriveContext& ctx, uint32_t startMsf, uint32_t endMsf, uint32_t dataLen) {
  AlternateFor msf(ctx);
  // The MSF start and end take the places of lba and count.
  return ReadCdDaD8(ctx, startMsf, endMsf, dataLen);
}

}  // namespace vt
