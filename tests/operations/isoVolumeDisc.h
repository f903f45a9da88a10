/*
 * Adapts IsoImageSource to the TVolumeDisc interface so that tests can treat an ISO image's bytes
 * as a mounted volume. Directory, root, path-table and sector calls go straight to the source.
 * Volume info is left empty, and the disc always reports ISO 9660.
 */
#pragma once
// An ISO image read straight from its bytes, seen as a mounted volume.
#include "disc/model/kVolume.h"
#include "tests/disc/isoImageSource.h"

namespace vt::test {

class IsoDisc : public TVolumeDisc {
 public:
  explicit IsoDisc(std::vector<uint8_t> image) : source(std::move(image), true) {}
  IsoImageSource source;
  TVolumeInfo GetVolumeInfo() override { return {}; }
  bool IsIso9660() override { return true; }
  // Joliet counts as present only when the source finds a nonzero root directory for kind 1.
  bool HasJoliet() override { return source.GetRootDirectory(1) != 0; }
  uint8_t OpenDirectory(uint32_t e) override { return source.OpenDirectory(e); }
  bool NextEntry(TDirRecord& r) override { return source.NextEntry(r); }
  void CloseDirectory() override { source.CloseDirectory(); }
  uint32_t GetRootDirectory(uint8_t k) override { return source.GetRootDirectory(k); }
  bool GetPathTableLocation(uint8_t k, uint32_t& l, uint32_t& m, uint32_t& s) override {
    return source.GetPathTableLocation(k, l, m, s);
  }
  TDriveResult ReadSectors(uint32_t s, uint32_t c, uint8_t* b) override { return source.ReadSectors(s, c, b); }
  uint32_t VolumeEndSector() override { return source.VolumeEndSector(); }
};

}  // namespace vt::test
