#pragma once
// The search window: finds files and folders by name mask and the search
// options in the folders it was opened for, on any number of volumes, and
// lists them in its results viewer while the search runs. Any number of
// search windows may be open; each searches on its own.
#include <QWidget>
#include <string>
#include <vector>

#include "operations/kWorkerHost.h"
#include "shell/search/dViewFnd.h"

class QCheckBox;
class QComboBox;
class QPushButton;

namespace vt {

class TExplorerToolbar;

class TSearchForm : public QWidget, public TFindOwner {
  Q_OBJECT
 public:
  // track: the queries and commands of the results; host: the folder reading
  // and the disc-removal hook. The window frees itself when it is closed.
  TSearchForm(TVTrackApi* track, TWorkerHost* host);
  ~TSearchForm() override;

  // Every open search window, oldest first.
  static const std::vector<TSearchForm*>& Windows();

  // The folders to search; an empty list keeps the ones given before.
  void SetFolderIds(const std::vector<TFolderId>& ids);
  const std::vector<TFolderId>& FolderIds() const { return folderIds_; }
  // Column mod 6; the results are sorted again.
  void SetSortColumn(int32_t column);
  void SetReverse(bool reverse);
  // Style mod 4: large icons, small icons, list, details.
  void SetViewStyle(int32_t style);
  int32_t ViewStyle() const { return viewStyle_; }
  void SetGoStopGlyph(bool searching);
  // Writes the mask list under "SearchMRU" + its index.
  void SaveMru();

  // Go: starts a search, or stops the running one.
  void SearchGoBitBtnClick();
  // Shows the "Search Options" dialog.
  void FindOptionsButtonClick();
  bool Running() const { return progress_.running; }
  // Set while the coordinator opens found folders; a busy window stays open.
  void SetBusy(bool busy) { busy_ = busy; }
  bool Busy() const { return busy_; }

  TViewerFind* Viewer() const { return viewer_; }
  QComboBox* MaskBox() const { return findMruBox_; }
  QCheckBox* CaseMatch() const { return findCaseMatch_; }
  QCheckBox* SearchInFound() const { return findSearchInFound_; }
  QComboBox* SortBy() const { return findSortBy_; }
  QPushButton* GoStopButton() const { return goStopBitBtn_; }
  QPushButton* GoGlyph() const { return searchGoBitBtn_; }
  QPushButton* StopGlyph() const { return searchStopBitBtn_; }
  TExplorerToolbar* Toolbar() const { return findToolbar_; }

  // TFindOwner
  int32_t GetSortMode() const override { return sortColumn_; }
  bool GetSortReverse() const override { return reverse_; }
  void SetSortMode(int32_t mode) override { SetSortColumn(mode); }
  void SetSortReverse(bool reverse) override { SetReverse(reverse); }
  const TSearchProgress& Progress() const override { return progress_; }
  QWidget* Window() override { return this; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildControls();
  void BuildOptionsPanel(QWidget* options);
  void BuildImagesPanel(QWidget* images);
  void ConnectControls();
  void LoadMru();
  void MoveMaskToTop(const QString& mask);
  void RefineResults(TFileCollectionFilter& filter);
  void SearchFolders(TFileCollectionFilter& filter);
  bool FolderRead(const std::string& path, uint8_t result);
  void FolderListed();
  void DiscRemoved();

  TVTrackApi* track_;
  TWorkerHost* host_;
  int32_t sortColumn_ = 0;
  bool reverse_ = false;
  int32_t viewStyle_ = 3;
  TViewerFind* viewer_ = nullptr;
  std::vector<TFolderId> folderIds_;
  bool continue_ = false;
  TFolderId currentFolderId_ = kNoFolderId;
  TSearchProgress progress_;
  THostHook savedRemoved_;
  bool busy_ = false;
  // A close request came while a search ran: the window closes after it.
  bool closeWhenIdle_ = false;

  QComboBox* findMruBox_ = nullptr;
  QCheckBox* findCaseMatch_ = nullptr;
  QComboBox* findSortBy_ = nullptr;
  QCheckBox* findInReverse_ = nullptr;
  QCheckBox* findSearchInFound_ = nullptr;
  QPushButton* findOptionsButton_ = nullptr;
  TExplorerToolbar* findToolbar_ = nullptr;
  QPushButton* goStopBitBtn_ = nullptr;
  QPushButton* searchGoBitBtn_ = nullptr;
  QPushButton* searchStopBitBtn_ = nullptr;
};

}  // namespace vt
