// Archive and compressed-file rules over files made by Debian's tools and
// small builders for the formats no tool here writes.
#include <gtest/gtest.h>

#include "tests/ident/identTestUtil.h"
#include "tests/support/testEnv.h"

namespace {

using namespace identtest;
using vt::test::ReadFileBytes;

using vt::test::TempDir;
using vt::test::WriteFileBytes;
using vt::test::WriteTextFile;

std::vector<uint8_t> MakeZip(TempDir& dir) {
  WriteTextFile(dir / "a.txt", std::string(3000, 'a'));
  WriteTextFile(dir / "b.txt", "second member\n");
  const auto r = vt::test::Run({"zip", "-q", "-0", "-X", "arch.zip", "a.txt", "b.txt"}, {}, dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return ReadFileBytes(dir / "arch.zip");
}

TEST(ArchiveRules, ZipWalkAndItsVariants) {
  VT_REQUIRE_TOOL("zip");
  TempDir dir;
  const auto zip = MakeZip(dir);

  auto a = Identify(dir / "arch.zip");
  EXPECT_TRUE(a.result);
  EXPECT_EQ(a.reliability, 100);
  EXPECT_EQ(a.description, "ZIP Compressed Archive");
  EXPECT_EQ(a.proposed, "arch.zip");
  EXPECT_EQ(a.dataLength, int64_t(zip.size()));

  // Padded to a block: the surplus counts as padding; odd surplus does not.
  auto padded = zip;
  padded.resize(4096);
  WriteFileBytes(dir / "padded", padded);
  EXPECT_EQ(Identify(dir / "padded").reliability, 100);
  padded.push_back(0);
  WriteFileBytes(dir / "padded", padded);
  EXPECT_EQ(Identify(dir / "padded").reliability, 75);

  // Cut inside the central directory: local headers only, score 40, no length.
  std::vector<uint8_t> cut(zip.begin(), zip.begin() + 3100);
  WriteFileBytes(dir / "cut", cut);
  a = Identify(dir / "cut");
  EXPECT_TRUE(a.result);
  EXPECT_EQ(a.reliability, 30);
  EXPECT_EQ(a.dataLength, 0);

  // Appended to a program: found by the signature search of the chain.
  std::vector<uint8_t> sfx(20000, 0x90);
  Append(sfx, zip);
  WriteFileBytes(dir / "setup.bin", sfx);
  a = Identify(dir / "setup.bin");
  EXPECT_TRUE(a.result);
  EXPECT_EQ(a.description, "ZIP Compressed Archive");
  EXPECT_EQ(a.reliability, 100);  // 80, then the exact length
  EXPECT_EQ(a.proposed, "setup.zip");
}

TEST(ArchiveRules, ZipWithoutCentralDirectoryAndCentralFirst) {
  // A local header followed directly by the end record still scores 100.
  std::vector<uint8_t> z;
  PutText(z, 0, "PK\x03\x04");
  PutLE32(z, 18, 5);   // compressed size
  PutLE16(z, 26, 1);   // name length
  PutText(z, 30, "x");
  PutText(z, 31, "hello");
  PutText(z, 36, "PK\x05\x06");
  z.resize(58);
  TempDir dir;
  WriteFileBytes(dir / "z", z);
  auto a = Identify(dir / "z");
  EXPECT_TRUE(a.result);
  EXPECT_EQ(a.reliability, 100);
  EXPECT_EQ(a.dataLength, 58);

  // Starting with a central directory header: the "PK" rule declines, the
  // search finds the local header behind it.
  std::vector<uint8_t> c;
  PutText(c, 0, "PK\x01\x02");
  c.resize(64, 0x20);
  Append(c, z);
  WriteFileBytes(dir / "c", c);
  a = Identify(dir / "c");
  EXPECT_EQ(a.description, "ZIP Compressed Archive");
  EXPECT_EQ(a.dataLength, int64_t(c.size()));
}

TEST(ArchiveRules, Gzip) {
  VT_REQUIRE_TOOL("gzip");
  TempDir dir;
  std::string notes;
  for (int i = 0; i < 300; ++i) notes += std::to_string(i * 7919 % 1000) + " ";
  WriteTextFile(dir / "notes.tar", notes);
  ASSERT_EQ(vt::test::Run({"gzip", "-k", "-N", "notes.tar"}, {}, dir.path()).exitCode, 0);
  std::filesystem::rename(dir / "notes.tar.gz", dir / "x1");
  auto a = Identify(dir / "x1");
  EXPECT_TRUE(a.result);
  EXPECT_EQ(a.reliability, 100);
  EXPECT_EQ(a.proposed, "notes.tar.gz");

  ASSERT_EQ(vt::test::Run({"gzip", "-k", "-n", "-f", "notes.tar"}, {}, dir.path()).exitCode, 0);
  a = Identify(dir / "notes.tar.gz");
  EXPECT_EQ(a.proposed, "notes.tar.gz");
  EXPECT_EQ(a.description, "GZIP Compressed File");

  // A stored name longer than the header allows: not accepted.
  std::vector<uint8_t> bad = {0x1F, 0x8B, 8, 0x08, 0, 0, 0, 0, 0, 3};
  bad.resize(400, 'q');
  WriteFileBytes(dir / "bad", bad);
  EXPECT_NE(Identify(dir / "bad").description, "GZIP Compressed File");
}

TEST(ArchiveRules, CabinetFromGcab) {
  VT_REQUIRE_TOOL("gcab");
  TempDir dir;
  WriteTextFile(dir / "f.txt", std::string(2000, 'c'));
  ASSERT_EQ(vt::test::Run({"gcab", "-c", "disk1.cab", "f.txt"}, {}, dir.path()).exitCode, 0);
  const auto a = Identify(dir / "disk1.cab");
  EXPECT_TRUE(a.result);
  EXPECT_EQ(a.reliability, 100);  // 75, then the exact length
  EXPECT_EQ(a.description, "Microsoft Cabinet Archive");
}

TEST(ArchiveRules, ArjStoredName) {
  VT_REQUIRE_TOOL("arj");
  TempDir dir;
  WriteTextFile(dir / "f.txt", std::string(2000, 'j'));
  const auto r = vt::test::Run({"arj", "a", "-y", "BACKUP.ARJ", "f.txt"}, {}, dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  std::filesystem::rename(dir / "BACKUP.ARJ", dir / "lost0001");
  const auto a = Identify(dir / "lost0001");
  EXPECT_TRUE(a.result);
  EXPECT_EQ(a.reliability, 100);
  EXPECT_EQ(a.proposed, "BACKUP.ARJ");
}

// A RAR 2.x/3.x archive: marker block, archive header, one stored file, and
// optionally the end-of-archive block.
std::vector<uint8_t> MakeRar(bool endBlock) {
  std::vector<uint8_t> r = {'R', 'a', 'r', '!', 0x1A, 7, 0};
  std::vector<uint8_t> main = {0, 0, 0x73, 0, 0, 13, 0, 0, 0, 0, 0, 0, 0};
  Append(r, main);
  std::vector<uint8_t> file(32 + 5);
  file[2] = 0x74;
  PutLE16(file, 3, 0x8000);
  PutLE16(file, 5, 37);
  PutLE32(file, 7, 40);  // packed data after the header
  PutLE16(file, 26, 5);
  PutText(file, 32, "a.txt");
  Append(r, file);
  r.resize(r.size() + 40, 'd');
  if (endBlock) Append(r, {0, 0, 0x7B, 0, 0x40, 7, 0});
  return r;
}

TEST(ArchiveRules, RarBlockWalk) {
  TempDir dir;
  WriteFileBytes(dir / "r3", MakeRar(true));
  auto a = Identify(dir / "r3");
  EXPECT_EQ(a.description, "RAR 3.x Compressed Archive");
  EXPECT_EQ(a.proposed, "r3.rar");
  EXPECT_EQ(a.reliability, 100);

  WriteFileBytes(dir / "r2", MakeRar(false));
  a = Identify(dir / "r2");
  EXPECT_EQ(a.description, "RAR 2.x Compressed Archive");
  EXPECT_EQ(a.reliability, 100);

  // A zero-filled sector after the marker (a damaged disc): the walk stops.
  std::vector<uint8_t> z = {'R', 'a', 'r', '!', 0x1A, 7, 0, 0, 0, 0x73};
  z.resize(4096, 0);
  WriteFileBytes(dir / "zero", z);
  a = Identify(dir / "zero");
  EXPECT_TRUE(a.result);
  EXPECT_EQ(a.reliability, 75);
  EXPECT_EQ(a.dataLength, 0);
}

// Each family cut at every length: the archives Debian's tools make of one
// small text, and the RAR builder's.
TEST(ArchiveRules, EveryCutOfTheHeaders) {
  ExpectEveryCutAnswers(MakeRar(true), "RAR 3.x Compressed Archive");
  struct Made {
    std::vector<std::string> argv;
    const char* output;
    const char* description;
  };
  const Made made[] = {
      {{"zip", "-q", "-X", "a.zip", "f.txt", "g.txt"}, "a.zip", "ZIP Compressed Archive"},
      {{"gzip", "-k", "-N", "f.txt"}, "f.txt.gz", "GZIP Compressed File"},
      {{"gcab", "-c", "a.cab", "f.txt"}, "a.cab", "Microsoft Cabinet Archive"},
      {{"arj", "a", "-y", "A.ARJ", "f.txt"}, "A.ARJ", "ARJ Compressed Archive"},
  };
  for (const auto& m : made) VT_REQUIRE_TOOL(m.argv[0]);
  TempDir dir;
  WriteTextFile(dir / "f.txt", "a few words to pack, and a few more words to pack\n");
  WriteTextFile(dir / "g.txt", "second member\n");
  for (const auto& m : made) {
    SCOPED_TRACE(m.output);
    const auto r = vt::test::Run(m.argv, {}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    ExpectEveryCutAnswers(ReadFileBytes(dir / m.output), m.description);
  }
}

}  // namespace
