#pragma once
// The UDF lost-object scan: the partition is read in runs as long as one
// transfer holds (32 blocks, a whole packet of a sparable partition; block by
// block through a run that cannot be read) and every file entry (ECMA-167
// 4/14.9) that no folder of the volume names any more becomes a found-file
// record. The scan itself is a slot of TUDFReader
// (dUDFLost.cpp); this unit holds what its callers share with it.
#include <cstdint>
#include <string>

namespace vt {

// What a lost-object scan looks for.
enum TLostObjectKind : uint8_t {
  lkFilesAndFolders = 0,
  lkFilesOnly = 1,
  lkFoldersOnly = 2,
};

// The name a lost object gets: "File" or "Dir" and its index among the
// collection's files or folders with at least four digits (File0012, Dir0003,
// File12345).
std::string LostObjectName(bool folder, int32_t index);

}  // namespace vt
