#pragma once
// Drive operations built from single MMC commands: reading and changing mode
// pages (read/write error recovery, Mount Rainier, CD capabilities, block
// descriptor), keeping and restoring the drive's parameters, CD-DA reads by
// method, the table of contents with its sessions, the ready test, and the
// byte-order and text helpers of the file-system readers.
#include <cstdint>
#include <string>

#include "disc/scsi/dScsiLib.h"

namespace vt {

// Error recovery flags (MMC mode page 01 byte 2).
constexpr uint8_t kErrorRecoveryTb = 0x20;

// The two forms of MODE SENSE and MODE SELECT: the 10-byte commands, and the
// 6-byte ones, which some older drives know alone. Routines that take no form
// try the 10-byte commands first.
enum class TModeForm { Ten, Six };

bool GetErrorRecovery(TDriveContext& ctx, TModeForm form, uint8_t pageControl, uint8_t& flags,
                      uint8_t& retryCount);
bool SetErrorRecovery(TDriveContext& ctx, uint8_t flags, uint8_t retryCount);
// Switches to "transfer blocks as is" with no retries. Answers whether the
// old values were read: only then may the caller write them back.
bool SetTransferBlockMode(TDriveContext& ctx, uint8_t& oldFlags, uint8_t& oldRetryCount);
// The current read retry count; 0 when it cannot be read.
uint8_t GetReadRetryCount(TDriveContext& ctx);
// The same, telling a failed read from a count of 0.
bool TryGetReadRetryCount(TDriveContext& ctx, uint8_t& count);
bool SetReadRetryCount(TDriveContext& ctx, uint8_t count);
// Whether the drive said that it lets no bit of the read retry count change
// (for the medium it holds): setting and putting back the count is then moot.
bool ReadRetryCountFixed(const TDriveContext& ctx);

TDriveResult GetMrwAddressSpace(TDriveContext& ctx, uint8_t& gaa);
bool SetMrwAddressSpace(TDriveContext& ctx, uint8_t gaa);

// Page 2A moved to the start of the transfer buffer.
bool ReadCapabilitiesPage(TDriveContext& ctx, TModeForm form);

void SaveModeParameters(TDriveContext& ctx);
bool RestoreModeParameters(TDriveContext& ctx);
bool SetDensity(TDriveContext& ctx, bool useKept, uint8_t density, const uint8_t* extraPage = nullptr,
                uint32_t extraLength = 0);
bool RestoreBlockLength(TDriveContext& ctx);

// CD-DA read methods.
enum TAudioReadMethod : int {
  armReadCd = 0,
  armReadCdRaw = 1,
  armRead10 = 2,
  armVendorD8 = 3,
  armVendorD9 = 4,
  armVendorD4 = 5,
};
bool ReadAudioSectors(TDriveContext& ctx, uint32_t lba, uint32_t count, int method);

bool ReadTocAndSessions(TDriveContext& ctx, TSessionTable& sessions);
bool IsDriveReady(TDriveContext& ctx);
// The same, with the table of contents the test read (`tocRead` false when
// READ TOC did not succeed).
bool IsDriveReady(TDriveContext& ctx, TTocData& toc, bool& tocRead);
bool InquiryOk(TDriveContext& ctx);
void ReadDiscUpc(TDriveContext& ctx, std::string& text);
bool SetReadSpeed(TDriveContext& ctx, uint16_t kbps);

bool SameMsf(uint32_t a, uint32_t b);
uint32_t BcdToBin(uint32_t msf);

}  // namespace vt
