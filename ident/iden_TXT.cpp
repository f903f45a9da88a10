#include "ident/iden_TXT.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "ident/IdentMain.h"
#include "ident/kStrUtils.h"

namespace ident {

namespace {

struct TTextCounts {
  int64_t count[256] = {};
  int64_t crlf = 0, lfcr = 0;
  // Characters from bytes of 128 up: printable ones and the others.
  int64_t highGood = 0, highBad = 0;
};

// Bytes from 128 up: a well-formed UTF-8 sequence is one printable character
// (the copyright signs of a licence must not weigh as bad bytes, two each);
// any other byte is one character of Windows-1252, good when it is a letter
// or a digit.
size_t CountHighBytes(std::string_view data, size_t i, TTextCounts& c) {
  const int n = Utf8SequenceLength(data, i);
  if (n > 1) {
    ++c.highGood;
    return size_t(n);
  }
  (IsCharAlphaNumeric(Cp1252Char(uint8_t(data[i]))) ? c.highGood : c.highBad) += 1;
  return 1;
}

}  // namespace

bool IdentifyPlainText(TFileIdentifier& id) {
  const int64_t n = std::min<int64_t>(id.Size, 8192);
  if (n < 256) return false;
  std::string data(size_t(n), '\0');
  if (!id.ReadAt(data.data(), n, 0)) return false;

  TTextCounts c;
  int prev = -1;
  for (size_t i = 0; i < data.size();) {
    const uint8_t b = uint8_t(data[i]);
    if (b == 26) {  // Ctrl-Z ends a text
      if (i < 256) return false;
      break;
    }
    if (b == 10 && prev == 13) {
      ++c.crlf;
      --c.count[13];
      prev = -1;
    } else if (b == 13 && prev == 10) {
      ++c.lfcr;
      --c.count[10];
      prev = -1;
    } else if (b >= 128) {
      i += CountHighBytes(data, i, c);
      prev = b;
      continue;
    } else {
      ++c.count[b];
      prev = b;
    }
    ++i;
  }

  int64_t good = c.count[9] + c.count[10] + c.count[13] + c.highGood + 2 * (c.crlf + c.lfcr);
  for (int b = 32; b < 128; ++b) good += c.count[b];
  int64_t bad = c.highBad;
  for (int b = 0; b < 32; ++b)
    if (b != 9 && b != 10 && b != 13) bad += c.count[b];
  if (good + bad == 0) return false;
  int64_t r = 100 - bad * 10000 / (good + bad);
  if (r <= 0) return false;

  const int64_t styles[5] = {0, c.crlf, c.lfcr, c.count[10], c.count[13]};
  const int64_t lineEnds = styles[1] + styles[2] + styles[3] + styles[4];
  int style = 0;
  if (lineEnds >= 5) {
    style = 1;
    for (int s = 2; s <= 4; ++s)
      if (styles[s] > styles[style]) style = s;
    const int64_t others = lineEnds - styles[style];
    r -= others * (style == 3 ? 5 : 20) * 100 / lineEnds;
    if (r <= 0) return false;
  }
  static const char* const kKeys[5] = {"txt/unk", "txt/dos", "txt/mac", "txt/unix", "txt/unk"};
  id.SetResult(kKeys[style], int(r));
  return true;
}

}  // namespace ident
