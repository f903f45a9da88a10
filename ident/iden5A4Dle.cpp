/*
 * Identifies an LE executable from the header at newHeader and rates the result by where the name
 * and extension came from. A version resource, found through the offset and length fields, gives
 * the first name and class. The first entry of the resident-name table replaces them when it
 * classifies higher, or equally but with an extension. Failing both, the OS-type field gives
 * ".exe" or ".vxd" at a lower rating, and it also picks the description key.
 */
#include "ident/iden5A4Dle.h"

#include <algorithm>
#include <string>
#include <vector>

#include "ident/IdentMain.h"
#include "ident/IdentRead.h"
#include "ident/IdentUtils.h"
#include "ident/kStrUtils.h"

namespace ident {

namespace {
// Caps the bytes read from the version resource, whatever length the header claims.
constexpr int64_t kMaxLeVersion = 65535;
}

bool IdentifyLeProgram(TFileIdentifier& id, long long newHeader) {
  uint8_t h[196];
  if (!id.ReadAt(h, 196, newHeader)) return false;
  if (h[2] != 0 || h[3] != 0) return false;  // byte and word order
  const int osType = LE16(h + 10);
  // The offsets at 184 and 88 are used differently: the resource offset is read as a file
  // position, while the resident-name offset is added to newHeader.
  const uint32_t resOffset = LE32(h + 184), resLength = LE32(h + 188), residentNames = LE32(h + 88);

  TSimpleFileVersionInfo info;
  std::string name, ext;
  int cls = 0;
  std::vector<uint8_t> block;
  if (resLength > 31 && id.ReadBytes(block, std::min<int64_t>(resLength, kMaxLeVersion), resOffset) &&
      ScanVersionResource(block, true, info))
    cls = PickVersionName(info, name, ext);

  int r = 100;
  if ((cls != 2 || ext.empty()) && residentNames != 0) {
    uint8_t len;
    std::string module;
    if (id.ReadAt(&len, 1, newHeader + residentNames)) {
      module.resize(len);
      // A failed read of the name bytes clears the name, so only a fully read name is classified.
      if (!id.ReadAt(module.data(), len, -1)) module.clear();
    }
    std::string moduleExt;
    const int moduleClass = ClassifyFileName(module, moduleExt);
    // Example: a version resource of class 1 without extension loses to a module name of class 1
    // that has one; the rating drops to 90.
    if (moduleClass > cls || (moduleClass == cls && ext.empty() && !moduleExt.empty())) {
      cls = moduleClass;
      name = moduleExt.empty() ? module : BaseName(module);
      ext = moduleExt;
      r = 90;
    }
  }
  if (ext.empty()) {
    r -= 20;
    ext = osType >= 1 && osType <= 3 ? ".exe" : osType == 4 ? ".vxd" : "";
  }
  // Ratings: 100 for a version name, 90 for a module name, minus 20 without an extension and minus
  // 10 unless the class is 2; e.g. ".vxd" from OS type 4 with class 0 gives 70.
  id.SetResult(ext, cls == 2 ? r : r - 10);
  static const char* const kKeys[] = {nullptr, "vxd/os2", "vxd/win", "vxd/dos", "vxd/386"};
  if (osType >= 1 && osType <= 4) id.SetDescriptionByKey(kKeys[osType]);
  if (cls == 2 && !name.empty()) id.SetProposedBase(LegacyToUtf8(name));
  // The data is taken to end where the version resource ends.
  if (resOffset != 0) id.SetDataLength(int64_t(resOffset) + resLength);
  return true;
}

}  // namespace ident
