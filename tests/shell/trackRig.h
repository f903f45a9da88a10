#pragma once
// The coordinator as the window tests run it, started with the user's rights
// granted over the drives of the device table, and the two set-ups built on
// it: the command tests (TrackRig: drives of its own, scripted messages and
// the headless progress runner) and the fixture of the tests that make their
// discs with genisoimage and put them in drives of their own (DiscShellTest).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QItemSelectionModel>
#include <QTreeView>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "disc/model/kFileCol.h"
#include "foundation/kMsgService.h"
#include "foundation/kOptions.h"
#include "foundation/kProgressApi.h"
#include "shell/coordinator/VolTrack.h"
#include "shell/explorer/Explorer.h"
#include "shell/explorer/dViewer.h"
#include "tests/shell/shellRig.h"
#include "tests/support/isoImage.h"
#include "tests/support/testEnv.h"

namespace vt::test {

// Selects exactly the rows of the viewer whose first column is one of names.
inline void SelectRows(TViewer* v, std::initializer_list<std::string> names) {
  v->DeselectAll();
  for (int r = 0; r < v->Model()->rowCount(); ++r)
    for (const std::string& n : names)
      if (v->RowAt(r).texts[0].toStdString() == n)
        v->DetailsView()->selectionModel()->select(v->Model()->index(r, 0),
                                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// Tells the coordinator of a removal of the drive's disc as its disc events
// would: at the progress dialog's next pump, not from inside the command
// that saw the disc go.
inline void RelayRemovalsAtPumps(platform::EmulatedDrive& drive, TVTrack& track, THeadlessProgressRunner& runner) {
  auto removed = std::make_shared<bool>(false);
  drive.SetDiscChangeHook([removed](bool arrival) { *removed = *removed || !arrival; });
  runner.onProcessMessages = [removed, &track](THeadlessProgressForm&) {
    if (!*removed) return;
    *removed = false;
    track.DeviceChange(false);
  };
}

// A Joliet disc of nested folders, made with genisoimage: readme.txt
// ("hello " and the label), Docs/a long name.txt (3000 bytes),
// Docs/Deep/b.txt and an empty folder.
inline std::string MakeNestedDisc(const TempDir& dir, const std::string& name, const std::string& label) {
  const std::filesystem::path src = dir / (name + "-src");
  std::filesystem::create_directories(src / "Docs" / "Deep");
  std::filesystem::create_directories(src / "Empty folder");
  WriteTextFile(src / "readme.txt", "hello " + label);
  WriteTextFile(src / "Docs" / "a long name.txt", std::string(3000, 'a'));
  WriteTextFile(src / "Docs" / "Deep" / "b.txt", "b");
  return IsoImage(src, dir / (name + ".iso")).Joliet().Label(label).Make();
}

// Runs the event loop until done() holds, for up to `seconds`; whether it held.
inline bool PumpUntil(const std::function<bool()>& done, double seconds = 30) {
  return WaitFor(
      [&done] {
        if (done()) return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents();
        return done();
      },
      seconds, 2);
}

// Runs the event loop until the coordinator has done the work it put off
// (the disc changes it was told of while a command ran).
inline bool PumpDeferred(TVTrack& track, double seconds = 30) {
  return PumpUntil([&track] { return track.DeferredCount() == 0; }, seconds);
}

// Closing (or going) deletes the explorer windows, then the coordinator.
class CoordinatorRig {
 public:
  CoordinatorRig() = default;
  ~CoordinatorRig() { Close(); }
  CoordinatorRig(const CoordinatorRig&) = delete;
  CoordinatorRig& operator=(const CoordinatorRig&) = delete;

  // A coordinator with the user's rights granted, not started yet. The tests
  // that report the disc changes themselves keep it deaf to disc events.
  static std::unique_ptr<TVTrack> NewCoordinator(bool listenToDiscEvents = true) {
    auto coordinator = std::make_unique<TVTrack>();
    coordinator->RightsCheck = [] { return true; };
    coordinator->ListenToDiscEvents = listenToDiscEvents;
    return coordinator;
  }
  // A coordinator of the test's own, started with the switches given.
  static std::unique_ptr<TVTrack> StartedCoordinator(bool listenToDiscEvents = true,
                                                     const std::vector<std::string>& params = {}) {
    std::unique_ptr<TVTrack> coordinator = NewCoordinator(listenToDiscEvents);
    EXPECT_TRUE(coordinator->StartUp(params));
    return coordinator;
  }

  // Starts the coordinator; it opens the first explorer window.
  bool StartUp(bool listenToDiscEvents = true) {
    track = NewCoordinator(listenToDiscEvents);
    return track->StartUp({});
  }
  // Starts the coordinator on the drives of the device table: its first
  // explorer window (kept when closed), or none when it did not open.
  TExplorerForm* Start(bool listenToDiscEvents = true) {
    EXPECT_TRUE(StartUp(listenToDiscEvents));
    EXPECT_EQ(TExplorerForm::Windows().size(), 1u);
    if (TExplorerForm::Windows().empty()) return nullptr;
    return KeepFirstWindow();
  }
  // The first explorer window, kept when closed; there must be one.
  static TExplorerForm* KeepFirstWindow() {
    TExplorerForm* w = TExplorerForm::Windows().front();
    w->setAttribute(Qt::WA_DeleteOnClose, false);
    return w;
  }
  void Close() {
    for (TExplorerForm* w : std::vector<TExplorerForm*>(TExplorerForm::Windows())) delete w;
    track.reset();
  }

  std::unique_ptr<TVTrack> track;
};

// The fixture of the tests that start coordinators of their own: an images
// folder inside a test folder, and disc insertions detected.
class OwnCoordinatorTest : public testing::Test {
 protected:
  void SetUp() override {
    images = dir.path() / "images";
    std::filesystem::create_directories(images);
    SetOptionText(TOption::peImagesFolderPath, images.string() + "/");
    SetOptionValue(TOption::peDetectCDInsertionByWindowsCfgCheckBox, 1);
  }
  // The help contexts of the messages shown, in order.
  static std::vector<int> HelpContexts(const TScriptedMessageService& msgs) {
    std::vector<int> out;
    for (const auto& a : msgs.asked) out.push_back(a.request.helpContext);
    return out;
  }

  OptionScope options;
  TempDir dir;
  std::filesystem::path images;
};

// The temporary and image folders inside a test folder, one disc a drive from
// D: on, scripted messages and the headless progress runner. Going, it closes
// the explorer windows and the coordinator before the drives go.
struct TrackRig : CoordinatorRig {
  TrackRig(const TempDir& dir, const std::vector<std::string>& discs) : drives(discs) {
    UseWorkFolders(dir);
    SetProgressRunner(&runner);
  }
  ~TrackRig() {
    SetProgressRunner(nullptr);
    Close();
  }

  DriveRig drives;
  TScriptedMessageService messages;
  THeadlessProgressRunner runner;
};

// Working and images folders of its own; each test puts its discs in the
// drives of a DriveRig of its own, so the coordinator is reset after the
// drives are gone.
class DiscShellTest : public testing::Test, protected CoordinatorRig {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir / "tmp");
    std::filesystem::create_directories(dir / "images");
    UseWorkFolders(dir);
  }
  void TearDown() override { Close(); }

  // A disc of the files given (relative path -> contents); with `when`, every
  // file and folder is dated that local time.
  std::string MakeDisc(const std::string& name, const std::map<std::string, std::string>& files,
                       std::vector<std::string> options = {"-J"}, const std::tm* when = nullptr) {
    namespace fs = std::filesystem;
    const fs::path src = dir / (name + "-src");
    for (const auto& [path, text] : files) {
      fs::create_directories((src / path).parent_path());
      WriteTextFile(src / path, text);
    }
    if (when) {
      std::tm local = *when;
      local.tm_isdst = -1;
      const auto time = fs::file_time_type::clock::from_sys(std::chrono::system_clock::from_time_t(std::mktime(&local)));
      for (const auto& e : fs::recursive_directory_iterator(src)) fs::last_write_time(e.path(), time);
    }
    return vt::test::IsoImage(src, dir / (name + ".iso")).Label(name).Options(options).Make();
  }

  // The directory extents of one folder of the root ("." for the root
  // itself) in both name trees, as isoinfo lists them.
  static std::vector<int32_t> DirectoryExtents(const std::string& iso, const std::string& name) {
    std::vector<int32_t> out;
    for (const std::vector<std::string>& tree : {std::vector<std::string>{"-l"}, std::vector<std::string>{"-J", "-l"}}) {
      std::vector<std::string> argv = {"isoinfo", "-i", iso};
      argv.insert(argv.end(), tree.begin(), tree.end());
      std::istringstream lines(vt::test::Run(argv).out);
      std::string line;
      bool inRoot = false;
      while (std::getline(lines, line)) {
        if (line.rfind("Directory listing of ", 0) == 0) inRoot = line == "Directory listing of /";
        const size_t open = line.find('['), close = line.find(']');
        if (!inRoot || line.empty() || line[0] != 'd' || open == std::string::npos || close == std::string::npos)
          continue;
        std::string entry = line.substr(close + 1);
        entry.erase(0, entry.find_first_not_of(' '));
        entry.erase(entry.find_last_not_of(' ') + 1);
        if (CompareNamesNoCase(entry, name) == 0) {
          out.push_back(std::stoi(line.substr(open + 1)));
          break;
        }
      }
    }
    return out;
  }

  OptionScope options;
  TempDir dir;
};

}  // namespace vt::test
