#pragma once
// The lost-object window: the lost files and folders of a UDF scan or of a
// lost-object list, in a lost-object viewer. From it the user opens lost
// folders in further windows, copies or rescues files, identifies the type of
// copied files and gives them their names, renames objects or gives them a
// new extension before copying, and saves the list. Not modal; any number
// may be open.
#include <QMainWindow>
#include <functional>
#include <map>

#include <string>

#include "foundation/ui/kCommands.h"
#include "shell/lost/dViewLst.h"

class QAction;

namespace vt {

// The caption a window opened for a disc starts with; callers append the disc.
inline constexpr char kLostWindowCaption[] = "Lost objects detected on disc ";
// The caption of a window opened for a lost folder; callers append its name.
inline constexpr char kLostFolderCaption[] = "Lost objects detected in: ";

// The name with its extension replaced: unchanged when empty or beginning
// with "."; name + "." + extension without a "."; otherwise everything up to
// and including the last "." followed by the extension.
std::string ReplaceExtension(const std::string& name, const std::string& extension);

class TListLostFilesForm : public QMainWindow, public TViewerOwner, public TLostWindowCommands {
  Q_OBJECT
 public:
  static constexpr int kHelpContext = 1180;

  explicit TListLostFilesForm(TVTrackApi* track);
  ~TListLostFilesForm() override;

  TViewerLost* LostViewer() const { return viewer_; }
  QAction* Action(const std::string& name) const;

  // TViewerOwner
  int32_t GetSortMode() const override { return sortMode_; }
  bool GetSortReverse() const override { return sortReverse_; }
  void SetSortMode(int32_t mode) override;
  void SetSortReverse(bool reverse) override;
  void UpdateToolButtons() override { UpdateCommands(); }
  void UpdateSelectionButtons() override { UpdateCommands(); }
  std::string CurrentPath() const override { return {}; }
  TExplorerForm* Explorer() override { return nullptr; }
  void RunCommand(TExplorerCommand) override {}

  // The enabling of every command from the list and its selection; run on
  // every change of them and when the File menu opens (File1Click).
  void UpdateCommands();
  void File1Click() { UpdateCommands(); }
  void NewWindow1Click() override;
  void Identify1Click() override;
  void Rename1Click();
  void NewExtension1Click();
  void SendTo1Click() override;
  void Rescue1Click() override;
  void SaveListToFile1Click();
  void Exit1Click();
  void Refresh1Click();
  void Contents1Click();

  // The extension the New Extension dialog gives; empty when none.
  std::string AskNewExtension();
  // Stands in for the New Extension dialog when set (tests).
  static std::function<std::string(QWidget* owner)>& NewExtensionDialog();

 private:
  void BuildMenus();
  void ChangeSelection(void (TViewer::*change)());
  // The objects Save Table Of Contents writes: the selected ones in list
  // order, else all of them.
  std::vector<int32_t> ObjectsToSave() const;
  // Identifies one copied file; false when the user ended the batch.
  bool IdentifyWritten(const TWrittenFile& file, const std::map<std::string, int32_t>& indexOfName,
                       const std::vector<TWrittenFile>& written);

  TVTrackApi* track_;
  int32_t sortMode_ = 0;
  bool sortReverse_ = false;
  TViewerLost* viewer_;
  TCommandSet commands_{this};
};

}  // namespace vt
