#pragma once
// The application coordinator: it owns the drive list, one disc reader per
// drive and the volume registry (one entry per drive, then one per stored
// short image), keeps the registry in step with the discs in the drives,
// answers the windows' and workers' queries, and runs their commands.
//
// Volume models are shared: a drive entry and the image entry of the same
// disc hold one model, and a running worker, search or viewer may hold it
// too, so a disc change never frees a model under its user. Disc changes and
// refreshes that arrive while an operation pumps events are queued and run
// when the outermost operation has returned.
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "disc/model/kDepot.h"
#include "disc/model/kFileCol.h"
#include "disc/model/kVolume.h"
#include "disc/reader/dCdFile.h"
#include "disc/reader/dCdRead.h"
#include "disc/scsi/dDrvList.h"
#include "operations/dPackDec.h"
#include "operations/kWorkerHost.h"
#include "platform/pInstanceLock.h"
#include "shell/coordinator/InstanceLink.h"
#include "shell/explorer/VolTrackApi.h"

class QSocketNotifier;
class QTimer;

namespace vt::platform {
class TDiscEventMonitor;
class TInstanceLock;
}

namespace vt {

class TExplorerForm;
class TListLostFilesForm;
class TPropSheet;
class TViewer;

// A sheet of the properties dialog as the coordinator builds it: the sheet,
// its icon, the folder it describes and its strings, handed to the dialog
// together (TPropertyForm::AddSheet). No sheet: nothing to show.
struct TSheetPlan {
  std::unique_ptr<TPropSheet> sheet;
  int icon = -1;
  TFolderId id = kNoFolderId;
  std::vector<std::string> strings;
};

// A size as the property sheets show it: FormatSize, and from a kilobyte on
// the exact count as " ( 1500 bytes )".
std::string PropertySizeText(int64_t bytes);

// Entry kinds; also the entry's icon in the shell icon lists.
enum TEntryKind : uint16_t {
  ekNoDisc = 0,
  ekAudioCD = 1,
  ekDataCD = 2,
  ekMixedCD = 3,
  ekImage = 4,
  ekMirror = 6,
};

// One entry of the registry: a drive, or a stored short image.
struct TVolumeEntry {
  std::shared_ptr<TVolume> Volume;
  TCDReader* Reader = nullptr;  // owned by TVTrack::Readers; none for an image
  uint16_t Kind = ekNoDisc;
  uint8_t Flags = 0;  // TEntryFlags
  char Letter = '?';
  std::shared_ptr<TFileCollection> AudioTracks;
  std::string Name;  // CutName
};

// An entry's name or caption: at most kMaxEntryNameChars characters, cut on
// a character boundary.
constexpr size_t kMaxEntryNameChars = 255;
std::string CutName(const std::string& text);

using TVolumeEntries = std::vector<std::unique_ptr<TVolumeEntry>>;

// High half 0: the entry whose 0-based index is the low half; else the entry
// numbered (1-based) by the high half. Null for anything else.
TVolumeEntry* FindVolumeEntry(TFolderId id, const TVolumeEntries& entries);
// Same 64-bit size, same label as read from the disc (exactly, case included)
// and same creation time: two discs with a default label and one size are
// not taken for each other.
bool SameVolume(TVolume* a, TVolume* b);
// The first entry from `first` on whose volume is this one or equal to it.
TVolumeEntry* FindSharedVolumeEntry(TVolume* volume, const TVolumeEntries& entries, size_t first);
// The first entry from `first` on with a volume of that label (exactly) and size.
TVolumeEntry* FindImageEntryByLabel(int64_t size, const std::string& label, const TVolumeEntries& entries,
                                    size_t first);
// The index of the first entry from `first` on whose name is not empty and
// equals `name` without regard to case; -1 when none.
int32_t FindImageByName(const std::string& name, const TVolumeEntries& entries, size_t first);
// The folder of stored short images, ending with "/": peImagesFolderPath, or
// the default images folder when that is empty.
std::string GetImagesFolder();
// peImageNameCreation: 0 by volume name, 1 random, 2 manual.
int32_t GetImageNameCreation();
// The one message for the stored images (file names in `folder`) that did
// not load; empty for none.
std::string StoredImagesLoadMessage(const std::string& folder, const std::vector<std::string>& names);
// The disc images named for emulated drives that got none (no letter up to Z
// was left), said in one box; empty when there are none.
std::string UnplacedDiscsMessage(const std::vector<std::string>& files);

// Makes the platform's save dialog the one that asks for a short image's
// file name (image names chosen by the user).
void InstallImageSaveDialog();

// The end of a run, after the coordinator and the page forms are gone: the
// configuration file is written last, while the message boxes still show, so
// that a failed save is the last thing the user sees; then the windowed
// services are taken down.
void EndRun();

// The borderless start-up picture: title, version and the program's emblem.
// fontsReady, when given, is called before the first text is made (the
// emblem is read before it): it waits for the font configuration that a
// start loads in a thread of its own.
class TSplashForm : public QWidget {
  Q_OBJECT
 public:
  explicit TSplashForm(QWidget* parent = nullptr, const std::function<void()>& fontsReady = {});
};

// The folder of the single-instance guard and of the socket a second start
// hands its disc images over by, held: $VANTOREL_HOME when set, else the
// user's runtime folder, else a folder of the user's own in the temporary
// folder (platform::FindInstancePlace); invalid when there is none.
platform::TOwnFolder InstanceFolder();
// The single-instance guard: a lock file in the folder. Null when another
// instance holds it (Held), or when it cannot be taken (Refused, with why).
std::unique_ptr<platform::TInstanceLock> AcquireInstanceGuard(const platform::TOwnFolder& folder,
                                                              platform::TInstanceLock::TResult& result,
                                                              std::string& why);
std::unique_ptr<platform::TInstanceLock> AcquireInstanceGuard();

class TVTrack : public QObject, public TVTrackApi, public TWorkerHost {
  Q_OBJECT
 public:
  explicit TVTrack(QObject* parent = nullptr);
  ~TVTrack() override;
  TVTrack(const TVTrack&) = delete;
  TVTrack& operator=(const TVTrack&) = delete;

  // ---- Start-up and shut-down ----
  // The hardware access method a first parameter "/DEFAULT" (0) or "/ASPI" (1)
  // selects, compared without regard to case; -1 for anything else.
  static int ParseAccessSwitch(const std::vector<std::string>& params);
  // params: the command line without the program's name. False when the
  // start-up failed (its message was shown and the program ends).
  bool StartUp(const std::vector<std::string>& params);
  // Frees everything in the order of the program's end; the destructor calls it.
  void ShutDown();
  void SetInstanceGuard(std::unique_ptr<platform::TInstanceLock> guard);
  // fontsReady: as TSplashForm's, for the splash's first showing.
  void ShowSplash(const std::function<void()>& fontsReady = {});
  void HideSplash();
  // Stands for the administrator check; the optical drives' access check by default.
  std::function<bool()> RightsCheck;

  // Working folders, made below the temporary-storage setting on first use.
  // Empty (after a message) when the folder cannot be made.
  std::string GetTempStorageFolder() override;
  std::string GetExecutionFolder();
  bool ResetTempStorageFolder(const std::string& base);
  bool ResetExecutionFolder(const std::string& base);

  // ---- The registry ----
  TCDDrivesList* DriveList() const { return driveList_.get(); }
  TVolumeEntry* Entry(TFolderId id) const { return FindVolumeEntry(id, Entries); }
  // The mounted volume of a reader as the volume model sees it.
  TCDVolumeDisc* DiscOf(const TCDReader* reader) const;
  // Loads the images folder's short images; those that do not load are said
  // in one box (StoredImagesLoadMessage).
  void LoadStoredImages();
  // Starts reading the images folder's short images in a thread of its own,
  // while the splash and the drives are made: LoadStoredImages then takes
  // what it read (when the folder is still the same) instead of reading them
  // itself. Nothing of the registry changes before LoadStoredImages.
  void PrefetchStoredImages();
  void RenameVolume(TFolderId id, const std::string& name);

  // TVolumeRegistry
  int32_t GetEntryCount() const override;
  std::string GetEntryName(TFolderId id) const override;
  std::string GetEntryCaption(TFolderId id) const override;
  std::string GetRootPrefix(TFolderId id) const override;
  char GetEntryLetter(TFolderId id) const override;
  uint32_t GetEntryFlags(TFolderId id) const override;
  int32_t GetEntryKind(TFolderId id) const override;
  std::string GetEntryKindText(TFolderId id) const override;
  int64_t GetEntrySize(TFolderId id) const override;
  uint64_t GetEntryDate(TFolderId id) const override;
  bool IsUDFSession(TFolderId id) const override;
  bool IsDamagedFile(TFolderId id, uint32_t extentWord) const override;
  int32_t GetSessionCount(TFolderId id) const override;
  std::string GetSessionCaption(TFolderId id, int32_t session) const override;
  int32_t GetCurrentSession(TFolderId id) const override;
  std::string GetFolderPath(TFolderId id) const override;
  TFolderId GetParentFolder(TFolderId id) const override;
  bool IsMediaReady(TFolderId id) const;
  int32_t GetSubfolderCount(TFolderId id) const;

  // TWorkerHost
  std::string GetFolderPath(TFolderId id) override;
  int32_t GetSubfolderCount(TFolderId id) override;
  bool ReadFolder(TFolderId id, TFileCollection* collection, const TFolderListedProc& listedProc,
                  const TFolderReadProc& readProc, TFileCollectionFilter* filter) override;
  int32_t GetListedFileCount(TFolderId id) override;
  std::string GetEntryName(TFolderId id) override;
  std::string GetDriveLetter(TFolderId id) override;
  int32_t IsMediaReady(TFolderId id) override;
  uint32_t GetEntryFlags(TFolderId id) override;

  // ---- Disc changes and the busy callback ----
  // The drive list's command hook: dr::kStop while CancelRequested, else 0; every
  // new half-second slot fires OnBusyProgress, repaints the progress dialogs
  // and pumps events, and fires OnBusyProgress once more when a dialog's
  // Cancel came while they were pumped.
  TDriveResult BusyCallback();
  // The system's report of an arrival or a removal (not tied to a drive).
  void DeviceChange(bool arrival);
  // Whether start-up listens to the platform's disc-change notices (media
  // changes of the optical drives, loads and ejects of emulated drives).
  bool ListenToDiscEvents = true;
  void AnalyseDiscs(bool useStored);
  void CheckRemovedDiscs(bool useStored);
  void RefreshWindows();
  void RefreshAll(TExplorerForm* window) override;
  void SelectSession(TExplorerForm* window, TFolderId id, int32_t session) override;
  void ForcedScan(TExplorerForm* window);
  // Millisecond wall clock (UTC) the busy slots are read from; tests replace it.
  std::function<int64_t()> ClockMs;
  int32_t BusySlot = -1;
  THostHook OnDiscArrived;
  std::function<void()> ExchangeOnDiscArrived(std::function<void()> handler) override;

  // Marks an operation that pumps events: disc changes and refreshes that
  // arrive meanwhile wait until the outermost one has returned.
  class TOperationScope {
   public:
    explicit TOperationScope(TVTrack& track);
    ~TOperationScope();
    TOperationScope(const TOperationScope&) = delete;
    TOperationScope& operator=(const TOperationScope&) = delete;

   private:
    TVTrack& track_;
  };
  bool OperationRunning() const override;
  size_t DeferredCount() const { return deferred_.size(); }

  // ---- Disc images handed over by a second start (VolTrackHandOver.cpp) ----
  // Puts each image (an absolute name) into a drive: the first emulated
  // drive without a disc, else a new emulated drive after all the others.
  // The analysis of the discs (a disc arrival, whatever "Detect CD insertion"
  // says: the user asked for them) and the entries of new drives follow from
  // the event loop once no operation runs. One answer an image. Until the
  // start-up is done, each image is only checked, as a drive would load it,
  // and waits: the answers say so (`later`), or why one is not taken, at
  // once, whatever box of the start-up is open. StartUp puts the images that
  // waited into drives as it ends.
  std::vector<THandOverAnswer> TakeHandedImages(const std::vector<std::string>& images);
  // Whether the start-up is not done yet: images handed over wait for it.
  bool StartingUp() const { return !takesImages_; }
  // The first explorer window, shown in front of the other windows.
  void BringToFront();

  // ---- Navigation and Send To (VolTrackNav.cpp) ----
  bool OpenFolder(TExplorerForm* window, TFolderId id, int index, bool newWindow) override;
  bool OpenAudioEntry(TExplorerForm* window, TFolderId id, bool setPath, int index, bool newWindow);
  void NewWindow(TExplorerForm* window) override;
  void EnableExplorerWindows(bool enable);
  void EnableSearchWindows(bool enable);
  bool SendTo(TExplorerForm* window, int mode) override;
  bool SendAudioTo(TExplorerForm* window, int mode) override;
  void OpenFoundFolders(QWidget* window, const std::vector<int32_t>& folders, TFileCollection* collection) override;
  std::string GetDestinationMru();
  void AddDestinationMru(const std::string& folder) override;
  std::string GetLastDestination() override;
  void OpenAudioEntry(TExplorerForm* window, TFolderId id) override;
  void Navigate(TExplorerForm* window, const std::string& path, TFolderId id, int32_t windowIndex) override;
  std::vector<std::string> DestinationMru;
  // Starts a file that Open wrote with its program: the desktop's opener by
  // default, never a shell and never the file run as a program itself.
  std::function<bool(const std::string& file)> FileOpener;

  // ---- The decoder library of compressed packet-written files ----
  // The one binding of the run, made at start-up from urPathToDecoderOpenFileBox:
  // a stored path is bound as it stands, "None" (or nothing stored) tries
  // libvorna.so beside the program. Only a bound decoder is used.
  std::unique_ptr<TPacketDecoder> Decoder;
  std::string DecoderPath;
  void BindStoredDecoder();
  // False for a path that is not an existing "libvorna.so" or a library
  // without Entry07 (the previous binding stays); else the new binding. A
  // library refused as not the user's or root's, or writable by others, puts
  // why in `refused`.
  bool BindDecoder(const std::string& path, std::string* refused = nullptr);
  void DropDecoder();
  // What a copy or rescue does once it has written its files, before it
  // waits for the medium: when the disc holds compressed files or unpacking
  // is requested, and a decoder is bound, decodes them in place; `unpacked`
  // becomes false when that decoding failed or was cancelled. Empty when
  // nothing is to be decoded.
  TAfterWrites UnpackAfterWrites(TCDReader* reader, bool& unpacked);

  // ---- Other commands of the windows ----
  void Rescue(TExplorerForm* window) override;
  void ShowItemProperties(TExplorerForm* window) override;
  void ShowViewerProperties(QWidget* window, TViewer* viewer) override;
  void ShowEntryProperties(TExplorerForm* window) override;
  // ---- Properties (VolTrackProps.cpp) ----
  // The General sheet of the current viewer's selection; none when nothing is
  // selected or the folder totals were cancelled.
  TSheetPlan BuildGeneralSheet(TExplorerForm* window);
  // The same for any viewer of files and folders; audio: the viewer lists tracks.
  TSheetPlan BuildGeneralSheet(QWidget* window, TViewer* viewer, bool audio);
  // The Folder sheet of a folder; none for kNoFolderId.
  TSheetPlan BuildLocationSheet(QWidget* window, TFolderId folder);
  // The ten pairs of field name and content of a stored image's file.
  std::vector<std::string> ImageFileFields(TFolderId id);
  void OpenSearchWindow(TExplorerForm* window, const std::vector<TFolderId>& ids,
                        const std::string& caption) override;
  void CreateShortImage(TExplorerForm* window, const std::vector<TFolderId>& ids) override;
  void TestMedia(TExplorerForm* window, const std::vector<TFolderId>& ids) override;
  void ExtractToIsoImage(TExplorerForm* window, const std::vector<TFolderId>& ids) override;
  // Scan UDF Disc (UnDelete.cpp): the lost-object scan of the discs, or the
  // loading of their lost-object list files when urLoadTableOfContents is set.
  void ScanUDFDisc(TExplorerForm* window, const std::vector<TFolderId>& ids) override;
  void LoadLostObjectTable(TExplorerForm* window, const std::vector<TFolderId>& ids);

  // ---- Lost-object windows (VolTrackLost.cpp) ----
  bool SendViewerTo(QWidget* window, TViewer* viewer, int mode) override;
  void RescueViewer(QWidget* window, TViewer* viewer) override;
  void OpenLostFolders(QWidget* window, const std::vector<int32_t>& folders, TFileCollection* collection) override;
  // A lost-object window owned by the coordinator, listing `collection` under
  // `caption`: placed 24 x shift pixels right of and below placeFrom (at its
  // own stored place without one), shown, its list filled.
  TListLostFilesForm* OpenLostWindow(const std::string& caption, std::unique_ptr<TFileCollection> collection,
                                     QWidget* placeFrom, int shift);

  // The media test's and lost-object windows still open; closed at shut-down.
  std::vector<QPointer<QWidget>> ResultWindows;

  // Drive entries (those with a reader) first, in the order of Readers, then
  // image entries; a drive added during the run (AddDrive) comes after the
  // image entries there are then, so that no entry's number changes.
  std::vector<std::unique_ptr<TCDReader>> Readers;
  TVolumeEntries Entries;

 private:
  enum TDeferredChange { dcArrival, dcRemoval, dcRefresh, dcHandOver };
  void Defer(TDeferredChange change);
  void RunDeferred();
  void ApplyDeviceChange(bool arrival);
  void StartDiscEvents();
  void DiscEventsReady();
  // A drive lost the disc its reader analysed (TScsiDrive::OnMediumLost).
  void MediumLost();
  void AnalyseDrive(size_t index, bool useStored);
  // A reader, a mounted-volume view and an entry (no disc) for a drive of the
  // drive list, appended.
  void AppendDriveEntry(TScsiDrive* drive);
  // The drives of handed-over images that the registry does not have yet get
  // their entries, then every drive without a disc is analysed.
  void AttachHandedDrives();
  THandOverAnswer PutIntoDrive(const std::string& image);
  // What PutIntoDrive would answer, without a drive: why the image cannot
  // be put, or the warnings of its loading.
  THandOverAnswer CheckHandedImage(const std::string& image);
  // The start-up is done: the images that waited for it go into drives, and
  // any that cannot be put now are said in one box; later ones go at once.
  void TakeWaitingImages();
  // Whether a stored-image entry (not a drive's) has that name, case aside.
  bool ImageNamed(const std::string& name) const;
  bool ScanWanted(TVolumeEntry& entry);
  void TakeOverImage(TVolumeEntry& drive, TVolumeEntry& image);
  void ReleaseDisc(TVolumeEntry& entry);
  void FocusCurrentViewer(TExplorerForm* window);
  bool ResetWorkingFolder(TWorkingFolder& folder, const std::string& base);
  // The working folder, made anew when it is gone or its name no longer
  // leads to it; emptied when `empty`. Empty when none could be made.
  std::string UseWorkingFolder(TWorkingFolder& folder, bool empty);
  bool ReadFolderForWindow(TExplorerForm* window, TFolderId id, TFileCollection& collection);
  void CheckFolder(TExplorerForm* owner, TFileCollection* collection, TFolderId id);
  TCDReader* ReaderForCopy(size_t index);
  // One volume of the Short CD/DVD Image command (VolTrackImage.cpp).
  enum TImageStep { isDone, isSkipped, isFailed };
  TImageStep CreateImageOf(TExplorerForm* window, size_t index);
  std::string SendToDestination(QWidget* window, int mode);
  // Send To and Rescue of a viewer's selection, shown in window.
  bool SendSelection(QWidget* window, TViewer* viewer, int mode);
  void RescueSelection(QWidget* window, TViewer* viewer);
  void ShowPropertiesOf(QWidget* window, TViewer* viewer, bool audio);
  // Lists a folder as a window shows it: false when it could not be read.
  bool ReadFolderListing(TFolderId id, TFileCollection& collection);

  std::unique_ptr<TCDDrivesList> driveList_;
  std::vector<std::unique_ptr<TCDVolumeDisc>> discs_;
  std::unique_ptr<platform::TInstanceLock> guard_;
  // The stored images read ahead (PrefetchStoredImages), and their folder.
  struct TStoredImage {
    std::string name;
    std::shared_ptr<TVolume> volume;  // null when it did not load
  };
  static std::vector<TStoredImage> ReadStoredImages(const std::string& folder);
  std::future<std::vector<TStoredImage>> prefetchedImages_;
  std::string prefetchedFolder_;
  std::unique_ptr<platform::TDiscEventMonitor> discEvents_;
  QSocketNotifier* discNotifier_ = nullptr;
  std::unique_ptr<TSplashForm> splash_;
  TWorkingFolder tempStorageFolder_, executionFolder_;
  int operationDepth_ = 0;
  std::deque<TDeferredChange> deferred_;
  QTimer* deferredTimer_ = nullptr;
  // The window whose Refresh waits among the deferred changes.
  QPointer<TExplorerForm> refreshWindow_;
  bool shutDown_ = false;
  // A handed-over image waits for the arrival the coordinator makes itself.
  bool handOverArrival_ = false;
  // Images handed over while the program starts, and whether it takes them now.
  std::vector<std::string> waitingImages_;
  bool takesImages_ = false;
};

}  // namespace vt
