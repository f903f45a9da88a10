// The drive and disc tabs of a volume entry's properties: the capability
// rows decoded from page 2Ah bytes, the sheets filled from the disc reader of
// an emulated drive, then the Properties command over emulated drives of
// several models and discs built by genisoimage and sox.
#include <gtest/gtest.h>

#include <QApplication>
#include <QStyleOptionSlider>
#include <QStyle>
#include <QScrollBar>
#include <QTest>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>

#include <cstring>
#include <filesystem>

#include "disc/reader/dCdRead.h"
#include "foundation/kBytes.h"
#include "foundation/kMsgService.h"
#include "foundation/kOptions.h"
#include "foundation/kProgressApi.h"
#include "platform/pCdSector.h"
#include "platform/pEmulatedDrive.h"
#include "shell/coordinator/VolTrack.h"
#include "shell/explorer/Explorer.h"
#include "shell/properties/dDiscTab.h"
#include "shell/properties/dDrvTab.h"
#include "shell/properties/dMyProp.h"
#include "shell/properties/dVolTab.h"
#include "tests/disc/discFixtures.h"
#include "tests/disc/emulatedRig.h"
#include "tests/disc/udfImageBuilder.h"
#include "tests/shell/shellRig.h"
#include "tests/shell/trackRig.h"
#include "tests/support/isoImage.h"
#include "tests/support/stdRegex.h"
#include "tests/support/testEnv.h"

namespace vt {
namespace {

namespace fs = std::filesystem;

using Rows = std::vector<std::vector<std::string>>;

// Copies the list's text into a table with one row per top-level item and one string per column;
// child items are not visited, so only top-level rows are compared.
Rows RowsOf(const QTreeWidget* list) {
  Rows rows;
  for (int r = 0; r < list->topLevelItemCount(); ++r) {
    std::vector<std::string> row;
    for (int c = 0; c < list->columnCount(); ++c) row.push_back(list->topLevelItem(r)->text(c).toStdString());
    rows.push_back(row);
  }
  return rows;
}

// Joins the header texts with '|', for example "Field|Content" for a two-column list, so a whole
// header can be checked with one string.
std::string Headers(const QTreeWidget* list) {
  std::string text;
  for (int c = 0; c < list->columnCount(); ++c) text += (c ? "|" : "") + list->headerItem()->text(c).toStdString();
  return text;
}

// The content of a capability row, "" when the row is not there.
std::string Content(const std::vector<std::string>& pairs, const std::string& name) {
  // Pairs are laid out flat as name, content, name, content. Stepping by two while i + 1 is in
  // range ignores an odd trailing name, and the first matching name wins.
  for (size_t i = 0; i + 1 < pairs.size(); i += 2)
    if (pairs[i] == name) return pairs[i + 1];
  return {};
}

// ---- Capability rows ----------------------------------------------------------------------

struct CapCase {
  // Case label; the suite's name generator turns it into the test's name.
  const char* what;
  // The bytes handed to CapabilityRows, read as big-endian 16-bit words.
  std::vector<uint8_t> data;
  // The number of capability rows expected. CapabilityRows returns twice this many strings, one
  // name and one content per row.
  size_t rows;  // capabilities listed
  // The row checked; its expected content is "" when the data is too short to reach that row.
  const char* name;
  const char* content;
};

class CapabilityRowsTest : public ::testing::TestWithParam<CapCase> {};

TEST_P(CapabilityRowsTest, DecodesTheWordsInsideTheData) {
  const CapCase& c = GetParam();
  // Every case decodes its own bytes, so no state carries from one case to the next.
  const auto pairs = CapabilityRows(c.data.data(), c.data.size());
  // Row counts follow the number of whole words: 2 bytes give 6 rows, 4 give 21, 8 give 31 and 20
  // give 36.
  EXPECT_EQ(pairs.size(), 2 * c.rows);
  EXPECT_EQ(Content(pairs, c.name), c.content);
}

std::vector<uint8_t> Words(std::initializer_list<uint16_t> words) {
  std::vector<uint8_t> bytes;
  // Each word is written high byte first, as page 2Ah stores it. Word 7056 becomes bytes 0x1B,
  // 0x90.
  for (uint16_t w : words) bytes.insert(bytes.end(), {uint8_t(w >> 8), uint8_t(w)});
  return bytes;
}

// In the speed rows, the value in KBps is followed by its X multiple. 7056 shows as 40X, 1412 as
// 8X and 706 as 4X. A count such as the 256 volume levels gets no X.
INSTANTIATE_TEST_SUITE_P(
    Page2A, CapabilityRowsTest,
    ::testing::Values(
        // The first byte of a word is its high byte: byte 2 of the page bit 0 reads CD-R.
        CapCase{"cdr-read", {0x01, 0x00}, 6, "CD-R Read", "Yes"},
        CapCase{"cdr-write-off", {0x01, 0x00}, 6, "CD-R Write", "No"},
        CapCase{"cdr-write", {0x00, 0x01}, 6, "CD-R Write", "Yes"},
        CapCase{"multisession", {0, 0, 0x40, 0x00}, 21, "Multisession", "Yes"},
        CapCase{"c2", {0, 0, 0x00, 0x10}, 21, "C2 Pointers", "Yes"},
        // Eight bytes: capabilities 0 to 30, nothing of words 4 and later.
        CapCase{"eight-bytes", Words({0, 0, 0, 7056}), 31, "Maximum Read Speed (in KBps)", "7056 (40X)"},
        CapCase{"eight-bytes-no-buffer", Words({0, 0, 0, 7056}), 31, "Buffer Size (in KBytes)", ""},
        CapCase{"odd-length", {0, 0, 0, 0, 0, 0, 0x1B, 0x90, 0x07}, 31, "Maximum Read Speed (in KBps)",
                "7056 (40X)"},
        CapCase{"speed-zero", Words({0, 0, 0, 0}), 31, "Maximum Read Speed (in KBps)", "0"},
        CapCase{"tray", Words({0, 0, 1 << 13, 0}), 31, "Loading Mechanism Type", "Tray"},
        CapCase{"unknown-mechanism", Words({0, 0, 3 << 13, 0}), 31, "Loading Mechanism Type", "Unknown"},
        CapCase{"changer", Words({0, 0, 5 << 13 | 0x0800, 0}), 31, "Loading Mechanism Type", "Changer(cartridge)"},
        CapCase{"volume-levels-no-x", Words({0, 0, 0, 0, 256, 512, 1412, 0, 0, 0}), 36, "Number of Volume Levels",
                "256"},
        CapCase{"current-speed", Words({0, 0, 0, 0, 256, 512, 1412, 0, 0, 0}), 36, "Current Read Speed (in KBps)",
                "1412 (8X)"},
        CapCase{"write-speed", Words({0, 0, 0, 0, 0, 0, 0, 0, 2822, 706}), 36, "Current Write Speed (in KBps)",
                "706 (4X)"},
        // Pages since MMC-2 run longer: only the first ten words are shown.
        CapCase{"longer-page", std::vector<uint8_t>(28, 0xFF), 36, "Current Write Speed (in KBps)", "65535 (372X)"},
        CapCase{"one-byte", {0xFF}, 0, "CD-R Read", ""}),
    [](const auto& info) {
      // Parameter names may hold only letters, digits and underscores, so each '-' in a label is
      // turned into '_'; "cdr-read" becomes "cdr_read".
      std::string name = info.param.what;
      for (char& ch : name)
        if (ch == '-') ch = '_';
      return name;
    });

TEST(DriveSheets, CapabilitiesKeepTwentyBytesAndBuildTheirRows) {
  test::OptionScope options;
  // 24 bytes of 0x01 are more than the sheet keeps. After the cut every word is 0x0101, so the
  // first row, CD-R Read, reads Yes.
  const std::vector<uint8_t> page(24, 0x01);
  TDrvCap caps;
  caps.CharSize = QSize(7, 16);
  caps.SetCapabilities(page.data(), uint16_t(page.size()));
  // The stored length is capped at kDriveCapabilityBytes rather than the 24 bytes passed, so the
  // list gets the 36 rows of ten words.
  EXPECT_EQ(caps.CapabilityLength(), kDriveCapabilityBytes);
  const std::vector<std::string> ignored = {"a", "b"};
  // The two-string list is handed in while capability data is held. The rows below still come from
  // the page, not from "a" and "b".
  caps.SetItems(&ignored);
  caps.Fill();
  EXPECT_EQ(Headers(caps.ListView), "Field|Content");
  ASSERT_EQ(caps.ListView->topLevelItemCount(), 36);
  EXPECT_EQ(RowsOf(caps.ListView)[0], (std::vector<std::string>{"CD-R Read", "Yes"}));
  EXPECT_EQ(caps.GetCaption(), "Capabilities");
  // The help context number is checked as it stands; the sheet's code decides what it refers to.
  EXPECT_EQ(caps.HelpContext(), 97);

  // A length of 0 clears the stored capability data.
  caps.SetCapabilities(page.data(), 0);
  EXPECT_EQ(caps.CapabilityLength(), 0);
  caps.SetItems(&ignored);
  // 72 strings are the 36 rows of the earlier fill. With no data held, neither the empty page nor
  // the two-string list replaces them.
  EXPECT_EQ(caps.Items.size(), 72u) << "without data SetItems changes nothing";
}

TEST(DriveSheets, IdentityWithAndWithoutVendor) {
  TDrvSheet sheet;
  sheet.CharSize = QSize(7, 16);
  // Items hold vendor, model, revision and, when present, a device path. Here the vendor is empty
  // and the device is absent.
  sheet.Items = {"", "CDROM 52X", "1.0"};
  sheet.Fill();
  // With no vendor, the combined drive name falls back to "Unknown" instead of showing the model
  // alone.
  EXPECT_EQ(sheet.DriveNameValue->text(), "Unknown");
  EXPECT_TRUE(sheet.DriveManufacturerValue->isHidden()) << "an empty vendor hides its value";
  EXPECT_EQ(sheet.DriveModelValue->text(), "CDROM 52X");
  EXPECT_TRUE(sheet.DriveDeviceLabel->isHidden()) << "no device line without a device";

  TDrvSheet named;
  named.CharSize = QSize(7, 16);
  named.Items = {"PIONEER", "DVD-RW <b>DVR</b>", "1.10", "/dev/sr0"};
  named.Fill();
  // The name joins vendor and model with one space. The markup in the model must stay literal:
  // plain text in the label, and escaped as &lt;b&gt; in the tooltip.
  EXPECT_EQ(named.DriveNameValue->text(), "PIONEER DVD-RW <b>DVR</b>");
  EXPECT_EQ(named.DriveNameValue->textFormat(), Qt::PlainText);
  EXPECT_NE(named.DriveNameValue->toolTip().toStdString().find("&lt;b&gt;"), std::string::npos)
      << "the hint shows the name as text";
  EXPECT_EQ(named.DriveRevisionValue->text(), "1.10");
  EXPECT_EQ(named.DriveDeviceValue->text(), "/dev/sr0");
  EXPECT_FALSE(named.DriveDeviceLabel->isHidden());

  TDrvSheet wrong;
  // Only two items, fewer than vendor, model and revision, so Fill leaves the name empty.
  wrong.Items = {"A", "B"};
  wrong.Fill();
  EXPECT_TRUE(wrong.DriveNameValue->text().isEmpty());
}

// ---- Disc sheets from a reader's tables ------------------------------------------------------

// A disc reader that analysed `disc` in an emulated drive, as the program's does.
struct AnalysedReader {
  // rig is declared before reader, so it is built first. The reader's constructor takes rig's
  // first drive, and reordering the two members would hand it a drive from an unbuilt list.
  explicit AnalysedReader(const std::string& disc) : rig("standard", disc), reader(rig.list.GetDrive(0)) {
    // Analyse runs only when the emulator loaded the disc. Otherwise analysed stays -1, and the
    // tests print the rig's LoadError when their check fails.
    analysed = rig.loaded ? reader.Analyse() : -1;
  }
  test::EmulatedRig rig;
  TCDReader reader;
  int analysed = -1;
};

// A cue sheet position: minute, second and frame of a count of frames.
std::string CueTime(int64_t frames) {
  char text[16];
  // 75 frames make a second and 4500 a minute. For 20000 frames: 20000/4500 = 4, 20000/75 = 266
  // and 266 % 60 = 26, 20000 % 75 = 50, giving "04:26:50".
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", int(frames / 4500), int(frames / 75 % 60), int(frames % 75));
  return text;
}

std::string TrackNumber(int n) {
  char text[8];
  // Two-digit track numbers, as a cue sheet writes them: 1 becomes "01".
  std::snprintf(text, sizeof text, "%02d", n);
  return text;
}

// A sparse file of `bytes` bytes, zeros but for `head` at its start.
void SparseFile(const fs::path& path, int64_t bytes, const std::vector<uint8_t>& head = {}) {
  // Writing the head and then resizing extends the file with zeros, so large track images need no
  // buffer of their size.
  test::WriteFileBytes(path, head);
  fs::resize_file(path, uintmax_t(bytes));
}

TEST(DiscSheets, AnAudioDiscOfTwelveTracks) {
  test::OptionScope options;
  test::TempDir dir;
  // Eleven tracks of 20000 sectors and a last one of 300000; the first with
  // pre-emphasis, the second one that may be copied.
  SparseFile(dir / "audio.bin", int64_t(11 * 20000 + 300000) * 2352);
  std::string cue = "FILE \"audio.bin\" BINARY\n";
  for (int i = 0; i < 12; ++i) {
    cue += "  TRACK " + TrackNumber(i + 1) + " AUDIO\n";
    if (i == 0) cue += "    FLAGS PRE\n";
    if (i == 1) cue += "    FLAGS DCP\n";
    cue += "    INDEX 01 " + CueTime(i * 20000) + "\n";
  }
  test::WriteTextFile(dir / "audio.cue", cue);
  AnalysedReader a((dir / "audio.cue").string());
  ASSERT_EQ(a.analysed, 1) << a.rig.emu->LoadError();
  TTOCSheet sheet;
  sheet.CharSize = QSize(14, 32);
  sheet.Reader = &a.reader;
  sheet.Fill();
  EXPECT_EQ(Headers(sheet.ListView), "Track|Type|Start|Blocks|Length|Flags");
  // Column 1's width is checked at a character width of 14, so a sheet that ignored CharSize would
  // fail here.
  EXPECT_EQ(sheet.ListView->columnWidth(1), 220) << "design widths scale with the character";
  const Rows rows = RowsOf(sheet.ListView);
  // 13 rows: the twelve tracks plus the lead-out.
  ASSERT_EQ(rows.size(), 13u);
  // Track numbers are right-aligned to five characters. Row 0's length comes from its 20000
  // blocks, and PRE with no DCP reads as copy prohibited with pre-emphasis.
  EXPECT_EQ(rows[0], (std::vector<std::string>{"   01", "Audio", "0", "20000", "04:26:50",
                                               "copy prohibited; with pre-emphasis"}));
  EXPECT_EQ(rows[1][5], "copy permitted; without pre-emphasis");
  EXPECT_EQ(rows[11][0], "   12");
  // 300000 frames: 300000/4500 = 66 minutes, 4000 seconds % 60 = 40, 300000 % 75 = 0, giving
  // "66:40:00".
  EXPECT_EQ(rows[11][4], "66:40:00");
  // The lead-out row numbered 100 starts at 11 * 20000 + 300000 = 520000 and leaves blocks, length
  // and flags empty.
  EXPECT_EQ(rows[12], (std::vector<std::string>{"  100", "Lead-out", "520000", "", "", ""}));
}

TEST(DiscSheets, DataTracksNameTheirFileSystemsAndALostTrackIsFlagged) {
  test::OptionScope options;
  VT_REQUIRE_TOOL("genisoimage");
  test::TempDir dir;
  // Session 1: an audio track of 1000 sectors; session 2: an ISO 9660 track
  // that may be copied; session 3, on the second disc only, an ISO 9660
  // volume the table of contents leaves out, found as a lost track.
  fs::create_directories(dir / "tree");
  test::WriteTextFile(dir / "tree" / "a.txt", "a");
  // Makes an ISO image of tree for the given start sector and returns its size in 2048-byte
  // sectors. A failed make gives 0, which the ASSERT_GT checks catch.
  const auto iso = [&](const std::string& name, int32_t start) {
    const std::string path = test::IsoImage(dir / "tree", dir / name).Session(0, start).Make();
    return path.empty() ? 0 : int32_t(fs::file_size(path) / 2048);
  };
  SparseFile(dir / "s1.bin", 1000 * 2352);
  const std::string sessions12 =
      "FILE \"s1.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
      "REM SESSION 02\n"
      "FILE \"s2.iso\" BINARY\n  TRACK 02 MODE1/2048\n    FLAGS DCP\n    INDEX 01 00:00:00\n";
  // The second session's track starts past session 1's 1000 sectors and a further 11400.
  const int32_t second = 1000 + 11400;
  ASSERT_GT(iso("s2.iso", second), 0);
  // A track of 2295104 sectors: more than 99 minutes long.
  SparseFile(dir / "s2.iso", int64_t(2295104) * 2048, test::ReadFileBytes(dir / "s2.iso"));
  test::WriteTextFile(dir / "long.cue", sessions12);
  AnalysedReader a((dir / "long.cue").string());
  // The analysis result is compared only with the value this setup yields.
  ASSERT_EQ(a.analysed, 3) << a.rig.emu->LoadError();
  TTOCSheet sheet;
  sheet.CharSize = QSize(7, 16);
  sheet.Reader = &a.reader;
  sheet.Fill();
  Rows rows = RowsOf(sheet.ListView);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1][1], "Data (ISO)");
  // 2295104 frames: 2295104/4500 = 510, 30601 seconds % 60 = 1, 2295104 % 75 = 29, giving
  // "510:01:29". The minutes field widens beyond two digits instead of wrapping.
  EXPECT_EQ(rows[1][4], "510:01:29");
  EXPECT_EQ(rows[1][5], "copy permitted") << "a data track states no pre-emphasis";
  EXPECT_EQ(rows[2][1], "Lead-out");

  // s2.iso is made again, which replaces the enlarged file. n2 is its true length, so session 3
  // can be placed just after it, with 6900 sectors between.
  const int32_t n2 = iso("s2.iso", second);
  ASSERT_GT(n2, 0);
  ASSERT_GT(iso("s3.iso", second + n2 + 6900), 0);
  test::WriteTextFile(dir / "lost.cue", sessions12 + "REM SESSION 03\n"
                                        "FILE \"s3.iso\" BINARY\n  TRACK 03 MODE1/2048\n    INDEX 01 00:00:00\n");
  // The drive description file names the cue sheet and has the emulated drive drop the last
  // session from its table of contents.
  test::WriteTextFile(dir / "lost.vtdrive", "disc lost.cue\ntoc-omits-last-session\n");
  AnalysedReader lost((dir / "lost.vtdrive").string());
  ASSERT_EQ(lost.analysed, 3) << lost.rig.emu->LoadError();
  // A lead-out of 0 is what marks the track's end as unknown in the checks below.
  ASSERT_EQ(lost.reader.GetLeadOut(), 0) << "the lost track's end is not known";
  // The same sheet is filled again. This only works because Fill clears the rows of the earlier
  // disc first.
  sheet.Reader = &lost.reader;
  sheet.Fill();
  rows = RowsOf(sheet.ListView);
  ASSERT_EQ(rows.size(), 3u) << "no lead-out row for a lead-out of 0; a fill starts from an empty list";
  EXPECT_EQ(rows[2][1], "Data (ISO)");
  EXPECT_EQ(rows[2][5], "lost data track");

  // The packet-written track of an open session: its end is not known
  // either, but only an ISO 9660 track is taken for lost.
  const test::UdfImage image = test::ThreeVatStates();
  test::WriteFileBytes(dir / "packet.img", image.data);
  // The packet-written image is mounted with its session left open and with profile 0009 reported
  // by the drive.
  test::WriteTextFile(dir / "open.vtdrive", "disc packet.img\nopen-session\nprofile 0009\n");
  AnalysedReader open((dir / "open.vtdrive").string());
  ASSERT_EQ(open.analysed, 2) << open.rig.emu->LoadError();
  ASSERT_EQ(open.reader.GetLeadOut(), 0);
  sheet.Reader = &open.reader;
  sheet.Fill();
  rows = RowsOf(sheet.ListView);
  ASSERT_EQ(rows.size(), 1u);
  // A UDF track's type carries the revision the reader found, so the expected text is taken from
  // the reader itself.
  EXPECT_EQ(rows[0][1], "Data (UDF" + open.reader.GetRevision() + ")");
  // Unlike the lost ISO track, this one gets the ordinary copy flag, with no "lost" mark, even
  // though its end is unknown.
  EXPECT_EQ(rows[0][5], "copy prohibited");
}

TEST(DiscSheets, SessionsAndTheDiscState) {
  test::OptionScope options;
  test::TempDir dir;
  // Session 1: one Mode 2 (CD-ROM XA) track; session 2: tracks 2 to 12,
  // left open for another session when the drive says so.
  std::vector<uint8_t> raw(20 * 2352);
  const std::vector<uint8_t> user(2048, 'x');
  // Twenty raw 2352-byte Mode 2 sectors, each filled with the same 2048 user bytes, make the XA
  // track of session 1.
  for (int i = 0; i < 20; ++i) platform::BuildMode2Sector(i, false, 0x08, user.data(), &raw[size_t(i) * 2352]);
  test::WriteFileBytes(dir / "xa.bin", raw);
  SparseFile(dir / "audio.bin", 11 * 100 * 2352);
  std::string cue = "FILE \"xa.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\nREM SESSION 02\n"
                    "FILE \"audio.bin\" BINARY\n";
  for (int i = 0; i < 11; ++i)
    cue += "  TRACK " + TrackNumber(i + 2) + " AUDIO\n    INDEX 01 " + CueTime(i * 100) + "\n";
  test::WriteTextFile(dir / "sessions.cue", cue);
  // "appendable" makes the emulated drive report the disc as open for another session. The closed
  // variant below leaves the line out.
  test::WriteTextFile(dir / "open.vtdrive", "disc sessions.cue\nappendable\n");
  AnalysedReader open((dir / "open.vtdrive").string());
  ASSERT_EQ(open.analysed, 3) << open.rig.emu->LoadError();
  TCDReader& reader = open.reader;
  TSessionsSheet sheet;
  sheet.CharSize = QSize(7, 16);
  sheet.Reader = &reader;
  sheet.Fill();
  EXPECT_EQ(Headers(sheet.ListView), "Num|Disc Type|First Track|Last Track|Lead-out|Next");
  const Rows rows = RowsOf(sheet.ListView);
  ASSERT_EQ(rows.size(), 2u);
  // The lead-out and next-start columns must match the reader's own text for session 0. The next
  // check makes sure that text is not empty, so an empty column cannot pass.
  EXPECT_EQ(rows[0], (std::vector<std::string>{"   01", "CD data XA", "01", "01", reader.GetSessionLeadOutText(0),
                                               reader.GetSessionNextStartText(0)}));
  EXPECT_FALSE(rows[0][4].empty());
  EXPECT_EQ(rows[1][1], "CD-DA (CD data)");
  EXPECT_EQ(rows[1][3], "12");
  // The disc state text is quoted exactly as shown, including the word "still".
  EXPECT_EQ(sheet.DiscStateEdit->text(), "still \"open\"");
  EXPECT_EQ(sheet.MaxStartTimeEdit->text().toStdString(), reader.GetMaxStartText());
  EXPECT_FALSE(sheet.MaxStartTimeEdit->text().isEmpty());
  EXPECT_TRUE(sheet.DiscStateEdit->isReadOnly());
  EXPECT_FALSE(sheet.BottomPanel->isHidden());

  test::WriteTextFile(dir / "closed.vtdrive", "disc sessions.cue\n");
  AnalysedReader closed((dir / "closed.vtdrive").string());
  ASSERT_EQ(closed.analysed, 3);
  sheet.Reader = &closed.reader;
  // Refilling with the closed disc's reader replaces the state text, and it does not add rows to
  // the two already listed.
  sheet.Fill();
  EXPECT_EQ(sheet.DiscStateEdit->text(), "\"closed\"");
  EXPECT_EQ(sheet.ListView->topLevelItemCount(), 2);
}

struct BootCase {
  // Raw values written into the boot catalog: platform ID, boot media type and load segment.
  uint8_t platform, media;
  uint16_t segment;
  // Expected sheet texts; an empty string means the sheet shows no name for that value.
  const char *platformName, *mediaName, *segmentText;
};

class BootSheetTest : public ::testing::TestWithParam<BootCase> {};

TEST_P(BootSheetTest, ShowsTheBootRecord) {
  test::OptionScope options;
  const BootCase& c = GetParam();
  VT_REQUIRE_TOOL("genisoimage");
  test::TempDir dir;
  const std::string iso = test::MakeBootIso(dir);
  ASSERT_FALSE(iso.empty());
  // The boot catalog's entries rewritten with the case's values: the
  // validation entry's platform and ID (and its checksum, El Torito 2.1), the
  // default entry's media type, load segment, sector count and load RBA.
  std::vector<uint8_t> image = test::ReadFileBytes(iso);
  // In El Torito, sector 17 holds the boot record volume descriptor, and bytes 71 to 74 hold the
  // catalog's sector as a little-endian number.
  const uint32_t catalog = ReadLE32(image, 17 * 2048 + 71);
  uint8_t* entry = &image[size_t(catalog) * 2048];
  entry[1] = c.platform;
  // Bytes 4 to 27 of the validation entry are its ID string: cleared, then given a six-character
  // value.
  std::memset(entry + 4, 0, 24);
  std::memcpy(entry + 4, "Debian", 6);
  // The checksum bytes are zeroed before summing, so the old checksum does not count towards the
  // new one.
  entry[28] = entry[29] = 0;
  uint16_t sum = 0;
  for (int i = 0; i < 32; i += 2) sum = uint16_t(sum + (entry[i] | entry[i + 1] << 8));
  // The sixteen little-endian words of the validation entry must add up to 0 modulo 65536. The
  // checksum is therefore the two's complement of the others' sum, and a sum of 0 gives a checksum
  // of 0.
  const uint16_t checksum = uint16_t(0x10000 - sum);
  entry[28] = uint8_t(checksum);
  entry[29] = uint8_t(checksum >> 8);
  // The default entry starts at byte 32. Its media type is at 33, load segment at 34 to 35, sector
  // count at 38 to 39 and load RBA at 40 to 43.
  entry[33] = c.media;
  entry[34] = uint8_t(c.segment);
  entry[35] = uint8_t(c.segment >> 8);
  entry[38] = 4;
  entry[39] = 0;
  const uint32_t rba = 4321;
  // The RBA is copied in host byte order, which on a little-endian host matches the catalog's
  // order.
  std::memcpy(entry + 40, &rba, 4);
  test::WriteFileBytes(iso, image);
  AnalysedReader a(iso);
  ASSERT_EQ(a.analysed, 2) << a.rig.emu->LoadError();
  TBootableCDSheet sheet;
  sheet.CharSize = QSize(7, 16);
  sheet.Reader = &a.reader;
  sheet.Fill();
  EXPECT_EQ(Headers(sheet.ListView), "Parameter (El Torito Spec.)|Content");
  EXPECT_EQ(RowsOf(sheet.ListView), (Rows{{"Boot catalog location", std::to_string(catalog)},
                                          {"Manufacturer (developer)", "Debian"},
                                          {"Platform", c.platformName},
                                          {"Boot media type", c.mediaName},
                                          {"Load Segment", c.segmentText},
                                          {"Sector Count", "4"},
                                          {"Load RBA", "4321"}}));
}

// Segment 0 is shown as 7C0h. Other segments are printed in hexadecimal, padded to three digits
// and followed by h. Platform 0xEF and media type 9 get empty names, while media type 5 is named
// "Reserved".
INSTANTIATE_TEST_SUITE_P(ElTorito, BootSheetTest,
                         ::testing::Values(BootCase{0, 0, 0, "80x86", "No Emulation", "7C0h"},
                                           BootCase{1, 4, 0x7C0, "Power PC", "Hard Disk (drive 80)", "7C0h"},
                                           BootCase{2, 5, 0x1A, "Macintosh", "Reserved", "01Ah"},
                                           BootCase{0xEF, 9, 0xBEEF, "", "", "BEEFh"}));

TEST(DiscSheets, NothingWithoutAReader) {
  TTOCSheet toc;
  toc.Fill();
  TSessionsSheet sessions;
  sessions.Fill();
  TBootableCDSheet boot;
  boot.Fill();
  // A QTreeWidget starts with one column, so a total of 2 means neither sheet added its columns
  // without a reader.
  EXPECT_EQ(toc.ListView->columnCount() + boot.ListView->columnCount(), 2) << "no columns built";
  EXPECT_TRUE(sessions.DiscStateEdit->text().isEmpty());
}

TEST(DiscSheets, StoredColumnWidthsReplaceTheDesignOnesOnlyWhenOnePerColumn) {
  test::OptionScope options;
  // A reader built with no drive is enough here: the test is about column widths, not rows.
  TCDReader reader(nullptr);
  TTOCSheet sheet;
  sheet.CharSize = QSize(7, 16);
  sheet.Reader = &reader;
  const int32_t five[5] = {1, 2, 3, 4, 5};
  // Five stored widths do not match the six TOC columns, so Fill ignores them and uses the design
  // width, 50 for column 0 at a character width of 7.
  ConfigFile->WriteIntegers("TOCProperties", five, 5);
  sheet.Fill();
  EXPECT_EQ(sheet.ListView->columnWidth(0), 50);
  sheet.ListView->setColumnWidth(2, 99);
  // SaveLayout stores the current width of every column, including the 99 set by hand. That makes
  // one value per column, so a new sheet takes it.
  sheet.SaveLayout();
  TTOCSheet again;
  again.CharSize = QSize(7, 16);
  again.Reader = &reader;
  again.Fill();
  EXPECT_EQ(again.ListView->columnWidth(2), 99);
}

// ---- The Properties command over emulated drives ------------------------------------------------

using test::SelectRows;

// The base rig is built first and torn down last. The members are destroyed in reverse order,
// drives before runner, dir and options.
struct EntryRig : test::CoordinatorRig {
  test::OptionScope options;
  test::TempDir dir;
  THeadlessProgressRunner runner;
  std::unique_ptr<test::DriveRig> drives;
  TExplorerForm* w = nullptr;

  // One drive per item (an empty item is an empty drive) with its model.
  void Start(const std::vector<std::string>& discs, const std::vector<std::string>& models) {
    // The headless runner is installed before the drives and the window start, so progress reports
    // never need a UI.
    SetProgressRunner(&runner);
    test::UseWorkFolders(dir);
    drives = std::make_unique<test::DriveRig>(discs);
    for (size_t i = 0; i < models.size(); ++i) {
      // Models are given by name. There may be fewer names than discs, and any drive without a
      // name keeps the emulator's own model.
      const platform::DriveModel* model = platform::FindDriveModel(models[i]);
      ASSERT_NE(model, nullptr) << models[i];
      drives->emus[i]->SetModel(*model);
    }
    // StartUp must succeed before the first window is taken. An ASSERT failure in this void method
    // returns early, leaving w null.
    ASSERT_TRUE(StartUp());
    w = KeepFirstWindow();
  }
  // The windows and the coordinator go before the drives and the runner.
  ~EntryRig() {
    // Close runs in the destructor body, before any member is destroyed. The last line clears the
    // global runner pointer so it never outlives runner.
    Close();
    SetProgressRunner(nullptr);
  }
  // Presses Properties for the root entries named; the dialogs it opened.
  QList<TPropertyForm*> Open(std::initializer_list<std::string> names) {
    // Dialogs from an earlier call are deleted first, so the list returned below holds only the
    // ones this click opened.
    for (TPropertyForm* old : w->findChildren<TPropertyForm*>()) delete old;
    SelectRows(w->RootViewer(), names);
    // The toolbar buttons follow the selection only after this update; without it the Properties
    // button may still be disabled.
    w->UpdateSelectionButtons();
    w->Button(btProperties)->click();
    return w->findChildren<TPropertyForm*>();
  }
};

std::vector<std::string> TabCaptions(const TPropertyForm* d) {
  std::vector<std::string> tabs;
  // Collects each page's caption in tab order, for comparison with the expected list.
  for (int i = 0; i < d->SheetCount(); ++i) tabs.push_back(d->Sheet(i)->GetCaption());
  return tabs;
}

TEST(EntryProperties, EmptyDrivesOfThreeModelsShowWhatEachDriveReports) {
  TScriptedMessageService messages;
  // One scripted Yes answers the warning; the count check below shows it is asked only once for
  // all three empty drives.
  messages.Then(mrYes);
  EntryRig r;
  r.Start({"", "", ""}, {"standard", "mmc1", "mmc3"});
  const auto dialogs = r.Open({"(D:)", "(E:)", "(F:)"});
  ASSERT_EQ(dialogs.size(), 3);
  ASSERT_EQ(messages.asked.size(), 1u) << "the virtual-drive warning comes first";
  EXPECT_NE(messages.asked[0].request.msg.find("Virtual Drive"), std::string::npos);

  std::map<std::string, TPropertyForm*> byCaption;
  // Dialogs are found by title, because findChildren does not return them in drive order.
  for (TPropertyForm* d : dialogs) byCaption[d->windowTitle().toStdString()] = d;
  TPropertyForm* standard = byCaption["Properties: (D:)"];
  TPropertyForm* mmc1 = byCaption["Properties: (E:)"];
  TPropertyForm* mmc3 = byCaption["Properties: (F:)"];
  ASSERT_TRUE(standard && mmc1 && mmc3);

  EXPECT_EQ(TabCaptions(standard), (std::vector<std::string>{"General", "Capabilities", "Features"}));
  EXPECT_EQ(TabCaptions(mmc1), (std::vector<std::string>{"General", "Capabilities"}))
      << "a drive without GET CONFIGURATION has no feature tab";
  std::vector<QPoint> places = {standard->pos(), mmc1->pos(), mmc3->pos()};
  std::sort(places.begin(), places.end(), [](QPoint a, QPoint b) { return a.x() < b.x(); });
  // The positions are sorted by x before subtracting, so each dialog is compared with the one just
  // to its left.
  EXPECT_EQ(places[1] - places[0], QPoint(24, 24)) << "each dialog 24 pixels right of and below the one before";
  EXPECT_EQ(places[2] - places[1], QPoint(24, 24));

  auto* identity = qobject_cast<TDrvSheet*>(mmc1->Sheet(0));
  ASSERT_NE(identity, nullptr);
  EXPECT_EQ(identity->IconIndex(), siNoDisc);
  EXPECT_EQ(identity->DriveNameValue->text(), "VANTOREL EMULATED MMC-1");
  EXPECT_EQ(identity->DriveRevisionValue->text(), "0.90");
  EXPECT_EQ(identity->DriveDeviceValue->text(), "Emulated drive");

  // Items is the flat name and content list behind the Capabilities sheet, so Content can search
  // it directly.
  auto caps = [](TPropertyForm* d) { return qobject_cast<TDrvCap*>(d->Sheet(1))->Items; };
  EXPECT_EQ(Content(caps(standard), "Maximum Read Speed (in KBps)"), "7056 (40X)");
  EXPECT_EQ(Content(caps(mmc1), "Maximum Read Speed (in KBps)"), "5645 (32X)");
  EXPECT_EQ(Content(caps(mmc3), "Maximum Read Speed (in KBps)"), "8467 (48X)");
  EXPECT_EQ(Content(caps(standard), "CD-RW Read"), "Yes");
  EXPECT_EQ(Content(caps(standard), "CD-R Write"), "No");
  // 72 strings are 36 rows, the full set for 20 bytes.
  EXPECT_EQ(caps(mmc1).size(), 72u) << "an MMC-1 page of 20 bytes gives every row";

  auto features = [](TPropertyForm* d) { return RowsOf(qobject_cast<TDrvFeatures*>(d->Sheet(2))->ListView); };
  const Rows standardFeatures = features(standard);
  ASSERT_EQ(standardFeatures.size(), 28u);
  EXPECT_EQ(standardFeatures[0], (std::vector<std::string>{"Core", "Yes"}));
  EXPECT_EQ(standardFeatures[27][0], "Disc Control Blocks");
  const Rows mrw = features(mmc3);
  // Row 14 is MRW for both models; only the reported value differs.
  EXPECT_EQ(mrw[14], (std::vector<std::string>{"MRW", "Yes"}));
  EXPECT_EQ(standardFeatures[14], (std::vector<std::string>{"MRW", "No"}));
}

// The Properties dialog of one empty drive of the standard model, its
// virtual-drive warning answered Yes.
class EmptyDriveProperties : public testing::Test {
 protected:
  void SetUp() override {
    // The Yes answer is queued before Start and Open, as the warning comes up during Open.
    // messages is declared before r, so it outlives the rig's teardown.
    messages.Then(mrYes);
    r.Start({""}, {"standard"});
    const auto dialogs = r.Open({"(D:)"});
    ASSERT_EQ(dialogs.size(), 1);
    d = dialogs[0];
  }
  TScriptedMessageService messages;
  EntryRig r;
  TPropertyForm* d = nullptr;
};

// Ctrl+Tab and Ctrl+Shift+Tab step through the pages, also with the focus
// in a page's list, and wrap around.
TEST_F(EmptyDriveProperties, CtrlTabStepsThroughThePages) {
  // Key clicks reach a widget only while its window is active, so the test waits for activation
  // before sending any.
  QApplication::setActiveWindow(d);
  ASSERT_TRUE(QTest::qWaitForWindowActive(d));
  // Focus sits inside the Capabilities sheet while the current tab is still 0; the steps below
  // start from there.
  qobject_cast<TDrvCap*>(d->Sheet(1))->setFocus();
  std::vector<int> seen = {d->PropertyPageControl->currentIndex()};
  for (int i = 0; i < 3; ++i) {
    // Each key goes to whichever widget has the focus, or to the dialog when nothing has it, so
    // the shortcut must work from inside a page.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : d, Qt::Key_Tab, Qt::ControlModifier);
    seen.push_back(d->PropertyPageControl->currentIndex());
  }
  QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : d, Qt::Key_Backtab,
                  Qt::ControlModifier | Qt::ShiftModifier);
  seen.push_back(d->PropertyPageControl->currentIndex());
  // Three forward steps from tab 0 visit 1 and 2 and then wrap to 0; one backward step wraps from
  // 0 to 2.
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 0, 2}));
}

// The Capabilities table opens at its first row with the scroll bar's value
// at its minimum and the thumb at the top of its groove; at the end of the
// table the thumb is at the bottom. A table of 37 rows needs the bar.
TEST_F(EmptyDriveProperties, TheCapabilitiesScrollBarFollowsItsFirstVisibleRow) {
  d->PropertyPageControl->setCurrentIndex(1);
  // Processing events lets the newly shown page lay out its rows and size its scroll bar before
  // anything is measured.
  QApplication::processEvents();
  QTreeWidget* table = qobject_cast<TDrvCap*>(d->Sheet(1))->ListView;
  QScrollBar* bar = table->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0) << "more rows than the table shows";
  // Builds the slider's style options from the bar's current state and asks the style for the
  // thumb's rectangle, which the bar itself does not expose.
  const auto thumb = [bar] {
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = bar->orientation();
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.pageStep = bar->pageStep();
    option.singleStep = bar->singleStep();
    option.upsideDown = bar->invertedAppearance();
    return bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
  };
  // Thumb positions are judged against half the bar's height, not exact pixels, so any style
  // passes.
  const int middle = bar->height() / 2;
  EXPECT_EQ(bar->value(), bar->minimum());
  EXPECT_EQ(table->indexAt(QPoint(2, 2)).row(), 0) << "the first row shows";
  EXPECT_LT(thumb().top(), middle) << "the thumb stands at the top";
  bar->setValue(bar->maximum());
  const QRect last = table->visualItemRect(table->topLevelItem(table->topLevelItemCount() - 1));
  EXPECT_TRUE(table->viewport()->rect().contains(last)) << "the last row shows";
  EXPECT_GT(thumb().bottom(), middle) << "the thumb stands at the bottom";
  // At the bar's maximum, the top row shown equals the bar's value, which proves the bar scrolls
  // by whole items, one step per row.
  EXPECT_EQ(table->indexAt(QPoint(2, 2)).row(), bar->value()) << "a step of the bar is a row";
}

TEST(EntryProperties, NoDialogWhenTheWarningIsDeclined) {
  TScriptedMessageService messages;
  // A No answer to the virtual-drive warning must leave no dialog open.
  messages.Then(mrNo);
  EntryRig r;
  r.Start({""}, {});
  EXPECT_TRUE(r.Open({"(D:)"}).isEmpty());
}

TEST(EntryProperties, ABootableDataDiscShowsItsTablesAgainstIsoinfo) {
  VT_REQUIRE_TOOL("genisoimage");
  VT_REQUIRE_TOOL("isoinfo");
  TScriptedMessageService messages;
  EntryRig r;
  fs::create_directories(r.dir / "src" / "boot");
  test::WriteTextFile(r.dir / "src" / "boot" / "boot.img", std::string(4096, 'b'));
  test::WriteTextFile(r.dir / "src" / "readme.txt", "hello");
  const std::string iso = (r.dir / "boot.iso").string();
  // The image gets a volume label, a no-emulation boot image loaded as 4 sectors, and a boot
  // catalog. The label becomes the root entry's name "BOOTDISC(D:)".
  ASSERT_TRUE(test::IsoImage(r.dir / "src", iso)
                  .Label("BOOTDISC")
                  .Options({"-b", "boot/boot.img", "-c", "boot/boot.cat", "-no-emul-boot", "-boot-load-size", "4"})
                  .Made());
  r.Start({iso}, {});
  const auto dialogs = r.Open({"BOOTDISC(D:)"});
  ASSERT_EQ(dialogs.size(), 1);
  TPropertyForm* d = dialogs.front();
  EXPECT_EQ(TabCaptions(d), (std::vector<std::string>{"General", "TOC", "Sessions", "Bootable CD"}));
  EXPECT_TRUE(messages.asked.empty()) << "no virtual-drive warning for a drive with a disc";
  EXPECT_NE(qobject_cast<TDataCDSheet*>(d->Sheet(0)), nullptr);

  const Rows toc = RowsOf(qobject_cast<TTOCSheet*>(d->Sheet(1))->ListView);
  // The disc is the image alone, so its size in 2048-byte sectors is both track 1's block count
  // and the lead-out's start.
  const auto sectors = fs::file_size(iso) / 2048;
  ASSERT_EQ(toc.size(), 2u);
  EXPECT_EQ(toc[0][0], "   01");
  EXPECT_EQ(toc[0][1], "Data (ISO)");
  EXPECT_EQ(toc[0][3], std::to_string(sectors));
  EXPECT_EQ(toc[0][5], "copy prohibited");
  EXPECT_EQ(toc[1], (std::vector<std::string>{"  100", "Lead-out", std::to_string(sectors), "", "", ""}));

  auto* sessions = qobject_cast<TSessionsSheet*>(d->Sheet(2));
  EXPECT_EQ(sessions->ListView->topLevelItemCount(), 1);
  EXPECT_EQ(sessions->DiscStateEdit->text(), "\"closed\"");

  // isoinfo -d: "boot catalog is in sector 26", and under "Eltorito defaultboot header:"
  // "Load segment 0", "Nsect 4", "Bootoff 1B 27" (hexadecimal, then decimal).
  const auto info = test::Run({"isoinfo", "-d", "-i", iso});
  std::smatch catalog, nsect, bootoff;
  ASSERT_TRUE(std::regex_search(info.out, catalog, std::regex("boot catalog is in sector (\\d+)"))) << info.out;
  // Nsect is printed in hexadecimal, so it is converted with base 16 before being compared with
  // the sheet's decimal text.
  ASSERT_TRUE(std::regex_search(info.out, nsect, std::regex("Nsect (\\w+)")));
  // Bootoff is printed first in hexadecimal and then in decimal; the capture takes the decimal
  // value.
  ASSERT_TRUE(std::regex_search(info.out, bootoff, std::regex("Bootoff \\w+ (\\d+)")));
  const Rows boot = RowsOf(qobject_cast<TBootableCDSheet*>(d->Sheet(3))->ListView);
  ASSERT_EQ(boot.size(), 7u);
  EXPECT_EQ(boot[0][1], catalog[1].str());
  EXPECT_EQ(boot[2][1], "80x86");
  EXPECT_EQ(boot[3][1], "No Emulation");
  EXPECT_EQ(boot[4][1], "7C0h");
  EXPECT_EQ(boot[5][1], std::to_string(std::stoi(nsect[1].str(), nullptr, 16)));
  EXPECT_EQ(boot[6][1], bootoff[1].str());
}

TEST(EntryProperties, AnAudioDiscListsItsTracksWithTheirFlags) {
  VT_REQUIRE_TOOL("sox");
  TScriptedMessageService messages;
  EntryRig r;
  const std::string raw = (r.dir / "audio.bin").string();
  // With a null input, sox writes silence in 16-bit little-endian stereo at 44100 Hz. 400 * 588
  // samples make exactly 400 sectors of 2352 bytes.
  const auto made = test::Run({"sox", "-r", "44100", "-c", "2", "-n", "-b", "16", "-e", "signed-integer", "-L", "-t",
                               "raw", raw, "trim", "0", std::to_string(400 * 588) + "s"});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  test::WriteTextFile(r.dir / "audio.cue",
                      "FILE \"audio.bin\" BINARY\n  TRACK 01 AUDIO\n    FLAGS PRE\n    INDEX 01 00:00:00\n"
                      "  TRACK 02 AUDIO\n    FLAGS DCP\n    INDEX 01 00:02:00\n");
  r.Start({(r.dir / "audio.cue").string()}, {});
  const auto dialogs = r.Open({"Audio CD(D:)"});
  ASSERT_EQ(dialogs.size(), 1);
  TPropertyForm* d = dialogs.front();
  EXPECT_EQ(TabCaptions(d), (std::vector<std::string>{"General", "TOC", "Sessions"}));
  const Rows toc = RowsOf(qobject_cast<TTOCSheet*>(d->Sheet(1))->ListView);
  ASSERT_EQ(toc.size(), 3u);
  EXPECT_EQ(toc[0], (std::vector<std::string>{"   01", "Audio", "0", "150", "00:02:00",
                                              "copy prohibited; with pre-emphasis"}));
  // Track 2 starts at 00:02:00, which is frame 150, and runs 250 frames to the end at 400. 250
  // frames are 3 seconds and 25 frames, giving "00:03:25".
  EXPECT_EQ(toc[1], (std::vector<std::string>{"   02", "Audio", "150", "250", "00:03:25",
                                              "copy permitted; without pre-emphasis"}));
  EXPECT_EQ(toc[2][2], "400");
  const Rows sessions = RowsOf(qobject_cast<TSessionsSheet*>(d->Sheet(2))->ListView);
  ASSERT_EQ(sessions.size(), 1u);
  // A disc with only audio tracks is still listed with the session type "CD-DA (CD data)".
  EXPECT_EQ(sessions[0][1], "CD-DA (CD data)");
  EXPECT_EQ(sessions[0][2], "01");
  EXPECT_EQ(sessions[0][3], "02");
}

}  // namespace
}  // namespace vt
