#include "ident/idenEX.h"

#include <string>

#include "ident/IdentMain.h"
#include "ident/kStrUtils.h"

namespace ident {

// The main header's basic header holds the archive's own name.
bool IdentifyArj(TFileIdentifier& id) {
  const int64_t basicSize = id.WordAt(2), firstSize = id.ByteAt(4);
  // The basic header must fit within the file and be at least 3 bytes longer than the first
  // header, which leaves room for the name.
  if (basicSize + 4 > id.Size || basicSize + 4 < firstSize + 7) return false;
  std::string name;
  // The archive name starts right after the first header, at firstSize + 4.
  if (!id.ReadZString(name, int(basicSize - firstSize), firstSize + 4)) return false;
  // Needs at least one character before ".arj", compared case-insensitively.
  if (name.size() < 5 || LowerAscii(name.substr(name.size() - 4)) != ".arj") return false;
  id.SetResult("arj", 100);
  id.SetProposedFileName(LegacyToUtf8(name));
  return true;
}

}  // namespace ident
