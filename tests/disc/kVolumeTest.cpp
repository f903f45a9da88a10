// The volume model: built from a disc's path table and read lazily, saved as
// a short image and loaded again, listed and searched alike; corrupt short
// images; the search engine's allowance, recursion and refining.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "disc/model/kVolume.h"
#include "foundation/kOptions.h"
#include "tests/disc/sourceDisc.h"
#include "tests/support/isoImage.h"
#include "tests/support/killedSave.h"
#include "tests/support/testEnv.h"

namespace vt {
namespace {

namespace fs = std::filesystem;

// A folder source seen as a mounted volume that says it is the disc "LABEL"
// of 123 sectors.
template <class S>
class DiscOf : public test::SourceDisc<S> {
 public:
  template <class... A>
  explicit DiscOf(A&&... a) : test::SourceDisc<S>(std::forward<A>(a)...) {
    this->info = {123 * 2048, 0x01D0000000000000, "LABEL", "PUB", "PREP", "APP", "COPY", "ABS", "BIB"};
  }
};
using IsoDisc = DiscOf<test::IsoImageSource>;
using FakeDisc = DiscOf<test::FakeFolderSource>;

constexpr TFolderId kVolumeId = 1 << 16;

// Every folder and file below the root, found by a recursive search.
struct Listed {
  std::string path;
  int64_t size;
  TPackedDate date;
  uint32_t flags;
  std::string shortName;
  bool operator==(const Listed&) const = default;
};

std::vector<Listed> ListAll(TVolume& v, uint16_t flags = ffRecursive | ffHidden) {
  TFileCollection c;
  TFileCollectionFilter f;
  f.SetFlags(flags);
  EXPECT_TRUE(v.FillCollection(&c, kVolumeId, &f, nullptr, nullptr));
  std::vector<Listed> out;
  for (int32_t i = 0; i < c.FolderCount(); ++i) {
    const TDirRecordEx& r = *c.Folders().Record(i);
    out.push_back({v.GetFolderPath(r.ParentId) + r.Name.Str() + "\\", r.Size, r.Date, r.Flags, r.ShortName.Str()});
  }
  for (int32_t i = 0; i < c.FileCount(); ++i) {
    const TDirRecordEx& r = *c.Files().Record(i);
    out.push_back({v.GetFolderPath(r.ParentId) + r.Name.Str(), r.Size, r.Date, r.Flags, r.ShortName.Str()});
  }
  std::sort(out.begin(), out.end(), [](const Listed& a, const Listed& b) { return a.path < b.path; });
  return out;
}

std::vector<uint8_t> MakeJolietDisc(const test::TempDir& dir) {
  const fs::path src = dir / "src";
  const std::vector<std::pair<std::string, size_t>> files = {
      {"empty.bin", 0}, {"exact.bin", 65536}, {"over.bin", 65537}, {"a b c/with blanks.txt", 10},
      {"Docs/Sub/Deep/deep.txt", 5}, {"Docs/hidden.txt", 3}, {"Zeta/z.txt", 1}};
  for (const auto& [name, size] : files) {
    fs::create_directories((src / name).parent_path());
    std::string data(size, 'x');
    for (size_t i = 0; i < size; ++i) data[i] = char(i * 7 + name.size());
    test::WriteTextFile(src / name, data);
  }
  const fs::path iso = dir / "disc.iso";
  test::IsoImage(src, iso).Joliet().Label("VOL").Hidden("hidden.txt").Make();
  return test::ReadFileBytes(iso);
}

TEST(Volume, DiscShortImageAndReloadListAlike) {
  VT_REQUIRE_TOOL("genisoimage");
  test::TempDir dir;
  IsoDisc disc(MakeJolietDisc(dir), true);
  TVolume v;
  ASSERT_EQ(v.BuildFromDisc(disc), TVolumeBuild::Built);
  EXPECT_EQ(v.Header().GetDisplayLabel(), "LABEL");
  EXPECT_EQ(v.Header().GetBibliographicFile(), "BIB");
  ASSERT_EQ(v.Tree()->GetCount(), 6);  // root, a b c, Docs, Sub, Deep, Zeta
  EXPECT_EQ(v.Tree()->GetNode(0)->ExtentWord & efFolderRead, 0u);  // nothing read yet

  const auto fromDisc = ListAll(v);
  // The source tree, as the recursive search finds it.
  std::map<std::string, int64_t> expected;
  for (const auto& e : fs::recursive_directory_iterator(dir / "src")) {
    std::string rel = "\\" + fs::relative(e.path(), dir / "src").string();
    for (char& ch : rel)
      if (ch == '/') ch = '\\';
    expected[e.is_directory() ? rel + "\\" : rel] = e.is_directory() ? -1 : int64_t(e.file_size());
  }
  std::map<std::string, int64_t> ours;
  for (const auto& l : fromDisc) ours[l.path] = l.path.back() == '\\' ? -1 : l.size;
  EXPECT_EQ(ours, expected);
  for (const auto& l : fromDisc) {
    EXPECT_EQ((l.flags & efHidden) != 0, l.path == "\\Docs\\hidden.txt") << l.path;
    EXPECT_NE(l.date, 0u) << l.path;
  }
  for (int32_t i = 0; i < v.Tree()->GetCount(); ++i)
    EXPECT_TRUE(v.Tree()->GetNode(uint16_t(i))->ExtentWord & efFolderRead) << i;

  // Save, reload without the disc: the same listing, records, dates and flags.
  const std::string image = (dir / "disc.cdi").string();
  ASSERT_EQ(v.SaveToFile(image), 0);
  TVolume loaded;
  ASSERT_EQ(loaded.LoadFromFile(image), ilLoaded);
  EXPECT_EQ(loaded.ImagePath(), image);
  EXPECT_EQ(loaded.Header().GetVolumeLabel(), "LABEL");
  EXPECT_EQ(loaded.Header().Size, 123 * 2048);
  EXPECT_EQ(loaded.Header().CreationTime, 0x01D0000000000000u);
  EXPECT_EQ(ListAll(loaded), fromDisc);
  // Filters answer alike too: a mask, and files only without hidden ones.
  for (uint16_t flags : {uint16_t(ffRecursive | ffFilesOnly), uint16_t(ffRecursive | ffFoldersOnly | ffHidden)})
    EXPECT_EQ(ListAll(loaded, flags), ListAll(v, flags)) << flags;
  EXPECT_EQ(ListAll(loaded, ffRecursive | ffFilesOnly).size(), 6u);

  // A volume built by reading every folder holds the same listing.
  TVolume walked;
  int reports = 0;
  ASSERT_EQ(walked.BuildFromFolderReading(disc, [&](int16_t, uint32_t, const std::string&, uint8_t result) {
    EXPECT_EQ(result, frRead);
    ++reports;
    return true;
  }), TVolumeBuild::Built);
  EXPECT_EQ(reports, 6);
  EXPECT_EQ(ListAll(walked), fromDisc);
}

TEST(Volume, PathTableRefusedOrMissingGivesFour) {
  VT_REQUIRE_TOOL("genisoimage");
  test::TempDir dir;
  IsoDisc disc(MakeJolietDisc(dir), true);
  disc.iso = false;
  TVolume v;
  EXPECT_EQ(v.BuildFromDisc(disc), TVolumeBuild::NoPathTable);
  EXPECT_EQ(v.Tree(), nullptr);
  v.AttachReader(&disc);
  EXPECT_EQ(v.Disc(), nullptr);
}

// A hand-made volume: root (20) with folder A (21) holding 4 folders and 20
// files, and folder B (30) with one file.
struct HandVolume {
  FakeDisc disc;
  TVolume volume;
  HandVolume() {
    auto& s = disc.source;
    s.roots[0] = MakeExtentWord(20);
    s.directories[MakeExtentWord(20)] = {test::FakeFolderSource::Folder("A", 21),
                                         test::FakeFolderSource::Folder("B", 30),
                                         test::FakeFolderSource::File("top.txt", 99, 7)};
    auto& a = s.directories[MakeExtentWord(21)];
    for (int i = 0; i < 4; ++i) {
      a.push_back(test::FakeFolderSource::Folder("sub" + std::to_string(i), uint32_t(22 + i)));
      s.directories[MakeExtentWord(uint32_t(22 + i))] = {test::FakeFolderSource::File("in" + std::to_string(i), 200, 1)};
    }
    for (int i = 0; i < 20; ++i) a.push_back(test::FakeFolderSource::File("f" + std::to_string(100 + i), 100, i));
    s.directories[MakeExtentWord(30)] = {test::FakeFolderSource::File("b.txt", 300, 5)};
    EXPECT_EQ(volume.BuildFromFolderReading(disc, nullptr), TVolumeBuild::Built);
  }
  TFolderId Id(const std::string& path) {
    for (int32_t i = 0; i < volume.Tree()->GetCount(); ++i)
      if (volume.GetFolderPath(i) == path) return kVolumeId | i;
    return kNoFolderId;
  }
};

// A volume built from a path table whose folders the directories contradict:
// B's record in A names sector 25 where the table says 20. B is the only
// folder not read: A is listed, B is listed unread, and B is not read even
// though its table sector comes before A's, which is read first to learn
// that. A table that names one place for two folders (C at the root's) is
// not used at all.
TEST(Volume, ADamagedFolderRecordFailsThatFolderOnly) {
  using F = test::FakeFolderSource;
  FakeDisc disc;
  auto& s = disc.source;
  const bool bigEndian = IsBigEndianPathTable();
  s.roots[0] = MakeExtentWord(10);
  test::AddPathRecord(s.pathTable, bigEndian, 10, 1, {0});
  test::AddPathRecord(s.pathTable, bigEndian, 30, 1, {'A'});
  test::AddPathRecord(s.pathTable, bigEndian, 10, 1, {'C'});
  s.directories[MakeExtentWord(10)] = {F::Folder("A", 30), F::File("top.txt", 90, 3)};
  s.directories[MakeExtentWord(30)] = {F::Folder("B", 25), F::File("a.txt", 91, 4)};
  s.directories[MakeExtentWord(20)] = {F::File("b.txt", 92, 5)};
  TVolume v;
  EXPECT_EQ(v.BuildFromDisc(disc), TVolumeBuild::NoPathTable);
  s.pathTable.clear();
  test::AddPathRecord(s.pathTable, bigEndian, 10, 1, {0});
  test::AddPathRecord(s.pathTable, bigEndian, 30, 1, {'A'});
  test::AddPathRecord(s.pathTable, bigEndian, 20, 2, {'B'});
  ASSERT_EQ(v.BuildFromDisc(disc), TVolumeBuild::Built);

  std::map<std::string, uint8_t> reports;
  const auto collect = [&](int16_t, uint32_t, const std::string& path, uint8_t result) {
    reports[path] = result;
    return true;
  };
  EXPECT_TRUE(v.FillCollection(nullptr, kVolumeId, nullptr, nullptr, collect));
  EXPECT_EQ(reports, (std::map<std::string, uint8_t>{
                         {"\\", frRead}, {"\\A\\", frRead}, {"\\A\\B\\", frUnreadable}}));
  EXPECT_EQ(s.opened, (std::vector<uint32_t>{MakeExtentWord(10), MakeExtentWord(30)}));

  std::set<std::string> paths;
  for (const Listed& l : ListAll(v)) paths.insert(l.path);
  EXPECT_EQ(paths, (std::set<std::string>{"\\A\\", "\\A\\B\\", "\\A\\a.txt", "\\top.txt"}));
  // Asked for alone, B is still not read.
  reports.clear();
  TFileCollection b;
  EXPECT_TRUE(v.FillCollection(&b, kVolumeId | 2, nullptr, nullptr, collect));
  EXPECT_EQ(b.FileCount(), 0);
  EXPECT_EQ(reports, (std::map<std::string, uint8_t>{{"\\A\\B\\", frUnreadable}}));
  EXPECT_EQ(s.opened.size(), 2u);
}

TEST(Volume, SearchAllowanceRecursionAndRefining) {
  HandVolume h;
  const TFolderId a = h.Id("\\A\\");
  ASSERT_NE(a, kNoFolderId);
  {
    TFileCollection c;
    TFileCollectionFilter f;
    f.MaxCount = 10;
    ASSERT_TRUE(h.volume.FillCollection(&c, a, &f, nullptr, nullptr));
    EXPECT_EQ(c.FolderCount(), 4);
    EXPECT_EQ(c.FileCount(), 6);
    EXPECT_EQ(f.MaxCount, 10);  // restored
  }
  {
    // A full collection gets nothing, yet the folder is read.
    TFileCollection c;
    TFileCollectionFilter f;
    f.MaxCount = 1;
    ASSERT_TRUE(h.volume.FillCollection(&c, kVolumeId, &f, nullptr, nullptr));
    ASSERT_EQ(c.FolderCount(), 1);
    int reads = 0;
    EXPECT_TRUE(h.volume.FillCollection(&c, a, &f, nullptr, [&](int16_t, uint32_t, const std::string&, uint8_t) {
      ++reads;
      return true;
    }));
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(c.FolderCount() + c.FileCount(), 1);
  }
  {
    // Recursive from the root: per folder in pre-order, its folders then its
    // files; the root itself is not added.
    TFileCollection c;
    TFileCollectionFilter f;
    f.SetFlags(ffRecursive | ffHidden);
    std::vector<std::string> listed;
    ASSERT_TRUE(h.volume.FillCollection(&c, kVolumeId, &f, [&](uint16_t, uint32_t, const std::string& path) {
      listed.push_back(path);
    }, nullptr));
    EXPECT_EQ(listed, (std::vector<std::string>{"\\", "\\A\\", "\\A\\sub0\\", "\\A\\sub1\\", "\\A\\sub2\\",
                                                 "\\A\\sub3\\", "\\B\\"}));
    std::vector<std::string> folders, files;
    for (int32_t i = 0; i < c.FolderCount(); ++i) folders.push_back(c.GetName(-1 - i));
    for (int32_t i = 0; i < c.FileCount(); ++i) files.push_back(c.GetName(i));
    EXPECT_EQ(folders, (std::vector<std::string>{"A", "B", "sub0", "sub1", "sub2", "sub3"}));
    ASSERT_EQ(files.size(), 26u);
    EXPECT_EQ(files[0], "top.txt");
    EXPECT_EQ(files[1], "f100");
    EXPECT_EQ(files[21], "in0");
    EXPECT_EQ(files[25], "b.txt");

    // Refining keeps the accept callback and applies the filter, not the allowance.
    TFileCollectionFilter refine;
    refine.SetFlags(ffRefine | ffFoldersOnly | ffMask | ffHidden);
    refine.SetMask("SUB*");
    refine.MaxCount = 1;
    ASSERT_TRUE(h.volume.FillCollection(&c, kVolumeId, &refine, nullptr, nullptr));
    EXPECT_EQ(c.FileCount(), 0);
    EXPECT_EQ(c.FolderCount(), 4);
  }
}

// The records of a folder's file listing, handed over one at a time, as bytes.
std::vector<uint8_t> VisitedBytes(TVolume& v, TFolderId id) {
  std::vector<uint8_t> bytes;
  TFileListing listing;
  EXPECT_TRUE(v.GetFileListing(id, listing));
  EXPECT_TRUE(listing.Visit([&](const TDirRecordEx& r) {
    const auto* p = reinterpret_cast<const uint8_t*>(&r);
    bytes.insert(bytes.end(), p, p + sizeof r);
    return true;
  }));
  return bytes;
}

std::vector<uint8_t> ListedBytes(TDirRecordExStream& s) {
  return {s.Memory(), s.Memory() + s.Size()};
}

TEST(Volume, LargeFilesKeepTheirSizeInMemoryOnly) {
  FakeDisc disc;
  auto& s = disc.source;
  s.roots[0] = MakeExtentWord(20);
  const int64_t fiveGiB = int64_t(5) << 30;
  s.directories[MakeExtentWord(20)] = {test::FakeFolderSource::File("big.iso", 100, fiveGiB),
                                       test::FakeFolderSource::File("small", 50, 3)};
  TVolume v;
  ASSERT_EQ(v.BuildFromFolderReading(disc, nullptr), TVolumeBuild::Built);
  auto files = v.ListFiles(kVolumeId);
  ASSERT_EQ(files->GetRecordCount(), 2);
  EXPECT_EQ(int64_t(files->Record(0)->Size), fiveGiB);
  EXPECT_EQ(int64_t(files->Record(1)->Size), 3);
  EXPECT_EQ(VisitedBytes(v, kVolumeId), ListedBytes(*files));

  test::TempDir dir;
  ASSERT_EQ(v.SaveToFile((dir / "big.cdi").string()), 0);
  TVolume loaded;
  ASSERT_EQ(loaded.LoadFromFile((dir / "big.cdi").string()), ilLoaded);
  files = loaded.ListFiles(kVolumeId);
  ASSERT_EQ(files->GetRecordCount(), 2);
  EXPECT_EQ(int64_t(files->Record(0)->Size), int64_t(1) << 30);  // the stored record keeps 32 bits
  EXPECT_EQ(VisitedBytes(loaded, kVolumeId), ListedBytes(*files));
}

TEST(Volume, NamesWithLineBreaksKeepTheListingLines) {
  FakeDisc disc;
  auto& s = disc.source;
  s.roots[0] = MakeExtentWord(20);
  s.directories[MakeExtentWord(20)] = {test::FakeFolderSource::Folder("bad\r\nfolder", 21),
                                       test::FakeFolderSource::File("two\nlines", 100, 4),
                                       test::FakeFolderSource::File("z", 101, 5)};
  s.directories[MakeExtentWord(21)] = {};
  TVolume v;
  ASSERT_EQ(v.BuildFromFolderReading(disc, nullptr), TVolumeBuild::Built);
  v.Header().SetDisplayLabel("label\r\nwith break");
  test::TempDir dir;
  ASSERT_EQ(v.SaveToFile((dir / "n.cdi").string()), 0);
  TVolume loaded;
  ASSERT_EQ(loaded.LoadFromFile((dir / "n.cdi").string()), ilLoaded);
  EXPECT_EQ(ListAll(loaded), ListAll(v));
  const auto all = ListAll(loaded);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].path, "\\bad__folder\\");
  EXPECT_EQ(all[1].path, "\\two_lines");
  EXPECT_EQ(all[1].size, 4);
  EXPECT_EQ(all[2].size, 5);
  EXPECT_EQ(loaded.Header().GetDisplayLabel(), "label__with break");
  EXPECT_EQ(loaded.Header().GetVolumeLabel(), "LABEL");
}

TEST(Volume, FolderOfTooManyFilesIsNotSavedAndLeavesNoFile) {
  FakeDisc disc;
  auto& s = disc.source;
  s.roots[0] = MakeExtentWord(20);
  auto& root = s.directories[MakeExtentWord(20)];
  for (int i = 0; i < 65535; ++i) root.push_back(test::FakeFolderSource::File("f" + std::to_string(i), 100, 1));
  TVolume v;
  ASSERT_EQ(v.BuildFromFolderReading(disc, nullptr), TVolumeBuild::Built);
  test::TempDir dir;
  const fs::path image = dir / "many.cdi";
  EXPECT_EQ(v.SaveToFile(image.string()), trTooManyRecords);
  EXPECT_TRUE(fs::is_empty(dir.path()));
  test::WriteTextFile(image, "old image");
  EXPECT_EQ(v.SaveToFile(image.string()), trTooManyRecords);
  EXPECT_EQ(test::ReadFileBytes(image).size(), 9u);
  EXPECT_TRUE(fs::exists(image));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// Short image files built section by section.
void WriteImage(const fs::path& file, const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& chunks) {
  TRiffFileWriter w(file.string());
  for (const auto& [id, data] : chunks) {
    TSectionWriter s(id, kPackedChunk);
    s.WriteData(data.data(), int64_t(data.size()));
    s.SaveToStream(w);
  }
  w.Commit();
}

// A run killed while it saves a short image (a write past a file-size limit
// ends it) leaves the old image, at whatever byte of the new one the kill comes.
TEST(Volume, ShortImageSaveKilledMidwayLeavesTheOldImage) {
  HandVolume h;
  test::TempDir dir, other;
  const fs::path reference = other / "reference.cdi";
  ASSERT_EQ(h.volume.SaveToFile(reference.string()), 0);
  const auto newBytes = test::ReadFileBytes(reference);
  auto oldBytes = newBytes;  // an image of the same size that differs in its last byte
  oldBytes.back() ^= 0xFF;
  const fs::path image = dir / "disc.cdi";
  test::ExpectSaveIsWholeOrNothing(
      image, oldBytes, [&] { return h.volume.SaveToFile(image.string()) == 0; },
      [&](const std::vector<uint8_t>& saved) { return saved == newBytes; }, newBytes.size(), newBytes.size() / 40 + 1);
}

TEST(Volume, CorruptShortImagesGiveResultCodes) {
  HandVolume h;
  test::TempDir dir;
  const fs::path good = dir / "good.cdi";
  ASSERT_EQ(h.volume.SaveToFile(good.string()), 0);
  TRiffFileReader goodReader(good.string());
  auto data = [&](uint32_t id) {
    TSectionReader r(goodReader.FindSection(id));
    std::vector<uint8_t> out(size_t(r.DataSize()));
    r.ReadData(out.data(), int64_t(out.size()));
    return out;
  };
  const auto volm = data(kVolumeChunk), tree = data(kTreeChunk), tnam = data(kTreeNamesChunk),
             frec = data(kFileRecordsChunk), fnam = data(kFileNamesChunk);
  auto badDepth = tree;
  badDepth[24 + 4] = 2;  // the first child two levels down

  struct Case {
    const char* what;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> chunks;
    int32_t code;
  } cases[] = {
      {"intact", {{kVolumeChunk, volm}, {kTreeChunk, tree}, {kTreeNamesChunk, tnam}, {kFileRecordsChunk, frec}, {kFileNamesChunk, fnam}}, ilLoaded},
      {"without listings", {{kVolumeChunk, volm}, {kTreeChunk, tree}, {kTreeNamesChunk, tnam}}, ilSectionMissing},
      {"VOLM of 20 bytes", {{kVolumeChunk, std::vector<uint8_t>(volm.begin(), volm.begin() + 20)}, {kTreeChunk, tree}, {kTreeNamesChunk, tnam}, {kFileRecordsChunk, frec}, {kFileNamesChunk, fnam}}, ilBadHeader},
      {"VOLM of one line", {{kVolumeChunk, [&] { auto v = std::vector<uint8_t>(volm.begin(), volm.begin() + 20); for (char c : std::string("x\r\n")) v.push_back(uint8_t(c)); return v; }()}, {kTreeChunk, tree}, {kTreeNamesChunk, tnam}, {kFileRecordsChunk, frec}, {kFileNamesChunk, fnam}}, ilBadHeader},
      {"depths", {{kVolumeChunk, volm}, {kTreeChunk, badDepth}, {kTreeNamesChunk, tnam}, {kFileRecordsChunk, frec}, {kFileNamesChunk, fnam}}, trBadTree},
      {"records cut", {{kVolumeChunk, volm}, {kTreeChunk, tree}, {kTreeNamesChunk, tnam}, {kFileRecordsChunk, std::vector<uint8_t>(frec.begin(), frec.begin() + 12)}, {kFileNamesChunk, fnam}}, trRecordsShort},
  };
  for (const auto& c : cases) {
    const fs::path file = dir / "case.cdi";
    WriteImage(file, c.chunks);
    TVolume v;
    EXPECT_EQ(v.LoadFromFile(file.string()), c.code) << c.what;
    EXPECT_EQ(v.Tree() != nullptr, c.code == ilLoaded) << c.what;
  }
  TVolume v;
  EXPECT_EQ(v.LoadFromFile((dir / "missing.cdi").string()), ilNoFile);
  test::WriteTextFile(dir / "text.cdi", "RIFF but not really");
  EXPECT_EQ(v.LoadFromFile((dir / "text.cdi").string()), ilNotImage);
  EXPECT_EQ(v.ImagePath(), "");

  // Damaged copies of a good image load or fail, and what loads still lists.
  const auto bytes = test::ReadFileBytes(good);
  for (size_t step = 0; step < bytes.size(); step += 7) {
    auto damaged = bytes;
    damaged[step] ^= 0x5A;
    test::WriteFileBytes(dir / "d.cdi", damaged);
    TVolume d;
    if (d.LoadFromFile((dir / "d.cdi").string()) == ilLoaded) ListAll(d);
    test::WriteFileBytes(dir / "t.cdi", bytes.data(), step);
    EXPECT_NE(d.LoadFromFile((dir / "t.cdi").string()), ilLoaded) << step;
  }
}

}  // namespace
}  // namespace vt
