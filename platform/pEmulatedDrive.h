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
// manifest (".vtdrive") that names the disc and adds what a cue sheet cannot
// say, one statement a line:
//   disc <file>                        the ISO image or cue sheet (relative to the manifest)
//   model <name>                       a drive model of DriveModels()
//   sense <first>[-<last>] <k>/<asc>/<ascq>   reads touching these sectors fail (hex sense)
//   remove-after <n>                   the disc is removed after n commands
//   # ...                              a comment
#include <cstdint>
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
};

struct DriveModel {
  std::string name;
  std::string vendor;    // INQUIRY bytes 8-15
  std::string product;   // bytes 16-31
  std::string revision;  // bytes 32-35
  uint32_t quirks = kQuirkNone;
};

// The models the emulated drive can play; the first is the default.
const std::vector<DriveModel>& DriveModels();
const DriveModel* FindDriveModel(const std::string& name);

enum class FaultKind : uint8_t {
  Sense,  // reads that touch [first, last] answer `sense`
};

struct FaultRule {
  FaultKind kind = FaultKind::Sense;
  int32_t first = 0;
  int32_t last = 0;
  SenseCode sense;
};

struct LoggedCommand {
  std::vector<uint8_t> cdb;
  uint8_t status = 0;        // SCSI status answered
  SenseCode sense;           // with a check condition
  uint32_t transferred = 0;  // data bytes moved
};

// What MODE SELECT has set on the drive.
struct ModeState {
  uint32_t blockLength = 2048;
  uint8_t density = 0;
};

class EmulatedDrive : public ScsiDevice {
 public:
  explicit EmulatedDrive(int index = 0);
  ~EmulatedDrive() override;

  // Loads an ISO image, a cue sheet or a manifest; false (see LoadError)
  // when it cannot. The drive is then empty.
  bool LoadFile(const std::string& path);
  const std::string& LoadError() const { return loadError_; }

  void InsertDisc(std::unique_ptr<DiscImage> disc);
  void RemoveDisc();
  bool HasDisc() const { return disc_ != nullptr; }
  const DiscImage* Disc() const { return disc_.get(); }

  void SetModel(const DriveModel& model) { model_ = model; }
  const DriveModel& Model() const { return model_; }
  void AddFault(const FaultRule& rule) { faults_.push_back(rule); }
  // Removes the disc once `count` more commands have been answered (0: never).
  void RemoveAfterCommands(uint32_t count) { removeAfter_ = count ? commandCount_ + count : 0; }

  const std::vector<LoggedCommand>& Log() const { return log_; }
  void ClearLog() { log_.clear(); }
  ModeState& Mode() { return mode_; }

  int SgIo(sg_io_hdr_t& hdr) override;

 private:
  struct Command;
  using Handler = void (EmulatedDrive::*)(Command&);
  struct CommandRow {
    uint8_t opcode;
    uint8_t cdbLength;
    bool needsDisc;
    Handler handler;
  };
  static const std::vector<CommandRow>& Commands();

  bool LoadManifest(const std::string& path);
  bool CheckFaults(Command& c, int32_t lba);
  bool ReadSectorFields(Command& c, int32_t lba, uint8_t expectedType, uint8_t fields, uint8_t subChannel);

  void TestUnitReady(Command& c);
  void RequestSense(Command& c);
  void Inquiry(Command& c);
  void ReadToc(Command& c);
  void Read10(Command& c);
  void ReadCd(Command& c);

  int index_;
  DriveModel model_;
  std::unique_ptr<DiscImage> disc_;
  std::vector<FaultRule> faults_;
  std::vector<LoggedCommand> log_;
  ModeState mode_;
  SenseCode pending_;
  uint64_t commandCount_ = 0;
  uint64_t removeAfter_ = 0;
  std::string loadError_;
};

}  // namespace vt::platform
