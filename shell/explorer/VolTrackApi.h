#pragma once
// What the explorer windows and their viewers ask of the application
// coordinator: the queries over the volume registry and the commands a menu
// item, tool button or double click hands over. The coordinator implements
// both; tests implement them with small doubles.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "disc/model/kFileCol.h"

class QWidget;

namespace vt {

class TExplorerForm;
class TViewer;

// Entry flags of the volume registry.
enum TEntryFlags : uint32_t {
  efEntryData = 0x01,
  efEntryAudio = 0x02,
  efEntryDrive = 0x04,
  efEntryAnalysed = 0x40,
};

// The registry queries. Entry ids are MakeEntryId(index) = (index + 1) << 16;
// every query also takes a folder id of the entry (low half the folder node).
class TVolumeRegistry {
 public:
  virtual ~TVolumeRegistry() = default;
  virtual int32_t GetEntryCount() const = 0;
  virtual TFolderId MakeEntryId(int32_t index) const {
    return index < 0 || index >= GetEntryCount() ? kNoFolderId : TFolderId((index + 1) << 16);
  }
  virtual std::string GetEntryName(TFolderId id) const = 0;
  virtual std::string GetEntryCaption(TFolderId id) const = 0;
  virtual std::string GetRootPrefix(TFolderId id) const = 0;
  virtual char GetEntryLetter(TFolderId id) const = 0;
  virtual uint32_t GetEntryFlags(TFolderId id) const = 0;
  virtual int32_t GetEntryKind(TFolderId id) const = 0;
  virtual std::string GetEntryKindText(TFolderId id) const = 0;
  virtual int64_t GetEntrySize(TFolderId id) const = 0;
  // 100-ns units since 1601-01-01 UTC; 0 for none.
  virtual uint64_t GetEntryDate(TFolderId id) const = 0;
  virtual bool IsUDFSession(TFolderId id) const = 0;
  virtual int32_t GetSessionCount(TFolderId id) const = 0;
  virtual std::string GetSessionCaption(TFolderId id, int32_t session) const = 0;
  virtual int32_t GetCurrentSession(TFolderId id) const = 0;
  virtual std::string GetFolderPath(TFolderId id) const = 0;
  virtual TFolderId GetParentFolder(TFolderId id) const = 0;
  // The file of the folder `id` whose listed extent word is `extentWord` is
  // recorded in pieces that its records do not chain: parts of it cannot be read.
  virtual bool IsDamagedFile(TFolderId id, uint32_t extentWord) const {
    (void)id;
    (void)extentWord;
    return false;
  }
};

// The commands of the explorer windows. Ids are entry or folder ids as the
// registry gives them; a command with no id does nothing.
class TVTrackCommands {
 public:
  virtual ~TVTrackCommands() = default;
  virtual void NewWindow(TExplorerForm* window) = 0;
  // mode 0 Send To, 1 drag and drop, 2 open with the program (audio tracks:
  // play them with the Browser page's player)
  virtual bool SendTo(TExplorerForm* window, int mode) = 0;
  virtual bool SendAudioTo(TExplorerForm* window, int mode) = 0;
  virtual void Rescue(TExplorerForm* window) = 0;
  virtual void ShowItemProperties(TExplorerForm* window) = 0;
  virtual void ShowEntryProperties(TExplorerForm* window) = 0;
  // Refresh, asked by an explorer window: its list gets the focus afterwards.
  virtual void RefreshAll(TExplorerForm* window) = 0;
  virtual void SelectSession(TExplorerForm* window, TFolderId id, int32_t session) = 0;
  virtual void OpenAudioEntry(TExplorerForm* window, TFolderId id) = 0;
  virtual void OpenSearchWindow(TExplorerForm* window, const std::vector<TFolderId>& ids,
                                const std::string& caption) = 0;
  virtual void CreateShortImage(TExplorerForm* window, const std::vector<TFolderId>& ids) = 0;
  virtual void TestMedia(TExplorerForm* window, const std::vector<TFolderId>& ids) = 0;
  virtual void ExtractToIsoImage(TExplorerForm* window, const std::vector<TFolderId>& ids) = 0;
  virtual void ScanUDFDisc(TExplorerForm* window, const std::vector<TFolderId>& ids) = 0;
  // The properties of the selection of a viewer that a window other than an
  // explorer window shows (the search window's results).
  virtual void ShowViewerProperties(QWidget* window, TViewer* viewer) = 0;
  // Each found folder (collection indices) in a new explorer window of its own.
  virtual void OpenFoundFolders(QWidget* window, const std::vector<int32_t>& folders,
                                TFileCollection* collection) = 0;
  // Shows a path in a window: window index 0 the window itself, else a new
  // window placed by the index.
  virtual void Navigate(TExplorerForm* window, const std::string& path, TFolderId id, int32_t windowIndex) = 0;
  // Shows a folder (0 the root) in the window or in a new one placed by the
  // index; false when it could not be shown.
  virtual bool OpenFolder(TExplorerForm* window, TFolderId id, int index, bool newWindow) = 0;
  // The drag-and-drop working folder (host path with a trailing "/").
  virtual std::string GetTempStorageFolder() = 0;
  // Whether an operation that pumps events is under way (a progress dialog,
  // a folder being read): a window does not go from under it.
  virtual bool OperationRunning() const { return false; }
  // Installs the handler called after a disc arrival was processed; returns
  // the one installed before.
  virtual std::function<void()> ExchangeOnDiscArrived(std::function<void()> handler) = 0;

  // Send To (modes as SendTo) and Rescue of the selection of a viewer that a
  // window other than an explorer window shows, such as a lost-object window.
  virtual bool SendViewerTo(QWidget* /*window*/, TViewer* /*viewer*/, int /*mode*/) { return false; }
  virtual void RescueViewer(QWidget* /*window*/, TViewer* /*viewer*/) {}
  // Opens lost folders (negative indices into collection) each in a new
  // lost-object window placed from window.
  virtual void OpenLostFolders(QWidget* /*window*/, const std::vector<int32_t>& /*folders*/,
                               TFileCollection* /*collection*/) {}
  // The destination history of the folder and list-file dialogs.
  virtual std::string GetLastDestination() { return {}; }
  virtual void AddDestinationMru(const std::string& /*folder*/) {}
};

// The coordinator as the windows see it.
class TVTrackApi : public TVolumeRegistry, public TVTrackCommands {};

}  // namespace vt
