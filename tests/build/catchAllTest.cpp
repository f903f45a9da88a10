// Faults of the program are handled once: a catch of everything (`catch
// (...)`, or of std::exception, the base of every standard exception) stands
// only in the one handler, at the C entry points of the libraries, and in
// destructors, which must not throw. Everywhere else a step catches what its
// calls throw (EStreamError, EBadData, ...) and lets the rest go on to the
// handler. The source folders of the program are read here for any other.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/testEnv.h"

namespace {

namespace fs = std::filesystem;
namespace t = vt::test;

const char* const kSourceFolders[] = {"platform", "foundation", "disc", "operations", "shell", "ident", "vorna", "tools"};

// Where a catch of everything belongs besides a destructor, and why.
struct Allowed {
  const char* file;
  const char* function;
  const char* reason;
};
const Allowed kAllowed[] = {
    {"foundation/kProgressApi.cpp", "RunCatchingAll", "the one handler: whatever a step lets through ends here"},
    {"foundation/kProgressApi.cpp", "InternalErrorLine", "the handler's line, from whatever it caught"},
    {"ident/IdentMain.cpp", "IdentifierGetInfo", "a C entry point of libident: nothing may leave the library"},
    {"ident/IdentMain.cpp", "IdentifierGetQuick", "a C entry point of libident: nothing may leave the library"},
    {"vorna/vornaExports.cpp", "Entry01", "a C entry point of libvorna: nothing may leave the library"},
    {"vorna/vornaExports.cpp", "Entry03", "a C entry point of libvorna: nothing may leave the library"},
    {"vorna/vornaExports.cpp", "Entry06", "a C entry point of libvorna: nothing may leave the library"},
    {"vorna/vornaDecode.cpp", "Decode",
     "the noexcept decode behind libvorna's C entry point, which turns any failure into its checks"},
};

struct CatchAll {
  int line = 0;
  std::string function;  // the function whose body holds it ("~TScopeExit"); empty at file level
};

bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The source with comments, preprocessor lines, string and character
// literals blanked (lines kept).
std::string CodeOnly(const std::string& text) {
  std::string out = text;
  const size_t n = text.size();
  const auto blank = [&](size_t from, size_t to) {
    for (size_t k = from; k < to && k < n; ++k)
      if (out[k] != '\n') out[k] = ' ';
  };
  bool lineStart = true;
  size_t i = 0;
  while (i < n) {
    const char c = text[i];
    if (c == '\n') lineStart = true;
    else if (!std::isspace(static_cast<unsigned char>(c)) && std::exchange(lineStart, false) && c == '#') {
      size_t end = i;
      while (end < n && (text[end] != '\n' || (end > 0 && text[end - 1] == '\\'))) ++end;
      blank(i, end);
      i = end;
      continue;
    }
    if (c == '/' && i + 1 < n && text[i + 1] == '/') {
      const size_t end = text.find('\n', i);
      blank(i, end == std::string::npos ? n : end);
      i = end == std::string::npos ? n : end;
    } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      const size_t end = text.find("*/", i + 2);
      const size_t stop = end == std::string::npos ? n : end + 2;
      blank(i, stop);
      i = stop;
    } else if (c == 'R' && i + 1 < n && text[i + 1] == '"' && (i == 0 || !IsIdentChar(text[i - 1]) ||
                                                              text[i - 1] == '8' || text[i - 1] == 'L' ||
                                                              text[i - 1] == 'u' || text[i - 1] == 'U')) {
      const size_t open = text.find('(', i + 2);
      if (open == std::string::npos) break;
      const std::string close = ")" + text.substr(i + 2, open - i - 2) + "\"";
      const size_t end = text.find(close, open);
      const size_t stop = end == std::string::npos ? n : end + close.size();
      blank(i + 1, stop);
      i = stop;
    } else if (c == '"' || c == '\'') {
      // A quote after a number is a digit separator (70'000).
      if (c == '\'' && i > 0 && IsIdentChar(text[i - 1])) {
        size_t start = i;
        while (start > 0 && (IsIdentChar(text[start - 1]) || text[start - 1] == '\'')) --start;
        if (std::isdigit(static_cast<unsigned char>(text[start]))) {
          ++i;
          continue;
        }
      }
      size_t k = i + 1;
      while (k < n && text[k] != c && text[k] != '\n') k += text[k] == '\\' ? 2 : 1;
      blank(i + 1, std::min(k, n));
      i = k + 1;
    } else {
      ++i;
    }
  }
  return out;
}

std::string Squeezed(const std::string& text) {
  std::string out;
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) out += c;
  return out;
}

// The function a brace opened by `head` begins, or "" when it begins none
// (a block, a lambda, a class, a namespace).
std::string FunctionOf(const std::string& head) {
  static const std::regex kBlock(R"(^\s*((public|private|protected)\s*:\s*)*(try|catch|if|else|for|while|switch|do|namespace|extern|class|struct|union|enum)\b)");
  static const std::regex kLambda(R"(\]\s*(\([^()]*(\([^()]*\)[^()]*)*\))?\s*(mutable|noexcept|->\s*[\w:<>,\s\*&]+)*\s*$)");
  static const std::regex kCall(R"((~?[A-Za-z_]\w*)\s*\()");
  static const std::set<std::string> kNotNames = {"__attribute__", "visibility", "alignas", "decltype", "noexcept",
                                                  "sizeof", "void", "int", "char", "bool", "operator"};
  if (std::regex_search(head, kBlock) || std::regex_search(head, kLambda)) return "";
  for (auto it = std::sregex_iterator(head.begin(), head.end(), kCall); it != std::sregex_iterator(); ++it) {
    const std::string name = (*it)[1];
    if (!kNotNames.contains(name)) return name;
  }
  return "";
}

// Every catch of everything in one source file, with its function.
std::vector<CatchAll> FindCatchAlls(const std::string& text) {
  static const std::regex kEverything(R"(^(\.\.\.|(const)?(std::)?exception(const)?&?\w*)$)");
  const std::string code = CodeOnly(text);
  std::vector<CatchAll> found;
  std::vector<std::string> heads;  // what opened each enclosing brace
  size_t headStart = 0;
  int parens = 0, line = 1;
  for (size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '\n') ++line;
    if (c == '(') ++parens;
    if (c == ')' && parens > 0) --parens;
    if (c == ';' && parens == 0) headStart = i + 1;
    if (c == '{') {
      heads.push_back(code.substr(headStart, i - headStart));
      headStart = i + 1;
    }
    if (c == '}') {
      if (!heads.empty()) heads.pop_back();
      headStart = i + 1;
    }
    if (code.compare(i, 5, "catch") != 0 || (i > 0 && IsIdentChar(code[i - 1])) ||
        (i + 5 < code.size() && IsIdentChar(code[i + 5])))
      continue;
    size_t open = i + 5;
    while (open < code.size() && std::isspace(static_cast<unsigned char>(code[open]))) ++open;
    if (open >= code.size() || code[open] != '(') continue;
    const size_t close = code.find(')', open);
    if (close == std::string::npos) break;
    if (!std::regex_match(Squeezed(code.substr(open + 1, close - open - 1)), kEverything)) continue;
    CatchAll a{line, ""};
    for (auto h = heads.rbegin(); h != heads.rend() && a.function.empty(); ++h) a.function = FunctionOf(*h);
    found.push_back(a);
  }
  return found;
}

bool IsAllowed(const std::string& file, const CatchAll& a) {
  if (a.function.starts_with("~")) return true;
  for (const Allowed& allowed : kAllowed)
    if (file == allowed.file && a.function == allowed.function) return true;
  return false;
}

TEST(CatchAlls, StandOnlyInTheHandlerTheLibrariesEntryPointsAndDestructors) {
  const fs::path source = t::SourceDir();
  std::string stray;
  std::set<std::pair<std::string, std::string>> seen;
  for (const char* folder : kSourceFolders)
    for (const auto& e : fs::recursive_directory_iterator(source / folder)) {
      const auto ext = e.path().extension();
      if (!e.is_regular_file() || (ext != ".h" && ext != ".cpp" && ext != ".c")) continue;
      const std::string file = fs::relative(e.path(), source).generic_string();
      const auto bytes = t::ReadFileBytes(e.path());
      for (const CatchAll& a : FindCatchAlls(std::string(bytes.begin(), bytes.end()))) {
        seen.insert({file, a.function});
        if (!IsAllowed(file, a))
          stray += file + ":" + std::to_string(a.line) + " in " + (a.function.empty() ? "?" : a.function) + "\n";
      }
    }
  EXPECT_TRUE(stray.empty()) << "catch-alls outside the handler, the libraries' C entry points and destructors "
                                "(catch what the calls throw, EStreamError or EBadData, and let the rest go on "
                                "to the handler):\n"
                             << stray;
  // The list says what is there: an entry whose catch is gone goes too.
  for (const Allowed& allowed : kAllowed)
    EXPECT_TRUE(seen.contains({allowed.file, allowed.function}))
        << allowed.file << " " << allowed.function << " holds no catch-all any more: remove it from kAllowed";
  EXPECT_TRUE(seen.contains({"foundation/kSysUtil.h", "~TScopeExit"}));  // the walk found the tree
}

// The reading itself: which catches count, and where it places them.
TEST(CatchAlls, TheCheckTellsFunctionsDestructorsAndLambdasApart) {
  const std::string text = R"src(
// catch (...) in a comment, and "catch (...)" in a text, are none.
const char* kText = "catch (const std::exception&) {";
const char kBrace = '{';
const int kBig = 70'000;
namespace vt {
class TKeeper {
 public:
  ~TKeeper() {
    try {
      Store();
    } catch (...) {
    }
  }
};
int32_t TReader::Load(const std::string& name) {
  try {
    return Read(name);
  } catch (const EStreamError&) {
    return 1;
  }
  for (int i = 0; i < 2; ++i) {
    try {
      Step(i);
    } catch (const std::exception &e) {
      Say(e.what());
    }
  }
  return 0;
}
std::exception_ptr RunCatchingAll(const std::function<void()>& body) {
  auto run = [&](int) -> bool {
    try { body(); } catch (...) { return false; }
    return true;
  };
  return run(0) ? nullptr : std::current_exception();
}
}  // namespace vt
)src";
  const auto found = FindCatchAlls(text);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].function, "~TKeeper");
  EXPECT_EQ(found[1].function, "Load");
  EXPECT_EQ(found[1].line, 25);
  EXPECT_EQ(found[2].function, "RunCatchingAll");  // a lambda's catch is its function's
  EXPECT_TRUE(IsAllowed("x.cpp", found[0]));
  EXPECT_FALSE(IsAllowed("x.cpp", found[1]));
  EXPECT_FALSE(IsAllowed("x.cpp", found[2]));
  EXPECT_TRUE(IsAllowed("foundation/kProgressApi.cpp", found[2]));
}

}  // namespace
