/*
 * Holds the lookup tables and text helpers that the identifier's rules share. A type key such as
 * "doc/%" is found in a description table that is sorted once, case-insensitively, on first use;
 * ReplacePlaceholder then fills any "%d" or "%m" left in the description. Titles become proposed
 * file names through CleanFileName. HTML text is decoded through DecodeHtmlEntities and the sorted
 * entity list. A version resource is scanned for its fixed block and for its OriginalFilename and
 * InternalName strings, which ClassifyFileName grades and PickVersionName chooses between.
 */
#include "ident/IdentUtils.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "ident/kStrUtils.h"

namespace ident {

namespace {

struct TypeName {
  std::string_view key, description;
};

// "%d" is a version number that the rule formats in; "%m" the text-encoding note.
constexpr TypeName kTypeNames[] = {
    {"abd", "Quicken Address Book"},
    {"ace", "ACE Compressed Archive"},
    {"arj", "ARJ Compressed Archive"},
    {"asf", "Advanced Streaming Format Media"},
    {"avi", "AVI Video Clip"},
    {"bmp", "Windows Bitmap Picture"},
    {"cab", "Microsoft Cabinet Archive"},
    {"chm", "Compiled HTML Help File"},
    {"doc/old", "Microsoft Word Document"},
    {"doc/%", "Microsoft Word %d.0 Document"},
    {"doc/w2", "Microsoft WinWord 2.0 Document"},
    {"dot/%", "Microsoft Word %d.0 Document Template"},
    {"dot/w2", "Microsoft WinWord 2.0 Document Template"},
    {"eml", "Outlook Express Mail Message"},
    {"emf", "Enhanced Windows Metafile"},
    {"gif", "GIF Picture"},
    {"gz", "GZIP Compressed File"},
    {"hlp", "Windows Help File"},
    {"html", "HTML Document%m"},
    {"ico", "Windows Icon"},
    {"inf", "Windows Setup Information"},
    {"jpeg", "JPEG Picture"},
    {"mp2", "MPEG Layer II Audio"},
    {"mp3", "MPEG Layer III Audio"},
    {"mpeg", "MPEG Video"},
    {"ole2/unk", "Microsoft Office document"},
    {"pdf", "Adobe Acrobat Document"},
    {"png", "Portable Network Graphics"},
    {"ppt/old", "Microsoft PowerPoint Presentation"},
    {"ppt/%", "Microsoft PowerPoint %d.0 Presentation"},
    {"psd", "Adobe Photoshop Picture"},
    {"qdf", "Quicken Data File"},
    {"qel", "Quicken Electronic List"},
    {"qsd", "Quicken Security Data"},
    {"rar/unk", "RAR Compressed Archive"},
    {"rar/2", "RAR 2.x Compressed Archive"},
    {"rar/3", "RAR 3.x Compressed Archive"},
    {"rtf", "Rich Text Format Document"},
    {"swf", "Shockwave Flash Movie"},
    {"tiff", "TIFF Picture"},
    {"txt/unk", "General Text"},
    {"txt/dos", "General MS-DOS-style Text"},
    {"txt/mac", "General MacOS-style Text"},
    {"txt/unix", "General UNIX-style Text"},
    {"vob", "DVD Video Object"},
    {"wav", "Wave Sound"},
    {"wiz/%", "Microsoft Word %d.0 Wizard"},
    {"wma", "Windows Media Audio"},
    {"wmf", "Windows Metafile"},
    {"wmv", "Windows Media Video"},
    {"xhtml", "XML-formatted HTML Document%m"},
    {"xls/old", "Microsoft Excel Worksheet"},
    {"xls/%", "Microsoft Excel %d.0 Worksheet"},
    {"xlt/%", "Microsoft Excel %d.0 Worksheet Template"},
    {"xml", "XML Document%m"},
    {"zip", "ZIP Compressed Archive"},
    {"acm/pe", "Audio Compression Manager Driver"},
    {"api/pe", "Adobe Acrobat Plug-in"},
    {"ax/pe", "DirectShow Filter"},
    {"bpl/pe", "Borland Package Library"},
    {"cnv/pe", "Microsoft Word Text Converter"},
    {"cpl/pe", "Control Panel Extension"},
    {"dll/ne", "16 bit Windows Dynamic Link Library"},
    {"dll/nt", "Windows NT Native Dynamic Link Library"},
    {"dll/peu", "Dynamic Link Library"},
    {"dll/w32", "32 bit Windows Dynamic Link Library"},
    {"dpl/pe", "Delphi Package Library"},
    {"drv/ne", "16 bit Windows Device Driver"},
    {"drv/pe", "32 bit Windows Device Driver"},
    {"exe/dos", "MS-DOS Executable"},
    {"exe/ne", "16 bit Windows Application"},
    {"exe/nt", "Windows NT Native Application"},
    {"exe/os2c", "OS/2 Console Application"},
    {"exe/peu", "Windows Application"},
    {"exe/posx", "POSIX Console Application"},
    {"exe/w32c", "32 bit Windows Console Application"},
    {"exe/w32g", "32 bit Windows GUI Application"},
    {"flt/pe", "Graphics Import Filter"},
    {"fon/ne", "Windows Font"},
    {"mpd/pe", "Windows Mini-Port Driver"},
    {"ocx/pe", "ActiveX Control"},
    {"pci/pe", "PCI Bus Driver Library"},
    {"rll/pe", "Resource Library"},
    {"scr/pe", "Windows Screen Saver"},
    {"sys/nt", "Windows NT Native Driver"},
    {"sys/pe", "Windows Device Driver"},
    {"sys/peu", "Windows Kernel Driver"},
    {"sys/w32", "32 bit Windows System Library"},
    {"tlb/pe", "Type Library"},
    {"tsp/pe", "Telephony Service Provider"},
    {"vwp/pe", "Audio Player Plug-in"},
    {"wpc/pe", "WordPad Text Converter"},
    {"xll/pe", "Microsoft Excel Add-in"},
    {"vxd/386", "32 bit Windows Virtual Device Driver"},
    {"vxd/dos", "32 bit MS-DOS - DOS4GW Application"},
    {"vxd/ne", "16 bit Windows Virtual Device Driver"},
    {"vxd/os2", "OS/2 Virtual Device Driver"},
    {"vxd/win", "Windows Virtual Device Driver"},
    {"refused/short", "File is too short to proceed"},
    {"refused/unrec", "Unable to recognise file type"},
};
// The count must match kTypeNameCount, so adding or removing a row here means changing that
// constant too.
static_assert(std::size(kTypeNames) == kTypeNameCount);

// The order of the upper-cased texts, compared as unsigned bytes, as
// std::string compares them; no copies (the lookup runs for every file).
bool LessNoCase(std::string_view a, std::string_view b) {
  // Upper-cases ASCII only, then compares as unsigned bytes, and a prefix sorts first. Example:
  // "doc/%" sorts before "DOC/old", since '%' is 0x25 and 'O' is 0x4F.
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const uint8_t x = uint8_t(UpperAsciiChar(a[i])), y = uint8_t(UpperAsciiChar(b[i]));
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

// The function-local static is built once, on the first call, with thread-safe initialisation.
// LookupTypeName's binary search is valid only because this sort uses the same LessNoCase order.
const std::vector<TypeName>& SortedTypeNames() {
  static const std::vector<TypeName> sorted = [] {
    std::vector<TypeName> v(std::begin(kTypeNames), std::end(kTypeNames));
    std::sort(v.begin(), v.end(),
              [](const TypeName& a, const TypeName& b) { return LessNoCase(a.key, b.key); });
    return v;
  }();
  return sorted;
}

struct Entity {
  std::string_view name, replacement;
};

// HTML 4.01 character entities (Latin-1, symbols and Greek, special). A
// replacement of " " stands for the entities without a visible one.
constexpr Entity kEntities[] = {
    // Latin-1 symbols
    {"nbsp", " "}, {"iexcl", "!"}, {"cent", "c"}, {"pound", "f"}, {"curren", "o"},
    {"yen", "Y"}, {"brvbar", "I"}, {"sect", "$"}, {"uml", "~"}, {"copy", "(c)"},
    {"ordf", " "}, {"laquo", "<<"}, {"not", "-"}, {"shy", " "}, {"reg", "(R)"},
    {"macr", "-"}, {"deg", "o"}, {"plusmn", "+-"}, {"sup2", "^2"}, {"sup3", "^3"},
    {"acute", "'"}, {"micro", "u"}, {"para", " "}, {"middot", "*"}, {"cedil", ","},
    {"sup1", "1"}, {"ordm", "o"}, {"raquo", ">>"}, {"frac14", "1/4"}, {"frac12", "1/2"},
    {"frac34", "3/4"}, {"iquest", "?"},
    // Latin-1 letters: the base letter
    {"Agrave", "A"}, {"Aacute", "A"}, {"Acirc", "A"}, {"Atilde", "A"}, {"Auml", "A"},
    {"Aring", "A"}, {"AElig", "AE"}, {"Ccedil", "C"}, {"Egrave", "E"}, {"Eacute", "E"},
    {"Ecirc", "E"}, {"Euml", "E"}, {"Igrave", "I"}, {"Iacute", "I"}, {"Icirc", "I"},
    {"Iuml", "I"}, {"ETH", "E"}, {"Ntilde", "N"}, {"Ograve", "O"}, {"Oacute", "O"},
    {"Ocirc", "O"}, {"Otilde", "O"}, {"Ouml", "O"}, {"times", "x"}, {"Oslash", "O"},
    {"Ugrave", "U"}, {"Uacute", "U"}, {"Ucirc", "U"}, {"Uuml", "U"}, {"Yacute", "Y"},
    {"THORN", "P"}, {"szlig", "B"}, {"agrave", "a"}, {"aacute", "a"}, {"acirc", "a"},
    {"atilde", "a"}, {"auml", "a"}, {"aring", "a"}, {"aelig", "ae"}, {"ccedil", "c"},
    {"egrave", "e"}, {"eacute", "e"}, {"ecirc", "e"}, {"euml", "e"}, {"igrave", "i"},
    {"iacute", "i"}, {"icirc", "i"}, {"iuml", "i"}, {"eth", "o"}, {"ntilde", "n"},
    {"ograve", "o"}, {"oacute", "o"}, {"ocirc", "o"}, {"otilde", "o"}, {"ouml", "o"},
    {"divide", "-"}, {"oslash", "o"}, {"ugrave", "u"}, {"uacute", "u"}, {"ucirc", "u"},
    {"uuml", "u"}, {"yacute", "y"}, {"thorn", "r"}, {"yuml", "y"},
    // Greek
    {"Alpha", "A"}, {"Beta", "B"}, {"Gamma", "G"}, {"Delta", "D"}, {"Epsilon", "E"},
    {"Zeta", "Z"}, {"Eta", "E"}, {"Theta", "T"}, {"Iota", "I"}, {"Kappa", "K"},
    {"Lambda", "L"}, {"Mu", "M"}, {"Nu", "N"}, {"Xi", "X"}, {"Omicron", "O"},
    {"Pi", "P"}, {"Rho", "R"}, {"Sigma", "S"}, {"Tau", "T"}, {"Upsilon", "U"},
    {"Phi", "P"}, {"Chi", "C"}, {"Psi", "P"}, {"Omega", "O"}, {"alpha", "a"},
    {"beta", "b"}, {"gamma", "g"}, {"delta", "d"}, {"epsilon", "e"}, {"zeta", "z"},
    {"eta", "e"}, {"theta", "t"}, {"iota", "i"}, {"kappa", "k"}, {"lambda", "l"},
    {"mu", "m"}, {"nu", "n"}, {"xi", "x"}, {"omicron", "o"}, {"pi", "p"},
    {"rho", "r"}, {"sigmaf", "s"}, {"sigma", "s"}, {"tau", "t"}, {"upsilon", "u"},
    {"phi", "p"}, {"chi", "c"}, {"psi", "p"}, {"omega", "o"}, {"thetasym", "t"},
    {"upsih", "u"}, {"piv", "p"},
    // Symbols
    {"fnof", "f"}, {"bull", "."}, {"hellip", "..."}, {"prime", "'"}, {"Prime", "'"},
    {"oline", " "}, {"frasl", "/"}, {"weierp", "P"}, {"image", "I"}, {"real", "R"},
    {"trade", "tm"}, {"alefsym", " "}, {"larr", "<-"}, {"uarr", " "}, {"rarr", "->"},
    {"darr", " "}, {"harr", "<->"}, {"crarr", " "}, {"lArr", "<<-"}, {"uArr", " "},
    {"rArr", "->>"}, {"dArr", " "}, {"hArr", "<->"}, {"forall", " "}, {"part", " "},
    {"exist", " "}, {"empty", " "}, {"nabla", " "}, {"isin", " "}, {"notin", "-"},
    {"ni", " "}, {"prod", " "}, {"sum", " "}, {"minus", " "}, {"lowast", " "},
    {"radic", " "}, {"prop", " "}, {"infin", " "}, {"ang", " "}, {"and", " "},
    {"or", " "}, {"cap", " "}, {"cup", " "}, {"int", " "}, {"there4", " "},
    {"sim", " "}, {"cong", " "}, {"asymp", " "}, {"ne", " "}, {"equiv", " "},
    {"le", " "}, {"ge", " "}, {"sub", " "}, {"sup", " "}, {"nsub", " "},
    {"sube", " "}, {"supe", " "}, {"oplus", " "}, {"otimes", " "}, {"perp", " "},
    {"sdot", " "}, {"lceil", " "}, {"rceil", " "}, {"lfloor", " "}, {"rfloor", " "},
    {"lang", " "}, {"rang", " "}, {"loz", " "}, {"spades", " "}, {"clubs", " "},
    {"hearts", " "}, {"diams", " "},
    // Special
    {"quot", "\""}, {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"OElig", "OE"},
    {"oelig", "oe"}, {"Scaron", " "}, {"scaron", " "}, {"Yuml", " "}, {"circ", "o"},
    {"tilde", "~"}, {"ensp", " "}, {"emsp", " "}, {"thinsp", " "}, {"zwnj", ""},
    {"zwj", ""}, {"lrm", " "}, {"rlm", " "}, {"ndash", "-"}, {"mdash", "-"},
    {"lsquo", "\""}, {"rsquo", "\""}, {"sbquo", "\""}, {"ldquo", "\""}, {"rdquo", "\""},
    {"bdquo", "\""}, {"dagger", " "}, {"Dagger", " "}, {"permil", "pm"}, {"lsaquo", "\""},
    {"rsaquo", "\""}, {"euro", "C"},
};
// The count must match kHtmlEntityCount, so adding or removing an entity means changing that
// constant too.
static_assert(std::size(kEntities) == kHtmlEntityCount);

// Sorted case-sensitively because some names differ only by case, such as "Agrave" and "agrave" or
// "lArr" and "larr". Lookup searches with the same operator<.
const std::vector<Entity>& SortedEntities() {
  static const std::vector<Entity> sorted = [] {
    std::vector<Entity> v(std::begin(kEntities), std::end(kEntities));
    std::sort(v.begin(), v.end(), [](const Entity& a, const Entity& b) { return a.name < b.name; });
    return v;
  }();
  return sorted;
}

bool IsAsciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A result of -1 marks a character that is not a hexadecimal digit, which ends a number.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Enough digits for any character number, leading zeros included; the rest
// of a longer run is left as text.
constexpr size_t kMaxReferenceDigits = 10;

// A numeric reference starting at text[pos] (just after "&#"). Returns the
// number of characters consumed, 0 when it is not one.
size_t DecodeNumericReference(std::string_view text, size_t pos, std::string& out) {
  // Example: for "&#x41;", pos is at 'x', so the base is 16 and the digits 4 and 1 give 65.
  // Cp1252Char(65) is appended as UTF-8, the ';' is taken, and 4 is returned.
  size_t i = pos;
  int base = 10;
  if (i < text.size() && (text[i] == 'x' || text[i] == 'X')) {
    base = 16;
    ++i;
  }
  uint64_t value = 0;
  size_t digits = 0;
  // The digit cap also keeps value within 64 bits, since ten hexadecimal digits are at most 2^40.
  while (i < text.size() && digits < kMaxReferenceDigits) {
    const int d = base == 16 ? HexValue(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
    if (d < 0) break;
    value = value * uint64_t(base) + uint64_t(d);
    ++digits;
    ++i;
  }
  // With no digits, or a value of 0, the result is 0; the caller then writes the "&" back, so the
  // text stays as it was.
  if (digits == 0 || value == 0) return 0;
  // Values of 255 and above are consumed but produce no output.
  if (value <= 254) AppendUtf8(out, Cp1252Char(uint8_t(value)));  // a character of the legacy code page
  if (i < text.size() && text[i] == ';') ++i;
  return i - pos;
}

}  // namespace

// Drops one leading ".", then runs a binary search in the sorted table followed by a
// case-insensitive equality check, so ".PDF" finds "pdf". On a miss, description is left empty and
// false is returned.
bool LookupTypeName(std::string_view key, std::string& description) {
  description.clear();
  if (!key.empty() && key.front() == '.') key.remove_prefix(1);
  const auto& v = SortedTypeNames();
  const auto it = std::lower_bound(v.begin(), v.end(), key, [](const TypeName& t, std::string_view k) {
    return LessNoCase(t.key, k);
  });
  if (it == v.end() || !SameTextAscii(it->key, key)) return false;
  description = std::string(it->description);
  return true;
}

// Returns the 1-based position of the last dot, or size + 1 when there is none, so BaseName's "-
// 1" covers both cases: "a.b.txt" gives 4 and base "a.b", while "readme" gives 7 and the whole
// text.
size_t LastDotPos(std::string_view text) {
  const size_t p = text.rfind('.');
  return p == std::string_view::npos ? text.size() + 1 : p + 1;
}

std::string BaseName(std::string_view text) {
  return std::string(text.substr(0, LastDotPos(text) - 1));
}

void CleanFileName(std::string& text) {
  // Works on code points, so cutting and the alphanumeric tests never split a UTF-8 sequence.
  std::u32string s = DecodeUtf8(TrimText(text));
  std::u32string r;
  r.reserve(s.size());
  for (char32_t c : s) {
    // Path separators and characters a file name cannot hold are replaced by near look-alikes or
    // dropped.
    switch (c) {
      case '/': r += U'-'; break;
      case '\\': r += U'_'; break;
      case ':': r += U' '; break;
      case '"': r += U'\''; break;
      case '*': case '?': case '<': case '>': case '|': break;
      default: r += c;
    }
  }
  // Long titles are cut at a word boundary between characters 32 and 48.
  if (r.size() > 48) {
    size_t cut = 48;
    // Searches back from position 48 to 32 for a non-alphanumeric character and cuts before it; if
    // none is found, the cut stays at 48. Example: 60 characters with a space as the 41st are cut
    // to 40.
    for (size_t i = 48; i >= 32; --i) {
      if (!IsCharAlphaNumeric(r[i - 1])) {
        cut = i - 1;
        break;
      }
    }
    r.resize(cut);
  }
  // Trailing punctuation and spaces are removed, but a closing bracket stays, so "Title (2)" keeps
  // its ")".
  while (!r.empty() && !IsCharAlphaNumeric(r.back()) && r.back() != U')' && r.back() != U'}' &&
         r.back() != U']')
    r.pop_back();
  // Leading spaces can come from the replacements, such as a ':' at the start turned into ' '.
  size_t lead = 0;
  while (lead < r.size() && r[lead] == U' ') ++lead;
  text = EncodeUtf8(std::u32string_view(r).substr(lead));
}

std::string DecodeHtmlEntities(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  const auto& entities = THtmlEntityList::Instance();
  while (true) {
    const size_t amp = s.find('&', pos);
    // An "&" among the last two characters is never decoded; the rest of the text is copied as it
    // stands.
    if (amp == std::string_view::npos || amp + 2 >= s.size()) {
      out.append(s.substr(pos));
      break;
    }
    out.append(s.substr(pos, amp - pos));
    pos = amp + 1;
    if (s[pos] == '#') {
      const size_t used = DecodeNumericReference(s, pos + 1, out);
      if (used > 0) {
        pos += 1 + used;
        continue;
      }
    } else {
      // A name is up to seven ASCII letters or digits, matched case-sensitively. The ';' after it
      // is optional, so "&amp" and "&amp;" both give "&".
      size_t n = 0;
      while (pos + n < s.size() && n < 7 && IsAsciiAlnum(s[pos + n])) ++n;
      std::string replacement;
      if (n > 0 && entities.Lookup(s.substr(pos, n), replacement)) {
        out += replacement;
        pos += n;
        if (pos < s.size() && s[pos] == ';') ++pos;
        continue;
      }
    }
    // Not a reference: the "&" is written back and pos stays just after it, so the following text
    // is copied on the next round.
    out += '&';
  }
  return out;
}

// Only the first "%" counts: when the letter after it differs, the text is returned unchanged even
// if a later "%" would match. Example: "Microsoft Word %d.0 Document" with 'd' and "6" gives
// "Microsoft Word 6.0 Document".
std::string ReplacePlaceholder(std::string_view description, char letter, std::string_view text) {
  const size_t p = description.find('%');
  if (p == std::string_view::npos || p + 1 >= description.size() || description[p + 1] != letter)
    return std::string(description);
  std::string r(description.substr(0, p));
  r += text;
  r += description.substr(p + 2);
  return r;
}

// Calls SortedEntities so the sorted table is built when the list is first taken, rather than on
// its first lookup.
const THtmlEntityList& THtmlEntityList::Instance() {
  static const THtmlEntityList list;
  SortedEntities();
  return list;
}

bool THtmlEntityList::Lookup(std::string_view name, std::string& replacement) const {
  const auto& v = SortedEntities();
  const auto it = std::lower_bound(v.begin(), v.end(), name,
                                   [](const Entity& e, std::string_view n) { return e.name < n; });
  if (it == v.end() || it->name != name) {
    replacement.clear();
    return false;
  }
  // The replacement is cut to three bytes; every row of kEntities already fits within that.
  replacement = std::string(it->replacement.substr(0, 3));
  return true;
}

size_t THtmlEntityList::Count() const { return SortedEntities().size(); }

}  // namespace ident

namespace ident {

// Splits the value into its high and low 16 bits. With a high half of 1, the low half picks the
// kind: 0 gives 1, 1 gives 4, 2 gives 2, 3 gives 3 and 4 gives 5. High halves 2, 3 and 4 give 2, 3
// and 6 whatever the low half is, and anything else gives 0. Example: 0x00010004 gives 5.
int32_t OSKindFromFileOS(uint32_t fileOS) {
  const uint32_t high = fileOS >> 16, low = fileOS & 0xFFFF;
  if (high == 1) {
    switch (low) {
      case 0: return 1;
      case 1: return 4;
      case 2: return 2;
      case 3: return 3;
      case 4: return 5;
      default: return 0;
    }
  }
  if (high == 2) return 2;
  if (high == 3) return 3;
  if (high == 4) return 6;
  return 0;
}

namespace {

// Returns 0 for control bytes, DEL and the characters a file name cannot hold. Returns 4 for bytes
// above 127, space and punctuation that are allowed but keep a name out of class 2. Returns 8 for
// letters, digits, '.' and everything else.
int CharClass(uint8_t c) {
  if (c < 32 || c == 127 || c == '"' || c == '*' || c == '/' || c == ':' || c == '<' || c == '>' ||
      c == '?' || c == '\\' || c == '|')
    return 0;
  if (c >= 128 || c == ' ' || c == '+' || c == ',' || c == ';' || c == '=' || c == '@' || c == '[' ||
      c == ']' || c == '`' || c == '{' || c == '}')
    return 4;
  return 8;
}

}  // namespace

// Returns 0 for an empty name, a class-0 character, or a dot at the very start or end. Returns 2
// when every character is class 8, with at most 8 characters before a single dot and at most 3
// after it (or at most 8 with no dot); otherwise returns 1. ext gets the lower-cased last dot and
// what follows whenever that part is 1 to 3 characters, even for class 1. Examples: "SETUP.EXE"
// gives 2 and ".exe"; "My File.txt" gives 1 and ".txt".
int ClassifyFileName(const std::string& name, std::string& ext) {
  ext.clear();
  if (name.empty()) return 0;
  bool all8 = true;
  for (char c : name) {
    const int k = CharClass(uint8_t(c));
    if (k == 0) return 0;
    if (k != 8) all8 = false;
  }
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return all8 && name.size() <= 8 ? 2 : 1;
  if (dot == 0 || dot == name.size() - 1) return 0;
  const size_t after = name.size() - dot - 1;
  if (after <= 3) ext = LowerAscii(name.substr(dot));
  const bool oneDot = name.find('.') == dot;
  return all8 && dot + 1 <= 9 && after <= 3 && oneDot ? 2 : 1;
}

void ClassifyVersionNames(TSimpleFileVersionInfo& info) {
  info.OriginalClass = ClassifyFileName(info.OriginalFilename, info.OriginalExt);
  info.InternalClass = ClassifyFileName(info.InternalName, info.InternalExt);
}

// Prefers the original file name when it has an extension, then the internal name; name is then
// the base and ext the extension. Without either, the name of higher class is taken whole with no
// extension, the original winning a tie, and 0 is returned when both are invalid. Example: an
// empty original and an internal "setup" give "setup", no extension, class 2.
int PickVersionName(const TSimpleFileVersionInfo& info, std::string& name, std::string& ext) {
  name.clear();
  ext.clear();
  if (info.OriginalClass > 0 && !info.OriginalExt.empty()) {
    name = BaseName(info.OriginalFilename);
    ext = info.OriginalExt;
    return info.OriginalClass;
  }
  if (info.InternalClass > 0 && !info.InternalExt.empty()) {
    name = BaseName(info.InternalName);
    ext = info.InternalExt;
    return info.InternalClass;
  }
  if (info.OriginalClass == 0 && info.InternalClass == 0) return 0;
  if (info.OriginalClass >= info.InternalClass) {
    name = info.OriginalFilename;
    return info.OriginalClass;
  }
  name = info.InternalName;
  return info.InternalClass;
}

namespace {

// A zero-terminated string at `pos`; the position moves past its terminator.
bool ZString(const std::vector<uint8_t>& b, size_t& pos, std::string& s) {
  // Without a zero before the buffer ends, returns false with pos at the end and s holding the
  // bytes seen.
  s.clear();
  while (pos < b.size() && b[pos] != 0) s += char(b[pos++]);
  if (pos >= b.size()) return false;
  ++pos;
  return true;
}

// Finds the key followed by a zero byte at or after start, skips up to four zero bytes of padding,
// and reads the value up to its zero. A missing key or an unterminated value gives an empty
// string. The value is trimmed on the right and converted from the legacy code page to UTF-8.
std::string ScanString(const std::vector<uint8_t>& b, size_t start, const std::string& key) {
  const std::string needle = key + std::string(1, '\0');
  // start is clamped to the buffer size, so a start past the end searches nothing.
  const auto it = std::search(b.begin() + long(std::min(start, b.size())), b.end(), needle.begin(), needle.end());
  if (it == b.end()) return {};
  size_t pos = size_t(it - b.begin()) + needle.size();
  for (int i = 0; i < 4 && pos < b.size() && b[pos] == 0; ++i) ++pos;
  std::string value;
  if (!ZString(b, pos, value)) value.clear();
  return LegacyToUtf8(TrimRightText(value));
}

}  // namespace

// With leHeader, two leading names are skipped, each either a zero-terminated string or a $FF byte
// plus two more bytes. The second must be "VS_VERSION_INFO" unless it takes the $FF form. Six more
// bytes are then skipped, and a buffer too short for them fails.
bool ScanVersionResource(const std::vector<uint8_t>& b, bool leHeader, TSimpleFileVersionInfo& info) {
  size_t start = 0;
  if (leHeader) {
    std::string s;
    if (b.size() >= 3 && b[0] == 0xFF) {
      start = 3;
    } else if (!ZString(b, start, s)) {
      return false;
    }
    if (start < b.size() && b[start] == 0xFF) {
      start += 3;
    } else if (!ZString(b, start, s) || s != "VS_VERSION_INFO") {
      return false;
    }
    start += 6;
    if (start > b.size()) return false;
  }
  // The signature is searched over the whole buffer rather than from start, and only where at
  // least 56 bytes remain from its start, so offsets 32 and 36 after it always lie inside. When
  // found, the OS kind and file type are read and the string scan starts after the 52-byte block;
  // otherwise it starts at the header's end, or at 0.
  static const uint8_t kSig[4] = {0xBD, 0x04, 0xEF, 0xFE};
  if (b.size() > 52) {
    const auto it = std::search(b.begin(), b.end() - 52, std::begin(kSig), std::end(kSig));
    if (it != b.end() - 52) {
      const size_t p = size_t(it - b.begin());
      const auto le32 = [&](size_t o) {
        return uint32_t(b[o]) | uint32_t(b[o + 1]) << 8 | uint32_t(b[o + 2]) << 16 | uint32_t(b[o + 3]) << 24;
      };
      info.OSKind = OSKindFromFileOS(le32(p + 32));
      info.FileType = int32_t(le32(p + 36));
      start = p + 52;
    }
  }
  // Both names are searched from the same start, so their order in the resource does not matter.
  // True is returned even when neither is found, in which case both are classed 0.
  info.OriginalFilename = ScanString(b, start, "OriginalFilename");
  info.InternalName = ScanString(b, start, "InternalName");
  ClassifyVersionNames(info);
  return true;
}

}  // namespace ident
