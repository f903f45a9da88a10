#pragma once
// Raw CD sectors (ECMA-130): the 2352-byte frame of a data sector with its
// sync pattern, header, EDC and ECC, and the address forms of the program
// area (logical block address, minute:second:frame, BCD).
#include <cstdint>

namespace vt::platform {

constexpr uint32_t kRawSectorSize = 2352;
constexpr uint32_t kUserDataSize = 2048;
constexpr int32_t kFramesPerSecond = 75;
constexpr int32_t kFramesPerMinute = 75 * 60;
constexpr int32_t kLbaToMsfOffset = 150;  // LBA 0 is 00:02:00

struct Msf {
  uint8_t minute = 0, second = 0, frame = 0;
};

// Address of `lba` as minute, second and frame (LBA 0 is 00:02:00). Negative
// addresses of the lead-in wrap the way the Q sub-channel writes them.
Msf LbaToMsf(int32_t lba);
constexpr uint8_t ToBcd(uint8_t v) { return uint8_t((v / 10) << 4 | (v % 10)); }

// ECMA-130 annex: EDC (CRC-32 with polynomial x^32+x^31+x^16+x^15+x^4+x^3+x+1)
// over `size` bytes, continued from `edc`.
uint32_t CdEdc(uint32_t edc, const uint8_t* data, uint32_t size);

// Builds a complete Mode 1 sector (sync, BCD header, user data, EDC, zero
// fill, P and Q parity) from 2048 bytes of user data.
void BuildMode1Sector(int32_t lba, const uint8_t* user, uint8_t* raw);

// Builds a complete CD-ROM XA Mode 2 sector: Form 1 from 2048 bytes of user
// data (EDC and ECC over the sub-header, the header taken as zero), Form 2
// from 2324 bytes (EDC only). `submode` goes into both sub-header copies; its
// bit 5 (0x20) is set for Form 2.
void BuildMode2Sector(int32_t lba, bool form2, uint8_t submode, const uint8_t* user, uint8_t* raw);

// Writes the sync pattern and the BCD header of a sector of `mode`.
void WriteSyncAndHeader(int32_t lba, uint8_t mode, uint8_t* raw);

}  // namespace vt::platform
