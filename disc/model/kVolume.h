#pragma once
// The model of one volume: the data track of a disc in a drive or a stored
// short image. It holds the volume header, the folder tree and the folders'
// compact listings (packed file records and names texts); a volume built from
// a disc reads its folders lazily, and a short image file (*.CDI, a RIFF
// file of form "CDIM" with the chunks VOLM, TREE, TNAM, FREC and FNAM) keeps
// the same compact form, so a stored image lists and searches like the disc.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "disc/model/kCdRead.h"
#include "disc/model/kFileCol.h"
#include "disc/model/kVolTree.h"
#include "foundation/kPakedIO.h"

namespace vt {

inline constexpr uint32_t kVolumeChunk = FourCC('V', 'O', 'L', 'M');
// The names a folder's listing keeps cut (TFolderDamage::cut), after the
// listings: a line "<folder's index in TREE><tab><name>" each. Written only
// when there are any; a reader that does not know the chunk passes over it,
// as every reader of these files passes over chunks it does not look for.
inline constexpr uint32_t kCutNamesChunk = FourCC('F', 'C', 'U', 'T');

// The volume identification a mounted file system reports (ECMA-119 8.4).
struct TVolumeInfo {
  int64_t volumeBytes = 0;
  uint64_t creationTime = 0;  // 100 ns since 1601, UTC
  std::string volumeLabel, publisher, preparer, application, copyrightFile, abstractFile,
      bibliographicFile;
};

// What the volume model needs of the disc reader of a mounted volume: its
// folders (through the folder seam) and its identification.
class TVolumeDisc : public TFolderSource {
 public:
  virtual TVolumeInfo GetVolumeInfo() = 0;
  // Whether the current file system is ISO 9660 and has a Joliet descriptor.
  virtual bool IsIso9660() = 0;
  virtual bool HasJoliet() = 0;
};

class TVolumeSection {
 public:
  enum TLine { vsDisplayLabel, vsVolumeLabel, vsPublisher, vsPreparer, vsApplication,
               vsCopyrightFile, vsAbstractFile, vsBibliographicFile };

  int32_t BuildFromReader(TVolumeDisc& disc);
  // False when the data is 20 bytes or less or holds fewer than 2 lines.
  bool ReadFrom(TSectionReader& reader);
  void WriteTo(TSectionWriter& writer) const;
  void SetDisplayLabel(const std::string& text);

  std::string GetLine(int index) const;  // cut to 255 characters; empty when missing
  std::string GetDisplayLabel() const { return GetLine(vsDisplayLabel); }
  std::string GetVolumeLabel() const { return GetLine(vsVolumeLabel); }
  std::string GetPublisher() const { return GetLine(vsPublisher); }
  std::string GetPreparer() const { return GetLine(vsPreparer); }
  std::string GetApplication() const { return GetLine(vsApplication); }
  std::string GetCopyrightFile() const { return GetLine(vsCopyrightFile); }
  std::string GetAbstractFile() const { return GetLine(vsAbstractFile); }
  std::string GetBibliographicFile() const { return GetLine(vsBibliographicFile); }

  int32_t Flags = 0;
  int64_t Size = 0;
  uint64_t CreationTime = 0;
  std::vector<std::string> Strings;
};

// Called after a recursive listing added a folder's entries to a collection.
using TFolderListedProc =
    std::function<void(uint16_t nodeIndex, uint32_t extentWord, const std::string& path)>;

// The files of one compact listing as found-file records; null when the
// filter lets no files through or the names text does not hold one line per
// record. highSizes (may be null) gives the upper halves of the sizes, in
// record order, for listings read from the disc in this run.
std::unique_ptr<TDirRecordExStream> ListFileRecords(TFolderId id, const TFileCollectionFilter* filter,
                                                    std::string_view records, std::string_view names,
                                                    const std::vector<uint32_t>* highSizes = nullptr);

// A folder's files in the compact form of its listing (packed records and
// names text), listed one found-file record at a time: a folder of a
// million files is never held as records.
struct TFileListing {
  TFolderId id = kNoFolderId;
  std::string records, names;
  std::vector<uint32_t> highSizes;  // as ListFileRecords takes them; empty when none

  // Hands each file's record (one record, reused) to visit, in listing
  // order from file `from` on, while it answers true; false when the names
  // text does not hold one line per record.
  bool Visit(const std::function<bool(const TDirRecordEx&)>& visit, size_t from = 0) const;
};

// What a folder's listing lost to damaged records, as its reading found
// it: records of the listed name tree left out as damaged, the names of the
// entries the other name tree gave in their place, and the files whose
// pieces the other tree's records placed (MendFromOtherTree), and the
// subfolders the path table placed (PlaceLostFolders).
struct TFolderDamage {
  int32_t skipped = 0;
  std::vector<std::string> offered, mended, placed;
  // Entries whose names on the disc are longer than a record keeps, named
  // as they are kept (their first kMaxFileNameChars characters): copied
  // under those names, each said.
  std::vector<std::string> cut;
  bool said = false;
};

// What is said of a folder's damage: the folder's path ("\DATA\"), how
// many records were skipped, and what the other name tree (`otherTree`,
// "ISO 9660" or "Joliet") gave. Lines are separated by "^^".
std::string FolderDamageText(const std::string& path, const TFolderDamage& damage, const std::string& otherTree);

// What TVolume::BuildFromDisc and BuildFromFolderReading answer; every answer
// but Built leaves the volume cleared.
enum class TVolumeBuild : int32_t {
  Built = 0,
  ReadFailed = 2,   // reading the path table or the folders failed (a read, or bad data)
  NoTree = 3,       // the records give no folder tree
  NoPathTable = 4,  // BuildFromDisc: no ISO 9660 path table, none to be used, or one that does not agree
};

// What TVolume::LoadFromFile answers besides the tree's codes (TTreeResult);
// every answer but ilLoaded leaves the volume cleared.
enum TImageLoadResult : int32_t {
  ilLoaded = 0,
  ilNoFile = 1,          // no regular file of that name
  ilNotImage = 2,        // not a RIFF file of form "CDIM"
  ilSectionMissing = 3,  // one of VOLM, TREE, TNAM, FREC and FNAM is missing
  ilBadHeader = 4,       // the volume header cannot be read
};

// What TVolume::SaveToFile answers besides the tree's codes.
enum TImageSaveResult : int32_t {
  svSectionsFailed = -1,  // the sections could not be written into memory
  svSaved = 0,
  // The file could not be written (with replace false also when an entry of
  // that name is there).
  svNotWritten = 1,
  svNothingToSave = 2,
};

class TVolume {
 public:
  TVolume();
  ~TVolume();
  TVolume(const TVolume&) = delete;
  TVolume& operator=(const TVolume&) = delete;

  void Clear();
  void AttachReader(TVolumeDisc* disc);
  TVolumeDisc* Disc() const { return disc_; }

  TVolumeBuild BuildFromDisc(TVolumeDisc& disc);
  TVolumeBuild BuildFromFolderReading(TVolumeDisc& disc, const TFolderReadProc& readProc);
  bool ReadFolder(uint16_t node, const TFolderReadProc& readProc);
  bool ReadSubtree(uint16_t node, const TFolderReadProc& readProc);
  // Keeps the listing `dir` (its Tag the node) with the names of `other`, the
  // same folder in the second tree, when the two pair; false when there is
  // no listing or it does not fit the tree. A kept listing takes dir's names
  // text rather than a copy of it.
  bool StoreFolderListing(TDirRecordStream* dir, TDirRecordStream* other);

  // Listings and the search engine; the caller owns what is returned.
  std::unique_ptr<TDirRecordExStream> ListFiles(TFolderId id);
  // The folder's files in their compact form, taken out now, to be listed
  // one record at a time; false when the folder has no listing.
  bool GetFileListing(TFolderId id, TFileListing& listing);
  std::unique_ptr<TDirRecordExStream> ListFolders(TFolderId id, const TFileCollectionFilter* filter = nullptr);
  bool FillCollection(TFileCollection* collection, TFolderId id, TFileCollectionFilter* filter,
                      const TFolderListedProc& listedProc, const TFolderReadProc& readProc);

  // What the folder's listing lost to damaged records; null when nothing.
  const TFolderDamage* FolderDamage(uint16_t node) const;
  // The same, once: null also when it was taken before, so that each
  // damaged folder is said once however often it is listed.
  const TFolderDamage* TakeUnsaidDamage(uint16_t node);
  // The folders whose listings lost damaged records, in node order.
  std::vector<uint16_t> DamagedFolders() const;
  // The name tree that the listings of this volume are read from besides
  // the preferred one: "ISO 9660" for a Joliet volume, "Joliet" otherwise.
  std::string OtherTreeName() const;

  // The number of files of a folder's listing: the stored one, or, from
  // inside a ReadSubtree callback, the one just read; -1 when not read.
  int32_t GetListedFileCount(uint16_t node) const;

  TFolderId GetParentFolderId(TFolderId id) const;
  std::string GetFolderPath(TFolderId id) const;
  // The names the folder's path is made of, from below the root down.
  std::vector<std::string> GetFolderNames(TFolderId id) const;
  int32_t GetSubtreeCount(uint16_t node) const;

  // A TImageLoadResult, or the tree's code (TTreeResult) when its sections
  // cannot be read.
  int32_t LoadFromFile(const std::string& fileName);
  // A TImageSaveResult, or the tree's code (TTreeResult) when the sections
  // refuse the volume.
  int32_t SaveToFile(const std::string& fileName, bool replace = true);
  const std::string& ImagePath() const { return imagePath_; }
  std::string GetImageShortPath() const { return imagePath_; }
  int64_t GetImageFileSize() const;
  uint64_t GetImageFileTime() const;

  TVolumeSection& Header() { return *header_; }
  TTreeSection* Tree() { return tree_.get(); }
  const TTreeSection* Tree() const { return tree_.get(); }
  TSectionCreator* Records() { return records_.get(); }
  TSectionCreator* Names() { return names_.get(); }
  uint8_t Mode() const { return mode_; }

 private:
  void StartBuild(TVolumeDisc& disc);
  void EnsureStringForm();
  const std::vector<uint32_t>* HighSizes(uint16_t node) const;
  // The first-tree extents of the folders from the root down to node's parent.
  std::vector<uint32_t> AncestorExtents(uint16_t node) const;
  // The children of node that its listing `dir`, which lost damaged
  // records, does not name at their places (for PlaceLostFolders).
  std::vector<TKnownFolder> UnlistedChildren(uint16_t node, TDirRecordStream& dir) const;
  // Keeps what damaged records cost the listing `dir` of node.
  void NoteDamage(uint16_t node, const TDirRecordStream& dir);
  // The names that the listings of a loaded image keep cut, from its
  // kCutNamesChunk: said when their folders are shown, as for the disc.
  void LoadCutNames();
  std::unique_ptr<TDirRecordExStream> ListFilesOf(TFolderId id, const TFileCollectionFilter* filter,
                                                  std::string_view records, std::string_view names);
  // The files that pass the filter appended to out; the number appended, -1
  // when the filter wants none or the listing is damaged.
  int64_t AppendFilesOf(TDirRecordExStream& out, TFolderId id, const TFileCollectionFilter* filter,
                        std::string_view records, std::string_view names);
  void AppendFiles(TDirRecordExStream& out, TFolderId id, const TFileCollectionFilter* filter);
  // A node's compact listing: in place, or read out of a loaded image.
  struct TListing {
    std::string_view records, names;
    std::string recordsRead, namesRead;
  };
  bool Listing(uint16_t node, TListing& listing);

  std::string imagePath_;
  TVolumeDisc* disc_ = nullptr;
  std::unique_ptr<TRiffFileReader> riff_;
  std::unique_ptr<TVolumeSection> header_;
  std::unique_ptr<TTreeSection> tree_;
  std::unique_ptr<TSectionCreator> records_;
  std::unique_ptr<TSectionCreator> names_;
  TPathRecordExStream* pathRecords_ = nullptr;
  uint8_t mode_ = 0;
  // The upper halves of file sizes of 4 GiB and more, per node, in listing
  // order: the compact records keep only the low 32 bits, but a listing read
  // from the disc in this run must not shrink such a file.
  std::unordered_map<uint16_t, std::vector<uint32_t>> highSizes_;
  // Files of the first-tree listings ReadSubtree has read and not stored yet.
  std::unordered_map<uint16_t, int32_t> readingFiles_;
  // What damaged records cost the listings stored, per node.
  std::unordered_map<uint16_t, TFolderDamage> damage_;
};

}  // namespace vt
