// The ISO 9660 and Joliet reader over discs made by genisoimage and xorriso,
// read through the emulated drive and checked against isoinfo.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "disc/fs/dISORead.h"
#include "disc/scsi/dScsiAll.h"
#include "foundation/kCfgFile.h"
#include "foundation/kOptions.h"
#include "platform/pCdSector.h"
#include "tests/disc/emulatedRig.h"
#include "tests/support/isoImage.h"
#include "tests/support/stdRegex.h"
#include "tests/support/testEnv.h"

namespace vt {
namespace {

namespace fs = std::filesystem;

// One entry of an isoinfo -l listing. The name has its ";1" style version cut off, flags are the
// hex file flags from the bracket, and month stays 0 when the line carries no month name.
struct Listed {
  std::string name;
  int64_t size = 0;
  uint32_t extent = 0;
  uint32_t flags = 0;
  int month = 0, day = 0, year = 0;
};

// "Directory listing of /A/B/" blocks of isoinfo -l, without "." and "..".
std::map<std::string, std::vector<Listed>> ParseIsoinfoListing(const std::string& text) {
  // Keyed by the path exactly as printed after "Directory listing of ", for example "/one/two/",
  // which is the form CompareTree builds when it descends.
  std::map<std::string, std::vector<Listed>> out;
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Groups: 1 size, 2 optional month name, 3 day, 4 year, 5 extent in decimal, 6 flags in hex, 7
  // name. The line must start with d or - and end in a single space, which the greedy name group
  // leaves outside.
  const std::regex entry(R"(^[d-]\S+\s+\d+\s+\d+\s+\d+\s+(\d+)\s+([A-Z][a-z]{2})?\s*(\d+)\s+(\d+)\s+\[\s*(\d+)\s+([0-9a-fA-F]+)\]\s\s(.*) $)");
  std::istringstream in(text);
  std::string line, dir;
  while (std::getline(in, line)) {
    if (line.rfind("Directory listing of ", 0) == 0) {
      // 21 is the length of "Directory listing of ", so the rest of the line is the path.
      dir = line.substr(21);
      // Creates the key even if no entry follows, so a folder holding only "." and ".." still
      // counts as a folder. CompareTree compares its visit count with the map's size.
      out[dir];
      continue;
    }
    std::smatch m;
    // Headers, blank lines and anything else that is not an entry row are skipped.
    if (!std::regex_match(line, m, entry)) continue;
    Listed l;
    l.name = m[7];
    // The reader's listings hold no "." or ".." entries, so keeping them here would break
    // CompareTree's size checks.
    if (l.name == "." || l.name == "..") continue;
    l.size = std::stoll(m[1]);
    for (int i = 0; i < 12; ++i)
      if (m[2] == kMonths[i]) l.month = i + 1;
    l.day = std::stoi(m[3]);
    l.year = std::stoi(m[4]);
    l.extent = uint32_t(std::stoul(m[5]));
    // Bit 1 marks a hidden entry and bit 2 a folder, the two bits CompareTree tests.
    l.flags = uint32_t(std::stoul(m[6], nullptr, 16));
    const auto semicolon = l.name.find(';');
    if (semicolon != std::string::npos) l.name.erase(semicolon);
    out[dir].push_back(l);
  }
  return out;
}

// Owns the emulated drive and an ISO reader mounted on it. The rig is declared first so it is
// built before the reader that the constructor mounts through it.
struct MountedIso {
  explicit MountedIso(const std::string& iso, uint8_t readMode = rmReadCdMode1, const char* model = "standard")
      : rig(model, iso), reader(0, readMode, false) {
    // The && chain means Mount is only attempted on a rig that both loaded and opened its image.
    // Otherwise mounted stays false and callers stop on their ASSERT.
    mounted = rig.loaded && rig.opened && reader.Mount(*rig.ctx, 16, false, false);
  }
  TDriveContext& ctx() { return *rig.ctx; }

  test::EmulatedRig rig;
  TISOReader reader;
  bool mounted = false;
};

// Gives back an empty list when the open yields anything but odRead, so a failed open and an empty
// folder look alike. Callers tell them apart only through their size checks.
std::vector<TDirRecord> ListDirectory(MountedIso& m, uint32_t ref) {
  std::vector<TDirRecord> out;
  if (m.reader.OpenDirectory(m.ctx(), ref, false, false) != odRead) return out;
  TDirRecord r;
  while (m.reader.NextEntry(r)) out.push_back(r);
  m.reader.CloseDirectory();
  return out;
}

// Every folder reached from the root, listed as isoinfo lists it.
void CompareTree(MountedIso& m, uint32_t root, const std::map<std::string, std::vector<Listed>>& expected) {
  // The vector is used as a stack, so folders are visited depth first. The order does not matter,
  // because each folder is looked up by its path.
  std::vector<std::pair<std::string, uint32_t>> queue{{"/", root}};
  size_t folders = 0;
  while (!queue.empty()) {
    auto [path, ref] = queue.back();
    queue.pop_back();
    ++folders;
    SCOPED_TRACE(path);
    const auto want = expected.find(path);
    // An ASSERT here only returns from CompareTree; the calling test carries on with its next
    // statement.
    ASSERT_NE(want, expected.end());
    const std::vector<TDirRecord> got = ListDirectory(m, ref);
    ASSERT_EQ(got.size(), want->second.size());
    std::set<std::string> names;
    for (size_t i = 0; i < got.size(); ++i) {
      const TDirRecord& g = got[i];
      // Entries are paired by position, so the reader must give them in the order isoinfo prints
      // them.
      const Listed& w = want->second[i];
      const std::string name = g.Name.Str();
      names.insert(name);
      EXPECT_EQ(name, w.name);  // whole, however long
      EXPECT_EQ(ExtentSector(g.Extent), w.extent) << name;
      // Every child inherits its parent's efJoliet bit, so a Joliet root keeps the whole walk in
      // the Joliet tree.
      EXPECT_EQ(g.Extent & efJoliet, ref & efJoliet) << name;
      EXPECT_EQ(bool(g.Attributes & daHidden), bool(w.flags & 1)) << name;
      EXPECT_EQ(bool(g.Attributes & daFolder), bool(w.flags & 2)) << name;
      // Folder sizes are not compared; only files must agree on size.
      if (!(w.flags & 2)) {
        EXPECT_EQ(g.Size, w.size) << name;
      }
      // The reader keeps years counted from 1900, so a stored 85 is compared with isoinfo's 1985.
      EXPECT_EQ(g.Date.year + 1900, w.year) << name;
      EXPECT_EQ(g.Date.month, w.month) << name;
      EXPECT_EQ(g.Date.day, w.day) << name;
      // The child's Extent is queued as it stands, flag bits included, and its path ends in "/" to
      // match isoinfo's headers.
      if (g.Attributes & daFolder) queue.push_back({path + w.name + "/", g.Extent});
    }
    // Checks that the two long names sharing their first 64 characters did not collapse into one.
    EXPECT_EQ(names.size(), got.size()) << "names stay distinct";
  }
  // Each folder is counted once per visit, so this fails both when isoinfo lists a folder the walk
  // never reached and when one is reached twice.
  EXPECT_EQ(folders, expected.size());
}

// The exit status of touch is not checked; a failure would show up later as a date mismatch.
void Touch(const fs::path& p, const std::string& when) { test::Run({"touch", "-d", when, p.string()}); }

// The tree every disc is made of: dated files, a hidden file, deep folders,
// and two long names that share their first 64 characters.
void MakeTree(const fs::path& root, bool longNames) {
  fs::path deep = root;
  // Nine nested folders plus the root give ten directories, which the parameterised test's size
  // floor of 10 relies on. Each leaf.txt holds its folder's name.
  for (const char* d : {"one", "two", "three", "four", "five", "six", "seven", "eight", "nine"}) {
    deep /= d;
    fs::create_directories(deep);
    test::WriteTextFile(deep / "leaf.txt", std::string(d));
  }
  // 5000 bytes span three 2048-byte sectors, so one dated file is not just a single sector.
  test::WriteTextFile(root / "readme.txt", std::string(5000, 'r'));
  // Hidden only in the genisoimage cases, which pass -hidden. CompareTree compares the hidden bit
  // with isoinfo's flags whatever the case.
  test::WriteTextFile(root / "secret.dat", "hidden");
  test::WriteTextFile(root / "Mixed Case Name.text", "m");
  if (longNames) {
    const std::string stem(70, 'L');
    // Each name is 70 + 10 = 80 characters, past the 64 of plain Joliet, and the two are alike for
    // their first 70.
    test::WriteTextFile(root / (stem + "_first.txt"), "1");
    test::WriteTextFile(root / (stem + "_second.txt"), "22");
  }
  Touch(root / "readme.txt", "1999-12-31 23:59:58");
  Touch(root / "secret.dat", "2010-02-28 12:00:00");
  // Dates a folder as well, so folder records have their dates checked too.
  Touch(root / "one", "1985-07-04 08:30:00");
}

struct DiscCase {
  const char* name;
  const char* tool;
  std::vector<std::string> args;
  bool joliet;
  bool longNames;  // plain Joliet cannot hold names of more than 64 characters
};

class IsoAgainstIsoinfo : public ::testing::TestWithParam<DiscCase> {};

TEST_P(IsoAgainstIsoinfo, FoldersListAsIsoinfoDoes) {
  const DiscCase& c = GetParam();
  VT_REQUIRE_TOOL(c.tool);
  VT_REQUIRE_TOOL("isoinfo");
  test::TempDir dir;
  MakeTree(dir / "tree", c.longNames);
  const std::string iso = (dir / "disc.iso").string();
  test::IsoImage image(dir / "tree", iso);
  // Any other tool value keeps IsoImage's default maker.
  if (std::string(c.tool) == "xorriso") image.Xorriso();
  ASSERT_TRUE(image.Options(c.args).Made());

  std::vector<std::string> list{"isoinfo", "-l", "-i", iso};
  // Inserted straight after "isoinfo" so that isoinfo lists the Joliet tree that the reader's
  // preferred root should also give.
  if (c.joliet) list.insert(list.begin() + 1, "-J");
  const auto expected = ParseIsoinfoListing(test::Run(list).out);
  // Root plus the nine nested folders; fewer means the listing was not parsed.
  ASSERT_GE(expected.size(), 10u);

  MountedIso m(iso);
  ASSERT_TRUE(m.mounted);
  // 2 is the supplementary descriptor type of ISO 9660, which carries Joliet.
  EXPECT_EQ(m.reader.Joliet.DescriptorType == 2, c.joliet);
  const uint32_t root = m.reader.GetRootDirectory(0);
  EXPECT_EQ(bool(root & efJoliet), c.joliet);
  CompareTree(m, root, expected);
}

const DiscCase kDiscCases[] = {
    {"GenisoimagePrimaryOnly", "genisoimage", {"-D", "-hidden", "secret.dat"}, false, true},
    {"GenisoimageJoliet", "genisoimage", {"-J", "-D", "-hidden", "secret.dat"}, true, false},
    {"GenisoimageLongJoliet", "genisoimage", {"-J", "-joliet-long", "-D", "-hidden", "secret.dat"}, true, true},
    {"XorrisoPrimaryOnly", "xorriso", {"-D"}, false, true},
    {"XorrisoLongJoliet", "xorriso", {"-J", "-joliet-long", "-D"}, true, true},
};

// Each instance is named after its DiscCase name, for example
// Discs/IsoAgainstIsoinfo.FoldersListAsIsoinfoDoes/GenisoimageJoliet.
INSTANTIATE_TEST_SUITE_P(Discs, IsoAgainstIsoinfo, ::testing::ValuesIn(kDiscCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Fills dir/t through the callback, then builds dir/d.iso with the extra options. Callers treat an
// empty path as a failed build.
std::string MakeIsoWith(const test::TempDir& dir, const std::vector<std::string>& extra,
                        const std::function<void(const fs::path&)>& fill) {
  fs::create_directories(dir / "t");
  fill(dir / "t");
  return test::IsoImage(dir / "t", dir / "d.iso").Options(extra).Make();
}

// Byte offset of the directory record whose identifier starts with `id`.
size_t FindRecord(const std::vector<uint8_t>& image, uint32_t dirSector, const std::string& id) {
  // Records are walked by their length byte at offset 0 and the walk stops at a zero byte, the
  // padding to the sector end. The test against pos + 34 keeps the fixed 33-byte header and one
  // identifier byte inside the sector.
  for (size_t pos = size_t(dirSector) * 2048; pos + 34 < size_t(dirSector + 1) * 2048 && image[pos];
       pos += image[pos])
    if (image[pos + 32] >= id.size() && std::memcmp(&image[pos + 33], id.data(), id.size()) == 0) return pos;
  // 0 serves as "not found"; every caller asserts the result is non-zero.
  return 0;
}

TEST(IsoReaderVolume, DescriptorsPathTablesAndDates) {
  VT_REQUIRE_TOOL("genisoimage");
  VT_REQUIRE_TOOL("isoinfo");
  test::TempDir dir;
  // The label is given with blanks on both sides to check that the reader trims them.
  const std::string iso = MakeIsoWith(dir, {"-J", "-V", "  My Label ", "-publisher", "Pub Co", "-p", "Prep"},
                                      [](const fs::path& t) {
                                        fs::create_directories(t / "alpha" / "beta");
                                        fs::create_directories(t / "gamma");
                                        test::WriteTextFile(t / "f.txt", "x");
                                      });
  ASSERT_FALSE(iso.empty());
  MountedIso m(iso);
  ASSERT_TRUE(m.mounted);
  EXPECT_TRUE(m.reader.TerminatorSeen);
  EXPECT_EQ(m.reader.GetVolumeLabel(), "My Label");
  // Joliet text: 128 bytes hold 64 UCS-2 characters; the blanks are kept.
  EXPECT_EQ(m.reader.GetPublisher(), "Pub Co" + std::string(58, ' '));
  // Only the start is checked, so any padding after it is free.
  EXPECT_EQ(m.reader.GetPreparer().substr(0, 4), "Prep");
  const std::string info = test::Run({"isoinfo", "-d", "-i", iso}).out;
  // isoinfo -d prints the volume size in sectors on a line of this form.
  const std::string sizeLine = "Volume size is: " + std::to_string(m.reader.GetVolumeSize());
  EXPECT_NE(info.find(sizeLine), std::string::npos) << info;
  EXPECT_EQ(m.reader.GetVolumeBytes(), int64_t(m.reader.GetVolumeSize()) * 2048);
  EXPECT_EQ(m.reader.GetStartSector(), 0);
  uint64_t created = 0;
  ASSERT_TRUE(m.reader.GetCreationTime(created));
  // The offset is the 1601-to-1970 gap of Windows FILETIME in 100 ns ticks (11644473600 s × 10^7),
  // and microseconds times 10 gives the same tick.
  const uint64_t now = 116444736000000000ull +
                       uint64_t(std::chrono::system_clock::now().time_since_epoch() / std::chrono::microseconds(1)) * 10;
  // A created time later than now would wrap the unsigned difference and fail; the second check
  // below guards that with std::min.
  EXPECT_LT(now - created, 3600ull * 10000000ull) << "the disc was made just now";

  // The preferred root follows the name-set option; kind 1 names the other tree.
  EXPECT_EQ(m.reader.GetRootDirectory(0), uint32_t(m.reader.Joliet.RootExtent) << 8 | efJoliet);
  EXPECT_EQ(m.reader.GetRootDirectory(1), uint32_t(m.reader.Primary.RootExtent) << 8);
  {
    TConfigFile store((dir / "VANTOREL.CFG").string());
    TConfigFile* saved = ConfigFile;
    ConfigFile = &store;
    SetOptionValue(TOption::irIgnoreJoliet, 1);
    EXPECT_EQ(m.reader.GetRootDirectory(0), uint32_t(m.reader.Primary.RootExtent) << 8);
    ConfigFile = saved;
  }
  // A kind the reader does not know gives reference 0.
  EXPECT_EQ(m.reader.GetRootDirectory(7), 0u);

  // Path tables read through the reader match isoinfo -p, in both byte orders.
  TIsoFolderSource source(m.reader, m.ctx());
  for (bool joliet : {false, true}) {
    std::vector<std::string> argv{"isoinfo", "-p", "-i", iso};
    if (joliet) argv.insert(argv.begin() + 1, "-J");
    std::vector<std::pair<uint32_t, std::string>> want;
    std::istringstream in(test::Run(argv).out);
    std::string line;
    // Row of isoinfo -p: index, parent number, extent in hex, then the name after one space.
    const std::regex row(R"(^\s*\d+:\s+\d+\s+([0-9a-f]+)\s(.*)$)");
    while (std::getline(in, line)) {
      std::smatch mm;
      if (std::regex_match(line, mm, row)) want.push_back({uint32_t(std::stoul(mm[1], nullptr, 16)), mm[2]});
    }
    // Root, alpha, beta and gamma; f.txt is a file and has no path record.
    ASSERT_EQ(want.size(), 4u);
    // The same table is read in both byte orders, shown as L and M in the trace.
    for (bool bigEndian : {false, true}) {
      SCOPED_TRACE(std::string(joliet ? "Joliet " : "primary ") + (bigEndian ? "M" : "L"));
      auto table = TPathRecordExStream::ReadPathTable(source, joliet ? 3 : 2, bigEndian);
      ASSERT_TRUE(table);
      ASSERT_EQ(size_t(table->GetRecordCount()), want.size());
      for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(ExtentSector(table->Record(int32_t(i))->Extent), want[i].first);
        // The root record comes back with an empty name, whatever isoinfo prints for it.
        EXPECT_EQ(table->Record(int32_t(i))->Name.Str(), i == 0 ? "" : want[i].second);
      }
    }
  }

  // A supplementary descriptor with another escape sequence is no Joliet one,
  // and an all-zero modification date gives the current time.
  std::vector<uint8_t> image = test::ReadFileBytes(iso);
  // Descriptors are looked for in sectors 16 to 19, where genisoimage puts the primary, the
  // supplementary and the terminator.
  for (uint32_t s = 16; s < 20; ++s) {
    uint8_t* d = &image[size_t(s) * 2048];
    // Offset 90 is the third escape-sequence byte, the one that names the Joliet level, and this
    // value matches none of the levels.
    if (d[0] == 2) d[90] = 0x41;
    // Offset 830 starts the 17-byte modification date; its 16 digits become '0' and the zone byte
    // is left as it was.
    if (d[0] == 1) std::memset(d + 830, '0', 16);
  }
  test::WriteFileBytes(dir / "other.iso", image);
  MountedIso other((dir / "other.iso").string());
  ASSERT_TRUE(other.mounted);
  EXPECT_EQ(other.reader.Joliet.DescriptorType, 0);
  EXPECT_EQ(other.reader.GetRootDirectory(0), uint32_t(other.reader.Primary.RootExtent) << 8);
  EXPECT_EQ(other.reader.Primary.ModificationDate.year, 148);
  created = 0;
  ASSERT_TRUE(other.reader.GetCreationTime(created));
  // std::min keeps the subtraction from wrapping if the reader answers with a time a little after
  // now.
  EXPECT_LT(now - std::min(now, created), 3600ull * 10000000ull);
}

TEST(IsoReaderDirectories, UnreadableSectorAndDamagedLength) {
  VT_REQUIRE_TOOL("genisoimage");
  test::TempDir dir;
  const std::string iso = MakeIsoWith(dir, {}, [](const fs::path& t) {
    // 120 entries overflow one sector, which the ASSERT below pins at exactly three.
    for (int i = 0; i < 120; ++i) test::WriteTextFile(t / ("FILE" + std::to_string(1000 + i) + ".TXT"), "x");
  });
  ASSERT_FALSE(iso.empty());
  std::vector<uint8_t> image = test::ReadFileBytes(iso);
  MountedIso probe(iso);
  ASSERT_TRUE(probe.mounted);
  const uint32_t root = probe.reader.GetRootDirectory(0);
  const uint32_t rootSector = ExtentSector(root);
  // Offset 10 is the little-endian data length of the first record in the root sector.
  const uint32_t rootLength = ReadLE32(image, size_t(rootSector) * 2048 + 10);
  ASSERT_EQ(rootLength, 3u * 2048) << "the fixture's root spans three sectors";
  const auto all = ListDirectory(probe, root);
  ASSERT_EQ(all.size(), 120u);

  // Sector 2 of 3 unreadable: all or nothing, or the rest when skipping.
  MountedIso m(iso);
  platform::FaultRule rule;
  // The middle sector of the three is the one made unreadable.
  rule.first = rule.last = int32_t(rootSector + 1);
  m.rig.emu->AddFault(rule);
  EXPECT_EQ(m.reader.OpenDirectory(m.ctx(), root, false, false), odFailed);
  TDirRecord r;
  EXPECT_FALSE(m.reader.NextEntry(r));
  // Skipping the bad sector still lists the first and the third sector, so the count lands between
  // the bounds checked below, and both ends of the full listing survive.
  EXPECT_EQ(m.reader.OpenDirectoryTolerant(m.ctx(), root, 1, 0, 0, true, false), otPartial);
  std::vector<std::string> names;
  while (m.reader.NextEntry(r)) names.push_back(r.Name.Str());
  EXPECT_GT(names.size(), 40u);
  EXPECT_LT(names.size(), 100u);
  EXPECT_EQ(names.front(), all.front().Name.Str());
  EXPECT_EQ(names.back(), all.back().Name.Str());
  // With skipping turned off the same fault fails the whole directory.
  EXPECT_EQ(m.reader.OpenDirectoryTolerant(m.ctx(), root, 1, 0, 0, false, false), otFailed);

  // A root whose length claims two gigabytes reads no further than the volume.
  WriteLE32(image, size_t(rootSector) * 2048 + 10, 0x7FFF0000u);
  WriteBE32(image, size_t(rootSector) * 2048 + 14, 0x7FFF0000u);
  test::WriteFileBytes(dir / "long.iso", image);
  MountedIso damaged((dir / "long.iso").string());
  ASSERT_TRUE(damaged.mounted);
  damaged.rig.emu->ClearLog();
  damaged.reader.OpenDirectoryTolerant(damaged.ctx(), root, 1, 0, 0, true, false);
  // At most two commands per volume sector, so the read cannot run out to the claimed length.
  EXPECT_LE(damaged.rig.emu->Log().size(), size_t(damaged.reader.GetVolumeSize()) * 2);
}

// An empty file recorded without an extent (pycdlib writes them so) is an
// entry; a file with data and a folder without an extent are not, and a
// sector of zeros is no directory.
TEST(IsoReaderDirectories, EmptyFilesMayHaveNoExtentNothingElseMay) {
  VT_REQUIRE_TOOL("pycdlib-genisoimage");
  test::TempDir dir;
  fs::create_directories(dir / "t" / "SUB");
  test::WriteTextFile(dir / "t" / "EMPTY.TXT", "");
  test::WriteTextFile(dir / "t" / "DATA.TXT", "data");
  test::WriteTextFile(dir / "t" / "KEEP.TXT", "keep");
  test::WriteTextFile(dir / "t" / "SUB" / "IN.TXT", "in");
  const std::string iso = (dir / "p.iso").string();
  ASSERT_TRUE(test::IsoImage(dir / "t", iso).Tool("pycdlib-genisoimage").Made());
  std::vector<uint8_t> image = test::ReadFileBytes(iso);
  MountedIso probe(iso);
  ASSERT_TRUE(probe.mounted);
  const uint32_t root = probe.reader.GetRootDirectory(0);
  const uint32_t rootSector = ExtentSector(root);
  const size_t empty = FindRecord(image, rootSector, "EMPTY.TXT;1");
  ASSERT_NE(empty, 0u);
  // Offset 2 is the little-endian extent.
  ASSERT_EQ(ReadLE32(image, empty + 2), 0u) << "the fixture records the empty file at extent 0";
  std::map<std::string, int64_t> listed;
  for (const TDirRecord& r : ListDirectory(probe, root)) listed[r.Name.Str()] = r.Size;
  // Names lose their version suffix; SUB reports one directory sector.
  EXPECT_EQ(listed, (std::map<std::string, int64_t>{{"DATA.TXT", 4}, {"EMPTY.TXT", 0}, {"KEEP.TXT", 4}, {"SUB", 2048}}));

  // DATA.TXT keeps its length and SUB loses its length too, both at extent 0.
  for (const char* id : {"DATA.TXT;1", "SUB"}) {
    const size_t at = FindRecord(image, rootSector, id);
    ASSERT_NE(at, 0u) << id;
    // Extent cleared in both byte orders; only SUB also has its length at 10 and 14 cleared.
    WriteLE32(image, at + 2, 0);
    WriteBE32(image, at + 6, 0);
    if (std::string(id) == "SUB") {
      WriteLE32(image, at + 10, 0);
      WriteBE32(image, at + 14, 0);
    }
  }
  test::WriteFileBytes(dir / "damaged.iso", image);
  MountedIso damaged((dir / "damaged.iso").string());
  ASSERT_TRUE(damaged.mounted);
  std::set<std::string> names;
  for (const TDirRecord& r : ListDirectory(damaged, root)) names.insert(r.Name.Str());
  // DATA.TXT has 4 bytes but no extent, and SUB has no extent at all, so both are dropped while
  // EMPTY.TXT stays.
  EXPECT_EQ(names, (std::set<std::string>{"EMPTY.TXT", "KEEP.TXT"}));
  // Sector 0 of the disc holds zeros: no directory starts there.
  EXPECT_EQ(damaged.reader.OpenDirectory(damaged.ctx(), 0, false, false), odFailed);
}

TEST(IsoReaderFiles, MultiExtentFileAndChunks) {
  VT_REQUIRE_TOOL("genisoimage");
  test::TempDir dir;
  // Part sizes are 2 sectors, 40 sectors and 1000 bytes, so the joined file is 43008 + 1000 bytes.
  std::string parts[3] = {std::string(2 * 2048, 'a'), std::string(40 * 2048, 'b'), std::string(1000, 'c')};
  const std::string iso = MakeIsoWith(dir, {}, [&](const fs::path& t) {
    for (int i = 0; i < 3; ++i) test::WriteTextFile(t / ("PART" + std::to_string(i + 1)), parts[i]);
  });
  ASSERT_FALSE(iso.empty());
  std::vector<uint8_t> image = test::ReadFileBytes(iso);
  {
    MountedIso probe(iso);
    ASSERT_TRUE(probe.mounted);
    const uint32_t rootSector = ExtentSector(probe.reader.GetRootDirectory(0));
    // The three records become the pieces of PART1 (ECMA-119 9.1.6): they
    // take its identifier, and the first two the multi-extent flag.
    const size_t first = FindRecord(image, rootSector, "PART1");
    ASSERT_NE(first, 0u);
    // The search for PART1 runs before any renaming. Each later name is still found under its own
    // identifier when its turn comes.
    for (const char* id : {"PART1", "PART2", "PART3"}) {
      const size_t at = FindRecord(image, rootSector, id);
      ASSERT_NE(at, 0u) << id;
      // The copy keeps each record's own length byte, which works because the three identifiers
      // differ only in their digit and so are equally long.
      std::copy_n(&image[first + 33], image[first + 32], &image[at + 33]);
      // Flags byte at offset 25; 0x80 marks a record whose file continues in the next record.
      if (std::string(id) != "PART3") image[at + 25] |= 0x80;
    }
  }
  test::WriteFileBytes(dir / "multi.iso", image);
  MountedIso m((dir / "multi.iso").string());
  ASSERT_TRUE(m.mounted);
  EXPECT_TRUE(m.reader.CanSaveImage());
  const auto listed = ListDirectory(m, m.reader.GetRootDirectory(0));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].Name.Str(), "PART1");  // a full stop before an empty extension is a separator only
  EXPECT_EQ(listed[0].Size, int64_t(parts[0].size() + parts[1].size() + parts[2].size()));
  // CanSaveImage turned false once the listing met the multi-extent file.
  EXPECT_FALSE(m.reader.CanSaveImage());

  for (bool tuned : {false, true}) {
    SCOPED_TRACE(tuned ? "tuned" : "plain");
    // Each pass starts from a fresh file state, so the tuned pass does not continue from where the
    // plain pass stopped.
    m.reader.ResetFileState();
    int32_t sector = int32_t(ExtentSector(listed[0].Extent));
    const int32_t key = sector;
    int64_t remaining = listed[0].Size;
    std::string data;
    int chunks = 0;
    // The cap of 20 stops the loop if a chunk ever keeps returning without lowering remaining.
    while (remaining > 0 && chunks < 20) {
      int32_t bytes = 0;
      const TDriveResult r = tuned ? m.reader.ReadFileChunkTuned(m.ctx(), 1, 0, 0, false, sector, remaining, bytes)
                                   : m.reader.ReadFileChunk(m.ctx(), sector, remaining, bytes, false);
      ASSERT_EQ(r, dr::kOk);
      data.append(reinterpret_cast<const char*>(m.ctx().buffer), size_t(bytes));
      ++chunks;
    }
    EXPECT_EQ(data, parts[0] + parts[1] + parts[2]);
    // For a multi-extent file the caller's sector is left at the first sector, while the reader
    // keeps its place itself.
    EXPECT_EQ(sector, key) << "the file stays named by its first sector";
    EXPECT_EQ(chunks, 4) << "2 sectors, 32 + 8 sectors, the last part";
  }
}

TEST(IsoReaderFiles, PlainFileChunksAndFailures) {
  VT_REQUIRE_TOOL("genisoimage");
  test::TempDir dir;
  std::string content(70 * 2048 + 100, '\0');
  // Each sector is filled with its own letter (sector index mod 26), so a chunk from the wrong
  // place fails the memcmp.
  for (size_t i = 0; i < content.size(); ++i) content[i] = char('A' + i / 2048 % 26);
  const std::string iso = MakeIsoWith(dir, {}, [&](const fs::path& t) { test::WriteTextFile(t / "BIG.BIN", content); });
  ASSERT_FALSE(iso.empty());
  // A drive that refuses READ CD gets the same sectors through READ(10),
  // with the same clearing of what a read did not fill.
  for (const char* model : {"standard", "no-read-cd"}) {
    SCOPED_TRACE(model);
    MountedIso m(iso, rmReadCdMode1, model);
    ASSERT_TRUE(m.mounted);
    const auto listed = ListDirectory(m, m.reader.GetRootDirectory(0));
    ASSERT_EQ(listed.size(), 1u);
    const int32_t first = int32_t(ExtentSector(listed[0].Extent));
    platform::FaultRule rule;
    // Sector 33 of the file is the bad one: just past the first 32-sector chunk.
    rule.first = rule.last = first + 33;
    m.rig.emu->AddFault(rule);

    // Plain: a failed chunk leaves Bytes 0 and the position where it was.
    m.reader.ResetFileState();
    int32_t sector = first;
    int64_t remaining = listed[0].Size;
    int32_t bytes = 0;
    // A chunk is at most 32 sectors, so the first read covers file sectors 0 to 31.
    ASSERT_EQ(m.reader.ReadFileChunk(m.ctx(), sector, remaining, bytes, false), dr::kOk);
    EXPECT_EQ(bytes, 32 * 2048);
    EXPECT_EQ(sector, first + 32);
    // The next chunk fails as a whole; the good sector before the bad one comes alone.
    ASSERT_EQ(m.reader.ReadFileChunk(m.ctx(), sector, remaining, bytes, false), dr::kOk);
    EXPECT_EQ(bytes, 2048);
    EXPECT_EQ(sector, first + 33);
    EXPECT_EQ(std::memcmp(m.ctx().buffer, content.data() + 32 * 2048, 2048), 0);
    // What the read did not fill is zero, also where the chunk before left data.
    const auto zeroFrom = [&](size_t at) {
      return std::all_of(m.ctx().buffer + at, m.ctx().buffer + kTransferSize, [](uint8_t b) { return b == 0; });
    };
    EXPECT_TRUE(zeroFrom(2048));
    // A failed read hands back no byte it did not read, however stale the buffer.
    std::memset(m.ctx().buffer, 0x5A, kTransferSize);
    // The bad sector alone fails: no bytes and a zeroed buffer, with sector and remaining left at
    // 33 sectors read.
    EXPECT_NE(m.reader.ReadFileChunk(m.ctx(), sector, remaining, bytes, false), dr::kOk);
    EXPECT_EQ(bytes, 0);
    EXPECT_TRUE(zeroFrom(0));
    EXPECT_EQ(sector, first + 33);
    EXPECT_EQ(remaining, listed[0].Size - 33 * 2048);

    // Tuned: the bad sector is salvaged and marked, and the reading moves on.
    ASSERT_EQ(m.reader.ReadFileChunkTuned(m.ctx(), 1, 0, 0, true, sector, remaining, bytes), dr::kOk);
    EXPECT_EQ(m.reader.LastReadStatus, lrsSalvaged);
    EXPECT_EQ(sector, first + 34);
    ASSERT_EQ(m.reader.ReadFileChunkTuned(m.ctx(), 1, 0, 0, false, sector, remaining, bytes), dr::kOk);
    EXPECT_EQ(bytes, 32 * 2048);
    ASSERT_EQ(m.reader.ReadFileChunkTuned(m.ctx(), 1, 0, 0, false, sector, remaining, bytes), dr::kOk);
    // Sectors 34 to 65 came in the chunk before; this one is 66 to 69 plus the last 100 bytes,
    // bringing remaining to 0.
    EXPECT_EQ(bytes, 4 * 2048 + 100);
    EXPECT_EQ(remaining, 0);
    EXPECT_EQ(std::memcmp(m.ctx().buffer, content.data() + 66 * 2048, size_t(bytes)), 0);
    EXPECT_TRUE(zeroFrom(5 * 2048));
  }
}

TEST(IsoDates, RecordingDatesToFileTimes) {
  struct Case {
    // Year counts from 1900, then month, day, hour, minute, second and the zone byte.
    TRecordingDate date;
    bool valid;
    uint64_t unixSeconds;
  };
  const Case cases[] = {
      {{99, 12, 31, 23, 59, 58, 0}, true, 946684798},
      {{70, 1, 1, 0, 0, 0, 36}, true, 0},            // the zone byte is ignored
      {{100, 2, 29, 0, 0, 0, 0}, true, 951782400},   // 2000 is a leap year
      {{101, 2, 29, 0, 0, 0, 0}, false, 0},
      {{0, 0, 0, 0, 0, 0, 0}, false, 0},
      {{120, 13, 1, 0, 0, 0, 0}, false, 0},
      {{120, 6, 1, 24, 0, 0, 0}, false, 0},
  };
  for (const Case& c : cases) {
    uint64_t ft = 0;
    EXPECT_EQ(IsoDateToFileTime(c.date, ft), c.valid) << int(c.date.year) << "-" << int(c.date.month);
    if (c.valid) {
      // Expected value = (Unix seconds + 11644473600) × 10^7, for example (946684798 +
      // 11644473600) × 10^7 for the first case.
      EXPECT_EQ(ft, (c.unixSeconds + 11644473600ull) * 10000000ull);
    }
    // The OrNow form succeeds even for the invalid dates, falling back to the current time.
    EXPECT_TRUE(IsoDateToFileTimeOrNow(c.date, ft));
  }
  const uint8_t digits[] = "2026121415304500";
  // 17 bytes take in the literal's terminating zero as the zone byte, so the zone comes out 0 and
  // the four-digit year is stored as years since 1900.
  const TRecordingDate d = VolumeDateFromDigits(ByteSpan(digits, 17));
  EXPECT_EQ(d, (TRecordingDate{126, 12, 14, 15, 30, 45, 0}));
}

}  // namespace
}  // namespace vt

namespace vt {
namespace {

// A Mode 2 disc: every sector of a genisoimage volume as Form 1, except the
// ten sectors of one file, which become Form 2 sectors of 2324 user bytes.
TEST(IsoReaderFiles, Form2FileDeliversItsUserData) {
  VT_REQUIRE_TOOL("genisoimage");
  test::TempDir dir;
  const std::string iso = MakeIsoWith(dir, {}, [](const fs::path& t) {
    test::WriteTextFile(t / "VIDEO.DAT", std::string(10 * 2048, 'v'));
  });
  ASSERT_FALSE(iso.empty());
  const std::vector<uint8_t> image = test::ReadFileBytes(iso);
  uint32_t fileSector = 0;
  {
    MountedIso probe(iso);
    ASSERT_TRUE(probe.mounted);
    const auto listed = ListDirectory(probe, probe.reader.GetRootDirectory(0));
    ASSERT_EQ(listed.size(), 1u);
    fileSector = ExtentSector(listed[0].Extent);
  }
  // The genisoimage image holds whole 2048-byte sectors; each becomes one 2352-byte raw sector.
  const size_t sectors = image.size() / 2048;
  std::vector<uint8_t> bin(sectors * 2352);
  std::vector<uint8_t> expected;
  for (size_t s = 0; s < sectors; ++s) {
    const bool form2 = s >= fileSector && s < fileSector + 10;
    uint8_t user[2324];
    if (form2) {
      // The pattern depends on both sector and byte index, so every Form 2 sector differs and any
      // misplaced sector shows up.
      for (size_t i = 0; i < sizeof user; ++i) user[i] = uint8_t(s * 7 + i);
      expected.insert(expected.end(), user, user + sizeof user);
    } else {
      // Form 1 sectors carry the image's 2048 bytes; the rest of the 2324-byte buffer is not used
      // for them.
      std::memcpy(user, &image[s * 2048], 2048);
    }
    // Sub-header submode 0x20 is the CD-ROM XA Form 2 bit and 0x08 the data bit.
    platform::BuildMode2Sector(int32_t(s), form2, form2 ? 0x20 : 0x08, user, &bin[s * 2352]);
  }
  test::WriteFileBytes(dir / "m2.bin", bin);
  test::WriteTextFile(dir / "m2.cue", "FILE \"m2.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");

  test::EmulatedRig rig("standard", (dir / "m2.cue").string());
  ASSERT_TRUE(rig.loaded && rig.opened);
  TISOReader reader(0, rmReadCdMode2Form1, false);
  ASSERT_TRUE(reader.Mount(*rig.ctx, 16, false, false));
  ASSERT_EQ(reader.OpenDirectory(*rig.ctx, reader.GetRootDirectory(0), false, false), odRead);
  TDirRecord r;
  ASSERT_TRUE(reader.NextEntry(r));
  reader.CloseDirectory();
  ASSERT_EQ(r.Size, 10 * 2048);

  reader.ResetFileState();
  int32_t sector = int32_t(ExtentSector(r.Extent));
  int64_t remaining = r.Size;
  int32_t bytes = 0;
  rig.emu->ClearLog();
  // The file's ten sectors come back as 10 × 2324 = 23240 bytes, more than its recorded 20480, and
  // remaining still ends at 0.
  ASSERT_EQ(reader.ReadFileChunk(*rig.ctx, sector, remaining, bytes, false), dr::kOk);
  EXPECT_EQ(reader.SectorKind, skMode2Form2);
  EXPECT_EQ(bytes, 10 * 2324);
  EXPECT_EQ(remaining, 0);
  EXPECT_EQ(sector, int32_t(fileSector + 10));
  EXPECT_EQ(rig.emu->Log().size(), 3u) << "header, sub-header, one read of ten sectors";
  ASSERT_EQ(std::memcmp(rig.ctx->buffer, expected.data(), expected.size()), 0);
  // Beyond the 23240 delivered bytes the transfer buffer stays zero.
  EXPECT_TRUE(std::all_of(rig.ctx->buffer + expected.size(), rig.ctx->buffer + kTransferSize,
                          [](uint8_t b) { return b == 0; }));
}

}  // namespace
}  // namespace vt
