// The table of units in docs/DEVELOPING.md stays complete: every source unit
// (a header and its .cpp, or a .cpp alone) of the seven layer folders has one
// row, under the heading of its folder, naming its layer (its top folder),
// and every row names a unit that is there.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/testEnv.h"

namespace {

namespace fs = std::filesystem;
namespace t = vt::test;

const char* const kLayerFolders[] = {"platform", "foundation", "disc", "operations", "shell", "ident", "vorna"};

// A unit's path below the source tree without its extension
// ("disc/scsi/dScsiLib"), and the layer it belongs to.
using UnitLayers = std::map<std::string, std::string>;

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t"), last = text.find_last_not_of(" \t");
  return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

std::string Unquote(const std::string& cell) {
  return cell.size() >= 2 && cell.front() == '`' && cell.back() == '`' ? cell.substr(1, cell.size() - 2) : cell;
}

// The units of the source tree, each with its layer.
UnitLayers UnitsOnDisk(const fs::path& source) {
  UnitLayers units;
  for (const char* layer : kLayerFolders)
    for (const auto& e : fs::recursive_directory_iterator(source / layer)) {
      const auto ext = e.path().extension();
      if (!e.is_regular_file() || (ext != ".h" && ext != ".cpp" && ext != ".c")) continue;
      auto unit = fs::relative(e.path(), source);
      unit.replace_extension();
      units[unit.generic_string()] = layer;
    }
  return units;
}

struct TableRead {
  UnitLayers units;                 // every row as the unit it names, with the layer it says
  std::vector<std::string> faults;  // rows that cannot be read, or that name a unit twice
};

// The rows of the section "## Units": a heading "### `folder/`" names the
// folder of the rows below it; a row is "| `unit` | layer | what it holds |".
TableRead ReadTable(const std::string& markdown) {
  TableRead read;
  std::istringstream in(markdown);
  std::string line, folder;
  bool inSection = false;
  while (std::getline(in, line)) {
    if (line.rfind("## ", 0) == 0) {
      inSection = line == "## Units";
      folder.clear();
      continue;
    }
    if (!inSection) continue;
    if (line.rfind("### ", 0) == 0) {
      folder = Unquote(Trim(line.substr(4)));
      if (folder.empty() || folder.back() != '/') read.faults.push_back("heading without a folder: " + line);
      continue;
    }
    if (folder.empty() || line.rfind("| `", 0) != 0) continue;
    std::vector<std::string> cells;
    std::istringstream row(line.substr(1));
    for (std::string cell; std::getline(row, cell, '|');) cells.push_back(Trim(cell));
    if (cells.size() != 3 || cells[1].empty() || cells[2].empty()) {
      read.faults.push_back("row that is not | `unit` | layer | what it holds |: " + line);
      continue;
    }
    const std::string unit = folder + Unquote(cells[0]);
    if (!read.units.emplace(unit, cells[1]).second) read.faults.push_back(unit + " has two rows");
  }
  return read;
}

// What is wrong with the table against the units of the tree, one line each.
std::vector<std::string> TableFaults(const std::string& markdown, const UnitLayers& onDisk) {
  auto [rows, faults] = ReadTable(markdown);
  for (const auto& [unit, layer] : onDisk) {
    const auto row = rows.find(unit);
    if (row == rows.end())
      faults.push_back("the unit " + unit + " has no row: add a row for it to the table of units in "
                       "docs/DEVELOPING.md (section \"Units\", under `" + fs::path(unit).parent_path().string() +
                       "/`): | `" + fs::path(unit).filename().string() + "` | " + layer + " | what it holds |");
    else if (row->second != layer)
      faults.push_back("the row of " + unit + " in docs/DEVELOPING.md says layer \"" + row->second +
                       "\"; it is in the " + layer + " layer");
  }
  for (const auto& [unit, layer] : rows)
    if (!onDisk.contains(unit))
      faults.push_back("docs/DEVELOPING.md has a row for " + unit +
                       ", which is no source unit of the tree: remove the row or move it under its folder");
  return faults;
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

TEST(UnitTable, NamesEverySourceUnitWithItsLayer) {
  const auto bytes = t::ReadFileBytes(t::SourceDir() / "docs" / "DEVELOPING.md");
  const auto onDisk = UnitsOnDisk(t::SourceDir());
  ASSERT_TRUE(onDisk.contains("disc/scsi/dScsiLib"));  // the walk found the tree
  const auto faults = TableFaults(std::string(bytes.begin(), bytes.end()), onDisk);
  EXPECT_TRUE(faults.empty()) << Lines(faults);
}

// The check itself finds each kind of fault in a small table.
TEST(UnitTable, TheCheckFindsMissingGoneMisplacedAndDoubledRows) {
  const UnitLayers onDisk = {{"disc/fs/dISORead", "disc"}, {"disc/fs/dUDFRead", "disc"}, {"shell/main", "shell"}};
  const std::string head = "# Developing\n\n## Units\n\n### `disc/fs/`\n\n| unit | layer | what it holds |\n|---|---|---|\n";
  const std::string tail = "\n### `shell/`\n\n| unit | layer | what it holds |\n|---|---|---|\n"
                           "| `main` | shell | the entry point |\n\n## Tests\n\n| `dUDFRead` | x | not a unit row |\n";
  const std::string iso = "| `dISORead` | disc | the ISO 9660 reader |\n";
  const std::string udf = "| `dUDFRead` | disc | the UDF reader |\n";
  EXPECT_EQ(Lines(TableFaults(head + iso + udf + tail, onDisk)), "");

  struct Case {
    const char* what;
    std::string rows;
    const char* fault;  // a text the one fault holds
  } cases[] = {
      {"a unit without a row", iso, "the unit disc/fs/dUDFRead has no row: add a row for it to the table of units in "
                                    "docs/DEVELOPING.md (section \"Units\", under `disc/fs/`)"},
      {"a row of a gone unit", iso + udf + "| `dCdRead` | disc | the disc reader |\n", "row for disc/fs/dCdRead"},
      {"a wrong layer", iso + "| `dUDFRead` | operations | the UDF reader |\n", "it is in the disc layer"},
      {"a row given twice", iso + udf + udf, "disc/fs/dUDFRead has two rows"},
      {"a row without its text", iso + udf + "| `dMRWRead` | disc |\n", "row that is not"},
  };
  for (const auto& c : cases) {
    const auto faults = TableFaults(head + c.rows + tail, onDisk);
    const bool fits = faults.size() == 1 && faults[0].find(c.fault) != std::string::npos;
    EXPECT_TRUE(fits) << c.what << ":\n" << Lines(faults);
  }
}

}  // namespace
