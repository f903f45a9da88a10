// libFuzzer target of the emulated drive's disc files: the input is read as
// a cue sheet and as a drive manifest (.vtdrive), both beside the track files
// a sheet may name (disc.bin: 12 raw Mode 1 sectors and 20 of audio;
// disc.iso: 8 sectors; disc.cue: a sheet over both). Whatever loads is asked
// what a disc reader asks first: the table of contents in both forms, disc
// and track information, the catalogue number, and the first sector of each
// track in every read form. Seeds: cue sheets in the forms of this project's
// test discs, and manifests (tests/fuzz/make-seeds.sh).
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "platform/pCdSector.h"
#include "platform/pEmulatedDrive.h"
#include "tests/fuzz/fuzzSupport.h"

namespace {

namespace fs = std::filesystem;

volatile uint64_t gSink;

void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

const fs::path& Folder() {
  static const fs::path folder = [] {
    const fs::path f = vt::fuzz::ScratchFolder() / "cue";
    fs::create_directories(f);
    std::vector<uint8_t> bin(12 * 2352);
    for (int i = 0; i < 12; ++i) {
      uint8_t user[2048];
      std::fill(user, user + 2048, uint8_t('a' + i));
      vt::platform::BuildMode1Sector(i, user, &bin[size_t(i) * 2352]);
    }
    for (size_t i = 0; i < 20 * 2352; ++i) bin.push_back(uint8_t(i * 7));
    WriteFile(f / "disc.bin", bin);
    WriteFile(f / "disc.iso", std::vector<uint8_t>(8 * 2048, 'z'));
    const std::string cue =
        "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
        "  TRACK 02 AUDIO\n    INDEX 01 00:00:12\nREM SESSION 02\n"
        "FILE \"disc.iso\" BINARY\n  TRACK 03 MODE1/2048\n    INDEX 01 00:00:00\n";
    WriteFile(f / "disc.cue", std::vector<uint8_t>(cue.begin(), cue.end()));
    return f;
  }();
  return folder;
}

void Send(vt::platform::EmulatedDrive& drive, std::vector<uint8_t> cdb) {
  static std::vector<uint8_t> answer(65536);
  uint8_t sense[32];
  sg_io_hdr_t hdr{};
  hdr.interface_id = 'S';
  hdr.cmdp = cdb.data();
  hdr.cmd_len = uint8_t(cdb.size());
  hdr.sbp = sense;
  hdr.mx_sb_len = sizeof sense;
  hdr.dxfer_direction = SG_DXFER_FROM_DEV;
  hdr.dxferp = answer.data();
  hdr.dxfer_len = uint32_t(answer.size());
  gSink = gSink + uint32_t(drive.SgIo(hdr)) + hdr.status + answer[0] + answer[hdr.dxfer_len - 1];
}

void Ask(vt::platform::EmulatedDrive& drive) {
  Send(drive, {0x00, 0, 0, 0, 0, 0});                          // TEST UNIT READY
  Send(drive, {0x43, 0x02, 0x00, 0, 0, 0, 0, 0xFF, 0xFF, 0});  // READ TOC, MSF
  Send(drive, {0x43, 0x00, 0x02, 0, 0, 0, 0, 0xFF, 0xFF, 0});  // full TOC
  Send(drive, {0x51, 0, 0, 0, 0, 0, 0, 0x10, 0x00, 0});        // READ DISC INFORMATION
  Send(drive, {0x42, 0x00, 0x40, 0x02, 0, 0, 0, 0x00, 0x18, 0});  // media catalogue number
  const vt::platform::DiscImage* disc = drive.Disc();
  if (!disc) return;
  // A copy: a manifest's removal may take the disc while its tracks are read.
  const std::vector<vt::platform::DiscTrack> tracks = disc->Tracks();
  for (size_t t = 0; t < tracks.size() && t < 8; ++t) {
    const int32_t lba = tracks[t].start;
    const uint8_t b[4] = {uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8), uint8_t(lba)};
    Send(drive, {0x52, 0x01, 0, 0, 0, uint8_t(tracks[t].number), 0, 0x00, 0x30, 0});  // READ TRACK INFORMATION
    Send(drive, {0x28, 0, b[0], b[1], b[2], b[3], 0, 0, 1, 0});                       // READ(10)
    Send(drive, {0xBE, 0x00, b[0], b[1], b[2], b[3], 0, 0, 1, 0xF8, 0x00, 0});        // READ CD, raw
    Send(drive, {0xBE, 0x04, b[0], b[1], b[2], b[3], 0, 0, 1, 0x10, 0x00, 0});        // READ CD, CD-DA
  }
  Send(drive, {0x28, 0, 0, 0, 0x01, 0x00, 0, 0, 1, 0});  // far past the tracks
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path& folder = Folder();
  for (const char* name : {"input.cue", "input.vtdrive"}) {
    const fs::path path = folder / name;
    WriteFile(path, std::vector<uint8_t>(data, data + size));
    vt::platform::EmulatedDrive drive;
    drive.LoadFile(path.string());
    gSink = gSink + drive.LoadError().size();
    Ask(drive);
  }
  return 0;
}
