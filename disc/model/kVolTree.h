#pragma once
// The folder tree of one volume: every folder in pre-order with its extents in
// both name trees, directory sizes, date, marks and names, and its stored form
// in short image files (the TREE and TNAM chunks, written and read together
// with the FREC and FNAM chunks of the folder listings).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "disc/model/kCdRead.h"
#include "disc/model/kFileCol.h"
#include "foundation/kPakedIO.h"

namespace vt {

inline constexpr uint16_t kNoNode = 0xFFFF;
// Node indexes are 16-bit and 0xFFFF means none.
inline constexpr int32_t kMaxTreeNodes = 65534;
// A folder listing is addressed by 16-bit counts.
inline constexpr int32_t kMaxFolderFiles = 65534;
// Depth as stored in bits 0-4 of the second extent word; the root is 31.
// A short image holds folders down to depth 31 (32 levels below the root);
// the tree in memory holds deeper ones, whose depth bits then say 31.
inline constexpr uint32_t kDepthMask = 0x1F;
inline constexpr uint32_t kRootDepth = 31;
inline constexpr int32_t kMaxStoredDepth = 31;

// One folder. The first 18 bytes are also the first 18 bytes of its 24-byte
// TREE chunk form; the last 6 hold the links in memory and, in the chunk, the
// folder's file-record count and names length.
struct TFolderNode {
  uint32_t ExtentWord = 0;   // first tree; bits 0-3 the 8.3 length, TExtentFlags
  uint32_t Extent2 = 0;      // other tree; bits 0-4 the depth, 0x40 read, 0x80 hidden
  uint16_t DirSize = 0;      // first tree's directory in sectors
  uint16_t DirSize2 = 0;     // other tree's directory in sectors
  TPackedDate Date = 0;
  uint16_t Reserved = 0;
  uint16_t Parent = kNoNode;
  uint16_t NextSibling = kNoNode;
  uint16_t FirstChild = kNoNode;
};
inline constexpr size_t kTreeNodeBytes = 24;

inline constexpr uint32_t kTreeChunk = FourCC('T', 'R', 'E', 'E');
inline constexpr uint32_t kTreeNamesChunk = FourCC('T', 'N', 'A', 'M');
inline constexpr uint32_t kFileRecordsChunk = FourCC('F', 'R', 'E', 'C');
inline constexpr uint32_t kFileNamesChunk = FourCC('F', 'N', 'A', 'M');
// Every chunk of a short image is packed with this parameter.
inline constexpr int32_t kPackedChunk = -256;

// Result codes of saving and loading.
enum TTreeResult : int32_t {
  trDone = 0,
  trReadFailed = 100,
  trNothingToSave = 101,
  trNoDepths = 102,
  trBadRecords = 103,
  trTooManyRecords = 104,  // saving: a folder of more than 65534 files; loading: TREE/TNAM mismatch
  trBadTree = 106,
  trRecordsShort = 107,
  trNamesShort = 108,
};

// What a save refused for a folder of more than kMaxFolderFiles files says:
// the result code alone (104) tells a user nothing. `folder` is the folder's
// path in the volume ("\\DATA\\"), or empty when it is not known.
std::string ImageFolderLimitText(const std::string& folder);

class TTreeSection {
 public:
  int32_t GetCount() const { return int32_t(nodes_.size()); }
  TFolderNode* GetNode(uint16_t index);
  const std::vector<TFolderNode>& Nodes() const { return nodes_; }
  const std::vector<std::string>& Names() const { return names_; }

  uint32_t GetExtentWord(TFolderId id) const;
  uint32_t GetSecondExtentWord(TFolderId id) const;
  std::string GetLongName(TFolderId id) const;
  std::string GetShortName(TFolderId id) const;
  TFolderId GetParentId(TFolderId id) const;
  // "\" for the root, "\A\B\" for B below A; empty for a missing node.
  std::string GetPath(TFolderId id) const;
  // The names of the folders from below the root down to the folder itself.
  std::vector<std::string> GetPathNames(TFolderId id) const;
  int32_t GetSubtreeCount(int32_t node) const;
  uint16_t FindNodeByExtent(uint32_t extentWord) const;
  // A folder that is not to be read: its record names no place, or the
  // place of a folder on its own path from the root (a loop), or its
  // parent's listing names it at another place than the tree does. It stays
  // in the tree, without a listing; its subfolders in the tree are still read.
  bool IsDamaged(uint16_t index) const { return index < damage_.size() && damage_[index] != fdNone; }
  // Whether a listing read for node `index` (not yet stored, not indexed)
  // can be applied to it: it holds as many folders as the node has children.
  bool FitsListing(uint16_t index, TDirRecordStream& dir) const;
  // The children of node `index` that `dir`, a listing read for the node
  // and not yet stored, does not name at their places in either tree.
  std::vector<uint16_t> ChildrenNotListed(uint16_t index, TDirRecordStream& dir) const;

  void Clear();
  // Builds the tree from a volume's path records, folders of any depth;
  // empty and false on failure.
  bool BuildFromPathRecords(TPathRecordExStream& stream);
  // Records a folder's listing (Dir indexed, its Tag the node) in the node's
  // children; a child the listing names at another place is marked damaged.
  // False when the listing holds another number of folders than the node
  // has children.
  bool ApplyDirectoryDetails(TDirRecordStream& dir);

  // Writes TREE and TNAM, then records and names as FREC and FNAM. Raises
  // EStreamError when a chunk cannot be written. Folders deeper than the
  // image can hold are left out with their subtrees: leftOut (optional)
  // counts them and firstLeftOut gets the path of the first; keptNodes
  // (optional) gets the node index of each folder written, in file order.
  int32_t SaveSections(TRiffFileWriter& writer, TSectionCreator& records, TSectionCreator& names,
                       int32_t* leftOut = nullptr, std::string* firstLeftOut = nullptr,
                       std::vector<size_t>* keptNodes = nullptr) const;
  // Reads the four chunks; records and names become table-form creators over
  // the reader's view (which must outlive them). On failure the tree is empty.
  int32_t LoadSections(const TRiffFileReader& reader, std::unique_ptr<TSectionCreator>& records,
                       std::unique_ptr<TSectionCreator>& names);

  // The names line of a folder: the 8.3 name leads when it differs from the
  // upper-cased long name; line breaks inside names become "_" so that the
  // TNAM text keeps one line per node. lengthBits: the 8.3 name's length in
  // the line (0 when it does not lead).
  static std::string MakeNamesLine(std::string_view longName, std::string_view shortName,
                                   uint32_t& lengthBits);

 private:
  enum TDamage : uint8_t { fdNone, fdLoop, fdMisplaced, fdNoPlace };
  const TFolderNode* Node(TFolderId id) const;
  bool LinkNodes();
  void MarkDamage();
  int32_t ChildCount(uint16_t index) const;

  std::vector<TFolderNode> nodes_;
  std::vector<std::string> names_;
  std::vector<uint8_t> damage_;  // TDamage per node, in memory only
};

// Splits text at line ends (CR LF, CR or LF); a last line needs no line end.
std::vector<std::string> SplitLines(std::string_view text);
// The same one line at a time: the line that starts at pos, and pos moved
// past its end; false when no line is left.
bool NextLine(std::string_view text, size_t& pos, std::string_view& line);
// The number of lines SplitLines gives.
size_t CountLines(std::string_view text);

}  // namespace vt
