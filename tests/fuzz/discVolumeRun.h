#pragma once
// The disc targets' run: the input, in the compact form of fuzzSupport.h, is
// the image in an emulated drive, reached through the drive list and the
// pass-through port as a real drive is. The disc reader analyses it (tracks,
// volume descriptors, El Torito, UDF anchors, partitions, virtual allocation
// tables and their older states), then every volume it mounted is built
// into the volume model, every folder is listed and every file read, as the
// explorer and the copy worker would. Counts and sizes are capped so that no
// input runs long: a hostile disc may name a folder a thousand times.
#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "disc/model/kVolume.h"
#include "disc/reader/dCdFile.h"
#include "disc/reader/dCdRead.h"
#include "disc/scsi/dDrvList.h"
#include "foundation/kCfgFile.h"
#include "foundation/kOptions.h"
#include "operations/dCdData.h"
#include "platform/pDevices.h"
#include "platform/pEmulatedDrive.h"
#include "tests/fuzz/fuzzSupport.h"

namespace vt::fuzz {

inline volatile size_t gDiscSink;

struct TDiscLimits {
  int folders = 300;               // folders listed per volume
  int files = 300;                 // files read per volume
  int64_t bytesPerFile = 1 << 18;  // bytes read of one file
  int64_t bytes = 1 << 21;         // bytes read per volume
};

// Lists the folders below `root` depth first and reads the files, within
// the limits, as the copy reads them and as the rescue does (its tuned
// reads step over what cannot be read: a size that lies must not keep them
// going).
inline void WalkVolume(TCDReader& reader, TVolume& volume, TFolderId root, const TDiscLimits& limits) {
  TCDFileDataReader data(reader);
  TRescueTuning tuning;
  tuning.retry = 1;
  tuning.force = tuning.jump = 0;
  reader.SetRescueTuning(tuning);
  int folders = 0, files = 0;
  int64_t bytes = 0;
  const std::function<void(TFolderId, int)> walk = [&](TFolderId id, int depth) {
    if (++folders > limits.folders || depth > 40) return;
    TFileCollection items;
    if (!volume.FillCollection(&items, id, nullptr, nullptr, nullptr)) return;
    gDiscSink = gDiscSink + volume.GetFolderPath(id).size();
    for (int32_t i = 0; i < items.FileCount() && files < limits.files && bytes < limits.bytes; ++i, ++files) {
      const TDirRecordEx& f = *items.GetItem(i);
      gDiscSink = gDiscSink + f.Name.Str().size() + size_t(f.Date);
      // The sink refuses what goes past the file's share, which ends its read.
      const int64_t share = std::min(limits.bytesPerFile, limits.bytes - bytes);
      int64_t got = 0;
      data.CopyFileData(
          f, 0,
          [&](const uint8_t* chunk, int64_t n, const TBlockHold&) {
            for (int64_t k = 0; k < n; k += 512) gDiscSink = gDiscSink + chunk[k];
            got += n;
            return got < share;
          },
          [&](int64_t n) { bytes += n; }, nullptr);
      got = 0;
      reader.RescueFileData(int32_t(ExtentSector(f.Flags)), rsSkip, f.Size,
                           [&](const uint8_t* chunk, int64_t n, const TBlockHold&) {
        gDiscSink = gDiscSink + (n > 0 ? chunk[0] : 0);
        got += n;
        bytes += n;
        return got < share;
      });
      bytes += 2048;  // a file that reads nothing still costs commands
    }
    for (int32_t i = 0; i < items.FolderCount(); ++i) walk(items.GetItem(-1 - i)->FolderId, depth + 1);
  };
  walk(root, 0);
}

// Builds the current volume of the reader as the explorer does and walks it.
inline void ReadCurrentVolume(TCDReader& reader, const TDiscLimits& limits) {
  TCDVolumeDisc disc(reader);
  TVolume volume;
  int folders = 0;
  TVolumeBuild built = volume.BuildFromDisc(disc);
  // A volume without a path table (UDF) is built by reading its folders.
  if (built == TVolumeBuild::NoPathTable && reader.GetFileSystemKind() == 2)
    built = volume.BuildFromFolderReading(
        disc, [&](int16_t, uint32_t, const std::string&, uint8_t) { return ++folders <= limits.folders; });
  if (built != TVolumeBuild::Built) return;
  WalkVolume(reader, volume, 1 << 16, limits);
}

// Each input is a new disc in a new emulated drive (nothing a former input
// set on the drive carries over) and a new disc reader over it.
class TDiscRun {
 public:
  TDiscRun() { ConfigFile = &options_; }
  ~TDiscRun() {
    options_.Clear();  // nothing to save
    ConfigFile = nullptr;
  }

  // Loads the input as the disc; false when it names no image.
  bool Load(const uint8_t* data, size_t size) {
    if (!DecodeSparseDisc(data, size, image_)) return false;
    auto drive = std::make_shared<platform::EmulatedDrive>();
    if (!drive->LoadFile(image_.Path())) return false;
    platform::DeviceTable::Instance().SetSlots(
        {{'D', image_.Path(), true, [drive]() -> std::shared_ptr<platform::ScsiDevice> { return drive; }}});
    return true;
  }

  // Analyses the disc, then reads every volume mounted, and each ISO 9660
  // volume with Joliet also through its primary tree.
  template <typename PerVolume>
  void ReadAll(const TDiscLimits& limits, PerVolume&& perVolume) {
    TCDDrivesList list;
    if (!list.Open() || list.Count() < 1) return;
    TCDReader reader(list.GetDrive(0));
    reader.Analyse();
    gDiscSink = gDiscSink + size_t(reader.GetTrackCount()) + reader.GetBootCatalogSector() + reader.GetBootId().size();
    for (int v = 0; v < reader.ReaderCount() && v < 8; ++v) {
      reader.SetCurrentReader(v);
      gDiscSink = gDiscSink + reader.GetVolumeLabel().size() + size_t(reader.GetVolumeSize());
      for (int primary = 0; primary < (reader.HasJoliet() ? 2 : 1); ++primary) {
        SetOptionValue(TOption::irIgnoreJoliet, primary);
        ReadCurrentVolume(reader, limits);
      }
      SetOptionValue(TOption::irIgnoreJoliet, 0);
      perVolume(reader);
    }
  }

 private:
  TConfigFile options_{""};  // the defaults, kept in memory
  TMemoryFile image_;
};

}  // namespace vt::fuzz
