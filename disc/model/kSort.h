#pragma once
// The two merge sorts of the disc model: index arrays ordered through a
// comparison callback (folder listings by name, files by first sector), and
// the permutation that lists signed keys in ascending order.
#include <cstdint>
#include <span>

namespace vt {

// Compare (Context, A, B) answers the comparison of B with A: positive when A
// comes before B, 0 when they are equal, negative when B comes before A. For
// names that is the case-insensitive comparison of B's name with A's; for
// extents B's sector minus A's.
using TIndexCompare = int (*)(void* context, int32_t a, int32_t b);

// Sorts items in place (top-down merge sort through one temporary array of the
// same length). The sort is stable: items the callback calls equal keep their
// input order, so an index array built in record order breaks ties by index.
void MergeSortIndices(std::span<int32_t> items, TIndexCompare compare, void* context);

// Replaces keys by the permutation of 0..n-1 that lists the keys in ascending
// signed order; equal keys keep their input order.
void SortOrderByKey(std::span<int32_t> keys);

}  // namespace vt
