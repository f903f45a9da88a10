// Picture rules over pictures made by ImageMagick and small builders.
#include <gtest/gtest.h>

#include "tests/ident/identTestUtil.h"
#include "tests/support/testEnv.h"

namespace {

using namespace identtest;
using vt::test::ReadFileBytes;
using vt::test::TempDir;
using vt::test::WriteFileBytes;

struct PictureCase {
  const char* name;
  // Options go between the gradient source and the output. The output is ImageMagick's format
  // prefix followed by a file name.
  std::vector<std::string> options;  // before the output name
  std::string output;
  std::string description;
  int reliability;
};
void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.name; }


class ConvertedPicture : public testing::TestWithParam<PictureCase> {};

TEST_P(ConvertedPicture, IsRecognised) {
  VT_REQUIRE_TOOL("convert");
  const auto& c = GetParam();
  TempDir dir;
  std::vector<std::string> argv = {"convert", "-size", "40x30", "gradient:red-blue"};
  argv.insert(argv.end(), c.options.begin(), c.options.end());
  argv.push_back(c.output);
  const auto r = vt::test::Run(argv, {}, dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The file name is the part after the colon, "p.gif" from "gif:p.gif". Each case is then renamed
  // to "picture", a name without an extension.
  const std::string out = c.output.substr(c.output.find(':') + 1);
  std::filesystem::rename(dir / out, dir / "picture");
  const auto a = Identify(dir / "picture");
  EXPECT_TRUE(a.result);
  EXPECT_EQ(a.description, c.description);
  EXPECT_EQ(a.reliability, c.reliability);
  // Every cut from 32 bytes must answer without an exception, and the whole file must get the
  // expected description.
  ExpectEveryCutAnswers(ReadFileBytes(dir / "picture"), c.description);
}

INSTANTIATE_TEST_SUITE_P(
    PictureRules, ConvertedPicture,
    testing::Values(PictureCase{"Gif", {}, "gif:p.gif", "GIF Picture", 100},
                    PictureCase{"Png", {}, "png:p.png", "Portable Network Graphics", 100},
                    PictureCase{"Bmp", {"-type", "truecolor"}, "bmp3:p.bmp", "Windows Bitmap Picture", 100},
                    PictureCase{"TiffLittle", {"-define", "tiff:endian=lsb"}, "tiff:p.tif", "TIFF Picture", 100},
                    PictureCase{"TiffBig", {"-define", "tiff:endian=msb"}, "tiff:p.tif", "TIFF Picture", 100},
                    PictureCase{"Jpeg", {}, "jpeg:p.jpg", "JPEG Picture", 100},
                    PictureCase{"Icon", {}, "ico:p.ico", "Windows Icon", 100},
                    PictureCase{"Photoshop", {}, "psd:p.psd", "Adobe Photoshop Picture", 100}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(PictureRules, GifTrailerAndPngChunks) {
  VT_REQUIRE_TOOL("convert");
  TempDir dir;
  ASSERT_EQ(vt::test::Run({"convert", "-size", "20x20", "xc:white", "g.gif"}, {}, dir.path()).exitCode, 0);
  auto gif = ReadFileBytes(dir / "g.gif");
  gif.pop_back();  // without its trailer ";"
  WriteFileBytes(dir / "g2", gif);
  // A GIF without its final trailer byte is still recognised, but at 80.
  EXPECT_EQ(Identify(dir / "g2").reliability, 80);

  ASSERT_EQ(vt::test::Run({"convert", "-size", "20x20", "xc:white", "p.png"}, {}, dir.path()).exitCode, 0);
  auto png = ReadFileBytes(dir / "p.png");
  auto a = Identify(dir / "p.png");
  // The chunk walk reports a data length equal to the whole file.
  EXPECT_EQ(a.dataLength, int64_t(png.size()));
  png.resize(png.size() + 100, 0x55);  // appended data: a longer file
  WriteFileBytes(dir / "p2", png);
  // With 100 bytes appended, the file is longer than its declared data, which gives 75.
  EXPECT_EQ(Identify(dir / "p2").reliability, 75);
  // The 8-byte signature and the 4-byte length come first, so offset 13 falls inside the first
  // chunk's type.
  png[13] = 'X';  // the first chunk is no longer IHDR
  WriteFileBytes(dir / "p3", png);
  EXPECT_NE(Identify(dir / "p3").description, "Portable Network Graphics");
}

// An icon directory of one entry, and its image.
std::vector<uint8_t> Icon() {
  // A 6-byte header (type 1, count 1) and one 16-byte entry make 22 bytes. The entry's size of 200
  // at offset 8 and offset of 22 at offset 12 put the image right after it, so the data ends at 22
  // + 200 = 222.
  std::vector<uint8_t> ico = {0, 0, 1, 0, 1, 0};
  ico.resize(22);
  PutLE32(ico, 6 + 8, 200);  // image size
  PutLE32(ico, 6 + 12, 22);  // image offset
  ico.resize(222, 0x11);
  return ico;
}

// A Windows metafile header: type 1, header size 9, size in words.
std::vector<uint8_t> Wmf() {
  std::vector<uint8_t> wmf;
  PutLE16(wmf, 0, 1);
  PutLE16(wmf, 2, 9);
  // 50 words are 100 bytes, which matches the file size set next.
  PutLE32(wmf, 6, 50);
  wmf.resize(100, 0);
  return wmf;
}

// The metafile behind a 22-byte placeable header.
std::vector<uint8_t> PlaceableWmf() {
  std::vector<uint8_t> placeable = {0xD7, 0xCD, 0xC6, 0x9A};
  placeable.resize(22);
  // The 4 magic bytes are padded to 22, then the metafile follows. The data length of 122 is 22 +
  // 100.
  Append(placeable, Wmf());
  return placeable;
}

std::vector<uint8_t> Emf() {
  // A record of type 1 and size 108, " EMF" at 40, and a total size of 200 at 48 that matches the
  // file.
  std::vector<uint8_t> emf;
  PutLE32(emf, 0, 1);
  PutLE32(emf, 4, 108);
  PutText(emf, 40, " EMF");
  PutLE32(emf, 48, 200);
  emf.resize(200);
  return emf;
}

TEST(PictureRules, IconDirectory) {
  auto ico = Icon();
  TempDir dir;
  WriteFileBytes(dir / "i", ico);
  auto a = Identify(dir / "i");
  EXPECT_EQ(a.description, "Windows Icon");
  EXPECT_EQ(a.dataLength, 222);
  EXPECT_EQ(a.reliability, 100);
  // The entry still declares 200 bytes at offset 22, ending at 222, beyond the 150-byte file. That
  // is a shorter file, at 50.
  ico.resize(150);  // the image ends beyond the file
  WriteFileBytes(dir / "i", ico);
  EXPECT_EQ(Identify(dir / "i").reliability, 50);
  // The entry count at offset 4 is set to 0.
  PutLE16(ico, 4, 0);  // no entries
  WriteFileBytes(dir / "i", ico);
  EXPECT_NE(Identify(dir / "i").description, "Windows Icon");
}

TEST(PictureRules, Metafiles) {
  TempDir dir;
  WriteFileBytes(dir / "w", Wmf());
  auto a = Identify(dir / "w");
  EXPECT_EQ(a.description, "Windows Metafile");
  EXPECT_EQ(a.dataLength, 100);
  EXPECT_EQ(a.reliability, 100);

  // Behind a placeable header; its size covers the metafile alone.
  WriteFileBytes(dir / "p", PlaceableWmf());
  a = Identify(dir / "p");
  EXPECT_EQ(a.description, "Windows Metafile");
  EXPECT_EQ(a.dataLength, 122);
  EXPECT_EQ(a.reliability, 100);

  WriteFileBytes(dir / "e", Emf());
  a = Identify(dir / "e");
  EXPECT_EQ(a.description, "Enhanced Windows Metafile");
  EXPECT_EQ(a.reliability, 100);
}

TEST(PictureRules, JpegWithoutApplicationSegmentDeclines) {
  // The start marker is followed directly by another segment, with no application segment in
  // between.
  std::vector<uint8_t> j = {0xFF, 0xD8, 0xFF, 0xDB};
  j.resize(64, 0x77);
  TempDir dir;
  WriteFileBytes(dir / "j", j);
  EXPECT_NE(Identify(dir / "j").description, "JPEG Picture");
}

// The builders' pictures cut at every length (ImageMagick's are cut where
// they are recognised).
TEST(PictureRules, EveryCutOfTheHeaders) {
  // These builders' outputs are cut at every length from 32 bytes up to the whole.
  ExpectEveryCutAnswers(Icon(), "Windows Icon");
  ExpectEveryCutAnswers(Wmf(), "Windows Metafile");
  ExpectEveryCutAnswers(PlaceableWmf(), "Windows Metafile");
  ExpectEveryCutAnswers(Emf(), "Enhanced Windows Metafile");
}

}  // namespace
