#include "disc/model/kCdRead.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "disc/model/kSort.h"
#include "foundation/kSysUtil.h"
#include "foundation/kUtf8.h"

namespace vt {

namespace {

bool IsReadOk(TDriveResult r) { return r == dr::kOk || r == dr::kRecovered; }

// Where a version (ECMA-119 7.5.1: ";" and digits) ends a name, or npos.
size_t VersionAt(std::string_view name) {
  const size_t semicolon = name.rfind(';');
  if (semicolon == std::string_view::npos || semicolon + 1 == name.size()) return std::string_view::npos;
  for (size_t i = semicolon + 1; i < name.size(); ++i)
    if (name[i] < '0' || name[i] > '9') return std::string_view::npos;
  return semicolon;
}

// The name without the version that ends it.
std::string_view WithoutVersion(std::string_view name) {
  return name.substr(0, std::min(VersionAt(name), name.size()));
}

// Whether the bytes are UTF-8 but for a character that a writer cut short
// at their end (genisoimage cuts an identifier at 207 bytes): well-formed
// before it, with a character of several bytes among them (a name of
// Latin-1 letters that ends in one such as "\xE9" is no UTF-8).
bool IsUtf8CutShort(std::string_view s) {
  size_t pos = 0;
  bool multiByte = false;
  for (char32_t c; pos < s.size();) {
    const size_t n = DecodeUtf8Char(s, pos, c);
    if (c & kRawUtf8Byte) break;
    multiByte = multiByte || n > 1;
    pos += n;
  }
  if (pos == s.size() || !multiByte) return false;
  // The rest: a lead byte and fewer continuation bytes than it asks for.
  const auto lead = uint8_t(s[pos]);
  const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  if (lead < 0xC2 || lead >= 0xF5 || s.size() - pos >= need) return false;
  return std::all_of(s.begin() + std::ptrdiff_t(pos) + 1, s.end(),
                     [](char b) { return (uint8_t(b) & 0xC0) == 0x80; });
}

}  // namespace

std::string DecodeIsoName8(ByteSpan bytes) {
  // Names written by tools of UTF-8 systems are UTF-8 (their last character
  // may be cut short by the writer: its bytes are kept as they are, as
  // isoinfo and the kernel show them); anything else is taken byte by byte
  // as Latin-1.
  const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (IsWellFormedUtf8(raw) || IsUtf8CutShort(raw)) return std::string(raw);
  std::string out;
  out.reserve(bytes.size());
  for (uint8_t b : bytes) AppendUtf8(b, out);
  return out;
}

std::string DecodeUcs2BE(ByteSpan bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char32_t c = ReadBE16(bytes, i);
    if (c >= 0xD800 && c <= 0xDBFF && i + 3 < bytes.size()) {
      const char32_t low = ReadBE16(bytes, i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    AppendUtf8(c, out);
  }
  return out;
}

std::string IsoIdentifierName(ByteSpan id, TIsoNames names, bool folder, bool* cut) {
  std::string name;
  if (names == TIsoNames::Joliet) {
    name = DecodeUcs2BE(id.first(id.size() & ~size_t(1)));
  } else {
    size_t n = 0;
    while (n < id.size() && id[n]) ++n;
    name = DecodeIsoName8(id.first(n));
  }
  // Only a file identifier of an ECMA-119 or Joliet tree ends in a version;
  // a folder's never does, and an ISO 9660:1999 name is whole: there ";" is
  // a character of the name like any other.
  if (!folder && names != TIsoNames::Iso1999) name.resize(WithoutVersion(name).size());
  const size_t kept = Utf8CutChars(name, kMaxFileNameChars).size();
  if (cut) *cut = kept < name.size();
  name.resize(kept);
  return name;
}

// --- TPackedFileRecord -----------------------------------------------------------

void TPackedFileRecord::WriteTo(MutableByteSpan out, size_t pos) const {
  WriteLE32(out, pos, ExtentWord);
  WriteLE32(out, pos + 4, Size);
  WriteLE32(out, pos + 8, Date);
}

TPackedFileRecord TPackedFileRecord::ReadFrom(ByteSpan in, size_t pos) {
  TPackedFileRecord r;
  r.ExtentWord = ReadLE32(in, pos);
  r.Size = ReadLE32(in, pos + 4);
  r.Date = ReadLE32(in, pos + 8);
  return r;
}

// --- TDirRecordStream --------------------------------------------------------------

TDirRecordStream::TDirRecordStream(uint16_t tag) : Tag(tag) {}

TDirRecordStream::TEntry* TDirRecordStream::Record(int32_t index) {
  return index >= 0 && size_t(index) < entries_.size() ? &entries_[size_t(index)] : nullptr;
}

const TDirRecordStream::TEntry* TDirRecordStream::Record(int32_t index) const {
  return index >= 0 && size_t(index) < entries_.size() ? &entries_[size_t(index)] : nullptr;
}

uint32_t TDirRecordStream::StoreName(std::string_view name) {
  // Offsets are 32-bit: no directory a reader can give comes near that, and
  // one that did would be refused rather than mislisted.
  if (names_.size() + name.size() > UINT32_MAX) throw EBadData("Out of memory while expanding memory stream");
  const auto at = uint32_t(names_.size());
  names_.append(name);
  return at;
}

namespace {

// A names line must stay one line: a CR or LF in a name (possible on UDF and
// in Joliet written by careless software) would split the names text and
// shift every later file's name.
void AppendNameBytes(std::string_view name, std::string& out) {
  if (name.find_first_of("\r\n") == std::string_view::npos) {
    out.append(name);
    return;
  }
  for (char c : name) out.push_back(c == '\r' || c == '\n' ? '_' : c);
}

// The fields an entry keeps as they are, whichever way it is carried.
template <class From, class To>
void CopyFixedFields(const From& from, To& to) {
  to.Extent = from.Extent;
  to.Extent2 = from.Extent2;
  to.Size = from.Size;
  to.Size2 = from.Size2;
  to.Date = from.Date;
  to.Attributes = from.Attributes;
}

}  // namespace

void TDirRecordStream::Append(const TDirRecord& r) {
  // Named as the listing names the file, so that the copy finds it by the
  // name it is listed under.
  if (r.NameCut) AppendNameBytes(r.Name.View(), Cut.emplace_back());
  TEntry e;
  CopyFixedFields(r, e);
  const std::string_view name = r.Name.View(), shortName = r.ShortName.View();
  e.NameBytes = uint16_t(name.size());
  e.NameAt = StoreName(name);
  e.ShortNameBytes = uint8_t(shortName.size());
  e.ShortNameAt = StoreName(shortName);
  entries_.push_back(e);
}

void TDirRecordStream::Reserve(size_t entries, size_t nameBytes) {
  entries_.reserve(entries_.size() + entries);
  names_.reserve(names_.size() + nameBytes);
}

void TDirRecordStream::Trim() {
  if (entries_.capacity() - entries_.size() > entries_.size() / 4) entries_.shrink_to_fit();
  if (names_.capacity() - names_.size() > names_.size() / 4) names_.shrink_to_fit();
}

void TDirRecordStream::SetShortName(TEntry& e, std::string_view name) {
  TShortString<52> cut;
  cut.Assign(name);
  e.ShortNameBytes = cut.length;
  e.ShortNameAt = StoreName(cut.View());
}

TDirRecord TDirRecordStream::Get(int32_t index) const {
  TDirRecord r;
  ClearRecord(r);
  if (const TEntry* e = Record(index)) {
    CopyFixedFields(*e, r);
    r.Name.Assign(Name(*e));
    r.ShortName.Assign(ShortName(*e));
  }
  return r;
}

TDirRecordStream::TEntry* TDirRecordStream::GetFolderRecord(int32_t i) {
  if (!Indexed || i < 0 || size_t(i) >= FolderIndex.size()) return nullptr;
  return Record(FolderIndex[size_t(i)]);
}

TDirRecordStream::TEntry* TDirRecordStream::GetFileRecord(int32_t i) {
  if (!Indexed || i < 0 || size_t(i) >= FileIndex.size()) return nullptr;
  return Record(FileIndex[size_t(i)]);
}

TDirRecordStream::TEntry* TDirRecordStream::FindFolderByExtent(uint32_t extentWord) {
  for (int32_t i = 0; i < FolderCount; ++i) {
    TEntry* r = GetFolderRecord(i);
    if (r && SameExtent(r->Extent, extentWord)) return r;
  }
  return nullptr;
}

namespace {

int CompareRecordNames(void* context, int32_t a, int32_t b) {
  auto* s = static_cast<TDirRecordStream*>(context);
  return CompareNamesNoCase(s->Name(*s->Record(b)), s->Name(*s->Record(a)));
}

}  // namespace

void TDirRecordStream::BuildIndexes() {
  if (Indexed) return;
  FolderIndex.clear();
  FileIndex.clear();
  const int32_t count = GetRecordCount();
  for (int32_t i = 0; i < count; ++i)
    (Record(i)->Attributes & daFolder ? FolderIndex : FileIndex).push_back(i);
  MergeSortIndices(FolderIndex, CompareRecordNames, this);
  MergeSortIndices(FileIndex, CompareRecordNames, this);
  FolderCount = int32_t(FolderIndex.size());
  FileCount = int32_t(FileIndex.size());
  Indexed = true;

  for (int32_t i : FolderIndex) {
    TEntry* r = Record(i);
    if (r->Attributes & daDeleted) r->Extent |= efDeleted;
  }

  PackedFiles.clear();
  NamesText.clear();
  PackedFiles.resize(FileIndex.size() * TPackedFileRecord::kBytes);
  size_t nameBytes = 0;
  for (int32_t i : FileIndex) nameBytes += size_t(Record(i)->NameBytes) + Record(i)->ShortNameBytes + 2;
  NamesText.reserve(nameBytes);
  size_t pos = 0;
  for (int32_t i : FileIndex) {
    TEntry* r = Record(i);
    const std::string_view name = Name(*r);
    const std::string_view shortName = ShortName(*r);
    if (!IsUpperCaseNameOf(shortName, name)) {
      const size_t length = shortName.size() > 12 ? 0 : shortName.size();
      r->Extent = (r->Extent & ~uint32_t(0xDF)) | uint32_t(length);
      if (length) AppendNameBytes(shortName, NamesText);
    }
    AppendNameBytes(name, NamesText);
    NamesText += "\r\n";
    if (r->Attributes & daHidden) r->Extent |= efHidden;
    if (r->Attributes & daDeleted) r->Extent |= efDeleted;
    TPackedFileRecord packed;
    packed.ExtentWord = r->Extent;
    packed.Size = uint32_t(uint64_t(r->Size));  // the compact form keeps the low 32 bits
    packed.Date = DirRecordDateToPacked(r->Date);
    packed.WriteTo(PackedFiles, pos);
    pos += TPackedFileRecord::kBytes;
  }
}

namespace {

// A name reduced to what both trees can agree on: no version, no trailing
// full stop, upper case, and every character outside A-Z, 0-9 and "_" as "_"
// (how writers derive ISO 9660 d-characters from a long name).
std::string FoldTwinName(std::string_view name) {
  name = WithoutVersion(name);
  while (!name.empty() && name.back() == '.') name.remove_suffix(1);
  const std::string upper = UpperCaseName(name);
  std::string out;
  out.reserve(upper.size());
  for (char ch : upper) {
    const auto c = uint8_t(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')
      out.push_back(char(c));
    else if (c < 0x80 || c >= 0xC0)  // one "_" per character, none for continuation bytes
      out.push_back('_');
  }
  return out;
}

// Could these two names be the same entry in the two trees? Equal once
// folded, or one a prefix of the other (the ISO 9660 name is cut to 8 or 31).
bool PlausibleTwins(std::string_view a, std::string_view b, bool exact) {
  const std::string fa = FoldTwinName(a), fb = FoldTwinName(b);
  if (exact || fa.empty() || fb.empty()) return fa == fb;
  return fa.starts_with(fb) || fb.starts_with(fa);
}

using TEntry = TDirRecordStream::TEntry;

bool IsFolder(const TEntry& r) { return (r.Attributes & daFolder) != 0; }

// Twins share the file's data: same first sector and size (a file of no
// bytes may have any sector, so its name decides).
bool SameFileData(const TEntry& a, const TEntry& b) {
  return a.Size == b.Size && ExtentSector(a.Extent) == ExtentSector(b.Extent);
}

bool TwinsByPosition(TDirRecordStream& target, TDirRecordStream& other) {
  const int32_t count = target.GetRecordCount();
  for (int32_t i = 0; i < count; ++i) {
    const TEntry& t = *target.Record(i);
    const TEntry& o = *other.Record(i);
    if (IsFolder(t) != IsFolder(o)) return false;
    if (IsFolder(t) || (t.Size == 0 && o.Size == 0)) {
      if (!PlausibleTwins(target.Name(t), other.Name(o), false)) return false;
    } else if (!SameFileData(t, o)) {
      return false;
    }
  }
  return true;
}

// Pairs entries by what they hold when the two trees list them in different
// orders (each tree is sorted by its own names: "alpha" and "Zeta" swap
// places between the Joliet tree and "ALPHA", "ZETA"). Files pair by their
// data; folders and empty files by name, and only when one candidate is left.
// An entry without a sure twin stays unpaired.
// Keys that group the entries a pass may pair; an entry without a key takes
// no part in the pass.
using TTwinKey = std::optional<std::string>;

std::string DataKey(const TEntry& r) {
  const uint32_t sector = ExtentSector(r.Extent);
  const auto size = uint64_t(r.Size);
  std::string k(12, '\0');
  std::memcpy(k.data(), &sector, 4);
  std::memcpy(k.data() + 4, &size, 8);
  return k;
}

// Beyond this many pairs of left-over entries the prefix pass is skipped: a
// crafted directory must not cost quadratic time.
constexpr uint64_t kMaxPrefixComparisons = uint64_t(1) << 22;

std::vector<int32_t> TwinsByContent(TDirRecordStream& target, TDirRecordStream& other) {
  // The two may hold different numbers of entries where one tree lost
  // damaged records.
  const int32_t count = target.GetRecordCount(), otherCount = other.GetRecordCount();
  std::vector<int32_t> mate(size_t(count), -1);
  std::vector<bool> used(size_t(otherCount), false);
  std::vector<std::string> targetFold(static_cast<size_t>(count)), otherFold(static_cast<size_t>(otherCount));
  for (int32_t i = 0; i < count; ++i) targetFold[size_t(i)] = FoldTwinName(target.Name(*target.Record(i)));
  for (int32_t j = 0; j < otherCount; ++j) otherFold[size_t(j)] = FoldTwinName(other.Name(*other.Record(j)));

  // Pairs each unpaired target with the one unused entry of other that shares
  // its key, when there is exactly one.
  auto pairByKey = [&](auto&& key) {
    struct Group {
      std::vector<int32_t> members;
      int32_t unused = 0;
    };
    std::unordered_map<std::string, Group> groups;
    for (int32_t j = 0; j < otherCount; ++j)
      if (!used[size_t(j)])
        if (const TTwinKey k = key(*other.Record(j), otherFold[size_t(j)])) {
          Group& g = groups[*k];
          g.members.push_back(j);
          ++g.unused;
        }
    for (int32_t i = 0; i < count; ++i) {
      if (mate[size_t(i)] >= 0) continue;
      const TTwinKey k = key(*target.Record(i), targetFold[size_t(i)]);
      if (!k) continue;
      const auto it = groups.find(*k);
      if (it == groups.end() || it->second.unused != 1) continue;
      for (int32_t j : it->second.members)
        if (!used[size_t(j)]) {
          mate[size_t(i)] = j;
          used[size_t(j)] = true;
          it->second.unused = 0;
          break;
        }
    }
  };
  auto isDataFile = [](const TEntry& r) { return !IsFolder(r) && r.Size != 0; };
  // By the data both trees share.
  pairByKey([&](const TEntry& r, const std::string&) -> TTwinKey {
    if (!isDataFile(r)) return std::nullopt;
    return DataKey(r);
  });
  // Hard links share data: among several, the name decides.
  pairByKey([&](const TEntry& r, const std::string& fold) -> TTwinKey {
    if (!isDataFile(r)) return std::nullopt;
    return DataKey(r) + fold;
  });
  // Folders and files without data by their folded names.
  pairByKey([&](const TEntry& r, const std::string& fold) -> TTwinKey {
    if (isDataFile(r)) return std::nullopt;
    return (IsFolder(r) ? "D" : "F") + fold;
  });

  // What is left by a name cut short in one tree: a unique prefix match.
  std::vector<int32_t> leftTargets, leftOthers;
  for (int32_t i = 0; i < count; ++i)
    if (mate[size_t(i)] < 0 && !isDataFile(*target.Record(i))) leftTargets.push_back(i);
  for (int32_t j = 0; j < otherCount; ++j)
    if (!used[size_t(j)] && !isDataFile(*other.Record(j))) leftOthers.push_back(j);
  if (uint64_t(leftTargets.size()) * leftOthers.size() > kMaxPrefixComparisons) return mate;
  for (int32_t i : leftTargets) {
    int32_t found = -1, hits = 0;
    for (int32_t j : leftOthers) {
      if (used[size_t(j)] || IsFolder(*target.Record(i)) != IsFolder(*other.Record(j))) continue;
      const std::string& a = targetFold[size_t(i)];
      const std::string& b = otherFold[size_t(j)];
      if (!a.empty() && !b.empty() && (a.starts_with(b) || b.starts_with(a)) && ++hits == 1) found = j;
    }
    if (hits == 1) {
      mate[size_t(i)] = found;
      used[size_t(found)] = true;
    }
  }
  return mate;
}

void TakeTwin(TDirRecordStream& target, TEntry& t, const TDirRecordStream& other, const TEntry& o) {
  t.Extent2 = o.Extent;
  t.Size2 = o.Size;
  target.SetShortName(t, Utf8CutChars(other.Name(o), kMaxShortNameChars));
}

}  // namespace

bool MergeNameTrees(TDirRecordStream& target, TDirRecordStream* other) {
  if (!other || other->GetRecordCount() != target.GetRecordCount()) return false;
  const int32_t count = target.GetRecordCount();
  size_t shortNameBytes = 0;
  for (int32_t i = 0; i < count; ++i) shortNameBytes += std::min<size_t>(other->Record(i)->NameBytes, 52);
  target.Reserve(0, shortNameBytes);
  if (TwinsByPosition(target, *other)) {
    for (int32_t i = 0; i < count; ++i) TakeTwin(target, *target.Record(i), *other, *other->Record(i));
    return true;
  }
  const std::vector<int32_t> mate = TwinsByContent(target, *other);
  for (int32_t i = 0; i < count; ++i)
    if (mate[size_t(i)] >= 0) TakeTwin(target, *target.Record(i), *other, *other->Record(mate[size_t(i)]));
  return true;
}

// --- Mending from the other name tree -------------------------------------------------

namespace {

// The entry of `other` that is the twin of target's entry `index`, as
// MergeNameTrees pairs them; -1 when it has none for sure.
int32_t TwinOf(TDirRecordStream& target, int32_t index, TDirRecordStream& other) {
  if (target.GetRecordCount() == other.GetRecordCount() && TwinsByPosition(target, other)) return index;
  return TwinsByContent(target, other)[size_t(index)];
}

// The directory in the other name tree of the folder whose first-tree
// extents from the root down are `chain`; 0 when the volume has one tree, or
// a folder on the way has no sure twin. The first tree is the one the
// volume was built from, as its root (chain[0]) says, whatever the reader
// would prefer now: a volume is read from one tree from its build on.
uint32_t TwinDirectory(TFolderSource& reader, const std::vector<uint32_t>& chain) {
  uint32_t twin = reader.GetRootDirectory(1);  // the primary root, beside a Joliet tree
  if (chain.empty() || !(chain[0] & efJoliet) || !HasExtent(twin) || (twin & efJoliet)) return 0;
  for (size_t level = 1; level < chain.size(); ++level) {
    std::unique_ptr<TDirRecordStream> mine, theirs;
    if (!ReadDirectory(0, chain[level - 1], reader, mine) || !ReadDirectory(0, twin, reader, theirs)) return 0;
    int32_t index = -1;
    for (int32_t i = 0; i < mine->GetRecordCount() && index < 0; ++i)
      if (IsFolder(*mine->Record(i)) && SameExtent(mine->Record(i)->Extent, chain[level])) index = i;
    const int32_t j = index < 0 ? -1 : TwinOf(*mine, index, *theirs);
    if (j < 0 || !IsFolder(*theirs->Record(j))) return 0;
    twin = theirs->Record(j)->Extent;
  }
  return twin;
}

// Whether a skipped record stands for the other tree's entry `o`: a file
// with data by its place and size (either byte order of each), anything
// else by its name and kind.
bool StandsFor(const TSkippedRecord& s, const TDirRecordStream& other, const TEntry& o) {
  if (!IsFolder(o) && o.Size != 0) {
    const uint32_t sector = ExtentSector(o.Extent);
    const auto size = uint64_t(o.Size);
    return (s.extentLE == sector || s.extentBE == sector) && (s.sizeLE == size || s.sizeBE == size);
  }
  return !s.name.empty() && bool(s.flags & 0x02) == IsFolder(o) && PlausibleTwins(s.name, other.Name(o), false);
}

}  // namespace

void MendFromOtherTree(TDirRecordStream& dir, uint32_t extent, const std::vector<uint32_t>& ancestors,
                       TFolderSource& reader) {
  const auto damagedPieces = [&] {
    for (int32_t i = 0; i < dir.GetRecordCount(); ++i)
      if (!IsFolder(*dir.Record(i)) && reader.PiecesOf(dir.Record(i)->Extent).damaged) return true;
    return false;
  };
  if (dir.Skipped == 0 && !damagedPieces()) return;
  std::vector<uint32_t> chain = ancestors;
  chain.push_back(extent);
  const uint32_t twin = TwinDirectory(reader, chain);
  std::unique_ptr<TDirRecordStream> theirs;
  // Reading the twin lets the reader place the pieces its records give.
  if (!HasExtent(twin) || !ReadDirectory(0, twin, reader, theirs)) return;
  const int32_t listed = dir.GetRecordCount();
  // The other tree's entries that no listed entry pairs with.
  std::vector<bool> paired(size_t(theirs->GetRecordCount()), false);
  const std::vector<int32_t> mate = listed == theirs->GetRecordCount() && TwinsByPosition(dir, *theirs)
                                        ? std::vector<int32_t>()
                                        : TwinsByContent(dir, *theirs);
  for (int32_t i = 0; i < listed; ++i) {
    const int32_t j = mate.empty() ? i : mate[size_t(i)];
    if (j >= 0) paired[size_t(j)] = true;
  }
  std::vector<TSkippedRecord> skipped = reader.SkippedRecords(extent);
  for (int32_t j = 0; j < theirs->GetRecordCount() && !skipped.empty(); ++j) {
    if (paired[size_t(j)]) continue;
    const TEntry& o = *theirs->Record(j);
    const auto match =
        std::find_if(skipped.begin(), skipped.end(), [&](const TSkippedRecord& s) { return StandsFor(s, *theirs, o); });
    if (match == skipped.end()) continue;
    skipped.erase(match);
    dir.Append(theirs->Get(j));
    dir.Offered.emplace_back(theirs->Name(o));
  }
  // Pieces the other tree placed make a file's size what its sound records say.
  for (int32_t i = 0; i < listed; ++i) {
    TEntry& e = *dir.Record(i);
    if (IsFolder(e)) continue;
    const TPiecesState pieces = reader.PiecesOf(e.Extent);
    if (!pieces.inPieces || !pieces.mended) continue;
    e.Size = pieces.size;
    dir.Mended.emplace_back(dir.Name(e));
  }
}

void PlaceLostFolders(TDirRecordStream& dir, uint32_t extent, const std::vector<TKnownFolder>& unlisted,
                      TFolderSource& reader) {
  if (dir.Skipped == 0 || unlisted.empty()) return;
  std::vector<TSkippedRecord> skipped = reader.SkippedRecords(extent);
  for (const TKnownFolder& folder : unlisted) {
    const uint32_t at = ExtentSector(folder.extentWord), at2 = HasExtent(folder.extent2) ? ExtentSector(folder.extent2) : 0;
    const auto names = [](const TSkippedRecord& s, uint32_t sector) {
      return sector != 0 && (s.extentLE == sector || s.extentBE == sector);
    };
    const auto lost = std::find_if(skipped.begin(), skipped.end(), [&](const TSkippedRecord& s) {
      return (s.flags & 0x02) && (names(s, at) || names(s, at2));
    });
    if (lost == skipped.end()) continue;
    // The other tree's record, offered in its place, names the other tree's
    // directory: the listing names the folder at both.
    TEntry* offered = nullptr;
    for (int32_t i = 0; i < dir.GetRecordCount() && !offered; ++i) {
      TEntry& e = *dir.Record(i);
      if (IsFolder(e) && (e.Extent & efJoliet) != (folder.extentWord & efJoliet) && !HasExtent(e.Extent2) &&
          PlausibleTwins(dir.Name(e), folder.name, false))
        offered = &e;
    }
    if (offered) {
      offered->Extent2 = offered->Extent;
      offered->Extent = folder.extentWord;
    } else {
      TDirRecord entry;
      ClearRecord(entry);
      entry.Extent = folder.extentWord;
      entry.Extent2 = folder.extent2;
      entry.Date = lost->date;
      entry.Size = lost->sizeLE == lost->sizeBE ? lost->sizeLE : 0;
      entry.Attributes = daFolder;
      entry.Name.Assign(folder.name);
      dir.Append(entry);
      dir.Placed.push_back(folder.name);
    }
    skipped.erase(lost);
  }
}

// --- Reading directories -------------------------------------------------------------

bool ReadDirectory(uint16_t tag, uint32_t extentWord, TFolderSource& reader,
                   std::unique_ptr<TDirRecordStream>& stream) {
  stream.reset();
  // The directory is closed however the reading ends.
  const TScopeExit close([&reader] { reader.CloseDirectory(); });
  if (reader.OpenDirectory(extentWord) != 0) return false;
  auto s = std::make_unique<TDirRecordStream>(tag);
  size_t entries = 0, nameBytes = 0;
  reader.OpenDirectorySize(entries, nameBytes);
  s->Reserve(entries, nameBytes);
  // Readers fill every field of an entry they give.
  TDirRecord entry;
  ClearRecord(entry);
  while (reader.NextEntry(entry)) s->Append(entry);
  s->Skipped = int32_t(reader.SkippedRecords(extentWord).size());
  // Listings of a subtree may be held together: no room left over in them.
  s->Trim();
  stream = std::move(s);
  return true;
}

uint8_t ReadFolderExtents(uint16_t tag, uint32_t extent, uint32_t secondExtent,
                          std::unique_ptr<TDirRecordStream>& stream, TFolderSource& reader,
                          const std::vector<uint32_t>* ancestors) {
  std::unique_ptr<TDirRecordStream> first;
  if (ReadDirectory(tag, extent, reader, first)) {
    if (HasExtent(secondExtent)) {
      std::unique_ptr<TDirRecordStream> other;
      if (ReadDirectory(tag, secondExtent, reader, other)) MergeNameTrees(*first, other.get());
    }
    if (ancestors) MendFromOtherTree(*first, extent, *ancestors, reader);
    stream = std::move(first);
    return frRead;
  }
  if (HasExtent(secondExtent) && ReadDirectory(tag, secondExtent, reader, stream)) return frOtherTree;
  stream.reset();
  return frUnreadable;
}

// --- Path records ----------------------------------------------------------------

namespace {

// Longest possible path table: the most records, each an 8-byte header with a
// 255-byte identifier and its padding byte.
constexpr uint64_t kMaxPathTableBytes = uint64_t(kMaxFolderRecords) * (8 + 255 + 1);

}  // namespace

// Lookups by extent are answered from two maps (first extent, second extent ->
// lowest record index), kept up to date as records are added; a walk over a
// volume of tens of thousands of folders would be quadratic otherwise.
struct TPathRecordExStream::TExtentIndex {
  std::unordered_map<uint32_t, int32_t> first, second;
  int32_t indexedCount = 0;

  static void Note(std::unordered_map<uint32_t, int32_t>& map, uint32_t extentWord, int32_t i) {
    if (ExtentSector(extentWord) == 0) return;
    auto [it, inserted] = map.try_emplace(ExtentPlace(extentWord), i);
    if (!inserted && i < it->second) it->second = i;
  }
};

TPathRecordExStream::TPathRecordExStream() : index_(std::make_unique<TExtentIndex>()) {
  recordSize_ = int32_t(sizeof(TPathRecordEx));
}

TPathRecordExStream::~TPathRecordExStream() {
  const int32_t count = GetRecordCount();
  for (int32_t i = 0; i < count; ++i) delete Record(i)->Directory;
}

TPathRecordEx* TPathRecordExStream::AppendRecord() {
  auto* r = static_cast<TPathRecordEx*>(TMemoryStreamEx::AppendRecord());
  std::memset(static_cast<void*>(r), 0, sizeof *r);
  return r;
}

void TPathRecordExStream::DeleteRecord(int32_t index) {
  TPathRecordEx* r = Record(index);
  if (!r) return;
  delete r->Directory;
  r->Directory = nullptr;
  TMemoryStreamEx::DeleteRecord(index);
  *index_ = TExtentIndex{};  // indexes behind it moved down
}

void TPathRecordExStream::SetDirectory(int32_t index, std::unique_ptr<TDirRecordStream> directory) {
  TPathRecordEx* r = Record(index);
  if (!r) return;
  delete r->Directory;
  r->Directory = directory.release();
}

void TPathRecordExStream::SetSecondExtent(int32_t index, uint32_t extentWord,
                                          std::string_view shortName) {
  TPathRecordEx* r = Record(index);
  if (!r) return;
  r->Extent2 = extentWord;
  r->ShortName.Assign(Utf8CutChars(shortName, kMaxShortNameChars));
  if (index < index_->indexedCount) TExtentIndex::Note(index_->second, extentWord, index);
}

uint8_t TPathRecordExStream::Find(uint32_t extentWord, int32_t& index) {
  index = -1;
  TExtentIndex& x = *index_;
  const int32_t count = GetRecordCount();
  if (x.indexedCount > count) {  // records were deleted: start over
    x = TExtentIndex{};
  }
  for (; x.indexedCount < count; ++x.indexedCount) {
    const TPathRecordEx* r = Record(x.indexedCount);
    TExtentIndex::Note(x.first, r->Extent, x.indexedCount);
    TExtentIndex::Note(x.second, r->Extent2, x.indexedCount);
  }
  if (ExtentSector(extentWord) == 0) return 3;
  const auto f = x.first.find(ExtentPlace(extentWord));
  const auto s = x.second.find(ExtentPlace(extentWord));
  const int32_t fi = f == x.first.end() ? INT32_MAX : f->second;
  const int32_t si = s == x.second.end() ? INT32_MAX : s->second;
  if (fi == INT32_MAX && si == INT32_MAX) return 3;
  index = std::min(fi, si);
  return fi <= si ? 0 : 1;
}

uint8_t FindPathRecordByExtent(TPathRecordExStream& stream, uint32_t extentWord, int32_t& index) {
  return stream.Find(extentWord, index);
}

std::string TPathRecordExStream::PathOf(int32_t index) {
  std::vector<std::string_view> names;
  const int32_t count = GetRecordCount();
  // Parents point backwards, so the chain is at most `count` long; the bound
  // also stops a damaged chain.
  for (int32_t i = index, steps = 0; i > 0 && i < count && steps < count; ++steps) {
    const TPathRecordEx* r = Record(i);
    names.push_back(r->Name.View());
    i = r->Parent == kNoParent ? 0 : int32_t(r->Parent);
  }
  std::string path = "\\";
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    path += *it;
    path += '\\';
  }
  return path;
}

std::unique_ptr<TPathRecordExStream> ParsePathTable(ByteSpan table, uint32_t tableSize, uint8_t kind,
                                                    bool bigEndian, TIsoNames primaryNames) {
  if (kind != 2 && kind != 3) return nullptr;
  auto stream = std::make_unique<TPathRecordExStream>();
  size_t pos = 0;
  for (int32_t index = 0; pos < tableSize; ++index) {
    if (index >= kMaxFolderRecords || !InBounds(table.size(), pos, 8)) return nullptr;
    // ECMA-119 9.4: identifier length, extended-attribute length, extent, parent number.
    const uint8_t idLength = table[pos];
    const uint32_t extent = bigEndian ? ReadBE32(table, pos + 2) : ReadLE32(table, pos + 2);
    const uint16_t parentNumber = bigEndian ? ReadBE16(table, pos + 6) : ReadLE16(table, pos + 6);
    pos += 8;
    if (extent > 0xFFFFFF) return nullptr;  // beyond what an extent word can hold
    TPathRecordEx* r = stream->AppendRecord();
    r->Extent = MakeExtentWord(extent, kind == 3 ? uint32_t(efJoliet) : 0u);
    if (index == 0) {
      // The root's identifier is one 0 byte, followed by a 0 padding byte.
      if (idLength != 1 || !InBounds(table.size(), pos, 2) || ReadLE16(table, pos) != 0)
        return nullptr;
      pos += 2;
      r->Parent = kNoParent;
      continue;
    }
    const uint32_t parent = uint16_t(parentNumber - 1);  // the table counts from 1
    if (parent >= uint32_t(index) || !InBounds(table.size(), pos, idLength)) return nullptr;
    // A name is read as the folder's own record gives it, so that the two
    // compare equal however long it is.
    if (kind == 3 && idLength % 2) return nullptr;
    r->Name.Assign(IsoIdentifierName(table.subspan(pos, idLength), kind == 3 ? TIsoNames::Joliet : primaryNames, true));
    pos += idLength + (kind == 3 ? 0 : idLength % 2);
    r->Parent = parent;
  }
  if (stream->GetRecordCount() == 0) return nullptr;  // not even a root
  return stream;
}

std::unique_ptr<TPathRecordExStream> TPathRecordExStream::ReadPathTable(TFolderSource& reader,
                                                                        uint8_t kind,
                                                                        bool bigEndian) {
  if (kind != 2 && kind != 3) return nullptr;
  uint32_t lTable = 0, mTable = 0, tableSize = 0;
  if (!reader.GetPathTableLocation(kind, lTable, mTable, tableSize)) return nullptr;
  const uint32_t first = ExtentSector(bigEndian ? mTable : lTable);
  if (first == 0 || tableSize == 0 || tableSize > kMaxPathTableBytes) return nullptr;
  const uint32_t sectors = (tableSize + kSectorBytes - 1) / kSectorBytes;
  // The table must lie inside the volume.
  const uint32_t end = reader.VolumeEndSector();
  if (end != 0 && (first >= end || sectors > end - first)) return nullptr;
  std::vector<uint8_t> bytes(size_t(sectors) * kSectorBytes);
  for (uint32_t i = 0; i < sectors; ++i)
    if (!IsReadOk(reader.ReadSectors(first + i, 1, bytes.data() + size_t(i) * kSectorBytes)))
      return nullptr;
  return ParsePathTable(bytes, tableSize, kind, bigEndian, reader.PrimaryNames());
}

namespace {

// The extent of the directory record at `pos` of a directory's first sector
// when it is a directory's record named by the one byte `id` (0 for ".", 1
// for "..", ECMA-119 6.8.2.2); nothing otherwise.
std::optional<uint32_t> DotRecordExtent(ByteSpan sector, size_t pos, uint8_t id) {
  // ECMA-119 9.1: length, extent (both byte orders) at 2, flags at 25,
  // identifier length at 32, identifier at 33.
  if (!InBounds(sector.size(), pos, 34)) return std::nullopt;
  const uint8_t length = sector[pos];
  if (length < 34 || !InBounds(sector.size(), pos, length)) return std::nullopt;
  if (!(sector[pos + 25] & 0x02) || sector[pos + 32] != 1 || sector[pos + 33] != id) return std::nullopt;
  const BothEndian32 extent = ReadBoth32(sector, pos + 2);
  if (extent.damaged) return std::nullopt;
  return extent.value;
}

// The subfolders one folder's records name, as the check of a path table
// gathers them: sound records by name and place, and the places a damaged
// record of a name may mean (either byte order of its extent).
struct TListedFolders {
  std::vector<std::pair<std::string, uint32_t>> sound;
  std::vector<std::tuple<std::string, uint32_t, uint32_t>> damaged;
  bool unread = false;  // a sector of the directory did not read: taken on trust
};

// Adds the folder records of one directory sector, from record `skip` on
// (the first sector begins with "." and ".."), read as the folder walk reads
// them: a record ends the sector at a zero length or one that crosses it.
void GatherFolderRecords(ByteSpan sector, TIsoNames names, int skip, TListedFolders& out) {
  for (size_t pos = 0; pos + 34 <= sector.size();) {
    const size_t length = sector[pos];
    if (length == 0 || pos + length > sector.size()) break;
    const size_t at = pos;
    pos += length;
    if (skip > 0) {
      --skip;
      continue;
    }
    const uint8_t flags = sector[at + 25];
    const size_t idLength = sector[at + 32];
    if (!(flags & 0x02) || (flags & 0x7C) || 33 + idLength > length) continue;
    const std::string name = IsoIdentifierName(sector.subspan(at + 33, idLength), names, true);
    const BothEndian32 extent = ReadBoth32(sector, at + 2);
    const BothEndian32 size = ReadBoth32(sector, at + 10);
    if (extent.damaged || size.damaged || extent.value == 0)
      out.damaged.emplace_back(name, ReadLE32(sector, at + 2), ReadBE32(sector, at + 6));
    else
      out.sound.emplace_back(name, extent.value);
  }
}

// Whether a folder's records name exactly its children in the table, each
// at its place; a child whose record is damaged counts when either byte
// order of that record names its place.
bool ChildrenAgree(TPathRecordExStream& table, const std::vector<int32_t>& children, TListedFolders& listed) {
  if (listed.unread) return true;
  std::vector<std::pair<std::string, uint32_t>> named;
  named.reserve(children.size());
  for (const int32_t c : children)
    named.emplace_back(std::string(table.Record(c)->Name.View()), ExtentSector(table.Record(c)->Extent));
  std::sort(named.begin(), named.end());
  std::sort(listed.sound.begin(), listed.sound.end());
  size_t k = 0;
  for (const auto& child : named) {
    // A record no child took: a folder the table leaves out, or names elsewhere.
    if (k < listed.sound.size() && listed.sound[k] < child) return false;
    if (k < listed.sound.size() && listed.sound[k] == child) {
      ++k;
      continue;
    }
    const bool damagedRecord = std::any_of(listed.damaged.begin(), listed.damaged.end(), [&](const auto& d) {
      return std::get<0>(d) == child.first && (std::get<1>(d) == child.second || std::get<2>(d) == child.second);
    });
    if (!damagedRecord) return false;  // not there, or named at another place
  }
  return k == listed.sound.size();
}

}  // namespace

bool PathTableAgrees(TPathRecordExStream& table, TFolderSource& source, uint32_t rootExtentWord) {
  const int32_t count = table.GetRecordCount();
  if (count == 0 || ExtentSector(table.Record(0)->Extent) != ExtentSector(rootExtentWord)) return false;
  const TIsoNames names = table.Record(0)->Extent & efJoliet ? TIsoNames::Joliet : source.PrimaryNames();
  // Each folder's first sector, once, in disc order.
  std::vector<std::pair<uint32_t, int32_t>> places;
  places.reserve(size_t(count));
  for (int32_t i = 0; i < count; ++i) places.emplace_back(ExtentSector(table.Record(i)->Extent), i);
  std::sort(places.begin(), places.end());
  const uint32_t end = source.VolumeEndSector();
  for (size_t k = 0; k < places.size(); ++k) {
    if (k > 0 && places[k - 1].first == places[k].first) return false;
    if (end != 0 && places[k].first >= end) return false;
  }
  std::vector<TListedFolders> listed(static_cast<size_t>(count));
  // The sectors of a directory after its first: (sector, folder index).
  std::vector<std::pair<uint32_t, int32_t>> later;
  // A folder's directory, whose first sector is `sector`, begins as the table
  // says it does; its records there are gathered.
  const auto begins = [&](ByteSpan sector, uint32_t place, int32_t index) {
    const TPathRecordEx* r = table.Record(index);
    const uint32_t parent = r->Parent == kNoParent ? place : ExtentSector(table.Record(int32_t(r->Parent))->Extent);
    const std::optional<uint32_t> self = DotRecordExtent(sector, 0, 0);
    if (!self || *self != place) return false;
    // xorriso's Joliet directories name themselves as their parents: that
    // says nothing against the table, a third place does.
    const std::optional<uint32_t> up = DotRecordExtent(sector, sector[0], 1);
    if (!up || (*up != parent && *up != place)) return false;
    GatherFolderRecords(sector, names, 2, listed[size_t(index)]);
    const BothEndian32 length = ReadBoth32(sector, 10);
    const uint64_t sectors = length.damaged ? 1 : (uint64_t(length.value) + kSectorBytes - 1) / kSectorBytes;
    const uint64_t last = std::min<uint64_t>(uint64_t(place) + std::max<uint64_t>(sectors, 1),
                                             end != 0 ? uint64_t(end) : uint64_t(UINT32_MAX));
    for (uint64_t s = uint64_t(place) + 1; s < last; ++s) later.emplace_back(uint32_t(s), index);
    return true;
  };
  // Only the sectors a probe read are looked at, so the buffer is not
  // cleared: a page of it is taken only when a probe first fills it.
  constexpr size_t kRunBytes = size_t(kProbeRunSectors) * kSectorBytes;
  const auto runRoom = std::make_unique_for_overwrite<uint8_t[]>(kRunBytes);
  uint8_t* const run = runRoom.get();
  int failures = 0;
  // Reads the sectors of `at` (in disc order) in probes of up to
  // kProbeRunSectors, handing each sector read to `take` and each that does
  // not read to `unread`; false as soon as `take` is.
  const auto probe = [&](const std::vector<std::pair<uint32_t, int32_t>>& at, auto&& take, auto&& unread) {
    for (size_t k = 0, next = 0; k < at.size(); k = next) {
      const uint32_t first = at[k].first;
      next = k + 1;
      while (next < at.size() && at[next].first - first < kProbeRunSectors) ++next;
      const uint32_t sectors = at[next - 1].first - first + 1;
      if (failures < kPathTableProbeFailures && IsReadOk(source.ProbeSectors(first, sectors, run))) {
        for (size_t i = k; i < next; ++i)
          if (!take(ByteSpan(run, kRunBytes).subspan(size_t(at[i].first - first) * kSectorBytes, kSectorBytes),
                    at[i].first, at[i].second))
            return false;
        continue;
      }
      // Sector by sector, to learn which do not read.
      for (size_t i = k; i < next; ++i) {
        if (failures >= kPathTableProbeFailures || !IsReadOk(source.ProbeSectors(at[i].first, 1, run))) {
          ++failures;
          unread(at[i].second);
          continue;
        }
        if (!take(ByteSpan(run, kRunBytes).first(kSectorBytes), at[i].first, at[i].second)) return false;
      }
    }
    return true;
  };
  // A directory whose sector does not read is taken as the table gives it.
  const auto trust = [&](int32_t index) { listed[size_t(index)].unread = true; };
  if (!probe(places, begins, trust)) return false;
  std::sort(later.begin(), later.end());
  if (!probe(
          later,
          [&](ByteSpan sector, uint32_t, int32_t index) {
            GatherFolderRecords(sector, names, 0, listed[size_t(index)]);
            return true;
          },
          trust))
    return false;
  // Every folder's records name its children in the table, and no others.
  std::vector<std::vector<int32_t>> children(static_cast<size_t>(count));
  for (int32_t i = 1; i < count; ++i)
    if (const uint32_t parent = table.Record(i)->Parent; parent < uint32_t(count))
      children[parent].push_back(i);
  for (int32_t i = 0; i < count; ++i)
    if (!ChildrenAgree(table, children[size_t(i)], listed[size_t(i)])) return false;
  return true;
}

bool TPathRecordExStream::ReadFromRoot(TFolderSource& reader, bool withSecondTree,
                                       const TFolderReadProc& callback) {
  // Record 0 must be the root.
  if (GetRecordCount() != 0) return false;
  TPathRecordEx* root = AppendRecord();
  root->Extent = reader.GetRootDirectory(0);
  root->Extent2 = withSecondTree ? reader.GetRootDirectory(1) : 0;
  root->Parent = kNoParent;
  return ReadFolders(reader, callback);
}

bool TPathRecordExStream::WalkFolder(int32_t current, TFolderSource& reader, uint8_t& readResult) {
  TPathRecordEx* self = Record(current);
  if (self->Extent & efFolderRead) {
    readResult = frRead;
  } else {
    std::unique_ptr<TDirRecordStream> dir;
    std::vector<uint32_t> ancestors;
    // Parents come before their children.
    for (int32_t i = current; i > 0;) {
      const uint32_t parent = Record(i)->Parent;
      i = parent == kNoParent || int32_t(parent) >= i ? 0 : int32_t(parent);
      ancestors.insert(ancestors.begin(), Record(i)->Extent);
    }
    readResult = ReadFolderExtents(uint16_t(current), self->Extent, self->Extent2, dir, reader, &ancestors);
    if (dir) {
      dir->BuildIndexes();
      SetDirectory(current, std::move(dir));
    }
  }
  TDirRecordStream* dir = Record(current)->Directory;
  if (!dir) return true;
  dir->BuildIndexes();
  for (int32_t k = 0; k < dir->FolderCount; ++k) {
    const TEntry* entry = dir->GetFolderRecord(k);
    const std::string_view name = Utf8CutChars(dir->Name(*entry), kMaxFolderNameChars);
    int32_t found;
    switch (Find(entry->Extent, found)) {
      case 0: {
        if (found <= current && IsOnPath(found, current)) {
          // The folder or one of its parents again, inside itself: a loop.
          // It is kept, to be said unreadable, and not walked.
          if (!AppendChild(current, *entry, name, dir->ShortName(*entry))) return false;
          break;
        }
        const TPathRecordEx* r = Record(found);
        if (found <= current || r->Parent != uint32_t(current) || r->Name.View() != name)
          return false;
        if (HasExtent(entry->Extent2)) {
          if (!HasExtent(r->Extent2))
            SetSecondExtent(found, entry->Extent2, dir->ShortName(*entry));
          else if (!SameExtent(r->Extent2, entry->Extent2))
            return false;
        }
        break;
      }
      case 1: {
        const TPathRecordEx* r = Record(found);
        if (found <= current || r->Parent != uint32_t(current) ||
            r->ShortName.View() != Utf8CutChars(dir->Name(*entry), kMaxShortNameChars))
          return false;
        break;
      }
      default: {
        int32_t other;
        if (Find(entry->Extent2, other) != 3) break;
        if (!AppendChild(current, *entry, name, dir->ShortName(*entry))) return false;
        break;
      }
    }
  }
  return true;
}

bool TPathRecordExStream::AppendChild(int32_t parent, const TEntry& entry, std::string_view name,
                                      std::string_view shortName) {
  if (GetRecordCount() >= kMaxFolderRecords) return false;
  // Appending may move this stream's records; `entry` and `name` lie in the
  // folder's listing, another stream, and stay where they are.
  TPathRecordEx* added = AppendRecord();
  added->Extent = entry.Extent;
  added->Extent2 = entry.Extent2;
  added->Name.Assign(name);
  added->ShortName.Assign(shortName);
  added->Parent = uint32_t(parent);
  return true;
}

bool TPathRecordExStream::IsOnPath(int32_t ancestor, int32_t index) {
  // Parents come before their children, so the chain only goes down.
  for (int32_t i = index; i >= ancestor && i < GetRecordCount();) {
    if (i == ancestor) return true;
    const uint32_t parent = Record(i)->Parent;
    if (parent == kNoParent || int32_t(parent) >= i) return false;
    i = int32_t(parent);
  }
  return false;
}

bool TPathRecordExStream::IsLoop(int32_t index) {
  // Only a loop's record shares its place with a record before it.
  int32_t first = -1;
  return index > 0 && Find(Record(index)->Extent, first) != 3 && first < index;
}

bool TPathRecordExStream::ReadFolders(TFolderSource& reader, const TFolderReadProc& callback) {
  // Records appended while a folder is walked are walked in turn: breadth first.
  for (int32_t current = 0; current < GetRecordCount(); ++current) {
    // A folder whose record names no place, or found inside itself, is
    // kept and reported unreadable.
    uint8_t readResult = frUnreadable;
    if (HasExtent(Record(current)->Extent) && !IsLoop(current) && !WalkFolder(current, reader, readResult))
      return false;
    if (callback && !callback(-1, Record(current)->Extent, PathOf(current), readResult))
      return false;
  }
  return true;
}

}  // namespace vt
