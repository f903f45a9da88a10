// The program on a desktop with a window manager, as a user has it: the
// boxes of the start-up above the splash, dialogs that open where they were
// left start after start, the main window on its screen at a large font,
// and a start, a copy and an audio extraction without a word from Qt on
// standard error.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/kCfgFile.h"
#include "tests/build/desktopRig.h"
#include "tests/support/testEnv.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
using test::Desktop;
using test::DesktopProgram;

class DesktopTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "openbox", "xdotool", "xprop", "xwininfo"})
      if (!test::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    desktop = std::make_unique<Desktop>();
    ASSERT_TRUE(desktop->Ready()) << "no X server with a window manager";
  }

  // A UDF disc of two files, as mkudffs and wrudf make a CD-RW image.
  std::string UdfDisc() {
    const std::string image = (dir / "udf.img").string();
    EXPECT_EQ(test::Run({"mkudffs", "-b", "2048", "--media-type=cdrw", image, "2000"}).exitCode, 0);
    return image;
  }
  // An ISO disc with a tree of files, one large enough to copy for a while.
  std::string IsoDisc() {
    const fs::path tree = dir / "tree";
    fs::create_directories(tree / "sub");
    test::WriteTextFile(tree / "a.txt", "hello\n");
    std::string big(12 << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = char((i * 131 + i / 4096) % 251);
    test::WriteTextFile(tree / "sub" / "big.bin", big);
    const std::string iso = (dir / "data.iso").string();
    EXPECT_EQ(test::Run({"genisoimage", "-quiet", "-J", "-r", "-V", "DESK", "-o", iso, tree.string()}).exitCode, 0);
    return iso;
  }
  // An audio disc of one track of 20 seconds of noise.
  std::string AudioDisc() {
    const std::string raw = (dir / "audio.bin").string();
    EXPECT_EQ(test::Run({"sox", "-r", "44100", "-c", "2", "-n", "-b", "16", "-e", "signed-integer", "-L", "-t",
                         "raw", raw, "synth", "20", "whitenoise"})
                  .exitCode,
              0);
    test::WriteTextFile(dir / "audio.cue", "FILE \"audio.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
    return (dir / "audio.cue").string();
  }
  // The integers stored under `key` in the home's configuration.
  std::vector<int32_t> Stored(const fs::path& home, const std::string& key, int count) {
    TConfigFile cfg((home / "VANTOREL.CFG").string());
    std::vector<int32_t> v(size_t(count), 0);
    if (cfg.ReadIntegers(key, v.data(), count) != count) return {};
    return v;
  }
  void Store(const fs::path& home, const std::string& key, const std::vector<int32_t>& values) {
    fs::create_directories(home);
    TConfigFile cfg((home / "VANTOREL.CFG").string());
    cfg.WriteIntegers(key, values.data(), int32_t(values.size()));
  }
  // Waits until `done` holds, up to `seconds`.
  template <class Done>
  static bool WaitFor(Done done, double seconds) {
    for (int i = 0; i < int(seconds * 10); ++i) {
      if (done()) return true;
      test::desktop_detail::Pause(100);
    }
    return done();
  }

  // Watches the start-up until a box named "Vantorel" shows: no dialog of
  // the program may stand below a splash the program still shows. The box.
  unsigned long BoxAboveTheSplash(DesktopProgram& program) {
    for (int i = 0; i < 150; ++i) {
      unsigned long box = 0;
      std::vector<unsigned long> dialogs, splashes;
      for (unsigned long id : program.Windows()) {
        const std::string type = desktop->WindowType(id);
        if (type.find("_NET_WM_WINDOW_TYPE_SPLASH") != std::string::npos) splashes.push_back(id);
        if (type.find("_NET_WM_WINDOW_TYPE_DIALOG") != std::string::npos) {
          dialogs.push_back(id);
          if (desktop->WindowName(id) == "Vantorel") box = id;
        }
      }
      const std::vector<unsigned long> stack = desktop->Stacking();
      const auto level = [&stack](unsigned long id) { return std::find(stack.begin(), stack.end(), id) - stack.begin(); };
      for (unsigned long dialog : dialogs)
        for (unsigned long splash : splashes)
          EXPECT_GT(level(dialog), level(splash)) << desktop->WindowName(dialog) << " is beneath the splash";
      if (box) return box;
      test::desktop_detail::Pause(200);
    }
    return 0;
  }

  test::TempDir dir;
  std::unique_ptr<Desktop> desktop;
};

// Every box of the start-up stands above the splash: the UDF disc's notice
// (with the folder scan's progress dialog), and the notice of a short image
// made at once when "When a new disc is inserted" is ticked.
TEST_F(DesktopTest, StartUpBoxesStandAboveTheSplash) {
  VT_REQUIRE_TOOL("mkudffs");
  VT_REQUIRE_TOOL("genisoimage");
  struct Case {
    const char* what;
    std::string disc;
    bool makeImage;
  };
  for (const Case& c : {Case{"UDF disc", UdfDisc(), false}, Case{"short image made at once", IsoDisc(), true}}) {
    SCOPED_TRACE(c.what);
    const fs::path home = dir / (std::string("home-") + (c.makeImage ? "image" : "udf"));
    if (c.makeImage) Store(home, "peCreateImageWhenInserted.Value", {1});
    DesktopProgram program(*desktop, home, c.disc);
    ASSERT_TRUE(program.Started());
    const unsigned long box = BoxAboveTheSplash(program);
    ASSERT_NE(box, 0u) << "no box at the start-up";
    desktop->Keys(box, {"Return"});
    EXPECT_NE(program.WaitWindow("Vantorel", "NORMAL"), 0u) << "the explorer window after the box";
    EXPECT_EQ(program.End(), 0);
    EXPECT_EQ(program.Err(), "");
  }
}

// Five starts with a UDF disc, each with its notice and the folder scan's
// progress dialog, answered with Enter: neither dialog's stored offset moves.
TEST_F(DesktopTest, DialogsKeepTheirPlaceOverFiveStarts) {
  VT_REQUIRE_TOOL("mkudffs");
  const std::string disc = UdfDisc();
  const fs::path home = dir / "home";
  std::vector<int32_t> box, progress;
  for (int start = 1; start <= 5; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    DesktopProgram program(*desktop, home, disc);
    const unsigned long notice = program.WaitWindow("Vantorel", "DIALOG");
    ASSERT_NE(notice, 0u);
    desktop->Keys(notice, {"Return"});
    ASSERT_NE(program.WaitWindow("Vantorel", "NORMAL"), 0u);
    EXPECT_EQ(program.End(), 0);
    const std::vector<int32_t> boxNow = Stored(home, "TMessageForm", 4), progressNow = Stored(home, "TProgressForm", 4);
    ASSERT_EQ(boxNow.size(), 4u);
    ASSERT_EQ(progressNow.size(), 4u);
    if (start == 1) {
      box = boxNow;
      progress = progressNow;
      // Opened at the centre, left there: no offset.
      EXPECT_EQ(box[0], 0);
      EXPECT_EQ(box[1], 0);
      EXPECT_EQ(progress[0], 0);
      EXPECT_EQ(progress[1], 0);
    }
    EXPECT_EQ(boxNow, box);
    EXPECT_EQ(progressNow, progress);
  }
}

// With a large font (QT_FONT_DPI=144, a screen of 683 by 512 of its pixels)
// a main window stored at 900 by 600 opens inside the screen, its frame
// included, and keeps 900 by 600 as its stored size.
TEST_F(DesktopTest, LargeFontKeepsTheMainWindowOnItsScreen) {
  VT_REQUIRE_TOOL("genisoimage");
  const std::string disc = IsoDisc();
  const fs::path home = dir / "home";
  Store(home, "Explorer", {20, 20, 900, 600, 3, 0, 1, 1, 1, 1});
  DesktopProgram program(*desktop, home, disc, "", {"QT_FONT_DPI=144"});
  const unsigned long window = program.WaitWindow("Vantorel", "NORMAL");
  ASSERT_NE(window, 0u);
  Desktop::TGeometry g;
  const auto inside = [&] {
    g = desktop->Geometry(window);
    // A window being mapped or framed can answer no size yet: asked again.
    return desktop->OnScreen(g);
  };
  EXPECT_TRUE(WaitFor(inside, 5)) << "client " << g.x << "," << g.y << " " << g.width << "x" << g.height
                                  << ", frame " << g.frame[0] << " " << g.frame[1] << " " << g.frame[2] << " "
                                  << g.frame[3];
  EXPECT_GT(g.width, desktop->Width() / 2) << "as large as the screen holds";
  EXPECT_EQ(program.End(), 0);
  const std::vector<int32_t> stored = Stored(home, "Explorer", 10);
  ASSERT_EQ(stored.size(), 10u);
  EXPECT_EQ(stored[2], 900);
  EXPECT_EQ(stored[3], 600);
  EXPECT_EQ(program.Err(), "");
}

// Send To from a folder of a data disc, then from an audio disc: Folder
// Selection takes the destination typed into its path box and one Enter.
// The copies equal their sources, and Qt says nothing on standard error
// (no painting from inside a paint) during either run.
TEST_F(DesktopTest, NoQtWarningDuringAStartACopyAndAnAudioExtraction) {
  VT_REQUIRE_TOOL("genisoimage");
  VT_REQUIRE_TOOL("sox");
  const std::string drives = IsoDisc() + ";" + AudioDisc();
  struct Run {
    const char* folder;
    const char* window;
    fs::path out;
  };
  for (const Run& run : {Run{"D:\\", "D:\\", dir / "copied"}, Run{"E:\\", "E:\\", dir / "extracted"}}) {
    SCOPED_TRACE(run.folder);
    fs::create_directories(run.out);
    DesktopProgram program(*desktop, dir / "home", drives, run.folder);
    const unsigned long window = program.WaitWindow(run.window, "NORMAL");
    ASSERT_NE(window, 0u);
    desktop->Keys(window, {"ctrl+a", "ctrl+s"});
    const unsigned long chooser = program.WaitWindow("Folder Selection", "DIALOG");
    ASSERT_NE(chooser, 0u);
    // A click into the path box at the bottom, above the buttons, as a user does.
    Desktop::TGeometry g;
    ASSERT_TRUE(WaitFor([&] { return (g = desktop->Geometry(chooser)).width > 0; }, 5));
    desktop->Tool({"xdotool", "mousemove", std::to_string(g.x + g.width / 2), std::to_string(g.y + g.height - 56),
                   "click", "1"});
    desktop->Type(run.out.string() + "/");
    desktop->Keys(chooser, {"Return"});
    const fs::path first = run.out / (run.out.filename() == "copied" ? "sub/big.bin" : "Track01.wav");
    const uintmax_t size = run.out.filename() == "copied" ? (12u << 20) : 44 + 20 * 44100 * 4;
    EXPECT_TRUE(WaitFor([&] { return fs::exists(first) && fs::file_size(first) >= size; }, 60)) << first;
    // The progress dialog is gone when the work is done.
    EXPECT_TRUE(WaitFor([&] { return program.Windows().size() == 1; }, 30));
    EXPECT_EQ(program.End(), 0);
    EXPECT_EQ(program.Err(), "") << "Qt printed on standard error";
  }
  EXPECT_EQ(test::TreeContents(dir / "copied"), test::TreeContents(dir / "tree"));
  const std::vector<uint8_t> wav = test::ReadFileBytes(dir / "extracted" / "Track01.wav");
  const std::vector<uint8_t> pcm = test::ReadFileBytes(dir / "audio.bin");
  ASSERT_GE(wav.size(), pcm.size());
  EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), wav.end() - std::ptrdiff_t(pcm.size()))) << "the samples of the track";
}

}  // namespace
}  // namespace vt
