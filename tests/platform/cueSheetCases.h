#pragma once
// Cue sheets in the forms that rippers and dumpers write, with the files
// they name and the disc each one is: its tracks, and where each of its
// sectors comes from. A sheet that cannot be a disc names the line that says
// why. Shared by the drive's own tests and the ones that hold the built
// programs against libcdio's cd-info.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/testEnv.h"

namespace vt::test {

// A track file of 2352-byte sectors.
struct CueSource {
  std::string name;
  int32_t sectors = 0;
};

struct CueTrackRow {
  int number = 0;
  int32_t start = 0;
  int32_t length = 0;
  bool operator==(const CueTrackRow&) const = default;
};

// `count` sectors of the disc from `lba`: the sectors of `source` from
// `from` on, or silence when `source` is empty.
struct CuePiece {
  int32_t lba = 0;
  std::string source;
  int32_t from = 0;
  int32_t count = 0;
};

struct CueCase {
  std::string name;  // the sheet is name + ".cue"
  std::vector<CueSource> sources;
  std::string sheet;
  std::vector<CueTrackRow> tracks;  // none: the sheet is broken
  std::vector<CuePiece> layout;
  int errorLine = 0;       // a broken sheet: the line its message names (0: the sheet alone)
  std::string error;       // and words of that message
  std::string warning;     // words of the one warning a sheet that loads gives
  // One BIN named as the sheet, which is the file cd-info reads, and
  // nothing that cd-info reads otherwise than the disc holds it.
  bool cdInfoReads = false;
};

// Every sector of every source differs from every other one.
inline std::vector<uint8_t> CueSourceSector(const std::string& source, int32_t sector) {
  uint32_t seed = 2166136261u;
  for (char c : source) seed = (seed ^ uint8_t(c)) * 16777619u;
  std::vector<uint8_t> bytes(2352);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t((seed >> (i % 4 * 8)) + uint32_t(sector) * 7 + i / 4);
  bytes[0] = uint8_t(sector);
  bytes[1] = uint8_t(sector >> 8);
  return bytes;
}

inline std::filesystem::path WriteCueCase(const std::filesystem::path& dir, const CueCase& c) {
  for (const CueSource& s : c.sources) {
    std::vector<uint8_t> file;
    for (int32_t i = 0; i < s.sectors; ++i) {
      const auto sector = CueSourceSector(s.name, i);
      file.insert(file.end(), sector.begin(), sector.end());
    }
    WriteFileBytes(dir / s.name, file);
  }
  WriteTextFile(dir / (c.name + ".cue"), c.sheet);
  return dir / (c.name + ".cue");
}

inline const std::vector<CueCase>& CueCases() {
  static const std::vector<CueCase> cases = [] {
    std::vector<CueCase> v;
    auto good = [&](std::string name, std::vector<CueSource> sources, std::string sheet,
                    std::vector<CueTrackRow> tracks, std::vector<CuePiece> layout, bool cdInfoReads,
                    std::string warning = {}) {
      CueCase c;
      c.name = std::move(name);
      c.sources = std::move(sources);
      c.sheet = std::move(sheet);
      c.tracks = std::move(tracks);
      c.layout = std::move(layout);
      c.cdInfoReads = cdInfoReads;
      c.warning = std::move(warning);
      v.push_back(c);
    };
    auto broken = [&](std::string name, std::string sheet, int line, std::string error) {
      CueCase c;
      c.name = std::move(name);
      c.sources = {{"audio.bin", 600}};
      c.sheet = std::move(sheet);
      c.errorLine = line;
      c.error = std::move(error);
      v.push_back(c);
    };
    // Hidden audio before track 1: the file's first sector is sector 0.
    good("hidden", {{"hidden.bin", 600}},
         "FILE \"hidden.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:01:00\n"
         "  TRACK 02 AUDIO\n    INDEX 00 00:03:00\n    INDEX 01 00:04:00\n",
         {{1, 75, 225}, {2, 300, 300}}, {{0, "hidden.bin", 0, 600}}, true);
    // A sheet made where names ignore case, naming cdda.bin in capitals; a
    // data track, then audio with its pre-gap in the file.
    good("cdda", {{"cdda.bin", 600}},
         "FILE \"CDDA.BIN\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n"
         "  TRACK 02 AUDIO\r\n    INDEX 00 00:02:00\r\n    INDEX 01 00:04:00\r\n",
         {{1, 0, 300}, {2, 300, 300}}, {{0, "cdda.bin", 0, 600}}, true);
    // Tracks numbered from 04; a PREGAP of the first track lies before sector 0.
    good("from04", {{"from04.bin", 600}},
         "FILE \"from04.bin\" BINARY\n  TRACK 04 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 00:00:00\n"
         "  TRACK 05 MODE1/2352\n    INDEX 01 00:04:00\n",
         {{4, 0, 300}, {5, 300, 300}}, {{0, "from04.bin", 0, 600}}, true);
    // POSTGAP and PREGAP sectors are on the disc but not in the file (cd-info
    // knows no POSTGAP, and leaves PREGAP sectors off the disc). The INDEX 00
    // sectors that the file holds follow the POSTGAP.
    good("postgap", {{"postgap.bin", 600}},
         "FILE \"postgap.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n    POSTGAP 00:02:00\n"
         "  TRACK 02 AUDIO\n    INDEX 00 00:03:00\n    INDEX 01 00:04:00\n",
         {{1, 0, 450}, {2, 450, 300}},
         {{0, "postgap.bin", 0, 225}, {225, "", 0, 150}, {375, "postgap.bin", 225, 375}}, false);
    good("pregap", {{"pregap.bin", 600}},
         "FILE \"pregap.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
         "  TRACK 02 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 00:04:00\n",
         {{1, 0, 450}, {2, 450, 300}}, {{0, "pregap.bin", 0, 300}, {300, "", 0, 150}, {450, "pregap.bin", 300, 300}},
         false);
    // Several files, the second holding its track's pre-gap, and a second
    // session (cd-info reads one file only).
    good("files", {{"a.bin", 300}, {"b.bin", 300}, {"c.bin", 100}},
         "REM SESSION 01\nFILE \"a.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
         "FILE \"b.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:01:00\n"
         "REM SESSION 02\nFILE \"c.bin\" BINARY\n  TRACK 03 MODE1/2352\n    INDEX 01 00:00:00\n",
         {{1, 0, 375}, {2, 375, 225}, {3, 600 + 11400, 100}},
         {{0, "a.bin", 0, 300}, {300, "b.bin", 0, 300}, {12000, "c.bin", 0, 100}}, false);
    // CATALOG without its number is passed over (cd-info refuses the sheet).
    good("catalog", {{"catalog.bin", 300}},
         "CATALOG\nFILE \"catalog.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n", {{1, 0, 300}},
         {{0, "catalog.bin", 0, 300}}, false, "catalog.cue:1: CATALOG");
    // A file per track, each gap at the end of the file before its track's
    // own: the disc of one file with the same gaps.
    good("appended", {{"a1.bin", 300}, {"a2.bin", 300}, {"a3.bin", 200}},
         "FILE \"a1.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 00 00:02:00\n"
         "FILE \"a2.bin\" BINARY\n    INDEX 01 00:00:00\n  TRACK 03 AUDIO\n    INDEX 00 00:03:00\n"
         "FILE \"a3.bin\" BINARY\n    INDEX 01 00:00:00\n",
         {{1, 0, 300}, {2, 300, 300}, {3, 600, 200}},
         {{0, "a1.bin", 0, 300}, {300, "a2.bin", 0, 300}, {600, "a3.bin", 0, 200}}, false);
    // Hidden audio before track 1 in a file of its own.
    good("htoa", {{"htoa.bin", 100}, {"h1.bin", 300}},
         "FILE \"htoa.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 00 00:00:00\n"
         "FILE \"h1.bin\" BINARY\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 01 00:02:00\n",
         {{1, 100, 150}, {2, 250, 150}}, {{0, "htoa.bin", 0, 100}, {100, "h1.bin", 0, 300}}, false);
    // The gap between sessions ends with the next session's first pre-gap:
    // one of two seconds (as INDEX 00 in the file, or PREGAP) lies inside
    // it, a longer one lengthens it.
    good("sessions", {{"s1.bin", 480}, {"s2.bin", 250}, {"s3.bin", 100}},
         "REM SESSION 01\nFILE \"s1.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
         "REM SESSION 02\nFILE \"s2.bin\" BINARY\n  TRACK 02 MODE1/2352\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n"
         "REM SESSION 03\nFILE \"s3.bin\" BINARY\n  TRACK 03 MODE1/2352\n    PREGAP 00:03:00\n    INDEX 01 00:00:00\n",
         {{1, 0, 480}, {2, 480 + 11400, 100}, {3, 480 + 11400 + 100 + 6900 + 75, 100}},
         {{0, "s1.bin", 0, 480}, {480 + 11400 - 150, "s2.bin", 0, 250}, {480 + 11400 + 100 + 6975, "s3.bin", 0, 100}},
         false);
    // A byte-order mark before the first FILE; CD-Text lines say nothing.
    good("bom", {{"bom.bin", 300}},
         "\xEF\xBB\xBF" "FILE \"bom.bin\" BINARY\r\nTITLE \"Album\"\r\n  TRACK 01 AUDIO\r\n    PERFORMER \"Someone\"\r\n"
         "    INDEX 01 00:00:00\r\n",
         {{1, 0, 300}}, {{0, "bom.bin", 0, 300}}, false);
    // A misspelt keyword is told with its line (the gap it meant is lost).
    good("misspelt", {{"misspelt.bin", 300}},
         "FILE \"misspelt.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n"
         "    PREGAPP 00:02:00\n    INDEX 01 00:02:00\n",
         {{1, 0, 150}, {2, 150, 150}}, {{0, "misspelt.bin", 0, 300}}, false,
         "misspelt.cue:5: unknown keyword PREGAPP is ignored");

    broken("mode3", "FILE \"audio.bin\" BINARY\n  TRACK 01 MODE3_FORM1\n    INDEX 01 00:00:00\n", 2, "MODE3_FORM1");
    broken("frame100", "FILE \"audio.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:100\n", 3, "00:00:100");
    broken("frame75", "FILE \"audio.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:01:75\n", 3, "00:01:75");
    broken("early", "FILE \"audio.bin\" BINARY\n    INDEX 01 00:00:00\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n", 2,
           "INDEX before TRACK");
    broken("beyond",
           "FILE \"audio.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
           "  TRACK 02 AUDIO\n    INDEX 01 00:09:00\n",
           5, "beyond the end of audio.bin");
    for (const char* type : {"MOTOROLA", "WAVE", "MP3"})
      broken(std::string("type") + type,
             std::string("FILE \"audio.bin\" ") + type + "\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n", 1, type);
    broken("missing", "REM\nFILE \"gone.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n", 2, "gone.bin");
    broken("index01twice",
           "FILE \"audio.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n    INDEX 01 00:01:00\n", 4,
           "a second INDEX 01 for track 1");
    broken("index02beyond",
           "FILE \"audio.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n    INDEX 02 00:08:00\n", 4,
           "INDEX 02 lies beyond the end of audio.bin");
    broken("index02intonext",
           "FILE \"audio.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n    INDEX 02 00:03:00\n"
           "  TRACK 02 AUDIO\n    INDEX 01 00:02:00\n",
           6, "INDEX goes backwards");
    broken("gapbeyond",
           "FILE \"audio.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n"
           "    INDEX 00 00:08:00\nFILE \"audio.bin\" BINARY\n    INDEX 01 00:00:00\n",
           5, "INDEX 00 lies beyond the end of audio.bin");
    // The track's own sectors must begin its file: a gap in two files is not read.
    broken("gaptwofiles",
           "FILE \"audio.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n"
           "    INDEX 00 00:06:00\nFILE \"audio.bin\" BINARY\n    INDEX 01 00:01:00\n",
           7, "must be 00:00:00");
    broken("empty", "", 0, "no TRACK");
    broken("remonly", "REM GENRE Rock\nREM DATE 1999\n", 0, "no TRACK");
    // Each FILE is held open: no more are taken than 99 tracks can use.
    std::string files;
    for (int i = 0; i < 300; ++i) files += "FILE \"audio.bin\" BINARY\n";
    broken("files", files + "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n", 298, "more FILEs than");
    // Once read as a null pointer with an offset.
    broken("flags", "FLAGS\fGSG\fPRE\fA", 1, "FLAGS before TRACK");
    return v;
  }();
  return cases;
}

}  // namespace vt::test
