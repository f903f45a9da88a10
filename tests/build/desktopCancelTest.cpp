// Cancel in the real window, on a desktop with a window manager, as a user
// gives it: a click on the dialog's Cancel, Escape, Return on its focused
// button, the explorer's close button while the dialog is open, and the
// end signal. The media test ends at the next drive command, where it went
// on probing a long disc; a copy makes no file once its dialog took the
// Cancel, where it went on for a second, and its queue after that; and
// closing the explorer during a run stops the run and ends the program with
// its settings saved, where it was ignored.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/kCfgFile.h"
#include "foundation/kNewFile.h"
#include "tests/build/desktopRig.h"
#include "tests/support/isoImage.h"
#include "tests/support/testEnv.h"
#include "tests/support/testPause.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
using test::Desktop;
using test::DesktopProgram;
using test::WaitFor;

// How a user ends a run.
enum class TWay { click, escape, enter, closeExplorer, term };

const char* Named(TWay way) {
  switch (way) {
    case TWay::click: return "a click on Cancel";
    case TWay::escape: return "Escape";
    case TWay::enter: return "Return";
    case TWay::closeExplorer: return "the explorer's close button";
    case TWay::term: return "SIGTERM";
  }
  return "";
}

// Long enough for a loaded machine to take a key and stop; far shorter
// than the runs these tests stop.
constexpr double kStopSeconds = 20;

class DesktopCancelTest : public test::DesktopFixture {
 protected:
  DesktopCancelTest() : DesktopFixture({"genisoimage"}) {}

  // A DVD whose data volume holds 4 GB of sectors the media test probes one
  // by one: a small genisoimage volume whose primary descriptor is made to
  // claim them, in an image file that holds them as a hole.
  std::string LongDisc() {
    const fs::path tree = dir / "long";
    fs::create_directories(tree);
    test::WriteTextFile(tree / "a.txt", "long disc\n");
    const std::string iso = test::IsoImage(tree, dir / "long.iso").Label("LONG").Make();
    constexpr uint32_t kSectors = 2000000;
    {
      std::fstream image(iso, std::ios::in | std::ios::out | std::ios::binary);
      // The volume space size, both-endian, at byte 80 of sector 16.
      const uint8_t size[8] = {uint8_t(kSectors), uint8_t(kSectors >> 8), uint8_t(kSectors >> 16),
                               uint8_t(kSectors >> 24), uint8_t(kSectors >> 24), uint8_t(kSectors >> 16),
                               uint8_t(kSectors >> 8), uint8_t(kSectors)};
      image.seekp(16 * 2048 + 80);
      image.write(reinterpret_cast<const char*>(size), sizeof size);
    }
    fs::resize_file(iso, uintmax_t(kSectors) * 2048);
    test::WriteTextFile(dir / "long.vtdrive", "disc " + iso + "\nprofile 0010\n");
    return (dir / "long.vtdrive").string();
  }

  // A data disc of `files` small files and a folder "sub" made before them.
  std::string FilesDisc(int files) {
    const fs::path tree = dir / "files";
    fs::create_directories(tree / "sub");
    for (int f = 0; f < files; ++f)
      test::WriteTextFile(tree / ("f" + std::to_string(f) + ".txt"), std::string(size_t(100 + f), char('a' + f % 26)));
    return test::IsoImage(tree, dir / "files.iso").Joliet().Option("-r").Label("FILES").Make();
  }

  // The media test runs its surface test alone, probing every sector.
  void ProbeEverySector(const fs::path& home) {
    fs::create_directories(home);
    TConfigFile cfg((home / "VANTOREL.CFG").string());
    const int32_t off = 0, every = 7;
    cfg.WriteIntegers("TestPageFileSystemTestIncludedCfgCheckBox.Value", &off, 1);
    cfg.WriteIntegers("ScanRatio", &every, 1);
    ASSERT_TRUE(cfg.SaveToFile());
  }

  // Clicks at a point of the screen.
  void ClickAt(int x, int y) {
    desktop->Tool({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"});
  }
  // The Cancel button, the dialog's only one, at its bottom right: the
  // point lies on it at every font size a dialog unit can have.
  void ClickCancel(unsigned long dialog) {
    Desktop::TGeometry g;
    ASSERT_TRUE(WaitFor([&] { return (g = desktop->Geometry(dialog)).width > 0; }, 30));
    ClickAt(g.x + g.width - 58, g.y + g.height - 29);
  }
  // The close button of a window's frame, at the right end of its title bar.
  void ClickCloseButton(unsigned long window) {
    Desktop::TGeometry g;
    ASSERT_TRUE(WaitFor([&] { return (g = desktop->Geometry(window)).width > 0; }, 30));
    ASSERT_GT(g.frame[2], 0) << "the window has a title bar";
    ClickAt(g.x + g.width + g.frame[1] - g.frame[2] / 2, g.y - g.frame[2] / 2);
  }
  // Cancel as `way` gives it, to the dialog or its explorer.
  void Cancel(TWay way, DesktopProgram& program, unsigned long dialog, unsigned long explorer) {
    switch (way) {
      case TWay::click: ClickCancel(dialog); break;
      case TWay::escape: desktop->Keys(dialog, {"Escape"}); break;
      case TWay::enter: desktop->Keys(dialog, {"Return"}); break;
      case TWay::closeExplorer: ClickCloseButton(explorer); break;
      case TWay::term: program.Signal(SIGTERM); break;
    }
  }
  // The program ended as `way` ends it: Cancel leaves it running; closing
  // its only window ends it as Exit does, and the signal with a word on what
  // was cut short; either way with the settings saved.
  void ExpectEndOf(TWay way, DesktopProgram& program, const fs::path& home, const std::string& caption) {
    if (way == TWay::closeExplorer || way == TWay::term) {
      const int status = program.WaitEnd(kStopSeconds);
      EXPECT_EQ(status, way == TWay::term ? 1 : 0);
      EXPECT_EQ(program.Err(), way == TWay::term ? "vantorel: ended by a signal: \"" + caption +
                                                       "\" was not finished.\n"
                                                 : std::string());
      EXPECT_EQ(test::StoredIntegers(home, "Explorer", 10).size(), 10u) << "the settings are saved";
      return;
    }
    EXPECT_EQ(program.End(), 0);
    EXPECT_EQ(program.Err(), "");
  }
};

// Test CD Media probing a long disc, stopped while its surface test runs:
// the dialog goes at once, where every probe left was still refused and
// drawn one after the other (minutes on this disc). Closing the explorer
// meanwhile, where that was ignored, and the signal, where it ended the run
// only at the end of its time of grace without saving, end the program with
// its settings saved.
TEST_F(DesktopCancelTest, TheMediaTestEndsAtTheNextProbe) {
  const std::string disc = LongDisc();
  for (const TWay way : {TWay::click, TWay::escape, TWay::enter, TWay::closeExplorer, TWay::term}) {
    SCOPED_TRACE(Named(way));
    const fs::path home = dir / ("home-" + std::to_string(int(way)));
    ProbeEverySector(home);
    DesktopProgram program(*desktop, home, disc);
    const unsigned long explorer = program.WaitWindow("Vantorel", "NORMAL");
    ASSERT_NE(explorer, 0u) << program.Err();
    desktop->Keys(explorer, {"ctrl+t"});
    const std::string caption = "Testing Data CD Surface (D:)";
    const unsigned long dialog = program.WaitWindow(caption, "DIALOG");
    ASSERT_NE(dialog, 0u) << program.Err();
    Cancel(way, program, dialog, explorer);
    EXPECT_TRUE(program.WaitGone(caption, kStopSeconds)) << "the media test went on";
    // A stopped test shows no result.
    EXPECT_EQ(program.WaitWindow("CD Surface Test Results, disc inserted into the drive D:", "NORMAL", 1), 0u);
    ExpectEndOf(way, program, home, caption);
  }
}

// Send To of a disc of small files, its dialog given Cancel once the folder
// "sub" is made and before any file is read (the program is held there
// meanwhile): not one file is made afterwards, where the copy took the key
// late and went on, and no temporary file stays. Closing the explorer the
// same way ends the program too, with its settings saved.
TEST_F(DesktopCancelTest, ACopyMakesNoFileOnceItsDialogTookCancel) {
  const std::string disc = FilesDisc(400);
  for (const TWay way : {TWay::click, TWay::escape, TWay::enter, TWay::closeExplorer}) {
    SCOPED_TRACE(Named(way));
    const std::string n = std::to_string(int(way));
    const fs::path home = dir / ("home-" + n), out = dir / ("out-" + n);
    fs::create_directories(out);
    test::PausedStep pause(dir.path());
    DesktopProgram program(*desktop, home, disc, "D:\\", {pause.Variable("folder-made=sub")});
    const unsigned long explorer = program.WaitWindow("D:\\", "NORMAL");
    ASSERT_NE(explorer, 0u) << program.Err();
    desktop->Keys(explorer, {"ctrl+a", "ctrl+s"});
    const unsigned long chooser = program.WaitWindow("Folder Selection", "DIALOG");
    ASSERT_NE(chooser, 0u);
    desktop->Type(out.string() + "/");
    desktop->Keys(chooser, {"Return"});
    ASSERT_EQ(pause.Reached(), "folder-made=sub");
    const unsigned long dialog = program.WaitWindow("Copying...", "DIALOG");
    ASSERT_NE(dialog, 0u);
    Cancel(way, program, dialog, explorer);
    ASSERT_TRUE(pause.Go());
    EXPECT_TRUE(program.WaitGone("Copying...", kStopSeconds));
    int files = 0;
    for (const auto& e : fs::recursive_directory_iterator(out)) {
      EXPECT_FALSE(IsTemporaryName(e.path().filename().string())) << e.path();
      if (e.is_regular_file()) ++files;
    }
    EXPECT_EQ(files, 0) << "files made after Cancel";
    EXPECT_TRUE(fs::is_directory(out / "sub"));
    ExpectEndOf(way, program, home, "Copying...");
  }
}

}  // namespace
}  // namespace vt
