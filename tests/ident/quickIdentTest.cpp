// Quick identification of a memory buffer: one case per dispatch row.
#include <gtest/gtest.h>

#include <cstring>

#include "ident/IdentRecords.h"
#include "tests/ident/identTestUtil.h"

namespace {

using ident::GetText;
using ident::TIdentifierQuickInfo;
using identtest::Bytes;

// Returns a copy of v with the given bytes written starting at pos. If v ends before pos +
// bytes.size(), it is first grown with zero bytes. For example, At(Buf("MZ", 63), 60, {0x80, 0, 0,
// 0}) would grow the buffer from 63 to 64 bytes.
std::vector<uint8_t> At(std::vector<uint8_t> v, size_t pos, std::vector<uint8_t> bytes) {
  // Only grows the vector. A write inside a buffer that is already long enough, such as offset 40
  // of a 2048-byte Buf, keeps the size unchanged.
  if (v.size() < pos + bytes.size()) v.resize(pos + bytes.size());
  std::copy(bytes.begin(), bytes.end(), v.begin() + long(pos));
  return v;
}
// Text overload: the characters are converted with Bytes and placed exactly as the byte overload
// places them.
std::vector<uint8_t> At(std::vector<uint8_t> v, size_t pos, std::string_view s) {
  return At(std::move(v), pos, Bytes(s));
}
// Pads head with zero bytes up to size but never truncates a longer head. Buf("GIF89a", 31) gives
// 31 bytes, which the Short row expects refused as too short, while the default 2048 lets the same
// header pass as "gif".
std::vector<uint8_t> Buf(std::vector<uint8_t> head, size_t size = 2048) {
  head.resize(std::max(size, head.size()));
  return head;
}
std::vector<uint8_t> Buf(std::string_view head, size_t size = 2048) { return Buf(Bytes(head), size); }

// One dispatch row: the buffer handed to IdentifierGetQuick and the return value, extension text
// and reliability expected back. name doubles as the generated test name.
struct QuickCase {
  const char* name;
  std::vector<uint8_t> data;
  bool result;
  std::string extension;
  int reliability;
  std::string description;  // checked when not empty
};
// Makes gtest print only the row name in failure messages instead of dumping a 2048-byte vector.
void PrintTo(const QuickCase& c, std::ostream* os) { *os << c.name; }


class QuickDispatch : public testing::TestWithParam<QuickCase> {};

// Builds a quick-info record around the row's buffer, runs IdentifierGetQuick once and compares
// every output field the row specifies.
TEST_P(QuickDispatch, Answers) {
  const auto& c = GetParam();
  TIdentifierQuickInfo info;
  // Zeroes every field first, so outputs not written by the call read as zero.
  std::memset(&info, 0, sizeof info);
  info.Data = c.data.data();
  info.Count = int32_t(c.data.size());
  // FileSize and Reserved get values the identifier has no reason to change. The last two checks
  // confirm that both are left exactly as set.
  info.FileSize = 123456789;
  info.Reserved = 7;
  EXPECT_EQ(IdentifierGetQuick(&info), c.result);
  EXPECT_EQ(GetText(info.Extension), c.extension);
  EXPECT_EQ(info.Reliability, c.reliability);
  // State is 2 after a recognised buffer and 1 after a refusal, whatever the reason for the
  // refusal.
  EXPECT_EQ(info.State, c.result ? 2 : 1);
  if (!c.description.empty()) {
    EXPECT_EQ(GetText(info.Description), c.description);
  }
  EXPECT_EQ(int64_t{info.FileSize}, 123456789);  // a copy: the record is packed
  EXPECT_EQ(info.Reserved, 7);
}

const std::vector<uint8_t> kPngHead = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
const std::vector<uint8_t> kAsfHead = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                       0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const std::vector<uint8_t> kChmHead = {
    'I', 'T', 'S', 'F', 3, 0, 0, 0, 0x60, 0, 0, 0, 1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 0, 0,
    0x10, 0xFD, 0x01, 0x7C, 0xAA, 0x7B, 0xD0, 0x11, 0x9E, 0x0C, 0x00, 0xA0, 0xC9, 0x22, 0xE6, 0xEC,
    0x11, 0xFD, 0x01, 0x7C, 0xAA, 0x7B, 0xD0, 0x11, 0x9E, 0x0C, 0x00, 0xA0, 0xC9, 0x22, 0xE6, 0xEC,
    0x60, 0, 0, 0, 0, 0, 0, 0};

// Expected reliabilities are written as the expressions the rows rely on, under integer division.
// MpegPack gives 100 - 36 / 2 = 82, VobPack gives 100 - 40 / 2 = 80, and JpegExifMotorola gives 11
// * 100 / 16 = 1100 / 16 = 68. Each refused row expects the extension text "refused" and
// reliability 0.
INSTANTIATE_TEST_SUITE_P(
    IdentQuick, QuickDispatch,
    testing::Values(
        QuickCase{"Short", Buf("GIF89a", 31), false, "refused", 0, "File is too short to proceed"},
        QuickCase{"Zeros", Buf(""), false, "refused", 0, "Unable to recognise file type"},
        QuickCase{"Icon", Buf({0, 0, 1, 0, 2, 0}), true, "ico", 100, "Windows Icon"},
        QuickCase{"IconNoEntries", Buf({0, 0, 1, 0, 0, 0}), false, "refused", 0, ""},
        QuickCase{"MpegSequence", Buf({0, 0, 1, 0xB3, 0x14, 0, 0xF0, 1, 2, 3, 4, 0xA4, 0, 0, 1, 0xB8, 0, 8, 0, 0x40, 0, 0, 1, 0}),
                  true, "mpeg", 100, "MPEG Video"},
        QuickCase{"MpegPack", Buf({0, 0, 1, 0xBA, 0x21, 0, 1, 9, 9, 0x80, 9, 9, 0, 0, 1, 0xBB, 0, 0x0C, 0x80}), true, "mpeg", 100 - 36 / 2, ""},
        QuickCase{"VobPack", Buf({0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 1, 0x89, 0xC3, 0xF8, 0, 0, 1, 0, 0x80}), true, "vob", 100 - 40 / 2, "DVD Video Object"},
        QuickCase{"Wmf", Buf({1, 0, 9, 0}), true, "wmf", 100, "Windows Metafile"},
        QuickCase{"Emf", At(Buf({1, 0, 0, 0, 0x6C, 0, 0, 0}), 40, " EMF"), true, "emf", 100, ""},
        QuickCase{"EmfRecordTooSmall", At(Buf({1, 0, 0, 0, 0x40, 0, 0, 0}), 40, " EMF"), false, "refused", 0, ""},
        QuickCase{"Asf", Buf(kAsfHead), true, "asf", 100, ""},
        QuickCase{"AsfDamaged", At(Buf(kAsfHead), 15, std::vector<uint8_t>{0}), false, "refused", 0, ""},
        QuickCase{"XmlMixedCase", Buf("<?xml VerSion=\"1.0\"?><a/>"), true, "xml", 100, "XML Document"},
        QuickCase{"XmlNoVersion", Buf("<?xml encoding=\"x\"?>"), false, "refused", 0, ""},
        QuickCase{"PsdVersion2", Buf({'8', 'B', 'P', 'S', 0, 2, 0, 0, 0, 0, 0, 0}), true, "psd", 91, ""},
        QuickCase{"Gif", Buf("GIF89a"), true, "gif", 100, "GIF Picture"},
        QuickCase{"GifOdd", Buf("GIF8xa"), false, "refused", 0, ""},
        QuickCase{"TiffLittle", Buf({'I', 'I', 42, 0, 8, 0, 0, 0}), true, "tiff", 100, ""},
        QuickCase{"TiffLittleOddOffset", Buf({'I', 'I', 42, 0, 9, 0, 0, 0}), false, "refused", 0, ""},
        QuickCase{"TiffBig", Buf({'M', 'M', 0, 42, 0, 0, 0, 8}), true, "tiff", 100, ""},
        QuickCase{"Avi", At(At(Buf("RIFF"), 8, "AVI LIST"), 20, "hdrlavih"), true, "avi", 100, ""},
        QuickCase{"Wave", At(Buf("RIFF"), 8, "WAVEfmt "), true, "wav", 100, "Wave Sound"},
        QuickCase{"RiffOther", At(Buf("RIFF"), 8, "CDXA"), false, "refused", 0, ""},
        QuickCase{"Zip", Buf("PK\x03\x04"), true, "zip", 100, "ZIP Compressed Archive"},
        QuickCase{"ZipCentralFirst", Buf("PK\x01\x02"), false, "refused", 0, ""},
        QuickCase{"Bmp", Buf({'B', 'M', 0x36, 0, 1, 0, 0, 0, 0, 0, 0x36, 0, 0, 0, 40, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 1, 0}),
                  true, "bmp", 100, ""},
        QuickCase{"BmpBothReservedSet", Buf({'B', 'M', 0, 0, 0, 0, 1, 0, 1, 0}), false, "refused", 0, ""},
        QuickCase{"Pdf", Buf("%PDF-1.3"), true, "pdf", 100, ""},
        QuickCase{"Png", Buf(kPngHead), true, "png", 100, "Portable Network Graphics"},
        QuickCase{"Cab", Buf("MSCF"), true, "cab", 100, ""},
        QuickCase{"Chm", Buf(kChmHead), true, "chm", 100, ""},
        QuickCase{"Swf", Buf("FWS\x06"), true, "swf", 100, ""},
        QuickCase{"SwfCompressedIsNot", Buf("FWC\x06"), false, "refused", 0, ""},
        QuickCase{"QuickenSecurity", At(Buf("QW Ver. 1.0"), 16, "SECURITY.QSD"), true, "qsd", 100, ""},
        QuickCase{"QuickenAddressBook", At(Buf("QW Ver. 1.0"), 16, "ADDRESS.ABD"), true, "abd", 100, "Quicken Address Book"},
        QuickCase{"QuickenOtherExtension", At(Buf("QW Ver. 1.0"), 16, "ADDRESS.DAT"), false, "refused", 0, ""},
        QuickCase{"QuickenNoDot", Buf("QW Ver. 1.0"), true, "qsd", 100, ""},
        QuickCase{"MzPe", At(Buf("MZ"), 60, std::vector<uint8_t>{0x80, 0, 0, 0}), true, "exe", 100, "Windows Application"},
        QuickCase{"MzDos", At(Buf("MZ"), 60, std::vector<uint8_t>{0x84, 0, 0, 0}), true, "exe", 100, "MS-DOS Executable"},
        QuickCase{"MzTooShort", Buf("MZ", 63), false, "refused", 0, ""},
        QuickCase{"Rtf", Buf("{\\rtf1\\"), true, "rtf", 100, ""},
        QuickCase{"Hlp", Buf({0x3F, 0x5F, 3, 0, 0x10, 0x20, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}), true, "hlp", 100, ""},
        QuickCase{"Rar", Buf({'R', 'a', 'r', '!', 0x1A, 7, 0, 0xCF, 0x90, 0x73}), true, "rar", 100, "RAR Compressed Archive"},
        QuickCase{"Gzip", Buf({0x1F, 0x8B, 8}), true, "gz", 100, ""},
        QuickCase{"Qdf", Buf({0xAC, 0x9E, 0xBD, 0x8F}), true, "qdf", 100, ""},
        QuickCase{"WinWord2", Buf({0xDB, 0xA5, 0x2D, 0, 1, 2, 3, 4, 0, 0}), true, "doc", 100, "Microsoft WinWord 2.0 Document"},
        QuickCase{"WinWord2Weak", Buf({0x9B, 0xA5, 0x11, 0x11, 1, 2, 3, 9, 9, 9}), false, "refused", 0, ""},
        QuickCase{"PlaceableWmf", At(Buf({0xD7, 0xCD, 0xC6, 0x9A}), 22, std::vector<uint8_t>{1, 0, 9, 0}), true, "wmf", 100, ""},
        QuickCase{"Ole2", Buf({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}), true, "ole2", 100, "Microsoft Office document"},
        QuickCase{"JpegJfif", Buf({0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0, 1}), true, "jpeg", 100, "JPEG Picture"},
        // Exif in Motorola byte order: 5 of the 16 compared bytes differ.
        QuickCase{"JpegExifMotorola", Buf({0xFF, 0xD8, 0xFF, 0xE1, 0x12, 0x34, 'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 0x2A, 0, 0, 0, 8}),
                  true, "jpeg", 11 * 100 / 16, ""},
        QuickCase{"JpegPlain", Buf({0xFF, 0xD8, 0xFF, 0xDB}), false, "refused", 0, ""},
        QuickCase{"Arj", Buf({0x60, 0xEA}), true, "arj", 100, ""}),
    [](const auto& i) { return std::string(i.param.name); });

// A Count below zero and a null Data pointer are both handled as a too-short buffer rather than
// being read.
TEST(IdentQuick, NegativeCountOrNullDataIsShort) {
  uint8_t bytes[64] = {'G', 'I', 'F', '8', '9', 'a'};
  // Value-initialised instead of memset: every field starts at zero here as well.
  TIdentifierQuickInfo info{};
  info.Data = bytes;
  // The bytes hold a valid GIF header, so the refusal can come only from the negative count.
  info.Count = -5;
  EXPECT_FALSE(IdentifierGetQuick(&info));
  EXPECT_EQ(GetText(info.Description), "File is too short to proceed");
  // Data is null while Count claims 64 bytes. Only the failed return and State 1 are required
  // here, not the description.
  info.Data = nullptr;
  info.Count = 64;
  EXPECT_FALSE(IdentifierGetQuick(&info));
  EXPECT_EQ(info.State, 1);
}

}  // namespace
