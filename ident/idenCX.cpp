/*
 * Identifies placeable metafiles by the word at offset 2 and hands them to the metafile rule at
 * offset 22. It also identifies compound files as Word, Excel or PowerPoint documents. For those,
 * a code of kind shifted left by 8 plus version comes from the root class ID. The WordDocument or
 * Workbook stream refines it, and the code from the summary's application name is then reconciled
 * with it. The kind indexes kKinds for the extension, and a nonzero version fills the
 * description's placeholder.
 */
#include "ident/idenCX.h"

#include <cstring>
#include <string>

#include "ident/IdentMain.h"
#include "ident/IdentRead.h"
#include "ident/IdentUtils.h"
#include "ident/iden0X.h"
#include "ident/kAsfFileFormat.h"
#include "ident/kOle2Storages.h"
#include "ident/kStrUtils.h"

namespace ident {

bool IdentifyPlaceableMetafile(TFileIdentifier& id) {
  if (id.WordAt(2) != 0x9AC6) return false;
  return IdentifyWindowsMetafile(id, 22);
}

namespace {

struct TDocKind {
  const char* ext;
  const char* app;
};

// The index is the kind: 1 to 3 are Word, 4 to 8 Excel and 9 to 11 PowerPoint. AppNameCode returns
// the first kind whose application matches, so names only ever yield 1, 4 or 9.
constexpr TDocKind kKinds[12] = {
    {"ole", ""},
    {"doc", "Microsoft Word"},       {"dot", "Microsoft Word"},       {"wiz", "Microsoft Word"},
    {"xls", "Microsoft Excel"},      {"xlt", "Microsoft Excel"},      {"xla", "Microsoft Excel"},
    {"xlc", "Microsoft Excel"},      {"xlw", "Microsoft Excel"},      {"ppt", "Microsoft PowerPoint"},
    {"pot", "Microsoft PowerPoint"}, {"ppa", "Microsoft PowerPoint"},
};

struct TClassCode {
  const char* clsid;
  int code;
};

// Codes are kind << 8 | version; e.g. 0x108 is kind 1, version 8.
constexpr TClassCode kClassCodes[] = {
    {"00000000-0000-0000-0000-000000000000", 0x000}, {"00030003-0000-0000-C000-000000000046", 0x102},
    {"00020900-0000-0000-C000-000000000046", 0x106}, {"00020906-0000-0000-C000-000000000046", 0x108},
    {"00020810-0000-0000-C000-000000000046", 0x405}, {"00020820-0000-0000-C000-000000000046", 0x408},
    {"00044851-0000-0000-C000-000000000046", 0x904}, {"EA7BAE70-FB3B-11CD-A903-00AA00510EA3", 0x907},
    {"64818D10-4F9B-11CF-86EA-00AA00B929E8", 0x908},
};

// Returns -1 for a class ID missing from the table; each entry's text is parsed again on every
// call.
int ClassCode(const std::array<uint8_t, 16>& clsid) {
  for (const auto& c : kClassCodes)
    if (GuidFromText(c.clsid) == clsid) return c.code;
  return -1;
}

// Returns 0 when the stream cannot be read or is too short, so callers treat it as flags clear or
// as no matching record.
uint16_t StreamWord(const TOle2Storage& s, int entry, uint64_t offset) {
  std::vector<uint8_t> b;
  if (!s.ReadStream(entry, offset, 2, b) || b.size() < 2) return 0;
  return LE16(b.data());
}

}  // namespace

// Example: "Microsoft Word 8.0" gives digits "8" and returns 0x108; "Microsoft Excel 97" gives
// version 97, which is 32 or more, so it returns 0x400. Digits stop being read once the version
// reaches 1000.
int AppNameCode(const char* appName) {
  const std::string name = appName;
  if (name.empty()) return 0;
  for (int kind = 1; kind <= 11; ++kind) {
    const std::string app = kKinds[kind].app;
    if (!StartsTextAscii(name, app)) continue;
    const std::string rest = TrimText(name.substr(app.size()));
    int version = 0;
    size_t i = 0;
    for (; i < rest.size() && rest[i] >= '0' && rest[i] <= '9' && version < 1000; ++i)
      version = version * 10 + (rest[i] - '0');
    return kind << 8 | (i > 0 && version < 32 ? version : 0);
  }
  return -1;
}

bool IdentifyOle2(TFileIdentifier& id) {
  TOle2Storage storage(id);
  if (!storage.IsOpen()) return false;
  TOle2Summary summary;
  ReadSummaryInformation(storage, summary);
  int code = ClassCode(storage.Root().Clsid);
  int kind = code > 0 ? code >> 8 : 0;
  if (kind == 1) {
    const int stream = storage.FindRootStream("WordDocument");
    // Bit 0 of the word at offset 10 of WordDocument marks a template; a template name ending in
    // ".wiz" makes it kind 3.
    if (stream >= 0 && (StreamWord(storage, stream, 10) & 1) != 0) {  // fDot
      const size_t dot = summary.Template.rfind('.');
      kind = dot != std::string::npos && SameTextAscii(summary.Template.substr(dot), ".wiz") ? 3 : 2;
    }
  } else if (kind == 4) {
    const int stream = storage.FindRootStream("Workbook");
    if (stream >= 0) {
      const uint16_t length = StreamWord(storage, stream, 2);
      // The word at offset 2 is the first record's length, so the word at length + 4 is the type
      // of the next record.
      if (StreamWord(storage, stream, uint64_t(length) + 4) == 0x0060) kind = 5;  // TEMPLATE record
    }
  }
  // The refined kind replaces the class kind and keeps the version byte.
  if (code > 0) code = kind << 8 | (code & 0xFF);
  const int app = AppNameCode(summary.AppName.c_str());
  // An unknown class accepts only a named application, and a class coded 0 takes the application's
  // code, empty name included. A known class takes the application code only when the kind matches
  // and the application has a version; e.g. a template refined to 0x508 keeps its code against
  // "Microsoft Excel 8".
  if (code == -1) {
    code = app > 0 ? app : -1;
  } else if (code == 0) {
    code = app >= 0 ? app : -1;
  } else if (app > 0 && (app >> 8) == (code >> 8) && (app & 0xFF) != 0) {
    code = app;
  }
  if (code <= 0) return false;
  const std::string ext = kKinds[code >> 8].ext;
  const int version = code & 0xFF;
  if (version != 0) {
    // The "/%" result has its description's 'd' placeholder filled with the version number.
    id.SetResult(ext + "/%", 100);
    std::string description = GetText(id.Info.Description);
    id.SetDescriptionText(ReplacePlaceholder(description, 'd', std::to_string(version)));
  } else {
    id.SetResult(ext + "/old", 100);
  }
  // The title is preferred, then the author.
  const std::string name = summary.Title.empty() ? summary.Author : summary.Title;
  if (!name.empty()) id.SetProposedBase(name);
  return true;
}

}  // namespace ident
