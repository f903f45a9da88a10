#include "shell/mediatest/dCDFS.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "disc/reader/dCdRead.h"
#include "foundation/kCfgFile.h"
#include "foundation/kMsgService.h"
#include "foundation/kOptions.h"
#include "foundation/kSysUtil.h"
#include "foundation/ui/dControl.h"
#include "foundation/ui/kSysUtilUi.h"
#include "operations/dFSReport.h"
#include "shell/explorer/dViewer.h"

namespace vt {

namespace {

constexpr const char* kPlacementKey = "CDFSParams";
constexpr int kGeneralHelp = 1542;
constexpr int kDetailsMinimum = 90;

QTreeWidget* MakeList(QWidget* parent, const char* name,
                      const std::vector<std::tuple<const char*, int, Qt::Alignment>>& columns) {
  auto* list = new QTreeWidget(parent);
  list->setObjectName(name);
  list->setRootIsDecorated(false);
  list->setColumnCount(int(columns.size()));
  QStringList labels;
  for (const auto& c : columns) labels << QString::fromUtf8(std::get<0>(c));
  list->setHeaderLabels(labels);
  list->header()->setSectionsClickable(false);
  for (int i = 0; i < int(columns.size()); ++i) {
    list->setColumnWidth(i, std::get<1>(columns[size_t(i)]));
    list->headerItem()->setTextAlignment(i, std::get<2>(columns[size_t(i)]));
  }
  return list;
}

QTreeWidgetItem* AddRow(QTreeWidget* list, const std::vector<std::string>& texts) {
  auto* item = new QTreeWidgetItem(list);
  for (int i = 0; i < int(texts.size()) && i < list->columnCount(); ++i) {
    item->setText(i, QString::fromStdString(texts[size_t(i)]));
    item->setTextAlignment(i, Qt::Alignment(list->headerItem()->textAlignment(i)));
  }
  return item;
}

QWidget* Page(QTabWidget* control, const char* name, const char* caption, QTreeWidget** list, const char* listName) {
  auto* page = new QWidget;
  page->setObjectName(name);
  auto* layout = new QVBoxLayout(page);
  *list = MakeList(page, listName, {{"Field Name", 200, Qt::AlignLeft}, {"Content", 420, Qt::AlignLeft}});
  layout->addWidget(*list);
  control->addTab(page, caption);
  return page;
}

// Two lines a row: label and value.
void FillListViewFromStrings(QTreeWidget* list, const std::vector<std::string>& lines) {
  for (size_t i = 0; i + 1 < lines.size(); i += 2) AddRow(list, {lines[i], lines[i + 1]});
  if (lines.size() % 2) AddRow(list, {lines.back()});
}

}  // namespace

TCDFSForm::TCDFSForm(TCDReader* reader, std::function<std::string(TFolderId)> folderPath, QWidget* parent)
    : QWidget(parent, Qt::Window), reader_(reader), folderPath_(std::move(folderPath)) {
  setObjectName("CDFSForm");
  setAttribute(Qt::WA_DeleteOnClose);
  CloseOnEscape(this);
  auto* layout = new QVBoxLayout(this);
  CDFSPageControl = new QTabWidget(this);
  CDFSPageControl->setObjectName("CDFSPageControl");
  layout->addWidget(CDFSPageControl);
  BuildGeneralPage();
  CDFS_ISO = Page(CDFSPageControl, "CDFS_ISO", "ISO Volume", &CDFS_ISOVolumeListView, "CDFS_ISOVolumeListView");
  CDFS_Joliet =
      Page(CDFSPageControl, "CDFS_Joliet", "Joliet Volume", &CDFS_JolietVolumeListView, "CDFS_JolietVolumeListView");
  BuildBadFoldersPage();
  BuildButtons(layout);
  connect(CDFSPageControl, &QTabWidget::currentChanged, this, [this] { PageChanged(); });
  RestorePlacement();
  if (OptionValue(TOption::TestPageShowFileDetailsCfgCheckBox) == 0) CDFSGeneralFileDetailsPanel->hide();
}

// The report's text above the list of the files in the unreadable sectors, split.
void TCDFSForm::BuildGeneralPage() {
  CDFSGeneralInfo = new QWidget;
  CDFSGeneralInfo->setObjectName("CDFSGeneralInfo");
  auto* generalLayout = new QVBoxLayout(CDFSGeneralInfo);
  CDFSGeneralMainPanel = new QWidget(CDFSGeneralInfo);
  CDFSGeneralMainPanel->setObjectName("CDFSGeneralMainPanel");
  generalLayout->addWidget(CDFSGeneralMainPanel);
  auto* mainLayout = new QVBoxLayout(CDFSGeneralMainPanel);
  mainLayout->setContentsMargins(0, 0, 0, 0);
  CDFSGeneralSplitter = new QSplitter(Qt::Vertical, CDFSGeneralMainPanel);
  CDFSGeneralSplitter->setObjectName("CDFSGeneralSplitter");
  mainLayout->addWidget(CDFSGeneralSplitter);
  CDFSGeneralMemoPanel = new QWidget;
  CDFSGeneralMemoPanel->setObjectName("CDFSGeneralMemoPanel");
  auto* memoLayout = new QVBoxLayout(CDFSGeneralMemoPanel);
  memoLayout->setContentsMargins(0, 0, 0, 0);
  CDFSGeneralMemo = new QPlainTextEdit(CDFSGeneralMemoPanel);
  CDFSGeneralMemo->setObjectName("CDFSGeneralMemo");
  CDFSGeneralMemo->setReadOnly(true);
  memoLayout->addWidget(CDFSGeneralMemo);
  CDFSGeneralFileDetailsPanel = new QWidget;
  CDFSGeneralFileDetailsPanel->setObjectName("CDFSGeneralFileDetailsPanel");
  CDFSGeneralFileDetailsPanel->setMinimumHeight(kDetailsMinimum);
  auto* detailsLayout = new QVBoxLayout(CDFSGeneralFileDetailsPanel);
  detailsLayout->setContentsMargins(0, 0, 0, 0);
  CDFSGeneralFileDetailsListView =
      MakeList(CDFSGeneralFileDetailsPanel, "CDFSGeneralFileDetailsListView",
               {{"Name", 100, Qt::AlignLeft}, {"Block", 100, Qt::AlignRight}, {"Size", 100, Qt::AlignRight},
                {"Path", 200, Qt::AlignLeft}, {"Comments", 120, Qt::AlignLeft}});
  detailsLayout->addWidget(CDFSGeneralFileDetailsListView);
  CDFSGeneralSplitter->addWidget(CDFSGeneralMemoPanel);
  CDFSGeneralSplitter->addWidget(CDFSGeneralFileDetailsPanel);
  CDFSGeneralSplitter->setChildrenCollapsible(false);
  CDFSPageControl->addTab(CDFSGeneralInfo, "General");
}

void TCDFSForm::BuildBadFoldersPage() {
  CDFSBadFolders = new QWidget;
  CDFSBadFolders->setObjectName("CDFSBadFolders");
  auto* badLayout = new QVBoxLayout(CDFSBadFolders);
  CDFSBadFoldersListView = MakeList(CDFSBadFolders, "CDFSBadFoldersListView",
                                    {{"   Block", 100, Qt::AlignLeft}, {"Time (MSF)", 100, Qt::AlignCenter},
                                     {"Name", 150, Qt::AlignLeft}, {"Path", 270, Qt::AlignLeft}});
  CDFSBadFoldersMemo = new QPlainTextEdit(CDFSBadFolders);
  CDFSBadFoldersMemo->setObjectName("CDFSBadFoldersMemo");
  CDFSBadFoldersMemo->setReadOnly(true);
  badLayout->addWidget(CDFSBadFoldersListView, 3);
  badLayout->addWidget(CDFSBadFoldersMemo, 1);
  CDFSPageControl->addTab(CDFSBadFolders, "Unreadable Folders");
}

void TCDFSForm::BuildButtons(QVBoxLayout* layout) {
  CDFSStatusPanel = new QWidget(this);
  CDFSStatusPanel->setObjectName("CDFSStatusPanel");
  auto* buttons = new QHBoxLayout(CDFSStatusPanel);
  buttons->addStretch(1);
  CDFSOKButton = new QPushButton("OK", CDFSStatusPanel);
  CDFSOKButton->setObjectName("CDFSOKButton");
  CDFSHelpButton = new QPushButton("&Help", CDFSStatusPanel);
  CDFSHelpButton->setObjectName("CDFSHelpButton");
  buttons->addWidget(CDFSOKButton);
  buttons->addWidget(CDFSHelpButton);
  layout->addWidget(CDFSStatusPanel);

  connect(CDFSOKButton, &QPushButton::clicked, this, &QWidget::close);
  connect(CDFSHelpButton, &QPushButton::clicked, this, [this] { MessageService().ShowHelp(helpContext_); });
  ShowHelpOnF1Key(this, [this] { return helpContext_; });
}

// The stored place and splitter position, or centred at the default size.
void TCDFSForm::RestorePlacement() {
  resize(700, 460);
  int32_t v[5] = {};
  if (ConfigFile && ConfigFile->ReadIntegers(kPlacementKey, v, 5) == 5 && v[2] > 0 && v[3] > 0) {
    setGeometry(QRect(PositionFromStored(v[0], v[1]), QSize(v[2], v[3])));
    KeepWindowOnScreen(this, QSize(v[2], v[3]));
    if (v[4] > 0) CDFSGeneralSplitter->setSizes({std::max(1, v[3] - v[4]), v[4]});
  } else {
    CentreOnScreen(this);
  }
}

TCDFSForm::~TCDFSForm() {
  if (windowState() != Qt::WindowNoState) return;
  const QPoint at = StoredPosition(this, geometry().topLeft());
  int32_t details = 0;
  if (CDFSGeneralFileDetailsPanel->isVisibleTo(this)) {
    const int32_t height = CDFSGeneralFileDetailsPanel->height();
    if (height > 0 && height < CDFSGeneralMainPanel->height() - CDFSGeneralSplitter->handleWidth()) details = height;
  }
  const QSize size = SizeToStore(this);
  const int32_t v[5] = {at.x(), at.y(), size.width(), size.height(), details};
  if (ConfigFile) ConfigFile->WriteIntegers(kPlacementKey, v, 5);
  SaveListViewColumns(CDFSBadFoldersListView, "BadFoldersColumns");
  SaveListViewColumns(CDFS_ISOVolumeListView, "IsoVolumeColumns");
  SaveListViewColumns(CDFS_JolietVolumeListView, "JolietVolumeColumns");
  SaveListViewColumns(CDFSGeneralFileDetailsListView, "FileDetailsColumns");
}

void TCDFSForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  PageChanged();
}

void TCDFSForm::PageChanged() {
  QWidget* page = CDFSPageControl->currentWidget();
  helpContext_ = page == CDFS_ISO ? 1543 : page == CDFS_Joliet ? 1544 : page == CDFSBadFolders ? 1545 : kGeneralHelp;
}

void TCDFSForm::ShowReport(int sessionIndex, int sessionCount, TFileSystemSessionReport* report, TFolderId) {
  if (!report) return;
  const int bad = CDFSPageControl->indexOf(CDFSBadFolders);
  CDFSPageControl->setTabVisible(bad, FillBadFolders(*report));
  FillDescriptor(*report, true);
  CDFSPageControl->setTabVisible(CDFSPageControl->indexOf(CDFS_ISO), report->HasPrimary());
  FillDescriptor(*report, false);
  CDFSPageControl->setTabVisible(CDFSPageControl->indexOf(CDFS_Joliet), report->HasJoliet());
  FillGeneral(sessionIndex, sessionCount, *report);
  CDFSPageControl->setCurrentIndex(0);
  PageChanged();
}

bool TCDFSForm::FillBadFolders(TFileSystemSessionReport& report) {
  CDFSBadFoldersListView->clear();
  LoadListViewColumns(CDFSBadFoldersListView, "BadFoldersColumns");
  if (!report.Valid) return true;
  for (int32_t i = 0; i < report.UnreadableFolderCount(); ++i) {
    const int32_t sector = report.GetUnreadableFolderSector(i);
    const std::string path = report.GetUnreadableFolderPath(i);
    std::string name, parent;
    if (path.size() < 4) {
      name = "\"Root folder\"";
    } else {
      const std::string folder = RemoveTrailingBackslash(path);
      const size_t slash = folder.rfind('\\');
      name = slash == std::string::npos ? folder : folder.substr(slash + 1);
      parent = slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
    }
    AddRow(CDFSBadFoldersListView, {"   " + std::to_string(sector), FormatLbaAsMsf(sector), name, parent});
  }
  QStringList memo;
  if (report.Terminated) {
    memo << "File System Test was terminated.  No resume generated.";
  } else if (report.UnreadableFolderCount() > 0) {
    memo << QString::fromStdString("Total unreadable folders detected: " +
                                   std::to_string(report.UnreadableFolderCount()))
         << "Disc (session) seems to have unreadable folders. Some CD objects (folders,files) may be not "
            "accessible while managing this disc.";
  } else {
    memo << "The disc (session) seems to have File System without unreadable folders";
  }
  // Folders read whole whose records were damaged in part.
  if (!report.Terminated && !report.DamagedFolders.empty()) {
    int64_t records = 0;
    for (const auto& folder : report.DamagedFolders) {
      records += folder.skipped;
      memo << QString::fromStdString("The folder " + folder.path + " holds " + std::to_string(folder.skipped) +
                                     (folder.skipped == 1 ? " damaged record" : " damaged records") +
                                     ", left out of its listing.");
    }
    memo << QString::fromStdString("Total damaged records detected: " + std::to_string(records));
  }
  CDFSBadFoldersMemo->setPlainText(memo.join('\n'));
  return true;
}

void TCDFSForm::FillDescriptor(TFileSystemSessionReport& report, bool primary) {
  QTreeWidget* list = primary ? CDFS_ISOVolumeListView : CDFS_JolietVolumeListView;
  std::vector<std::string>& lines = primary ? isoLines_ : jolietLines_;
  list->clear();
  LoadListViewColumns(list, primary ? "IsoVolumeColumns" : "JolietVolumeColumns");
  report.FormatDescriptor(primary, &lines);
  FillListViewFromStrings(list, lines);
}

void TCDFSForm::FillGeneral(int sessionIndex, int sessionCount, TFileSystemSessionReport& report) {
  QStringList memo;
  auto line = [&](const std::string& text) { memo << QString::fromStdString(text); };
  line("TOC's track number is " + FormatTwoDigits(report.TrackIndex + 1) + ".");
  CDFSGeneralFileDetailsListView->clear();
  if (!report.Valid) {
    line("This session seems to be invalid one, no any volume descriptor(s) read and verified correctly.");
    CDFSGeneralMemo->setPlainText(memo.join('\n'));
    return;
  }
  line(report.TerminatorSeen ? "The sequence of volume descriptors ends of terminated descriptor."
                             : "Terminated volume descriptor is not found.");
  if (report.HasPrimary() && report.HasJoliet())
    line("The track contains data in ISO-9660 format and also contains Joliet format directory information.");
  else if (report.HasPrimary())
    line("The track contains data in ISO-9660 format.");
  if (report.JolietLostAt >= 0)
    line("The volume descriptor at sector " + std::to_string(report.JolietLostAt) +
         " could not be read or is damaged: the long (Joliet) names it may describe are lost, and the ISO-9660 "
         "names are used.");
  const std::string volumeId = report.GetVolumeId();
  line(volumeId.empty() ? "The volume identifier is blank. This may cause some problems."
                        : "The volume identifier is \"" + volumeId + "\".");
  if (const std::string app = report.GetApplicationId(); !app.empty())
    line("The track has an application identifier of \"" + app + "\".");
  const int32_t size = report.GetVolumeSpaceSize();
  if (report.AreaLength < size)
    line(SuspiciousVolumeSizeText(size, report.AreaLength));
  else
    line("Volume size is " + std::to_string(size) + " blocks.");
  if (report.GetLPathTable() == 0)
    line("Type L Path Table is not allocated, zero logical block address read.This may cause some problems.");
  if (report.GetMPathTable() == 0)
    line("Type M Path Table is not allocated, zero logical block address read.This may cause some problems.");
  using TState = TFileSystemSessionReport::TPathTableState;
  for (const bool joliet : {false, true})
    for (const bool bigEndian : {false, true}) {
      const TState state = report.PathTableState(joliet, bigEndian);
      const std::string table = std::string(joliet ? "Joliet " : "") + "Type " + (bigEndian ? "M" : "L") + " Path Table";
      if (state == TState::Damaged) line(table + " is damaged or cannot be read. This may cause some problems.");
      if (state == TState::Disagrees)
        line(table + " does not agree with the directories: the blocks it gives are not the folders' own. This may "
                     "cause some problems.");
    }
  if (report.Terminated)
    line("Warning. File System Test was terminated. Information displayed below may be incorrect.");

  LoadListViewColumns(CDFSGeneralFileDetailsListView, "FileDetailsColumns");
  const bool details = OptionValue(TOption::TestPageShowFileDetailsCfgCheckBox) > 0;
  int32_t imported = 0, notRecorded = 0, damaged = 0;
  TFileCollection* files = report.Files.get();
  if (files && report.Volume && report.Volume->Disc() && reader_) {
    for (int32_t i = 0; i < files->FileCount(); ++i) {
      const TDirRecordEx& f = *files->GetItem(i);
      auto row = [&](const std::string& comment) {
        if (details)
          AddRow(CDFSGeneralFileDetailsListView,
                 {f.Name.Str(), std::to_string(ExtentSector(f.Flags)), files->GetSizeText(i),
                  folderPath_ ? folderPath_(f.ParentId) : std::string(), comment});
      };
      // A file recorded past the disc's end, which no session holds, is not
      // recorded either.
      int volume = -1;
      switch (report.PlaceOfFile(*reader_, sessionIndex, f, &volume)) {
        case TCDReader::TFilePlace::Earlier:
          ++imported;
          row("came from session #" + FormatTwoDigits(volume + 1));
          break;
        case TCDReader::TFilePlace::NotRecorded:
          ++notRecorded;
          row("not recorded");
          break;
        case TCDReader::TFilePlace::Recorded: break;
      }
      if (TFileSystemSessionReport::IsFileDamaged(*reader_, sessionIndex, f)) {
        ++damaged;
        row("damaged");
      }
    }
  }
  const int32_t fileCount = files ? files->FileCount() : 0;
  const int32_t folderCount = files ? files->FolderCount() : 0;
  line("There are " + std::to_string(fileCount - notRecorded) + " accessible files and " +
       std::to_string(folderCount) + " directories contained in the track.");
  if (notRecorded > 0)
    line("There are " + std::to_string(notRecorded) +
         " files that seems to be placed on this track but really are not recorded on any CD track, or volume "
         "size is incorrectly recorded.");
  if (damaged > 0)
    line("There are " + std::to_string(damaged) +
         " files recorded in pieces whose records are damaged: parts of them cannot be read.");
  if (imported > 0)
    line(std::string(imported == fileCount - notRecorded ? "All" : "Some") + " accessible files (" +
         std::to_string(imported) + ") in this session came from another sessions");
  else if (fileCount > 0 && sessionCount > 1)
    line("No files that came from another sessions.");
  CDFSGeneralMemo->setPlainText(memo.join('\n'));
}

}  // namespace vt
