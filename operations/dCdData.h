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
  TDriveResult CopyFileData(const TDirRecordEx& file, int64_t offset, const TChunkSink& out,
                            const TChunkProc& onChunk, const TBlockLender* lender,
                            TReadAhead* ahead = nullptr) override;
  bool IsDriveReady() override { return reader_.IsDriveReady(); }

 private:
  TCDReader& reader_;
};

// Hands size bytes of the disc from an absolute sector on to out, as a run
// of 2048-byte sectors through the current file-system reader's read modes,
// whatever files lie there: a data-track image is not one file, and reading
// it as one would let the reader follow a multi-extent file that starts at a
// resumed sector. Transfers land one after another in the blocks the lender
// lends and reach out a block at a time. A
// failed transfer is tried again sector by sector, so the output ends at the
// first sector that cannot be read; all that was read before it has been
// handed on. Results as CopyFileData; dr::kCannotServe without a reader.
TDriveResult CopyTrackData(TCDReader& reader, int32_t sector, int64_t size, const TChunkWriter& out,
                           const TFileDataReader::TChunkProc& onChunk, const TBlockLender& lender);

}  // namespace vt
