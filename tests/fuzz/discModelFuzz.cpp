// libFuzzer target of the disc model's parsers of outside input: path tables
// in every kind and byte order, the folder walk over directories shaped by
// the input (loops, second parents, twins), the tree merge, the index and the
// name-mask matcher. Everything produced is read back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "disc/model/kCdRead.h"
#include "tests/disc/isoImageSource.h"

namespace {

volatile size_t gSink;

void Consume(vt::TPathRecordExStream& s) {
  for (int32_t i = 0; i < s.GetRecordCount(); ++i) {
    gSink = gSink + s.PathOf(i).size() + s.Record(i)->ShortName.View().size();
    if (vt::TDirRecordStream* d = s.Record(i)->Directory) gSink = gSink + d->NamesText.size();
  }
}

// Directories 10 to 25, each entry from four bytes: directory, target extent
// with the tree bit, second extent, and a name character; at most 512
// entries, as every pair of listings is merged.
void Walk(const uint8_t* data, size_t size, bool withSecondTree) {
  vt::test::FakeFolderSource src;
  src.roots[0] = vt::MakeExtentWord(10);
  src.roots[1] = vt::MakeExtentWord(10, vt::efJoliet);
  for (size_t i = 0; i + 4 <= size && i < 2048; i += 4) {
    const uint32_t dir = 10 + data[i] % 16;
    const uint32_t flags = data[i + 1] & 0x80 ? uint32_t(vt::efJoliet) : 0u;
    vt::TDirRecord r = data[i + 1] & 0x40
                           ? vt::test::FakeFolderSource::File(std::string(1 + data[i + 3] % 3, char(data[i + 3])),
                                                              data[i + 1] % 40, data[i + 2])
                           : vt::test::FakeFolderSource::Folder(std::string(1 + data[i + 3] % 3, char(data[i + 3])),
                                                                10 + data[i + 1] % 20, flags);
    r.Extent2 = vt::MakeExtentWord(data[i + 2] % 24, flags ^ vt::efJoliet);
    src.directories[vt::MakeExtentWord(dir, data[i] & 0x80 ? uint32_t(vt::efJoliet) : 0u)].push_back(r);
  }
  vt::TPathRecordExStream s;
  s.ReadFromRoot(src, withSecondTree, [](int16_t, uint32_t, const std::string& path, uint8_t) {
    gSink = gSink + path.size();
    return true;
  });
  Consume(s);
  // Merge every pair of listings of equal length.
  for (auto& [a, ea] : src.directories)
    for (auto& [b, eb] : src.directories) {
      vt::TDirRecordStream x, y;
      for (const auto& e : ea) x.Append(e);
      for (const auto& e : eb) y.Append(e);
      vt::MergeNameTrees(x, &y);
      x.BuildIndexes();
      gSink = gSink + x.NamesText.size() + x.PackedFiles.size();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const vt::ByteSpan rest(data + 1, size - 1);

  for (uint8_t kind : {2, 3})
    if (auto s = vt::ParsePathTable(rest, uint32_t(rest.size()), kind, mode & 1)) Consume(*s);

  Walk(rest.data(), rest.size(), mode & 2);

  const std::string text(rest.begin(), rest.end());
  const size_t cut = text.find('\0');
  if (cut != std::string::npos) {
    gSink = gSink + vt::MatchesMask(text.substr(0, cut), text.substr(cut + 1));
    gSink = gSink + vt::UpperCaseName(text).size();
  }
  return 0;
}
