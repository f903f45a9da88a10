// The Test CD Media command of the coordinator: one media test per chosen
// drive (UDF discs refused), all run in one progress dialog, then the result
// windows of every test that ran to its end, cascaded.
#include <QPointer>

#include "foundation/kOptions.h"
#include "foundation/ui/kDialogs.h"
#include "foundation/ui/kSysUtilUi.h"
#include "operations/dNewTest.h"
#include "shell/coordinator/VolTrack.h"
#include "shell/explorer/Explorer.h"
#include "shell/explorer/dViewer.h"
#include "shell/mediatest/dCDFS.h"
#include "shell/mediatest/dCDSur.h"

namespace vt {

namespace {

constexpr int kCascadeStep = 24;
constexpr int kUdfRefusedHelp = 1605;
constexpr uint32_t kEntryData = 1;

// Every tested reader leaves quick reading, also when the run fails.
class TQuickReadScope {
 public:
  TQuickReadScope() = default;
  ~TQuickReadScope() {
    for (TCDReader* r : readers_) r->SetQuickRead(false);
  }
  TQuickReadScope(const TQuickReadScope&) = delete;
  TQuickReadScope& operator=(const TQuickReadScope&) = delete;
  void Add(TCDReader* reader) {
    reader->SetQuickRead(true);
    readers_.push_back(reader);
  }

 private:
  std::vector<TCDReader*> readers_;
};

// One test per drive of the selection with a disc; a UDF disc is refused.
void AddTests(TVTrack& track, TCDMediaTestList& list, TQuickReadScope& quick, TWindowRef owner,
              const std::vector<TFolderId>& ids) {
  for (TFolderId id : ids) {
    TVolumeEntry* entry = track.Entry(id);
    if (!entry || !entry->Reader) continue;
    if (entry->Reader->GetFileSystemKind() == 2) {
      ShowErrorBox(owner, kMediaTestUdfText, kUdfRefusedHelp);
      continue;
    }
    quick.Add(entry->Reader);
    list.Add(std::string(1, entry->Letter) + ":", std::make_unique<TCDMediaTest>(track, id, entry->Reader));
  }
}

// Shows the result windows, each one cascaded from the first, and keeps them
// among the coordinator's result windows.
class TResultCascade {
 public:
  explicit TResultCascade(TVTrack& track) : track_(track) {
    std::erase_if(track_.ResultWindows, [](const QPointer<QWidget>& w) { return w.isNull(); });
  }
  void Place(QWidget* form) {
    if (!opened_.empty()) {
      const QPoint first = opened_.front()->pos();
      const int shift = kCascadeStep * int(opened_.size());
      form->move(first.x() + shift, first.y() + shift);
    }
    form->show();
    opened_.push_back(form);
    track_.ResultWindows.push_back(form);
  }

 private:
  TVTrack& track_;
  std::vector<QWidget*> opened_;
};

// The file-system test's windows of one test: one per session reported
// (all sessions, or the current one, as TestPageCheckFileSystemIn says).
void ShowFileSystemResults(TVTrack& track, TCDMediaTest* test, const std::string& letter, TResultCascade& cascade) {
  const TFolderId id = test->VolumeEntryId;
  const int32_t sessions = track.GetSessionCount(id);
  std::vector<int> indexes;
  if (OptionValue(TOption::TestPageCheckFileSystemIn) == 0) {
    for (int s = 0; s < sessions; ++s)
      if (test->GetSessionReport(s)) indexes.push_back(s);
  } else if (test->GetSessionReport(test->Reader->GetCurrentReader())) {
    indexes.push_back(test->Reader->GetCurrentReader());
  }
  for (int s : indexes) {
    auto* form = new TCDFSForm(test->Reader, [&track](TFolderId f) { return track.GetFolderPath(f); });
    form->setWindowTitle(QString::fromStdString(
        sessions < 2 ? "CD File System Test, disc inserted into the drive " + letter
                     : "CD File System Test, session #" + FormatTwoDigits(s + 1) + ", " +
                           "disc inserted into the drive " + letter));
    form->ShowReport(s, sessions, test->GetSessionReport(s), id);
    cascade.Place(form);
  }
}

// The result windows of every test that ran to its end.
void ShowResults(TVTrack& track, const TCDMediaTestList& list) {
  TResultCascade cascade(track);
  for (size_t i = 0; i < list.Count(); ++i) {
    TCDMediaTest* test = list.Test(i);
    if (!test->Running) continue;
    const std::string letter = list.Name(i);
    if (OptionChecked(TOption::TestPageFileSystemTestIncludedCfgCheckBox) &&
        (track.GetEntryFlags(test->VolumeEntryId) & kEntryData))
      ShowFileSystemResults(track, test, letter, cascade);
    if (OptionChecked(TOption::TestPageSurfaceTestIncludedCfgCheckBox)) {
      auto* form = new TCDSurForm;
      form->setWindowTitle(QString::fromStdString("CD Surface Test Results, disc inserted into the drive " + letter));
      form->ShowResults(test);
      cascade.Place(form);
    }
  }
}

}  // namespace

uint32_t TVTrack::GetEntryFlags(TFolderId id) { return std::as_const(*this).GetEntryFlags(id); }

void TVTrack::TestMedia(TExplorerForm* window, const std::vector<TFolderId>& ids) {
  if (ids.empty()) return;
  const TWindowRef owner = WindowRefOf(window);
  if (!IsAnyTestIncluded()) {
    ShowErrorBox(owner, kNoTestIncludedMessage, 1410);
    return;
  }
  TCDMediaTestList list(*this);
  TQuickReadScope quick;
  AddTests(*this, list, quick, owner, ids);
  if (list.Count() == 0) return;
  {
    TOperationScope scope(*this);
    try {
      list.Run(owner);
    } catch (const EStreamError&) {
      list.Cancelled = true;
    }
  }
  if (list.Cancelled) return;
  ShowResults(*this, list);
}

}  // namespace vt
