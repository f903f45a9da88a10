// libFuzzer target of what an ISO 9660 disc feeds the readers as a whole:
// volume descriptors, path tables, directories of the primary and the Joliet
// tree, multi-extent files and the El Torito boot record, read through the
// emulated drive and the real disc reader as the explorer reads a disc
// (discVolumeRun.h). Seeds: discs of genisoimage and xorriso
// (tests/fuzz/make-seeds.sh).
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/discVolumeRun.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static vt::fuzz::TDiscRun run;
  if (run.Load(data, size)) run.ReadAll(vt::fuzz::TDiscLimits{}, [](vt::TCDReader&) {});
  return 0;
}
