#pragma once
// The drives the program can command, with the letters the rest of the
// program knows them by. Linux has no drive letters: the optical drives
// (/dev/sr0, /dev/sr1, ...) get D:, E:, ... in that order, then every
// emulated drive named in VANTOREL_EMULATED_DRIVES gets the next letter.
//
// A drive is reached through one seam, `ScsiDevice::SgIo`, which takes a
// Linux sg_io_hdr exactly as ioctl(SG_IO) does. The real device node, the
// emulated drive and a test's scripted device all answer through it, so one
// piece of code maps whatever comes back (errno, host, driver and SCSI
// status, sense) for all of them.
#include <scsi/sg.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/pUniqueFd.h"

namespace vt::platform {

// Drive types as the program's model counts them (the values of the
// GetDriveType convention: 1 no such root, 5 CD-ROM).
constexpr uint32_t kDriveNoRootDir = 1;
constexpr uint32_t kDriveCdrom = 5;

// The "device I/O error" that the program reads as "no disc"; a device that
// vanished (ENODEV, ENXIO, ENOMEDIUM) answers it too.
constexpr uint32_t kErrorIoDevice = 1117;

// Host and driver status values of the Linux SCSI midlayer (sg_io_hdr
// host_status and driver_status); the kernel does not export them.
enum HostStatus : uint16_t {
  kDidOk = 0x00,
  kDidNoConnect = 0x01,
  kDidBusBusy = 0x02,
  kDidTimeOut = 0x03,
  kDidBadTarget = 0x04,
  kDidAbort = 0x05,
  kDidParity = 0x06,
  kDidError = 0x07,
  kDidReset = 0x08,
  kDidBadIntr = 0x09,
};
enum DriverStatus : uint16_t {
  kDriverOk = 0x00,
  kDriverBusy = 0x01,
  kDriverSoft = 0x02,
  kDriverMedia = 0x03,
  kDriverError = 0x04,
  kDriverInvalid = 0x05,
  kDriverTimeout = 0x06,
  kDriverHard = 0x07,
  kDriverSense = 0x08,
};

struct ScsiAddress {
  uint8_t host = 0;
  uint8_t channel = 0;
  uint8_t target = 0;
  uint8_t lun = 0;
};

// One SCSI device the program can send commands to.
class ScsiDevice {
 public:
  virtual ~ScsiDevice() = default;
  // Carries one request like ioctl(fd, SG_IO, &hdr): answers 0 when the
  // request was carried (its outcome is in hdr), else an errno value.
  virtual int SgIo(sg_io_hdr_t& hdr) = 0;
  // The kernel's host, channel, target and LUN; false when unknown.
  virtual bool GetAddress(ScsiAddress& address) { (void)address; return false; }
  // The most data bytes one request may carry; 0 when the system does not say.
  virtual uint32_t MaxTransferBytes() { return 0; }
};

// A device node opened for pass-through.
class LinuxScsiDevice : public ScsiDevice {
 public:
  explicit LinuxScsiDevice(int fd) : fd_(fd) {}
  int SgIo(sg_io_hdr_t& hdr) override;
  bool GetAddress(ScsiAddress& address) override;
  // The request queue's limit (BLKSECTGET): 512-byte sectors on a block
  // node, bytes on an sg node.
  uint32_t MaxTransferBytes() override;

 private:
  UniqueFd fd_;
};

class EmulatedDrive;

// One drive of the table: its letter, what it is (a device node, or the disc
// file of an emulated drive, empty for an empty emulated drive), and how to
// open it. `open` answers nullptr and sets errno when the drive cannot be opened.
// `drive`, when set, is the emulated drive behind the slot.
struct DriveSlot {
  char letter = 0;
  std::string node;
  bool emulated = false;
  std::function<std::shared_ptr<ScsiDevice>()> open;
  std::shared_ptr<EmulatedDrive> drive = nullptr;
};

// The process-wide table of drives and of open device handles. Handles are
// small positive integers; -1 stands for "not opened".
class DeviceTable {
 public:
  static DeviceTable& Instance();

  // Builds the table anew from /dev/sr*, VANTOREL_EMULATED_DRIVES and the
  // disc files named on the command line. Open handles stay valid.
  void Rescan();
  // Disc files named on the program's command line: each becomes one more
  // emulated drive after those of VANTOREL_EMULATED_DRIVES, loaded as they
  // are. Takes effect at the next scan.
  void SetNamedDiscFiles(std::vector<std::string> files);
  // Replaces the table (tests build drives of their own). Letters are given
  // in the slots.
  void SetSlots(std::vector<DriveSlot> slots);
  // One more emulated drive after every drive of the table, holding the disc
  // loaded from `file` (a disc image handed to the running program), until
  // the table is scanned again: its letter, or 0 when no letter up to Z is
  // left.
  char AddEmulatedDrive(std::shared_ptr<EmulatedDrive> drive, const std::string& file);
  // The number of emulated drives (the index a new one takes).
  int EmulatedDriveCount();

  std::vector<char> Letters();
  uint32_t DriveType(char letter);
  std::string NodeOf(char letter);
  // What loading the disc files of the emulated drives said at the last
  // scan, drive by drive: a failure (the drive is empty) or a warning.
  struct LoadNote {
    char letter = 0;
    bool failed = false;
    std::string text;
  };
  const std::vector<LoadNote>& EmulatedLoadNotes();
  // The items of VANTOREL_EMULATED_DRIVES and the command line that got no
  // drive at the last scan, in their order: no letter up to Z was left for
  // them ("" for an empty drive). They are not loaded.
  const std::vector<std::string>& UnplacedDiscFiles();
  // The emulated drive of a letter, nullptr for a real or unknown one.
  std::shared_ptr<EmulatedDrive> EmulatedDriveOf(char letter);
  // The letter of a device node ("/dev/sr0"), 0 when no drive has it.
  char LetterOfNode(const std::string& node);

  // Disc arrivals and removals of the emulated drives, told to every
  // listener (the disc event monitor) as a real drive's reach udev.
  using DiscListener = std::function<void(char letter, bool arrival)>;
  int AddDiscListener(DiscListener listener);
  void RemoveDiscListener(int id);
  void PostDiscNotice(char letter, bool arrival);

  int Open(char letter);  // -1 with errno set when it cannot be opened
  void Close(int handle);
  std::shared_ptr<ScsiDevice> Device(int handle);

 private:
  DeviceTable() = default;
  void EnsureScanned();
  const DriveSlot* Find(char letter);
  void AttachEmulated(char letter, std::shared_ptr<EmulatedDrive> drive);
  void DetachEmulated();

  bool scanned_ = false;
  std::vector<std::string> namedFiles_;
  std::vector<DriveSlot> slots_;
  std::vector<std::pair<char, std::shared_ptr<EmulatedDrive>>> emulated_;
  std::vector<LoadNote> loadNotes_;
  std::vector<std::string> unplaced_;
  std::vector<std::pair<int, std::shared_ptr<ScsiDevice>>> handles_;
  int nextHandle_ = 1;
  std::mutex listenersMutex_;
  std::vector<std::pair<int, DiscListener>> listeners_;
  int nextListener_ = 1;
};

// Why a disc image got no drive: the letters end at Z.
inline constexpr const char* kNoDriveLetterLeft = "no drive letter up to Z is left for another drive";
// "<file> was not put into a drive: <why>" (an empty item: an empty drive
// that was not made), the file's control and non-UTF-8 bytes escaped.
std::string UnplacedDiscText(const std::string& file);

// The optical drive nodes present, /dev/sr0 first.
std::vector<std::string> OpticalDriveNodes();

// Why a drive's device node cannot be opened when the system refuses the
// user access to it: "cannot open NODE: Permission denied" and what gives
// access (the group that owns the node, "cdrom" on Debian). Empty when the
// node opens, or fails for another reason (it does not exist).
std::string NodeAccessRefusal(const std::string& node);

// Splits the value of VANTOREL_EMULATED_DRIVES into disc files; an empty
// item is an empty drive.
std::vector<std::string> SplitEmulatedDrives(const std::string& value);

}  // namespace vt::platform
