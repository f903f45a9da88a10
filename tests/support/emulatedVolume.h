#pragma once
// The volume of a disc image in an emulated drive, as the explorer has it
// once the disc is analysed: the drive, the disc reader, the volume built
// from its path table and the entries of its root.
#include <gtest/gtest.h>

#include <string>

#include "disc/model/kFileCol.h"
#include "disc/model/kVolume.h"
#include "disc/reader/dCdFile.h"
#include "disc/reader/dCdRead.h"
#include "tests/disc/emulatedRig.h"

namespace vt::test {

struct EmulatedVolume {
  explicit EmulatedVolume(const std::string& image, const std::string& model = "standard")
      : rig(model, image), reader(rig.list.GetDrive(0)), volumeDisc(reader) {}

  // Analyses the disc and builds its volume, then lists the root's entries
  // into `root` unless told not to. Call it through ASSERT_NO_FATAL_FAILURE.
  void Open(bool listRoot = true) {
    reader.Analyse();
    ASSERT_EQ(volume.BuildFromDisc(volumeDisc), TVolumeBuild::Built);
    if (listRoot) {
      ASSERT_TRUE(volume.FillCollection(&root, 1 << 16, nullptr, nullptr, nullptr));
    }
  }

  EmulatedRig rig;
  TCDReader reader;
  TCDVolumeDisc volumeDisc;
  TVolume volume;
  TFileCollection root;
};

}  // namespace vt::test
