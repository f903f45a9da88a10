#pragma once
// A volume over a folder source of the tests (an ISO image read straight from
// its bytes, or hand-made directories), seen as a mounted disc: `info` and
// `iso` are what it says of itself, Joliet when the source has its root.
#include <utility>

#include "disc/model/kVolume.h"
#include "tests/disc/isoImageSource.h"

namespace vt::test {

template <class S>
class SourceDisc : public TVolumeDisc {
 public:
  template <class... A>
  explicit SourceDisc(A&&... a) : source(std::forward<A>(a)...) {}
  S source;
  TVolumeInfo info{};
  bool iso = true;

  TVolumeInfo GetVolumeInfo() override { return info; }
  bool IsIso9660() override { return iso; }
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
  TIsoNames PrimaryNames() override { return source.PrimaryNames(); }
};

// An ISO image's bytes as a disc, its Joliet names preferred.
class IsoDisc : public SourceDisc<IsoImageSource> {
 public:
  explicit IsoDisc(std::vector<uint8_t> image) : SourceDisc(std::move(image), true) {}
};
using FakeDisc = SourceDisc<FakeFolderSource>;

}  // namespace vt::test
