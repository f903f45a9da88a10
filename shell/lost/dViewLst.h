#pragma once
// The viewer of a lost-object window: the files and folders a UDF scan found
// outside every directory, or that a lost-object list held. Items can be
// renamed in place; each row shows where its file entry lies and the type
// found by identification. Only files with data can be copied out of it.
#include <array>

#include "shell/explorer/dViewer.h"

namespace vt {

// The lost-object window's own commands, which the viewer's item menu runs.
class TLostWindowCommands {
 public:
  virtual ~TLostWindowCommands() = default;
  virtual void NewWindow1Click() = 0;
  virtual void Identify1Click() = 0;
  virtual void SendTo1Click() = 0;
  virtual void Rescue1Click() = 0;
};

// Five widths (Name, Size, File Entry, Modified, Comments); key "KeyLostFilesViewer".
using TLostColumnWidths = std::array<int32_t, 5>;
const TLostColumnWidths& DefaultLostColumnWidths();

// Whether a name has an extension: a "." followed by at least one character.
bool NameHasExtension(const std::string& name);

class TViewerLost : public TViewer {
  Q_OBJECT
 public:
  enum TColumn { colName, colSize, colFileEntry, colModified, colComments, colCount };
  enum TMenuTag {
    tagNewWindow = 0, tagSep1 = 1, tagIdentify = 2, tagSep3 = 3, tagSendTo = 4, tagRescue = 5, tagSep6 = 6,
    tagRename = 7,
  };
  // window: the lost-object window that shows the viewer and runs its commands.
  TViewerLost(TVTrackApi* track, QWidget* window);

  void SetLostWindow(TLostWindowCommands* commands) { commands_ = commands; }
  QWidget* Window() const { return window_; }
  // Set by the fill when a listed file's name has an extension.
  bool HasExtensions() const { return hasExtensions_; }

  void UpdateStatus() override;
  TFolderId GetFolderId() const override;
  // Drops every folder and every empty file, each with its remembered warning.
  void FilterCopyList(TViewerSelection& selection, bool showMessages, QWidget* owner) const override;
  void PreparePopup(int clickedRow) override;
  void PopupItemClick(int tag) override;
  void DoubleClick() override;
  void ColumnClick(int column) override;
  bool DropFiles() override;
  void StoreColumnWidths() override;
  void SaveConfig() override;
  void LoadConfig() override;
  const TLostColumnWidths& LostWidths() const { return lostWidths_; }

  // Starts editing the caption of a row (model row index).
  void EditRow(int row);
  // The caption edit of a row ended with `caption`: true when the record was
  // renamed, false when the old caption stays (after its message).
  bool RenameEdited(int row, const QString& caption);

 protected:
  std::vector<TViewColumn> BuildColumns() const override;
  std::vector<TViewRow> FillList() override;
  int CompareItems(const TViewRow& a, const TViewRow& b) const override;

 private:
  QWidget* window_;
  TLostWindowCommands* commands_ = nullptr;
  TLostColumnWidths lostWidths_;
  bool hasExtensions_ = false;
};

}  // namespace vt
