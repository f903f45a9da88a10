#pragma once
// The window's thread's heap on large pages. A start of the program writes
// some 4 MB of fresh heap on that thread (Qt's widgets, fonts and icons, the
// windows' backing stores, the drives' models), and on a virtual machine
// whose host keeps page tables of its own the first touch of each 4 KB page
// costs tens of microseconds: some 350 touches, a tenth of a start. The same
// room in 2 MB transparent huge pages is mapped by one fault each.
#include <cstddef>

namespace vt::platform {

// The room the heap goes on into: three huge pages.
inline constexpr size_t kHeapRoomBytes = size_t(6) << 20;

// Moves the main heap's next allocations onto the next 2 MB boundary and asks
// the kernel for huge pages there, before any of it is touched. The room
// skipped to reach the boundary stays allocated and untouched (address space,
// no memory). The allocator's thresholds are set where glibc's own
// adjustment of them ends (blocks up to 32 MB from the heap, its top given
// back once 64 MB of it is free), since setting any of them stops that
// adjustment. Does nothing where the kernel gives the process no huge pages
// of 2 MB on advice (transparent huge pages "never" or absent, another
// size), under a sanitizer's allocator, or on a second call. Call it first
// thing in main, before the window's thread allocates much. Returns where
// the heap goes on (the room's start), or null.
void* PutHeapOnLargePages();

// The size of the kernel's transparent huge page when the process may have
// them on advice, else 0 (read from /sys/kernel/mm/transparent_hugepage).
size_t AdvisedHugePageSize();

}  // namespace vt::platform
