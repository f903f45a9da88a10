/*
 * Keeps a volume's folder tree as nodes in pre-order, each with parent, first-child and
 * next-sibling links, a names line holding an optional 8.3 prefix before the long name, and a
 * damage mark. The tree is built from path records, sorted by name under each parent, or loaded
 * from short-image chunks whose stored depths LinkNodes turns back into links; MarkDamage runs
 * after either. ApplyDirectoryDetails then fills the sizes, dates and hidden flag of one folder's
 * children from that folder's listing. SaveSections writes the tree, its names and the per-folder
 * file listings as chunks that LoadSections reads back. Node lookups ignore the volume number in a
 * folder id's high half.
 */
#include "disc/model/kVolTree.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "disc/model/kSort.h"
#include "foundation/kBytes.h"

namespace vt {

namespace {

// The low four bits of a node's extent word give the byte length of the short name that leads its
// names line, so a stored short name can be at most 15 bytes.
constexpr uint32_t kShortLengthMask = efShortNameLength;
// A short name longer than this makes MakeNamesLine leave it out, and makes BuildFromPathRecords
// reject the whole tree.
constexpr size_t kMaxShortNameBytes = 12;

// CR and LF become '_' because the names chunk is one line per node; a break inside a name would
// shift every later node's line when SplitLines reads it back.
std::string LineSafe(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c == '\r' || c == '\n') c = '_';
  return out;
}

// The volume entry number in the high half is dropped, so ids from any volume index the same
// nodes.
uint16_t NodeIndexOf(TFolderId id) { return uint16_t(uint32_t(id) & 0xFFFF); }

// Writes one node of the TREE chunk, little-endian: extent words at 0 and 4, directory sizes in
// sectors at 8 and 10, date at 12, a zero word at 16, then the folder's file count and names
// length. LoadSections reads those two counts to place each folder's listing. The links are not
// stored; the depth bits in Extent2 stand for them.
void StoreNode(const TFolderNode& n, MutableByteSpan out, size_t pos, uint16_t fileCount,
               uint32_t namesLength) {
  WriteLE32(out, pos + 0, n.ExtentWord);
  WriteLE32(out, pos + 4, n.Extent2);
  WriteLE16(out, pos + 8, n.DirSize);
  WriteLE16(out, pos + 10, n.DirSize2);
  WriteLE32(out, pos + 12, n.Date);
  WriteLE16(out, pos + 16, 0);
  WriteLE16(out, pos + 18, fileCount);
  WriteLE32(out, pos + 20, namesLength);
}

// Reads back the fields StoreNode wrote, except the two counts, which LoadSections reads itself;
// the links are set afterwards by LinkNodes.
TFolderNode ParseNode(ByteSpan in, size_t pos) {
  TFolderNode n;
  n.ExtentWord = ReadLE32(in, pos + 0);
  n.Extent2 = ReadLE32(in, pos + 4);
  n.DirSize = ReadLE16(in, pos + 8);
  n.DirSize2 = ReadLE16(in, pos + 10);
  n.Date = ReadLE32(in, pos + 12);
  return n;
}

// The whole data of a section, or false when the section is missing or damaged.
bool ReadSectionData(const TRiffFileReader& reader, uint32_t id, std::vector<uint8_t>& data) {
  const ByteSpan section = reader.FindSection(id);
  if (section.empty()) return false;
  TSectionReader r(section);
  if (!r.Valid()) return false;
  // An empty section gives an empty vector and still counts as read.
  data.resize(size_t(r.DataSize()));
  if (!data.empty()) r.ReadData(data.data(), int64_t(data.size()));
  return true;
}

// Whole sectors, rounded down and capped at 0xFFFF, so two and a half sectors of bytes give 2; a
// size of zero or less gives 0.
uint16_t SectorsOf(int64_t size) {
  if (size <= 0) return 0;
  return uint16_t(std::min<int64_t>(size / kSectorBytes, 0xFFFF));
}

}  // namespace

// An empty folder name gives the wording "a folder" in place of a named folder.
std::string ImageFolderLimitText(const std::string& folder) {
  static_assert(kMaxFolderFiles == 65534, "the words below say the limit");
  return (folder.empty() ? std::string("a folder") : "the folder " + folder) +
         " holds more than 65,534 files, the most a short image keeps in one folder";
}

// Reads the line starting at pos and moves pos past its break. CR, LF or CRLF each end one line,
// so "a\n\nb" gives "a", "" and "b". A break at the very end starts no further line, so "a\r\n"
// gives one line, and empty text gives none.
bool NextLine(std::string_view text, size_t& pos, std::string_view& line) {
  if (pos >= text.size()) return false;
  size_t end = pos;
  while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
  line = text.substr(pos, end - pos);
  // CRLF is skipped as one break only when both bytes are present; a lone CR or LF is skipped as
  // one byte.
  pos = end + (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
  return true;
}

size_t CountLines(std::string_view text) {
  size_t count = 0;
  std::string_view line;
  for (size_t pos = 0; NextLine(text, pos, line);) ++count;
  return count;
}

// Since SaveSections ends every line with CRLF, a node with an empty line still yields one:
// "\r\nA\r\n" splits into "" for the root and "A".
std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::string_view line;
  for (size_t pos = 0; NextLine(text, pos, line);) lines.emplace_back(line);
  return lines;
}

// Both names are made line-safe first. The short name is stored only when it is 1 to 12 bytes long
// and differs from the upper-cased long name. Then lengthBits gets its length and it leads the
// line, so "PROGRA~1" with "Program Files" gives 8 and "PROGRA~1Program Files". Otherwise
// lengthBits is 0, the line is the long name alone, and GetShortName derives the short name.
std::string TTreeSection::MakeNamesLine(std::string_view longName, std::string_view shortName,
                                        uint32_t& lengthBits) {
  lengthBits = 0;
  const std::string name = LineSafe(longName);
  const std::string shortSafe = LineSafe(shortName);
  if (shortSafe.empty() || shortSafe.size() > kMaxShortNameBytes || UpperCaseName(name) == shortSafe)
    return name;
  lengthBits = uint32_t(shortSafe.size());
  return shortSafe + name;
}

// --- Queries -----------------------------------------------------------------------

TFolderNode* TTreeSection::GetNode(uint16_t index) {
  // Gives writable access to a node, so callers can change its links; GetPathNames and the other
  // walks bound their loops for that reason.
  return index < nodes_.size() ? &nodes_[index] : nullptr;
}

const TFolderNode* TTreeSection::Node(TFolderId id) const {
  const uint16_t index = NodeIndexOf(id);
  return index < nodes_.size() ? &nodes_[index] : nullptr;
}

// For an id that names no node this returns 0, which HasExtent treats as no place.
uint32_t TTreeSection::GetExtentWord(TFolderId id) const {
  const TFolderNode* n = Node(id);
  return n ? n->ExtentWord : 0;
}

uint32_t TTreeSection::GetSecondExtentWord(TFolderId id) const {
  const TFolderNode* n = Node(id);
  return n ? n->Extent2 : 0;
}

std::string TTreeSection::GetLongName(TFolderId id) const {
  // A folder whose record names no place (a UDF entry that could not be
  // resolved) keeps its name, so that it is listed and said unreadable.
  const TFolderNode* n = Node(id);
  if (!n) return {};
  const std::string& line = names_[NodeIndexOf(id)];
  // The long name is what follows the short-name prefix. The root's line is empty, so its long
  // name is empty, as is any line no longer than its prefix length.
  const size_t length = n->ExtentWord & kShortLengthMask;
  return length < line.size() ? line.substr(length) : std::string();
}

// A stored prefix is returned as it is. Without one, the long name upper-cased stands as the short
// name only when it has at most 12 characters; a longer name has no short name.
std::string TTreeSection::GetShortName(TFolderId id) const {
  const TFolderNode* n = Node(id);
  if (!n) return {};
  const std::string& line = names_[NodeIndexOf(id)];
  const size_t length = n->ExtentWord & kShortLengthMask;
  if (length) return line.substr(0, std::min(length, line.size()));
  if (Utf8CutChars(line, kMaxShortNameBytes).size() != line.size()) return {};
  return UpperCaseName(line);
}

// The parent keeps the volume bits of the given id: node 5 of volume entry 3 (0x00030005) with
// parent 2 gives 0x00030002. The root gives -1.
TFolderId TTreeSection::GetParentId(TFolderId id) const {
  const TFolderNode* n = Node(id);
  if (!n || n->Parent == kNoNode) return kNoFolderId;
  return TFolderId((uint32_t(id) & 0xFFFF0000u) | n->Parent);
}

// Walks up from the node and stops at the root, so the names run from the first level below the
// root down to the node. The root itself gives an empty list.
std::vector<std::string> TTreeSection::GetPathNames(TFolderId id) const {
  const uint16_t index = NodeIndexOf(id);
  if (index >= nodes_.size()) return {};
  std::vector<uint16_t> chain;
  // Links come from LinkNodes, where every parent precedes its child, so the
  // walk ends; the bound guards a tree changed through GetNode.
  for (uint16_t i = index; i != 0 && i < nodes_.size() && chain.size() <= nodes_.size();
       i = nodes_[i].Parent)
    chain.push_back(i);
  std::vector<std::string> names;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) names.push_back(GetLongName(*it));
  return names;
}

// Each name is followed by a backslash: the root gives "\" and a folder B inside A gives "\A\B\".
std::string TTreeSection::GetPath(TFolderId id) const {
  if (NodeIndexOf(id) >= nodes_.size()) return {};
  std::string path = "\\";
  for (const std::string& name : GetPathNames(id)) path += name + '\\';
  return path;
}

// In pre-order a node's subtree ends where the next sibling of the node, or of its nearest
// ancestor that has one, begins; the count includes the node itself. For root 0, A 1, A\B 2 and C
// 3: node 2 has no sibling, its parent's sibling is 3, so the count is 1; node 1 gives 2. When no
// ancestor has a sibling the subtree runs to the end, so the root gives 4.
int32_t TTreeSection::GetSubtreeCount(int32_t node) const {
  const int32_t count = GetCount();
  if (node < 0 || node >= count) return 0;
  for (uint32_t i = uint32_t(node), steps = 0; i < uint32_t(count) && steps <= uint32_t(count);
       i = nodes_[i].Parent, ++steps) {
    const uint16_t sibling = nodes_[i].NextSibling;
    if (sibling != kNoNode && sibling < count) return sibling - node;
  }
  return count - node;
}

// Returns the first node in pre-order at the same nonzero sector in the same name tree; flag bits
// other than the Joliet bit are ignored. Returns kNoNode when none matches.
uint16_t TTreeSection::FindNodeByExtent(uint32_t extentWord) const {
  for (size_t i = 0; i < nodes_.size(); ++i)
    if (SameExtent(nodes_[i].ExtentWord, extentWord)) return uint16_t(i);
  return kNoNode;
}

void TTreeSection::Clear() {
  nodes_.clear();
  names_.clear();
  damage_.clear();
}

// A folder whose extent names the place of a folder on its own path from the
// root would list that folder again inside itself, for ever; one without a
// place cannot be read at all. Pre-order keeps the path: each node follows
// its parent's subtree so far.
void TTreeSection::MarkDamage() {
  // Every earlier mark, fdMisplaced from ApplyDirectoryDetails included, is reset here.
  damage_.assign(nodes_.size(), fdNone);
  // Counts how many times each place occurs among the current node's ancestors and the node
  // itself.
  std::unordered_map<uint32_t, int32_t> onPath;
  std::vector<uint16_t> path;
  for (size_t i = 0; i < nodes_.size(); ++i) {
    // Pops the nodes of the subtrees just left until the top of the path is the parent of node i,
    // and takes their places off the count.
    while (!path.empty() && path.back() != nodes_[i].Parent) {
      const uint32_t left = ExtentPlace(nodes_[path.back()].ExtentWord);
      if (HasExtent(left)) --onPath[left];
      path.pop_back();
    }
    const uint32_t here = ExtentPlace(nodes_[i].ExtentWord);
    if (HasExtent(here)) {
      int32_t& seen = onPath[here];
      // A node sharing a place with an ancestor is a loop: root at sector 20, A at 30 and A\B at
      // 20 marks B. Its place is still counted, so descendants at the same place are marked too.
      if (seen > 0) damage_[i] = fdLoop;
      ++seen;
    } else {
      damage_[i] = fdNoPlace;  // a record whose place could not be found
    }
    path.push_back(uint16_t(i));
  }
}

// --- Building ----------------------------------------------------------------------

namespace {

// Compares b's name with a's, without regard to case, as TIndexCompare asks, so MergeSortIndices
// lists children in ascending name order. Equal names keep their record order.
int CompareChildNames(void* context, int32_t a, int32_t b) {
  auto* s = static_cast<TPathRecordExStream*>(context);
  return CompareNamesNoCase(s->Record(b)->Name.View(), s->Record(a)->Name.View());
}

}  // namespace

// Record 0 is the root. On any failure this returns false and leaves the tree empty.
bool TTreeSection::BuildFromPathRecords(TPathRecordExStream& stream) {
  Clear();
  const int32_t count = stream.GetRecordCount();
  if (count <= 0 || count > kMaxTreeNodes) return false;

  std::vector<std::vector<int32_t>> children(static_cast<size_t>(count));
  std::vector<bool> hasList(size_t(count), false);
  hasList[0] = true;
  // A parent must be an earlier record, since hasList is set only for records already seen; a
  // parent at or after its child fails the build.
  for (int32_t i = 1; i < count; ++i) {
    const uint32_t parent = stream.Record(i)->Parent;
    if (parent >= uint32_t(count) || !hasList[parent]) return false;
    children[parent].push_back(i);
    hasList[size_t(i)] = true;
  }
  // The loop starts at 1, so the root's own children keep their record order; only deeper child
  // lists are sorted by name.
  for (int32_t i = 1; i < count; ++i) MergeSortIndices(children[size_t(i)], CompareChildNames, &stream);

  nodes_.reserve(size_t(count));
  names_.reserve(size_t(count));
  // Pre-order from the root, each node linked to its parent as it is placed.
  struct Pending {
    int32_t record;
    int32_t depth;
    uint16_t parent;
  };
  std::vector<uint16_t> lastChild;
  lastChild.reserve(size_t(count));
  // The root starts at depth -1 with no parent; its children get depth 0.
  std::vector<Pending> stack{{0, -1, kNoNode}};
  while (!stack.empty()) {
    const Pending p = stack.back();
    stack.pop_back();
    const TPathRecordEx* r = stream.Record(p.record);
    const std::string_view name = r->Name.View();
    // Any record other than the root with an empty name fails the whole build.
    if (p.record != 0 && name.empty()) {
      Clear();
      return false;
    }
    uint32_t lengthBits = 0;
    std::string line;
    if (p.record != 0) {
      if (r->ShortName.View().size() > kMaxShortNameBytes) {
        Clear();
        return false;
      }
      line = MakeNamesLine(name, r->ShortName.View(), lengthBits);
    }
    const uint16_t index = uint16_t(nodes_.size());
    TFolderNode n;
    // The extent's low four bits are replaced by the short-name length; its other flag bits are
    // kept.
    n.ExtentWord = (r->Extent & ~kShortLengthMask) | lengthBits;
    // The stored depth is what LinkNodes rebuilds the links from after a load. Depths past
    // kMaxStoredDepth are capped here, and SaveSections recomputes them from the links.
    n.Extent2 = (r->Extent2 & ~kDepthMask) |
                (p.depth < 0 ? kRootDepth : uint32_t(std::min(p.depth, kMaxStoredDepth)));
    n.Parent = p.parent;
    n.NextSibling = n.FirstChild = kNoNode;
    // lastChild, indexed by node, chains children in the order they are placed, which is the order
    // of the sorted child list.
    if (p.parent != kNoNode) {
      uint16_t& last = lastChild[p.parent];
      if (last == kNoNode)
        nodes_[p.parent].FirstChild = index;
      else
        nodes_[last].NextSibling = index;
      last = index;
    }
    nodes_.push_back(n);
    names_.push_back(std::move(line));
    lastChild.push_back(kNoNode);
    const auto& kids = children[size_t(p.record)];
    // Pushing the children in reverse makes the first one pop next, which gives pre-order.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back({*it, p.depth + 1, index});
  }
  MarkDamage();
  return true;
}

// Rebuilds the links of nodes in stored pre-order from their depth bits; node 0 is the root and
// its depth is not read. Each depth may be at most one more than the previous node's, so the first
// node below the root must have depth 0. On false the links are partly set, and LoadSections then
// clears the tree.
bool TTreeSection::LinkNodes() {
  const size_t count = nodes_.size();
  if (count == 0 || count > size_t(kMaxTreeNodes)) return false;
  for (auto& n : nodes_) n.Parent = n.NextSibling = n.FirstChild = kNoNode;
  // lastAt[d + 1]: the last node seen at depth d (d = -1 the root).
  std::vector<int32_t> lastAt(34, -1);
  lastAt[0] = 0;
  int32_t previousDepth = -1;
  for (size_t i = 1; i < count; ++i) {
    const int32_t d = int32_t(nodes_[i].Extent2 & kDepthMask);
    if (d > previousDepth + 1) return false;
    // The parent is the last node seen one level up. For depths root, 0, 1, 0, node 1 goes under
    // the root, node 2 under node 1, and node 3 becomes node 1's next sibling.
    const int32_t parent = lastAt[size_t(d)];
    if (parent < 0 || size_t(parent) >= i) return false;
    TFolderNode& p = nodes_[size_t(parent)];
    const int32_t previousSibling = lastAt[size_t(d) + 1];
    // A previous node at this depth with an index below the parent lies under another parent, so
    // this node is a first child; a parent that already has one fails.
    if (p.FirstChild == kNoNode || previousSibling < parent) {
      if (p.FirstChild != kNoNode) return false;
      p.FirstChild = uint16_t(i);
    } else {
      nodes_[size_t(previousSibling)].NextSibling = uint16_t(i);
    }
    nodes_[i].Parent = uint16_t(parent);
    lastAt[size_t(d) + 1] = int32_t(i);
    // Deeper levels belong to the subtree just left.
    std::fill(lastAt.begin() + d + 2, lastAt.end(), -1);
    previousDepth = d;
  }
  return true;
}

// The count is bounded by the node count so that a changed sibling chain cannot loop.
int32_t TTreeSection::ChildCount(uint16_t index) const {
  int32_t children = 0;
  for (uint16_t c = nodes_[index].FirstChild; c != kNoNode && c < nodes_.size() && children <= GetCount();
       c = nodes_[c].NextSibling)
    ++children;
  return children;
}

// Compares only the number of folder entries in the listing with the number of child nodes; names
// and places are not checked.
bool TTreeSection::FitsListing(uint16_t index, TDirRecordStream& dir) const {
  if (index >= nodes_.size()) return false;
  int32_t folders = 0;
  for (int32_t i = 0; i < dir.GetRecordCount(); ++i)
    if (dir.Record(i)->Attributes & daFolder) ++folders;
  return folders == ChildCount(index);
}

// A child counts as listed when the place of either of its extent words, in either name tree, is
// the place of a folder entry in the listing. The missing ones are returned in sibling order.
std::vector<uint16_t> TTreeSection::ChildrenNotListed(uint16_t index, TDirRecordStream& dir) const {
  std::vector<uint16_t> missing;
  if (index >= nodes_.size()) return missing;
  std::unordered_set<uint32_t> listed;
  for (int32_t i = 0; i < dir.GetRecordCount(); ++i) {
    const TDirRecordStream::TEntry& r = *dir.Record(i);
    if ((r.Attributes & daFolder) && HasExtent(r.Extent)) listed.insert(ExtentPlace(r.Extent));
  }
  for (uint16_t c = nodes_[index].FirstChild; c != kNoNode && c < nodes_.size(); c = nodes_[c].NextSibling) {
    const TFolderNode& n = nodes_[c];
    const bool named = (HasExtent(n.ExtentWord) && listed.count(ExtentPlace(n.ExtentWord))) ||
                       (HasExtent(n.Extent2) && listed.count(ExtentPlace(n.Extent2)));
    if (!named) missing.push_back(c);
  }
  return missing;
}

bool TTreeSection::ApplyDirectoryDetails(TDirRecordStream& dir) {
  // The listing's Tag names the node whose directory it is.
  const uint16_t listed = dir.Tag;
  if (listed >= nodes_.size()) return false;
  dir.BuildIndexes();
  // A listing whose folder count differs from the node's child count changes nothing.
  if (ChildCount(listed) != dir.FolderCount) return false;
  if (damage_.size() != nodes_.size()) damage_.resize(nodes_.size(), fdNone);
  // The first folder in name order at each place (as FindFolderByExtent
  // finds it), looked up once per child rather than searched for.
  std::unordered_map<uint32_t, const TDirRecordStream::TEntry*> atPlace;
  if (dir.FolderCount > 0) atPlace.reserve(size_t(dir.FolderCount));
  for (int32_t i = 0; i < dir.FolderCount; ++i)
    if (const TDirRecordStream::TEntry* r = dir.GetFolderRecord(i); r && ExtentSector(r->Extent) != 0)
      atPlace.try_emplace(ExtentPlace(r->Extent), r);
  const auto folderAt = [&](uint32_t extentWord) -> const TDirRecordStream::TEntry* {
    if (ExtentSector(extentWord) == 0) return nullptr;
    const auto it = atPlace.find(ExtentPlace(extentWord));
    return it == atPlace.end() ? nullptr : it->second;
  };
  for (uint16_t c = nodes_[listed].FirstChild; c != kNoNode && c < nodes_.size(); c = nodes_[c].NextSibling) {
    TFolderNode& child = nodes_[c];
    const TDirRecordStream::TEntry* r = folderAt(child.ExtentWord);
    if (r) {
      child.DirSize = SectorsOf(r->Size);
      child.DirSize2 = SectorsOf(r->Size2);
    } else if ((r = folderAt(child.Extent2))) {
      child.DirSize = 0;
      child.DirSize2 = SectorsOf(r->Size);
    } else {
      // The parent's record of this folder points elsewhere than the path
      // table: the record is damaged, and the folder with it. Its date and
      // marks come from the record of its name when there is one.
      damage_[c] = fdMisplaced;
      child.DirSize = child.DirSize2 = 0;
      const std::string name = GetLongName(c);
      for (int32_t i = 0; i < dir.FolderCount && !r; ++i) {
        const TDirRecordStream::TEntry* named = dir.GetFolderRecord(i);
        // The entry's name, cut to kMaxFolderNameChars characters, must equal the node's long
        // name; the first match in folder order is used.
        if (named && Utf8CutChars(dir.Name(*named), kMaxFolderNameChars) == name) r = named;
      }
      // With no entry of that name either, the child keeps its earlier hidden flag and date.
      if (!r) continue;
    }
    if (r->Attributes & daHidden) {
      child.ExtentWord |= efHidden;
      child.Extent2 |= efHidden;
    } else {
      child.ExtentWord &= ~uint32_t(efHidden);
      child.Extent2 &= ~uint32_t(efHidden);
    }
    child.Date = DirRecordDateToPacked(r->Date);
  }
  // Both extent words of the listed folder are marked as read.
  nodes_[listed].ExtentWord |= efFolderRead;
  nodes_[listed].Extent2 |= efFolderRead;
  return true;
}

// --- Short image chunks -----------------------------------------------------------

int32_t TTreeSection::SaveSections(TRiffFileWriter& writer, TSectionCreator& records, TSectionCreator& names,
                                   int32_t* leftOut, std::string* firstLeftOut,
                                   std::vector<size_t>* keptNodes) const {
  // A result code is returned rather than thrown for every check made before anything is written.
  if (nodes_.empty()) return trNothingToSave;
  if (nodes_.size() > size_t(kMaxTreeNodes)) return trNoDepths;
  // The depths come from the parent links; a node deeper than the TREE chunk
  // can say is left out, and with it its whole subtree, which follows it.
  std::vector<TFolderNode> copy;
  std::vector<size_t> kept;
  std::vector<int32_t> depth(nodes_.size(), -1);
  copy.reserve(nodes_.size());
  kept.reserve(nodes_.size());
  for (size_t i = 0; i < nodes_.size(); ++i) {
    TFolderNode n = nodes_[i];
    if (i > 0) {
      // A parent must precede its child; any other order gives no depths to store.
      if (n.Parent >= i) return trNoDepths;
      depth[i] = depth[n.Parent] + 1;
      // A dropped node's depth is still recorded, so every descendant comes out deeper still and
      // is dropped too. firstLeftOut gets the path of the first one only when it starts out empty.
      if (depth[i] > kMaxStoredDepth) {
        if (firstLeftOut && firstLeftOut->empty()) *firstLeftOut = GetPath(TFolderId(i));
        continue;
      }
    }
    n.Extent2 = (n.Extent2 & ~kDepthMask) | (i == 0 ? kRootDepth : uint32_t(depth[i]));
    copy.push_back(n);
    kept.push_back(i);
  }
  if (leftOut) *leftOut = int32_t(nodes_.size() - kept.size());

  std::vector<uint8_t> tree(copy.size() * kTreeNodeBytes);
  for (size_t k = 0; k < copy.size(); ++k) {
    const int32_t i = int32_t(kept[k]);
    // records and names hold one listing per node, by the node's original index; each listing must
    // be whole packed records, and at most kMaxFolderFiles of them, the limit ImageFolderLimitText
    // describes.
    const int64_t bytes = records.GetLength(i);
    if (bytes % int64_t(TPackedFileRecord::kBytes) != 0) return trBadRecords;
    const int64_t files = bytes / int64_t(TPackedFileRecord::kBytes);
    if (files > kMaxFolderFiles) return trTooManyRecords;
    const int64_t namesLength = names.GetLength(i);
    if (namesLength < 0 || namesLength > int64_t(std::numeric_limits<uint32_t>::max()))
      return trBadRecords;
    StoreNode(copy[k], tree, k * kTreeNodeBytes, uint16_t(files), uint32_t(namesLength));
  }

  // One names line per kept node, each ended by CRLF, matching what SplitLines expects on load.
  std::string text;
  for (size_t i : kept) {
    text += names_[i];
    text += "\r\n";
  }
  TSectionWriter treeChunk(kTreeChunk, kPackedChunk);
  treeChunk.WriteData(tree.data(), int64_t(tree.size()));
  treeChunk.SaveToStream(writer);
  TSectionWriter namesChunk(kTreeNamesChunk, kPackedChunk);
  namesChunk.WriteData(text.data(), int64_t(text.size()));
  namesChunk.SaveToStream(writer);
  bool written = false;
  // The chunks go in the order tree, tree names, file records, file names.
  if (kept.size() == nodes_.size()) {
    written = records.WriteTo(writer) && names.WriteTo(writer);
  } else {
    // The listings of the folders kept, in the order of the nodes kept.
    TSectionCreator keptRecords(records.Header().id, records.Header().parameter);
    TSectionCreator keptNames(names.Header().id, names.Header().parameter);
    // Listings are renumbered so that entry k belongs to kept node k, and keptNodes maps each new
    // index back to its original.
    for (size_t k = 0; k < kept.size(); ++k) {
      keptRecords.SetString(int32_t(k), records.GetString(int32_t(kept[k])));
      keptNames.SetString(int32_t(k), names.GetString(int32_t(kept[k])));
    }
    written = keptRecords.WriteTo(writer) && keptNames.WriteTo(writer);
  }
  // A failure here comes after the tree chunks are already written, so it is thrown instead of
  // returned.
  if (!written) throw EStreamError("Unable to write folder listings");
  if (keptNodes) *keptNodes = std::move(kept);
  return trDone;
}

int32_t TTreeSection::LoadSections(const TRiffFileReader& reader,
                                   std::unique_ptr<TSectionCreator>& records,
                                   std::unique_ptr<TSectionCreator>& names) {
  // Every way out other than trDone leaves the tree empty and both section pointers null.
  Clear();
  records.reset();
  names.reset();
  const int32_t result = [&]() -> int32_t {
    try {
      std::vector<uint8_t> tree, text;
      // The names text and the tree data must both be readable, and the file records and file
      // names sections present and valid.
      if (!ReadSectionData(reader, kTreeNamesChunk, text) || !ReadSectionData(reader, kTreeChunk, tree))
        return trReadFailed;
      const ByteSpan recordsSection = reader.FindSection(kFileRecordsChunk);
      const ByteSpan namesSection = reader.FindSection(kFileNamesChunk);
      if (recordsSection.empty() || namesSection.empty()) return trReadFailed;
      TSectionReader recordsData(recordsSection), namesData(namesSection);
      if (!recordsData.Valid() || !namesData.Valid()) return trReadFailed;

      names_ = SplitLines(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
      // The tree must be whole nodes, one per names line.
      if (tree.size() % kTreeNodeBytes != 0 || tree.size() / kTreeNodeBytes != names_.size())
        return trTooManyRecords;
      const size_t count = names_.size();
      if (count == 0 || count > size_t(kMaxTreeNodes)) return trBadTree;

      nodes_.resize(count);
      records = std::make_unique<TSectionCreator>(recordsSection, int32_t(count));
      names = std::make_unique<TSectionCreator>(namesSection, int32_t(count));
      int64_t recordsOffset = 0, namesOffset = 0, lastRecords = 0, lastNames = 0;
      constexpr int64_t kMaxOffset = std::numeric_limits<int32_t>::max();
      // Each node's listing starts where the previous node's ended, going by its stored file count
      // and names length; an offset past the 32-bit signed range fails the load.
      for (size_t i = 0; i < count; ++i) {
        const size_t pos = i * kTreeNodeBytes;
        nodes_[i] = ParseNode(tree, pos);
        if (recordsOffset > kMaxOffset) return trRecordsShort;
        if (namesOffset > kMaxOffset) return trNamesShort;
        lastRecords = recordsOffset;
        lastNames = namesOffset;
        records->SetOffset(int32_t(i), int32_t(recordsOffset));
        names->SetOffset(int32_t(i), int32_t(namesOffset));
        recordsOffset += int64_t(TPackedFileRecord::kBytes) * ReadLE16(tree, pos + 18);
        namesOffset += int64_t(ReadLE32(tree, pos + 20));
      }
      if (!LinkNodes()) return trBadTree;
      MarkDamage();
      // The section data must reach at least the offset where the last node's listing begins.
      if (recordsData.DataSize() < lastRecords) return trRecordsShort;
      if (namesData.DataSize() < lastNames) return trNamesShort;
      return trDone;
    } catch (const EStreamError&) {
      // A stream error while reading counts as a failed read and goes through the same clearing.
      return trReadFailed;
    }
  }();
  if (result != trDone) {
    Clear();
    records.reset();
    names.reset();
  }
  return result;
}

}  // namespace vt
