#include "platform/pDiscImage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/pCdSector.h"

namespace vt::platform {

namespace {

// Gaps between sessions on a multisession CD: lead-out, lead-in and pre-gap
// of the next session's first track (Orange Book: 11400 sectors after the
// first session, 6900 after later ones).
constexpr int32_t kFirstSessionGap = 11400;
constexpr int32_t kLaterSessionGap = 6900;
constexpr int32_t kMaxTracks = 99;

int OpenImageFile(const std::string& path, std::string& error, uint64_t& size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    if (fd >= 0) ::close(fd);
    error = "cannot open " + path;
    return -1;
  }
  size = uint64_t(st.st_size);
  return fd;
}

bool ParseMsf(const std::string& text, int32_t& frames) {
  unsigned m = 0, s = 0, f = 0;
  char c1 = 0, c2 = 0;
  std::istringstream in(text);
  if (!(in >> m >> c1 >> s >> c2 >> f) || c1 != ':' || c2 != ':' || s > 59 || f > 74 || m > 99)
    return false;
  frames = int32_t(m * 4500 + s * 75 + f);
  return true;
}

std::string Unquote(std::istringstream& in) {
  in >> std::ws;
  std::string name;
  if (in.peek() == '"') {
    in.get();
    std::getline(in, name, '"');
  } else {
    in >> name;
  }
  return name;
}

struct CueTrack {
  int number = 0;
  int session = 1;
  TrackMode mode = TrackMode::Mode1;
  uint32_t sectorSize = 2352;
  int file = -1;
  int32_t index0 = -1, index1 = -1, pregap = 0;
  uint8_t flags = 0;
};

}  // namespace

DiscImage::~DiscImage() {
  for (int fd : fds_)
    if (fd >= 0) ::close(fd);
}

std::unique_ptr<DiscImage> DiscImage::Load(const std::string& path, std::string& error) {
  std::string ext = std::filesystem::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".cue" ? LoadCue(path, error) : LoadIso(path, error);
}

std::unique_ptr<DiscImage> DiscImage::LoadIso(const std::string& path, std::string& error) {
  uint64_t size = 0;
  const int fd = OpenImageFile(path, error, size);
  if (fd < 0) return nullptr;
  std::unique_ptr<DiscImage> disc(new DiscImage);
  disc->fds_.push_back(fd);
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

std::unique_ptr<DiscImage> DiscImage::LoadCue(const std::string& path, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot open " + path;
    return nullptr;
  }
  const std::filesystem::path dir = std::filesystem::path(path).parent_path();
  std::unique_ptr<DiscImage> disc(new DiscImage);
  std::vector<uint64_t> fileSizes;
  std::vector<CueTrack> cue;
  int session = 1;
  std::string line;
  int lineNo = 0;
  auto fail = [&](const std::string& why) {
    error = path + ":" + std::to_string(lineNo) + ": " + why;
    return nullptr;
  };
  while (std::getline(in, line)) {
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string key;
    if (!(words >> key)) continue;
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::toupper(c); });
    if (key == "REM") {
      std::string what;
      int n = 0;
      if (words >> what && (what == "SESSION" || what == "session") && words >> n) {
        if (n < session || n > 99) return fail("sessions out of order");
        session = n;
      }
    } else if (key == "CATALOG") {
      words >> disc->catalog_;
    } else if (key == "FILE") {
      const std::string name = Unquote(words);
      std::string type;
      words >> type;
      if (type != "BINARY") return fail("only BINARY track files are supported");
      std::filesystem::path file(name);
      if (file.is_relative()) file = dir / file;
      uint64_t size = 0;
      const int fd = OpenImageFile(file.string(), error, size);
      if (fd < 0) return nullptr;
      disc->fds_.push_back(fd);
      fileSizes.push_back(size);
    } else if (key == "TRACK") {
      CueTrack t;
      std::string mode;
      words >> t.number >> mode;
      if (disc->fds_.empty()) return fail("TRACK before FILE");
      if (t.number < 1 || t.number > kMaxTracks || (!cue.empty() && t.number != cue.back().number + 1))
        return fail("bad track number");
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
        return fail("unsupported track mode " + mode);
      }
      t.file = int(disc->fds_.size()) - 1;
      t.session = session;
      cue.push_back(t);
    } else if (key == "INDEX" || key == "PREGAP") {
      if (cue.empty()) return fail(key + " before TRACK");
      int number = 1;
      if (key == "INDEX") words >> number;
      std::string when;
      words >> when;
      int32_t frames = 0;
      if (!ParseMsf(when, frames)) return fail("bad time " + when);
      if (key == "PREGAP")
        cue.back().pregap = frames;
      else if (number == 0)
        cue.back().index0 = frames;
      else if (number == 1)
        cue.back().index1 = frames;
    } else if (key == "FLAGS") {
      std::string flag;
      while (words >> flag) {
        if (flag == "DCP") cue.back().flags |= 2;
        if (flag == "PRE") cue.back().flags |= 1;
        if (flag == "4CH") cue.back().flags |= 8;
      }
    }
  }
  if (cue.empty()) return fail("no track");

  // Lay the tracks out: each file follows the previous one; PREGAPs and
  // session gaps are not in the files and shift everything after them.
  // The first track starts at LBA 0 (Red Book): a pre-gap that its file
  // holds before INDEX 01, or that PREGAP names, lies before the program area.
  if (cue[0].index1 < 0) return fail("track " + std::to_string(cue[0].number) + " has no INDEX 01");
  int32_t shift = -cue[0].index1;
  cue[0].pregap = 0;
  int32_t fileBase = 0;
  uint64_t fileByte = 0;
  int32_t fileFrame = 0;
  for (size_t i = 0; i < cue.size(); ++i) {
    CueTrack& c = cue[i];
    if (c.index1 < 0) return fail("track " + std::to_string(c.number) + " has no INDEX 01");
    if (i > 0 && c.file != cue[i - 1].file) {
      fileBase += int32_t(fileSizes[cue[i - 1].file] / cue[i - 1].sectorSize);
      fileByte = 0;
      fileFrame = 0;
    }
    if (i > 0 && c.session != cue[i - 1].session)
      shift += c.session == 2 ? kFirstSessionGap : kLaterSessionGap;
    shift += c.pregap;
    if (c.index1 < fileFrame) return fail("INDEX 01 goes backwards");
    fileByte += uint64_t(c.index1 - fileFrame) * (i > 0 && cue[i - 1].file == c.file ? cue[i - 1].sectorSize : c.sectorSize);
    fileFrame = c.index1;
    DiscTrack t;
    t.number = c.number;
    t.session = c.session;
    t.mode = c.mode;
    t.control = uint8_t((c.mode == TrackMode::Audio ? 0 : 4) | (c.flags & 0x0B));
    t.start = fileBase + c.index1 + shift;
    t.file = c.file;
    t.fileOffset = fileByte;
    t.fileSectorSize = c.sectorSize;
    const uint64_t fileSize = fileSizes[c.file];
    const bool nextInFile = i + 1 < cue.size() && cue[i + 1].file == c.file;
    const int32_t dataEnd = nextInFile ? cue[i + 1].index1 : int32_t(fileSize / c.sectorSize);
    if (fileByte > fileSize || dataEnd < c.index1) return fail("track lies outside its file");
    t.fileSectors = dataEnd - c.index1;
    disc->tracks_.push_back(t);
  }
  for (size_t i = 0; i < disc->tracks_.size(); ++i) {
    DiscTrack& t = disc->tracks_[i];
    const bool nextSameSession = i + 1 < disc->tracks_.size() && disc->tracks_[i + 1].session == t.session;
    t.length = nextSameSession ? disc->tracks_[i + 1].start - t.start : t.fileSectors;
    if (t.length <= 0) return fail("track " + std::to_string(t.number) + " is empty");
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
    if (lba >= t.start && lba - t.start < t.length) return &t;
  return nullptr;
}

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
    return cacheFile_ == file && offset >= cacheOffset_ && offset - cacheOffset_ <= cache_.size() &&
           size <= cache_.size() - (offset - cacheOffset_);
  };
  if (!cached() && size <= kSmallRead) {
    cache_.resize(kReadAhead);
    const ssize_t n = ::pread(fds_[file], cache_.data(), kReadAhead, off_t(offset));
    cache_.resize(n > 0 ? size_t(n) : 0);
    cacheFile_ = file;
    cacheOffset_ = offset;
  }
  if (cached()) {
    std::memcpy(out, cache_.data() + (offset - cacheOffset_), size);
    return true;
  }
  uint32_t done = 0;
  // A transfer that starts inside the read-ahead (the first transfer of a
  // file after the tail of the one before) takes the bytes already there and
  // reads only the rest, so no byte of the image is read twice.
  if (cacheFile_ == file && offset >= cacheOffset_ && offset - cacheOffset_ < cache_.size()) {
    done = uint32_t(cache_.size() - (offset - cacheOffset_));
    std::memcpy(out, cache_.data() + (offset - cacheOffset_), done);
  }
  while (done < size) {
    const ssize_t n = ::pread(fds_[file], out + done, size - done, off_t(offset + done));
    if (n <= 0) return false;
    done += uint32_t(n);
  }
  return true;
}

bool DiscImage::ReadMode1User(int32_t lba, uint8_t* user) const {
  const DiscTrack* t = TrackAt(lba);
  if (!t || t->mode != TrackMode::Mode1 || t->fileSectorSize != kUserDataSize) return false;
  const int32_t rel = lba - t->start;
  if (rel >= t->fileSectors) {
    std::memset(user, 0, kUserDataSize);
    return true;
  }
  return ReadFile(t->file, t->fileOffset + uint64_t(rel) * kUserDataSize, user, kUserDataSize);
}

bool DiscImage::IsMode1UserRun(int32_t lba, uint32_t count) const {
  const DiscTrack* t = TrackAt(lba);
  const int64_t last = int64_t(lba) + count - 1;
  return count > 0 && uint64_t(count) * kUserDataSize <= UINT32_MAX && last <= INT32_MAX && t &&
         t->mode == TrackMode::Mode1 && t->fileSectorSize == kUserDataSize && TrackAt(int32_t(last)) == t;
}

bool DiscImage::ReadMode1UserRun(int32_t lba, uint32_t count, uint8_t* user) const {
  if (!IsMode1UserRun(lba, count)) return false;
  const DiscTrack* t = TrackAt(lba);
  const int64_t rel = int64_t(lba) - t->start;
  // Sectors of the track past the end of its file read as zeros.
  const int64_t inFile = std::clamp<int64_t>(int64_t(t->fileSectors) - rel, 0, count);
  if (inFile > 0 &&
      !ReadFile(t->file, t->fileOffset + uint64_t(rel) * kUserDataSize, user, uint32_t(inFile) * kUserDataSize))
    return false;
  std::memset(user + inFile * kUserDataSize, 0, size_t(count - uint32_t(inFile)) * kUserDataSize);
  return true;
}

bool DiscImage::ReadRaw(int32_t lba, uint8_t* raw) const {
  const DiscTrack* t = TrackAt(lba);
  if (!t) return false;
  const int32_t rel = lba - t->start;
  const bool inFile = rel < t->fileSectors;
  const uint64_t offset = t->fileOffset + uint64_t(rel) * t->fileSectorSize;
  if (t->mode == TrackMode::Audio) {
    if (!inFile) {
      std::memset(raw, 0, kRawSectorSize);
      return true;
    }
    return ReadFile(t->file, offset, raw, kRawSectorSize);
  }
  if (inFile && t->fileSectorSize == kRawSectorSize) return ReadFile(t->file, offset, raw, kRawSectorSize);
  if (t->mode == TrackMode::Mode1) {
    uint8_t user[kUserDataSize] = {};
    if (inFile && !ReadFile(t->file, offset, user, kUserDataSize)) return false;
    BuildMode1Sector(lba, user, raw);
    return true;
  }
  // Mode 2 from 2336-byte sectors, or a gap: header and the bytes after it.
  WriteSyncAndHeader(lba, 2, raw);
  std::memset(raw + 16, 0, kRawSectorSize - 16);
  return !inFile || ReadFile(t->file, offset, raw + 16, kRawSectorSize - 16);
}

}  // namespace vt::platform
