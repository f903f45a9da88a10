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

namespace vt {

using THostHook = std::function<void()>;

class TWorkerHost {
 public:
  virtual ~TWorkerHost() = default;
  // A folder's path from the root of its volume ("\" ... "\").
  virtual std::string GetFolderPath(TFolderId id) = 0;
  // The number of folders in a folder's subtree, itself included.
  virtual int32_t GetSubfolderCount(TFolderId id) = 0;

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

// A host over answers a test or a tool provides.
class TSimpleWorkerHost : public TWorkerHost {
 public:
  std::function<std::string(TFolderId)> folderPath;
  std::function<int32_t(TFolderId)> subfolderCount;
  std::string GetFolderPath(TFolderId id) override { return folderPath ? folderPath(id) : std::string("\\"); }
  int32_t GetSubfolderCount(TFolderId id) override { return subfolderCount ? subfolderCount(id) : 1; }
};

}  // namespace vt
