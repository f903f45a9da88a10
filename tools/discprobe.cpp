// discprobe: the disc road without windows, on disc files served by emulated
// drives. Output is plain tab-separated text for other programs to compare.
//
//   discprobe DISC... analyse
//   discprobe DISC list [--session N] [--primary]
//   discprobe DISC copy DEST [PATH...]
//   discprobe DISC save-image OUT.CDI
//   discprobe IMAGE.CDI list
//
// A DISC is anything the emulated drive loads (an ISO file, a cue sheet); one
// that does not load ends the run with status 1 and says why on stderr.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "disc/fs/dFSRead.h"
#include "disc/model/kVolume.h"
#include "disc/reader/dCdAnalyse.h"
#include "disc/reader/dCdFile.h"
#include "disc/reader/dCdRead.h"
#include "disc/scsi/dDrvList.h"
#include "foundation/kCfgFile.h"
#include "foundation/kMsgService.h"
#include "foundation/kOptions.h"
#include "foundation/kProgressApi.h"
#include "operations/dCdData.h"
#include "operations/dCopFil.h"
#include "operations/kWorkerHost.h"
#include "platform/pDevices.h"

namespace {

using namespace vt;

int Usage() {
  std::fprintf(stderr,
               "usage: discprobe DISC... analyse\n"
               "       discprobe DISC list [--session N] [--primary]\n"
               "       discprobe DISC copy DEST [PATH...]\n"
               "       discprobe DISC save-image OUT.CDI\n"
               "       discprobe IMAGE.CDI list\n");
  return 2;
}

// Field text without the tab and line breaks that would split the record.
std::string Field(std::string s) {
  for (char& c : s)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return s;
}

std::string DateText(TPackedDate packed) {
  const TRecordingDate d = PackedToDirRecordDate(packed);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", 1900 + d.year, d.month, d.day, d.hour, d.minute,
                d.second);
  return text;
}

bool IsShortImage(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char head[12] = {};
  const bool riff = std::fread(head, 1, sizeof head, f) == sizeof head && std::memcmp(head, "RIFF", 4) == 0 &&
                    std::memcmp(head + 8, "CDIM", 4) == 0;
  std::fclose(f);
  return riff;
}

// Every file and folder below a folder, depth first, in listing order.
void ListTree(TVolume& volume, TFolderId id, const std::string& prefix) {
  TFileCollection items;
  if (!volume.FillCollection(&items, id, nullptr, nullptr, nullptr)) {
    std::fprintf(stderr, "discprobe: folder %s is not reading\n", prefix.empty() ? "/" : prefix.c_str());
    return;
  }
  for (int32_t i = 0; i < items.FolderCount(); ++i) {
    const TDirRecordEx& f = *items.GetItem(-1 - i);
    const std::string path = prefix + f.Name.Str() + "/";
    std::printf("%s\t%lld\t%s\n", Field(path).c_str(), static_cast<long long>(f.Size), DateText(f.Date).c_str());
    const TFolderId child = f.FolderId;
    ListTree(volume, child, path);
  }
  for (int32_t i = 0; i < items.FileCount(); ++i) {
    const TDirRecordEx& f = *items.GetItem(i);
    std::printf("%s\t%lld\t%s\n", Field(prefix + f.Name.Str()).c_str(), static_cast<long long>(f.Size),
                DateText(f.Date).c_str());
  }
}

constexpr TFolderId kRootId = 1 << 16;

// The options of a run: the defaults, with what the command line sets kept
// in memory only (the user's configuration is neither read nor written).
struct TRunOptions {
  TConfigFile store{""};
  TRunOptions() { ConfigFile = &store; }
  ~TRunOptions() {
    ConfigFile = nullptr;
    store.Clear();
  }
};

// The emulated drives of the discs named, analysed.
struct TProbe {
  TCDDrivesList list;
  std::vector<std::unique_ptr<TCDReader>> readers;
  std::vector<std::string> paths;

  bool Open(const std::vector<std::string>& discs) {
    std::string value;
    for (const auto& d : discs) value += (value.empty() ? "" : ";") + d;
    ::setenv("VANTOREL_EMULATED_DRIVES", value.c_str(), 1);
    platform::DeviceTable::Instance().Rescan();
    // A disc file that does not load leaves its drive empty: say why, and
    // probe nothing.
    bool loaded = true;
    for (const auto& note : platform::DeviceTable::Instance().EmulatedLoadNotes()) {
      std::fprintf(stderr, "discprobe: %s%s\n", note.failed ? "" : "warning: ", note.text.c_str());
      loaded = loaded && !note.failed;
    }
    if (!loaded || !list.Open()) return false;
    for (int i = 0; i < list.Count(); ++i) {
      TScsiDrive* drive = list.GetDrive(i);
      if (!platform::DeviceTable::Instance().EmulatedDriveOf(drive->letter)) continue;
      readers.push_back(std::make_unique<TCDReader>(drive));
      paths.push_back(platform::DeviceTable::Instance().NodeOf(drive->letter));
      readers.back()->Analyse();
    }
    return !readers.empty();
  }
};

// The disc's number of the track at `index` of the reader's table: the
// numbers run on from the first session's first track (a disc may begin
// with track 4) across every session.
int TrackNumber(TCDReader& r, int index) { return (r.GetSessionCount() > 0 ? r.GetSessionFirstTrack(0) : 1) + index; }

// The session (1-based) of the track at `index`; 0 when none holds it.
int SessionOfTrack(TCDReader& r, int index) {
  const int number = TrackNumber(r, index);
  for (int s = 0; s < r.GetSessionCount(); ++s)
    if (number >= r.GetSessionFirstTrack(s) && number <= r.GetSessionLastTrack(s)) return s + 1;
  return 0;
}

// The session (1-based) of the track holding a sector; 0 when none does.
int SessionOfSector(TCDReader& r, int64_t sector) {
  int track = -1;
  for (int t = 0; t < r.GetTrackCount(); ++t)
    if (r.GetTrackStart(t) <= sector) track = t;
  return track < 0 ? 0 : SessionOfTrack(r, track);
}

int Analyse(TProbe& probe) {
  for (size_t i = 0; i < probe.readers.size(); ++i) {
    TCDReader& r = *probe.readers[i];
    std::printf("drive\t%c\t%s\n", r.GetDrive()->letter, Field(probe.paths[i]).c_str());
    for (int s = 0; s < r.GetSessionCount(); ++s)
      std::printf("session\t%d\t%d\t%d\n", s + 1, r.GetSessionFirstTrack(s), r.GetSessionLastTrack(s));
    for (int t = 0; t < r.GetTrackCount(); ++t)
      std::printf("track\t%d\t%d\t%d\t%d\t%s\t%d\n", TrackNumber(r, t), SessionOfTrack(r, t), r.GetTrackStart(t),
                  r.GetTrackLength(t), r.GetTrackKind(t) ? "data" : "audio", int(r.tracks[t].readMode));
    for (int v = 0; v < r.ReaderCount(); ++v) {
      const TReaderEntry& e = r.readers[size_t(v)];
      std::printf("volume\t%d\t%s\t%d\t%lld\t%lld\t%s\n", v + 1, e.name.c_str(), SessionOfSector(r, e.volumeStart),
                  static_cast<long long>(e.volumeStart), static_cast<long long>(e.volumeSize),
                  Field(e.reader ? e.reader->GetVolumeLabel() : std::string()).c_str());
    }
  }
  return 0;
}

// Answers the copy worker's questions without a screen: an unreadable file
// is skipped and reported, an existing target is replaced.
class TProbeAnswers : public TMessageService {
 public:
  TMessageAnswer Ask(const TMessageRequest& request) override {
    TMessageAnswer a;
    const std::string text = Field(SplitMessageText(request.msg, " ").text);
    if (request.flags & mf::Ignore) {
      std::printf("skipped\t%s\n", text.c_str());
      ++skipped;
      a.result = mrIgnore;
    } else if (request.flags & mf::YesToAll) {
      a.result = mrYesToAll;
    } else if (request.flags & mf::Yes) {
      a.result = mrYes;
    } else {
      std::fprintf(stderr, "discprobe: %s\n", text.c_str());
      if (request.kind == mkError) ++errors;
      a.result = (request.flags & mf::Ok) ? mrOk : mrCancel;
    }
    return a;
  }
  void ShowSystemMessage(const std::string& caption, const std::string& text) override {
    std::fprintf(stderr, "discprobe: %s: %s\n", caption.c_str(), text.c_str());
  }
  void RequestTerminate() override {}
  void ShowHelp(int) override {}
  int skipped = 0;
  int errors = 0;
};

int Copy(TCDReader& reader, TVolume& volume, const std::string& dest, const std::vector<std::string>& paths) {
  TSimpleWorkerHost host(&volume);
  TCDFileDataReader data(reader);
  THeadlessProgressRunner runner;
  TProgressRunner* previousRunner = SetProgressRunner(&runner);
  TProbeAnswers answers;
  TMessageService* previousService = SetMessageService(&answers);
  int failures = 0;
  size_t written = 0;

  const auto run = [&](TFileCollection& source, std::vector<int32_t> indices) {
    TCopyRequest req;
    req.volume = &volume;
    req.reader = &data;
    req.host = &host;
    req.destination = dest;
    req.source = &source;
    req.indices = std::move(indices);
    std::vector<std::string> results;
    CopySelectedObjects(req, results);
    written += results.size();
  };

  if (paths.empty()) {
    TFileCollection root;
    if (!volume.FillCollection(&root, kRootId, nullptr, nullptr, nullptr)) {
      std::fprintf(stderr, "discprobe: the root folder is not reading\n");
      ++failures;
    } else {
      std::vector<int32_t> all;
      for (int32_t i = 0; i < root.FolderCount(); ++i) all.push_back(-1 - i);
      for (int32_t i = 0; i < root.FileCount(); ++i) all.push_back(i);
      run(root, all);
    }
  }
  for (const std::string& path : paths) {
    std::vector<std::string> parts;
    for (size_t at = 0; at <= path.size();) {
      const size_t slash = std::min(path.find('/', at), path.size());
      if (slash > at) parts.push_back(path.substr(at, slash - at));
      at = slash + 1;
    }
    TFolderId folder = kRootId;
    bool found = !parts.empty();
    for (size_t p = 0; found && p < parts.size(); ++p) {
      TFileCollection items;
      found = volume.FillCollection(&items, folder, nullptr, nullptr, nullptr);
      int32_t match = 0;
      for (int32_t i = 0; found && !match && i < items.FolderCount(); ++i)
        if (items.GetName(-1 - i) == parts[p]) match = -1 - i;
      for (int32_t i = 0; found && !match && p + 1 == parts.size() && i < items.FileCount(); ++i)
        if (items.GetName(i) == parts[p]) match = i + 1;
      if (!found || !match) {
        found = false;
      } else if (p + 1 == parts.size()) {
        run(items, {match > 0 ? match - 1 : match});
      } else if (match < 0) {
        folder = items.GetFolderId(match);
      } else {
        found = false;
      }
    }
    if (!found) {
      std::fprintf(stderr, "discprobe: %s: not on the disc\n", path.c_str());
      ++failures;
    }
  }
  SetMessageService(previousService);
  SetProgressRunner(previousRunner);
  std::printf("copied\t%zu\n", written);
  return failures || answers.skipped || answers.errors ? 1 : 0;
}

int RunOnDisc(const std::vector<std::string>& args) {
  // args: DISC command ...
  const std::string& command = args[1];
  TRunOptions options;
  TProbe probe;
  if (!probe.Open({args[0]})) {
    std::fprintf(stderr, "discprobe: %s: no drive could serve it\n", args[0].c_str());
    return 1;
  }
  TCDReader& reader = *probe.readers[0];
  int session = 0;
  bool primary = false;
  size_t next = 2;
  if (command == "list") {
    for (; next < args.size(); ++next) {
      if (args[next] == "--primary") {
        primary = true;
      } else if (args[next] == "--session" && next + 1 < args.size()) {
        session = std::atoi(args[++next].c_str());
        if (session < 1) return Usage();
      } else {
        return Usage();
      }
    }
  }
  if (reader.ReaderCount() == 0) {
    std::fprintf(stderr, "discprobe: %s: no file system was found\n", args[0].c_str());
    return 1;
  }
  if (session) {
    int chosen = -1;
    for (int v = 0; v < reader.ReaderCount(); ++v)
      if (SessionOfSector(reader, reader.readers[size_t(v)].volumeStart) == session) chosen = v;
    if (chosen < 0) {
      std::fprintf(stderr, "discprobe: no volume in session %d\n", session);
      return 1;
    }
    reader.SetCurrentReader(chosen);
  }
  if (primary) SetOptionValue(TOption::irIgnoreJoliet, 1);

  TCDVolumeDisc disc(reader);
  TVolume volume;
  int32_t built = volume.BuildFromDisc(disc);
  // A volume without a path table (UDF) is built by reading its folders,
  // as the program does when the disc arrives.
  if (built == 4 && reader.GetFileSystemKind() == 2)
    built = volume.BuildFromFolderReading(disc, [](int16_t, uint32_t, const std::string&, uint8_t) { return true; });
  if (built != 0) {
    std::fprintf(stderr, "discprobe: the volume could not be read (%d)\n", int(built));
    return 1;
  }
  if (command == "list") {
    ListTree(volume, kRootId, "");
    return 0;
  }
  if (command == "copy") {
    if (args.size() < 3) return Usage();
    return Copy(reader, volume, args[2], std::vector<std::string>(args.begin() + 3, args.end()));
  }
  if (command == "save-image") {
    if (args.size() != 3) return Usage();
    // The image holds every folder: read them all while the disc is there.
    volume.FillCollection(nullptr, kRootId, nullptr, nullptr, nullptr);
    const int32_t saved = volume.SaveToFile(args[2]);
    if (saved != 0) {
      std::fprintf(stderr, "discprobe: %s: not saved (%d)\n", args[2].c_str(), int(saved));
      return 1;
    }
    return 0;
  }
  return Usage();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 2) return Usage();
  if (args.back() == "analyse") {
    TProbe probe;
    if (!probe.Open(std::vector<std::string>(args.begin(), args.end() - 1))) {
      std::fprintf(stderr, "discprobe: no drive could serve the discs\n");
      return 1;
    }
    return Analyse(probe);
  }
  if (args[1] == "list" && args.size() == 2 && IsShortImage(args[0])) {
    TVolume volume;
    const int32_t loaded = volume.LoadFromFile(args[0]);
    if (loaded != 0) {
      std::fprintf(stderr, "discprobe: %s: not a readable short image (%d)\n", args[0].c_str(), int(loaded));
      return 1;
    }
    ListTree(volume, kRootId, "");
    return 0;
  }
  return RunOnDisc(args);
}
