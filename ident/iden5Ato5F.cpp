/*
 * Accepts Windows Help files whose word at offset 2 is 3; the data length is the double word at
 * offset 12.
 */
#include "ident/iden5Ato5F.h"

#include "ident/IdentMain.h"

namespace ident {

bool IdentifyWinHelp(TFileIdentifier& id) {
  if (id.WordAt(2) != 3) return false;
  id.MatchPattern("hlp", patterns::kHlp);
  id.SetDataLength(id.DWordAt(12));
  return true;
}

}  // namespace ident
