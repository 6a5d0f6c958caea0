#pragma once

// String arrays: the library's ordered, growable arrays of 8-bit texts.

#include <string>
#include <vector>

#include "platform/Export.h"

using CStringArray = std::vector<std::string>;

// A string array with one more operation: Sort, ascending without regard to
// (ASCII) case; elements that compare equal keep their order. The result is
// the one of repeated neighbour-swapping passes until a pass swaps nothing,
// reached in O(n log n).
class INTEGRATIONS_API CSortStringArray final : public CStringArray {
 public:
  using CStringArray::CStringArray;
  void Sort();
};
