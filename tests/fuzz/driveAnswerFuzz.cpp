// libFuzzer target of what comes back from a drive and of the emulated drive
// itself: the answers of READ TOC (formats 0 and 2), GET CONFIGURATION, READ
// DISC/TRACK INFORMATION and READ SUB-CHANNEL, sense data of every port kind,
// then the input as CDBs with parameter data sent to the emulated drive
// (MODE SELECT lists included). Seeds: the answers an emulated drive gave
// while the disc reader analysed a genisoimage disc, and the commands it was
// sent (tests/fuzz/make-seeds.sh).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "disc/scsi/api_hal.h"
#include "disc/scsi/dScsiLib.h"
#include "platform/pEmulatedDrive.h"
#include "tests/fuzz/fuzzSupport.h"

namespace {

volatile uint64_t gSink;

void Decoders(const uint8_t* data, size_t size) {
  // Buffers made once: freeing large blocks for every input sends the
  // sanitizer's allocator back to the system, which can take longer than
  // the input itself.
  static std::vector<uint8_t> buf(vt::kTransferSize);
  std::fill(buf.begin(), buf.end(), 0);
  std::copy(data, data + std::min(size, buf.size()), buf.begin());
  const uint32_t n = uint32_t(std::min(size, buf.size()));
  vt::TTocData toc;
  vt::DecodeToc(buf.data(), n, toc);
  vt::TSessionTable sessions;
  vt::DecodeFullToc(buf.data(), n, sessions);
  gSink = gSink + toc.count + toc.leadOut + uint32_t(sessions.count) + sessions.entries[0].leadOutStart;
  gSink = gSink + vt::DecodeFeatureSet(buf.data(), n);
  vt::TDiscInfo disc;
  vt::DecodeDiscInfo(buf.data(), disc);
  vt::TTrackInfo track;
  vt::DecodeTrackInfo(buf.data(), track);
  gSink = gSink + uint32_t(disc.sessions) + track.size + vt::DecodeCatalogNumber(buf.data(), 255).size();
  for (auto kind : {vt::TScsiPortKind::Spti, vt::TScsiPortKind::Aspi, vt::TScsiPortKind::VxD})
    gSink = gSink + uint32_t(vt::SenseToResult(data, std::min<size_t>(size, vt::kSenseSize), kind));
}

// Each command: one byte of length n, n CDB bytes, one byte of parameter
// length, that many parameter bytes (sent out), then the answer read back.
// At most 64 commands, so that no input runs long.
void Commands(const uint8_t* data, size_t size) {
  vt::platform::EmulatedDrive drive;
  const auto& models = vt::platform::DriveModels();
  if (size == 0) return;
  drive.SetModel(models[data[0] % models.size()]);
  // A small disc for the commands to read, made once.
  static vt::fuzz::TMemoryFile iso;
  static const bool made = [] {
    const std::vector<uint8_t> sectors(40 * 2048, 0x5A);
    return iso.Set(sectors.data(), sectors.size());
  }();
  if (made && (data[0] & 0x80)) drive.LoadFile(iso.Path());
  size_t pos = 1;
  static std::vector<uint8_t> answer(65536);
  for (int sent = 0; pos + 1 < size && sent < 64; ++sent) {
    uint8_t cdb[16] = {};
    const size_t cdbLength = 6 + data[pos++] % 11;
    for (size_t i = 0; i < cdbLength && pos < size; ++i) cdb[i] = data[pos++];
    size_t paramLength = pos < size ? data[pos++] : 0;
    std::vector<uint8_t> param(data + pos, data + std::min(size, pos + paramLength));
    pos += param.size();
    sg_io_hdr_t hdr{};
    hdr.interface_id = 'S';
    hdr.cmdp = cdb;
    hdr.cmd_len = uint8_t(cdbLength);
    uint8_t sense[32];
    hdr.sbp = sense;
    hdr.mx_sb_len = sizeof sense;
    if (!param.empty()) {
      hdr.dxfer_direction = SG_DXFER_TO_DEV;
      hdr.dxferp = param.data();
      hdr.dxfer_len = uint32_t(param.size());
    } else {
      hdr.dxfer_direction = SG_DXFER_FROM_DEV;
      hdr.dxferp = answer.data();
      hdr.dxfer_len = uint32_t(answer.size());
    }
    gSink = gSink + uint32_t(drive.SgIo(hdr)) + hdr.status;
  }
  gSink = gSink + drive.Log().size() + drive.Mode().blockLength;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Decoders(data, size);
  Commands(data, std::min<size_t>(size, 4096));
  return 0;
}
