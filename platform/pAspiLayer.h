#pragma once
// A small ASPI for Win32-shaped layer over Linux SG_IO: the three entry
// points GetASPI32DLLVersion, GetASPI32SupportInfo and SendASPI32Command,
// and the request blocks (SRBs) of the host-adapter inquiry, get device
// type, execute SCSI command, abort and get disk information requests.
//
// The layer reaches the drives of the device table: real drives through
// their SCSI generic nodes, grouped into one host adapter per kernel host
// and channel, and the emulated drives on one adapter of their own. Execute
// requests complete asynchronously, one at a time in order, as on a host
// adapter: SendASPI32Command answers SS_PENDING and the request's event is
// set on completion. A request runs on the layer's own buffers, so one that
// was aborted never touches the caller's memory again.
//
// Blocks keep the field order and sizes of ASPI for Win32; a field holding
// an address takes the platform's pointer size.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace vt::platform {

// Request codes.
constexpr uint8_t SC_HA_INQUIRY = 0x00;
constexpr uint8_t SC_GET_DEV_TYPE = 0x01;
constexpr uint8_t SC_EXEC_SCSI_CMD = 0x02;
constexpr uint8_t SC_ABORT_SRB = 0x03;
constexpr uint8_t SC_GET_DISK_INFO = 0x06;

// Request statuses.
constexpr uint8_t SS_PENDING = 0x00;
constexpr uint8_t SS_COMP = 0x01;
constexpr uint8_t SS_ABORTED = 0x02;
constexpr uint8_t SS_ABORT_FAIL = 0x03;
constexpr uint8_t SS_ERR = 0x04;
constexpr uint8_t SS_INVALID_CMD = 0x80;
constexpr uint8_t SS_INVALID_HA = 0x81;
constexpr uint8_t SS_NO_DEVICE = 0x82;
constexpr uint8_t SS_INVALID_SRB = 0xE0;
constexpr uint8_t SS_OLD_MANAGER = 0xE1;
constexpr uint8_t SS_ASPI_IS_BUSY = 0xE5;
constexpr uint8_t SS_BUFFER_TOO_BIG = 0xE6;
constexpr uint8_t SS_NO_ADAPTERS = 0xE8;

// Host adapter statuses of an execute request.
constexpr uint8_t HASTAT_OK = 0x00;
constexpr uint8_t HASTAT_TIMEOUT = 0x09;
constexpr uint8_t HASTAT_COMMAND_TIMEOUT = 0x0B;
constexpr uint8_t HASTAT_MESSAGE_REJECT = 0x0D;
constexpr uint8_t HASTAT_BUS_RESET = 0x0E;
constexpr uint8_t HASTAT_PARITY_ERROR = 0x0F;
constexpr uint8_t HASTAT_REQUEST_SENSE_FAILED = 0x10;
constexpr uint8_t HASTAT_SEL_TO = 0x11;
constexpr uint8_t HASTAT_DO_DU = 0x12;
constexpr uint8_t HASTAT_BUS_FREE = 0x13;
constexpr uint8_t HASTAT_PHASE_ERR = 0x14;

// Execute request flags.
constexpr uint8_t SRB_DIR_IN = 0x08;
constexpr uint8_t SRB_DIR_OUT = 0x10;
constexpr uint8_t SRB_EVENT_NOTIFY = 0x40;

constexpr uint8_t kDeviceTypeCdrom = 5;
constexpr size_t kAspiSenseArea = 64;

struct SRB_Header {
  uint8_t SRB_Cmd;
  uint8_t SRB_Status;
  uint8_t SRB_HaId;
  uint8_t SRB_Flags;
  uint32_t SRB_Hdr_Rsvd;
};

struct SRB_HAInquiry {
  uint8_t SRB_Cmd;
  uint8_t SRB_Status;
  uint8_t SRB_HaId;
  uint8_t SRB_Flags;
  uint32_t SRB_Hdr_Rsvd;
  uint8_t HA_Count;
  uint8_t HA_SCSI_ID;
  char HA_ManagerId[16];
  char HA_Identifier[16];
  // 0-1 buffer alignment mask, 2 bit 1 residual byte count supported,
  // 3 maximum targets (0 means 8), 4-7 maximum transfer length.
  uint8_t HA_Unique[16];
  uint16_t HA_Rsvd1;
};
static_assert(sizeof(SRB_HAInquiry) == 60);
static_assert(offsetof(SRB_HAInquiry, HA_ManagerId) == 10 && offsetof(SRB_HAInquiry, HA_Unique) == 42);

struct SRB_GDEVBlock {
  uint8_t SRB_Cmd;
  uint8_t SRB_Status;
  uint8_t SRB_HaId;
  uint8_t SRB_Flags;
  uint32_t SRB_Hdr_Rsvd;
  uint8_t SRB_Target;
  uint8_t SRB_Lun;
  uint8_t SRB_DeviceType;
  uint8_t SRB_Rsvd1;
};
static_assert(sizeof(SRB_GDEVBlock) == 12 && offsetof(SRB_GDEVBlock, SRB_DeviceType) == 10);

struct SRB_ExecSCSICmd {
  uint8_t SRB_Cmd;
  uint8_t SRB_Status;
  uint8_t SRB_HaId;
  uint8_t SRB_Flags;
  uint32_t SRB_Hdr_Rsvd;
  uint8_t SRB_Target;
  uint8_t SRB_Lun;
  uint16_t SRB_Rsvd1;
  uint32_t SRB_BufLen;
  uint8_t* SRB_BufPointer;
  uint8_t SRB_SenseLen;
  uint8_t SRB_CDBLen;
  uint8_t SRB_HaStat;
  uint8_t SRB_TargStat;
  void* SRB_PostProc;  // the Event set on completion
  uint8_t SRB_Rsvd2[20];
  uint8_t CDBByte[16];
  uint8_t SenseArea[kAspiSenseArea];
};
static_assert(offsetof(SRB_ExecSCSICmd, SRB_BufLen) == 12 && offsetof(SRB_ExecSCSICmd, SRB_BufPointer) == 16);
static_assert(sizeof(void*) != 4 || (offsetof(SRB_ExecSCSICmd, CDBByte) == 48 && sizeof(SRB_ExecSCSICmd) == 128));
static_assert(sizeof(void*) != 8 || (offsetof(SRB_ExecSCSICmd, CDBByte) == 60 && sizeof(SRB_ExecSCSICmd) == 144));

struct SRB_Abort {
  uint8_t SRB_Cmd;
  uint8_t SRB_Status;
  uint8_t SRB_HaId;
  uint8_t SRB_Flags;
  uint32_t SRB_Hdr_Rsvd;
  void* SRB_ToAbort;
};
static_assert(offsetof(SRB_Abort, SRB_ToAbort) == 8);

struct SRB_GetDiskInfo {
  uint8_t SRB_Cmd;
  uint8_t SRB_Status;
  uint8_t SRB_HaId;
  uint8_t SRB_Flags;
  uint32_t SRB_Hdr_Rsvd;
  uint8_t SRB_Target;
  uint8_t SRB_Lun;
  uint8_t SRB_DriveFlags;
  uint8_t SRB_Int13HDriveInfo;  // the drive letter's index, 0 for A (none when 0)
  uint8_t SRB_Heads;
  uint8_t SRB_Sectors;
  uint8_t SRB_Rsvd1[10];
};
static_assert(sizeof(SRB_GetDiskInfo) == 24 && offsetof(SRB_GetDiskInfo, SRB_Int13HDriveInfo) == 11);

using GetASPI32DLLVersionProc = uint32_t (*)();
using GetASPI32SupportInfoProc = uint32_t (*)();
using SendASPI32CommandProc = uint32_t (*)(void* srb);

// A loaded ASPI layer; its entry points are bound by name ("GetASPI32DLLVersion",
// "GetASPI32SupportInfo", "SendASPI32Command"), nullptr for a name it lacks.
class AspiLibrary {
 public:
  virtual ~AspiLibrary() = default;
  virtual void* Bind(const char* name) = 0;
};

// Loads the named layer ("WNASPI32.DLL"); nullptr when it cannot. The one
// layer of this system reaches the drives of the device table; loading it
// twice shares one instance, which lives until the last library is freed.
std::unique_ptr<AspiLibrary> LoadAspiLibrary(const char* name);

// Tests put a layer of their own in place of the system's (nullptr: back
// to the system's).
using AspiLoader = std::function<std::unique_ptr<AspiLibrary>(const char* name)>;
void SetAspiLoader(AspiLoader loader);

// The version the layer reports: 4.60.
constexpr uint32_t kAspiLayerVersion = 4 | 60 << 8;

}  // namespace vt::platform
