#pragma once
// Sends one command to a device through its SG_IO seam, as the pass-through
// layer does, and keeps what came back: status, fixed-format sense with its
// information field, and the data actually transferred.
#include <gtest/gtest.h>
#include <scsi/sg.h>

#include <cstdint>
#include <vector>

#include "platform/pDevices.h"
#include "platform/pEmulatedDrive.h"

namespace vt::test {

using Bytes = std::vector<uint8_t>;

struct Answer {
  uint8_t status = 0xFF;
  platform::SenseCode sense;
  Bytes data;
  uint32_t info = 0;
};

// Data bytes the device does not write read 0xEE, so a short answer shows.
inline Answer Send(platform::ScsiDevice& dev, Bytes cdb, uint32_t allocation = 0) {
  Answer a;
  a.data.assign(allocation, 0xEE);
  uint8_t sense[32] = {};
  sg_io_hdr_t hdr{};
  hdr.interface_id = 'S';
  hdr.cmdp = cdb.data();
  hdr.cmd_len = uint8_t(cdb.size());
  hdr.dxferp = a.data.data();
  hdr.dxfer_len = allocation;
  hdr.dxfer_direction = allocation ? SG_DXFER_FROM_DEV : SG_DXFER_NONE;
  hdr.sbp = sense;
  hdr.mx_sb_len = sizeof sense;
  EXPECT_EQ(dev.SgIo(hdr), 0);
  a.status = hdr.status;
  a.data.resize(allocation - uint32_t(hdr.resid));
  if (hdr.sb_len_wr >= 14) {
    a.sense = {uint8_t(sense[2] & 0x0F), sense[12], sense[13]};
    a.info = uint32_t(sense[3]) << 24 | uint32_t(sense[4]) << 16 | uint32_t(sense[5]) << 8 | sense[6];
  }
  return a;
}

}  // namespace vt::test
