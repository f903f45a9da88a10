// The map of docs/DEVELOPING.md stays true:
// - the table of units names every source unit (a header and its .cpp, or a
//   .cpp alone) of the seven layer folders once, under the heading of its
//   folder, and only units that are there;
// - no source includes a header of a layer above its own, in the order the
//   layout section gives ("`shell` → `operations` → ..."); a layer folder
//   outside that order (`ident`, `vorna`) is a library that includes only
//   itself, and whose headers the layers may include; Qt is included only in
//   the windows (foundation/ui/ and shell/);
// - every name of a function or class the page gives in backticks is in the
//   sources, in their code rather than only in a comment.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/testEnv.h"

namespace {

namespace fs = std::filesystem;
namespace t = vt::test;

const char* const kLayerFolders[] = {"platform", "foundation", "disc", "operations", "shell", "ident", "vorna"};
// Where the names the page cites may live besides the layers.
const char* const kOtherSourceFolders[] = {"tools", "tests"};

// Source files by their path below the source tree ("disc/scsi/dScsiLib.cpp"),
// with their text.
using Sources = std::map<std::string, std::string>;

bool IsSourceFile(const fs::path& path) {
  const auto ext = path.extension();
  return ext == ".h" || ext == ".cpp" || ext == ".c";
}

Sources ReadSources(const fs::path& source, const std::vector<std::string>& folders) {
  Sources sources;
  for (const auto& folder : folders)
    for (const auto& e : fs::recursive_directory_iterator(source / folder)) {
      if (!e.is_regular_file() || !IsSourceFile(e.path())) continue;
      const auto bytes = t::ReadFileBytes(e.path());
      sources[fs::relative(e.path(), source).generic_string()] = std::string(bytes.begin(), bytes.end());
    }
  return sources;
}

std::string TopFolder(const std::string& path) { return path.substr(0, path.find('/')); }

bool IsLayerFolder(const std::string& folder) {
  return std::find(std::begin(kLayerFolders), std::end(kLayerFolders), folder) != std::end(kLayerFolders);
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t"), last = text.find_last_not_of(" \t");
  return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

std::string Unquote(const std::string& cell) {
  return cell.size() >= 2 && cell.front() == '`' && cell.back() == '`' ? cell.substr(1, cell.size() - 2) : cell;
}

// The text of the section "## <title>", up to the next "## " heading.
std::string Section(const std::string& markdown, const std::string& title) {
  const std::string heading = "## " + title + "\n";
  size_t start = markdown.rfind(heading, 0) == 0 ? 0 : markdown.find("\n" + heading);
  if (start == std::string::npos) return {};
  start = markdown.find('\n', start + 1) + 1;
  const size_t end = markdown.find("\n## ", start);
  return markdown.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// --- The table of units ------------------------------------------------------

// The units of the layer folders: their paths without extension ("disc/scsi/dScsiLib").
std::set<std::string> UnitsOf(const Sources& sources) {
  std::set<std::string> units;
  for (const auto& [path, text] : sources)
    if (IsLayerFolder(TopFolder(path))) units.insert(fs::path(path).replace_extension().generic_string());
  return units;
}

struct TableRead {
  std::set<std::string> units;      // every row as the unit it names
  std::vector<std::string> faults;  // rows that cannot be read, or that name a unit twice
};

// The rows of the section "## Units": a heading "### `folder/`" names the
// folder of the rows below it; a row is "| `unit` | what it holds |".
TableRead ReadTable(const std::string& markdown) {
  TableRead read;
  std::istringstream in(Section(markdown, "Units"));
  std::string line, folder;
  while (std::getline(in, line)) {
    if (line.rfind("### ", 0) == 0) {
      folder = Unquote(Trim(line.substr(4)));
      if (folder.empty() || folder.back() != '/') read.faults.push_back("heading without a folder: " + line);
      continue;
    }
    if (folder.empty() || line.rfind("| `", 0) != 0) continue;
    std::vector<std::string> cells;
    std::istringstream row(line.substr(1));
    for (std::string cell; std::getline(row, cell, '|');) cells.push_back(Trim(cell));
    if (cells.size() != 2 || cells[1].empty()) {
      read.faults.push_back("row that is not | `unit` | what it holds |: " + line);
      continue;
    }
    const std::string unit = folder + Unquote(cells[0]);
    if (!read.units.insert(unit).second) read.faults.push_back(unit + " has two rows");
  }
  return read;
}

// What is wrong with the table against the units of the tree, one line each.
std::vector<std::string> TableFaults(const std::string& markdown, const std::set<std::string>& onDisk) {
  auto [rows, faults] = ReadTable(markdown);
  for (const auto& unit : onDisk)
    if (!rows.contains(unit))
      faults.push_back("the unit " + unit + " has no row: add a row for it to the table of units in "
                       "docs/DEVELOPING.md (section \"Units\", under `" + fs::path(unit).parent_path().string() +
                       "/`): | `" + fs::path(unit).filename().string() + "` | what it holds |");
  for (const auto& unit : rows)
    if (!onDisk.contains(unit))
      faults.push_back("docs/DEVELOPING.md has a row for " + unit +
                       ", which is no source unit of the tree: remove the row or move it under its folder");
  return faults;
}

// --- The direction of includes ----------------------------------------------

// The layers from the highest down, as the layout section's chain
// "`shell` → `operations` → ..." gives them; empty when it gives none.
std::vector<std::string> LayerOrder(const std::string& markdown) {
  const std::string layout = Section(markdown, "Layout");
  static const std::regex chain("`[a-z]+`(\\s*→\\s*`[a-z]+`)+");
  std::smatch found;
  if (!std::regex_search(layout, found, chain)) return {};
  std::vector<std::string> order;
  static const std::regex name("`([a-z]+)`");
  const std::string text = found.str();
  for (std::sregex_iterator i(text.begin(), text.end(), name), end; i != end; ++i) order.push_back((*i)[1]);
  return order;
}

// Each include of a header of ours that points the wrong way, and each
// include of Qt below the windows, one line each.
std::vector<std::string> IncludeFaults(const Sources& sources, const std::vector<std::string>& order) {
  std::vector<std::string> faults;
  const auto rank = [&](const std::string& layer) {
    return size_t(std::find(order.begin(), order.end(), layer) - order.begin());  // order.size(): not in it
  };
  static const std::regex include("^\\s*#\\s*include\\s*([\"<])([^\">]+)[\">]");
  for (const auto& [path, text] : sources) {
    const std::string layer = TopFolder(path);
    if (!IsLayerFolder(layer)) continue;
    const bool windows = layer == "shell" || path.rfind("foundation/ui/", 0) == 0;
    std::istringstream in(text);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
      ++number;
      std::smatch m;
      if (line.find("include") == std::string::npos || !std::regex_search(line, m, include)) continue;
      const std::string header = m[2], target = TopFolder(header);
      const std::string where = path + ":" + std::to_string(number) + " includes " + header + ": ";
      if (m[1] == "<") {
        const bool qt = header.rfind("Qt", 0) == 0 || (header.size() > 1 && header[0] == 'Q' && std::isupper(uint8_t(header[1])));
        if (qt && !windows)
          faults.push_back(where + "Qt, below the windows (foundation/ui/ and shell/)");
        continue;
      }
      if (header.find('/') == std::string::npos || !IsLayerFolder(target) || target == layer) continue;
      if (rank(layer) == order.size())
        faults.push_back(where + layer + " is a library of its own and includes nothing of the program's");
      else if (rank(target) < rank(layer))
        faults.push_back(where + "a header of " + target + ", a layer above " + layer +
                         " (includes point one way, as docs/DEVELOPING.md's layout says)");
    }
  }
  return faults;
}

// --- The names the page cites ------------------------------------------------

// The text of a source with its comments blanked out; its strings are kept
// (settings keys are named in them).
std::string CodeOf(const std::string& text) {
  std::string code;
  code.reserve(text.size());
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    if (text.compare(i, 2, "//") == 0) {
      i = std::min(n, text.find('\n', i));
    } else if (text.compare(i, 2, "/*") == 0) {
      const size_t end = text.find("*/", i + 2);
      i = end == std::string::npos ? n : end + 2;
      code += ' ';
    } else if (text.compare(i, 2, "R\"") == 0 && (i == 0 || !(std::isalnum(uint8_t(text[i - 1])) || text[i - 1] == '_'))) {
      const size_t open = text.find('(', i);
      const std::string close = open == std::string::npos ? "" : ")" + text.substr(i + 2, open - i - 2) + "\"";
      const size_t end = open == std::string::npos ? std::string::npos : text.find(close, open);
      const size_t stop = end == std::string::npos ? n : end + close.size();
      code.append(text, i, stop - i);
      i = stop;
    } else if (text[i] == '"' || text[i] == '\'') {
      size_t j = i + 1;
      while (j < n && text[j] != text[i] && text[j] != '\n') j += text[j] == '\\' ? 2 : 1;
      const size_t stop = std::min(n, j + 1);
      code.append(text, i, stop - i);
      i = stop;
    } else {
      code += text[i++];
    }
  }
  return code;
}

std::set<std::string> WordsOf(const std::string& code) {
  std::set<std::string> words;
  const auto inWord = [](char c) { return std::isalnum(uint8_t(c)) || c == '_'; };
  for (size_t i = 0; i < code.size();) {
    if (!inWord(code[i])) {
      ++i;
      continue;
    }
    const size_t start = i;
    while (i < code.size() && inWord(code[i])) ++i;
    if (!std::isdigit(uint8_t(code[start]))) words.insert(code.substr(start, i - start));
  }
  return words;
}

// The names of functions and classes of ours the page gives in backticks: a
// qualified name (`TVTrack::TakeHandedImages`), or one that begins with a
// capital and holds a small letter (`DecodeUcs2BE`, `TWorkerHost`), as the
// house style writes them. Not names: a table's first cell (a unit, which the
// table's own check holds to the tree, or a prefix), a prefix (`Tk`, shorter
// than a name) and a pattern of a name (`TMPxxxxxx`).
std::set<std::string> CitedNames(const std::string& markdown) {
  std::set<std::string> names;
  static const std::regex span("`([^`\\n]+)`");
  static const std::regex qualified("([A-Za-z_][A-Za-z0-9_]*::)+[A-Za-z_][A-Za-z0-9_]*");
  static const std::regex capitalised("[A-Z][A-Za-z0-9_]*[a-z][A-Za-z0-9_]*");
  std::istringstream in(markdown);
  for (std::string line; std::getline(in, line);) {
    size_t from = 0;
    if (line.rfind("|", 0) == 0) from = std::min(line.size(), line.find('|', 1));  // past the first cell
    for (std::sregex_iterator i(line.begin() + long(from), line.end(), span), end; i != end; ++i) {
      const std::string s = (*i)[1];
      if (std::regex_match(s, qualified) ||
          (std::regex_match(s, capitalised) && s.size() > 2 && s.find("xxx") == std::string::npos))
        names.insert(s);
    }
  }
  return names;
}

// The cited names that the code of the sources does not hold; a qualified
// name needs its last two parts in one source file.
std::vector<std::string> MissingNames(const std::string& markdown, const Sources& sources) {
  std::vector<std::set<std::string>> files;
  std::set<std::string> all;
  for (const auto& [path, text] : sources) {
    files.push_back(WordsOf(CodeOf(text)));
    all.insert(files.back().begin(), files.back().end());
  }
  std::vector<std::string> faults;
  for (const auto& name : CitedNames(markdown)) {
    std::vector<std::string> parts;
    for (size_t from = 0;;) {
      const size_t at = name.find("::", from);
      parts.push_back(name.substr(from, at - from));
      if (at == std::string::npos) break;
      from = at + 2;
    }
    bool found = std::all_of(parts.begin(), parts.end(), [&](const std::string& p) { return all.contains(p); });
    if (found && parts.size() > 1)
      found = std::any_of(files.begin(), files.end(), [&](const std::set<std::string>& words) {
        return words.contains(parts[parts.size() - 2]) && words.contains(parts.back());
      });
    if (!found)
      faults.push_back("docs/DEVELOPING.md names `" + name +
                       "`, which no source holds (outside comments): name what carries it now");
  }
  return faults;
}

// --- The tree and the page --------------------------------------------------

struct Tree {
  std::string developing;  // docs/DEVELOPING.md
  Sources sources;         // the layer folders, tools/ and tests/
};

const Tree& TheTree() {
  static const Tree tree = [] {
    Tree read;
    const auto bytes = t::ReadFileBytes(t::SourceDir() / "docs" / "DEVELOPING.md");
    read.developing.assign(bytes.begin(), bytes.end());
    std::vector<std::string> folders(std::begin(kLayerFolders), std::end(kLayerFolders));
    folders.insert(folders.end(), std::begin(kOtherSourceFolders), std::end(kOtherSourceFolders));
    read.sources = ReadSources(t::SourceDir(), folders);
    return read;
  }();
  return tree;
}

TEST(UnitTable, NamesEverySourceUnit) {
  const auto onDisk = UnitsOf(TheTree().sources);
  ASSERT_TRUE(onDisk.contains("disc/scsi/dScsiLib"));  // the walk found the tree
  const auto faults = TableFaults(TheTree().developing, onDisk);
  EXPECT_TRUE(faults.empty()) << Lines(faults);
}

// The check itself finds each kind of fault in a small table.
TEST(UnitTable, TheCheckFindsMissingGoneAndDoubledRows) {
  const std::set<std::string> onDisk = {"disc/fs/dISORead", "disc/fs/dUDFRead", "shell/main"};
  const std::string head = "# Developing\n\n## Units\n\n### `disc/fs/`\n\n| unit | what it holds |\n|---|---|\n";
  const std::string tail = "\n### `shell/`\n\n| unit | what it holds |\n|---|---|\n"
                           "| `main` | the entry point |\n\n## Tests\n\n| `dUDFRead` | not a unit row |\n";
  const std::string iso = "| `dISORead` | the ISO 9660 reader |\n";
  const std::string udf = "| `dUDFRead` | the UDF reader |\n";
  EXPECT_EQ(Lines(TableFaults(head + iso + udf + tail, onDisk)), "");

  struct Case {
    const char* what;
    std::string rows;
    const char* fault;  // a text the one fault holds
  } cases[] = {
      {"a unit without a row", iso, "the unit disc/fs/dUDFRead has no row: add a row for it to the table of units in "
                                    "docs/DEVELOPING.md (section \"Units\", under `disc/fs/`)"},
      {"a row of a gone unit", iso + udf + "| `dCdRead` | the disc reader |\n", "row for disc/fs/dCdRead"},
      {"a row given twice", iso + udf + udf, "disc/fs/dUDFRead has two rows"},
      {"a row without its text", iso + udf + "| `dMRWRead` |\n", "row that is not"},
      {"a row with a cell too many", iso + udf + "| `dMRWRead` | disc | the reader |\n", "row that is not"},
  };
  for (const auto& c : cases) {
    const auto faults = TableFaults(head + c.rows + tail, onDisk);
    const bool fits = faults.size() == 1 && faults[0].find(c.fault) != std::string::npos;
    EXPECT_TRUE(fits) << c.what << ":\n" << Lines(faults);
  }
}

TEST(Layering, NoSourceIncludesAHeaderOfALayerAboveItsOwn) {
  const auto order = LayerOrder(TheTree().developing);
  EXPECT_EQ(order, (std::vector<std::string>{"shell", "operations", "disc", "foundation", "platform"}))
      << "docs/DEVELOPING.md's layout section gives the order of the layers as `shell` → `operations` → ...";
  const auto faults = IncludeFaults(TheTree().sources, order);
  EXPECT_TRUE(faults.empty()) << Lines(faults);
}

TEST(Layering, TheCheckFindsIncludesThatPointTheWrongWay) {
  const std::string page = "# Developing\n\n## Layout\n\nIncludes point one way: `shell` → `operations` →\n"
                           "`disc`; `ident` includes only itself.\n\n## Units\n\n`foundation` → `shell`\n";
  const auto order = LayerOrder(page);
  ASSERT_EQ(order, (std::vector<std::string>{"shell", "operations", "disc"}));
  EXPECT_TRUE(LayerOrder("## Layout\n\nno order\n\n## Units\n\n`shell` → `disc`\n").empty());

  struct Case {
    const char* what;
    Sources sources;
    const char* fault;  // a text the one fault holds; empty: none
  } cases[] = {
      {"downward, within a layer, a library's interface, generated and system headers",
       {{"shell/a.cpp", "#include \"operations/b.h\"\n#include \"shell/c.h\"\n#include <disc/x.h>\n"},
        {"disc/model/d.h", "#include \"ident/IdentRecords.h\"\n#include \"vtVersion.h\"\n"},
        {"tools/e.cpp", "#include \"shell/a.h\"\n"}},
       ""},
      {"upward", {{"disc/reader/r.cpp", "// one\n  #  include \"operations/w.h\"  // why\n"}},
       "disc/reader/r.cpp:2 includes operations/w.h: a header of operations, a layer above disc"},
      {"from a library into the program", {{"ident/i.cpp", "#include \"disc/model/IdentAPI.h\"\n"}},
       "ident/i.cpp:1 includes disc/model/IdentAPI.h: ident is a library of its own"},
      {"from a library into the other", {{"vorna/v.cpp", "#include \"ident/IdentRecords.h\"\n"}},
       "vorna is a library of its own"},
      {"Qt in the windows", {{"foundation/ui/w.cpp", "#include <QWidget>\n"}, {"shell/x.cpp", "#include <QtCore/QFile>\n"}},
       ""},
      {"Qt below the windows", {{"operations/c.cpp", "#include <QString>\n#include <queue>\n"}},
       "operations/c.cpp:1 includes QString: Qt, below the windows"},
      {"a Qt module below the windows", {{"disc/m.h", "#include <cstdint>\n#include <QtCore/QFile>\n"}},
       "disc/m.h:2 includes QtCore/QFile: Qt"},
  };
  for (const auto& c : cases) {
    const auto faults = IncludeFaults(c.sources, order);
    const bool fits = *c.fault ? faults.size() == 1 && faults[0].find(c.fault) != std::string::npos : faults.empty();
    EXPECT_TRUE(fits) << c.what << ":\n" << Lines(faults);
  }
}

TEST(DeveloperNotes, EveryNameTheyCiteIsInTheSources) {
  const auto names = CitedNames(TheTree().developing);
  ASSERT_TRUE(names.contains("DecodeUcs2BE"));  // the page was read
  const auto faults = MissingNames(TheTree().developing, TheTree().sources);
  EXPECT_TRUE(faults.empty()) << Lines(faults);
}

TEST(DeveloperNotes, TheCheckFindsANameThatIsGone) {
  const Sources sources = {
      {"disc/model/kCdRead.cpp", "std::string DecodeUcs2BE(ByteSpan b);\n"
                                 "const char* s = R\"x(say \"// not a comment)x\"; void AfterRaw(char c = '\"');\n"
                                 "// OldReader() was here\n/* so was\n OlderReader */ int k = 1;\n"},
      {"disc/reader/dAudRead.cpp", "class TAudioExtraction {\n  bool SyncFresh();\n};\n"},
      {"foundation/kOptions.cpp", "const char* key = \"RescueRetryValue\"; // TUnused\n"},
      {"disc/reader/dCdRead.h", "class TCDReader { int Scan(); };\n"},
  };
  const std::string good =
      "## Folder listings\n\nJoliet names (`DecodeUcs2BE`, `disc/model/kCdRead.cpp`), the sync "
      "(`TAudioExtraction::SyncFresh`), keys (`RescueRetryValue`), `O_TMPFILE`, `mkdtemp`, `7z x`, `AfterRaw`,\n"
      "a prefix `Tk`, a pattern `TMPxxxxxx`.\n\n| `kGone` | a unit row's first cell |\n";
  EXPECT_EQ(Lines(MissingNames(good, sources)), "");

  struct Case {
    const char* what;
    std::string text;
    const char* missing;
  } cases[] = {
      {"a function that is gone", "the audio sync (`TAudioExtraction::SyncAgain`)", "TAudioExtraction::SyncAgain"},
      {"a name left only in a line comment", "`OldReader` reads", "OldReader"},
      {"a name left only in a block comment", "`OlderReader` reads", "OlderReader"},
      {"a name left only in a comment after code", "see `TUnused`", "TUnused"},
      {"a member of another class", "`TCDReader::SyncFresh`", "TCDReader::SyncFresh"},
      {"in a table's second cell", "| `dCdRead` | the reader `TCdReader` |", "TCdReader"},
  };
  for (const auto& c : cases) {
    const auto faults = MissingNames(good + c.text + "\n", sources);
    const bool fits = faults.size() == 1 && faults[0].find("`" + std::string(c.missing) + "`") != std::string::npos;
    EXPECT_TRUE(fits) << c.what << ":\n" << Lines(faults);
  }
}

}  // namespace
