// libFuzzer target of the identifier: the quick identification over the
// input as a buffer, and the full identification over the input as a file
// (an anonymous memory file, so no disc writes). Every output field is read
// so that the sanitizers see it.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "ident/IdentRecords.h"

namespace {

volatile size_t gSink;

void Consume(const ident::TShortText& t) { gSink = gSink + ident::GetText(t).size(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ident::TIdentifierQuickInfo quick;
  std::memset(&quick, 0, sizeof quick);
  quick.Data = data;
  quick.Count = int32_t(size > 0x7FFFFFFF ? 0x7FFFFFFF : size);
  IdentifierGetQuick(&quick);
  Consume(quick.Extension);
  Consume(quick.Description);
  gSink = gSink + quick.State + quick.Reliability;

  static const int fd = memfd_create("identfuzz", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (ftruncate(fd, 0) != 0) return 0;
  if (size > 0 && pwrite(fd, data, size, 0) != ssize_t(size)) return 0;
  ident::TIdentifierInfo info;
  std::memset(&info, 0, sizeof info);
  ident::SetText(info.Folder, "/proc/self/fd");
  ident::SetText(info.FileName, std::to_string(fd));
  IdentifierGetInfo(&info);
  Consume(info.ProposedName);
  Consume(info.Description);
  gSink = gSink + size_t(info.DataLength) + info.State + info.Reliability;
  return 0;
}
