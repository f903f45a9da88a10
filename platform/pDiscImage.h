#pragma once
// The disc an emulated drive holds: its tracks and sessions laid out on the
// program area, and the sectors read from the image files behind them.
// Made from an ISO file (one Mode 1 track of 2048-byte sectors) or from a cue
// sheet over raw or cooked track files (FILE, TRACK, INDEX, PREGAP, POSTGAP,
// FLAGS, CATALOG, REM SESSION).
//
// A cue sheet is laid out as a disc holds it: the first file's first sector is
// sector 0, so audio that the file holds before track 1's INDEX 01 is track
// 1's pre-gap (index 0) and reads. INDEX 00 sectors of a later track are that
// track's pre-gap: the table of contents counts them into the track before
// (its length runs up to the next INDEX 01), but they read in their own
// track's mode. A pre-gap may lie at the end of the file before its track's
// own (rippers that write a file per track append each gap to the previous
// file, and hidden audio before track 1 to a file of its own). PREGAP and
// POSTGAP sectors are not in the files: they read as silence (zeros) and
// shift everything after them, except that the gap between sessions already
// holds the first pre-gap of the next session.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/pUniqueFd.h"

namespace vt::platform {

enum class TrackMode : uint8_t { Audio, Mode1, Mode2 };

struct DiscTrack {
  int number = 1;
  int session = 1;
  TrackMode mode = TrackMode::Mode1;
  uint8_t control = 4;    // Q sub-channel control nibble: 4 data, 0 audio; 1 pre-emphasis, 2 copy
  int32_t start = 0;      // logical block address of index 1
  int32_t length = 0;     // sectors up to the next track's index 1 or the lead-out
  // Sectors before `start` that are this track's pre-gap (index 0); the last
  // `pregapFileSectors` of them are in file `pregapFile` from byte
  // `pregapFileOffset` on (in the track's own file just before `fileOffset`,
  // or at the end of the file before it).
  int32_t pregap = 0;
  int32_t pregapFileSectors = 0;
  int pregapFile = -1;
  uint64_t pregapFileOffset = 0;
  // Sectors after those that the file holds from `start` on and that read
  // as silence or zeros (POSTGAP, the end of the last track).
  int32_t postgap = 0;
  // Where the sectors come from: file index, byte offset of the sector at
  // `start`, bytes per sector in the file (2048, 2336 or 2352), and how many
  // sectors from `start` the file holds.
  int file = -1;
  uint64_t fileOffset = 0;
  uint32_t fileSectorSize = 2048;
  int32_t fileSectors = 0;

  // The sectors that read as this track's: its pre-gap, what the file holds
  // and its post-gap.
  int32_t FirstSector() const { return start - pregap; }
  int32_t EndSector() const { return start + fileSectors + postgap; }
};

struct DiscSession {
  int number = 1;
  int firstTrack = 1;
  int lastTrack = 1;
  int32_t leadOut = 0;    // logical block address of the session's lead-out
  uint8_t discType = 0;   // 0x00 CD-DA or CD-ROM, 0x20 CD-ROM XA
};

// Whether the file's name ends in extension `ext` (".cue"), in any case.
bool HasExtension(const std::string& path, const std::string& ext);

class DiscImage {
 public:
  ~DiscImage() = default;
  DiscImage(const DiscImage&) = delete;
  DiscImage& operator=(const DiscImage&) = delete;

  // By extension: ".cue" (in any case) is a cue sheet, anything else a
  // 2048-byte image. A sheet that cannot be read as a disc gives no disc and
  // an error naming its line ("sheet.cue:7: ...", or the sheet alone when it
  // holds no track); what it holds that is only ignored (a bad CATALOG, an
  // unknown keyword) is told in Warnings().
  static std::unique_ptr<DiscImage> Load(const std::string& path, std::string& error);
  static std::unique_ptr<DiscImage> LoadIso(const std::string& path, std::string& error);
  static std::unique_ptr<DiscImage> LoadCue(const std::string& path, std::string& error);
  // A blank recordable disc: no track, no session.
  static std::unique_ptr<DiscImage> Blank();
  bool IsBlank() const { return tracks_.empty(); }

  const std::vector<DiscTrack>& Tracks() const { return tracks_; }
  const std::vector<DiscSession>& Sessions() const { return sessions_; }
  const std::string& CatalogNumber() const { return catalog_; }
  const std::vector<std::string>& Warnings() const { return warnings_; }
  // Lead-out of the last session.
  int32_t LeadOut() const { return sessions_.empty() ? 0 : sessions_.back().leadOut; }

  // The track whose sector lba is (its pre-gap included); nullptr in a gap
  // between sessions and outside the disc.
  const DiscTrack* TrackAt(int32_t lba) const;
  const DiscTrack* TrackNumber(int number) const;

  // The 2352 bytes of a sector (data sectors complete with sync, header, EDC
  // and ECC); false outside every track or when the file cannot be read.
  bool ReadRaw(int32_t lba, uint8_t* raw) const;
  // The 2048 user bytes of a Mode 1 sector kept as 2048 bytes in its file,
  // without building the raw sector around them: the common READ(10) of an
  // ISO file. False when the sector is not such a sector or cannot be read.
  bool ReadMode1User(int32_t lba, uint8_t* user) const;
  // The same for `count` sectors from lba, all in one such track, into
  // count * 2048 bytes of `user`; a long run is read in one system call.
  bool ReadMode1UserRun(int32_t lba, uint32_t count, uint8_t* user) const;
  // Whether every sector from lba on for count sectors is a Mode 1 sector
  // kept as 2048 bytes, in one track.
  bool IsMode1UserRun(int32_t lba, uint32_t count) const;
  // The same for CD-DA: `count` whole 2352-byte sectors of one audio track
  // from lba into `raw`, a long run in one system call.
  bool ReadAudioRun(int32_t lba, uint32_t count, uint8_t* raw) const;
  bool IsAudioRun(int32_t lba, uint32_t count) const;

 private:
  class CueReader;
  DiscImage() = default;
  bool ReadFile(int file, uint64_t offset, uint8_t* out, uint32_t size) const;
  // `count` sectors of track t from lba, each kept as `bytes` bytes in its
  // file; sectors its files do not hold read as zeros.
  bool ReadRun(const DiscTrack& t, int32_t lba, uint32_t count, uint32_t bytes, uint8_t* out) const;
  // Whether lba and the count - 1 sectors after it lie in one track of this
  // mode whose file keeps `bytes` bytes a sector.
  bool IsRun(int32_t lba, uint32_t count, TrackMode mode, uint32_t bytes) const;
  void FinishSessions();

  std::vector<UniqueFd> fds_;
  // Read-ahead of the last file read: sectors are asked for one at a time, and
  // a system call for every 2048 bytes made reading an image slow.
  mutable int cacheFile_ = -1;
  mutable uint64_t cacheOffset_ = 0;
  // Made when first needed and never cleared: only the cacheSize_ bytes that
  // the last read filled are ever handed on.
  mutable std::unique_ptr<uint8_t[]> cache_;
  mutable size_t cacheSize_ = 0;
  std::vector<DiscTrack> tracks_;
  std::vector<DiscSession> sessions_;
  std::string catalog_;
  std::vector<std::string> warnings_;
};

}  // namespace vt::platform
