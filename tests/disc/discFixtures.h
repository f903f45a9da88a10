#pragma once
// Discs built at test time for the drive tests.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/pCdSector.h"
#include "tests/support/isoImage.h"
#include "tests/support/testEnv.h"

namespace vt::test {

// A small ISO made by genisoimage; empty (the test failed) when the tool fails.
inline std::string MakeIso(const TempDir& dir, const std::string& name = "disc") {
  std::filesystem::create_directories(dir / (name + "_tree"));
  WriteTextFile(dir / (name + "_tree") / "file.txt", std::string(3000, 'f'));
  return IsoImage(dir / (name + "_tree"), dir / (name + ".iso")).Joliet().Label(name).Make();
}

// A disc bootable by El Torito with a no-emulation boot image of one sector,
// made by genisoimage; empty when the tool fails.
inline std::string MakeBootIso(const TempDir& dir) {
  std::filesystem::create_directories(dir / "boot_tree");
  WriteFileBytes(dir / "boot_tree" / "nb.img", std::vector<uint8_t>(2048, 1));
  return IsoImage(dir / "boot_tree", dir / "boot.iso").Option("-b", "nb.img").Option("-no-emul-boot").Make();
}

// Two sessions: a Mode 1 track of 10 sectors ('a' + n) and an audio track of
// 150 sectors (bytes n & 0xFF) with a catalogue number, then a Mode 1 track
// of 5 sectors of 'z'.
inline std::string MakeCueDisc(const TempDir& dir) {
  std::vector<uint8_t> bin(10 * 2352);
  for (int i = 0; i < 10; ++i) {
    uint8_t user[2048];
    std::memset(user, 'a' + i, sizeof user);
    platform::BuildMode1Sector(i, user, &bin[size_t(i) * 2352]);
  }
  for (size_t i = 0; i < 150 * 2352; ++i) bin.push_back(uint8_t(i));
  WriteFileBytes(dir / "disc.bin", bin);
  WriteFileBytes(dir / "s2.iso", std::vector<uint8_t>(5 * 2048, 'z'));
  WriteTextFile(dir / "disc.cue",
                "CATALOG 0012345678905\n"
                "FILE \"disc.bin\" BINARY\n"
                "  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                "  TRACK 02 AUDIO\n    INDEX 01 00:00:10\n"
                "REM SESSION 02\n"
                "FILE \"s2.iso\" BINARY\n"
                "  TRACK 03 MODE1/2048\n    INDEX 01 00:00:00\n");
  return (dir / "disc.cue").string();
}

}  // namespace vt::test
