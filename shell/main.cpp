// The program's entry point: one instance per user, the configuration store,
// the message boxes and progress dialog, the coordinator with its splash and
// first explorer window, then the event loop. "--list-drives" prints the
// drives with their sessions, tracks and volumes without opening a window;
// "--help" and "--version" answer without one too. Disc images named on the
// command line ("vantorel [/ASPI] disc.iso other.cue", "vantorel
// --list-drives disc.iso") go into emulated drives (CommandLine.h).
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QMetaObject>
#include <QThread>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "disc/fs/dFSRead.h"
#include "disc/model/kDepot.h"
#include "disc/reader/dCdAnalyse.h"
#include "disc/reader/dCdRead.h"
#include "disc/scsi/dDrvList.h"
#include "foundation/kAppPaths.h"
#include "foundation/kCfgFile.h"
#include "foundation/kMsgService.h"
#include "foundation/kNewFile.h"
#include "foundation/kOptions.h"
#include "foundation/kProgressApi.h"
#include "foundation/kSysUtil.h"
#include "foundation/ui/kAcmChooser.h"
#include "foundation/ui/kCfgCtrl.h"
#include "foundation/ui/kDialogs.h"
#include "foundation/ui/kPathBox.h"
#include "foundation/ui/kProgres.h"
#include "foundation/ui/kSysUtilUi.h"
#include "platform/pDevices.h"
#include "platform/pDisplay.h"
#include "platform/pEndSignals.h"
#include "platform/pHeapPages.h"
#include "platform/pInstanceLock.h"
#include "platform/pOpenFiles.h"
#include "platform/pSessionBus.h"
#include "shell/coordinator/CommandLine.h"
#include "shell/coordinator/InstanceLink.h"
#include "shell/coordinator/StartForms.h"
#include "shell/coordinator/VolTrack.h"
#include "shell/explorer/Explorer.h"
#include "shell/preferences/dEncDialog.h"
#include "shell/search/Search.h"
#include "shell/search/dFindOpt.h"
#include "vtVersion.h"

namespace {

// Each disc image named goes into one more emulated drive, after those of
// VANTOREL_EMULATED_DRIVES, exactly as an item of that list does (an empty
// name is an empty drive). Names are taken from the folder the program was
// started in.
void PutNamedImagesIntoDrives(const std::vector<std::string>& names) {
  std::vector<std::string> files;
  for (const std::string& name : names) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(name, ec);
    files.push_back(name.empty() || ec ? name : absolute.string());
  }
  vt::platform::DeviceTable::Instance().SetNamedDiscFiles(std::move(files));
}

// accessSwitch: "/ASPI" or "/DEFAULT" for this listing only, empty for the
// default access method.
int ListDrives(const std::string& accessSwitch) {
  std::printf("%s %s\n", VT_PRODUCT_NAME, vt::ShownVersion().c_str());
  vt::TCDDrivesList drives;
  const int access = vt::TVTrack::ParseAccessSwitch({accessSwitch});
  const bool opened = access >= 0 ? drives.Open(access) : drives.Open();
  // A disc file of an emulated drive that does not load leaves the drive empty.
  int result = 0;
  for (const auto& note : vt::platform::DeviceTable::Instance().EmulatedLoadNotes()) {
    std::fprintf(stderr, "%c: %s%s\n", note.letter, note.failed ? "" : "warning: ", note.text.c_str());
    if (note.failed) result = 1;
  }
  for (const std::string& file : vt::platform::DeviceTable::Instance().UnplacedDiscFiles()) {
    std::fprintf(stderr, "vantorel: %s\n", vt::platform::UnplacedDiscText(file).c_str());
    result = 1;
  }
  // A drive the system does not let the user open is left out of the list:
  // said, with what gives access.
  for (const std::string& node : vt::platform::OpticalDriveNodes())
    if (const std::string refusal = vt::platform::NodeAccessRefusal(node); !refusal.empty()) {
      std::fprintf(stderr, "vantorel: %s\n", refusal.c_str());
      result = 1;
    }
  if (!opened || drives.Count() == 0) {
    std::printf("No CD or DVD drive was found.\n");
    return result;
  }
  for (int i = 0; i < drives.Count(); ++i) {
    vt::TScsiDrive* drive = drives.GetDrive(i);
    vt::TCDReader reader(drive);
    const std::string node = vt::platform::DeviceTable::Instance().NodeOf(drive->letter);
    std::printf("%c:  %s  %s  %s\n", drive->letter, node.empty() ? "(empty)" : node.c_str(),
                reader.GetVendor().c_str(), reader.GetProduct().c_str());
    static const char* const kContents[] = {"no disc", "audio", "data", "data and audio"};
    const int contents = reader.Analyse();
    std::printf("    %s, %d session(s), %d track(s)\n", kContents[contents], reader.GetSessionCount(),
                reader.GetTrackCount());
    // Track numbers run on from the first session's first one (a disc may begin with track 4).
    for (int t = 0; t < reader.GetTrackCount(); ++t)
      std::printf("    track %d  %s  start %d  length %d\n", reader.TrackNumberAt(t),
                  vt::kTrackKindNames[reader.GetTrackKind(t) ? 1 : 0], reader.GetTrackStart(t),
                  reader.GetTrackLength(t));
    for (int v = 0; v < reader.ReaderCount(); ++v) {
      const vt::TReaderEntry& volume = reader.GetReaderEntry(v);
      std::printf("    volume %d  %s  start %lld  \"%s\"\n", v + 1, volume.name.c_str(),
                  static_cast<long long>(volume.volumeStart),
                  volume.reader ? volume.reader->GetVolumeLabel().c_str() : "");
    }
  }
  return result;
}

// With VANTOREL_EXIT_AFTER_START set, the program reports its first window
// and ends, so a benchmark or a test can time or check the start; message
// boxes are then written to standard error instead of waiting for a click.
bool ExitAfterStart() { return std::getenv("VANTOREL_EXIT_AFTER_START") != nullptr; }

void ReportFirstWindowAndQuit() {
  QTimer::singleShot(0, [] {
    std::printf("first-window\n");
    std::fflush(stdout);
    QCoreApplication::quit();
  });
}

// VANTOREL_OPEN_PATH (a path such as D:\Docs\ in the path box's form) shows that folder in
// the first window, for screenshots: the volume is picked in the path box, then each folder
// below it is opened as a double click would, so the list and the path box stay in step.
void OpenStartPath() {
  const char* path = std::getenv("VANTOREL_OPEN_PATH");
  if (!path || !*path || vt::TExplorerForm::Windows().empty()) return;
  vt::TExplorerForm* window = vt::TExplorerForm::Windows().front();
  std::vector<std::string> parts;
  std::string part;
  for (const char* c = path; *c; ++c) {
    if (*c != '\\') {
      part += *c;
    } else if (!part.empty()) {
      parts.push_back(part);
      part.clear();
    }
  }
  if (!part.empty()) parts.push_back(part);
  if (parts.empty()) return;
  window->PathBox()->SetPath(parts[0]);
  if (!window->Navigate(false, "", 0, false, vt::kNoFolderId)) return;
  for (size_t level = 1; level < parts.size(); ++level) {
    vt::TFileCollection* list =
        window->GetViewKind() == vt::TExplorerForm::vkData ? window->DataViewer()->Collection() : nullptr;
    if (!list) return;
    int32_t found = 0;
    for (int32_t folder = 0; folder < list->FolderCount() && !found; ++folder)
      if (vt::CompareNamesNoCase(list->GetName(~folder), parts[level]) == 0) found = ~folder;
    if (found == 0 ||
        !window->Navigate(true, window->CurrentPath() + list->GetName(found) + "\\", 0, false,
                          list->GetFolderId(found)))
      return;
  }
}

// SIGTERM, SIGINT and SIGHUP end the run as Exit does, so the configuration
// is saved and the working folders are removed: the handler only writes a
// byte that the event loop reads. A box open at that moment (also one of
// the start-up, before the main event loop runs) is closed as its close
// button would (a progress dialog's run stops as Cancel stops it), a
// running search stops, and every event loop ends. A run that does not come to its
// end (it waits on something that does not answer) ends at a second signal,
// or this long after the first, without saving, and leaves no temporary
// file of a write in progress.
constexpr unsigned kEndGraceSeconds = 30;
int g_signalPipe[2] = {-1, -1};
bool g_endRequested = false;
// The caption of the operation the end cut short, when one ran.
std::string g_cutShort;

// The caption of a progress dialog whose work is still going on.
std::string RunningOperation() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* form = qobject_cast<vt::TProgressForm*>(w); form && !form->WorkerReturned())
      return form->windowTitle().toStdString();
  return {};
}

void QuitOnEndSignals(QObject* owner) {
  if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, owner);
  QObject::connect(notifier, &QSocketNotifier::activated, owner, [] {
    char byte = 0;
    while (::read(g_signalPipe[0], &byte, 1) == 1) {
    }
    g_endRequested = true;
    if (g_cutShort.empty()) g_cutShort = RunningOperation();
    while (QWidget* modal = QApplication::activeModalWidget()) {
      modal->close();
      if (QApplication::activeModalWidget() == modal) break;
    }
    // A search stops as its Stop button stops it (its window stays).
    for (vt::TSearchForm* search : vt::TSearchForm::Windows())
      if (search->Running()) search->close();
    QCoreApplication::exit(0);
  });
  vt::platform::EndOnSignals(g_signalPipe[1], kEndGraceSeconds, &vt::RemoveOpenTemporariesNow);
}

// Alt+F4 or the frame's close button on an explorer window while a progress
// dialog blocks it: Qt drops such a request from the window manager, and the
// run would go on to its end. The window asks the dialog to close instead
// (the run stops as its Cancel stops it) and closes once the run has ended.
class TBlockedCloseFilter : public QAbstractNativeEventFilter {
 public:
  explicit TBlockedCloseFilter(xcb_connection_t* connection) : requests_(connection) {}
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    const uint32_t window = requests_.WindowToClose(message);
    if (window == 0 || !QApplication::activeModalWidget()) return false;
    // At once, as a key or a click is taken in the same pump: a worker that
    // pumps now and then sees the Cancel before it goes on.
    for (vt::TExplorerForm* explorer : vt::TExplorerForm::Windows())
      if (explorer->internalWinId() == window) explorer->CloseAfterRun();
    return false;
  }

 private:
  vt::platform::TCloseRequestReader requests_;
};

void CloseBlockedWindowsOnRequest(QApplication& app) {
  auto* x11 = app.nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || !x11->connection()) return;
  static TBlockedCloseFilter filter(x11->connection());
  app.installNativeEventFilter(&filter);
}

// Qt ends the process with exit() when the X server goes away (the display
// was closed, the session ended), from a thread of its own, right after it
// says so: the settings are saved then, as the controls and the store have
// them, on the windows' thread, which is given a few seconds for it. A run
// that ends as planned saves them at its own end instead.
bool g_runEnded = false;
QtMessageHandler g_qtMessages = nullptr;

void SaveSettingsNow() {
  if (g_runEnded || !vt::ConfigFile) return;
  vt::StoreLiveOptionControls();
  vt::ConfigFile->SaveToFile();
}

void WatchForTheDisplayGoing(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (g_qtMessages) g_qtMessages(type, context, message);
  if (type != QtWarningMsg || !message.contains(QStringLiteral("X11 connection broke")) || !qApp) return;
  if (QThread::currentThread() == qApp->thread()) {
    SaveSettingsNow();
    return;
  }
  auto saved = std::make_shared<std::promise<void>>();
  std::future<void> done = saved->get_future();
  QMetaObject::invokeMethod(qApp, [saved] {
    SaveSettingsNow();
    saved->set_value();
  }, Qt::QueuedConnection);
  done.wait_for(std::chrono::seconds(3));
}

// The end of a run that a signal cut short in the middle of an operation:
// said in one line, and the status is not that of a run that did all it was
// asked.
int SayCutShort(int result) {
  if (g_cutShort.empty()) return result;
  std::fprintf(stderr, "vantorel: ended by a signal: \"%s\" was not finished.\n", g_cutShort.c_str());
  return result == 0 ? 1 : result;
}

// The benchmark's yardstick: an empty window of the same build.
int EmptyWindow() {
  QWidget window;
  window.resize(550, 400);
  window.show();
  if (ExitAfterStart()) ReportFirstWindowAndQuit();
  return QApplication::exec();
}

int CommandLineError(const std::string& error) {
  std::fprintf(stderr, "vantorel: %s\nTry \"vantorel --help\".\n", error.c_str());
  return 2;
}

// The answers that need no window: the help, the version and the listing of
// the drives. -1 when the window is to start.
int AnswerWithoutWindow(const vt::TCommandLine& line) {
  if (line.help) {
    std::fputs(vt::UsageText().c_str(), stdout);
    return 0;
  }
  if (line.version) {
    std::fputs(vt::VersionText().c_str(), stdout);
    return 0;
  }
  if (!line.listDrives) return -1;
  if (!line.error.empty()) return CommandLineError(line.error);
  PutNamedImagesIntoDrives(line.images);
  return ListDrives(line.accessSwitch);
}

// A disc image named for the window that does not load leaves its drive
// empty; the window says why in a box, and so does standard error for a
// start from a terminal (a timed start's boxes go there already).
void SayImageLoadNotes() {
  if (ExitAfterStart()) return;
  for (const auto& note : vt::platform::DeviceTable::Instance().EmulatedLoadNotes())
    std::fprintf(stderr, "vantorel: %c: %s%s\n", note.letter, note.failed ? "holds no disc: " : "warning: ",
                 note.text.c_str());
  for (const std::string& file : vt::platform::DeviceTable::Instance().UnplacedDiscFiles())
    std::fprintf(stderr, "vantorel: %s\n", vt::platform::UnplacedDiscText(file).c_str());
}

// A second start: the running program of this user takes the disc images
// named (as absolute names: it runs in another folder), puts them into drives
// and comes to the front. What became of each is said on standard error; an
// image that was not taken makes the status 1.
int HandOverToRunningProgram(const vt::TCommandLine& line, const vt::platform::TOwnFolder& folder) {
  // The running program listens from the moment it holds the lock: one that
  // does not take the link within a few seconds cannot be reached. Once it
  // has, it answers at once, also while it starts; it may be busy a moment.
  constexpr int kConnectMs = 3000, kAnswerMs = 20000;
  std::vector<std::string> images;
  for (const std::string& name : line.images) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(name, ec);
    images.push_back(name.empty() || ec ? name : absolute.string());
  }
  vt::THandOverReply reply;
  std::string why;
  if (!vt::HandOver(vt::HandOverSocketNames(folder), images, kConnectMs, kAnswerMs, reply, why)) {
    std::fprintf(stderr, "vantorel: Vantorel is already running, but %s: %s.\n", why.c_str(),
                 images.empty() ? "its window was not brought to the front"
                                : "the disc images named were not handed over to it");
    return 1;
  }
  if (!line.accessSwitch.empty())
    std::fprintf(stderr, "vantorel: Vantorel is already running: %s is not applied to it.\n",
                 line.accessSwitch.c_str());
  if (images.empty())
    std::fputs(reply.starting ? "Vantorel is already running and still starting: its window comes up once it has "
                                "started.\n"
                              : "Vantorel is already running: its window comes to the front.\n",
               stderr);
  int status = 0;
  for (size_t i = 0; i < images.size(); ++i) {
    const vt::THandOverAnswer& a = reply.answers[i];
    if (a.later) {
      std::fprintf(stderr, "Vantorel is already running and still starting: it puts %s into a drive once its window "
                   "is up.%s%s\n", images[i].c_str(), a.text.empty() ? "" : " Warning: ", a.text.c_str());
    } else if (a.put) {
      std::fprintf(stderr, "Vantorel is already running: it put %s into drive %c:.%s%s\n", images[i].c_str(),
                   a.letter, a.text.empty() ? "" : " Warning: ", a.text.c_str());
    } else {
      std::fprintf(stderr, "vantorel: %s was not put into a drive: %s\n", images[i].c_str(), a.text.c_str());
      status = 1;
    }
  }
  return status;
}

// The running program's end of a second start's hand-over, beside the lock.
void ListenForSecondStarts(vt::TInstanceServer& link, const vt::platform::TOwnFolder& folder) {
  std::string why;
  if (!link.Listen(vt::HandOverSocketNames(folder), why))
    std::fprintf(stderr, "vantorel: a second start cannot hand disc images over: %s\n", why.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // Before the window's thread allocates much: its heap goes on in huge pages.
  vt::platform::PutHeapOnLargePages();
  vt::FailWritesPastFileSizeLimit();
  // Room for descriptors, taken where the hard limit gives it; what holds
  // them per folder of a disc bounds them itself.
  vt::platform::RaiseOpenFileLimit();
  vt::MakeHomeAbsolute();
  const vt::TCommandLine line = vt::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (const int answered = AnswerWithoutWindow(line); answered >= 0) return answered;
  // Run as root with a user's HOME (sudo -E), the settings would load that
  // user's choices (a library, folders to write) and be written back as
  // root's: the program does not start on folders that are not its user's,
  // before Qt (or the fonts' cache) writes anything there.
  if (const std::string foreign = vt::ForeignFoldersProblem(); !foreign.empty()) {
    std::fprintf(stderr,
                 "vantorel: %s: Vantorel does not start on another user's settings. Start it as the user who "
                 "owns them, or with a HOME of your own (sudo -H) or VANTOREL_HOME set to a folder of yours.\n",
                 foreign.c_str());
    return 1;
  }
  // $VANTOREL_HOME is opened and judged once: the settings, the lock and the
  // socket are reached through that folder, whatever its name leads to later.
  if (std::string why; !vt::HoldHomeFolder(why)) {
    std::fprintf(stderr, "vantorel: VANTOREL_HOME cannot be used: %s. Vantorel does not start; set VANTOREL_HOME to "
                 "a folder of your own.\n", why.c_str());
    return 1;
  }
  // The environment is changed only here, before any thread starts: a change
  // (setenv) while another thread reads it (getenv, as fontconfig does while
  // it loads) can free what that thread is reading.
  // Qt's own runtime folder is the program's (else Qt says on every start
  // that XDG_RUNTIME_DIR is not set, and makes one of its own in /tmp).
  vt::platform::UseOwnRuntimeFolder();
  // No futile fork to look for a session bus.
  vt::platform::SkipSessionBusLaunchThatCannotStart();
  // The font configuration is loaded beside the opening of the display, for
  // the splash, the first text drawn (the empty window draws none).
  std::optional<vt::platform::TFontConfigLoad> fonts;
  if (!line.emptyWindow) fonts.emplace();
  // So are the image format plugins, for the first picture (the splash's).
  std::optional<vt::platform::TImagePluginLoad> imagePlugins;
  if (!line.emptyWindow)
    imagePlugins.emplace(QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString() + "/imageformats");
  // Qt aborts when it cannot open its window system; the user is told why
  // in one line instead, and what works without a display.
  vt::platform::TDisplayCheck display;
  if (const std::string& problem = display.Problem(); !problem.empty()) {
    if (fonts) fonts->Release();
    if (!line.error.empty()) return CommandLineError(line.error);
    std::fprintf(stderr,
                 "vantorel: the window needs a graphical display (%s); \"vantorel --list-drives\" and discprobe "
                 "work without one.\n",
                 problem.c_str());
    return 1;
  }
  vt::TApplication app(argc, argv);
  // Qt's font database frees fontconfig's configuration as the application
  // goes, loading it first where it is not loaded yet: the thread that loads
  // it has ended by then, whichever way the start ends (a hand-over, a lock
  // refused), or the two load it at once and fontconfig loses what one made.
  const vt::TScopeExit fontsLoaded([&fonts] {
    if (fonts) fonts->Wait();
  });
  display.Done();
  // Qt has taken its own options (-platform, -style, ...) off the line; the
  // words are read as they came, so a file name need not be UTF-8.
  const vt::TCommandLine window = vt::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (!window.error.empty()) return CommandLineError(window.error);
  if (window.emptyWindow) return EmptyWindow();

  // The lock's place and the lock itself are the user's own: one that is
  // another user's is said at once, never waited on as a running program.
  const vt::platform::TInstancePlace place = vt::platform::FindInstancePlace();
  if (!place.problem.empty()) {
    std::fprintf(stderr, "vantorel: %s: Vantorel cannot tell whether it runs already, and does not start.\n",
                 place.problem.c_str());
    return 1;
  }
  vt::platform::TInstanceLock::TResult locked = vt::platform::TInstanceLock::Refused;
  std::string lockProblem;
  std::unique_ptr<vt::platform::TInstanceLock> guard = vt::AcquireInstanceGuard(place.folder, locked, lockProblem);
  if (locked == vt::platform::TInstanceLock::Refused) {
    std::fprintf(stderr, "vantorel: %s: Vantorel cannot tell whether it runs already, and does not start.\n",
                 lockProblem.c_str());
    return 1;
  }
  if (!guard) return HandOverToRunningProgram(window, place.folder);
  QuitOnEndSignals(&app);
  CloseBlockedWindowsOnRequest(app);
  QApplication::setApplicationName(QStringLiteral(VT_PRODUCT_NAME));
  vt::SetApplicationTitle(VT_PRODUCT_NAME);
  vt::CreateConfigFile();
  g_qtMessages = qInstallMessageHandler(WatchForTheDisplayGoing);
  vt::ApplyDisplayOptions();
  // Timed starts answer no box: their messages go to standard error.
  if (!ExitAfterStart()) vt::InstallMessageBoxes();
  vt::InstallProgressDialog();
  vt::InstallImageSaveDialog();
  vt::InstallAcmChooser();
  vt::InstallEncoderDialogs();

  int result = 1;
  {
    vt::TVTrack track;
    // A second start reaches the program from now on, and is answered at
    // once; what it hands over goes into drives once the start-up is done.
    auto link = std::make_unique<vt::TInstanceServer>([&track](const std::vector<std::string>& images) {
      vt::THandOverReply reply;
      reply.starting = track.StartingUp();
      reply.answers = track.TakeHandedImages(images);
      track.BringToFront();
      return reply;
    });
    ListenForSecondStarts(*link, place.folder);
    track.SetInstanceGuard(std::move(guard));
    // The stored images are read while the splash is drawn and the drives
    // are opened; the start-up lists them at their place.
    track.PrefetchStoredImages();
    // The splash's frame and emblem are made while the fonts may still load.
    track.ShowSplash([&fonts] {
      if (fonts) fonts->Wait();
    });
    QCoreApplication::processEvents();
    // The preference page forms are made when their dialog is first asked
    // for, and live from then to the end of the run; they are stored again
    // when they go after the shut-down.
    vt::TStartUpForms forms(track);
    // The search options' default instant is the start-up's.
    vt::StartUpInstant();
    std::vector<std::string> params;
    if (!window.accessSwitch.empty()) params.push_back(window.accessSwitch);
    PutNamedImagesIntoDrives(window.images);
    SayImageLoadNotes();
    if (track.StartUp(params) && !g_endRequested) {
      OpenStartPath();
      if (ExitAfterStart()) ReportFirstWindowAndQuit();
      result = QApplication::exec();
    }
    // No second start is taken while the program ends.
    link.reset();
    track.ShutDown();
  }
  g_runEnded = true;
  vt::EndRun();
  return SayCutShort(result);
}
