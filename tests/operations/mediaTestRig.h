#pragma once
// A media-test rig: a disc in an emulated drive, analysed by a disc reader
// whose commands pass a busy callback that answers dr::kStop once Cancel was
// requested (as the coordinator's does), a worker host for the drive's
// entry, the options in a store of their own, and the headless progress
// runner in which tests press Cancel.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "disc/reader/dCdAnalyse.h"
#include "disc/reader/dCdFile.h"
#include "disc/reader/dCdRead.h"
#include "foundation/kCfgFile.h"
#include "foundation/kOptions.h"
#include "operations/dNewTest.h"
#include "tests/disc/emulatedRig.h"
#include "tests/support/isoImage.h"
#include "tests/support/testEnv.h"

namespace vt::test {

// A folder tree of a few levels and files, made into a Joliet ISO by genisoimage.
inline std::string MakeTestIso(const TempDir& dir, const std::string& name = "MEDIA", std::vector<std::string> extra = {}) {
  const auto tree = dir / (name + "_tree");
  for (const char* f : {"A/B/one.txt", "A/two.bin", "C/three.txt", "top.txt"}) {
    std::filesystem::create_directories((tree / f).parent_path());
    WriteTextFile(tree / f, std::string(30000, f[0]));
  }
  return IsoImage(tree, dir / (name + ".iso")).Joliet().Label(name).Option("-A", "TEST APP").Options(extra).Make();
}

// Two audio tracks of 200 frames made by sox: a tone, then silence.
inline std::string MakeAudioDisc(const TempDir& dir) {
  const std::string raw = (dir / "tone.raw").string();
  const auto r = Run({"sox", "-n", "-t", "raw", "-r", "44100", "-e", "signed", "-b", "16", "-c", "2", "-L", raw,
                      "synth", "3", "sine", "440"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::vector<uint8_t> bin = ReadFileBytes(raw);
  bin.resize(200 * 2352);
  bin.resize(400 * 2352, 0);
  WriteFileBytes(dir / "audio.bin", bin);
  WriteTextFile(dir / "audio.cue",
                "FILE \"audio.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                "  TRACK 02 AUDIO\n    INDEX 01 00:02:50\n");
  return (dir / "audio.cue").string();
}

// The extent of a folder of the disc's preferred name tree (0, and a
// failure, when there is none).
inline uint32_t FolderSector(TCDReader& reader, const std::string& path) {
  TCDVolumeDisc disc(reader);
  TVolume volume;
  EXPECT_EQ(volume.BuildFromDisc(disc), TVolumeBuild::Built);
  for (int32_t i = 0; i < volume.Tree()->GetCount(); ++i)
    if (volume.GetFolderPath(i) == path) return ExtentSector(volume.Tree()->GetExtentWord(i));
  ADD_FAILURE() << path;
  return 0;
}

struct MediaTestRig {
  explicit MediaTestRig(const std::string& disc, uint32_t flags = 1)
      : store((cfgDir / "VANTOREL.CFG").string()), saved(ConfigFile), rig("standard", disc) {
    ConfigFile = &store;
    host.driveLetter = "D";
    host.entryFlags = flags;
    rig.list.SetCommandHook([this](TScsiDrive&) -> TDriveResult {
      if (beforeCommand) beforeCommand();
      return host.CancelRequested ? dr::kStop : dr::kOk;
    });
    reader = std::make_unique<TCDReader>(rig.list.GetDrive(0));
    reader->SetClearCancelRequest([this] { host.CancelRequested = false; });
    analysis = reader->Analyse();
    reader->SetQuickRead(true);
    // A removed disc reaches the worker's hook as the coordinator's notice would.
    rig.emu->SetDiscChangeHook([this](bool arrival) {
      if (!arrival) {
        host.mediaReady = false;
        if (host.OnDiscRemoved) host.OnDiscRemoved();
      }
    });
    runner.onProcessMessages = [this](THeadlessProgressForm& f) {
      if (onPump) onPump(f);
    };
    SetProgressRunner(&runner);
  }
  ~MediaTestRig() {
    SetProgressRunner(nullptr);
    rig.emu->SetDiscChangeHook(nullptr);
    ConfigFile = saved;
  }

  // Runs one test of the drive through a list, as the coordinator does.
  TCDMediaTest& RunTest() {
    list = std::make_unique<TCDMediaTestList>(host);
    list->Add("D:", std::make_unique<TCDMediaTest>(host, TFolderId(1 << 16), reader.get()));
    list->Run(nullptr);
    EXPECT_FALSE(host.CancelRequested);
    EXPECT_FALSE(host.OnDiscRemoved);
    return *list->Test(0);
  }

  TempDir cfgDir;
  TConfigFile store;
  TConfigFile* saved;
  EmulatedRig rig;
  TSimpleWorkerHost host;
  std::unique_ptr<TCDReader> reader;
  int analysis = 0;
  THeadlessProgressRunner runner;
  std::function<void(THeadlessProgressForm&)> onPump;
  std::function<void()> beforeCommand;
  std::unique_ptr<TCDMediaTestList> list;
};

}  // namespace vt::test
