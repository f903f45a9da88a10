/*
 * Emulates the ASPI for Win32 entry points on top of the drives that CollectLayerDrives reports.
 * One Layer numbers the host adapters and answers the inquiry, device-type, disk-info, execute and
 * abort blocks handed to Send. Execute copies the command, the sense size and the data into a
 * Request. With SRB_EVENT_NOTIFY the request is queued for the worker thread; without it, the
 * request runs on the caller's thread before Send returns. Run issues SG_IO on the request's own
 * buffers, MapOutcome turns the errno and sg_io_hdr fields into ASPI statuses, and Complete writes
 * them back under mutex_ unless the request was aborted. SystemAspiLibrary instances share one
 * Layer through g_layer, and the exported functions reach it through g_active.
 */
#include "platform/pAspiLayer.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/pEvent.h"
#include "platform/pLayerDrives.h"
#include "platform/pTestPause.h"

namespace vt::platform {

namespace {

constexpr uint8_t kHaStatUnknown = 0xFF;  // no ASPI code says what went wrong
constexpr uint8_t kAdapterScsiId = 7;
// Inquiry advertises this limit in bytes 4-7 of HA_Unique, and Execute enforces it: a block whose
// SRB_BufLen is above 0x20000 (131072) bytes gets SS_BUFFER_TOO_BIG.
constexpr uint32_t kMaxTransfer = 0x20000;
// The layer's own bound on one command; the port gives up (and aborts) after
// the drive's time-out long before.
constexpr uint32_t kLayerTimeoutMs = 120000;
// Real LUNs are folded modulo this count when they are placed, so a kernel LUN of 9 lands on LUN
// 1.
constexpr uint8_t kLunsPerTarget = 8;

// Fills a fixed 16-byte ASPI text field that is padded with spaces, cut at 16 characters and has
// no terminating zero; "ASPI for Linux" has 14 characters, so it leaves two trailing spaces.
void CopyText(char (&field)[16], const std::string& text) {
  std::memset(field, ' ', sizeof field);
  std::memcpy(field, text.data(), std::min(text.size(), sizeof field));
}

// One host adapter as ASPI numbers them. maxTargets starts at 8 and only grows, to cover the
// highest target placed on the adapter.
struct Adapter {
  std::string identifier;
  uint8_t maxTargets = 8;
  std::map<std::pair<uint8_t, uint8_t>, LayerDrive> devices;  // (target, lun) -> drive
};

// Everything one execute request needs, owned by the layer. The CDB, data and sense live here
// rather than in the caller's block, so the worker can finish a request whose caller has aborted
// it. The queue, running_ and the worker share it by shared_ptr, and aborted is read and written
// only under mutex_.
struct Request {
  SRB_ExecSCSICmd* srb = nullptr;
  std::shared_ptr<ScsiDevice> device;
  uint8_t cdb[16] = {};
  uint8_t cdbLength = 0;
  int direction = SG_DXFER_NONE;
  std::vector<uint8_t> data;
  uint8_t sense[kAspiSenseArea] = {};
  uint8_t senseLength = 0;
  bool aborted = false;
  // Outcome, written by the worker.
  int error = 0;
  sg_io_hdr_t hdr{};
};

// What SG_IO learned about a request, in ASPI's terms.
void MapOutcome(const Request& r, uint8_t& status, uint8_t& haStat, uint8_t& targStat) {
  // The checks run in order of precedence: an errno from SgIo, then host_status, then the SCSI
  // status, then driver_status. The first one that shows a failure decides the result and returns,
  // and any outcome not mapped to success leaves status at SS_ERR.
  status = SS_ERR;
  haStat = HASTAT_OK;
  targStat = 0;
  switch (r.error) {
    case 0: break;
    case ENODEV: case ENXIO: haStat = HASTAT_SEL_TO; return;
    case ETIMEDOUT: haStat = HASTAT_COMMAND_TIMEOUT; return;
    case EBUSY: status = SS_ASPI_IS_BUSY; return;
    case ENOMEDIUM: targStat = 0x02; return;  // the sense says "medium not present"
    default: haStat = kHaStatUnknown; return;
  }
  // This is reached only when SgIo succeeded; the low byte of host_status is the transport's
  // verdict.
  switch (r.hdr.host_status & 0xFF) {
    case kDidOk: break;
    case kDidNoConnect: case kDidBadTarget: haStat = HASTAT_SEL_TO; return;
    case kDidBusBusy: status = SS_ASPI_IS_BUSY; return;
    case kDidTimeOut: haStat = HASTAT_COMMAND_TIMEOUT; return;
    case kDidAbort: status = SS_ABORTED; return;
    case kDidParity: haStat = HASTAT_PARITY_ERROR; return;
    case kDidReset: haStat = HASTAT_BUS_RESET; return;
    default: haStat = kHaStatUnknown; return;
  }
  // The low bit of the status byte is masked off. For example, a CHECK CONDITION of 0x02 stays
  // 0x02, becomes targStat, and leaves status at SS_ERR.
  uint8_t scsi = r.hdr.status & 0xFE;
  const bool senseMarked = (r.hdr.driver_status & 0x0F) == kDriverSense && r.hdr.sb_len_wr > 0;
  // Bridges that report a failure only through the sense mark: the sense counts.
  if (scsi == 0 && senseMarked) scsi = 0x02;
  // A clean SCSI status still fails when the driver reports a time-out or busy. kDriverSense only
  // gets this far when no sense bytes were written, and it then counts as success.
  if (scsi == 0) {
    switch (r.hdr.driver_status & 0x0F) {
      case kDriverOk: case kDriverSense: status = SS_COMP; return;
      case kDriverTimeout: haStat = HASTAT_COMMAND_TIMEOUT; return;
      case kDriverBusy: status = SS_ASPI_IS_BUSY; return;
      default: haStat = kHaStatUnknown; return;
    }
  }
  targStat = scsi;
}

class Layer {
 public:
  // Real drives are grouped by kernel (host, channel), and the map's ordering makes adapter 0 the
  // lowest pair. Drives without an address go to one extra adapter appended last, on targets 0, 1,
  // 2 in collection order. The worker starts only once adapters_ is final; nothing changes
  // adapters_ after that, and the lookups read it without the lock.
  Layer() {
    Adapter emulated;
    emulated.identifier = "VANTOREL EMUL";
    std::map<std::pair<uint8_t, uint8_t>, Adapter> real;
    for (auto& d : CollectLayerDrives()) {
      if (d.hasAddress) {
        Adapter& a = real[{d.address.host, d.address.channel}];
        a.identifier = "SCSI HOST " + std::to_string(d.address.host);
        // A drive at target 9 raises the adapter's maxTargets from 8 to 10.
        a.maxTargets = uint8_t(std::max<int>(a.maxTargets, d.address.target + 1));
        // A later drive with the same target and folded LUN replaces the earlier one.
        a.devices[{d.address.target, uint8_t(d.address.lun % kLunsPerTarget)}] = std::move(d);
      } else {
        const auto target = uint8_t(emulated.devices.size());
        emulated.maxTargets = uint8_t(std::max<int>(emulated.maxTargets, target + 1));
        emulated.devices[{target, 0}] = std::move(d);
      }
    }
    for (auto& [key, a] : real) adapters_.push_back(std::move(a));
    if (!emulated.devices.empty()) adapters_.push_back(std::move(emulated));
    worker_ = std::thread([this] { Work(); });
  }

  // Drops queued requests without completing them and marks the running one aborted, so Complete
  // leaves the caller's block alone. It then joins the worker once its current SgIo returns.
  ~Layer() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
      queue_.clear();
      if (running_) running_->aborted = true;
    }
    cv_.notify_all();
    worker_.join();
  }

  uint32_t SupportInfo() const {
    // The status goes in bits 8-15 and the adapter count in bits 0-7: two adapters give 0x0102,
    // and more than 255 adapters report 255.
    if (adapters_.empty()) return uint32_t(SS_NO_ADAPTERS) << 8;
    return uint32_t(SS_COMP) << 8 | uint32_t(std::min<size_t>(adapters_.size(), 255));
  }

  // Dispatches on SRB_Cmd. Every request except execute gets its status stored in SRB_Status here,
  // while Execute writes its own block and may return SS_PENDING. Unknown codes answer
  // SS_INVALID_CMD, and a null block returns SS_INVALID_SRB without touching memory.
  uint32_t Send(void* block) {
    if (!block) return SS_INVALID_SRB;
    auto* header = static_cast<SRB_Header*>(block);
    uint8_t status = SS_INVALID_CMD;
    switch (header->SRB_Cmd) {
      case SC_HA_INQUIRY: status = Inquiry(*static_cast<SRB_HAInquiry*>(block)); break;
      case SC_GET_DEV_TYPE: status = DeviceType(*static_cast<SRB_GDEVBlock*>(block)); break;
      case SC_EXEC_SCSI_CMD: return Execute(*static_cast<SRB_ExecSCSICmd*>(block));
      case SC_ABORT_SRB: status = Abort(*static_cast<SRB_Abort*>(block)); break;
      case SC_GET_DISK_INFO: status = DiskInfo(*static_cast<SRB_GetDiskInfo*>(block)); break;
      default: break;
    }
    header->SRB_Status = status;
    return status;
  }

 private:
  // Returns nullptr for an unknown adapter or an empty (target, lun). The pointer stays valid
  // because adapters_ is fixed after construction.
  const LayerDrive* Find(uint8_t ha, uint8_t target, uint8_t lun) const {
    if (ha >= adapters_.size()) return nullptr;
    const auto& devices = adapters_[ha].devices;
    const auto it = devices.find({target, lun});
    return it == devices.end() ? nullptr : &it->second;
  }

  // Reports the total adapter count and the fixed initiator id 7. HA_Unique byte 3 holds the
  // adapter's target count, bytes 4-7 hold kMaxTransfer little-endian (00 00 02 00), and the
  // alignment and residual bytes stay zero.
  uint8_t Inquiry(SRB_HAInquiry& b) const {
    if (b.SRB_HaId >= adapters_.size()) return SS_INVALID_HA;
    const Adapter& a = adapters_[b.SRB_HaId];
    b.HA_Count = uint8_t(adapters_.size());
    b.HA_SCSI_ID = kAdapterScsiId;
    CopyText(b.HA_ManagerId, "ASPI for Linux");
    CopyText(b.HA_Identifier, a.identifier);
    std::memset(b.HA_Unique, 0, sizeof b.HA_Unique);
    b.HA_Unique[3] = a.maxTargets;
    for (int i = 0; i < 4; ++i) b.HA_Unique[4 + i] = uint8_t(kMaxTransfer >> (8 * i));
    return SS_COMP;
  }

  // Every device the layer knows reports as a CD-ROM.
  uint8_t DeviceType(SRB_GDEVBlock& b) const {
    if (b.SRB_HaId >= adapters_.size()) return SS_INVALID_HA;
    if (!Find(b.SRB_HaId, b.SRB_Target, b.SRB_Lun)) return SS_NO_DEVICE;
    b.SRB_DeviceType = kDeviceTypeCdrom;
    return SS_COMP;
  }

  uint8_t DiskInfo(SRB_GetDiskInfo& b) const {
    if (b.SRB_HaId >= adapters_.size()) return SS_INVALID_HA;
    const LayerDrive* d = Find(b.SRB_HaId, b.SRB_Target, b.SRB_Lun);
    if (!d) return SS_NO_DEVICE;
    b.SRB_DriveFlags = 0;
    // The letter D gives 3, and a letter outside A-Z gives 0.
    b.SRB_Int13HDriveInfo = d->letter >= 'A' && d->letter <= 'Z' ? uint8_t(d->letter - 'A') : 0;
    b.SRB_Heads = b.SRB_Sectors = 0;
    return SS_COMP;
  }

  // Runs under mutex_, so the worker cannot pick up or complete the request in between. A queued
  // request is removed and never runs; the running one still finishes SG_IO, but Complete skips
  // it. Either way the target block gets SS_ABORTED here, and a block that is neither queued nor
  // running answers SS_ABORT_FAIL.
  uint8_t Abort(SRB_Abort& b) {
    std::lock_guard lock(mutex_);
    auto* target = static_cast<SRB_ExecSCSICmd*>(b.SRB_ToAbort);
    if (!target) return SS_INVALID_SRB;
    bool found = false;
    if (running_ && running_->srb == target) {
      running_->aborted = true;
      found = true;
    }
    const auto before = queue_.size();
    std::erase_if(queue_, [target](const auto& r) { return r->srb == target; });
    found = found || queue_.size() != before;
    if (!found) return SS_ABORT_FAIL;
    target->SRB_Status = SS_ABORTED;
    return SS_COMP;
  }

  // Validation goes in order: adapter, device, block shape, then size. A block with both a bad
  // adapter and a bad CDB therefore reports SS_INVALID_HA, and SS_PENDING marks a block that
  // passed every check.
  uint32_t Execute(SRB_ExecSCSICmd& b) {
    uint8_t status = SS_PENDING;
    const LayerDrive* d = b.SRB_HaId < adapters_.size() ? Find(b.SRB_HaId, b.SRB_Target, b.SRB_Lun) : nullptr;
    if (b.SRB_HaId >= adapters_.size()) status = SS_INVALID_HA;
    else if (!d) status = SS_NO_DEVICE;
    else if (b.SRB_CDBLen == 0 || b.SRB_CDBLen > 16 || (b.SRB_BufLen && !b.SRB_BufPointer)) status = SS_INVALID_SRB;
    else if (b.SRB_BufLen > kMaxTransfer) status = SS_BUFFER_TOO_BIG;
    if (status != SS_PENDING) {
      b.SRB_Status = status;
      return status;
    }
    auto r = std::make_shared<Request>();
    r->srb = &b;
    r->device = d->device;
    r->cdbLength = b.SRB_CDBLen;
    std::memcpy(r->cdb, b.CDBByte, r->cdbLength);
    r->senseLength = uint8_t(std::min<size_t>(b.SRB_SenseLen, kAspiSenseArea));
    if (b.SRB_BufLen) {
      // The buffer is copied in whatever the direction. Only OUT without IN makes the request
      // write; both bits or neither bit make it read.
      r->data.assign(b.SRB_BufPointer, b.SRB_BufPointer + b.SRB_BufLen);
      // Without a stated direction every command of the program reads.
      r->direction = (b.SRB_Flags & SRB_DIR_OUT) && !(b.SRB_Flags & SRB_DIR_IN) ? SG_DXFER_TO_DEV : SG_DXFER_FROM_DEV;
    }
    // The block shows pending before the request can run.
    b.SRB_Status = SS_PENDING;
    b.SRB_HaStat = b.SRB_TargStat = 0;
    // On this path SG_IO runs on the calling thread without mutex_, and only Complete takes the
    // lock.
    if (!(b.SRB_Flags & SRB_EVENT_NOTIFY)) {
      // A caller that does not wait for an event gets the request completed
      // before the call returns.
      Run(*r);
      std::lock_guard lock(mutex_);
      Complete(*r);
      return b.SRB_Status;
    }
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(r);
    }
    cv_.notify_all();
    ShuffleTiming();
    return SS_PENDING;
  }

  // Points the header at the request's own CDB, sense and data; dxferp stays null for a request
  // without data. The time-out is the layer's bound of 120 s.
  static void Run(Request& r) {
    r.hdr.interface_id = 'S';
    r.hdr.cmdp = r.cdb;
    r.hdr.cmd_len = r.cdbLength;
    r.hdr.sbp = r.sense;
    r.hdr.mx_sb_len = r.senseLength;
    r.hdr.dxferp = r.data.empty() ? nullptr : r.data.data();
    r.hdr.dxfer_len = uint32_t(r.data.size());
    r.hdr.dxfer_direction = r.direction;
    r.hdr.timeout = kLayerTimeoutMs;
    r.error = r.device->SgIo(r.hdr);
    // ENOMEDIUM is turned into sense data only when at least 14 bytes were asked for, which is
    // enough to reach byte 12.
    if (r.error == ENOMEDIUM && r.senseLength >= 14) {
      // As the drive itself answers: not ready, medium not present.
      r.sense[0] = 0x70;
      r.sense[2] = 0x02;
      // An additional length of 10 makes an 18-byte sense. With SRB_SenseLen 14 only 14 bytes are
      // reported; with 64, all 18 are.
      r.sense[7] = 10;
      r.sense[12] = 0x3A;
      r.hdr.sb_len_wr = 18 < r.senseLength ? 18 : r.senseLength;
    }
  }

  // Under the lock: the outcome goes into the caller's block and buffer,
  // unless the request was aborted (the caller may have let them go).
  static void Complete(Request& r) {
    // An aborted request writes nothing: not the block, the buffer, nor the event.
    if (r.aborted) return;
    SRB_ExecSCSICmd& b = *r.srb;
    uint8_t status, haStat, targStat;
    MapOutcome(r, status, haStat, targStat);
    // Read data goes back only on success, minus the residual, which is clamped to 0..size. A
    // 2048-byte read with resid 48 copies 2000 bytes.
    if (!r.data.empty() && r.direction == SG_DXFER_FROM_DEV && r.error == 0) {
      const int32_t resid = std::clamp<int32_t>(r.hdr.resid, 0, int32_t(r.data.size()));
      std::memcpy(b.SRB_BufPointer, r.data.data(), r.data.size() - size_t(resid));
    }
    // The sense area is zeroed and then filled with what the drive wrote, capped by the sense
    // length asked for.
    std::memset(b.SenseArea, 0, sizeof b.SenseArea);
    std::memcpy(b.SenseArea, r.sense, std::min<size_t>(r.hdr.sb_len_wr, r.senseLength));
    b.SRB_HaStat = haStat;
    b.SRB_TargStat = targStat;
    // SRB_Status is written after the host status, the target status and the sense.
    b.SRB_Status = status;
    // Only blocks that asked for an event get one; the synchronous path never has the flag.
    if ((b.SRB_Flags & SRB_EVENT_NOTIFY) && b.SRB_PostProc) static_cast<Event*>(b.SRB_PostProc)->Set();
  }

  // running_ is set under mutex_ before the lock is dropped, so Abort can find the request while
  // SG_IO runs. The lock is retaken for Complete and for clearing running_. stop_ ends the loop
  // even when requests are still queued.
  void Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      running_ = queue_.front();
      queue_.pop_front();
      const auto r = running_;
      lock.unlock();
      ShuffleTiming();
      Run(*r);
      ShuffleTiming();
      lock.lock();
      Complete(*r);
      running_.reset();
    }
  }

  // Fixed after construction and read without mutex_.
  std::vector<Adapter> adapters_;
  std::mutex mutex_;
  std::condition_variable cv_;
  // Execute requests waiting in submission order; the worker runs them one at a time.
  std::deque<std::shared_ptr<Request>> queue_;
  // The request the worker is running; it is null between requests.
  std::shared_ptr<Request> running_;
  bool stop_ = false;
  std::thread worker_;
};

// The entry points are plain functions, as a library exports them: they
// reach the one loaded layer.
std::mutex g_layerMutex;
// Weak, so the layer dies with the last SystemAspiLibrary, and a later load builds a new one.
std::weak_ptr<Layer> g_layer;
// A raw pointer for the exported functions, which have no object to carry; it is null when no
// library holds the layer.
Layer* g_active = nullptr;

uint32_t AspiVersion() { return kAspiLayerVersion; }
// With no layer, support info reports SS_NO_ADAPTERS in bits 8-15 and zero adapters.
uint32_t AspiSupportInfo() { return g_active ? g_active->SupportInfo() : uint32_t(SS_NO_ADAPTERS) << 8; }
uint32_t AspiSend(void* srb) { return g_active ? g_active->Send(srb) : SS_NO_ADAPTERS; }

class SystemAspiLibrary : public AspiLibrary {
 public:
  // Reuses the live layer or, under g_layerMutex, creates it, so a second load shares the same
  // adapters and worker.
  SystemAspiLibrary() {
    std::lock_guard lock(g_layerMutex);
    layer_ = g_layer.lock();
    if (!layer_) {
      layer_ = std::make_shared<Layer>();
      g_layer = layer_;
      g_active = layer_.get();
    }
  }
  ~SystemAspiLibrary() override {
    std::lock_guard lock(g_layerMutex);
    // A use_count of 1 means this library holds the last reference, so g_active is cleared before
    // the layer is destroyed.
    if (layer_.use_count() == 1) g_active = nullptr;
    layer_.reset();
  }
  // Hands out plain function pointers. A null name is taken as empty and binds nothing.
  void* Bind(const char* name) override {
    const std::string n = name ? name : "";
    if (n == "GetASPI32DLLVersion") return reinterpret_cast<void*>(&AspiVersion);
    if (n == "GetASPI32SupportInfo") return reinterpret_cast<void*>(&AspiSupportInfo);
    if (n == "SendASPI32Command") return reinterpret_cast<void*>(&AspiSend);
    return nullptr;
  }

 private:
  std::shared_ptr<Layer> layer_;
};

// A function-local static holding the test replacement; when it is empty, the system layer is
// used.
AspiLoader& Loader() {
  static AspiLoader loader;
  return loader;
}

// Returns true only when both strings end together. "WNASPI32" against "WNASPI32.DLL" stops at the
// terminator against '.', so it fails.
bool SameNameIgnoringCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (std::toupper(static_cast<unsigned char>(*a)) != std::toupper(static_cast<unsigned char>(*b))) return false;
  return *a == *b;
}

}  // namespace

std::unique_ptr<AspiLibrary> LoadAspiLibrary(const char* name) {
  // A test loader, once set, handles every name.
  if (Loader()) return Loader()(name);
  // Only WNASPI32.DLL, in any letter case, loads the system layer.
  if (!name || !SameNameIgnoringCase(name, "WNASPI32.DLL")) return nullptr;
  return std::make_unique<SystemAspiLibrary>();
}

void SetAspiLoader(AspiLoader loader) { Loader() = std::move(loader); }

}  // namespace vt::platform
