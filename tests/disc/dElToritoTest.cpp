// The El Torito boot record over discs made by genisoimage, checked against
// isoinfo -d.
#include <gtest/gtest.h>

#include <filesystem>

#include "disc/reader/dElTorito.h"
#include "foundation/kBytes.h"
#include "tests/disc/discFixtures.h"
#include "tests/disc/emulatedRig.h"
#include "tests/support/isoImage.h"
#include "tests/support/stdRegex.h"
#include "tests/support/testEnv.h"

namespace vt {
namespace {

namespace fs = std::filesystem;

// name gives the test suffix and selects the hard-disk image; args are added to the genisoimage
// command; image is the boot file placed under boot/; imageBytes is the size of the 0xB0 filler
// and is not used for HardDisk.
struct BootCase {
  const char* name;
  std::vector<std::string> args;
  const char* image;
  size_t imageBytes;
};

// Lets gtest print a case by its name in failure messages.
std::ostream& operator<<(std::ostream& os, const BootCase& c) { return os << c.name; }

// A hard-disk boot image: a master boot record with one partition (type 0x83).
std::vector<uint8_t> HardDiskImage() {
  // 64 sectors of 512 bytes, 32768 bytes in all.
  std::vector<uint8_t> m(512 * 64, 0);
  const uint8_t entry[16] = {0x80, 1, 1, 0, 0x83, 15, 63, 0, 1, 0, 0, 0, 63, 0, 0, 0};
  // Offset 446 is the first of the four 16-byte partition slots of a master boot record, and bytes
  // 510 and 511 hold its 0x55 0xAA signature.
  std::memcpy(&m[446], entry, sizeof entry);
  m[510] = 0x55;
  m[511] = 0xAA;
  return m;
}

// The disc reader of an emulated drive holding the image, analysed as the
// program does: one ISO track and its mounted reader.
struct BootRig {
  // The && chain stops at the first failure, so Analyse runs only on a loaded, opened rig; ready
  // also requires exactly one reader, named ISO_READER.
  explicit BootRig(const std::string& iso) : rig("standard", iso), cd(rig.list.GetDrive(0)) {
    ready = rig.loaded && rig.opened && cd.Analyse() == 2 && cd.ReaderCount() == 1 &&
            cd.GetReaderEntry(0).name == "ISO_READER";
  }
  test::EmulatedRig rig;
  TCDReader cd;
  bool ready = false;
};

// Returns the first capture group of the first match, or "?" when nothing matches, which differs
// from any number printed with to_string.
std::string Field(const std::string& text, const std::string& pattern) {
  std::smatch m;
  return std::regex_search(text, m, std::regex(pattern)) ? m[1].str() : std::string("?");
}

class ElTorito : public ::testing::TestWithParam<BootCase> {};

TEST_P(ElTorito, FieldsMatchIsoinfo) {
  const BootCase& c = GetParam();
  VT_REQUIRE_TOOL("genisoimage");
  VT_REQUIRE_TOOL("isoinfo");
  test::TempDir dir;
  fs::create_directories(dir / "t" / "boot");
  // HardDisk needs a real partition table; the other cases get imageBytes of filler: 2048 for
  // NoEmulation and 1474560 (1440 × 1024, a 1.44 MB floppy) for Floppy.
  if (std::string(c.name) == "HardDisk")
    test::WriteFileBytes(dir / "t" / "boot" / c.image, HardDiskImage());
  else
    test::WriteFileBytes(dir / "t" / "boot" / c.image, std::vector<uint8_t>(c.imageBytes, 0xB0));
  const std::string iso = (dir / "boot.iso").string();
  // -b takes the boot image path relative to the tree root, hence the boot/ prefix.
  ASSERT_TRUE(test::IsoImage(dir / "t", iso).Option("-b", std::string("boot/") + c.image).Options(c.args).Made());
  const std::string info = test::Run({"isoinfo", "-d", "-i", iso}).out;

  BootRig r(iso);
  ASSERT_TRUE(r.ready);
  // ReadElTorito fills the boot values that the getters below return.
  ReadElTorito(r.cd);
  EXPECT_EQ(std::to_string(r.cd.GetBootCatalogSector()), Field(info, R"(boot catalog is in sector (\d+))"));
  EXPECT_EQ(std::to_string(r.cd.GetBootPlatform()), Field(info, R"(Arch (\d+))"));
  EXPECT_EQ(r.cd.GetBootId(), Field(info, R"(ID '([^']*)')"));
  EXPECT_EQ(std::to_string(r.cd.GetBootMediaType()), Field(info, R"(Boot media (\d+))"));
  // isoinfo prints these two in hexadecimal.
  const unsigned long segment = std::stoul(Field(info, R"(Load segment ([0-9a-fA-F]+))"), nullptr, 16);
  EXPECT_EQ(r.cd.GetBootSectorCount(), std::stoul(Field(info, R"(Nsect ([0-9a-fA-F]+))"), nullptr, 16));
  // The regex skips the first (hexadecimal) number after Bootoff and captures the decimal one
  // after it.
  EXPECT_EQ(std::to_string(r.cd.GetBootLoadSector()), Field(info, R"(Bootoff [0-9a-fA-F]+ (\d+))"));
  // When isoinfo prints 0, the reader must report 0x07C0; any other value must match as printed,
  // such as the 0x1000 that NoEmulation sets.
  EXPECT_EQ(r.cd.GetBootLoadSegment(), segment ? segment : 0x07C0) << "a stored 0 reads as 1984";
}

// Covers the three emulation kinds: no emulation with its own sector count and load segment, a
// floppy-sized image, and a hard disk.
INSTANTIATE_TEST_SUITE_P(Images, ElTorito,
                         ::testing::Values(BootCase{"NoEmulation", {"-no-emul-boot", "-boot-load-size", "12", "-boot-load-seg", "0x1000"}, "nb.img", 2048},
                                           BootCase{"Floppy", {}, "fl.img", 1474560},
                                           BootCase{"HardDisk", {"-hard-disk-boot"}, "hd.img", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ElToritoChecks, NotBootableCases) {
  VT_REQUIRE_TOOL("genisoimage");
  test::TempDir dir;
  const std::string iso = test::MakeBootIso(dir);
  ASSERT_FALSE(iso.empty());
  std::vector<uint8_t> image = test::ReadFileBytes(iso);
  // The El Torito boot record sits at sector 17 of 2048 bytes; its little-endian 32-bit word at
  // byte 71 is the catalog sector, which the first rig must report unchanged.
  const uint32_t catalog = ReadLE32(image, 17 * 2048 + 71);

  {
    BootRig r(iso);
    ASSERT_TRUE(r.ready);
    ReadElTorito(r.cd);
    EXPECT_EQ(r.cd.GetBootCatalogSector(), catalog);
    EXPECT_EQ(r.cd.GetBootLoadSegment(), 0x07C0) << "a load segment of 0 reads as 1984";
  }
  // The default entry follows the 32-byte validation entry, and its first byte is the boot
  // indicator.
  image[size_t(catalog) * 2048 + 32] = 0x00;  // default entry not bootable
  test::WriteFileBytes(dir / "off.iso", image);
  {
    BootRig r((dir / "off.iso").string());
    ASSERT_TRUE(r.ready);
    ReadElTorito(r.cd);
    // A catalog sector of 0 is how the reader reports a disc that is not bootable.
    EXPECT_EQ(r.cd.GetBootCatalogSector(), 0u);
  }
  // 0x88 makes the default entry bootable again, so only the changed system identifier at byte 7
  // of the boot record is tested.
  image[size_t(catalog) * 2048 + 32] = 0x88;
  image[17 * 2048 + 7] = 'X';  // another boot system
  test::WriteFileBytes(dir / "other.iso", image);
  {
    BootRig r((dir / "other.iso").string());
    ASSERT_TRUE(r.ready);
    ReadElTorito(r.cd);
    EXPECT_EQ(r.cd.GetBootCatalogSector(), 0u);
  }
}

}  // namespace
}  // namespace vt
