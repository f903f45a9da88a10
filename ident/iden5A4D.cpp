/*
 * Identifies MS-DOS, PE, NE and LE executables. IdentifyExecutable follows the new-header offset
 * at 60 to its two-letter signature and dispatches, or checks the MS-DOS header when there is no
 * new header; the PE rule derives the module kind from its headers and weighs the version
 * resource's name against it.
 */
#include "ident/iden5A4D.h"

#include <string>

#include "ident/IdentMain.h"
#include "ident/IdentRead.h"
#include "ident/IdentUtils.h"
#include "ident/iden5A4Dle.h"
#include "ident/iden5A4Dne.h"
#include "ident/kPeVersion.h"
#include "ident/kStrUtils.h"

namespace ident {

bool IdentifyExecutable(TFileIdentifier& id) {
  const int64_t newHeader = id.DWordAt(60);
  // A relocation table offset of at least 64 marks a new header, whose offset must be nonzero and
  // leave room for the two signature bytes.
  if (id.Size >= 64 && id.WordAt(24) >= 64 && newHeader != 0 && newHeader <= id.Size - 2) {
    uint8_t sig[2];
    if (!id.ReadAt(sig, 2, newHeader)) return false;
    if (sig[0] == 'P' && sig[1] == 'E') return IdentifyPeProgram(id, newHeader);
    if (sig[0] == 'N' && sig[1] == 'E') return IdentifyNeProgram(id, newHeader);
    if (sig[0] == 'L' && sig[1] == 'E') return IdentifyLeProgram(id, newHeader);
    // An unknown signature rejects the file instead of falling back to the MS-DOS rule.
    return false;
  }
  return IdentifyDosProgram(id);
}

// The MS-DOS header's fields must agree with each other; each disagreement
// halves the reliability.
bool IdentifyDosProgram(TFileIdentifier& id) {
  const int64_t lastPage = id.WordAt(2), pages = id.WordAt(4), relocations = id.WordAt(6);
  const int64_t ip = id.WordAt(20), cs = id.WordAt(22), relocOffset = id.WordAt(24);
  int anomalies = 0;
  int64_t relocEnd = 30;
  if (relocations != 0) {
    if (relocOffset < 30) {
      ++anomalies;
    } else {
      relocEnd = relocations * 4 + relocOffset;
    }
  }
  const int64_t entry = cs * 16 + ip;
  if (entry < relocEnd) ++anomalies;
  int64_t length = 0;
  if (lastPage <= 512) {
    // The last page holds lastPage bytes; 3 pages with 100 in the last give 1124.
    length = pages * 512 + lastPage - 512;
    if (length < entry) ++anomalies;
    if (length < relocEnd) ++anomalies;
  } else {
    ++anomalies;
  }
  if (anomalies > 2) return false;
  // No anomaly gives 100, one 50, two 25; lastPage above 512 leaves the length 0.
  id.SetResult("exe/dos", 100 >> anomalies);
  id.SetDataLength(length);
  return true;
}

namespace {

enum TModuleKind { kProgram = 1, kLibrary = 2, kDriver = 3, kFont = 4 };

bool InList(const char* list, const std::string& ext) {
  // Lists are dot-delimited and ext begins with a dot, so appending one matches whole entries
  // only: ".dl." is not found in ".dll.".
  return !ext.empty() && std::string(list).find(ext + ".") != std::string::npos;
}

const char* KindDescription(int kind, int subsystem) {
  switch (kind) {
    case kProgram:
      switch (subsystem) {
        case 1: return "exe/nt";
        case 2: return "exe/w32g";
        case 3: return "exe/w32c";
        case 5: return "exe/os2c";
        case 7: return "exe/posx";
        default: return "exe/peu";
      }
    case kLibrary: return subsystem == 1 ? "dll/nt" : subsystem == 2 || subsystem == 3 ? "dll/w32" : "dll/peu";
    case kDriver: return subsystem == 1 ? "sys/nt" : subsystem == 2 || subsystem == 3 ? "sys/w32" : "sys/peu";
    default: return nullptr;
  }
}

}  // namespace

// PE/COFF: the file header's characteristics and the optional header's
// subsystem decide the kind; the version resource gives the module's name.
bool IdentifyPeProgram(TFileIdentifier& id, long long newHeader) {
  uint8_t h[22];
  // Skips the "PE" letters; the next two bytes must be zero, then comes the 20-byte COFF file
  // header.
  if (!id.ReadAt(h, 22, newHeader + 2) || LE16(h) != 0) return false;
  const uint8_t* fileHeader = h + 2;
  const uint16_t characteristics = LE16(fileHeader + 18), optSize = LE16(fileHeader + 16);
  int subsystem = 0;
  bool wdm = false;
  if (optSize > 2) {
    TBReadBuffer opt;
    if (!id.ReadBytes(opt, optSize, newHeader + 24)) return false;
    if (LE16(opt.data()) != 0x010B) return false;  // PE32 only: PE32+ is another format
    if (optSize > 70) {
      // The DLL characteristics word ends at 72: a header of 71 bytes holds
      // only its low byte, and so no WDM bit.
      if (LE16In(opt, 68) <= 7) subsystem = LE16In(opt, 68);
      wdm = (LE16In(opt, 70) & 0x2000) != 0;
    }
  }
  // The WDM flag wins over the DLL bit 0x2000, which wins over the executable bit 0x0002; the rest
  // count as fonts. The values match FileType's codes.
  const int kind = wdm                               ? kDriver
                   : (characteristics & 0x2000) != 0 ? kLibrary
                   : (characteristics & 0x0002) != 0 ? kProgram
                                                     : kFont;
  int r = 100;
  std::string name, ext;
  TSimpleFileVersionInfo info;
  if (ReadFileVersionInfo(id, info)) {
    PickVersionName(info, name, ext);
    r = ext.empty() ? 90 : 100;
    if (info.FileType != 0 && info.FileType != kind) r -= 10;
  }
  if ((InList(".acm.api.ax.bpl.cnv.cpl.dll.dpl.flt.fmt.ocx.olb.rll.tlb.tsp.vwp.wpc.xll.", ext) && kind != kLibrary) ||
      (InList(".e32.exe.mod.scr.sfx.", ext) && kind != kProgram)) {
    ext.clear();
    // A library named .exe whose version data agrees goes 100, then 80 here, then 70 with the
    // default .dll.
    r -= 20;
  }
  if (ext.empty()) {
    static const char* const kExt[] = {"", ".exe", ".dll", ".sys", ".fon"};
    ext = kExt[kind];
    r -= 10;
  }
  id.SetResult(ext + "/pe", r);
  if (id.Info.Description.Length == 0) {
    // Fonts have no key, and an existing description is kept.
    if (const char* key = KindDescription(kind, subsystem)) id.SetDescriptionByKey(key);
  }
  if (!name.empty()) id.SetProposedBase(name);
  return true;
}

}  // namespace ident
