#pragma once
// Reading and checking the container's header and block table (the layout is
// in vornaFormat.h), and the tests on a record's bytes that decoding a block
// shares. ReadContainer itself is declared in vornaExports.h.
#include <cstdint>
#include <map>

#include "vorna/vornaExports.h"

namespace vorna {

// The stored bytes of a record, when its stored length is valid (check 12);
// else 0.
int64_t ValidStoredLength(const TCompressedBlockEntry& r);

// Whether `length` bytes at `source` lie between the table end and the
// container size of the running decode (check 14).
bool InFile(int64_t source, int64_t length);

// Claims the bytes [start, end) for one record: false when another record
// claimed any of them.
bool Claim(std::map<int64_t, int64_t>& claimed, int64_t start, int64_t end);

}  // namespace vorna
