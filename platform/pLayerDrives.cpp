/*
 * Translates between a drive's block node and its SCSI generic node through sysfs, and opens a
 * SCSI device for each letter of the device table. CollectLayerDrives maps a real drive's block
 * node to its generic node with GenericNodeOf and opens that with OpenGeneric. If that yields
 * nothing, or the drive is emulated, the table opens the letter and hands over its device.
 * OpticalNodeOf goes the other way, from any path to the block node.
 */
#include "platform/pLayerDrives.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace vt::platform {

std::string GenericNodeOf(const std::string& blockNode) {
  const std::string name = std::filesystem::path(blockNode).filename().string();
  if (name.empty()) return {};
  std::error_code ec;
  const std::filesystem::path dir = std::filesystem::path("/sys/class/block") / name / "device" / "scsi_generic";
  // The first entry listed is the answer; with the error code, a missing folder ends the loop at
  // once instead of throwing.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
    return "/dev/" + entry.path().filename().string();
  return {};
}

namespace {

bool IsNumbered(const std::string& name, const char* prefix) {
  const size_t n = std::char_traits<char>::length(prefix);
  // "sr0" passes; "sr" and "sr0a" do not.
  return name.size() > n && name.compare(0, n, prefix) == 0 &&
         name.find_first_not_of("0123456789", n) == std::string::npos;
}

}  // namespace

std::string OpticalNodeOf(const std::string& path) {
  std::error_code ec;
  // Links such as /dev/cdrom are resolved first, so the node is judged by the real name it leads
  // to.
  const std::filesystem::path real = std::filesystem::canonical(path, ec);
  if (ec) return {};
  struct stat st {};
  if (::stat(real.c_str(), &st) != 0) return {};
  const std::string name = real.filename().string();
  if (S_ISBLK(st.st_mode)) return IsNumbered(name, "sr") ? real.string() : std::string();
  if (!S_ISCHR(st.st_mode) || !IsNumbered(name, "sg")) return {};
  const std::filesystem::path dir = std::filesystem::path("/sys/class/scsi_generic") / name / "device" / "block";
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string block = entry.path().filename().string();
    if (IsNumbered(block, "sr")) return "/dev/" + block;
  }
  return {};
}

namespace {

std::shared_ptr<ScsiDevice> OpenGeneric(const std::string& node) {
  int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  // Read-write is tried first, and read-only only when that open fails.
  if (fd < 0) fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::make_shared<LinuxScsiDevice>(fd);
}

}  // namespace

std::vector<LayerDrive> CollectLayerDrives() {
  auto& table = DeviceTable::Instance();
  std::vector<LayerDrive> drives;
  for (char letter : table.Letters()) {
    LayerDrive d;
    d.letter = letter;
    if (!table.EmulatedDriveOf(letter)) {
      const std::string generic = GenericNodeOf(table.NodeOf(letter));
      if (!generic.empty()) d.device = OpenGeneric(generic);
    }
    if (!d.device) {
      const int handle = table.Open(letter);
      // A letter that opens neither way is left out of the list.
      if (handle < 0) continue;
      d.device = table.Device(handle);
      table.Close(handle);  // the device lives on in the layer's hands
    }
    if (!d.device) continue;
    d.hasAddress = d.device->GetAddress(d.address);
    drives.push_back(std::move(d));
  }
  return drives;
}

}  // namespace vt::platform
