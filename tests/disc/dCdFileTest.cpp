// File and folder data through the disc reader of an analysed emulated disc:
// chunked copies with their write failures, rescue modes over an unreadable
// sector, Mode 2 Form 2 files that deliver more than their recorded size,
// path table locations and the directory read of the rescue mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>

#include "disc/fs/dISORead.h"
#include "disc/reader/dCdAnalyse.h"
#include "disc/reader/dCdFile.h"
#include "disc/reader/dCdRead.h"
#include "disc/scsi/dScsiAll.h"
#include "foundation/kBytes.h"
#include "foundation/kMsgService.h"
#include "foundation/kOptions.h"
#include "foundation/kProgressApi.h"
#include "foundation/kStreams.h"
#include "platform/pCdSector.h"
#include "tests/disc/emulatedRig.h"
#include "tests/disc/form2Disc.h"
#include "tests/support/heldBlocks.h"
#include "tests/support/isoImage.h"
#include "tests/support/testEnv.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

using test::Pattern;

// Builds an ISO image of the named files (genisoimage -J).
std::string MakeIso(const test::TempDir& dir, const std::vector<std::pair<std::string, std::string>>& files,
                    bool joliet = true) {
  const fs::path src = dir / "src";
  fs::create_directories(src);
  for (const auto& [name, data] : files) test::WriteTextFile(src / name, data);
  test::IsoImage image(src, dir / "disc.iso");
  if (joliet) image.Joliet();
  return image.Make();
}

struct AnalysedDisc {
  explicit AnalysedDisc(const std::string& disc, const std::string& model = "standard")
      : rig(model, disc), reader(rig.list.GetDrive(0)) {
    reader.Analyse();
  }
  // name -> (first sector, size) of the root's files.
  std::map<std::string, std::pair<int32_t, int64_t>> RootFiles() {
    std::map<std::string, std::pair<int32_t, int64_t>> out;
    TCDVolumeDisc disc(reader);
    if (reader.OpenDirectory(disc.GetRootDirectory(0)) != odRead) return out;
    TDirRecord e;
    while (reader.NextEntry(e)) out[e.Name.Str()] = {int32_t(ExtentSector(e.Extent)), e.Size};
    reader.CloseDirectory();
    return out;
  }
  test::EmulatedRig rig;
  TCDReader reader;
};

// Chunks gathered for one write reach the output also when a later one
// fails, so a retry that goes on from the output's size misses nothing; a
// file longer than one gathered block arrives whole.
TEST(DiscFileData, ChunksBeforeAFailureReachTheOutput) {
  VT_REQUIRE_TOOL("genisoimage");
  test::TempDir dir;
  const std::string big = Pattern(700000, 3);
  AnalysedDisc d(MakeIso(dir, {{"big.bin", big}}));
  const auto [first, size] = d.RootFiles()["big.bin"];
  ASSERT_GT(first, 0);
  std::string out;
  const TChunkWriter sink = [&](const uint8_t* p, int64_t n, const TBlockHold&) {
    out.append(reinterpret_cast<const char*>(p), size_t(n));
    return true;
  };
  EXPECT_EQ(d.reader.CopyFileData(first, sink, size, nullptr), 0);
  EXPECT_EQ(out.size(), big.size());
  EXPECT_TRUE(out == big);

  out.clear();
  platform::FaultRule rule;
  rule.first = rule.last = first + 64;  // the first sector of the third chunk
  d.rig.emu->AddFault(rule);
  EXPECT_FALSE(IsCommandOk(d.reader.Context().drive, d.reader.CopyFileData(first, sink, size, nullptr)));
  EXPECT_EQ(out.size(), size_t(2 * 65536));
  EXPECT_TRUE(big.compare(0, out.size(), out) == 0);
}

// In a block lent by the caller a file is read in transfers as large as the
// block and the drive allow (the emulated drive carries 512 KB a command),
// not in 64 KB chunks: three commands for 700,000 bytes in blocks of 256 KB.
TEST(DiscFileData, LentBlocksTakeWholeTransfers) {
  VT_REQUIRE_TOOL("genisoimage");
  test::TempDir dir;
  const std::string big = Pattern(700000, 5);
  AnalysedDisc d(MakeIso(dir, {{"big.bin", big}}));
  const auto [first, size] = d.RootFiles()["big.bin"];
  ASSERT_GT(first, 0);
  test::HeapLender lent(256 * 1024);
  const TBlockLender& lender = lent.lender;
  std::string out;
  std::vector<int64_t> writes;
  const TChunkWriter sink = [&](const uint8_t* p, int64_t n, const TBlockHold&) {
    writes.push_back(n);
    out.append(reinterpret_cast<const char*>(p), size_t(n));
    return true;
  };
  d.rig.emu->ClearLog();
  EXPECT_EQ(d.reader.CopyFileData(first, sink, size, nullptr, &lender), 0);
  EXPECT_TRUE(out == big);
  EXPECT_EQ(writes, (std::vector<int64_t>{262144, 262144, 700000 - 2 * 262144}));
  int reads = 0;
  for (const auto& c : d.rig.emu->Log()) reads += (c.cdb[0] == 0xBE && (c.cdb[9] & 0x10)) || c.cdb[0] == 0x28;
  EXPECT_EQ(reads, 3);
  EXPECT_EQ(d.reader.Context().bufferBytes, kTransferSize) << "the reader's own buffer is put back";
}

// A drive that lets no bit of its read retry count change is not asked for
// the count around every folder; one that does still has it set for the
// folder's reading and put back after.
TEST(DiscFileData, FolderReadsSetTheRetryCountOnlyWhereItChanges) {
  VT_REQUIRE_TOOL("genisoimage");
  test::TempDir dir;
  const std::string iso = MakeIso(dir, {{"a.bin", "a"}});
  for (const auto& [model, fixed] : {std::pair{"fixed-recovery", true}, std::pair{"standard", false}}) {
    SCOPED_TRACE(model);
    AnalysedDisc d(iso, model);
    TCDVolumeDisc disc(d.reader);
    // A count other than the one folders are read with.
    SetReadRetryCount(d.reader.Context(), 5);
    uint8_t before = 0, after = 0;
    ASSERT_TRUE(TryGetReadRetryCount(d.reader.Context(), before));
    if (!fixed) {
      EXPECT_EQ(before, 5);
    }
    for (int round = 0; round < 2; ++round) {
      d.rig.emu->ClearLog();
      ASSERT_EQ(d.reader.OpenDirectory(disc.GetRootDirectory(0)), odRead);
      d.reader.CloseDirectory();
      int senses = 0, selects = 0;
      for (const auto& c : d.rig.emu->Log()) {
        senses += c.cdb[0] == 0x5A || c.cdb[0] == 0x1A;
        selects += c.cdb[0] == 0x55 || c.cdb[0] == 0x15;
      }
      if (fixed) {
        EXPECT_EQ(senses + selects, 0);
      } else {
        EXPECT_EQ(selects, 2) << "set for the folder and put back";
      }
    }
    ASSERT_TRUE(TryGetReadRetryCount(d.reader.Context(), after));
    EXPECT_EQ(after, before);
  }
}

TEST(DiscFileData, CopiesAndSmallReads) {
  VT_REQUIRE_TOOL("genisoimage");
  test::TempDir dir;
  const std::string big = Pattern(200000, 1), small = Pattern(3000, 2);
  AnalysedDisc d(MakeIso(dir, {{"big.bin", big}, {"small.bin", small}, {"empty.bin", ""}}));
  ASSERT_EQ(d.reader.ReaderCount(), 1);
  auto files = d.RootFiles();
  ASSERT_EQ(files.size(), 3u);

  std::string out;
  int writes = 0;
  int64_t reported = 0;
  int chunks = 0;
  const TChunkWriter sink = [&](const uint8_t* p, int64_t n, const TBlockHold&) {
    ++writes;
    out.append(reinterpret_cast<const char*>(p), size_t(n));
    return true;
  };
  const TBytesEvent count = [&](int64_t n) { reported += n, ++chunks; };
  EXPECT_EQ(d.reader.CopyFileData(files["big.bin"].first, sink, int64_t(big.size()), count), 0);
  EXPECT_EQ(out, big);
  EXPECT_EQ(chunks, 4) << "progress for each 65536-byte chunk";
  EXPECT_EQ(writes, 1) << "the chunks reach the output together";
  EXPECT_EQ(reported, int64_t(big.size()));

  // A file of size 0 is neither read nor written.
  writes = 0;
  EXPECT_EQ(d.reader.CopyFileData(files["empty.bin"].first, sink, 0, count), 0);
  EXPECT_EQ(writes, 0);

  // A failed write ends the copy at once.
  writes = 0;
  const TChunkWriter full = [&](const uint8_t*, int64_t, const TBlockHold&) { return ++writes, false; };
  EXPECT_EQ(d.reader.CopyFileData(files["big.bin"].first, full, int64_t(big.size()), nullptr), dr::kWriteFailed);
  EXPECT_EQ(writes, 1);

  // A file that fits one chunk is read without progress calls, and no byte
  // lands after the size asked for.
  Bytes buffer(small.size() + 64, 0xA5);
  int64_t total = 0;
  int progress = 0;
  EXPECT_EQ(d.reader.ReadFileToBuffer(files["small.bin"].first, uint32_t(small.size()), total, buffer.data(),
                                      [&](int64_t) { ++progress; }),
            0);
  EXPECT_EQ(total, int64_t(small.size()));
  EXPECT_EQ(progress, 0);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + long(small.size())), small);
  for (size_t i = small.size(); i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xA5) << "written past the size";

  // No buffer: stopped; no reader mounted: 0 without reading.
  EXPECT_EQ(d.reader.ReadFileToBuffer(files["small.bin"].first, 10, total, nullptr, nullptr), dr::kStop);
  TCDReader none(nullptr);
  EXPECT_EQ(none.ReadFileToBuffer(20, 10, total, buffer.data(), nullptr), 0);
  EXPECT_FALSE(none.ReadExtentToBuffer(20 << 8, 1, buffer.data()));
  EXPECT_EQ(none.OpenDirectory(20 << 8), odFailed);
}

TEST(DiscFileData, RescueModesOverAnUnreadableSector) {
  VT_REQUIRE_TOOL("genisoimage");
  const std::string content = Pattern(70 * 2048 + 100, 3);
  struct Case {
    const char* name;
    uint8_t mode;
    bool overread;
    uint8_t badQuality;
    bool badSectorInOutput;
    bool zeroed;
  };
  const Case cases[] = {
      {"skip", rsSkip, false, cqNotRead, false, false},
      {"as is", rsAsIs, false, cqDamaged, true, false},
      {"fill by zeroes", rsFillZeroes, true, cqDamaged, true, true},
      {"fill without overread skips", rsFillZeroes, false, cqNotRead, false, false},
  };
  // Each mode also with blocks lent for the chunks to land in: the output
  // is the same, and every block lent comes back once.
  for (const Case& c : cases) for (const bool lend : {false, true}) {
    SCOPED_TRACE(std::string(c.name) + (lend ? " lent" : ""));
    test::TempDir dir;
    AnalysedDisc d(MakeIso(dir, {{"damaged.bin", content}}));
    test::HeapLender lent(4 * 65536);
    const TBlockLender& lender = lent.lender;
    const auto [first, size] = d.RootFiles()["damaged.bin"];
    ASSERT_GT(first, 0);
    platform::FaultRule rule;
    rule.first = rule.last = first + 40;
    d.rig.emu->AddFault(rule);
    d.reader.SetRescueTuning({1, 0, 0, c.overread});
    std::vector<std::pair<uint8_t, int64_t>> chunks;
    d.reader.SetChunkEvent([&](uint8_t q, int64_t n) { chunks.emplace_back(q, n); });
    std::string out;
    const TDriveResult r = d.reader.RescueFileData(first, c.mode, size, [&](const uint8_t* p, int64_t n, const TBlockHold&) {
      out.append(reinterpret_cast<const char*>(p), size_t(n));
      return true;
    }, lend ? &lender : nullptr);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(lent.Out(), 0) << "every block lent comes back";
    EXPECT_EQ(lent.taken == 0, !lend);
    int bad = 0;
    for (const auto& [q, n] : chunks)
      if (q != cqComplete) {
        ++bad;
        EXPECT_EQ(q, c.badQuality);
        EXPECT_EQ(n, 2048);
      }
    EXPECT_EQ(bad, 1);
    EXPECT_EQ(d.reader.GetChunkQuality(), c.badQuality) << "the last damaged chunk's quality";
    const size_t at = 40 * 2048;
    if (c.badSectorInOutput) {
      ASSERT_EQ(out.size(), content.size());
      EXPECT_EQ(out.substr(0, at), content.substr(0, at));
      EXPECT_EQ(out.substr(at + 2048), content.substr(at + 2048));
      if (c.zeroed) {
        EXPECT_EQ(out.substr(at, 2048), std::string(2048, '\0'));
      }
    } else {
      EXPECT_EQ(out, content.substr(0, at) + content.substr(at + 2048));
    }
  }
}

TEST(DiscFileData, RescueEndsWhenTheDiscIsGone) {
  VT_REQUIRE_TOOL("genisoimage");
  test::TempDir dir;
  const std::string content = Pattern(200000, 5);
  AnalysedDisc d(MakeIso(dir, {{"file.bin", content}}));
  const auto [first, size] = d.RootFiles()["file.bin"];
  ASSERT_GT(first, 0);
  d.reader.SetRescueTuning({1, 0, 0, false});
  int chunks = 0;
  d.reader.SetChunkEvent([&](uint8_t, int64_t) {
    if (++chunks == 1) d.rig.emu->RemoveDisc();
  });
  TScriptedMessageService boxes;
  std::string out;
  EXPECT_EQ(d.reader.RescueFileData(first, rsSkip, size, [&](const uint8_t* p, int64_t n, const TBlockHold&) {
    out.append(reinterpret_cast<const char*>(p), size_t(n));
    return true;
  }), dr::kStop);
  EXPECT_EQ(chunks, 2);
  EXPECT_EQ(out, content.substr(0, 65536));
  ASSERT_EQ(boxes.asked.size(), 1u);
  EXPECT_EQ(boxes.asked[0].request.msg, "Drive is not ready. Process is terminated");
}

TEST(DiscFileData, Form2FileStaysInsideItsBuffer) {
  VT_REQUIRE_TOOL("genisoimage");
  test::TempDir dir;
  const std::string recorded = Pattern(3 * 2048, 4);
  const test::Form2Disc xa = test::MakeForm2Disc(dir, {{"video.dat", recorded}}, {"video.dat"});
  const std::string& expected = xa.streams.at("video.dat");
  ASSERT_EQ(expected.size(), 3u * 2324);
  AnalysedDisc d(xa.cue);
  ASSERT_EQ(d.reader.ReaderCount(), 1);
  const auto [first, size] = d.RootFiles()["VIDEO.DAT"];
  ASSERT_EQ(size, 3 * 2048);

  Bytes buffer(size_t(size) + 512, 0x5A);
  int64_t total = 0;
  EXPECT_EQ(d.reader.ReadFileToBuffer(first, uint32_t(size), total, buffer.data(), nullptr), 0);
  EXPECT_EQ(total, size);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + long(size)), expected.substr(0, size_t(size)));
  for (size_t i = size_t(size); i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0x5A) << "written past the buffer";

  std::fill(buffer.begin(), buffer.end(), 0x5A);
  EXPECT_TRUE(d.reader.ReadExtentToBuffer(uint32_t(first) << 8, 3, buffer.data()));
  for (size_t i = 3 * 2048; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0x5A) << "written past the blocks";

  // A copy keeps every delivered byte: 2324 for each sector.
  std::string out;
  EXPECT_EQ(d.reader.CopyFileData(first, [&](const uint8_t* p, int64_t k, const TBlockHold&) {
    out.append(reinterpret_cast<const char*>(p), size_t(k));
    return true;
  }, size, nullptr), 0);
  ASSERT_EQ(out.size(), expected.size());
  EXPECT_TRUE(out == expected);
}

// A Mode 1 track holds Mode 1 sectors only: once a file's first sector is
// found to be one, the other files of that track are read without asking
// again. A later session's volume also lists files of an earlier track,
// here a CD-ROM XA track with a Form 1 and a Form 2 file: each of those is
// still asked about, and delivers what its sectors hold.
TEST(DiscFileData, SectorKindAskedOncePerMode1TrackAndForEveryFileElsewhere) {
  VT_REQUIRE_TOOL("genisoimage");
  test::TempDir dir;
  const std::map<std::string, std::string> old = {{"FORM1.DAT", Pattern(2 * 2048, 6)},
                                                  {"FORM2.DAT", Pattern(3 * 2048, 7)}};
  const test::Form2Disc xa = test::MakeForm2Disc(dir, old, {"FORM2.DAT"});
  const int32_t next = int32_t(fs::file_size(dir / "xa.iso") / 2048) + 11400;
  fs::create_directories(dir / "s2");
  const std::map<std::string, std::string> added = {
      {"NEW1.DAT", Pattern(5000, 8)}, {"NEW2.DAT", Pattern(70000, 9)}, {"NEW3.DAT", Pattern(1, 10)}};
  for (const auto& [name, data] : added) test::WriteTextFile(dir / "s2" / name, data);
  ASSERT_FALSE(test::IsoImage(dir / "s2", dir / "s2.iso").Session(0, next).After(dir / "xa.iso").Make().empty());
  test::WriteTextFile(dir / "two.cue",
                      "FILE \"xa.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                      "REM SESSION 02\nFILE \"s2.iso\" BINARY\n  TRACK 02 MODE1/2048\n    INDEX 01 00:00:00\n");
  AnalysedDisc d((dir / "two.cue").string());
  ASSERT_EQ(d.reader.GetSessionCount(), 2);
  const auto files = d.RootFiles();
  ASSERT_EQ(files.size(), 5u);

  // The files in an order that asks of the XA track between Mode 1 files;
  // what each delivers, and the header probes (READ CD of a header alone)
  // sent for it.
  const struct {
    const char* name;
    std::string expected;
    int probes;
  } cases[] = {
      {"NEW1.DAT", added.at("NEW1.DAT"), 1},     // the track's first file: asked
      {"FORM2.DAT", xa.streams.at("FORM2.DAT"), 1},  // 2324 bytes a sector
      {"NEW2.DAT", added.at("NEW2.DAT"), 0},
      {"FORM1.DAT", old.at("FORM1.DAT"), 1},
      {"NEW3.DAT", added.at("NEW3.DAT"), 0},
      {"FORM2.DAT", xa.streams.at("FORM2.DAT"), 1},  // asked again after Form 1
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [first, size] = files.at(c.name);
    d.rig.emu->ClearLog();
    std::string out;
    EXPECT_EQ(d.reader.CopyFileData(first, [&](const uint8_t* p, int64_t k, const TBlockHold&) {
      out.append(reinterpret_cast<const char*>(p), size_t(k));
      return true;
    }, size, nullptr), 0);
    EXPECT_TRUE(out == c.expected) << out.size() << " bytes against " << c.expected.size();
    int probes = 0;
    for (const platform::LoggedCommand& cmd : d.rig.emu->Log())
      probes += cmd.cdb[0] == 0xBE && cmd.cdb[9] == 0x20;
    EXPECT_EQ(probes, c.probes);
  }
}

TEST(DiscFileData, PathTablesAndDirectoryReads) {
  VT_REQUIRE_TOOL("genisoimage");
  for (bool joliet : {true, false}) {
    SCOPED_TRACE(joliet ? "joliet" : "primary only");
    test::TempDir dir;
    const std::string iso = MakeIso(dir, {{"a.txt", "a"}}, joliet);
    const Bytes image = test::ReadFileBytes(iso);
    AnalysedDisc d(iso);
    ASSERT_EQ(d.reader.ReaderCount(), 1);
    uint32_t l = 7, m = 7, size = 7;
    ASSERT_TRUE(d.reader.GetPathTableLocation(2, l, m, size));
    const ByteSpan pvd(&image[16 * 2048], 2048);
    EXPECT_EQ(l, ReadLE32(pvd, 140) << 8);
    EXPECT_EQ(m, ReadBE32(pvd, 148) << 8);
    EXPECT_EQ(size, ReadLE32(pvd, 132));
    l = m = size = 7;
    EXPECT_EQ(d.reader.GetPathTableLocation(3, l, m, size), joliet);
    if (joliet) {
      const ByteSpan svd(&image[17 * 2048], 2048);
      EXPECT_EQ(l, ReadLE32(svd, 140) << 8 | efJoliet);
      EXPECT_EQ(m, ReadBE32(svd, 148) << 8 | efJoliet);
    } else {
      EXPECT_EQ(l + m + size, 21u) << "outputs untouched";
    }
    EXPECT_FALSE(d.reader.GetPathTableLocation(1, l, m, size));

    // Rescue mode reads directories tolerantly and sets the quality; quick
    // read keeps the plain read, which leaves the quality alone.
    const uint32_t root = d.reader.GetPathTableLocation(2, l, m, size) ? TCDVolumeDisc(d.reader).GetRootDirectory(0) : 0;
    d.reader.SetRescueMode(true);
    d.reader.SetRescueTuning({1, 0, 0, false});
    const uint8_t before = d.reader.GetChunkQuality();
    ASSERT_NE(before, cqComplete);
    d.reader.SetQuickRead(true);
    EXPECT_EQ(d.reader.OpenDirectory(root), odRead);
    EXPECT_EQ(d.reader.GetChunkQuality(), before);
    d.reader.SetQuickRead(false);
    EXPECT_EQ(d.reader.OpenDirectory(root), odRead);
    EXPECT_EQ(d.reader.GetChunkQuality(), cqComplete);
    // A forced-scan format chosen on the UDF Reader page (for this run):
    // folders are not read.
    SetOptionValue(TOption::urForceScanComboList, 1);
    EXPECT_EQ(d.reader.OpenDirectory(root), odFailed);
    SetOptionValue(TOption::urForceScanComboList, 0);
    EXPECT_EQ(d.reader.OpenDirectory(root), odRead);
  }
}

// What a reader throws for a failed read or bad data reads as a folder or a
// file not read, in plain and rescue reading alike; anything else (a fault
// of the program) goes on to the caller as it was thrown, and is never taken
// for damage.
TEST(DiscFileData, OnlyFailedReadsAndBadDataReadAsDamage) {
  VT_REQUIRE_TOOL("genisoimage");
  test::TempDir dir;
  const std::string data = Pattern(5000, 4);
  const std::string iso = MakeIso(dir, {{"a.bin", data}});
  struct Case {
    const char* what;
    std::function<void()> raise;
    bool damage;
  };
  const Case cases[] = {
      {"Stream read error", [] { throw EStreamError("Stream read error"); }, true},
      {"Section too large", [] { throw EBadData("Section too large"); }, true},
      {"std::bad_alloc", [] { throw std::bad_alloc(); }, false},
      {"broken invariant", [] { throw std::logic_error("broken invariant"); }, false},
  };
  for (const Case& c : cases) {
    for (const std::string step : {"folder", "rescue folder", "file", "rescue file"}) {
      SCOPED_TRACE(std::string(c.what) + ", " + step);
      AnalysedDisc d(iso);
      const int32_t file = step.find("file") != std::string::npos ? d.RootFiles()["a.bin"].first : 0;
      const uint32_t root = TCDVolumeDisc(d.reader).GetRootDirectory(0);
      if (step.rfind("rescue", 0) == 0) {
        d.reader.SetRescueMode(true);
        d.reader.SetRescueTuning({1, 0, 0, false});
      }
      // The next read command throws.
      bool armed = true;
      d.rig.list.GetDrive(0)->OnBeforeCommand = [&](TScsiDrive&, const uint8_t* cdb, uint8_t, void*, uint32_t,
                                                    uint8_t, int32_t) {
        if (armed && (cdb[0] == 0x28 || cdb[0] == 0xA8 || cdb[0] == 0xBE)) {
          armed = false;
          c.raise();
        }
      };
      const TChunkWriter sink = [](const uint8_t*, int64_t, const TBlockHold&) { return true; };
      bool damaged = false;
      const std::exception_ptr error = RunCatchingAll([&] {
        if (step == "folder" || step == "rescue folder")
          damaged = d.reader.OpenDirectory(root) == odFailed;
        else if (step == "file")
          damaged = d.reader.CopyFileData(file, sink, int64_t(data.size()), nullptr) != 0;
        else
          damaged = d.reader.RescueFileData(file, rsSkip, int64_t(data.size()), sink) != 0 ||
                    d.reader.GetChunkQuality() != cqComplete;
      });
      d.rig.list.GetDrive(0)->OnBeforeCommand = nullptr;
      EXPECT_FALSE(armed) << "no read was made";
      if (c.damage) {
        EXPECT_FALSE(error) << InternalErrorLine(error);
        EXPECT_TRUE(damaged);
      } else {
        EXPECT_EQ(InternalErrorLine(error), std::string("The operation stopped on an internal error: ") + c.what);
      }
    }
  }
}

}  // namespace
}  // namespace vt
