#pragma once
// The SCSI command layer: a drive, the transport (port) that carries its
// commands, framing of 6-, 10- and 12-byte CDBs, and the reduction of every
// outcome to one integer, the drive result. Nothing here throws for a failed
// command.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace vt {

using TDriveResult = int32_t;

// Drive results that the rest of the program names.
namespace dr {
constexpr TDriveResult kOk = 0;
constexpr TDriveResult kFailed = 1;
constexpr TDriveResult kAborted = 2;
constexpr TDriveResult kNotDeliverable = 3;
constexpr TDriveResult kBusy = 5;
constexpr TDriveResult kInvalidRequest = 6;
constexpr TDriveResult kInvalidAdapter = 7;
constexpr TDriveResult kNoDevice = 8;
constexpr TDriveResult kDriverTimeout = 9;
constexpr TDriveResult kSelectionTimeout = 10;
constexpr TDriveResult kCommandTimeout = 11;
constexpr TDriveResult kDataOverrun = 18;
constexpr TDriveResult kStatusBusy = 48;
constexpr TDriveResult kReservationConflict = 49;
constexpr TDriveResult kTaskSetFull = 50;
constexpr TDriveResult kConditionMet = 51;
constexpr TDriveResult kIntermediate = 52;
constexpr TDriveResult kIntermediateConditionMet = 53;
// SCSI status "command terminated".
constexpr TDriveResult kCommandTerminated = 54;
// The same value as the command hook's refusal (a Cancel was asked for) and
// the answer of every step it stops: read loops and ladders end at once on it.
constexpr TDriveResult kStop = 54;
constexpr TDriveResult kSenseEmpty = 64;
constexpr TDriveResult kSenseBase = 64;  // + sense key
constexpr TDriveResult kRecovered = 65;
constexpr TDriveResult kNotReady = 66;
constexpr TDriveResult kMediumError = 67;
constexpr TDriveResult kHardwareError = 68;
// Illegal request: the sense key a drive answers a command it refuses with.
constexpr TDriveResult kIllegalRequest = 69;
// The same value where no drive said it: a request that this reader or
// drive cannot serve (more than one transfer, an operation the file system
// lacks, a read that failed or gave bad data, a read that made no progress,
// no transfer buffer), the answer of a reader that has none of its own.
constexpr TDriveResult kCannotServe = 69;
constexpr TDriveResult kUnitAttention = 70;
constexpr TDriveResult kAbortedCommand = 75;
constexpr TDriveResult kNoFixedSense = 80;
constexpr TDriveResult kFilemark = 81;
constexpr TDriveResult kEndOfMedium = 82;
constexpr TDriveResult kIncorrectLength = 83;
constexpr TDriveResult kInfoTopBit = 84;
constexpr TDriveResult kNoSenseKey = 85;
// The output refused a chunk of file data: writing the target file failed.
constexpr TDriveResult kWriteFailed = 144;
constexpr TDriveResult kSystemErrorBase = 4096;  // + operating-system error
constexpr TDriveResult kDeviceIoError = 4096 + 1117;
}  // namespace dr

// Data direction of a command.
enum TScsiDirection : uint8_t { sdNone = 0, sdIn = 8, sdOut = 16 };

// The three transports; they differ in how they read sense data and in
// which results count as success.
enum class TScsiPortKind { Spti, Aspi, VxD };

constexpr int kDriveTimeoutMs = 10000;
constexpr size_t kSenseSize = 64;

class TScsiDrive;
class TScsiAbstractPort;

// Called before every command; an answer of dr::kStop refuses it.
using TCommandHook = std::function<TDriveResult(TScsiDrive&)>;
// Called before and after a command with its parameters.
using TCommandEvent = std::function<void(TScsiDrive&, const uint8_t* cdb, uint8_t cdbLength, void* data,
                                         uint32_t dataLength, uint8_t direction, int32_t timeout)>;

// The commands a drive refused as not for it (ILLEGAL REQUEST with "invalid
// command operation code" or "invalid field in CDB") while its medium stays
// in: each is answered again from here, with the drive's own sense, and never
// sent a second time. Refused commands cost a drive (and the kernel's error
// handling around it) far more than a good one, and a reader that meets
// such a refusal before every chunk would otherwise pay it for every chunk.
class TRefusalMemo {
 public:
  // Whether the command was refused before; then its result and sense.
  bool Recall(const uint8_t* cdb, uint8_t cdbLength, TDriveResult& result, uint8_t* sense) const;
  // Keeps a refusal that names the command itself (see above); other
  // outcomes are left alone.
  void Note(const uint8_t* cdb, uint8_t cdbLength, TDriveResult result, const uint8_t* sense);
  void Forget() {
    refusals_.clear();
    noCdSectors = false;
  }
  // Forgets what was noted after the first `count` refusals: a command
  // sent only to gain time, whose refusal must not answer the commands
  // that would have been sent without it.
  void ForgetAfter(size_t count) {
    if (refusals_.size() > count) refusals_.resize(count);
  }
  // Whether the drive refused the opcode itself (it does not know the
  // command): a reader may then take its other way at once.
  bool RefusesOpcode(uint8_t opcode) const;
  size_t Count() const { return refusals_.size(); }
  // The medium holds no CD sectors (a DVD or a BD): a drive that refuses a
  // sector's mode there (ILLEGAL MODE FOR THIS TRACK, to READ CD) refuses
  // the request for every sector of it, as for an invalid field. On a CD
  // the answer speaks of the sector (an audio one read as data) and is not
  // kept. Forgotten with the refusals.
  bool noCdSectors = false;

  // A drive that refuses a whole opcode refuses it with any fields; one that
  // refuses a field refuses that request whatever sectors it names, so the
  // address and length of the reading commands do not tell refusals apart.
  static std::array<uint8_t, 16> Key(const uint8_t* cdb, uint8_t cdbLength, bool opcodeOnly);

 private:
  struct TRefusal {
    std::array<uint8_t, 16> key{};
    uint8_t length = 0;
    TDriveResult result = 0;
    std::array<uint8_t, 64> sense{};
  };
  // A drive refuses a handful of command shapes; the bound keeps a drive
  // that refuses everything from growing the memo.
  static constexpr size_t kMaxRefusals = 64;
  std::vector<TRefusal> refusals_;
};

// Why a drive lost the disc its reader held.
enum class TMediumLoss : uint8_t {
  None,
  Removed,  // "medium not present", or the system told of a removal
  Changed,  // another disc is in: a medium change, or a reset or reads past the disc after which the disc differs
};

// A drive's hold of the disc its reader analysed (TScsiDrive::HoldMedium).
struct TMediumHold {
  bool held = false;
  bool lost = false;
  TMediumLoss why = TMediumLoss::None;
  const void* holder = nullptr;
  int64_t end = 0;
  std::function<bool()> same;
  bool checking = false;    // `same` is asking the drive
  uint32_t outOfRange = 0;  // reads inside the disc answered "out of range"
  uint32_t reads = 0;       // reads of the held disc sent (a test may pause at one)
};

// What a command's check condition tells of the drive's medium.
enum class TMediumEvent : uint8_t {
  None,
  Gone,         // NOT READY, or UNIT ATTENTION, "medium not present" (3A)
  Changed,      // UNIT ATTENTION, "not ready to ready change, medium may have changed" (28)
  Attention,    // another unit attention: a reset, a power-on, changed parameters
  OutOfRange,   // ILLEGAL REQUEST, "logical block address out of range" (21)
};
TMediumEvent MediumEventOf(TDriveResult result, const uint8_t* sense);

class TScsiDrive {
 public:
  TScsiDrive(TScsiAbstractPort* port, int32_t address, char letter, uint8_t adapter, uint8_t pathId,
             uint8_t target, uint8_t lun);
  ~TScsiDrive();
  TScsiDrive(const TScsiDrive&) = delete;
  TScsiDrive& operator=(const TScsiDrive&) = delete;

  int32_t address;  // meaning fixed by the port: the open device handle for the pass-through port
  char letter;
  uint8_t adapter;
  uint8_t pathId;
  uint8_t target;
  uint8_t lun;
  TScsiAbstractPort* port;  // not owned
  int32_t timeouts[4] = {kDriveTimeoutMs, kDriveTimeoutMs, kDriveTimeoutMs, kDriveTimeoutMs};
  TCommandEvent OnBeforeCommand;
  TCommandEvent OnAfterCommand;
  uint8_t status = 0;
  uint8_t sense[kSenseSize] = {};
  // Data bytes the last command moved: its data length unless the port
  // learned a residue (a drive may answer less than was asked).
  uint32_t transferred = 0;
  // The last command was not sent: the command hook answered dr::kStop (a
  // stop was asked). A reader that only learns that a read failed tells a
  // stop from a damaged disc by it.
  bool stopped = false;
  // The most data bytes one command may carry as the system says it; 0 when
  // it does not.
  uint32_t maxTransfer = 0;
  // What the drive refused for the medium it holds; forgotten when a new
  // medium is analysed and when the drive reports a unit attention.
  TRefusalMemo refusals;
  // The bits of the error-recovery page's read retry count that the drive
  // lets a MODE SELECT change, as it answered for the medium it holds; -1
  // until asked. Forgotten when the refusals are.
  int16_t retryCountMask = -1;
  // Counts the times the medium was forgotten: what was read from the drive
  // under another count may come from another disc.
  uint32_t mediumChanges = 0;
  void ForgetMedium() {
    refusals.Forget();
    retryCountMask = -1;
    ++mediumChanges;
  }

  // The disc a reader analysed, held from the end of its analysis until the
  // next one. Once the drive tells of another medium (a unit attention of a
  // medium change, or "medium not present"), or after a reset the held disc
  // is not found again, the disc is lost: every command that reads the
  // medium is then answered "not ready" without being sent, so that nothing
  // of another disc is ever read in place of the one analysed.
  TMediumHold medium;
  // Holds the disc of `holder` (a reader): `end`, the sectors of the disc
  // (its lead-out, 0 when not known), and `same`, which asks the drive
  // whether it still holds that disc (its table of contents and volume
  // descriptors as they were).
  void HoldMedium(const void* holder, int64_t end, std::function<bool()> same);
  // Lets go of the disc `holder` held (the next analysis, or the reader gone).
  void ReleaseMedium(const void* holder);
  // The held disc is gone or another one is in; true when it was held and
  // this is the moment it was lost.
  bool LoseMedium(TMediumLoss why);
  // Told once each time the held disc is lost by what the drive answered
  // (the coordinator then looks at its drives again).
  std::function<void(TScsiDrive&)> OnMediumLost;
};

class TScsiAbstractPort {
 public:
  virtual ~TScsiAbstractPort() = default;

  virtual bool GetDriveAddress(char letter, uint8_t& adapter, uint8_t& pathId, uint8_t& target, uint8_t& lun,
                               int32_t& address) = 0;
  virtual void ReleaseDrive(TScsiDrive& drive) { (void)drive; }
  virtual void SendCommand(TScsiDrive& drive, const uint8_t* cdb, uint8_t cdbLength, void* data,
                           uint32_t dataLength, uint8_t direction, int32_t timeout, uint8_t* sense,
                           TDriveResult& result) = 0;
  virtual TScsiPortKind Kind() const = 0;
  // What the system lets one command to the drive carry; 0 when unknown.
  virtual uint32_t GetMaxTransfer(TScsiDrive& drive) {
    (void)drive;
    return 0;
  }

  // A new drive for a letter this port can reach; nullptr otherwise.
  std::unique_ptr<TScsiDrive> OpenDrive(char letter);
  // Learns the drives the system gained since the port was made (an emulated
  // drive added during the run), keeping the addresses of those it knew;
  // false when this port cannot. Only while no command is under way.
  virtual bool Rescan() { return false; }

  TCommandHook commandHook;
};

// One prepared CDB through the hook, the events and the port, and the
// drive's hold of its disc (TScsiDrive::medium).
TDriveResult ExecCommand(TScsiDrive& drive, const uint8_t* cdb, uint8_t cdbLength, void* data,
                         uint32_t dataLength, uint8_t direction, int32_t timeout);

// CDB framing; multi-byte fields big-endian, control byte 0. The logical
// unit bits of byte 1 (SCSI-2) stay 0: on Linux the device node addresses
// the unit, and SPC-3 made those bits reserved.
void FrameCdb6(uint8_t cdb[6], uint8_t opcode, uint32_t field24, uint8_t byte4);
void FrameCdb10(uint8_t cdb[10], uint8_t opcode, uint8_t byte1, uint32_t field32, uint8_t byte6, uint16_t length16);
void FrameCdb12(uint8_t cdb[12], uint8_t opcode, uint8_t byte1, uint32_t field32, uint32_t length32,
                uint8_t byte10);

TDriveResult SendCdb6(TScsiDrive& drive, uint8_t opcode, uint32_t field24, uint8_t byte4, void* data,
                      uint32_t dataLength, uint8_t direction, int32_t timeout);
TDriveResult SendCdb10(TScsiDrive& drive, uint8_t opcode, uint8_t byte1, uint32_t field32, uint8_t byte6,
                       uint16_t length16, void* data, uint32_t dataLength, uint8_t direction, int32_t timeout);
TDriveResult SendCdb12(TScsiDrive& drive, uint8_t opcode, uint8_t byte1, uint32_t field32, uint32_t length32,
                       uint8_t byte10, void* data, uint32_t dataLength, uint8_t direction, int32_t timeout);

// Whether a result counts as success on the drive's port: 0 and 65
// (recovered error) everywhere, 18 (data underrun) too but on the ASPI port.
bool IsCommandOk(const TScsiDrive* drive, TDriveResult result);

// Sense bytes to result, the rule shared by the three ports. The ports
// differ only in what an empty buffer (first byte 0) gives: 0 on the ASPI
// port, 64 on the 9x driver port, and 80 on the pass-through port.
// Descriptor-format sense (response codes 0x72/0x73, sent by SATA bridges)
// carries its key in byte 1.
TDriveResult SenseToResult(const uint8_t* sense, size_t size, TScsiPortKind kind);
// The result of a SCSI status other than GOOD and CHECK CONDITION, as the
// pass-through and 9x driver ports give it (SAM-5 status codes).
TDriveResult ScsiStatusToResult(uint8_t scsiStatus);

}  // namespace vt
