// The program on a desktop with a window manager, as a user has it: the
// boxes of the start-up above the splash, dialogs that open where they were
// left start after start, the main window on its screen at a large font,
// a start, a copy and an audio extraction without a word from Qt on
// standard error, the lists driven from the keyboard, F1 in the media
// test's result windows, a disc removed during a copy, a second start
// handing its disc image over (also while the first still starts, its box
// open), a small screen at a large font, dialogs of
// one size offered no maximise, and Alt+F4 ending every run as Exit does.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "foundation/kCfgFile.h"
#include "foundation/kNewFile.h"
#include "tests/build/desktopRig.h"
#include "tests/support/fatStick.h"
#include "tests/support/isoImage.h"
#include "tests/support/testEnv.h"
#include "tests/support/testPause.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
using test::Desktop;
using test::DesktopProgram;
using test::WaitFor;

class DesktopTest : public test::DesktopFixture {
 protected:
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
    return test::IsoImage(tree, dir / "data.iso").Joliet().Option("-r").Label("DESK").Make();
  }
  // A data disc of `files` files of `bytes` bytes each (f1.bin, ...) and a
  // folder "sub", each file of bytes of its own; the source tree is dir/name.
  std::string FilesDisc(const std::string& name, int files, size_t bytes) {
    const fs::path tree = dir / name;
    fs::create_directories(tree / "sub");
    test::WriteTextFile(tree / "sub" / "inner.txt", "inner\n");
    for (int f = 1; f <= files; ++f) {
      std::string data(bytes, '\0');
      for (size_t i = 0; i < data.size(); ++i) data[i] = char((i * 7 + size_t(f) * 131 + i / 977) % 253);
      test::WriteTextFile(tree / ("f" + std::to_string(f) + ".bin"), data);
    }
    return test::IsoImage(tree, dir / (name + ".iso")).Joliet().Option("-r").Label("KEYS").Make();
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
    return test::StoredIntegers(home, key, count);
  }
  void Store(const fs::path& home, const std::string& key, const std::vector<int32_t>& values) {
    fs::create_directories(home);
    TConfigFile cfg((home / "VANTOREL.CFG").string());
    cfg.WriteIntegers(key, values.data(), int32_t(values.size()));
    ASSERT_TRUE(cfg.SaveToFile());
  }
  // Watches the start-up until a box named "Vantorel" shows: no dialog of
  // the program may stand below a splash the program still shows. The box.
  unsigned long BoxAboveTheSplash(DesktopProgram& program) {
    unsigned long box = 0;
    WaitFor(
        [&] {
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
          return box != 0;
        },
        60, 200);
    return box;
  }

  // Whether the volume `label` is listed in the root view of `window` in
  // drive `letter`: typed, its name selects it, and File > Properties names
  // it with its drive. Tried again (the dialog of another item closed)
  // until a disc handed over has arrived.
  bool ListedWithItsDrive(DesktopProgram& program, unsigned long window, const std::string& label, char letter) {
    const std::string wanted = "Properties: " + label + "(" + letter + ":)";
    return WaitFor(
        [&] {
          desktop->Keys(window, {});
          desktop->Type(label);
          const size_t windows = program.Windows().size();
          desktop->Keys(window, {"alt+f"});
          if (!WaitFor([&] { return program.Windows().size() == windows + 1; }, 10)) return false;
          desktop->Tool({"xdotool", "key", "--clearmodifiers", "r"});
          unsigned long dialog = 0;
          WaitFor(
              [&] {
                for (unsigned long w : program.Windows())
                  if (desktop->WindowName(w).rfind("Properties: ", 0) == 0) dialog = w;
                return dialog != 0;
              },
              10);
          if (dialog == 0) return false;
          const std::string name = desktop->WindowName(dialog);
          if (name == wanted) return true;
          desktop->Keys(dialog, {"Escape"});
          program.WaitGone(name, 10);
          return false;
        },
        60, 500);
  }
  // A second start with `image`, of the program whose home is `home`, from folder `from`.
  test::CommandResult SecondStart(const fs::path& home, const std::string& image, const fs::path& from = {}) {
    return test::RunWithin(60,
                           {"env", "DISPLAY=" + desktop->Display(), "QT_QPA_PLATFORM=xcb",
                            "XDG_RUNTIME_DIR=" + (home / "runtime").string(), "VANTOREL_HOME=" + home.string(),
                            "VANTOREL_EMULATED_DRIVES=", (test::BuildDir() / "vantorel").string(), image},
                           {}, from);
  }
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

// A dialog of one size is offered neither a resize nor a maximise by the
// window manager: the message boxes (the UDF notice, the notice of lost
// objects found), the new extension dialog of the lost objects' window and
// the About box, each as a user opens it.
TEST_F(DesktopTest, FixedSizeDialogsAreNotOfferedAMaximise) {
  VT_REQUIRE_TOOL("mkudffs");
  VT_REQUIRE_TOOL("wrudf");
  // A packet-written disc with a file deleted again: a lost object to find.
  const fs::path src = dir / "lost-src";
  fs::create_directories(src);
  test::WriteTextFile(src / "gone.txt", "gone\n");
  test::WriteTextFile(src / "kept.txt", "kept\n");
  const std::string disc = (dir / "lost.img").string();
  ASSERT_EQ(test::Run({"mkudffs", "-b", "2048", "--media-type=cdrw", "--udfrev=2.01", "--noefe", disc, "2000"}).exitCode,
            0);
  ASSERT_EQ(test::Run({"wrudf", disc}, "y\ncp gone.txt gone.txt\ncp kept.txt kept.txt\nrm gone.txt\nquit\n", src).exitCode,
            0);
  DesktopProgram program(*desktop, dir / "home", disc);
  ASSERT_TRUE(program.Started());
  const auto fixedSize = [&](unsigned long dialog, const std::string& what) {
    const std::string actions = desktop->AllowedActions(dialog);
    EXPECT_NE(actions.find("_NET_WM_ACTION_CLOSE"), std::string::npos) << what << ": " << actions;
    EXPECT_EQ(actions.find("_NET_WM_ACTION_MAXIMIZE"), std::string::npos) << what << ": " << actions;
    EXPECT_EQ(actions.find("_NET_WM_ACTION_RESIZE"), std::string::npos) << what << ": " << actions;
  };
  // A box is named as the main window is: it is waited for by its id.
  const auto closed = [&](unsigned long id) {
    return WaitFor([&] {
      const std::vector<unsigned long> shown = program.Windows();
      return std::find(shown.begin(), shown.end(), id) == shown.end();
    }, 30);
  };
  const unsigned long notice = program.WaitWindow("Vantorel", "DIALOG");
  ASSERT_NE(notice, 0u);
  fixedSize(notice, "the UDF notice");
  desktop->Keys(notice, {"Return"});
  ASSERT_TRUE(closed(notice));
  const unsigned long main = program.WaitWindow("Vantorel", "NORMAL");
  ASSERT_NE(main, 0u);

  desktop->Keys(main, {"ctrl+u"});
  const unsigned long found = program.WaitWindow("Vantorel", "DIALOG");
  ASSERT_NE(found, 0u) << "no notice of lost objects";
  fixedSize(found, "the notice of lost objects");
  desktop->Keys(found, {"Return"});
  ASSERT_TRUE(closed(found));
  const unsigned long lost = program.WaitWindow("Lost objects detected on disc (D:)", "NORMAL");
  ASSERT_NE(lost, 0u);
  desktop->Keys(lost, {"ctrl+a", "ctrl+x"});
  const unsigned long extension = program.WaitWindow("Enter new file extension:", "DIALOG");
  ASSERT_NE(extension, 0u);
  fixedSize(extension, "the new extension dialog");
  desktop->Keys(extension, {"Escape"});
  ASSERT_TRUE(program.WaitGone("Enter new file extension:"));

  desktop->Keys(main, {"alt+h", "a"});
  const unsigned long about = program.WaitWindow("About Vantorel", "DIALOG");
  ASSERT_NE(about, 0u);
  fixedSize(about, "the About box");
  desktop->Keys(about, {"Escape"});
  EXPECT_TRUE(program.WaitGone("About Vantorel"));
  EXPECT_EQ(program.End(), 0);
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
  EXPECT_TRUE(WaitFor(inside, 30)) << "client " << g.x << "," << g.y << " " << g.width << "x" << g.height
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
    ASSERT_TRUE(WaitFor([&] { return (g = desktop->Geometry(chooser)).width > 0; }, 30));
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

// Alt+F4, the window manager's close key and the File menu's Exit key, ends
// the run as File > Exit does, start after start: status 0, nothing on
// standard error, and the settings changed in the run written: the hardware
// access method (the Preferences' first choice, set by /ASPI or /DEFAULT),
// the view and the sort order (chosen from the View menu).
TEST_F(DesktopTest, AltF4EndsEveryRunAsExitDoesAndKeepsItsSettings) {
  VT_REQUIRE_TOOL("genisoimage");
  const std::string disc = FilesDisc("exit", 1, 100);
  const fs::path home = dir / "home";
  // View > Small Icons, List, Large Icons and Details, in turn; View > Sort By
  // > Reverse Order each time.
  const char* viewKeys[4] = {"g", "m", "l", "d"};
  bool reverse = false;
  for (int run = 1; run <= 8; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const bool aspi = run % 2 == 1;
    DesktopProgram program(*desktop, home, disc, "", {}, {aspi ? "/ASPI" : "/DEFAULT"});
    const unsigned long window = program.WaitWindow("Vantorel", "NORMAL");
    ASSERT_NE(window, 0u) << program.Err();
    const int view = run % 4;
    reverse = !reverse;
    desktop->Keys(window, {"alt+v", viewKeys[view]});
    desktop->Keys(window, {"alt+v", "o", "r"});
    desktop->Keys(window, {"alt+F4"});
    const int status = program.WaitEnd();
    if (status < 0) program.End();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(program.Err(), "");
    const std::vector<int32_t> stored = Stored(home, "Explorer", 10);
    ASSERT_EQ(stored.size(), 10u);
    EXPECT_EQ(stored[4], view);
    EXPECT_EQ(stored[6], reverse ? 1 : 0);
    EXPECT_EQ(Stored(home, "peHardwareAccess.Value", 1), std::vector<int32_t>{aspi ? 1 : 0});
  }
}

// The list of drives and the folder list from the keyboard alone: the list
// has the keys when the window opens and after every step; Return opens the
// current row, BackSpace and Alt+Up go one level up, Shift+F10 opens the
// item menu. The title names the folder shown.
TEST_F(DesktopTest, KeysOpenAndGoUpInBothLists) {
  VT_REQUIRE_TOOL("genisoimage");
  DesktopProgram program(*desktop, dir / "home", FilesDisc("keys", 2, 1000));
  const unsigned long window = program.WaitWindow("Vantorel", "NORMAL");
  ASSERT_NE(window, 0u);
  const auto titleBecomes = [&](const std::string& title) {
    return WaitFor([&] { return desktop->WindowName(window) == title; }, 30);
  };
  desktop->Keys(window, {"Return"});
  EXPECT_TRUE(titleBecomes("D:\\")) << desktop->WindowName(window);
  // The folder list: "sub" first.
  desktop->Keys(window, {"Return"});
  EXPECT_TRUE(titleBecomes("D:\\sub\\")) << desktop->WindowName(window);
  desktop->Keys(window, {"BackSpace"});
  EXPECT_TRUE(titleBecomes("D:\\")) << desktop->WindowName(window);
  // Back up, "sub" is the current row again: Return opens it once more.
  desktop->Keys(window, {"Return"});
  EXPECT_TRUE(titleBecomes("D:\\sub\\")) << desktop->WindowName(window);
  desktop->Keys(window, {"alt+Up"});
  EXPECT_TRUE(titleBecomes("D:\\")) << desktop->WindowName(window);
  desktop->Keys(window, {"alt+Up"});
  EXPECT_TRUE(titleBecomes("Vantorel")) << desktop->WindowName(window);
  // The item menu is a window of its own while it shows.
  const size_t windows = program.Windows().size();
  desktop->Keys(window, {"shift+F10"});
  EXPECT_TRUE(WaitFor([&] { return program.Windows().size() == windows + 1; }, 30)) << "the item menu";
  desktop->Keys(window, {"Escape"});
  EXPECT_TRUE(WaitFor([&] { return program.Windows().size() == windows; }, 30));
  EXPECT_EQ(program.End(), 0);
  EXPECT_EQ(program.Err(), "");
}

// F1 in each result window of Test CD Media shows that window's topic.
TEST_F(DesktopTest, F1InTheMediaTestResultWindows) {
  VT_REQUIRE_TOOL("genisoimage");
  DesktopProgram program(*desktop, dir / "home", FilesDisc("tested", 1, 1000));
  const unsigned long window = program.WaitWindow("Vantorel", "NORMAL");
  ASSERT_NE(window, 0u);
  desktop->Keys(window, {"ctrl+t"});
  struct Result {
    const char* window;
    const char* topic;
  };
  for (const Result& r : {Result{"CD File System Test, disc inserted into the drive D:", "File system test: General"},
                          Result{"CD Surface Test Results, disc inserted into the drive D:",
                                 "Test results: unreadable zones on a data CD"}}) {
    SCOPED_TRACE(r.window);
    const unsigned long results = program.WaitWindow(r.window, "NORMAL");
    ASSERT_NE(results, 0u);
    desktop->Keys(results, {"F1"});
    EXPECT_NE(program.WaitWindow(std::string(r.topic) + " - Vantorel Help", "NORMAL", 10), 0u);
  }
  EXPECT_EQ(program.End(), 0);
  EXPECT_EQ(program.Err(), "");
}

// Send To onto a FAT stick, which refuses the names "q\"x.txt" and "Ünï.txt":
// each is kept as N.tmp and an error box names the disc file and the name
// it was kept under, on top of the window; the other file is copied.
TEST_F(DesktopTest, SendToAStickThatRefusesNamesSaysWhereEachFileWasKept) {
  VT_REQUIRE_TOOL("genisoimage");
  test::FatStick stick;
  VT_REQUIRE_FAT_STICK(stick);
  const fs::path tree = dir / "names";
  fs::create_directories(tree);
  test::WriteTextFile(tree / "plain.txt", "plain");
  test::WriteTextFile(tree / "q\"x.txt", "quoted");
  test::WriteTextFile(tree / "\xc3\x9cn\xc3\xaf.txt", "umlauts");
  const std::string iso = (dir / "names.iso").string();
  ASSERT_TRUE(test::IsoImage(tree, iso).Joliet().Label("NAMES").Made());
  DesktopProgram program(*desktop, dir / "home", iso, "D:\\");
  const unsigned long window = program.WaitWindow("D:\\", "NORMAL");
  ASSERT_NE(window, 0u);
  // The folder's names hold characters other systems refuse: the window says
  // so when it opens the folder.
  const unsigned long warning = program.WaitWindow("Vantorel", "DIALOG");
  ASSERT_NE(warning, 0u);
  desktop->Keys(warning, {"Return"});
  ASSERT_TRUE(program.WaitGone("Vantorel", 10));
  desktop->Keys(window, {"ctrl+a", "ctrl+s"});
  const unsigned long chooser = program.WaitWindow("Folder Selection", "DIALOG");
  ASSERT_NE(chooser, 0u);
  desktop->Type(stick.Root().string() + "/");
  desktop->Keys(chooser, {"Return"});
  int boxes = 0;
  for (int i = 0; i < 300 && boxes < 2; ++i) {
    if (const unsigned long box = program.WaitWindow("Error", "DIALOG", 0.2)) {
      ++boxes;
      // A look at the box as the user sees it, where one is asked for.
      if (const char* shots = std::getenv("VT_DESKTOP_SHOTS"))
        desktop->Tool({"import", "-window", "root", std::string(shots) + "/kept-" + std::to_string(boxes) + ".png"});
      desktop->Keys(box, {"Return"});
      program.WaitGone("Error", 10);
    }
  }
  EXPECT_EQ(boxes, 2) << "one box for each file kept under another name";
  EXPECT_TRUE(program.WaitGone("Copying...", 10));
  EXPECT_EQ(test::ReadFileBytes(stick.Root() / "plain.txt").size(), 5u);
  std::multiset<size_t> kept;
  for (const char* name : {"1.tmp", "2.tmp"}) kept.insert(test::ReadFileBytes(stick.Root() / name).size());
  EXPECT_EQ(kept, (std::multiset<size_t>{6, 7}));
  EXPECT_EQ(program.End(), 0);
  EXPECT_EQ(program.Err(), "");
}

// SIGTERM or SIGHUP (the terminal the program was started from closing) in
// the middle of a Send To: the copy stops as Cancel stops it, leaving no
// temporary file, the settings are saved, and the run ends with a status
// that is not a success and one line saying what was not finished. The
// signal comes while the copy is held at the moment it made a folder.
TEST_F(DesktopTest, ASignalInTheMiddleOfACopyEndsTheRunSayingWhatWasNotFinished) {
  VT_REQUIRE_TOOL("genisoimage");
  const std::string iso = FilesDisc("signal", 8, 400000);
  for (const int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    const fs::path home = dir / ("home" + std::to_string(sig)), out = dir / ("out" + std::to_string(sig));
    fs::create_directories(out);
    test::PausedStep pause(dir.path());
    DesktopProgram program(*desktop, home, iso, "D:\\", {pause.Variable("folder-made=sub")});
    const unsigned long window = program.WaitWindow("D:\\", "NORMAL");
    ASSERT_NE(window, 0u);
    desktop->Keys(window, {"ctrl+a", "ctrl+s"});
    const unsigned long chooser = program.WaitWindow("Folder Selection", "DIALOG");
    ASSERT_NE(chooser, 0u);
    desktop->Type(out.string() + "/");
    desktop->Keys(chooser, {"Return"});
    ASSERT_EQ(pause.Reached(), "folder-made=sub");
    program.Signal(sig);
    ASSERT_TRUE(pause.Go());
    EXPECT_EQ(program.WaitEnd(), 1);
    EXPECT_EQ(program.Err(), "vantorel: ended by a signal: \"Copying...\" was not finished.\n");
    for (const auto& e : fs::recursive_directory_iterator(out))
      EXPECT_FALSE(vt::IsTemporaryName(e.path().filename().string())) << e.path();
    EXPECT_TRUE(fs::exists(home / "VANTOREL.CFG")) << "the settings are saved";
    EXPECT_FALSE(fs::exists(home / "vantorel.lock"));
  }
}

// The X server going away under the window (the session ended, the display
// was closed): Qt ends the process, and the settings are saved all the same,
// here the access method that the run's switch chose.
TEST_F(DesktopTest, TheSettingsAreSavedWhenTheXServerGoesAway) {
  const std::string disc = FilesDisc("gone", 1, 100);
  const fs::path home = dir / "home";
  DesktopProgram program(*desktop, home, disc, "D:\\", {}, {"/ASPI"});
  ASSERT_NE(program.WaitWindow("D:\\", "NORMAL"), 0u);
  desktop->EndServer();
  EXPECT_NE(program.WaitEnd(), 0);
  EXPECT_EQ(Stored(home, "peHardwareAccess.Value", 1), std::vector<int32_t>{1});
}

// A disc taken out while Send To copies it: the window says so once, as
// discprobe does, and asks nothing about the file whose read failed (every
// box is answered with Enter, whose default in that question is Retry). The
// files written before equal their sources and no temporary file is left.
TEST_F(DesktopTest, ADiscRemovedDuringACopyIsSaidOnceWithoutAQuestion) {
  VT_REQUIRE_TOOL("genisoimage");
  const std::string iso = FilesDisc("removed", 12, 1000000);
  // The copy begins some 30 commands after the start; each file takes 5
  // (the sector-kind probe, and four transfers into the writer's blocks).
  test::WriteTextFile(dir / "removed.vtdrive", "disc " + iso + "\nremove-after 60\n");
  const fs::path out = dir / "out";
  fs::create_directories(out);
  DesktopProgram program(*desktop, dir / "home", (dir / "removed.vtdrive").string(), "D:\\");
  const unsigned long window = program.WaitWindow("D:\\", "NORMAL");
  ASSERT_NE(window, 0u);
  desktop->Keys(window, {"ctrl+a", "ctrl+s"});
  const unsigned long chooser = program.WaitWindow("Folder Selection", "DIALOG");
  ASSERT_NE(chooser, 0u);
  // The path box has the keys.
  desktop->Type(out.string() + "/");
  desktop->Keys(chooser, {"Return"});
  int boxes = 0;
  for (int i = 0; i < 300; ++i) {
    if (const unsigned long box = program.WaitWindow("Error", "DIALOG", 0.2)) {
      ++boxes;
      desktop->Keys(box, {"Return"});
      program.WaitGone("Error", 10);
    }
    if (program.WaitGone("Copying...", 0.2) && program.WaitWindow("Error", "DIALOG", 1) == 0) break;
  }
  EXPECT_EQ(boxes, 1) << "the removal, said once";
  EXPECT_TRUE(program.WaitGone("Copying...", 10));
  int copied = 0;
  for (const auto& e : fs::directory_iterator(out)) {
    EXPECT_NE(e.path().extension(), ".tmp") << e.path();
    if (e.path().extension() != ".bin") continue;
    ++copied;
    EXPECT_EQ(test::ReadFileBytes(e.path()), test::ReadFileBytes(dir / "removed" / e.path().filename()))
        << e.path();
  }
  EXPECT_GT(copied, 0);
  EXPECT_LT(copied, 12) << "the disc went before the end";
  EXPECT_EQ(program.End(), 0);
  EXPECT_EQ(program.Err(), "");
}

// A second start with a disc image, from another folder and by a relative
// name, while the program runs minimized: the running program puts the image
// into a drive, lists it (its properties name it in E:) and comes to the
// front; the second start says so and ends with 0. A name that is no disc
// image is not taken, and the second start says why and ends with 1.
TEST_F(DesktopTest, ASecondStartHandsItsImageToTheRunningProgram) {
  VT_REQUIRE_TOOL("genisoimage");
  const fs::path discs = dir / "disques à lire", home = dir / "home";
  fs::create_directories(discs / "tree");
  test::WriteTextFile(discs / "tree" / "a.txt", "handed over");
  const fs::path first = discs / "first.iso", handed = discs / "handed été.iso";
  for (const auto& [iso, label] : {std::pair{first, "FIRST"}, std::pair{handed, "HANDED"}})
    ASSERT_TRUE(test::IsoImage(discs / "tree", iso).Label(label).Made());
  DesktopProgram program(*desktop, home, first.string());
  const unsigned long window = program.WaitWindow("Vantorel", "NORMAL");
  ASSERT_NE(window, 0u);
  const std::string id = std::to_string(window);
  desktop->Tool({"xdotool", "windowminimize", "--sync", id});
  const auto second = SecondStart(home, "handed été.iso", discs);
  EXPECT_EQ(second.exitCode, 0) << second.err;
  EXPECT_NE(second.err.find("it put " + handed.string() + " into drive E:."), std::string::npos) << second.err;
  EXPECT_TRUE(WaitFor([&] { return desktop->Tool({"xdotool", "getactivewindow"}).out == id + "\n"; }, 30))
      << "the window is not in front";

  EXPECT_TRUE(ListedWithItsDrive(program, window, "HANDED", 'E'));

  const auto refused = SecondStart(home, "missing.iso", discs);
  EXPECT_EQ(refused.exitCode, 1);
  const std::string missing = (discs / "missing.iso").string();
  EXPECT_NE(refused.err.find(missing + " was not put into a drive: cannot open " + missing +
                             ": No such file or directory"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(program.End(), 0);
}

// A second start while the first still starts, with its start-up box (the
// UDF disc's notice) open: the second start is answered at once, the box
// still waiting for the user, and the image goes into a drive once the box
// is answered and the window is up.
TEST_F(DesktopTest, ASecondStartIsAnsweredAtOnceWhileTheStartUpBoxWaits) {
  VT_REQUIRE_TOOL("mkudffs");
  VT_REQUIRE_TOOL("genisoimage");
  const fs::path discs = dir / "discs", home = dir / "home";
  fs::create_directories(discs / "tree");
  test::WriteTextFile(discs / "tree" / "a.txt", "handed over");
  const fs::path handed = discs / "handed.iso";
  ASSERT_TRUE(test::IsoImage(discs / "tree", handed).Label("HANDED").Made());
  DesktopProgram program(*desktop, home, UdfDisc());
  const unsigned long box = BoxAboveTheSplash(program);
  ASSERT_NE(box, 0u) << "no box at the start-up";

  const auto second = SecondStart(home, handed.string());
  EXPECT_EQ(second.exitCode, 0) << second.err;
  EXPECT_NE(second.err.find("Vantorel is already running and still starting: it puts " + handed.string() +
                            " into a drive once its window is up."),
            std::string::npos)
      << second.err;
  const std::vector<unsigned long> open = program.Windows();
  EXPECT_NE(std::find(open.begin(), open.end(), box), open.end()) << "the box was answered by no one";

  desktop->Keys(box, {"Return"});
  const unsigned long window = program.WaitWindow("Vantorel", "NORMAL");
  ASSERT_NE(window, 0u) << "the explorer window after the box";
  EXPECT_TRUE(ListedWithItsDrive(program, window, "HANDED", 'E'));
  EXPECT_EQ(program.End(), 0);
  EXPECT_EQ(program.Err(), "");
}

// A home named relatively, whose socket's path beside the lock would not fit
// a local socket's address: the second start, from another folder with the
// home named relatively from there, still hands its image over. A lock held
// by a program that does not listen is given up within seconds.
TEST_F(DesktopTest, ALongOrRelativeHomeHandsOverAndAnUnreachableProgramIsGivenUp) {
  VT_REQUIRE_TOOL("genisoimage");
  VT_REQUIRE_TOOL("flock");
  const fs::path discs = dir / "discs", home = dir / std::string(100, 'h');
  fs::create_directories(discs / "tree");
  test::WriteTextFile(discs / "tree" / "a.txt", "handed over");
  const fs::path first = discs / "first.iso", handed = discs / "handed.iso";
  for (const auto& [iso, label] : {std::pair{first, "FIRST"}, std::pair{handed, "HANDED"}})
    ASSERT_TRUE(test::IsoImage(discs / "tree", iso).Label(label).Made());
  ASSERT_GE((home / "vantorel.socket").string().size(), 108u) << "the socket beside the lock would fit";
  DesktopProgram program(*desktop, home, first.string(), "",
                         {"VANTOREL_HOME=" + fs::relative(home).string()});
  ASSERT_NE(program.WaitWindow("Vantorel", "NORMAL"), 0u) << program.Err();
  const auto second = test::Run({"env", "DISPLAY=" + desktop->Display(), "QT_QPA_PLATFORM=xcb",
                                 "XDG_RUNTIME_DIR=" + (home / "runtime").string(),
                                 "VANTOREL_HOME=" + fs::relative(home, discs).string(), "VANTOREL_EMULATED_DRIVES=",
                                 (test::BuildDir() / "vantorel").string(), "handed.iso"},
                                {}, discs);
  EXPECT_EQ(second.exitCode, 0) << second.err;
  EXPECT_NE(second.err.find("it put " + handed.string() + " into drive E:."), std::string::npos) << second.err;
  EXPECT_EQ(program.End(), 0);
  EXPECT_EQ(program.Err().find("cannot hand disc images over"), std::string::npos) << program.Err();

  // A lock held by something that never listens: said within seconds.
  const fs::path held = dir / "held";
  fs::create_directories(held);
  pid_t holder = test::desktop_detail::Spawn({"flock", (held / "vantorel.lock").string(), "sleep", "60"},
                                       test::desktop_detail::EnvironmentWith({}, {}));
  ASSERT_TRUE(WaitFor([&] { return test::Run({"flock", "-n", (held / "vantorel.lock").string(), "true"}).exitCode != 0; },
                      10))
      << "flock did not take the lock";
  const auto started = std::chrono::steady_clock::now();
  const auto unreachable = test::Run({"env", "DISPLAY=" + desktop->Display(), "QT_QPA_PLATFORM=xcb",
                                      "XDG_RUNTIME_DIR=" + (home / "runtime").string(), "VANTOREL_HOME=" + held.string(),
                                      "VANTOREL_EMULATED_DRIVES=", (test::BuildDir() / "vantorel").string(),
                                      handed.string()});
  const auto took = std::chrono::steady_clock::now() - started;
  test::desktop_detail::EndChild(holder, 5);
  EXPECT_EQ(unreachable.exitCode, 1);
  EXPECT_NE(unreachable.err.find("Vantorel is already running, but it did not answer"), std::string::npos)
      << unreachable.err;
  EXPECT_LT(took, std::chrono::seconds(10)) << "a second start waits only a few seconds for the link";
}

// A screen of 1024 by 600 at a large font (QT_FONT_DPI=144, 683 by 400 of
// the program's pixels): the Preferences and the help window open inside it,
// their frames included, and the main window comes back at the place on the
// screen where it was left, stored in the screen's pixels.
TEST_F(DesktopTest, ASmallScreenAtALargeFontHoldsTheWindowsWhole) {
  VT_REQUIRE_TOOL("genisoimage");
  Desktop small(true, 1024, 600);
  ASSERT_TRUE(small.Ready());
  const fs::path home = dir / "home";
  Store(home, "Explorer", {527, 100, 300, 200, 3, 0, 1, 1, 1, 1});
  DesktopProgram program(small, home, FilesDisc("small", 1, 1000), "", {"QT_FONT_DPI=144"});
  const unsigned long window = program.WaitWindow("Vantorel", "NORMAL");
  ASSERT_NE(window, 0u);
  Desktop::TGeometry g;
  const auto onScreen = [&](unsigned long id) {
    return WaitFor([&] { return small.OnScreen(g = small.Geometry(id)); }, 30);
  };
  ASSERT_TRUE(onScreen(window));
  // A pixel or two of rounding between the screen's pixels and the larger ones.
  EXPECT_NEAR(g.x - g.frame[0], 527, 2) << "where it was left, in the screen's pixels";
  EXPECT_NEAR(g.y - g.frame[2], 100, 2);

  small.Keys(window, {"ctrl+p"});
  const unsigned long preferences = program.WaitWindow("Preferences", "DIALOG");
  ASSERT_NE(preferences, 0u);
  EXPECT_TRUE(onScreen(preferences)) << "client " << g.x << "," << g.y << " " << g.width << "x" << g.height;
  small.Keys(preferences, {"Escape"});
  ASSERT_TRUE(program.WaitGone("Preferences"));

  small.Keys(window, {"F1"});
  const unsigned long help = program.WaitWindow("Volumes (the root view) - Vantorel Help", "NORMAL");
  ASSERT_NE(help, 0u);
  EXPECT_TRUE(onScreen(help)) << "client " << g.x << "," << g.y << " " << g.width << "x" << g.height;
  EXPECT_EQ(program.End(), 0);
  const std::vector<int32_t> stored = Stored(home, "Explorer", 10);
  ASSERT_EQ(stored.size(), 10u);
  EXPECT_NEAR(stored[0], 527, 2);
  EXPECT_NEAR(stored[1], 100, 2);
  EXPECT_EQ(program.Err(), "");
}

}  // namespace
}  // namespace vt
