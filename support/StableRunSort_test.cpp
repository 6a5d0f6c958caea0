#include "support/StableRunSort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

// An item is a key and its place before the sort, so that a sort that does
// not keep equal keys in order is caught.
using Item = std::pair<int, int>;

bool KeyLess(const Item& a, const Item& b) { return a.first < b.first; }

std::vector<Item> Numbered(const std::vector<int>& keys) {
  std::vector<Item> items;
  for (std::size_t i = 0; i < keys.size(); ++i) items.emplace_back(keys[i], static_cast<int>(i));
  return items;
}

void ExpectSameAsStableSort(const std::vector<int>& keys, std::size_t mostRuns,
                            const std::string& what) {
  std::vector<Item> expected = Numbered(keys);
  std::stable_sort(expected.begin(), expected.end(), KeyLess);
  std::vector<Item> sorted = Numbered(keys);
  support::StableRunSort(sorted, KeyLess, mostRuns);
  EXPECT_EQ(sorted, expected) << what << ", " << keys.size() << " items";
  // A buffer shared by every call, holding what earlier sorts of other
  // sizes left in it.
  static std::vector<Item> buffer;
  std::vector<Item> again = Numbered(keys);
  support::StableRunSort(again, KeyLess, buffer, mostRuns);
  EXPECT_EQ(again, expected) << what << ", " << keys.size() << " items, shared buffer";
}

TEST(StableRunSortTest, SortsLikeStableSortWhateverTheRuns) {
  std::mt19937 random(7);
  for (const std::size_t size : {0u, 1u, 2u, 3u, 17u, 200u}) {
    std::vector<int> ordered(size);
    for (std::size_t i = 0; i < size; ++i) ordered[i] = static_cast<int>(i / 3);  // ties
    std::vector<int> reversed(ordered.rbegin(), ordered.rend());
    std::vector<int> shuffled = ordered;
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    // A few runs, as integrations whose names order differently from their
    // base names make them: blocks in order inside, out of order between.
    std::vector<int> blocks;
    for (std::size_t i = 0; i < size; ++i) {
      blocks.push_back(static_cast<int>((i * 7 / (size + 1)) % 4 * 100 + i % 5));
    }
    for (const std::size_t mostRuns : {std::size_t{1}, std::size_t{3}, std::size_t{64}}) {
      ExpectSameAsStableSort(ordered, mostRuns, "in order");
      ExpectSameAsStableSort(reversed, mostRuns, "reversed");
      ExpectSameAsStableSort(shuffled, mostRuns, "shuffled");
      ExpectSameAsStableSort(blocks, mostRuns, "blocks");
    }
  }
}

TEST(StableRunSortTest, EveryRunCountMergesToTheSameOrder) {
  // 1 to 9 descending steps, so odd and even counts of runs are merged.
  for (int runs = 1; runs <= 9; ++runs) {
    std::vector<int> keys;
    for (int run = 0; run < runs; ++run) {
      for (int i = 0; i < 4; ++i) keys.push_back((runs - run) * 2 + i % 2);
    }
    ExpectSameAsStableSort(keys, 64, std::to_string(runs) + " runs");
  }
}

}  // namespace
