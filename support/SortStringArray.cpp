#include "support/SortStringArray.h"

#include <algorithm>

#include "platform/text/Text.h"

void CSortStringArray::Sort() {
  // A pass-until-no-swap neighbour sort is stable: it swaps only strictly
  // greater pairs. stable_sort with the same strict order yields the same
  // permutation.
  std::stable_sort(begin(), end(), [](const std::string& a, const std::string& b) {
    return platform::text::CompareIgnoreCase(a, b) < 0;
  });
}
