#include "platform/pDiscImage.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/pCdSector.h"
#include "platform/pInputFile.h"

namespace vt::platform {

namespace {

// Gaps between sessions on a multisession CD: lead-out, lead-in and pre-gap
// of the next session's first track (Orange Book: 11400 sectors after the
// first session, 6900 after later ones).
constexpr int32_t kFirstSessionGap = 11400;
constexpr int32_t kLaterSessionGap = 6900;
constexpr int32_t kSessionPregap = 150;
constexpr int32_t kMaxTracks = 99;
// A track's sectors and pre-gap lie in at most three FILEs (its TRACK's, its
// INDEX 00's and its INDEX 01's): a sheet that names more cannot describe a
// disc, and each FILE holds a descriptor open for the disc's life.
constexpr size_t kMaxFiles = 3 * kMaxTracks;

// An image or track file: a regular file, or for an ISO image a block
// device too (a disc or loop device read as an image); a FIFO, a folder or a
// character device is refused at once, never waited on or read without end.
UniqueFd OpenImageFile(const std::string& path, std::string& error, uint64_t& size, bool blockDeviceToo) {
  TInputFile in = OpenInputFile(path, error, blockDeviceToo);
  size = in.size;
  return std::move(in.fd);
}

// A cue sheet is a few kilobytes; these bounds keep a file that is not one
// from being read whole, and every word within a path's length.
constexpr size_t kMaxSheetBytes = 1 << 20;
constexpr size_t kMaxLineBytes = 8192;

std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  return s;
}

// The words of a sheet line: blanks separate them, and a word that begins
// with a quote runs to the next quote (or the end of the line).
std::vector<std::string> SheetWords(const std::string& line) {
  std::vector<std::string> words;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v' || c == '\r'; };
  size_t at = 0;
  while (at < line.size()) {
    if (blank(line[at])) {
      ++at;
    } else if (line[at] == '"') {
      const size_t close = std::min(line.find('"', at + 1), line.size());
      words.push_back(line.substr(at + 1, close - at - 1));
      at = close + 1;
    } else {
      size_t end = at;
      while (end < line.size() && !blank(line[end])) ++end;
      words.push_back(line.substr(at, end - at));
      at = end;
    }
  }
  return words;
}

// A number of one to `digits` decimal digits, no sign.
bool ParseNumber(const std::string& text, size_t digits, int& value) {
  if (text.empty() || text.size() > digits) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

// mm:ss:ff, 75 frames a second (Red Book), at most 99:59:74.
bool ParseMsf(const std::string& text, int32_t& frames) {
  const size_t a = text.find(':'), b = a == std::string::npos ? a : text.find(':', a + 1);
  int m = 0, s = 0, f = 0;
  if (b == std::string::npos || !ParseNumber(text.substr(0, a), 3, m) ||
      !ParseNumber(text.substr(a + 1, b - a - 1), 2, s) || !ParseNumber(text.substr(b + 1), 2, f) || m > 99 ||
      s > 59 || f > 74)
    return false;
  frames = m * 4500 + s * 75 + f;
  return true;
}

// A track file named by a sheet: the exact name first, then (sheets made on
// systems whose names ignore case name "CDDA.BIN" for cdda.bin) a name in
// the same folder that differs only in the case of its ASCII letters; the
// first of those in name order when there are several.
std::filesystem::path FindTrackFile(const std::filesystem::path& file) {
  std::error_code ec;
  if (std::filesystem::exists(file, ec)) return file;
  const std::string wanted = Upper(file.filename().string());
  std::filesystem::path found;
  const std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::filesystem::path candidate = entry.path();
    if (Upper(candidate.filename().string()) == wanted && (found.empty() || candidate < found)) found = candidate;
  }
  return found;
}

// An INDEX above 01: kept only to be checked against the track's sectors.
struct CueIndex {
  int number = 0;
  int32_t frames = 0;
  int line = 0;
};

struct CueTrack {
  int number = 0;
  int session = 1;
  TrackMode mode = TrackMode::Mode1;
  uint32_t sectorSize = 2352;
  int trackFile = -1;  // the FILE of the TRACK line
  int file = -1;       // the FILE of INDEX 01: the track's own sectors
  int index0File = -1;
  int32_t index0 = -1, index1 = -1, pregap = 0, postgap = 0;
  std::vector<CueIndex> later;  // INDEX 02 and above
  uint8_t flags = 0;
  int trackLine = 0, index0Line = 0, index1Line = 0;
  // The latest time an INDEX of the track names in the FILE of its INDEX 01.
  int32_t LastIndex() const {
    int32_t last = index1;
    for (const CueIndex& x : later) last = std::max(last, x.frames);
    return last;
  }
};

// Keywords of the sheet format that say nothing about the disc's layout
// (CD-Text and the like): passed over without a word. Any other unknown
// keyword is told, since a misspelt PREGAP or INDEX would lose a gap or a
// track without it.
bool IsTextKeyword(const std::string& key) {
  static const char* const kText[] = {"TITLE",   "PERFORMER", "SONGWRITER", "COMPOSER", "ARRANGER",
                                      "MESSAGE", "ISRC",      "CDTEXTFILE", "DISC_ID",  "GENRE",
                                      "UPC_EAN", "SIZE_INFO", "TOC_INFO1",  "TOC_INFO2"};
  return std::any_of(std::begin(kText), std::end(kText), [&](const char* k) { return key == k; });
}

// Reads the sheet's lines: false when it cannot be opened or is too large
// to be a cue sheet.
bool ReadSheetLines(const std::string& path, std::vector<std::string>& lines, std::string& error) {
  std::string text;
  if (!ReadBoundedFile(path, kMaxSheetBytes, "a cue sheet", text, error)) return false;
  // Sheets saved by some editors begin with a UTF-8 byte-order mark.
  const size_t first = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  for (size_t at = first; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return true;
}

}  // namespace

bool HasExtension(const std::string& path, const std::string& ext) {
  return Upper(std::filesystem::path(path).extension().string()) == Upper(ext);
}

std::unique_ptr<DiscImage> DiscImage::Load(const std::string& path, std::string& error) {
  return HasExtension(path, ".cue") ? LoadCue(path, error) : LoadIso(path, error);
}

std::unique_ptr<DiscImage> DiscImage::LoadIso(const std::string& path, std::string& error) {
  uint64_t size = 0;
  UniqueFd fd = OpenImageFile(path, error, size, true);
  if (!fd) return nullptr;
  std::unique_ptr<DiscImage> disc(new DiscImage);
  disc->fds_.push_back(std::move(fd));
  DiscTrack t;
  t.file = 0;
  t.length = t.fileSectors = int32_t(std::min<uint64_t>(size / kUserDataSize, 0x7FFFFFFF));
  if (t.length == 0) {
    error = path + " holds no sector";
    return nullptr;
  }
  disc->tracks_.push_back(t);
  disc->FinishSessions();
  return disc;
}

std::unique_ptr<DiscImage> DiscImage::Blank() { return std::unique_ptr<DiscImage>(new DiscImage); }

// Reads a cue sheet into a disc: the lines one by one into the tracks and the
// files they name, then where each track lies in its files and on the disc.
class DiscImage::CueReader {
 public:
  CueReader(const std::string& path, DiscImage& disc)
      : path_(path), dir_(std::filesystem::path(path).parent_path()), disc_(disc) {}
  // Each false answer leaves the reason, with the sheet's line, in Error().
  bool ReadLines(const std::vector<std::string>& lines);
  bool PlaceTracks();
  const std::string& Error() const { return error_; }

 private:
  bool Fail(int line, const std::string& why) {
    error_ = path_ + ":" + std::to_string(line) + ": " + why;
    return false;
  }
  void Warn(int line, const std::string& what) {
    disc_.warnings_.push_back(path_ + ":" + std::to_string(line) + ": " + what);
  }
  static std::string Word(const std::vector<std::string>& words, size_t i) {
    return i < words.size() ? words[i] : std::string();
  }
  int CurrentFile() const { return int(disc_.fds_.size()) - 1; }
  bool OnLine(int line, const std::vector<std::string>& words);
  bool OnRem(int line, const std::vector<std::string>& words);
  bool OnCatalog(int line, const std::vector<std::string>& words);
  bool OnFile(int line, const std::vector<std::string>& words);
  bool OnTrack(int line, const std::vector<std::string>& words);
  bool OnTime(int line, const std::string& key, const std::vector<std::string>& words);
  bool OnIndex(int line, int number, int32_t frames);
  bool OnFlags(int line, const std::vector<std::string>& words);
  bool FindGaps();
  bool PlaceTrack(size_t i, int64_t& nextSector);
  bool PlaceGap(size_t i, DiscTrack& t);
  bool CheckLaterIndexes(size_t i, const DiscTrack& t);
  void SetLengths();

  const std::string& path_;
  const std::filesystem::path dir_;
  DiscImage& disc_;
  std::string error_;
  std::vector<uint64_t> fileSizes_;
  std::vector<std::string> fileNames_;
  std::vector<CueTrack> cue_;
  int session_ = 1;
  // Per track: the file that holds its pre-gap (the file of its own sectors,
  // or the one before it), and the sector of that file where the pre-gap
  // begins.
  std::vector<int> gapFile_;
  std::vector<int32_t> gapFrom_;
};

bool DiscImage::CueReader::ReadLines(const std::vector<std::string>& lines) {
  for (size_t n = 0; n < lines.size(); ++n) {
    const int line = int(n + 1);
    if (lines[n].size() > kMaxLineBytes) return Fail(line, "line too long");
    const std::vector<std::string> words = SheetWords(lines[n]);
    if (!words.empty() && !OnLine(line, words)) return false;
  }
  if (cue_.empty()) {
    error_ = path_ + ": no TRACK: not a cue sheet of a disc";
    return false;
  }
  return true;
}

bool DiscImage::CueReader::OnLine(int line, const std::vector<std::string>& words) {
  const std::string key = Upper(words[0]);
  if (key == "REM") return OnRem(line, words);
  if (key == "CATALOG") return OnCatalog(line, words);
  if (key == "FILE") return OnFile(line, words);
  if (key == "TRACK") return OnTrack(line, words);
  if (key == "INDEX" || key == "PREGAP" || key == "POSTGAP") return OnTime(line, key, words);
  if (key == "FLAGS") return OnFlags(line, words);
  if (!IsTextKeyword(key)) Warn(line, "unknown keyword " + words[0] + " is ignored");
  return true;
}

bool DiscImage::CueReader::OnRem(int line, const std::vector<std::string>& words) {
  int number = 0;
  if (Upper(Word(words, 1)) == "SESSION" && ParseNumber(Word(words, 2), 3, number)) {
    if (number < session_ || number > 99) return Fail(line, "sessions out of order");
    session_ = number;
  }
  return true;
}

// The media catalogue number: 13 digits (Red Book). A sheet without one still
// describes its disc; only the number is passed over: never a failure.
bool DiscImage::CueReader::OnCatalog(int line, const std::vector<std::string>& words) {
  const std::string number = Word(words, 1);
  if (number.size() == 13 && std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
    disc_.catalog_ = number;
  else
    Warn(line, "CATALOG without a 13-digit number is ignored");
  return true;
}

bool DiscImage::CueReader::OnFile(int line, const std::vector<std::string>& words) {
  const std::string name = Word(words, 1);
  const std::string type = Upper(Word(words, 2));
  if (name.empty()) return Fail(line, "FILE without a name");
  if (disc_.fds_.size() >= kMaxFiles) return Fail(line, "more FILEs than a disc's tracks can use");
  if (type != "BINARY")
    return Fail(line, "file type " + (type.empty() ? std::string("(none)") : type) +
                          " is not read: track files must be BINARY");
  std::filesystem::path file(name);
  if (file.is_relative()) file = dir_ / file;
  const std::filesystem::path found = FindTrackFile(file);
  if (found.empty()) return Fail(line, "missing file " + file.string());
  uint64_t size = 0;
  std::string why;
  UniqueFd fd = OpenImageFile(found.string(), why, size, false);
  if (!fd) return Fail(line, why);
  disc_.fds_.push_back(std::move(fd));
  fileSizes_.push_back(size);
  fileNames_.push_back(found.filename().string());
  return true;
}

bool DiscImage::CueReader::OnTrack(int line, const std::vector<std::string>& words) {
  CueTrack t;
  const std::string mode = Upper(Word(words, 2));
  if (disc_.fds_.empty()) return Fail(line, "TRACK before FILE");
  if (!ParseNumber(Word(words, 1), 3, t.number) || t.number < 1 || t.number > kMaxTracks ||
      (!cue_.empty() && t.number != cue_.back().number + 1))
    return Fail(line, "bad track number " + Word(words, 1));
  if (mode == "AUDIO") {
    t.mode = TrackMode::Audio;
  } else if (mode == "MODE1/2048") {
    t.sectorSize = 2048;
  } else if (mode == "MODE1/2352") {
  } else if (mode == "MODE2/2352") {
    t.mode = TrackMode::Mode2;
  } else if (mode == "MODE2/2336") {
    t.mode = TrackMode::Mode2;
    t.sectorSize = 2336;
  } else {
    return Fail(line, "unsupported track mode " + Word(words, 2));
  }
  t.trackFile = t.file = CurrentFile();
  t.session = session_;
  t.trackLine = line;
  cue_.push_back(t);
  return true;
}

// INDEX, PREGAP and POSTGAP: a time of the current track.
bool DiscImage::CueReader::OnTime(int line, const std::string& key, const std::vector<std::string>& words) {
  if (cue_.empty()) return Fail(line, key + " before TRACK");
  int number = 1;
  if (key == "INDEX" && (!ParseNumber(Word(words, 1), 3, number) || number > 99))
    return Fail(line, "bad index number " + Word(words, 1));
  const std::string when = Word(words, key == "INDEX" ? 2 : 1);
  int32_t frames = 0;
  if (!ParseMsf(when, frames)) return Fail(line, "bad time " + when);
  CueTrack& t = cue_.back();
  if (key == "PREGAP")
    t.pregap = frames;
  else if (key == "POSTGAP")
    t.postgap = frames;
  else
    return OnIndex(line, number, frames);
  return true;
}

namespace {
std::string IndexName(int number) {
  char name[16];
  std::snprintf(name, sizeof name, "INDEX %02d", number);
  return name;
}
}  // namespace

// Where an INDEX may lie: INDEX 00 in the FILE of its TRACK or the next one,
// INDEX 01 in the FILE of INDEX 00 (or of the TRACK) or the next one (rippers
// that write a file per track append each gap to the previous file, and
// hidden audio before track 1 to a file of its own); every later INDEX after
// INDEX 01 in its FILE. A track's sectors never run on into another file.
bool DiscImage::CueReader::OnIndex(int line, int number, int32_t frames) {
  CueTrack& t = cue_.back();
  const std::string name = IndexName(number);
  const bool given = number == 0   ? t.index0 >= 0
                     : number == 1 ? t.index1 >= 0
                                   : std::any_of(t.later.begin(), t.later.end(),
                                                 [&](const CueIndex& x) { return x.number == number; });
  if (given) return Fail(line, "a second " + name + " for track " + std::to_string(t.number));
  const int file = CurrentFile();
  if (number == 0) {
    if (t.index1 >= 0) return Fail(line, "INDEX 00 after INDEX 01");
    if (file > t.trackFile + 1) return Fail(line, "INDEX 00 more than one FILE after its TRACK is not read");
    t.index0 = frames;
    t.index0File = file;
    t.index0Line = line;
  } else if (number == 1) {
    if (file > (t.index0 >= 0 ? t.index0File : t.trackFile) + 1)
      return Fail(line, "INDEX 01 more than one FILE after its TRACK is not read");
    t.index1 = frames;
    t.file = file;
    t.index1Line = line;
  } else {
    if (t.index1 < 0) return Fail(line, name + " before INDEX 01");
    if (file != t.file) return Fail(line, name + " in another FILE than INDEX 01 is not read");
    if (frames < t.LastIndex()) return Fail(line, "INDEX goes backwards");
    t.later.push_back({number, frames, line});
  }
  return true;
}

bool DiscImage::CueReader::OnFlags(int line, const std::vector<std::string>& words) {
  if (cue_.empty()) return Fail(line, "FLAGS before TRACK");
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string flag = Upper(words[i]);
    if (flag == "DCP") cue_.back().flags |= 2;
    if (flag == "PRE") cue_.back().flags |= 1;
    if (flag == "4CH") cue_.back().flags |= 8;
  }
  return true;
}

bool DiscImage::CueReader::PlaceTracks() {
  if (!FindGaps()) return false;
  int64_t nextSector = 0;  // the sector after the last track's own sectors
  for (size_t i = 0; i < cue_.size(); ++i)
    if (!PlaceTrack(i, nextSector)) return false;
  SetLengths();
  return true;
}

// Where each track's pre-gap lies in the files. The sectors of a file before
// a track's INDEX 01 from its INDEX 00 on (for the first track of a file,
// from the file's start) are the track's pre-gap, and so are those from an
// INDEX 00 in the file before to that file's end; the ones before belong to
// the track before it.
bool DiscImage::CueReader::FindGaps() {
  gapFile_.assign(cue_.size(), -1);
  gapFrom_.assign(cue_.size(), 0);
  for (size_t i = 0; i < cue_.size(); ++i) {
    const CueTrack& c = cue_[i];
    if (c.index1 < 0) return Fail(c.trackLine, "track " + std::to_string(c.number) + " has no INDEX 01");
    const bool apart = c.index0 >= 0 && c.index0File != c.file;
    gapFile_[i] = apart ? c.index0File : c.file;
    const bool firstInFile = i == 0 || cue_[i - 1].file != gapFile_[i];
    gapFrom_[i] = firstInFile ? 0 : c.index0 >= 0 ? c.index0 : c.index1;
    const int gapLine = c.index0 >= 0 ? c.index0Line : c.index1Line;
    // The pre-gap is one run of sectors: the file after an INDEX 00 at the
    // end of another holds the track from its first sector on.
    if (apart && c.index1 != 0) return Fail(c.index1Line, "INDEX 01 after its INDEX 00's FILE must be 00:00:00");
    if (!apart && gapFrom_[i] > c.index1) return Fail(gapLine, "INDEX 00 after INDEX 01");
    if (!firstInFile && gapFrom_[i] < cue_[i - 1].LastIndex()) return Fail(gapLine, "INDEX goes backwards");
  }
  return true;
}

// Track i in its file and on the disc, after the track that ends before
// `nextSector` (moved past this one).
bool DiscImage::CueReader::PlaceTrack(size_t i, int64_t& nextSector) {
  const CueTrack& c = cue_[i];
  DiscTrack t;
  t.number = c.number;
  t.session = c.session;
  t.mode = c.mode;
  t.control = uint8_t((c.mode == TrackMode::Audio ? 0 : 4) | (c.flags & 0x0B));
  t.file = c.file;
  t.fileSectorSize = c.sectorSize;
  if (i == 0 || cue_[i - 1].file != c.file) {
    t.fileOffset = uint64_t(c.index1) * c.sectorSize;
  } else {
    const DiscTrack& before = disc_.tracks_.back();
    t.fileOffset = before.fileOffset + uint64_t(gapFrom_[i] - cue_[i - 1].index1) * before.fileSectorSize +
                   uint64_t(c.index1 - gapFrom_[i]) * c.sectorSize;
  }
  const uint64_t fileSize = fileSizes_[size_t(c.file)];
  if (t.fileOffset + c.sectorSize > fileSize)
    return Fail(c.index1Line, "INDEX 01 lies beyond the end of " + fileNames_[size_t(c.file)]);
  const bool nextInFile = i + 1 < cue_.size() && gapFile_[i + 1] == c.file;
  t.fileSectors = nextInFile ? gapFrom_[i + 1] - c.index1
                             : int32_t(std::min<uint64_t>((fileSize - t.fileOffset) / c.sectorSize, INT32_MAX));
  if (!PlaceGap(i, t) || !CheckLaterIndexes(i, t)) return false;
  // The first track's PREGAP is the disc's two seconds before sector 0.
  t.pregap = t.pregapFileSectors + (i == 0 ? 0 : c.pregap);
  t.postgap = c.postgap;
  int64_t start = nextSector + t.pregap;
  if (i > 0 && c.session != cue_[i - 1].session) {
    // The gap between sessions ends with the two-second pre-gap of the new
    // session's first track: a declared pre-gap is part of it, and only a
    // longer one makes the gap longer.
    const int32_t gap = c.session == 2 ? kFirstSessionGap : kLaterSessionGap;
    start = nextSector + gap + std::max(0, t.pregap - kSessionPregap);
  }
  nextSector = start + t.fileSectors + t.postgap;
  if (nextSector > INT32_MAX) return Fail(c.trackLine, "the disc is too large");
  t.start = int32_t(start);
  if (t.fileSectors + t.postgap <= 0) return Fail(c.trackLine, "track " + std::to_string(c.number) + " is empty");
  disc_.tracks_.push_back(t);
  return true;
}

// The file sectors of track i's pre-gap: before INDEX 01 in the track's own
// file, or from INDEX 00 to the end of the file before it.
bool DiscImage::CueReader::PlaceGap(size_t i, DiscTrack& t) {
  const CueTrack& c = cue_[i];
  const size_t file = size_t(gapFile_[i]);
  t.pregapFile = gapFile_[i];
  if (gapFile_[i] == c.file) {
    t.pregapFileSectors = c.index1 - gapFrom_[i];
    t.pregapFileOffset = t.fileOffset - uint64_t(t.pregapFileSectors) * c.sectorSize;
    return true;
  }
  uint64_t from = uint64_t(gapFrom_[i]) * c.sectorSize;
  if (i > 0 && cue_[i - 1].file == gapFile_[i]) {
    const DiscTrack& before = disc_.tracks_.back();
    from = before.fileOffset + uint64_t(gapFrom_[i] - cue_[i - 1].index1) * before.fileSectorSize;
  }
  const uint64_t index0 = from + uint64_t(c.index0 - gapFrom_[i]) * c.sectorSize;
  if (index0 + c.sectorSize > fileSizes_[file])
    return Fail(c.index0Line, "INDEX 00 lies beyond the end of " + fileNames_[file]);
  t.pregapFileOffset = from;
  t.pregapFileSectors = int32_t(std::min<uint64_t>((fileSizes_[file] - from) / c.sectorSize, INT32_MAX));
  return true;
}

// INDEX 02 and above mark places inside the track's own sectors.
bool DiscImage::CueReader::CheckLaterIndexes(size_t i, const DiscTrack& t) {
  const CueTrack& c = cue_[i];
  const bool nextInFile = i + 1 < cue_.size() && gapFile_[i + 1] == c.file;
  for (const CueIndex& x : c.later)
    if (x.frames - c.index1 >= t.fileSectors)
      return Fail(x.line, IndexName(x.number) + " lies beyond " +
                              (nextInFile ? "its track" : "the end of " + fileNames_[size_t(c.file)]));
  return true;
}

// A track reaches the next one of its session; the last of a session ends
// with its own sectors.
void DiscImage::CueReader::SetLengths() {
  std::vector<DiscTrack>& tracks = disc_.tracks_;
  for (size_t i = 0; i < tracks.size(); ++i) {
    DiscTrack& t = tracks[i];
    const bool nextSameSession = i + 1 < tracks.size() && tracks[i + 1].session == t.session;
    t.length = nextSameSession ? tracks[i + 1].start - t.start : t.fileSectors + t.postgap;
  }
}

std::unique_ptr<DiscImage> DiscImage::LoadCue(const std::string& path, std::string& error) {
  std::vector<std::string> lines;
  if (!ReadSheetLines(path, lines, error)) return nullptr;
  std::unique_ptr<DiscImage> disc(new DiscImage);
  CueReader reader(path, *disc);
  if (!reader.ReadLines(lines) || !reader.PlaceTracks()) {
    error = reader.Error();
    return nullptr;
  }
  disc->FinishSessions();
  return disc;
}

void DiscImage::FinishSessions() {
  sessions_.clear();
  for (const auto& t : tracks_) {
    if (sessions_.empty() || sessions_.back().number != t.session) {
      DiscSession s;
      s.number = t.session;
      s.firstTrack = t.number;
      sessions_.push_back(s);
    }
    DiscSession& s = sessions_.back();
    s.lastTrack = t.number;
    s.leadOut = t.start + t.length;
    if (t.mode == TrackMode::Mode2) s.discType = 0x20;
  }
}

const DiscTrack* DiscImage::TrackAt(int32_t lba) const {
  for (const auto& t : tracks_)
    if (lba >= t.FirstSector() && lba < t.EndSector()) return &t;
  return nullptr;
}

namespace {

// Where sector `rel` of a track (counted from its start, negative in its
// pre-gap) lies in the track's files: the file, the byte offset, and how many
// sectors from it on that file holds one after the other. No file when no
// file holds the sector (it reads as silence or zeros).
struct FileRun {
  int file = -1;
  uint64_t offset = 0;
  int64_t sectors = 0;
};

FileRun RunAt(const DiscTrack& t, int64_t rel) {
  if (rel >= 0 && rel < t.fileSectors)
    return {t.file, t.fileOffset + uint64_t(rel) * t.fileSectorSize, t.fileSectors - rel};
  if (rel < 0 && rel >= -int64_t(t.pregapFileSectors)) {
    const uint64_t inGap = uint64_t(rel + t.pregapFileSectors);
    // A pre-gap in the track's own file runs on into the track's sectors.
    const int64_t run = t.pregapFile == t.file ? t.fileSectors - rel : -rel;
    return {t.pregapFile, t.pregapFileOffset + inGap * t.fileSectorSize, run};
  }
  return {};
}

}  // namespace

const DiscTrack* DiscImage::TrackNumber(int number) const {
  for (const auto& t : tracks_)
    if (t.number == number) return &t;
  return nullptr;
}

bool DiscImage::ReadFile(int file, uint64_t offset, uint8_t* out, uint32_t size) const {
  if (file < 0 || size_t(file) >= fds_.size()) return false;
  // Small reads (sector by sector, small files one after another) share one
  // system call through a read-ahead of one transfer; larger ones go straight
  // to their destination. Reading a file's tail ahead saved no system call
  // (the next file's first transfer still needed one) and passed up to a
  // transfer's worth of bytes through one more copy at every file; a longer
  // read-ahead did that for most of the bytes of a disc.
  constexpr uint32_t kReadAhead = 64 * 1024;
  constexpr uint32_t kSmallRead = 16 * 1024;
  auto cached = [&] {
    return cacheFile_ == file && offset >= cacheOffset_ && offset - cacheOffset_ <= cacheSize_ &&
           size <= cacheSize_ - (offset - cacheOffset_);
  };
  if (!cached() && size <= kSmallRead) {
    if (!cache_) cache_ = std::make_unique_for_overwrite<uint8_t[]>(kReadAhead);
    const ssize_t n = ::pread(fds_[file].Get(), cache_.get(), kReadAhead, off_t(offset));
    cacheSize_ = n > 0 ? size_t(n) : 0;
    cacheFile_ = file;
    cacheOffset_ = offset;
  }
  if (cached()) {
    std::memcpy(out, cache_.get() + (offset - cacheOffset_), size);
    return true;
  }
  uint32_t done = 0;
  // A transfer that starts inside the read-ahead (the first transfer of a
  // file after the tail of the one before) takes the bytes already there and
  // reads only the rest, so no byte of the image is read twice.
  if (cacheFile_ == file && offset >= cacheOffset_ && offset - cacheOffset_ < cacheSize_) {
    done = uint32_t(cacheSize_ - (offset - cacheOffset_));
    std::memcpy(out, cache_.get() + (offset - cacheOffset_), done);
  }
  while (done < size) {
    const ssize_t n = ::pread(fds_[file].Get(), out + done, size - done, off_t(offset + done));
    if (n <= 0) return false;
    done += uint32_t(n);
  }
  return true;
}

bool DiscImage::ReadMode1User(int32_t lba, uint8_t* user) const {
  const DiscTrack* t = TrackAt(lba);
  if (!t || t->mode != TrackMode::Mode1 || t->fileSectorSize != kUserDataSize) return false;
  const FileRun in = RunAt(*t, lba - t->start);
  if (in.file < 0) {
    std::memset(user, 0, kUserDataSize);
    return true;
  }
  return ReadFile(in.file, in.offset, user, kUserDataSize);
}

bool DiscImage::IsRun(int32_t lba, uint32_t count, TrackMode mode, uint32_t bytes) const {
  const DiscTrack* t = TrackAt(lba);
  const int64_t last = int64_t(lba) + count - 1;
  return count > 0 && uint64_t(count) * bytes <= UINT32_MAX && last <= INT32_MAX && t && t->mode == mode &&
         t->fileSectorSize == bytes && TrackAt(int32_t(last)) == t;
}

bool DiscImage::IsMode1UserRun(int32_t lba, uint32_t count) const {
  return IsRun(lba, count, TrackMode::Mode1, kUserDataSize);
}

bool DiscImage::IsAudioRun(int32_t lba, uint32_t count) const {
  return IsRun(lba, count, TrackMode::Audio, kRawSectorSize);
}

bool DiscImage::ReadRun(const DiscTrack& t, int32_t lba, uint32_t count, uint32_t bytes, uint8_t* out) const {
  // Sectors of the track that its file does not hold (a PREGAP before the
  // ones it holds, a POSTGAP after them) read as zeros.
  for (uint32_t done = 0; done < count;) {
    const int64_t rel = int64_t(lba) + done - t.start;
    const FileRun in = RunAt(t, rel);
    uint32_t run = uint32_t(std::min<int64_t>(in.sectors, count - done));
    uint8_t* at = out + size_t(done) * bytes;
    if (run > 0) {
      if (!ReadFile(in.file, in.offset, at, run * bytes)) return false;
    } else {
      while (done + run < count && RunAt(t, rel + run).file < 0) ++run;
      std::memset(at, 0, size_t(run) * bytes);
    }
    done += run;
  }
  return true;
}

bool DiscImage::ReadMode1UserRun(int32_t lba, uint32_t count, uint8_t* user) const {
  return IsMode1UserRun(lba, count) && ReadRun(*TrackAt(lba), lba, count, kUserDataSize, user);
}

bool DiscImage::ReadAudioRun(int32_t lba, uint32_t count, uint8_t* raw) const {
  return IsAudioRun(lba, count) && ReadRun(*TrackAt(lba), lba, count, kRawSectorSize, raw);
}

bool DiscImage::ReadRaw(int32_t lba, uint8_t* raw) const {
  const DiscTrack* t = TrackAt(lba);
  if (!t) return false;
  const FileRun in = RunAt(*t, lba - t->start);
  const bool inFile = in.file >= 0;
  if (t->mode == TrackMode::Audio) {
    if (!inFile) {
      std::memset(raw, 0, kRawSectorSize);
      return true;
    }
    return ReadFile(in.file, in.offset, raw, kRawSectorSize);
  }
  if (inFile && t->fileSectorSize == kRawSectorSize) return ReadFile(in.file, in.offset, raw, kRawSectorSize);
  if (t->mode == TrackMode::Mode1) {
    uint8_t user[kUserDataSize] = {};
    if (inFile && !ReadFile(in.file, in.offset, user, kUserDataSize)) return false;
    BuildMode1Sector(lba, user, raw);
    return true;
  }
  // Mode 2 from 2336-byte sectors, or a gap: header and the bytes after it.
  WriteSyncAndHeader(lba, 2, raw);
  std::memset(raw + 16, 0, kRawSectorSize - 16);
  return !inFile || ReadFile(in.file, in.offset, raw + 16, kRawSectorSize - 16);
}

}  // namespace vt::platform
