/*
 * Gives the program its CD/DVD drives by letter. Rescan assigns letters from D onward, first to
 * /dev/srN block nodes and then to emulated drives from the environment list and the named files;
 * each slot carries a function that opens a ScsiDevice for it. LinuxScsiDevice passes SG_IO and
 * two queries straight to the node's ioctls, while EmulatedHandle forwards to an EmulatedDrive
 * that the table keeps alive. Every query calls EnsureScanned first, so the table is built lazily
 * and rebuilt after SetNamedDiscFiles. Open hands out integer handles that Device and Close
 * resolve, and disc changes of emulated drives reach listeners through PostDiscNotice.
 */
#include "platform/pDevices.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <scsi/scsi.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/pEmulatedDrive.h"
#include "platform/pInputFile.h"

namespace vt::platform {

int LinuxScsiDevice::SgIo(sg_io_hdr_t& hdr) {
  // Only a failed ioctl is an error here, and an errno of 0 becomes EIO so a failure never reads
  // as success; SCSI-level failures stay in hdr.
  if (::ioctl(fd_.Get(), SG_IO, &hdr) < 0) return errno ? errno : EIO;
  return 0;
}

// On a block node BLKSECTGET gives sectors as an unsigned short, so 256 sectors give 131072 bytes.
// Other nodes are read as giving bytes in an int, and any failure gives 0.
uint32_t LinuxScsiDevice::MaxTransferBytes() {
  struct stat st {};
  if (::fstat(fd_.Get(), &st) != 0) return 0;
  if (S_ISBLK(st.st_mode)) {
    unsigned short sectors = 0;
    return ::ioctl(fd_.Get(), BLKSECTGET, &sectors) == 0 ? uint32_t(sectors) * 512 : 0;
  }
  int bytes = 0;
  return ::ioctl(fd_.Get(), BLKSECTGET, &bytes) == 0 && bytes > 0 ? uint32_t(bytes) : 0;
}

bool LinuxScsiDevice::GetAddress(ScsiAddress& address) {
  // SCSI_IOCTL_GET_IDLUN packs target | lun << 8 | channel << 16 | host << 24.
  struct {
    int32_t devId;
    int32_t hostUniqueId;
  } idlun{};
  if (::ioctl(fd_.Get(), SCSI_IOCTL_GET_IDLUN, &idlun) < 0) return false;
  // For example, devId 0x01000300 unpacks to host 1, channel 0, LUN 3, target 0.
  address.target = uint8_t(idlun.devId);
  address.lun = uint8_t(idlun.devId >> 8);
  address.channel = uint8_t(idlun.devId >> 16);
  address.host = uint8_t(uint32_t(idlun.devId) >> 24);
  return true;
}

// Accepts "sr" followed by digits only, and only for block devices. The nodes are sorted by
// number, so sr10 follows sr2; a plain string sort would put it first. An unreadable /dev gives an
// empty list.
std::vector<std::string> OpticalDriveNodes() {
  std::vector<std::pair<long, std::string>> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() < 3 || name.compare(0, 2, "sr") != 0) continue;
    if (!std::all_of(name.begin() + 2, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    struct stat st {};
    if (::stat(entry.path().c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) continue;
    found.emplace_back(std::strtol(name.c_str() + 2, nullptr, 10), entry.path().string());
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> nodes;
  for (auto& f : found) nodes.push_back(std::move(f.second));
  return nodes;
}

// Every separator starts a new item, so "a;;b" gives "a", "", "b" and "a;" gives "a", "". Only an
// empty value gives no items. Empty items become drives without a file in Rescan.
std::vector<std::string> SplitEmulatedDrives(const std::string& value) {
  std::vector<std::string> items;
  if (value.empty()) return items;
  size_t start = 0;
  for (;;) {
    const size_t end = value.find(';', start);
    items.push_back(value.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return items;
}

DeviceTable& DeviceTable::Instance() {
  static DeviceTable table;
  return table;
}

namespace {

std::shared_ptr<ScsiDevice> OpenNode(const std::string& node) {
  // Read/write first (pass-through of commands that write needs it), then
  // read-only; O_NONBLOCK so that a drive without a disc still opens.
  int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::make_shared<LinuxScsiDevice>(fd);
}

// The name of a group; empty when the system does not know it.
std::string GroupName(gid_t gid) {
  // The buffer doubles from 4096 bytes while the lookup reports ERANGE, stopping once it reaches 1
  // MiB. Any other failure, or an unknown group, gives an empty name.
  group entry{}, *found = nullptr;
  std::vector<char> room(4096);
  while (::getgrgid_r(gid, &entry, room.data(), room.size(), &found) == ERANGE && room.size() < (1u << 20))
    room.resize(room.size() * 2);
  return found && found->gr_name ? std::string(found->gr_name) : std::string();
}

}  // namespace

// Returns an empty text when either open succeeds or when it failed for a reason other than EACCES
// or EPERM.
std::string NodeAccessRefusal(const std::string& node) {
  // Opened as a drive is opened: read/write, else read-only.
  int raw = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (raw < 0) raw = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // errno is saved before stat, strerror or the group lookup can change it.
  const int error = errno;
  if (UniqueFd(raw) || (error != EACCES && error != EPERM)) return {};
  std::string text = "cannot open " + node + ": " + std::strerror(error);
  struct stat st {};
  // The group is looked up only for a non-zero gid, and it is named in the hint only when that
  // group has read permission.
  const std::string group = ::stat(node.c_str(), &st) == 0 && st.st_gid != 0 ? GroupName(st.st_gid) : std::string();
  if (!group.empty() && (st.st_mode & S_IRGRP))
    text += " (read and write access to the CD/DVD drives is necessary: the group " + group +
            " has it; add the user to that group and log in again)";
  else
    text += " (read and write access to the CD/DVD drives is necessary)";
  return text;
}

namespace {

// Hands out the emulated drive while keeping it alive in the table: its disc,
// mode state and command log outlive every handle opened on it.
class EmulatedHandle : public ScsiDevice {
 public:
  // Each Open makes a new handle sharing the same drive.
  explicit EmulatedHandle(std::shared_ptr<EmulatedDrive> drive) : drive_(std::move(drive)) {}
  int SgIo(sg_io_hdr_t& hdr) override { return drive_->SgIo(hdr); }
  bool GetAddress(ScsiAddress& address) override { return drive_->GetAddress(address); }
  uint32_t MaxTransferBytes() override { return drive_->MaxTransferBytes(); }

 private:
  std::shared_ptr<EmulatedDrive> drive_;
};

}  // namespace

void DeviceTable::AttachEmulated(char letter, std::shared_ptr<EmulatedDrive> drive) {
  // The hook captures this table and the letter, so each disc change of the drive is posted under
  // the letter it was attached with.
  drive->SetDiscChangeHook([this, letter](bool arrival) { PostDiscNotice(letter, arrival); });
  emulated_.emplace_back(letter, std::move(drive));
}

// Drives that leave the table stop telling their changes under a letter that
// may now be another drive's.
void DeviceTable::DetachEmulated() {
  for (auto& e : emulated_) e.second->SetDiscChangeHook(nullptr);
  emulated_.clear();
}

// Real drives take letters from D in node order, and emulated ones continue from the next free
// letter: two nodes give D and E, then "a.iso;b.iso" gives F and G. index counts only the drives
// that are placed.
void DeviceTable::Rescan() {
  slots_.clear();
  loadNotes_.clear();
  unplaced_.clear();
  DetachEmulated();
  char letter = 'D';
  for (const auto& node : OpticalDriveNodes()) {
    if (letter > 'Z') break;
    slots_.push_back({letter++, node, false, [node] { return OpenNode(node); }});
  }
  const char* env = std::getenv("VANTOREL_EMULATED_DRIVES");
  std::vector<std::string> files = SplitEmulatedDrives(env ? env : "");
  files.insert(files.end(), namedFiles_.begin(), namedFiles_.end());
  int index = 0;
  for (const auto& file : files) {
    // Past Z an item is not loaded, but it is said (UnplacedDiscFiles).
    if (letter > 'Z') {
      unplaced_.push_back(file);
      continue;
    }
    auto drive = std::make_shared<EmulatedDrive>(index++);
    // A drive whose file fails to load is still attached, with an error note; warnings are noted
    // without the error mark.
    if (!file.empty() && !drive->LoadFile(file)) loadNotes_.push_back({letter, true, drive->LoadError()});
    for (const auto& warning : drive->LoadWarnings()) loadNotes_.push_back({letter, false, warning});
    AttachEmulated(letter, drive);
    slots_.push_back({letter++, file, true,
                      [drive]() -> std::shared_ptr<ScsiDevice> {
                        return std::make_shared<EmulatedHandle>(drive);
                      },
                      drive});
  }
  scanned_ = true;
}

const std::vector<std::string>& DeviceTable::UnplacedDiscFiles() {
  EnsureScanned();
  return unplaced_;
}

// An empty file name stands for an empty drive; otherwise the name is shown through PrintableText.
std::string UnplacedDiscText(const std::string& file) {
  return (file.empty() ? std::string("An empty drive was not made") : PrintableText(file) + " was not put into a drive") +
         ": " + kNoDriveLetterLeft;
}

// Only marks the table unscanned; the next query rebuilds every slot and detaches the current
// emulated drives.
void DeviceTable::SetNamedDiscFiles(std::vector<std::string> files) {
  namedFiles_ = std::move(files);
  scanned_ = false;
}

char DeviceTable::AddEmulatedDrive(std::shared_ptr<EmulatedDrive> drive, const std::string& file) {
  EnsureScanned();
  char letter = 'D';
  // The new letter is one past the highest letter in use, at least D, so slots D and F give G;
  // gaps are never filled.
  for (const auto& s : slots_) letter = std::max(letter, char(s.letter + 1));
  // Returns 0 when the letters are used up or no drive is given.
  if (letter > 'Z' || !drive) return 0;
  AttachEmulated(letter, drive);
  slots_.push_back({letter, file, true,
                    [drive]() -> std::shared_ptr<ScsiDevice> { return std::make_shared<EmulatedHandle>(drive); },
                    drive});
  return letter;
}

int DeviceTable::EmulatedDriveCount() {
  EnsureScanned();
  return int(emulated_.size());
}

// Replaces the table wholesale and reattaches hooks for the slots that carry a drive. scanned_ is
// set so no later query rescans over these slots.
void DeviceTable::SetSlots(std::vector<DriveSlot> slots) {
  slots_ = std::move(slots);
  loadNotes_.clear();
  unplaced_.clear();
  DetachEmulated();
  for (const auto& s : slots_)
    if (s.drive) AttachEmulated(s.letter, s.drive);
  scanned_ = true;
}

void DeviceTable::EnsureScanned() {
  if (!scanned_) Rescan();
}

const DriveSlot* DeviceTable::Find(char letter) {
  EnsureScanned();
  // Lower-case letters are accepted. The pointer is valid until slots_ changes, which a rescan
  // does.
  if (letter >= 'a' && letter <= 'z') letter = char(letter - 'a' + 'A');
  for (const auto& s : slots_)
    if (s.letter == letter) return &s;
  return nullptr;
}

std::vector<char> DeviceTable::Letters() {
  EnsureScanned();
  std::vector<char> letters;
  for (const auto& s : slots_) letters.push_back(s.letter);
  return letters;
}

uint32_t DeviceTable::DriveType(char letter) {
  return Find(letter) ? kDriveCdrom : kDriveNoRootDir;
}

std::string DeviceTable::NodeOf(char letter) {
  const DriveSlot* s = Find(letter);
  return s ? s->node : std::string();
}

const std::vector<DeviceTable::LoadNote>& DeviceTable::EmulatedLoadNotes() {
  EnsureScanned();
  return loadNotes_;
}

std::shared_ptr<EmulatedDrive> DeviceTable::EmulatedDriveOf(char letter) {
  EnsureScanned();
  if (letter >= 'a' && letter <= 'z') letter = char(letter - 'a' + 'A');
  for (auto& e : emulated_)
    if (e.first == letter) return e.second;
  return nullptr;
}

char DeviceTable::LetterOfNode(const std::string& node) {
  EnsureScanned();
  for (const auto& s : slots_)
    if (!s.emulated && !node.empty() && s.node == node) return s.letter;
  return 0;
}

int DeviceTable::AddDiscListener(DiscListener listener) {
  std::lock_guard lock(listenersMutex_);
  // Ids only increase, so a removed listener's id is never handed out again.
  const int id = nextListener_++;
  listeners_.emplace_back(id, std::move(listener));
  return id;
}

void DeviceTable::RemoveDiscListener(int id) {
  std::lock_guard lock(listenersMutex_);
  std::erase_if(listeners_, [id](const auto& l) { return l.first == id; });
}

void DeviceTable::PostDiscNotice(char letter, bool arrival) {
  // Called under the lock, so a listener that is being removed is never
  // called after its removal returned.
  std::lock_guard lock(listenersMutex_);
  for (auto& l : listeners_) l.second(letter, arrival);
}

int DeviceTable::Open(char letter) {
  const DriveSlot* s = Find(letter);
  // An unknown letter, or a slot without an opener, fails with ENOENT.
  if (!s || !s->open) {
    errno = ENOENT;
    return -1;
  }
  auto device = s->open();
  // When the opener returns null, errno is left as the opener set it; for a real drive that is the
  // errno of its failed open.
  if (!device) return -1;
  const int handle = nextHandle_++;
  // The table keeps the device alive until Close.
  handles_.emplace_back(handle, std::move(device));
  return handle;
}

void DeviceTable::Close(int handle) {
  // Closing an unknown handle does nothing.
  std::erase_if(handles_, [handle](const auto& h) { return h.first == handle; });
}

// Returns a shared_ptr, so a caller's device outlives a later Close; an unknown handle gives
// nullptr.
std::shared_ptr<ScsiDevice> DeviceTable::Device(int handle) {
  for (auto& h : handles_)
    if (h.first == handle) return h.second;
  return nullptr;
}

}  // namespace vt::platform
