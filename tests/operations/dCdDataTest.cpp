// The copy worker's file data read through the disc reader of an analysed
// emulated disc: reads resumed at an offset land on the right bytes, and
// Mode 2 Form 2 files are copied whole.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <tuple>

#include "disc/model/kVolume.h"
#include "disc/reader/dCdAnalyse.h"
#include "disc/reader/dCdFile.h"
#include "foundation/kProgressApi.h"
#include "foundation/kSysUtil.h"
#include "operations/dCdData.h"
#include "operations/kWorkerHost.h"
#include "operations/kCopFil.h"
#include "tests/disc/form2Disc.h"
#include "tests/disc/hostileDiscs.h"
#include "foundation/kMsgService.h"
#include "operations/dCopFil.h"
#include "tests/support/emulatedVolume.h"
#include "tests/support/heldBlocks.h"
#include "tests/support/isoImage.h"
#include "tests/support/removalSweep.h"
#include "tests/support/testEnv.h"

namespace vt {
namespace {

namespace fs = std::filesystem;

TEST(DiscFileDataReader, ResumedReadsLandOnTheRightBytes) {
  VT_REQUIRE_TOOL("xorriso");
  test::TempDir dir;
  fs::create_directories(dir / "src");
  std::string big(300000, '\0'), small(40000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = char((i * 13 + i / 2048) % 249);
  for (size_t i = 0; i < small.size(); ++i) small[i] = char((i * 7 + 3) % 241);
  test::WriteTextFile(dir / "src" / "big.bin", big);
  test::WriteTextFile(dir / "src" / "small.bin", small);
  const std::string iso = (dir / "disc.iso").string();
  const auto made = test::Run({"xorriso", "-outdev", iso, "-joliet", "on", "-map", (dir / "src").string(), "/"});
  ASSERT_EQ(made.exitCode, 0) << made.err;

  test::EmulatedVolume cd(iso);
  ASSERT_NO_FATAL_FAILURE(cd.Open());
  ASSERT_EQ(cd.reader.ReaderCount(), 1);
  std::map<std::string, const TDirRecordEx*> files;
  std::vector<TDirRecordEx> records;
  for (int32_t i = 0; i < cd.root.FileCount(); ++i) records.push_back(*cd.root.GetItem(i));
  for (const auto& r : records) files[r.Name.Str()] = &r;
  ASSERT_EQ(files.size(), 2u);
  ASSERT_EQ(int64_t(files.at("big.bin")->Size), int64_t(big.size()));  // packed: a copy

  // Lent blocks, each given back once the output saw it.
  constexpr size_t kLent = 256 * 1024;
  test::HeapLender lent{int64_t(kLent)};
  int chunksInBlock = 0;

  TCDFileDataReader data(cd.reader);
  for (bool lend : {false, true})
  for (int64_t offset : {int64_t(0), int64_t(1), int64_t(2048), int64_t(102400), int64_t(150001), int64_t(290000)}) {
    SCOPED_TRACE(std::to_string(offset) + (lend ? " lent blocks" : ""));
    const fs::path out = dir / "out.bin";
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    int64_t reported = 0;
    chunksInBlock = 0;
    const int takenBefore = lent.taken;
    const auto toFile = [&](const uint8_t* p, int64_t n, const TBlockHold& in) {
      if (in && lent.Lent(p, n)) ++chunksInBlock;
      return WriteBufferToFile(fd, p, n);
    };
    EXPECT_EQ(data.CopyFileData(*files.at("big.bin"), offset, toFile, [&](int64_t n) { reported += n; },
                                lend ? &lent.lender : nullptr),
              0);
    const int taken = lent.taken - takenBefore;
    ::close(fd);
    const auto got = test::ReadFileBytes(out);
    EXPECT_TRUE(std::string(got.begin(), got.end()) == big.substr(size_t(offset)));
    EXPECT_EQ(reported, int64_t(big.size()) - offset);
    EXPECT_EQ(lent.Out(), 0) << "every block lent came back";
    if (lend) {
      EXPECT_GE(taken, 2);  // 300000 bytes fill more than one block
      EXPECT_GE(chunksInBlock, 1);
    } else {
      EXPECT_EQ(taken, 0);
      EXPECT_EQ(chunksInBlock, 0);
    }

    if (offset < int64_t(small.size())) {
      std::string got;
      EXPECT_EQ(data.CopyFileData(*files.at("small.bin"), offset, [&](const uint8_t* p, int64_t n, const TBlockHold&) {
        got.append(reinterpret_cast<const char*>(p), size_t(n));
        return true;
      }, nullptr, nullptr), 0);
      EXPECT_TRUE(got == small.substr(size_t(offset)));
    }
  }
}

// Files on Mode 2 Form 2 sectors deliver 2324 bytes for every 2048 their
// record counts: the copy worker writes the whole stream of a small file,
// which goes straight to its target, as of a large one, which goes through
// a temporary file.
TEST(CopyWorker, Form2FilesAreCopiedWhole) {
  VT_REQUIRE_TOOL("genisoimage");
  test::TempDir dir;
  const auto pattern = test::Pattern;
  const std::map<std::string, std::string> files = {
      {"SMALL.DAT", pattern(3 * 2048, 1)}, {"LIMIT.DAT", pattern(32 * 2048, 2)}, {"LARGE.DAT", pattern(40 * 2048, 3)}};
  const test::Form2Disc xa = test::MakeForm2Disc(dir, files, {"SMALL.DAT", "LIMIT.DAT", "LARGE.DAT"});
  test::EmulatedVolume cd(xa.cue);
  ASSERT_NO_FATAL_FAILURE(cd.Open());
  ASSERT_EQ(cd.root.FileCount(), 3);
  TSimpleWorkerHost host(&cd.volume);
  TCDFileDataReader data(cd.reader);
  THeadlessProgressRunner runner;
  SetProgressRunner(&runner);
  fs::create_directory(dir / "out");
  const TCopyRequest req = cd.CopyRequest(data, host, (dir / "out").string(), {0, 1, 2});
  std::vector<std::string> results;
  CopySelectedObjects(req, results);
  SetProgressRunner(nullptr);
  EXPECT_EQ(results.size(), 3u);
  for (const auto& [name, recorded] : files) {
    SCOPED_TRACE(name);
    const std::string& stream = xa.streams.at(name);
    ASSERT_EQ(stream.size(), recorded.size() / 2048 * 2324);
    const auto got = test::ReadFileBytes(dir / "out" / name);
    EXPECT_EQ(got.size(), stream.size());
    EXPECT_TRUE(std::string(got.begin(), got.end()) == stream);
  }
}

// Small files go to the writer together, those of 16 KB and more each read
// straight into its place there: every byte lands where it belongs, also
// when a sector fails once (the reader's own retry), when the sectors before
// a bad one come one by one and the rest follows in the same read, when a
// file is read again from its middle (Retry, the damage gone meanwhile), and
// a file left (Ignore) leaves the ones around it whole.
TEST(CopyWorker, SmallFilesReadIntoTheirPlaceAmidDamage) {
  VT_REQUIRE_TOOL("genisoimage");
  test::TempDir dir;
  const std::vector<std::pair<std::string, size_t>> sizes = {
      {"a_tiny.bin", 3},     {"b_mid.bin", 20000},   {"c_short.bin", 40000},
      {"d_full.bin", 65536}, {"e_small.bin", 5000},  {"f_again.bin", 30000},
      {"g_mid.bin", 50001},  {"h_end.bin", 64000},   {"i_last.bin", 17000}};
  std::map<std::string, std::string> content;
  fs::create_directories(dir / "src");
  for (const auto& [name, size] : sizes) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = char((i * 31 + name[0] + i / 2048) % 251);
    content[name] = bytes;
    test::WriteTextFile(dir / "src" / name, bytes);
  }
  const std::string iso = (dir / "disc.iso").string();
  ASSERT_TRUE(test::IsoImage(dir / "src", iso).Joliet().Made());

  test::EmulatedVolume cd(iso);
  ASSERT_NO_FATAL_FAILURE(cd.Open());
  ASSERT_EQ(cd.root.FileCount(), int32_t(sizes.size()));
  std::map<std::string, int32_t> first;
  for (int32_t i = 0; i < cd.root.FileCount(); ++i)
    first[cd.root.GetItem(i)->Name.Str()] = int32_t(ExtentSector(cd.root.GetItem(i)->Flags));
  // b_mid: its 4th sector fails for good; c_short: its 12th once (the whole
  // read is tried again); d_full: its 6th six times (the sectors before it
  // come one by one, then the rest in the same read); f_again: its 5th until
  // the Retry.
  for (const auto& [name, at, times] : {std::tuple{"c_short.bin", 11, 1}, std::tuple{"d_full.bin", 5, 6}}) {
    platform::FaultRule rule;
    rule.kind = platform::FaultKind::FailTimes;
    rule.first = rule.last = first.at(name) + at;
    rule.count = uint32_t(times);
    cd.rig.emu->AddFault(rule);
  }
  for (const auto& [name, at] : {std::pair{"b_mid.bin", 3}, std::pair{"f_again.bin", 4}}) {
    platform::FaultRule bad;
    bad.first = bad.last = first.at(name) + at;
    cd.rig.emu->AddFault(bad);
  }

  TSimpleWorkerHost host(&cd.volume);
  TCDFileDataReader data(cd.reader);
  THeadlessProgressRunner runner;
  TProgressRunner* savedRunner = SetProgressRunner(&runner);
  TScriptedMessageService boxes;
  boxes.Then(mrIgnore).Then([&](const TMessageRequest&) {
    cd.rig.emu->ClearFaults();
    return TMessageAnswer{mrRetry};
  });
  fs::create_directory(dir / "out");
  const TCopyRequest req = cd.CopyRequest(data, host, (dir / "out").string(), cd.RootEntries(false));
  std::vector<std::string> results;
  CopySelectedObjects(req, results);
  SetProgressRunner(savedRunner);
  EXPECT_EQ(results.size(), sizes.size() - 1);
  ASSERT_EQ(boxes.asked.size(), 2u);
  EXPECT_EQ(boxes.asked[0].request.msg, "\\b_mid.bin is not reading");
  EXPECT_EQ(boxes.asked[1].request.msg, "\\f_again.bin is not reading");
  EXPECT_FALSE(fs::exists(dir / "out" / "b_mid.bin"));
  for (const auto& [name, bytes] : content) {
    if (name == "b_mid.bin") continue;
    SCOPED_TRACE(name);
    const auto got = test::ReadFileBytes(dir / "out" / name);
    EXPECT_TRUE(std::string(got.begin(), got.end()) == bytes);
  }
}

// The disc goes after every command count of a copy of the root of `iso`
// (`files` files) through the disc reader: the copy stops and hands back
// nothing, leaves no temporary file, says that the drive is not ready at
// most once (and nothing twice), and writes nowhere but the destination
// (nothing below `watched` changes). The whole copy sends at least
// `fewest` commands.
void SweepCopyRemovals(const std::string& iso, size_t files, const fs::path& watched, int fewest) {
  const auto outside = test::FolderState(watched);
  const auto run = [&](uint32_t removeAfter, int* used) {
    test::EmulatedVolume cd(iso);
    ASSERT_NO_FATAL_FAILURE(cd.Open());
    TSimpleWorkerHost host(&cd.volume);
    // The removal reaches the worker's hook before the next command, as the
    // coordinator's notice would; the busy callback answers as the coordinator's.
    bool removed = false;
    int commands = 0;
    cd.rig.emu->SetDiscChangeHook([&](bool arrival) { removed = removed || !arrival; });
    cd.rig.list.SetCommandHook([&](TScsiDrive&) -> TDriveResult {
      ++commands;
      if (removed) {
        removed = false;
        host.mediaReady = false;
        if (host.OnDiscRemoved) host.OnDiscRemoved();
      }
      if (host.OnBusyProgress) host.OnBusyProgress();
      return host.CancelRequested ? dr::kStop : dr::kOk;
    });
    THeadlessProgressRunner runner;
    TProgressRunner* savedRunner = SetProgressRunner(&runner);
    TScriptedMessageService boxes;
    test::TempDir out;
    TCDFileDataReader data(cd.reader);
    const TCopyRequest req = cd.CopyRequest(data, host, out.path().string(), cd.RootEntries());
    std::vector<std::string> results;
    if (removeAfter) cd.rig.emu->RemoveAfterCommands(removeAfter);
    CopySelectedObjects(req, results);
    SetProgressRunner(savedRunner);
    if (used) *used = commands;
    EXPECT_FALSE(host.OnDiscRemoved);
    if (!removeAfter) {
      EXPECT_EQ(results.size(), files);
      return;
    }
    EXPECT_TRUE(results.empty());
    for (const auto& e : fs::recursive_directory_iterator(out.path()))
      EXPECT_NE(e.path().extension(), ".tmp") << e.path();
    test::ExpectNothingSaidTwice(boxes);
    EXPECT_EQ(test::FolderState(watched), outside);
  };
  test::SweepRemovals(run, 60, fewest);
}

TEST(DiscFileDataReader, RemovalAtEveryStepStopsTheCopy) {
  VT_REQUIRE_TOOL("genisoimage");
  test::TempDir dir;
  fs::create_directories(dir / "src" / "Docs");
  std::string big(200000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = char((i * 13 + i / 2048) % 249);
  test::WriteTextFile(dir / "src" / "big.bin", big);
  test::WriteTextFile(dir / "src" / "Docs" / "note.txt", "note");
  test::WriteTextFile(dir / "src" / "top.txt", std::string(5000, 't'));
  const std::string iso = (dir / "disc.iso").string();
  ASSERT_TRUE(test::IsoImage(dir / "src", iso).Joliet().Made());
  SweepCopyRemovals(iso, 3, dir.path(), 4);
}

// --- Reading ahead ------------------------------------------------------------

// A disc of files that lie together, made by tools we did not write: an
// ISO 9660 volume (xorriso, no padding, so that its last file ends where
// the disc does) or a UDF volume (mkudffs and wrudf, each file's entry
// before its data).
struct TogetherDisc {
  std::string image;
  std::vector<std::pair<std::string, std::string>> files;  // name, bytes
  // The disc's first sector of each file's data, found by its bytes.
  std::map<std::string, int32_t> dataSector;
  int64_t sectors = 0;
};

// The image of the tree dir/src: a UDF volume that mkudffs made and wrudf
// wrote by `script` (its commands, run in dir/src), or the ISO 9660 image
// makeIso makes.
std::string MakeImage(const fs::path& dir, bool udf, const std::string& script,
                      const std::function<bool(const std::string&)>& makeIso) {
  const std::string image = (dir / (udf ? "udf.img" : "disc.iso")).string();
  if (udf) {
    EXPECT_EQ(test::Run({"mkudffs", "-b", "2048", "--media-type=cdrw", "--udfrev=1.50", image, "3000"}).exitCode, 0);
    const auto written = test::Run({"wrudf", image}, "y\n" + script + "quit\n", dir / "src");
    EXPECT_EQ(written.exitCode, 0) << written.err;
  } else {
    EXPECT_TRUE(makeIso(image));
  }
  return image;
}

// The first sector of a file's data, found by its first bytes; -1 when none.
int64_t DataSector(const std::vector<uint8_t>& image, const std::string& bytes) {
  for (size_t s = 0; s < image.size() / 2048; ++s)
    if (std::memcmp(&image[s * 2048], bytes.data(), std::min<size_t>(bytes.size(), 2048)) == 0) return int64_t(s);
  return -1;
}

TogetherDisc MakeTogetherDisc(const fs::path& dir, bool udf, const std::vector<size_t>& sizes) {
  TogetherDisc d;
  fs::create_directories(dir / "src");
  std::string script;
  for (size_t i = 0; i < sizes.size(); ++i) {
    const std::string name = std::string(1, char('a' + i)) + ".bin";
    // Bytes at random: no file's sector is found in another's.
    std::mt19937 random(uint32_t(i) + 64);
    std::string bytes(sizes[i], '\0');
    for (char& c : bytes) c = char(random());
    d.files.emplace_back(name, bytes);
    test::WriteTextFile(dir / "src" / name, d.files.back().second);
    script += "cp " + name + " " + name + "\n";
  }
  d.image = MakeImage(dir, udf, script, [&](const std::string& image) {
    return test::IsoImage(dir / "src", image).Xorriso().Joliet().Option("-no-pad").Made();
  });
  const auto bytes = test::ReadFileBytes(d.image);
  d.sectors = int64_t(bytes.size() / 2048);
  for (const auto& [name, data] : d.files) {
    d.dataSector[name] = int32_t(DataSector(bytes, data));
    EXPECT_GE(d.dataSector[name], 0) << name;
  }
  return d;
}

// The reads a drive was sent: READ(10) and READ CD, with where they went.
struct SentRead {
  uint32_t lba = 0, count = 0;
  bool failed = false;
};
std::vector<SentRead> SentReads(const platform::EmulatedDrive& emu) {
  std::vector<SentRead> reads;
  for (const auto& c : emu.Log()) {
    const auto& b = c.cdb.bytes;
    // READ CD of a header only (the sector-kind probe) reads no data.
    if (b[0] != 0x28 && !(b[0] == 0xBE && (b[9] & 0x10))) continue;
    const uint32_t lba = uint32_t(b[2]) << 24 | uint32_t(b[3]) << 16 | uint32_t(b[4]) << 8 | b[5];
    const uint32_t count = b[0] == 0x28 ? uint32_t(b[7]) << 8 | b[8] : uint32_t(b[6]) << 16 | uint32_t(b[7]) << 8 | b[8];
    reads.push_back({lba, count, c.status != 0});
  }
  return reads;
}

// Eight blocks lent as the copy's writer lends them: a block is taken again
// only once every hold on it went, and is filled with 0xEE when taken, so
// bytes served from a block given back too early show. The output copies
// what it is handed and lets the hold go at once, as the writer's job does
// once it wrote them.
struct SharingLender {
  static constexpr size_t kBlocks = 8, kBytes = 256 * 1024;
  std::vector<uint8_t> space = std::vector<uint8_t>(kBlocks * kBytes + 4096);
  uint8_t* base = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(space.data()) + 4095) & ~uintptr_t(4095));
  std::shared_ptr<std::array<bool, kBlocks>> held = std::make_shared<std::array<bool, kBlocks>>();
  TBlockLender lender;

  SharingLender() {
    lender.bytes = int64_t(kBytes);
    lender.roomPastOutput = true;
    lender.take = [this]() -> TBlockHold {
      for (size_t i = 0; i < kBlocks; ++i)
        if (!(*held)[i]) {
          (*held)[i] = true;
          uint8_t* block = base + i * kBytes;
          std::memset(block, 0xEE, kBytes);
          return TBlockHold(block, [held = held, i](uint8_t*) { (*held)[i] = false; });
        }
      ADD_FAILURE() << "every block held";
      return {};
    };
  }
  TFileDataReader::TChunkSink Sink(std::string& into) {
    return [&into](const uint8_t* data, int64_t n, const TBlockHold&) {
      into.append(reinterpret_cast<const char*>(data), size_t(n));
      return true;
    };
  }
  int Held() const { return int(std::count(held->begin(), held->end(), true)); }
};

// Files that lie together cost a read or two where each would cost its own,
// every byte where it belongs; what a read brought along is taken only by
// the reads it holds, of the disc it was read from: a file that lies before
// is read from the disc, and so is everything after a medium change. No
// read goes past the disc's end, also from its last file, and every hold
// on the lent blocks is given back.
TEST(DiscFileDataReader, FilesThatLieTogetherAreReadTogether) {
  VT_REQUIRE_TOOL("xorriso");
  VT_REQUIRE_TOOL("mkudffs");
  VT_REQUIRE_TOOL("wrudf");
  for (const bool udf : {false, true}) {
    SCOPED_TRACE(udf ? "UDF" : "ISO 9660");
    test::TempDir dir;
    const TogetherDisc disc = MakeTogetherDisc(dir.path(), udf, {5000, 30000, 100, 40000, 12000, 2048, 20001, 9000, 4096, 17000});
    test::EmulatedVolume cd(disc.image);
    ASSERT_NO_FATAL_FAILURE(cd.Open());
    std::vector<TDirRecordEx> records;
    for (int32_t i = 0; i < cd.root.FileCount(); ++i)
      if (disc.dataSector.count(cd.root.GetItem(i)->Name.Str())) records.push_back(*cd.root.GetItem(i));
    ASSERT_EQ(records.size(), disc.files.size());
    std::sort(records.begin(), records.end(), [&](const TDirRecordEx& a, const TDirRecordEx& b) {
      return disc.dataSector.at(a.Name.Str()) < disc.dataSector.at(b.Name.Str());
    });
    if (!udf) {
      // The last file ends where the disc does.
      const TDirRecordEx& last = records.back();
      EXPECT_GE(disc.dataSector.at(last.Name.Str()) + (last.Size + 2047) / 2048 + 16, disc.sectors);
    }
    std::map<std::string, std::string> content(disc.files.begin(), disc.files.end());

    TCDFileDataReader data(cd.reader);
    SharingLender lend;
    TReadAhead ahead;
    const auto copy = [&](const TDirRecordEx& f) {
      const size_t before = SentReads(*cd.rig.emu).size();
      std::string got;
      EXPECT_EQ(data.CopyFileData(f, 0, lend.Sink(got), nullptr, &lend.lender, &ahead), 0) << f.Name.Str();
      EXPECT_TRUE(got == content.at(f.Name.Str())) << f.Name.Str();
      return SentReads(*cd.rig.emu).size() - before;
    };
    cd.rig.emu->ClearLog();
    size_t reads = 0;
    for (const TDirRecordEx& f : records) reads += copy(f);
    // The first file as asked, the second with the rest (and on UDF the
    // entries of those two).
    EXPECT_LE(reads, udf ? 4u : 2u);

    EXPECT_GE(copy(records[0]), 1u);  // lies before what was kept
    copy(records[1]);
    cd.rig.list.GetDrive(0)->ForgetMedium();  // as a unit attention does
    EXPECT_GE(copy(records[2]), 1u);

    for (const SentRead& r : SentReads(*cd.rig.emu)) {
      EXPECT_LE(int64_t(r.lba) + r.count, disc.sectors) << r.lba;
      EXPECT_FALSE(r.failed) << r.lba;
    }
    ahead.Drop();
    EXPECT_EQ(lend.Held(), 0);

    // The copy worker: the small files written together from where the
    // read before brought them, the larger ones through their own, each
    // whole, for a read or two.
    TSimpleWorkerHost host(&cd.volume);
    THeadlessProgressRunner runner;
    TProgressRunner* savedRunner = SetProgressRunner(&runner);
    fs::create_directory(dir / "out");
    std::vector<int32_t> indices;
    for (int32_t i = 0; i < cd.root.FileCount(); ++i)
      if (disc.dataSector.count(cd.root.GetItem(i)->Name.Str())) indices.push_back(i);
    cd.rig.emu->ClearLog();
    std::vector<std::string> results;
    CopySelectedObjects(cd.CopyRequest(data, host, (dir / "out").string(), indices), results);
    SetProgressRunner(savedRunner);
    EXPECT_EQ(results.size(), indices.size());
    for (const auto& [name, bytes] : disc.files) {
      const auto got = test::ReadFileBytes(dir / "out" / name);
      EXPECT_TRUE(std::string(got.begin(), got.end()) == bytes) << name;
    }
    EXPECT_LE(SentReads(*cd.rig.emu).size(), udf ? 4u : 2u);
  }
}

// A read ahead that meets a damaged sector costs nothing but itself: the
// file before the damage comes whole and is not asked about, each damaged
// file is asked about once, as when it is copied alone, with the same
// reads but the one failed read ahead, and nothing is read ahead after it.
TEST(CopyWorker, AReadAheadIntoDamageCostsOnlyItself) {
  VT_REQUIRE_TOOL("xorriso");
  VT_REQUIRE_TOOL("mkudffs");
  VT_REQUIRE_TOOL("wrudf");
  for (const bool udf : {false, true}) {
    SCOPED_TRACE(udf ? "UDF" : "ISO 9660");
    test::TempDir dir;
    // c and f are damaged at their second sector: b's and e's reads would
    // read on into them.
    const TogetherDisc disc = MakeTogetherDisc(dir.path(), udf, {70000, 80000, 30000, 90000, 20000, 70000, 5000});
    struct Run {
      std::vector<std::string> asked, results;
      std::vector<SentRead> failed;
    };
    const auto run = [&](const std::vector<std::string>& names) {
      Run out;
      test::EmulatedVolume cd(disc.image);
      EXPECT_NO_FATAL_FAILURE(cd.Open());
      for (const char* bad : {"c.bin", "f.bin"}) {
        platform::FaultRule rule;
        rule.first = rule.last = disc.dataSector.at(bad) + 1;
        cd.rig.emu->AddFault(rule);
      }
      std::vector<int32_t> indices;
      for (int32_t i = 0; i < cd.root.FileCount(); ++i)
        if (std::find(names.begin(), names.end(), cd.root.GetItem(i)->Name.Str()) != names.end()) indices.push_back(i);
      TSimpleWorkerHost host(&cd.volume);
      TCDFileDataReader data(cd.reader);
      THeadlessProgressRunner runner;
      TProgressRunner* savedRunner = SetProgressRunner(&runner);
      TScriptedMessageService boxes;
      boxes.fallback = {mrIgnore, false};
      const fs::path target = dir / ("out" + std::to_string(names.size()));
      fs::create_directory(target);
      cd.rig.emu->ClearLog();
      CopySelectedObjects(cd.CopyRequest(data, host, target.string(), indices), out.results);
      SetProgressRunner(savedRunner);
      for (const auto& a : boxes.asked) out.asked.push_back(a.request.msg);
      for (const SentRead& r : SentReads(*cd.rig.emu))
        if (r.failed) out.failed.push_back(r);
      for (const auto& [name, bytes] : disc.files) {
        if (std::find(names.begin(), names.end(), name) == names.end() || name == "c.bin" || name == "f.bin") continue;
        const auto got = test::ReadFileBytes(target / name);
        EXPECT_TRUE(std::string(got.begin(), got.end()) == bytes) << name;
      }
      return out;
    };
    std::vector<std::string> all;
    for (const auto& f : disc.files) all.push_back(f.first);
    const Run whole = run(all), c = run({"c.bin"}), f = run({"f.bin"});
    EXPECT_EQ(whole.asked, (std::vector<std::string>{"\\c.bin is not reading", "\\f.bin is not reading"}));
    EXPECT_EQ(whole.results.size(), all.size() - 2);
    EXPECT_EQ(c.asked, std::vector<std::string>{whole.asked.front()});
    EXPECT_EQ(f.asked, std::vector<std::string>{whole.asked.back()});
    // The failed reads are those each damaged file costs alone, and one
    // read that started in a good file, sent as every read is (READ CD,
    // then READ(10) of the same sectors where it fails): none after it.
    ASSERT_GT(c.failed.size(), 0u);
    std::multiset<std::pair<uint32_t, uint32_t>> extra, alone;
    for (const SentRead& r : whole.failed) extra.insert({r.lba, r.count});
    for (const Run* one : {&c, &f})
      for (const SentRead& r : one->failed) {
        const auto it = extra.find({r.lba, r.count});
        if (it == extra.end())
          alone.insert({r.lba, r.count});
        else
          extra.erase(it);
      }
    EXPECT_TRUE(alone.empty());
    EXPECT_LE(extra.size(), 3u);
    if (!extra.empty()) {
      EXPECT_EQ(*extra.begin(), *extra.rbegin());
      EXPECT_LT(int64_t(extra.begin()->first), disc.dataSector.at("c.bin"));
    }
  }
}

// The disc goes between files that the copy takes from what a read
// brought along, where no command tells of it: the copy still ends as a
// stopped one at its next command, every file it made whole. The whole
// copy sends three: the first file's read, the read that brings the rest,
// and the one after the files.
TEST(DiscFileDataReader, RemovalBetweenFilesReadTogetherStopsTheCopy) {
  VT_REQUIRE_TOOL("xorriso");
  test::TempDir dir;
  const TogetherDisc disc = MakeTogetherDisc(dir.path(), false, {5000, 30000, 20000, 12000, 40000, 9000, 17000});
  SweepCopyRemovals(disc.image, disc.files.size(), dir.path(), 3);
}

// --- Files taken in batches -----------------------------------------------------

// A disc whose files span several of the copy's batches: a folder of more
// files than a batch takes, many small folders (one with a folder inside),
// a file of the selection's own and one too large to be read whole, every
// file of bytes at random. ISO 9660 (genisoimage, Joliet) or UDF (mkudffs
// and wrudf).
struct BatchDisc {
  std::string image;
  std::map<std::string, std::string> files;  // path, bytes
};

BatchDisc MakeBatchDisc(const fs::path& dir, bool udf) {
  BatchDisc d;
  std::string script;
  const auto add = [&](const std::string& folder, const std::string& name, size_t size) {
    const std::string path = folder.empty() ? name : folder + "/" + name;
    std::mt19937 random(uint32_t(d.files.size()) + 17);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = char(random());
    d.files[path] = bytes;
    fs::create_directories((dir / "src" / path).parent_path());
    test::WriteTextFile(dir / "src" / path, bytes);
    script += "cp " + path + " " + name + "\n";
  };
  add("", "top.bin", 3000);
  script += "mkdir BIG\n";
  for (int i = 0; i < 40; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%02d.bin", i);
    add("BIG", name, i == 7 ? 70000 : 2100 + size_t(i) * 211);
  }
  // A name longer than a record keeps (UDF's 255 bytes): written cut, and
  // said with its path on the disc.
  if (udf) add("BIG", std::string(150, 'l') + ".bin", 3333);
  script += "cdc /\n";
  for (int k = 0; k < 6; ++k) {
    const std::string folder = "S" + std::to_string(k);
    script += "mkdir " + folder + "\n";
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) add(folder, name, 40 + size_t(k) * 300);
    if (k == 0) {
      script += "mkdir N\n";
      add("S0/N", "n.txt", 2500);
    }
    script += "cdc /\n";
  }
  d.image = MakeImage(dir, udf, script,
                      [&](const std::string& image) { return test::IsoImage(dir / "src", image).Joliet().Made(); });
  return d;
}

// What a copy of the disc's root made and said.
struct BatchCopy {
  std::map<std::string, std::vector<uint8_t>> tree;  // path, bytes ("/" a folder)
  std::vector<std::string> said, results;
  int32_t notWritten = 0;
  size_t named = 0;
};

BatchCopy CopyInBatches(const std::string& image, int32_t batchFiles, int64_t unreadable) {
  const int32_t saved = TCopyData::batchFiles;
  TCopyData::batchFiles = batchFiles;
  const TScopeExit restore([saved] { TCopyData::batchFiles = saved; });
  BatchCopy copy;
  test::EmulatedVolume cd(image);
  cd.Open();
  platform::FaultRule bad;
  bad.first = bad.last = uint32_t(unreadable);
  cd.rig.emu->AddFault(bad);
  TSimpleWorkerHost host(&cd.volume);
  TCDFileDataReader data(cd.reader);
  THeadlessProgressRunner runner;
  TProgressRunner* savedRunner = SetProgressRunner(&runner);
  TScriptedMessageService boxes;
  boxes.fallback = {mrOk, false};
  for (int i = 0; i < 20; ++i)
    boxes.Then([](const TMessageRequest& r) {
      return TMessageAnswer{r.msg.find(" is not reading") != std::string::npos ? mrIgnore
                            : r.flags & mf::Yes                             ? mrYes
                                                                            : mrOk};
    });
  test::TempDir out;
  const TCopyRequest req = cd.CopyRequest(data, host, out.path().string(), cd.RootEntries());
  copy.named = CopySelectedObjects(req, copy.results, &copy.notWritten);
  SetProgressRunner(savedRunner);
  for (const auto& asked : boxes.asked) {
    std::string text = asked.request.msg;
    for (size_t at; (at = text.find(out.path().string())) != std::string::npos;)
      text.replace(at, out.path().string().size(), "<out>");
    copy.said.push_back(text);
  }
  std::sort(copy.results.begin(), copy.results.end());
  for (std::string& path : copy.results) path = path.substr(out.path().string().size());
  for (const auto& e : fs::recursive_directory_iterator(out.path()))
    copy.tree[fs::relative(e.path(), out.path()).string()] =
        e.is_directory() ? std::vector<uint8_t>{'/'} : test::ReadFileBytes(e.path());
  return copy;
}

// A copy that takes its files in batches (a folder split between them,
// many folders in one) writes and says what a copy of all in one batch
// does, on ISO 9660 and on UDF: every file byte for byte, the unreadable
// file of a later batch asked about and left, the folder whose record is
// damaged said, and the same results and counts.
TEST(CopyWorker, FilesTakenInBatchesAreWrittenAndSaidAsInOne) {
  VT_REQUIRE_TOOL("genisoimage");
  VT_REQUIRE_TOOL("mkudffs");
  VT_REQUIRE_TOOL("wrudf");
  for (const bool udf : {false, true}) {
    SCOPED_TRACE(udf ? "UDF" : "ISO 9660");
    test::TempDir dir;
    const BatchDisc disc = MakeBatchDisc(dir.path(), udf);
    // One byte of a record of S2 changed: its Joliet record's size (the
    // ISO 9660 record stands in), or its UDF identifier's tag.
    std::vector<uint8_t> image = test::ReadFileBytes(disc.image);
    if (udf) {
      test::hostile::UdfImage u(image);
      const auto fid = u.Find("S2/b.txt");
      ASSERT_TRUE(fid);
      image[fid->at + 38 + (image[fid->at + 36] | image[fid->at + 37] << 8) + 1] ^= 0x20;
    } else {
      test::hostile::IsoImage iso(image);
      const size_t record = iso.Record(true, "S2/b.txt");
      ASSERT_NE(record, 0u);
      iso.DamageSize(record);
    }
    test::WriteTextFile(disc.image, std::string(image.begin(), image.end()));
    const int64_t unreadable = DataSector(image, disc.files.at("BIG/f29.bin")) + 1;
    ASSERT_GT(unreadable, 0);

    const BatchCopy whole = CopyInBatches(disc.image, 1 << 20, unreadable);
    const BatchCopy batched = CopyInBatches(disc.image, 8, unreadable);
    EXPECT_EQ(batched.tree, whole.tree);
    EXPECT_EQ(batched.said, whole.said);
    EXPECT_EQ(batched.results, whole.results);
    EXPECT_EQ(batched.notWritten, whole.notWritten);
    EXPECT_EQ(batched.named, whole.named);

    // What both wrote: every file but the unreadable one, byte for byte.
    // Of S2, on ISO 9660 the damaged Joliet record's file under the name
    // its ISO 9660 record gives; on UDF, where the damaged identifier makes
    // the folder unreadable, nothing, once that is said.
    EXPECT_FALSE(batched.tree.count("BIG/f29.bin"));
    EXPECT_EQ(std::count(batched.said.begin(), batched.said.end(), "\\BIG\\f29.bin is not reading"), 1);
    EXPECT_TRUE(std::any_of(batched.said.begin(), batched.said.end(), [udf](const std::string& m) {
      return m.find(udf ? "Unable to read the folder \\S2\\" : "The folder \\S2\\ holds 1 damaged record") == 0;
    }));
    size_t files = 0;
    for (const auto& [path, bytes] : batched.tree) files += bytes != std::vector<uint8_t>{'/'};
    // The name cut is written, but not under its very name.
    EXPECT_EQ(batched.named, files - (udf ? 1 : 0));
    for (const auto& [path, bytes] : disc.files) {
      if (path == "BIG/f29.bin" || path.rfind(udf ? "S2/" : "S2/b.txt", 0) == 0 || path.size() > 100) continue;
      SCOPED_TRACE(path);
      ASSERT_TRUE(batched.tree.count(path));
      const std::vector<uint8_t>& got = batched.tree.at(path);
      EXPECT_TRUE(std::string(got.begin(), got.end()) == bytes);
    }
    if (udf) {
      const std::string cut = "BIG/" + std::string(130, 'l');
      ASSERT_TRUE(batched.tree.count(cut));
      const std::vector<uint8_t>& got = batched.tree.at(cut);
      EXPECT_TRUE(std::string(got.begin(), got.end()) == disc.files.at("BIG/" + std::string(150, 'l') + ".bin"));
      EXPECT_EQ(std::count_if(batched.said.begin(), batched.said.end(),
                              [&](const std::string& m) { return m.find("\\BIG\\" + std::string(130, 'l') + " was written as ") == 0; }),
                1);
    } else {
      ASSERT_TRUE(batched.tree.count("S2/B.TXT"));
      const std::vector<uint8_t>& got = batched.tree.at("S2/B.TXT");
      EXPECT_TRUE(std::string(got.begin(), got.end()) == disc.files.at("S2/b.txt"));
    }
  }
}

// The disc goes after every command count of a copy that takes its files
// in batches of eight, on ISO 9660 and on UDF: a removal in a later batch
// stops the copy as one in the first does, with nothing handed back, no
// temporary left and nothing written outside the destination.
TEST(CopyWorker, RemovalInAnyBatchStopsTheCopy) {
  VT_REQUIRE_TOOL("genisoimage");
  VT_REQUIRE_TOOL("mkudffs");
  VT_REQUIRE_TOOL("wrudf");
  const int32_t saved = TCopyData::batchFiles;
  TCopyData::batchFiles = 8;
  const TScopeExit restore([saved] { TCopyData::batchFiles = saved; });
  for (const bool udf : {false, true}) {
    SCOPED_TRACE(udf ? "UDF" : "ISO 9660");
    test::TempDir dir;
    const BatchDisc disc = MakeBatchDisc(dir.path(), udf);
    // mkudffs puts a "Non-Allocatable Space" file of its own in the root.
    SweepCopyRemovals(disc.image, disc.files.size() + (udf ? 1 : 0), dir.path(), 4);
  }
}

}  // namespace
}  // namespace vt
