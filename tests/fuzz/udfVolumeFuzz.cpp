// libFuzzer target of what a UDF disc feeds the readers as a whole: anchors,
// volume descriptor sequences, partition maps (physical, virtual, sparable),
// the file set, file entries and extended file entries with their
// allocation descriptors, virtual allocation tables and the walk back to
// older ones, sparing tables, read through the emulated drive and the real
// disc reader as the explorer reads a disc (discVolumeRun.h). Each UDF
// volume is then scanned for lost objects. Seeds: volumes of mkudffs (plain,
// write-once with a VAT, rewritable with sparing; with and without extended
// file entries), files added by wrudf, and genisoimage -udf bridge discs
// (tests/fuzz/make-seeds.sh).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/fuzz/discVolumeRun.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static vt::fuzz::TDiscRun run;
  if (!run.Load(data, size)) return 0;
  run.ReadAll(vt::fuzz::TDiscLimits{}, [](vt::TCDReader& reader) {
    if (reader.GetFileSystemKind() != 2) return;
    vt::TFileCollection found;
    reader.ScanLostObjects({}, found, 1 << 16, [](int32_t, int32_t, int32_t) {});
    for (int32_t i = 0; i < found.FileCount(); ++i) vt::fuzz::gDiscSink = vt::fuzz::gDiscSink + found.GetName(i).size();
  });
  return 0;
}
