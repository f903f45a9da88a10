#pragma once
// The MMC command set: one routine per command, each framing its CDB, sending
// it through the command layer with the drive context's transfer buffer, and
// decoding the answer into a plain record. These are the only routines that
// know opcodes and CDB layouts (MMC-3, SPC-2).
#include <cstdint>
#include <memory>
#include <string>

#include "disc/scsi/api_hal.h"
#include "foundation/kSysUtil.h"

namespace vt {

constexpr uint32_t kTransferSize = 65536;
constexpr uint32_t kRawBlockSize = 0x11000;
constexpr uint32_t kKept6Size = 256;
constexpr int kMaxTocEntries = 100;

// The drive context of a disc reader: the drive, the kept mode parameters,
// the 64 KB transfer buffer on a 4096-byte boundary inside its raw block, and
// the alternate-addressing flag.
struct TDriveContext {
  explicit TDriveContext(TScsiDrive* drive = nullptr);
  TDriveContext(const TDriveContext&) = delete;
  TDriveContext& operator=(const TDriveContext&) = delete;

  TScsiDrive* drive;
  uint8_t kept6[kKept6Size] = {};
  std::unique_ptr<uint8_t[]> kept10;  // kTransferSize bytes, made when they are first kept
  bool kept6Valid = false;
  bool kept10Valid = false;
  // kRawBlockSize bytes, zero, of which a page is taken only when a read
  // first writes it (most reads of a start write a sector or two).
  TZeroedPages rawBlock;
  uint8_t* buffer = nullptr;            // kTransferSize bytes, 4096-aligned; nullptr when it did not fit
  // The room at buffer; more than kTransferSize only while a caller lends
  // a larger block (the data track extraction) for reads of that size.
  uint32_t bufferBytes = kTransferSize;
  bool alternate = false;
  // Whether a read leaves what lies past its request zeroed, as if the buffer
  // had been cleared before it. Callers that look only at the bytes delivered
  // (the file copy) turn it off.
  bool zeroPastRequest = true;

  void Zero(uint32_t count);
};

// While it lives, reads into the context's buffer leave what lies past their
// request as it was: for a caller that takes only the bytes it asked for (a
// sector copied out of the buffer), whose clearing of the rest of 64 KB
// would be wasted.
class TRequestOnly {
 public:
  explicit TRequestOnly(TDriveContext& ctx) : ctx_(ctx), was_(ctx.zeroPastRequest) { ctx.zeroPastRequest = false; }
  ~TRequestOnly() { ctx_.zeroPastRequest = was_; }
  TRequestOnly(const TRequestOnly&) = delete;
  TRequestOnly& operator=(const TRequestOnly&) = delete;

 private:
  TDriveContext& ctx_;
  const bool was_;
};

// The most bytes one read into the context's buffer may ask for: the room
// there, within what the system lets a command to the drive carry (never
// below kTransferSize, the size every drive takes).
uint32_t ReadLimit(const TDriveContext& ctx);

struct TTocControl {
  uint8_t adr = 0;
  bool preEmphasis = false;
  bool copyPermitted = false;
  bool dataTrack = false;
  bool fourChannel = false;
};
TTocControl DecodeTocControl(uint8_t byte1);

// READ TOC format 0 in memory.
struct TTocData {
  uint8_t alternate = 0;
  int32_t firstTrack = 0;
  int32_t lastTrack = 0;
  int32_t count = 0;
  int32_t trackNumbers[kMaxTocEntries] = {};
  TTocControl control[kMaxTocEntries] = {};
  uint32_t addresses[kMaxTocEntries] = {};  // LBA, or minute * 65536 + second * 256 + frame
  uint32_t leadOut = 0;
};

constexpr uint32_t kNoPoint = 0xFFFFFFFFu;

// One session of READ TOC format 2. Positions are minute * 65536 + second *
// 256 + frame; kNoPoint when the session has no such point.
struct TSessionEntry {
  int32_t firstTrack = 0;
  int32_t lastTrack = 0;
  uint8_t discType = 0;
  uint32_t leadOutStart = 0;
  uint32_t nextProgramArea = 0;
  uint32_t maxLeadOutStart = 0;
  uint32_t firstLeadInStart = 0;
};

struct TSessionTable {
  int32_t count = 0;
  TSessionEntry entries[kMaxTocEntries] = {};  // entries[0] is session 1
};

// A packed position (minute * 65536 + second * 256 + frame) as a count of
// frames, and a count of frames packed (MMC: 75 frames a second).
int64_t MsfFrames(uint32_t msf);
uint32_t FramesToMsf(uint32_t frames);
// The session's lead-out start as a logical block address; -1 when the full
// table of contents gave it no point A2.
int32_t SessionLeadOutSector(const TSessionEntry& session);
// The (last) session leaves room for another: it has both points B0 and its
// maximum lead-out start is not before the next program area.
bool SessionAppendable(const TSessionEntry& session);

struct TDiscInfo {
  uint8_t discStatus = 0;
  uint8_t lastSessionState = 0;
  uint8_t backgroundFormat = 0;
  uint8_t dirty = 0;
  int32_t firstTrack = 0;
  int32_t sessions = 0;
  int32_t firstTrackLastSession = 0;
  int32_t lastTrackLastSession = 0;
  uint8_t discType = 0;
};

struct TTrackInfo {
  int32_t track = 0;
  int32_t session = 0;
  uint32_t start = 0;
  uint32_t nextWritable = 0;
  uint32_t lastRecorded = 0;
  uint32_t fixedPacketSize = 0;
  uint32_t size = 0;
  uint8_t blank = 0;
  uint8_t lastRecordedValid = 0;
  uint8_t nextWritableValid = 0;
  uint8_t dataMode = 0;
};

// Decoders of answers in a buffer (used on the transfer buffer after a
// successful command; `size` bounds every read).
void DecodeToc(const uint8_t* answer, uint32_t size, TTocData& toc);
void DecodeFullToc(const uint8_t* answer, uint32_t size, TSessionTable& sessions);
// One session made of a plain TOC answered in MSF form (its first and last
// track and its lead-out; no B0 or C0 point): what a drive that answers a
// full-TOC request with the plain TOC is known to hold. Empty for a TOC
// without tracks or lead-out.
void SessionOfPlainToc(const uint8_t* answer, uint32_t size, TSessionTable& sessions);
void DecodeDiscInfo(const uint8_t* answer, TDiscInfo& info);
void DecodeTrackInfo(const uint8_t* answer, TTrackInfo& info);
uint32_t DecodeFeatureSet(const uint8_t* answer, uint32_t size);
int ProfileKind(uint16_t profile);
int FeatureBit(uint16_t feature);
std::string DecodeCatalogNumber(const uint8_t* answer, uint32_t maxLen);

TDriveResult Inquiry(TDriveContext& ctx, bool evpd, uint8_t pageCode, uint32_t allocLen);
TDriveResult ModeSelect6(TDriveContext& ctx, bool pf, bool sp, uint32_t paramLen);
TDriveResult ModeSelect10(TDriveContext& ctx, bool pf, bool sp, uint32_t paramLen);
TDriveResult ModeSense6(TDriveContext& ctx, bool dbd, uint8_t pageControl, uint8_t pageCode, uint32_t allocLen);
TDriveResult ModeSense10(TDriveContext& ctx, bool dbd, uint8_t pageControl, uint8_t pageCode, uint32_t allocLen);
TDriveResult Read10(TDriveContext& ctx, bool dpo, bool fua, uint32_t lba, uint16_t blocks, uint32_t dataLen);
TDriveResult ReadMediaCatalogNumber(TDriveContext& ctx, std::string& text, uint32_t maxLen);
TDriveResult ReadToc(TDriveContext& ctx, TTocData& toc);
// TEST UNIT READY: whether the drive is ready with a medium (no data).
TDriveResult TestUnitReady(TDriveContext& ctx);
TDriveResult ReadTocMsf(TDriveContext& ctx, TTocData& toc);
TDriveResult ReadFullToc(TDriveContext& ctx, TSessionTable& sessions);
TDriveResult GetConfiguration(TDriveContext& ctx, uint8_t rt, uint16_t startFeature);
// The profile kind of the current profile (0 on failure); `profile`, when
// given, receives the profile number itself.
TDriveResult GetCurrentProfile(TDriveContext& ctx, int& kind, uint16_t* profile = nullptr);
TDriveResult GetFeatureSet(TDriveContext& ctx, uint32_t& bits);
bool HasMRWFeature(TDriveContext& ctx);
TDriveResult ReadDiscInformation(TDriveContext& ctx, TDiscInfo& info);
TDriveResult ReadTrackInformation(TDriveContext& ctx, uint32_t track, TTrackInfo& info);

struct TReadCdFields {
  bool sync = false, header = false, subHeader = false, userData = true, edcEcc = false, c2 = false, c2Block = false;
};
uint8_t ReadCdFieldByte(const TReadCdFields& f);
TDriveResult ReadCd(TDriveContext& ctx, uint32_t lba, uint32_t count, uint8_t sectorType, uint8_t subChannel,
                    const TReadCdFields& fields, uint32_t dataLen);
TDriveResult SetCdSpeed(TDriveContext& ctx, uint16_t readSpeed, uint16_t writeSpeed);
TDriveResult PauseAudio(TDriveContext& ctx);
TDriveResult ReadCdDaD4(TDriveContext& ctx, uint32_t lba, uint16_t blocks, uint32_t dataLen);
TDriveResult ReadCdDaD8(TDriveContext& ctx, uint32_t lba, uint32_t count, uint32_t dataLen);
TDriveResult ReadCdDaD9(TDriveContext& ctx, uint32_t startMsf, uint32_t endMsf, uint32_t dataLen);

}  // namespace vt
