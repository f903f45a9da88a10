// The Extract To ISO Image File command: the data track of every chosen
// single-session ISO 9660 disc is copied into "<name>.ISO" in a folder the
// user picks, one image per disc, by the extraction worker.
#include "foundation/kMsgService.h"
#include "foundation/ui/kSysUtilUi.h"
#include "operations/dCopFil.h"
#include "shell/coordinator/VolTrack.h"
#include "shell/explorer/Explorer.h"

namespace vt {

namespace {

constexpr int kMultisessionHelp = 1411;
constexpr int kNoNameHelp = 1412;
constexpr int kUdfHelp = 1609;
constexpr int kUdfFileSystem = 2;

}  // namespace

void TVTrack::ExtractToIsoImage(TExplorerForm* window, const std::vector<TFolderId>& ids) {
  if (ids.empty()) return;
  const TWindowRef owner = WindowRefOf(window);
  TExtractDataTrackList list(*this);
  for (const TFolderId id : ids) {
    TVolumeEntry* entry = Entry(id);
    if (!entry || (entry->Kind != ekDataCD && entry->Kind != ekMixedCD)) continue;
    // An image holds one volume: the sectors of earlier sessions would not
    // be where its descriptors say.
    if (GetSessionCount(id) >= 2) {
      ShowErrorBox(owner, "Unable to extract data track from multisession CD.", kMultisessionHelp);
      continue;
    }
    if (entry->Name.empty()) {
      ShowErrorBox(owner, "Unable to extract data track for CD has no name", kNoNameHelp);
      continue;
    }
    if (!entry->Reader) continue;
    if (entry->Reader->GetFileSystemKind() == kUdfFileSystem) {
      ShowErrorBox(owner, "Extract To ISO Image File is not available for UDF disc.", kUdfHelp);
      continue;
    }
    list.Add(entry->Name + ".ISO", entry->Reader);
  }
  if (list.Count() == 0) return;
  const std::string destination = SendToDestination(window, 0);
  if (destination.empty()) return;
  TOperationScope scope(*this);
  try {
    list.Extract(owner, destination);
  } catch (const EStreamError&) {
    // The worker has put the coordinator's hooks back; a failed run ends the command quietly.
  }
}

}  // namespace vt
