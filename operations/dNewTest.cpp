/*
 * Runs a CD media test on one volume entry under a progress form: a directory scan of one or all
 * sessions, a surface scan of their tracks, and an audio extraction test of the audio tracks, each
 * stage only while Running is still set. Test swaps the host's disc-removal hook and the reader's
 * progress hook for its own and puts them back when it returns. The hooks, the folder callback and
 * the polling all clear Running on a stop or a lost drive, and the later stages are then skipped.
 * Results are kept per volume or track in fixed arrays that the getters check with ValidIndex.
 * TCDMediaTestList runs its tests in turn inside one progress dialog and stops them on Cancel.
 */
#include "operations/dNewTest.h"

#include <algorithm>
#include <cmath>

#include "disc/reader/dAudRead.h"
#include "foundation/kOptions.h"

namespace vt {

namespace {

constexpr TMessageFlags kProgressFlags = mf::Cancel | mf::Estimation;
// Bits of the entry's flags from the host: Test runs the data stages on the first bit and the
// audio test on the second.
constexpr uint32_t kEntryData = 1;
constexpr uint32_t kEntryAudio = 2;
// Value of the session options that means every session; any other value tests only the current
// session.
constexpr int32_t kAllSessions = 0;
// Appended to each stage's step text for the progress panel.
constexpr const char* kFolderCounts = "~~Directories processed: %%1 of %%2 (%%5 %)";
constexpr const char* kSectorCounts = "~~Sectors processed: %%1 of %%2 (%%5 %)";

// Keeps the high 16 bits of the id: 0x00030005 gives 0x00030000.
TFolderId EntryRoot(TFolderId id) { return TFolderId(uint32_t(id) & 0xFFFF0000u); }

}  // namespace

// Pads only 0 to 9: 5 gives "05", 12 gives "12", and -3 stays "-3".
std::string TwoDigits(int64_t n) { return (n >= 0 && n <= 9 ? "0" : "") + std::to_string(n); }

TCDMediaTest::TCDMediaTest(TWorkerHost& host, TFolderId volumeEntryId, TCDReader* reader)
    : Reader(reader), VolumeEntryId(volumeEntryId), host_(host) {
  // Without a reader no disc is made; Test then returns before any stage that would use it.
  if (reader) disc_ = std::make_unique<TCDVolumeDisc>(*reader);
}

TCDMediaTest::~TCDMediaTest() { Clear(); }

// Resets every record and report along with the counts and interrupted flags, so results from an
// earlier run are not kept.
void TCDMediaTest::Clear() {
  for (auto& record : surface_) record = TSurfaceRecord{};
  for (auto& record : dae_) record = TDaeRecord{};
  for (auto& report : reports_) report.reset();
  surfaceCount_ = daeCount_ = 0;
  SurfaceInterrupted = DaeInterrupted = false;
}

int32_t TCDMediaTest::SurfaceStart(int i) const { return ValidIndex(i) ? surface_[size_t(i)].Start : 0; }
int32_t TCDMediaTest::SurfaceZoneCount(int i) const { return ValidIndex(i) ? surface_[size_t(i)].ZoneCount : 0; }

std::vector<TScanZone> TCDMediaTest::SurfaceZones(int i) const {
  if (!ValidIndex(i)) return {};
  const TSurfaceRecord& r = surface_[size_t(i)];
  // Only the first ZoneCount zones, and no more than the vector holds: a ZoneCount of 5 with 3
  // zones gives 3, and a negative count gives none.
  const size_t kept = std::min(r.Zones.size(), size_t(std::max(r.ZoneCount, 0)));
  return {r.Zones.begin(), r.Zones.begin() + std::ptrdiff_t(kept)};
}

const TSurfaceRecord* TCDMediaTest::Surface(int i) const { return ValidIndex(i) ? &surface_[size_t(i)] : nullptr; }

int32_t TCDMediaTest::DaeStart(int i) const { return ValidIndex(i) ? dae_[size_t(i)].Start : 0; }
int32_t TCDMediaTest::DaeTested(int i) const { return ValidIndex(i) ? dae_[size_t(i)].Tested : 0; }
int32_t TCDMediaTest::DaeReadErrors(int i) const { return ValidIndex(i) ? dae_[size_t(i)].ReadErrors : 0; }
int32_t TCDMediaTest::DaeSyncErrors(int i) const { return ValidIndex(i) ? dae_[size_t(i)].SyncErrors : 0; }
// Only tracks the last run reached can count as failed.
bool TCDMediaTest::DaeFailed(int i) const { return ValidIndex(i) && i < daeCount_ && dae_[size_t(i)].Result != atDone; }

TFileSystemSessionReport* TCDMediaTest::GetSessionReport(int i) const {
  // Indices at or past the reader's session count give null even when they are within the array.
  if (!ValidIndex(i) || !Reader || i >= Reader->ReaderCount()) return nullptr;
  return reports_[size_t(i)].get();
}

uint32_t TCDMediaTest::EntryFlags() { return host_.GetEntryFlags(VolumeEntryId); }
std::string TCDMediaTest::Letter() { return host_.GetDriveLetter(VolumeEntryId); }

void TCDMediaTest::Pump() {
  if (Form) Form->ProcessMessages();
}

void TCDMediaTest::ShowPanels() {
  if (!Form) return;
  if (IProgressPanel* p = Form->GetPanel(0)) {
    // The step panel is divided by Divisor, with 0 taken as 1; with the audio test's Divisor of 2,
    // 1000 reads show as 500. Each value is clamped to its maximum.
    const int64_t d = Divisor != 0 ? Divisor : 1;
    p->SetValueMax(int64_t(StepMax) / d);
    p->SetValue(std::min(int64_t(StepValue) / d, int64_t(StepMax) / d));
  }
  if (IProgressPanel* p = Form->GetPanel(1)) {
    p->SetValueMax(TotalMax);
    p->SetValue(std::min<int64_t>(TotalValue, TotalMax));
  }
}

void TCDMediaTest::SetStepText(const std::string& text) {
  if (Form)
    if (IProgressPanel* p = Form->GetPanel(0)) p->SetText(text);
  Pump();
}

// Counts only while Running; each call replaces StepMax, adds to both values, and then calls the
// handler that was there before.
void TCDMediaTest::OnReaderProgress(int64_t step, int64_t max) {
  if (Running) {
    StepValue += uint32_t(step);
    StepMax = uint32_t(max);
    TotalValue += uint32_t(step);
  }
  ShowPanels();
  Pump();
  if (savedProgress_) savedProgress_(step, max);
}

void TCDMediaTest::OnDiscRemoved() {
  // Running is cleared only when the drive is no longer ready; the earlier hook is still called.
  if (!Reader || !Reader->IsDriveReady()) Running = false;
  if (savedRemoved_) savedRemoved_();
}

bool TCDMediaTest::DriveGone() { return !Reader || !Reader->IsDriveReady(); }

void TCDMediaTest::Test(IProgressForm* form) {
  // Without a form, a reader or a ready drive it returns before any hook is replaced.
  if (!form || !Reader || !Reader->IsDriveReady()) return;
  Form = form;
  // The current hooks are saved before they are replaced, because TRestore's destructor puts these
  // saved values back.
  savedRemoved_ = host_.OnDiscRemoved;
  savedProgress_ = Reader->GetProgressEvent();
  // The hooks go back on every way out.
  struct TRestore {
    TCDMediaTest& t;
    ~TRestore() {
      t.host_.OnDiscRemoved = t.savedRemoved_;
      t.Reader->SetProgressEvent(t.savedProgress_);
    }
  } restore{*this};
  host_.OnDiscRemoved = [this] { OnDiscRemoved(); };
  Reader->SetProgressEvent([this](int64_t step, int64_t max) { OnReaderProgress(step, max); });
  Running = true;
  StepValue = StepMax = 0;
  form->SetCaption("CD Media Test");
  Pump();
  // Called after Running is set, so the interrupted flags and counts start at zero for this run.
  Clear();

  const uint32_t flags = EntryFlags();
  const std::string letter = Letter();
  // Each stage checks Running, so a stop in one stage skips every stage after it.
  if (Running && (flags & kEntryData) && OptionValue(TOption::TestPageFileSystemTestIncludedCfgCheckBox) > 0) {
    form->SetCaption("Testing CD File System (" + letter + ":)");
    FileSystemTest();
  }
  if (Running && (flags & kEntryData) && OptionValue(TOption::TestPageSurfaceTestIncludedCfgCheckBox) > 0) {
    form->SetCaption("Testing Data CD Surface (" + letter + ":)");
    SurfaceTest();
  }
  // The audio test belongs to the page's Disc Surface Test group.
  if (Running && (flags & kEntryAudio) && OptionValue(TOption::TestPageSurfaceTestIncludedCfgCheckBox) > 0) {
    form->SetCaption("Testing DAE Quality (" + letter + ":)");
    DaeTest();
  }
}

// ---- File-system test ----

void TCDMediaTest::MakeReport(int volume) {
  // Describes the reader's current volume, so the caller must select that session first; the empty
  // volume is filled later by ScanVolume.
  if (!ValidIndex(volume)) return;
  auto report = std::make_unique<TFileSystemSessionReport>();
  const int32_t start = int32_t(Reader->GetVolumeStart());
  report->TrackIndex = Reader->FindTrack(start);
  report->AreaLength = Reader->GetAreaLength(report->TrackIndex);
  report->VolumeStart = start;
  report->SectorSize = 2048;
  report->LoadDescriptors(*Reader);
  report->Valid = true;
  report->SetVolume(std::make_unique<TVolume>());
  reports_[size_t(volume)] = std::move(report);
}

void TCDMediaTest::FileSystemTest() {
  const int current = Reader->GetCurrentReader();
  if (OptionValue(TOption::TestPageCheckFileSystemIn) != kAllSessions) {
    MakeReport(current);
    ScanVolume(current, "Scanning directories in the current session...");
    return;
  }
  // All reports are made before any scan, and the current session is selected again between the
  // two loops and at the end; the scan loop stops at the first session where Running is cleared.
  for (int v = 0; v < Reader->ReaderCount(); ++v) {
    Reader->SetCurrentReader(v);
    MakeReport(v);
  }
  Reader->SetCurrentReader(current);
  for (int v = 0; v < Reader->ReaderCount() && Running; ++v) {
    Reader->SetCurrentReader(v);
    ScanVolume(v, "Scanning directories in the session # " + TwoDigits(v + 1));
  }
  Reader->SetCurrentReader(current);
}

void TCDMediaTest::ScanVolume(int volume, const std::string& text) {
  // A session without a valid report is skipped.
  if (!ValidIndex(volume) || !reports_[size_t(volume)] || !reports_[size_t(volume)]->Valid) return;
  TFileSystemSessionReport& report = *reports_[size_t(volume)];
  // The counters are zeroed for each session, so the panels show that session alone.
  StepValue = StepMax = TotalValue = TotalMax = 0;
  SetStepText(text + kFolderCounts);
  scanning_ = &report;
  const TVolumeBuild built = report.Volume->BuildFromFolderReading(
      *disc_, [this](int16_t, uint32_t extent, const std::string& path, uint8_t result) {
        return OnFolder(extent, result == frUnreadable, path);
      });
  scanning_ = nullptr;
  // A build that did not complete, or a drive that is gone, stops the whole test and not only this
  // session.
  if (built != TVolumeBuild::Built || DriveGone()) Running = false;
  if (Running) report.NoteDamagedFolders(Letter());
  if (Running) report.CollectFiles(EntryRoot(VolumeEntryId));
  // The folders were read from the root: what the path tables say of them
  // is weighed against the folders themselves. A check that a stop or the
  // disc's removal cut short tells nothing.
  if (Running) {
    report.CheckPathTables(*disc_);
    if (DriveGone()) Running = false;
    if (!Running) report.ForgetPathTables();
  }
  // Marks a report whose session was cut short.
  if (!Running) report.Terminated = true;
}

bool TCDMediaTest::OnFolder(uint32_t dirRef, bool unreadable, const std::string& path) {
  if (!Running) return false;
  if (scanning_ && scanning_->Volume) {
    // While this count is negative the counters stay as they were; otherwise both are advanced and
    // both maxima are set to it.
    const int32_t known = scanning_->Volume->GetSubtreeCount(0);
    if (known >= 0) {
      ++StepValue;
      ++TotalValue;
      StepMax = TotalMax = uint32_t(known);
    }
  }
  if (unreadable) {
    // When the host reports the medium not ready, the scan and the whole test stop, and the folder
    // is not recorded.
    if (host_.IsMediaReady(VolumeEntryId) == 0) {
      Running = false;
      return false;
    }
    // The folder is recorded by dirRef >> 8 (0x1234500 gives 0x12345) with the drive letter and a
    // colon before its path, as in "D:\sub".
    if (scanning_) scanning_->AddUnreadableFolder(int64_t(dirRef >> 8), Letter() + ":" + path);
  }
  ShowPanels();
  Pump();
  return Running;
}

// ---- Data surface test ----

void TCDMediaTest::SurfaceTest() {
  // The total planned is, for each session tested, its blocks / step * kSurfaceProbeBlocks in
  // integer steps: 10000 blocks, a step of 100 and 16 probe blocks give 1600. With a step of 0 or
  // less the total stays 0.
  const double ratio = GetScanRatio();
  const int32_t step = SurfaceStep(kSurfaceProbeBlocks, ratio);
  const bool all = OptionValue(TOption::TestPageCheckSurfaceIn) == kAllSessions;
  const int current = Reader->GetCurrentReader();
  TotalValue = TotalMax = 0;
  Divisor = 1;
  if (step > 0) {
    int64_t probed = 0;
    for (int v = 0; v < Reader->ReaderCount(); ++v) {
      if (!all && v != current) continue;
      Reader->SetCurrentReader(v);
      probed += Reader->GetSurfaceBlocks() / step * kSurfaceProbeBlocks;
    }
    Reader->SetCurrentReader(current);
    TotalMax = uint32_t(std::min<int64_t>(probed, UINT32_MAX));
  }

  // With one session, surfaceCount_ becomes 1 only when its scan finished.
  if (!all) {
    ScanSurfaceOf(current, "Scanning track in the current session...", ratio);
    if (Running)
      surfaceCount_ = 1;
    else
      SurfaceInterrupted = true;
    return;
  }
  for (int v = 0; v < Reader->ReaderCount(); ++v) {
    Reader->SetCurrentReader(v);
    // Sessions without surface blocks are skipped and not counted; surfaceCount_ counts only scans
    // that finished.
    if (Reader->GetSurfaceBlocks() == 0) continue;
    const int track = Reader->FindTrack(int32_t(Reader->GetVolumeStart()));
    ScanSurfaceOf(v, "Scanning track # " + TwoDigits(track + 1) + "...", ratio);
    if (!Running) {
      SurfaceInterrupted = true;
      break;
    }
    ++surfaceCount_;
  }
  Reader->SetCurrentReader(current);
}

void TCDMediaTest::ScanSurfaceOf(int volume, const std::string& text, double ratio) {
  if (!ValidIndex(volume)) return;
  StepValue = StepMax = 0;
  SetStepText(text + kSectorCounts);
  TSurfaceRecord& record = surface_[size_t(volume)];
  // Set to the session's block count, clamped to INT32_MAX, before ScanSurface fills the record.
  record.ZoneCount = int32_t(std::min<int64_t>(Reader->GetSurfaceBlocks(), INT32_MAX));
  record.Result = Reader->ScanSurface(kSurfaceProbeBlocks, record, ratio);
  if (DriveGone()) Running = false;
}

// ---- Digital audio extraction quality test ----

void TCDMediaTest::DaeTest() {
  const double ratio = GetScanRatio();
  // No more tracks than the record array holds are tested.
  const int count = std::min(Reader->GetAudioTrackCount(), kMediaTestRecords);
  auto sampleOf = [&](int b) {
    // A track's sample is its whole frames times the ratio, truncated and clamped: 1000 frames at
    // 0.1 give 100.
    const double frames = double(Reader->GetAudioTrackSize(b) / int64_t(kAudioFrameSize));
    return int32_t(std::min(std::trunc(ratio * frames), double(INT32_MAX)));
  };
  int64_t planned = 0;
  // Each sampled frame is planned twice in the total.
  for (int b = 0; b < count; ++b) planned += 2 * int64_t(sampleOf(b));
  TotalValue = 0;
  TotalMax = uint32_t(std::min<int64_t>(planned, UINT32_MAX));
  // Every sampled frame is read twice; the step counts it once.
  Divisor = 2;
  const int32_t overlap = OptionValue(TOption::TestPageAudioOverlapSpinEdit);
  // A track whose first read finds no command either meets a drive that has
  // none or has unreadable sectors where it starts; a track read elsewhere on
  // the disc tells which. Only when none is read is the test's end fatal.
  bool commandWorks = false;
  int firstWithoutCommand = -1;
  for (int b = 0; b < count && Running; ++b) {
    StepValue = StepMax = 0;
    TDaeRecord& record = dae_[size_t(b)];
    // The track's start is its reference shifted right by 8 bits.
    record.Start = int32_t(Reader->GetAudioTrackRef(b) >> 8);
    const std::string number = TwoDigits(Reader->FindTrack(record.Start) + 1);
    SetStepText("Scanning track # " + number + "..." + kSectorCounts);
    int32_t sync = 0, tested = 0, readErrors = 0;
    // The sync-error, tested and read-error counts come back through the references.
    record.Result = Reader->TestAudioTrack(b, overlap, sampleOf(b), sync, tested, readErrors);
    if (!Running || DriveGone()) {
      Running = false;
      break;
    }
    // Only the first track that found no read command is remembered.
    if (record.Result == atNoReadCommand && firstWithoutCommand < 0) firstWithoutCommand = b;
    // A sample of a whole block or more was read; a failed read after the
    // command was found is a failed read.
    commandWorks = commandWorks || record.Result == atFailed ||
                   (record.Result == atDone && sampleOf(b) >= kAudioBlockFrames);
    // A sector the drive cannot read ends that track's test, not the whole
    // test: the track keeps what was compared before it and its failure,
    // which its row shows, and the tracks after it are tested as well.
    record.Tested = tested;
    record.ReadErrors = readErrors;
    record.SyncErrors = sync;
    ++daeCount_;
  }
  // When some track found no command and no track showed one works, the rows from that track on
  // are dropped (tracks 0 and 1 without it leave none), the error is shown, and the test stops.
  if (Running && firstWithoutCommand >= 0 && !commandWorks) {
    daeCount_ = firstWithoutCommand;
    ShowErrorBox(Form ? Form->Window() : nullptr,
                 "Fatal error. The program can not process Digital Audio Extraction.", 1409);
    Running = false;
  }
  if (Running && DriveGone()) Running = false;
  if (!Running) DaeInterrupted = true;
}

// ---- The list ----

void TCDMediaTestList::Add(const std::string& name, std::unique_ptr<TCDMediaTest> test) {
  // Tests are run in the order they were added.
  items_.emplace_back(name, std::move(test));
}

void TCDMediaTestList::PollCancel() {
  // Cancel is seen only when the form's result is mrCancel; it then stops the running test and
  // sets the host's CancelRequested.
  if (!Form || Form->ResultCode() != mrCancel) return;
  Cancelled = true;
  if (Current) Current->Running = false;
  host_.CancelRequested = true;
}

void TCDMediaTestList::Run(TWindowRef owner) {
  if (items_.empty()) return;
  TProgressRequest p;
  p.owner = owner;
  p.caption = "CD Media Test";
  p.text1 = "Trying to start...";
  p.text2 = "~~Current test progress: %%5 %";
  p.flags = kProgressFlags;
  p.helpContext = 0;
  // Each panel update polls for Cancel and leaves the text unchanged.
  p.onUpdate = [this](IProgressPanel&, int) {
    PollCancel();
    return std::string();
  };
  p.onExecute = [this](IProgressForm& form) {
    Form = &form;
    Cancelled = false;
    for (auto& item : items_) {
      Current = item.second.get();
      Current->Test(&form);
      // Polled after each test as well, so a Cancel between tests stops the rest.
      PollCancel();
      if (Cancelled) break;
    }
    Current = nullptr;
    return 1;
  };
  // Whether the dialog ends normally or not, this clears the host's cancel request and the list's
  // form and current test.
  struct TClear {
    TCDMediaTestList& list;
    ~TClear() {
      list.host_.CancelRequested = false;
      list.Form = nullptr;
      list.Current = nullptr;
    }
  } clear{*this};
  ExecuteProgress(p);
}

}  // namespace vt
