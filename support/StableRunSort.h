#pragma once

// A stable sort for lists that mostly come in order already.

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace support {

// Sorts `items` stably by `less`. The ascending runs the items already form
// are found and merged pairwise, adjacent ones only, so equal items keep
// their order: linear for items in order, n log r for r runs. Items with
// more than `mostRuns` runs go to std::stable_sort instead, which is as good
// for them and needs no run list.
template <typename Item, typename Less>
void StableRunSort(std::vector<Item>& items, Less less, std::size_t mostRuns = 64) {
  std::vector<std::size_t> runs{0};
  for (std::size_t i = 1; i < items.size(); ++i) {
    if (less(items[i], items[i - 1])) {
      runs.push_back(i);
      if (runs.size() > mostRuns) {
        std::stable_sort(items.begin(), items.end(), less);
        return;
      }
    }
  }
  runs.push_back(items.size());
  while (runs.size() > 2) {
    std::vector<std::size_t> merged{0};
    std::size_t k = 0;
    for (; k + 2 < runs.size(); k += 2) {
      std::inplace_merge(items.begin() + static_cast<std::ptrdiff_t>(runs[k]),
                         items.begin() + static_cast<std::ptrdiff_t>(runs[k + 1]),
                         items.begin() + static_cast<std::ptrdiff_t>(runs[k + 2]), less);
      merged.push_back(runs[k + 2]);
    }
    if (k + 1 < runs.size()) merged.push_back(runs.back());  // an odd run left over
    runs = std::move(merged);
  }
}

}  // namespace support
