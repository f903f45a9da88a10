#pragma once
// The digital audio reader of a disc reader: the audio tracks of the inserted
// disc, and the extraction of a track's CD-DA frames into an audio sink.
// Drives differ in which command delivers CD-DA frames, so the reader finds
// one by trying the known commands in a fixed order. Every block is read
// twice and consecutive blocks are aligned on a two-frame pattern at 24-byte
// resolution (jitter correction), with a growing overlap until two reads agree.
#include <cstdint>
#include <functional>
#include <vector>

#include "disc/scsi/dScsiLib.h"

namespace vt {

struct TTrackEntry;

// One audio track of a track table: its first sector and its length.
struct TAudioSpan {
  int32_t start = 0;
  int32_t length = 0;
};
// The lead-out sector of the session whose last track is entry `index` of the
// track table; -1 when no session ends there or the table of contents does
// not say where.
using TSessionEndOf = std::function<int32_t(int index)>;
// The audio tracks of a track table in disc order. A table of contents counts
// the lead-out, lead-in and pre-gap between the audio session of a CD-Extra
// disc and its data session into the last audio track. That track ends at
// its own session's lead-out, which the full table of contents gives; the
// gap is longer than 11400 sectors when the data track declares a longer
// pre-gap. Without it, a data track after an audio track longer than 11250
// sectors, which no audio track's own length comes near, takes the usual
// 11400 sectors off.
std::vector<TAudioSpan> AudioTracksOfTable(int32_t count, const TTrackEntry* table,
                                           const TSessionEndOf& sessionEnd = {});

// CD-DA: 2352 bytes a frame (588 stereo samples of 16 bits), 75 frames a second.
constexpr uint32_t kAudioFrameSize = 2352;
// The most frames one read moves through the 64 KB transfer buffer.
constexpr int32_t kAudioBlockFrames = 27;
// The places of sync errors an extraction keeps.
constexpr int32_t kMaxSyncPlaces = 64;

// What receives the extracted samples: the audio encoders of the extraction
// worker implement it. False ends the extraction (kAudioSinkFailed).
class TAudioSink {
 public:
  virtual ~TAudioSink() = default;
  virtual bool WriteChunk(const uint8_t* buffer, uint32_t bytes, int fd) = 0;
  // Where the next chunk of `bytes` bytes may be read so that WriteChunk of
  // it costs no copy, with kTransferSize bytes of room from there; nullptr
  // when the sink takes chunks only by copying them. It holds until the next
  // WriteChunk or Room.
  virtual uint8_t* Room(uint32_t bytes, int fd) {
    (void)bytes;
    (void)fd;
    return nullptr;
  }
};

// Results of an extraction besides dr::kOk (done) and dr::kStop (cancelled).
constexpr TDriveResult kAudioNothing = 128;      // nothing to do, or a read failed
constexpr TDriveResult kAudioChosenFails = 129;  // the chosen or detected command delivers no data
constexpr TDriveResult kAudioNoCommand = 130;    // no read command works
constexpr TDriveResult kAudioSinkFailed = 145;   // the sink refused a chunk

// Called with the frames just written (0 at the start); false cancels.
using TAudioProgress = std::function<bool(int32_t frames)>;

// Read methods of the reader (the values of ReadAudioSectors, shifted by one:
// 6 is the plain READ CD that autodetection tries first).
enum TAudioReaderMethod : uint8_t {
  amAutodetect = 0,
  amReadCd = 1,
  amRead10 = 2,
  amVendorD8 = 3,
  amVendorD9 = 4,
  amVendorD4 = 5,
  amPlainReadCd = 6,
};

struct TAudioTrackInfo {
  int32_t start = 0;
  int32_t size = 0;  // bytes
  int32_t minutes = 0;
  int32_t seconds = 0;
  int32_t frames = 0;
};

class TAudioReader {
 public:
  static constexpr int kMaxAudioTracks = 100;
  TAudioReader() = default;

  // Builds the track list from the disc reader's track table (see
  // AudioTracksOfTable); an empty table keeps the list as it is.
  void LoadTracks(int32_t count, const TTrackEntry* table, const TSessionEndOf& sessionEnd = {});

  int32_t TrackCount() const { return trackCount; }
  int32_t TrackStart(int index) const;
  int32_t TrackSize(int index) const;

  // Extracts byteCount bytes (whole frames) from startSector into the sink.
  // dr::kOk done, dr::kStop cancelled, or one of the extraction's results
  // above.
  TDriveResult ExtractTrack(TDriveContext& ctx, int32_t startSector, uint32_t byteCount, int fd,
                            TAudioSink* sink, const TAudioProgress& onProgress);
  // The blocks of the last extraction that no alignment could place (their
  // two reads never agreed, or nothing before them could anchor them while
  // the drive jittered, the track's first block too): written as the drive
  // gave them, so the audio from each of them on may be shifted. Their
  // places, in frames from the track's start, the first kMaxSyncPlaces.
  int32_t LastSyncErrors() const { return syncErrors_; }
  const std::vector<int32_t>& LastSyncPlaces() const { return syncPlaces_; }
  // One read of count frames for the quality test; true when it delivered data.
  bool ReadAudioBlock(TDriveContext& ctx, int32_t sector, int32_t count, bool tryReadCdFirst, bool& detected);

  TAudioTrackInfo tracks[kMaxAudioTracks];
  int32_t trackCount = 0;
  uint8_t readMethod = amAutodetect;
  bool modeChanged = false;
  bool useKeptDensity = false;
  uint8_t density = 0;
  uint8_t extraPageLength = 0;
  uint8_t extraPage[32] = {};

 private:
  // Read errors of ReadBlock.
  // reStopped: the read was not sent, a stop was asked.
  enum TReadError : uint8_t { reNone = 0, reChosenFails = 1, reNoCommand = 2, reReadFailed = 3, reStopped = 4 };
  bool ReadBlock(TDriveContext& ctx, int32_t sector, int32_t count, bool& detected, uint8_t& error);
  // The last command was refused because a stop was asked.
  static bool Stopped(const TDriveContext& ctx);
  bool DetectReadCommand(TDriveContext& ctx, int32_t sector, int32_t count);
  bool Probe(TDriveContext& ctx, uint8_t method, int32_t sector, int32_t count);
  bool Read(TDriveContext& ctx, int32_t sector, int32_t count);
  bool ReadWithDensity(TDriveContext& ctx, bool useKept, uint8_t value, const std::vector<uint8_t>& page,
                       int32_t sector, int32_t count);
  void ResetModeFields();
  // The first sector the reads of a track starting at startSector may start
  // at to widen their overlap (see TAudioExtraction).
  int32_t ReadFloor(int32_t startSector) const;
  std::vector<int32_t> syncPlaces_;
  int32_t syncErrors_ = 0;
};

// The alignment steps of the extraction, open for tests. A pattern is two
// frames (2 * 2352 bytes).
namespace audiosync {
constexpr uint32_t kPatternFrames = 2;
constexpr uint32_t kPatternBytes = kPatternFrames * kAudioFrameSize;
// Patterns are searched at every 24th byte: drives that position inexactly
// land whole steps of 24 bytes off.
constexpr uint32_t kSearchStep = 24;
// How far from the place asked for such a drive may land and still be
// aligned: a few steps (the emulated drive lands within two). A pattern that
// matches twice within this reach of its expected place cannot be located.
constexpr uint32_t kJitterReach = 8 * kSearchStep;
// What a search for a pattern found.
enum TOverlapMatch : uint8_t {
  omNone = 0,       // the pattern is nowhere in the window
  omFound = 1,      // one place stands out: the only match, or the one nearest the expected place
  omAmbiguous = 2,  // two matches lie within the reach of a drive's jitter, or equally near
};
// Searches the n-frame pattern at every 24th byte of the first
// (frames - n) * 2352 bytes of data, from `expected` (the byte offset where
// the pattern lies when the drive positioned exactly) outwards. Music that
// repeats within the window (a held tone, a loop, a test signal) matches at
// several places; the one nearest the expected place is the true one, unless
// another lies within kJitterReach of it too (a constant or very short-period
// passage matches everywhere) or as near. On omFound `end` is the byte just
// after the match and `frames` the whole frames that follow.
TOverlapMatch FindSectorOverlap(uint32_t n, const uint8_t* pattern, const uint8_t* data, uint32_t expected,
                                uint32_t& end, uint32_t& frames);
bool IsSilent(const uint8_t* data, uint32_t frames);
// Whether `bytes` of audio can anchor an alignment: they match themselves
// at no shift of whole search steps up to twice the jitter reach, so a read
// holds them at one place only within a drive's reach. Silence, a constant
// passage (digital silence that is not zero) and very short periods cannot.
bool IsAnchor(const uint8_t* data, uint32_t bytes);
// The first two-frame window from the start that can anchor; -1 when none.
int32_t FirstAnchorWindow(const uint8_t* data, uint32_t frames);
// The last such window from the end; -1 when none.
int32_t LastAnchorWindow(const uint8_t* data, uint32_t frames);
}  // namespace audiosync

}  // namespace vt
