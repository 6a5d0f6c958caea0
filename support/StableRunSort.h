#pragma once

// A stable sort for lists that mostly come in order already.

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace support {

// Sorts `items` stably by `less`. The ascending runs the items already form
// are found and merged pairwise, adjacent ones only, so equal items keep
// their order: linear for items in order, n log r for r runs. The merges go
// through `buffer`, whose contents are left unspecified; a caller that sorts
// again and again passes the same buffer and so allocates nothing once it
// has grown. Items with more than `mostRuns` runs go to std::stable_sort
// instead, which is as good for them and needs no run list.
template <typename Item, typename Less>
void StableRunSort(std::vector<Item>& items, Less less, std::vector<Item>& buffer,
                   std::size_t mostRuns = 64) {
  // At most mostRuns + 1 run bounds, kept on the stack.
  constexpr std::size_t kBounds = 65;
  if (mostRuns + 1 > kBounds) mostRuns = kBounds - 1;
  std::size_t bounds[kBounds];
  std::size_t count = 0;
  bounds[count++] = 0;
  for (std::size_t i = 1; i < items.size(); ++i) {
    if (less(items[i], items[i - 1])) {
      if (count >= mostRuns) {
        std::stable_sort(items.begin(), items.end(), less);
        return;
      }
      bounds[count++] = i;
    }
  }
  bounds[count++] = items.size();
  if (count <= 2) return;  // one run: in order already
  buffer.resize(items.size());
  std::vector<Item>* from = &items;
  std::vector<Item>* to = &buffer;
  while (count > 2) {
    // Each pair of adjacent runs is merged into `to`; std::merge takes an
    // item of the first run before an equal one of the second.
    std::size_t merged = 1;
    std::size_t k = 0;
    for (; k + 2 < count; k += 2) {
      std::merge(std::make_move_iterator(from->begin() + static_cast<std::ptrdiff_t>(bounds[k])),
                 std::make_move_iterator(from->begin() + static_cast<std::ptrdiff_t>(bounds[k + 1])),
                 std::make_move_iterator(from->begin() + static_cast<std::ptrdiff_t>(bounds[k + 1])),
                 std::make_move_iterator(from->begin() + static_cast<std::ptrdiff_t>(bounds[k + 2])),
                 to->begin() + static_cast<std::ptrdiff_t>(bounds[k]), less);
      bounds[merged++] = bounds[k + 2];
    }
    if (k + 1 < count) {  // an odd run left over
      std::move(from->begin() + static_cast<std::ptrdiff_t>(bounds[k]),
                from->begin() + static_cast<std::ptrdiff_t>(bounds[k + 1]),
                to->begin() + static_cast<std::ptrdiff_t>(bounds[k]));
      bounds[merged++] = bounds[k + 1];
    }
    count = merged;
    std::swap(from, to);
  }
  if (from != &items) items.swap(buffer);
}

// StableRunSort with a buffer of its own.
template <typename Item, typename Less>
void StableRunSort(std::vector<Item>& items, Less less, std::size_t mostRuns = 64) {
  std::vector<Item> buffer;
  StableRunSort(items, less, buffer, mostRuns);
}

}  // namespace support
