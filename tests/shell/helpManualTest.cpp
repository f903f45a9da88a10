// The manual behind the help function: every help context the program uses
// has a topic. The contexts are the fixed ones of the help file's list and
// the ones the program's code hands to the help function, collected from the
// sources: the help-context argument of every call of a function that takes
// one (found by its parameter's name), every assignment to a help-context
// member or property, every constant named for help and every message table
// whose rows end with a help context. Every topic has a title and is
// reachable from the contents page, and no link points nowhere. Every message
// box of the program has a Help button, and the topic it opens speaks of that
// message.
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

// The source without comments, each literal handed to `literal` (its text,
// its quote, whether it is raw) with the text made so far, to put in what
// stands for it.
template <class TLiteral>
std::string WithoutComments(const std::string& src, TLiteral literal) {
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
      literal(text, quote, raw, out);
      i = j + 1;
    } else {
      out += src[i++];
    }
  }
  return out;
}

// The source without comments; string literals become "" (the property name
// "helpContext" becomes the word HELP_CONTEXT_PROPERTY), character literals 0.
std::string StripSource(const std::string& src) {
  return WithoutComments(src, [](const std::string& text, char quote, bool, std::string& out) {
    if (quote == '\'')
      out += '0';
    else
      out += text == "helpContext" ? "HELP_CONTEXT_PROPERTY" : "\"\"";
  });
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

// Whitespace runs as one blank, none at the ends.
std::string Simplified(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// A message box a source shows, as the call reads.
struct TMessageCall {
  std::string where;     // file and the start of the text
  std::string help;      // the help-context argument
  int context = -1;      // its value; -1 when the call does not name it (a variable)
  std::string flags;     // the buttons argument; empty when the function adds Help itself
  std::string text;      // the words the message begins with; empty when they are not in the call
};

// Every call of a message function of the program (one with a text named
// msg and a help context) and every row of a message table, with string
// literals kept: each stands in the text as "#N", its words in `literals_`.
class TMessageScan {
 public:
  explicit TMessageScan(const fs::path& root) {
    for (const char* folder : {"foundation", "platform", "disc", "operations", "shell"})
      for (const auto& e : fs::recursive_directory_iterator(root / folder)) {
        const std::string ext = e.path().extension().string();
        if (ext == ".cpp" || ext == ".h") sources_.push_back({e.path(), KeepLiterals(ReadText(e.path())), {}});
      }
    FindConstants();
    FindMessageFunctions();
    for (const auto& source : sources_) Scan(source);
  }
  const std::vector<TMessageCall>& Calls() const { return calls_; }

 private:
  struct TFile {
    fs::path file;
    std::string text;
    std::map<std::string, int> numbers;
  };
  struct TParameters {
    size_t msg = std::string::npos, flags = std::string::npos, help = std::string::npos, required = 0, count = 0;
  };

  // Comments out, literals as "#N"; adjacent literals are one.
  std::string KeepLiterals(const std::string& src) {
    return WithoutComments(src, [this](const std::string& text, char quote, bool raw, std::string& out) {
      if (quote == '\'' || raw) {
        out += quote == '\'' ? "0" : "\"\"";
        return;
      }
      // "a" "b" is one literal.
      const size_t close = out.find_last_not_of(" \t\n");
      if (close != std::string::npos && out[close] == '"' && close >= 2 && out[close - 1] != '"') {
        const size_t open = out.rfind("\"#", close - 1);
        if (open != std::string::npos) {
          literals_[size_t(std::stoul(out.substr(open + 2, close - open - 2)))] += text;
          out.erase(close + 1);
          return;
        }
      }
      out += "\"#" + std::to_string(literals_.size()) + "\"";
      literals_.push_back(text);
    });
  }

  // The words of the first literal of an expression, or of the string
  // constant that comes first in it, up to the first line break.
  std::string LeadingText(const std::string& expr) const {
    std::string text;
    for (size_t i = 0; i < expr.size() && text.empty();) {
      if (expr[i] == '"' && i + 1 < expr.size() && expr[i + 1] == '#') {
        const size_t close = expr.find('"', i + 1);
        text = literals_[size_t(std::stoul(expr.substr(i + 2, close - i - 2)))];
        i = close + 1;
      } else if (IsIdentChar(expr[i])) {
        size_t j = i;
        while (j < expr.size() && IsIdentChar(expr[j])) ++j;
        if (auto it = constants_.find(expr.substr(i, j - i)); it != constants_.end()) text = it->second;
        i = j;
      } else {
        ++i;
      }
    }
    // A text that begins with the marker names the box's caption up to the
    // next one; the message's first line follows it.
    const std::string marker = text.find("~~") < text.find("^^") ? "~~" : "^^";
    size_t start = 0;
    if (text.rfind(marker, 0) == 0) {
      const size_t captionEnd = text.find(marker, marker.size());
      start = captionEnd == std::string::npos ? 0 : captionEnd + marker.size();
    }
    while (start < text.size()) {
      size_t end = text.find(marker, start);
      if (end == std::string::npos) end = text.size();
      const std::string line = Simplified(text.substr(start, end - start));
      if (!line.empty()) return line;
      start = end + marker.size();
    }
    return {};
  }

  // String and integer constants of every source: kName = "text", kName = 12.
  void FindConstants() {
    static const std::regex text(R"re(\b(k\w+)\s*(?:\[\])?\s*=\s*"#(\d+)")re");
    static const std::regex number(R"(\bconst(?:expr)?\s+int\s+(k\w+)\s*=\s*(\d+)\s*;)");
    for (TFile& source : sources_) {
      for (std::sregex_iterator m(source.text.begin(), source.text.end(), text), end; m != end; ++m)
        constants_[(*m)[1]] = literals_[size_t(std::stoul((*m)[2]))];
      for (std::sregex_iterator m(source.text.begin(), source.text.end(), number), end; m != end; ++m) {
        source.numbers[(*m)[1]] = std::stoi((*m)[2]);
        numbers_[(*m)[1]] = std::stoi((*m)[2]);
      }
    }
  }

  // The help context an argument names: a number, or an integer constant of
  // its file or else of the sources; -1 for anything else (a variable, a call).
  int ContextOf(const std::string& help, const TFile& source) const {
    if (!help.empty() && help.find_first_not_of("0123456789") == std::string::npos) return std::stoi(help);
    if (auto it = source.numbers.find(help); it != source.numbers.end()) return it->second;
    auto it = numbers_.find(help);
    return it == numbers_.end() ? -1 : it->second;
  }

  void FindMessageFunctions() {
    static const std::regex declaration(R"(\b([A-Za-z_]\w*)\s*\(([^()]*\bhelpContext\b[^()]*)\))");
    static const std::regex named(R"((\w+)\s*(=.*)?$)");
    for (const TFile& source : sources_) {
      for (std::sregex_iterator m(source.text.begin(), source.text.end(), declaration), end; m != end; ++m) {
        const std::vector<std::string> params = CallArguments("(" + std::string((*m)[2]) + ")", 0);
        TParameters p;
        p.count = params.size();
        for (size_t i = 0; i < params.size(); ++i) {
          std::smatch n;
          const std::string param = Simplified(params[i]);
          if (param.find(' ') == std::string::npos || !std::regex_search(param, n, named)) continue;
          if (n[1] == "msg") p.msg = i;
          if (n[1] == "flags") p.flags = i;
          if (n[1] == "helpContext") p.help = i;
          if (!n[2].matched) p.required = i + 1;
        }
        if (p.msg != std::string::npos && p.help != std::string::npos) functions_[(*m)[1]].push_back(p);
      }
    }
  }

  void Scan(const TFile& source) {
    const std::string& s = source.text;
    const std::string name = source.file.filename().string();
    for (size_t i = 0; i < s.size(); ++i) {
      if (!IsIdentChar(s[i]) || (i > 0 && (IsIdentChar(s[i - 1]) || s[i - 1] == '.'))) continue;
      size_t j = i;
      while (j < s.size() && IsIdentChar(s[j])) ++j;
      auto it = functions_.find(s.substr(i, j - i));
      size_t open = j;
      while (open < s.size() && std::isspace(static_cast<unsigned char>(s[open]))) ++open;
      if (it == functions_.end() || open >= s.size() || s[open] != '(') continue;
      // A declaration or definition names types before its parameters.
      const std::vector<std::string> args = CallArguments(s, open);
      for (const TParameters& p : it->second) {
        if (args.size() < p.required || args.size() > p.count || p.help >= args.size()) continue;
        if (Simplified(args[p.msg]).find(' ') != std::string::npos &&
            Simplified(args[p.msg]).find_first_of("+(\"") == std::string::npos)
          continue;  // "const std::string& msg": its declaration
        TMessageCall call;
        call.help = Simplified(args[p.help]);
        call.context = ContextOf(call.help, source);
        call.flags = p.flags < args.size() ? Simplified(args[p.flags]) : std::string();
        call.text = LeadingText(args[p.msg]);
        call.where = name + ": " + s.substr(i, j - i) + " \"" + call.text.substr(0, 60) + "\"";
        if (!call.flags.empty() && call.flags.find("Help") == std::string::npos) {
          // Buttons named by a constant or variable of the file that holds Help.
          const std::regex defined("\\b" + call.flags + R"(\s*=[^;]*\bHelp\b)");
          if (std::regex_search(s, defined)) call.flags += " (Help)";
        }
        calls_.push_back(call);
        break;
      }
    }
    // Message tables: {code, "text", help context} in a unit whose row type
    // has a help-context field.
    static const std::regex field(R"(\bint\s+helpContext\s*;)");
    if (std::regex_search(s, field)) {
      static const std::regex row(R"re(\{[^{}]*"#(\d+)"\s*,\s*(\w+)\s*\})re");
      for (std::sregex_iterator m(s.begin(), s.end(), row), end; m != end; ++m) {
        TMessageCall call;
        call.text = LeadingText("\"#" + std::string((*m)[1]) + "\"");
        call.help = (*m)[2];
        call.context = ContextOf(call.help, source);
        call.where = name + ": table row \"" + call.text.substr(0, 60) + "\"";
        calls_.push_back(call);
      }
    }
  }

  std::vector<TFile> sources_;
  std::vector<std::string> literals_;
  std::map<std::string, std::string> constants_;
  std::map<std::string, int> numbers_;
  std::map<std::string, std::vector<TParameters>> functions_;
  std::vector<TMessageCall> calls_;
};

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

// Every message box has a Help button (a help context and, where the call
// names the buttons, Help among them), and the topic it opens quotes the
// first line of the message (of its first text written in the call). The
// one box without help says that the help is missing.
TEST(HelpManual, EveryMessageOfTheProgramHasAHelpButtonOpeningItsTopic) {
  const THelpManual manual(ManualFolder().string());
  ASSERT_TRUE(manual.IsInstalled());
  const TMessageScan scan(test::SourceDir());
  // The scan sees the calls of each kind: a literal text, a constant text, a
  // table row and a text the call builds.
  std::set<std::string> texts;
  for (const TMessageCall& call : scan.Calls()) texts.insert(call.text);
  for (const char* text : {"Unable to read the folder", "Drive is not ready. Process is terminated",
                           "Invalid read command selected.", "holds no disc."})
    EXPECT_TRUE(texts.count(text)) << "the scan missed \"" << text << "\"";

  for (const TMessageCall& call : scan.Calls()) {
    if (call.text.rfind("No help is installed", 0) == 0) continue;
    const int context = call.context;
    if (context == 0) {
      ADD_FAILURE() << call.where << " has no help context";
      continue;
    }
    // (A function that hands on its own caller's buttons is checked at its callers.)
    if (!call.flags.empty() && call.flags != "flags" && call.flags.find("Help") == std::string::npos)
      ADD_FAILURE() << call.where << " shows no Help button (" << call.flags << ")";
    if (context < 0 || call.text.size() < 4) continue;
    const std::string topic = manual.TopicPath(context);
    if (topic.empty()) {
      ADD_FAILURE() << call.where << ": help context " << context << " has no topic";
      continue;
    }
    EXPECT_NE(Simplified(ReadText(topic)).find(call.text), std::string::npos)
        << call.where << ": its topic " << fs::path(topic).filename() << " (help context " << context
        << ") does not quote \"" << call.text << "\"";
  }
}

}  // namespace
}  // namespace vt
