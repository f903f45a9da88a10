// The coordinator's decoder binding and the decoding of what Send To copied:
// a disc of compressed files (containers built here) in an emulated drive,
// copied through the real windows with the real libvorna.so.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/kOptions.h"
#include "foundation/ui/kDialogs.h"
#include "shell/coordinator/VolTrack.h"
#include "shell/explorer/Explorer.h"
#include "tests/shell/folderChooser.h"
#include "tests/shell/shellRig.h"
#include "tests/shell/trackRig.h"
#include "tests/support/isoImage.h"
#include "tests/support/testEnv.h"
#include "tests/vorna/vornaContainerBuilder.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
using test::vorna::BuildContainer;
using test::vorna::TBuiltContainer;
using test::vorna::TextLike;

std::string RealLibrary() { return (test::BuildDir() / "libvorna.so").string(); }
std::string UnboundLibrary() { return (test::BuildDir() / "tests" / "unboundVorna" / "libvorna.so").string(); }

using test::FolderChooser;

class UnpackAfterCopyTest : public testing::Test, protected test::CoordinatorRig {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "tmp");
    SetOptionText(TOption::peTempFolderPath, (dir / "tmp").string() + "/");
  }
  void TearDown() override { Close(); }
  // A disc holding the containers (relative path -> bytes) as plain files.
  std::string MakeDisc(const std::map<std::string, std::vector<uint8_t>>& files) {
    const fs::path src = dir / "src";
    for (const auto& [path, bytes] : files) {
      fs::create_directories((src / path).parent_path());
      test::WriteFileBytes(src / path, bytes);
    }
    return test::IsoImage(src, dir / "packed.iso").Joliet().Label("PACKED").Make();
  }
  TExplorerForm* Start() {
    EXPECT_TRUE(StartUp());
    return KeepFirstWindow();
  }
  // Opens the disc's root in the window and selects everything in it.
  void SelectRoot(TExplorerForm* w) {
    ASSERT_TRUE(track->OpenFolder(w, track->MakeEntryId(0), 1, false));
    w->DataViewer()->SelectAll();
  }
  void RequestUnpacking(bool on) {
    SetOptionValue(TOption::urForceUnpack, on ? 1 : 0);
    SetOptionValue(TOption::urLoadTableOfContents, on ? 1 : 0);
  }
  // The real decoder bound and unpacking requested: the first window, with
  // the disc's root open and selected.
  TExplorerForm* StartUnpacking() {
    SetOptionText(TOption::urPathToDecoderOpenFileBox, RealLibrary());
    RequestUnpacking(true);
    TExplorerForm* w = Start();
    SelectRoot(w);
    return w;
  }

  test::OptionScope options;
  test::TempDir dir;
  TScriptedMessageService messages;
};

TEST_F(UnpackAfterCopyTest, StartUpBindsOnlyAnExistingLibvornaWithEntry07) {
  // Nothing stored: "None", and beside the test program there is no library.
  Start();
  EXPECT_EQ(track->Decoder, nullptr);
  EXPECT_EQ(OptionText(TOption::urPathToDecoderOpenFileBox), "None");
  track.reset();

  for (const std::string& path : {UnboundLibrary(), (dir / "libvorna.so").string(), dir.path().string()}) {
    SetOptionText(TOption::urPathToDecoderOpenFileBox, path);
    Start();
    EXPECT_EQ(track->Decoder, nullptr) << path;
    EXPECT_EQ(OptionText(TOption::urPathToDecoderOpenFileBox), path) << "the stored text stays";
    track.reset();
  }

  // Another name is refused even for the real library; the name is compared
  // without regard to case.
  fs::copy_file(RealLibrary(), dir / "decoder.so");
  fs::copy_file(RealLibrary(), dir / "LibVorna.SO");
  SetOptionText(TOption::urPathToDecoderOpenFileBox, (dir / "decoder.so").string());
  Start();
  EXPECT_EQ(track->Decoder, nullptr);
  EXPECT_TRUE(track->BindDecoder((dir / "LibVorna.SO").string()));
  ASSERT_NE(track->Decoder, nullptr);
  EXPECT_TRUE(track->Decoder->Bound);
  EXPECT_EQ(track->DecoderPath, (dir / "LibVorna.SO").string());
  // A failed binding keeps the one there is.
  TPacketDecoder* bound = track->Decoder.get();
  EXPECT_FALSE(track->BindDecoder(UnboundLibrary()));
  EXPECT_FALSE(track->BindDecoder(""));
  EXPECT_EQ(track->Decoder.get(), bound);
  track->DropDecoder();
  EXPECT_EQ(track->Decoder, nullptr);
  EXPECT_TRUE(track->DecoderPath.empty());
}

TEST_F(UnpackAfterCopyTest, SendToDecodesWhatItCopiedWhenUnpackingIsRequested) {
  VT_REQUIRE_TOOL("genisoimage");
  const TBuiltContainer a = BuildContainer({{TextLike(120000, 1)}, {TextLike(20000, 2)}});
  const TBuiltContainer b = BuildContainer({{TextLike(5000, 3), false}});
  test::DriveRig drives({MakeDisc({{"a.doc", a.bytes}, {"Sub/b.txt", b.bytes}})});
  SetOptionText(TOption::urPathToDecoderOpenFileBox, RealLibrary());
  const fs::path out = dir / "out";
  fs::create_directories(out / "off");
  fs::create_directories(out / "on");

  TExplorerForm* w = Start();
  ASSERT_NE(track->Decoder, nullptr);
  SelectRoot(w);
  // Not requested, and an ISO 9660 disc holds no compressed files: copied as stored.
  RequestUnpacking(false);
  {
    FolderChooser chooser((out / "off").string());
    EXPECT_TRUE(track->SendTo(w, 0));
  }
  EXPECT_EQ(test::ReadFileBytes(out / "off" / "a.doc"), a.bytes);
  EXPECT_EQ(test::ReadFileBytes(out / "off" / "Sub" / "b.txt"), b.bytes);

  RequestUnpacking(true);
  {
    FolderChooser chooser((out / "on").string());
    EXPECT_TRUE(track->SendTo(w, 0));
  }
  EXPECT_EQ(test::ReadFileBytes(out / "on" / "a.doc"), a.plain);
  EXPECT_EQ(test::ReadFileBytes(out / "on" / "Sub" / "b.txt"), b.plain);
  for (const auto& e : fs::recursive_directory_iterator(out / "on"))
    EXPECT_NE(e.path().extension(), ".tmp") << e.path();
  const std::vector<std::string> extra = w->DataViewer()->GetExtraList();
  EXPECT_EQ(extra.size(), 2u);
  for (const auto& asked : messages.asked) ADD_FAILURE() << asked.request.msg;

  // Without a bound decoder nothing is decoded.
  track->DropDecoder();
  fs::create_directories(out / "none");
  {
    FolderChooser chooser((out / "none").string());
    EXPECT_TRUE(track->SendTo(w, 0));
  }
  EXPECT_EQ(test::ReadFileBytes(out / "none" / "a.doc"), a.bytes);
}

TEST_F(UnpackAfterCopyTest, ACancelledDecodingFailsTheSendTo) {
  VT_REQUIRE_TOOL("genisoimage");
  TBuiltContainer bad = BuildContainer({{TextLike(10000, 4)}});
  bad.bytes[3] = 'x';
  test::DriveRig drives({MakeDisc({{"bad.doc", bad.bytes}})});
  TExplorerForm* w = StartUnpacking();
  const fs::path out = dir / "out";
  fs::create_directories(out);
  messages.Then(mrCancel);
  {
    FolderChooser chooser(out.string());
    EXPECT_FALSE(track->SendTo(w, 0));
  }
  ASSERT_EQ(messages.asked.size(), 1u);
  EXPECT_EQ(messages.asked[0].request.msg, (out / "bad.doc").string() + "^^" + DecodeResultMessage(drInvalidFormat));
  EXPECT_EQ(test::ReadFileBytes(out / "bad.doc"), bad.bytes);
  EXPECT_TRUE(w->DataViewer()->GetExtraList().empty());
}

TEST_F(UnpackAfterCopyTest, RescueDecodesWhatItWroteWhenUnpackingIsRequested) {
  VT_REQUIRE_TOOL("genisoimage");
  const TBuiltContainer a = BuildContainer({{TextLike(90000, 5)}, {TextLike(7000, 6)}});
  test::DriveRig drives({MakeDisc({{"a.doc", a.bytes}})});
  TExplorerForm* w = StartUnpacking();
  const fs::path out = dir / "out";
  fs::create_directories(out);
  {
    FolderChooser chooser(out.string());
    track->Rescue(w);
  }
  EXPECT_EQ(test::ReadFileBytes(out / "a.doc"), a.plain);
  for (const auto& asked : messages.asked) ADD_FAILURE() << asked.request.msg;
}

// What the rescue of a compressed file does on the way to the disk, as strace
// sees it from this test program run again for the rescue above: the decoded
// file's data is synced before it takes the copy's place, and the run's own
// wait for the medium comes after that, not before.
TEST(UnpackOnTheMedium, TheDecodedFileIsOnTheMediumBeforeItTakesTheCopysPlace) {
  VT_REQUIRE_TOOL("genisoimage");
  VT_REQUIRE_TOOL("strace");
  test::TempDir dir;
  const std::string trace = (dir / "trace").string();
  const auto run = test::Run(
      test::UnderStrace({"-e", "trace=fdatasync,fsync,syncfs,renameat,renameat2,rename", "-o", trace},
                        {fs::read_symlink("/proc/self/exe").string(),
                         "--gtest_filter=UnpackAfterCopyTest.RescueDecodesWhatItWroteWhenUnpackingIsRequested"}));
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  const auto bytes = test::ReadFileBytes(trace);
  std::istringstream lines(std::string(bytes.begin(), bytes.end()));
  std::vector<std::string> calls;
  for (std::string line; std::getline(lines, line);) {
    if (line.find(" = 0") == std::string::npos) continue;
    if (line.find("fdatasync(") != std::string::npos)
      calls.push_back("fdatasync");
    else if (line.find("syncfs(") != std::string::npos)
      calls.push_back("syncfs");
    else if (line.find("\"a.doc\"") != std::string::npos && line.find(".vantorel-") != std::string::npos)
      calls.push_back("decoded takes the name");
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"fdatasync", "decoded takes the name", "syncfs"}))
      << std::string(bytes.begin(), bytes.end());
}

}  // namespace
}  // namespace vt
