#pragma once
// The explorer window: path box and view buttons, a row of command buttons,
// the main menu, and one of its three viewers (volumes, data, audio tracks)
// with its status line. Commands go to the coordinator.
#include <QMainWindow>
#include <QTimer>
#include <array>
#include <map>
#include <string>
#include <vector>

#include "foundation/ui/kCommands.h"
#include "shell/explorer/VolTrackApi.h"
#include "shell/explorer/dFldList.h"
#include "shell/explorer/dViewExp.h"

class QAction;
class QMenu;
class QToolButton;
class QVBoxLayout;

namespace vt {

class TPathBox;
class TExplorerToolbar;

// The "Explorer" record: 10 integers. Its reverse order is the one the View
// menu's Reverse Order shows checked (Z to A); the first start lists A to Z.
struct TExplorerPlacement {
  int left = 0, top = 0, width = 550, height = 400;
  int viewMode = 3, sortMode = 0;
  bool reverse = false, mainBar = true, extraBar = true, statusBar = true;
  // The size as stored, kept while the user does not resize the window
  // (width and height are what the screen holds of it).
  int storedWidth = 550, storedHeight = 400;
};
// The stored record when exactly 10 usable values are stored; modes, flags and
// the rectangle are limited to valid values and to the screen's area.
bool ReadExplorerPlacement(const QRect& screen, TExplorerPlacement& placement);
TExplorerPlacement DefaultExplorerPlacement(const QRect& screen);

// What the commands and the enabling rules look at.
enum TExplorerButton {
  btSendTo, btRescue, btProperties, btRefresh, btPreferences, btFind, btShortImage, btTestMedia,
  btExtractToIso, btScanUDF, btHelpContents, btThisDialogHelp, btCount,
};

class TExplorerForm : public QMainWindow, public TViewerOwner {
  Q_OBJECT
 public:
  enum TViewKind { vkRoot = 0, vkData = 1, vkAudio = 2 };
  // parent: the window a New Window command starts from, or none.
  TExplorerForm(TVTrackApi* track, TExplorerForm* parent, int kind, int index);
  ~TExplorerForm() override;

  static const std::vector<TExplorerForm*>& Windows();
  // Whether window is one of the open windows (one that has closed is not).
  static bool IsOpen(const TExplorerForm* window);

  int GetViewKind() const;
  void SetViewKind(int kind);
  void SetSortMode(int32_t mode) override;
  int32_t GetSortMode() const override { return sortMode_; }
  bool GetSortReverse() const override { return sortReverse_; }
  void SetSortReverse(bool reverse) override;
  void SetViewMode(int mode);
  int GetViewMode() const { return viewMode_; }
  void UpdateCaption();
  TFolderTrack& FolderTrack() { return folderTrack_; }
  void GoToRoot();
  // The navigation step. With a path: the folder (id) the user opened below
  // the current one, shown here or, with newWindow, in a new window placed by
  // windowIndex. Without: whatever the path box now shows. False when the
  // folder could not be shown; the path box then goes back to LastGoodPath.
  bool Navigate(bool pathGiven, const std::string& path, int32_t windowIndex, bool newWindow, TFolderId id);
  void PathBoxChange();
  void ToolbarLevelUp();
  void LevelUp() override { ToolbarLevelUp(); }
  void RebuildDrivesList();
  void UpdateToolButtons() override;
  void UpdateSelectionButtons() override;
  std::string CurrentPath() const override;
  TExplorerForm* Explorer() override { return this; }
  void RunCommand(TExplorerCommand command) override;

  bool Busy() const { return busy_; }
  // A busy window (reading a folder) refuses to close and offers no command.
  void SetBusy(bool busy);
  std::string LastGoodPath() const { return lastGoodPath_; }
  void SetLastGoodPath(const std::string& path) { lastGoodPath_ = path; }

  bool MainToolBarVisible() const;
  void SetMainToolBarVisible(bool visible);
  bool ExtraToolBarVisible() const;
  void SetExtraToolBarVisible(bool visible);
  bool StatusBarVisible() const { return statusVisible_; }
  void SetStatusBarVisible(bool visible);

  TViewerRoot* RootViewer() const { return root_; }
  // Made when first asked for (the window shows one when it opens a folder
  // or an audio disc).
  TViewerData* DataViewer();
  TViewerAudio* AudioViewer();
  // Whether viewer is this window's audio viewer (asked without making one).
  bool IsAudioViewer(const TViewer* viewer) const { return viewer && viewer == audio_; }
  TViewer* CurrentViewer() const { return current_; }
  TPathBox* PathBox() const { return pathBox_; }
  TExplorerToolbar* Toolbar() const { return toolbar_; }
  QToolButton* Button(TExplorerButton b) const { return buttons_[size_t(b)]; }
  // A menu item by its component name ("SendTo1", "Find1", ...).
  QAction* Action(const std::string& name) const;
  QMenu* SessionMenu() const { return sessionMenu_; }
  // The enabling of every command from the window's state: the view, the
  // selection, the busy state and the registry.
  void UpdateCommands();
  // The enabling done when the File and Tools menus open (the File menu also
  // fills the Session submenu).
  void FileMenuOpening();
  void ToolsMenuOpening();
  // Exit: closes every other window that is not busy, then this one.
  void ExitAll();
  // The window manager asked to close this window while a progress dialog
  // blocks it (Alt+F4, the frame's close button): every such dialog is
  // closed as its close button does (a running operation stops as Cancel
  // stops it), and so is every box the run shows as it ends; the window
  // closes once nothing runs any more. False when no progress dialog was
  // open.
  bool CloseAfterRun();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  struct TToolState {
    bool find = false, shortImage = false, test = false, extract = false, scan = false;
  };
  template <class TKind>
  TKind* AddViewer(TKind* viewer);
  // Whether viewer (one not made yet is null) is the one shown.
  bool Showing(const TViewer* viewer) const { return viewer && current_ == viewer; }
  void BuildCommands();
  void BuildMenus();
  void BuildBars();
  TToolState ToolsForAll() const;
  TToolState ToolsForSelection(const std::vector<int32_t>& entries) const;
  TToolState ToolsForData() const;
  TToolState ToolsForAudio() const;
  TToolState ToolsForMenu() const;
  // After a navigation the keys go to the list again; coming up from `from`
  // (a path), the row of that folder or disc is the current one.
  void FocusListAfterNavigation(const std::string& from = {});
  TFolderId CurrentFolderId();
  TFolderId PathEntry();
  std::vector<int32_t> RootEntries(bool selectedOnly) const;
  int32_t EntryKind(TFolderId id) const;

  void NewWindowClick();
  void SendToClick();
  void RescueClick();
  void PropertiesClick();
  void CloseWindowClick();
  void ExitClick() { ExitAll(); }
  void SelectAllClick();
  void DeselectAllClick();
  void InvertSelectionClick();
  void RefreshClick();
  void FindClick() { RunCommand(ecFind); }
  void ShortImageClick() { RunCommand(ecShortImage); }
  void TestMediaClick() { RunCommand(ecTestMedia); }
  void ExtractClick() { RunCommand(ecExtractToIso); }
  void ScanUDFClick() { RunCommand(ecScanUDF); }
  void ContentsClick();
  void FAQsClick();
  void TechnicalSupportClick();
  void ThisDialogHelpClick();
  // Shows the "Preferences" pages; warns when a changed setting needs a
  // restart (the access method) or a Refresh (the disc readers' settings).
  void PreferencesClick();
  void HomePageClick();
  void AboutClick();

  TVTrackApi* track_;
  TViewerRoot* root_;
  TViewerData* data_ = nullptr;
  TViewerAudio* audio_ = nullptr;
  QVBoxLayout* viewerLayout_ = nullptr;
  TViewer* current_ = nullptr;
  TFolderTrack folderTrack_;
  int32_t sortMode_ = 0;
  int viewMode_ = 3;
  bool sortReverse_ = false;
  bool busy_ = false;
  // Closes the window once the run it waits for has ended (CloseAfterRun).
  QTimer* closeAfterRun_ = nullptr;
  bool statusVisible_ = true;
  std::string lastGoodPath_;
  TPathBox* pathBox_ = nullptr;
  TExplorerToolbar* toolbar_ = nullptr;
  QWidget* mainBar_ = nullptr;
  QWidget* extraBar_ = nullptr;
  std::array<QToolButton*, btCount> buttons_{};
  TCommandSet commands_{this};
  QMenu* sessionMenu_ = nullptr;
};

}  // namespace vt
