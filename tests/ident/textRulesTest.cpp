// Markup, mail, setup and plain-text rules of the fall-back chain, and the
// help and finance files.
#include <gtest/gtest.h>

#include "tests/ident/identTestUtil.h"
#include "tests/support/testEnv.h"

namespace {

using namespace identtest;
using vt::test::TempDir;
using vt::test::WriteFileBytes;

// One plain-text rule case: the text is written to a file and identified. proposed is the file
// name the identifier suggests and is compared only when non-empty.
struct TextCase {
  const char* name;
  std::string text;
  std::string description;
  int reliability;
  std::string proposed;  // checked when not empty
};
// Prints just the case name, keeping long texts out of gtest output.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }


class TextRules : public testing::TestWithParam<TextCase> {};

// Runs the full identification on a real file in a fresh temporary folder, checks description,
// reliability and proposed name, and then hands the same bytes to ExpectEveryCutAnswers with the
// expected description.
TEST_P(TextRules, Identify) {
  const auto& c = GetParam();
  TempDir dir;
  WriteFileBytes(dir / "file.dat", Bytes(c.text));
  const auto a = Identify(dir / "file.dat");
  EXPECT_EQ(a.description, c.description);
  EXPECT_EQ(a.reliability, c.reliability);
  if (!c.proposed.empty()) {
    EXPECT_EQ(a.proposed, c.proposed);
  }
  ExpectEveryCutAnswers(Bytes(c.text), c.description);
}

// Builds n numbered lines, each ended with end. Lines(2, "\r\n") gives "line of ordinary text
// 0\r\nline of ordinary text 1\r\n". Varying end makes the line-ending rows. TextDos adds a single
// LF line after 100 CRLF lines and still gets 81, while TextMixedTooMuch adds the same to only 10
// and is refused.
std::string Lines(int n, const char* end) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "line of ordinary text " + std::to_string(i) + end;
  return s;
}

// 66 lines of a copyright notice, each with one `sign`.
std::string Licence(const std::string& sign) {
  // Years run from 1990 to 2055, so no two lines are equal and each contains the sign exactly
  // once.
  std::string s;
  for (int i = 0; i < 66; ++i) s += "Copyright " + sign + " " + std::to_string(1990 + i) + " The Authors\n";
  return s;
}

// Headers end in CRLF, and the Received header continues on a tab-indented line. A blank line
// closes the header block. The Subject becomes the proposed name "Minutes of Tuesday.eml", whereas
// MailTooFewHeaders, with only From, To and Subject, falls back to MS-DOS text.
const std::string kMail =
    "Received: from mx.example.org by example.org\r\n"
    "\twith SMTP id 1234\r\n"
    "Message-Id: <1@example.org>\r\n"
    "From: Ann <ann@example.org>\r\n"
    "To: Bob <bob@example.org>\r\n"
    "Subject: Minutes of Tuesday\r\n"
    "Date: Mon, 1 Mar 2004 10:00:00 +0100\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "Hello Bob,\r\nthe minutes follow.\r\n";

// Rows are named by TextCase::name. The HTML rows show how titles become names: "Annual report:
// 2004" is proposed as "Annual report  2004.html", and "&amp;" is decoded to "&". The
// 200-character TextShort is refused, while 300 characters plus one newline pass as General Text.
INSTANTIATE_TEST_SUITE_P(
    IdentText, TextRules,
    testing::Values(
        TextCase{"Html", "<html><head><title>Annual report: 2004</title></head><body>x</body></html>" + std::string(40, ' '),
                 "HTML Document", 100, "Annual report  2004.html"},
        TextCase{"HtmlEntitiesInTitle", "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\">\n<HTML>\n<!-- a comment -- >\n<HEAD><TITLE>Tom &amp; Jerry</TITLE>",
                 "HTML Document", 100, "Tom & Jerry.html"},
        TextCase{"HtmlNoTitle", "<html>\n<head><meta charset=\"utf-8\"></head><body></body></html>" + std::string(40, ' '),
                 "HTML Document", 70, ""},
        TextCase{"BodyOnlyIsText", "<body>" + Lines(20, "\n"), "General UNIX-style Text", 100, ""},
        TextCase{"XmlFull", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<catalogue lang=\"en\"><item/></catalogue>",
                 "XML Document", 100, "catalogue.xml"},
        TextCase{"XmlNoVersion", "<?xml encoding=\"UTF-8\"?>\n<catalogue><item/></catalogue>" + std::string(20, ' '),
                 "XML Document", 50, ""},
        TextCase{"XhtmlUtf8",
                 "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
                 "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">\n<html xmlns=\"http://www.w3.org/1999/xhtml\">"
                 "<head><title>Caf\xC3\xA9 menu</title></head><body/></html>",
                 "XML-formatted HTML Document (UTF-8 encoded) ", 100, "Caf\xC3\xA9 menu.xhtml"},
        TextCase{"SetupInfo", "; Printer driver setup PRINTER.INF\r\n[Version]\r\nSignature=\"$Chicago$\"\r\nClass=Printer\r\n[Manufacturer]\r\n",
                 "Windows Setup Information", 100, "PRINTER.inf"},
        TextCase{"SetupCatalogue", "[Version]\r\nSignature=\"$CHICAGO$\"\r\nCatalogFile=netdrv.cat\r\n[Strings]\r\n" + std::string(20, ' '),
                 "Windows Setup Information", 100, "netdrv.inf"},
        TextCase{"SetupOtherSignature", "[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=Net\r\n" + Lines(10, "\r\n"),
                 "General MS-DOS-style Text", 100, ""},
        TextCase{"Mail", kMail, "Outlook Express Mail Message", 100, "Minutes of Tuesday.eml"},
        TextCase{"MailTooFewHeaders", "From: a@b\r\nTo: c@d\r\nSubject: hi there\r\n\r\n" + Lines(12, "\r\n"),
                 "General MS-DOS-style Text", 100, ""},
        TextCase{"TextDos", Lines(100, "\r\n") + "one more\n", "General MS-DOS-style Text", 81, ""},
        TextCase{"TextMixedTooMuch", Lines(10, "\r\n") + "x\n", "Unable to recognise file type", 0, ""},
        TextCase{"TextLoneCr", Lines(20, "\r"), "General Text", 100, ""},
        TextCase{"TextLfCr", Lines(20, "\n\r"), "General MacOS-style Text", 100, ""},
        TextCase{"TextShort", std::string(200, 'a'), "Unable to recognise file type", 0, ""},
        TextCase{"TextFewLines", std::string(300, 'a') + "\n", "General Text", 100, ""},
        TextCase{"TextUtf8Letters", Lines(12, "\n") + std::string(100, ' ') + "\xC3\xA9\xC3\xA8\xD0\x96", "General UNIX-style Text", 100, ""},
        // A licence: each well-formed UTF-8 sequence is one printable character;
        // the same signs as lone Windows-1252 bytes are still bad ones.
        TextCase{"TextUtf8Symbols", Licence("\xC2\xA9"), "General UNIX-style Text", 100, ""},
        TextCase{"TextLoneHighBytes", Licence("\xA9"), "Unable to recognise file type", 0, ""},
        TextCase{"TextCutUtf8Sequences", Licence("\xE2\x80"), "Unable to recognise file type", 0, ""},
        TextCase{"BinaryIsNotText", std::string(250, 'a') + std::string(10, '\x01'), "Unable to recognise file type", 0, ""},
        TextCase{"Quicken", std::string(92, ' ') + "QEL 1.0" + std::string(20, ' '), "Quicken Electronic List", 100, ""}),
    [](const auto& i) { return std::string(i.param.name); });

// A Windows help file whose declared size (500) is below its own.
std::vector<uint8_t> Hlp() {
  // Header bytes followed by a declared size of 500 at offset 12. The file is then padded to 600
  // bytes, so it is 100 bytes longer than it declares, and the test below expects reliability 75
  // for this.
  std::vector<uint8_t> hlp = {0x3F, 0x5F, 3, 0, 0x10, 0x20, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  PutLE32(hlp, 12, 500);
  hlp.resize(600);
  return hlp;
}

// A compiled help file recording its own size after the header.
std::vector<uint8_t> Chm() {
  // Same header bytes as the quick test's compiled-help buffer.
  std::vector<uint8_t> chm = {'I', 'T', 'S', 'F', 3, 0, 0, 0, 0x60, 0, 0, 0, 1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 0, 0,
                              0x10, 0xFD, 0x01, 0x7C, 0xAA, 0x7B, 0xD0, 0x11, 0x9E, 0x0C, 0x00, 0xA0, 0xC9, 0x22, 0xE6, 0xEC,
                              0x11, 0xFD, 0x01, 0x7C, 0xAA, 0x7B, 0xD0, 0x11, 0x9E, 0x0C, 0x00, 0xA0, 0xC9, 0x22, 0xE6, 0xEC,
                              0x60, 0, 0, 0, 0, 0, 0, 0};
  // Grows to 0x80 first so the 8-byte write at 0x68 lands inside the vector.
  chm.resize(0x80);
  PutLE64(chm, 0x60 + 8, 0x200);
  // Pads to 0x200 bytes, so the recorded size 0x200 matches the real file size and reliability 100
  // is expected.
  chm.resize(0x200);
  return chm;
}

// "QW Ver. 2.0" header with the stored file name at offset 16, zero-padded to 256 bytes.
std::vector<uint8_t> Qsd(const std::string& storedName) {
  std::vector<uint8_t> qsd = Bytes("QW Ver. 2.0");
  PutText(qsd, 16, storedName);
  qsd.resize(256);
  return qsd;
}

// The proposed name keeps the stored base name and lowercases the extension: "PORTFOL.QSD" becomes
// "PORTFOL.qsd". A stored name without a dot must not be reported as Quicken Security Data.
TEST(HelpRules, WindowsHelpCompiledHelpAndQuicken) {
  TempDir dir;
  WriteFileBytes(dir / "h", Hlp());
  auto a = Identify(dir / "h");
  EXPECT_EQ(a.description, "Windows Help File");
  EXPECT_EQ(a.reliability, 75);

  WriteFileBytes(dir / "c", Chm());
  a = Identify(dir / "c");
  EXPECT_EQ(a.description, "Compiled HTML Help File");
  EXPECT_EQ(a.reliability, 100);

  WriteFileBytes(dir / "q", Qsd("PORTFOL.QSD"));
  a = Identify(dir / "q");
  EXPECT_EQ(a.description, "Quicken Security Data");
  EXPECT_EQ(a.proposed, "PORTFOL.qsd");
  // Overwrites the same file "q", so the second Identify sees only the dotless name.
  WriteFileBytes(dir / "q", Qsd("PORTFOLIOSQSD"));
  EXPECT_NE(Identify(dir / "q").description, "Quicken Security Data");

  // Each of the three builders is called again, giving fresh buffers equal to the files identified
  // above.
  ExpectEveryCutAnswers(Hlp(), "Windows Help File");
  ExpectEveryCutAnswers(Chm(), "Compiled HTML Help File");
  ExpectEveryCutAnswers(Qsd("PORTFOL.QSD"), "Quicken Security Data");
}

}  // namespace
