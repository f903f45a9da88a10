#include "operations/dCdData.h"

#include <algorithm>
#include <cstring>

#include "disc/fs/dFSRead.h"
#include "operations/kCopFil.h"

namespace vt {

namespace {

// Passes on the bytes of the stream it is fed from offset on. Mode 2 Form 2
// files deliver 2324 bytes per 2048 counted, all of which are kept, so the
// offset is counted in delivered bytes, as the output file's size is.
class TWindowWriter {
 public:
  TWindowWriter(int64_t offset, TChunkWriter sink) : skip_(offset), sink_(std::move(sink)) {}
  bool operator()(const uint8_t* data, int64_t bytes, const TBlockHold& in) {
    const int64_t dropped = std::min(skip_, bytes);
    skip_ -= dropped;
    const int64_t n = bytes - dropped;
    return n <= 0 || sink_(data + dropped, n, in);
  }

 private:
  int64_t skip_;
  TChunkWriter sink_;
};

}  // namespace

TDriveResult TCDFileDataReader::CopyFileData(const TDirRecordEx& file, int64_t offset, const TChunkSink& out,
                                             const TChunkProc& onChunk, const TBlockLender* lender,
                                             TReadAhead* ahead) {
  const int64_t size = file.Size;  // as the record counts: 2048 for every sector
  if (offset < 0) return dr::kStop;
  TWindowWriter window(offset, [&](const uint8_t* data, int64_t bytes, const TBlockHold& in) {
    if (!out || !out(data, bytes, in)) return false;
    if (onChunk) onChunk(bytes);
    return true;
  });
  return reader_.CopyFileData(int32_t(ExtentSector(file.Flags)), std::ref(window), size, nullptr, lender, ahead);
}

TDriveResult CopyTrackData(TCDReader& reader, int32_t sector, int64_t size, const TChunkWriter& out,
                           const TFileDataReader::TChunkProc& onChunk, const TBlockLender& lender) {
  constexpr int64_t kBlock = 2048;
  if (size <= 0) return 0;
  TFSReader* fs = reader.CurrentFSReader();
  TDriveContext& ctx = reader.Context();
  if (!fs || !ctx.buffer || sector < 0 || !lender.take || lender.bytes < int64_t(kTransferSize)) return dr::kCannotServe;
  // The drive's transfer buffer moves along the lent block (only the bytes
  // read are handed on, so nothing past a request needs clearing); it is put
  // back however the loop ends, and the block goes with its hold.
  const TMovingTransfer moving(ctx);
  TBlockHold block;
  // Transfers as large as the block and the drive allow: a whole block a
  // command where the system lets one carry that much, so that an image
  // costs a quarter of the commands of 64 KB transfers.
  ctx.bufferBytes = uint32_t(std::min<int64_t>(lender.bytes, UINT32_MAX));
  // Whole pages, so that every transfer in the block starts page-aligned.
  const int64_t kTransfer = int64_t(ReadLimit(ctx)) / 4096 * 4096;
  const int32_t kRun = int32_t(kTransfer / kBlock);
  int64_t held = 0;
  const auto flush = [&] {
    const bool ok = held == 0 || (out && out(block.get(), held, block));
    held = 0;
    block.reset();
    return ok;
  };
  TDriveResult r = 0;
  // After a run failed, its sectors are read one at a time, so the bad one
  // is found in one pass instead of one failed run per good sector before it.
  int32_t singleUntil = sector;
  for (int64_t left = size; left > 0;) {
    if (!block) block = lender.take();
    if (!block) return dr::kWriteFailed;
    ctx.buffer = block.get() + held;
    ctx.bufferBytes = uint32_t(lender.bytes - held);
    int32_t count = int32_t(std::min<int64_t>(kRun, (left + kBlock - 1) / kBlock));
    r = dr::kCannotServe;
    if (sector >= singleUntil) {
      r = fs->ReadOnce(ctx, sector, count);
      if (!ReadOk(ctx, r) && r != dr::kStop) singleUntil = sector + count;
    }
    if (sector < singleUntil && r != dr::kStop) {
      count = 1;
      r = fs->ReadSector(ctx, sector, reader.GetQuickRead(), false);
    }
    if (!ReadOk(ctx, r)) break;
    const int64_t bytes = std::min<int64_t>(int64_t(count) * kBlock, left);
    held += bytes;
    if (onChunk) onChunk(bytes);
    left -= bytes;
    sector += count;
    // A short transfer ends the block, so that every transfer starts on an
    // aligned address; the next one must fit behind what is held.
    if ((bytes != kTransfer || held + kTransfer > lender.bytes || left <= 0) && !flush()) return dr::kWriteFailed;
  }
  if (block && !flush()) return dr::kWriteFailed;
  return ReadOk(ctx, r) ? 0 : r;
}

}  // namespace vt
