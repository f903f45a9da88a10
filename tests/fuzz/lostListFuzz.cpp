// libFuzzer target of lost-object list files ("LST"): the input is read as a
// list, every object is listed, and the list written back from it must read
// back to the same list. Seeds: lists written from the listings of
// genisoimage discs (tests/fuzz/make-seeds.sh).
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "shell/lost/UnDelete.h"

namespace {

volatile size_t gSink;

std::string Written(vt::TFileCollection& c) {
  std::vector<std::string> lines;
  for (int32_t i = 0; i < c.FolderCount(); ++i) vt::WriteLostObjectRecord(lines, -1 - i, c);
  for (int32_t i = 0; i < c.FileCount(); ++i) vt::WriteLostObjectRecord(lines, i, c);
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

std::string ReadAndWrite(const std::string& text) {
  std::istringstream in(text);
  vt::TFileCollection c;
  vt::ReadLostObjectTable(1 << 16, c, in);
  for (int32_t i = -c.FolderCount(); i < c.FileCount(); ++i)
    gSink = gSink + c.GetName(i).size() + size_t(c.GetSize(i)) + c.GetItem(i)->Description.Str().size();
  return Written(c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string once = ReadAndWrite(std::string(reinterpret_cast<const char*>(data), size));
  if (ReadAndWrite(once) != once) __builtin_trap();  // a saved list must load as it was
  return 0;
}
