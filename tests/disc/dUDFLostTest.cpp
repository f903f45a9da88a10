// The UDF lost-object scan: file entries that no folder names any more are
// found in runs of one transfer (a packet on sparable partitions) and
// identified from the blocks already read where they can be, on volumes built
// byte by byte and on genisoimage and mkudffs volumes whose folders were
// wiped, read through the emulated drive.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "disc/fs/dUDFLost.h"
#include "disc/fs/dUDFRead.h"
#include "disc/model/IdentAPI.h"
#include "disc/reader/dCdRead.h"
#include "foundation/kCfgFile.h"
#include "foundation/kOptions.h"
#include "tests/disc/emulatedRig.h"
#include "tests/disc/udfImageBuilder.h"
#include "tests/support/identBinding.h"
#include "tests/support/isoImage.h"
#include "tests/support/testEnv.h"

namespace vt {
namespace {

using test::UdfImage;
using Bytes = std::vector<uint8_t>;

TEST(LostObjectName, HasAtLeastFourDigits) {
  EXPECT_EQ(LostObjectName(false, 0), "File0000");
  EXPECT_EQ(LostObjectName(false, 12), "File0012");
  EXPECT_EQ(LostObjectName(true, 3), "Dir0003");
  EXPECT_EQ(LostObjectName(false, 12345), "File12345");
}

// Partition blocks of the lost-object volume (the partition starts at 300).
struct LostVolume {
  static constexpr uint32_t kKnown = 2, kEmbedded = 5, kTwoExtents = 6, kFolder = 7, kRealTime = 8, kOther = 9,
                            kExtended = 10, kBrokenChain = 11, kBadCrc = 12, kInPacket = 45;
  UdfImage image;
  Bytes gif = Bytes(300);
  LostVolume() {
    image.Volume({});
    Bytes root;
    UdfImage::Fid(root, 0x0A, 0, {});
    UdfImage::Fid(root, 0, kKnown, UdfImage::Cs0("known.txt"));
    image.FileEntry(1, 4, 3, root.size(), root);
    image.FileEntry(kKnown, 5, 3, 4, {'k', 'n', 'o', 'w'});
    std::memcpy(gif.data(), "GIF89a", 6);
    image.FileEntry(kEmbedded, 5, 3, gif.size(), gif);
    // Two recorded extents of 4096 and 1000 bytes; the information length
    // says something else.
    image.FileEntry(kTwoExtents, 5, 0, 999, test::Concat({UdfImage::ShortAd(4096, 60), UdfImage::ShortAd(1000, 62)}));
    std::memcpy(image.Block(60), "GIF89a", 6);
    Bytes dir;
    UdfImage::Fid(dir, 0x0A, 1, {});
    image.FileEntry(kFolder, 4, 3, dir.size(), dir);
    image.FileEntry(kRealTime, 249, 3, 10, Bytes(10, 'r'));
    image.FileEntry(kOther, 7, 3, 1, {'o'});
    image.ExtendedFileEntry(kExtended, 5, 0, 2, UdfImage::ShortAd(4096, 64));
    // The list goes on in a block that holds no allocation extent descriptor.
    image.FileEntry(kBrokenChain, 5, 0, 3000,
                    test::Concat({UdfImage::ShortAd(2048, 60), UdfImage::ShortAd(2048, 70, 3)}));
    image.FileEntry(kBadCrc, 5, 3, 1, {'c'});
    image.Block(kBadCrc)[176] ^= 1;
    image.FileEntry(kInPacket, 5, 3, 3, {'p', 'k', 't'});
  }
};

struct Scan {
  explicit Scan(const UdfImage& image) {
    path = (dir / "udf.iso").string();
    test::WriteFileBytes(path, image.data);
    rig = std::make_unique<test::EmulatedRig>("standard", path);
    reader = std::make_unique<TUDFReader>(0, 0, false);
    reader->Partition->Length = image.Sectors();
    reader->LostScanProgress = [this](int32_t step, int32_t total, int32_t found) {
      steps.push_back(step);
      totals.push_back(total);
      foundSum += found;
    };
  }
  bool Mount() { return reader->Mount(*rig->ctx, 256, false, false); }
  void Run(uint8_t kind, const std::vector<std::string>& known = {}) {
    reader->ScanLostObjects(*rig->ctx, known, found, 0x30000, reader->LostScanProgress, kind);
  }
  // Sector and size of every record of a stream, by name.
  static std::map<std::string, std::pair<uint32_t, int64_t>> Listed(TDirRecordExStream& s) {
    std::map<std::string, std::pair<uint32_t, int64_t>> out;
    for (int32_t i = 0; i < s.GetRecordCount(); ++i)
      out[s.Record(i)->Name.Str()] = {ExtentSector(s.Record(i)->Flags), int64_t(s.Record(i)->Size)};
    return out;
  }
  int64_t StepSum() const {
    int64_t sum = 0;
    for (int32_t s : steps) sum += s;
    return sum;
  }
  test::TempDir dir;
  std::string path;
  std::unique_ptr<test::EmulatedRig> rig;
  std::unique_ptr<TUDFReader> reader;
  TFileCollection found;
  std::vector<int32_t> steps, totals;
  int32_t foundSum = 0;
};

using Listing = std::map<std::string, std::pair<uint32_t, int64_t>>;

platform::FaultRule Unreadable(int32_t first, int32_t last) {
  platform::FaultRule rule;
  rule.first = first;
  rule.last = last;
  return rule;
}

// The forced-scan profile holds for the run: tests that choose one put it
// back however they end.
struct SessionOptionsReset {
  ~SessionOptionsReset() { ResetSessionOptions(); }
};

TEST(UdfLostScan, FindsUnreferencedEntriesWithTheirRecordedSizes) {
  LostVolume v;
  Scan scan(v.image);
  ASSERT_TRUE(scan.Mount());
  scan.Run(lkFilesAndFolders, {"302"});
  // The root (301) and the known file (302) are not lost; other file types,
  // broken chains and damaged tags are not reported. An extended entry is
  // found like a plain one.
  EXPECT_EQ(Scan::Listed(scan.found.Files()), (Listing{{"File0000", {305, 300}},
                                                       {"File0001", {306, 5096}},
                                                       {"File0002", {308, 10}},
                                                       {"File0003", {310, 4096}},
                                                       {"File0004", {345, 3}}}));
  EXPECT_EQ(Scan::Listed(scan.found.Folders()), (Listing{{"Dir0000", {307, 0}}}));
  // The record is packed: its fields are compared as copies.
  const TDirRecordEx r = *scan.found.Files().Record(1);
  EXPECT_EQ(uint32_t(r.Flags), 306u << 8) << "no flag bits";
  EXPECT_EQ(TFolderId(r.ParentId), 0x30000);
  EXPECT_EQ(TFolderId(r.FolderId), 0);
  EXPECT_EQ(int32_t(r.TargetSlot), 0);
  EXPECT_TRUE(r.Description.Empty());
  const TPackedDate date = r.Date, extendedDate = scan.found.Files().Record(3)->Date;
  EXPECT_EQ(date, DirRecordDateToPacked({105, 6, 7, 8, 9, 10, 0}));
  EXPECT_EQ(extendedDate, date) << "the extended entry's modification time";
  // Runs of one transfer (32 blocks) over the whole partition, six objects
  // reported.
  EXPECT_EQ(scan.steps, (std::vector<int32_t>{32, 32, 32, 4}));
  EXPECT_EQ(scan.totals, std::vector<int32_t>(4, 100));
  EXPECT_EQ(scan.foundSum, 6);
}

TEST(UdfLostScan, KindChoosesFilesOrFolders) {
  struct Case {
    uint8_t kind;
    int32_t files, folders;
  };
  for (const Case& c : {Case{lkFilesAndFolders, 6, 1}, Case{lkFilesOnly, 6, 0}, Case{lkFoldersOnly, 0, 1}}) {
    SCOPED_TRACE(int(c.kind));
    LostVolume v;
    Scan scan(v.image);
    ASSERT_TRUE(scan.Mount());
    scan.Run(c.kind);
    EXPECT_EQ(scan.found.FileCount(), c.files);
    EXPECT_EQ(scan.found.FolderCount(), c.folders);
  }
}

TEST(UdfLostScan, NamesContinueTheCollectionsNumbering) {
  LostVolume v;
  Scan scan(v.image);
  ASSERT_TRUE(scan.Mount());
  for (int i = 0; i < 10; ++i) ClearRecord(*scan.found.Files().AppendRecord());
  scan.Run(lkFilesOnly, {"302"});
  ASSERT_EQ(scan.found.FileCount(), 15);
  EXPECT_EQ(scan.found.GetName(10), "File0010");
  EXPECT_EQ(scan.found.GetName(14), "File0014");
}

// A sparable partition with packets of 32 blocks is read packet by packet;
// an unreadable packet is gone through block by block, and its readable
// blocks are still examined.
TEST(UdfLostScan, PacketsAndUnreadablePackets) {
  LostVolume v;
  Scan scan(v.image);
  ASSERT_TRUE(scan.Mount());
  scan.reader->IsSparable = true;
  scan.reader->Sparing.PacketLength = 32;
  scan.rig->emu->AddFault(Unreadable(340, 340));
  scan.Run(lkFilesAndFolders, {"302"});
  std::vector<int32_t> expected{32};
  expected.insert(expected.end(), 32, 1);
  expected.insert(expected.end(), {32, 4});
  EXPECT_EQ(scan.steps, expected);
  EXPECT_EQ(Scan::Listed(scan.found.Files()).at("File0004").first, 345u);
  EXPECT_EQ(scan.foundSum, 6);
}

// A forced scan has no volume: its reader is set up with the partition of a
// disc profile and examines even the zeroes of unreadable blocks.
TEST(UdfLostScan, ForcedScanWithoutAVolume) {
  LostVolume v;
  Scan scan(v.image);
  TUDFReader& r = *scan.reader;
  r.ForcedScan = true;
  r.LogicalBlockSize = 512;
  r.PartitionStart = 300;
  r.PartitionLength = 100;
  r.IsSparable = true;
  r.Sparing.PacketLength = 32;
  scan.rig->emu->AddFault(Unreadable(340, 350));
  scan.Run(lkFilesAndFolders);
  EXPECT_EQ(r.LogicalBlockSize, 2048);
  EXPECT_EQ(scan.found.FileCount(), 5) << "the entry in the unreadable blocks is not found";
  EXPECT_EQ(Scan::Listed(scan.found.Files()).at("File0000").first, 302u);
  EXPECT_EQ(Scan::Listed(scan.found.Folders()),
            (Listing{{"Dir0000", {301, 0}}, {"Dir0001", {307, 0}}}))
      << "without a volume the root is not known";
  EXPECT_EQ(scan.StepSum(), 100);
}

TEST(UdfLostScan, CancelEndsTheScanAfterItsProgressReport) {
  LostVolume v;
  Scan whole(v.image);
  ASSERT_TRUE(whole.Mount());
  whole.Run(lkFilesAndFolders);
  Scan scan(v.image);
  ASSERT_TRUE(scan.Mount());
  // The read of the second run is the first command refused.
  scan.rig->list.Port()->commandHook = [&](TScsiDrive&) { return scan.steps.empty() ? dr::kOk : dr::kStop; };
  scan.Run(lkFilesAndFolders);
  EXPECT_EQ(scan.steps, (std::vector<int32_t>{32, 32})) << "the stopped run is reported, and nothing after it";
  // What the first run (sectors 300 to 331) holds stays, as a whole scan finds it.
  Listing files, folders;
  for (const auto& [name, at] : Scan::Listed(whole.found.Files()))
    if (at.first < 332) files[name] = at;
  for (const auto& [name, at] : Scan::Listed(whole.found.Folders()))
    if (at.first < 332) folders[name] = at;
  ASSERT_FALSE(files.empty());
  ASSERT_FALSE(folders.empty());
  EXPECT_LT(files.size(), size_t(whole.found.FileCount()));
  EXPECT_EQ(Scan::Listed(scan.found.Files()), files);
  EXPECT_EQ(Scan::Listed(scan.found.Folders()), folders);
  EXPECT_EQ(scan.foundSum, int32_t(files.size() + folders.size()));
}

TEST(UdfLostScan, IdentifiedFilesGetAnExtension) {
  test::IdentifierBindingScope binding;
  LostVolume v;
  Scan scan(v.image);
  ASSERT_TRUE(scan.Mount());
  scan.reader->IdentifyLostFiles = true;
  scan.Run(lkFilesOnly, {"302"});
  // Embedded data and data in extents are both identified.
  EXPECT_EQ(scan.found.GetName(0), "File0000.gif");
  EXPECT_EQ(scan.found.GetDescription(0), "GIF Picture");
  EXPECT_EQ(scan.found.GetName(1), "File0001.gif");
  EXPECT_EQ(scan.found.GetName(2), "File0002");
}

// The READ commands an emulated drive was sent: (first sector, blocks).
std::vector<std::pair<uint32_t, uint32_t>> Reads(const platform::EmulatedDrive& emu) {
  std::vector<std::pair<uint32_t, uint32_t>> reads;
  for (const auto& command : emu.Log()) {
    const ByteSpan cdb(command.cdb.begin(), 10);
    if (cdb[0] == 0x28) reads.emplace_back(ReadBE32(cdb, 2), ReadBE16(cdb, 7));
  }
  return reads;
}

// A volume of lost files holding GIF data (the partition starts at 300):
// embedded in its entry (20), in the entry's run (21), in the next run (31),
// behind the entry's run (40), two runs ahead (41), and in a block that the
// scan's reads of its run and of it alone cannot read (42, when `flaky`).
struct GifVolume {
  UdfImage image;
  GifVolume() {
    image.Volume({});
    Bytes root;
    UdfImage::Fid(root, 0x0A, 0, {});
    image.FileEntry(1, 4, 3, root.size(), root);
    Bytes gif(300);
    std::memcpy(gif.data(), "GIF89a", 6);
    image.FileEntry(20, 5, 3, gif.size(), gif);
    for (const auto& [entry, data] : {std::pair{21, 22}, {31, 32}, {40, 10}, {41, 70}, {42, 80}}) {
      image.FileEntry(entry, 5, 0, 300, UdfImage::ShortAd(300, uint32_t(data)));
      std::memcpy(image.Block(data), gif.data(), gif.size());
    }
  }
};

// That volume in an emulated drive, with the identifier built beside the tests.
struct GifScan {
  test::IdentifierBindingScope binding;
  GifVolume volume;
  Scan scan{volume.image};
  GifScan() { SetIdentifierLibraryPath(test::BuildDir() / "libident.so"); }
};

// Lost files are identified from what the scan already holds: data embedded
// in the entry and a first data block in the run just read or in a run the
// scan reads later cost no command. A first block behind the scan is read
// alone, and so is, at the end, a block that the scan could not read.
TEST(UdfLostScan, IdentifiesFromTheBlocksAlreadyRead) {
  GifScan gif;
  Scan& scan = gif.scan;
  ASSERT_TRUE(scan.Mount());
  scan.reader->IdentifyLostFiles = true;
  // The run holding block 80 fails, and so does its read alone in that run.
  platform::FaultRule twice = Unreadable(380, 380);
  twice.kind = platform::FaultKind::FailTimes;
  twice.count = 2;
  scan.rig->emu->AddFault(twice);
  scan.rig->emu->ClearLog();
  scan.Run(lkFilesOnly);
  EXPECT_EQ(Scan::Listed(scan.found.Files()),
            (Listing{{"File0000.gif", {320, 300}},
                     {"File0001.gif", {321, 300}},
                     {"File0002.gif", {331, 300}},
                     {"File0003.gif", {340, 300}},
                     {"File0004.gif", {341, 300}},
                     {"File0005.gif", {342, 300}}}));
  std::vector<std::pair<uint32_t, uint32_t>> expected{{300, 32}, {332, 32}, {310, 1}, {364, 32}};
  for (uint32_t s = 364; s < 396; ++s) expected.emplace_back(s, 1);
  expected.insert(expected.end(), {{396, 4}, {380, 1}});
  EXPECT_EQ(Reads(*scan.rig->emu), expected);
}

// A stop ends the scan without a command more: a file still waiting for its
// first data block keeps its plain name, the others are identified.
TEST(UdfLostScan, StopLeavesWaitingFilesUnidentified) {
  GifScan gif;
  Scan& scan = gif.scan;
  ASSERT_TRUE(scan.Mount());
  scan.reader->IdentifyLostFiles = true;
  int refused = 0;
  // The read of the second run is the first command refused.
  scan.rig->list.Port()->commandHook = [&](TScsiDrive&) {
    if (scan.steps.empty()) return dr::kOk;
    ++refused;
    return dr::kStop;
  };
  scan.Run(lkFilesOnly);
  EXPECT_EQ(Scan::Listed(scan.found.Files()),
            (Listing{{"File0000.gif", {320, 300}}, {"File0001.gif", {321, 300}}, {"File0002", {331, 300}}}));
  EXPECT_EQ(refused, 1);
}

// A UDF volume of genisoimage whose directories were wiped: only the scan
// still finds its files, with their sizes, and its folder.
TEST(UdfLostScan, GenisoimageVolumeWithWipedDirectories) {
  VT_REQUIRE_TOOL("genisoimage");
  test::TempDir dir;
  std::filesystem::create_directories(dir / "t" / "sub");
  test::WriteTextFile(dir / "t" / "a.txt", std::string(5000, 'a'));
  test::WriteTextFile(dir / "t" / "sub" / "b.bin", std::string(70000, 'b'));
  test::WriteTextFile(dir / "t" / "c.dat", std::string(1, 'c'));
  const std::string iso = (dir / "d.iso").string();
  ASSERT_TRUE(test::IsoImage(dir / "t", iso).Udf().Made());
  UdfImage image(0);
  image.data = test::ReadFileBytes(iso);
  int wiped = 0;
  for (int32_t s = 257; s < image.Sectors(); ++s)
    if (ReadLE16(ByteSpan(image.Sector(s), 2048), 0) == utFileIdentifier) {
      std::memset(image.Sector(s), 0, 2048);
      ++wiped;
    }
  ASSERT_GE(wiped, 2);

  Scan scan(image);
  ASSERT_TRUE(scan.Mount());
  ASSERT_EQ(scan.reader->OpenDirectory(*scan.rig->ctx, scan.reader->GetRootDirectory(0), false, false), odRead);
  TDirRecord entry;
  EXPECT_FALSE(scan.reader->NextEntry(entry)) << "the root lists nothing any more";
  scan.reader->CloseDirectory();
  scan.Run(lkFilesAndFolders);
  std::multiset<int64_t> sizes;
  for (int32_t i = 0; i < scan.found.FileCount(); ++i) sizes.insert(scan.found.GetSize(i));
  EXPECT_EQ(sizes, (std::multiset<int64_t>{1, 5000, 70000}));
  EXPECT_EQ(scan.found.FolderCount(), 1);
}

// An empty CD-RW volume of mkudffs has a sparable partition with packets of
// 32 blocks: it is read in packets, and neither its root nor what the root
// lists is lost.
TEST(UdfLostScan, MkudffsSparableVolumeIsReadInPackets) {
  VT_REQUIRE_TOOL("mkudffs");
  test::TempDir dir;
  const std::string path = (dir / "udf.img").string();
  const auto made = test::Run({"mkudffs", "-b", "2048", "--media-type=cdrw", "--udfrev=1.50", "--noefe", path, "4000"});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  UdfImage image(0);
  image.data = test::ReadFileBytes(path);
  Scan scan(image);
  ASSERT_TRUE(scan.Mount());
  ASSERT_TRUE(scan.reader->IsSparable);
  ASSERT_EQ(scan.reader->Sparing.PacketLength, 32);
  // What the root lists is known, as the volume's listing tells the scan.
  std::vector<std::string> known;
  ASSERT_EQ(scan.reader->OpenDirectory(*scan.rig->ctx, scan.reader->GetRootDirectory(0), false, false), odRead);
  TDirRecord entry;
  while (scan.reader->NextEntry(entry)) known.push_back(std::to_string(ExtentSector(entry.Extent)));
  scan.reader->CloseDirectory();
  std::sort(known.begin(), known.end());
  scan.Run(lkFilesAndFolders, known);
  EXPECT_EQ(scan.found.FileCount() + scan.found.FolderCount(), 0);
  ASSERT_FALSE(scan.steps.empty());
  EXPECT_EQ(scan.steps.front(), 32);
  EXPECT_EQ(scan.StepSum(), scan.reader->PartitionLength);
}

// Through the disc reader: the kind comes from the options (files only on
// a forced scan), progress reaches the caller, and the reader's own progress
// event is put back afterwards.
TEST(UdfLostScan, DiscReaderScansItsUdfVolumeWithTheOptions) {
  struct Case {
    int32_t objects, profile;
    int32_t files, folders;
  };
  for (const Case& c : {Case{0, 0, 6, 1}, Case{2, 0, 0, 1}, Case{2, 1, 6, 0}}) {
    SCOPED_TRACE(std::to_string(c.objects) + " " + std::to_string(c.profile));
    test::TempDir dir;
    TConfigFile store((dir / "VANTOREL.CFG").string());
    TConfigFile* saved = ConfigFile;
    ConfigFile = &store;
    SetOptionValue(TOption::urLostObjectsComboList, c.objects);
    SessionOptionsReset resetAfter;
    SetOptionValue(TOption::urForceScanComboList, c.profile);
    SetOptionValue(TOption::urAlwaysTryToIdentify, 0);
    LostVolume v;
    const std::string path = (dir / "udf.iso").string();
    test::WriteFileBytes(path, v.image.data);
    test::EmulatedRig rig("standard", path);
    TCDReader reader(rig.list.GetDrive(0));
    ASSERT_EQ(reader.Analyse(), 2);
    TFileCollection found;
    int64_t steps = 0;
    reader.ScanLostObjects({}, found, 0x10000, [&](int32_t step, int32_t, int32_t) { steps += step; });
    EXPECT_EQ(found.FileCount(), c.files);
    EXPECT_EQ(found.FolderCount(), c.folders);
    EXPECT_EQ(steps, 100);
    EXPECT_FALSE(reader.CurrentFSReader()->LostScanProgress);
    ConfigFile = saved;
  }
}

// A forced scan replaces the disc's readers by one unmounted UDF reader with
// the partition of the chosen disc profile.
TEST(UdfLostScan, ForcedScanReaderTakesTheProfilesPartition) {
  struct Case {
    int32_t profile, start, length;
  };
  test::TempDir dir;
  TConfigFile store((dir / "VANTOREL.CFG").string());
  TConfigFile* saved = ConfigFile;
  ConfigFile = &store;
  LostVolume v;
  const std::string path = (dir / "udf.iso").string();
  test::WriteFileBytes(path, v.image.data);
  test::EmulatedRig rig("standard", path);
  TCDReader reader(rig.list.GetDrive(0));
  ASSERT_EQ(reader.Analyse(), 2);
  for (const Case& c : {Case{1, 0, 332743}, Case{9, 384, 258048}, Case{21, 547, 2297084}, Case{33, 288, 2294576}}) {
    SCOPED_TRACE(c.profile);
    SessionOptionsReset resetAfter;
    SetOptionValue(TOption::urForceScanComboList, c.profile);
    reader.ForceUDFScan();
    ASSERT_EQ(reader.ReaderCount(), 1);
    EXPECT_EQ(reader.GetReaderEntry(0).name, "UDF_READER");
    EXPECT_EQ(reader.GetFileSystemKind(), 2);
    auto* udf = dynamic_cast<TUDFReader*>(reader.CurrentFSReader());
    ASSERT_TRUE(udf);
    EXPECT_TRUE(udf->ForcedScan);
    EXPECT_EQ(udf->ReadMode, rmReadCdMode2Form1);
    EXPECT_EQ(udf->PartitionStart, c.start);
    EXPECT_EQ(udf->PartitionLength, c.length);
  }
  ConfigFile = saved;
}

// "Rec DVD-RAM (E)" takes track 1 from sector 1024 to its end as one file,
// copied through a plain reader; a track too short for that is scanned as
// usual.
TEST(UdfLostScan, WholeTrackProfileAddsOneFileOrScansAsUsual) {
  for (int32_t sectors : {3000, 1000}) {
    SCOPED_TRACE(sectors);
    test::TempDir dir;
    TConfigFile store((dir / "VANTOREL.CFG").string());
    TConfigFile* saved = ConfigFile;
    ConfigFile = &store;
    SessionOptionsReset resetAfter;
    SetOptionValue(TOption::urForceScanComboList, 31);
    SetOptionValue(TOption::urAlwaysTryToIdentify, 0);
    const std::string path = (dir / "disc.iso").string();
    test::WriteFileBytes(path, Bytes(size_t(sectors) * 2048, 0));
    test::EmulatedRig rig("standard", path);
    TCDReader reader(rig.list.GetDrive(0));
    reader.ForceUDFScan();
    int commands = 0;
    rig.list.Port()->commandHook = [&](TScsiDrive&) { return ++commands > 40 ? dr::kStop : dr::kOk; };
    TFileCollection found;
    int64_t steps = 0;
    reader.ScanLostObjects({}, found, 0x10000, [&](int32_t step, int32_t, int32_t) { steps += step; });
    if (sectors == 3000) {
      ASSERT_EQ(found.FileCount(), 1);
      EXPECT_EQ(found.GetName(0), "VTS_01_1.VOB");
      EXPECT_EQ(found.GetSize(0), int64_t(3000 - 1024) * 2048);
      EXPECT_EQ(found.GetFlags(0), 1024u << 8);
      EXPECT_EQ(found.GetParentId(0), 0x10000);
      ASSERT_EQ(reader.ReaderCount(), 1);
      EXPECT_EQ(reader.GetReaderEntry(0).name, "ISO_READER");
      EXPECT_EQ(steps, 0);
    } else {
      EXPECT_EQ(found.FileCount(), 0);
      EXPECT_EQ(reader.GetReaderEntry(0).name, "UDF_READER");
      EXPECT_GT(steps, 0) << "the ordinary scan ran until it was stopped";
    }
    ConfigFile = saved;
  }
}

}  // namespace
}  // namespace vt
