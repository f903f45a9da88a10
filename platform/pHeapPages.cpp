#include "platform/pHeapPages.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace vt::platform {

namespace {

// One line of a small sysfs file, without its end of line; empty when it
// cannot be read.
std::string_view ReadLine(const char* path, char (&buffer)[128]) {
  std::FILE* f = std::fopen(path, "re");
  if (!f) return {};
  const bool read = std::fgets(buffer, sizeof buffer, f) != nullptr;
  std::fclose(f);
  if (!read) return {};
  std::string_view line(buffer);
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.remove_suffix(1);
  return line;
}

}  // namespace

size_t AdvisedHugePageSize() {
  char buffer[128];
  // "always [madvise] never": the choice in brackets; "never" gives none.
  const std::string_view enabled = ReadLine("/sys/kernel/mm/transparent_hugepage/enabled", buffer);
  if (enabled.empty() || enabled.find("[never]") != std::string_view::npos) return 0;
  const std::string_view size = ReadLine("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size", buffer);
  size_t bytes = 0;
  for (const char c : size) {
    if (c < '0' || c > '9' || bytes > (size_t(1) << 40)) return 0;
    bytes = bytes * 10 + size_t(c - '0');
  }
  return bytes;
}

void* PutHeapOnLargePages() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizer's allocator has a layout of its own.
  return nullptr;
#else
  static bool done = false;
  if (done) return nullptr;
  done = true;
  constexpr size_t kHuge = size_t(2) << 20;
  // A large page of another size (64 KB base pages make it 512 MB) would cost
  // more than it saves.
  if (AdvisedHugePageSize() != kHuge) return nullptr;
  // Where glibc's adjustment ends: up to 32 MB from the heap, and the heap's
  // top given back once 64 MB of it is free.
  if (mallopt(M_MMAP_THRESHOLD, 32 << 20) != 1 || mallopt(M_TRIM_THRESHOLD, 64 << 20) != 1) return nullptr;
  // A block taken from the heap's top reaching past the next boundary and the
  // room beyond it: the allocator writes only its header and the header of
  // the top after it, both outside the room.
  auto* block = static_cast<char*>(std::malloc(kHeapRoomBytes + kHuge + (16 << 10)));
  if (!block) return nullptr;
  constexpr uintptr_t kChunkHeader = 16;
  const uintptr_t chunk = reinterpret_cast<uintptr_t>(block) - kChunkHeader;
  // The boundary at least a page past the block's header.
  const uintptr_t boundary = (chunk + kChunkHeader + 4096 + kHuge - 1) & ~uintptr_t(kHuge - 1);
  if (madvise(reinterpret_cast<void*>(boundary), kHeapRoomBytes, MADV_HUGEPAGE) != 0) {
    std::free(block);
    return nullptr;
  }
  // The block shrunk in place to end on the boundary: what follows it goes
  // back to the top, which now starts there, and the heap's next blocks with
  // it. The allocator's first write there is the first touch of the page.
  void* kept = std::realloc(block, boundary - reinterpret_cast<uintptr_t>(block) + 8);
  if (kept != block) {
    std::free(kept ? kept : block);
    return nullptr;
  }
  // The block stays allocated for the run, untouched past its header.
  const uintptr_t end = reinterpret_cast<uintptr_t>(block) + malloc_usable_size(block) - 8;
  return end == boundary ? reinterpret_cast<void*>(boundary) : nullptr;
#endif
}

}  // namespace vt::platform
