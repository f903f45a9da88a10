#include "disc/model/kSort.h"

#include <algorithm>
#include <vector>

namespace vt {

namespace {

// Merges the sorted runs [lo, mid) and [mid, hi) of src into dst. `before`
// answers whether the right head must go before the left head; on ties the
// left head goes first, which keeps the sort stable.
template <typename Before>
void Merge(const int32_t* src, int32_t* dst, size_t lo, size_t mid, size_t hi, Before before) {
  size_t l = lo, r = mid, out = lo;
  while (l < mid && r < hi) dst[out++] = before(src[r], src[l]) ? src[r++] : src[l++];
  while (l < mid) dst[out++] = src[l++];
  while (r < hi) dst[out++] = src[r++];
}

// Sorts the run [lo, hi) whose values are in `a` (and, identically, in `b`)
// into `a`, using `b` as scratch: the halves are sorted into `b`, then merged
// back into `a`.
template <typename Before>
void SortRun(int32_t* a, int32_t* b, size_t lo, size_t hi, Before before) {
  const size_t n = hi - lo;
  if (n < 2) return;
  if (n == 2) {
    if (before(a[lo + 1], a[lo])) std::swap(a[lo], a[lo + 1]);
    return;
  }
  const size_t mid = lo + n / 2;
  SortRun(b, a, lo, mid, before);
  SortRun(b, a, mid, hi, before);
  // Runs already in order (a directory comes mostly sorted from the disc)
  // are taken as they are: a merge would give the same, one comparison a value.
  if (!before(b[mid], b[mid - 1])) {
    std::copy(b + lo, b + hi, a + lo);
    return;
  }
  Merge(b, a, lo, mid, hi, before);
}

template <typename Before>
void MergeSort(std::span<int32_t> items, Before before) {
  if (items.size() < 2) return;
  std::vector<int32_t> scratch(items.begin(), items.end());
  SortRun(items.data(), scratch.data(), 0, items.size(), before);
}

}  // namespace

void MergeSortIndices(std::span<int32_t> items, TIndexCompare compare, void* context) {
  if (!compare) return;
  // Compare(A, B) < 0 means B comes before A.
  MergeSort(items, [&](int32_t x, int32_t y) { return compare(context, y, x) < 0; });
}

void SortOrderByKey(std::span<int32_t> keys) {
  std::vector<int32_t> order(keys.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = int32_t(i);
  const int32_t* k = keys.data();
  MergeSort(std::span<int32_t>(order), [k](int32_t x, int32_t y) { return k[x] < k[y]; });
  for (size_t i = 0; i < order.size(); ++i) keys[i] = order[i];
}

}  // namespace vt
