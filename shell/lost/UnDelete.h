#pragma once
// Scan UDF Disc: TUnDeleteCD looks through the UDF partition of one disc for
// file entries that no folder refers to any more, TUnDeleteCDList runs the
// scans of several discs in one progress dialog, and the objects found are
// shown in lost-object windows. The objects can be kept in a lost-object list
// file ("LST") and loaded again instead of scanning:
//
//   plain text, lines ending with CR LF, six lines per object:
//   1 index (files 0, 1, 2 ...; folder i is -i-1), 2 name, 3 extent word with
//   its flag bits (unsigned), 4 size in bytes (signed 64-bit), 5 date as a
//   TPackedDate (unsigned), 6 type description.
#include <QString>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "disc/model/kFileCol.h"
#include "foundation/kMsgService.h"
#include "operations/kWorkerHost.h"

class QWidget;

namespace vt {

class IProgressForm;
class TCDReader;
class TVTrack;

// ---- Lost-object list files ----

// Appends the six lines of object `index` of the collection (a file index
// from 0, or a folder as -i-1). Line breaks inside the name or the
// description become "_", so that they cannot shift the lines of the file.
void WriteLostObjectRecord(std::vector<std::string>& lines, int32_t index, TFileCollection& collection);
// Reads the objects of a list into the collection, each with parent `id`. An
// object whose index line is not a number is skipped; bad flags or size give
// 0 for both, a bad date the current time; lines after the last whole object
// are ignored. Names are made safe to join a host path.
void ReadLostObjectTable(TFolderId id, TFileCollection& collection, std::istream& stream);
// Writes the lines, each ended by CR LF, through a temporary file renamed
// over `path`: a failed save leaves an existing file as it was. False with
// errno's value in `error` on failure.
bool SaveLostObjectTable(const std::string& path, const std::vector<std::string>& lines, int* error = nullptr);

// ---- The lost-object windows, as the scan opens them ----

// A lost-object window that was opened for a list.
struct TLostWindowOpened {
  QWidget* window = nullptr;  // none: no window was opened
  bool listsObjects = false;  // its viewer lists objects
  bool hasExtensions = false;  // and reports names with extensions
};
// What the scan and the loading of list files ask of the lost-object windows:
// by default the coordinator's lost-object windows (TListLostFilesForm);
// tests put their own in. Empty hooks show nothing.
struct TLostWindowSeam {
  // Opens a lost-object window owned by the coordinator with `caption`, its
  // viewer given the collection; `index` 0 keeps the window's own position,
  // index k > 0 places it 24 x k pixels right of and below `first`. Shows the
  // window and its viewer and refills the viewer.
  std::function<TLostWindowOpened(TVTrack& track, const std::string& caption,
                                  std::unique_ptr<TFileCollection> collection, QWidget* first, int index)>
      open;
  // Focuses the window's list and makes its first item the focused one.
  std::function<void(QWidget* window)> focusFirstItem;
};
TLostWindowSeam& LostWindowSeam();
TLostWindowSeam DefaultLostWindowSeam();

// The file chooser of Load Table Of Contents (ExecuteOpenDialog by default;
// tests answer it). Arguments: owner, default name, extension, title, start
// folder, chosen path.
using TLostTableChooser = std::function<bool(QWidget* owner, const std::string& name, const std::string& extension,
                                             const std::string& title, const std::string& folder,
                                             std::string& result)>;
TLostTableChooser& LostTableChooser();
// The file chooser of Save Table Of Contents (ExecuteSaveDialog by default),
// with the same arguments.
TLostTableChooser& LostTableSaveChooser();

// ---- The scan of one disc ----

class TUnDeleteCD {
 public:
  // known: the volume's objects (deleted ones are left out of KnownExtents);
  // none for a forced scan.
  TUnDeleteCD(TWorkerHost& host, TFileCollection* known, TFolderId id, TCDReader* reader);
  TUnDeleteCD(const TUnDeleteCD&) = delete;
  TUnDeleteCD& operator=(const TUnDeleteCD&) = delete;

  // Runs the disc reader's scan into Found, reporting to the dialog.
  void Execute(IProgressForm* form);

  TCDReader* Reader;
  TFolderId FolderId;
  std::vector<std::string> KnownExtents;  // decimal sectors, sorted as text
  IProgressForm* ProgressForm = nullptr;
  std::unique_ptr<TFileCollection> Found;
  bool Running = false;
  uint32_t Processed = 0;
  uint32_t Total = 0;
  uint32_t FoundCount = 0;
  // Blocks of the partition the scan could not read.
  int64_t UnreadBlocks = 0;
  THostHook SavedOnDiscRemoved;

 private:
  void Progress(int32_t step, int32_t total, int32_t found);
  void DiscRemoved();
  TWorkerHost& host_;
};

// The scans of one command, one item per disc named "(D:)".
class TUnDeleteCDList {
 public:
  explicit TUnDeleteCDList(TWorkerHost& host) : host_(host) {}
  void Add(const std::string& name, std::unique_ptr<TUnDeleteCD> scan);
  size_t Count() const { return items_.size(); }
  const std::string& Name(size_t index) const { return items_.at(index).first; }
  TUnDeleteCD* Scan(size_t index) const { return items_.at(index).second.get(); }
  // Runs every scan in one progress dialog; after a Cancel no further scan starts.
  void Run(TWindowRef owner);

  bool Cancelled = false;
  IProgressForm* ProgressForm = nullptr;
  TUnDeleteCD* Current = nullptr;

 private:
  void PollCancel();
  TWorkerHost& host_;
  std::vector<std::pair<std::string, std::unique_ptr<TUnDeleteCD>>> items_;
};

}  // namespace vt
