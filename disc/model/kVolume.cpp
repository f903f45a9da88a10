/*
 * Holds one volume's model: header strings, a folder tree, and per-folder listings kept as packed
 * file records and name lines, indexed by tree node. The model is built from the disc, either from
 * the preferred tree's path table or by walking folders from the root, or it is loaded from a
 * short image file. Folder listings are read later, one folder at a time or a whole subtree, and
 * stored through StoreFolderListing, which also keeps the high size words and damage notes per
 * node. Listing calls decode the stored strings into record streams for collections and filters. A
 * build must run StartBuild before any listing is stored, and a loaded image's table-form creators
 * are turned into string form before new listings are written into them.
 */
#include "disc/model/kVolume.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <unordered_set>

#include "disc/model/kSort.h"
#include "foundation/kHelpContexts.h"
#include "foundation/kMsgService.h"
#include "foundation/kOptions.h"
#include "foundation/kSysUtil.h"

namespace vt {

namespace {

// Turns CR and LF into "_" so that a string written as one CR LF line (a volume string or a cut
// name) comes back as one line from SplitLines.
std::string LineSafe(std::string s) {
  for (char& c : s)
    if (c == '\r' || c == '\n') c = '_';
  return s;
}

// Flags (4 bytes at 0), Size (8 at 4) and CreationTime (8 at 12) make the 20 fixed bytes that come
// before the text lines of the volume chunk.
constexpr size_t kVolumeFixedBytes = 20;

// Rebuilds the word from its sector and its efJoliet bit alone, so the length bits and the read
// and hidden marks are dropped; a word with no extent gives 0.
uint32_t CleanExtent(uint32_t extentWord) {
  return HasExtent(extentWord) ? MakeExtentWord(ExtentSector(extentWord), extentWord & efJoliet) : 0;
}

// Keeps the high 16 bits of id and puts node in the low 16, where every lookup here finds the
// node: id 0x00030005 with node 7 gives 0x00030007.
TFolderId NodeId(TFolderId id, uint16_t node) { return TFolderId((uint32_t(id) & 0xFFFF0000u) | node); }

}  // namespace

// --- TVolumeSection ---------------------------------------------------------------

int32_t TVolumeSection::BuildFromReader(TVolumeDisc& disc) {
  const TVolumeInfo info = disc.GetVolumeInfo();
  Flags = 0;
  Size = info.volumeBytes;
  CreationTime = info.creationTime;
  Strings = {info.volumeLabel,   info.volumeLabel,   info.publisher,    info.preparer,
             info.application,   info.copyrightFile, info.abstractFile, info.bibliographicFile};
  return 1;
}

// A chunk of 20 bytes or fewer holds no text and is refused. The reader is rewound first so the
// read starts at the fixed fields whatever was read before.
bool TVolumeSection::ReadFrom(TSectionReader& reader) {
  const int64_t size = reader.DataSize();
  if (size <= int64_t(kVolumeFixedBytes)) return false;
  std::vector<uint8_t> data(static_cast<size_t>(size));
  reader.Rewind();
  reader.ReadData(data.data(), size);
  Flags = int32_t(ReadLE32(data, 0));
  Size = int64_t(ReadLE64(data, 4));
  CreationTime = ReadLE64(data, 12);
  Strings = SplitLines(std::string_view(reinterpret_cast<const char*>(data.data()) + kVolumeFixedBytes,
                                        data.size() - kVolumeFixedBytes));
  // Fewer than two lines means there is no display label and no volume label, so the header is
  // refused.
  return Strings.size() >= 2;
}

void TVolumeSection::WriteTo(TSectionWriter& writer) const {
  uint8_t fixed[kVolumeFixedBytes];
  MutableByteSpan s(fixed, sizeof fixed);
  WriteLE32(s, 0, uint32_t(Flags));
  WriteLE64(s, 4, uint64_t(Size));
  WriteLE64(s, 12, CreationTime);
  writer.WriteData(fixed, sizeof fixed);
  std::string text;
  // Each string is written as one CR LF line, with its line breaks made "_" by LineSafe, so that
  // ReadFrom splits the text back into the same strings.
  for (const auto& line : Strings) text += LineSafe(line) + "\r\n";
  writer.WriteData(text.data(), int64_t(text.size()));
}

void TVolumeSection::SetDisplayLabel(const std::string& text) {
  // An empty header has no display line and is left as it is.
  if (!Strings.empty()) Strings[0] = text;
}

std::string TVolumeSection::GetLine(int index) const {
  // An index outside the lines gives an empty string rather than failing.
  if (index < 0 || size_t(index) >= Strings.size()) return {};
  // Shortened with Utf8CutChars to 255.
  return std::string(Utf8CutChars(Strings[size_t(index)], 255));
}

// --- Listings -------------------------------------------------------------------------

namespace {

// Reads a compact listing one found-file record at a time.
class TListingCursor {
 public:
  // The cursor is valid only when the record bytes are a whole number of packed records and the
  // names text has exactly one line per record. High size words are used only when there is
  // exactly one per record; otherwise every size keeps its upper 32 bits at zero.
  TListingCursor(TFolderId id, std::string_view records, std::string_view names,
                 const std::vector<uint32_t>* highSizes)
      : id_(id), bytes_(reinterpret_cast<const uint8_t*>(records.data()), records.size()), names_(names) {
    if (records.size() % TPackedFileRecord::kBytes != 0) return;
    count_ = records.size() / TPackedFileRecord::kBytes;
    valid_ = CountLines(names) == count_;
    highSizes_ = highSizes && highSizes->size() == count_ ? highSizes : nullptr;
  }

  // Whether the names text holds one line per record.
  bool Valid() const { return valid_; }
  // An invalid listing reports no files.
  size_t Count() const { return valid_ ? count_ : 0; }

  // The next file into r, cleared first; false after the last.
  bool Next(TDirRecordEx& r) {
    std::string_view line;
    // Stops after the last record, and also when the names text runs out of lines first.
    if (!valid_ || at_ >= count_ || !NextLine(names_, linePos_, line)) return false;
    ClearRecord(r);
    const TPackedFileRecord p = TPackedFileRecord::ReadFrom(bytes_, at_ * TPackedFileRecord::kBytes);
    r.Flags = p.ExtentWord;
    // The packed record holds the low 32 bits of the size, and the high words vector holds the
    // upper 32 for the same index: low 0x10 with high word 1 gives 0x100000010.
    r.Size = int64_t(p.Size) | (highSizes_ ? int64_t((*highSizes_)[at_]) << 32 : 0);
    r.Date = p.Date;
    r.ParentId = id_;
    r.FolderId = kNoFolderId;
    // The efShortNameLength bits tell how many leading characters of the line are the 8.3 name,
    // clamped to the line length. With 12 and the line "README~1.TXTReadme file.txt", ShortName is
    // "README~1.TXT" and Name is the rest.
    const size_t length = std::min<size_t>(p.ExtentWord & efShortNameLength, line.size());
    if (length) {
      r.Name.Assign(line.substr(length));
      r.ShortName.Assign(line.substr(0, length));
    } else {
      r.Name.Assign(line);
      // When no 8.3 name leads, a name of at most 12 characters gets its upper-cased form as the
      // short name; a longer one gets none.
      if (Utf8CutChars(line, 12).size() == line.size()) r.ShortName.Assign(UpperCaseName(line));
    }
    ++at_;
    return true;
  }

  // Passes over the next n files without making records of them; false
  // when fewer are left.
  bool Skip(size_t n) {
    // at_ moves with each line passed, so the next Next reads the packed record that matches the
    // next line.
    std::string_view line;
    for (; n > 0; --n, ++at_)
      if (!valid_ || at_ >= count_ || !NextLine(names_, linePos_, line)) return false;
    return true;
  }

 private:
  TFolderId id_;
  ByteSpan bytes_;
  std::string_view names_;
  const std::vector<uint32_t>* highSizes_ = nullptr;
  size_t count_ = 0;
  bool valid_ = false;
  size_t at_ = 0;
  size_t linePos_ = 0;
};

// The files of a compact listing that pass the filter, appended to out with
// the spare-record idiom; -1, appending nothing, when the filter wants no
// files or the names text does not hold one line per record.
int64_t AppendFileRecords(TDirRecordExStream& out, TFolderId id, const TFileCollectionFilter* filter,
                          std::string_view records, std::string_view names,
                          const std::vector<uint32_t>* highSizes) {
  // With no filter there is no limit; a filter caps the files appended at its MaxCount.
  int64_t limit = INT64_MAX;
  if (filter) {
    if (filter->MaxCount <= 0 || !filter->FilesWanted()) return -1;
    limit = filter->MaxCount;
  }
  TListingCursor cursor(id, records, names, highSizes);
  if (!cursor.Valid()) return -1;
  // Room for the files that can be kept plus the one spare record.
  out.Reserve(int64_t(std::min<uint64_t>(cursor.Count(), uint64_t(limit))) + 1);
  const int32_t before = out.GetRecordCount();
  // The spare record is filled by Next. It is kept only when it passes the filter, and then a new
  // spare is appended. One that fails is refilled on the next pass, because Next clears it first.
  TDirRecordEx* r = out.AppendRecord();
  while (limit > 0 && cursor.Next(*r)) {
    if (filter && !filter->Matches(*r)) continue;
    --limit;
    r = out.AppendRecord();
  }
  // The last spare is never a file and is always removed.
  out.DeleteRecord(out.GetRecordCount() - 1);
  // The count of files kept, which may be 0 for a valid listing.
  return out.GetRecordCount() - before;
}

}  // namespace

std::unique_ptr<TDirRecordExStream> ListFileRecords(TFolderId id, const TFileCollectionFilter* filter,
                                                    std::string_view records, std::string_view names,
                                                    const std::vector<uint32_t>* highSizes) {
  auto out = std::make_unique<TDirRecordExStream>();
  // Null when the filter wants no files or the listing is invalid; a valid listing with no match
  // gives an empty stream.
  if (AppendFileRecords(*out, id, filter, records, names, highSizes) < 0) return nullptr;
  return out;
}

// --- TVolume ----------------------------------------------------------------------------

TVolume::TVolume() : header_(std::make_unique<TVolumeSection>()) {}

TVolume::~TVolume() { Clear(); }

// Leaves disc_ and mode_ as they are. The header becomes an empty section rather than null, so
// header calls still work after a clear.
void TVolume::Clear() {
  header_ = std::make_unique<TVolumeSection>();
  tree_.reset();
  records_.reset();
  names_.reset();
  riff_.reset();
  imagePath_.clear();
  highSizes_.clear();
  damage_.clear();
}

void TVolume::AttachReader(TVolumeDisc* disc) {
  disc_ = disc;
  // Without a tree, the disc is read at once, and a disc the tree cannot be built from is let go
  // (BuildFromDisc has already cleared the model).
  if (disc && !tree_ && BuildFromDisc(*disc) != TVolumeBuild::Built) disc_ = nullptr;
}

void TVolume::StartBuild(TVolumeDisc& disc) {
  // Any earlier tree or loaded image is dropped first. Both creators start empty in string form
  // with the FREC and FNAM ids, and their counts are set once the tree is known.
  Clear();
  disc_ = &disc;
  records_ = std::make_unique<TSectionCreator>(kFileRecordsChunk, kPackedChunk);
  names_ = std::make_unique<TSectionCreator>(kFileNamesChunk, kPackedChunk);
  header_->BuildFromReader(disc);
}

TVolumeBuild TVolume::BuildFromDisc(TVolumeDisc& disc) {
  // A lambda so that every early return passes through the one Clear below on failure.
  const TVolumeBuild result = [&] {
    StartBuild(disc);
    // Without the path table option, or on a disc that is not ISO 9660, the caller is told to read
    // folders instead.
    if (!UsePathTable() || !disc.IsIso9660()) return TVolumeBuild::NoPathTable;
    // The tree that names the volume's folders and files is the reader's
    // preferred one, asked once: the path table of that tree, or its
    // folders read from its root.
    const uint32_t root = disc.GetRootDirectory(0);
    // The path table read is chosen by whether the preferred root extent carries efJoliet.
    const uint8_t kind = root & efJoliet ? 3 : 2;
    std::unique_ptr<TPathRecordExStream> records;
    try {
      records = TPathRecordExStream::ReadPathTable(disc, kind, IsBigEndianPathTable());
      // A table that names other places than the folders' own cannot be
      // used any more than one that cannot be read: the folders are read
      // from the root instead.
      if (records && !PathTableAgrees(*records, disc, root)) records.reset();
    } catch (const EStreamError&) {
      return TVolumeBuild::ReadFailed;
    }
    if (!records) return TVolumeBuild::NoPathTable;
    tree_ = std::make_unique<TTreeSection>();
    if (!tree_->BuildFromPathRecords(*records)) return TVolumeBuild::NoTree;
    // One string slot per node in both creators, so a node index addresses its listing.
    records_->SetCount(tree_->GetCount());
    names_->SetCount(tree_->GetCount());
    return TVolumeBuild::Built;
  }();
  if (result != TVolumeBuild::Built) Clear();
  return result;
}

TVolumeBuild TVolume::BuildFromFolderReading(TVolumeDisc& disc, const TFolderReadProc& readProc) {
  const TVolumeBuild result = [&] {
    StartBuild(disc);
    try {
      auto records = std::make_unique<TPathRecordExStream>();
      // While the walk runs, mode_ 1 and pathRecords_ let GetSubtreeCount answer the callback with
      // the number of folders found so far.
      mode_ = 1;
      pathRecords_ = records.get();
      // A walk stopped by the callback or by damage still gives the folders found.
      records->ReadFromRoot(disc, false, readProc);
      mode_ = 0;
      pathRecords_ = nullptr;
      tree_ = std::make_unique<TTreeSection>();
      if (!tree_->BuildFromPathRecords(*records)) return TVolumeBuild::NoTree;
      records_->SetCount(tree_->GetCount());
      names_->SetCount(tree_->GetCount());
      const int32_t count = records->GetRecordCount();
      // Each path record that holds its folder's listing is matched to its node by extent, tagged
      // with it and stored; a record whose extent names no node is passed over.
      for (int32_t i = 0; i < count; ++i) {
        TPathRecordEx* r = records->Record(i);
        if (!r->Directory) continue;
        const uint16_t node = tree_->FindNodeByExtent(r->Extent);
        if (node == kNoNode) continue;
        r->Directory->Tag = node;
        StoreFolderListing(r->Directory, nullptr);
      }
      return TVolumeBuild::Built;
    } catch (const EStreamError&) {
      // Reset here too, so that GetSubtreeCount goes back to the tree after a failed walk.
      mode_ = 0;
      pathRecords_ = nullptr;
      return TVolumeBuild::ReadFailed;
    }
  }();
  if (result != TVolumeBuild::Built) Clear();
  return result;
}

void TVolume::EnsureStringForm() {
  // A loaded image reads listings from its file; folders read from the disc
  // later need the string form to be stored.
  for (auto* creator : {&records_, &names_}) {
    // Only table-form creators, read out of a loaded image's file, need converting; string-form
    // ones are left as they are.
    if (!*creator || !(*creator)->IsTableForm()) continue;
    const int32_t count = (*creator)->GetCount();
    std::vector<std::string> strings;
    if (count > 0) (*creator)->ReadStrings(0, count, &strings);
    // Keeps exactly one string per node even when fewer strings were read, so node indexes stay
    // valid in the fresh creator.
    strings.resize(size_t(count));
    auto fresh = std::make_unique<TSectionCreator>((*creator)->Header().id, kPackedChunk);
    for (int32_t i = 0; i < count; ++i) fresh->SetString(i, strings[size_t(i)]);
    *creator = std::move(fresh);
  }
}

bool TVolume::StoreFolderListing(TDirRecordStream* dir, TDirRecordStream* other) {
  // Nothing can be stored before StartBuild or a load has made the tree and both creators.
  if (!tree_ || !records_ || !names_) return false;
  // A second tree that does not pair with the first is left out, as when
  // one folder is read.
  if (dir && other)
    MergeNameTrees(*dir, other);
  else if (!dir)
    dir = other;
  // The listing's Tag must be a node of the tree.
  if (!dir || dir->Tag >= tree_->GetCount()) return false;
  // ApplyDirectoryDetails works on an indexed listing, so the indexes are built first.
  dir->BuildIndexes();
  // A listing that does not fit the tree is not kept: the folder stays unread.
  if (!tree_->ApplyDirectoryDetails(*dir)) return false;
  // Must come before SetString: a loaded image's creators are table form.
  EnsureStringForm();
  const uint16_t node = dir->Tag;
  records_->SetString(node, std::string(dir->PackedFiles.begin(), dir->PackedFiles.end()));
  // The names text moves into the creator and is cleared in dir, so it is not held twice.
  names_->SetString(node, std::move(dir->NamesText));
  dir->NamesText.clear();
  std::vector<uint32_t> highs;
  // The high words vector is made only at the first file of 4 GiB or more, sized to FileCount, and
  // zero for the other files; a 5 GiB file (0x140000000) gets high word 1.
  for (int32_t i = 0; i < dir->FileCount; ++i) {
    const uint64_t size = uint64_t(dir->Record(dir->FileIndex[size_t(i)])->Size);
    if (size >> 32) {
      highs.resize(size_t(dir->FileCount));
      highs[size_t(i)] = uint32_t(size >> 32);
    }
  }
  // A listing with no large file drops any high words an earlier listing of the node left.
  if (highs.empty())
    highSizes_.erase(node);
  else
    highSizes_[node] = std::move(highs);
  NoteDamage(node, *dir);
  return true;
}

void TVolume::NoteDamage(uint16_t node, const TDirRecordStream& dir) {
  // A listing with nothing skipped, offered, mended, placed or cut removes any damage note the
  // node had.
  if (dir.Skipped == 0 && dir.Offered.empty() && dir.Mended.empty() && dir.Placed.empty() && dir.Cut.empty()) {
    damage_.erase(node);
    return;
  }
  // Whether it was said stays as it is.
  TFolderDamage& damage = damage_[node];
  // damage_[node] makes a new note when there is none; the fields copied here replace those of an
  // earlier read.
  damage.skipped = dir.Skipped;
  damage.offered = dir.Offered;
  damage.mended = dir.Mended;
  damage.placed = dir.Placed;
  damage.cut = dir.Cut;
}

std::vector<uint32_t> TVolume::AncestorExtents(uint16_t node) const {
  std::vector<uint32_t> chain;
  if (!tree_ || node >= tree_->GetCount()) return chain;
  // Parents come before their children in the tree.
  for (uint16_t n = node; n != 0;) {
    const uint16_t parent = tree_->Nodes()[n].Parent;
    // A parent at or after its child breaks pre-order, and the links are then not followed.
    if (parent >= n) return {};
    chain.insert(chain.begin(), CleanExtent(tree_->Nodes()[parent].ExtentWord));
    n = parent;
  }
  return chain;
}

std::vector<TKnownFolder> TVolume::UnlistedChildren(uint16_t node, TDirRecordStream& dir) const {
  std::vector<TKnownFolder> unlisted;
  // Children are looked for only when the listing lost records; a listing with none skipped names
  // them all.
  if (dir.Skipped == 0 || !tree_) return unlisted;
  for (const uint16_t c : tree_->ChildrenNotListed(node, dir)) {
    const TFolderNode& n = tree_->Nodes()[c];
    // Each child is given with its clean extents in both trees and its long name.
    unlisted.push_back({CleanExtent(n.ExtentWord), CleanExtent(n.Extent2), tree_->GetLongName(c)});
  }
  return unlisted;
}

const TFolderDamage* TVolume::FolderDamage(uint16_t node) const {
  const auto it = damage_.find(node);
  return it == damage_.end() ? nullptr : &it->second;
}

const TFolderDamage* TVolume::TakeUnsaidDamage(uint16_t node) {
  const auto it = damage_.find(node);
  // Each note is handed out once; later calls give null until NoteDamage clears the note, since a
  // new note of the same node keeps said.
  if (it == damage_.end() || it->second.said) return nullptr;
  it->second.said = true;
  return &it->second;
}

std::vector<uint16_t> TVolume::DamagedFolders() const {
  std::vector<uint16_t> nodes;
  for (const auto& [node, damage] : damage_) nodes.push_back(node);
  // Node order, whatever order the map holds them in.
  std::sort(nodes.begin(), nodes.end());
  return nodes;
}

std::string TVolume::OtherTreeName() const {
  // The tree the root does not use: a root in the Joliet tree gives "ISO 9660"; a root in the
  // other tree, or no tree, gives "Joliet".
  return tree_ && tree_->GetCount() > 0 && (tree_->Nodes()[0].ExtentWord & efJoliet) ? "ISO 9660" : "Joliet";
}

std::string FolderDamageText(const std::string& path, const TFolderDamage& damage, const std::string& otherTree) {
  const auto names = [](const std::vector<std::string>& list) {
    std::string text;
    for (size_t i = 0; i < list.size(); ++i) text += (i ? ", " : "") + list[i];
    return text;
  };
  std::vector<std::string> lines;
  // One line for each kind of damage the note holds, always in this order; a note with nothing
  // gives empty text.
  if (damage.skipped > 0)
    lines.push_back("The folder " + path + " holds " + std::to_string(damage.skipped) + " damaged " +
                    (damage.skipped == 1 ? "record" : "records") +
                    ", left out: what a damaged record names is not listed or copied from it.");
  if (!damage.offered.empty())
    lines.push_back("The " + otherTree + " names hold sound records of " + names(damage.offered) +
                    ", listed and copied as they give them.");
  if (!damage.placed.empty())
    lines.push_back("The path table names " + names(damage.placed) + " in the folder " + path +
                    ": listed as the table gives " + (damage.placed.size() == 1 ? "it." : "them."));
  if (!damage.mended.empty())
    lines.push_back("Pieces of " + names(damage.mended) + " in the folder " + path + " are placed by their " +
                    otherTree + " records.");
  if (!damage.cut.empty()) {
    // Names that meet once cut are one name here.
    std::vector<std::string> unique;
    for (const std::string& name : damage.cut)
      if (std::find(unique.begin(), unique.end(), name) == unique.end()) unique.push_back(name);
    // The count covers every cut entry, duplicates too, while the list names each name once: cut
    // {"A", "A"} gives "2 entries ... (A)".
    const bool one = damage.cut.size() == 1;
    const std::string chars = std::to_string(kMaxFileNameChars);
    lines.push_back("The folder " + path + " holds " + std::to_string(damage.cut.size()) +
                    (one ? " entry whose name is" : " entries whose names are") + " longer than " + chars +
                    " characters: listed and copied under " + (one ? "its" : "their") + " first " + chars + " (" +
                    names(unique) + ").");
  }
  std::string text;
  // Lines are joined with "^^" and none is put before the first.
  for (const std::string& line : lines) text += (text.empty() ? "" : "^^") + line;
  return text;
}

bool TVolume::ReadFolder(uint16_t node, const TFolderReadProc& readProc) {
  // True for any node of the tree, read or not; the outcome goes to the callback, whose answer is
  // not used.
  if (!tree_ || node >= tree_->GetCount()) return false;
  TFolderNode& n = *tree_->GetNode(node);
  uint8_t readResult = frRead;
  // A folder read before is reported as read without reading it again.
  if (!(n.ExtentWord & efFolderRead)) {
    // A damaged folder is not read; a listing that does not fit the tree
    // is as good as none. Either way the folder has no listing.
    std::unique_ptr<TDirRecordStream> dir;
    readResult = frUnreadable;
    const std::vector<uint32_t> ancestors = AncestorExtents(node);
    // With no disc, or a damaged folder, the result stays frUnreadable.
    if (disc_ && !tree_->IsDamaged(node))
      readResult =
          ReadFolderExtents(node, CleanExtent(n.ExtentWord), CleanExtent(n.Extent2), dir, *disc_, &ancestors);
    if (dir) PlaceLostFolders(*dir, CleanExtent(n.ExtentWord), UnlistedChildren(node, *dir), *disc_);
    // A listing the tree refuses leaves the folder unread.
    if (dir && !StoreFolderListing(dir.get(), nullptr)) readResult = frUnreadable;
  }
  if (readProc) readProc(int16_t(node), tree_->GetExtentWord(node), tree_->GetPath(node), readResult);
  return true;
}

namespace {

// One read of one node's directory in one tree; second marks the other tree's extent.
struct TReadRequest {
  uint16_t node;
  bool second;
  uint32_t extent;
};

// Positive when b's sector is higher than a's, negative when it is lower, zero when they are
// equal; used by MergeSortIndices over request indexes.
int CompareRequestSectors(void* context, int32_t a, int32_t b) {
  const auto* r = static_cast<const std::vector<TReadRequest>*>(context);
  const uint32_t sa = ExtentSector((*r)[size_t(a)].extent), sb = ExtentSector((*r)[size_t(b)].extent);
  return sb > sa ? 1 : (sb < sa ? -1 : 0);
}

}  // namespace

bool TVolume::ReadSubtree(uint16_t node, const TFolderReadProc& readProc) {
  if (!tree_ || node >= tree_->GetCount()) return false;
  // In pre-order a node's subtree is the run of nodes that starts at it and spans GetSubtreeCount
  // nodes.
  const int32_t end = node + tree_->GetSubtreeCount(node);
  std::vector<TReadRequest> requests;
  std::unordered_map<uint16_t, size_t> firstRequest;  // node -> its first tree's request
  for (int32_t i = node; i < end; ++i) {
    const TFolderNode& n = *tree_->GetNode(uint16_t(i));
    // Folders read before, and damaged ones, are reported at once.
    if ((n.ExtentWord & efFolderRead) || tree_->IsDamaged(uint16_t(i))) {
      const uint8_t result = n.ExtentWord & efFolderRead ? frRead : frUnreadable;
      // A callback that returns false ends the whole run with false.
      if (readProc && !readProc(int16_t(i), n.ExtentWord, tree_->GetPath(i), result)) return false;
      continue;
    }
    // Lets a request find its parent's first-tree request by node.
    firstRequest[uint16_t(i)] = requests.size();
    requests.push_back({uint16_t(i), false, CleanExtent(n.ExtentWord)});
    // The other tree is read only where the folder has an extent there that is not yet read.
    if (HasExtent(n.Extent2) && !(n.Extent2 & efFolderRead))
      requests.push_back({uint16_t(i), true, CleanExtent(n.Extent2)});
  }
  std::vector<int32_t> order(requests.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = int32_t(i);
  MergeSortIndices(order, CompareRequestSectors, &requests);

  std::unordered_map<uint16_t, std::unique_ptr<TDirRecordStream>> first, second;
  // Requests of each node not read yet: a folder is stored once both its
  // trees are in, and its listings let go, rather than all at the end.
  std::unordered_map<uint16_t, int32_t> waiting;
  // Each node waits for one or two requests.
  for (const TReadRequest& q : requests) ++waiting[q.node];
  bool stored = true;
  // Runs after each request; on a node's last one it stores the first-tree listing, with the other
  // tree's when there is one. A node with only the other tree's listing stores nothing. A failed
  // store makes the run's result false, but the run goes on.
  const auto storeWhenComplete = [&](uint16_t n) {
    if (--waiting[n] > 0) return;
    auto f = first.find(n);
    auto s = second.find(n);
    // A folder whose parent's listing names it elsewhere was not read; the
    // parent, stored before or after it, marks it damaged.
    if (f != first.end() && !tree_->IsDamaged(n) &&
        !StoreFolderListing(f->second.get(), s == second.end() ? nullptr : s->second.get()))
      stored = false;
    if (f != first.end()) first.erase(f);
    if (s != second.end()) second.erase(s);
  };
  // A folder is not read when it is damaged, nor when its parent's listing,
  // read in this run, names it at another place.
  std::unordered_set<uint16_t> misplaced;
  const auto read = [&](const TReadRequest& q) {
    std::unique_ptr<TDirRecordStream> dir;
    // A child whose parent's listing, read earlier in this run, names it elsewhere is not read.
    const bool damaged = misplaced.count(q.node) != 0;
    if (!damaged && disc_ && ReadDirectory(q.node, q.extent, *disc_, dir) && dir) {
      // What damaged records cost the folder is known to its callback.
      if (!q.second) {
        // Only the first tree's listing is mended and given its lost folders, and its damage
        // noted.
        MendFromOtherTree(*dir, q.extent, AncestorExtents(q.node), *disc_);
        PlaceLostFolders(*dir, q.extent, UnlistedChildren(q.node, *dir), *disc_);
        NoteDamage(q.node, *dir);
      }
      if (q.second) {
        second[q.node] = std::move(dir);
      } else if (tree_->FitsListing(q.node, *dir)) {
        for (uint16_t c : tree_->ChildrenNotListed(q.node, *dir)) misplaced.insert(c);
        int32_t files = 0;
        for (int32_t i = 0; i < dir->GetRecordCount(); ++i) files += !(dir->Record(i)->Attributes & daFolder);
        // The files of the folder are counted now, so that GetListedFileCount can answer the
        // callback before the listing is stored.
        readingFiles_[q.node] = files;
        first[q.node] = std::move(dir);
      }
    }
    if (!q.second) {
      // Reported once per folder, on its first-tree request.
      const uint8_t result = first.count(q.node) ? frRead : frUnreadable;
      if (readProc && !readProc(int16_t(q.node), tree_->GetExtentWord(q.node), tree_->GetPath(q.node), result))
        return false;
    }
    storeWhenComplete(q.node);
    return true;
  };
  // What was read in this run is counted for the callback until it is stored.
  struct TForget {
    std::unordered_map<uint16_t, int32_t>& counts;
    ~TForget() { counts.clear(); }
  } forget{readingFiles_};
  // Disc order, except that a folder waits for its parent's listing, which
  // decides whether it is read at all; on discs written as usual parents
  // come first anyway.
  std::vector<bool> done(requests.size(), false);
  std::vector<size_t> branch;
  // For each request in disc order, parent first-tree requests are followed up until one already
  // done, or a node with none. The branch is then read from the top down. If child request 4 comes
  // before its parent's request 1, the branch {4, 1} reads 1 and then 4. A second-tree request is
  // read alone.
  for (int32_t k : order) {
    branch.clear();
    for (size_t at = size_t(k); !done[at];) {
      branch.push_back(at);
      if (requests[at].second) break;
      const auto parent = firstRequest.find(tree_->GetNode(requests[at].node)->Parent);
      if (parent == firstRequest.end()) break;
      at = parent->second;
    }
    for (auto it = branch.rbegin(); it != branch.rend(); ++it) {
      done[*it] = true;
      if (!read(requests[*it])) return false;
    }
  }
  // False when any listing of the run could not be stored.
  return stored;
}

int32_t TVolume::GetListedFileCount(uint16_t node) const {
  // During a subtree read, the count taken when the listing was read.
  if (const auto it = readingFiles_.find(node); it != readingFiles_.end()) return it->second;
  if (!tree_ || !records_ || node >= tree_->GetCount() || !(tree_->Nodes()[node].ExtentWord & efFolderRead))
    return -1;
  // Otherwise the stored record bytes of a read folder, divided by the record size and capped at
  // INT32_MAX; an unread folder gives -1.
  return int32_t(std::min<int64_t>(records_->GetLength(node) / int64_t(TPackedFileRecord::kBytes), INT32_MAX));
}

TFolderId TVolume::GetParentFolderId(TFolderId id) const { return tree_ ? tree_->GetParentId(id) : kNoFolderId; }

std::string TVolume::GetFolderPath(TFolderId id) const { return tree_ ? tree_->GetPath(id) : std::string(); }

std::vector<std::string> TVolume::GetFolderNames(TFolderId id) const {
  return tree_ ? tree_->GetPathNames(id) : std::vector<std::string>();
}

int32_t TVolume::GetSubtreeCount(uint16_t node) const {
  // During a folder walk only the root is answered, with the folders found so far.
  if (mode_ == 1) return node == 0 && pathRecords_ ? pathRecords_->GetRecordCount() : -1;
  return tree_ ? tree_->GetSubtreeCount(node) : -1;
}

const std::vector<uint32_t>* TVolume::HighSizes(uint16_t node) const {
  const auto it = highSizes_.find(node);
  return it == highSizes_.end() ? nullptr : &it->second;
}

std::unique_ptr<TDirRecordExStream> TVolume::ListFilesOf(TFolderId id, const TFileCollectionFilter* filter,
                                                         std::string_view records, std::string_view names) {
  return ListFileRecords(id, filter, records, names, HighSizes(uint16_t(uint32_t(id) & 0xFFFF)));
}

int64_t TVolume::AppendFilesOf(TDirRecordExStream& out, TFolderId id, const TFileCollectionFilter* filter,
                               std::string_view records, std::string_view names) {
  // Straight into the collection, unless its accept callback must see them:
  // a listing of many files is then written once, not listed and copied.
  if (out.OnAccept) {
    auto files = ListFilesOf(id, filter, records, names);
    if (!files) return -1;
    out.AppendFrom(files.get());
    return files->GetRecordCount();
  }
  return AppendFileRecords(out, id, filter, records, names, HighSizes(uint16_t(uint32_t(id) & 0xFFFF)));
}

void TVolume::AppendFiles(TDirRecordExStream& out, TFolderId id, const TFileCollectionFilter* filter) {
  TListing listing;
  // A node with no listing slot appends nothing.
  if (Listing(uint16_t(uint32_t(id) & 0xFFFF), listing)) AppendFilesOf(out, id, filter, listing.records, listing.names);
}

bool TVolume::Listing(uint16_t node, TListing& listing) {
  // The node must have a slot in both creators.
  if (!records_ || !names_ || node >= records_->GetCount() || node >= names_->GetCount()) return false;
  // A listing read in this run is looked at where it is; one of a loaded
  // image is read out of its file.
  if (!records_->ViewString(node, listing.records)) {
    listing.recordsRead = records_->GetString(node);
    listing.records = listing.recordsRead;
  }
  if (!names_->ViewString(node, listing.names)) {
    listing.namesRead = names_->GetString(node);
    listing.names = listing.namesRead;
  }
  return true;
}

std::unique_ptr<TDirRecordExStream> TVolume::ListFiles(TFolderId id) {
  TListing listing;
  if (!Listing(uint16_t(uint32_t(id) & 0xFFFF), listing)) return nullptr;
  return ListFilesOf(id, nullptr, listing.records, listing.names);
}

bool TVolume::GetFileListing(TFolderId id, TFileListing& listing) {
  const uint16_t node = uint16_t(uint32_t(id) & 0xFFFF);
  TListing in;
  if (!Listing(node, in)) return false;
  listing.id = id;
  listing.records = in.records;
  listing.names = in.names;
  const std::vector<uint32_t>* highs = HighSizes(node);
  // High words are copied; a node with none gets an empty vector, which Visit takes as none.
  listing.highSizes = highs ? *highs : std::vector<uint32_t>();
  return true;
}

bool TFileListing::Visit(const std::function<bool(const TDirRecordEx&)>& visit, size_t from) const {
  // False only when the names do not give one line per record; skipping past the end visits
  // nothing and is still true; visit returning false stops it.
  TListingCursor cursor(id, records, names, highSizes.empty() ? nullptr : &highSizes);
  if (!cursor.Valid()) return false;
  if (!cursor.Skip(from)) return true;
  TDirRecordEx r;
  while (cursor.Next(r))
    if (!visit(r)) break;
  return true;
}

std::unique_ptr<TDirRecordExStream> TVolume::ListFolders(TFolderId id, const TFileCollectionFilter* filter) {
  const uint16_t node = uint16_t(uint32_t(id) & 0xFFFF);
  // Null for a node outside the tree or a filter that wants no folders; a node with no children
  // gives an empty stream.
  if (!tree_ || node >= tree_->GetCount()) return nullptr;
  int64_t limit = INT64_MAX;
  if (filter) {
    if (filter->MaxCount <= 0 || !filter->FoldersWanted()) return nullptr;
    limit = filter->MaxCount;
  }
  auto out = std::make_unique<TDirRecordExStream>();
  TDirRecordEx* r = out->AppendRecord();
  // The children are followed through FirstChild and NextSibling, stopping at kNoNode or at a link
  // outside the tree.
  for (uint16_t c = tree_->GetNode(node)->FirstChild; c != kNoNode && c < tree_->GetCount() && limit > 0;
       c = tree_->GetNode(c)->NextSibling) {
    const TFolderNode& n = *tree_->GetNode(c);
    ClearRecord(*r);
    r->Flags = n.ExtentWord;
    // Directory sizes are stored in sectors and are given in bytes here.
    r->Size = int64_t(n.DirSize) * kSectorBytes;
    r->Date = n.Date;
    r->FolderId = NodeId(id, c);
    r->ParentId = id;
    r->Extent2 = n.Extent2;
    r->Size2 = int64_t(n.DirSize2) * kSectorBytes;
    r->Name.Assign(tree_->GetLongName(c));
    r->ShortName.Assign(tree_->GetShortName(c));
    if (filter && !filter->Matches(*r)) continue;
    --limit;
    r = out->AppendRecord();
  }
  // The same spare-record idiom as AppendFileRecords: the last appended record is always the
  // spare.
  out->DeleteRecord(out->GetRecordCount() - 1);
  return out;
}

namespace {

// Keeps the records of a stream that pass the filter, in a new stream with the
// same accept callback.
std::unique_ptr<TDirRecordExStream> Refined(TDirRecordExStream& from, const TFileCollectionFilter& filter,
                                            bool wanted) {
  // The accept callback goes along even when nothing is wanted, so the caller gets an empty stream
  // that accepts as before.
  auto out = std::make_unique<TDirRecordExStream>();
  out->OnAccept = from.OnAccept;
  if (!wanted) return out;
  const int32_t count = from.GetRecordCount();
  for (int32_t i = 0; i < count; ++i)
    if (filter.Matches(*from.Record(i))) *out->AppendRecord() = *from.Record(i);
  return out;
}

}  // namespace

bool TVolume::FillCollection(TFileCollection* collection, TFolderId id, TFileCollectionFilter* filter,
                             const TFolderListedProc& listedProc, const TFolderReadProc& readProc) {
  const uint16_t node = uint16_t(uint32_t(id) & 0xFFFF);
  // With no collection, only the subtree is read.
  if (!collection) return ReadSubtree(node, readProc);

  // Refining filters what the collection already holds, reading nothing.
  if (filter && (filter->Flags & ffRefine)) {
    collection->ReplaceFolders(Refined(collection->Folders(), *filter, filter->FoldersWanted()));
    collection->ReplaceFiles(Refined(collection->Files(), *filter, filter->FilesWanted()));
    return true;
  }

  // With no filter, only the folder itself is read and listed: its direct subfolders and its
  // files.
  if (!filter) {
    if (!ReadFolder(node, readProc)) return false;
    collection->Folders().AppendFrom(ListFolders(id).get());
    AppendFiles(collection->Files(), id, nullptr);
    return true;
  }

  int32_t count = 1;
  bool ok;
  if (filter->Flags & ffRecursive) {
    ok = ReadSubtree(node, readProc);
    count = GetSubtreeCount(node);
    if (count < 1) return false;
  } else {
    ok = ReadFolder(node, readProc);
  }
  // When the listing slots do not cover the range, the read's result is returned with nothing
  // listed.
  if (!ok || !records_ || !names_ || node + count > records_->GetCount() || node + count > names_->GetCount())
    return ok;

  std::vector<std::string> records, names;
  if (!records_->ReadStrings(node, count, &records) || !names_->ReadStrings(node, count, &names)) return ok;

  // Room for the whole subtree at once: a large copy or search otherwise
  // moves the collection many times as it grows.
  int64_t files = 0;
  // The record bytes give the file count without decoding a record.
  for (const std::string& r : records) files += int64_t(r.size() / TPackedFileRecord::kBytes);
  if (filter->FilesWanted()) collection->Files().Reserve(std::min<int64_t>(files, filter->MaxCount));
  if (filter->FoldersWanted()) collection->Folders().Reserve(std::min<int64_t>(count - 1, filter->MaxCount));

  // MaxCount becomes what is left after the collection's entries and counts down with each append;
  // 100 with 30 files and 10 folders held leaves 60. It is put back after the loop, breaks
  // included.
  const int32_t saved = filter->MaxCount;
  filter->MaxCount = saved - collection->FileCount() - collection->FolderCount();
  for (int32_t i = 0; i < count && filter->MaxCount > 0; ++i) {
    const uint16_t current = uint16_t(node + i);
    const TFolderId currentId = NodeId(id, current);
    if (auto folders = ListFolders(currentId, filter)) {
      filter->MaxCount -= folders->GetRecordCount();
      collection->Folders().AppendFrom(folders.get());
      if (filter->MaxCount <= 0) break;
    }
    if (const int64_t added = AppendFilesOf(collection->Files(), currentId, filter, records[size_t(i)], names[size_t(i)]);
        added >= 0) {
      filter->MaxCount -= int32_t(added);
      if (filter->MaxCount <= 0) break;
    }
    // Called for each folder whose folders and files were listed without reaching the limit.
    if (listedProc) listedProc(current, tree_->GetExtentWord(current), tree_->GetPath(current));
  }
  filter->MaxCount = saved;
  return ok;
}

// --- Short image files -------------------------------------------------------------------

int32_t TVolume::LoadFromFile(const std::string& fileName) {
  // Any earlier model is dropped first; imagePath_ is set only when all chunks loaded.
  Clear();
  const int32_t result = [&]() -> int32_t {
    struct stat st {};
    // Only a regular file can be an image.
    if (::stat(fileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return ilNoFile;
    riff_ = std::make_unique<TRiffFileReader>(fileName);
    if (!riff_->Valid()) return ilNotImage;
    // All five chunks must be there before any is read.
    for (uint32_t id : {kVolumeChunk, kTreeChunk, kTreeNamesChunk, kFileRecordsChunk, kFileNamesChunk})
      if (riff_->FindSection(id).empty()) return ilSectionMissing;
    TSectionReader volume(riff_->FindSection(kVolumeChunk));
    if (!volume.Valid() || !header_->ReadFrom(volume)) return ilBadHeader;
    tree_ = std::make_unique<TTreeSection>();
    const int32_t code = tree_->LoadSections(*riff_, records_, names_);
    if (code == trDone) {
      imagePath_ = fileName;
      LoadCutNames();
    }
    return code;
  }();
  // Any other result leaves the model empty.
  if (result != ilLoaded) Clear();
  return result;
}

void TVolume::LoadCutNames() {
  // Lines are "index<TAB>name"; the index is the folder's place in the file order, which
  // SaveToFile writes, and the folder's node in the loaded tree.
  const ByteSpan section = riff_->FindSection(kCutNamesChunk);
  if (section.empty()) return;  // saved without cut names, or by a build that kept none
  TSectionReader reader(section);
  if (!reader.Valid()) return;
  std::string text(size_t(reader.DataSize()), '\0');
  if (!text.empty()) reader.ReadData(text.data(), int64_t(text.size()));
  const int32_t folders = tree_->GetCount();
  for (const std::string& line : SplitLines(text)) {
    // A line that names no folder of the tree, or no name a listing could
    // keep, says nothing true of this image.
    const size_t tab = line.find('\t');
    uint32_t node = 0;
    const auto [end, error] = std::from_chars(line.data(), line.data() + std::min(tab, line.size()), node);
    // Needs a tab, a decimal index that fills everything before it, a node of the tree, and a name
    // that is not empty and at most kMaxFileNameChars * 4 bytes. "3\tLong name" adds "Long name"
    // to node 3.
    if (tab == std::string::npos || error != std::errc() || end != line.data() + tab || tab == 0 ||
        node >= uint32_t(folders) || line.size() - tab - 1 > kMaxFileNameChars * 4 || tab + 1 == line.size())
      continue;
    TFolderDamage& damage = damage_[uint16_t(node)];
    // Each node keeps at most kMaxFolderFiles cut names.
    if (damage.cut.size() < size_t(kMaxFolderFiles)) damage.cut.push_back(line.substr(tab + 1));
  }
}

int32_t TVolume::SaveToFile(const std::string& fileName, bool replace) {
  // Only a model with a tree and both creators can be saved.
  if (!tree_ || !records_ || !names_) return svNothingToSave;
  int32_t leftOut = 0;
  std::string firstLeftOut;
  TRiffFileWriter writer(fileName, replace);
  try {
    TSectionWriter volume(kVolumeChunk, kPackedChunk);
    header_->WriteTo(volume);
    volume.SaveToStream(writer);
    std::vector<size_t> kept;
    // The tree chunks follow the volume chunk; a non-zero code from them throws the file away.
    const int32_t code = tree_->SaveSections(writer, *records_, *names_, &leftOut, &firstLeftOut, &kept);
    if (code != 0) {
      writer.Discard();
      return code;
    }
    std::string cuts;
    // Cut names are written by the folder's place k among the folders kept, not by node, so they
    // still match when deeper folders are left out.
    for (size_t k = 0; k < kept.size(); ++k)
      if (const TFolderDamage* damage = FolderDamage(uint16_t(kept[k])))
        for (const std::string& name : damage->cut) cuts += std::to_string(k) + '\t' + LineSafe(name) + "\r\n";
    if (!cuts.empty()) {
      TSectionWriter cutChunk(kCutNamesChunk, kPackedChunk);
      cutChunk.WriteData(cuts.data(), int64_t(cuts.size()));
      cutChunk.SaveToStream(writer);
    }
  } catch (const EStreamError&) {
    // A chunk that cannot be written throws the whole file away.
    writer.Discard();
    return svSectionsFailed;
  }
  try {
    writer.Commit();
  } catch (const EStreamError&) {
    // The chunks were written but the file could not be put in place.
    return svNotWritten;
  }
  // The warning comes only after the file is saved; kMaxStoredDepth + 1 gives the 32 levels an
  // image holds.
  if (leftOut > 0)
    ShowMessageBox(nullptr,
                   std::to_string(leftOut) + " folder(s) nested more than " + std::to_string(kMaxStoredDepth + 1) +
                       " levels deep are not kept in the image " + fileName + ", from " + firstLeftOut + " on.",
                   mkWarning, mf::Ok | mf::Help, kImageMadeHelp);
  return svSaved;
}

int64_t TVolume::GetImageFileSize() const {
  // No loaded image, or a file stat cannot find, gives 0.
  if (imagePath_.empty()) return 0;
  struct stat st {};
  return ::stat(imagePath_.c_str(), &st) == 0 ? int64_t(st.st_size) : 0;
}

uint64_t TVolume::GetImageFileTime() const {
  // A model not loaded from an image gives the current time.
  if (riff_ && !imagePath_.empty()) return riff_->LastWriteTime();
  return CurrentFileTime();
}

}  // namespace vt
