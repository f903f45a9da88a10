/*
 * Builds raw 2352-byte CD data sectors. WriteSyncAndHeader lays down the sync pattern and the BCD
 * address, CdEdc adds the checksum, and EccBlock computes P and then Q parity from lookup tables
 * that T() builds once, on first use.
 */
#include "platform/pCdSector.h"

#include <array>
#include <cstring>

namespace vt::platform {

namespace {

struct Tables {
  std::array<uint8_t, 256> eccF{};
  std::array<uint8_t, 256> eccB{};
  std::array<uint32_t, 256> edc{};
  // eccF[i] is i shifted left one bit with the carried-out bit folded back in by the constant;
  // eccB inverts the map x -> x ^ eccF[x].
  Tables() {
    for (uint32_t i = 0; i < 256; ++i) {
      const uint32_t j = (i << 1) ^ (i & 0x80 ? 0x11D : 0);
      eccF[i] = uint8_t(j);
      eccB[i ^ j] = uint8_t(i);
      uint32_t e = i;
      for (int k = 0; k < 8; ++k) e = (e >> 1) ^ (e & 1 ? 0xD8018001u : 0);
      edc[i] = e;
    }
  }
};

const Tables& T() {
  static const Tables tables;
  return tables;
}

// Reed-Solomon product code of ECMA-130 annex A: P parity over 86 columns of
// 24 bytes, Q parity over 52 diagonals of 43 bytes.
void EccBlock(const uint8_t* src, uint32_t majorCount, uint32_t minorCount, uint32_t majorMult,
              uint32_t minorInc, uint8_t* dest) {
  const uint32_t size = majorCount * minorCount;
  for (uint32_t major = 0; major < majorCount; ++major) {
    // Bytes pair into 16-bit words: even majors walk the low bytes and odd majors the high ones.
    // For example, P column 3 starts at 1*2+1 = 3 and steps by 86.
    uint32_t index = (major >> 1) * majorMult + (major & 1);
    uint8_t a = 0, b = 0;
    for (uint32_t minor = 0; minor < minorCount; ++minor) {
      const uint8_t v = src[index];
      index += minorInc;
      // Q's diagonals need the index to wrap within the block. Q's block is 52*43 = 2236 bytes,
      // which covers the 2064 bytes from the header plus P's 172 parity bytes, so P must be
      // computed first.
      if (index >= size) index -= size;
      a ^= v;
      b ^= v;
      a = T().eccF[a];
    }
    a = T().eccB[T().eccF[a] ^ b];
    dest[major] = a;
    // Each major yields two parity bytes, majorCount apart: P fills bytes 2076-2247 and Q fills
    // 2248-2351.
    dest[major + majorCount] = a ^ b;
  }
}

}  // namespace

Msf LbaToMsf(int32_t lba) {
  int32_t f = lba + kLbaToMsfOffset;
  // Lead-in addresses wrap by 100 minutes: LBA -151 gives f = -1, then 449999, which is 99:59:74.
  if (f < 0) f += 100 * kFramesPerMinute;
  return {uint8_t(f / kFramesPerMinute), uint8_t((f / kFramesPerSecond) % 60),
          uint8_t(f % kFramesPerSecond)};
}

uint32_t CdEdc(uint32_t edc, const uint8_t* data, uint32_t size) {
  while (size--) edc = (edc >> 8) ^ T().edc[(edc ^ *data++) & 0xFF];
  return edc;
}

void WriteSyncAndHeader(int32_t lba, uint8_t mode, uint8_t* raw) {
  raw[0] = 0;
  std::memset(raw + 1, 0xFF, 10);
  raw[11] = 0;
  const Msf m = LbaToMsf(lba);
  raw[12] = ToBcd(m.minute);
  raw[13] = ToBcd(m.second);
  raw[14] = ToBcd(m.frame);
  raw[15] = mode;
}

void BuildMode1Sector(int32_t lba, const uint8_t* user, uint8_t* raw) {
  WriteSyncAndHeader(lba, 1, raw);
  std::memcpy(raw + 16, user, kUserDataSize);
  const uint32_t edc = CdEdc(0, raw, 2064);
  for (int i = 0; i < 4; ++i) raw[2064 + i] = uint8_t(edc >> (8 * i));
  std::memset(raw + 2068, 0, 8);
  EccBlock(raw + 12, 86, 24, 2, 86, raw + 2076);   // P parity
  EccBlock(raw + 12, 52, 43, 86, 88, raw + 2248);  // Q parity
}

void BuildMode2Sector(int32_t lba, bool form2, uint8_t submode, const uint8_t* user, uint8_t* raw) {
  WriteSyncAndHeader(lba, 2, raw);
  if (form2) submode |= 0x20;
  else submode &= uint8_t(~0x20);
  const uint8_t sub[8] = {0, 0, submode, 0, 0, 0, submode, 0};
  std::memcpy(raw + 16, sub, 8);
  const uint32_t userSize = form2 ? 2324 : kUserDataSize;
  std::memcpy(raw + 24, user, userSize);
  // The Form 1 EDC covers 2056 bytes and is stored at 2072. The Form 2 EDC covers 2332 bytes and
  // is stored at 2348, which ends the sector exactly.
  const uint32_t edc = CdEdc(0, raw + 16, 8 + userSize);
  for (int i = 0; i < 4; ++i) raw[24 + userSize + i] = uint8_t(edc >> (8 * i));
  if (form2) return;
  // ECMA-130 / CD-ROM XA: the parity of a Form 1 sector is computed with the
  // four header bytes taken as zero.
  uint8_t header[4];
  std::memcpy(header, raw + 12, 4);
  std::memset(raw + 12, 0, 4);
  EccBlock(raw + 12, 86, 24, 2, 86, raw + 2076);
  EccBlock(raw + 12, 52, 43, 86, 88, raw + 2248);
  std::memcpy(raw + 12, header, 4);
}

}  // namespace vt::platform
