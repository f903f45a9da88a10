// What a chunk of a copied file is, on a UDF volume laid out as Linux's udf
// driver lays out what it writes: files one after another, each entry just
// before its data, so that the copy reads on from one file into the next and
// takes the next files' chunks from what it kept. Bytes that lie in no
// sector of their own (a small file embedded in its entry, an extent that
// reads as zeros) never come from what was kept, and a recorded length a byte
// past the last extent is read from that extent's last block, as the kernel
// reads it. Every file of the copy, a selection and the rescue is its own,
// byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/build/discprobeRig.h"
#include "tests/disc/udfImageBuilder.h"
#include "tests/support/testEnv.h"

namespace {

namespace fs = std::filesystem;
namespace t = vt::test;
using t::UdfImage;
using Bytes = std::vector<uint8_t>;

// A volume of files laid out one after another from partition block 20 on:
// the entry of each, then its data. Every block of the partition holds
// bytes of its own, so that bytes taken from the wrong place show.
struct LaidOutVolume {
  struct File {
    std::string name;
    Bytes content;
  };
  UdfImage image{1000};
  std::vector<File> files;
  uint32_t next = 20;  // the next free block

  LaidOutVolume() {
    UdfImage::Options o;
    o.partitionLength = 700;
    o.label = "LAIDOUT";
    image.Volume(o);
    for (uint32_t lbn = 2; lbn < 700; ++lbn) {
      const Bytes noise = t::PatternBytes(2048, int(lbn));
      std::memcpy(image.Block(lbn), noise.data(), noise.size());
    }
  }
  // A file of `blocks` recorded blocks, its entry before them.
  void Recorded(const std::string& name, size_t bytes) {
    const uint32_t entry = next++;
    const uint32_t data = next;
    next += uint32_t((bytes + 2047) / 2048);
    Add(name, entry, 0, bytes, UdfImage::ShortAd(uint32_t(bytes), data), Take(data, bytes));
  }
  // A file embedded in its entry.
  void Embedded(const std::string& name, size_t bytes) {
    const uint32_t entry = next++;
    const Bytes content = t::PatternBytes(bytes, int(entry) + 7000);
    Add(name, entry, 3, bytes, content, content);
  }
  // A block, then `holeBytes` not allocated, then `allocatedBytes`
  // allocated and not recorded at blocks whose bytes are not the file's,
  // then another block: zeros in the middle.
  void Holes(const std::string& name, uint32_t holeBytes, uint32_t allocatedBytes) {
    const uint32_t entry = next++;
    const uint32_t first = next++, last = next++;
    const Bytes descriptors = t::Concat({UdfImage::ShortAd(2048, first), UdfImage::ShortAd(holeBytes, 0, 2),
                                         UdfImage::ShortAd(allocatedBytes, first, 1), UdfImage::ShortAd(2048, last)});
    const Bytes content =
        t::Concat({Take(first, 2048), Bytes(holeBytes + allocatedBytes, 0), Take(last, 2048)});
    Add(name, entry, 0, content.size(), descriptors, content);
  }
  // A file whose recorded length goes `past` bytes beyond its one extent
  // of `bytes`, into the extent's last block.
  void LongerThanItsExtent(const std::string& name, size_t bytes, size_t past) {
    const uint32_t entry = next++;
    const uint32_t data = next;
    next += uint32_t((bytes + 2047) / 2048);
    Add(name, entry, 0, bytes + past, UdfImage::ShortAd(uint32_t(bytes), data), Take(data, bytes + past));
  }
  // The root, and the image written to `path`.
  std::string Write(const fs::path& path) {
    Bytes root;
    UdfImage::Fid(root, 0x0A, 0, {});
    for (size_t f = 0; f < files.size(); ++f) UdfImage::Fid(root, 0, entries[f], UdfImage::Cs0(files[f].name));
    image.FileEntry(1, 4, 3, root.size(), root);
    t::WriteFileBytes(path, image.data);
    return path.string();
  }
  std::map<std::string, std::string> Contents() const {
    std::map<std::string, std::string> out;
    for (const File& f : files) out[f.name] = std::string(f.content.begin(), f.content.end());
    return out;
  }

 private:
  Bytes Take(uint32_t lbn, size_t bytes) {
    return Bytes(image.Block(lbn), image.Block(lbn) + bytes);
  }
  void Add(const std::string& name, uint32_t entry, uint8_t adType, uint64_t length, const Bytes& descriptors,
           const Bytes& content) {
    image.FileEntry(entry, 5, adType, length, descriptors);
    files.push_back({name, content});
    entries.push_back(entry);
  }
  std::vector<uint32_t> entries;
};

// Files whose names sort in their disc order, the order the copy reads
// them in: the first two read on into the third and those after it.
LaidOutVolume MakeVolume() {
  LaidOutVolume v;
  v.Recorded("a.bin", 20000);
  v.Recorded("b.bin", 20000);
  v.Recorded("c.bin", 10000);
  v.Embedded("d.txt", 300);  // after a file whose chunk was kept
  v.Holes("e.bin", 8192, 4096);
  v.Embedded("f.txt", 1500);
  v.LongerThanItsExtent("g.bin", 2049, 1);
  v.Recorded("h.bin", 190000);
  v.Embedded("i.txt", 2);
  return v;
}

std::map<std::string, std::string> RunInto(const std::vector<std::string>& argv, const fs::path& out, int& status,
                                      std::string& said) {
  fs::remove_all(out);
  fs::create_directories(out);
  const auto r = t::Run(argv);
  status = r.exitCode;
  said = r.out + r.err;
  return t::TreeContents(out);
}

// Every file of `expected` written whole, named when it is not, and
// nothing else.
void ExpectFiles(const std::map<std::string, std::string>& got, const std::map<std::string, std::string>& expected) {
  for (const auto& [name, bytes] : expected) {
    const auto it = got.find(name);
    if (it == got.end())
      ADD_FAILURE() << name << " was not written";
    else
      EXPECT_TRUE(it->second == bytes) << name << " is not its own bytes (" << it->second.size() << " of "
                                       << bytes.size() << ")";
  }
  EXPECT_EQ(got.size(), expected.size());
}

TEST(DiscProbeChunkOrigin, EveryFileOfAKernelLikeLayoutIsItsOwnBytes) {
  t::TempDir dir;
  LaidOutVolume v = MakeVolume();
  const std::string disc = v.Write(dir / "laidout.img");
  const auto expected = v.Contents();
  int status = -1;
  std::string said;

  const fs::path out = dir / "copy";
  const auto copied = RunInto({t::DiscProbe(), disc, "copy", out.string()}, out, status, said);
  EXPECT_EQ(status, 0) << said;
  ExpectFiles(copied, expected);

  // The larger files first, each followed by the small ones after it.
  const fs::path some = dir / "some";
  const auto selected = RunInto(
      {t::DiscProbe(), disc, "copy", some.string(), "h.bin", "c.bin", "i.txt", "d.txt", "e.bin", "g.bin"}, some,
      status, said);
  EXPECT_EQ(status, 0) << said;
  std::map<std::string, std::string> wanted;
  for (const std::string name : {"c.bin", "d.txt", "e.bin", "g.bin", "h.bin", "i.txt"}) wanted[name] = expected.at(name);
  ExpectFiles(selected, wanted);

  const fs::path rescued = dir / "rescue";
  const auto kept = RunInto({t::DiscProbe(), disc, "rescue", rescued.string()}, rescued, status, said);
  EXPECT_EQ(status, 0) << said;
  ExpectFiles(kept, expected);
  EXPECT_EQ(said.find("unrecovered"), std::string::npos) << said;
}

}  // namespace
