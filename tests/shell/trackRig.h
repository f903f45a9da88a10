#pragma once
// The coordinator started over emulated drives, as the command tests run it:
// the temporary and image folders inside a test folder, one disc a drive from
// D: on, scripted messages and the headless progress runner. Going, it closes
// the explorer windows and the coordinator before the drives go.
#include <memory>
#include <string>
#include <vector>

#include "foundation/kMsgService.h"
#include "foundation/kProgressApi.h"
#include "shell/Explorer.h"
#include "shell/VolTrack.h"
#include "tests/shell/shellRig.h"

namespace vt::test {

struct TrackRig {
  TrackRig(const TempDir& dir, const std::vector<std::string>& discs) : drives(discs) {
    UseWorkFolders(dir);
    SetProgressRunner(&runner);
  }
  ~TrackRig() {
    SetProgressRunner(nullptr);
    for (TExplorerForm* e : std::vector<TExplorerForm*>(TExplorerForm::Windows())) delete e;
    track.reset();
  }
  TrackRig(const TrackRig&) = delete;
  TrackRig& operator=(const TrackRig&) = delete;

  // Starts the coordinator with the user's rights granted; it opens the first
  // explorer window.
  bool StartUp() {
    track = std::make_unique<TVTrack>();
    track->RightsCheck = [] { return true; };
    return track->StartUp({});
  }

  DriveRig drives;
  TScriptedMessageService messages;
  THeadlessProgressRunner runner;
  std::unique_ptr<TVTrack> track;
};

}  // namespace vt::test
