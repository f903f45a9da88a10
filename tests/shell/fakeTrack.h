#pragma once
// A coordinator double: a table of volume entries and a log of the commands
// the windows hand over.
#include <map>
#include <string>
#include <vector>

#include "shell/explorer/VolTrackApi.h"

namespace vt::test {

// One volume entry; a default entry has no known size (-1), one session and no flags.
struct TFakeEntry {
  std::string name;
  char letter = '?';
  uint32_t flags = 0;
  int32_t kind = 0;
  int64_t size = -1;
  uint64_t date = 0;
  int32_t sessions = 1;
  bool udf = false;
};

class TFakeTrack : public TVTrackApi {
 public:
  // Entry i answers to id (i + 1) << 16: the first entry is 65536, the second 131072.
  std::vector<TFakeEntry> entries;
  std::map<TFolderId, std::pair<std::string, TFolderId>> folders;  // id -> path, parent
  std::vector<std::string> log;

  // Only the upper 16 bits choose the entry, so 65541 also finds entry 0; negative ids, ids below
  // 65536 (i is -1) and ids past the table give nullptr, which every getter below turns into its
  // empty answer.
  const TFakeEntry* Entry(TFolderId id) const {
    const int32_t i = (id >> 16) - 1;
    return id < 0 || i < 0 || i >= int32_t(entries.size()) ? nullptr : &entries[size_t(i)];
  }
  int32_t GetEntryCount() const override { return int32_t(entries.size()); }
  // With no entry the getters answer "", '?', 0, -1 or false, so a test can ask about ids it never
  // added.
  std::string GetEntryName(TFolderId id) const override { return Entry(id) ? Entry(id)->name : ""; }
  std::string GetEntryCaption(TFolderId id) const override {
    const TFakeEntry* e = Entry(id);
    if (!e) return "";
    // A drive's letter follows the name with no blank: name "Disc" with letter 'D' gives
    // "Disc(D:)".
    return (e->flags & efEntryDrive) ? e->name + "(" + e->letter + ":)" : e->name;
  }
  std::string GetRootPrefix(TFolderId id) const override {
    const TFakeEntry* e = Entry(id);
    if (!e) return "";
    // A drive's prefix is its letter and colon, "D:"; any other entry's prefix is its whole name.
    return (e->flags & efEntryDrive) ? std::string(1, e->letter) + ":" : e->name;
  }
  char GetEntryLetter(TFolderId id) const override { return Entry(id) ? Entry(id)->letter : '?'; }
  uint32_t GetEntryFlags(TFolderId id) const override { return Entry(id) ? Entry(id)->flags : 0; }
  int32_t GetEntryKind(TFolderId id) const override { return Entry(id) ? Entry(id)->kind : 0; }
  std::string GetEntryKindText(TFolderId id) const override { return "kind" + std::to_string(GetEntryKind(id)); }
  int64_t GetEntrySize(TFolderId id) const override { return Entry(id) ? Entry(id)->size : -1; }
  uint64_t GetEntryDate(TFolderId id) const override { return Entry(id) ? Entry(id)->date : 0; }
  bool IsUDFSession(TFolderId id) const override { return Entry(id) && Entry(id)->udf; }
  int32_t GetSessionCount(TFolderId id) const override { return Entry(id) ? Entry(id)->sessions : 0; }
  // Only session 1 has an empty caption; every other session gets the same " Session" text, with
  // no number.
  std::string GetSessionCaption(TFolderId, int32_t s) const override { return s == 1 ? "" : " Session"; }
  int32_t GetCurrentSession(TFolderId) const override { return 0; }
  std::string GetFolderPath(TFolderId id) const override {
    auto it = folders.find(id);
    return it == folders.end() ? "" : it->second.first;
  }
  // An unknown folder has parent -1, the same value the fake uses for no folder.
  TFolderId GetParentFolder(TFolderId id) const override {
    auto it = folders.find(id);
    return it == folders.end() ? -1 : it->second.second;
  }

  // Commands log their name and, where present, the mode or ids, and the ones returning bool
  // always report success.
  void NewWindow(TExplorerForm*) override { log.push_back("NewWindow"); }
  bool SendTo(TExplorerForm*, int mode) override { log.push_back("SendTo " + std::to_string(mode)); return true; }
  bool SendAudioTo(TExplorerForm*, int mode) override { log.push_back("SendAudioTo " + std::to_string(mode)); return true; }
  void Rescue(TExplorerForm*) override { log.push_back("Rescue"); }
  bool SendViewerTo(QWidget*, TViewer*, int mode) override {
    log.push_back("SendViewerTo " + std::to_string(mode));
    return true;
  }
  void ShowViewerProperties(QWidget*, TViewer*) override { log.push_back("ViewerProperties"); }
  void OpenFoundFolders(QWidget*, const std::vector<int32_t>& folders, TFileCollection*) override {
    std::string s = "OpenFoundFolders";
    for (int32_t f : folders) s += " " + std::to_string(f);
    log.push_back(s);
  }
  void ShowItemProperties(TExplorerForm*) override { log.push_back("ItemProperties"); }
  void ShowEntryProperties(TExplorerForm*) override { log.push_back("EntryProperties"); }
  void RefreshAll(TExplorerForm*) override { log.push_back("RefreshAll"); }
  void SelectSession(TExplorerForm*, TFolderId id, int32_t s) override {
    log.push_back("SelectSession " + std::to_string(id) + " " + std::to_string(s));
  }
  void OpenAudioEntry(TExplorerForm*, TFolderId id) override { log.push_back("OpenAudio " + std::to_string(id)); }
  // Each id comes with a leading blank, so with no ids the search line reads "Find [caption]".
  static std::string Ids(const std::vector<TFolderId>& ids) {
    std::string s;
    for (TFolderId id : ids) s += " " + std::to_string(id);
    return s;
  }
  void OpenSearchWindow(TExplorerForm*, const std::vector<TFolderId>& ids, const std::string& caption) override {
    log.push_back("Find" + Ids(ids) + " [" + caption + "]");
  }
  void CreateShortImage(TExplorerForm*, const std::vector<TFolderId>& ids) override { log.push_back("ShortImage" + Ids(ids)); }
  void TestMedia(TExplorerForm*, const std::vector<TFolderId>& ids) override { log.push_back("Test" + Ids(ids)); }
  void ExtractToIsoImage(TExplorerForm*, const std::vector<TFolderId>& ids) override { log.push_back("Extract" + Ids(ids)); }
  void ScanUDFDisc(TExplorerForm*, const std::vector<TFolderId>& ids) override { log.push_back("ScanUDF" + Ids(ids)); }
  void Navigate(TExplorerForm*, const std::string& path, TFolderId id, int32_t windowIndex) override {
    log.push_back("Navigate " + path + " " + std::to_string(id) + " " + std::to_string(windowIndex));
  }
  // Folders that OpenFolder refuses.
  std::vector<TFolderId> unreadable;
  // The call is logged before the refusal check, so a refused folder still shows in `log`, e.g.
  // "OpenFolder 131072 0 new".
  bool OpenFolder(TExplorerForm*, TFolderId id, int index, bool newWindow) override {
    log.push_back("OpenFolder " + std::to_string(id) + " " + std::to_string(index) + (newWindow ? " new" : ""));
    for (TFolderId u : unreadable)
      if (u == id) return false;
    return true;
  }
  std::string tempFolder = "/tmp/vt-drag/";
  std::string GetTempStorageFolder() override { return tempFolder; }
  std::function<void()> onDiscArrived;
  // The swap installs the new handler and returns the one it replaced, which the caller can hand
  // back later to restore it.
  std::function<void()> ExchangeOnDiscArrived(std::function<void()> handler) override {
    std::swap(handler, onDiscArrived);
    return handler;
  }
};

}  // namespace vt::test
