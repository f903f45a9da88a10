// Navigation between folders and the Send To commands of the explorer windows.
#include "shell/Explorer.h"
#include "shell/VolTrack.h"

namespace vt {

// Swaps in a new disc-arrival handler and hands back the one it replaced. The folder, audio,
// window and Send To members of this file take no action: those returning bool answer false, and
// those returning a string answer empty.
bool TVTrack::OpenFolder(TExplorerForm*, TFolderId, int, bool) { return false; }
bool TVTrack::OpenAudioEntry(TExplorerForm*, TFolderId, bool, int, bool) { return false; }
void TVTrack::OpenAudioEntry(TExplorerForm*, TFolderId) {}
void TVTrack::Navigate(TExplorerForm*, const std::string&, TFolderId, int32_t) {}
void TVTrack::NewWindow(TExplorerForm*) {}
void TVTrack::EnableExplorerWindows(bool) {}
bool TVTrack::SendTo(TExplorerForm*, int) { return false; }
bool TVTrack::SendAudioTo(TExplorerForm*, int) { return false; }
bool TVTrack::SendToOffered() const { return false; }
std::string TVTrack::GetDestinationMru() { return {}; }
void TVTrack::AddDestinationMru(const std::string&) {}
std::string TVTrack::GetLastDestination() { return {}; }

// Swapping the argument with OnDiscArrived installs the new handler and leaves the old one in the
// parameter, which is then returned. A caller can restore it by exchanging again, and passing an
// empty function clears the handler.
std::function<void()> TVTrack::ExchangeOnDiscArrived(std::function<void()> handler) {
  std::swap(handler, OnDiscArrived);
  return handler;
}

}  // namespace vt
