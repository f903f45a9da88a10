#include "operations/dCopFil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "disc/model/kSort.h"
#include "disc/reader/dCdRead.h"
#include "foundation/kHelpContexts.h"
#include "foundation/kOptions.h"
#include "foundation/kSysUtil.h"
#include "operations/dAudio.h"
#include "operations/dCdData.h"
#include "operations/dFldRead.h"
#include "operations/dWaveMP3.h"
#include "operations/kCopFil.h"
#include "platform/pTestPause.h"

namespace vt {

size_t CopySelectedObjects(const TCopyRequest& request, std::vector<std::string>& results, int32_t* notWritten) {
  if (!request.volume || !request.reader || !request.host || !request.source || request.indices.empty())
    return 0;
  results.clear();
  TCopyData worker(request, results);
  {
    THostHooksGuard hooks(*request.host, [&] { worker.DiscRemoved(); }, [&] { worker.BusyProgress(); });
    TProgressRequest p;
    p.owner = request.owner;
    p.caption = request.toRealFolder ? "Copying..." : "Copying to Temporary Storage";
    p.text1 = "Reading directory: ~~Total folders processed: %%1 of %%2 (%%5 %)";
    p.text2 = "Total bytes transferred: %%3 of %%4 (%%5 %)";
    p.flags = mf::Cancel | mf::Estimation;
    p.onExecute = [&](IProgressForm& form) { return worker.Execute(form); };
    ExecuteProgress(p);
  }
  // The writer has placed every file it was given by now.
  const size_t whole = size_t(worker.Named());
  if (request.written) *request.written = worker.Written();
  if (!worker.Continued()) {
    results.clear();
    if (request.written) request.written->clear();
  }
  if (notWritten) *notWritten = worker.NotWritten();
  return whole;
}

TCopyData::TCopyData(const TCopyRequest& request, std::vector<std::string>& results)
    : request_(request), results_(results) {
  names_.cutOnDisc = [volume = request_.volume](const TDirRecordEx& r) { return NameCutOnDisc(volume, r); };
  keepWritten_ = request_.written || request_.afterWrites;
  outcome_.keepWritten = keepWritten_;
  outcome_.listResults = !request_.countOnly;
  filter_.SetFlags(ffRecursive | ffHidden);
}

std::string TCopyData::DiscPath(int32_t file) {
  const TDirRecordEx* r = file >= 0 && size_t(file) < batch_.size() ? &batch_[size_t(file)] : nullptr;
  return r ? request_.host->DiscFilePath(r->ParentId, r->Name.Str()) : std::string();
}

void TCopyData::SetPanelText(int panel, const std::string& text, bool names) {
  IProgressPanel* p = form_ ? form_->GetPanel(panel) : nullptr;
  if (!p) return;
  if (names)
    p->SetNameText(text);
  else
    p->SetText(text);
}

int TCopyData::Execute(IProgressForm& form) {
  form_ = &form;
  continue_ = discPresent_ = true;
  form.ProcessMessages();
  // The destination is held from here: nothing below it is reached by a path.
  int error = 0;
  if (!dest_.Open(request_.destination, error)) {
    ShowErrorBox(form.Window(), DestinationNotOpenedText(request_.destination, error),
                 kWriteFailedHelp);
    continue_ = false;
    return 1;
  }
  // What a copy killed here before left behind.
  RemoveStaleTemporaries(dest_.Root());
  SelectItems();
  ReadSubtrees();
  CreateFolders();
  CopyFiles();
  // A copy the disc's removal ended says so, as the other workers do.
  if (!discPresent_) ShowErrorBox(form.Window(), kDriveNotReadyMessage, kDriveNotReadyHelp);
  CheckFolders();
  // The caller's list takes the paths: a copy of them would double the
  // memory a file costs at the very end.
  results_ = std::move(outcome_.results);
  if (request_.afterWrites && continue_ && discPresent_ && !outcome_.written.empty())
    request_.afterWrites(form.Window(), outcome_.written);
  // Into the user's folder, the copy is done once it is on the disk: a
  // stick pulled out then keeps every file. The working folders of a drag
  // or an Open are only read back from this machine's memory.
  std::string which;
  if (request_.toRealFolder && (outcome_.Named() > 0 || dest_.Count() > 1 || outcome_.notWritten > 0) &&
      !dest_.Sync(form_, error, which)) {
    ShowErrorBox(form.Window(), SyncFailedText(which, error), kWriteFailedHelp);
    continue_ = false;
  }
  return 1;
}

void TCopyData::CheckFolders() {
  if (dest_.Count() <= 1) return;
  SayFoldersReplacedAtEnd(form_->Window(), dest_, outcome_);
}

void TCopyData::DiscRemoved() {
  if (!request_.reader->IsDriveReady()) discPresent_ = continue_ = false;
}

void TCopyData::BusyProgress() {
  if (!form_ || CancelSeen()) return;
  ShowFileProgress();
}

bool TCopyData::CancelBetweenFiles() {
  // Files read together with others need no drive command, whose callback
  // takes the dialog's events otherwise.
  if (form_) filesPump_.Step(*form_);
  return CancelSeen();
}

bool TCopyData::CancelSeen() {
  if (!form_ || form_->ResultCode() != mrCancel) return false;
  // The next drive command is not sent, no further file is read, and the
  // writer begins no file: the files that took their names keep them, the
  // one being written is dropped.
  continue_ = false;
  request_.host->CancelRequested = true;
  if (writer_) writer_->Stop();
  return true;
}

void TCopyData::ShowFileProgress() {
  if (!form_ || !copying_ || !current_) return;
  if (IProgressPanel* p = form_->GetPanel(0)) {
    p->SetValueMax(current_->Size);
    p->SetValue(fileDone_);
    p->SetNameText("File: " + current_->Name.Str() + "~~Bytes transferred: %%3 of %%4");
  }
  if (IProgressPanel* p = form_->GetPanel(1)) {
    p->SetValueMax(totalSize_);
    p->SetValue(totalDone_);
  }
}

void TCopyData::SelectItems() {
  if (!continue_ || !discPresent_) return;
  if (!SelectTargets(form_->Window(), *request_.source, request_.indices, dest_.Root(), work_, names_) ||
      (work_.FileCount() == 0 && work_.FolderCount() == 0))
    continue_ = false;
}

void TCopyData::ReadSubtrees() {
  if (!continue_ || !discPresent_) return;
  const TFolderReadProc onFolder = [&](int16_t node, uint32_t, const std::string& path, uint8_t result) {
    ++foldersRead_;
    // The folder that was read, as the host names the disc's folders.
    const auto folderText = [&] {
      return node >= 0 ? request_.host->DiscFolderPath(TFolderId((uint32_t(currentFolderId_) & 0xFFFF0000u) |
                                                                 uint16_t(node)))
                       : path;
    };
    if (result == frUnreadable && continue_ && !DiscGone())
      continue_ = ConfirmProceed(form_->Window(), "Unable to read the folder " + folderText(), kUnreadableFolderHelp);
    // What damaged records left out of the folder is said once.
    if (const TFolderDamage* damage = node >= 0 ? request_.volume->TakeUnsaidDamage(uint16_t(node)) : nullptr)
      ShowFolderDamage(form_->Window(), folderText(), *damage, request_.volume->OtherTreeName());
    if (IProgressPanel* p = form_->GetPanel(0)) {
      p->SetValueMax(foldersTotal_);
      p->SetValue(std::min(foldersRead_, foldersTotal_));
    }
    form_->ProcessMessages();
    if (form_->ResultCode() == mrCancel) continue_ = false;
    return continue_ && discPresent_;
  };
  std::unordered_map<TFolderId, TFolderFiles> files;
  for (int32_t i = work_.FolderCount() - 1; i >= 0 && continue_ && discPresent_; --i) {
    const TDirRecordEx folder = *work_.Folders().Record(i);
    SetPanelText(0, "Reading directory: " + folder.Name.Str() + "~~Total folders processed: %%1 of %%2 (%%5 %)",
                 true);
    currentFolderId_ = folder.FolderId;
    foldersRead_ = 0;
    foldersTotal_ = request_.host->GetSubfolderCount(currentFolderId_);
    const int32_t folders = work_.FolderCount();
    const bool ok = ListSubtree(currentFolderId_, onFolder, files);
    // Deleted folders inside are left out as the selection's own are: said
    // for a copy into the user's folder, silently for a drag. Their own
    // files are not copied.
    DropDeletedEntries(work_, work_.FileCount(), folders, [&](const TDirRecordEx& entry) {
      if (request_.toRealFolder)
        SayDeletedEntryLeftOut(form_->Window(), request_.host->DiscFilePath(entry.ParentId, entry.Name.Str()));
      if (const auto it = files.find(entry.FolderId); it != files.end()) filesLeft_ += it->second.count;
    });
    continue_ = continue_ && ok;
  }
  folderFiles_.assign(size_t(work_.FolderCount()), TFolderFiles());
  for (int32_t f = 0; f < work_.FolderCount(); ++f)
    if (const auto it = files.find(work_.Folders().Record(f)->FolderId); it != files.end())
      folderFiles_[size_t(f)] = it->second;
}

bool TCopyData::ListSubtree(TFolderId id, const TFolderReadProc& onFolder,
                            std::unordered_map<TFolderId, TFolderFiles>& files) {
  // Every folder of the subtree is read first, so that what cannot be read
  // is said before anything is written.
  const uint16_t node = uint16_t(uint32_t(id) & 0xFFFF);
  TVolume& volume = *request_.volume;
  if (!volume.ReadSubtree(node, onFolder)) return false;
  const int32_t count = volume.GetSubtreeCount(node);
  if (count < 1) return false;
  for (int32_t i = 0; i < count; ++i) {
    const TFolderId current = TFolderId((uint32_t(id) & 0xFFFF0000u) | uint16_t(node + i));
    if (auto folders = volume.ListFolders(current, &filter_)) work_.Folders().AppendFrom(folders.get());
    // Of the folder's files only their number, bytes and first sector: the
    // records are made again from the listing when their batch is copied.
    TFileListing listing;
    if (!volume.GetFileListing(current, listing)) continue;
    TFolderFiles& here = files[current];
    listing.Visit([&](const TDirRecordEx& r) {
      if (!filter_.Matches(r)) return true;
      if (IsDeletedEntry(r)) {
        // Left out, and said so, as the deleted folders are.
        if (request_.toRealFolder)
          SayDeletedEntryLeftOut(form_->Window(), request_.host->DiscFilePath(r.ParentId, r.Name.Str()));
        return true;
      }
      ++here.count;
      here.bytes = AddSizes(here.bytes, r.Size);
      here.first = std::min(here.first, int32_t(ExtentSector(r.Flags)));
      return true;
    });
  }
  return true;
}

void TCopyData::CreateFolders() {
  if (!continue_ || !discPresent_) return;
  const auto labelOf = [this](const TDirRecordEx& folder) { return request_.host->DiscFolderPath(folder.FolderId); };
  // The folders' files are named here only to know whether a folder holds
  // one that fits; they are named again, the same, as they are taken.
  const TFolderFileNames filesOf = [this](const TDirRecordEx& folder) {
    std::vector<std::string> names;
    TFileListing listing;
    if (request_.volume->GetFileListing(folder.FolderId, listing))
      listing.Visit([&](const TDirRecordEx& r) {
        if (Copied(r)) names.push_back(r.Name.Str());
        return true;
      });
    return names;
  };
  if (!CreateTargetFolders(form_->Window(), work_, dest_, names_, labelOf, outcome_, {}, filesOf)) {
    continue_ = false;
    return;
  }
  // The files of the branches left: not written.
  outcome_.notWritten += filesLeft_;
  for (int32_t f = 0; f < work_.FolderCount(); ++f)
    if (names_.folderSlots[size_t(f)] == 0) outcome_.notWritten += folderFiles_[size_t(f)].count;
}

bool TCopyData::PlanBatches() {
  totalSize_ = totalDone_ = 0;
  int64_t files = work_.FileCount();
  for (int32_t i = 0; i < work_.FileCount(); ++i) {
    const TDirRecordEx& r = *work_.Files().Record(i);
    if (r.TargetSlot != 0) totalSize_ = AddSizes(totalSize_, r.Size);
  }
  // The folders made are taken in the order their files lie on the disc:
  // files are mostly laid out folder by folder, so the reads stay in order
  // across batches as they are within one.
  std::vector<int32_t> made, order;
  for (int32_t f = 0; f < work_.FolderCount(); ++f) {
    const TFolderFiles& here = folderFiles_[size_t(f)];
    files += here.count;
    if (names_.folderSlots[size_t(f)] == 0 || here.count == 0) continue;
    totalSize_ = AddSizes(totalSize_, here.bytes);
    made.push_back(f);
    order.push_back(here.first);
  }
  SortOrderByKey(order);
  folderOrder_.clear();
  folderOrder_.reserve(made.size());
  for (int32_t k : order) folderOrder_.push_back(made[size_t(k)]);
  // A folder's files are named after its folders, as they were when it was
  // made (not the selected folders: they lie in the destination's root).
  for (int32_t f = 0; f < work_.FolderCount(); ++f) {
    const TDirRecordEx& r = *work_.Folders().Record(f);
    if (r.TargetSlot != -1) subsOf_[r.ParentId].push_back(f);
  }
  return files > 0;
}

bool TCopyData::TakeBatch() {
  current_ = nullptr;
  batch_.clear();
  batchNames_.clear();
  batchReplace_.clear();
  const size_t limit = size_t(std::max(batchFiles, 1));
  for (; selectionNext_ < work_.FileCount() && batch_.size() < limit; ++selectionNext_) {
    const TDirRecordEx& r = *work_.Files().Record(selectionNext_);
    if (r.TargetSlot == 0) continue;
    batch_.push_back(r);
    batchNames_.push_back(names_.FileName(work_, selectionNext_));
    batchReplace_.push_back(names_.MayReplace(selectionNext_) ? 1 : 0);
  }
  while (batch_.size() < limit && nextFolder_ < folderOrder_.size())
    if (TakeFolderFiles(folderOrder_[nextFolder_])) ++nextFolder_;
  return !batch_.empty();
}

bool TCopyData::TakeFolderFiles(int32_t folder) {
  const TDirRecordEx& record = *work_.Folders().Record(folder);
  if (listedFolder_ != folder) {
    listed_ = 0;
    listing_ = TFileListing();
    if (!request_.volume->GetFileListing(record.FolderId, listing_)) return true;
    listedFolder_ = folder;
    std::vector<std::string> subs, files;
    for (int32_t sub : subsOf_[record.FolderId]) subs.push_back(work_.Folders().Record(sub)->Name.Str());
    listing_.Visit([&](const TDirRecordEx& r) {
      if (Copied(r)) files.push_back(r.Name.Str());
      return true;
    });
    namer_ = std::make_unique<THostNames>(FolderFileNamer(subs, files));
  }
  const int32_t slot = names_.folderSlots[size_t(folder)];
  const uint8_t replace = names_.mergeFolders[size_t(folder)] ? 2 : 0;
  size_t room = size_t(std::max(batchFiles, 1)) - std::min(batch_.size(), size_t(std::max(batchFiles, 1)));
  bool more = false;
  listing_.Visit([&](const TDirRecordEx& r) {
    if (room == 0) {
      more = true;
      return false;
    }
    ++listed_;
    if (!Copied(r)) return true;
    batch_.push_back(r);
    batch_.back().TargetSlot = slot;
    batchNames_.push_back(namer_->Next(r.Name.Str(), true));
    batchReplace_.push_back(replace);
    --room;
    return true;
  }, listed_);
  if (more) return false;
  listedFolder_ = -1;
  listing_ = TFileListing();
  namer_.reset();
  return true;
}

bool TCopyData::MayReplace(int32_t file, const TFolder& folder) const {
  const uint8_t replace = batchReplace_[size_t(file)];
  if (replace != 2) return replace == 1;
  // In a folder merged into: what was there before the run under the
  // file's name, looked at before the file is written.
  struct stat st {};
  return ::fstatat(folder.Fd(), batchNames_[size_t(file)].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         !S_ISDIR(st.st_mode);
}

void TCopyData::CopyFiles() {
  if (!continue_ || !discPresent_ || !PlanBatches()) return;
  SetPanelText(0, "Destination: ~~Bytes transferred: %%3 of %%4");
  writer_ = std::make_unique<TWriteBehind>();
  copying_ = true;
  // What the reads kept of the disc lies in the writer's blocks: given
  // back before the writer goes, however the run ends.
  const TScopeExit dropAhead([this] { ahead_.Drop(); });
  // A batch's notes are said, and its records and names let go, once the
  // writer has placed its files.
  while (continue_ && discPresent_ && TakeBatch()) {
    // Each file's end is noted until the wait for the writer at the end of
    // its batch: room for a lane's share of it at once.
    for (TLaneNotes& notes : lanes_) notes.notices.reserve(batch_.size() / TWriteBehind::kLanes + 1);
    if (!CopyBatch()) break;
    if (!FinishWrites()) continue_ = false;
  }
  ahead_.Drop();
  if (!FinishWrites()) continue_ = false;
  writer_.reset();
  copying_ = false;
  current_ = nullptr;
  batch_.clear();
  batchNames_.clear();
  batchReplace_.clear();
  ShowTotal();
}

bool TCopyData::CopyBatch() {
  const int32_t count = int32_t(batch_.size());
  std::vector<int32_t> order(batch_.size());
  for (int32_t i = 0; i < count; ++i) order[size_t(i)] = int32_t(ExtentSector(batch_[size_t(i)].Flags));
  SortOrderByKey(order);
  for (int32_t i : order) {
    if (!continue_ || !discPresent_ || CancelBetweenFiles()) return false;
    if (writer_->Failed()) {
      continue_ = FinishWrites();
      return false;
    }
    const TDirRecordEx& r = batch_[size_t(i)];
    fileDone_ = 0;
    current_ = &r;
    const int32_t slot = r.TargetSlot > 0 && r.TargetSlot < dest_.Count() ? r.TargetSlot : 0;
    const std::string& name = batchNames_[size_t(i)];
    currentIndex_ = i;
    ++currentSeq_;
    int32_t replaced = -1;
    int error = 0;
    const TFolder folder = dest_.FileFolder(slot, replaced, &error);
    if (replaced >= 0) SayFolderReplaced(form_->Window(), dest_, replaced);
    if (error != 0) {
      // What every folder would meet (no descriptor left, the destination
      // failing) ends the run, said once with its cause.
      FinishWrites();
      continue_ = false;
      ShowErrorBox(form_->Window(), DestinationNotOpenedText(RemoveTrailingSlash(dest_.Path(dest_.Unopened())), error),
                   kWriteFailedHelp);
      return false;
    }
    if (!folder.Valid() || dest_.Path(slot).size() + name.size() > kMaxHostPath) {
      // Only this file does not fit, or its folder is no longer the run's:
      // the others are copied.
      if (folder.Valid()) ShowErrorBox(form_->Window(), dest_.Path(slot) + name + kFileNameTooLong, kWriteFailedHelp);
      ++outcome_.notWritten;
      totalDone_ = AddSizes(totalDone_, r.Size);
      continue;
    }
    dest_.Touch(slot);
    const int64_t before = totalDone_;
    const bool mayReplace = MayReplace(i, folder);
    currentSlot_ = slot;
    continue_ = r.Size <= kDirectCopyLimit ? CopyDirect(folder, name, mayReplace)
                                           : CopyThroughTemp(folder, name, mayReplace);
    // The file the disc went away in stays named beneath the message.
    if (!discPresent_) ShowFileProgress();
    totalDone_ = AddSizes(before, r.Size);
  }
  return true;
}

void TCopyData::ShowTotal() {
  // What was written stays shown while it reaches the medium: the timer's
  // last look may be older than the last file.
  if (IProgressPanel* p = form_ ? form_->GetPanel(1) : nullptr) {
    p->SetValueMax(totalSize_);
    p->SetValue(totalDone_);
  }
}

TCopyData::TQueued TCopyData::Queued() {
  // A folder's files all go to one lane, which writes them in the order they
  // were read: of two that the destination takes for one name, the same one
  // gets it in every run.
  return {currentIndex_, currentSeq_, int(uint32_t(currentSlot_) % TWriteBehind::kLanes)};
}

namespace {

bool SameFolder(const TFolder& a, const TFolder& b) { return a.Device() == b.Device() && a.Inode() == b.Inode(); }

// A file that took its very name, with nothing to say of it.
bool PlainlyNamed(const TPlacedOutput& placed) {
  return placed.kind == TPlacedOutput::named && !placed.nameCut && !placed.discNameCut && placed.dateError == 0;
}

}  // namespace

void TCopyData::Note(const TQueued& queued, TPlacedOutput placed) {
  TLaneNotes& notes = lanes_[queued.lane];
  if (!keepWritten_ && PlainlyNamed(placed)) {
    notes.notices.push_back({queued.seq, queued.file, placed.slot, -1, std::move(placed.file.name)});
    return;
  }
  notes.notices.push_back({queued.seq, queued.file, placed.slot, int32_t(notes.placed.size()), {}});
  notes.placed.push_back(std::move(placed));
}

void TCopyData::NoteFailure(const TQueued& queued, const char* kind, int error) {
  lanes_[queued.lane].failure = {kind, error, queued.file, queued.seq};
}

void TCopyData::NoteFailure(const TQueued& queued, std::string text) {
  TLaneNotes& notes = lanes_[queued.lane];
  notes.error = std::move(text);
  notes.failure.seq = queued.seq;
}

void TCopyData::SayNotices() {
  // Each lane noted its files in the order they were read: merged, they are
  // said and listed in that order.
  static_assert(TWriteBehind::kLanes == 2);
  std::vector<TNotice>& a = lanes_[0].notices;
  std::vector<TNotice>& b = lanes_[1].notices;
  // Room for a batch more, grown by halves at least: not moved again at
  // every batch.
  const auto reserve = [n = a.size() + b.size()](auto& list) {
    if (list.size() + n > list.capacity()) list.reserve(std::max(list.size() + n, list.capacity() * 3 / 2));
  };
  if (outcome_.listResults) {
    reserve(outcome_.results);
    reserve(outcome_.renamed);
  }
  if (keepWritten_) reserve(outcome_.written);
  // A file named plainly is taken as the one it stands for; its path is
  // made here, in one buffer used again.
  TPlacedOutput plain;
  plain.kind = TPlacedOutput::named;
  size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    const bool first = j == b.size() || (i < a.size() && a[i].seq <= b[j].seq);
    TNotice& n = first ? a[i++] : b[j++];
    const TPlacedOutput* placed = &plain;
    if (n.placed >= 0) {
      placed = &lanes_[first ? 0 : 1].placed[size_t(n.placed)];
    } else {
      plain.path.assign(dest_.Path(n.slot)).append(n.name);
      plain.slot = n.slot;
    }
    // The disc's path only for a file that is said.
    const std::string discPath = PlainlyNamed(*placed) ? std::string() : DiscPath(n.file);
    if (!TakeFinished(form_->Window(), discPath, *placed, dest_, outcome_) &&
        placed->kind != TPlacedOutput::writeFailed)
      continue_ = false;
  }
  for (TLaneNotes& notes : lanes_) {
    notes.notices.clear();
    notes.placed.clear();
  }
}

bool TCopyData::FinishWrites() {
  PostPack();
  writer_->Drain();
  SayNotices();
  if (!writer_->Failed()) return true;
  // Said once: the jobs after the failure only cleaned up. When both lanes
  // failed, the file read first is named.
  const TLaneNotes* failed = nullptr;
  for (const TLaneNotes& notes : lanes_)
    if (notes.Failed() && (!failed || notes.failure.seq < failed->failure.seq)) failed = &notes;
  if (failed) {
    const TWriteFailure& f = failed->failure;
    ShowErrorBox(form_->Window(),
                 failed->error.empty() ? RunEndingWriteText(f.kind, DiscPath(f.file), f.error) : failed->error,
                 kWriteFailedHelp);
  }
  for (TLaneNotes& notes : lanes_) {
    notes.error.clear();
    notes.failure = {};
  }
  return false;
}

bool TCopyData::RetryWanted(int answer) {
  if (answer != mrRetry || !continue_ || !discPresent_) return false;
  // A disc that went away meanwhile would only fail again.
  return !DiscGone();
}

bool TCopyData::DiscGone() {
  if (discPresent_ && !request_.reader->IsDriveReady()) discPresent_ = continue_ = false;
  return !discPresent_;
}

int TCopyData::AskUnreadable() {
  // The notice of a removal comes through the event loop, after the read it
  // failed: the drive is asked first, so a disc that went is said once, at
  // the end, and never offered as a file to retry or skip.
  if (DiscGone()) return mrAbort;
  // The question names the file the progress names.
  ShowFileProgress();
  return ShowMessageBox(form_->Window(),
                        request_.host->DiscFilePath(current_->ParentId, current_->Name.Str()) + " is not reading",
                        mkError, mf::Abort | mf::Retry | mf::Ignore | mf::Help, kFileNotReadingHelp);
}

// The bytes of a small file as they are read: into its place in the pack,
// copied there where they land elsewhere, or, when they come whole in one
// chunk where the run's read ahead keeps them, left there with its hold
// (not copied). A file of a few pages is lent the pack's room from its
// place on, so that the drive's transfer lands there without one more copy;
// what a read brings after a short chunk (a damaged sector, a retry from the
// middle) lands in a block of its own and is copied in behind the bytes
// before it.
class TCopyData::TDirectBytes {
 public:
  static constexpr int64_t kBlockBytes = int64_t(TWriteBehind::kBlockBytes);
  TDirectBytes(const TBlockHold& pack, int64_t at, bool lend, const TReadAhead& ahead)
      : pack_(pack), ahead_(ahead), at_(at), buffer_(pack.get() + at), limit_(kBlockBytes - at) {
    lender_.bytes = limit_;
    // The pack's room past this file may take what a read brings along;
    // the pack then takes no more files.
    lender_.roomPastOutput = true;
    lender_.take = [this]() -> TBlockHold {
      if (done_ == 0 && !packLent_) {
        packLent_ = true;
        return TBlockHold(pack_, buffer_);
      }
      // A block of its own each time: what a read ahead keeps in one is
      // never read over.
      return AllocateHeldBlock(size_t(kBlockBytes));
    };
    lent_ = lend;
  }

  // The reader's chunk writer.
  bool Take(const uint8_t* data, int64_t bytes, const TBlockHold& in) {
    if (bytes < 0 || bytes > limit_ - done_) return false;
    const bool inPack = data >= buffer_ && data < buffer_ + limit_;
    if (done_ == 0 && !direct_ && in && !inPack) {
      direct_ = data;
      directHold_ = in;
      done_ = bytes;
      return true;
    }
    if (direct_) {
      // More follows: the file's bytes go into the pack after all.
      std::memmove(buffer_, direct_, size_t(done_));
      direct_ = nullptr;
      directHold_.reset();
    }
    if (data != buffer_ + done_ && !own_ && SameBlock(ahead_.hold, pack_)) {
      // The file's first chunk read on into the pack, where the run's read
      // ahead keeps what it brought: the file goes on in a block of its
      // own, written from there.
      own_ = AllocateHeldBlock(size_t(kBlockBytes));
      if (!own_) return false;
      std::memcpy(own_.get(), buffer_, size_t(done_));
      buffer_ = own_.get();
      limit_ = kBlockBytes;
    }
    if (data != buffer_ + done_) std::memmove(buffer_ + done_, data, size_t(bytes));
    done_ += bytes;
    return true;
  }
  // The lender for the next read, null when the pack's room is not lent.
  const TBlockLender* Lender() {
    packLent_ = false;
    return lent_ ? &lender_ : nullptr;
  }
  int64_t Done() const { return done_; }
  int64_t At() const { return at_; }
  // Where the file's bytes lie when not in the pack, with the hold on that
  // block.
  const uint8_t* Direct() const { return own_ ? own_.get() : direct_; }
  TBlockHold TakeDirectHold() { return own_ ? std::move(own_) : std::move(directHold_); }

 private:
  TBlockHold pack_;
  const TReadAhead& ahead_;
  TBlockHold own_;  // the block the file went on in, away from the pack
  int64_t at_;
  uint8_t* buffer_;
  int64_t limit_;
  TBlockLender lender_;
  bool lent_ = false;
  bool packLent_ = false;
  int64_t done_ = 0;
  const uint8_t* direct_ = nullptr;
  TBlockHold directHold_;
};

TCopyData::TPack& TCopyData::PackWithRoom(int lane, int64_t room, const TFolder& folder) {
  TPack& pack = packs_[lane];
  // A pack holds the descriptors of the few folders its files go into, so
  // that what waits for the writer holds a bounded number of them.
  const bool newFolder = pack.folders.empty() || !SameFolder(pack.folders.back(), folder);
  if (pack.block && (pack.used + room > int64_t(TWriteBehind::kBlockBytes) || pack.files.size() >= kPackFiles ||
                     (newFolder && pack.folders.size() >= kPackFolders)))
    PostPack(lane);
  if (!pack.block) pack.block = writer_->AcquireBlock();
  return pack;
}

bool TCopyData::CopyDirect(const TFolder& folder, const std::string& name, bool mayReplace) {
  // The file's whole stream goes into the pack: on Mode 2 Form 2 sectors
  // it is longer than the record counts (2324 bytes for every 2048), which
  // a block of the writer holds many times over.
  static_assert(kDirectCopyLimit / 2048 * 2324 <= int64_t(TWriteBehind::kBlockBytes));
  const int64_t room = std::max<int64_t>(0, current_->Size + 2047) / 2048 * 2324;
  TQueued queued = Queued();
  TPack& pack = PackWithRoom(queued.lane, room, folder);
  // A file of a few pages starts on a page boundary of the pack and is lent
  // it, so that the drive's transfer lands there without one more copy of
  // its bytes.
  constexpr int64_t kBlockBytes = int64_t(TWriteBehind::kBlockBytes);
  constexpr int64_t kLentFrom = 16384;
  const int64_t aligned = (pack.used + 4095) / 4096 * 4096;
  const bool lend = room >= kLentFrom && aligned + room <= kBlockBytes;
  TDirectBytes bytes(pack.block, lend ? aligned : pack.used, lend, ahead_);
  bool goOn = false;
  const bool read = ReadDirect(bytes, goOn);
  // The run's read ahead may keep what a read brought into the pack past
  // this file's room: the pack then takes no more files of its own, however
  // this one ends.
  if (SameBlock(ahead_.hold, pack.block)) pack.used = kBlockBytes;
  // A file that is not copied leaves the pack as it was.
  if (!read) return goOn;
  if (pack.folders.empty() || !SameFolder(pack.folders.back(), folder)) pack.folders.push_back(folder);
  const uint8_t* const direct = bytes.Direct();
  pack.files.push_back({int32_t(pack.folders.size()) - 1, name, bytes.At(), bytes.Done(), Policy(mayReplace),
                        queued, direct, bytes.TakeDirectHold()});
  if (!direct && pack.used < kBlockBytes) pack.used = bytes.At() + bytes.Done();
  return true;
}

bool TCopyData::ReadDirect(TDirectBytes& bytes, bool& goOn) {
  const auto sink = [&bytes](const uint8_t* data, int64_t n, const TBlockHold& in) { return bytes.Take(data, n, in); };
  const auto onChunk = [&](int64_t n) {
    fileDone_ = AddSizes(fileDone_, n);
    totalDone_ = AddSizes(totalDone_, n);
  };
  for (;;) {
    const TDriveResult r =
        request_.reader->CopyFileData(*current_, bytes.Done(), sink, onChunk, bytes.Lender(), &ahead_);
    if (IsCommandOk(r)) return true;
    goOn = false;
    // A disc known to be gone is not asked about: the copy ends there.
    if (r != dr::kStop && r != dr::kWriteFailed && discPresent_) {
      const int answer = AskUnreadable();
      if (RetryWanted(answer)) continue;
      goOn = answer == mrIgnore;
      return false;
    }
    if (r == dr::kWriteFailed) ShowErrorBox(form_->Window(), kCannotWriteTempFiles, kWriteFailedHelp);
    return false;
  }
}

void TCopyData::PostPack(int lane) {
  if (lane < 0) {
    for (int l = 0; l < TWriteBehind::kLanes; ++l) PostPack(l);
    return;
  }
  TPack& pack = packs_[lane];
  if (!pack.block) return;
  TBlockHold block = std::move(pack.block);
  pack.block.reset();
  pack.used = 0;
  if (pack.files.empty()) {
    pack.folders.clear();
    return;
  }
  // One job for the lot: the writer is woken for many files at once; the
  // block, and those of files written from where they were kept, go back
  // once they are all written.
  writer_->Post([this, block = std::move(block), files = std::exchange(pack.files, {}),
                 folders = std::exchange(pack.folders, {})](bool run) mutable {
    bool ok = true;
    // A write that ends the run ends it here too, and so does Cancel: the
    // files after it are not made.
    for (size_t i = 0; run && ok && !writer_->Stopped() && i < files.size(); ++i) {
      const TPacked& f = files[i];
      ok = WriteSmallFile(folders[size_t(f.folder)], f.name, f.data ? f.data : block.get() + f.at, f.size,
                          f.policy, f.queued);
    }
    files.clear();
    block.reset();
    return ok;
  }, lane);
}

TFinishPolicy TCopyData::Policy(bool mayReplace) const {
  TFinishPolicy policy;
  policy.mayReplace = mayReplace;
  policy.run = &names_.run;
  policy.dated = true;
  policy.date = current_ ? current_->Date : 0;
  policy.writeback = writer_ ? &writer_->Writeback() : nullptr;
  policy.slot = currentSlot_;
  policy.nameCut = current_ && HostNameCut(current_->Name.Str());
  policy.discNameCut = current_ && names_.cutOnDisc(*current_);
  return policy;
}

// Runs on the writer. A small file too is written where nobody sees it and
// takes its name whole: a copy killed at any moment leaves no file cut short
// under its name, and a file being replaced stays until the new one is whole.
bool TCopyData::WriteSmallFile(const TFolder& folder, const std::string& name, const uint8_t* data, int64_t size,
                               const TFinishPolicy& policy, const TQueued& queued) {
  TTempFile temp;
  if (!OpenTempFile(temp, folder) && !temp.gone) {
    if (temp.tooLong)
      NoteFailure(queued, folder.PathOf(name) + kTempNameTooLong);
    else
      NoteFailure(queued, kCannotCreateTempFiles, temp.error);
    return false;
  }
  // Its folder removed meanwhile: said of the folder.
  if (temp.gone) return PlaceFinished(temp, name, policy, queued);
  ClearLastWriteError();
  if (!WriteBufferToFile(temp.Fd(), data, size)) {
    int failure = LastWriteError();
    if (!temp.NoteWriteFailure(failure)) {
      NoteFailure(queued, kCannotWriteTempFiles, failure);
      return false;
    }
  }
  TFinishPolicy written = policy;
  written.bytes = size;
  return PlaceFinished(temp, name, written, queued);
}

// Runs on the writer.
bool TCopyData::PlaceFinished(TTempFile& temp, const std::string& name, const TFinishPolicy& policy,
                              const TQueued& queued) {
  TPlacedOutput placed = FinishFile(temp, name, policy);
  if (placed.kind == TPlacedOutput::writeFailed) {
    NoteFailure(queued, kCannotWriteTempFiles, placed.error);
    return false;
  }
  // Said at the end of the copy's next wait for the writer, in the order the
  // files were read; the copy goes on.
  Note(queued, std::move(placed));
  return true;
}

bool TCopyData::CopyThroughTemp(const TFolder& folder, const std::string& name, bool mayReplace) {
  // The file is written in the target's own folder, so that it takes its
  // name inside one directory. The writer opens it, as the first of the
  // file's jobs; the descriptor is the caller's to read only after a drain.
  // The small files of its lane read before it are written before it.
  TQueued queued = Queued();
  PostPack(queued.lane);
  // What ends the run in its jobs is noted with the file, whose path on the
  // disc is made only to say so.
  TLaneNotes& notes = lanes_[queued.lane];
  TWriteBehindFile out(*writer_, notes.error, notes.failure, {kCannotWriteTempFiles, 0, queued.file, queued.seq},
                       queued.lane);
  out.Claim(folder, name, kCannotCreateTempFiles);
  bool goOn = false;
  if (!ReadIntoTemp(out, goOn)) return goOn;
  const std::shared_ptr<TTempFile> temp = out.Temp();
  out.Finish([this, temp, name, policy = Policy(mayReplace), queued = std::move(queued)](bool run) {
    return MoveTempOntoTarget(*temp, name, policy, run, queued);
  });
  return true;
}

bool TCopyData::ReadIntoTemp(TWriteBehindFile& out, bool& goOn) {
  const auto sink = [&](const uint8_t* data, int64_t bytes, const TBlockHold& in) {
    return out.Write(data, bytes, in);
  };
  const auto onChunk = [&](int64_t n) {
    fileDone_ = AddSizes(fileDone_, n);
    totalDone_ = AddSizes(totalDone_, n);
  };
  int64_t done = 0;
  for (;;) {
    const TDriveResult r = request_.reader->CopyFileData(*current_, done, sink, onChunk, out.Lender(), &ahead_);
    // The last bytes go with the move, as one job.
    if (IsCommandOk(r)) return true;
    out.Flush();
    goOn = false;
    if (r == dr::kStop) {
      out.Drop();
      return false;
    }
    if (r == dr::kWriteFailed && !writer_->Failed() && out.Temp()->Refused()) {
      // The destination refuses this file alone (too large, ...): said at
      // the end, the copy goes on with the next.
      out.Drop();
      // Noted in the writer's order, as the other files' ends are.
      TQueued queued = Queued();
      const int lane = queued.lane;
      writer_->Post([this, temp = out.Temp(), queued = std::move(queued), policy = Policy(false)](bool) {
        Note(queued, FinishFile(*temp, std::string(), policy));
        return true;
      }, lane);
      goOn = true;
      return false;
    }
    if (r == dr::kWriteFailed || writer_->Failed()) {
      out.Drop();
      FinishWrites();
      return false;
    }
    if (!discPresent_) {
      out.Drop();
      return false;
    }
    const int answer = AskUnreadable();
    if (RetryWanted(answer)) {
      if (!ResumeFromTemp(out, done)) return false;
      continue;
    }
    out.Drop();
    goOn = answer == mrIgnore;
    return false;
  }
}

bool TCopyData::ResumeFromTemp(TWriteBehindFile& out, int64_t& done) {
  if (!FinishWrites()) {
    out.Drop();
    return false;
  }
  const int fd = out.Temp()->Fd();
  done = GetFileSize64(fd);
  if (done < 0 || ::lseek(fd, done, SEEK_SET) < 0) {
    out.Drop();
    ShowErrorBox(form_->Window(), kCannotWriteTempFiles, kWriteFailedHelp);
    return false;
  }
  return true;
}

// Runs on the writer.
bool TCopyData::MoveTempOntoTarget(TTempFile& temp, const std::string& name, const TFinishPolicy& policy, bool run,
                                   const TQueued& queued) {
  if (!temp.out.IsOpen() && !temp.gone) return !run;
  if (!run) {
    temp.out.Discard();
    return true;
  }
  return PlaceFinished(temp, name, policy, queued);
}

// --- Data-track images --------------------------------------------------------

namespace {

constexpr const char* kTrackTempNotCreated =
    "Fatal error. Unable to create temporary file.^^Track Copying is terminated";
constexpr const char* kTrackTempNotWritten =
    "Fatal error. Unable to write in temporary file.^^Make sure the disk is not full or "
    "write-protected.^^Track Copying is terminated";
constexpr int kUnreadableBlockHelp = 1414;

}  // namespace

void TExtractDataTrackList::Add(const std::string& targetName, TCDReader* reader) {
  names_.push_back(targetName);
  readers_.push_back(reader);
}

void TExtractDataTrackList::Extract(TWindowRef owner, const std::string& destinationFolder) {
  if (names_.empty()) return;
  destination_ = destinationFolder;
  // No removal hook of its own: the drive is tested before each image and
  // the reads end on the reader's results when the disc goes.
  THostHooksGuard hooks(host_, nullptr, [this] { BusyProgress(); });
  TProgressRequest p;
  p.owner = owner;
  p.caption = "Copying data track...";
  p.text1 = "Trying to start...~~Bytes transferred: %%3 of %%4";
  p.text2 = "Total bytes transferred: %%3 of %%4 (%%5 %)";
  p.flags = mf::Cancel | mf::Estimation;
  p.onExecute = [this](IProgressForm& form) { return Execute(form); };
  ExecuteProgress(p);
}

int TExtractDataTrackList::Execute(IProgressForm& form) {
  form_ = &form;
  stopped_ = false;
  run_ = TRunStart();
  outcome_ = TRunOutcome();
  form.ProcessMessages();
  int error = 0;
  if (!dest_.Open(destination_, error)) {
    ShowErrorBox(form.Window(), DestinationNotOpenedText(destination_, error),
                 kWriteFailedHelp);
    stopped_ = true;
    return 1;
  }
  // What an extraction killed here before left behind.
  RemoveStaleTemporaries(dest_.Root());
  CheckTargets();
  WriteImages();
  images_.clear();
  return 1;
}

void TExtractDataTrackList::CheckTargets() {
  images_.clear();
  images_.reserve(names_.size());
  for (size_t i = 0; i < names_.size(); ++i) {
    TImage image;
    TDirRecordEx& r = image.record;
    ClearRecord(r);
    image.reader = readers_[i];
    if (TCDReader* reader = readers_[i]) {
      r.Flags = MakeExtentWord(uint32_t(std::max<int64_t>(reader->GetVolumeStart(), 0)));
      r.Size = reader->GetDataTrackBytes();
      uint64_t created = 0;
      reader->GetCreationTime(created);
      r.Date = FileTimeToPacked(created);
    }
    const std::string name = UpperCaseName(names_[i]);
    r.Name.Assign(name);
    r.ShortName.Assign(Utf8CutChars(name, 13));
    r.ParentId = r.FolderId = kNoFolderId;
    images_.push_back(image);
  }
  TTargetBook book;
  for (size_t i = 0; i < images_.size() && !stopped_; ++i)
    if (!CheckExistingTarget(form_->Window(), dest_.Root(), MakeSafeFileName(UpperCaseName(names_[i])),
                             images_[i].record, book, images_[i].replace))
      stopped_ = true;
  if (stopped_) return;
  const int64_t needed =
      book.ReplacedSize == 0 ? book.TotalSize : book.TotalSize + book.MaxSize - book.ReplacedSize;
  stopped_ = !CheckFreeSpace(form_->Window(), kNoSpaceHelp, dest_.Root().Path(), book.NewCount, needed);
  if (!stopped_) totalSize_ = book.TotalSize;
}

void TExtractDataTrackList::WriteImages() {
  if (stopped_) return;
  totalDone_ = 0;
  copying_ = true;
  for (size_t i = 0; i < images_.size() && !stopped_; ++i) {
    TImage& image = images_[i];
    fileDone_ = 0;
    current_ = &image;
    if (!image.reader) break;
    if (!image.reader->IsDriveReady()) continue;
    // The full name, not the record's (cut to 130 characters), so ".ISO" stays.
    const std::string name = MakeSafeFileName(UpperCaseName(names_[i]));
    const std::string target = dest_.Root().PathOf(name);
    if (EntryExists(dest_.Root(), name) && !image.replace) continue;
    if (!PathFits(target)) {
      ShowErrorBox(form_->Window(), target + kFileNameTooLong, kWriteFailedHelp);
      break;
    }
    const int64_t before = totalDone_;
    dest_.Touch(0);
    WriteTrackImage(name);
    if (stopped_) break;
    totalDone_ = AddSizes(before, image.record.Size);
  }
  copying_ = false;
  current_ = nullptr;
  // What was written stays shown while it reaches the medium.
  if (IProgressPanel* p = form_->GetPanel(1)) {
    p->SetValueMax(totalSize_);
    p->SetValue(totalDone_);
  }
  // Finished once the images are on the disk; a run that kept none (it was
  // stopped in its first image) has nothing to wait for.
  int error = 0;
  std::string which;
  if ((!outcome_.results.empty() || outcome_.notWritten > 0) && !dest_.Sync(form_, error, which)) {
    ShowErrorBox(form_->Window(), SyncFailedText(which, error), kWriteFailedHelp);
    stopped_ = true;
  }
}

void TExtractDataTrackList::WriteFailed(int error) {
  ShowErrorBox(form_->Window(),
               RunEndingWriteText(kTrackTempNotWritten, current_ ? current_->target : std::string(), error),
               kWriteFailedHelp);
  stopped_ = true;
}

bool TExtractDataTrackList::AcceptUnreadable(int fd, int64_t address, bool& acceptAll) {
  if (!acceptAll) {
    const int answer = ShowMessageBox(
        form_->Window(), "Unable to read block at address: " + std::to_string(address) + ".^^Accept this error?",
        mkError, mf::Yes | mf::YesToAll | mf::Cancel | mf::Help, kUnreadableBlockHelp);
    if (answer == mrCancel) {
      stopped_ = true;
      return false;
    }
    if (answer == mrYesToAll) acceptAll = true;
    // Any other answer appends nothing: the block is read again.
    if (answer != mrYes && answer != mrYesToAll) return true;
  }
  ClearLastWriteError();
  if (WriteZeroBlock(fd, BlockSize)) return true;
  // Refused for this image alone: said by the caller as the image's end.
  int failure = LastWriteError();
  if (current_ && current_->temp && current_->temp->NoteWriteFailure(failure)) return false;
  WriteFailed(failure);
  return false;
}

void TExtractDataTrackList::WriteTrackImage(const std::string& name) {
  if (!current_ || !current_->reader) return;
  const std::string targetPath = dest_.Root().PathOf(name);
  current_->target = targetPath;
  const auto temp = std::make_shared<TTempFile>();
  if (!CreateImageTemp(targetPath, *temp)) return;
  current_->temp = temp;
  writeFailureSaid_ = false;
  const bool read = ReadTrackIntoTemp(temp);
  if (!read && !temp->Refused()) {
    temp->out.Discard();
    return;
  }
  // The image keeps the time of its writing. It takes the target's place
  // only when the user agreed to replace what was there; when it cannot take
  // the name (a folder of the name in the way, a name the destination
  // refuses) it is kept as "N.tmp" and the user told; one the destination
  // refused to write (more than it takes in one file) is left, and the next
  // images are written.
  TFinishPolicy policy;
  policy.mayReplace = current_->replace;
  policy.run = &run_;
  const TPlacedOutput placed = FinishFile(*temp, name, policy);
  current_->temp.reset();
  if (placed.kind == TPlacedOutput::writeFailed) {
    if (!writeFailureSaid_) WriteFailed(placed.error);
    writeFailureSaid_ = true;
    return;
  }
  if (!TakeFinished(form_->Window(), targetPath, placed, dest_, outcome_)) stopped_ = true;
}

bool TExtractDataTrackList::CreateImageTemp(const std::string& targetPath, TTempFile& temp) {
  if (OpenTempFile(temp, dest_.Root())) return true;
  ShowErrorBox(form_->Window(),
               temp.tooLong ? targetPath + kTempNameTooLong
                            : RunEndingWriteText(kTrackTempNotCreated, targetPath, temp.error, &dest_.Root()),
               kWriteFailedHelp);
  stopped_ = true;
  return false;
}

void TExtractDataTrackList::SayWriteFailed(int error) {
  if (!writeFailureSaid_) WriteFailed(error);
  writeFailureSaid_ = true;
}

// One writer thread writes what the reads deliver while the next ones run.
// It is idle whenever the file is looked at here: its size tells the first
// block not yet in it.
bool TExtractDataTrackList::ReadTrackIntoTemp(const std::shared_ptr<TTempFile>& temp) {
  writeError_.clear();
  TWriteBehind writer;
  TWriteBehindFile out(writer, writeError_, kTrackTempNotWritten, current_->target);
  out.Take(temp);
  const bool complete = ReadTrack(writer, out, temp->Fd());
  // A write that failed behind the last reads is said too, once.
  return Settle(writer, out, writeError_) && complete;
}

bool TExtractDataTrackList::Settle(TWriteBehind& writer, TWriteBehindFile& out, const std::string& writeError) {
  out.Flush();
  writer.Drain();
  if (writer.Failed() && !writeFailureSaid_) {
    ShowErrorBox(form_->Window(), writeError.empty() ? std::string(kTrackTempNotWritten) : writeError,
                 kWriteFailedHelp);
    stopped_ = true;
    writeFailureSaid_ = true;
  }
  return !writer.Failed();
}

bool TExtractDataTrackList::ReadTrack(TWriteBehind& writer, TWriteBehindFile& out, int fd) {
  TCDReader& reader = *current_->reader;
  const int64_t first = ExtentSector(current_->record.Flags);
  const int64_t size = current_->record.Size;
  const int64_t totalBefore = totalDone_;
  const auto sink = [&](const uint8_t* data, int64_t bytes, const TBlockHold& in) {
    return out.Write(data, bytes, in);
  };
  const auto onChunk = [this](int64_t n) {
    fileDone_ = AddSizes(fileDone_, n);
    totalDone_ = AddSizes(totalDone_, n);
    CancelBetweenChunks();
  };
  bool acceptAll = false;  // for this image only
  for (int64_t done = 0;;) {
    const TDriveResult r =
        CopyTrackData(reader, int32_t(first + done / BlockSize), size - done, sink, onChunk, *out.Lender());
    out.Flush();
    if (IsCommandOk(r)) return true;
    if (r == dr::kStop) {
      // The image is dropped: the blocks still queued for it are not written.
      stopped_ = true;
      writer.Stop();
      return false;
    }
    if (r == dr::kWriteFailed) {
      if (!out.Temp()->Refused()) Settle(writer, out, writeError_);
      return false;
    }
    if (stopped_ || !reader.IsDriveReady() || !Settle(writer, out, writeError_)) return false;
    // The first block not yet in the file is the one that failed.
    const int64_t have = GetFileSize64(fd);
    if (have < 0) {
      SayWriteFailed(errno);
      return false;
    }
    const int64_t failed = first + have / BlockSize;
    // The run-out blocks of a track written at once hold nothing of the
    // volume, and no drive reads them: the image ends before them, as dd of
    // the track does.
    if (reader.IsRunOutBlock(failed)) return true;
    if (!PassUnreadable(fd, failed, acceptAll, done)) return false;
    fileDone_ = done;
    totalDone_ = AddSizes(totalBefore, done);
    if (done >= size) return true;
  }
}

bool TExtractDataTrackList::PassUnreadable(int fd, int64_t failed, bool& acceptAll, int64_t& done) {
  if (!AcceptUnreadable(fd, failed, acceptAll)) return false;
  done = GetFileSize64(fd);
  if (done >= 0) return true;
  SayWriteFailed(errno);
  return false;
}

bool TExtractDataTrackList::CancelSeen() {
  if (!form_ || form_->ResultCode() != mrCancel) return false;
  stopped_ = true;
  host_.CancelRequested = true;
  return true;
}

void TExtractDataTrackList::CancelBetweenChunks() {
  // The busy callback takes the dialog's events only twice a second; a
  // track is read in chunks of some milliseconds each.
  if (!form_) return;
  chunkPump_.Step(*form_);
  CancelSeen();
}

void TExtractDataTrackList::BusyProgress() {
  if (!form_ || CancelSeen()) return;
  if (!copying_ || !current_) return;
  if (IProgressPanel* p = form_->GetPanel(0)) {
    p->SetValueMax(current_->record.Size);
    p->SetValue(fileDone_);
    p->SetNameText("File: " + current_->record.Name.Str() + "~~Bytes transferred: %%3 of %%4");
  }
  if (IProgressPanel* p = form_->GetPanel(1)) {
    p->SetValueMax(totalSize_);
    p->SetValue(totalDone_);
  }
  if (totalDone_ == totalSize_) form_->RefreshPanels();
}

}  // namespace vt

// --- Audio extraction ------------------------------------------------------------

namespace vt {

namespace {

constexpr uint32_t kAudioSectorBytes = 2352;
constexpr const char* kTrackExtension = ".cda";
constexpr int kWavExtension = 0;  // ".wav" in AeFileExtensionCfgComboList
constexpr int kAudioFormatHelp = 1405;  // also the help of a missing encoder library

struct TAudioFailure {
  TDriveResult code;
  const char* text;
  int helpContext;
};
const TAudioFailure kAudioFailures[] = {
    {kAudioChosenFails, "Invalid read command selected.", 1408},
    {kAudioNoCommand, "Fatal error. The program can not process Digital Audio Extraction.", 1409},
    {kAudioSinkFailed, "Unable to convert audio data.", 1407},
    {kAudioStreamFailed, "Unable to open audio compression stream.", 1406},
    {kAudioFormatUnknown, "Unable to detect audio compression format.", kAudioFormatHelp},
};

std::string FolderOf(const std::string& path) { return path.substr(0, path.rfind('/') + 1); }

// The name with the extension of item `index` of AeFileExtensionCfgComboList.
std::string TrackFileName(const std::string& sourcePath, int32_t index) {
  const std::string folder = FolderOf(sourcePath);
  const std::string name = sourcePath.substr(folder.size());
  const TOptionEntry& extensions = OptionEntry(TOption::AeFileExtensionCfgComboList);
  if (index < 0 || size_t(index) >= extensions.items.size()) return sourcePath;
  const size_t at = name.find(kTrackExtension);
  if (at == std::string::npos || at == 0) return sourcePath;
  return folder + name.substr(0, at) + extensions.items[size_t(index)];
}

std::string TargetFileName(const TAudioExtractRequest& request, const std::string& sourcePath) {
  return request.asWav ? WavTrackFileName(sourcePath) : AudioTrackFileName(sourcePath);
}

}  // namespace

std::string AudioTrackFileName(const std::string& sourcePath) {
  return TrackFileName(sourcePath, OptionValue(TOption::AeFileExtensionCfgComboList));
}

std::string WavTrackFileName(const std::string& sourcePath) { return TrackFileName(sourcePath, kWavExtension); }

int64_t EstimateOutputSize(int64_t bytes, int32_t trackCount, uint32_t sectorBytes, TAudioEncoder* encoder) {
  if (bytes <= 0 || trackCount <= 0 || !encoder || sectorBytes == 0) return 0;
  switch (OptionValue(TOption::AeEncoderCfgComboList)) {
    case aeInternalWav:
    case aeRawData:
      return bytes;
    case aeWindowsAcm:
      // A codec's compressed size is not known in advance.
      return 1;
    case aeLameMp3:
    case aeBladeMp3:
    case aeOggVorbis: {
      // The playing time in whole seconds times the bitrate in bytes a
      // second. A started second counts whole, so that tracks shorter than a
      // second still get an estimate (and are extracted).
      TWaveMP3* library = dynamic_cast<TWaveMP3*>(encoder);
      if (!library) return 1;
      const int64_t frames = (bytes + sectorBytes - 1) / sectorBytes;
      return std::max<int64_t>((frames + 74) / 75 * (int64_t(library->GetBitrate()) * 125), 1);
    }
    default:
      return 0;
  }
}

size_t ExtractAudioTracks(const TAudioExtractRequest& request, std::vector<std::string>& results, int32_t* notWritten,
                          std::vector<std::string>* whole) {
  if (!request.reader || !request.source || request.indices.empty() || request.source->FileCount() == 0) return 0;
  results.clear();
  const std::unique_ptr<TAudioEncoder> encoder =
      CreateAudioEncoder(request.asWav ? aeInternalWav : OptionValue(TOption::AeEncoderCfgComboList), request.owner);
  // The destination is held from the questions on: the tracks are written
  // into the folder that was looked at.
  TDestination destination;
  int error = 0;
  if (!destination.Open(request.destination, error)) {
    ShowErrorBox(request.owner, DestinationNotOpenedText(request.destination, error),
                 kWriteFailedHelp);
    return 0;
  }
  std::vector<TExtractAudio::TTrack> tracks;
  for (int32_t index : request.indices)
    if (index >= 0 && index < request.source->FileCount()) tracks.push_back({*request.source->GetItem(index), false});
  TTargetBook book;
  for (TExtractAudio::TTrack& t : tracks) {
    const std::string name = TargetFileName(request, MakeSafeFileName(t.record.Name.Str()));
    if (!CheckExistingTarget(request.owner, destination.Root(), name, t.record, book, t.replace)) return 0;
  }
  if (tracks.empty()) return 0;
  const int64_t needed = book.ReplacedSize == 0 ? book.TotalSize : book.TotalSize + book.MaxSize - book.ReplacedSize;
  const int64_t output =
      request.asWav ? needed : EstimateOutputSize(needed, int32_t(tracks.size()), kAudioSectorBytes, encoder.get());
  if (!CheckFreeSpace(request.owner, kNoSpaceHelp, destination.Root().Path(), book.NewCount, output))
    return 0;
  TExtractAudio worker(std::move(tracks), request.reader, int32_t(book.TotalSize / kAudioSectorBytes));
  TAudioExtractRequest toDestination = request;
  toDestination.destination = destination.Root().Path();
  worker.Execute(toDestination, encoder.get(), results, destination);
  // The tracks written whole stay, also when the extraction was stopped.
  const size_t written = results.size();
  if (whole) *whole = results;
  if (notWritten) *notWritten = worker.NotWritten();
  if (!worker.Continued()) results.clear();
  return written;
}

TExtractAudio::TExtractAudio(std::vector<TTrack> tracks, TCDReader* reader, int32_t totalSectors)
    : tracks_(std::move(tracks)), reader_(reader), totalSectors_(totalSectors) {}

void TExtractAudio::Execute(const TAudioExtractRequest& request, TAudioEncoder* encoder,
                            std::vector<std::string>& results, TDestination& destination) {
  request_ = &request;
  dest_ = &destination;
  encoder_ = encoder;
  results_ = &results;
  continue_ = true;
  const std::string first =
      request.toRealFolder ? "Destination: " + request.destination : std::string("Destination: Temporary Storage");
  TProgressRequest p;
  p.owner = request.owner;
  p.caption = request.toRealFolder ? "Extracting audio..." : "Extracting audio to Temporary Storage";
  p.text1 = first + "~~Sectors processed: %%1 of %%2";
  p.text1Names = true;
  p.text2 = "Total sectors processed: %%1 of %%2 (%%5 %)";
  p.flags = mf::Cancel | mf::Estimation;
  p.onExecute = [this](IProgressForm& form) { return Run(form); };
  ExecuteProgress(p);
  form_ = nullptr;
}

int TExtractAudio::Run(IProgressForm& form) {
  form_ = &form;
  run_ = TRunStart();
  form.ProcessMessages();
  // What an extraction killed here before left behind.
  RemoveStaleTemporaries(dest_->Root());
  if (!reader_ || !encoder_) return 1;
  totalDone_ = 0;
  totalMax_ = totalSectors_;
  for (const TTrack& t : tracks_) {
    if (!continue_) break;
    const std::string name = TargetFileName(*request_, MakeSafeFileName(t.record.Name.Str()));
    const std::string target = dest_->Root().PathOf(name);
    if (EntryExists(dest_->Root(), name) && !t.replace) continue;
    if (!PathFits(target)) {
      ShowErrorBox(request_->owner, target + kFileNameTooLong, kWriteFailedHelp);
      continue_ = false;
      break;
    }
    trackSectors_ = int32_t(t.record.Size / kAudioSectorBytes);
    trackDone_ = 0;
    if (IProgressPanel* panel = form.GetPanel(0)) panel->SetNameText("File: " + name + "~~Sectors processed: %%1 of %%2");
    dest_->Touch(0);
    continue_ = ExtractTrack(name, t.record, t.replace);
  }
  // Finished once the tracks are on the disk; tracks to play are only read
  // back from this machine.
  int error = 0;
  std::string which;
  *results_ = outcome_.results;
  if (request_->toRealFolder && !request_->asWav && (!results_->empty() || outcome_.notWritten > 0) &&
      !dest_->Sync(&form, error, which)) {
    ShowErrorBox(request_->owner, SyncFailedText(which, error), kWriteFailedHelp);
    continue_ = false;
  }
  return 1;
}

bool TExtractAudio::ExtractTrack(const std::string& name, const TDirRecordEx& record, bool replace) {
  const std::string targetPath = dest_->Root().PathOf(name);
  TTempFile temp;
  if (!OpenTempFile(temp, dest_->Root())) {
    ShowErrorBox(request_->owner,
                 temp.tooLong ? targetPath + kTempNameTooLong
                              : RunEndingWriteText(kCannotCreateTempFiles, targetPath, temp.error, &dest_->Root()),
                 kWriteFailedHelp);
    return false;
  }
  ClearLastWriteError();
  const TDriveResult code = Encode(temp.Fd(), record);
  // A write the destination refuses for this track alone (more than it
  // takes in one file, ...): this track is left and named as its end says,
  // the next ones are extracted.
  int failure = LastWriteError();
  const bool refused = code == dr::kWriteFailed && temp.NoteWriteFailure(failure);
  if (code != 0 && !refused) {
    temp.out.Discard();
    if (code == dr::kWriteFailed)
      ShowErrorBox(request_->owner, RunEndingWriteText(kCannotWriteTempFiles, targetPath, failure), kWriteFailedHelp);
    else
      ShowFailure(code, record);
    return false;
  }
  // The track takes the target's place only when the user agreed to replace
  // what was there.
  TFinishPolicy policy;
  policy.mayReplace = replace;
  policy.run = &run_;
  const TPlacedOutput placed = FinishFile(temp, name, policy);
  if (!TakeFinished(request_->owner, targetPath, placed, *dest_, outcome_)) {
    // A close that failed can lose what was written (a full disk found
    // late); the chosen folder gone was said.
    if (placed.kind == TPlacedOutput::writeFailed)
      ShowErrorBox(request_->owner, RunEndingWriteText(kCannotWriteTempFiles, targetPath, placed.error),
                   kWriteFailedHelp);
    return false;
  }
  if (placed.kind == TPlacedOutput::named) ShowSyncErrors(record);
  return true;
}

TDriveResult TExtractAudio::Encode(int fd, const TDirRecordEx& record) {
  if (!encoder_->IsReady()) return kAudioFormatUnknown;
  encoder_->SetHighQuality(OptionValue(TOption::AeHighQualityCfgCheckBox) > 0);
  encoder_->ClearOutputFailed();
  const bool wav = request_->asWav || OptionValue(TOption::AeFileExtensionCfgComboList) == kWavExtension;
  // Every write counts, the header's, the flush's and the trailer's too: a
  // file missing any of them is not moved onto the target.
  if (wav && !encoder_->WriteHeader(fd)) return dr::kWriteFailed;
  if (!encoder_->BeginStream(fd, uint32_t(TCDReader::TransferSize()))) return kAudioStreamFailed;
  TDriveResult code;
  try {
    code = reader_->ExtractAudio(int32_t(ExtentSector(record.Flags)), uint32_t(uint64_t(record.Size)), fd, encoder_,
                                 [this](int32_t frames) { return Progress(frames); });
  } catch (const EStreamError&) {
    code = kAudioSinkFailed;
  }
  bool ended = false;
  try {
    ended = encoder_->EndStream(fd);
  } catch (const EStreamError&) {
    ended = false;
  }
  if (code == 0 && !ended) code = kAudioSinkFailed;
  // A trailer of a track without samples writes nothing and is no failure.
  if (wav && !encoder_->WriteTrailer(fd) && encoder_->OutputFailed() && code == 0) code = dr::kWriteFailed;
  if (code == kAudioSinkFailed && encoder_->OutputFailed()) code = dr::kWriteFailed;
  return code;
}

bool TExtractAudio::Progress(int32_t sectors) {
  if (!form_) return false;
  trackDone_ += sectors;
  totalDone_ += sectors;
  if (IProgressPanel* p = form_->GetPanel(0)) {
    p->SetValueMax(trackSectors_);
    p->SetValue(trackDone_);
  }
  if (IProgressPanel* p = form_->GetPanel(1)) {
    p->SetValueMax(totalMax_);
    p->SetValue(totalDone_);
  }
  if (totalDone_ == totalMax_) form_->RefreshPanels();
  form_->ProcessMessages();
  const bool goOn = form_->ResultCode() != mrCancel;
  // Where a test stops the run between a block and the next read.
  if (sectors > 0) platform::PauseAt("audio-block");
  return goOn;
}

void TExtractAudio::ShowFailure(TDriveResult code, const TDirRecordEx& record) {
  if (code == dr::kWriteFailed) {
    ShowErrorBox(request_->owner, kCannotWriteTempFiles, kWriteFailedHelp);
    return;
  }
  if (code == kAudioNothing) {
    ShowErrorBox(request_->owner, "Fatal error. Unable to extract audio track: ^^" + TrackPath(record),
                 kAudioTrackFailedHelp);
    return;
  }
  // An encoder that drives a library says which library it lacks.
  if (auto* library = dynamic_cast<TWaveMP3*>(encoder_); library && code == kAudioFormatUnknown) {
    ShowErrorBox(request_->owner, library->UnboundMessage(), kAudioFormatHelp);
    return;
  }
  for (const TAudioFailure& f : kAudioFailures)
    if (f.code == code) ShowErrorBox(request_->owner, f.text, f.helpContext);
}

// Blocks that no alignment could place were written as the drive gave them:
// the file keeps what the disc gave, and the user learns where its audio may
// be shifted from rather than finding out by listening.
void TExtractAudio::ShowSyncErrors(const TDirRecordEx& record) {
  const int32_t errors = reader_->LastAudioSyncErrors();
  if (errors <= 0) return;
  ShowErrorBox(request_->owner,
               "Audio track could not be synchronised in " + std::to_string(errors) +
                   (errors == 1 ? " place: ^^" : " places: ^^") + TrackPath(record) + "^^" +
                   SyncPlacesText(reader_->LastAudioSyncPlaces(), errors) +
                   "^^The file was written, but its audio may be shifted from there on.",
               kAudioTrackFailedHelp);
}

std::string SyncPlacesText(const std::vector<int32_t>& frames, int32_t count) {
  constexpr size_t kShown = 8;
  const auto twoDigits = [](int32_t n) { return (n < 10 ? "0" : "") + std::to_string(n); };
  std::string text = "at ";
  for (size_t i = 0; i < frames.size() && i < kShown; ++i) {
    const int32_t f = std::max(frames[i], 0);
    text += (i ? ", " : "") + twoDigits(f / 4500) + ":" + twoDigits(f / 75 % 60) + ":" + twoDigits(f % 75);
  }
  const int64_t more = int64_t(count) - int64_t(std::min(frames.size(), kShown));
  if (more > 0) text += " and " + std::to_string(more) + " more";
  return text + " (minutes:seconds:frames from the track's start)";
}

// How messages name a track: the disc's root prefix ("D:") and its name.
std::string TExtractAudio::TrackPath(const TDirRecordEx& record) const {
  const std::string prefix = request_->rootPrefix ? request_->rootPrefix(record.ParentId) : std::string();
  return prefix + "\\" + record.Name.Str();
}

}  // namespace vt
