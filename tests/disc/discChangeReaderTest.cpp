// The disc reader after a disc change: the drive answers the first command
// after it with a unit attention, which neither the ready test nor the
// analysis may take for an answer about the disc.
#include <gtest/gtest.h>

#include <filesystem>

#include "disc/reader/dCdRead.h"
#include "disc/scsi/dScsiAll.h"
#include "platform/pEmulatedDrive.h"
#include "tests/disc/discFixtures.h"
#include "tests/disc/emulatedRig.h"

namespace vt {
namespace {

namespace fs = std::filesystem;

int UnitAttentionsAnswered(const platform::EmulatedDrive& drive) {
  int n = 0;
  for (const auto& c : drive.Log())
    if (c.status == 2 && c.sense == platform::SenseCode{6, 0x28, 0}) ++n;
  return n;
}

TEST(DiscChange, ReaderAnalysesAFreshlyInsertedDisc) {
  VT_REQUIRE_TOOL("genisoimage");
  test::TempDir dir;
  const std::string first = test::MakeIso(dir, "FIRST");
  const std::string second = test::MakeIso(dir, "SECOND");
  test::EmulatedRig rig("standard");
  TCDReader reader(rig.list.GetDrive(0));
  EXPECT_EQ(reader.Analyse(), 0);  // an empty drive, already running

  ASSERT_TRUE(rig.emu->LoadFile(first));
  rig.emu->ClearLog();
  ASSERT_EQ(reader.Analyse(), 2);
  EXPECT_EQ(reader.GetTrackCount(), 1);
  EXPECT_EQ(reader.ReaderCount(), 1);
  EXPECT_EQ(reader.GetVolumeLabel(), "FIRST");
  EXPECT_EQ(UnitAttentionsAnswered(*rig.emu), 1);
  EXPECT_FALSE(rig.emu->UnitAttentionPending());

  // Another disc in place of the first: the analysis finds the new one.
  ASSERT_TRUE(rig.emu->LoadFile(second));
  rig.emu->ClearLog();
  ASSERT_EQ(reader.Analyse(), 2);
  EXPECT_EQ(reader.GetVolumeLabel(), "SECOND");
  EXPECT_EQ(UnitAttentionsAnswered(*rig.emu), 1);
}

TEST(DiscChange, ReadyTestLooksPastTheUnitAttention) {
  VT_REQUIRE_TOOL("genisoimage");
  test::TempDir dir;
  const std::string iso = test::MakeIso(dir);
  test::EmulatedRig rig("standard", iso);
  ASSERT_TRUE(IsDriveReady(*rig.ctx));

  // Loaded: ready, and the next command is answered as usual.
  rig.emu->RemoveDisc();
  ASSERT_TRUE(rig.emu->LoadFile(iso));
  EXPECT_TRUE(IsDriveReady(*rig.ctx));
  TTocData toc;
  EXPECT_EQ(ReadToc(*rig.ctx, toc), 0);

  // Loaded and taken out before any command: the attention alone would read
  // as "ready"; behind it the drive has no disc.
  ASSERT_TRUE(rig.emu->LoadFile(iso));
  rig.emu->RemoveDisc();
  ASSERT_TRUE(rig.emu->UnitAttentionPending());
  EXPECT_FALSE(IsDriveReady(*rig.ctx));
  TCDReader reader(rig.list.GetDrive(0));
  EXPECT_EQ(reader.Analyse(), 0);
}

// A drive given a disc may answer NOT READY ("medium not present") once
// before its unit attention, as ATAPI drives do: the disc is read at the
// first analysis all the same. An empty drive costs one question more.
TEST(DiscChange, ADiscJustGivenToAnAtapiDriveIsFoundAtOnce) {
  VT_REQUIRE_TOOL("genisoimage");
  test::TempDir dir;
  const std::string iso = test::MakeIso(dir, "GIVEN");
  test::EmulatedRig rig("minimal-atapi");
  TCDReader reader(rig.list.GetDrive(0));
  rig.emu->ClearLog();
  EXPECT_EQ(reader.Analyse(), 0);
  EXPECT_LE(rig.emu->Log().size(), 2u) << "an empty drive is asked once more, not again and again";

  std::string why;
  rig.emu->ChangeAfterCommands(1, platform::DiscImage::Load(iso, why), platform::ChangeStyle::Atapi);
  EXPECT_TRUE(InquiryOk(*rig.ctx));
  ASSERT_EQ(reader.Analyse(), 2);
  EXPECT_EQ(reader.GetVolumeLabel(), "GIVEN");
}

struct ChangeCase {
  const char* name;
  platform::ChangeStyle style;
  bool sameDisc;
  TMediumLoss loss;
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class HeldDiscTest : public ::testing::TestWithParam<ChangeCase> {};

// The disc a reader analysed is changed under it, told as drives tell it
// (or not at all), and then a sector of it is read that the other, shorter
// disc does not hold: the disc is lost, the read and every later one fail
// as for a drive without it, and the ready test says so. A reset with the
// same disc in leaves it held, and the read goes on.
TEST_P(HeldDiscTest, IsLostWhenTheDriveHoldsAnother) {
  VT_REQUIRE_TOOL("genisoimage");
  const ChangeCase& c = GetParam();
  test::TempDir dir;
  fs::create_directories(dir / "long");
  test::WriteTextFile(dir / "long" / "big.bin", test::Pattern(1 << 20, 3));
  const std::string first = test::IsoImage(dir / "long", dir / "long.iso").Label("HELD").Make();
  const std::string second = test::MakeIso(dir, "HELD");
  test::EmulatedRig rig("standard", first);
  TCDReader reader(rig.list.GetDrive(0));
  ASSERT_EQ(reader.Analyse(), 2);
  std::string why;
  rig.emu->ChangeAfterCommands(1, platform::DiscImage::Load(c.sameDisc ? first : second, why), c.style);
  ASSERT_TRUE(InquiryOk(*rig.ctx));

  const bool held = c.loss == TMediumLoss::None;
  EXPECT_EQ(Read10(*rig.ctx, false, false, 400, 1, 2048), held ? dr::kOk : dr::kNotReady);
  EXPECT_EQ(reader.MediumLoss(), c.loss);
  rig.emu->ClearLog();
  EXPECT_EQ(reader.IsDriveReady(), held);
  EXPECT_EQ(Read10(*rig.ctx, false, false, 20, 1, 2048), held ? dr::kOk : dr::kNotReady);
  if (!held) {
    EXPECT_TRUE(rig.emu->Log().empty()) << "nothing of the other disc is read";
  }

  // The next analysis takes whatever disc is in.
  ASSERT_EQ(reader.Analyse(), 2);
  EXPECT_EQ(reader.MediumLoss(), TMediumLoss::None);
  EXPECT_EQ(Read10(*rig.ctx, false, false, 20, 1, 2048), dr::kOk);
}

INSTANTIATE_TEST_SUITE_P(
    Styles, HeldDiscTest,
    ::testing::Values(ChangeCase{"Atapi", platform::ChangeStyle::Atapi, false, TMediumLoss::Removed},
                      ChangeCase{"Scsi", platform::ChangeStyle::Scsi, false, TMediumLoss::Removed},
                      ChangeCase{"ResetOtherDisc", platform::ChangeStyle::Reset, false, TMediumLoss::Changed},
                      ChangeCase{"ResetSameDisc", platform::ChangeStyle::Reset, true, TMediumLoss::None},
                      ChangeCase{"QuietShorterDisc", platform::ChangeStyle::Quiet, false, TMediumLoss::Changed}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vt
