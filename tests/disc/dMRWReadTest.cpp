// The Mount Rainier reader on a raw-address image: logical blocks move past
// the lead and the spare areas, a defective block is read from its
// replacement, and the UDF volume in the logical space mounts and lists.
#include <gtest/gtest.h>

#include "disc/fs/dMRWRead.h"
#include "tests/disc/emulatedRig.h"
#include "tests/disc/udfImageBuilder.h"
#include "tests/support/testEnv.h"

namespace vt {
namespace {

using test::UdfImage;
using Bytes = std::vector<uint8_t>;

struct AddressCase {
  int64_t logical;
  int64_t physical;
};
class MrwAddress : public ::testing::TestWithParam<AddressCase> {};
TEST_P(MrwAddress, SkipsTheLeadAndTheSpareAreas) {
  EXPECT_EQ(MrwPhysicalBlock(GetParam().logical), GetParam().physical);
}
INSTANTIATE_TEST_SUITE_P(Mrw, MrwAddress,
                         ::testing::Values(AddressCase{0, 1280}, AddressCase{4351, 5631}, AddressCase{4352, 5888},
                                           AddressCase{8703, 10239}, AddressCase{8704, 10496}));

constexpr int32_t kSectors = 7200;
constexpr int32_t kSip = 6660, kTable = 7000, kReplacement = 7100;
constexpr uint32_t kFileLbn = 50;  // logical 350, physical 1630: defective

void Put20(uint8_t* d, uint8_t status, uint32_t address) {
  d[0] = uint8_t(status << 4 | (address >> 16 & 0x0F));
  d[1] = uint8_t(address >> 8);
  d[2] = uint8_t(address);
}

// The UDF volume of the logical space laid out physically, with the SIP
// block of the first zone and one defect table.
Bytes RawDisc() {
  UdfImage volume;
  volume.Volume({});
  Bytes root;
  UdfImage::Fid(root, 0x0A, 0, {});
  UdfImage::Fid(root, 0, 2, UdfImage::Cs0("moved.bin"));
  volume.FileEntry(1, 4, 3, root.size(), root);
  volume.FileEntry(2, 5, 0, 2048, UdfImage::ShortAd(2048, kFileLbn));
  std::memset(volume.Block(kFileLbn), 'X', 2048);  // what the defective block holds
  Bytes disc(size_t(kSectors) * 2048, 0);
  for (int32_t l = 0; l < volume.Sectors(); ++l)
    std::memcpy(&disc[size_t(MrwPhysicalBlock(l)) * 2048], volume.Sector(l), 2048);
  std::memset(&disc[size_t(kReplacement) * 2048], 'R', 2048);
  uint8_t* sip = &disc[size_t(kSip) * 2048];
  std::memcpy(sip, "SIP", 3);
  sip[17] = 0x20;
  sip[19] = 0x08;
  sip[21] = 0x88;
  sip[31] = 1;
  Put20(sip + 56, 0, kTable);
  uint8_t* sdt = &disc[size_t(kTable) * 2048];
  std::memcpy(sdt, "SDT", 3);
  sdt[9] = 2;
  const uint32_t defective = uint32_t(MrwPhysicalBlock(UdfImage::kPartitionStart + kFileLbn));
  Put20(sdt + 32, 0, defective);
  Put20(sdt + 35, 0, kReplacement);
  Put20(sdt + 38, 1, 1290);  // a first status other than 0: not a replacement
  Put20(sdt + 41, 0, 7150);
  // Markers where a read of four blocks from logical 4350 lands.
  for (uint32_t p : {5630u, 5631u, 5888u, 5889u}) UdfImage::Put32(&disc[size_t(p) * 2048], 0, p);
  return disc;
}

TEST(MrwReader, MountsThroughTheTranslatedAddressesAndReadsReplacements) {
  test::TempDir dir;
  const std::string path = (dir / "mrw.iso").string();
  test::WriteFileBytes(path, RawDisc());
  test::EmulatedRig rig("standard", path);
  ASSERT_TRUE(rig.loaded);
  TMRWReader reader(0, 0, false);
  reader.Partition->Length = kSectors;
  ASSERT_TRUE(reader.Mount(*rig.ctx, 256, false, false));
  EXPECT_TRUE(reader.Translate);
  EXPECT_EQ(reader.TableCount, 1);
  ASSERT_EQ(reader.DefectSectors.size(), 1u);
  EXPECT_EQ(reader.Translated(10), 1290);
  EXPECT_EQ(reader.GetVolumeLabel(), "UDFTEST");

  ASSERT_EQ(reader.OpenDirectory(*rig.ctx, reader.GetRootDirectory(0), false, false), odRead);
  TDirRecord r;
  ASSERT_TRUE(reader.NextEntry(r));
  EXPECT_EQ(r.Name.View(), "moved.bin");
  reader.ResetFileState();
  int32_t sector = int32_t(r.Extent >> 8), bytes = 0;
  int64_t remaining = r.Size;
  ASSERT_EQ(reader.ReadFileChunk(*rig.ctx, sector, remaining, bytes, false), dr::kOk);
  ASSERT_EQ(bytes, 2048);
  EXPECT_EQ(rig.ctx->buffer[0], 'R');
  EXPECT_EQ(rig.ctx->buffer[2047], 'R');

  // Across a spare area the blocks are read one by one and put together.
  ASSERT_EQ(reader.ReadSectors(*rig.ctx, 4350, 4), dr::kOk);
  const ByteSpan b(rig.ctx->buffer, 4 * 2048);
  EXPECT_EQ(ReadLE32(b, 0), 5630u);
  EXPECT_EQ(ReadLE32(b, 2048), 5631u);
  EXPECT_EQ(ReadLE32(b, 4096), 5888u);
  EXPECT_EQ(ReadLE32(b, 6144), 5889u);
  EXPECT_EQ(reader.ReadSectors(*rig.ctx, 0, 33), dr::kCannotServe) << "more than 64 KB";
}

TEST(MrwReader, WithoutManagementInformationReadsAreStillTranslated) {
  Bytes disc = RawDisc();
  std::memset(&disc[size_t(kSip) * 2048], 0, 2048);
  test::TempDir dir;
  const std::string path = (dir / "mrw.iso").string();
  test::WriteFileBytes(path, disc);
  test::EmulatedRig rig("standard", path);
  TMRWReader reader(0, 0, false);
  reader.Partition->Length = kSectors;
  ASSERT_TRUE(reader.Mount(*rig.ctx, 256, false, false));
  EXPECT_TRUE(reader.DefectSectors.empty());
  EXPECT_EQ(reader.Translated(UdfImage::kPartitionStart + kFileLbn), 1280 + UdfImage::kPartitionStart + kFileLbn);
  TMRWReader empty(0, 0, false);
  EXPECT_FALSE(empty.Mount(*rig.ctx, 256, false, false)) << "no window";
}

}  // namespace
}  // namespace vt
