// The Test CD Media command of the coordinator: one media test per chosen
// drive (UDF discs refused), all run in one progress dialog, then the result
// windows of every test that ran to its end, cascaded.
#include <QPointer>

#include "foundation/kOptions.h"
#include "foundation/ui/kDialogs.h"
#include "foundation/ui/kSysUtilUi.h"
#include "operations/dNewTest.h"
#include "shell/Explorer.h"
#include "shell/VolTrack.h"
#include "shell/dCDFS.h"
#include "shell/dCDSur.h"
#include "shell/dViewer.h"

namespace vt {

namespace {

// Each result window after the first moves this many pixels right and down for every window
// already opened, measured from the first one's position, so the third window sits 48 pixels off.
constexpr int kCascadeStep = 24;
// This bit of GetEntryFlags must be set for file system reports to open; an entry without it gets
// at most the surface window.
constexpr uint32_t kEntryData = 1;

}  // namespace

// Forwards to the const overload, and std::as_const is what makes the call pick that overload
// instead of this one again.
uint32_t TVTrack::GetEntryFlags(TFolderId id) { return std::as_const(*this).GetEntryFlags(id); }

void TVTrack::TestMedia(TExplorerForm* window, const std::vector<TFolderId>& ids) {
  if (ids.empty()) return;
  const TWindowRef owner = WindowRefOf(window);
  // Refuses the whole run when the settings include no test, before any reader is switched to
  // quick reading.
  if (!IsAnyTestIncluded()) {
    ShowErrorBox(owner,
                 "The program can not run CD Media Test. Please check the settings^^on the CD Media Page in the "
                 "Preferences dialog and try again",
                 1410);
    return;
  }
  TCDMediaTestList list(*this);
  std::vector<TCDReader*> tested;
  // Every tested reader leaves quick reading, also when the run fails.
  struct TRestore {
    std::vector<TCDReader*>& readers;
    ~TRestore() {
      for (TCDReader* r : readers) r->SetQuickRead(false);
    }
  } restore{tested};
  for (TFolderId id : ids) {
    TVolumeEntry* entry = Entry(id);
    if (!entry || !entry->Reader) continue;
    // A reader reporting file system kind 2 gets the UDF refusal box and is skipped, so the other
    // chosen drives still run.
    if (entry->Reader->GetFileSystemKind() == 2) {
      ShowErrorBox(owner, "CD Media Test is not available^^for the discs with UDF filesystem", 1605);
      continue;
    }
    // Quick reading is set and the reader recorded in tested together, so TRestore turns it off
    // again on every way out of this method.
    entry->Reader->SetQuickRead(true);
    tested.push_back(entry->Reader);
    // Each test is named by its drive letter and a colon, for example "D:", and that name later
    // goes into the window titles.
    list.Add(std::string(1, entry->Letter) + ":", std::make_unique<TCDMediaTest>(*this, id, entry->Reader));
  }
  // Nothing runs when every entry was missing, readerless or refused.
  if (list.Count() == 0) return;
  {
    // The operation scope covers only the run and ends before any result window opens; an
    // exception from the run is treated as a cancel, so no windows open.
    TOperationScope scope(*this);
    try {
      list.Run(owner);
    } catch (...) {
      list.Cancelled = true;
    }
  }
  if (list.Cancelled) return;

  // Drops entries whose windows were already closed (null QPointers) before new ones are added.
  std::erase_if(ResultWindows, [](const QPointer<QWidget>& w) { return w.isNull(); });
  std::vector<QWidget*> opened;
  auto place = [&](QWidget* form) {
    if (!opened.empty()) {
      const QPoint first = opened.front()->pos();
      const int shift = kCascadeStep * int(opened.size());
      form->move(first.x() + shift, first.y() + shift);
    }
    form->show();
    opened.push_back(form);
    ResultWindows.push_back(form);
  };
  for (size_t i = 0; i < list.Count(); ++i) {
    TCDMediaTest* test = list.Test(i);
    // A test whose Running flag is clear opens no window.
    if (!test->Running) continue;
    const TFolderId id = test->VolumeEntryId;
    const std::string letter = list.Name(i);
    if (OptionChecked(TOption::TestPageFileSystemTestIncludedCfgCheckBox) && (GetEntryFlags(id) & kEntryData)) {
      const int32_t sessions = GetSessionCount(id);
      std::vector<int> indexes;
      // Option value 0 shows every session that has a report; any other value shows only the
      // reader's current session, and only when that session has a report.
      if (OptionValue(TOption::TestPageCheckFileSystemIn) == 0) {
        for (int s = 0; s < sessions; ++s)
          if (test->GetSessionReport(s)) indexes.push_back(s);
      } else if (test->GetSessionReport(test->Reader->GetCurrentReader())) {
        indexes.push_back(test->Reader->GetCurrentReader());
      }
      for (int s : indexes) {
        // Each form gets a callback that turns folder ids into paths through this coordinator.
        auto* form = new TCDFSForm(test->Reader, [this](TFolderId f) { return GetFolderPath(f); });
        // With one session the title names only the drive; with two or more it also names the
        // session, numbered from 1 by FormatTwoDigits(s + 1).
        form->setWindowTitle(QString::fromStdString(
            sessions < 2 ? "CD File System Test, disc inserted into the drive " + letter
                         : "CD File System Test, session #" + FormatTwoDigits(s + 1) + ", " +
                               "disc inserted into the drive " + letter));
        form->ShowReport(s, sessions, test->GetSessionReport(s), id);
        place(form);
      }
    }
    // The surface window opens for each test that passed the Running check whenever its option is
    // checked, also for entries without the data flag.
    if (OptionChecked(TOption::TestPageSurfaceTestIncludedCfgCheckBox)) {
      auto* form = new TCDSurForm;
      form->setWindowTitle(QString::fromStdString("CD Surface Test Results, disc inserted into the drive " + letter));
      form->ShowResults(test);
      place(form);
    }
  }
}

}  // namespace vt
