#include "ident/iden_HTM.h"

#include <string>

#include "ident/IdentMain.h"
#include "ident/IdentUtils.h"
#include "ident/kStrUtils.h"

namespace ident {

namespace {

// Characters of a markup text with runs of white space read as one blank.
class TMarkupReader {
 public:
  explicit TMarkupReader(TkTextStream& text) : fText(text) {}

  char Next() {
    while (true) {
      uint8_t c = fText.ReadChar();
      if (fText.AtEnd) return 0;
      if (c == '\t' || c == '\r' || c == '\n') c = ' ';
      if (c == ' ' && fLastBlank) continue;
      fLastBlank = c == ' ';
      return char(c);
    }
  }

  bool AtEnd() const { return fText.AtEnd; }

  // The next tag's text after "<", up to and including the first blank or
  // ">", or up to "!--". False when the next non-blank character is not "<".
  bool NextTag(bool upper, std::string& tag) {
    tag.clear();
    char c = Next();
    while (c == ' ') c = Next();
    if (c != '<') return false;
    while (true) {
      c = Next();
      if (c == 0) break;
      tag += upper && c >= 'a' && c <= 'z' ? char(c - 32) : c;
      if (c == ' ' || c == '>' || tag == "!--") break;
    }
    return true;
  }

  // The next word, upper-cased, up to and including a blank or ">".
  std::string NextWord() {
    std::string w;
    char c = Next();
    while (c == ' ') c = Next();
    while (c != 0) {
      w += c >= 'a' && c <= 'z' ? char(c - 32) : c;
      if (c == ' ' || c == '>') break;
      c = Next();
    }
    return w;
  }

  void SkipTo(char end) {
    char c;
    do c = Next();
    while (c != 0 && c != end);
  }

  bool Find(const std::string& s, bool ignoreCase) {
    fLastBlank = false;
    return fText.FindString(s, ignoreCase);
  }

 private:
  TkTextStream& fText;
  bool fLastBlank = true;  // leading blanks of the file are skipped
};

bool EndsWith(const std::string& s, char c) { return !s.empty() && s.back() == c; }

// A tag "is" a name when its text is the name followed by a blank (the rest
// of the tag is then skipped) or by ">".
bool TagIs(TMarkupReader& r, const std::string& tag, const std::string& name) {
  if (tag == name + ">") return true;
  if (tag == name + " ") {
    r.SkipTo('>');
    return true;
  }
  return false;
}

struct THtmlState {
  bool doctype = false, html = false, head = false, frameset = false, titleFound = false;
  std::string title;
};

void SkipComment(TMarkupReader& r) {
  while (r.Find("--", false)) {
    char c = r.Next();
    while (c == '-') c = r.Next();
    if (c == ' ') c = r.Next();
    if (c == '>' || c == 0) return;
  }
}

// Reads tags from `tag` on; returns the reliability, 0 when not HTML.
int RunHtml(TMarkupReader& r, std::string tag, THtmlState& s) {
  do {
    if (tag.rfind("!DOCTYPE ", 0) == 0) {
      const std::string word = r.NextWord();
      if (word.rfind("HTML ", 0) == 0) s.doctype = true;
      if (!EndsWith(word, '>')) r.SkipTo('>');
    } else if (TagIs(r, tag, "HTML")) {
      s.html = true;
    } else if (TagIs(r, tag, "HEAD")) {
      s.head = true;
    } else if (TagIs(r, tag, "FRAMESET")) {
      s.frameset = true;
    } else if (TagIs(r, tag, "TITLE")) {
      std::string text;
      char c = r.Next();
      while (c != 0 && c != '<') {
        if (text.size() < 1024) text += c;
        c = r.Next();
      }
      std::string end;
      if (c == '<') {
        while ((c = r.Next()) != 0) {
          end += c >= 'a' && c <= 'z' ? char(c - 32) : c;
          if (c == ' ' || c == '>') break;
        }
      }
      if (end == "/TITLE>") {
        s.titleFound = true;
        s.title = text.substr(0, Utf8CutLength(text, 255));
      }
      break;
    } else if (tag == "!--") {
      SkipComment(r);
    } else if (tag.rfind("BODY", 0) == 0 || tag == "/HEAD>" || tag == "/HTML>") {
      break;
    } else if (tag == "SCRIPT>") {
      r.Find("/SCRIPT>", true);
    } else if (!EndsWith(tag, '>')) {
      r.SkipTo('>');
    }
  } while (r.NextTag(true, tag));
  if (!(s.doctype || s.html || s.head || s.frameset || s.titleFound)) return 0;
  int rel = 100;
  if (TrimText(s.title).empty()) {
    if (!s.titleFound) rel = 70;
    if (!s.doctype && !s.html) rel -= 20;
    if (!s.head) rel -= 10;
  }
  return rel;
}

std::string TextOf(const std::string& raw, uint8_t encoding) {
  // Without a byte-order mark the text is legacy 8-bit: UTF-8 when valid.
  return encoding == TkTextStream::kAnsi ? LegacyToUtf8(raw) : raw;
}

}  // namespace

bool IdentifyMarkup(TFileIdentifier& id) {
  TkTextStream& text = *id.Text;
  text.Reset(TkTextStream::kDetect, 0);
  TMarkupReader r(text);
  std::string tag;
  if (!r.NextTag(true, tag)) return false;
  std::string title;
  if (tag.rfind("?XML ", 0) == 0) {
    const std::string word = r.NextWord();
    int rel = 50;
    std::string next;
    if (word.rfind("VERSION=\"", 0) == 0) {
      rel = 80;
      const bool declEnd = word.find("?>") != std::string::npos || r.Find("?>", false);
      if (declEnd && r.NextTag(false, next)) {
        rel = 100;
        if (next.size() > 3) title = next.substr(0, next.size() - 1);
      }
    }
    id.SetResult("xml", rel);
    if (rel == 100 && next.rfind("!DOCTYPE ", 0) == 0) {
      const std::string htmlWord = r.NextWord();
      if (htmlWord.rfind("HTML ", 0) == 0) {
        THtmlState s;
        s.doctype = true;
        r.SkipTo('>');
        const int htmlRel = RunHtml(r, htmlWord, s);
        id.SetResult("xhtml", htmlRel > 0 ? htmlRel : rel);
        if (!TrimText(s.title).empty()) title = s.title;
      }
    }
  } else {
    THtmlState s;
    const int rel = RunHtml(r, tag, s);
    if (rel == 0) return false;
    id.SetResult("html", rel);
    title = s.title;
  }
  title = TrimText(DecodeHtmlEntities(TextOf(title, text.Encoding)));
  if (!title.empty()) id.SetProposedBase(title);
  return true;
}

}  // namespace ident
