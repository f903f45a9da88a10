// Start-up and shut-down of the coordinator: the splash, the single-instance
// guard, the command-line switch, the drives and their entries, the first
// explorer window, the working folders and the order things are freed in.
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <exception>

#include "disc/model/kDepot.h"
#include "foundation/kAppPaths.h"
#include "foundation/kCfgFile.h"
#include "foundation/kHelpContexts.h"
#include "foundation/kMsgService.h"
#include "foundation/kOptions.h"
#include "foundation/kProgressApi.h"
#include "foundation/kSysUtil.h"
#include "foundation/ui/kHelpWin.h"
#include "foundation/ui/kSysUtilUi.h"
#include "platform/pDevices.h"
#include "platform/pInstanceLock.h"
#include "platform/pDiscEvents.h"
#include "shell/coordinator/VolTrack.h"
#include "shell/explorer/Explorer.h"
#include "shell/search/Search.h"
#include "vtVersion.h"

namespace vt {

namespace {

const char* const kRightsMessage =
    "Read and write access to the CD/DVD drives is necessary^^in order to run the program. Please add your user "
    "to the \"cdrom\" group^^and restart Vantorel after logging in again.";
const char* const kFatalMessage = "Fatal error. Unable to run Vantorel.^^If you see this message, please contact us.";
const char* const kNoDriveMessage =
    "Illegal hardware access or CD/DVD drive is not detected. ^^Please click on Help button for more details";
constexpr int kNoDriveHelp = 1600;
constexpr int kNoDriveLetterHelp = 1640;

}  // namespace

// ---- Splash and guard ------------------------------------------------------------------

TSplashForm::TSplashForm(QWidget* parent, const std::function<void()>& fontsReady)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName("VTrack");
  setFixedSize(219, 303);
  auto* panel = new QFrame(this);
  panel->setObjectName("Panel1");
  panel->setGeometry(0, 0, 219, 303);
  panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
  panel->setLineWidth(5);
  panel->setAutoFillBackground(true);
  QPalette palette = panel->palette();
  palette.setColor(QPalette::Window, QColor(255, 232, 176));
  panel->setPalette(palette);
  // The emblem is read and scaled while the fonts may still be loading (it
  // asks for none); its label comes after the texts, as it always has.
  QPixmap picture(QStringLiteral(":/vantorel/MAINICON.png"));
  if (!picture.isNull()) picture = picture.scaled(92, 102, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  if (fontsReady) fontsReady();
  AddEmbossedText(panel, QStringLiteral(VT_PRODUCT_NAME), 1, 24, 24, 219 - 6);
  AddEmbossedText(panel, QStringLiteral("Ver. %1.%2").arg(VT_VERSION_MAJOR).arg(VT_VERSION_MINOR), 4, 29, 220, 219 - 6);
  auto* emblem = new QLabel(panel);
  emblem->setObjectName("Image2");
  emblem->setGeometry(64, 96, 92, 102);
  emblem->setAlignment(Qt::AlignCenter);
  emblem->setAttribute(Qt::WA_TranslucentBackground);
  if (!picture.isNull()) emblem->setPixmap(picture);
}

void EndRun() {
  FreeHelpWindow();
  SetImageSaveDialog(nullptr);
  SetProgressRunner(nullptr);
  // Last of all: the option values, the command-line switch's choice included.
  FreeConfigFile();
  SetMessageService(nullptr);
}

platform::TOwnFolder InstanceFolder() { return platform::FindInstancePlace().folder; }

std::unique_ptr<platform::TInstanceLock> AcquireInstanceGuard(const platform::TOwnFolder& folder,
                                                              platform::TInstanceLock::TResult& result,
                                                              std::string& why) {
  return platform::TInstanceLock::TryAcquire(folder, result, why);
}

std::unique_ptr<platform::TInstanceLock> AcquireInstanceGuard() {
  const platform::TOwnFolder folder = InstanceFolder();
  if (!folder.Valid()) return nullptr;
  platform::TInstanceLock::TResult result = platform::TInstanceLock::Refused;
  std::string why;
  return platform::TInstanceLock::TryAcquire(folder, result, why);
}

// ---- Construction ------------------------------------------------------------------------

TVTrack::TVTrack(QObject* parent) : QObject(parent) {
  RightsCheck = [] { return CanAccessOpticalDrives(); };
  deferredTimer_ = new QTimer(this);
  deferredTimer_->setSingleShot(true);
  connect(deferredTimer_, &QTimer::timeout, this, [this] { RunDeferred(); });
}

TVTrack::~TVTrack() { ShutDown(); }

void TVTrack::SetInstanceGuard(std::unique_ptr<platform::TInstanceLock> guard) { guard_ = std::move(guard); }

void TVTrack::ShowSplash(const std::function<void()>& fontsReady) {
  if (!splash_) splash_ = std::make_unique<TSplashForm>(nullptr, fontsReady);
  if (QScreen* screen = splash_->screen()) {
    const QRect area = screen->availableGeometry();
    splash_->move(area.center() - QPoint(splash_->width() / 2, splash_->height() / 2));
  }
  splash_->show();
  splash_->repaint();
}

void TVTrack::HideSplash() {
  if (splash_) splash_->hide();
  splash_.reset();
}

int TVTrack::ParseAccessSwitch(const std::vector<std::string>& params) {
  if (params.empty()) return -1;
  const std::string& first = params[0];
  if (first.size() < 2 || first[0] != '/') return -1;
  std::string word = first.substr(1);
  for (char& c : word) c = char(std::toupper(static_cast<unsigned char>(c)));
  if (word == "DEFAULT") return kHardwareAccessOwn;
  if (word == "ASPI") return kHardwareAccessAspi;
  return -1;
}

// ---- Start-up ------------------------------------------------------------------------------

namespace {

// A settings file that could not be read was kept aside when the store was
// made; the user is told once, over the first window.
void SaySettingsFileNote(QWidget* window) {
  if (!ConfigFileStartNote().empty()) ShowWarningBox(window, ConfigFileStartNote(), kSettingsFileHelp);
}

}  // namespace

void TVTrack::AppendDriveEntry(TScsiDrive* drive) {
  auto reader = std::make_unique<TCDReader>(drive);
  reader->SetClearCancelRequest([this] { CancelRequested = false; });
  discs_.push_back(std::make_unique<TCDVolumeDisc>(*reader));
  auto entry = std::make_unique<TVolumeEntry>();
  entry->Reader = reader.get();
  entry->Kind = ekNoDisc;
  entry->Flags = efEntryDrive;
  entry->Letter = drive ? drive->letter : '?';
  // A drive that tells of another disc, or none, while its disc is read is
  // looked at again as after a removal, once the reading ends.
  if (drive) drive->OnMediumLost = [this](TScsiDrive&) { MediumLost(); };
  Readers.push_back(std::move(reader));
  Entries.push_back(std::move(entry));
}

bool TVTrack::StartUp(const std::vector<std::string>& params) {
  Readers.clear();
  Entries.clear();
  discs_.clear();
  DestinationMru.clear();
  tempStorageFolder_.Remove();
  executionFolder_.Remove();
  CancelRequested = false;
  OnDiscArrived = nullptr;
  OnDiscRemoved = nullptr;
  shutDown_ = false;
  BindStoredDecoder();
  driveList_ = std::make_unique<TCDDrivesList>();
  SetHelpFile(DefaultHelpFolder());
  // A start-up that cannot go on is said, and the program ends.
  const auto fail = [this](const char* message) {
    HideSplash();
    ShowErrorBox(nullptr, message, kStartUpFailedHelp);
    guard_.reset();
    MessageService().RequestTerminate();
    return false;
  };
  // Nothing here throws but a fault of the program (a bad_alloc, a logic
  // error): the one handler takes it, its line goes to standard error, and
  // the start-up ends as a fatal error, there being no event loop to go on in.
  bool refused = false;
  const std::exception_ptr fault = RunCatchingAll([&] {
    if (IsWinNT() && RightsCheck && !RightsCheck()) {
      refused = true;
      return;
    }
    const int access = ParseAccessSwitch(params);
    if (access >= 0) SetOptionValue(TOption::peHardwareAccess, access);
    bool drivesFound = false;
    if (driveList_->Open() && driveList_->Count() > 0) {
      drivesFound = true;
      driveList_->SetCommandHook([this](TScsiDrive&) { return BusyCallback(); });
      StartDiscEvents();
      for (int i = 0; i < driveList_->Count(); ++i) AppendDriveEntry(driveList_->GetDrive(i));
      LoadStoredImages();
      AnalyseDiscs(false);
    }
    auto* window = new TExplorerForm(this, nullptr, TExplorerForm::vkRoot, 1);
    window->show();
    RefreshWindows();
    HideSplash();
    if (!drivesFound) ShowErrorBox(static_cast<QWidget*>(window), kNoDriveMessage, kNoDriveHelp);
    SaySettingsFileNote(window);
    // A disc image named for an emulated drive that does not load leaves the
    // drive empty; the user learns why (the file and line) once, here.
    for (const auto& note : platform::DeviceTable::Instance().EmulatedLoadNotes()) {
      const std::string drive = std::string("Drive ") + note.letter + ":";
      if (note.failed)
        ShowErrorBox(static_cast<QWidget*>(window), drive + " holds no disc.^^" + note.text, kDiscImageNotLoadedHelp);
      else
        ShowWarningBox(static_cast<QWidget*>(window), drive + " " + note.text, kDiscImageNotLoadedHelp);
    }
    // Disc images past Z got no drive: all of them in one box.
    const std::string unplaced = UnplacedDiscsMessage(platform::DeviceTable::Instance().UnplacedDiscFiles());
    if (!unplaced.empty()) ShowErrorBox(static_cast<QWidget*>(window), unplaced, kNoDriveLetterHelp);
  });
  if (fault) {
    std::fprintf(stderr, "%s\n", InternalErrorLine(fault).c_str());
    return fail(kFatalMessage);
  }
  if (refused) return fail(kRightsMessage);
  // Disc images a second start handed over meanwhile, once the boxes of the
  // start-up are answered.
  TakeWaitingImages();
  return true;
}

// ---- The decoder binding -------------------------------------------------------------------

bool TVTrack::BindDecoder(const std::string& path, std::string* refused) {
  if (path.empty() || !IsDecoderFileName(path)) return false;
  auto decoder = std::make_unique<TPacketDecoder>(path);
  if (!decoder->Bound) {
    if (refused && decoder->Refused) *refused = decoder->LoadProblem;
    return false;
  }
  Decoder = std::move(decoder);
  DecoderPath = path;
  return true;
}

void TVTrack::DropDecoder() {
  Decoder.reset();
  DecoderPath.clear();
}

void TVTrack::BindStoredDecoder() {
  DropDecoder();
  std::string path = OptionText(TOption::urPathToDecoderOpenFileBox);
  if (path.empty()) path = "None";
  const std::string own = ExecutableFolder() + "libvorna.so";
  if (path != "None" && FileOrFolderExists(LibraryPath(path))) {
    std::string refused;
    if (BindDecoder(path, &refused) || refused.empty()) return;
    // A library another user could have written is not run; the one beside
    // the program serves this run, and the setting stays as the user chose.
    const bool replaced = own != LibraryPath(path) && FileOrFolderExists(own) && BindDecoder(own);
    SayLibraryRefused("decoder library", refused, replaced ? own : std::string());
    return;
  }
  // The library beside the program; the setting becomes "None", and the UDF
  // Reader page shows the library's path while it is bound. A stored library
  // that is gone (its prefix was uninstalled) is replaced so, once.
  if (!FileOrFolderExists(own)) return;
  std::string refused;
  if (!BindDecoder(own, &refused)) {
    if (!refused.empty()) SayLibraryRefused("decoder library", refused, {});
    return;
  }
  if (path == "None") return;
  SetOptionText(TOption::urPathToDecoderOpenFileBox, "None");
  SayLibraryReplaced("decoder library", path, own);
}

// ---- Shut-down -----------------------------------------------------------------------------

void TVTrack::ShutDown() {
  if (shutDown_) return;
  shutDown_ = true;
  deferred_.clear();
  delete discNotifier_;
  discNotifier_ = nullptr;
  discEvents_.reset();
  // The windows ask the coordinator while they close; they go first.
  const std::vector<TExplorerForm*> windows = TExplorerForm::Windows();
  for (TExplorerForm* window : windows) delete window;
  for (const QPointer<QWidget>& window : ResultWindows) delete window.data();
  for (TSearchForm* window : std::vector<TSearchForm*>(TSearchForm::Windows())) delete window;
  ResultWindows.clear();
  HideSplash();
  tempStorageFolder_.Remove();
  executionFolder_.Remove();
  DestinationMru.clear();
  // A drive entry and an image entry may share one model; it goes with its
  // last holder. A model a worker still holds must not point at a freed reader.
  for (auto& entry : Entries) {
    if (entry->Volume) entry->Volume->AttachReader(nullptr);
    entry->Volume.reset();
    entry->AudioTracks.reset();
  }
  Entries.clear();
  discs_.clear();
  Readers.clear();
  if (driveList_) {
    driveList_->SetCommandHook(nullptr);
    for (int i = 0; i < driveList_->Count(); ++i)
      if (TScsiDrive* drive = driveList_->GetDrive(i)) drive->OnMediumLost = nullptr;
    driveList_.reset();
  }
  DropDecoder();
  // Images read ahead for a start that found no drive are not listed.
  if (prefetchedImages_.valid()) prefetchedImages_.wait();
  prefetchedImages_ = {};
  guard_.reset();
}

// ---- Working folders -------------------------------------------------------------------------

bool TVTrack::ResetWorkingFolder(TWorkingFolder& folder, const std::string& base) {
  folder.Remove();
  std::string root = base.empty() ? OptionText(TOption::peTempFolderPath) : base;
  if (root.empty()) root = SystemTempFolder();
  if (root.back() != '/') root += '/';
  // A private folder of its own, never the setting's folder itself: the
  // program empties what it holds here.
  if (!folder.Make(root)) {
    ShowErrorBox(nullptr, "Unable to create a working folder in:^^" + root, kOpenPlayHelp);
    return false;
  }
  return true;
}

bool TVTrack::ResetTempStorageFolder(const std::string& base) { return ResetWorkingFolder(tempStorageFolder_, base); }
bool TVTrack::ResetExecutionFolder(const std::string& base) { return ResetWorkingFolder(executionFolder_, base); }

std::string TVTrack::UseWorkingFolder(TWorkingFolder& folder, bool empty) {
  // A folder deleted by hand, or renamed away with something else put under
  // its name, is not used again: a new one is made.
  if (!folder.IsIntact() && !ResetWorkingFolder(folder, {})) return {};
  if (empty) folder.Empty();
  return folder.Path();
}

std::string TVTrack::GetTempStorageFolder() { return UseWorkingFolder(tempStorageFolder_, false); }

std::string TVTrack::GetExecutionFolder() { return UseWorkingFolder(executionFolder_, false); }

}  // namespace vt
