#pragma once
// The discs the window-wide tests put in the drives, made once per test
// suite: a UDF bridge data disc ("DATADISC"), a two-track audio disc, and a
// stored short image ("IMGDISC") made by the coordinator's own Short CD/DVD
// Image command from a disc of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/kOptions.h"
#include "foundation/kProgressApi.h"
#include "shell/coordinator/VolTrack.h"
#include "tests/shell/shellRig.h"
#include "tests/shell/trackRig.h"
#include "tests/support/isoImage.h"
#include "tests/support/testEnv.h"

namespace vt::test {

struct SampleDiscs {
  TempDir dir;
  std::string data, audio;
  std::filesystem::path images;  // holds the stored image

  SampleDiscs() {
    namespace fs = std::filesystem;
    for (const char* name : {"data", "imgsrc"}) {
      const fs::path src = dir / (std::string(name) + "-src");
      fs::create_directories(src / "Docs");
      WriteTextFile(src / "readme.txt", std::string("hello ") + name);
      WriteTextFile(src / "Docs" / "a.txt", std::string(3000, 'a'));
      const std::string label = std::string(name) == "data" ? "DATADISC" : "IMGDISC";
      IsoImage(src, dir / (std::string(name) + ".iso")).Joliet().Udf().Label(label).Make();
    }
    data = (dir / "data.iso").string();
    WriteFileBytes(dir / "audio.bin", std::vector<uint8_t>(500 * 2352, 0));
    WriteTextFile(dir / "audio.cue",
                  "FILE \"audio.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                  "  TRACK 02 AUDIO\n    INDEX 01 00:04:00\n");
    audio = (dir / "audio.cue").string();
    images = dir / "images";
    fs::create_directories(images);
    OptionScope options;
    UseWorkFolders(dir);
    SetOptionText(TOption::peImagesFolderPath, images.string() + "/");
    DriveRig drives({(dir / "imgsrc.iso").string()});
    THeadlessProgressRunner runner;
    SetProgressRunner(&runner);
    {
      CoordinatorRig rig;
      EXPECT_TRUE(rig.StartUp(false));
      rig.track->CreateShortImage(nullptr, {rig.track->MakeEntryId(0)});
    }
    SetProgressRunner(nullptr);
    EXPECT_FALSE(fs::is_empty(images));
  }

  // A copy of the images folder in `into`, which becomes the images folder
  // of the options; then the rig's drives: data, audio, empty.
  std::unique_ptr<TrackRig> Rig(const TempDir& into) const {
    std::filesystem::copy(images, into / "images");
    auto rig = std::make_unique<TrackRig>(into, std::vector<std::string>{data, audio, ""});
    SetOptionText(TOption::peImagesFolderPath, (into / "images").string() + "/");
    return rig;
  }
};

}  // namespace vt::test
