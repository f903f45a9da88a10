#pragma once
// Disc arrival and removal notices. The kernel's sr driver reports a media
// change of an optical drive as a "change" uevent of its block device, and
// udev's cdrom_id adds whether a medium is now present; the emulated drives
// post the same notice themselves (a direct InsertDisc/RemoveDisc, or the
// control channel of pEmulatedControl.h). One descriptor to poll gathers both,
// so the user-interface thread learns of a change without a thread of its own.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/pUniqueFd.h"

struct udev;
struct udev_monitor;

namespace vt::platform {

struct TDiscEvent {
  bool arrival;
  char letter;
};

class TEmulatedControl;

// The properties of one udev event (ACTION, SUBSYSTEM, DEVNAME, ...).
using TUdevProperties = std::map<std::string, std::string>;
// Whether each optical device node was last seen with a medium.
using TMediaStates = std::map<std::string, bool>;

// What one udev event says about the disc of an optical drive, given the
// medium state last seen for its node (updated here). A "change" of block
// device /dev/srN whose ID_CDROM_MEDIA appeared is an arrival, one whose
// medium went is a removal; DISK_MEDIA_CHANGE=1 with a medium before and
// after is a disc swapped between two polls (a removal, then an arrival).
// The device leaving ("remove") with a medium is a removal. Nodes that no
// drive letter has (letterOf answers 0) give nothing.
std::vector<TDiscEvent> DecodeUdevEvent(const TUdevProperties& properties,
                                        const std::function<char(const std::string& node)>& letterOf,
                                        TMediaStates& media);

class TDiscEventMonitor {
 public:
  TDiscEventMonitor();
  ~TDiscEventMonitor();
  TDiscEventMonitor(const TDiscEventMonitor&) = delete;
  TDiscEventMonitor& operator=(const TDiscEventMonitor&) = delete;

  int Fd() const;                         // poll for reading; -1 when nothing can be monitored
  std::vector<TDiscEvent> ReadEvents();   // drains what is pending, never blocks

 private:
  void OpenUdev();
  void ReadUdev(std::vector<TDiscEvent>& events);
  void Watch(int fd);

  UniqueFd epoll_;
  UniqueFd wake_;  // eventfd: emulated notices are queued
  int listener_ = 0;
  std::mutex queueMutex_;
  std::vector<TDiscEvent> queue_;
  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
  TMediaStates media_;
  std::unique_ptr<TEmulatedControl> control_;
};

}  // namespace vt::platform
