#pragma once

// The values of a node-based map, in its order, gathered quickly from a map
// that is not in the cache.

#include <cstddef>
#include <iterator>
#include <vector>

namespace support {

// Sets `values` to the mapped values of `map` in the map's order. A walk of
// a tree waits for each node before it can find the next; this one walks
// from both ends at once, two chains of nodes that do not wait for each
// other, so that their cache misses overlap. `alongside()` is called once
// for each value, in the same loop: a caller that follows another chain of
// nodes (a list) steps it there, and its misses overlap those of the walk.
// `values` keeps its capacity.
template <typename Map, typename Value, typename Alongside>
void MapValuesInOrder(const Map& map, std::vector<Value>& values, Alongside alongside) {
  const std::size_t count = map.size();
  values.resize(count);
  auto front = map.begin();
  auto back = map.end();
  std::size_t low = 0;
  std::size_t high = count;
  while (high - low >= 2) {
    --back;
    values[low++] = front->second;
    values[--high] = back->second;
    ++front;
    alongside();
    alongside();
  }
  if (low < high) {
    values[low] = front->second;
    alongside();
  }
}

template <typename Map, typename Value>
void MapValuesInOrder(const Map& map, std::vector<Value>& values) {
  MapValuesInOrder(map, values, [] {});
}

// How many places ahead of its turn a walk over gathered values asks for
// the value it reads then, so that the misses on values that are not in the
// cache overlap.
constexpr std::size_t kPrefetchAhead = 8;

// Asks for the cache line at `address`, which the caller reads soon.
inline void Prefetch(const void* address) { __builtin_prefetch(address); }

}  // namespace support
