// The cue sheets of the drive's table through the built programs: for each
// single-file sheet, "discprobe SHEET analyse" and "vantorel --list-drives"
// list the tracks (numbers, starts, lengths) that libcdio's cd-info lists;
// a broken sheet makes discprobe fail with a message naming its line.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/build/discprobeRig.h"
#include "tests/platform/cueSheetCases.h"
#include "tests/support/isoImage.h"
#include "tests/support/stdRegex.h"
#include "tests/support/testEnv.h"

namespace {

namespace t = vt::test;
namespace fs = std::filesystem;
using Tracks = std::vector<t::CueTrackRow>;

// "  4: 00:02:00  000000 audio ..." and "170: 00:10:00  000600 leadout ...".
Tracks ParseCdInfo(const std::string& out) {
  // The pattern takes the entry number and the sector column and skips the minute:second:frame
  // column, so "  4: 00:02:00  000000 audio" yields (4, 0).
  static const std::regex line(R"(^\s*(\d+): \d\d:\d\d:\d\d\s+(\d+) (\w+))");
  std::vector<std::pair<int, int32_t>> starts;
  std::istringstream in(out);
  std::string text;
  std::smatch m;
  while (std::getline(in, text))
    if (std::regex_search(text, m, line)) starts.emplace_back(std::stoi(m[1]), std::stoi(m[2]));
  Tracks tracks;
  // Each length is the next entry's start minus this one's, so the leadout (170) only closes the
  // track before it; starts 0 and 600 give track 1 at 0 of length 600, and fewer than two matched
  // lines give no tracks.
  for (size_t i = 0; i + 1 < starts.size(); ++i)
    tracks.push_back({starts[i].first, starts[i].second, starts[i + 1].second - starts[i].second});
  return tracks;
}

// Per disc file: the tracks of "track\tN\tsession\tstart\tlength\t..." lines
// after its "drive\tL\tFILE" line.
std::map<std::string, Tracks> ParseProbe(const std::string& out) {
  // `disc` keeps the file of the latest "drive" line, so each track line is filed under the drive
  // listed above it; track lines before any drive line go under an empty name.
  std::map<std::string, Tracks> discs;
  std::istringstream in(out);
  std::string text, disc;
  while (std::getline(in, text)) {
    std::istringstream fields(text);
    std::string kind;
    std::getline(fields, kind, '\t');
    if (kind == "drive") {
      // The first read takes the drive letter and the second overwrites it with the file name.
      std::getline(fields, disc, '\t');
      std::getline(fields, disc, '\t');
    } else if (kind == "track") {
      t::CueTrackRow row;
      int session = 0;
      // The tab after "track" was consumed as the field separator, and >> skips the tabs between
      // numbers; the session is read only to step past it, and later fields are ignored.
      fields >> row.number >> session >> row.start >> row.length;
      discs[disc].push_back(row);
    }
  }
  return discs;
}

// Per disc file: "    track N  Audio  start S  length L" after "X:  FILE  VENDOR  PRODUCT".
std::map<std::string, Tracks> ParseDriveList(const std::string& out) {
  // Group 1 is everything between the drive letter's two spaces and the "  VANTOREL  " vendor
  // column, which is the file path as the sheet was given.
  static const std::regex drive(R"(^[A-Z]:  (.*)  VANTOREL  )");
  static const std::regex track(R"(^    track (\d+)  \w+\s+start (\d+)  length (\d+)$)");
  std::map<std::string, Tracks> discs;
  std::istringstream in(out);
  std::string text, disc;
  std::smatch m;
  while (std::getline(in, text)) {
    if (std::regex_search(text, m, drive))
      disc = m[1];
    else if (std::regex_search(text, m, track))
      discs[disc].push_back({std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3])});
  }
  return discs;
}

// Renders a track list as "number@start+length " words, so {1,0,600},{2,600,300} becomes "1@0+600
// 2@600+300 ", letting one EXPECT_EQ compare whole lists and print both on failure.
std::string Show(const Tracks& tracks) {
  std::string s;
  for (const auto& r : tracks)
    s += std::to_string(r.number) + "@" + std::to_string(r.start) + "+" + std::to_string(r.length) + " ";
  return s;
}

TEST(CueSheetOracle, DiscprobeAndTheDriveListListTheTracksOfCdInfo) {
  VT_REQUIRE_TOOL("cd-info");
  t::TempDir dir;
  std::vector<std::string> sheets;
  std::map<std::string, Tracks> cdInfo;
  for (const t::CueCase& c : t::CueCases()) {
    // cdInfo is keyed by the same path string that is later passed to discprobe and put into the
    // drive list, so the lookups at the end match exactly.
    if (!c.cdInfoReads) continue;
    const std::string sheet = t::WriteCueCase(dir.path(), c).string();
    const auto read = t::Run({"cd-info", "--no-cddb", "-i", sheet});
    ASSERT_EQ(read.exitCode, 0) << sheet << "\n" << read.err;
    cdInfo[sheet] = ParseCdInfo(read.out);
    // The table is checked against cd-info first, so a later mismatch points at the programs
    // rather than at the table.
    EXPECT_EQ(Show(cdInfo[sheet]), Show(c.tracks)) << c.name << ": the table and cd-info differ";
    sheets.push_back(sheet);
  }
  // Without a sheet cd-info reads, the comparisons below would check nothing and pass.
  ASSERT_FALSE(sheets.empty());

  std::vector<std::string> probe = {t::DiscProbe()};
  probe.insert(probe.end(), sheets.begin(), sheets.end());
  // All sheets go on one command line before the single action, so one run reports every disc.
  probe.push_back("analyse");
  const auto probed = t::Run(probe);
  ASSERT_EQ(probed.exitCode, 0) << probed.err;
  const auto probedTracks = ParseProbe(probed.out);

  std::string drives;
  for (const auto& s : sheets) drives += (drives.empty() ? "" : ";") + s;
  // The variable is set only around this one run and removed at once, so nothing that runs later
  // in this process sees these drives.
  setenv("VANTOREL_EMULATED_DRIVES", drives.c_str(), 1);
  const auto listed = t::Run({(t::BuildDir() / "vantorel").string(), "--list-drives"});
  unsetenv("VANTOREL_EMULATED_DRIVES");
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  const auto listedTracks = ParseDriveList(listed.out);

  for (const auto& [sheet, tracks] : cdInfo) {
    SCOPED_TRACE(sheet);
    const auto p = probedTracks.find(sheet);
    const auto l = listedTracks.find(sheet);
    // A sheet missing from the output compares as "none", which differs from any list Show gives,
    // an empty one included.
    EXPECT_EQ(p == probedTracks.end() ? "none" : Show(p->second), Show(tracks)) << probed.out;
    EXPECT_EQ(l == listedTracks.end() ? "none" : Show(l->second), Show(tracks)) << listed.out;
  }
}

// The drive list says it too, and ends with a failure.
TEST(CueSheetOracle, BrokenSheetsMakeDiscprobeAndTheDriveListFailNamingTheLine) {
  t::TempDir dir;
  std::string drives;
  std::vector<std::string> messages;
  for (const t::CueCase& c : t::CueCases()) {
    // Only the cases with no tracks are broken sheets.
    if (!c.tracks.empty()) continue;
    SCOPED_TRACE(c.name);
    std::filesystem::create_directories(dir / c.name);
    const std::string sheet = t::WriteCueCase(dir / c.name, c).string();
    const auto probed = t::Run({t::DiscProbe(), sheet, "analyse"});
    EXPECT_NE(probed.exitCode, 0);
    // With errorLine 3 and sheet "/d/bad/bad.cue" this is "/d/bad/bad.cue:3: "; with errorLine 0
    // it is just "/d/bad/bad.cue: ".
    const std::string where = sheet + (c.errorLine ? ":" + std::to_string(c.errorLine) + ": " : std::string(": "));
    EXPECT_NE(probed.err.find(where), std::string::npos) << probed.err;
    EXPECT_NE(probed.err.find(c.error), std::string::npos) << probed.err;
    drives += (drives.empty() ? "" : ";") + sheet;
    messages.push_back(where);
  }
  setenv("VANTOREL_EMULATED_DRIVES", drives.c_str(), 1);
  const auto listed = t::Run({(t::BuildDir() / "vantorel").string(), "--list-drives"});
  unsetenv("VANTOREL_EMULATED_DRIVES");
  // Every broken sheet becomes a drive of the same run, which must fail with status 1 yet still
  // name each sheet's line.
  EXPECT_EQ(listed.exitCode, 1);
  for (const auto& where : messages) EXPECT_NE(listed.err.find(where), std::string::npos) << where << "\n" << listed.err;
}

}  // namespace

namespace {

// A second session whose first track declares its two-second pre-gap (as
// PREGAP, or as INDEX 00 sectors in its file) starts where its data says:
// 11400 sectors after the first session, so its volume is listed and its
// files (session 1's, merged by genisoimage, and its own) copy byte for byte.
TEST(CueSheetOracle, ASecondSessionWithADeclaredPregapIsListedAndCopied) {
  VT_REQUIRE_TOOL("genisoimage");
  t::TempDir dir;
  fs::create_directories(dir / "one");
  fs::create_directories(dir / "two");
  t::WriteTextFile(dir / "one" / "first.txt", std::string(5000, 'f'));
  t::WriteTextFile(dir / "two" / "second.bin", std::string(2100, 's') + std::string(900, 'S'));
  const std::string s1 = (dir / "s1.iso").string(), s2 = (dir / "s2.iso").string();
  ASSERT_TRUE(t::IsoImage(dir / "one", s1).Joliet().RockRidge().Label("S1").Made());
  // The second session must begin 11400 sectors after the last sector of s1; Session(0, start)
  // makes genisoimage address s2's volume from there.
  const int32_t start = int32_t(fs::file_size(s1) / 2048) + 11400;
  // The second session's files go into a folder "Later" (-graft-points).
  ASSERT_TRUE(t::IsoImage("Later/=" + (dir / "two").string(), s2)
                  .Joliet()
                  .RockRidge()
                  .Label("S2")
                  .Session(0, start)
                  .After(s1)
                  .Option("-graft-points")
                  .Made());
  // 150 zero sectors are the two seconds (75 sectors a second) that the index00 sheet declares
  // between INDEX 00 and INDEX 01.
  std::vector<uint8_t> gapThenS2(150 * 2048, 0);
  const std::vector<uint8_t> s2Bytes = t::ReadFileBytes(s2);
  gapThenS2.insert(gapThenS2.end(), s2Bytes.begin(), s2Bytes.end());
  t::WriteFileBytes(dir / "s2gap.iso", gapThenS2);
  const std::string session1 = "REM SESSION 01\nFILE \"s1.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n";
  const std::map<std::string, std::string> sheets = {
      {"pregap", session1 + "REM SESSION 02\nFILE \"s2.iso\" BINARY\n  TRACK 02 MODE1/2048\n    PREGAP 00:02:00\n"
                            "    INDEX 01 00:00:00\n"},
      {"index00", session1 + "REM SESSION 02\nFILE \"s2gap.iso\" BINARY\n  TRACK 02 MODE1/2048\n"
                             "    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n"}};
  // The folder Later appears as "Later/" with empty text beside the files' contents.
  std::map<std::string, std::string> expected = {{"first.txt", std::string(5000, 'f')}};
  expected["Later/"] = "";
  expected["Later/second.bin"] = std::string(2100, 's') + std::string(900, 'S');
  for (const auto& [name, text] : sheets) {
    SCOPED_TRACE(name);
    const std::string sheet = (dir / (name + ".cue")).string();
    t::WriteTextFile(sheet, text);
    const auto probed = t::Run({t::DiscProbe(), sheet, "analyse"});
    ASSERT_EQ(probed.exitCode, 0) << probed.err;
    const auto tracks = ParseProbe(probed.out)[sheet];
    // One track per session; track 2 must start at `start` whether the gap is declared by PREGAP
    // or by INDEX 00 sectors in the file.
    ASSERT_EQ(tracks.size(), 2u) << probed.out;
    EXPECT_EQ(tracks[1].start, start) << probed.out;
    const auto listed = t::Run({t::DiscProbe(), sheet, "list"});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    // 3000 is the 2100 plus 900 bytes written into second.bin.
    EXPECT_NE(listed.out.find("Later/second.bin\t3000\t"), std::string::npos) << listed.out;
    // Each sheet copies into a folder of its own, so the two runs' files never mix.
    const fs::path out = dir / ("out-" + name);
    fs::create_directories(out);
    const auto copied = t::Run({t::DiscProbe(), sheet, "copy", out.string()});
    ASSERT_EQ(copied.exitCode, 0) << copied.err;
    EXPECT_EQ(t::TreeContents(out), expected);
  }
}

}  // namespace
