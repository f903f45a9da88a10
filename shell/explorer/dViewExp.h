#pragma once
// The three viewers of an explorer window: the volume entries (TViewerRoot),
// the folders and files of one folder of a data track (TViewerData) and the
// tracks of an audio disc (TViewerAudio).
#include "shell/explorer/dViewer.h"

namespace vt {

// "Unknown" for a negative count, else mm:ss of CD audio (176400 bytes a second).
std::string FormatPlayTime(int32_t bytes);

class TViewerRoot : public TViewer {
  Q_OBJECT
 public:
  enum TColumn { colName, colType, colDiskSize, colModified, colCount };
  enum TMenuTag {
    tagOpen = 0, tagOpenAsAudio = 1, tagNewWindow = 2, tagSession = 3, tagFind = 4, tagSep5 = 5,
    tagShortImage = 6, tagSep7 = 7, tagTest = 8, tagSep9 = 9, tagExtract = 10, tagSep11 = 11,
    tagScanUDF = 12, tagSep13 = 13, tagProperties = 14,
  };
  explicit TViewerRoot(TVTrackApi* track, QWidget* parent = nullptr);

  void UpdateStatus() override;
  TViewerSelection GetSelection() const override;
  void PreparePopup(int clickedRow) override;
  void PopupItemClick(int tag) override;
  void DoubleClick() override;
  void ColumnClick(int column) override;
  // Entries among the given ones with an entry flag (0 data, 1 audio, 2 drive) or of a kind.
  int CountByFlag(int kind, const std::vector<int32_t>& entries) const;
  int CountByKind(int kind, const std::vector<int32_t>& entries) const;
  QMenu* SessionMenu() const { return sessionMenu_; }

 protected:
  bool HasDragOut() const override { return false; }
  std::vector<TViewColumn> BuildColumns() const override;
  std::vector<TViewRow> FillList() override;
  int CompareItems(const TViewRow& a, const TViewRow& b) const override;

 private:
  QMenu* sessionMenu_;
};

class TViewerData : public TViewer {
  Q_OBJECT
 public:
  enum TColumn { colName, colSize, colType, colModified, colAttributes, colCount };
  enum TMenuTag {
    tagOpen = 0, tagNewWindow = 1, tagFind = 2, tagSep3 = 3, tagSendTo = 4, tagSep5 = 5,
    tagRescue = 6, tagSep7 = 7, tagProperties = 8,
  };
  explicit TViewerData(TVTrackApi* track, QWidget* parent = nullptr);

  void UpdateStatus() override;
  TFolderId GetFolderId() const override;
  void PreparePopup(int clickedRow) override;
  void PopupItemClick(int tag) override;
  void DoubleClick() override;
  void ColumnClick(int column) override;
  bool DropFiles() override;

 protected:
  std::vector<TViewColumn> BuildColumns() const override;
  std::vector<TViewRow> FillList() override;
  int CompareItems(const TViewRow& a, const TViewRow& b) const override;

 private:
  void OpenFolder(int32_t item, int32_t windowIndex);
};

class TViewerAudio : public TViewer {
  Q_OBJECT
 public:
  enum TColumn { colName, colSize, colType, colPlayTime, colAttributes, colCount };
  enum TMenuTag { tagPlay = 0, tagSep1 = 1, tagSendTo = 2, tagSep3 = 3, tagProperties = 4 };
  explicit TViewerAudio(TVTrackApi* track, QWidget* parent = nullptr);

  void UpdateStatus() override;
  void PreparePopup(int clickedRow) override;
  void PopupItemClick(int tag) override;
  void DoubleClick() override;
  void ColumnClick(int column) override;
  // A copy drop extracts the dragged tracks into the drag-and-drop folder.
  bool DropFiles() override;

 protected:
  // The drag offers the audio files the tracks become (".cda" replaced by
  // the chosen extension) in the drag-and-drop folder.
  std::vector<std::string> DragFileNames(const TViewerSelection& selection) const override;
  std::vector<TViewColumn> BuildColumns() const override;
  std::vector<TViewRow> FillList() override;
  int CompareItems(const TViewRow& a, const TViewRow& b) const override;

 private:
  // The row's track belongs to a mixed disc, whose tracks are not played.
  bool IsOnMixedDisc(int row) const;
};

// The status line of a viewer of a collection: "Objects selected: " and the
// selection, or with nothing selected `label` and all the collection holds,
// listed or not (`none` when that is nothing). The audio viewer counts no
// folders.
QString CollectionStatus(const TViewerSelection& selection, TFileCollection* collection, const std::string& label,
                         const std::string& none, bool withFolders = true);

}  // namespace vt
