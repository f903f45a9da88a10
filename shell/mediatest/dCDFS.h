#pragma once
// The file-system test result of one session: a general verdict with the
// files that came from other sessions or lie outside the session's tracks,
// the ISO 9660 and Joliet volume descriptors, and the folders that could not
// be read. Filled from the session's report once, shown without blocking,
// and freed when closed.
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "disc/model/kFileCol.h"

class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QTabWidget;
class QTreeWidget;
class QVBoxLayout;

namespace vt {

class TCDReader;
class TFileSystemSessionReport;

class TCDFSForm : public QWidget {
  Q_OBJECT
 public:
  // reader: the drive's disc reader, for the sessions that hold a file;
  // folderPath: the coordinator's path of a folder id.
  TCDFSForm(TCDReader* reader, std::function<std::string(TFolderId)> folderPath, QWidget* parent = nullptr);
  ~TCDFSForm() override;

  void ShowReport(int sessionIndex, int sessionCount, TFileSystemSessionReport* report, TFolderId entryId);

  QTabWidget* CDFSPageControl;
  QWidget* CDFSGeneralInfo;
  QWidget* CDFSGeneralMainPanel;
  QWidget* CDFSGeneralMemoPanel;
  QPlainTextEdit* CDFSGeneralMemo;
  QSplitter* CDFSGeneralSplitter;
  QWidget* CDFSGeneralFileDetailsPanel;
  QTreeWidget* CDFSGeneralFileDetailsListView;
  QWidget* CDFS_ISO;
  QTreeWidget* CDFS_ISOVolumeListView;
  QWidget* CDFS_Joliet;
  QTreeWidget* CDFS_JolietVolumeListView;
  QWidget* CDFSBadFolders;
  QTreeWidget* CDFSBadFoldersListView;
  QPlainTextEdit* CDFSBadFoldersMemo;
  QWidget* CDFSStatusPanel;
  QPushButton* CDFSOKButton;
  QPushButton* CDFSHelpButton;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void BuildGeneralPage();
  void BuildBadFoldersPage();
  void BuildButtons(QVBoxLayout* layout);
  void RestorePlacement();
  bool FillBadFolders(TFileSystemSessionReport& report);
  void FillDescriptor(TFileSystemSessionReport& report, bool primary);
  void FillGeneral(int sessionIndex, int sessionCount, TFileSystemSessionReport& report);
  void PageChanged();

  TCDReader* reader_;
  std::function<std::string(TFolderId)> folderPath_;
  std::vector<std::string> isoLines_, jolietLines_;
  int helpContext_ = 1542;
};

}  // namespace vt
