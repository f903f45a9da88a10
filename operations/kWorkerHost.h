#pragma once
// What the workers ask of the application coordinator while they run: the
// folder queries, the cancel flag the busy callback honours, whether the disc
// is still there, and the two hooks a worker installs for the time it runs
// (the disc-removal hook and the busy-progress hook, called before drive
// commands). The coordinator implements it; tests and tools use TSimpleWorkerHost.
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "disc/model/kFileCol.h"
#include "disc/model/kVolume.h"

namespace vt {

using THostHook = std::function<void()>;

class TWorkerHost {
 public:
  virtual ~TWorkerHost() = default;
  // A folder's path from the root of its volume ("\" ... "\").
  virtual std::string GetFolderPath(TFolderId id) = 0;
  // How what a worker says (its messages, the rescue's report) names a file
  // or a folder of the disc: "\Docs\a.txt" and "\Docs\", as the window
  // shows them. A tool may name them its own way.
  virtual std::string DiscFilePath(TFolderId parent, const std::string& name) { return GetFolderPath(parent) + name; }
  virtual std::string DiscFolderPath(TFolderId id) { return GetFolderPath(id); }
  // The number of folders in a folder's subtree, itself included.
  virtual int32_t GetSubfolderCount(TFolderId id) = 0;
  // Lists (or, without a collection, reads) a folder of the volume entry the
  // id names, as the volume's search engine does.
  virtual bool ReadFolder(TFolderId id, TFileCollection* collection, const TFolderListedProc& listedProc,
                          const TFolderReadProc& readProc, TFileCollectionFilter* filter) = 0;
  // The number of files of a folder's listing, as the volume's
  // GetListedFileCount answers it (also from inside a reading callback);
  // -1 when not read.
  virtual int32_t GetListedFileCount(TFolderId id) = 0;
  virtual std::string GetEntryName(TFolderId id) = 0;
  virtual std::string GetDriveLetter(TFolderId id) = 0;
  // 0 when the disc of the entry is gone.
  virtual int32_t IsMediaReady(TFolderId id) = 0;
  // The entry's flags (1 data, 2 audio, 4 drive entry); 0 for a host that
  // keeps no entries.
  virtual uint32_t GetEntryFlags(TFolderId id) {
    (void)id;
    return 0;
  }

  bool CancelRequested = false;
  THostHook OnDiscRemoved;
  THostHook OnBusyProgress;
};

// Installs a worker's hooks for the lifetime of the object; the previous hooks
// are called after the worker's and put back at the end, also when an
// exception passes. The cancel flag is cleared at the end.
class THostHooksGuard {
 public:
  THostHooksGuard(TWorkerHost& host, THostHook removed, THostHook busy);
  ~THostHooksGuard();
  THostHooksGuard(const THostHooksGuard&) = delete;
  THostHooksGuard& operator=(const THostHooksGuard&) = delete;

 private:
  TWorkerHost& host_;
  THostHook savedRemoved_, savedBusy_;
};

// A host of one volume entry, for tests and tools.
class TSimpleWorkerHost : public TWorkerHost {
 public:
  explicit TSimpleWorkerHost(TVolume* volume = nullptr) : volume_(volume) {}
  void SetVolume(TVolume* volume) { volume_ = volume; }
  std::string GetFolderPath(TFolderId id) override;
  int32_t GetSubfolderCount(TFolderId id) override;
  bool ReadFolder(TFolderId id, TFileCollection* collection, const TFolderListedProc& listedProc,
                  const TFolderReadProc& readProc, TFileCollectionFilter* filter) override;
  int32_t GetListedFileCount(TFolderId id) override;
  std::string GetEntryName(TFolderId) override { return entryName; }
  std::string GetDriveLetter(TFolderId) override { return driveLetter; }
  int32_t IsMediaReady(TFolderId) override { return mediaReady ? 1 : 0; }
  uint32_t GetEntryFlags(TFolderId) override { return entryFlags; }

  std::string entryName = "Volume";
  std::string driveLetter = "D";
  bool mediaReady = true;
  uint32_t entryFlags = 1;

 private:
  TVolume* volume_;
};

}  // namespace vt
