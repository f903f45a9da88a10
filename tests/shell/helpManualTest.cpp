// The manual behind the help function: every help context the program uses
// has a topic. The contexts are the fixed ones of the help file's list and
// the ones the program's code hands to the help function, collected from the
// sources: the help-context argument of every call of a function that takes
// one (found by its parameter's name), every assignment to a help-context
// member or property, every constant named for help and every message table
// whose rows end with a help context. Every topic has a title and is
// reachable from the contents page, and no link points nowhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <queue>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/ui/kHelpWin.h"
#include "tests/support/stdRegex.h"
#include "tests/support/testEnv.h"

namespace vt {
namespace {

namespace fs = std::filesystem;

// The help file's fixed contexts: windows, menus, FAQs, technical
// support, messages, the destination folder, and those of the pages, sheets
// and dialogs given with them.
const std::set<int> kNamedContexts = {
    33,   34,   35,   1180, 1300, 1310, 1320, 1325, 1330, 150,  170,  1400, 1401, 1402, 1403, 1404, 1410,
    1411, 1412, 1600, 1603, 1605, 1607, 1608, 1609, 1611, 1613, 1614, 1615, 1617, 1618, 1621, 1622, 1623,
    1131, 89,   95,   96,   97,   99,   469,  1082, 1151, 1161, 1171, 1340, 1350, 1360, 1370, 1380, 1390,
    1405, 1406, 1407, 1408, 1409, 1414, 1500, 1510, 1511, 1520, 1521, 1522, 1523, 1524, 1540, 1541, 1542,
    1543, 1544, 1545, 1570, 1590, 1612, 1620};

std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The source without comments; string literals become "" (the property name
// "helpContext" becomes the word HELP_CONTEXT_PROPERTY), character literals 0.
std::string StripSource(const std::string& src) {
  std::string out;
  for (size_t i = 0; i < src.size();) {
    if (src.compare(i, 2, "//") == 0) {
      i = src.find('\n', i);
      if (i == std::string::npos) break;
    } else if (src.compare(i, 2, "/*") == 0) {
      const size_t end = src.find("*/", i + 2);
      i = end == std::string::npos ? src.size() : end + 2;
      out += ' ';
    } else if (src[i] == '"' || src[i] == '\'') {
      const char quote = src[i];
      const bool raw = quote == '"' && i > 0 && src[i - 1] == 'R';
      size_t j = i + 1;
      std::string text;
      if (raw) {
        const size_t end = src.find(")\"", j);
        j = end == std::string::npos ? src.size() : end + 1;
      } else {
        while (j < src.size() && src[j] != quote) {
          if (src[j] == '\\') ++j;
          if (j < src.size()) text += src[j];
          ++j;
        }
      }
      if (quote == '\'')
        out += '0';
      else
        out += text == "helpContext" ? "HELP_CONTEXT_PROPERTY" : "\"\"";
      i = j + 1;
    } else {
      out += src[i++];
    }
  }
  return out;
}

bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The arguments of the call whose "(" is at `open`, split at top-level commas.
std::vector<std::string> CallArguments(const std::string& s, size_t open, size_t* end = nullptr) {
  std::vector<std::string> args(1);
  int depth = 0;
  size_t i = open;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '(' || c == '[' || c == '{') {
      if (depth++ == 0) continue;
    } else if (c == ')' || c == ']' || c == '}') {
      if (--depth == 0) break;
    } else if (c == ',' && depth == 1) {
      args.emplace_back();
      continue;
    }
    args.back() += c;
  }
  if (end) *end = i;
  if (args.size() == 1 && args[0].find_first_not_of(" \t\n") == std::string::npos) args.clear();
  return args;
}

struct TSource {
  fs::path file;
  std::string text;                      // stripped
  std::map<std::string, int> constants;  // constexpr/const int NAME = N
};

// A help-context parameter: its position and the function's arity.
struct THelpParameter {
  size_t index;
  size_t required;
  size_t count;
};

class THelpContextScan {
 public:
  explicit THelpContextScan(const fs::path& root) {
    static const std::regex constant(R"(\b(?:constexpr|const)\s+int\s+(\w+)\s*=\s*(\d+)\s*;)");
    for (const char* folder : {"foundation", "platform", "disc", "operations", "shell"}) {
      for (const auto& e : fs::recursive_directory_iterator(root / folder)) {
        const std::string ext = e.path().extension().string();
        if (ext != ".cpp" && ext != ".h") continue;
        TSource source{e.path(), StripSource(ReadText(e.path())), {}};
        for (std::sregex_iterator m(source.text.begin(), source.text.end(), constant), end; m != end; ++m)
          source.constants[(*m)[1]] = std::stoi((*m)[2]);
        sources_.push_back(std::move(source));
      }
    }
    FindHelpParameters();
    for (const TSource& source : sources_) Scan(source);
  }

  // Every context found, with a place it was found at.
  const std::map<int, std::string>& Found() const { return found_; }

 private:
  void FindHelpParameters() {
    static const std::regex declaration(R"(\b([A-Za-z_]\w*)\s*\(([^()]*\bhelpContext\b[^()]*)\))",
                                        std::regex::icase);
    for (const TSource& source : sources_) {
      for (std::sregex_iterator m(source.text.begin(), source.text.end(), declaration), end; m != end; ++m) {
        const std::string name = (*m)[1];
        const std::vector<std::string> params = CallArguments("(" + std::string((*m)[2]) + ")", 0);
        THelpParameter p{0, 0, params.size()};
        bool found = false;
        for (size_t i = 0; i < params.size(); ++i) {
          static const std::regex typedParam(R"(\w[\w:<>&*\s]*\s[&*]?\s*(helpContext|HelpContext)\s*(=.*)?$)");
          const std::string param = params[i].substr(params[i].find_first_not_of(" \t\n"));
          if (std::regex_search(param, typedParam)) {
            p.index = i;
            found = true;
          }
          if (param.find('=') == std::string::npos) p.required = i + 1;
        }
        if (found) parameters_[name].push_back(p);
      }
    }
  }

  void Add(int context, const TSource& source, const std::string& how) {
    if (context > 0) found_.emplace(context, source.file.filename().string() + ": " + how);
  }

  // The integer literals of an expression, and its words that name constants.
  void AddValues(const std::string& expr, const TSource& source, const std::string& how) {
    for (size_t i = 0; i < expr.size();) {
      if (!IsIdentChar(expr[i])) {
        ++i;
        continue;
      }
      size_t j = i;
      while (j < expr.size() && IsIdentChar(expr[j])) ++j;
      const std::string word = expr.substr(i, j - i);
      if (std::isdigit(static_cast<unsigned char>(word[0]))) {
        if (word.find_first_not_of("0123456789") == std::string::npos) Add(std::stoi(word), source, how);
      } else if (auto it = source.constants.find(word); it != source.constants.end()) {
        Add(it->second, source, how + " " + word);
      }
      i = j;
    }
  }

  void Scan(const TSource& source) {
    const std::string& s = source.text;
    // Calls of functions with a help-context parameter.
    for (size_t i = 0; i < s.size(); ++i) {
      if (!IsIdentChar(s[i]) || (i > 0 && IsIdentChar(s[i - 1]))) continue;
      size_t j = i;
      while (j < s.size() && IsIdentChar(s[j])) ++j;
      const std::string name = s.substr(i, j - i);
      size_t open = j;
      while (open < s.size() && std::isspace(static_cast<unsigned char>(s[open]))) ++open;
      auto it = parameters_.find(name);
      if (it == parameters_.end() || open >= s.size() || s[open] != '(') continue;
      const std::vector<std::string> args = CallArguments(s, open);
      for (const THelpParameter& p : it->second)
        if (args.size() >= p.required && args.size() <= p.count && p.index < args.size())
          AddValues(args[p.index], source, name + "()");
    }
    static const std::regex assignment(R"(\b(?:helpContext|HelpContext|helpContext_)\s*=\s*([^=;][^;]*);)");
    for (std::sregex_iterator m(s.begin(), s.end(), assignment), end; m != end; ++m)
      AddValues((*m)[1], source, "assignment");
    static const std::regex property(R"(setProperty\s*\(\s*HELP_CONTEXT_PROPERTY\s*,([^;]*)\)\s*;)");
    for (std::sregex_iterator m(s.begin(), s.end(), property), end; m != end; ++m)
      AddValues((*m)[1], source, "property");
    static const std::regex helpConstant(R"(\bconstexpr\s+int\s+(k\w*Help\w*)\s*=\s*(\d+)\s*;)");
    for (std::sregex_iterator m(s.begin(), s.end(), helpConstant), end; m != end; ++m)
      Add(std::stoi((*m)[2]), source, (*m)[1]);
    // Message tables: {code, "text", help context} in a unit whose row type
    // has a help-context field.
    static const std::regex field(R"(\bint\s+helpContext\s*;)");
    if (std::regex_search(s, field)) {
      static const std::regex row(R"(\{[^{}]*""\s*,\s*(\d+)\s*\})");
      for (std::sregex_iterator m(s.begin(), s.end(), row), end; m != end; ++m)
        Add(std::stoi((*m)[1]), source, "table row");
    }
  }

  std::vector<TSource> sources_;
  std::map<std::string, std::vector<THelpParameter>> parameters_;
  std::map<int, std::string> found_;
};

fs::path ManualFolder() { return test::SourceDir() / "docs" / "manual"; }

// The relative link targets of a topic ([text](target)); outside addresses
// (with a scheme) are left out.
std::vector<std::string> LinksOf(const std::string& markdown) {
  static const std::regex link(R"(\]\(([^)\s]+)\))");
  std::vector<std::string> links;
  for (std::sregex_iterator m(markdown.begin(), markdown.end(), link), end; m != end; ++m) {
    const std::string target = (*m)[1];
    if (target.find(':') == std::string::npos) links.push_back(target);
  }
  return links;
}

TEST(HelpManual, TheScanFindsTheContextsOfEveryKindOfPlace) {
  const THelpContextScan scan(test::SourceDir());
  // One of each: a literal argument, a message table, a constructor, a named
  // constant handed on in a request, a menu property, a page, a sheet, a
  // choice between three, the destination folder.
  for (int context : {1600, 1408, 1350, 1511, 1300, 1380, 95, 33, 34, 35, 1131, 1618, 1612, 1620, 89, 1543})
    EXPECT_TRUE(scan.Found().count(context)) << context;
}

TEST(HelpManual, EveryContextOfTheProgramHasATopic) {
  const THelpManual manual(ManualFolder().string());
  ASSERT_TRUE(manual.IsInstalled()) << ManualFolder();
  std::vector<std::string> errors;
  THelpManual::ParseContextTable(ReadText(ManualFolder() / THelpManual::kContextTable), &errors);
  EXPECT_TRUE(errors.empty()) << errors.front();

  std::map<int, std::string> used = THelpContextScan(test::SourceDir()).Found();
  for (int context : kNamedContexts) used.emplace(context, "the help file's fixed list");
  for (const auto& [context, where] : used) {
    EXPECT_FALSE(manual.TopicPath(context).empty()) << "help context " << context << " (" << where
                                                    << ") has no topic in " << THelpManual::kContextTable;
  }
  // A topic for a context nobody uses is a typing error in the table.
  for (const auto& [context, topic] : manual.Contexts())
    EXPECT_TRUE(used.count(context)) << "the table names context " << context << " (" << topic
                                     << "), which the program does not use";
}

TEST(HelpManual, EveryTopicHasATitleIsReachedFromTheContentsAndLinksOnlyToTopics) {
  std::set<std::string> topics;
  for (const auto& e : fs::directory_iterator(ManualFolder()))
    if (e.path().extension() == ".md") topics.insert(e.path().filename().string());
  ASSERT_TRUE(topics.count(THelpManual::kContentsPage));
  std::set<std::string> reached{THelpManual::kContentsPage};
  std::queue<std::string> next;
  next.push(THelpManual::kContentsPage);
  while (!next.empty()) {
    const std::string topic = next.front();
    next.pop();
    const std::string text = ReadText(ManualFolder() / topic);
    EXPECT_EQ(text.rfind("# ", 0), 0u) << topic << " does not begin with its title";
    for (const std::string& target : LinksOf(text)) {
      EXPECT_TRUE(topics.count(target)) << topic << " links to " << target << ", which is no topic";
      if (topics.count(target) && reached.insert(target).second) next.push(target);
    }
  }
  for (const std::string& topic : topics) EXPECT_TRUE(reached.count(topic)) << topic << " is not reached from the contents";
  // The table names topics that exist.
  const THelpManual manual(ManualFolder().string());
  for (const auto& [context, topic] : manual.Contexts()) EXPECT_TRUE(topics.count(topic)) << context << " " << topic;
}

}  // namespace
}  // namespace vt
