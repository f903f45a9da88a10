#pragma once
// The disc layout analysis of TCDReader (its methods live in dCdAnalyse.cpp)
// and the one seam through which it reaches the file-system readers: the
// temporary probe readers, the UDF anchor and ISO descriptor tests, and the
// creation and mounting of ISO, UDF and Mount Rainier readers. The default
// seam probes through the read ladder of a temporary base reader, finds UDF
// anchors, and mounts ISO 9660, Joliet and UDF volumes with their virtual
// allocation tables.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "disc/reader/dCdRead.h"

namespace vt {

// A temporary reader that reads one sector into the transfer buffer and
// reports the read mode it ended with (a READ CD that failed and a READ(10)
// that worked leave mode 3).
class TProbeReader {
 public:
  virtual ~TProbeReader() = default;
  virtual TDriveResult ReadSector(TDriveContext& ctx, int32_t sector, bool quickRead, bool salvage) = 0;
  virtual uint8_t GetReadMode() const = 0;
};

// The reader a mount step asks for.
enum class TReaderKind : uint8_t { Iso, Udf, Mrw };

class TFileSystemSeam {
 public:
  virtual ~TFileSystemSeam() = default;

  virtual std::unique_ptr<TProbeReader> CreateProbe(int32_t start, uint8_t readMode, bool useDriveCapabilities);
  // A valid UDF descriptor tag with identifier 2 or 0xFF02 (ECMA-167 3/7.2).
  virtual bool IsUdfAnchor(const uint8_t* sector);
  // "CD001" and a consistent primary, supplementary or terminating
  // descriptor (ECMA-119 8.1).
  virtual bool IsValidVolumeDescriptor(const uint8_t* sector);

  // Creates a reader of `kind` at the track's start with its read mode and
  // window length, mounts it at `mountSector`, and fills `out`; false when
  // it does not mount (nothing is kept then).
  virtual bool MountReader(TDriveContext& ctx, TReaderKind kind, const TTrackEntry& track, int32_t length,
                           bool useDriveCapabilities, int32_t mountSector, bool quickRead, bool salvage,
                           TReaderEntry& out);
  virtual bool IsUdfReader(const TReaderEntry& entry);
  virtual bool HasVat(const TReaderEntry& entry);
  // Moves a UDF reader's partition window.
  virtual void MovePartition(TReaderEntry& entry, int32_t start, int32_t length);
  virtual bool LoadVat(TDriveContext& ctx, TReaderEntry& entry, bool quickRead, bool salvage);
  // Older states of the newest UDF volume, mounted and with their tables
  // loaded, in the order their window lengths were collected (most recent
  // older state first).
  virtual std::vector<TReaderEntry> MountOlderStates(TDriveContext& ctx, const TReaderEntry& newest,
                                                     bool quickRead, bool salvage);
  // The El Torito boot record of the first volume into the reader.
  virtual void ReadBootRecord(TCDReader& reader);
};

// A DVD kind of GET CONFIGURATION's current profile: 9 DVD-ROM to 14 DVD+R.
bool IsDvdProfileKind(int kind);

}  // namespace vt
