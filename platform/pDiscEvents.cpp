/*
 * Gathers disc arrivals and removals from udev and from the emulated drives behind one epoll
 * descriptor that the caller polls. The epoll set watches an eventfd, the emulated control
 * channel's descriptor and the udev netlink socket. A DeviceTable listener queues emulated notices
 * under a mutex and bumps the eventfd. ReadEvents decodes pending udev events against the per-node
 * media map, drains the control channel, then takes the queue. DecodeUdevEvent keeps no state
 * itself: the map passed in carries what was last seen between calls.
 */
#include "platform/pDiscEvents.h"

#include <fcntl.h>
#include <libudev.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "platform/pDevices.h"
#include "platform/pEmulatedControl.h"

namespace vt::platform {

namespace {

// udev events taken in one ReadEvents at most; the rest stay for the next.
constexpr int kMaxUdevEvents = 256;

// An absent property reads as an empty string, so a missing ACTION or DEVNAME matches no action or
// node that is looked for.
std::string Property(const TUdevProperties& p, const char* name) {
  const auto it = p.find(name);
  return it == p.end() ? std::string() : it->second;
}

// Only "/dev/sr" followed by one or more digits and nothing else passes: "/dev/sr0" does,
// "/dev/sr" and "/dev/sr0p1" do not.
bool IsOpticalNode(const std::string& node) {
  constexpr std::string_view prefix = "/dev/sr";
  if (node.size() <= prefix.size() || node.compare(0, prefix.size(), prefix) != 0) return false;
  return std::all_of(node.begin() + long(prefix.size()), node.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::vector<TDiscEvent> DecodeUdevEvent(const TUdevProperties& properties,
                                        const std::function<char(const std::string& node)>& letterOf,
                                        TMediaStates& media) {
  const std::string action = Property(properties, "ACTION");
  const std::string node = Property(properties, "DEVNAME");
  if (Property(properties, "SUBSYSTEM") != "block" || !IsOpticalNode(node)) return {};
  // An empty letterOf gives every event no letter, and so no notice.
  const char letter = letterOf ? letterOf(node) : 0;
  if (!letter) return {};
  // The entry is erased, so a node that comes back starts with no known medium state.
  if (action == "remove") {
    const auto it = media.find(node);
    const bool had = it != media.end() && it->second;
    if (it != media.end()) media.erase(it);
    if (had) return {{false, letter}};
    return {};
  }
  if (action != "change") return {};
  // The eject button asks udev to open the tray; the medium is still there
  // and cdrom_id did not look at it. The change that follows tells.
  if (!Property(properties, "DISK_EJECT_REQUEST").empty()) return {};
  const bool mediaChange = Property(properties, "DISK_MEDIA_CHANGE") == "1";
  // ID_CDROM is set whenever cdrom_id ran; without it and without a media
  // change the event says nothing about the medium (udevadm trigger, ...).
  if (!mediaChange && Property(properties, "ID_CDROM").empty()) return {};
  const bool present = Property(properties, "ID_CDROM_MEDIA") == "1";
  const auto it = media.find(node);
  // First sighting of a node: the state is recorded, and only a media change reports it, as an
  // arrival when present and a removal when not.
  if (it == media.end()) {
    media[node] = present;
    if (mediaChange) return {{present, letter}};
    return {};
  }
  const bool before = it->second;
  it->second = present;
  if (before != present) return {{present, letter}};
  // Example: the node was last seen with a medium, and an event carries DISK_MEDIA_CHANGE=1 and
  // ID_CDROM_MEDIA=1. The state is unchanged, so a removal and then an arrival are reported.
  if (mediaChange && present) return {{false, letter}, {true, letter}};
  return {};
}

TDiscEventMonitor::TDiscEventMonitor() {
  epoll_.Reset(::epoll_create1(EPOLL_CLOEXEC));
  if (!epoll_) return;
  wake_.Reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (wake_) {
    Watch(wake_.Get());
    // The listener can be called on any thread that posts a notice, hence the mutex. The
    // destructor removes it first, so it never runs against a destroyed monitor.
    listener_ = DeviceTable::Instance().AddDiscListener([this](char letter, bool arrival) {
      {
        std::lock_guard lock(queueMutex_);
        queue_.push_back({arrival, letter});
      }
      const uint64_t one = 1;
      // Adding 1 to the eventfd counter makes the epoll descriptor readable until ReadEvents reads
      // it back to zero.
      [[maybe_unused]] const ssize_t n = ::write(wake_.Get(), &one, sizeof one);
    });
  }
  // The control channel exists only when the variable is set and non-empty, and it is watched only
  // when its descriptor opened.
  if (const char* path = std::getenv(kEmulatedControlVariable); path && *path) {
    control_ = std::make_unique<TEmulatedControl>(path);
    if (control_->Fd() >= 0) Watch(control_->Fd());
  }
  OpenUdev();
}

TDiscEventMonitor::~TDiscEventMonitor() {
  if (listener_) DeviceTable::Instance().RemoveDiscListener(listener_);
  control_.reset();
  if (monitor_) udev_monitor_unref(monitor_);
  if (udev_) udev_unref(udev_);
}

void TDiscEventMonitor::Watch(int fd) {
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = fd;
  ::epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, fd, &ev);
}

void TDiscEventMonitor::OpenUdev() {
  udev_ = udev_new();
  if (!udev_) return;
  monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
  if (!monitor_ || udev_monitor_filter_add_match_subsystem_devtype(monitor_, "block", "disk") < 0 ||
      udev_monitor_enable_receiving(monitor_) < 0) {
    if (monitor_) udev_monitor_unref(monitor_);
    monitor_ = nullptr;
    return;
  }
  const int fd = udev_monitor_get_fd(monitor_);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  Watch(fd);

  // The media present now, so that the first change is told as what it is.
  if (udev_enumerate* e = udev_enumerate_new(udev_)) {
    udev_enumerate_add_match_subsystem(e, "block");
    udev_enumerate_add_match_sysname(e, "sr*");
    if (udev_enumerate_scan_devices(e) >= 0) {
      udev_list_entry* entry = nullptr;
      udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e)) {
        udev_device* d = udev_device_new_from_syspath(udev_, udev_list_entry_get_name(entry));
        if (!d) continue;
        const char* node = udev_device_get_devnode(d);
        const char* present = udev_device_get_property_value(d, "ID_CDROM_MEDIA");
        // A node without the ID_CDROM_MEDIA property is recorded as having no medium.
        if (node && IsOpticalNode(node)) media_[node] = present && std::string(present) == "1";
        udev_device_unref(d);
      }
    }
    udev_enumerate_unref(e);
  }
}

void TDiscEventMonitor::ReadUdev(std::vector<TDiscEvent>& events) {
  if (!monitor_) return;
  // The letter is looked up at each event, so a rescan of the drive table applies to the next
  // event.
  auto letterOf = [](const std::string& node) { return DeviceTable::Instance().LetterOfNode(node); };
  for (int i = 0; i < kMaxUdevEvents; ++i) {
    udev_device* d = udev_monitor_receive_device(monitor_);
    if (!d) break;
    TUdevProperties properties;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_device_get_properties_list_entry(d)) {
      const char* name = udev_list_entry_get_name(entry);
      const char* value = udev_list_entry_get_value(entry);
      if (name) properties[name] = value ? value : "";
    }
    if (const char* action = udev_device_get_action(d)) properties["ACTION"] = action;
    udev_device_unref(d);
    for (const TDiscEvent& e : DecodeUdevEvent(properties, letterOf, media_)) events.push_back(e);
  }
}

// The control channel alone does not make the descriptor usable: it needs the eventfd or the udev
// monitor.
int TDiscEventMonitor::Fd() const { return epoll_ && (wake_ || monitor_) ? epoll_.Get() : -1; }

std::vector<TDiscEvent> TDiscEventMonitor::ReadEvents() {
  std::vector<TDiscEvent> events;
  ReadUdev(events);
  // Control lines change emulated drives, whose notices join the queue below.
  if (control_) control_->Drain();
  if (wake_) {
    // The counter first: a notice queued after this read sets it again, so
    // none is left without a wake-up.
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(wake_.Get(), &count, sizeof count);
    std::lock_guard lock(queueMutex_);
    events.insert(events.end(), queue_.begin(), queue_.end());
    queue_.clear();
  }
  return events;
}

}  // namespace vt::platform
