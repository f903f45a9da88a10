/*
 * Finds, shows and stores lost objects. List files hold six lines per object:
 * WriteLostObjectRecord and SaveLostObjectTable write them, and ReadLostObjectTable reads them
 * back. ScanUDFDisc either loads such files, when the load option is checked, or builds one
 * TUnDeleteCD per selected disc with AddScans. RunScans then runs them all in one progress dialog
 * through TUnDeleteCDList, and ShowScanResults opens a lost-object window per scan through the
 * replaceable window seam. During its scan each TUnDeleteCD puts its own handler in the host's
 * disc-removed hook and restores the previous one when it leaves. The list polls the dialog for
 * Cancel and clears the host's cancel flag once Run returns.
 */
#include "shell/lost/UnDelete.h"

#include <QApplication>
#include <QCursor>
#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>

#include "disc/reader/dCdRead.h"
#include "foundation/kCfgFile.h"
#include "foundation/kHelpContexts.h"
#include "foundation/kNewFile.h"
#include "foundation/kOptions.h"
#include "foundation/kProgressApi.h"
#include "foundation/kSysUtil.h"
#include "foundation/ui/dControl.h"
#include "foundation/ui/kSysUtilUi.h"
#include "platform/pInputFile.h"
#include "shell/coordinator/VolTrack.h"
#include "shell/explorer/Explorer.h"
#include "shell/explorer/dViewer.h"
#include "shell/lost/dListLst.h"
#include "shell/lost/dViewLst.h"

namespace vt {

namespace {

// Names loaded from a list file are cut to this many characters after being made safe.
constexpr size_t kMaxLostName = kMaxFileNameChars;
// Descriptions loaded from a list file are cut to this many characters.
constexpr size_t kMaxLostDescription = 255;
const char kScanCaption[] = "Scanning UDF partition on disc ";
const char kWindowCaption[] = "Lost objects detected on disc ";
const char kFoundText[] = "Total lost objects found: ";
const char kProcessedText[] = "~~Sectors processed: %%1 of %%2 (%%5 %)";

// A whole line as a decimal number of type T (an optional sign, digits only).
template <typename T>
bool ParseWhole(const std::string& line, T& value) {
  // from_chars takes no leading '+', so one is skipped by hand; "+12" gives 12, while "+" alone
  // leaves nothing and fails.
  const char* first = line.data();
  const char* last = first + line.size();
  if (first != last && *first == '+') ++first;
  const auto [end, ec] = std::from_chars(first, last, value);
  // The whole line must be used and must not be empty: "12 " fails on its trailing space, and "-5"
  // fails for an unsigned T. A value too large for T fails as out of range.
  return ec == std::errc() && end == last && first != last;
}

// Keeps a name or description on one line of the list file, so the six-line blocks stay aligned.
std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\r' || c == '\n') c = '_';
  return text;
}

// The lines of a list: CR LF, LF or a lone CR end a line.
std::vector<std::string> ReadLines(std::istream& stream) {
  std::vector<std::string> lines;
  std::string line;
  // True while the current line has characters but no terminator yet. Text ending in a terminator
  // adds no empty last line, but "a\n\n" gives "a" and "".
  bool pending = false;
  char c;
  while (stream.get(c)) {
    if (c == '\r' || c == '\n') {
      lines.push_back(std::move(line));
      line.clear();
      pending = false;
      // A CR directly followed by LF is one line end, not two; "\n\r" still ends two lines.
      if (c == '\r' && stream.peek() == '\n') stream.get(c);
    } else {
      line.push_back(c);
      pending = true;
    }
  }
  // The last line counts even without a terminator, so "a\r\nb" gives "a" and "b".
  if (pending) lines.push_back(std::move(line));
  return lines;
}

// A "Don't show this message again" answer is stored under the key.
bool Suppressed(const std::string& key) {
  int32_t answer = 0;
  // With no configuration store, or no value under the key, the question is asked.
  return ConfigFile && ConfigFile->ReadInteger(key, answer) && answer != 0;
}

// Asks a Yes/No/Help question that may be suppressed; true to go on.
bool AskOnce(TWindowRef owner, const std::string& msg, int helpContext, const std::string& key) {
  // A suppressed question counts as answered Yes.
  if (Suppressed(key)) return true;
  // Only Yes goes on; No, Help or closing the box stops.
  return ShowMessageBoxOnce(owner, msg, mkInformation, mf::Yes | mf::No | mf::Help, helpContext, key) == mrYes;
}

// Entry letter 'D' gives "(D:)", the name used in captions and list items.
std::string LetterText(const TVolumeEntry& entry) { return "(" + std::string(1, entry.Letter) + ":)"; }

}  // namespace

// ---- Lost-object list files ----------------------------------------------------------

void WriteLostObjectRecord(std::vector<std::string>& lines, int32_t index, TFileCollection& collection) {
  // The index is signed: files from 0 and folders as -i-1, as GetItem takes it. The index is also
  // written as the block's first line.
  const TDirRecordEx& r = *collection.GetItem(index);
  lines.push_back(std::to_string(index));
  lines.push_back(OneLine(r.Name.Str()));
  lines.push_back(std::to_string(r.Flags));
  // Size and date are written as signed 64-bit and unsigned 32-bit numbers, matching what
  // ReadLostObjectTable parses.
  lines.push_back(std::to_string(int64_t(r.Size)));
  lines.push_back(std::to_string(uint32_t(r.Date)));
  lines.push_back(OneLine(r.Description.Str()));
}

void ReadLostObjectTable(TFolderId id, TFileCollection& collection, std::istream& stream) {
  const std::vector<std::string> lines = ReadLines(stream);
  // A block starts only if six lines remain. For 13 lines, blocks start at 0 and 6, and the
  // thirteenth line is ignored.
  for (size_t p = 0; p + 5 < lines.size(); p += 6) {
    int32_t index = 0;
    // A bad index line drops exactly its own six-line block; the next block is still read.
    if (!ParseWhole(lines[p], index)) continue;
    // Only the sign of the index is used: it picks a folder or a file record. Records are appended
    // in file order, whatever the numbers are.
    TDirRecordEx* r = index < 0 ? collection.Folders().AppendRecord() : collection.Files().AppendRecord();
    // The appended record is cleared before filling, so no field keeps an earlier value.
    ClearRecord(*r);
    r->TargetSlot = 0;
    r->ParentId = id;
    // The name is made safe for a host path before it is cut to length.
    r->Name.Assign(Utf8CutChars(MakeSafeFileName(lines[p + 1]), kMaxLostName));
    uint32_t flags = 0;
    int64_t size = 0;
    // If either the flags or the size fail to parse, both become 0.
    if (!ParseWhole(lines[p + 2], flags) || !ParseWhole(lines[p + 3], size)) flags = 0, size = 0;
    r->Flags = flags;
    r->Size = size;
    int64_t date = 0;
    // The date is parsed as int64 and passed to TPackedDate as uint64. An unparsable date takes
    // the current time.
    r->Date = ParseWhole(lines[p + 4], date) ? TPackedDate(uint64_t(date)) : FileTimeToPacked(CurrentFileTime());
    // The description is only cut to length; it is never made safe because it is never used as a
    // path.
    r->Description.Assign(Utf8CutChars(lines[p + 5], kMaxLostDescription));
  }
}

bool SaveLostObjectTable(const std::string& path, const std::vector<std::string>& lines, int* error) {
  std::string text;
  // Every line, the last included, ends with CR LF. ReadLines therefore gives no extra empty line
  // on reading back.
  for (const std::string& line : lines) text += line + "\r\n";
  return SaveFileAtomically(path, text.data(), text.size(), error);
}

TLostWindowSeam DefaultLostWindowSeam() {
  TLostWindowSeam seam;
  seam.open = [](TVTrack& track, const std::string& caption, std::unique_ptr<TFileCollection> collection,
                 QWidget* first, int index) {
    TLostWindowOpened opened;
    // Only a window after the first one is placed relative to `first`; index 0 passes no anchor.
    TListLostFilesForm* w = track.OpenLostWindow(caption, std::move(collection), index > 0 ? first : nullptr, index);
    // Without a window or a viewer the result stays empty, and callers treat it as nothing opened.
    if (!w || !w->LostViewer()) return opened;
    opened.window = w;
    opened.listsObjects = w->LostViewer()->Model()->rowCount() > 0;
    // Extensions are reported only for a window that lists objects.
    opened.hasExtensions = opened.listsObjects && w->LostViewer()->HasExtensions();
    return opened;
  };
  seam.focusFirstItem = [](QWidget* window) {
    // A widget that is not a lost-object window, or one without a viewer, is left alone.
    auto* w = dynamic_cast<TListLostFilesForm*>(window);
    if (!w || !w->LostViewer()) return;
    w->LostViewer()->setFocus();
    w->LostViewer()->FocusFirst();
  };
  return seam;
}

TLostWindowSeam& LostWindowSeam() {
  // A function-local static is built on first use and is the same object on every call, so a test
  // may replace its hooks beforehand.
  static TLostWindowSeam seam = DefaultLostWindowSeam();
  return seam;
}

TLostTableChooser& LostTableChooser() {
  // Same pattern as the seam: one chooser per program, replaceable before the command runs.
  static TLostTableChooser chooser = ExecuteOpenDialog;
  return chooser;
}

TLostTableChooser& LostTableSaveChooser() {
  static TLostTableChooser chooser = ExecuteSaveDialog;
  return chooser;
}

// ---- The scan of one disc ------------------------------------------------------------

TUnDeleteCD::TUnDeleteCD(TWorkerHost& host, TFileCollection* known, TFolderId id, TCDReader* reader)
    : Reader(reader), FolderId(id), Found(std::make_unique<TFileCollection>()), host_(host) {
  // The known collection is read only here; no pointer to it is kept, so the caller may pass a
  // local collection.
  if (known) KnownExtents = KnownScanSectors(*known);
}

void TUnDeleteCD::Execute(IProgressForm* form) {
  // Running is cleared first, so an early return leaves the scan marked as not running and Found
  // empty.
  Running = false;
  if (!form || !Reader || !Reader->IsDriveReady()) return;
  ProgressForm = form;
  // The host's current disc-removed handler is saved. TRestore puts it back on every exit,
  // including an exception from the reader.
  SavedOnDiscRemoved = host_.OnDiscRemoved;
  struct TRestore {
    TUnDeleteCD& scan;
    ~TRestore() { scan.host_.OnDiscRemoved = scan.SavedOnDiscRemoved; }
  } restore{*this};
  host_.OnDiscRemoved = [this] { DiscRemoved(); };
  Running = true;
  // Counters restart at zero for each disc, as the dialog shows one disc at a time.
  Processed = Total = FoundCount = 0;
  UnreadBlocks = 0;
  if (IProgressPanel* panel = form->GetPanel(0)) panel->SetText(kFoundText + std::string("0") + kProcessedText);
  // Lets the dialog show the reset text before the long reader call begins.
  form->ProcessMessages();
  // Only the top 16 bits of the folder id are kept; for example 0x00030007 becomes 0x00030000.
  UnreadBlocks =
      Reader->ScanLostObjects(KnownExtents, *Found, TFolderId(uint32_t(FolderId) & 0xFFFF0000u),
                              [this](int32_t step, int32_t total, int32_t found) { Progress(step, total, found); });
}

void TUnDeleteCD::Progress(int32_t step, int32_t total, int32_t found) {
  if (Running && ProgressForm) {
    // step and found are increments that are summed here; total replaces the earlier value.
    Processed += uint32_t(step);
    Total = uint32_t(total);
    FoundCount += uint32_t(found);
    if (IProgressPanel* panel = ProgressForm->GetPanel(0)) {
      // The text is rebuilt only when this step found something.
      if (found) panel->SetText(kFoundText + std::to_string(FoundCount) + kProcessedText);
      panel->SetValue(Processed);
      panel->SetValueMax(Total);
      // Panels are refreshed once the processed count reaches the total.
      if (Processed == Total) ProgressForm->RefreshPanels();
    }
  }
  // Messages are processed even after a stop, so the dialog keeps answering while the reader
  // finishes.
  if (ProgressForm) ProgressForm->ProcessMessages();
}

void TUnDeleteCD::DiscRemoved() {
  // Reporting stops only if the drive is no longer ready; the saved handler then still runs.
  if (!Reader || !Reader->IsDriveReady()) Running = false;
  if (SavedOnDiscRemoved) SavedOnDiscRemoved();
}

// ---- The scans of one command ---------------------------------------------------------

void TUnDeleteCDList::Add(const std::string& name, std::unique_ptr<TUnDeleteCD> scan) {
  // Items keep their order of addition, which is the order Run scans them and ShowScanResults
  // opens windows.
  items_.emplace_back(name, std::move(scan));
}

void TUnDeleteCDList::PollCancel() {
  // Acts only once the dialog's result is Cancel.
  if (!ProgressForm || ProgressForm->ResultCode() != mrCancel) return;
  Cancelled = true;
  // Stops the current scan's progress reporting and raises the host's cancel flag; Run's cleanup
  // clears that flag again.
  if (Current) Current->Running = false;
  host_.CancelRequested = true;
}

void TUnDeleteCDList::Run(TWindowRef owner) {
  // With no scans, no dialog is shown.
  if (items_.empty()) return;
  TProgressRequest p;
  p.owner = owner;
  p.caption = kScanCaption;
  p.text1 = std::string("Trying to start...") + kFoundText;
  p.flags = mf::Cancel | mf::Estimation;
  p.helpContext = 0;
  // Each dialog update checks for Cancel and adds no text.
  p.onUpdate = [this](IProgressPanel&, int) {
    PollCancel();
    return std::string();
  };
  p.onExecute = [this](IProgressForm& form) {
    // The wait cursor is set only in a GUI application; TCursor restores it when the lambda
    // leaves, including by an exception.
    const bool gui = qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
    if (gui) QApplication::setOverrideCursor(Qt::WaitCursor);
    struct TCursor {
      bool on;
      ~TCursor() {
        if (on) QApplication::restoreOverrideCursor();
      }
    } cursor{gui};
    ProgressForm = &form;
    Cancelled = false;
    form.ProcessMessages();
    for (auto& item : items_) {
      Current = item.second.get();
      // For example kScanCaption followed by "(D:)".
      form.SetCaption(kScanCaption + item.first);
      Current->Execute(&form);
      // Checked after each disc, so a Cancel during one disc keeps the next from starting.
      PollCancel();
      if (Cancelled) break;
    }
    return 1;
  };
  // Runs however Run leaves. It clears the cancel flag so a later command does not see it, and
  // drops pointers to the finished dialog and scan.
  struct TClear {
    TUnDeleteCDList& list;
    ~TClear() {
      list.host_.CancelRequested = false;
      list.ProgressForm = nullptr;
      list.Current = nullptr;
    }
  } clear{*this};
  ExecuteProgress(p);
}

// ---- The commands ---------------------------------------------------------------------

namespace {

// Asked before a forced scan: true to go on.
bool ConfirmForcedScan(TWindowRef owner) {
  return AskOnce(owner,
                 "You start the forced scan of the disk. We highly recommend you to use this only^^if the "
                 "inserted disk has not been recognized by Vantorel before,^^and you are sure the disk "
                 "contains the files.^^Please click Help button to see more details.^^Continue?",
                 1613, "DontShowInfoAboutForceScan");
}

// One scan per disc of the selection; a multisession disc only when the user
// wants it scanned anyway. A normal scan knows the volume's objects.
void AddScans(TVTrack& track, TUnDeleteCDList& list, TWindowRef owner, const std::vector<TFolderId>& ids,
              bool forced) {
  for (TFolderId id : ids) {
    TVolumeEntry* entry = track.Entry(id);
    if (!entry || !entry->Reader) continue;
    // Only a normal scan asks about a multisession disc; a forced scan never does, and declining
    // skips just that disc.
    if (!forced && entry->Reader->GetSessionCount() > 1 &&
        !AskOnce(owner,
                 "UDF Disc inserted into the drive " + std::string(1, entry->Letter) +
                     ": seems to be multisession one.^^Before Scan UDF Disc we recommend you to try Session "
                     "Selector.^^Please click Help button for more details. ^^Scan this disc anyway?",
                 1611, "DontShowScanUDFDiscOnMultisessionCD"))
      continue;
    // Left empty for a forced scan or a disc without a volume, so such a scan excludes no known
    // extents.
    TFileCollection known;
    if (!forced && entry->Volume) {
      TFileCollectionFilter filter;
      filter.SetFlags(ffRecursive | ffHidden);
      // Recursive and hidden flags gather every object of the volume, starting from its masked
      // root id.
      entry->Volume->FillCollection(&known, TFolderId(uint32_t(id) & 0xFFFF0000u), &filter, {}, {});
    }
    // The coordinator itself is the scan's worker host.
    list.Add(LetterText(*entry), std::make_unique<TUnDeleteCD>(track, &known, id, entry->Reader));
  }
}

// Runs the scans while the window's viewer says how to see the found files
// early; its own status text comes back when it still shows.
void RunScans(TVTrack& track, TUnDeleteCDList& list, TExplorerForm* window, TWindowRef owner) {
  // The window may already be closed; then no status text is touched.
  TViewer* viewer = TExplorerForm::IsOpen(window) ? window->CurrentViewer() : nullptr;
  const QString keptStatus = viewer ? viewer->StatusText() : QString();
  if (viewer) viewer->SetStatusText("To quick see and retrieve found files, click Cancel button");
  {
    TVTrack::TOperationScope scope(track);
    try {
      list.Run(owner);
    } catch (const EStreamError&) {
      list.Cancelled = true;
    }
  }
  // The kept text returns only if the window is still open and the same viewer is still current.
  if (viewer && TExplorerForm::IsOpen(window) && window->CurrentViewer() == viewer) viewer->SetStatusText(keptStatus);
}

// A lost-object window per scan, each placed after the one before, what a
// scan could not read said over its window, and the note of what was found
// over the last one.
void ShowScanResults(TVTrack& track, const TUnDeleteCDList& list) {
  // 0: nothing listed, 1: objects listed, 2: objects with extensions listed. Each window that
  // lists objects overwrites it, so the last such window decides.
  int result = 0;
  QWidget* first = nullptr;
  TLostWindowOpened last;
  int opened = 0;
  std::vector<std::pair<QWidget*, const TUnDeleteCD*>> unread;
  for (size_t i = 0; i < list.Count(); ++i) {
    // Without an open hook no windows and no warnings are shown.
    if (!LostWindowSeam().open) break;
    auto copy = std::make_unique<TFileCollection>();
    // A copy goes to the window, so each scan keeps its own Found.
    copy->AppendFrom(*list.Scan(i)->Found);
    const TLostWindowOpened w =
        LostWindowSeam().open(track, kWindowCaption + list.Name(i), std::move(copy), first, opened);
    // A window that failed to open adds no offset and becomes no anchor.
    if (!w.window) continue;
    if (!first) first = w.window;
    ++opened;
    last = w;
    if (w.listsObjects) result = w.hasExtensions ? 2 : 1;
    if (list.Scan(i)->UnreadBlocks > 0) unread.emplace_back(w.window, list.Scan(i));
  }
  // Blocks skipped silently would make an empty or short list look like all
  // the disc holds.
  for (const auto& [window, scan] : unread) {
    const TVolumeEntry* entry = track.Entry(scan->FolderId);
    // '?' stands in for the letter when the disc's entry is gone.
    ShowWarningBox(WindowRefOf(window), LostScanUnreadMessage(entry ? entry->Letter : '?', scan->UnreadBlocks),
                   kLostScanUnreadHelp);
  }
  // With no window open, no focus change and no found-files note.
  if (!last.window) return;
  if (last.listsObjects && LostWindowSeam().focusFirstItem) LostWindowSeam().focusFirstItem(last.window);
  if (result == 1)
    ShowMessageBoxOnce(WindowRefOf(last.window),
                       "Lost objects detected. You can try to browse through the found folders using^^\"New "
                       "Window\" command or just left double click them. To retrieve the files^^please use \"Copy "
                       "and Identify\", \"Send To\", \"Rescue\" commands or ^^drag-and-drop. Please click the Help "
                       "button for more details.",
                       mkApplication, mf::Ok | mf::Help, 1180, "DontShowFoundFilesMessage");
  else if (result == 2)
    ShowMessageBoxOnce(WindowRefOf(last.window),
                       "Lost objects detected. Some files have been preliminary identified at the scan.^^Please "
                       "select the files and use \"Copy and Identify\" command for complete^^identification. If "
                       "you know an original type, please apply \"Rename\",^^\"New Extension\", \"Send To\" and "
                       "\"Rescue\" commands.^^Click the Help button for more details.",
                       mkApplication, mf::Ok | mf::Help, 1180, "DontShowFoundFilesMessage");
}

}  // namespace

void TVTrack::ScanUDFDisc(TExplorerForm* window, const std::vector<TFolderId>& ids) {
  if (ids.empty()) return;
  // With this option checked, list files are loaded in place of scanning.
  if (OptionChecked(TOption::urLoadTableOfContents)) {
    LoadLostObjectTable(window, ids);
    return;
  }
  const TWindowRef owner = WindowRefOf(window);
  const bool forced = IsForcedScanSelected();
  // Declining the forced-scan question ends the command before any scan is built.
  if (forced && !ConfirmForcedScan(owner)) return;
  TUnDeleteCDList list(*this);
  AddScans(*this, list, owner, ids, forced);
  // Every disc was skipped or declined: nothing to run or show.
  if (list.Count() == 0) return;
  RunScans(*this, list, window, owner);
  ShowScanResults(*this, list);
}

void TVTrack::LoadLostObjectTable(TExplorerForm* window, const std::vector<TFolderId>& ids) {
  QWidget* owner = window;
  for (TFolderId id : ids) {
    TVolumeEntry* entry = Entry(id);
    // Discs that are not ready are skipped without asking for a file.
    if (!entry || !entry->Reader || !entry->Reader->IsDriveReady()) continue;
    std::string path;
    // A cancelled chooser or an empty path skips only this disc; the next one is still asked.
    if (!LostTableChooser()(owner, entry->Name, "LST",
                            "Load Table Of Contents of the found objects " + LetterText(*entry),
                            GetLastDestination(), path) ||
        path.empty())
      continue;
    // A FIFO or a device chosen in place of a list would be waited on, or read
    // without end: only a regular file is read.
    std::string why;
    std::ifstream file;
    if (platform::IsInputFile(path, why)) file.open(path, std::ios::binary);
    if (!file.is_open()) {
      ShowErrorBox(WindowRefOf(owner), "Can not open file: " + path, kLostObjectsHelp);
      continue;
    }
    // The chosen file's folder, with a trailing '/', becomes a recent destination.
    AddDestinationMru(std::filesystem::path(path).parent_path().string() + "/");
    auto collection = std::make_unique<TFileCollection>();
    ReadLostObjectTable(id, *collection, file);
    // Reading until end of file sets only the fail and eof bits; bad() means a real read error.
    if (file.bad()) {
      ShowErrorBox(WindowRefOf(owner), "Can not open file: " + path, kLostObjectsHelp);
      continue;
    }
    if (!LostWindowSeam().open) continue;
    const TLostWindowOpened w =
        LostWindowSeam().open(*this, kWindowCaption + LetterText(*entry), std::move(collection), nullptr, 0);
    if (w.window && w.listsObjects && LostWindowSeam().focusFirstItem) LostWindowSeam().focusFirstItem(w.window);
  }
}

}  // namespace vt
