#pragma once
// The walk back through the older virtual allocation tables of a
// packet-written UDF volume, run inside a progress dialog with a Cancel
// button: every window length that ends at an older table becomes one more
// state of the volume that the user can reach with the Session command.
#include <string>
#include <vector>

#include "disc/scsi/dScsiLib.h"
#include "foundation/kProgressApi.h"

namespace vt {

class TUDFReader;

class TFindUDFRoot {
 public:
  // Runs the walk of `reader`; the window lengths (decimal sectors, the
  // most recent older state first) are left in `results`, also after a
  // Cancel. Tells the user when older tables were found.
  void Run(TDriveContext& ctx, TUDFReader& reader, std::vector<std::string>& results);

 private:
  // Whether the dialog was cancelled; once it was, stays so for the run
  // (drive commands are refused from then on).
  bool CancelSeen();
  void OnProgress(int32_t step, int32_t total);

  TDriveContext* ctx_ = nullptr;
  TUDFReader* reader_ = nullptr;
  IProgressForm* form_ = nullptr;
  int64_t processed_ = 0;
  int64_t total_ = 0;
  bool cancelled_ = false;
  std::vector<std::string>* results_ = nullptr;
};

}  // namespace vt
