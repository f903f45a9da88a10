// Executable rules: PE programs and libraries made with the MinGW-w64
// binutils (as, windres, ld) with their version resources, and builders for
// MS-DOS, NE and LE files.
#include <gtest/gtest.h>

#include "ident/IdentStream.h"
#include "ident/kPeVersion.h"
#include "tests/ident/identTestUtil.h"
#include "tests/support/testEnv.h"

namespace {

using namespace identtest;
using vt::test::TempDir;
using vt::test::WriteFileBytes;
using vt::test::WriteTextFile;

// What BuildPe passes to the MinGW-w64 tools.
struct PeSpec {
  std::string arch = "i686";       // or x86_64
  bool dll = false;
  std::string subsystem = "windows";
  std::string originalName;        // empty: no version resource
  // Goes into FILETYPE of the version resource and matters only when originalName is set; the
  // standard values are 1 for an application and 2 for a library.
  int fileType = 1;
};

// Links a one-instruction PE image; returns its path.
std::filesystem::path BuildPe(TempDir& dir, const PeSpec& s) {
  // Tools are picked by target prefix, so i686 and x86_64 images use separate toolchains; every
  // command runs inside dir and writes fixed file names there, so a second build in the same dir
  // overwrites the first.
  const std::string p = s.arch + "-w64-mingw32-";
  WriteTextFile(dir / "a.s", ".text\n.globl start\nstart:\n  ret\n");
  EXPECT_EQ(vt::test::Run({p + "as", "-o", "a.o", "a.s"}, {}, dir.path()).exitCode, 0);
  std::vector<std::string> ld = {p + "ld", "-o", "out.bin", "--subsystem", s.subsystem, "-e", "start", "a.o"};
  if (s.dll) ld.push_back("--dll");
  // The Translation value 0x409, 1252 matches the block name 040904E4, since 0x04E4 is 1252.
  if (!s.originalName.empty()) {
    WriteTextFile(dir / "ver.rc",
                  "1 VERSIONINFO\nFILEVERSION 1,0,0,0\nFILEOS 0x40004\nFILETYPE " + std::to_string(s.fileType) +
                      "\nBEGIN\n BLOCK \"StringFileInfo\"\n BEGIN\n  BLOCK \"040904E4\"\n  BEGIN\n"
                      "   VALUE \"OriginalFilename\", \"" + s.originalName + "\"\n"
                      "   VALUE \"InternalName\", \"internal\"\n  END\n END\n"
                      " BLOCK \"VarFileInfo\"\n BEGIN\n  VALUE \"Translation\", 0x409, 1252\n END\nEND\n");
    // windres is told to use cpp as its preprocessor, which is why the tests require cpp; its COFF
    // output is linked in like any object.
    const auto r = vt::test::Run({p + "windres", "--preprocessor=cpp", "ver.rc", "-O", "coff", "-o", "ver.o"}, {}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ld.push_back("ver.o");
  }
  const auto r = vt::test::Run(ld, {}, dir.path());
  // Failures are recorded with EXPECT rather than ASSERT, so the path is returned even when
  // linking failed and the later checks report the result.
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return dir / "out.bin";
}

// One PE case: how to build it, and the description, reliability and proposed name Identify must
// give.
struct PeCase {
  const char* name;
  PeSpec spec;
  std::string description;
  int reliability;
  std::string proposed;
};
// Lets gtest print a case by its name instead of its contents.
void PrintTo(const PeCase& c, std::ostream* os) { *os << c.name; }

class PeRules : public testing::TestWithParam<PeCase> {};

TEST_P(PeRules, Identify) {
  VT_REQUIRE_TOOL("i686-w64-mingw32-ld");
  VT_REQUIRE_TOOL("cpp");
  const auto& c = GetParam();
  TempDir dir;
  const auto file = BuildPe(dir, c.spec);
  const auto a = Identify(file);
  EXPECT_EQ(a.description, c.description);
  EXPECT_EQ(a.reliability, c.reliability);
  EXPECT_EQ(a.proposed, c.proposed);
  EXPECT_EQ(a.dataLength, 0) << "no length is declared for PE files";
}

// A version name supplies the proposed base, with the extension lowercased. A library whose
// version name says .EXE still gets .dll: 70 when FILETYPE says library, 60 when it says program.
// Without a version the built file's name, out, is kept. A PE32+ image is refused.
INSTANTIATE_TEST_SUITE_P(
    ExeRules, PeRules,
    testing::Values(
        PeCase{"GuiProgram", {"i686", false, "windows", "TOOL.EXE", 1}, "32 bit Windows GUI Application", 100, "TOOL.exe"},
        PeCase{"ConsoleNoVersion", {"i686", false, "console", "", 1}, "32 bit Windows Console Application", 90, "out.exe"},
        PeCase{"LibraryNamedExe", {"i686", true, "windows", "HELPER.EXE", 2}, "32 bit Windows Dynamic Link Library", 70, "HELPER.dll"},
        PeCase{"LibraryNamedExeWrongType", {"i686", true, "windows", "HELPER.EXE", 1}, "32 bit Windows Dynamic Link Library", 60, "HELPER.dll"},
        PeCase{"ActiveXControl", {"i686", true, "windows", "GRID.OCX", 2}, "ActiveX Control", 100, "GRID.ocx"},
        PeCase{"LongName", {"i686", false, "windows", "Setup Wizard.exe", 1}, "32 bit Windows GUI Application", 100, "Setup Wizard.exe"},
        PeCase{"Pe32PlusIsNotPe32", {"x86_64", false, "console", "TOOL.EXE", 1}, "Unable to recognise file type", 0, "out.refused"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(ExeRules, VersionResourceReader) {
  VT_REQUIRE_TOOL("i686-w64-mingw32-ld");
  VT_REQUIRE_TOOL("cpp");
  TempDir dir;
  // A library with a mixed-case name shows that the reader keeps the name as written but returns
  // its extension in lower case.
  const auto file = BuildPe(dir, {"i686", true, "windows", "Lib32.Dll", 2});
  ident::TkIdentStream s(file.string());
  ident::TSimpleFileVersionInfo info;
  ASSERT_TRUE(ident::ReadFileVersionInfo(s, info));
  EXPECT_EQ(info.OSKind, 6);
  EXPECT_EQ(info.FileType, 2);
  EXPECT_EQ(info.OriginalFilename, "Lib32.Dll");
  EXPECT_EQ(info.InternalName, "internal");
  EXPECT_EQ(info.OriginalClass, 2);
  EXPECT_EQ(info.OriginalExt, ".dll");
  EXPECT_EQ(info.InternalClass, 1 + 1) << "\"internal\" is a valid 8.3 name";
}

// A name, the class ClassifyFileName must return for it, and the extension it must hand back.
struct NameClassCase {
  std::string name;
  int cls;
  std::string ext;
};

class ClassifyNames : public testing::TestWithParam<NameClassCase> {};

TEST_P(ClassifyNames, Classes) {
  std::string ext;
  EXPECT_EQ(ident::ClassifyFileName(GetParam().name, ext), GetParam().cls);
  EXPECT_EQ(ext, GetParam().ext);
}

// Class 2 is for names that fit 8.3, 1 for longer names or names with spaces or several dots.
// Class 0 is for a colon, a missing base, an empty extension or an empty name. Of the extensions
// here, only .exe and .dll come back; .html does not.
INSTANTIATE_TEST_SUITE_P(ExeRules, ClassifyNames,
                         testing::Values(NameClassCase{"NOTEPAD.EXE", 2, ".exe"},
                                         NameClassCase{"KERNEL", 2, ""},
                                         NameClassCase{"LONGERNAME", 1, ""},
                                         NameClassCase{"My Tool.exe", 1, ".exe"},
                                         NameClassCase{"a.b.dll", 1, ".dll"},
                                         NameClassCase{"readme.html", 1, ""},
                                         NameClassCase{"bad:name.exe", 0, ""},
                                         NameClassCase{".exe", 0, ""},
                                         NameClassCase{"name.", 0, ""},
                                         NameClassCase{"", 0, ""}));

// An MZ header; `newHeader` 0 leaves a plain MS-DOS program.
std::vector<uint8_t> MzHeader(uint16_t lastPage, uint16_t pages, uint32_t newHeader) {
  // MZ fields: bytes in the last page at 2, page count at 4, header size of 4 paragraphs (64
  // bytes) at 8, relocation table offset at 24 and the new-header offset at 60.
  std::vector<uint8_t> m = Bytes("MZ");
  PutLE16(m, 2, lastPage);
  PutLE16(m, 4, pages);
  PutLE16(m, 8, 4);
  PutLE16(m, 22, 2);  // CS: the entry lies at 32
  // The relocation offset 0x40 goes with a new header, 0x1C with a plain program.
  PutLE16(m, 24, newHeader ? 0x40 : 0x1C);
  PutLE32(m, 60, newHeader);
  m.resize(64);
  return m;
}

TEST(ExeRules, MsDosPrograms) {
  TempDir dir;
  // A page count of 2 with 100 bytes in the last page declares 512 + 100 = 612 bytes, which is why
  // the file is grown to 612 and dataLength must be 612.
  auto exe = MzHeader(100, 2, 0);
  exe.resize(612, 0x90);
  WriteFileBytes(dir / "d", exe);
  auto a = Identify(dir / "d");
  EXPECT_EQ(a.description, "MS-DOS Executable");
  EXPECT_EQ(a.reliability, 100);
  EXPECT_EQ(a.dataLength, 612);

  // A last-page count of 600 is more than a 512-byte page holds, and the rule answers with
  // reliability 37 instead of 100.
  auto odd = MzHeader(600, 2, 0);
  odd.resize(612, 0x90);
  WriteFileBytes(dir / "o", odd);
  EXPECT_EQ(Identify(dir / "o").reliability, 37);

  // A new-header offset beyond the end: judged as an MS-DOS program.
  auto past = MzHeader(100, 2, 5000);
  // 5000 lies well past the end of this 612-byte file.
  past.resize(612, 0x90);
  WriteFileBytes(dir / "p", past);
  EXPECT_EQ(Identify(dir / "p").description, "MS-DOS Executable");
}

// The version block of NE files, behind the LE resource header when `le`.
std::vector<uint8_t> VersionBlock(const std::string& originalName, uint32_t fileOS, uint32_t fileType, bool le) {
  std::vector<uint8_t> v;
  // The LE form puts a 12-byte resource header in front of the same block.
  if (le) v = {0xFF, 0x10, 0x00, 0xFF, 0x01, 0x00, 0, 0, 0, 0, 0, 0};
  Append(v, Bytes("VS_VERSION_INFO"));
  v.resize(v.size() + 5);
  std::vector<uint8_t> fixed(52);
  PutBytes(fixed, 0, {0xBD, 0x04, 0xEF, 0xFE});
  // In the fixed info, the file OS sits at offset 32 and the file type at 36, as in
  // VS_FIXEDFILEINFO.
  PutLE32(fixed, 32, fileOS);
  PutLE32(fixed, 36, fileType);
  Append(v, fixed);
  // Strings follow as zero-terminated 8-bit text: the block names, then key and value pairs, with
  // one extra zero between OriginalFilename and its value.
  Append(v, Bytes(std::string("StringFileInfo") + '\0' + "040904E4" + '\0' + "OriginalFilename" + '\0' + '\0' +
                  originalName + '\0' + "InternalName" + '\0' + "EDIT" + '\0'));
  return v;
}

// An NE module with one version resource (8-bit strings, NE form).
std::vector<uint8_t> MakeNe(bool library, const std::string& originalName, uint32_t fileType) {
  // The NE header sits at 0x80, the offset MzHeader records at byte 60.
  auto f = MzHeader(100, 2, 0x80);
  f.resize(0x80);
  PutText(f, 0x80, "NE");
  // Flag 0x8000 in the module flags marks a library.
  PutLE16(f, 0x80 + 12, library ? 0x8000 : 0);
  // The resource table offset counts from the NE header, so the table starts at 0x80 + 0x40 =
  // 0xC0.
  PutLE16(f, 0x80 + 36, 0x40);  // resource table
  const size_t table = 0x80 + 0x40;
  // With shift 4, offsets and lengths are in 16-byte units: 0x20 units point back at byte 0x200
  // and 0x10 units make 256 bytes. The type id is at +2 and the count at +4, then four reserved
  // bytes. The single entry spans +10 to +22, and a zero type id at +22 ends the table.
  PutLE16(f, table, 4);                    // alignment shift
  PutLE16(f, table + 2, 0x8010);           // RT_VERSION
  PutLE16(f, table + 4, 1);
  PutLE16(f, table + 10, 0x200 >> 4);      // offset in 16-byte units
  PutLE16(f, table + 12, 0x100 >> 4);      // length
  PutLE16(f, table + 22, 0);               // end of types
  const auto v = VersionBlock(originalName, 0x10001, fileType, false);
  PutBytes(f, 0x200, v);
  // The file ends at 0x300, where the 256-byte resource starting at 0x200 ends.
  f.resize(0x300);
  return f;
}

TEST(ExeRules, NeModules) {
  TempDir dir;
  WriteFileBytes(dir / "n", MakeNe(false, "EDITOR.EXE", 1));
  auto a = Identify(dir / "n");
  EXPECT_EQ(a.description, "16 bit Windows Application");
  EXPECT_EQ(a.reliability, 100);
  EXPECT_EQ(a.proposed, "EDITOR.exe");

  // A library whose version name says ".exe" gets ".dll".
  WriteFileBytes(dir / "l", MakeNe(true, "TOOLS.EXE", 2));
  a = Identify(dir / "l");
  EXPECT_EQ(a.description, "16 bit Windows Dynamic Link Library");
  EXPECT_EQ(a.proposed, "TOOLS.dll");
  EXPECT_EQ(a.reliability, 100);

  // FILETYPE 4 on a library module is reported as a font.
  WriteFileBytes(dir / "f", MakeNe(true, "SERIF.FON", 4));
  EXPECT_EQ(Identify(dir / "f").description, "Windows Font");
}

// Builds an LE module with its header at 0x80. A resident name goes at 0x80 + 0xD0 as a
// length-prefixed string, its offset at +88. A version name appends a version block at 0x400, with
// its offset at +184 and size at +188.
std::vector<uint8_t> MakeLe(uint16_t osType, const std::string& residentName, const std::string& versionName = {}) {
  auto f = MzHeader(100, 2, 0x80);
  f.resize(0x80);
  PutText(f, 0x80, "LE");
  // The tests read osType 4 as a virtual device driver and 3 as a DOS4GW program.
  PutLE16(f, 0x80 + 10, osType);
  if (!residentName.empty()) {
    PutLE32(f, 0x80 + 88, 0xD0);
    f.resize(0x80 + 0xD0);
    f.push_back(uint8_t(residentName.size()));
    Append(f, Bytes(residentName));
  }
  // Padding to 0x400 puts the version block exactly at the offset stored at +184 and makes it the
  // file's tail.
  f.resize(0x400);
  if (!versionName.empty()) {
    const auto v = VersionBlock(versionName, 0x40004, 5, true);
    PutLE32(f, 0x80 + 184, 0x400);
    PutLE32(f, 0x80 + 188, uint32_t(v.size()));
    Append(f, v);
  }
  return f;
}

TEST(ExeRules, LeModules) {
  TempDir dir;
  // With no resident name and no version, the proposed base is the file's own name, v, and
  // reliability stays at 70.
  WriteFileBytes(dir / "v", MakeLe(4, ""));
  auto a = Identify(dir / "v");
  EXPECT_EQ(a.description, "32 bit Windows Virtual Device Driver");
  EXPECT_EQ(a.reliability, 70);
  EXPECT_EQ(a.proposed, "v.vxd");

  WriteFileBytes(dir / "m", MakeLe(4, "VMOUSE"));
  a = Identify(dir / "m");
  EXPECT_EQ(a.proposed, "VMOUSE.vxd");
  EXPECT_EQ(a.reliability, 70);

  // A version resource at the end of the file: its name, and the file's length.
  WriteFileBytes(dir / "r", MakeLe(4, "VMOUSE", "VMM.VXD"));
  a = Identify(dir / "r");
  EXPECT_EQ(a.proposed, "VMM.vxd");
  EXPECT_EQ(a.reliability, 100);
  // The version block ends the file, so its offset plus size equals the file size.
  EXPECT_EQ(a.dataLength, int64_t(std::filesystem::file_size(dir / "r")));

  // For osType 3 the resident name GAME.EXE supplies both base and extension, and reliability
  // reaches 90.
  WriteFileBytes(dir / "x", MakeLe(3, "GAME.EXE"));
  a = Identify(dir / "x");
  EXPECT_EQ(a.description, "32 bit MS-DOS - DOS4GW Application");
  EXPECT_EQ(a.proposed, "GAME.exe");
  EXPECT_EQ(a.reliability, 90);
}

// Each kind cut at every length, and the PE rule over optional headers of
// every length up to its last field (the DLL characteristics, bytes 70-71).
TEST(ExeRules, EveryCutOfTheHeaders) {
  // The same 612-byte DOS program as in MsDosPrograms.
  auto dos = MzHeader(100, 2, 0);
  dos.resize(612, 0x90);
  ExpectEveryCutAnswers(dos, "MS-DOS Executable");
  ExpectEveryCutAnswers(MakeNe(false, "EDITOR.EXE", 1), "16 bit Windows Application");
  ExpectEveryCutAnswers(MakeLe(4, "VMOUSE", "VMM.VXD"), "32 bit Windows Virtual Device Driver");

  // The PE case needs the built image, so it comes after the builder cases, which run without
  // external tools.
  VT_REQUIRE_TOOL("i686-w64-mingw32-ld");
  VT_REQUIRE_TOOL("cpp");
  TempDir dir;
  const auto pe = vt::test::ReadFileBytes(BuildPe(dir, {"i686", false, "windows", "TOOL.EXE", 1}));
  ExpectEveryCutAnswers(pe, "32 bit Windows GUI Application");
}

TEST(ExeRules, OptionalHeaderOfEveryLength) {
  VT_REQUIRE_TOOL("i686-w64-mingw32-ld");
  TempDir dir;
  auto pe = vt::test::ReadFileBytes(BuildPe(dir, {"i686", false, "windows", "", 1}));
  // The new-header offset is read from its low 16 bits at 60 and 61. The optional header follows
  // the 4-byte PE signature and the 20-byte file header, so it starts 24 bytes later.
  const size_t newHeader = pe.at(60) | pe.at(61) << 8, optional = newHeader + 24;
  ASSERT_EQ(pe.at(newHeader), 'P');
  pe.at(optional + 71) |= 0x20;  // the WDM bit, in the high byte of the DLL characteristics
  // Up to 70 bytes the subsystem is not taken; from 71 it is (GUI); the WDM
  // bit needs the whole word, 72 bytes, and makes the image a driver.
  ExpectEveryVariantAnswers(
      0, 120,
      [&](size_t n) {
        auto v = pe;
        // The optional header size field sits 4 bytes before the optional header, at offset 16 of
        // the file header; each variant claims n bytes without moving any data.
        PutLE16(v, optional - 4, uint32_t(n));
        return v;
      },
      [](size_t n) {
        return std::string(n <= 70 ? "Windows Application" : n == 71 ? "32 bit Windows GUI Application" : "Windows Device Driver");
      });
}

}  // namespace
