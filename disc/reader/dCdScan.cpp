#include "disc/reader/dCdScan.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "disc/reader/dCdRead.h"
#include "disc/scsi/dScsiAll.h"

namespace vt {

namespace {

// A cancel request stops every drive command, so it is cleared before the
// kept retry count is written back.
class TScanEnd {
 public:
  explicit TScanEnd(TCDReader& reader) : reader_(reader) {
    kept_ = reader.ctx.drive && TryGetReadRetryCount(reader.ctx, count_);
  }
  ~TScanEnd() {
    if (reader_.clearCancelRequest) reader_.clearCancelRequest();
    if (kept_) SetReadRetryCount(reader_.ctx, count_);
  }
  TScanEnd(const TScanEnd&) = delete;
  TScanEnd& operator=(const TScanEnd&) = delete;

 private:
  TCDReader& reader_;
  uint8_t count_ = 0;
  bool kept_ = false;
};

}  // namespace

int32_t SurfaceStep(int32_t blocks, double ratio) {
  if (blocks <= 0 || !(ratio > 0)) return 0;
  const double step = std::floor(double(blocks) / ratio);
  return step >= 1 && step <= double(std::numeric_limits<int32_t>::max()) ? int32_t(step) : 0;
}

uint8_t TCDReader::ScanSurface(int32_t blocks, TSurfaceRecord& record, double ratio) {
  TFSReader* fs = CurrentFSReader();
  const int32_t capacity = record.ZoneCount;
  const int32_t step = SurfaceStep(blocks, ratio);
  if (capacity <= 0 || !fs || step == 0) return ssNothingScanned;
  record.ZoneCount = 0;
  record.Start = int32_t(GetVolumeStart());
  const int64_t runs = GetVolumeSize() / step;
  if (runs <= 0) return ssLastReadable;

  // Every run can add one zone at most.
  record.Zones.assign(size_t(std::min<int64_t>(capacity, runs)), TScanZone{});
  TZoneRecord zones{0, record.Zones.data()};
  uint8_t result = ssLastReadable;
  TScanEnd end(*this);
  // One try per probe: the scan measures what the disc gives at once.
  if (ctx.drive) SetReadRetryCount(ctx, 1);
  const int64_t total = int64_t(blocks) * runs;
  int64_t sector = record.Start;
  for (int64_t run = 0; run < runs; ++run, sector += step) {
    result = fs->ScanBlocks(ctx, int32_t(sector), blocks, int32_t(record.Zones.size()), zones);
    record.ZoneCount = zones.count;
    if (onProgress) onProgress(blocks, total);
    if (ctx.drive) SetReadRetryCount(ctx, 1);
  }
  return result;
}

}  // namespace vt
