#include "disc/scsi/dScsiAll.h"

#include "foundation/kUtf8.h"

#include <algorithm>
#include <cstring>

#include "foundation/kBytes.h"

namespace vt {

namespace {

constexpr uint8_t kPageErrorRecovery = 0x01;
constexpr uint8_t kPageMrw = 0x03;
constexpr uint8_t kPageCapabilities = 0x2A;
constexpr uint8_t kAllPages = 0x3F;
constexpr uint32_t kRawSector = 2352;

bool Ok(TDriveContext& ctx, TDriveResult r) { return IsCommandOk(ctx.drive, r); }

ByteSpan Buf(const TDriveContext& ctx) { return ByteSpan(ctx.buffer, kTransferSize); }

// MODE SENSE with block descriptors allowed, then without (some drives refuse DBD clear).
bool Sense10(TDriveContext& ctx, uint8_t pc, uint8_t page, uint32_t alloc) {
  return Ok(ctx, ModeSense10(ctx, false, pc, page, alloc)) || Ok(ctx, ModeSense10(ctx, true, pc, page, alloc));
}
bool Sense6(TDriveContext& ctx, uint8_t pc, uint8_t page) {
  return Ok(ctx, ModeSense6(ctx, false, pc, page, 255)) || Ok(ctx, ModeSense6(ctx, true, pc, page, 255));
}

// Builds a parameter list in the zeroed buffer, then sends it; `fill` writes
// the list, `mdl` sets or clears its mode data length.
template <typename Fill, typename Mdl>
bool SelectTwice(TDriveContext& ctx, bool ten, uint32_t length, Fill fill, Mdl mdl, bool mdlFirst) {
  for (bool withMdl : {mdlFirst, !mdlFirst}) {
    ctx.Zero(kTransferSize);
    fill();
    mdl(withMdl);
    if (Ok(ctx, ten ? ModeSelect10(ctx, true, false, length) : ModeSelect6(ctx, true, false, length))) return true;
  }
  return false;
}

bool ReadRecovery(TDriveContext& ctx, uint8_t pc, uint8_t& flags, uint8_t& retry, bool& ten) {
  ten = true;
  if (GetErrorRecovery10(ctx, pc, flags, retry)) return true;
  ten = false;
  return GetErrorRecovery6(ctx, pc, flags, retry);
}

bool WriteRecovery(TDriveContext& ctx, bool ten, uint8_t flags, uint8_t retry) {
  return ten ? SetErrorRecovery10(ctx, flags, retry) : SetErrorRecovery6(ctx, flags, retry);
}

}  // namespace

bool GetErrorRecovery10(TDriveContext& ctx, uint8_t pc, uint8_t& flags, uint8_t& retryCount) {
  if (!ctx.buffer || !Sense10(ctx, pc, kPageErrorRecovery, 0xFFFF)) return false;
  const uint32_t at = 8 + ReadBE16(Buf(ctx), 6);
  if (at >= 0xFFFD || ctx.buffer[at] != kPageErrorRecovery) return false;
  flags = ctx.buffer[at + 2];
  retryCount = ctx.buffer[at + 3];
  return true;
}

bool GetErrorRecovery6(TDriveContext& ctx, uint8_t pc, uint8_t& flags, uint8_t& retryCount) {
  if (!ctx.buffer || !Sense6(ctx, pc, kPageErrorRecovery)) return false;
  const uint32_t at = 4 + uint32_t(ctx.buffer[3]);
  if (at + 3 >= 255 || ctx.buffer[at] != kPageErrorRecovery) return false;
  flags = ctx.buffer[at + 2];
  retryCount = ctx.buffer[at + 3];
  return true;
}

bool SetErrorRecovery10(TDriveContext& ctx, uint8_t flags, uint8_t retryCount) {
  uint8_t f = 0, r = 0, kept[4];
  if (!GetErrorRecovery10(ctx, 0, f, r)) return false;
  std::memcpy(kept, ctx.buffer + 2, 4);
  uint8_t* b = ctx.buffer;
  return SelectTwice(
      ctx, true, 16,
      [&] {
        std::memcpy(b + 2, kept, 4);
        b[8] = kPageErrorRecovery;
        b[9] = 6;
        b[10] = flags;
        b[11] = retryCount;
      },
      [&](bool with) { b[1] = with ? 14 : 0; }, true);
}

bool SetErrorRecovery6(TDriveContext& ctx, uint8_t flags, uint8_t retryCount) {
  uint8_t f = 0, r = 0, kept[2];
  if (!GetErrorRecovery6(ctx, 0, f, r)) return false;
  std::memcpy(kept, ctx.buffer + 1, 2);
  uint8_t* b = ctx.buffer;
  return SelectTwice(
      ctx, false, 12,
      [&] {
        std::memcpy(b + 1, kept, 2);
        b[4] = kPageErrorRecovery;
        b[5] = 6;
        b[6] = flags;
        b[7] = retryCount;
      },
      [&](bool with) { b[0] = with ? 11 : 0; }, true);
}

bool SetErrorRecovery(TDriveContext& ctx, uint8_t flags, uint8_t retryCount) {
  return SetErrorRecovery10(ctx, flags, retryCount) || SetErrorRecovery6(ctx, flags, retryCount);
}

bool SetTransferBlockMode(TDriveContext& ctx, uint8_t& oldFlags, uint8_t& oldRetryCount) {
  bool ten = true;
  if (!ReadRecovery(ctx, 0, oldFlags, oldRetryCount, ten)) return false;
  uint8_t maskFlags = 0, maskRetry = 0;
  const bool masked = ten ? GetErrorRecovery10(ctx, 1, maskFlags, maskRetry) : GetErrorRecovery6(ctx, 1, maskFlags, maskRetry);
  if (masked && ((oldFlags | kErrorRecoveryTb) & maskFlags)) WriteRecovery(ctx, ten, oldFlags | kErrorRecoveryTb, 0);
  return true;
}

bool TryGetReadRetryCount(TDriveContext& ctx, uint8_t& count) {
  uint8_t flags = 0;
  bool ten = true;
  return ReadRecovery(ctx, 0, flags, count, ten);
}

uint8_t GetReadRetryCount(TDriveContext& ctx) {
  uint8_t count = 0;
  return TryGetReadRetryCount(ctx, count) ? count : 0;
}

bool SetReadRetryCount(TDriveContext& ctx, uint8_t count) {
  uint8_t flags = 0, retry = 0, maskFlags = 0, maskRetry = 0;
  bool ten = true;
  if (!ReadRecovery(ctx, 0, flags, retry, ten)) return false;
  // Already in place: the readers set and put back the count around every
  // folder, and the drive gains nothing from a MODE SELECT that changes nothing.
  if (retry == count) return true;
  const bool masked = ten ? GetErrorRecovery10(ctx, 1, maskFlags, maskRetry) : GetErrorRecovery6(ctx, 1, maskFlags, maskRetry);
  if (!masked) return false;
  if (!(count & maskRetry)) return true;
  return WriteRecovery(ctx, ten, flags, count);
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
  uint8_t kept[4];
  std::memcpy(kept, ctx.buffer + 2, 4);
  uint8_t* b = ctx.buffer;
  return SelectTwice(
      ctx, true, 16,
      [&] {
        std::memcpy(b + 2, kept, 4);
        b[8] = kPageMrw;
        b[9] = 6;
        b[11] = gaa & 1;
      },
      [&](bool with) { b[1] = with ? 14 : 0; }, true);
}

namespace {
bool MovePage(TDriveContext& ctx, uint32_t at, uint32_t limit) {
  if (at >= limit || ctx.buffer[at] != kPageCapabilities) return false;
  const uint32_t length = uint32_t(ctx.buffer[at + 1]) + 2;
  if (at + length >= limit) return false;
  std::memmove(ctx.buffer, ctx.buffer + at, length);
  return true;
}
}  // namespace

bool ReadCapabilitiesPage10(TDriveContext& ctx) {
  if (!ctx.buffer || !Sense10(ctx, 0, kPageCapabilities, 0xFFFF)) return false;
  return MovePage(ctx, 8 + ReadBE16(Buf(ctx), 6), 0xFFFE);
}

bool ReadCapabilitiesPage6(TDriveContext& ctx) {
  if (!ctx.buffer || !Sense6(ctx, 0, kPageCapabilities)) return false;
  return MovePage(ctx, 4 + uint32_t(ctx.buffer[3]), 256);
}

void SaveModeParameters(TDriveContext& ctx) {
  ctx.kept6Valid = ctx.kept10Valid = false;
  if (!ctx.buffer || !ctx.kept10) return;
  for (bool dbd : {false, true}) {
    if (Ok(ctx, ModeSense10(ctx, dbd, 0, kPageErrorRecovery, 0xFFFF))) {
      std::memcpy(ctx.kept10.get(), ctx.buffer, kTransferSize);
      ctx.kept10Valid = true;
      return;
    }
  }
  for (bool dbd : {false, true}) {
    if (Ok(ctx, ModeSense6(ctx, dbd, 0, kPageErrorRecovery, 255))) {
      std::memcpy(ctx.kept6, ctx.buffer, kKept6Size);
      ctx.kept6Valid = true;
      return;
    }
  }
}

namespace {
// Mode data length and the pages' PS bits are reserved in MODE SELECT (SPC
// 7.4.3, 7.4.5); drives that check them refuse the whole list.
void ClearReserved(uint8_t* list, uint32_t pageStart, uint32_t end, bool ten) {
  list[0] = 0;
  if (ten) list[1] = 0;
  for (uint32_t at = pageStart; at + 2 <= end && (list[at] || list[at + 1]); at += 2u + list[at + 1])
    list[at] &= 0x7F;
}
}  // namespace

bool RestoreModeParameters(TDriveContext& ctx) {
  if (!ctx.buffer) return false;
  if (ctx.kept10Valid) {
    const ByteSpan kept(ctx.kept10.get(), kTransferSize);
    const uint32_t mdl = ReadBE16(kept, 0), bdl = ReadBE16(kept, 6);
    const uint32_t full = std::min<uint32_t>(std::max(mdl + 2, bdl + 16), 0xFFFF);
    for (uint32_t length : {full, std::min<uint32_t>(bdl + 16, 0xFFFF)}) {
      std::memcpy(ctx.buffer, ctx.kept10.get(), kTransferSize);
      ClearReserved(ctx.buffer, 8 + bdl, length, true);
      if (Ok(ctx, ModeSelect10(ctx, true, false, length))) return true;
    }
    return false;
  }
  if (ctx.kept6Valid) {
    const uint32_t mdl = ctx.kept6[0], bdl = ctx.kept6[3];
    const uint32_t full = std::min<uint32_t>(std::max(mdl + 1, bdl + 12), 255);
    for (uint32_t length : {full, std::min<uint32_t>(bdl + 12, 255)}) {
      ctx.Zero(kTransferSize);
      std::memcpy(ctx.buffer, ctx.kept6, kKept6Size);
      ClearReserved(ctx.buffer, 4 + bdl, length, false);
      if (Ok(ctx, ModeSelect6(ctx, true, false, length))) return true;
    }
    return false;
  }
  return true;
}

bool SetDensity(TDriveContext& ctx, bool useKept, uint8_t density, const uint8_t* extra, uint32_t extraLength) {
  if (!ctx.buffer) return false;
  uint8_t* b = ctx.buffer;
  if (ctx.kept10Valid) {
    const uint8_t* k = ctx.kept10.get();
    const uint8_t keptDensity = (k[6] || k[7]) ? k[8] : 0;
    extraLength = std::min<uint32_t>(extraLength, 0xFFFF - 16);
    return SelectTwice(
        ctx, true, 16 + extraLength,
        [&] {
          std::memcpy(b + 2, k + 2, 4);
          b[7] = 8;
          b[8] = useKept ? keptDensity : density;
          b[13] = 0x00;
          b[14] = uint8_t(kRawSector >> 8);
          b[15] = uint8_t(kRawSector);
          if (extraLength) std::memcpy(b + 16, extra, extraLength);
        },
        [&](bool with) {
          b[0] = uint8_t((with ? 14 + extraLength : 0) >> 8);
          b[1] = uint8_t(with ? 14 + extraLength : 0);
        },
        false);
  }
  if (ctx.kept6Valid) {
    const uint8_t* k = ctx.kept6;
    const uint8_t keptDensity = k[3] ? k[4] : 0;
    extraLength = std::min<uint32_t>(extraLength, 255 - 12);
    return SelectTwice(
        ctx, false, 12 + extraLength,
        [&] {
          std::memcpy(b + 1, k + 1, 2);
          b[3] = 8;
          b[4] = useKept ? keptDensity : density;
          b[10] = uint8_t(kRawSector >> 8);
          b[11] = uint8_t(kRawSector);
          if (extraLength) std::memcpy(b + 12, extra, extraLength);
        },
        [&](bool with) { b[0] = uint8_t(with ? 11 + extraLength : 0); }, false);
  }
  return false;
}

bool SetBlockLength10(TDriveContext& ctx, uint8_t density, uint16_t blockLength) {
  if (!ctx.buffer || !Sense10(ctx, 0, kAllPages, 0xFFFF)) return false;
  uint8_t kept[4];
  std::memcpy(kept, ctx.buffer + 2, 4);
  uint8_t* b = ctx.buffer;
  return SelectTwice(
      ctx, true, 16,
      [&] {
        std::memcpy(b + 2, kept, 4);
        b[7] = 8;
        b[8] = density;
        b[14] = uint8_t(blockLength >> 8);
        b[15] = uint8_t(blockLength);
      },
      [&](bool with) { b[1] = with ? 14 : 0; }, false);
}

bool SetBlockLength6(TDriveContext& ctx, uint8_t density, uint16_t blockLength) {
  if (!ctx.buffer || !Sense6(ctx, 0, kAllPages)) return false;
  uint8_t kept[2];
  std::memcpy(kept, ctx.buffer + 1, 2);
  uint8_t* b = ctx.buffer;
  return SelectTwice(
      ctx, false, 12,
      [&] {
        std::memcpy(b + 1, kept, 2);
        b[3] = 8;
        b[4] = density;
        b[10] = uint8_t(blockLength >> 8);
        b[11] = uint8_t(blockLength);
      },
      [&](bool with) { b[0] = with ? 11 : 0; }, false);
}

bool RestoreBlockLength(TDriveContext& ctx) {
  if (ctx.kept10Valid) {
    if (ctx.kept10[6] || ctx.kept10[7]) return true;
    return SetBlockLength10(ctx, 0, 2048);
  }
  if (ctx.kept6Valid) {
    if (ctx.kept6[3]) return true;
    return SetBlockLength6(ctx, 0, 2048);
  }
  return true;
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
  return Ok(ctx, r);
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

bool IsDriveReady(TDriveContext& ctx) {
  // A unit attention (a disc was loaded, the drive was reset) answers the
  // first command after the event in place of running it, and says nothing
  // about the disc (SPC-4 5.14): ask again. A drive may have several queued.
  constexpr int kUnitAttentionRetries = 4;
  TTocData toc;
  TDriveResult r = ReadToc(ctx, toc);
  for (int i = 0; r == dr::kUnitAttention && i < kUnitAttentionRetries; ++i) r = ReadToc(ctx, toc);
  if (Ok(ctx, r)) return true;
  return r != dr::kNotReady && r != dr::kDeviceIoError;
}

bool InquiryOk(TDriveContext& ctx) { return Ok(ctx, Inquiry(ctx, false, 0, 255)); }

void ReadDiscUpc(TDriveContext& ctx, std::string& text) {
  if (!Ok(ctx, ReadMediaCatalogNumber(ctx, text, 255))) text.clear();
}

bool SetReadSpeed(TDriveContext& ctx, uint16_t kbps) { return Ok(ctx, SetCdSpeed(ctx, kbps, 0)); }

uint16_t ReadWordEndian(const uint8_t* data, bool bigEndian) {
  const uint16_t v = uint16_t(data[0] | data[1] << 8);
  return bigEndian ? SwapWord(v) : v;
}

uint32_t ReadDWordEndian(const uint8_t* data, bool bigEndian) {
  const uint32_t v = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
  return bigEndian ? SwapDWord(v) : v;
}

std::string ReadFixedText(const uint8_t* data, uint32_t length) {
  length = std::min<uint32_t>(length, 128);
  uint32_t n = 0;
  while (n < length && data[n]) ++n;
  return std::string(reinterpret_cast<const char*>(data), n);
}

std::string ReadUcs2Text(const uint8_t* data, uint32_t length) {
  length = std::min<uint32_t>(length, 256) / 2;
  std::string out;
  for (uint32_t i = 0; i < length; ++i) {
    const uint32_t c = uint32_t(data[2 * i]) << 8 | data[2 * i + 1];
    if (c == 0) break;
    // A lone surrogate half is not a character of UCS-2.
    AppendUtf8(c >= 0xD800 && c <= 0xDFFF ? U'\uFFFD' : char32_t(c), out);
  }
  return out;
}

}  // namespace vt
