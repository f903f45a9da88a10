// A stand-in of libvorna.so for the binding's tests: Entry07 answers what the
// test scripted, reports progress 50 and 100, and on success writes the
// output as "plain:" followed by the input's bytes.
#include <cstdio>
#include <vector>

#include "vorna/vornaExports.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
bool scriptedResult = true;
uint32_t scriptedChecks = 0;
uint32_t lastTolerated = 0;
int calls = 0;

bool CopyWithPrefix(const char* in, const char* out) {
  FILE* src = std::fopen(in, "rb");
  if (!src) return false;
  std::vector<char> bytes;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, src)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  std::fclose(src);
  FILE* dst = std::fopen(out, "wb");
  if (!dst) return false;
  std::fputs("plain:", dst);
  std::fwrite(bytes.data(), 1, bytes.size(), dst);
  return std::fclose(dst) == 0;
}
}  // namespace

FAKE_EXPORT void FakeVornaScript(bool result, uint32_t checks) {
  scriptedResult = result;
  scriptedChecks = checks;
  calls = 0;
}
FAKE_EXPORT uint32_t FakeVornaTolerated() { return lastTolerated; }
FAKE_EXPORT int FakeVornaCalls() { return calls; }

FAKE_EXPORT bool Entry07(TDecodeProgressProc progress, const char* compressedPath, const char* outputPath,
                         uint32_t* checks) {
  ++calls;
  lastTolerated = *checks;
  if (progress && !progress(50)) {
    *checks = uint32_t(1) << vcProgressStop;
    return false;
  }
  *checks = scriptedChecks;
  if (!scriptedResult) return false;
  if (!CopyWithPrefix(compressedPath, outputPath)) {
    std::remove(outputPath);
    *checks = uint32_t(1) << vcCreateOutput;
    return false;
  }
  if (progress) progress(100);
  return true;
}
