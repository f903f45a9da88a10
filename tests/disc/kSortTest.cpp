#include "disc/model/kSort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "disc/model/kFileCol.h"

namespace vt {
namespace {

// The callers' convention: the comparison of B's name with A's.
int CompareNamesBA(void* context, int32_t a, int32_t b) {
  const auto& names = *static_cast<const std::vector<std::string>*>(context);
  return CompareNamesNoCase(names[size_t(b)], names[size_t(a)]);
}

TEST(MergeSortIndices, OrdersNamesAscendingCaseInsensitively) {
  const std::vector<std::string> names{"b", "a", "c", "B", "A"};
  std::vector<int32_t> items{0, 1, 2, 3, 4};
  MergeSortIndices(items, CompareNamesBA, const_cast<std::vector<std::string>*>(&names));
  // Equal names keep their input order.
  EXPECT_EQ(items, (std::vector<int32_t>{1, 4, 0, 3, 2}));
}

// Against std::stable_sort on many lengths and few distinct keys (many ties),
// so every run length and every merge path meets equal elements; in random
// order, already sorted (runs found in order are taken whole), sorted but for
// a few values, and reversed.
TEST(MergeSortIndices, MatchesStableSortWithManyTies) {
  std::mt19937 rng(7);
  for (int n = 0; n < 4 * 70; ++n) {
    const size_t len = size_t(n % 70);
    std::vector<int32_t> keys(len);
    for (auto& k : keys) k = int32_t(rng() % 4);
    const int order = n / 70;
    if (order > 0) std::sort(keys.begin(), keys.end());
    if (order == 2)
      for (size_t i = 0; i + 1 < len; i += 7) std::swap(keys[i], keys[len - 1 - i / 7]);
    if (order == 3) std::reverse(keys.begin(), keys.end());
    std::vector<int32_t> items(len);
    std::iota(items.begin(), items.end(), 0);
    std::vector<int32_t> expected = items;
    std::stable_sort(expected.begin(), expected.end(),
                     [&](int32_t x, int32_t y) { return keys[size_t(x)] < keys[size_t(y)]; });
    MergeSortIndices(
        items,
        [](void* c, int32_t a, int32_t b) {
          const auto& k = *static_cast<std::vector<int32_t>*>(c);
          return k[size_t(b)] - k[size_t(a)];
        },
        &keys);
    EXPECT_EQ(items, expected) << "n=" << n;
  }
}

TEST(SortOrderByKey, GivesStablePermutation) {
  std::vector<int32_t> keys{30, 10, 30, 20};
  SortOrderByKey(keys);
  EXPECT_EQ(keys, (std::vector<int32_t>{1, 3, 0, 2}));

  // Signed comparison: negative keys first, INT32 extremes without overflow.
  std::vector<int32_t> signedKeys{5, INT32_MIN, -1, INT32_MAX, 5, 0};
  SortOrderByKey(signedKeys);
  EXPECT_EQ(signedKeys, (std::vector<int32_t>{1, 2, 5, 0, 4, 3}));

  std::vector<int32_t> none;
  SortOrderByKey(none);
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace vt
