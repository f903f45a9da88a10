// Bounded reads, zero-terminated strings and the text stream.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "ident/IdentStream.h"
#include "tests/ident/identTestUtil.h"
#include "tests/support/testEnv.h"

namespace {

using ident::TkIdentStream;
using ident::TkTextStream;
using vt::test::TempDir;
using vt::test::WriteFileBytes;

// Drains the text stream one character at a time. AtEnd is tested after ReadChar, so the byte
// returned by the read that ran into the end is dropped, and the result holds only characters
// delivered before it.
std::string ReadAllText(TkTextStream& t) {
  std::string s;
  while (true) {
    const uint8_t c = t.ReadChar();
    if (t.AtEnd) return s;
    s += char(c);
  }
}

// The 100-byte file holds the value i at offset i, so the first byte a read returns tells which
// offset it started from.
TEST(IdentStream, BoundedReadsStopAtTheEnd) {
  TempDir dir;
  std::vector<uint8_t> data(100);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
  WriteFileBytes(dir / "f", data);
  TkIdentStream s((dir / "f").string());
  ASSERT_EQ(s.Size, 100);

  uint8_t buf[4] = {};
  // Offset 96 plus 4 bytes ends exactly at the size of 100, so the read succeeds and moves the
  // cursor to 100.
  ASSERT_TRUE(s.ReadAt(buf, 4, 96));
  EXPECT_EQ(buf[0], 96);
  EXPECT_EQ(s.Position, 100);
  s.SetPosition(10);
  // At offset 97 the read would end at 101, one byte past the size. It fails as a whole and does
  // not move the cursor.
  EXPECT_FALSE(s.ReadAt(buf, 4, 97));
  EXPECT_EQ(s.Position, 10) << "a failed read leaves the cursor";

  // Reads at the cursor continue where the last one ended.
  ASSERT_TRUE(s.ReadAt(buf, 2, -1));
  // An offset of -1 reads at the cursor. From 10 the first read gets bytes 10 and 11, and the
  // second starts at 12.
  EXPECT_EQ(buf[0], 10);
  ASSERT_TRUE(s.ReadAt(buf, 2, -1));
  EXPECT_EQ(buf[0], 12);
  // After the two reads the cursor is at 14, and a skip of 86 lands exactly on 100. A further skip
  // of 1 would pass the size, so it fails and the cursor stays at 100.
  EXPECT_TRUE(s.Skip(86));
  EXPECT_FALSE(s.Skip(1));
  EXPECT_EQ(s.Position, 100);

  // Offsets near the 64-bit limit must not wrap around into the file.
  EXPECT_FALSE(s.CanRead(INT64_MAX, 1));
  EXPECT_FALSE(s.CanRead(16, INT64_MAX - 8));
  EXPECT_FALSE(s.CanRead(-1, 0));
  ident::TBReadBuffer big;
  // A failed ReadBytes leaves the buffer empty, rather than sized for the request.
  EXPECT_FALSE(s.ReadBytes(big, INT64_MAX, 0));
  EXPECT_TRUE(big.empty());
}

// The file is "xxabc", a zero byte, then 20 'z' bytes: 26 bytes in all, with the terminator at
// offset 5.
TEST(IdentStream, ZeroTerminatedStrings) {
  TempDir dir;
  std::vector<uint8_t> data = identtest::Bytes("xxabc");
  data.push_back(0);
  data.insert(data.end(), 20, 'z');
  WriteFileBytes(dir / "f", data);
  TkIdentStream s((dir / "f").string());

  std::string str;
  // Starting at 2, the string is "abc" and the cursor lands at 6. The terminator is consumed but
  // is not part of the string.
  ASSERT_TRUE(s.ReadZString(str, 20, 2));
  EXPECT_EQ(str, "abc");
  EXPECT_EQ(s.Position, 6);
  // 20 non-zero bytes: too long for a maximum of 20.
  EXPECT_FALSE(s.ReadZString(str, 20, -1));
  // A failed read clears the string and keeps the cursor at 6.
  EXPECT_EQ(str, "");
  EXPECT_EQ(s.Position, 6);
  // Running into the end of the file without a terminator is fine when short.
  ASSERT_TRUE(s.ReadZString(str, 30, -1));
  // With a maximum of 30, the 20 bytes from 6 up to the end of the file form the string without a
  // terminator, and the cursor reaches 26.
  EXPECT_EQ(str, std::string(20, 'z'));
  EXPECT_FALSE(s.ReadZString(str, 30, 26)) << "a start at the size fails";
}

// A FIFO, a folder and a device each report size 0, and a read on the FIFO fails. A missing file
// is not open at all.
TEST(IdentStream, OnlyRegularFilesAreOpened) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  TkIdentStream fifo((dir / "fifo").string());  // must not block
  EXPECT_EQ(fifo.Size, 0);
  uint8_t b;
  EXPECT_FALSE(fifo.ReadAt(&b, 1, 0));
  TkIdentStream folder(dir.path().string());
  EXPECT_EQ(folder.Size, 0);
  // This device would supply bytes without end, yet it gets size 0 like the other files that are
  // not regular.
  TkIdentStream device("/dev/zero");
  EXPECT_EQ(device.Size, 0);
  TkIdentStream missing((dir / "none").string());
  EXPECT_FALSE(missing.IsOpen());
}

// One file's bytes, with the encoding the stream must report and the UTF-8 text it must deliver.
// The name labels the case through PrintTo and the name generator.
struct TextCase {
  const char* name;
  std::vector<uint8_t> file;
  uint8_t encoding;
  std::string text;
};
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }


class TextEncoding : public testing::TestWithParam<TextCase> {};

TEST_P(TextEncoding, DeliversUtf8) {
  const auto& c = GetParam();
  TempDir dir;
  WriteFileBytes(dir / "t", c.file);
  TkIdentStream s((dir / "t").string());
  // kDetect leaves the choice of encoding to the file's bytes. The cases show a byte-order mark
  // selecting UTF-8 or UTF-16, and no mark leaving ANSI.
  s.Text->Reset(TkTextStream::kDetect, 0);
  EXPECT_EQ(ReadAllText(*s.Text), c.text);
  EXPECT_EQ(s.Text->Encoding, c.encoding);
}

// ANSI bytes pass through unchanged. An invalid byte in UTF-8 text becomes '?'. A lone byte after
// the last whole UTF-16 unit is dropped. The UTF-16 units, the final pair of units included,
// arrive converted to UTF-8.
INSTANTIATE_TEST_SUITE_P(
    IdentStream, TextEncoding,
    testing::Values(
        TextCase{"Ansi", {'a', 'b', 0xE9}, TkTextStream::kAnsi, "ab\xE9"},
        TextCase{"Utf8Bom", {0xEF, 0xBB, 0xBF, 'h', 0xC3, 0xA9}, TkTextStream::kUtf8, "h\xC3\xA9"},
        TextCase{"Utf8InvalidByteOnly", {0xEF, 0xBB, 0xBF, 'a', 0xFF, 'b'}, TkTextStream::kUtf8, "a?b"},
        TextCase{"Utf16", {0xFF, 0xFE, 'H', 0, 0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE}, TkTextStream::kUtf16,
                 "H\xC3\xA9\xF0\x9F\x98\x80"},
        TextCase{"Utf16OddTail", {0xFF, 0xFE, 'A', 0, 'B'}, TkTextStream::kUtf16, "A"}),
    [](const auto& i) { return std::string(i.param.name); });

// The mark takes 3 bytes and 8188 'a' bytes follow it. The lead byte therefore sits at offset
// 8191, the last of the first block, and its continuation byte opens the next block.
TEST(IdentStream, Utf8CharacterSplitAcrossBlocksSurvives) {
  // The 8192-byte block ends inside a two-byte sequence.
  std::vector<uint8_t> file = {0xEF, 0xBB, 0xBF};
  file.insert(file.end(), 8192 - 4, 'a');
  file.push_back(0xC3);
  file.push_back(0xA9);
  file.push_back('z');
  TempDir dir;
  WriteFileBytes(dir / "t", file);
  TkIdentStream s((dir / "t").string());
  s.Text->Reset(0, 0);
  const std::string text = ReadAllText(*s.Text);
  // 8188 letters, the two-byte sequence and 'z' give 8191 bytes of text; the mark is not part of
  // the text.
  EXPECT_EQ(text.size(), 8192u - 4 + 3);
  EXPECT_EQ(text.substr(text.size() - 3), "\xC3\xA9z");
}

TEST(IdentStream, Utf16OddBlockRereadsItsLastByte) {
  // 2 bytes of mark and 8190 + 1 of text fill the first block: 4094
  // characters, the odd byte read again with the next block.
  std::vector<uint8_t> file = {0xFF, 0xFE};
  for (int i = 0; i < 4095; ++i) {
    file.push_back('a' + i % 26);
    file.push_back(0);
  }
  file.push_back('!');
  file.push_back(0);
  TempDir dir;
  WriteFileBytes(dir / "t", file);
  TkIdentStream s((dir / "t").string());
  s.Text->Reset(0, 0);
  const std::string text = ReadAllText(*s.Text);
  // 4095 letters plus '!' make 4096 characters of one UTF-8 byte each. The count shows that no
  // character is lost or doubled where the blocks meet.
  ASSERT_EQ(text.size(), 4096u);
  EXPECT_EQ(text.back(), '!');
  // Index 4094 holds the last letter, 'a' + 4094 % 26, just before the '!' at 4095.
  EXPECT_EQ(text[4094], char('a' + 4094 % 26));
}

// The text opens with two empty CR LF lines, then "abc", then "xy" ended by a bare LF.
// ReadLine(80) returns "abc", so the empty lines are passed over. A small maximum splits a line
// into pieces, "x" then "y", instead of cutting off the rest.
TEST(IdentStream, LinesAndSearch) {
  TempDir dir;
  WriteFileBytes(dir / "t", identtest::Bytes("\r\n\r\nabc\r\nxy\nThe Word PKPPK\x03"));
  TkIdentStream s((dir / "t").string());
  TkTextStream& t = *s.Text;
  t.Reset(0, 0);
  EXPECT_EQ(t.ReadLine(80), "abc");
  EXPECT_EQ(t.ReadLine(1), "x");
  EXPECT_EQ(t.ReadLine(1), "y");
  t.Reset(0, 0);
  EXPECT_EQ(t.ReadLine(2), "ab");
  EXPECT_EQ(t.ReadLine(2), "c");

  t.Reset(0, 0);
  // With true, the match ignores case, so "WORD" finds "Word". The text before it is 4 + 5 + 3 + 4
  // = 16 bytes, so "Word" spans 16..19 and the position after the match is 20.
  EXPECT_TRUE(t.FindString("WORD", true));
  EXPECT_EQ(t.GetFilePosition(), 20);
  t.Reset(0, 0);
  // Compared with case, "WORD" does not occur anywhere in the text.
  EXPECT_FALSE(t.FindString("WORD", false));
  // "PKPPK\x03": the restart at the differing "P" finds the later match.
  t.Reset(TkTextStream::kRaw, 0);
  // kRaw reads the bytes as they are. "PKPPK\x03" spans offsets 21..26. A try at 21 fails at the
  // "P" in 23, and a try at 23 fails at 24. The match then starts at 24 and ends before 27.
  EXPECT_TRUE(t.FindString("PK\x03", false));
  EXPECT_EQ(t.GetFilePosition(), 27);
}

}  // namespace
