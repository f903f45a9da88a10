// The type-name table, name cleaning and HTML character references.
#include <gtest/gtest.h>

#include "ident/IdentUtils.h"
#include "ident/kStrUtils.h"

namespace {

using namespace ident;

// The lookup ignores case and a leading dot, and it needs the whole key. A prefix such as
// "exe/w32" fails and leaves the output empty, and an empty key fails.
TEST(IdentUtils, TypeNameLookup) {
  std::string d;
  EXPECT_TRUE(LookupTypeName("exe/w32g", d));
  EXPECT_EQ(d, "32 bit Windows GUI Application");
  EXPECT_TRUE(LookupTypeName(".EXE/W32G", d));
  EXPECT_EQ(d, "32 bit Windows GUI Application");
  EXPECT_TRUE(LookupTypeName("refused/unrec", d));
  EXPECT_EQ(d, "Unable to recognise file type");
  EXPECT_FALSE(LookupTypeName("exe/w32", d));
  EXPECT_EQ(d, "");
  EXPECT_FALSE(LookupTypeName("", d));
}

TEST(IdentUtils, EveryKeyOfTheRulesHasADescription) {
  // The keys the rules and the dispatch produce; each must be in the table.
  for (const char* key :
       {"abd", "ace", "arj", "asf", "avi", "bmp", "cab", "chm", "doc/old", "doc/%", "doc/w2", "dot/%",
        "dot/w2", "eml", "emf", "gif", "gz", "hlp", "html", "ico", "inf", "jpeg", "mp2", "mp3", "mpeg",
        "ole2/unk", "pdf", "png", "ppt/old", "ppt/%", "psd", "qdf", "qel", "qsd", "rar/unk", "rar/2",
        "rar/3", "rtf", "swf", "tiff", "txt/unk", "txt/dos", "txt/mac", "txt/unix", "vob", "wav",
        "wiz/%", "wma", "wmf", "wmv", "xhtml", "xls/old", "xls/%", "xlt/%", "xml", "zip", "acm/pe",
        "api/pe", "ax/pe", "bpl/pe", "cnv/pe", "cpl/pe", "dll/ne", "dll/nt", "dll/peu", "dll/w32",
        "dpl/pe", "drv/ne", "drv/pe", "exe/dos", "exe/ne", "exe/nt", "exe/os2c", "exe/peu",
        "exe/posx", "exe/w32c", "exe/w32g", "flt/pe", "fon/ne", "mpd/pe", "ocx/pe", "pci/pe",
        "rll/pe", "scr/pe", "sys/nt", "sys/pe", "sys/peu", "sys/w32", "tlb/pe", "tsp/pe", "vwp/pe",
        "wpc/pe", "xll/pe", "vxd/386", "vxd/dos", "vxd/ne", "vxd/os2", "vxd/win", "refused/short",
        "refused/unrec"}) {
    std::string d;
    // Each key must resolve to a description that is not empty. A key missing from the table fails
    // under its own name.
    EXPECT_TRUE(LookupTypeName(key, d)) << key;
    EXPECT_FALSE(d.empty()) << key;
  }
}

struct CleanCase {
  std::string in, out;
};

class CleanFileNameTable : public testing::TestWithParam<CleanCase> {};

// CleanFileName edits the string in place.
TEST_P(CleanFileNameTable, Cleans) {
  std::string s = GetParam().in;
  CleanFileName(s);
  EXPECT_EQ(s, GetParam().out);
}

// ':' becomes a space, '/' becomes '-', '\' becomes '_' and '"' becomes a single quote. '*', '?',
// '<', '>' and '|' are dropped, and outer blanks are trimmed. Names are cut to 48 characters: the
// 51-character title cut at 48 ends in a space, which is then trimmed. Trailing dots and '!' go,
// while parentheses stay.
INSTANTIATE_TEST_SUITE_P(
    IdentUtils, CleanFileNameTable,
    testing::Values(
        CleanCase{"  Notes: a/b **draft?  ", "Notes  a-b draft"},
        CleanCase{"back\\slash \"quoted\" <x>|y", "back_slash 'quoted' xy"},
        CleanCase{"Minutes of the meeting held on the first day of May", "Minutes of the meeting held on the first day of"},
        CleanCase{std::string(60, 'a'), std::string(48, 'a')},
        CleanCase{"Budget (draft)", "Budget (draft)"},
        CleanCase{"Chapter one...", "Chapter one"},
        CleanCase{"\t\r\n", ""},
        // Letters of other scripts are letters: a Cyrillic title keeps its end.
        CleanCase{"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82!", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"}));

TEST(IdentUtils, CleanCutsCountCharactersNotBytes) {
  // 50 two-byte letters: cut after the 48th letter, never inside one.
  std::string s;
  for (int i = 0; i < 50; ++i) s += "\xC3\xA9";
  CleanFileName(s);
  // 48 letters of two bytes each give 96 bytes, and the result is still valid UTF-8.
  EXPECT_EQ(s.size(), 96u);
  EXPECT_TRUE(IsValidUtf8(s));
}

struct EntityCase {
  std::string in, out;
};

class HtmlEntityTable : public testing::TestWithParam<EntityCase> {};

TEST_P(HtmlEntityTable, Decodes) { EXPECT_EQ(DecodeHtmlEntities(GetParam().in), GetParam().out); }

INSTANTIATE_TEST_SUITE_P(
    IdentUtils, HtmlEntityTable,
    testing::Values(EntityCase{"Tom &amp; Jerry", "Tom & Jerry"},
                    EntityCase{"&#65;&#x41;&#X42", "AAB"},
                    EntityCase{"x&#300;y", "xy"},
                    EntityCase{"&bogus; stays", "&bogus; stays"},
                    EntityCase{"&copy 2004", "(c) 2004"},
                    EntityCase{"&thetasym;", "&thetasym;"},
                    EntityCase{"&Iuml;&Igrave;&iacute;&AElig;", "IIiAE"},
                    EntityCase{"&Alpha;&omega;&zwnj;&nbsp;&hellip;", "Ao ..."},
                    EntityCase{"&AMP;", "&AMP;"},
                    EntityCase{"&#233;t&eacute;", "\xC3\xA9t" "e"},
                    EntityCase{"&#0;&#;", "&#0;&#;"},
                    EntityCase{"ends with &a", "ends with &a"},
                    // A run of digits longer than any character number is not read whole.
                    EntityCase{"&#0000000065;", "A"},
                    EntityCase{"&#000000000065;", "&#000000000065;"},
                    EntityCase{"&#" + std::string(26, '9') + ";", std::string(16, '9') + ";"}));

TEST(IdentUtils, EntityListIsHtml401) {
  const auto& list = THtmlEntityList::Instance();
  // The list holds 252 names, and the lookup tells case apart, so "rArr" and "rarr" give different
  // results. "apos" is not in the list.
  EXPECT_EQ(list.Count(), 252u);
  std::string r;
  EXPECT_TRUE(list.Lookup("frac34", r));
  EXPECT_EQ(r, "3/4");
  EXPECT_TRUE(list.Lookup("rArr", r));
  EXPECT_EQ(r, "->>");
  EXPECT_TRUE(list.Lookup("rarr", r));
  EXPECT_EQ(r, "->");
  EXPECT_FALSE(list.Lookup("apos", r));
}

TEST(IdentUtils, DotHelpers) {
  // The results are 1-based: the dot at index 3 of "a.b.c" gives 4. A name without a dot gives its
  // length plus one, 4 for "abc".
  EXPECT_EQ(LastDotPos("a.b.c"), 4u);
  EXPECT_EQ(LastDotPos("abc"), 4u);
  // BaseName strips only the last extension and leaves a name without a dot whole.
  EXPECT_EQ(BaseName("a.b.c"), "a.b");
  EXPECT_EQ(BaseName("abc"), "abc");
}

TEST(IdentUtils, LegacyTextIsUtf8WhenValidElseWindows1252) {
  // Valid UTF-8 passes through. Otherwise each byte is read as Windows-1252, so 0xE9 and 0x80
  // become two- and three-byte sequences.
  EXPECT_EQ(LegacyToUtf8("caf\xC3\xA9"), "caf\xC3\xA9");
  EXPECT_EQ(LegacyToUtf8("caf\xE9 \x80"), "caf\xC3\xA9 \xE2\x82\xAC");
  // An encoded surrogate and an overlong form both make a string invalid.
  EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));  // a surrogate
  EXPECT_FALSE(IsValidUtf8("\xC0\xAF"));      // overlong
  EXPECT_TRUE(IsCharAlphaNumeric(U'\u00E9'));
  EXPECT_TRUE(IsCharAlphaNumeric(U'\u4E2D'));
  EXPECT_FALSE(IsCharAlphaNumeric(U'\u00D7'));  // multiplication sign
  EXPECT_FALSE(IsCharAlphaNumeric(U'-'));
}

}  // namespace
