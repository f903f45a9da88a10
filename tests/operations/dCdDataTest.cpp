// The copy worker's file data read through the disc reader of an analysed
// emulated disc: reads resumed at an offset land on the right bytes, and
// Mode 2 Form 2 files are copied whole.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <tuple>

#include "disc/model/kVolume.h"
#include "disc/reader/dCdAnalyse.h"
#include "disc/reader/dCdFile.h"
#include "foundation/kProgressApi.h"
#include "operations/dCdData.h"
#include "operations/kWorkerHost.h"
#include "operations/kCopFil.h"
#include "tests/disc/form2Disc.h"
#include "foundation/kMsgService.h"
#include "operations/dCopFil.h"
#include "tests/support/emulatedVolume.h"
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

  // Lent blocks: one at a time, each handed back once the output saw it.
  constexpr size_t kLent = 256 * 1024;
  std::vector<uint8_t> lentSpace(kLent + 4096);
  uint8_t* const lentBlock = reinterpret_cast<uint8_t*>(
      (reinterpret_cast<uintptr_t>(lentSpace.data()) + 4095) & ~uintptr_t(4095));
  int taken = 0, returned = 0, chunksInBlock = 0;
  bool lentOut = false;
  TBlockLender lender;
  lender.bytes = int64_t(kLent);
  lender.take = [&]() -> uint8_t* {
    EXPECT_FALSE(lentOut) << "a block taken before the last one came back";
    lentOut = true;
    ++taken;
    std::memset(lentBlock, 0xEE, kLent);
    return lentBlock;
  };
  lender.done = [&](uint8_t* block) {
    EXPECT_EQ(block, lentBlock);
    lentOut = false;
    ++returned;
  };

  TCDFileDataReader data(cd.reader);
  for (bool lend : {false, true})
  for (int64_t offset : {int64_t(0), int64_t(1), int64_t(2048), int64_t(102400), int64_t(150001), int64_t(290000)}) {
    SCOPED_TRACE(std::to_string(offset) + (lend ? " lent blocks" : ""));
    const fs::path out = dir / "out.bin";
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    int64_t reported = 0;
    taken = returned = chunksInBlock = 0;
    const auto toFile = [&](const uint8_t* p, int64_t n) {
      if (p >= lentBlock && p + n <= lentBlock + kLent) ++chunksInBlock;
      return WriteBufferToFile(fd, p, n);
    };
    EXPECT_EQ(data.CopyFileData(*files.at("big.bin"), offset, toFile, [&](int64_t n) { reported += n; },
                                lend ? &lender : nullptr),
              0);
    ::close(fd);
    const auto got = test::ReadFileBytes(out);
    EXPECT_TRUE(std::string(got.begin(), got.end()) == big.substr(size_t(offset)));
    EXPECT_EQ(reported, int64_t(big.size()) - offset);
    EXPECT_EQ(taken, returned);
    EXPECT_FALSE(lentOut);
    if (lend) {
      EXPECT_GE(taken, 2);  // 300000 bytes fill more than one block
      EXPECT_GE(chunksInBlock, 1);
    } else {
      EXPECT_EQ(taken, 0);
      EXPECT_EQ(chunksInBlock, 0);
    }

    if (offset < int64_t(small.size())) {
      std::string got;
      EXPECT_EQ(data.CopyFileData(*files.at("small.bin"), offset, [&](const uint8_t* p, int64_t n) {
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

// The disc goes after every command count of a copy through the disc
// reader: the copy stops and hands back nothing, leaves no temporary file,
// says that the drive is not ready at most once (and nothing twice), and
// writes nowhere but the destination.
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
  const auto outside = test::FolderState(dir.path());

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
      EXPECT_EQ(results.size(), 3u);
      return;
    }
    EXPECT_TRUE(results.empty());
    for (const auto& e : fs::recursive_directory_iterator(out.path()))
      EXPECT_NE(e.path().extension(), ".tmp") << e.path();
    test::ExpectNothingSaidTwice(boxes);
    EXPECT_EQ(test::FolderState(dir.path()), outside);
  };
  test::SweepRemovals(run, 60, 4);
}

}  // namespace
}  // namespace vt
