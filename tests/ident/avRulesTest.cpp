// Audio and video rules: WAVE from sox, MPEG audio from lame, and builders
// for ASF, AVI, MPEG streams and Flash.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ident/kAsfFileFormat.h"
#include "ident/kMp3FileFormat.h"
#include "tests/ident/identTestUtil.h"
#include "tests/support/stdRegex.h"
#include "tests/support/testEnv.h"

namespace {

using namespace identtest;
using vt::test::ReadFileBytes;
using vt::test::TempDir;
using vt::test::WriteFileBytes;

// One row of the frame table: the two header bytes that follow the leading 0xFF, and what the
// header class must report for them. An invalid header is expected to give zeros for the fields it
// cannot derive.
struct FrameCase {
  uint8_t b1, b2;  // second and third header bytes
  int version, layer, bitRate, sampleRate, length;
};

class Mp3Frames : public testing::TestWithParam<FrameCase> {};

TEST_P(Mp3Frames, HeaderFields) {
  const auto& c = GetParam();
  // The header word is packed with 0xFF as its lowest byte, b1 next and b2 above; the fourth
  // header byte stays zero. For the first row this gives 0x0090FBFF.
  const ident::TkMp3Header h(0xFFu | uint32_t(c.b1) << 8 | uint32_t(c.b2) << 16);
  EXPECT_EQ(h.Version(), c.version);
  EXPECT_EQ(h.Layer(), c.layer);
  EXPECT_EQ(h.BitRate(), c.bitRate);
  EXPECT_EQ(h.SampleRate(), c.sampleRate);
  EXPECT_EQ(h.FrameLength(), c.length);
}

INSTANTIATE_TEST_SUITE_P(AvRules, Mp3Frames,
                         testing::Values(FrameCase{0xFB, 0x90, 3, 3, 128, 44100, 417},  // MPEG-1 L3
                                         FrameCase{0xFB, 0x92, 3, 3, 128, 44100, 418},  // padded
                                         FrameCase{0xF3, 0x80, 2, 3, 64, 22050, 208},   // MPEG-2 L3
                                         FrameCase{0xFD, 0xC4, 3, 2, 256, 48000, 768},  // MPEG-1 L2
                                         FrameCase{0xFF, 0x90, 3, 1, 288, 44100, 312}, // MPEG-1 L1
                                         FrameCase{0xE3, 0x80, 0, 3, 64, 11025, 417},   // MPEG-2.5
                                         FrameCase{0xFB, 0xF0, 3, 3, 0, 44100, 0},      // bad bit rate
                                         FrameCase{0xEB, 0x90, 1, 3, 0, 0, 0}));        // reserved version

TEST(AvRules, WaveFromSox) {
  VT_REQUIRE_TOOL("sox");
  TempDir dir;
  // A 0.1 s mono sine at 8000 Hz gives a small WAVE whose whole size must come back as the data
  // length.
  ASSERT_EQ(vt::test::Run({"sox", "-n", "-r", "8000", "-c", "1", "t.wav", "synth", "0.1", "sine", "440"}, {}, dir.path()).exitCode, 0);
  const auto a = Identify(dir / "t.wav");
  EXPECT_EQ(a.description, "Wave Sound");
  EXPECT_EQ(a.reliability, 100);
  EXPECT_EQ(a.dataLength, int64_t(std::filesystem::file_size(dir / "t.wav")));
  ExpectEveryCutAnswers(ReadFileBytes(dir / "t.wav"), "Wave Sound");
}

TEST(AvRules, Mp3FromLameWithAndWithoutTag) {
  VT_REQUIRE_TOOL("lame");
  VT_REQUIRE_TOOL("sox");
  TempDir dir;
  ASSERT_EQ(vt::test::Run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "t.wav", "synth", "0.5", "sine", "440"}, {}, dir.path()).exitCode, 0);
  // Only an ID3v1 tag is written. The colon in the title turns into a space in the proposed name,
  // and the artist comes first, joined to the title by an underscore.
  ASSERT_EQ(vt::test::Run({"lame", "--quiet", "--id3v1-only", "--tt", "Song: One", "--ta", "Band", "t.wav", "tagged.mp3"}, {}, dir.path()).exitCode, 0);
  // -t leaves out lame's own tag frame. That is why the plain file scores 80 rather than the 100
  // of the tagged one.
  ASSERT_EQ(vt::test::Run({"lame", "--quiet", "-t", "t.wav", "plain.mp3"}, {}, dir.path()).exitCode, 0);

  auto a = Identify(dir / "tagged.mp3");
  EXPECT_EQ(a.description, "MPEG Layer III Audio");
  EXPECT_EQ(a.reliability, 100);
  EXPECT_EQ(a.proposed, "Band_Song  One.mp3");
  ExpectEveryCutAnswers(ReadFileBytes(dir / "tagged.mp3"), "MPEG Layer III Audio");

  a = Identify(dir / "plain.mp3");
  EXPECT_EQ(a.description, "MPEG Layer III Audio");
  EXPECT_EQ(a.reliability, 80);

  // With a tag the first frame may start later; without one it must be at 0.
  auto mp3 = ReadFileBytes(dir / "tagged.mp3");
  // 300 zero bytes ahead of the first frame. The tagged file is still found, but the same shift of
  // the plain file must not be.
  std::vector<uint8_t> shifted(300, 0);
  Append(shifted, mp3);
  WriteFileBytes(dir / "shifted", shifted);
  EXPECT_EQ(Identify(dir / "shifted").description, "MPEG Layer III Audio");
  auto plain = ReadFileBytes(dir / "plain.mp3");
  std::vector<uint8_t> shiftedPlain(300, 0);
  Append(shiftedPlain, plain);
  WriteFileBytes(dir / "shifted2", shiftedPlain);
  EXPECT_NE(Identify(dir / "shifted2").description, "MPEG Layer III Audio");
}

// Each char becomes one little-endian UTF-16 unit with a zero high byte, and a two-byte terminator
// follows. "Ann" gives 8 bytes.
std::vector<uint8_t> Utf16(std::string_view s) {
  std::vector<uint8_t> v;
  for (char c : s) {
    v.push_back(uint8_t(c));
    v.push_back(0);
  }
  v.push_back(0);
  v.push_back(0);
  return v;
}

std::vector<uint8_t> Guid(const ident::TGuid& g) { return {g.begin(), g.end()}; }

// An ASF header object holding a content description, file properties and
// one stream properties object, then a data object.
std::vector<uint8_t> MakeAsf(const std::string& title, const std::string& author, bool video, bool broadcast) {
  // The content description object: a 16-byte GUID, an 8-byte size at 16, and five 16-bit lengths
  // from 24, which makes 34 bytes. Only title (24) and author (26) are filled. An empty string
  // gets length 0 and no terminator. The size is written last, once both strings are appended.
  std::vector<uint8_t> objects;
  {
    std::vector<uint8_t> o = Guid(ident::asf::kContentDescription);
    o.resize(34);
    const auto t = title.empty() ? std::vector<uint8_t>{} : Utf16(title);
    const auto a = author.empty() ? std::vector<uint8_t>{} : Utf16(author);
    PutLE16(o, 24, uint32_t(t.size()));
    PutLE16(o, 26, uint32_t(a.size()));
    Append(o, t);
    Append(o, a);
    PutLE64(o, 16, o.size());
    Append(objects, o);
  }
  std::vector<uint8_t> fileProps = Guid(ident::asf::kFileProperties);
  fileProps.resize(104);
  // The 32-bit flags at offset 88 of the file properties object are 1 for the broadcast case and 2
  // otherwise. The broadcast file is expected to score 80 with no data length.
  PutLE32(fileProps, 88, broadcast ? 1 : 2);
  PutLE64(fileProps, 16, 104);
  // Kept so that the file size field can be patched once the whole file length is known.
  const size_t filePropsAt = objects.size();
  Append(objects, fileProps);
  std::vector<uint8_t> stream = Guid(ident::asf::kStreamProperties);
  stream.resize(78);
  PutBytes(stream, 24, Guid(video ? ident::asf::kVideoMedia : ident::asf::kAudioMedia));
  PutLE64(stream, 16, 78);
  Append(objects, stream);

  // The header object is 30 bytes: GUID, 64-bit size, a 32-bit child count of 3 at 24, and two
  // zero bytes. Its size at 16 covers the children too.
  std::vector<uint8_t> f = Guid(ident::asf::kHeaderObject);
  f.resize(30);
  PutLE32(f, 24, 3);
  Append(f, objects);
  PutLE64(f, 16, f.size());
  std::vector<uint8_t> data = Guid(ident::GuidFromText("75B22636-668E-11CF-A6D9-00AA0062CE6C"));
  // A data object header of 50 bytes followed by 256 bytes of zeros.
  data.resize(50 + 256, 0);
  PutLE64(data, 16, data.size());
  Append(f, data);
  // The children start 30 bytes into the file, and the file size field lies 40 bytes into file
  // properties. With "Holiday" and "Ann" the content description takes 34 + 16 + 8 = 58 bytes, so
  // the size lands at 128.
  PutLE64(f, 30 + filePropsAt + 40, f.size());
  return f;
}

TEST(AvRules, AsfObjectWalk) {
  TempDir dir;
  WriteFileBytes(dir / "v", MakeAsf("Holiday", "Ann", true, false));
  auto a = Identify(dir / "v");
  EXPECT_EQ(a.description, "Windows Media Video");
  EXPECT_EQ(a.reliability, 100);
  EXPECT_EQ(a.proposed, "Ann_Holiday.wmv");
  ExpectEveryCutAnswers(MakeAsf("Holiday", "Ann", true, false), "Windows Media Video");

  WriteFileBytes(dir / "b", MakeAsf("Live", "", true, true));
  a = Identify(dir / "b");
  EXPECT_EQ(a.reliability, 80);
  EXPECT_EQ(a.dataLength, 0);
  EXPECT_EQ(a.proposed, "Live.wmv");

  // With a 30-character author the proposed name is expected to hold only the title.
  const std::string longAuthor(30, 'a'), longTitle(20, 't');
  WriteFileBytes(dir / "m", MakeAsf(longTitle, longAuthor, false, false));
  a = Identify(dir / "m");
  EXPECT_EQ(a.description, "Windows Media Audio");
  EXPECT_EQ(a.proposed, longTitle + ".wma");

  // A content description whose lengths overrun the object: names ignored.
  auto bad = MakeAsf("Holiday", "Ann", true, false);
  // The title length of the first child (at 30 + 24) now overruns its object, so the file's own
  // name is proposed instead.
  PutLE16(bad, 30 + 24, 60000);
  WriteFileBytes(dir / "bad", bad);
  a = Identify(dir / "bad");
  EXPECT_EQ(a.description, "Windows Media Video");
  EXPECT_EQ(a.proposed, "bad.wmv");
}

TEST(AvRules, GuidTableIsSortedAndUnique) {
  // Numbered by text form: the n-th text in sorted order has number n. A text
  // written twice, or not in the one canonical form (which the sort and the
  // conversion both rely on), breaks that numbering.
  std::vector<std::string> texts;
  for (const char* t : ident::AsfGuidTexts()) texts.emplace_back(t);
  const std::regex canonical("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
  for (const auto& t : texts) EXPECT_TRUE(std::regex_match(t, canonical)) << t;
  std::sort(texts.begin(), texts.end());
  const auto twice = std::adjacent_find(texts.begin(), texts.end());
  EXPECT_EQ(twice, texts.end()) << "written twice: " << *twice;
  for (size_t i = 0; i < texts.size(); ++i)
    EXPECT_EQ(ident::AsfGuidNumber(ident::GuidFromText(texts[i].c_str()).data()), int(i + 1)) << texts[i];
  // A GUID absent from the table must give number 0.
  const uint8_t unknown[16] = {1, 2, 3};
  EXPECT_EQ(ident::AsfGuidNumber(unknown), 0);
}

TEST(AvRules, RiffMpegAndFlash) {
  TempDir dir;
  std::vector<uint8_t> avi;
  PutText(avi, 0, "RIFF");
  // The RIFF length at 4 is 192, which is the 200-byte file less the 8-byte RIFF header, so the
  // exact length scores 100.
  PutText(avi, 8, "AVI LIST");
  PutText(avi, 20, "hdrlavih");
  avi.resize(200);
  PutLE32(avi, 4, 192);
  WriteFileBytes(dir / "a", avi);
  auto a = Identify(dir / "a");
  EXPECT_EQ(a.description, "AVI Video Clip");
  EXPECT_EQ(a.reliability, 100);

  // A RIFF of type CDXA that carries a "fmt " chunk must not be reported as WAVE.
  std::vector<uint8_t> cdxa;
  PutText(cdxa, 0, "RIFF");
  PutText(cdxa, 8, "CDXAfmt ");
  cdxa.resize(64);
  WriteFileBytes(dir / "c", cdxa);
  EXPECT_NE(Identify(dir / "c").description, "Wave Sound");

  // A VOB pack (100) whose MPEG-1 pattern scores 40: "vob" with 80.
  std::vector<uint8_t> vob = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 1, 0x89, 0xC3, 0xF8, 0, 0, 1, 0, 0x80};
  // Padded with 0xFF to one 2048-byte sector.
  vob.resize(2048, 0xFF);
  WriteFileBytes(dir / "v", vob);
  a = Identify(dir / "v");
  EXPECT_EQ(a.description, "DVD Video Object");
  EXPECT_EQ(a.reliability, 80);

  // An uncompressed Flash header, version 6, whose stored length (100 at offset 4) equals the file
  // size.
  std::vector<uint8_t> swf = {'F', 'W', 'S', 6};
  swf.resize(100, 0);
  PutLE32(swf, 4, 100);
  WriteFileBytes(dir / "s", swf);
  a = Identify(dir / "s");
  EXPECT_EQ(a.description, "Shockwave Flash Movie");
  EXPECT_EQ(a.reliability, 100);

  // The same hand-built AVI, VOB and Flash bytes are also run through ExpectEveryCutAnswers with
  // their descriptions.
  ExpectEveryCutAnswers(avi, "AVI Video Clip");
  ExpectEveryCutAnswers(vob, "DVD Video Object");
  ExpectEveryCutAnswers(swf, "Shockwave Flash Movie");
}

}  // namespace
