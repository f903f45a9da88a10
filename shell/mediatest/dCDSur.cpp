/*
 * Shows the results of one drive's data surface test and digital audio quality test in a window
 * with two tabs, each holding a list and a verdict memo. ShowResults first hides both tabs, then
 * fills and shows only those whose bit is set in the test's entry flags, and selects the first tab
 * left visible. The help context follows the selected tab, set on show and on each tab change. The
 * constructor restores the stored placement or centres the window; the destructor stores placement
 * and column widths only when the window is in its normal state.
 */
#include "shell/mediatest/dCDSur.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "foundation/kCfgFile.h"
#include "foundation/kMsgService.h"
#include "foundation/kOptions.h"
#include "foundation/ui/dControl.h"
#include "foundation/ui/kSysUtilUi.h"
#include "operations/dNewTest.h"
#include "shell/explorer/dViewer.h"

namespace vt {

namespace {

constexpr int kDataHelp = 1540;
constexpr int kDaeHelp = 1541;
constexpr const char* kPlacementKey = "CDCapParams";
constexpr const char* kDataColumnsKey = "DataTracksSurfaceColumns";
constexpr const char* kDaeColumnsKey = "DAEQualitySurfaceColumns";
// Replaces the whole verdict on either page when that test was interrupted.
constexpr const char* kTerminated = "CD Surface Test was terminated.  No resume generated.";
// FramesAsMsf turns a frame count into bytes with it and passes it again as the unit, so 10 frames
// go in as 23520 bytes.
constexpr int32_t kFrame = 2352;
// The quality of a track whose test a sector the drive could not read ended.
constexpr const char* kUnreadableTrack = "Unreadable";

// Each column is a header text with a width; a width of 0 keeps the list's default width. Every
// header past the first is centred, the first only when centreFirst is set, and clicking a header
// does nothing.
QTreeWidget* MakeList(QWidget* parent, const char* name, const std::vector<std::pair<const char*, int>>& columns,
                      bool centreFirst) {
  auto* list = new QTreeWidget(parent);
  list->setObjectName(name);
  list->setRootIsDecorated(false);
  list->setColumnCount(int(columns.size()));
  QStringList labels;
  for (const auto& c : columns) labels << QString::fromUtf8(c.first);
  list->setHeaderLabels(labels);
  list->header()->setSectionsClickable(false);
  for (int i = 0; i < int(columns.size()); ++i) {
    if (columns[size_t(i)].second > 0) list->setColumnWidth(i, columns[size_t(i)].second);
    if (i > 0 || centreFirst) list->headerItem()->setTextAlignment(i, Qt::AlignCenter);
  }
  return list;
}

// Adds one row, filling columns left to right; every cell but the first is centred, so the track
// column stays left aligned behind the spaces the callers put before it.
void AddRow(QTreeWidget* list, const std::vector<std::string>& texts) {
  auto* item = new QTreeWidgetItem(list);
  for (int i = 0; i < int(texts.size()); ++i) {
    item->setText(i, QString::fromStdString(texts[size_t(i)]));
    if (i > 0) item->setTextAlignment(i, Qt::AlignCenter);
  }
}

std::string FramesAsMsf(int64_t frames) { return FormatBytesAsMsf(frames * kFrame, kFrame); }

}  // namespace

// Works in 64 bits so the multiplication by 100 cannot overflow. For example, 1000 tested with 30
// read and 20 sync errors gives 950 * 100 / 1000 = 95; 100 tested with 80 and 40 errors gives -20,
// which the clamp turns into 0.
std::string DaeQualityText(int32_t tested, int32_t readErrors, int32_t syncErrors) {
  if (tested == 0) return "No";
  const int64_t quality = (int64_t(tested) - readErrors - syncErrors) * 100 / tested;
  return std::to_string(std::clamp<int64_t>(quality, 0, 100));
}

// A top-level window that deletes itself when closed, so each set of results needs a new form.
TCDSurForm::TCDSurForm(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName("CDSurForm");
  setAttribute(Qt::WA_DeleteOnClose);
  CloseOnEscape(this);
  auto* layout = new QVBoxLayout(this);
  CDSurPageControl = new QTabWidget(this);
  CDSurPageControl->setObjectName("CDSurPageControl");
  layout->addWidget(CDSurPageControl);

  CDSurDataTracks = new QWidget;
  CDSurDataTracks->setObjectName("CDSurDataTracks");
  auto* dataLayout = new QVBoxLayout(CDSurDataTracks);
  CDSurDataTracksListView = MakeList(CDSurDataTracks, "CDSurDataTracksListView",
                                     {{"Track", 0}, {"Block", 100}, {"Time (MSF)", 100},
                                      {"Unreadable length detected", 220}, {"Comments", 150}},
                                     false);
  CDSurDataTracksMemo = new QPlainTextEdit(CDSurDataTracks);
  CDSurDataTracksMemo->setObjectName("CDSurDataTracksMemo");
  CDSurDataTracksMemo->setReadOnly(true);
  // The list gets three parts of the spare height and the memo one.
  dataLayout->addWidget(CDSurDataTracksListView, 3);
  dataLayout->addWidget(CDSurDataTracksMemo, 1);
  CDSurPageControl->addTab(CDSurDataTracks, "Unreadable zones on Data CD");

  CDSurDAEQuality = new QWidget;
  CDSurDAEQuality->setObjectName("CDSurDAEQuality");
  auto* daeLayout = new QVBoxLayout(CDSurDAEQuality);
  CDSurDAEQualityListView = MakeList(CDSurDAEQuality, "CDSurDAEQualityListView",
                                     {{"Track", 0}, {"Length Tested", 150}, {"Sync Errors", 100},
                                      {"Read Errors Length", 150}, {"Estimated Quality, %", 170}},
                                     false);
  CDSurDAEQualityMemo = new QPlainTextEdit(CDSurDAEQuality);
  CDSurDAEQualityMemo->setObjectName("CDSurDAEQualityMemo");
  CDSurDAEQualityMemo->setReadOnly(true);
  daeLayout->addWidget(CDSurDAEQualityListView, 3);
  daeLayout->addWidget(CDSurDAEQualityMemo, 1);
  CDSurPageControl->addTab(CDSurDAEQuality, "DAE Quality");

  CDSurStatusPanel = new QWidget(this);
  CDSurStatusPanel->setObjectName("CDSurStatusPanel");
  auto* buttons = new QHBoxLayout(CDSurStatusPanel);
  buttons->addStretch(1);
  CDSurOKButton = new QPushButton("OK", CDSurStatusPanel);
  CDSurOKButton->setObjectName("CDSurOKButton");
  CDSurHelpButton = new QPushButton("&Help", CDSurStatusPanel);
  CDSurHelpButton->setObjectName("CDSurHelpButton");
  buttons->addWidget(CDSurOKButton);
  buttons->addWidget(CDSurHelpButton);
  layout->addWidget(CDSurStatusPanel);

  connect(CDSurOKButton, &QPushButton::clicked, this, &QWidget::close);
  connect(CDSurHelpButton, &QPushButton::clicked, this, [this] { MessageService().ShowHelp(helpContext_); });
  ShowHelpOnF1Key(this, [this] { return helpContext_; });
  connect(CDSurPageControl, &QTabWidget::currentChanged, this, [this] { PageChanged(); });

  // This size holds only when no placement is stored; RestoreWindowPlacement returning false means
  // the window is centred instead.
  resize(760, 420);
  if (!RestoreWindowPlacement(this, kPlacementKey)) CentreOnScreen(this);
}

TCDSurForm::~TCDSurForm() {
  // A maximised, minimised or full-screen window saves nothing, so the stored geometry and column
  // widths always come from a normal-state window.
  if (windowState() != Qt::WindowNoState) return;
  StoreWindowPlacement(this, kPlacementKey);
  SaveListViewColumns(CDSurDataTracksListView, kDataColumnsKey);
  SaveListViewColumns(CDSurDAEQualityListView, kDaeColumnsKey);
}

void TCDSurForm::showEvent(QShowEvent* event) {
  // Sets the help context for whichever tab is current when the window first appears, before any
  // tab change is reported.
  QWidget::showEvent(event);
  PageChanged();
}

void TCDSurForm::PageChanged() {
  helpContext_ = CDSurPageControl->currentWidget() == CDSurDAEQuality ? kDaeHelp : kDataHelp;
}

void TCDSurForm::ShowResults(TCDMediaTest* test) {
  // Both pages read track numbers through the test's reader, so nothing is filled without one.
  if (!test || !test->Reader) return;
  const uint32_t flags = test->EntryFlags();
  // Hiding the tab first keeps a page whose bit is clear hidden; a wanted page becomes visible
  // only if its filler returns true.
  auto fill = [&](QWidget* page, bool wanted, bool (TCDSurForm::*filler)(TCDMediaTest&)) {
    const int index = CDSurPageControl->indexOf(page);
    CDSurPageControl->setTabVisible(index, false);
    if (!wanted) return;
    CDSurPageControl->setTabVisible(index, (this->*filler)(*test));
  };
  // Bit 1 picks the data page and bit 2 the audio page, so flags 3 show both and flags 2 show only
  // the audio page.
  fill(CDSurDataTracks, flags & 1, &TCDSurForm::FillDataPage);
  fill(CDSurDAEQuality, flags & 2, &TCDSurForm::FillDaePage);
  // If no tab is visible, the current index is left as it was.
  for (int i = 0; i < CDSurPageControl->count(); ++i)
    if (CDSurPageControl->isTabVisible(i)) {
      CDSurPageControl->setCurrentIndex(i);
      break;
    }
  PageChanged();
}

bool TCDSurForm::FillDataPage(TCDMediaTest& test) {
  CDSurDataTracksListView->clear();
  LoadListViewColumns(CDSurDataTracksListView, kDataColumnsKey);
  TCDReader& reader = *test.Reader;
  int64_t total = 0;
  // Adds one row per unreadable zone of one surface record: the start block, that block as MSF,
  // and the zone length as MSF. The track number is the zero-based index from FindTrack plus one,
  // so index 2 shows as "   03". A missing record adds no rows.
  auto rowsOf = [&](int index) {
    const TSurfaceRecord* record = test.Surface(index);
    if (!record) return;
    const std::string track = "   " + FormatTwoDigits(reader.FindTrack(record->Start) + 1);
    for (const TScanZone& zone : test.SurfaceZones(index))
      AddRow(CDSurDataTracksListView,
             {track, std::to_string(zone.first), FormatLbaAsMsf(zone.first), FramesAsMsf(zone.count), ""});
  };
  // With the option at 0, every surface that has zones is listed and their zone counts are summed;
  // otherwise only the reader's current volume is listed and the total is its count alone.
  if (OptionValue(TOption::TestPageCheckSurfaceIn) == 0) {
    for (int i = 0; i < test.SurfaceCount(); ++i) {
      if (test.SurfaceZoneCount(i) == 0) continue;
      rowsOf(i);
      total += test.SurfaceZoneCount(i);
    }
  } else {
    const int current = reader.GetCurrentReader();
    rowsOf(current);
    total = test.SurfaceZoneCount(current);
  }
  QStringList memo;
  // The checks run in order, so no tested surface wins over an interruption, which wins over the
  // verdict; SurfaceCount counts all surfaces even when only one volume is listed.
  if (test.SurfaceCount() == 0) {
    memo << "No data tracks tested";
  } else if (test.IsSurfaceInterrupted()) {
    memo << kTerminated;
  } else {
    memo << QString::fromStdString("Scan Ratio selected: " + GetScanRatioText());
    // A volume that claims more than its track holds was scanned as far as
    // the track goes, as the file-system report says of it.
    for (int v = 0; v < reader.ReaderCount(); ++v)
      if (const TSurfaceRecord* record = test.Surface(v);
          record && record->Result != ssNothingScanned && record->Claimed > record->Scanned)
        memo << QString::fromStdString(SuspiciousVolumeSizeText(record->Claimed, record->Scanned));
    // The verdict rests only on the total, so a single zone makes the disc read as bad.
    memo << QString::fromStdString("Total unreadable zones detected: " + std::to_string(total))
         << (total != 0 ? "Disc seems to be a bad CD (with unreadable zones)"
                        : "Disc seems to be a normal CD (without unreadable zones)");
  }
  CDSurDataTracksMemo->setPlainText(memo.join('\n'));
  // Always true, so the page is shown whenever its flag bit is set.
  return true;
}

bool TCDSurForm::FillDaePage(TCDMediaTest& test) {
  CDSurDAEQualityListView->clear();
  LoadListViewColumns(CDSurDAEQualityListView, kDaeColumnsKey);
  TCDReader& reader = *test.Reader;
  int64_t readErrors = 0, syncErrors = 0;
  std::string unreadable;  // the tracks whose test a sector the drive could not read ended
  for (int i = 0; i < test.DaeCount(); ++i) {
    // One row per tested audio track, with the tested length and the read error length both shown
    // as MSF.
    const int32_t tested = test.DaeTested(i), read = test.DaeReadErrors(i), sync = test.DaeSyncErrors(i);
    const std::string number = FormatTwoDigits(reader.FindTrack(test.DaeStart(i)) + 1);
    AddRow(CDSurDAEQualityListView,
           {"   " + number, FramesAsMsf(tested), std::to_string(sync), FramesAsMsf(read),
            test.DaeFailed(i) ? kUnreadableTrack : DaeQualityText(tested, read, sync)});
    // Builds a comma-separated list, so failed tracks 3 and 7 give "03, 07".
    if (test.DaeFailed(i)) unreadable += (unreadable.empty() ? "" : ", ") + number;
    readErrors += read;
    syncErrors += sync;
  }
  QStringList memo;
  if (test.DaeCount() == 0) {
    memo << "No audio tracks tested";
  } else if (test.IsDaeInterrupted()) {
    memo << kTerminated;
  } else {
    memo << QString::fromStdString("Scan Ratio selected: " + GetScanRatioText());
    if (!unreadable.empty()) memo << QString::fromStdString("Audio tracks with unreadable sectors: " + unreadable);
    // The advice depends on which totals are non-zero: both give the full correction advice;
    // neither gives a verdict that turns bad only if some track failed; sync errors alone give
    // jitter advice; read errors alone give read-error advice.
    if (readErrors != 0 && syncErrors != 0)
      memo << "To extract some audio tracks correctly you should use extractor (ripper) with dynamic "
              "synchronization, \"jitter\" correction and read errors detection and correction. For Vantorel, "
              "please set DAE method to Dynamic sync on the Audio Extraction Tab in the Preferences dialog.";
    else if (readErrors == 0 && syncErrors == 0)
      memo << (unreadable.empty() ? "Disc seems to be a normal CD (tracks may be extracted without any problems)"
                                  : "Disc seems to be a bad CD (with unreadable zones)");
    else if (syncErrors != 0)
      memo << "To extract some audio tracks correctly you should use extractor (ripper) with dynamic "
              "synchronization and \"jitter\" correction. For Vantorel, please set DAE method to Dynamic sync on "
              "the Audio Extraction Tab in the Preferences dialog.";
    else
      memo << "To extract some audio tracks correctly you should use extractor (ripper) with correction of read "
              "errors. For Vantorel, please set DAE method to Dynamic sync on the Audio Extraction Tab in the "
              "Preferences dialog.";
  }
  CDSurDAEQualityMemo->setPlainText(memo.join('\n'));
  return true;
}

}  // namespace vt
