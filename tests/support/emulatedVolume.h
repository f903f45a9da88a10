#pragma once
// The volume of a disc image in an emulated drive, as the explorer has it
// once the disc is analysed: the drive, the disc reader, the volume built
// from its path table and the entries of its root.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "disc/model/kFileCol.h"
#include "disc/model/kVolume.h"
#include "disc/reader/dCdFile.h"
#include "disc/reader/dCdRead.h"
#include "operations/dCopFil.h"
#include "tests/disc/emulatedRig.h"

namespace vt::test {

struct EmulatedVolume {
  explicit EmulatedVolume(const std::string& image, const std::string& model = "standard")
      : rig(model, image), reader(rig.list.GetDrive(0)), volumeDisc(reader) {}

  // Analyses the disc and builds its volume, then lists the root's entries
  // into `root` unless told not to. Call it through ASSERT_NO_FATAL_FAILURE.
  void Open(bool listRoot = true) {
    reader.Analyse();
    TVolumeBuild built = volume.BuildFromDisc(volumeDisc);
    // A volume without a path table (UDF) is read folder by folder, as the
    // window reads it.
    if (built == TVolumeBuild::NoPathTable) built = volume.BuildFromFolderReading(volumeDisc, nullptr);
    ASSERT_EQ(built, TVolumeBuild::Built);
    if (listRoot) {
      ASSERT_TRUE(volume.FillCollection(&root, 1 << 16, nullptr, nullptr, nullptr));
    }
  }

  // The root's entries as a selection: its folders (unless left out), then
  // its files.
  std::vector<int32_t> RootEntries(bool withFolders = true) {
    std::vector<int32_t> indices;
    for (int32_t i = withFolders ? -root.FolderCount() : 0; i < root.FileCount(); ++i) indices.push_back(i);
    return indices;
  }

  // A copy of the root's entries named by `indices` to the folder
  // `destination`, read through `data`, run for `host`.
  TCopyRequest CopyRequest(TFileDataReader& data, TWorkerHost& host, const std::string& destination,
                           std::vector<int32_t> indices) {
    TCopyRequest req;
    req.volume = &volume;
    req.reader = &data;
    req.host = &host;
    req.destination = destination;
    req.source = &root;
    req.indices = std::move(indices);
    return req;
  }

  EmulatedRig rig;
  TCDReader reader;
  TCDVolumeDisc volumeDisc;
  TVolume volume;
  TFileCollection root;
};

}  // namespace vt::test
