/*
 * Reads the start of a text as mail headers and counts known names, unknown names, lines without a
 * colon and continuation lines. It gives up once this noise outweighs the known headers. A message
 * needs at least 7 of the first 9 known headers to have been seen, and its Subject becomes the
 * proposed name.
 */
#include "ident/iden_EML.h"

#include <bitset>
#include <string>

#include "ident/IdentMain.h"
#include "ident/kStrUtils.h"

namespace ident {

namespace {

// Order matters: indices 0 to 8 are tracked in the seen set, and Subject, X-UIDL, Received and
// References are found by their indices.
constexpr const char* kHeaders[] = {
    "Subject",   "X-UIDL",   "Received",   "Content-Type", "From",        "To",
    "Date",      "MIME-Version", "Message-Id", "Reply-To",  "Priority",    "Return-Path",
    "X-Sender",  "X-Mailer", "X-Priority", "X-RCPT-TO",    "X-MSMail-Priority", "X-MimeOLE",
    "In-Reply-To", "Content-Transfer-Encoding", "Status", "References"};

int HeaderNumber(const std::string& name) {
  const std::string n = TrimText(name);
  for (int i = 0; i < int(std::size(kHeaders)); ++i)
    if (SameTextAscii(n, kHeaders[i])) return i;
  return -1;
}

}  // namespace

bool IdentifyMailMessage(TFileIdentifier& id) {
  TkTextStream& text = *id.Text;
  text.Reset(TkTextStream::kDetect, 0);
  int known = 0, unknown = 0, noColon = 0, continuation = 0, toIgnore = 0;
  std::bitset<9> seen;
  std::string subject;
  while (true) {
    const std::string line = text.ReadLine(1024);
    // An empty line ends the header block, as does the end of the text.
    if (line.empty()) break;
    if (line[0] == ' ' || line[0] == '\t') {
      // Up to 3 continuation lines after Received or References are not counted as noise.
      toIgnore > 0 ? --toIgnore : ++continuation;
    } else if (const size_t colon = line.find(':'); colon != std::string::npos && colon > 0) {
      toIgnore = 0;
      const int n = HeaderNumber(line.substr(0, colon));
      if (n < 0) {
        ++unknown;
      } else {
        ++known;
        if (n <= 8) seen.set(size_t(n));
        if (n == 0) subject = TrimText(line.substr(colon + 1));
        if (n == 1) break;                    // X-UIDL: enough is known
        if (n == 2 || n == 21) toIgnore = 3;  // Received, References
      }
    } else {
      ++noColon;
    }
    // Example: 2 lines without a colon plus 4 unknown headers score 10. With 3 known headers the
    // scan stops and the seen set decides; with 2 known headers the file is rejected.
    const int score = noColon * 3 + unknown + continuation;
    if (score >= 10 && known < score) {
      if (known <= 2) return false;
      break;
    }
  }
  if (seen.count() < 7) return false;
  id.SetResult("eml", 100);
  if (subject.size() >= 3 && subject.back() != ':') id.SetProposedBase(LegacyToUtf8(subject));
  return true;
}

}  // namespace ident
