// Every access method reaches the emulated drives: the drive list, the
// analysis of a disc and a file copied from it are the same through the
// pass-through port, the ASPI port and the 9x driver's port.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "disc/model/kVolume.h"
#include "disc/reader/dCdAnalyse.h"
#include "disc/reader/dCdFile.h"
#include "disc/reader/dCdRead.h"
#include "disc/scsi/dDrvList.h"
#include "operations/dCdData.h"
#include "operations/kCopFil.h"
#include "platform/pDevices.h"
#include "tests/support/isoImage.h"
#include "tests/support/testEnv.h"

namespace vt {
namespace {

namespace fs = std::filesystem;

struct PortCase {
  const char* name;
  int access;
  bool win9xSwitch;
  TScsiPortKind kind;
};
void PrintTo(const PortCase& c, std::ostream* os) { *os << c.name; }

class EveryPort : public ::testing::TestWithParam<PortCase> {
 protected:
  // Builds a tree with a 200000-byte file and a small file in a subfolder, and makes a Joliet ISO
  // labelled PORTS from it. The drive variable starts with ';', so the drive list gets an empty
  // drive first and then the drive holding the disc. Both variables are set before the device
  // table rescans.
  void SetUp() override {
    VT_REQUIRE_TOOL("genisoimage");
    fs::create_directories(dir / "src" / "Sub");
    big.resize(200000);
    // Each byte depends on its offset and its 2048-byte sector, so a sector copied to the wrong
    // place shows up. For example, byte 1 is 29 and byte 2048 is 191.
    for (size_t i = 0; i < big.size(); ++i) big[i] = char((i * 29 + i / 2048) % 253);
    test::WriteTextFile(dir / "src" / "big.bin", big);
    test::WriteTextFile(dir / "src" / "Sub" / "a.txt", "alpha");
    ASSERT_TRUE(test::IsoImage(dir / "src", dir / "disc.iso").Joliet().Label("PORTS").Made());
    setenv("VANTOREL_EMULATED_DRIVES", (";" + (dir / "disc.iso").string()).c_str(), 1);
    if (GetParam().win9xSwitch) setenv("VANTOREL_9X_DRIVER", "1", 1);
    platform::DeviceTable::Instance().Rescan();
    // The emulated drives come after the real ones, so their indices start at realDrives.
    realDrives = int(platform::OpticalDriveNodes().size());
  }
  // Clears both variables and rescans, so the next case sees neither the 9x switch nor this disc.
  void TearDown() override {
    unsetenv("VANTOREL_EMULATED_DRIVES");
    unsetenv("VANTOREL_9X_DRIVER");
    platform::DeviceTable::Instance().Rescan();
  }
  test::TempDir dir;
  std::string big;
  int realDrives = 0;
};

TEST_P(EveryPort, ListsAnalysesAndCopies) {
  const PortCase& c = GetParam();
  TCDDrivesList list;
  ASSERT_TRUE(list.Open(c.access));
  ASSERT_EQ(list.Port()->Kind(), c.kind);
  ASSERT_EQ(list.Count(), realDrives + 2);
  const int first = realDrives;
  // Letters run from D in list order. With no real drives, the empty drive is D and the disc's
  // drive is E.
  EXPECT_EQ(list.GetLetter(first), std::string(1, char('D' + first)));
  EXPECT_EQ(list.GetLetter(first + 1), std::string(1, char('D' + first + 1)));

  TCDReader empty(list.GetDrive(first));
  EXPECT_EQ(empty.Analyse(), 0);
  EXPECT_FALSE(empty.IsDriveReady());

  TCDReader reader(list.GetDrive(first + 1));
  ASSERT_EQ(reader.Analyse(), 2);
  ASSERT_EQ(reader.ReaderCount(), 1);
  EXPECT_EQ(reader.GetVolumeLabel(), "PORTS");
  TCDVolumeDisc disc(reader);
  TVolume volume;
  ASSERT_EQ(volume.BuildFromDisc(disc), TVolumeBuild::Built);
  TFileCollection all;
  ASSERT_TRUE(volume.FillCollection(&all, 1 << 16, nullptr, nullptr, nullptr));
  const TDirRecordEx* file = nullptr;
  std::vector<TDirRecordEx> records;
  // The records are copied into a vector that is not resized afterwards, so the pointer found
  // below stays valid for the copy.
  for (int32_t i = 0; i < all.FileCount(); ++i) records.push_back(*all.GetItem(i));
  for (const auto& r : records)
    if (r.Name.Str() == "big.bin") file = &r;
  ASSERT_NE(file, nullptr);

  const fs::path out = dir / "big.out";
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  TCDFileDataReader data(reader);
  // Every block the reader delivers is written straight to the output file.
  const auto toFile = [fd](const uint8_t* p, int64_t n, const TBlockHold&) { return WriteBufferToFile(fd, p, n); };
  EXPECT_EQ(data.CopyFileData(*file, 0, toFile, nullptr, nullptr), 0);
  ::close(fd);
  const auto got = test::ReadFileBytes(out);
  // The whole file is compared byte for byte with the source.
  EXPECT_TRUE(std::string(got.begin(), got.end()) == big);
}

// Each case's name becomes the test's suffix through PrintTo and the name lambda.
INSTANTIATE_TEST_SUITE_P(Ports, EveryPort, ::testing::Values(
    PortCase{"PassThrough", kHardwareAccessOwn, false, TScsiPortKind::Spti},
    PortCase{"Aspi", kHardwareAccessAspi, false, TScsiPortKind::Aspi},
    PortCase{"Win9xDriver", kHardwareAccessOwn, true, TScsiPortKind::VxD}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vt
