#pragma once
// Reading and checking the container's header and block table (the layout is
// in vornaFormat.h), and the test on a record's bytes that decoding a block
// shares. ReadContainer itself is declared in vornaExports.h.
#include <cstdint>

#include "vorna/vornaExports.h"

namespace vorna {

// Whether `length` bytes at `source` lie between the table end and the
// container size of the running decode (check 14).
bool InFile(int64_t source, int64_t length);

}  // namespace vorna
