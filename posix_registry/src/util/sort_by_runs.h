#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <vector>

namespace posix_registry {

// Sorts items by before, a strict total order, by merging the runs they
// already form, each in order or in reverse (reversed first): items kept in
// order and edited since, or written in reverse, cost a pass or a few
// rather than a whole sort. beforeTheOneBefore(item) tells, without a
// comparison, whether item is before the item that preceded it as given
// (the first item's answer is not asked). The merges take a buffer of up to
// half the items; in no order at all, this is a merge sort.
template <typename T, typename Before, typename BeforeTheOneBefore>
void SortByRuns(std::vector<T>* items, const Before& before, const BeforeTheOneBefore& beforeTheOneBefore) {
  const auto at = [items](std::size_t i) { return items->begin() + static_cast<long>(i); };
  const std::size_t size = items->size();
  std::vector<std::size_t> ends = {0};  // 0, then where each run ends
  for (std::size_t start = 0; start < size;) {
    // Only items past start are asked about: those are still where given.
    std::size_t end = start + 1;
    const bool reversed = end < size && beforeTheOneBefore(*at(end));
    while (end < size && beforeTheOneBefore(*at(end)) == reversed) ++end;
    if (reversed) std::reverse(at(start), at(end));
    ends.push_back(end);
    start = end;
  }
  // Neighbouring runs merged two by two until one is left, the ends kept
  // in place: each is written behind those still to be read.
  while (ends.size() > 2) {
    std::size_t kept = 1;
    for (std::size_t i = 0; i + 2 < ends.size(); i += 2) {
      std::inplace_merge(at(ends[i]), at(ends[i + 1]), at(ends[i + 2]), before);
      ends[kept++] = ends[i + 2];
    }
    if (ends[kept - 1] != size) ends[kept++] = size;  // an odd run out
    ends.resize(kept);
  }
  assert(std::is_sorted(items->begin(), items->end(), before));
}

}  // namespace posix_registry
