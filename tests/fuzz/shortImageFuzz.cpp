// libFuzzer target of short image loading. An input that starts with "RIFF"
// is a whole short image file; any other gives the bodies of the VOLM, TREE,
// TNAM, FREC and FNAM chunks (each led by a 16-bit length), which are packed
// into a well-formed RIFF "CDIM" file so that the chunk checks, the tree
// links and the listings are reached. Whatever loads is listed recursively,
// every path is built, and the volume is saved again. Seeds: short images
// that discprobe saved of genisoimage discs, in both forms
// (tests/fuzz/make-seeds.sh).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "disc/model/kVolume.h"
#include "tests/fuzz/fuzzSupport.h"

namespace {

volatile size_t gSink;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vt;
  static const std::string file = (fuzz::ScratchFolder() / "image.cdi").string();
  static const std::string copy = (fuzz::ScratchFolder() / "copy.cdi").string();
  static fuzz::TMemoryFile whole;
  std::string path = file;
  if (size >= 4 && std::memcmp(data, "RIFF", 4) == 0) {
    if (!whole.Set(data, size)) return 0;
    path = whole.Path();
  } else {
    TRiffFileWriter w(file);
    size_t pos = 0;
    for (uint32_t id : {kVolumeChunk, kTreeChunk, kTreeNamesChunk, kFileRecordsChunk, kFileNamesChunk}) {
      if (pos + 2 > size) break;
      const size_t length = std::min<size_t>(size_t(data[pos]) | size_t(data[pos + 1]) << 8, size - pos - 2);
      TSectionWriter s(id, kPackedChunk);
      s.WriteData(data + pos + 2, int64_t(length));
      s.SaveToStream(w);
      pos += 2 + length;
    }
  }
  TVolume v;
  if (v.LoadFromFile(path) == ilLoaded) {
    TFileCollection c;
    TFileCollectionFilter f;
    f.SetFlags(ffRecursive | ffHidden);
    v.FillCollection(&c, 1 << 16, &f, nullptr, nullptr);
    for (int32_t i = 0; i < c.FileCount(); ++i) gSink = gSink + c.GetName(i).size() + size_t(c.GetSize(i));
    for (int32_t i = 0; i < v.Tree()->GetCount(); ++i) gSink = gSink + v.GetFolderPath(i).size();
    v.SaveToFile(copy);
  }
  ::unlink(file.c_str());
  ::unlink(copy.c_str());
  return 0;
}
