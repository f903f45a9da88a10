/*
 * Analyses the medium in the drive and mounts file-system readers for what it finds.
 * TCDReader::Analyse resets the previous analysis, builds the track table from the TOC, runs
 * detection (DVD, Mount Rainier, per-session UDF anchors, packet tracks past the last session, ISO
 * descriptors, lost ISO tracks), then mounts readers, and only then mounts older UDF states.
 * Detection records what it found as track flags, read modes and descriptor offsets, and
 * MountReaders reads only those fields. TFileSystemSeam is the one place the concrete ISO, UDF and
 * MRW readers are created or inspected. Every successful probe copies its sector as a disc print,
 * which HoldsAnalysedDisc later re-reads and compares, together with the TOC, to tell whether the
 * same disc is still loaded.
 */
#include "disc/reader/dCdAnalyse.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "disc/fs/dFSRead.h"
#include "disc/fs/dISORead.h"
#include "disc/fs/dMRWRead.h"
#include "disc/fs/dUDFRead.h"
#include "disc/reader/dElTorito.h"
#include "disc/reader/dFndRoot.h"
#include "disc/scsi/dScsiAll.h"
#include "foundation/kBytes.h"
#include "foundation/kOptions.h"

namespace vt {

namespace {

// Every probe, disc print and descriptor check looks at exactly this many bytes of the transfer
// buffer.
constexpr uint32_t kSectorSize = 2048;
constexpr uint8_t kTrackInvisible = 0xFF;  // READ TRACK INFORMATION: the invisible or incomplete track

// A temporary base reader: one sector through the read ladder.
class TLadderProbe : public TProbeReader {
 public:
  // Starts a bare TFSReader at the given sector, so a probe reads through the same read ladder as
  // a mounted reader without mounting any file system.
  TLadderProbe(int32_t start, uint8_t readMode, bool useCaps) : reader_(start, readMode, useCaps) {}
  TDriveResult ReadSector(TDriveContext& ctx, int32_t sector, bool quickRead, bool salvage) override {
    return reader_.ReadSector(ctx, sector, quickRead, salvage);
  }
  // Probe and ProbeIsoVolume take this, read after a successful read, as the mode to record for
  // the track.
  uint8_t GetReadMode() const override { return reader_.ReadMode; }

 private:
  TFSReader reader_;
};

// Keeps the drive's read retry count and writes it back on every way out;
// a count that could not be read is never written back.
class TRetryCountGuard {
 public:
  // The count is set to 16 only when the current one could be read, so the destructor always has a
  // real value to restore.
  explicit TRetryCountGuard(TDriveContext& ctx) : ctx_(ctx) {
    kept_ = TryGetReadRetryCount(ctx, count_);
    if (kept_) SetReadRetryCount(ctx, 16);
  }
  // Restores the saved count when Analyse leaves the detection and mounting block, including on an
  // early return or exception.
  ~TRetryCountGuard() {
    if (kept_) SetReadRetryCount(ctx_, count_);
  }
  // Copying is deleted so that exactly one object restores the count.
  TRetryCountGuard(const TRetryCountGuard&) = delete;
  TRetryCountGuard& operator=(const TRetryCountGuard&) = delete;

 private:
  TDriveContext& ctx_;
  uint8_t count_ = 0;
  bool kept_ = false;
};

}  // namespace

// Only kinds 9 through 14 inclusive pass, and DetectDvdLayout accepts no other kind.
bool IsDvdProfileKind(int kind) { return kind >= 9 && kind <= 14; }

// The probe is not mounted; callers give absolute sectors to ReadSector, and Probe passes a start
// of 0.
std::unique_ptr<TProbeReader> TFileSystemSeam::CreateProbe(int32_t start, uint8_t readMode,
                                                           bool useDriveCapabilities) {
  return std::make_unique<TLadderProbe>(start, readMode, useDriveCapabilities);
}

// A null sector gives false instead of reaching the library check.
bool TFileSystemSeam::IsUdfAnchor(const uint8_t* sector) {
  return sector && vt::IsUdfAnchor(ByteSpan(sector, kSectorSize));
}

bool TFileSystemSeam::IsValidVolumeDescriptor(const uint8_t* sector) {
  return vt::IsValidVolumeDescriptor(ByteSpan(sector, kSectorSize));
}

// Builds the reader for the requested kind at the track start and mounts it at mountSector. out is
// written only after a successful mount, so a failed attempt leaves it unchanged.
bool TFileSystemSeam::MountReader(TDriveContext& ctx, TReaderKind kind, const TTrackEntry& track, int32_t length,
                                  bool useDriveCapabilities, int32_t mountSector, bool quickRead, bool salvage,
                                  TReaderEntry& out) {
  std::shared_ptr<TFSReader> reader;
  switch (kind) {
    case TReaderKind::Iso:
      reader = std::make_shared<TISOReader>(track.start, track.readMode, useDriveCapabilities);
      break;
    case TReaderKind::Udf:
      reader = std::make_shared<TUDFReader>(track.start, track.readMode, useDriveCapabilities);
      break;
    case TReaderKind::Mrw:
      reader = std::make_shared<TMRWReader>(track.start, track.readMode, useDriveCapabilities);
      break;
  }
  // The switch has no default, so a kind it does not list leaves reader null and gives false.
  if (!reader) return false;
  // The length is set before Mount, so the mount sees the track's extent rather than an unset one.
  reader->Partition->Length = length;
  if (!reader->Mount(ctx, mountSector, quickRead, salvage)) return false;
  out.volumeStart = reader->GetStartSector();
  out.volumeSize = reader->GetVolumeSize();
  out.reader = std::move(reader);
  return true;
}

namespace {
// Returns null for any reader that is not a TUDFReader or derived from it; every UDF-only helper
// below relies on this check.
TUDFReader* UdfOf(const TReaderEntry& entry) { return dynamic_cast<TUDFReader*>(entry.reader.get()); }
}  // namespace

bool TFileSystemSeam::IsUdfReader(const TReaderEntry& entry) { return UdfOf(entry) != nullptr; }

bool TFileSystemSeam::HasVat(const TReaderEntry& entry) {
  const TUDFReader* udf = UdfOf(entry);
  return udf && udf->HasVat;
}

// For a UDF reader both its partition and the entry's recorded extent move. Any other reader keeps
// its partition, and only the entry's numbers change.
void TFileSystemSeam::MovePartition(TReaderEntry& entry, int32_t start, int32_t length) {
  if (TUDFReader* udf = UdfOf(entry)) {
    udf->Partition->StartSector = start;
    udf->Partition->Length = length;
  }
  entry.volumeStart = start;
  entry.volumeSize = length;
}

// The result of udf->LoadVat is not used; success means only that the VAT now holds at least one
// entry.
bool TFileSystemSeam::LoadVat(TDriveContext& ctx, TReaderEntry& entry, bool quickRead, bool salvage) {
  TUDFReader* udf = UdfOf(entry);
  if (!udf) return false;
  udf->LoadVat(ctx, quickRead, salvage);
  return udf->Vat.Count > 0;
}

// Mounts a probe from the open-disc anchor, or else from the newest state's own anchor.
// TFindUDFRoot then lists the partition lengths of earlier states as decimal text. Each length
// gets a fresh UDF reader mounted from the same anchor, with its own VAT loaded, and states that
// fail to mount are dropped.
std::vector<TReaderEntry> TFileSystemSeam::MountOlderStates(TDriveContext& ctx, const TReaderEntry& newest,
                                                             bool quickRead, bool salvage) {
  std::vector<TReaderEntry> states;
  const TUDFReader* udf = UdfOf(newest);
  if (!udf) return states;
  const int32_t start = udf->Partition->StartSector, length = udf->Partition->Length;
  const bool useCaps = udf->UseDriveCapabilities;
  // The anchor of an open packet-written disc (UDF 2.2.3): sector 512 of
  // the disc, whatever the partition start. A volume that has no anchor
  // there (a fresh mkudffs CD-R, a packet-written area in a later session)
  // is walked from the anchor its newest state was mounted from.
  constexpr int32_t kOpenAnchor = 512;
  // The probe and every older state read in rmReadCdMode2Form1, whatever mode the newest reader
  // uses.
  TUDFReader probe(start, rmReadCdMode2Form1, useCaps);
  probe.Partition->Length = length;
  int32_t anchor = kOpenAnchor;
  if (!probe.Mount(ctx, anchor, false, false)) {
    anchor = udf->AnchorSector;
    // A negative anchor, or one equal to the anchor that just failed, ends the search with no
    // states.
    if (anchor < 0 || anchor == kOpenAnchor) return states;
    if (!probe.Mount(ctx, anchor, false, false)) return states;
  }
  std::vector<std::string> lengths;
  TFindUDFRoot().Run(ctx, probe, lengths);
  for (const std::string& text : lengths) {
    auto older = std::make_shared<TUDFReader>(start, rmReadCdMode2Form1, useCaps);
    char* end = nullptr;
    // Only text that is all decimal digits is taken: "48000" sets the length to 48000, while
    // "48k", "0" or "-5" leave the length as the reader was constructed, and the mount is still
    // tried.
    const long value = std::strtol(text.c_str(), &end, 10);
    if (end && *end == 0 && value > 0 && value <= INT32_MAX) older->Partition->Length = int32_t(value);
    if (!older->Mount(ctx, anchor, false, false)) continue;
    older->LoadVat(ctx, quickRead, salvage);
    TReaderEntry entry;
    entry.volumeStart = older->GetStartSector();
    entry.volumeSize = older->GetVolumeSize();
    entry.reader = std::move(older);
    states.push_back(std::move(entry));
  }
  return states;
}
// Runs the El Torito boot-record read for the whole reader, after the readers are mounted.
void TFileSystemSeam::ReadBootRecord(TCDReader& reader) { ReadElTorito(reader); }

void TCDReader::SetFileSystemSeam(std::shared_ptr<TFileSystemSeam> seam) { fsSeam = std::move(seam); }

// Creates a default seam on first use unless one was set beforehand with SetFileSystemSeam.
TFileSystemSeam& TCDReader::FileSystemSeam() {
  if (!fsSeam) fsSeam = std::make_shared<TFileSystemSeam>();
  return *fsSeam;
}

// Returns 0 when nothing usable is found or the drive is not ready, 1 for audio only, 2 for data
// only and 3 for both. Every field from the previous analysis is reset first, so a failed analysis
// never leaves the last disc's tracks, readers or prints behind.
int TCDReader::Analyse() {
  ClearTracks();
  sessions.count = 0;
  boot = TBootData{};
  lastAnalysis = 0;
  currentProfile = 0;
  profileAsked = false;
  // Mount Rainier mode switched on by an earlier analysis is switched off before the new medium is
  // examined.
  if (mrwModeSet) {
    SetMRWMode(false);
    mrwModeSet = false;
  }
  // A new medium may take what the last one was refused; the disc another
  // analysis held is let go, whichever reader held it.
  if (ctx.drive) {
    ctx.drive->ForgetMedium();
    ctx.drive->medium = TMediumHold{};
  }
  // With the old TOC snapshot and prints cleared, HoldsAnalysedDisc cannot match the previous
  // disc.
  analysedTocRead_ = false;
  analysedToc_ = TTocData{};
  discPrints_.clear();
  // Without a drive, a buffer or a ready unit, the readers and sessions are emptied and the result
  // is 0.
  if (!ctx.drive || !ctx.buffer || !IsDriveReady()) {
    ClearReaders();
    sessions = TSessionTable{};
    return 0;
  }

  TTocData toc;
  // Whether the TOC could be read is kept along with its contents, because HoldsAnalysedDisc
  // compares both.
  const bool haveToc = IsCommandOk(ctx.drive, ReadToc(ctx, toc));
  if (haveToc) {
    analysedTocRead_ = true;
    analysedToc_ = toc;
  }
  ClearReaders();
  sessions = TSessionTable{};
  TSessionTable table;
  // The session table is replaced only when at least one session was read; otherwise it stays
  // empty.
  if (ReadTocAndSessions(ctx, table) && table.count >= 1) sessions = table;
  TDiscInfo info;
  if (IsCommandOk(ctx.drive, ReadDiscInformation(ctx, info))) discInfo = info;

  int count = haveToc ? toc.count : 0;
  // A blank disc answers one descriptor at most and a first or last track
  // number of 0.
  if (count <= 1 && (toc.firstTrack == 0 || toc.lastTrack == 0)) {
    sessions = TSessionTable{};
    count = 0;
  }
  int dataTracks = 0, audioTracks = 0;
  // Only the descriptors the drive returned, never more than the table holds.
  count = std::min(count, kMaxTracks);
  // A track runs up to the next track's start, and the last one runs up to the lead-out. Addresses
  // 0 and 15000 with a lead-out of 30000 give two tracks of 15000 sectors each.
  if (count > 0) {
    trackCount = count;
    leadOut = int32_t(toc.leadOut);
    for (int i = 0; i < count; ++i) {
      TTrackEntry& t = tracks[i];
      t.start = int32_t(toc.addresses[i]);
      const uint32_t end = i + 1 < count ? toc.addresses[i + 1] : toc.leadOut;
      t.length = int32_t(end) - t.start;
      t.copyPermitted = toc.control[i].copyPermitted;
      // The data bit makes the track kind 1 and audio kind 0; only audio tracks take the
      // pre-emphasis bit.
      if (toc.control[i].dataTrack) {
        t.kind = 1;
        ++dataTracks;
      } else {
        t.kind = 0;
        t.preEmphasis = toc.control[i].preEmphasis;
        ++audioTracks;
      }
    }
  }

  // Drive capabilities are used only when the option is exactly 1, while salvage is on for any
  // positive value.
  const bool useCaps = OptionValue(TOption::peAlwaysUseCDdriveCapabilities) == 1;
  const bool salvage = OptionValue(TOption::peReadDamagedSectorsAsIsCfgCheckBox) > 0;
  {
    // Within this block reads run with 16 retries; the profile query and boot-record read after it
    // use the drive's own count again.
    TRetryCountGuard retries(ctx);
    // On leaving the block, this helper sets currentReader to the last reader's index, or to 0
    // when there are no readers.
    struct CurrentLast {
      TCDReader& r;
      ~CurrentLast() { r.currentReader = r.readers.empty() ? 0 : int32_t(r.readers.size()) - 1; }
    } current{*this};
    // The order is required: detection sets the track flags MountReaders reads, and
    // MountOlderStates needs the newest UDF reader already at the back.
    DetectFileSystems();
    MountReaders(useCaps, quickRead, salvage);
    MountOlderStates(quickRead, salvage);
  }
  // The medium's profile decides how much of its track an image takes;
  // the detection steps ask for it on the way when their options let them.
  if (!profileAsked) {
    int kind = 0;
    AskCurrentProfile(kind);
  }
  // No read past the disc's lead-out can succeed: the readers step over what
  // a damaged size or extent puts there.
  for (TReaderEntry& e : readers)
    if (e.reader) e.reader->DiscEnd = std::max(leadOut, 0);
  // The boot record is read only after every reader, including the older states, is in place.
  FileSystemSeam().ReadBootRecord(*this);

  // A data track with no mounted reader still counts toward result 2, and two audio tracks plus
  // one ISO reader give 3.
  int result = audioTracks > 0 ? 1 : 0;
  // The audio reader takes the finished track table and asks for session lead-outs through this
  // reader.
  if (result == 1 && audioReader)
    audioReader->LoadTracks(trackCount, tracks, [this](int index) { return GetSessionLeadOutSector(index); });
  if (!readers.empty() || dataTracks > 0) result = result == 1 ? 3 : 2;
  lastAnalysis = uint8_t(result);
  // The drive is asked to hold the medium only when the analysis found something.
  if (result != 0) HoldDisc();
  return result;
}

// Registers this reader with the drive, with the lead-out clamped at 0 and HoldsAnalysedDisc as
// the test the drive can run later to see whether the medium is unchanged.
void TCDReader::HoldDisc() {
  ctx.drive->HoldMedium(this, std::max(leadOut, 0), [this] { return HoldsAnalysedDisc(); });
}

// Must run straight after a successful read, since it copies the first 2048 bytes of the shared
// buffer. Prints beyond kMaxDiscPrints are dropped.
void TCDReader::KeepDiscPrint(int32_t start, uint8_t readMode, int32_t sector) {
  if (discPrints_.size() >= kMaxDiscPrints || !ctx.buffer) return;
  discPrints_.push_back({start, readMode, sector, std::vector<uint8_t>(ctx.buffer, ctx.buffer + 2048)});
}

// The header fields are compared first, and then only the first count addresses and track numbers;
// control bits are not compared. The count is clamped so that a bad count stays within the arrays.
bool SameToc(const TTocData& a, const TTocData& b) {
  if (a.count != b.count || a.firstTrack != b.firstTrack || a.lastTrack != b.lastTrack || a.leadOut != b.leadOut)
    return false;
  const int count = std::clamp(a.count, 0, kMaxTocEntries);
  return std::equal(a.addresses, a.addresses + count, b.addresses) &&
         std::equal(a.trackNumbers, a.trackNumbers + count, b.trackNumbers);
}

// True only when the TOC now reads as it did at analysis (read then and now, with the same
// contents, or unreadable both times) and every disc print re-reads to identical bytes.
bool TCDReader::HoldsAnalysedDisc() {
  if (!ctx.drive) return false;
  // A context of its own: the command whose answer made the drive ask may
  // carry data from the reader's transfer buffer, and is sent again.
  TDriveContext check(ctx.drive);
  if (!check.buffer) return false;
  check.alternate = ctx.alternate;
  // A drive may queue several attentions (a reset, then changed parameters).
  constexpr int kAttentionRetries = 4;
  // The first read plus up to four retries gives at most five TOC reads while the drive keeps
  // answering with a unit attention.
  TTocData toc;
  TDriveResult r = ReadToc(check, toc);
  for (int i = 0; r == dr::kUnitAttention && i < kAttentionRetries; ++i) r = ReadToc(check, toc);
  const bool read = IsCommandOk(ctx.drive, r);
  if (read != analysedTocRead_ || (read && !SameToc(toc, analysedToc_))) return false;
  const bool useCaps = OptionValue(TOption::peAlwaysUseCDdriveCapabilities) == 1;
  // Each print is re-read through a fresh probe with its original start and read mode and with
  // salvage off. Its bytes must equal the sector now in the check buffer.
  for (const TDiscPrint& print : discPrints_) {
    const auto probe = FileSystemSeam().CreateProbe(print.start, print.readMode, useCaps);
    if (!probe || !IsCommandOk(ctx.drive, probe->ReadSector(check, print.sector, quickRead, false)) ||
        !std::equal(print.bytes.begin(), print.bytes.end(), check.buffer))
      return false;
  }
  return true;
}

// Turns the detection flags into readers, in track order. An area's first track mounts a UDF, MRW
// or ISO reader, and an area's last track stretches the UDF reader just mounted over the whole
// area.
void TCDReader::MountReaders(bool useCaps, bool quick, bool salvage) {
  TFileSystemSeam& seam = FileSystemSeam();
  for (int i = 0; i < trackCount && i < kMaxTracks; ++i) {
    const TTrackEntry& t = tracks[i];
    // Kind 1 marks a data track, and flags of 0 mean detection found nothing on it.
    if (t.kind != 1 || t.flags == 0) continue;
    TReaderKind kind;
    std::string name;
    if ((t.flags & tfPacketWritten) && (t.flags & tfAreaFirst)) {
      kind = (t.flags & tfMountRainier) ? TReaderKind::Mrw : TReaderKind::Udf;
      name = "UDF_READER";
    } else if ((t.flags & tfPacketWritten) && (t.flags & tfAreaLast)) {
      // The last track of a packet-written area: the area's reader spans it.
      if (readers.empty() || !seam.IsUdfReader(readers.back())) continue;
      int32_t length = t.length;
      // A known session lead-out (anything but -1) replaces the track length: start 1000 with
      // lead-out 50000 gives 49000.
      const int32_t sessionLeadOut = GetSessionLeadOutSector(i);
      if (sessionLeadOut != -1) length = sessionLeadOut - t.start;
      seam.MovePartition(readers.back(), t.start, length);
      seam.LoadVat(ctx, readers.back(), quick, salvage);
      continue;
    } else if ((t.flags & tfIsoVolume) && (t.flags & tfAreaFirst)) {
      kind = TReaderKind::Iso;
      name = "ISO_READER";
    } else {
      continue;
    }
    TReaderEntry entry;
    // The mount sector is the track start plus the descriptor offset, for example 0 + 256 = 256; a
    // failed mount skips the track.
    if (!seam.MountReader(ctx, kind, t, t.length, useCaps, t.start + t.descriptorOffset, quick, salvage, entry))
      continue;
    entry.name = name;
    readers.push_back(std::move(entry));
    // A single-track area has no area-last track to come, so its VAT is loaded here.
    if ((t.flags & tfSingleTrackArea) && seam.IsUdfReader(readers.back()))
      seam.LoadVat(ctx, readers.back(), quick, salvage);
  }
}

void TCDReader::MountOlderStates(bool quick, bool salvage) {
  TFileSystemSeam& seam = FileSystemSeam();
  // Runs only with urReadAllVATs checked and only when the last reader is UDF with a VAT.
  if (!OptionChecked(TOption::urReadAllVATs) || readers.empty()) return;
  if (!seam.IsUdfReader(readers.back()) || !seam.HasVat(readers.back())) return;
  const size_t newest = readers.size() - 1;
  // Each older state goes in before the newest volume, so the list runs from
  // the oldest state to the newest volume.
  for (TReaderEntry& older : seam.MountOlderStates(ctx, readers[newest], quick, salvage)) {
    older.name = "UDF_READER";
    // newest stays fixed, so each insert lands just before the newest volume and ahead of the
    // states inserted earlier. With readers [ISO, UDF] and states s1 then s2, the list becomes
    // [ISO, s2, s1, UDF].
    readers.insert(readers.begin() + std::ptrdiff_t(newest), std::move(older));
  }
}

// Reads one sector through a fresh probe and checks it for a UDF anchor when udf is set, otherwise
// for a volume descriptor. readMode is an in-out value: on a hit it takes the mode the probe read
// with, and the sector is kept as a disc print.
bool TCDReader::Probe(int32_t start, uint8_t& readMode, bool useCaps, int32_t sector, bool quick, bool salvage,
                      bool udf) {
  TFileSystemSeam& seam = FileSystemSeam();
  auto probe = seam.CreateProbe(start, readMode, useCaps);
  if (!probe || sector < 0) return false;
  if (!IsCommandOk(ctx.drive, probe->ReadSector(ctx, sector, quick, salvage))) return false;
  const bool found = udf ? seam.IsUdfAnchor(ctx.buffer) : seam.IsValidVolumeDescriptor(ctx.buffer);
  if (found) {
    readMode = probe->GetReadMode();
    KeepDiscPrint(start, readMode, sector);
  }
  return found;
}

// Tries the anchor 256 sectors into the area, then, when the end is known, the sectors 257 and 1
// before the end, but only those past the first place. With start 0 and end 10000 the places are
// 256, 9743 and 9999. offset is returned relative to start.
bool TCDReader::ProbeUdfAnchor(uint8_t& readMode, bool useCaps, int32_t start, int64_t end, bool quick,
                               bool salvage, int32_t& offset) {
  constexpr int64_t kFirstAnchor = 256, kEndAnchorDistance = 256;
  std::vector<int64_t> places = {int64_t(start) + kFirstAnchor};
  if (end > 0)
    for (const int64_t s : {end - 1 - kEndAnchorDistance, end - 1})
      if (s > places.front()) places.push_back(s);
  for (const int64_t s : places) {
    // Probe is given a start of 0, so these sectors are absolute; places beyond INT32_MAX are
    // skipped.
    if (s > INT32_MAX || !Probe(0, readMode, useCaps, int32_t(s), quick, salvage, true)) continue;
    offset = int32_t(s - start);
    return true;
  }
  return false;
}

// Looks in each data track for a UDF first anchor at block 256 for each alternative block size. A
// 4096-byte block puts it at start + 512 sectors. The first size that matches is returned, or 0
// when none does, and a length of 0 or less does not limit the search.
int32_t TCDReader::UdfBlockSizeNotRead() {
  const bool useCaps = OptionValue(TOption::peAlwaysUseCDdriveCapabilities) == 1;
  const bool salvage = OptionValue(TOption::peReadDamagedSectorsAsIsCfgCheckBox) > 0;
  for (int i = 0; i < trackCount && i < kMaxTracks; ++i) {
    const TTrackEntry& t = tracks[i];
    if (t.kind != 1) continue;
    for (const int32_t blockSize : kUdfOtherBlockSizes) {
      // Block 256 of that size, a whole number of sectors from the start.
      const int64_t sector = int64_t(t.start) + 256 * int64_t(blockSize) / kSectorSize;
      if (sector > INT32_MAX || (t.length > 0 && sector >= int64_t(t.start) + t.length)) continue;
      uint8_t mode = 0;
      if (Probe(0, mode, useCaps, int32_t(sector), quickRead, salvage, true) &&
          IsUdfFirstAnchor(ByteSpan(ctx.buffer, kSectorSize)))
        return blockSize;
    }
  }
  return 0;
}

void TCDReader::DetectFileSystems() {
  // Detection runs only on a reader with no readers yet.
  if (!readers.empty()) return;
  const bool useCaps = OptionValue(TOption::peAlwaysUseCDdriveCapabilities) == 1;
  const bool salvage = OptionValue(TOption::peReadDamagedSectorsAsIsCfgCheckBox) > 0;
  const int32_t searchLost = OptionValue(TOption::peSearchLostDataTracksCfgCheckBox);
  bool packetTracksFound = false;
  // The last session is found with the count clamped to the table, and it is null when there are
  // no sessions.
  const TSessionEntry* lastSession = sessions.count > 0 ? &sessions.entries[std::min(sessions.count, kMaxTocEntries) - 1] : nullptr;
  const bool haveNextArea = lastSession && lastSession->nextProgramArea != kNoPoint;

  if (!OptionChecked(TOption::peReadOnlyISOTracks)) {
    // A DVD or Mount Rainier layout that is found ends detection, so no ISO probing follows.
    if (OptionChecked(TOption::urApplyDVDReader) && DetectDvdLayout()) return;
    if (OptionChecked(TOption::peApplyMRWReader) && DetectMrwLayout()) return;
    if (sessions.count > 0) {
      for (int s = 0; s < sessions.count && s < kMaxTocEntries; ++s) {
        const int first = TrackIndexOf(sessions.entries[s].firstTrack), last = TrackIndexOf(sessions.entries[s].lastTrack);
        // An area counts only when its first and last tracks are both data tracks.
        if (!ValidTrack(first) || !ValidTrack(last) || tracks[first].kind != 1 || tracks[last].kind != 1) continue;
        uint8_t mode = ReadModeFromDiscType(uint8_t(GetSessionFormat(s)));
        const int64_t areaEnd = int64_t(tracks[last].start) + tracks[last].length;
        int32_t offset = 0;
        if (!ProbeUdfAnchor(mode, useCaps, tracks[first].start, areaEnd, quickRead, salvage, offset)) continue;
        // The flags are assigned, not combined, so an earlier result on these tracks is replaced.
        tracks[first].flags = tfPacketWritten | tfAreaFirst;
        tracks[first].readMode = mode;
        tracks[first].descriptorOffset = offset;
        if (first == last) {
          tracks[first].flags |= tfSingleTrackArea;
        } else {
          tracks[last].flags = tfPacketWritten | tfAreaLast;
          tracks[last].readMode = mode;
        }
      }
      // Packet tracks past the last session are searched 512 sectors into the next program area.
      if (haveNextArea && searchLost >= 1)
        packetTracksFound = SearchPacketTracks(int32_t(MsfFrames(lastSession->nextProgramArea)) + 512);
    } else {
      // Without a session table, a packet-track hit at sector 512 ends detection.
      if (SearchPacketTracks(512)) return;
      if (trackCount == 1) {
        uint8_t mode = 0;
        int32_t offset = 0;
        if (ProbeUdfAnchor(mode, useCaps, tracks[0].start, int64_t(tracks[0].start) + tracks[0].length, quickRead,
                           salvage, offset)) {
          tracks[0].flags = tfPacketWritten | tfAreaFirst | tfSingleTrackArea;
          tracks[0].readMode = mode;
          tracks[0].descriptorOffset = offset;
          return;
        }
      } else if (trackCount == 0) {
        // With no tracks at all, absolute sectors 512 and then 256 are probed. A hit creates one
        // track at sector 0 whose descriptor offset is that sector, with the lead-out set to 0.
        for (int32_t at : {512, 256}) {
          uint8_t mode = 0;
          if (!Probe(0, mode, useCaps, at, quickRead, salvage, true)) continue;
          tracks[0] = TTrackEntry{};
          tracks[0].kind = 1;
          tracks[0].flags = tfPacketWritten | tfAreaFirst | tfSingleTrackArea;
          tracks[0].readMode = mode;
          tracks[0].descriptorOffset = at;
          leadOut = 0;
          trackCount = 1;
          return;
        }
      }
    }
  }

  // An empty table gets only the lost-ISO search at sector 16, and only if no packet tracks were
  // found.
  if (trackCount == 0) {
    if (!packetTracksFound && searchLost > 0) SearchLostIsoTrack(16);
    return;
  }
  // Only data tracks that are still unflagged are probed for ISO, read in their session's format
  // or in mode 0 when no session holds them.
  for (int i = 0; i < trackCount && i < kMaxTracks; ++i) {
    TTrackEntry& t = tracks[i];
    if (t.kind != 1 || t.flags != 0) continue;
    const int session = FindSessionOfTrack(i);
    const uint8_t mode = session >= 0 ? ReadModeFromDiscType(uint8_t(GetSessionFormat(session))) : 0;
    auto probe = FileSystemSeam().CreateProbe(t.start, mode, useCaps);
    if (!probe) continue;
    const int offset = ProbeIsoVolume(*probe, t.start);
    if (offset == 0) continue;
    t.flags = tfIsoVolume | tfAreaFirst | tfAreaLast;
    t.readMode = probe->GetReadMode();
    t.descriptorOffset = offset;
  }
  if (!packetTracksFound && searchLost >= 1 && haveNextArea)
    SearchLostIsoTrack(int32_t(MsfFrames(lastSession->nextProgramArea)) + 16);
}

// Returns 16 or 17, the offset from start of the first sector that holds a valid volume
// descriptor, or 0 when neither does; 0 can mean not found because no other offset is tried.
int TCDReader::ProbeIsoVolume(TProbeReader& reader, int32_t start) {
  const bool salvage = OptionValue(TOption::peReadDamagedSectorsAsIsCfgCheckBox) > 0;
  for (int offset : {16, 17}) {
    if (IsCommandOk(ctx.drive, reader.ReadSector(ctx, start + offset, quickRead, salvage)) &&
        FileSystemSeam().IsValidVolumeDescriptor(ctx.buffer)) {
      KeepDiscPrint(start, reader.GetReadMode(), start + offset);
      return offset;
    }
  }
  return 0;
}

bool TCDReader::AskCurrentProfile(int& kind) {
  // Marked as asked even when the command fails, so Analyse does not ask a second time.
  profileAsked = true;
  const bool known = IsCommandOk(ctx.drive, GetCurrentProfile(ctx, kind, &currentProfile));
  // Every profile from DVD-ROM on (0x10) is of a medium without CD sectors.
  if (known && ctx.drive) ctx.drive->refusals.noCdSectors = currentProfile >= 0x10 && currentProfile != 0xFFFF;
  return known;
}

// Builds a separate track table from READ TRACK INFORMATION and probes the first track of each
// session for a UDF anchor. The drive's table is replaced only when at least one anchor is found,
// so a failed command or no anchor leaves the CD table untouched.
bool TCDReader::DetectDvdLayout() {
  int kind = 0;
  if (!AskCurrentProfile(kind) || !IsDvdProfileKind(kind)) return false;
  dvdSeen = true;
  TDiscInfo info;
  // A disc status of 0, a first track of 0 or a last track number of 100 or more ends DVD
  // detection.
  if (!IsCommandOk(ctx.drive, ReadDiscInformation(ctx, info)) || info.discStatus == 0 || info.firstTrack == 0 ||
      info.lastTrackLastSession >= 100)
    return false;
  const bool useCaps = OptionValue(TOption::peAlwaysUseCDdriveCapabilities) == 1;
  // One spare slot past the table for the end of the last track.
  std::vector<TTrackEntry> local(kMaxTracks + 1);
  std::vector<bool> counted(kMaxTracks, false);
  int localCount = 0;
  int highestSession = 0, sessionFirst = -1, sessionLast = -1;
  bool anchor = false;
  // Marks the session's last track as area-last, or as single-track when the session holds one
  // track.
  auto closeSession = [&]() {
    if (sessionLast < 0) return;
    local[sessionLast].flags |= sessionLast == sessionFirst ? tfSingleTrackArea : tfAreaLast;
  };
  for (int n = info.firstTrack; n <= info.lastTrackLastSession; ++n) {
    TTrackInfo ti;
    if (!IsCommandOk(ctx.drive, ReadTrackInformation(ctx, uint32_t(n), ti))) return false;
    const bool inLastSession = ti.session == info.sessions;
    // Tracks of the last session are left out when its state is 0.
    if (inLastSession && info.lastSessionState == 0) continue;
    TTrackEntry& e = local[n - 1];
    ++localCount;
    counted[n - 1] = true;
    e.start = int32_t(ti.start);
    e.kind = 1;
    e.readMode = ReadModeFromDataMode(ti.dataMode);
    e.flags = tfPacketWritten;
    // With neither address valid, the size field is the length. With a last-recorded address in a
    // closed session or a last session of state 3, the length is lastRecorded + 1 - start, so
    // start 0 and lastRecorded 9999 give 10000. Otherwise the next slot's start holds the end, for
    // the pass after the loop.
    if (!ti.lastRecordedValid && !ti.nextWritableValid) {
      e.length = int32_t(ti.size);
    } else if (ti.lastRecordedValid) {
      if (ti.session < info.sessions || (inLastSession && info.lastSessionState == 3))
        e.length = int32_t(ti.lastRecorded + 1 - ti.start);
      else
        local[n].start = int32_t(ti.lastRecorded + 1);
    } else {
      local[n].start = int32_t(ti.nextWritable);
    }
    // A new session opens an area. Its anchor is looked for 512 sectors in when it is the last
    // session with state 1, and 256 sectors in otherwise.
    if (ti.session > highestSession) {
      highestSession = ti.session;
      closeSession();
      sessionFirst = sessionLast = n - 1;
      e.flags |= tfAreaFirst;
      const int32_t offset = inLastSession && info.lastSessionState == 1 ? 512 : 256;
      uint8_t mode = e.readMode;
      if (Probe(0, mode, useCaps, e.start + offset, false, false, true)) {
        e.descriptorOffset = offset;
        anchor = true;
      }
    } else {
      sessionLast = n - 1;
    }
  }
  closeSession();
  // Missing lengths come from the next slot's start: 1000 followed by 6000 gives 5000. A length
  // still 0 becomes 512.
  for (int i = 0; i < kMaxTracks; ++i) {
    if (!counted[i]) continue;
    if (local[i].length == 0) local[i].length = local[i + 1].start - local[i].start;
    if (local[i].length == 0) local[i].length = 512;
  }
  if (!anchor) return false;
  ClearTracks();
  // Tracks keep their index of track number minus one, and trackCount is the number of tracks
  // read.
  trackCount = std::min(localCount, kMaxTracks);
  for (int i = 0; i < kMaxTracks; ++i) tracks[i] = counted[i] ? local[i] : TTrackEntry{};
  return true;
}

// Applies only to one session holding only track 1, with profile kind 8. The anchor is probed 1536
// sectors past the track start, while the recorded descriptor offset is 256.
bool TCDReader::DetectMrwLayout() {
  if (sessions.count != 1 || sessions.entries[0].firstTrack != 1 || sessions.entries[0].lastTrack != 1 ||
      trackCount != 1)
    return false;
  int kind = 0;
  if (!AskCurrentProfile(kind) || kind != 8) return false;
  // Mount Rainier mode is switched on before the probe, when the option and the drive feature
  // allow it.
  if (OptionChecked(TOption::peApplyMRWReader) && HasMRWFeature(ctx)) SetMRWMode(true);
  uint8_t mode = ReadModeFromDiscType(uint8_t(GetSessionFormat(0)));
  const bool useCaps = OptionValue(TOption::peAlwaysUseCDdriveCapabilities) == 1;
  if (!Probe(tracks[0].start, mode, useCaps, tracks[0].start + 1536, false, false, true)) return false;
  tracks[0].flags = tfPacketWritten | tfAreaFirst | tfSingleTrackArea | tfMountRainier;
  tracks[0].readMode = mode;
  tracks[0].descriptorOffset = 256;
  return true;
}

// Applies only when the invisible track's number is above the current track count and the probe at
// sector finds a UDF anchor. The tracks between are then read in. With 2 known tracks and
// invisible track 5, tracks 3 to 5 form one area: 3 is area-first with offset 512 and 5 is
// area-last.
bool TCDReader::SearchPacketTracks(int32_t sector) {
  TTrackInfo invisible;
  if (!IsCommandOk(ctx.drive, ReadTrackInformation(ctx, kTrackInvisible, invisible)) ||
      invisible.track <= trackCount)
    return false;
  uint8_t mode = ReadModeFromDataMode(invisible.dataMode);
  const bool useCaps = OptionValue(TOption::peAlwaysUseCDdriveCapabilities) == 1;
  if (!Probe(0, mode, useCaps, sector, false, false, true)) return false;
  // Track numbers come from the drive: keep those the table can hold.
  const int firstNew = trackCount + 1;
  const int lastNew = std::min(invisible.track, kMaxTracks);
  if (lastNew < firstNew) return false;
  for (int j = firstNew; j <= lastNew; ++j) {
    TTrackInfo ti;
    // Tracks whose information fails or has neither address valid are skipped.
    if (!IsCommandOk(ctx.drive, ReadTrackInformation(ctx, uint32_t(j), ti)) ||
        (!ti.lastRecordedValid && !ti.nextWritableValid))
      continue;
    TTrackEntry& e = tracks[j - 1];
    e = TTrackEntry{};
    e.start = int32_t(ti.start);
    e.kind = 1;
    e.readMode = mode;
    e.flags = tfPacketWritten;
    if (j == firstNew) {
      e.flags |= tfAreaFirst;
      e.descriptorOffset = 512;
    }
    if (j == lastNew) e.flags |= firstNew == lastNew ? tfSingleTrackArea : tfAreaLast;
    // A track ends at the next writable address when valid, else just after the last recorded
    // sector; a zero length becomes 512.
    const int32_t end = ti.nextWritableValid ? int32_t(ti.nextWritable) : int32_t(ti.lastRecorded + 1);
    e.length = end - e.start;
    if (e.length == 0) e.length = 512;
  }
  // Lead-out 0 marks a table that was not taken from the TOC.
  trackCount = lastNew;
  leadOut = 0;
  return true;
}

// Looks for an ISO volume descriptor at sector, which is 16 sectors into a possible track. A hit
// appends one track starting 16 sectors earlier, so a sector below 16 is refused.
bool TCDReader::SearchLostIsoTrack(int32_t sector) {
  if (sector < 16) return false;
  TTrackInfo invisible;
  TDriveResult r;
  // When the invisible track is beyond the table, the sector is read through a probe in that
  // track's data mode. Otherwise it is read with a plain READ(10) of one 2048-byte sector after
  // the buffer is cleared.
  if (IsCommandOk(ctx.drive, ReadTrackInformation(ctx, kTrackInvisible, invisible)) &&
      invisible.track > trackCount) {
    auto probe = FileSystemSeam().CreateProbe(0, ReadModeFromDataMode(invisible.dataMode), false);
    r = probe ? probe->ReadSector(ctx, sector, false, false) : dr::kCannotServe;
  } else {
    ctx.Zero(kTransferSize);
    r = Read10(ctx, false, false, uint32_t(sector), 1, kSectorSize);
  }
  // The new track is not added when the table is already full.
  if (!IsCommandOk(ctx.drive, r) || !FileSystemSeam().IsValidVolumeDescriptor(ctx.buffer) ||
      trackCount >= kMaxTracks || trackCount < 0)
    return false;
  TTrackEntry& e = tracks[trackCount];
  e = TTrackEntry{};
  e.start = sector - 16;
  // Volume space size (ECMA-119 8.4.8), little-endian half.
  e.length = int32_t(std::min<uint32_t>(ReadLE32(ByteSpan(ctx.buffer, kSectorSize), 80), 0x7FFFFFFF));
  e.kind = 1;
  e.flags = tfIsoVolume | tfAreaFirst | tfAreaLast;
  e.readMode = 3;
  e.descriptorOffset = 16;
  ++trackCount;
  leadOut = 0;
  return true;
}

}  // namespace vt
