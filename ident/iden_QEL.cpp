/*
 * Accepts a Quicken list only when its pattern match scores at least 80, and reports that score.
 */
#include "ident/iden_QEL.h"

#include "ident/IdentMain.h"

namespace ident {

bool IdentifyQuickenList(TFileIdentifier& id) {
  const int score = id.MatchPattern("qel", patterns::kQel, true);
  if (score < 80) return false;
  id.SetResult("qel", score);
  return true;
}

}  // namespace ident
