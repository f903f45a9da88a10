// The rescue worker against an emulated drive holding a genisoimage disc with
// an unreadable sector: what each overread mode writes, the report and the
// summary, folder rescue, the overwrite question, Cancel and a removed disc,
// and the drive left as it was found. The tables and report texts are checked
// on their own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "disc/reader/dCdFile.h"
#include "disc/reader/dCdRead.h"
#include "foundation/kOptions.h"
#include "operations/dRescue.h"
#include "tests/disc/emulatedRig.h"
#include "tests/operations/fileSizeLimit.h"
#include "tests/shell/shellRig.h"
#include "tests/support/isoImage.h"
#include "tests/support/removalSweep.h"
#include "tests/support/testEnv.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
constexpr TFolderId kEntry = 1 << 16;
constexpr int64_t kDamagedSize = 70 * 2048 + 100;
constexpr int32_t kBadSector = 40;  // of damaged.bin

// --- Tables ------------------------------------------------------------------

struct SpeedCase {
  uint32_t maxSpeed;
  int32_t cls;
};
class RescueSpeedClass : public testing::TestWithParam<SpeedCase> {};
TEST_P(RescueSpeedClass, FallsInItsClass) { EXPECT_EQ(SpeedClass(GetParam().maxSpeed), GetParam().cls); }
INSTANTIATE_TEST_SUITE_P(Drives, RescueSpeedClass,
                         testing::Values(SpeedCase{0, 0}, SpeedCase{500, 0}, SpeedCase{4 * 176, 0},
                                         SpeedCase{6 * 176 - 1, 0}, SpeedCase{6 * 176, 1}, SpeedCase{7056, 8},
                                         SpeedCase{51 * 176, 8}, SpeedCase{9152, 9}, SpeedCase{60000, 9}));

struct SizeCase {
  int64_t size;
  int32_t percent;
  int64_t read;
};
class RescueRecoverSize : public testing::TestWithParam<SizeCase> {};
TEST_P(RescueRecoverSize, ReadsThePercentage) {
  EXPECT_EQ(RecoverSize(GetParam().size, GetParam().percent), GetParam().read);
}
INSTANTIATE_TEST_SUITE_P(Sizes, RescueRecoverSize,
                         testing::Values(SizeCase{1001, 50, 501}, SizeCase{1001, 100, 1001}, SizeCase{0, 50, 0},
                                         SizeCase{3000000000, 50, 1500000000}, SizeCase{999, 1, 10},
                                         SizeCase{2147483747, 10, 214748370}));

TEST(RescueTables, DefaultBarsAndLevels) {
  test::OptionScope options;
  // Retry and force bars at 75, jump at 150, speed at 1.
  EXPECT_EQ(RescueRetries(RescueBarLevel(TOption::RetryBar)), 10);
  EXPECT_EQ(RescueRecoverRetries(RescueBarLevel(TOption::ForceBar)), 32);
  EXPECT_EQ(RescueStepBackRetries(RescueBarLevel(TOption::JumpBar)), 0);
  for (int32_t cls = 0; cls < 10; ++cls) EXPECT_EQ(RescueReadSpeed(cls, RescueBarLevel(TOption::SpeedBar)), -1);
  EXPECT_EQ(RescueReadSpeed(9, 8), 7040);
  EXPECT_EQ(RescueReadSpeed(0, 0), 176);
  EXPECT_EQ(RescueRetries(9), 16);
  EXPECT_EQ(RescueRecoverRetries(1), 4);
  EXPECT_EQ(RescueStepBackRetries(9), 10);
}

// --- Report ------------------------------------------------------------------

TEST(RescueReport, PercentAndRangeLines) {
  // Adjacent damaged chunks join into one range.
  EXPECT_EQ(BadRangeLines({{0, 65536}, {65536, 131072}}, 0), (std::vector<std::string>{"Bytes 1 ... 131072 unrecovered"}));
  EXPECT_EQ(BadRangeLines({{10, 20}, {30, 40}}, 2),
            (std::vector<std::string>{"Bytes 11 ... 20 filled by zeroes", "Bytes 31 ... 40 filled by zeroes"}));
  EXPECT_EQ(BadRangeLines({{10, 20}}, 1), (std::vector<std::string>{"Bytes 11 ... 20 read \"as-is\""}));
  const int64_t big = 5000000000;
  EXPECT_EQ(BadRangeLines({{big - 2048, big}}, 0),
            (std::vector<std::string>{"Bytes 4999997953 ... 5000000000 unrecovered"}));
  EXPECT_TRUE(BadRangeLines({}, 0).empty());

  EXPECT_EQ(RecoveredPercent(1000, 50, {{0, 100}}), 40);
  EXPECT_EQ(RecoveredPercent(1000, 100, {}), 100);
  EXPECT_EQ(RecoveredPercent(0, 100, {{0, 1}}), 100);
  // Without damage the line shows the percentage asked for.
  EXPECT_EQ(RescuedFileLines("\\a.bin", 1000, 50, {}, 0), (std::vector<std::string>{"\\a.bin ... 50% recovered"}));
  EXPECT_EQ(RescuedFileLines("\\a.bin", 1000, 50, {{0, 100}}, 0),
            (std::vector<std::string>{"\\a.bin ... 40% recovered", "Bytes 1 ... 100 unrecovered"}));
}

TEST(RescueReport, StateAndSummary) {
  EXPECT_EQ(NextRescueState(rsAllComplete, cqComplete, 0), rsAllComplete);
  EXPECT_EQ(NextRescueState(rsAllComplete, cqDamaged, rsFillZeroes), rsSomeZeroFilled);
  EXPECT_EQ(NextRescueState(rsAllComplete, cqDamaged, rsAsIs), rsSomeAsIs);
  EXPECT_EQ(NextRescueState(rsSomeZeroFilled, cqNotRead, rsFillZeroes), rsSomeUnrecovered);
  EXPECT_EQ(NextRescueState(rsSomeUnrecovered, cqDamaged, rsAsIs), rsSomeUnrecovered);
  EXPECT_EQ(RescueSummary(rsAllComplete, 100), "All files recovered completely.");
  EXPECT_EQ(RescueSummary(rsAllComplete, 40), "All files recovered on 40%");
  EXPECT_EQ(RescueSummary(rsSomeAsIs, 100), "Some files recovered with sectors read \"as-is\".");
}

// --- The worker on an emulated disc --------------------------------------------

using test::Pattern;

// The headless dialog, keeping panel 0's text as the worker left it and
// forgetting the form once it is gone.
class RecordingRunner : public THeadlessProgressRunner {
 public:
  int Execute(const TProgressRequest& request) override {
    TProgressRequest wrapped = request;
    wrapped.onExecute = [&](IProgressForm& f) {
      form = dynamic_cast<THeadlessProgressForm*>(&f);
      const int result = request.onExecute(f);
      lastPanel0 = f.GetPanel(0)->GetText();
      lastBar = {f.GetPanel(0)->GetValue(), f.GetPanel(0)->GetValueMax()};
      return result;
    };
    const int result = THeadlessProgressRunner::Execute(wrapped);
    form = nullptr;
    return result;
  }
  THeadlessProgressForm* form = nullptr;
  std::string lastPanel0;
  std::pair<int64_t, int64_t> lastBar;  // panel 0's value and maximum
};

// The disc of a rig: a Joliet disc of genisoimage, or a CD-RW volume of
// mkudffs whose files wrudf wrote.
enum class Maker { Genisoimage, Wrudf };

struct RescueRig {
  test::OptionScope options;
  test::TempDir dir;
  fs::path image = dir / "d.img";
  std::map<std::string, std::string> files;
  std::unique_ptr<test::EmulatedRig> rig;
  std::unique_ptr<TCDReader> reader;
  std::unique_ptr<TCDVolumeDisc> disc;
  TVolume volume;
  TSimpleWorkerHost host{&volume};
  TFileCollection root;
  RecordingRunner runner;
  std::function<void()> onCommand;  // before every drive command
  int commands = 0;

  RescueRig()
      : RescueRig({{"damaged.bin", Pattern(kDamagedSize, 1)},
                   {"good.txt", "good data"},
                   {"big.bin", Pattern(700000, 2)},
                   {"Docs/inner.txt", Pattern(5000, 3)},
                   {"Docs/Sub/deep.txt", "deep"}}) {}
  explicit RescueRig(std::map<std::string, std::string> tree, Maker maker = Maker::Genisoimage)
      : files(std::move(tree)) {
    std::vector<std::string> names;
    for (const auto& [name, data] : files) {
      fs::create_directories((dir / "src" / name).parent_path());
      test::WriteTextFile(dir / "src" / name, data);
      names.push_back(name);
    }
    if (maker == Maker::Genisoimage) {
      test::IsoImage(dir / "src", image).Joliet().Make();
    } else {
      const auto r = test::Run({"mkudffs", "-b", "2048", "--media-type=cdrw", "--udfrev=2.01", "--noefe",
                                "--label=RESCUE", image.string(), "3000"});
      EXPECT_EQ(r.exitCode, 0) << r.err;
      const auto w = test::Run({"wrudf", image.string()}, "y\n" + test::WrudfCommands(names) + "quit\n", dir / "src");
      EXPECT_EQ(w.exitCode, 0) << w.out << w.err;
    }
    rig = std::make_unique<test::EmulatedRig>("standard", image.string());
    reader = std::make_unique<TCDReader>(rig->list.GetDrive(0));
    reader->Analyse();
    disc = std::make_unique<TCDVolumeDisc>(*reader);
    // A UDF volume has no path table: its folders are read one by one.
    if (maker == Maker::Genisoimage) EXPECT_EQ(volume.BuildFromDisc(*disc), TVolumeBuild::Built);
    else EXPECT_EQ(volume.BuildFromFolderReading(*disc, nullptr), TVolumeBuild::Built);
    EXPECT_TRUE(volume.FillCollection(&root, kEntry, nullptr, nullptr, nullptr));
    // As the coordinator's busy callback: the worker's progress hook, then
    // dr::kStop once a Cancel was asked for.
    rig->list.SetCommandHook([this](TScsiDrive&) -> TDriveResult {
      ++commands;
      if (onCommand) onCommand();
      if (host.OnBusyProgress) host.OnBusyProgress();
      return host.CancelRequested ? dr::kStop : dr::kOk;
    });
    SetProgressRunner(&runner);
    fs::create_directory(dir / "out");
  }
  ~RescueRig() { SetProgressRunner(nullptr); }

  int32_t Item(const std::string& name) {
    for (int32_t i = 0; i < root.FileCount(); ++i)
      if (root.GetName(i) == name) return i;
    for (int32_t i = 0; i < root.FolderCount(); ++i)
      if (root.GetName(-1 - i) == name) return -1 - i;
    ADD_FAILURE() << name;
    return 0;
  }
  int32_t FirstSector(const std::string& name) { return int32_t(ExtentSector(root.GetFlags(Item(name)))); }
  void Fault(const std::string& name, int32_t sector, platform::FaultKind kind = platform::FaultKind::Sense) {
    platform::FaultRule rule;
    rule.kind = kind;
    rule.first = rule.last = FirstSector(name) + sector;
    rig->emu->AddFault(rule);
  }
  // A fault at the sector of the disc that holds the bytes of a file from
  // `piece` * 2048 on, found in the image by its bytes: where the file
  // system put them, whatever it is.
  void DataFault(const std::string& name, int32_t piece, platform::FaultKind kind = platform::FaultKind::Sense) {
    const std::string& data = files.at(name);
    const std::string bytes = data.substr(size_t(piece) * 2048, 2048);
    const auto disc = test::ReadFileBytes(image);
    int32_t found = -1;
    for (size_t at = 0; at + bytes.size() <= disc.size() && found < 0; at += 2048)
      if (std::equal(bytes.begin(), bytes.end(), disc.begin() + long(at), [](char a, uint8_t b) { return uint8_t(a) == b; }))
        found = int32_t(at / 2048);
    ASSERT_GE(found, 0) << name << " piece " << piece << " is not on the disc";
    rig->emu->AddFault({kind, found, found, {}, 0});
  }
  std::vector<std::string> Rescue(std::initializer_list<std::string> names, const fs::path& destination = {}) {
    TRescueRequest req;
    req.volume = &volume;
    req.reader = reader.get();
    req.host = &host;
    req.destination = (destination.empty() ? dir / "out" : destination).string();
    req.source = &root;
    for (const std::string& n : names) {
      const int32_t item = Item(n);
      (item < 0 ? req.folderIndices : req.fileIndices).push_back(item);
    }
    std::vector<std::string> results = {"stale"};
    RescueSelectedObjects(req, results);
    // Everything the run changed is put back.
    EXPECT_FALSE(host.CancelRequested);
    EXPECT_FALSE(host.OnBusyProgress);
    EXPECT_FALSE(host.OnDiscRemoved);
    EXPECT_FALSE(reader->GetChunkEvent());
    EXPECT_FALSE(reader->GetRescueMode());
    return results;
  }
  std::string Out(const std::string& name) {
    const fs::path p = dir / "out" / name;
    if (!fs::exists(p)) return "<missing>";
    const auto bytes = test::ReadFileBytes(p);
    return std::string(bytes.begin(), bytes.end());
  }
  std::vector<std::string> Leftovers() {
    std::vector<std::string> tmp;
    for (const auto& e : fs::recursive_directory_iterator(dir / "out"))
      if (e.path().extension() == ".tmp") tmp.push_back(e.path().string());
    return tmp;
  }
  bool Logged(const std::string& line) {
    return std::find(runner.lastLog.begin(), runner.lastLog.end(), line) != runner.lastLog.end();
  }
  // Panel 0's text while the dialog runs, and as the worker left it after.
  std::string Panel0() { return runner.form ? runner.form->Panel(0).GetText() : runner.lastPanel0; }
};

// Each overread mode over an unreadable sector at the start, in the middle
// and at the (partial) end of a file, on a Joliet disc and on a UDF disc:
// what is on disk, which bytes are zeros and what the report says agree.
// With "Not used" the file is kept without the piece it could not read.
TEST(RescueWorker, EachOverreadModeWritesWhatItReports) {
  VT_REQUIRE_TOOL("genisoimage");
  VT_REQUIRE_TOOL("mkudffs");
  VT_REQUIRE_TOOL("wrudf");
  struct Mode {
    const char* name;
    int32_t mode;
    platform::FaultKind fault;
    const char* word;
    const char* summary;
  };
  const Mode modes[] = {
      {"not used", 0, platform::FaultKind::Sense, " unrecovered", "Some files recovered partially or unrecovered."},
      // Readable only as the drive salvages it (the TB bit): the bytes it gives are kept.
      {"as is", 1, platform::FaultKind::NeedsTb, " read \"as-is\"", "Some files recovered with sectors read \"as-is\"."},
      {"fill by zeroes", 2, platform::FaultKind::Sense, " filled by zeroes",
       "Some files recovered with sectors filled by zeroes."},
  };
  const int32_t lastSector = int32_t((kDamagedSize - 1) / 2048);
  const std::map<std::string, std::string> tree = {{"damaged.bin", Pattern(kDamagedSize, 1)}, {"good.txt", "good data"}};
  for (const Maker maker : {Maker::Genisoimage, Maker::Wrudf}) {
    for (const Mode& m : modes) {
      for (const int32_t sector : {0, kBadSector, lastSector}) {
        SCOPED_TRACE(std::string(maker == Maker::Wrudf ? "UDF, " : "ISO, ") + m.name + " sector " + std::to_string(sector));
        RescueRig r(tree, maker);
        SetOptionValue(TOption::RescueOverreadCfgComboList, m.mode);
        // A quick ladder keeps the test short.
        SetOptionValue(TOption::RetryBar, 150);
        SetOptionValue(TOption::ForceBar, 150);
        r.DataFault("damaged.bin", sector, m.fault);
        const auto results = r.Rescue({"damaged.bin", "good.txt"});

        const std::string& original = r.files["damaged.bin"];
        const int64_t from = int64_t(sector) * 2048, to = std::min<int64_t>(from + 2048, kDamagedSize);
        const std::string range = "Bytes " + std::to_string(from + 1) + " ... " + std::to_string(to);
        EXPECT_EQ(r.Out("good.txt"), "good data");
        EXPECT_TRUE(r.Logged("\\good.txt ... 100% recovered"));
        const std::string out = r.Out("damaged.bin");
        const std::string before = original.substr(0, size_t(from)), after = original.substr(size_t(to));
        if (m.mode == 0) {
          // The bytes before the piece, then those after it.
          EXPECT_TRUE(out == before + after) << out.size();
        } else {
          const std::string piece = m.mode == 2 ? std::string(size_t(to - from), '\0') : original.substr(size_t(from), size_t(to - from));
          EXPECT_TRUE(out == before + piece + after) << out.size();
        }
        EXPECT_EQ(results.size(), 2u);
        const int64_t percent = (kDamagedSize - (to - from)) * 100 / kDamagedSize;
        EXPECT_TRUE(r.Logged("\\damaged.bin ... " + std::to_string(percent) + "% recovered"))
            << testing::PrintToString(r.runner.lastLog);
        EXPECT_TRUE(r.Logged(range + m.word)) << testing::PrintToString(r.runner.lastLog);
        EXPECT_TRUE(r.Leftovers().empty());
        EXPECT_EQ(r.runner.lastCaption, "CD Data Rescue - Finished");
        EXPECT_TRUE(r.Logged("Start of the files rescue..."));
        EXPECT_EQ(r.Logged("Hints."), m.mode == 0);
        EXPECT_FALSE(r.Logged("CD Data Rescue is terminated"));
        EXPECT_EQ(r.Panel0(), std::string("Recovering files ... completed.~~") + m.summary +
                                  "~~Please click on Details button to see more information.");
      }
    }
  }
}

// A file of which nothing could be read is not written, and its report says
// so; a file beside it with one piece unread is kept without it.
TEST(RescueWorker, AFileOfWhichNothingCouldBeReadIsNotWritten) {
  VT_REQUIRE_TOOL("genisoimage");
  VT_REQUIRE_TOOL("mkudffs");
  VT_REQUIRE_TOOL("wrudf");
  const std::map<std::string, std::string> tree = {{"damaged.bin", Pattern(kDamagedSize, 1)},
                                                   {"lost.bin", Pattern(3000, 4)}};
  for (const Maker maker : {Maker::Genisoimage, Maker::Wrudf}) {
    SCOPED_TRACE(maker == Maker::Wrudf ? "UDF" : "ISO");
    RescueRig r(tree, maker);
    SetOptionValue(TOption::RetryBar, 150);
    SetOptionValue(TOption::ForceBar, 150);
    r.DataFault("damaged.bin", kBadSector);
    r.DataFault("lost.bin", 0);
    r.DataFault("lost.bin", 1);
    const auto results = r.Rescue({"damaged.bin", "lost.bin"});
    const std::string& original = r.files["damaged.bin"];
    EXPECT_TRUE(r.Out("damaged.bin") == original.substr(0, size_t(kBadSector) * 2048) +
                                            original.substr(size_t(kBadSector + 1) * 2048));
    EXPECT_EQ(r.Out("lost.bin"), "<missing>");
    EXPECT_EQ(results, std::vector<std::string>{(r.dir / "out" / "damaged.bin").string()});
    const std::string damagedLine = "\\damaged.bin ... " + std::to_string((kDamagedSize - 2048) * 100 / kDamagedSize) +
                                    "% recovered";
    const std::string range =
        "Bytes " + std::to_string(kBadSector * 2048 + 1) + " ... " + std::to_string((kBadSector + 1) * 2048) + " unrecovered";
    const auto& log = r.runner.lastLog;
    for (const std::vector<std::string>& lines :
         {std::vector<std::string>{damagedLine, range},
          std::vector<std::string>{"\\lost.bin ... not written: it could not be read", "Bytes 1 ... 3000 unrecovered"}}) {
      const auto at = std::find(log.begin(), log.end(), lines[0]);
      ASSERT_NE(at, log.end()) << testing::PrintToString(log);
      ASSERT_NE(at + 1, log.end());
      EXPECT_EQ(at[1], lines[1]);
    }
    EXPECT_TRUE(r.Logged("Hints."));
    EXPECT_TRUE(r.Leftovers().empty());
    EXPECT_EQ(r.Panel0(), "Recovering files ... completed.~~Some files recovered partially or unrecovered.~~Please "
                          "click on Details button to see more information.");
  }
}

// A folder of a rescued file's name in the destination: the move fails, the
// user is asked whether the rescued data goes, and the report says the file
// was not written.
TEST(RescueWorker, AFailedMoveIsSaid) {
  VT_REQUIRE_TOOL("genisoimage");
  for (int answer : {mrYes, mrNo}) {
    RescueRig r;
    fs::create_directory(r.dir / "out" / "good.txt");
    TScriptedMessageService boxes;
    boxes.Then(answer);
    EXPECT_TRUE(r.Rescue({"good.txt"}).empty());
    ASSERT_EQ(boxes.asked.size(), 1u);
    EXPECT_NE(boxes.asked[0].request.msg.find("Unable to rename temporary file: "), std::string::npos);
    EXPECT_EQ(r.Leftovers().size(), answer == mrYes ? 0u : 1u);
    if (answer == mrNo) {
      EXPECT_EQ(test::ReadFileBytes(r.Leftovers()[0]), test::ReadFileBytes(r.dir / "src" / "good.txt"));
    }
    EXPECT_TRUE(fs::is_directory(r.dir / "out" / "good.txt"));
    const std::string line = "\\good.txt ... not written: unable to rename temporary file " + (r.dir / "out" / "1.tmp").string();
    EXPECT_TRUE(r.Logged(line)) << testing::PrintToString(r.runner.lastLog);
    EXPECT_EQ(r.Panel0(), "Recovering files ... completed.~~Some files recovered partially or unrecovered.~~Please "
                          "click on Details button to see more information.");
  }
}

TEST(RescueWorker, SetsTheSpeedOfItsLevelAndPutsTheDriveBack) {
  VT_REQUIRE_TOOL("genisoimage");
  RescueRig r;
  SetOptionValue(TOption::SpeedBar, 150);  // level 0
  SetOptionValue(TOption::RescueRecoverPerSpinEdit, 50);
  const uint32_t before = r.reader->GetCurrentReadSpeed();
  ASSERT_NE(before, 352u);
  r.rig->emu->ClearLog();
  const auto results = r.Rescue({"good.txt", "big.bin"});
  ASSERT_EQ(results.size(), 2u);
  // A 40x drive is of class 8; level 0 reads at 352 kB/s.
  std::vector<uint32_t> speeds;
  for (const auto& cmd : r.rig->emu->Log())
    if (cmd.cdb[0] == 0xBB) speeds.push_back(uint32_t(cmd.cdb[2]) << 8 | cmd.cdb[3]);
  ASSERT_EQ(speeds.size(), 2u);
  EXPECT_EQ(speeds[0], 352u);
  EXPECT_EQ(speeds[1], before);
  EXPECT_EQ(r.reader->GetCurrentReadSpeed(), before);
  // Half of each file, rounded.
  EXPECT_EQ(r.Out("good.txt"), "good ");
  EXPECT_TRUE(r.Out("big.bin") == r.files["big.bin"].substr(0, 350000));
  EXPECT_TRUE(r.Logged("\\big.bin ... 50% recovered"));
  EXPECT_EQ(r.Panel0(), "Recovering files ... completed.~~All files recovered on 50%~~Please click on Details button to "
                        "see more information.");
}

// A fault of the program met in a drive command (here thrown by the drive
// while a file is read, and again by the command that puts the speed back)
// ends the run with the internal-error line, not the program; the reader's
// rescue mode and chunk hook are put back all the same.
TEST(RescueWorker, AFaultOfTheProgramInADriveCommandEndsTheRunNotTheProgram) {
  VT_REQUIRE_TOOL("genisoimage");
  RescueRig r;
  SetOptionValue(TOption::SpeedBar, 150);  // level 0: the run sets a speed and puts it back
  bool readArmed = true;
  int speeds = 0;
  r.rig->list.GetDrive(0)->OnBeforeCommand = [&](TScsiDrive&, const uint8_t* cdb, uint8_t, void*, uint32_t, uint8_t,
                                                 int32_t) {
    if (cdb[0] == 0xBB && ++speeds == 2) throw std::logic_error("speed not put back");
    if (readArmed && (cdb[0] == 0x28 || cdb[0] == 0xA8 || cdb[0] == 0xBE)) {
      readArmed = false;
      throw std::logic_error("broken invariant");
    }
  };
  r.Rescue({"good.txt"});
  EXPECT_FALSE(readArmed) << "no file data was read";
  EXPECT_EQ(speeds, 2);
  EXPECT_TRUE(r.Logged("The operation stopped on an internal error: broken invariant"));
  EXPECT_EQ(r.Out("good.txt"), "<missing>");
  EXPECT_TRUE(r.Leftovers().empty());
}

TEST(RescueWorker, FoldersWithAndWithoutSubfoldersOrNotAtAll) {
  VT_REQUIRE_TOOL("genisoimage");
  struct Case {
    int32_t objects;
    bool includeSub;
    bool inner, deep;
  };
  for (const Case& c : {Case{0, true, true, true}, Case{0, false, true, false}, Case{1, true, false, false}}) {
    SCOPED_TRACE(testing::Message() << c.objects << c.includeSub);
    RescueRig r;
    SetOptionValue(TOption::RescueObjectsCfgComboList, c.objects);
    SetOptionValue(TOption::RescueIncludeSubCfgCheckBox, c.includeSub);
    fs::create_directories(r.dir / "out" / "Docs");  // asks about it, unless folders are left out
    TScriptedMessageService boxes;
    boxes.Then(mrYes);
    const auto results = r.Rescue({"Docs", "good.txt"});
    EXPECT_EQ(boxes.asked.size(), c.objects == 0 ? 1u : 0u);
    EXPECT_EQ(r.Out("good.txt"), "good data");
    EXPECT_EQ(r.Out("Docs/inner.txt") != "<missing>", c.inner);
    EXPECT_EQ(r.Out("Docs/Sub/deep.txt") != "<missing>", c.deep);
    EXPECT_EQ(fs::exists(r.dir / "out" / "Docs" / "Sub"), c.deep);
    if (c.inner) {
      EXPECT_TRUE(r.Out("Docs/inner.txt") == r.files["Docs/inner.txt"]);
    }
    EXPECT_EQ(r.Logged("Start of the folders rescue..."), c.objects == 0);
    EXPECT_EQ(r.Logged("\\Docs\\ ... recovered completely"), c.objects == 0)
        << testing::PrintToString(r.runner.lastLog);
    EXPECT_EQ(r.Logged("\\Docs\\Sub\\ ... recovered completely"), c.deep);
    EXPECT_EQ(results.size(), size_t(1 + c.inner + c.deep));
  }
}

// An unreadable directory is reported and the run goes on with the rest.
TEST(RescueWorker, UnreadableFolderIsReportedUnrecovered) {
  VT_REQUIRE_TOOL("genisoimage");
  RescueRig r;
  SetOptionValue(TOption::RetryBar, 150);
  SetOptionValue(TOption::ForceBar, 150);
  const TDirRecordEx& docs = *r.root.GetItem(r.Item("Docs"));
  for (uint32_t extent : {docs.Flags, docs.Extent2}) {
    const int32_t sector = int32_t(ExtentSector(extent));
    r.rig->emu->AddFault({platform::FaultKind::Sense, sector, sector, {}, 0});
  }
  const auto results = r.Rescue({"Docs", "good.txt"});
  EXPECT_TRUE(r.Logged("\\Docs\\ ... unrecovered")) << testing::PrintToString(r.runner.lastLog);
  EXPECT_EQ(r.Out("good.txt"), "good data");
  EXPECT_EQ(r.Out("Docs/inner.txt"), "<missing>");
  // The sub-folder is known from the path table and still read.
  EXPECT_TRUE(r.Logged("\\Docs\\Sub\\ ... recovered completely"));
  EXPECT_EQ(r.Out("Docs/Sub/deep.txt"), "deep");
  EXPECT_EQ(results.size(), 2u);
}

TEST(RescueWorker, CancelOfTheQuestionEndsBeforeTheDialog) {
  VT_REQUIRE_TOOL("genisoimage");
  RescueRig r;
  test::WriteTextFile(r.dir / "out" / "good.txt", "mine");
  TScriptedMessageService boxes;
  boxes.Then(mrCancel);
  EXPECT_TRUE(r.Rescue({"big.bin", "good.txt"}).empty());
  EXPECT_EQ(r.runner.lastCaption, "");
  EXPECT_EQ(r.Out("good.txt"), "mine");
  EXPECT_EQ(r.Out("big.bin"), "<missing>");
}

TEST(RescueWorker, CancelOrARemovedDiscLeavesNoTemporaryFile) {
  VT_REQUIRE_TOOL("genisoimage");
  for (bool removal : {false, true}) {
    SCOPED_TRACE(removal ? "removal" : "cancel");
    RescueRig r;
    TScriptedMessageService boxes;
    int bigCommands = 0;
    r.onCommand = [&] {
      if (!r.runner.form || r.Panel0().find("big.bin") == std::string::npos || ++bigCommands != 4) return;
      if (!removal) return r.runner.form->PressButton(mrCancel);
      r.rig->emu->RemoveDisc();
      if (r.host.OnDiscRemoved) r.host.OnDiscRemoved();
    };
    const auto results = r.Rescue({"good.txt", "big.bin", "damaged.bin"});
    EXPECT_GE(bigCommands, 4);
    EXPECT_TRUE(results.empty()) << "a stopped run hands back nothing";
    EXPECT_EQ(r.Out("big.bin"), "<missing>");
    EXPECT_EQ(r.Out("damaged.bin"), "<missing>");
    EXPECT_TRUE(r.Leftovers().empty());
    ASSERT_FALSE(r.runner.lastLog.empty());
    EXPECT_EQ(r.runner.lastLog.back(), "CD Data Rescue is terminated");
    EXPECT_FALSE(r.Logged("\\big.bin ... 100% recovered"));
    EXPECT_EQ(r.Panel0(), "Recovering files ... terminated~~Total files processed: %%2");
    // None of the three files had ended: the bar shows that share of the
    // three (not a full bar beside "terminated"), the row the count.
    EXPECT_EQ(r.runner.lastBar, (std::pair<int64_t, int64_t>(0, 3)));
    ASSERT_FALSE(r.runner.lastRows.empty());
    ASSERT_GE(r.runner.lastRows[0].size(), 2u);
    EXPECT_EQ(r.runner.lastRows[0][1], (std::vector<std::string>{"Total files processed: 0"}));
  }
}

// Cancelled at its last file, the run shows how far it got: the files
// processed against all three, and the row counts them.
TEST(RescueWorker, ACancelledRunShowsHowFarItGot) {
  VT_REQUIRE_TOOL("genisoimage");
  RescueRig r;
  TScriptedMessageService boxes;
  int commands = 0;
  r.onCommand = [&] {
    if (r.runner.form && r.Panel0().find("damaged.bin") != std::string::npos && ++commands == 2)
      r.runner.form->PressButton(mrCancel);
  };
  r.Rescue({"good.txt", "big.bin", "damaged.bin"});
  EXPECT_EQ(r.Panel0(), "Recovering files ... terminated~~Total files processed: %%2");
  const auto [value, max] = r.runner.lastBar;
  EXPECT_GE(value, 1);
  EXPECT_LT(value, 3);
  EXPECT_EQ(max, 3);
  ASSERT_GE(r.runner.lastRows.size(), 1u);
  ASSERT_GE(r.runner.lastRows[0].size(), 2u);
  EXPECT_EQ(r.runner.lastRows[0][1], (std::vector<std::string>{"Total files processed: " + std::to_string(value)}));
}

// A file more than the destination's file system takes (a file-size limit
// here, as FAT takes no file of 4 GiB): that file is left and named, in the
// report and in a box, and every other file is rescued, wherever the writes
// behind the reads have got to when it is found. Nothing temporary stays.
TEST(RescueWorker, AFileTooLargeForTheDestinationIsLeftAndTheRunGoesOn) {
  VT_REQUIRE_TOOL("genisoimage");
  // Just short of the largest file, and of the smallest but one.
  for (const size_t limit : {size_t(700000 - 1), size_t(5000 - 1)}) {
    SCOPED_TRACE(limit);
    RescueRig r;
    const std::vector<std::string> files = {"good.txt", "damaged.bin", "big.bin", "Docs/inner.txt", "Docs/Sub/deep.txt"};
    TScriptedMessageService boxes;
    std::vector<std::string> results;
    {
      test::FileSizeLimit tooSmall(limit);
      results = r.Rescue({"good.txt", "damaged.bin", "big.bin", "Docs"});
    }
    std::vector<std::string> said;
    for (const auto& a : boxes.asked) said.push_back(a.request.msg);
    std::vector<std::string> wantSaid;
    size_t written = 0;
    for (const std::string& f : files) {
      SCOPED_TRACE(f);
      std::string path = "\\" + f;
      std::replace(path.begin(), path.end(), '/', '\\');
      if (r.files[f].size() > limit) {
        EXPECT_TRUE(r.Logged(path + " ... not written: it is too large for the destination's file system"));
        EXPECT_EQ(r.Out(f), "<missing>");
        wantSaid.push_back(path + " was not written: it is too large for the destination's file system");
      } else {
        EXPECT_TRUE(r.Logged(path + " ... 100% recovered"));
        EXPECT_TRUE(r.Out(f) == r.files[f]);
        ++written;
      }
    }
    std::sort(said.begin(), said.end());
    std::sort(wantSaid.begin(), wantSaid.end());
    EXPECT_EQ(said, wantSaid);
    EXPECT_EQ(results.size(), written);
    EXPECT_TRUE(r.Leftovers().empty());
    ASSERT_FALSE(r.runner.lastLog.empty());
    EXPECT_NE(r.runner.lastLog.back(), "CD Data Rescue is terminated");
    EXPECT_EQ(r.Panel0().rfind("Recovering files ... completed.", 0), 0u) << r.Panel0();
  }
}

// A temporary file that cannot be made (its name, beside a target that
// fits, one character too long where the file system has no unnamed files)
// ends the run with its message, after the reports of the files before it,
// and leaves nothing; with no descriptor left the destination itself cannot
// be held, which is said before anything is read.
TEST(RescueWorker, ATemporaryFileThatCannotBeMadeEndsTheRun) {
  VT_REQUIRE_TOOL("genisoimage");
  for (const bool tooLong : {false, true}) {
    SCOPED_TRACE(tooLong ? "name too long" : "no descriptor");
    RescueRig r({{"ab", "first"}, {"cd", "second"}});
    fs::path destination = r.dir / "out";
    if (tooLong) {
      // A target ("ab") fits in the longest path, its "1.tmp" beside it does not.
      while (destination.string().size() < kMaxHostPath - 300) destination /= std::string(200, 'd');
      destination /= std::string(kMaxHostPath - 5 - destination.string().size() - 1, 'x');
      ASSERT_EQ(destination.string().size(), kMaxHostPath - 5);
      fs::create_directories(destination);
    }
    TScriptedMessageService boxes;
    std::vector<std::string> results;
    if (tooLong) {
      results = r.Rescue({"ab", "cd"}, destination);
      // Where the file system has unnamed files no temporary name is needed:
      // the files are written.
      const int unnamed = ::open(destination.c_str(), O_TMPFILE | O_RDWR, 0600);
      if (unnamed >= 0) {
        ::close(unnamed);
        EXPECT_EQ(results.size(), 2u);
        EXPECT_TRUE(boxes.asked.empty());
        EXPECT_TRUE(r.Leftovers().empty());
        continue;
      }
    } else {
      ASSERT_TRUE(test::RunOutOfDescriptors([&] { results = r.Rescue({"ab", "cd"}); }));
    }
    ASSERT_EQ(boxes.asked.size(), 1u);
    const std::string target = (destination / "ab").string();
    EXPECT_EQ(boxes.asked[0].request.msg, tooLong ? target + "^^Temporary file name is too long. Unable to copy this file."
                                                  : DestinationNotOpenedText(destination.string(), EMFILE));
    EXPECT_TRUE(results.empty());
    EXPECT_TRUE(r.Leftovers().empty());
    EXPECT_FALSE(fs::exists(target));
    if (!tooLong) continue;
    ASSERT_FALSE(r.runner.lastLog.empty());
    EXPECT_EQ(r.runner.lastLog.back(), "CD Data Rescue is terminated");
  }
}

// The disc goes after every command count of a run: each run either stops
// (before its dialog when the drive is found gone while the selection is
// taken) and hands back nothing, or, when the disc outlived the reading,
// rescued every file whole; it leaves no temporary file, says the drive is
// not ready at most once and writes nowhere but the destination.
TEST(RescueWorker, RemovalAtEveryStepStopsTheRun) {
  VT_REQUIRE_TOOL("genisoimage");
  const auto run = [](uint32_t removeAfter, int* commandsUsed) {
    RescueRig r;
    TScriptedMessageService boxes;
    boxes.fallback = {mrOk, false};
    // The drive tells the removal as the coordinator would: before the
    // next command, not from inside the one that saw it.
    bool removed = false;
    r.rig->emu->SetDiscChangeHook([&](bool arrival) { removed = removed || !arrival; });
    r.onCommand = [&] {
      if (!removed) return;
      removed = false;
      if (r.host.OnDiscRemoved) r.host.OnDiscRemoved();
    };
    const auto before = test::FolderState(r.dir.path(), "out");
    const int start = r.commands;
    if (removeAfter) r.rig->emu->RemoveAfterCommands(removeAfter);
    const auto results = r.Rescue({"good.txt", "big.bin", "Docs"});
    if (commandsUsed) *commandsUsed = r.commands - start;
    EXPECT_TRUE(r.Leftovers().empty());
    if (r.runner.lastLog.empty()) {
      // The drive was found not ready while the selection was taken: the
      // command ended before its dialog.
      EXPECT_TRUE(results.empty());
      EXPECT_TRUE(fs::is_empty(r.dir / "out"));
    } else if (!results.empty()) {
      // The disc outlived the reading: the whole result.
      EXPECT_NE(r.runner.lastLog.back(), "CD Data Rescue is terminated");
      for (const char* name : {"good.txt", "big.bin", "Docs/inner.txt", "Docs/Sub/deep.txt"})
        EXPECT_TRUE(r.Out(name) == r.files.at(name)) << name;
    } else {
      EXPECT_EQ(r.runner.lastLog.back(), "CD Data Rescue is terminated");
    }
    int notReady = 0;
    for (const auto& a : boxes.asked) notReady += a.request.msg == "Drive is not ready. Process is terminated";
    EXPECT_LE(notReady, 1);
    EXPECT_EQ(boxes.asked.size(), size_t(notReady)) << boxes.asked.front().request.msg;
    EXPECT_EQ(test::FolderState(r.dir.path(), "out"), before);
  };
  test::SweepRemovals(run, 60, 11);
}

}  // namespace
}  // namespace vt
