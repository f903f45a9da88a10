#pragma once
// An emulated MMC drive that answers SCSI commands from a disc image. It is
// reached through the same SG_IO seam as a real drive, so everything above
// the device layer runs unchanged against it.
//
// It grows by rows, not by special cases:
// - commands: one row per opcode (CDB length, whether it needs a disc, handler);
// - drive models: one row per model (identity and a set of quirks);
// - faults: one rule per sector range or event (sense to answer, removal).
// Its command log and mode state are open, so that a test can count commands
// and check what an operation left behind.
//
// A drive is filled from a disc file: an ISO image, a cue sheet, or a small
// manifest (".vtdrive", in any case) that names the disc and adds what a cue
// sheet cannot say, one statement a line (a "#" that begins a word starts a
// comment; a line may end in CR LF):
//   disc <file>                        the ISO image or cue sheet (relative to the manifest)
//   model <name>                       a drive model of DriveModels()
//   sense <first>[-<last>] <k>/<asc>/<ascq>   reads touching these sectors fail (hex sense)
//   jitter <first>[-<last>]            CD-DA reads starting in these sectors land a few 24-byte steps off
//   unstable <first>[-<last>]          CD-DA reads touching these sectors never give the same bytes twice
//   remove-after <n>                   the disc is removed after n commands
//   change-after <n> <style> <file>    after n commands the disc is another one, <file>, told as <style> does
//   vanish-after <n>                   the device itself goes away after n commands
//   profile <hex>                      the current profile of GET CONFIGURATION (default 0008, CD-ROM)
//   appendable                         the last session is open for another one
//   blank                              a blank recordable disc instead of a disc file
//   toc-omits-last-session             the table of contents leaves the last session out
//   open-session                       the last session is still open: its tracks are incomplete ones
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/pDevices.h"
#include "platform/pDiscImage.h"

namespace vt::platform {

struct SenseCode {
  uint8_t key = 0, asc = 0, ascq = 0;
  bool operator==(const SenseCode&) const = default;
};

// Quirks of a drive model, or-ed together.
enum DriveQuirk : uint32_t {
  kQuirkNone = 0,
  kQuirkRefusesDbdClear = 1u << 0,         // MODE SENSE without DBD is refused
  kQuirkModeSixOnly = 1u << 1,             // MODE SENSE/SELECT(10) unknown
  kQuirkRejectsModeDataLength = 1u << 2,   // MODE SELECT with a mode data length is refused
  kQuirkRejectsPsBit = 1u << 3,            // MODE SELECT with a page's PS bit is refused
  kQuirkRetryCountFixed = 1u << 4,         // page 01 read retry count not changeable
  kQuirkTbFixed = 1u << 5,                 // page 01 TB bit not changeable
  kQuirkBcdFullToc = 1u << 6,              // READ TOC format 2 answers in BCD
  kQuirkIgnoresTocFormat = 1u << 7,        // READ TOC answers format 0 whatever is asked
  kQuirkNoGetConfiguration = 1u << 8,      // GET CONFIGURATION unknown (MMC-1 drive)
  kQuirkTrackInfoAlternate = 1u << 9,      // READ TRACK INFORMATION only as opcode 0x57
  kQuirkAlternateIsRelease = 1u << 10,     // 0x52 unknown, 0x57 is RELEASE(10): good, no data
  kQuirkVendorD8 = 1u << 11,               // CD-DA reads 0xD8 and 0xD9
  kQuirkVendorD4 = 1u << 12,               // CD-DA read 0xD4
  kQuirkMountRainier = 1u << 13,           // Mount Rainier feature and page 03
  kQuirkNoReadCd = 1u << 14,               // READ CD unknown
  kQuirkFixedBlockLength = 1u << 15,       // MODE SELECT cannot change density or block length
  kQuirkShortTrackInfo = 1u << 16,         // READ TRACK INFORMATION answers the 28 bytes of MMC-2
  kQuirkTocFormatByte9 = 1u << 17,         // READ TOC reads its format from CDB byte 9 bits 6-7 only (SFF-8020)
  kQuirkReadCdUserDataOnly = 1u << 18,     // READ CD gives user data or whole sectors; other fields are refused
  kQuirkNoChangeableValues = 1u << 19,     // MODE SENSE answers current values only (page control 0)
  kQuirkModeTenOnly = 1u << 20,            // MODE SENSE/SELECT(6) unknown
};

// How a drive tells of a disc changed under it (change-after).
enum class ChangeStyle : uint8_t {
  Atapi,  // NOT READY, medium not present, once; then UNIT ATTENTION, medium may have changed
  Scsi,   // UNIT ATTENTION, medium not present; then UNIT ATTENTION, medium may have changed
  Reset,  // UNIT ATTENTION, power on or reset: nothing says that the disc changed
  Quiet,  // nothing: another program (the system's polling) took the attention
};
// The style a manifest names ("atapi", "scsi", "reset", "quiet"); false for another word.
bool ParseChangeStyle(const std::string& word, ChangeStyle& style);

struct DriveModel {
  std::string name;
  std::string vendor;    // INQUIRY bytes 8-15
  std::string product;   // bytes 16-31
  std::string revision;  // bytes 32-35
  uint32_t quirks = kQuirkNone;
  uint8_t capabilitiesLength = 0x18;  // page 2A length byte: 0x14 (MMC-1), 0x18, 0x1C or more
  uint16_t maxReadSpeed = 7056;       // kB/s (40x)
};

// The models the emulated drive can play; the first is the default.
const std::vector<DriveModel>& DriveModels();
const DriveModel* FindDriveModel(const std::string& name);

// How a damaged sector range behaves. A failing read answers `sense`, or an
// unrecovered read error (03/11/00) when the rule leaves it empty.
enum class FaultKind : uint8_t {
  Sense,         // reads that touch [first, last] answer `sense`
  FailTimes,     // the first `count` reads that touch the range fail, later ones succeed
  NeedsRetries,  // reads fail while the page 01 read retry count is below `count`
  NeedsTb,       // reads fail unless the page 01 TB bit is set; then the data come as is
  EarlierStart,  // reads that start inside the range fail; one started before it succeeds
  Jitter,        // CD-DA reads that start inside the range land a few 24-byte steps off
  Unstable,      // CD-DA reads touching the range never deliver the same bytes twice
  // Reads that touch the range move only the sectors before it and end
  // without a fault (GOOD), or with the recovered error `sense` (key 1):
  // a drive or bridge that says less than it should.
  Short,
};

struct FaultRule {
  FaultKind kind = FaultKind::Sense;
  int32_t first = 0;
  int32_t last = 0;
  SenseCode sense;
  uint32_t count = 0;  // FailTimes: failures left; NeedsRetries: retries needed; Jitter and Unstable: reads so far
};

// A command block as it was sent (at most 16 bytes), kept without an
// allocation of its own; it reads like the byte vector it was.
struct LoggedCdb {
  std::array<uint8_t, 16> bytes{};
  uint8_t length = 0;

  LoggedCdb() = default;
  LoggedCdb(const uint8_t* data, size_t size) : length(uint8_t(std::min<size_t>(size, 16))) {
    std::copy(data, data + length, bytes.begin());
  }
  size_t size() const { return length; }
  bool empty() const { return length == 0; }
  uint8_t operator[](size_t i) const { return bytes[i]; }
  const uint8_t* begin() const { return bytes.data(); }
  const uint8_t* end() const { return bytes.data() + length; }
  operator std::vector<uint8_t>() const { return {begin(), end()}; }
  friend bool operator==(const LoggedCdb& a, const std::vector<uint8_t>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
};

struct LoggedCommand {
  LoggedCdb cdb;
  uint8_t status = 0;        // SCSI status answered
  SenseCode sense;           // with a check condition
  uint32_t transferred = 0;  // data bytes moved
};

// What MODE SELECT has set on the drive: the block descriptor and the
// current values of every mode page (page bytes from the page code on).
struct ModeState {
  uint32_t blockLength = 2048;
  uint8_t density = 0;
  std::map<uint8_t, std::vector<uint8_t>> pages;
  bool operator==(const ModeState&) const = default;

  uint8_t ErrorRecoveryFlags() const { return PageByte(0x01, 2); }
  uint8_t ReadRetryCount() const { return PageByte(0x01, 3); }
  bool GeneralApplicationArea() const { return PageByte(0x03, 3) & 1; }
  uint16_t CurrentReadSpeed() const { return uint16_t(PageByte(0x2A, 14) << 8 | PageByte(0x2A, 15)); }
  uint8_t PageByte(uint8_t page, size_t at) const {
    auto p = pages.find(page);
    return p != pages.end() && at < p->second.size() ? p->second[at] : 0;
  }
};

class EmulatedDrive : public ScsiDevice {
 public:
  // What one request may carry, as the request queue of a drive on a SATA
  // port allows it (an image file has no limit of its own).
  static constexpr uint32_t kMaxTransferBytes = 512 * 1024;

  explicit EmulatedDrive(int index = 0);
  uint32_t MaxTransferBytes() override { return kMaxTransferBytes; }
  ~EmulatedDrive() override;

  // Loads an ISO image, a cue sheet or a manifest; false (see LoadError)
  // when it cannot: a manifest that fails leaves the drive empty, a disc file
  // that cannot be read leaves it as it was. A disc that loads replaces the
  // faults, profile, session state and pending removal of the one before.
  bool LoadFile(const std::string& path);
  const std::string& LoadError() const { return loadError_; }
  // What the last load that succeeded passed over (a cue sheet's warnings).
  const std::vector<std::string>& LoadWarnings() const { return loadWarnings_; }

  // A disc change behaves as on a real drive: once the drive has answered a
  // command (a disc there before that was there at power-on), loading a disc
  // makes it answer UNIT ATTENTION 06/28/00 once, and every change (a new
  // disc replacing an old one counts as a removal, then an arrival) is told
  // to the disc change hook.
  void InsertDisc(std::unique_ptr<DiscImage> disc);
  void RemoveDisc();
  bool HasDisc() const { return disc_ != nullptr; }
  bool UnitAttentionPending() const { return unitAttention_; }
  void SetDiscChangeHook(std::function<void(bool arrival)> hook) { discChangeHook_ = std::move(hook); }
  const DiscImage* Disc() const { return disc_.get(); }

  // A new model also brings the model's power-on mode state.
  void SetModel(const DriveModel& model);
  const DriveModel& Model() const { return model_; }
  void AddFault(const FaultRule& rule) { faults_.push_back(rule); }
  // The damage goes (a disc cleaned between two tries).
  void ClearFaults() { faults_.clear(); }
  // Removes the disc once `count` more commands have been answered (0: never).
  void RemoveAfterCommands(uint32_t count) { removeAfter_ = count ? commandCount_ + count : 0; }
  // Once `count` more commands have been answered, the disc is `disc`, and
  // the drive tells it in its answers as `style` says (0: never). No disc
  // change notice is posted: a program learns of it from the drive alone.
  void ChangeAfterCommands(uint32_t count, std::unique_ptr<DiscImage> disc, ChangeStyle style);
  // The device goes away (every request fails with ENODEV) once `count`
  // more commands have been answered (0: never).
  void VanishAfterCommands(uint32_t count) { vanishAfter_ = count ? commandCount_ + count : 0; }

  // The latest commands answered, oldest first (the oldest half is dropped
  // whenever kLogLimit is reached, so a long session stays small).
  static constexpr size_t kLogLimit = 1 << 16;
  const std::vector<LoggedCommand>& Log() const { return log_; }
  void ClearLog() { log_.clear(); }
  ModeState& Mode() { return mode_; }

  // The MMC profile the disc plays (0 without a disc) and whether its last
  // session is open.
  void SetProfile(uint16_t profile) { profile_ = profile; }
  void SetAppendable(bool on) { appendable_ = on; }
  // The table of contents (READ TOC, READ DISC INFORMATION, READ TRACK
  // INFORMATION) leaves out the last session, as when a writer closed it but
  // the drive never read its lead-in; its sectors still read.
  void SetTocOmitsLastSession(bool on) { tocOmitsLast_ = on; }
  // The last session is still open, as on a disc being packet-written: the
  // table of contents holds only the sessions before it (a disc of one open
  // session answers as a blank one), and READ TRACK INFORMATION answers its
  // tracks as incomplete ones, the last of them also as track 0xFF.
  void SetOpenSession(bool on) { openSession_ = on; }

  int SgIo(sg_io_hdr_t& hdr) override;

 private:
  struct Command;
  using Handler = void (EmulatedDrive::*)(Command&);
  struct CommandRow {
    uint8_t opcode;
    uint8_t cdbLength;
    bool needsDisc;
    Handler handler;
    uint32_t unmadeBy = 0;  // models with any of these quirks do not know the command
    uint32_t needs = 0;     // only models with this quirk know it
  };
  static const std::vector<CommandRow>& Commands();

  bool LoadManifest(const std::string& path);
  bool ApplyStatement(const std::string& key, const std::string& rest, const std::vector<std::string>& words,
                      const std::string& dir, std::string& why);
  bool ApplyChangeAfter(const std::vector<std::string>& words, const std::string& rest, const std::string& dir,
                        std::string& why);
  bool CheckFaults(Command& c, int32_t lba, int32_t start);
  bool ReadSectorFields(Command& c, int32_t lba, uint8_t expectedType, uint8_t fields, uint8_t subChannel);
  bool ReadMainChannel(Command& c, int32_t lba, const DiscTrack& t, uint8_t expectedType, uint8_t fields);
  bool ReadSubChannel(Command& c, int32_t lba, const DiscTrack& t, uint8_t subChannel);
  bool ReadUserRun(Command& c, int32_t lba, uint32_t count, int32_t start);
  // Whole CD-DA sectors of one audio track straight from the file into the
  // initiator's buffer; false (nothing done) when the run does not qualify
  // (a jittery or unstable sector in it among others).
  bool ReadAudioRun(Command& c, int32_t lba, uint32_t count);
  // A run of `count` sectors of `bytes` each read by `read` into the
  // initiator's buffer, up to the first sector a fault rule fails.
  template <typename ReadFn>
  void ReadDirect(Command& c, int32_t lba, uint32_t count, int32_t start, uint32_t bytes, ReadFn&& read);

  void TestUnitReady(Command& c);
  void RequestSense(Command& c);
  void Inquiry(Command& c);
  void ReadToc(Command& c);
  void Read10(Command& c);
  void ReadCd(Command& c);
  void ReadCdMsf(Command& c);
  void ModeSense(Command& c);
  void ModeSelect(Command& c);
  void GetConfiguration(Command& c);
  void ReadDiscInformation(Command& c);
  void ReadTrackInformation(Command& c);
  void ReadSubChannel(Command& c);
  void SetCdSpeed(Command& c);
  void PauseResume(Command& c);
  void VendorReadD8(Command& c);
  void VendorReadD9(Command& c);
  void VendorReadD4(Command& c);
  void Release10(Command& c);

  void ResetModes();
  void DiscChanged(bool hadDisc);
  void ForgetDiscTraits();
  void FullToc(Command& c, bool msf);
  void ReadRange(Command& c, int32_t lba, int32_t count, uint8_t type, uint8_t fields, uint8_t sub);
  // Shifts a whole-sector CD-DA answer as a drive that positions inexactly does.
  void ApplyJitter(Command& c, int32_t lba, int32_t count);
  int32_t readStart_ = 0;  // first sector of the read being answered
  bool Has(uint32_t quirk) const { return model_.quirks & quirk; }
  // Sessions that the table of contents lists, and its last track and lead-out.
  size_t TocSessionCount() const;
  int TocLastTrack() const;
  int32_t TocLeadOut() const;

  int index_;
  DriveModel model_;
  std::unique_ptr<DiscImage> disc_;
  std::vector<FaultRule> faults_;
  std::vector<LoggedCommand> log_;
  ModeState mode_;
  std::map<uint8_t, std::vector<uint8_t>> changeable_;
  ModeState defaults_;
  uint16_t profile_ = 0x0008;
  bool appendable_ = false;
  bool tocOmitsLast_ = false;
  bool openSession_ = false;
  SenseCode pending_;
  uint64_t commandCount_ = 0;
  uint64_t removeAfter_ = 0;
  uint64_t changeAfter_ = 0;
  std::unique_ptr<DiscImage> changeDisc_;
  ChangeStyle changeStyle_ = ChangeStyle::Atapi;
  // Check conditions the next commands answer in turn, after a change.
  std::vector<SenseCode> attentions_;
  void ChangeDisc();
  uint64_t vanishAfter_ = 0;
  std::string loadError_;
  std::vector<std::string> loadWarnings_;
  bool unitAttention_ = false;
  bool loading_ = false;       // a load tells one change when it is done
  uint64_t discChanges_ = 0;   // counts every insertion and removal
  std::function<void(bool)> discChangeHook_;
  // The answer of the last command, whose room the next one reuses: a fresh
  // buffer of tens of kilobytes for every READ CD went back to the kernel
  // each time.
  std::vector<uint8_t> answerRoom_;
};

}  // namespace vt::platform
