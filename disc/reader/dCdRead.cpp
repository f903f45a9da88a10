/*
 * Holds the disc reader's drive queries, its track and session tables, and the list of mounted
 * file-system readers with one current index. Drive queries read their answers from the shared
 * transfer buffer `ctx.buffer` after the SCSI helper fills it, and fail or give empty text when no
 * drive is attached. Track, session and reader lookups check their index and give 0, -1, empty
 * text or an empty entry when it is out of range. Most volume accessors ask the reader at
 * `currentReader`, through `CurrentFSReader`, so they answer for whichever volume
 * `SetCurrentReader` last chose. The fixed name tables are looked up by the numeric codes those
 * queries return.
 */
#include "disc/reader/dCdRead.h"

#include <algorithm>
#include <cstring>

#include "disc/fs/dISORead.h"
#include "disc/fs/dUDFRead.h"
#include "disc/scsi/dScsiAll.h"
#include "foundation/kOptions.h"
#include "foundation/kSysUtil.h"

namespace vt {

const char* const kSessionFormatNames[3] = {"CD-DA (CD data)", "CD-I disc", "CD data XA"};
const char* const kFileSystemKindNames[3] = {"", "ISO/Joliet", "UDF"};
const char* const kTrackKindNames[2] = {"Audio", "Data "};
const char* const kBootPlatformNames[3] = {"80x86", "Power PC", "Macintosh"};
const char* const kBootMediaTypeNames[5] = {"No Emulation", "1.2 meg diskette", "1.44 meg diskette",
                                            "2.88 meg diskette", "Hard Disk (drive 80)"};
// Indexed by the kind from GetCurrentProfile; GetProfileName returns entries 6 to 14 only, so the
// first six names and the last are never handed out there.
const char* const kProfileNames[16] = {"Reserved", "Non removable disk", "Removable disk", "MO Erasable",
                                       "MO Write Once", "AS-MO", "CD-ROM", "CD-R", "CD-RW", "DVD-ROM", "DVD-R",
                                       "DVD-RAM", "DVD-RW", "DVD+RW", "DVD+R", "Non standard"};
// GetFeatureList reads entries 1 to 28 by bit number; entry 0 is not listed there.
const char* const kFeatureNames[29] = {"Reserved", "Core", "Morphing", "Removable Medium", "Random Readable",
                                       "MultiRead", "CD Read", "DVD Read", "Random Writable",
                                       "Incremental Streaming Writable", "Sector Erasable", "Formattable",
                                       "Defect Management", "Write Once", "Restricted Overwrite", "MRW",
                                       "CD Track at Once", "CD Mastering", "DVD-R Write", "Power Management",
                                       "SMART", "Embedded Changer", "CD Audio analog play", "Microcode Upgrade",
                                       "Time-out", "DVD-CSS", "Real Time Streaming", "Logical Unit serial number",
                                       "Disc Control Blocks"};

namespace {
// Room for the capabilities page body up to byte 13, which holds the last value read here (the
// current read speed at 12 and 13).
constexpr uint32_t kCapabilitiesBuffer = 20;
}  // namespace

// Unpacks minutes, seconds and frames from bytes 2, 1 and 0 with no zero padding: 0x000A0203 gives
// "10:2:3".
std::string MsfText(uint32_t msf) {
  return std::to_string((msf >> 16) & 0xFF) + ":" + std::to_string((msf >> 8) & 0xFF) + ":" +
         std::to_string(msf & 0xFF);
}

// The drive may be null; the drive queries check `ctx.drive` and give up without one.
TCDReader::TCDReader(TScsiDrive* drive) : ctx(drive), audioReader(std::make_shared<TAudioReader>()) {}

// The MRW address space is turned off only when this reader turned it on. Readers are closed
// before the medium hold is released.
TCDReader::~TCDReader() {
  if (mrwModeSet) SetMRWMode(false);
  ClearReaders();
  if (ctx.drive) ctx.drive->ReleaseMedium(this);
}

void TCDReader::ClearTracks() {
  trackCount = 0;
  leadOut = 0;
  for (auto& t : tracks) t = TTrackEntry{};
}

// Each reader closes its open directory and drops its file state before the list is emptied. The
// current index goes back to 0, which is out of range until a reader is added.
void TCDReader::ClearReaders() {
  currentReader = 0;
  discInfo = TDiscInfo{};
  dvdSeen = false;
  for (auto& entry : readers) {
    if (!entry.reader) continue;
    entry.reader->CloseDirectory();
    entry.reader->ResetFileState();
  }
  readers.clear();
}

// Readers keep the order they were added in; that order is the index that SetCurrentReader,
// PiecesOf and FindReaderForRange use.
void TCDReader::AddReader(TReaderEntry entry) { readers.push_back(std::move(entry)); }

bool TCDReader::SetMRWMode(bool on) {
  if (!ctx.drive) return false;
  const bool ok = SetMrwAddressSpace(ctx, on ? 1 : 0);
  // The flag records only a switch that succeeded, so the destructor undoes only what this reader
  // set.
  if (ok) mrwModeSet = on;
  return ok;
}

// Reads an INQUIRY field from the transfer buffer: it stops at the first NUL within `length` and
// trims blanks at both ends. A field of blanks or NULs gives empty text.
std::string TCDReader::InquiryField(size_t from, size_t length) {
  if (!ctx.drive || !InquiryOk(ctx)) return {};
  size_t n = 0;
  while (n < length && ctx.buffer[from + n]) ++n;
  std::string s(reinterpret_cast<const char*>(ctx.buffer + from), n);
  const auto first = s.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// Offsets and lengths of the vendor, product and revision fields in standard INQUIRY data (SPC).
std::string TCDReader::GetVendor() { return InquiryField(8, 8); }
std::string TCDReader::GetProduct() { return InquiryField(16, 16); }
std::string TCDReader::GetProductRevision() { return InquiryField(32, 4); }

bool TCDReader::GetCapabilities(uint8_t* buffer, uint32_t& size) {
  if (!ctx.drive || !ctx.buffer) return false;
  // MODE SENSE(10) is tried first, then MODE SENSE(6). Either one leaves the page in the transfer
  // buffer, with its length at byte 1 and its body from byte 2.
  if (!ReadCapabilitiesPage(ctx, TModeForm::Ten) && !ReadCapabilitiesPage(ctx, TModeForm::Six)) return false;
  const uint32_t length = ctx.buffer[1];
  if (length == 0) return false;
  // Drives since MMC-2 report 0x18 bytes or more: take what fits rather than
  // lose the capabilities and the speeds of every modern drive.
  const uint32_t copied = std::min(length, size);
  std::memcpy(buffer, ctx.buffer + 2, copied);
  // `size` comes back as the bytes copied, which is never more than the caller offered. A page of
  // 24 bytes into a 20-byte buffer copies 20.
  size = copied;
  return true;
}

uint32_t TCDReader::GetMaxReadSpeed() {
  uint8_t page[kCapabilitiesBuffer] = {};
  uint32_t size = sizeof page;
  if (!GetCapabilities(page, size) || size < 8) return 0;
  // Big-endian 16-bit value at bytes 6 and 7 of the page body; 0 when the page is unreadable or
  // shorter than 8 bytes.
  return uint32_t(page[6]) << 8 | page[7];
}

uint32_t TCDReader::GetCurrentReadSpeed() {
  uint8_t page[kCapabilitiesBuffer] = {};
  uint32_t size = sizeof page;
  // Big-endian value at bytes 12 and 13; the page body must reach 14 bytes.
  if (!GetCapabilities(page, size) || size < 14) return 0;
  return uint32_t(page[12]) << 8 | page[13];
}

// A speed of 0 is refused before any command is sent.
bool TCDReader::SetReadSpeed(uint16_t kbps) { return kbps != 0 && ctx.drive && vt::SetReadSpeed(ctx, kbps); }

bool TCDReader::IsDriveReady() {
  if (!ctx.drive) return false;
  TTocData toc;
  bool read = false;
  if (!vt::IsDriveReady(ctx, toc, read)) return false;
  // A disc held since the analysis whose table of contents is another now:
  // another disc is in, which no attention told of (the system's polling
  // took it). It is lost as a changed one.
  TMediumHold& hold = ctx.drive->medium;
  // The table-of-contents comparison runs only when this reader holds the medium, the hold is not
  // yet lost, and a table was read both now and at analysis. Without both readings the drive
  // counts as ready.
  if (hold.held && !hold.lost && hold.holder == this && read && analysedTocRead_ && !SameToc(toc, analysedToc_)) {
    // The lost-medium callback fires only when LoseMedium reports that it marked the loss.
    if (ctx.drive->LoseMedium(TMediumLoss::Changed) && ctx.drive->OnMediumLost) ctx.drive->OnMediumLost(*ctx.drive);
    return false;
  }
  return true;
}

bool TCDReader::IsMRWCapable() { return ctx.drive && HasMRWFeature(ctx); }

bool TCDReader::GetFeatureList(std::vector<std::string>& lines) {
  uint32_t bits = 0;
  // An empty feature set counts as failure, so no lines are added for it.
  if (!ctx.drive || !IsCommandOk(ctx.drive, GetFeatureSet(ctx, bits)) || bits == 0) return false;
  // Appends two lines per feature, name then "Yes" or "No", for bits 1 to 28: 56 lines. `lines` is
  // not cleared first.
  for (int bit = 1; bit <= 28; ++bit) {
    lines.emplace_back(kFeatureNames[bit]);
    lines.emplace_back(bits & (1u << bit) ? "Yes" : "No");
  }
  return true;
}

std::string TCDReader::GetProfileName() {
  int kind = 0;
  if (!ctx.drive || !IsCommandOk(ctx.drive, GetCurrentProfile(ctx, kind))) return {};
  return kind >= 6 && kind <= 14 ? kProfileNames[kind] : std::string();
}

std::string TCDReader::GetMediaCatalogNumber() {
  std::string text;
  if (ctx.drive) ReadDiscUpc(ctx, text);
  return text;
}

// An index out of range leaves the current reader as it was.
void TCDReader::SetCurrentReader(int index) {
  if (index >= 0 && index < ReaderCount()) currentReader = index;
}

// A live reader's start and size take precedence over the values stored in the entry.
int64_t TReaderEntry::VolumeStart() const { return reader ? reader->GetStartSector() : volumeStart; }

int64_t TReaderEntry::VolumeSize() const { return reader ? reader->GetVolumeSize() : volumeSize; }

int64_t TCDReader::GetVolumeSize() const {
  return currentReader >= 0 && currentReader < ReaderCount() ? readers[size_t(currentReader)].VolumeSize() : 0;
}

int64_t TCDReader::GetVolumeStart() const {
  return currentReader >= 0 && currentReader < ReaderCount() ? readers[size_t(currentReader)].VolumeStart() : 0;
}

int64_t TCDReader::GetVolumeBytes() const {
  if (TFSReader* r = CurrentFSReader()) return r->GetVolumeBytes();
  // Without a file-system reader the size in sectors counts as 2048-byte blocks.
  return GetVolumeSize() * 2048;
}

bool TCDReader::CurrentWindow(int64_t& first, int64_t& end) const {
  TFSReader* r = CurrentFSReader();
  // The window is [StartSector, StartSector + Length), with `end` exclusive; there is none without
  // a reader, a partition or a positive length.
  if (!r || !r->Partition || r->Partition->Length <= 0) return false;
  first = r->Partition->StartSector;
  end = first + r->Partition->Length;
  return true;
}

int64_t TCDReader::GetDataTrackBytes() const {
  // A UDF volume counts only its used blocks, an ISO volume may end before
  // its track does (padding that mastering tools append): neither is the track.
  int64_t first = 0, end = 0;
  if (!CurrentWindow(first, end)) return GetVolumeBytes();
  // The one track of a disc written in place spans its formatted capacity,
  // whatever the volume on it holds; what lies past the volume is what
  // earlier volumes left there.
  if (IsOverwritableMedium()) end = GetVolumeExtentEnd();
  // For example, a window from sector 100 to end 1100 gives 1000 × 2048 = 2,048,000 bytes.
  return (end - first) * 2048;
}

namespace {

// The first sector after what a mounted volume claims on the disc; 0 when
// it claims nothing that can be told.
int64_t ClaimedEnd(TFSReader* fs) {
  if (auto* iso = dynamic_cast<TISOReader*>(fs)) return iso->VolumeEndSector();
  if (auto* udf = dynamic_cast<TUDFReader*>(fs)) return udf->VolumeEndSector();
  return 0;
}

}  // namespace

int64_t TCDReader::GetVolumeExtentEnd() const {
  int64_t first = 0, end = 0;
  // With no window, the end falls back to the current volume's start plus its size, or 0 when no
  // reader is mounted.
  if (!CurrentWindow(first, end)) return CurrentFSReader() ? GetVolumeStart() + GetVolumeSize() : 0;
  // Every volume mounted on the same track counts: the older states of a
  // packet-written disc share its track.
  int64_t claimed = 0;
  for (const TReaderEntry& entry : readers)
    if (entry.reader && entry.reader->Partition && entry.reader->Partition->StartSector == first)
      claimed = std::max(claimed, ClaimedEnd(entry.reader.get()));
  // The furthest claim wins, cut to the window end. Claims of 400 and 600 in a window of 0 to 1000
  // give 600; a claim of 1200 gives 1000; no claim past the start gives 1000.
  return claimed > first ? std::min(claimed, end) : end;
}

bool TCDReader::IsRunOutBlock(int64_t sector) const {
  // A track written at once on a CD-R or CD-RW ends with two run-out blocks
  // that its length counts. Pressed discs and DVDs have none: their last
  // sector that does not read is damage.
  constexpr int64_t kRunOutBlocks = 2;
  if (currentProfile != 0x0009 && currentProfile != 0x000A) return false;  // CD-R, CD-RW
  int64_t first = 0, end = 0;
  if (!CurrentWindow(first, end)) return false;
  // With a window end of 1000, sectors 998 and 999 count as run-out only if the claimed end is at
  // most that sector. A claimed end of 1000 leaves none.
  return sector < end && sector >= end - kRunOutBlocks && sector >= GetVolumeExtentEnd();
}

bool TCDReader::IsOverwritableMedium() const {
  switch (currentProfile) {
    case 0x0012:  // DVD-RAM
    case 0x0013:  // DVD-RW, restricted overwrite
    case 0x001A:  // DVD+RW
    case 0x0043:  // BD-RE
      return true;
    default:
      return false;
  }
}

int TCDReader::GetFileSystemKind() const {
  if (currentReader < 0 || currentReader >= ReaderCount()) return 0;
  const std::string& name = readers[size_t(currentReader)].name;
  // The values match the places in kFileSystemKindNames: 1 is "ISO/Joliet", 2 is "UDF", 0 covers
  // any other name.
  return name == "UDF_READER" ? 2 : name == "ISO_READER" ? 1 : 0;
}

bool TCDReader::HoldsRange(int index, int64_t sector, int64_t size) {
  // The getters below answer for the current reader, so the index is switched to `index` for their
  // call and switched back afterwards. An invalid index still gets a false answer, because `valid`
  // is checked after the restore.
  const int previous = currentReader;
  SetCurrentReader(index);
  const bool valid = index >= 0 && index < ReaderCount();
  const int64_t first = GetVolumeStart(), last = first + GetVolumeSize() - 1;
  currentReader = previous;
  if (!valid) return false;
  auto inside = [&](int64_t s) { return s >= first && s <= last; };
  if (size <= 0) return inside(sector);
  // Size rounds up to whole 2048-byte blocks: sector 100 with 4097 bytes covers 3 blocks, so
  // sectors 100 and 102 are tested.
  const int64_t blocks = (size + 2047) / 2048;
  return inside(sector) && inside(sector + blocks - 1);
}

int TCDReader::FindReaderForRange(int maxIndex, int64_t sector, int64_t size) {
  if (maxIndex < 0 || maxIndex >= ReaderCount()) return -1;
  // Readers 0 to maxIndex are searched in order, and the lowest index that holds the range wins.
  for (int i = 0; i <= maxIndex; ++i)
    if (HoldsRange(i, sector, size)) return i;
  return -1;
}

TCDReader::TFilePlace TCDReader::PlaceOfFile(int index, int64_t areaStart, int64_t areaLength, int64_t sector,
                                             int64_t size, int* earlier) {
  const int holder = FindReaderForRange(index, sector, size);
  // A holder equal to `index` itself falls through to the area test. `earlier` is written only for
  // a lower-index holder.
  if (holder >= 0 && holder < index) {
    if (earlier) *earlier = holder;
    return TFilePlace::Earlier;
  }
  if (size <= 0) return TFilePlace::Recorded;
  // The file's first and last blocks must both lie in [areaStart, areaStart + areaLength − 1]; a
  // file of size 0 or less counts as recorded.
  const int64_t last = sector + (size + 2047) / 2048 - 1;
  const int64_t end = areaStart + areaLength - 1;
  const bool inside = sector >= areaStart && sector <= end && last >= areaStart && last <= end;
  return inside ? TFilePlace::Recorded : TFilePlace::NotRecorded;
}

TCDReader::TFilePlace TCDReader::PlaceOfCurrentFile(int64_t sector, int64_t size) {
  const int64_t start = GetVolumeStart();
  // The area is the track that starts at the volume start, extended by GetAreaLength. FindTrack
  // yields 0 when no track starts there.
  return PlaceOfFile(currentReader, start, GetAreaLength(FindTrack(int32_t(start))), sector, size);
}

uint64_t TCDReader::GetCreationTime() { return CurrentFileTime(); }

void TCDReader::SetRescueMode(bool on) {
  if (ctx.drive) {
    // Drive mode parameters are saved when rescue mode turns on and restored when it turns off.
    // The flag changes even without a drive.
    if (on)
      SaveModeParameters(ctx);
    else
      RestoreModeParameters(ctx);
  }
  rescueMode = on;
}

int TCDReader::GetAudioTrackCount() const { return audioReader ? audioReader->TrackCount() : 0; }


uint64_t TCDReader::GetAudioTrackRef(int index) const {
  if (!audioReader || index < 0 || index >= TAudioReader::kMaxAudioTracks) return 0;
  // The start sector sits above a zero low byte. The index is bounded by kMaxAudioTracks rather
  // than by the current track count.
  return uint64_t(uint32_t(audioReader->TrackStart(index))) << 8;
}

int64_t TCDReader::GetAudioTrackSize(int index) const { return audioReader ? audioReader->TrackSize(index) : 0; }

TDriveResult TCDReader::ExtractAudio(int32_t startSector, uint32_t byteCount, int fd, TAudioSink* sink,
                                     const TAudioProgress& onProgress) {
  if (!audioReader || !ctx.drive) return kAudioNothing;
  return audioReader->ExtractTrack(ctx, startSector, byteCount, fd, sink, onProgress);
}

// Each track getter gives 0, or an empty entry, for an index that ValidTrack rejects.
int32_t TCDReader::GetTrackStart(int i) const { return ValidTrack(i) ? tracks[i].start : 0; }
int32_t TCDReader::GetTrackLength(int i) const { return ValidTrack(i) ? tracks[i].length : 0; }
uint8_t TCDReader::GetTrackKind(int i) const { return ValidTrack(i) ? tracks[i].kind : 0; }
uint8_t TCDReader::GetTrackFlags(int i) const { return ValidTrack(i) ? tracks[i].flags : 0; }
uint8_t TCDReader::GetTrackPreEmphasis(int i) const { return ValidTrack(i) ? tracks[i].preEmphasis : 0; }
uint8_t TCDReader::GetTrackCopyPermitted(int i) const { return ValidTrack(i) ? tracks[i].copyPermitted : 0; }
TTrackEntry TCDReader::GetTrack(int i) const { return ValidTrack(i) ? tracks[i] : TTrackEntry{}; }
uint8_t TCDReader::GetTrackReadMode(int i) const { return ValidTrack(i) ? tracks[i].readMode : 0; }
int32_t TCDReader::GetTrackDescriptorOffset(int i) const { return ValidTrack(i) ? tracks[i].descriptorOffset : 0; }

const TReaderEntry& TCDReader::GetReaderEntry(int index) const {
  // A static empty entry keeps the returned reference valid when the index is out of range.
  static const TReaderEntry kNone;
  return index >= 0 && size_t(index) < readers.size() ? readers[size_t(index)] : kNone;
}

int TCDReader::FindTrack(int32_t sector) const {
  for (int i = 0; i < trackCount && i < kMaxTracks; ++i)
    if (tracks[i].start == sector) return i;
  // 0 means no track starts at `sector`, which cannot be told apart from a match on the first
  // track.
  return 0;
}

int32_t TCDReader::GetAreaLength(int index) const {
  if (!ValidTrack(index)) return 0;
  int32_t length = tracks[index].length;
  // Only a track that opens a session is extended. It gains the following tracks of that session
  // while their kind is 1, up to the session's last track: lengths 1000, 500 and 200, all of kind
  // 1, give 1700.
  for (int s = 0; s < sessions.count && s < kMaxTocEntries; ++s) {
    if (TrackIndexOf(sessions.entries[s].firstTrack) != index) continue;
    const int last = std::min(TrackIndexOf(sessions.entries[s].lastTrack), std::min(trackCount, kMaxTracks) - 1);
    for (int j = index + 1; j <= last && tracks[j].kind == 1; ++j) length += tracks[j].length;
    break;
  }
  return length;
}

// The session format is the upper nibble of the session's disc type byte.
int TCDReader::GetSessionFormat(int s) const { return ValidSession(s) ? sessions.entries[s].discType >> 4 : 0; }
int TCDReader::GetSessionFirstTrack(int s) const { return ValidSession(s) ? sessions.entries[s].firstTrack : 0; }
int TCDReader::GetSessionLastTrack(int s) const { return ValidSession(s) ? sessions.entries[s].lastTrack : 0; }

std::string TCDReader::GetSessionLeadOutText(int s) const {
  return ValidSession(s) ? MsfText(sessions.entries[s].leadOutStart) : std::string();
}

std::string TCDReader::GetSessionNextStartText(int s) const {
  // A next program area of kNoPoint gives empty text.
  if (!ValidSession(s) || sessions.entries[s].nextProgramArea == kNoPoint) return {};
  return MsfText(sessions.entries[s].nextProgramArea);
}

std::string TCDReader::GetMaxStartText() const {
  if (sessions.count < 1) return {};
  // The last session is taken from the table, clamped to kMaxTocEntries.
  const TSessionEntry& last = sessions.entries[std::min(sessions.count, kMaxTocEntries) - 1];
  return last.maxLeadOutStart == kNoPoint ? std::string() : MsfText(last.maxLeadOutStart);
}

bool TCDReader::IsDiscAppendable() const {
  return sessions.count >= 1 && SessionAppendable(sessions.entries[std::min(sessions.count, kMaxTocEntries) - 1]);
}

// The track table holds the disc's tracks from its first one, whose number
// need not be 1: a place in the table is a track number from there.
int TCDReader::TrackNumberAt(int index) const {
  // When the first track is 3, index 0 is track 3 and index 2 is track 5. Without sessions,
  // numbering starts at 1.
  return (sessions.count > 0 ? sessions.entries[0].firstTrack : 1) + index;
}

int TCDReader::TrackIndexOf(int number) const { return number - TrackNumberAt(0); }

int TCDReader::FindSessionOfTrack(int index) const {
  if (index < 0) return -1;
  const int number = TrackNumberAt(index);
  for (int s = 0; s < sessions.count && s < kMaxTocEntries; ++s)
    if (number >= sessions.entries[s].firstTrack && number <= sessions.entries[s].lastTrack) return s;
  return -1;
}

// Only the last track of a session has a lead-out here; any other track gives -1.
int32_t TCDReader::GetSessionLeadOutSector(int index) const {
  if (index < 0) return -1;
  const int number = TrackNumberAt(index);
  for (int s = 0; s < sessions.count && s < kMaxTocEntries; ++s) {
    if (sessions.entries[s].lastTrack == number) return SessionLeadOutSector(sessions.entries[s]);
  }
  return -1;
}

}  // namespace vt

// --- Volume accessors answered by the current file-system reader -------------

namespace vt {

// Null when the current index is out of range, as it is right after ClearReaders; every forwarding
// accessor below checks for that.
TFSReader* TCDReader::CurrentFSReader() const {
  if (currentReader < 0 || currentReader >= ReaderCount()) return nullptr;
  return readers[size_t(currentReader)].reader.get();
}

void TCDReader::GetCreationTime(uint64_t& fileTime) const {
  // The current time is the default; a mounted reader may overwrite it with the volume's own
  // creation time.
  fileTime = GetCreationTime();
  if (TFSReader* r = CurrentFSReader()) r->GetCreationTime(fileTime);
}

bool TCDReader::HasJoliet() const {
  auto* iso = dynamic_cast<TISOReader*>(CurrentFSReader());
  // Joliet counts as present when the supplementary descriptor has type 2.
  return iso && iso->Joliet.DescriptorType == 2;
}

// Defines one forwarding text getter per name; each gives empty text when no reader is current.
#define VT_READER_TEXT(name)                        \
  std::string TCDReader::name() const {             \
    TFSReader* r = CurrentFSReader();               \
    return r ? r->name() : std::string();           \
  }
VT_READER_TEXT(GetRevision)
VT_READER_TEXT(GetImplementationId)
VT_READER_TEXT(GetVolumeLabel)
VT_READER_TEXT(GetPublisher)
VT_READER_TEXT(GetPreparer)
VT_READER_TEXT(GetApplication)
VT_READER_TEXT(GetCopyrightFile)
VT_READER_TEXT(GetAbstractFile)
VT_READER_TEXT(GetBibliographicFile)
#undef VT_READER_TEXT

bool TCDReader::IsCompressed() const {
  TFSReader* r = CurrentFSReader();
  return r && r->IsCompressed();
}

bool TCDReader::ShowsEarlierState() const {
  const auto* udf = dynamic_cast<const TUDFReader*>(CurrentFSReader());
  return udf && udf->LatestStateUnread;
}

bool TCDReader::LostJolietNames(int32_t* sector) const {
  const auto* iso = dynamic_cast<const TISOReader*>(CurrentFSReader());
  // Reported only when the ISO reader marked the Joliet names lost and the name-set mode is 3.
  if (!iso || !iso->JolietLost || GetNameSetMode() != 3) return false;
  if (sector) *sector = iso->JolietLostAt;
  return true;
}

std::string JolietLostMessage(char driveLetter, int32_t sector) {
  return "The disc in " + std::string(1, driveLetter) +
         ": holds a volume descriptor that could not be read or is damaged (sector " + std::to_string(sector) +
         "): its long (Joliet) names, if it has them, are lost.^^Its files and folders are listed, copied and "
         "rescued under their ISO 9660 names, which may be short and in capitals.";
}

bool TCDReader::IsEntryUnread(uint32_t sector) const {
  const auto* udf = dynamic_cast<const TUDFReader*>(CurrentFSReader());
  return udf && udf->UnreadEntries.count(sector) > 0;
}

std::string EarlierStateMessage(char driveLetter) {
  return "The latest state of the disc in " + std::string(1, driveLetter) +
         ": could not be read; an earlier state is shown.^^The files of the latest state may still be found "
         "with Scan UDF Disc.";
}

bool TCDReader::CanScanDisc() const {
  TFSReader* r = CurrentFSReader();
  return r && r->CanScanDisc();
}

bool TCDReader::CanSaveImage() const {
  TFSReader* r = CurrentFSReader();
  return r && r->CanSaveImage();
}

bool TCDReader::IsFileInPieces(uint32_t sector) const {
  TFSReader* r = CurrentFSReader();
  return r && r->IsFileInPieces(sector);
}

TPiecesState TCDReader::PiecesOf(uint32_t sector, int index) const {
  // A negative index means the current reader.
  if (index < 0) index = currentReader;
  TFSReader* r = index >= 0 && index < ReaderCount() ? readers[size_t(index)].reader.get() : nullptr;
  return r ? r->PiecesOf(sector) : TPiecesState();
}

uint32_t TCDReader::GetRootDirectory(uint8_t kind) const {
  TFSReader* r = CurrentFSReader();
  return r ? r->GetRootDirectory(kind) : 0;
}

bool TCDReader::GetUseDriveCapabilities() const {
  TFSReader* r = CurrentFSReader();
  return r && r->UseDriveCapabilities;
}

void TCDReader::SetUseDriveCapabilities(bool value) {
  if (TFSReader* r = CurrentFSReader()) r->UseDriveCapabilities = value;
}

bool TCDReader::NextEntry(TDirRecord& entry) {
  TFSReader* r = CurrentFSReader();
  return r && r->NextEntry(entry);
}

void TCDReader::CloseDirectory() {
  if (TFSReader* r = CurrentFSReader()) r->CloseDirectory();
}

void TCDReader::OpenDirectorySize(size_t& entries, size_t& nameBytes) {
  // The counts are zeroed first, so they read 0 when no reader is current.
  entries = nameBytes = 0;
  if (TFSReader* r = CurrentFSReader()) r->OpenDirectorySize(entries, nameBytes);
}

void TCDReader::GetIsoDescriptors(TIsoVolumeInfo& primary, TIsoVolumeInfo& joliet,
                                  bool& terminatorFound) const {
  auto* iso = dynamic_cast<TISOReader*>(CurrentFSReader());
  // When the current reader is not ISO 9660, all three outputs keep the values the caller passed
  // in.
  if (!iso) return;
  primary = iso->Primary;
  joliet = iso->Joliet;
  terminatorFound = iso->TerminatorSeen;
}

}  // namespace vt
