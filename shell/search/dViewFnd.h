#pragma once
// The viewer of the search window: the files and folders found in one or more
// volumes, with the volume and the folder of each. It grows while a search
// runs and offers Open, Send To and Properties on the results.
#include <string>

#include "shell/explorer/dViewer.h"

namespace vt {

// What the search window tells its viewer about the running search.
struct TSearchProgress {
  bool running = false;
  bool listing = false;  // false while folders are read, true once results are listed
  std::string currentPath;
  int32_t folderCounter = 0;
  int32_t totalFolders = 0;
};

// The search window as its viewer sees it: the sort column (0 Name, 1 Size,
// 2 Type, 3 Date, 4 Volume, 5 Path) and the reverse flag, the progress for
// the status line, and the window that owns the commands' dialogs.
class TFindOwner : public TViewerOwner {
 public:
  virtual const TSearchProgress& Progress() const = 0;
  virtual QWidget* Window() = 0;

  void UpdateToolButtons() override {}
  void UpdateSelectionButtons() override {}
  std::string CurrentPath() const override { return {}; }
  TExplorerForm* Explorer() override { return nullptr; }
  void RunCommand(TExplorerCommand) override {}
};

// "Reading: " or "Search in: ", the path and the folders processed with their
// percentage: processed / (total div 100) from a total of 100 on, else
// processed * 100 div total; at most 100, and 0 for a total of 0.
std::string SearchProgressText(const TSearchProgress& progress);

class TViewerFind : public TViewer {
  Q_OBJECT
 public:
  enum TColumn { colName, colSize, colType, colModified, colVolume, colPath, colCount };
  enum TMenuTag { tagOpen = 0, tagSep1 = 1, tagSendTo = 2, tagSep3 = 3, tagProperties = 4 };
  static constexpr int kWidthRow = 4;

  explicit TViewerFind(TVTrackApi* track, QWidget* parent = nullptr);

  void SetFindOwner(TFindOwner* owner);

  // Deletes every row before a new search.
  void Clear();
  // Adds rows for the entries found since the last call, entries with the
  // deleted flag included, and sorts.
  void AppendNewResults();
  int32_t FoldersShown() const { return foldersShown_; }
  int32_t FilesShown() const { return filesShown_; }

  // Entries among the given items whose parent's volume entry has the flag
  // (0 data, 1 audio, 2 drive) or is of the kind.
  int CountByFlag(int kind, const std::vector<int32_t>& items) const;
  int CountByKind(int kind, const std::vector<int32_t>& items) const;

  void UpdateStatus() override;
  void PreparePopup(int clickedRow) override;
  void PopupItemClick(int tag) override;
  void DoubleClick() override;
  void ColumnClick(int column) override;
  bool DropFiles() override;
  // The whole width record under "ViewerFind", zero widths kept as they are.
  void SaveConfig() override;
  // The record stored under "ViewerFind" when it holds 50 integers, else the
  // defaults; the columns are built anew.
  void LoadConfig() override;

 protected:
  std::vector<TViewColumn> BuildColumns() const override;
  std::vector<TViewRow> FillList() override;
  int CompareItems(const TViewRow& a, const TViewRow& b) const override;

 private:
  TViewRow MakeRow(int32_t item, TPackedDate now) const;
  QWidget* CommandWindow() const;

  TFindOwner* findOwner_ = nullptr;
  int32_t foldersShown_ = 0;
  int32_t filesShown_ = 0;
};

}  // namespace vt
