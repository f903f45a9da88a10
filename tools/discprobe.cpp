// discprobe: the disc road without windows, on the drives the window uses or
// on disc files served by emulated drives, through the same workers the
// window uses. Output is plain tab-separated text for other programs to
// compare.
//
//   discprobe [OPTIONS] DISC... analyse
//   discprobe [OPTIONS] DISC list [--session N] [--primary]
//   discprobe [OPTIONS] DISC copy DEST [PATH...]
//   discprobe [OPTIONS] DISC rescue DEST [PATH...]
//   discprobe [OPTIONS] DISC extract-iso DEST
//   discprobe [OPTIONS] DISC audio DEST [TRACK...]
//   discprobe [OPTIONS] DISC test
//   discprobe [OPTIONS] DISC save-image OUT.CDI
//   discprobe [OPTIONS] DISC lost
//   discprobe IMAGE.CDI list
//   discprobe --help | --version
//
// OPTIONS: --option KEY=VALUE (a configuration key or an option's component
// name; kept for the run only; a value the option's control would not take is
// refused with status 2), --answer yes|no|all (how questions are answered;
// without it, as closing the box would).
//
// A DISC is a drive ("D:" as vantorel --list-drives prints it, or an optical
// drive's node, /dev/srN or /dev/sgN), reached as the window reaches it, or
// anything the emulated drive loads (an ISO file, a cue sheet, a drive
// manifest); one that does not load ends the run with status 1 and says why
// on stderr, and so does a drive without a disc ("no disc"). Every failure,
// and a disc that goes away, is said on standard error and makes the exit
// status non-zero. A DEST must be a folder that exists.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <unordered_map>
#include <string>
#include <vector>

#include "disc/fs/dFSRead.h"
#include "disc/fs/dUDFRead.h"
#include "disc/model/kDepot.h"
#include "disc/model/kVolume.h"
#include "disc/reader/dCdAnalyse.h"
#include "disc/reader/dCdFile.h"
#include "disc/reader/dCdRead.h"
#include "disc/scsi/dDrvList.h"
#include "foundation/kAppPaths.h"
#include "foundation/kCfgFile.h"
#include "foundation/kMsgService.h"
#include "foundation/kNewFile.h"
#include "foundation/kOptions.h"
#include "foundation/kProgressApi.h"
#include "foundation/kSysUtil.h"
#include "operations/dCdData.h"
#include "operations/dCopFil.h"
#include "operations/dFSReport.h"
#include "operations/dFldRead.h"
#include "operations/dNewTest.h"
#include "operations/dPackDec.h"
#include "operations/dRescue.h"
#include "operations/dWaveACM.h"
#include "operations/kCopFil.h"
#include "operations/kOptionCheck.h"
#include "operations/kWorkerHost.h"
#include "platform/pDevices.h"
#include "platform/pEmulatedDrive.h"
#include "platform/pEndSignals.h"
#include "platform/pInputFile.h"
#include "platform/pLayerDrives.h"
#include "platform/pOpenFiles.h"
#include "vtVersion.h"

namespace {

using namespace vt;

// The synopsis, on standard error after a wrong command line (status 2).
const char* const kSynopsis =
    "usage: discprobe [OPTIONS] DISC... analyse\n"
    "       discprobe [OPTIONS] DISC list [--session N] [--primary]\n"
    "       discprobe [OPTIONS] DISC copy DEST [PATH...]\n"
    "       discprobe [OPTIONS] DISC rescue DEST [PATH...]\n"
    "       discprobe [OPTIONS] DISC extract-iso DEST\n"
    "       discprobe [OPTIONS] DISC audio DEST [TRACK...]\n"
    "       discprobe [OPTIONS] DISC test\n"
    "       discprobe [OPTIONS] DISC save-image OUT.CDI\n"
    "       discprobe [OPTIONS] DISC lost\n"
    "       discprobe IMAGE.CDI list\n"
    "       discprobe --help | --version\n"
    "OPTIONS: --option KEY=VALUE ... --answer yes|no|all\n";

int Usage() {
  std::fputs(kSynopsis, stderr);
  return 2;
}

// A list option's items as "  N  text" lines, blanks inside a text run together.
std::string ListItems(TOption list) {
  std::string lines;
  const std::vector<std::string>& items = OptionEntry(list).items;
  for (size_t i = 0; i < items.size(); ++i) {
    std::string text;
    for (char c : items[i])
      if (c != ' ' || (!text.empty() && text.back() != ' ')) text += c;
    lines += "  " + std::to_string(i) + "  " + text + "\n";
  }
  return lines;
}

// The ACM encoder's formats as "  text  words" lines, the words as
// --option KeyWaveFormatInf takes them.
std::string AcmFormatLines() {
  const std::vector<TAcmStoredFormat> formats = AcmChooserFormats();
  size_t width = 0;
  for (const TAcmStoredFormat& f : formats) width = std::max(width, f.text.size());
  std::string lines;
  for (const TAcmStoredFormat& f : formats) {
    std::string words;
    for (int32_t w : f.words) words += (words.empty() ? "" : ",") + std::to_string(w);
    lines += "  " + f.text + std::string(width - f.text.size() + 2, ' ') + words + "\n";
  }
  return lines;
}

// discprobe --help: the synopsis, what each verb does, the options, the
// encoders by number and the exit status, on standard output.
int Help() {
  std::fputs(kSynopsis, stdout);
  std::fputs(
      "\n"
      "Runs Vantorel's disc road without a window, through the workers the window\n"
      "uses, and prints tab-separated lines. A DISC is a drive (its letter as\n"
      "vantorel --list-drives prints it, D:, or its node, /dev/srN or /dev/sgN),\n"
      "reached through the access method of peHardwareAccess (--option\n"
      "peHardwareAccess=1 for the ASPI-style layer), or a disc image (an ISO image,\n"
      "a cue sheet with its BIN files, a drive manifest) in an emulated drive. A\n"
      "drive without a disc says \"no disc\" (status 1).\n"
      "\n"
      "Verbs:\n"
      "  analyse      each disc's sessions, tracks and mounted volumes\n"
      "  list         every folder and file: path, size, date YYYY-MM-DD HH:MM:SS\n"
      "               (\"-\" when the disc gives none), \"not recorded\" for an ISO\n"
      "               9660 file outside its track (past the disc's end among\n"
      "               them), \"damaged\" for one recorded in pieces whose records\n"
      "               are damaged or lost; --session N reads session N (from 1),\n"
      "               --primary the ISO 9660 names in place of the Joliet ones. A\n"
      "               NUL, \"/\" or control byte inside a name is printed as\n"
      "               \\xNN, a \"\\\" as \"\\\\\"; every verb names files of the disc\n"
      "               so (\"Docs/a.txt\")\n"
      "  copy         Send To: copies every file, or the PATHs, into the folder DEST\n"
      "               and names the files it skipped; \"copied\", and \"notwritten\"\n"
      "               for files not under their names (kept as N.tmp, too large,\n"
      "               too deep), each named on standard error. A PATH names\n"
      "               folders and files below the root, \"/\" between names, each\n"
      "               as list prints it; a name that several entries share\n"
      "               selects all\n"
      "  rescue       Rescue: reads every sector with the rescue's retries, writes\n"
      "               what it could read into DEST, then the report's lines,\n"
      "               \"summary\", \"rescued\" and \"notwritten\"\n"
      "  extract-iso  writes the data track into DEST as <volume name>.ISO (not of\n"
      "               a multisession disc)\n"
      "  audio        writes the audio tracks (all, or the TRACKs: the disc's track\n"
      "               numbers, as analyse prints them) into DEST with the chosen\n"
      "               encoder, named as the window names them: Track01.wav, ... for\n"
      "               the audio tracks in disc order (on a mixed CD whose track 1\n"
      "               holds data, track 2 is Track01.wav); a data track's number\n"
      "               is refused\n"
      "  test         Test CD Media: surface, suspicious (a volume that claims more\n"
      "               blocks than its track holds), zone, filesystem, unreadable,\n"
      "               skipped (damaged records of a folder), dae, daeunreadable,\n"
      "               pathtable, notrecorded and damaged lines; a UDF disc is\n"
      "               refused, as in the window\n"
      "  save-image   saves a short image of the volume as OUT.CDI (a name ending in\n"
      "               .CDI, of a volume that has a name, as in the window)\n"
      "  lost         Scan UDF Disc: a \"lost\" line for each deleted or lost file\n"
      "               and folder (name, size, type), then \"found\"\n"
      "  IMAGE.CDI list  lists a short image as list lists its disc\n"
      "\n"
      "Options, before the disc:\n"
      "  --option KEY=VALUE  sets an option for this run only (the settings file\n"
      "               is neither read nor written): KEY is a key of the settings\n"
      "               file or an option's component name; a list option's VALUE\n"
      "               counts its items from 0; a file box takes a path that the\n"
      "               window's box takes (one that exists; an encoder or decoder\n"
      "               library that loads, or None)\n"
      "  --answer yes|no|all  answers every question so; without it a question is\n"
      "               answered as closing its box would\n"
      "  -h, --help   prints this help;  --version  prints the version (both\n"
      "               wherever they stand, and nothing else is done)\n"
      "\n"
      "The UDF Reader options decode what copy and rescue write, as in the window:\n"
      "a compressed volume's files, and with urForceUnpack=1 and\n"
      "urLoadTableOfContents=1 (or a packet-writing urForceScanComboList) any\n"
      "volume's, through the decoder library of urPathToDecoderOpenFileBox (by\n"
      "default the libvorna.so beside discprobe).\n"
      "\n"
      "Names are read and written as UTF-8, whatever the locale: a PATH in another\n"
      "encoding names no file of the disc. Control bytes, and bytes that are not\n"
      "UTF-8, are printed as \\xNN in every path, name and message, a \"\\\" in a\n"
      "path or name as \"\\\\\", so that a script can find what is named.\n"
      "\n"
      "Encoders (--option AeEncoderCfgComboList=N; it chooses the extension too):\n",
      stdout);
  std::fputs(ListItems(TOption::AeEncoderCfgComboList).c_str(), stdout);
  std::fputs("Extensions (--option AeFileExtensionCfgComboList=N):\n", stdout);
  std::fputs(ListItems(TOption::AeFileExtensionCfgComboList).c_str(), stdout);
  std::fputs(
      "ACM formats of encoder 1 (--option KeyWaveFormatInf=WORDS, the words of the\n"
      "settings file, separated by commas or blanks; KeyWaveFormatNum, their\n"
      "number, may be given too; by default PCM 44,100 Hz; 16 Bit; Stereo):\n",
      stdout);
  std::fputs(AcmFormatLines().c_str(), stdout);
  std::fputs(
      "\n"
      "Every message goes to standard error. The exit status is 0 when the verb\n"
      "did all it was asked, 1 after any failure (a message, a file skipped or\n"
      "not whole, an unreadable folder, a stopped run, a disc gone), 2 for a\n"
      "wrong command line. The manual: man discprobe.\n",
      stdout);
  return 0;
}

int Version() {
  std::printf("discprobe (%s) %d.%d\n%s\n", VT_PRODUCT_NAME, VT_VERSION_MAJOR, VT_VERSION_MINOR, VT_COPYRIGHT);
  return 0;
}

// The first failure to write standard output (errno), found as it happens:
// the stream drops what it could not write, so a later flush may not tell.
int g_outputError = 0;

// A line of the output. A run whose output did not all get out failed,
// whatever else it did.
__attribute__((format(printf, 1, 2))) void Print(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  errno = 0;
  const int written = std::vprintf(format, args);
  va_end(args);
  if ((written < 0 || std::ferror(stdout)) && g_outputError == 0) g_outputError = errno ? errno : EIO;
}

// The status of a run once its output is flushed: an output that failed is
// said (a reader that went away, EPIPE, is not) and fails the run.
int WithOutputChecked(int status) {
  errno = 0;
  if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && g_outputError == 0) g_outputError = errno ? errno : EIO;
  if (g_outputError == 0) return status;
  if (g_outputError != EPIPE) std::fprintf(stderr, "discprobe: standard output: %s\n", std::strerror(g_outputError));
  return status == 0 ? 1 : status;
}

// How discprobe prints what it names, through this one road: a control byte
// (a tab or a line break would split the line, others move a terminal's
// cursor) and a byte that is not UTF-8 (a name of the file system in
// another encoding) as \xNN, whatever the text; in a name or a path also
// "\" as "\\", so that every escape is one and a script can give the name
// back, and in a name "/" as \x2F, which a path keeps between its folders.
// Names are read and written as UTF-8 whatever the locale.
enum class TPrinted {
  Text,  // a message or a field of words
  Path,  // a path of the host: DEST, a file written
  Name,  // one name of the disc, as list prints it
};

std::string Printed(std::string_view text, TPrinted what) {
  std::string out;
  out.reserve(text.size());
  size_t run = 0;  // the start of the bytes not yet printed
  const auto flush = [&](size_t end) {
    out += platform::PrintableText(text.substr(run, end - run));
    run = end + 1;
  };
  for (size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '\\' && what != TPrinted::Text) {
      flush(at);
      out += "\\\\";
    } else if (text[at] == '/' && what == TPrinted::Name) {
      flush(at);
      out += "\\x2F";
    }
  }
  if (run < text.size()) out += platform::PrintableText(text.substr(run));
  return out;
}

std::string EscapedName(std::string_view name) { return Printed(name, TPrinted::Name); }

// A message as discprobe says it on one line: its line breaks ("~~", "^^")
// as blanks, anything else that is not plain text escaped. A line that ends
// in a blank before its break ("track: ^^D:\Track01.cda") does not double it.
std::string MessageLine(const std::string& msg) {
  std::string line;
  for (const std::string& part : SplitMessageText(msg).lines) {
    if (!line.empty()) {
      while (!line.empty() && line.back() == ' ') line.pop_back();
      line += ' ';
    }
    line += part;
  }
  return Printed(line, TPrinted::Text);
}

// A message of the window's, said on standard error on one line.
void SayWindowMessage(const std::string& msg) { std::fprintf(stderr, "discprobe: %s\n", MessageLine(msg).c_str()); }

// A folder of the volume as list prints it ("Docs/Sub/"; the root "/"), and
// a file in it ("Docs/Sub/a.txt"): what discprobe names files and folders
// of the disc by, in its messages as in its lines.
std::string ListFolderPath(const TVolume& volume, TFolderId id) {
  std::string path;
  for (const std::string& name : volume.GetFolderNames(id)) path += EscapedName(name) + "/";
  return path.empty() ? std::string("/") : path;
}
std::string ListFilePath(const TVolume& volume, TFolderId folder, const std::string& name) {
  const std::string path = ListFolderPath(volume, folder);
  return (path == "/" ? std::string() : path) + EscapedName(name);
}

TDiscFileNamer ListNamer(const TVolume& volume) {
  return [&volume](TFolderId folder, const std::string& name) { return ListFilePath(volume, folder, name); };
}

// The workers' host: what they say names the disc's files as list does.
class TProbeHost : public TSimpleWorkerHost {
 public:
  explicit TProbeHost(TVolume* volume = nullptr) : TSimpleWorkerHost(volume), volume_(volume) {}
  std::string DiscFilePath(TFolderId parent, const std::string& name) override {
    return volume_ ? ListFilePath(*volume_, parent, name) : EscapedName(name);
  }
  std::string DiscFolderPath(TFolderId id) override { return volume_ ? ListFolderPath(*volume_, id) : "/"; }

 private:
  TVolume* volume_;
};

// One name of a PATH with the escapes of EscapedName read back; a "\"
// that begins no escape stands for itself.
std::string UnescapedName(std::string_view text) {
  std::string out;
  const auto hexValue = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
      out += '\\';
      ++i;
    } else if (text[i] == '\\' && i + 3 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
               hexValue(text[i + 2]) >= 0 && hexValue(text[i + 3]) >= 0) {
      out += char(hexValue(text[i + 2]) * 16 + hexValue(text[i + 3]));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

// "-" for an unknown date (a folder known only from the path table, an entry
// that could not be read): no field of the line is ever empty.
std::string DateText(TPackedDate packed) {
  if (packed == 0) return "-";
  const TRecordingDate d = PackedToDirRecordDate(packed);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", 1900 + d.year, d.month, d.day, d.hour, d.minute,
                d.second);
  return text;
}

// A regular file that begins as a short image does. Anything else (a FIFO
// among them, which is never waited on) goes on as a disc, which says why it
// is none.
bool IsShortImage(const std::string& path) {
  std::string why;
  const platform::TInputFile in = platform::OpenInputFile(path, why);
  if (!in.fd) return false;
  char head[12] = {};
  return ::pread(in.fd.Get(), head, sizeof head, 0) == ssize_t(sizeof head) && std::memcmp(head, "RIFF", 4) == 0 &&
         std::memcmp(head + 8, "CDIM", 4) == 0;
}

constexpr TFolderId kRootId = 1 << 16;

// Folders the disc reader could not read, and files whose UDF entries it
// could not read: each said once on standard error; any of them makes the
// exit status non-zero. When `wentAway` tells
// that the disc has gone, the reading stops there and the folder is not said:
// the removal is (once, by the caller).
struct TReadFailures {
  std::set<std::string> folders;
  // Files listed without their size and date: their UDF entries could not
  // be read when their folder was.
  std::set<std::string> entries;
  std::function<bool()> wentAway;
  std::function<bool(uint32_t sector)> entryUnread;
  // The volume whose folders are read: they are named as list names them.
  const TVolume* volume = nullptr;
  bool gone = false;
  // Folders whose listings lost damaged records.
  int damaged = 0;
  // Folders that could not be read while the volume was built folder by
  // folder, before it had a tree to name them by: their places and their
  // paths as the walk gave them ("\" ... "\"), said by NoteUnplaced.
  std::vector<std::pair<uint32_t, std::string>> unplaced;
  TFolderReadProc Proc() {
    return [this](int16_t node, uint32_t extentWord, const std::string& path, uint8_t result) {
      if (result != frUnreadable) return !gone;
      if (node >= 0 && volume)
        Note(ListFolderPath(*volume, kRootId | uint16_t(node)));
      else if (!gone && !(wentAway && (gone = wentAway())))
        unplaced.emplace_back(extentWord, path);
      return !gone;
    };
  }
  // The folders the build could not read, said once each as list names
  // them: the tree node of the same place and path, so that the later
  // reading of the same folder is the same message. A folder the tree
  // does not hold (no tree was built) is named from its path.
  void NoteUnplaced() {
    std::unordered_map<std::string, std::vector<size_t>> byPath;
    for (size_t i = 0; i < unplaced.size(); ++i) byPath[unplaced[i].second].push_back(i);
    std::vector<std::string> named(unplaced.size());
    const TTreeSection* tree = volume ? volume->Tree() : nullptr;
    for (int32_t node = 0; tree && !byPath.empty() && node < tree->GetCount(); ++node) {
      const auto found = byPath.find(tree->GetPath(kRootId | uint16_t(node)));
      if (found == byPath.end()) continue;
      for (const size_t i : found->second)
        if (named[i].empty() && SameExtent(tree->GetExtentWord(kRootId | uint16_t(node)), unplaced[i].first))
          named[i] = ListFolderPath(*volume, kRootId | uint16_t(node));
    }
    // Each was found unreadable while the disc was there.
    for (size_t i = 0; i < unplaced.size(); ++i) Say(named[i].empty() ? WalkPathText(unplaced[i].second) : named[i]);
    unplaced.clear();
  }
  // "\A\B\" as list prints a folder ("A/B/"; the root "/").
  static std::string WalkPathText(const std::string& path) {
    std::string text;
    for (size_t from = 1, end; from < path.size(); from = end + 1) {
      end = path.find('\\', from);
      if (end == std::string::npos) end = path.size();
      if (end > from) text += EscapedName(std::string_view(path).substr(from, end - from)) + "/";
    }
    return text.empty() ? std::string("/") : text;
  }
  // `path` as list prints it.
  void Note(const std::string& path) {
    if (gone || (wentAway && (gone = wentAway()))) return;
    Say(path);
  }
  void Say(const std::string& path) {
    if (folders.insert(path).second) std::fprintf(stderr, "discprobe: the folder %s could not be read\n", path.c_str());
  }
  void NoteEntry(const TDirRecordEx& file, TFolderId folder) {
    if (!entryUnread || !volume || IsDeletedEntry(file) || !entryUnread(ExtentSector(file.Flags))) return;
    NoteUnreadEntry(ListFilePath(*volume, folder, file.Name.Str()));
  }
  void NoteUnreadEntry(const std::string& path) {
    if (gone || (wentAway && (gone = wentAway()))) return;
    if (entries.insert(path).second)
      std::fprintf(stderr, "discprobe: the entry of the file %s could not be read: its size and date are not known\n",
                   path.c_str());
  }
  bool Failed() const { return gone || !folders.empty() || !entries.empty() || damaged > 0; }
};

// Every folder read so far whose listing lost damaged records makes the run
// fail; each such folder, and each whose files' pieces the other name tree
// placed, is said once (unless a worker said it already).
void NoteFolderDamage(TVolume& volume, TReadFailures& failures) {
  for (const uint16_t node : volume.DamagedFolders()) {
    // Pieces that the other name tree placed leave the folder whole.
    if (const TFolderDamage* damage = volume.FolderDamage(node); damage && damage->skipped > 0) ++failures.damaged;
    if (const TFolderDamage* damage = volume.TakeUnsaidDamage(node))
      SayWindowMessage(FolderDamageText(ListFolderPath(volume, kRootId | node), *damage, volume.OtherTreeName()));
  }
}

// The drives that held a disc when the run began, and whether the removal
// of one was said (by a worker's message or here): it is said once.
std::set<char> loadedDrives;
bool discGoneSaid = false;

// The readers of the drives the run analysed, and whether a drive that holds
// another disc than the one read was said (once, before the removal's words
// that end the run).
std::vector<TCDReader*> probedReaders;
bool discChangeSaid = false;

void SayDiscChanged() {
  for (TCDReader* reader : probedReaders) {
    if (discChangeSaid || reader->MediumLoss() != TMediumLoss::Changed) continue;
    const char letter = reader->GetDrive()->letter;
    const std::string node = platform::DeviceTable::Instance().NodeOf(letter);
    std::fprintf(stderr, "discprobe: the disc in %c:%s is not the one the run began with\n", letter,
                 node.empty() ? "" : (" (" + Printed(node, TPrinted::Path) + ")").c_str());
    discChangeSaid = true;
  }
}

void SayDiscGone() {
  if (!discGoneSaid) {
    SayDiscChanged();
    std::fprintf(stderr, "discprobe: %s\n", kDriveNotReadyMessage);
  }
  discGoneSaid = true;
}

// Whether the disc that the reader's drive held at the start has gone away
// (said once when it has).
bool DiscWentAway(TCDReader& reader) {
  if (!loadedDrives.count(reader.GetDrive()->letter) || reader.IsDriveReady()) return false;
  SayDiscGone();
  return true;
}

// Every file and folder below a folder, depth first, in listing order. The
// files are printed from the folder's compact listing as they are listed,
// never held as records: a folder of a million files costs its compact
// listing only.
// The marks of a file of a disc's listing, each after a tab: "not recorded"
// for one the disc does not hold (recorded past its end), "damaged" for one
// recorded in pieces that its records do not chain, as the window marks them.
using TFileMarks = std::function<std::string(const TDirRecordEx&)>;

void ListTree(TVolume& volume, TFolderId id, const std::string& prefix, TReadFailures& failures,
              const TFileMarks& marks = {}) {
  if (!volume.ReadFolder(uint16_t(uint32_t(id) & 0xFFFF), failures.Proc())) {
    failures.Note(ListFolderPath(volume, id));
    return;
  }
  // A deleted entry (a deleted folder among them, listed as a file) is
  // marked as such: it is no file of the folder any more.
  const auto mark = [](const TDirRecordEx& f) { return IsDeletedEntry(f) ? "\tdeleted" : ""; };
  // The files' listing is taken before the subfolders are walked, as the
  // listings of a stored image follow each other in its file.
  const std::unique_ptr<TDirRecordExStream> folders = volume.ListFolders(id);
  TFileListing files;
  const bool listed = volume.GetFileListing(id, files);
  for (int32_t i = 0; folders && i < folders->GetRecordCount() && !failures.gone; ++i) {
    const TDirRecordEx& f = *folders->Record(i);
    const std::string path = prefix + EscapedName(f.Name.View()) + "/";
    Print("%s\t%lld\t%s%s\n", path.c_str(), static_cast<long long>(f.Size), DateText(f.Date).c_str(),
                mark(f));
    ListTree(volume, f.FolderId, path, failures, marks);
  }
  if (listed)
    files.Visit([&](const TDirRecordEx& f) {
      Print("%s\t%lld\t%s%s%s\n", (prefix + EscapedName(f.Name.View())).c_str(), static_cast<long long>(f.Size),
            DateText(f.Date).c_str(), mark(f), marks ? marks(f).c_str() : "");
      failures.NoteEntry(f, id);
      return true;
    });
}

// Every file of the volume read so far whose entry could not be read,
// said; nothing is read from the disc.
void NoteUnreadEntries(TVolume& volume, TReadFailures& failures) {
  for (const std::string& path : FilesWithUnreadEntries(volume, failures.entryUnread, ListNamer(volume)))
    failures.NoteUnreadEntry(path);
}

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

bool IsTextOption(TOptionKind kind) {
  switch (kind) {
    case TOptionKind::Edit:
    case TOptionKind::SessionEdit:
    case TOptionKind::FileBox:
    case TOptionKind::DatePicker:
    case TOptionKind::TimePicker:
    case TOptionKind::MruKeys: return true;
    default: return false;
  }
}

// What an integer option accepts, in words: the window offers nothing else
// and ignores a stored value outside it, so the command line refuses it
// rather than limiting it to the nearest end (ScanRatio=9 would read every
// sector, RescueRecoverPerValue=0 keep 1 % of every file).
std::string OptionRangeText(const TOptionEntry& e) {
  const int32_t high = std::max(e.maxValue, e.minValue);
  switch (e.kind) {
    case TOptionKind::CheckBox:
    case TOptionKind::SessionCheckBox: return "is 0 (off) or 1 (on)";
    case TOptionKind::ComboList:
    case TOptionKind::RadioGroup:
    case TOptionKind::SessionComboList:
      return "has " + std::to_string(e.items.size()) + " entries, counted from 0: 0 to " + std::to_string(high);
    default: return "takes " + std::to_string(e.minValue) + " to " + std::to_string(high);
  }
}

// KEY=VALUE: KEY is a key of the configuration file ("RescueOverreadCfgComboList.Value",
// "RescueRetryValue") or an option's component name ("RescueOverreadCfgComboList").
// `set` answers the option the key names; an empty answer means it was set,
// else it says why not.
std::string SetRunOption(const std::string& assignment, TOption& set) {
  const size_t eq = assignment.find('=');
  const std::string refused = assignment + ": no such option";
  if (eq == std::string::npos || eq == 0) return refused;
  const std::string key = assignment.substr(0, eq), value = assignment.substr(eq + 1);
  for (const TOptionEntry& e : OptionCatalogue()) {
    if (e.component != key && e.valueKey != key && (e.itemsKey.empty() || e.itemsKey != key)) continue;
    set = e.id;
    if (IsTextOption(e.kind)) {
      // A path the window's file box would refuse ("Invalid Parameter").
      if (e.kind == TOptionKind::FileBox)
        if (const std::string why = FileBoxRefusal(e.id, value); !why.empty())
          return assignment + ": Invalid Parameter: " + why + "; " + e.component + " takes " + FileBoxTakes(e.id);
      SetOptionText(e.id, value);
      return {};
    }
    errno = 0;
    char* end = nullptr;
    const long long number = std::strtoll(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0') return assignment + ": not a number: " + key + " " + OptionRangeText(e);
    if (errno == ERANGE || number < e.minValue || number > std::max(e.maxValue, e.minValue))
      return assignment + ": out of range: " + key + " " + OptionRangeText(e);
    SetOptionValue(e.id, int32_t(number));
    return {};
  }
  return refused;
}

enum class TAnswer { Close, Yes, No, All };

// Answers the workers' questions without a screen, as --answer says, and
// says every message on standard error. An unreadable file in a copy is
// skipped (Ignore) and reported on standard output.
class TProbeAnswers : public TMessageService {
 public:
  explicit TProbeAnswers(TAnswer answer) : answer_(answer) {}
  TMessageAnswer Ask(const TMessageRequest& request) override {
    TMessageAnswer a;
    const std::string text = MessageLine(request.msg);
    if (request.flags & mf::Ignore) {
      Print("skipped\t%s\n", text.c_str());
      ++failures;
      a.result = mrIgnore;
      return a;
    }
    a.result = Choose(request.flags);
    const bool question = (request.flags & (mf::Yes | mf::No)) != 0;
    if (text == kDriveNotReadyMessage) {
      SayDiscChanged();
      discGoneSaid = true;
    }
    std::fprintf(stderr, "discprobe: %s%s\n", text.c_str(), question ? AnswerText(a.result) : "");
    // Errors, the questions whether to go on after a trouble (a folder that
    // could not be read, too little room at the destination), and a question
    // closed or cancelled: the command it belongs to ends there.
    // A deleted entry left out of a copy or a rescue is a file of the
    // folder that does not come out.
    if (request.kind == mkError || request.kind == mkConfirm || request.helpContext == kDeletedEntryHelp ||
        (a.result == mrCancel && (request.flags & (mf::Yes | mf::No | mf::Cancel))))
      ++failures;
    return a;
  }
  void ShowSystemMessage(const std::string& caption, const std::string& text) override {
    std::fprintf(stderr, "discprobe: %s: %s\n", MessageLine(caption).c_str(), MessageLine(text).c_str());
    ++failures;
  }
  void RequestTerminate() override {}
  void ShowHelp(int) override {}
  int failures = 0;

 private:
  int Choose(TMessageFlags flags) const {
    switch (answer_) {
      case TAnswer::All:
        if (flags & mf::YesToAll) return mrYesToAll;
        [[fallthrough]];
      case TAnswer::Yes:
        if (flags & mf::Yes) return mrYes;
        if (flags & mf::Ok) return mrOk;
        return mrCancel;
      case TAnswer::No:
        if (flags & mf::No) return mrNo;
        return mrCancel;
      default:
        return mrCancel;  // what closing the box gives
    }
  }
  static const char* AnswerText(int result) {
    switch (result) {
      case mrYes: return " [yes]";
      case mrYesToAll: return " [yes to all]";
      case mrNo: return " [no]";
      case mrOk: return " [ok]";
      default: return " [closed]";
    }
  }
  TAnswer answer_;
};

// The headless dialog, keeping its first panel's text as the worker left it,
// its rows one after another and their numbers filled in as the dialog shows
// them ("Total folders processed: 12").
class TProbeRunner : public THeadlessProgressRunner {
 public:
  // A signal that ends the run cancels the dialog, as the window's Cancel.
  TProbeRunner() {
    onProcessMessages = [](THeadlessProgressForm& form) {
      if (platform::EndSignalReceived()) form.PressButton(mrCancel);
    };
  }
  int Execute(const TProgressRequest& request) override {
    TProgressRequest wrapped = request;
    wrapped.onExecute = [&](IProgressForm& f) {
      const int result = request.onExecute ? request.onExecute(f) : 1;
      lastPanel0.clear();
      if (auto* form = dynamic_cast<THeadlessProgressForm*>(&f); form && form->GetPanel(0)) {
        THeadlessProgressPanel& panel = form->Panel(0);
        for (const std::vector<std::string>& row : panel.model.RowTexts(panel)) {
          std::string line;
          for (const std::string& piece : row) line += piece;
          if (line.empty()) continue;
          if (!lastPanel0.empty()) lastPanel0 += ' ';
          lastPanel0 += line;
        }
      }
      return result;
    };
    const int code = THeadlessProgressRunner::Execute(wrapped);
    // A worker that ended on an internal error ends the run: main says it.
    if (lastError) std::rethrow_exception(lastError);
    return code;
  }
  std::string lastPanel0;
};

// Outside a worker's run, a signal that ends the run stops the reading
// before its next command (a listing, a scan).
TCommandHook StopHook() {
  return [](TScsiDrive&) -> TDriveResult { return platform::EndSignalReceived() ? dr::kStop : dr::kOk; };
}

// A run of one worker: the headless dialog (its log and its first panel's
// last text kept), the answers, and the drive's removal passed to the
// worker's hook before the next command, as the program's coordinator does.
class TWorkerRun {
 public:
  TWorkerRun(TCDReader& reader, TSimpleWorkerHost& host, TAnswer answer) : reader_(reader), host_(host), answers_(answer) {
    previousRunner_ = SetProgressRunner(&runner_);
    previousService_ = SetMessageService(&answers_);
    const char letter = reader.GetDrive()->letter;
    if ((emulated_ = platform::DeviceTable::Instance().EmulatedDriveOf(letter))) {
      // A disc gone before the run began is told to the worker as one gone
      // during it.
      removed_ = loadedDrives.count(letter) && !emulated_->HasDisc();
      emulated_->SetDiscChangeHook([this](bool arrival) {
        if (!arrival) removed_ = true;
      });
    }
    reader.SetClearCancelRequest([this] { host_.CancelRequested = false; });
    probeList->SetCommandHook([this](TScsiDrive&) -> TDriveResult {
      if (removed_ && !delivered_) {
        delivered_ = true;
        host_.mediaReady = false;
        if (host_.OnDiscRemoved) host_.OnDiscRemoved();
      }
      // The worker's progress hook at most once per half-second slot, as
      // the program's busy callback calls it.
      const int64_t slot = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now().time_since_epoch()).count() / 500;
      if (host_.OnBusyProgress && slot != slot_) {
        slot_ = slot;
        host_.OnBusyProgress();
      }
      // A signal that ends the run stops it before its next command.
      if (platform::EndSignalReceived()) host_.CancelRequested = true;
      return host_.CancelRequested ? dr::kStop : dr::kOk;
    });
  }
  ~TWorkerRun() {
    probeList->SetCommandHook(StopHook());
    reader_.SetClearCancelRequest(nullptr);
    if (emulated_) emulated_->SetDiscChangeHook(nullptr);
    SetMessageService(previousService_);
    SetProgressRunner(previousRunner_);
  }
  TWorkerRun(const TWorkerRun&) = delete;
  TWorkerRun& operator=(const TWorkerRun&) = delete;

  // The exit status of the run: 1 after any failure said, or when the disc
  // went away (said here unless a worker said it).
  int Status(bool failed) {
    if (removed_ || !reader_.IsDriveReady()) {
      SayDiscGone();
      return 1;
    }
    return failed || answers_.failures ? 1 : 0;
  }
  // The disc has gone since the run began (known without a command).
  bool DiscGone() const { return removed_; }
  const std::vector<std::string>& Log() const { return runner_.lastLog; }
  const std::string& Panel0() const { return runner_.lastPanel0; }

  static TCDDrivesList* probeList;

 private:
  TCDReader& reader_;
  TSimpleWorkerHost& host_;
  TProbeAnswers answers_;
  TProbeRunner runner_;
  TProgressRunner* previousRunner_ = nullptr;
  TMessageService* previousService_ = nullptr;
  std::shared_ptr<platform::EmulatedDrive> emulated_;
  bool removed_ = false, delivered_ = false;
  int64_t slot_ = -1;
};
TCDDrivesList* TWorkerRun::probeList = nullptr;

// A DISC that names a drive rather than a disc file: a letter as
// "vantorel --list-drives" prints it ("D:"), or an optical drive's node
// (/dev/srN, a link to one such as /dev/cdrom, or its /dev/sgN). Everything
// else is a disc file, an image of a disc, even a block device.
struct TDriveName {
  char letter = 0;   // a letter named
  std::string node;  // or the optical drive's node a path names
};

bool NamesDrive(const std::string& disc, TDriveName& name) {
  if (disc.size() == 2 && disc[1] == ':' && std::isalpha(static_cast<unsigned char>(disc[0]))) {
    name.letter = char(std::toupper(static_cast<unsigned char>(disc[0])));
    return true;
  }
  name.node = platform::OpticalNodeOf(disc);
  return !name.node.empty();
}

// The drives of the discs named, analysed: a named drive as the window has
// it (the optical drives first, then those of VANTOREL_EMULATED_DRIVES, through
// the access method of peHardwareAccess), a disc file in an emulated drive of
// its own after them.
struct TProbe {
  ~TProbe() { probedReaders.clear(); }
  TCDDrivesList list;
  std::vector<std::unique_ptr<TCDReader>> readers;
  std::vector<std::string> paths;
  // The drives named that held no disc when the run began: said, and the
  // run fails.
  std::set<char> empty;
  // Discs that got no drive (no letter up to Z was left): said, and the
  // run fails, whatever it does with the others.
  bool unplaced = false;
  // Why Open failed was said already.
  bool said = false;

  bool Open(const std::vector<std::string>& discs) {
    auto& table = platform::DeviceTable::Instance();
    std::vector<TDriveName> names(discs.size());
    std::vector<std::string> files;
    bool namesDrive = false;
    for (size_t i = 0; i < discs.size(); ++i) {
      if (NamesDrive(discs[i], names[i]))
        namesDrive = true;
      else
        files.push_back(discs[i]);
    }
    // Without a drive named, the emulated drives are those of the discs
    // alone, as they always were; with one, the window's drives keep the
    // letters it gives them.
    if (!namesDrive) ::unsetenv("VANTOREL_EMULATED_DRIVES");
    table.SetNamedDiscFiles(files);
    table.Rescan();
    for (const std::string& file : table.UnplacedDiscFiles()) {
      std::fprintf(stderr, "discprobe: %s\n", platform::UnplacedDiscText(file).c_str());
      unplaced = true;
    }
    // The letters to probe, in the order named.
    const std::vector<char> fileLetters = NamedFileLetters(files.size());
    std::vector<char> letters;
    size_t nextFile = 0;
    for (size_t i = 0; i < discs.size(); ++i) {
      if (!names[i].letter && names[i].node.empty()) {
        if (nextFile < fileLetters.size()) letters.push_back(fileLetters[nextFile]);
        ++nextFile;
        continue;
      }
      const char letter = names[i].letter ? names[i].letter : table.LetterOfNode(names[i].node);
      const std::vector<char> all = table.Letters();
      if (!letter || std::find(all.begin(), all.end(), letter) == all.end()) {
        std::fprintf(stderr, "discprobe: no such drive: %s (vantorel --list-drives lists them)\n",
                     Printed(discs[i], TPrinted::Path).c_str());
        said = true;
        return false;
      }
      letters.push_back(letter);
    }
    // A disc file that does not load leaves its drive empty: say why, and
    // probe nothing.
    bool loaded = true;
    for (const auto& note : table.EmulatedLoadNotes()) {
      if (std::find(letters.begin(), letters.end(), note.letter) == letters.end()) continue;
      std::fprintf(stderr, "discprobe: %s%s\n", note.failed ? "" : "warning: ", note.text.c_str());
      loaded = loaded && !note.failed;
    }
    if (!loaded) {
      said = true;
      return false;
    }
    if (!list.Open()) {
      // No drive opened at all: one the system refuses the user is said so.
      for (const char letter : letters) said = SayRefused(letter) || said;
      return false;
    }
    for (const char letter : letters) {
      TScsiDrive* drive = nullptr;
      for (int i = 0; i < list.Count() && !drive; ++i)
        if (list.GetDrive(i)->letter == letter) drive = list.GetDrive(i);
      if (!drive) {
        // The window asks for this access at start-up; here it is said where it lacks.
        if (!SayRefused(letter)) std::fprintf(stderr, "discprobe: %s cannot be opened\n", DriveText(letter).c_str());
        said = true;
        return false;
      }
      readers.push_back(std::make_unique<TCDReader>(drive));
      probedReaders.push_back(readers.back().get());
      paths.push_back(table.NodeOf(letter));
      TCDReader& reader = *readers.back();
      // Whether the drive holds a disc as the run begins; an emulated drive
      // knows it without a command (one more would move a removal that a
      // test counts in commands). A disc that goes during the analysis went
      // away; it was there.
      const auto emulated = table.EmulatedDriveOf(letter);
      if (emulated ? emulated->HasDisc() : reader.IsDriveReady())
        loadedDrives.insert(letter);
      else
        empty.insert(letter);
      reader.Analyse();
    }
    return !readers.empty();
  }

  // "D: no disc" for each drive named that held none when the run began;
  // whether there was one.
  bool SayEmpty() const {
    for (size_t i = 0; i < readers.size(); ++i) {
      const char letter = readers[i]->GetDrive()->letter;
      if (empty.count(letter)) std::fprintf(stderr, "discprobe: %s no disc\n", DriveText(letter).c_str());
    }
    return !empty.empty();
  }

 private:
  // A real drive whose node the system does not let the user open is said
  // so, with the system's words and what gives access; false for another.
  static bool SayRefused(char letter) {
    auto& table = platform::DeviceTable::Instance();
    if (table.EmulatedDriveOf(letter)) return false;
    const std::string refusal = platform::NodeAccessRefusal(table.NodeOf(letter));
    if (refusal.empty()) return false;
    std::fprintf(stderr, "discprobe: %s\n", Printed(refusal, TPrinted::Text).c_str());
    return true;
  }
  // "D:", with the drive's node or disc file when it has one: "D: (/dev/sr0)".
  static std::string DriveText(char letter) {
    const std::string node = platform::DeviceTable::Instance().NodeOf(letter);
    return std::string(1, letter) + ":" + (node.empty() ? "" : " (" + Printed(node, TPrinted::Path) + ")");
  }
  // The letters of the last `count` emulated drives, which hold the disc
  // files named, in order (fewer when the letters ran out).
  static std::vector<char> NamedFileLetters(size_t count) {
    auto& table = platform::DeviceTable::Instance();
    std::vector<char> emulated;
    for (const char letter : table.Letters())
      if (table.EmulatedDriveOf(letter)) emulated.push_back(letter);
    const size_t placed = count - std::min(count, table.UnplacedDiscFiles().size());
    return std::vector<char>(emulated.end() - std::ptrdiff_t(std::min(placed, emulated.size())), emulated.end());
  }
};

// Said of a disc on which no file system was found: also what it holds
// that is not read, when that is known.
std::string NoFileSystemText(TCDReader& reader) {
  const int32_t blockSize = reader.UdfBlockSizeNotRead();
  return "no file system was found" + (blockSize ? ": it holds " + UdfBlockSizeNotReadText(blockSize) : "");
}

// The session (1-based) of the track at `index`; 0 when none holds it.
int SessionOfTrack(TCDReader& r, int index) { return r.FindSessionOfTrack(index) + 1; }

// The session (1-based) of the track holding a sector; 0 when none does.
int SessionOfSector(TCDReader& r, int64_t sector) {
  int track = -1;
  for (int t = 0; t < r.GetTrackCount(); ++t)
    if (r.GetTrackStart(t) <= sector) track = t;
  return track < 0 ? 0 : SessionOfTrack(r, track);
}

// A packet-written volume whose newest state could not be read shows an
// earlier one: said, and every verb on it fails.
bool SayEarlierState(TCDReader& reader) {
  if (!reader.ShowsEarlierState()) return false;
  SayWindowMessage(EarlierStateMessage(reader.GetDrive()->letter));
  return true;
}

// An ISO 9660 volume whose Joliet names may have been lost with their
// descriptor is shown by its ISO 9660 names: said, as the window says it.
bool SayLostJolietNames(TCDReader& reader) {
  int32_t sector = -1;
  if (!reader.LostJolietNames(&sector)) return false;
  SayWindowMessage(JolietLostMessage(reader.GetDrive()->letter, sector));
  return true;
}

int Analyse(TProbe& probe) {
  for (size_t i = 0; i < probe.readers.size(); ++i) {
    TCDReader& r = *probe.readers[i];
    Print("drive\t%c\t%s\n", r.GetDrive()->letter, Printed(probe.paths[i], TPrinted::Path).c_str());
    if (probe.empty.count(r.GetDrive()->letter)) continue;
    for (int s = 0; s < r.GetSessionCount(); ++s)
      Print("session\t%d\t%d\t%d\n", s + 1, r.GetSessionFirstTrack(s), r.GetSessionLastTrack(s));
    for (int t = 0; t < r.GetTrackCount(); ++t)
      Print("track\t%d\t%d\t%d\t%d\t%s\t%d\n", r.TrackNumberAt(t), SessionOfTrack(r, t), r.GetTrackStart(t),
                  r.GetTrackLength(t), r.GetTrackKind(t) ? "data" : "audio", int(r.GetTrackReadMode(t)));
    for (int v = 0; v < r.ReaderCount(); ++v) {
      const TReaderEntry& e = r.GetReaderEntry(v);
      Print("volume\t%d\t%s\t%d\t%lld\t%lld\t%s\n", v + 1, e.name.c_str(), SessionOfSector(r, e.VolumeStart()),
                  static_cast<long long>(e.VolumeStart()), static_cast<long long>(e.VolumeSize()),
                  Printed(e.reader ? e.reader->GetVolumeLabel() : std::string(), TPrinted::Text).c_str());
    }
  }
  // A disc that went away while it was analysed leaves what was found then.
  bool gone = false;
  for (auto& reader : probe.readers) gone = DiscWentAway(*reader) || gone;
  bool earlier = false;
  for (auto& reader : probe.readers) earlier = (!gone && SayEarlierState(*reader)) || earlier;
  for (auto& reader : probe.readers)
    if (!gone) SayLostJolietNames(*reader);
  const bool empty = probe.SayEmpty();
  return gone || earlier || empty || probe.unplaced ? 1 : 0;
}

// The selection of PATHs (folders and files below the root, "/" between
// names, each name as list prints it), or the root's items when none is
// named: the collections that hold them and their indices (files >= 0,
// folders < 0). A name that two entries of a folder share (versions of an
// ISO 9660 file, names mapped alike) selects both. A path not on the disc is
// said and counted.
struct TSelection {
  TFileCollection items;
  std::vector<int32_t> indices;
};

std::vector<std::unique_ptr<TSelection>> Select(TVolume& volume, const std::vector<std::string>& paths,
                                                TReadFailures& read, int& failures) {
  std::vector<std::unique_ptr<TSelection>> out;
  if (paths.empty()) {
    auto all = std::make_unique<TSelection>();
    if (!volume.FillCollection(&all->items, kRootId, nullptr, nullptr, read.Proc())) {
      std::fprintf(stderr, "discprobe: the root folder is not reading\n");
      ++failures;
      return out;
    }
    for (int32_t i = 0; i < all->items.FolderCount(); ++i) all->indices.push_back(-1 - i);
    for (int32_t i = 0; i < all->items.FileCount(); ++i) all->indices.push_back(i);
    out.push_back(std::move(all));
    return out;
  }
  for (const std::string& path : paths) {
    std::vector<std::string> parts;
    for (size_t at = 0; at <= path.size();) {
      const size_t slash = std::min(path.find('/', at), path.size());
      if (slash > at) parts.push_back(UnescapedName(std::string_view(path).substr(at, slash - at)));
      at = slash + 1;
    }
    // The folders the names so far lead to: more than one where names meet.
    std::vector<TFolderId> folders = {kRootId};
    bool found = false;
    for (size_t p = 0; p < parts.size() && !folders.empty(); ++p) {
      const bool last = p + 1 == parts.size();
      std::vector<TFolderId> next;
      for (const TFolderId folder : folders) {
        auto items = std::make_unique<TSelection>();
        if (!volume.FillCollection(&items->items, folder, nullptr, nullptr, read.Proc())) continue;
        for (int32_t i = 0; i < items->items.FolderCount(); ++i) {
          if (items->items.GetName(-1 - i) != parts[p]) continue;
          if (last)
            items->indices.push_back(-1 - i);
          else
            next.push_back(items->items.GetFolderId(-1 - i));
        }
        for (int32_t i = 0; last && i < items->items.FileCount(); ++i)
          if (items->items.GetName(i) == parts[p]) items->indices.push_back(i);
        if (!items->indices.empty()) {
          found = true;
          out.push_back(std::move(items));
        }
      }
      folders = std::move(next);
    }
    if (!found) {
      std::fprintf(stderr, "discprobe: %s: not on the disc\n", Printed(path, TPrinted::Text).c_str());
      ++failures;
    }
  }
  return out;
}

// Deleted entries are left out of a selection, and said, as the window's
// Send To and Rescue leave them out.
void LeaveOutDeletedEntries(std::vector<std::unique_ptr<TSelection>>& selections) {
  for (auto& selection : selections) {
    std::vector<int32_t> kept;
    for (int32_t index : selection->indices) {
      const TDirRecordEx& item = *selection->items.GetItem(index);
      if (IsDeletedEntry(item))
        SayDeletedEntryLeftOut(nullptr, item.Name.Str());
      else
        kept.push_back(index);
    }
    selection->indices = std::move(kept);
  }
}

// The decoder library the UDF Reader page binds with these options: the
// path given, else (nothing or None) the libvorna.so beside the program.
// Nothing when there is none, or it does not load.
TPacketDecoder* RunDecoder() {
  static const std::unique_ptr<TPacketDecoder> decoder = [] {
    std::string path = OptionText(TOption::urPathToDecoderOpenFileBox);
    if (path.empty() || path == "None") path = ExecutableFolder() + "libvorna.so";
    auto bound = FileOrFolderExists(LibraryPath(path)) ? std::make_unique<TPacketDecoder>(path) : nullptr;
    return bound && bound->Bound ? std::move(bound) : nullptr;
  }();
  return decoder.get();
}

// The files a copy or a rescue wrote, decoded as the window decodes them,
// before the run waits for the medium: for a compressed volume, or when the
// UDF Reader options ask for unpacking (urForceUnpack with
// urLoadTableOfContents or a packet-writing profile). A file that could not
// be decoded is said and stays as it was copied; `unpacked` tells.
TAfterWrites UnpackAsTheWindowDoes(TCDReader& reader, bool& unpacked) {
  return UnpackAfterWrites(reader.IsCompressed(), RunDecoder(), unpacked);
}

int Copy(TCDReader& reader, TVolume& volume, TAnswer answer, const std::string& dest,
         const std::vector<std::string>& paths, TReadFailures& read) {
  TProbeHost host(&volume);
  TCDFileDataReader data(reader);
  TWorkerRun run(reader, host, answer);
  int failures = 0;
  size_t written = 0;
  int32_t notWritten = 0;
  std::vector<std::unique_ptr<TSelection>> selections = Select(volume, paths, read, failures);
  LeaveOutDeletedEntries(selections);
  for (auto& selection : selections) {
    // A disc gone while the selection was read leaves nothing to copy.
    if (read.gone || run.DiscGone()) break;
    if (selection->indices.empty()) continue;
    TCopyRequest req;
    req.volume = &volume;
    req.reader = &data;
    req.host = &host;
    req.destination = dest;
    req.source = &selection->items;
    req.indices = selection->indices;
    // Only counted: a copy of a million files keeps no path of them.
    req.countOnly = true;
    bool unpacked = true;
    req.afterWrites = UnpackAsTheWindowDoes(reader, unpacked);
    std::vector<std::string> results;
    int32_t left = 0;
    // A copy the disc's removal ended still counts the files it wrote whole.
    written += CopySelectedObjects(req, results, &left);
    notWritten += left;
    if (!unpacked) ++failures;
  }
  Print("copied\t%zu\n", written);
  // Files kept under another name, too large or too deep for the
  // destination, each said on standard error.
  if (notWritten > 0) Print("notwritten\t%d\n", int(notWritten));
  return run.Status(failures > 0 || notWritten > 0);
}

// The rescue report: the dialog's log lines as they are, then the summary
// panel's text. A run that stopped, left a file or folder unrecovered, or
// filled or took as read sectors it could not read, fails: only a rescue of
// every byte asked for succeeds.
int Rescue(TCDReader& reader, TVolume& volume, TAnswer answer, const std::string& dest,
           const std::vector<std::string>& paths, TReadFailures& read) {
  TProbeHost host(&volume);
  TWorkerRun run(reader, host, answer);
  int failures = 0;
  size_t written = 0;
  int32_t notWritten = 0;
  bool incomplete = false;
  std::vector<std::unique_ptr<TSelection>> selections = Select(volume, paths, read, failures);
  LeaveOutDeletedEntries(selections);
  for (auto& selection : selections) {
    if (read.gone || run.DiscGone()) break;
    if (selection->indices.empty()) continue;
    TRescueRequest req;
    req.volume = &volume;
    req.reader = &reader;
    req.host = &host;
    req.destination = dest;
    req.source = &selection->items;
    for (int32_t index : selection->indices) (index < 0 ? req.folderIndices : req.fileIndices).push_back(index);
    bool unpacked = true;
    req.afterWrites = UnpackAsTheWindowDoes(reader, unpacked);
    std::vector<std::string> results;
    int32_t left = 0;
    // A rescue the disc's removal ended still counts the files it wrote.
    written += RescueSelectedObjects(req, results, &left);
    notWritten += left;
    if (!unpacked) ++failures;
    for (const std::string& line : run.Log()) {
      Print("%s\n", line.c_str());
      incomplete = incomplete || line == "CD Data Rescue is terminated";
    }
    const std::string summary = Printed(run.Panel0(), TPrinted::Text);
    if (!summary.empty()) Print("summary\t%s\n", summary.c_str());
    for (const char* words :
         {"terminated", "partially or unrecovered", "filled by zeroes", "\"as-is\"", "not written under their names"})
      incomplete = incomplete || summary.find(words) != std::string::npos;
  }
  Print("rescued\t%zu\n", written);
  if (notWritten > 0) Print("notwritten\t%d\n", int(notWritten));
  return run.Status(failures > 0 || incomplete || notWritten > 0);
}

// The current volume's data track into DEST/<volume name>.ISO.
int ExtractIso(TCDReader& reader, TAnswer answer, const std::string& dest) {
  // As the window: an image holds one volume, and the folders of a later
  // session point into the earlier ones.
  if (reader.ReaderCount() >= 2) {
    std::fprintf(stderr, "discprobe: Unable to extract data track from multisession CD.\n");
    return 1;
  }
  TSimpleWorkerHost host;
  TWorkerRun run(reader, host, answer);
  const std::string label = reader.GetVolumeLabel();
  if (label.empty()) {
    // A disc gone before its volume's name was read is said as gone.
    if (!DiscWentAway(reader)) std::fprintf(stderr, "discprobe: Unable to extract data track for CD has no name\n");
    return 1;
  }
  const std::string name = label + ".ISO";
  const std::string target = AddTrailingSlash(dest) + MakeSafeFileName(UpperCaseName(name));
  TExtractDataTrackList list(host);
  list.Add(name, &reader);
  list.Extract(nullptr, dest);
  // An image written whole stays, also when the run stopped after it.
  for (const std::string& path : list.Written()) Print("written\t%s\n", Printed(path, TPrinted::Path).c_str());
  const bool written = !list.Written().empty() && !list.Stopped();
  // One line for the image: one kept under another name or refused was said
  // by the run, and the removal is said in place of what it caused.
  if (list.Written().empty() && list.NotWritten() == 0 && !list.Stopped() && !run.DiscGone() &&
      reader.IsDriveReady())
    std::fprintf(stderr, "discprobe: %s: not written\n", Printed(target, TPrinted::Path).c_str());
  if (list.NotWritten() > 0) Print("notwritten\t%d\n", int(list.NotWritten()));
  return run.Status(!written);
}

// The track file of the disc's track numbered `n` (as analyse numbers the
// tracks, and the disc's table of contents), an index into the audio track
// files, which are numbered in disc order among the audio tracks alone; -1,
// said, for a number that names no audio track.
int32_t AudioFileOfTrack(TCDReader& reader, TFileCollection& tracks, const std::string& n) {
  char* end = nullptr;
  errno = 0;
  const long number = std::strtol(n.c_str(), &end, 10);
  int32_t audio = 0;
  for (int t = 0; !n.empty() && !*end && errno == 0 && t < reader.GetTrackCount(); ++t) {
    const bool data = reader.GetTrackKind(t) != 0;
    if (reader.TrackNumberAt(t) == number) {
      if (data) {
        std::fprintf(stderr, "discprobe: %s: track %ld is a data track, not an audio track\n", Printed(n, TPrinted::Text).c_str(), number);
        return -1;
      }
      if (audio < tracks.FileCount()) return audio;
      break;
    }
    if (!data) ++audio;
  }
  std::fprintf(stderr, "discprobe: %s: no such track on the disc\n", Printed(n, TPrinted::Text).c_str());
  return -1;
}

// Audio tracks (all when none is named, else the disc's tracks of the
// numbers given) with the encoder and extension of the Audio Extraction
// options.
int Audio(TCDReader& reader, TAnswer answer, const std::string& dest, const std::vector<std::string>& numbers) {
  TFileCollection tracks;
  if (!AddAudioTrackFiles(&tracks, kRootId, &reader) || tracks.FileCount() == 0) {
    if (!DiscWentAway(reader)) std::fprintf(stderr, "discprobe: the disc holds no audio track\n");
    return 1;
  }
  TAudioExtractRequest req;
  req.reader = &reader;
  req.destination = dest;
  req.source = &tracks;
  req.rootPrefix = [&](TFolderId) { return std::string(1, reader.GetDrive()->letter) + ":"; };
  for (const std::string& n : numbers) {
    const int32_t file = AudioFileOfTrack(reader, tracks, n);
    if (file < 0) return 1;
    req.indices.push_back(file);
  }
  for (int32_t i = 0; numbers.empty() && i < tracks.FileCount(); ++i) req.indices.push_back(i);
  TSimpleWorkerHost host;
  TWorkerRun run(reader, host, answer);
  std::vector<std::string> results, whole;
  int32_t notWritten = 0;
  // The tracks written whole stay, also when the run ended after them.
  const size_t written = ExtractAudioTracks(req, results, &notWritten, &whole);
  for (const std::string& path : whole) Print("written\t%s\n", Printed(path, TPrinted::Path).c_str());
  // Tracks kept under another name or refused, each said on standard error.
  if (notWritten > 0) Print("notwritten\t%d\n", int(notWritten));
  return run.Status(written < req.indices.size() || results.empty());
}

// The media test of the drive with the CD Media Test options: every volume's
// surface zones, every audio track's quality counts and every session's
// unreadable folders. A test that did not run to its end, or that had no
// volume on a data track to test, fails.
int MediaTest(TCDReader& reader, TAnswer answer, const std::string& discPath) {
  // The window tests no UDF disc.
  if (reader.GetFileSystemKind() == 2) {
    SayWindowMessage(kMediaTestUdfText);
    return 1;
  }
  TSimpleWorkerHost host;
  host.driveLetter = std::string(1, reader.GetDrive()->letter);
  host.entryFlags = (reader.ReaderCount() > 0 ? 1u : 0u) | (reader.GetAudioTrackCount() > 0 ? 2u : 0u);
  // A data track without a volume that could be mounted (every sector of it
  // unreadable, or no file system) has no session for the surface and
  // folder tests: said, and a failure, whatever else is tested.
  bool dataTrack = false;
  for (int i = 0; i < reader.GetTrackCount(); ++i) dataTrack = dataTrack || reader.GetTrack(i).kind == 1;
  const bool untested = dataTrack && reader.ReaderCount() == 0;
  if (untested && !DiscWentAway(reader))
    std::fprintf(stderr, "discprobe: %s: %s; its data track was not tested\n", Printed(discPath, TPrinted::Path).c_str(),
                 NoFileSystemText(reader).c_str());
  TWorkerRun run(reader, host, answer);
  TCDMediaTestList list(host);
  list.Add(host.driveLetter + ":", std::make_unique<TCDMediaTest>(host, kRootId, &reader));
  list.Run(nullptr);
  const TCDMediaTest& t = *list.Test(0);
  for (int v = 0; v < reader.ReaderCount(); ++v) {
    if (const TSurfaceRecord* s = t.Surface(v); s && s->Result != ssNothingScanned) {
      Print("surface\t%d\t%d\t%d\n", v + 1, t.SurfaceStart(v), t.SurfaceZoneCount(v));
      // A volume that claims more than its track holds: scanned as far as the track goes.
      if (s->Claimed > s->Scanned)
        Print("suspicious\t%d\t%lld\t%lld\n", v + 1, static_cast<long long>(s->Claimed),
              static_cast<long long>(s->Scanned));
      for (const TScanZone& z : t.SurfaceZones(v)) Print("zone\t%d\t%d\t%d\n", v + 1, z.first, z.count);
    }
    if (const TFileSystemSessionReport* r = t.GetSessionReport(v); r && r->Valid) {
      Print("filesystem\t%d\t%d\n", v + 1, r->UnreadableFolderCount());
      // The Joliet names the session may have had, lost with their descriptor.
      if (r->JolietLostAt >= 0) Print("jolietlost\t%d\t%d\n", v + 1, r->JolietLostAt);
      for (int32_t i = 0; i < r->UnreadableFolderCount(); ++i)
        Print("unreadable\t%d\t%d\t%s\n", v + 1, r->GetUnreadableFolderSector(i),
                    Printed(r->GetUnreadableFolderPath(i), TPrinted::Text).c_str());
      // The path tables that cannot be used, and why.
      using TState = TFileSystemSessionReport::TPathTableState;
      for (const bool joliet : {false, true})
        for (const bool bigEndian : {false, true})
          if (const TState state = r->PathTableState(joliet, bigEndian);
              state == TState::Damaged || state == TState::Disagrees)
            Print("pathtable\t%d\t%s\t%s\t%s\n", v + 1, joliet ? "joliet" : "primary", bigEndian ? "M" : "L",
                        state == TState::Damaged ? "damaged" : "disagrees");
      // Folders whose listings lost damaged records, with how many.
      for (const auto& folder : r->DamagedFolders)
        Print("skipped\t%d\t%d\t%s\n", v + 1, int(folder.skipped), Printed(folder.path, TPrinted::Text).c_str());
      // The files the session lists that the disc does not hold, and those
      // whose pieces do not chain.
      for (int32_t i = 0; r->Files && r->Volume && i < r->Files->FileCount(); ++i) {
        const TDirRecordEx& f = *r->Files->GetItem(i);
        const std::string path =
            Printed(host.driveLetter + ":" + r->Volume->GetFolderPath(f.ParentId) + f.Name.Str(), TPrinted::Text);
        if (r->PlaceOfFile(reader, v, f) == TCDReader::TFilePlace::NotRecorded)
          Print("notrecorded\t%d\t%u\t%lld\t%s\n", v + 1, ExtentSector(f.Flags),
                      static_cast<long long>(f.Size), path.c_str());
        if (TFileSystemSessionReport::IsFileDamaged(reader, v, f))
          Print("damaged\t%d\t%u\t%lld\t%s\n", v + 1, ExtentSector(f.Flags), static_cast<long long>(f.Size),
                      path.c_str());
      }
    }
  }
  for (int i = 0; i < t.DaeCount(); ++i) {
    Print("dae\t%d\t%d\t%d\t%d\t%d\n", i + 1, t.DaeStart(i), t.DaeTested(i), t.DaeReadErrors(i),
                t.DaeSyncErrors(i));
    // A track whose test a sector the drive could not read ended.
    if (t.DaeFailed(i)) Print("daeunreadable\t%d\t%d\n", i + 1, t.DaeStart(i));
  }
  bool terminated = false;
  for (int v = 0; v < reader.ReaderCount(); ++v)
    if (const TFileSystemSessionReport* r = t.GetSessionReport(v)) terminated = terminated || r->Terminated;
  const bool interrupted = t.IsSurfaceInterrupted() || t.IsDaeInterrupted() || terminated || list.Cancelled;
  if (interrupted) std::fprintf(stderr, "discprobe: the media test was interrupted\n");
  return run.Status(interrupted || untested);
}

// list's options: [--session N] [--primary]. False on anything else.
bool ParseListOptions(const std::vector<std::string>& args, int& session, bool& primary) {
  for (size_t next = 2; next < args.size(); ++next) {
    if (args[next] == "--primary") {
      primary = true;
    } else if (args[next] == "--session" && next + 1 < args.size()) {
      session = std::atoi(args[++next].c_str());
      if (session < 1) return false;
    } else {
      return false;
    }
  }
  return true;
}

// Makes the volume of `session` the reader's current one; false (said) when
// that session holds none.
bool ChooseSession(TCDReader& reader, int session) {
  int chosen = -1;
  for (int v = 0; v < reader.ReaderCount(); ++v)
    if (SessionOfSector(reader, reader.GetReaderEntry(v).VolumeStart()) == session) chosen = v;
  if (chosen < 0) {
    std::fprintf(stderr, "discprobe: no volume in session %d\n", session);
    return false;
  }
  reader.SetCurrentReader(chosen);
  return true;
}

// Builds the current volume as the program does when the disc arrives;
// false (said) when it cannot be read. The volume keeps `disc`.
bool BuildVolume(TCDReader& reader, TCDVolumeDisc& disc, TVolume& volume, TReadFailures& failures) {
  TVolumeBuild built = volume.BuildFromDisc(disc);
  // A volume whose path table gives no tree (UDF, none used, or one that
  // cannot be used) is read folder by folder when the window would do so;
  // its messages are said as the window shows them.
  bool refused = false;
  if (built != TVolumeBuild::Built && !DiscWentAway(reader)) {
    TProbeAnswers answers(TAnswer::Close);
    TMessageService* const previous = SetMessageService(&answers);
    refused = !FolderScanWanted(reader.GetFileSystemKind(), reader.GetDrive()->letter);
    SetMessageService(previous);
    if (!refused) built = volume.BuildFromFolderReading(disc, failures.Proc());
    failures.NoteUnplaced();
  }
  if (built != TVolumeBuild::Built || failures.gone) {
    if (!refused && !failures.gone && !DiscWentAway(reader))
      std::fprintf(stderr, "discprobe: the volume could not be read (%d)\n", int32_t(built));
    return false;
  }
  // A volume whose root was not found (a UDF volume without its file set
  // descriptor) has nothing to list.
  if (ExtentSector(volume.Tree()->GetExtentWord(kRootId)) == 0) failures.Note("/");
  return true;
}

// The path of the first folder whose listing holds more files than an image
// keeps in one folder; empty when none does.
std::string FolderOverImageLimit(TVolume& volume) {
  if (!volume.Tree() || !volume.Records()) return {};
  for (int32_t node = 0; node < volume.Tree()->GetCount(); ++node)
    if (volume.Records()->GetLength(node) / int64_t(TPackedFileRecord::kBytes) > kMaxFolderFiles)
      return ListFolderPath(volume, kRootId + node);
  return {};
}

int SaveImage(TCDReader& reader, TVolume& volume, TReadFailures& failures, const std::string& path) {
  // The window gives an image its volume's name: a volume without one gets none.
  if (volume.Header().GetVolumeLabel().empty()) {
    if (!DiscWentAway(reader)) SayWindowMessage(kImageWithoutNameText);
    return 1;
  }
  // The image holds every folder: read them all while the disc is there. A
  // folder of more files than an image keeps refuses it as soon as it is read.
  std::string tooLarge;
  const TFolderReadProc noted = failures.Proc();
  volume.FillCollection(nullptr, kRootId, nullptr, nullptr,
                        [&](int16_t node, uint32_t extent, const std::string& folder, uint8_t result) {
                          if (!noted(node, extent, folder, result)) return false;
                          if (node < 0 || volume.GetListedFileCount(uint16_t(node)) <= kMaxFolderFiles) return true;
                          tooLarge = ImageFolderLimitText(ListFolderPath(volume, kRootId | uint16_t(node)));
                          return false;
                        });
  if (!tooLarge.empty()) {
    std::fprintf(stderr, "discprobe: %s: not saved: %s\n", Printed(path, TPrinted::Path).c_str(), tooLarge.c_str());
    return 1;
  }
  // Without its disc the volume cannot be read whole: no image is written.
  if (failures.gone || DiscWentAway(reader)) return 1;
  // The image keeps such a file as it is listed, without its size and date.
  NoteUnreadEntries(volume, failures);
  if (!reader.CanSaveImage()) {
    const std::vector<std::string> beyond =
        FilesBeyondImage(volume, [&reader](uint32_t sector) { return reader.IsFileInPieces(sector); },
                         ListNamer(volume));
    std::string why = beyond.empty() ? "the volume holds files an image cannot describe"
                                     : Printed(ImageFileLimitText(beyond, "", " "), TPrinted::Text);
    why[0] = char(std::tolower(uint8_t(why[0])));
    std::fprintf(stderr, "discprobe: %s: not saved: %s\n", Printed(path, TPrinted::Path).c_str(), why.c_str());
    return 1;
  }
  const int32_t saved = volume.SaveToFile(path);
  if (saved == trTooManyRecords) {
    std::fprintf(stderr, "discprobe: %s: not saved: %s\n", Printed(path, TPrinted::Path).c_str(),
                 ImageFolderLimitText(FolderOverImageLimit(volume)).c_str());
    return 1;
  }
  if (saved != svSaved) {
    std::fprintf(stderr, "discprobe: %s: not saved (%d)\n", Printed(path, TPrinted::Path).c_str(), int(saved));
    return 1;
  }
  NoteFolderDamage(volume, failures);
  return failures.Failed() ? 1 : 0;
}

// Scan UDF Disc without the window: the objects of the partition that no
// folder lists (deleted files among them), each with the name the scan gave
// it (its extension found from its contents), its size and what it holds.
int Lost(TCDReader& reader, TVolume& volume, TReadFailures& failures) {
  if (!reader.CanScanDisc()) {
    std::fprintf(stderr, "discprobe: only a UDF volume can be scanned for lost objects\n");
    return 1;
  }
  TFileCollection listed;
  TFileCollectionFilter filter;
  filter.SetFlags(ffRecursive | ffHidden);
  volume.FillCollection(&listed, kRootId, &filter, nullptr, failures.Proc());
  TFileCollection found;
  const int64_t unread =
      reader.ScanLostObjects(KnownScanSectors(listed), found, kRootId, [](int32_t, int32_t, int32_t) {});
  // Folders first, their names ending in "/", then files.
  const auto say = [&](int32_t index) {
    const TDirRecordEx& f = *found.GetItem(index);
    Print("lost\t%s%s\t%lld\t%s\n", EscapedName(f.Name.View()).c_str(), index < 0 ? "/" : "",
                static_cast<long long>(f.Size), Printed(f.Description.Str(), TPrinted::Text).c_str());
  };
  for (int32_t i = 0; i < found.FolderCount(); ++i) say(-1 - i);
  for (int32_t i = 0; i < found.FileCount(); ++i) say(i);
  Print("found\t%d\t%d\n", int(found.FileCount()), int(found.FolderCount()));
  if (DiscWentAway(reader)) return 1;
  if (unread > 0) SayWindowMessage(LostScanUnreadMessage(reader.GetDrive()->letter, unread));
  return failures.Failed() || unread > 0 ? 1 : 0;
}

// One verb on the volume built.
int RunVerb(const std::vector<std::string>& args, TAnswer answer, TCDReader& reader, const std::string& dest,
            TVolume& volume, TReadFailures& failures) {
  const std::string& command = args[1];
  if (command == "list") {
    // Of an ISO 9660 volume, as the window checks a folder it shows.
    TFileMarks marks;
    if (reader.GetFileSystemKind() == 1)
      marks = [&reader](const TDirRecordEx& f) {
        std::string text;
        if (reader.PlaceOfCurrentFile(ExtentSector(f.Flags), f.Size) == TCDReader::TFilePlace::NotRecorded)
          text += "\tnot recorded";
        if (reader.PiecesOf(ExtentSector(f.Flags)).damaged) text += "\tdamaged";
        return text;
      };
    ListTree(volume, kRootId, "", failures, marks);
    NoteFolderDamage(volume, failures);
    return failures.Failed() || DiscWentAway(reader) ? 1 : 0;
  }
  if (command == "copy" || command == "rescue") {
    if (args.size() < 3) return Usage();
    const std::vector<std::string> paths(args.begin() + 3, args.end());
    const int status = command == "copy" ? Copy(reader, volume, answer, dest, paths, failures)
                                         : Rescue(reader, volume, answer, dest, paths, failures);
    NoteFolderDamage(volume, failures);
    return status != 0 || !failures.Failed() ? status : 1;
  }
  if (command == "save-image") {
    if (args.size() != 3) return Usage();
    return SaveImage(reader, volume, failures, args[2]);
  }
  if (command == "lost") {
    if (args.size() != 2) return Usage();
    return Lost(reader, volume, failures);
  }
  return Usage();
}


// The verbs that read the volume: list, copy, rescue, save-image and lost.
int RunOnVolume(const std::vector<std::string>& args, TAnswer answer, TCDReader& reader, const std::string& dest) {
  TCDVolumeDisc disc(reader);
  TVolume volume;
  TReadFailures failures;
  failures.volume = &volume;
  failures.wentAway = [&reader] { return DiscWentAway(reader); };
  failures.entryUnread = [&reader](uint32_t sector) { return reader.IsEntryUnread(sector); };
  if (!BuildVolume(reader, disc, volume, failures)) return 1;
  const bool earlier = SayEarlierState(reader);
  // A run that writes names (a copy, a rescue, a short image) wrote names
  // other than the disc's long ones.
  const bool namesLost = SayLostJolietNames(reader);
  const std::string& verb = args[1];
  const bool writesNames = verb == "copy" || verb == "rescue" || verb == "save-image";
  const int status = RunVerb(args, answer, reader, dest, volume, failures);
  return (earlier || (namesLost && writesNames)) && status == 0 ? 1 : status;
}

// Discs that no drive could be opened for, each said as such.
void SayNoDriveServes(const std::vector<std::string>& discs) {
  for (const std::string& disc : discs)
    std::fprintf(stderr, "discprobe: %s: no drive could serve it\n", Printed(disc, TPrinted::Path).c_str());
}

// A DEST is a folder that exists; said when it is not.
bool DestinationIsFolder(const std::string& dest) {
  if (FolderExists(dest)) return true;
  std::fprintf(stderr, "discprobe: %s: DEST %s\n", Printed(dest, TPrinted::Path).c_str(),
               FileOrFolderExists(dest) ? "is not a folder" : "does not exist");
  return false;
}

int RunOnDisc(const std::vector<std::string>& args, TAnswer answer) {
  // args: DISC command ...
  const std::string& command = args[1];
  const bool writes = command == "copy" || command == "rescue" || command == "extract-iso" || command == "audio";
  // As the window: with both parts of the media test switched off there is
  // nothing to run, and the disc is not read.
  if (command == "test" && args.size() == 2 && !IsAnyTestIncluded()) {
    std::fprintf(stderr, "discprobe: %s\n", MessageLine(kNoTestIncludedMessage).c_str());
    return 1;
  }
  // An image's name is checked, as the window checks it, before the disc is read.
  if (command == "save-image" && args.size() == 3 && !IsImageFileName(args[2])) {
    SayWindowMessage(InvalidImageNameText(args[2]));
    return 1;
  }
  TProbe probe;
  if (!probe.Open({args[0]})) {
    if (!probe.said) SayNoDriveServes({args[0]});
    return 1;
  }
  if (probe.SayEmpty()) return 1;
  // The drive and its disc first: a user without either learns that before
  // a DEST is wanted.
  if (writes && args.size() > 2 && !DestinationIsFolder(args[2])) return 1;
  TWorkerRun::probeList = &probe.list;
  probe.list.SetCommandHook(StopHook());
  TCDReader& reader = *probe.readers[0];
  // The workers take absolute folders (the free-space check refuses others).
  std::error_code ec;
  const std::string dest = args.size() > 2 ? std::filesystem::absolute(args[2], ec).string() : std::string();
  // The verbs that need no file system.
  if (command == "audio") {
    if (args.size() < 3) return Usage();
    return Audio(reader, answer, dest, std::vector<std::string>(args.begin() + 3, args.end()));
  }
  if (command == "test") {
    if (args.size() != 2) return Usage();
    return MediaTest(reader, answer, args[0]);
  }
  int session = 0;
  bool primary = false;
  if (command == "list" && !ParseListOptions(args, session, primary)) return Usage();
  if (reader.ReaderCount() == 0) {
    if (!DiscWentAway(reader)) std::fprintf(stderr, "discprobe: %s: %s\n", Printed(args[0], TPrinted::Path).c_str(),
                                          NoFileSystemText(reader).c_str());
    return 1;
  }
  if (command == "extract-iso") {
    if (args.size() != 3) return Usage();
    return ExtractIso(reader, answer, dest);
  }
  if (session && !ChooseSession(reader, session)) return 1;
  if (primary) SetOptionValue(TOption::irIgnoreJoliet, 1);
  return RunOnVolume(args, answer, reader, dest);
}

int Probe(int argc, char** argv) {
  FailWritesPastFileSizeLimit();
  platform::RaiseOpenFileLimit();
  // INT, TERM or HUP stop the run as Cancel does, so that it leaves no
  // temporary file of a write in progress, and the process then ends by the
  // signal; a second ends it at once.
  platform::StopOnSignals(&RemoveOpenTemporariesNow);
  std::vector<std::string> args(argv + 1, argv + argc);
  TRunOptions options;
  TAnswer answer = TAnswer::Close;
  std::set<TOption> given;
  // The ACM encoder's format, stored under two keys of its own: taken once
  // both are read.
  std::string acmNum, acmInf;
  bool acmGiven = false;
  // The options come before the disc, in any order; --help and --version
  // answer whatever else is there, wherever they stand, before a disc is
  // opened.
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") return Help();
    if (args[i] == "--version") return Version();
    if (args[i] == "--option" || args[i] == "--answer") ++i;  // and its value
  }
  while (!args.empty() && args[0].size() > 1 && args[0][0] == '-') {
    if (args.size() < 2 || (args[0] != "--option" && args[0] != "--answer")) return Usage();
    if (args[0] == "--option") {
      const std::string key = args[1].substr(0, args[1].find('='));
      TOption set = TOption::Count;
      if (args[1].find('=') != std::string::npos && (key == kAcmFormatNumKey || key == kAcmFormatInfKey)) {
        (key == kAcmFormatNumKey ? acmNum : acmInf) = args[1].substr(key.size() + 1);
        acmGiven = true;
      } else if (const std::string why = SetRunOption(args[1], set); !why.empty()) {
        std::fprintf(stderr, "discprobe: %s\n", why.c_str());
        return 2;
      }
      given.insert(set);
    } else if (args[1] == "yes" || args[1] == "no" || args[1] == "all") {
      answer = args[1] == "yes" ? TAnswer::Yes : args[1] == "no" ? TAnswer::No : TAnswer::All;
    } else {
      return Usage();
    }
    args.erase(args.begin(), args.begin() + 2);
  }
  if (acmGiven)
    if (const std::string why = TakeAcmFormat(acmNum, acmInf); !why.empty()) {
      std::fprintf(stderr, "discprobe: %s (discprobe --help lists the formats)\n", why.c_str());
      return 2;
    }
  // The LAME and Blade dialogs set their bit rate to 128 kbps when first
  // shown, which a run without stored settings always is: a bit rate given
  // here counts as the dialog shown and that rate chosen.
  if (given.count(TOption::ldBitRateCfgComboList)) SetOptionValue(TOption::ldFirstShowCfgCheckBox, 1);
  if (given.count(TOption::bdBitRateCfgComboList)) SetOptionValue(TOption::bdFirstShowCfgCheckBox, 1);
  // As on the Audio Extraction page: choosing an encoder chooses its extension,
  // unless the extension is chosen too.
  if (given.count(TOption::AeEncoderCfgComboList) && !given.count(TOption::AeFileExtensionCfgComboList))
    SetOptionValue(TOption::AeFileExtensionCfgComboList,
                   DefaultExtensionIndex(OptionValue(TOption::AeEncoderCfgComboList)));
  if (args.size() < 2) return Usage();
  if (args.back() == "analyse") {
    TProbe probe;
    if (!probe.Open(std::vector<std::string>(args.begin(), args.end() - 1))) {
      if (!probe.said) SayNoDriveServes(std::vector<std::string>(args.begin(), args.end() - 1));
      return 1;
    }
    return Analyse(probe);
  }
  if (args[1] == "list" && args.size() == 2 && IsShortImage(args[0])) {
    TVolume volume;
    const int32_t loaded = volume.LoadFromFile(args[0]);
    if (loaded != ilLoaded) {
      std::fprintf(stderr, "discprobe: %s: not a readable short image (%d)\n", Printed(args[0], TPrinted::Path).c_str(),
                   int(loaded));
      return 1;
    }
    TReadFailures failures;
    failures.volume = &volume;
    ListTree(volume, kRootId, "", failures);
    // What the image keeps of the disc's folders (names kept cut) is said
    // as it is for the disc.
    NoteFolderDamage(volume, failures);
    return failures.folders.empty() ? 0 : 1;
  }
  return RunOnDisc(args, answer);
}

}  // namespace

// Whatever the run meets that is not a failed read or bad data (a bad_alloc,
// a logic error) is said as an internal error, and fails the run.
int main(int argc, char** argv) {
  int status = 1;
  if (const std::exception_ptr error = RunCatchingAll([&] { status = Probe(argc, argv); })) {
    std::fprintf(stderr, "discprobe: %s\n", InternalErrorLine(error).c_str());
    return WithOutputChecked(1);
  }
  status = WithOutputChecked(status);
  // A run a signal stopped ends by it.
  vt::platform::EndByReceivedSignal();
  return status;
}
