#pragma once
// A CD-ROM XA disc made from a genisoimage image: every sector becomes a
// Mode 2 sector, and the sectors of the chosen files become Form 2 sectors
// with 2324 user bytes (their 2048 recorded bytes, then 276 bytes of 0xEE),
// as video and audio streams of XA discs are. A file's whole stream is then
// longer than its recorded size.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/pCdSector.h"
#include "tests/support/isoImage.h"
#include "tests/support/testEnv.h"

namespace vt::test {

struct Form2Disc {
  std::string cue;
  std::map<std::string, std::string> streams;  // file name -> every byte its sectors deliver
};

// files: name -> contents (a whole number of 2048-byte sectors each, told
// apart by their bytes); form2: the names whose sectors become Form 2.
inline Form2Disc MakeForm2Disc(const TempDir& dir, const std::map<std::string, std::string>& files,
                               const std::vector<std::string>& form2) {
  const std::filesystem::path src = dir / "xa_src";
  std::filesystem::create_directories(src);
  for (const auto& [name, data] : files) {
    EXPECT_EQ(data.size() % 2048, 0u) << name;
    WriteTextFile(src / name, data);
  }
  const std::string iso = (dir / "xa.iso").string();
  IsoImage(src, iso).Make();
  const std::vector<uint8_t> image = ReadFileBytes(iso);
  const int32_t n = int32_t(image.size() / 2048);
  std::vector<uint8_t> bin(size_t(n) * 2352);
  Form2Disc disc;
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t* user = &image[size_t(i) * 2048];
    std::string owner;
    for (const std::string& name : form2) {
      const std::string& data = files.at(name);
      for (size_t at = 0; owner.empty() && at < data.size(); at += 2048)
        if (std::memcmp(user, data.data() + at, 2048) == 0) owner = name;
    }
    if (owner.empty()) {
      platform::BuildMode2Sector(i, false, 0x08, user, &bin[size_t(i) * 2352]);
      continue;
    }
    uint8_t data[2324];
    std::memcpy(data, user, 2048);
    std::memset(data + 2048, 0xEE, 276);
    platform::BuildMode2Sector(i, true, 0x20, data, &bin[size_t(i) * 2352]);
    disc.streams[owner].append(reinterpret_cast<const char*>(data), sizeof data);
  }
  WriteFileBytes(dir / "xa.bin", bin);
  WriteTextFile(dir / "xa.cue", "FILE \"xa.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
  disc.cue = (dir / "xa.cue").string();
  return disc;
}

}  // namespace vt::test
