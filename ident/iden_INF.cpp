/*
 * Recognises a Windows setup information file by a [Version] section whose Signature is $CHICAGO$.
 * Lines are read until the next section after [Version] begins. A non-comment line without a key
 * rejects the file, as does reaching three sections before [Version]. The proposed name is
 * CatalogFile's base name, or else a word found before ".INF" in a comment that comes before
 * [Version].
 */
#include "ident/iden_INF.h"

#include <string>

#include "ident/IdentMain.h"
#include "ident/kStrUtils.h"

namespace ident {

namespace {

// The word before ".INF" in a comment: up to 9 characters back from the
// "." to the blank before it.
std::string CommentName(const std::string& line) {
  const size_t dot = UpperAscii(line).find(".INF");
  if (dot == std::string::npos) return {};
  size_t start = dot;
  while (start > 0 && dot - start < 9 && line[start - 1] != ' ') --start;
  return line.substr(start, dot - start);
}

}  // namespace

bool IdentifySetupInfo(TFileIdentifier& id) {
  TkTextStream& text = *id.Text;
  text.Reset(TkTextStream::kDetect, 0);
  std::string commentName, catalogName;
  bool versionOpen = false, signature = false;
  int otherSections = 0;
  while (true) {
    const std::string line = TrimText(text.ReadLine(1024));
    // Blank lines are skipped; an empty read at the end of the text ends the loop.
    if (line.empty()) {
      if (text.AtEnd) break;
      continue;
    }
    if (line[0] == ';') {
      if (commentName.empty() && !versionOpen) commentName = CommentName(line);
      continue;
    }
    if (line[0] == '[') {
      if (versionOpen) break;
      if (SameTextAscii(line, "[VERSION]")) {
        versionOpen = true;
      } else if (++otherSections >= 3) {
        return false;
      }
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    const std::string key = UpperAscii(TrimText(line.substr(0, eq)));
    const std::string value = TrimText(line.substr(eq + 1));
    if (key == "CATALOGFILE") {
      const size_t dot = value.find('.');
      // The base name must have at least 2 characters, so "a.cat" is ignored.
      if (dot != std::string::npos && dot >= 2) catalogName = value.substr(0, dot);
    } else if (key == "SIGNATURE" && value.size() >= 9 && value.size() <= 11) {
      std::string v = value;
      if (!v.empty() && v.front() == '"') v.erase(0, 1);
      if (!v.empty() && v.back() == '"') v.pop_back();
      if (SameTextAscii(v, "$CHICAGO$")) signature = true;
    }
  }
  if (!versionOpen || !signature) return false;
  id.SetResult("inf", 100);
  const std::string name = catalogName.empty() ? commentName : catalogName;
  if (!name.empty()) id.SetProposedBase(LegacyToUtf8(name));
  return true;
}

}  // namespace ident
