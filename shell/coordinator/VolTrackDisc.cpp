// Disc arrival and removal, the analysis of the drives, the refresh of the
// explorer windows and the busy callback every drive command passes through.
#include <QApplication>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <chrono>

#include "disc/fs/dUDFRead.h"
#include "foundation/kHelpContexts.h"
#include "foundation/kMsgService.h"
#include "foundation/kOptions.h"
#include "foundation/kProgressApi.h"
#include "foundation/ui/kPathBox.h"
#include "operations/dFldRead.h"
#include "platform/pDiscEvents.h"
#include "shell/coordinator/VolTrack.h"
#include "shell/explorer/Explorer.h"
#include "shell/search/Search.h"
#include "platform/pEndSignals.h"

namespace vt {

namespace {

constexpr int kDeferredRetryMs = 20;

int64_t WallClockMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The index just after an entry of the list (the list's end when it is not there).
size_t IndexAfter(const TVolumeEntries& entries, const TVolumeEntry* entry) {
  for (size_t i = 0; i < entries.size(); ++i)
    if (entries[i].get() == entry) return i + 1;
  return entries.size();
}

}  // namespace

// ---- Operations and deferred changes ----------------------------------------------

TVTrack::TOperationScope::TOperationScope(TVTrack& track) : track_(track) { ++track_.operationDepth_; }

TVTrack::TOperationScope::~TOperationScope() {
  if (--track_.operationDepth_ == 0 && !track_.deferred_.empty() && track_.deferredTimer_)
    track_.deferredTimer_->start(0);
}

bool TVTrack::OperationRunning() const {
  if (operationDepth_ > 0 || OpenProgressFormCount() > 0) return true;
  for (TExplorerForm* window : TExplorerForm::Windows())
    if (window->Busy()) return true;
  return false;
}

void TVTrack::Defer(TDeferredChange change) {
  // Two equal changes in a row do the same work once.
  if (deferred_.empty() || deferred_.back() != change) deferred_.push_back(change);
  if (deferredTimer_ && !deferredTimer_->isActive()) deferredTimer_->start(kDeferredRetryMs);
}

// Runs from the event loop, never from inside an operation: the queued
// changes wait until nothing pumps events on behalf of a disc operation.
void TVTrack::RunDeferred() {
  if (shutDown_) {
    deferred_.clear();
    return;
  }
  if (OperationRunning()) {
    if (!deferred_.empty()) deferredTimer_->start(kDeferredRetryMs);
    return;
  }
  while (!deferred_.empty() && !OperationRunning()) {
    const TDeferredChange change = deferred_.front();
    deferred_.pop_front();
    if (change == dcRefresh) RefreshAll(refreshWindow_.data());
    else if (change == dcHandOver) AttachHandedDrives();
    else ApplyDeviceChange(change == dcArrival);
  }
  if (!deferred_.empty()) deferredTimer_->start(kDeferredRetryMs);
}

// ---- The busy callback ----------------------------------------------------------------

TDriveResult TVTrack::BusyCallback() {
  const TDriveResult result = CancelRequested ? dr::kStop : 0;
  // Readers freed at the end may still send a command or two; nothing is
  // pumped then, with the windows already gone.
  if (shutDown_) return result;
  const int64_t ms = ClockMs ? ClockMs() : WallClockMs();
  const int32_t slot = int32_t((ms / 1000) % 60) * 2 + ((ms % 1000) >= 500 ? 1 : 0);
  // A signal that ends the run is taken at the next command, not the next
  // half second: the operation it cuts short stops there.
  if (slot == BusySlot && !platform::EndSignalReceived()) return result;
  BusySlot = slot;
  TOperationScope scope(*this);
  if (OnBusyProgress) OnBusyProgress();
  RefreshAllProgressForms();
  for (TSearchForm* window : TSearchForm::Windows()) window->repaint();
  if (QCoreApplication::instance()) QCoreApplication::processEvents();
  // A Cancel taken while the events were pumped reaches the worker now, not
  // at the next half second: from the next command on, nothing is sent.
  if (!CancelRequested && OnBusyProgress && ProgressCancelPending()) OnBusyProgress();
  return result;
}

// ---- Arrival and removal --------------------------------------------------------------

void TVTrack::DeviceChange(bool arrival) {
  if (shutDown_ || !OptionChecked(TOption::peDetectCDInsertionByWindowsCfgCheckBox)) return;
  // The running worker learns of a removal at once, so it stops reading.
  if (!arrival && OnDiscRemoved) OnDiscRemoved();
  if (OperationRunning()) {
    Defer(arrival ? dcArrival : dcRemoval);
    return;
  }
  ApplyDeviceChange(arrival);
}

void TVTrack::StartDiscEvents() {
  if (!ListenToDiscEvents || discEvents_) return;
  discEvents_ = std::make_unique<platform::TDiscEventMonitor>();
  if (discEvents_->Fd() < 0) {
    discEvents_.reset();
    return;
  }
  discNotifier_ = new QSocketNotifier(discEvents_->Fd(), QSocketNotifier::Read, this);
  connect(discNotifier_, &QSocketNotifier::activated, this, [this] { DiscEventsReady(); });
}

// The notices name a drive, but the handling re-examines every drive, so
// only the order of removals and arrivals matters. A removal's drive lets
// go of its disc first: a disc changed for another while it was read (the
// system took the drive's word of it) is never read in its place, and is
// released even when another disc is in by the time the drives are looked at.
void TVTrack::DiscEventsReady() {
  if (!discEvents_) return;
  const std::vector<platform::TDiscEvent> events = discEvents_->ReadEvents();
  for (const platform::TDiscEvent& e : events)
    for (const auto& reader : Readers)
      if (!e.arrival && reader->GetDrive() && reader->GetDrive()->letter == e.letter)
        reader->GetDrive()->LoseMedium(TMediumLoss::Removed);
  for (size_t i = 0; i < events.size(); ++i)
    if (i == 0 || events[i].arrival != events[i - 1].arrival) DeviceChange(events[i].arrival);
}

// Looked at as after a removal: the drive's disc is released, and another
// disc in it analysed (CheckRemovedDiscs). A removal already waiting does it.
void TVTrack::MediumLost() {
  if (shutDown_ || !OptionChecked(TOption::peDetectCDInsertionByWindowsCfgCheckBox)) return;
  if (std::find(deferred_.begin(), deferred_.end(), dcRemoval) == deferred_.end()) Defer(dcRemoval);
}

void TVTrack::ApplyDeviceChange(bool arrival) {
  {
    TOperationScope scope(*this);
    if (arrival) AnalyseDiscs(false);
    else CheckRemovedDiscs(false);
    RefreshWindows();
  }
  if (arrival && OnDiscArrived) OnDiscArrived();
}

void TVTrack::ReleaseDisc(TVolumeEntry& entry) {
  entry.AudioTracks.reset();
  entry.Flags = efEntryDrive;
  entry.Kind = ekNoDisc;
  if (entry.Volume) {
    TVolumeEntry* image = nullptr;
    for (size_t i = 0; i < Entries.size() && !image; ++i)
      if (!Entries[i]->Reader && Entries[i]->Volume == entry.Volume) image = Entries[i].get();
    if (image) {
      image->Letter = '?';
      image->Kind = ekImage;
      entry.Volume->AttachReader(nullptr);
    }
  }
  // A model still used by a worker or a viewer lives on with its user.
  entry.Volume.reset();
  entry.Name.clear();
}

void TVTrack::CheckRemovedDiscs(bool useStored) {
  TOperationScope scope(*this);
  for (size_t i = 0; i < Entries.size(); ++i) {
    TVolumeEntry& entry = *Entries[i];
    if (!entry.Reader || entry.Kind == ekNoDisc) continue;
    TCDReader& reader = *entry.Reader;
    const int session = reader.GetCurrentReader();
    // A drive that lost the disc it held may hold another by now: that one
    // is another disc, analysed anew.
    const bool lost = reader.GetDrive() && reader.GetDrive()->medium.lost;
    const int state = useStored && !lost ? reader.GetLastAnalysis() : reader.Analyse();
    if (state != 0 && !lost) {
      reader.SetCurrentReader(session);
      continue;
    }
    ReleaseDisc(entry);
    if (state != 0) AnalyseDrive(i, true);
  }
}

void TVTrack::AnalyseDiscs(bool useStored) {
  TOperationScope scope(*this);
  for (size_t i = 0; i < Entries.size(); ++i)
    if (Entries[i]->Reader && Entries[i]->Kind == ekNoDisc) AnalyseDrive(i, useStored);
}

void TVTrack::TakeOverImage(TVolumeEntry& drive, TVolumeEntry& image) {
  drive.Volume = image.Volume;
  drive.Name = image.Name;
  drive.Volume->AttachReader(DiscOf(drive.Reader));
  image.Kind = ekMirror;
  image.Letter = drive.Letter;
}

// Step 7 of the analysis: whether the tree is to be read folder by folder
// (and, for a UDF disc, whether a stored image of it was taken over instead).
bool TVTrack::ScanWanted(TVolumeEntry& entry) {
  TCDReader& reader = *entry.Reader;
  const int kind = reader.GetFileSystemKind();
  if (kind == 2) {
    // A stored image already mirrored by another drive is not taken over:
    // it shows one disc, and that disc is in the other drive.
    for (size_t first = 0; first < Entries.size();) {
      TVolumeEntry* image = FindImageEntryByLabel(reader.GetVolumeBytes(), reader.GetVolumeLabel(), Entries, first);
      if (!image) break;
      if (!image->Reader && image->Kind != ekMirror) {
        TakeOverImage(entry, *image);
        return false;
      }
      first = IndexAfter(Entries, image);
    }
    ShowMessageBoxOnce(nullptr,
                       "UDF track is found! Since UDF disc requires additional recovery^^procedures, Vantorel "
                       "will completely scan its directory structure.",
                       mkApplication, mf::Ok | mf::Help, 1608, "DontShowUDFTrackFoundMessage");
  }
  return FolderScanWanted(kind, entry.Letter);
}

void TVTrack::AnalyseDrive(size_t index, bool useStored) {
  TVolumeEntry& entry = *Entries[index];
  TCDReader& reader = *entry.Reader;
  const int state = useStored ? reader.GetLastAnalysis() : reader.Analyse();
  if (state <= 0 || state > 3) return;
  if (state == 1 || state == 3) entry.Flags |= efEntryAudio;
  if (state == 2 || state == 3) entry.Flags |= efEntryData;
  entry.Kind = uint16_t(state);
  entry.Flags |= efEntryDrive | efEntryAnalysed;
  const TFolderId rootId = MakeEntryId(int32_t(index));
  if (entry.Flags & efEntryAudio) {
    entry.AudioTracks = std::make_shared<TFileCollection>();
    entry.Name = "Audio CD";
    AddAudioTrackFiles(entry.AudioTracks.get(), rootId, &reader);
  }
  if (!(entry.Flags & efEntryData)) return;
  if (reader.GetFileSystemKind() == 0) {
    // What the disc holds that is not read, when that is known.
    const int32_t blockSize = reader.UdfBlockSizeNotRead();
    const std::string notRead = blockSize ? "The disc holds " + UdfBlockSizeNotReadText(blockSize) + ".^^" : "";
    ShowErrorBox(nullptr,
                 "Unknown file system or unreadable system area on disc in " + std::string(1, entry.Letter) +
                     ": ^^" + notRead + "Please click on Help button to see a possible solution.",
                 1607);
    return;
  }
  TCDVolumeDisc* disc = DiscOf(&reader);
  auto volume = std::make_shared<TVolume>();
  entry.Volume = volume;
  volume->AttachReader(disc);
  if (!volume->Disc()) {
    const bool scan = ScanWanted(entry);
    if (entry.Volume != volume) return;  // a stored image of this disc was taken over
    if (scan && disc) {
      TFolderReading reading(*this);
      if (!reading.ScanTrackFolders(*volume, *disc, rootId, reader.GetFileSystemKind()))
        volume->AttachReader(nullptr);
    }
  }
  if (!volume->Disc()) {
    entry.Volume.reset();
    entry.AudioTracks.reset();
    entry.Flags = efEntryDrive;
    entry.Kind = ekNoDisc;
    entry.Name.clear();
    return;
  }
  entry.Name = CutName(volume->Header().GetVolumeLabel());
  // Said once, when the disc is analysed: a later look at the same analysis
  // (a session chosen) shows what the user was told already.
  if (!useStored && reader.ShowsEarlierState())
    ShowWarningBox(nullptr, EarlierStateMessage(entry.Letter), kEarlierStateHelp);
  if (int32_t lostAt = -1; !useStored && reader.LostJolietNames(&lostAt))
    ShowWarningBox(nullptr, JolietLostMessage(entry.Letter, lostAt), kLostNamesHelp);
  for (size_t first = 0; first < Entries.size();) {
    TVolumeEntry* image = FindSharedVolumeEntry(volume.get(), Entries, first);
    if (!image) break;
    if (!image->Reader && image->Kind != ekMirror) {
      volume->AttachReader(nullptr);
      TakeOverImage(entry, *image);
      return;
    }
    first = IndexAfter(Entries, image);
  }
  if (OptionChecked(TOption::peCreateImageWhenInserted)) CreateShortImage(nullptr, {rootId});
}

// ---- Windows ---------------------------------------------------------------------------

void TVTrack::RefreshWindows() {
  const std::vector<TExplorerForm*> windows = TExplorerForm::Windows();
  for (TExplorerForm* window : windows) {
    TViewer* current = window->CurrentViewer();
    if (current && (window->GetViewKind() != TExplorerForm::vkData || !OnDiscArrived)) current->Refill();
    window->RebuildDrivesList();
    if (current && current != window->RootViewer()) {
      TDrivesList* drives = window->PathBox() ? window->PathBox()->Drives() : nullptr;
      const int index = drives ? drives->IndexOfPath(window->PathBox()->GetPath()) : -1;
      const TVolumeEntry* entry = index >= 0 ? Entry(MakeEntryId(index)) : nullptr;
      if (!entry || entry->Kind == ekNoDisc) window->GoToRoot();
    }
    window->update();
  }
}

void TVTrack::FocusCurrentViewer(TExplorerForm* window) {
  if (!window) return;
  for (TExplorerForm* w : TExplorerForm::Windows())
    if (w == window && w->CurrentViewer()) w->CurrentViewer()->setFocus();
}

void TVTrack::RefreshAll(TExplorerForm* window) {
  if (OperationRunning()) {
    refreshWindow_ = window;
    Defer(dcRefresh);
    return;
  }
  {
    TOperationScope scope(*this);
    for (auto& reader : Readers) reader->ClearLastAnalysis();
    CheckRemovedDiscs(true);
    RefreshWindows();
    if (IsForcedScanSelected()) {
      ForcedScan(window);
      RefreshWindows();
      return;
    }
    AnalyseDiscs(false);
    RefreshWindows();
  }
  FocusCurrentViewer(window);
}

void TVTrack::SelectSession(TExplorerForm* window, TFolderId id, int32_t session) {
  TVolumeEntry* entry = Entry(id);
  if (!window || !entry || !entry->Reader) return;
  if (OperationRunning()) return;
  {
    TOperationScope scope(*this);
    TCDReader& reader = *entry->Reader;
    const uint8_t kept = reader.GetLastAnalysis();
    reader.ClearLastAnalysis();
    CheckRemovedDiscs(true);
    RefreshWindows();
    reader.SetCurrentReader(session);
    reader.RestoreLastAnalysis(kept);
    AnalyseDiscs(true);
    RefreshWindows();
  }
  FocusCurrentViewer(window);
}

// The forced UDF scan: every ready drive gets a UDF reader set up for the
// chosen disc profile instead of its analysed readers, a volume read through
// it as far as it goes, and then the lost-object scan.
void TVTrack::ForcedScan(TExplorerForm* window) {
  std::vector<TFolderId> scanned;
  for (size_t i = 0; i < Entries.size(); ++i) {
    TVolumeEntry& entry = *Entries[i];
    if (!entry.Reader) continue;
    TCDReader& reader = *entry.Reader;
    if (!reader.IsDriveReady()) continue;
    if (IsMRWProfileSelected() && !reader.IsMRWCapable()) {
      ShowErrorBox(static_cast<QWidget*>(window),
                   "Drive (" + std::string(1, entry.Letter) +
                       ":) does not support reading CD-MRW (\"Mt. Rainier\" CD-RW).^^Forced scan is not available.",
                   1614);
      continue;
    }
    reader.ForceUDFScan();
    auto volume = std::make_shared<TVolume>();
    TCDVolumeDisc* disc = DiscOf(&reader);
    volume->AttachReader(disc);
    // Only a walk that failed by an exception leaves the drive out; a disc
    // without readable folders still gets its lost-object scan.
    if (!disc || volume->BuildFromFolderReading(*disc, {}) == TVolumeBuild::ReadFailed) {
      entry.Volume.reset();
      continue;
    }
    entry.Volume = volume;
    const TFolderId id = MakeEntryId(int32_t(i));
    scanned.push_back(id);
    if (entry.Kind == ekNoDisc) {
      entry.Flags |= efEntryData | efEntryDrive | efEntryAnalysed;
      entry.Kind = ekDataCD;
    }
  }
  if (scanned.empty()) {
    ShowErrorBox(static_cast<QWidget*>(window), "No disk is inserted or drive is not ready", kDriveNotReadyHelp);
    return;
  }
  ScanUDFDisc(window, scanned);
}

}  // namespace vt
