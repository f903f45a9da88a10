#pragma once
// The mounted volume of a disc reader as the volume model sees it: its
// folders, path tables, sectors and identification, all read through the
// disc reader's current file-system reader.
#include "disc/model/kVolume.h"
#include "disc/reader/dCdRead.h"

namespace vt {

// Appends one file record per audio track of an audio or mixed disc, in disc
// order: "Track01.cda" to "Track09.cda", then "Track10.cda" on, with the
// track's start sector as extent, its size in 2352-byte frames, the current
// time as date and parentId as parent. 0 (nothing added) without a
// collection or a reader, or when the reader's last analysis found no audio;
// else 1.
int AddAudioTrackFiles(TFileCollection* collection, TFolderId parentId, const TCDReader* reader);

class TCDVolumeDisc : public TVolumeDisc {
 public:
  explicit TCDVolumeDisc(TCDReader& reader) : reader_(reader) {}

  TVolumeInfo GetVolumeInfo() override;
  bool IsIso9660() override;
  bool HasJoliet() override;
  uint8_t OpenDirectory(uint32_t extentWord) override { return reader_.OpenDirectory(extentWord); }
  bool NextEntry(TDirRecord& entry) override { return reader_.NextEntry(entry); }
  void CloseDirectory() override { reader_.CloseDirectory(); }
  void OpenDirectorySize(size_t& entries, size_t& nameBytes) override { reader_.OpenDirectorySize(entries, nameBytes); }
  uint32_t GetRootDirectory(uint8_t kind) override;
  bool GetPathTableLocation(uint8_t kind, uint32_t& lTableRef, uint32_t& mTableRef, uint32_t& tableSize) override {
    return reader_.GetPathTableLocation(kind, lTableRef, mTableRef, tableSize);
  }
  TDriveResult ReadSectors(uint32_t sector, uint32_t count, uint8_t* buffer) override;
  TDriveResult ProbeSectors(uint32_t sector, uint32_t count, uint8_t* buffer) override;
  uint32_t VolumeEndSector() override;
  TIsoNames PrimaryNames() override { return reader_.PrimaryNames(); }
  std::vector<TSkippedRecord> SkippedRecords(uint32_t extentWord) override;
  TPiecesState PiecesOf(uint32_t extentWord) override { return reader_.PiecesOf(ExtentSector(extentWord)); }

 private:
  TCDReader& reader_;
};

}  // namespace vt
