// The library's entry points: thin shells around the decoder's steps that let
// no exception out.
#include "vorna/vornaExports.h"

#include "vorna/vornaState.h"

extern "C" {

// A failure that Check does not tolerate throws; here it becomes false, so nothing is thrown
// across the C boundary.
bool Entry01(uint8_t check, bool passed) {
  try {
    return vorna::Check(check, passed);
  } catch (...) {
    return false;
  }
}

bool Entry06(int compressed, int /*output*/, uint32_t* checks) {
  // A null checks tolerates nothing; the output descriptor is not used, as only the header and
  // table are read.
  vorna::StartDecode(checks ? *checks : 0);
  uint32_t stop = 0;
  bool ok = true;
  try {
    vorna::TFileStream in(compressed);
    vorna::ReadContainer(in);
  } catch (const vorna::EVornaError& e) {
    stop = vorna::Bit(e.check);
    ok = false;
  } catch (...) {
    stop = vorna::Bit(vcOtherError);
    ok = false;
  }
  // The answer joins the failures recorded so far with the check that stopped the read, if any.
  if (checks) *checks = vorna::Failures() | stop;
  return ok;
}

bool Entry03(int compressed, int output, const TCompressedBlockEntry* record, uint32_t* checks) {
  uint32_t stop = 0;
  bool more = false;
  // No decode is started here, so the tolerated set and table from Entry06 still apply; a null
  // record decodes nothing and answers false.
  if (record) {
    try {
      vorna::TFileStream in(compressed), out(output);
      more = vorna::DecodeBlock(in, out, *record);
    } catch (const vorna::EVornaError& e) {
      stop = vorna::Bit(e.check);
    } catch (...) {
      stop = vorna::Bit(vcOtherError);
    }
  }
  if (checks) *checks = vorna::Failures() | stop;
  return more;
}

bool Entry07(TDecodeProgressProc progress, const char* compressedPath, const char* outputPath,
             uint32_t* checks) {
  // Decode takes a reference, so the tolerated set is copied in and the failures copied back; a
  // null checks tolerates nothing.
  uint32_t set = checks ? *checks : 0;
  const bool ok = vorna::Decode(progress, compressedPath, outputPath, set);
  if (checks) *checks = set;
  return ok;
}

void Entry02(void) {}
void Entry04(void) {}
void Entry05(void) {}
void Entry08(void) {}
void Entry09(void) {}
void Entry0A(void) {}

}  // extern "C"
