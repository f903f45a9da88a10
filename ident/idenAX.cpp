/*
 * Matches WinWord 2 documents and switches to the template result when bit 0 of the byte at offset
 * 10 is set.
 */
#include "ident/idenAX.h"

#include "ident/IdentMain.h"

namespace ident {

bool IdentifyWinWord2(TFileIdentifier& id) {
  const int score = id.MatchPattern("doc/w2", patterns::kWinWord2);
  // A score of 50 or less rejects the file.
  if (score <= 50) return false;
  if ((id.ByteAt(10) & 1) != 0) id.SetResult("dot/w2", score);  // a template
  return true;
}

}  // namespace ident
