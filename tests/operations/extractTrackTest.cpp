// Extract To ISO Image File against emulated drives holding genisoimage
// discs: the image equals the source ISO, also where a UDF reader mounted
// the volume or the volume ends before its track, the run-out of a track
// written at once, overwritable discs whose track is their capacity,
// unreadable blocks asked about and written as zeros when accepted, Cancel,
// removal and existing targets, and the free-space question before
// anything is read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "disc/reader/dCdRead.h"
#include "disc/scsi/dDrvList.h"
#include "foundation/kBytes.h"
#include "foundation/kMsgService.h"
#include "foundation/kProgressApi.h"
#include "foundation/kSysUtil.h"
#include "operations/dCopFil.h"
#include "platform/pCdSector.h"
#include "platform/pDevices.h"
#include "platform/pEmulatedDrive.h"
#include "tests/support/isoImage.h"
#include "tests/support/optionScope.h"
#include "tests/support/removalSweep.h"
#include "tests/support/testEnv.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
constexpr size_t kBlock = 2048;

// A Joliet disc of a few hundred sectors of patterned files.
std::string MakeDataIso(const test::TempDir& dir, const std::string& label) {
  const fs::path src = dir / (label + "-src");
  fs::create_directories(src / "Docs" / "Deep");
  std::string big(400000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = char((i * 131 + i / 2048 + label.size()) % 251);
  test::WriteTextFile(src / "big.bin", big);
  test::WriteTextFile(src / "Docs" / "readme.txt", "hello " + label);
  test::WriteTextFile(src / "Docs" / "Deep" / "small.txt", std::string(5000, 's'));
  return test::IsoImage(src, dir / (label + ".iso")).Joliet().Label(label).Make();
}

// An emulated drive behind a system that lets one request carry at most
// `limit` bytes (0: says nothing).
class LimitedDevice : public platform::ScsiDevice {
 public:
  LimitedDevice(std::shared_ptr<platform::EmulatedDrive> emu, uint32_t limit) : emu_(std::move(emu)), limit_(limit) {}
  int SgIo(sg_io_hdr_t& hdr) override { return emu_->SgIo(hdr); }
  uint32_t MaxTransferBytes() override { return limit_; }

 private:
  std::shared_ptr<platform::EmulatedDrive> emu_;
  uint32_t limit_;
};

// Emulated drives with an analysed disc reader each; every command passes the
// host's busy hook first, as the coordinator's busy callback does. With a
// limit, the drives are reached as LimitedDevice says.
struct TrackRig {
  explicit TrackRig(const std::vector<std::string>& discs, std::optional<uint32_t> limit = std::nullopt) {
    std::vector<platform::DriveSlot> slots;
    char letter = 'D';
    for (const std::string& disc : discs) {
      auto emu = std::make_shared<platform::EmulatedDrive>(int(emus.size()));
      EXPECT_TRUE(emu->LoadFile(disc)) << emu->LoadError();
      emus.push_back(emu);
      slots.push_back({letter++, disc, true, [emu, limit]() -> std::shared_ptr<platform::ScsiDevice> {
                         if (limit) return std::make_shared<LimitedDevice>(emu, *limit);
                         return emu;
                       }});
    }
    platform::DeviceTable::Instance().SetSlots(std::move(slots));
    EXPECT_TRUE(list.Open());
    for (size_t i = 0; i < discs.size(); ++i) {
      readers.push_back(std::make_unique<TCDReader>(list.GetDrive(int(i))));
      EXPECT_EQ(readers.back()->Analyse(), 2);
    }
    list.SetCommandHook([this](TScsiDrive&) -> TDriveResult {
      ++commands;
      if (onCommand) onCommand();
      if (host.OnBusyProgress) host.OnBusyProgress();
      return host.CancelRequested ? dr::kStop : dr::kOk;
    });
    runner.onProcessMessages = [this](THeadlessProgressForm& f) { form = &f; };
    SetProgressRunner(&runner);
    fs::create_directories(out);
  }
  ~TrackRig() {
    SetProgressRunner(nullptr);
    platform::DeviceTable::Instance().Rescan();
  }

  // Extracts (target name, drive index) pairs into `out`.
  void Extract(const std::vector<std::pair<std::string, int>>& items) {
    TExtractDataTrackList extraction(host);
    for (const auto& [name, drive] : items) extraction.Add(name, readers[size_t(drive)].get());
    extraction.Extract(nullptr, out.string());
    EXPECT_FALSE(host.CancelRequested);
    EXPECT_FALSE(host.OnBusyProgress);
  }
  std::vector<std::string> OutNames() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  test::TempDir dir;
  fs::path out = dir / "out";
  std::vector<std::shared_ptr<platform::EmulatedDrive>> emus;
  TCDDrivesList list;
  std::vector<std::unique_ptr<TCDReader>> readers;
  TSimpleWorkerHost host;
  THeadlessProgressRunner runner;
  THeadlessProgressForm* form = nullptr;
  std::function<void()> onCommand;
  int commands = 0;
};

void FailSectors(platform::EmulatedDrive& emu, const std::vector<int32_t>& sectors) {
  for (int32_t s : sectors) {
    platform::FaultRule rule;
    rule.first = rule.last = s;
    emu.AddFault(rule);
  }
}

Bytes WithZeroBlocks(Bytes image, const std::vector<int32_t>& sectors) {
  for (int32_t s : sectors) std::fill_n(image.begin() + ptrdiff_t(size_t(s) * kBlock), kBlock, 0);
  return image;
}

// Reads as large as the system lets one command to the drive carry, up to
// the writer's block (the emulated drive allows 512 KB), and never below
// the 64 KB every drive takes: the same image either way.
TEST(ExtractDataTrack, ReadsAreAsLargeAsTheDriveAllows) {
  VT_REQUIRE_TOOL("genisoimage");
  test::TempDir src;
  const std::string iso = MakeDataIso(src, "SIZES");
  const Bytes source = test::ReadFileBytes(iso);
  struct Case {
    std::optional<uint32_t> limit;
    uint32_t largest;
  } cases[] = {{std::nullopt, 256 * 1024}, {0, 64 * 1024}, {32 * 1024, 64 * 1024}, {128 * 1024, 128 * 1024},
               {100 * 1024, 100 * 1024}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit ? std::to_string(*c.limit) : "the drive's own");
    TrackRig rig({iso}, c.limit);
    rig.emus[0]->ClearLog();
    rig.Extract({{"SIZES.ISO", 0}});
    EXPECT_TRUE(test::ReadFileBytes(rig.out / "SIZES.ISO") == source);
    uint32_t largest = 0;
    for (const platform::LoggedCommand& command : rig.emus[0]->Log()) largest = std::max(largest, command.transferred);
    EXPECT_EQ(largest, c.largest);
  }
}

TEST(ExtractDataTrack, ImageEqualsTheSourceIsoAndListsItsTree) {
  VT_REQUIRE_TOOL("genisoimage");
  test::TempDir src;
  const std::string iso = MakeDataIso(src, "Data_Disc");
  TrackRig rig({iso});
  TScriptedMessageService boxes;
  rig.Extract({{"Data_Disc.ISO", 0}});
  EXPECT_TRUE(boxes.asked.empty());
  // The target name is upper-cased; no temporary file stays behind.
  ASSERT_EQ(rig.OutNames(), std::vector<std::string>{"DATA_DISC.ISO"});
  const std::string image = (rig.out / "DATA_DISC.ISO").string();
  EXPECT_TRUE(test::ReadFileBytes(image) == test::ReadFileBytes(iso));
  EXPECT_EQ(rig.runner.lastCaption, "Copying data track...");

  if (test::HaveTool("isoinfo")) {
    const auto listed = test::Run({"isoinfo", "-J", "-l", "-i", image});
    EXPECT_EQ(listed.exitCode, 0);
    EXPECT_EQ(listed.out, test::Run({"isoinfo", "-J", "-l", "-i", iso}).out);
    EXPECT_NE(listed.out.find("small.txt"), std::string::npos);
  }
  if (test::HaveTool("7z")) {
    const auto listed = test::Run({"7z", "l", image});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    for (const char* name : {"big.bin", "Docs/readme.txt", "Docs/Deep/small.txt"})
      EXPECT_NE(listed.out.find(name), std::string::npos) << name;
  }
}

// On CD media the image is the whole data track, as dd of it gives it
// (each disc file holds one track), whichever reader mounted the volume: a UDF volume
// counts only the blocks it uses, and xorriso pads its track past the end
// of the ISO volume. An unreadable block past the used blocks of a UDF
// volume is asked about as any other.
TEST(ExtractDataTrack, TheImageIsTheWholeTrackWhicheverReaderMountedIt) {
  VT_REQUIRE_TOOL("genisoimage");
  VT_REQUIRE_TOOL("xorriso");
  VT_REQUIRE_TOOL("mkudffs");
  VT_REQUIRE_TOOL("wrudf");
  VT_REQUIRE_TOOL("dd");
  test::TempDir src;
  const fs::path tree = src / "tree";
  fs::create_directories(tree / "sub");
  const std::string data = test::Pattern(700000);
  test::WriteTextFile(tree / "a.bin", data);
  test::WriteTextFile(tree / "sub" / "b.txt", std::string(5000, 'b'));
  const std::string bridge = (src / "bridge.iso").string(), padded = (src / "padded.iso").string();
  const std::string cdrw = (src / "cdrw.img").string();
  ASSERT_TRUE(test::IsoImage(tree, bridge).Joliet().RockRidge().Udf().Label("BRIDGE").Made());
  ASSERT_EQ(test::Run({"xorriso", "-outdev", padded, "-volid", "PADDED", "-map", tree.string(), "/"}).exitCode, 0);
  ASSERT_EQ(test::Run({"mkudffs", "-b", "2048", "--media-type=cdrw", "--udfrev=1.50", "--label=CDRW", cdrw, "3000"}).exitCode, 0);
  const auto written = test::Run({"wrudf", cdrw}, "y\ncp a.bin a.bin\nquit\n", tree);
  ASSERT_EQ(written.exitCode, 0) << written.err;
  struct Case {
    const char* what;
    std::string disc;
    int32_t readOnlyIso;
    const char* reader;
    bool volumeEndsEarly;  // the volume's own bytes are fewer than the track's
    std::vector<int32_t> bad;  // answered Yes
  } cases[] = {
      {"bridge disc, UDF reader", bridge, 0, "UDF_READER", true, {}},
      {"bridge disc, ISO reader", bridge, 1, "ISO_READER", false, {}},
      {"ISO volume shorter than its track", padded, 0, "ISO_READER", true, {}},
      {"packet-written CD-RW with wrudf's file", cdrw, 0, "UDF_READER", true, {}},
      {"CD-RW, unreadable block past the used ones", cdrw, 0, "UDF_READER", true, {2990}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes track = [&] {
      const auto dd = test::Run({"dd", "if=" + c.disc, "bs=2048", "status=none"});
      return Bytes(dd.out.begin(), dd.out.end());
    }();
    test::OptionScope options({{TOption::peReadOnlyISOTracks, c.readOnlyIso}});
    TrackRig rig({c.disc});
    TCDReader& reader = *rig.readers[0];
    ASSERT_EQ(reader.GetReaderEntry(reader.GetCurrentReader()).name, c.reader);
    EXPECT_EQ(reader.GetVolumeBytes() < int64_t(track.size()), c.volumeEndsEarly);
    FailSectors(*rig.emus[0], c.bad);
    TScriptedMessageService boxes;
    for (size_t i = 0; i < c.bad.size(); ++i) boxes.Then(mrYes);
    rig.Extract({{"IMAGE.ISO", 0}});
    EXPECT_EQ(boxes.asked.size(), c.bad.size());
    ASSERT_EQ(rig.OutNames(), std::vector<std::string>{"IMAGE.ISO"});
    const Bytes image = test::ReadFileBytes(rig.out / "IMAGE.ISO");
    EXPECT_EQ(image.size(), track.size());
    EXPECT_TRUE(image == WithZeroBlocks(track, c.bad));
  }
  if (test::HaveTool("7z")) {
    TrackRig rig({bridge});
    rig.Extract({{"BRIDGE.ISO", 0}});
    const auto tested = test::Run({"7z", "t", (rig.out / "BRIDGE.ISO").string()});
    EXPECT_EQ(tested.exitCode, 0) << tested.out;
  }
}

// The disc file `source` followed by `extra` blocks of other bytes.
std::string Lengthened(const test::TempDir& dir, const std::string& source, size_t extra, const std::string& name) {
  Bytes bytes = test::ReadFileBytes(source);
  for (size_t i = 0; i < extra * kBlock; ++i) bytes.push_back(uint8_t(0x5A ^ (i * 7 / 3)));
  const std::string disc = (dir / name).string();
  test::WriteFileBytes(disc, bytes);
  return disc;
}

// A drive manifest that plays `disc` (in the same folder) with a profile.
std::string WithProfile(const test::TempDir& dir, const std::string& disc, const std::string& profile) {
  const fs::path manifest = dir / (fs::path(disc).filename().string() + "-" + profile + ".vtdrive");
  test::WriteTextFile(manifest, "disc " + fs::path(disc).filename().string() + "\nprofile " + profile + "\n");
  return manifest.string();
}

Bytes Prefix(const Bytes& bytes, size_t blocks) {
  return Bytes(bytes.begin(), bytes.begin() + ptrdiff_t(blocks * kBlock));
}

// A track written at once on a CD-R or CD-RW counts two run-out blocks that
// drives cannot read: when the blocks that fail lie past the volume and among
// the last two of the track, the image ends before them without a question,
// as dd of the disc does. Any other unreadable block is asked about, also one
// of the last two that the volume holds (a UDF volume's closing anchor, read
// or not), one past the volume that is not among them, and the last blocks of
// a pressed CD or a DVD, which have no run-out.
TEST(ExtractDataTrack, TheRunOutOfATrackWrittenAtOnceEndsTheImageUnasked) {
  VT_REQUIRE_TOOL("genisoimage");
  VT_REQUIRE_TOOL("mkudffs");
  test::TempDir src;
  const std::string iso = MakeDataIso(src, "TAO");
  const int32_t v = int32_t(test::ReadFileBytes(iso).size() / kBlock);
  const fs::path tree = src / "TAO-src";
  const std::string bridge = (src / "bridge.iso").string(), udf = (src / "udf.img").string();
  ASSERT_TRUE(test::IsoImage(tree, bridge).Joliet().Udf().Label("BRIDGE").Made());
  ASSERT_EQ(test::Run({"mkudffs", "-b", "2048", "--label=UDF", udf, "3000"}).exitCode, 0);
  const std::string tao = Lengthened(src, iso, 2, "tao.iso"), tao4 = Lengthened(src, iso, 4, "tao4.iso");
  const int32_t b = int32_t(test::ReadFileBytes(bridge).size() / kBlock);
  constexpr const char* kCdR = "0009";
  struct Case {
    const char* what;
    std::string disc;
    const char* profile;
    const char* reader;
    std::vector<int32_t> bad;
    std::vector<int> answers;
    std::vector<int32_t> askedAt;
    int32_t blocks;              // of the disc file, in the image
    std::vector<int32_t> zeros;  // blocks accepted as zeros
  } cases[] = {
      {"both run-out blocks", tao, kCdR, "ISO_READER", {v, v + 1}, {}, {}, v, {}},
      {"both run-out blocks of a CD-RW", tao, "000A", "ISO_READER", {v, v + 1}, {}, {}, v, {}},
      {"a drive that reads the first run-out block", tao, kCdR, "ISO_READER", {v + 1}, {}, {}, v + 1, {}},
      {"a bad block in the volume is still asked", tao, kCdR, "ISO_READER", {20, v, v + 1}, {mrYes}, {20}, v, {20}},
      {"Yes to All takes no run-out block", tao, kCdR, "ISO_READER", {20, v, v + 1}, {mrYesToAll}, {20}, v, {20}},
      {"the last two blocks of a volume that fills its track", iso, kCdR, "ISO_READER", {v - 2, v - 1},
       {mrYesToAll}, {v - 2}, v, {v - 2, v - 1}},
      {"past the volume but before the last two", tao4, kCdR, "ISO_READER", {v, v + 2, v + 3}, {mrYes}, {v}, v + 2,
       {v}},
      {"a bridge disc through its UDF reader", Lengthened(src, bridge, 2, "bridge2.iso"), kCdR, "UDF_READER",
       {b, b + 1}, {}, {}, b, {}},
      {"a UDF disc keeps its closing anchor", Lengthened(src, udf, 2, "udf2.img"), kCdR, "UDF_READER", {3000, 3001},
       {}, {}, 3000, {}},
      {"a UDF disc's unreadable closing anchor", udf, kCdR, "UDF_READER", {2999}, {mrYes}, {2999}, 3000, {2999}},
      {"a pressed CD has no run-out", tao, "0008", "ISO_READER", {v, v + 1}, {mrYesToAll}, {v}, v + 2, {v, v + 1}},
      {"a DVD-ROM has no run-out", udf, "0010", "UDF_READER", {2999}, {mrYes}, {2999}, 3000, {2999}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TrackRig rig({WithProfile(src, c.disc, c.profile)});
    TCDReader& reader = *rig.readers[0];
    ASSERT_EQ(reader.GetReaderEntry(reader.GetCurrentReader()).name, c.reader);
    FailSectors(*rig.emus[0], c.bad);
    TScriptedMessageService boxes;
    for (int a : c.answers) boxes.Then(a);
    rig.Extract({{"IMAGE.ISO", 0}});
    ASSERT_EQ(boxes.asked.size(), c.askedAt.size());
    for (size_t i = 0; i < c.askedAt.size(); ++i)
      EXPECT_EQ(boxes.asked[i].request.msg,
                "Unable to read block at address: " + std::to_string(c.askedAt[i]) + ".^^Accept this error?");
    ASSERT_EQ(rig.OutNames(), std::vector<std::string>{"IMAGE.ISO"});
    const Bytes image = test::ReadFileBytes(rig.out / "IMAGE.ISO");
    EXPECT_EQ(image.size(), size_t(c.blocks) * kBlock);
    EXPECT_TRUE(image == WithZeroBlocks(Prefix(test::ReadFileBytes(c.disc), size_t(c.blocks)), c.zeros));
  }
}

// The first sector after the UDF volume of an image as udfinfo lays it
// out: its partition space and descriptor sequences.
int32_t UdfinfoVolumeEnd(const std::string& image) {
  const auto info = test::Run({"udfinfo", image});
  int32_t end = 0;
  std::istringstream lines(info.out);
  for (std::string line; std::getline(lines, line);) {
    long start = 0, blocks = 0;
    char type[16] = {};
    if (std::sscanf(line.c_str(), "start=%ld, blocks=%ld, type=%15s", &start, &blocks, type) != 3) continue;
    if (std::string(type) == "PSPACE" || std::string(type) == "MVDS" || std::string(type) == "RVDS")
      end = std::max(end, int32_t(start + blocks));
  }
  return end;
}

// A disc written in place (restricted-overwrite DVD-RW, DVD+RW, DVD-RAM,
// BD-RE) is one track as large as its formatted capacity, whatever volume
// it holds: the image ends with the volume, and what earlier volumes left
// past it stays out. Sequentially written and CD media keep the whole
// track.
TEST(ExtractDataTrack, AnOverwritableDiscGivesTheVolumeNotItsCapacity) {
  VT_REQUIRE_TOOL("genisoimage");
  VT_REQUIRE_TOOL("mkudffs");
  VT_REQUIRE_TOOL("udfinfo");
  test::TempDir src;
  const std::string iso = MakeDataIso(src, "REWRITTEN");
  const std::string udf = (src / "udf.img").string();
  ASSERT_EQ(test::Run({"mkudffs", "-b", "2048", "--media-type=dvdrw", "--label=RW", udf, "2000"}).exitCode, 0);
  const int32_t udfEnd = UdfinfoVolumeEnd(udf);
  ASSERT_GT(udfEnd, 1800);
  ASSERT_LT(udfEnd, 2000);
  const std::string isoDisc = Lengthened(src, iso, 300, "iso-disc"), udfDisc = Lengthened(src, udf, 300, "udf-disc");
  const int32_t v = int32_t(test::ReadFileBytes(iso).size() / kBlock);
  const int32_t track = v + 300;
  struct Case {
    const char* profile;
    std::string disc;
    const char* reader;
    int32_t blocks;
  } cases[] = {
      {"001A", isoDisc, "ISO_READER", v},      {"0013", isoDisc, "ISO_READER", v},
      {"0012", isoDisc, "ISO_READER", v},      {"0043", isoDisc, "ISO_READER", v},
      {"0013", udfDisc, "UDF_READER", udfEnd}, {"001A", udfDisc, "UDF_READER", udfEnd},
      {"0014", isoDisc, "ISO_READER", track},  {"0011", isoDisc, "ISO_READER", track},
      {"000A", isoDisc, "ISO_READER", track},  {"0009", isoDisc, "ISO_READER", track},
      {"0014", udfDisc, "UDF_READER", 2300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.profile) + " " + c.reader);
    TrackRig rig({WithProfile(src, c.disc, c.profile)});
    TCDReader& reader = *rig.readers[0];
    ASSERT_EQ(reader.GetReaderEntry(reader.GetCurrentReader()).name, c.reader);
    TScriptedMessageService boxes;
    rig.Extract({{"IMAGE.ISO", 0}});
    EXPECT_TRUE(boxes.asked.empty());
    ASSERT_EQ(rig.OutNames(), std::vector<std::string>{"IMAGE.ISO"});
    const Bytes image = test::ReadFileBytes(rig.out / "IMAGE.ISO");
    EXPECT_EQ(image.size(), size_t(c.blocks) * kBlock);
    EXPECT_TRUE(image == Prefix(test::ReadFileBytes(c.disc), size_t(c.blocks)));
  }
  // The profile comes with the analysis, also where no detection step asks
  // for it.
  test::OptionScope options({{TOption::peReadOnlyISOTracks, 1}});
  TrackRig rig({WithProfile(src, isoDisc, "001A")});
  EXPECT_EQ(rig.readers[0]->GetCurrentProfileNumber(), 0x001A);
  EXPECT_EQ(rig.readers[0]->GetDataTrackBytes(), int64_t(v) * int64_t(kBlock));
}

// The same volume on raw Mode 1 and Mode 2 Form 1 (XA) sectors gives the
// same image: the user data of each sector, read in the track's read mode.
TEST(ExtractDataTrack, RawModeOneAndXaTracksGiveTheIsoImage) {
  VT_REQUIRE_TOOL("genisoimage");
  test::TempDir src;
  const std::string iso = MakeDataIso(src, "RAW");
  const Bytes user = test::ReadFileBytes(iso);
  const size_t n = user.size() / kBlock;
  for (const char* mode : {"MODE1/2352", "MODE2/2352"}) {
    SCOPED_TRACE(mode);
    Bytes bin(n * 2352);
    for (size_t i = 0; i < n; ++i) {
      if (mode[4] == '1')
        platform::BuildMode1Sector(int32_t(i), &user[i * kBlock], &bin[i * 2352]);
      else
        platform::BuildMode2Sector(int32_t(i), false, 0x08, &user[i * kBlock], &bin[i * 2352]);
    }
    test::WriteFileBytes(src / "raw.bin", bin);
    test::WriteTextFile(src / "raw.cue", std::string("FILE \"raw.bin\" BINARY\n  TRACK 01 ") + mode +
                                             "\n    INDEX 01 00:00:00\n");
    TrackRig rig({(src / "raw.cue").string()});
    TScriptedMessageService boxes;
    rig.Extract({{"RAW.ISO", 0}});
    EXPECT_TRUE(boxes.asked.empty());
    EXPECT_TRUE(test::ReadFileBytes(rig.out / "RAW.ISO") == user);
  }
}

TEST(ExtractDataTrack, UnreadableBlocksAreAskedAboutAndAcceptedAsZeros) {
  VT_REQUIRE_TOOL("genisoimage");
  test::TempDir src;
  const std::string iso = MakeDataIso(src, "DATA");
  const Bytes source = test::ReadFileBytes(iso);
  struct Case {
    const char* what;
    std::vector<int32_t> bad;
    std::vector<int> answers;
    std::vector<int32_t> askedAt;
    bool written;
  } cases[] = {
      {"Yes fills the block", {10}, {mrYes}, {10}, true},
      {"Yes twice, once per block", {10, 150}, {mrYes, mrYes}, {10, 150}, true},
      {"Yes to All fills every later block unasked", {10, 11, 150}, {mrYesToAll}, {10}, true},
      {"a Help answer reads the block again", {33}, {mrNone, mrYes}, {33, 33}, true},
      {"Cancel drops the image", {40}, {mrCancel}, {40}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TrackRig rig({iso});
    FailSectors(*rig.emus[0], c.bad);
    TScriptedMessageService boxes;
    for (int a : c.answers) boxes.Then(a);
    rig.Extract({{"DATA.ISO", 0}});
    ASSERT_EQ(boxes.asked.size(), c.askedAt.size());
    for (size_t i = 0; i < c.askedAt.size(); ++i) {
      const TMessageRequest& q = boxes.asked[i].request;
      EXPECT_EQ(q.msg, "Unable to read block at address: " + std::to_string(c.askedAt[i]) + ".^^Accept this error?");
      EXPECT_EQ(q.kind, mkError);
      EXPECT_EQ(q.flags, mf::Yes | mf::YesToAll | mf::Cancel | mf::Help);
      EXPECT_EQ(q.helpContext, 1414);
    }
    if (c.written) {
      ASSERT_EQ(rig.OutNames(), std::vector<std::string>{"DATA.ISO"});
      // Same size, zeros where the disc failed, every other block in place.
      EXPECT_TRUE(test::ReadFileBytes(rig.out / "DATA.ISO") == WithZeroBlocks(source, c.bad));
    } else {
      EXPECT_TRUE(rig.OutNames().empty());
    }
  }
}

TEST(ExtractDataTrack, YesToAllHoldsForOneImageOnly) {
  VT_REQUIRE_TOOL("genisoimage");
  test::TempDir src;
  const std::string one = MakeDataIso(src, "ONE"), two = MakeDataIso(src, "TWO");
  TrackRig rig({one, two});
  FailSectors(*rig.emus[0], {20, 21});
  FailSectors(*rig.emus[1], {20, 21});
  TScriptedMessageService boxes;
  boxes.Then(mrYesToAll).Then(mrYesToAll);
  rig.Extract({{"ONE.ISO", 0}, {"TWO.ISO", 1}});
  EXPECT_EQ(boxes.asked.size(), 2u);
  EXPECT_EQ(rig.OutNames(), (std::vector<std::string>{"ONE.ISO", "TWO.ISO"}));
  EXPECT_TRUE(test::ReadFileBytes(rig.out / "TWO.ISO") == WithZeroBlocks(test::ReadFileBytes(two), {20, 21}));
}

TEST(ExtractDataTrack, CancelAndRemovalLeaveNoTemporaryFile) {
  VT_REQUIRE_TOOL("genisoimage");
  test::TempDir src;
  const std::string one = MakeDataIso(src, "ONE"), two = MakeDataIso(src, "TWO");
  // Reads of 64 KB (a system that names no limit), so that the image takes
  // more commands than the ones counted below.
  {
    SCOPED_TRACE("Cancel in the dialog during the first image");
    TrackRig rig({one, two}, 0);
    TScriptedMessageService boxes;
    rig.onCommand = [&] {
      if (rig.commands == 8 && rig.form) rig.form->PressButton(mrCancel);
    };
    rig.Extract({{"ONE.ISO", 0}, {"TWO.ISO", 1}});
    EXPECT_TRUE(rig.OutNames().empty());
    EXPECT_TRUE(boxes.asked.empty());
  }
  {
    // The busy callback takes the dialog's events only when its half-second
    // slot changed, which it never does here: the extraction takes them
    // itself between chunks, and the Cancel pressed there refuses the next
    // command.
    SCOPED_TRACE("Cancel taken between chunks");
    TrackRig rig({one, two}, 0);
    TScriptedMessageService boxes;
    rig.list.SetCommandHook([&](TScsiDrive&) -> TDriveResult {
      if (rig.host.CancelRequested) return dr::kStop;
      ++rig.commands;  // the commands sent
      return dr::kOk;
    });
    // A clock on which every chunk takes a second: the extraction takes the
    // events after each.
    int64_t now = 0;
    SetProgressTickSource([&now] { return now += 1000; });
    const TScopeExit clock([] { SetProgressTickSource(nullptr); });
    int commandsAtCancel = -1;
    rig.runner.onProcessMessages = [&](THeadlessProgressForm& f) {
      if (commandsAtCancel < 0 && rig.commands >= 8) {
        commandsAtCancel = rig.commands;
        f.PressButton(mrCancel);
      }
    };
    rig.Extract({{"ONE.ISO", 0}, {"TWO.ISO", 1}});
    EXPECT_GE(commandsAtCancel, 8) << "the dialog's events were taken during the image";
    EXPECT_EQ(rig.commands, commandsAtCancel) << "commands sent after Cancel";
    EXPECT_TRUE(rig.OutNames().empty());
    EXPECT_TRUE(boxes.asked.empty());
  }
  {
    SCOPED_TRACE("the disc being read goes");
    TrackRig rig({one, two}, 0);
    TScriptedMessageService boxes;
    rig.emus[0]->RemoveAfterCommands(4);
    rig.Extract({{"ONE.ISO", 0}, {"TWO.ISO", 1}});
    EXPECT_EQ(rig.OutNames(), std::vector<std::string>{"TWO.ISO"});
    EXPECT_TRUE(boxes.asked.empty());
  }
  {
    SCOPED_TRACE("the second disc goes during the first image");
    TrackRig rig({one, two});
    TScriptedMessageService boxes;
    rig.onCommand = [&] {
      if (rig.commands == 6) rig.emus[1]->RemoveDisc();
    };
    rig.Extract({{"ONE.ISO", 0}, {"TWO.ISO", 1}});
    EXPECT_EQ(rig.OutNames(), std::vector<std::string>{"ONE.ISO"});
    EXPECT_TRUE(test::ReadFileBytes(rig.out / "ONE.ISO") == test::ReadFileBytes(one));
    EXPECT_TRUE(boxes.asked.empty());
  }
}

TEST(ExtractDataTrack, ExistingTargetsAreReplacedOnlyWhenTheUserSaysSo) {
  VT_REQUIRE_TOOL("genisoimage");
  test::TempDir src;
  const std::string iso = MakeDataIso(src, "DATA");
  for (int answer : {mrNo, mrYes, mrCancel}) {
    SCOPED_TRACE(answer);
    TrackRig rig({iso});
    test::WriteTextFile(rig.out / "DATA.ISO", "old");
    TScriptedMessageService boxes;
    boxes.Then(answer);
    rig.Extract({{"DATA.ISO", 0}});
    // No: nothing to write, so the free-space check shows nothing either.
    ASSERT_EQ(boxes.asked.size(), 1u);
    EXPECT_EQ(boxes.asked[0].request.msg, "File " + (rig.out / "DATA.ISO").string() +
                                              " already exists.^^Would you like to replace existing file with new one?");
    const Bytes now = test::ReadFileBytes(rig.out / "DATA.ISO");
    if (answer == mrYes)
      EXPECT_TRUE(now == test::ReadFileBytes(iso));
    else
      EXPECT_EQ(std::string(now.begin(), now.end()), "old");
    EXPECT_EQ(rig.OutNames(), std::vector<std::string>{"DATA.ISO"});
  }
}

// A folder of the image's name is asked about as a file is; replacing it
// fails, and the user is told and chooses whether the image goes.
TEST(ExtractDataTrack, AFolderInTheWayIsAConflictAndAFailedMoveIsSaid) {
  VT_REQUIRE_TOOL("genisoimage");
  test::TempDir src;
  const std::string iso = MakeDataIso(src, "DATA");
  for (int keep : {mrNo, mrYes}) {
    SCOPED_TRACE(keep);
    TrackRig rig({iso});
    fs::create_directory(rig.out / "DATA.ISO");
    test::WriteTextFile(rig.out / "DATA.ISO" / "inside.txt", "mine");
    TScriptedMessageService boxes;
    boxes.Then(mrYes).Then(keep == mrNo ? mrYes : mrNo);
    rig.Extract({{"DATA.ISO", 0}});
    ASSERT_EQ(boxes.asked.size(), 2u);
    EXPECT_EQ(boxes.asked[0].request.msg, "File " + (rig.out / "DATA.ISO").string() +
                                              " already exists.^^Would you like to replace existing file with new one?");
    EXPECT_EQ(boxes.asked[1].request.msg,
              "Unable to rename temporary file: " + (rig.out / "1.tmp").string() + ".^^Delete it?");
    EXPECT_EQ(test::ReadFileBytes(rig.out / "DATA.ISO" / "inside.txt"), Bytes({'m', 'i', 'n', 'e'}));
    if (keep == mrYes) {
      EXPECT_TRUE(test::ReadFileBytes(rig.out / "1.tmp") == test::ReadFileBytes(iso));
      EXPECT_EQ(rig.OutNames(), (std::vector<std::string>{"1.tmp", "DATA.ISO"}));
    } else {
      EXPECT_EQ(rig.OutNames(), std::vector<std::string>{"DATA.ISO"});
    }
  }
}

TEST(ExtractDataTrack, NotEnoughFreeSpaceAsksBeforeAnythingIsRead) {
  VT_REQUIRE_TOOL("genisoimage");
  test::TempDir src;
  // A track far longer than any test machine has room for: the volume at
  // the start of a sparse disc file of almost 2^31 sectors.
  constexpr int64_t kSectors = 0x7FFFF000;
  const std::string iso = (src / "huge.iso").string();
  fs::copy_file(MakeDataIso(src, "HUGE"), iso);
  fs::resize_file(iso, uint64_t(kSectors) * kBlock);
  TrackRig rig({iso});
  ASSERT_EQ(rig.readers[0]->GetDataTrackBytes(), kSectors * int64_t(kBlock));
  TScriptedMessageService boxes;
  boxes.Then(mrNo);
  const int before = rig.commands;
  rig.Extract({{"HUGE.ISO", 0}});
  ASSERT_EQ(boxes.asked.size(), 1u);
  EXPECT_EQ(boxes.asked[0].request.msg.rfind(
                "There may be no enough space in the destination " + rig.out.string() + "/:~~Space available : ", 0),
            0u);
  EXPECT_EQ(rig.commands, before);
  EXPECT_TRUE(rig.OutNames().empty());
}

// The disc goes after every command count of an extraction, of an ISO and
// of a UDF disc: no image, not even an incomplete one, is left, nothing is
// asked, and nothing but the destination is written.
TEST(ExtractDataTrack, RemovalAtEveryStepLeavesNoImage) {
  VT_REQUIRE_TOOL("genisoimage");
  test::TempDir src;
  std::vector<std::string> discs = {MakeDataIso(src, "DATA")};
  if (test::HaveTool("mkudffs")) {
    discs.push_back((src / "cdrw.img").string());
    ASSERT_EQ(test::Run({"mkudffs", "-b", "2048", "--media-type=cdrw", "--label=DATA", discs.back(), "3000"}).exitCode, 0);
  }
  const auto sourceState = test::FolderState(src.path());
  for (const std::string& disc : discs) {
    SCOPED_TRACE(disc);
    int total = 0;
    {
      TrackRig rig({disc});
      const int start = rig.commands;
      rig.Extract({{"DATA.ISO", 0}});
      total = rig.commands - start;
      ASSERT_EQ(rig.OutNames(), std::vector<std::string>{"DATA.ISO"});
    }
    ASSERT_GT(total, 2);
    for (uint32_t n : test::RemovalPoints(uint32_t(total))) {
      SCOPED_TRACE("removed after " + std::to_string(n) + " commands");
      TrackRig rig({disc});
      TScriptedMessageService boxes;
      rig.emus[0]->RemoveAfterCommands(n);
      rig.Extract({{"DATA.ISO", 0}});
      EXPECT_TRUE(rig.OutNames().empty());
      EXPECT_TRUE(boxes.asked.empty()) << boxes.asked.front().request.msg;
      EXPECT_EQ(test::FolderState(rig.dir.path(), "out"), (std::map<std::string, int64_t>{{"out", -1}}));
    }
  }
  EXPECT_EQ(test::FolderState(src.path()), sourceState);
}

}  // namespace
}  // namespace vt
