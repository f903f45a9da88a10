#pragma once
// The copy worker's file data read through a disc reader: the current
// volume's file-system reader delivers the chunks, written to the output
// file or copied into memory.
#include "disc/reader/dCdRead.h"
#include "operations/dCopFil.h"

namespace vt {

class TCDFileDataReader : public TFileDataReader {
 public:
  explicit TCDFileDataReader(TCDReader& reader) : reader_(reader) {}

  // A read that resumes at an offset reads the file again from its start
  // and drops the bytes before the offset: the sector of a byte is not the
  // start plus offset / 2048 for files in several extents or on Mode 2
  // Form 2 sectors.
  TDriveResult ReadFileToBuffer(const TDirRecordEx& file, int64_t offset, int64_t size, uint8_t* buffer,
                                int64_t& total, const TChunkProc& onChunk) override;
  TDriveResult CopyFileData(const TDirRecordEx& file, int64_t offset, int fd, int64_t size,
                            const TChunkProc& onChunk) override;
  bool IsDriveReady() override { return reader_.IsDriveReady(); }

 private:
  TCDReader& reader_;
};

}  // namespace vt
