/*
 * Tests the section and RIFF image formats. A section has a size field at offset 4, a CRC at 8 and
 * a parameter at 12, followed by a body that TSectionWriter may pack. TSectionReader validates the
 * header, unpacks or reads the body plainly, and seeks within the data. TRiffFileWriter gathers
 * sections and places the file only on Commit, while TRiffFileReader checks a file's layout and
 * indexes its sections. TSectionCreator builds string tables, either from scratch or over an
 * existing section's data, and writes them through a writer.
 */
#include "foundation/kPakedIO.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/kLZpack.h"
#include "tests/support/testEnv.h"

namespace vt {
namespace {

using Bytes = std::vector<uint8_t>;

// Serializes one section into memory and returns its bytes, so tests can inspect header fields at
// fixed offsets.
Bytes SectionBytes(uint32_t id, int32_t parameter, const std::string& data) {
  TSectionWriter w(id, parameter);
  w.WriteData(data.data(), int64_t(data.size()));
  TMemoryStream out;
  w.SaveToStream(out);
  return Bytes(out.Memory(), out.Memory() + out.Size());
}

// Reads the whole data in one call, sizing the buffer from DataSize.
std::string ReadAll(TSectionReader& r) {
  std::string s(size_t(r.DataSize()), '\0');
  r.ReadData(s.data(), int64_t(s.size()));
  return s;
}

TEST(Section, EmptyPlainSectionAndCrcAgainstZlib) {
  const Bytes empty = SectionBytes(0x11223344, 0, "");
  // The expected bytes fix the exact header of a section with an empty body.
  EXPECT_EQ(empty, (Bytes{0x44, 0x33, 0x22, 0x11, 8, 0, 0, 0, 0xE3, 0x20, 0xBB, 0xDE, 0, 0, 0, 0}));

  // The stored value is the complement of the common CRC-32 of the Parameter
  // bytes followed by the body.
  const Bytes s = SectionBytes(FourCC('V', 'O', 'L', 'M'), -256, "hello, sections");
  // The CRC covers everything from offset 12, that is the parameter and the body, so zlib's crc32
  // over that range must be the complement of the stored field.
  const uLong zcrc = crc32(0, s.data() + 12, uInt(s.size() - 12));
  EXPECT_EQ(ReadLE32(s, 8), ~uint32_t(zcrc));
  // '123456789' is the common CRC-32 check string, with check value CBF43926; starting from all
  // ones without the final inversion gives its complement.
  EXPECT_EQ(SectionCrc(0xFFFFFFFF, "123456789", 9), ~0xCBF43926u);
}

TEST(Section, PackedBodyLayoutAndReading) {
  const Bytes s = SectionBytes(7, -100, "abcde");
  const uint32_t size = ReadLE32(s, 4);
  // The size field counts everything after the first 8 bytes and is padded to a multiple of 4.
  EXPECT_EQ(size % 4, 0u);
  EXPECT_EQ(s.size(), size + 8u);
  // With parameter -100 the body is packed and begins with its unpacked length at offset 16, right
  // after the parameter.
  EXPECT_EQ(ReadLE32(s, 16), 5u);  // unpacked length
  TSectionReader r(s);
  ASSERT_TRUE(r.Valid());
  EXPECT_TRUE(r.Packed());
  EXPECT_EQ(r.DataSize(), 5);
  EXPECT_EQ(ReadAll(r), "abcde");

  // Backward seeks rewind the packed body through the restart callback.
  std::string text;
  // Builds 20890 bytes of text, so offset 10000 lies deep inside the packed stream.
  for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i) + "\r\n";
  const Bytes big = SectionBytes(7, -100, text);
  TSectionReader rb(big);
  char buf[16];
  rb.Seek(10000);
  rb.ReadData(buf, 16);
  EXPECT_EQ(std::string(buf, 16), text.substr(10000, 16));
  // Reading after this backward seek must return the bytes at offset 3, not continue from offset
  // 10016.
  rb.Seek(3);
  rb.ReadData(buf, 16);
  EXPECT_EQ(std::string(buf, 16), text.substr(3, 16));
  rb.Seek(int64_t(text.size()) + 99);  // clamped to the data size
}

TEST(Section, PlainBodyReadsZerosPastItsEnd) {
  const Bytes s = SectionBytes(1, 0, "xyz");  // body padded to 4 bytes
  TSectionReader r(s);
  // The DataSize of a plain body includes its padding, so 'xyz' reports 4.
  EXPECT_EQ(r.DataSize(), 4);
  char buf[8];
  std::memset(buf, 'Q', 8);
  // ReadRaw returns only the 4 bytes the body holds and fills the other 4 bytes of the buffer with
  // zeros, overwriting the 'Q's.
  EXPECT_EQ(r.ReadRaw(buf, 8), 4);
  EXPECT_EQ(std::string(buf, 8), std::string("xyz\0\0\0\0\0", 8));
}

// One header corruption, with the validity and data size the reader must report after it.
struct DamagedSection {
  const char* name;
  std::function<void(Bytes&)> damage;
  bool valid;
  int64_t dataSize;
};

TEST(Section, DamagedHeadersNeverOverrun) {
  // 3000 identical bytes give a short packed body that the corruptions below act on.
  const Bytes good = SectionBytes(9, -100, std::string(3000, 'a'));
  // A size beyond the buffer is tolerated and still yields all 3000 bytes; a size under 8, a
  // truncated body or an unreachable unpacked length make the section invalid with no data.
  const std::vector<DamagedSection> cases = {
      {"size below 8", [](Bytes& b) { WriteLE32(b, 4, 3); }, false, 0},
      {"size beyond the buffer", [](Bytes& b) { WriteLE32(b, 4, 0x7FFFFFF0); }, true, 3000},
      // An unpacked length that LZHUF could not reach from this body.
      {"length bomb", [](Bytes& b) { WriteLE32(b, 16, 0xFFFFFFF0); }, false, 0},
      {"truncated to the header", [](Bytes& b) { b.resize(16); }, false, 0},
      {"shorter than a header", [](Bytes& b) { b.resize(10); }, false, 0},
  };
  for (const auto& c : cases) {
    Bytes b = good;
    c.damage(b);
    TSectionReader r(b);
    EXPECT_EQ(r.Valid(), c.valid) << c.name;
    EXPECT_EQ(r.DataSize(), c.dataSize) << c.name;
    std::string s(size_t(r.DataSize()), '\0');
    // Reading DataSize bytes must stay within bounds in every damaged case; an invalid section
    // reports 0 and so reads nothing.
    r.ReadData(s.data(), int64_t(s.size()));
  }
}

// --- RIFF "CDIM" files ------------------------------------------------------

Bytes WriteRiff(const std::filesystem::path& file) {
  {
    // The writer lives in its own scope, so the file is finished before its bytes are read back.
    TRiffFileWriter w(file.string());
    TSectionCreator a(FourCC('V', 'O', 'L', 'M'), -256);
    a.SetString(0, "first");
    a.SetString(5, "second");
    a.SetString(9, "");  // appended, but an empty entry is not written
    EXPECT_TRUE(a.WriteTo(w));
    TSectionCreator b(FourCC('V', 'O', 'L', 'M'), 0);
    b.SetString(0, "other");
    EXPECT_TRUE(b.WriteTo(w));
    w.Commit();
  }
  return test::ReadFileBytes(file);
}

TEST(Riff, WrittenFilesIndexAndLoadBack) {
  test::TempDir dir;
  const auto file = dir / "image.cdi";
  const Bytes bytes = WriteRiff(file);
  // The RIFF size field counts the file minus its first 8 bytes.
  EXPECT_EQ(ReadLE32(bytes, 4), bytes.size() - 8);

  TRiffFileReader r(file.string());
  ASSERT_TRUE(r.Valid());
  ASSERT_EQ(r.SectionCount(), 2u);
  EXPECT_NE(r.GetFileTime(), 0u);
  const ByteSpan first = r.FindSection(FourCC('V', 'O', 'L', 'M'));
  // Sections start after the 12-byte RIFF header, so the first VOLM found is the one at offset 12.
  EXPECT_EQ(first.data(), r.View().data() + 12);  // the first of two with that id
  EXPECT_TRUE(r.FindSection(FourCC('N', 'O', 'N', 'E')).empty());

  // Table form over the packed section: two entries "first" and "second".
  TSectionCreator t(first, 2);
  ASSERT_TRUE(t.IsTableForm());
  t.SetOffset(1, 5);
  // The offset one past the last entry is the data size; the next one, index 3, is out of range
  // and gives -1.
  EXPECT_EQ(t.GetOffset(2), 11);  // the data size
  EXPECT_EQ(t.GetLength(1), 6);
  EXPECT_EQ(t.GetString(1), "second");
  EXPECT_EQ(t.GetString(0), "first");
  EXPECT_EQ(t.GetString(2), "");
  EXPECT_EQ(t.GetOffset(3), -1);

  // Offsets from a damaged file are checked before use.
  t.SetOffset(1, 500);
  std::vector<std::string> list;
  EXPECT_FALSE(t.ReadStrings(0, 2, &list));
  t.SetOffset(1, -4);
  EXPECT_FALSE(t.ReadStrings(0, 1, &list));
  EXPECT_FALSE(t.ReadStrings(0, 2, nullptr));

  // Copying the table form writes its source section's whole data.
  const auto copy = dir / "copy.cdi";
  {
    TRiffFileWriter w(copy.string());
    EXPECT_TRUE(t.WriteTo(w));
    w.Commit();
  }
  TRiffFileReader rc(copy.string());
  ASSERT_TRUE(rc.Valid());
  TSectionReader sr(rc.FindSection(FourCC('V', 'O', 'L', 'M')));
  EXPECT_EQ(ReadAll(sr), "firstsecond");
}

TEST(Riff, StringFormOffsets) {
  // A new section in string form: SetCount sizes the table, and strings stored back to back give
  // offsets 0, 2 and 5.
  TSectionCreator c(1, 0);
  c.SetCount(2);
  c.SetString(0, "ab");
  c.SetString(1, "cde");
  EXPECT_EQ(c.GetCount(), 2);
  EXPECT_EQ(c.GetOffset(0), 0);
  EXPECT_EQ(c.GetOffset(2), 5);
  EXPECT_EQ(c.GetLength(1), 3);
  EXPECT_EQ(c.GetString(1), "cde");
  // A negative index is ignored, so the count stays 2.
  c.SetString(-1, "x");
  EXPECT_EQ(c.GetCount(), 2);
}

TEST(Riff, DamagedFilesAreInvalid) {
  test::TempDir dir;
  const Bytes good = WriteRiff(dir / "good.cdi");
  // The first section's size field is at offset 16, after the 12-byte RIFF header and the
  // section's own 4-byte id.
  const uint32_t firstSize = ReadLE32(good, 16);
  // Each section takes its size plus 8 header bytes, so the second and last section's header
  // starts here.
  const size_t lastHeader = 12 + firstSize + 8;
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    bool valid;
  };
  // Three stray bytes after the last section are tolerated; a wrong magic or form, a file that is
  // too short, or a size field that disagrees with the file are not.
  const std::vector<Case> cases = {
      {"intact", [](Bytes&) {}, true},
      {"3 bytes after the last section",
       [](Bytes& b) {
         b.insert(b.end(), 3, 0);
         WriteLE32(b, 4, uint32_t(b.size() - 8));
       },
       true},
      {"too short", [](Bytes& b) { b.resize(27); }, false},
      {"bad magic", [](Bytes& b) { b[0] = 'X'; }, false},
      {"bad form", [](Bytes& b) { b[8] = 'X'; }, false},
      {"RIFF size off by one", [](Bytes& b) { WriteLE32(b, 4, uint32_t(b.size() - 7)); }, false},
      {"last section 1 byte past the end",
       [=](Bytes& b) { WriteLE32(b, lastHeader + 4, ReadLE32(b, lastHeader + 4) + 1); }, false},
      {"section size below 8", [](Bytes& b) { WriteLE32(b, 16, 4); }, false},
      {"section size near 4 GB", [](Bytes& b) { WriteLE32(b, 16, 0xFFFFFFFF); }, false},
      {"truncated last section",
       [](Bytes& b) {
         b.resize(b.size() - 4);
         WriteLE32(b, 4, uint32_t(b.size() - 8));
       },
       false},
  };
  for (const auto& c : cases) {
    Bytes b = good;
    c.damage(b);
    const auto file = dir / "damaged.cdi";
    test::WriteFileBytes(file, b);
    TRiffFileReader r(file.string());
    EXPECT_EQ(r.Valid(), c.valid) << c.name;
    if (!c.valid) {
      // A rejected file exposes no sections at all.
      EXPECT_EQ(r.SectionCount(), 0u) << c.name;
    }
  }
  // A missing file is invalid, and lookups on it return an empty span.
  TRiffFileReader missing((dir / "missing.cdi").string());
  EXPECT_FALSE(missing.Valid());
  EXPECT_TRUE(missing.FindSection(1).empty());
}

TEST(Riff, FailedSaveLeavesTheOldFile) {
  test::TempDir dir;
  const auto file = dir / "image.cdi";
  const Bytes old = WriteRiff(file);
  // A folder at the target path makes Commit throw EFileError, and so does a missing parent
  // folder; in both cases the earlier file is left intact.
  std::filesystem::create_directory(dir / "in the way");
  TRiffFileWriter w((dir / "in the way").string());
  EXPECT_THROW(w.Commit(), EFileError);
  TRiffFileWriter w2((dir / "no such folder" / "x.cdi").string());
  EXPECT_THROW(w2.Commit(), EFileError);
  EXPECT_EQ(test::ReadFileBytes(file), old);
}

// A fault that unwinds an image half-built (here after one whole section
// and in the middle of a packed one) writes nothing: only Commit places the
// file, and a packer freed unfinished hands its owner no last block.
TEST(Riff, AFaultMidBuildLeavesTheOldFileByteForByte) {
  test::TempDir dir;
  const auto file = dir / "image.cdi";
  const Bytes old = WriteRiff(file);
  size_t packedOut = 0;
  // The writer and the packer are destroyed during unwinding, without Commit and without finishing
  // the pack.
  EXPECT_THROW(
      {
        TRiffFileWriter w(file.string());
        TSectionCreator a(FourCC('V', 'O', 'L', 'M'), -256);
        a.SetString(0, "a section of its own");
        ASSERT_TRUE(a.WriteTo(w));
        TLZpacker packer([&](const void*, int32_t n) { packedOut += size_t(n); });
        const std::string text(10000, 'x');
        packer.Write(text.data(), int64_t(text.size()));
        throw std::runtime_error("a fault of the program");
      },
      std::runtime_error);
  EXPECT_EQ(test::ReadFileBytes(file), old);
  EXPECT_EQ(packedOut, 0u) << "the unfinished packer handed out its end";
  std::vector<std::string> names;
  // Listing the folder shows that no partial file is left beside the image.
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"image.cdi"}) << "nothing of the build is left beside it";
}

}  // namespace
}  // namespace vt
