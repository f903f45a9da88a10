#include "operations/dRescue.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <set>

#include "disc/model/kSort.h"
#include "foundation/kHelpContexts.h"
#include "foundation/kOptions.h"
#include "foundation/kSysUtil.h"
#include "operations/kCopFil.h"
#include "operations/kWriteBehind.h"

namespace vt {

namespace {

constexpr std::array<int32_t, 10> kRetryTable = {1, 2, 4, 6, 8, 10, 12, 14, 15, 16};
constexpr std::array<int32_t, 10> kForceTable = {0, 4, 16, 20, 24, 32, 40, 48, 56, 64};
constexpr std::array<int32_t, 10> kJumpTable = {0, 2, 3, 4, 5, 6, 7, 8, 9, 10};
// Drive classes in multiples of the single CD speed (176 kB/s).
constexpr std::array<int32_t, 10> kClassSpeeds = {4, 6, 8, 12, 16, 20, 24, 32, 40, 52};
constexpr int32_t kMaxSpeed = -1;
constexpr int32_t kSpeedTable[10][10] = {
    {176, 176, 176, 352, 352, 352, 704, 704, 704, kMaxSpeed},
    {176, 176, 352, 352, 352, 704, 704, 704, 1056, kMaxSpeed},
    {176, 352, 352, 704, 704, 704, 1056, 1056, 1408, kMaxSpeed},
    {176, 352, 352, 704, 704, 1056, 1408, 1408, 1760, kMaxSpeed},
    {176, 352, 704, 704, 1056, 1408, 1408, 1760, 2112, kMaxSpeed},
    {176, 352, 704, 1056, 1408, 1408, 1760, 2112, 2816, kMaxSpeed},
    {176, 352, 704, 1056, 1408, 1760, 2112, 2816, 3520, kMaxSpeed},
    {352, 704, 1056, 1408, 1760, 2112, 2816, 3520, 4224, kMaxSpeed},
    {352, 704, 1408, 1760, 2112, 2816, 3520, 4224, 5632, kMaxSpeed},
    {352, 704, 1408, 2112, 2816, 3520, 4224, 5632, 7040, kMaxSpeed},
};

constexpr const char* kCaption = "CD Data Rescue ";
constexpr const char* kFilesText = "Recovering files~~Total bytes transferred: %%3 of %%4 (%%5 %)";
constexpr const char* kFoldersText = "Recovering folders~~Total folders processed: %%1 of %%2 (%%5 %)";
constexpr const char* kTerminated = "CD Data Rescue is terminated";
constexpr const char* kCannotCreateTemp = "Fatal error. Unable to create temporary file.^^CD Data Rescue is terminated";
constexpr const char* kCannotWrite =
    "Fatal error. Unable to write in temporary file.^^Make sure the disk is not full or "
    "write-protected.^^CD Data Rescue is terminated";
constexpr int kRescueHelp = 1511;
constexpr TMessageFlags kRescueFlags = mf::Cancel | mf::Details | mf::Help | mf::Estimation | mf::KeepOpen;

int32_t Level(int32_t level) { return std::clamp(level, 0, 9); }

bool ResultOk(const TCDReader& reader, TDriveResult r) { return IsCommandOk(reader.GetDrive(), r); }

}  // namespace

// --- Tables ------------------------------------------------------------------------

int32_t RescueRetries(int32_t level) { return kRetryTable[size_t(Level(level))]; }
int32_t RescueRecoverRetries(int32_t level) { return kForceTable[size_t(Level(level))]; }
int32_t RescueStepBackRetries(int32_t level) { return kJumpTable[size_t(Level(level))]; }

int32_t SpeedClass(uint32_t maxSpeed) {
  const int64_t x = maxSpeed / 176;
  if (x < kClassSpeeds.front()) return 0;
  if (x > kClassSpeeds.back()) return 9;
  int32_t cls = 0;
  for (int32_t i = 0; i < 10; ++i)
    if (kClassSpeeds[size_t(i)] <= x) cls = i;
  return cls;
}

int32_t RescueReadSpeed(int32_t speedClass, int32_t level) { return kSpeedTable[Level(speedClass)][Level(level)]; }

int64_t RecoverSize(int64_t size, int32_t percent) {
  if (size <= 0 || percent >= 100) return size;
  const int64_t p = std::max(percent, 1);
  if (size >= (int64_t(1) << 31)) return (size / 100) * p;
  return (size * p + 50) / 100;  // rounded to the nearest byte
}

// --- Report --------------------------------------------------------------------------

int32_t RecoveredPercent(int64_t size, int32_t percent, const TBadRanges& bad) {
  if (size == 0 || bad.empty()) return 100;
  __int128 damaged = 0;
  for (const auto& [start, end] : bad) damaged += end - start;
  return int32_t((__int128(RecoverSize(size, percent)) - damaged) * 100 / size);
}

namespace {

// The damaged ranges of a file and those past its end, in file order.
TBadRanges Joined(const TBadRanges& bad, const TBadRanges& beyond) {
  TBadRanges all = bad;
  all.insert(all.end(), beyond.begin(), beyond.end());
  std::sort(all.begin(), all.end());
  return all;
}

}  // namespace

std::string OverreadWord(int32_t mode) {
  switch (mode) {
    case rsAsIs: return " read \"as-is\"";
    case rsFillZeroes: return " filled by zeroes";
    default: return " unrecovered";
  }
}

std::vector<std::string> BadRangeLines(const TBadRanges& bad, int32_t overreadMode) {
  std::vector<std::string> lines;
  if (bad.empty()) return lines;
  const auto line = [&](int64_t start, int64_t end) {
    lines.push_back("Bytes " + std::to_string(start + 1) + " ... " + std::to_string(end) + OverreadWord(overreadMode));
  };
  int64_t start = bad[0].first, end = bad[0].second;
  for (size_t i = 1; i < bad.size(); ++i) {
    if (bad[i].first == end) {
      end = bad[i].second;  // adjacent damaged chunks form one range
      continue;
    }
    line(start, end);
    start = bad[i].first;
    end = bad[i].second;
  }
  if (start != end) line(start, end);
  return lines;
}

std::vector<std::string> RescuedFileLines(const std::string& path, int64_t size, int32_t percent,
                                          const TBadRanges& bad, int32_t overreadMode, const TBadRanges& beyond) {
  if (bad.empty() && beyond.empty()) return {path + " ... " + std::to_string(percent) + "% recovered"};
  std::vector<std::string> lines = {
      path + " ... " + std::to_string(RecoveredPercent(size, percent, Joined(bad, beyond))) + "% recovered"};
  for (std::string& l : BadRangeLines(bad, overreadMode)) lines.push_back(std::move(l));
  for (std::string& l : BadRangeLines(beyond, rsSkip)) lines.push_back(std::move(l));
  return lines;
}

std::vector<std::string> NotWrittenLines(const std::string& path, const std::string& reason, const TBadRanges& bad) {
  std::vector<std::string> lines = {path + " ... not written: " + reason};
  for (std::string& l : BadRangeLines(bad, rsSkip)) lines.push_back(std::move(l));
  return lines;
}

uint8_t NextRescueState(uint8_t state, uint8_t quality, int32_t overreadMode) {
  if (quality == cqNotRead) return rsSomeUnrecovered;
  if (quality == cqDamaged && state == rsAllComplete)
    return overreadMode == rsFillZeroes ? rsSomeZeroFilled : rsSomeAsIs;
  return state;
}

std::string RescueSummary(uint8_t state, int32_t percent) {
  switch (state) {
    case rsSomeUnrecovered: return "Some files recovered partially or unrecovered.";
    case rsSomeZeroFilled: return "Some files recovered with sectors filled by zeroes.";
    case rsSomeAsIs: return "Some files recovered with sectors read \"as-is\".";
    case rsSomeNotWritten: return "All files recovered, but some were not written under their names.";
    default:
      return percent >= 100 ? "All files recovered completely."
                            : "All files recovered on " + std::to_string(percent) + "%";
  }
}

// --- Entry point -------------------------------------------------------------------------

namespace {

// Puts the drive and the reader back as they were, also when an exception
// passes: rescue mode (the drive's error-recovery parameters) and read speed.
class TReaderRestore {
 public:
  explicit TReaderRestore(TCDReader& reader)
      : reader_(reader), rescueMode_(reader.GetRescueMode()), speed_(reader.GetCurrentReadSpeed()),
        chunk_(reader.GetChunkEvent()) {}
  ~TReaderRestore() {
    // A command that throws here must not end the program (a destructor):
    // the drive keeps what it has, and the fault on its way is said.
    try {
      reader_.SetChunkEvent(std::move(chunk_));
      reader_.SetRescueMode(rescueMode_);
      if (speed_ != 0) reader_.SetReadSpeed(uint16_t(std::min<uint32_t>(speed_, 0xFFFF)));
    } catch (...) {
    }
  }
  TReaderRestore(const TReaderRestore&) = delete;
  TReaderRestore& operator=(const TReaderRestore&) = delete;
  const TChunkEvent& SavedChunk() const { return chunk_; }

 private:
  TCDReader& reader_;
  bool rescueMode_;
  uint32_t speed_;
  TChunkEvent chunk_;
};

}  // namespace

size_t RescueSelectedObjects(const TRescueRequest& request, std::vector<std::string>& results, int32_t* notWritten) {
  results.clear();
  if (!request.volume || !request.reader || !request.host || !request.source ||
      request.fileIndices.size() + request.folderIndices.size() == 0)
    return 0;
  TCDReader& reader = *request.reader;
  TRescueData worker(request, results);
  // Declared before the hooks: the cancel flag is cleared before the drive
  // is given its settings back, or those commands would not be sent.
  TReaderRestore restore(reader);
  reader.SetRescueMode(true);
  reader.ResetChunkQuality();
  reader.SetChunkEvent([&worker, saved = restore.SavedChunk()](uint8_t quality, int64_t bytes) {
    worker.ChunkRead(quality, bytes);
    if (saved) saved(quality, bytes);
  });
  THostHooksGuard hooks(*request.host, [&] { worker.DiscRemoved(); }, [&] { worker.BusyProgress(); });
  if (!worker.OpenDestination() || !worker.SelectItems()) return 0;

  TProgressRequest p;
  p.owner = request.owner;
  p.caption = kCaption;
  p.text1 = worker.HoldsFolders() ? kFoldersText : kFilesText;
  p.flags = kRescueFlags;
  p.helpContext = kRescueHelp;
  p.onStart = [](IProgressForm&) { return 0; };
  p.onExecute = [&](IProgressForm& form) { return worker.Execute(form); };
  p.onUpdate = [&worker](IProgressPanel&, int code) { return worker.ValueText(code); };
  ExecuteProgress(p);
  // Compressed files of packet-written discs are unpacked by the caller once
  // a decoder is bound; a stopped run hands back nothing, but counts what it
  // wrote.
  const size_t placed = size_t(worker.Named());
  if (!worker.Continued()) results.clear();
  if (notWritten) *notWritten = worker.NotWritten();
  return placed;
}

// --- The worker ---------------------------------------------------------------------------

TRescueData::TRescueData(const TRescueRequest& request, std::vector<std::string>& results)
    : request_(request), results_(results) {
  overreadMode_ = std::clamp(OptionValue(TOption::RescueOverreadCfgComboList), 0, 2);
  percent_ = std::clamp(OptionValue(TOption::RescueRecoverPerSpinEdit), 1, 100);
  names_.cutOnDisc = [volume = request_.volume](const TDirRecordEx& r) { return NameCutOnDisc(volume, r); };
}

bool TRescueData::OpenDestination() {
  // The destination is held from the questions on: nothing below it is
  // reached by a path.
  int error = 0;
  if (dest_.Open(request_.destination, error)) return true;
  ShowErrorBox(request_.owner, DestinationNotOpenedText(request_.destination, error),
               kWriteFailedHelp);
  return false;
}

bool TRescueData::SelectItems() {
  // "Files only" leaves selected folders out.
  const bool withFolders = OptionValue(TOption::RescueObjectsCfgComboList) == 0;
  std::vector<int32_t> indices = request_.fileIndices;
  if (withFolders) indices.insert(indices.end(), request_.folderIndices.begin(), request_.folderIndices.end());
  return SelectTargets(request_.owner, *request_.source, indices, dest_.Root(), work_, names_,
                       [this] { return request_.reader->IsDriveReady(); }) &&
         work_.FileCount() + work_.FolderCount() > 0;
}

void TRescueData::SetPanelText(const std::string& text, bool names) {
  IProgressPanel* p = form_ ? form_->GetPanel(0) : nullptr;
  if (!p) return;
  if (names)
    p->SetNameText(text);
  else
    p->SetText(text);
}

void TRescueData::Log(const std::string& line) {
  if (form_) form_->AddLog(line);
}

int TRescueData::Execute(IProgressForm& form) {
  form_ = &form;
  discPresent_ = continue_ = true;
  processed_ = 0;
  fileState_ = 0;
  foldersIncomplete_ = false;
  badRanges_.clear();
  form.ProcessMessages();
  // What a rescue killed here before left behind.
  RemoveStaleTemporaries(dest_.Root());
  SetSpeed();
  SetTuning();
  RescueFolders();
  CreateFolders();
  RescueFiles();
  if (!continue_) Log(kTerminated);
  return 1;
}

void TRescueData::SetSpeed() {
  if (!continue_ || !discPresent_) return;
  TCDReader& reader = *request_.reader;
  const uint32_t max = reader.GetMaxReadSpeed();
  if (max == 0) return;
  const int32_t speed = RescueReadSpeed(SpeedClass(max), RescueBarLevel(TOption::SpeedBar));
  reader.SetReadSpeed(speed < 0 ? uint16_t(0xFFFF) : uint16_t(speed));
}

void TRescueData::SetTuning() {
  if (!continue_ || !discPresent_) return;
  TCDReader& reader = *request_.reader;
  TRescueTuning tuning;
  tuning.retry = RescueRetries(RescueBarLevel(TOption::RetryBar));
  tuning.force = RescueRecoverRetries(RescueBarLevel(TOption::ForceBar));
  tuning.jump = RescueStepBackRetries(RescueBarLevel(TOption::JumpBar));
  tuning.overread = overreadMode_ > 0;
  reader.SetRescueTuning(tuning);
}

namespace {
const char* const kFolderWords[] = {" ... unrecovered", " ... recovered completely", " ... recovered partially"};
}  // namespace

std::vector<std::string> TRescueData::SourceFolderLines() {
  std::vector<std::string> lines;
  std::set<TFolderId> seen;
  std::vector<int32_t> items = request_.fileIndices;
  items.insert(items.end(), request_.folderIndices.begin(), request_.folderIndices.end());
  for (const int32_t index : items) {
    const TDirRecordEx* item = request_.source->GetItem(index);
    if (!item || !seen.insert(item->ParentId).second) continue;
    const auto node = uint16_t(uint32_t(item->ParentId) & 0xFFFF);
    // The selection was listed from it, so a folder without a listing is
    // one whose records could not be read, as an explorer shows it then.
    uint8_t quality = cqComplete;
    if (request_.volume->GetListedFileCount(node) < 0)
      quality = cqNotRead;
    else if (const TFolderDamage* damage = request_.volume->FolderDamage(node); damage && damage->skipped > 0)
      quality = cqDamaged;
    if (quality == cqComplete) continue;
    lines.push_back(request_.host->DiscFolderPath(item->ParentId) + kFolderWords[quality]);
    foldersIncomplete_ = true;
  }
  return lines;
}

void TRescueData::RescueFolders() {
  if (!continue_ || !discPresent_) return;
  const std::vector<std::string> sourceLines = SourceFolderLines();
  const bool folders = OptionValue(TOption::RescueObjectsCfgComboList) == 0 && work_.FolderCount() > 0;
  if (!folders && sourceLines.empty()) return;
  Log("Start of the folders rescue...");
  for (const std::string& line : sourceLines) Log(line);
  if (!folders) return;
  TFileCollectionFilter filter;
  filter.SetFlags(ffHidden | (OptionChecked(TOption::RescueIncludeSubCfgCheckBox) ? ffRecursive : ffFilesOnly));
  processed_ = 0;
  const TFolderReadProc onFolder = [this](int16_t node, uint32_t, const std::string&, uint8_t result) {
    return FolderRead(node, result);
  };
  for (int32_t i = work_.FolderCount() - 1; i >= 0 && continue_ && discPresent_; --i) {
    const TDirRecordEx folder = *work_.Folders().Record(i);
    SetPanelText("Recovering folder: " + folder.Name.Str() + "~~Total folders processed: %%1 of %%2 (%%5 %)", true);
    currentFolderId_ = folder.FolderId;
    value_ = 0;
    valueMax_ = request_.host->GetSubfolderCount(currentFolderId_);
    const int32_t files = work_.FileCount(), folders = work_.FolderCount();
    const bool ok = request_.volume->FillCollection(&work_, currentFolderId_, &filter, nullptr, onFolder);
    // Deleted entries inside the folders are left out as the selection's own are.
    DropDeletedEntries(work_, files, folders, [&](const TDirRecordEx& entry) {
      SayDeletedEntryLeftOut(form_->Window(), request_.host->DiscFilePath(entry.ParentId, entry.Name.Str()));
    });
    continue_ = continue_ && ok;
  }
  value_ = valueMax_ = processed_;
  SetPanelText("Recovering folders ... completed.~~Total folders processed: %%2");
  BusyProgress();
}

bool TRescueData::FolderRead(int16_t node, uint8_t readResult) {
  const int32_t count = request_.host->GetSubfolderCount(currentFolderId_);
  if (count == -1) return continue_;
  ++value_;
  valueMax_ = count;
  ++processed_;
  if (continue_) {
    const TFolderId id = TFolderId((uint32_t(currentFolderId_) & 0xFFFF0000u) | uint16_t(node));
    // A folder that was not read (damaged, or its listing did not fit) left
    // no quality of its own behind.
    uint8_t quality =
        readResult == frUnreadable ? uint8_t(cqNotRead) : std::min<uint8_t>(request_.reader->GetChunkQuality(), cqDamaged);
    // Records of the folder left out as damaged: its listing is partial.
    if (const TFolderDamage* damage = request_.volume->FolderDamage(uint16_t(node));
        quality == cqComplete && damage && damage->skipped > 0)
      quality = cqDamaged;
    Log(request_.host->DiscFolderPath(id) + kFolderWords[quality]);
    if (quality != cqComplete) foldersIncomplete_ = true;
    // A folder read earlier is reported without a read of its own: it must
    // not take the quality of the last folder read.
    request_.reader->ResetChunkQuality();
  }
  return continue_;
}

void TRescueData::CreateFolders() {
  if (!continue_ || !discPresent_ || OptionValue(TOption::RescueObjectsCfgComboList) != 0) return;
  const auto labelOf = [this](const TDirRecordEx& folder) { return request_.host->DiscFolderPath(folder.FolderId); };
  const auto report = [this](const TFolderNotice& notice) {
    if (!notice.lost) {
      Log(notice.text);
      return;
    }
    for (const std::string& line : NotWrittenLines(notice.label, notice.reason, {})) Log(line);
    // Its files are files not recovered.
    foldersIncomplete_ = true;
  };
  if (!CreateTargetFolders(form_->Window(), work_, dest_, names_, labelOf, outcome_, report)) continue_ = false;
}

void TRescueData::RescueFiles() {
  if (!continue_ || !discPresent_) return;
  // The summary follows what was not recovered, the entries of folders read
  // partially or not at all included, also when no file was left to rescue.
  fileState_ = foldersIncomplete_ ? rsSomeUnrecovered : rsAllComplete;
  if (work_.FileCount() == 0) {
    if (foldersIncomplete_) FinishFiles(false);
    return;
  }
  processed_ = 0;
  SetPanelText(kFilesText);
  Log("Start of the files rescue...");
  const int32_t count = work_.FileCount();
  std::vector<int32_t> order(static_cast<size_t>(count));
  filesToRescue_ = 0;
  for (int32_t i = 0; i < count; ++i) {
    const TDirRecordEx& r = *work_.Files().Record(i);
    order[size_t(i)] = r.TargetSlot != 0 ? int32_t(ExtentSector(r.Flags)) : 0;
    if (r.TargetSlot != 0) ++filesToRescue_;
  }
  SortOrderByKey(order);
  writer_ = std::make_unique<TWriteBehind>();
  for (int32_t i : order) {
    // Cancel is looked at before every file, not only when the drive is next
    // asked for data.
    filesPump_.Step(*form_);
    if (!continue_ || !discPresent_ || CancelSeen()) break;
    LogEndedFiles();
    if (!continue_) break;
    const TDirRecordEx& r = *work_.Files().Record(i);
    if (r.TargetSlot == 0) continue;
    current_ = &r;
    value_ = 0;
    valueMax_ = r.Size;
    badRanges_.clear();
    beyond_.clear();
    SetPanelText("Recovering file: " + r.Name.Str() + "~~Total bytes transferred: %%3 of %%4 (%%5 %)", true);
    const int32_t slot = r.TargetSlot > 0 && r.TargetSlot < dest_.Count() ? r.TargetSlot : 0;
    const std::string name = names_.FileName(work_, i);
    const std::string target = dest_.Path(slot) + name;
    int32_t replaced = -1;
    int error = 0;
    const TFolder folder = dest_.FileFolder(slot, replaced, &error);
    if (error != 0) {
      // What every folder would meet (no descriptor left, the destination
      // failing) ends the run, said once with its cause, after what the
      // files before it came to.
      SettleWrites();
      if (continue_)
        ShowErrorBox(form_->Window(),
                     DestinationNotOpenedText(RemoveTrailingSlash(dest_.Path(dest_.Unopened())), error),
                     kWriteFailedHelp);
      continue_ = false;
      break;
    }
    if (!folder.Valid()) {
      // Its folder is no longer the one the run made: said once, and its
      // files are left.
      SettleWrites();
      if (!continue_) break;
      if (replaced >= 0) SayFolderReplaced(form_->Window(), dest_, replaced);
      ++processed_;
      ++outcome_.notWritten;
      for (const std::string& line :
           NotWrittenLines(request_.host->DiscFilePath(r.ParentId, r.Name.Str()), dest_.WhyLeft(slot), {}))
        Log(line);
      fileState_ = NextRescueState(fileState_, cqNotRead, overreadMode_);
      continue;
    }
    dest_.Touch(slot);
    if (!PathFits(target)) {
      // Said after what the files before it came to, as when each file was
      // written before the next was read; only this file does not fit, the
      // others are rescued.
      SettleWrites();
      if (!continue_) break;
      ShowErrorBox(form_->Window(), target + kFileNameTooLong, kWriteFailedHelp);
      ++processed_;
      ++outcome_.notWritten;
      for (const std::string& line :
           NotWrittenLines(request_.host->DiscFilePath(r.ParentId, r.Name.Str()), kPathTooLongReason, {}))
        Log(line);
      fileState_ = NextRescueState(fileState_, cqNotRead, overreadMode_);
      continue;
    }
    std::shared_ptr<TRescuedFile> file =
        RescueOneFile(folder, name, names_.MayReplace(i), request_.host->DiscFilePath(r.ParentId, r.Name.Str()), slot);
    if (!file || !continue_ || !discPresent_) break;
    ended_.push_back(std::move(file));
  }
  current_ = nullptr;
  SettleWrites();
  writer_.reset();
  if (SayFoldersReplacedAtEnd(form_->Window(), dest_, outcome_) > 0)
    fileState_ = NextRescueState(fileState_, cqNotRead, overreadMode_);
  results_ = outcome_.results;
  if (request_.afterWrites && continue_ && discPresent_ && !outcome_.written.empty())
    request_.afterWrites(form_->Window(), outcome_.written);
  // The run is finished once what it wrote is on the disk.
  int error = 0;
  std::string which;
  if ((!results_.empty() || outcome_.notWritten > 0 || dest_.Count() > 1) && !dest_.Sync(form_, error, which)) {
    ShowErrorBox(form_->Window(), SyncFailedText(which, error), kWriteFailedHelp);
    continue_ = false;
  }
  FinishFiles(!continue_ || !discPresent_);
}

void TRescueData::LogEndedFiles() {
  while (!ended_.empty() && ended_.front()->ended.load(std::memory_order_acquire)) {
    const std::shared_ptr<TRescuedFile> file = std::move(ended_.front());
    ended_.pop_front();
    if (!file->written) {
      // Its writes failed, or a file's before it: the run ends there.
      ended_.clear();
      SayWriteFailure();
      return;
    }
    ++processed_;
    const TPlacedOutput& placed = file->placed;
    if (!file->read) {
      // Nothing of it could be read: nothing of it is written.
      ++outcome_.notWritten;
      for (const std::string& line : NotWrittenLines(file->path, "it could not be read", Joined(file->bad, file->beyond)))
        Log(line);
      fileState_ = NextRescueState(fileState_, cqNotRead, overreadMode_);
      continue;
    }
    // The one road of every worker: said in a box, counted, and its line
    // in the report too.
    std::vector<std::string> said;
    const bool goOn = TakeFinished(form_ ? form_->Window() : nullptr, file->path, placed, dest_, outcome_, &said);
    const bool there = placed.kind == TPlacedOutput::named || placed.kind == TPlacedOutput::kept;
    if (there) {
      for (const std::string& line :
           RescuedFileLines(file->path, file->size, percent_, file->bad, overreadMode_, file->beyond))
        Log(line);
      for (const std::string& line : said) Log(line);
    } else {
      const std::string reason = placed.kind == TPlacedOutput::unmoved
                                     ? "unable to rename temporary file " + placed.path
                                     : placed.reason;
      for (const std::string& line : NotWrittenLines(file->path, reason, Joined(file->bad, file->beyond))) Log(line);
    }
    // A file that could not be kept whole counts as unread.
    fileState_ = NextRescueState(fileState_, there ? file->quality : uint8_t(cqNotRead), overreadMode_);
    if (!goOn) {
      // The chosen folder is gone: said, and nothing more is written.
      ended_.clear();
      writeFailureSaid_ = true;
      continue_ = false;
      return;
    }
  }
}

void TRescueData::SettleWrites() {
  if (!writer_) return;
  writer_->Drain();
  LogEndedFiles();
  // A failure of a file that is not reported (the run stopped after it) is
  // still said.
  if (writer_->Failed()) SayWriteFailure();
}

void TRescueData::SayWriteFailure() {
  if (!writeFailureSaid_) {
    writer_->Drain();
    ShowErrorBox(form_ ? form_->Window() : nullptr, writeError_.empty() ? kCannotWrite : writeError_, kWriteFailedHelp);
    if (form_) form_->ProcessMessages();
  }
  writeFailureSaid_ = true;
  continue_ = false;
}

std::string TRescueData::ValueText(int code) const {
  return code == 2 && processedWhenStopped_ >= 0 ? std::to_string(processedWhenStopped_) : std::string();
}

void TRescueData::FinishFiles(bool stopped) {
  value_ = valueMax_ = processed_;
  // A stopped run shows how far it got, not a full bar beside "terminated".
  if (stopped) {
    valueMax_ = std::max(filesToRescue_, processed_);
    processedWhenStopped_ = processed_;
  }
  // Files read whole that are not under their names are no complete rescue.
  if (fileState_ == rsAllComplete && outcome_.notWritten > 0) fileState_ = rsSomeNotWritten;
  const std::string summary = RescueSummary(fileState_, percent_);
  if (fileState_ == rsSomeUnrecovered)
    for (const char* line : {" ", "Hints.", "1.If you can not recover a group of selected files (folders),",
                             "try to rescue each file from group separately.",
                             "2.You can try to rescue partially recovered file(s) again,",
                             "with another settings on CD Data Rescue tab of the Preferences,",
                             "including replacement of unreadable sectors by zeroes in Overread mode."})
      Log(line);
  SetPanelText(stopped ? std::string("Recovering files ... terminated~~Total files processed: %%2")
                       : "Recovering files ... completed.~~" + summary +
                             "~~Please click on Details button to see more information.");
  BusyProgress();
}

std::shared_ptr<TRescueData::TRescuedFile> TRescueData::RescueOneFile(const TFolder& folder, const std::string& name,
                                                                       bool mayReplace, const std::string& discPath,
                                                                       int32_t slot) {
  auto file = std::make_shared<TRescuedFile>();
  const std::string target = folder.PathOf(name);
  file->path = discPath;
  file->size = current_->Size;
  // The last bytes, the date and the name go to the writer as one job. It
  // takes the target's place only when the user agreed to replace what was
  // there, else a name with "~1", ...; when it cannot take a name at all (a
  // folder of the name is in the way) the user is asked whether the rescued
  // data goes.
  TFinishPolicy policy;
  policy.mayReplace = mayReplace;
  policy.run = &names_.run;
  policy.dated = true;
  policy.date = current_->Date;
  policy.writeback = writer_ ? &writer_->Writeback() : nullptr;
  policy.slot = slot;
  policy.nameCut = HostNameCut(current_->Name.Str());
  policy.discNameCut = names_.cutOnDisc(*current_);
  // The file is written in the target's own folder, as the copy's is, so
  // that it takes its name inside one directory. It is opened here: the
  // writer, which then writes what each chunk delivers while the next is
  // read and ends the file (its date, its name), has the most to do of the
  // two.
  const auto temp = std::make_shared<TTempFile>();
  if (!OpenTempFile(*temp, folder)) {
    if (temp->gone) {
      // Its folder was removed meanwhile: said of the folder, in the
      // writer's order, and the run goes on.
      file->read = true;
      writer_->Post([file, temp, policy](bool run) {
        file->placed = FinishFile(*temp, std::string(), policy);
        file->written = run;
        file->ended.store(true, std::memory_order_release);
        return true;
      });
      return file;
    }
    // Said after what the files before it came to.
    SettleWrites();
    if (continue_) {
      writeError_ =
          temp->tooLong ? target + kTempNameTooLong : RunEndingWriteText(kCannotCreateTemp, discPath, temp->error);
      SayWriteFailure();
    }
    continue_ = false;
    return nullptr;
  }
  TWriteBehindFile out(*writer_, writeError_, kCannotWrite, discPath);
  out.Take(temp);
  TCDReader& reader = *request_.reader;
  keptBytes_ = 0;
  const int64_t size = RecoverSize(current_->Size, percent_);
  TDriveResult r = 0;
  try {
    r = reader.RescueFileData(int32_t(ExtentSector(current_->Flags)), uint8_t(overreadMode_), size,
                              [&out](const uint8_t* data, int64_t bytes, const TBlockHold& in) {
                                return out.Write(data, bytes, in);
                              },
                              out.Lender());
  } catch (const EStreamError&) {
    r = dr::kCannotServe;
  }
  // A read that went through to the file's end keeps what it could read:
  // with pieces left out the file is shorter than on the disc (the fill
  // mode keeps every byte in place). A file of which nothing could be read
  // is not written.
  const bool kept = ResultOk(reader, r) && (keptBytes_ > 0 || (badRanges_.empty() && beyond_.empty()));
  // A write the destination refuses for this file alone (more than its
  // file system takes in one file, ...): only this file is left, the report
  // names it (FinishFile), the run goes on.
  const bool refused = r == dr::kWriteFailed && temp->Refused();
  if (r == dr::kStop) {
    continue_ = false;
  } else if (r == dr::kWriteFailed && !refused) {
    // Said after the reports of the files before it, as when each file was
    // written before the next was read.
    SettleWrites();
    SayWriteFailure();
  } else if (!ResultOk(reader, r) && !refused && value_ < size) {
    badRanges_.emplace_back(value_, size);  // the rest of the file was not read
  }
  file->bad = badRanges_;
  file->beyond = beyond_;
  file->quality = reader.GetChunkQuality();
  file->read = kept || refused;
  if (!file->read) {
    out.Drop();
    writer_->Post([file](bool run) {
      file->written = run;
      file->ended.store(true, std::memory_order_release);
      return true;
    });
    return file;
  }
  out.Finish([&error = writeError_, file, name, temp = out.Temp(), policy](bool run) {
    bool ok = run && (temp->out.IsOpen() || temp->Refused());
    if (ok) {
      file->placed = FinishFile(*temp, name, policy);
      if (file->placed.kind == TPlacedOutput::writeFailed) {
        error = RunEndingWriteText(kCannotWrite, file->path, file->placed.error);
        ok = false;
      }
    }
    temp->out.Discard();
    file->written = ok;
    file->ended.store(true, std::memory_order_release);
    return ok;
  });
  return file;
}

void TRescueData::ChunkRead(uint8_t quality, int64_t bytes) {
  const int64_t before = value_;
  value_ = AddSizes(value_, bytes);
  if (quality == cqPastEnd) {
    beyond_.emplace_back(before, value_);
    return;
  }
  if (quality != cqComplete) badRanges_.emplace_back(before, value_);
  if (quality != cqNotRead) keptBytes_ = AddSizes(keptBytes_, bytes);
}

void TRescueData::DiscRemoved() {
  if (!request_.reader->IsDriveReady()) {
    request_.host->CancelRequested = true;
    discPresent_ = continue_ = false;
  }
}

bool TRescueData::CancelSeen() {
  if (!form_ || form_->ResultCode() != mrCancel) return false;
  // The next drive command is not sent and no further file is read; the
  // files read whole before it still take their names (what a rescue got
  // off a damaged disc is not thrown away), the one being read is dropped.
  continue_ = false;
  request_.host->CancelRequested = true;
  return true;
}

void TRescueData::BusyProgress() {
  if (!form_) return;
  CancelSeen();
  if (IProgressPanel* p = form_->GetPanel(0)) {
    p->SetValueMax(valueMax_);
    p->SetValue(value_);
  }
  form_->RefreshPanels();
}

}  // namespace vt
